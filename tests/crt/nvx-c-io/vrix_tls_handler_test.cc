#include "bootstrap_test_util.h"

#include <nvx/common/ref_count.h>
#include <nvx/io/io.h>
#include <nvx/io/pkcs11.h>
#include <nvx/io/tls_channel_handler.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <cstring>
#include <spawn.h>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

extern char **environ;

// Test files are compiled several to a unit: this file's names stay its own.
namespace vrix_tls_handler_test {


namespace {

const char *kBackendVariable = "NVX_CRT_USE_NON_FIPS_TLS_13";
const char *kChildVariable = "NVX_IO_TEST_VRIX_CHILD";

const std::string kCertBlock = "-----BEGIN CERTIFICATE-----\nAAEC\n-----END CERTIFICATE-----\n";


/*
 * Makes a test CA and a server certificate for "localhost", writes a file of random bytes and serves its
 * folder with `openssl s_server -WWW` on a free port. foreign.pem is a second CA of the same name that signed
 * nothing the server shows; good.der and revoked.der are OCSP answers for the server's certificate. The
 * server's standard error (where it shows the client certificates it verified) goes to server.err. Prints the
 * port, then the folder; ends the server when its standard input closes. The extra arguments go to s_server.
 */
const std::string kOpensslServerText = TEST_SCRIPT("vrix_tls_handler_openssl_server.py");
const char *kOpensslServer = kOpensslServerText.c_str();

using test_support::ReadFile;

/* A self-signed P-256 certificate for "localhost" and its key, made by the openssl command. */
bool MakeSelfSigned(std::string *cert, std::string *key) {
    std::string folder = OmbrelTest::TempPattern("vrix_cert_");
    if (mkdtemp(folder.data()) == nullptr) {
        return false;
    }
    std::string command = std::string("cd ") + folder +
                          " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem"
                          " -out cert.pem -subj /CN=localhost -days 2 >/dev/null 2>&1";
    bool made = system(command.c_str()) == 0;
    *cert = ReadFile(std::string(folder) + "/cert.pem");
    *key = ReadFile(std::string(folder) + "/key.pem");
    std::string clean = std::string("rm -rf ") + folder;
    made = system(clean.c_str()) == 0 && made;
    return made && !cert->empty() && !key->empty();
}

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

