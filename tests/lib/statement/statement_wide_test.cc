// The wide statement calls in this build's SQLWCHAR width: text conversion on
// the way in (checked against python3's UTF-8 encoder), refusal of invalid
// text, and names counted in characters on the way out.

// The wide prototypes are declared here with this build's unit: the guards of iODBC's and
// unixODBC's declarations of them (theirs take a wchar_t SQLWCHAR).
#define _SQLUCODE_H
#define __SQLUCODE_H
#include <string>

#include "../query/log_capture.h"
#include "../query/outside_check.h"
#include "../connection/wide_text.h"
#include "statement_fixture.h"
#include "../../support/TestHelpers.h"


extern "C" {
SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT, WChar*, SQLINTEGER);
SQLRETURN SQL_API SQLPrepareW(SQLHSTMT, WChar*, SQLINTEGER);
SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT, SQLUSMALLINT, WChar*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*, SQLULEN*,
                                  SQLSMALLINT*, SQLSMALLINT*);
SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT, WChar*, SQLSMALLINT, SQLSMALLINT*);
SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT, WChar*, SQLSMALLINT);
SQLRETURN SQL_API SQLTablesW(SQLHSTMT, WChar*, SQLSMALLINT, WChar*, SQLSMALLINT, WChar*, SQLSMALLINT, WChar*,
                             SQLSMALLINT);
SQLRETURN SQL_API SQLColumnsW(SQLHSTMT, WChar*, SQLSMALLINT, WChar*, SQLSMALLINT, WChar*, SQLSMALLINT, WChar*,
                              SQLSMALLINT);
}

namespace ombrel::testing {
namespace {

using test_support::Hex;

TEST_F(StatementTest, WideTextIsSentAsPythonEncodesIt) {
  results.update_count = 1;
  const OracleVerdict oracle =
      RunOracle("/usr/bin/python3 -c \"print('SELECT \\'\\u00e9\\U0001F600\\uffff\\''.encode('utf-8').hex())\"", "");
  ASSERT_EQ(oracle.exit_status, 0) << oracle.output;
  const std::string expected = oracle.output.substr(0, oracle.output.find('\n'));
  WString query = W(U"SELECT '\u00e9\U0001F600\uffff'");
  ASSERT_EQ(SQLExecDirectW(stmt, query.data(), SQL_NTS), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  ASSERT_EQ(SQLPrepareW(stmt, query.data(), static_cast<SQLINTEGER>(query.size())), SQL_SUCCESS);
  ASSERT_EQ(Stmt().SubmitQuery(), SQL_SUCCESS);
  const auto sent = service->SentQueries();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& s : sent) EXPECT_EQ(Hex(s.query), expected);
}

TEST_F(StatementTest, InvalidWideTextIsRefusedBeforeAnythingRuns) {
  LogCapture log;
  WString query = W(U"SELECT 1");
  query[2] = static_cast<WChar>(0xD800);
  EXPECT_EQ(SQLExecDirectW(stmt, query.data(), SQL_NTS), SQL_ERROR);
  Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(d.state, "HY000");
  EXPECT_EQ(d.message, sizeof(WChar) == 2 ? "Lone high surrogate in UTF-16 input" : "Invalid UTF-32 code point");
  EXPECT_TRUE(service->SentQueries().empty());
  EXPECT_EQ(log.Count("Executing query directly"), 0u);
  EXPECT_EQ(log.Count("Query executed successfully"), 0u);
}

TEST_F(StatementTest, WideCursorNamesAndColumnNamesCountCharacters) {
  WChar name[16];
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLGetCursorNameW(stmt, name, 4, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(WString(name), W(U"ACU"));
  EXPECT_EQ(length, 7);
  WString cursor = W(U"c\u00e9\U0001F600");
  ASSERT_EQ(SQLSetCursorNameW(stmt, cursor.data(), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLGetCursorNameW(stmt, name, 16, &length), SQL_SUCCESS);
  EXPECT_EQ(WString(name), cursor);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(cursor.size()));
  SQLCHAR narrow[16];
  ASSERT_EQ(SQLGetCursorName(stmt, narrow, sizeof narrow, &length), SQL_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(narrow)), "c\xC3\xA9\xF0\x9F\x98\x80");

  results.columns = {VarcharColumn("\u00e9t\u00e9")};
  WString query = W(U"SELECT a FROM t");
  ASSERT_EQ(SQLPrepareW(stmt, query.data(), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLDescribeColW(stmt, 1, name, 16, &length, nullptr, nullptr,
                            nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(WString(name), W(U"\u00e9t\u00e9"));
}

// Catalog names in this build's width reach the statement as UTF-8; the
// catalog answer reads back in the same width. Nothing here needs a service.
TEST_F(StatementTest, WideCatalogNamesInThisBuildsWidth) {
  LogCapture log;
  WString name = W(U"t\u00e9\U0001F600");
  ASSERT_EQ(SQLTablesW(stmt, name.data(), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(log.Count("Catalog: t\xC3\xA9\xF0\x9F\x98\x80 , Schema: % , Table: % , Type: %"), 1u);
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);

  WString empty;
  WString percent = W(U"%");
  ASSERT_EQ(SQLTablesW(stmt, empty.data(), 0, empty.data(), 0, empty.data(), 0, percent.data(), SQL_NTS),
            SQL_SUCCESS);
  for (const char32_t* type : {U"TABLE", U"VIEW"}) {
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    WChar buffer[16] = {0};
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(stmt, 4, -8 /* SQL_C_WCHAR */, buffer, sizeof buffer, &length), SQL_SUCCESS);
    EXPECT_EQ(WString(buffer), W(type));
    EXPECT_EQ(length, static_cast<SQLLEN>(W(type).size() * sizeof(WChar)));
  }
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);

  name[1] = static_cast<WChar>(0xD800);
  EXPECT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, name.data(), SQL_NTS, nullptr, 0), SQL_ERROR);
  const Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(d.state, "HY000");
  EXPECT_EQ(d.message, sizeof(WChar) == 2 ? "Lone high surrogate in UTF-16 input" : "Invalid UTF-32 code point");
}

}  // namespace
}  // namespace ombrel::testing
