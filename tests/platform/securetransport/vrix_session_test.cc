// Sessions of the shipped table over vrix: our client against our server in memory, and against the openssl
// command's server on 127.0.0.1. Certificates are made by the openssl command.

#include <platform/securetransport.h>
#include <platform/security.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace vrix_session_test {

namespace {

using test_support::Shell;

using test_support::ReadFile;

/* ---- Two sessions joined by in-memory byte queues. ---- */

struct Pipe {
    std::string bytes;
    bool closed = false;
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
    OSStatus status = n == *length ? 0 : end->in->closed ? errSSLClosedNoNotify : errSSLWouldBlock;
    *length = n;
    return status;
}

OSStatus WriteEnd(SSLConnectionRef connection, const void *data, size_t *length) {
    auto *end = static_cast<const End *>(connection);
    end->out->bytes.append(static_cast<const char *>(data), *length);
    return 0;
}

/* ---- A session over a connected socket (blocking reads of what is there). ---- */

OSStatus ReadSocket(SSLConnectionRef connection, void *data, size_t *length) {
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(connection));
    ssize_t n = recv(fd, data, *length, 0);
    if (n <= 0) {
        *length = 0;
        return n == 0 ? errSSLClosedNoNotify : errSSLClosedAbort;
    }
    OSStatus status = static_cast<size_t>(n) == *length ? 0 : errSSLWouldBlock;
    *length = static_cast<size_t>(n);
    return status;
}

OSStatus WriteSocket(SSLConnectionRef connection, const void *data, size_t *length) {
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(connection));
    size_t done = 0;
    while (done < *length) {
        ssize_t n = send(fd, static_cast<const char *>(data) + done, *length - done, MSG_NOSIGNAL);
        if (n <= 0) {
            *length = done;
            return errSSLClosedAbort;
        }
        done += static_cast<size_t>(n);
    }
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

std::string Negotiated(SSLContextRef context) {
    CFArrayRef protocols = nullptr;
    if (SSLGetTable()->SSLCopyALPNProtocols(context, &protocols) != 0 || !protocols) {
        return "(failed)";
    }
    std::string out;
    if (CFArrayGetCount(protocols) > 0) {
        char buffer[256] = {0};
        CFStringGetCString(static_cast<CFStringRef>(CFArrayGetValueAtIndex(protocols, 0)), buffer, sizeof(buffer),
                           kCFStringEncodingASCII);
        out = buffer;
    }
    CFRelease(protocols);
    return out;
}

// A test CA and leaves signed by it: localhost (also 127.0.0.1) as server, other.test, one expired and one not
// yet valid localhost, and a client certificate; a second CA signs nothing the sessions trust.
class VrixSessions : public ::testing::Test {
  protected:
    static std::string dir;

    static void SetUpTestSuite() {
        std::string tmpl = OmbrelTest::TempPattern("vrix_session_test_");
        dir = mkdtemp(tmpl.data());
        const std::string d = "cd " + dir + " && ";
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        Shell(d + "openssl req -x509" + key + "-days 3 -subj /CN=ca -keyout ca.key -out ca.pem 2>/dev/null");
        Shell(d + "openssl req -x509" + key + "-days 3 -subj /CN=stranger -keyout stranger.key -out stranger.pem 2>/dev/null");
        std::ofstream(dir + "/ca.cnf") << "[ca]\ndefault_ca=d\n[d]\ndatabase=" << dir << "/index.txt\nnew_certs_dir=" << dir
                                       << "\nserial=" << dir << "/serial\ndefault_md=sha256\npolicy=p\nunique_subject=no\n"
                                       << "[p]\ncommonName=supplied\n";
        Shell(d + "touch index.txt && echo 01 > serial");
        struct Leaf {
            const char *name;
            const char *ext;
            const char *dates;
        } leaves[] = {
            {"server", "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n", "-days 2"},
            {"other", "subjectAltName=DNS:other.test\nextendedKeyUsage=serverAuth\n", "-days 2"},
            {"expired", "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n",
             "-startdate 20200101000000Z -enddate 20200201000000Z"},
            {"future", "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n",
             "-startdate 20990101000000Z -enddate 20990201000000Z"},
            {"client", "extendedKeyUsage=clientAuth\n", "-days 2"},
        };
        for (const Leaf &leaf : leaves) {
            std::string n = leaf.name;
            std::ofstream(dir + "/" + n + ".ext") << leaf.ext;
            Shell(d + "openssl req" + key + "-subj /CN=" + n + " -keyout " + n + ".key -out " + n + ".csr 2>/dev/null && " +
                  "openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key -in " + n + ".csr -out " + n +
                  ".pem " + leaf.dates + " -extfile " + n + ".ext 2>/dev/null");
        }
    }
    static void TearDownTestSuite() { Shell("rm -rf " + dir); }

