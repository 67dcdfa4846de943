/*
 * Checks the CBOR decoder and encoder in both directions against byte sequences written as hex
 * text. For decoding, hex is turned into bytes and Walk prints the items as one line of tokens, so
 * a whole structure is compared as a string. For encoding, a callback writes to a fresh encoder
 * and the result is compared as hex. The remaining tests cover what a failure does to the decoder:
 * a wrong type leaves the item readable, while malformed data blocks the decoder until it gets a
 * new source. The byte vectors stay alive for as long as a decoder reads from them.
 */
#include "test_support.h"

#include <nvx/common/big_int.h>
#include <nvx/common/cbor.h>
#include <nvx/common/encoding.h>

#include <cmath>
#include <functional>
#include <sstream>

using namespace nvx_test;

namespace {

// Two digits make one byte, so "1903e8" gives three. A last odd digit is dropped by the division,
// which is why callers need an even number of digits.
std::vector<uint8_t> FromHex(const std::string &hex) {
    std::vector<uint8_t> bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return bytes;
}

// Digits are lower case, high half first, to match the expected texts character by character.
std::string ToHex(nvx_byte_cursor cur) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < cur.len; ++i) {
        out += digits[cur.ptr[i] >> 4];
        out += digits[cur.ptr[i] & 0xF];
    }
    return out;
}

// Seventeen significant digits are enough to tell any two doubles apart, so 1.1 shows as
// 1.1000000000000001 and a rounding error can't hide. NaN and infinity are spelled out because
// their stream output is not the same on every platform.
std::string FormatDouble(double v) {
    if (std::isnan(v)) {
        return "NaN";
    }
    if (std::isinf(v)) {
        return v > 0 ? "Infinity" : "-Infinity";
    }
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

/* Reads every item of the input as a flat list of tokens; "ERROR(code)" ends the list on failure. */
std::string Walk(const std::vector<uint8_t> &bytes) {
    nvx_cbor_decoder *decoder =
        nvx_cbor_decoder_new(nvx_default_allocator(), nvx_byte_cursor_from_array(bytes.data(), bytes.size()));
    std::string out;
    while (nvx_cbor_decoder_get_remaining_length(decoder) > 0) {
        nvx_cbor_type type;
        // A nonzero return is a failure. The walk has to stop there, since a decoder that met
        // malformed data keeps failing until its source is reset.
        if (nvx_cbor_decoder_peek_type(decoder, &type)) {
            out += "ERROR(" + std::string(nvx_error_name(nvx_last_error())) + ")";
            break;
        }
        if (!out.empty()) {
            out += " ";
        }
        // Fresh variables for each item, so a pop that fails can't repeat the number of the item
        // before.
        uint64_t u = 0;
        double d = 0;
        bool b = false;
        nvx_byte_cursor c;
        switch (type) {
            case NVX_CBOR_TYPE_UINT:
                nvx_cbor_decoder_pop_next_unsigned_int_val(decoder, &u);
                out += "uint(" + std::to_string(u) + ")";
                break;
            case NVX_CBOR_TYPE_NEGINT:
                // The raw argument is printed, not the number itself, which is -1 minus the
                // argument: negint(0) stands for -1. This keeps the full 64-bit range printable,
                // although the lowest values don't fit a signed 64-bit integer.
                nvx_cbor_decoder_pop_next_negative_int_val(decoder, &u);
                out += "negint(" + std::to_string(u) + ")";
                break;
            case NVX_CBOR_TYPE_FLOAT:
                nvx_cbor_decoder_pop_next_float_val(decoder, &d);
                out += "float(" + FormatDouble(d) + ")";
                break;
            case NVX_CBOR_TYPE_BYTES:
                nvx_cbor_decoder_pop_next_bytes_val(decoder, &c);
                out += "bytes(" + ToHex(c) + ")";
                break;
            case NVX_CBOR_TYPE_TEXT:
                nvx_cbor_decoder_pop_next_text_val(decoder, &c);
                out += "text(" + Str(c) + ")";
                break;
            case NVX_CBOR_TYPE_ARRAY_START:
                // Just the head is taken and u gets the element count. The elements follow as
                // items of their own in later rounds, which is what makes the list flat.
                nvx_cbor_decoder_pop_next_array_start(decoder, &u);
                out += "array(" + std::to_string(u) + ")";
                break;
            case NVX_CBOR_TYPE_MAP_START:
                nvx_cbor_decoder_pop_next_map_start(decoder, &u);
                out += "map(" + std::to_string(u) + ")";
                break;
            case NVX_CBOR_TYPE_TAG:
                nvx_cbor_decoder_pop_next_tag_val(decoder, &u);
                out += "tag(" + std::to_string(u) + ")";
                break;
            case NVX_CBOR_TYPE_BOOL:
                nvx_cbor_decoder_pop_next_boolean_val(decoder, &b);
                out += b ? "true" : "false";
                break;
            default:
                // Adding the length of the prefix to the pointer skips its 14 characters, so
                // NVX_CBOR_TYPE_BREAK prints as BREAK.
                out += nvx_cbor_type_cstr(type) + strlen("NVX_CBOR_TYPE_");
                // One element is consumed, not a whole item. For an indefinite start that is the
                // start byte alone, so its contents and the break are still walked.
                nvx_cbor_decoder_consume_next_single_element(decoder);
        }
    }
    nvx_cbor_decoder_destroy(decoder);
    return out;
}

// Gives the decimal text of one integer in plain or tagged form, or "ERROR" if it can't be read. A
// decoded value belongs to the caller and is destroyed here.
std::string BigIntegerText(const std::vector<uint8_t> &bytes) {
    nvx_cbor_decoder *decoder =
        nvx_cbor_decoder_new(nvx_default_allocator(), nvx_byte_cursor_from_array(bytes.data(), bytes.size()));
    nvx_big_integer *value = nullptr;
    std::string text = "ERROR";
    if (nvx_cbor_decoder_pop_next_big_integer_val(decoder, &value) == NVX_OP_SUCCESS) {
        // The buffer starts with no capacity, so the append has to make room for the digits.
        Buf out(0);
        nvx_byte_buf_append_big_integer(out.get(), value);
        text = out.str();
        nvx_big_integer_destroy(value);
    }
    nvx_cbor_decoder_destroy(decoder);
    return text;
}

}  // namespace