    /* A UTF-8 byte-order mark lets non-ASCII text through to the parser, which refuses what is not PEM; a
     * UTF-16 mark on the key fails the text check. */
    struct Text {
        std::string cert, key;
        int error;
        const char *line;
    } texts[] = {
        {"\xEF\xBB\xBF\xC3\xA9-----BEGIN CERTIFICATE-----\n", key, 0x0409,
         "ctx: Failed to add certificate and private key"},
        {kCertBlock, std::string("\xFE\xFF", 2) + key, 0x040E,
         "static: failed to import private key, must be ASCII/UTF-8 encoded"},
    };
    for (const Text &t : texts) {
        nvx_tls_ctx_options_init_default_client(&options, nvx_default_allocator());
        nvx_byte_buf_init_copy_from_cursor(
            &options.certificate, nvx_default_allocator(), nvx_byte_cursor_from_array(t.cert.data(), t.cert.size()));
        nvx_byte_buf_init_copy_from_cursor(
            &options.private_key, nvx_default_allocator(), nvx_byte_cursor_from_array(t.key.data(), t.key.size()));
        io_test::CapturingLogger log(NVX_LL_ERROR);
        EXPECT_EQ(t.error, TryClientCtx(&options)) << t.line;
        EXPECT_EQ(1u, log.Count(t.line)) << t.line;
        nvx_tls_ctx_options_clean_up(&options);
    }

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

TEST_F(VrixChild, KeysHeldOutsideTheLibraryUseOlderPoliciesWithoutSslv3) {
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
    std::string cert, key;
    ASSERT_TRUE(MakeSelfSigned(&cert, &key));
    nvx_byte_cursor cert_cursor = nvx_byte_cursor_from_array(cert.data(), cert.size());
    struct Case {
        int minimum;
        const char *policy;
    } cases[] = {
        {NVX_IO_TLS_VER_SSLV3, "LB-TLS-CustomKey-1-0-2019-08"},
        {NVX_IO_TLS_VER_1_0, "LB-TLS-CustomKey-1-0-2019-08"},
        {NVX_IO_TLS_VER_1_1, "LB-TLS-CustomKey-1-1-2019-08"},
        {NVX_IO_TLS_VER_1_2, "LB-TLS-CustomKey-1-2-2019-08"},
        {NVX_IO_TLS_VER_SYS_DEFAULTS, "LB-TLS-CustomKey-1-1-2019-08"},
    };
    for (const Case &c : cases) {
        nvx_tls_ctx_options options;
        ASSERT_EQ(0, nvx_tls_ctx_options_init_client_mtls_with_custom_key_operations(
                         &options, nvx_default_allocator(), &key_handler.base, &cert_cursor));
        nvx_tls_ctx_options_set_minimum_tls_version(&options, static_cast<nvx_tls_versions>(c.minimum));
        io_test::CapturingLogger log(NVX_LL_DEBUG);
        EXPECT_EQ(0, TryClientCtx(&options)) << c.policy;
        EXPECT_EQ(1u, log.Count(std::string("Set security policy to ") + c.policy + " (minimum_tls_version: " +
                                std::to_string(c.minimum) + ";"))
            << c.policy;
        nvx_tls_ctx_options_clean_up(&options);
    }
}

TEST_F(VrixChild, RefusedHandlers) {
    nvx_tls_ctx_options ctx_options;
    nvx_tls_ctx_options_init_default_client(&ctx_options, nvx_default_allocator());
    nvx_tls_ctx *ctx = nvx_tls_client_ctx_new(nvx_default_allocator(), &ctx_options);
    ASSERT_NE(nullptr, ctx);
    struct Case {
        std::string alpn, server_name;
        int error;
    } cases[] = {
        {"h2;http/1.1", "localhost", 0},
        {"a;b;c;d;e", "", NVX_IO_TLS_CTX_ERROR},
        {"a;", "", NVX_IO_TLS_CTX_ERROR},
        {"", std::string(256, 'a'), NVX_IO_TLS_CTX_ERROR}, /* longer than a server name can be */
    };
    for (const Case &c : cases) {
        nvx_tls_connection_options connection;
        nvx_tls_connection_options_init_from_ctx(&connection, ctx);
        if (!c.alpn.empty()) {
            ASSERT_EQ(0, nvx_tls_connection_options_set_alpn_list(&connection, nvx_default_allocator(), c.alpn.c_str()));
        }
        if (!c.server_name.empty()) {
            nvx_byte_cursor name = nvx_byte_cursor_from_array(c.server_name.data(), c.server_name.size());
            ASSERT_EQ(0, nvx_tls_connection_options_set_server_name(&connection, nvx_default_allocator(), &name));
        }
        nvx_reset_error();
        nvx_channel_handler *handler = nvx_tls_client_handler_new(nvx_default_allocator(), &connection, nullptr);
        if (c.error == 0) {
            EXPECT_NE(nullptr, handler);
            nvx_channel_handler_destroy(handler);
        } else {
            EXPECT_EQ(nullptr, handler) << c.alpn;
            EXPECT_EQ(c.error, nvx_last_error()) << c.alpn;
        }
        nvx_tls_connection_options_clean_up(&connection);
    }
    nvx_tls_ctx_release(ctx);
    nvx_tls_ctx_options_clean_up(&ctx_options);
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

    /* A server that does not ask for client certificates has nothing to warn about. */
    std::string cert, key;
    ASSERT_TRUE(MakeSelfSigned(&cert, &key));
    nvx_byte_cursor cert_cursor = nvx_byte_cursor_from_array(cert.data(), cert.size());
    nvx_byte_cursor key_cursor = nvx_byte_cursor_from_array(key.data(), key.size());
    ASSERT_EQ(0, nvx_tls_ctx_options_init_default_server(&options, nvx_default_allocator(), &cert_cursor, &key_cursor));
    {
        io_test::CapturingLogger log(NVX_LL_WARN);
        nvx_tls_ctx *ctx = nvx_tls_server_ctx_new(nvx_default_allocator(), &options);
        EXPECT_NE(nullptr, ctx);
        nvx_tls_ctx_release(ctx);
        EXPECT_EQ(0u, log.Count("X.509 validation has been disabled"));
    }
    nvx_tls_ctx_options_clean_up(&options);
}

/* A plain handler at either side of the TLS slot: frees what reaches it and offers a fixed window. */
struct SideHandler {
    nvx_channel_handler handler{};
    size_t window;
    std::atomic<size_t> written{0};
    static nvx_channel_handler_vtable vtable;
    explicit SideHandler(size_t w) : window(w) {
        handler.vtable = &vtable;
        handler.alloc = nvx_default_allocator();
        handler.impl = this;
    }
    static SideHandler *Self(nvx_channel_handler *h) { return static_cast<SideHandler *>(h->impl); }
};

nvx_channel_handler_vtable SideHandler::vtable = {
    [](nvx_channel_handler *, nvx_channel_slot *, nvx_io_message *message) {
        nvx_mem_release(message->allocator, message);
        return 0;
    },
    [](nvx_channel_handler *h, nvx_channel_slot *, nvx_io_message *message) {
        Self(h)->written += message->message_data.len;
        nvx_mem_release(message->allocator, message);
        return 0;
    },
    [](nvx_channel_handler *, nvx_channel_slot *, size_t) { return 0; },
    [](nvx_channel_handler *, nvx_channel_slot *slot, nvx_channel_direction dir, int error, bool immediately) {
        return nvx_channel_slot_on_handler_shutdown_complete(slot, dir, error, immediately);
    },
    [](nvx_channel_handler *h) { return Self(h)->window; },
    [](nvx_channel_handler *) { return size_t{0}; },
    [](nvx_channel_handler *) {},
    nullptr,
    nullptr,
    nullptr,
};

/* left | TLS client handler | right, on one loop, without a socket: nothing reaches a peer. */
struct TlsChannel {
    io_test::Loop loop;
    nvx_channel *channel = nullptr;
    io_test::Latch setup, shutdown;
    std::atomic<int> shutdown_error{-1};
    SideHandler left{SIZE_MAX};
    SideHandler right;
    nvx_channel_slot *tls_slot = nullptr;
    nvx_channel_slot *right_slot = nullptr;
    nvx_channel_handler *tls = nullptr;
    nvx_tls_ctx_options ctx_options;
    nvx_tls_ctx *ctx = nullptr;
    nvx_tls_connection_options connection{};

