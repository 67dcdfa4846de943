/*
 * Carries the work that credential providers share: talking to an identity provider over HTTP,
 * reading its XML or JSON reply, judging expiry, and turning credentials into a text record and
 * back. A request from CreateHttpRequest collects its reply in a size-limited buffer, and
 * SendHttpRequest checks that buffer before it looks at errors or the status. Expiry is judged
 * against one margin, both for credentials in memory and for records read back. The hash helpers
 * fold setting values, in order, into one cache key.
 */
#include "auth/credentials_provider.h"

#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/http/RequestDeadline.h>
#include <nvx/core/utils/DateTime.h>
#include <nvx/core/utils/memory/NvxMemory.h>
#include <nvx/core/utils/stream/ResponseStream.h>

#include <sql.h>

#include <cstddef>
#include <sstream>
#include <streambuf>
#include <stdexcept>

#include "auth/auth_seams.h"
#include "auth/string_hash.h"
#include "client_utils.h"
#include "logger.h"
#include "sql_exception.h"

const std::string IDP_USER_AGENT_HEADER = "user-agent";

namespace {

constexpr const char* GENERAL_ERROR_CODE = "HY000";
// Levels 0 to 100 are accepted when the walk starts at depth 0; an element at level 101 throws.
constexpr int XML_MAX_DEPTH = 100;
// 120 s in milliseconds. Held credentials and cached records share this margin, so a record
// accepted from a cache is not at once judged stale by a different rule.
constexpr std::int64_t REFRESH_MARGIN_MS = 120000;

using Nvx::Auth::NVXCredentials;
using Nvx::Utils::DateTime;

Nvx::Utils::DateTime CurrentTime() { return DateTime(ombrel::auth::Now()); }

// At least the refresh margin is left before the expiry.
bool HasUsableLifetime(const DateTime& expiration) { return expiration - CurrentTime() >= REFRESH_MARGIN_MS; }

// A missing setting leaves the configuration's endpoint as it was. The override is copied as
// given, without a check of its form.
void InitializeEndpointOverride(const ConnectionSettings& settings, const char* key, const char* label,
                                Nvx::Client::ClientConfiguration& configuration) {
  if (settings.IsParamMissing(key)) return;
  const std::string endpoint = settings.GetParameter(key);
  OMBREL_LOG_TRACE(label, endpoint);
  configuration.endpointOverride = endpoint;
}

}  // namespace

// Inside the parentheses the name means the parameter, outside them the member, so this copies the
// caller's settings.
CredentialsProvider::CredentialsProvider(const ConnectionSettings& settings) : settings(settings) {}

void getXmlAttributeValues(const Nvx::Utils::Xml::XmlNode& start, const std::string& elementName,
                           const std::string& attributeName, const std::string& attributeValue,
                           std::vector<std::string>& values, bool ignoreNamespace, int depth) {
  // Siblings are walked in a loop and only children recurse, so the stack grows
  // with the nesting depth (bounded below) and not with the number of elements.
  for (Nvx::Utils::Xml::XmlNode node = start; !node.IsNull();) {
    // Tested before the node is used, so a document nested too deeply ends in an exception and not
    // in an exhausted stack.
    if (depth > XML_MAX_DEPTH) {
      OMBREL_LOG_ERROR("[AUTH] XML recursion depth limit exceeded (" + std::to_string(XML_MAX_DEPTH) + ")");
      throw std::runtime_error("SAML response XML structure exceeds maximum allowed depth");
    }
    std::string name = node.GetName();
    if (ignoreNamespace) {
      // Cuts at the last colon, so "saml2:Attribute" is compared as "Attribute"; a name without a
      // colon stays whole.
      const auto colon = name.rfind(':');
      if (colon != std::string::npos) name.erase(0, colon + 1);
    }
    const bool has_children = node.HasChildren();
    if (name == elementName && node.GetAttributeValue(attributeName) == attributeValue) {
      if (!has_children) return;
      // Takes the text of each direct child, so an attribute holding three value elements adds
      // three entries. Whitespace nodes, if the parser keeps them, are added too.
      for (auto child = node.FirstChild(); !child.IsNull(); child = child.NextNode()) values.push_back(child.GetText());
    }
    // A matched element is searched as well, so a match nested inside it adds its own values after
    // those of the outer one.
    if (has_children) {
      getXmlAttributeValues(node.FirstChild(), elementName, attributeName, attributeValue, values, ignoreNamespace,
                            depth + 1);
    }
    if (!node.HasNextNode()) return;
    node = node.NextNode();
  }
}

