#include "io_test_util.h"

#include <nvx/common/cf_allocator.h>
#include <nvx/common/encoding.h>
#include <nvx/io/keychain_import.h>
#include <nvx/io/pem.h>
#include <nvx/io/tls_channel_handler.h>

#include <platform/security.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

namespace {

/* A runtime allocator that counts live blocks and bytes handed out. */
struct CountingAllocator {
    nvx_allocator base{};
    std::atomic<long> live{0};
    std::atomic<long> acquired{0};

    explicit CountingAllocator(bool with_realloc) {
        base.mem_acquire = [](nvx_allocator *a, size_t size) -> void * {
            auto *self = static_cast<CountingAllocator *>(a->impl);
            ++self->live;
            ++self->acquired;
            return std::malloc(size);
        };
        base.mem_release = [](nvx_allocator *a, void *ptr) {
            --static_cast<CountingAllocator *>(a->impl)->live;
            std::free(ptr);
        };
        if (with_realloc) {
            base.mem_realloc = [](nvx_allocator *, void *old, size_t, size_t size) { return std::realloc(old, size); };
        }
        base.impl = this;
    }
};

std::string Shell(const std::string &command) { return test_support::RunCommandOrFail(command); }

/* Three self-signed certificates made by openssl in a private directory. */
class PemFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string pattern = OmbrelTest::TempPattern("pem-test-");
        dir_ = mkdtemp(pattern.data());
        for (int i = 0; i < 3; ++i) {
            std::string base = dir_ + "/c" + std::to_string(i);
            Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=c" +
                std::to_string(i) + " -keyout " + base + ".key -out " + base + ".pem 2>/dev/null");
        }
    }
    static void TearDownTestSuite() { Shell("rm -rf " + dir_); }

    static std::string Cert(int i) { return dir_ + "/c" + std::to_string(i) + ".pem"; }

    static std::string dir_;
};
std::string PemFixture::dir_;

nvx_byte_cursor Cursor(const std::string &s) {
    return nvx_byte_cursor_from_array(s.data(), s.size());
}

std::string Sanitized(const std::string &input, int *rc) {
    nvx_byte_buf buf;
    nvx_byte_buf_init_copy_from_cursor(&buf, nvx_default_allocator(), Cursor(input));
    *rc = nvx_sanitize_pem(&buf, nvx_default_allocator());
    std::string out(reinterpret_cast<char *>(buf.buffer), buf.len);
    nvx_byte_buf_clean_up(&buf);
    return out;
}

struct Parsed {
    int rc;
    int error;
    std::vector<std::pair<int, std::string>> labels;
    std::vector<std::string> der;
};

Parsed Parse(const std::string &text, nvx_allocator *allocator = nvx_default_allocator()) {
    Parsed p{};
    nvx_array_list list;
    nvx_reset_error();
    p.rc = nvx_pem_objects_init_from_file_contents(&list, allocator, Cursor(text));
    p.error = nvx_last_error();
    if (p.rc == 0) {
        for (size_t i = 0; i < nvx_array_list_length(&list); ++i) {
            nvx_pem_object *object = nullptr;
            nvx_array_list_get_at_ptr(&list, reinterpret_cast<void **>(&object), i);
            p.labels.emplace_back(object->type, nvx_string_c_str(object->type_string));
            p.der.emplace_back(reinterpret_cast<char *>(object->data.buffer), object->data.len);
        }
        nvx_pem_objects_clean_up(&list);
    } else {
        EXPECT_EQ(nvx_array_list_length(&list), 0u);
    }
    return p;
}

