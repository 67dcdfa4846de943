#include "io_test_util.h"

#include <nvx/common/environment.h>
#include <nvx/io/tls_channel_handler.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "TempFolder.h"

extern char **environ;

// Test files are compiled several to a unit: this file's names stay its own.
namespace tls_options_test {


namespace {

const char *kBackendVariable = "NVX_CRT_USE_NON_FIPS_TLS_13";
const char *kChildVariable = "NVX_IO_TEST_TLS_BACKEND_CHILD";

const std::string kCertBlock = "-----BEGIN CERTIFICATE-----\nAAEC\n-----END CERTIFICATE-----\n";
const std::string kKeyBlock = "-----BEGIN EC PRIVATE KEY-----\nAAEC\n-----END EC PRIVATE KEY-----\n";

nvx_byte_cursor Cursor(const std::string &s) {
    return nvx_byte_cursor_from_array(s.data(), s.size());
}

std::string Text(const nvx_byte_buf &buf) {
    return std::string(reinterpret_cast<const char *>(buf.buffer), buf.len);
}

/* ---- back-end choice, in child processes with their own environment ---- */

class TlsBackendChild : public ::testing::Test {
  protected:
    void SetUp() override {
        if (getenv(kChildVariable) == nullptr) {
            GTEST_SKIP() << "runs in the child processes that TlsBackend.ChosenOnceFromTheEnvironment starts";
        }
    }
};

TEST_F(TlsBackendChild, Checks) {
    std::string expect = getenv(kChildVariable);
    nvx_tls_ctx_options options;
    nvx_tls_ctx_options_init_default_client(&options, nvx_default_allocator());
    if (expect == "vrix") {
        for (int round = 0; round < 2; ++round) {
            /* vrix takes every cipher preference of its policy table; Secure Transport only the default. */
            EXPECT_TRUE(nvx_tls_is_cipher_pref_supported(static_cast<nvx_tls_cipher_pref>(9)));
            nvx_tls_ctx *ctx = nvx_tls_client_ctx_new(nvx_default_allocator(), &options);
            EXPECT_NE(ctx, nullptr);
            nvx_tls_ctx_release(ctx);
            /* The choice is made once: a changed environment and a second call keep it. */
            unsetenv(kBackendVariable);
            nvx_tls_init_vtable();
        }
        nvx_tls_ctx_options_clean_up(&options);
        return;
    }

    {
        io_test::CapturingLogger logger(NVX_LL_TRACE);
        nvx_tls_init_static_state(nvx_default_allocator());
        EXPECT_EQ(logger.Count("static: initializing TLS implementation as Apple SecureTransport."), 1u);
        EXPECT_EQ(logger.Count("static: ALPN support detected."), 1u);
    }
    EXPECT_TRUE(nvx_tls_is_alpn_available());
    EXPECT_TRUE(nvx_tls_is_cipher_pref_supported(NVX_IO_TLS_CIPHER_SYSTEM_DEFAULT));
    EXPECT_FALSE(nvx_tls_is_cipher_pref_supported(static_cast<nvx_tls_cipher_pref>(3)));

    nvx_tls_ctx *ctx = nvx_tls_client_ctx_new(nvx_default_allocator(), &options);
    ASSERT_NE(ctx, nullptr);
    nvx_tls_connection_options conn;
    nvx_tls_connection_options_init_from_ctx(&conn, ctx);
    nvx_tls_ctx_release(ctx); /* the connection options keep it alive */
    {
        /* The shipped session layer makes a context for every handler. */
        io_test::CapturingLogger logger(NVX_LL_TRACE);
        nvx_channel_handler *handler = nvx_tls_client_handler_new(nvx_default_allocator(), &conn, nullptr);
        EXPECT_NE(handler, nullptr);
        EXPECT_EQ(logger.Count(": failed to initialize an SSL Context."), 0u);
        if (handler) {
            nvx_channel_handler_destroy(handler);
        }
    }
    nvx_tls_connection_options_clean_up(&conn);

    nvx_tls_ctx_options_set_tls_cipher_preference(&options, static_cast<nvx_tls_cipher_pref>(3));
    nvx_reset_error();
    EXPECT_EQ(nvx_tls_client_ctx_new(nvx_default_allocator(), &options), nullptr);
    EXPECT_EQ(nvx_last_error(), NVX_IO_TLS_CIPHER_PREF_UNSUPPORTED);
    nvx_tls_ctx_options_clean_up(&options);

    /* The shipped certificate layer makes no anchors: a custom CA fails the context. */
    nvx_tls_ctx_options_init_default_client(&options, nvx_default_allocator());
    nvx_byte_cursor ca = Cursor(kCertBlock);
    ASSERT_EQ(nvx_tls_ctx_options_override_default_trust_store(&options, &ca), 0);
    {
        io_test::CapturingLogger logger(NVX_LL_TRACE);
        nvx_reset_error();
        EXPECT_EQ(nvx_tls_client_ctx_new(nvx_default_allocator(), &options), nullptr);
        EXPECT_EQ(nvx_last_error(), NVX_IO_FILE_VALIDATION_FAILURE);
        EXPECT_EQ(logger.Count("static: failed to import custom CA with error 1038"), 1u);
    }
    nvx_tls_ctx_options_clean_up(&options);

    /* A byte outside ASCII inside a certificate block fails before any import. */
    std::string cert = "-----BEGIN CERTIFICATE-----\nAA\xc3\xa9" "EC\n-----END CERTIFICATE-----\n";
    nvx_byte_cursor cert_cursor = Cursor(cert), key_cursor = Cursor(kKeyBlock);
    ASSERT_EQ(nvx_tls_ctx_options_init_client_mtls(&options, nvx_default_allocator(), &cert_cursor, &key_cursor), 0);
    nvx_reset_error();
    EXPECT_EQ(nvx_tls_client_ctx_new(nvx_default_allocator(), &options), nullptr);
    EXPECT_EQ(nvx_last_error(), NVX_IO_FILE_VALIDATION_FAILURE);
    nvx_tls_ctx_options_clean_up(&options);
}

TEST(TlsBackend, ChosenOnceFromTheEnvironment) {
    char self[4096] = {0};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    struct Case {
        const char *value; /* null: unset */
        const char *expect;
    } cases[] = {{nullptr, "securetransport"}, {"", "securetransport"}, {"1", "vrix"}};
    for (const Case &c : cases) {
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) {
            if (strncmp(*e, kBackendVariable, strlen(kBackendVariable)) != 0) {
                env.emplace_back(*e);
            }
        }
        if (c.value) {
            env.push_back(std::string(kBackendVariable) + "=" + c.value);
        }
        env.push_back(std::string(kChildVariable) + "=" + c.expect);
        std::vector<char *> envp;
        for (std::string &s : env) {
            envp.push_back(s.data());
        }
        envp.push_back(nullptr);
        const char *argv[] = {self, "--gtest_filter=TlsBackendChild.*", nullptr};
        pid_t pid = -1;
        ASSERT_EQ(0, posix_spawn(&pid, self, nullptr, nullptr, const_cast<char **>(argv), envp.data()));
        int status = -1;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the child for " << (c.value ? c.value : "(unset)") << " failed; its output is above";
    }
}

/* ---- options records ---- */

TEST(TlsOptions, DefaultClientAndServerOptions) {
    nvx_tls_ctx_options options;
    nvx_tls_ctx_options_init_default_client(&options, nvx_default_allocator());
    EXPECT_EQ(options.minimum_tls_version, NVX_IO_TLS_VER_SYS_DEFAULTS);
    EXPECT_EQ(options.cipher_pref, NVX_IO_TLS_CIPHER_SYSTEM_DEFAULT);
    EXPECT_TRUE(options.verify_peer);
    EXPECT_EQ(options.max_fragment_size, 16384u);
    EXPECT_EQ(options.secitem_options.certificate_label, nullptr);
    ASSERT_EQ(nvx_tls_ctx_options_set_alpn_list(&options, "h2;http/1.1"), 0);
    EXPECT_STREQ(nvx_string_c_str(options.alpn_list), "h2;http/1.1");
    nvx_tls_ctx_options_clean_up(&options);

    std::string cert = "junk before\n" + kCertBlock + "junk after\n";
    std::string key = "Bag Attributes\n" + kKeyBlock;
    nvx_byte_cursor cert_cursor = Cursor(cert), key_cursor = Cursor(key);
    ASSERT_EQ(nvx_tls_ctx_options_init_default_server(&options, nvx_default_allocator(), &cert_cursor, &key_cursor), 0);
    EXPECT_FALSE(options.verify_peer);
    EXPECT_EQ(Text(options.certificate), kCertBlock);
    EXPECT_EQ(Text(options.private_key), kKeyBlock);
    nvx_tls_ctx_options_clean_up(&options);
}

TEST(TlsOptions, RefusedInputs) {
    nvx_tls_ctx_options options;
    std::string not_pem = "no blocks here";
    nvx_byte_cursor bad = Cursor(not_pem), good = Cursor(kCertBlock);
    {
        io_test::CapturingLogger logger(NVX_LL_TRACE);
        nvx_reset_error();
        EXPECT_EQ(nvx_tls_ctx_options_init_client_mtls(&options, nvx_default_allocator(), &good, &bad), -1);
        EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(logger.Count("static: Invalid private key. File must contain PEM encoded data"), 1u);
        EXPECT_EQ(options.allocator, nullptr); /* cleaned up */
    }

    EXPECT_EQ(nvx_tls_ctx_options_init_client_mtls_from_system_path(&options, nvx_default_allocator(), "x"), -1);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_PLATFORM_NOT_SUPPORTED);