// Reading consumes the stream: a second call on the same body returns an empty string unless the
// stream is rewound first. An empty body gives an empty string.
std::string GetRequestBodyAsString(std::istream& body) {
  std::ostringstream out;
  out << body.rdbuf();
  return out.str();
}

namespace {

constexpr const char* IDP_BODY_TAG = "IdpResponseBody";

// The body of an identity provider's reply, held in memory up to a limit: a
// write past it fails, which stops the transfer there, and is remembered so
// that the caller can say why. Reads see what was written.
class BoundedBodyBuffer : public std::streambuf {
 public:
  explicit BoundedBodyBuffer(std::size_t limit) : limit_(limit) {}
  bool Exceeded() const { return exceeded_; }

 protected:
  // Takes a block whole or not at all. With a limit of 10 and 8 bytes held, a write of 3 exceeds
  // the 2 left, so nothing is stored and the flag is set. The subtraction cannot wrap, because
  // this test keeps the held size at or below the limit.
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    if (count <= 0) return 0;
    if (static_cast<std::size_t>(count) > limit_ - data_.size()) {
      exceeded_ = true;
      return 0;
    }
    // Appending may move the string's storage and leave the read pointers dangling. The position
    // is therefore saved as a number and the pointers are rebuilt afterwards, which also makes the
    // new bytes readable.
    const std::size_t read = ReadOffset();
    data_.append(text, static_cast<std::size_t>(count));
    SetReadOffset(read);
    return count;
  }
  // No put area is ever set, so single-character writes arrive here and go through the same limit
  // check. An end-of-file argument stores nothing and reports success.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  // The read area already spans all stored data, so there is nothing to refill: reaching its end
  // means end of file until more is written.
  int_type underflow() override {
    return gptr() < egptr() ? traits_type::to_int_type(*gptr()) : traits_type::eof();
  }
  // Serves both position queries and read seeks. With 10 bytes held, asking for the write position
  // returns 10, and a read seek of -3 from the end lands on 7. Targets before 0 or past the size
  // return -1 and leave the read position alone; the size itself is a valid target.
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override {
    const auto size = static_cast<off_type>(data_.size());
    if ((which & std::ios_base::in) == 0) {
      // Writing always appends: only the current end can be asked for.
      return offset == 0 && direction != std::ios_base::beg ? pos_type(size) : pos_type(off_type(-1));
    }
    const off_type base = direction == std::ios_base::beg   ? 0
                          : direction == std::ios_base::cur ? static_cast<off_type>(ReadOffset())
                                                            : size;
    const off_type target = base + offset;
    if (target < 0 || target > size) return pos_type(off_type(-1));
    SetReadOffset(static_cast<std::size_t>(target));
    return pos_type(target);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
    return seekoff(off_type(position), std::ios_base::beg, which);
  }

 private:
  // The pointers are null until the first write or read seek sets them, which counts as offset 0.
  std::size_t ReadOffset() const { return eback() == nullptr ? 0 : static_cast<std::size_t>(gptr() - eback()); }
  void SetReadOffset(std::size_t offset) {
    char* begin = data_.data();
    setg(begin, begin + offset, begin + data_.size());
  }

  std::string data_;
  std::size_t limit_;
  bool exceeded_ = false;
};

// A transfer stopped by its own time limit while the thread's deadline (a
// login timeout) still leaves time.
bool RanOutOfTimeWithTimeLeft(const Nvx::Http::HttpResponse& response) {
  // Code 28 is curl's operation timeout, and the comma in the prefix keeps a longer number from
  // matching. Without a deadline on the thread the result is false, so such a request is sent
  // once.
  return response.HasClientError() && response.GetClientErrorMessage().rfind("curlCode: 28,", 0) == 0 &&
         Nvx::Http::CurrentRequestDeadline() && !Nvx::Http::RequestDeadlinePassed();
}

}  // namespace

