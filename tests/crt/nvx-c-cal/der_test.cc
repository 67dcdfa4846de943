// The DER writer against openssl asn1parse -genconf, the reader against keys and signatures
// made by openssl, and both against hand-made edge cases.

#include "cal_test_util.h"

#include <nvx/cal/der.h>
#include <nvx/common/error.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include "../../support/TestHelpers.h"

using namespace cal_test;

namespace {

// Drives the DER encoder and decoder through their C calls and compares the results as lowercase
// hex. On the writing side a test opens containers, writes elements, closes them in turn and reads
// the finished buffer through Contents; on the reading side a decoder is built over a byte vector
// and stepped with nvx_der_decoder_next before its accessors are asked about the current element.
// Where openssl is the reference, its files go through a temporary directory and its text listing
// is turned into Asn1Line records. Refusals show up as -1 or a null pointer, with the reason left
// in nvx_last_error.
std::string Contents(nvx_der_encoder *encoder) {
    nvx_byte_cursor out;
    EXPECT_EQ(0, nvx_der_encoder_get_contents(encoder, &out));
    return Hex(out.ptr, out.len);
}

std::vector<uint8_t> ReadFile(const std::string &path) { return test_support::ReadFileBytes(path); }

/* One line of asn1parse output: depth, content length, and what it shows after the colon. */
struct Asn1Line {
    int depth;
    size_t length;
    std::string kind;
    std::string value;
};

// Picks fields out of the text by its fixed marks. A line such as "2:d=1  hl=2 l=   1 prim:
// INTEGER           :01" gives depth 1, length 1, kind INTEGER and value 01. Elements come back in
// the order printed, a container before its contents, so callers can index the result by position.
std::vector<Asn1Line> Asn1Parse(const std::string &der_path) {
    std::vector<Asn1Line> out;
    std::istringstream lines(RunCommand("openssl asn1parse -inform DER -in " + der_path));
    for (std::string line; std::getline(lines, line);) {
        Asn1Line l{};
        // The space in " l=" matters: without it the search would stop at "hl=", the header length
        // that stands earlier on the same line.
        size_t d = line.find("d="), len = line.find(" l=");
        // Lines without both marks are not elements and would make the number parsing below throw.
        if (d == std::string::npos || len == std::string::npos) {
            continue;
        }
        l.depth = std::stoi(line.substr(d + 2));
        l.length = std::stoul(line.substr(len + 3));
        // The search starts at the length field, so the match is the colon after "prim" or "cons",
        // and the kind begins two characters later.
        size_t kind = line.find(": ", len);
        size_t colon = line.find(':', kind + 2);
        // A container has no value and so no second colon; its kind then runs to the end of the
        // line.
        l.kind = line.substr(kind + 2, (colon == std::string::npos ? line.size() : colon) - kind - 2);
        // The kind column is padded with blanks, which would spoil a comparison.
        while (!l.kind.empty() && l.kind.back() == ' ') {
            l.kind.pop_back();
        }
        if (colon != std::string::npos) {
            l.value = line.substr(colon + 1);
        }
        out.push_back(l);
    }
    return out;
}

// Brings two hex spellings of one number to a common form: lower case, without leading zero
// digits. It drops digits, not whole octets, so "05" becomes "5" and "00" becomes the empty
// string; the result is fit for comparing values, not for decoding back to bytes.
std::string StripZeros(std::string hex) {
    for (auto &c : hex) {
        c = static_cast<char>(tolower(c));
    }
    size_t first = hex.find_first_not_of('0');
    return first == std::string::npos ? "" : hex.substr(first);
}

class DerTest : public CalTest {};

}  // namespace

