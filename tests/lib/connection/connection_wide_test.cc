// The wide connection calls, built once per SQLWCHAR width.
// The wide prototypes are declared here with this build's unit: the guards of iODBC's and
// unixODBC's declarations of them (theirs take a wchar_t SQLWCHAR).
#define _SQLUCODE_H
#define __SQLUCODE_H
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "connection_fixture.h"
#include "wide_text.h"
#include "wide_unit.h"

extern "C" {
SQLRETURN SQL_API SQLConnectW(SQLHDBC, WChar*, SQLSMALLINT, WChar*, SQLSMALLINT, WChar*, SQLSMALLINT);
SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC, SQLHWND, WChar*, SQLSMALLINT, WChar*, SQLSMALLINT, SQLSMALLINT*,
                                    SQLUSMALLINT);
SQLRETURN SQL_API SQLBrowseConnectW(SQLHDBC, WChar*, SQLSMALLINT, WChar*, SQLSMALLINT, SQLSMALLINT*);
SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC, WChar*, SQLINTEGER, WChar*, SQLINTEGER, SQLINTEGER*);
SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER);
}

namespace {

using namespace ombrel::testing;

TEST_F(ConnectionTest, WideUnitMatchesTheBuild) { EXPECT_EQ(ombrel::wide::UnitSize(), sizeof(WChar)); }

TEST_F(ConnectionTest, ConnectWGivesTheSameSettingsAsConnect) {
  WString dsn = W(U"mydsn"), user = W(U"j\u00e9}\U0001F600"), password = W(U"p};UID={x");
  ASSERT_EQ(SQLConnectW(dbc, dsn.data(), SQL_NTS, user.data(), SQL_NTS, password.data(), SQL_NTS), SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_DBC, dbc).message;
  EXPECT_EQ(Seen().GetParameter("UID"), "j\xC3\xA9}\xF0\x9F\x98\x80");
  EXPECT_EQ(Seen().GetParameter("PWD"), "p};UID={x");
  SQLDisconnect(dbc);

  WString bad = dsn;
  bad[1] = static_cast<WChar>(0xD800);
  EXPECT_EQ(SQLConnectW(dbc, bad.data(), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  const Diagnostic d = DiagRec(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(d.state, "HY000");
  if (sizeof(WChar) == 4) {
    EXPECT_EQ(d.message, "Invalid UTF-32 code point");
  }
}

TEST_F(ConnectionTest, DriverConnectWCountsCharacters) {
  WString in = W(U"DSN=mydsn;Description=\u00e9t\u00e9");
  WString out(4096, 0);
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLDriverConnectW(dbc, nullptr, in.data(), SQL_NTS, out.data(), 4096, &length, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS);
  const WString answer = out.substr(0, length);
  EXPECT_EQ(answer.size(), static_cast<std::size_t>(length));
  EXPECT_EQ(out[length], 0);
  EXPECT_NE(answer.find(W(U"Description=\u00e9t\u00e9;")), WString::npos);
  SQLDisconnect(dbc);

  WString small(10, 'Z');
  SQLSMALLINT full = 0;
  ASSERT_EQ(SQLDriverConnectW(dbc, nullptr, in.data(), SQL_NTS, small.data(), 10, &full, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(full, length);
  EXPECT_EQ(small[9], 0);
  EXPECT_EQ(small.substr(0, 9), answer.substr(0, 9));
}

TEST_F(ConnectionTest, DriverConnectWLengthLimitCountsCharacters) {
  // 20000 two-byte characters: more than 32767 bytes, but the wide length
  // counts characters and fits; 33000 of them do not.
  for (std::size_t count : {std::size_t{20000}, std::size_t{33000}}) {
    SCOPED_TRACE(count);
    WString in = W(U"DSN=mydsn;Description=") + WString(count, static_cast<WChar>(0xE9));
    WString out(16, 'Z');
    SQLSMALLINT length = 77;
    const SQLRETURN rc =
        SQLDriverConnectW(dbc, nullptr, in.data(), SQL_NTS, out.data(), 16, &length, SQL_DRIVER_NOPROMPT);
    if (count == 20000) {
      EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
      EXPECT_GT(length, 20000);
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(length, 77);
      EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc).state, "HY000");
    }
    SQLDisconnect(dbc);
  }
}

TEST_F(ConnectionTest, BrowseConnectWAsksForMissingKeys) {
  WString in = W(U"NvxRegion=r");
  WString out(4096, 0);
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLBrowseConnectW(dbc, in.data(), SQL_NTS, out.data(), 4096, &length), SQL_NEED_DATA);
  EXPECT_EQ(out.substr(0, 22), W(U"NvxRegion:NvxRegion=?;"));
}

TEST_F(ConnectionTest, NativeSqlWCutsByCharacters) {
  ASSERT_EQ(DriverConnect("DSN=mydsn"), SQL_SUCCESS);
  WString query = W(U"SELECT '\u00e9\u00e9\u00e9\u00e9' AS x12"), out(10, 'Z');  // 20 characters
  ASSERT_EQ(query.size(), 20u);
  SQLINTEGER length = 0;
  EXPECT_EQ(SQLNativeSqlW(dbc, query.data(), SQL_NTS, out.data(), 10, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 20);
  EXPECT_EQ(out.substr(0, 9), query.substr(0, 9));
  EXPECT_EQ(out[9], 0);
}

TEST_F(ConnectionTest, CatalogAttributeWCountsBytes) {
  // 12 bytes of wide text: 3 characters with 4-byte units, 6 with 2-byte units.
  WString catalog = W(U"abcdefghijkl");
  ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, catalog.data(), 12), SQL_SUCCESS);
  const std::size_t chars = 12 / sizeof(WChar);
  WString read(16, 'Z');
  SQLINTEGER length = 0;
  ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, read.data(), 16 * sizeof(WChar), &length), SQL_SUCCESS);
  EXPECT_EQ(read.substr(0, chars), catalog.substr(0, chars));
  EXPECT_EQ(length, static_cast<SQLINTEGER>(chars * sizeof(WChar)));

  // An 8-byte buffer: one unit less than fits, a terminator, the full length in bytes, 01004.
  WString five = W(U"fives");
  ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, five.data(), SQL_NTS), SQL_SUCCESS);
  WString cut(4, 'Z');
  EXPECT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, cut.data(), 8, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, static_cast<SQLINTEGER>(5 * sizeof(WChar)));
  const std::size_t kept = 8 / sizeof(WChar) - 1;
  EXPECT_EQ(cut.substr(0, kept), five.substr(0, kept));
  EXPECT_EQ(cut[kept], 0);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc).state, "01004");

  // A negative byte count other than SQL_NTS gives the empty text, also the
  // one that would be SQL_NTS once divided into units.
  for (SQLINTEGER bad : {static_cast<SQLINTEGER>(SQL_NTS * sizeof(WChar)), SQLINTEGER{-1}}) {
    ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, five.data(), bad), SQL_SUCCESS) << bad;
    EXPECT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, nullptr, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(length, 0) << bad;
  }
}

}  // namespace
