// The platform's session and certificate tables: the shipped ones refuse what is no certificate or session; the scripted doubles
// speak their stand-in protocol between two in-memory sessions, keep keychains in memory, replay queued
// statuses and log their calls.

#include <platform/securetransport.h>
#include <platform/security.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ShippedTables, CertificateCallsRefuseWhatIsNoCertificate) {
    SSLInstallTable(nullptr);
    SecInstallTable(nullptr);
    /* Sessions are stream sessions only. */
    EXPECT_EQ(SSLCreateContext(nullptr, kSSLClientSide, kSSLDatagramType), nullptr);
    const uint8_t der[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    CFDataRef data = CFDataCreate(nullptr, der, sizeof(der));
    EXPECT_EQ(SecCertificateCreateWithData(nullptr, data), nullptr);
    SecTrustRef trust = nullptr;
    EXPECT_EQ(SecTrustCreateWithCertificates(data, nullptr, &trust), errSecParam);
    EXPECT_EQ(trust, nullptr);
    CFArrayRef items = nullptr;
    EXPECT_EQ(SecPKCS12Import(data, nullptr, &items), errSecDecode);
    EXPECT_EQ(items, nullptr);
    size_t processed = 7;
    char buffer[4];
    EXPECT_EQ(SSLRead(nullptr, buffer, sizeof(buffer), &processed), errSecParam);
    EXPECT_EQ(processed, 0u);
    CFRelease(data);
}

/* Two double sessions joined by in-memory byte queues. */
struct Pipe {
    std::string bytes;
};
struct End {
    Pipe *in;
    Pipe *out;
};

OSStatus ReadEnd(SSLConnectionRef connection, void *data, size_t *length) {
    auto *end = static_cast<const End *>(connection);
    size_t n = std::min(*length, end->in->bytes.size());
    std::memcpy(data, end->in->bytes.data(), n);
    end->in->bytes.erase(0, n);
    OSStatus status = n == *length ? 0 : errSSLWouldBlock;
    *length = n;
    return status;
}

OSStatus WriteEnd(SSLConnectionRef connection, const void *data, size_t *length) {
    auto *end = static_cast<const End *>(connection);
    end->out->bytes.append(static_cast<const char *>(data), *length);
    return 0;
}

CFArrayRef Protocols(std::vector<const char *> names) {
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const char *name : names) {
        CFStringRef text = CFStringCreateWithCString(nullptr, name, kCFStringEncodingASCII);
        CFArrayAppendValue(array, text);
        CFRelease(text);
    }
    return array;
}

class Doubles : public ::testing::Test {
  protected:
    void SetUp() override {
        SecDoubleInstall();
        SSLDoubleInstall(false);
    }
    void TearDown() override {
        SSLInstallTable(nullptr);
        SecInstallTable(nullptr);
    }
};

TEST_F(Doubles, TwoSessionsAgreeOnAProtocolAndCarryRecordsToAGracefulClose) {
    Pipe to_server, to_client;
    End client_end{&to_client, &to_server}, server_end{&to_server, &to_client};
    SSLContextRef client = SSLCreateContext(nullptr, kSSLClientSide, kSSLStreamType);
    SSLContextRef server = SSLCreateContext(nullptr, kSSLServerSide, kSSLStreamType);
    ASSERT_NE(client, nullptr);
    ASSERT_NE(server, nullptr);
    for (auto [context, end] : {std::pair{client, &client_end}, std::pair{server, &server_end}}) {
        ASSERT_EQ(SSLSetIOFuncs(context, ReadEnd, WriteEnd), 0);
        ASSERT_EQ(SSLSetConnection(context, end), 0);
    }
    CFArrayRef offered = Protocols({"h2", "http/1.1"});
    CFArrayRef served = Protocols({"http/1.1"});
    SSLGetTable()->SSLSetALPNProtocols(client, offered);
    SSLGetTable()->SSLSetALPNProtocols(server, served);
    SSLSetPeerDomainName(client, "localhost", 9);
    SSLSetSessionOption(client, kSSLSessionOptionBreakOnServerAuth, true);

    EXPECT_EQ(SSLHandshake(client), errSSLWouldBlock);
    EXPECT_EQ(to_server.bytes, "HELLO localhost h2;http/1.1\n");
    EXPECT_EQ(SSLHandshake(server), 0);
    EXPECT_EQ(SSLHandshake(client), errSSLPeerAuthCompleted);
    SecTrustRef trust = nullptr;
    ASSERT_EQ(SSLCopyPeerTrust(client, &trust), 0);
    CFRelease(trust);
    EXPECT_EQ(SSLHandshake(client), 0);
    CFArrayRef negotiated = nullptr;
    ASSERT_EQ(SSLGetTable()->SSLCopyALPNProtocols(client, &negotiated), 0);
    ASSERT_EQ(CFArrayGetCount(negotiated), 1);
    EXPECT_STREQ(CFStringGetCStringPtr(static_cast<CFStringRef>(CFArrayGetValueAtIndex(negotiated, 0)), kCFStringEncodingUTF8),
                 "http/1.1");
    CFRelease(negotiated);

    size_t processed = 0;
    ASSERT_EQ(SSLWrite(client, "abcdef", 6, &processed), 0);
    EXPECT_EQ(processed, 6u);
    EXPECT_EQ(to_server.bytes, std::string("\0\0\0\6abcdef", 10));
    char buffer[16] = {0};
    /* Less than asked is still a success; an empty read says why it is empty. */
    EXPECT_EQ(SSLRead(server, buffer, 4, &processed), 0);
    EXPECT_EQ(std::string(buffer, processed), "abcd");
    EXPECT_EQ(SSLRead(server, buffer, sizeof(buffer), &processed), 0);
    EXPECT_EQ(std::string(buffer, processed), "ef");
    EXPECT_EQ(SSLRead(server, buffer, sizeof(buffer), &processed), errSSLWouldBlock);
    EXPECT_EQ(processed, 0u);
    ASSERT_EQ(SSLClose(client), 0);
    EXPECT_EQ(SSLRead(server, buffer, sizeof(buffer), &processed), errSSLClosedGraceful);

    CFRelease(offered);
    CFRelease(served);
    CFRelease(client);
    CFRelease(server);
}

