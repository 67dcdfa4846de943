/*
 * Exercises the SDK's start-up and shutdown as an application sees them: how nested and concurrent
 * InitAPI and ShutdownAPI calls pair up, what they log, what a stopped SDK leaves behind and how
 * the process's exit treats calls still in flight. The lifetime cases run their bodies in child
 * processes, because the init count, cJSON's hooks and the exit state are process-wide and would
 * carry over from one case to the next. In the child a Checks object gathers mismatches,
 * CountLines searches what the capturing log system recorded, and the exit code carries the
 * verdict to the parent. Leak checks compare a Snapshot of threads and descriptors from before the
 * first start with one from after a stop. The region case needs no started SDK and runs in the
 * test process itself.
 */
#include "TestLogSystem.h"
#include "ThreadListing.h"

#include <nvx/core/ApiCalls.h>
#include <nvx/core/Globals.h>
#include <nvx/core/Nvx.h>
#include <nvx/core/Region.h>
#include <nvx/core/internal/Cx9MetadataClient.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/crt/Api.h>

#include <nvx/common/error.h>
#include <nvx/io/channel_bootstrap.h>

#include <cjson/cJSON.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Every call of cJSON's hook installer made by the code under test, in order: true installs hooks,
// false restores cJSON's defaults.
static std::vector<bool> g_cjsonHookCalls;
// The two names follow the linker's symbol wrapping: with cJSON_InitHooks wrapped, calls to it
// land in the __wrap_ function, and the __real_ name reaches cJSON's own. Without that link option
// the __real_ reference stays undefined and the test does not link.
extern "C" void __real_cJSON_InitHooks(cJSON_Hooks* hooks);
extern "C" void __wrap_cJSON_InitHooks(cJSON_Hooks* hooks) {
  // cJSON takes a null argument as the request to go back to malloc and free, so the null test
  // alone tells a restore from an installation.
  g_cjsonHookCalls.push_back(hooks != nullptr);
  __real_cJSON_InitHooks(hooks);
}

namespace {

using Nvx::Utils::Logging::LogLevel;
using NvxTest::CapturingLogSystem;

// A case's checks run in the child; what fails is written to stderr and the child exits 1.
class Checks {
 public:
  // A failed check does not end the case: the text is kept and the next statement runs, so one
  // child reports all its mismatches together. A step that would crash after a failed check
  // therefore needs its own guard, as the null tests around the TLS options and the bootstrap
  // show.
  void That(bool condition, const std::string& what) {
    if (!condition) {
      m_failures << what << "\n";
    }
  }
  // The two sides may differ in type, so a literal such as 1u can be compared with a size_t. Both
  // types must be printable to a stream, since a mismatch reports the two values.
  template <typename A, typename B>
  void Equal(const A& expected, const B& actual, const std::string& what) {
    if (!(expected == actual)) {
      std::ostringstream out;
      out << what << ": expected [" << expected << "] got [" << actual << "]";
      That(false, out.str());
    }
  }
  // Runs after the case's own block has closed, so the locals of the case are already destroyed.
  // It ends the child with std::exit, which still runs exit handlers and static destructors; the
  // cases that finish with the SDK started depend on that, because a crash or hang there is part
  // of what they test.
  [[noreturn]] void Exit() {
    const std::string failures = m_failures.str();
    std::cerr << failures << std::flush;
    // The parent accepts exit code 0 only, so a child killed by a signal fails the case just as
    // one with recorded failures does.
    std::exit(failures.empty() ? 0 : 1);
  }

 private:
  std::ostringstream m_failures;
};

// Returns what the command wrote to its standard output, trailing newline included. The command's
// exit status is not looked at, and if the pipe cannot be opened the result is empty, so a caller
// that parses a number must expect std::stoul to throw then.
std::string CommandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

// A line counts when it contains both texts, anywhere and in either order. An empty level is found
// in every line, so passing "" searches all levels; the same parameter also serves to look for a
// tag such as Nvx_Init_Cleanup.
size_t CountLines(const std::vector<std::string>& lines, const std::string& level, const std::string& text) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(level) != std::string::npos && line.find(text) != std::string::npos;
  });
}

// The function captures the shared pointer by value, so the options and their copies keep the log
// system alive, and each call hands out the same object. Lines from several starts in one case
// therefore pile up in one list, and a count covers everything since the case began unless an
// earlier copy of Lines() is searched.
Nvx::SDKOptions TracedOptions(const std::shared_ptr<CapturingLogSystem>& logSystem) {
  Nvx::SDKOptions options;
  options.loggingOptions.logLevel = LogLevel::Trace;
  options.loggingOptions.logSystemFn = [logSystem] { return logSystem; };
  return options;
}

