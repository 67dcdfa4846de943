#include "TestLogSystem.h"

#include <nvx/core/platform/Security.h>
#include <nvx/core/utils/Array.h>
#include <nvx/core/utils/Outcome.h>
#include <nvx/core/utils/logging/CRTLogSystem.h>
#include <nvx/core/utils/logging/DefaultLogSystem.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/memory/MemorySystemInterface.h>
#include <nvx/core/utils/memory/NvxMemory.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace memory_logging_test {

using namespace Nvx::Utils::Logging;

namespace {

struct Base {
  virtual ~Base() = default;
  int base = 1;
};
struct Other {
  virtual ~Other() = default;
  int other = 2;
};
struct Derived : Other, Base {
  explicit Derived(int* counter) : m_counter(counter) {}
  ~Derived() override { ++*m_counter; }
  int* m_counter;
};

}  // namespace

TEST(Memory, EntryPointsAndDefaultSystem) {
  Nvx::Free(nullptr);
  Nvx::MemRelease(nullptr, nullptr);
  void* block = Nvx::Malloc("tag", 16);
  ASSERT_NE(nullptr, block);
  Nvx::Free(block);

  auto* memorySystem = Nvx::Utils::Memory::GetDefaultMemorySystem();
  void* plain = memorySystem->AllocateMemory(10, 1);
  void* aligned = memorySystem->AllocateMemory(10, 64);
  ASSERT_NE(nullptr, plain);
  ASSERT_NE(nullptr, aligned);
  EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(aligned) % 64);
  memorySystem->FreeMemory(plain);
  memorySystem->FreeMemory(aligned);

  Nvx::Utils::Memory::InitializeNVXMemorySystem(*memorySystem);
  EXPECT_EQ(nullptr, Nvx::Utils::Memory::GetMemorySystem());
  Nvx::Utils::Memory::ShutdownNVXMemorySystem();
}

TEST(Memory, DeleteThroughSecondBaseFreesTheCompleteObject) {
  int destroyed = 0;
  Base* object = Nvx::New<Derived>("tag", &destroyed);
  Nvx::Delete(object);  // ASan reports a bad free if the base's address were freed
  EXPECT_EQ(1, destroyed);
  {
    auto shared = Nvx::MakeShared<Derived>("tag", &destroyed);
  }
  EXPECT_EQ(2, destroyed);
  Nvx::Delete<Derived>(nullptr);
}

namespace {
struct ThrowsOnConstruction {
  ThrowsOnConstruction() { throw std::runtime_error("refused"); }
};
}  // namespace

TEST(Memory, NewReleasesTheBlockWhenTheConstructorThrows) {
  // LeakSanitizer reports the block at exit if it were kept.
  EXPECT_THROW(Nvx::New<ThrowsOnConstruction>("tag"), std::runtime_error);
}

namespace {
// Larger than any process can have: its block is never there.
struct Unallocatable {
  unsigned char bytes[std::size_t{1} << 46];
};
}  // namespace

// Sets a sanitizer's options for the children started in its scope, and puts them back after.
class ChildSanitizerOption {
 public:
  ChildSanitizerOption(const char* variable, const char* option) : m_variable(variable) {
    const char* value = std::getenv(variable);
    m_had = value != nullptr;
    m_saved = m_had ? value : "";
    setenv(variable, (m_saved + ":" + option).c_str(), 1);
  }
  ~ChildSanitizerOption() {
    if (m_had) {
      setenv(m_variable, m_saved.c_str(), 1);
    } else {
      unsetenv(m_variable);
    }
  }

 private:
  const char* m_variable;
  bool m_had = false;
  std::string m_saved;
};

