#include "client_utils.h"

#include <nvx/core/client/UserAgent.h>

#include <cctype>

#include "logger.h"
#include "nvx_sdk_init.h"
#include "proxy_http_client_factory.h"

std::string BuildDriverUserAgentBase() {
  return Nvx::Client::ComputeUserAgentString() + " lib/NorvexOmbrelODBC#4.0.0.0";
}

namespace {

std::string BuildDriverUserAgent(const ConnectionSettings& settings, const char* extra_token) {
  std::string agent = BuildDriverUserAgentBase();
  if (extra_token != nullptr && *extra_token != '\0') agent += std::string(" ") + extra_token;
  const std::string type = settings.GetParameter("AuthenticationType");
  if (!type.empty()) agent += " md/auth#" + Nvx::Client::FilterUserAgentToken(type.c_str());
  return agent;
}

}  // namespace

std::string BuildUserAgent(const ConnectionSettings& settings) {
  OMBREL_LOG_TRACE();
  return BuildDriverUserAgent(settings, nullptr);
}

std::string BuildUserAgentForJwtTipPlugin(const ConnectionSettings& settings) {
  OMBREL_LOG_TRACE();
  return BuildDriverUserAgent(settings, "md/OmbrelTIPConvenience#true");
}

void InitializeProxyOptions(Nvx::Client::ClientConfiguration& configuration, const ConnectionSettings& settings) {
  OMBREL_LOG_TRACE();
  configuration.proxyHost = settings.GetParameter("ProxyHost");
  configuration.proxyPassword = settings.GetParameter("ProxyPWD");
  configuration.proxyUserName = settings.GetParameter("ProxyUID");
  configuration.proxyPort = static_cast<unsigned>(settings.GetAsInteger("ProxyPort"));
  configuration.nonProxyHosts = SplitNonProxyHosts(settings.GetParameter("NonProxyHost"));
}

void InitializeProxyOptionsForClients(Nvx::Client::ClientConfiguration& configuration,
                                      const ConnectionSettings& settings) {
  OMBREL_LOG_TRACE();
  if (settings.GetAsBool("UseProxy")) {
    InitializeProxyOptions(configuration, settings);
    GlobalNvxSdkManager::instance().updateProxy(
        settings.GetParameter("ProxyHost"), static_cast<int>(settings.GetAsInteger("ProxyPort")),
        settings.GetParameter("ProxyUID"), settings.GetParameter("ProxyPWD"), settings.GetParameter("NonProxyHost"));
  } else {
    GlobalNvxSdkManager::instance().clearProxy();
  }
}

void InitializeClientCertificate(Nvx::Client::ClientConfiguration& configuration,
                                 const ConnectionSettings& settings) {
  OMBREL_LOG_TRACE();
  if (!settings.IsParamMissing("TrustedCerts")) configuration.caFile = settings.GetParameter("TrustedCerts");
  // Only an explicit "0" switches verification off: a value such as "true"
  // must not silently disable it.
  configuration.verifyTls = settings.IsParamMissing("VerifySSL") || settings.GetParameter("VerifySSL") != "0";
  OMBREL_LOG_TRACE("CA cert:", configuration.caFile, ", Verify SSL:", configuration.verifyTls);
}

void InitializeProxyOptionsForIdP(Nvx::Client::ClientConfiguration& configuration,
                                  const ConnectionSettings& settings) {
  OMBREL_LOG_TRACE();
  if (!settings.GetAsBool("UseProxy") || !settings.GetAsBool("UseProxyForIdP")) return;
  InitializeProxyOptions(configuration, settings);
}

void InitializeClientCertificateForIdP(Nvx::Client::ClientConfiguration& configuration,
                                       const ConnectionSettings& settings) {
  OMBREL_LOG_TRACE();
  if (!settings.IsParamMissing("TrustedCerts")) configuration.caFile = settings.GetParameter("TrustedCerts");
  configuration.verifyTls = settings.IsParamMissing("SSL_Insecure") || !settings.GetAsBool("SSL_Insecure");
  OMBREL_LOG_TRACE("CA cert:", configuration.caFile, ", Verify SSL:", configuration.verifyTls);
}

void LimitWholeRequestsToRequestTimeout(Nvx::Client::ClientConfiguration& configuration) {
  if (configuration.httpRequestTimeoutMs == 0) configuration.httpRequestTimeoutMs = configuration.requestTimeoutMs;
}

Nvx::Client::ClientConfiguration IdpClientConfiguration(const ConnectionSettings& settings) {
  Nvx::Client::ClientConfiguration configuration(true, "legacy", true);
  InitializeProxyOptionsForIdP(configuration, settings);
  InitializeClientCertificateForIdP(configuration, settings);
  LimitWholeRequestsToRequestTimeout(configuration);
  return configuration;
}
