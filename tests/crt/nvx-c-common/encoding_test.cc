/*
 * Checks hex, Base64 and UTF-8 conversion through small helpers that size an output buffer, run
 * one library call and return the text or the result code. Base64 has a scalar and an AVX2 path,
 * so one test starts a helper program twice with a different switch and compares the printed
 * lines, while another covers whichever path this process uses. UTF-8 is checked both in one call
 * and through a decoder that keeps unfinished sequences between updates. Refusals are followed by
 * a look at nvx_last_error(), which must be read before another call can change it.
 */
#include "test_support.h"

#include <nvx/common/cpuid.h>
#include <nvx/common/encoding.h>
#include <nvx/common/string.h>

#include <sstream>

using namespace nvx_test;

namespace {

std::string HexEncode(const std::string &bytes) {
    // Two digits per byte plus one spare, so the buffer is not empty even for empty input.
    Buf out(bytes.size() * 2 + 1);
    nvx_byte_cursor in = Cur(bytes);
    EXPECT_EQ(nvx_hex_encode(&in, out.get()), NVX_OP_SUCCESS);
    return out.str();
}

// The output is copied out whether or not decoding worked, so callers must check the code before
// they trust the bytes. Half the length plus one also covers odd input: 3 digits need 2 bytes and
// get 3 / 2 + 1 = 2.
int HexDecode(const std::string &text, std::string *bytes) {
    Buf out(text.size() / 2 + 1);
    nvx_byte_cursor in = Cur(text);
    int rc = nvx_hex_decode(&in, out.get());
    *bytes = out.str();
    return rc;
}

std::string B64(const std::string &bytes, bool url) {
    // Base64 turns each started group of 3 bytes into 4 characters, so 2n + 4 is enough at any
    // size: 1 byte needs 4 and gets 6.
    Buf out(bytes.size() * 2 + 4);
    nvx_byte_cursor in = Cur(bytes);
    EXPECT_EQ(url ? nvx_base64_url_encode(&in, out.get()) : nvx_base64_encode(&in, out.get()), NVX_OP_SUCCESS);
    return out.str();
}

// Takes no alphabet flag, since the one decoder reads both the standard and the URL form.
int B64Decode(const std::string &text, std::string *bytes) {
    Buf out(text.size() + 4);
    nvx_byte_cursor in = Cur(text);
    int rc = nvx_base64_decode(&in, out.get());
    *bytes = out.str();
    return rc;
}

}  // namespace

TEST(Hex, EncodeDecodeAndOddLength) {
    // The explicit length 3 is needed because the first byte is zero, where a plain C string would
    // end.
    EXPECT_EQ(HexEncode(std::string("\x00\xAB\xFF", 3)), "00abff");
    std::string bytes;
    ASSERT_EQ(HexDecode("00ABff", &bytes), NVX_OP_SUCCESS);
    EXPECT_EQ(bytes, std::string("\x00\xAB\xFF", 3));
    /* Odd length: an implied leading zero. */
    ASSERT_EQ(HexDecode("abc", &bytes), NVX_OP_SUCCESS);
    EXPECT_EQ(bytes, std::string("\x0A\xBC", 2));
    EXPECT_EQ(HexDecode("0g", &bytes), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_HEX_STR);
    // A lone bad digit goes through the odd-length case, which has to check its digit as well.
    EXPECT_EQ(HexDecode("g", &bytes), NVX_OP_ERR);

    // Two bytes need four hex digits, so one byte of room must give the short-buffer error.
    Buf small(1);
    nvx_byte_cursor two = Cur("ab");
    EXPECT_EQ(nvx_hex_encode(&two, small.get()), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_SHORT_BUFFER);

    Buf grow(1);
    nvx_byte_cursor prefix = Cur("P");
    nvx_byte_buf_append_dynamic(grow.get(), &prefix);
    nvx_byte_cursor data = Cur("\x01\x02");
    // The dynamic variant keeps the existing "P" and enlarges the one-byte buffer to fit the four
    // new digits.
    ASSERT_EQ(nvx_hex_encode_append_dynamic(&data, grow.get()), NVX_OP_SUCCESS);
    EXPECT_EQ(grow.str(), "P0102");

    size_t len = 0;
    // Twice 2^63 does not fit in a 64-bit size_t. SIZE_MAX is odd, so rounding it up to an even
    // count would wrap to zero.
    EXPECT_EQ(nvx_hex_compute_encoded_len((size_t)1 << 63, &len), NVX_OP_ERR);
    EXPECT_EQ(nvx_hex_compute_decoded_len(SIZE_MAX, &len), NVX_OP_ERR);
}

