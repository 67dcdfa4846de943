#pragma once

#include <nvx/crt/Optional.h>
#include <nvx/crt/Types.h>
#include <nvx/crt/io/ChannelHandler.h>

#include <nvx/io/tls_channel_handler.h>

#include <cstdint>
#include <memory>

namespace Nvx {
namespace Crt {
namespace Io {

enum class TlsMode { CLIENT = 0, SERVER = 1 };

// Where a context's client certificate comes from.
enum class CertificateSource : uint32_t {
  None = 0,
  FilesOrMemory = 1,
  Pkcs11 = 2,
  SystemStorePath = 3,
  Pkcs12 = 4,
};

using TlsVersion = nvx_tls_versions;
using TlsCipherPreference = nvx_tls_cipher_pref;

struct TlsConnectionInfo {
  CertificateSource certificateSource = CertificateSource::None;
  TlsVersion minimumTlsVersion = NVX_IO_TLS_VER_SYS_DEFAULTS;
  TlsCipherPreference cipherPreference = NVX_IO_TLS_CIPHER_SYSTEM_DEFAULT;
};

// The runtime's PKCS#11 library. Nothing here creates one; callers bring it.
class Pkcs11Lib {
 public:
  explicit Pkcs11Lib(nvx_pkcs11_lib* impl) noexcept : m_impl(impl) {}
  nvx_pkcs11_lib* GetNativeHandle() const noexcept { return m_impl; }

 private:
  nvx_pkcs11_lib* m_impl;
};

// A client certificate and key held by a PKCS#11 token.
class TlsContextPkcs11Options final {
 public:
  TlsContextPkcs11Options(const std::shared_ptr<Pkcs11Lib>& pkcs11Lib, Allocator* allocator = ApiAllocator()) noexcept;

  void SetUserPin(const String& pin) noexcept { m_userPin = pin; }
  void SetSlotId(uint64_t id) noexcept { m_slotId = id; }
  void SetTokenLabel(const String& label) noexcept { m_tokenLabel = label; }
  void SetPrivateKeyObjectLabel(const String& label) noexcept { m_privateKeyObjectLabel = label; }
  void SetCertificateFilePath(const String& path) noexcept { m_certificateFilePath = path; }
  void SetCertificateFileContents(const String& contents) noexcept { m_certificateFileContents = contents; }

  // Points into this object, which must outlive its use.
  nvx_tls_ctx_pkcs11_options GetUnderlyingHandle() const noexcept;

 private:
  std::shared_ptr<Pkcs11Lib> m_pkcs11Lib;
  Optional<uint64_t> m_slotId;
  Optional<String> m_userPin;
  Optional<String> m_tokenLabel;
  Optional<String> m_privateKeyObjectLabel;
  Optional<String> m_certificateFilePath;
  Optional<String> m_certificateFileContents;
};

// The settings a TLS context is made from. Uninitialised until one of the initialisers succeeds.
class TlsContextOptions {
 public:
  TlsContextOptions() noexcept;
  virtual ~TlsContextOptions();
  TlsContextOptions(const TlsContextOptions&) = delete;
  TlsContextOptions& operator=(const TlsContextOptions&) = delete;
  TlsContextOptions(TlsContextOptions&& other) noexcept;
  TlsContextOptions& operator=(TlsContextOptions&& other) noexcept;

  explicit operator bool() const noexcept { return m_isInit; }
  // The thread's last runtime error, NVX_ERROR_UNKNOWN when none is recorded.
  int LastError() const noexcept;

  static TlsContextOptions InitDefaultClient(Allocator* allocator = ApiAllocator()) noexcept;
  static TlsContextOptions InitClientWithMtls(const char* certPath, const char* pKeyPath,
                                              Allocator* allocator = ApiAllocator()) noexcept;
  static TlsContextOptions InitClientWithMtls(const ByteCursor& cert, const ByteCursor& pkey,
                                              Allocator* allocator = ApiAllocator()) noexcept;
  static TlsContextOptions InitClientWithMtlsPkcs11(const TlsContextPkcs11Options& pkcs11Options,
                                                    Allocator* allocator = ApiAllocator()) noexcept;
  static TlsContextOptions InitClientWithMtlsSystemPath(const char* registryPath,
                                                        Allocator* allocator = ApiAllocator()) noexcept;
  static TlsContextOptions InitClientWithMtlsPkcs12(const char* pkcs12Path, const char* pkcs12Pwd,
                                                    Allocator* allocator = ApiAllocator()) noexcept;

  bool SetKeychainPath(ByteCursor& keychainPath) noexcept;
  bool SetAlpnList(const char* alpnList) noexcept;
  void SetVerifyPeer(bool verifyPeer) noexcept;
  void SetNoCertificateRevocation(bool skip) noexcept;
  void SetMinimumTlsVersion(TlsVersion minimumTlsVersion);
  void SetTlsCipherPreference(TlsCipherPreference cipherPref);
  bool OverrideDefaultTrustStore(const char* caPath, const char* caFile) noexcept;
  bool OverrideDefaultTrustStore(const ByteCursor& ca) noexcept;
  static bool IsAlpnSupported() noexcept;

