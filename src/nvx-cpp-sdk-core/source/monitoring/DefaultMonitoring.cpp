/*
 * Reports API calls as compact JSON datagrams sent over UDP. OnRequestStarted allocates a context
 * that the caller carries as a void pointer through the later events of the same call. Each
 * success or failure event sends an "ApiCallAttempt" message, a retry restarts the attempt clock,
 * and OnFinish sends the "ApiCall" summary and frees the context. OnRequestStarted therefore has
 * to come first, and OnFinish last and only once. The factory at the end merges profile and
 * environment settings and hands out a monitor only when reporting is enabled.
 */
#include <nvx/core/config/ConfigAndCredentialsCacheManager.h>
#include <nvx/core/monitoring/DefaultMonitoring.h>
#include <nvx/core/monitoring/HttpClientMetrics.h>
#include <nvx/core/platform/Environment.h>
#include <nvx/core/utils/DateTime.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/memory/NvxMemory.h>

#include <functional>

namespace Nvx {
namespace Monitoring {

const unsigned short DEFAULT_MONITORING_PORT = 31000;
const bool DEFAULT_MONITORING_ENABLE = false;
const char DEFAULT_MONITORING_HOST[] = "127.0.0.1";

namespace {

constexpr char kTag[] = "DefaultMonitoringAllocTag";
constexpr int kDatagramVersion = 1;
constexpr std::size_t kMaxClientIdLength = 256;
constexpr std::size_t kMaxUserAgentLength = 256;
constexpr std::size_t kMaxErrorMessageLength = 512;
// Passed for both the send and the receive buffer of the socket.
constexpr std::size_t kSocketBufferSize = 8192;

// State of one API call, kept outside the monitor because its event methods are const and several
// calls may share one monitor. Created in OnRequestStarted, updated per attempt and deleted in
// OnFinish.
struct DefaultContext {
  Utils::DateTime apiCallStartTime;
  Utils::DateTime attemptStartTime;
  // Counts retries only, so the number of attempts is this plus one.
  int retryCount = 0;
  bool lastAttemptSucceeded = false;
  bool lastErrorRetryable = false;
  // Borrowed from the latest recorded attempt and not copied: that outcome has to stay alive until
  // OnFinish has read it. Stays null when no attempt was recorded.
  const Client::HttpResponseOutcome* outcome = nullptr;
};

// Only these metrics are copied into an attempt message. DownloadSpeed, Throughput and UploadSpeed
// also have names but are left out here.
const HttpClientMetricsType kReportedMetrics[] = {
    HttpClientMetricsType::AcquireConnectionLatency, HttpClientMetricsType::ConnectionReused,
    HttpClientMetricsType::ConnectLatency,           HttpClientMetricsType::DestinationIp,
    HttpClientMetricsType::DnsLatency,               HttpClientMetricsType::RequestLatency,
    HttpClientMetricsType::SslLatency,               HttpClientMetricsType::TcpLatency,
    HttpClientMetricsType::TimeToFirstByte,          HttpClientMetricsType::TimeToConnect};

// Limits a field to the given number of bytes, which helps keep the datagram small. Shorter text
// comes back whole, and starting at 0 means substr cannot throw, even for an empty string.
std::string Cut(const std::string& text, std::size_t length) { return text.substr(0, length); }

// Writes the fields common to both message types. The caller picks the timestamp: the start of the
// whole call for "ApiCall", the start of the current attempt for "ApiCallAttempt".
void FillRequiredFieldsToJson(Utils::Json::JsonValue& json, const char* type, const std::string& service,
                              const std::string& api, const std::string& clientId,
                              const Utils::DateTime& timestamp, const std::string& userAgent) {
  json.WithString("Type", type)
      .WithString("Service", service)
      .WithString("Api", api)
      .WithString("ClientId", Cut(clientId, kMaxClientIdLength))
      .WithInt64("Timestamp", timestamp.Millis())
      .WithInteger("Version", kDatagramVersion)
      .WithString("UserAgent", Cut(userAgent, kMaxUserAgentLength));
}

// Takes the code from the response on success and from the error on failure. A success that
// carries no response gives 0.
int StatusCodeOf(const Client::HttpResponseOutcome& outcome) {
  if (outcome.IsSuccess()) {
    const auto& response = outcome.GetResult();
    return response ? static_cast<int>(response->GetResponseCode()) : 0;
  }
  return static_cast<int>(outcome.GetError().GetResponseCode());
}

// The failure of an outcome: the service's exception name and message, or the SDK's own message.
void AddErrorFields(Utils::Json::JsonValue& json, const Client::HttpResponseOutcome& outcome, const std::string& prefix) {
  if (outcome.IsSuccess()) {
    return;
  }
  const auto& error = outcome.GetError();
  const std::string message = Cut(error.GetMessage(), kMaxErrorMessageLength);
  // An exception name decides which pair of fields is used. With the prefix "Final" a named error
  // gives "FinalNvxException" and "FinalNvxExceptionMessage", an unnamed one only
  // "FinalSdkExceptionMessage"; with an empty prefix the same names appear without "Final".
  if (!error.GetExceptionName().empty()) {
    json.WithString(prefix + "NvxException", error.GetExceptionName()).WithString(prefix + "NvxExceptionMessage", message);
  } else {
    json.WithString(prefix + "SdkExceptionMessage", message);
  }
}

// Reads a port setting; a value outside 0-65535 is refused and the earlier value kept.
void ApplyPort(const std::string& text, const char* source, unsigned short& port) {
  // Read into a wide type so that the range can be checked before narrowing. A direct cast would
  // turn 70000 into 4464; here it is refused and a port of 31000 stays 31000.
  const long long value = Utils::StringUtils::ConvertToInt64(text.c_str());
  if (value < 0 || value > 65535) {
    NVX_LOGSTREAM_WARN(kTag, "Ignoring out-of-range " << source << " value " << text << ", keeping port " << port);
    return;
  }
  port = static_cast<unsigned short>(value);
}

}  // namespace

// The final true makes the socket non-blocking, so a send does not hold up the API call while the
// socket buffer is full. A host given by name is resolved during this construction.
DefaultMonitoring::DefaultMonitoring(const std::string& clientId, const std::string& host, unsigned short port)
    : m_udp(host.c_str(), port, kSocketBufferSize, kSocketBufferSize, true), m_clientId(clientId) {}

void* DefaultMonitoring::OnRequestStarted(const std::string& serviceName, const std::string& requestName,
                                          const std::shared_ptr<const Http::HttpRequest>& request) const {
  (void)request;
  NVX_LOGSTREAM_DEBUG(kTag, "OnRequestStart Service: " << serviceName << "Request: " << requestName);
  auto* context = Nvx::New<DefaultContext>(kTag);
  // A failed allocation hands back null. The later events check for that and do nothing, so the
  // API call goes on unreported.
  if (context != nullptr) {
    context->apiCallStartTime = Utils::DateTime::Now();
    // Both clocks start from the same instant, so the first attempt and the call share one start
    // time.
    context->attemptStartTime = context->apiCallStartTime;
  }
  return context;
}

void DefaultMonitoring::OnRequestSucceeded(const std::string& serviceName, const std::string& requestName,
                                           const std::shared_ptr<const Http::HttpRequest>& request,
                                           const Client::HttpResponseOutcome& outcome,
                                           const CoreMetricsCollection& metricsFromCore, void* context) const {
  NVX_LOGSTREAM_DEBUG(kTag, "OnRequestSucceeded Service: " << serviceName << "Request: " << requestName);
  // Success and failure use the same collector, which tells them apart by the outcome and not by
  // the event that arrived.
  CollectAndSendAttemptData(serviceName, requestName, request, outcome, metricsFromCore, context);
}

void DefaultMonitoring::OnRequestFailed(const std::string& serviceName, const std::string& requestName,
                                        const std::shared_ptr<const Http::HttpRequest>& request,
                                        const Client::HttpResponseOutcome& outcome,
                                        const CoreMetricsCollection& metricsFromCore, void* context) const {
  NVX_LOGSTREAM_DEBUG(kTag, "OnRequestFailed Service: " << serviceName << "Request: " << requestName);
  CollectAndSendAttemptData(serviceName, requestName, request, outcome, metricsFromCore, context);
}

void DefaultMonitoring::OnRequestRetry(const std::string& serviceName, const std::string& requestName,
                                       const std::shared_ptr<const Http::HttpRequest>& request, void* context) const {
  (void)request;
  auto* ctx = static_cast<DefaultContext*>(context);
  if (ctx == nullptr) return;
  ctx->retryCount++;
  // Only the attempt clock restarts. apiCallStartTime is left alone so that the final latency
  // covers all attempts and the waits between them.
  ctx->attemptStartTime = Utils::DateTime::Now();
  NVX_LOGSTREAM_DEBUG(kTag, "OnRequestRetry Service: " << serviceName << "Request: " << requestName
                                                       << " RetryCnt:" << ctx->retryCount);
}

// Sends the summary of the whole call and ends the life of the context. After this the pointer is
// dangling and must not be given to any event again.
void DefaultMonitoring::OnFinish(const std::string& serviceName, const std::string& requestName,
                                 const std::shared_ptr<const Http::HttpRequest>& request, void* context) const {
  auto* ctx = static_cast<DefaultContext*>(context);
  if (ctx == nullptr) return;
  NVX_LOGSTREAM_DEBUG(kTag, "OnRequestFinish Service: " << serviceName << "Request: " << requestName);

  Utils::Json::JsonValue json;
  // The request may be null here, in which case the user agent is sent empty and the region is
  // omitted.
  FillRequiredFieldsToJson(json, "ApiCall", serviceName, requestName, m_clientId, ctx->apiCallStartTime,
                           request ? request->GetHeaderValue(Http::USER_AGENT_HEADER) : std::string());
  // Two retries give an AttemptCount of 3. MaxRetriesExceeded is 1 only when the last recorded
  // attempt failed with an error that could still have been retried; a final success, a
  // non-retryable error or no recorded attempt gives 0.
  json.WithInteger("AttemptCount", ctx->retryCount + 1)
      .WithInt64("Latency", Utils::DateTime::Now() - ctx->apiCallStartTime)
      .WithInteger("MaxRetriesExceeded", (!ctx->lastAttemptSucceeded && ctx->lastErrorRetryable) ? 1 : 0);
  if (request && !request->GetSigningRegion().empty()) {
    json.WithString("Region", request->GetSigningRegion());
  }
  // Without a recorded attempt there is no final status or error to report, so those fields are
  // left out.
  if (ctx->outcome != nullptr) {
    const auto& outcome = *ctx->outcome;
    AddErrorFields(json, outcome, "Final");
    json.WithInteger("FinalHttpStatusCode", StatusCodeOf(outcome));
  }
  // Held in a named variable because SendData gets a raw pointer into it.
  const std::string compact = json.View().WriteCompact();
  // The result is not checked: a datagram that cannot be sent is dropped and the API call is not
  // affected.
  m_udp.SendData(reinterpret_cast<const uint8_t*>(compact.data()), compact.size());
  NVX_LOGSTREAM_DEBUG(kTag, "Send API Metrics: \n" << json.View().WriteReadable());
  // Pairs with the Nvx::New in OnRequestStarted, and has to come after the last use of ctx.
  Nvx::Delete(ctx);
}

// Records the attempt in the context for OnFinish and sends its own message straight away. Called
// once for each success or failure event, so a call with two retries can send three of these
// before its summary.
void DefaultMonitoring::CollectAndSendAttemptData(const std::string& serviceName, const std::string& requestName,
                                                  const std::shared_ptr<const Http::HttpRequest>& request,
                                                  const Client::HttpResponseOutcome& outcome,
                                                  const CoreMetricsCollection& metricsFromCore,
                                                  void* context) const {
  auto* ctx = static_cast<DefaultContext*>(context);
  // Without a request nothing is recorded either, so OnFinish still sees the result of the attempt
  // before, if there was one.
  if (ctx == nullptr || !request) return;
  // Each attempt overwrites these three values, which leaves OnFinish with the last one.
  ctx->outcome = &outcome;
  ctx->lastAttemptSucceeded = outcome.IsSuccess();
  // The success test comes first so that the error is consulted only when the attempt failed.
  ctx->lastErrorRetryable = !outcome.IsSuccess() && outcome.GetError().ShouldRetry();

  Utils::Json::JsonValue json;
  FillRequiredFieldsToJson(json, "ApiCallAttempt", serviceName, requestName, m_clientId, ctx->attemptStartTime,
                           request->GetHeaderValue(Http::USER_AGENT_HEADER));
  json.WithString("Fqdn", request->GetUri().GetAuthority())
      .WithInt64("AttemptLatency", Utils::DateTime::Now() - ctx->attemptStartTime);
  // The session token is a secret and datagrams travel in the clear: it is never sent.
  if (!request->GetSigningRegion().empty()) {
    json.WithString("Region", request->GetSigningRegion());
  }
  if (!request->GetSigningAccessKey().empty()) {
    json.WithString("AccessKey", request->GetSigningAccessKey());
  }

  // Response headers come from the result or from the error, depending on the outcome. A success
  // without a response leaves the collection empty, and no request ids are added.
  Http::HeaderValueCollection headers;
  if (outcome.IsSuccess()) {
    if (outcome.GetResult()) headers = outcome.GetResult()->GetHeaders();
  } else {
    headers = outcome.GetError().GetResponseHeaders();
  }
  // Pairs of JSON member and response header. A header the response does not have adds no member.
  const std::pair<const char*, const char*> requestIds[] = {{"XNvznRequestId", "x-nvzn-requestid"},
                                                            {"XNvzRequestId", "x-nvz-request-id"},
                                                            {"XNvzId2", "x-nvz-id-2"}};
  for (const auto& [member, header] : requestIds) {
    const auto found = headers.find(header);
    if (found != headers.end()) {
      json.WithString(member, found->second);
    }
  }
  AddErrorFields(json, outcome, "");
  json.WithInteger("HttpStatusCode", StatusCodeOf(outcome));
  // A metric that was not collected for this attempt is skipped instead of being sent as 0.
  for (HttpClientMetricsType type : kReportedMetrics) {
    const auto found = metricsFromCore.httpClientMetrics.find(GetHttpClientMetricNameByType(type));
    if (found != metricsFromCore.httpClientMetrics.end()) {
      json.WithInt64(found->first, found->second);
    }
  }
  const std::string compact = json.View().WriteCompact();
  NVX_LOGSTREAM_DEBUG(kTag, "Send Attempt Metrics: \n" << json.View().WriteReadable());
  m_udp.SendData(reinterpret_cast<const uint8_t*>(compact.data()), compact.size());
}

namespace {

// The four monitoring settings, read from one source (profile keys or environment variables).
struct MonitoringSettings {
  bool enabled = DEFAULT_MONITORING_ENABLE;
  std::string clientId;
  std::string host = DEFAULT_MONITORING_HOST;
  unsigned short port = DEFAULT_MONITORING_PORT;
};

// Applies every setting the source has (an empty value leaves the earlier one), logging where it came from.
void ApplySettings(MonitoringSettings& settings, const std::string (&names)[4], const char* source,
                   const std::function<std::string(const std::string&)>& read) {
  // The order of names is fixed: enabled flag, client id, host, port. Both name arrays in
  // CreateMonitoringInstance have to keep it.
  const std::string enabled = read(names[0]);
  if (!enabled.empty()) {
    // Only "true", in any letter case, switches reporting on. Any other text, such as "1" or
    // "yes", switches it off, even if an earlier source had switched it on.
    settings.enabled = Utils::StringUtils::CaselessCompare(enabled.c_str(), "true");
    NVX_LOGSTREAM_DEBUG(kTag, "Resolved " << names[0] << " from " << source << " to be " << settings.enabled);
  }
  const std::string clientId = read(names[1]);
  if (!clientId.empty()) {
    settings.clientId = clientId;
    NVX_LOGSTREAM_DEBUG(kTag, "Resolved " << names[1] << " from " << source << " to be " << settings.clientId);
  }
  const std::string host = read(names[2]);
  if (!host.empty()) {
    settings.host = host;
    NVX_LOGSTREAM_DEBUG(kTag, "Resolved " << names[2] << " from " << source << " to be " << settings.host);
  }
  const std::string port = read(names[3]);
  if (!port.empty()) {
    ApplyPort(port, names[3].c_str(), settings.port);
    NVX_LOGSTREAM_DEBUG(kTag, "Resolved " << names[3] << " from " << source << " to be " << settings.port);
  }
}

}  // namespace

// Returns null when reporting is disabled, and the callers in the monitoring manager then add no
// monitor.
std::unique_ptr<MonitoringInterface> DefaultMonitoringFactory::CreateMonitoringInstance() const {
  static const std::string kProfileKeys[4] = {"csm_enabled", "csm_client_id", "csm_host", "csm_port"};
  static const std::string kEnvironmentVariables[4] = {"NVX_CSM_ENABLED", "NVX_CSM_CLIENT_ID", "NVX_CSM_HOST",
                                                       "NVX_CSM_PORT"};
  MonitoringSettings settings;
  // The second call overwrites what the first one set, so the order decides which source wins.
  // With csm_enabled=true in the profile and NVX_CSM_ENABLED=false the result is disabled, while a
  // host set only in the profile is kept.
  ApplySettings(settings, kProfileKeys, "profile_config",
                [](const std::string& key) { return Config::GetCachedConfigValue(key); });
  // A variable that is set wins over the profile.
  ApplySettings(settings, kEnvironmentVariables, "Environment variable",
                [](const std::string& name) { return Environment::GetEnv(name.c_str()); });
  if (!settings.enabled) {
    return nullptr;
  }
  return std::make_unique<DefaultMonitoring>(settings.clientId, settings.host, settings.port);
}

}  // namespace Monitoring
}  // namespace Nvx