TEST(Base64, Rfc4648TestVectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto &[plain, encoded] : vectors) {
        EXPECT_EQ(B64(plain, false), encoded);
        std::string decoded;
        ASSERT_EQ(B64Decode(encoded, &decoded), NVX_OP_SUCCESS) << encoded;
        EXPECT_EQ(decoded, plain);
    }
    EXPECT_EQ(B64("abc", false), "YWJj");
    EXPECT_EQ(B64("ab", false), "YWI=");
    EXPECT_EQ(B64("ab", true), "YWI");
    EXPECT_EQ(B64("a", true), "YQ");
    // The bits of FB FF split into 62, 63 and 60 after zero filling. Values 62 and 63 are where
    // the alphabets differ, giving "-_8" here and "+/8=" in the standard form.
    EXPECT_EQ(B64("\xfb\xff", true), "-_8");
    EXPECT_EQ(B64("\xfb\xff", false), "+/8=");
}

// Padding may be left out, but if present it must complete the group of four exactly. Both
// alphabets may be mixed in one text: "Y-_/" has values 24, 62, 63, 63, which join to the bytes 63
// EF FF. Spaces and newlines are refused, and so is a single character left over after full
// groups, as its 6 bits cannot make a byte.
TEST(Base64, DecodingRules) {
    struct Case {
        const char *text;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"YQ", true, "a"},
        {"YQ==", true, "a"},
        {"YWI", true, "ab"},
        {"YWI=", true, "ab"},
        {"YQ===", false, ""},
        {"Y-_/", true, "\x63\xef\xff"},
        {"YW Jj", false, ""},
        {"YWJj\n", false, ""},
        {"YWJjZ", false, ""},
        {"Y", false, ""},
        {"YQ=A", false, ""},
        {"Y===", false, ""},
    };
    for (const auto &c : cases) {
        std::string bytes;
        int rc = B64Decode(c.text, &bytes);
        EXPECT_EQ(rc == NVX_OP_SUCCESS, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        } else {
            EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_BASE64_STR) << c.text;
        }
    }
    size_t len = 0;
    nvx_byte_cursor text = Cur("Zm9vYmFy");
    ASSERT_EQ(nvx_base64_compute_decoded_len(&text, &len), NVX_OP_SUCCESS);
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(nvx_base64_compute_encoded_len(4, nullptr), NVX_OP_ERR);
    // Eight times 2^61 is 2^64, just past a 64-bit size_t, and overflow is expected even though
    // the encoded length itself would fit.
    EXPECT_EQ(nvx_base64_url_compute_encoded_len((size_t)1 << 61, &len), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_OVERFLOW_DETECTED);

    // The text decodes to 6 bytes, one more than the room given. The cursor is used again here, so
    // computing the length must not have moved it.
    Buf small(5);
    EXPECT_EQ(nvx_base64_decode(&text, small.get()), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_SHORT_BUFFER);
    nvx_byte_cursor plain = Cur("foobar");
    // "foobar" encodes to 8 characters and the buffer holds 7; the length must stay 0 after the
    // failure.
    Buf small_out(7);
    EXPECT_EQ(nvx_base64_encode(&plain, small_out.get()), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_SHORT_BUFFER);
    EXPECT_EQ(small_out->len, 0u);
}

