#pragma once
// The user-agent text that names the driver in its HTTP requests, and the
// proxy and certificate options of identity-provider requests.

#include <nvx/core/client/ClientConfiguration.h>

#include <string>

#include "connection_settings.h"

// The SDK's user agent followed by the driver's token; the "user-agent" of
// identity-provider requests.
std::string BuildDriverUserAgentBase();
// The driver's user agent followed, when AuthenticationType is set, by
// " md/auth#" and the type as a user-agent token (blanks as '_', other bytes
// outside the token alphabet as '-', at most 256 bytes).
std::string BuildUserAgent(const ConnectionSettings& settings);
// The same with the trusted-identity-propagation marker before the type.
std::string BuildUserAgentForJwtTipPlugin(const ConnectionSettings& settings);

// The proxy settings copied into the configuration unconditionally.
void InitializeProxyOptions(Nvx::Client::ClientConfiguration& configuration, const ConnectionSettings& settings);
// Service clients: with UseProxy "1" the connection's proxy, which also becomes
// the process proxy; otherwise the process proxy is cleared.
void InitializeProxyOptionsForClients(Nvx::Client::ClientConfiguration& configuration,
                                      const ConnectionSettings& settings);
// TrustedCerts as the CA file when given; TLS verification stays on unless
// VerifySSL is exactly "0".
void InitializeClientCertificate(Nvx::Client::ClientConfiguration& configuration,
                                 const ConnectionSettings& settings);

// The proxy of the settings, only when both UseProxy and UseProxyForIdP are "1".
void InitializeProxyOptionsForIdP(Nvx::Client::ClientConfiguration& configuration,
                                  const ConnectionSettings& settings);
// TrustedCerts as the CA file when given; TLS verification off only when
// SSL_Insecure is "1".
void InitializeClientCertificateForIdP(Nvx::Client::ClientConfiguration& configuration,
                                       const ConnectionSettings& settings);

// Makes the configuration's request timeout a limit on each whole request too,
// unless one is set: a sign-in peer that trickles its answer passes the
// low-speed check for ever. Only for sign-in clients, whose replies are small;
// result streams keep their open-ended transfers.
void LimitWholeRequestsToRequestTimeout(Nvx::Client::ClientConfiguration& configuration);
// The configuration of a client for an identity provider's own endpoints:
// legacy defaults, the IdP proxy and TLS settings, and whole-request limits.
Nvx::Client::ClientConfiguration IdpClientConfiguration(const ConnectionSettings& settings);
