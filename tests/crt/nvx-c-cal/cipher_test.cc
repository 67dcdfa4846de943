// AES-256 CBC, CTR, GCM and key wrap against python3's cryptography package and published
// vectors, the state machine and error codes, and what happens to key material on release.

#include "cal_test_util.h"

#include <nvx/cal/symmetric_cipher.h>
#include <nvx/common/error.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>
#include "../../support/TestHelpers.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace cipher_test {

using namespace cal_test;

namespace {

// Cases are written as fields separated by spaces, so an empty one needs a visible mark to keep
// the later fields in place.
std::string HexOrDash(const std::vector<uint8_t> &v) {
    return v.empty() ? "-" : Hex(v.data(), v.size());
}

const std::string kOracleText = TEST_SCRIPT("cipher_oracle.py");
// Points into kOracleText, which must therefore be defined first and stay unmodified.
const char *kOracle = kOracleText.c_str();

// One row of oracle input. The mode is "cbc", "ctr" or "gcm"; Make treats any other text as key
// wrap, which uses only the key.
struct Case {
    std::string mode;
    std::vector<uint8_t> key, iv, aad, data;
};

// Returns one line of hex per case in the order given. Callers compare the two counts before
// pairing them by index.
std::vector<std::string> RunOracle(const std::vector<Case> &cases) {
    TempDir dir;
    // The unnamed stream is destroyed at the end of this statement, so the script is flushed and
    // closed before python3 runs it.
    std::ofstream(dir.File("oracle.py")) << kOracle;
    {
        // The inner scope closes this stream before the command starts; otherwise the last cases
        // could still sit in its buffer.
        std::ofstream in(dir.File("cases.txt"));
        for (const Case &c : cases) {
            in << c.mode << ' ' << HexOrDash(c.key) << ' ' << HexOrDash(c.iv) << ' ' << HexOrDash(c.aad) << ' '
               << HexOrDash(c.data) << '\n';
        }
    }
    std::string output = RunCommand("/usr/bin/python3 " + dir.File("oracle.py") + " " + dir.File("cases.txt"));
    std::vector<std::string> lines;
    std::istringstream lines_in(output);
    for (std::string line; std::getline(lines_in, line);) {
        // Undoes the mark for an empty result, so that it compares equal to Hex of no bytes.
        lines.push_back(line == "-" ? "" : line);
    }
    return lines;
}

using Cipher = nvx_symmetric_cipher;

Cipher *Make(const Case &c, nvx_allocator *allocator = nvx_default_allocator()) {
    // The cursors refer to the vectors in the case, so the case must outlive the constructor call.
    // An empty aad becomes a cursor of length zero, not a null pointer.
    nvx_byte_cursor key = Cur(c.key), iv = Cur(c.iv), aad = Cur(c.aad);
    if (c.mode == "cbc") {
        return nvx_aes_cbc_256_new(allocator, &key, &iv);
    }
    if (c.mode == "ctr") {
        return nvx_aes_ctr_256_new(allocator, &key, &iv);
    }
    if (c.mode == "gcm") {
        return nvx_aes_gcm_256_new(allocator, &key, &iv, &aad);
    }
    return nvx_aes_keywrap_256_new(allocator, &key);
}

/* Runs the data through encrypt (or decrypt) in pieces of the given size, then finalizes. */
std::vector<uint8_t> RunCipher(Cipher *cipher, const std::vector<uint8_t> &data, size_t piece, bool encrypt, int *result) {
    nvx_byte_buf out;
    // Starting with a capacity of one byte makes the cipher grow the buffer as output is appended.
    nvx_byte_buf_init(&out, nvx_default_allocator(), 1);
    *result = 0;
    // The piece size must not be zero, or the loop would never advance. With 40 bytes and pieces
    // of 16 the calls get 16, 16 and 8; with no data the loop is skipped and only the finalize
    // call runs.
    for (size_t at = 0; at < data.size() && *result == 0; at += piece) {
        nvx_byte_cursor part = nvx_byte_cursor_from_array(data.data() + at, std::min(piece, data.size() - at));
        *result = encrypt ? nvx_symmetric_cipher_encrypt(cipher, part, &out) : nvx_symmetric_cipher_decrypt(cipher, part, &out);
    }
    // Skipped once a piece has failed, so the caller sees the result and the last error of the
    // call that failed first.
    if (*result == 0) {
        *result = encrypt ? nvx_symmetric_cipher_finalize_encryption(cipher, &out)
                          : nvx_symmetric_cipher_finalize_decryption(cipher, &out);
    }
    // Copied out even on failure; callers must look at the result before they trust the bytes.
    std::vector<uint8_t> v(out.buffer, out.buffer + out.len);
    nvx_byte_buf_clean_up(&out);
    return v;
}

class CipherTest : public CalTest {};

}  // namespace