TEST_F(DerTest, EncoderMatchesOpensslGenconf) {
    TempDir dir;
    // The stream is a temporary, closed at the end of this statement, so the configuration is
    // complete on disk before openssl reads it.
    std::ofstream(dir.File("gen.cnf")) << "asn1=SEQUENCE:seq\n[seq]\ni=INTEGER:1\nb=BOOLEAN:true\nn=NULL\n"
                                          "o=OID:prime256v1\nos=FORMAT:HEX,OCTETSTRING:0102\n"
                                          "bs=FORMAT:HEX,BITSTRING:ff80\n";
    RunCommand("openssl asn1parse -genconf " + dir.File("gen.cnf") + " -out " + dir.File("gen.der") + " -noout");
    auto expected = ReadFile(dir.File("gen.der"));
    // Stops here if openssl produced nothing, so a failed command is not taken for an encoder
    // mismatch.
    ASSERT_FALSE(expected.empty());

    nvx_der_encoder *encoder = nvx_der_encoder_new(nvx_default_allocator(), 256);
    // The OID is given as encoded content, without tag or length: 0x2a is 1*40+2, then 0x86 0x48
    // is 6*128+72 = 840, and 0xce 0x3d is 78*128+61 = 10045.
    const uint8_t one = 1, oid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07}, octets[] = {1, 2},
                  bits[] = {0xff, 0x80};
    ASSERT_EQ(0, nvx_der_encoder_begin_sequence(encoder));
    ASSERT_EQ(0, nvx_der_encoder_write_unsigned_integer(encoder, nvx_byte_cursor_from_array(&one, 1)));
    ASSERT_EQ(0, nvx_der_encoder_write_boolean(encoder, true));
    ASSERT_EQ(0, nvx_der_encoder_write_null(encoder));
    ASSERT_EQ(0, nvx_der_encoder_write_object_identifier(encoder, nvx_byte_cursor_from_array(oid, sizeof(oid))));
    ASSERT_EQ(0, nvx_der_encoder_write_octet_string(encoder, nvx_byte_cursor_from_array(octets, 2)));
    ASSERT_EQ(0, nvx_der_encoder_write_bit_string(encoder, nvx_byte_cursor_from_array(bits, 2)));
    ASSERT_EQ(0, nvx_der_encoder_end_sequence(encoder));
    std::string got = Contents(encoder);
    EXPECT_EQ(Hex(expected.data(), expected.size()), got);
    // The contents add up to 27 bytes, 0x1b: INTEGER 3, BOOLEAN 3, NULL 2, OID 10, OCTET STRING 4
    // and BIT STRING 5.
    EXPECT_EQ("301b", got.substr(0, 4));
    // The last five bytes are the BIT STRING. Its length is 3 for two data bytes, because the
    // encoder puts an unused-bits octet of 00 in front of them.
    EXPECT_EQ("03030" "0ff80", got.substr(got.size() - 10));
    nvx_der_encoder_destroy(encoder);
}

