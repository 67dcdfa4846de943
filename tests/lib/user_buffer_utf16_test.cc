// Writing answers into application buffers, UTF-16 build: a unit is 2 bytes,
// and a surrogate pair is never split.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text_encoding.h"
#include "user_buffer.h"
#include "utils.h"
#include "wide_unit.h"

namespace {

using Visitor = UserBufferVisitor<short, short>;

// Folds both outcomes into one value: a returned code comes back as it is, and a thrown
// SqlException gives the code it carries.
SQLRETURN Apply(const Visitor& visitor, const std::string& text) {
  try {
    return visitor(text);
  } catch (const SqlException& e) {
    return e.GetReturnCode();
  }
}

TEST(UserBufferUtf16, UnitsAreTwoBytes) {
  ASSERT_EQ(ombrel::wide::UnitSize(), 2u);
  char16_t buffer[8];
  short length = 0;
  // Under FillScheme::Bytes the capacity 8 means four units, just enough for "abc" and its
  // terminator. The length is in bytes too and leaves the terminator out: 3 * 2 = 6.
  EXPECT_EQ(Apply(Visitor{buffer, 8, &length, FillScheme::Bytes, true, false}, "abc"), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  EXPECT_EQ(length, 6);
  // Six bytes are three units, and the terminator takes one of them, so two characters remain.
  EXPECT_EQ(Apply(Visitor{buffer, 6, &length, FillScheme::Bytes, true, false}, "abc"), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u16string(buffer), u"ab");
  // Now 3 counts characters, and so does the reported length: 3 is the full text, not the two
  // characters that were written.
  EXPECT_EQ(Apply(Visitor{buffer, 3, &length, FillScheme::Characters, true, false}, "abc"), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u16string(buffer), u"ab");
  EXPECT_EQ(length, 3);
}

TEST(UserBufferUtf16, NeverSplitsASurrogatePair) {
  char16_t buffer[8];
  short length = 0;
  // "a" + U+1F600 is three UTF-16 units; capacity 3 leaves room for two, the
  // second of which would be half of the pair.
  EXPECT_EQ(Apply(Visitor{buffer, 3, &length, FillScheme::Characters, true, false}, "a\xF0\x9F\x98\x80"),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u16string(buffer), u"a");
  EXPECT_EQ(length, 3);
  // One unit more holds "a", both halves of the pair and the terminator.
  EXPECT_EQ(Apply(Visitor{buffer, 4, &length, FillScheme::Characters, true, false}, "a\xF0\x9F\x98\x80"), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"a\U0001F600");
}

TEST(UserBufferUtf16, WideTextArgumentsAndConnectOutString) {
  const char16_t text[] = u"h\u00e9!";
  EXPECT_EQ(ombrel::wide::ToUtf8(text, kNullTerminated), "h\xC3\xA9!");
  // An explicit length counts UTF-16 units: two units stop before "!", yet give three UTF-8 bytes.
  EXPECT_EQ(ombrel::wide::ToUtf8(text, 2), "h\xC3\xA9");
  // A high surrogate with nothing after it has no UTF-8 form, so the conversion throws.
  const char16_t lone[] = {0xD800, 0};
  EXPECT_THROW(ombrel::wide::ToUtf8(lone, kNullTerminated), SqlException);
  char16_t out[4];
  SQLSMALLINT length = 0;
  CopyConnectOutString(SQL_SUCCESS, "DSN=x", out, 8, &length, true);
  EXPECT_EQ(std::u16string(out), u"DSN=x");
  EXPECT_EQ(length, 5);
}

}  // namespace
