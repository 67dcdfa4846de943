// SQLGetTypeInfo, SQLGetInfo and the eight catalog calls without a service
// answer, through the exported functions over real connects of both engines;
// and the engine information profiles on their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "catalog_connection_fixture.h"
#include "metadata_fetcher/info_values.h"
#include "query/syntax/duckdb_type_vocabulary.h"
#include "query/syntax/type_vocabulary.h"

namespace ombrel::testing {
namespace {

using ombrel::metadata::DuckDbInfoValues;
using ombrel::metadata::FunctionMaskFromTable;
using ombrel::metadata::TimestampIntervalFunction;
using ombrel::metadata::TimestampIntervalMaskFromTokens;
using ombrel::metadata::TrinoInfoValues;
using ombrel::query::syntax::ScalarFunctionCategory;
using ombrel::query::syntax::ScalarFunctionEntry;

// Opens real driver connections on top of the inherited listing fixture. Open and OpenOdbc2 each
// add a connection and hand back its statement, and Dbc then gives the connection of the latest
// one, so a test that opens several must take the Dbc it needs before opening the next.
class CatalogInfoTest : public CatalogListingTest {
 protected:
  // The inherited part goes first: ODBC does not free an environment that still has connections
  // allocated on it, and a connection made by OpenOdbc2 belongs to env2_.
  void TearDown() override {
    CatalogListingTest::TearDown();
    if (env2_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env2_);
  }

  // Connect returns a reference to the driver's statement object, and its address is the handle
  // which the exported ODBC functions take.
  SQLHSTMT Open(const std::string& text = kV4Dsn) { return static_cast<SQLHSTMT>(&Connect(text)); }
  // Connects under an application that declared ODBC 2 behaviour. The version has to be set before
  // a connection is allocated on the environment. Call this at most once in a test, because env2_
  // holds a single handle and TearDown frees just that one. The checks are EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  SQLHSTMT OpenOdbc2(const std::string& text = kV4Dsn) {
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env2_), SQL_SUCCESS);
    EXPECT_EQ(SQLSetEnvAttr(env2_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0), SQL_SUCCESS);
    return static_cast<SQLHSTMT>(&Connect(text, env2_));
  }
  // The connection of the statement last opened.
  SQLHDBC Dbc() const { return extra_dbcs_.back(); }

  // Picks one column, by zero-based index, out of fetched rows. A row that is too short makes at()
  // throw, so a wrong column count shows as a test failure and not as a read past the end.
  static std::vector<std::string> Column(const std::vector<Row>& rows, std::size_t index) {
    std::vector<std::string> out;
    for (const Row& row : rows) out.push_back(row.at(index));
    return out;
  }

  // Stays null in tests that never ask for ODBC 2, which is why TearDown checks it before freeing.
  SQLHENV env2_ = SQL_NULL_HENV;
};

// ---- The eight catalog calls ----

