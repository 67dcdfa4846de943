// Text conversions against python3's codecs, the digit formatters and Base64
// against RFC 4648's vectors.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "sql_exception.h"
#include "text_encoding.h"
#include "wide_unit.h"
#include "../support/TestHelpers.h"

namespace {

using test_support::Hex;

std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Asks python3 (one process for all cases) to decode each UTF-8 hex text and
// re-encode it as UTF-16LE and UTF-32LE; "ERR" where python refuses the input.
std::vector<std::pair<std::string, std::string>> PythonRecode(const std::vector<std::string>& hex_texts) {
  std::string list;
  for (const std::string& hex : hex_texts) list += "'" + hex + "',";
  const std::string cmd = "python3 -c \"\nfor h in [" + list +
                          "]:\n try:\n  t = bytes.fromhex(h).decode('utf-8')\n  print(t.encode('utf-16-le').hex() + ' ' + "
                          "t.encode('utf-32-le').hex())\n except Exception:\n  print('ERR ERR')\"";
  std::vector<std::pair<std::string, std::string>> out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 1024> buf{};
  while (fgets(buf.data(), buf.size(), pipe) != nullptr) {
    std::string line(buf.data());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const std::size_t space = line.find(' ');
    out.emplace_back(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
  }
  pclose(pipe);
  return out;
}

template <typename Fn>
std::string ErrorOf(Fn&& fn) {
  try {
    fn();
  } catch (const SqlException& e) {
    EXPECT_EQ(e.GetSqlState(), "HY000");
    EXPECT_EQ(e.GetReturnCode(), SQL_ERROR);
    return e.what();
  }
  return "no error";
}

struct Utf8Case {
  const char* hex;
  const char* error;  // empty when valid
};

const Utf8Case kUtf8Cases[] = {
    {"c3a9", ""},
    {"e282ac", ""},
    {"f09f9880", ""},
    {"41004200", ""},
    {"", ""},
    {"f48fbfbf", ""},
    {"80", "Invalid UTF-8 lead byte"},
    {"f888808080", "Invalid UTF-8 lead byte"},
    {"ff", "Invalid UTF-8 lead byte"},
    {"e282", "Truncated UTF-8 sequence"},
    {"41c3", "Truncated UTF-8 sequence"},
    {"e228a1", "Invalid UTF-8 continuation byte"},
    {"c080", "Invalid UTF-8 code point"},
    {"c1bf", "Invalid UTF-8 code point"},
    {"e08080", "Invalid UTF-8 code point"},
    {"eda080", "Invalid UTF-8 code point"},
    {"edbfbf", "Invalid UTF-8 code point"},
    {"f4908080", "Invalid UTF-8 code point"},
};

TEST(TextEncoding, Utf8DecodingAgreesWithPython) {
  std::vector<std::string> hex_texts;
  for (const Utf8Case& c : kUtf8Cases) hex_texts.push_back(c.hex);
  const auto python = PythonRecode(hex_texts);
  ASSERT_EQ(python.size(), hex_texts.size()) << "python3 did not answer every case";
  for (std::size_t i = 0; i < hex_texts.size(); ++i) {
    const Utf8Case& c = kUtf8Cases[i];
    SCOPED_TRACE(c.hex);
    const std::string utf8 = Unhex(c.hex);
    const std::string& want16 = python[i].first;
    const std::string& want32 = python[i].second;
    if (*c.error == '\0') {
      std::u16string u16 = utf16::FromUtf8(utf8);
      std::u32string u32 = utf32::FromUtf8(utf8);
      EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(u16.data()), u16.size() * 2)), want16);
      EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(u32.data()), u32.size() * 4)), want32);
      // And back.
      EXPECT_EQ(utf16::ToUtf8(u16.data(), u16.size()), utf8);
      EXPECT_EQ(utf32::ToUtf8(u32.data(), u32.size()), utf8);
      EXPECT_EQ(ConvertFromUTF8(utf8), u32);
      EXPECT_EQ(EscapeInvalidUtf8(utf8), utf8);
    } else {
      EXPECT_EQ(want16, "ERR") << "python accepts what the driver refuses";
      EXPECT_EQ(ErrorOf([&] { utf16::FromUtf8(utf8); }), c.error);
      EXPECT_EQ(ErrorOf([&] { utf32::FromUtf8(utf8); }), c.error);
      EXPECT_EQ(ErrorOf([&] { ombrel::wide::FromUtf8(utf8); }), c.error);
      const std::string escaped = EscapeInvalidUtf8(utf8);
      EXPECT_NE(escaped, utf8);
      EXPECT_EQ(ErrorOf([&] { ombrel::wide::FromUtf8(escaped); }), "no error");
    }
  }
}

TEST(TextEncoding, EscapingInvalidUtf8KeepsEveryValidCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT 1 {\xA7\xCF", "SELECT 1 {\\xA7\\xCF"},
      {"{fn \xA7}", "{fn \\xA7}"},
      {"caf\xC3\xA9 \xFF", "caf\xC3\xA9 \\xFF"},
      {"\xE2\x82", "\\xE2\\x82"},                       // cut at the end
      {"\xE2\x82\xE2\x82\xAC", "\\xE2\\x82\xE2\x82\xAC"},  // cut, then a whole one
      {"\xC0\x80", "\\xC0\\x80"},                       // overlong NUL
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},              // a surrogate
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(Hex(in));
    EXPECT_EQ(EscapeInvalidUtf8(in), want);
  }
}

