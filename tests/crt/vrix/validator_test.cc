// The peer certificate-chain validator against chains made by the openssl command, with
// `openssl verify` as the judge of the plain accept/reject cases.
#include <openssl/x509.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_certificate.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_x509_validator.h"
#include "TempFolder.h"

namespace {

// Root, intermediate and leaves of several kinds, all ECDSA P-256, valid for 30 days from now.
class ValidatorPki {
public:
    OmbrelTest::TempFolder folder{"vrix-validator-"};  // removed with all it holds when the object goes
    std::string dir;
    // Converted certificates by name, so openssl runs once for each however many tests ask for it.
    std::map<std::string, std::vector<uint8_t>> ders;

    // The order matters, as each command reads files left by earlier ones: the roots come first,
    // then the intermediate signed by "root", then the leaves signed by the intermediate.
    // "stranger" signs none of them, which makes it an anchor that no chain here reaches.
    ValidatorPki()
    {
        dir = folder.string();
        root("root", "/CN=Validator-Root");
        root("stranger", "/CN=Stranger-Root");
        sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out inter.key");
        sh("openssl req -new -key inter.key -subj /CN=Validator-Intermediate -out inter.csr");
        // openssl x509 -req does not take extensions from the request by default, so they come
        // from a file. Without CA:TRUE and keyCertSign the intermediate could not vouch for the
        // leaves.
        sh("printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign,cRLSign\\n' > ca.ext");
        sh("openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30 -sha256"
           " -extfile ca.ext -out inter.pem");
        leaf("good", "subjectAltName=DNS:good.test\\nextendedKeyUsage=serverAuth");
        leaf("crit", "subjectAltName=DNS:good.test\\n1.2.3.4=critical,ASN1:UTF8String:private");
        leaf("clientonly", "subjectAltName=DNS:good.test\\nextendedKeyUsage=clientAuth");
        leaf("ipsan", "subjectAltName=IP:2001:db8::1");
        // This leaf has an alternative name but no DNS entry, and the host name appears in the
        // common name.
        leaf("mailsan", "subjectAltName=email:a@good.test", "/CN=good.test");
        leaf("ipcn", "", "/CN=10.0.0.1");
    }