TEST_F(CipherTest, MatchesPythonCryptography) {
    // A fixed seed gives the same cases on every run, so a failing index can be reproduced.
    std::mt19937 rng(31);
    auto random = [&](size_t n) {
        std::vector<uint8_t> v(n);
        for (auto &b : v) {
            b = static_cast<uint8_t>(rng());
        }
        return v;
    };
    std::vector<Case> cases;
    for (const char *mode : {"cbc", "ctr", "gcm"}) {
        std::vector<size_t> lengths;
        // Covers empty input and each remainder modulo the 16-byte block many times over.
        for (size_t n = 0; n <= 300; ++n) {
            lengths.push_back(n);
        }
        lengths.push_back(1 << 20);
        for (size_t n : lengths) {
            Case c{mode, random(32), random(std::string(mode) == "gcm" ? 12 : 16), {}, random(n)};
            // The associated data runs from 0 to 100 bytes as n changes and is empty at n = 0, 101
            // and 202.
            if (c.mode == "gcm") {
                c.aad = random(n % 101);
            }
            if (c.mode == "ctr" && n % 3 == 0) {
                // A counter about to wrap its low 32 bits carries into the bytes above them.
                std::memset(c.iv.data() + 12, 0xFF, 4);
                // For odd n byte 11 is 0xFF too, so the carry goes on into byte 10; for even n it
                // stops there, turning 0x3C into 0x3D. The first block uses the IV as it is, so
                // the wrap shows only in data longer than 16 bytes.
                c.iv[11] = static_cast<uint8_t>(n % 2 ? 0xFF : 0x3C);
            }
            cases.push_back(c);
        }
    }
    // Key wrap takes whole 8-byte units and at least two of them, hence 16, 24 and so on up to 64.
    for (size_t n = 16; n <= 64; n += 8) {
        cases.push_back({"wrap", random(32), {}, {}, random(n)});
    }
    auto lines = RunOracle(cases);
    // Results are matched to cases by index below, so a missing line would shift the rest.
    ASSERT_EQ(cases.size(), lines.size());

    // Sizes below, at and just above the 16-byte block, plus one that passes any of these inputs
    // in a single call.
    const size_t pieces[] = {1, 15, 16, 17, 100, 1 << 20};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        std::string expected = lines[i], expected_tag;
        if (c.mode == "gcm") {
            // For GCM the oracle's line ends with the 16-byte tag as 32 hex digits. The tag has to
            // be taken before the resize cuts it off.
            expected_tag = expected.substr(expected.size() - 32);
            expected.resize(expected.size() - 32);
        }
        // Single-byte pieces over a mebibyte add a million calls and nothing the other sizes miss.
        auto piece_for = [&](size_t k) { return c.data.size() > 4096 && pieces[k % 6] == 1 ? size_t(4093) : pieces[k % 6]; };
        // The case index picks the size. The mebibyte CTR case has index 603: 603 % 6 = 3 encrypts
        // in pieces of 17, while 606 % 6 = 0 would decrypt byte by byte and gets 4093 instead,
        // which is no multiple of 16 either.
        size_t piece = piece_for(i);
        Cipher *cipher = Make(c);
        ASSERT_NE(nullptr, cipher);
        int result = 0;
        auto sealed = RunCipher(cipher, c.data, piece, true, &result);
        ASSERT_EQ(0, result) << c.mode << " " << c.data.size();
        ASSERT_EQ(expected, Hex(sealed.data(), sealed.size())) << c.mode << " length " << c.data.size();
        nvx_byte_cursor tag = nvx_symmetric_cipher_get_tag(cipher);
        if (c.mode == "gcm") {
            ASSERT_EQ(expected_tag, Hex(tag.ptr, tag.len)) << "length " << c.data.size();
        }
        // The tag is copied because the reset below clears the one held by the cipher.
        std::vector<uint8_t> tag_copy(tag.ptr, tag.ptr + tag.len);
        EXPECT_EQ(NVX_SYMMETRIC_CIPHER_FINALIZED, nvx_symmetric_cipher_get_state(cipher));

        // Back again, after a reset, in other pieces.
        ASSERT_EQ(0, nvx_symmetric_cipher_reset(cipher));
        // Decryption needs the expected tag in place before the first piece, and the reset has
        // just removed it.
        if (c.mode == "gcm") {
            nvx_symmetric_cipher_set_tag(cipher, Cur(tag_copy));
        }
        // Moving three places on in a table of six always selects a different entry than
        // encryption used.
        auto opened = RunCipher(cipher, sealed, piece_for(i + 3), false, &result);
        ASSERT_EQ(0, result) << c.mode << " " << c.data.size();
        ASSERT_EQ(Hex(c.data.data(), c.data.size()), Hex(opened.data(), opened.size()));
        nvx_symmetric_cipher_destroy(cipher);
    }
}

