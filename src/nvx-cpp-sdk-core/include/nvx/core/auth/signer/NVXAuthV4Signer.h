#pragma once

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/auth/signer/NVXAuthHelper.h>
#include <nvx/core/auth/signer/NVXAuthSigner.h>
#include <nvx/core/utils/Array.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace Nvx {
namespace Http {
struct ServiceSpecificParameters;
}  // namespace Http

namespace Auth {
class NVXCredentialsProvider;

enum class NVXSigningAlgorithm : int32_t { SIGV4 = 0, ASYMMETRIC_SIGV4 = 1 };

// The user-agent features recorded while a request's credentials were resolved.
class CredentialsResolutionContext {
 public:
  CredentialsResolutionContext() = default;
  explicit CredentialsResolutionContext(const NVXCredentials::FeatureSet& features) : m_features(features) {}
  const NVXCredentials::FeatureSet& GetUserAgentFeatures() const { return m_features; }
  void AddUserAgentFeature(Client::UserAgentFeature feature) { m_features.insert(feature); }

 private:
  NVXCredentials::FeatureSet m_features;
};
}  // namespace Auth

namespace Client {

// The version-4 keyed-hash signer: canonical request, a signing key derived from the secret for the
// day, region and service, and the "authorization" header (or, presigning, the query string).
class NVXAuthV4Signer : public NVXAuthSigner {
 public:
  enum class PayloadSigningPolicy : int32_t { RequestDependent = 0, Always = 1, Never = 2 };

  NVXAuthV4Signer(const std::shared_ptr<Auth::NVXCredentialsProvider>& credentialsProvider, const char* serviceName,
                  const std::string& region, PayloadSigningPolicy signingPolicy = PayloadSigningPolicy::RequestDependent,
                  bool urlEscapePath = true,
                  Auth::NVXSigningAlgorithm signingAlgorithm = Auth::NVXSigningAlgorithm::SIGV4);
  ~NVXAuthV4Signer() override;

  const char* GetName() const override;

  bool SignRequest(Http::HttpRequest& request) const override;
  bool SignRequest(Http::HttpRequest& request, bool signBody) const override;
  bool SignRequest(Http::HttpRequest& request, const char* region, bool signBody) const override;
  bool SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                   bool signBody) const override;
  // Signs with the given credentials; a null region or service name means the signer's own.
  bool SignRequestWithCreds(Http::HttpRequest& request, const Auth::NVXCredentials& credentials, const char* region,
                            const char* serviceName, bool signBody) const;

  bool PresignRequest(Http::HttpRequest& request, long long expirationInSeconds) const override;
  bool PresignRequest(Http::HttpRequest& request, const char* region, long long expirationInSeconds) const override;
  bool PresignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                      long long expirationInSeconds) const override;
  bool PresignRequest(Http::HttpRequest& request, const Auth::NVXCredentials& credentials, const char* region,
                      const char* serviceName, long long expirationInSeconds) const;

  virtual Auth::NVXCredentials GetCredentials(
      const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) const;
  // True for the services whose presigned payload is never hashed.
  virtual bool ServiceRequireUnsignedPayload(const std::string& serviceName) const;

  // Lower-case hex SHA-256 of the body (the empty-input digest without a body); empty on failure.
  std::string ComputePayloadHash(Http::HttpRequest& request) const;
  std::string GenerateStringToSign(const std::string& dateValue, const std::string& simpleDate,
                                   const std::string& canonicalRequestHash, const std::string& region,
                                   const std::string& serviceName) const;
  Utils::ByteBuffer ComputeHash(const std::string& secretKey, const std::string& simpleDate, const std::string& region,
                                const std::string& serviceName) const;
  // Lower-case hex HMAC-SHA256 of the string under the key; empty on failure.
  std::string GenerateSignature(const std::string& stringToSign, const Utils::ByteBuffer& key) const;
  std::string GenerateSignature(const Auth::NVXCredentials& credentials, const std::string& stringToSign,
                                const std::string& simpleDate, const std::string& region,
                                const std::string& serviceName) const;
  std::string GenerateSignature(const Auth::NVXCredentials& credentials, const std::string& stringToSign,
                                const std::string& simpleDate) const;
  bool ShouldSignHeader(const std::string& header) const;

  // The asymmetric form signs through the runtime's request signer, which this build does not carry
  // yet: it reports false.
  bool SignRequestWithSigV4a(Http::HttpRequest& request, const char* region, const char* serviceName, bool signBody,
                             long long expirationInSeconds, int signatureType) const;
  // Appends the credential features' business-metric codes to the User-Agent's metrics token.
  void UpdateUserAgentWithCredentialFeatures(Http::HttpRequest& request,
                                             const Auth::CredentialsResolutionContext& context) const;

  const std::string& GetServiceName() const { return m_serviceName; }
  const std::string& GetRegion() const { return m_region; }
  bool GetUrlEscapePath() const { return m_urlEscapePath; }

 protected:
  bool m_includeSha256HashHeader = true;
  Auth::NVXSigningAlgorithm m_signingAlgorithm;
  std::shared_ptr<Auth::NVXCredentialsProvider> m_credentialsProvider;
  std::string m_serviceName;
  std::string m_region;
  std::set<std::string> m_unsignedHeaders;
  PayloadSigningPolicy m_payloadSigningPolicy;
  bool m_urlEscapePath;
};

// The signature carried by the request's "authorization" header (64 hex digits), or empty.
std::string GetAuthorizationHeader(const Http::HttpRequest& request);

}  // namespace Client
}  // namespace Nvx