TEST_F(DerTest, EncoderIntegersLengthsAndContainers) {
    // The magnitude is unsigned, but a DER INTEGER is signed, so a leading octet of 0x80 or more
    // needs a 00 before it: "80" becomes 02 02 00 80 while "7f" stays one octet. An empty
    // magnitude is written as the number zero, with one content octet.
    struct IntCase {
        std::string magnitude, expected;
    } ints[] = {{"80", "02020080"}, {"7f", "02017f"}, {"", "020100"}, {"0102", "02020102"}, {"ff00", "020300ff00"}};
    for (const auto &c : ints) {
        nvx_der_encoder *encoder = nvx_der_encoder_new(nvx_default_allocator(), 16);
        auto magnitude = FromHex(c.magnitude);
        ASSERT_EQ(0, nvx_der_encoder_write_unsigned_integer(encoder, Cur(magnitude)));
        EXPECT_EQ(c.expected, Contents(encoder)) << c.magnitude;
        nvx_der_encoder_destroy(encoder);
    }

    // Steps over the borders between length forms. Up to 127 the length is one octet, 128 to 255
    // takes 81 and one octet, 256 to 65535 takes 82 and two. Above that the encoder goes straight
    // to 84 and four octets: 70000 is 0x11170, written 00011170.
    struct LengthCase {
        size_t body;
        std::string header;
    } lengths[] = {{127, "307f"}, {128, "308180"}, {200, "3081c8"}, {255, "3081ff"}, {256, "30820100"},
                   {65535, "3082ffff"}, {70000, "308400011170"}};
    for (const auto &c : lengths) {
        // The spare 8 bytes cover the longest outer header used here, 6 bytes: tag, 84 and four
        // length octets.
        nvx_der_encoder *encoder = nvx_der_encoder_new(nvx_default_allocator(), c.body + 8);
        // Sizes the data so that the inner OCTET STRING, header included, fills exactly c.body
        // bytes. For 200 the remainder 198 needs one extra length octet, leaving 197 data bytes:
        // 197 + 3 = 200. For 70000 four extra octets leave 69994, and 69994 + 6 = 70000.
        std::vector<uint8_t> body(c.body - 2 - (c.body - 2 >= 128 ? (c.body - 2 > 255 ? (c.body - 2 > 65535 ? 4 : 2) : 1) : 0), 0x5a);
        ASSERT_EQ(0, nvx_der_encoder_begin_sequence(encoder));
        ASSERT_EQ(0, nvx_der_encoder_write_octet_string(encoder, Cur(body)));
        ASSERT_EQ(0, nvx_der_encoder_end_sequence(encoder));
        std::string got = Contents(encoder);
        EXPECT_EQ(c.header, got.substr(0, c.header.size())) << c.body;
        // Two hex digits per byte, for the contents plus the SEQUENCE header; this catches lost or
        // surplus bytes that the prefix check would miss.
        EXPECT_EQ((c.body + c.header.size() / 2) * 2, got.size()) << c.body;
        nvx_der_encoder_destroy(encoder);
    }

    // Context-specific tags, a SET, and nesting as an EC private key has it.
    nvx_der_encoder *encoder = nvx_der_encoder_new(nvx_default_allocator(), 64);
    const uint8_t v = 1;
    ASSERT_EQ(0, nvx_der_encoder_begin_sequence(encoder));
    // A context tag is 0x80 plus its number, plus 0x20 when constructed: constructed 0 gives a0,
    // and primitive 30 below gives 9e.
    ASSERT_EQ(0, nvx_der_encoder_begin_context_aware_tag(encoder, true, 0));
    ASSERT_EQ(0, nvx_der_encoder_write_null(encoder));
    ASSERT_EQ(0, nvx_der_encoder_end_context_aware_tag(encoder));
    ASSERT_EQ(0, nvx_der_encoder_begin_context_aware_tag(encoder, false, 30));
    ASSERT_EQ(0, nvx_der_encoder_end_context_aware_tag(encoder));
    ASSERT_EQ(0, nvx_der_encoder_begin_set(encoder));
    ASSERT_EQ(0, nvx_der_encoder_write_unsigned_integer(encoder, nvx_byte_cursor_from_array(&v, 1)));
    ASSERT_EQ(0, nvx_der_encoder_end_set(encoder));
    nvx_byte_cursor out;
    // The outer SEQUENCE is still open here and its length is not known yet, so there are no
    // contents to hand out.
    EXPECT_EQ(-1, nvx_der_encoder_get_contents(encoder, &out));
    EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
    ASSERT_EQ(0, nvx_der_encoder_end_sequence(encoder));
    // The SEQUENCE holds 11 bytes, 0x0b: a0020500 is 4, 9e00 is 2 and the SET 3103020101 is 5.
    EXPECT_EQ("300ba00205009e00310302010" "1", Contents(encoder));
    // With no container left open, a further end call has nothing to close.
    EXPECT_EQ(-1, nvx_der_encoder_end_sequence(encoder));
    EXPECT_EQ(NVX_ERROR_LIST_EMPTY, nvx_last_error());
    // In a tag octet the low five bits all set (31) announce a tag number continued in later
    // octets, so 30 is the highest number a one-octet tag can carry.
    EXPECT_EQ(-1, nvx_der_encoder_begin_context_aware_tag(encoder, true, 31));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    nvx_der_encoder_destroy(encoder);
}