TEST_F(PemFixture, SanitisesOpensslTextOutputWithCrlfAndParsesToTheDerBytes) {
    std::string mixed = "leading comment\r\n";
    for (int i = 0; i < 3; ++i) {
        mixed += Shell("openssl x509 -text -in " + Cert(i));
        mixed += "Bag Attributes: between\r\n\r\n";
    }
    /* CRLF line endings throughout. */
    std::string crlf;
    for (char c : mixed) {
        if (c == '\n' && (crlf.empty() || crlf.back() != '\r')) {
            crlf += '\r';
        }
        crlf += c;
    }
    int rc = 0;
    std::string clean = Sanitized(crlf, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(clean.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    size_t blocks = 0;
    for (size_t at = clean.find("-----END CERTIFICATE-----\n"); at != std::string::npos;
         at = clean.find("-----END CERTIFICATE-----\n", at + 1)) {
        ++blocks;
    }
    EXPECT_EQ(blocks, 3u);
    EXPECT_EQ(clean.substr(clean.size() - 6), "-----\n");
    EXPECT_EQ(clean.find("Bag Attributes"), std::string::npos);

    Parsed p = Parse(clean);
    ASSERT_EQ(p.rc, 0);
    ASSERT_EQ(p.der.size(), 3u);
    Parsed unsanitised = Parse(crlf);
    ASSERT_EQ(unsanitised.rc, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p.labels[i], std::make_pair(2, std::string("CERTIFICATE")));
        EXPECT_EQ(p.der[i], Shell("openssl x509 -outform DER -in " + Cert(i)));
        EXPECT_EQ(unsanitised.der[i], p.der[i]);
    }
}

TEST_F(PemFixture, DerToPemMatchesOpenssl) {
    std::string der = Shell("openssl x509 -outform DER -in " + Cert(0));
    nvx_string *pem = nvx_der_cert_to_pem(nvx_default_allocator(), Cursor(der));
    ASSERT_NE(pem, nullptr);
    EXPECT_EQ(std::string(nvx_string_c_str(pem)), Shell("openssl x509 -outform PEM -in " + Cert(0)));
    nvx_string_destroy(pem);

    nvx_reset_error();
    EXPECT_EQ(nvx_der_cert_to_pem(nvx_default_allocator(), nvx_byte_cursor_from_array("", 0)), nullptr);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
}

TEST(PemTest, LineLengthsOfTheWriter) {
    for (auto [n, last_line] : {std::pair<size_t, size_t>{48, 64}, {49, 4}}) {
        std::string der(n, '\x5a');
        nvx_string *pem = nvx_der_cert_to_pem(nvx_default_allocator(), Cursor(der));
        std::istringstream lines(nvx_string_c_str(pem));
        std::vector<std::string> all;
        for (std::string line; std::getline(lines, line);) {
            all.push_back(line);
        }
        ASSERT_EQ(all.size(), n == 48 ? 3u : 4u);
        EXPECT_EQ(all[1].size(), 64u);
        EXPECT_EQ(all[all.size() - 2].size(), last_line);
        EXPECT_EQ(all.back(), "-----END CERTIFICATE-----");
        nvx_string_destroy(pem);
    }
}

TEST_F(PemFixture, LabelsGiveTheirTypes) {
    std::string ec_key = Shell("openssl ecparam -name prime256v1 -genkey -noout 2>/dev/null");
    std::string text = ec_key + "-----BEGIN FOO-----\nAAEC\n-----END FOO-----\n" +
                       "-----BEGIN PRIVATE KEY-----\nAAEC\n-----END PRIVATE KEY-----\n";
    Parsed p = Parse(text);
    ASSERT_EQ(p.rc, 0);
    ASSERT_EQ(p.labels.size(), 3u);
    EXPECT_EQ(p.labels[0], std::make_pair(23, std::string("EC PRIVATE KEY")));
    EXPECT_EQ(p.labels[1], std::make_pair(0, std::string("FOO")));
    EXPECT_EQ(p.labels[2], std::make_pair(16, std::string("PRIVATE KEY")));
    EXPECT_EQ(p.der[1], std::string("\x00\x01\x02", 3));
}

TEST(PemTest, MalformedTexts) {
    const std::string good = "-----BEGIN CERTIFICATE-----\nAAEC\n-----END CERTIFICATE-----\n";
    struct Case {
        const char *name;
        std::string text;
        int parse_error;     /* 0: parses */
        size_t blocks;       /* when it parses */
        int sanitise_error;  /* 0: sanitises */
    } cases[] = {
        {"no BEGIN at all", "just some text\nand more\n", NVX_ERROR_PEM_MALFORMED, 0, NVX_ERROR_INVALID_ARGUMENT},
        {"last block open", good + "-----BEGIN CERTIFICATE-----\nAAEC\n", NVX_ERROR_PEM_MALFORMED, 0,
         NVX_ERROR_INVALID_ARGUMENT},
        /* The parser reads no further than "-----END"; the sanitiser wants the whole END line. */
        {"END without closing dashes", "-----BEGIN X-----\nAAEC\n-----END X", 0, 1, NVX_ERROR_INVALID_ARGUMENT},
        {"bad second header keeps the first", good + "-----BEGIN CERTIFICATE\nAAEC\n-----END CERTIFICATE-----\n" + good,
         0, 1, 0},
        {"bad Base64", "-----BEGIN X-----\nA*EC\n-----END X-----\n", NVX_ERROR_PEM_MALFORMED, 0, 0},
    };
    for (const Case &c : cases) {
        Parsed p = Parse(c.text);
        if (c.parse_error) {
            EXPECT_EQ(p.rc, -1) << c.name;
            EXPECT_EQ(p.error, c.parse_error) << c.name;
        } else {
            EXPECT_EQ(p.rc, 0) << c.name;
            EXPECT_EQ(p.der.size(), c.blocks) << c.name;
        }
        int rc = 0;
        nvx_reset_error();
        std::string out = Sanitized(c.text, &rc);
        if (c.sanitise_error) {
            EXPECT_EQ(rc, -1) << c.name;
            EXPECT_EQ(nvx_last_error(), c.sanitise_error) << c.name;
            EXPECT_EQ(out, c.text) << c.name; /* unchanged on failure */
        } else {
            EXPECT_EQ(rc, 0) << c.name;
        }
    }
    int rc = 0;
    nvx_reset_error();
    Sanitized("", &rc);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
}

TEST(PemTest, SanitiserAddsTheNewlineAfterFinalDashes) {
    int rc = 0;
    std::string text = "-----BEGIN X-----\nAAEC\n-----END X-----";
    EXPECT_EQ(Sanitized(text, &rc), text + "\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Sanitized("x" + text + " trailing words", &rc), text + "\n");
}

TEST(PemTest, FromFilePath) {
    std::string path = OmbrelTest::TempPattern("pem-file-");
    int fd = mkstemp(path.data());
    std::string text = "-----BEGIN X-----\nAAEC\n-----END X-----\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    nvx_array_list list;
    ASSERT_EQ(nvx_pem_objects_init_from_file_path(&list, nvx_default_allocator(), path.c_str()), 0);
    EXPECT_EQ(nvx_array_list_length(&list), 1u);
    nvx_pem_objects_clean_up(&list);
    unlink(path.c_str());
    EXPECT_EQ(nvx_pem_objects_init_from_file_path(&list, nvx_default_allocator(), path.c_str()), -1);
}

TEST(CfAllocatorTest, ObjectsAndPemDrawAllMemoryFromTheWrappedAllocator) {
    for (bool with_realloc : {true, false}) {
        CountingAllocator counting(with_realloc);
        CFAllocatorRef cf = nvx_wrapped_cf_allocator_new(&counting.base);
        CFStringRef description = CFCopyDescription(cf);
        EXPECT_STREQ(CFStringGetCStringPtr(description, kCFStringEncodingUTF8), "CFAllocator wrapping nvx_allocator.");
        CFRelease(description);
        EXPECT_EQ(CFAllocatorGetPreferredSizeForSize(cf, 100, 0), 108);

        long before = counting.acquired;
        Parsed p = Parse("-----BEGIN X-----\nAAEC\n-----END X-----\n", &counting.base);
        ASSERT_EQ(p.rc, 0);
        CFDataRef data = CFDataCreate(cf, reinterpret_cast<const uint8_t *>(p.der[0].data()), 3);
        CFStringRef s = CFStringCreateWithCString(cf, "text", kCFStringEncodingUTF8);
        CFMutableArrayRef array = CFArrayCreateMutable(cf, 0, &kCFTypeArrayCallBacks);
        CFArrayAppendValue(array, data);
        CFArrayAppendValue(array, s);
        EXPECT_GT(counting.acquired, before + 4);
        EXPECT_GT(counting.live, 0);

        if (with_realloc) {
            auto *block = static_cast<uint8_t *>(CFAllocatorAllocate(cf, 16, 0));
            for (int i = 0; i < 16; ++i) {
                block[i] = static_cast<uint8_t>(i);
            }
            block = static_cast<uint8_t *>(CFAllocatorReallocate(cf, block, 4096, 0));
            for (int i = 0; i < 16; ++i) {
                EXPECT_EQ(block[i], i);
            }
            std::memset(block + 16, 0xab, 4096 - 16);
            CFAllocatorDeallocate(cf, block);
        } else {
            void *block = CFAllocatorAllocate(cf, 4, 0);
            EXPECT_EQ(CFAllocatorReallocate(cf, block, 8, 0), nullptr);
            CFAllocatorDeallocate(cf, block);
        }
        CFRelease(data);
        CFRelease(s);
        CFRelease(array);
        nvx_wrapped_cf_allocator_destroy(cf);
        EXPECT_EQ(counting.live, 0);
    }
}

TEST_F(PemFixture, AnchorsFromACaBundleKeepOrderAndRefuseNonCertificates) {
    std::string bundle;
    for (int i = 0; i < 3; ++i) {
        bundle += Shell("cat " + Cert(i));
    }
    nvx_byte_cursor cursor = Cursor(bundle);
    CountingAllocator counting(true);
    CFAllocatorRef cf = nvx_wrapped_cf_allocator_new(&counting.base);
    /* The shipped layer parses each certificate, the double keeps its bytes: both give an anchor each, in order. */
    for (bool shipped : {true, false}) {
        SCOPED_TRACE(shipped ? "shipped" : "double");
        if (!shipped) {
            SecDoubleInstall();
        }
        CFArrayRef anchors = nullptr;
        ASSERT_EQ(nvx_import_trusted_certificates(&counting.base, cf, &cursor, &anchors), 0);
        ASSERT_EQ(CFArrayGetCount(anchors), 3);
        for (int i = 0; i < 3; ++i) {
            CFDataRef der = SecCertificateCopyData(CFArrayGetValueAtIndex(anchors, i));
            ASSERT_NE(der, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(der)), CFDataGetLength(der)),
                      Shell("openssl x509 -outform DER -in " + Cert(i)));
            CFRelease(der);
        }
        CFRelease(anchors);
    }
    {
        /* A block that is no certificate fails the whole import in the shipped layer, never a partial list. */
        SecInstallTable(nullptr);
        std::string mixed = Shell("cat " + Cert(0)) + "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n";
        nvx_byte_cursor mixed_cursor = Cursor(mixed);
        CFArrayRef anchors = nullptr;
        io_test::CapturingLogger logger(NVX_LL_TRACE);
        EXPECT_EQ(nvx_import_trusted_certificates(&counting.base, cf, &mixed_cursor, &anchors), -1);
        EXPECT_EQ(nvx_last_error(), NVX_IO_FILE_VALIDATION_FAILURE);
        EXPECT_EQ(logger.Count("static: failed to create certificate."), 1u);
        nvx_cf_release(anchors);
        SecDoubleInstall();
    }

    /* A context with that bundle as its trust store is made; one with a non-certificate block is not. */
    nvx_tls_ctx_options options;
    nvx_tls_ctx_options_init_default_client(&options, nvx_default_allocator());
    ASSERT_EQ(nvx_tls_ctx_options_override_default_trust_store(&options, &cursor), 0);
    nvx_tls_ctx *ctx = nvx_tls_client_ctx_new(nvx_default_allocator(), &options);
    EXPECT_NE(ctx, nullptr);
    nvx_tls_ctx_release(ctx);
    nvx_tls_ctx_options_clean_up(&options);

    std::string not_cert = "-----BEGIN CERTIFICATE-----\nAAEC\n-----END CERTIFICATE-----\n";
    nvx_byte_cursor bad = Cursor(not_cert);
    nvx_tls_ctx_options_init_default_client(&options, nvx_default_allocator());
    ASSERT_EQ(nvx_tls_ctx_options_override_default_trust_store(&options, &bad), 0);
    {
        io_test::CapturingLogger logger(NVX_LL_TRACE);
        EXPECT_EQ(nvx_tls_client_ctx_new(nvx_default_allocator(), &options), nullptr);
        EXPECT_EQ(nvx_last_error(), NVX_IO_FILE_VALIDATION_FAILURE);
        EXPECT_EQ(logger.Count("static: failed to import custom CA with error 1038"), 1u);
    }
    nvx_tls_ctx_options_clean_up(&options);
    SecInstallTable(nullptr);

    nvx_wrapped_cf_allocator_destroy(cf);
    EXPECT_EQ(counting.live, 0);
}


