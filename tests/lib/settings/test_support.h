#pragma once
// Small helpers of the settings and connection tests.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "sql_exception.h"
#include "TempFolder.h"

namespace ombrel::testing {

// Runs `f` and checks that it throws a SqlException with these fields.
inline void ExpectSqlException(const std::function<void()>& f, const std::string& state, const std::string& message,
                               SQLRETURN rc = SQL_ERROR) {
  try {
    f();
    ADD_FAILURE() << "no exception; expected " << state << " " << message;
  } catch (const SqlException& e) {
    EXPECT_EQ(e.GetSqlState(), state);
    EXPECT_EQ(std::string(e.what()), message);
    EXPECT_EQ(e.GetReturnCode(), rc);
  }
}

// A temporary odbc.ini reached through ODBCINI for the object's lifetime.
class TempOdbcIni {
 public:
  explicit TempOdbcIni(const std::string& contents) {
    std::string pattern = OmbrelTest::TempPattern("ombrel_odbcini_");
    const int fd = mkstemp(pattern.data());
    path_ = pattern;
    if (fd >= 0) close(fd);
    std::ofstream(path_) << contents;
    const char* old = getenv("ODBCINI");
    if (old != nullptr) previous_ = old;
    had_previous_ = old != nullptr;
    setenv("ODBCINI", path_.c_str(), 1);
  }
  ~TempOdbcIni() {
    if (had_previous_) {
      setenv("ODBCINI", previous_.c_str(), 1);
    } else {
      unsetenv("ODBCINI");
    }
    std::filesystem::remove(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
  bool had_previous_ = false;
};

}  // namespace ombrel::testing