// Each case runs in a fresh child process of this executable.
#define RUN_IN_CHILD(...)                                              \
  GTEST_FLAG_SET(death_test_style, "threadsafe");                       \
  EXPECT_EXIT({ Checks check; __VA_ARGS__; check.Exit(); }, ::testing::ExitedWithCode(0), "")

// Holds the SDK's own version, so it must change with it, as must the literal 1.11.938 in the
// mismatch case.
constexpr char kStartLine[] = "Initiate NVX-SDK-CPP with Version:1.11.938";
constexpr char kTeardownLine[] = "Shutdown NVX-SDK-CPP.";

// Follows the init count through 0, 1, 2, 1, 0. The second InitAPI finds 1 and logs "initialized 1
// times"; the first ShutdownAPI finds 2 and logs that value, the count before it is lowered; only
// the second ShutdownAPI tears down. The lines are copied before that last stop, so the teardown
// has to be looked for in a fresh call of Lines().
TEST(SdkLifetimeTest, NestedStartsAndStopsAreCountedAndLogged) {
  RUN_IN_CHILD({
    auto logSystem = std::make_shared<CapturingLogSystem>();
    const Nvx::SDKOptions options = TracedOptions(logSystem);
    Nvx::InitAPI(options);
    Nvx::InitAPI(options);
    check.That(Nvx::GetApiHandle() != nullptr, "started after the second InitAPI");
    Nvx::ShutdownAPI(options);
    check.That(Nvx::GetApiHandle() != nullptr, "still started after the first ShutdownAPI");
    const auto lines = logSystem->Lines();
    Nvx::ShutdownAPI(options);
    check.Equal(1u, CountLines(lines, "[ERROR]",
                               "NVX-SDK-CPP is already initialized 1 times. Consequent calls to InitAPI are ignored."),
                "already-initialized line");
    check.Equal(1u, CountLines(lines, "[ERROR]",
                               "NVX-SDK-CPP: this call to ShutdownAPI is ignored, current init count = 2"),
                "ignored-shutdown line");
    check.Equal(1u, CountLines(lines, "[INFO]", kStartLine), "one start line");
    check.Equal(1u, CountLines(lines, "Nvx_Init_Cleanup", kStartLine), "start line tag");
    check.Equal(0u, CountLines(logSystem->Lines(), "", "version mismatch"), "no mismatch for 1.11.938");
    check.Equal(1u, CountLines(logSystem->Lines(), "[INFO]", kTeardownLine), "one teardown");
    check.That(Nvx::GetApiHandle() == nullptr, "stopped after the second ShutdownAPI");
  });
}

// Logging is set up by hand, since no start has done it when the stop complains. The check that
// exactly one line exists has to come before the later InitAPI, which adds lines of its own. That
// start then proves the count did not move: had the stray stop left it above 0, the start would be
// reported as already initialized.
TEST(SdkLifetimeTest, ShutdownWithoutStartOnlyComplains) {
  RUN_IN_CHILD({
    auto logSystem = std::make_shared<CapturingLogSystem>();
    Nvx::Utils::Logging::InitializeNVXLogging(logSystem);
    Nvx::ShutdownAPI(TracedOptions(logSystem));
    check.Equal(1u, CountLines(logSystem->Lines(), "[ERROR]",
                               "Unable to ShutdownAPI of NVX-SDK-CPP: the SDK was not initialized."),
                "not-initialised line");
    check.Equal(1u, logSystem->Lines().size(), "nothing else logged");
    // The count stayed 0: a start afterwards is a first start.
    Nvx::InitAPI(TracedOptions(logSystem));
    check.Equal(0u, CountLines(logSystem->Lines(), "", "already initialized"), "count stayed at 0");
    Nvx::ShutdownAPI(TracedOptions(logSystem));
  });
}

