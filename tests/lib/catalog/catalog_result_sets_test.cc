// The catalog result sets over scripted page providers: the enumerations, the
// table listing with its two passes and filters, the columns walk, the fixed
// answers, the data-catalog type describer and the in-memory row cursor.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <new>
#include <system_error>
#include <optional>
#include <string>
#include <vector>

#include "../query/log_capture.h"
#include "metadata_fetcher/drevo_catalog_types.h"
#include "metadata_fetcher/metadata_fetcher.h"
#include "metadata_fetcher/result_sets/catalog_result_set.h"
#include "metadata_fetcher/result_sets/columns_result_set.h"
#include "metadata_fetcher/result_sets/schema_result_set.h"
#include "metadata_fetcher/result_sets/tables_result_set.h"
#include "odbc_handles/fixed_catalog_results.h"
#include "sql_exception.h"

namespace ombrel::testing {
namespace {

using Row = std::vector<std::string>;  // "NULL" for a NULL cell

// Turns a cell into text so that whole rows can be compared at once. Any alternative other than a
// string or a 32-bit integer becomes "NULL", which a real string of that text would also produce.
std::string Cell(const MetadataValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<std::int32_t>(&value)) return std::to_string(*number);
  return "NULL";
}

// Every remaining row of a result set, `columns` cells each.
std::vector<Row> Drain(IMetadataResultSet& set, int columns) {
  // Uses up the result set: afterwards it stands at its end, or at row 1001 if the limit below
  // stopped the walk. A set must not be drained twice in the hope of the same rows.
  std::vector<Row> rows;
  while (set.Next()) {
    Row row;
    for (int c = 0; c < columns; ++c) row.push_back(Cell(set.GetValue(c)));
    rows.push_back(row);
    if (rows.size() > 1000) break;  // a runaway walk fails the test, not the run
  }
  return rows;
}

// Reduces a layout to its column names in order, which is where the ODBC 2 and ODBC 3 forms of the
// same result differ.
std::vector<std::string> Names(const std::vector<ColumnDefinition>& layout) {
  std::vector<std::string> names;
  for (const ColumnDefinition& d : layout) names.push_back(d.name);
  return names;
}

// Pages handed out in order per key, each call recorded.
template <typename T>
struct PageScript {
  // Keys are chosen by the providers: an empty string for catalogs, the catalog name for schemas,
  // and "catalog.schema" for tables.
  std::map<std::string, std::deque<PagedResult<T>>> pages;
  // Entries read "key|token". Table providers put the name pattern in front of the token, so
  // "cat.default|%|t2" is key cat.default, pattern % and token t2.
  std::vector<std::string> calls;
  // Records the call before looking at the script, so unexpected calls are counted too. An
  // exhausted or unknown key gives an empty page without a token, which a walk takes as the end.
  PagedResult<T> Take(const std::string& key, const std::string& token) {
    calls.push_back(key + "|" + token);
    auto& queue = pages[key];
    if (queue.empty()) return {};
    // Copied before the pop, because front returns a reference that the pop would leave dangling.
    PagedResult<T> page = queue.front();
    queue.pop_front();
    return page;
  }
};

// An empty page is not the end as long as it carries a token. The first page here holds no names
// but leads to t1, and stopping there would lose a, b and c.
TEST(NameListResultSet, PagesAreWalkedInOrderPastEmptyOnes) {
  int calls = 0;
  std::deque<PagedResult<std::string>> pages{{{}, "t1"}, {{"a", "b", "c"}, ""}};
  CatalogResultSet set(
      [&](const std::string& token) {
        ++calls;
        // The walk starts with an empty token and then passes back exactly what the previous page
        // gave.
        EXPECT_EQ(token, calls == 1 ? "" : "t1");
        PagedResult<std::string> page = pages.front();
        pages.pop_front();
        return page;
      },
      3);
  // Catalog names fill the first column and the other four stay NULL.
  EXPECT_EQ(Drain(set, 5), (std::vector<Row>{{"a", "NULL", "NULL", "NULL", "NULL"},
                                            {"b", "NULL", "NULL", "NULL", "NULL"},
                                            {"c", "NULL", "NULL", "NULL", "NULL"}}));
  EXPECT_FALSE(set.Next());
  // The extra Next after the end must not call the provider again, so the count stays at the two
  // pages.
  EXPECT_EQ(calls, 2);

  int schema_calls = 0;
  // The value 380 is the ODBC 3.80 version number, which must select the ODBC 3 column names just
  // as 3 does.
  SchemaResultSet empty([&](const std::string&) { ++schema_calls; return PagedResult<std::string>{}; }, 380);
  EXPECT_FALSE(empty.Next());
  EXPECT_FALSE(empty.Next());
  EXPECT_EQ(schema_calls, 1);

  // This form takes a ready list of names in place of a provider. Schema names go in the second
  // column, and version 2 selects the older headings checked below.
  SchemaResultSet fixed(std::vector<std::string>{"s1", "s2"}, 2);
  EXPECT_EQ(Drain(fixed, 2), (std::vector<Row>{{"NULL", "s1"}, {"NULL", "s2"}}));
  EXPECT_EQ(Names(fixed.GetColumnDefinitions()),
            (std::vector<std::string>{"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "TABLE_TYPE", "REMARKS"}));
  EXPECT_EQ(Names(empty.GetColumnDefinitions()),
            (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"}));
}

// The result set does not wrap or swallow what its page provider throws; the caller of Next
// receives the same exception type.
TEST(NameListResultSet, ProviderFailurePassesOut) {
  CatalogResultSet set([](const std::string&) -> PagedResult<std::string> {
    throw SqlException("down", "HY000", SQL_ERROR, 0);
  }, 3);
  EXPECT_THROW(set.Next(), SqlException);
}

// An empty list and a list that is exactly % accept every value. Otherwise the list is split at
// commas, and each item loses its blanks and quotes and is compared with regard to case. So " % "
// is an ordinary item that matches nothing here, and SYSTEM TABLE stays one item.
TEST(MatchArgumentList, Items) {
  struct Case {
    const char* value;
    const char* list;
    bool match;
  };
  for (const Case& c : std::vector<Case>{{"TABLE", "", true},
                                         {"VIEW", "%", true},
                                         {"TABLE", " % ", false},
                                         {"TABLE", "'TABLE', 'VIEW'", true},
                                         {"VIEW", "'TABLE', 'VIEW'", true},
                                         {"TABLE", "table", false},
                                         {"TABLE", ",,TABLE,", true},
                                         {"TABLE", " ' \t'", false},
                                         {"TABLE", "SYSTEM TABLE", false},
                                         {"SYSTEM TABLE", "'SYSTEM TABLE'", true},
                                         {"VIEW", "TABLE", false}}) {
    EXPECT_EQ(like_matcher::MatchArgumentList(c.value, c.list), c.match) << c.value << " in [" << c.list << "]";
  }
}

// One catalog "cat" with one schema "default" holding alpha (table), beta (a
// view) and gamma (table); every call of every provider is recorded.
class TablesResultSetTest : public ::testing::Test {
 protected:
  // Each level has its own script, so a test can tell how far a walk got from which scripts
  // recorded calls.
  PageScript<NamePair> catalogs;
  PageScript<std::string> schemas;
  PageScript<NamePair> tables;
  // Two of these service types list as TABLE and VIRTUAL_VIEW lists as VIEW. The view stands
  // between the tables so that row order shows whether the two kinds come from separate walks.
  std::vector<NamePair> table_page{{"alpha", "EXTERNAL_TABLE"}, {"beta", "VIRTUAL_VIEW"}, {"gamma", "MANAGED_TABLE"}};

  // One pass uses up one page per level. A listing that returns tables and views walks twice and
  // needs two passes scripted; pages left over do no more than remain in the queues.
  void Script(int passes) {
    for (int i = 0; i < passes; ++i) {
      catalogs.pages[""].push_back({{{"cat", "DREVO"}}, ""});
      schemas.pages["cat"].push_back({{"default"}, ""});
      tables.pages["cat.default"].push_back({table_page, ""});
    }
  }

  // The lambdas capture the fixture, so a result set built from them must not outlive the test.
  TableDataProviders Providers() {
    TableDataProviders p;
    p.fetch_catalogs = [this](const std::string& token) { return catalogs.Take("", token); };
    p.fetch_schemas = [this](const std::string& catalog, const std::string& token) {
      return schemas.Take(catalog, token);
    };
    p.fetch_tables = [this](const std::string& catalog, const std::string& type, const std::string& schema,
                            const std::string& pattern, const std::string& token) {
      // The catalog's type has to travel from the catalog page down to the table request
      // unchanged.
      EXPECT_EQ(type, "DREVO");
      return tables.Take(catalog + "." + schema, pattern + "|" + token);
    };
    return p;
  }

  // Builds a new result set for each call, but the scripts and recorded calls belong to the
  // fixture and carry over from one call to the next. A metadata_id of 1 selects identifier
  // matching, 0 pattern matching.
  std::vector<Row> List(const std::string& table, const std::string& types, int metadata_id = 0, bool single = false,
                        const std::string& catalog = "cat", const std::string& schema = "default") {
    TablesResultSet set(Providers(), GetCatalogParameters(catalog, schema, table, "", types, metadata_id), single, 3);
    return Drain(set, 5);
  }
};

// ODBC orders SQLTables rows by table type first, so beta comes last although the service lists it
// between alpha and gamma. The set gets this order by walking everything twice instead of holding
// rows back.
TEST_F(TablesResultSetTest, TablesFirstThenViewsInASecondWalk) {
  Script(2);
  EXPECT_EQ(List("%", "'TABLE', 'VIEW'"),
            (std::vector<Row>{{"cat", "default", "alpha", "TABLE", "NULL"},
                              {"cat", "default", "gamma", "TABLE", "NULL"},
                              {"cat", "default", "beta", "VIEW", "NULL"}}));
  EXPECT_EQ(catalogs.calls.size(), 2u);
  // The second walk repeats the same request from the start, with the pattern passed on and an
  // empty token.
  EXPECT_EQ(tables.calls, (std::vector<std::string>{"cat.default|%|", "cat.default|%|"}));
}

// A list with one known type costs one walk, and an empty list or % costs two. A list without a
// known type, which includes the lower-case spelling, must not reach the service at all.
TEST_F(TablesResultSetTest, TypeListDecidesThePasses) {
  struct Case {
    const char* types;
    std::vector<std::string> names;
    std::size_t catalog_calls;
  };
  for (const Case& c : std::vector<Case>{{"TABLE", {"alpha", "gamma"}, 1},
                                         {"VIEW", {"beta"}, 1},
                                         {"table", {}, 0},
                                         {"SYSTEM TABLE", {}, 0},
                                         {"", {"alpha", "gamma", "beta"}, 2},
                                         {"%", {"alpha", "gamma", "beta"}, 2}}) {
    // Unused pages and recorded calls of the previous case would otherwise distort the counts of
    // this one.
    catalogs = {};
    schemas = {};
    tables = {};
    Script(2);
    std::vector<std::string> names;
    for (const Row& row : List("%", c.types)) names.push_back(row[2]);
    EXPECT_EQ(names, c.names) << c.types;
    EXPECT_EQ(catalogs.calls.size(), c.catalog_calls) << c.types;
  }
}

// A second walk is worth its requests only if the first one passed a view that fits the name
// pattern. Here a% fits alpha but not Beta, so the listing ends after one walk even though views
// were asked for.
TEST_F(TablesResultSetTest, NoMatchingViewMeansNoSecondWalk) {
  table_page = {{"alpha", "TABLE"}, {"Beta", "virtual_view"}, {"view1", "VIEW"}};
  Script(2);
  // A lower-case virtual_view is a view; a type of "VIEW" lists as a table.
  EXPECT_EQ(List("%", "TABLE,VIEW").size(), 3u);
  catalogs = {};
  schemas = {};
  tables = {};
  Script(2);
  const std::vector<Row> rows = List("a%", "TABLE,VIEW");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2], "alpha");
  // Two passes were scripted, so a count of 1 shows that the second was not wanted, rather than
  // not available.
  EXPECT_EQ(catalogs.calls.size(), 1u);
}

// The same names are compared under two rules: identifier mode ignores case, pattern mode respects
// it and gives wildcards their meaning.
TEST_F(TablesResultSetTest, IdentifierAndPatternMatching) {
  Script(1);
  EXPECT_EQ(List("ALPHA", "TABLE", 1, false, "CAT", "DEFAULT").size(), 1u);
  // The service filter is empty in identifier mode: the name filter does it all.
  EXPECT_EQ(tables.calls, std::vector<std::string>{"cat.default||"});
  catalogs = {};
  schemas = {};
  tables = {};
  Script(1);
  // In pattern mode AL% doesn't match alpha, because the case differs.
  EXPECT_TRUE(List("AL%", "TABLE").empty());
  catalogs = {};
  schemas = {};
  tables = {};
  Script(1);
  // An empty identifier matches only an empty name; an empty pattern matches all.
  EXPECT_TRUE(List("alpha", "TABLE", 1, false, "").empty());
  catalogs = {};
  schemas = {};
  tables = {};
  Script(1);
  // The same empty catalog argument that found nothing in identifier mode places no limit on
  // catalogs in pattern mode.
  EXPECT_EQ(List("alpha", "TABLE", 0, false, "").size(), 1u);
}

// The flag for single-catalog mode switches off the catalog and schema filters, so the argument
// "nope" excludes neither one nor two. The table name still filters, which is why zeta is missing
// from the rows.
TEST_F(TablesResultSetTest, SingleCatalogModeWalksEveryCatalogAndSchema) {
  catalogs.pages[""].push_back({{{"one", "DREVO"}, {"two", "DREVO"}}, ""});
  schemas.pages["one"].push_back({{"s"}, ""});
  schemas.pages["two"].push_back({{"t"}, ""});
  tables.pages["one.s"].push_back({{{"alpha", "TABLE"}}, ""});
  tables.pages["two.t"].push_back({{{"alpha", "TABLE"}, {"zeta", "TABLE"}}, ""});
  const std::vector<Row> rows = List("alpha", "TABLE", 0, true, "nope", "nope");
  EXPECT_EQ(rows, (std::vector<Row>{{"one", "s", "alpha", "TABLE", "NULL"}, {"two", "t", "alpha", "TABLE", "NULL"}}));
}

// Each level first returns nothing but a token. Treating an empty page as the end at any of the
// three levels would lose the one table.
TEST_F(TablesResultSetTest, EmptyPagesWithTokensAreSkippedAtEveryLevel) {
  catalogs.pages[""] = {{{}, "c2"}, {{{"cat", "DREVO"}}, ""}};
  schemas.pages["cat"] = {{{}, "s2"}, {{"default"}, ""}};
  tables.pages["cat.default"] = {{{}, "t2"}, {{{"alpha", "TABLE"}}, ""}};
  EXPECT_EQ(List("%", "TABLE").size(), 1u);
  // The second request carries the token of the empty page, with the pattern unchanged.
  EXPECT_EQ(tables.calls, (std::vector<std::string>{"cat.default|%|", "cat.default|%|t2"}));
  EXPECT_EQ(schemas.calls, (std::vector<std::string>{"cat|", "cat|s2"}));
}

// A service that keeps sending empty pages with tokens would hold the walk for ever. The cap gives
// up on that one catalog and moves on, so the row from cat is still returned.
TEST_F(TablesResultSetTest, CapOnEmptySchemaPagesMovesToTheNextCatalog) {
  LogCapture log;
  catalogs.pages[""].push_back({{{"stuck", "DREVO"}, {"cat", "DREVO"}}, ""});
  // One page more than the cap of 2000. With fewer, the script would run dry and its tokenless
  // page would end the schema walk in the normal way.
  for (int i = 0; i < 2001; ++i) schemas.pages["stuck"].push_back({{}, "more"});
  schemas.pages["cat"].push_back({{"default"}, ""});
  tables.pages["cat.default"].push_back({{{"alpha", "TABLE"}}, ""});
  EXPECT_EQ(List("%", "TABLE", 0, false, "%", "%").size(), 1u);
  EXPECT_EQ(log.Count("Metadata pagination stopped after 2000 consecutive empty pages"), 1u);
}

// Columns a, b1, c, b2 and d of t in cat.default.
class ColumnsResultSetTest : public ::testing::Test {
 protected:
  PageScript<NamePair> catalogs;
  PageScript<std::string> schemas;
  PageScript<TableWithColumns> tables;
  // Lists the tables for which columns had to be requested separately, because the table page came
  // without them.
  std::vector<std::string> column_calls;
  std::vector<ColumnInfo> fetched_columns;
  int describe_calls = 0;

  ColumnDataProviders Providers() {
    ColumnDataProviders p;
    p.fetch_catalogs = [this](const std::string& token) { return catalogs.Take("", token); };
    p.fetch_schemas = [this](const std::string& catalog, const std::string& token) {
      return schemas.Take(catalog, token);
    };
    p.fetch_tables = [this](const std::string& catalog, const std::string&, const std::string& schema,
                            const std::string& pattern, const std::string& token) {
      return tables.Take(catalog + "." + schema, pattern + "|" + token);
    };
    // Hands out the same fetched_columns whichever table is named, so a test sets them before it
    // drains the set.
    p.fetch_columns = [this](const std::string& catalog, const std::string& schema, const std::string& table) {
      column_calls.push_back(catalog + "." + schema + "." + table);
      return fetched_columns;
    };
    return p;
  }

  // Queues exactly one walk with one table. Every List call uses that walk up, so a test that
  // lists again has to queue it again first.
  void OneTable(std::vector<ColumnInfo> columns) {
    catalogs.pages[""].push_back({{{"cat", "DREVO"}}, ""});
    schemas.pages["cat"].push_back({{"default"}, ""});
    tables.pages["cat.default"].push_back({{{"t", "TABLE", std::move(columns)}}, ""});
  }

  std::vector<Row> List(const std::string& column, int metadata_id = 0, int version = 3, int timestamp_scale = 3) {
    // The size arguments are 255 for string and for types that are not recognised, 65535 for
    // complex types and a varchar without length, and 32767 for binary. The two closing flags
    // leave wide types and wide octet counts off.
    ColumnsResultSet set(Providers(), GetCatalogParameters("cat", "default", "t", column, "", metadata_id), false,
                         ombrel::metadata::DrevoCatalogTypesInstance(), 255, 65535, version, timestamp_scale, 32767,
                         false, false);
    // The ODBC 2 layout ends after 12 columns, the ODBC 3 layout after 18.
    return Drain(set, version == 2 ? 12 : 18);
  }
};

// Positions matter here: b1 is the second column and b2 the fourth, with non-matching names
// between them.
const std::vector<ColumnInfo> kColumns{
    {"a", "int"}, {"b1", "varchar(10)"}, {"c", "decimal(10,2)"}, {"b2", "array<int>"}, {"d", "timestamp(6)"}};

// ORDINAL_POSITION counts within the table and not within the filtered rows. The pattern b% keeps
// two columns, and they must report 2 and 4; numbering the matches would give 1 and 2.
TEST_F(ColumnsResultSetTest, ColumnPatternKeepsWholeTableOrdinals) {
  OneTable(kColumns);
  const std::vector<Row> rows = List("b%");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Row{"cat", "default", "t", "b1", "12", "varchar", "10", "10", "NULL", "NULL", "1", "NULL",
                          "NULL", "12", "NULL", "10", "2", "YES"}));
  EXPECT_EQ(rows[1], (Row{"cat", "default", "t", "b2", "12", "array", "65535", "65535", "NULL", "NULL", "1", "NULL",
                          "NULL", "12", "NULL", "65535", "4", "YES"}));
  // The table page already brought the columns, so a separate columns request would be wasted.
  EXPECT_TRUE(column_calls.empty());
}

// Checks the number columns, where text types report NULL, and the timestamp scale, which is taken
// from the argument given to the set.
TEST_F(ColumnsResultSetTest, NumbersDatesAndTheTimestampScale) {
  OneTable(kColumns);
  const std::vector<Row> rows = List("%", 0, 3, 6);
  ASSERT_EQ(rows.size(), 5u);
  // For int the cells after the type name are precision 10, length 4, scale 0 and radix 10. The
  // name is reported as integer, whatever alias the catalog used.
  EXPECT_EQ(rows[0], (Row{"cat", "default", "t", "a", "4", "integer", "10", "4", "0", "10", "1", "NULL", "NULL", "4",
                          "NULL", "NULL", "1", "YES"}));
  // The third column, decimal(10,2), reports type 3, precision 10 and scale 2.
  EXPECT_EQ(rows[2][4], "3");
  EXPECT_EQ(rows[2][6], "10");
  EXPECT_EQ(rows[2][8], "2");
  // The concise type is 93, while the verbose pair further on is 9 with subcode 3, the ODBC split
  // of a timestamp into the datetime type and its kind.
  EXPECT_EQ(rows[4], (Row{"cat", "default", "t", "d", "93", "timestamp", "32", "16", "6", "NULL", "1", "NULL", "NULL",
                          "9", "3", "NULL", "5", "YES"}));
}

TEST_F(ColumnsResultSetTest, IdentifierModeAndOdbc2Layout) {
  OneTable({{"id", "bigint"}});
  // Identifier mode ignores case, so ID finds id. The next listing uses the same name as a pattern
  // and finds nothing.
  EXPECT_EQ(List("ID", 1).size(), 1u);
  OneTable({{"id", "bigint"}});
  EXPECT_TRUE(List("ID", 0).empty());
  OneTable({{"id", "bigint"}});
  const std::vector<Row> rows = List("id", 0, 2);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].size(), 12u);
  // SQL_BIGINT is -5, so the older layout has the type code in the same place as the newer one.
  EXPECT_EQ(rows[0][4], "-5");
  // Built for its headings alone; no row is requested, so nothing needs to be scripted.
  ColumnsResultSet set(Providers(), GetCatalogParameters("", "", "", "", "", 0), false,
                       ombrel::metadata::DrevoCatalogTypesInstance(), 255, 65535, 2, 3, 32767, false, false);
  EXPECT_EQ(Names(set.GetColumnDefinitions()),
            (std::vector<std::string>{"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE",
                                      "TYPE_NAME", "PRECISION", "LENGTH", "SCALE", "RADIX", "NULLABLE", "REMARKS"}));
}

