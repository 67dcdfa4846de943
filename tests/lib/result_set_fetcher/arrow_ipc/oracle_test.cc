// Every Arrow type the driver describes or refuses, written by the npm
// apache-arrow package with the expected descriptions and deliveries beside
// it (tests/arrow/generator/accessor_cases.mjs). Cells are served as the Arrow
// result set serves them: through the factory's accessor, else through the
// conversion cell, with the second engine's text settings; whole columns and
// slices, single reads, piecewise reads and runs of three.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <arrow/io/memory.h>
#include <arrow/ipc/reader.h>

#include "arrow_ipc_test_util.h"
#include "query/syntax/duckdb_type_vocabulary.h"
#include "result_set_fetcher/arrow_ipc/accessors/accessor_factory.h"
#include "result_set_fetcher/arrow_ipc/accessors/dictionary_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/union_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/arrow_column_description.h"
#include "sql_exception.h"
#include "wide_unit.h"

namespace arrow_ipc_test {
namespace {

namespace acc = ombrel::arrow_ipc::accessors;

// One delivery expected for a cell. The row counts from the start of the unsliced column, so tests
// subtract the slice offset before reading.
struct ExpectedCell {
  std::int64_t row = 0;
  std::int16_t c_type = 0;
  std::int16_t precision = 0;
  std::int16_t scale = 0;
  SQLRETURN rc = 0;
  std::string state;
  SQLLEN indicator = 0;
  std::string bytes;
  // Separates a cell with no bytes to compare from one whose bytes are empty.
  bool has_bytes = false;
};

struct ExpectedText {
  std::int64_t row = 0;
  bool null = false;
  // Raw bytes of the same text in three encodings. The wide ones contain zero bytes, so lengths
  // must come from size().
  std::string utf8, utf16, utf32;
};

struct ExpectedColumn {
  std::string name;
  std::string describe;  // "ok", "lossless" or "error"
  // Filled for both ok and lossless columns; size and digits are read for ok columns and otherwise
  // stay 0.
  std::int16_t sql_type = 0;
  std::int64_t size = 0;
  std::int16_t digits = 0;
  std::string error;
  std::vector<ExpectedCell> cells;
  std::vector<ExpectedText> texts;
};

// Skips one leading character and decodes the rest in pairs, so x4142 gives AB. That character
// lets an empty value still be a word that stream extraction can read.
std::string FromHex(const std::string& field) {
  std::string out;
  for (std::size_t i = 1; i + 1 < field.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(field.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Reads a whole fixture from the source tree, or from the current directory when the variable is
// not set. A file that cannot be opened gives an empty string, so the failure appears later, in
// the caller.
std::string Fixture(const std::string& name) {
  const char* root = std::getenv("OMBREL_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/tests/lib/result_set_fetcher/arrow_ipc/fixtures/" + name,
                   std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Parses one record per line, chosen by its first word. The describe, cell and text lines belong
// to the latest column line, so one must come before them; lines of another kind are skipped.
std::vector<ExpectedColumn> LoadExpected() {
  std::vector<ExpectedColumn> columns;
  std::istringstream lines(Fixture("cells.expected"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "column") {
      ExpectedColumn column;
      // Read to move past it and then dropped: the order of the column lines gives the position.
      int index;
      in >> index >> column.name;
      columns.push_back(column);
    } else if (kind == "describe") {
      ExpectedColumn& c = columns.back();
      in >> c.describe;
      if (c.describe == "error") {
        // The message is the rest of the line, spaces included. Skipping the leading blank first
        // keeps it out of the comparison.
        std::getline(in >> std::ws, c.error);
      } else if (c.describe == "ok") {
        in >> c.sql_type >> c.size >> c.digits;
      } else {
        in >> c.sql_type;
      }
    } else if (kind == "cell") {
      ExpectedCell cell;
      std::string bytes;
      in >> cell.row >> cell.c_type >> cell.precision >> cell.scale >> cell.rc >> cell.state >> cell.indicator >> bytes;
      // A single dash stands for no bytes, and in the state column for an empty SQLSTATE.
      cell.has_bytes = bytes != "-";
      if (cell.has_bytes) cell.bytes = FromHex(bytes);
      if (cell.state == "-") cell.state.clear();
      columns.back().cells.push_back(cell);
    } else if (kind == "text") {
      ExpectedText text;
      std::string first;
      in >> text.row >> first;
      // A NULL row has no encodings after this word, so they are read for other rows only.
      text.null = first == "null";
      if (!text.null) {
        std::string u16, u32;
        in >> u16 >> u32;
        text.utf8 = FromHex(first);
        text.utf16 = FromHex(u16);
        text.utf32 = FromHex(u32);
      }
      columns.back().texts.push_back(text);
    }
  }
  return columns;
}

// Loads the stream and its expectations anew for each test, then builds a reader per column.
// Expected column i and schema field i are matched by position.
class ArrowOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    expected_ = LoadExpected();
    auto reader = arrow::ipc::RecordBatchStreamReader::Open(
        std::make_shared<arrow::io::BufferReader>(arrow::Buffer::FromString(Fixture("cells.arrows"))));
    ASSERT_TRUE(reader.ok()) << reader.status().ToString();
    std::shared_ptr<arrow::RecordBatch> batch;
    ASSERT_TRUE((*reader)->ReadNext(&batch).ok());
    // At the end of a stream ReadNext succeeds with a null batch, so the status alone does not
    // prove that there is data.
    ASSERT_NE(batch, nullptr);
    batch_ = batch;
    schema_ = batch->schema();
    // The tests index both lists with the same i, so a different count would pair the wrong
    // columns or run past the end.
    ASSERT_EQ(static_cast<std::size_t>(schema_->num_fields()), expected_.size());
    // The extensions the stream declares, as the IPC consumer records them.
    for (const auto& field : schema_->fields()) {
      try {
        // A dictionary column is expanded before it is served, so the extension is checked against
        // its value type and not its index type.
        const auto extension = acc::ResolveLosslessExtension(acc::DictionaryValueType(*field->type()), field.get(), "");
        // The key is the address of the field's metadata. Readers take their fields from the same
        // schema_, which keeps those addresses valid and equal.
        if (extension != acc::LosslessExtension::None) extensions_[field->metadata().get()] = extension;
      } catch (const SqlException&) {
      }
    }
    options_.fraction_digits = 6;
    // The options hold a pointer to the map, so it must live as long as they do; both are members
    // of the fixture.
    options_.lossless_extensions = &extensions_;
  }

  // The column as the result set hands it to the factory.
  static std::shared_ptr<arrow::Array> Served(std::shared_ptr<arrow::Array> column) {
    // The order matters: a dictionary column is expanded first, and the result then goes through
    // the union step, which returns arrays without dictionary members unchanged.
    if (column->type_id() == arrow::Type::DICTIONARY) {
      column = acc::DecodeDictionaryColumn(*column, arrow::default_memory_pool());
    }
    return acc::DecodeUnionDictionaryMembers(column, arrow::default_memory_pool());
  }

  CellReader ReaderFor(std::size_t i, std::int64_t offset) {
    CellReader reader;
    std::shared_ptr<arrow::Array> column = arrow::MakeArray(batch_->column_data(static_cast<int>(i)));
    // Slicing comes before decoding, so the decoders also have to respect an array that does not
    // start at its first row.
    if (offset > 0) column = column->Slice(offset);
    reader.array = Served(column);
    reader.field = schema_->field(static_cast<int>(i));
    reader.options = options_;
    // Nanosecond columns need nine fraction digits to keep their full value; others are written
    // with six.
    reader.fraction_digits = ombrel::arrow_ipc::HasNanosecondTimeUnit(*reader.field->type()) ? 9 : 6;
    reader.utc_zone_text = ombrel::arrow_ipc::IsZonedTimestampType(*reader.field->type());
    return reader;
  }

  std::vector<ExpectedColumn> expected_;
  std::shared_ptr<arrow::RecordBatch> batch_;
  std::shared_ptr<arrow::Schema> schema_;
  acc::LosslessExtensionMap extensions_;
  acc::CellRenderOptions options_;
};

TEST_F(ArrowOracle, DescriptionsOrTheirErrors) {
  const ombrel::query::syntax::DuckDbTypeVocabulary vocabulary;
  for (std::size_t i = 0; i < expected_.size(); ++i) {
    const ExpectedColumn& e = expected_[i];
    const arrow::Field& field = *schema_->field(static_cast<int>(i));
    SCOPED_TRACE(e.name);
    // A column either gets a description or throws. Each path checks that the expectation agrees,
    // so a missing error fails just as an unexpected one does.
    try {
      const ColumnDescription d = ombrel::arrow_ipc::DescribeArrowColumn(field, vocabulary);
      EXPECT_NE(e.describe, "error") << "described, expected: " << e.error;
      EXPECT_EQ(d.name, e.name);
      if (e.describe == "ok") {
        const auto m = ombrel::arrow_ipc::MapColumnDescriptor(field);
        EXPECT_EQ(m.sql_type, e.sql_type);
        EXPECT_EQ(m.column_size, e.size);
        EXPECT_EQ(m.datetime_precision, e.digits);
        EXPECT_TRUE(d.from_wire_metadata);
      } else if (e.describe == "lossless") {
        EXPECT_FALSE(d.from_wire_metadata);
        EXPECT_EQ(d.sql_type, e.sql_type);
      }
    } catch (const SqlException& ex) {
      EXPECT_EQ(e.describe, "error") << ex.what();
      EXPECT_EQ(ex.what(), e.error);
      EXPECT_EQ(ex.GetSqlState(), "HY000");
    }
  }
}

TEST_F(ArrowOracle, NaturalCTypeCellsSingleAndInRunsOfThree) {
  for (std::size_t i = 0; i < expected_.size(); ++i) {
    const ExpectedColumn& e = expected_[i];
    if (e.cells.empty()) continue;
    SCOPED_TRACE(e.name);
    // Offset 1 repeats the reads on a slice, where code that forgets the array offset would return
    // the previous row.
    for (std::int64_t offset : {0, 1}) {
      CellReader reader = ReaderFor(i, offset);
      // Rows absent from this map are expected to be NULL. The pointers stay valid because
      // expected_ does not change during the test.
      std::map<std::int64_t, const ExpectedCell*> by_row;
      for (const ExpectedCell& cell : e.cells) by_row[cell.row] = &cell;
      const std::int16_t c_type = e.cells.front().c_type;
      for (std::int64_t row = offset; row < 4; ++row) {
        SCOPED_TRACE("row " + std::to_string(row) + " offset " + std::to_string(offset));
        const auto found = by_row.find(row);
        // Binary gets a roomy 64-byte buffer. Other types get exactly the expected size, or 19
        // bytes when the row has no bytes to compare.
        const std::int64_t size = c_type == SQL_C_BINARY ? 64 : (found != by_row.end() && found->second->has_bytes
                                                                      ? static_cast<std::int64_t>(found->second->bytes.size())
                                                                      : 19);
        const std::int16_t precision = found != by_row.end() ? found->second->precision : 38;
        const std::int16_t scale = found != by_row.end() ? found->second->scale : 0;
        // Without this reset the reader would carry its progress from the previous cell into this
        // one.
        reader.bytes_delivered = 0;
        const Delivered d = reader.Read(row - offset, c_type, size, true, precision, scale);
        if (found == by_row.end()) {
          EXPECT_EQ(d.indicator, SQL_NULL_DATA);
          continue;
        }
        const ExpectedCell& cell = *found->second;
        EXPECT_EQ(d.rc, cell.rc) << d.message;
        EXPECT_EQ(d.state, cell.state);
        // A failed cell defines no indicator or data, so just the return code and state are
        // compared.
        if (cell.rc == SQL_SUCCESS) {
          EXPECT_EQ(d.indicator, cell.indicator);
          EXPECT_EQ(Hex(d.bytes.substr(0, cell.bytes.size())), Hex(cell.bytes));
        }
      }
      // Runs of three with statuses, where an accessor serves the C type.
      std::int64_t element = c_type == SQL_C_BINARY ? 64 : 0;
      for (const ExpectedCell& cell : e.cells) {
        if (element == 0 && cell.has_bytes) element = static_cast<std::int64_t>(cell.bytes.size());
      }
      if (element == 0 || acc::CreateAccessor(*reader.array, c_type, options_, reader.field.get()) == nullptr ||
          c_type == SQL_C_NUMERIC) {
        continue;
      }
      // The array is already sliced, so the run starts at row 0. With offset 1 it covers rows 1 to
      // 3 of the column.
      const RunResult run = ReadRun(*reader.array, reader.field.get(), c_type, element, 0, 3);
      ASSERT_EQ(run.thrown_state, "") << run.thrown_message;
      for (std::int64_t k = 0; k < run.written; ++k) {
        const std::int64_t row = k + offset;
        const auto found = by_row.find(row);
        if (found == by_row.end()) {
          EXPECT_EQ(run.indicators[static_cast<std::size_t>(k)], SQL_NULL_DATA);
          continue;
        }
        const ExpectedCell& cell = *found->second;
        const std::uint16_t status = run.statuses[static_cast<std::size_t>(k)];
        // A bad cell marks its own row and the loop goes on, so the rows after it must still be
        // right.
        if (cell.rc == SQL_ERROR) {
          EXPECT_EQ(status, SQL_ROW_ERROR) << "row " << row;
          continue;
        }
        EXPECT_EQ(status, SQL_ROW_SUCCESS) << "row " << row;
        EXPECT_EQ(run.indicators[static_cast<std::size_t>(k)], cell.indicator);
        // Elements lie at fixed steps, 64 bytes apart for binary, though a value may fill less
        // than its slot.
        const std::string got(reinterpret_cast<const char*>(run.data.data()) + k * element, cell.bytes.size());
        EXPECT_EQ(Hex(got), Hex(cell.bytes)) << "row " << row;
      }
    }
  }
}

TEST_F(ArrowOracle, CharacterAndWideText) {
  // The width of a wide character depends on the driver manager's build, so the unit size picks
  // the expected encoding.
  const bool utf16 = ombrel::wide::UnitSize() == 2;
  for (std::size_t i = 0; i < expected_.size(); ++i) {
    const ExpectedColumn& e = expected_[i];
    if (e.texts.empty()) continue;
    SCOPED_TRACE(e.name);
    for (std::int64_t offset : {0, 1}) {
      CellReader reader = ReaderFor(i, offset);
      for (const ExpectedText& t : e.texts) {
        // Rows before the slice start do not exist in the sliced array and would give a negative
        // row.
        if (t.row < offset) continue;
        SCOPED_TRACE("row " + std::to_string(t.row) + " offset " + std::to_string(offset));
        for (std::int16_t c_type : {SQL_C_CHAR, SQL_C_WCHAR}) {
          reader.bytes_delivered = 0;
          const Delivered d = reader.Read(t.row - offset, c_type, 1024);
          if (t.null) {
            EXPECT_EQ(d.indicator, SQL_NULL_DATA) << c_type;
            continue;
          }
          const std::string& want = c_type == SQL_C_CHAR ? t.utf8 : utf16 ? t.utf16 : t.utf32;
          EXPECT_EQ(d.rc, SQL_SUCCESS) << d.state << " " << d.message;
          // The indicator counts bytes, not characters, and leaves out the terminator, also for
          // wide text.
          EXPECT_EQ(d.indicator, static_cast<SQLLEN>(want.size())) << c_type;
          EXPECT_EQ(d.bytes.substr(0, want.size()), want) << c_type << " got " << d.bytes.substr(0, want.size());
        }
      }
    }
  }
}

TEST_F(ArrowOracle, PiecewiseTextJoinsToTheWholeCell) {
  const std::int64_t unit = static_cast<std::int64_t>(ombrel::wide::UnitSize());
  for (std::size_t i = 0; i < expected_.size(); ++i) {
    const ExpectedColumn& e = expected_[i];
    const ExpectedText* longest = nullptr;
    for (const ExpectedText& t : e.texts) {
      if (!t.null && (longest == nullptr || t.utf8.size() > longest->utf8.size())) longest = &t;
    }
    // A five-byte buffer holds four characters and the terminator, so six bytes need at least two
    // reads: abcdef arrives as abcd and ef. Shorter texts would prove little.
    if (longest == nullptr || longest->utf8.size() < 6) continue;
    CellReader reader = ReaderFor(i, 0);
    // Piecewise reads are the accessors' (numbers to text are never cut into pieces).
    if (acc::CreateAccessor(*reader.array, SQL_C_CHAR, options_, reader.field.get()) == nullptr) continue;
    SCOPED_TRACE(e.name);
    for (std::int16_t c_type : {SQL_C_CHAR, SQL_C_WCHAR}) {
      // The wide buffer is four units long: three for text and one for the terminator.
      const std::int64_t piece = c_type == SQL_C_CHAR ? 5 : 4 * unit;
      // The terminator is searched in whole units. In UTF-16 the letter a is 61 00, so a byte
      // search would stop inside the first character.
      const std::int64_t u = c_type == SQL_C_CHAR ? 1 : unit;
      // Reset once per C type and not per read: the reader must remember how far it got between
      // the calls below.
      reader.bytes_delivered = 0;
      std::string joined;
      // The limit ends the loop if the reader never reports completion; the joined text then fails
      // the comparison instead of the test hanging.
      for (int calls = 0; calls < 200; ++calls) {
        const Delivered d = reader.Read(longest->row, c_type, piece);
        ASSERT_NE(d.rc, SQL_ERROR) << d.state << " " << d.message;
        // Up to the terminator.
        std::size_t end = 0;
        while (end + u <= d.bytes.size() && d.bytes.substr(end, u) != std::string(u, '\0')) end += u;
        joined += d.bytes.substr(0, end);
        if (d.data_complete) break;
      }
      const std::string& want = c_type == SQL_C_CHAR ? longest->utf8 : unit == 2 ? longest->utf16 : longest->utf32;
      EXPECT_EQ(joined, want) << c_type;
    }
  }
}

}  // namespace
}  // namespace arrow_ipc_test