// The stream owns the buffer through the unique pointer. CreateHttpRequest passes this function
// itself, not a stream, so that the HTTP library can create the body when it needs one.
Nvx::IOStream* BoundedIdpResponseBody() {
  return Nvx::New<Nvx::Utils::Stream::DefaultUnderlyingStream>(
      IDP_BODY_TAG, Nvx::UniquePtr<std::streambuf>(Nvx::New<BoundedBodyBuffer>(IDP_BODY_TAG, IDP_RESPONSE_MAX_BYTES)));
}

void RequireIdpResponseWithinLimit(const Nvx::Http::HttpResponse& response) {
  // A body held in some other kind of buffer has no flag to ask and passes without an error.
  const auto* buffer = dynamic_cast<const BoundedBodyBuffer*>(response.GetResponseBody().rdbuf());
  if (buffer == nullptr || !buffer->Exceeded()) return;
  OMBREL_LOG_ERROR("[AUTH] The identity provider's response is larger than " + std::to_string(IDP_RESPONSE_MAX_BYTES) +
                   " bytes; the transfer was stopped");
  OMBREL_THROW(IDP_RESPONSE_TOO_LARGE_MESSAGE, GENERAL_ERROR_CODE, SQL_ERROR);
}

std::shared_ptr<Nvx::Http::HttpRequest> CreateHttpRequest(Nvx::Http::HttpMethod method, const std::string& url,
                                                          const std::unordered_map<std::string, std::string>& headers,
                                                          const std::string& body) {
  auto request = Nvx::Http::CreateHttpRequest(url, method, BoundedIdpResponseBody);
  if (!request) throw std::runtime_error("Could not create an HTTP request for the identity provider.");
  for (const auto& [name, value] : headers) request->SetHeaderValue(name, value);
  if (method == Nvx::Http::HttpMethod::HTTP_POST) {
    // The request shares ownership of this stream, so it outlives this function and can be read
    // again when SendHttpRequest repeats the request.
    auto stream = std::make_shared<std::stringstream>(body);
    request->AddContentBody(stream);
    request->SetHeaderValue("content-length", std::to_string(body.size()));
  }
  return request;
}

std::shared_ptr<Nvx::Http::HttpResponse> SendHttpRequest(const std::shared_ptr<Nvx::Http::HttpClient>& client,
                                                         const std::shared_ptr<Nvx::Http::HttpRequest>& request) {
  OMBREL_LOG_DEBUG("[AUTH] Sending HTTP request to authentication provider");
  if (!client) throw std::runtime_error("No HTTP client for the identity provider request.");
  if (!request->HasHeader(IDP_USER_AGENT_HEADER.c_str())) {
    request->SetHeaderValue(IDP_USER_AGENT_HEADER, BuildDriverUserAgentBase());
  }
  auto response = client->MakeRequest(request);
  // Within a login timeout, a request that ran out of its own time is sent
  // again while time is left, as the service clients retry theirs: the connect
  // then ends when its caller said, not at the first request's limit.
  while (response && RanOutOfTimeWithTimeLeft(*response)) {
    OMBREL_LOG_WARN("[AUTH] The identity provider did not answer in time; trying again within the login timeout");
    // The failed attempt may have read the body to its end. The stream state is cleared first
    // because a seek on a failed stream does nothing; without the rewind the repeated POST could
    // go out with no content.
    if (const auto& body = request->GetContentBody()) {
      body->clear();
      body->seekg(0, std::ios_base::beg);
    }
    response = client->MakeRequest(request);
  }
  if (!response) throw std::runtime_error("The identity provider request produced no response.");
  // Must come before the client error test: a transfer stopped by the buffer can also appear as a
  // transport failure, whose message would hide the real cause.
  RequireIdpResponseWithinLimit(*response);
  if (response->HasClientError()) {
    OMBREL_LOG_ERROR("[AUTH] HTTP client error: " + response->GetClientErrorMessage());
    throw std::runtime_error(response->GetClientErrorMessage());
  }
  const int code = static_cast<int>(response->GetResponseCode());
  // No other status counts as success, so a 204 or a redirect that reaches this point ends in the
  // general failure below.
  if (code == 200 || code == 202) {
    OMBREL_LOG_DEBUG("[AUTH] HTTP request completed successfully");
    return response;
  }
  if (code == 401 || code == 403) {
    OMBREL_LOG_ERROR("[AUTH] Authentication failed - unauthorized response from server");
    OMBREL_THROW("Could not authenticate the user", SIGN_IN_REFUSED_STATE, SQL_ERROR);
  }
  OMBREL_LOG_ERROR("[AUTH] HTTP request failed with response code: " + std::to_string(code));
  throw std::runtime_error("Request failed. Please check connection settings.");
}