// A table page may leave the columns out. The set then asks for that table once and treats the
// reply as final, even if it is empty.
TEST_F(ColumnsResultSetTest, TableWithoutColumnsCostsOneColumnsCall) {
  OneTable({});
  fetched_columns = {{"x", "string"}};
  EXPECT_EQ(List("%").size(), 1u);
  EXPECT_EQ(column_calls, std::vector<std::string>{"cat.default.t"});
  OneTable({});
  fetched_columns.clear();
  column_calls.clear();
  EXPECT_TRUE(List("%").empty());
  // The empty reply yields no rows and no second attempt. Asking again would repeat a request for
  // every table without columns.
  EXPECT_EQ(column_calls.size(), 1u);
}

// Nothing is scripted, so the catalog provider answers with an empty page and no token. The second
// Next must remember the end and leave the provider alone.
TEST_F(ColumnsResultSetTest, NoCatalogsNoRowsAndEndIsSticky) {
  ColumnsResultSet set(Providers(), GetCatalogParameters("%", "%", "%", "%", "", 0), false,
                       ombrel::metadata::DrevoCatalogTypesInstance(), 255, 65535, 3, 3, 32767, false, false);
  EXPECT_FALSE(set.Next());
  EXPECT_FALSE(set.Next());
  EXPECT_EQ(catalogs.calls.size(), 1u);
}

