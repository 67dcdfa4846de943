// Character, wide-character and binary output. Built twice: with 4-byte UTF-32
// units and with 2-byte UTF-16 units; every wide expectation is in units of the
// build's width.

#include "conversion/output_buffers.h"

#include "conversion_test_util.h"
#include "wide_unit.h"

namespace {

using conversion_test::Buffer;
using conversion_test::MessageOf;
using conversion_test::StateOf;

// Bytes per wide unit, 4 or 2. It is signed and 64 bits wide so that it mixes with buffer lengths
// and indicators, which are signed too.
const std::int64_t u = static_cast<std::int64_t>(ombrel::wide::UnitSize());

// The units of a wide buffer as code values.
std::vector<std::uint32_t> Units(const Buffer& buffer, std::size_t count) {
  // Nothing here checks the range, so the caller must keep count times the unit size within the
  // buffer's storage.
  std::vector<std::uint32_t> units;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t value = 0;
    if (u == 2) {
      char16_t unit;
      // The unit is copied out with memcpy because the storage is a byte array, which may not be
      // read through a char16_t pointer.
      std::memcpy(&unit, buffer.bytes.data() + i * 2, 2);
      value = unit;
    } else {
      char32_t unit;
      std::memcpy(&unit, buffer.bytes.data() + i * 4, 4);
      value = unit;
    }
    units.push_back(value);
  }
  return units;
}

// Expected units for plain ASCII text. The input must stay below 0x80: where char is signed, a
// higher byte would widen to a huge value. Codes("he", true) gives 0x68, 0x65, 0.
std::vector<std::uint32_t> Codes(std::string_view ascii, bool terminated) {
  std::vector<std::uint32_t> codes(ascii.begin(), ascii.end());
  if (terminated) {
    codes.push_back(0);
  }
  return codes;
}