TEST_F(DerTest, EncoderFailuresWriteNothing) {
    nvx_der_encoder *encoder = nvx_der_encoder_new(nvx_default_allocator(), 6);
    nvx_byte_cursor out;
    EXPECT_EQ(-1, nvx_der_encoder_get_contents(encoder, &out));  // nothing written yet
    EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
    const uint8_t four[4] = {1, 2, 3, 4};
    ASSERT_EQ(0, nvx_der_encoder_write_octet_string(encoder, nvx_byte_cursor_from_array(four, 3)));  // 5 bytes
    // This element needs 3 bytes (04 01 01) and 1 of the 6 is left. It must be refused whole, so
    // the contents read back below still end with the first element.
    EXPECT_EQ(-1, nvx_der_encoder_write_octet_string(encoder, nvx_byte_cursor_from_array(four, 1)));
    EXPECT_EQ(NVX_ERROR_INVALID_BUFFER_SIZE, nvx_last_error());
    EXPECT_EQ("0403010203", Contents(encoder));
    nvx_der_encoder_destroy(encoder);

    // Containers share the fixed capacity: a body that fits its own buffer can still overflow the parent.
    encoder = nvx_der_encoder_new(nvx_default_allocator(), 6);
    ASSERT_EQ(0, nvx_der_encoder_begin_sequence(encoder));
    // The INTEGER takes 2 + 4 = 6 bytes, which just fits the container's buffer. Closing then
    // needs 30 06 in front, 8 bytes in all, against a capacity of 6.
    ASSERT_EQ(0, nvx_der_encoder_write_unsigned_integer(encoder, nvx_byte_cursor_from_array(four, 4)));
    EXPECT_EQ(-1, nvx_der_encoder_end_sequence(encoder));
    EXPECT_EQ(NVX_ERROR_INVALID_BUFFER_SIZE, nvx_last_error());
    // A failed close must not leave a half-written container that can be read as a result.
    EXPECT_EQ(-1, nvx_der_encoder_get_contents(encoder, &out));
    nvx_der_encoder_destroy(encoder);

    // Destroyed with containers open: their buffers are released too (the leak checker watches).
    encoder = nvx_der_encoder_new(nvx_default_allocator(), 32);
    ASSERT_EQ(0, nvx_der_encoder_begin_sequence(encoder));
    ASSERT_EQ(0, nvx_der_encoder_begin_context_aware_tag(encoder, true, 1));
    ASSERT_EQ(0, nvx_der_encoder_write_octet_string(encoder, nvx_byte_cursor_from_array(four, 4)));
    nvx_der_encoder_destroy(encoder);
}