    // Changes into the folder for each command, so commands can use bare file names. The error
    // redirect applies to the last command of a pipeline or to a braced group, and the returned
    // text is what the command prints.
    std::string sh(const std::string &command) { return run_command("cd " + dir + " && " + command + " 2>/dev/null"); }
    // Reads the whole file as it is; a file that cannot be opened gives an empty string.
    std::string text(const std::string &name)
    {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<uint8_t> der(const std::string &name)
    {
        auto found = ders.find(name);
        if (found == ders.end()) {
            // od needs -v here, or it would print repeated rows as a single "*" and the hex would
            // lose bytes. tr then joins the rows into one string for from_hex.
            found = ders.emplace(name, from_hex(sh("openssl x509 -in " + name
                                                   + ".pem -outform DER | od -An -v -tx1 | tr -d ' \\n'")))
                            .first;
        }
        return found->second;
    }
    // Whether `openssl verify` accepts the leaf for a TLS server named host.
    bool openssl_accepts(const std::string &leaf, const std::string &anchor, const std::string &host,
                         const std::string &extra = "")
    {
        // The exit status is printed as text after openssl's own output, since only the output
        // comes back from sh. The braces keep both commands inside the folder, and `extra` goes in
        // front of the leaf's file name because it holds options.
        std::string out = sh("{ openssl verify -CAfile " + anchor + ".pem -untrusted inter.pem -purpose sslserver"
                             " -verify_hostname " + host + " " + extra + " " + leaf + ".pem 2>&1; echo rc=$?; }");
        return out.find("rc=0") != std::string::npos;
    }

private:
    void root(const std::string &name, const std::string &subject)
    {
        sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + name + ".key");
        sh("openssl req -x509 -new -key " + name + ".key -subj " + subject + " -days 30 -sha256 -out " + name
           + ".pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    }
    // `extensions` passes through printf, so a literal \n in it starts a new line in the extension
    // file. The default subject, CN=leaf, matches none of the hosts used in the tests, so such a
    // leaf can match only through its alternative names.
    void leaf(const std::string &name, const std::string &extensions, const std::string &subject = "/CN=leaf")
    {
        sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + name + ".key");
        sh("openssl req -new -key " + name + ".key -subj " + subject + " -out " + name + ".csr");
        sh("printf 'basicConstraints=CA:FALSE\\n" + extensions + "\\n' > " + name + ".ext");
        sh("openssl x509 -req -in " + name + ".csr -CA inter.pem -CAkey inter.key -CAcreateserial -days 30 -sha256"
           " -extfile " + name + ".ext -out " + name + ".pem");
    }
};

// Set while a suite runs. ValidatorRejects inherits the suite set-up but is a suite of its own, so
// it builds a fresh PKI after the other one has been deleted.
ValidatorPki *g_pki;

// A certificate_list body: each certificate with its 3-byte length, and in TLS 1.3 an empty
// extension block after each.
std::vector<uint8_t> certificate_list(const std::vector<std::vector<uint8_t>> &certs, bool tls13 = false)
{
    std::vector<uint8_t> out;
    for (const auto &der : certs) {
        // The length is written high byte first: 700 bytes become 00 02 BC.
        out.push_back(uint8_t(der.size() >> 16));
        out.push_back(uint8_t(der.size() >> 8));
        out.push_back(uint8_t(der.size()));
        out.insert(out.end(), der.begin(), der.end());
        if (tls13) {
            // The two zero bytes are a 16-bit length saying that no extensions follow.
            out.push_back(0);
            out.push_back(0);
        }
    }
    return out;
}

// A clock standing still at `nanos`, in nanoseconds since the epoch. The configuration is given a
// pointer to it, so it must still exist when the chain is validated.
struct ClockAt {
    uint64_t nanos;
    static int read(void *ctx, uint64_t *out)
    {
        *out = static_cast<ClockAt *>(ctx)->nanos;
        return 0;
    }
};

class Validator : public TlsTest {
protected:
    static void SetUpTestSuite()
    {
        if (g_pki == nullptr) {
            g_pki = new ValidatorPki();
        }
    }
    static void TearDownTestSuite()
    {
        delete g_pki;
        g_pki = nullptr;
    }

    // A configuration trusting `anchor`, with `setup` applied before the connection binds it.
    struct Peer {
        Config config;
        vrix_connection *conn = nullptr;
        vrix_pkey key {};
        int type = -2;
        // The body frees the key and the connection; the `config` member is destroyed after it, so
        // the connection goes before the configuration it was bound to.
        ~Peer()
        {
            EXPECT_EQ(vrix_pkey_free(&key), 0);
            EXPECT_EQ(vrix_connection_free(conn), 0);
        }
    };

    // Prepares the configuration and the connection but does not join them, which leaves the test
    // room to change the configuration before calling bind. An empty `anchor` adds nothing to the
    // trust store.
    void make(Peer &peer, const std::string &anchor = "root", const std::string &host = "good.test",
              vrix_mode mode = VRIX_CLIENT)
    {
        ASSERT_EQ(vrix_config_set_cipher_preferences(peer.config, "default"), 0);
        if (!anchor.empty()) {
            ASSERT_EQ(vrix_config_add_pem_to_trust_store(peer.config, g_pki->text(anchor + ".pem").c_str()), 0);
        }
        peer.conn = vrix_connection_new(mode);
        ASSERT_NE(peer.conn, nullptr);
        strncpy(peer.conn->server_name, host.c_str(), sizeof(peer.conn->server_name) - 1);
        // No handshake sets the version, so it is written directly. It has to agree with the form
        // of the list: TLS 1.2 entries have no extension block.
        peer.conn->actual_protocol_version = VRIX_TLS12;
    }
    void bind(Peer &peer) { ASSERT_EQ(vrix_connection_set_config(peer.conn, peer.config), 0); }

