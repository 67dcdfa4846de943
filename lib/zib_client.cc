/*
 * Reads result objects from the store through the SDK client and turns each failed request into an
 * exception. Construction derives an SDK configuration from the connection settings, and the retry
 * total is computed from that same configuration. Block reads and size requests then both go
 * through client_, and a failed outcome of either ends in ThrowReadError, which picks the SQLSTATE
 * and message. The settings are held by reference, so they must outlive the client.
 */
#include "zib_client.h"

#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/zib/ZibClientConfiguration.h>

#include "client/call_time_limit.h"
#include "client/transport_failure.h"
#include "client_utils.h"
#include "connection_settings.h"
#include "logger.h"

ZibObjectReadError::ZibObjectReadError(const ZibContext& context, const std::string& operation,
                                       const std::string& detail, std::int32_t http_status, std::int32_t error_kind,
                                       bool retryable)
    : ZibObjectReadError(context, " (" + operation + ", HTTP " + std::to_string(http_status) + "): " + detail,
                         SqlState("HY000"), error_kind, http_status, retryable) {}

// detail_ keeps just the part after the object's name, including its leading " (" or ": ", while
// the exception's message holds the full sentence.
ZibObjectReadError::ZibObjectReadError(const ZibContext& context, const std::string& detail, SqlState sql_state,
                                       std::int32_t error_kind, std::int32_t http_status, bool retryable)
    : SqlException("Cannot read the result object zib://" + context.bucket + "/" + context.key + detail,
                   sql_state.code, SQL_ERROR, 0),
      detail_(detail),
      error_kind_(error_kind),
      http_status_(http_status),
      retryable_(retryable) {}

ZibObjectReadError::ZibObjectReadError(const ZibContext& context, const std::string& text)
    : ZibObjectReadError(context, ": " + text, SqlState(ombrel::client::kCommunicationLinkFailure), kZibNotClassified, 0, false) {}

// ---- The client wrapper ----

namespace {

[[noreturn]] void ThrowReadError(const ZibContext& context, const std::string& operation,
                                 const Nvx::Zib::ZibError& error) {
  const auto status = static_cast<std::int32_t>(error.GetResponseCode());
  OMBREL_LOG_WARN("Zib ", operation, " failed - bucket:", context.bucket, ", key:", context.key, ", HTTP ", status,
                  ", ", error.GetExceptionName(), ": ", error.GetMessage());
  const std::string detail = error.GetExceptionName() + ": " + error.GetMessage();
  const auto kind = static_cast<std::int32_t>(error.GetErrorType());
  // Runs ahead of both throws below, so an exception raised here takes precedence over a
  // ZibObjectReadError.
  ombrel::client::ThrowIfOutOfMemory(error);
  if (ombrel::client::IsTransportFailure(error)) {
    // No answer came, so no status or error name: the transport's own text.
    throw ZibObjectReadError(context, " (" + operation + "): " + error.GetMessage(),
                             ZibObjectReadError::SqlState(ombrel::client::kCommunicationLinkFailure), kind, status,
                             error.ShouldRetry());
  }
  throw ZibObjectReadError(context, operation, detail, status, kind, error.ShouldRetry());
}

}  // namespace

ZibClient::ZibClient(const ConnectionSettings& settings,
                     const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials)
    : settings_(settings) {
  OMBREL_LOG_TRACE("Initializing Zib client for result fetching");
  Nvx::Client::ClientConfiguration configuration = BuildZibConfiguration();
  // Taken from the finished configuration, before it is handed to the SDK client, so the deadline
  // of a size request matches the timeouts and retries that client uses.
  retry_total_ = ombrel::client::RetryTotal(configuration);
  configuration.userAgent = BuildUserAgent(settings_);
  auto endpoint_provider = std::make_shared<Nvx::Zib::Endpoint::ZibEndpointProvider>();
  Nvx::Zib::ZibClientConfiguration zib_configuration(
      configuration, Nvx::Client::NVXAuthV4Signer::PayloadSigningPolicy::Never, true,
      Nvx::Zib::ORVANE_REGIONAL_ENDPOINT_OPTION::NOT_SET);
  client_ = std::make_unique<Nvx::Zib::ZibClient>(credentials, endpoint_provider, zib_configuration);
  OMBREL_LOG_TRACE("Zib client initialized successfully");
}

