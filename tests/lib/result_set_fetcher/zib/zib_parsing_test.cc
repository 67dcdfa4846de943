// CSV records and tab-separated lines of result objects, and the decoder of
// the result metadata object (checked against protoc's raw decoding).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "result_set_fetcher/csv_parser.h"
#include "result_set_fetcher/zib_metadata.h"
#include "result_set_fetcher/zib_result_set.h"
#include "sql_exception.h"
#include "TempFolder.h"

namespace {

using Cells = std::vector<std::optional<std::string>>;

// Parses the first line of `text` (the rest feeds continuation lines) into
// `columns` cells; nullopt when the record is refused.
std::optional<Cells> Csv(const std::string& text, std::size_t columns, std::string* rest = nullptr) {
  // getline drops the newline and leaves the stream at the second physical line. ParseCsvLine
  // needs that stream as well as the line, because it reads further lines from it while a quote is
  // still open.
  std::istringstream input(text);
  std::string line;
  std::getline(input, line);
  std::vector<OmbrelColumn> cells(columns);
  if (!ParseCsvLine(input, line, cells)) return std::nullopt;
  Cells out;
  // has_value keeps NULL apart from empty text: a cell with nothing between the commas becomes
  // nullopt, while a quoted empty cell becomes "". Comparing the value alone would make the two
  // look equal.
  for (const auto& c : cells) out.push_back(c.has_value ? std::optional<std::string>(c.value) : std::nullopt);
  // Reached only for an accepted record; on a refusal the function has already returned and `rest`
  // keeps its old content.
  if (rest != nullptr) rest->assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
  return out;
}

TEST(CsvRecords, TheFieldGrammar) {
  const auto N = std::nullopt;
  struct Case {
    std::string text;
    std::size_t columns;
    std::optional<Cells> expected;
  };
  // Quotes decide the meaning of a cell. Nothing at all is NULL, "" is empty text, and a doubled
  // quote inside quotes stands for one quote character. Commas count as separators only outside
  // quotes, so the sixth case is a single cell.
  const std::vector<Case> cases = {
      {R"("a","b")", 2, Cells{"a", "b"}},
      {R"("a",)", 2, Cells{"a", N}},
      {R"(,"b")", 2, Cells{N, "b"}},
      {R"("","")", 2, Cells{"", ""}},
      {R"("say ""hi""","x")", 2, Cells{"say \"hi\"", "x"}},
      {R"("x,""y""")", 1, Cells{"x,\"y\""}},
      {R"("a","b","c")", 2, std::nullopt},  // too many fields
      {R"("a")", 2, std::nullopt},          // too few
      {R"("a", "b")", 2, std::nullopt},     // a blank before the quote
      {R"(a,"b")", 2, std::nullopt},        // unquoted text
      {"\"a\"\r", 1, std::nullopt},          // a carriage return outside quotes
      {R"("a"b)", 1, std::nullopt},         // text after the closing quote
      {"", 1, Cells{N}},                     // an empty line is one NULL
      {"", 2, std::nullopt},
      {",", 2, Cells{N, N}},
      {",,", 3, Cells{N, N, N}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Csv(c.text, c.columns), c.expected) << c.text;
  }
  // With no columns to fill, even a well-formed field is refused.
  std::istringstream none;
  std::string line = "\"a\"";
  std::vector<OmbrelColumn> empty;
  EXPECT_FALSE(ParseCsvLine(none, line, empty));
}

