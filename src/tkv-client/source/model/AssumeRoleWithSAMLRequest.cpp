#include <nvx/tkv/model/AssumeRoleWithSAMLRequest.h>

#include "FormBody.h"

#include <anvilo/auth/NvxAuth.h>

namespace Nvx {
namespace Tkv {
namespace Model {

std::string AssumeRoleWithSAMLRequest::SerializePayload() const {
  Internal::FormBody form("AssumeRoleWithSAML");
  if (m_roleUrx) form.Add("RoleUrx", *m_roleUrx);
  if (m_principalUrx) form.Add("PrincipalUrx", *m_principalUrx);
  if (m_sAMLAssertion) form.Add("SAMLAssertion", *m_sAMLAssertion);
  if (m_policyUrxsHasBeenSet) form.AddPolicies("PolicyUrxs", m_policyUrxs);
  if (m_policy) form.Add("Policy", *m_policy);
  if (m_durationSeconds) form.Add("DurationSeconds", std::to_string(*m_durationSeconds));
  if (m_minimumSessionTokenSize) form.Add("MinimumSessionTokenSize", std::to_string(*m_minimumSessionTokenSize));
  return form.Finish();
}

std::vector<std::string> AssumeRoleWithSAMLRequest::GetRequestSpecificSupportedAuth() const {
  return {anvilo::NoAuthSchemeOption::noAuthSchemeOption.schemeId()};
}

}  // namespace Model
}  // namespace Tkv
}  // namespace Nvx
