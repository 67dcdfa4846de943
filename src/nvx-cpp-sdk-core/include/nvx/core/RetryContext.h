#pragma once

#include <nvx/core/utils/crypto/Hash.h>

#include <memory>
#include <string>
#include <utility>

namespace Nvx {

// The request checksum (algorithm name and hash) that an earlier attempt computed, kept by a service
// request so that its retries reuse it. Copies share the pair.
struct RetryContext {
  std::shared_ptr<std::pair<std::string, std::shared_ptr<Utils::Crypto::Hash>>> m_requestHash;
};

}  // namespace Nvx
