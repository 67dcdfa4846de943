#include "../DefaultFactories.h"

namespace Nvx {
namespace Utils {
namespace Crypto {
namespace Internal {

std::shared_ptr<SymmetricCipherFactory> MakeDefaultAES_CBCFactory() { return nullptr; }
std::shared_ptr<SymmetricCipherFactory> MakeDefaultAES_CTRFactory() { return nullptr; }
std::shared_ptr<SymmetricCipherFactory> MakeDefaultAES_GCMFactory() { return nullptr; }
std::shared_ptr<SymmetricCipherFactory> MakeDefaultAES_KeyWrapFactory() { return nullptr; }

}  // namespace Internal
}  // namespace Crypto
}  // namespace Utils
}  // namespace Nvx
