// SQLTables and SQLColumns through the exported functions, narrow and wide,
// over real connects whose query-service client is a scripted fake: the
// shapes the arguments choose, the listings and their filters, lazy service
// failures, the IRD of catalog results, and the empty catalog shapes.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../query/log_capture.h"
#include "catalog_connection_fixture.h"
#include "metadata_fetcher/result_sets/columns_result_set.h"
#include "odbc_handles/descriptor.h"
#include "odbc_handles/fixed_catalog_results.h"

namespace ombrel::testing {
namespace {

// Drives the driver's exported catalog calls against scripted service replies and checks the rows,
// diagnostics, column descriptions and number of requests that come out. A test opens a statement
// on a new connection, queues the JSON replies the call will need, makes the call and then
// fetches, because the listings contact the service while fetching. The reply queues and the
// request record belong to the fixture and are shared by the connections of a test, so counts add
// up across calls. SQLTables and SQLColumns refuse to run over an open result, so tests close the
// cursor between them, while the empty catalog shapes replace it.
struct Outcome {
  SQLRETURN rc = SQL_SUCCESS;
  // Filled in just when rc is something other than SQL_SUCCESS; otherwise it keeps its default
  // value.
  Diagnostic diag;
};

// Adds a second environment to the listing fixture, so that one test can hold statements that
// declare different ODBC versions.
class CatalogCallsTest : public CatalogListingTest {
 protected:
  // This has to happen in the constructor: SetUp copies the flag into the client factory, so
  // changing it in a test body would have no effect on later connects.
  CatalogCallsTest() { with_drevo = false; }

  void TearDown() override {
    CatalogListingTest::TearDown();
    // An ODBC environment can be freed only once its connections are gone, so the base teardown,
    // which frees the extra connections, has to run first.
    if (env2_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env2_);
  }

  // The handle is the address of the driver's Statement, so the cast loses nothing. A second Open
  // gives a separate connection and statement, with its own cursor.
  SQLHSTMT Open(const std::string& text = kV4Dsn) { return static_cast<SQLHSTMT>(&Connect(text)); }

  // A statement of an environment that declared `version`.
  SQLHSTMT OpenWithVersion(SQLULEN version, const std::string& text = kV4Dsn) {
    // The environment is created on the first call and reused afterwards, so a later call with
    // another version still gets the first one. A test that changes version must free env2_ and
    // reset it to null.
    if (env2_ == SQL_NULL_HENV) {
      EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env2_), SQL_SUCCESS);
      // The version has to be declared before a connection is allocated in the environment. As an
      // integer attribute, it travels inside the pointer argument.
      EXPECT_EQ(SQLSetEnvAttr(env2_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(version), 0), SQL_SUCCESS);
    }
    return static_cast<SQLHSTMT>(&Connect(text, env2_));
  }

  // Names go in as zero-terminated strings, so "" arrives as an empty name and not as a missing
  // one. That difference selects enumerations, so tests that need nulls or explicit lengths call
  // SQLTables directly.
  static Outcome Tables(SQLHSTMT h, const char* catalog, const char* schema, const char* table, const char* types) {
    Outcome o;
    o.rc = SQLTables(h, Text(catalog), SQL_NTS, Text(schema), SQL_NTS, Text(table), SQL_NTS, Text(types), SQL_NTS);
    // The record is read at once because the next call on the handle replaces its diagnostics.
    if (o.rc != SQL_SUCCESS) o.diag = DiagRec(SQL_HANDLE_STMT, h);
    return o;
  }

  // Works like Tables, with the fourth name selecting columns instead of table types.
  static Outcome Columns(SQLHSTMT h, const char* catalog, const char* schema, const char* table, const char* column) {
    Outcome o;
    o.rc = SQLColumns(h, Text(catalog), SQL_NTS, Text(schema), SQL_NTS, Text(table), SQL_NTS, Text(column), SQL_NTS);
    if (o.rc != SQL_SUCCESS) o.diag = DiagRec(SQL_HANDLE_STMT, h);
    return o;
  }

  static SQLLEN NumericAttribute(SQLHSTMT h, SQLUSMALLINT column, SQLUSMALLINT field) {
    SQLLEN value = 0;
    // EXPECT is used because gtest's ASSERT macros need a function returning void. On failure the
    // test goes on with the value 0.
    EXPECT_EQ(SQLColAttribute(h, column, field, nullptr, 0, nullptr, &value), SQL_SUCCESS);
    return value;
  }

  // Catalogs NvxDataCatalog (a data catalog) and fn (a function catalog).
  void TwoCatalogs() {
    // The adjacent raw strings join into one JSON document. This queues a single reply, so a test
    // whose call walks the catalogs twice must queue it twice.
    ombrel->catalogs_replies.push_back(Answer(
        R"({"DataCatalogsSummary":[{"CatalogName":"NvxDataCatalog","Type":"DREVO"},)"
        R"({"CatalogName":"fn","Type":"SKARVEL"}]})"));
  }

