/*
 * Signs requests with the keys of a bucket's session instead of the account's own credentials.
 * SignRequest and PresignRequest follow one path: find the request's id, claim it, fetch the
 * identity from the provider, attach the session token, let the base V4 signer compute the
 * signature, and release the id. The set of claimed ids is shared by all threads using the signer
 * and is guarded by one mutex. ZibExpressSignerProvider registers such a signer beside those its
 * base class sets up.
 */
#include <nvx/zib/ZibExpressSigner.h>

#include <nvx/core/utils/UUID.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <limits>

namespace Nvx {
namespace Zib {

namespace {
const char kZibExpressSignerLogTag[] = "ZibExpressSigner";
const char kSignerName[] = "ZibExpressSigner";
// SignRequest sends the token under this header name; PresignRequest uses the query parameter name
// below.
const char kSessionTokenHeader[] = "x-nvz-zibsession-token";
const char kSessionTokenParameter[] = "X-Nvz-Zibsession-Token";
}  // namespace

// The base class gets the ordinary credentials provider; session keys come from identityProvider,
// which may be null and is tested before each use.
ZibExpressSigner::ZibExpressSigner(std::shared_ptr<ZibExpressIdentityProvider> identityProvider,
                                   const std::shared_ptr<Auth::NVXCredentialsProvider>& credentialsProvider,
                                   const char* serviceName, const std::string& region,
                                   PayloadSigningPolicy signingPolicy, bool urlEscapePath,
                                   Auth::NVXSigningAlgorithm signingAlgorithm)
    : Client::NVXAuthV4Signer(credentialsProvider, serviceName, region, signingPolicy, urlEscapePath,
                              signingAlgorithm),
      m_identityProvider(std::move(identityProvider)) {}

// Points to a constant with static lifetime, so the caller may keep the pointer.
const char* ZibExpressSigner::GetName() const { return kSignerName; }

// Adds one service name to those the base class already answers yes for.
bool ZibExpressSigner::ServiceRequireUnsignedPayload(const std::string& serviceName) const {
  return serviceName == "zibexpress" || Client::NVXAuthV4Signer::ServiceRequireUnsignedPayload(serviceName);
}

// Gives the session keys in the form of ordinary credentials. The expiration is the largest int64
// value, so a comparison with the clock does not find them expired; the identity provider looks
// after the real lifetime.
Auth::NVXCredentials ZibExpressSigner::GetCredentials(
    const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) const {
  if (!m_identityProvider) return {};
  const ZibExpressIdentity identity = m_identityProvider->GetZibExpressIdentity(serviceSpecificParameters);
  return Auth::NVXCredentials(identity.accessKeyId(), identity.secretAccessKey(), "",
                              Utils::DateTime(std::numeric_limits<int64_t>::max()));
}

// Requests that carry the same dedupeId share one claim. Without that parameter a random UUID is
// used, so the request does not collide with another.
std::string ZibExpressSigner::RequestId(const Http::HttpRequest& request) {
  if (const auto& params = request.GetServiceSpecificParameters()) {
    const auto found = params->parameterMap.find("dedupeId");
    if (found != params->parameterMap.end()) return found->second;
  }
  return Utils::UUID::RandomUUID();
}

bool ZibExpressSigner::BeginSigning(const std::string& id) const {
  // The test and the insertion are one hold of the lock: two threads with one id cannot both pass.
  std::lock_guard<std::mutex> lock(m_requestProcessing);
  // insert reports false in second when the id is already in the set. The refusal lasts only while
  // the other signing runs: after EndSigning the same id can be claimed again.
  if (!m_requestsProcessing.insert(id).second) {
    NVX_LOGSTREAM_ERROR(kZibExpressSignerLogTag, "Refusing to sign request more than once");
    return false;
  }
  return true;
}

// Must follow each successful BeginSigning; an id left in the set would have later requests with
// that id refused.
void ZibExpressSigner::EndSigning(const std::string& id) const {
  std::lock_guard<std::mutex> lock(m_requestProcessing);
  m_requestsProcessing.erase(id);
}

bool ZibExpressSigner::SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                                   bool signBody) const {
  const std::string id = RequestId(request);
  // A refused caller leaves without EndSigning, because the id belongs to the signing still under
  // way and erasing it would let a third caller in.
  if (!BeginSigning(id)) return false;
  // With no provider, a default-constructed identity goes through the same test for missing keys
  // below.
  const ZibExpressIdentity identity =
      m_identityProvider ? m_identityProvider->GetZibExpressIdentity(request.GetServiceSpecificParameters())
                         : ZibExpressIdentity();
  bool signedOk = false;
  // Without a session there is nothing to sign with: the request fails here rather than going out
  // unsigned.
  if (identity.accessKeyId().empty() || identity.secretAccessKey().empty()) {
    NVX_LOGSTREAM_ERROR(kZibExpressSignerLogTag, "No session credentials for the request's bucket");
  } else {
    // Set before the base signer runs, so the header is already on the request when the signature
    // is computed.
    request.SetHeaderValue(kSessionTokenHeader, identity.getSessionToken());
    signedOk = Client::NVXAuthV4Signer::SignRequest(request, region, serviceName, signBody);
  }
  // Reached with or without a session, so the id is released on both branches.
  EndSigning(id);
  return signedOk;
}

// Same sequence as SignRequest, for a URL that is handed on and used later.
bool ZibExpressSigner::PresignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                                      long long expirationInSeconds) const {
  const std::string id = RequestId(request);
  if (!BeginSigning(id)) return false;
  const ZibExpressIdentity identity =
      m_identityProvider ? m_identityProvider->GetZibExpressIdentity(request.GetServiceSpecificParameters())
                         : ZibExpressIdentity();
  bool signedOk = false;
  if (identity.accessKeyId().empty() || identity.secretAccessKey().empty()) {
    NVX_LOGSTREAM_ERROR(kZibExpressSignerLogTag, "No session credentials for the request's bucket");
  } else {
    // A presigned URL has to carry everything itself, so the token goes into the query string, and
    // it goes in before the signature is computed over the URL.
    request.GetUri().AddQueryStringParameter(kSessionTokenParameter, identity.getSessionToken());
    signedOk = Client::NVXAuthV4Signer::PresignRequest(request, region, serviceName, expirationInSeconds);
  }
  EndSigning(id);
  return signedOk;
}

}  // namespace Zib

namespace Auth {

ZibExpressSignerProvider::ZibExpressSignerProvider(
    const std::shared_ptr<NVXCredentialsProvider>& credentialsProvider,
    const std::shared_ptr<Zib::ZibExpressIdentityProvider>& identityProvider, const std::string& serviceName,
    const std::string& region, Client::NVXAuthV4Signer::PayloadSigningPolicy signingPolicy, bool urlEscapePath)
    : DefaultAuthSignerProvider(credentialsProvider, serviceName, region, signingPolicy, urlEscapePath) {
  // Uses the same service, region and signing settings as the base class signers, with the
  // algorithm fixed to SIGV4.
  AddSigner(std::make_shared<Zib::ZibExpressSigner>(identityProvider, credentialsProvider, serviceName.c_str(),
                                                    region, signingPolicy, urlEscapePath,
                                                    NVXSigningAlgorithm::SIGV4));
}

}  // namespace Auth
}  // namespace Nvx
