// Connects whose clients factory builds the real credentials provider, with
// client wrappers that ask it for credentials before each call, as signing
// service clients do.
#include <gtest/gtest.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/http/RequestDeadline.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "auth/auth.h"
#include "client/ombrel_api_client.h"
#include "connection_fixture.h"

namespace {

using namespace ombrel::testing;
namespace Model = Nvx::Ombrel::Model;

// Service client for these tests whose overridden calls go through Sign, which asks the
// credentials provider first, stores the answer in `last` and returns an outcome around an empty
// result. AuthenticatedConnect has its clients factory build one from the connect's settings, so a
// test can call the client and see which credentials the connection string and data source led to.
// A provider that throws makes the call itself throw, not return an error outcome. LoginTimeout
// puts another factory in its place, which records the request deadline and then fails.
class SigningOmbrelClient : public IOmbrelApiClient {
 public:
  explicit SigningOmbrelClient(std::shared_ptr<Nvx::Auth::NVXCredentialsProvider> provider)
      : provider_(std::move(provider)) {}
  Model::StartQueryExecutionOutcome StartQueryExecution(const Model::StartQueryExecutionRequest&) override {
    return Sign<Model::StartQueryExecutionOutcome, Model::StartQueryExecutionResult>();
  }
  Model::GetQueryExecutionOutcome GetQueryExecution(const Model::GetQueryExecutionRequest&) override {
    return Sign<Model::GetQueryExecutionOutcome, Model::GetQueryExecutionResult>();
  }
  Model::StopQueryExecutionOutcome StopQueryExecution(const Model::StopQueryExecutionRequest&) override {
    return Sign<Model::StopQueryExecutionOutcome, Model::StopQueryExecutionResult>();
  }
  Model::GetWorkGroupOutcome GetWorkGroup(const Model::GetWorkGroupRequest&) override {
    return Sign<Model::GetWorkGroupOutcome, Model::GetWorkGroupResult>();
  }
  Model::ListDataCatalogsOutcome ListDataCatalogs(const Model::ListDataCatalogsRequest&) override {
    return Sign<Model::ListDataCatalogsOutcome, Model::ListDataCatalogsResult>();
  }
  Model::ListDatabasesOutcome ListDatabases(const Model::ListDatabasesRequest&) override {
    return Sign<Model::ListDatabasesOutcome, Model::ListDatabasesResult>();
  }
  Model::ListTableMetadataOutcome ListTableMetadata(const Model::ListTableMetadataRequest&) override {
    return Sign<Model::ListTableMetadataOutcome, Model::ListTableMetadataResult>();
  }
  Model::GetTableMetadataOutcome GetTableMetadata(const Model::GetTableMetadataRequest&) override {
    return Sign<Model::GetTableMetadataOutcome, Model::GetTableMetadataResult>();
  }
  // Credentials from the latest successful request to the provider. When the provider throws, the
  // assignment does not take place and the earlier value stays.
  Nvx::Auth::NVXCredentials last;

 private:
  // Neither type appears in a parameter, so callers name both: the outcome to return and the
  // result it is built from.
  template <typename Outcome, typename Result>
  Outcome Sign() {
    last = provider_->GetNVXCredentials();
    return Outcome(Result());
  }
  std::shared_ptr<Nvx::Auth::NVXCredentialsProvider> provider_;
};

class AuthenticatedConnect : public ConnectionTest {
 protected:
  // Two levels of pointer: the outer slot exists before the factory is installed, and the factory
  // fills the inner one during a connect. A null inner pointer therefore means that no client was
  // built.
  std::shared_ptr<std::shared_ptr<SigningOmbrelClient>> client =
      std::make_shared<std::shared_ptr<SigningOmbrelClient>>();

