/*
 * Signs in two stages: a SignRequest overload signs the HTTP request that opens the stream, and
 * SignEventMessage then signs the messages one by one, in stream order. The chain between messages
 * lives in a string the caller passes along, not in the signer. What the signer does keep between
 * calls is the last derived signing key, shared by the const signing methods under a reader-writer
 * lock.
 */
#pragma once

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/auth/signer/NVXAuthSigner.h>
#include <nvx/core/utils/Array.h>
#include <nvx/core/utils/threading/ReaderWriterLock.h>

#include <memory>
#include <string>
#include <vector>

namespace Nvx {
namespace Auth {
class NVXCredentialsProvider;
extern const char EVENTSTREAM_DATE_HEADER[];
extern const char EVENTSTREAM_SIGNATURE_HEADER[];
}  // namespace Auth

namespace Client {

// Signs a request whose body is an event stream, then each message of the stream, every message's
// signature chained to the one before it.
class NVXAuthEventStreamV4Signer : public NVXAuthSigner {
 public:
  NVXAuthEventStreamV4Signer(const std::shared_ptr<Auth::NVXCredentialsProvider>& credentialsProvider,
                             const char* serviceName, const std::string& region);

  const char* GetName() const override;

  bool SignRequest(Http::HttpRequest& request) const override;
  bool SignRequest(Http::HttpRequest& request, bool signBody) const override;
  bool SignRequest(Http::HttpRequest& request, const char* region, bool signBody) const override;
  bool SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                   bool signBody) const override;
  bool SignRequestWithCreds(Http::HttpRequest& request, const Auth::NVXCredentials& credentials, const char* region,
                            const char* serviceName, bool signBody) const;

  // The prior signature is hex text, read and then replaced by this message's own, so each stream
  // needs its own string and its messages cannot be signed in parallel or out of order. No region
  // or service is passed, so they have to come from the signer's state.
  bool SignEventMessage(Utils::Event::Message& message, std::string& priorSignature) const override;
  bool SignEventMessageWithCreds(Utils::Event::Message& message, std::string& priorSignature,
                                 const Auth::NVXCredentials& credentials) const;

  // Presigning is not offered: these forms report failure and leave the request untouched.
  bool PresignRequest(Http::HttpRequest&, long long) const override { return false; }
  bool PresignRequest(Http::HttpRequest&, const char*, long long) const override { return false; }
  bool PresignRequest(Http::HttpRequest&, const char*, const char*, long long) const override { return false; }

  bool ShouldSignHeader(const std::string& header) const;
  std::string GenerateStringToSign(const std::string& dateValue, const std::string& simpleDate,
                                   const std::string& canonicalRequestHash, const std::string& region,
                                   const std::string& serviceName) const;
  // The signature under the cached key of the secret, day, region and service (derived when missing);
  // empty when the key cannot be derived or the HMAC fails.
  Utils::ByteBuffer GenerateSignature(const Auth::NVXCredentials& credentials, const std::string& stringToSign,
                                      const std::string& simpleDate, const std::string& region,
                                      const std::string& serviceName) const;
  // Gives bytes, where NVXAuthV4Signer's counterpart gives hex text; they need encoding before
  // they can serve as a prior signature.
  Utils::ByteBuffer GenerateSignature(const std::string& stringToSign, const Utils::ByteBuffer& key) const;
  Utils::ByteBuffer ComputeHash(const std::string& secretKey, const std::string& simpleDate, const std::string& region,
                                const std::string& serviceName) const;

 private:
  Auth::NVXCredentials CurrentCredentials() const;

  std::string m_serviceName;
  std::string m_region;
  mutable Utils::Threading::ReaderWriterLock m_derivedKeyLock;
  // One key only, valid just for the four values below, so all five change together under the
  // write hold. Calls alternating between two regions replace the key each time. Mutable because
  // signing is const.
  mutable Utils::ByteBuffer m_derivedKey;
  mutable std::string m_currentDateStr;
  mutable std::string m_currentSecretKey;
  mutable std::string m_currentRegion;
  mutable std::string m_currentServiceName;
  std::vector<std::string> m_unsignedHeaders;
  std::shared_ptr<Auth::NVXCredentialsProvider> m_credentialsProvider;
};

}  // namespace Client
}  // namespace Nvx
