#include "client_utils.h"

#include <nvx/core/client/UserAgent.h>

#include <cctype>

#include "logger.h"

std::string BuildDriverUserAgentBase() {
  return Nvx::Client::ComputeUserAgentString() + " lib/NorvexOmbrelODBC#4.0.0.0";
}

std::string BuildUserAgent(const ConnectionSettings& settings) {
  std::string agent = BuildDriverUserAgentBase();
  const std::string type = settings.GetParameter("AuthenticationType");
  if (!type.empty()) {
    // The token characters of RFC 9110: a blank or a slash would split the token.
    std::string filtered;
    for (unsigned char c : type) {
      if (std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos) {
        filtered.push_back(static_cast<char>(c));
      }
    }
    agent += " md/auth#" + filtered;
  }
  return agent;
}

void InitializeProxyOptionsForIdP(Nvx::Client::ClientConfiguration& configuration,
                                  const ConnectionSettings& settings) {
  if (!settings.GetAsBool("UseProxy") || !settings.GetAsBool("UseProxyForIdP")) return;
  configuration.proxyHost = settings.GetParameter("ProxyHost");
  configuration.proxyUserName = settings.GetParameter("ProxyUID");
  configuration.proxyPassword = settings.GetParameter("ProxyPWD");
  configuration.proxyPort = static_cast<unsigned>(settings.GetAsInteger("ProxyPort"));
}

void InitializeClientCertificateForIdP(Nvx::Client::ClientConfiguration& configuration,
                                       const ConnectionSettings& settings) {
  OMBREL_LOG_TRACE();
  if (!settings.IsParamMissing("TrustedCerts")) configuration.caFile = settings.GetParameter("TrustedCerts");
  configuration.verifyTls = settings.IsParamMissing("SSL_Insecure") || !settings.GetAsBool("SSL_Insecure");
  OMBREL_LOG_TRACE("CA cert:", configuration.caFile, ", Verify SSL:", configuration.verifyTls);
}