TEST(CsvRecords, QuotedValuesSpanPhysicalLines) {
  std::string rest;
  // The first record covers four physical lines. The blank third line must survive as two newlines
  // in a row, so the parser has to put back the newline that each line read removes.
  EXPECT_EQ(Csv("\"l1\nl2\n\nl3\",\"b\"\n\"next\",\"\"\n", 2, &rest), (Cells{"l1\nl2\n\nl3", "b"}));
  EXPECT_EQ(rest, "\"next\",\"\"\n");  // one record consumed, the next left
  // The data ends inside the quotes: refused, and the input has failed.
  std::istringstream input("more\n");
  // The line is both input and output: continuation text is appended to the caller's string. It
  // starts as a quote and "open", and gains a newline and "more" before the input runs out.
  std::string line = "\"open";
  std::vector<OmbrelColumn> cells(1);
  EXPECT_FALSE(ParseCsvLine(input, line, cells));
  // A failed stream lets a caller tell data that stopped inside a quote from a record that is
  // merely malformed.
  EXPECT_TRUE(input.fail());
  EXPECT_EQ(line, "\"open\nmore");
}

TEST(TabDelimitedLines, SplitAtEveryTabAndNeverNull) {
  struct Case {
    std::string line;
    std::size_t columns;
    std::vector<std::string> expected;  // empty: refused
  };
  // Quotes and commas have no special meaning in this format, so "q" keeps its quotes and x,y
  // stays one cell. An empty line is one empty cell, and a trailing tab opens a last empty cell.
  for (const Case& c : std::vector<Case>{{"a\tb", 2, {"a", "b"}},
                                         {"a\t", 2, {"a", ""}},
                                         {"\"q\"\tx,y", 2, {"\"q\"", "x,y"}},
                                         {"", 1, {""}},
                                         {"a\tb\tc", 2, {}},
                                         {"a", 2, {}}}) {
    std::vector<OmbrelColumn> cells(c.columns);
    if (c.expected.empty()) {
      // Unlike the CSV parser, a wrong number of cells is reported by an exception and not by a
      // false result, so a plain return counts as a failure here.
      try {
        ZibFetcher::ParseTabDelimitedFormatResponse(c.line, cells);
        ADD_FAILURE() << c.line;
      } catch (const SqlException& e) {
        EXPECT_STREQ(e.what(), "Unexpected number of columns");
        EXPECT_EQ(e.GetSqlState(), "HY000");
      }
      continue;
    }
    ASSERT_TRUE(ZibFetcher::ParseTabDelimitedFormatResponse(c.line, cells)) << c.line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      EXPECT_EQ(cells[i].value, c.expected[i]);
      // Holds for the empty cells too, since the format has no way to write NULL.
      EXPECT_TRUE(cells[i].has_value);
    }
  }
  std::vector<OmbrelColumn> none;
  try {
    // Zero columns are reported with a message of their own, not as a column count mismatch.
    ZibFetcher::ParseTabDelimitedFormatResponse("a", none);
    ADD_FAILURE();
  } catch (const SqlException& e) {
    EXPECT_STREQ(e.what(), "No columns initialized for tab-delimited parsing");
  }
}