TEST_F(CatalogInfoTest, EightCatalogCallsDispatchNamesAndOptions) {
  SQLHSTMT h = Open();
  // Every call answers with no rows, replacing an open result; the options
  // are never refused.
  ASSERT_EQ(SQLStatistics(h, nullptr, 0, nullptr, 0, Text("t"), SQL_NTS, 7, 9), SQL_SUCCESS);
  // Thirteen is the width of the statistics layout and eight that of special columns, so the
  // column count alone tells which call produced the open result.
  EXPECT_EQ(ColumnNames(h).size(), 13u);
  EXPECT_EQ(SQLSpecialColumns(h, 0, nullptr, 0, nullptr, 0, Text("t"), SQL_NTS, 5, 3), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(h), SQL_NO_DATA);
  // Pushes all three options to the largest value of their 16-bit type and leaves the table null
  // as well. This works because SQL_ATTR_METADATA_ID is still off; once it is on, a null name is
  // refused.
  EXPECT_EQ(SQLSpecialColumns(h, 65535, nullptr, 0, nullptr, 0, nullptr, 0, 65535, 65535), SQL_SUCCESS);
  EXPECT_EQ(ColumnNames(h).size(), 8u);

  // From here the name arguments are identifiers and not patterns, and a null one must be answered
  // with HY009.
  ASSERT_EQ(SQLSetStmtAttr(h, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0), SQL_SUCCESS);
  // The calls are stored as lambdas and run one by one in the loop below. Their order matters:
  // special columns is the last one that succeeds, so its eight columns are what the check after
  // the loop must find. A succeeding case added after it would change that number.
  const struct {
    const char* what;
    std::function<SQLRETURN()> call;
    SQLRETURN rc;
  } cases[] = {
      {"foreign keys, all six given",
       [&] {
         // An empty string with length 0 counts as a given name. Only a null pointer is refused,
         // as the two cases after this one show for a table and for a catalog.
         return SQLForeignKeys(h, Text(""), 0, Text(""), 0, Text("p"), SQL_NTS, Text(""), 0, Text(""), 0, Text("f"),
                               SQL_NTS);
       },
       SQL_SUCCESS},
      {"foreign keys, null foreign-key table",
       [&] {
         return SQLForeignKeys(h, Text(""), 0, Text(""), 0, Text("p"), SQL_NTS, Text(""), 0, Text(""), 0, nullptr, 0);
       },
       SQL_ERROR},
      {"foreign keys, null primary-key catalog",
       [&] {
         return SQLForeignKeys(h, nullptr, 0, Text(""), 0, Text("p"), SQL_NTS, Text(""), 0, Text(""), 0, Text("f"),
                               SQL_NTS);
       },
       SQL_ERROR},
      {"procedure columns, null column",
       [&] { return SQLProcedureColumns(h, Text(""), 0, Text(""), 0, Text("p"), SQL_NTS, nullptr, 0); }, SQL_ERROR},
      {"column privileges, null column",
       [&] { return SQLColumnPrivileges(h, Text(""), 0, Text(""), 0, Text("t"), SQL_NTS, nullptr, 0); }, SQL_ERROR},
      {"primary keys, null schema", [&] { return SQLPrimaryKeys(h, Text(""), 0, nullptr, 0, Text("t"), 0); },
       SQL_ERROR},
      {"table privileges", [&] { return SQLTablePrivileges(h, Text(""), 0, Text(""), 0, Text("t"), 1); }, SQL_SUCCESS},
      {"procedures, null procedure", [&] { return SQLProcedures(h, Text(""), 0, Text(""), 0, nullptr, 0); }, SQL_ERROR},
      {"special columns checks three names only",
       [&] { return SQLSpecialColumns(h, SQL_BEST_ROWID, Text(""), 0, Text(""), 0, Text("t"), 1, 0, 0); }, SQL_SUCCESS},
      {"statistics, null table", [&] { return SQLStatistics(h, Text(""), 0, Text(""), 0, nullptr, 0, 0, 0); },
       SQL_ERROR},
  };
  for (const auto& c : cases) {
    // ASSERT, since the diagnostic checks that follow would read a meaningless record if the
    // return code were already wrong.
    ASSERT_EQ(c.call(), c.rc) << c.what;
    if (c.rc == SQL_ERROR) {
      EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, h).state, "HY009") << c.what;
      EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, h).message, "Invalid use of null pointer") << c.what;
    }
  }
  // A refused call leaves the earlier result in place.
  EXPECT_EQ(ColumnNames(h).size(), 8u);

  // Not a statement: no record.
  EXPECT_EQ(SQLPrimaryKeys(static_cast<SQLHSTMT>(Dbc()), nullptr, 0, nullptr, 0, nullptr, 0), SQL_INVALID_HANDLE);
  // A connection handle is passed where a statement belongs, so the wide entry point has to
  // recognise the kind of handle before it touches any name.
  EXPECT_EQ(SQLProceduresW(static_cast<SQLHSTMT>(Dbc()), nullptr, 0, nullptr, 0, nullptr, 0), SQL_INVALID_HANDLE);
  // The two counts are added so that a request of either kind breaks the test: these eight calls
  // answer without asking the service.
  EXPECT_EQ(ombrel->Requests("ListDataCatalogs").size() + ombrel->Requests("ListTableMetadata").size(), 0u);
}

