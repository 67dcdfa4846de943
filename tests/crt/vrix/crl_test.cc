// Revocation through the application's CRL lookups, with CRLs made by `openssl ca -gencrl`.
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_crl.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_x509_validator.h"
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace crl_test {

namespace {

// Root and intermediate CAs, each with its own CRL; the intermediate has revoked one leaf. A
// second intermediate CRL has its nextUpdate in the past.
class CrlPki {
public:
    OmbrelTest::TempFolder folder{"vrix-crl-"};  // removed with all it holds when the object goes
    std::string dir;

    // The commands build on each other's files: keys first, then the root, the intermediate it
    // signs, the leaves the intermediate signs, and finally the CRLs.
    CrlPki()
    {
        dir = folder.string();
        key("root");
        sh("openssl req -x509 -new -key root.key -subj /CN=Crl-Root -days 30 -out root.pem"
           " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
        key("inter");
        sh("openssl req -new -key inter.key -subj /CN=Crl-Intermediate -out inter.csr");
        // The CA flags come from this extension file when the request is signed. cRLSign is
        // included because the intermediate signs CRLs as well as certificates.
        sh("printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign,cRLSign\\n' > ca.ext");
        sh("openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30 -out inter.pem"
           " -extfile ca.ext");
        sh("printf 'basicConstraints=CA:FALSE\\nsubjectAltName=DNS:good.test\\nextendedKeyUsage=serverAuth\\n'"
           " > leaf.ext");
        // Both leaves carry the same subject and DNS name and come from the same issuer, so a
        // different verdict for them comes from revocation and not from the host name.
        for (const char *leaf : { "good", "revoked" }) {
            key(leaf);
            sh(std::string("openssl req -new -key ") + leaf + ".key -subj /CN=good.test -out " + leaf + ".csr");
            sh(std::string("openssl x509 -req -in ") + leaf + ".csr -CA inter.pem -CAkey inter.key -CAcreateserial"
               " -days 30 -out " + leaf + ".pem -extfile leaf.ext");
        }
        // openssl ca keeps its state in a database and a CRL number file. Each CA gets its own
        // pair, so a revocation by the intermediate does not reach the root's CRL.
        for (const char *ca : { "root", "inter" }) {
            std::string name(ca);
            sh("touch index-" + name + ".txt && echo 01 > crlnumber-" + name);
            sh("printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=index-" + name + ".txt\\ncrlnumber=crlnumber-" + name
               + "\\ndefault_md=sha256\\ndefault_crl_days=30\\n' > " + name + ".cnf");
        }
        // Records the revocation in index-inter.txt. It has to run before the two intermediate
        // CRLs are generated, or they would not list the leaf.
        sh("openssl ca -config inter.cnf -keyfile inter.key -cert inter.pem -revoke revoked.pem");
        sh("openssl ca -config root.cnf -keyfile root.key -cert root.pem -gencrl -out root.crl");
        sh("openssl ca -config inter.cnf -keyfile inter.key -cert inter.pem -gencrl -out inter.crl");
        // Made from the same database as inter.crl, so it revokes the same leaf; the difference is
        // that both of its validity times lie in the past.
        sh("openssl ca -config inter.cnf -keyfile inter.key -cert inter.pem -gencrl -out expired.crl"
           " -crl_lastupdate 20200101000000Z -crl_nextupdate 20200201000000Z");
    }

    // Every command starts with a cd into the temporary folder, which is why the callers can use
    // bare file names. Error output is discarded.
    std::string sh(const std::string &command) { return run_command("cd " + dir + " && " + command + " 2>/dev/null"); }
    // Reads the raw bytes of a file in the folder. A file that cannot be opened gives an empty
    // string, not an error.
    std::string text(const std::string &name)
    {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Converts a PEM certificate to DER and carries the binary through the shell as hex; tr
    // removes the spacing of od so that from_hex gets one unbroken run of digits.
    std::vector<uint8_t> der(const std::string &name)
    {
        return from_hex(sh("openssl x509 -in " + name + ".pem -outform DER | od -An -v -tx1 | tr -d ' \\n'"));
    }

private:
    void key(const std::string &name)
    {
        sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + name + ".key");
    }
};

// Built once for the suite and shared by its tests. load() and the fixture's helpers dereference
// it, so they must run between SetUpTestSuite and TearDownTestSuite.
CrlPki *g_pki;

// Puts a 24-bit big-endian length before each certificate, as the entries of a TLS 1.2 Certificate
// message have it; a 600-byte certificate gets 00 02 58. The length of the whole list is not
// written.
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

// The caller owns the returned CRL and must free it. A failed load is recorded as a test failure,
// but the object is still returned.
vrix_crl *load(const std::string &file)
{
    vrix_crl *crl = vrix_crl_new();
    EXPECT_NE(crl, nullptr);
    std::string pem = g_pki->text(file);
    EXPECT_EQ(vrix_crl_load_pem(crl, (uint8_t *) pem.data(), pem.size()), 0) << file;
    return crl;
}

// The application side: CRLs by issuer-name hash, and what to do with each lookup.
struct Lookups {
    // SUPPLY answers inside the callback and IGNORE declines there. LATER parks the lookup in
    // pending for the test to answer, and CANCEL returns nonzero to stop the validation.
    enum Mode { SUPPLY, IGNORE, LATER, CANCEL } mode = SUPPLY;
    // The pointers are borrowed; Peer::crls holds the same CRLs and frees them.
    std::map<uint64_t, vrix_crl *> by_issuer;
    std::vector<uint16_t> offered;
    std::vector<vrix_crl_lookup *> pending;
    // Static so that it can be passed as a C function pointer, with the object arriving through
    // ctx. The certificate index is noted before the mode is looked at, so a cancelled lookup is
    // counted too.
    static int callback(vrix_crl_lookup *lookup, void *ctx)
    {
        auto *self = static_cast<Lookups *>(ctx);
        self->offered.push_back(lookup->cert_idx);
        switch (self->mode) {
            case IGNORE: return vrix_crl_lookup_ignore(lookup);
            case LATER: self->pending.push_back(lookup); return 0;
            case CANCEL: return 1;
            case SUPPLY: break;
        }
        return self->answer(lookup);
    }
    // Finds the CRL by the hash of the certificate's issuer name. The leaf leads to the
    // intermediate's CRL, while the intermediate and the self-signed root both lead to the root's.
    // An issuer without a CRL is answered with ignore, so the lookup does not stay open.
    int answer(vrix_crl_lookup *lookup)
    {
        uint64_t hash = 0;
        if (vrix_crl_lookup_get_cert_issuer_hash(lookup, &hash) != 0) {
            return -1;
        }
        auto found = by_issuer.find(hash);
        return found == by_issuer.end() ? vrix_crl_lookup_ignore(lookup) : vrix_crl_lookup_set(lookup, found->second);
    }
};

class CrlLookup : public TlsTest {
protected:
    static void SetUpTestSuite()
    {
        if (g_pki == nullptr) {
            g_pki = new CrlPki();
        }
    }
    static void TearDownTestSuite()
    {
        delete g_pki;
        // Cleared so that the null check in SetUpTestSuite builds a new PKI if the suite is run
        // again.
        g_pki = nullptr;
    }

    struct Peer {
        Config config;
        vrix_connection *conn = nullptr;
        vrix_pkey key {};
        int type = 0;
        std::vector<vrix_crl *> crls;
        // The connection is freed before the CRLs that were handed to its lookups. The config
        // member outlives both, since members are destroyed after this body.
        ~Peer()
        {
            EXPECT_EQ(vrix_pkey_free(&key), 0);
            EXPECT_EQ(vrix_connection_free(conn), 0);
            for (vrix_crl *crl : crls) {
                EXPECT_EQ(vrix_crl_free(&crl), 0);
            }
        }
    };
    // Prepares a client that trusts the root and looks up CRLs through the given Lookups, whose
    // address the config keeps, so it must outlive the validation. A failed ASSERT here leaves
    // this helper but not the calling test.
    void make(Peer &peer, Lookups &lookups, const std::string &inter_crl = "inter.crl")
    {
        ASSERT_EQ(vrix_config_set_cipher_preferences(peer.config, "default"), 0);
        ASSERT_EQ(vrix_config_add_pem_to_trust_store(peer.config, g_pki->text("root.pem").c_str()), 0);
        // The step through void (*)(void) marks the change of function type as deliberate for
        // compilers that warn about such casts.
        ASSERT_EQ(vrix_config_set_crl_lookup_cb(peer.config, (vrix_generic_callback) (void (*)(void)) Lookups::callback,
                                                &lookups),
                  0);
        peer.conn = vrix_connection_new(VRIX_CLIENT);
        ASSERT_NE(peer.conn, nullptr);
        strncpy(peer.conn->server_name, "good.test", sizeof(peer.conn->server_name) - 1);
        // No handshake runs in these tests, so the protocol version is set by hand.
        peer.conn->actual_protocol_version = VRIX_TLS12;
        ASSERT_EQ(vrix_connection_set_config(peer.conn, peer.config), 0);
        for (const std::string &file : { std::string("root.crl"), inter_crl }) {
            vrix_crl *crl = load(file);
            // Handed to the peer before the next ASSERT, so the CRL is freed even if that one
            // returns early.
            peer.crls.push_back(crl);
            uint64_t hash = 0;
            ASSERT_EQ(vrix_crl_get_issuer_hash(crl, &hash), 0);
            lookups.by_issuer[hash] = crl;
        }
    }
    // The order leaf, intermediate, root gives the certificates the indexes 0, 1 and 2 that the
    // lookups report. Calling it again on the same peer continues a validation that was blocked.
    int validate(Peer &peer, const std::string &leaf)
    {
        std::vector<uint8_t> list = certificate_list({ g_pki->der(leaf), g_pki->der("inter"), g_pki->der("root") });
        return vrix_x509_validator_validate_cert_chain(&peer.conn->x509_validator, peer.conn, list.data(),
                                                       (uint32_t) list.size(), &peer.type, &peer.key);
    }
};

TEST_F(CrlLookup, OneLookupPerCertificateThenRevocationVerdicts)
{
    struct Case {
        const char *name;
        const char *leaf;
        Lookups::Mode mode;
        const char *inter_crl;
        int code;
    } cases[] = {
        { "good leaf", "good", Lookups::SUPPLY, "inter.crl", 0 },
        { "revoked leaf", "revoked", Lookups::SUPPLY, "inter.crl", VRIX_ERR_CERT_REVOKED },
        { "every lookup ignored", "good", Lookups::IGNORE, "inter.crl", VRIX_ERR_CRL_LOOKUP_FAILED },
        // CRL validity times are the application's to check.
        { "expired CRL still used", "good", Lookups::SUPPLY, "expired.crl", 0 },
        { "expired CRL still revokes", "revoked", Lookups::SUPPLY, "expired.crl", VRIX_ERR_CERT_REVOKED },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Lookups and Peer are new for every case because the validator keeps its state in the
        // connection. Lookups is declared first and so is destroyed after the peer whose config
        // points to it.
        Lookups lookups;
        lookups.mode = c.mode;
        Peer peer;
        make(peer, lookups, c.inter_crl);
        if (c.code == 0) {
            EXPECT_VRIX_OK(validate(peer, c.leaf));
        } else {
            EXPECT_VRIX_FAIL(validate(peer, c.leaf), c.code);
        }
        // All three certificates are offered in chain order whatever the verdict, even when the
        // leaf at index 0 turns out to be revoked.
        EXPECT_EQ(lookups.offered, (std::vector<uint16_t> { 0, 1, 2 }));
    }
}

TEST_F(CrlLookup, LateAnswersAndCancellation)
{
    {
        Lookups lookups;
        lookups.mode = Lookups::LATER;
        Peer peer;
        make(peer, lookups);
        // The callback reported success without answering, so validation gathers all three lookups
        // and then blocks. The lookups stay usable after the call returns.
        EXPECT_VRIX_FAIL(validate(peer, "revoked"), VRIX_ERR_ASYNC_BLOCKED);
        EXPECT_EQ(peer.conn->x509_validator.state, VRIX_X509_VALIDATOR_AWAITING_CRL_CALLBACK);
        ASSERT_EQ(lookups.pending.size(), 3u);
        // Still blocked while one answer is missing.
        EXPECT_VRIX_OK(lookups.answer(lookups.pending[0]));
        EXPECT_VRIX_OK(lookups.answer(lookups.pending[1]));
        EXPECT_VRIX_FAIL(validate(peer, "revoked"), VRIX_ERR_ASYNC_BLOCKED);
        EXPECT_VRIX_OK(lookups.answer(lookups.pending[2]));
        // The same call now resumes with the stored answers and reaches the verdict.
        EXPECT_VRIX_FAIL(validate(peer, "revoked"), VRIX_ERR_CERT_REVOKED);
        EXPECT_EQ(lookups.offered.size(), 3u);  // no second round of lookups
    }
    {
        Lookups lookups;
        lookups.mode = Lookups::CANCEL;
        Peer peer;
        make(peer, lookups);
        EXPECT_VRIX_FAIL(validate(peer, "good"), VRIX_ERR_CANCELLED);
        // The nonzero return ends the round at the leaf, so the other two certificates are not
        // offered.
        EXPECT_EQ(lookups.offered, (std::vector<uint16_t> { 0 }));
    }
}

TEST_F(CrlLookup, CrlObjects)
{
    vrix_crl *crl = load("expired.crl");
    // The two time checks are separate: a CRL whose validity has begun is active even if its end
    // has passed, so expired.crl passes this one and fails the next.
    EXPECT_VRIX_OK(vrix_crl_validate_active(crl));
    EXPECT_VRIX_FAIL(vrix_crl_validate_not_expired(crl), VRIX_ERR_CRL_EXPIRED);
    // A second load is refused and keeps the first CRL.
    std::string other = g_pki->text("root.crl");
    uint64_t before = 0, after = 0, root = 0;
    EXPECT_VRIX_OK(vrix_crl_get_issuer_hash(crl, &before));
    EXPECT_VRIX_FAIL(vrix_crl_load_pem(crl, (uint8_t *) other.data(), other.size()), VRIX_ERR_INVALID_ARGUMENT);
    EXPECT_VRIX_OK(vrix_crl_get_issuer_hash(crl, &after));
    EXPECT_EQ(before, after);
    EXPECT_VRIX_OK(vrix_crl_free(&crl));
    EXPECT_EQ(crl, nullptr);
    EXPECT_VRIX_OK(vrix_crl_free(&crl));

    vrix_crl *current = load("inter.crl");
    EXPECT_VRIX_OK(vrix_crl_validate_active(current));
    EXPECT_VRIX_OK(vrix_crl_validate_not_expired(current));
    vrix_crl *root_crl = load("root.crl");
    EXPECT_VRIX_OK(vrix_crl_get_issuer_hash(root_crl, &root));
    EXPECT_VRIX_OK(vrix_crl_get_issuer_hash(current, &after));
    // The two issuers hash differently. That gives the before and after comparison above its
    // meaning: had the refused load replaced the CRL, the hash would have changed.
    EXPECT_NE(root, after);
    EXPECT_VRIX_OK(vrix_crl_free(&current));
    EXPECT_VRIX_OK(vrix_crl_free(&root_crl));

    // Not a CRL: a certificate's PEM, and garbage.
    vrix_crl *bad = vrix_crl_new();
    std::string cert = g_pki->text("good.pem");
    // This is well-formed PEM with the wrong label; the junk below has the right label around a
    // body that is not a CRL. Both end in the same error.
    EXPECT_VRIX_FAIL(vrix_crl_load_pem(bad, (uint8_t *) cert.data(), cert.size()), VRIX_ERR_INVALID_PEM);
    std::string junk = "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n";
    EXPECT_VRIX_FAIL(vrix_crl_load_pem(bad, (uint8_t *) junk.data(), junk.size()), VRIX_ERR_INVALID_PEM);
    // The failed loads left no CRL in the object, so the time check reports null.
    EXPECT_VRIX_FAIL(vrix_crl_validate_active(bad), VRIX_ERR_NULL);
    EXPECT_VRIX_OK(vrix_crl_free(&bad));

    // A null CRL leaves the lookup waiting.
    vrix_crl_lookup lookup {};
    EXPECT_VRIX_FAIL(vrix_crl_lookup_set(&lookup, nullptr), VRIX_ERR_NULL);
    EXPECT_EQ(lookup.status, AWAITING_RESPONSE);
    EXPECT_VRIX_FAIL(vrix_crl_lookup_get_cert_issuer_hash(&lookup, &root), VRIX_ERR_NULL);
}

}  // namespace

}  // namespace crl_test
