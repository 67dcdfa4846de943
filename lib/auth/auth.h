#pragma once
// The credential-provider factory: one provider per connection, chosen by the
// AuthenticationType setting.

#include <memory>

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
