#pragma once

// The test keys of the signing tests and an HMAC that counts its computations and can be told to fail.

#include <nvx/core/utils/crypto/Factories.h>
#include <nvx/core/utils/crypto/HMAC.h>

#include <atomic>
#include <memory>
#include <utility>

namespace NvxTest {

inline constexpr char kSignerAkid[] = "NVXTEST0000S7AKID";
inline constexpr char kSignerSecret[] = "S7-test-secret/0123+abc=";

class CountingHmac : public Nvx::Utils::Crypto::HMAC {
 public:
  CountingHmac(std::shared_ptr<Nvx::Utils::Crypto::HMAC> real, std::atomic<int>* count, std::atomic<bool>* fail)
      : m_real(std::move(real)), m_count(count), m_fail(fail) {}
  Nvx::Utils::Crypto::HashResult Calculate(const Nvx::Utils::ByteBuffer& toSign,
                                           const Nvx::Utils::ByteBuffer& secret) override {
    ++*m_count;
    return *m_fail ? Nvx::Utils::Crypto::HashResult(false) : m_real->Calculate(toSign, secret);
  }

 private:
  std::shared_ptr<Nvx::Utils::Crypto::HMAC> m_real;
  std::atomic<int>* m_count;
  std::atomic<bool>* m_fail;
};

struct CountingHmacFactory : Nvx::Utils::Crypto::HMACFactory {
  explicit CountingHmacFactory(std::shared_ptr<Nvx::Utils::Crypto::HMAC> real) : real(std::move(real)) {}
  std::shared_ptr<Nvx::Utils::Crypto::HMAC> CreateImplementation() const override {
    return std::make_shared<CountingHmac>(real, &count, &fail);
  }
  std::shared_ptr<Nvx::Utils::Crypto::HMAC> real;
  mutable std::atomic<int> count{0};
  mutable std::atomic<bool> fail{false};
};

// Puts a counting HMAC in front of the real one until the crypto slots are cleaned up.
inline std::shared_ptr<CountingHmacFactory> CountHmacs() {
  auto factory = std::make_shared<CountingHmacFactory>(Nvx::Utils::Crypto::CreateSha256HMACImplementation());
  Nvx::Utils::Crypto::SetSha256HMACFactory(factory);
  return factory;
}

}  // namespace NvxTest