    nvx_tls_ctx_pkcs11_options pkcs11{};
    pkcs11.cert_file_path = nvx_byte_cursor_from_c_str("/tmp/cert.pem");
    pkcs11.cert_file_contents = good;
    EXPECT_EQ(nvx_tls_ctx_options_init_client_mtls_with_pkcs11(&options, nvx_default_allocator(), &pkcs11), -1);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);

    nvx_tls_ctx_options_init_default_client(&options, nvx_default_allocator());
    nvx_secitem_options secitem{};
    nvx_reset_error();
    EXPECT_EQ(nvx_tls_ctx_options_set_secitem_options(&options, &secitem), -1);
    EXPECT_EQ(nvx_last_error(), 0);
    nvx_byte_cursor keychain = nvx_byte_cursor_from_c_str("/tmp/k.keychain");
    {
        io_test::CapturingLogger logger(NVX_LL_TRACE);
        EXPECT_EQ(nvx_tls_ctx_options_set_keychain_path(&options, &keychain), 0);
        EXPECT_EQ(logger.Count("static: Keychain path is deprecated."), 1u);
    }
    EXPECT_STREQ(nvx_string_c_str(options.keychain_path), "/tmp/k.keychain");
    nvx_tls_ctx_options_clean_up(&options);
}

TEST(TlsOptions, TrustStoreIsSetOnce) {
    std::string path = OmbrelTest::TempPattern("tls-ca-");
    int fd = mkstemp(path.data());
    std::string file_text = "comment\n" + kCertBlock;
    ASSERT_EQ(write(fd, file_text.data(), file_text.size()), static_cast<ssize_t>(file_text.size()));
    close(fd);

    nvx_tls_ctx_options options;
    nvx_tls_ctx_options_init_default_client(&options, nvx_default_allocator());
    nvx_byte_cursor ca = Cursor(kCertBlock);
    ASSERT_EQ(nvx_tls_ctx_options_override_default_trust_store(&options, &ca), 0);
    EXPECT_EQ(Text(options.ca_file), kCertBlock);
    nvx_reset_error();
    EXPECT_EQ(nvx_tls_ctx_options_override_default_trust_store(&options, &ca), -1);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_STATE);
    EXPECT_EQ(nvx_tls_ctx_options_override_default_trust_store_from_path(&options, "/etc/ssl/certs", path.c_str()), -1);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_STATE);
    EXPECT_EQ(options.ca_path, nullptr); /* nothing stored on failure */
    ASSERT_EQ(nvx_tls_ctx_options_override_default_trust_store_from_path(&options, "/etc/ssl/certs", nullptr), 0);
    EXPECT_STREQ(nvx_string_c_str(options.ca_path), "/etc/ssl/certs");
    nvx_tls_ctx_options_clean_up(&options);

    nvx_tls_ctx_options_init_default_client(&options, nvx_default_allocator());
    ASSERT_EQ(nvx_tls_ctx_options_override_default_trust_store_from_path(&options, nullptr, path.c_str()), 0);
    EXPECT_EQ(Text(options.ca_file), kCertBlock);
    nvx_tls_ctx_options_clean_up(&options);

    nvx_tls_ctx_options_init_default_client(&options, nvx_default_allocator());
    std::string not_pem = "nothing";
    nvx_byte_cursor bad = Cursor(not_pem);
    EXPECT_EQ(nvx_tls_ctx_options_override_default_trust_store(&options, &bad), -1);
    EXPECT_FALSE(nvx_tls_options_buf_is_set(&options.ca_file));
    nvx_tls_ctx_options_clean_up(&options);
    unlink(path.c_str());
}