// A missing session token does not make credentials empty.
bool IsCredentialsEmpty(const NVXCredentials& credentials) {
  return credentials.GetNVXAccessKeyId().empty() || credentials.GetNVXSecretKey().empty();
}

// Exactly 120000 ms left is still usable; 119999 ms is not.
bool IsExpiresSoon(const NVXCredentials& credentials) { return !HasUsableLifetime(credentials.GetExpiration()); }

void InitializeTkvEndpoint(const ConnectionSettings& settings, Nvx::Client::ClientConfiguration& configuration) {
  InitializeEndpointOverride(settings, "TkvEndpointOverride", "[AUTH] Using custom TKV endpoint:", configuration);
}

void InitializeTKEndpoint(const ConnectionSettings& settings, Nvx::Client::ClientConfiguration& configuration) {
  InitializeEndpointOverride(settings, "TarnkeepEndpointOverride", "[AUTH] Using custom TK endpoint:", configuration);
}

// Applies one endpoint override, chosen by the flag, never both. The region is replaced just when
// NvxRegion is set; otherwise the one the configuration was built with remains.
Nvx::Client::ClientConfiguration TokenServiceConfiguration(const ConnectionSettings& settings, bool tarnkeep) {
  Nvx::Client::ClientConfiguration configuration(true, "legacy", true);
  InitializeProxyOptionsForClients(configuration, settings);
  InitializeClientCertificate(configuration, settings);
  if (tarnkeep) {
    InitializeTKEndpoint(settings, configuration);
  } else {
    InitializeTkvEndpoint(settings, configuration);
  }
  if (!settings.IsParamMissing("NvxRegion")) configuration.region = settings.GetParameter("NvxRegion");
  LimitWholeRequestsToRequestTimeout(configuration);
  return configuration;
}

std::string DescribeTokenServiceFailure(const std::string& exception_name, const std::string& message,
                                        int response_code) {
  std::string text = exception_name.empty() ? message : exception_name + ": " + message;
  // Zero and negative codes both mean that no answer came. With name "Denied", message "no access"
  // and code 403 the text is "Denied: no access (HTTP response code: 403)".
  if (response_code > 0) return text + " (HTTP response code: " + std::to_string(response_code) + ")";
  return text + " (no HTTP response from the token service)";
}

Nvx::Utils::Json::JsonValue GetResponseBodyAsJsonOrThrow(const std::shared_ptr<Nvx::Http::HttpResponse>& response) {
  Nvx::Utils::Json::JsonValue json(GetRequestBodyAsString(response->GetResponseBody()));
  if (!json.WasParseSuccessful()) {
    OMBREL_THROW(json.GetErrorMessage(), GENERAL_ERROR_CODE, SQL_ERROR, 0);
  }
  return json;
}

// The text "3600" is written as a number and "abc" as a string. Members come out in the map's
// order, which is unspecified, so callers must not rely on it.
std::string CreateJsonRequestBody(const std::unordered_map<std::string, std::string>& fields) {
  Nvx::Utils::Json::JsonValue body;
  for (const auto& [name, value] : fields) {
    Nvx::Utils::Json::JsonValue parsed(value);
    if (parsed.WasParseSuccessful()) {
      body.WithObject(name, parsed);
    } else {
      body.WithString(name, value);
    }
  }
  return body.View().WriteCompact();
}