TEST(TextEncoding, KnownEncodings) {
  EXPECT_EQ(Hex(utf32::ToUtf8(U"\u00e9", 1)), "c3a9");
  EXPECT_EQ(Hex(utf32::ToUtf8(U"\U0001F600", 1)), "f09f9880");
  const char16_t pair[] = {0xD83D, 0xDE00};
  EXPECT_EQ(Hex(utf16::ToUtf8(pair, 2)), "f09f9880");
  EXPECT_EQ(utf16::FromUtf8("\xF0\x9F\x98\x80"), std::u16string(pair, 2));
}

TEST(TextEncoding, InvalidUtf16AndUtf32) {
  const char16_t high_last[] = {0x0041, 0xD800};
  const char16_t high_then_letter[] = {0xD800, 0x0041};
  const char16_t low_first[] = {0xDC00, 0x0041};
  EXPECT_EQ(ErrorOf([&] { utf16::ToUtf8(high_last, 2); }), "Lone high surrogate in UTF-16 input");
  EXPECT_EQ(ErrorOf([&] { utf16::ToUtf8(high_then_letter, 2); }), "Lone high surrogate in UTF-16 input");
  EXPECT_EQ(ErrorOf([&] { utf16::ToUtf8(low_first, 2); }), "Lone low surrogate in UTF-16 input");
  for (char32_t bad : {char32_t{0x110000}, char32_t{0xDFFF}, char32_t{0xD800}}) {
    EXPECT_EQ(ErrorOf([&] { utf32::ToUtf8(&bad, 1); }), "Invalid UTF-32 code point");
    EXPECT_EQ(ErrorOf([&] { ConvertToUTF8(&bad, 1); }), "Invalid UTF-32 code point");
  }
}

TEST(TextEncoding, ConvertToUtf8Lengths) {
  const char32_t text[] = U"abc";
  EXPECT_EQ(ConvertToUTF8(text, 0), "");
  EXPECT_EQ(ConvertToUTF8(text, -1), "");
  EXPECT_EQ(ConvertToUTF8(nullptr, 3), "");
  EXPECT_EQ(ConvertToUTF8(U"", kNullTerminated), "");
  EXPECT_EQ(ConvertToUTF8(text, kNullTerminated), "abc");
  EXPECT_EQ(ConvertToUTF8(text, 2), "ab");
  // The build's wide unit goes through the same rules.
  EXPECT_EQ(ombrel::wide::ToUtf8(text, kNullTerminated), "abc");
  EXPECT_EQ(ombrel::wide::ToUtf8(text, -5), "");
}

TEST(TextEncoding, FormattedNumber) {
  EXPECT_EQ(GetFormattedNumber(4, 2024), "2024");
  EXPECT_EQ(GetFormattedNumber(2, 5), "05");
  EXPECT_EQ(GetFormattedNumber(2, 0), "00");
  EXPECT_EQ(GetFormattedNumber(2, -3), "00");
  EXPECT_EQ(GetFormattedNumber(0, 0), "");
  // A year of five digits is never cut to its last four.
  try {
    GetFormattedNumber(4, 12345);
    ADD_FAILURE() << "no overflow reported";
  } catch (const SqlException& e) {
    EXPECT_STREQ(e.what(), "Datetime field overflow");
    EXPECT_EQ(e.GetSqlState(), "22008");
    EXPECT_EQ(e.GetReturnCode(), SQL_ERROR);
  }
}

TEST(TextEncoding, FormattedFraction) {
  EXPECT_EQ(GetFormattedFraction(123456789, 3), "123");
  EXPECT_EQ(GetFormattedFraction(5000000, 3), "005");
  EXPECT_EQ(GetFormattedFraction(123456789, 6), "123456");
  EXPECT_EQ(GetFormattedFraction(1, 9), "000000001");
  EXPECT_EQ(GetFormattedFraction(999999999, 0), "0");
}

TEST(TextEncoding, Utf8PrefixNeverSplitsACharacter) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";  // a, e-acute, emoji
  EXPECT_EQ(Utf8PrefixLength(text, 1), 1u);
  EXPECT_EQ(Utf8PrefixLength(text, 2), 1u);
  EXPECT_EQ(Utf8PrefixLength(text, 3), 3u);
  EXPECT_EQ(Utf8PrefixLength(text, 6), 3u);
  EXPECT_EQ(Utf8PrefixLength(text, 7), 7u);
  EXPECT_EQ(Utf8PrefixLength(text, 100), 7u);
}

TEST(TextEncoding, Base64Rfc4648Vectors) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    EXPECT_EQ(Base64Decode(encoded), plain);
  }
  const std::string binary("\x00\xff\x10\x00", 4);
  EXPECT_EQ(Base64Decode(Base64Encode(binary)), binary);
}

}  // namespace
