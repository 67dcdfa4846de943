#include <nvx/core/utils/crypto/Factories.h>

#include <mutex>

namespace Nvx {
namespace Utils {
namespace Crypto {

namespace {

// Setters and creators may run on different threads, so the slot is read and replaced under a lock.
struct SecureRandomSlot {
  std::mutex mutex;
  std::shared_ptr<SecureRandomFactory> factory;
};

SecureRandomSlot& GetSecureRandomSlot() {
  static SecureRandomSlot slot;
  return slot;
}

}  // namespace

void SetSecureRandomFactory(const std::shared_ptr<SecureRandomFactory>& factory) {
  SecureRandomSlot& slot = GetSecureRandomSlot();
  std::shared_ptr<SecureRandomFactory> previous;
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    previous = std::move(slot.factory);
    slot.factory = factory;
  }
}

std::shared_ptr<SecureRandomBytes> CreateSecureRandomBytesImplementation() {
  std::shared_ptr<SecureRandomFactory> factory;
  {
    SecureRandomSlot& slot = GetSecureRandomSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    factory = slot.factory;
  }
  return factory != nullptr ? factory->CreateImplementation() : nullptr;
}

}  // namespace Crypto
}  // namespace Utils
}  // namespace Nvx
