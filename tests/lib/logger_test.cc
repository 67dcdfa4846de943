// The driver logger and the driver-wide odbc.ini settings it reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "connection_settings.h"
#include "driver.h"
#include "driver_settings.h"
#include "logger.h"
#include "../support/TestHelpers.h"
#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

class TempDir {
 public:
  const std::string& path() const { return path_; }

 private:
  // Must stay declared before path_, whose initialiser reads it: members are initialised in
  // declaration order.
  OmbrelTest::TempFolder folder_{"ombrel_logger_"};
  std::string path_ = folder_.string();
};

using test_support::ReadFile;

// A final newline adds no empty last element, so the size equals the number of newline-terminated
// lines, which the tests below compare with the number of log calls.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  return lines;
}

// Stands in for odbc.ini. The map is captured by value, so the reader can outlive the argument it
// was made from. A missing key gives back the caller's default, as distinct from a key present
// with an empty value, and asking for another section fails the test.
Logger::SettingsReader MapReader(std::map<std::string, std::string> values) {
  return [values](const std::string& section, std::string_view key, std::string_view def) -> std::string {
    EXPECT_EQ(section, "OMBREL_WIDE_SETTINGS");
    auto it = values.find(std::string(key));
    return it == values.end() ? std::string(def) : it->second;
  };
}

// Points the installer library at a temporary odbc.ini for one test.
class OdbcIni {
 public:
  OdbcIni(const std::string& dir, const std::string& body) : path_(dir + "/odbc.ini") {
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before ODBCINI names it.
    std::ofstream(path_) << body;
    const char* old = std::getenv("ODBCINI");
    // The value is copied because the setenv below may invalidate the pointer getenv returned.
    if (old != nullptr) old_ = old;
    setenv("ODBCINI", path_.c_str(), 1);
  }
  ~OdbcIni() {
    // An empty old_ means there was no value to put back, so the variable is removed.
    if (old_.empty()) {
      unsetenv("ODBCINI");
    } else {
      setenv("ODBCINI", old_.c_str(), 1);
    }
  }

 private:
  std::string path_;
  std::string old_;
};

// Uses the id of the calling thread, so call it on the thread that built the logger. Counter 0 is
// the first file and gives a name ending in "_0.log"; a rollover raises it to 1.
std::string ExpectedFile(const std::string& dir, int counter) {
  return dir + "/ombrel_tid" + Logger::GetThreadIdAsString() + "_" + std::to_string(counter) + ".log";
}

