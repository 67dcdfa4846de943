// The PKCS#11 library against SoftHSM tokens made at test time (RSA-2048, P-256 and P-521 keys imported
// from openssl-made PKCS#8 files), signatures checked by the openssl command, and a fake module for
// the loader's version and initialisation rules.

#include "io_test_util.h"

#include <nvx/io/pkcs11.h>
#include <nvx/io/tls_channel_handler.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

using namespace io_test;

namespace {

// Drives the PKCS#11 wrapper end to end. The first test to ask for SoftHsm builds the tokens and
// key files, and the fixture then loads the module afresh for each test. Tests open a logged-in
// session, sign or decrypt through the wrapper, and exchange files with the openssl command to
// check the result independently. The tokens, the key files and the SOFTHSM2_CONF variable are
// shared by the whole program, so the variable must be set before the module is loaded. The loader
// and encoding tests at the end need no token.
const char *kModule = "/usr/lib/softhsm/libsofthsm2.so";
const char *kPin = "918273645";

// Folds error output into the returned text, so a failed assertion can show what the tool
// complained about.
std::string Shell(const std::string &command, int *status = nullptr) { return test_support::RunCommand(command + " 2>&1", status); }

// Binary mode and the explicit string length keep digests and signatures intact, zero bytes
// included. The stream is closed on return, so a command started next sees the full file.
void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

using test_support::ReadFile;

/* Tokens under a temporary SOFTHSM2_CONF, made once for the program. */
class SoftHsm {
  public:
    // The local static makes the set-up run once, at first use. The object is deliberately never
    // deleted; its folder is a separate static, which is destroyed at exit.
    static SoftHsm &Get() {
        static SoftHsm *hsm = new SoftHsm;
        return *hsm;
    }
    std::string dir;
    // Becomes true only after every key has been imported. Until then, error holds the output of
    // the command chain that failed.
    bool ready = false;
    std::string error;

