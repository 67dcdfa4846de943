// Connection utilities.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sql_exception.h"
#include "utils.h"

namespace {

// The connect helper takes the request as a template argument and needs just this member of it, so
// a plain struct will do.
struct Request {
  std::string out_connection_string;
};

TEST(Utils, Base64RoundTripsAndRejects) {
  EXPECT_EQ(EncodeStringBase64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(EncodeStringBase64(""), "");
  // The explicit length 4 keeps the NUL in the middle, which a plain literal would end at.
  const std::string bytes("a\0b\xff", 4);
  EXPECT_EQ(DecodeBase64EncodedString(EncodeStringBase64(bytes)), bytes);
  // Unpadded and URL-safe text decodes, as JWT segments are written.
  EXPECT_EQ(DecodeBase64EncodedString("Zm9"), "fo");
  // The values 63, 62 and 60 give 18 bits; the first 16 are FF EF and the last two are dropped.
  EXPECT_EQ(DecodeBase64EncodedString("_-8"), std::string("\xff\xef", 2));
  EXPECT_EQ(DecodeBase64EncodedString("Zg"), "f");
  // A space, a lone character (6 bits cannot fill a byte), data after padding, and a character
  // outside the alphabet. The result is an empty string, the same as for empty input.
  for (const char* bad : {"Zm9v YmFy", "Z", "Zg=a", "Zm9v!mFy"}) {
    EXPECT_EQ(DecodeBase64EncodedString(bad), "") << bad;
  }
}

TEST(Utils, Escapes) {
  // Quotes are not parsed: each one is doubled, so a pair becomes four.
  EXPECT_EQ(EscapeSingleQuotes("it''s"), "it''''s");
  EXPECT_EQ(EscapeSingleQuotes("plain"), "plain");
  EXPECT_EQ(EscapeBackticks("a`b"), "a``b");
}

TEST(Utils, HttpsUrls) {
  EXPECT_TRUE(IsValidHttpsURL("https://example.com/path?x=1"));
  EXPECT_TRUE(IsValidHttpsURL("HTTPS://EXAMPLE.COM"));
  // The scheme and its colon are enough; no host is asked for.
  EXPECT_TRUE(IsValidHttpsURL("https:"));
  for (const char* bad : {"", "http://example.com", "ftp://x", "no-colon", "https://exa mple.com",
                          "https://ex\xC3\xA9.com"}) {
    EXPECT_FALSE(IsValidHttpsURL(bad)) << bad;
  }
  // The length 11 carries the NUL and the "b" after it into the check.
  EXPECT_FALSE(IsValidHttpsURL(std::string("https://a\0b", 11)));
}

TEST(Utils, ConnectOutStringNarrow) {
  const Request request{"DSN=abc;UID=user12;"};  // 19 bytes
  Request twenty{"DSN=abc;UID=user123;"};        // 20 bytes
  ASSERT_EQ(twenty.out_connection_string.size(), 20u);
  unsigned char buffer[32];
  SQLSMALLINT length = 0;
  // 20 characters and the terminator fill the 21 bytes exactly.
  HandleConnectReturnCode(SQL_SUCCESS, twenty, buffer, 21, &length);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), twenty.out_connection_string);
  EXPECT_EQ(length, 20);
  try {
    // One byte less keeps 19 characters and the terminator. The length still reports all 20, so a
    // caller can tell how much room is needed.
    HandleConnectReturnCode(SQL_SUCCESS, twenty, buffer, 20, &length);
    ADD_FAILURE() << "no truncation reported";
  } catch (const SqlException& e) {
    EXPECT_EQ(e.GetSqlState(), "01004");
    EXPECT_EQ(e.GetReturnCode(), SQL_SUCCESS_WITH_INFO);
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), twenty.out_connection_string.substr(0, 19));
  EXPECT_EQ(length, 20);
  try {
    // With no room at all the exception keeps the code passed in, SQL_NEED_DATA, where a plain
    // success became SQL_SUCCESS_WITH_INFO above.
    HandleConnectReturnCode(SQL_NEED_DATA, request, buffer, 0, &length);
    ADD_FAILURE() << "no truncation reported";
  } catch (const SqlException& e) {
    EXPECT_EQ(e.GetReturnCode(), SQL_NEED_DATA);
  }
  // A failed connect writes nothing, even with a bad length.
  length = -7;
  EXPECT_NO_THROW(HandleConnectReturnCode(SQL_ERROR, request, buffer, -1, &length));
  EXPECT_EQ(length, -7);
  // A null buffer asks for the length alone, so the negative capacity does not matter; with a real
  // buffer, below, it is an error.
  EXPECT_NO_THROW(HandleConnectReturnCode(SQL_SUCCESS, request, static_cast<unsigned char*>(nullptr), -1, &length));
  EXPECT_EQ(length, 19);
  EXPECT_THROW(HandleConnectReturnCode(SQL_SUCCESS, request, buffer, -1, &length), SqlException);
}

TEST(Utils, ConnectOutStringWideCountsCharacters) {
  const Request request{"X=\xF0\x9F\x98\x80"};
  // In 4-byte units the emoji takes one unit, so the text counts as 3 characters although it has 6
  // UTF-8 bytes.
  char32_t buffer[8];
  SQLSMALLINT length = 0;
  HandleConnectReturnCode(SQL_SUCCESS, request, buffer, 8, &length);
  EXPECT_EQ(std::u32string(buffer), U"X=\U0001F600");
  EXPECT_EQ(length, 3);
}

}  // namespace