TEST_F(DerTest, DecoderEdgeCases) {
    // Each row is a whole input. Line feeds (0a) after or between elements are skipped, a length
    // may be longer than needed (048101), and empty input parses to nothing. Lengths that are
    // indefinite (80), given in three octets (83) or longer than the data are refused. A negative
    // INTEGER has its own error at the top level but counts as malformed inside a container. A BIT
    // STRING needs its unused-bits octet, and that octet must be 0.
    struct Case {
        const char *hex;
        int error;  // 0: parses
        // Counts containers as well as their contents, since stepping goes down into them:
        // 3006020101020102 gives the SEQUENCE and two INTEGERs, 3 in total.
        size_t tlvs;
    } cases[] = {
        {"02020080", 0, 1},
        {"020180", NVX_ERROR_CAL_DER_UNSUPPORTED_NEGATIVE_INT, 0},
        {"020100", 0, 1},
        {"0200", NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED, 0},
        {"030100", 0, 1},
        {"030101", NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED, 0},
        {"0300", NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED, 0},
        {"3006020101020102", 0, 3},
        {"30060201010201020a0a", 0, 3},
        {"30080201010a0201020a", 0, 3},
        {"3003020180", NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED, 0},  // a fault inside a container
        {"3007020101020102", NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED, 0},
        {"30", NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED, 0},
        {"0480", NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED, 0},
        {"048300000100", NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED, 0},
        {"0485", NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED, 0},
        {"0481", NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED, 0},
        {"048201", NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED, 0},
        {"0484ffffffff00", NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED, 0},
        {"04810100", 0, 1},
        {"0500", 0, 1},
        {"", 0, 0},
    };
    for (const auto &c : cases) {
        auto input = FromHex(c.hex);
        // Clears what an earlier row left behind, so the code read below belongs to this input.
        nvx_reset_error();
        nvx_der_decoder *decoder = nvx_der_decoder_new(nvx_default_allocator(), Cur(input));
        // The whole input is parsed when the decoder is made, so a bad document is refused here
        // rather than while stepping.
        if (c.error) {
            EXPECT_EQ(nullptr, decoder) << c.hex;
            EXPECT_EQ(c.error, nvx_last_error()) << c.hex;
            nvx_der_decoder_destroy(decoder);
            continue;
        }
        ASSERT_NE(nullptr, decoder) << c.hex << " " << nvx_error_name(nvx_last_error());
        size_t count = 0;
        while (nvx_der_decoder_next(decoder)) {
            count++;
        }
        EXPECT_EQ(c.tlvs, count) << c.hex;
        // Stepping past the end keeps returning false.
        EXPECT_FALSE(nvx_der_decoder_next(decoder));
        nvx_der_decoder_destroy(decoder);
    }

    // The lambda returns void because the ASSERT macros leave the enclosing function with a plain
    // return. A failed ASSERT therefore ends this check, not the test around it.
    auto check_integer = [](const char *hex, const char *magnitude) {
        auto input = FromHex(hex);
        nvx_der_decoder *decoder = nvx_der_decoder_new(nvx_default_allocator(), Cur(input));
        ASSERT_NE(nullptr, decoder);
        ASSERT_TRUE(nvx_der_decoder_next(decoder));
        EXPECT_EQ(NVX_DER_INTEGER, nvx_der_decoder_tlv_type(decoder));
        nvx_byte_cursor value;
        ASSERT_EQ(0, nvx_der_decoder_tlv_unsigned_integer(decoder, &value));
        EXPECT_EQ(magnitude, Hex(value.ptr, value.len));
        // The length accessor agrees with the magnitude, not with the octets in the input: 02 02
        // 00 80 reports 1, since the sign octet is dropped.
        EXPECT_EQ(value.len, nvx_der_decoder_tlv_length(decoder));
        nvx_der_decoder_destroy(decoder);
    };
    check_integer("02020080", "80");
    // Zero keeps its one octet and does not shrink to an empty magnitude.
    check_integer("020100", "00");

    // The child count, the BIT STRING's unused-bits octet, and the accessors' type checks.
    auto input = FromHex("300a020101030200ff0401aa");
    // Sets the SEQUENCE length from the real size, so the contents can be edited without counting:
    // 12 bytes give 10.
    input[1] = static_cast<uint8_t>(input.size() - 2);
    nvx_der_decoder *decoder = nvx_der_decoder_new(nvx_default_allocator(), Cur(input));
    ASSERT_NE(nullptr, decoder);
    ASSERT_TRUE(nvx_der_decoder_next(decoder));
    EXPECT_EQ(NVX_DER_SEQUENCE, nvx_der_decoder_tlv_type(decoder));
    EXPECT_EQ(3u, nvx_der_decoder_tlv_count(decoder));
    nvx_byte_cursor value;
    EXPECT_EQ(-1, nvx_der_decoder_tlv_string(decoder, &value));
    EXPECT_EQ(NVX_ERROR_CAL_MISMATCHED_DER_TYPE, nvx_last_error());
    ASSERT_TRUE(nvx_der_decoder_next(decoder));
    bool flag = false;
    EXPECT_EQ(-1, nvx_der_decoder_tlv_boolean(decoder, &flag));
    EXPECT_EQ(NVX_ERROR_CAL_MISMATCHED_DER_TYPE, nvx_last_error());
    // The current element is the INTEGER, which cannot hold wrapped DER.
    EXPECT_EQ(nullptr, nvx_der_decoder_nested_tlv_decoder(decoder));
    ASSERT_TRUE(nvx_der_decoder_next(decoder));
    ASSERT_EQ(0, nvx_der_decoder_tlv_string(decoder, &value));
    // The content is 00 ff; the leading unused-bits octet is left out.
    EXPECT_EQ("ff", Hex(value.ptr, value.len));
    EXPECT_EQ(-1, nvx_der_decoder_tlv_unsigned_integer(decoder, &value));
    ASSERT_TRUE(nvx_der_decoder_next(decoder));
    ASSERT_EQ(0, nvx_der_decoder_tlv_blob(decoder, &value));
    EXPECT_EQ("aa", Hex(value.ptr, value.len));
    nvx_der_decoder_reset(decoder);
    // After a reset the decoder stands before the first element again, so a step is needed before
    // an accessor.
    ASSERT_TRUE(nvx_der_decoder_next(decoder));
    EXPECT_EQ(NVX_DER_SEQUENCE, nvx_der_decoder_tlv_type(decoder));
    nvx_der_decoder_destroy(decoder);

    // Booleans: any non-zero octet is true; one without its octet is refused, not read past.
    for (auto [hex, expected, ok] : {std::tuple{"0101ff", true, true}, {"010101", true, true},
                                    {"010100", false, true}, {"0100", false, false}}) {
        auto b = FromHex(hex);
        decoder = nvx_der_decoder_new(nvx_default_allocator(), Cur(b));
        ASSERT_NE(nullptr, decoder);
        ASSERT_TRUE(nvx_der_decoder_next(decoder));
        // Starts from the opposite value, so a match afterwards proves that the accessor wrote the
        // flag.
        flag = !expected;
        EXPECT_EQ(ok ? 0 : -1, nvx_der_decoder_tlv_boolean(decoder, &flag)) << hex;
        if (ok) {
            EXPECT_EQ(expected, flag) << hex;
        }
        nvx_der_decoder_destroy(decoder);
    }

    // An OCTET STRING holding DER opens as a decoder of its own.
    auto wrapped = FromHex("04053003020105");
    decoder = nvx_der_decoder_new(nvx_default_allocator(), Cur(wrapped));
    ASSERT_TRUE(nvx_der_decoder_next(decoder));
    // The string's 5 bytes, 30 03 02 01 05, are parsed as a separate document with its own
    // position, and the nested decoder has its own destroy call.
    nvx_der_decoder *nested = nvx_der_decoder_nested_tlv_decoder(decoder);
    ASSERT_NE(nullptr, nested);
    ASSERT_TRUE(nvx_der_decoder_next(nested));
    EXPECT_EQ(1u, nvx_der_decoder_tlv_count(nested));
    nvx_der_decoder_destroy(nested);
    nvx_der_decoder_destroy(decoder);
}

