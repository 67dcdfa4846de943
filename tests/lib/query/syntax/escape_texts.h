#pragma once
// Escape texts for the calls that translate them (SQLNativeSql, SQLPrepare,
// SQLExecDirect): random mixes of escape syntax, SQL pieces and bytes that are
// not UTF-8, the same on every run, and the check that a call which did not
// simply succeed left a record that both the narrow and the wide
// SQLGetDiagRec hand out.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "text_encoding.h"

namespace ombrel::testing {

inline std::vector<std::string> RandomEscapeTexts(std::size_t count) {
  static const char* const kPieces[] = {"{", "}", "{fn ", "{d ", "{oj ", "{limit ", "fn", " ", "'", "\"",
                                        "(", ")", ",", "?", "--", "/*", "SELECT 1 ", "ucase", "1", "$$"};
  std::mt19937 random(20261229);
  std::vector<std::string> texts;
  texts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string text;
    const int pieces = 1 + static_cast<int>(random() % 10);
    for (int k = 0; k < pieces; ++k) {
      if (random() % 3 == 0) {
        text.push_back(static_cast<char>(0x80 + random() % 0x80));
      } else {
        text += kPieces[random() % (sizeof kPieces / sizeof kPieces[0])];
      }
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

// The first record of a handle after a call that returned `rc`, as
// "STATE message"; empty after SQL_SUCCESS. Fails the test when the call
// failed or warned without a record both forms of SQLGetDiagRec can give.
inline std::string RecordAfter(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
  if (rc == SQL_SUCCESS) return {};
  EXPECT_TRUE(rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) << rc;
  SQLCHAR state[6] = {0};
  SQLCHAR message[2048] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length), SQL_SUCCESS);
  // The wide form converts the record to the library's unit (UTF-32 or
  // UTF-16); a buffer of 4-byte units is large enough for either.
  SQLWCHAR wide_state[6] = {0};
  SQLWCHAR wide_message[2048] = {0};
  SQLSMALLINT wide_length = 0;
  EXPECT_EQ(SQLGetDiagRecW(type, handle, 1, wide_state, &native, wide_message, 1024, &wide_length), SQL_SUCCESS);
  const std::string text(reinterpret_cast<char*>(message), static_cast<std::size_t>(length > 0 ? length : 0));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(state)).size(), 5u);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(EscapeInvalidUtf8(text), text) << "a message that is not UTF-8";
  EXPECT_GT(wide_length, 0);
  return std::string(reinterpret_cast<char*>(state)) + " " + text;
}

// The texts of the reproductions and the message start each must give.
struct KnownEscapeError {
  const char* text;
  const char* record;
};
inline const KnownEscapeError kKnownEscapeErrors[] = {
    {"SELECT 1 {", "HY000 Expected space after escape sequence type, found end of statement"},
    {"SELECT 1 {\xA7\xCF", "HY000 Expected escape sequence type, found \"\\xA7\""},
    {"{\xA7", "HY000 Expected escape sequence type, found \"\\xA7\""},
    {"SELECT 1 {fn \xA7}", "HY000 Expected function name, found \"\\xA7\""},
};

}  // namespace ombrel::testing
