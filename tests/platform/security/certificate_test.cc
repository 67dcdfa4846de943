// Certificates and keychains of the shipped security table: a certificate is made only from one whole DER
// certificate and gives its bytes back; keychains live in memory, one per path.

#include <platform/security.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

std::string Shell(const std::string &command) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

CFDataRef Data(const std::string &bytes) {
    return CFDataCreate(nullptr, reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<CFIndex>(bytes.size()));
}

TEST(ShippedCertificates, WholeDerRoundTripsAndAnythingElseIsRefused) {
    SecInstallTable(nullptr);
    char dir[] = "/tmp/seccertXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=t -keyout " +
          d + "/k.pem -out " + d + "/c.pem 2>/dev/null");
    std::string der = Shell("openssl x509 -outform DER -in " + d + "/c.pem");
    Shell("rm -rf " + d);
    ASSERT_GT(der.size(), 100u);

    CFDataRef data = Data(der);
    SecCertificateRef certificate = SecCertificateCreateWithData(nullptr, data);
    CFRelease(data);
    ASSERT_NE(certificate, nullptr);
    CFDataRef copy = SecCertificateCopyData(certificate);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(copy)), CFDataGetLength(copy)), der);
    CFRelease(copy);
    CFRelease(certificate);

    const std::string refused[] = {
        "",
        std::string("\x30\x03\x02\x01\x01", 5),  // a DER sequence, no certificate
        der + std::string(1, '\0'),              // a certificate with a byte after it
        der.substr(0, der.size() - 1),           // a cut certificate
        "-----BEGIN CERTIFICATE-----",
    };
    for (const std::string &bytes : refused) {
        CFDataRef bad = Data(bytes);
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
    ASSERT_EQ(SecKeychainOpen("/nonexistent/dir/k.keychain", &named), errSecSuccess);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(SecKeychainUnlock(named, 0, "", 1), errSecSuccess);
    EXPECT_EQ(SecKeychainUnlock(named, 3, "abc", 1), errSecSuccess);
    /* Nothing is written where the path points. */
    EXPECT_NE(access("/nonexistent/dir/k.keychain", F_OK), 0);

    SecKeychainRef untouched = reinterpret_cast<SecKeychainRef>(0x1);
    EXPECT_EQ(SecKeychainOpen("", &untouched), errSecParam);
    EXPECT_EQ(untouched, reinterpret_cast<SecKeychainRef>(0x1));
    EXPECT_EQ(SecKeychainOpen(nullptr, &untouched), errSecParam);
    EXPECT_EQ(SecKeychainCopyDefault(nullptr), errSecParam);
    EXPECT_EQ(SecKeychainUnlock(nullptr, 0, nullptr, 0), errSecParam);
    CFRelease(default_keychain);
    CFRelease(named);
}

}  // namespace