  void SetUp() override {
    // The base must go first. It installs its own fake clients factory, which would otherwise
    // replace the one below, and it saves the earlier factory that TearDown puts back.
    ConnectionTest::SetUp();
    // A local copy lets the factory share the slot by value and hold no pointer to the fixture.
    auto slot = client;
    ombrel::client::InstallClientsFactory([slot](ConnectionSettings& settings) {
      ConnectionClients clients;
      // Runs before the slot is filled, so an exception from here leaves the test's client null.
      clients.credentials_provider = BuildCredentialProvider(settings);
      *slot = std::make_shared<SigningOmbrelClient>(clients.credentials_provider);
      clients.ombrel_client = *slot;
      // The credentials are fetched when the identity is asked for, not when the clients are
      // built. A provider that cannot deliver therefore does not stop a connect that needs no
      // identity.
      clients.credential_identity = [provider = clients.credentials_provider] {
        return provider->GetNVXCredentials().GetNVXAccessKeyId();
      };
      return clients;
    });
  }
};

TEST_F(AuthenticatedConnect, ExternalCredentialsNeedsExecutablePath) {
  EXPECT_EQ(DriverConnect("DSN=mydsn;AuthenticationType=External Credentials"), SQL_ERROR);
  const Diagnostic d = DiagRec(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(d.state, "HY000");
  EXPECT_EQ(d.message, "Required connection parameter is missing: ExecutablePath");
  // A null client shows that the connect failed before the factory had built one.
  EXPECT_EQ(*client, nullptr);
}

// Building the provider succeeds and asking it for credentials throws. A plain connect therefore
// works while the client's calls fail, and a connect with caching fails because it asks for the
// credential identity.
TEST_F(AuthenticatedConnect, ExternalCredentialsConnectsButCannotSign) {
  ASSERT_TRUE(SQL_SUCCEEDED(
      DriverConnect("DSN=mydsn;AuthenticationType=External Credentials;ExecutablePath=/opt/bin/credentials")));
  ASSERT_NE(*client, nullptr);
  // Two rounds show that the failure repeats and is not a matter of the first request alone.
  for (int i = 0; i < 2; ++i) {
    try {
      (*client)->GetWorkGroup(Model::GetWorkGroupRequest());
      ADD_FAILURE() << "credentials were handed out";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Only supported on Windows platform.");
    }
  }
  // Without this the next connect on the handle would be refused with 08002 before it reached the
  // credentials.
  SQLDisconnect(dbc);

  // A connect that needs the credentials reports the failure as HY000.
  EXPECT_EQ(DriverConnect("DSN=mydsn;AuthenticationType=External Credentials;ExecutablePath=/opt/bin/credentials;"
                          "EnableConnectionCaching=1"),
            SQL_ERROR);
  const Diagnostic d = DiagRec(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(d.state, "HY000");
  EXPECT_EQ(d.message, "Only supported on Windows platform.");
}

// The key and secret come from UID and PWD in the fixture's odbc.ini, the session token from the
// connection string, so the provider must see the merged settings.
TEST_F(AuthenticatedConnect, StaticKeysFromTheDataSource) {
  ASSERT_TRUE(SQL_SUCCEEDED(DriverConnect("DSN=mydsn;AuthenticationType=IAM Credentials;SessionToken=st")));
  ASSERT_NE(*client, nullptr);
  (*client)->StartQueryExecution(Model::StartQueryExecutionRequest());
  EXPECT_EQ((*client)->last.GetNVXAccessKeyId(), "dsnuser");
  EXPECT_EQ((*client)->last.GetNVXSecretKey(), "dsnsecret");
  EXPECT_EQ((*client)->last.GetSessionToken(), "st");
}

// The connect's own work (the clients factory builds the sign-in and runs on
// the connecting thread) sees the login timeout as its requests' deadline.
class LoginTimeout : public ConnectionTest {
 protected:
  // Shared between the factory and the test: the factory writes `deadline`, empty when none is in
  // force, and the test sets `outlast` to make the factory wait for it.
  struct Seen {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool outlast = false;
  };
  std::shared_ptr<Seen> seen_work = std::make_shared<Seen>();

  void SetUp() override {
    ConnectionTest::SetUp();
    auto work = seen_work;
    ombrel::client::InstallClientsFactory([work](ConnectionSettings&) -> ConnectionClients {
      work->deadline = Nvx::Http::CurrentRequestDeadline();
      // Stands for a sign-in whose requests are cut at the deadline.
      for (int i = 0; work->outlast && i < 500 && !Nvx::Http::RequestDeadlinePassed(); ++i) {
        // At most 500 waits of 10 ms, about 5 seconds, so a deadline that never passes fails the
        // test instead of hanging it.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // The same exception ends early and late runs alike, so whether a test sees HY000 or HYT00
      // depends on the deadline and not on this text.
      throw std::runtime_error("curlCode: 28, Timeout was reached");
    });
  }

  // ODBC passes integer attributes in the pointer argument itself. The handle must be unconnected,
  // as a connected one refuses this attribute with HY011.
  void SetLoginTimeout(SQLULEN seconds) {
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0), SQL_SUCCESS);
  }
};

// The steps build on each other: they share one handle and one thread, and a login that ran out of
// time affects the next identical one.
TEST_F(LoginTimeout, BoundsTheWholeConnectAndEndsWithIt) {
  // No timeout: no deadline, and a failure is reported as it is.
  EXPECT_EQ(DriverConnect("DSN=mydsn"), SQL_ERROR);
  EXPECT_FALSE(seen_work->deadline);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc).state, "HY000");