// The options carry the version the caller was built against, and lowering the patch number
// imitates an application built with older headers. The detail line names the library's version
// first and the caller's second, 1.11.938 and then 1.11.937. The mismatch is only reported: the
// handle and the TLS defaults must exist as after a matching start.
TEST(SdkLifetimeTest, VersionMismatchIsReportedAndTheSdkStartsAnyway) {
  RUN_IN_CHILD({
    auto logSystem = std::make_shared<CapturingLogSystem>();
    Nvx::SDKOptions options = TracedOptions(logSystem);
    options.sdkVersion.patch = 937;
    Nvx::InitAPI(options);
    const auto lines = logSystem->Lines();
    check.Equal(1u, CountLines(lines, "[ERROR]", "NVX-SDK-CPP version mismatch detected."), "mismatch line");
    check.Equal(
        1u,
        CountLines(lines, "[INFO]",
                   "Initialized NVX-SDK-CPP with version 1.11.938; However, the caller application had been built "
                   "for NVX-SDK-CPP version 1.11.937; ABI is not guaranteed, please don't mix different versions of "
                   "built libraries and different versions of headers and corresponding built libraries."),
        "mismatch detail line");
    check.That(Nvx::GetApiHandle() != nullptr, "started despite the mismatch");
    check.That(Nvx::GetDefaultTlsConnectionOptions() != nullptr, "defaults built despite the mismatch");
    Nvx::ShutdownAPI(options);
  });
}

// Each unusual step here would log an error at another level: the caller's version 1.10.938 does
// not match, the second start is one too many, the first stop is not the last, and the third stop
// finds nothing started. An empty capture thus shows that all these paths cope with there being no
// logger.
TEST(SdkLifetimeTest, LogLevelOffInstallsNoLoggerAndLogsNothing) {
  RUN_IN_CHILD({
    auto logSystem = std::make_shared<CapturingLogSystem>();
    Nvx::SDKOptions options = TracedOptions(logSystem);
    options.loggingOptions.logLevel = LogLevel::Off;
    options.sdkVersion.minor = 10;
    Nvx::InitAPI(options);
    Nvx::InitAPI(options);
    check.That(Nvx::Utils::Logging::GetLogSystem() == nullptr, "no SDK log system");
    Nvx::ShutdownAPI(options);
    Nvx::ShutdownAPI(options);
    Nvx::ShutdownAPI(options);
    check.Equal(0u, logSystem->Lines().size(), "no line at all");
  });
}

// The failure has to leave the init count at 0 and release what was already built. If the count
// stayed at 1, the second InitAPI would be ignored as a repeat and the default bootstrap would be
// missing, which the checks after it look for.
TEST(SdkLifetimeTest, AStartThatThrowsIsUndoneAndTheNextOneStartsAfresh) {
  RUN_IN_CHILD({
    auto logSystem = std::make_shared<CapturingLogSystem>();
    // Out of memory part-way through the start.
    Nvx::SDKOptions failing = TracedOptions(logSystem);
    failing.ioOptions.clientBootstrapFn = []() -> std::shared_ptr<Nvx::Crt::Io::ClientBootstrap> {
      // InitAPI calls this function while it builds the defaults, so the exception passes through
      // a half-finished start.
      throw std::bad_alloc();
    };
    bool threw = false;
    try {
      Nvx::InitAPI(failing);
    } catch (const std::bad_alloc&) {
      // Only std::bad_alloc is accepted: an exception of another type would leave the case's block
      // and fail the child, so the start must pass the original error on unchanged.
      threw = true;
    }
    check.That(threw, "the failed start reaches its caller");
    check.That(Nvx::GetApiHandle() == nullptr, "nothing of the failed start is kept");

    const Nvx::SDKOptions options = TracedOptions(logSystem);
    Nvx::InitAPI(options);
    check.That(Nvx::GetApiHandle() != nullptr, "the next start starts");
    Nvx::Crt::Io::ClientBootstrap* bootstrap = Nvx::GetDefaultClientBootstrap();
    check.That(bootstrap != nullptr && *bootstrap, "with its bootstrap");
    check.Equal(size_t{0}, CountLines(logSystem->Lines(), "", "Consequent calls to InitAPI are ignored."),
                "not taken for a second start");
    Nvx::ShutdownAPI(options);
    check.That(Nvx::GetApiHandle() == nullptr, "and it stops");
  });
}