/* Every row of RFC 8949 appendix A, as the flat item list this decoder reports. */
TEST(Cbor, DecoderReadsEveryAppendixARow) {
    // The top three bits of the first byte are the major type and the low five the argument or its
    // size. In "1903e8", 0x19 is type 0 with a two-byte argument, and 0x03e8 is 1000.
    const std::pair<const char *, const char *> rows[] = {
        {"00", "uint(0)"},
        {"01", "uint(1)"},
        {"0a", "uint(10)"},
        {"17", "uint(23)"},
        {"1818", "uint(24)"},
        {"1819", "uint(25)"},
        {"1864", "uint(100)"},
        {"1903e8", "uint(1000)"},
        {"1a000f4240", "uint(1000000)"},
        {"1b000000e8d4a51000", "uint(1000000000000)"},
        {"1bffffffffffffffff", "uint(18446744073709551615)"},
        {"c249010000000000000000", "tag(2) bytes(010000000000000000)"},
        {"3bffffffffffffffff", "negint(18446744073709551615)"},
        {"c349010000000000000000", "tag(3) bytes(010000000000000000)"},
        {"20", "negint(0)"},
        {"29", "negint(9)"},
        {"3863", "negint(99)"},
        {"3903e7", "negint(999)"},
        {"f90000", "float(0)"},
        {"f98000", "float(-0)"},
        {"f93c00", "float(1)"},
        {"fb3ff199999999999a", "float(1.1000000000000001)"},
        {"f93e00", "float(1.5)"},
        {"f97bff", "float(65504)"},
        {"fa47c35000", "float(100000)"},
        {"fa7f7fffff", "float(3.4028234663852886e+38)"},
        {"fb7e37e43c8800759c", "float(1.0000000000000001e+300)"},
        {"f90001", "float(5.9604644775390625e-08)"},
        {"f90400", "float(6.103515625e-05)"},
        {"f9c400", "float(-4)"},
        {"fbc010666666666666", "float(-4.0999999999999996)"},
        {"f97c00", "float(Infinity)"},
        {"f97e00", "float(NaN)"},
        {"f9fc00", "float(-Infinity)"},
        {"fa7f800000", "float(Infinity)"},
        {"fa7fc00000", "float(NaN)"},
        {"faff800000", "float(-Infinity)"},
        {"fb7ff0000000000000", "float(Infinity)"},
        {"fb7ff8000000000000", "float(NaN)"},
        {"fbfff0000000000000", "float(-Infinity)"},
        {"f4", "false"},
        {"f5", "true"},
        {"f6", "NULL"},
        {"f7", "UNDEFINED"},
        /* Unassigned simple values have no item type here: the reader refuses them. */
        {"f0", "ERROR(NVX_ERROR_INVALID_CBOR)"},
        {"f8ff", "ERROR(NVX_ERROR_INVALID_CBOR)"},
        {"c074323031332d30332d32315432303a30343a30305a", "tag(0) text(2013-03-21T20:04:00Z)"},
        {"c11a514b67b0", "tag(1) uint(1363896240)"},
        {"c1fb41d452d9ec200000", "tag(1) float(1363896240.5)"},
        {"d74401020304", "tag(23) bytes(01020304)"},
        {"d818456449455446", "tag(24) bytes(6449455446)"},
        {"d82076687474703a2f2f7777772e6578616d706c652e636f6d", "tag(32) text(http://www.example.com)"},
        {"40", "bytes()"},
        {"4401020304", "bytes(01020304)"},
        {"60", "text()"},
        {"6161", "text(a)"},
        {"6449455446", "text(IETF)"},
        {"62225c", "text(\"\\)"},
        {"62c3bc", "text(\xc3\xbc)"},
        {"63e6b0b4", "text(\xe6\xb0\xb4)"},
        {"64f0908591", "text(\xf0\x90\x85\x91)"},
        {"80", "array(0)"},
        {"83010203", "array(3) uint(1) uint(2) uint(3)"},
        {"8301820203820405", "array(3) uint(1) array(2) uint(2) uint(3) array(2) uint(4) uint(5)"},
        {"98190102030405060708090a0b0c0d0e0f101112131415161718181819",
         "array(25) uint(1) uint(2) uint(3) uint(4) uint(5) uint(6) uint(7) uint(8) uint(9) uint(10) uint(11) "
         "uint(12) uint(13) uint(14) uint(15) uint(16) uint(17) uint(18) uint(19) uint(20) uint(21) uint(22) "
         "uint(23) uint(24) uint(25)"},
        {"a0", "map(0)"},
        {"a201020304", "map(2) uint(1) uint(2) uint(3) uint(4)"},
        {"a26161016162820203", "map(2) text(a) uint(1) text(b) array(2) uint(2) uint(3)"},
        {"826161a161626163", "array(2) text(a) map(1) text(b) text(c)"},
        {"a56161614161626142616361436164614461656145",
         "map(5) text(a) text(A) text(b) text(B) text(c) text(C) text(d) text(D) text(e) text(E)"},
        {"5f42010243030405ff", "INDEF_BYTES_START bytes(0102) bytes(030405) BREAK"},
        {"7f657374726561646d696e67ff", "INDEF_TEXT_START text(strea) text(ming) BREAK"},
        {"9fff", "INDEF_ARRAY_START BREAK"},
        {"9f018202039f0405ffff",
         "INDEF_ARRAY_START uint(1) array(2) uint(2) uint(3) INDEF_ARRAY_START uint(4) uint(5) BREAK BREAK"},
        {"9f01820203820405ff", "INDEF_ARRAY_START uint(1) array(2) uint(2) uint(3) array(2) uint(4) uint(5) BREAK"},
        {"83018202039f0405ff", "array(3) uint(1) array(2) uint(2) uint(3) INDEF_ARRAY_START uint(4) uint(5) BREAK"},
        {"83019f0203ff820405", "array(3) uint(1) INDEF_ARRAY_START uint(2) uint(3) BREAK array(2) uint(4) uint(5)"},
        {"9f0102030405060708090a0b0c0d0e0f101112131415161718181819ff",
         "INDEF_ARRAY_START uint(1) uint(2) uint(3) uint(4) uint(5) uint(6) uint(7) uint(8) uint(9) uint(10) "
         "uint(11) uint(12) uint(13) uint(14) uint(15) uint(16) uint(17) uint(18) uint(19) uint(20) uint(21) "
         "uint(22) uint(23) uint(24) uint(25) BREAK"},
        {"bf61610161629f0203ffff", "INDEF_MAP_START text(a) uint(1) text(b) INDEF_ARRAY_START uint(2) uint(3) BREAK BREAK"},
        {"826161bf61626163ff", "array(2) text(a) INDEF_MAP_START text(b) text(c) BREAK"},
        {"bf6346756ef563416d7421ff", "INDEF_MAP_START text(Fun) true text(Amt) negint(1) BREAK"},
    };
    for (const auto &[hex, expected] : rows) {
        std::vector<uint8_t> bytes = FromHex(hex);
        EXPECT_EQ(Walk(bytes), expected) << hex;
        /* Every well-formed row is also skipped whole in one step. */
        if (std::string(expected).find("ERROR") == std::string::npos) {
            // A second decoder is needed because the one in Walk is used up. A tag and its content
            // count as one item, and an indefinite item runs to its matching break, so nothing may
            // remain.
            nvx_cbor_decoder *decoder =
                nvx_cbor_decoder_new(nvx_default_allocator(), nvx_byte_cursor_from_array(bytes.data(), bytes.size()));
            EXPECT_EQ(nvx_cbor_decoder_consume_next_whole_data_item(decoder), NVX_OP_SUCCESS) << hex;
            EXPECT_EQ(nvx_cbor_decoder_get_remaining_length(decoder), 0u) << hex;
            nvx_cbor_decoder_destroy(decoder);
        }
    }
    // Tag 2 holds a positive number n and tag 3 holds -1 - n. The bytes 01 and eight zeros are
    // 2^64, so tag 3 gives -18446744073709551617. The plain negative with argument 2^64 - 1 lands
    // one above that. Tag 5 in the last check is not an integer tag and is refused.
    EXPECT_EQ(BigIntegerText(FromHex("c249010000000000000000")), "18446744073709551616");
    EXPECT_EQ(BigIntegerText(FromHex("3bffffffffffffffff")), "-18446744073709551616");
    EXPECT_EQ(BigIntegerText(FromHex("c349010000000000000000")), "-18446744073709551617");
    EXPECT_EQ(BigIntegerText(FromHex("1bffffffffffffffff")), "18446744073709551615");
    EXPECT_EQ(BigIntegerText(FromHex("20")), "-1");
    EXPECT_EQ(BigIntegerText(FromHex("c5420102")), "ERROR");
}