// McGrew and Viega's GCM test cases 13 and 14 (256-bit zero key, zero IV).
TEST_F(CipherTest, GcmPublishedVectors) {
    std::vector<uint8_t> key(32, 0), iv(12, 0), block(16, 0);
    struct {
        std::vector<uint8_t> plain;
        const char *cipher, *tag;
    } vectors[] = {
        {{}, "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {block, "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    };
    for (const auto &v : vectors) {
        nvx_byte_cursor k = Cur(key), i = Cur(iv);
        // Passes a null pointer for the associated data, whereas Make passes an empty cursor; both
        // forms have to be accepted.
        Cipher *cipher = nvx_aes_gcm_256_new(nvx_default_allocator(), &k, &i, nullptr);
        ASSERT_NE(nullptr, cipher);
        int result = 0;
        auto sealed = RunCipher(cipher, v.plain, 16, true, &result);
        ASSERT_EQ(0, result);
        EXPECT_EQ(v.cipher, Hex(sealed.data(), sealed.size()));
        nvx_byte_cursor tag = nvx_symmetric_cipher_get_tag(cipher);
        EXPECT_EQ(v.tag, Hex(tag.ptr, tag.len));
        nvx_symmetric_cipher_destroy(cipher);
    }
}

TEST_F(CipherTest, StatesAndErrors) {
    // The parts of this test depend on their order: one CBC cipher is carried from state to state,
    // and the ciphertext sealed first is altered later for the padding check.
    std::vector<uint8_t> key(32, 7), iv(16, 9), data(16, 1);
    nvx_byte_cursor k = Cur(key), i = Cur(iv);
    nvx_byte_buf out;
    nvx_byte_buf_init(&out, nvx_default_allocator(), 64);

    // CBC of one block: a full block of padding follows.
    Cipher *cbc = nvx_aes_cbc_256_new(nvx_default_allocator(), &k, &i);
    ASSERT_EQ(0, nvx_symmetric_cipher_encrypt(cbc, Cur(data), &out));
    // The cipher may emit the block now or hold it back until finalizing; only the total of 32
    // bytes, 16 of data and 16 of padding, is fixed.
    EXPECT_LE(out.len, 16u);
    ASSERT_EQ(0, nvx_symmetric_cipher_finalize_encryption(cbc, &out));
    EXPECT_EQ(32u, out.len);
    // Saved now because the same output buffer is used by the calls that follow.
    std::vector<uint8_t> sealed(out.buffer, out.buffer + out.len);
    EXPECT_EQ(-1, nvx_symmetric_cipher_finalize_encryption(cbc, &out));  // second finalize
    EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
    EXPECT_EQ(-1, nvx_symmetric_cipher_encrypt(cbc, Cur(data), &out));
    EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
    EXPECT_FALSE(nvx_symmetric_cipher_is_good(cbc));
    // Too long an input is refused before anything is read.
    ASSERT_EQ(0, nvx_symmetric_cipher_reset(cbc));
    EXPECT_EQ(-1, nvx_symmetric_cipher_encrypt(cbc, nvx_byte_cursor_from_array(nullptr, size_t(0x7FFFFFFF)), &out));
    EXPECT_EQ(NVX_ERROR_CAL_BUFFER_TOO_LARGE_FOR_ALGORITHM, nvx_last_error());
    // The refusal must leave the cipher usable: the decryption below starts without another reset.
    EXPECT_TRUE(nvx_symmetric_cipher_is_good(cbc));
    // Bad padding: the last block altered.
    sealed[31] ^= 0x55;
    out.len = 0;
    // Decrypting succeeds because padding can be judged only once the last block is known, so the
    // error belongs to the finalize call.
    EXPECT_EQ(0, nvx_symmetric_cipher_decrypt(cbc, Cur(sealed), &out));
    EXPECT_EQ(-1, nvx_symmetric_cipher_finalize_decryption(cbc, &out));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    EXPECT_EQ(NVX_SYMMETRIC_CIPHER_ERROR, nvx_symmetric_cipher_get_state(cbc));
    // An output that cannot grow.
    ASSERT_EQ(0, nvx_symmetric_cipher_reset(cbc));
    uint8_t small[20];
    // This buffer wraps a stack array, so it cannot be enlarged and needs no clean-up.
    nvx_byte_buf fixed = nvx_byte_buf_from_empty_array(small, sizeof(small));
    // The 20 bytes would hold the one block this call can emit, but the cipher asks for more room
    // than that up front and fails without adding output.
    EXPECT_EQ(-1, nvx_symmetric_cipher_encrypt(cbc, Cur(data), &fixed));
    EXPECT_EQ(NVX_ERROR_SHORT_BUFFER, nvx_last_error());
    EXPECT_EQ(0u, fixed.len);
    nvx_symmetric_cipher_destroy(cbc);

    // Material sizes.
    std::vector<uint8_t> key31(31, 1), iv12(12, 0);
    nvx_byte_cursor k31 = Cur(key31), i12 = Cur(iv12);
    EXPECT_EQ(nullptr, nvx_aes_cbc_256_new(nvx_default_allocator(), &k31, &i));
    EXPECT_EQ(NVX_ERROR_CAL_INVALID_KEY_LENGTH_FOR_ALGORITHM, nvx_last_error());
    EXPECT_EQ(nullptr, nvx_aes_keywrap_256_new(nvx_default_allocator(), &k31));
    EXPECT_EQ(NVX_ERROR_CAL_INVALID_KEY_LENGTH_FOR_ALGORITHM, nvx_last_error());
    EXPECT_EQ(nullptr, nvx_aes_gcm_256_new(nvx_default_allocator(), &k, &i, nullptr));
    EXPECT_EQ(NVX_ERROR_CAL_INVALID_CIPHER_MATERIAL_SIZE_FOR_ALGORITHM, nvx_last_error());
    EXPECT_EQ(nullptr, nvx_aes_ctr_256_new(nvx_default_allocator(), &k, &i12));
    EXPECT_EQ(NVX_ERROR_CAL_INVALID_CIPHER_MATERIAL_SIZE_FOR_ALGORITHM, nvx_last_error());

    // Generated material: CTR counts from 1 in its last four bytes.
    Cipher *ctr = nvx_aes_ctr_256_new(nvx_default_allocator(), nullptr, nullptr);
    ASSERT_NE(nullptr, ctr);
    nvx_byte_cursor civ = nvx_symmetric_cipher_get_initialization_vector(ctr);
    ASSERT_EQ(16u, civ.len);
    EXPECT_EQ("00000001", Hex(civ.ptr + 12, 4));
    EXPECT_EQ(32u, nvx_symmetric_cipher_get_key(ctr).len);
    nvx_symmetric_cipher_destroy(ctr);
    Cipher *gcm_generated = nvx_aes_gcm_256_new(nvx_default_allocator(), nullptr, nullptr, nullptr);
    EXPECT_EQ(12u, nvx_symmetric_cipher_get_initialization_vector(gcm_generated).len);
    nvx_symmetric_cipher_destroy(gcm_generated);
    // Destroying null must do nothing; CiphersMadeWithoutARandomSource below relies on it.
    nvx_symmetric_cipher_destroy(nullptr);
    nvx_byte_buf_clean_up(&out);
}

TEST_F(CipherTest, GcmTags) {
    std::vector<uint8_t> key(32, 3), iv(12, 4), aad = {1, 2, 3}, plain(40, 5);
    nvx_byte_cursor k = Cur(key), i = Cur(iv), a = Cur(aad);
    // This one cipher serves the whole test. A reset drops the tag and any error but keeps the
    // key, IV and associated data, which is why later decryptions still match.
    Cipher *gcm = nvx_aes_gcm_256_new(nvx_default_allocator(), &k, &i, &a);
    // A short tag set before encryption gives way to the full computed one.
    uint8_t short_tag[4] = {9, 9, 9, 9};
    nvx_symmetric_cipher_set_tag(gcm, nvx_byte_cursor_from_array(short_tag, 4));
    int result = 0;
    auto sealed = RunCipher(gcm, plain, 7, true, &result);
    ASSERT_EQ(0, result);
    nvx_byte_cursor tag_cursor = nvx_symmetric_cipher_get_tag(gcm);
    ASSERT_EQ(16u, tag_cursor.len);
    // Kept for the decryptions below, since a reset empties the cipher's own tag.
    std::vector<uint8_t> tag(tag_cursor.ptr, tag_cursor.ptr + 16);

    // Empty input with associated data: no ciphertext, a 16-byte tag, and it opens.
    ASSERT_EQ(0, nvx_symmetric_cipher_reset(gcm));
    EXPECT_EQ(0u, nvx_symmetric_cipher_get_tag(gcm).len);
    auto empty = RunCipher(gcm, {}, 1, true, &result);
    EXPECT_TRUE(empty.empty());
    std::vector<uint8_t> empty_tag(nvx_symmetric_cipher_get_tag(gcm).ptr, nvx_symmetric_cipher_get_tag(gcm).ptr + 16);
    ASSERT_EQ(0, nvx_symmetric_cipher_reset(gcm));
    nvx_symmetric_cipher_set_tag(gcm, Cur(empty_tag));
    // The output is empty either way, so only the result tells whether the tag was accepted.
    RunCipher(gcm, {}, 1, false, &result);
    EXPECT_EQ(0, result);

    // Decryption without a tag is refused and leaves the cipher ready.
    ASSERT_EQ(0, nvx_symmetric_cipher_reset(gcm));
    nvx_byte_buf out;
    nvx_byte_buf_init(&out, nvx_default_allocator(), 64);
    EXPECT_EQ(-1, nvx_symmetric_cipher_decrypt(gcm, Cur(sealed), &out));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    EXPECT_TRUE(nvx_symmetric_cipher_is_good(gcm));

    // A flipped tag bit: the cipher fails and stays failed.
    auto flipped = tag;
    flipped[15] ^= 1;
    // There is no reset before this: the refused call above must have left the cipher ready to
    // take a tag and decrypt.
    nvx_symmetric_cipher_set_tag(gcm, Cur(flipped));
    RunCipher(gcm, sealed, 16, false, &result);
    EXPECT_EQ(-1, result);
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    EXPECT_EQ(NVX_SYMMETRIC_CIPHER_ERROR, nvx_symmetric_cipher_get_state(gcm));

    // A 12-byte tag is not read past its end: refused as the wrong size, in the error state.
    for (bool with_data : {true, false}) {
        ASSERT_EQ(0, nvx_symmetric_cipher_reset(gcm));
        // Only the cursor's length is short; the 12 bytes themselves are the start of the right
        // tag, so the size alone causes the refusal.
        nvx_symmetric_cipher_set_tag(gcm, nvx_byte_cursor_from_array(tag.data(), 12));
        out.len = 0;
        if (with_data) {
            EXPECT_EQ(-1, nvx_symmetric_cipher_decrypt(gcm, Cur(sealed), &out));
        } else {
            EXPECT_EQ(-1, nvx_symmetric_cipher_finalize_decryption(gcm, &out));
        }
        EXPECT_EQ(NVX_ERROR_CAL_INVALID_CIPHER_MATERIAL_SIZE_FOR_ALGORITHM, nvx_last_error());
        EXPECT_EQ(NVX_SYMMETRIC_CIPHER_ERROR, nvx_symmetric_cipher_get_state(gcm));
    }

    // The right tag, after a reset.
    ASSERT_EQ(0, nvx_symmetric_cipher_reset(gcm));
    // The same ciphertext now opens, which shows that a reset recovers the cipher from the error
    // state and that the earlier failures came from the tags.
    nvx_symmetric_cipher_set_tag(gcm, Cur(tag));
    auto opened = RunCipher(gcm, sealed, 5, false, &result);
    EXPECT_EQ(0, result);
    EXPECT_EQ(Hex(plain.data(), plain.size()), Hex(opened.data(), opened.size()));
    nvx_byte_buf_clean_up(&out);
    nvx_symmetric_cipher_destroy(gcm);
}

TEST_F(CipherTest, KeyWrap) {
    auto kek = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    auto key_data = FromHex("00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f");
    nvx_byte_cursor k = Cur(kek);
    Cipher *wrap = nvx_aes_keywrap_256_new(nvx_default_allocator(), &k);
    ASSERT_NE(nullptr, wrap);
    int result = 0;
    // Pieces of 8 make the cipher collect the key over several calls. The wrapped form is 8 bytes
    // longer than the input, 40 for 32.
    auto wrapped = RunCipher(wrap, key_data, 8, true, &result);
    ASSERT_EQ(0, result);
    EXPECT_EQ("28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21",
              Hex(wrapped.data(), wrapped.size()));
    ASSERT_EQ(0, nvx_symmetric_cipher_reset(wrap));
    auto unwrapped = RunCipher(wrap, wrapped, 40, false, &result);
    ASSERT_EQ(0, result);
    EXPECT_EQ(Hex(key_data.data(), key_data.size()), Hex(unwrapped.data(), unwrapped.size()));

    // Random keys both ways against the oracle.
    std::vector<Case> cases;
    std::mt19937 rng(41);
    for (int n = 0; n < 6; ++n) {
        // Key data of 16, 24 and so on up to 56 bytes.
        std::vector<uint8_t> kk(32), data(16 + 8 * n);
        for (auto &b : kk) b = static_cast<uint8_t>(rng());
        for (auto &b : data) b = static_cast<uint8_t>(rng());
        cases.push_back({"wrap", kk, {}, {}, data});
    }
    auto lines = RunOracle(cases);
    ASSERT_EQ(cases.size(), lines.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        nvx_byte_cursor ck = Cur(cases[i].key);
        Cipher *w = nvx_aes_keywrap_256_new(nvx_default_allocator(), &ck);
        // A piece size above any input here passes the data in one call; unwrapping below uses
        // pieces of 3, which do not line up with the 8-byte units.
        auto out = RunCipher(w, cases[i].data, 1000, true, &result);
        EXPECT_EQ(lines[i], Hex(out.data(), out.size()));
        ASSERT_EQ(0, nvx_symmetric_cipher_reset(w));
        auto back = RunCipher(w, FromHex(lines[i]), 3, false, &result);
        EXPECT_EQ(Hex(cases[i].data.data(), cases[i].data.size()), Hex(back.data(), back.size()));
        nvx_symmetric_cipher_destroy(w);
    }

    // Failures: nothing to wrap, lengths the algorithm cannot take, a flipped bit. Each leaves
    // the cipher failed and the output untouched.
    auto flipped = wrapped;
    // The length stays a valid 40 bytes, so only the integrity check can reject this input.
    flipped[20] ^= 0x04;
    // Wrapping refuses 8 bytes as too short and 20 as no multiple of 8. Unwrapping refuses 16,
    // which would hold just one unit of key data, and 41, again no multiple of 8.
    struct Failure {
        bool encrypt;
        std::vector<uint8_t> input;
    } failures[] = {
        {true, {}}, {false, {}}, {true, std::vector<uint8_t>(8, 1)}, {true, std::vector<uint8_t>(20, 1)},
        {false, std::vector<uint8_t>(16, 1)}, {false, std::vector<uint8_t>(41, 1)}, {false, flipped},
    };
    for (const auto &f : failures) {
        // Each failure leaves the cipher in the error state, so every round has to begin with a
        // reset.
        ASSERT_EQ(0, nvx_symmetric_cipher_reset(wrap));
        nvx_byte_buf out;
        nvx_byte_buf_init(&out, nvx_default_allocator(), 128);
        // The fill makes any stray write visible, and the nonzero length shows whether a failed
        // call moves or resets the end of the output.
        memset(out.buffer, 0xEE, 128);
        out.len = 3;
        // Non-empty input is accepted whatever its length, because key wrap only collects it until
        // finalizing; the failure is expected there.
        if (!f.input.empty()) {
            ASSERT_EQ(0, f.encrypt ? nvx_symmetric_cipher_encrypt(wrap, Cur(f.input), &out)
                                   : nvx_symmetric_cipher_decrypt(wrap, Cur(f.input), &out));
        }
        EXPECT_EQ(-1, f.encrypt ? nvx_symmetric_cipher_finalize_encryption(wrap, &out)
                                : nvx_symmetric_cipher_finalize_decryption(wrap, &out))
            << f.input.size();
        EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
        EXPECT_EQ(NVX_SYMMETRIC_CIPHER_ERROR, nvx_symmetric_cipher_get_state(wrap));
        EXPECT_EQ(3u, out.len);
        // Checks the whole capacity, not just the three bytes in use, so partial output left
        // beyond the length is caught as well.
        for (size_t b = 0; b < 128; ++b) {
            ASSERT_EQ(0xEE, out.buffer[b]) << "byte " << b << " input " << f.input.size();
        }
        nvx_byte_buf_clean_up(&out);
    }
    nvx_symmetric_cipher_destroy(wrap);
}

namespace {

/* Remembers each block's size and, on release, whether the block still held the key. */
struct KeyWatchAllocator {
    // Must stay the first member: the callbacks get a pointer to it and cast that to the whole
    // object.
    nvx_allocator base;
    // Blocks acquired and not yet released; an empty map at the end means nothing leaked.
    std::map<void *, size_t> sizes;
    std::vector<uint8_t> key;
    int releases = 0;
    int releases_holding_key = 0;

    KeyWatchAllocator() {
        // A lambda without captures converts to the plain function pointer the allocator needs, so
        // the object has to be recovered from the first argument.
        base.mem_acquire = [](nvx_allocator *a, size_t size) -> void * {
            auto *self = reinterpret_cast<KeyWatchAllocator *>(a);
            void *p = std::malloc(size);
            self->sizes[p] = size;
            return p;
        };
        base.mem_release = [](nvx_allocator *a, void *ptr) {
            auto *self = reinterpret_cast<KeyWatchAllocator *>(a);
            size_t size = self->sizes[ptr];
            self->sizes.erase(ptr);
            self->releases++;
            const uint8_t *bytes = static_cast<const uint8_t *>(ptr);
            // Writing the bound as i + 8 <= size keeps blocks shorter than 8 bytes from being read
            // past their end.
            for (size_t i = 0; i + 8 <= size; ++i) {
                // Any 8 bytes of the key in a row count.
                for (size_t k = 0; k + 8 <= self->key.size(); k += 8) {
                    if (std::memcmp(bytes + i, self->key.data() + k, 8) == 0) {
                        self->releases_holding_key++;
                        // Moving i to the end stops the outer loop as well, so a block counts once
                        // however many chunks it holds.
                        i = size;
                        break;
                    }
                }
            }
            // Freed only after the scan, since the memory may not be read once it is released.
            std::free(ptr);
        };
        // With only acquire and release on offer, every block this allocator hands out is recorded
        // in sizes and scanned when it comes back.
        base.mem_realloc = nullptr;
        base.mem_calloc = nullptr;
        base.impl = nullptr;
    }
};

}  // namespace

TEST_F(CipherTest, NoReleasedBlockHoldsTheKey) {
    // Declared ahead of the ciphers and alive until they are destroyed, since they release their
    // memory through it. RunCipher's output uses the default allocator and is not watched.
    KeyWatchAllocator watch;
    watch.key = FromHex("8a3c5e7f0b1d2f4e6a8c0e1f3b5d7f9a2c4e6f8a0b2d4f6e8a1c3e5f7b9d1f3e");
    std::vector<uint8_t> iv16(16, 1), iv12(12, 2), aad(5, 3), data(100, 4);
    nvx_byte_cursor k = Cur(watch.key), i16 = Cur(iv16), i12 = Cur(iv12), a = Cur(aad);
    Cipher *ciphers[] = {
        nvx_aes_cbc_256_new(&watch.base, &k, &i16),
        nvx_aes_ctr_256_new(&watch.base, &k, &i16),
        nvx_aes_gcm_256_new(&watch.base, &k, &i12, &a),
        nvx_aes_keywrap_256_new(&watch.base, &k),
    };
    for (Cipher *cipher : ciphers) {
        ASSERT_NE(nullptr, cipher);
        int result = 0;
        // The key wrap gathers its input in a growing buffer: feed it the key itself in pieces.
        auto sealed = RunCipher(cipher, cipher == ciphers[3] ? watch.key : data, 8, true, &result);
        EXPECT_EQ(0, result);
        EXPECT_EQ(0, nvx_symmetric_cipher_reset(cipher));
        // Uses the first 16 key bytes as a tag, so the storage for the tag must also be wiped
        // before it is released.
        nvx_symmetric_cipher_set_tag(cipher, nvx_byte_cursor_from_array(watch.key.data(), 16));
        nvx_symmetric_cipher_destroy(cipher);
    }
    // These checks must follow the destroy calls, which release the last blocks.
    EXPECT_TRUE(watch.sizes.empty());
    // Guards against an empty pass: finding no key means something only if enough blocks were
    // scanned.
    EXPECT_GT(watch.releases, 8);
    EXPECT_EQ(0, watch.releases_holding_key);
}

}  // namespace cipher_test

