#pragma once

// Turns the raw HTTP outcome of a generic-client call into an XML document outcome.

#include <anvilo/tracing/TelemetryProvider.h>
#include <nvx/core/NorvexWebServiceResult.h>
#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/HttpResponseOutcome.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/utils/Outcome.h>
#include <nvx/core/utils/xml/XmlSerializer.h>

#include <memory>
#include <string>

namespace anvilo {
namespace client {

using XmlOutcome = Nvx::Utils::Outcome<Nvx::NorvexWebServiceResult<Nvx::Utils::Xml::XmlDocument>,
                                       Nvx::Client::NVXError<Nvx::Client::CoreErrors>>;

// Stateless apart from its telemetry provider: one serializer serves every concurrent call of a client.
class XmlOutcomeSerializer {
 public:
  explicit XmlOutcomeSerializer(std::shared_ptr<components::tracing::TelemetryProvider> telemetryProvider);
  virtual ~XmlOutcomeSerializer() = default;

  // A failed HTTP outcome passes through unchanged. A success with nothing written to its body is an
  // empty document with code 200; one whose body does not parse, or whose body stream has failed,
  // is error 100 "Xml Parse Error".
  XmlOutcome Deserialize(Nvx::Client::HttpResponseOutcome&& httpOutcome, const std::string& serviceName,
                         const std::string& requestName) const;

 private:
  std::shared_ptr<components::tracing::TelemetryProvider> m_telemetryProvider;
};

}  // namespace client
}  // namespace anvilo