void HashCombine(std::uint64_t& seed, const std::string& text) {
  const std::uint64_t h = ombrel::auth::CityHash64(text);
  // Each step mixes in shifted copies of the earlier seed, so the order of the texts matters. The
  // arithmetic is unsigned and wraps at 64 bits. Changing this formula changes the keys, and
  // entries stored under old ones would no longer be found.
  seed ^= h + 0x9e3779b9ULL + (seed << 6) + (seed >> 2);
}

std::uint64_t GetHashKeyFromParams(std::vector<std::string> keys, const ConnectionSettings& settings) {
  return GetHashKeyFromParams(std::move(keys), settings, {});
}

std::uint64_t GetHashKeyFromParams(std::vector<std::string> keys, const ConnectionSettings& settings,
                                   const std::vector<std::string>& extras) {
  std::uint64_t seed = 0;
  // Values are folded in without their names, so reordering the key list generally changes the
  // result even when the settings are the same.
  for (const std::string& key : keys) HashCombine(seed, settings.GetParameter(key));
  for (const std::string& extra : extras) HashCombine(seed, extra);
  return seed;
}

std::string NvxCredsToJsonString(const NVXCredentials& credentials) {
  // The array fixes the member order. The names must match those that ExtractCredentialsFromFile
  // looks for.
  const std::pair<const char*, std::string> members[] = {
      {"AccessKeyId", credentials.GetNVXAccessKeyId()},
      {"SecretAccessKey", credentials.GetNVXSecretKey()},
      {"SessionToken", credentials.GetSessionToken()},
      {"Expiration", credentials.GetExpiration().ToGmtString(CREDENTIALS_DATE_FORMAT)},
  };
  std::string out = "{";
  for (const auto& [key, value] : members) {
    // A one-member document prints the value as a JSON string with its escapes.
    std::string quoted = Nvx::Utils::Json::JsonValue().AsString(value).View().WriteCompact(false);
    if (quoted.empty()) quoted = "\"\"";  // a text JSON cannot carry (an embedded NUL)
    out += "\n\t\"";
    out += key;
    out += "\" : ";
    out += quoted;
    out += ",";
  }
  // Drops the comma after the last member, which would make the record invalid JSON.
  out.pop_back();
  out += "\n}";
  return out;
}

std::pair<bool, NVXCredentials> ExtractCredentialsFromFile(const std::string& text) {
  OMBREL_LOG_DEBUG("[AUTH] Extracting NVX credentials from cached file");
  const std::pair<bool, NVXCredentials> not_found{false, NVXCredentials()};
  const Nvx::Utils::Json::JsonValue json(text);
  if (!json.WasParseSuccessful()) {
    OMBREL_LOG_ERROR("[AUTH] Failed to parse cached credentials JSON file");
    return not_found;
  }
  const auto view = json.View();
  // One absent member rejects the whole record, so a caller never gets partly filled credentials
  // with a true flag.
  for (const char* key : {"AccessKeyId", "SecretAccessKey", "SessionToken", "Expiration"}) {
    if (!view.KeyExists(key)) {
      OMBREL_LOG_ERROR(std::string("[AUTH] Missing required credential parameter: ") + key);
      return not_found;
    }
  }
  const auto expiration = UsableCredentialsExpiration(view.GetString("Expiration"), "[AUTH] ");
  if (!expiration) return not_found;
  return {true, NVXCredentials(view.GetString("AccessKeyId"), view.GetString("SecretAccessKey"),
                               view.GetString("SessionToken"), *expiration)};
}

std::optional<DateTime> UsableCredentialsExpiration(const std::string& text, const std::string& log_tag) {
  // A parse failure is caught before the lifetime test, which would otherwise compare a time that
  // was never read.
  const DateTime expiration(text, Nvx::Utils::DateFormat::ISO_8601);
  if (!expiration.WasParseSuccessful()) {
    OMBREL_LOG_ERROR(log_tag + "Failed to parse credential expiration date: " + text);
    return std::nullopt;
  }
  if (!HasUsableLifetime(expiration)) {
    OMBREL_LOG_DEBUG(log_tag + "Cached credentials have expired: " + text);
    return std::nullopt;
  }
  return expiration;
}
