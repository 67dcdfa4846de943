/*
 * Checks the string, hashing, UUID, random number, URX and host name helpers, largely by comparing
 * results with fixed values. Tables put ordinary input next to empty, cut-off and overlong input.
 * The UUID tests replace the process-wide source of random bytes with predictable or failing ones,
 * and have to set it back to null because later tests draw from the same place. Where values
 * cannot be foretold, the tests ask only that they differ.
 */
#include "TestLogSystem.h"
#include "utils/RandomSeed.h"

#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/UUID.h>
#include <nvx/core/utils/crypto/Factories.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <thread>

using Nvx::Utils::StringUtils;
using Parts = std::vector<std::string>;
using Mode = StringUtils::SplitOptions;

TEST(StringUtils, Split) {
  struct Case {
    std::string text;
    std::size_t max;
    Mode mode;
    Parts expected;
  };
  const std::size_t all = std::numeric_limits<std::size_t>::max();
  // The limit counts parts, and the last part takes the rest unsplit: "x,,a,b" with 2 gives "x"
  // and "a,b". Dropped empty parts do not use it up, so ",,a,b" with 2 still gives "a" and "b",
  // and a limit of 0 splits everything. Empty text gives no parts in any mode, while "," gives two
  // when empty parts are kept.
  const Case cases[] = {
      {"a,,b,", all, Mode::DROP_EMPTY_PARTS, {"a", "b"}},
      {"a,,b,", all, Mode::KEEP_EMPTY_PARTS, {"a", "", "b", ""}},
      {"a,,b,", all, Mode::KEEP_INNER_EMPTY_PARTS, {"a", "", "b"}},
      {"a,b,c", all, Mode::DROP_EMPTY_PARTS, {"a", "b", "c"}},
      {"", all, Mode::DROP_EMPTY_PARTS, {}},
      {"", all, Mode::KEEP_EMPTY_PARTS, {}},
      {"", all, Mode::KEEP_INNER_EMPTY_PARTS, {}},
      {",", all, Mode::KEEP_EMPTY_PARTS, {"", ""}},
      {",", all, Mode::DROP_EMPTY_PARTS, {}},
      {"a,b", 1, Mode::DROP_EMPTY_PARTS, {"a,b"}},
      {"x,,a,b", 2, Mode::DROP_EMPTY_PARTS, {"x", "a,b"}},
      {",,a,b", 2, Mode::DROP_EMPTY_PARTS, {"a", "b"}},
      {"a,b,c", 2, Mode::KEEP_EMPTY_PARTS, {"a", "b,c"}},
      {"a,b,c", 0, Mode::DROP_EMPTY_PARTS, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, StringUtils::Split(c.text, ',', c.max, c.mode)) << c.text << " max " << c.max;
  }
  // Empty parts at the start and in the middle are kept, but not the one behind the last
  // delimiter, so "," gives one empty part and not two.
  EXPECT_EQ((Parts{"", "a", "", "b"}), StringUtils::SplitWithSpaces(",a,,b,", ','));
  EXPECT_EQ((Parts{"a"}), StringUtils::SplitWithSpaces("a,", ','));
  EXPECT_EQ((Parts{""}), StringUtils::SplitWithSpaces(",", ','));
  // Only the line feed splits: the empty line is dropped and the carriage return stays on "b".
  EXPECT_EQ((Parts{"a", "b\r"}), StringUtils::SplitOnLine("a\n\nb\r\n"));
}