TEST(Memory, NewPointersAndArraysThrowBadAllocWhenTheBlockIsNotThere) {
  // In a child: the sanitizers must be told to return null rather than report the request.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ChildSanitizerOption asan("ASAN_OPTIONS", "allocator_may_return_null=1");
  ChildSanitizerOption tsan("TSAN_OPTIONS", "allocator_may_return_null=1");
  EXPECT_EXIT(
      {
        int code = 0;
        for (int kind = 0; kind < 5; ++kind) {
          try {
            if (kind == 0) code |= Nvx::New<Unallocatable>("tag") == nullptr ? 1 : 64;
            if (kind == 1) code |= Nvx::MakeShared<Unallocatable>("tag") == nullptr ? 2 : 64;
            if (kind == 2) code |= Nvx::MakeUnique<Unallocatable>("tag") == nullptr ? 4 : 64;
            if (kind == 3) code |= Nvx::Utils::Array<unsigned char>(sizeof(Unallocatable)).GetLength() == 0 ? 8 : 64;
            // Bytes that overflow a size: no block of the wrapped size with more elements built into it.
            if (kind == 4) code |= Nvx::Utils::Array<std::string>(SIZE_MAX / 4).GetLength() == 0 ? 16 : 64;
          } catch (const std::bad_alloc&) {
          }
        }
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Memory, SecureMemClear) {
  unsigned char secret[4] = {1, 2, 3, 4};
  Nvx::Security::SecureMemClear(secret, 0);
  EXPECT_EQ(1, secret[0]);
  Nvx::Security::SecureMemClear(secret, 3);
  EXPECT_EQ(0, secret[0]);
  EXPECT_EQ(0, secret[2]);
  EXPECT_EQ(4, secret[3]);
}

TEST(Array, SizesCopiesAndMoves) {
  Nvx::Utils::ByteBuffer empty(0);
  EXPECT_EQ(nullptr, empty.GetUnderlyingData());
  EXPECT_EQ(0u, empty.GetLength());

  Nvx::Utils::Array<std::string> texts(3);
  texts[0] = "a";
  texts[2] = "c";
  Nvx::Utils::Array<std::string> copy(texts);
  EXPECT_EQ(3u, copy.GetLength());
  EXPECT_EQ("c", copy[2]);
  Nvx::Utils::Array<std::string> moved(std::move(copy));
  EXPECT_EQ(0u, copy.GetLength());
  EXPECT_EQ(nullptr, copy.GetUnderlyingData());
  EXPECT_EQ("a", moved[0]);
  EXPECT_TRUE(moved == texts);
}

TEST(Logging, LevelNames) {
  const std::pair<int, const char*> table[] = {{0, "OFF"},  {1, "FATAL"}, {2, "ERROR"}, {3, "WARN"},
                                               {4, "INFO"}, {5, "DEBUG"}, {6, "TRACE"}, {7, ""}};
  for (const auto& row : table) {
    EXPECT_STREQ(row.second, GetLogLevelName(static_cast<LogLevel>(row.first)));
  }
}

TEST(Logging, PrefixLine) {
  using namespace std::chrono;
  // 2021-01-01 13:05:09.007 UTC
  const system_clock::time_point at{seconds(1609506309) + milliseconds(7)};
  const std::string prefix = FormattedLogSystem::CreateLogPrefixLine(LogLevel::Info, "Tag", 0, at);
  EXPECT_EQ(0u, prefix.find("[INFO] 2021-01-01 13:05:09.007 Tag [0x"));
  EXPECT_TRUE(std::regex_match(prefix, std::regex(R"(\[INFO\] .{23} Tag \[0x[0-9a-f]+\] )")));
  EXPECT_EQ(0u, FormattedLogSystem::CreateLogPrefixLine(static_cast<LogLevel>(0), "T", 0, at).find("[UNKNOWN] 2021"));
  EXPECT_EQ(0u, FormattedLogSystem::CreateLogPrefixLine(static_cast<LogLevel>(7), "T", 0, at).find("[UNKNOWN] 2021"));
  const system_clock::time_point late{seconds(1609506309) + milliseconds(999) + microseconds(999)};
  EXPECT_NE(std::string::npos, FormattedLogSystem::CreateLogPrefixLine(LogLevel::Trace, "T", 0, late).find(":09.999 T"));
}

TEST(Logging, FormattedLinesAndStreams) {
  NvxTest::CapturingLogSystem log(LogLevel::Trace);
  log.Log(LogLevel::Error, "Tag", "value %d and %s", 42, "text");
  std::ostringstream message;
  message << "streamed " << 7;
  log.LogStream(LogLevel::Fatal, "Other", message);
  auto lines = log.Lines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(0u, lines[0].find("[ERROR] "));
  EXPECT_NE(std::string::npos, lines[0].find(" Tag ["));
  EXPECT_EQ("value 42 and text\n", lines[0].substr(lines[0].find("] ", lines[0].find(" Tag [")) + 2));
  EXPECT_EQ("streamed 7\n", lines[1].substr(lines[1].size() - 11));
  EXPECT_EQ(1, log.Flushes());  // a Fatal stream message flushes
  log.Stop();
  EXPECT_EQ(LogLevel::Off, log.GetLogLevel());
}

TEST(Logging, MacrosHonourTheLevel) {
  NvxTest::ScopedCapture capture(LogLevel::Warn);
  NVX_LOGSTREAM_INFO("T", "not written");
  NVX_LOGSTREAM_WARN("T", "written " << 1);
  NVX_LOG(LogLevel::Debug, "T", "%s", "not written");
  NVX_LOG(LogLevel::Error, "T", "%s", "also written");
  auto lines = capture->Lines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("written 1\n"));
  EXPECT_NE(std::string::npos, lines[1].find("also written\n"));
}

TEST(Logging, PushAndPopLogger) {
  auto first = std::make_shared<NvxTest::CapturingLogSystem>();
  auto second = std::make_shared<NvxTest::CapturingLogSystem>();
  InitializeNVXLogging(first);
  PushLogger(second);
  EXPECT_EQ(second.get(), GetLogSystem());
  PopLogger();
  EXPECT_EQ(first.get(), GetLogSystem());
  ShutdownNVXLogging();
  EXPECT_EQ(nullptr, GetLogSystem());
  EXPECT_EQ(1, first.use_count());
  EXPECT_EQ(1, second.use_count());
}

namespace {

// Answers whatever level the test stores, without telling the logging core: it stands for any log
// system that is not a FormattedLogSystem.
class UntrackedLogSystem : public LogSystemInterface {
 public:
  std::atomic<LogLevel> level{LogLevel::Off};
  std::atomic<int> messages{0};
  LogLevel GetLogLevel() const override { return level.load(); }
  void Log(LogLevel, const char*, const char*, ...) override { ++messages; }
  void vaLog(LogLevel, const char*, const char*, va_list) override { ++messages; }
  void LogStream(LogLevel, const char*, const Nvx::OStringStream&) override { ++messages; }
  void Flush() override {}
};

// Logs one stream message at the level and says whether its text was built.
bool Built(LogLevel level) {
  bool built = false;
  auto mark = [&built] {
    built = true;
    return "m";
  };
  NVX_LOGSTREAM(level, "T", mark());
  return built;
}

}  // namespace

TEST(LoggingGate, FollowsInstallsSwapsAndLevelChanges) {
  ShutdownNVXLogging();
  // Nothing installed: no level passes and no message is built.
  for (LogLevel level : {LogLevel::Fatal, LogLevel::Info, LogLevel::Trace}) {
    EXPECT_FALSE(LogLevelMayPass(level));
    EXPECT_FALSE(Built(level));
  }

  auto first = std::make_shared<NvxTest::CapturingLogSystem>(LogLevel::Info);
  InitializeNVXLogging(first);
  EXPECT_TRUE(LogLevelMayPass(LogLevel::Info));
  EXPECT_FALSE(LogLevelMayPass(LogLevel::Debug));
  EXPECT_FALSE(Built(LogLevel::Debug));
  // A level raised on the installed system is seen by the very next call.
  first->SetLogLevel(LogLevel::Debug);
  EXPECT_TRUE(Built(LogLevel::Debug));
  EXPECT_TRUE(first->HasLine("[DEBUG]", "m"));
  first->SetLogLevel(LogLevel::Off);
  EXPECT_FALSE(LogLevelMayPass(LogLevel::Fatal));
  first->SetLogLevel(LogLevel::Warn);
  first->Stop();
  EXPECT_FALSE(LogLevelMayPass(LogLevel::Fatal));
  first->SetLogLevel(LogLevel::Info);

  // A second system set in front: the gate takes its level; changes of the one set aside do not
  // open the gate, and popping brings back the level the first has by then.
  auto second = std::make_shared<NvxTest::CapturingLogSystem>(LogLevel::Error);
  PushLogger(second);
  EXPECT_FALSE(LogLevelMayPass(LogLevel::Warn));
  first->SetLogLevel(LogLevel::Trace);
  EXPECT_FALSE(LogLevelMayPass(LogLevel::Warn));
  EXPECT_FALSE(Built(LogLevel::Trace));
  PopLogger();
  EXPECT_TRUE(Built(LogLevel::Trace));
  // Replacing: the new system's level, not the old one's.
  auto third = std::make_shared<NvxTest::CapturingLogSystem>(LogLevel::Fatal);
  InitializeNVXLogging(third);
  EXPECT_TRUE(LogLevelMayPass(LogLevel::Fatal));
  EXPECT_FALSE(LogLevelMayPass(LogLevel::Error));
  // A level changed on a system no longer installed leaves the gate alone.
  first->SetLogLevel(LogLevel::Trace);
  EXPECT_FALSE(LogLevelMayPass(LogLevel::Error));
  ShutdownNVXLogging();
  EXPECT_FALSE(LogLevelMayPass(LogLevel::Fatal));
  EXPECT_FALSE(Built(LogLevel::Fatal));
}

TEST(LoggingGate, ALogSystemThatReportsNoChangesIsAskedAtEveryCall) {
  auto untracked = std::make_shared<UntrackedLogSystem>();
  InitializeNVXLogging(untracked);
  EXPECT_TRUE(LogLevelMayPass(LogLevel::Trace));
  NVX_LOGSTREAM_DEBUG("T", "off");
  EXPECT_EQ(0, untracked->messages.load());
  // Its own level changes without a word to the core; the next message still follows it.
  untracked->level.store(LogLevel::Debug);
  NVX_LOGSTREAM_DEBUG("T", "on");
  NVX_LOG(LogLevel::Debug, "T", "%s", "on");
  NVX_LOGSTREAM_TRACE("T", "off");
  EXPECT_EQ(2, untracked->messages.load());
  ShutdownNVXLogging();
}

TEST(LoggingGate, LevelChangesRacingSwapsAndWriters) {
  auto formatted = std::make_shared<NvxTest::CapturingLogSystem>(LogLevel::Off);
  InitializeNVXLogging(formatted);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&stop] {
      while (!stop.load()) {
        NVX_LOGSTREAM_DEBUG("T", "racing");
      }
    });
  }
  threads.emplace_back([&stop, formatted] {
    bool on = false;
    while (!stop.load()) {
      formatted->SetLogLevel((on = !on) ? LogLevel::Debug : LogLevel::Off);
    }
  });
  for (int round = 0; round < 40; ++round) {
    if (round % 2 == 0) {
      PushLogger(std::make_shared<NvxTest::CapturingLogSystem>(LogLevel::Error));
      EXPECT_FALSE(LogLevelMayPass(LogLevel::Warn));
      PopLogger();
    } else {
      InitializeNVXLogging(formatted);
    }
  }
  stop.store(true);
  for (auto& thread : threads) {
    thread.join();
  }
  // Once the racing changes are over, the gate holds the installed system's final level.
  formatted->SetLogLevel(LogLevel::Info);
  EXPECT_TRUE(LogLevelMayPass(LogLevel::Info));
  EXPECT_FALSE(LogLevelMayPass(LogLevel::Debug));
  formatted->SetLogLevel(LogLevel::Debug);
  EXPECT_TRUE(Built(LogLevel::Debug));
  ShutdownNVXLogging();
}