namespace {
// Runs the callback against a new encoder and returns what it wrote. The hex text is made before
// the encoder is destroyed, so the result does not depend on memory the encoder holds.
std::string Encode(const std::function<void(nvx_cbor_encoder *)> &write) {
    nvx_cbor_encoder *encoder = nvx_cbor_encoder_new(nvx_default_allocator());
    write(encoder);
    std::string hex = ToHex(nvx_cbor_encoder_get_encoded_data(encoder));
    nvx_cbor_encoder_destroy(encoder);
    return hex;
}
// Capturing the value by reference works because Encode calls the function before it returns,
// while the value still exists.
std::string EncodeBig(const char *decimal) {
    nvx_big_integer *value = nvx_big_integer_new_from_cursor(nvx_default_allocator(), Cur(decimal));
    std::string hex = Encode([&](nvx_cbor_encoder *e) { nvx_cbor_encoder_write_big_integer(e, value); });
    nvx_big_integer_destroy(value);
    return hex;
}
}  // namespace

TEST(Cbor, EncoderMatchesAppendixARows) {
    // For negative rows the argument is the encoded one, not the number: 9 stands for -10 and
    // gives 0x20 + 9 = 0x29. 23 is the last argument that fits in the first byte, and 24 already
    // needs a second.
    struct IntRow {
        bool negative;
        uint64_t argument;
        const char *hex;
    } ints[] = {{false, 0, "00"},
                {false, 23, "17"},
                {false, 24, "1818"},
                {false, 100, "1864"},
                {false, 1000, "1903e8"},
                {false, 1000000, "1a000f4240"},
                {false, 1000000000000, "1b000000e8d4a51000"},
                {false, UINT64_MAX, "1bffffffffffffffff"},
                {true, UINT64_MAX, "3bffffffffffffffff"},
                {true, 0, "20"},
                {true, 9, "29"},
                {true, 99, "3863"},
                {true, 999, "3903e7"}};
    for (const auto &row : ints) {
        EXPECT_EQ(Encode([&](nvx_cbor_encoder *e) {
                      row.negative ? nvx_cbor_encoder_write_negint(e, row.argument)
                                   : nvx_cbor_encoder_write_uint(e, row.argument);
                  }),
                  row.hex);
    }
    // The tagged form is used once the argument no longer fits in 64 bits. 2^64 needs tag 2, but
    // -2^64 has the argument 2^64 - 1 and stays a plain negative. One lower needs tag 3.
    EXPECT_EQ(EncodeBig("18446744073709551616"), "c249010000000000000000");
    EXPECT_EQ(EncodeBig("-18446744073709551616"), "3bffffffffffffffff");
    EXPECT_EQ(EncodeBig("-18446744073709551617"), "c349010000000000000000");
    EXPECT_EQ(EncodeBig("18446744073709551615"), "1bffffffffffffffff");
    EXPECT_EQ(EncodeBig("-1"), "20");
    EXPECT_EQ(EncodeBig("0"), "00");

    EXPECT_EQ(Encode([](nvx_cbor_encoder *e) { nvx_cbor_encoder_write_bytes(e, nvx_byte_cursor_from_array("\1\2\3\4", 4)); }),
              "4401020304");
    // An empty cursor with a null pointer is valid and gives just the head byte for length 0.
    EXPECT_EQ(Encode([](nvx_cbor_encoder *e) { nvx_cbor_encoder_write_bytes(e, nvx_byte_cursor{0, nullptr}); }), "40");
    EXPECT_EQ(Encode([](nvx_cbor_encoder *e) { nvx_cbor_encoder_write_text(e, Cur("IETF")); }), "6449455446");
    EXPECT_EQ(Encode([](nvx_cbor_encoder *e) { nvx_cbor_encoder_write_text(e, Cur("\xe6\xb0\xb4")); }), "63e6b0b4");
    EXPECT_EQ(Encode([](nvx_cbor_encoder *e) {
                  // The start writes a head with the count and nothing else, so the caller must
                  // follow it with that many items. A nested array counts as one: the 3 covers the
                  // number 1 and the two arrays.
                  nvx_cbor_encoder_write_array_start(e, 3);
                  nvx_cbor_encoder_write_uint(e, 1);
                  nvx_cbor_encoder_write_array_start(e, 2);
                  nvx_cbor_encoder_write_uint(e, 2);
                  nvx_cbor_encoder_write_uint(e, 3);
                  nvx_cbor_encoder_write_array_start(e, 2);
                  nvx_cbor_encoder_write_uint(e, 4);
                  nvx_cbor_encoder_write_uint(e, 5);
              }),
              "8301820203820405");
    EXPECT_EQ(Encode([](nvx_cbor_encoder *e) {
                  // The count is in pairs, so two entries need four items, written as key then
                  // value.
                  nvx_cbor_encoder_write_map_start(e, 2);
                  nvx_cbor_encoder_write_text(e, Cur("a"));
                  nvx_cbor_encoder_write_uint(e, 1);
                  nvx_cbor_encoder_write_text(e, Cur("b"));
                  nvx_cbor_encoder_write_array_start(e, 2);
                  nvx_cbor_encoder_write_uint(e, 2);
                  nvx_cbor_encoder_write_uint(e, 3);
              }),
              "a26161016162820203");
    EXPECT_EQ(Encode([](nvx_cbor_encoder *e) {
                  // No count is given here, so the break at the end is what closes the map.
                  nvx_cbor_encoder_write_indef_map_start(e);
                  nvx_cbor_encoder_write_text(e, Cur("Fun"));
                  nvx_cbor_encoder_write_bool(e, true);
                  nvx_cbor_encoder_write_text(e, Cur("Amt"));
                  nvx_cbor_encoder_write_negint(e, 1);
                  nvx_cbor_encoder_write_break(e);
              }),
              "bf6346756ef563416d7421ff");
    EXPECT_EQ(Encode([](nvx_cbor_encoder *e) {
                  // Three starts with no contents or breaks give exactly three bytes: the encoder
                  // writes what it is told and does not complete open items.
                  nvx_cbor_encoder_write_indef_bytes_start(e);
                  nvx_cbor_encoder_write_indef_text_start(e);
                  nvx_cbor_encoder_write_indef_array_start(e);
              }),
              "5f7f9f");
    EXPECT_EQ(Encode([](nvx_cbor_encoder *e) {
                  nvx_cbor_encoder_write_bool(e, false);
                  nvx_cbor_encoder_write_bool(e, true);
                  nvx_cbor_encoder_write_null(e);
                  nvx_cbor_encoder_write_undefined(e);
              }),
              "f4f5f6f7");
    EXPECT_EQ(Encode([](nvx_cbor_encoder *e) {
                  // The tag is a head of its own, and the item written next becomes its content.
                  nvx_cbor_encoder_write_tag(e, 1);
                  nvx_cbor_encoder_write_uint(e, 1363896240);
              }),
              "c11a514b67b0");

    /* A long text grows the 256-byte buffer. */
    std::string long_text(1000, 'q');
    std::string hex = Encode([&](nvx_cbor_encoder *e) { nvx_cbor_encoder_write_text(e, Cur(long_text)); });
    // 1000 is 0x03e8 and needs a two-byte length, so the head is 0x79 and two more bytes. With the
    // text that is 1003 bytes, at two digits each.
    EXPECT_EQ(hex.substr(0, 6), "7903e8");
    EXPECT_EQ(hex.size(), (3 + 1000) * 2u);
}