/* Runs the path program with the given switch and returns its lines. */
static std::vector<std::string> RunPath(const char *avx2_value, int *exit_code) {
    // The variable is set in front of the command, so it reaches only the child and leaves this
    // process's own setting alone. The quotes keep a program path with spaces in one piece.
    std::string command = std::string("NVX_COMMON_AVX2=") + avx2_value + " '" NVX_BASE64_PATHS_PROGRAM "'";
    std::string output = RunAndCapture(command, exit_code);
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(Base64, ScalarAndVectorPathsAgreeInSeparateProcesses) {
    int scalar_exit = -1;
    std::vector<std::string> scalar = RunPath("0", &scalar_exit);
    EXPECT_EQ(scalar_exit, 0);
    // One line naming the path, 1025 result lines and one closing line. The check is fatal because
    // front() and back() below need a non-empty vector.
    ASSERT_EQ(scalar.size(), 1 + 1025 + 1u);
    EXPECT_EQ(scalar.front(), "avx2 0");
    // Y and R are 24 and 17, in bits 011000 010001. The first eight give 61 hex and the last four
    // are 0001; the scalar path drops these leftover bits and succeeds.
    EXPECT_EQ(scalar.back(), "YR== ok 1 61");

    if (!nvx_cpu_has_feature(NVX_CPU_FEATURE_AVX2)) {
        GTEST_SKIP() << "processor without AVX2: only the scalar path can run here";
    }
    int vector_exit = -1;
    std::vector<std::string> vector = RunPath("1", &vector_exit);
    EXPECT_EQ(vector_exit, 0);
    ASSERT_EQ(vector.size(), scalar.size());
    EXPECT_EQ(vector.front(), "avx2 1");
    // The first and last lines are left out, because those two differ between the paths by design.
    for (size_t i = 1; i + 1 < scalar.size(); ++i) {
        ASSERT_EQ(vector[i], scalar[i]);
    }
    /* The vector path insists that leftover bits are zero. */
    EXPECT_EQ(vector.back(), "YR== failed NVX_ERROR_INVALID_BASE64_STR");
}

TEST(Base64, CurrentPathHandlesEveryBlockBoundary) {
    /* Whatever path this process uses: lengths around the 24-byte and 32-character blocks, both alphabets. */
    for (size_t len = 0; len < 200; ++len) {
        std::string plain(len, '\0');
        for (size_t i = 0; i < len; ++i) {
            // Since 37 is odd, the values step through all 256 byte values before repeating, and
            // adding len makes each length start from a different byte.
            plain[i] = static_cast<char>(i * 37 + len);
        }
        std::string encoded = B64(plain, false);
        std::string decoded;
        ASSERT_EQ(B64Decode(encoded, &decoded), NVX_OP_SUCCESS) << len;
        EXPECT_EQ(decoded, plain);
        std::string url = B64(plain, true);
        ASSERT_EQ(B64Decode(url, &decoded), NVX_OP_SUCCESS) << len;
        EXPECT_EQ(decoded, plain);
        if (encoded.size() > 8) {
            std::string broken = encoded;
            // The star is in neither alphabet. Putting it in the middle moves it through different
            // blocks as the length grows, so each stretch of the decoder has to notice a bad
            // character.
            broken[encoded.size() / 2] = '*';
            EXPECT_EQ(B64Decode(broken, &decoded), NVX_OP_ERR) << len;
        }
    }
}

namespace {
// user_data must point to a vector of uint32_t. Returning success tells the decoder to carry on
// with the next code point.
int CollectCodepoint(uint32_t codepoint, void *user_data) {
    static_cast<std::vector<uint32_t> *>(user_data)->push_back(codepoint);
    return NVX_OP_SUCCESS;
}
}  // namespace

// The refused rows cover overlong forms (C0 80, E0 80 80), a surrogate (ED A0 80), a continuation
// byte without a lead, a five-byte form, a cut-off sequence and a lead byte followed by plain
// ASCII.
TEST(Utf8, StrictValidationAndDecoding) {
    struct Case {
        std::string bytes;
        bool ok;
    } cases[] = {
        {"plain ascii", true},
        {"\xC0\x80", false},
        {"\xE0\x80\x80", false},
        {"\xED\xA0\x80", false},
        {"\xF0\x9F\x98\x80", true},
        {"\xE2\x82\xAC", true},
        {"\x80", false},
        {"\xF8\x88\x80\x80\x80", false},
        {"\xE2\x82", false},
        {"\xC3\x28", false},
    };
    for (const auto &c : cases) {
        // Null options mean validation only: no code points are delivered, but the verdict is the
        // same.
        EXPECT_EQ(nvx_decode_utf8(Cur(c.bytes), nullptr) == NVX_OP_SUCCESS, c.ok) << c.bytes;
        if (!c.ok) {
            EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_UTF8);
        }
        EXPECT_EQ(nvx_text_is_utf8(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size()), c.ok);
    }

    std::vector<uint32_t> points;
    nvx_utf8_decoder_options options = {CollectCodepoint, &points};
    ASSERT_EQ(nvx_decode_utf8(Cur("a\xF0\x9F\x98\x80"), &options), NVX_OP_SUCCESS);
    EXPECT_EQ(points, (std::vector<uint32_t>{'a', 0x1F600}));

    points.clear();
    nvx_utf8_decoder *decoder = nvx_utf8_decoder_new(nvx_default_allocator(), &options);
    // E2 82 is the start of a three-byte sequence, so only 'x' is delivered now. The two bytes
    // wait in the decoder until AC completes them as 20AC in the next update.
    ASSERT_EQ(nvx_utf8_decoder_update(decoder, Cur("x\xE2\x82")), NVX_OP_SUCCESS);
    EXPECT_EQ(points, (std::vector<uint32_t>{'x'}));
    ASSERT_EQ(nvx_utf8_decoder_update(decoder, Cur("\xAC")), NVX_OP_SUCCESS);
    EXPECT_EQ(points, (std::vector<uint32_t>{'x', 0x20AC}));
    ASSERT_EQ(nvx_utf8_decoder_update(decoder, Cur("\xE2\x82")), NVX_OP_SUCCESS);
    // An update accepts an unfinished sequence because more bytes may follow; only finalize can
    // tell that the text ended too early.
    EXPECT_EQ(nvx_utf8_decoder_finalize(decoder), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_UTF8);
    /* Finalize resets, so the decoder is usable again. */
    EXPECT_EQ(nvx_utf8_decoder_update(decoder, Cur("ok")), NVX_OP_SUCCESS);
    EXPECT_EQ(nvx_utf8_decoder_finalize(decoder), NVX_OP_SUCCESS);
    nvx_utf8_decoder_destroy(decoder);
    nvx_utf8_decoder_destroy(nullptr);

    auto stop = [](uint32_t, void *) -> int { return nvx_raise_error(NVX_ERROR_INVALID_STATE); };
    nvx_utf8_decoder_options stopping = {stop, nullptr};
    EXPECT_EQ(nvx_decode_utf8(Cur("abc"), &stopping), NVX_OP_ERR);
    // The callback's own error must come through unchanged and not be replaced by the UTF-8 error,
    // so a caller can tell bad text from its own stop.
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_STATE);
}
