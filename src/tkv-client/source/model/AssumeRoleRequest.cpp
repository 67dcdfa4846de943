#include <nvx/tkv/model/AssumeRoleRequest.h>

#include "FormBody.h"

namespace Nvx {
namespace Tkv {
namespace Model {

std::string AssumeRoleRequest::SerializePayload() const {
  Internal::FormBody form("AssumeRole");
  if (m_roleUrx) form.Add("RoleUrx", *m_roleUrx);
  if (m_roleSessionName) form.Add("RoleSessionName", *m_roleSessionName);
  if (m_policyUrxsHasBeenSet) form.AddPolicies("PolicyUrxs", m_policyUrxs);
  if (m_policy) form.Add("Policy", *m_policy);
  if (m_durationSeconds) form.Add("DurationSeconds", std::to_string(*m_durationSeconds));
  if (m_tagsHasBeenSet) form.AddTags("Tags", m_tags);
  if (m_transitiveTagKeysHasBeenSet) form.AddList("TransitiveTagKeys", m_transitiveTagKeys);
  if (m_externalId) form.Add("ExternalId", *m_externalId);
  if (m_serialNumber) form.Add("SerialNumber", *m_serialNumber);
  if (m_tokenCode) form.Add("TokenCode", *m_tokenCode);
  if (m_sourceIdentity) form.Add("SourceIdentity", *m_sourceIdentity);
  if (m_providedContextsHasBeenSet) form.AddProvidedContexts("ProvidedContexts", m_providedContexts);
  if (m_minimumSessionTokenSize) form.Add("MinimumSessionTokenSize", std::to_string(*m_minimumSessionTokenSize));
  return form.Finish();
}

}  // namespace Model
}  // namespace Tkv
}  // namespace Nvx
