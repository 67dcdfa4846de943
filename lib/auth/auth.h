#pragma once
// The credential-provider factory: one provider per connection, chosen by the
// AuthenticationType setting.

#include <nvx/core/auth/NVXCredentialsProviderChain.h>

#include <memory>
#include <string>

#include "connection_settings.h"

namespace Nvx::Auth {
class NVXCredentialsProvider;
}
class SamlCredentialsProvider;

// A new provider for the settings' authentication type; a provider's own
// validation error passes through unchanged.
std::shared_ptr<Nvx::Auth::NVXCredentialsProvider> BuildCredentialProvider(const ConnectionSettings& settings);
// A new SAML-based provider; any other type is a runtime error naming it.
std::shared_ptr<SamlCredentialsProvider> CreateSamlCredentialsProvider(const ConnectionSettings& settings);

// The default credential chain of a connection. When no source of the chain
// yields credentials it throws 28000 "No credentials found: ..." naming the
// sources it tried, before any request is sent: an unsigned request would
// only come back as a misleading refusal of a token nobody sent.
class DefaultChainCredentialsProvider : public Nvx::Auth::DefaultNVXCredentialsProviderChain {
 public:
  Nvx::Auth::NVXCredentials GetNVXCredentials() override;
  // "No credentials found: tried " and the chain's sources in their order.
  std::string NoCredentialsMessage() const;
};
