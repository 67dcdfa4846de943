/*
 * Pairs, for each way of authenticating, a source of identities with a signer that accepts them. A
 * caller asks a scheme for its identityResolver, obtains an identity and passes it to the object
 * that signer returns. The three schemes offer the same two accessors, so code that visits a
 * variant of them needs no case for each. Schemes hold both parts by shared pointer, which means
 * that copies of a scheme work with the same resolver and signer.
 */
#pragma once
// The generic client's three auth schemes: version 4 (over the classic version-4 and event-stream
// signers, fed the identity's credentials), asymmetric version 4, and no auth.

#include <anvilo/auth/NvxAuth.h>
#include <anvilo/auth/signer/NvxSigV4aSigner.h>
#include <nvx/core/auth/signer/NVXAuthEventStreamV4Signer.h>
#include <nvx/core/auth/signer/NVXAuthV4Signer.h>
#include <nvx/core/client/ClientConfiguration.h>

#include <memory>
#include <string>

namespace anvilo {

// Options name their scheme by text, so the key under which a client stores a scheme must equal
// the schemeId of the options meant for it.
extern const char SIGV4_SCHEME_ID[];
extern const char SIGV4A_SCHEME_ID[];
extern const char NO_AUTH_SCHEME_ID[];

// The credentials an identity signs with: the session token and expiration when it has them.
Nvx::Auth::NVXCredentials CredentialsOf(const NvxCredentialIdentityBase& identity);

class NvxSigV4Signer : public NvxSignerBase<NvxCredentialIdentityBase> {
 public:
  NvxSigV4Signer(const std::string& serviceName, const std::string& region);

  SigningOutcome sign(std::shared_ptr<Nvx::Http::HttpRequest> request, const NvxCredentialIdentityBase& identity,
                      PropertyMap properties) override;
  // Region and service name are used as given: an empty region stays empty.
  SigningOutcome presign(std::shared_ptr<Nvx::Http::HttpRequest> request, const NvxCredentialIdentityBase& identity,
                         PropertyMap properties, const std::string& region, const std::string& serviceName,
                         long long expirationInSeconds) override;
  // The prior signature is a reference the signer can write to, because event-stream signing
  // chains each message to the one before. Keep one string per stream and sign its messages in
  // order.
  MessageOutcome signMessage(Nvx::Utils::Event::Message& message, std::string& priorSignature,
                             const NvxCredentialIdentityBase& identity, PropertyMap properties) override;

 private:
  std::string m_serviceName;
  std::string m_region;
  // Copies of a SigV4AuthScheme share one NvxSigV4Signer, and so share these two signers as well.
  Nvx::Client::NVXAuthV4Signer m_legacySigner;
  Nvx::Client::NVXAuthEventStreamV4Signer m_eventStreamSigner;
};

// Sends requests as they are.
class NvxNoAuthSigner : public NvxSignerBase<NvxCredentialIdentityBase> {
 public:
  // The result is the very pointer passed in, with no header added. A null request therefore comes
  // back as a null result, not as an error.
  SigningOutcome sign(std::shared_ptr<Nvx::Http::HttpRequest> request, const NvxCredentialIdentityBase&,
                      PropertyMap) override {
    return request;
  }
  // Region, service name and expiration are ignored, so the resulting URL has no signature and no
  // time limit from here.
  SigningOutcome presign(std::shared_ptr<Nvx::Http::HttpRequest> request, const NvxCredentialIdentityBase&, PropertyMap,
                         const std::string&, const std::string&, long long) override {
    return request;
  }
};

class SigV4AuthScheme : public AuthScheme<NvxCredentialIdentityBase> {
 public:
  SigV4AuthScheme(const std::string& serviceName, const std::string& region,
                  const Nvx::Client::ClientConfiguration::CredentialProviderConfiguration& credentialsConfig);
  // Takes a resolver the caller already has, so that several schemes or clients can share it.
  SigV4AuthScheme(std::shared_ptr<NvxCredentialIdentityResolver> identityResolver, const std::string& serviceName,
                  const std::string& region);
  std::shared_ptr<NvxCredentialIdentityResolver> identityResolver() override { return m_identityResolver; }
  std::shared_ptr<NvxSignerBase<NvxCredentialIdentityBase>> signer() override { return m_signer; }

 private:
  std::shared_ptr<NvxCredentialIdentityResolver> m_identityResolver;
  std::shared_ptr<NvxSigV4Signer> m_signer;
};

// Has the same shape as SigV4AuthScheme, but the signers differ on presigning: given an empty
// region, this one falls back to its own, while the version 4 signer keeps it empty.
class SigV4aAuthScheme : public AuthScheme<NvxCredentialIdentityBase> {
 public:
  SigV4aAuthScheme(const std::string& serviceName, const std::string& region,
                   const Nvx::Client::ClientConfiguration::CredentialProviderConfiguration& credentialsConfig);
  SigV4aAuthScheme(std::shared_ptr<NvxCredentialIdentityResolver> identityResolver, const std::string& serviceName,
                   const std::string& region);
  std::shared_ptr<NvxCredentialIdentityResolver> identityResolver() override { return m_identityResolver; }
  std::shared_ptr<NvxSignerBase<NvxCredentialIdentityBase>> signer() override { return m_signer; }

 private:
  std::shared_ptr<NvxCredentialIdentityResolver> m_identityResolver;
  std::shared_ptr<NvxSigV4aSigner> m_signer;
};

class NoAuthScheme : public AuthScheme<NvxCredentialIdentityBase> {
 public:
  NoAuthScheme();
  std::shared_ptr<NvxCredentialIdentityResolver> identityResolver() override { return m_identityResolver; }
  std::shared_ptr<NvxSignerBase<NvxCredentialIdentityBase>> signer() override { return m_signer; }

 private:
  std::shared_ptr<NvxNoAuthSigner> m_signer;
  // Needed even though nothing is signed: the signing dispatch treats a null identity resolver as
  // an error and also refuses to sign without an identity.
  std::shared_ptr<NoAuthIdentityResolver> m_identityResolver;
};

}  // namespace anvilo