    void SetUp() override {
        SSLInstallTable(nullptr);
        SecInstallTable(nullptr);
        for (const char *n : {"ca", "server", "other", "expired", "future", "client"}) {
            ASSERT_NE(ReadFile(dir + "/" + n + ".pem").find("BEGIN CERTIFICATE"), std::string::npos) << n;
        }
        /* The system's anchors are the test CA alone, unless a test says otherwise. */
        setenv("SSL_CERT_FILE", (dir + "/ca.pem").c_str(), 1);
        setenv("SSL_CERT_DIR", (dir + "/none").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
    }

    /* The identity array SSLSetCertificate takes: the identity of name.pem and name.key. */
    static CFArrayRef Identity(const std::string &name) {
        /* Keychains live as long as the process: each identity gets a new one, or a second import is a duplicate. */
        static int count = 0;
        SecKeychainRef keychain = nullptr;
        if (SecKeychainOpen((dir + "/" + name + std::to_string(++count) + ".keychain").c_str(), &keychain) != 0) {
            return nullptr;
        }
        CFArrayRef result = nullptr;
        SecIdentityRef identity = nullptr;
        SecCertificateRef certificate = nullptr;
        for (const char *kind : {".pem", ".key"}) {
            std::string pem = ReadFile(dir + "/" + name + kind);
            CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const uint8_t *>(pem.data()), static_cast<CFIndex>(pem.size()));
            SecExternalFormat format = kSecFormatUnknown;
            SecExternalItemType type = std::strcmp(kind, ".pem") == 0 ? kSecItemTypeCertificate : kSecItemTypePrivateKey;
            SecItemImportExportKeyParameters parameters = {};
            CFArrayRef items = nullptr;
            OSStatus status = SecItemImport(data, nullptr, &format, &type, 0, &parameters, keychain, &items);
            CFRelease(data);
            if (status == 0 && items && CFArrayGetCount(items) > 0 && type == kSecItemTypeCertificate) {
                certificate = CFRetain(CFArrayGetValueAtIndex(items, 0));
            }
            if (items) {
                CFRelease(items);
            }
        }
        if (certificate && SecIdentityCreateWithCertificate(keychain, certificate, &identity) == 0) {
            const void *values[] = {identity};
            result = CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
            CFRelease(identity);
        }
        if (certificate) {
            CFRelease(certificate);
        }
        CFRelease(keychain);
        return result;
    }

    static SecCertificateRef Anchor(const std::string &name) {
        std::string der = Shell("openssl x509 -outform DER -in " + dir + "/" + name + ".pem");
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const uint8_t *>(der.data()), static_cast<CFIndex>(der.size()));
        SecCertificateRef certificate = SecCertificateCreateWithData(nullptr, data);
        CFRelease(data);
        return certificate;
    }
};
std::string VrixSessions::dir;

/* Our client and our server over in-memory queues. */
struct Pair {
    Pipe to_server, to_client;
    End client_end{&to_client, &to_server}, server_end{&to_server, &to_client};
    SSLContextRef client = nullptr, server = nullptr;

