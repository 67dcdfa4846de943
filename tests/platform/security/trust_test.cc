// Trust evaluation of the shipped security table: chains made by the openssl command, verified for a TLS
// server against given anchors and the system's, and the leaf's names matched against an SSL policy's host.

#include <platform/security.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace trust_test {

namespace {

using test_support::Shell;

SecCertificateRef Certificate(const std::string &pem_path) {
    std::string der = Shell("openssl x509 -outform DER -in " + pem_path);
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const uint8_t *>(der.data()), static_cast<CFIndex>(der.size()));
    SecCertificateRef certificate = SecCertificateCreateWithData(nullptr, data);
    CFRelease(data);
    return certificate;
}

CFArrayRef Array(std::vector<SecCertificateRef> items) {
    return CFArrayCreate(nullptr, reinterpret_cast<const void **>(items.data()), static_cast<CFIndex>(items.size()),
                         &kCFTypeArrayCallBacks);
}

CFStringRef Str(const char *text) {
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

// A CA, a second unrelated CA, and leaves signed by the first: one for localhost, one for client use only.
class ShippedTrust : public ::testing::Test {
protected:
    static std::string dir;
    SecCertificateRef ca = nullptr, other_ca = nullptr, leaf = nullptr, client_only = nullptr;

    static void SetUpTestSuite() {
        std::string tmpl = OmbrelTest::TempPattern("trust_test_");
        dir = mkdtemp(tmpl.data());
        const std::string d = dir;
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        Shell("cd " + d + " && openssl req -x509" + key + "-days 3 -subj /CN=ca -keyout ca.key -out ca.pem 2>/dev/null");
        Shell("cd " + d + " && openssl req -x509" + key + "-days 3 -subj /CN=other -keyout o.key -out o.pem 2>/dev/null");
        for (const char *leaf : {"leaf", "client"}) {
            std::string name = leaf;
            std::string ext = name == "leaf" ? "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n"
                                             : "subjectAltName=DNS:localhost\nextendedKeyUsage=clientAuth\n";
            Shell("cd " + d + " && printf '" + ext + "' > " + name + ".ext && openssl req" + key + "-subj /CN=" + name +
                  " -keyout " + name + ".key -out " + name + ".csr 2>/dev/null && openssl x509 -req -in " + name +
                  ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile " + name + ".ext -out " + name +
                  ".pem 2>/dev/null");
        }
    }
    static void TearDownTestSuite() { Shell("rm -rf " + dir); }

    void SetUp() override {
        SecInstallTable(nullptr);
        unsetenv("SSL_CERT_FILE");
        // An empty directory: no system anchor unless a test points at one.
        setenv("SSL_CERT_DIR", dir.c_str(), 1);
        ca = Certificate(dir + "/ca.pem");
        other_ca = Certificate(dir + "/o.pem");
        leaf = Certificate(dir + "/leaf.pem");
        client_only = Certificate(dir + "/client.pem");
        ASSERT_TRUE(ca && other_ca && leaf && client_only);
    }
    void TearDown() override {
        for (SecCertificateRef c : {ca, other_ca, leaf, client_only}) {
            CFRelease(c);
        }
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
    }

    // Evaluates leaf (and chain) under an SSL policy for host (or a basic one for null) with the given anchors.
    SecTrustResultType Evaluate(SecCertificateRef subject, const char *host, std::vector<SecCertificateRef> anchors,
                                int only = -1, int *verify_error = nullptr, Boolean *mismatch = nullptr) {
        CFStringRef name = host ? Str(host) : nullptr;
        SecPolicyRef policy = host ? SecPolicyCreateSSL(true, name) : SecPolicyCreateBasicX509();
        EXPECT_NE(policy, nullptr);
        SecTrustRef trust = nullptr;
        EXPECT_EQ(SecTrustCreateWithCertificates(subject, nullptr, &trust), errSecSuccess);
        EXPECT_EQ(SecTrustSetPolicies(trust, policy), errSecSuccess);
        if (!anchors.empty()) {
            CFArrayRef list = Array(anchors);
            EXPECT_EQ(SecTrustSetAnchorCertificates(trust, list), errSecSuccess);
            CFRelease(list);
        }
        if (only >= 0) {
            EXPECT_EQ(SecTrustSetAnchorCertificatesOnly(trust, only != 0), errSecSuccess);
        }
        SecTrustResultType result = kSecTrustResultInvalid;
        EXPECT_EQ(SecTrustEvaluate(trust, &result), errSecSuccess);
        Boolean host_mismatch = false;
        int error = PlatformSecTrustGetVerifyError(trust, &host_mismatch);
        if (verify_error) {
            *verify_error = error;
        }
        if (mismatch) {
            *mismatch = host_mismatch;
        }
        CFRelease(trust);
        CFRelease(policy);
        if (name) {
            CFRelease(name);
        }
        return result;
    }
};
std::string ShippedTrust::dir;

TEST_F(ShippedTrust, ChainAndHostDecideTheVerdict) {
    int error = -1;
    Boolean mismatch = true;
    EXPECT_EQ(Evaluate(leaf, "localhost", {ca}, -1, &error, &mismatch), kSecTrustResultUnspecified);
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(mismatch);

    // The chain verifies, the name does not.
    EXPECT_EQ(Evaluate(leaf, "other.test", {ca}, -1, &error, &mismatch), kSecTrustResultRecoverableTrustFailure);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(mismatch);
    // A basic policy checks no name.
    EXPECT_EQ(Evaluate(leaf, nullptr, {ca}), kSecTrustResultUnspecified);

    // The wrong anchor: the chain does not verify.
    EXPECT_EQ(Evaluate(leaf, "localhost", {other_ca}, -1, &error, &mismatch), kSecTrustResultRecoverableTrustFailure);
    EXPECT_NE(error, 0);
    EXPECT_FALSE(mismatch);

    // A certificate for client use only is no TLS server's.
    EXPECT_EQ(Evaluate(client_only, "localhost", {ca}), kSecTrustResultRecoverableTrustFailure);
}

TEST_F(ShippedTrust, SystemAnchorsUnlessOnlyTheGivenOnes) {
    // No anchors given and none on the system.
    EXPECT_EQ(Evaluate(leaf, "localhost", {}), kSecTrustResultRecoverableTrustFailure);
    // The system's anchors come from SSL_CERT_FILE.
    setenv("SSL_CERT_FILE", (dir + "/ca.pem").c_str(), 1);
    EXPECT_EQ(Evaluate(leaf, "localhost", {}), kSecTrustResultUnspecified);
    // Given anchors replace them...
    EXPECT_EQ(Evaluate(leaf, "localhost", {other_ca}), kSecTrustResultRecoverableTrustFailure);
    EXPECT_EQ(Evaluate(leaf, "localhost", {other_ca}, 1), kSecTrustResultRecoverableTrustFailure);
    // ...unless the system's are asked for too.
    EXPECT_EQ(Evaluate(leaf, "localhost", {other_ca}, 0), kSecTrustResultUnspecified);
}

TEST_F(ShippedTrust, BadArgumentsAreRefused) {
    SecTrustRef trust = nullptr;
    EXPECT_EQ(SecTrustCreateWithCertificates(nullptr, nullptr, &trust), errSecParam);
    CFArrayRef empty = Array({});
    EXPECT_EQ(SecTrustCreateWithCertificates(empty, nullptr, &trust), errSecParam);
    EXPECT_EQ(trust, nullptr);
    EXPECT_EQ(SecTrustCreateWithCertificates(leaf, nullptr, nullptr), errSecParam);
    // A policy where certificates belong, and a certificate where a policy belongs.
    SecPolicyRef policy = SecPolicyCreateBasicX509();
    EXPECT_EQ(SecTrustCreateWithCertificates(policy, nullptr, &trust), errSecParam);
    ASSERT_EQ(SecTrustCreateWithCertificates(leaf, policy, &trust), errSecSuccess);
    EXPECT_EQ(SecTrustSetPolicies(trust, leaf), errSecParam);
    SecTrustResultType result = kSecTrustResultProceed;
    EXPECT_EQ(SecTrustEvaluate(nullptr, &result), errSecParam);
    EXPECT_EQ(SecTrustEvaluate(trust, nullptr), errSecParam);
    EXPECT_EQ(SecTrustSetAnchorCertificatesOnly(policy, true), errSecParam);
    EXPECT_EQ(PlatformSecTrustGetVerifyError(policy, nullptr), -1);
    // A chain given as an array, intermediates after the leaf.
    CFArrayRef chain = Array({leaf, ca});
    SecTrustRef from_array = nullptr;
    EXPECT_EQ(SecTrustCreateWithCertificates(chain, policy, &from_array), errSecSuccess);
    CFRelease(from_array);
    CFRelease(chain);
    CFRelease(trust);
    CFRelease(policy);
    CFRelease(empty);
}

}  // namespace

}  // namespace trust_test