TEST(StringUtils, JoinReplaceCaseAndTrim) {
  EXPECT_EQ("", StringUtils::Join({}, ','));
  // No delimiter is added while the result is still empty, so leading empty parts vanish; an inner
  // one still shows as two commas.
  EXPECT_EQ("c", StringUtils::Join({"", "", "c"}, ','));
  EXPECT_EQ("a,,c", StringUtils::Join({"a", "", "c"}, ','));

  std::string text = "aaa";
  // The search goes on behind the inserted text. Starting again at the same place would find the
  // new "a" for ever.
  StringUtils::Replace(text, "a", "aa");
  EXPECT_EQ("aaaaaa", text);
  // An empty or null search text changes nothing.
  StringUtils::Replace(text, "", "x");
  StringUtils::Replace(text, nullptr, "x");
  EXPECT_EQ("aaaaaa", text);

  // Only ASCII letters change case; the two bytes of the UTF-8 letter pass through as they are.
  EXPECT_EQ("abc\xC3\x89", StringUtils::ToLower("AbC\xC3\x89"));
  EXPECT_EQ("ABC", StringUtils::ToUpper("aBc"));
  EXPECT_TRUE(StringUtils::CaselessCompare("Hello", "hELLO"));
  EXPECT_FALSE(StringUtils::CaselessCompare("Hello", "Hell"));

  EXPECT_EQ("a b", StringUtils::Trim("\t a b \n"));
  EXPECT_EQ("a \n", StringUtils::LTrim(" \v\fa \n"));
  EXPECT_EQ("\ra", StringUtils::RTrim("\ra\r"));
  EXPECT_EQ("\xA0x\xA0", StringUtils::Trim(" \xA0x\xA0 "));  // bytes above 0x7F are not white space
}

TEST(StringUtils, UrlEncodingAndEscaping) {
  // A blank becomes %20 and not a plus sign, although URLDecode below accepts both forms.
  EXPECT_EQ("a%20b%26c%3Dd~", StringUtils::URLEncode("a b&c=d~"));
  EXPECT_EQ("%2B%2F-._%C3%A9", StringUtils::URLEncode("+/-._\xC3\xA9"));
  EXPECT_EQ("1.5", StringUtils::URLEncode(1.5));
  // The number is printed as 1e+20 first, and its plus sign must be encoded or decoding would turn
  // it into a blank.
  EXPECT_EQ("1e%2B20", StringUtils::URLEncode(1e20));

  // A percent sign without two hex digits behind it is copied as it stands. In "%%41" the second
  // one is not tried by itself, which would give "%A", and the plus in "%+x" does not become a
  // blank.
  const std::pair<const char*, const char*> decodes[] = {
      {"a+b%20c%2", "a b c%2"}, {"%zz", "%zz"},  {"%", "%"},     {"%4", "%4"},
      {"%4g", "%4g"},           {"%%41", "%%41"}, {"%+x", "%+x"}, {"%c3%A9", "\xC3\xA9"},
  };
  for (const auto& row : decodes) {
    EXPECT_EQ(row.second, StringUtils::URLDecode(row.first)) << row.first;
  }
  EXPECT_EQ("a\\x0Ab\\xC3\\xA9", StringUtils::UTF8Escape("a\nb\xC3\xA9", "\\x"));
}

TEST(StringUtils, NumberConversions) {
  // The ConvertTo functions are lenient: they skip leading blanks, stop at the first character
  // that does not fit and give 0 for null. A 64-bit overflow ends at the largest value.
  EXPECT_EQ(42, StringUtils::ConvertToInt64("  42abc"));
  EXPECT_EQ(0, StringUtils::ConvertToInt64(nullptr));
  EXPECT_EQ(INT64_MAX, StringUtils::ConvertToInt64("99999999999999999999"));
  // 4294967297 is 2^32 + 1. The 32-bit form keeps the low 32 bits, which leaves 1, and does not
  // stop at the largest value.
  EXPECT_EQ(1, StringUtils::ConvertToInt32("4294967297"));
  EXPECT_DOUBLE_EQ(2.5, StringUtils::ConvertToDouble("2.5x"));
  EXPECT_TRUE(StringUtils::ConvertToBool("TRUE"));
  EXPECT_TRUE(StringUtils::ConvertToBool("1"));
  EXPECT_FALSE(StringUtils::ConvertToBool("yes"));
  // The text is compared and not read as a number, so "01" is not true.
  EXPECT_FALSE(StringUtils::ConvertToBool("01"));
  EXPECT_FALSE(StringUtils::ConvertToBool(nullptr));

  // The Parse functions have to use up the whole text. Blanks in front are allowed, but anything
  // behind the number, even one blank, gives no value.
  EXPECT_EQ(42, StringUtils::ParseInt64(" 42").value());
  EXPECT_FALSE(StringUtils::ParseInt64("42 ").has_value());
  EXPECT_FALSE(StringUtils::ParseInt64("4x").has_value());
  EXPECT_FALSE(StringUtils::ParseInt64("").has_value());
  EXPECT_FALSE(StringUtils::ParseInt64(" ").has_value());
  EXPECT_DOUBLE_EQ(1000.0, StringUtils::ParseDouble("1e3").value());
  EXPECT_FALSE(StringUtils::ParseDouble("1e3 ").has_value());
}