TEST_F(PemFixture, SystemBundleGivesAnAnchorPerCertificate) {
    SecInstallTable(nullptr);
    std::string bundle = Shell("cat /etc/ssl/certs/ca-certificates.crt 2>/dev/null");
    if (bundle.empty()) {
        GTEST_SKIP() << "no system CA bundle";
    }
    size_t expected = 0;
    for (size_t at = 0; (at = bundle.find("-----BEGIN CERTIFICATE-----", at)) != std::string::npos; ++at) {
        ++expected;
    }
    nvx_byte_cursor cursor = Cursor(bundle);
    CFArrayRef anchors = nullptr;
    ASSERT_EQ(nvx_import_trusted_certificates(nvx_default_allocator(), nullptr, &cursor, &anchors), 0);
    EXPECT_EQ(static_cast<size_t>(CFArrayGetCount(anchors)), expected);
    CFRelease(anchors);
}

std::string ReadFile(const std::string &path) {
    return Shell("cat " + path);
}

/* A client context with the certificate and key texts; null when it cannot be made. */
nvx_tls_ctx *MtlsContext(const std::string &cert, const std::string &key, const char *keychain_path = nullptr) {
    nvx_tls_ctx_options options;
    nvx_byte_cursor cert_cursor = Cursor(cert);
    nvx_byte_cursor key_cursor = Cursor(key);
    EXPECT_EQ(nvx_tls_ctx_options_init_client_mtls(&options, nvx_default_allocator(), &cert_cursor, &key_cursor), 0);
    if (keychain_path) {
        nvx_byte_cursor path = nvx_byte_cursor_from_c_str(keychain_path);
        EXPECT_EQ(nvx_tls_ctx_options_set_keychain_path(&options, &path), 0);
    }
    nvx_tls_ctx *ctx = nvx_tls_client_ctx_new(nvx_default_allocator(), &options);
    nvx_tls_ctx_options_clean_up(&options);
    return ctx;
}