    Pair(const std::string &server_identity, CFArrayRef (*identity)(const std::string &)) {
        client = SSLCreateContext(nullptr, kSSLClientSide, kSSLStreamType);
        server = SSLCreateContext(nullptr, kSSLServerSide, kSSLStreamType);
        SSLSetIOFuncs(client, ReadEnd, WriteEnd);
        SSLSetConnection(client, &client_end);
        SSLSetIOFuncs(server, ReadEnd, WriteEnd);
        SSLSetConnection(server, &server_end);
        CFArrayRef certificates = identity(server_identity);
        if (certificates) {
            SSLSetCertificate(server, certificates);
            CFRelease(certificates);
        }
    }
    ~Pair() {
        if (client) {
            CFRelease(client);
        }
        if (server) {
            CFRelease(server);
        }
    }
    /* Steps both handshakes until neither moves; the client's and the server's last statuses. */
    std::pair<OSStatus, OSStatus> Handshake() {
        OSStatus c = errSSLWouldBlock, s = errSSLWouldBlock;
        for (int round = 0; round < 50; ++round) {
            if (c == errSSLWouldBlock) {
                c = SSLHandshake(client);
            }
            if (s == errSSLWouldBlock) {
                s = SSLHandshake(server);
            }
            if (c != errSSLWouldBlock && s != errSSLWouldBlock) {
                break;
            }
            if (c != errSSLWouldBlock && s == errSSLWouldBlock && to_server.bytes.empty()) {
                break;
            }
            if (s != errSSLWouldBlock && c == errSSLWouldBlock && to_client.bytes.empty()) {
                break;
            }
        }
        return {c, s};
    }
};

TEST_F(VrixSessions, ClientAndServerAgreeCarryDataBothWaysAndCloseGracefully) {
    Pair pair("server", Identity);
    ASSERT_NE(pair.client, nullptr);
    CFArrayRef offered = Protocols({"h2", "http/1.1"});
    CFArrayRef served = Protocols({"http/1.1"});
    ASSERT_EQ(SSLGetTable()->SSLSetALPNProtocols(pair.client, offered), 0);
    ASSERT_EQ(SSLGetTable()->SSLSetALPNProtocols(pair.server, served), 0);
    ASSERT_EQ(SSLSetPeerDomainName(pair.client, "localhost", 9), 0);
    EXPECT_EQ(pair.Handshake(), std::make_pair(OSStatus{0}, OSStatus{0}));
    SSLProtocol version = kSSLProtocolUnknown;
    ASSERT_EQ(SSLGetNegotiatedProtocolVersion(pair.client, &version), 0);
    EXPECT_EQ(version, kTLSProtocol13);
    EXPECT_EQ(Negotiated(pair.client), "http/1.1");
    EXPECT_EQ(Negotiated(pair.server), "http/1.1");
    /* Settings are closed once the handshake has begun. */
    EXPECT_EQ(SSLSetPeerDomainName(pair.client, "x", 1), errSecParam);

    std::string big(100 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 31 + 7);
    }
    for (auto [from, to] : {std::pair{pair.client, pair.server}, std::pair{pair.server, pair.client}}) {
        size_t processed = 0;
        ASSERT_EQ(SSLWrite(from, big.data(), big.size(), &processed), 0);
        EXPECT_EQ(processed, big.size());
        std::string got;
        char buffer[5000];
        OSStatus status = 0;
        while ((status = SSLRead(to, buffer, sizeof(buffer), &processed)) == 0) {
            got.append(buffer, processed);
        }
        EXPECT_EQ(status, errSSLWouldBlock);
        EXPECT_EQ(processed, 0u);
        EXPECT_TRUE(got == big) << got.size();
    }
    ASSERT_EQ(SSLClose(pair.client), 0);
    char buffer[16];
    size_t processed = 9;
    EXPECT_EQ(SSLRead(pair.server, buffer, sizeof(buffer), &processed), errSSLClosedGraceful);
    EXPECT_EQ(processed, 0u);
    EXPECT_EQ(SSLWrite(pair.client, "x", 1, &processed), errSSLClosedGraceful);
    CFRelease(offered);
    CFRelease(served);
}

