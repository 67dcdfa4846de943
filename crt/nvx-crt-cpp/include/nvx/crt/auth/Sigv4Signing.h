#pragma once

// Signing a runtime HTTP request with the runtime's version-4 signer (symmetric, asymmetric or the
// object store's express form): a configuration that owns its texts and credentials, and a signer
// whose completion callback may run on another thread.

#include <nvx/crt/DateTime.h>
#include <nvx/crt/Types.h>
#include <nvx/crt/auth/Credentials.h>
#include <nvx/crt/http/HttpConnection.h>

#include <nvx/auth/signing_config.h>

#include <functional>
#include <memory>

namespace Nvx {
namespace Crt {
namespace Auth {

// The fixed texts a signer may put in place of the payload hash.
namespace SignedBodyValue {
const char* EmptySha256Str();
const char* UnsignedPayloadStr();
const char* StreamingNvx4HmacSha256PayloadStr();
const char* StreamingNvx4HmacSha256EventsStr();
}  // namespace SignedBodyValue

enum class SigningAlgorithm : int32_t { SigV4 = 0, SigV4A = 1, SigV4ZibExpress = 2 };
enum class SignatureType : int32_t { HttpRequestViaHeaders = 0, HttpRequestViaQueryParams = 1 };
enum class SignedBodyHeaderType : int32_t { None = 0, XNvzContentSha256 = 1 };

using ShouldSignHeaderCb = bool (*)(const nvx_byte_cursor* name, void* userData);

class ISigningConfig {
 public:
  virtual ~ISigningConfig() = default;
  virtual int GetType() const noexcept = 0;
};

// A signing configuration: a value filled by its setters and read by the runtime signer, which
// copies what it needs when signing starts.
class NvxSigningConfig final : public ISigningConfig {
 public:
  explicit NvxSigningConfig(Allocator* allocator = ApiAllocator());
  NvxSigningConfig(const NvxSigningConfig&) = delete;
  NvxSigningConfig& operator=(const NvxSigningConfig&) = delete;

  int GetType() const noexcept override { return NVX_SIGNING_CONFIG_NVX; }

  void SetSigningAlgorithm(SigningAlgorithm algorithm) noexcept;
  SigningAlgorithm GetSigningAlgorithm() const noexcept;
  // Other runtime signature kinds pass through unchanged.
  void SetSignatureType(SignatureType signatureType) noexcept;
  SignatureType GetSignatureType() const noexcept;
  void SetRegion(const String& region) noexcept;
  const String& GetRegion() const noexcept { return m_signingRegion; }
  void SetService(const String& service) noexcept;
  const String& GetService() const noexcept { return m_serviceName; }
  void SetSigningTimepoint(const DateTime& date) noexcept;
  DateTime GetSigningTimepoint() const noexcept;
  void SetUseDoubleUriEncode(bool useDoubleUriEncode) noexcept;
  bool GetUseDoubleUriEncode() const noexcept;
  void SetShouldNormalizeUriPath(bool shouldNormalizeUriPath) noexcept;
  bool GetShouldNormalizeUriPath() const noexcept;
  void SetOmitSessionToken(bool omitSessionToken) noexcept;
  bool GetOmitSessionToken() const noexcept;
  void SetShouldSignHeaderCallback(ShouldSignHeaderCb callback) noexcept;
  ShouldSignHeaderCb GetShouldSignHeaderCallback() const noexcept;
  void SetShouldSignHeaderUserData(void* userData) noexcept;
  void* GetShouldSignHeaderUserData() const noexcept;
  void SetSignedBodyValue(const String& signedBodyValue) noexcept;
  const String& GetSignedBodyValue() const noexcept { return m_signedBodyValue; }
  void SetSignedBodyHeader(SignedBodyHeaderType signedBodyHeaderType) noexcept;
  SignedBodyHeaderType GetSignedBodyHeader() const noexcept;
  void SetExpirationInSeconds(uint64_t expirationInSeconds) noexcept;
  uint64_t GetExpirationInSeconds() const noexcept;
  void SetCredentialsProvider(const std::shared_ptr<ICredentialsProvider>& credentialsProvider) noexcept;
  const std::shared_ptr<ICredentialsProvider>& GetCredentialsProvider() const noexcept { return m_credentialsProvider; }
  void SetCredentials(const std::shared_ptr<Credentials>& credentials) noexcept;
  const std::shared_ptr<Credentials>& GetCredentials() const noexcept { return m_credentials; }

  const nvx_signing_config_nvx* GetUnderlyingHandle() const noexcept { return &m_config; }

 private:
  Allocator* m_allocator;
  std::shared_ptr<ICredentialsProvider> m_credentialsProvider;
  std::shared_ptr<Credentials> m_credentials;
  nvx_signing_config_nvx m_config;
  String m_signingRegion;
  String m_serviceName;
  String m_signedBodyValue;
};

using OnHttpRequestSigningComplete =
    std::function<void(const std::shared_ptr<Http::HttpRequest>& request, int errorCode)>;

class IHttpRequestSigner {
 public:
  virtual ~IHttpRequestSigner() = default;
  virtual bool SignRequest(const std::shared_ptr<Http::HttpRequest>& request, const ISigningConfig& config,
                           const OnHttpRequestSigningComplete& completionCallback) = 0;
  virtual bool IsValid() const = 0;
};

class Sigv4HttpRequestSigner final : public IHttpRequestSigner {
 public:
  explicit Sigv4HttpRequestSigner(Allocator* allocator = ApiAllocator());

  // True when signing started: the callback then runs exactly once, possibly before this returns,
  // possibly on another thread, with 0 only when the request was signed. False: never called back,
  // the reason is the thread's last error.
  bool SignRequest(const std::shared_ptr<Http::HttpRequest>& request, const ISigningConfig& config,
                   const OnHttpRequestSigningComplete& completionCallback) override;
  bool IsValid() const override { return true; }

 private:
  Allocator* m_allocator;
};

}  // namespace Auth
}  // namespace Crt
}  // namespace Nvx
