/*
 * Accepts the settings for an external credential process but refuses to produce an assertion,
 * because this build does not run one. A missing setting is reported on construction, while the
 * platform limit shows up only when GetSamlAssertion is called.
 */
#include "auth/external_credentials_provider.h"

#include <stdexcept>
#include <variant>

#include "auth/parameter_validation.h"
#include "logger.h"

ExternalCredentialsProvider::ExternalCredentialsProvider(const ConnectionSettings& settings)
    : SamlCredentialsProvider(settings) {
  OMBREL_LOG_INFO("[EXTERNAL] Setting up external credentials provider authentication");
  // During construction this call reaches this class's own version, even if a further derived
  // class overrides it.
  ValidateConnectionParameters(settings);
}

void ExternalCredentialsProvider::ValidateConnectionParameters(const ConnectionSettings& settings) {
  OMBREL_LOG_DEBUG("[EXTERNAL] Validating external credentials connection parameters");
  const RequiredParameterCheck check = ValidateExternalCredentialRequiredParameters(settings);
  // A string in the variant is the error text, thrown as it stands.
  if (const auto* message = std::get_if<std::string>(&check)) {
    OMBREL_LOG_ERROR("[EXTERNAL] Connection parameter validation failed: " + *message);
    throw std::runtime_error(*message);
  }
  OMBREL_LOG_DEBUG("[EXTERNAL] Connection parameters validated successfully");
}

std::string ExternalCredentialsProvider::GetSamlAssertion() {
  OMBREL_LOG_INFO("[EXTERNAL] Starting external credentials authentication flow");
  OMBREL_LOG_ERROR("[EXTERNAL] External credential process is only supported on Windows platform.");
  throw std::runtime_error("Only supported on Windows platform.");
}