// The optional fields are the cells SQLColumns reports as NULL. The two type fields differ for
// dates and times: sql_type is the concise code, such as 91 for date, and data_type the shared
// code 9 with the kind in sub.
TEST(DrevoCatalogTypes, DescribesCatalogTypeTexts) {
  struct Case {
    const char* text;
    std::int16_t sql_type;
    const char* name;
    int size;
    int buffer;
    std::optional<int> digits;
    std::optional<int> radix;
    std::int16_t data_type;
    std::optional<int> sub;
    std::optional<int> octets;
    std::size_t log_lines;
  };
  // A decimal needs two characters beyond its precision, for sign and point, so decimal(10,2) has
  // a buffer of 12. A text that is not understood, such as decimal(39,2) with a precision above
  // 38, becomes a 255-character varchar and leaves one log line. Case and outer blanks don't
  // matter: " Int " is integer.
  const std::vector<Case> cases{
      {"boolean", -7, "boolean", 1, 1, {}, {}, -7, {}, {}, 0},
      {" Int ", 4, "integer", 10, 4, 0, 10, 4, {}, {}, 0},
      {"float", 7, "float", 24, 4, {}, 2, 7, {}, {}, 0},
      {"decimal(10,2)", 3, "decimal", 10, 12, 2, 10, 3, {}, {}, 0},
      {"decimal(38,38)", 3, "decimal", 38, 40, 38, 10, 3, {}, {}, 0},
      {"decimal(10)", 12, "decimal", 255, 255, {}, {}, 12, {}, 255, 1},
      {"decimal(39,2)", 12, "decimal", 255, 255, {}, {}, 12, {}, 255, 1},
      {"date", 91, "date", 10, 6, {}, {}, 9, 1, {}, 0},
      {"timestamp(6)", 93, "timestamp", 32, 16, 3, {}, 9, 3, {}, 0},
      {"timestamp(3) with time zone", 12, "timestamp", 255, 255, {}, {}, 12, {}, 255, 0},
      {"time with time zone", 12, "time with time zone", 27, 27, {}, {}, 12, {}, 27, 0},
      {"char", 1, "char", 1, 1, {}, {}, 1, {}, 1, 0},
      {"char(10)", 1, "char", 10, 10, {}, {}, 1, {}, 10, 0},
      {"varchar", 12, "varchar", 65535, 65535, {}, {}, 12, {}, 65535, 0},
      {"varchar(0)", 12, "varchar", 255, 255, {}, {}, 12, {}, 255, 1},
      {"string", 12, "string", 255, 255, {}, {}, 12, {}, 255, 0},
      {"binary", -3, "varbinary", 32767, 32767, {}, {}, -3, {}, 32767, 0},
      {"binary(10)", 12, "binary", 255, 255, {}, {}, 12, {}, 255, 1},
      {"array<int>", 12, "array", 65535, 65535, {}, {}, 12, {}, 65535, 0},
      {"char(10)[]", 12, "array", 65535, 65535, {}, {}, 12, {}, 65535, 0},
      {"list<int>", 12, "list", 255, 255, {}, {}, 12, {}, 255, 1},
      {"", 12, "", 255, 255, {}, {}, 12, {}, 255, 1},
      // Not the array notation, but its size follows the complex-type rule.
      {"[]", 12, "[]", 65535, 65535, {}, {}, 12, {}, 65535, 1},
      {"VARCHAR(20)  ", 12, "varchar", 20, 20, {}, {}, 12, {}, 20, 0},
  };
  const auto& types = ombrel::metadata::DrevoCatalogTypesInstance();
  for (const Case& c : cases) {
    // A new capture for each case, so the count at the end of the loop belongs to that text alone.
    LogCapture log;
    const auto d = types.Describe(c.text, 255, 65535, 32767, 3, false, false);
    EXPECT_EQ(d.sql_type, c.sql_type) << c.text;
    EXPECT_EQ(d.type_name, c.name) << c.text;
    EXPECT_EQ(d.column_size, c.size) << c.text;
    EXPECT_EQ(d.buffer_length, c.buffer) << c.text;
    EXPECT_EQ(d.decimal_digits, c.digits) << c.text;
    EXPECT_EQ(d.num_prec_radix, c.radix) << c.text;
    EXPECT_EQ(d.sql_data_type, c.data_type) << c.text;
    EXPECT_EQ(d.datetime_sub, c.sub) << c.text;
    EXPECT_EQ(d.char_octet_length, c.octets) << c.text;
    // Tells an intended varchar from a fallback: both string and list<int> give size 255, but only
    // the second is logged.
    EXPECT_EQ(log.Count("as SQL_VARCHAR"), c.log_lines) << c.text;
  }
}