TEST(TlsOptions, ConnectionOptionsCopyOwnTheirStringsAndContext) {
    nvx_tls_ctx_options options;
    nvx_tls_ctx_options_init_default_client(&options, nvx_default_allocator());
    nvx_tls_ctx *ctx = nvx_tls_client_ctx_new(nvx_default_allocator(), &options);
    ASSERT_NE(ctx, nullptr);
    nvx_tls_ctx_options_clean_up(&options);

    nvx_tls_connection_options from;
    nvx_tls_connection_options_init_from_ctx(&from, ctx);
    EXPECT_EQ(from.negotiation_timeout_ms, 10000u);
    nvx_byte_cursor host = nvx_byte_cursor_from_c_str("localhost");
    ASSERT_EQ(nvx_tls_connection_options_set_server_name(&from, nvx_default_allocator(), &host), 0);
    ASSERT_EQ(nvx_tls_connection_options_set_alpn_list(&from, nvx_default_allocator(), "h2"), 0);

    nvx_tls_connection_options to{};
    ASSERT_EQ(nvx_tls_connection_options_copy(&to, &from), 0);
    EXPECT_NE(to.server_name, from.server_name);
    nvx_tls_connection_options_clean_up(&from);
    nvx_tls_ctx_release(ctx); /* the copy holds the last reference */
    EXPECT_STREQ(nvx_string_c_str(to.server_name), "localhost");
    EXPECT_STREQ(nvx_string_c_str(to.alpn_list), "h2");
    EXPECT_EQ(to.ctx, ctx);
    nvx_tls_connection_options_clean_up(&to);
}

