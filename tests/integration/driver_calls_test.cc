// Calls the exported functions of both driver libraries directly, the way a
// driver manager does after dlopen.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace driver_calls_test {

namespace {

std::string DriverPath(const char* name) {
  const char* dir = std::getenv("OMBREL_DRIVER_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

using AllocHandleFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
using FreeHandleFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);
using SetEnvAttrFn = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
using GetEnvAttrFn = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
using GetDiagRecFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                                   SQLSMALLINT*);
using GetDiagRecWFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, void*, SQLINTEGER*, void*, SQLSMALLINT,
                                    SQLSMALLINT*);
using GetDiagFieldFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT,
                                     SQLSMALLINT*);
using GetFunctionsFn = SQLRETURN (*)(SQLHDBC, SQLUSMALLINT, SQLUSMALLINT*);
using AllocEnvFn = SQLRETURN (*)(SQLHENV*);
using FreeEnvFn = SQLRETURN (*)(SQLHENV);
using EndTranFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT);
using SetPosFn = SQLRETURN (*)(SQLHSTMT, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT);
using ExecDirectFn = SQLRETURN (*)(SQLHSTMT, void*, SQLINTEGER);
using CancelFn = SQLRETURN (*)(SQLHSTMT);
using CancelHandleFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);
using SetStmtAttrFn = SQLRETURN (*)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER);
using GetCursorNameFn = SQLRETURN (*)(SQLHSTMT, void*, SQLSMALLINT, SQLSMALLINT*);

struct Library {
  const char* file;
  std::size_t unit;  // bytes of one SQLWCHAR
};

