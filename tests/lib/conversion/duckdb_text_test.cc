// Value text in the second engine's style and its blob escapes.

#include "conversion/duckdb_blob_escapes.h"

#include <cmath>
#include <limits>

#include "conversion_test_util.h"

namespace {

using conversion_test::MessageOf;
using conversion_test::StateOf;
namespace dt = ombrel::duckdb_text;

// Quotes are forced by an empty text, leading or trailing whitespace, the word null in either case
// tested, a comma, an equals sign, an apostrophe or a bracket. An inner space or a longer word
// such as nulls leaves the text bare.
TEST(DuckDbText, QuotingOfNestedValues) {
  for (const char* text : {"", " a", "a\t", "null", "Null", "a,b", "x=1", "it's", "[x]"}) {
    EXPECT_TRUE(dt::NeedsQuotes(text)) << '"' << text << '"';
  }
  for (const char* text : {"nulls", "abc", "a b", "a-b"}) {
    EXPECT_FALSE(dt::NeedsQuotes(text)) << text;
  }
  std::string out;
  dt::AppendQuoted(out, "it's");
  EXPECT_EQ(out, "'it\\'s'");
  out.clear();
  // The backslash is the escape character, so it must be doubled itself or a reader could not tell
  // it from the start of an escape.
  dt::AppendQuoted(out, "a\\b");
  EXPECT_EQ(out, "'a\\\\b'");
  out.clear();
  // Two appends into one string show that quoting is decided per value and that no separator is
  // added: abc stays bare and 'a,b' follows directly.
  dt::AppendChildText(out, "abc");
  dt::AppendChildText(out, "a,b");
  EXPECT_EQ(out, "abc'a,b'");
}

// Fixed notation covers 0.0001 up to 1e15 and keeps ".0" on whole values; 0.00001 and 1e16 switch
// to an exponent of at least two digits. Digits are the fewest that read back to the same value,
// hence 17 of them for 0.1 + 0.2.
TEST(DuckDbText, FloatingText) {
  struct Case {
    double value;
    // Picks digits at float precision: 0.1f widened to double is about 0.10000000149, yet it must
    // print as 0.1.
    bool single;
    const char* text;
  } cases[] = {{100.0, false, "100.0"},
               {1.5, false, "1.5"},
               {0.0001, false, "0.0001"},
               {0.00001, false, "1e-05"},
               {1e15, false, "1000000000000000.0"},
               {1e16, false, "1e+16"},
               {123456.789e20, false, "1.23456789e+25"},
               {static_cast<double>(0.1f), true, "0.1"},
               {static_cast<double>(1e-5f), true, "1e-05"},
               {-0.0, false, "-0.0"},
               {0.0, false, "0.0"},
               {1.2345678901234568e17, false, "1.2345678901234568e+17"},
               {-2.5, false, "-2.5"},
               {std::numeric_limits<double>::infinity(), false, "inf"},
               {-std::numeric_limits<double>::infinity(), false, "-inf"},
               {std::nan(""), false, "nan"},
               {-std::nan(""), false, "-nan"},
               {123.0, false, "123.0"},
               {0.1 + 0.2, false, "0.30000000000000004"},
               {1e-300, false, "1e-300"}};
  for (const Case& c : cases) {
    EXPECT_EQ(dt::FloatingText(c.value, c.single), c.text) << c.text;
  }
}

TEST(DuckDbText, DecimalsBlobsAndClocks) {
  EXPECT_EQ(dt::DecimalText("12345", 10, 2), "123.45");
  // Width decides the leading zero: 5 with width 10 and scale 3 gives 0.005, while width 3 with
  // scale 3 has no whole digit and gives .005 after the sign.
  EXPECT_EQ(dt::DecimalText("5", 10, 3), "0.005");
  EXPECT_EQ(dt::DecimalText("-5", 3, 3), "-.005");
  EXPECT_EQ(dt::DecimalText("123", 3, 3), ".123");
  EXPECT_EQ(dt::DecimalText("7", 5, 0), "7");
  // A negative scale appends zeros, so 7 at scale -2 is 700.
  EXPECT_EQ(dt::DecimalText("7", 5, -2), "700");
  EXPECT_EQ(dt::DecimalText("-5", 1, 1), "-.5");
  // The length 5 is passed because the data holds a zero byte, where construction from a plain C
  // string would stop.
  EXPECT_EQ(dt::BlobText(std::string("A\x00\x27\x5C\xFF", 5)), "A\\x00\\x27\\x5C\\xFF");
  EXPECT_EQ(dt::BlobText("\"q\""), "\\x22q\\x22");
  std::string fraction;
  // The fraction is in nanoseconds. Trailing zeros go and leading ones stay, so 1000 gives
  // .000001; zero appends nothing, not even the point.
  dt::AppendTrimmedFraction(fraction, 500000000);
  EXPECT_EQ(fraction, ".5");
  fraction.clear();
  dt::AppendTrimmedFraction(fraction, 1000);
  EXPECT_EQ(fraction, ".000001");
  fraction.clear();
  dt::AppendTrimmedFraction(fraction, 0);
  EXPECT_EQ(fraction, "");
  EXPECT_EQ(dt::ClockText(1, 2, 3), "01:02:03");
  // Hours do not wrap at 24: 90061 is 25 * 3600 + 61 seconds.
  EXPECT_EQ(dt::ClockText(90061), "25:01:01");
  EXPECT_EQ(dt::OffsetText(0), "+00");
  EXPECT_EQ(dt::OffsetText(19800), "+05:30");
  EXPECT_EQ(dt::OffsetText(-18000), "-05");
  EXPECT_EQ(dt::OffsetText(3601), "+01:00:01");
}

TEST(DuckDbText, DatesTimestampsAndIntervals) {
  // Year 0 stands for 1 BC, so a year y below 1 prints as 1 - y: -44 becomes 0045.
  EXPECT_EQ(dt::DateText(0, 1, 1), "0001-01-01 (BC)");
  EXPECT_EQ(dt::DateText(-1, 12, 31), "0002-12-31 (BC)");
  EXPECT_EQ(dt::DateText(-44, 3, 15), "0045-03-15 (BC)");
  EXPECT_EQ(dt::DateText(10000, 1, 1), "10000-01-01");
  EXPECT_EQ(dt::DateText(2024, 2, 29), "2024-02-29");
  EXPECT_EQ(dt::TimestampText(2024, 2, 29, 43200, 250000000, true), "2024-02-29 12:00:00.25+00");
  EXPECT_EQ(dt::TimestampText(0, 1, 1, 0, 0, false), "0001-01-01 (BC) 00:00:00");
  EXPECT_EQ(dt::IntervalText(0, 0, 0), "00:00:00");
  // The arguments are months, days and microseconds. 14 months split into 1 year 2 months, and
  // months, days and clock carry their own signs.
  EXPECT_EQ(dt::IntervalText(14, 3, 1500000), "1 year 2 months 3 days 00:00:01.5");
  EXPECT_EQ(dt::IntervalText(-14, 0, 0), "-1 year -2 months");
  EXPECT_EQ(dt::IntervalText(12, 0, 0), "1 year");
  EXPECT_EQ(dt::IntervalText(0, -1, -1000000), "-1 day -00:00:01");
  EXPECT_EQ(dt::IntervalText(0, 0, (25LL * 3600 + 61) * 1000000 + 1), "25:01:01.000001");
  EXPECT_EQ(dt::IntervalText(1, 0, 0), "1 month");
  EXPECT_EQ(dt::IntervalText(0, 1, 0), "1 day");
  EXPECT_EQ(dt::IntervalText(-1, 0, 0), "-1 month");
  EXPECT_EQ(dt::IntervalText(0, 0, -500000), "-00:00:00.5");
  // The minimum has no positive counterpart in 64 bits, so its magnitude needs care:
  // 9223372036854775808 microseconds are 2562047788 hours and 54.775808 seconds.
  EXPECT_EQ(dt::IntervalText(0, 0, std::numeric_limits<std::int64_t>::min()), "-2562047788:00:54.775808");
}

TEST(DuckDbText, BlobEscapesDecode) {
  EXPECT_EQ(dt::DecodeDuckDbBlobEscapes("A\\x00\\x27\\x5c"), std::string("A\x00\x27\x5c", 4));
  EXPECT_EQ(dt::DecodeDuckDbBlobEscapes(""), "");
  EXPECT_EQ(dt::DecodeDuckDbBlobEscapes("'\""), "'\"");
  // All 256 byte values must survive the round trip, so whatever BlobText writes has to stay
  // within what the decoder accepts. The counter is an int because a char could not reach 256.
  const std::string all = [] {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
  }();
  EXPECT_EQ(dt::DecodeDuckDbBlobEscapes(dt::BlobText(all)), all);
  const std::string backslash = "Binary column value contains a backslash that does not start a \\xHH escape.";
  // The malformed escapes are one hex digit short, an upper-case X, a non-hex digit, a lone
  // backslash and a wrong letter.
  for (const char* text : {"ab\\x4", "\\X41", "\\x4g", "\\", "\\y41"}) {
    EXPECT_EQ((MessageOf([&] { dt::DecodeDuckDbBlobEscapes(text); })), backslash) << text;
    EXPECT_EQ((StateOf([&] { dt::DecodeDuckDbBlobEscapes(text); })), "22018") << text;
  }
  EXPECT_EQ((MessageOf([] { dt::DecodeDuckDbBlobEscapes("a\tb"); })),
            "Binary column value contains a byte that is not a printable character or a \\xHH escape.");
  EXPECT_EQ((StateOf([] { dt::DecodeDuckDbBlobEscapes("\xC3\xA9"); })), "22018");
}

}  // namespace
