// Both driver libraries load, and export nothing but ODBC entry points: the
// static libraries inside (the crypto library carries libcrypto's names) must
// never clash with an application's symbols.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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

// The size in memory of a 64-bit ELF file's PT_TLS segment: 0 when it has
// none, nothing when the file cannot be read as one.
std::optional<std::uint64_t> ThreadLocalSegmentSize(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  Elf64_Ehdr header{};
  if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return std::nullopt;
  if (std::string(reinterpret_cast<const char*>(header.e_ident), SELFMAG) != ELFMAG ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr)) {
    return std::nullopt;
  }
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  file.seekg(static_cast<std::streamoff>(header.e_phoff));
  if (!file.read(reinterpret_cast<char*>(segments.data()),
                 static_cast<std::streamsize>(segments.size() * sizeof(Elf64_Phdr)))) {
    return std::nullopt;
  }
  for (const Elf64_Phdr& segment : segments) {
    if (segment.p_type == PT_TLS) return segment.p_memsz;
  }
  return 0;
}

// A loaded library's thread-local block is placed in the room the C library
// keeps beside each thread's static block (512 bytes by default, shared by
// every library loaded after start) when it fits; when it does not, every
// thread's first touch of it allocates it, and the C library ends the process
// when that allocation fails. The driver keeps it to a few words.
TEST_P(DriverLibrary, ThreadLocalBlockIsAFewWords) {
  constexpr std::uint64_t kBound = 256;
  const std::string path = DriverPath(GetParam());
  const std::optional<std::uint64_t> size = ThreadLocalSegmentSize(path);
  ASSERT_TRUE(size.has_value()) << path << " is not a 64-bit ELF file";
  EXPECT_LE(*size, kBound) << path << ": a PT_TLS segment of " << *size
                           << " bytes; `readelf -sW` lists its TLS symbols";
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, DriverLibrary, ::testing::Values("libombrelodbc.so", "libombrelodbcw.so"));

}  // namespace
