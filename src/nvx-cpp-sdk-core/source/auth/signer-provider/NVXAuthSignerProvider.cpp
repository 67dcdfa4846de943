#include <nvx/core/auth/signer-provider/NVXAuthSignerProvider.h>

#include <nvx/core/auth/NVXCredentialsProviderChain.h>
#include <nvx/core/auth/signer/NVXAuthBearerSigner.h>
#include <nvx/core/auth/signer/NVXAuthEventStreamV4Signer.h>
#include <nvx/core/auth/signer/NVXNullSigner.h>
#include <nvx/core/utils/logging/NVXLogging.h>

namespace Nvx {
namespace Auth {

namespace {

void ReportSignerNotFound(const char* logTag, const std::string& signerName) {
  NVX_LOGSTREAM_ERROR(logTag, "Request's signer: '" << signerName << "' is not found in the signer's map.");
}

}  // namespace

std::shared_ptr<NVXCredentialsProvider> NVXAuthSignerProvider::GetCredentialsProvider() const {
  return std::make_shared<DefaultNVXCredentialsProviderChain>();
}

DefaultAuthSignerProvider::DefaultAuthSignerProvider(const std::shared_ptr<NVXCredentialsProvider>& credentialsProvider,
                                                     const std::string& serviceName, const std::string& region,
                                                     Client::NVXAuthV4Signer::PayloadSigningPolicy signingPolicy,
                                                     bool urlEscapePath)
    : m_credentialsProvider(credentialsProvider) {
  m_signers.push_back(std::make_shared<Client::NVXAuthV4Signer>(credentialsProvider, serviceName.c_str(), region,
                                                                signingPolicy, urlEscapePath,
                                                                NVXSigningAlgorithm::SIGV4));
  m_signers.push_back(std::make_shared<Client::NVXAuthV4Signer>(credentialsProvider, serviceName.c_str(), region,
                                                                signingPolicy, urlEscapePath,
                                                                NVXSigningAlgorithm::ASYMMETRIC_SIGV4));
  m_signers.push_back(
      std::make_shared<Client::NVXAuthEventStreamV4Signer>(credentialsProvider, serviceName.c_str(), region));
  m_signers.push_back(std::make_shared<Client::NVXNullSigner>());
}

DefaultAuthSignerProvider::DefaultAuthSignerProvider(const std::shared_ptr<Client::NVXAuthSigner>& signer) {
  m_signers.push_back(std::make_shared<Client::NVXNullSigner>());
  if (signer) m_signers.push_back(signer);
}

std::shared_ptr<Client::NVXAuthSigner> DefaultAuthSignerProvider::GetSigner(const std::string& signerName) const {
  for (const auto& signer : m_signers) {
    if (signerName == signer->GetName()) return signer;
  }
  ReportSignerNotFound("AuthSignerProvider", signerName);
  return nullptr;
}

void DefaultAuthSignerProvider::AddSigner(const std::shared_ptr<Client::NVXAuthSigner>& signer) {
  m_signers.push_back(signer);
}

BearerTokenAuthSignerProvider::BearerTokenAuthSignerProvider(
    const std::shared_ptr<NVXBearerTokenProviderBase>& bearerTokenProvider) {
  m_signers.push_back(std::make_shared<Client::NVXAuthBearerSigner>(bearerTokenProvider));
  m_signers.push_back(std::make_shared<Client::NVXNullSigner>());
}

std::shared_ptr<Client::NVXAuthSigner> BearerTokenAuthSignerProvider::GetSigner(const std::string& signerName) const {
  for (const auto& signer : m_signers) {
    if (!signer) {
      NVX_LOGSTREAM_FATAL("BearerTokenAuthSignerProvider",
                          "Unexpected nullptr in BearerTokenAuthSignerProvider::m_signers");
      NVX_LOG_FLUSH();
      break;
    }
    if (signerName == signer->GetName()) return signer;
  }
  ReportSignerNotFound("BearerTokenAuthSignerProvider", signerName);
  return nullptr;
}

void BearerTokenAuthSignerProvider::AddSigner(const std::shared_ptr<Client::NVXAuthSigner>& signer) {
  m_signers.push_back(signer);
}

}  // namespace Auth
}  // namespace Nvx
