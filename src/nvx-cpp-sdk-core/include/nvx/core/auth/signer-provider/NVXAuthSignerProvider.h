#pragma once

#include <nvx/core/auth/signer/NVXAuthSigner.h>
#include <nvx/core/auth/signer/NVXAuthV4Signer.h>

#include <memory>
#include <string>
#include <vector>

namespace Nvx {
namespace Auth {
class NVXCredentialsProvider;
class NVXBearerTokenProviderBase;

// Hands a client's signers out by name. Filled when the client is built, then only read: AddSigner
// must not run while other threads look signers up.
class NVXAuthSignerProvider {
 public:
  virtual ~NVXAuthSignerProvider() = default;
  // Null when no signer has that name (compared byte for byte).
  virtual std::shared_ptr<Client::NVXAuthSigner> GetSigner(const std::string& signerName) const = 0;
  virtual void AddSigner(const std::shared_ptr<Client::NVXAuthSigner>& signer) = 0;
  // A new default credentials chain on every call.
  virtual std::shared_ptr<NVXCredentialsProvider> GetCredentialsProvider() const;
};

// The version-4, asymmetric, event-stream and null signers of one service client.
class DefaultAuthSignerProvider : public NVXAuthSignerProvider {
 public:
  DefaultAuthSignerProvider(const std::shared_ptr<NVXCredentialsProvider>& credentialsProvider,
                            const std::string& serviceName, const std::string& region,
                            Client::NVXAuthV4Signer::PayloadSigningPolicy signingPolicy =
                                Client::NVXAuthV4Signer::PayloadSigningPolicy::RequestDependent,
                            bool urlEscapePath = true);
  // The null signer followed by the given one (when not null).
  explicit DefaultAuthSignerProvider(const std::shared_ptr<Client::NVXAuthSigner>& signer);

  std::shared_ptr<Client::NVXAuthSigner> GetSigner(const std::string& signerName) const override;
  // Appended last: a name the list already holds stays answered by the earlier signer.
  void AddSigner(const std::shared_ptr<Client::NVXAuthSigner>& signer) override;
  std::shared_ptr<NVXCredentialsProvider> GetCredentialsProvider() const override { return m_credentialsProvider; }

 protected:
  std::vector<std::shared_ptr<Client::NVXAuthSigner>> m_signers;
  std::shared_ptr<NVXCredentialsProvider> m_credentialsProvider;
};

// The bearer signer over a token provider, then the null signer.
class BearerTokenAuthSignerProvider : public NVXAuthSignerProvider {
 public:
  explicit BearerTokenAuthSignerProvider(const std::shared_ptr<NVXBearerTokenProviderBase>& bearerTokenProvider);
  std::shared_ptr<Client::NVXAuthSigner> GetSigner(const std::string& signerName) const override;
  void AddSigner(const std::shared_ptr<Client::NVXAuthSigner>& signer) override;

 private:
  std::vector<std::shared_ptr<Client::NVXAuthSigner>> m_signers;
};

}  // namespace Auth
}  // namespace Nvx
