/*
 * Checks the NDJSON row scanner against a general JSON parser. Lines the scanner accepts must
 * yield the same cells as the parser, with text and NULL told apart; lines in other forms must
 * make Scan return false. Both readings are turned into vectors of optional strings so that one
 * comparison covers count, order, text and NULLs. One scanner serves all the lines of a test, so
 * state left from an earlier line would show up in a later one.
 */
#include "result_set_fetcher/ndjson_row_scanner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nvx/core/utils/json/JsonSerializer.h>

namespace {

using Cells = std::vector<std::optional<std::string>>;

// The cells as the general reader gives them: objects with a string
// "varCharValue" hold text, anything else is NULL.
std::optional<Cells> GeneralRead(const std::string& line) {
  Nvx::Utils::Json::JsonValue document(line);
  if (!document.WasParseSuccessful()) return std::nullopt;
  auto root = document.View();
  // The order matters: the key is known to exist before its value is fetched and its type tested.
  if (!root.IsObject() || !root.ValueExists("data") || !root.GetObject("data").IsListType()) return std::nullopt;
  auto values = root.GetArray("data");
  Cells cells;
  for (std::size_t i = 0; i < values.GetLength(); ++i) {
    auto v = values[i];
    // An empty string passes this test and stays a text of length zero, while {} lacks the key and
    // becomes NULL.
    if (v.IsObject() && v.ValueExists("varCharValue") && v.GetObject("varCharValue").IsString()) {
      cells.emplace_back(v.GetString("varCharValue"));
    } else {
      cells.emplace_back(std::nullopt);
    }
  }
  return cells;
}

// Copies each text into its own string, so the result outlasts the scanner's next Scan, which may
// overwrite its buffers.
Cells Scanned(const NdjsonRowScanner& s) {
  Cells cells;
  for (std::size_t i = 0; i < s.Cells(); ++i) {
    cells.push_back(s.IsNull(i) ? std::nullopt : std::optional<std::string>(s.Text(i)));
  }
  return cells;
}

TEST(NdjsonRowScanner, AcceptedLinesReadAsTheGeneralReaderReadsThem) {
  const std::vector<std::string> lines = {
      R"({"data":[{"varCharValue":"1"},{},{"varCharValue":"row-1"}]})",
      R"({"data":[]})",
      " { \"data\" : [ { \"varCharValue\" : \"a b\" } , { } ] } \r",
      R"({"data":[{"varCharValue":""},{"varCharValue":"q\"b\\s\/n\nt\tr\rb\bf\f"}]})",
      "{\"data\":[{\"varCharValue\":\"caf\xC3\xA9 \xE2\x82\xAC\"}]}",
      R"({"data":[{"varCharValue":"2024-01-01 00:00:00.123"},{"varCharValue":"-12.5000"}]})",
  };
  NdjsonRowScanner scanner;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    // The 8 is an upper bound, not an exact count: these lines hold from zero to three cells.
    ASSERT_TRUE(scanner.Scan(line, 8));
    const auto expected = GeneralRead(line);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(Scanned(scanner), *expected);
  }
}

TEST(NdjsonRowScanner, DeclinesEveryOtherFormForTheGeneralReader) {
  const std::vector<std::string> lines = {
      "",
      "tok-1000",
      R"({"nextToken":"abc"})",
      R"({"data":[{"varCharValue":"a"}]} trailing)",
      R"({"data":[{"varCharValue":"a"}],"more":1})",
      R"({"data":[{"varCharValue":"a"}])",
      R"({"data":[{"varCharValue":"a"},]})",
      R"({"data":[{"varCharValue":null}]})",
      R"({"data":[{"varCharValue":1}]})",
      R"({"data":[{"other":"a"}]})",
      R"({"data":[{"varCharValue":"a","x":1}]})",
      R"({"data":[{"varCharValue":"\u0041"}]})",
      R"({"data":[{"varCharValue":"a\u0000b"}]})",
      R"({"data":[{"varCharValue":"bad \x escape"}]})",
      std::string("{\"data\":[{\"varCharValue\":\"a\x01\"}]}"),
      std::string("{\"data\":[{\"varCharValue\":\"a\0b\"}]}", 30),
      "{\"data\":[{\"varCharValue\":\"unterminated",
      "{\"data\":\v[]}",
      // Wider than the result: the general path reports the mismatch.
      R"({"data":[{},{},{}]})",
  };
  NdjsonRowScanner scanner;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    // With a limit of 2, only the last line, with its three cells, is too wide; the others hold at
    // most one cell and must be declined for their form.
    EXPECT_FALSE(scanner.Scan(line, 2));
  }
}

TEST(NdjsonRowScanner, BuffersAreReusedAcrossLines) {
  NdjsonRowScanner scanner;
  ASSERT_TRUE(scanner.Scan(R"({"data":[{"varCharValue":"a long text that needs the heap"},{}]})", 2));
  // Kept only to compare addresses after the next Scan, not to be read through.
  const char* first = scanner.Text(0).data();
  ASSERT_TRUE(scanner.Scan(R"({"data":[{"varCharValue":"short"},{"varCharValue":"x"}]})", 2));
  EXPECT_EQ(scanner.Text(0), "short");
  EXPECT_EQ(scanner.Text(0).data(), first);
  // This cell was {} in the first line, so its NULL mark must be cleared when the second line
  // gives it a text.
  EXPECT_FALSE(scanner.IsNull(1));
}

}  // namespace
