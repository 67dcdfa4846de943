// Both driver libraries load, and export nothing but ODBC entry points: the
// static libraries inside (the crypto library carries libcrypto's names) must
// never clash with an application's symbols.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "test_process.h"

namespace {

using ombrel::testing::DriverPath;
using ombrel::testing::RunCommand;

class DriverLibrary : public ::testing::TestWithParam<const char*> {};

TEST_P(DriverLibrary, LoadsWithAllSymbolsResolved) {
  std::string path = DriverPath(GetParam());
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  dlclose(handle);
}

TEST_P(DriverLibrary, ExportsOnlyOdbcEntryPoints) {
  std::string path = DriverPath(GetParam());
  std::string symbols = RunCommand("nm -D --defined-only '" + path + "' | awk '{print $3}'");
  size_t start = 0;
  while (start < symbols.size()) {
    size_t end = symbols.find('\n', start);
    if (end == std::string::npos) end = symbols.size();
    std::string name = symbols.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    EXPECT_EQ(name.rfind("SQL", 0), 0u) << "unexpected export " << name << " from " << path;
  }
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, DriverLibrary, ::testing::Values("libombrelodbc.so", "libombrelodbcw.so"));

}  // namespace
