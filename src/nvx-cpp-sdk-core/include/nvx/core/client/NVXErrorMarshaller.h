#pragma once

#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXError.h>

namespace Nvx {
namespace Http {
class HttpResponse;
}  // namespace Http

namespace Client {

// Turns an error answer of a service into an error, by the service's wire protocol.
class NVXErrorMarshaller {
 public:
  virtual ~NVXErrorMarshaller() = default;
  virtual NVXError<CoreErrors> Marshall(const Http::HttpResponse& response) const = 0;
};

}  // namespace Client
}  // namespace Nvx
