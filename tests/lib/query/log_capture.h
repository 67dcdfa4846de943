#pragma once
// Turns the driver's log on at TRACE into a temporary folder for the object's
// lifetime, so a test can read the lines an operation wrote.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "driver.h"
#include "TempFolder.h"

namespace ombrel::testing {

class LogCapture {
 public:
  LogCapture() {
    dir_ = dir_folder_.string();
    Driver::instance().GetLogger().ApplyDriverWideSettings(std::string("TRACE"), dir_);
  }
  ~LogCapture() {
    Driver::instance().GetLogger().ApplyDriverWideSettings(std::nullopt, std::nullopt);
  }
  std::string Text() const {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      std::ifstream in(entry.path());
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }
  std::size_t Count(const std::string& needle) const {
    const std::string all = Text();
    std::size_t n = 0;
    for (auto pos = all.find(needle); pos != std::string::npos; pos = all.find(needle, pos + 1)) ++n;
    return n;
  }

 private:
  OmbrelTest::TempFolder dir_folder_{"ombrel_query_log_"};
  std::string dir_;
};

}  // namespace ombrel::testing
