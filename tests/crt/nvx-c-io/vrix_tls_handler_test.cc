#include "io_test_util.h"

#include <nvx/common/ref_count.h>
#include <nvx/io/io.h>
#include <nvx/io/tls_channel_handler.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

const char *kBackendVariable = "NVX_CRT_USE_NON_FIPS_TLS_13";
const char *kChildVariable = "NVX_IO_TEST_VRIX_CHILD";

const std::string kCertBlock = "-----BEGIN CERTIFICATE-----\nAAEC\n-----END CERTIFICATE-----\n";

/* The back end is chosen once per process, so every vrix check runs in a child started with the variable set. */
void RunChildren(const char *filter) {
    char self[4096] = {0};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        if (strncmp(*e, kBackendVariable, strlen(kBackendVariable)) != 0) {
            env.emplace_back(*e);
        }
    }
    env.push_back(std::string(kBackendVariable) + "=1");
    env.push_back(std::string(kChildVariable) + "=1");
    std::vector<char *> envp;
    for (std::string &s : env) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::string filter_arg = std::string("--gtest_filter=") + filter;
    const char *argv[] = {self, filter_arg.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(0, posix_spawn(&pid, self, nullptr, nullptr, const_cast<char **>(argv), envp.data()));
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the vrix child failed; its output is above";
}

class VrixChild : public ::testing::Test {
  protected:
    void SetUp() override {
        if (getenv(kChildVariable) == nullptr) {
            GTEST_SKIP() << "runs in the child process that VrixBackend.ContextsInAChild starts";
        }
    }
};

/* Builds a client context from the options and returns the error raised (0 on success). */
int TryClientCtx(nvx_tls_ctx_options *options) {
    nvx_reset_error();
    nvx_tls_ctx *ctx = nvx_tls_client_ctx_new(nvx_default_allocator(), options);
    if (ctx == nullptr) {
        return nvx_last_error();
    }
    nvx_tls_ctx_release(ctx);
    return 0;
}

TEST_F(VrixChild, SecurityPolicyFollowsMinimumVersionAndCipherPreference) {
    EXPECT_TRUE(nvx_tls_is_alpn_available());
    for (int pref : {0, 7, 8, 9, 10, 11}) {
        EXPECT_TRUE(nvx_tls_is_cipher_pref_supported(static_cast<nvx_tls_cipher_pref>(pref))) << pref;
    }
    for (int pref : {1, 3, 6, 12}) {
        EXPECT_FALSE(nvx_tls_is_cipher_pref_supported(static_cast<nvx_tls_cipher_pref>(pref))) << pref;
    }

    struct Case {
        int minimum; /* -1: left at the default */
        int pref;
        const char *line;
    } cases[] = {
        /* No minimum picks TLS 1.2, never the TLS 1.0 policy; an SSLv3 minimum still gets TLS 1.0 at least. */
        {-1, 0, "Set security policy to NVX-CRT-SDK-TLSv1.2-2025-PQ (minimum_tls_version: 128; cipher_pref: 0)"},
        {NVX_IO_TLS_VER_SSLV3, 0, "Set security policy to NVX-CRT-SDK-TLSv1.0-2023 (minimum_tls_version: 0; cipher_pref: 0)"},
        {NVX_IO_TLS_VER_1_1, 0, "Set security policy to NVX-CRT-SDK-TLSv1.1-2023 (minimum_tls_version: 2; cipher_pref: 0)"},
        {NVX_IO_TLS_VER_1_2, 0, "Set security policy to NVX-CRT-SDK-TLSv1.2-2025-PQ (minimum_tls_version: 3; cipher_pref: 0)"},
        {NVX_IO_TLS_VER_1_3, 0, "Set security policy to NVX-CRT-SDK-TLSv1.3-2025-PQ (minimum_tls_version: 4; cipher_pref: 0)"},
        {-1, 9, "Set security policy to NVX-CRT-SDK-TLSv1.2-2025 (minimum_tls_version: 128; cipher_pref: 9)"},
        {NVX_IO_TLS_VER_1_3, 9, "Set security policy to NVX-CRT-SDK-TLSv1.2-2025 (minimum_tls_version: 4; cipher_pref: 9)"},
        {-1, 7, "Set security policy to NVX-CRT-SDK-TLSv1.2-2023-PQ (minimum_tls_version: 128; cipher_pref: 7)"},
        {-1, 11, "Set security policy to NVX-CRT-SDK-TLSv1.0-2023 (minimum_tls_version: 128; cipher_pref: 11)"},
    };
    for (const Case &c : cases) {
        nvx_tls_ctx_options options;
        nvx_tls_ctx_options_init_default_client(&options, nvx_default_allocator());
        if (c.minimum >= 0) {
            nvx_tls_ctx_options_set_minimum_tls_version(&options, static_cast<nvx_tls_versions>(c.minimum));
        }
        nvx_tls_ctx_options_set_tls_cipher_preference(&options, static_cast<nvx_tls_cipher_pref>(c.pref));
        io_test::CapturingLogger log(NVX_LL_DEBUG);
        EXPECT_EQ(0, TryClientCtx(&options)) << c.line;
        EXPECT_EQ(1u, log.Count(c.line)) << c.line;
        nvx_tls_ctx_options_clean_up(&options);
    }
}