// The two flags act differently. The first reports character types under their wide codes, the
// second keeps the type and changes the byte counts alone.
TEST(DrevoCatalogTypes, WideCharactersAndWideOctets) {
  const auto& types = ombrel::metadata::DrevoCatalogTypesInstance();
  auto wide = types.Describe("varchar(10)", 255, 65535, 32767, 3, true, false);
  EXPECT_EQ(wide.sql_type, -9);
  EXPECT_EQ(wide.sql_data_type, -9);
  EXPECT_EQ(wide.column_size, 10);
  // Four bytes are reckoned for each character, so 10 characters need 40.
  EXPECT_EQ(wide.buffer_length, 40);
  EXPECT_EQ(wide.char_octet_length, 40);
  wide = types.Describe("decimal(10)", 255, 65535, 32767, 3, true, false);
  EXPECT_EQ(wide.sql_type, -9);
  // The text falls back to a varchar of 255 characters before the wide rule applies, which gives
  // 255 times 4, or 1020 bytes.
  EXPECT_EQ(wide.buffer_length, 1020);
  // Numbers and dates hold no characters in this sense, so the flag leaves their type and buffer
  // as they were.
  EXPECT_EQ(types.Describe("decimal(10,2)", 255, 65535, 32767, 3, true, false).sql_type, 3);
  EXPECT_EQ(types.Describe("date", 255, 65535, 32767, 3, true, false).buffer_length, 6);

  struct Case {
    const char* text;
    int buffer;
  };
  // The factor of four applies to varchar(10) and to char, whose length is 1. Sizes that come from
  // settings stay as given: 65535 and 255. For char(536870912) four times the length is
  // 2147483648, one more than a 32-bit int can hold, so the plain length is kept.
  for (const Case& c : std::vector<Case>{{"varchar(10)", 40}, {"char", 4}, {"varchar", 65535}, {"string", 255},
                                         {"varchar(0)", 255}, {"char(536870912)", 536870912}}) {
    const auto d = types.Describe(c.text, 255, 65535, 32767, 3, false, true);
    EXPECT_EQ(d.buffer_length, c.buffer) << c.text;
  }
  // With the octet flag alone the type remains SQL_VARCHAR; the code -9 belongs to the other flag.
  EXPECT_EQ(types.Describe("varchar(10)", 255, 65535, 32767, 3, false, true).sql_type, 12);
}