// Fifteen nested SEQUENCEs parse; sixteen are refused even when the innermost is empty.
TEST_F(DerTest, DecoderNestingLimit) {
    for (int levels : {15, 16}) {
        std::vector<uint8_t> der;
        for (int i = 0; i < levels; ++i) {
            der.push_back(0x30);
            // Two bytes for each level further in: with 15 levels the outermost length is 28 and
            // the innermost 0. With 16 the outermost is 30, so the one-octet length form still
            // holds.
            der.push_back(static_cast<uint8_t>(2 * (levels - 1 - i)));
        }
        nvx_reset_error();
        nvx_der_decoder *decoder = nvx_der_decoder_new(nvx_default_allocator(), Cur(der));
        if (levels == 15) {
            ASSERT_NE(nullptr, decoder);
            size_t count = 0;
            while (nvx_der_decoder_next(decoder)) {
                count++;
            }
            EXPECT_EQ(15u, count);
        } else {
            EXPECT_EQ(nullptr, decoder);
            EXPECT_EQ(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED, nvx_last_error());
        }
        nvx_der_decoder_destroy(decoder);
    }
}

// An openssl P-256 private key walks SEQUENCE, INTEGER, OCTET STRING, [0], OID, [1], BIT STRING
// with asn1parse's lengths (the BIT STRING one less, for its unused-bits octet); signatures give
// asn1parse's r and s; and a trailing line feed changes nothing.
TEST_F(DerTest, DecoderReadsOpensslKeysAndSignatures) {
    TempDir dir;
    RunCommand("openssl ecparam -name prime256v1 -genkey -noout -outform DER -out " + dir.File("key.der"));
    auto key = ReadFile(dir.File("key.der"));
    auto lines = Asn1Parse(dir.File("key.der"));
    ASSERT_EQ(7u, lines.size());
    const uint8_t expected_tags[] = {0x30, 0x02, 0x04, 0xA0, 0x06, 0xA1, 0x03};
    for (int with_newline = 0; with_newline < 2; ++with_newline) {
        // The second pass appends the line feed to a copy and must meet the same seven elements,
        // then the end.
        auto input = key;
        if (with_newline) {
            input.push_back('\n');
        }
        nvx_der_decoder *decoder = nvx_der_decoder_new(nvx_default_allocator(), Cur(input));
        ASSERT_NE(nullptr, decoder);
        for (size_t i = 0; i < 7; ++i) {
            ASSERT_TRUE(nvx_der_decoder_next(decoder));
            EXPECT_EQ(expected_tags[i], nvx_der_decoder_tlv_type(decoder)) << i;
            // The public point is 65 bytes, a format octet and two coordinates of 32. asn1parse
            // shows 66 and the decoder 65.
            size_t expected_length = lines[i].length - (expected_tags[i] == 0x03 ? 1 : 0);
            EXPECT_EQ(expected_length, nvx_der_decoder_tlv_length(decoder)) << i;
        }
        EXPECT_FALSE(nvx_der_decoder_next(decoder));
        nvx_der_decoder_destroy(decoder);
    }

    RunCommand("openssl ec -inform DER -in " + dir.File("key.der") + " -out " + dir.File("key.pem") + " 2>/dev/null");
    std::ofstream(dir.File("message")) << "message to sign";
    // ECDSA draws a fresh random number per signature, so r and s differ on each run. Repeating
    // makes it very likely that values with and without a leading sign octet are both met.
    for (int i = 0; i < 12; ++i) {
        std::string sig = dir.File("sig" + std::to_string(i));
        RunCommand("openssl dgst -sha256 -sign " + dir.File("key.pem") + " -out " + sig + " " + dir.File("message"));
        auto sig_lines = Asn1Parse(sig);
        ASSERT_EQ(3u, sig_lines.size());
        auto der = ReadFile(sig);
        nvx_der_decoder *decoder = nvx_der_decoder_new(nvx_default_allocator(), Cur(der));
        ASSERT_NE(nullptr, decoder);
        ASSERT_TRUE(nvx_der_decoder_next(decoder));
        EXPECT_EQ(2u, nvx_der_decoder_tlv_count(decoder));
        for (int part = 1; part <= 2; ++part) {
            ASSERT_TRUE(nvx_der_decoder_next(decoder));
            nvx_byte_cursor value;
            ASSERT_EQ(0, nvx_der_decoder_tlv_unsigned_integer(decoder, &value));
            // asn1parse prints upper-case digits and may differ in leading zeros, so both sides
            // are reduced to the bare number first.
            EXPECT_EQ(StripZeros(sig_lines[part].value), StripZeros(Hex(value.ptr, value.len)));
        }
        nvx_der_decoder_destroy(decoder);
    }
}