// Looks at the same services twice, once started and once stopped. The error texts serve as a
// probe for the libraries underneath: a library's messages can be looked up only while its table
// is registered, so "Unknown Error Code" after the stop shows that the library itself was cleaned
// up, not just the SDK's pointers to it.
TEST(SdkLifetimeTest, StartedSdkHoldsTheProcessWideServicesAndStoppedOneNone) {
  RUN_IN_CHILD({
    auto logSystem = std::make_shared<CapturingLogSystem>();
    const Nvx::SDKOptions options = TracedOptions(logSystem);
    Nvx::InitAPI(options);
    check.That(Nvx::GetApiHandle() != nullptr, "API handle");
    check.That(Nvx::Internal::GetCx9MetadataClient() != nullptr, "instance-metadata client");
    Nvx::Crt::Io::TlsConnectionOptions* tls = Nvx::GetDefaultTlsConnectionOptions();
    check.That(tls != nullptr && *tls, "default TLS connection options initialised");
    if (tls != nullptr) {
      const auto& info = tls->GetTlsConnectionInfo();
      // The settings are cast to plain numbers because Equal prints both sides on a mismatch.
      check.Equal(0u, static_cast<unsigned>(info.certificateSource), "certificate source");
      check.Equal(128, static_cast<int>(info.minimumTlsVersion), "minimum version");
      check.Equal(0, static_cast<int>(info.cipherPreference), "cipher preference");
      check.Equal(10000u, tls->GetUnderlyingHandle()->negotiation_timeout_ms, "negotiation timeout");
    }
    Nvx::Crt::Io::ClientBootstrap* bootstrap = Nvx::GetDefaultClientBootstrap();
    check.That(bootstrap != nullptr && *bootstrap, "default client bootstrap valid");
    if (bootstrap != nullptr && *bootstrap) {
      // The expected count is worked out independently of the SDK: half the logical CPUs, but at
      // least one, so 8 CPUs give 4 and a single CPU gives max(1, 0) = 1. This needs python3 on
      // the path; without it the output is empty and std::stoul throws, which fails the child. The
      // trailing newline does no harm, as std::stoul stops at the first character that is no
      // digit.
      const size_t expected = std::stoul(
          CommandOutput("python3 -c 'import os; print(max(1, os.cpu_count() // 2))'"));
      check.Equal(expected, nvx_event_loop_group_get_loop_count(bootstrap->GetUnderlyingHandle()->event_loop_group),
                  "default bootstrap loop threads");
      check.Equal(30u, bootstrap->GetUnderlyingHandle()->host_resolver_config.max_ttl, "resolver lifetime");
    }
    check.Equal(std::string("Topic or filter is invalid."), std::string(nvx_error_str(5128)), "message-queue table");
    check.Equal(std::string("Channel cannot accept input"), std::string(nvx_error_str(0x0400)), "I/O error table");
    check.Equal(std::string("Ruleset was exhausted before finding a matching rule"),
                std::string(nvx_error_str(0x3C08)), "SDK-utilities error table");
    Nvx::ShutdownAPI(options);

    check.Equal(std::string("Unknown Error Code"), std::string(nvx_error_str(0x0400)), "I/O table gone");
    check.Equal(std::string("Unknown Error Code"), std::string(nvx_error_str(0x3C08)), "SDK-utilities table gone");
    check.Equal(std::string("Unknown Error Code"), std::string(nvx_error_str(5128)), "message-queue table gone");
    check.That(Nvx::GetApiHandle() == nullptr, "no API handle");
    check.That(Nvx::GetDefaultClientBootstrap() == nullptr, "no default bootstrap");
    check.That(Nvx::GetDefaultTlsConnectionOptions() == nullptr, "no default TLS options");
    check.That(Nvx::Internal::GetCx9MetadataClient() == nullptr, "no instance-metadata client");
    check.That(Nvx::Crt::ApiAllocator() == Nvx::Crt::DefaultAllocator(), "API allocator is the default again");
  });
}

// The record is cleared just before the start, so only calls from InitAPI onwards count. Either no
// hook is installed and none restored, or one is installed and one restored, with the restore
// last. Were the hooks left in place, the final cJSON_Parse would allocate through a runtime that
// has already been shut down.
TEST(SdkLifetimeTest, CJsonHooksAreLeftToTheRuntimesJsonModuleAndRestored) {
  RUN_IN_CHILD({
    auto logSystem = std::make_shared<CapturingLogSystem>();
    const Nvx::SDKOptions options = TracedOptions(logSystem);
    g_cjsonHookCalls.clear();
    Nvx::InitAPI(options);
    // The runtime's JSON module may install its hooks once; the SDK's start-up adds none of its own.
    const size_t installs = std::count(g_cjsonHookCalls.begin(), g_cjsonHookCalls.end(), true);
    check.That(installs <= 1, "at most the JSON module's own hook installation");
    Nvx::ShutdownAPI(options);
    const size_t restores = std::count(g_cjsonHookCalls.begin(), g_cjsonHookCalls.end(), false);
    check.Equal(installs, restores, "every installation undone");
    check.That(g_cjsonHookCalls.empty() || !g_cjsonHookCalls.back(), "defaults last");
    // cJSON still works on its own allocator after the SDK is gone.
    cJSON* value = cJSON_Parse("{\"a\":[1,2,3]}");
    check.That(value != nullptr, "cJSON parses after shutdown");
    cJSON_Delete(value);
  });
}

