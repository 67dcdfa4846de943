/*
 * Collects the parameters of a role request that is proved by a web identity token. Members the
 * caller leaves alone stay distinguishable from members set to empty or zero, through optionals
 * for scalars and a flag for the policy list. TkvClient::AssumeRoleWithWebIdentity takes the
 * operation name, the payload and the authentication schemes from the finished object.
 */
#pragma once

// The AssumeRoleWithWebIdentity request of the token service; it is sent unsigned: the assertion or token is its proof.

#include <nvx/tkv/TkvServiceClientModel.h>
#include <nvx/tkv/model/RequestTypes.h>

#include <optional>
#include <string>
#include <vector>

namespace Nvx {
namespace Tkv {
namespace Model {

// Has a session name, as AssumeRoleRequest does, but its own scheme list, as the SAML request
// does.
class AssumeRoleWithWebIdentityRequest : public TkvRequest {
 public:
  const char* GetServiceRequestName() const override { return "AssumeRoleWithWebIdentity"; }
  std::string SerializePayload() const override;
  // Replaces the client's default signing schemes for this request, so a caller that holds a token
  // but no credentials can use it.
  std::vector<std::string> GetRequestSpecificSupportedAuth() const override;

  // Returned by value, because the fallback for an unset member is a temporary string.
  std::string GetRoleUrx() const { return m_roleUrx.value_or(std::string()); }
  bool RoleUrxHasBeenSet() const { return m_roleUrx.has_value(); }
  void SetRoleUrx(const std::string& value) { m_roleUrx = value; }
  AssumeRoleWithWebIdentityRequest& WithRoleUrx(const std::string& value) { SetRoleUrx(value); return *this; }
  std::string GetRoleSessionName() const { return m_roleSessionName.value_or(std::string()); }
  bool RoleSessionNameHasBeenSet() const { return m_roleSessionName.has_value(); }
  void SetRoleSessionName(const std::string& value) { m_roleSessionName = value; }
  AssumeRoleWithWebIdentityRequest& WithRoleSessionName(const std::string& value) { SetRoleSessionName(value); return *this; }
  // An empty result can mean unset or set to empty; WebIdentityTokenHasBeenSet tells which.
  std::string GetWebIdentityToken() const { return m_webIdentityToken.value_or(std::string()); }
  bool WebIdentityTokenHasBeenSet() const { return m_webIdentityToken.has_value(); }
  void SetWebIdentityToken(const std::string& value) { m_webIdentityToken = value; }
  AssumeRoleWithWebIdentityRequest& WithWebIdentityToken(const std::string& value) { SetWebIdentityToken(value); return *this; }
  // Independent of the token: setting either one neither requires nor changes the other.
  std::string GetProviderId() const { return m_providerId.value_or(std::string()); }
  bool ProviderIdHasBeenSet() const { return m_providerId.has_value(); }
  void SetProviderId(const std::string& value) { m_providerId = value; }
  AssumeRoleWithWebIdentityRequest& WithProviderId(const std::string& value) { SetProviderId(value); return *this; }
  // A reference into the request, valid while the request lives; an unset list reads as empty.
  const std::vector<PolicyDescriptorType>& GetPolicyUrxs() const { return m_policyUrxs; }
  bool PolicyUrxsHasBeenSet() const { return m_policyUrxsHasBeenSet; }
  // Discards earlier entries, including those from AddPolicyUrxs, and counts as set even with an
  // empty vector.
  void SetPolicyUrxs(const std::vector<PolicyDescriptorType>& value) { m_policyUrxs = value; m_policyUrxsHasBeenSet = true; }
  AssumeRoleWithWebIdentityRequest& WithPolicyUrxs(const std::vector<PolicyDescriptorType>& value) { SetPolicyUrxs(value); return *this; }
  AssumeRoleWithWebIdentityRequest& AddPolicyUrxs(const PolicyDescriptorType& value) { m_policyUrxs.push_back(value); m_policyUrxsHasBeenSet = true; return *this; }
  std::string GetPolicy() const { return m_policy.value_or(std::string()); }
  bool PolicyHasBeenSet() const { return m_policy.has_value(); }
  void SetPolicy(const std::string& value) { m_policy = value; }
  AssumeRoleWithWebIdentityRequest& WithPolicy(const std::string& value) { SetPolicy(value); return *this; }
  // Falls back to int(), that is 0, when unset, so check DurationSecondsHasBeenSet before treating
  // 0 as the caller's choice.
  int GetDurationSeconds() const { return m_durationSeconds.value_or(int()); }
  bool DurationSecondsHasBeenSet() const { return m_durationSeconds.has_value(); }
  void SetDurationSeconds(const int& value) { m_durationSeconds = value; }
  AssumeRoleWithWebIdentityRequest& WithDurationSeconds(const int& value) { SetDurationSeconds(value); return *this; }
  // Uses the same 0 fallback, with MinimumSessionTokenSizeHasBeenSet to tell the cases apart.
  int GetMinimumSessionTokenSize() const { return m_minimumSessionTokenSize.value_or(int()); }
  bool MinimumSessionTokenSizeHasBeenSet() const { return m_minimumSessionTokenSize.has_value(); }
  void SetMinimumSessionTokenSize(const int& value) { m_minimumSessionTokenSize = value; }
  AssumeRoleWithWebIdentityRequest& WithMinimumSessionTokenSize(const int& value) { SetMinimumSessionTokenSize(value); return *this; }

 private:
  // Setters assign into the optional, so a second call overwrites the first and the member stays
  // set.
  std::optional<std::string> m_roleUrx;
  std::optional<std::string> m_roleSessionName;
  std::optional<std::string> m_webIdentityToken;
  std::optional<std::string> m_providerId;
  std::vector<PolicyDescriptorType> m_policyUrxs;
  // Kept in step by SetPolicyUrxs and AddPolicyUrxs; the With form goes through the setter.
  bool m_policyUrxsHasBeenSet = false;
  std::optional<std::string> m_policy;
  std::optional<int> m_durationSeconds;
  std::optional<int> m_minimumSessionTokenSize;
};

}  // namespace Model
}  // namespace Tkv
}  // namespace Nvx
