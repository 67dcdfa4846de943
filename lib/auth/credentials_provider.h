#pragma once
// The base of the driver's credential providers and the helpers they share:
// identity-provider HTTP requests, the SAML attribute walk, the refresh tests,
// the token-service endpoint overrides, the cache key over chosen settings and
// the text record of one set of credentials.

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/http/HttpClient.h>
#include <nvx/core/http/HttpRequest.h>
#include <nvx/core/http/HttpResponse.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <nvx/core/utils/xml/XmlSerializer.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "connection_settings.h"

extern const std::string IDP_USER_AGENT_HEADER;

// Credentials obtained lazily: the first request fetches, later requests reuse
// them until fewer than 120000 ms of validity remain.
class CredentialsProvider : public Nvx::Auth::NVXCredentialsProvider {
 public:
  // Copies the settings. Does not validate: every derived constructor calls
  // ValidateConnectionParameters as its last step, so its own version runs.
  explicit CredentialsProvider(const ConnectionSettings& settings);
  ~CredentialsProvider() override = default;

  Nvx::Auth::NVXCredentials GetNVXCredentials() override = 0;
  // Throws when a setting the provider needs is missing or invalid.
  virtual void ValidateConnectionParameters(const ConnectionSettings& settings) = 0;

 protected:
  // The provider's own copy; the connection's settings are never changed by it.
  ConnectionSettings settings;
  // Starts empty with the latest possible expiry, so the first request fetches.
  Nvx::Auth::NVXCredentials credentials;
  // Held for a whole fetch: one sign-in at a time, waiting callers reuse its result.
  std::mutex credentialsMutex;
};

// Appends to `values` the text of every child element of each element named
// `elementName` whose attribute `attributeName` equals `attributeValue`, walking
// `node`, its descendants and its following siblings in document order. With
// `ignoreNamespace` a prefix such as "saml2:" is dropped from element names.
// Nesting deeper than 100 levels below the start throws.
void getXmlAttributeValues(const Nvx::Utils::Xml::XmlNode& node, const std::string& elementName,
                           const std::string& attributeName, const std::string& attributeValue,
                           std::vector<std::string>& values, bool ignoreNamespace, int depth);

// The rest of a stream as text.
std::string GetRequestBodyAsString(std::istream& body);

// The most an identity provider's reply may hold. A sign-in page or token
// reply is a few kilobytes and a SAML assertion at most 1 MiB (base64 and HTML
// escapes included, well under this); anything larger is refused while it
// arrives rather than held in memory.
inline constexpr std::size_t IDP_RESPONSE_MAX_BYTES = 4u * 1024 * 1024;
inline constexpr const char* IDP_RESPONSE_TOO_LARGE_MESSAGE =
    "The identity provider's response exceeds the maximum allowed size";

// A stream for an identity provider's reply body, held in memory up to
// IDP_RESPONSE_MAX_BYTES: a transfer that goes beyond is stopped.
Nvx::IOStream* BoundedIdpResponseBody();
// Throws HY000 IDP_RESPONSE_TOO_LARGE_MESSAGE when the reply's body (read into
// BoundedIdpResponseBody) went beyond the limit.
void RequireIdpResponseWithinLimit(const Nvx::Http::HttpResponse& response);

// A request with the headers; the body is attached (with its content-length)
// only to a POST. The reply's body is held up to IDP_RESPONSE_MAX_BYTES.
std::shared_ptr<Nvx::Http::HttpRequest> CreateHttpRequest(Nvx::Http::HttpMethod method, const std::string& url,
                                                          const std::unordered_map<std::string, std::string>& headers,
                                                          const std::string& body);

// The state of every refusal of the user's own name, password or token by an
// identity provider, as a refused static key is reported.
inline constexpr const char* SIGN_IN_REFUSED_STATE = "28000";

// Sends once with the driver's user agent (unless the caller set one) and
// returns a 200 or 202 reply. 401 and 403 throw 28000 "Could not authenticate
// the user"; a reply larger than IDP_RESPONSE_MAX_BYTES throws HY000
// IDP_RESPONSE_TOO_LARGE_MESSAGE; a transport failure and every other status
// throw a runtime error.
std::shared_ptr<Nvx::Http::HttpResponse> SendHttpRequest(const std::shared_ptr<Nvx::Http::HttpClient>& client,
                                                         const std::shared_ptr<Nvx::Http::HttpRequest>& request);

// No access key id or no secret key.
bool IsCredentialsEmpty(const Nvx::Auth::NVXCredentials& credentials);
// Fewer than 120000 ms left before the expiry.
bool IsExpiresSoon(const Nvx::Auth::NVXCredentials& credentials);

// The token service's and the data-lake permission service's endpoint overrides.
void InitializeTkvEndpoint(const ConnectionSettings& settings, Nvx::Client::ClientConfiguration& configuration);
void InitializeTKEndpoint(const ConnectionSettings& settings, Nvx::Client::ClientConfiguration& configuration);

// The configuration of one sign-in exchange with a token service (the data-lake
// permission service with `tarnkeep`): the connection's proxy and TLS settings,
// its endpoint override and its region, so that the request is signed for the
// region the DSN names whatever the environment says.
Nvx::Client::ClientConfiguration TokenServiceConfiguration(const ConnectionSettings& settings, bool tarnkeep);

// The text of a refused token-service exchange: "<name>: <message> (HTTP
// response code: <code>)" when the service answered; when no HTTP answer came
// (the SDK's -1) it says so instead of showing a status that never existed.
std::string DescribeTokenServiceFailure(const std::string& exception_name, const std::string& message,
                                        int response_code);

// The reply's body as JSON; HY000 with the reader's message when it is not JSON.
Nvx::Utils::Json::JsonValue GetResponseBodyAsJsonOrThrow(const std::shared_ptr<Nvx::Http::HttpResponse>& response);

// A compact JSON object: a value that is JSON text keeps its JSON type, any
// other value becomes a string.
std::string CreateJsonRequestBody(const std::unordered_map<std::string, std::string>& fields);

// Folds the text's fixed 64-bit hash into the seed.
void HashCombine(std::uint64_t& seed, const std::string& text);
// The cache key over the values of `keys` (an absent key counts as empty),
// then the extra texts.
std::uint64_t GetHashKeyFromParams(std::vector<std::string> keys, const ConnectionSettings& settings);
std::uint64_t GetHashKeyFromParams(std::vector<std::string> keys, const ConnectionSettings& settings,
                                   const std::vector<std::string>& extras);

// The credentials as a JSON object of AccessKeyId, SecretAccessKey,
// SessionToken and Expiration (UTC, "%Y-%m-%dT%H:%M:%SZ").
std::string NvxCredsToJsonString(const Nvx::Auth::NVXCredentials& credentials);
// Reads such a record (the text, not a path): found only when it is complete
// and at least 120000 ms from its expiry. Never throws.
std::pair<bool, Nvx::Auth::NVXCredentials> ExtractCredentialsFromFile(const std::string& text);

// The expiry text of credential records.
inline constexpr const char* CREDENTIALS_DATE_FORMAT = "%Y-%m-%dT%H:%M:%SZ";
// The expiry text of a credentials record read as a time that leaves at least
// 120000 ms; otherwise none, after a log line (prefixed by `log_tag`) saying why.
std::optional<Nvx::Utils::DateTime> UsableCredentialsExpiration(const std::string& text, const std::string& log_tag);