TEST(NarrowText, FillsTerminatesAndWarnsOnCut) {
  // The length includes the terminator, so three characters need four bytes, while the indicator
  // counts the characters alone.
  Buffer four(4);
  EXPECT_EQ(DeliverTextAsChar("abc", four.context), SQL_SUCCESS);
  EXPECT_EQ(four.Text(), "abc");
  EXPECT_EQ(four.indicator, 3);
  EXPECT_TRUE(four.context.data_complete);

  Buffer three(3);
  // Three bytes hold two characters and the terminator. The indicator still gives the uncut length
  // 3, from which an application can size a larger buffer.
  EXPECT_EQ(DeliverTextAsChar("abc", three.context), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(three.Text(), "ab");
  EXPECT_EQ(three.indicator, 3);
  EXPECT_STREQ(three.context.warning_state, "01004");
  EXPECT_STREQ(three.context.warning_message, "Output string data right truncation.");
  EXPECT_FALSE(three.context.data_complete);

  // Length 0: nothing written, not even a terminator; even empty text is cut.
  for (const char* text : {"abc", ""}) {
    Buffer zero(0);
    EXPECT_EQ(DeliverTextAsChar(text, zero.context), SQL_SUCCESS_WITH_INFO) << text;
    // 0xEE is the fill of an untouched buffer, so finding it here proves that not even a
    // terminator was stored.
    EXPECT_EQ(zero.bytes[0], 0xEE);
    EXPECT_EQ(zero.indicator, static_cast<SQLLEN>(std::strlen(text)));
  }

  // Without a buffer and with length 0 the call still reports the full length, which is how an
  // application asks for the size first.
  Buffer null_data(0);
  null_data.context.data = nullptr;
  EXPECT_EQ(DeliverTextAsChar("abc", null_data.context), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(null_data.indicator, 3);
}

TEST(NarrowText, PiecewiseReadContinuesWhereTheLastCallStopped) {
  Buffer buffer(4);
  buffer.context.piecewise = true;
  EXPECT_EQ(DeliverTextAsChar("abcdef", buffer.context), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(buffer.Text(), "abc");
  EXPECT_EQ(buffer.indicator, 6);
  // The position counts text only: three characters were stored as data, and the terminator after
  // them is not included.
  EXPECT_EQ(buffer.context.bytes_delivered, 3);

  // The copy carries the position 3 and still points at the same storage and indicator, so the
  // results are read from buffer while the completion flag is read from next. The warning of the
  // first call is cleared so that it cannot be taken for one of the second.
  ConversionContext next = buffer.context;
  next.has_warning = false;
  EXPECT_EQ(DeliverTextAsChar("abcdef", next), SQL_SUCCESS);
  EXPECT_EQ(buffer.Text(), "def");
  EXPECT_EQ(buffer.indicator, 3);
  EXPECT_TRUE(next.data_complete);
}

TEST(NarrowText, NegativeBufferLengthIsRefusedBeforeWriting) {
  Buffer buffer(8);
  buffer.context.buffer_length = -1;
  // StateOf and MessageOf each run the call anew, so the refusal must leave the context fit for a
  // second, identical attempt.
  EXPECT_EQ((StateOf([&] { DeliverTextAsChar("abc", buffer.context); })), "HY090");
  EXPECT_EQ((MessageOf([&] { DeliverTextAsChar("abc", buffer.context); })), "Invalid string or buffer length");
  EXPECT_EQ(buffer.bytes[0], 0xEE);
  // -999 is the indicator's starting value: the refusal comes before the length is reported, not
  // just before the text is written.
  EXPECT_EQ(buffer.indicator, -999);
  // Without a buffer a negative length counts as large enough.
  buffer.context.data = nullptr;
  EXPECT_EQ(DeliverTextAsChar("abc", buffer.context), SQL_SUCCESS);
  EXPECT_EQ(buffer.indicator, 3);
}

TEST(NumericCutRule, CutAfterTheIntegerDigitsWarnsAnyOtherIsOutOfRange) {
  // The length includes the terminator. "123.45" into 4 keeps "123" and loses only the fraction, a
  // warning; into 3 it keeps "12" and the number would read wrongly, an error. "1.0E5" into 5
  // loses its exponent, which changes the value just as much, and a date has no fraction to give
  // up, so losing its last digit is an error.
  struct Case {
    const char* text;
    std::int64_t length;
    const char* state;  // "" means 01004 warning
    const char* written;
  } cases[] = {
      {"123.45", 4, "", "123"}, {"123.45", 3, "22003", "12"}, {"-12.5", 4, "", "-12"},
      {"-12.5", 3, "22003", "-1"}, {"1.0E5", 5, "22003", "1.0E"}, {"1.0E5", 2, "22003", "1"},
      {"12", 2, "22003", "1"},    {"2024-01-01", 10, "22003", "2024-01-0"},
  };
  for (const Case& c : cases) {
    Buffer buffer(c.length);
    // For the 22003 cases the call throws, so the comparison inside the lambda is reached only
    // when the cut is a mere warning; the state is then the empty string.
    std::string state = StateOf([&] {
      EXPECT_EQ(DeliverRenderedTextAsChar(c.text, buffer.context), SQL_SUCCESS_WITH_INFO);
    });
    EXPECT_EQ(state, c.state) << c.text << " into " << c.length;
    if (*c.state == '\0') {
      // A warning is kept in the context instead of being thrown, so it has to be checked
      // separately from the state.
      EXPECT_STREQ(buffer.context.warning_state, "01004");
    }
    // The cut text and the whole length are written either way.
    EXPECT_EQ(buffer.Text(), c.written) << c.text;
    EXPECT_EQ(buffer.indicator, static_cast<SQLLEN>(std::strlen(c.text)));
  }
  // A null buffer of length 0 has no room for any digit.
  Buffer null_data(0);
  null_data.context.data = nullptr;
  EXPECT_EQ((StateOf([&] { DeliverRenderedTextAsChar("7", null_data.context); })), "22003");
  // The length is reported before the error is thrown, so it can be read even after the refusal.
  EXPECT_EQ(null_data.indicator, 1);
}

// A piecewise read of a rendered value, as SQLGetData makes it: each call gets
// the position the last one reached, and the read ends on SQL_SUCCESS. Gives
// the joined pieces (wide pieces as their code values), or "" after 10 calls.
template <typename Deliver>
std::vector<std::uint32_t> ReadInPieces(std::int64_t length, SQLSMALLINT c_type, Deliver&& deliver,
                                        std::vector<SQLLEN>* indicators) {
  // Lengths, positions and indicators are in bytes for both targets; dividing by the unit turns
  // them into characters.
  const std::int64_t unit = c_type == SQL_C_WCHAR ? u : 1;
  std::vector<std::uint32_t> joined;
  std::int64_t delivered = 0;
  for (int call = 0; call < 10; ++call) {
    // A new buffer for each call leaves the position as the only state carried over, so leftovers
    // of an earlier piece cannot pass for new data.
    Buffer buffer(length, c_type);
    buffer.context.piecewise = true;
    buffer.context.bytes_delivered = delivered;
    const SQLRETURN rc = deliver(buffer.context);
    indicators->push_back(buffer.indicator);
    // The indicator is what was still to come before this call, and the buffer takes its length
    // less one terminator; the smaller of the two is what arrived. For "12345.678" with length 7
    // that is min(9, 6) = 6, then min(3, 6) = 3.
    const std::int64_t piece = std::min(buffer.indicator, static_cast<SQLLEN>(length - unit)) / unit;
    if (unit == 1) {
      for (std::int64_t i = 0; i < piece; ++i) joined.push_back(buffer.bytes[static_cast<std::size_t>(i)]);
    } else {
      const auto units = Units(buffer, static_cast<std::size_t>(piece));
      joined.insert(joined.end(), units.begin(), units.end());
    }
    delivered = buffer.context.bytes_delivered;
    if (rc == SQL_SUCCESS) {
      EXPECT_TRUE(buffer.context.data_complete);
      return joined;
    }
    // Before the end, a plain cut warning is the one accepted outcome.
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(buffer.context.warning_state, "01004");
  }
  // An empty result matches none of the expected texts, so a read that never ends fails the
  // comparison instead of hanging the test.
  return {};
}

TEST(NumericCutRule, PiecewiseReadsGoOnPastTheFirstPiece) {
  // Only the first piece answers to the cut rule; the next ones carry the rest,
  // so a reader looping until SQL_SUCCESS gets the whole text and stops.
  struct Case {
    // Each length lets the first piece reach at least the end of the integer digits or whole
    // seconds. "12345.678" splits into "12345." and "678" with 7, and into "12345" and ".678" with
    // 6. "-0.000001" with 3 comes two characters at a time and takes five calls, within the limit
    // of ten.
    const char* text;
    std::int64_t units;  // buffer length in characters, terminator included
  } cases[] = {{"12345.678", 7}, {"12345.678", 6}, {"-0.000001", 3}, {"2024-02-29 12:34:56.789", 21},
               {"2024-02-29 12:34:56.789", 20}, {"1 02:03:04.500000", 12}};
  for (const Case& c : cases) {
    const std::string_view text = c.text;
    std::vector<SQLLEN> narrow_indicators;
    EXPECT_EQ(ReadInPieces(c.units, SQL_C_CHAR,
                           [&](ConversionContext& context) { return DeliverRenderedTextAsChar(text, context); },
                           &narrow_indicators),
              Codes(text, false))
        << text << " in " << c.units;
    // Each piece's indicator is the length still to come.
    EXPECT_EQ(narrow_indicators.front(), static_cast<SQLLEN>(text.size())) << text;
    // Reading the second entry requires that every case takes at least two calls. For "12345.678"
    // with 7 it is 9 - 6 = 3.
    EXPECT_EQ(narrow_indicators[1], static_cast<SQLLEN>(text.size() - static_cast<std::size_t>(c.units - 1))) << text;
    std::vector<SQLLEN> wide_indicators;
    EXPECT_EQ(ReadInPieces(c.units * u, SQL_C_WCHAR,
                           [&](ConversionContext& context) { return DeliverRenderedTextAsWide(text, context); },
                           &wide_indicators),
              Codes(text, false))
        << text << " in " << c.units << " wide units";
    // The wide indicator is in bytes, so the nine characters of "12345.678" count as 18 or 36.
    EXPECT_EQ(wide_indicators.front(), static_cast<SQLLEN>(text.size()) * u) << text;
  }
  // The first piece still refuses a cut into the integer digits, narrow and wide.
  Buffer narrow(5);
  // Five bytes leave room for "1234", one short of the integer digits.
  narrow.context.piecewise = true;
  EXPECT_EQ((StateOf([&] { DeliverRenderedTextAsChar("12345.678", narrow.context); })), "22003");
  Buffer wide(5 * u, SQL_C_WCHAR);
  wide.context.piecewise = true;
  EXPECT_EQ((StateOf([&] { DeliverRenderedTextAsWide("12345.678", wide.context); })), "22003");
  // Outside a piecewise read (a bound column) every call delivers the whole text again.
  Buffer bound(7);
  // Seven bytes hold "12345.", so this is a warning; the position stays 0 and the next fetch
  // starts at the beginning.
  EXPECT_EQ(DeliverRenderedTextAsChar("12345.678", bound.context), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(bound.context.bytes_delivered, 0);
  EXPECT_FALSE(bound.context.data_complete);
}

TEST(WideText, FillsInUnitsAndCountsBytes) {
  // Five characters into room for three units: two and a terminator.
  Buffer buffer(3 * u, SQL_C_WCHAR);
  // The piecewise flag makes the position advance; the three calls below deliver "he", "ll" and
  // "o" through the same context.
  buffer.context.piecewise = true;
  EXPECT_EQ(DeliverTextAsWide("hello", buffer.context), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Units(buffer, 3), Codes("he", true));
  EXPECT_EQ(buffer.indicator, 5 * u);
  // The position is in bytes and leaves out the terminator, although three units were written.
  EXPECT_EQ(buffer.context.bytes_delivered, 2 * u);

  buffer.context.has_warning = false;
  EXPECT_EQ(DeliverTextAsWide("hello", buffer.context), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Units(buffer, 3), Codes("ll", true));
  // Three characters were still to come before this call: "ll" and the "o" that did not fit.
  EXPECT_EQ(buffer.indicator, 3 * u);

  buffer.context.has_warning = false;
  EXPECT_EQ(DeliverTextAsWide("hello", buffer.context), SQL_SUCCESS);
  // The last piece is shorter than the buffer, so only its two units are compared; the third is
  // left over from the call before.
  EXPECT_EQ(Units(buffer, 2), Codes("o", true));
  EXPECT_EQ(buffer.indicator, u);
  EXPECT_TRUE(buffer.context.data_complete);
}

TEST(WideText, BufferBelowOneUnitHoldsNothing) {
  // This covers length 1 with UTF-16 units and lengths 1 to 3 with UTF-32 units. Not even a
  // terminator fits, so the buffer must stay untouched.
  for (std::int64_t length = 1; length < u; ++length) {
    Buffer buffer(length, SQL_C_WCHAR);
    EXPECT_EQ(DeliverTextAsWide("ab", buffer.context), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(buffer.bytes[0], 0xEE);
    EXPECT_EQ(buffer.indicator, 2 * u);
    // A number's text in the same buffer is out of range.
    Buffer number(length, SQL_C_WCHAR);
    EXPECT_EQ((StateOf([&] { DeliverRenderedTextAsWide("12", number.context); })), "22003");
  }
}

TEST(WideText, SupplementaryCharactersTakeTheBuildsUnits) {
  // U+1F600 is one UTF-32 unit or a UTF-16 surrogate pair.
  const std::string text = "a\xF0\x9F\x98\x80";
  // Sixteen bytes suffice for both builds: three UTF-32 units take 12 bytes and four UTF-16 units
  // take 8, terminator included.
  Buffer buffer(16, SQL_C_WCHAR);
  EXPECT_EQ(DeliverTextAsWide(text, buffer.context), SQL_SUCCESS);
  if (u == 2) {
    EXPECT_EQ(buffer.indicator, 6);
    // 0x1F600 less 0x10000 is 0xF600. Its upper bits, 0x3D, are added to 0xD800 and its lower ten
    // bits, 0x200, to 0xDC00.
    EXPECT_EQ(Units(buffer, 4), (std::vector<std::uint32_t>{'a', 0xD83D, 0xDE00, 0}));
  } else {
    EXPECT_EQ(buffer.indicator, 8);
    EXPECT_EQ(Units(buffer, 3), (std::vector<std::uint32_t>{'a', 0x1F600, 0}));
  }
}

TEST(WideText, InvalidUtf8FailsBeforeTheLengthCheckAndWritesNothing) {
  Buffer buffer(16, SQL_C_WCHAR);
  // Text and length are both wrong here, so the state tells which is checked first. 0xC3 opens a
  // two-byte sequence that never ends, and its HY000 wins; with valid text the same length gives
  // HY090.
  buffer.context.buffer_length = -5;
  EXPECT_EQ((StateOf([&] { DeliverTextAsWide("ab\xC3", buffer.context); })), "HY000");
  EXPECT_EQ(buffer.bytes[0], 0xEE);
  EXPECT_EQ((StateOf([&] { DeliverTextAsWide("ab", buffer.context); })), "HY090");
}

TEST(WideReadCache, KeepsTheConvertedTextOfACutReadForItsNextPieces) {
  // The context holds a plain pointer to the cache, so the cache has to outlive the reads that use
  // it.
  WideReadCache cache;
  Buffer buffer(3 * u, SQL_C_WCHAR);
  buffer.context.piecewise = true;
  buffer.context.wide_read_cache = &cache;
  buffer.context.wide_cache_generation = 7;
  buffer.context.wide_cache_column = 2;
  EXPECT_EQ(DeliverTextAsWide("hello", buffer.context), SQL_SUCCESS_WITH_INFO);
  // The read was cut, so the converted text is kept under a key for the pieces to follow.
  ASSERT_TRUE(cache.key.has_value());
  // The same key is filled from the cache, whatever text the cell now gives.
  buffer.context.has_warning = false;
  EXPECT_EQ(DeliverTextAsWide("XXXXX", buffer.context), SQL_SUCCESS_WITH_INFO);
  // "ll" can only come from the kept "hello", read on from the third unit.
  EXPECT_EQ(Units(buffer, 3), Codes("ll", true));
  // Another row generation converts afresh.
  buffer.context.wide_cache_generation = 8;
  // A new row is read from its start; with the old position kept, the read would go on in the
  // middle of the new text.
  buffer.context.bytes_delivered = 0;
  EXPECT_EQ(DeliverTextAsWide("XYZWV", buffer.context), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Units(buffer, 3), Codes("XY", true));
  // A read that fits leaves the cache empty.
  Buffer whole(16 * u, SQL_C_WCHAR);
  // The cut read above has filled the cache again, so the empty key checked below shows that this
  // call cleared it.
  whole.context.wide_read_cache = &cache;
  EXPECT_EQ(DeliverTextAsWide("ok", whole.context), SQL_SUCCESS);
  EXPECT_FALSE(cache.key.has_value());
  // A failing conversion leaves it empty too.
  EXPECT_EQ((StateOf([&] { DeliverTextAsWide("\xFF", buffer.context); })), "HY000");
  EXPECT_FALSE(cache.key.has_value());
}

TEST(HexText, RawBytesAsCharacterText) {
  // With the flag true the bytes are raw and come out as two hex digits each; with false the
  // string already is hex text and is passed on as it stands.
  const BinaryType raw{std::string("\x0A\xFF", 2), true};
  Buffer five(5);
  EXPECT_EQ(DeliverBinaryAsChar(raw, five.context), SQL_SUCCESS);
  EXPECT_EQ(five.Text(), "0AFF");
  EXPECT_EQ(five.indicator, 4);

  Buffer four(4);  // three digits would fit, but only whole pairs are written
  EXPECT_EQ(DeliverBinaryAsChar(raw, four.context), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(four.Text(), "0A");
  EXPECT_EQ(four.indicator, 4);

  // One or two bytes cannot hold a digit pair and a terminator. That is an invalid length, not a
  // cut, and nothing is written. Length 0 below is different: it only asks for the size and gets a
  // warning with the indicator 4.
  for (std::int64_t length : {1, 2}) {
    Buffer small(length);
    EXPECT_EQ(StateOf([&] { DeliverBinaryAsChar(raw, small.context); }), "HY090") << length;
    EXPECT_EQ(small.bytes[0], 0xEE);
  }
  Buffer zero(0);
  EXPECT_EQ(DeliverBinaryAsChar(raw, zero.context), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(zero.indicator, 4);
  EXPECT_EQ(zero.bytes[0], 0xEE);

  // Empty data needs just the terminator, so the three-byte minimum does not apply to it.
  Buffer empty(1);
  EXPECT_EQ(DeliverBinaryAsChar(BinaryType{"", true}, empty.context), SQL_SUCCESS);
  EXPECT_EQ(empty.bytes[0], 0);
  EXPECT_EQ(empty.indicator, 0);
}

TEST(HexText, PiecewiseAndKeptHexText) {
  const BinaryType raw{std::string("\x01\x23\x45\x67", 4), true};
  Buffer buffer(5);
  buffer.context.piecewise = true;
  std::string all;
  SQLRETURN rc;
  // The five-byte buffer takes two pairs per call: "0123" with a warning, then "4567" with
  // success, which ends the loop.
  do {
    buffer.context.has_warning = false;
    rc = DeliverBinaryAsChar(raw, buffer.context);
    all += buffer.Text();
  } while (rc == SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(all, "01234567");

  Buffer kept(5);
  EXPECT_EQ(DeliverBinaryAsChar(BinaryType{"ABCDEF", false}, kept.context), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(kept.Text(), "ABCD");
  // The indicator counts the six hex digits, not the three bytes they stand for.
  EXPECT_EQ(kept.indicator, 6);
}

TEST(HexText, WideHexCountsBytes) {
  const BinaryType raw{std::string("\x0A\xFF", 2), true};
  Buffer whole(5 * u, SQL_C_WCHAR);
  EXPECT_EQ(DeliverBinaryAsWide(raw, whole.context), SQL_SUCCESS);
  EXPECT_EQ(Units(whole, 5), Codes("0AFF", true));
  EXPECT_EQ(whole.indicator, 4 * u);
  // Room for fewer than one pair and a terminator.
  for (std::int64_t length = 1; length < 3 * u; ++length) {
    Buffer small(length, SQL_C_WCHAR);
    EXPECT_EQ(StateOf([&] { DeliverBinaryAsWide(raw, small.context); }), "HY090") << length;
  }
  Buffer kept(16 * u, SQL_C_WCHAR);
  EXPECT_EQ(DeliverBinaryAsWide(BinaryType{"0A1B", false}, kept.context), SQL_SUCCESS);
  EXPECT_EQ(Units(kept, 5), Codes("0A1B", true));
  // Text kept as hex still has to be converted to wide units, and a lone 0xFF cannot be.
  Buffer bad(16 * u, SQL_C_WCHAR);
  EXPECT_EQ(MessageOf([&] { DeliverBinaryAsWide(BinaryType{"\xFF", false}, bad.context); }),
            "Binary value could not be converted to the requested character buffer type.");
  // The length is given because the literal starts with a zero byte, which would otherwise end the
  // string at once. Leading zeros are kept and digits are upper case.
  EXPECT_EQ(EncodeBytesAsHexText(std::string("\x00\x9f\xa0", 3)), "009FA0");
  EXPECT_EQ(EncodeBytesAsHexText(""), "");
}

TEST(BinaryOutput, VariableBytes) {
  // Binary data takes no terminator, so empty data fits into length 0 and succeeds, where empty
  // text would be cut.
  Buffer zero(0, SQL_C_BINARY);
  EXPECT_EQ(DeliverBytesAsBinary("", zero.context), SQL_SUCCESS);
  EXPECT_TRUE(zero.context.data_complete);
  Buffer cut(0, SQL_C_BINARY);
  EXPECT_EQ(DeliverBytesAsBinary("abc", cut.context), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(cut.indicator, 3);
  EXPECT_STREQ(cut.context.warning_message, "Binary data, right truncated");

  Buffer pieces(2, SQL_C_BINARY);
  pieces.context.piecewise = true;
  EXPECT_EQ(DeliverBytesAsBinary("abc", pieces.context), SQL_SUCCESS_WITH_INFO);
  // The length is spelled out because no zero byte follows the data.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pieces.bytes.data()), 2), "ab");
  EXPECT_EQ(pieces.indicator, 3);
  // The same context goes on from position 2, so only "c" is left.
  EXPECT_EQ(DeliverBytesAsBinary("abc", pieces.context), SQL_SUCCESS);
  EXPECT_EQ(pieces.bytes[0], 'c');
  EXPECT_EQ(pieces.bytes[1], 'b');  // no terminator
  EXPECT_EQ(pieces.indicator, 1);
}

TEST(BinaryOutput, FixedImagesAreNeverCut) {
  // The structure is 19 bytes: precision, scale, sign and a sixteen-byte value.
  SQL_NUMERIC_STRUCT numeric{};
  numeric.precision = 5;
  Buffer small(18, SQL_C_BINARY);
  EXPECT_EQ((StateOf([&] { DeliverFixedImage(numeric, small.context); })), "22003");
  EXPECT_EQ(small.bytes[0], 0xEE);
  // A refused image leaves the indicator alone, unlike a refused number text, which reports its
  // length first.
  EXPECT_EQ(small.indicator, -999);

  Buffer fits(19, SQL_C_BINARY);
  EXPECT_EQ(DeliverFixedImage(numeric, fits.context), SQL_SUCCESS);
  EXPECT_EQ(fits.indicator, 19);
  // Precision is the first member, so the first byte of the image is 5.
  EXPECT_EQ(fits.bytes[0], 5);

  Buffer none(0, SQL_C_BINARY);
  none.context.data = nullptr;
  // With no buffer there is nothing to cut, so the call reports the size with a warning instead of
  // failing.
  EXPECT_EQ(DeliverFixedImage(numeric, none.context), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(none.indicator, 19);

  Buffer negative(32, SQL_C_BINARY);
  negative.context.buffer_length = -1;
  EXPECT_EQ((StateOf([&] { DeliverFixedImage(numeric, negative.context); })), "HY090");
}

}  // namespace
