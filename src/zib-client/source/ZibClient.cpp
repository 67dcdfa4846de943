/*
 * Sends object GETs, HEADs and session requests to the store, and builds presigned URLs. The
 * bucket is first resolved to an endpoint by the rule set, the key is appended, and a small wire
 * request goes out through the XML client base. The bucket name also travels beside the request as
 * a service parameter, out of the signed content. Signing can lead back here: the identity
 * provider built in the constructor holds the client for its session calls, so CreateSession
 * resolves its endpoint with session signing turned off.
 */
#include <nvx/zib/ZibClient.h>

#include <nvx/core/auth/signer-provider/NVXAuthSignerProvider.h>
#include <nvx/core/Region.h>
#include <nvx/core/auth/signer/NVXAuthV4Signer.h>
#include <nvx/core/http/URI.h>
#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/zib/ZibExpressSigner.h>

#include <cstdlib>

namespace Nvx {
namespace Zib {

namespace {

const char kLogTag[] = "ZibClient";

// A header that is absent and one that is present but blank both come back as an empty string, so
// callers cannot tell them apart.
std::string HeaderValue(const Http::HeaderValueCollection& headers, const char* name) {
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

// Without a content-length header the result is 0, so 0 means either an empty body or a length
// that was not sent.
int64_t ContentLengthOf(const Http::HeaderValueCollection& headers) {
  const std::string text = HeaderValue(headers, "content-length");
  return text.empty() ? 0 : std::strtoll(text.c_str(), nullptr, 10);
}

// A GET or HEAD of one object: no body, the range and checksum mode as headers.
class ObjectRequest : public NorvexWebServiceRequest {
 public:
  ObjectRequest(const char* name, std::string bucket, std::string range, bool checksumMode)
      : m_name(name), m_range(std::move(range)), m_checksumMode(checksumMode) {
    auto params = std::make_shared<Http::ServiceSpecificParameters>();
    // The key "bucketName" is spelled the same in SessionRequest and GeneratePresignedUrl; change
    // all three together with whatever reads it.
    params->parameterMap.emplace("bucketName", std::move(bucket));
    SetServiceSpecificParameters(params);
  }
  std::shared_ptr<IOStream> GetBody() const override { return nullptr; }
  Http::HeaderValueCollection GetHeaders() const override {
    Http::HeaderValueCollection headers;
    // An empty range means the whole object, so no header is sent at all. Otherwise the text goes
    // out as given, for example "bytes=0-99" for the first 100 bytes.
    if (!m_range.empty()) headers.emplace("range", m_range);
    if (m_checksumMode) headers.emplace("x-nvz-checksum-mode", "ENABLED");
    return headers;
  }
  const char* GetServiceRequestName() const override { return m_name; }
  bool SignBody() const override { return false; }
  // With checksum mode the store sends a checksum of the body; the body is checked against whichever
  // of these the answer carries, and a mismatch fails the request once the body is in.
  bool ShouldValidateResponseChecksum() const override { return m_checksumMode; }
  std::vector<std::string> GetResponseChecksumAlgorithmNames() const override {
    if (!m_checksumMode) return {};
    return {"CRC64NVME", "CRC32", "CRC32C", "SHA256", "SHA1"};
  }

 private:
  // Kept as a bare pointer, so the name must outlive the request; the callers here pass string
  // literals.
  const char* m_name;
  std::string m_range;
  bool m_checksumMode;
};

// "GET /<bucket>?session".
class SessionRequest : public NorvexWebServiceRequest {
 public:
  explicit SessionRequest(std::string bucket) {
    auto params = std::make_shared<Http::ServiceSpecificParameters>();
    params->parameterMap.emplace("bucketName", std::move(bucket));
    SetServiceSpecificParameters(params);
  }
  std::shared_ptr<IOStream> GetBody() const override { return nullptr; }
  Http::HeaderValueCollection GetHeaders() const override { return {}; }
  const char* GetServiceRequestName() const override { return "CreateSession"; }
  // The parameter has no value; its presence alone tells this call apart from a plain GET of the
  // bucket.
  void AddQueryStringParameters(Http::URI& uri) const override { uri.AddQueryStringParameter("session", ""); }
  bool SignBody() const override { return false; }
};

// Works on a copy of the URI, so the result has to be written back with SetURI or the key would be
// lost. The key lands after whatever path the rules produced: "/b/k" for bucket "b" in path style,
// "/k" when the bucket is in the host.
void AppendKey(Nvx::Endpoint::NVXEndpoint& endpoint, const std::string& key) {
  Http::URI uri = endpoint.GetURI();
  uri.AddPathSegments(key);
  endpoint.SetURI(uri);
}

}  // namespace

namespace Model {

// Takes over the response stream by move, so the body belongs to this result. For a ranged GET the
// content length is that of the part sent, and content-range tells where the part lies in the
// object.
GetObjectResult::GetObjectResult(Utils::Stream::ResponseStream&& body, const Http::HeaderValueCollection& headers,
                                 Http::HttpResponseCode code)
    : m_body(std::move(body)),
      m_contentLength(ContentLengthOf(headers)),
      m_contentRange(HeaderValue(headers, "content-range")),
      m_eTag(HeaderValue(headers, "etag")),
      m_checksumCrc32(HeaderValue(headers, "x-nvz-checksum-crc32")),
      m_code(code) {}

// The answer to a HEAD has no body, yet its content-length states what a GET would send, which
// makes it the size of the object.
HeadObjectResult::HeadObjectResult(const Http::HeaderValueCollection& headers)
    : m_contentLength(ContentLengthOf(headers)), m_eTag(HeaderValue(headers, "etag")) {}

}  // namespace Model

namespace Endpoint {

// The rule text is a function-local static, built on first use, so the pointer and size passed on
// stay valid after this constructor returns.
ZibEndpointProvider::ZibEndpointProvider()
    : Nvx::Endpoint::DefaultEndpointProvider(ZibEndpointRules().c_str(), ZibEndpointRules().size()) {}

}  // namespace Endpoint

// Creates an endpoint provider of its own, so the settings written into it by the other
// constructor are not shared with another client.
ZibClient::ZibClient(const std::shared_ptr<Auth::NVXCredentialsProvider>& credentialsProvider,
                     const ZibClientConfiguration& configuration)
    : ZibClient(credentialsProvider, std::make_shared<Endpoint::ZibEndpointProvider>(), configuration) {}

// The base class starts with a null signer provider because the real one needs the identity
// provider, which in turn needs this client. The body therefore builds them in that order:
// identity provider, signers, endpoint provider.
ZibClient::ZibClient(const std::shared_ptr<Auth::NVXCredentialsProvider>& credentialsProvider,
                     const std::shared_ptr<Endpoint::ZibEndpointProvider>& endpointProvider,
                     const ZibClientConfiguration& configuration)
    : Client::NVXXMLClient(configuration, std::shared_ptr<Auth::NVXAuthSignerProvider>(),
                           std::make_shared<Client::ZibErrorMarshaller>()),
      m_configuration(configuration) {
  SetServiceClientName("Zib");
  // The identity provider keeps a reference to this client for its session calls; the signers
  // that hold the provider live no longer than the client.
  if (configuration.identityProviderSupplier) m_identityProvider = configuration.identityProviderSupplier(*this);
  // Has to follow the supplier call: the signer keeps its own copy of the identity provider
  // pointer, so a later assignment to the member would not reach it. The closing false is
  // urlEscapePath.
  m_signerProvider = std::make_shared<Auth::ZibExpressSignerProvider>(
      credentialsProvider, m_identityProvider, "zib", Region::ComputeSignerRegion(configuration.region),
      configuration.payloadSigningPolicy, false);
  // A null argument falls back to the default provider, which the unconditional calls below depend
  // on. A provider passed in is configured in place, so it carries this client's settings from
  // here on.
  m_endpointProvider = endpointProvider ? endpointProvider : std::make_shared<Endpoint::ZibEndpointProvider>();
  // Covers the rule parameters declared with a "builtIn" entry, such as region, FIPS, dual stack
  // and endpoint. The ones set below have no such entry and must be given by name, spelled as in
  // the rule set.
  m_endpointProvider->InitBuiltInParameters(configuration);
  auto& context = m_endpointProvider->AccessClientContextParameters();
  // The sense is reversed: virtualAddressing true gives ForcePathStyle false, and the rules then
  // put the bucket in front of the host, except where a configured endpoint is an IP address.
  context.SetBooleanParameter("ForcePathStyle", !configuration.virtualAddressing);
  // The rules look at this flag just for the default region without FIPS or dual stack; elsewhere
  // LEGACY changes nothing.
  context.SetBooleanParameter("UseGlobalEndpoint",
                              configuration.regionalEndpointOption == ORVANE_REGIONAL_ENDPOINT_OPTION::LEGACY);
  context.SetBooleanParameter("UseUrxRegion", configuration.useUrxRegion);
  context.SetBooleanParameter("DisableMultiRegionAccessPoints", configuration.disableMultiRegionAccessPoints);
  // Applies to the whole client: when true, directory buckets too are signed with plain "sigv4"
  // and no session is used.
  context.SetBooleanParameter("DisableZibExpressSessionAuth", configuration.disableZibExpressAuth);
}

ZibClient::~ZibClient() = default;

// The rules pick both the URL and the signing scheme from the bucket name. For "logs--x-zib" the
// last 7 characters are "--x-zib", which selects session signing unless it is disabled. An empty
// bucket name or a resource name comes back as an error outcome, before anything is sent.
Nvx::Endpoint::ResolveEndpointOutcome ZibClient::ResolveBucketEndpoint(const std::string& bucket, bool forSession) const {
  Nvx::Endpoint::EndpointParameters parameters;
  parameters.emplace_back("Bucket", bucket, Nvx::Endpoint::EndpointParameter::ParameterOrigin::OPERATION_CONTEXT);
  if (forSession) {
    // Passed for this one resolution and not through the client context, so that object requests
    // keep their session signing.
    parameters.emplace_back("DisableZibExpressSessionAuth", true,
                            Nvx::Endpoint::EndpointParameter::ParameterOrigin::OPERATION_CONTEXT);
  }
  return m_endpointProvider->ResolveEndpoint(parameters);
}

// Resolution and transport errors are passed on unchanged. The body is not parsed: the stream is
// handed to the caller as it arrived.
Model::GetObjectOutcome ZibClient::GetObject(const Model::GetObjectRequest& request) const {
  auto endpoint = ResolveBucketEndpoint(request.bucket);
  if (!endpoint.IsSuccess()) return endpoint.GetError();
  // Changes the endpoint in place, so it must run before the request is made; otherwise the GET
  // would address the bucket itself.
  AppendKey(endpoint.GetResult(), request.key);
  ObjectRequest wire("GetObject", request.bucket, request.range, request.checksumModeEnabled);
  if (request.responseStreamFactory) wire.SetResponseStreamFactory(request.responseStreamFactory);
  auto outcome = MakeRequestWithUnparsedResponse(wire, endpoint.GetResult(), Http::HttpMethod::HTTP_GET);
  if (!outcome.IsSuccess()) return outcome.GetError();
  auto& result = outcome.GetResult();
  // Headers and status are copied out before the payload is moved from the same result object.
  const auto headers = result.GetHeaderValueCollection();
  // Lets the caller tell a full answer (200) from a partial one (206) after asking for a range.
  const auto code = result.GetResponseCode();
  return Model::GetObjectResult(std::move(result.GetPayload()), headers, code);
}

Model::HeadObjectOutcome ZibClient::HeadObject(const Model::HeadObjectRequest& request) const {
  auto endpoint = ResolveBucketEndpoint(request.bucket);
  if (!endpoint.IsSuccess()) return endpoint.GetError();
  AppendKey(endpoint.GetResult(), request.key);
  ObjectRequest wire("HeadObject", request.bucket, "", false);
  // Uses the unparsed path because a HEAD answer offers no XML to read; everything needed is in
  // the headers.
  auto outcome = MakeRequestWithUnparsedResponse(wire, endpoint.GetResult(), Http::HttpMethod::HTTP_HEAD);
  if (!outcome.IsSuccess()) return outcome.GetError();
  return Model::HeadObjectResult(outcome.GetResult().GetHeaderValueCollection());
}

Model::CreateSessionOutcome ZibClient::CreateSession(const Model::CreateSessionRequest& request) const {
  // The true turns session signing off for this call. With it on, signing the request would need
  // the very session the request is meant to fetch.
  auto endpoint = ResolveBucketEndpoint(request.bucket, true);
  if (!endpoint.IsSuccess()) return endpoint.GetError();
  SessionRequest wire(request.bucket);
  auto outcome = MakeRequest(wire, endpoint.GetResult(), Http::HttpMethod::HTTP_GET);
  if (!outcome.IsSuccess()) return outcome.GetError();
  const auto root = outcome.GetResult().GetPayload().GetRootElement();
  // A reply without a root element is carried along as a null node, so the one check below covers
  // both an empty document and a missing Credentials element.
  const auto credentials = root.IsNull() ? root : root.FirstChild("Credentials");
  if (credentials.IsNull()) {
    // 100 is the same number that the error marshaller uses for an unknown error.
    return ZibError(static_cast<Client::CoreErrors>(100), "", "The session reply holds no credentials", false);
  }
  // A missing child element reads as an empty string and does not fail the call.
  auto text = [&credentials](const char* name) {
    const auto node = credentials.FirstChild(name);
    return node.IsNull() ? std::string() : node.GetText();
  };
  const std::string expirationText = text("Expiration");
  Utils::DateTime expiration(expirationText, Utils::DateFormat::ISO_8601);
  // False when the element is missing, empty or not a valid ISO 8601 time; the date passed along
  // with it then carries no meaning.
  const bool hasExpiration = !expirationText.empty() && expiration.WasParseSuccessful();
  return Model::CreateSessionResult(Model::SessionCredentials(text("AccessKeyId"), text("SecretAccessKey"),
                                                              text("SessionToken"), hasExpiration, expiration));
}

std::string ZibClient::GeneratePresignedUrl(const std::string& bucket, const std::string& key,
                                            Http::HttpMethod method, uint64_t expirationInSeconds) const {
  return GeneratePresignedUrl(bucket, key, method, Http::HeaderValueCollection(), expirationInSeconds);
}

// The other presigning methods all end here. Failure is reported as an empty string plus an error
// line in the log, so callers must test the result before using it.
std::string ZibClient::GeneratePresignedUrl(const std::string& bucket, const std::string& key,
                                            Http::HttpMethod method,
                                            const Http::HeaderValueCollection& customizedHeaders,
                                            uint64_t expirationInSeconds) const {
  if (!m_endpointProvider) {
    NVX_LOGSTREAM_ERROR(kLogTag, "Presigned URL generating failed. Endpoint provider is not initialized.");
    return {};
  }
  auto endpoint = ResolveBucketEndpoint(bucket);
  if (!endpoint.IsSuccess()) {
    NVX_LOGSTREAM_ERROR(kLogTag,
                        "Presigned URL generating failed. Encountered error: " << endpoint.GetError().GetMessage());
    return {};
  }
  AppendKey(endpoint.GetResult(), key);
  // No wire request object exists on this path, so the bucket name is supplied to the base call
  // separately.
  auto params = std::make_shared<Http::ServiceSpecificParameters>();
  params->parameterMap.emplace("bucketName", bucket);
  return Client::NVXXMLClient::GeneratePresignedUrl(endpoint.GetResult(), method, customizedHeaders,
                                                    expirationInSeconds, Auth::SIGV4_SIGNER, nullptr, nullptr, params);
}

std::string ZibClient::GeneratePresignedUrlWithSSEZib(const std::string& bucket, const std::string& key,
                                                      Http::HttpMethod method, uint64_t expirationInSeconds) const {
  return GeneratePresignedUrlWithSSEZib(bucket, key, method, Http::HeaderValueCollection(), expirationInSeconds);
}

// Takes the headers by value, so the addition stays local and the caller's collection is
// untouched.
std::string ZibClient::GeneratePresignedUrlWithSSEZib(const std::string& bucket, const std::string& key,
                                                      Http::HttpMethod method, Http::HeaderValueCollection headers,
                                                      uint64_t expirationInSeconds) const {
  headers.emplace("x-nvz-server-side-encryption", "AES256");
  return GeneratePresignedUrl(bucket, key, method, headers, expirationInSeconds);
}

std::string ZibClient::GeneratePresignedUrlWithSSEKMS(const std::string& bucket, const std::string& key,
                                                      Http::HttpMethod method, const std::string& kmsMasterKeyId,
                                                      uint64_t expirationInSeconds) const {
  return GeneratePresignedUrlWithSSEKMS(bucket, key, method, Http::HeaderValueCollection(), kmsMasterKeyId,
                                        expirationInSeconds);
}

std::string ZibClient::GeneratePresignedUrlWithSSEKMS(const std::string& bucket, const std::string& key,
                                                      Http::HttpMethod method, Http::HeaderValueCollection headers,
                                                      const std::string& kmsMasterKeyId,
                                                      uint64_t expirationInSeconds) const {
  // The value "nvx:kms" selects a managed key, where "AES256" above selects the store's own; the
  // key id goes in a second header, even when it is empty.
  headers.emplace("x-nvz-server-side-encryption", "nvx:kms");
  headers.emplace("x-nvz-server-side-encryption-nvx-kms-key-id", kmsMasterKeyId);
  return GeneratePresignedUrl(bucket, key, method, headers, expirationInSeconds);
}

std::string ZibClient::GeneratePresignedUrlWithSSEC(const std::string& bucket, const std::string& key,
                                                    Http::HttpMethod method, const std::string& base64EncodedAES256Key,
                                                    uint64_t expirationInSeconds) const {
  return GeneratePresignedUrlWithSSEC(bucket, key, method, Http::HeaderValueCollection(), base64EncodedAES256Key,
                                      expirationInSeconds);
}

// Describes a key held by the caller in three headers: the algorithm, the key in base64, and a
// digest of the key. The key argument must already be base64 text.
std::string ZibClient::GeneratePresignedUrlWithSSEC(const std::string& bucket, const std::string& key,
                                                    Http::HttpMethod method, Http::HeaderValueCollection headers,
                                                    const std::string& base64EncodedAES256Key,
                                                    uint64_t expirationInSeconds) const {
  headers.emplace("x-nvz-server-side-encryption-customer-algorithm", "AES256");
  headers.emplace("x-nvz-server-side-encryption-customer-key", base64EncodedAES256Key);
  // The digest covers the raw key bytes, not their base64 text. A 256-bit key is 44 characters of
  // base64 and decodes to 32 bytes; its MD5 is 16 bytes, sent as 24 characters.
  const auto decoded = Utils::HashingUtils::Base64Decode(base64EncodedAES256Key);
  // The explicit length matters, since a raw key may contain zero bytes that would otherwise cut
  // the string short.
  const std::string raw(reinterpret_cast<const char*>(decoded.GetUnderlyingData()), decoded.GetLength());
  headers.emplace("x-nvz-server-side-encryption-customer-key-MD5",
                  Utils::HashingUtils::Base64Encode(Utils::HashingUtils::CalculateMD5(raw)));
  return GeneratePresignedUrl(bucket, key, method, headers, expirationInSeconds);
}

}  // namespace Zib
}  // namespace Nvx
