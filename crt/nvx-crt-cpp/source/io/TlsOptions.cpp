#include <nvx/crt/io/TlsOptions.h>

#include <nvx/common/error.h>
#include <nvx/common/logging.h>
#include <nvx/io/io.h>

#include <cstring>
#include <new>

namespace Nvx {
namespace Crt {
namespace Io {

namespace {

ByteCursor CursorOf(const Optional<String>& text) noexcept {
  return text ? ByteCursorFromString(*text) : nvx_byte_cursor{0, nullptr};
}

}  // namespace

TlsContextPkcs11Options::TlsContextPkcs11Options(const std::shared_ptr<Pkcs11Lib>& pkcs11Lib, Allocator*) noexcept
    : m_pkcs11Lib(pkcs11Lib) {}

nvx_tls_ctx_pkcs11_options TlsContextPkcs11Options::GetUnderlyingHandle() const noexcept {
  nvx_tls_ctx_pkcs11_options options{};
  options.pkcs11_lib = m_pkcs11Lib ? m_pkcs11Lib->GetNativeHandle() : nullptr;
  options.user_pin = CursorOf(m_userPin);
  options.slot_id = m_slotId ? &*m_slotId : nullptr;
  options.token_label = CursorOf(m_tokenLabel);
  options.private_key_object_label = CursorOf(m_privateKeyObjectLabel);
  options.cert_file_path = CursorOf(m_certificateFilePath);
  options.cert_file_contents = CursorOf(m_certificateFileContents);
  return options;
}

TlsContextOptions::TlsContextOptions() noexcept
    : m_options{},
      m_minimumTlsVersion(NVX_IO_TLS_VER_SYS_DEFAULTS),
      m_cipherPreference(NVX_IO_TLS_CIPHER_SYSTEM_DEFAULT),
      m_certificateSource(CertificateSource::None),
      m_isInit(false) {}

TlsContextOptions::~TlsContextOptions() {
  if (m_isInit) {
    nvx_tls_ctx_options_clean_up(&m_options);
  }
}

void TlsContextOptions::TakeFrom(TlsContextOptions& other) noexcept {
  m_options = other.m_options;
  m_minimumTlsVersion = other.m_minimumTlsVersion;
  m_cipherPreference = other.m_cipherPreference;
  m_certificateSource = other.m_certificateSource;
  m_isInit = other.m_isInit;
  other.m_options = {};
  other.m_minimumTlsVersion = NVX_IO_TLS_VER_SYS_DEFAULTS;
  other.m_cipherPreference = NVX_IO_TLS_CIPHER_SYSTEM_DEFAULT;
  other.m_certificateSource = CertificateSource::None;
  other.m_isInit = false;
}

TlsContextOptions::TlsContextOptions(TlsContextOptions&& other) noexcept : TlsContextOptions() { TakeFrom(other); }

TlsContextOptions& TlsContextOptions::operator=(TlsContextOptions&& other) noexcept {
  if (this != &other) {
    if (m_isInit) {
      nvx_tls_ctx_options_clean_up(&m_options);
    }
    TakeFrom(other);
  }
  return *this;
}

int TlsContextOptions::LastError() const noexcept { return LastErrorOrUnknown(); }

TlsContextOptions TlsContextOptions::InitDefaultClient(Allocator* allocator) noexcept {
  TlsContextOptions context;
  nvx_tls_ctx_options_init_default_client(&context.m_options, allocator);
  context.m_isInit = true;
  return context;
}

// Shared tail of the initialisers that can fail: the source is recorded only on success.
#define NVX_CRT_TLS_INIT(call, source)            \
  TlsContextOptions context;                      \
  if ((call) == NVX_OP_SUCCESS) {                 \
    context.m_certificateSource = (source);       \
    context.m_isInit = true;                      \
  }                                               \
  return context

TlsContextOptions TlsContextOptions::InitClientWithMtls(const char* certPath, const char* pKeyPath,
                                                        Allocator* allocator) noexcept {
  NVX_CRT_TLS_INIT(nvx_tls_ctx_options_init_client_mtls_from_path(&context.m_options, allocator, certPath, pKeyPath),
                   CertificateSource::FilesOrMemory);
}

TlsContextOptions TlsContextOptions::InitClientWithMtls(const ByteCursor& cert, const ByteCursor& pkey,
                                                        Allocator* allocator) noexcept {
  NVX_CRT_TLS_INIT(nvx_tls_ctx_options_init_client_mtls(&context.m_options, allocator, &cert, &pkey),
                   CertificateSource::FilesOrMemory);
}

TlsContextOptions TlsContextOptions::InitClientWithMtlsPkcs11(const TlsContextPkcs11Options& pkcs11Options,
                                                              Allocator* allocator) noexcept {
  const nvx_tls_ctx_pkcs11_options record = pkcs11Options.GetUnderlyingHandle();
  NVX_CRT_TLS_INIT(nvx_tls_ctx_options_init_client_mtls_with_pkcs11(&context.m_options, allocator, &record),
                   CertificateSource::Pkcs11);
}

TlsContextOptions TlsContextOptions::InitClientWithMtlsSystemPath(const char* registryPath,
                                                                  Allocator* allocator) noexcept {
  NVX_CRT_TLS_INIT(nvx_tls_ctx_options_init_client_mtls_from_system_path(&context.m_options, allocator, registryPath),
                   CertificateSource::SystemStorePath);
}

TlsContextOptions TlsContextOptions::InitClientWithMtlsPkcs12(const char* pkcs12Path, const char* pkcs12Pwd,
                                                              Allocator* allocator) noexcept {
  const nvx_byte_cursor password = nvx_byte_cursor_from_c_str(pkcs12Pwd);
  NVX_CRT_TLS_INIT(nvx_tls_ctx_options_init_client_mtls_pkcs12_from_path(&context.m_options, allocator, pkcs12Path,
                                                                         &password),
                   CertificateSource::Pkcs12);
}

#undef NVX_CRT_TLS_INIT

bool TlsContextOptions::SetKeychainPath(ByteCursor& keychainPath) noexcept {
  return nvx_tls_ctx_options_set_keychain_path(&m_options, &keychainPath) == NVX_OP_SUCCESS;
}

bool TlsContextOptions::SetAlpnList(const char* alpnList) noexcept {
  return nvx_tls_ctx_options_set_alpn_list(&m_options, alpnList) == NVX_OP_SUCCESS;
}

void TlsContextOptions::SetVerifyPeer(bool verifyPeer) noexcept {
  nvx_tls_ctx_options_set_verify_peer(&m_options, verifyPeer);
}

void TlsContextOptions::SetNoCertificateRevocation(bool skip) noexcept {
  nvx_tls_ctx_options_set_no_certificate_revocation(&m_options, skip);
}

void TlsContextOptions::SetMinimumTlsVersion(TlsVersion minimumTlsVersion) {
  nvx_tls_ctx_options_set_minimum_tls_version(&m_options, minimumTlsVersion);
  m_minimumTlsVersion = minimumTlsVersion;
}

void TlsContextOptions::SetTlsCipherPreference(TlsCipherPreference cipherPref) {
  nvx_tls_ctx_options_set_tls_cipher_preference(&m_options, cipherPref);
  m_cipherPreference = cipherPref;
}

bool TlsContextOptions::OverrideDefaultTrustStore(const char* caPath, const char* caFile) noexcept {
  return nvx_tls_ctx_options_override_default_trust_store_from_path(&m_options, caPath, caFile) == NVX_OP_SUCCESS;
}

bool TlsContextOptions::OverrideDefaultTrustStore(const ByteCursor& ca) noexcept {
  return nvx_tls_ctx_options_override_default_trust_store(&m_options, &ca) == NVX_OP_SUCCESS;
}

bool TlsContextOptions::IsAlpnSupported() noexcept { return nvx_tls_is_alpn_available(); }

TlsConnectionOptions::TlsConnectionOptions() noexcept
    : m_tls_connection_options{}, m_allocator(nullptr), m_lastError(0), m_isInit(false), m_connectionInfo{} {}

TlsConnectionOptions::TlsConnectionOptions(nvx_tls_ctx* ctx, Allocator* allocator, CertificateSource source,
                                           TlsVersion version, TlsCipherPreference cipherPreference) noexcept
    : m_tls_connection_options{},
      m_allocator(allocator),
      m_lastError(0),
      m_isInit(true),
      m_connectionInfo{source, version, cipherPreference} {
  nvx_tls_connection_options_init_from_ctx(&m_tls_connection_options, ctx);
}

TlsConnectionOptions::~TlsConnectionOptions() { CleanUp(); }

void TlsConnectionOptions::CleanUp() noexcept {
  if (m_isInit) {
    nvx_tls_connection_options_clean_up(&m_tls_connection_options);
    m_isInit = false;
  }
  m_tls_connection_options = {};
}

void TlsConnectionOptions::CopyFrom(const TlsConnectionOptions& other) noexcept {
  CleanUp();
  m_connectionInfo = TlsConnectionInfo{};
  if (!other.m_isInit) {
    return;
  }
  m_allocator = other.m_allocator;
  m_connectionInfo = other.m_connectionInfo;
  if (nvx_tls_connection_options_copy(&m_tls_connection_options, &other.m_tls_connection_options) ==
      NVX_OP_SUCCESS) {
    m_isInit = true;
  } else {
    m_tls_connection_options = {};
    m_lastError = LastErrorOrUnknown();
  }
}

void TlsConnectionOptions::MoveFrom(TlsConnectionOptions& other) noexcept {
  CleanUp();
  m_tls_connection_options = other.m_tls_connection_options;
  m_allocator = other.m_allocator;
  m_lastError = other.m_lastError;
  m_isInit = other.m_isInit;
  m_connectionInfo = other.m_connectionInfo;
  other.m_tls_connection_options = {};
  other.m_isInit = false;
  other.m_connectionInfo = TlsConnectionInfo{};
}

TlsConnectionOptions::TlsConnectionOptions(const TlsConnectionOptions& other) noexcept : TlsConnectionOptions() {
  CopyFrom(other);
}

TlsConnectionOptions& TlsConnectionOptions::operator=(const TlsConnectionOptions& other) noexcept {
  if (this != &other) {
    CopyFrom(other);
  }
  return *this;
}

TlsConnectionOptions::TlsConnectionOptions(TlsConnectionOptions&& other) noexcept : TlsConnectionOptions() {
  MoveFrom(other);
}

TlsConnectionOptions& TlsConnectionOptions::operator=(TlsConnectionOptions&& other) noexcept {
  if (this != &other) {
    MoveFrom(other);
  }
  return *this;
}

bool TlsConnectionOptions::SetServerName(ByteCursor& serverName) noexcept {
  if (m_isInit &&
      nvx_tls_connection_options_set_server_name(&m_tls_connection_options, m_allocator, &serverName) ==
          NVX_OP_SUCCESS) {
    return true;
  }
  m_lastError = LastErrorOrUnknown();
  return false;
}

bool TlsConnectionOptions::SetAlpnList(const char* alpnList) noexcept {
  if (m_isInit &&
      nvx_tls_connection_options_set_alpn_list(&m_tls_connection_options, m_allocator, alpnList) ==
          NVX_OP_SUCCESS) {
    return true;
  }
  m_lastError = LastErrorOrUnknown();
  return false;
}

TlsContext::TlsContext() noexcept : m_initializationError(0) {}

TlsContext::TlsContext(TlsContextOptions& options, TlsMode mode, Allocator* allocator) noexcept
    : m_initializationError(0), m_connectionInfo(options.GetTlsConnectionInfo()) {
  nvx_tls_ctx* ctx = mode == TlsMode::SERVER ? nvx_tls_server_ctx_new(allocator, options.GetUnderlyingHandle())
                                             : nvx_tls_client_ctx_new(allocator, options.GetUnderlyingHandle());
  if (ctx == nullptr) {
    m_initializationError = LastErrorOrUnknown();
    return;
  }
  try {
    m_ctx.reset(ctx, nvx_tls_ctx_release);
  } catch (const std::bad_alloc&) {
    // The shared count could not be made: reset has released the context through its deleter.
    m_initializationError = NVX_ERROR_OOM;
  }
}

TlsConnectionOptions TlsContext::NewConnectionOptions() const noexcept {
  if (!isValid()) {
    NVX_LOGF_ERROR(NVX_LS_IO_TLS, "Trying to call TlsContext::NewConnectionOptions from an invalid TlsContext.");
    return TlsConnectionOptions();
  }
  return TlsConnectionOptions(m_ctx.get(), m_ctx->alloc, m_connectionInfo.certificateSource,
                              m_connectionInfo.minimumTlsVersion, m_connectionInfo.cipherPreference);
}

TlsChannelHandler::TlsChannelHandler(nvx_channel_slot*, const nvx_tls_connection_options& options,
                                     Allocator* allocator)
    : ChannelHandler(allocator),
      m_OnNegotiationResult(options.on_negotiation_result),
      m_userData(options.user_data),
      m_protocolByteBuf{} {
  nvx_byte_buf_init(&m_protocolByteBuf, allocator, 16);
}

TlsChannelHandler::~TlsChannelHandler() { nvx_byte_buf_clean_up(&m_protocolByteBuf); }

void TlsChannelHandler::CompleteTlsNegotiation(int errorCode) {
  if (m_OnNegotiationResult != nullptr) {
    m_OnNegotiationResult(&m_handler, GetSlot(), errorCode, m_userData);
  }
}

ClientTlsChannelHandler::ClientTlsChannelHandler(nvx_channel_slot* slot, const nvx_tls_connection_options& options,
                                                 Allocator* allocator)
    : TlsChannelHandler(slot, options, allocator) {}

}  // namespace Io
}  // namespace Crt
}  // namespace Nvx
