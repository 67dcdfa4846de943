/*
 * Exchanges a JSON Web Token for temporary role credentials and keeps them until they near their
 * end. GetNVXCredentials decides whether a new exchange is due; if so, it takes the token from the
 * subclass through GetJwtAssertion and passes it to GetNVXCredentialsWithJwt, which makes the
 * service call and turns a failure into an exception. The basic provider at the end supplies the
 * token from the settings and checks the required ones while it is being constructed.
 */
#include "auth/jwt_credentials_provider.h"

#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/tkv/TkvClient.h>

#include <cstdint>
#include <stdexcept>

#include "auth/parameter_validation.h"
#include "client/transport_failure.h"
#include "client_utils.h"
#include "logger.h"
#include "sql_exception.h"

JwtPluginCredentialsProvider::JwtPluginCredentialsProvider(const ConnectionSettings& settings)
    : CredentialsProvider(settings) {
  OMBREL_LOG_INFO("[JWT_PLUGIN] Setting up JWT plugin authentication");
}

Nvx::Auth::NVXCredentials JwtPluginCredentialsProvider::GetNVXCredentials() {
  // Held through the network exchange as well, so threads arriving together wait for one renewal
  // and then find its result instead of starting their own.
  std::lock_guard<std::mutex> lock(credentialsMutex);
  if (IsCredentialsEmpty(credentials) || IsExpiresSoon(credentials)) {
    OMBREL_LOG_DEBUG("[JWT_PLUGIN] Obtaining NVX credentials using JWT plugin");
    const std::string jwt = GetJwtAssertion();
    // Assigned after the exchange has returned: if it throws, the old credentials stay in place
    // and the next call tries again.
    credentials = GetNVXCredentialsWithJwt(jwt);
    OMBREL_LOG_INFO("[JWT_PLUGIN] Successfully obtained NVX credentials using JWT plugin");
  } else {
    OMBREL_LOG_DEBUG("[JWT_PLUGIN] Using existing valid NVX credentials");
  }
  return credentials;
}

Nvx::Auth::NVXCredentials JwtPluginCredentialsProvider::GetNVXCredentialsWithJwt(const std::string& jwt) {
  OMBREL_LOG_DEBUG("[JWT_PLUGIN] Starting JWT plugin authentication flow");
  // The region stays the configuration's default: the exchange goes to the
  // token service's global endpoint unless TkvEndpointOverride says otherwise.
  Nvx::Client::ClientConfiguration configuration(true, "legacy", true);
  // These four calls complete the configuration and have to come before the client is constructed
  // from it.
  InitializeProxyOptionsForClients(configuration, settings);
  InitializeTkvEndpoint(settings, configuration);
  InitializeClientCertificate(configuration, settings);
  LimitWholeRequestsToRequestTimeout(configuration);
  // Built without credentials: the exchange is unsigned.
  Nvx::Tkv::TkvClient client(configuration);

  Nvx::Tkv::Model::AssumeRoleWithWebIdentityRequest request;
  request.SetWebIdentityToken(jwt);
  request.SetRoleUrx(settings.GetParameter("preferred_role"));
  request.SetRoleSessionName(settings.GetParameter("role_session_name"));
  const int duration = settings.GetAsInteger("duration");
  // Zero or a negative value leaves the field unset, so the service applies its own default; 900
  // is sent as 900 seconds.
  if (duration > 0) request.SetDurationSeconds(duration);

  OMBREL_LOG_DEBUG("[JWT_PLUGIN] Assuming role with web identity using JWT");
  const auto outcome = client.AssumeRoleWithWebIdentity(request);
  if (!outcome.IsSuccess()) {
    const auto& error = outcome.GetError();
    // A call that failed for want of memory is HY001, whatever the service would have said.
    ombrel::client::ThrowIfOutOfMemory(error);
    const std::string detail = DescribeTokenServiceFailure(error.GetExceptionName(), error.GetMessage(),
                                                           static_cast<int>(error.GetResponseCode()));
    OMBREL_LOG_ERROR("[JWT_PLUGIN] Failed to assume role with web identity: " + detail);
    // The token is the user's credential here: its refusal reads as a refused key does.
    const std::string& name = error.GetExceptionName();
    // A search pinned to position 0 is a prefix test, so a longer name such as
    // ExpiredTokenException matches too.
    if (name.rfind("InvalidIdentityToken", 0) == 0 || name.rfind("ExpiredToken", 0) == 0) {
      throw SqlException(detail, SIGN_IN_REFUSED_STATE, SQL_ERROR, 0);
    }
    throw std::runtime_error(detail);
  }
  OMBREL_LOG_INFO("[JWT_PLUGIN] Successfully assumed role with web identity using JWT");
  const auto& c = outcome.GetResult().GetCredentials();
  // The expiration travels with the keys because the renewal test in GetNVXCredentials depends on
  // it.
  return Nvx::Auth::NVXCredentials(c.GetAccessKeyId(), c.GetSecretAccessKey(), c.GetSessionToken(), c.GetExpiration());
}

JwtBasicCredentialsProvider::JwtBasicCredentialsProvider(const ConnectionSettings& settings)
    : JwtPluginCredentialsProvider(settings) {
  OMBREL_LOG_INFO("[JWT] Setting up basic JWT authentication");
  // During construction this call resolves to this class's own version, even when the object
  // belongs to a further subclass. A throw here means no provider comes into being.
  ValidateConnectionParameters(settings);
}

void JwtBasicCredentialsProvider::ValidateConnectionParameters(const ConnectionSettings& settings) {
  OMBREL_LOG_DEBUG("[JWT] Validating basic JWT connection parameters");
  const RequiredParameterCheck check = ValidateJwtRequiredParameters(settings);
  // The check holds a string when it failed, and that string is the message; otherwise get_if
  // yields null and validation passes.
  if (const auto* message = std::get_if<std::string>(&check)) {
    OMBREL_LOG_ERROR("[JWT] Connection parameter validation failed: " + *message);
    throw std::runtime_error(*message);
  }
  OMBREL_LOG_DEBUG("[JWT] Connection parameters validated successfully");
}

std::string JwtBasicCredentialsProvider::GetJwtAssertion() {
  OMBREL_LOG_INFO("[JWT] Starting basic JWT authentication flow");
  // Read anew for each exchange, but nothing here obtains a newer token: a renewal succeeds while
  // the service still accepts the configured one. An empty value is logged and returned, so the
  // failure surfaces in the exchange.
  const std::string jwt = settings.GetParameter("web_identity_token");
  if (jwt.empty()) {
    OMBREL_LOG_ERROR("[JWT] JWT token is empty or not provided");
    return jwt;
  }
  OMBREL_LOG_INFO("[JWT] Successfully obtained JWT token for authentication");
  return jwt;
}