struct ProcessState {
  // A multiset, because threads often share a name: with a plain set, a second leaked thread of
  // the same name would go unnoticed.
  std::multiset<std::string> threadNames;
  // number -> the open file it refers to (device and inode), not its path: a descriptor
  // inherited from the test runner may be renamed under it while the test runs (ctest renames
  // its log when it finishes another test), which leaves the descriptor as it was.
  std::map<std::string, std::string> descriptors;
};

// A file that cannot be opened yields an empty string, not an error. That happens in Snapshot when
// a thread ends between the listing of its directory and the reading of its name.
std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Reads Linux's /proc listings of the calling process. The listing is not atomic, so threads that
// are just starting or ending may or may not appear; callers that have just joined threads go
// through SnapshotOnceSettled. A directory that cannot be opened leaves its part of the state
// empty.
ProcessState Snapshot() {
  ProcessState state;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] != '.') {
        state.threadNames.insert(ReadFirstLine(std::string("/proc/self/task/") + entry->d_name + "/comm"));
      }
    }
    closedir(tasks);
  }
  if (DIR* fds = opendir("/proc/self/fd")) {
    // Listing the directory takes a descriptor of its own, which shows up in the listing. It is
    // left out, since it belongs to the snapshot and not to the state being measured.
    const int own = dirfd(fds);
    while (dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) {
        continue;
      }
      char target[4096] = {};
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      // readlink adds no terminator and returns -1 on failure, so the text is built from the
      // returned length, with a failure giving an empty string.
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      const std::string text(target, n > 0 ? static_cast<size_t>(n) : 0);
      // The random device is opened once per process and kept on purpose.
      struct stat file;
      if (text != "/dev/urandom") {
        // stat follows the link to the open file itself, so device 2049 and inode 77 are stored as
        // "2049:77" whatever path the file has by now. If stat fails, the link's text stands in,
        // so the descriptor is still listed.
        state.descriptors[entry->d_name] =
            stat(link.c_str(), &file) == 0
                ? std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino)
                : text;
      }
    }
    closedir(fds);
  }
  return state;
}

// Both containers are sorted, so equal states give equal text in whatever order /proc listed them.
// That lets the text serve as the comparison key in SnapshotOnceSettled and as the readable
// message when a check fails.
std::string Describe(const ProcessState& state) {
  std::ostringstream out;
  out << state.threadNames.size() << " threads:";
  for (const auto& name : state.threadNames) out << " " << name;
  out << "; fds:";
  for (const auto& [fd, target] : state.descriptors) out << " " << fd << "->" << target;
  return out.str();
}

// The state before any start-up. A thread has run first: a sanitizer's own helper thread, started
// with the first thread, is no thread of ours. The kernel drops an ended thread from /proc a moment
// after its join has returned, so the snapshot waits until that one is no longer listed.
ProcessState Baseline() {
  NvxTest::RunAThreadToItsEnd();
  return Snapshot();
}

// A snapshot taken after threads were joined: it is taken again while it differs from the expected state,
// for as long as joined threads may still be listed (bounded, for a thread that never ends).
ProcessState SnapshotOnceSettled(const ProcessState& expected) {
  const std::string want = Describe(expected);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  ProcessState state = Snapshot();
  while (Describe(state) != want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    state = Snapshot();
  }
  return state;
}

