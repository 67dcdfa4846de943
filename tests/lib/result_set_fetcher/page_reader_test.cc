// The in-place reader of GetQueryResults pages against the document reader:
// every body gives the same rows, token, count and columns either way,
// whether the in-place reader accepts it or declines it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nvx/core/utils/json/JsonSerializer.h>

#include "client/ombrel_model.h"

namespace {

using Nvx::Ombrel::Model::GetQueryResultsResult;

// Reads one JSON text by two routes and compares the results: a parsed JsonValue handed to the
// GetQueryResultsResult constructor, and the raw text put into Body() and taken in by ReadBody().
// Rows gathers a page's rows through RowCount and Row, so two pages compare with one equality. The
// later tests reuse a single page object, since a second ReadBody must replace what the first one
// left, whether it succeeds or fails.
std::vector<std::vector<Nvx::Ombrel::Model::Datum>> Rows(const GetQueryResultsResult& page) {
  std::vector<std::vector<Nvx::Ombrel::Model::Datum>> rows;
  for (std::size_t r = 0; r < page.RowCount(); ++r) rows.push_back(page.Row(r));
  return rows;
}

// The document route is the reference, so the table needs no expected values: a new body is
// covered by adding its text, provided it is valid JSON.
TEST(PageReader, ReadsAsTheDocumentReaderDoes) {
  const char* const kBodies[] = {
      R"({"ResultSet":{"Rows":[{"Data":[{"VarCharValue":"a"},{}]},{"Data":[]}]}})",
      R"({"UpdateCount":-12,"ResultSet":{"ResultSetMetadata":{"ColumnInfo":[{"Name":"x","Type":"varchar"}]},)"
      R"("Rows":[{"Data":[{"VarCharValue":"q\"\\\/\b\f\n\r\tz"}]}]},"NextToken":"t\"1"})",
      " \n{ \"NextToken\" : \"n\" , \"ResultSet\" : { \"Rows\" : [ { \"Data\" : [ { } , "
      "{ \"VarCharValue\" : \"\" } ] } ] } } \r\n",
      R"({})",
      R"({"ResultSet":{}})",
      // \u escapes of characters and of surrogate pairs, in either case.
      R"({"ResultSet":{"Rows":[{"Data":[{"VarCharValue":"\u0041\u00e9\u00E9\u20ac\ud83d\ude00\uD83D\uDE00\u0001\u001f\uFFFF"}]}]},)"
      R"("NextToken":"\u0074\u00e9"})",
      // Declined, read as a document.
      R"({"ResultSet":{"Rows":[{"Data":[{"VarCharValue":"a\u0000b\u00e9"}]}]}})",
      R"({"ResultSet":{"Rows":[{"data":[{"varCharValue":"lower"}]}]}})",
      R"({"ResultSet":{"Rows":[{"Data":[{"VarCharValue":null},{"VarCharValue":5},{"Other":"x"}]}]}})",
      R"({"ResultSet":{"Rows":[{"Data":[{"VarCharValue":"a"}]}],"Rows":[]}})",
      R"({"ResultSet":{"Rows":[{"Data":[{"VarCharValue":"a"}]}]},"Extra":[1,{"b":"}"}]})",
      R"({"UpdateCount":1.5,"ResultSet":{"Rows":[]}})",
      R"({"UpdateCount":12345678901234567890,"ResultSet":{"Rows":[]}})",
      R"({"UpdateCount":9999999999999999999,"ResultSet":{"Rows":[]}})",
      R"({"NextToken":null,"ResultSet":{"Rows":[{}]}})",
      R"({"ResultSet":{"Rows":{"Data":[]}}})",
      R"({"ResultSet":{"ResultSetMetadata":{"ColumnInfo":[{"Name":"a\"]}"}]},"Rows":[]}})",
      R"([{"ResultSet":{}}])",
  };
  for (const char* body : kBodies) {
    SCOPED_TRACE(body);
    const Nvx::Utils::Json::JsonValue document{std::string(body)};
    // Guards the table itself: the constructor's result is a usable reference only when the text
    // parses. Texts that are not JSON belong in the next test.
    ASSERT_TRUE(document.WasParseSuccessful());
    const GetQueryResultsResult expected(document.View());
    GetQueryResultsResult page;
    page.Body() = body;
    // Returns true for the declined bodies too, so a caller cannot tell from the result which
    // route was taken.
    ASSERT_TRUE(page.ReadBody());
    EXPECT_EQ(Rows(page), Rows(expected));
    EXPECT_EQ(page.GetNextToken(), expected.GetNextToken());
    // Both 12345678901234567890 and 9999999999999999999 are above the signed 64-bit maximum,
    // 9223372036854775807. The test fixes no number for them; it asks for whatever the document
    // route gives.
    EXPECT_EQ(page.GetUpdateCount(), expected.GetUpdateCount());
    // Stops here on a difference, because the loop below indexes both lists by the page's size.
    ASSERT_EQ(page.GetColumnInfo().size(), expected.GetColumnInfo().size());
    for (std::size_t i = 0; i < page.GetColumnInfo().size(); ++i) {
      EXPECT_EQ(page.GetColumnInfo()[i].name, expected.GetColumnInfo()[i].name);
    }
  }
}

