#pragma once
// The token-service client's shared types: its name, outcomes and the base of its requests.

#include <nvx/core/NorvexWebServiceRequest.h>
#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/utils/Outcome.h>

#include <string>

namespace Nvx {
namespace Tkv {

inline constexpr char SERVICE_NAME[] = "tkv";
// The protocol version every request names.
inline constexpr char API_VERSION[] = "2011-06-15";

using TkvError = Client::NVXError<Client::CoreErrors>;

namespace Model {
class AssumeRoleResult;
class AssumeRoleWithSAMLResult;
class AssumeRoleWithWebIdentityResult;
}  // namespace Model

using AssumeRoleOutcome = Utils::Outcome<Model::AssumeRoleResult, TkvError>;
using AssumeRoleWithSAMLOutcome = Utils::Outcome<Model::AssumeRoleWithSAMLResult, TkvError>;
using AssumeRoleWithWebIdentityOutcome = Utils::Outcome<Model::AssumeRoleWithWebIdentityResult, TkvError>;

// A query-protocol request: a form body "Action=…&…&Version=2011-06-15" posted to the endpoint, or
// the same pairs in the query of a presigned GET.
class TkvRequest : public NorvexSerializableWebServiceRequest {
 public:
  Http::HeaderValueCollection GetHeaders() const override;
  // For presigned URLs: the serialised pairs become the URI's query.
  void DumpBodyToUrl(Http::URI& uri) const override;
};

}  // namespace Tkv
}  // namespace Nvx