// BuildZibConfiguration reads settings_ while the members are still being initialized; this works
// because settings_ is declared first in the class. The configuration serves the retry total alone
// and does not alter the client passed in.
ZibClient::ZibClient(const ConnectionSettings& settings, std::unique_ptr<Nvx::Zib::ZibClient> client)
    : settings_(settings), client_(std::move(client)), retry_total_(ombrel::client::RetryTotal(BuildZibConfiguration())) {}

ZibClient::~ZibClient() {
  OMBREL_LOG_TRACE("Destroying Zib client and cleaning up resources");
  client_.reset();
}

Nvx::Client::ClientConfiguration ZibClient::BuildZibConfiguration() const {
  OMBREL_LOG_TRACE("Building Zib client configuration");
  Nvx::Client::ClientConfiguration configuration(true, "legacy", true);
  InitializeProxyOptionsForClients(configuration, settings_);
  InitializeClientCertificate(configuration, settings_);
  // Assigned after the two helpers have run, so the values from here on replace whatever they left
  // in the same fields.
  configuration.region = settings_.GetParameter("NvxRegion");
  if (!settings_.IsParamMissing("ZibEndpointOverride")) {
    configuration.endpointOverride = settings_.GetParameter("ZibEndpointOverride");
  }
  // The setting is used as milliseconds without conversion; when it is missing the limit is 10
  // seconds.
  configuration.requestTimeoutMs = static_cast<std::uint32_t>(
      settings_.IsParamMissing("RequestTimeout") ? 10000 : settings_.GetAsInteger("RequestTimeout"));
  const auto connect_timeout = static_cast<std::uint32_t>(
      settings_.IsParamMissing("ConnectionTimeout") ? 0 : settings_.GetAsInteger("ConnectionTimeout"));
  // A missing ConnectionTimeout and an explicit 0 both leave the SDK's own connect timeout in
  // place.
  if (connect_timeout != 0) configuration.connectTimeoutMs = connect_timeout;
  configuration.maxConnections = 25;
  return configuration;
}

ZibGetObjectOutcome ZibClient::FetchZibResultBlock(const ZibContext& context, const ZibResponseStreamFactory& factory) {
  OMBREL_LOG_DEBUG("Fetching Zib result block - bucket:", context.bucket, ", key:", context.key,
                   ", start:", context.range_start, "bytes", ", size:", context.range_span, "bytes");
  Nvx::Zib::Model::GetObjectRequest request;
  request.bucket = context.bucket;
  request.key = context.key;
  // HTTP ranges include both ends: start 1024 with span 1023 asks for "bytes=1024-2047", which is
  // 1024 bytes. A caller holding a block length has to pass one less as the span.
  request.range = "bytes=" + std::to_string(context.range_start) + "-" +
                  std::to_string(context.range_start + context.range_span);
  request.responseStreamFactory = factory;
  ZibGetObjectOutcome outcome = client_->GetObject(request);
  if (!outcome.IsSuccess()) ThrowReadError(context, "GetObject", outcome.GetError());
  OMBREL_LOG_INFO("Zib result block fetched successfully");
  return outcome;
}

std::int64_t ZibClient::FetchZibFileLength(const ZibContext& context) {
  OMBREL_LOG_DEBUG("Fetching Zib file length - bucket:", context.bucket, ", key:", context.key);
  Nvx::Zib::Model::HeadObjectRequest request;
  request.bucket = context.bucket;
  request.key = context.key;
  // A block's transfer may take long; the length is one short answer, so its
  // request with all its retries stops at the retry total.
  const Nvx::Http::ScopedRequestDeadline bound(ombrel::client::CallEnd(retry_total_));
  // The deadline object above must exist before this call and stay in scope until it returns.
  // CallEnd is evaluated anew on each call, so every size request gets the whole retry total.
  const Nvx::Zib::Model::HeadObjectOutcome outcome = client_->HeadObject(request);
  if (!outcome.IsSuccess()) ThrowReadError(context, "HeadObject", outcome.GetError());
  return outcome.GetResult().GetContentLength();
}
