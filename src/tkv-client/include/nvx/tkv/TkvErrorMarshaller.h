#pragma once
// The token service's errors: XML "<ErrorResponse><Error><Code>…", with the service's own error names
// kept (exception name and message) instead of reported as unknown.

#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXErrorMarshaller.h>

namespace Nvx {
namespace Tkv {

enum class TkvErrors : int {
  EXPIRED_TOKEN = static_cast<int>(Client::CoreErrors::SERVICE_EXTENSION_START_RANGE) + 1,
  I_D_P_COMMUNICATION_ERROR,
  I_D_P_REJECTED_CLAIM,
  INVALID_AUTHORIZATION_MESSAGE,
  INVALID_IDENTITY_TOKEN,
  MALFORMED_POLICY_DOCUMENT,
  PACKED_POLICY_TOO_LARGE,
  REGION_DISABLED,
};

}  // namespace Tkv

namespace Client {

class TkvErrorMarshaller : public XmlErrorMarshaller {
 public:
  using XmlErrorMarshaller::Marshall;
  NVXError<CoreErrors> FindErrorByName(const char* exceptionName) const override;
};

}  // namespace Client
}  // namespace Nvx