// Both rounds are compared with the same state from before the first start, so something left
// behind once is caught as well as something that grows with each start. The second round also
// shows that a start after a full stop works.
TEST(SdkLifetimeTest, StartAndStopLeaveNoThreadOrDescriptorBehind) {
  RUN_IN_CHILD({
    auto logSystem = std::make_shared<CapturingLogSystem>();
    const Nvx::SDKOptions options = TracedOptions(logSystem);
    const ProcessState before = Baseline();
    for (int round = 0; round < 2; ++round) {
      Nvx::InitAPI(options);
      // The callback refers to this local promise, so the round must not end before the callback
      // has run; waiting on the future below ensures that.
      std::promise<int> resolved;
      // The static default resolver is created on demand, outside what InitAPI itself was asked
      // for, so the stop has to take down its threads and descriptors too.
      Nvx::Crt::Io::HostResolver* resolver = Nvx::Crt::ApiHandle::GetOrCreateStaticDefaultHostResolver();
      const bool started = resolver != nullptr &&
                           resolver->ResolveHost("localhost", [&resolved](Nvx::Crt::Io::HostResolver&,
                                                                          const Nvx::Crt::Vector<nvx_host_address>&,
                                                                          int error) { resolved.set_value(error); });
      check.That(started, "lookup started");
      // If no lookup was started, no callback would ever fulfil the promise and waiting on it
      // would block forever.
      if (started) {
        check.Equal(0, resolved.get_future().get(), "localhost resolved");
      }
      Nvx::ShutdownAPI(options);
      const ProcessState after = SnapshotOnceSettled(before);
      check.Equal(Describe(before), Describe(after), "process state after round " + std::to_string(round));
    }
  });
}