    // Takes the list by value, so the validator gets a writable buffer that is gone when the call
    // returns. A repeated call passes equal bytes, possibly at another address.
    int validate(Peer &peer, std::vector<uint8_t> list)
    {
        return vrix_x509_validator_validate_cert_chain(&peer.conn->x509_validator, peer.conn, list.data(),
                                                       (uint32_t) list.size(), &peer.type, &peer.key);
    }
    // Leaf first, then the intermediate; the root is left out and has to come from the trust
    // store.
    std::vector<uint8_t> chain(const std::string &leaf) { return certificate_list({ g_pki->der(leaf), g_pki->der("inter") }); }
};

TEST_F(Validator, GoodChainAcceptedAndLeafKeyReturned)
{
    // openssl must accept the chain first; if it does not, the generated certificates are wrong
    // and the checks below would prove nothing.
    ASSERT_TRUE(g_pki->openssl_accepts("good", "root", "good.test"));
    Peer peer;
    make(peer);
    bind(peer);
    // With and without the root in the list: the store ends the path either way.
    std::vector<uint8_t> with_root = certificate_list({ g_pki->der("good"), g_pki->der("inter"), g_pki->der("root") });
    EXPECT_VRIX_OK(validate(peer, with_root));
    EXPECT_EQ(peer.type, VRIX_PKEY_TYPE_ECDSA);
    EXPECT_TRUE(vrix_x509_validator_is_cert_chain_validated(&peer.conn->x509_validator));
    // The validator does not run twice over one chain.
    EXPECT_VRIX_FAIL(validate(peer, with_root), VRIX_ERR_INVALID_CERT_STATE);

    // The peer's chain as the application sees it: leaf first, DER as openssl writes it.
    vrix_cert_chain_and_key *out = vrix_cert_chain_and_key_new();
    ASSERT_NE(out, nullptr);
    EXPECT_VRIX_OK(vrix_connection_get_peer_cert_chain(peer.conn, out));
    uint32_t length = 0;
    EXPECT_VRIX_OK(vrix_cert_chain_get_length(out, &length));
    // The leaf, the intermediate and the root, as sent in `with_root`.
    EXPECT_EQ(length, 3u);
    vrix_cert *leaf = nullptr;
    EXPECT_VRIX_OK(vrix_cert_chain_get_cert(out, &leaf, 0));
    const uint8_t *der = nullptr;
    uint32_t der_len = 0;
    EXPECT_VRIX_OK(vrix_cert_get_der(leaf, &der, &der_len));
    EXPECT_EQ(std::vector<uint8_t>(der, der + der_len), g_pki->der("good"));
    EXPECT_EQ(leaf->pkey_type, VRIX_PKEY_TYPE_ECDSA);
    // A chain-and-key that already holds certificates is not overwritten.
    EXPECT_VRIX_FAIL(vrix_connection_get_peer_cert_chain(peer.conn, out), VRIX_ERR_INVALID_ARGUMENT);
    EXPECT_VRIX_OK(vrix_cert_chain_and_key_free(out));

    // The peer's key described for the application.
    char text[64] = { 0 };
    // Holds the size of the buffer before the call and the length of the text after it.
    uint32_t text_len = sizeof(text);
    EXPECT_VRIX_OK(vrix_conn_get_signature_public_key_type(peer.conn, VRIX_SERVER, text, &text_len));
    EXPECT_GT(text_len, 0u);
}

// The accessors must refuse both before validation and after one that failed, so a rejected peer's
// certificates never reach the application through them. The same `out` serves both tries and is
// still the test's to free.
TEST_F(Validator, PeerAccessorsNeedAValidatedChain)
{
    Peer peer;
    make(peer);
    bind(peer);
    vrix_cert_chain_and_key *out = vrix_cert_chain_and_key_new();
    ASSERT_NE(out, nullptr);
    EXPECT_VRIX_FAIL(vrix_connection_get_peer_cert_chain(peer.conn, out), VRIX_ERR_CERT_NOT_VALIDATED);
    char text[64];
    uint32_t text_len = sizeof(text);
    EXPECT_VRIX_FAIL(vrix_conn_get_signature_public_key_type(peer.conn, VRIX_SERVER, text, &text_len),
                     VRIX_ERR_CERT_NOT_VALIDATED);
    // The path to the root is sound, but the leaf allows client authentication only, and this
    // connection is a client checking a server.
    EXPECT_VRIX_FAIL(validate(peer, chain("clientonly")), VRIX_ERR_CERT_INTENT_INVALID);
    EXPECT_VRIX_FAIL(vrix_connection_get_peer_cert_chain(peer.conn, out), VRIX_ERR_CERT_NOT_VALIDATED);
    EXPECT_VRIX_OK(vrix_cert_chain_and_key_free(out));
}

// Each rejected chain, with the code and openssl's own verdict on the same inputs.
struct Rejection {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char *name;
    const char *leaf;
    const char *anchor;
    const char *host;
    int code;
};

class ValidatorRejects : public Validator, public ::testing::WithParamInterface<Rejection> {};

TEST_P(ValidatorRejects, AsOpensslJudges)
{
    const Rejection &c = GetParam();
    // openssl only confirms that the chain is refused; the reason is checked through the library's
    // own error code below.
    EXPECT_FALSE(g_pki->openssl_accepts(c.leaf, c.anchor, c.host)) << "openssl accepts " << c.name;
    Peer peer;
    make(peer, c.anchor, c.host);
    bind(peer);
    EXPECT_VRIX_FAIL(validate(peer, chain(c.leaf)), c.code);
    EXPECT_FALSE(vrix_x509_validator_is_cert_chain_validated(&peer.conn->x509_validator));
}

// The first two rows keep the accepted leaf "good" and change only the host or the anchor. The
// other two keep the root and the host and change the leaf.
INSTANTIATE_TEST_SUITE_P(
        Cases, ValidatorRejects,
        ::testing::Values(Rejection { "wrong_host", "good", "root", "other.test", VRIX_ERR_CERT_INVALID_HOSTNAME },
                          Rejection { "unknown_root", "good", "stranger", "good.test", VRIX_ERR_CERT_UNTRUSTED },
                          Rejection { "client_auth_only", "clientonly", "root", "good.test", VRIX_ERR_CERT_INTENT_INVALID },
                          Rejection { "unknown_critical", "crit", "root", "good.test",
                                      VRIX_ERR_CERT_UNHANDLED_CRITICAL_EXTENSION }),
        [](const ::testing::TestParamInfo<Rejection> &info) { return std::string(info.param.name); });

TEST_F(Validator, TimeChecksFollowTheConfiguredClockAndGoOffOnlyWhenAsked)
{
    // One day in nanoseconds, the unit of the configured clock. The certificates are valid for 30
    // days from their making, so 60 days ahead is about 30 days past the end, and 60 days back is
    // well before the start.
    const uint64_t day = 86400ULL * 1000000000ULL;
    const uint64_t now = (uint64_t) time(nullptr) * 1000000000ULL;
    struct Case {
        uint64_t at;
        bool time_checks_off;
        int code;
    } cases[] = {
        { now + 60 * day, false, VRIX_ERR_CERT_EXPIRED },
        { now - 60 * day, false, VRIX_ERR_CERT_NOT_YET_VALID },
        { now + 60 * day, true, 0 },
        { now - 60 * day, true, 0 },
    };
    for (const Case &c : cases) {
        // The subtraction is unsigned and wraps for the earlier moments; the cast to int64_t turns
        // it back into -60 days.
        SCOPED_TRACE(testing::Message() << "offset days " << ((int64_t) (c.at - now) / (int64_t) day));
        Peer peer;
        make(peer);
        ClockAt clock { c.at };
        // Set before bind, like the other settings, so the connection gets a configuration that is
        // complete.
        ASSERT_EQ(vrix_config_set_wall_clock(peer.config, ClockAt::read, &clock), 0);
        if (c.time_checks_off) {
            ASSERT_EQ(vrix_config_disable_x509_time_verification(peer.config), 0);
        }
        bind(peer);
        if (c.code == 0) {
            EXPECT_VRIX_OK(validate(peer, chain("good")));
        } else {
            EXPECT_VRIX_FAIL(validate(peer, chain("good")), c.code);
        }
    }
    // openssl judges the same moment the same way.
    EXPECT_FALSE(g_pki->openssl_accepts("good", "root", "good.test",
                                        "-attime " + std::to_string((now + 60 * day) / 1000000000ULL)));
}

TEST_F(Validator, OnlyRegisteredCriticalExtensionsPass)
{
    {
        Peer peer;
        make(peer);
        ASSERT_EQ(vrix_config_add_custom_x509_extension(peer.config, (const uint8_t *) "1.2.3.5", 7), 0);
        bind(peer);
        EXPECT_VRIX_FAIL(validate(peer, chain("crit")), VRIX_ERR_CERT_UNHANDLED_CRITICAL_EXTENSION);
    }
    {
        Peer peer;
        make(peer);
        ASSERT_EQ(vrix_config_add_custom_x509_extension(peer.config, (const uint8_t *) "1.2.3.4", 7), 0);
        bind(peer);
        EXPECT_VRIX_OK(validate(peer, chain("crit")));
    }
}

TEST_F(Validator, ChainDepthAndFraming)
{
    // Eight copies are more than the default depth allows, as make sets no limit of its own. They
    // form no real path either, so the expected code shows that depth is judged before trust.
    std::vector<std::vector<uint8_t>> eight(8, g_pki->der("good"));
    {
        Peer peer;
        make(peer);
        bind(peer);
        EXPECT_VRIX_FAIL(validate(peer, certificate_list(eight)), VRIX_ERR_CERT_MAX_CHAIN_DEPTH_EXCEEDED);
    }
    {
        // With validation off the surplus is ignored and the leaf's key still comes back.
        Peer peer;
        make(peer, "");
        ASSERT_EQ(vrix_config_disable_x509_verification(peer.config), 0);
        bind(peer);
        EXPECT_VRIX_OK(validate(peer, certificate_list(eight)));
        EXPECT_EQ(peer.type, VRIX_PKEY_TYPE_ECDSA);
    }
    // Broken framing, where each list must fail with its code before any certificate is read.
    // "length past the end" announces 9 bytes and has 2, and "short length" stops after two of the
    // three length bytes. A list with no entry at all has a code of its own.
    struct Case {
        const char *name;
        std::vector<uint8_t> list;
        int code;
    } cases[] = {
        { "empty list", {}, VRIX_ERR_NO_CERT_FOUND },
        { "zero-length entry", { 0, 0, 0 }, VRIX_ERR_CERT_INVALID },
        { "length past the end", { 0, 0, 9, 1, 2 }, VRIX_ERR_CERT_INVALID },
        { "short length", { 0, 1 }, VRIX_ERR_CERT_INVALID },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer;
        make(peer);
        bind(peer);
        EXPECT_VRIX_FAIL(validate(peer, c.list), c.code);
    }
    {
        // No trust anchors at all: nothing can be trusted.
        Peer peer;
        make(peer, "");
        bind(peer);
        EXPECT_VRIX_FAIL(validate(peer, chain("good")), VRIX_ERR_CERT_UNTRUSTED);
    }
    {
        // TLS 1.3 entries carry an extension block each.
        Peer peer;
        make(peer);
        bind(peer);
        // Overrides the TLS 1.2 that make has set. The list is built with its third argument true,
        // so that each entry ends in the two bytes this version expects.
        peer.conn->actual_protocol_version = VRIX_TLS13;
        EXPECT_VRIX_OK(validate(peer, certificate_list({ g_pki->der("good"), g_pki->der("inter") }, true)));
    }
}

TEST_F(Validator, IdentityForms)
{
    // Each row pairs a leaf with the host the client asks for. A mismatch against an address in
    // the alternative names gives the host name error, while an address found only in the common
    // name is reported as untrusted.
    struct Case {
        const char *leaf;
        const char *host;
        bool allow_ip_in_cn;
        int code;
    } cases[] = {
        // An IPv6 SAN reaches the host check in its compressed text form.
        { "ipsan", "2001:db8::1", false, 0 },
        { "ipsan", "2001:db8::2", false, VRIX_ERR_CERT_INVALID_HOSTNAME },
        // Only e-mail SANs: the common name decides.
        { "mailsan", "good.test", false, 0 },
        // A common name that is an address is no host name unless allowed.
        { "ipcn", "10.0.0.1", false, VRIX_ERR_CERT_UNTRUSTED },
        { "ipcn", "10.0.0.1", true, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.leaf) + " " + c.host);
        Peer peer;
        make(peer, "root", c.host);
        // The permission is part of the configuration, so it is given before bind.
        if (c.allow_ip_in_cn) {
            ASSERT_EQ(vrix_config_allow_ip_in_cn(peer.config), 0);
        }
        bind(peer);
        if (c.code == 0) {
            EXPECT_VRIX_OK(validate(peer, chain(c.leaf)));
        } else {
            EXPECT_VRIX_FAIL(validate(peer, chain(c.leaf)), c.code);
        }
    }
}

// The application's side of the validation callback: it counts the calls, keeps the handle for a
// later verdict, and answers as the test has set it.
struct Verdicts {
    int calls = 0;
    // Kept from the latest call, so the test can accept or reject after the callback has returned.
    vrix_cert_validation_info *info = nullptr;
    int answer = -1;  // -1: none now, 0: reject, 1: accept
    static int callback(vrix_connection *, vrix_cert_validation_info *info, void *ctx)
    {
        auto *v = static_cast<Verdicts *>(ctx);
        v->calls++;
        v->info = info;
        if (v->answer == 1) {
            return vrix_cert_validation_accept(info);
        }
        if (v->answer == 0) {
            return vrix_cert_validation_reject(info);
        }
        // Returning success without a verdict leaves the validation pending, which the caller sees
        // as VRIX_ERR_ASYNC_BLOCKED.
        return 0;
    }
};

TEST_F(Validator, ApplicationVerdict)
{
    {
        // No verdict yet: the call blocks, the same call finishes after the verdict.
        Peer peer;
        make(peer);
        Verdicts verdicts;
        // The cast hides the callback's real signature from the compiler, so a change to its
        // parameters would not be reported here.
        ASSERT_EQ(vrix_config_set_cert_validation_cb(peer.config, (vrix_generic_callback) (void (*)(void)) Verdicts::callback,
                                                     &verdicts),
                  0);
        bind(peer);
        EXPECT_VRIX_FAIL(validate(peer, chain("good")), VRIX_ERR_ASYNC_BLOCKED);
        // Asking again while the verdict is open blocks again but does not repeat the callback, so
        // the count stays at 1.
        EXPECT_VRIX_FAIL(validate(peer, chain("good")), VRIX_ERR_ASYNC_BLOCKED);
        EXPECT_EQ(verdicts.calls, 1);
        ASSERT_NE(verdicts.info, nullptr);
        EXPECT_VRIX_OK(vrix_cert_validation_accept(verdicts.info));
        // A verdict is final: once accepted, neither a second accept nor a reject is taken.
        EXPECT_VRIX_FAIL(vrix_cert_validation_accept(verdicts.info), VRIX_ERR_INVALID_STATE);
        EXPECT_VRIX_FAIL(vrix_cert_validation_reject(verdicts.info), VRIX_ERR_INVALID_STATE);
        // The repeated call picks up the stored verdict, finishes the validation and fills in the
        // key type, again without calling the application.
        EXPECT_VRIX_OK(validate(peer, chain("good")));
        EXPECT_EQ(verdicts.calls, 1);
        EXPECT_EQ(peer.type, VRIX_PKEY_TYPE_ECDSA);
    }
    {
        Peer peer;
        make(peer);
        Verdicts verdicts;
        // The callback rejects while it is still running, so the first call fails at once without
        // blocking, and a repeated call gives the same error.
        verdicts.answer = 0;
        ASSERT_EQ(vrix_config_set_cert_validation_cb(peer.config, (vrix_generic_callback) (void (*)(void)) Verdicts::callback,
                                                     &verdicts),
                  0);
        bind(peer);
        EXPECT_VRIX_FAIL(validate(peer, chain("good")), VRIX_ERR_CERT_REJECTED);
        EXPECT_VRIX_FAIL(validate(peer, chain("good")), VRIX_ERR_CERT_REJECTED);
    }
    EXPECT_VRIX_FAIL(vrix_cert_validation_accept(nullptr), VRIX_ERR_NULL);
}

}  // namespace