namespace {

// Records into a buffer that its destructor poisons, so a write after release shows up under ASan.
class FragileLogSystem : public NvxTest::CapturingLogSystem {
 public:
  FragileLogSystem() : m_alive(new std::atomic<bool>(true)) {}
  ~FragileLogSystem() override {
    m_alive->store(false);
    delete m_alive;
    m_alive = nullptr;
  }
  void Flush() override {
    if (!m_alive->load()) {
      std::abort();
    }
  }

 private:
  std::atomic<bool>* m_alive;
};

}  // namespace

TEST(Logging, SwappingKeepsTheOldLogSystemAliveForItsWriters) {
  std::atomic<bool> stop{false};
  InitializeNVXLogging(std::make_shared<FragileLogSystem>());
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&stop] {
      while (!stop.load()) {
        LogSystemHold hold;
        if (hold.Get() != nullptr) {
          hold.Get()->Flush();
          hold.Get()->Log(LogLevel::Info, "T", "%s", "x");
        }
      }
    });
  }
  for (int swap = 0; swap < 60; ++swap) {
    if (swap % 3 == 0) {
      PushLogger(std::make_shared<FragileLogSystem>());
    } else if (swap % 3 == 1) {
      PopLogger();
    } else {
      InitializeNVXLogging(std::make_shared<FragileLogSystem>());
    }
  }
  stop.store(true);
  for (auto& writer : writers) {
    writer.join();
  }
  ShutdownNVXLogging();
  EXPECT_EQ(nullptr, GetLogSystem());
}