  // One walk over NvxDataCatalog.default holding alpha, beta (a view) and gamma.
  void OneListingWalk() {
    TwoCatalogs();
    // The extra schema gives the schema filter something to reject: with "default" asked for, a
    // walk sends one table listing and none for "sales".
    ombrel->databases_replies.push_back(Answer(R"({"DatabaseList":[{"Name":"default"},{"Name":"sales"}]})"));
    // Both EXTERNAL_TABLE and MANAGED_TABLE come back as TABLE, and VIRTUAL_VIEW as VIEW, so this
    // reply serves both type filters.
    ombrel->tables_replies.push_back(Answer(
        R"({"TableMetadataList":[{"Name":"alpha","TableType":"EXTERNAL_TABLE"},)"
        R"({"Name":"beta","TableType":"VIRTUAL_VIEW"},{"Name":"gamma","TableType":"MANAGED_TABLE"}]})"));
  }

  // Table t of NvxDataCatalog.default as its direct lookup answers, behind
  // the catalog and schema listings the walk starts from.
  void TableT() {
    TwoCatalogs();
    ombrel->databases_replies.push_back(Answer(R"({"DatabaseList":[{"Name":"default"}]})"));
    // The raw strings use the delimiter j because the JSON contains a parenthesis followed by a
    // quote, as in "varchar(10)", which would end a plain raw string early. The names b1 and b2
    // share a prefix so that a pattern can pick out two columns that are not adjacent.
    ombrel->table_metadata_replies.push_back(Answer(
        R"j({"TableMetadata":{"Name":"t","TableType":"EXTERNAL_TABLE","Columns":[{"Name":"a","Type":"int"},)j"
        R"j({"Name":"b1","Type":"varchar(10)"},{"Name":"c","Type":"decimal(10,2)"},{"Name":"b2","Type":"array<int>"},)j"
        R"j({"Name":"d","Type":"timestamp(6)"}]}})j"));
  }

  // Sums the four listing and lookup operations over the whole test so far. The record is not
  // reset between calls, so a test either takes a count beforehand or expects the running total.
  std::size_t CatalogRequests() const {
    return ombrel->Requests("ListDataCatalogs").size() + ombrel->Requests("ListDatabases").size() +
           ombrel->Requests("ListTableMetadata").size() + ombrel->Requests("GetTableMetadata").size();
  }

  // Null means that no second environment exists; both OpenWithVersion and TearDown test for it.
  SQLHENV env2_ = SQL_NULL_HENV;
};

const CatalogListingTest::Row kNulls4{"NULL", "NULL", "NULL", "NULL"};

TEST_F(CatalogCallsTest, EnumerationShapes) {
  SQLHSTMT h = Open();
  TwoCatalogs();
  // A catalog of "%" with the other names empty asks for the list of catalogs. The function
  // catalog fn is listed as well as the data catalog.
  ASSERT_EQ(Tables(h, "%", "", "", "").rc, SQL_SUCCESS);
  EXPECT_EQ(Rows(h), (std::vector<Row>{{"NvxDataCatalog", "NULL", "NULL", "NULL", "NULL"},
                                       {"fn", "NULL", "NULL", "NULL", "NULL"}}));
  // Rows has already read to the end, and fetching again must keep reporting the end instead of
  // failing or starting over.
  EXPECT_EQ(SQLFetch(h), SQL_NO_DATA);
  ASSERT_EQ(SQLCloseCursor(h), SQL_SUCCESS);

  // The schemas of the configured catalog.
  ombrel->databases_replies.push_back(Answer(R"({"DatabaseList":[{"Name":"default"},{"Name":"sales"}]})"));
  // No catalogs reply is queued here, since the schemas are asked of one catalog directly. The
  // catalog cell is NULL in the rows even though the request names the catalog.
  ASSERT_EQ(Tables(h, "", "%", "", "").rc, SQL_SUCCESS);
  EXPECT_EQ(Rows(h), (std::vector<Row>{{"NULL", "default", "NULL", "NULL", "NULL"},
                                       {"NULL", "sales", "NULL", "NULL", "NULL"}}));
  EXPECT_NE(ombrel->Requests("ListDatabases").at(0).body.find(R"("CatalogName":"NvxDataCatalog")"), std::string::npos);
  ASSERT_EQ(SQLCloseCursor(h), SQL_SUCCESS);

  // The table types come from no service.
  const std::size_t before = CatalogRequests();
  ASSERT_EQ(Tables(h, "", "", "", "%").rc, SQL_SUCCESS);
  EXPECT_EQ(Rows(h), (std::vector<Row>{{"NULL", "NULL", "NULL", "TABLE", "NULL"},
                                       {"NULL", "NULL", "NULL", "VIEW", "NULL"}}));
  // Compared with the earlier count because the two enumerations above have already sent requests.
  EXPECT_EQ(CatalogRequests(), before);
}

