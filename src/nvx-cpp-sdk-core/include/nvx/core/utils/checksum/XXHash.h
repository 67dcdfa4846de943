#pragma once

#include <nvx/core/utils/crypto/Hashes.h>

namespace Nvx {
namespace Utils {
namespace Checksum {

// xxHash digests (seed 0) in their canonical big-endian form, over the runtime's streaming state.
// They accumulate: GetHash may be repeated and later updates continue the same stream.
class XXHash64 : public Crypto::HashFacade {
 public:
  XXHash64();
};

class XXHash3 : public Crypto::HashFacade {
 public:
  XXHash3();
};

class XXHash128 : public Crypto::HashFacade {
 public:
  XXHash128();
};

}  // namespace Checksum
}  // namespace Utils
}  // namespace Nvx
