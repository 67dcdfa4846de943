#pragma once
// Trusted identity propagation: one JWT of the customer's identity provider
// becomes role credentials that carry the end user's identity. The JWT assumes
// the application role (unsigned web-identity exchange); with those
// credentials the Havenhall application and its access role are found (from
// settings or resource tags), the JWT (or a cached refresh token) is traded
// for a Havenhall ID token, and the access role is assumed with the ID token's
// identity context as a provided context. The ID token is kept in memory and,
// with JwtTipFileCache 1, in a token cache file with its refresh token.
// Not locked: the owning provider serialises the calls.

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/client/ClientConfiguration.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "connection_settings.h"

class OidcHvnWorkflow {
 public:
  static const std::string& GRANT_TYPE();
  static const std::string REFRESH_TOKEN_GRANT_TYPE;
  static const std::string& REFRESH_TOKEN_REQUESTED_TYPE();
  static const std::string& PROVIDER_URX();
  static const std::string& CUSTOMER_APPLICATION_URX_TAG();
  static const std::string& ACCESS_ROLE_URX_TAG();
  static const std::string& TKV_IDENTITY_CONTEXT();

  // Keeps a reference to the settings, which must outlive the workflow. Throws
  // only what reading the settings throws (a "duration" that is no number).
  OidcHvnWorkflow(const ConnectionSettings& settings, const std::vector<std::string>& hashParameters);

  // Identity-enhanced credentials of the access role for the JWT. Throws
  // std::runtime_error (or std::invalid_argument for an ID token that is no
  // JWT) naming the step that failed.
  Nvx::Auth::NVXCredentials ObtainCredentials(const std::string& jwt);

  Nvx::Auth::NVXCredentials AssumeApplicationRoleWithJWT(const std::string& jwt);
  std::string ResolveCustomerHvnApplication(const Nvx::Auth::NVXCredentials& applicationCredentials);
  std::string ResolveAccessRoleUrx(const Nvx::Auth::NVXCredentials& applicationCredentials,
                                   const std::string& customerApplication);
  // (ID token, refresh token): the refresh grant when `refreshToken` is not
  // empty, else the JWT-bearer grant.
  std::pair<std::string, std::string> GetOrRefreshHvnToken(const Nvx::Auth::NVXCredentials& applicationCredentials,
                                                           const std::string& refreshToken,
                                                           const std::string& clientId, const std::string& jwt);
  Nvx::Auth::NVXCredentials GetTkvIdentityEnhancedCredentials(const Nvx::Auth::NVXCredentials& applicationCredentials,
                                                              const std::string& contextAssertion,
                                                              const std::string& accessRole);

  std::int32_t GetDuration() const { return duration; }

 private:
  Nvx::Client::ClientConfiguration MakeConfiguration(const char* traceLine) const;
  void InitializeTkvEndpoint(Nvx::Client::ClientConfiguration& configuration) const;
  void InitializeSsoOidcEndpoint(Nvx::Client::ClientConfiguration& configuration) const;
  void InitializeSsoAdminEndpoint(Nvx::Client::ClientConfiguration& configuration) const;
  void InitializeOmbrelEndpoint(Nvx::Client::ClientConfiguration& configuration) const;
  // The ID token: from memory, the cache file or the service.
  std::string ObtainIdToken(const Nvx::Auth::NVXCredentials& applicationCredentials,
                            const std::string& customerApplication, const std::string& jwt);

  const ConnectionSettings& settings;
  std::string region;
  std::string applicationRole;
  std::string roleSessionName;
  std::int32_t duration = 3600;
  std::string customerApplication;
  std::string accessRole;
  std::string workGroup;
  bool fileCacheOn = false;
  std::string tkvEndpoint;
  std::string ssoOidcEndpoint;
  std::string ssoAdminEndpoint;
  std::string ombrelEndpoint;
  const std::vector<std::string> hashParameters;
  std::string cachedIdToken;
  std::int64_t cachedIdTokenExpiry = 0;
  // The SHA-256 of the JWT that produced the cached ID token: a token held in
  // memory serves only that JWT, never another user's.
  std::string cachedIdTokenJwtDigest;
};