TEST_F(CatalogInfoTest, WideFormsOfTheEightConvertOrRefuseTheirNames) {
  SQLHSTMT h = Open();
  const char32_t bad[] = {U'a', char32_t{0xD800}, 0};
  // The second character is valid but outside ASCII, so a conversion that merely narrowed each
  // unit would not be enough.
  const char32_t good[] = {U't', U'\u00e9', 0};
  // ODBC declares its name parameters as non-const pointers to SQLWCHAR, hence both casts. The
  // test text is UTF-32, so this relies on the driver reading four-byte units.
  auto w = [](const char32_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char32_t*>(text)); };
  ASSERT_EQ(SQLProceduresW(h, nullptr, 0, nullptr, 0, w(bad), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, h).state, "HY000");
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, h).message, "Invalid UTF-32 code point");
  // The valid primary-key table passes and the foreign-key table fails. Its explicit length counts
  // characters: 2 takes in 'a' and the surrogate, while 1 would have cut the bad one off.
  ASSERT_EQ(SQLForeignKeysW(h, nullptr, 0, nullptr, 0, w(good), SQL_NTS, nullptr, 0, nullptr, 0, w(bad), 2), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, h).message, "Invalid UTF-32 code point");
  // With identifiers asked, the null check comes before the conversion.
  ASSERT_EQ(SQLSetStmtAttr(h, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0), SQL_SUCCESS);
  // The catalog is null and the table is malformed, so both errors are possible. HY009, and not
  // the HY000 seen above, proves which check ran first.
  ASSERT_EQ(SQLTablePrivilegesW(h, nullptr, 0, w(good), SQL_NTS, w(bad), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, h).state, "HY009");
  ASSERT_EQ(SQLSpecialColumnsW(h, 1, w(good), SQL_NTS, w(good), SQL_NTS, w(good), SQL_NTS, 0, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(h), SQL_NO_DATA);
  // Length 1 passes just the 't' of the two-character name, which exercises counted names next to
  // the SQL_NTS ones.
  ASSERT_EQ(SQLStatisticsW(h, w(good), 1, w(good), 1, w(good), 1, 0, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLPrimaryKeysW(h, w(good), 1, w(good), 1, w(good), 1), SQL_SUCCESS);
  ASSERT_EQ(SQLColumnPrivilegesW(h, w(good), 1, w(good), 1, w(good), 1, w(good), 1), SQL_SUCCESS);
  ASSERT_EQ(SQLProcedureColumnsW(h, w(good), 1, w(good), 1, w(good), 1, w(good), 1), SQL_SUCCESS);
  EXPECT_EQ(ColumnNames(h).size(), 19u);
}

// ---- SQLGetTypeInfo ----

const std::vector<std::string> kTypeInfoV3{
    "TYPE_NAME",        "DATA_TYPE",         "COLUMN_SIZE",     "LITERAL_PREFIX",    "LITERAL_SUFFIX",
    "CREATE_PARAMS",    "NULLABLE",          "CASE_SENSITIVE",  "SEARCHABLE",        "UNSIGNED_ATTRIBUTE",
    "FIXED_PREC_SCALE", "AUTO_UNIQUE_VALUE", "LOCAL_TYPE_NAME", "MINIMUM_SCALE",     "MAXIMUM_SCALE",
    "SQL_DATA_TYPE",    "SQL_DATETIME_SUB",  "NUM_PREC_RADIX",  "INTERVAL_PRECISION"};

TEST_F(CatalogInfoTest, AllTypesAreOrderedByDataTypeOnBothEngines) {
  // The engines differ here in the timestamp scale alone: 3 digits for the first connection string
  // and 6 for the second.
  for (const auto& [connection, scale] : {std::pair<const char*, const char*>{kV3Dsn, "3"}, {kV4Dsn, "6"}}) {
    SQLHSTMT h = Open(connection);
    ASSERT_EQ(SQLGetTypeInfo(h, SQL_ALL_TYPES), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, h).message;
    EXPECT_EQ(ColumnNames(h), kTypeInfoV3);
    const std::vector<Row> rows = Rows(h);
    // Twenty-five rows in ascending DATA_TYPE order. The five varchar-like types appear under both
    // -9 (wide) and 12 (narrow), char under -8 and 1, date under 9 and 91, and timestamp under 11
    // and 93, the ODBC 2 and ODBC 3 codes.
    EXPECT_EQ(Column(rows, 1),
              (std::vector<std::string>{"-9", "-9", "-9", "-9", "-9", "-8", "-7", "-6", "-5", "-3", "1",  "3", "4",
                                        "5",  "7",  "8",  "9",  "11", "12", "12", "12", "12", "12", "91", "93"}));
    // Position by position the names belong to the codes checked above, so the order inside a
    // group of equal codes is fixed too: varchar, string, array, map, struct.
    EXPECT_EQ(Column(rows, 0),
              (std::vector<std::string>{"varchar", "string", "array",     "map",       "struct",  "char",    "boolean",
                                        "tinyint", "bigint", "varbinary", "char",      "decimal", "integer", "smallint",
                                        "float",   "double", "date",      "timestamp", "varchar", "string",  "array",
                                        "map",     "struct", "date",      "timestamp"}));
    for (const Row& row : rows) {
      EXPECT_EQ(row[6], "1");      // NULLABLE
      EXPECT_EQ(row[10], "0");     // FIXED_PREC_SCALE
      EXPECT_EQ(row[11], "NULL");  // AUTO_UNIQUE_VALUE
      EXPECT_EQ(row[12], row[0]);  // LOCAL_TYPE_NAME
      EXPECT_EQ(row[18], "NULL");  // INTERVAL_PRECISION
      // The complex types count as text here. Text rows are case sensitive and fully searchable
      // (3, SQL_SEARCHABLE); the others work in comparisons but not with LIKE (2).
      const bool text = row[0] == "char" || row[0] == "varchar" || row[0] == "string" || row[0] == "array" ||
                        row[0] == "map" || row[0] == "struct";
      EXPECT_EQ(row[7], text ? "1" : "0") << row[0];
      EXPECT_EQ(row[8], text ? "3" : "2") << row[0];
      if (row[0] == "timestamp") {
        // Minimum and maximum scale are equal because the engine offers one fixed precision.
        EXPECT_EQ(row[13], scale);
        EXPECT_EQ(row[14], scale);
        // SQL_DATA_TYPE holds the general datetime code 9 and SQL_DATETIME_SUB tells the kind, 3
        // for timestamp and 1 for date. This holds for the rows under the old codes as well as the
        // new ones.
        EXPECT_EQ(row[15], "9");
        EXPECT_EQ(row[16], "3");
      }
      if (row[0] == "date") {
        EXPECT_EQ(row[16], "1");
      }
    }
    ASSERT_EQ(SQLCloseCursor(h), SQL_SUCCESS);
  }
}

TEST_F(CatalogInfoTest, OneTypeEmptyAnswersAndRefusedTypes) {
  // Two different lengths, so that the sizes read back show which setting reached which row.
  SQLHSTMT h = Open(std::string(kV4Dsn) + ";StringColumnLength=77;ComplexTypeColumnLength=99");
  ASSERT_EQ(SQLGetTypeInfo(h, SQL_VARCHAR), SQL_SUCCESS);
  std::vector<Row> rows = Rows(h);
  EXPECT_EQ(Column(rows, 0), (std::vector<std::string>{"varchar", "string", "array", "map", "struct"}));
  // The length settings size the string and complex rows; varchar keeps its size.
  EXPECT_EQ(Column(rows, 2), (std::vector<std::string>{"65535", "77", "99", "99", "99"}));
  // These are valid ODBC types without a row in the list, so the answer is an empty result with
  // the full 19 columns and not an error. SQL_NUMERIC is among them because decimal is listed
  // under SQL_DECIMAL (3) alone.
  for (const SQLSMALLINT type : {SQL_TYPE_TIME, SQL_NUMERIC, SQL_LONGVARCHAR, SQL_INTERVAL_DAY, SQL_GUID}) {
    ASSERT_EQ(SQLGetTypeInfo(h, type), SQL_SUCCESS) << type;
    EXPECT_EQ(ColumnNames(h).size(), 19u);
    EXPECT_EQ(SQLFetch(h), SQL_NO_DATA) << type;
  }
  // A refused type leaves the earlier result as it was.
  ASSERT_EQ(SQLGetTypeInfo(h, SQL_DATE), SQL_SUCCESS);
  // Values just outside the ODBC codes: 90 and 94 flank the date and time types 91 to 93, 100 and
  // 114 flank the intervals 101 to 113, and -12 lies below SQL_GUID at -11.
  for (const SQLSMALLINT type : {13, 14, 90, 94, 100, 114, -12}) {
    ASSERT_EQ(SQLGetTypeInfo(h, type), SQL_ERROR) << type;
    EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, h).state, "HY004");
    EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, h).message, "Invalid SQL data type");
  }
  // Reads the SQL_DATE result opened before the loop, still unfetched after seven refusals.
  rows = Rows(h);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "date");
  // The row carries the ODBC 2 code that was asked for, 9, and not its ODBC 3 twin 91.
  EXPECT_EQ(rows[0][1], "9");
}

