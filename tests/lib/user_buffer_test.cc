// Writing answers into application buffers, UTF-32 build.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "user_buffer.h"
#include "wide_unit.h"

namespace {

using Visitor = UserBufferVisitor<short, short>;

// Runs the visitor and gives its result, or the code of what it throws.
template <typename V>
std::pair<SQLRETURN, std::string> Apply(const Visitor& visitor, const V& value) {
  try {
    return {visitor(value), ""};
  } catch (const SqlException& e) {
    return {e.GetReturnCode(), e.GetSqlState() + " " + e.what()};
  }
}

TEST(UserBufferNarrow, TruncationTerminatorsAndLengths) {
  struct Case {
    short buffer_length;
    const char* written;  // buffer content afterwards ("#" = untouched)
    SQLRETURN rc;
    const char* state;
  };
  const Case cases[] = {
      {3, "ab", SQL_SUCCESS_WITH_INFO, "01004 String data, right-truncated"},
      {4, "abc", SQL_SUCCESS, ""},
      {0, "#", SQL_SUCCESS_WITH_INFO, "01004 String data, right-truncated"},
      {-1, "#", SQL_ERROR, "HY090 Invalid string or buffer length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffer_length);
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    buffer[7] = '\0';
    short length = -99;
    auto [rc, state] = Apply(Visitor{buffer, c.buffer_length, &length, FillScheme::Bytes, false, false},
                             std::string("abc"));
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(state, c.state);
    if (*c.written == '#') {
      EXPECT_EQ(buffer[0], '#');
    } else {
      EXPECT_STREQ(buffer, c.written);
    }
    if (c.rc != SQL_ERROR) {
      EXPECT_EQ(length, 3);
    }
  }
}

TEST(UserBufferNarrow, NullBufferReportsOnlyTheLength) {
  for (short buffer_length : {short{-5}, short{0}, short{2}}) {
    short length = 0;
    EXPECT_EQ(Apply(Visitor{nullptr, buffer_length, &length, FillScheme::Bytes, false, false}, std::string("hello")),
              std::make_pair(SQLRETURN{SQL_SUCCESS}, std::string()));
    EXPECT_EQ(length, 5);
  }
}

TEST(UserBufferNarrow, CutsAtACharacterBoundary) {
  char buffer[8];
  short length = 0;
  // "é" is two bytes; buffer length 3 leaves room for two bytes, of which the
  // second would split it.
  auto result = Apply(Visitor{buffer, 3, &length, FillScheme::Bytes, false, false}, std::string("a\xC3\xA9"));
  EXPECT_EQ(result.first, SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(buffer, "a");
  EXPECT_EQ(length, 3);
}

TEST(UserBufferNumbers, NaturalAndWidenedWidths) {
  unsigned char buffer[8];
  short length = 0;
  std::memset(buffer, 0xAA, sizeof buffer);
  EXPECT_EQ(Visitor(buffer, 0, &length, FillScheme::Bytes, false, false)(short{-2}), SQL_SUCCESS);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(buffer[2], 0xAA);
  std::int64_t wide = 0;
  EXPECT_EQ(Visitor(&wide, 0, &length, FillScheme::Bytes, false, true)(short{-2}), SQL_SUCCESS);
  EXPECT_EQ(wide, -2);
  EXPECT_EQ(length, 8);
  std::uint64_t uwide = 0;
  Visitor(&uwide, 0, &length, FillScheme::Bytes, false, true)(static_cast<unsigned int>(0xFFFFFFFFu));
  EXPECT_EQ(uwide, 0xFFFFFFFFull);
  int value = 0;
  int reported = 0;
  EXPECT_EQ((UserBufferVisitor<int, int>{&value, -7, &reported, FillScheme::Bytes, false, false}(42)), SQL_SUCCESS);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(reported, 4);
  EXPECT_EQ(Visitor(nullptr, 0, nullptr, FillScheme::Bytes, false, false)(7L), SQL_SUCCESS);
}

TEST(UserBufferWide, Utf32BytesAndCharacters) {
  ASSERT_EQ(ombrel::wide::UnitSize(), 4u);
  char32_t buffer[8];
  short length = 0;
  // Three characters into 10 bytes: capacity 2, one character and a zero.
  auto result = Apply(Visitor{buffer, 10, &length, FillScheme::Bytes, true, false}, std::string("abc"));
  EXPECT_EQ(result.first, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u32string(buffer), U"a");
  EXPECT_EQ(length, 12);
  result = Apply(Visitor{buffer, 4, &length, FillScheme::Characters, true, false}, std::string("abc"));
  EXPECT_EQ(result.first, SQL_SUCCESS);
  EXPECT_EQ(std::u32string(buffer), U"abc");
  EXPECT_EQ(length, 3);
  result = Apply(Visitor{buffer, -1, &length, FillScheme::Characters, true, false}, std::string("abc"));
  EXPECT_EQ(result.second, "HY090 Invalid string or buffer length");
  // Invalid driver text fails before anything is written.
  result = Apply(Visitor{buffer, 8, &length, FillScheme::Characters, true, false}, std::string("\xFF"));
  EXPECT_EQ(result.second, "HY000 Invalid UTF-8 lead byte");
}

}  // namespace