    explicit TlsChannel(size_t right_window) : right(right_window) {
        nvx_tls_ctx_options_init_default_client(&ctx_options, nvx_default_allocator());
        nvx_tls_ctx_options_set_verify_peer(&ctx_options, false);
        ctx = nvx_tls_client_ctx_new(nvx_default_allocator(), &ctx_options);
        EXPECT_NE(nullptr, ctx);
        nvx_tls_connection_options_init_from_ctx(&connection, ctx);
        nvx_channel_options options{};
        options.event_loop = loop.get();
        options.on_setup_completed = [](nvx_channel *, int, void *user_data) {
            static_cast<TlsChannel *>(user_data)->setup.Set();
        };
        options.on_shutdown_completed = [](nvx_channel *, int error, void *user_data) {
            auto *self = static_cast<TlsChannel *>(user_data);
            self->shutdown_error = error;
            self->shutdown.Set();
        };
        options.setup_user_data = this;
        options.shutdown_user_data = this;
        options.enable_read_back_pressure = true;
        channel = nvx_channel_new(nvx_default_allocator(), &options);
        setup.Wait();
        loop.Run([&] {
            nvx_channel_slot *left_slot = nvx_channel_slot_new(channel);
            EXPECT_EQ(0, nvx_channel_slot_set_handler(left_slot, &left.handler));
            tls_slot = nvx_channel_slot_new(channel);
            EXPECT_EQ(0, nvx_channel_slot_insert_end(channel, tls_slot));
            tls = nvx_tls_client_handler_new(nvx_default_allocator(), &connection, tls_slot);
            EXPECT_NE(nullptr, tls);
            EXPECT_EQ(0, nvx_channel_slot_set_handler(tls_slot, tls));
            right_slot = nvx_channel_slot_new(channel);
            EXPECT_EQ(0, nvx_channel_slot_insert_end(channel, right_slot));
            EXPECT_EQ(0, nvx_channel_slot_set_handler(right_slot, &right.handler));
        });
    }
    ~TlsChannel() {
        if (!shutdown.IsSet()) {
            nvx_channel_shutdown(channel, 0);
            shutdown.Wait();
        }
        loop.Run([&] { nvx_channel_destroy(channel); });
        nvx_tls_connection_options_clean_up(&connection);
        nvx_tls_ctx_release(ctx);
        nvx_tls_ctx_options_clean_up(&ctx_options);
    }
};

TEST_F(VrixChild, ReadWindowAsksForRecordOverheadOnTopOfTheReadersWindow) {
    struct Case {
        size_t downstream;
        size_t asked;
    } cases[] = {
        {16384, 16437},
        {16385, 16491},
        {3 * 16384, 3 * 16384 + 3 * 53},
        /* A reader's window smaller than a record still lets one whole record in, or nothing could be decrypted. */
        {100, 16437},
    };
    for (const Case &c : cases) {
        TlsChannel tc(c.downstream);
        size_t window = 0;
        tc.loop.Run([&] {
            tc.tls->vtable->increment_read_window(tc.tls, tc.tls_slot, 0);
            window = tc.tls_slot->window_size + tc.tls_slot->pending_window_increment;
        });
        EXPECT_EQ(c.asked, window) << c.downstream;
    }
}

TEST_F(VrixChild, BeforeTheHandshakeWritesAreRefusedAndShutdownCompletes) {
    TlsChannel tc(SIZE_MAX);
    tc.loop.Run([&] {
        nvx_io_message *message =
            nvx_channel_acquire_message_from_pool(tc.channel, NVX_IO_MESSAGE_APPLICATION_DATA, 5);
        nvx_byte_buf_write(&message->message_data, reinterpret_cast<const uint8_t *>("hello"), 5);
        nvx_reset_error();
        EXPECT_NE(0, nvx_channel_slot_send_message(tc.right_slot, message, NVX_CHANNEL_DIR_WRITE));
        EXPECT_EQ(NVX_IO_TLS_ERROR_NOT_NEGOTIATED, nvx_last_error());
        EXPECT_EQ(0x0406, NVX_IO_TLS_ERROR_NOT_NEGOTIATED);
        /* The caller keeps a refused message. */
        nvx_mem_release(message->allocator, message);
        EXPECT_EQ(0u, nvx_tls_handler_protocol(tc.tls).len);
    });
    /* A read shutdown while negotiating fails the negotiation and completes at once; the write side follows. */
    EXPECT_EQ(0, nvx_channel_shutdown(tc.channel, NVX_IO_SOCKET_CLOSED));
    tc.shutdown.Wait();
    EXPECT_EQ(NVX_IO_SOCKET_CLOSED, tc.shutdown_error.load());
    EXPECT_EQ(0u, tc.left.written.load()); /* a closed socket gets no close_notify */
}

/*
 * Reads one ClientHello and prints, on one line, the value of its maximum-fragment-length extension (or
 * "none"), whether it asks for certificate status, and its ALPN names; then closes the connection.
 */
const std::string kHelloReaderText = TEST_SCRIPT("vrix_tls_handler_hello_reader.py");
const char *kHelloReader = kHelloReaderText.c_str();

/*
 * Connects through the bootstrap with a client context made by configure to the peer's port, runs during once
 * the channel is set up, and returns the set-up error (-1 when the context could not be made).
 */
int ConnectToPeer(io_test::PythonPeer &peer, const std::function<void(nvx_tls_ctx_options *)> &configure,
                  const std::function<void(io_test::ClientConnection &)> &during) {
    using namespace io_test;
    nvx_tls_ctx_options ctx_options;
    nvx_tls_ctx_options_init_default_client(&ctx_options, nvx_default_allocator());
    configure(&ctx_options);
    nvx_tls_ctx *ctx = nvx_tls_client_ctx_new(nvx_default_allocator(), &ctx_options);
    EXPECT_NE(nullptr, ctx);
    int setup_error = -1;
    if (ctx) {
        nvx_tls_connection_options connection_options;
        nvx_tls_connection_options_init_from_ctx(&connection_options, ctx);
        FakeDns dns{{{"127.0.0.1", NVX_ADDRESS_RECORD_TYPE_A}}};
        ClientConnection connection;
        {
            ClientNet net(&dns);
            nvx_socket_options socket_options = StreamOptions(NVX_SOCKET_IPV4, 10000);
            auto options = connection.Options(net.bootstrap(), "localhost", peer.port(), &socket_options);
            options.tls_options = &connection_options;
            EXPECT_EQ(0, nvx_client_bootstrap_new_socket_channel(&options));
            setup_error = FinishConnection(connection, during);
            EXPECT_EQ(1, connection.setup_calls);
        }
        nvx_tls_connection_options_clean_up(&connection_options);
        nvx_tls_ctx_release(ctx);
    }
    nvx_tls_ctx_options_clean_up(&ctx_options);
    return setup_error;
}

/* Connects a client context made by configure to the hello reader and returns what it saw. */
std::string HelloSeenByPeer(const std::function<void(nvx_tls_ctx_options *)> &configure) {
    io_test::PythonPeer peer(kHelloReader, {});
    /* The reader closes without answering: the socket's end fails the set-up. */
    EXPECT_EQ(NVX_IO_SOCKET_CLOSED, ConnectToPeer(peer, configure, nullptr));
    return peer.ReadLine();
}

TEST_F(VrixChild, ClientHelloCarriesFragmentLengthStatusRequestAndAlpn) {
    struct Case {
        size_t fragment;
        bool no_revocation;
        const char *alpn;
        const char *seen;
    } cases[] = {
        {4096, false, nullptr, "mfl=4 status=yes alpn="},
        {512, false, nullptr, "mfl=1 status=yes alpn="},
        {16384, false, "h2;http/1.1", "mfl=none status=yes alpn=h2,http/1.1"},
        {16384, true, nullptr, "mfl=none status=no alpn="},
    };
    for (const Case &c : cases) {
        std::string seen = HelloSeenByPeer([&](nvx_tls_ctx_options *o) {
            o->max_fragment_size = c.fragment;
            nvx_tls_ctx_options_set_verify_peer(o, true);
            nvx_tls_ctx_options_set_no_certificate_revocation(o, c.no_revocation);
            if (c.alpn) {
                nvx_tls_ctx_options_set_alpn_list(o, c.alpn);
            }
        });
        EXPECT_EQ(c.seen, seen);
    }
}

/*
 * A TLS 1.2 server over python's ssl that frames what arrives itself: once it has decrypted the number of
 * application bytes given as its argument it prints how many application-data records carried them, then
 * waits for its standard input to close.
 */
const std::string kRecordCounterText = TEST_SCRIPT("vrix_tls_handler_record_counter.py");

/* The application-data records the peer counted for one write of the given size (fragment: the context's). */
std::string RecordsSeenForOneWrite(size_t size, size_t fragment = 16384) {
    io_test::PythonPeer peer(kRecordCounterText.c_str(), std::vector<std::string>{std::to_string(size)});
    std::string line;
    EXPECT_EQ(0, ConnectToPeer(
                     peer,
                     [&](nvx_tls_ctx_options *o) {
                         nvx_tls_ctx_options_set_verify_peer(o, false);
                         o->max_fragment_size = fragment;
                     },
                     [&](io_test::ClientConnection &c) {
                         c.OnLoop([&] { c.collector.Write(std::string(size, 'r')); });
                         line = peer.ReadLine();
                     }));
    return line;
}

TEST_F(VrixChild, AWriteOfAWholeRecordsPayloadLeavesAsOneRecord) {
    /* The largest write a handler above ours makes (the channel's message size less our overhead). */
    const size_t largest = g_nvx_channel_max_fragment_size - 53;
    EXPECT_EQ("records=1 bytes=" + std::to_string(largest), RecordsSeenForOneWrite(largest));
    EXPECT_EQ("records=1 bytes=100", RecordsSeenForOneWrite(100));
    /* A maximum fragment length the peer agreed to still bounds the records. */
    EXPECT_EQ("records=4 bytes=" + std::to_string(largest), RecordsSeenForOneWrite(largest, 4096));
}

TEST(VrixBackend, ContextsInAChild) {
    RunChildren(
        "VrixChild.*:-VrixChild.DownloadsAFileFromOpenssl*:VrixChild.AlpnH2FromOpenssl*:VrixChild.OpensslServerUnder*:"
        "VrixChild.Pkcs11*");
}

}  // namespace

namespace {

/* One client connection through the bootstrap to the openssl server of the peer script. */
struct ServerRun {
    int setup_error = -1;
    int setup_calls = 0;
    std::string protocol;
    std::string head;
    std::string body;
    std::string expected;
    std::string folder;
    std::string server_err;
};

/* The protocol the bootstrap's ALPN callback was given, and the collector it hands the channel's end to. */
struct AlpnSeen {
    std::mutex lock;
    std::string protocol;
    io_test::ClientConnection *connection = nullptr;
};
AlpnSeen g_alpn_seen;

nvx_channel_handler *OnProtocolNegotiated(nvx_channel_slot *slot, nvx_tls_protocol_message *message, void *) {
    std::lock_guard<std::mutex> guard(g_alpn_seen.lock);
    g_alpn_seen.protocol.assign(reinterpret_cast<const char *>(message->protocol.buffer), message->protocol.len);
    g_alpn_seen.connection->collector.slot = slot;
    return &g_alpn_seen.connection->collector.handler;
}

/*
 * A failed handshake ends its connection only after the TLS library's blinding delay, a random 10 to 30
 * seconds that hides from a peer how long the failing check took; the channel waits for it on its loop's
 * clock. The connections here read the time through SkippingClock: once the handshake on a loop's thread
 * has failed, every reading of that loop's clock is a minute later than the one before, so the delay is
 * over at the loop's next look at its timers instead of half a minute later. Loops whose handshake
 * succeeded keep the platform's time.
 */
thread_local bool t_handshake_failed = false;
thread_local uint64_t t_skipped_ns = 0;

int SkippingClock(uint64_t *now) {
    int rc = nvx_high_res_clock_get_ticks(now);
    if (t_handshake_failed) {
        t_skipped_ns += 60ull * 1000000000ull;
    }
    *now += t_skipped_ns;
    return rc;
}

/* Called on the channel's loop thread before the failure shuts the channel down. */
void OnNegotiationResult(nvx_channel_handler *, nvx_channel_slot *, int error, void *) {
    if (error != 0) {
        t_handshake_failed = true;
    }
}

/* Fetches /file.bin over one connection made from ctx and keeps the body after the response head. */
void FetchWithCtx(nvx_tls_ctx *ctx, uint32_t port, bool alpn_handler, ServerRun *run) {
    using namespace io_test;
    nvx_tls_connection_options connection_options;
    nvx_tls_connection_options_init_from_ctx(&connection_options, ctx);
    nvx_byte_cursor host = nvx_byte_cursor_from_c_str("localhost");
    nvx_tls_connection_options_set_server_name(&connection_options, nvx_default_allocator(), &host);
    nvx_tls_connection_options_set_callbacks(&connection_options, OnNegotiationResult, nullptr, nullptr, nullptr);

    FakeDns dns{{{"127.0.0.1", NVX_ADDRESS_RECORD_TYPE_A}}};
    ClientConnection connection;
    {
        ClientNet net(&dns, 1, SkippingClock);
        if (alpn_handler) {
            /* The ALPN handler takes the collector's place: it joins the channel once a protocol is known. */
            connection.add_collector = false;
            std::lock_guard<std::mutex> guard(g_alpn_seen.lock);
            g_alpn_seen.protocol.clear();
            g_alpn_seen.connection = &connection;
            nvx_client_bootstrap_set_alpn_callback(net.bootstrap(), OnProtocolNegotiated);
        }
        nvx_socket_options socket_options = StreamOptions(NVX_SOCKET_IPV4, 10000);
        auto options = connection.Options(net.bootstrap(), "localhost", port, &socket_options);
        options.tls_options = &connection_options;
        EXPECT_EQ(0, nvx_client_bootstrap_new_socket_channel(&options));
        run->setup_error = FinishConnection(connection, [&](ClientConnection &c) {
            if (alpn_handler) {
                c.OnLoop([&] { nvx_channel_trigger_read(c.channel); });
            }
            c.OnLoop([&] { c.collector.Write("GET /file.bin HTTP/1.0\r\n\r\n"); });
            c.WaitShutdown();
        });
    }
    run->setup_calls = connection.setup_calls;
    if (alpn_handler) {
        std::lock_guard<std::mutex> guard(g_alpn_seen.lock);
        run->protocol = g_alpn_seen.protocol;
        g_alpn_seen.connection = nullptr;
    }
    std::string data = connection.collector.Data();
    size_t head_end = data.find("\r\n\r\n");
    if (head_end != std::string::npos) {
        run->head = data.substr(0, head_end);
        run->body = data.substr(head_end + 4);
    }
    nvx_tls_connection_options_clean_up(&connection_options);
}

ServerRun FetchFromOpenssl(
    const std::vector<std::string> &server_args,
    const std::function<void(nvx_tls_ctx_options *, const std::string &folder)> &configure,
    const char *trusted = "ca.pem",
    bool alpn_handler = false) {
    io_test::PythonPeer peer(kOpensslServer, server_args);
    std::string folder = peer.ReadLine();
    ServerRun run;
    run.folder = folder;
    run.expected = ReadFile(folder + "/file.bin");

    nvx_tls_ctx_options ctx_options;
    nvx_tls_ctx_options_init_default_client(&ctx_options, nvx_default_allocator());
    std::string ca = ReadFile(folder + "/" + trusted);
    nvx_byte_cursor ca_cursor = nvx_byte_cursor_from_array(ca.data(), ca.size());
    EXPECT_EQ(0, nvx_tls_ctx_options_override_default_trust_store(&ctx_options, &ca_cursor));
    if (configure) {
        configure(&ctx_options, folder);
    }
    nvx_tls_ctx *ctx = nvx_tls_client_ctx_new(nvx_default_allocator(), &ctx_options);
    EXPECT_NE(nullptr, ctx);
    if (ctx != nullptr) {
        FetchWithCtx(ctx, peer.port(), alpn_handler, &run);
        nvx_tls_ctx_release(ctx);
    }
    nvx_tls_ctx_options_clean_up(&ctx_options);
    /* What s_server showed of the client certificate it verified (its standard error is unbuffered). */
    run.server_err = ReadFile(folder + "/server.err");
    return run;
}

/* Fetches the server's 1 MiB file at one version; on failure shows the handler's log. */
void ExpectDownloadFromOpenssl(const char *version) {
    io_test::CapturingLogger log(NVX_LL_DEBUG);
    ServerRun run = FetchFromOpenssl({version}, nullptr);
    std::string lines;
    for (const std::string &line : log.Lines()) {
        if (line.find("fail") != std::string::npos || line.find("Alert") != std::string::npos ||
            line.find("error") != std::string::npos) {
            lines += line + "\n";
        }
    }
    EXPECT_EQ(0, run.setup_error) << version << "\n" << lines;
    EXPECT_EQ(run.expected.size(), run.body.size()) << version << "\n" << lines;
    EXPECT_TRUE(run.expected == run.body) << version;
}

TEST_F(VrixChild, DownloadsAFileFromOpensslOverTls12) {
    ExpectDownloadFromOpenssl("-tls1_2");
}

TEST_F(VrixChild, DownloadsAFileFromOpensslOverTls13) {
    ExpectDownloadFromOpenssl("-tls1_3");
}

TEST_F(VrixChild, AlpnH2FromOpensslReachesTheAlpnHandler) {
    ServerRun run = FetchFromOpenssl(
        {"-tls1_2", "-alpn", "h2"},
        [](nvx_tls_ctx_options *o, const std::string &) { nvx_tls_ctx_options_set_alpn_list(o, "h2;http/1.1"); },
        "ca.pem",
        true);
    EXPECT_EQ(0, run.setup_error);
    EXPECT_EQ("h2", run.protocol);
    EXPECT_TRUE(run.expected == run.body);
}

TEST_F(VrixChild, OpensslServerUnderAForeignCa) {
    {
        /* Verified against a CA that signed nothing of the server's: one failed set-up, nothing read. */
        ServerRun run = FetchFromOpenssl({"-tls1_2"}, nullptr, "foreign.pem");
        EXPECT_EQ(NVX_IO_TLS_ERROR_NEGOTIATION_FAILURE, run.setup_error);
        EXPECT_EQ(1, run.setup_calls);
        EXPECT_TRUE(run.body.empty());
    }
    {
        /* Verification off: a warning, then the download goes through. */
        io_test::CapturingLogger log(NVX_LL_WARN);
        ServerRun run = FetchFromOpenssl(
            {"-tls1_2"},
            [](nvx_tls_ctx_options *o, const std::string &) { nvx_tls_ctx_options_set_verify_peer(o, false); },
            "foreign.pem");
        EXPECT_EQ(0, run.setup_error);
        EXPECT_TRUE(run.expected == run.body);
        EXPECT_EQ(1u, log.Count("X.509 validation has been disabled"));
    }
}

TEST_F(VrixChild, OpensslServerUnderStapledOcspResponses) {
    EXPECT_EQ(0x0405, NVX_IO_TLS_ERROR_NEGOTIATION_FAILURE);
    struct Case {
        const char *version;
        const char *status_file;
        bool no_revocation;
        int error;
        bool asked; /* the client asked for the certificate's status */
    } cases[] = {
        {"-tls1_2", "revoked.der", false, NVX_IO_TLS_ERROR_NEGOTIATION_FAILURE, true},
        {"-tls1_3", "revoked.der", false, NVX_IO_TLS_ERROR_NEGOTIATION_FAILURE, true},
        {"-tls1_2", "good.der", false, 0, true},
        {"-tls1_3", "good.der", false, 0, true},
        /* Without revocation checks no status is asked for, so the revoked answer is never sent. */
        {"-tls1_2", "revoked.der", true, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.status_file + (c.no_revocation ? " no revocation" : ""));
        ServerRun run = FetchFromOpenssl(
            {c.version, "-status_file", c.status_file, "-status_verbose"},
            [&](nvx_tls_ctx_options *o, const std::string &) {
                nvx_tls_ctx_options_set_no_certificate_revocation(o, c.no_revocation);
            });
        EXPECT_EQ(c.error, run.setup_error);
        EXPECT_EQ(1, run.setup_calls);
        EXPECT_EQ(c.asked, run.server_err.find("cert_status: callback called") != std::string::npos)
            << run.server_err;
        if (c.error == 0) {
            EXPECT_TRUE(run.expected == run.body);
        } else {
            EXPECT_TRUE(run.body.empty());
        }
    }
}

/*
 * SoftHSM tokens under a temporary SOFTHSM2_CONF, each holding one openssl-made key imported as PKCS#8;
 * certificates for them are signed later by whichever test CA the server trusts.
 */
const char *kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";
const char *kTokenPin = "246813579";

struct TokenKey {
    std::string token;
    std::string key_file; /* the PEM key the token's copy was imported from, to make certificate requests */
};

bool MakeToken(const std::string &dir, const std::string &token, const std::string &genpkey, TokenKey *out) {
    std::string base = dir + "/" + token;
    std::string command = "openssl genpkey " + genpkey + " -out " + base + ".pem && openssl pkcs8 -topk8 -nocrypt -in " +
                          base + ".pem -out " + base + ".p8 && softhsm2-util --init-token --free --label " + token +
                          " --pin " + kTokenPin + " --so-pin 5678 && softhsm2-util --import " + base +
                          ".p8 --token " + token + " --label " + token + "-key --id 01 --pin " + kTokenPin;
    if (system(("(" + command + ") >/dev/null 2>&1").c_str()) != 0) {
        return false;
    }
    out->token = token;
    out->key_file = base + ".pem";
    return true;
}

class SoftHsmTokens {
  public:
    static SoftHsmTokens &Get() {
        static SoftHsmTokens *tokens = new SoftHsmTokens;
        return *tokens;
    }
    bool ready = false;
    TokenKey ec, rsa;
    std::string dir;