// Type texts come from the service: any text describes, never throws, and
// the description stays within the kinds SQLColumns reports.
TEST(DrevoCatalogTypes, ArbitraryTextsDescribeWithinTheKnownKinds) {
  // Besides type names the pieces hold unbalanced brackets, a byte outside ASCII and numbers at
  // the edges: 38 and 39 around the decimal limit, 2147483648 just past a 32-bit int, and
  // 536870912, which passes it when multiplied by four.
  const std::vector<std::string> pieces{"varchar", "char", "decimal", "timestamp", "time", "array", "map", "row",
                                        "string", "binary", "int", "(", ")", "<", ">", "[", "]", ",", " ", "\t",
                                        "0", "7", "38", "39", "-1", "2147483648", "536870912", " with time zone",
                                        "\xff", "struct<a:int>", "interval day to second"};
  // The ODBC type codes a description may carry. A new type in the describer has to be added here
  // too, or this test fails as soon as a random text hits it.
  const std::vector<std::int16_t> kinds{-7, -6, 5, 4, -5, 7, 8, 3, 91, 92, 93, 1, 12, -3, -8, -9};
  const auto& types = ombrel::metadata::DrevoCatalogTypesInstance();
  // A fixed start value makes every run build the same 20000 texts, so a failure can be repeated.
  std::uint32_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    // Runs from n down to 0, so a text has between 1 and 7 pieces. The first time, 12345 shifted
    // right by 3 is 1543, which leaves 3 when divided by 7 and gives 4 pieces.
    for (int n = static_cast<int>((state >> 3) % 7); n >= 0; --n) {
      // Unsigned arithmetic wraps at 32 bits by definition, which this generator relies on. The
      // piece is picked from the bits above the lowest eight, since the low bits of such a
      // sequence repeat after a short cycle.
      state = state * 1664525u + 1013904223u;
      text += pieces[(state >> 8) % pieces.size()];
    }
    const bool wide = (state >> 20) & 1;
    const bool octets = (state >> 21) & 1;
    ombrel::metadata::CatalogTypeDescription d;
    // Stops the test at the first exception, because the checks below would otherwise look at a
    // description that was never filled in. The text is printed to make the case repeatable.
    ASSERT_NO_THROW(d = types.Describe(text, 255, 65535, 32767, 6, wide, octets)) << text;
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), d.sql_type), kinds.end()) << text;
    EXPECT_GE(d.column_size, 0) << text;
    if (d.char_octet_length) {
      // Where an octet length is reported it equals the buffer length, whichever flags are set. An
      // overflow handled in one and not in the other would show up here.
      EXPECT_EQ(*d.char_octet_length, d.buffer_length) << text;
    }
  }
}

