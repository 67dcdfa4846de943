#include <nvx/tkv/model/AssumeRoleWithWebIdentityRequest.h>

#include "FormBody.h"

#include <anvilo/auth/NvxAuth.h>

namespace Nvx {
namespace Tkv {
namespace Model {

std::string AssumeRoleWithWebIdentityRequest::SerializePayload() const {
  Internal::FormBody form("AssumeRoleWithWebIdentity");
  if (m_roleUrx) form.Add("RoleUrx", *m_roleUrx);
  if (m_roleSessionName) form.Add("RoleSessionName", *m_roleSessionName);
  if (m_webIdentityToken) form.Add("WebIdentityToken", *m_webIdentityToken);
  if (m_providerId) form.Add("ProviderId", *m_providerId);
  if (m_policyUrxsHasBeenSet) form.AddPolicies("PolicyUrxs", m_policyUrxs);
  if (m_policy) form.Add("Policy", *m_policy);
  if (m_durationSeconds) form.Add("DurationSeconds", std::to_string(*m_durationSeconds));
  if (m_minimumSessionTokenSize) form.Add("MinimumSessionTokenSize", std::to_string(*m_minimumSessionTokenSize));
  return form.Finish();
}

std::vector<std::string> AssumeRoleWithWebIdentityRequest::GetRequestSpecificSupportedAuth() const {
  return {anvilo::NoAuthSchemeOption::noAuthSchemeOption.schemeId()};
}

}  // namespace Model
}  // namespace Tkv
}  // namespace Nvx
