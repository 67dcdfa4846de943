// Certificates and keychains of the shipped security table: a certificate is made only from one whole DER
// certificate and gives its bytes back; keychains live in memory, one per path.

#include <platform/security.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

namespace {

using test_support::Shell;

// Feeds the security functions real certificates, keys and PKCS#12 files, mostly made on the spot
// by the openssl command, and checks the returned status codes, objects and bytes. Each test first
// calls SecInstallTable with null, then wraps its input with Data; the import tests go through
// Import, which also builds the passphrase parameters. A keychain's contents are tied to its path
// and outlast a single import, so the import tests use paths of their own and their steps build on
// earlier ones. Objects from Create, Copy, Open or Import calls are owned by the test and released
// by it, while array and dictionary elements stay with their container.
CFDataRef Data(const std::string &bytes) {
    return CFDataCreate(nullptr, reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<CFIndex>(bytes.size()));
}

TEST(ShippedCertificates, WholeDerRoundTripsAndAnythingElseIsRefused) {
    SecInstallTable(nullptr);
    const OmbrelTest::TempFolder temp_dir("seccert");
    const std::string dir = temp_dir.string();
    std::string d = dir;
    Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=t -keyout " +
          d + "/k.pem -out " + d + "/c.pem 2>/dev/null");
    std::string der = Shell("openssl x509 -outform DER -in " + d + "/c.pem");
    // The DER bytes are already in memory, so the files can go before any check runs.
    Shell("rm -rf " + d);
    // Stops here when openssl produced nothing usable; the refused inputs below are derived from
    // der and would prove nothing if it were empty.
    ASSERT_GT(der.size(), 100u);

    CFDataRef data = Data(der);
    SecCertificateRef certificate = SecCertificateCreateWithData(nullptr, data);
    // Released before the certificate is used, so the certificate has to stay valid without the
    // caller's reference to its input.
    CFRelease(data);
    ASSERT_NE(certificate, nullptr);
    CFDataRef copy = SecCertificateCopyData(certificate);
    ASSERT_NE(copy, nullptr);
    // DER may contain zero bytes, so the string is built from pointer and length and not as a C
    // string.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(copy)), CFDataGetLength(copy)), der);
    CFRelease(copy);
    CFRelease(certificate);

    // The two variants of der are one byte too long and one byte too short, so parsing a valid
    // prefix is not enough: the input has to end exactly where the certificate does.
    const std::string refused[] = {
        "",
        std::string("\x30\x03\x02\x01\x01", 5),  // a DER sequence, no certificate
        der + std::string(1, '\0'),              // a certificate with a byte after it
        der.substr(0, der.size() - 1),           // a cut certificate
        "-----BEGIN CERTIFICATE-----",
    };
    for (const std::string &bytes : refused) {
        CFDataRef bad = Data(bytes);
        // The length printed on failure tells the cases apart: 0 for the empty input, 5 for the
        // bare sequence, 27 for the PEM header line.
        EXPECT_EQ(SecCertificateCreateWithData(nullptr, bad), nullptr) << bytes.size();
        CFRelease(bad);
    }
    EXPECT_EQ(SecCertificateCreateWithData(nullptr, nullptr), nullptr);
    EXPECT_EQ(SecCertificateCopyData(nullptr), nullptr);
}

TEST(ShippedKeychains, OpenInMemoryAndUnlockWithoutAPassword) {
    SecInstallTable(nullptr);
    SecKeychainRef default_keychain = nullptr;
    ASSERT_EQ(SecKeychainCopyDefault(&default_keychain), errSecSuccess);
    ASSERT_NE(default_keychain, nullptr);
    SecKeychainRef named = nullptr;
    // The directory does not exist, yet opening succeeds, because the path serves only as the
    // keychain's name.
    ASSERT_EQ(SecKeychainOpen("/nonexistent/dir/k.keychain", &named), errSecSuccess);
    ASSERT_NE(named, nullptr);
    // Both unlocks succeed, one with zero length and one with the three bytes of "abc", so the
    // password has no influence on the result.
    EXPECT_EQ(SecKeychainUnlock(named, 0, "", 1), errSecSuccess);
    EXPECT_EQ(SecKeychainUnlock(named, 3, "abc", 1), errSecSuccess);
    /* Nothing is written where the path points. */
    EXPECT_NE(access("/nonexistent/dir/k.keychain", F_OK), 0);

    // A marker value that is no real object. If it is still there after the refused open, the call
    // left the output alone; it must never be released or used as a keychain.
    SecKeychainRef untouched = reinterpret_cast<SecKeychainRef>(0x1);
    EXPECT_EQ(SecKeychainOpen("", &untouched), errSecParam);
    EXPECT_EQ(untouched, reinterpret_cast<SecKeychainRef>(0x1));
    EXPECT_EQ(SecKeychainOpen(nullptr, &untouched), errSecParam);
    EXPECT_EQ(SecKeychainCopyDefault(nullptr), errSecParam);
    EXPECT_EQ(SecKeychainUnlock(nullptr, 0, nullptr, 0), errSecParam);
    CFRelease(default_keychain);
    CFRelease(named);
}

