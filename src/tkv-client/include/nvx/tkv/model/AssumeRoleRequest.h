/*
 * Collects the parameters of one AssumeRole call and remembers which of them the caller set.
 * Scalars live in optionals, while lists pair a vector with a flag, so that "never set" stays
 * distinct from "set to empty or zero". Callers fill it through setters or chained With and Add
 * methods, then pass it to TkvClient::AssumeRole, which takes the operation name and the
 * serialised payload from it. Nothing is validated while it is being filled.
 */
#pragma once

// The AssumeRole request of the token service.

#include <nvx/tkv/TkvServiceClientModel.h>
#include <nvx/tkv/model/RequestTypes.h>

#include <optional>
#include <string>
#include <vector>

namespace Nvx {
namespace Tkv {
namespace Model {

// Does not override GetRequestSpecificSupportedAuth, unlike the SAML and web identity requests, so
// it is signed with the client's own schemes. There is no way to unset a member; start from a new
// object to drop one.
class AssumeRoleRequest : public TkvRequest {
 public:
  // TkvClient::AssumeRole hands this to the base client as the operation name.
  const char* GetServiceRequestName() const override { return "AssumeRole"; }
  std::string SerializePayload() const override;

  // Returns by value because value_or builds a temporary when nothing is set; a reference would
  // dangle. Unset and set-to-empty both read as "", so ask RoleUrxHasBeenSet to tell them apart.
  // The other string getters here work the same way.
  std::string GetRoleUrx() const { return m_roleUrx.value_or(std::string()); }
  bool RoleUrxHasBeenSet() const { return m_roleUrx.has_value(); }
  void SetRoleUrx(const std::string& value) { m_roleUrx = value; }
  // Returns this same object, so calls can be chained without copying. A chain begun on a
  // temporary must be used or copied within the same statement.
  AssumeRoleRequest& WithRoleUrx(const std::string& value) { SetRoleUrx(value); return *this; }
  std::string GetRoleSessionName() const { return m_roleSessionName.value_or(std::string()); }
  bool RoleSessionNameHasBeenSet() const { return m_roleSessionName.has_value(); }
  void SetRoleSessionName(const std::string& value) { m_roleSessionName = value; }
  AssumeRoleRequest& WithRoleSessionName(const std::string& value) { SetRoleSessionName(value); return *this; }
  // Refers to the member itself, so the reference lasts only as long as the request, and later Set
  // or Add calls change what it shows.
  const std::vector<PolicyDescriptorType>& GetPolicyUrxs() const { return m_policyUrxs; }
  bool PolicyUrxsHasBeenSet() const { return m_policyUrxsHasBeenSet; }
  // Replaces the whole list and raises the flag even for an empty vector, so an explicitly empty
  // list still counts as set.
  void SetPolicyUrxs(const std::vector<PolicyDescriptorType>& value) { m_policyUrxs = value; m_policyUrxsHasBeenSet = true; }
  AssumeRoleRequest& WithPolicyUrxs(const std::vector<PolicyDescriptorType>& value) { SetPolicyUrxs(value); return *this; }
  // Appends to what is already there and raises the flag, so no earlier Set call is needed.
  AssumeRoleRequest& AddPolicyUrxs(const PolicyDescriptorType& value) { m_policyUrxs.push_back(value); m_policyUrxsHasBeenSet = true; return *this; }
  // A single string, held apart from the list in m_policyUrxs; setting one leaves the other as it
  // was.
  std::string GetPolicy() const { return m_policy.value_or(std::string()); }
  bool PolicyHasBeenSet() const { return m_policy.has_value(); }
  void SetPolicy(const std::string& value) { m_policy = value; }
  AssumeRoleRequest& WithPolicy(const std::string& value) { SetPolicy(value); return *this; }
  // Yields 0 when unset, since int() is 0. An explicit 0 reads the same, and
  // DurationSecondsHasBeenSet separates the two.
  int GetDurationSeconds() const { return m_durationSeconds.value_or(int()); }
  bool DurationSecondsHasBeenSet() const { return m_durationSeconds.has_value(); }
  void SetDurationSeconds(const int& value) { m_durationSeconds = value; }
  AssumeRoleRequest& WithDurationSeconds(const int& value) { SetDurationSeconds(value); return *this; }
  const std::vector<Tag>& GetTags() const { return m_tags; }
  bool TagsHasBeenSet() const { return m_tagsHasBeenSet; }
  void SetTags(const std::vector<Tag>& value) { m_tags = value; m_tagsHasBeenSet = true; }
  AssumeRoleRequest& WithTags(const std::vector<Tag>& value) { SetTags(value); return *this; }
  // Adds to the list where WithTags replaces it: WithTags with two tags and then AddTags gives
  // three, and a further WithTags with one tag leaves one. Repeated keys are kept as separate
  // entries.
  AssumeRoleRequest& AddTags(const Tag& value) { m_tags.push_back(value); m_tagsHasBeenSet = true; return *this; }
  // Keys only, stored apart from m_tags: adding a key here does not create a tag.
  const std::vector<std::string>& GetTransitiveTagKeys() const { return m_transitiveTagKeys; }
  bool TransitiveTagKeysHasBeenSet() const { return m_transitiveTagKeysHasBeenSet; }
  void SetTransitiveTagKeys(const std::vector<std::string>& value) { m_transitiveTagKeys = value; m_transitiveTagKeysHasBeenSet = true; }
  AssumeRoleRequest& WithTransitiveTagKeys(const std::vector<std::string>& value) { SetTransitiveTagKeys(value); return *this; }
  AssumeRoleRequest& AddTransitiveTagKeys(const std::string& value) { m_transitiveTagKeys.push_back(value); m_transitiveTagKeysHasBeenSet = true; return *this; }
  std::string GetExternalId() const { return m_externalId.value_or(std::string()); }
  bool ExternalIdHasBeenSet() const { return m_externalId.has_value(); }
  void SetExternalId(const std::string& value) { m_externalId = value; }
  AssumeRoleRequest& WithExternalId(const std::string& value) { SetExternalId(value); return *this; }
  std::string GetSerialNumber() const { return m_serialNumber.value_or(std::string()); }
  bool SerialNumberHasBeenSet() const { return m_serialNumber.has_value(); }
  void SetSerialNumber(const std::string& value) { m_serialNumber = value; }
  AssumeRoleRequest& WithSerialNumber(const std::string& value) { SetSerialNumber(value); return *this; }
  std::string GetTokenCode() const { return m_tokenCode.value_or(std::string()); }
  bool TokenCodeHasBeenSet() const { return m_tokenCode.has_value(); }
  void SetTokenCode(const std::string& value) { m_tokenCode = value; }
  AssumeRoleRequest& WithTokenCode(const std::string& value) { SetTokenCode(value); return *this; }
  std::string GetSourceIdentity() const { return m_sourceIdentity.value_or(std::string()); }
  bool SourceIdentityHasBeenSet() const { return m_sourceIdentity.has_value(); }
  void SetSourceIdentity(const std::string& value) { m_sourceIdentity = value; }
  AssumeRoleRequest& WithSourceIdentity(const std::string& value) { SetSourceIdentity(value); return *this; }
  const std::vector<ProvidedContext>& GetProvidedContexts() const { return m_providedContexts; }
  bool ProvidedContextsHasBeenSet() const { return m_providedContextsHasBeenSet; }
  void SetProvidedContexts(const std::vector<ProvidedContext>& value) { m_providedContexts = value; m_providedContextsHasBeenSet = true; }
  AssumeRoleRequest& WithProvidedContexts(const std::vector<ProvidedContext>& value) { SetProvidedContexts(value); return *this; }
  AssumeRoleRequest& AddProvidedContexts(const ProvidedContext& value) { m_providedContexts.push_back(value); m_providedContextsHasBeenSet = true; return *this; }
  // Reads as 0 when unset, like the duration.
  int GetMinimumSessionTokenSize() const { return m_minimumSessionTokenSize.value_or(int()); }
  bool MinimumSessionTokenSizeHasBeenSet() const { return m_minimumSessionTokenSize.has_value(); }
  void SetMinimumSessionTokenSize(const int& value) { m_minimumSessionTokenSize = value; }
  AssumeRoleRequest& WithMinimumSessionTokenSize(const int& value) { SetMinimumSessionTokenSize(value); return *this; }

 private:
  // An empty optional means the caller never set the member, which an empty string could not
  // express.
  std::optional<std::string> m_roleUrx;
  std::optional<std::string> m_roleSessionName;
  std::vector<PolicyDescriptorType> m_policyUrxs;
  // Needed beside the vector because an empty vector alone cannot show whether the caller set it.
  // The setter and the adder must both raise it, as must any new method that changes the list.
  bool m_policyUrxsHasBeenSet = false;
  std::optional<std::string> m_policy;
  std::optional<int> m_durationSeconds;
  std::vector<Tag> m_tags;
  bool m_tagsHasBeenSet = false;
  std::vector<std::string> m_transitiveTagKeys;
  bool m_transitiveTagKeysHasBeenSet = false;
  std::optional<std::string> m_externalId;
  std::optional<std::string> m_serialNumber;
  std::optional<std::string> m_tokenCode;
  std::optional<std::string> m_sourceIdentity;
  std::vector<ProvidedContext> m_providedContexts;
  bool m_providedContextsHasBeenSet = false;
  std::optional<int> m_minimumSessionTokenSize;
};

}  // namespace Model
}  // namespace Tkv
}  // namespace Nvx
