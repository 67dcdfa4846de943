/*
 * Checks the text side of the stuffer: hex, base64, line and token scanners, printf and the PEM
 * readers. Input is loaded into one stuffer and results are collected in another, both remade for
 * each test. Expected values come from literals, from Python for hex and base64, and from files
 * the openssl command writes once for the PEM suite. The PEM tests also rewrite those files into
 * untidy but acceptable forms, which must decode to the same DER.
 */
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "oracle.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_stuffer_text.h"
#include "vrix_test_support.h"
#include "TempFolder.h"

namespace {

class VrixText : public VrixMemTest {
protected:
    void SetUp() override
    {
        VrixMemTest::SetUp();
        ASSERT_EQ(vrix_stuffer_growable_alloc(&in_, 0), 0);
        ASSERT_EQ(vrix_stuffer_growable_alloc(&out_, 0), 0);
    }
    void TearDown() override
    {
        // Freed before the base class tears down, the reverse of SetUp.
        vrix_stuffer_free(&in_);
        vrix_stuffer_free(&out_);
        VrixMemTest::TearDown();
    }
    // Wipes first, so the text starts at cursor 0 and nothing from an earlier step is left. A
    // failed ASSERT only returns from this helper; the calling test goes on.
    void load(const std::string &text)
    {
        ASSERT_EQ(vrix_stuffer_wipe(&in_), 0);
        ASSERT_EQ(vrix_stuffer_write_bytes(&in_, (const uint8_t *) text.data(), (uint32_t) text.size()), 0);
    }
    // Builds the string from a pointer and a length, so zero bytes in the data survive, and leaves
    // the read cursor where it is.
    std::string unread(vrix_stuffer &s)
    {
        return std::string((const char *) s.blob.data + s.read_cursor, vrix_stuffer_data_available(&s));
    }
    vrix_stuffer in_ = {}, out_ = {};
};

TEST_F(VrixText, HexForms)
{
    // A 16-bit value takes four digits, padded with zeros and in lower case: 10 becomes "000a",
    // and 0xAB then adds "ab".
    EXPECT_VRIX_OK(vrix_stuffer_write_uint16_hex(&out_, 10));
    EXPECT_VRIX_OK(vrix_stuffer_write_uint8_hex(&out_, 0xAB));
    EXPECT_EQ(unread(out_), "000aab");
    uint8_t v;
    load("fF");
    EXPECT_VRIX_OK(vrix_stuffer_read_uint8_hex(&in_, &v));
    EXPECT_EQ(v, 255);
    load("g0");
    EXPECT_VRIX_FAIL(vrix_stuffer_read_uint8_hex(&in_, &v), 0x18000054);
    // A failed read must not consume the bad digits.
    EXPECT_EQ(in_.read_cursor, 0u);
    // Half a byte counts as bad hex here, not as missing data.
    load("a");
    EXPECT_VRIX_FAIL(vrix_stuffer_read_uint8_hex(&in_, &v), VRIX_ERR_BAD_HEX);
    uint16_t w;
    load("BEEF");
    EXPECT_VRIX_OK(vrix_stuffer_read_uint16_hex(&in_, &w));
    EXPECT_EQ(w, 0xBEEF);
    uint8_t d;
    // A digit value runs from 0 to 15, so 16 is the first one refused.
    EXPECT_VRIX_FAIL(vrix_hex_digit(16, &d), VRIX_ERR_BAD_HEX);
    EXPECT_VRIX_OK(vrix_hex_digit(11, &d));
    EXPECT_EQ(d, 'b');

    // Two good pairs come before the bad one, so this failure happens midway, and the read cursor
    // must still be at 0.
    load("0001zz");
    uint8_t buf[3];
    vrix_blob b;
    vrix_blob_init(&b, buf, 3);
    EXPECT_VRIX_FAIL(vrix_stuffer_read_hex(&in_, &b), VRIX_ERR_BAD_HEX);
    EXPECT_EQ(in_.read_cursor, 0u);
    // Four bytes need eight digits and only six are there. The blob claims one byte more than buf
    // has, so the refusal has to come before a fourth byte is stored.
    vrix_blob_init(&b, buf, 4);
    EXPECT_VRIX_FAIL(vrix_stuffer_read_hex(&in_, &b), VRIX_ERR_BAD_HEX);
}

TEST_F(VrixText, HexAndBase64MatchPython)
{
    // A fixed seed makes mt19937 give the same samples on each run, so a failing index can be
    // reproduced.
    std::mt19937 rng(49);
    std::string input;
    std::vector<std::vector<uint8_t>> samples;
    for (int i = 0; i < 60; i++) {
        // Lengths 0 to 9 come first, covering the empty input and each base64 padding case several
        // times; the others are random, up to 300 bytes.
        std::vector<uint8_t> data(i < 10 ? i : rng() % 301);
        for (auto &x : data) {
            x = (uint8_t) rng();
        }
        samples.push_back(data);
        // A dash stands for the empty sample, and the script turns it back into b''.
        input += (data.empty() ? std::string("-") : to_hex(data)) + "\n";
    }
    auto expected = split_lines(run_python(
        "import sys, base64, binascii\n"
        "for line in sys.stdin:\n"
        "    d = b'' if line.strip() == '-' else bytes.fromhex(line.strip())\n"
        "    print(binascii.hexlify(d).decode() + ' ' + base64.b64encode(d).decode())\n",
        input));
    ASSERT_EQ(expected.size(), samples.size());
    for (size_t i = 0; i < samples.size(); i++) {
        auto &data = samples[i];
        // Each line is the hex text, a space and the base64 text. For the empty sample it is just
        // the space, and both halves come out empty.
        std::string hex_expected = expected[i].substr(0, expected[i].find(' '));
        std::string b64_expected = expected[i].substr(expected[i].find(' ') + 1);
        vrix_blob b;
        // data() of an empty vector may or may not be null, so null is passed explicitly to make
        // the empty case the same everywhere.
        vrix_blob_init(&b, data.empty() ? nullptr : data.data(), (uint32_t) data.size());
        ASSERT_EQ(vrix_stuffer_wipe(&out_), 0);
        ASSERT_EQ(vrix_stuffer_write_hex(&out_, &b), 0);
        EXPECT_EQ(unread(out_), hex_expected) << i;
        std::vector<uint8_t> back(data.size());
        vrix_blob bb;
        vrix_blob_init(&bb, back.empty() ? nullptr : back.data(), (uint32_t) back.size());
        ASSERT_EQ(vrix_stuffer_read_hex(&out_, &bb), 0);
        EXPECT_EQ(back, data);

        load(std::string(data.begin(), data.end()));
        ASSERT_EQ(vrix_stuffer_wipe(&out_), 0);
        ASSERT_EQ(vrix_stuffer_write_base64(&out_, &in_), 0);
        EXPECT_EQ(unread(out_), b64_expected) << i;
        // The encoder ends its text with a zero byte that is not part of the result, so the mark
        // stands one above the write cursor. Three input bytes give a cursor of 4 and a mark of 5;
        // an empty input gives 0 for both.
        EXPECT_EQ(out_.high_water_mark, out_.write_cursor + (data.empty() ? 0 : 1));  // the zero byte was wiped
        if (!data.empty()) {
            EXPECT_EQ(out_.blob.data[out_.write_cursor], 'w');
        }
        ASSERT_EQ(vrix_stuffer_wipe(&in_), 0);
        ASSERT_EQ(vrix_stuffer_read_base64(&out_, &in_), 0);
        EXPECT_EQ(unread(in_), std::string(data.begin(), data.end())) << i;
    }
}

TEST_F(VrixText, Base64EdgeCases)
{
    // Three characters are less than one group of four, so the call succeeds, consumes nothing and
    // writes nothing. Callers have to look at the cursor to notice.
    load("QQ=");
    EXPECT_VRIX_OK(vrix_stuffer_read_base64(&in_, &out_));
    EXPECT_EQ(in_.read_cursor, 0u);
    // One padding character takes one byte off the group: four characters give two bytes.
    load("QUI=");
    EXPECT_VRIX_OK(vrix_stuffer_read_base64(&in_, &out_));
    EXPECT_EQ(unread(out_), "AB");
    // Padding may only come at the end, so a further group after it is an error.
    load("QQ==QQ==");
    EXPECT_VRIX_FAIL(vrix_stuffer_read_base64(&in_, &out_), 0x1C000007);
    load("QU*=");
    EXPECT_VRIX_FAIL(vrix_stuffer_read_base64(&in_, &out_), VRIX_ERR_INVALID_BASE64);
}

TEST_F(VrixText, ScannersAndPrintf)
{
    load("ab\r\ncd");
    // The whole CRLF is taken from the input, and neither character reaches the output.
    EXPECT_VRIX_OK(vrix_stuffer_read_line(&in_, &out_));
    EXPECT_EQ(unread(out_), "ab");
    EXPECT_EQ(unread(in_), "cd");
    EXPECT_VRIX_OK(vrix_stuffer_wipe(&out_));
    // The last line has no newline; what remains still counts as a line.
    EXPECT_VRIX_OK(vrix_stuffer_read_line(&in_, &out_));
    EXPECT_EQ(unread(out_), "cd");
    EXPECT_EQ(vrix_stuffer_data_available(&in_), 0u);

    load("k1,v1");
    EXPECT_VRIX_OK(vrix_stuffer_wipe(&out_));
    // The delimiter is consumed but not copied.
    EXPECT_VRIX_OK(vrix_stuffer_read_token(&in_, &out_, ','));
    EXPECT_EQ(unread(out_), "k1");
    EXPECT_EQ(unread(in_), "v1");

    load(std::string(70, '-'));
    uint32_t n = 0;
    // A minimum above the maximum is refused before any input matters.
    EXPECT_VRIX_FAIL(vrix_stuffer_skip_expected_char(&in_, '-', 3, 2, &n), VRIX_ERR_SAFETY);
    // Stops at the maximum of 64 although 70 dashes are there. Six remain, so asking for at least
    // 7 next must fail.
    EXPECT_VRIX_OK(vrix_stuffer_skip_expected_char(&in_, '-', 2, 64, &n));
    EXPECT_EQ(n, 64u);
    EXPECT_VRIX_FAIL(vrix_stuffer_skip_expected_char(&in_, '-', 7, 64, &n), VRIX_ERR_STUFFER_NOT_FOUND);

    load("-");
    // Success does not mean the target was found: with too little input the call returns OK and
    // the cursor stays put.
    EXPECT_VRIX_OK(vrix_stuffer_skip_read_until(&in_, "--"));
    EXPECT_EQ(in_.read_cursor, 0u);
    load("x-y--z");
    // The lone dash after x is a false start; the real match is consumed together with its target.
    EXPECT_VRIX_OK(vrix_stuffer_skip_read_until(&in_, "--"));
    EXPECT_EQ(unread(in_), "z");
    load(" \t\r\nq ");
    EXPECT_VRIX_OK(vrix_stuffer_skip_whitespace(&in_, &n));
    EXPECT_EQ(n, 4u);
    char c;
    EXPECT_VRIX_OK(vrix_stuffer_peek_char(&in_, &c));
    EXPECT_EQ(c, 'q');
    EXPECT_EQ(unread(in_), "q ");
    // With "q " unread, "qx" has the right length but differs, while "q x" is longer than the
    // data, hence the two different errors.
    EXPECT_VRIX_FAIL(vrix_stuffer_read_expected_str(&in_, "qx"), VRIX_ERR_STUFFER_NOT_FOUND);
    EXPECT_VRIX_FAIL(vrix_stuffer_read_expected_str(&in_, "q x"), VRIX_ERR_STUFFER_OUT_OF_DATA);
    EXPECT_VRIX_OK(vrix_stuffer_peek_check_for_str(&in_, "q "));
    // Still where the whitespace ended: neither the peeks nor the failed reads moved the cursor.
    EXPECT_EQ(in_.read_cursor, 4u);

    EXPECT_VRIX_OK(vrix_stuffer_wipe(&out_));
    EXPECT_VRIX_OK(vrix_stuffer_printf(&out_, "%d", 42));
    // Two characters, so the terminating zero that formatting adds is not counted, and the next
    // printf continues right after them.
    EXPECT_EQ(out_.write_cursor, 2u);
    EXPECT_FALSE(out_.tainted);
    EXPECT_VRIX_OK(vrix_stuffer_printf(&out_, " %s=%05.1f", "pi", 3.14159));
    EXPECT_EQ(unread(out_), "42 pi=003.1");
    EXPECT_VRIX_FAIL(vrix_stuffer_printf(&out_, nullptr), VRIX_ERR_NULL);

    vrix_stuffer ro;
    EXPECT_VRIX_OK(vrix_stuffer_alloc_ro_from_string(&ro, "hello"));
    // The terminating zero is stored as the sixth byte but is not offered for reading.
    EXPECT_EQ(ro.blob.size, 6u);
    EXPECT_EQ(unread(ro), "hello");
    EXPECT_VRIX_OK(vrix_stuffer_free(&ro));
}

// PEM texts made by the openssl command, compared with its DER output.
class VrixPem : public VrixText {
protected:
    // Runs once for the suite, since generating keys and parameters is slow; the tests only read
    // the files.
    static void SetUpTestSuite()
    {
        std::string tmpl = OmbrelTest::TempPattern("vrix_pem_");
        // mkdtemp fills in the pattern in place, so it needs a writable string.
        dir_ = mkdtemp(tmpl.data());
        std::string d = dir_;
        // With set -e the first failing command fails the script, and so the ASSERT below. The key
        // files cover three forms: the traditional RSA block, an EC key preceded by its parameters
        // block, and PKCS#8. Each gets a DER twin to compare with; dh.pem has none, and its test
        // decodes the body instead.
        std::string script =
            "set -e; cd " + d + "; exec 2>/dev/null\n"
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj /CN=t -days 1 -out cert.pem\n"
            "openssl x509 -in cert.pem -outform DER -out cert.der\n"
            "printf '[ca]\\ndefault_ca=c\\n[c]\\ndatabase=index\\ndefault_md=sha256\\ndefault_crl_days=1\\n' > ca.cnf\n"
            ": > index\n"
            "openssl ca -config ca.cnf -gencrl -keyfile ca.key -cert cert.pem -out crl.pem -batch\n"
            "openssl crl -in crl.pem -outform DER -out crl.der\n"
            "openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out dh.pem\n"
            "openssl pkeyparam -in dh.pem -text -noout > /dev/null\n"
            "openssl genrsa -traditional -out rsa.pem 1024\n"
            "openssl rsa -in rsa.pem -traditional -outform DER -out rsa.der\n"
            "openssl ecparam -genkey -name prime256v1 -out ec.pem\n"
            "openssl ec -in ec.pem -outform DER -out ec.der\n"
            "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out p8.pem\n"
            "openssl pkcs8 -topk8 -nocrypt -in p8.pem -outform DER -out p8.der\n";
        ASSERT_EQ(system(("bash -c '" + escape(script) + "'").c_str()), 0);
    }
    static void TearDownTestSuite() { system(("rm -rf " + dir_).c_str()); }
    // The script contains single quotes and is itself passed in single quotes. Each one becomes
    // '\'' : close the string, add an escaped quote, open it again.
    static std::string escape(const std::string &s)
    {
        std::string o;
        for (char c : s) {
            o += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return o;
    }
    // Opened in binary mode so DER bytes arrive unchanged. A file that cannot be opened comes back
    // as an empty string.
    static std::string file(const std::string &name)
    {
        std::ifstream f(dir_ + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Static because the suite's set-up runs without a test object.
    static inline std::string dir_;
};

// Joins the base64 lines between the first newline and the first end marker, so the block must
// begin with its BEGIN line.
std::string body_of(const std::string &pem)
{
    auto start = pem.find('\n') + 1;
    auto end = pem.find("-----END");
    std::string b;
    for (char c : pem.substr(start, end - start)) {
        if (c != '\n') {
            b += c;
        }
    }
    return b;
}

// Rewrites a PEM block with comment lines, lines of random width, CRLF and two-dash markers.
std::string mangle(const std::string &pem, std::mt19937 &rng)
{
    // "-----BEGIN " is 11 characters long, and the label runs from there to the next dash.
    std::string label = pem.substr(11, pem.find('-', 11) - 11);
    std::string body = body_of(pem);
    std::string out = "# a comment line\r\nsome text before\r\n--BEGIN " + label + "--\r\n";
    for (size_t i = 0; i < body.size();) {
        // Widths from 1 to 90 cut groups of four characters across lines, so a reader cannot
        // decode line by line. The last substr is clipped to what remains.
        size_t w = 1 + rng() % 90;
        out += body.substr(i, w) + "\r\n";
        i += w;
    }
    return out + "--END " + label + "--\r\n";
}

TEST_F(VrixPem, ReadsWhatOpensslWrites)
{
    struct Case { const char *pem, *der; int (*read)(vrix_stuffer *, vrix_stuffer *); };
    const Case cases[] = {
        {"cert.pem", "cert.der", vrix_stuffer_certificate_from_pem},
        {"crl.pem", "crl.der", vrix_stuffer_crl_from_pem},
    };
    std::mt19937 rng(7);
    for (const auto &c : cases) {
        for (bool mangled : {false, true}) {
            std::string text = file(c.pem);
            // The plain and the mangled text must lead to the same DER.
            load(mangled ? mangle(text, rng) : text);
            ASSERT_EQ(vrix_stuffer_wipe(&out_), 0);
            EXPECT_VRIX_OK(c.read(&in_, &out_));
            EXPECT_EQ(unread(out_), file(c.der)) << c.pem << mangled;
        }
    }
    // DH parameters: the body is the DER.
    std::string dh = file("dh.pem");
    load(dh);
    ASSERT_EQ(vrix_stuffer_wipe(&out_), 0);
    EXPECT_VRIX_OK(vrix_stuffer_dhparams_from_pem(&in_, &out_));
    // With no DER file to compare with, the body is decoded by the base64 reader, itself checked
    // against Python above, and must equal what the PEM reader gave.
    std::string b64 = body_of(dh);
    load(b64);
    vrix_stuffer der = {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&der, 0), 0);
    ASSERT_EQ(vrix_stuffer_read_base64(&in_, &der), 0);
    EXPECT_EQ(unread(out_), unread(der));
    // The 2048-bit prime alone takes 256 bytes, so two empty or truncated results cannot pass as
    // equal.
    EXPECT_GT(der.write_cursor, 256u);
    vrix_stuffer_free(&der);
}

TEST_F(VrixPem, PrivateKeysAndTypes)
{
    struct Case { const char *pem, *der; int type; };
    // p8.pem holds an EC key but expects the same type as the RSA file, so for that format the
    // reported type does not tell the algorithm.
    const Case cases[] = {{"rsa.pem", "rsa.der", 6}, {"ec.pem", "ec.der", 408}, {"p8.pem", "p8.der", 6}};
    std::mt19937 rng(8);
    for (const auto &c : cases) {
        std::string text = file(c.pem);
        for (bool mangled : {false, true}) {
            if (mangled) {
                // every block of the file, mangled
                std::string all;
                size_t pos = 0;
                while ((pos = text.find("-----BEGIN", pos)) != std::string::npos) {
                    // Searches from 5 characters into the end marker, past its leading dashes, so
                    // the next five found are the closing ones; the last + 5 steps over them. For
                    // ec.pem this also keeps the parameters block, which the reader has to skip.
                    size_t end = text.find("-----", text.find("-----END", pos) + 5) + 5;
                    all += mangle(text.substr(pos, end - pos) + "\n", rng);
                    pos = end;
                }
                text = all;
            }
            load(text);
            ASSERT_EQ(vrix_stuffer_wipe(&out_), 0);
            int type = -1;
            EXPECT_VRIX_OK(vrix_stuffer_private_key_from_pem(&in_, &out_, &type));
            EXPECT_EQ(type, c.type) << c.pem;
            EXPECT_EQ(unread(out_), file(c.der)) << c.pem << mangled;
        }
    }
    load(file("cert.pem"));
    int type;
    EXPECT_VRIX_FAIL(vrix_stuffer_private_key_from_pem(&in_, &out_, &type), VRIX_ERR_INVALID_PEM);
}

TEST_F(VrixPem, GluedBlocksAndFailures)
{
    std::string cert = file("cert.pem");
    std::string glued = cert.substr(0, cert.size() - 1) + cert;  // END-----|-----BEGIN: ten dashes
    ASSERT_NE(glued.find("CERTIFICATE----------BEGIN"), std::string::npos);
    load(glued);
    // The first read must stop after its own five dashes. If it swallowed all ten, the second
    // certificate would have no opening marker left.
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(vrix_stuffer_wipe(&out_), 0);
        EXPECT_VRIX_OK(vrix_stuffer_certificate_from_pem(&in_, &out_)) << i;
        EXPECT_EQ(unread(out_), file("cert.der")) << i;
    }
    EXPECT_FALSE(vrix_stuffer_has_pem_encapsulated_block(&in_));

    load(cert);
    EXPECT_TRUE(vrix_stuffer_has_pem_encapsulated_block(&in_));
    // The check only looks ahead, so a reader can still be called on the same input.
    EXPECT_EQ(in_.read_cursor, 0u);
    EXPECT_VRIX_FAIL(vrix_stuffer_crl_from_pem(&in_, &out_), 0x18000013);
    // Without the end marker the body may be incomplete, so it is refused even though all its
    // base64 is there.
    load(cert.substr(0, cert.find("-----END")));
    EXPECT_VRIX_FAIL(vrix_stuffer_certificate_from_pem(&in_, &out_), 0x18000011);
    load("-");
    EXPECT_FALSE(vrix_stuffer_has_pem_encapsulated_block(&in_));
    // The function returns only a bool, so the reason for the false is read from vrix_errno.
    EXPECT_EQ(vrix_errno, VRIX_ERR_INVALID_PEM);
    EXPECT_VRIX_FAIL(vrix_stuffer_data_from_pem(&in_, &out_, nullptr), VRIX_ERR_NULL);
}

}  // namespace