// Ciphers that must generate a key or an IV while no file descriptor is left for the random device.
int CiphersMadeWithoutARandomSource() {
    std::vector<uint8_t> key(32, 7);
    nvx_byte_cursor k = cal_test::Cur(key);
    struct rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    // Only the soft limit drops to zero. The hard limit is kept so that the process may raise the
    // soft one again afterwards.
    struct rlimit none = {0, saved.rlim_max};
    setrlimit(RLIMIT_NOFILE, &none);
    int failures = 0;
    // Kind 0 has to generate both key and IV; kinds 1 and 2 are given a key and lack only the IV.
    for (int kind = 0; kind < 3; ++kind) {
        nvx_symmetric_cipher *made = kind == 0   ? nvx_aes_cbc_256_new(nvx_default_allocator(), nullptr, nullptr)
                       : kind == 1 ? nvx_aes_ctr_256_new(nvx_default_allocator(), &k, nullptr)
                                   : nvx_aes_gcm_256_new(nvx_default_allocator(), &k, nullptr, nullptr);
        // Adds one only when creation failed with the expected error, so all three kinds must do
        // so for the function to return 0. The error is read before any further library call can
        // change it.
        failures += made == nullptr && nvx_last_error() == NVX_ERROR_RANDOM_GEN_FAILED;
        nvx_symmetric_cipher_destroy(made);
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    return failures == 3 ? 0 : 1;
}

TEST(Cipher, MaterialToGenerateWithNoRandomSourceIsAnError) {
    // A fresh process, so that the random device has not been opened yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code, and _Exit ends it without running exit handlers or
    // static destructors. The lowered limit never touches the parent process.
    EXPECT_EXIT(std::_Exit(CiphersMadeWithoutARandomSource()), ::testing::ExitedWithCode(0), "");
}