TEST(DriverSettings, ParseLogLevel) {
  // Digits 0 to 6 are accepted, with 1 and 2 both meaning ERROR. Names match in any case, with or
  // without a "LOG_" prefix. The whole text has to match: "05" is not read as 5, " 4" is not
  // trimmed, and a bare "LOG_" is no level.
  const std::vector<std::pair<std::string, std::optional<LogLevel>>> cases = {
      {"0", LogLevel::OFF},      {"off", LogLevel::OFF},       {"1", LogLevel::ERROR},
      {"2", LogLevel::ERROR},    {"FATAL", LogLevel::ERROR},   {"error", LogLevel::ERROR},
      {"3", LogLevel::WARN},     {"warning", LogLevel::WARN},  {"Warn", LogLevel::WARN},
      {"4", LogLevel::INFO},     {"INFO", LogLevel::INFO},     {"5", LogLevel::DEBUG},
      {"debug", LogLevel::DEBUG}, {"LOG_DEBUG", LogLevel::DEBUG}, {"log_debug", LogLevel::DEBUG},
      {"6", LogLevel::TRACE},    {"Log_Trace", LogLevel::TRACE}, {"7", std::nullopt},
      {"05", std::nullopt},      {"LOG_", std::nullopt},       {"verbose", std::nullopt},
      {"", std::nullopt},        {" 4", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseLogLevel(text), want) << "'" << text << "'";
}

TEST(DriverSettings, NormalizeLogSetting) {
  // A ';' or '#' starts a comment at the beginning of the text or after whitespace, and the blanks
  // around the value go too. Inside a word, as in "/tmp/a#b;c", both are ordinary characters.
  EXPECT_EQ(NormalizeLogSetting("4 ; comment"), "4");
  EXPECT_EQ(NormalizeLogSetting("  /tmp/logs\t# where"), "/tmp/logs");
  EXPECT_EQ(NormalizeLogSetting("# all comment"), "");
  EXPECT_EQ(NormalizeLogSetting(";x"), "");
  EXPECT_EQ(NormalizeLogSetting("/tmp/a#b;c"), "/tmp/a#b;c");
  EXPECT_EQ(NormalizeLogSetting(""), "");
}

TEST(DriverSettings, FindDriverAttributeTellsAbsentFromEmpty) {
  auto reader = MapReader({{"LogLevel", "4 ; info"}, {"LogPath", "#"}, {"ProxyHost", "proxy #x"}, {"Empty", ""}});
  EXPECT_EQ(FindDriverAttributeFromReg("LogLevel", reader), std::optional<std::string>("4"));
  // The value "#" is all comment and cleans to an empty string, but the key is present, so the
  // result is an empty string and not nullopt.
  EXPECT_EQ(FindDriverAttributeFromReg("LogPath", reader), std::optional<std::string>(""));
  // Only the two log keys are cleaned.
  EXPECT_EQ(FindDriverAttributeFromReg("ProxyHost", reader), std::optional<std::string>("proxy #x"));
  EXPECT_EQ(FindDriverAttributeFromReg("Empty", reader), std::optional<std::string>(""));
  EXPECT_EQ(FindDriverAttributeFromReg("UseProxy", reader), std::nullopt);
  // Storing a non-empty value is refused with an exception.
  EXPECT_THROW(SetDriverAttributeInReg("LogLevel", "1"), std::runtime_error);
}

TEST(Logger, OdbcIniSettingsChooseLevelAndFile) {
  TempDir dir;
  struct Case {
    const char* level;
    LogLevel want;
  };
  // "verbose" names no level and ends as OFF; "6 ; most" loses its comment first and is then read
  // as 6, TRACE.
  for (const Case& c : {Case{"4", LogLevel::INFO}, Case{"LOG_debug", LogLevel::DEBUG}, Case{"verbose", LogLevel::OFF},
                        Case{"6 ; most", LogLevel::TRACE}}) {
    SCOPED_TRACE(c.level);
    // Has to exist before the logger, which reads the settings while it is constructed.
    OdbcIni ini(dir.path(), std::string("[OMBREL_WIDE_SETTINGS]\nLogLevel=") + c.level + "\nLogPath=" + dir.path() +
                                "\n");
    Logger logger;
    EXPECT_EQ(logger.GetLogLevel(), c.want);
    if (c.want == LogLevel::OFF) {
      EXPECT_EQ(logger.GetCurrentFilePath(), "");
      continue;
    }
    // INFO and above open the file at once.
    EXPECT_EQ(logger.GetCurrentFilePath(), ExpectedFile(dir.path(), 0));
    EXPECT_TRUE(fs::exists(ExpectedFile(dir.path(), 0)));
    // The level text is logged as a value because the cases share one folder and file name: a line
    // left by an earlier case cannot satisfy the searches of a later one.
    logger.log(LogLevel::INFO, "unit.cc", 1, "f", "info line", c.level);
    logger.log(LogLevel::DEBUG, "unit.cc", 2, "f", "debug line", c.level);
    const std::string text = ReadFile(ExpectedFile(dir.path(), 0));
    // Each value is followed by one space, the last included, hence the blank before the newline.
    EXPECT_NE(text.find(std::string(": INFO: tid(") + Logger::GetThreadIdAsString() + "): unit.cc(1): f: info line " +
                        c.level + " \n"),
              std::string::npos)
        << text;
    // Relies on LogLevel growing with verbosity: INFO is below DEBUG and must drop the line, while
    // DEBUG and TRACE keep it.
    EXPECT_EQ(text.find(std::string("debug line ") + c.level) != std::string::npos, c.want >= LogLevel::DEBUG) << text;
  }
}

TEST(Logger, LevelWithoutUsablePathIsOff) {
  TempDir dir;
  const std::string file = dir.path() + "/plain";
  std::ofstream(file) << "x";
  // Four unusable paths: not set, empty, a regular file, and a folder that does not exist. Each
  // one turns logging off in spite of the TRACE level.
  EXPECT_EQ(Logger(MapReader({{"LogLevel", "TRACE"}})).GetLogLevel(), LogLevel::OFF);
  EXPECT_EQ(Logger(MapReader({{"LogLevel", "TRACE"}, {"LogPath", ""}})).GetLogLevel(), LogLevel::OFF);
  EXPECT_EQ(Logger(MapReader({{"LogLevel", "TRACE"}, {"LogPath", file}})).GetLogLevel(), LogLevel::OFF);
  EXPECT_EQ(Logger(MapReader({{"LogLevel", "TRACE"}, {"LogPath", dir.path() + "/missing"}})).GetLogLevel(),
            LogLevel::OFF);
}

TEST(Logger, LinesHaveTheDriverLayout) {
  TempDir dir;
  Logger logger(MapReader({{"LogLevel", "INFO"}, {"LogPath", dir.path()}}));
  // Covers the value types: true prints as 1, a null pointer as 0x0, and the source path shrinks
  // to its last component.
  logger.log(LogLevel::INFO, "/src/lib/some_unit.cc", 42, "DoWork", "Query ID:", std::string("q-1"), 7, true,
             static_cast<void*>(nullptr), -3LL, 12UL);
  // Backslash paths are shortened as well. With no values after it, the function name is followed
  // by a colon and one space.
  logger.log(LogLevel::WARN, "C:\\src\\win_unit.cc", 3, "Bare");
  // Above the INFO limit, so exactly two lines are expected below.
  logger.log(LogLevel::DEBUG, "x.cc", 1, "Hidden", "not written");
  const auto lines = Lines(ReadFile(logger.GetCurrentFilePath()));
  ASSERT_EQ(lines.size(), 2u);
  const std::regex layout(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z: INFO: tid\(0x[0-9a-f]+\): some_unit\.cc\(42\): DoWork: Query ID: q-1 7 1 0x0 -3 12 $)");
  EXPECT_TRUE(std::regex_match(lines[0], layout)) << lines[0];
  EXPECT_TRUE(std::regex_search(lines[1], std::regex(R"(Z: WARN: tid\(0x[0-9a-f]+\): win_unit\.cc\(3\): Bare: $)")))
      << lines[1];
}

TEST(Logger, ValuesCannotForgeLines) {
  TempDir dir;
  Logger logger(MapReader({{"LogLevel", "TRACE"}, {"LogPath", dir.path()}}));
  // CR and LF come out as the two-character texts \r and \n, and a backslash is doubled so that it
  // cannot be confused with such an escape. The forged entry therefore stays inside the one real
  // line.
  logger.log(LogLevel::INFO, "a.cc", 1, "f", std::string("evil\r\n2026-01-01T00:00:00.000Z: ERROR: fake\\"));
  const auto lines = Lines(ReadFile(logger.GetCurrentFilePath()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("evil\\r\\n2026-01-01T00:00:00.000Z: ERROR: fake\\\\ "), std::string::npos) << lines[0];
  // SDK text is written as it is.
  logger.LogNvxSdkInfo("[INFO] sdk line\n");
  // The leading newline in the search is the end of the line before, which shows that the SDK text
  // starts its own line with no timestamp or level added.
  EXPECT_NE(ReadFile(logger.GetCurrentFilePath()).find("\n[INFO] sdk line\n"), std::string::npos);
}

TEST(Logger, FileIsPrivateToItsOwner) {
  TempDir dir;
  Logger logger(MapReader({{"LogLevel", "DEBUG"}, {"LogPath", dir.path()}}));
  struct stat st {};
  // No line has been logged yet: at DEBUG the file already exists once the logger is constructed.
  ASSERT_EQ(stat(logger.GetCurrentFilePath().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Logger, RollsOverAtThirtyMebibytes) {
  TempDir dir;
  Logger logger(MapReader({{"LogLevel", "INFO"}, {"LogPath", dir.path()}}));
  const std::string first = ExpectedFile(dir.path(), 0);
  // Extends the existing file to 31457279 bytes, one short of 30 * 1024 * 1024 = 31457280, without
  // writing 30 MiB of lines.
  ASSERT_EQ(truncate(first.c_str(), 31457280 - 1), 0);
  // The size is still under the limit when this line arrives, so it goes whole into the first file
  // and carries it past the limit. The next line then finds the file full and opens counter 1.
  logger.log(LogLevel::INFO, "a.cc", 1, "f", "still first");
  EXPECT_EQ(logger.GetCurrentFilePath(), first);
  logger.log(LogLevel::INFO, "a.cc", 2, "f", "goes to second");
  EXPECT_EQ(logger.GetCurrentFilePath(), ExpectedFile(dir.path(), 1));
  EXPECT_NE(ReadFile(ExpectedFile(dir.path(), 1)).find("goes to second"), std::string::npos);
  // The first file ends up larger than the limit, since a line is not split between two files.
  EXPECT_EQ(fs::file_size(first) > 31457280u, true);
}

TEST(Logger, RemovedFileIsCreatedAgain) {
  TempDir dir;
  Logger logger(MapReader({{"LogLevel", "INFO"}, {"LogPath", dir.path() + "/"}}));
  const std::string file = ExpectedFile(dir.path(), 0);
  EXPECT_EQ(logger.GetCurrentFilePath(), file);  // no second slash
  // Deletes the file while the logger is in use; the next line must bring it back under the same
  // name and not be lost.
  fs::remove(file);
  logger.log(LogLevel::ERROR, "a.cc", 1, "f", "after removal");
  EXPECT_NE(ReadFile(file).find("after removal"), std::string::npos);
}

TEST(Logger, ErrorLevelCreatesFileOnFirstLine) {
  TempDir dir;
  Logger logger(MapReader({{"LogLevel", "ERROR"}, {"LogPath", dir.path()}}));
  const std::string file = ExpectedFile(dir.path(), 0);
  // At ERROR the constructor creates no file, unlike at INFO, and the filtered WARN line below
  // must not create one either.
  EXPECT_FALSE(fs::exists(file));
  logger.log(LogLevel::WARN, "a.cc", 1, "f", "filtered");
  EXPECT_FALSE(fs::exists(file));
  logger.log(LogLevel::ERROR, "a.cc", 1, "f", "kept");
  EXPECT_NE(ReadFile(file).find("kept"), std::string::npos);
}

TEST(Logger, BackslashFolderIsNormalised) {
  TempDir dir;
  std::string windows_style = dir.path();
  // Turns a path such as "/tmp/x" into "\tmp\x".
  for (char& c : windows_style) {
    if (c == '/') c = '\\';
  }
  Logger logger(MapReader({{"LogLevel", "INFO"}, {"LogPath", windows_style}}));
  // "\tmp\..." is no folder here; the normalised form "/tmp/.../" is.
  EXPECT_EQ(logger.GetCurrentFilePath(), ExpectedFile(dir.path(), 0));
}

TEST(Logger, ThreadsWriteWholeLines) {
  TempDir dir;
  Logger logger(MapReader({{"LogLevel", "INFO"}, {"LogPath", dir.path()}}));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run; the logger itself
    // is shared.
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < 200; ++i) logger.log(LogLevel::INFO, "a.cc", i, "worker", "thread", t, "line", i);
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = Lines(ReadFile(logger.GetCurrentFilePath()));
  // 4 threads of 200 lines each, all in one file even though its name carries a single thread id.
  ASSERT_EQ(lines.size(), 800u);
  // Anchored at both ends, so two lines mixed together or one cut short would fail to match.
  const std::regex layout(R"(^.*Z: INFO: tid\(0x[0-9a-f]+\): a\.cc\(\d+\): worker: thread \d line \d+ $)");
  for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, layout)) << line;
}

TEST(Logger, ConfigureRefusesMissingFolderAndKeepsState) {
  TempDir dir;
  Logger logger(MapReader({{"LogLevel", "INFO"}, {"LogPath", dir.path()}}));
  // A refused call changes nothing: the level stays INFO and does not become TRACE.
  EXPECT_FALSE(logger.Configure(LogLevel::TRACE, dir.path() + "/nope"));
  EXPECT_EQ(logger.GetLogLevel(), LogLevel::INFO);
  // OFF needs no folder, so the empty path is accepted here.
  EXPECT_TRUE(logger.Configure(LogLevel::OFF, ""));
  EXPECT_FALSE(logger.IsLoggingActive());
}

}  // namespace

