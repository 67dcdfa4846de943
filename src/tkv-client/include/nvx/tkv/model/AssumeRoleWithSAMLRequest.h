/*
 * Collects the parameters of a role request that is proved by a SAML assertion. Scalars are
 * optionals and the policy list has a separate flag, so a member left alone can be told from one
 * set to an empty value. TkvClient::AssumeRoleWithSAML reads the finished object for its operation
 * name, payload and authentication schemes.
 */
#pragma once

// The AssumeRoleWithSAML request of the token service; it is sent unsigned: the assertion or token is its proof.

#include <nvx/tkv/TkvServiceClientModel.h>
#include <nvx/tkv/model/RequestTypes.h>

#include <optional>
#include <string>
#include <vector>

namespace Nvx {
namespace Tkv {
namespace Model {

// Carries a principal and an assertion, and has no session name member, unlike the other two role
// requests.
class AssumeRoleWithSAMLRequest : public TkvRequest {
 public:
  const char* GetServiceRequestName() const override { return "AssumeRoleWithSAML"; }
  std::string SerializePayload() const override;
  // Names this request's own schemes, which take the place of the client's version 4 and
  // asymmetric defaults. Without this override the call would fall back to those and need
  // credentials.
  std::vector<std::string> GetRequestSpecificSupportedAuth() const override;

  // A copy, with "" standing for unset; RoleUrxHasBeenSet tells that from a string set to empty.
  std::string GetRoleUrx() const { return m_roleUrx.value_or(std::string()); }
  bool RoleUrxHasBeenSet() const { return m_roleUrx.has_value(); }
  void SetRoleUrx(const std::string& value) { m_roleUrx = value; }
  AssumeRoleWithSAMLRequest& WithRoleUrx(const std::string& value) { SetRoleUrx(value); return *this; }
  std::string GetPrincipalUrx() const { return m_principalUrx.value_or(std::string()); }
  bool PrincipalUrxHasBeenSet() const { return m_principalUrx.has_value(); }
  void SetPrincipalUrx(const std::string& value) { m_principalUrx = value; }
  AssumeRoleWithSAMLRequest& WithPrincipalUrx(const std::string& value) { SetPrincipalUrx(value); return *this; }
  std::string GetSAMLAssertion() const { return m_sAMLAssertion.value_or(std::string()); }
  bool SAMLAssertionHasBeenSet() const { return m_sAMLAssertion.has_value(); }
  // Stores the text exactly as given; no encoding or checking happens here.
  void SetSAMLAssertion(const std::string& value) { m_sAMLAssertion = value; }
  AssumeRoleWithSAMLRequest& WithSAMLAssertion(const std::string& value) { SetSAMLAssertion(value); return *this; }
  const std::vector<PolicyDescriptorType>& GetPolicyUrxs() const { return m_policyUrxs; }
  bool PolicyUrxsHasBeenSet() const { return m_policyUrxsHasBeenSet; }
  // Replaces the list, and marks it as set even when the new list is empty.
  void SetPolicyUrxs(const std::vector<PolicyDescriptorType>& value) { m_policyUrxs = value; m_policyUrxsHasBeenSet = true; }
  AssumeRoleWithSAMLRequest& WithPolicyUrxs(const std::vector<PolicyDescriptorType>& value) { SetPolicyUrxs(value); return *this; }
  // Appends one entry and raises the flag, so it works with or without an earlier SetPolicyUrxs.
  AssumeRoleWithSAMLRequest& AddPolicyUrxs(const PolicyDescriptorType& value) { m_policyUrxs.push_back(value); m_policyUrxsHasBeenSet = true; return *this; }
  std::string GetPolicy() const { return m_policy.value_or(std::string()); }
  bool PolicyHasBeenSet() const { return m_policy.has_value(); }
  void SetPolicy(const std::string& value) { m_policy = value; }
  AssumeRoleWithSAMLRequest& WithPolicy(const std::string& value) { SetPolicy(value); return *this; }
  // 0 both when unset and when set to 0; DurationSecondsHasBeenSet decides which.
  int GetDurationSeconds() const { return m_durationSeconds.value_or(int()); }
  bool DurationSecondsHasBeenSet() const { return m_durationSeconds.has_value(); }
  void SetDurationSeconds(const int& value) { m_durationSeconds = value; }
  AssumeRoleWithSAMLRequest& WithDurationSeconds(const int& value) { SetDurationSeconds(value); return *this; }
  int GetMinimumSessionTokenSize() const { return m_minimumSessionTokenSize.value_or(int()); }
  bool MinimumSessionTokenSizeHasBeenSet() const { return m_minimumSessionTokenSize.has_value(); }
  void SetMinimumSessionTokenSize(const int& value) { m_minimumSessionTokenSize = value; }
  AssumeRoleWithSAMLRequest& WithMinimumSessionTokenSize(const int& value) { SetMinimumSessionTokenSize(value); return *this; }

 private:
  std::optional<std::string> m_roleUrx;
  std::optional<std::string> m_principalUrx;
  std::optional<std::string> m_sAMLAssertion;
  std::vector<PolicyDescriptorType> m_policyUrxs;
  // Must be raised by every method that changes m_policyUrxs, since the vector alone cannot show
  // that an empty list was intended.
  bool m_policyUrxsHasBeenSet = false;
  std::optional<std::string> m_policy;
  std::optional<int> m_durationSeconds;
  std::optional<int> m_minimumSessionTokenSize;
};

}  // namespace Model
}  // namespace Tkv
}  // namespace Nvx