TEST(HashingUtils, HexEncodeAndDecode) {
  unsigned char bytes[] = {0xAB, 0x01};
  EXPECT_EQ("ab01", Nvx::Utils::HashingUtils::HexEncode(Nvx::Utils::ByteBuffer(bytes, 2)));
  EXPECT_EQ("", Nvx::Utils::HashingUtils::HexEncode(Nvx::Utils::ByteBuffer()));
  const unsigned char expected[] = {0x0A, 0x0B};
  EXPECT_TRUE(Nvx::Utils::HashingUtils::HexDecode("0A0b") == Nvx::Utils::ByteBuffer(expected, 2));
  EXPECT_TRUE(Nvx::Utils::HashingUtils::HexDecode("0x0A0b") == Nvx::Utils::ByteBuffer(expected, 2));
  EXPECT_EQ(0u, Nvx::Utils::HashingUtils::HexDecode("0x").GetLength());
  // An odd number of digits cannot form whole bytes, so the result is empty and not cut short.
  EXPECT_EQ(0u, Nvx::Utils::HashingUtils::HexDecode("abc").GetLength());
  EXPECT_EQ(0u, Nvx::Utils::HashingUtils::HexDecode("a").GetLength());
  // Letters beyond F are not validated: 'G' counts 16, 'Z' counts 35.
  auto odd = Nvx::Utils::HashingUtils::HexDecode("GZ");
  ASSERT_EQ(1u, odd.GetLength());
  // 16 * 16 + 35 is 291, or 0x123, and one byte keeps 0x23.
  EXPECT_EQ(static_cast<unsigned char>((16 * 16 + 35) & 0xFF), odd[0]);
}

namespace {
// With all bits set, only the version and variant digits of the resulting UUID can differ from F.
bool FixedBytes(unsigned char* buffer, std::size_t length) {
  std::memset(buffer, 0xFF, length);
  return true;
}
// Reports failure and leaves the buffer untouched.
bool FailingBytes(unsigned char*, std::size_t) { return false; }
}  // namespace

TEST(UUID, TextFormRoundTripsAndGenerators) {
  const std::string canonical = "01234567-89AB-CDEF-0123-456789ABCDEF";
  Nvx::Utils::UUID fromText(canonical);
  EXPECT_EQ(canonical, fromText.ToString());
  Nvx::Utils::UUID fromLower("01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_EQ(canonical, static_cast<std::string>(fromLower));
  EXPECT_TRUE(Nvx::Utils::UUID(fromText.ToString()) == fromText);
  // Four digits fill the first two bytes and the rest stay zero, but three digits give the
  // all-zero UUID. Digits past the 32nd are ignored.
  EXPECT_EQ("00000000-0000-0000-0000-000000000000", Nvx::Utils::UUID("abc").ToString());
  EXPECT_EQ("ABCD0000-0000-0000-0000-000000000000", Nvx::Utils::UUID("abcd").ToString());
  EXPECT_EQ(canonical, Nvx::Utils::UUID(canonical + "FFFF").ToString());

  Nvx::Utils::Crypto::SetSecureRandomBytesSource(&FixedBytes);
  // The version digit is forced to 4. The variant byte keeps its low six bits: (FF & 3F) | 80 =
  // BF.
  EXPECT_EQ("FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF", Nvx::Utils::UUID::RandomUUID().ToString());
  // A failing source never yields a fixed identifier: the fast generator takes over.
  Nvx::Utils::Crypto::SetSecureRandomBytesSource(&FailingBytes);
  EXPECT_NE(Nvx::Utils::UUID::RandomUUID().ToString(), Nvx::Utils::UUID::RandomUUID().ToString());
  // Two groups of 8 and 4 digits and two dashes come first, which puts the version digit at index
  // 14; the variant digit is at 19.
  EXPECT_EQ('4', Nvx::Utils::UUID::RandomUUID().ToString()[14]);
  // Puts the default source back; otherwise later tests would go on with the failing one.
  Nvx::Utils::Crypto::SetSecureRandomBytesSource(nullptr);

  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    for (const std::string& text :
         {Nvx::Utils::UUID::RandomUUID().ToString(), Nvx::Utils::UUID::PseudoRandomUUID().ToString()}) {
      ASSERT_EQ(36u, text.size());
      EXPECT_EQ('4', text[14]) << text;
      EXPECT_NE(std::string::npos, std::string("89AB").find(text[19])) << text;
      seen.insert(text);
    }
  }
  // 50 rounds of two generators give 100 texts, and the set would shrink with any repeat.
  EXPECT_EQ(100u, seen.size());
}