TEST_F(CatalogCallsTest, NullNamesArePatternsUnlessIdentifiersAreAsked) {
  LogCapture log;
  SQLHSTMT h = Open();
  // Nulls become "%": a table listing, not an enumeration.
  ASSERT_EQ(SQLTables(h, Text("%"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  // The log shows the names after nulls were replaced. Three nulls became "%", the table types
  // among them; a catalog enumeration would have needed empty schema and table names.
  EXPECT_EQ(log.Count("Catalog: % , Schema: % , Table: % , Type: %"), 1u) << log.Text();
  ASSERT_EQ(SQLColumns(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);  // the listing is open
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, h).state, "24000");
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, h).message, "Invalid cursor state");
  ASSERT_EQ(SQLCloseCursor(h), SQL_SUCCESS);
  ASSERT_EQ(SQLColumns(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  // Both calls reached the statement with the same names.
  EXPECT_EQ(log.Count("Catalog: % , Schema: % , Table: % , Column: %"), 2u);
  ASSERT_EQ(SQLCloseCursor(h), SQL_SUCCESS);
  // A given name of length 0 is empty; a length counts bytes, zeros included.
  ASSERT_EQ(SQLColumns(h, Text("ab\0cd"), 5, Text("s"), 0, Text("t"), -1, Text("col"), 2), SQL_SUCCESS);
  // The explicit size 48 keeps the expected text from ending at its embedded zero byte: 14 bytes
  // up to the end of the catalog name and 34 for the rest.
  EXPECT_EQ(log.Count(std::string("Catalog: ab\0cd , Schema:  , Table:  , Column: co", 48)), 1u);
  ASSERT_EQ(SQLCloseCursor(h), SQL_SUCCESS);

  // From here on the names are identifiers rather than patterns, so a null name is an error and no
  // longer stands for "%".
  ASSERT_EQ(SQLSetStmtAttr(h, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0), SQL_SUCCESS);
  // The null schema alone causes the error. The refused call leaves no result open, so the next
  // one needs no SQLCloseCursor.
  ASSERT_EQ(SQLTables(h, Text(""), SQL_NTS, nullptr, 0, Text(""), SQL_NTS, Text("TABLE"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, h).state, "HY009");
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, h).message, "Invalid use of null pointer");
  ASSERT_EQ(SQLColumns(h, Text("c"), SQL_NTS, Text("s"), SQL_NTS, Text("t"), SQL_NTS, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, h).state, "HY009");
  // The table types are no identifier, and the enumeration is still chosen.
  TwoCatalogs();
  ASSERT_EQ(SQLTables(h, Text("%"), SQL_NTS, Text(""), SQL_NTS, Text(""), SQL_NTS, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(Rows(h).size(), 2u);
  // The count covers the whole test: the earlier successful calls were closed without a fetch, so
  // they sent no catalog request.
  EXPECT_EQ(CatalogRequests(), 1u);
  // A connection handle is no statement.
  EXPECT_EQ(SQLTables(static_cast<SQLHSTMT>(dbc), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_INVALID_HANDLE);
}

TEST_F(CatalogCallsTest, TableListingByTypesAndNames) {
  SQLHSTMT h = Open();
  struct Case {
    const char* table;  // null: every table
    const char* types;
    SQLULEN metadata_id;
    // How many passes over the catalog the type filter causes. It sets both how many reply sets
    // are queued and how many table listings are expected.
    int walks;
    // The order matters: tables come before views, so beta follows gamma.
    std::vector<Row> rows;
  };
  const Row alpha{"NvxDataCatalog", "default", "alpha", "TABLE", "NULL"};
  const Row gamma{"NvxDataCatalog", "default", "gamma", "TABLE", "NULL"};
  const Row beta{"NvxDataCatalog", "default", "beta", "VIEW", "NULL"};
  // Two types mean two walks, giving alpha and gamma, then beta. Lowercase "table" matches no
  // type, so nothing is requested. "ALPHA" finds alpha as an identifier because case is ignored
  // there, whereas the pattern "AL%" is case-sensitive: its listing is still fetched, but no name
  // matches.
  for (const Case& c : std::vector<Case>{{nullptr, "'TABLE', 'VIEW'", 0, 2, {alpha, gamma, beta}},
                                         {nullptr, "TABLE", 0, 1, {alpha, gamma}},
                                         {nullptr, "table", 0, 0, {}},
                                         {"ALPHA", "TABLE", 1, 1, {alpha}},
                                         {"AL%", "TABLE", 0, 1, {}}}) {
    for (int i = 0; i < c.walks; ++i) OneListingWalk();
    // Requests accumulate over the loop, so each case is measured from its own starting count.
    const std::size_t listed = ombrel->Requests("ListTableMetadata").size();
    // The attribute stays set on the statement, so it is written for every case, zero included.
    ASSERT_EQ(SQLSetStmtAttr(h, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(c.metadata_id), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLTables(h, Text("NvxDataCatalog"), SQL_NTS, Text("default"), SQL_NTS, c.table ? Text(c.table) : nullptr,
                        c.table ? SQL_NTS : 0, Text(c.types), SQL_NTS),
              SQL_SUCCESS)
        << DiagRec(SQL_HANDLE_STMT, h).message;
    EXPECT_EQ(Rows(h), c.rows) << c.types << " " << (c.table ? c.table : "null");
    EXPECT_EQ(ombrel->Requests("ListTableMetadata").size() - listed, static_cast<std::size_t>(c.walks)) << c.types;
    ASSERT_EQ(SQLCloseCursor(h), SQL_SUCCESS);
    // Replies a case left unused would otherwise answer the next case's requests.
    ombrel->catalogs_replies.clear();
    ombrel->databases_replies.clear();
    ombrel->tables_replies.clear();
  }
}

TEST_F(CatalogCallsTest, ServiceFailureSurfacesAtEachFetch) {
  SQLHSTMT h = Open();
  ombrel->catalogs_replies.push_back(Failure(13, "ThrottlingException", "slow"));
  // The call succeeds although the service is going to fail, because the first request is not sent
  // until the first fetch.
  ASSERT_EQ(Tables(h, "NvxDataCatalog", "default", "%", "").rc, SQL_SUCCESS);
  const std::string message =
      "[NorvexOmbrel][OmbrelClientError]: ExceptionName: ThrottlingException, ErrorType: 13, ExceptionMessage: slow";
  // One failure is queued and one request is counted below, yet both fetches report the same
  // error: the failure is kept and repeated, not retried.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(SQLFetch(h), SQL_ERROR);
    EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, h).state, "HY000");
    EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, h).message, message);
  }
  EXPECT_EQ(ombrel->Requests("ListDataCatalogs").size(), 1u);
  // A result whose fetch failed still counts as open, so a new listing is refused until the cursor
  // is closed.
  const Outcome again = Tables(h, "NvxDataCatalog", "default", "%", "");
  EXPECT_EQ(again.rc, SQL_ERROR);
  EXPECT_EQ(again.diag.state, "24000");
  EXPECT_EQ(again.diag.message, "Invalid cursor state");
  // The open result is still the statement's.
  ASSERT_EQ(SQLFetch(h), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, h).message, message);
}