  private:
    SoftHsm() {
        /* The tokens live for the program; their folder goes when it ends. */
        static const OmbrelTest::TempFolder folder("ombrel-softhsm-");
        dir = folder.string();
        // The token directory must exist before softhsm2-util runs, because the configuration
        // below names it as the place to store tokens.
        mkdir((dir + "/tokens").c_str(), 0700);
        WriteFile(dir + "/softhsm2.conf",
                  "directories.tokendir = " + dir + "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n");
        // Both the softhsm2-util child processes and the module loaded later into this process
        // find the tokens through this variable, so it is set before either is used.
        setenv("SOFTHSM2_CONF", (dir + "/softhsm2.conf").c_str(), 1);
        const std::string pin = kPin;
        struct Key {
            const char *token, *key, *genpkey;
        } keys[] = {
            {"rsa-token", "rsa-key", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048"},
            {"ec-token", "ec-key", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256"},
            {"p521-token", "p521-key", "-algorithm EC -pkeyopt ec_paramgen_curve:P-521"},
        };
        for (const auto &k : keys) {
            std::string base = dir + "/" + k.key;
            int status = 0;
            // The steps are chained with && so the first failure stops the chain and gives the
            // status. The key is generated, rewritten as unencrypted PKCS#8 for the import, and
            // its public half is saved for openssl to verify with. Only then is a free slot turned
            // into a token and the key imported into it. The .pem, .pub and .p8 files stay on
            // disk, and later tests use the first two.
            std::string out = Shell("openssl genpkey " + std::string(k.genpkey) + " -out " + base + ".pem && " +
                                        "openssl pkcs8 -topk8 -nocrypt -in " + base + ".pem -out " + base + ".p8 && " +
                                        "openssl pkey -in " + base + ".pem -pubout -out " + base + ".pub && " +
                                        "softhsm2-util --init-token --free --label " + k.token + " --pin " + pin +
                                        " --so-pin 5678 && " + "softhsm2-util --import " + base + ".p8 --token " +
                                        k.token + " --label " + k.key + " --id 01 --pin " + pin,
                                    &status);
            if (status != 0) {
                error = out;
                // Leaves ready false, so SetUp fails with this output instead of letting each test
                // fail in its own obscure way.
                return;
            }
        }
        ready = true;
    }
};

class Pkcs11Test : public ::testing::Test {
  protected:
    void SetUp() override {
        SoftHsm &hsm = SoftHsm::Get();
        // A failed assertion here keeps the test body from running, so tests may rely on the
        // tokens and on lib_.
        ASSERT_TRUE(hsm.ready) << hsm.error;
        nvx_pkcs11_lib_options options{};
        options.filename = nvx_byte_cursor_from_c_str(kModule);
        lib_ = nvx_pkcs11_lib_new(nvx_default_allocator(), &options);
        ASSERT_NE(nullptr, lib_);
    }
    void TearDown() override { nvx_pkcs11_lib_release(lib_); }

    /* A logged-in session on the named token with its one key. */
    struct Session {
        unsigned long session = 0, key = 0, type = 0;
    };
    // Goes from token label to slot, session, login and key. The order matters: a private key is
    // normally hidden from a search until the user has logged in. No key label is given, which
    // works because each token holds one key. The checks are EXPECT because ASSERT cannot be used
    // in a function that returns a value. The caller must close the session.
    Session Open(const char *token, const char *pin = kPin) {
        Session s;
        nvx_string *label = nvx_string_new_from_c_str(nvx_default_allocator(), token);
        nvx_string *pin_string = nvx_string_new_from_c_str(nvx_default_allocator(), pin);
        unsigned long slot = 0;
        EXPECT_EQ(0, nvx_pkcs11_lib_find_slot_with_token(lib_, nullptr, label, &slot));
        EXPECT_EQ(0, nvx_pkcs11_lib_open_session(lib_, slot, &s.session));
        EXPECT_EQ(0, nvx_pkcs11_lib_login_user(lib_, s.session, pin_string));
        EXPECT_EQ(0, nvx_pkcs11_lib_find_private_key(lib_, s.session, nullptr, &s.key, &s.type));
        nvx_string_destroy(label);
        nvx_string_destroy(pin_string);
        return s;
    }

    /* Signs a digest of the given length and checks the signature with openssl. */
    void SignAndVerify(const Session &s, const char *key_name, nvx_tls_hash_algorithm digest_alg,
                       const char *openssl_digest, size_t digest_len, nvx_tls_signature_algorithm sig_alg) {
        std::string digest(digest_len, '\0');
        for (size_t i = 0; i < digest_len; ++i) {
            // Fills the digest with a fixed pattern that has high bits set and wraps at 256: byte
            // 0 is 0x80, byte 1 is 0x87, and byte 19 is 128 + 133 = 261, stored as 0x05.
            digest[i] = static_cast<char>(0x80 + i * 7);
        }
        nvx_byte_buf signature{};
        ASSERT_EQ(0, nvx_pkcs11_lib_sign(lib_, s.session, s.key, s.type,
                                         nvx_byte_cursor_from_array(digest.data(), digest.size()),
                                         nvx_default_allocator(), digest_alg, sig_alg, &signature));
        const std::string base = SoftHsm::Get().dir + "/" + key_name;
        WriteFile(base + ".digest", digest);
        // Built from pointer and length, since a signature may contain zero bytes that would cut a
        // C string short.
        WriteFile(base + ".sig", std::string(reinterpret_cast<char *>(signature.buffer), signature.len));
        nvx_byte_buf_clean_up(&signature);
        // For RSA, openssl must be told the digest so that it expects the matching DigestInfo
        // prefix in front of the hash. EC callers pass null, as an ECDSA signature carries no such
        // prefix.
        std::string options = openssl_digest ? std::string(" -pkeyopt digest:") + openssl_digest : "";
        int status = 0;
        std::string out = Shell("openssl pkeyutl -verify -pubin -inkey " + base + ".pub -in " + base +
                                    ".digest -sigfile " + base + ".sig" + options,
                                &status);
        EXPECT_EQ(0, status) << out;
        // The printed verdict is checked as well as the exit status, so a command that ended with
        // 0 without verifying would not pass.
        EXPECT_NE(std::string::npos, out.find("Signature Verified Successfully")) << out;
    }

    nvx_pkcs11_lib *lib_ = nullptr;
};

TEST_F(Pkcs11Test, RsaSignaturesVerifyWithOpensslForEveryDigest) {
    Session s = Open("rsa-token");
    EXPECT_EQ(0u, s.type);  // CKK_RSA
    struct {
        nvx_tls_hash_algorithm alg;
        const char *name;
        size_t len;
    } digests[] = {
        {NVX_TLS_HASH_SHA1, "sha1", 20},     {NVX_TLS_HASH_SHA224, "sha224", 28}, {NVX_TLS_HASH_SHA256, "sha256", 32},
        {NVX_TLS_HASH_SHA384, "sha384", 48}, {NVX_TLS_HASH_SHA512, "sha512", 64},
    };
    for (const auto &d : digests) {
        SCOPED_TRACE(d.name);
        // The length must match the named digest, because openssl rejects input of another size
        // when a digest option is given.
        SignAndVerify(s, "rsa-key", d.alg, d.name, d.len, NVX_TLS_SIGNATURE_RSA);
    }
    nvx_byte_buf out{};
    // 32 printable characters without a zero byte, so the cursor made from the C string covers the
    // full length of a SHA-256 digest.
    std::string digest(32, 'd');
    EXPECT_EQ(-1, nvx_pkcs11_lib_sign(lib_, s.session, s.key, s.type, nvx_byte_cursor_from_c_str(digest.c_str()),
                                      nvx_default_allocator(), NVX_TLS_HASH_UNKNOWN, NVX_TLS_SIGNATURE_RSA, &out));
    EXPECT_EQ(NVX_IO_TLS_DIGEST_ALGORITHM_UNSUPPORTED, nvx_last_error());
    // The digest is acceptable this time, so the error must come from asking an RSA key for an
    // ECDSA signature.
    EXPECT_EQ(-1, nvx_pkcs11_lib_sign(lib_, s.session, s.key, s.type, nvx_byte_cursor_from_c_str(digest.c_str()),
                                      nvx_default_allocator(), NVX_TLS_HASH_SHA256, NVX_TLS_SIGNATURE_ECDSA, &out));
    EXPECT_EQ(NVX_IO_TLS_SIGNATURE_ALGORITHM_UNSUPPORTED, nvx_last_error());
    nvx_pkcs11_lib_close_session(lib_, s.session);
}

TEST_F(Pkcs11Test, RsaDecryptRecoversWhatOpensslEncrypted) {
    Session s = Open("rsa-token");
    const std::string base = SoftHsm::Get().dir + "/rsa-key";
    // This text is 47 bytes long, well within the 245 that a 2048-bit key can take with PKCS#1
    // v1.5 padding (256 less 11), which pkeyutl uses by default.
    WriteFile(base + ".secret", "a premaster secret of 48 bytes, more or less...");
    int status = 0;
    std::string out = Shell("openssl pkeyutl -encrypt -pubin -inkey " + base + ".pub -in " + base + ".secret -out " +
                                base + ".enc",
                            &status);
    ASSERT_EQ(0, status) << out;
    std::string encrypted = ReadFile(base + ".enc");
    nvx_byte_buf plain{};
    ASSERT_EQ(0, nvx_pkcs11_lib_decrypt(lib_, s.session, s.key, s.type,
                                        nvx_byte_cursor_from_array(encrypted.data(), encrypted.size()),
                                        nvx_default_allocator(), &plain));
    // Comparing the length too shows that the padding has been removed and not handed back with
    // the secret.
    EXPECT_EQ(ReadFile(base + ".secret"), std::string(reinterpret_cast<char *>(plain.buffer), plain.len));
    nvx_byte_buf_clean_up(&plain);
    nvx_pkcs11_lib_close_session(lib_, s.session);
}

TEST_F(Pkcs11Test, EcdsaSignaturesAreDerEncodedAndP521IsRefused) {
    Session s = Open("ec-token");
    EXPECT_EQ(3u, s.type);  // CKK_EC
    // The digest algorithm is not consulted for EC keys; openssl checks the DER signature over the bytes.
    for (size_t len : {32u, 48u}) {
        // With a P-256 key, ECDSA uses the leftmost 256 bits of the input. The 48-byte case
        // therefore checks that a longer digest is cut in the same way on both sides.
        SignAndVerify(s, "ec-key", NVX_TLS_HASH_SHA256, nullptr, len, NVX_TLS_SIGNATURE_ECDSA);
    }
    nvx_byte_buf out{};
    std::string digest(32, 'd');
    // Decryption is refused because of the key's type; EC keys have no such operation.
    EXPECT_EQ(-1, nvx_pkcs11_lib_decrypt(lib_, s.session, s.key, s.type, nvx_byte_cursor_from_c_str(digest.c_str()),
                                         nvx_default_allocator(), &out));
    EXPECT_EQ(NVX_ERROR_PKCS11_KEY_TYPE_UNSUPPORTED, nvx_last_error());
    // Pins the numeric value, so that inserting a new code earlier in the list cannot silently
    // renumber this one.
    EXPECT_EQ(0x0434, NVX_ERROR_PKCS11_KEY_TYPE_UNSUPPORTED);
    EXPECT_EQ(-1, nvx_pkcs11_lib_sign(lib_, s.session, s.key, s.type, nvx_byte_cursor_from_c_str(digest.c_str()),
                                      nvx_default_allocator(), NVX_TLS_HASH_SHA256, NVX_TLS_SIGNATURE_RSA, &out));
    EXPECT_EQ(NVX_IO_TLS_SIGNATURE_ALGORITHM_UNSUPPORTED, nvx_last_error());
    nvx_pkcs11_lib_close_session(lib_, s.session);

    // A P-521 signature needs a long-form DER length, which is not produced.
    Session big = Open("p521-token");
    // Each half of a P-521 signature takes up to 66 bytes. With two header bytes each, the pair
    // comes to 136, above the 127 that a one-byte DER length can express.
    EXPECT_EQ(-1, nvx_pkcs11_lib_sign(lib_, big.session, big.key, big.type,
                                      nvx_byte_cursor_from_c_str(digest.c_str()), nvx_default_allocator(),
                                      NVX_TLS_HASH_SHA256, NVX_TLS_SIGNATURE_ECDSA, &out));
    EXPECT_EQ(NVX_ERROR_PKCS11_ENCODING_ERROR, nvx_last_error());
    EXPECT_EQ(0x0494, NVX_ERROR_PKCS11_ENCODING_ERROR);
    nvx_pkcs11_lib_close_session(lib_, big.session);
}

TEST_F(Pkcs11Test, HandlerChoosesTokensAndKeysAndNeverLogsThePin) {
    CapturingLogger log(NVX_LL_TRACE);
    nvx_byte_cursor pin = nvx_byte_cursor_from_c_str(kPin);
    nvx_byte_cursor wrong_pin = nvx_byte_cursor_from_c_str("000000");
    nvx_byte_cursor rsa = nvx_byte_cursor_from_c_str("rsa-token");
    nvx_byte_cursor rsa_key = nvx_byte_cursor_from_c_str("rsa-key");
    nvx_byte_cursor missing = nvx_byte_cursor_from_c_str("no-such-label");
    // A zero-length cursor stands for a label that is not given, which makes the handler search
    // without that condition.
    nvx_byte_cursor none{};
    struct {
        const char *name;
        nvx_byte_cursor pin, token, key;
        int error;
    } cases[] = {
        // The stored label is padded with blanks to 32 bytes; the search names it without them.
        {"token and key labels", pin, rsa, rsa_key, 0},
        {"token label only", pin, rsa, none, 0},
        {"wrong pin", wrong_pin, rsa, none, NVX_ERROR_PKCS11_CKR_PIN_INCORRECT},
        // Three tokens and SoftHSM's free slot, which holds an uninitialised token too.
        {"neither token label nor slot", pin, none, none, NVX_ERROR_PKCS11_TOKEN_NOT_FOUND},
        {"unknown token", pin, missing, none, NVX_ERROR_PKCS11_TOKEN_NOT_FOUND},
        {"unknown key", pin, rsa, missing, NVX_ERROR_PKCS11_KEY_NOT_FOUND},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the thread's last error, so a code left by the previous case cannot satisfy the
        // check for this one.
        nvx_reset_error();
        nvx_custom_key_op_handler *handler =
            nvx_pkcs11_tls_op_handler_new(nvx_default_allocator(), lib_, &c.pin, &c.token, &c.key, nullptr);
        if (c.error == 0) {
            ASSERT_NE(nullptr, handler);
            // The handler is released at once; the point is only whether it could be made with
            // these labels.
            nvx_custom_key_op_handler_release(handler);
        } else {
            EXPECT_EQ(nullptr, handler);
            EXPECT_EQ(c.error, nvx_last_error());
        }
    }
    EXPECT_EQ(0x045D, NVX_ERROR_PKCS11_CKR_PIN_INCORRECT);
    EXPECT_EQ(0x0432, NVX_ERROR_PKCS11_TOKEN_NOT_FOUND);
    // Exactly one, because the other cases either log in successfully or fail before or after the
    // login for another reason.
    EXPECT_EQ(1u, log.Count("C_Login() failed. PKCS#11 error: CKR_PIN_INCORRECT (0x000000A0)"));
    // The log was captured at trace level, the most verbose, and the real PIN was supplied in five
    // of the six cases, so a leak in any of those paths would be found here.
    for (const std::string &line : log.Lines()) {
        EXPECT_EQ(std::string::npos, line.find(kPin)) << line;
    }
    // A missing library is rejected as a bad argument, even though the PIN and token label are
    // valid.
    EXPECT_EQ(nullptr, nvx_pkcs11_tls_op_handler_new(nvx_default_allocator(), nullptr, &pin, &rsa, &none, nullptr));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
}

TEST_F(Pkcs11Test, ContextOptionsHoldTheTokenKeyHandler) {
    const std::string cert_dir = SoftHsm::Get().dir;
    int status = 0;
    // The certificate is made from the same private key that was imported into the token, so
    // certificate and token key belong together.
    std::string out = Shell("openssl req -new -x509 -key " + cert_dir + "/rsa-key.pem -subj /CN=pkcs11 -days 2 -out " +
                                cert_dir + "/rsa-cert.pem",
                            &status);
    ASSERT_EQ(0, status) << out;
    // Kept in a named string because the options hold a cursor into its characters, which must
    // stay valid through both init calls below.
    std::string path = cert_dir + "/rsa-cert.pem";
    nvx_tls_ctx_pkcs11_options pkcs11{};
    pkcs11.pkcs11_lib = lib_;
    pkcs11.user_pin = nvx_byte_cursor_from_c_str(kPin);
    pkcs11.token_label = nvx_byte_cursor_from_c_str("rsa-token");
    pkcs11.cert_file_path = nvx_byte_cursor_from_c_str(path.c_str());
    nvx_tls_ctx_options options{};
    // No private key label is set; the token holds a single key, so the search is still
    // unambiguous.
    ASSERT_EQ(0, nvx_tls_ctx_options_init_client_mtls_with_pkcs11(&options, nvx_default_allocator(), &pkcs11));
    EXPECT_NE(nullptr, options.custom_key_op_handler);
    {
        /* The default back end cannot sign with the token's key: the context is refused, saying why, rather than
         * made and then sending no certificate in every handshake. */
        CapturingLogger log(NVX_LL_ERROR);
        EXPECT_EQ(nullptr, nvx_tls_client_ctx_new(nvx_default_allocator(), &options));
        EXPECT_EQ(NVX_ERROR_PLATFORM_NOT_SUPPORTED, nvx_last_error());
        EXPECT_EQ(1u, log.Count("cannot use a private key held by a key-operation handler"));
    }
    // The options are cleaned up before the same variable is initialised again, which releases the
    // handler from the first round.
    nvx_tls_ctx_options_clean_up(&options);

    pkcs11.user_pin = nvx_byte_cursor_from_c_str("000000");
    EXPECT_EQ(-1, nvx_tls_ctx_options_init_client_mtls_with_pkcs11(&options, nvx_default_allocator(), &pkcs11));
    EXPECT_EQ(NVX_ERROR_PKCS11_CKR_PIN_INCORRECT, nvx_last_error());
    // A failed init must not leave a handler behind, neither a new one nor the pointer from the
    // earlier success.
    EXPECT_EQ(nullptr, options.custom_key_op_handler);
}

TEST(Pkcs11Loader, VersionAndInitialisationRules) {
    // The dynamic linker gives back the same loaded module for the same path, so settings made
    // through this handle reach the copy the wrapper opens. Holding the handle also keeps the
    // module, and its call count, in memory after the wrapper lets go.
    void *module = dlopen(FAKE_CRYPTOKI_PATH, RTLD_NOW);
    ASSERT_NE(nullptr, module) << dlerror();
    auto set = reinterpret_cast<void (*)(unsigned char, unsigned char, unsigned long)>(dlsym(module, "fake_cryptoki_set"));
    auto finalized = reinterpret_cast<int (*)()>(dlsym(module, "fake_cryptoki_finalize_calls"));
    ASSERT_TRUE(set && finalized);
    nvx_pkcs11_lib_options options{};
    options.filename = nvx_byte_cursor_from_c_str(FAKE_CRYPTOKI_PATH);
    // The two results the fake initialise call is told to return: success, and the code for a
    // module that something else in the process has initialised already.
    const unsigned long ok = 0, already = 0x191;
    // Versions 2.20 and 2.40 load, while 2.11 and 3.0 are refused: the major number must match and
    // the minor must be high enough. Default behaviour tolerates an initialised module and never
    // finalises. Strict treats that as an error and finalises at the last release. Omit skips the
    // initialise call altogether.
    struct {
        const char *name;
        unsigned char major, minor;
        unsigned long init_result;
        nvx_pkcs11_lib_behavior behavior;
        int error;           // 0: loads
        int finalize_calls;  // after the last release
    } cases[] = {
        {"Cryptoki 2.11", 2, 11, ok, NVX_PKCS11_LIB_DEFAULT_BEHAVIOR, NVX_ERROR_PKCS11_VERSION_UNSUPPORTED, 0},
        {"Cryptoki 3.0", 3, 0, ok, NVX_PKCS11_LIB_DEFAULT_BEHAVIOR, NVX_ERROR_PKCS11_VERSION_UNSUPPORTED, 0},
        {"2.40, default", 2, 40, ok, NVX_PKCS11_LIB_DEFAULT_BEHAVIOR, 0, 0},
        {"already initialised, default", 2, 20, already, NVX_PKCS11_LIB_DEFAULT_BEHAVIOR, 0, 0},
        {"already initialised, strict", 2, 20, already, NVX_PKCS11_LIB_STRICT_INITIALIZE_FINALIZE,
         NVX_ERROR_PKCS11_CKR_CRYPTOKI_ALREADY_INITIALIZED, 0},
        {"fresh, strict", 2, 20, ok, NVX_PKCS11_LIB_STRICT_INITIALIZE_FINALIZE, 0, 1},
        {"omit", 2, 20, 0x6 /* would fail if called */, NVX_PKCS11_LIB_OMIT_INITIALIZE, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set(c.major, c.minor, c.init_result);
        // The options object is reused across cases, so the behaviour is overwritten each time.
        options.initialize_finalize_behavior = c.behavior;
        nvx_pkcs11_lib *lib = nvx_pkcs11_lib_new(nvx_default_allocator(), &options);
        if (c.error) {
            EXPECT_EQ(nullptr, lib);
            EXPECT_EQ(c.error, nvx_last_error());
        } else {
            ASSERT_NE(nullptr, lib);
            EXPECT_NE(nullptr, nvx_pkcs11_lib_get_function_list(lib));
            // Takes a second reference and drops it again, leaving the count where it was. In the
            // strict case a release that ignored the count would finalise here.
            nvx_pkcs11_lib_release(nvx_pkcs11_lib_acquire(lib));
            EXPECT_EQ(0, finalized());  // still held
            nvx_pkcs11_lib_release(lib);
        }
        // Also checked after a refused load, where nothing may have been finalised. The omit case
        // expects 0 straight after a case that ended with 1, so the count has to start afresh for
        // each case.
        EXPECT_EQ(c.finalize_calls, finalized());
    }
    // A module that is not there, and a main program without C_GetFunctionList.
    options.initialize_finalize_behavior = NVX_PKCS11_LIB_DEFAULT_BEHAVIOR;
    options.filename = nvx_byte_cursor_from_c_str("/nonexistent/libnothing.so");
    EXPECT_EQ(nullptr, nvx_pkcs11_lib_new(nvx_default_allocator(), &options));
    EXPECT_EQ(NVX_IO_SHARED_LIBRARY_LOAD_FAILURE, nvx_last_error());
    options.filename = nvx_byte_cursor{};
    EXPECT_EQ(nullptr, nvx_pkcs11_lib_new(nvx_default_allocator(), &options));
    EXPECT_EQ(NVX_IO_SHARED_LIBRARY_FIND_SYMBOL_FAILURE, nvx_last_error());
    // The filename is still empty, which gave the missing-symbol error just above. The different
    // error here shows that the behaviour value is checked before any loading is tried.
    options.initialize_finalize_behavior = static_cast<nvx_pkcs11_lib_behavior>(3);
    EXPECT_EQ(nullptr, nvx_pkcs11_lib_new(nvx_default_allocator(), &options));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    // Closed last, since set and finalized point into the module.
    dlclose(module);
}

TEST(Pkcs11Encoding, UnsignedIntegersAndNames) {
    // Big-endian input and its shortest DER INTEGER. Leading zeros go, so 00 00 12 34 becomes two
    // bytes. A zero is put in front when the top bit is set, because 80 01 would otherwise read as
    // negative. Zero itself keeps one byte.
    struct {
        std::vector<uint8_t> in, der;
    } cases[] = {
        {{0x00, 0x00, 0x12, 0x34}, {0x02, 0x02, 0x12, 0x34}},
        {{0x80, 0x01}, {0x02, 0x03, 0x00, 0x80, 0x01}},
        {{0x00, 0x00}, {0x02, 0x01, 0x00}},
        {{0x7f}, {0x02, 0x01, 0x7f}},
    };
    for (const auto &c : cases) {
        uint8_t storage[16];
        nvx_byte_buf buf = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
        ASSERT_EQ(0, nvx_pkcs11_asn1_enc_ubigint(&buf, nvx_byte_cursor_from_array(c.in.data(), c.in.size())));
        EXPECT_EQ(c.der, std::vector<uint8_t>(storage, storage + buf.len));
    }
    // The value 80 01 encodes to five bytes, 02 03 00 80 01, so a three-byte buffer is too small
    // and the encoder must fail.
    uint8_t small[3];
    nvx_byte_buf tight = nvx_byte_buf_from_empty_array(small, sizeof(small));
    std::vector<uint8_t> high = {0x80, 0x01};
    EXPECT_EQ(-1, nvx_pkcs11_asn1_enc_ubigint(&tight, nvx_byte_cursor_from_array(high.data(), high.size())));
    EXPECT_EQ(NVX_ERROR_PKCS11_ENCODING_ERROR, nvx_last_error());
    // 130 bytes exceed the 127 that a short-form length can hold. The 200-byte buffer has ample
    // room, so the failure is due to the length and not to space.
    std::vector<uint8_t> long_int(130, 0x11);
    uint8_t wide[200];
    nvx_byte_buf roomy = nvx_byte_buf_from_empty_array(wide, sizeof(wide));
    EXPECT_EQ(-1, nvx_pkcs11_asn1_enc_ubigint(&roomy, nvx_byte_cursor_from_array(long_int.data(), long_int.size())));

    nvx_byte_cursor prefix;
    // The prefix is the DER DigestInfo header placed before the hash: 15 bytes ahead of a 20-byte
    // SHA-1 digest, and 19 ahead of the 48 bytes of SHA-384.
    ASSERT_EQ(0, nvx_get_prefix_to_rsa_sig(NVX_TLS_HASH_SHA1, &prefix));
    EXPECT_EQ(15u, prefix.len);
    ASSERT_EQ(0, nvx_get_prefix_to_rsa_sig(NVX_TLS_HASH_SHA384, &prefix));
    EXPECT_EQ(19u, prefix.len);
    EXPECT_STREQ("CKR_OK", nvx_pkcs11_ckr_str(0));
    EXPECT_STREQ("CKR_PIN_INCORRECT", nvx_pkcs11_ckr_str(0xA0));
    EXPECT_STREQ("CKR_FUNCTION_REJECTED", nvx_pkcs11_ckr_str(0x200));
    // A code without a name yields a fixed text instead of null, so the result can go straight
    // into a log message.
    EXPECT_STREQ("<UNKNOWN RETURN VALUE>", nvx_pkcs11_ckr_str(0x4));
}

}  // namespace