// These answers need no service. The table types are two constant rows, and the empty result has a
// layout but no rows.
TEST(FixedCatalogResults, TableTypesAndEmptyResult) {
  TableTypesResultSet types(3);
  // Before the first Next there is no current row, and reading a cell gives NULL instead of the
  // first row's value. The same holds after the end.
  EXPECT_EQ(Cell(types.GetValue(3)), "NULL");
  EXPECT_EQ(Drain(types, 5), (std::vector<Row>{{"NULL", "NULL", "NULL", "TABLE", "NULL"},
                                              {"NULL", "NULL", "NULL", "VIEW", "NULL"}}));
  EXPECT_FALSE(types.Next());
  EXPECT_EQ(Cell(types.GetValue(3)), "NULL");
  const auto& layout = types.GetColumnDefinitions();
  // TABLE_NAME, at index 2, is the one column declared not nullable, even though its cells are
  // NULL in these rows.
  for (std::size_t i = 0; i < layout.size(); ++i) EXPECT_EQ(layout[i].nullable, i != 2) << i;
  EXPECT_EQ(Names(TableTypesResultSet(2).GetColumnDefinitions())[0], "TABLE_QUALIFIER");

  EmptyResultSet empty(EmptyColumnDefs::PrimaryKeys());
  EXPECT_FALSE(empty.Next());
  // An empty result still describes its columns, so an application can bind the six primary-key
  // columns before it finds no row.
  EXPECT_EQ(empty.GetColumnDefinitions().size(), 6u);
}

