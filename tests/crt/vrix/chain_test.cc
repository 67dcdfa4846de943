/*
 * Checks how certificate chains are loaded, matched to host names, sent and held by
 * configurations, against a PKI that the openssl command generates on the spot. Each suite builds
 * that PKI once and its tests only read the files, while every test gets its own empty chain
 * object. The first group of tests works on that chain object directly; the second adds a
 * configuration and looks into its name map, default certificates and trust store. Ownership runs
 * through the second group: chains loaded by the application must outlive the configurations that
 * refer to them, and chains loaded from PEM by a configuration are freed by it.
 */
#include <openssl/x509.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_certificate.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_map.h"
#include "vrix/vrix_x509_validator.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_stuffer.h"
#include "TempFolder.h"

namespace {

// A file that cannot be opened gives an empty string, so a missing PEM shows up later as a load
// failure in the test that wanted it.
std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A small PKI made by the openssl command: an RSA-PSS root, an RSA intermediate and leaves
// of several kinds, each leaf with its key.
class Pki {
public:
    OmbrelTest::TempFolder folder{"vrix-pki-"};  // removed with all it holds when the object goes
    std::string dir;

    Pki()
    {
        dir = folder.string();
        // The root's key is generated as RSA-PSS and not as plain RSA, so both its public key and
        // its own signature carry the PSS identifier that the loading test looks for.
        sh("openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -out root.key");
        sh("openssl req -x509 -new -key root.key -subj /CN=Test-Root -days 30 -out root.pem"
           " -addext basicConstraints=critical,CA:TRUE");
        sh("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out inter.key");
        sh("openssl req -new -key inter.key -subj /CN=Test-Intermediate -out inter.csr");
        // The doubled backslash reaches the shell as \n, which printf turns into a line end. The
        // file marks the intermediate as a CA when the root signs it.
        sh("printf 'basicConstraints=critical,CA:TRUE\\n' > ca.ext");
        sh("openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30 -extfile ca.ext"
           " -out inter.pem");
        leaf("leaf", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", "/CN=other.example",
             "subjectAltName=DNS:Mixed.Example.COM\\n1.2.3.4=ASN1:UTF8String:hello", "-sha384");
        // Has no alternative name, so only the mixed-case CN can match a host.
        leaf("nosan", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", "/CN=Host.Example.ORG", "", "-sha256");
        // These three leaves vary key size and signature digest separately, so a policy check can
        // fail on the key alone, on the signature alone, or on neither.
        leaf("rsa2048", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", "/CN=rsa2048", "", "-sha384");
        leaf("rsa3072", "-algorithm RSA -pkeyopt rsa_keygen_bits:3072", "/CN=rsa3072", "", "-sha256");
        leaf("rsa3072s384", "-algorithm RSA -pkeyopt rsa_keygen_bits:3072", "/CN=rsa3072", "", "-sha384");
        // Two different RSA certificates for one host name, which makes them compete for the same
        // slot in a configuration's name map.
        leaf("rsaA", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", "/CN=a", "subjectAltName=DNS:shared.example",
             "-sha256");
        leaf("rsaB", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", "/CN=b", "subjectAltName=DNS:shared.example",
             "-sha256");
        // Leaf first, then each issuer: the tests index the chain in this order and expect the
        // leaf at the head.
        sh("cat leaf.pem inter.pem root.pem > chain.pem");
        sh("cat inter.pem root.pem > bundle.pem");
        // The rehash adds the hash-named links by which OpenSSL finds certificates in a directory;
        // with root.pem alone the directory lookup would find nothing.
        sh("mkdir anchors && cp root.pem anchors/ && openssl rehash anchors");
        // On the same curve as the leaf's key, so a refusal must come from comparing the key
        // values and not merely the key types.
        sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out other.key");
    }

    // Every command changes into the PKI directory itself, so file names in commands can stay
    // relative. The redirection binds to the last command of a pipeline or list.
    std::string sh(const std::string &command) { return run_command("cd " + dir + " && " + command + " 2>/dev/null"); }
    std::string text(const std::string &name) { return read_text(dir + "/" + name); }
    // The expected bytes come from openssl and not from the library under test: DER is dumped as
    // hex, stripped of blanks and line ends, and decoded again.
    std::vector<uint8_t> der(const std::string &pem)
    {
        return from_hex(sh("openssl x509 -in " + pem + " -outform DER | od -An -v -tx1 | tr -d ' \\n'"));
    }

private:
    // Makes four files from one name: key, request, extension list and certificate. The digest is
    // the one the intermediate signs with, so it describes the leaf's signature and says nothing
    // about the leaf's own key.
    void leaf(const std::string &name, const std::string &keyopts, const std::string &subject,
              const std::string &extensions, const std::string &digest)
    {
        sh("openssl genpkey " + keyopts + " -out " + name + ".key");
        sh("openssl req -new -key " + name + ".key -subj " + subject + " -out " + name + ".csr");
        // The extensions become part of a printf format inside single quotes, so they must hold no
        // percent sign or single quote; entries are separated by an escaped \n. An empty string
        // only adds a blank line.
        sh("printf 'basicConstraints=CA:FALSE\\n" + extensions + "\\n' > " + name + ".ext");
        sh("openssl x509 -req -in " + name + ".csr -CA inter.pem -CAkey inter.key -CAcreateserial -days 30 " + digest
           + " -extfile " + name + ".ext -out " + name + ".pem");
    }
};

// Shared by the tests of a suite because generating RSA keys is slow. Tests must treat its files
// as read-only.
Pki *g_pki = nullptr;

class Chains : public TlsTest {
protected:
    // The derived suite inherits this pair of functions, so each suite builds and removes a PKI of
    // its own.
    static void SetUpTestSuite()
    {
        if (g_pki == nullptr) {
            g_pki = new Pki();
        }
    }
    static void TearDownTestSuite()
    {
        delete g_pki;
        // Without the reset the next suite would see a non-null pointer, skip building its PKI and
        // use the deleted one.
        g_pki = nullptr;
    }

    void SetUp() override
    {
        TlsTest::SetUp();
        pair = vrix_cert_chain_and_key_new();
        ASSERT_NE(pair, nullptr);
    }
    void TearDown() override
    {
        // This form of free takes the address of the pointer and also clears it, which the next
        // line confirms.
        EXPECT_VRIX_OK(vrix_cert_chain_and_key_ptr_free(&pair));
        EXPECT_EQ(pair, nullptr);
        TlsTest::TearDown();
    }

    // Returns the raw result instead of asserting, so that tests can expect a failure and then
    // read vrix_errno.
    int load(const std::string &chain, const std::string &key)
    {
        const std::string chain_pem = g_pki->text(chain);
        const std::string key_pem = g_pki->text(key);
        return vrix_cert_chain_and_key_load_pem(pair, chain_pem.c_str(), key_pem.c_str());
    }

    // Yields 1 for a match, 0 for none and a negative value on error. The copy is there because a
    // blob holds a writable pointer.
    int matches(const std::string &name)
    {
        std::string copy = name;
        vrix_blob blob = { reinterpret_cast<uint8_t *>(copy.data()), static_cast<uint32_t>(copy.size()), 0, 0 };
        return vrix_cert_chain_and_key_matches_dns_name(pair, &blob);
    }

    vrix_cert_chain_and_key *pair = nullptr;
};

TEST_F(Chains, LoadsAChainWithItsKey)
{
    ASSERT_EQ(load("chain.pem", "leaf.key"), 0) << vrix_strerror_name(vrix_errno);
    uint32_t length = 0;
    EXPECT_VRIX_OK(vrix_cert_chain_get_length(pair, &length));
    EXPECT_EQ(length, 3u);
    const char *pems[] = { "leaf.pem", "inter.pem", "root.pem" };
    uint32_t total = 0;
    for (uint32_t i = 0; i < 3; i++) {
        vrix_cert *cert = nullptr;
        ASSERT_EQ(vrix_cert_chain_get_cert(pair, &cert, i), 0);
        const uint8_t *der = nullptr;
        uint32_t der_len = 0;
        EXPECT_VRIX_OK(vrix_cert_get_der(cert, &der, &der_len));
        EXPECT_EQ(std::vector<uint8_t>(der, der + der_len), g_pki->der(pems[i])) << pems[i];
        total += der_len;
    }
    // The stored size includes a 3-byte length before each certificate: three certificates add 9
    // to the sum of their DER lengths.
    EXPECT_EQ(pair->cert_chain->chain_size, total + 9);
    vrix_cert *cert = nullptr;
    // Indexes start at 0, so 3 is the first one past the end of a three-certificate chain.
    EXPECT_VRIX_FAIL(vrix_cert_chain_get_cert(pair, &cert, 3), VRIX_ERR_NO_CERT_FOUND);

    // What each certificate is, as openssl describes it.
    const vrix_cert *leaf = pair->cert_chain->head;
    const std::string leaf_text = g_pki->sh("openssl x509 -in leaf.pem -noout -text");
    EXPECT_NE(leaf_text.find("Public-Key: (384 bit)"), std::string::npos);
    EXPECT_NE(leaf_text.find("sha384WithRSAEncryption"), std::string::npos);
    // For an elliptic-curve key this field names the curve, not the general key algorithm; the
    // table of key texts further down pairs 715 with ecdsa_secp384r1.
    EXPECT_EQ(leaf->info.public_key_nid, 715);
    EXPECT_EQ(leaf->info.public_key_bits, 384);
    EXPECT_EQ(leaf->info.signature_nid, 669);  // sha384WithRSAEncryption by the RSA intermediate
    EXPECT_FALSE(leaf->info.self_signed);
    EXPECT_EQ(leaf->pkey_type, VRIX_PKEY_TYPE_ECDSA);
    EXPECT_EQ(vrix_cert_chain_and_key_get_pkey_type(pair), VRIX_PKEY_TYPE_ECDSA);
    // Two steps from the leaf is the root only because the loop above has already shown the order
    // leaf, intermediate, root.
    const vrix_cert *root = leaf->next->next;
    EXPECT_NE(g_pki->sh("openssl x509 -in root.pem -noout -text").find("rsassaPss"), std::string::npos);
    EXPECT_EQ(root->info.public_key_nid, 912);
    EXPECT_EQ(root->info.signature_nid, 912);
    EXPECT_TRUE(root->info.self_signed);
    EXPECT_EQ(leaf->next->info.public_key_nid, 6);
    EXPECT_FALSE(leaf->next->info.self_signed);
    EXPECT_VRIX_OK(vrix_pkey_check_key_exists(vrix_cert_chain_and_key_get_private_key(pair)));

    // Host names: the SAN, in any case; the CN not while a SAN exists.
    EXPECT_EQ(matches("mixed.example.com"), 1);
    EXPECT_EQ(matches("MIXED.EXAMPLE.com"), 1);
    EXPECT_EQ(matches("other.example"), 0);
    // One letter short and one letter long: a comparison that stopped at the shorter length would
    // accept these.
    EXPECT_EQ(matches("mixed.example.co"), 0);
    EXPECT_EQ(matches("mixed.example.comm"), 0);
}

TEST_F(Chains, CommonNameWithoutSubjectAltNames)
{
    std::string leaf = g_pki->text("nosan.pem");
    ASSERT_EQ(vrix_cert_chain_and_key_load_public_pem_bytes(pair, reinterpret_cast<uint8_t *>(leaf.data()),
                                                            static_cast<uint32_t>(leaf.size())),
              0);
    // The public-only loader leaves the private key object empty, and the existence check reports
    // that as a null error.
    EXPECT_VRIX_FAIL(vrix_pkey_check_key_exists(pair->private_key), VRIX_ERR_NULL);
    for (const char *name : { "host.example.org", "HOST.EXAMPLE.ORG", "Host.Example.ORG" }) {
        EXPECT_EQ(matches(name), 1) << name;
    }
    // Near misses at both ends plus the empty name, which must count as no match and not as an
    // error.
    for (const char *name : { "host.example.or", "host.example.orgx", "xhost.example.org", "" }) {
        EXPECT_EQ(matches(name), 0) << name;
    }
    EXPECT_VRIX_FAIL(vrix_cert_chain_and_key_matches_dns_name(pair, nullptr), VRIX_ERR_NULL);
}

TEST_F(Chains, RefusesAForeignKeyAndBrokenPem)
{
    // Chain and key are each valid here; only the comparison between them can fail.
    EXPECT_EQ(load("chain.pem", "other.key"), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_KEY_MISMATCH);

    vrix_cert_chain_and_key *other = vrix_cert_chain_and_key_new();
    ASSERT_NE(other, nullptr);
    EXPECT_VRIX_FAIL(vrix_cert_chain_and_key_set_cert_chain(other, "no pem here"), VRIX_ERR_NO_CERTIFICATE_IN_PEM);
    // A character outside the alphabet, padding in the middle of the data, and no data at all.
    // Each damaged block follows a good certificate, so the load must fail as a whole instead of
    // keeping the readable part, and the error differs from the one for text without any
    // certificate.
    for (const char *body : { "!!!!", "QUJD=QUJD", "" }) {
        SCOPED_TRACE(body);
        std::string damaged = g_pki->text("leaf.pem") + "-----BEGIN CERTIFICATE-----\n" + body
                + "\n-----END CERTIFICATE-----\n";
        EXPECT_VRIX_FAIL(vrix_cert_chain_and_key_set_cert_chain(other, damaged.c_str()), VRIX_ERR_INVALID_PEM);
    }
    EXPECT_VRIX_FAIL(vrix_cert_chain_and_key_set_private_key(other, nullptr), VRIX_ERR_NULL);
    EXPECT_VRIX_OK(vrix_cert_chain_and_key_free(other));
    // Freeing a null chain is allowed, but the variant on the next line needs a valid address of a
    // pointer and refuses null.
    EXPECT_VRIX_OK(vrix_cert_chain_and_key_free(nullptr));
    EXPECT_VRIX_FAIL(vrix_cert_chain_and_key_ptr_free(nullptr), VRIX_ERR_NULL);
}

TEST_F(Chains, ExtensionValuesAndKeyTexts)
{
    ASSERT_EQ(load("chain.pem", "leaf.key"), 0);
    vrix_cert *leaf = pair->cert_chain->head;
    const uint8_t *oid = reinterpret_cast<const uint8_t *>("1.2.3.4");
    uint32_t length = 0;
    EXPECT_VRIX_OK(vrix_cert_get_x509_extension_value_length(leaf, oid, &length));
    // The value is the whole DER string: one tag byte 0c, one length byte 05 and the five letters
    // of hello, 7 in all.
    EXPECT_EQ(length, 7u);
    std::vector<uint8_t> value(7);
    bool critical = true;
    EXPECT_VRIX_OK(vrix_cert_get_x509_extension_value(leaf, oid, value.data(), &length, &critical));
    EXPECT_EQ(to_hex(value), "0c0568656c6c6f");
    EXPECT_FALSE(critical);
    // The length argument is the buffer's capacity on entry, so one byte less than the 7 needed
    // must be refused.
    uint32_t small = 6;
    EXPECT_VRIX_FAIL(vrix_cert_get_x509_extension_value(leaf, oid, value.data(), &small, &critical),
                     VRIX_ERR_INSUFFICIENT_MEM_SIZE);
    uint32_t text_len = 0;
    EXPECT_VRIX_OK(vrix_cert_get_utf8_string_from_extension_data_length(value.data(), 7, &text_len));
    // Counts only the characters, since the tag and length bytes are removed: 7 - 2 = 5.
    EXPECT_EQ(text_len, 5u);
    std::vector<uint8_t> text(5);
    EXPECT_VRIX_OK(vrix_cert_get_utf8_string_from_extension_data(value.data(), 7, text.data(), &text_len));
    EXPECT_EQ(std::string(text.begin(), text.end()), "hello");
    text_len = 4;
    EXPECT_VRIX_FAIL(vrix_cert_get_utf8_string_from_extension_data(value.data(), 7, text.data(), &text_len),
                     VRIX_ERR_INSUFFICIENT_MEM_SIZE);
    // With zero bytes there is not even a tag to read, and this is reported as a safety error, not
    // as a wrong type.
    EXPECT_VRIX_FAIL(vrix_cert_get_utf8_string_from_extension_data_length(value.data(), 0, &text_len),
                     VRIX_ERR_SAFETY);
    // A well-formed DER string of another type, tag 0x13 where UTF8String has 0x0c. It must be
    // refused for its type although its content would be valid UTF-8.
    const uint8_t printable[] = { 0x13, 0x02, 'h', 'i' };
    EXPECT_VRIX_FAIL(vrix_cert_get_utf8_string_from_extension_data_length(printable, 4, &text_len),
                     VRIX_ERR_INVALID_X509_EXTENSION_TYPE);

    // By name as well as by number; an absent one.
    EXPECT_VRIX_OK(vrix_cert_get_x509_extension_value_length(
            leaf, reinterpret_cast<const uint8_t *>("subjectAltName"), &length));
    EXPECT_VRIX_FAIL(vrix_cert_get_x509_extension_value_length(leaf, reinterpret_cast<const uint8_t *>("1.2.3.5"),
                                                               &length),
                     VRIX_ERR_X509_EXTENSION_VALUE_NOT_FOUND);

    // In the initialisers below, the third value of the info is the public key's identifier and
    // the fourth its size in bits. Identifiers 6 and 912 both print as rsa plus the size, so the
    // text does not tell plain RSA from RSA-PSS keys.
    struct KeyText {
        vrix_cert_info info;
        const char *text;
    };
    const KeyText texts[] = {
        { { 0, 0, 6, 3072, false }, "rsa3072" },        { { 0, 0, 912, 2048, false }, "rsa2048" },
        { { 0, 0, 415, 256, false }, "ecdsa_secp256r1" }, { { 0, 0, 715, 384, false }, "ecdsa_secp384r1" },
        { { 0, 0, 716, 521, false }, "ecdsa_secp521r1" }, { { 0, 0, 994, 10496, false }, "mldsa44" },
        { { 0, 0, 995, 15616, false }, "mldsa65" },       { { 0, 0, 996, 20736, false }, "mldsa87" },
    };
    for (const KeyText &t : texts) {
        char buffer[32] = {};
        uint32_t needed = 0;
        EXPECT_VRIX_OK(vrix_cert_info_format_public_key_string(&t.info, buffer, sizeof buffer, &needed));
        EXPECT_STREQ(buffer, t.text);
        // The reported size includes the terminating zero: rsa3072 has 7 characters and needs 8.
        EXPECT_EQ(needed, std::string(t.text).size() + 1);
    }
    // Exactly as large as rsa3072 with its terminator, so a capacity of 8 must pass and 7 must
    // fail.
    char eight[8] = {};
    uint32_t needed = 0;
    EXPECT_VRIX_OK(vrix_cert_info_format_public_key_string(&texts[0].info, eight, 8, &needed));
    // Cleared so that the 8 checked afterwards can only come from the failing call, which still
    // has to tell the caller how much room is needed.
    needed = 0;
    EXPECT_VRIX_FAIL(vrix_cert_info_format_public_key_string(&texts[0].info, eight, 7, &needed),
                     VRIX_ERR_INSUFFICIENT_MEM_SIZE);
    EXPECT_EQ(needed, 8u);
    vrix_cert_info unknown = { 0, 0, 116, 2048, false };
    EXPECT_VRIX_FAIL(vrix_cert_info_format_public_key_string(&unknown, eight, 8, &needed),
                     VRIX_ERR_CERT_TYPE_UNSUPPORTED);
}

TEST_F(Chains, CertificateMessageBodies)
{
    ASSERT_EQ(load("chain.pem", "leaf.key"), 0);
    Conn conn(VRIX_SERVER);
    vrix_stuffer out = {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&out, 4096), 0);
    conn->actual_protocol_version = VRIX_TLS12;
    EXPECT_VRIX_OK(vrix_send_cert_chain(conn, &out, pair));
    const uint32_t tls12 = out.write_cursor;
    // A 3-byte length for the whole list, then chain_size, which already includes the 3 bytes
    // before each certificate.
    EXPECT_EQ(tls12, 3 + pair->cert_chain->chain_size);
    // The list length in 24 bits, highest byte first: a chain_size of 2000, or 0x07D0, becomes 00
    // 07 D0.
    std::vector<uint8_t> expected = { static_cast<uint8_t>(pair->cert_chain->chain_size >> 16),
                                      static_cast<uint8_t>(pair->cert_chain->chain_size >> 8),
                                      static_cast<uint8_t>(pair->cert_chain->chain_size) };
    // Rebuilds the message independently from the raw certificates, so that order, prefixes and
    // contents are compared byte for byte and not just by length.
    for (const vrix_cert *c = pair->cert_chain->head; c != nullptr; c = c->next) {
        expected.push_back(static_cast<uint8_t>(c->raw.size >> 16));
        expected.push_back(static_cast<uint8_t>(c->raw.size >> 8));
        expected.push_back(static_cast<uint8_t>(c->raw.size));
        expected.insert(expected.end(), c->raw.data, c->raw.data + c->raw.size);
    }
    EXPECT_EQ(std::vector<uint8_t>(out.blob.data, out.blob.data + out.write_cursor), expected);

    // The wipe puts the write cursor back to zero; otherwise the size compared below would include
    // the TLS 1.2 message.
    ASSERT_EQ(vrix_stuffer_wipe(&out), 0);
    conn->actual_protocol_version = VRIX_TLS13;
    EXPECT_VRIX_OK(vrix_send_cert_chain(conn, &out, pair));
    // TLS 1.3 puts a 2-byte extension length after each certificate, so three certificates make
    // the message 6 bytes longer than before.
    EXPECT_EQ(out.write_cursor, tls12 + 3 * 2);
    // Offset just behind the leaf: 3 bytes of list length, 3 of certificate length, then the leaf.
    // A 600-byte leaf would give 606, where its empty extension list starts.
    const uint32_t leaf_end = 3 + 3 + pair->cert_chain->head->raw.size;
    EXPECT_EQ(out.blob.data[leaf_end], 0);
    EXPECT_EQ(out.blob.data[leaf_end + 1], 0);
    EXPECT_EQ(out.blob.data[out.write_cursor - 2], 0);
    EXPECT_EQ(out.blob.data[out.write_cursor - 1], 0);

    // The own key described for the application.
    conn->handshake_params.our_chain_and_key = pair;
    char text[32] = {};
    // Works both ways: capacity going in, needed size coming out.
    uint32_t text_len = sizeof text;
    EXPECT_VRIX_OK(vrix_conn_get_signature_public_key_type(conn, VRIX_SERVER, text, &text_len));
    EXPECT_STREQ(text, "ecdsa_secp384r1");
    // The name has 15 characters, and the terminator makes 16. A capacity of 15 is therefore just
    // too small, and the failing call must write 16 back.
    EXPECT_EQ(text_len, 16u);
    text_len = 15;
    EXPECT_VRIX_FAIL(vrix_conn_get_signature_public_key_type(conn, VRIX_SERVER, text, &text_len),
                     VRIX_ERR_INSUFFICIENT_MEM_SIZE);
    EXPECT_EQ(text_len, 16u);
    conn->handshake_params.our_chain_and_key = nullptr;
    EXPECT_VRIX_FAIL(vrix_conn_get_signature_public_key_type(conn, VRIX_SERVER, text, &text_len), VRIX_ERR_NULL);

    ASSERT_EQ(vrix_stuffer_wipe(&out), 0);
    EXPECT_VRIX_OK(vrix_send_empty_cert_chain(&out));
    // Only the list length is written; there are no entries behind it.
    EXPECT_EQ(out.write_cursor, 3u);
    EXPECT_VRIX_FAIL(vrix_send_cert_chain(conn, &out, nullptr), VRIX_ERR_NULL);
    ASSERT_EQ(vrix_stuffer_free(&out), 0);
}

// Runs the key check and the signature check separately on real certificates. The caller passes in
// the error code to be reported, so the same value appears both as argument and as expected error.
TEST_F(Chains, PolicyLimitsOnLoadedCertificates)
{
    const vrix_security_policy *cnsa = nullptr;
    ASSERT_EQ(vrix_find_security_policy_from_version("20251013", &cnsa), 0);
    const int code = VRIX_ERR_SECURITY_POLICY_INCOMPATIBLE_CERT;
    // The rsa2048 leaf fails on its key although its SHA-384 signature passes, and rsa3072.pem is
    // the reverse with SHA-256; the last two pass both. Each check is thus shown to ignore the
    // other's property.
    struct Case {
        const char *leaf;
        bool key_ok;
        bool sig_ok;
    };
    // Leaves signed by the RSA intermediate with the given digest.
    for (const Case &c : { Case { "rsa2048.pem", false, true }, Case { "rsa3072.pem", true, false },
                           Case { "rsa3072s384.pem", true, true }, Case { "leaf.pem", true, true } }) {
        SCOPED_TRACE(c.leaf);
        vrix_cert_chain_and_key *leaf = vrix_cert_chain_and_key_new();
        std::string pem = g_pki->text(c.leaf);
        ASSERT_EQ(vrix_cert_chain_and_key_load_public_pem_bytes(leaf, reinterpret_cast<uint8_t *>(pem.data()),
                                                                static_cast<uint32_t>(pem.size())),
                  0);
        // Points into the chain object, so it must not be used after the free at the end of the
        // loop body.
        const vrix_cert_info *info = &leaf->cert_chain->head->info;
        if (c.key_ok) {
            EXPECT_VRIX_OK(vrix_security_policy_validate_cert_key(cnsa, info, code));
        } else {
            EXPECT_VRIX_FAIL(vrix_security_policy_validate_cert_key(cnsa, info, code), code);
        }
        if (c.sig_ok) {
            EXPECT_VRIX_OK(vrix_security_policy_validate_cert_signature(cnsa, info, code));
        } else {
            EXPECT_VRIX_FAIL(vrix_security_policy_validate_cert_signature(cnsa, info, code), code);
        }
        EXPECT_VRIX_OK(vrix_cert_chain_and_key_free(leaf));
    }
}

// Adds a configuration to each test, plus a list of chains that stand for the application's own. A
// test that builds further configurations must free them itself, before the teardown releases
// these chains.
class ConfigCerts : public Chains {
protected:
    void SetUp() override
    {
        Chains::SetUp();
        config = vrix_config_new_minimal();
        ASSERT_NE(config, nullptr);
    }
    void TearDown() override
    {
        EXPECT_VRIX_OK(vrix_config_free(config));
        // Application-owned chains outlive the configurations that hold them.
        for (auto *c : owned) {
            EXPECT_VRIX_OK(vrix_cert_chain_and_key_free(c));
        }
        Chains::TearDown();
    }

