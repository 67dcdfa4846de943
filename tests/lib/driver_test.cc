// The driver object, the dispatch frame and the dispatch of handle, environment
// attribute and diagnostic calls.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "driver.h"
#include "handle_registry.h"
#include "odbc_api.h"
#include "odbc_handles/connection_handle.h"
#include "odbc_handles/environment_handle.h"
#include "odbc_attributes.h"
#include "user_buffer.h"
#include "utils.h"
#include "TempFolder.h"

namespace {

// Allocates an environment and declares its ODBC version, which travels as an integer inside the
// pointer argument. Passing 0 skips that step and leaves an environment without a version, whose
// behaviour EnvironmentAttributes checks.
SQLHANDLE NewEnvironment(int version = SQL_OV_ODBC3) {
  SQLHANDLE env = nullptr;
  EXPECT_EQ(api::DriverAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
  if (version != 0) {
    EXPECT_EQ(api::DriverSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(version), 0),
              SQL_SUCCESS);
  }
  return env;
}

// Gives a connection that is allocated but not connected. Freeing the environment releases it as
// well, so callers need not free it themselves.
SQLHANDLE NewConnection(SQLHANDLE env) {
  SQLHANDLE dbc = nullptr;
  EXPECT_EQ(api::DriverAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  return dbc;
}

// One record as the caller of the API sees it. The return code is kept beside the texts so that a
// test can also check for an absent record.
struct Diag {
  SQLRETURN rc;
  std::string state;
  SQLINTEGER native;
  std::string message;
};

Diag ReadRecord(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number = 1) {
  // Five characters of state plus the terminator. Zeroed buffers make a call that writes nothing
  // read back as empty texts.
  SQLCHAR state[6] = {};
  SQLCHAR message[256] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLRETURN rc = api::DriverGetDiagRec<unsigned char>(type, handle, number, state, &native, message, sizeof message,
                                                      &length);
  return Diag{rc, reinterpret_cast<char*>(state), native, reinterpret_cast<char*>(message)};
}

// Reads the count from the header, which is record 0. Starting at -1 keeps a call that wrote
// nothing from looking like an empty area.
int RecordCount(SQLSMALLINT type, SQLHANDLE handle) {
  SQLINTEGER count = -1;
  EXPECT_EQ(api::DriverGetDiagField(type, handle, 0, SQL_DIAG_NUMBER, &count, 0, nullptr, false), SQL_SUCCESS);
  return count;
}

// Gives each test its own ODBC 3 environment and requires that freeing it succeeds, which also
// releases connections the test left behind. A test that frees env_ itself must set it to null, or
// TearDown would free it a second time and fail.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { env_ = NewEnvironment(); }
  void TearDown() override {
    if (env_ != nullptr) {
      EXPECT_EQ(api::DriverFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
    }
  }
  SQLHANDLE env_ = nullptr;
};

TEST_F(DriverTest, InstanceIsOneObjectAcrossThreads) {
  std::vector<Driver*> seen(8);
  std::vector<std::thread> threads;
  // The vector already has its full size and each thread writes its own slot, so the threads need
  // no lock.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &Driver::instance(); });
  for (auto& t : threads) t.join();
  // A set drops equal pointers, so a size of 1 means that all eight threads got the same object.
  EXPECT_EQ(std::set<Driver*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(Driver::TryInstance(), seen[0]);
}

// Each row throws from inside an operation and names the return code and the record that the frame
// must make of it. A SqlException keeps its own return code, so a throw can also end in
// SQL_SUCCESS_WITH_INFO or SQL_NO_DATA. Other exceptions become SQL_ERROR, with HY001 where memory
// or a thread could not be had and HY000 otherwise.
TEST_F(DriverTest, FrameTurnsExceptionsIntoOneRecord) {
  struct Case {
    std::function<void()> thrower;
    SQLRETURN rc;
    const char* state;
    SQLINTEGER native;
    const char* message;
  };
  const Case cases[] = {
      {[] { throw SqlException("Syntax error", "42000", SQL_ERROR, 7); }, SQL_ERROR, "42000", 7, "Syntax error"},
      {[] { throw SqlException("String data, right-truncated", "01004", SQL_SUCCESS_WITH_INFO); },
       SQL_SUCCESS_WITH_INFO, "01004", 0, "String data, right-truncated"},
      {[] { throw SqlException("No more", "02000", SQL_NO_DATA); }, SQL_NO_DATA, "02000", 0, "No more"},
      {[] { throw std::runtime_error("plain failure"); }, SQL_ERROR, "HY000", 0, "plain failure"},
      {[] { throw std::bad_alloc(); }, SQL_ERROR, "HY001", 0, "Memory allocation error"},
      // A thread that cannot be started (std::thread, std::async) is memory the call could not get.
      {[] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread"); },
       SQL_ERROR, "HY001", 0, "Memory allocation error"},
      {[] { throw std::system_error(std::make_error_code(std::errc::invalid_argument), "other"); }, SQL_ERROR,
       "HY000", 0, "other: Invalid argument"},
      {[] { throw 42; }, SQL_ERROR, "HY000", 0, "Unknown exception is thrown."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The parameter type tells the frame which class of handle the operation is for. The return
    // after the throwing call is not reached in these rows.
    auto op = [&](Environment&) -> SQLRETURN {
      c.thrower();
      return SQL_SUCCESS;
    };
    // The last argument is true when the call owns the diagnostic area, which means it clears old
    // records and files its own.
    EXPECT_EQ(Driver::instance().call(op, SQL_HANDLE_ENV, env_, true), c.rc);
    // The test never clears the area between rows, so a count of 1 on every pass shows that each
    // call removes the record of the one before.
    EXPECT_EQ(RecordCount(SQL_HANDLE_ENV, env_), 1);
    Diag d = ReadRecord(SQL_HANDLE_ENV, env_);
    EXPECT_EQ(d.rc, SQL_SUCCESS);
    EXPECT_EQ(d.state, c.state);
    EXPECT_EQ(d.native, c.native);
    EXPECT_EQ(d.message, c.message);
    // The header must hold the same code that the call returned, also for the rows that are not
    // errors.
    SQLSMALLINT stored = 0;
    EXPECT_EQ(api::DriverGetDiagField(SQL_HANDLE_ENV, env_, 0, SQL_DIAG_RETURNCODE, &stored, 0, nullptr, false),
              SQL_SUCCESS);
    EXPECT_EQ(stored, c.rc);
  }
}

TEST_F(DriverTest, AnErrorWhoseRecordWasLostCarriesTheMemoryRecord) {
  // Returns an error without throwing or filing anything, so the area is still empty when the
  // frame takes over. The frame then files HY001, so that the caller does not meet an error with
  // no record.
  auto lost = [](Environment&) -> SQLRETURN { return SQL_ERROR; };
  ASSERT_EQ(Driver::instance().call(lost, SQL_HANDLE_ENV, env_, true), SQL_ERROR);
  EXPECT_EQ(RecordCount(SQL_HANDLE_ENV, env_), 1);
  EXPECT_EQ(ReadRecord(SQL_HANDLE_ENV, env_).state, "HY001");
  // A failure that filed its own record keeps it alone.
  auto filed = [](Environment& env) -> SQLRETURN {
    // Files directly into the environment's own area. The frame must then find a record there and
    // add no second one.
    static_cast<DiagnosticManager&>(env).InsertDiagnosticRecord("42000", "filed", 0);
    return SQL_ERROR;
  };
  ASSERT_EQ(Driver::instance().call(filed, SQL_HANDLE_ENV, env_, true), SQL_ERROR);
  EXPECT_EQ(RecordCount(SQL_HANDLE_ENV, env_), 1);
  EXPECT_EQ(ReadRecord(SQL_HANDLE_ENV, env_).state, "42000");
}

// Follows one record through three calls: the first files it, the second fails without owning the
// area and leaves it alone, and the third owns the area and clears it by succeeding.
TEST_F(DriverTest, SuccessClearsEarlierRecordsAndPostDiagFalseLeavesThem) {
  auto fail = [](Environment&) -> SQLRETURN { throw SqlException("bad", "42000", SQL_ERROR, 1); };
  auto succeed = [](Environment&) -> SQLRETURN { return SQL_SUCCESS; };
  ASSERT_EQ(Driver::instance().call(fail, SQL_HANDLE_ENV, env_, true), SQL_ERROR);
  // A reader of diagnostics that fails changes nothing.
  EXPECT_EQ(Driver::instance().call(fail, SQL_HANDLE_ENV, env_, false), SQL_ERROR);
  EXPECT_EQ(RecordCount(SQL_HANDLE_ENV, env_), 1);
  EXPECT_EQ(ReadRecord(SQL_HANDLE_ENV, env_).message, "bad");
  // Read twice on purpose, since reading a record does not use it up.
  EXPECT_EQ(ReadRecord(SQL_HANDLE_ENV, env_).message, "bad");
  EXPECT_EQ(Driver::instance().call(succeed, SQL_HANDLE_ENV, env_, true), SQL_SUCCESS);
  EXPECT_EQ(RecordCount(SQL_HANDLE_ENV, env_), 0);
}

TEST_F(DriverTest, OperationOfAnotherClassIsRefusedWithoutTouchingTheArea) {
  auto fail = [](Environment&) -> SQLRETURN { throw SqlException("kept", "42000", SQL_ERROR, 1); };
  ASSERT_EQ(Driver::instance().call(fail, SQL_HANDLE_ENV, env_, true), SQL_ERROR);
  // The handle value is the address of the Environment object. InvokeNoThrow is given the object,
  // where call takes a type and a handle value.
  Environment& env = *static_cast<Environment*>(env_);
  // Refused both through the boundary and through the frame, whether or not
  // the call owns the area: the earlier record and return code stay.
  auto on_connection = [](Connection&) -> SQLRETURN { return SQL_SUCCESS; };
  EXPECT_EQ(Driver::instance().InvokeNoThrow(on_connection, std::ref(env), true), SQL_ERROR);
  EXPECT_EQ(Driver::instance().InvokeNoThrow(on_connection, std::ref(env), false), SQL_ERROR);
  EXPECT_EQ(Driver::instance().call(on_connection, SQL_HANDLE_ENV, env_, true), SQL_ERROR);
  // The refused calls return SQL_ERROR too, so the stored code alone could not tell them from the
  // first failure. The record with its text "kept" can.
  ASSERT_EQ(RecordCount(SQL_HANDLE_ENV, env_), 1);
  Diag kept = ReadRecord(SQL_HANDLE_ENV, env_);
  EXPECT_EQ(kept.state, "42000");
  EXPECT_EQ(kept.message, "kept");
  SQLSMALLINT stored = 0;
  EXPECT_EQ(api::DriverGetDiagField(SQL_HANDLE_ENV, env_, 0, SQL_DIAG_RETURNCODE, &stored, 0, nullptr, false),
            SQL_SUCCESS);
  EXPECT_EQ(stored, SQL_ERROR);
  // An operation of the handle's own class still runs and owns the area.
  auto on_environment = [](Environment&) -> SQLRETURN { return SQL_SUCCESS; };
  // The last step shows that the refusals came from the class of the operation and left the
  // environment usable.
  EXPECT_EQ(Driver::instance().InvokeNoThrow(on_environment, std::ref(env), true), SQL_SUCCESS);
  EXPECT_EQ(RecordCount(SQL_HANDLE_ENV, env_), 0);
}

TEST_F(DriverTest, InvalidHandlesGiveInvalidHandleAndNoRecord) {
  SQLHANDLE dbc = NewConnection(env_);
  SQLINTEGER value = 0;
  int local = 0;
  // Null, unknown, and a connection where an environment is expected.
  for (SQLHANDLE bad : {static_cast<SQLHANDLE>(nullptr), static_cast<SQLHANDLE>(&local), dbc}) {
    EXPECT_EQ(api::DriverGetEnvAttr(bad, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_INVALID_HANDLE);
  }
  // The connection was passed above as if it were an environment. The mistake must not leave a
  // record on it either.
  EXPECT_EQ(RecordCount(SQL_HANDLE_DBC, dbc), 0);
  // The reverse mix-up, an environment where a connection is needed. The result pointer is null,
  // yet the answer is still about the handle.
  EXPECT_EQ(api::DriverGetFunctions(env_, SQL_API_SQLALLOCHANDLE, nullptr), SQL_INVALID_HANDLE);
  // Handle types outside 1..4.
  EXPECT_EQ(ReadRecord(0, env_).rc, SQL_INVALID_HANDLE);
  // 0 and 5 are the nearest values on either side of the valid types.
  EXPECT_EQ(ReadRecord(5, env_).rc, SQL_INVALID_HANDLE);
  // The type is valid and the handle is live, but they do not belong together.
  EXPECT_EQ(ReadRecord(SQL_HANDLE_STMT, dbc).rc, SQL_INVALID_HANDLE);
}

// Walks one handle value through insertion, lookup and removal. Find returns an optional, so a
// value that is absent or null gives an empty result.
TEST(HandleRegistryTest, EntriesAndTheirLifetime) {
  HandleRegistry registry;
  int a = 0;
  int b = 0;
  registry.Insert(&a, {1, nullptr, &a, nullptr});
  registry.Insert(&a, {3, nullptr, &b, nullptr});  // a value already present keeps its entry
  ASSERT_TRUE(registry.Find(&a).has_value());
  // The second insertion carried index 3 and the address of b. Reading 1 and the address of a
  // shows that it changed nothing.
  EXPECT_EQ(registry.Find(&a)->index, 1);
  EXPECT_EQ(registry.Find(&a)->object, &a);
  EXPECT_FALSE(registry.Find(&b).has_value());
  EXPECT_FALSE(registry.Find(nullptr).has_value());
  registry.Erase(&b);  // absent: no error
  registry.Erase(&a);
  EXPECT_FALSE(registry.Find(&a).has_value());
  EXPECT_EQ(registry.Size(), 0u);
}

// Traces the count on one thread. Two entries make 2, a release then closes the door, one leave
// brings it to 1, and cancelling the release opens the door again. A further entry and two leaves
// end at 0.
TEST(HandleRegistryTest, CallCountsAndRelease) {
  HandleCalls calls;
  EXPECT_TRUE(calls.Enter());
  EXPECT_TRUE(calls.Enter());
  EXPECT_EQ(calls.Active(), 2u);
  EXPECT_TRUE(calls.BeginRelease());
  EXPECT_FALSE(calls.BeginRelease());  // one release at a time
  EXPECT_FALSE(calls.Enter());         // refused once a release has begun
  calls.Leave();
  // Returns because one call is left, which is the number allowed. With a lower limit it would
  // wait here for good, as no other thread could leave.
  calls.AwaitAtMost(1);
  calls.CancelRelease();
  EXPECT_TRUE(calls.Enter());
  calls.Leave();
  calls.Leave();
  calls.AwaitAtMost(0);
  EXPECT_EQ(calls.Active(), 0u);
}

TEST(HandleRegistryTest, ReleaseWaitsForEveryCallOfManyThreads) {
  // Calls enter and leave without the mutex: a release begun while threads
  // come and go must still wait for the last one, and no call may enter after it.
  HandleCalls calls;
  std::atomic<bool> released{false};
  std::atomic<bool> stop{false};
  // Lets the main thread hold back the release until 1000 calls have gone through.
  std::atomic<int> entered{0};
  std::atomic<int> entered_after{0};
  std::atomic<int> inside{0};
  std::vector<std::thread> threads;
  // The threads keep calling until told to stop, so the release always meets calls in flight
  // however the threads are scheduled.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        // A refused call was not counted, so it must skip Leave. From the start of the release on,
        // the threads spin here until stop is set.
        if (!calls.Enter()) continue;
        entered.fetch_add(1);
        // The flag is raised only after the wait has ended, so a call that sees it here got in
        // when none should have.
        if (released.load()) entered_after.fetch_add(1);
        // Raised and lowered strictly between Enter and Leave, so it has to be 0 once the release
        // has seen all calls leave.
        inside.fetch_add(1);
        inside.fetch_sub(1);
        calls.Leave();
      }
    });
  }
  while (entered.load() < 1000) std::this_thread::yield();
  ASSERT_TRUE(calls.BeginRelease());
  calls.AwaitAtMost(0);
  // This must come after the wait. Set earlier, it would also count calls that had entered
  // properly before the release began.
  released.store(true);
  EXPECT_EQ(inside.load(), 0);
  EXPECT_EQ(calls.Active(), 0u);
  stop.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(entered_after.load(), 0);
  // The end of the wait does not end the release. New calls stay refused until it is cancelled.
  EXPECT_TRUE(calls.Releasing());
  calls.CancelRelease();
  EXPECT_FALSE(calls.Releasing());
  EXPECT_TRUE(calls.Enter());
  calls.Leave();
}

// Holds one call open inside a connection while another thread frees that connection. The free
// must wait for the call, refuse newcomers meanwhile, and finish only after the call has left. The
// flags guarded by the mutex fix the order of events, so the test does not depend on sleeping.
TEST_F(DriverTest, FreeingWaitsForACallInProgressAndRefusesNewOnes) {
  SQLHANDLE dbc = NewConnection(env_);
  std::mutex m;
  std::condition_variable changed;
  bool inside = false;
  bool leave = false;
  bool finished = false;
  // Reports that it is inside and then stays there until told to leave. Waiting on the condition
  // variable gives up the mutex, so the main thread can take it to set the flag.
  auto blocking = [&](Connection& connection) -> SQLRETURN {
    {
      std::unique_lock<std::mutex> lock(m);
      inside = true;
      changed.notify_all();
      changed.wait(lock, [&] { return leave; });
    }
    // Uses the connection after the wait, while the free is already pending. It would touch a
    // destroyed object if the free had not waited.
    finished = connection.GetHandle() == dbc;  // the object is still there
    return SQL_SUCCESS;
  };
  // The async policy forces a thread of its own. A deferred call would not start before get(), and
  // the wait for inside would never end.
  auto running =
      std::async(std::launch::async, [&] { return Driver::instance().call(blocking, SQL_HANDLE_DBC, dbc, true); });
  {
    std::unique_lock<std::mutex> lock(m);
    // Going on before the call is inside could let the free finish with nothing to wait for.
    changed.wait(lock, [&] { return inside; });
  }
  // The shared pointer keeps the counter alive after the connection is gone, so it can still be
  // read at the end.
  std::shared_ptr<HandleCalls> calls = Driver::instance().CallsOf(dbc);
  ASSERT_NE(calls, nullptr);
  auto freeing = std::async(std::launch::async, [&] { return api::DriverFreeHandle(SQL_HANDLE_DBC, dbc); });
  while (!calls->Releasing()) std::this_thread::yield();
  auto other = [](Connection&) -> SQLRETURN { return SQL_SUCCESS; };
  EXPECT_EQ(Driver::instance().call(other, SQL_HANDLE_DBC, dbc, true), SQL_INVALID_HANDLE);
  EXPECT_EQ(api::DriverFreeHandle(SQL_HANDLE_DBC, dbc), SQL_INVALID_HANDLE);  // a second release
  // A wait of zero seconds only polls. A timeout means that the free is still blocked by the open
  // call.
  EXPECT_EQ(freeing.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  {
    std::lock_guard<std::mutex> lock(m);
    // Changed under the mutex so that the waiting call cannot check the flag, miss the change and
    // then sleep through the notification.
    leave = true;
  }
  changed.notify_all();
  // Getting this result first also makes the write to finished visible to this thread.
  EXPECT_EQ(running.get(), SQL_SUCCESS);
  EXPECT_EQ(freeing.get(), SQL_SUCCESS);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(Driver::instance().IsRegistered(dbc, SQL_HANDLE_DBC));
  EXPECT_EQ(calls->Active(), 0u);
}

TEST(HandleRegistryTest, MoreThreadsThanShardsSeeEveryRegistration) {
  // Threads beyond the shard count share shards; a registration must still
  // reach every reader, and readers never see a half-made entry.
  HandleRegistry registry;
  // Thread t uses only element t, so no two threads ever register the same address.
  std::vector<int> objects(200);
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 80; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        int& mine = objects[static_cast<std::size_t>(t)];
        registry.Insert(&mine, {t % 4, nullptr, &mine, nullptr});
        // Each thread looks up its own entry right after inserting it, and must find the complete
        // values it has just put in.
        std::optional<HandleRegistry::Entry> found = registry.Find(&mine);
        // Worker threads only raise an atomic flag, and the main thread checks it once after
        // joining them.
        if (!found || found->index != t % 4 || found->object != &mine) failed = true;
        registry.Erase(&mine);
        if (registry.Find(&mine)) failed = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed.load());
  EXPECT_EQ(registry.Size(), 0u);
}

TEST_F(DriverTest, CallsRaceAllocationAndRelease) {
  // Calls on live environments keep succeeding while other threads allocate
  // and free handles; a handle freed by its own thread is refused at once.
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // These four threads make 2000 calls each on an environment of their own that stays alive
    // throughout. Work on other handles must not make a single one fail.
    threads.emplace_back([&] {
      SQLHANDLE env = NewEnvironment();
      for (int i = 0; i < 2000; ++i) {
        SQLINTEGER value = 0;
        if (api::DriverGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr) != SQL_SUCCESS) failed = true;
      }
      api::DriverFreeHandle(SQL_HANDLE_ENV, env);
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        SQLHANDLE env = NewEnvironment();
        SQLHANDLE dbc = NewConnection(env);
        if (!Driver::instance().IsRegistered(dbc, SQL_HANDLE_DBC)) failed = true;
        // Frees only the environment. The connection below it has to leave the registry in the
        // same step, so both are looked up afterwards.
        api::DriverFreeHandle(SQL_HANDLE_ENV, env);
        if (Driver::instance().IsRegistered(dbc, SQL_HANDLE_DBC)) failed = true;
        if (Driver::instance().IsRegistered(env, SQL_HANDLE_ENV)) failed = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed.load());
}

TEST_F(DriverTest, EnvironmentAttributes) {
  // Version 0 leaves the version undeclared, which is what makes the first row of the table fail.
  SQLHANDLE fresh = NewEnvironment(0);
  SQLINTEGER value = -1;
  SQLINTEGER length = 0;
  EXPECT_EQ(api::DriverGetEnvAttr(fresh, SQL_ATTR_ODBC_VERSION, &value, 0, &length), SQL_SUCCESS);
  // An undeclared version reads as 0, and the length is the 4 bytes of the integer.
  EXPECT_EQ(value, 0);
  EXPECT_EQ(length, 4);
  // The value pointer may be null here, and the call still succeeds.
  EXPECT_EQ(api::DriverGetEnvAttr(fresh, SQL_ATTR_OUTPUT_NTS, nullptr, 0, &length), SQL_SUCCESS);

  struct Case {
    SQLINTEGER attribute;
    intptr_t value;
    SQLRETURN rc;
    const char* state;
    const char* message;
  };
  // The rows run in order on one environment, so their order matters. Pooling is refused with
  // HY010 while no version is set, then versions 4 and 1 are refused, and 380 is accepted. The
  // rows after that run with a version in place.
  const Case before_version[] = {
      {SQL_ATTR_CONNECTION_POOLING, 0, SQL_ERROR, "HY010", "Function sequence error"},
      {SQL_ATTR_ODBC_VERSION, 4, SQL_ERROR, "HY024", "Invalid attribute value"},
      {SQL_ATTR_ODBC_VERSION, 1, SQL_ERROR, "HY024", "Invalid attribute value"},
      {SQL_ATTR_ODBC_VERSION, 380, SQL_SUCCESS, "", ""},
      {SQL_ATTR_OUTPUT_NTS, 0, SQL_ERROR, "HYC00", "Optional feature not implemented"},
      {SQL_ATTR_CP_MATCH, 1, SQL_SUCCESS, "", ""},
      {4242, 1, SQL_ERROR, "HY092", "Invalid attribute/option identifier"},
  };
  for (const Case& c : before_version) {
    SCOPED_TRACE(c.attribute);
    EXPECT_EQ(api::DriverSetEnvAttr(fresh, c.attribute, reinterpret_cast<SQLPOINTER>(c.value), 0), c.rc);
    if (c.rc == SQL_ERROR) {
      Diag d = ReadRecord(SQL_HANDLE_ENV, fresh);
      EXPECT_EQ(d.state, c.state);
      EXPECT_EQ(d.message, c.message);
      EXPECT_EQ(RecordCount(SQL_HANDLE_ENV, fresh), 1);
    } else {
      // A successful set owns the area, so it also removes the record of the refused row before
      // it.
      EXPECT_EQ(RecordCount(SQL_HANDLE_ENV, fresh), 0);
    }
  }
  EXPECT_EQ(api::DriverGetEnvAttr(fresh, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
  // The value is the one that was accepted, so a refused version is not stored.
  EXPECT_EQ(value, 380);
  EXPECT_EQ(api::DriverGetEnvAttr(fresh, SQL_ATTR_OUTPUT_NTS, &value, 0, nullptr), SQL_SUCCESS);
  // Setting this to 0 was refused with HYC00 above, and it still reads 1.
  EXPECT_EQ(value, 1);
  EXPECT_EQ(api::DriverGetEnvAttr(fresh, 4242, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(ReadRecord(SQL_HANDLE_ENV, fresh).state, "HY092");
  EXPECT_EQ(api::DriverFreeHandle(SQL_HANDLE_ENV, fresh), SQL_SUCCESS);
}

TEST_F(DriverTest, AllocationArguments) {
  EXPECT_EQ(api::DriverAllocHandle(SQL_HANDLE_ENV, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(api::DriverAllocHandle(SQL_HANDLE_DBC, env_, nullptr), SQL_ERROR);
  // An arbitrary marker value, there to show whether a refused call writes to the output.
  SQLHANDLE out = reinterpret_cast<SQLHANDLE>(0x1234);
  EXPECT_EQ(api::DriverAllocHandle(5, env_, &out), SQL_ERROR);
  EXPECT_EQ(out, reinterpret_cast<SQLHANDLE>(0x1234));
  SQLHANDLE dbc = NewConnection(env_);
  // The handle is live, but a connection cannot be the parent of another connection, so this is an
  // invalid handle and not a plain error.
  EXPECT_EQ(api::DriverAllocHandle(SQL_HANDLE_DBC, dbc, &out), SQL_INVALID_HANDLE);
  EXPECT_EQ(out, reinterpret_cast<SQLHANDLE>(0x1234));
  // A connection that is not connected refuses statements and descriptors with
  // one record and a null handle.
  for (SQLSMALLINT type : {SQLSMALLINT{SQL_HANDLE_STMT}, SQLSMALLINT{SQL_HANDLE_DESC}}) {
    // Set again on each pass, because the pass before has overwritten it with null.
    out = reinterpret_cast<SQLHANDLE>(0x1234);
    EXPECT_EQ(api::DriverAllocHandle(type, dbc, &out), SQL_ERROR);
    // Here the parent is valid, so the output is set to null. The calls above, refused for their
    // type or parent, left the marker in place.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(RecordCount(SQL_HANDLE_DBC, dbc), 1);
    Diag d = ReadRecord(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(d.state, "08003");
    EXPECT_EQ(d.message, "Connection not open");
  }
}

// Frees one connection by itself and the other through its environment, and checks the registry
// and the connection count at each step. Handles that are already gone are refused by value, so a
// repeated free gives SQL_INVALID_HANDLE.
TEST_F(DriverTest, FreeingReleasesEverythingBelow) {
  SQLHANDLE first = NewConnection(env_);
  SQLHANDLE second = NewConnection(env_);
  EXPECT_NE(first, second);
  EXPECT_TRUE(Driver::instance().IsRegistered(env_, SQL_HANDLE_ENV));
  EXPECT_TRUE(Driver::instance().IsRegistered(first, SQL_HANDLE_DBC));
  // Registration is checked by type as well as by value, so a live connection is not found as a
  // statement.
  EXPECT_FALSE(Driver::instance().IsRegistered(first, SQL_HANDLE_STMT));
  EXPECT_EQ(static_cast<Environment*>(env_)->GetConnectionCount(), 2u);
  EXPECT_EQ(api::DriverFreeHandle(SQL_HANDLE_DBC, first), SQL_SUCCESS);
  EXPECT_EQ(api::DriverFreeHandle(SQL_HANDLE_DBC, first), SQL_INVALID_HANDLE);
  EXPECT_EQ(static_cast<Environment*>(env_)->GetConnectionCount(), 1u);
  // The wrong kind frees nothing.
  EXPECT_EQ(api::DriverFreeHandle(SQL_HANDLE_DBC, env_), SQL_INVALID_HANDLE);
  // A null handle is a plain error, unlike a handle that is unknown or of the wrong kind. So is a
  // type that does not exist, as the next line shows.
  EXPECT_EQ(api::DriverFreeHandle(SQL_HANDLE_ENV, nullptr), SQL_ERROR);
  EXPECT_EQ(api::DriverFreeHandle(9, env_), SQL_ERROR);
  EXPECT_EQ(api::DriverFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
  EXPECT_FALSE(Driver::instance().IsRegistered(env_, SQL_HANDLE_ENV));
  EXPECT_FALSE(Driver::instance().IsRegistered(second, SQL_HANDLE_DBC));
  EXPECT_EQ(api::DriverFreeHandle(SQL_HANDLE_DBC, second), SQL_INVALID_HANDLE);
  EXPECT_EQ(api::DriverFreeHandle(SQL_HANDLE_ENV, env_), SQL_INVALID_HANDLE);
  // Already freed above, so TearDown must have nothing left to free.
  env_ = nullptr;
}

TEST_F(DriverTest, CancelHandleOnConnectionClearsItsRecords) {
  SQLHANDLE dbc = NewConnection(env_);
  SQLHANDLE out = nullptr;
  // Fails because the connection is not open, which leaves the record that the cancel then has to
  // clear.
  ASSERT_EQ(api::DriverAllocHandle(SQL_HANDLE_STMT, dbc, &out), SQL_ERROR);
  EXPECT_EQ(api::DriverCancelConnection(dbc), SQL_SUCCESS);
  EXPECT_EQ(RecordCount(SQL_HANDLE_DBC, dbc), 0);
}

TEST_F(DriverTest, GetDiagRecRules) {
  auto fail = [](Environment&) -> SQLRETURN {
    // The text is exactly 30 bytes long, and the buffer sizes and lengths below are chosen around
    // that number.
    throw SqlException("a thirty byte message, exactly", "HY000", SQL_ERROR, 0);
  };
  ASSERT_EQ(Driver::instance().call(fail, SQL_HANDLE_ENV, env_, true), SQL_ERROR);
  SQLCHAR state[6];
  SQLCHAR message[64];
  SQLSMALLINT length = 0;
  // Record 0 is the header, which has no state or message to return, so this call treats it as an
  // error like a negative number.
  EXPECT_EQ(api::DriverGetDiagRec<unsigned char>(SQL_HANDLE_ENV, env_, 0, state, nullptr, message, 64, &length),
            SQL_ERROR);
  EXPECT_EQ(api::DriverGetDiagRec<unsigned char>(SQL_HANDLE_ENV, env_, -3, state, nullptr, message, 64, &length),
            SQL_ERROR);
  EXPECT_EQ(api::DriverGetDiagRec<unsigned char>(SQL_HANDLE_ENV, env_, 2, state, nullptr, message, 64, &length),
            SQL_NO_DATA);
  // The record check comes before the buffer length check.
  EXPECT_EQ(api::DriverGetDiagRec<unsigned char>(SQL_HANDLE_ENV, env_, 5, state, nullptr, message, -1, &length),
            SQL_NO_DATA);
  // Record 1 exists, so the same negative length is now reached and refused.
  EXPECT_EQ(api::DriverGetDiagRec<unsigned char>(SQL_HANDLE_ENV, env_, 1, state, nullptr, message, -1, &length),
            SQL_ERROR);
  // Filled with x so that text without a terminator, or a write that should not happen, would
  // show.
  std::memset(message, 'x', sizeof message);
  // Ten bytes hold nine of text and the terminator, so the message stops after "a thirty ".
  EXPECT_EQ(api::DriverGetDiagRec<unsigned char>(SQL_HANDLE_ENV, env_, 1, state, nullptr, message, 10, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(message)), "a thirty ");
  // The length is that of the whole message and not of the part written, so a caller can size a
  // second buffer from it.
  EXPECT_EQ(length, 30);
  // A cut message is reported by the return code alone. Filing a record for it would change the
  // very area being read.
  EXPECT_EQ(RecordCount(SQL_HANDLE_ENV, env_), 1);
  // 31 is the smallest size that fits, 30 bytes and the terminator.
  EXPECT_EQ(api::DriverGetDiagRec<unsigned char>(SQL_HANDLE_ENV, env_, 1, state, nullptr, message, 31, &length),
            SQL_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(message)), "a thirty byte message, exactly");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(state)), "HY000");
  // Without a buffer the call only asks for the length, so nothing counts as cut.
  EXPECT_EQ(api::DriverGetDiagRec<unsigned char>(SQL_HANDLE_ENV, env_, 1, state, nullptr, nullptr, 0, &length),
            SQL_SUCCESS);
  std::memset(message, 'x', sizeof message);
  // A real buffer of size 0 does count as cut, and nothing is written to it, not even a
  // terminator.
  EXPECT_EQ(api::DriverGetDiagRec<unsigned char>(SQL_HANDLE_ENV, env_, 1, state, nullptr, message, 0, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(message[0], 'x');
}

TEST_F(DriverTest, GetDiagRecNeverCutsACharacter) {
  // Four bytes in all, of which the last two form one character.
  auto fail = [](Environment&) -> SQLRETURN { throw SqlException("ab\xC3\xA9", "HY000", SQL_ERROR, 0); };
  ASSERT_EQ(Driver::instance().call(fail, SQL_HANDLE_ENV, env_, true), SQL_ERROR);
  SQLCHAR message[8];
  SQLSMALLINT length = 0;
  // A buffer of 4 leaves room for 3 bytes of text, which would end in the middle of the last
  // character. The text therefore steps back to "ab", while the length still reports all 4 bytes.
  EXPECT_EQ(api::DriverGetDiagRec<unsigned char>(SQL_HANDLE_ENV, env_, 1, nullptr, nullptr, message, 4, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(message)), "ab");
  EXPECT_EQ(length, 4);
}

TEST_F(DriverTest, GetDiagRecWideUsesCharacters) {
  // Six bytes but five characters, so the lengths below show which of the two is counted.
  auto fail = [](Environment&) -> SQLRETURN { throw SqlException("caf\xC3\xA9!", "01004", SQL_SUCCESS_WITH_INFO); };
  ASSERT_EQ(Driver::instance().call(fail, SQL_HANDLE_ENV, env_, true), SQL_SUCCESS_WITH_INFO);
  char32_t state[6];
  char32_t message[16];
  SQLSMALLINT length = 0;
  // The buffer size of 16 counts characters and not bytes, and so does the length of 5 that comes
  // back.
  EXPECT_EQ(api::DriverGetDiagRec<char32_t>(SQL_HANDLE_ENV, env_, 1, state, nullptr, message, 16, &length),
            SQL_SUCCESS);
  EXPECT_EQ(std::u32string(state), U"01004");
  EXPECT_EQ(std::u32string(message), U"caf\u00e9!");
  EXPECT_EQ(length, 5);
  // Room for four characters and the terminator, so only the "!" is lost.
  EXPECT_EQ(api::DriverGetDiagRec<char32_t>(SQL_HANDLE_ENV, env_, 1, state, nullptr, message, 5, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u32string(message), U"caf\u00e9");
}

TEST_F(DriverTest, GetDiagFieldWritesThroughTheVisitor) {
  auto fail = [](Environment&) -> SQLRETURN { throw SqlException("Syntax error", "42000", SQL_ERROR, 7); };
  ASSERT_EQ(Driver::instance().call(fail, SQL_HANDLE_ENV, env_, true), SQL_ERROR);
  char text[8];
  SQLSMALLINT length = 0;
  // Eight bytes hold seven of text and the terminator, and the reported length is the full 12 of
  // "Syntax error".
  EXPECT_EQ(api::DriverGetDiagField(SQL_HANDLE_ENV, env_, 1, SQL_DIAG_MESSAGE_TEXT, text, sizeof text, &length, false),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(text), "Syntax ");
  EXPECT_EQ(length, 12);
  // Reading does not add the truncation record.
  EXPECT_EQ(RecordCount(SQL_HANDLE_ENV, env_), 1);
  EXPECT_EQ(api::DriverGetDiagField(SQL_HANDLE_ENV, env_, 1, SQL_DIAG_MESSAGE_TEXT, text, -1, &length, false),
            SQL_ERROR);
  EXPECT_EQ(RecordCount(SQL_HANDLE_ENV, env_), 1);
  SQLINTEGER native = 0;
  // A number has a fixed width, so a buffer length of 0 is no obstacle, and the length reports its
  // 4 bytes.
  EXPECT_EQ(api::DriverGetDiagField(SQL_HANDLE_ENV, env_, 1, SQL_DIAG_NATIVE, &native, 0, &length, false), SQL_SUCCESS);
  EXPECT_EQ(native, 7);
  EXPECT_EQ(length, 4);
  char32_t wide[8];
  // In this call, sizes and lengths are bytes also for wide text: five characters of 4 bytes make
  // 20. DriverGetDiagRec counts characters instead.
  EXPECT_EQ(api::DriverGetDiagField(SQL_HANDLE_ENV, env_, 1, SQL_DIAG_SQLSTATE, wide, sizeof wide, &length, true),
            SQL_SUCCESS);
  EXPECT_EQ(std::u32string(wide), U"42000");
  EXPECT_EQ(length, 20);
  EXPECT_EQ(api::DriverGetDiagField(SQL_HANDLE_ENV, env_, 2, SQL_DIAG_SQLSTATE, wide, sizeof wide, &length, true),
            SQL_NO_DATA);
  // The row count belongs to statements, so asking an environment for it is an error.
  EXPECT_EQ(api::DriverGetDiagField(SQL_HANDLE_ENV, env_, 0, SQL_DIAG_ROW_COUNT, wide, sizeof wide, &length, false),
            SQL_ERROR);
}

TEST(ExportedFunctionsTest, ThreeFormsAgree) {
  const std::set<std::string> exported = {"SQLAllocHandle", "SQLAllocConnect", "SQLGetDiagRec", "SQLSetPos",
                                          "SQLCancelHandle", "SQLGetFunctions", "SQLTables", "SQLDescribeParam"};
  // The object asks a callback for each name, so the test can decide which functions seem to be
  // exported.
  ombrel::ExportedFunctions functions([&](const char* name) { return exported.count(name) != 0; });
  // The older table has one entry for each of 100 ids. The bitmap has 250 words of 16 bits and so
  // covers ids 0 to 3999.
  SQLUSMALLINT odbc2[100];
  SQLUSMALLINT bitmap[250];
  functions.FillOdbc2Table(odbc2);
  functions.FillOdbc3Bitmap(bitmap);
  std::set<int> present;
  for (int id = 0; id < 250 * 16; ++id) {
    // The macro picks word id / 16 and bit id % 16. Id 1001, for example, is bit 9 of word 62.
    const bool in_bitmap = SQL_FUNC_EXISTS(bitmap, id);
    EXPECT_EQ(in_bitmap, functions.Has(static_cast<SQLUSMALLINT>(id))) << id;
    // The older table ends at id 99, so higher ids can be compared only between the bitmap and
    // Has.
    if (id < 100) {
      EXPECT_EQ(odbc2[id] == SQL_TRUE, in_bitmap) << id;
    }
    if (in_bitmap) present.insert(id);
  }
  // SQLSetPos and SQLDescribeParam only refuse, so they never count as present.
  EXPECT_EQ(present, (std::set<int>{SQL_API_SQLALLOCHANDLE, SQL_API_SQLALLOCCONNECT, SQL_API_SQLGETDIAGREC,
                                    1022, SQL_API_SQLGETFUNCTIONS, SQL_API_SQLTABLES}));
}

TEST(MemoryTokenCacheTest, StoreGetRemove) {
  MemoryTokenCache cache;
  auto first = std::make_shared<CacheEntry>();
  auto second = std::make_shared<CacheEntry>();
  cache.store("k", first);
  // Storing under a key in use replaces the entry, so the lookup below must give the second
  // pointer.
  cache.store("k", second);
  EXPECT_EQ(cache.get("k"), second);
  EXPECT_EQ(cache.get("absent"), nullptr);
  // Removing a key that is absent does nothing.
  cache.remove("absent");
  cache.remove("k");
  EXPECT_EQ(cache.get("k"), nullptr);
  cache.store("a", first);
  cache.clear();
  EXPECT_EQ(cache.get("a"), nullptr);
  EXPECT_NE(Driver::instance().GetTokenCache(), nullptr);
}

}  // namespace

namespace {

// The driver's own logger, pointed at a temporary folder for one test.
class DriverLog {
 public:
  // The logger belongs to the one Driver object that all tests share, so it is redirected here and
  // has to be switched off again afterwards.
  DriverLog() {
    dir_ = dir_folder_.string();
    EXPECT_TRUE(Driver::instance().GetLogger().Configure(LogLevel::TRACE, dir_));
  }
  // The body of a destructor runs before the members are destroyed, so logging is off before the
  // temporary folder object goes away.
  ~DriverLog() {
    Driver::instance().GetLogger().Configure(LogLevel::OFF, "");
  }
  // Reads the whole current log file. The path is asked of the logger each time, since the logger
  // chooses the file name.
  std::string Text() const {
    std::ifstream in(Driver::instance().GetLogger().GetCurrentFilePath());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  OmbrelTest::TempFolder dir_folder_{"ombrel_driver_log_"};
  std::string dir_;
};

TEST(DriverLogging, ThrowsAndFailuresAreLogged) {
  DriverLog log;
  SQLHANDLE env = NewEnvironment();
  auto op = [](Environment&) -> SQLRETURN { OMBREL_THROW("Syntax error", "42000", SQL_ERROR); };
  // The 1 is the value of SQL_SUCCESS_WITH_INFO, and that return code makes the frame log a
  // warning where the operation before gives an error.
  auto warn = [](Environment&) -> SQLRETURN { OMBREL_THROW("String data, right-truncated", "01004", 1); };
  EXPECT_EQ(Driver::instance().call(op, SQL_HANDLE_ENV, env, true), SQL_ERROR);
  EXPECT_EQ(Driver::instance().call(warn, SQL_HANDLE_ENV, env, true), SQL_SUCCESS_WITH_INFO);
  // The address of a local variable is not a registered handle, so the call below logs the
  // mismatch line.
  int local = 0;
  EXPECT_EQ(api::DriverGetEnvAttr(&local, SQL_ATTR_ODBC_VERSION, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(api::DriverFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  // Read only after the environment is freed, so that the line about its deallocation is included.
  const std::string text = log.Text();
  for (const char* line : {"TRACE: tid(", ": Exception thrown, message: Syntax error code: 42000 \n",
                           ": ERROR: tid(", ": Exception: Syntax error \n", ": WARN: tid(",
                           ": Exception: String data, right-truncated \n", ": Handle type does not match. \n",
                           ": Creating new ODBC Environment handle \n",
                           ": Environment handle deallocated successfully \n"}) {
    // Looks for fragments anywhere in the text, since thread ids differ from run to run. The order
    // of the lines is not checked. The whole log is printed on a failure.
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

// Failures of the logger itself go to standard error. A null message is allowed and selects the
// text for an unknown exception.
TEST(DriverLogging, LoggerFailureReport) {
  testing::internal::CaptureStderr();
  ombrel::logging::ReportLoggerFailure("disk full");
  ombrel::logging::ReportLoggerFailure(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Exception from logger: disk full\nUnknown exception from logger\n");
}

}  // namespace

namespace {

TEST(DriverDiagnostics, BytesThatAreNotUtf8ReachBothFormsAsEscapes) {
  SQLHANDLE env = NewEnvironment();
  // The byte FF cannot occur in valid UTF-8, so this message has no direct wide form.
  auto fail = [](Environment&) -> SQLRETURN { throw SqlException("bad \xFF byte", "HY000", SQL_ERROR, 0); };
  ASSERT_EQ(Driver::instance().call(fail, SQL_HANDLE_ENV, env, true), SQL_ERROR);
  char32_t message[32];
  SQLSMALLINT length = 0;
  EXPECT_EQ(api::DriverGetDiagRec<char32_t>(SQL_HANDLE_ENV, env, 1, nullptr, nullptr, message, 32, &length),
            SQL_SUCCESS);
  // The one bad byte turns into four characters, a backslash, x, F and F, which makes 13 in all.
  // The doubled backslash in the literal stands for a single one.
  EXPECT_EQ(std::u32string(message, static_cast<std::size_t>(length)), U"bad \\xFF byte");
  EXPECT_EQ(RecordCount(SQL_HANDLE_ENV, env), 1);
  // The byte form has to show the same escape and not the raw byte.
  EXPECT_EQ(ReadRecord(SQL_HANDLE_ENV, env).message, "bad \\xFF byte");
  EXPECT_EQ(api::DriverFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// Reads through the API while another thread keeps failing on the same environment. Each failing
// call first clears the area and then files its record, so a reader may find no record but must
// never find a mixed or partial one.
TEST(DriverDiagnostics, ReadingWhileAnotherCallRewritesTheArea) {
  SQLHANDLE env = NewEnvironment();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    auto fail = [](Environment&) -> SQLRETURN {
      throw SqlException("a message long enough to live on the heap", "42000", SQL_ERROR, 9);
    };
    for (int i = 0; i < 3000; ++i) Driver::instance().call(fail, SQL_HANDLE_ENV, env, true);
    stop = true;
  });
  while (!stop) {
    Diag d = ReadRecord(SQL_HANDLE_ENV, env);
    if (d.rc == SQL_SUCCESS) {
      ASSERT_EQ(d.state, "42000");
      ASSERT_EQ(d.message, "a message long enough to live on the heap");
    } else {
      ASSERT_EQ(d.rc, SQL_NO_DATA);
    }
  }
  writer.join();
  EXPECT_EQ(api::DriverFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

}  // namespace

namespace {

using InfoValue = decltype(GetGeneralInfoRequest::value);

// Answers every information type with `value` and `rc`, as a connection would.
api::InformationSource Answer(InfoValue value, SQLRETURN rc = SQL_SUCCESS) {
  // Captures the value and the code by copy, because the returned function outlives the arguments.
  // It looks at neither the connection nor the information type asked for.
  return [value, rc](Connection&, GetGeneralInfoRequest& request) -> SQLRETURN {
    request.value = value;
    return rc;
  };
}

TEST_F(DriverTest, GetInfoWritesASuccessfulAnswerInItsOwnWidth) {
  SQLHANDLE dbc = NewConnection(env_);
  unsigned char buffer[16];
  SQLSMALLINT length = 0;
  // An answer and the number of bytes it has to take up in the caller's buffer.
  struct Case {
    InfoValue value;
    SQLSMALLINT width;
  };
  // The casts choose the 2-byte types of the variant. Without them both values would be int and
  // take 4 bytes.
  const Case numbers[] = {{static_cast<unsigned short>(0xBEEF), 2}, {static_cast<short>(-2), 2},
                          {0xDEADBEEFu, 4}, {-7, 4}};
  for (const Case& c : numbers) {
    // Filling the buffer with a marker makes the byte just after the answer show any write that is
    // too wide.
    std::memset(buffer, 0xAA, sizeof buffer);
    // The buffer length is 0 on purpose, as it does not apply to numbers.
    EXPECT_EQ(api::DriverGetInfo(dbc, SQL_DBMS_NAME, buffer, 0, &length, false, Answer(c.value)), SQL_SUCCESS);
    EXPECT_EQ(length, c.width);
    EXPECT_EQ(buffer[c.width], 0xAA) << "wrote past the answer";
  }
  // Text: bytes in both forms; a cut answer is a 01004 record.
  EXPECT_EQ(api::DriverGetInfo(dbc, SQL_DBMS_NAME, buffer, 4, &length, false, Answer(std::string("Ombrel"))),
            SQL_SUCCESS_WITH_INFO);
  // Four bytes hold "Omb" and the terminator, while the length reports the 6 bytes of the full
  // answer.
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "Omb");
  EXPECT_EQ(length, 6);
  EXPECT_EQ(ReadRecord(SQL_HANDLE_DBC, dbc).state, "01004");
  char32_t wide[4];
  // The 16 bytes of the buffer fit three wide characters and the terminator exactly. The length is
  // in bytes, 3 times 4, without the terminator.
  EXPECT_EQ(api::DriverGetInfo(dbc, SQL_DBMS_NAME, wide, sizeof wide, &length, true, Answer(std::string("abc"))),
            SQL_SUCCESS);
  EXPECT_EQ(std::u32string(wide), U"abc");
  EXPECT_EQ(length, 12);
  // Unlike reading diagnostics, this call owns the area, so its success has removed the 01004
  // record.
  EXPECT_EQ(RecordCount(SQL_HANDLE_DBC, dbc), 0);
  // Another code from the connection is returned with nothing written.
  std::memset(buffer, 0xAA, sizeof buffer);
  // A marker that no real length could equal, to show that the length is left alone as well.
  length = -9;
  EXPECT_EQ(api::DriverGetInfo(dbc, SQL_DBMS_NAME, buffer, 16, &length, false,
                               Answer(std::string("x"), SQL_SUCCESS_WITH_INFO)),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(buffer[0], 0xAA);
  EXPECT_EQ(length, -9);
  // The connection's own answers: fixed ones need no connect.
  EXPECT_EQ(api::DriverGetInfo(dbc, SQL_DBMS_NAME, buffer, 16, &length, false), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "Norvex Ombrel");
  // The engine's answers wait for the engine a connect resolves.
  EXPECT_EQ(api::DriverGetInfo(dbc, SQL_DBMS_VER, buffer, 16, &length, false), SQL_ERROR);
  EXPECT_EQ(ReadRecord(SQL_HANDLE_DBC, dbc).message, "Engine version not resolved.");
  // An environment is refused here too, as the information belongs to a connection.
  EXPECT_EQ(api::DriverGetInfo(env_, SQL_DBMS_NAME, buffer, 16, &length, false), SQL_INVALID_HANDLE);
}

// Lines whose function field names the function the layout asks for.
TEST(DriverLogging, LinesNameTheirFunction) {
  DriverLog log;
  SQLHANDLE env = NewEnvironment();
  OdbcAttributes attributes;
  // Stored as an unsigned integer, so asking for it as short below fails on the type. The packet
  // size was never stored and fails as an unknown attribute instead, which gives a different log
  // line.
  attributes.SetAttribute(SQL_ATTR_AUTOCOMMIT, 1u);
  EXPECT_THROW(attributes.GetAttribute<short>(SQL_ATTR_AUTOCOMMIT), SqlException);
  EXPECT_THROW(attributes.GetAttribute<short>(SQL_ATTR_PACKET_SIZE), SqlException);
  EXPECT_THROW(attributes.GetAttributeVariant(SQL_ATTR_PACKET_SIZE), SqlException);
  // A local type is enough here, because the function takes the request as a template argument and
  // reads the text from this member.
  struct Request {
    std::string out_connection_string;
  } request{"DSN=x"};
  unsigned char out[8];
  // The five characters of the text and the terminator fit in 8 bytes. With a size of 3 the same
  // call cuts the text and throws 01004.
  HandleConnectReturnCode(SQL_SUCCESS, request, out, sizeof out, nullptr);
  EXPECT_THROW(HandleConnectReturnCode(SQL_SUCCESS, request, out, 3, nullptr), SqlException);
  char cut[2];
  // Called outside the dispatch frame, so the exception arrives here directly and does not become
  // a record.
  EXPECT_THROW((UserBufferVisitor<short, short>{cut, 2, nullptr, FillScheme::Bytes, false, false}(std::string("abc"))),
               SqlException);
  EXPECT_EQ(api::DriverFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  const std::string text = log.Text();
  for (const char* line :
       {// The environment's creation runs as an operation of the handle-less frame.
        "): operator(): \n",
        "): GetInternalAttribute: Exception thrown, message: Couldn't extract the attribute with requested type. code: "
        "HY000 \n",
        "): GetInternalAttribute: Exception thrown, message: Invalid attribute/option identifier code: HY092 \n",
        "): GetAttributeVariant: Exception thrown, message: Invalid attribute/option identifier code: HY092 \n",
        "): HandleConnectReturnCode: \n",
        "): HandleConnectReturnCode: Exception thrown, message: String data, right-truncated code: 01004 \n",
        "): operator(): Exception thrown, message: String data, right-truncated code: 01004 \n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

}  // namespace