// Copies by length, so zero bytes survive. The caller keeps ownership of data and still has to
// release it.
std::string Bytes(CFDataRef data) {
    return std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(data)), CFDataGetLength(data));
}

// Runs one SecItemImport and returns its status. The type and format are by-value parameters, so
// whatever the call writes back through their addresses stays in here. With items null the caller
// asks for the status alone; otherwise it owns the returned array.
OSStatus Import(const std::string &text, SecExternalItemType type, SecKeychainRef keychain, CFArrayRef *items,
                const char *passphrase = nullptr, SecExternalFormat format = kSecFormatUnknown) {
    CFDataRef data = Data(text);
    SecItemImportExportKeyParameters params = {};
    // A null passphrase leaves the field null, meaning none was given; an empty string would still
    // create a string object and count as a passphrase.
    CFStringRef pass = passphrase ? CFStringCreateWithCString(nullptr, passphrase, kCFStringEncodingUTF8) : nullptr;
    params.passphrase = pass;
    OSStatus status = SecItemImport(data, nullptr, &format, &type, 0, &params, keychain, items);
    if (pass) {
        CFRelease(pass);
    }
    CFRelease(data);
    return status;
}

TEST(ShippedImport, CertificatesKeysAndIdentities) {
    SecInstallTable(nullptr);
    const OmbrelTest::TempFolder temp_dir("secimport");
    const std::string dir = temp_dir.string();
    std::string d = dir;
    // Two independent key pairs, so the identity checks can show that a certificate is matched
    // with its own key and not with just any key in the keychain.
    for (const char *name : {"a", "b"}) {
        Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" +
              std::string(name) + " -keyout " + d + "/" + name + ".key -out " + d + "/" + name + ".pem 2>/dev/null");
    }
    std::string bundle = Shell("cat " + d + "/a.pem " + d + "/b.pem");
    std::string der_a = Shell("openssl x509 -outform DER -in " + d + "/a.pem");
    std::string der_b = Shell("openssl x509 -outform DER -in " + d + "/b.pem");
    std::string key_a = Shell("cat " + d + "/a.key");
    // The same private key as key_a under a passphrase, which lets the test later import one key
    // in two different texts.
    std::string encrypted_a =
        Shell("openssl pkcs8 -topk8 -v2 aes-256-cbc -passout pass:secret -in " + d + "/a.key");
    std::string sec1_b = Shell("openssl ec -in " + d + "/b.key 2>/dev/null");
    std::string sec1_der_b = Shell("openssl ec -outform DER -in " + d + "/b.key 2>/dev/null");
    Shell("rm -rf " + d);
    // Makes sure openssl really encrypted the key; with a plain one the passphrase checks below
    // would be meaningless.
    ASSERT_NE(encrypted_a.find("ENCRYPTED PRIVATE KEY"), std::string::npos);

    SecKeychainRef keychain = nullptr;
    ASSERT_EQ(SecKeychainOpen("/tmp/import-test", &keychain), errSecSuccess);

    /* Certificates: an item each, in order; imported again, the keychain answers duplicate. */
    CFArrayRef items = nullptr;
    ASSERT_EQ(Import(bundle, kSecItemTypeCertificate, keychain, &items), errSecSuccess);
    ASSERT_EQ(CFArrayGetCount(items), 2);
    // The array holds the references to its elements, so both certificates are retained before it
    // is released; they are needed until the end of the test.
    SecCertificateRef cert_a = CFRetain(CFArrayGetValueAtIndex(items, 0));
    SecCertificateRef cert_b = CFRetain(CFArrayGetValueAtIndex(items, 1));
    CFRelease(items);
    CFDataRef copy = SecCertificateCopyData(cert_a);
    EXPECT_EQ(Bytes(copy), der_a);
    CFRelease(copy);
    copy = SecCertificateCopyData(cert_b);
    EXPECT_EQ(Bytes(copy), der_b);
    CFRelease(copy);
    EXPECT_EQ(Import(bundle, kSecItemTypeCertificate, keychain, nullptr), errSecDuplicateItem);

    /* No key yet: no identity. */
    SecIdentityRef identity = nullptr;
    // The certificate is already stored, so what is missing is its private key. This has to run
    // before any key is imported.
    EXPECT_EQ(SecIdentityCreateWithCertificate(keychain, cert_a, &identity), errSecItemNotFound);

    /* An encrypted key needs the passphrase, and the right one; no prompt is made. */
    EXPECT_EQ(Import(encrypted_a, kSecItemTypePrivateKey, keychain, nullptr), -25260);
    EXPECT_EQ(Import(encrypted_a, kSecItemTypePrivateKey, keychain, nullptr, "wrong"), errSecAuthFailed);
    items = nullptr;
    // Success here, and not errSecDuplicateItem, also shows that the two refused attempts above
    // stored nothing.
    ASSERT_EQ(Import(encrypted_a, kSecItemTypePrivateKey, keychain, &items, "secret"), errSecSuccess);
    ASSERT_EQ(CFArrayGetCount(items), 1);
    CFRelease(items);
    // The unencrypted text differs from the encrypted one but holds the same key, so duplicates
    // are recognised by the key and not by the imported bytes.
    EXPECT_EQ(Import(key_a, kSecItemTypePrivateKey, keychain, nullptr), errSecDuplicateItem);
    ASSERT_EQ(SecIdentityCreateWithCertificate(keychain, cert_a, &identity), errSecSuccess);
    ASSERT_NE(identity, nullptr);
    CFRelease(identity);
    // The keychain now holds a private key, but a's, and that does not serve certificate b.
    EXPECT_EQ(SecIdentityCreateWithCertificate(keychain, cert_b, &identity), errSecItemNotFound);

    /* An "EC PRIVATE KEY" text is an unknown format; its DER imports in the OpenSSL format. */
    EXPECT_EQ(Import(sec1_b, kSecItemTypePrivateKey, keychain, nullptr), errSecUnknownFormat);
    // Succeeds because the refused text just above left no key behind; certificate b then gets its
    // identity.
    EXPECT_EQ(Import(sec1_der_b, kSecItemTypePrivateKey, keychain, nullptr, nullptr, kSecFormatOpenSSL), errSecSuccess);
    // Cleared because the earlier identity has been released, and the check below must not see the
    // old pointer.
    identity = nullptr;
    EXPECT_EQ(SecIdentityCreateWithCertificate(keychain, cert_b, &identity), errSecSuccess);
    // A failed EXPECT lets the test run on, so the release depends on an identity having been
    // returned.
    if (identity) {
        CFRelease(identity);
    }
    /* Another keychain holds none of these. */
    SecKeychainRef other = nullptr;
    ASSERT_EQ(SecKeychainOpen("/tmp/import-test-other", &other), errSecSuccess);
    EXPECT_EQ(SecIdentityCreateWithCertificate(other, cert_b, &identity), errSecItemNotFound);

    /* Texts with nothing to import. */
    EXPECT_EQ(Import("plain text", kSecItemTypeUnknown, keychain, nullptr), errSecUnknownFormat);
    // The BEGIN and END lines are well formed, but the content between them is no certificate, so
    // the frame alone does not decide.
    EXPECT_EQ(Import("-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n", kSecItemTypeCertificate,
                     other, nullptr),
              errSecUnknownFormat);
    EXPECT_EQ(Import(std::string("\x30\x03\x02\x01\x01", 5), kSecItemTypePrivateKey, other, nullptr, nullptr,
                     kSecFormatOpenSSL),
              errSecUnknownFormat);

    CFRelease(cert_a);
    CFRelease(cert_b);
    CFRelease(keychain);
    CFRelease(other);
}

