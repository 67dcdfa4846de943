#pragma once

#include <nvx/core/auth/signer-provider/NVXAuthSignerProvider.h>
#include <nvx/core/auth/signer/NVXAuthV4Signer.h>
#include <nvx/zib/ZibExpressIdentity.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace Nvx {
namespace Zib {

// Signs directory-bucket requests with version 4 under the keys of the bucket's session, whose
// token goes in a header of its own (a query parameter when presigning).
class ZibExpressSigner : public Client::NVXAuthV4Signer {
 public:
  ZibExpressSigner(std::shared_ptr<ZibExpressIdentityProvider> identityProvider,
                   const std::shared_ptr<Auth::NVXCredentialsProvider>& credentialsProvider, const char* serviceName,
                   const std::string& region, PayloadSigningPolicy signingPolicy, bool urlEscapePath,
                   Auth::NVXSigningAlgorithm signingAlgorithm = Auth::NVXSigningAlgorithm::SIGV4);

  using Client::NVXAuthV4Signer::PresignRequest;
  using Client::NVXAuthV4Signer::SignRequest;
  bool SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                   bool signBody) const override;
  bool PresignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                      long long expirationInSeconds) const override;
  const char* GetName() const override;
  Auth::NVXCredentials GetCredentials(
      const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) const override;
  bool ServiceRequireUnsignedPayload(const std::string& serviceName) const override;

 private:
  // The request's "dedupeId", else a fresh random id.
  static std::string RequestId(const Http::HttpRequest& request);
  // Registers the id as being signed; false (after the error line) when it already is.
  bool BeginSigning(const std::string& id) const;
  void EndSigning(const std::string& id) const;

  std::shared_ptr<ZibExpressIdentityProvider> m_identityProvider;
  mutable std::set<std::string> m_requestsProcessing;
  mutable std::mutex m_requestProcessing;
};

}  // namespace Zib

namespace Auth {

// The default signers of an object-store client, then the express signer.
class ZibExpressSignerProvider : public DefaultAuthSignerProvider {
 public:
  ZibExpressSignerProvider(const std::shared_ptr<NVXCredentialsProvider>& credentialsProvider,
                           const std::shared_ptr<Zib::ZibExpressIdentityProvider>& identityProvider,
                           const std::string& serviceName, const std::string& region,
                           Client::NVXAuthV4Signer::PayloadSigningPolicy signingPolicy, bool urlEscapePath);
};

}  // namespace Auth
}  // namespace Nvx