TEST(Logging, DefaultCrtLogSystemForwardsToTheSdkLogSystem) {
  DefaultCRTLogSystem crtLog(LogLevel::Trace);
  EXPECT_EQ(LogLevel::Off, crtLog.GetLogLevel());
  {
    NvxTest::ScopedCapture capture(LogLevel::Debug);
    EXPECT_EQ(LogLevel::Debug, crtLog.GetLogLevel());
    auto call = [&crtLog](LogLevel level, const char* format, ...) {
      va_list args;
      va_start(args, format);
      crtLog.Log(level, "subject-name", format, args);
      va_end(args);
    };
    call(LogLevel::Fatal, "runtime says %d", 5);
    auto lines = capture->Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find(" subject-name ["));
    EXPECT_NE(std::string::npos, lines[0].find("runtime says 5\n"));
    EXPECT_EQ(1, capture->Flushes());
  }
}

namespace {

// A stream whose text other threads can wait for.
class WatchedBuffer : public std::stringbuf {
 public:
  std::string WaitFor(std::size_t lines, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_for(lock, timeout, [&] { return Count() >= lines; });
    return m_text;
  }
  std::size_t Lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return Count();
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text.append(s, static_cast<std::size_t>(n));
    m_cv.notify_all();
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      char ch = static_cast<char>(c);
      xsputn(&ch, 1);
    }
    return c;
  }

 private:
  std::size_t Count() const {
    std::size_t count = 0;
    for (char c : m_text) count += c == '\n';
    return count;
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::string m_text;
};

