#include "query/syntax/ascii_case.h"

#include <gtest/gtest.h>

#include <map>

namespace ombrel::query::syntax {
namespace {

TEST(AsciiCase, CharactersFoldOnlyAsciiLetters) {
  EXPECT_TRUE(AsciiIEquals('a', 'A'));
  EXPECT_TRUE(AsciiIEquals('Z', 'z'));
  EXPECT_FALSE(AsciiIEquals('a', 'b'));
  EXPECT_FALSE(AsciiIEquals('@', '`'));  // neighbours of the letter ranges stay apart
  EXPECT_FALSE(AsciiIEquals('[', '{'));
  EXPECT_TRUE(AsciiIEquals('\xC3', '\xC3'));
  EXPECT_FALSE(AsciiIEquals('\xC3', '\xE3'));  // Latin-1 letters are not folded
}

TEST(AsciiCase, LessComparesUnsignedLowerCasedBytes) {
  EXPECT_TRUE(AsciiILess('a', 'B'));
  EXPECT_FALSE(AsciiILess('B', 'a'));
  EXPECT_FALSE(AsciiILess('a', 'A'));
  EXPECT_TRUE(AsciiILess('z', '\x80'));  // high bytes sort after ASCII
  EXPECT_TRUE(AsciiILess('_', 'a'));     // '_' (0x5F) sorts before lower-case letters
  EXPECT_TRUE(AsciiILess('_', 'A'));     // ... and 'A' folds to 'a' first
}

TEST(AsciiCase, ViewsEqualIgnoringCaseWithSameLength) {
  EXPECT_TRUE(AsciiIEquals(std::string_view(), std::string_view()));
  EXPECT_TRUE(AsciiIEquals("Select", "sELECT"));
  EXPECT_FALSE(AsciiIEquals("select", "selec"));
  EXPECT_FALSE(AsciiIEquals("caf\xC3\xA9", "CAF\xC3\x89"));
}

TEST(AsciiCase, ComparatorOrdersPrefixFirstAndFindsAnyCase) {
  const CaseInsensitiveComp less;
  EXPECT_TRUE(less("ab", "abc"));
  EXPECT_FALSE(less("abc", "ab"));
  EXPECT_FALSE(less("ABC", "abc"));
  EXPECT_FALSE(less("abc", "ABC"));
  EXPECT_TRUE(less("SQL_TSI_DAY", "sql_tsi_frac_second"));
  std::map<std::string, int, CaseInsensitiveComp> m{{"Timestamp", 1}, {"time", 2}};
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.find(std::string_view("TIMESTAMP"))->second, 1);
  EXPECT_EQ(m.find(std::string_view("TiMe"))->second, 2);
  EXPECT_EQ(m.find(std::string_view("tim")), m.end());
}

TEST(AsciiCase, ToLowerCopyKeepsOtherBytes) {
  EXPECT_EQ(ToLowerCopy("TIMESTAMP(3) With Time Zone"), "timestamp(3) with time zone");
  EXPECT_EQ(ToLowerCopy("\xC3\x89X\x01"), "\xC3\x89x\x01");
  EXPECT_EQ(ToLowerCopy(""), "");
}

TEST(AsciiCase, TrimAsciiDropsClassicSpaceOnlyAtTheEnds) {
  EXPECT_EQ(TrimAscii(" \t\n\v\f\rint  x\r\n"), "int  x");
  EXPECT_EQ(TrimAscii(""), "");
  EXPECT_EQ(TrimAscii(" \t "), "");
  // A no-break space (C2 A0) and other high bytes are not white space here.
  EXPECT_EQ(TrimAscii("\xC2\xA0" "a\xC2\xA0 "), "\xC2\xA0" "a\xC2\xA0");
  EXPECT_EQ(TrimAscii("\x85x\xA0"), "\x85x\xA0");
  // The result views the input; nothing is copied.
  const std::string_view text = "  abc ";
  EXPECT_EQ(TrimAscii(text).data(), text.data() + 2);
}

}  // namespace
}  // namespace ombrel::query::syntax
