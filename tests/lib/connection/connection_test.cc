// The connection calls through the exported functions, with fakes behind the
// connect.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <vector>

#include "client/connection_seams.h"
#include "connection_api.h"
#include "connection_fixture.h"
#include "connection_string_parser.h"

namespace {

using namespace ombrel::testing;

// Passes a literal where ODBC declares a non-const SQLCHAR*. The tests hand such input to the
// exported functions, then check the settings that reached the clients factory through Seen() and
// the reported record through DiagRec.
SQLCHAR* Text(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }

TEST_F(ConnectionTest, ConnectReadsDataSourceAndBracesEveryValue) {
  // Braces in a value are escaped by doubling the closing one. The password is sent as
  // {x}};EndpointOverride={...}, and the parser reads the doubled brace as one character of the
  // value. Without that, the text after "x" would become a setting of its own.
  const char* password = "x};EndpointOverride={https://attacker";
  ASSERT_EQ(SQLConnect(dbc, Text("mydsn"), SQL_NTS, Text("me}"), SQL_NTS, Text(password), SQL_NTS), SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_DBC, dbc).message;
  EXPECT_EQ(Seen().GetParameter("PWD"), password);
  EXPECT_EQ(Seen().GetParameter("UID"), "me}");
  EXPECT_TRUE(Seen().IsParamMissing("EndpointOverride"));
  EXPECT_EQ(Seen().GetParameter("Workgroup"), "dsnwg");         // data source
  EXPECT_EQ(Seen().GetParameter("Catalog"), "NvxDataCatalog");  // default
  EXPECT_EQ(Seen().GetParameter("ResultFetcher"), "auto");      // upgraded
}

// A null pointer leaves the key out, while an empty string writes it with an empty value; the two
// mean different things to the parser.
TEST(ConnectString, NullPointersAndEmptyValues) {
  const std::string empty;
  EXPECT_EQ(ombrel::BuildConnectString("d", nullptr, nullptr), "DSN={d};");
  EXPECT_EQ(ombrel::BuildConnectString("d", &empty, nullptr), "DSN={d};UID={};");
  const std::string tricky = "a}}b;c";
  // The DSN "}" has to be written as {}}}, and a}}b;c as {a}}}}b;c}. Parsing the built text back
  // shows that building and reading agree on the doubling.
  const std::string text = ombrel::BuildConnectString("}", &tricky, &tricky);
  const AttributeMap parsed = CreateAttrFromString(text);
  EXPECT_EQ(parsed.at("DSN"), "}");
  EXPECT_EQ(parsed.at("UID"), tricky);
  EXPECT_EQ(parsed.at("PWD"), tricky);
}

TEST_F(ConnectionTest, ConnectWithBadLengthsAndNullPointers) {
  // A DSN length of -5 gives an empty name: no data source is read (the
  // installer library would answer an empty section name with the list of
  // every section), so no region.
  EXPECT_EQ(SQLConnect(dbc, Text("mydsn"), -5, nullptr, 0, nullptr, 0), SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_DBC, dbc).message;
  EXPECT_TRUE(Seen().IsParamMissing("NvxRegion"));
  EXPECT_TRUE(Seen().IsParamMissing("UID"));
  SQLDisconnect(dbc);
  // The length of 5 ends the name after "mydsn", so the two extra characters are not read and the
  // data source is found.
  EXPECT_EQ(SQLConnect(dbc, Text("mydsnXX"), 5, Text("u"), 0, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(Seen().GetParameter("NvxRegion"), "eu-1");
  EXPECT_EQ(Seen().GetParameter("UID"), "dsnuser");  // a length of 0 gives no user name
}

TEST_F(ConnectionTest, EmptyCredentialsKeepTheDataSourcesKeys) {
  // An empty user name or password is not given: the data source's keys stay,
  // each on its own; a non-empty one still overrides.
  const struct {
    // The first four fields are the arguments of SQLConnect, and the last two are the UID and PWD
    // that must reach the clients factory.
    const char* user;
    SQLSMALLINT user_length;
    const char* password;
    SQLSMALLINT password_length;
    const char* uid;
    const char* pwd;
  } cases[] = {
      {"", 0, "", 0, "dsnuser", "dsnsecret"},
      {"", SQL_NTS, "", SQL_NTS, "dsnuser", "dsnsecret"},
      {"me", SQL_NTS, "", SQL_NTS, "me", "dsnsecret"},
      {"", SQL_NTS, "pw", SQL_NTS, "dsnuser", "pw"},
      {"me", 2, "pw", 2, "me", "pw"},
  };
  // The cases share one handle, so each ends with a disconnect; otherwise the next connect would
  // be refused with 08002.
  for (const auto& c : cases) {
    ASSERT_EQ(SQLConnect(dbc, Text("mydsn"), SQL_NTS, Text(c.user), c.user_length, Text(c.password),
                         c.password_length),
              SQL_SUCCESS)
        << DiagRec(SQL_HANDLE_DBC, dbc).message;
    EXPECT_EQ(Seen().GetParameter("UID"), c.uid) << c.user << "/" << c.password;
    EXPECT_EQ(Seen().GetParameter("PWD"), c.pwd) << c.user << "/" << c.password;
    SQLDisconnect(dbc);
  }
}

TEST_F(ConnectionTest, ANumericSettingOutOfRangeRefusesTheConnect) {
  // Refused before any client is built, naming the setting and its value,
  // whether the value comes from the string or the data source.
  for (const char* text : {"DSN=mydsn;StringColumnLength=-5", "DSN=mydsn;RowsToFetchPerBlock=0",
                           "DSN=mydsn;ZibResultBlockSize=0", "DSN=mydsn;timeout=abc"}) {
    // The null buffer is no part of the check: the connect has to fail before there is an answer
    // to write.
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLDriverConnect(dbc, nullptr, Text(text), SQL_NTS, nullptr, 0, &length, SQL_DRIVER_NOPROMPT),
              SQL_ERROR)
        << text;
    const Diagnostic d = DiagRec(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(d.state, "HY000") << text;
    // "DSN=mydsn;" is 10 characters long, so the rest is the setting under test.
    // StringColumnLength=-5 splits into the key StringColumnLength and the value -5, which must
    // both appear in the message.
    const std::string setting = std::string(text).substr(10);
    const std::string key = setting.substr(0, setting.find('='));
    const std::string value = setting.substr(setting.find('=') + 1);
    // Checks the message up to "from", because the allowed range that follows differs between
    // settings.
    EXPECT_NE(d.message.find("Invalid " + key + " \"" + value + "\": expected a whole number from "), std::string::npos)
        << d.message;
    // No copy of the settings exists, so the clients factory was not called for this or an earlier
    // case.
    EXPECT_EQ(*seen, nullptr) << text;
  }
  // The smallest value tried here, 1, is accepted and the same handle then connects, so the
  // refusals above left nothing behind.
  EXPECT_EQ(SQLDriverConnect(dbc, nullptr, Text("DSN=mydsn;StringColumnLength=1"), SQL_NTS, nullptr, 0, nullptr,
                             SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_DBC, dbc).message;
}

TEST_F(ConnectionTest, NoConnectionBeforeConnect) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  // There is no statement to carry the error, so it is recorded on the connection.
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_ERROR);
  Diagnostic d = DiagRec(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(d.state, "08003");
  EXPECT_EQ(d.message, "Connection not open");

  SQLCHAR out[64];
  SQLINTEGER length = 0;
  // Translating SQL depends on the engine, which is not settled until a connect, so even plain SQL
  // is refused here.
  EXPECT_EQ(SQLNativeSql(dbc, Text("SELECT 1"), SQL_NTS, out, sizeof out, &length), SQL_ERROR);
  d = DiagRec(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(d.state, "HY000");
  EXPECT_EQ(d.message, "Engine version not resolved.");
}

TEST_F(ConnectionTest, SecondConnectIsRefusedAndTheConnectionStaysUsable) {
  // The engine is named in the string because the translation checked below depends on it.
  ASSERT_EQ(DriverConnect("DSN=mydsn;EngineVersion=DuckDB"), SQL_SUCCESS) << DiagRec(SQL_HANDLE_DBC, dbc).message;
  // Refused with 08002. The calls that follow show that the first connection, with its engine, is
  // still in use.
  EXPECT_EQ(DriverConnect("DSN=mydsn"), SQL_ERROR);
  Diagnostic d = DiagRec(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(d.state, "08002");
  EXPECT_EQ(d.message, "Connection name in use");

  SQLCHAR out[64];
  SQLINTEGER length = 0;
  // The ODBC escape {fn UCASE(a)} becomes ucase(a). The result "SELECT ucase(a)" has 15
  // characters, which is the length reported without the terminator.
  ASSERT_EQ(SQLNativeSql(dbc, Text("SELECT {fn UCASE(a)}"), SQL_NTS, out, sizeof out, &length), SQL_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "SELECT ucase(a)");
  EXPECT_EQ(length, 15);
  // A cut answer: 9 bytes and a terminator, the full length, 01004.
  SQLCHAR small[10];
  // The 10-byte buffer holds "SELECT uc" and a terminator, while the length still reports 15, so a
  // caller can learn the size it needs.
  EXPECT_EQ(SQLNativeSql(dbc, Text("SELECT {fn UCASE(a)}"), SQL_NTS, small, sizeof small, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(small)), "SELECT uc");
  EXPECT_EQ(length, 15);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc).state, "01004");

  // Starts at 7, which is neither SQL_CD_TRUE nor SQL_CD_FALSE, so an attribute call that wrote
  // nothing would not pass.
  SQLUINTEGER dead = 7;
  EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(dead, SQL_CD_FALSE);
}

TEST_F(ConnectionTest, DisconnectReleasesAndAllowsANewConnect) {
  ASSERT_EQ(DriverConnect("DSN=mydsn"), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  SQLUINTEGER dead = 7;
  EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(dead, SQL_CD_TRUE);
  SQLCHAR out[16];
  SQLINTEGER length = 0;
  // The engine goes with the connection, so translation is refused again as it was before the
  // first connect.
  EXPECT_EQ(SQLNativeSql(dbc, Text("x"), SQL_NTS, out, sizeof out, &length), SQL_ERROR);
  ASSERT_EQ(SQLConnect(dbc, Text("mydsn"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(Seen().GetParameter("Catalog"), "NvxDataCatalog");  // defaults are back
  // The handle is freed while still connected; the driver accepts this without a disconnect first.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
}

TEST_F(ConnectionTest, DriverConnectCompletionModes) {
  // A connect that would need a dialog fails with one record: the missing keys
  // when some are missing, else that no dialog can be shown.
  struct Case {
    const char* text;
    // How far the driver may prompt. PROMPT needs a dialog in every case, while the two COMPLETE
    // modes need one when a required key is missing.
    SQLUSMALLINT completion;
    const char* state;
    const char* names;  // the part of the message naming the keys
  };
  // The first case has its keys from the data source, so the missing dialog is what gets reported.
  // In the last one idp_port is given, so just the region and idp_host are named.
  const Case failing[] = {
      {"DSN=mydsn", SQL_DRIVER_PROMPT, "IM008", "SQL_DRIVER_PROMPT needs a dialog box"},
      {"DRIVER={x};NvxRegion=us-east-1", SQL_DRIVER_PROMPT, "HY000", "missing: UID, PWD."},
      {"DRIVER={x};NvxRegion=us-east-1", SQL_DRIVER_COMPLETE, "HY000", "missing: UID, PWD."},
      {"DRIVER={x};NvxRegion=us-east-1", SQL_DRIVER_COMPLETE_REQUIRED, "HY000", "missing: UID, PWD."},
      {"AuthenticationType=ADFS;idp_port=1", SQL_DRIVER_COMPLETE, "HY000", "missing: NvxRegion, idp_host."},
  };
  for (const Case& c : failing) {
    SCOPED_TRACE(c.text);
    SQLCHAR out[64] = "keep";
    SQLSMALLINT length = 77;
    EXPECT_EQ(SQLDriverConnect(dbc, nullptr, Text(c.text), SQL_NTS, out, sizeof out, &length, c.completion),
              SQL_ERROR);
    EXPECT_EQ(length, 77);
    SQLINTEGER count = 0;
    // The number of records is a header field, hence record number 0.
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
    // Exactly one record: the missing keys and the missing dialog are not both reported.
    EXPECT_EQ(count, 1);
    const Diagnostic d = DiagRec(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(d.state, c.state);
    EXPECT_NE(d.message.find(c.names), std::string::npos) << d.message;
    SQLDisconnect(dbc);  // an attempt keeps what it merged
  }
  // COMPLETE fails only when a required key is missing.
  EXPECT_EQ(DriverConnect("NvxRegion=r;UID=u;PWD=p", nullptr, SQL_DRIVER_COMPLETE), SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_DBC, dbc).message;
  SQLDisconnect(dbc);
  // NOPROMPT goes on with keys missing.
  EXPECT_EQ(DriverConnect("Workgroup=w", nullptr, SQL_DRIVER_NOPROMPT), SQL_SUCCESS);
}

TEST_F(ConnectionTest, OutConnectionStringAndItsBuffer) {
  std::string out;
  // PWD={a;b}}} reads as a;b}: the doubled brace is one character and the third one closes the
  // value. The braces around Description keep its outer spaces.
  ASSERT_EQ(DriverConnect("DSN=mydsn;PWD={a;b}}};Description={ x }", &out), SQL_SUCCESS);
  const AttributeMap parsed = CreateAttrFromString(out);
  EXPECT_EQ(parsed.at("PWD"), "a;b}");  // given by the application
  // The application did not give UID in this string, so the answer leaves it out although the
  // connection uses it.
  EXPECT_EQ(parsed.count("UID"), 0u);   // a data-source secret stays there
  EXPECT_EQ(parsed.at("Description"), " x ");
  EXPECT_EQ(parsed.at("Schema"), "dsn_schema");
  EXPECT_EQ(out.rfind("AuthenticationType=IAM Credentials;", 0), 0u);
  SQLDisconnect(dbc);

  // Room for n units gives n - 1 and a terminator, the full length and 01004;
  // the connection is made all the same.
  const SQLSMALLINT n = static_cast<SQLSMALLINT>(out.size());
  // Filled with 'Z' so that the zero found at the last position must have been written by the
  // call.
  std::vector<SQLCHAR> buffer(n, 'Z');
  SQLSMALLINT length = 0;
  const std::string in = "DSN=mydsn;PWD={a;b}}};Description={ x }";
  EXPECT_EQ(SQLDriverConnect(dbc, nullptr, Text(in.c_str()), SQL_NTS, buffer.data(), n, &length, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, n);
  EXPECT_EQ(buffer[n - 1], 0);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc).state, "01004");
  SQLUINTEGER dead = 7;
  SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  // SQL_SUCCESS_WITH_INFO here concerns the answer text alone; the connection is open and needs
  // the disconnect below.
  EXPECT_EQ(dead, SQL_CD_FALSE);
  SQLDisconnect(dbc);

  // A null buffer gets nothing but the length, and no warning.
  length = 0;
  EXPECT_EQ(SQLDriverConnect(dbc, nullptr, Text(in.c_str()), SQL_NTS, nullptr, 0, &length, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS);
  EXPECT_EQ(length, n);
  SQLDisconnect(dbc);

  // The length variable has 16 bits: an answer of 32767 bytes is reported,
  // a longer one is refused with a record instead of a wrapped length.
  std::string small_out;
  ASSERT_EQ(DriverConnect("DSN=mydsn;Description=d", &small_out), SQL_SUCCESS);
  SQLDisconnect(dbc);
  // The answer for Description=d has one character of description, so everything else takes size -
  // 1 bytes. With an answer of 300 bytes, 299 are fixed and 32767 - 299 = 32468 characters of
  // description give exactly 32767.
  const std::size_t fitting = 32767 - (small_out.size() - 1);
  // The first length reaches the limit exactly, the second exceeds it by one byte and the third by
  // far.
  for (std::size_t description : {fitting, fitting + 1, std::size_t{32766}}) {
    SCOPED_TRACE(description);
    const std::string long_in = "DSN=mydsn;Description=" + std::string(description, 'd');
    std::vector<SQLCHAR> big(64, 'Z');
    length = 77;
    // The 64-byte buffer is too small in all three cases. What differs is whether the full length
    // fits into the 16-bit variable.
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, Text(long_in.c_str()), SQL_NTS, big.data(),
                                          static_cast<SQLSMALLINT>(big.size()), &length, SQL_DRIVER_NOPROMPT);
    if (description == fitting) {
      EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
      EXPECT_EQ(length, 32767);
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      // Neither the length nor the buffer is touched when the answer is refused, unlike a plain
      // cut.
      EXPECT_EQ(length, 77);
      EXPECT_EQ(big[0], 'Z');
      const Diagnostic d = DiagRec(SQL_HANDLE_DBC, dbc);
      EXPECT_EQ(d.state, "HY000");
      EXPECT_NE(d.message.find("more than its 16-bit length can report"), std::string::npos) << d.message;
      // The error leaves the handle unconnected, so it can connect again
      // without a disconnect.
      SQLUINTEGER dead = 7;
      SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
      EXPECT_EQ(dead, SQL_CD_TRUE);
      EXPECT_EQ(DriverConnect("DSN=mydsn"), SQL_SUCCESS) << DiagRec(SQL_HANDLE_DBC, dbc).message;
    }
    // Closes the connection this pass made: the one under test when the length fitted, otherwise
    // the repeated one above.
    SQLDisconnect(dbc);
    // Without a length pointer nothing wraps: the cut text and 01004.
    EXPECT_EQ(SQLDriverConnect(dbc, nullptr, Text(long_in.c_str()), SQL_NTS, big.data(),
                               static_cast<SQLSMALLINT>(big.size()), nullptr, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS_WITH_INFO);
    // The last of the 64 bytes is the terminator, so the text was cut to 63 characters.
    EXPECT_EQ(big[63], 0);
    SQLDisconnect(dbc);
  }

  // A failed connect leaves the buffer and the length alone.
  SQLCHAR untouched[8] = "keep";
  length = 77;
  // "UID" has no equals sign, so parsing fails before anything is connected.
  EXPECT_EQ(
      SQLDriverConnect(dbc, nullptr, Text("UID"), SQL_NTS, untouched, sizeof untouched, &length, SQL_DRIVER_NOPROMPT),
      SQL_ERROR);
  EXPECT_EQ(length, 77);
  EXPECT_STREQ(reinterpret_cast<char*>(untouched), "keep");
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc).message, "Parsing error: key couldn't be found!");
}

// A secret is returned in the answer when the application gave it in the same call. Having given
// one in an earlier browse call must not cause the data source's secret to be shown.
TEST_F(ConnectionTest, AnEarlierAttemptsSecretDoesNotUnlockTheDataSourcesOne) {
  // The first call gives PWD itself but lacks the region; the second names the
  // data source, whose PWD then replaces the application's.
  SQLCHAR out[4096];
  SQLSMALLINT length = 0;
  // The region and UID are still missing, so the browse goes on and the driver remembers PWD=mine.
  ASSERT_EQ(SQLBrowseConnect(dbc, Text("PWD=mine"), SQL_NTS, out, sizeof out, &length), SQL_NEED_DATA);
  ASSERT_EQ(SQLBrowseConnect(dbc, Text("DSN=mydsn"), SQL_NTS, out, sizeof out, &length), SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_DBC, dbc).message;
  const std::string text(reinterpret_cast<char*>(out), length);
  EXPECT_EQ(Seen().GetParameter("PWD"), "dsnsecret");
  // Searches the raw text as well as the parsed keys, so the password would also be found under
  // another key.
  EXPECT_EQ(text.find("dsnsecret"), std::string::npos) << text;
  EXPECT_EQ(CreateAttrFromString(text).count("PWD"), 0u);
  SQLDisconnect(dbc);

  // Given again by the application, it goes back again.
  std::string again;
  ASSERT_EQ(DriverConnect("DSN=mydsn;PWD=mine", &again), SQL_SUCCESS);
  EXPECT_EQ(CreateAttrFromString(again).at("PWD"), "mine");
}

TEST_F(ConnectionTest, AFailedAttemptLeavesNoKeysForTheNext) {
  // A corrected string connects on the same handle: the failed attempt's
  // type does not outlive it.
  EXPECT_EQ(DriverConnect("DSN=mydsn;AuthenticationType=Nope;Workgroup=w1"), SQL_ERROR);
  // No disconnect comes between the two calls, so it is the driver that forgets the keys of the
  // failed attempt.
  ASSERT_EQ(DriverConnect("DSN=mydsn"), SQL_SUCCESS) << DiagRec(SQL_HANDLE_DBC, dbc).message;
  EXPECT_EQ(Seen().GetParameter("AuthenticationType"), "IAM Credentials");
  // The value comes from the data source again and not from w1, which the failed string had given.
  EXPECT_EQ(Seen().GetParameter("Workgroup"), "dsnwg");
  SQLDisconnect(dbc);

  SQLCHAR out[4096];
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLConnect(dbc, Text("mydsn"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  SQLDisconnect(dbc);

  // A failed browse call ends the browse: the next call starts afresh.
  ASSERT_EQ(SQLBrowseConnect(dbc, Text("NvxRegion=r;AuthenticationType=ADFS;Workgroup=analytics"), SQL_NTS, out,
                             sizeof out, &length),
            SQL_NEED_DATA);
  // The unknown type makes this call fail and not ask for more, and that ends the browse.
  EXPECT_EQ(SQLBrowseConnect(dbc, Text("AuthenticationType=Nope"), SQL_NTS, out, sizeof out, &length), SQL_ERROR);
  // These keys suffice for the default type. Had ADFS survived from the ended browse, the driver
  // would ask for idp_host and idp_port instead of connecting.
  ASSERT_EQ(SQLBrowseConnect(dbc, Text("NvxRegion=r;UID=u;PWD=p"), SQL_NTS, out, sizeof out, &length), SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_DBC, dbc).message;
  EXPECT_EQ(Seen().GetParameter("AuthenticationType"), "IAM Credentials");
  // "primary" is the default, as no data source is named here; "analytics" belonged to the ended
  // browse.
  EXPECT_EQ(Seen().GetParameter("Workgroup"), "primary");
  SQLDisconnect(dbc);

  // So does a connect of another kind after a browse that asked for more.
  ASSERT_EQ(SQLBrowseConnect(dbc, Text("NvxRegion=r;AuthenticationType=ADFS;Workgroup=analytics"), SQL_NTS, out,
                             sizeof out, &length),
            SQL_NEED_DATA);
  // SQLDriverConnect drops what the unfinished browse had collected, so the type is the default
  // one and not ADFS.
  ASSERT_EQ(DriverConnect("DSN=mydsn"), SQL_SUCCESS) << DiagRec(SQL_HANDLE_DBC, dbc).message;
  EXPECT_EQ(Seen().GetParameter("AuthenticationType"), "IAM Credentials");
}

// One browse is carried through several calls on the same handle. Each call adds keys, the driver
// answers with what it asks for, and the call that completes the required keys makes the
// connection.
TEST_F(ConnectionTest, BrowseConnectAsksForMissingKeysThenConnects) {
  SQLCHAR out[4096];
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLBrowseConnect(dbc, Text("NvxRegion=r;AuthenticationType=ADFS;Workgroup=analytics"), SQL_NTS, out,
                             sizeof out, &length),
            SQL_NEED_DATA);
  std::string browse(reinterpret_cast<char*>(out), length);
  // The list follows the authentication type and still names the region although it was given. In
  // the format of SQLBrowseConnect a star marks an optional key. A position of 0 from rfind means
  // that the text starts with this prefix.
  EXPECT_EQ(browse.rfind("NvxRegion:NvxRegion=?;idp_host:idp_host=?;idp_port:idp_port=?;*AccessRoleUrx:", 0), 0u)
      << browse;
  // Later calls keep what earlier ones gave: the type stays ADFS, whose keys
  // are still asked for, and the defaults do not come back over it.
  ASSERT_EQ(SQLBrowseConnect(dbc, Text("Schema=s"), SQL_NTS, out, sizeof out, &length), SQL_NEED_DATA);
  browse.assign(reinterpret_cast<char*>(out), length);
  EXPECT_EQ(browse.rfind("NvxRegion:NvxRegion=?;idp_host:idp_host=?;idp_port:idp_port=?;*AccessRoleUrx:", 0), 0u)
      << browse;
  // The empty state shows that SQL_NEED_DATA with a large enough buffer leaves no record.
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc).state, "");

  // Too small a buffer: still SQL_NEED_DATA, with 01004.
  SQLCHAR tiny[4];
  // The cut answer does not cost the key given in this call: Catalog=c is found again in the final
  // string.
  EXPECT_EQ(SQLBrowseConnect(dbc, Text("Catalog=c"), SQL_NTS, tiny, sizeof tiny, &length), SQL_NEED_DATA);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc).state, "01004");

  // These are the last required keys for ADFS, so the driver connects and returns the full
  // connection string in place of a list.
  ASSERT_EQ(SQLBrowseConnect(dbc, Text("idp_host=h;idp_port=443"), SQL_NTS, out, sizeof out, &length), SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_DBC, dbc).message;
  const AttributeMap parsed = CreateAttrFromString(std::string(reinterpret_cast<char*>(out), length));
  EXPECT_EQ(parsed.at("NvxRegion"), "r");  // every call's keys are kept
  EXPECT_EQ(parsed.at("AuthenticationType"), "ADFS");
  EXPECT_EQ(parsed.at("Workgroup"), "analytics");
  EXPECT_EQ(parsed.at("Schema"), "s");
  EXPECT_EQ(parsed.at("Catalog"), "c");
  EXPECT_EQ(parsed.at("idp_port"), "443");
  EXPECT_EQ(parsed.at("RowsToFetchPerBlock"), "10000");  // defaults fill what no call gave
  EXPECT_EQ(Seen().GetParameter("AuthenticationType"), "ADFS");

  // After a release the keys are forgotten: the defaults apply again.
  SQLDisconnect(dbc);
  ASSERT_EQ(SQLBrowseConnect(dbc, Text("NvxRegion=r;UID=u;PWD=p"), SQL_NTS, out, sizeof out, &length), SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_DBC, dbc).message;
  EXPECT_EQ(Seen().GetParameter("AuthenticationType"), "IAM Credentials");
  EXPECT_EQ(Seen().GetParameter("Workgroup"), "primary");
}

// Covers one setting that is dropped with a warning and several that refuse the connect, with the
// exact text for each.
TEST_F(ConnectionTest, ConnectTimeChecks) {
  // An unusable poll multiplier is dropped with a warning; the connect succeeds.
  ASSERT_EQ(DriverConnect("DSN=mydsn;QueryExecutionPollingIntervalMultiplier=abc"), SQL_SUCCESS_WITH_INFO);
  Diagnostic d = DiagRec(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(d.state, "01000");
  EXPECT_EQ(d.message, "QueryExecutionPollingIntervalMultiplier=abc is not a number >= 1; using 1.25");
  // The bad value is removed before the clients factory runs, so the layers behind it do not have
  // to parse it.
  EXPECT_TRUE(Seen().IsParamMissing("QueryExecutionPollingIntervalMultiplier"));
  EXPECT_EQ(Seen().GetParameter("QueryTimeout"), "0");
  SQLDisconnect(dbc);

  struct Case {
    std::string text, state, message;
  };
  // An empty message means that just the state is compared. The second case shows that engine
  // names are matched with their case: "DuckDB" is accepted and "duckdb" is not.
  const std::vector<Case> failures = {
      {"DSN=mydsn;EngineVersion=DuckDB;UseResultsetStreaming=1", "HYC00",
       "Option 'UseResultsetStreaming' is not supported on DuckDB. Remove it from the connection string or DSN."},
      {"DSN=mydsn;EngineVersion=duckdb", "HY000",
       "Unrecognized engine version 'duckdb' configured by the EngineVersion connection parameter. Accepted values are "
       "'Ombrel engine version 3' and 'DuckDB'."},
      {"DSN=mydsn;AuthenticationType=Kerberos", "HY000", ""},
      {"DSN=mydsn;UseSingleCatalogAndSchema=yes", "HY000",
       "UseSingleCatalogAndSchema must be 0 (disabled) or 1 (enabled)."},
      {"DSN=mydsn;EndpointOverride=http://x", "HY000", "EndpointOverride must be a valid https endpoint."},
      {"DSN=mydsn;QueryTimeout=30s", "HY000",
       "QueryTimeout must be a whole number of seconds between 0 and 18446744073709551615. Use 0 to disable the "
       "statement timeout."},
      {"DSN=mydsn;LogLevel=verbose", "HY000",
       "Invalid LogLevel value 'verbose'. Expected a supported name or a number from 0 to 6."},
      {"DSN=mydsn;Workgroup=", "HY000",
       "Workgroup is not configured. Set the Workgroup DSN parameter before connecting."},
  };
  for (const auto& c : failures) {
    EXPECT_EQ(DriverConnect(c.text), SQL_ERROR) << c.text;
    d = DiagRec(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(d.state, c.state) << c.text;
    if (!c.message.empty()) {
      EXPECT_EQ(d.message, c.message) << c.text;
    }
    // A failed attempt leaves its keys; undo the bad one for the next case.
    SQLDisconnect(dbc);
  }
}

// The credential identity is part of the cached path, so a connect without caching must not ask
// for it, which could mean a needless sign-in.
TEST_F(ConnectionTest, EngineCacheKeyOnlyWithConnectionCaching) {
  ASSERT_EQ(DriverConnect("DSN=mydsn"), SQL_SUCCESS);
  EXPECT_EQ(engines->cached_resolve_calls.load(), 0);
  EXPECT_EQ(*identity_calls, 0);
  SQLDisconnect(dbc);
  ASSERT_EQ(DriverConnect("DSN=mydsn;EnableConnectionCaching=1"), SQL_SUCCESS);
  // The fixture's counters run on across both connects, so a value of 1 means that just the second
  // connect used the cache.
  EXPECT_EQ(engines->cached_resolve_calls.load(), 1);
  EXPECT_EQ(*identity_calls, 1);
}

TEST_F(ConnectionTest, ConnectionAttributes) {
  struct Rejection {
    SQLINTEGER attribute;
    SQLPOINTER value;
    std::string state, message;
  };
  // Each row must leave the state and message shown, with the attribute's number in the text and
  // UNKNOWN where the driver has no name for it. The event attribute has a state of its own.
  const std::vector<Rejection> rejections = {
      {104, nullptr, "HYC00", "Optional feature not implemented: SQL_ATTR_TRACE (104)"},
      {50, nullptr, "HY092", "Invalid attribute/option identifier: UNKNOWN (50)"},
      {20000, nullptr, "HYC00", "Optional feature not implemented: UNKNOWN (20000)"},
      {1209, nullptr, "HY092", "Invalid attribute/option identifier: SQL_ATTR_CONNECTION_DEAD (1209)"},
      {SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(2), "HY024",
       "Invalid attribute value: SQL_ATTR_ASYNC_ENABLE (4)"},
      {119, nullptr, "S1118", "Driver does not support asynchronous notification: SQL_ATTR_ASYNC_DBC_EVENT (119)"},
  };
  for (const auto& r : rejections) {
    EXPECT_EQ(SQLSetConnectAttr(dbc, r.attribute, r.value, 0), SQL_ERROR) << r.attribute;
    const Diagnostic d = DiagRec(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(d.state, r.state) << r.attribute;
    EXPECT_EQ(d.message, r.message) << r.attribute;
  }

  // Auto-commit cannot be switched off: said so, and it reads back 1.
  EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS_WITH_INFO);
  Diagnostic d = DiagRec(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(d.state, "01S02");
  EXPECT_EQ(d.message, "Option value changed: SQL_ATTR_AUTOCOMMIT (102)");
  // Starts at 9, so the 1 read below must have been written by the driver.
  SQLUINTEGER autocommit = 9;
  SQLINTEGER length = 0;
  EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(autocommit, 1u);
  // The length depends on the attribute's type: 4 bytes for this 32-bit value, and 8 for the
  // SQLULEN of the async attribute below.
  EXPECT_EQ(length, 4);
  EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
            SQL_SUCCESS);
  // Any other value is accepted and ignored.
  EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(autocommit, 1u);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS);
  // Ending a transaction succeeds even with a null handle; unlike the other calls, this one does
  // not answer with SQL_INVALID_HANDLE.
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, nullptr, SQL_COMMIT), SQL_SUCCESS);

  // Turning async on is answered with a warning and has no effect: the attribute reads back 0.
  EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS_WITH_INFO);
  SQLULEN async = 9;
  EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_ASYNC_ENABLE, &async, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(async, 0u);
  EXPECT_EQ(length, 8);

  // Accepted on the connection when set, yet not readable from it, so the two directions must be
  // handled apart.
  EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURSOR_TYPE, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CURSOR_TYPE, &async, 0, &length), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc).state, "HY092");

  EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0), SQL_SUCCESS);
  SQLUINTEGER timeout = 0;
  SQLGetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, &timeout, 0, nullptr);
  EXPECT_EQ(timeout, 30u);

  // Text attributes: a catalog set before connecting is replaced by the setting.
  EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, Text("before"), SQL_NTS), SQL_SUCCESS);
  // The setting's catalog replaces "before", so an attribute set before connecting does not win
  // over the connection string.
  ASSERT_EQ(DriverConnect("DSN=mydsn;Catalog=cat1"), SQL_SUCCESS);
  SQLCHAR catalog[32];
  EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog, &length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(catalog), "cat1");
  EXPECT_EQ(length, 4);
  // With a null buffer the call still reports the length, without a warning, so a caller can ask
  // for the size first.
  EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 4);
  // A negative buffer length is refused with HY090 before any text is copied.
  EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, catalog, -1, &length), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc).state, "HY090");
  // Three bytes hold "ca" and a terminator, so the cut is reported as SQL_SUCCESS_WITH_INFO.
  EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, catalog, 3, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(catalog), "ca");

  // After connecting: login timeout and packet size cannot change, cursors neither.
  EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0), SQL_ERROR);
  d = DiagRec(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(d.state, "HY011");
  EXPECT_EQ(d.message, "Attribute cannot be set now: SQL_ATTR_LOGIN_TIMEOUT (103)");
  // Refused with 08002, not with the HY011 of the login timeout: the state depends on the
  // attribute.
  EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_ODBC_CURSORS, nullptr, 0), SQL_ERROR);
  d = DiagRec(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(d.state, "08002");
  EXPECT_EQ(d.message, "Connection name in use: SQL_ATTR_ODBC_CURSORS (110)");

  // This attribute, in contrast, can be changed while connected. It takes 1 here and refuses 2
  // with HY024.
  EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  SQLUINTEGER metadata_id = 0;
  EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_METADATA_ID, &metadata_id, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(metadata_id, 1u);
  EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(2), 0), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc).state, "HY024");

  // Attributes survive a disconnect.
  SQLDisconnect(dbc);
  SQLGetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, &timeout, 0, nullptr);
  EXPECT_EQ(timeout, 30u);
}