  private:
    SoftHsmTokens() {
        std::string folder = OmbrelTest::TempPattern("ombrel-vrix-hsm-");
        if (mkdtemp(folder.data()) == nullptr) {
            return;
        }
        dir = folder;
        /* The tokens live for the program; their folder goes when it ends. */
        static std::string s_remove = "rm -rf " + dir;
        atexit([] { (void)!system(s_remove.c_str()); });
        std::string tokens = dir + "/tokens";
        mkdir(tokens.c_str(), 0700);
        std::ofstream(dir + "/softhsm2.conf")
            << "directories.tokendir = " << tokens << "\nobjectstore.backend = file\nlog.level = ERROR\n";
        setenv("SOFTHSM2_CONF", (dir + "/softhsm2.conf").c_str(), 1);
        ready = MakeToken(dir, "tls-ec", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", &ec) &&
                MakeToken(dir, "tls-rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", &rsa);
    }
};

/* A certificate for the token's key, named common_name, signed by the CA in the server's folder. */
std::string CertifyTokenKey(const TokenKey &key, const std::string &folder, const std::string &common_name) {
    std::string base = folder + "/" + common_name;
    std::string command = "cd " + folder + " && openssl req -new -key " + key.key_file + " -subj /CN=" + common_name +
                          " -out " + base + ".csr && openssl x509 -req -in " + base +
                          ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " + base + ".pem";
    EXPECT_EQ(0, system(("(" + command + ") >/dev/null 2>&1").c_str())) << common_name;
    return ReadFile(base + ".pem");
}

/* Client options whose key operations go to the token, trusting the server folder's CA. */
void UseTokenKey(nvx_tls_ctx_options *o, nvx_pkcs11_lib *lib, const TokenKey &key, const std::string &cert,
                 const std::string &folder) {
    nvx_tls_ctx_options_clean_up(o);
    nvx_tls_ctx_pkcs11_options pkcs11{};
    pkcs11.pkcs11_lib = lib;
    pkcs11.user_pin = nvx_byte_cursor_from_c_str(kTokenPin);
    pkcs11.token_label = nvx_byte_cursor_from_c_str(key.token.c_str());
    pkcs11.cert_file_contents = nvx_byte_cursor_from_array(cert.data(), cert.size());
    ASSERT_EQ(0, nvx_tls_ctx_options_init_client_mtls_with_pkcs11(o, nvx_default_allocator(), &pkcs11));
    std::string ca = ReadFile(folder + "/ca.pem");
    nvx_byte_cursor ca_cursor = nvx_byte_cursor_from_array(ca.data(), ca.size());
    ASSERT_EQ(0, nvx_tls_ctx_options_override_default_trust_store(o, &ca_cursor));
}

nvx_pkcs11_lib *LoadSoftHsm() {
    nvx_pkcs11_lib_options options{};
    options.filename = nvx_byte_cursor_from_c_str(kSoftHsmModule);
    return nvx_pkcs11_lib_new(nvx_default_allocator(), &options);
}

TEST_F(VrixChild, Pkcs11KeysAuthenticateToOpensslServer) {
    SoftHsmTokens &tokens = SoftHsmTokens::Get();
    ASSERT_TRUE(tokens.ready);
    nvx_pkcs11_lib *lib = LoadSoftHsm();
    ASSERT_NE(nullptr, lib);
    struct Case {
        const TokenKey *key;
        const char *common_name;
    } cases[] = {{&tokens.ec, "token-p256"}, {&tokens.rsa, "token-rsa2048"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.common_name);
        io_test::CapturingLogger log(NVX_LL_DEBUG);
        ServerRun run = FetchFromOpenssl(
            {"-tls1_2", "-Verify", "1", "-CAfile", "ca.pem"}, [&](nvx_tls_ctx_options *o, const std::string &folder) {
                UseTokenKey(o, lib, *c.key, CertifyTokenKey(*c.key, folder, c.common_name), folder);
            });
        std::string lines;
        for (const std::string &line : log.Lines()) {
            if (line.find("fail") != std::string::npos || line.find("key operation") != std::string::npos ||
                line.find("Alert") != std::string::npos || line.find("rror") != std::string::npos) {
                lines += line + "\n";
            }
        }
        EXPECT_EQ(0, run.setup_error) << lines << run.server_err;
        EXPECT_TRUE(run.expected == run.body);
        /* s_server verified and showed the certificate whose key stayed in the token. */
        EXPECT_NE(std::string::npos, run.server_err.find(std::string("depth=0 CN = ") + c.common_name)) << run.server_err;
        EXPECT_EQ(1u, log.Count("Begin TLS key operation. type=SIGN")) << c.common_name;
        for (const std::string &line : log.Lines()) {
            EXPECT_EQ(std::string::npos, line.find(kTokenPin)) << line;
        }
    }
    {
        /* Without a client certificate the server ends the handshake. */
        ServerRun run = FetchFromOpenssl({"-tls1_2", "-Verify", "1", "-CAfile", "ca.pem"}, nullptr);
        EXPECT_EQ(NVX_IO_TLS_ERROR_NEGOTIATION_FAILURE, run.setup_error);
        EXPECT_TRUE(run.body.empty());
    }
    nvx_pkcs11_lib_release(lib);
}

/*
 * A TLS 1.2 server that asks every client for a certificate signed by the folder's CA and serves each
 * connection on its own thread, handshake included, so that many handshakes overlap. Answers any GET with
 * file.bin and the client certificate's common name in X-Client.
 */
const std::string kThreadedMtlsServerText = TEST_SCRIPT("vrix_tls_handler_threaded_mtls_server.py");
const char *kThreadedMtlsServer = kThreadedMtlsServerText.c_str();

TEST_F(VrixChild, Pkcs11SessionSharedByEightConnectionsAtOnce) {
    SoftHsmTokens &tokens = SoftHsmTokens::Get();
    ASSERT_TRUE(tokens.ready);
    /* The s_server script only makes the CA, the server certificate and the file here. */
    io_test::PythonPeer files(kOpensslServer, {});
    std::string folder = files.ReadLine();
    std::string cert = CertifyTokenKey(tokens.ec, folder, "token-shared");
    io_test::PythonPeer server(kThreadedMtlsServer, std::vector<std::string>{folder});
    const std::string expected = ReadFile(folder + "/file.bin");

    io_test::CapturingLogger log(NVX_LL_DEBUG);
    nvx_pkcs11_lib *lib = LoadSoftHsm();
    ASSERT_NE(nullptr, lib);
    nvx_tls_ctx_options options;
    nvx_tls_ctx_options_init_default_client(&options, nvx_default_allocator());
    UseTokenKey(&options, lib, tokens.ec, cert, folder);
    nvx_tls_ctx *ctx = nvx_tls_client_ctx_new(nvx_default_allocator(), &options);
    ASSERT_NE(nullptr, ctx);
    /* One token session serves every connection: overlapping uses of it would fail in the token
     * (CKR_OPERATION_ACTIVE), so all eight succeeding shows the operations were serialised. */
    constexpr int kConnections = 8;
    std::vector<ServerRun> runs(kConnections);
    std::vector<std::thread> threads;
    for (int i = 0; i < kConnections; ++i) {
        threads.emplace_back([&, i] { FetchWithCtx(ctx, server.port(), false, &runs[i]); });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    for (int i = 0; i < kConnections; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(0, runs[i].setup_error);
        EXPECT_NE(std::string::npos, runs[i].head.find("X-Client: token-shared")) << runs[i].head;
        EXPECT_TRUE(expected == runs[i].body);
    }
    EXPECT_EQ(static_cast<size_t>(kConnections), log.Count("Begin TLS key operation. type=SIGN"));
    EXPECT_EQ(1u, log.Count("Session opened on slot"));
    nvx_tls_ctx_release(ctx);
    nvx_tls_ctx_options_clean_up(&options);
    nvx_pkcs11_lib_release(lib);
}

TEST(VrixBackend, Pkcs11ClientAuthenticationInAChild) {
    RunChildren("VrixChild.Pkcs11*");
}

TEST(VrixBackend, AgainstOpensslOverTls12InAChild) {
    RunChildren("VrixChild.DownloadsAFileFromOpensslOverTls12:VrixChild.AlpnH2FromOpenssl*:VrixChild.OpensslServerUnder*");
}

/* openssl sends NewSessionTickets right after a TLS 1.3 handshake: the download also shows they are
 * read and do not close the connection. */
TEST(VrixBackend, AgainstOpensslOverTls13InAChild) {
    RunChildren("VrixChild.DownloadsAFileFromOpensslOverTls13");
}

}  // namespace

}  // namespace vrix_tls_handler_test
