/*
 * Exercises UnixFileLock on real files: against a lock held by another process, against a path
 * that cannot be opened, for whole-content writes, and against a second lock in the same process.
 * RecordingSleeper counts the pauses between attempts and can run a callback during one, which is
 * how a test frees a contended lock at a chosen attempt; it has to exist before the lock that is
 * to wait. LogCapture shows what was logged meanwhile. The last test checks how cache file paths
 * are masked.
 */
#include "auth/file_lock/file_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../query/log_capture.h"
#include "auth_test_support.h"
#include "sql_exception.h"
#include "TempFolder.h"

extern char** environ;

namespace {

using ombrel::testing::LogCapture;
using ombrel::testing::RecordingSleeper;

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = OmbrelTest::TempPattern("ombrel_lock_");
    dir_ = mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

// Another process holds the lock (util-linux flock) until its input closes.
class FlockHolder {
 public:
  // Returns once the child has reported the lock as taken, so a lock attempt made after
  // construction is sure to meet a held file.
  explicit FlockHolder(const std::string& path) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child must not keep the parent's pipe ends: with its own copy of in[1] open, cat would
    // not see end of input when Release closes the parent's copy.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = "echo locked; exec cat >/dev/null";
    const char* argv[] = {"flock", "-x", path.c_str(), "-c", script.c_str(), nullptr};
    const int rc = posix_spawnp(&pid_, "flock", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // With the parent's write end gone, the read below returns 0 if the child dies before it
    // prints, instead of blocking.
    close(out[1]);
    input_ = in[1];
    EXPECT_EQ(rc, 0) << "util-linux flock is needed";
    char line[16] = {0};
    // The holder says so once it has the lock.
    EXPECT_GT(read(out[0], line, sizeof line - 1), 0);
    EXPECT_EQ(std::string(line), "locked\n");
    close(out[0]);
  }
  ~FlockHolder() { Release(); }
  // Closing the input ends cat, then flock exits and the lock goes; waitpid holds the caller until
  // that has happened. Both fields go back to -1, so the destructor does nothing after an explicit
  // call.
  void Release() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

TEST_F(FileLockTest, WaitsForAnotherProcessInTwoSecondSleeps) {
  const std::string path = Path("held.json");
  std::ofstream(path) << "{}";
  FlockHolder holder(path);
  RecordingSleeper sleeper([&](int n) {
    if (n == 2) holder.Release();
  });
  LogCapture log;
  {
    UnixFileLock lock(path, 120);
    EXPECT_EQ(lock.GetFileContent(), "{}");
  }
  // Attempts 1 and 2 found the lock held; attempt 3 took it without sleeping.
  EXPECT_EQ(sleeper.Count(), 2);
  for (auto d : sleeper.Durations()) EXPECT_EQ(d, std::chrono::seconds(2));
  EXPECT_EQ(log.Count("Waiting for the file being closed, retry: "), 2u);
  EXPECT_NE(log.Text().find("Waiting for the file being closed, retry: 1 "), std::string::npos);
}

TEST_F(FileLockTest, MissingDirectoryFailsAfterAllAttempts) {
  const struct {
    int timeout;
    // The counts fit the larger of 60 and timeout / 2 in whole numbers: 121 / 2 is 60, 122 / 2 is
    // 61.
    int attempts;
  } cases[] = {{10, 60}, {120, 60}, {121, 60}, {122, 61}};
  for (const auto& c : cases) {
    RecordingSleeper sleeper;
    LogCapture log;
    const std::string expected = "Couldn't open the file. Error code: 2 (No such file or directory)";
    try {
      UnixFileLock lock(Path("missing/dir/file.json"), c.timeout);
      ADD_FAILURE() << c.timeout;
    } catch (const SqlException& e) {
      EXPECT_EQ(std::string(e.what()), expected);
      EXPECT_EQ(e.GetSqlState(), "HY000");
      EXPECT_EQ(e.GetReturnCode(), SQL_ERROR);
    }
    // As many sleeps as attempts: the last failure too is followed by a sleep before the
    // exception.
    EXPECT_EQ(sleeper.Count(), c.attempts) << c.timeout;
    EXPECT_EQ(log.Count("Failed to open file, retry: "), static_cast<std::size_t>(c.attempts));
    EXPECT_NE(log.Text().find("TRACE: tid("), std::string::npos);
    EXPECT_NE(log.Text().find("Exception thrown, message: " + expected + " code: HY000"), std::string::npos);
  }
}

TEST_F(FileLockTest, ContentIsReplacedWholeAndReadBack) {
  const std::string path = Path("content.json");
  RecordingSleeper sleeper;
  {
    UnixFileLock lock(path, 120);
    EXPECT_EQ(lock.GetFileContent(), "");
    // The sizes sit on both sides of 4096, then grow to 3 MiB; the final 7 is far shorter than
    // what it replaces, so a write that left the old tail would fail the size check.
    for (const std::size_t size : {std::size_t{4095}, std::size_t{4096}, std::size_t{3 << 20}, std::size_t{7}}) {
      std::string text(size, 'x');
      for (std::size_t i = 0; i < size; i += 97) text[i] = static_cast<char>('a' + i % 26);
      lock.SetFileContent(text);
      EXPECT_EQ(lock.GetFileContent(), text) << size;
      EXPECT_EQ(std::filesystem::file_size(path), size);
    }
    lock.SetFileContent("");
    EXPECT_EQ(lock.GetFileContent(), "");
  }
  EXPECT_EQ(ombrel::testing::ReadFile(path), "");
  EXPECT_EQ(sleeper.Count(), 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileLockTest, SecondHolderInOneProcessWaitsAndTheFileIsNotInherited) {
  const std::string path = Path("twice.json");
  auto first = std::make_unique<UnixFileLock>(path, 120);
  // The lock's descriptor is closed on exec: no spawned browser keeps the file locked.
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) == path) {
      const int fd = std::stoi(entry.path().filename().string());
      EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
      found = true;
    }
  }
  EXPECT_TRUE(found);
  RecordingSleeper sleeper([&](int n) {
    // The lock conflicts between two open files even within one process. Dropping the first during
    // sleep 1 lets attempt 2 succeed.
    if (n == 1) first.reset();
  });
  UnixFileLock second(path, 120);
  EXPECT_EQ(sleeper.Count(), 1);
}

TEST(CacheFileLogPath, HashIsMasked) {
  EXPECT_EQ(ombrel::auth::MaskCacheFilePath("/h/.ombrel-odbc/12117714158385285563_odbc_okta.json"),
            "/h/.ombrel-odbc/*****_odbc_okta.json");
  // Digits in a directory name are left alone, and so is a file name without a leading hash.
  EXPECT_EQ(ombrel::auth::MaskCacheFilePath("/h/9dir/plain.json"), "/h/9dir/plain.json");
}

}  // namespace