TEST(TlsOptions, NamesAndErrorClasses) {
    EXPECT_STREQ(nvx_tls_version_to_string(NVX_IO_TLS_VER_SYS_DEFAULTS), "system defaults");
    EXPECT_STREQ(nvx_tls_version_to_string(NVX_IO_TLS_VER_1_2), "TLS1.2");
    EXPECT_STREQ(nvx_tls_version_to_string(static_cast<nvx_tls_versions>(5)), "unrecognized");
    EXPECT_STREQ(nvx_tls_hash_algorithm_str(NVX_TLS_HASH_UNKNOWN), "<UNKNOWN HASH ALGORITHM>");
    EXPECT_STREQ(nvx_tls_hash_algorithm_str(static_cast<nvx_tls_hash_algorithm>(6)), "<UNKNOWN HASH ALGORITHM>");
    EXPECT_STREQ(nvx_tls_hash_algorithm_str(NVX_TLS_HASH_SHA384), "SHA384");
    EXPECT_STREQ(nvx_tls_signature_algorithm_str(NVX_TLS_SIGNATURE_ECDSA), "ECDSA");
    EXPECT_STREQ(nvx_tls_key_operation_type_str(static_cast<nvx_tls_key_operation_type>(9)), "<UNKNOWN OPERATION TYPE>");
    EXPECT_FALSE(nvx_error_code_is_tls(1173));
    EXPECT_TRUE(nvx_error_code_is_tls(1190));
    EXPECT_TRUE(nvx_error_code_is_tls(NVX_IO_TLS_NEGOTIATION_TIMEOUT));
    EXPECT_FALSE(nvx_error_code_is_tls(NVX_ERROR_INVALID_ARGUMENT));
    EXPECT_EQ(nvx_tls_key_operation_get_type(nullptr), NVX_TLS_KEY_OPERATION_UNKNOWN);
    EXPECT_EQ(nvx_tls_key_operation_get_input(nullptr).len, 0u);
}

} // namespace

}  // namespace tls_options_test
