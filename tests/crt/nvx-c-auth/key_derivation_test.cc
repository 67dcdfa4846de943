// The asymmetric-signing key derived from access keys, against python3's hmac and the openssl command.

#include "auth_test_support.h"

#include <nvx/auth/auth.h>
#include <nvx/auth/credentials.h>
#include <nvx/auth/private/key_derivation.h>
#include <nvx/cal/ecc.h>
#include <nvx/common/error.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace key_derivation_test {

namespace {

using auth_test::Cur;

nvx_allocator *Alloc() {
    return nvx_default_allocator();
}

using test_support::Hex;

std::string Run(const std::string &command) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    EXPECT_NE(nullptr, pipe);
    char buffer[256];
    size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        out.append(buffer, n);
    }
    EXPECT_EQ(0, pipe ? pclose(pipe) : -1) << command;
    return out;
}

/* The SEC1 document (with the P-256 parameters) holding the scalar python3 derives from the key id and secret. */
std::string PythonSec1Hex(const std::string &key_id, const std::string &secret) {
    std::string script =
        "import hmac,hashlib,sys\n"
        "kid,sec=sys.argv[1].encode(),sys.argv[2].encode()\n"
        "n=0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551\n"
        "for c in range(1,255):\n"
        "  fi=b'\\x00\\x00\\x00\\x01'+b'NVX4-ECDSA-P256-SHA256'+b'\\x00'+kid+bytes([c])+b'\\x00\\x00\\x01\\x00'\n"
        "  k0=int.from_bytes(hmac.new(b'NVX4A'+sec,fi,hashlib.sha256).digest(),'big')\n"
        "  if k0<=n-2:\n"
        "    d=(k0+1).to_bytes(32,'big');break\n"
        "print(('30310201010420'+d.hex()+'a00a06082a8648ce3d030107'))\n";
    const OmbrelTest::TempFolder folder("nvx_kdf_oracle_");
    std::ofstream(folder / "oracle.py") << script;
    std::string out = Run("python3 '" + (folder / "oracle.py").string() + "' '" + key_id + "' '" + secret + "'");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

std::vector<uint8_t> FromHex(const std::string &hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

nvx_ecc_key_pair *Derive(const char *key_id, const char *secret) {
    nvx_credentials *credentials = nvx_credentials_new(Alloc(), Cur(key_id), Cur(secret), Cur(""), 100);
    nvx_ecc_key_pair *key = nvx_ecc_key_pair_new_ecdsa_p256_key_from_nvx_credentials(Alloc(), credentials);
    nvx_credentials_release(credentials);
    return key;
}

/* The public key openssl computes from the SEC1 document, read back as a verifying key. */
nvx_ecc_key_pair *OpensslPublicKey(const std::vector<uint8_t> &sec1) {
    std::string dir = OmbrelTest::TempPattern("nvx_kdf_");
    EXPECT_NE(nullptr, mkdtemp(dir.data()));
    std::string base(dir);
    std::ofstream(base + "/sec1.der", std::ios::binary).write(reinterpret_cast<const char *>(sec1.data()), sec1.size());
    Run("openssl ec -inform DER -in " + base + "/sec1.der -pubout -outform DER -out " + base + "/spki.der 2>/dev/null");
    std::ifstream in(base + "/spki.der", std::ios::binary);
    std::vector<uint8_t> spki((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Run("rm -rf " + base);
    nvx_byte_cursor cursor = nvx_byte_cursor_from_array(spki.data(), spki.size());
    return nvx_ecc_key_pair_new_from_asn1(Alloc(), &cursor);
}

class KeyDerivation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        nvx_auth_library_init(Alloc());
    }
};

TEST_F(KeyDerivation, ScalarMatchesPythonAndSignaturesVerifyUnderOpensslsPoint) {
    auto expected_sec1 = FromHex(PythonSec1Hex("AK1", "SK1/x"));
    ASSERT_EQ(51u, expected_sec1.size());

    nvx_ecc_key_pair *key = Derive("AK1", "SK1/x");
    ASSERT_NE(nullptr, key);
    nvx_byte_cursor d;
    nvx_ecc_key_pair_get_private_key(key, &d);
    EXPECT_EQ(Hex(expected_sec1.data() + 7, 32), Hex(d.ptr, d.len));

    nvx_ecc_key_pair *public_key = OpensslPublicKey(expected_sec1);
    ASSERT_NE(nullptr, public_key);
    std::vector<uint8_t> digest(32, 0x5A);
    nvx_byte_cursor message = nvx_byte_cursor_from_array(digest.data(), digest.size());
    nvx_byte_buf signature;
    nvx_byte_buf_init(&signature, Alloc(), nvx_ecc_key_pair_signature_length(key));
    ASSERT_EQ(0, nvx_ecc_key_pair_sign_message(key, &message, &signature));
    nvx_byte_cursor sig = nvx_byte_cursor_from_buf(&signature);
    EXPECT_EQ(0, nvx_ecc_key_pair_verify_signature(public_key, &message, &sig));

    /* Deriving again gives the same scalar; another key id another one, whose signatures do not verify here. */
    nvx_ecc_key_pair *again = Derive("AK1", "SK1/x");
    nvx_byte_cursor d_again;
    nvx_ecc_key_pair_get_private_key(again, &d_again);
    EXPECT_TRUE(nvx_byte_cursor_eq(&d, &d_again));
    nvx_ecc_key_pair *other = Derive("AK2", "SK1/x");
    ASSERT_NE(nullptr, other);
    nvx_byte_buf other_signature;
    nvx_byte_buf_init(&other_signature, Alloc(), 72);
    ASSERT_EQ(0, nvx_ecc_key_pair_sign_message(other, &message, &other_signature));
    nvx_byte_cursor other_sig = nvx_byte_cursor_from_buf(&other_signature);
    nvx_reset_error();
    EXPECT_NE(0, nvx_ecc_key_pair_verify_signature(public_key, &message, &other_sig));
    EXPECT_EQ(NVX_ERROR_CAL_SIGNATURE_VALIDATION_FAILED, nvx_last_error());

    nvx_byte_buf_clean_up(&signature);
    nvx_byte_buf_clean_up(&other_signature);
    nvx_ecc_key_pair_release(key);
    nvx_ecc_key_pair_release(again);
    nvx_ecc_key_pair_release(other);
    nvx_ecc_key_pair_release(public_key);
}

TEST_F(KeyDerivation, EccCredentialsFromAccessKeys) {
    nvx_credentials *keys = nvx_credentials_new(Alloc(), Cur("AK1"), Cur("SK1/x"), Cur("TOK"), 77);
    nvx_credentials *ecc = nvx_credentials_new_ecc_from_nvx_credentials(Alloc(), keys);
    ASSERT_NE(nullptr, ecc);
    EXPECT_EQ("AK1", auth_test::Str(nvx_credentials_get_access_key_id(ecc)));
    EXPECT_EQ("TOK", auth_test::Str(nvx_credentials_get_session_token(ecc)));
    EXPECT_EQ(77u, nvx_credentials_get_expiration_timepoint_seconds(ecc));
    nvx_ecc_key_pair *key = nvx_credentials_get_ecc_key_pair(ecc);
    ASSERT_NE(nullptr, key);
    nvx_byte_cursor d;
    nvx_ecc_key_pair_get_private_key(key, &d);
    EXPECT_EQ(32u, d.len);
    nvx_credentials_release(ecc);
    nvx_credentials_release(keys);

    nvx_reset_error();
    EXPECT_EQ(nullptr, nvx_ecc_key_pair_new_ecdsa_p256_key_from_nvx_credentials(Alloc(), nullptr));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
}

TEST(BigEndianConstantTime, CompareAndIncrement) {
    struct Case {
        std::vector<uint8_t> left, right;
        int expected;
    };
    const Case cases[] = {
        {{0x00, 0xFF}, {0x01, 0x00}, -1},
        {{0x01, 0x00}, {0x00, 0xFF}, 1},
        {{0x12, 0x34}, {0x12, 0x34}, 0},
        {{0xFF, 0x00}, {0x00, 0xFF}, 1},
        {{0x00, 0x00, 0x01}, {0x00, 0x00, 0x02}, -1},
        {{}, {}, 0},
    };
    for (const auto &c : cases) {
        nvx_byte_buf left = nvx_byte_buf_from_array(c.left.data(), c.left.size());
        nvx_byte_buf right = nvx_byte_buf_from_array(c.right.data(), c.right.size());
        int result = 7;
        ASSERT_EQ(0, nvx_be_bytes_compare_constant_time(&left, &right, &result));
        EXPECT_EQ(c.expected, result) << Hex(c.left.data(), c.left.size()) << " vs " << Hex(c.right.data(), c.right.size());
    }
    std::vector<uint8_t> two(2, 1), three(3, 1);
    nvx_byte_buf left = nvx_byte_buf_from_array(two.data(), two.size());
    nvx_byte_buf right = nvx_byte_buf_from_array(three.data(), three.size());
    int result = 0;
    nvx_reset_error();
    EXPECT_NE(0, nvx_be_bytes_compare_constant_time(&left, &right, &result));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());

    struct Increment {
        std::vector<uint8_t> in;
        std::string out;
    };
    const Increment increments[] = {{{0x00, 0xFF}, "0100"}, {{0xFF, 0xFF}, "0000"}, {{0x01, 0x02}, "0103"}};
    for (auto c : increments) {
        nvx_byte_buf buf = nvx_byte_buf_from_array(c.in.data(), c.in.size());
        nvx_be_bytes_add_one_constant_time(&buf);
        EXPECT_EQ(c.out, Hex(c.in.data(), c.in.size()));
    }
}

}  // namespace

}  // namespace key_derivation_test
