// Elliptic-curve key pairs against the openssl command: exports, imports and signatures both ways.

#include "cal_test_util.h"

#include <nvx/cal/ecc.h>
#include <nvx/common/error.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include "TempFolder.h"

using namespace cal_test;

namespace {

// Creates, imports, exports and uses P-256 and P-384 key pairs, and lets openssl confirm the
// bytes. A test writes an export, digest or signature into a TempDir, runs openssl there and reads
// its output back; keys made by openssl take the opposite way. Export, Sign, Verify, Import and
// ImportError wrap the buffer and cursor calls, so tests deal in byte vectors and error codes,
// while KeyPtr holds each pair for the length of a scope. The last error stays set between calls,
// so it is reset before a call whose code is checked.
class TempDir {
public:
    // Gives the full path, for streams opened in this process. Openssl() changes directory first
    // and takes the bare names.
    std::string File(const std::string &name) const {
        return (folder_ / name).string();
    }
    void Write(const std::string &name, const std::vector<uint8_t> &bytes) const {
        // Binary mode keeps the bytes unchanged, and the temporary stream is closed at the end of
        // the statement, so openssl finds the whole file.
        std::ofstream(File(name), std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    }
    // A file that could not be opened reads as an empty vector, so an output openssl did not write
    // shows up as a mismatch.
    std::vector<uint8_t> Read(const std::string &name) const {
        std::ifstream in(File(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    /* Runs openssl with the arguments (file names relative to the directory); true on exit 0. */
    bool Openssl(const std::string &args) const {
        // The line goes through the shell, so the arguments are split and expanded there; just the
        // directory is quoted. Output is dropped, which leaves the exit status as the one sign of
        // failure.
        std::string command = "cd '" + path_ + "' && openssl " + args + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

private:
    // Must stay declared before path_: members are initialised in declaration order, and path_
    // reads this one.
    OmbrelTest::TempFolder folder_{"nvx_cal_ecc_"};
    std::string path_ = folder_.string();
};

// Owns one reference to a key pair and gives it back at the end of the scope, also when an ASSERT
// leaves the test early. Copying is disabled because two owners would release the same reference
// twice.
struct KeyPtr {
    nvx_ecc_key_pair *key = nullptr;
    explicit KeyPtr(nvx_ecc_key_pair *k) : key(k) {}
    ~KeyPtr() {
        nvx_ecc_key_pair_release(key);
    }
    KeyPtr(const KeyPtr &) = delete;
    KeyPtr &operator=(const KeyPtr &) = delete;
};

// Starts with 16 bytes although an SPKI export of a P-256 key takes 91, so it relies on the export
// call growing the buffer. Failures are reported with EXPECT, since ASSERT cannot be used in a
// function that returns a value.
std::vector<uint8_t> Export(nvx_ecc_key_pair *key, nvx_ecc_key_export_format format) {
    nvx_byte_buf out;
    nvx_byte_buf_init(&out, nvx_default_allocator(), 16);
    EXPECT_EQ(0, nvx_ecc_key_pair_export(key, format, &out)) << nvx_last_error();
    std::vector<uint8_t> bytes(out.buffer, out.buffer + out.len);
    nvx_byte_buf_clean_up(&out);
    return bytes;
}

// Unlike an export, signing does not grow its output, so the buffer gets the full signature length
// beforehand. That length is an upper bound; out.len tells how much was written.
std::vector<uint8_t> Sign(nvx_ecc_key_pair *key, const std::vector<uint8_t> &digest) {
    nvx_byte_buf out;
    nvx_byte_buf_init(&out, nvx_default_allocator(), nvx_ecc_key_pair_signature_length(key));
    nvx_byte_cursor message = Cur(digest);
    EXPECT_EQ(0, nvx_ecc_key_pair_sign_message(key, &message, &out)) << nvx_last_error();
    std::vector<uint8_t> bytes(out.buffer, out.buffer + out.len);
    nvx_byte_buf_clean_up(&out);
    return bytes;
}

// Returns 0 for a valid signature, otherwise the error code, so a test can tell a wrong signature
// from a key that cannot verify.
int Verify(nvx_ecc_key_pair *key, const std::vector<uint8_t> &digest, const std::vector<uint8_t> &signature) {
    nvx_byte_cursor message = Cur(digest);
    nvx_byte_cursor sig = Cur(signature);
    nvx_reset_error();
    return nvx_ecc_key_pair_verify_signature(key, &message, &sig) == 0 ? 0 : nvx_last_error();
}

// Takes any of the three encodings without being told which. The caller owns the result, which is
// null when the document is refused.
nvx_ecc_key_pair *Import(const std::vector<uint8_t> &der) {
    nvx_byte_cursor cursor = Cur(der);
    return nvx_ecc_key_pair_new_from_asn1(nvx_default_allocator(), &cursor);
}

// Returns 0 when the document is accepted, releasing the key at once, and otherwise the reason it
// was refused.
int ImportError(const std::vector<uint8_t> &der) {
    nvx_reset_error();
    nvx_ecc_key_pair *key = Import(der);
    if (key) {
        nvx_ecc_key_pair_release(key);
        return 0;
    }
    return nvx_last_error();
}

class Ecc : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so the library is ready for the tests below.
    static void SetUpTestSuite() {
        nvx_cal_library_init(nvx_default_allocator());
    }
};

struct CurveCase {
    nvx_ecc_curve_name curve;
    const char *openssl_name;
    // Matches the curve's field size, so it also serves as the expected length of x, y and the
    // private scalar.
    size_t digest_size;
};
const CurveCase kCurves[] = {{NVX_CAL_ECDSA_P256, "prime256v1", 32}, {NVX_CAL_ECDSA_P384, "secp384r1", 48}};

TEST_F(Ecc, RandomKeysExportAsOpensslWritesThem) {
    for (const auto &c : kCurves) {
        SCOPED_TRACE(c.openssl_name);
        TempDir dir;
        KeyPtr key(nvx_ecc_key_pair_new_generate_random(nvx_default_allocator(), c.curve));
        ASSERT_NE(nullptr, key.key);
        auto sec1 = Export(key.key, NVX_CAL_ECC_EXPORT_SEC1);
        auto pkcs8 = Export(key.key, NVX_CAL_ECC_EXPORT_PKCS8);
        auto spki = Export(key.key, NVX_CAL_ECC_EXPORT_SPKI);
        dir.Write("sec1.der", sec1);
        dir.Write("pkcs8.der", pkcs8);
        dir.Write("spki.der", spki);

        // openssl parses the key and encodes it again. Equal bytes show that optional fields,
        // their order and their lengths are the ones openssl would choose.
        ASSERT_TRUE(dir.Openssl("ec -inform DER -outform DER -in sec1.der -out sec1.out"));
        EXPECT_EQ(Hex(sec1.data(), sec1.size()), Hex(dir.Read("sec1.out").data(), dir.Read("sec1.out").size()));
        // openssl builds this from the SEC1 form, so the comparison ties two of our exports
        // together as well.
        ASSERT_TRUE(dir.Openssl("pkcs8 -topk8 -nocrypt -inform DER -outform DER -in sec1.der -out pkcs8.out"));
        EXPECT_EQ(pkcs8, dir.Read("pkcs8.out"));
        /* pkey reads PKCS#8 and writes the key back as SEC1. */
        ASSERT_TRUE(dir.Openssl("pkey -inform DER -outform DER -in pkcs8.der -out pkey.out"));
        EXPECT_EQ(sec1, dir.Read("pkey.out"));
        ASSERT_TRUE(dir.Openssl("pkey -pubin -inform DER -outform DER -in spki.der -out spki.out"));
        EXPECT_EQ(spki, dir.Read("spki.out"));
        // Here openssl takes the public part out of the private key, which shows that the SPKI
        // export belongs to the same pair.
        ASSERT_TRUE(dir.Openssl("ec -inform DER -in sec1.der -pubout -outform DER -out pub.out"));
        EXPECT_EQ(spki, dir.Read("pub.out"));

        if (c.curve == NVX_CAL_ECDSA_P256) {
            // 2 bytes of header, 21 of algorithm (30 13 and 19 bytes of OIDs) and 68 of BIT STRING
            // (03 42 00 and a 65-byte point) make 91. The outer length is 89, the 0x59 checked
            // next.
            ASSERT_EQ(91u, spki.size());
            EXPECT_EQ("305930130607", Hex(spki.data(), 6));
            // The longest case: r and s of 33 bytes, sign octet included, take 35 each with their
            // headers, and the SEQUENCE adds 2: 72. For P-384 it is 2 * 51 + 2 = 104.
            EXPECT_EQ(72u, nvx_ecc_key_pair_signature_length(key.key));
        } else {
            EXPECT_EQ(104u, nvx_ecc_key_pair_signature_length(key.key));
        }

        nvx_byte_cursor x, y, d;
        nvx_ecc_key_pair_get_public_key(key.key, &x, &y);
        nvx_ecc_key_pair_get_private_key(key.key, &d);
        // Coordinates and scalar have the curve's full width, so small values keep their leading
        // zeros.
        EXPECT_EQ(c.digest_size, x.len);
        EXPECT_EQ(c.digest_size, y.len);
        EXPECT_EQ(c.digest_size, d.len);
        // Succeeds because this pair already has its public part; a pair made from a scalar alone
        // is refused in a later test.
        EXPECT_EQ(0, nvx_ecc_key_pair_derive_public_key(key.key));
    }
}

TEST_F(Ecc, SignaturesVerifyBothWaysWithOpenssl) {
    for (const auto &c : kCurves) {
        SCOPED_TRACE(c.openssl_name);
        TempDir dir;
        KeyPtr key(nvx_ecc_key_pair_new_generate_random(nvx_default_allocator(), c.curve));
        ASSERT_NE(nullptr, key.key);
        // Both sides get these bytes as the finished digest and must not hash them again, or the
        // signatures would not match across.
        auto digest = Bytes(c.digest_size, 7);
        dir.Write("digest", digest);
        dir.Write("spki.der", Export(key.key, NVX_CAL_ECC_EXPORT_SPKI));
        dir.Write("sec1.der", Export(key.key, NVX_CAL_ECC_EXPORT_SEC1));

        auto ours = Sign(key.key, digest);
        dir.Write("ours.sig", ours);
        EXPECT_TRUE(dir.Openssl("pkeyutl -verify -pubin -keyform DER -inkey spki.der -in digest -sigfile ours.sig"));
        EXPECT_EQ(0, Verify(key.key, digest, ours));

        ASSERT_TRUE(dir.Openssl("pkeyutl -sign -keyform DER -inkey sec1.der -in digest -out theirs.sig"));
        auto theirs = dir.Read("theirs.sig");
        EXPECT_EQ(0, Verify(key.key, digest, theirs));

        auto flipped = theirs;
        // The third byte from the end lies inside s, so the DER stays well formed and just the
        // number changes. That is why a failed validation is expected and not a parsing error.
        flipped[flipped.size() - 3] ^= 0x01;
        EXPECT_EQ(NVX_ERROR_CAL_SIGNATURE_VALIDATION_FAILED, Verify(key.key, digest, flipped));
        auto other_digest = digest;
        other_digest[0] ^= 0x80;
        EXPECT_EQ(NVX_ERROR_CAL_SIGNATURE_VALIDATION_FAILED, Verify(key.key, other_digest, ours));

        /* Too little room for the signature. */
        nvx_byte_buf small;
        // Far below the 72 or 104 bytes that may be needed; signing must report this instead of
        // enlarging the buffer.
        nvx_byte_buf_init(&small, nvx_default_allocator(), 8);
        nvx_byte_cursor message = Cur(digest);
        nvx_reset_error();
        EXPECT_NE(0, nvx_ecc_key_pair_sign_message(key.key, &message, &small));
        EXPECT_EQ(NVX_ERROR_SHORT_BUFFER, nvx_last_error());
        nvx_byte_buf_clean_up(&small);
    }
}

TEST_F(Ecc, OpensslKeysImportInEveryForm) {
    for (const auto &c : kCurves) {
        SCOPED_TRACE(c.openssl_name);
        TempDir dir;
        ASSERT_TRUE(dir.Openssl(std::string("ecparam -name ") + c.openssl_name +
                                " -genkey -noout -outform DER -out sec1.der"));
        ASSERT_TRUE(dir.Openssl("pkcs8 -topk8 -nocrypt -inform DER -outform DER -in sec1.der -out pkcs8.der"));
        ASSERT_TRUE(dir.Openssl("ec -inform DER -in sec1.der -pubout -outform DER -out spki.der"));
        auto digest = Bytes(c.digest_size, 3);
        dir.Write("digest", digest);
        ASSERT_TRUE(dir.Openssl("pkeyutl -sign -keyform DER -inkey sec1.der -in digest -out theirs.sig"));
        auto theirs = dir.Read("theirs.sig");

        KeyPtr sec1(Import(dir.Read("sec1.der")));
        KeyPtr pkcs8(Import(dir.Read("pkcs8.der")));
        KeyPtr spki(Import(dir.Read("spki.der")));
        ASSERT_NE(nullptr, sec1.key);
        ASSERT_NE(nullptr, pkcs8.key);
        ASSERT_NE(nullptr, spki.key);
        // The curve was not passed in: it was recognised from the OID in the document.
        EXPECT_EQ(c.curve, spki.key->curve_name);
        // The loop borrows the pointers; the KeyPtr objects above still own them.
        for (auto *key : {sec1.key, pkcs8.key, spki.key}) {
            EXPECT_EQ(dir.Read("spki.der"), Export(key, NVX_CAL_ECC_EXPORT_SPKI));
            EXPECT_EQ(0, Verify(key, digest, theirs));
        }
        // The key inside a PKCS#8 document leaves out its curve, so this export has to put [0]
        // back to match openssl's SEC1 file. The next line goes the other way.
        EXPECT_EQ(dir.Read("sec1.der"), Export(pkcs8.key, NVX_CAL_ECC_EXPORT_SEC1));
        EXPECT_EQ(dir.Read("pkcs8.der"), Export(sec1.key, NVX_CAL_ECC_EXPORT_PKCS8));

        /* A public key can verify only. */
        nvx_byte_buf out;
        // Large enough for either curve's signature, so the refusals below come from the missing
        // private part and not from lack of room.
        nvx_byte_buf_init(&out, nvx_default_allocator(), 128);
        nvx_byte_cursor message = Cur(digest);
        nvx_reset_error();
        EXPECT_NE(0, nvx_ecc_key_pair_sign_message(spki.key, &message, &out));
        EXPECT_EQ(NVX_ERROR_CAL_MISSING_REQUIRED_KEY_COMPONENT, nvx_last_error());
        nvx_reset_error();
        EXPECT_NE(0, nvx_ecc_key_pair_export(spki.key, NVX_CAL_ECC_EXPORT_SEC1, &out));
        EXPECT_EQ(NVX_ERROR_CAL_MISSING_REQUIRED_KEY_COMPONENT, nvx_last_error());
        nvx_byte_buf_clean_up(&out);
    }
}

TEST_F(Ecc, DocumentsThatAreRefused) {
    TempDir dir;
    ASSERT_TRUE(dir.Openssl("ecparam -name prime256v1 -genkey -noout -outform DER -out sec1.der"));
    ASSERT_TRUE(dir.Openssl("pkcs8 -topk8 -nocrypt -inform DER -outform DER -in sec1.der -out pkcs8.der"));
    ASSERT_TRUE(dir.Openssl("ec -inform DER -in sec1.der -pubout -outform DER -out spki.der"));
    auto sec1 = dir.Read("sec1.der");
    auto pkcs8 = dir.Read("pkcs8.der");
    auto spki = dir.Read("spki.der");

    /* PKCS#8 carries a SEC1 key without [0]; that key alone lacks its curve. */
    EXPECT_EQ(0, ImportError(pkcs8));
    // A P-256 document has 135 bytes of contents, more than 127, so its length is written 81 87
    // and the header takes 3 bytes; the short form would take 2.
    size_t header = pkcs8[1] == 0x81 ? 3 : 2;
    // With a 3-byte header the version 02 01 00 fills bytes 3 to 5, and this gives 6. The
    // algorithm there is 30 13 and 19 bytes, so the next line reaches 27, the OCTET STRING.
    size_t at = header + 3;   /* past the version */
    at += 2 + pkcs8[at + 1];  /* past the algorithm */
    ASSERT_EQ(0x04, pkcs8[at]);
    // Makes sure the length is a single octet, because the contents are taken to begin two bytes
    // after the tag.
    ASSERT_GT(0x80, pkcs8[at + 1]);
    std::vector<uint8_t> inner(pkcs8.begin() + at + 2, pkcs8.end());
    ASSERT_EQ(0x30, inner[0]);
    EXPECT_EQ(NVX_ERROR_CAL_UNSUPPORTED_KEY_FORMAT, ImportError(inner));

    auto version_one = pkcs8;
    // The version's value is the third byte after the header, behind its tag and length. Checking
    // for 0 first proves that the right byte is changed.
    ASSERT_EQ(0x00, version_one[header + 2]);
    version_one[header + 2] = 0x01;
    EXPECT_EQ(NVX_ERROR_CAL_UNSUPPORTED_KEY_FORMAT, ImportError(version_one));

    /* A point moved off the curve. */
    auto off_curve = spki;
    off_curve[spki.size() - 1] ^= 0x01;
    EXPECT_NE(0, ImportError(off_curve));
    auto short_point = spki;
    // The lengths inside still promise the missing byte, so the document ends too early.
    short_point.pop_back();
    EXPECT_NE(0, ImportError(short_point));

    // No bytes, then an empty SEQUENCE, then one holding just the version 1 that opens a SEC1 key,
    // with no scalar after it.
    EXPECT_NE(0, ImportError({}));
    EXPECT_NE(0, ImportError({0x30, 0x00}));
    EXPECT_NE(0, ImportError({0x30, 0x03, 0x02, 0x01, 0x01}));

    /* P-384's OID with a P-256 point is malformed. */
    std::vector<uint8_t> wrong_curve = {0x30, 0x56, 0x30, 0x10, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D,
                                        0x02, 0x01, 0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22, 0x03, 0x42};
    // The last 66 bytes are the unused-bits octet and the 65-byte point. The lengths add up (18 +
    // 2 + 66 = 86, 0x56), so what is left to refuse is the point's size: P-384 needs 97 bytes.
    wrong_curve.insert(wrong_curve.end(), spki.end() - 66, spki.end());
    EXPECT_NE(0, ImportError(wrong_curve));
}

TEST_F(Ecc, CoordinatesAndScalarsAreChecked) {
    TempDir dir;
    ASSERT_TRUE(dir.Openssl("ecparam -name prime256v1 -genkey -noout -outform DER -out sec1.der"));
    KeyPtr key(Import(dir.Read("sec1.der")));
    ASSERT_NE(nullptr, key.key);
    nvx_byte_cursor x, y;
    nvx_ecc_key_pair_get_public_key(key.key, &x, &y);
    // Copies, so that a coordinate can be altered or printed as hex while the key's own bytes stay
    // as they are.
    std::vector<uint8_t> xs(x.ptr, x.ptr + x.len), ys(y.ptr, y.ptr + y.len);

    KeyPtr from_point(nvx_ecc_key_pair_new_from_public_key(nvx_default_allocator(), NVX_CAL_ECDSA_P256, &x, &y));
    ASSERT_NE(nullptr, from_point.key);
    EXPECT_EQ(Export(key.key, NVX_CAL_ECC_EXPORT_SPKI), Export(from_point.key, NVX_CAL_ECC_EXPORT_SPKI));

    auto bad_y = ys;
    // One bit changed in y with the same x, so the pair no longer satisfies the curve equation.
    bad_y[5] ^= 0x10;
    nvx_byte_cursor bad = Cur(bad_y);
    nvx_reset_error();
    EXPECT_EQ(nullptr, nvx_ecc_key_pair_new_from_public_key(nvx_default_allocator(), NVX_CAL_ECDSA_P256, &x, &bad));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    nvx_reset_error();
    // The point is valid, but its coordinates have 32 bytes where P-384 takes 48.
    EXPECT_EQ(nullptr, nvx_ecc_key_pair_new_from_public_key(nvx_default_allocator(), NVX_CAL_ECDSA_P384, &x, &y));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());

    /* Scalars 0 and n are outside [1, n-1]. */
    std::vector<uint8_t> zero(32, 0);
    // This is n, the order of the P-256 group. Multiplying the base point by n gives the point at
    // infinity, just as 0 does, so neither can be a private key.
    auto order = FromHex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
    for (const auto &scalar : {zero, order}) {
        nvx_byte_cursor d = Cur(scalar);
        nvx_reset_error();
        EXPECT_EQ(nullptr, nvx_ecc_key_pair_new_from_private_key(nvx_default_allocator(), NVX_CAL_ECDSA_P256, &d));
        EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    }
    nvx_byte_cursor d31 = Cur(std::vector<uint8_t>(31, 1));
    nvx_reset_error();
    EXPECT_EQ(nullptr, nvx_ecc_key_pair_new_from_private_key(nvx_default_allocator(), NVX_CAL_ECDSA_P256, &d31));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    nvx_reset_error();
    // 7 names no curve. The expected code shows that this is reported as an unsupported algorithm,
    // not as an invalid argument.
    EXPECT_EQ(nullptr, nvx_ecc_key_pair_new_from_private_key(nvx_default_allocator(), (nvx_ecc_curve_name)7, &d31));
    EXPECT_EQ(NVX_ERROR_CAL_UNSUPPORTED_ALGORITHM, nvx_last_error());

    /* Hex coordinates. */
    KeyPtr from_hex(nvx_ecc_key_new_from_hex_coordinates(
        nvx_default_allocator(), NVX_CAL_ECDSA_P256, Cur(Hex(xs.data(), xs.size())), Cur(Hex(ys.data(), ys.size()))));
    ASSERT_NE(nullptr, from_hex.key);
    // Equal exports show that the hex text was decoded to the same point.
    EXPECT_EQ(Export(key.key, NVX_CAL_ECC_EXPORT_SPKI), Export(from_hex.key, NVX_CAL_ECC_EXPORT_SPKI));
}

// A pair built from a private scalar alone can sign and be exported in the private formats, but
// nothing here computes its public point: verifying, deriving and the SPKI export must be refused.
// openssl works the point out instead. The final comparison starts at byte 27 of the SPKI file,
// past 2 bytes of header, 21 of algorithm, 3 of BIT STRING header and the point's format octet,
// and covers x and y, 32 bytes each.
TEST_F(Ecc, LoneScalarSignsButHasNoPublicPart) {
    TempDir dir;
    auto scalar = FromHex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
    nvx_byte_cursor d = Cur(scalar);
    KeyPtr key(nvx_ecc_key_pair_new_from_private_key(nvx_default_allocator(), NVX_CAL_ECDSA_P256, &d));
    ASSERT_NE(nullptr, key.key);

    nvx_reset_error();
    EXPECT_NE(0, nvx_ecc_key_pair_derive_public_key(key.key));
    EXPECT_EQ(NVX_ERROR_UNSUPPORTED_OPERATION, nvx_last_error());
    auto digest = Bytes(32, 11);
    auto signature = Sign(key.key, digest);
    EXPECT_EQ(NVX_ERROR_CAL_MISSING_REQUIRED_KEY_COMPONENT, Verify(key.key, digest, signature));
    nvx_byte_cursor x, y;
    nvx_ecc_key_pair_get_public_key(key.key, &x, &y);
    // An absent public part reads as an empty cursor, so callers can test the length.
    EXPECT_EQ(0u, x.len);

    /* The SEC1 export has no [1]; openssl reads it and works out the point, under which the signature holds. */
    auto sec1 = Export(key.key, NVX_CAL_ECC_EXPORT_SEC1);
    // a1 44 would open the [1] field: 68 bytes, made of 03 42 00 and a 65-byte point. The fixed
    // scalar does not contain these digits; a random one could, and would fail the search by
    // chance.
    EXPECT_EQ(std::string::npos, Hex(sec1.data(), sec1.size()).find("a144"));
    dir.Write("sec1.der", sec1);
    dir.Write("pkcs8.der", Export(key.key, NVX_CAL_ECC_EXPORT_PKCS8));
    dir.Write("digest", digest);
    dir.Write("sig", signature);
    ASSERT_TRUE(dir.Openssl("ec -inform DER -in sec1.der -pubout -outform DER -out spki.der"));
    ASSERT_TRUE(dir.Openssl("pkey -inform DER -in pkcs8.der -pubout -outform DER -out spki8.der"));
    // Both private formats must lead openssl to the same public key.
    EXPECT_EQ(dir.Read("spki.der"), dir.Read("spki8.der"));
    EXPECT_TRUE(dir.Openssl("pkeyutl -verify -pubin -keyform DER -inkey spki.der -in digest -sigfile sig"));
    /* Published P-256 public key of this scalar (RFC 6979 A.2.5). */
    EXPECT_EQ(
        "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
        "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299",
        Hex(dir.Read("spki.der").data() + 27, 64));

    nvx_byte_buf out;
    nvx_byte_buf_init(&out, nvx_default_allocator(), 128);
    nvx_reset_error();
    // There is room for the 91 bytes, so the refusal is due to the missing point.
    EXPECT_NE(0, nvx_ecc_key_pair_export(key.key, NVX_CAL_ECC_EXPORT_SPKI, &out));
    EXPECT_EQ(NVX_ERROR_CAL_MISSING_REQUIRED_KEY_COMPONENT, nvx_last_error());
    nvx_reset_error();
    // 9 names no export format.
    EXPECT_NE(0, nvx_ecc_key_pair_export(key.key, (nvx_ecc_key_export_format)9, &out));
    EXPECT_EQ(NVX_ERROR_UNSUPPORTED_OPERATION, nvx_last_error());
    nvx_byte_buf_clean_up(&out);
}

TEST_F(Ecc, SignatureConversions) {
    /* r of 31 bytes padded to 32: a zero, then r; s likewise. */
    std::vector<uint8_t> r(31, 0x11), s(32, 0x22);
    // 0x7F is the highest first octet that needs no sign octet, so s stays at 32 bytes.
    s[0] = 0x7F;
    // 0x43 is 67: r takes 2 + 31 and s takes 2 + 32.
    std::vector<uint8_t> der = {0x30, 0x43, 0x02, 0x1F};
    der.insert(der.end(), r.begin(), r.end());
    der.push_back(0x02);
    der.push_back(0x20);
    der.insert(der.end(), s.begin(), s.end());
    nvx_byte_buf raw;
    // Exactly two padded halves of 32 bytes, so the buffer is full after the first conversion.
    nvx_byte_buf_init(&raw, nvx_default_allocator(), 64);
    ASSERT_EQ(0, nvx_ecc_decode_signature_der_to_raw_padded(nvx_default_allocator(), Cur(der), &raw, 32));
    ASSERT_EQ(64u, raw.len);
    EXPECT_EQ(0x00, raw.buffer[0]);
    EXPECT_EQ(Hex(r.data(), r.size()), Hex(raw.buffer + 1, 31));
    // s starts at the pad width, wherever r itself ended.
    EXPECT_EQ(Hex(s.data(), s.size()), Hex(raw.buffer + 32, 32));

    /* No room, or a pad shorter than r: the output is left as it was. */
    nvx_reset_error();
    EXPECT_NE(0, nvx_ecc_decode_signature_der_to_raw_padded(nvx_default_allocator(), Cur(der), &raw, 32));
    EXPECT_EQ(NVX_ERROR_INVALID_BUFFER_SIZE, nvx_last_error());
    EXPECT_EQ(64u, raw.len);
    // Emptying the buffer makes room again, so the next refusal is due to the pad: r has 31 bytes
    // and a pad of 30 would cut it.
    raw.len = 0;
    nvx_reset_error();
    EXPECT_NE(0, nvx_ecc_decode_signature_der_to_raw_padded(nvx_default_allocator(), Cur(der), &raw, 30));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    EXPECT_NE(0, nvx_ecc_decode_signature_der_to_raw_padded(nvx_default_allocator(), Cur(der), &raw, 257));
    EXPECT_EQ(0u, raw.len);
    nvx_byte_buf_clean_up(&raw);

    nvx_byte_cursor out_r, out_s;
    nvx_reset_error();
    // The SEQUENCE holds a single INTEGER, so s is absent.
    EXPECT_NE(0, nvx_ecc_decode_signature_der_to_raw(
                     nvx_default_allocator(), Cur(std::vector<uint8_t>{0x30, 0x03, 0x02, 0x01, 0x05}), &out_r, &out_s));
    EXPECT_EQ(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED, nvx_last_error());

    /* Raw r starting 0x80 becomes a 33-byte INTEGER; leading zeros of s are stripped. */
    std::vector<uint8_t> high(32, 0x80), padded_s(32, 0x00);
    padded_s[31] = 0x05;
    nvx_byte_buf encoded;
    nvx_byte_buf_init(&encoded, nvx_default_allocator(), 72);
    ASSERT_EQ(0, nvx_ecc_encode_signature_raw_to_der(nvx_default_allocator(), Cur(high), Cur(padded_s), &encoded));
    // The SEQUENCE header is 2 bytes, r is 02 21 00 and 32 bytes, which is 35, and s is 02 01 05,
    // which is 3. The inner length 38 is the 0x26 in the text below.
    ASSERT_EQ(2u + 35u + 3u, encoded.len);
    EXPECT_EQ("3026022100" + Hex(high.data(), high.size()) + "020105", Hex(encoded));
    ASSERT_EQ(0, nvx_ecc_decode_signature_der_to_raw(
                     nvx_default_allocator(), nvx_byte_cursor_from_buf(&encoded), &out_r, &out_s));
    EXPECT_EQ(Hex(high.data(), 32), Hex(out_r.ptr, out_r.len));
    // s comes back as one byte, not the 32 that went in: DER keeps the number but not its width.
    // Code that needs fixed-width halves has to use the padded conversion above.
    EXPECT_EQ("05", Hex(out_s.ptr, out_s.len));
    nvx_byte_buf_clean_up(&encoded);

    nvx_byte_buf tiny;
    nvx_byte_buf_init(&tiny, nvx_default_allocator(), 10);
    nvx_reset_error();
    // 40 bytes are needed and 10 are there. The code checked next is the general one, not one of
    // the buffer errors that the decoding side reports.
    EXPECT_NE(0, nvx_ecc_encode_signature_raw_to_der(nvx_default_allocator(), Cur(high), Cur(padded_s), &tiny));
    EXPECT_EQ(NVX_ERROR_UNKNOWN, nvx_last_error());
    nvx_byte_buf_clean_up(&tiny);
}

TEST_F(Ecc, CurveNamesAndOids) {
    nvx_byte_cursor oid;
    nvx_ecc_curve_name curve;
    ASSERT_EQ(0, nvx_ecc_oid_from_curve_name(NVX_CAL_ECDSA_P384, &oid));
    // The cursor holds the OID's content without tag and length. 2b is 1*40+3, 81 04 is 1*128+4 =
    // 132, then come 0 and 34 (0x22).
    EXPECT_EQ("2b81040022", Hex(oid.ptr, oid.len));
    ASSERT_EQ(0, nvx_ecc_curve_name_from_oid(&oid, &curve));
    EXPECT_EQ(NVX_CAL_ECDSA_P384, curve);
    ASSERT_EQ(0, nvx_ecc_oid_from_curve_name(NVX_CAL_ECDSA_P256, &oid));
    EXPECT_EQ("2a8648ce3d030107", Hex(oid.ptr, oid.len));
    nvx_reset_error();
    EXPECT_NE(0, nvx_ecc_oid_from_curve_name((nvx_ecc_curve_name)5, &oid));
    EXPECT_EQ(NVX_ERROR_CAL_UNSUPPORTED_ALGORITHM, nvx_last_error());
    // A well-formed OID from the same branch that ends in 10 instead of 34, so it is refused as
    // unknown and not as malformed.
    auto unknown = FromHex("2b8104000a");
    nvx_byte_cursor unknown_oid = Cur(unknown);
    nvx_reset_error();
    EXPECT_NE(0, nvx_ecc_curve_name_from_oid(&unknown_oid, &curve));
    EXPECT_EQ(NVX_ERROR_CAL_UNKNOWN_OBJECT_IDENTIFIER, nvx_last_error());
    // This call reports an unknown curve by a size of 0, so callers must check for it before using
    // the size.
    EXPECT_EQ(0u, nvx_ecc_key_coordinate_byte_size_from_curve_name((nvx_ecc_curve_name)2));
}

TEST_F(Ecc, OneKeySignsAndVerifiesOnSeveralThreads) {
    KeyPtr key(nvx_ecc_key_pair_new_generate_random(nvx_default_allocator(), NVX_CAL_ECDSA_P256));
    ASSERT_NE(nullptr, key.key);
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed. The totals are read after the
    // threads are joined.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while threads start. The key and the
        // counters are captured by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // With 20 rounds and steps of 100 the seeds of two threads do not overlap: 0 to
                // 19, 100 to 119 and so on.
                auto digest = Bytes(32, static_cast<uint32_t>(t * 100 + i));
                nvx_byte_buf out;
                nvx_byte_buf_init(&out, nvx_default_allocator(), 72);
                nvx_byte_cursor message = Cur(digest);
                if (nvx_ecc_key_pair_sign_message(key.key, &message, &out) != 0) {
                    ++failures[t];
                } else {
                    nvx_byte_cursor sig = nvx_byte_cursor_from_buf(&out);
                    // Adds 1 when the fresh signature does not verify, so signing and verifying
                    // run on the shared key at the same time.
                    failures[t] += nvx_ecc_key_pair_verify_signature(key.key, &message, &sig) != 0;
                }
                nvx_byte_buf_clean_up(&out);
            }
        });
    }
    for (auto &thread : threads) {
        // Needed before the counters are read, and because destroying a thread that is still
        // joinable ends the process.
        thread.join();
    }
    EXPECT_EQ(std::vector<int>(4, 0), failures);
}

}  // namespace
