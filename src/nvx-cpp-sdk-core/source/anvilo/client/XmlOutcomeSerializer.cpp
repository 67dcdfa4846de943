#include <anvilo/client/XmlOutcomeSerializer.h>

#include <anvilo/tracing/TracingUtils.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <utility>

namespace anvilo {
namespace client {

using Nvx::Client::CoreErrors;
using Nvx::Client::NVXError;
using Nvx::Utils::Xml::XmlDocument;
using components::tracing::TracingUtils;

namespace {
constexpr char kTag[] = "XmlOutcomeSerializer";

XmlOutcome ParseError(const std::string& message) {
  NVX_LOGSTREAM(Nvx::Utils::Logging::LogLevel::Error, kTag, "Xml parsing for error failed with message " << message);
  return XmlOutcome(NVXError<CoreErrors>(CoreErrors::UNKNOWN, "Xml Parse Error", message, false));
}
}  // namespace

XmlOutcomeSerializer::XmlOutcomeSerializer(std::shared_ptr<components::tracing::TelemetryProvider> telemetryProvider)
    : m_telemetryProvider(std::move(telemetryProvider)) {}

XmlOutcome XmlOutcomeSerializer::Deserialize(Nvx::Client::HttpResponseOutcome&& httpOutcome,
                                             const std::string& serviceName, const std::string& requestName) const {
  auto timed = [&](auto&& step) -> XmlOutcome {
    std::shared_ptr<components::tracing::Meter> meter;
    if (m_telemetryProvider) meter = m_telemetryProvider->getMeter(serviceName, {});
    return TracingUtils::MakeCallWithTiming(step, TracingUtils::ANVILO_CLIENT_DESERIALIZATION_METRIC, meter,
                                            {{"rpc.method", requestName}, {"rpc.service", serviceName}}, "");
  };
  if (!httpOutcome.IsSuccess()) {
    return timed([&]() { return XmlOutcome(std::move(httpOutcome.GetError())); });
  }
  const std::shared_ptr<Nvx::Http::HttpResponse>& response = httpOutcome.GetResult();
  if (!response) return ParseError("No response to read");
  Nvx::IOStream& body = response->GetResponseBody();
  // A body that failed while it was being received (or read) is no answer at all: taking it for an
  // empty document would report an unread reply as a success.
  if (body.fail()) return ParseError("The response body could not be read");
  // How much was written, asked without moving the stream.
  const auto written = body.rdbuf() ? body.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::out)
                                    : std::streampos(-1);
  if (written <= 0) {
    return XmlOutcome(
        Nvx::NorvexWebServiceResult<XmlDocument>(XmlDocument(), response->GetHeaders(), Nvx::Http::HttpResponseCode::OK));
  }
  return timed([&]() -> XmlOutcome {
    XmlDocument document = XmlDocument::CreateFromXmlStream(body);
    if (!document.WasParseSuccessful()) return ParseError(document.GetErrorMessage());
    return XmlOutcome(Nvx::NorvexWebServiceResult<XmlDocument>(std::move(document), response->GetHeaders(),
                                                               response->GetResponseCode()));
  });
}

}  // namespace client
}  // namespace anvilo