// Row of column `name` in SQLColumns of t with `pattern`, under `connection`.
class ColumnsCallsTest : public CatalogCallsTest {
 protected:
  std::vector<Row> ColumnsOfT(const std::string& connection, const char* pattern) {
    // A fresh connection per call means there is no earlier cursor to close and the engine version
    // can differ, while the requests are still counted together.
    SQLHSTMT h = Open(connection);
    TableT();
    EXPECT_EQ(Columns(h, "NvxDataCatalog", "default", "t", pattern).rc, SQL_SUCCESS);
    return Rows(h);
  }
};

TEST_F(ColumnsCallsTest, ColumnRowsFollowTheEngine) {
  const std::vector<Row> v4 = ColumnsOfT(kV4Dsn, "b%");
  ASSERT_EQ(v4.size(), 2u);
  // Cells follow the SQLColumns order, counted from 0: cell 4 is DATA_TYPE, 7 BUFFER_LENGTH, 8
  // DECIMAL_DIGITS, 15 CHAR_OCTET_LENGTH and 16 ORDINAL_POSITION. Filtering does not renumber: b1
  // and b2 keep positions 2 and 4.
  EXPECT_EQ(v4[0], (Row{"NvxDataCatalog", "default", "t", "b1", "12", "varchar", "10", "10", "NULL", "NULL", "1",
                        "NULL", "NULL", "12", "NULL", "10", "2", "YES"}));
  EXPECT_EQ(v4[1], (Row{"NvxDataCatalog", "default", "t", "b2", "12", "array", "65535", "65535", "NULL", "NULL", "1",
                        "NULL", "NULL", "12", "NULL", "65535", "4", "YES"}));
  // V3 counts four bytes per declared character.
  const std::vector<Row> v3 = ColumnsOfT(kV3Dsn, "b1");
  ASSERT_EQ(v3.size(), 1u);
  // varchar(10) gives 10 × 4 = 40 here, against 10 in the version-4 row above.
  EXPECT_EQ(v3[0][7], "40");
  // Timestamps report the engine's fractional-second digits, not a type code.
  EXPECT_EQ(ColumnsOfT(kV4Dsn, "d").at(0)[8], "6");
  EXPECT_EQ(ColumnsOfT(kV3Dsn, "d").at(0)[8], "3");
  const std::vector<Row> wide = ColumnsOfT(std::string(kV4Dsn) + ";UseWCharForStringTypes=1", "b1");
  ASSERT_EQ(wide.size(), 1u);
  // -9 is SQL_WVARCHAR. Wide characters take four bytes each, so ten of them make the octet length
  // of 40 checked next.
  EXPECT_EQ(wide[0][4], "-9");
  EXPECT_EQ(wide[0][15], "40");
  // One lookup per call, by name; no listing.
  EXPECT_EQ(ombrel->Requests("GetTableMetadata").size(), 5u);
  EXPECT_TRUE(ombrel->Requests("ListTableMetadata").empty());
}