TEST_F(VrixSessions, ATransportEndWithoutCloseNotifyIsNoGracefulClose) {
    Pair pair("server", Identity);
    ASSERT_EQ(SSLSetPeerDomainName(pair.client, "localhost", 9), 0);
    ASSERT_EQ(pair.Handshake(), std::make_pair(OSStatus{0}, OSStatus{0}));
    size_t processed = 0;
    ASSERT_EQ(SSLWrite(pair.server, "last words", 10, &processed), 0);
    /* The server's bytes are there, then the transport ends: the data still reads, the end is an abort. */
    pair.to_client.closed = true;
    char buffer[32];
    ASSERT_EQ(SSLRead(pair.client, buffer, sizeof(buffer), &processed), 0);
    EXPECT_EQ(std::string(buffer, processed), "last words");
    EXPECT_EQ(SSLRead(pair.client, buffer, sizeof(buffer), &processed), errSSLClosedAbort);
    EXPECT_EQ(processed, 0u);
}

TEST_F(VrixSessions, TrustFailuresNameTheirCause) {
    struct Case {
        const char *identity;
        const char *peer_name;
        const char *anchors;  // SSL_CERT_FILE
        OSStatus client;
    } cases[] = {
        {"server", "localhost", "stranger.pem", errSSLXCertChainInvalid},
        {"other", "localhost", "ca.pem", errSSLHostNameMismatch},
        {"expired", "localhost", "ca.pem", errSSLCertExpired},
        {"future", "localhost", "ca.pem", errSSLCertNotYetValid},
        /* No name to check: the chain alone decides. */
        {"other", nullptr, "ca.pem", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.identity) + " as " + (c.peer_name ? c.peer_name : "(no name)"));
        setenv("SSL_CERT_FILE", (dir + "/" + c.anchors).c_str(), 1);
        Pair pair(c.identity, Identity);
        if (c.peer_name) {
            SSLSetPeerDomainName(pair.client, c.peer_name, std::strlen(c.peer_name));
        }
        auto [client, server] = pair.Handshake();
        (void) server;
        EXPECT_EQ(client, c.client);
        if (c.client != 0) {
            /* Once failed, a session answers the same again. */
            EXPECT_EQ(SSLHandshake(pair.client), c.client);
        }
    }
}

TEST_F(VrixSessions, OptionZeroBreaksOnceAndLeavesTrustToTheCaller) {
    setenv("SSL_CERT_FILE", (dir + "/stranger.pem").c_str(), 1);
    Pair pair("server", Identity);
    ASSERT_EQ(SSLSetPeerDomainName(pair.client, "localhost", 9), 0);
    ASSERT_EQ(SSLSetSessionOption(pair.client, kSSLSessionOptionBreakOnServerAuth, true), 0);
    SecTrustRef early = reinterpret_cast<SecTrustRef>(1);
    ASSERT_EQ(SSLCopyPeerTrust(pair.client, &early), 0);
    EXPECT_EQ(early, nullptr);
    auto [client, server] = pair.Handshake();
    ASSERT_EQ(client, errSSLPeerAuthCompleted);
    EXPECT_EQ(server, errSSLWouldBlock);

    SecTrustRef trust = nullptr;
    ASSERT_EQ(SSLCopyPeerTrust(pair.client, &trust), 0);
    ASSERT_NE(trust, nullptr);
    SecCertificateRef ca = Anchor("ca");
    CFArrayRef anchors = CFArrayCreate(nullptr, &ca, 1, &kCFTypeArrayCallBacks);
    for (auto [host, expected] : {std::pair{"localhost", kSecTrustResultUnspecified},
                                  std::pair{"other.test", kSecTrustResultRecoverableTrustFailure}}) {
        CFStringRef name = CFStringCreateWithCString(nullptr, host, kCFStringEncodingUTF8);
        SecPolicyRef policy = SecPolicyCreateSSL(true, name);
        ASSERT_EQ(SecTrustSetPolicies(trust, policy), 0);
        ASSERT_EQ(SecTrustSetAnchorCertificates(trust, anchors), 0);
        ASSERT_EQ(SecTrustSetAnchorCertificatesOnly(trust, true), 0);
        SecTrustResultType result = kSecTrustResultInvalid;
        EXPECT_EQ(SecTrustEvaluate(trust, &result), 0);
        EXPECT_EQ(result, expected) << host;
        CFRelease(policy);
        CFRelease(name);
    }
    CFRelease(anchors);
    CFRelease(ca);
    CFRelease(trust);

    /* Asked again, the handshake goes on without the system's anchors. */
    client = SSLHandshake(pair.client);
    for (int round = 0; round < 10 && (client == errSSLWouldBlock || server == errSSLWouldBlock); ++round) {
        if (server == errSSLWouldBlock) {
            server = SSLHandshake(pair.server);
        }
        if (client == errSSLWouldBlock) {
            client = SSLHandshake(pair.client);
        }
    }
    EXPECT_EQ(client, 0);
    EXPECT_EQ(server, 0);
    size_t processed = 0;
    ASSERT_EQ(SSLWrite(pair.client, "ping", 4, &processed), 0);
    char buffer[8];
    ASSERT_EQ(SSLRead(pair.server, buffer, sizeof(buffer), &processed), 0);
    EXPECT_EQ(std::string(buffer, processed), "ping");
}