TEST(PageReader, BodiesThatAreNotJsonFailAndLeaveNoRows) {
  for (const char* body : {"", "{", R"({"ResultSet":{"Rows":[{"Data":[{"VarCharValue":"a"}]}]})",
                           R"({"ResultSet":{"Rows":[]}} trailing)", "<html>busy</html>",
                           // A key without its colon, followed by another known key.
                           R"({"ResultSet""NextToken":"t"})", R"({"NextToken""UpdateCount":3})",
                           R"({"ResultSet":{"Rows""Rows":[]}})",
                           // Unpaired surrogates and cut escapes.
                           R"({"ResultSet":{"Rows":[{"Data":[{"VarCharValue":"\ud800"}]}]}})",
                           R"({"ResultSet":{"Rows":[{"Data":[{"VarCharValue":"\ud800\u0041"}]}]}})",
                           R"({"ResultSet":{"Rows":[{"Data":[{"VarCharValue":"\udc00"}]}]}})",
                           R"({"ResultSet":{"Rows":[{"Data":[{"VarCharValue":"\u00e"}]}]}})"}) {
    SCOPED_TRACE(body);
    GetQueryResultsResult page;
    // A good page goes in first, so there is a row and a token that the failing read has to
    // remove.
    page.Body() = R"({"ResultSet":{"Rows":[{"Data":[{"VarCharValue":"old"}]}]},"NextToken":"t"})";
    ASSERT_TRUE(page.ReadBody());
    page.Body() = body;
    EXPECT_FALSE(page.ReadBody());
    // The third body holds a complete row and lacks just the last closing brace, so the row may be
    // met before the error is. It must not stay behind.
    EXPECT_EQ(page.RowCount(), 0u);
    EXPECT_EQ(page.GetNextToken(), "");
  }
}

// A page read after a larger one holds only its own rows and texts.
TEST(PageReader, ASmallerPageAfterALargerOneHoldsOnlyItsOwn) {
  GetQueryResultsResult page;
  page.Body() = R"({"ResultSet":{"Rows":[{"Data":[{"VarCharValue":"a\tb"},{}]},{"Data":[{"VarCharValue":"c"},{}]}]},)"
                R"("NextToken":"t1"})";
  ASSERT_TRUE(page.ReadBody());
  // The body holds a backslash and a t, the text a real tab: the escape is decoded.
  EXPECT_EQ(page.Text(0, 0), "a\tb");
  page.Body() = R"({"ResultSet":{"Rows":[{"Data":[{"VarCharValue":"z"}]}]}})";
  ASSERT_TRUE(page.ReadBody());
  // Both sizes are asserted because Text(0, 0) needs that row and cell to exist.
  ASSERT_EQ(page.RowCount(), 1u);
  ASSERT_EQ(page.CellCount(0), 1u);
  EXPECT_EQ(page.Text(0, 0), "z");
  // The second body has no token, so t1 must not carry over.
  EXPECT_EQ(page.GetNextToken(), "");
}

}  // namespace