// A thread reaches the barrier only after its own stop of the previous round, so the init count is
// 0 whenever the barrier opens, and each round needs at least one real start: 50 or more over 50
// rounds. There can be more, up to 8 * 50 = 400, when one thread stops the SDK before another
// starts it. The exact number depends on scheduling, so the case requires only that minimum and
// one teardown for each start.
TEST(SdkLifetimeTest, ConcurrentStartsAndStopsBuildAndTearDownInPairs) {
  RUN_IN_CHILD({
    auto logSystem = std::make_shared<CapturingLogSystem>();
    const Nvx::SDKOptions options = TracedOptions(logSystem);
    const ProcessState before = Baseline();
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    std::barrier sync(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
          // Releases all eight threads together, to make their starts and stops overlap as much as
          // possible.
          sync.arrive_and_wait();
          Nvx::InitAPI(options);
          Nvx::ShutdownAPI(options);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    const auto lines = logSystem->Lines();
    const size_t starts = CountLines(lines, "[INFO]", kStartLine);
    check.That(starts >= static_cast<size_t>(kRounds), "at least one start per round");
    check.Equal(starts, CountLines(lines, "[INFO]", kTeardownLine), "as many teardowns as starts");
    check.That(Nvx::GetApiHandle() == nullptr, "stopped at the end");
    check.Equal(Describe(before), Describe(SnapshotOnceSettled(before)), "process state at the end");
  });
}

// The child ends with a task still scheduled and a lookup that nobody waits for. Both callbacks
// capture nothing, so a late run touches no local that is already gone. The time check is made
// after the child has ended: it catches a slow exit, but does not cut short one that hangs.
TEST(SdkLifetimeTest, ReturningFromMainWhileStartedAndBusyExitsCleanly) {
  const auto started = std::chrono::steady_clock::now();
  RUN_IN_CHILD({
    auto logSystem = std::make_shared<CapturingLogSystem>();
    Nvx::InitAPI(TracedOptions(logSystem));
    Nvx::Crt::Io::EventLoopGroup* group = Nvx::Crt::ApiHandle::GetOrCreateStaticDefaultEventLoopGroup();
    Nvx::Crt::Io::EventLoop loop(nvx_event_loop_group_get_next_loop(group->GetUnderlyingHandle()));
    loop.Schedule([](Nvx::Crt::Io::TaskStatus) {}, 3600ull * 1000000000ull);
    Nvx::Crt::Io::HostResolver* resolver = Nvx::Crt::ApiHandle::GetOrCreateStaticDefaultHostResolver();
    resolver->ResolveHost("localhost", [](Nvx::Crt::Io::HostResolver&, const Nvx::Crt::Vector<nvx_host_address>&,
                                          int) {});
    // No ShutdownAPI: the process ends with the SDK running.
  });
  // Waiting for the scheduled task would take an hour; the bound leaves room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
}

// ---- The process's exit while calls use the SDK ----

// A call counted in on a thread of its own until Finish().
class CallOnAnotherThread {
 public:
  // Returns only after the new thread has built its ApiCallScope and reported the result, so the
  // call is already counted when the next statement of the case runs. The thread keeps a pointer
  // to this object, which must therefore stay where it is until Finish has joined it.
  CallOnAnotherThread() {
    std::promise<bool> entered;
    auto result = entered.get_future();
    m_thread = std::thread([this, &entered] {
      // The scope lives until the thread's function returns, so the call stays counted during the
      // whole wait below.
      const Nvx::ApiCallScope call;
      entered.set_value(call.Entered());
      m_finish.get_future().wait();
    });
    m_entered = result.get();
  }
  // A case may end without calling Finish; destroying a thread that is still joinable would
  // terminate the process.
  ~CallOnAnotherThread() { Finish(); }
  bool Entered() const { return m_entered; }
  // Once the join returns, the scope has been destroyed and the call is no longer counted, so
  // callers may check the count straight away. The joinable test makes a second call, such as the
  // destructor's, do nothing; setting the promise twice would throw.
  void Finish() {
    if (m_thread.joinable()) {
      m_finish.set_value();
      m_thread.join();
    }
  }

 private:
  std::promise<void> m_finish;
  std::thread m_thread;
  bool m_entered = false;
};

// The inner block ends before the teardown, so nothing is in flight and even a bound of 0 ms is
// enough for it to succeed. From then on the refusal is permanent for the process: new scopes do
// not count in and InitAPI throws, so no ShutdownAPI follows.
TEST(SdkLifetimeTest, AnExitWithNoCallInFlightTearsTheSdkDownAndRefusesLaterCalls) {
  RUN_IN_CHILD({
    auto logSystem = std::make_shared<CapturingLogSystem>();
    const Nvx::SDKOptions options = TracedOptions(logSystem);
    Nvx::InitAPI(options);
    {
      // A call that has left is no longer counted.
      const Nvx::ApiCallScope call;
      check.That(call.Entered(), "a call counts in while the SDK runs");
      check.Equal(size_t{1}, Nvx::Internal::ApiCallsInFlight(), "counted");
    }
    check.That(Nvx::Internal::TearDownForProcessExit(std::chrono::milliseconds(0)), "torn down");
    check.That(Nvx::GetApiHandle() == nullptr, "no API handle");
    check.That(Nvx::GetDefaultClientBootstrap() == nullptr, "no default bootstrap");
    const Nvx::ApiCallScope late;
    check.That(!late.Entered(), "a call after the exit began is refused");
    check.Equal(size_t{0}, Nvx::Internal::ApiCallsInFlight(), "a refused call is not counted");
    bool refused = false;
    try {
      Nvx::InitAPI(options);
    } catch (const std::runtime_error&) {
      refused = true;
    }
    check.That(refused, "no start once the exit began");
    check.That(Nvx::GetApiHandle() == nullptr, "still stopped");
  });
}

// The exit counts as begun even though the teardown gave up, and that has two effects: new calls
// are refused, and the ShutdownAPI that brings the init count to 0 leaves everything standing. The
// refused scope is still alive when the last count is taken, and 0 there shows that it never added
// to it.
TEST(SdkLifetimeTest, AnExitUnderARunningCallLeavesTheSdkToTheProcessEnd) {
  RUN_IN_CHILD({
    auto logSystem = std::make_shared<CapturingLogSystem>();
    const Nvx::SDKOptions options = TracedOptions(logSystem);
    Nvx::InitAPI(options);
    CallOnAnotherThread running;
    check.That(running.Entered(), "the running call counted in");
    // The wait for it runs out at once: nothing is torn down under it.
    check.That(!Nvx::Internal::TearDownForProcessExit(std::chrono::milliseconds(0)), "left to the process's end");
    check.That(Nvx::GetApiHandle() != nullptr, "API handle kept");
    check.That(Nvx::GetDefaultClientBootstrap() != nullptr && *Nvx::GetDefaultClientBootstrap(), "bootstrap kept");
    check.That(Nvx::GetDefaultTlsConnectionOptions() != nullptr, "TLS options kept");
    check.That(Nvx::ProcessExitBegun(), "the exit began");
    const Nvx::ApiCallScope late;
    check.That(!late.Entered(), "a new call is refused");
    // The last user's stop does not tear down what the running call reads either.
    Nvx::ShutdownAPI(options);
    check.That(Nvx::GetApiHandle() != nullptr, "the stop during the exit leaves the SDK");
    check.That(Nvx::GetDefaultClientBootstrap() != nullptr, "and its bootstrap");
    running.Finish();
    check.Equal(size_t{0}, Nvx::Internal::ApiCallsInFlight(), "the call left");
    // The process ends here with the SDK running; the exit handler finds nothing counted and nothing started.
  });
}

// The teardown runs on another thread because it blocks until the running call leaves.
// std::launch::async is needed for that: a deferred task would start only at get(), and the loop
// waiting for the exit to begin would never end. Finish must also come before get(), or the
// teardown would sit out its ten minutes and give up.
TEST(SdkLifetimeTest, AnExitWaitsForACallThatEndsWithinItsBound) {
  RUN_IN_CHILD({
    auto logSystem = std::make_shared<CapturingLogSystem>();
    Nvx::InitAPI(TracedOptions(logSystem));
    CallOnAnotherThread running;
    // The bound is far longer than the case: the call's end, not the bound, ends the wait.
    auto exiting = std::async(std::launch::async,
                              [] { return Nvx::Internal::TearDownForProcessExit(std::chrono::minutes(10)); });
    while (!Nvx::ProcessExitBegun()) std::this_thread::yield();
    check.That(Nvx::GetApiHandle() != nullptr, "nothing torn down while the call runs");
    running.Finish();
    check.That(exiting.get(), "torn down once the call left");
    check.That(Nvx::GetApiHandle() == nullptr, "no API handle");
  });
}

// With stopping at exit switched off, TearDownForProcessExit returns false as it does under a
// running call, but ProcessExitBegun tells the two apart: it stays false here. Calls, stops and
// starts therefore go on as before. The teardown line is counted before the second start, so it
// covers the first stop alone.
TEST(SdkLifetimeTest, AHostThatKeepsTheSdkThroughItsExitHasItsCallsServedAndStopsItAsDuringMain) {
  RUN_IN_CHILD({
    auto logSystem = std::make_shared<CapturingLogSystem>();
    const Nvx::SDKOptions options = TracedOptions(logSystem);
    Nvx::SetStopAtProcessExit(false);
    Nvx::InitAPI(options);
    // The exit's handler, with no call in flight, refuses nothing and stops nothing.
    check.That(!Nvx::Internal::TearDownForProcessExit(std::chrono::milliseconds(0)), "left running");
    check.That(!Nvx::ProcessExitBegun(), "no exit begun for the SDK");
    check.That(Nvx::GetApiHandle() != nullptr, "API handle kept");
    check.That(Nvx::GetDefaultClientBootstrap() != nullptr && *Nvx::GetDefaultClientBootstrap(), "bootstrap kept");
    {
      // A host's clean-up that runs after it: its calls count in as before.
      const Nvx::ApiCallScope late;
      check.That(late.Entered(), "a call after the exit's handler is served");
    }
    // The host's last stop (its last connection freed in a static destructor) stops the SDK as during
    // main, and a later start works too.
    Nvx::ShutdownAPI(options);
    check.That(Nvx::GetApiHandle() == nullptr, "stopped by the last stop");
    check.Equal(size_t{1}, CountLines(logSystem->Lines(), "[INFO]", kTeardownLine), "one teardown");
    Nvx::InitAPI(options);
    check.That(Nvx::GetApiHandle() != nullptr, "started again");
    Nvx::ShutdownAPI(options);
    check.That(Nvx::GetApiHandle() == nullptr, "and stopped");
  });
}

TEST(RegionTest, SignerRegionAndFipsForms) {
  using Nvx::Region::ComputeSignerRegion;
  using Nvx::Region::IsFipsRegion;
  // Each row gives a region, the region to sign for and whether it is a FIPS form. A "fips-"
  // prefix or "-fips" suffix is dropped, so both forms of r1 sign for r1, while a bare "fips" has
  // no dash and stays an ordinary name. The pseudo-regions sign for the default region, and
  // "fips-nvx-global" shows the two rules combined.
  const struct {
    const char* region;
    const char* signer;
    bool fips;
  } cases[] = {
      {"fips-r1", "r1", true},
      {"r1-fips", "r1", true},
      {"fips", "fips", false},
      {"r1", "r1", false},
      {"", "", false},
      {Nvx::Region::NVX_GLOBAL, Nvx::Region::NVX_DEFAULT_REGION, false},
      {"fips-nvx-global", Nvx::Region::NVX_DEFAULT_REGION, true},
      {Nvx::Region::ZIB_EXTERNAL_1, Nvx::Region::NVX_DEFAULT_REGION, false},
  };
  for (const auto& c : cases) {
    // The region is added to the message because all rows share this line, and a failure would not
    // otherwise say which one it was.
    EXPECT_EQ(c.signer, ComputeSignerRegion(c.region)) << c.region;
    EXPECT_EQ(c.fips, IsFipsRegion(c.region)) << c.region;
  }
}

}  // namespace