  TlsConnectionInfo GetTlsConnectionInfo() const noexcept {
    return TlsConnectionInfo{m_certificateSource, m_minimumTlsVersion, m_cipherPreference};
  }
  const nvx_tls_ctx_options* GetUnderlyingHandle() const noexcept { return &m_options; }

 private:
  // Takes the other's record and settings, leaving it uninitialised with the defaults.
  void TakeFrom(TlsContextOptions& other) noexcept;

  nvx_tls_ctx_options m_options;
  TlsVersion m_minimumTlsVersion;
  TlsCipherPreference m_cipherPreference;
  CertificateSource m_certificateSource;
  bool m_isInit;
};

// The per-connection TLS settings made from a context. Each initialised object holds a reference on
// the runtime context, so it outlives the TlsContext it came from.
class TlsConnectionOptions final {
 public:
  TlsConnectionOptions() noexcept;
  TlsConnectionOptions(nvx_tls_ctx* ctx, Allocator* allocator, CertificateSource source, TlsVersion version,
                       TlsCipherPreference cipherPreference) noexcept;
  ~TlsConnectionOptions();
  TlsConnectionOptions(const TlsConnectionOptions& other) noexcept;
  TlsConnectionOptions& operator=(const TlsConnectionOptions& other) noexcept;
  TlsConnectionOptions(TlsConnectionOptions&& other) noexcept;
  TlsConnectionOptions& operator=(TlsConnectionOptions&& other) noexcept;

  bool SetServerName(ByteCursor& serverName) noexcept;
  bool SetAlpnList(const char* alpnList) noexcept;

  explicit operator bool() const noexcept { return isValid(); }
  bool isValid() const noexcept { return m_isInit; }
  int LastError() const noexcept { return m_lastError; }
  const TlsConnectionInfo& GetTlsConnectionInfo() const noexcept { return m_connectionInfo; }
  const nvx_tls_connection_options* GetUnderlyingHandle() const noexcept { return &m_tls_connection_options; }

 private:
  void CleanUp() noexcept;
  void CopyFrom(const TlsConnectionOptions& other) noexcept;
  void MoveFrom(TlsConnectionOptions& other) noexcept;

  nvx_tls_connection_options m_tls_connection_options;
  Allocator* m_allocator;
  int m_lastError;
  bool m_isInit;
  TlsConnectionInfo m_connectionInfo;
};

// A runtime TLS context in client or server mode; copies share it.
class TlsContext final {
 public:
  TlsContext() noexcept;
  TlsContext(TlsContextOptions& options, TlsMode mode, Allocator* allocator = ApiAllocator()) noexcept;

  // Uninitialised options (with one error line in the runtime log) when this context is not valid.
  TlsConnectionOptions NewConnectionOptions() const noexcept;

  explicit operator bool() const noexcept { return isValid(); }
  bool isValid() const noexcept { return m_ctx != nullptr && m_initializationError == 0; }
  int GetInitializationError() const noexcept { return m_initializationError; }
  nvx_tls_ctx* GetUnderlyingHandle() const noexcept { return m_ctx.get(); }

 private:
  std::shared_ptr<nvx_tls_ctx> m_ctx;
  int m_initializationError;
  TlsConnectionInfo m_connectionInfo;
};

using NewTlsContextImplCallback = std::function<void*(TlsContextOptions&, TlsMode, Allocator*)>;
using DeleteTlsContextImplCallback = std::function<void(void*)>;
using IsTlsAlpnSupportedCallback = std::function<bool()>;

// Base of TLS stages written as channel handlers. Nothing in this system derives from it; it keeps the
// negotiation callback of the connection options it was made with.
class TlsChannelHandler : public ChannelHandler {
 public:
  ~TlsChannelHandler() override;
  virtual String GetProtocol() = 0;

 protected:
  TlsChannelHandler(nvx_channel_slot* slot, const nvx_tls_connection_options& options,
                    Allocator* allocator = ApiAllocator());
  // Reports the negotiation's outcome to whoever made the connection options.
  void CompleteTlsNegotiation(int errorCode);

 private:
  nvx_tls_on_negotiation_result_fn* m_OnNegotiationResult;
  void* m_userData;
  nvx_byte_buf m_protocolByteBuf;
};

class ClientTlsChannelHandler : public TlsChannelHandler {
 public:
  virtual void StartNegotiation() = 0;

 protected:
  ClientTlsChannelHandler(nvx_channel_slot* slot, const nvx_tls_connection_options& options,
                          Allocator* allocator = ApiAllocator());
};

}  // namespace Io
}  // namespace Crt
}  // namespace Nvx