TEST_F(Doubles, AnAlertAnswerFailsTheHandshakeWithItsStatus) {
    Pipe to_server, to_client;
    End end{&to_client, &to_server};
    SSLContextRef client = SSLCreateContext(nullptr, kSSLClientSide, kSSLStreamType);
    SSLSetIOFuncs(client, ReadEnd, WriteEnd);
    SSLSetConnection(client, &end);
    EXPECT_EQ(SSLHandshake(client), errSSLWouldBlock);
    EXPECT_EQ(to_server.bytes, "HELLO - -\n");
    to_client.bytes = "ALE";
    EXPECT_EQ(SSLHandshake(client), errSSLWouldBlock);
    to_client.bytes += "RT -9806\n";
    EXPECT_EQ(SSLHandshake(client), -9806);
    CFRelease(client);
}

TEST_F(Doubles, KeychainsQueuedStatusesAndTheCallLog) {
    const char *cert = "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n";
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const uint8_t *>(cert), static_cast<CFIndex>(strlen(cert)));
    SecKeychainRef keychain = nullptr;
    ASSERT_EQ(SecKeychainCopyDefault(&keychain), 0);
    SecExternalFormat format = kSecFormatUnknown;
    SecExternalItemType type = kSecItemTypeCertificate;
    CFArrayRef items = nullptr;
    ASSERT_EQ(SecItemImport(data, nullptr, &format, &type, 0, nullptr, keychain, &items), 0);
    ASSERT_EQ(CFArrayGetCount(items), 1);
    CFDataRef der = SecCertificateCopyData(CFArrayGetValueAtIndex(items, 0));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(der)), CFDataGetLength(der)),
              std::string("\x30\x03\x02\x01\x01", 5));
    CFRelease(der);
    CFRelease(items);
    EXPECT_EQ(SecItemImport(data, nullptr, &format, &type, 0, nullptr, keychain, &items), errSecDuplicateItem);
    /* Another keychain holds nothing yet; an identity needs a key. */
    SecKeychainRef other = nullptr;
    ASSERT_EQ(SecKeychainOpen("/tmp/other.keychain", &other), 0);
    ASSERT_EQ(SecItemImport(data, nullptr, &format, &type, 0, nullptr, other, &items), 0);
    SecIdentityRef identity = nullptr;
    EXPECT_EQ(SecIdentityCreateWithCertificate(other, CFArrayGetValueAtIndex(items, 0), &identity), errSecItemNotFound);
    CFRelease(items);

    SecDoubleQueueStatus("SecKeychainCopyDefault", -25300);
    SecDoubleQueueStatus("SecKeychainCopyDefault", -4);
    SecKeychainRef again = nullptr;
    EXPECT_EQ(SecKeychainCopyDefault(&again), -25300);
    EXPECT_EQ(SecKeychainCopyDefault(&again), -4);
    EXPECT_EQ(again, nullptr);
    ASSERT_EQ(SecKeychainCopyDefault(&again), 0);
    CFRelease(again);

    std::vector<std::string> calls;
    char line[128];
    for (size_t i = 0; SecDoubleCallAt(i, line, sizeof(line)); ++i) {
        calls.emplace_back(line);
    }
    EXPECT_EQ(calls.front(), "SecKeychainCopyDefault");
    EXPECT_EQ(calls[1], "SecItemImport 4 0");
    EXPECT_EQ(SecDoubleCallCount(), calls.size());
    CFRelease(keychain);
    CFRelease(other);
    CFRelease(data);
}

}  // namespace