TEST_F(VrixChild, RefusedContexts) {
    nvx_tls_ctx_options options;

    /* An unsupported cipher preference. */
    nvx_tls_ctx_options_init_default_client(&options, nvx_default_allocator());
    nvx_tls_ctx_options_set_tls_cipher_preference(&options, static_cast<nvx_tls_cipher_pref>(3));
    {
        io_test::CapturingLogger log(NVX_LL_ERROR);
        EXPECT_EQ(0x040B, TryClientCtx(&options));
        EXPECT_EQ(1u, log.Count("static: TLS Cipher Preference is not supported: 3."));
    }
    nvx_tls_ctx_options_clean_up(&options);

    /* A key held outside the library cannot sign for TLS 1.3 yet. */
    struct KeyHandler {
        nvx_custom_key_op_handler base;
        nvx_custom_key_op_handler_vtable vtable;
    } key_handler{};
    key_handler.vtable.on_key_operation = [](nvx_custom_key_op_handler *, nvx_tls_key_operation *operation) {
        nvx_tls_key_operation_complete_with_error(operation, NVX_ERROR_UNKNOWN);
    };
    key_handler.base.vtable = &key_handler.vtable;
    key_handler.base.impl = &key_handler;
    nvx_ref_count_init(&key_handler.base.ref_count, &key_handler, [](void *) {});
    nvx_byte_cursor cert = nvx_byte_cursor_from_array(kCertBlock.data(), kCertBlock.size());
    ASSERT_EQ(0, nvx_tls_ctx_options_init_client_mtls_with_custom_key_operations(
                     &options, nvx_default_allocator(), &key_handler.base, &cert));
    nvx_tls_ctx_options_set_minimum_tls_version(&options, NVX_IO_TLS_VER_1_3);
    {
        io_test::CapturingLogger log(NVX_LL_ERROR);
        EXPECT_EQ(0x040A, TryClientCtx(&options));
        EXPECT_EQ(1u, log.Count("TLS 1.3 with PKCS#11 is not supported yet."));
    }
    nvx_tls_ctx_options_clean_up(&options);

    /* Certificate and key texts must be ASCII or UTF-8: a UTF-16 byte-order mark fails before any parse. */
    nvx_tls_ctx_options_init_default_client(&options, nvx_default_allocator());
    const uint8_t utf16[] = {0xFF, 0xFE, '-', 0, '-', 0};
    const char key[] = "-----BEGIN EC PRIVATE KEY-----\nAAEC\n-----END EC PRIVATE KEY-----\n";
    nvx_byte_buf_init_copy_from_cursor(
        &options.certificate, nvx_default_allocator(), nvx_byte_cursor_from_array(utf16, sizeof(utf16)));
    nvx_byte_buf_init_copy_from_cursor(
        &options.private_key, nvx_default_allocator(), nvx_byte_cursor_from_array(key, strlen(key)));
    {
        io_test::CapturingLogger log(NVX_LL_ERROR);
        EXPECT_EQ(0x040E, TryClientCtx(&options));
        EXPECT_EQ(1u, log.Count("static: failed to import certificate, must be ASCII/UTF-8 encoded"));
    }
    nvx_tls_ctx_options_clean_up(&options);

    /* ALPN lists: at most four names, none empty, each shorter than 128 bytes. */
    struct Alpn {
        std::string list;
        int error;
    } lists[] = {
        {"h2;http/1.1", 0},
        {"a;b;c;d", 0},
        {std::string(127, 'x'), 0},
        {"a;b;c;d;e", 0x0409},
        {"", 0x0409},
        {"a;", 0x0409},
        {";a", 0x0409},
        {"a;;b", 0x0409},
        {std::string(128, 'x'), 0x0409},
    };
    for (const Alpn &a : lists) {
        nvx_tls_ctx_options_init_default_client(&options, nvx_default_allocator());
        ASSERT_EQ(0, nvx_tls_ctx_options_set_alpn_list(&options, a.list.c_str()));
        EXPECT_EQ(a.error, TryClientCtx(&options)) << "\"" << a.list << "\"";
        nvx_tls_ctx_options_clean_up(&options);
    }
}

TEST_F(VrixChild, DisabledVerificationWarnsForClientsOnly) {
    nvx_tls_ctx_options options;
    nvx_tls_ctx_options_init_default_client(&options, nvx_default_allocator());
    nvx_tls_ctx_options_set_verify_peer(&options, false);
    {
        io_test::CapturingLogger log(NVX_LL_WARN);
        EXPECT_EQ(0, TryClientCtx(&options));
        EXPECT_EQ(1u, log.Count("ctx: X.509 validation has been disabled."));
    }
    nvx_tls_ctx_options_clean_up(&options);
}

TEST(VrixBackend, ContextsInAChild) {
    RunChildren("VrixChild.*");
}

}  // namespace