// ---- The metadata object ----

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  // The values arrive as int so that bytes from 0x80 up can be listed without a narrowing error
  // where char is signed; the cast keeps the low eight bits.
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A length-delimited field.
std::string Field(int tag, const std::string& body) {
  // The tag is the complete protobuf key byte, field number times 8 plus wire type 2, so 0x22 is
  // field 4. Being written as one byte, it can express field numbers up to 15 only.
  std::string out(1, static_cast<char>(tag));
  std::size_t n = body.size();
  // Writes the length seven bits at a time, lowest group first, with the high bit set on each byte
  // but the last. A length of 200 becomes 0xC8 0x01. The test comes at the end of the loop so that
  // length 0 still yields one zero byte.
  do {
    unsigned char b = n & 0x7F;
    n >>= 7;
    if (n) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (n);
  return out + body;
}

// Same grouping as in Field, but the number is the value itself and no body follows. The key must
// have wire type 0 in its low three bits: 0x38 is field 7 and 0x40 is field 8.
std::string Varint(int tag, std::uint64_t value) {
  std::string out(1, static_cast<char>(tag));
  do {
    unsigned char b = value & 0x7F;
    value >>= 7;
    if (value) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (value);
  return out;
}

TEST(ResultMetadataObject, DecodesColumnRecords) {
  // The smallest accepted object: a leading field 1 with empty text and no column records after
  // it.
  EXPECT_TRUE(ConstrutMetadataFromZibFile(Bytes({0x0A, 0x00})).GetResult().GetColumnInfo().empty());

  // The first three bytes are the leading field with a one-byte body. Then 0x22 0x08 opens a
  // column record of eight bytes, made of field 4 with "id" and field 6 with "hi".
  const std::string one = Bytes({0x0A, 0x01, 0x00, 0x22, 0x08, 0x22, 0x02, 'i', 'd', 0x32, 0x02, 'h', 'i'});
  const auto page = ConstrutMetadataFromZibFile(one);
  ASSERT_TRUE(page.IsSuccess());
  EXPECT_EQ(page.GetResult().GetUpdateCount(), 0);
  EXPECT_EQ(page.GetResult().RowCount(), 0u);
  ASSERT_EQ(page.GetResult().GetColumnInfo().size(), 1u);
  const auto& id = page.GetResult().GetColumnInfo()[0];
  EXPECT_EQ(id.name, "id");
  EXPECT_EQ(id.type, "hi");
  // Fields that the record leaves out read as empty text, zero or false.
  EXPECT_EQ(id.label, "");
  EXPECT_EQ(id.precision, 0);
  EXPECT_EQ(id.nullable, "");
  EXPECT_FALSE(id.case_sensitive);

  const std::string long_type(200, 't');
  // The 200-character type needs a two-byte length, and so does the record around it. The bytes
  // after 0x38 give four groups of seven one-bits plus 7 shifted by 28, which is 2147483647, the
  // largest 32-bit int. Keys 0x48 and 0x50 both carry 1; afterwards case_sensitive is true but
  // nullable is still empty text.
  const std::string record = Field(0x0A, "cat") + Field(0x22, "n") + Field(0x2A, "L") + Field(0x32, long_type) +
                             Bytes({0x38, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}) + Varint(0x40, 3) + Bytes({0x48, 0x01}) +
                             Bytes({0x50, 0x01});
  // Each further 0x22 field at the top level adds one column, in the order of the bytes.
  const auto full = ConstrutMetadataFromZibFile(Field(0x0A, "q") + Field(0x22, record) + Field(0x22, Field(0x22, "b")));
  ASSERT_EQ(full.GetResult().GetColumnInfo().size(), 2u);
  const auto& c = full.GetResult().GetColumnInfo()[0];
  EXPECT_EQ(c.catalog_name, "cat");
  EXPECT_EQ(c.label, "L");
  EXPECT_EQ(c.type, long_type);
  EXPECT_EQ(c.precision, 2147483647);
  EXPECT_EQ(c.scale, 3);
  EXPECT_TRUE(c.case_sensitive);
  EXPECT_EQ(c.nullable, "");
  EXPECT_EQ(full.GetResult().GetColumnInfo()[1].name, "b");
}

TEST(ResultMetadataObject, RefusesMalformedObjects) {
  struct Case {
    std::string data;
    std::string message;
    bool sql;  // a SqlException HY000, else std::runtime_error
  };
  // A valid leading field, so that the cases built on it fail because of what follows.
  const std::string head = Bytes({0x0A, 0x00});
  // Data that ends too early gives a SqlException; a complete field with an unexpected key gives a
  // runtime_error. The key byte is printed as a signed number: 0x12 is 18, and 0x9A is 154 - 256 =
  // -102. Key 0x2A is valid inside a column record but not at the top level, as the last case
  // shows.
  for (const Case& c : std::vector<Case>{
           {"", "Not enough space!", true},
           {Bytes({0x0A}), "Not enough space!", true},
           {Bytes({0x0A, 0x05, 0x00}), "Not enough space!", true},
           {head + Bytes({0x22}), "Not enough space!", true},
           {head + Bytes({0x22, 0x09, 0x22, 0x01, 'a'}), "Not enough space!", true},  // record past the end
           {head + Field(0x22, Bytes({0x22, 0x05, 'a'})), "Not enough space!", true},   // text past the record
           {head + Field(0x22, Bytes({0x38, 0x80})), "Not enough space!", true},        // varint past the record
           {head + Field(0x22, Bytes({0x48})), "Not enough space!", true},
           {head + Field(0x22, Field(0x12, "s")), "Unknown type: 18", false},
           {head + Field(0x22, Bytes({0x9A, 0x00})), "Unknown type: -102", false},
           {head + Field(0x2A, "x"), "Failed to parse the string.", false},
       }) {
    try {
      ConstrutMetadataFromZibFile(c.data);
      ADD_FAILURE() << c.message;
    } catch (const SqlException& e) {
      // Which handler is entered is part of the check: the flag has to agree with the exception
      // type, not just with the text.
      EXPECT_TRUE(c.sql) << e.what();
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(e.GetSqlState(), "HY000");
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(c.sql) << e.what();
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(ResultMetadataObject, VarintsKeepTheLow32BitsOfUpToTenBytes) {
  // Four groups of seven bits and the low four bits of 0x0F fill exactly 32 bits. The reader also
  // moves the view past the bytes it used, which leaves the "z".
  std::string_view view("\xFF\xFF\xFF\xFF\x0F" "z", 6);
  EXPECT_EQ(ReadVarIntValue(view), 0xFFFFFFFFu);
  EXPECT_EQ(view, "z");
  // Protobuf writes a negative number as a 64-bit varint of ten bytes. The upper half is dropped,
  // but all ten bytes must still be consumed or the next field would start in the wrong place.
  const std::string minus_one = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 'z'});
  view = minus_one;
  EXPECT_EQ(ReadVarIntValue(view), 0xFFFFFFFFu);
  EXPECT_EQ(view, "z");
  // Twelve bytes that all announce a successor: ten are taken and two remain.
  const std::string endless(12, '\xFF');
  view = endless;
  ReadVarIntValue(view);
  EXPECT_EQ(view.size(), 2u);  // the tenth byte ends it whatever its high bit
}

// protoc --decode_raw reads the same bytes as the same fields.
TEST(ResultMetadataObject, ProtocDecodesTheSameFields) {
  const std::string record = Field(0x22, "amount") + Field(0x32, "decimal(10,2)") + Varint(0x38, 10) + Varint(0x40, 2);
  const std::string data = Field(0x0A, "ignored") + Field(0x22, record);
  // mkstemp overwrites the end of the pattern with the name it chose, so the path has to be a
  // mutable string.
  std::string path = OmbrelTest::TempPattern("zib-metadata-");
  const int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
  FILE* pipe = popen(("protoc --decode_raw < " + std::string(path)).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char chunk[256];
  while (std::size_t n = fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
  const int status = pclose(pipe);
  // Removed before the assertions below, any of which may leave the test early.
  unlink(path.c_str());
  // The shell also returns a nonzero status when it cannot find protoc, so a missing tool ends
  // here and not in the text searches.
  ASSERT_EQ(status, 0) << "protoc (Debian protobuf-compiler) is needed: " << text;
  // protoc prints field numbers, which are the key bytes divided by 8: 0x22 gives 4, 0x32 gives 6,
  // 0x38 gives 7 and 0x40 gives 8.
  EXPECT_NE(text.find("4: \"amount\""), std::string::npos) << text;
  EXPECT_NE(text.find("6: \"decimal(10,2)\""), std::string::npos) << text;
  EXPECT_NE(text.find("7: 10"), std::string::npos) << text;
  EXPECT_NE(text.find("8: 2"), std::string::npos) << text;
  // The same bytes now go through the project's decoder, which ties those field numbers to name,
  // type, precision and scale.
  const auto decoded = ConstrutMetadataFromZibFile(data);
  const auto& column = decoded.GetResult().GetColumnInfo().at(0);
  EXPECT_EQ(column.name, "amount");
  EXPECT_EQ(column.type, "decimal(10,2)");
  EXPECT_EQ(column.precision, 10);
  EXPECT_EQ(column.scale, 2);
}

}  // namespace