namespace {

TEST(DriverSettings, StoreCopiesAndRefusedWrites) {
  TempDir dir;
  OdbcIni ini(dir.path(), "[OMBREL_WIDE_SETTINGS]\nLogLevel=4 ; info\nUseNvxLogger=1\n");
  ConnectionSettings settings;
  ReadDriverSettingsFromReg(settings);
  // The copy holds the cleaned value, without "; info"; LogPath, absent from the file, comes back
  // as an empty string.
  EXPECT_EQ(settings.GetParameter("LogLevel"), "4");
  EXPECT_EQ(settings.GetParameter("LogPath"), "");
  EXPECT_EQ(settings.GetParameter("UseNvxLogger"), "1");
  // The settings now hold non-empty values, which would have to be written, and that is refused.
  EXPECT_THROW(WriteDriverSettingsToReg(settings), std::runtime_error);
  ConnectionSettings empty;
  for (const char* key : {"LogLevel", "LogPath", "UseNvxLogger"}) empty.SetParameter(key, "");
  // Nothing to write: the driver's logger re-reads odbc.ini (a level without a
  // folder keeps it off).
  EXPECT_NO_THROW(WriteDriverSettingsToReg(empty));
  EXPECT_FALSE(Driver::instance().GetLogger().IsLoggingActive());
}

// The driver's one logger: the Driver hands out the logger the OMBREL_LOG lines
// reach, and a settings write makes it re-read odbc.ini while the process runs.
TEST(DriverSettings, WriteRereadsTheLoggerTheDriverAndItsLinesShare) {
  TempDir dir;
  // This logger belongs to the whole process, so whatever state a test leaves in it carries over
  // to later ones.
  Logger& logger = Driver::instance().GetLogger();
  EXPECT_EQ(&logger, &ombrel::logging::DriverLogger());
  ConnectionSettings empty;
  for (const char* key : {"LogLevel", "LogPath", "UseNvxLogger"}) empty.SetParameter(key, "");
  {
    // The file is needed just for the call inside this block. The level read from it stays in
    // force after ODBCINI is restored, as the checks below show.
    OdbcIni ini(dir.path(), "[OMBREL_WIDE_SETTINGS]\nLogLevel=DEBUG\nLogPath=" + dir.path() + "\n");
    WriteDriverSettingsToReg(empty);
  }
  EXPECT_EQ(logger.GetLogLevel(), LogLevel::DEBUG);
  EXPECT_EQ(ombrel::logging::EnabledLogger(LogLevel::DEBUG), &logger);
  // TRACE is more verbose than the configured DEBUG, so the caller gets a null pointer and not the
  // logger.
  EXPECT_EQ(ombrel::logging::EnabledLogger(LogLevel::TRACE), nullptr);
  OMBREL_LOG_DEBUG("line through the macro", 17);
  const std::string text = ReadFile(logger.GetCurrentFilePath());
  EXPECT_NE(text.find("line through the macro 17 \n"), std::string::npos) << text;
  {
    TempDir other;
    // A section without keys gives no level, so the re-read switches the shared logger off before
    // the log folder is removed at the end of the test.
    OdbcIni ini(other.path(), "[OMBREL_WIDE_SETTINGS]\n");
    WriteDriverSettingsToReg(empty);
  }
  EXPECT_FALSE(logger.IsLoggingActive());
  EXPECT_EQ(ombrel::logging::ActiveLogger(), nullptr);
}

}  // namespace
