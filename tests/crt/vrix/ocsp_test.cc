// Stapled OCSP responses made by `openssl ocsp`, checked against a chain the validator has just
// verified, under a clock the test sets.
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_stuffer.h"
#include "vrix/vrix_x509_validator.h"
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace ocsp_test {


namespace {

// Nanoseconds in a second: responses carry times in seconds, while the validator's clock is in
// nanoseconds.
const uint64_t kSecond = 1000000000ULL;

// Root, intermediate, a server leaf under it, a self-signed server leaf and a stranger root; the
// intermediate answers OCSP for its leaves.
class OcspPki {
public:
    OmbrelTest::TempFolder folder{"vrix-ocsp-"};  // removed with all it holds when the object goes
    std::string dir;

    // Order matters: an issuer's key and certificate must exist before anything is signed with
    // them, so root comes before inter and inter before good.
    OcspPki()
    {
        dir = folder.string();
        key("root");
        sh("openssl req -x509 -new -key root.key -subj /CN=Ocsp-Root -days 30 -out root.pem"
           " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
        // Built just like the root but never put in a chain or a trust store, so its OCSP
        // signatures are well formed yet come from the wrong party.
        key("stranger");
        sh("openssl req -x509 -new -key stranger.key -subj /CN=Ocsp-Stranger -days 30 -out stranger.pem"
           " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
        key("inter");
        sh("openssl req -new -key inter.key -subj /CN=Ocsp-Intermediate -out inter.csr");
        // The extensions go through a file because `openssl x509 -req` does not copy them from the
        // request by default. digitalSignature is there because this key also signs OCSP
        // responses, not only certificates.
        sh("printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign,cRLSign,digitalSignature\\n'"
           " > ca.ext");
        sh("openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30 -out inter.pem"
           " -extfile ca.ext");
        key("good");
        sh("openssl req -new -key good.key -subj /CN=good.test -out good.csr");
        sh("printf 'basicConstraints=CA:FALSE\\nsubjectAltName=DNS:good.test\\nextendedKeyUsage=serverAuth\\n'"
           " > leaf.ext");
        sh("openssl x509 -req -in good.csr -CA inter.pem -CAkey inter.key -CAcreateserial -days 30 -out good.pem"
           " -extfile leaf.ext");
        // Carries the same name as the good leaf, so the client's server name fits it too, but it
        // is its own issuer.
        key("self");
        sh("openssl req -x509 -new -key self.key -subj /CN=good.test -days 30 -out self.pem"
           " -addext subjectAltName=DNS:good.test -addext extendedKeyUsage=serverAuth");
    }

    // Each command starts with its own cd, so the relative file names used throughout resolve
    // inside the folder. Errors from the last command of the string are discarded; a failed step
    // shows up as empty output or a missing file.
    std::string sh(const std::string &command) { return run_command("cd " + dir + " && " + command + " 2>/dev/null"); }
    // Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
    std::string text(const std::string &name)
    {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The binary DER crosses the shell as hex text. od needs -v, because without it repeated lines
    // are folded into a single `*` and bytes would be lost.
    std::vector<uint8_t> der(const std::string &name)
    {
        return from_hex(sh("openssl x509 -in " + name + ".pem -outform DER | od -An -v -tx1 | tr -d ' \\n'"));
    }

    struct Response {
        std::vector<uint8_t> der;
        uint64_t this_update;  // seconds since the epoch
    };
    // openssl's answer about `leaf` (issued by `issuer`), signed by `signer`; `index_flag` is V
    // (good) or R (revoked); `next_minutes` 0 leaves nextUpdate out.
    Response respond(const std::string &leaf, const std::string &issuer, const std::string &signer, char index_flag,
                     int next_minutes)
    {
        // The responder finds the certificate in its index by serial number, so the row written
        // below must carry the real one.
        std::string serial = sh("openssl x509 -in " + leaf + ".pem -noout -serial | cut -d= -f2 | tr -d '\\n'");
        // The compat form prints `subject=/CN=good.test`, and the index wants `/CN=good.test`.
        // Cutting with -f2- keeps everything after the first `=`, including the one inside the
        // name.
        std::string subject = sh("openssl x509 -in " + leaf + ".pem -noout -subject -nameopt compat | cut -d= -f2- "
                                 "| tr -d ' \\n'");
        // Only a revoked row has a revocation time; for a valid one the column has to be present
        // but empty.
        std::string revoked = index_flag == 'R' ? "261201000000Z" : "";
        // Writes a one-row CA index: flag, expiry, revocation time, serial, file name and subject,
        // separated by tabs. The quotes around the revocation time keep an empty value as an
        // argument of its own; without them the later columns would shift left.
        sh("printf '%s\\t301231235959Z\\t%s\\t%s\\tunknown\\t%s\\n' " + std::string(1, index_flag) + " '" + revoked
           + "' " + serial + " '" + subject + "' > index.txt");
        // openssl wants -issuer before the -cert it applies to. A stapled response is not an
        // answer to this client's own request, so no nonce is put in.
        sh("openssl ocsp -issuer " + issuer + ".pem -cert " + leaf + ".pem -no_nonce -reqout req.der");
        // openssl acts as an offline responder here, answering the request file from the index.
        // -nmin sets nextUpdate that many minutes after thisUpdate; with the option absent, the
        // response has no nextUpdate at all.
        sh("openssl ocsp -index index.txt -rsigner " + signer + ".pem -rkey " + signer + ".key -CA " + issuer
           + ".pem -reqin req.der -respout resp.der"
           + (next_minutes > 0 ? " -nmin " + std::to_string(next_minutes) : std::string()));
        Response out;
        out.der = from_hex(sh("od -An -v -tx1 resp.der | tr -d ' \\n'"));
        // thisUpdate is read back from the response instead of being taken from the test's own
        // clock, so offsets measured from it are exact to the second however long openssl took.
        std::string when = sh("openssl ocsp -respin resp.der -resp_text -noverify | sed -n 's/.*This Update: //p'"
                              " | head -1 | tr -d '\\n'");
        // std::stoull throws on empty text, so a response that could not be made or parsed stops
        // the test here.
        out.this_update = std::stoull(sh("date -u -d '" + when + "' +%s"));
        return out;
    }

private:
    void key(const std::string &name)
    {
        sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + name + ".key");
    }
};

// One PKI for the whole suite, because building it starts many openssl processes. It exists only
// between SetUpTestSuite and TearDownTestSuite.
OcspPki *g_pki;

// Lays out the certificates as a TLS 1.2 list body, in the order given: each is a three-byte
// big-endian length and then the DER, so a 600-byte certificate starts with 00 02 58. The total
// length that precedes the list on the wire is not added.
std::vector<uint8_t> certificate_list(const std::vector<std::vector<uint8_t>> &certs)
{
    std::vector<uint8_t> out;
    for (const auto &der : certs) {
        out.push_back(uint8_t(der.size() >> 16));
        out.push_back(uint8_t(der.size() >> 8));
        out.push_back(uint8_t(der.size()));
        out.insert(out.end(), der.begin(), der.end());
    }
    return out;
}

// A clock the test can move. The config is given the address of this object as context and read()
// looks up nanos on each call, so a new value takes effect at once, but the object must stay where
// it is while the config is in use.
struct ClockAt {
    uint64_t nanos;
    static int read(void *ctx, uint64_t *out)
    {
        *out = static_cast<ClockAt *>(ctx)->nanos;
        return 0;
    }
};

// Tests follow one sequence: make() configures a client, validate() verifies the chain at the
// present time, and check() moves the clock and submits a response. Skipping validate() is itself
// a tested error.
class StapledOcsp : public TlsTest {
protected:
    static void SetUpTestSuite()
    {
        if (g_pki == nullptr) {
            g_pki = new OcspPki();
        }
    }
    static void TearDownTestSuite()
    {
        // Deleting the PKI also removes its folder; the null lets a later SetUpTestSuite build a
        // new one.
        delete g_pki;
        g_pki = nullptr;
    }

    // A client trusting `anchor` whose validator has verified `chain` at the test's clock.
    struct Peer {
        Config config;
        // Starts at the real time, because the certificates were issued moments ago and the chain
        // has to be within its validity period when validate() runs.
        ClockAt clock { (uint64_t) time(nullptr) * kSecond };
        vrix_connection *conn = nullptr;
        // Filled in by validate() with the leaf's public key and released by the destructor.
        vrix_pkey key {};
        int type = 0;
        // The body of a destructor runs before the members are destroyed, so the connection is
        // freed while the config and the clock it refers to still exist.
        ~Peer()
        {
            EXPECT_EQ(vrix_pkey_free(&key), 0);
            EXPECT_EQ(vrix_connection_free(conn), 0);
        }
    };
    // Fills in a Peer up to the point where a chain can be validated. It returns void because the
    // ASSERT_ macros need that: on failure they return from this function only, not from the test
    // calling it.
    void make(Peer &peer, bool check, const std::string &anchor = "root")
    {
        ASSERT_EQ(vrix_config_set_cipher_preferences(peer.config, "default"), 0);
        ASSERT_EQ(vrix_config_add_pem_to_trust_store(peer.config, g_pki->text(anchor + ".pem").c_str()), 0);
        ASSERT_EQ(vrix_config_set_wall_clock(peer.config, ClockAt::read, &peer.clock), 0);
        ASSERT_EQ(vrix_config_set_check_stapled_ocsp_response(peer.config, check ? 1 : 0), 0);
        peer.conn = vrix_connection_new(VRIX_CLIENT);
        ASSERT_NE(peer.conn, nullptr);
        // Both leaves are issued for this name, so one client setup serves chains that start with
        // either.
        strncpy(peer.conn->server_name, "good.test", sizeof(peer.conn->server_name) - 1);
        // Set by hand, as no handshake negotiates it; it matches the extension-free entries that
        // certificate_list() builds.
        peer.conn->actual_protocol_version = VRIX_TLS12;
        ASSERT_EQ(vrix_connection_set_config(peer.conn, peer.config), 0);
    }
    // Verifies the chain under the peer's current clock. Call it before check(), which moves that
    // clock.
    void validate(Peer &peer, const std::vector<std::vector<uint8_t>> &certs)
    {
        std::vector<uint8_t> list = certificate_list(certs);
        ASSERT_EQ(vrix_x509_validator_validate_cert_chain(&peer.conn->x509_validator, peer.conn, list.data(),
                                                          (uint32_t) list.size(), &peer.type, &peer.key),
                  0)
                << vrix_strerror_name(vrix_errno);
    }
    // Sets the clock and only then runs the check. at_seconds counts from the epoch, like
    // Response::this_update, and the clock stays there afterwards.
    int check(Peer &peer, const std::vector<uint8_t> &response, uint64_t at_seconds)
    {
        peer.clock.nanos = at_seconds * kSecond;
        return vrix_x509_validator_validate_cert_stapled_ocsp_response(&peer.conn->x509_validator, peer.conn,
                                                                       response.data(), (uint32_t) response.size());
    }
    // Leaf first, then its issuer. The root is left out because the client takes it from its trust
    // store.
    std::vector<std::vector<uint8_t>> good_chain() { return { g_pki->der("good"), g_pki->der("inter") }; }
};

TEST_F(StapledOcsp, VerdictsOnOpensslResponses)
{
    struct Case {
        const char *name;
        const char *signer;
        char index_flag;
        int next_minutes;
        int64_t offset_seconds;  // clock minus thisUpdate
        int code;
    } cases[] = {
        { "good with nextUpdate", "inter", 'V', 60, 30, 0 },
        { "good, nextUpdate passed", "inter", 'V', 60, 61 * 60, VRIX_ERR_CERT_EXPIRED },
        { "no nextUpdate, 59 minutes on", "inter", 'V', 0, 59 * 60, 0 },
        { "no nextUpdate, 60 minutes on", "inter", 'V', 0, 60 * 60, VRIX_ERR_CERT_EXPIRED },
        { "thisUpdate a second ahead", "inter", 'V', 0, -1, VRIX_ERR_CERT_INVALID },
        { "revoked", "inter", 'R', 60, 30, VRIX_ERR_CERT_REVOKED },
        { "foreign responder", "stranger", 'V', 60, 30, VRIX_ERR_CERT_UNTRUSTED },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OcspPki::Response response = g_pki->respond("good", "inter", c.signer, c.index_flag, c.next_minutes);
        ASSERT_FALSE(response.der.empty());
        // A new client per case, since a successful check changes the validator's state.
        Peer peer;
        make(peer, true);
        validate(peer, good_chain());
        // A negative offset works through unsigned wraparound: converting -1 to uint64_t and
        // adding it gives this_update - 1.
        const uint64_t at = response.this_update + c.offset_seconds;
        if (c.code == 0) {
            EXPECT_VRIX_OK(check(peer, response.der, at));
            EXPECT_EQ(peer.conn->x509_validator.state, VRIX_X509_VALIDATOR_OCSP_VALIDATED);
            // The chain stays validated for the peer-chain accessors.
            EXPECT_TRUE(vrix_x509_validator_is_cert_chain_validated(&peer.conn->x509_validator));
        } else {
            EXPECT_VRIX_FAIL(check(peer, response.der, at), c.code);
            // A refused response must not advance the state, nor undo the verified chain.
            EXPECT_EQ(peer.conn->x509_validator.state, VRIX_X509_VALIDATOR_VALIDATED);
        }
    }
}

TEST_F(StapledOcsp, SelfIssuedLeafIsItsOwnIssuer)
{
    // One certificate plays leaf, issuer and responder, and is the trust anchor as well, so the
    // chain has a single entry and there is no separate issuer to look up.
    OcspPki::Response response = g_pki->respond("self", "self", "self", 'V', 60);
    Peer peer;
    make(peer, true, "self");
    validate(peer, { g_pki->der("self") });
    EXPECT_VRIX_OK(check(peer, response.der, response.this_update));
}

TEST_F(StapledOcsp, ResponseAboutAnotherCertificateHasNoStatusForTheLeaf)
{
    // A genuine answer from a trusted responder, but about the self-signed certificate.
    OcspPki::Response response = g_pki->respond("self", "self", "self", 'V', 60);
    Peer peer;
    make(peer, true);
    validate(peer, good_chain());
    // The clock is exactly at thisUpdate, which the self-issued test shows to be acceptable, so
    // the refusal cannot be down to timing.
    EXPECT_VRIX_FAIL(check(peer, response.der, response.this_update), VRIX_ERR_CERT_UNTRUSTED);
}

TEST_F(StapledOcsp, MalformedAndUnsuccessfulResponses)
{
    // These inputs have no thisUpdate to measure from, so the present time serves for them all.
    const uint64_t now = (uint64_t) time(nullptr);
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        int code;
    } cases[] = {
        { "not DER", { 0x01, 0x02, 0x03 }, VRIX_ERR_INVALID_OCSP_RESPONSE },
        { "empty", {}, VRIX_ERR_INVALID_OCSP_RESPONSE },
        // responseStatus tryLater (3): refused before any basic response is looked for.
        { "tryLater", { 0x30, 0x03, 0x0a, 0x01, 0x03 }, VRIX_ERR_CERT_UNTRUSTED },
        // successful but without responseBytes.
        { "successful, no body", { 0x30, 0x03, 0x0a, 0x01, 0x00 }, VRIX_ERR_INVALID_OCSP_RESPONSE },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer;
        make(peer, true);
        validate(peer, good_chain());
        // Copied because the case is const and reserve() modifies the vector. An empty vector may
        // return a null data(), and null is refused with VRIX_ERR_NULL, which would hide the parse
        // error expected here.
        std::vector<uint8_t> bytes = c.bytes;
        bytes.reserve(1);  // a non-null pointer even for the empty case
        peer.clock.nanos = now * kSecond;
        EXPECT_VRIX_FAIL(vrix_x509_validator_validate_cert_stapled_ocsp_response(
                                 &peer.conn->x509_validator, peer.conn, bytes.data(), (uint32_t) bytes.size()),
                         c.code);
    }
}

TEST_F(StapledOcsp, StateAndCheckingOff)
{
    const uint64_t now = (uint64_t) time(nullptr);
    // A response that would pass on a verified chain, so the first failure below can only come
    // from the validator's state.
    OcspPki::Response response = g_pki->respond("good", "inter", "inter", 'V', 60);
    {
        // Before the chain is verified there is nothing to check against.
        Peer peer;
        make(peer, true);
        EXPECT_VRIX_FAIL(check(peer, response.der, response.this_update), VRIX_ERR_INVALID_CERT_STATE);
        // The same peer can still verify its chain after the early refusal. With the state now
        // right, the null response is what gets reported.
        validate(peer, good_chain());
        EXPECT_VRIX_FAIL(vrix_x509_validator_validate_cert_stapled_ocsp_response(&peer.conn->x509_validator,
                                                                                 peer.conn, nullptr, 0),
                         VRIX_ERR_NULL);
    }
    {
        // Checking off: any bytes pass, even before the chain is verified.
        Peer peer;
        make(peer, false);
        const uint8_t junk[] = { 0xde, 0xad };
        peer.clock.nanos = now * kSecond;
        EXPECT_VRIX_OK(vrix_x509_validator_validate_cert_stapled_ocsp_response(&peer.conn->x509_validator,
                                                                               peer.conn, junk, sizeof(junk)));
        // With checking off, this state says nothing about the chain: it is reached here although
        // validate() never ran.
        EXPECT_EQ(peer.conn->x509_validator.state, VRIX_X509_VALIDATOR_OCSP_VALIDATED);
    }
}

TEST_F(StapledOcsp, CertificateStatusMessageRunsTheCheck)
{
    OcspPki::Response good = g_pki->respond("good", "inter", "inter", 'V', 60);
    OcspPki::Response revoked = g_pki->respond("good", "inter", "inter", 'R', 60);
    // The loop goes over pointers so that the body can tell the two responses apart by address.
    for (const auto *response : { &good, &revoked }) {
        Peer peer;
        make(peer, true);
        validate(peer, good_chain());
        peer.clock.nanos = response->this_update * kSecond;
        // status_type ocsp, 3-byte length, the response.
        std::vector<uint8_t> body = { 1, uint8_t(response->der.size() >> 16), uint8_t(response->der.size() >> 8),
                                      uint8_t(response->der.size()) };
        body.insert(body.end(), response->der.begin(), response->der.end());
        vrix_blob blob {};
        vrix_stuffer in {};
        ASSERT_EQ(vrix_blob_init(&blob, body.data(), (uint32_t) body.size()), 0);
        ASSERT_EQ(vrix_stuffer_init(&in, &blob), 0);
        // Marks the message bytes as written; without this the stuffer would have nothing to read.
        ASSERT_EQ(vrix_stuffer_skip_write(&in, (uint32_t) body.size()), 0);
        if (response == &good) {
            EXPECT_VRIX_OK(vrix_cert_status_recv(peer.conn, &in));
            EXPECT_EQ(peer.conn->x509_validator.state, VRIX_X509_VALIDATOR_OCSP_VALIDATED);
        } else {
            // The handler must pass on the validator's specific error, not replace it with a
            // general one.
            EXPECT_VRIX_FAIL(vrix_cert_status_recv(peer.conn, &in), VRIX_ERR_CERT_REVOKED);
        }
    }
}

}  // namespace

}  // namespace ocsp_test