namespace {
// A secure random source that writes a counter pattern, or fails without writing, as told.
class PatternRandom : public Nvx::Utils::Crypto::SecureRandomBytes {
 public:
  explicit PatternRandom(bool fail) : m_fail(fail) {}
  void GetBytes(unsigned char* buffer, std::size_t bufferSize) override {
    if (m_fail) {
      // GetBytes returns nothing, so this inherited flag is how the caller learns of the failure.
      m_failure = true;
      return;
    }
    // Sixteen bytes become A0 to AF, all different, so a byte in the wrong place shows in the
    // text.
    for (std::size_t i = 0; i < bufferSize; ++i) buffer[i] = static_cast<unsigned char>(0xA0 + i);
  }

 private:
  bool m_fail;
};

// Hands out a new PatternRandom on each call and counts the calls, so a test can see how often a
// source was requested.
class PatternRandomFactory : public Nvx::Utils::Crypto::SecureRandomFactory {
 public:
  explicit PatternRandomFactory(bool fail) : m_fail(fail) {}
  std::shared_ptr<Nvx::Utils::Crypto::SecureRandomBytes> CreateImplementation() const override {
    ++created;
    return std::make_shared<PatternRandom>(m_fail);
  }
  // Mutable because CreateImplementation is const and still has to count.
  mutable int created = 0;

 private:
  bool m_fail;
};
}  // namespace

TEST(UUID, RandomUUIDTakesItsBytesFromTheSecureRandomFactory) {
  using Nvx::Utils::UUID;
  namespace Crypto = Nvx::Utils::Crypto;
  // Holds only while no earlier test leaves a factory set.
  EXPECT_EQ(nullptr, Crypto::CreateSecureRandomBytesImplementation());

  auto factory = std::make_shared<PatternRandomFactory>(false);
  Crypto::SetSecureRandomFactory(factory);
  // Bytes A0..AF with byte 6 = (A6 & 0F) | 40 and byte 8 = (A8 & 3F) | 80.
  EXPECT_EQ("A0A1A2A3-A4A5-46A7-A8A9-AAABACADAEAF", UUID::RandomUUID().ToString());
  EXPECT_EQ("A0A1A2A3-A4A5-46A7-A8A9-AAABACADAEAF", UUID::RandomUUID().ToString());
  EXPECT_EQ(2, factory->created);  // a fresh source for every identifier

  // A source that fails is replaced by the operating system's generator, never by fixed bytes.
  Crypto::SetSecureRandomFactory(std::make_shared<PatternRandomFactory>(true));
  const std::string afterFailure = UUID::RandomUUID().ToString();
  // This is what a zeroed buffer would become once the version and variant bits are set, the sign
  // of a failure that went unnoticed.
  EXPECT_NE("00000000-0000-4000-8000-000000000000", afterFailure);
  EXPECT_NE(afterFailure, UUID::RandomUUID().ToString());

  // Without a factory the operating system's generator still gives distinct identifiers.
  Crypto::SetSecureRandomFactory(nullptr);
  EXPECT_EQ(nullptr, Crypto::CreateSecureRandomBytesImplementation());
  EXPECT_NE(UUID::RandomUUID().ToString(), UUID::RandomUUID().ToString());
}