TEST_F(ConnectionTest, WithoutTheServiceLayersAConnectNamesWhatIsMissing) {
  // A null factory removes the layer, and the connect has to report that by name. TearDown
  // installs the earlier factory again.
  ombrel::client::InstallClientsFactory(nullptr);
  EXPECT_EQ(DriverConnect("DSN=mydsn"), SQL_ERROR);
  Diagnostic d = DiagRec(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(d.state, "HY000");
  EXPECT_NE(d.message.find("service clients are not available"), std::string::npos) << d.message;
  // Starts at 0, which is SQL_CD_FALSE, so the value must be written by the call for the check to
  // pass.
  SQLUINTEGER dead = 0;
  SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  EXPECT_EQ(dead, SQL_CD_TRUE);

  ombrel::client::InstallEngineAccess(nullptr);
  // Returns empty clients, so the connect gets past the clients step and fails at the engine layer
  // removed above.
  ombrel::client::InstallClientsFactory([](ConnectionSettings&) { return ConnectionClients{}; });
  EXPECT_EQ(DriverConnect("DSN=mydsn"), SQL_ERROR);
  d = DiagRec(SQL_HANDLE_DBC, dbc);
  EXPECT_NE(d.message.find("Engine profiles and engine routing are not available"), std::string::npos) << d.message;
}

// An environment handle in place of a connection is recognised as the wrong kind, and a null
// handle is refused in the same way. No connection is involved, so the return code is the whole
// answer.
TEST_F(ConnectionTest, WrongHandlesAreRefused) {
  EXPECT_EQ(SQLConnect(env, Text("mydsn"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLDisconnect(nullptr), SQL_INVALID_HANDLE);
  SQLUINTEGER v = 0;
  EXPECT_EQ(SQLGetConnectAttr(env, SQL_ATTR_AUTOCOMMIT, &v, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLSetConnectAttr(env, SQL_ATTR_AUTOCOMMIT, nullptr, 0), SQL_INVALID_HANDLE);
}

}  // namespace

namespace {

using namespace ombrel::testing;

TEST_F(ConnectionTest, EachConnectionHoldsTheSdkForItsWholeLife) {
  auto live = std::make_shared<int>(0);
  // Installed after the fixture allocated its own connection, so the count covers just the second
  // handle allocated below.
  auto previous = ombrel::client::InstallSdkLifetime([live]() -> ombrel::client::SdkHold {
    ++*live;
    // The deleter shares the counter and lowers it when the last copy of the hold goes, so `live`
    // shows how many holds are still out.
    return ombrel::client::SdkHold(live.get(), [live](void*) { --*live; });
  });
  SQLHDBC second = SQL_NULL_HDBC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &second), SQL_SUCCESS);
  EXPECT_EQ(*live, 1);
  ASSERT_EQ(SQLConnect(second, Text("mydsn"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(second), SQL_SUCCESS);
  EXPECT_EQ(*live, 1);  // a disconnect keeps the hold; freeing the handle returns it
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, second), SQL_SUCCESS);
  EXPECT_EQ(*live, 0);
  // Puts the fixture's fake back; TearDown then restores what was there before it.
  ombrel::client::InstallSdkLifetime(previous);
}

}  // namespace

#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver.h"
#include "TempFolder.h"

namespace {

using namespace ombrel::testing;

// Logs one connect that fails at the prompt and one that succeeds, then searches the whole log for
// the decision text and for the values that must not appear.
TEST_F(ConnectionTest, ConnectLogShowsThePromptDecisionAndNoSecret) {
  const OmbrelTest::TempFolder temp_pattern("ombrel_connlogs_");
  const std::string pattern = temp_pattern.string();
  const std::filesystem::path folder = pattern;
  Logger& logger = Driver::instance().GetLogger();
  // Set to TRACE so that detailed messages are searched too; a secret written at a low level would
  // otherwise go unnoticed.
  ASSERT_TRUE(logger.Configure(LogLevel::TRACE, folder.string()));
  EXPECT_EQ(DriverConnect("DSN=mydsn;PWD={pass;word}", nullptr, SQL_DRIVER_PROMPT), SQL_ERROR);
  SQLDisconnect(dbc);
  EXPECT_EQ(SQLConnect(dbc, Text("mydsn"), SQL_NTS, Text("someone"), SQL_NTS, Text("hunter2"), SQL_NTS), SQL_SUCCESS);
  // The logger is shared by the process, so it is switched off before the files are read and does
  // not go on logging in later tests.
  logger.SetLogLevel(LogLevel::OFF);
  std::string log;
  // The file names are not known here, so everything in the folder is joined into one text.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    log += text.str();
  }
  // Done before the checks, as the text is already in memory and a failed check then leaves no
  // files behind.
  std::filesystem::remove_all(folder);
  EXPECT_NE(log.find("Inside DoPromptDialogBox"), std::string::npos) << log;
  EXPECT_NE(log.find("Not supported on non Windows platforms. 1"), std::string::npos) << log;
  // One password comes from the connection string, one from the SQLConnect arguments and one from
  // the data source. The user name counts as a secret too.
  for (const char* secret : {"pass;word", "hunter2", "dsnsecret", "someone"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