    // Records the chain for release in the teardown, so tests must not free it, whether or not a
    // configuration accepts it.
    vrix_cert_chain_and_key *load_app(const std::string &pem, const std::string &key)
    {
        vrix_cert_chain_and_key *c = vrix_cert_chain_and_key_new();
        const std::string chain_pem = g_pki->text(pem);
        const std::string key_pem = g_pki->text(key);
        EXPECT_VRIX_OK(vrix_cert_chain_and_key_load_pem(c, chain_pem.c_str(), key_pem.c_str()));
        owned.push_back(c);
        return c;
    }

    // Looks the name up byte for byte, in lower case in these tests even where the certificate
    // spells it in mixed case. An unknown name gives an empty vector; a known one gives four slots
    // indexed by key type, where null means no certificate of that type.
    std::vector<vrix_cert_chain_and_key *> mapped(const std::string &name)
    {
        std::string key = name;
        vrix_blob k = { reinterpret_cast<uint8_t *>(key.data()), static_cast<uint32_t>(key.size()), 0, 0 };
        vrix_blob value = {};
        bool found = false;
        EXPECT_VRIX_OK(vrix_map_lookup(config->domain_name_to_cert_map, &k, &value, &found));
        std::vector<vrix_cert_chain_and_key *> out;
        if (found) {
            // The map's value is an array of four chain pointers, 32 bytes where a pointer has 8.
            // The array belongs to the map, so its slots are copied out.
            EXPECT_EQ(value.size, 4 * sizeof(void *));
            auto **slots = reinterpret_cast<vrix_cert_chain_and_key **>(value.data);
            out.assign(slots, slots + 4);
        }
        return out;
    }