TEST(GetRandomValue, ThreadsGetTheirOwnSequences) {
  std::set<uint32_t> values;
  for (int i = 0; i < 100; ++i) values.insert(Nvx::Utils::GetRandomValue());
  uint32_t other[4] = {};
  std::thread thread([&other] {
    // The main thread reads this array only after join(), so no lock is needed.
    for (auto& v : other) v = Nvx::Utils::GetRandomValue();
  });
  thread.join();
  // Repeats among 100 random 32-bit values are very unlikely; the margin keeps chance from failing
  // the test.
  EXPECT_GT(values.size(), 95u);
  EXPECT_FALSE(other[0] == other[1] && other[1] == other[2]);
}

TEST(URX, Parsing) {
  Nvx::Utils::URX urx("urx:p:s:r:a:res:x:y");
  ASSERT_TRUE(urx.IsValid());
  EXPECT_EQ("urx:p:s:r:a:res:x:y", urx.GetURXString());
  EXPECT_EQ("p", urx.GetPartition());
  EXPECT_EQ("s", urx.GetService());
  EXPECT_EQ("r", urx.GetRegion());
  EXPECT_EQ("a", urx.GetAccountId());
  // Only the first five colons separate fields; later ones belong to the resource.
  EXPECT_EQ("res:x:y", urx.GetResource());

  // Fields between the colons may be empty, as long as all five colons are there.
  Nvx::Utils::URX empties("urx:::::x");
  EXPECT_TRUE(empties.IsValid());
  EXPECT_EQ("", empties.GetPartition());
  EXPECT_EQ("x", empties.GetResource());
  // Too few fields, a prefix in the wrong case and empty text. The object then returns an empty
  // string, not the text it was given.
  for (const char* invalid : {"urx:p:s:r:a", "URX:p:s:r:a:res", ""}) {
    Nvx::Utils::URX bad(invalid);
    EXPECT_FALSE(bad.IsValid()) << invalid;
    EXPECT_EQ("", bad.GetURXString());
  }
}

TEST(HostChecks, DnsLabels) {
  for (const char* good : {"a", "1a", "a-1"}) {
    EXPECT_TRUE(Nvx::Utils::IsValidDnsLabel(good)) << good;
  }
  // DNS allows at most 63 characters in a label, so 64 is the first length to fail.
  for (const std::string& bad : {std::string(""), std::string("-a"), std::string("a-"), std::string(64, 'a'),
                                 std::string("a_b")}) {
    EXPECT_FALSE(Nvx::Utils::IsValidDnsLabel(bad)) << bad;
  }
  EXPECT_TRUE(Nvx::Utils::IsValidDnsLabel(std::string(63, 'a')));
}

TEST(HostChecks, Hosts) {
  // IPv6 literals are checked by the runtime wrapper.
  for (const char* good : {"a-1.b2.c", "10.0.0.1", "a..b", "a.b.", "::1", "fe80::1%en0", "2001:db8::8a2e:370:7334"}) {
    EXPECT_TRUE(Nvx::Utils::IsValidHost(good)) << good;
  }
  // The IPv6 rows fail for brackets, an empty zone after the percent sign, a second "::" and a
  // group of more than four digits.
  for (const char* bad : {"", ".", "a_b.c", "[::1]", "fe80::1%", "1::2::3", "12345::1"}) {
    EXPECT_FALSE(Nvx::Utils::IsValidHost(bad)) << bad;
  }
}

TEST(GetRandomValue, SeedSurvivesAMissingRandomDevice) {
  NvxTest::ScopedCapture capture(Nvx::Utils::Logging::LogLevel::Trace);
  std::set<uint32_t> seeds;
  for (int i = 0; i < 4; ++i) {
    // The path does not exist, so the seed has to come from the fallback.
    seeds.insert(Nvx::Utils::Internal::ReadRandomSeed("/nonexistent/urandom"));
  }
  EXPECT_GT(seeds.size(), 1u);  // taken from getrandom, not a constant
  // Falling back is silent: nothing is logged even at Trace level.
  EXPECT_TRUE(capture->Lines().empty());
}