TEST_F(DerTest, AccessorMisuseStopsTheProcess) {
    // This style runs the test binary again for the child process, which repeats the test body up
    // to the statement, so the input is built anew there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto input = FromHex("30020500");
    // No step has been made, so there is no current element. The expected text is a regular
    // expression, hence the escaped parentheses, and it quotes the failed condition: rewording
    // that condition in the decoder breaks this test.
    EXPECT_DEATH(
        {
            nvx_der_decoder *decoder = nvx_der_decoder_new(nvx_default_allocator(), Cur(input));
            nvx_der_decoder_tlv_type(decoder);
        },
        "decoder->tlv_idx < \\(int\\)decoder->tlvs.length");
    // Two steps lead from the SEQUENCE to the NULL inside it, which has no children to count.
    EXPECT_DEATH(
        {
            nvx_der_decoder *decoder = nvx_der_decoder_new(nvx_default_allocator(), Cur(input));
            nvx_der_decoder_next(decoder);
            nvx_der_decoder_next(decoder);
            nvx_der_decoder_tlv_count(decoder);
        },
        "tlv.tag & NVX_DER_FORM_CONSTRUCTED");
    // A NULL has no contents, so asking for them counts as misuse by the caller and not as a fault
    // of the input.
    EXPECT_DEATH(
        {
            nvx_der_decoder *decoder = nvx_der_decoder_new(nvx_default_allocator(), Cur(input));
            nvx_der_decoder_next(decoder);
            nvx_der_decoder_next(decoder);
            nvx_byte_cursor blob;
            nvx_der_decoder_tlv_blob(decoder, &blob);
        },
        "tlv->tag != NVX_DER_NULL");
}
