/*
 * Runs the exported connection calls on real handles while the layers below them are replaced.
 * SetUp installs the fake factories, keeps the previous ones, and then allocates an environment
 * and a connection. During a connect the clients factory stores a copy of the merged settings,
 * which a test reads with Seen(), while DiagRec reads what the driver reported. TearDown frees the
 * handles first and then puts the previous factories back.
 */
#pragma once
// A connect with in-process fakes for everything a connect builds beyond its
// settings: the clients factory, the services factory and the engine layer.
// Every test runs against a temporary odbc.ini reached through ODBCINI.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>

#include "../settings/fake_engine_access.h"
#include "../settings/test_support.h"
#include "client/connection_seams.h"
#include "connection_settings.h"

namespace ombrel::testing {

struct Diagnostic {
  std::string state;
  std::string message;
  SQLINTEGER native = 0;
};

// Record `n` of a handle, read through the exported SQLGetDiagRec.
inline Diagnostic DiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT n = 1) {
  SQLCHAR state[6] = {0};
  SQLCHAR message[1024] = {0};
  SQLSMALLINT length = 0;
  Diagnostic d;
  // A record that does not exist gives an empty Diagnostic, so a test can compare the state with
  // "" to check that nothing was reported.
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, n, state, &d.native, message, sizeof message, &length))) return d;
  d.state = reinterpret_cast<char*>(state);
  d.message = reinterpret_cast<char*>(message);
  return d;
}

class FakeServices : public ConnectionServices {};

class ConnectionTest : public ::testing::Test {
 protected:
  // The values differ from the driver's defaults, so a test can tell from a setting whether it
  // came from the data source.
  static constexpr const char* kIni =
      "[mydsn]\nNvxRegion = eu-1\nWorkgroup = dsnwg\nUID = dsnuser\nPWD = dsnsecret\nSchema = dsn_schema\n";

  TempOdbcIni ini{kIni};
  std::shared_ptr<FakeEngineAccess> engines = std::make_shared<FakeEngineAccess>();
  // Declared after `engines`, because members are initialised in order and this one is built from
  // it.
  ScopedEngineAccess engine_scope{engines};
  // What the last clients factory call saw.
  std::shared_ptr<std::unique_ptr<ConnectionSettings>> seen = std::make_shared<std::unique_ptr<ConnectionSettings>>();
  // Counts how often a connect asked for the credential identity.
  std::shared_ptr<int> identity_calls = std::make_shared<int>(0);
  ClientsFactory previous_clients;
  ServicesFactory previous_services;
  ombrel::client::SdkLifetime previous_sdk;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;

  void SetUp() override {
    // The factories capture these copies by value, so they share the state without pointing at the
    // fixture.
    auto seen_ref = seen;
    auto calls = identity_calls;
    previous_clients = ombrel::client::InstallClientsFactory([seen_ref, calls](ConnectionSettings& s) {
      *seen_ref = std::make_unique<ConnectionSettings>(s);
      ConnectionClients clients;
      // UID is read when the clients are built, so the identity does not depend on the settings
      // object still being there later.
      clients.credential_identity = [calls, id = s.GetParameter("UID")] {
        ++*calls;
        return id + "\n42";
      };
      return clients;
    });
    previous_services = ombrel::client::InstallServicesFactory(
        [](IOmbrelApiClient*, IDrevoApiClient*, ConnectionSettings&) { return std::make_unique<FakeServices>(); });
    // The fakes need no service SDK: connections hold an empty reference.
    previous_sdk = ombrel::client::InstallSdkLifetime([] { return ombrel::client::SdkHold(); });
    // Allocated after the SDK fake is installed, because a connection takes its SDK hold at
    // allocation and not at connect.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  }

  void TearDown() override {
    // Done while the fakes are still installed, so that releasing the handles does not run against
    // the restored factories.
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
    ombrel::client::InstallClientsFactory(previous_clients);
    ombrel::client::InstallServicesFactory(previous_services);
    ombrel::client::InstallSdkLifetime(previous_sdk);
  }

  // `out` is assigned after a successful connect and otherwise keeps what it held.
  SQLRETURN DriverConnect(const std::string& text, std::string* out = nullptr,
                          SQLUSMALLINT completion = SQL_DRIVER_NOPROMPT) {
    SQLCHAR buffer[4096];
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                                          SQL_NTS, buffer, sizeof buffer, &length, completion);
    if (out != nullptr && SQL_SUCCEEDED(rc)) *out = std::string(reinterpret_cast<char*>(buffer), length);
    return rc;
  }

  // Before a factory call there is no copy, so a default-built settings object is returned and a
  // test need not check for null.
  const ConnectionSettings& Seen() const {
    static const ConnectionSettings kNone;
    return *seen ? **seen : kNone;
  }
};

}  // namespace ombrel::testing