    int add_pem(const std::string &pem, const std::string &key)
    {
        const std::string chain_pem = g_pki->text(pem);
        const std::string key_pem = g_pki->text(key);
        return vrix_config_add_cert_chain_and_key(config, chain_pem.c_str(), key_pem.c_str());
    }

    // A store that was never filled or has been wiped has no X509_STORE at all and counts as
    // empty. The object list is borrowed and must not be freed.
    static size_t store_size(const vrix_x509_trust_store &store)
    {
        return store.trust_store == nullptr ? 0 : sk_X509_OBJECT_num(X509_STORE_get0_objects(store.trust_store));
    }

    vrix_config *config = nullptr;
    std::vector<vrix_cert_chain_and_key *> owned;
};

TEST_F(ConfigCerts, OwnershipAndTheNameMap)
{
    ASSERT_EQ(add_pem("chain.pem", "leaf.key"), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(config->cert_ownership, VRIX_CERT_OWNERSHIP_LIBRARY);
    EXPECT_EQ(vrix_config_get_num_default_certs(config), 1);
    vrix_cert_chain_and_key *loaded = config->default_certs_by_type[VRIX_PKEY_TYPE_ECDSA];
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(mapped("mixed.example.com")[VRIX_PKEY_TYPE_ECDSA], loaded);
    // The chain has a SAN, so its CN must not be entered in the map, in line with the host name
    // matching.
    EXPECT_TRUE(mapped("other.example").empty());
    // While the configuration owns a chain it takes no other, neither as PEM nor from the
    // application. Mixing the two would leave it unclear which chains it has to free.
    EXPECT_VRIX_FAIL(add_pem("nosan.pem", "nosan.key"), VRIX_ERR_CERT_OWNERSHIP);
    EXPECT_VRIX_FAIL(vrix_config_add_cert_chain_and_key_to_store(config, load_app("nosan.pem", "nosan.key")),
                     VRIX_ERR_CERT_OWNERSHIP);

    // Stapled data goes to the library's own certificate.
    const uint8_t ocsp[] = { 0x30, 0x03, 0x0A, 0x01, 0x00 };
    // Type 5 ends up in the chain's ocsp_status, while type 16 is refused as unknown.
    EXPECT_VRIX_OK(vrix_config_set_extension_data(config, 5, ocsp, sizeof ocsp));
    EXPECT_EQ(loaded->ocsp_status.size, sizeof ocsp);
    EXPECT_VRIX_FAIL(vrix_config_set_extension_data(config, 16, ocsp, sizeof ocsp), VRIX_ERR_UNRECOGNIZED_EXTENSION);

    // Freeing the library's certificate leaves no name pointing at it.
    EXPECT_VRIX_OK(vrix_config_free_cert_chain_and_key(config));
    EXPECT_EQ(config->cert_ownership, VRIX_CERT_OWNERSHIP_NONE);
    EXPECT_EQ(vrix_config_get_num_default_certs(config), 0);
    // Passes if the name is gone or if its four slots are null; what must not remain is a pointer
    // to the freed chain.
    for (auto *slot : mapped("mixed.example.com")) {
        EXPECT_EQ(slot, nullptr);
    }
    // With the library's chain gone there is nothing left to attach the data to.
    EXPECT_VRIX_FAIL(vrix_config_set_extension_data(config, 5, ocsp, sizeof ocsp), VRIX_ERR_UPDATING_EXTENSION);

    // Then an application certificate: a PEM add after it is refused.
    vrix_cert_chain_and_key *app = load_app("nosan.pem", "nosan.key");
    // Accepted now because the free above set the ownership back to none; the same kind of add
    // failed earlier in this test.
    EXPECT_VRIX_OK(vrix_config_add_cert_chain_and_key_to_store(config, app));
    EXPECT_EQ(mapped("host.example.org")[VRIX_PKEY_TYPE_ECDSA], app);
    EXPECT_VRIX_FAIL(add_pem("chain.pem", "leaf.key"), VRIX_ERR_CERT_OWNERSHIP);
    EXPECT_VRIX_FAIL(vrix_config_add_cert_chain_and_key_to_store(config, nullptr), VRIX_ERR_NULL);
}

TEST_F(ConfigCerts, PolicyRefusalLeavesNothingBehind)
{
    ASSERT_EQ(vrix_config_set_cipher_preferences(config, "20251013"), 0);
    // An RSA-2048 leaf is outside the policy's keys: refused, freed, and never named.
    EXPECT_VRIX_FAIL(add_pem("rsa2048.pem", "rsa2048.key"), VRIX_ERR_SECURITY_POLICY_INCOMPATIBLE_CERT);
    // The refused add must also leave the ownership untouched; otherwise the configuration would
    // be tied to a chain it no longer has.
    EXPECT_EQ(config->cert_ownership, VRIX_CERT_OWNERSHIP_NONE);
    EXPECT_EQ(vrix_config_get_num_default_certs(config), 0);
    // This leaf has no SAN, so its CN rsa2048 is the name that would have been mapped.
    EXPECT_TRUE(mapped("rsa2048").empty());
    // A chain the policy allows is taken.
    EXPECT_VRIX_OK(add_pem("rsa3072s384.pem", "rsa3072s384.key"));

    // Installing the policy on a configuration that already serves a refused chain fails.
    vrix_config *other = vrix_config_new_minimal();
    ASSERT_NE(other, nullptr);
    const std::string chain_pem = g_pki->text("rsa2048.pem");
    const std::string key_pem = g_pki->text("rsa2048.key");
    // The order matters: with no such policy set yet the weak key is accepted, and the later
    // policy change has to examine the chains already present.
    EXPECT_VRIX_OK(vrix_config_add_cert_chain_and_key(other, chain_pem.c_str(), key_pem.c_str()));
    EXPECT_VRIX_FAIL(vrix_config_set_cipher_preferences(other, "20251013"), VRIX_ERR_SECURITY_POLICY_INCOMPATIBLE_CERT);
    EXPECT_VRIX_OK(vrix_config_free(other));
}

// Always picks the newcomer, the opposite of what happens without a callback, so its effect can be
// told apart from the default.
vrix_cert_chain_and_key *prefer_candidate(vrix_cert_chain_and_key *, vrix_cert_chain_and_key *candidate, uint8_t *,
                                          uint32_t)
{
    return candidate;
}

TEST_F(ConfigCerts, DefaultsAndTieBreaks)
{
    vrix_cert_chain_and_key *a = load_app("rsaA.pem", "rsaA.key");
    vrix_cert_chain_and_key *b = load_app("rsaB.pem", "rsaB.key");
    EXPECT_VRIX_OK(vrix_config_add_cert_chain_and_key_to_store(config, a));
    EXPECT_VRIX_OK(vrix_config_add_cert_chain_and_key_to_store(config, b));
    // Without a callback the first chain keeps both the default slot and the shared name; the
    // second is accepted but does not displace it.
    EXPECT_EQ(config->default_certs_by_type[VRIX_PKEY_TYPE_RSA], a);
    EXPECT_EQ(mapped("shared.example")[VRIX_PKEY_TYPE_RSA], a);
    EXPECT_TRUE(config->is_rsa_cert_configured);
    EXPECT_FALSE(config->no_signing_key);

    vrix_config *tie = vrix_config_new_minimal();
    ASSERT_NE(tie, nullptr);
    EXPECT_VRIX_OK(vrix_config_set_cert_tiebreak_callback(tie, prefer_candidate));
    EXPECT_VRIX_OK(vrix_config_add_cert_chain_and_key_to_store(tie, a));
    EXPECT_VRIX_OK(vrix_config_add_cert_chain_and_key_to_store(tie, b));
    // The lookup helper reads the fixture's config member, so the two configurations trade places
    // for one check. They must be swapped back before the free, or the teardown would free the
    // wrong one a second time.
    std::swap(config, tie);
    EXPECT_EQ(mapped("shared.example")[VRIX_PKEY_TYPE_RSA], b);
    std::swap(config, tie);
    // Chains a and b survive this because the application owns them; both are used again below.
    EXPECT_VRIX_OK(vrix_config_free(tie));

    // Explicit defaults: ECDSA and RSA; the RSA one stays through a later RSA add.
    vrix_cert_chain_and_key *ec = load_app("nosan.pem", "nosan.key");
    vrix_config *defaults = vrix_config_new_minimal();
    vrix_cert_chain_and_key *both[] = { ec, b };
    EXPECT_VRIX_OK(vrix_config_set_cert_chain_and_key_defaults(defaults, both, 2));
    EXPECT_EQ(vrix_config_get_num_default_certs(defaults), 2);
    // Two defaults are set, ECDSA first, yet the single default is the RSA one, so the choice does
    // not follow the array order.
    EXPECT_EQ(vrix_config_get_single_default_cert(defaults), b);
    EXPECT_VRIX_OK(vrix_config_add_cert_chain_and_key_to_store(defaults, a));
    EXPECT_EQ(vrix_config_get_single_default_cert(defaults), b);
    vrix_cert_chain_and_key *two_rsa[] = { a, b };
    EXPECT_VRIX_FAIL(vrix_config_set_cert_chain_and_key_defaults(defaults, two_rsa, 2),
                     VRIX_ERR_MULTIPLE_DEFAULT_CERTIFICATES_PER_AUTH_TYPE);
    // The refused call must not have changed anything: b is still the default, although a came
    // first in the rejected array.
    EXPECT_EQ(vrix_config_get_single_default_cert(defaults), b);
    EXPECT_VRIX_FAIL(vrix_config_set_cert_chain_and_key_defaults(defaults, both, 0), VRIX_ERR_NUM_DEFAULT_CERTIFICATES);
    EXPECT_VRIX_FAIL(vrix_config_set_cert_chain_and_key_defaults(defaults, nullptr, 1), VRIX_ERR_NULL);
    EXPECT_VRIX_OK(vrix_config_free(defaults));

    // A public-only chain marks the configuration as needing a key callback.
    vrix_config *public_only = vrix_config_new_minimal();
    std::string pem = g_pki->text("chain.pem");
    EXPECT_VRIX_OK(vrix_config_add_cert_chain(public_only, reinterpret_cast<uint8_t *>(pem.data()),
                                              static_cast<uint32_t>(pem.size())));
    // The chain came without a private key, so the configuration cannot sign by itself.
    EXPECT_TRUE(public_only->no_signing_key);
    EXPECT_VRIX_OK(vrix_config_free(public_only));
}

TEST_F(ConfigCerts, TrustStoreAnchors)
{
    // The same bundle twice: one copy of each certificate.
    const std::string bundle = g_pki->text("bundle.pem");
    EXPECT_VRIX_OK(vrix_config_add_pem_to_trust_store(config, bundle.c_str()));
    EXPECT_EQ(store_size(config->trust_store), 2u);
    EXPECT_VRIX_OK(vrix_config_add_pem_to_trust_store(config, bundle.c_str()));
    EXPECT_EQ(store_size(config->trust_store), 2u);
    // An empty text is an error and not an empty bundle; likewise the next line expects words
    // after the last certificate to fail the call, even though the certificates before them are
    // readable.
    EXPECT_EQ(vrix_config_add_pem_to_trust_store(config, ""), -1);
    EXPECT_EQ(vrix_config_add_pem_to_trust_store(config, (bundle + "trailing words").c_str()), -1);
    EXPECT_VRIX_FAIL(vrix_config_add_pem_to_trust_store(config, nullptr), VRIX_ERR_NULL);

    // A CA file that cannot be loaded discards what was there.
    EXPECT_VRIX_FAIL(vrix_config_set_verification_ca_location(config, (g_pki->dir + "/missing.pem").c_str(), nullptr),
                     VRIX_ERR_X509_TRUST_STORE);
    // The store held two certificates before the failed call, so this shows that old anchors do
    // not stay in force after a failed replacement.
    EXPECT_FALSE(vrix_x509_trust_store_has_certs(&config->trust_store));
    EXPECT_VRIX_OK(vrix_config_set_verification_ca_location(config, (g_pki->dir + "/bundle.pem").c_str(), nullptr));
    EXPECT_EQ(store_size(config->trust_store), 2u);
    // Setting the CA location also makes the library request OCSP status on its own account, which
    // is kept apart from a request by the user.
    EXPECT_TRUE(config->ocsp_status_requested_by_vrix);

    // System anchors from a hashed directory: once only until the store is wiped.
    const char *saved = getenv("SSL_CERT_DIR");
    // Copied at once, because the pointer from getenv may become invalid when setenv changes the
    // variable.
    const std::string saved_value = saved ? saved : "";
    setenv("SSL_CERT_DIR", (g_pki->dir + "/anchors").c_str(), 1);
    // The store still holds the bundle, so it is emptied first; the second wipe shows that wiping
    // an empty store is allowed.
    EXPECT_VRIX_OK(vrix_config_wipe_trust_store(config));
    EXPECT_VRIX_OK(vrix_config_wipe_trust_store(config));
    EXPECT_VRIX_OK(vrix_config_load_system_certs(config));
    EXPECT_TRUE(config->trust_store.loaded_system_certs);
    // A second load is refused while the flag is set. The wipe that follows clears the flag, and
    // after it the load succeeds again.
    EXPECT_VRIX_FAIL(vrix_config_load_system_certs(config), VRIX_ERR_X509_TRUST_STORE);
    EXPECT_VRIX_OK(vrix_config_wipe_trust_store(config));
    EXPECT_FALSE(config->trust_store.loaded_system_certs);
    EXPECT_VRIX_OK(vrix_config_load_system_certs(config));
    // The environment belongs to the whole process, so the old value, or its absence, is put back
    // for the tests that follow.
    if (saved) {
        setenv("SSL_CERT_DIR", saved_value.c_str(), 1);
    } else {
        unsetenv("SSL_CERT_DIR");
    }
    // Turning verification off also drops the anchors just loaded.
    EXPECT_VRIX_OK(vrix_config_disable_x509_verification(config));
    EXPECT_FALSE(vrix_x509_trust_store_has_certs(&config->trust_store));
    EXPECT_TRUE(config->disable_x509_verification);
}

TEST_F(ConfigCerts, VerificationSwitches)
{
    EXPECT_VRIX_OK(vrix_config_set_max_cert_chain_depth(config, 3));
    EXPECT_VRIX_FAIL(vrix_config_set_max_cert_chain_depth(config, 0), VRIX_ERR_INVALID_ARGUMENT);
    // The rejected depth of 0 must not have replaced the earlier 3.
    EXPECT_EQ(config->max_verify_cert_chain_depth, 3);
    EXPECT_TRUE(config->max_verify_depth_set);
    EXPECT_VRIX_FAIL(vrix_config_disable_x509_intent_verification(nullptr), VRIX_ERR_INVALID_ARGUMENT);
    EXPECT_VRIX_FAIL(vrix_config_allow_ip_in_cn(nullptr), VRIX_ERR_INVALID_ARGUMENT);

    const std::string dotted = "1.3.6.1.4.1.99999.1";
    EXPECT_VRIX_OK(vrix_config_add_custom_x509_extension(config, reinterpret_cast<const uint8_t *>(dotted.data()),
                                                         static_cast<uint32_t>(dotted.size())));
    // A name OpenSSL knows, yet it is refused here: custom extensions have to be given as dotted
    // numbers.
    const std::string named = "basicConstraints";
    EXPECT_VRIX_FAIL(vrix_config_add_custom_x509_extension(config, reinterpret_cast<const uint8_t *>(named.data()),
                                                           static_cast<uint32_t>(named.size())),
                     VRIX_ERR_NULL);
    // Only the dotted one was stored; the refused name left no entry behind.
    EXPECT_EQ(sk_ASN1_OBJECT_num(config->custom_x509_extension_oids), 1u);
    EXPECT_VRIX_FAIL(vrix_config_add_custom_x509_extension(nullptr, nullptr, 0), VRIX_ERR_INVALID_ARGUMENT);

    EXPECT_VRIX_OK(vrix_config_set_status_request_type(config, 1));
    EXPECT_TRUE(config->ocsp_status_requested_by_user);
    // Set by hand so that the next call can show that type 0 clears the library's own request
    // together with the user's.
    config->ocsp_status_requested_by_vrix = 1;
    EXPECT_VRIX_OK(vrix_config_set_status_request_type(config, 0));
    EXPECT_FALSE(config->ocsp_status_requested_by_user);
    EXPECT_FALSE(config->ocsp_status_requested_by_vrix);
}

}  // namespace