// A row source over in-memory rows, driven through the fetch loop.
class RowsFetcher : public MetadataFetcher {
 public:
  using MetadataFetcher::MetadataFetcher;
  // Valid only after a successful fetch of a row whose first cell is a string column. An empty row
  // or a cell of another type makes at or get throw.
  std::string CurrentText() const {
    return std::get<ColumnWrapper<std::string>>(current_row_.at(0).value).value;
  }
};

// Covers the cursor's boundaries: no rows at all, the step from one row to the next, and repeated
// fetches past the end, which keep returning SQL_NO_DATA.
TEST(MetadataFetcher, VisitsEachRowOnce) {
  RowsFetcher none;
  none.SetRows({});
  EXPECT_EQ(none.FetchNextRow(), SQL_NO_DATA);
  EXPECT_EQ(none.FetchNextRow(), SQL_NO_DATA);

  RowsFetcher rows;
  // Two rows of one cell each, filled in below before the rows are handed over.
  std::vector<MetadataFetcher::Row> data(2, MetadataFetcher::Row(1));
  data[0][0].value = ColumnWrapper<std::string>{"first"};
  data[1][0].value = ColumnWrapper<std::string>{"second"};
  rows.SetRows(std::move(data));
  ASSERT_EQ(rows.FetchNextRow(), SQL_SUCCESS);
  EXPECT_EQ(rows.CurrentText(), "first");
  ASSERT_EQ(rows.FetchNextRow(), SQL_SUCCESS);
  EXPECT_EQ(rows.CurrentText(), "second");
  EXPECT_EQ(rows.FetchNextRow(), SQL_NO_DATA);
  EXPECT_EQ(rows.FetchNextRow(), SQL_NO_DATA);
}