struct WatchedStream {
  std::shared_ptr<WatchedBuffer> buffer = std::make_shared<WatchedBuffer>();
  std::shared_ptr<std::ostream> stream = std::make_shared<std::ostream>(buffer.get());
};

}  // namespace

TEST(DefaultLogSystem, LinesWaitForAFullBatchOrAFlush) {
  using std::chrono::milliseconds;
  WatchedStream out;
  DefaultLogSystem log(LogLevel::Trace, out.stream);
  for (int i = 0; i < 99; ++i) {
    log.Log(LogLevel::Info, "T", "line %d", i);
  }
  EXPECT_EQ(0u, out.buffer->WaitFor(1, milliseconds(100)).size());
  log.Log(LogLevel::Info, "T", "line %d", 99);
  EXPECT_EQ(100u, [&] { out.buffer->WaitFor(100, milliseconds(5000)); return out.buffer->Lines(); }());

  log.Log(LogLevel::Info, "T", "flushed");
  log.Flush();
  std::string text = out.buffer->WaitFor(101, milliseconds(5000));
  EXPECT_NE(std::string::npos, text.find("flushed\n"));
}

TEST(DefaultLogSystem, StopAndDestructionWriteWhatIsQueued) {
  WatchedStream first;
  {
    DefaultLogSystem log(LogLevel::Trace, first.stream);
    for (int i = 0; i < 5; ++i) log.Log(LogLevel::Info, "T", "queued %d", i);
  }
  EXPECT_EQ(5u, first.buffer->Lines());

  WatchedStream second;
  DefaultLogSystem stopped(LogLevel::Trace, second.stream);
  stopped.Log(LogLevel::Info, "T", "before stop");
  stopped.Stop();
  stopped.Log(LogLevel::Info, "T", "after stop");  // dropped
  EXPECT_NE(std::string::npos, second.buffer->WaitFor(1, std::chrono::milliseconds(5000)).find("before stop"));
  EXPECT_EQ(LogLevel::Off, stopped.GetLogLevel());
  EXPECT_EQ(1u, second.buffer->Lines());
}