TEST_F(CatalogInfoTest, Odbc2LayoutAndWideTextColumns) {
  SQLHSTMT h = OpenOdbc2(std::string(kV3Dsn) + ";UseWCharForStringTypes=1");
  ASSERT_EQ(SQLGetTypeInfo(h, SQL_TIMESTAMP), SQL_SUCCESS);
  const std::vector<std::string> names = ColumnNames(h);
  // The ODBC 2 layout drops the last four of the 19 columns and renames some of the others:
  // COLUMN_SIZE is PRECISION, FIXED_PREC_SCALE is MONEY and AUTO_UNIQUE_VALUE is AUTO_INCREMENT.
  ASSERT_EQ(names.size(), 15u);
  EXPECT_EQ(names[2], "PRECISION");
  EXPECT_EQ(names[10], "MONEY");
  EXPECT_EQ(names[11], "AUTO_INCREMENT");
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  ASSERT_EQ(SQLDescribeCol(h, 1, nullptr, 0, nullptr, &type, &size, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_WVARCHAR);
  EXPECT_EQ(size, 128u);
  SQLLEN octets = 0;
  ASSERT_EQ(SQLColAttribute(h, 1, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets), SQL_SUCCESS);
  // The octet length counts four bytes for each wide character: 128 * 4 = 512.
  EXPECT_EQ(octets, 512);
  // The third column is numeric, and the wide-text setting must leave its type alone.
  ASSERT_EQ(SQLDescribeCol(h, 3, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_INTEGER);
  const std::vector<Row> rows = Rows(h);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "timestamp");
  EXPECT_EQ(rows[0][10], "0");
  EXPECT_EQ(rows[0][11], "NULL");
  EXPECT_EQ(rows[0][13], "3");
}

// ---- SQLGetInfo ----

struct Answer {
  SQLRETURN rc = SQL_ERROR;
  // Starts at a value no answer can have, so a refused call that leaves the length untouched can
  // be recognised.
  SQLSMALLINT length = -1;
  std::string bytes;  // the answer as written (text without its terminator)
  // Meaningful for numeric information types only. It is filled whenever the answer is 2 or 4
  // bytes long, which a short text can be too.
  std::uint32_t number = 0;
  Diagnostic diag;
};

// Asks for one information type and records whatever the driver wrote. The buffer is first filled
// with 0xAB, so a caller can tell from the bytes whether a refused call wrote into it.
Answer GetInfo(SQLHDBC dbc, SQLUSMALLINT type) {
  Answer a;
  unsigned char buffer[4096];
  std::memset(buffer, 0xAB, sizeof buffer);
  a.rc = SQLGetInfo(dbc, type, buffer, sizeof buffer, &a.length);
  // Anything but plain success ends here, including SQL_SUCCESS_WITH_INFO for a text longer than
  // the buffer. The diagnostic is read at once, because the next call on the connection would
  // clear it.
  if (a.rc != SQL_SUCCESS) {
    a.diag = DiagRec(SQL_HANDLE_DBC, dbc);
    a.bytes.assign(reinterpret_cast<char*>(buffer), 8);
    return a;
  }
  if (a.length == 2) {
    // Goes through a 16-bit variable so that the value is right in either byte order. Copying two
    // bytes straight into the 32-bit number would work on little-endian machines only.
    std::uint16_t v = 0;
    std::memcpy(&v, buffer, 2);
    a.number = v;
  } else if (a.length == 4) {
    std::memcpy(&a.number, buffer, 4);
  }
  // The guard keeps a length of -1 from turning into a huge unsigned count.
  a.bytes.assign(reinterpret_cast<char*>(buffer), a.length > 0 ? a.length : 0);
  return a;
}

TEST_F(CatalogInfoTest, InformationTypesAnswerByClassAndRefuseTheRest) {
  // The answer classes, listed here independently of the driver's tables.
  const std::vector<int> two_bytes = {0,   1,   12,  22,  30, 31, 33,  34, 35, 46, 75, 84,    97, 98, 99, 100,
                                      101, 106, 107, 116, 23, 24, 114, 88, 93, 28, 85, 10005, 32, 9,  15};
  // Listed so that these types are left out of the length check: a text has no fixed length. A
  // type from 0 to 173 that appears in none of the four lists is expected to answer with four
  // bytes.
  const std::vector<int> text = {2,  6,  7,   10,  11,  13,    14,    16,    17,    19, 20, 21, 25,
                                 27, 29, 36,  37,  38,  39,    40,    41,    42,    45, 47, 73, 77,
                                 87, 90, 103, 111, 113, 10000, 10002, 10003, 10004, 18, 89, 94};
  // Codes answered with HYC00, a feature not offered, as opposed to the next list, whose codes are
  // answered with HY096, not an information type at all.
  const std::vector<int> refused = {3, 4, 5, 76, 135, 171, 1750, 16384, 32767};
  const std::vector<int> out_of_range = {174, 1000, 10006, 10020, 16383, 32768, 65535};
  for (const char* connection : {kV3Dsn, kV4Dsn}) {
    Open(connection);
    const SQLHDBC dbc = Dbc();
    std::vector<int> all;
    for (int t = 0; t <= 173; ++t) all.push_back(t);
    // Beyond the dense range, single codes are probed together with their neighbours, such as
    // 16383 beside 16384. 32768 and 65535 do not fit a signed 16-bit number, so they also show
    // that the type is handled as unsigned.
    for (int t : {1750,  10000, 10001, 10002, 10003, 10004, 10005, 10021, 10022, 10023, 10024,
                  10025, 16384, 16383, 32767, 32768, 174,   1000,  10006, 10020, 65535}) {
      all.push_back(t);
    }
    for (const int t : all) {
      const Answer a = GetInfo(dbc, static_cast<SQLUSMALLINT>(t));
      const auto in = [t](const std::vector<int>& set) { return std::find(set.begin(), set.end(), t) != set.end(); };
      if (in(refused)) {
        EXPECT_EQ(a.rc, SQL_ERROR) << t;
        EXPECT_EQ(a.diag.state, "HYC00") << t;
        EXPECT_EQ(a.diag.message, "Optional feature not implemented") << t;
        // Eight untouched filler bytes mean that the refusal wrote nothing to the caller's buffer;
        // the length must likewise keep its initial -1.
        EXPECT_EQ(a.bytes, std::string(8, '\xAB')) << t;
        EXPECT_EQ(a.length, -1) << t;
      } else if (in(out_of_range)) {
        EXPECT_EQ(a.rc, SQL_ERROR) << t;
        EXPECT_EQ(a.diag.state, "HY096") << t;
        EXPECT_EQ(a.diag.message, "Information type out of range") << t;
        EXPECT_EQ(a.bytes, std::string(8, '\xAB')) << t;
      } else {
        ASSERT_EQ(a.rc, SQL_SUCCESS) << t << " " << a.diag.message;
        if (in(two_bytes)) {
          EXPECT_EQ(a.length, 2) << t;
        } else if (!in(text)) {
          EXPECT_EQ(a.length, 4) << t;
        }
      }
    }
  }
}

TEST_F(CatalogInfoTest, EngineAnswersAndFixedValues) {
  struct Expect {
    int type;
    std::string v3;
    std::string v4;
  };
  const std::vector<Expect> texts = {
      {SQL_DRIVER_NAME, "Norvex Ombrel ODBC Driver", "Norvex Ombrel ODBC Driver"},
      {SQL_DBMS_NAME, "Norvex Ombrel", "Norvex Ombrel"},
      {SQL_DBMS_VER, "03.00.0000", "04.00.0000"},
      {SQL_IDENTIFIER_QUOTE_CHAR, "\"", "\""},
      {SQL_CATALOG_NAME_SEPARATOR, ".", "."},
      {SQL_SPECIAL_CHARACTERS, "", "$"},
      {SQL_DATA_SOURCE_NAME, "mydsn", "mydsn"},
      {SQL_DATA_SOURCE_READ_ONLY, "Y", "Y"},
      {SQL_PROCEDURE_TERM, "", ""},
      {SQL_SEARCH_PATTERN_ESCAPE, "\\", "\\"},
      {SQL_ODBC_VER, "03.80.0000", "03.80.0000"},
      {SQL_COLLATION_SEQ, "UTF-8_BINARY", "UTF-8_BINARY"},
  };
  // Type, then the answers of the first and second engine. SQL_GETDATA_EXTENSIONS is a sum of
  // flags: any column (1), any order (2) and bound columns (8) give 11. The second engine's date
  // mask 0x00A2F9DD is its varchar mask 0x00A2F9FD without SQL_CVT_FLOAT (0x20).
  const std::vector<std::tuple<int, std::uint32_t, std::uint32_t>> numbers = {
      {SQL_MAX_COLUMN_NAME_LEN, 0, 0},
      {SQL_TXN_CAPABLE, 0, 0},
      {SQL_MAX_SCHEMA_NAME_LEN, 256, 256},
      {SQL_DEFAULT_TXN_ISOLATION, 1, 1},
      {SQL_GETDATA_EXTENSIONS, 11, 11},
      {SQL_PARAM_ARRAY_ROW_COUNTS, 0, 0},
      {SQL_PARAM_ARRAY_SELECTS, SQL_PAS_NO_SELECT, SQL_PAS_NO_SELECT},
      {SQL_SCROLL_OPTIONS, 1, 1},
      {SQL_STRING_FUNCTIONS, 0x00F75FFF, 0x00FD7FDF},
      {SQL_SQL92_PREDICATES, 0x3F07, 0x3E07},
      {SQL_CONVERT_VARCHAR, 0x00A2F99D, 0x00A2F9FD},
      {SQL_CONVERT_DATE, 0x00808100, 0x00A2F9DD},
      {173, 0x01E00F01, 0},  // SQL_CONVERT_GUID
      {SQL_CONVERT_REAL, 0, 0x00A2F9FD},
      {SQL_CONVERT_TIME, 0, 0},
      {SQL_CONVERT_CHAR, 0x00A00101, 0x00A2F9FD},
      {SQL_NUMERIC_FUNCTIONS, 0x00FFFFFF, 0x00FFFFFF},
      {SQL_TIMEDATE_FUNCTIONS, 0x001FFFFF, 0x001FFFFF},
      {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_IFNULL, SQL_FN_SYS_IFNULL},
      {SQL_CONVERT_FUNCTIONS, 3, 3},
      {SQL_TIMEDATE_ADD_INTERVALS, 0x1FF, 0x1FF},
      {SQL_TIMEDATE_DIFF_INTERVALS, 0x1FF, 0x1FF},
  };
  for (const bool v4 : {false, true}) {
    Open(v4 ? kV4Dsn : kV3Dsn);
    const SQLHDBC dbc = Dbc();
    for (const Expect& e : texts) EXPECT_EQ(GetInfo(dbc, e.type).bytes, v4 ? e.v4 : e.v3) << e.type;
    for (const auto& [type, v3_value, v4_value] : numbers) {
      EXPECT_EQ(GetInfo(dbc, type).number, v4 ? v4_value : v3_value) << type;
    }
    // The wide forms of the conversions answer what the narrow ones do.
    EXPECT_EQ(GetInfo(dbc, SQL_CONVERT_WCHAR).number, GetInfo(dbc, SQL_CONVERT_CHAR).number);
    EXPECT_EQ(GetInfo(dbc, SQL_CONVERT_WVARCHAR).number, GetInfo(dbc, SQL_CONVERT_VARCHAR).number);
    EXPECT_EQ(GetInfo(dbc, SQL_CONVERT_WLONGVARCHAR).number, GetInfo(dbc, SQL_CONVERT_LONGVARCHAR).number);
    const std::string keywords = GetInfo(dbc, SQL_KEYWORDS).bytes;
    // The first engine reports no keywords and the second a list; the next check makes sure the
    // words are joined by bare commas.
    EXPECT_EQ(keywords.empty(), !v4);
    EXPECT_EQ(keywords.find(' '), std::string::npos);
  }
}

// The ODBC keywords as the build's ODBC header (iODBC's or unixODBC's) lists them, upper case.
std::vector<std::string> HeaderOdbcKeywords() {
  // The directory macro has to expand to a string literal, as it is joined to the file name by
  // literal concatenation.
  std::ifstream header(OMBREL_ODBC_INCLUDE_DIR "/sqlext.h");
  EXPECT_TRUE(header.is_open()) << OMBREL_ODBC_INCLUDE_DIR "/sqlext.h";
  std::stringstream text;
  text << header.rdbuf();
  const std::string all = text.str();
  std::size_t at = all.find("#define SQL_ODBC_KEYWORDS");
  EXPECT_NE(at, std::string::npos);
  std::string joined;
  // The value: the string literals of the continued lines.
  for (std::size_t end = all.find('\n', at); at != std::string::npos; end = all.find('\n', at)) {
    const std::string line = all.substr(at, end - at);
    // Collects each quoted piece of the line. After a piece, q is moved to its closing quote, so
    // the next search starts behind it and does not take that quote for an opening one. A line
    // holding "A,B," adds A,B, to the joined text.
    for (std::size_t q = line.find('"'); q != std::string::npos; q = line.find('"', q + 1)) {
      const std::size_t close = line.find('"', q + 1);
      joined += line.substr(q + 1, close - q - 1);
      q = close;
    }
    // A trailing backslash continues the macro on the next line; the first line without one is the
    // last of the value.
    if (line.empty() || line.back() != '\\') break;
    at = end + 1;
  }
  std::vector<std::string> words;
  std::stringstream split(joined);
  // getline yields no extra empty word after a trailing comma: "A,B," splits into A and B.
  for (std::string word; std::getline(split, word, ',');) words.push_back(word);
  return words;
}

TEST_F(CatalogInfoTest, DuckDbKeywordsLeaveOutTheOdbcKeywords) {
  const std::vector<std::string> odbc = HeaderOdbcKeywords();
  // Guards the header parsing. With an empty or cut-off list, too few words would be removed and
  // the failure would wrongly point at the driver.
  ASSERT_GT(odbc.size(), 200u);
  std::vector<std::string> expected;
  for (const std::string& word : ombrel::query::syntax::DuckDbReservedWords().Words()) {
    std::string upper = word;
    // The comparison is made on an upper-case copy, while the word itself goes into the result as
    // the vocabulary spells it. The lambda takes unsigned char because toupper is undefined for
    // negative values.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (std::find(odbc.begin(), odbc.end(), upper) == odbc.end()) expected.push_back(word);
  }
  std::string joined;
  for (const std::string& word : expected) joined += (joined.empty() ? "" : ",") + word;
  Open();
  EXPECT_EQ(GetInfo(Dbc(), SQL_KEYWORDS).bytes, joined);
  // Two fixed probes, independent of the loop above: one word that must survive the filter and one
  // that must not appear, not even inside another word.
  EXPECT_NE(joined.find("QUALIFY"), std::string::npos);
  EXPECT_EQ(joined.find("SELECT"), std::string::npos);
}

TEST_F(CatalogInfoTest, TextAnswersTruncateAndComeWide) {
  Open();
  const SQLHDBC dbc = Dbc();
  // Room for five characters and the terminator, so the 25-character driver name comes back as
  // "Norve" while the reported length is still the full 25.
  char small[6];
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLGetInfo(dbc, SQL_DRIVER_NAME, small, sizeof small, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(small, "Norve");
  EXPECT_EQ(length, 25);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc).state, "01004");
  char32_t wide[32] = {0};
  ASSERT_EQ(SQLGetInfoW(dbc, SQL_DBMS_NAME, wide, sizeof wide, &length), SQL_SUCCESS);
  EXPECT_EQ(std::u32string(wide), U"Norvex Ombrel");
  // The wide form counts bytes and not characters: 13 characters of four bytes make 52.
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(13 * sizeof(char32_t)));
  // A number ignores the buffer length.
  SQLUINTEGER mask = 0;
  // The stated buffer length is 0, yet all four bytes are written, so the caller's variable must
  // be large enough whatever length it passes.
  ASSERT_EQ(SQLGetInfoW(dbc, SQL_GETDATA_EXTENSIONS, &mask, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(mask, 11u);
  EXPECT_EQ(length, 4);
}

// ---- Engine information profiles ----

ScalarFunctionEntry Entry(std::string_view name, ScalarFunctionCategory category, std::uint64_t min, std::uint64_t max,
                          bool supported = true, std::string_view engine = "") {
  ScalarFunctionEntry entry;
  entry.odbc_name = name;
  entry.category = category;
  // The smallest and largest number of arguments. The LOCATE cases below depend on this range.
  entry.shape = {min, max};
  entry.supported = supported;
  entry.engine_name = engine;
  return entry;
}

// Each case turns a small function table into an ODBC bit mask. The three-argument LOCATE has its
// own bit beside LOCATE_2 for two arguments, so a range of 2 to 3 sets both. Names match in any
// case and a repeated row changes nothing. Unsupported rows, rows of another category and names
// without a bit, such as GUID, add nothing. The CAST bit needs the engine name in exactly that
// spelling.
TEST(InfoValues, FunctionMasksFollowTheTableRows) {
  const auto S = ScalarFunctionCategory::String;
  const auto N = ScalarFunctionCategory::Numeric;
  const auto C = ScalarFunctionCategory::Convert;
  const struct {
    std::vector<ScalarFunctionEntry> table;
    ScalarFunctionCategory category;
    std::uint32_t mask;
  } cases[] = {
      {{Entry("LOCATE", S, 2, 3)}, S, SQL_FN_STR_LOCATE | SQL_FN_STR_LOCATE_2},
      {{Entry("LOCATE", S, 2, 2)}, S, SQL_FN_STR_LOCATE_2},
      {{Entry("LOCATE", S, 3, 3)}, S, SQL_FN_STR_LOCATE},
      {{Entry("abs", N, 1, 1), Entry("ABS", N, 1, 1)}, N, SQL_FN_NUM_ABS},
      {{Entry("ABS", N, 1, 1)}, S, 0},  // another category
      {{Entry("SOUNDEX", S, 1, 1, false), Entry("ASCII", S, 1, 1)}, S, SQL_FN_STR_ASCII},
      {{Entry("CONVERT", C, 2, 2, true, "CAST")}, C, SQL_FN_CVT_CONVERT | SQL_FN_CVT_CAST},
      {{Entry("CONVERT", C, 2, 2, true, "cast")}, C, SQL_FN_CVT_CONVERT},
      {{Entry("CONVERT", C, 2, 2, true, "")}, C, SQL_FN_CVT_CONVERT},
      {{Entry("IFNULL", ScalarFunctionCategory::System, 2, 2), Entry("GUID", ScalarFunctionCategory::System, 0, 0)},
       ScalarFunctionCategory::System,
       SQL_FN_SYS_IFNULL},
  };
  for (const auto& c : cases) EXPECT_EQ(FunctionMaskFromTable(c.table, c.category), c.mask);
  // Tokens match in any case, repeats set the same bit again, and an unknown token is skipped
  // without an error.
  EXPECT_EQ(TimestampIntervalMaskFromTokens({}), 0u);
  EXPECT_EQ(TimestampIntervalMaskFromTokens({"sql_tsi_day", "SQL_TSI_DAY", "SQL_TSI_NONE"}),
            static_cast<std::uint32_t>(SQL_FN_TSI_DAY));
}

// Supplies a chosen word list in place of the engine's own, so that the keyword filter can be
// tested with mixed case and a known order. Words returns a reference into the object, which
// therefore has to outlive its use.
class FixedWords : public ombrel::query::syntax::ReservedWords {
 public:
  explicit FixedWords(std::vector<std::string> words) : words_(std::move(words)) {}
  const std::vector<std::string>& Words() const override { return words_; }

 private:
  std::vector<std::string> words_;
};

TEST(InfoValues, DuckDbProfileKeywordsConversionsAndIntervals) {
  const ombrel::query::syntax::DuckDbTypeVocabulary vocabulary;
  const FixedWords words({"select", "PIVOT", "From", "qualify"});
  const DuckDbInfoValues info(words, vocabulary);
  // "select" and "From" drop out as ODBC keywords whatever their case; the other two keep their
  // order and spelling.
  EXPECT_EQ(info.Keywords(), "PIVOT,qualify");
  // Both temporaries live until the end of the full expression, so the word list is still there
  // when Keywords runs.
  EXPECT_EQ(DuckDbInfoValues(FixedWords({"SELECT", "from"}), vocabulary).Keywords(), "");
  const std::uint32_t all = info.convert_targets_mask();
  EXPECT_EQ(all, 0x00A2F9FDu);
  EXPECT_EQ(info.ConvertMask(SQL_TYPE_TIME), 0u);  // not advertised
  // A date converts to all targets but float: 0x00A2F9FD without 0x20 is 0x00A2F9DD, the value the
  // connection test expects for SQL_CONVERT_DATE. The old code SQL_DATE must give the same answer.
  EXPECT_EQ(info.ConvertMask(SQL_TYPE_DATE), all & ~static_cast<std::uint32_t>(SQL_CVT_FLOAT));
  EXPECT_EQ(info.ConvertMask(SQL_DATE), all & ~static_cast<std::uint32_t>(SQL_CVT_FLOAT));
  EXPECT_EQ(info.ConvertMask(SQL_REAL), all);
  EXPECT_EQ(info.ConvertMask(SQL_FLOAT), 0u);  // not advertised either
  // 7 is cast in as a function the profile does not know; it must yield an empty mask and not the
  // intervals of another function.
  EXPECT_EQ(info.TimestampIntervalsMask(static_cast<TimestampIntervalFunction>(7)), 0u);
  EXPECT_EQ(info.TimestampIntervalsMask(TimestampIntervalFunction::TimestampDiff), 0x1FFu);
  const TrinoInfoValues trino;
  // In this profile varbinary converts to nothing but itself.
  EXPECT_EQ(trino.ConvertMask(SQL_VARBINARY), static_cast<std::uint32_t>(SQL_CVT_VARBINARY));
  // This is the date mask of the same engine, 0x00808100, plus SQL_CVT_TIMESTAMP (0x00020000).
  EXPECT_EQ(trino.ConvertMask(SQL_TYPE_TIMESTAMP), 0x00828100u);
  EXPECT_EQ(trino.ConvertMask(SQL_BIGINT), 0x0080719Cu);
}

}  // namespace
}  // namespace ombrel::testing