TEST(Cbor, DoublesTakeTheShortestLosslessForm) {
    // Whole numbers become integers where they fit: 4294967295 is the largest positive row to do
    // so, while 4294967296 is written as a float. On the negative side -4294967296 still fits, as
    // its argument is 4294967295. Other values use a single if it holds them exactly, as with 1.5,
    // and a double if not, as with 0.1. Negative zero equals zero and takes the integer form 00.
    struct Row {
        double value;
        const char *hex;
    } rows[] = {
        {1.0, "01"},
        {1.5, "fa3fc00000"},
        {0.1, "fb3fb999999999999a"},
        {4294967296.0, "fa4f800000"},
        {4294967295.0, "1affffffff"},
        {-1.0, "20"},
        {-4294967296.0, "3affffffff"},
        {-0.0, "00"},
        {INFINITY, "fa7f800000"},
        {1.0e300, "fb7e37e43c8800759c"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(Encode([&](nvx_cbor_encoder *e) { nvx_cbor_encoder_write_float(e, row.value); }), row.hex)
            << row.value;
    }
    // The head alone is compared, because the sign and payload bits of a NaN may differ between
    // platforms.
    std::string nan = Encode([](nvx_cbor_encoder *e) { nvx_cbor_encoder_write_float(e, NAN); });
    EXPECT_EQ(nan.substr(0, 2), "fa");
}

TEST(Cbor, BigDecimalsRoundTrip) {
    nvx_big_decimal *value = nvx_big_decimal_new_from_cursor(nvx_default_allocator(), Cur("273.15"));
    std::string hex = Encode([&](nvx_cbor_encoder *e) { nvx_cbor_encoder_write_big_decimal(e, value); });
    /* RFC 8949 section 3.4.4: 273.15 is 4([-2, 27315]). */
    EXPECT_EQ(hex, "c48221196ab3");
    std::vector<uint8_t> bytes = FromHex(hex);
    nvx_cbor_decoder *decoder =
        nvx_cbor_decoder_new(nvx_default_allocator(), nvx_byte_cursor_from_array(bytes.data(), bytes.size()));
    nvx_big_decimal *decoded = nullptr;
    ASSERT_EQ(nvx_cbor_decoder_pop_next_big_decimal_val(decoder, &decoded), NVX_OP_SUCCESS);
    // The encoded form is compared by value after decoding. Both decimals are separate objects and
    // need their own destroy.
    EXPECT_TRUE(nvx_big_decimal_eq(decoded, value));
    nvx_big_decimal_destroy(decoded);
    nvx_cbor_decoder_destroy(decoder);
    nvx_big_decimal_destroy(value);

    /* Indefinite form, and a three-element fraction that leaves the decoder where it was. */
    std::vector<uint8_t> indefinite = FromHex("c49f21196ab3ff");
    decoder = nvx_cbor_decoder_new(nvx_default_allocator(), nvx_byte_cursor_from_array(indefinite.data(), indefinite.size()));
    ASSERT_EQ(nvx_cbor_decoder_pop_next_big_decimal_val(decoder, &decoded), NVX_OP_SUCCESS);
    EXPECT_EQ(decoded->exponent, -2);
    nvx_big_decimal_destroy(decoded);
    nvx_cbor_decoder_destroy(decoder);

    // The rows hold three elements, three in indefinite form, none, one in indefinite form, one
    // with a count, and the wrong tag. Spaces are removed and an odd digit count is padded with 0,
    // so the first row becomes c48321010200.
    for (const char *bad : {"c4832101020", "c49f210102ff", "c49fff", "c49f21ff", "c481 21", "c5822101"}) {
        std::string compact;
        for (const char *p = bad; *p; ++p) {
            if (*p != ' ') {
                compact += *p;
            }
        }
        if (compact.size() % 2) {
            compact += "0";
        }
        std::vector<uint8_t> input = FromHex(compact);
        decoder = nvx_cbor_decoder_new(nvx_default_allocator(), nvx_byte_cursor_from_array(input.data(), input.size()));
        EXPECT_EQ(nvx_cbor_decoder_pop_next_big_decimal_val(decoder, &decoded), NVX_OP_ERR) << bad;
        // By the time an error is found, the tag and some elements have been read. The unconsumed
        // length must still be the full input, so a caller can try to read the item another way.
        EXPECT_EQ(nvx_cbor_decoder_get_unconsumed_length(decoder), input.size()) << bad;
        nvx_cbor_decoder_destroy(decoder);
    }
    // The same three-element case without padding, which also checks the error code.
    std::vector<uint8_t> three = FromHex("c483210102");
    decoder = nvx_cbor_decoder_new(nvx_default_allocator(), nvx_byte_cursor_from_array(three.data(), three.size()));
    EXPECT_EQ(nvx_cbor_decoder_pop_next_big_decimal_val(decoder, &decoded), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_CBOR);
    EXPECT_EQ(nvx_cbor_decoder_get_remaining_length(decoder), three.size());
    nvx_cbor_decoder_destroy(decoder);
}

TEST(Cbor, TypeMismatchTruncationAndLimits) {
    std::vector<uint8_t> text = FromHex("6449455446");
    nvx_cbor_decoder *decoder = nvx_cbor_decoder_new(nvx_default_allocator(), nvx_byte_cursor_from_array(text.data(), text.size()));
    uint64_t u = 0;
    // Asking for the wrong type is not fatal. The item stays in place with its full 5 bytes, head
    // included, and is read as text below.
    EXPECT_EQ(nvx_cbor_decoder_pop_next_unsigned_int_val(decoder, &u), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_CBOR_UNEXPECTED_TYPE);
    EXPECT_EQ(nvx_cbor_decoder_get_unconsumed_length(decoder), 5u);
    nvx_cbor_type type;
    ASSERT_EQ(nvx_cbor_decoder_peek_type(decoder, &type), NVX_OP_SUCCESS);
    EXPECT_EQ(type, NVX_CBOR_TYPE_TEXT);
    nvx_byte_cursor value;
    ASSERT_EQ(nvx_cbor_decoder_pop_next_text_val(decoder, &value), NVX_OP_SUCCESS);
    EXPECT_EQ(Str(value), "IETF");
    EXPECT_EQ(nvx_cbor_decoder_get_unconsumed_length(decoder), 0u);

    /* A truncated item fails and stays failed until the source is reset. */
    std::vector<uint8_t> truncated = FromHex("1903");
    // 0x19 announces a two-byte argument but one byte follows.
    nvx_cbor_decoder_reset_src(decoder, nvx_byte_cursor_from_array(truncated.data(), truncated.size()));
    EXPECT_EQ(nvx_cbor_decoder_pop_next_unsigned_int_val(decoder, &u), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_CBOR);
    // Clearing the error first shows that the next call raises it again, instead of the old one
    // still being visible.
    nvx_reset_error();
    EXPECT_EQ(nvx_cbor_decoder_peek_type(decoder, &type), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_CBOR);
    EXPECT_EQ(nvx_cbor_decoder_consume_next_whole_data_item(decoder), NVX_OP_ERR);
    std::vector<uint8_t> good = FromHex("1903e8");
    // A new source also clears the failed state, so one decoder can be used for many inputs.
    nvx_cbor_decoder_reset_src(decoder, nvx_byte_cursor_from_array(good.data(), good.size()));
    ASSERT_EQ(nvx_cbor_decoder_pop_next_unsigned_int_val(decoder, &u), NVX_OP_SUCCESS);
    EXPECT_EQ(u, 1000u);

    /* Array and map counts above 10,000 are refused (the start is consumed). */
    struct Limit {
        // 0x2710 is 10000, the last count allowed, and 0x2711 is 10001. The heads 99 and b9 are an
        // array and a map with a two-byte count. For the map the limit counts pairs, not items.
        const char *hex;
        bool map;
        bool ok;
    } limits[] = {{"992710", false, true}, {"992711", false, false}, {"b92710", true, true}, {"b92711", true, false}};
    for (const auto &limit : limits) {
        std::vector<uint8_t> bytes = FromHex(limit.hex);
        nvx_cbor_decoder_reset_src(decoder, nvx_byte_cursor_from_array(bytes.data(), bytes.size()));
        int rc = limit.map ? nvx_cbor_decoder_pop_next_map_start(decoder, &u) : nvx_cbor_decoder_pop_next_array_start(decoder, &u);
        EXPECT_EQ(rc == NVX_OP_SUCCESS, limit.ok) << limit.hex;
        if (!limit.ok) {
            EXPECT_EQ(nvx_last_error(), NVX_ERROR_CBOR_RESOURCE_LIMIT_EXCEEDED);
            // The count is delivered even when it is refused. The head was the whole input and has
            // been consumed, so the following peek has nothing to read.
            EXPECT_EQ(u, 10001u);
            EXPECT_EQ(nvx_cbor_decoder_peek_type(decoder, &type), NVX_OP_ERR);
        }
    }

    /* Skipping: 128 nested levels (127 arrays and the innermost scalar) pass, 129 fail. */
    for (int levels : {128, 129}) {
        // 0x81 is an array with one element. For 128 levels, 127 of them are wrapped around the
        // final 0, so the limit falls on the scalar itself.
        std::vector<uint8_t> nested(levels - 1, 0x81);
        nested.push_back(0x00);
        nvx_cbor_decoder_reset_src(decoder, nvx_byte_cursor_from_array(nested.data(), nested.size()));
        int rc = nvx_cbor_decoder_consume_next_whole_data_item(decoder);
        if (levels == 128) {
            EXPECT_EQ(rc, NVX_OP_SUCCESS);
            // Success must also mean that the innermost item was consumed, not just the outer
            // head.
            EXPECT_EQ(nvx_cbor_decoder_get_remaining_length(decoder), 0u);
        } else {
            EXPECT_EQ(rc, NVX_OP_ERR);
            EXPECT_EQ(nvx_last_error(), NVX_ERROR_CBOR_RESOURCE_LIMIT_EXCEEDED);
        }
    }
    /* A hostile definite count runs out of data instead of looping. */
    std::vector<uint8_t> hostile = FromHex("9bffffffffffffffff00");
    nvx_cbor_decoder_reset_src(decoder, nvx_byte_cursor_from_array(hostile.data(), hostile.size()));
    EXPECT_EQ(nvx_cbor_decoder_consume_next_whole_data_item(decoder), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_CBOR);
    nvx_cbor_decoder_destroy(decoder);

    EXPECT_STREQ(nvx_cbor_type_cstr(NVX_CBOR_TYPE_MAP_START), "NVX_CBOR_TYPE_MAP_START");
    // A value outside the known types gives a fixed text, so the result can be printed without a
    // check.
    EXPECT_STREQ(nvx_cbor_type_cstr(static_cast<nvx_cbor_type>(17)), "<UNKNOWN TYPE>");
}