  SetLoginTimeout(1);
  // A failure before the limit keeps its own state and message.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DriverConnect("DSN=mydsn"), SQL_ERROR);
  ASSERT_TRUE(seen_work->deadline);
  // The driver adds one second to some moment between `start` and now, so the deadline must lie
  // between start + 1 s and now + 1 s.
  EXPECT_GE(*seen_work->deadline, start + std::chrono::seconds(1));
  EXPECT_LE(*seen_work->deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1));
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc).state, "HY000");

  // Work that runs into the limit ends with it: HYT00, through either call.
  seen_work->outlast = true;
  // Both passes must last a full second, so the timed-out SQLDriverConnect of the first pass must
  // not use up the time of the SQLConnect in the second.
  for (bool driver_connect : {true, false}) {
    SCOPED_TRACE(driver_connect ? "SQLDriverConnect" : "SQLConnect");
    start = std::chrono::steady_clock::now();
    const SQLRETURN rc = driver_connect ? DriverConnect("DSN=mydsn")
                                        : SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("mydsn")),
                                                     SQL_NTS, nullptr, 0, nullptr, 0);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(rc, SQL_ERROR);
    const Diagnostic d = DiagRec(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(d.state, "HYT00");
    EXPECT_EQ(d.message, "Login timeout expired");
    // The lower bound shows that the work ran up to the limit. The upper one leaves half a second
    // for the 10 ms polling and the way out.
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 1.5);
  }
  // The same login asked again at once (pyodbc repeats a failed wide connect
  // through the narrow call) has no time left: HYT00 without starting again.
  seen_work->deadline.reset();
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("mydsn")), SQL_NTS, nullptr, 0, nullptr, 0),
            SQL_ERROR);
  // `outlast` is still set, so a connect that ran the factory again would take about a second.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc).state, "HYT00");
  EXPECT_FALSE(seen_work->deadline) << "the connect's work ran again";
  // Another thread's connect to the same source is its own request and gets its whole time.
  seen_work->outlast = false;
  SQLHDBC other = SQL_NULL_HDBC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &other), SQL_SUCCESS);
  ASSERT_EQ(SQLSetConnectAttr(other, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  seen_work->outlast = true;
  ASSERT_EQ(DriverConnect("DSN=mydsn"), SQL_ERROR);
  // Cleared after this thread's own attempt, so a deadline found below was recorded by the other
  // thread's connect.
  seen_work->deadline.reset();
  // Joined at once, so the two threads do not touch the shared state at the same time.
  std::thread([&] {
    SQLDriverConnect(other, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>("DSN=mydsn")), SQL_NTS, nullptr, 0,
                     nullptr, SQL_DRIVER_NOPROMPT);
  }).join();
  EXPECT_TRUE(seen_work->deadline) << "the other thread's connect was refused unstarted";
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, other).state, "HYT00");
  SQLFreeHandle(SQL_HANDLE_DBC, other);
  // Nothing of the deadline stays with the thread.
  EXPECT_FALSE(Nvx::Http::CurrentRequestDeadline());
}

}  // namespace
