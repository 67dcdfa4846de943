#include <nvx/core/internal/BrvCredentialsClient.h>
#include <nvx/core/platform/Security.h>

namespace Nvx {
namespace Internal {

namespace {

void WipeText(std::string& text) {
  if (!text.empty()) Security::SecureMemClear(reinterpret_cast<unsigned char*>(&text[0]), text.size());
  text.clear();
}

}  // namespace

BrvCredentialsClient::BrvCredentialsClient(const char* resourcePath, const char* endpoint, const char* token)
    : BrvCredentialsClient(MakeDefaultHttpResourceClientConfiguration(BRV_CREDENTIALS_CLIENT_LOG_TAG), resourcePath,
                           endpoint, token) {}

BrvCredentialsClient::BrvCredentialsClient(const Client::ClientConfiguration& clientConfiguration,
                                           const char* resourcePath, const char* endpoint, const char* token)
    : NVXHttpResourceClient(clientConfiguration, BRV_CREDENTIALS_CLIENT_LOG_TAG),
      m_resourcePath(resourcePath != nullptr ? resourcePath : ""),
      m_endpoint(endpoint != nullptr ? endpoint : ""),
      m_token(token != nullptr ? token : "") {}

BrvCredentialsClient::~BrvCredentialsClient() { WipeText(m_token); }

void BrvCredentialsClient::SetToken(const std::string& token) {
  WipeText(m_token);
  m_token = token;
}

std::string BrvCredentialsClient::GetBrvCredentials() const {
  return GetResource(m_endpoint.c_str(), m_resourcePath.c_str(), m_token.empty() ? nullptr : m_token.c_str());
}

}  // namespace Internal
}  // namespace Nvx