nvx_tls_ctx *Pkcs12Context(const std::string &pkcs12, const std::string &password) {
    nvx_tls_ctx_options options;
    nvx_byte_cursor bytes = Cursor(pkcs12);
    nvx_byte_cursor pwd = Cursor(password);
    EXPECT_EQ(nvx_tls_ctx_options_init_client_mtls_pkcs12(&options, nvx_default_allocator(), &bytes, &pwd), 0);
    nvx_tls_ctx *ctx = nvx_tls_client_ctx_new(nvx_default_allocator(), &options);
    nvx_tls_ctx_options_clean_up(&options);
    return ctx;
}

TEST_F(PemFixture, ShippedKeychainLayerImportsKeyPairsIntoIdentities) {
    SecInstallTable(nullptr);
    std::string rsa_cert = dir_ + "/rsa.pem";
    Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=rsa -keyout " + dir_ + "/rsa8.key -out " +
          rsa_cert + " 2>/dev/null");
    Shell("openssl rsa -traditional -in " + dir_ + "/rsa8.key -out " + dir_ + "/rsa.key 2>/dev/null");
    Shell("openssl ec -in " + dir_ + "/c1.key -out " + dir_ + "/c1.sec1 2>/dev/null");
    ASSERT_NE(ReadFile(dir_ + "/rsa.key").find("BEGIN RSA PRIVATE KEY"), std::string::npos);
    ASSERT_NE(ReadFile(dir_ + "/c1.sec1").find("BEGIN EC PRIVATE KEY"), std::string::npos);
    struct Case {
        std::string cert, key, keychain;
    } cases[] = {
        {Cert(0), dir_ + "/c0.key", ""},              // PKCS#8 EC key
        {Cert(1), dir_ + "/c1.sec1", ""},             // SEC1 EC key, through the DER fallback
        {rsa_cert, dir_ + "/rsa.key", ""},            // traditional RSA key
        {rsa_cert, dir_ + "/rsa8.key", "/tmp/none"},  // PKCS#8 RSA key, into a named keychain
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        nvx_tls_ctx *ctx = MtlsContext(ReadFile(c.cert), ReadFile(c.key), c.keychain.empty() ? nullptr : c.keychain.c_str());
        EXPECT_NE(ctx, nullptr);
        nvx_tls_ctx_release(ctx);
    }
    /* Imported again, the pair already in the keychain is used. */
    {
        io_test::CapturingLogger logger(NVX_LL_TRACE);
        nvx_tls_ctx *ctx = MtlsContext(ReadFile(Cert(0)), ReadFile(dir_ + "/c0.key"));
        EXPECT_NE(ctx, nullptr);
        nvx_tls_ctx_release(ctx);
        EXPECT_EQ(logger.Count("static: certificate has an existing certificate-key pair that was previously imported "
                               "into the Keychain.  Using key from Keychain instead of the one provided."),
                  1u);
    }
    /* A certificate whose key is in no keychain gives no identity. */
    {
        io_test::CapturingLogger logger(NVX_LL_TRACE);
        EXPECT_EQ(MtlsContext(ReadFile(Cert(2)), ReadFile(dir_ + "/c0.key"), "/tmp/other"), nullptr);
        EXPECT_EQ(logger.Count("static: error creating identity with OSStatus -25300"), 1u);
    }
}