TEST_F(VrixSessions, SettingsRefuseWhatCannotBeNegotiated) {
    SSLContextRef client = SSLCreateContext(nullptr, kSSLClientSide, kSSLStreamType);
    ASSERT_NE(client, nullptr);
    for (SSLProtocol ok : {kSSLProtocolUnknown, kSSLProtocol3, kTLSProtocol1, kTLSProtocol11, kTLSProtocol12}) {
        EXPECT_EQ(SSLSetProtocolVersionMin(client, ok), 0) << ok;
    }
    EXPECT_EQ(SSLSetProtocolVersionMin(client, kTLSProtocol13), errSecParam);
    EXPECT_EQ(SSLSetProtocolVersionMin(client, static_cast<SSLProtocol>(99)), errSecParam);
    CFArrayRef empty_name = Protocols({"h2", ""});
    EXPECT_EQ(SSLGetTable()->SSLSetALPNProtocols(client, empty_name), errSecParam);
    CFRelease(empty_name);
    EXPECT_EQ(SSLSetPeerDomainName(client, "a\0b", 3), errSecParam);
    /* An array whose first item is no identity. */
    SecCertificateRef ca = Anchor("ca");
    CFArrayRef not_identity = CFArrayCreate(nullptr, &ca, 1, &kCFTypeArrayCallBacks);
    EXPECT_EQ(SSLSetCertificate(client, not_identity), errSecParam);
    CFRelease(not_identity);
    CFRelease(ca);
    /* A handshake without I/O functions cannot start. */
    EXPECT_EQ(SSLHandshake(client), errSecParam);
    SSLProtocol version = kTLSProtocol12;
    EXPECT_EQ(SSLGetNegotiatedProtocolVersion(client, &version), 0);
    EXPECT_EQ(version, kSSLProtocolUnknown);
    CFRelease(client);
}

/* ---- Against the openssl command's server. ---- */

int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