TEST_F(ColumnsCallsTest, EscapedNameIsLookedUpUnescapedAndWildcardsList) {
  SQLHSTMT h = Open();
  TwoCatalogs();
  ombrel->databases_replies.push_back(Answer(R"({"DatabaseList":[{"Name":"default"}]})"));
  ombrel->table_metadata_replies.push_back(
      Answer(R"({"TableMetadata":{"Name":"t_1","Columns":[{"Name":"x","Type":"string"}]}})"));
  // The name sent is t\_1, where the backslash makes the underscore literal. With no wildcard
  // left, the table can be looked up directly. The null column name selects all columns.
  ASSERT_EQ(SQLColumns(h, Text("NvxDataCatalog"), SQL_NTS, Text("default"), SQL_NTS, Text("t\\_1"), SQL_NTS, nullptr,
                       0),
            SQL_SUCCESS);
  EXPECT_EQ(Rows(h).size(), 1u);
  ASSERT_EQ(ombrel->Requests("GetTableMetadata").size(), 1u);
  EXPECT_NE(ombrel->Requests("GetTableMetadata")[0].body.find(R"("TableName":"t_1")"), std::string::npos);
  EXPECT_TRUE(ombrel->Requests("ListTableMetadata").empty());
  ASSERT_EQ(SQLCloseCursor(h), SQL_SUCCESS);

  // A wildcard in the table name lists instead.
  TwoCatalogs();
  ombrel->databases_replies.push_back(Answer(R"({"DatabaseList":[{"Name":"default"}]})"));
  ombrel->tables_replies.push_back(Answer(
      R"({"TableMetadataList":[{"Name":"t1","Columns":[{"Name":"x","Type":"string"}]},)"
      R"({"Name":"u1","Columns":[{"Name":"y","Type":"string"}]}]})"));
  ASSERT_EQ(Columns(h, "NvxDataCatalog", "default", "t%", "%").rc, SQL_SUCCESS);
  // The service returned t1 and u1, and the driver's own filter dropped u1.
  EXPECT_EQ(Rows(h), (std::vector<Row>{{"NvxDataCatalog", "default", "t1", "x", "12", "string", "255", "255", "NULL",
                                       "NULL", "1", "NULL", "NULL", "12", "NULL", "255", "1", "YES"}}));
  // The single lookup is the one from the first half of the test; the wildcard call added none.
  EXPECT_EQ(ombrel->Requests("GetTableMetadata").size(), 1u);
  EXPECT_EQ(ombrel->Requests("ListTableMetadata").size(), 1u);
}

