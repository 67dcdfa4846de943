// The connection calls of both driver libraries, loaded as a driver manager
// loads them. Nothing is installed behind the connect here, so a connect must
// fail and say which piece is missing; it never pretends to connect.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <string>

#include "../settings/test_support.h"

namespace {

// Entry points of one loaded driver library. The types come from the ODBC headers through
// decltype, and SetUp fills the pointers with dlsym, so the tests call into the loaded library and
// not into functions linked with the test. The fixture runs against each library name in turn, and
// the tests read errors back through the library's own SQLGetDiagRec.
struct Driver {
  void* library = nullptr;
  decltype(&::SQLAllocHandle) AllocHandle;
  decltype(&::SQLSetEnvAttr) SetEnvAttr;
  decltype(&::SQLFreeHandle) FreeHandle;
  decltype(&::SQLGetDiagRec) GetDiagRec;
  decltype(&::SQLDriverConnect) DriverConnect;
  decltype(&::SQLBrowseConnect) BrowseConnect;
  decltype(&::SQLConnect) Connect;
  decltype(&::SQLNativeSql) NativeSql;
  decltype(&::SQLSetConnectAttr) SetConnectAttr;
  decltype(&::SQLGetConnectAttr) GetConnectAttr;
  decltype(&::SQLDisconnect) Disconnect;
  decltype(&::SQLEndTran) EndTran;
};

// F is deduced from the field, so the address is cast to the exact signature that the header
// declares for that function.
template <typename F>
void Bind(void* library, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(library, name));
  ASSERT_NE(f, nullptr) << name;
}

class ConnectionLibrary : public ::testing::TestWithParam<const char*> {
 protected:
  // As a member it is built before SetUp runs, so the data source is in place before the library
  // is loaded.
  ombrel::testing::TempOdbcIni ini{"[mydsn]\nNvxRegion = eu-1\nUID = u\nPWD = p\n"};
  Driver d;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;

  void SetUp() override {
    // The parameter is a bare file name. Without OMBREL_DRIVER_DIR the library is looked for in
    // the current directory.
    const char* dir = std::getenv("OMBREL_DRIVER_DIR");
    const std::string path = std::string(dir != nullptr ? dir : ".") + "/" + GetParam();
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test. RTLD_LOCAL
    // keeps this library's names from serving the other one, which exports the same functions.
    d.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(d.library, nullptr) << dlerror();
    Bind(d.library, "SQLAllocHandle", d.AllocHandle);
    Bind(d.library, "SQLSetEnvAttr", d.SetEnvAttr);
    Bind(d.library, "SQLFreeHandle", d.FreeHandle);
    Bind(d.library, "SQLGetDiagRec", d.GetDiagRec);
    Bind(d.library, "SQLDriverConnect", d.DriverConnect);
    Bind(d.library, "SQLBrowseConnect", d.BrowseConnect);
    Bind(d.library, "SQLConnect", d.Connect);
    Bind(d.library, "SQLNativeSql", d.NativeSql);
    Bind(d.library, "SQLSetConnectAttr", d.SetConnectAttr);
    Bind(d.library, "SQLGetConnectAttr", d.GetConnectAttr);
    Bind(d.library, "SQLDisconnect", d.Disconnect);
    Bind(d.library, "SQLEndTran", d.EndTran);
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    // ODBC requires the version to be set on the environment before a connection is allocated from
    // it.
    ASSERT_EQ(d.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  }

  void TearDown() override {
    // TearDown also runs after a SetUp that stopped early. If the library did not load, `env` is
    // still null and FreeHandle has no address to call.
    if (env != SQL_NULL_HENV) d.FreeHandle(SQL_HANDLE_ENV, env);
    // The library stays loaded: its exit steps run at process exit.
  }

  // First record of the connection as state and message. The buffers start zeroed, so two empty
  // strings come back when there is no record.
  std::pair<std::string, std::string> Diag() {
    SQLCHAR state[6] = {0}, message[1024] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    d.GetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, message, sizeof message, &length);
    return {reinterpret_cast<char*>(state), reinterpret_cast<char*>(message)};
  }

  static SQLCHAR* Text(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }
};

// The libraries carry their own service clients: a connect reaches the query
// service, here a closed local port, and fails as a network failure.
TEST_P(ConnectionLibrary, AConnectThatCannotReachTheServiceFailsAndLeavesTheConnectionDead) {
  // The text and the length are filled beforehand to show that a failed connect writes neither.
  SQLCHAR out[256] = "untouched";
  SQLSMALLINT length = 5;
  EXPECT_EQ(d.DriverConnect(dbc, nullptr, Text("DSN=mydsn;EndpointOverride=https://127.0.0.1:1"), SQL_NTS, out,
                            sizeof out, &length, SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  const auto [state, message] = Diag();
  EXPECT_EQ(state, "08001");
  EXPECT_NE(message.find("network failure"), std::string::npos) << message;
  EXPECT_STREQ(reinterpret_cast<char*>(out), "untouched");
  EXPECT_EQ(length, 5);
  SQLUINTEGER dead = 0;
  EXPECT_EQ(d.GetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(dead, SQL_CD_TRUE);
  // Disconnecting after a failed connect is accepted and not reported as an error.
  EXPECT_EQ(d.Disconnect(dbc), SQL_SUCCESS);
}

TEST_P(ConnectionLibrary, CallsThatNeedNoConnect) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  // No statement handle exists yet, so the error is recorded on the connection, which is where
  // Diag reads it.
  EXPECT_EQ(d.AllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_ERROR);
  EXPECT_EQ(Diag(), std::make_pair(std::string("08003"), std::string("Connection not open")));

  SQLCHAR out[4096];
  SQLINTEGER native_length = 0;
  EXPECT_EQ(d.NativeSql(dbc, Text("SELECT 1"), SQL_NTS, out, sizeof out, &native_length), SQL_ERROR);
  EXPECT_EQ(Diag(), std::make_pair(std::string("HY000"), std::string("Engine version not resolved.")));

  SQLSMALLINT length = 0;
  // The string names no DSN, so the region and keys in the odbc.ini are not used and the driver
  // asks for them.
  EXPECT_EQ(d.BrowseConnect(dbc, Text("Schema=s"), SQL_NTS, out, sizeof out, &length), SQL_NEED_DATA);
  // Compares the first 40 characters: 22 for the region entry, 10 for PWD and 8 for the start of
  // UID. What follows is left open.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 40), "NvxRegion:NvxRegion=?;PWD:PWD=?;UID:UID=");

  EXPECT_EQ(d.SetConnectAttr(dbc, SQL_ATTR_TRACE, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(Diag(), std::make_pair(std::string("HYC00"),
                                   std::string("Optional feature not implemented: SQL_ATTR_TRACE (104)")));
  EXPECT_EQ(d.SetConnectAttr(dbc, 50, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(Diag(),
            std::make_pair(std::string("HY092"), std::string("Invalid attribute/option identifier: UNKNOWN (50)")));
  // The driver keeps auto-commit on and says so with 01S02. The SQLEndTran below then succeeds
  // with no transaction to end.
  EXPECT_EQ(d.SetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Diag(),
            std::make_pair(std::string("01S02"), std::string("Option value changed: SQL_ATTR_AUTOCOMMIT (102)")));
  EXPECT_EQ(d.EndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
}

// Runs the tests above once for each library; SetUp joins the name to the driver directory.
INSTANTIATE_TEST_SUITE_P(BothBuilds, ConnectionLibrary, ::testing::Values("libombrelodbc.so", "libombrelodbcw.so"));

}  // namespace