TEST(ShippedPkcs12, OneIdentityUnderTheRightPassword) {
    SecInstallTable(nullptr);
    const OmbrelTest::TempFolder temp_dir("secp12");
    const std::string dir = temp_dir.string();
    std::string d = dir;
    Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=p -keyout " +
          d + "/k.pem -out " + d + "/c.pem 2>/dev/null");
    // One exported file with a password that opens it and one that does not. The two must differ
    // within a case. The empty string appears once as the wrong password and once as the right
    // one, so it has to be treated as a real password.
    struct Case {
        std::string export_flags;
        const char *right;  // null: no passphrase in the options
        const char *wrong;
    } cases[] = {
        {"-passout pass:pw", "pw", "px"},
        {"-legacy -passout pass:pw", "pw", ""},
        {"-passout pass:", "", "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.export_flags);
        std::string file = Shell("openssl pkcs12 -export " + c.export_flags + " -inkey " + d + "/k.pem -in " + d +
                                 "/c.pem 2>/dev/null");
        // An openssl that rejects the export flags prints nothing to stdout, which shows up here
        // and not as a confusing import error.
        ASSERT_FALSE(file.empty());
        CFDataRef data = Data(file);
        for (const char *password : {c.right, c.wrong}) {
            CFStringRef text = CFStringCreateWithCString(nullptr, password, kCFStringEncodingUTF8);
            const void *keys[] = {kSecImportExportPassphrase};
            const void *values[] = {text};
            CFDictionaryRef options = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
            CFArrayRef items = nullptr;
            OSStatus status = SecPKCS12Import(data, options, &items);
            // Compares pointers, not text: the loop copies c.right itself, so its first round
            // matches and its second does not.
            if (password == c.right) {
                ASSERT_EQ(status, errSecSuccess);
                ASSERT_EQ(CFArrayGetCount(items), 1);
                // Belongs to items and is valid only until that array is released.
                auto item = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(items, 0));
                EXPECT_NE(CFDictionaryGetValue(item, kSecImportItemIdentity), nullptr);
                CFRelease(items);
            } else {
                EXPECT_EQ(status, errSecAuthFailed);
                EXPECT_EQ(items, nullptr);
            }
            CFRelease(options);
            CFRelease(text);
        }
        CFRelease(data);
    }
    // Every case exports from the same key and certificate files, so the folder is emptied only
    // after the loop.
    Shell("rm -rf " + d);

    CFArrayRef items = nullptr;
    CFDataRef junk = Data("not a pkcs12 file");
    // Input that cannot be parsed gives errSecDecode, distinct from the errSecAuthFailed of a
    // wrong password, and null options are accepted.
    EXPECT_EQ(SecPKCS12Import(junk, nullptr, &items), errSecDecode);
    EXPECT_EQ(items, nullptr);
    CFRelease(junk);
}