TEST_F(PemFixture, ShippedKeychainLayerImportsPkcs12OrFailsWithItsOwnError) {
    SecInstallTable(nullptr);
    io_test::CapturingLogger logger(NVX_LL_TRACE);
    std::string file = dir_ + "/c0.p12";
    Shell("openssl pkcs12 -export -passout pass:pw -inkey " + dir_ + "/c0.key -in " + Cert(0) + " -out " + file);
    std::string pkcs12 = ReadFile(file);
    ASSERT_FALSE(pkcs12.empty());
    nvx_tls_ctx *ctx = Pkcs12Context(pkcs12, "pw");
    EXPECT_NE(ctx, nullptr);
    nvx_tls_ctx_release(ctx);

    EXPECT_EQ(Pkcs12Context(pkcs12, "wrong"), nullptr);
    EXPECT_EQ(nvx_last_error(), 0x040E);
    EXPECT_EQ(logger.Count("static: error importing pkcs#12 certificate OSStatus -25293"), 1u);

    /* Whatever error came before, a refused PKCS#12 import reports its own. */
    nvx_raise_error(NVX_ERROR_OOM);
    EXPECT_EQ(Pkcs12Context("not a pkcs12 file", "pw"), nullptr);
    EXPECT_EQ(nvx_last_error(), 0x040E);
    EXPECT_EQ(logger.Count("static: error importing pkcs#12 certificate OSStatus -26275"), 1u);

    void *identity = nullptr;
    nvx_byte_cursor empty = {};
    EXPECT_EQ(nvx_secitem_import_pkcs12(nullptr, &empty, &empty, &identity), -1);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_PLATFORM_NOT_SUPPORTED);
}