TEST_F(CatalogCallsTest, ResultDescriptorOfCatalogResults) {
  SQLHSTMT h = Open();
  // No replies are queued and the names match nothing: the result's columns can be described
  // without a fetch.
  ASSERT_EQ(Columns(h, "c", "s", "t", "%").rc, SQL_SUCCESS);
  // -1 is not a valid nullability value, so an output the driver failed to write would show up.
  SQLSMALLINT type = 0, digits = -1, nullable = -1;
  SQLULEN size = 0;
  SQLCHAR name[32] = {0};
  ASSERT_EQ(SQLDescribeCol(h, 5, name, sizeof name, nullptr, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "DATA_TYPE");
  EXPECT_EQ(type, SQL_SMALLINT);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(nullable, SQL_NO_NULLS);
  ASSERT_EQ(SQLDescribeCol(h, 1, name, sizeof name, nullptr, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(size, 1024u);
  EXPECT_EQ(nullable, SQL_NULLABLE);
  EXPECT_EQ(NumericAttribute(h, 1, SQL_DESC_OCTET_LENGTH), 1024);
  // Column 7 is COLUMN_SIZE, an integer: ten digits and a sign make 11 characters.
  EXPECT_EQ(NumericAttribute(h, 7, SQL_DESC_DISPLAY_SIZE), 11);
  EXPECT_EQ(NumericAttribute(h, 5, SQL_DESC_UNSIGNED), SQL_FALSE);
  EXPECT_EQ(NumericAttribute(h, 5, SQL_DESC_NUM_PREC_RADIX), 10);
  SQLSMALLINT params = -1;
  ASSERT_EQ(SQLNumParams(h, &params), SQL_SUCCESS);
  EXPECT_EQ(params, 0);

  // A second statement is used because the first one still has its result open.
  SQLHSTMT wide = Open(std::string(kV4Dsn) + ";UseWCharForStringTypes=1");
  ASSERT_EQ(Tables(wide, "", "", "", "%").rc, SQL_SUCCESS);
  ASSERT_EQ(SQLDescribeCol(wide, 1, name, sizeof name, nullptr, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_WVARCHAR);
  EXPECT_EQ(size, 1024u);
  // The size stays 1024 characters, but at four bytes each that makes 4096 bytes, against 1024 for
  // the narrow column.
  EXPECT_EQ(NumericAttribute(wide, 1, SQL_DESC_OCTET_LENGTH), 4096);
  EXPECT_EQ(Rows(wide).at(0)[3], "TABLE");
}

TEST_F(ColumnsCallsTest, CellsBindingAndDescriptorTexts) {
  SQLHSTMT h = Open();
  TableT();
  ASSERT_EQ(Columns(h, "NvxDataCatalog", "default", "t", "%").rc, SQL_SUCCESS);
  // Bound DATA_TYPE as a short; DECIMAL_DIGITS read per row: NULL after 0.
  SQLSMALLINT data_type = 0;
  SQLLEN data_type_length = 0;
  // The binding is made before the first fetch so that SQLFetch writes the value for each row. The
  // buffer length of 0 is fine because a short has a fixed size.
  ASSERT_EQ(SQLBindCol(h, 5, SQL_C_SSHORT, &data_type, 0, &data_type_length), SQL_SUCCESS);
  std::vector<std::pair<SQLSMALLINT, std::string>> seen;
  while (SQLFetch(h) == SQL_SUCCESS) {
    char digits[16] = {0};
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(h, 9, SQL_C_CHAR, digits, sizeof digits, &length), SQL_SUCCESS);
    // The length indicator decides whether the cell is NULL; the text buffer alone could not tell
    // NULL from an empty string.
    seen.emplace_back(data_type, length == SQL_NULL_DATA ? "NULL" : digits);
  }
  // In column order: int, varchar, decimal(10,2), array reported as varchar, and timestamp(6),
  // each with its SQL type code and its decimal digits.
  EXPECT_EQ(seen, (std::vector<std::pair<SQLSMALLINT, std::string>>{
                      {4, "0"}, {12, "NULL"}, {3, "2"}, {12, "NULL"}, {93, "6"}}));
  // The IRD's texts: no table, label as name, the type's name.
  SQLCHAR text[32] = {0};
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLColAttribute(h, 4, SQL_DESC_LABEL, text, sizeof text, &length, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "COLUMN_NAME");
  ASSERT_EQ(SQLColAttribute(h, 4, SQL_DESC_TABLE_NAME, text, sizeof text, &length, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "");
  ASSERT_EQ(SQLColAttribute(h, 5, SQL_DESC_TYPE_NAME, text, sizeof text, &length, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "SMALLINT");
  ASSERT_EQ(SQLColAttribute(h, 1, SQL_DESC_LITERAL_PREFIX, text, sizeof text, &length, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "'");
  EXPECT_EQ(NumericAttribute(h, 1, SQL_DESC_SEARCHABLE), SQL_PRED_NONE);
  // ODBC reports non-numeric columns as unsigned, so a character column gives SQL_TRUE.
  EXPECT_EQ(NumericAttribute(h, 1, SQL_DESC_UNSIGNED), SQL_TRUE);
}

const std::vector<std::string> kTablesV3{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"};
const std::vector<std::string> kTablesV2{"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "TABLE_TYPE", "REMARKS"};
const std::vector<std::string> kColumnsV3{"TABLE_CAT",        "TABLE_SCHEM",   "TABLE_NAME",     "COLUMN_NAME",
                                          "DATA_TYPE",        "TYPE_NAME",     "COLUMN_SIZE",    "BUFFER_LENGTH",
                                          "DECIMAL_DIGITS",   "NUM_PREC_RADIX", "NULLABLE",      "REMARKS",
                                          "COLUMN_DEF",       "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH",
                                          "ORDINAL_POSITION", "IS_NULLABLE"};
// The version-2 layout has 12 columns: it renames some of the version-3 ones and leaves out the
// last six.
const std::vector<std::string> kColumnsV2{"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME",
                                          "DATA_TYPE",       "TYPE_NAME",   "PRECISION",  "LENGTH",
                                          "SCALE",           "RADIX",       "NULLABLE",   "REMARKS"};

TEST_F(CatalogCallsTest, LayoutsFollowTheOdbcVersion) {
  // 380 is the value of SQL_OV_ODBC3_80. Both version-3 values must give the same layout, so only
  // SQL_OV_ODBC2 selects the old names.
  for (const SQLULEN version : std::vector<SQLULEN>{SQL_OV_ODBC2, SQL_OV_ODBC3, 380}) {
    // OpenWithVersion would reuse the old environment and its version, so it is torn down here,
    // connections first. Clearing the list keeps TearDown from freeing those handles again, and
    // the null makes the next open allocate a new environment.
    if (env2_ != SQL_NULL_HENV) {
      for (SQLHDBC extra : extra_dbcs_) SQLFreeHandle(SQL_HANDLE_DBC, extra);
      extra_dbcs_.clear();
      SQLFreeHandle(SQL_HANDLE_ENV, env2_);
      env2_ = SQL_NULL_HENV;
    }
    SQLHSTMT h = OpenWithVersion(version);
    const bool v2 = version == SQL_OV_ODBC2;
    ASSERT_EQ(Tables(h, "", "", "", "%").rc, SQL_SUCCESS);
    EXPECT_EQ(ColumnNames(h), v2 ? kTablesV2 : kTablesV3) << version;
    ASSERT_EQ(SQLCloseCursor(h), SQL_SUCCESS);
    ASSERT_EQ(Columns(h, "c", "s", "t", "%").rc, SQL_SUCCESS);
    EXPECT_EQ(ColumnNames(h), v2 ? kColumnsV2 : kColumnsV3) << version;
    ASSERT_EQ(SQLCloseCursor(h), SQL_SUCCESS);
  }
}

// The eight empty shapes through their exports, with the ODBC reference's
// column names.
TEST_F(CatalogCallsTest, EmptyShapesDescribeTheirColumnsAndHaveNoRows) {
  // Pairs one catalog call with the column names expected under a version-3 and a version-2
  // environment.
  struct Shape {
    std::function<SQLRETURN(SQLHSTMT)> call;
    std::vector<std::string> v3;
    std::vector<std::string> v2;
  };
  // The calls below pass this with length 1, so the names are present and not null; the results
  // stay empty regardless.
  SQLCHAR* x = Text("x");
  const std::vector<Shape> shapes{
      {[&](SQLHSTMT st) { return SQLStatistics(st, x, 1, x, 1, x, 1, 0, 0); },
       {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "NON_UNIQUE", "INDEX_QUALIFIER", "INDEX_NAME", "TYPE",
        "ORDINAL_POSITION", "COLUMN_NAME", "ASC_OR_DESC", "CARDINALITY", "PAGES", "FILTER_CONDITION"},
       {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "NON_UNIQUE", "INDEX_QUALIFIER", "INDEX_NAME", "TYPE",
        "SEQ_IN_INDEX", "COLUMN_NAME", "COLLATION", "CARDINALITY", "PAGES", "FILTER_CONDITION"}},
      {[&](SQLHSTMT st) { return SQLPrimaryKeys(st, x, 1, x, 1, x, 1); },
       {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ", "PK_NAME"},
       {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ", "PK_NAME"}},
      {[&](SQLHSTMT st) { return SQLForeignKeys(st, x, 1, x, 1, x, 1, x, 1, x, 1, x, 1); },
       {"PKTABLE_CAT", "PKTABLE_SCHEM", "PKTABLE_NAME", "PKCOLUMN_NAME", "FKTABLE_CAT", "FKTABLE_SCHEM", "FKTABLE_NAME",
        "FKCOLUMN_NAME", "KEY_SEQ", "UPDATE_RULE", "DELETE_RULE", "FK_NAME", "PK_NAME", "DEFERRABILITY"},
       {"PKTABLE_QUALIFIER", "PKTABLE_OWNER", "PKTABLE_NAME", "PKCOLUMN_NAME", "FKTABLE_QUALIFIER", "FKTABLE_OWNER",
        "FKTABLE_NAME", "FKCOLUMN_NAME", "KEY_SEQ", "UPDATE_RULE", "DELETE_RULE", "FK_NAME", "PK_NAME",
        "DEFERRABILITY"}},
      {[&](SQLHSTMT st) { return SQLColumnPrivileges(st, x, 1, x, 1, x, 1, x, 1); },
       {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "GRANTOR", "GRANTEE", "PRIVILEGE", "IS_GRANTABLE"},
       {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME", "GRANTOR", "GRANTEE", "PRIVILEGE",
        "IS_GRANTABLE"}},
      {[&](SQLHSTMT st) { return SQLTablePrivileges(st, x, 1, x, 1, x, 1); },
       {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "GRANTOR", "GRANTEE", "PRIVILEGE", "IS_GRANTABLE"},
       {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "GRANTOR", "GRANTEE", "PRIVILEGE", "IS_GRANTABLE"}},
      {[&](SQLHSTMT st) { return SQLSpecialColumns(st, SQL_BEST_ROWID, x, 1, x, 1, x, 1, 0, 0); },
       {"SCOPE", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "COLUMN_SIZE", "BUFFER_LENGTH", "DECIMAL_DIGITS",
        "PSEUDO_COLUMN"},
       {"SCOPE", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "PRECISION", "LENGTH", "SCALE", "PSEUDO_COLUMN"}},
      {[&](SQLHSTMT st) { return SQLProcedureColumns(st, x, 1, x, 1, x, 1, x, 1); },
       {"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME", "COLUMN_NAME", "COLUMN_TYPE", "DATA_TYPE", "TYPE_NAME",
        "COLUMN_SIZE", "BUFFER_LENGTH", "DECIMAL_DIGITS", "NUM_PREC_RADIX", "NULLABLE", "REMARKS", "COLUMN_DEF",
        "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE"},
       {"PROCEDURE_QUALIFIER", "PROCEDURE_OWNER", "PROCEDURE_NAME", "COLUMN_NAME", "COLUMN_TYPE", "DATA_TYPE",
        "TYPE_NAME", "PRECISION", "LENGTH", "SCALE", "RADIX", "NULLABLE", "REMARKS", "COLUMN_DEF", "SQL_DATA_TYPE",
        "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE"}},
      {[&](SQLHSTMT st) { return SQLProcedures(st, x, 1, x, 1, x, 1); },
       {"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME", "NUM_INPUT_PARAMS", "NUM_OUTPUT_PARAMS",
        "NUM_RESULT_SETS", "REMARKS", "PROCEDURE_TYPE"},
       {"PROCEDURE_QUALIFIER", "PROCEDURE_OWNER", "PROCEDURE_NAME", "NUM_INPUT_PARAMS", "NUM_OUTPUT_PARAMS",
        "NUM_RESULT_SETS", "REMARKS", "PROCEDURE_TYPE"}},
  };
  SQLHSTMT v3 = Open();
  SQLHSTMT v2 = OpenWithVersion(SQL_OV_ODBC2);
  // An open result is replaced, not refused.
  ASSERT_EQ(Tables(v3, "", "", "", "%").rc, SQL_SUCCESS);
  for (const Shape& shape : shapes) {
    // The cursor is not closed between shapes, so each call also checks that it can take over the
    // result left by the one before.
    ASSERT_EQ(shape.call(v3), SQL_SUCCESS);
    EXPECT_EQ(ColumnNames(v3), shape.v3);
    EXPECT_EQ(SQLFetch(v3), SQL_NO_DATA);
    ASSERT_EQ(shape.call(v2), SQL_SUCCESS);
    EXPECT_EQ(ColumnNames(v2), shape.v2);
  }
  // Neither the eight shapes nor the table type listing that opened the test contacts the service.
  EXPECT_EQ(CatalogRequests(), 0u);
}

TEST_F(CatalogCallsTest, EmptyShapeColumnTypes) {
  SQLHSTMT h = Open(std::string(kV4Dsn) + ";UseWCharForStringTypes=1");
  // The handle is the Statement itself, so its methods can be called directly, including
  // InstallEmptyCatalogResult, which is given a custom layout below.
  Statement& statement = *static_cast<Statement*>(h);
  const std::uint16_t u = 0;
  ASSERT_EQ(statement.RetrieveStatistics("", "", "", u, u), SQL_SUCCESS);
  SQLSMALLINT type = 0, nullable = -1;
  SQLULEN size = 0;
  // Column 8 is ORDINAL_POSITION in the version-3 statistics layout; column 10, checked next, is
  // ASC_OR_DESC, a single character that turns wide because the connection asks for wide strings.
  ASSERT_EQ(SQLDescribeCol(h, 8, nullptr, 0, nullptr, &type, &size, nullptr, &nullable), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_INTEGER);
  EXPECT_EQ(nullable, SQL_NO_NULLS);
  ASSERT_EQ(SQLDescribeCol(h, 10, nullptr, 0, nullptr, &type, &size, nullptr, &nullable), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_WCHAR);
  EXPECT_EQ(size, 1u);
  ASSERT_EQ(SQLDescribeCol(h, 1, nullptr, 0, nullptr, &type, &size, nullptr, &nullable), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_WVARCHAR);
  SQLSMALLINT columns = 0;
  ASSERT_EQ(statement.RetrievePrimaryKeys("", "", ""), SQL_SUCCESS);
  ASSERT_EQ(SQLNumResultCols(h, &columns), SQL_SUCCESS);
  // The 13 statistics columns have been replaced by the six of the primary key layout, with no
  // close in between.
  EXPECT_EQ(columns, 6);
  // A layout without columns installs a result without rows, and no column
  // of the result it replaces stays described.
  ASSERT_EQ(statement.InstallEmptyCatalogResult({}), SQL_SUCCESS);
  ASSERT_EQ(SQLNumResultCols(h, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 0);
  EXPECT_EQ(SQLFetch(h), SQL_NO_DATA);
}

TEST_F(CatalogCallsTest, WideNamesAreConvertedAndInvalidOnesRefused) {
  LogCapture log;
  SQLHSTMT h = Open();
  // One character each of one, two and four UTF-8 bytes: é becomes C3 A9 and U+1F600 becomes F0 9F
  // 98 80, as the log line below shows.
  const std::u32string catalog = U"t\u00e9\U0001F600";
  // The driver's wide characters are 32 bits here, so a char32_t string can be passed as SQLWCHAR.
  ASSERT_EQ(SQLTablesW(h, reinterpret_cast<SQLWCHAR*>(const_cast<char32_t*>(catalog.c_str())), SQL_NTS, nullptr, 0,
                       nullptr, 0, nullptr, 0),
            SQL_SUCCESS);
  EXPECT_EQ(log.Count("Catalog: t\xC3\xA9\xF0\x9F\x98\x80 , Schema: %"), 1u);
  ASSERT_EQ(SQLCloseCursor(h), SQL_SUCCESS);
  // The two ways a 32-bit unit can fail to be a character: 0xD800 is a surrogate, and 0x110000 is
  // one past the last code point, 0x10FFFF. They are given as numbers because a character escape
  // cannot name them.
  for (const char32_t bad : {char32_t{0xD800}, char32_t{0x110000}}) {
    const char32_t name[] = {U'a', bad, 0};
    ASSERT_EQ(SQLColumnsW(h, nullptr, 0, nullptr, 0, reinterpret_cast<SQLWCHAR*>(const_cast<char32_t*>(name)),
                          SQL_NTS, nullptr, 0),
              SQL_ERROR);
    EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, h).state, "HY000");
    EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, h).message, "Invalid UTF-32 code point");
  }
  // The enumeration by the wide call, its names read back wide.
  TwoCatalogs();
  const std::u32string percent = U"%";
  const std::u32string empty;
  // Empty schema and table names choose the catalog enumeration here as in the narrow call, even
  // with the table types null. The refused calls above left no cursor to close.
  ASSERT_EQ(SQLTablesW(h, reinterpret_cast<SQLWCHAR*>(const_cast<char32_t*>(percent.c_str())), SQL_NTS,
                       reinterpret_cast<SQLWCHAR*>(const_cast<char32_t*>(empty.c_str())), SQL_NTS,
                       reinterpret_cast<SQLWCHAR*>(const_cast<char32_t*>(empty.c_str())), SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(h), SQL_SUCCESS);
  char32_t buffer[32] = {0};
  SQLLEN length = 0;
  // The buffer size is in bytes, 32 × 4 = 128, and not in characters.
  ASSERT_EQ(SQLGetData(h, 1, SQL_C_WCHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_EQ(std::u32string(buffer), U"NvxDataCatalog");
}

}  // namespace
}  // namespace ombrel::testing