// A row source whose next move throws what `failure` throws, once.
class FailingRowsFetcher : public RowsFetcher {
 public:
  using RowsFetcher::RowsFetcher;
  // Left empty, the fetcher behaves like its base class. A test sets it between two fetches to
  // choose which move fails.
  std::function<void()> failure;

 protected:
  bool MoveToNextLine() override {
    // The exchange clears the member before the function runs. Clearing it afterwards would not
    // work, since the throw skips the rest of the method and every later move would fail again.
    if (failure) std::exchange(failure, nullptr)();
    return RowsFetcher::MoveToNextLine();
  }
};

// What a fetch throws: the SQLSTATE the boundary files for it and its text.
std::pair<std::string, std::string> Thrown(FailingRowsFetcher& fetcher) {
  // The return code of the fetch is dropped, so a row and the end of data both come back as "no
  // exception" with an empty state. Both memory shortage and a thread that can't start count as
  // HY001.
  try {
    fetcher.FetchNextRow();
  } catch (const SqlException& e) {
    return {e.GetSqlState(), e.what()};
  } catch (const std::bad_alloc&) {
    return {"HY001", "bad_alloc"};
  } catch (const std::system_error& e) {
    return {"HY001", e.what()};
  }
  return {"", "no exception"};
}

// A row read that is cut short by lack of memory can't be resumed. The first fetch reports the
// shortage itself, and later ones must report that the result is lost; a row or SQL_NO_DATA at
// that point would make a shortened result look complete.
TEST(MetadataFetcher, AFetchThatRanOutOfMemoryLeavesTheResultLostNotOutOfMemory) {
  const std::string lost = "The rest of the result was lost when memory ran out while it was read; execute the "
                           "statement again";
  // The failure is thrown once, during the second fetch. The later fields are what every fetch
  // after that must report, although nothing is thrown into them any more.
  struct Case {
    const char* name;
    std::function<void()> failure;
    std::string later_state;
    std::string later_text;
  } cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, "HY000", lost},
      {"a memory error of the route", [] { throw SqlException("Memory allocation error", "HY001", SQL_ERROR, 0); },
       "HY000", lost},
      {"a thread that could not start",
       [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread"); },
       "HY000", lost},
      // Any other failure stays what it was.
      {"a network failure", [] { throw SqlException("connection reset", "08S01", SQL_ERROR, 0); }, "08S01",
       "connection reset"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailingRowsFetcher fetcher;
    std::vector<MetadataFetcher::Row> data(2, MetadataFetcher::Row(1));
    data[0][0].value = ColumnWrapper<std::string>{"first"};
    data[1][0].value = ColumnWrapper<std::string>{"second"};
    fetcher.SetRows(std::move(data));
    // Takes one row first, so the failure strikes a result that is already being read, with a
    // second row still to come.
    ASSERT_EQ(fetcher.FetchNextRow(), SQL_SUCCESS);
    // Assigns a copy, and the fetcher clears its own copy when it throws, so the case keeps its
    // function.
    fetcher.failure = c.failure;
    const auto first = Thrown(fetcher);
    // The first error passes out under its own state. Wrapping one side in std::string makes this
    // a comparison of texts instead of pointers.
    EXPECT_EQ(first.first, c.name == std::string("a network failure") ? "08S01" : "HY001");
    // Memory is back, the failure is not repeated: every later fetch says the result is gone.
    for (int later = 0; later < 2; ++later) {
      // Asked twice, to show that the state lasts. The second row is still in memory and the next
      // move would succeed, so the error must come from what the fetcher remembers. For the
      // network failure it is the original 08S01 and its text.
      const auto next = Thrown(fetcher);
      EXPECT_EQ(next.first, c.later_state);
      EXPECT_EQ(next.second, c.later_text);
    }
  }
}

}  // namespace
}  // namespace ombrel::testing
