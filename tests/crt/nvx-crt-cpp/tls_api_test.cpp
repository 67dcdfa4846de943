/*
 * Checks the C++ wrappers for TLS options, contexts and connections, and the default objects and
 * logging behind the API handle. Most tests drive a wrapper through one state change (initialise,
 * move, copy, assign, fail) and then compare its boolean state, its connection info and the native
 * record underneath. Logging tests install a logger on a temporary file, provoke a message, then
 * replace or remove the logger before they read the file back. Two overloaded helpers turn native
 * strings and cursors into std::string, so that comparisons go by content and length.
 */
#include "CrtTestSupport.h"

#include <nvx/crt/Api.h>
#include <nvx/crt/io/TlsOptions.h>

#include <nvx/common/error.h>

#include <string>

// Test files are compiled several to a unit: this file's names stay its own.
namespace tls_api_test {

namespace {

using namespace Nvx::Crt;
using namespace Nvx::Crt::Io;
using CrtTest::CountOccurrences;
using CrtTest::LogFile;

class TlsOptionsTest : public CrtTest::WithApiHandle {};

// Builds the string from pointer and length, so the result is a copy that does not depend on a
// terminating NUL.
std::string Text(const nvx_string* text) {
  const nvx_byte_cursor cursor = nvx_byte_cursor_from_string(text);
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

// The state expected wherever no usable options exist: a fresh object, one moved from, and one
// whose initialiser failed.
void ExpectDefaultInfo(const TlsConnectionInfo& info) {
  EXPECT_EQ(CertificateSource::None, info.certificateSource);
  EXPECT_EQ(NVX_IO_TLS_VER_SYS_DEFAULTS, info.minimumTlsVersion);
  EXPECT_EQ(NVX_IO_TLS_CIPHER_SYSTEM_DEFAULT, info.cipherPreference);
}

TEST_F(TlsOptionsTest, ContextOptionsStartUninitialisedAndInitialisersRecordTheirSource) {
  TlsContextOptions empty;
  EXPECT_FALSE(empty);
  ExpectDefaultInfo(empty.GetTlsConnectionInfo());

  TlsContextOptions client = TlsContextOptions::InitDefaultClient();
  EXPECT_TRUE(client);
  EXPECT_EQ(CertificateSource::None, client.GetTlsConnectionInfo().certificateSource);
  EXPECT_TRUE(client.GetUnderlyingHandle()->verify_peer);

  // The setter has to reach two places, the wrapper's own info and the native record, so both are
  // read back.
  client.SetMinimumTlsVersion(NVX_IO_TLS_VER_1_2);
  EXPECT_EQ(NVX_IO_TLS_VER_1_2, client.GetTlsConnectionInfo().minimumTlsVersion);
  EXPECT_EQ(NVX_IO_TLS_VER_1_2, client.GetUnderlyingHandle()->minimum_tls_version);

  // A move leaves the source uninitialised with the defaults.
  TlsContextOptions moved(std::move(client));
  EXPECT_TRUE(moved);
  EXPECT_FALSE(client);
  ExpectDefaultInfo(client.GetTlsConnectionInfo());

  // Clears the thread's earlier error first, so that the code read from LastError below comes from
  // this failed load.
  nvx_reset_error();
  TlsContextOptions mtls =
      TlsContextOptions::InitClientWithMtls("/nonexistent/ombrel/cert.pem", "/nonexistent/ombrel/key.pem");
  EXPECT_FALSE(mtls);
  EXPECT_EQ(NVX_ERROR_FILE_INVALID_PATH, mtls.LastError());
  // Pins the numeric value as well as the name: renumbering the constant would pass the line above
  // and fail here.
  EXPECT_EQ(44, mtls.LastError());
  ExpectDefaultInfo(mtls.GetTlsConnectionInfo());
}

// Overload for cursors. The TlsOptionsTest cases that follow also use it for native strings'
// counterparts held as cursors in the PKCS#11 record.
std::string Text(const nvx_byte_cursor& cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

TEST(TlsContextPkcs11OptionsTest, RecordPointsAtTheSetValuesAndLeavesTheRestEmpty) {
  // An invented handle value; the test itself compares the pointer and does not look behind it.
  auto library = std::make_shared<Pkcs11Lib>(reinterpret_cast<nvx_pkcs11_lib*>(0x1234));
  TlsContextPkcs11Options options(library);
  // The record is held by value, so setters called later do not show in it; it has to be fetched
  // again after them.
  nvx_tls_ctx_pkcs11_options record = options.GetUnderlyingHandle();
  EXPECT_EQ(library->GetNativeHandle(), record.pkcs11_lib);
  // The slot is a pointer, so null can mean "not set" while slot 0 stays a valid choice.
  EXPECT_EQ(nullptr, record.slot_id);
  EXPECT_EQ(0u, record.user_pin.len);
  EXPECT_EQ(0u, record.cert_file_contents.len);

  // Set twice on purpose: the record must show "1234", the later value, with nothing left of the
  // first.
  options.SetUserPin("first");
  options.SetUserPin("1234");
  options.SetSlotId(7);
  options.SetTokenLabel("token");
  options.SetPrivateKeyObjectLabel("key");
  options.SetCertificateFilePath("/certs/client.pem");
  record = options.GetUnderlyingHandle();
  EXPECT_EQ("1234", Text(record.user_pin));
  ASSERT_NE(nullptr, record.slot_id);
  EXPECT_EQ(7u, *record.slot_id);
  EXPECT_EQ("token", Text(record.token_label));
  EXPECT_EQ("key", Text(record.private_key_object_label));
  EXPECT_EQ("/certs/client.pem", Text(record.cert_file_path));
  // Setting the certificate's path must not fill in its contents; the two fields are separate.
  EXPECT_EQ(0u, record.cert_file_contents.len);
}

TEST_F(TlsOptionsTest, MtlsFromBytesThatAreNoPemStaysUninitialised) {
  const char notPem[] = "not a certificate";
  TlsContextOptions options = TlsContextOptions::InitClientWithMtls(
      ByteCursorFromCString(notPem), ByteCursorFromCString(notPem));
  EXPECT_FALSE(options);
  EXPECT_NE(0, options.LastError());
  ExpectDefaultInfo(options.GetTlsConnectionInfo());
}

TEST_F(TlsOptionsTest, InvalidContextLogsAndGivesUnusableConnectionOptions) {
  LogFile log;
  // Error level is enough, since the message looked for below must come out as an error.
  m_handle->InitializeLogging(LogLevel::Error, log.Get());
  TlsContext invalid;
  EXPECT_FALSE(invalid);
  TlsConnectionOptions options = invalid.NewConnectionOptions();
  EXPECT_FALSE(options);
  // The standard logger writes on its own thread; removing it flushes the file.
  m_handle->InitializeLogging(LogLevel::None, static_cast<FILE*>(nullptr));
  const std::string text = log.Text();
  EXPECT_EQ(1u, CountOccurrences(text, "Trying to call TlsContext::NewConnectionOptions from an invalid TlsContext."))
      << text;
  EXPECT_NE(std::string::npos, text.find("tls-handler")) << text;

  ByteCursor name = ByteCursorFromCString("127.0.0.1");
  // The unusable options still accept calls: each setter returns false, and the failure can be
  // read from LastError.
  EXPECT_FALSE(options.SetServerName(name));
  EXPECT_NE(0, options.LastError());
  EXPECT_FALSE(options.SetAlpnList("h2"));
}

TEST_F(TlsOptionsTest, ConnectionOptionsCopiesOutliveTheirSourceAndContext) {
  // Declared outside the block so that it is still there when the source, the context and the
  // context options have been destroyed.
  TlsConnectionOptions copy;
  {
    TlsContextOptions contextOptions = TlsContextOptions::InitDefaultClient();
    TlsContext context(contextOptions, TlsMode::CLIENT);
    ASSERT_TRUE(context) << context.GetInitializationError();
    TlsConnectionOptions source = context.NewConnectionOptions();
    ASSERT_TRUE(source);
    // Without any setter called, the negotiation timeout is 10000 ms, that is ten seconds.
    EXPECT_EQ(10000u, source.GetUnderlyingHandle()->negotiation_timeout_ms);
    EXPECT_EQ(context.GetUnderlyingHandle(), source.GetUnderlyingHandle()->ctx);
    ByteCursor name = ByteCursorFromCString("127.0.0.1");
    ASSERT_TRUE(source.SetServerName(name));
    ASSERT_TRUE(source.SetAlpnList("h2;http/1.1"));
    // The last step before the block ends. The name and ALPN list read afterwards must therefore
    // be held by the copy itself, not borrowed from the source.
    copy = source;
  }
  ASSERT_TRUE(copy);
  EXPECT_EQ("127.0.0.1", Text(copy.GetUnderlyingHandle()->server_name));
  EXPECT_EQ("h2;http/1.1", Text(copy.GetUnderlyingHandle()->alpn_list));

  TlsConnectionOptions moved(std::move(copy));
  EXPECT_TRUE(moved);
  // The moved-from object is read on purpose: the wrapper promises a defined empty state with
  // default info, not just a destructible one.
  EXPECT_FALSE(copy);
  ExpectDefaultInfo(copy.GetTlsConnectionInfo());
  EXPECT_EQ("127.0.0.1", Text(moved.GetUnderlyingHandle()->server_name));

  // Assigning an uninitialised object empties the target.
  moved = TlsConnectionOptions();
  EXPECT_FALSE(moved);
}

class ApiHandleTest : public ::testing::Test {};

TEST_F(ApiHandleTest, DefaultResolverIsSharedOverTheDefaultGroupAndReleasedDefaultsAreRemade) {
  {
    ApiHandle handle;
    // The group is made first and its pointer kept, so that later calls can show the resolver did
    // not cause a second group to be made.
    EventLoopGroup* group = ApiHandle::GetOrCreateStaticDefaultEventLoopGroup();
    ASSERT_NE(nullptr, group);
    HostResolver* resolver = ApiHandle::GetOrCreateStaticDefaultHostResolver();
    ASSERT_NE(nullptr, resolver);
    EXPECT_EQ(resolver, ApiHandle::GetOrCreateStaticDefaultHostResolver());
    EXPECT_EQ(group, ApiHandle::GetOrCreateStaticDefaultEventLoopGroup());
    EXPECT_EQ(8u, resolver->GetConfig()->max_ttl);

    // Releasing the resolver must leave the group alone. The new resolver is checked for null and
    // not against the old pointer, because a new object may be given the address just freed.
    ApiHandle::ReleaseStaticDefaultHostResolver();
    HostResolver* again = ApiHandle::GetOrCreateStaticDefaultHostResolver();
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(group, ApiHandle::GetOrCreateStaticDefaultEventLoopGroup());
    const CrtVersion version = handle.GetCrtVersion();
    EXPECT_EQ(kCrtWrapperVersion.major, version.major);
    EXPECT_EQ(kCrtWrapperVersion.patch, version.patch);
  }
  // After the handle, allocations still have a working allocator.
  EXPECT_EQ(DefaultAllocator(), ApiAllocator());
}

TEST_F(ApiHandleTest, ByoCryptoSettersOnlyWarnUnderTheTlsSubject) {
  ApiHandle handle;
  // Without a runtime logger nothing happens.
  handle.SetBYOCryptoNewSHA1Callback([](size_t, Allocator*) { return std::shared_ptr<Crypto::ByoHash>(); });

  LogFile log;
  handle.InitializeLogging(LogLevel::Warn, log.Get());
  // The callback captures this flag by reference; it must still be false at the end, which shows
  // that the setter did not run the callback.
  bool called = false;
  NewHashCallback callback = [&called](size_t, Allocator*) {
    called = true;
    return std::shared_ptr<Crypto::ByoHash>();
  };
  handle.SetBYOCryptoNewSHA1Callback(std::move(callback));
  LogFile quiet;
  // Puts a second logger in place of the first before the first file is read, so that its lines
  // have been written out by then.
  handle.InitializeLogging(LogLevel::Error, quiet.Get());
  const std::string text = log.Text();
  EXPECT_EQ(1u, CountOccurrences(text, "SetBYOCryptoNewSHA1Callback() has no effect unless compiled with BYO_CRYPTO"))
      << text;
  // Counting the level tag as well shows that the warning is the single one in the file, not one
  // among several.
  EXPECT_EQ(1u, CountOccurrences(text, "[WARN]")) << text;
  EXPECT_NE(std::string::npos, text.find("tls-handler")) << text;
  EXPECT_FALSE(called);
  // The getters give empty callbacks, which convert to false.
  EXPECT_FALSE(ApiHandle::GetBYOCryptoNewTlsContextImplCallback());
  EXPECT_FALSE(ApiHandle::GetBYOCryptoIsTlsAlpnSupportedCallback());

  // A logger above WARN drops the line.
  handle.SetBYOCryptoNewMD5Callback(nullptr);
  handle.InitializeLogging(LogLevel::None, static_cast<FILE*>(nullptr));
  EXPECT_EQ("", quiet.Text());
}

}  // namespace

}  // namespace tls_api_test