TEST_F(PemFixture, KeychainImportsIdentitiesAndReusesAPairImportedBefore) {
    SecDoubleInstall();
    const std::string cert = ReadFile(Cert(0));
    const std::string pkcs8 = ReadFile(dir_ + "/c0.key");
    /* A SEC1 key behind its parameters block: the parameters are no key, the next block is. */
    const std::string sec1 = Shell("openssl ecparam -name prime256v1") + Shell("openssl ec -in " + dir_ + "/c0.key 2>/dev/null");
    {
        io_test::CapturingLogger logger(NVX_LL_TRACE);
        nvx_tls_ctx *first = MtlsContext(cert, pkcs8);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(logger.Count("static: certificate has an existing certificate-key pair"), 0u);
        nvx_tls_ctx *second = MtlsContext(cert, pkcs8);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(logger.Count("static: certificate has an existing certificate-key pair that was previously imported "
                               "into the Keychain.  Using key from Keychain instead of the one provided."),
                  1u);
        nvx_tls_ctx_release(first);
        nvx_tls_ctx_release(second);
    }
    {
        io_test::CapturingLogger logger(NVX_LL_TRACE);
        nvx_tls_ctx *ctx = MtlsContext(ReadFile(Cert(1)), sec1, "/tmp/r7-test.keychain");
        EXPECT_NE(ctx, nullptr);
        EXPECT_EQ(logger.Count("static: error reading private key format, try ECC key format."), 1u);
        EXPECT_EQ(logger.Count("static: error importing ECC private key with OSStatus -25257"), 1u);
        nvx_tls_ctx_release(ctx);
    }
    std::vector<std::string> calls;
    char line[128];
    for (size_t i = 0; SecDoubleCallAt(i, line, sizeof(line)); ++i) {
        calls.emplace_back(line);
    }
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SecKeychainOpen /tmp/r7-test.keychain"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SecKeychainUnlock 0 1"), calls.end());

    /* A key text in which no block imports. */
    const std::string no_key = "-----BEGIN EC PRIVATE KEY-----\nAQID\n-----END EC PRIVATE KEY-----\n";
    EXPECT_EQ(MtlsContext(ReadFile(Cert(2)), no_key), nullptr);
    EXPECT_EQ(nvx_last_error(), NVX_IO_FILE_VALIDATION_FAILURE);
    SecInstallTable(nullptr);
}

