#pragma once
// The generic client's asymmetric version-4 signer: the runtime signer computes the signature; this
// signer fills its configuration from the request, identity and signing properties, waits for its
// answer and copies the signed headers or query string back.

#include <anvilo/auth/NvxAuth.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace Nvx {
namespace Crt {
namespace Auth {
class Credentials;
class NvxSigningConfig;
}  // namespace Auth
}  // namespace Crt
}  // namespace Nvx

namespace anvilo {

// The text of a signing property: a flag reads as "true" or "false"; absent gives `fallback`.
std::string SignerPropertyText(const PropertyMap& properties, const std::string& key, const std::string& fallback);

class NvxSigV4aSigner : public NvxSignerBase<NvxCredentialIdentityBase> {
 public:
  NvxSigV4aSigner(const std::string& serviceName, const std::string& region);

  SigningOutcome sign(std::shared_ptr<Nvx::Http::HttpRequest> request, const NvxCredentialIdentityBase& identity,
                      PropertyMap properties) override;
  // An empty region or service name means the signer's own.
  SigningOutcome presign(std::shared_ptr<Nvx::Http::HttpRequest> request, const NvxCredentialIdentityBase& identity,
                         PropertyMap properties, const std::string& region, const std::string& serviceName,
                         long long expirationInSeconds) override;

  bool createNvxSigningConfig(const std::shared_ptr<Nvx::Crt::Auth::Credentials>& credentials,
                              const Nvx::Http::HttpRequest& request, const std::string& serviceName,
                              const std::string& region, Nvx::Crt::Auth::NvxSigningConfig& config, bool signBody,
                              int signatureType) const;

 private:
  SigningOutcome SignWith(const std::shared_ptr<Nvx::Http::HttpRequest>& request,
                          const NvxCredentialIdentityBase& identity, const PropertyMap& properties,
                          const std::string& region, const std::string& serviceName, long long expirationInSeconds,
                          int signatureType);

  std::string m_serviceName;
  std::string m_region;
  long long m_expirationTimeInSeconds = 0;
  // 1: the body value also goes into "x-nvz-content-sha256".
  uint8_t m_signedBodyHeaderType = 1;
  bool m_doubleEncodeValue = true;
  std::set<std::string> m_unsignedHeaders{"user-agent", "x-nvzn-trace-id"};
  std::mutex m_mutex;
  std::condition_variable m_completion;
};

}  // namespace anvilo