TEST(DefaultLogSystem, FileNameHasThePrefixAndTheUtcHour) {
  const std::string name = MakeDefaultLogFileName("nvx_sdk_");
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(nvx_sdk_\d{4}-\d{2}-\d{2}-\d{2}\.log)"))) << name;
}

namespace {

// The hour is read once when the file is opened and once per batch: the first
// reading is a second before the hour, every later one on the hour.
std::atomic<int> g_clockReads{0};
std::time_t OneSecondBeforeTheHourThenTheHour() {
  std::tm at{};
  at.tm_year = 2026 - 1900;
  at.tm_mon = 0;
  at.tm_mday = 1;
  at.tm_hour = 10;
  at.tm_min = 59;
  at.tm_sec = 59;
  return timegm(&at) + (g_clockReads.fetch_add(1) == 0 ? 0 : 1);
}

}  // namespace

TEST(DefaultLogSystem, HourlyFilesAreOwnerOnlyAndHoldTheirOwnHour) {
  const OmbrelTest::TempFolder temp_pattern("nvx_log_test_");
  const std::string pattern = temp_pattern.string();
  const std::string prefix = std::string(pattern) + "/sdk_";
  g_clockReads = 0;
  SetLogFileClock(&OneSecondBeforeTheHourThenTheHour);
  {
    DefaultLogSystem log(LogLevel::Trace, prefix);
    log.Log(LogLevel::Info, "T", "next hour");
  }  // destruction writes what is queued
  SetLogFileClock(nullptr);
  const std::string before = prefix + "2026-01-01-10.log";
  const std::string after = prefix + "2026-01-01-11.log";
  auto contents = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  for (const std::string& path : {before, after}) {
    struct stat status;
    ASSERT_EQ(0, stat(path.c_str(), &status)) << path;
    EXPECT_EQ(0600u, status.st_mode & 0777u) << path;
  }
  EXPECT_EQ("", contents(before));
  EXPECT_NE(std::string::npos, contents(after).find("next hour"));
  std::filesystem::remove_all(pattern);
}

namespace {
struct Digest {
  int bytes = 0;
};
}  // namespace

TEST(Outcome, ReadingTheWrongHalfLogsAndFlushes) {
  using ByteOutcome = Nvx::Utils::Outcome<Nvx::Utils::ByteBuffer, bool>;
  {
    NvxTest::ScopedCapture capture(LogLevel::Trace);
    ByteOutcome failed(false);
    EXPECT_FALSE(failed.IsSuccess());
    EXPECT_EQ(0u, failed.GetResult().GetLength());
    auto lines = capture->Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("[FATAL] "));
    EXPECT_NE(std::string::npos, lines[0].find(" Outcome ["));
    EXPECT_NE(std::string::npos, lines[0].find("GetResult called on a failed outcome! Result is not initialized!"));
    EXPECT_EQ(1, capture->Flushes());

    Nvx::Utils::Outcome<Digest, int> success(Digest{4});
    EXPECT_EQ(0, success.GetError());
    EXPECT_TRUE(capture->Contains("GetError called on a success outcome! Error is not initialized!"));
    EXPECT_EQ(4, success.GetResultWithOwnership().bytes);
  }
  {
    NvxTest::ScopedCapture capture(LogLevel::Off);
    ByteOutcome failed(false);
    failed.GetResult();
    EXPECT_TRUE(capture->Lines().empty());
    EXPECT_EQ(1, capture->Flushes());
  }
}

}  // namespace memory_logging_test