int Connect(int port) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0) {
            timeval timeout{10, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
            return fd;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return -1;
}

/* `openssl s_server` on 127.0.0.1 with the given arguments; its output goes to a file. */
struct OpensslServer {
    pid_t pid = -1;
    int stdin_writer = -1;
    int port = FreePort();
    std::string log;

    OpensslServer(const std::string &dir, const std::string &arguments) {
        log = dir + "/s_server." + std::to_string(port) + ".log";
        std::string command = "cd " + dir + " && exec openssl s_server -accept 127.0.0.1:" + std::to_string(port) +
                              " -naccept 1 -cert server.pem -key server.key " + arguments + " > " + log + " 2>&1";
        /* s_server ends its connection at the end of its input: the input stays open until the server goes. */
        int input[2];
        if (pipe(input) != 0) {
            return;
        }
        pid = fork();
        if (pid == 0) {
            dup2(input[0], 0);
            close(input[0]);
            close(input[1]);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(input[0]);
        stdin_writer = input[1];
    }
    ~OpensslServer() {
        if (stdin_writer >= 0) {
            close(stdin_writer);
        }
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string Output() const { return ReadFile(log); }
};

struct SocketClient {
    int fd;
    SSLContextRef context;
    explicit SocketClient(int port) : fd(Connect(port)), context(SSLCreateContext(nullptr, kSSLClientSide, kSSLStreamType)) {
        SSLSetIOFuncs(context, ReadSocket, WriteSocket);
        SSLSetConnection(context, reinterpret_cast<SSLConnectionRef>(static_cast<intptr_t>(fd)));
    }
    ~SocketClient() {
        CFRelease(context);
        if (fd >= 0) {
            close(fd);
        }
    }
    OSStatus Handshake() {
        OSStatus status = errSSLWouldBlock;
        for (int i = 0; i < 100 && status == errSSLWouldBlock; ++i) {
            status = SSLHandshake(context);
        }
        return status;
    }
};

TEST_F(VrixSessions, AlpnWithOpensslServerOverTls12AndTls13) {
    for (const char *version : {"-tls1_2", "-tls1_3"}) {
        SCOPED_TRACE(version);
        OpensslServer server(dir, std::string(version) + " -alpn h2");
        SocketClient client(server.port);
        ASSERT_GE(client.fd, 0);
        CFArrayRef offered = Protocols({"h2", "http/1.1"});
        SSLGetTable()->SSLSetALPNProtocols(client.context, offered);
        CFRelease(offered);
        SSLSetPeerDomainName(client.context, "localhost", 9);
        ASSERT_EQ(client.Handshake(), 0) << server.Output();
        EXPECT_EQ(Negotiated(client.context), "h2");
        SSLProtocol negotiated = kSSLProtocolUnknown;
        SSLGetNegotiatedProtocolVersion(client.context, &negotiated);
        EXPECT_EQ(negotiated, std::string(version) == "-tls1_2" ? kTLSProtocol12 : kTLSProtocol13);
        EXPECT_EQ(SSLClose(client.context), 0);
    }
}

TEST_F(VrixSessions, MinimumVersionChoosesWhatOlderServersGet) {
    /* A TLS 1.1 server: reached with a floor of TLS 1.1 or 1.0, refused by default and with a floor of 1.2. */
    struct Case {
        SSLProtocol minimum;
        bool reached;
    } cases[] = {
        {kSSLProtocolUnknown, false}, {kTLSProtocol12, false}, {kTLSProtocol11, true}, {kTLSProtocol1, true}, {kSSLProtocol3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.minimum);
        OpensslServer server(dir, "-tls1_1 -cipher ALL@SECLEVEL=0");
        SocketClient client(server.port);
        ASSERT_GE(client.fd, 0);
        SSLSetPeerDomainName(client.context, "localhost", 9);
        ASSERT_EQ(SSLSetProtocolVersionMin(client.context, c.minimum), 0);
        OSStatus status = client.Handshake();
        if (c.reached) {
            EXPECT_EQ(status, 0) << server.Output();
            SSLProtocol negotiated = kSSLProtocolUnknown;
            SSLGetNegotiatedProtocolVersion(client.context, &negotiated);
            EXPECT_EQ(negotiated, kTLSProtocol11);
        } else {
            EXPECT_EQ(status, errSSLPeerProtocolVersion) << server.Output();
        }
    }
}

TEST_F(VrixSessions, ClientCertificateIsVerifiedByOpensslServer) {
    OpensslServer server(dir, "-Verify 1 -verify_return_error -CAfile ca.pem");
    SocketClient client(server.port);
    ASSERT_GE(client.fd, 0);
    CFArrayRef identity = Identity("client");
    ASSERT_NE(identity, nullptr);
    ASSERT_EQ(SSLSetCertificate(client.context, identity), 0);
    CFRelease(identity);
    SSLSetPeerDomainName(client.context, "localhost", 9);
    ASSERT_EQ(client.Handshake(), 0) << server.Output();
    size_t processed = 0;
    ASSERT_EQ(SSLWrite(client.context, "hello\n", 6, &processed), 0);
    SSLClose(client.context);
    std::string output;
    for (int i = 0; i < 200 && output.find("hello") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        output = server.Output();
    }
    EXPECT_NE(output.find("verify return:1"), std::string::npos) << output;
    EXPECT_NE(output.find("hello"), std::string::npos) << output;
}

}  // namespace

}  // namespace vrix_session_test