// Four threads import the same key through their own handles to one path. Looking for a duplicate
// and adding the key must act as one step, or two threads could both find it absent and both
// report success.
TEST(ShippedImport, ConcurrentImportsOfOneKeyStoreItOnce) {
    SecInstallTable(nullptr);
    std::string key = Shell("openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:prime256v1 2>/dev/null");
    ASSERT_FALSE(key.empty());
    std::atomic<int> added{0}, duplicates{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            SecKeychainRef keychain = nullptr;
            // Inside a thread an ASSERT leaves only the lambda; such a thread is counted in
            // neither total, so the sums at the end fail too.
            ASSERT_EQ(SecKeychainOpen("/tmp/concurrent-import", &keychain), errSecSuccess);
            OSStatus status = Import(key, kSecItemTypePrivateKey, keychain, nullptr);
            (status == errSecSuccess ? added : duplicates)++;
            EXPECT_TRUE(status == errSecSuccess || status == errSecDuplicateItem) << status;
            CFRelease(keychain);
        });
    }
    // The lambdas hold references to key and both counters, so all threads must finish before the
    // counters are read or these locals go away.
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Of four imports one adds the key and the other three see it: 1 + 3 = 4.
    EXPECT_EQ(added.load(), 1);
    EXPECT_EQ(duplicates.load(), 3);
}

}  // namespace