class DriverCalls : public ::testing::TestWithParam<Library> {
 protected:
  void SetUp() override {
    handle_ = dlopen(DriverPath(GetParam().file).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    // The library stays loaded: its exit steps run at process exit, as under a
    // driver manager.
  }

  template <typename Fn>
  Fn Get(const char* name) {
    void* symbol = dlsym(handle_, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<Fn>(symbol);
  }

  SQLHENV NewEnvironment(intptr_t version = SQL_OV_ODBC3) {
    SQLHANDLE env = nullptr;
    EXPECT_EQ(Get<AllocHandleFn>("SQLAllocHandle")(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    EXPECT_EQ(Get<SetEnvAttrFn>("SQLSetEnvAttr")(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(version), 0),
              SQL_SUCCESS);
    return env;
  }

  std::pair<std::string, std::string> Record(SQLSMALLINT type, SQLHANDLE h, SQLRETURN* rc = nullptr) {
    SQLCHAR state[6] = {};
    SQLCHAR message[256] = {};
    SQLSMALLINT length = 0;
    SQLRETURN r = Get<GetDiagRecFn>("SQLGetDiagRec")(type, h, 1, state, nullptr, message, sizeof message, &length);
    if (rc != nullptr) *rc = r;
    return {reinterpret_cast<char*>(state), reinterpret_cast<char*>(message)};
  }

  void* handle_ = nullptr;
};

TEST_P(DriverCalls, InvalidHandlesAndFrees) {
  auto free_handle = Get<FreeHandleFn>("SQLFreeHandle");
  auto get_env_attr = Get<GetEnvAttrFn>("SQLGetEnvAttr");
  SQLINTEGER value = 0;
  EXPECT_EQ(get_env_attr(nullptr, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(free_handle(SQL_HANDLE_ENV, nullptr), SQL_ERROR);
  SQLHENV env = NewEnvironment();
  SQLHANDLE dbc = nullptr;
  ASSERT_EQ(Get<AllocHandleFn>("SQLAllocHandle")(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  // A connection where an environment belongs.
  EXPECT_EQ(get_env_attr(dbc, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_INVALID_HANDLE);
  SQLRETURN rc = 0;
  Record(SQL_HANDLE_DBC, dbc, &rc);
  EXPECT_EQ(rc, SQL_NO_DATA);
  EXPECT_EQ(free_handle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  // Freeing the environment took the connection with it.
  EXPECT_EQ(free_handle(SQL_HANDLE_DBC, dbc), SQL_INVALID_HANDLE);
  EXPECT_EQ(free_handle(SQL_HANDLE_ENV, env), SQL_INVALID_HANDLE);
  EXPECT_EQ(get_env_attr(env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_INVALID_HANDLE);
}

TEST_P(DriverCalls, EnvironmentAttributes) {
  SQLHANDLE env = nullptr;
  ASSERT_EQ(Get<AllocHandleFn>("SQLAllocHandle")(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
  SQLINTEGER value = -1;
  SQLINTEGER length = 0;
  EXPECT_EQ(Get<GetEnvAttrFn>("SQLGetEnvAttr")(env, SQL_ATTR_ODBC_VERSION, &value, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(length, 4);
  auto set = Get<SetEnvAttrFn>("SQLSetEnvAttr");
  EXPECT_EQ(set(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(4), 0), SQL_ERROR);
  EXPECT_EQ(Record(SQL_HANDLE_ENV, env), std::make_pair(std::string("HY024"), std::string("Invalid attribute value")));
  EXPECT_EQ(set(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(380), 0), SQL_SUCCESS);
  EXPECT_EQ(Get<AllocHandleFn>("SQLAllocHandle")(SQL_HANDLE_ENV, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(Get<FreeHandleFn>("SQLFreeHandle")(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_P(DriverCalls, Odbc2FormsAndAnsweringExports) {
  SQLHENV env = nullptr;
  ASSERT_EQ(Get<AllocEnvFn>("SQLAllocEnv")(&env), SQL_SUCCESS);
  EXPECT_EQ(Get<EndTranFn>("SQLEndTran")(SQL_HANDLE_ENV, nullptr, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(Get<SetPosFn>("SQLSetPos")(nullptr, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(Get<FreeEnvFn>("SQLFreeEnv")(env), SQL_SUCCESS);
}

TEST_P(DriverCalls, StatementOnUnconnectedConnectionLeavesOneRecord) {
  SQLHENV env = NewEnvironment();
  SQLHANDLE dbc = nullptr;
  ASSERT_EQ(Get<AllocHandleFn>("SQLAllocHandle")(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  SQLHANDLE stmt = reinterpret_cast<SQLHANDLE>(0x1);
  EXPECT_EQ(Get<AllocHandleFn>("SQLAllocHandle")(SQL_HANDLE_STMT, dbc, &stmt), SQL_ERROR);
  EXPECT_EQ(stmt, nullptr);
  EXPECT_EQ(Record(SQL_HANDLE_DBC, dbc), std::make_pair(std::string("08003"), std::string("Connection not open")));
  SQLSMALLINT rc_field = 0;
  EXPECT_EQ(Get<GetDiagFieldFn>("SQLGetDiagField")(SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_RETURNCODE, &rc_field, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(rc_field, SQL_ERROR);
  EXPECT_EQ(Get<FreeHandleFn>("SQLFreeHandle")(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_P(DriverCalls, StatementCallsRefuseWhatIsNoStatement) {
  SQLHENV env = NewEnvironment();
  SQLHANDLE dbc = nullptr;
  ASSERT_EQ(Get<AllocHandleFn>("SQLAllocHandle")(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  char text[] = "SELECT 1";
  for (const char* name : {"SQLExecDirect", "SQLExecDirectW", "SQLPrepare", "SQLPrepareW"}) {
    EXPECT_EQ(Get<ExecDirectFn>(name)(dbc, text, SQL_NTS), SQL_INVALID_HANDLE) << name;
  }
  for (const char* name : {"SQLSetStmtAttr", "SQLSetStmtAttrW"}) {
    EXPECT_EQ(Get<SetStmtAttrFn>(name)(nullptr, SQL_ATTR_QUERY_TIMEOUT, nullptr, 0), SQL_INVALID_HANDLE) << name;
  }
  for (const char* name : {"SQLGetCursorName", "SQLGetCursorNameW"}) {
    EXPECT_EQ(Get<GetCursorNameFn>(name)(env, nullptr, 0, nullptr), SQL_INVALID_HANDLE) << name;
  }
  EXPECT_EQ(Get<CancelFn>("SQLCancel")(dbc), SQL_INVALID_HANDLE);
  auto cancel_handle = Get<CancelHandleFn>("SQLCancelHandle");
  EXPECT_EQ(cancel_handle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(cancel_handle(SQL_HANDLE_ENV, env), SQL_ERROR);
  EXPECT_EQ(Get<FreeHandleFn>("SQLFreeHandle")(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_P(DriverCalls, WideDiagnosticsUseTheLibrarysUnit) {
  const std::size_t unit = GetParam().unit;
  SQLHENV env = nullptr;
  ASSERT_EQ(Get<AllocHandleFn>("SQLAllocHandle")(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
  ASSERT_EQ(Get<SetEnvAttrFn>("SQLSetEnvAttr")(env, SQL_ATTR_CP_MATCH, nullptr, 0), SQL_ERROR);
  // "Function sequence error": 23 characters.
  std::vector<unsigned char> state(6 * unit, 0xEE);
  std::vector<unsigned char> message(64 * unit, 0xEE);
  SQLSMALLINT length = 0;
  EXPECT_EQ(Get<GetDiagRecWFn>("SQLGetDiagRecW")(SQL_HANDLE_ENV, env, 1, state.data(), nullptr, message.data(), 10,
                                                 &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 23);
  auto unit_at = [unit](const std::vector<unsigned char>& bytes, std::size_t i) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + i * unit, unit);
    return v;
  };
  const char* want_state = "HY010";
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(unit_at(state, i), static_cast<std::uint32_t>(want_state[i]));
  EXPECT_EQ(unit_at(state, 5), 0u);
  const char* want = "Function sequence error";
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(unit_at(message, i), static_cast<std::uint32_t>(want[i]));
  EXPECT_EQ(unit_at(message, 9), 0u);
  // SQLGetDiagFieldW counts bytes: the SQLSTATE is five units and a zero unit.
  std::vector<unsigned char> field(16 * unit, 0xEE);
  EXPECT_EQ(Get<GetDiagFieldFn>("SQLGetDiagFieldW")(SQL_HANDLE_ENV, env, 1, SQL_DIAG_SQLSTATE, field.data(),
                                                     static_cast<SQLSMALLINT>(field.size()), &length),
            SQL_SUCCESS);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(5 * unit));
  EXPECT_EQ(unit_at(field, 0), static_cast<std::uint32_t>('H'));
  EXPECT_EQ(unit_at(field, 5), 0u);
  EXPECT_EQ(Get<FreeHandleFn>("SQLFreeHandle")(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_P(DriverCalls, GetFunctionsAgreesWithTheExports) {
  SQLHENV env = NewEnvironment();
  SQLHANDLE dbc = nullptr;
  ASSERT_EQ(Get<AllocHandleFn>("SQLAllocHandle")(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  auto get_functions = Get<GetFunctionsFn>("SQLGetFunctions");
  SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
  SQLUSMALLINT odbc2[100];
  ASSERT_EQ(get_functions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_SUCCESS);
  ASSERT_EQ(get_functions(dbc, SQL_API_ALL_FUNCTIONS, odbc2), SQL_SUCCESS);
  EXPECT_EQ(get_functions(dbc, SQL_API_ALL_FUNCTIONS, nullptr), SQL_SUCCESS);
  const struct {
    SQLUSMALLINT id;
    const char* name;
  } known[] = {{SQL_API_SQLALLOCHANDLE, "SQLAllocHandle"}, {SQL_API_SQLFREEHANDLE, "SQLFreeHandle"},
               {SQL_API_SQLALLOCENV, "SQLAllocEnv"},       {SQL_API_SQLGETDIAGREC, "SQLGetDiagRec"},
               {SQL_API_SQLGETFUNCTIONS, "SQLGetFunctions"}, {SQL_API_SQLEXECDIRECT, "SQLExecDirect"},
               {SQL_API_SQLTABLES, "SQLTables"},           {SQL_API_SQLSETPOS, "SQLSetPos"},
               {SQL_API_SQLENDTRAN, "SQLEndTran"},         {SQL_API_SQLCANCEL, "SQLCancel"},
               {SQL_API_SQLDESCRIBEPARAM, "SQLDescribeParam"}};
  // Exported only to refuse (HYC00), so never reported: an application that
  // believes them asks and fails on every statement.
  auto refuses = [](SQLUSMALLINT id) { return id == SQL_API_SQLSETPOS || id == SQL_API_SQLDESCRIBEPARAM; };
  for (const auto& f : known) {
    SQLUSMALLINT single = 99;
    ASSERT_EQ(get_functions(dbc, f.id, &single), SQL_SUCCESS);
    const bool exported = dlsym(handle_, f.name) != nullptr;
    const bool want = exported && !refuses(f.id);
    EXPECT_EQ(single == SQL_TRUE, want) << f.name;
    EXPECT_EQ(SQL_FUNC_EXISTS(bitmap, f.id) != 0, want) << f.name;
    if (f.id < 100) {
      EXPECT_EQ(odbc2[f.id] == SQL_TRUE, want) << f.name;
    }
  }
  // The information and catalog calls are exported and reported, narrow and wide.
  for (const auto& [id, name] :
       std::vector<std::pair<SQLUSMALLINT, std::string>>{{SQL_API_SQLGETINFO, "SQLGetInfo"},
                                                         {SQL_API_SQLPRIMARYKEYS, "SQLPrimaryKeys"},
                                                         {SQL_API_SQLPROCEDURES, "SQLProcedures"},
                                                         {SQL_API_SQLSPECIALCOLUMNS, "SQLSpecialColumns"}}) {
    SQLUSMALLINT single = SQL_FALSE;
    ASSERT_EQ(get_functions(dbc, id, &single), SQL_SUCCESS);
    EXPECT_EQ(single, SQL_TRUE) << name;
    EXPECT_NE(dlsym(handle_, name.c_str()), nullptr) << name;
    EXPECT_NE(dlsym(handle_, (name + "W").c_str()), nullptr) << name;
  }
  EXPECT_EQ(Get<FreeHandleFn>("SQLFreeHandle")(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, DriverCalls,
                         ::testing::Values(Library{"libombrelodbc.so", 4}, Library{"libombrelodbcw.so", 2}),
                         [](const auto& info) { return info.param.unit == 4 ? std::string("Utf32") : std::string("Utf16"); });

}  // namespace

namespace {

// Exit steps: a call that arrives while the process ends (here from an exit
// handler registered before the driver existed, as a host's clean-up is) is
// served as during main, and the driver's exit steps, which run after it, write
// the closing line with the environments it left.
using GetEnvAttrExitFn = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
using AllocExitFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
using FreeExitFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);
GetEnvAttrExitFn g_get_env_attr = nullptr;
AllocExitFn g_alloc = nullptr;
FreeExitFn g_free = nullptr;
SQLHANDLE g_env = nullptr;
SQLHANDLE g_second = nullptr;

void LateCall() {
  SQLINTEGER value = 0;
  SQLHANDLE fresh = nullptr;
  const bool served = g_get_env_attr(g_env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr) == SQL_SUCCESS &&
                      g_alloc(SQL_HANDLE_ENV, nullptr, &fresh) == SQL_SUCCESS && fresh != nullptr &&
                      g_free(SQL_HANDLE_ENV, fresh) == SQL_SUCCESS && g_free(SQL_HANDLE_ENV, g_second) == SQL_SUCCESS;
  // The rest of the exit runs (the driver's exit steps among it); the other
  // environment is left to the operating system.
  if (!served) _exit(3);
}

class ExitSteps : public ::testing::TestWithParam<const char*> {};

TEST_P(ExitSteps, LateCallsAreServedAndTheLogSaysWhatWasLeft) {
  std::string tmpl = OmbrelTest::TempPattern("ombrel_exit_");
  const std::string dir = mkdtemp(tmpl.data());
  const std::string ini = dir + "/odbc.ini";
  FILE* f = std::fopen(ini.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "[OMBREL_WIDE_SETTINGS]\nLogLevel=DEBUG\nLogPath=%s\n", dir.c_str());
  std::fclose(f);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("ODBCINI", ini.c_str(), 1);
    std::atexit(LateCall);
    // A fresh copy: the library loaded by the other tests already has its
    // driver, built before this exit handler was registered.
    const std::string copy = dir + "/" + GetParam();
    std::filesystem::copy_file(DriverPath(GetParam()), copy);
    void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) _exit(4);
    g_alloc = reinterpret_cast<AllocExitFn>(dlsym(library, "SQLAllocHandle"));
    g_get_env_attr = reinterpret_cast<GetEnvAttrExitFn>(dlsym(library, "SQLGetEnvAttr"));
    g_free = reinterpret_cast<FreeExitFn>(dlsym(library, "SQLFreeHandle"));
    if (g_alloc(SQL_HANDLE_ENV, nullptr, &g_env) != SQL_SUCCESS) _exit(5);
    if (g_alloc(SQL_HANDLE_ENV, nullptr, &g_second) != SQL_SUCCESS) _exit(5);
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".log") continue;
    std::ifstream in(entry.path());
    log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Written after the late calls: the one environment they left.
  EXPECT_NE(log.find("Driver destructor completed, environment handles left to the OS: 1 "), std::string::npos) << log;
  std::filesystem::remove_all(dir);
}

// Process exit while other threads are inside calls: every round is a process
// that keeps four threads calling on 64 live environments and exits while they
// run. A crash, a sanitizer report (exit code 1) or a hang fails the round.
// Rounds, not one run: the window in which the exit steps meet a lookup is
// small.
constexpr int kExitRaceRounds = 40;

[[noreturn]] void ExitWhileCalling(void* library) {
  auto alloc = reinterpret_cast<AllocHandleFn>(dlsym(library, "SQLAllocHandle"));
  auto set_env_attr = reinterpret_cast<SetEnvAttrFn>(dlsym(library, "SQLSetEnvAttr"));
  auto get_env_attr = reinterpret_cast<GetEnvAttrFn>(dlsym(library, "SQLGetEnvAttr"));
  auto get_diag_rec = reinterpret_cast<GetDiagRecFn>(dlsym(library, "SQLGetDiagRec"));
  // Arrays, not vectors: nothing the threads read may be destroyed at exit.
  static SQLHANDLE envs[64];
  for (SQLHANDLE& env : envs) {
    if (alloc(SQL_HANDLE_ENV, nullptr, &env) != SQL_SUCCESS) _exit(5);
    set_env_attr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  static std::atomic<int> calls[4];
  for (int t = 0; t < 4; ++t) {
    std::thread([=] {
      for (unsigned i = 0;; ++i) {
        SQLHANDLE env = envs[(i + t * 16) % 64];
        SQLINTEGER value = 0;
        SQLRETURN rc = get_env_attr(env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr);
        // The handle stays valid through the exit.
        if (rc != SQL_SUCCESS) _exit(6);
        SQLCHAR state[6];
        SQLCHAR message[64];
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        get_diag_rec(SQL_HANDLE_ENV, env, 1, state, &native, message, sizeof message, &length);
        calls[t].fetch_add(1, std::memory_order_relaxed);
      }
    }).detach();
  }
  // Exit once every thread is well inside its loop.
  for (int t = 0; t < 4; ++t) {
    while (calls[t].load(std::memory_order_relaxed) < 200) std::this_thread::yield();
  }
  std::exit(0);
}

// The rounds of one library: loaded once, then each round a fork of this
// still single-threaded process, so a round costs a fork instead of a program
// start and a load of the sanitized library. Each round's exit runs the
// driver's exit steps and the sanitizers' exit checks as an application's
// would. Ends with 0 when every round exited cleanly; otherwise says which
// round failed and how.
[[noreturn]] void ExitRaceRounds(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    _exit(4);
  }
  for (int round = 0; round < kExitRaceRounds; ++round) {
    pid_t child = fork();
    if (child < 0) _exit(7);
    if (child == 0) ExitWhileCalling(library);
    int status = 0;
    if (waitpid(child, &status, 0) != child) _exit(7);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "exit race round %d ended by signal %d\n", round, WTERMSIG(status));
      } else {
        std::fprintf(stderr, "exit race round %d exited with %d\n", round, WEXITSTATUS(status));
      }
      _exit(3);
    }
  }
  _exit(0);
}

// The child is this test program started again with OMBREL_EXIT_RACE_LIBRARY
// set: it runs the rounds before main and never reaches the tests. A fresh
// process, so the sanitizers start as they do for an application, and no
// thread of the test program is copied into the rounds.
const bool kExitRaceChild = [] {
  const char* path = std::getenv("OMBREL_EXIT_RACE_LIBRARY");
  if (path != nullptr) ExitRaceRounds(path);
  return false;
}();

TEST_P(ExitSteps, ExitWhileOtherThreadsCallNeverReadsFreedState) {
  const std::string path = DriverPath(GetParam());
  const std::string variable = "OMBREL_EXIT_RACE_LIBRARY=" + path;
  // The leak checker cannot stop threads that are still running at exit (its
  // tracer faults), and what they hold then is not a leak: it stays off in the
  // child, the address checks stay on.
  const std::string sanitizer = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0";
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.push_back(*e);
  }
  env.push_back(const_cast<char*>(sanitizer.c_str()));
  env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self, nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the rounds' parent ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a round failed: its report is above";
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, ExitSteps, ::testing::Values("libombrelodbc.so", "libombrelodbcw.so"));

}  // namespace

}  // namespace driver_calls_test