TEST_F(PemFixture, Pkcs12ImportGivesOneIdentityOrItsOwnError) {
    SecDoubleInstall();
    nvx_tls_ctx *ctx = Pkcs12Context("pkcs12 bytes", "secret");
    EXPECT_NE(ctx, nullptr);
    nvx_tls_ctx_release(ctx);

    SecDoubleQueueStatus("SecPKCS12Import", errSecAuthFailed);
    io_test::CapturingLogger logger(NVX_LL_TRACE);
    nvx_raise_error(NVX_ERROR_OOM);
    EXPECT_EQ(Pkcs12Context("pkcs12 bytes", "wrong"), nullptr);
    EXPECT_EQ(nvx_last_error(), 0x040E);
    EXPECT_EQ(logger.Count("static: error importing pkcs#12 certificate OSStatus -25293"), 1u);
    for (const std::string &line : logger.Lines()) {
        EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
    }
    SecInstallTable(nullptr);
}

TEST_F(PemFixture, EachRefusedKeychainStepFailsTheImportWithItsError) {
    const std::string cert = ReadFile(Cert(0));
    const std::string key = ReadFile(dir_ + "/c0.key");
    struct Case {
        const char *call;
        OSStatus status;
        const char *path;
        int error;
        const char *log;
    } cases[] = {
        {"SecKeychainOpen", -25294, "/tmp/k", NVX_ERROR_SYS_CALL_FAILURE, "static: error opening keychain \"/tmp/k\" with OSStatus -25294"},
        {"SecKeychainUnlock", -25293, "/tmp/k", NVX_ERROR_SYS_CALL_FAILURE, "static: error unlocking keychain \"/tmp/k\" with OSStatus -25293"},
        {"SecItemImport", -26275, nullptr, NVX_IO_FILE_VALIDATION_FAILURE, "static: error importing certificate with OSStatus -26275"},
        {"SecIdentityCreateWithCertificate", -25300, nullptr, NVX_ERROR_SYS_CALL_FAILURE, "static: error creating identity with OSStatus -25300"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        SecDoubleInstall();
        SecDoubleQueueStatus(c.call, c.status);
        io_test::CapturingLogger logger(NVX_LL_ERROR);
        EXPECT_EQ(MtlsContext(cert, key, c.path), nullptr);
        EXPECT_EQ(nvx_last_error(), c.error);
        EXPECT_EQ(logger.Count(c.log), 1u);
    }
    SecInstallTable(nullptr);
}

} // namespace
