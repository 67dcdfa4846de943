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

// A 64-bit ELF file's thread-local block: its PT_TLS segment's size in memory
// (0 without one) and whether DT_FLAGS carries DF_STATIC_TLS, which makes the
// C library place the block when the file is loaded. Nothing when the file
// cannot be read as one.
struct ThreadLocalBlock {
  std::uint64_t size = 0;
  bool placed_at_load = false;
};

std::optional<ThreadLocalBlock> ReadThreadLocalBlock(const std::string& path) {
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
  ThreadLocalBlock block;
  for (const Elf64_Phdr& segment : segments) {
    if (segment.p_type == PT_TLS) block.size = segment.p_memsz;
    if (segment.p_type != PT_DYNAMIC) continue;
    std::vector<Elf64_Dyn> entries(segment.p_filesz / sizeof(Elf64_Dyn));
    file.seekg(static_cast<std::streamoff>(segment.p_offset));
    if (!file.read(reinterpret_cast<char*>(entries.data()),
                   static_cast<std::streamsize>(entries.size() * sizeof(Elf64_Dyn)))) {
      return std::nullopt;
    }
    for (const Elf64_Dyn& entry : entries) {
      if (entry.d_tag == DT_FLAGS && (entry.d_un.d_val & DF_STATIC_TLS) != 0) block.placed_at_load = true;
    }
  }
  return block;
}

// A loaded library's thread-local block of the dynamic models is made by the
// C library at every thread's first touch, from malloc, and the C library ends
// the process when that allocation fails. The driver's block is placed when it
// is loaded instead (initial-exec), in the room the C library keeps beside
// each thread's static block (512 bytes by default, shared by every library
// loaded after start): so it must stay a few words.
TEST_P(DriverLibrary, ThreadLocalBlockIsAFewWordsPlacedAtLoad) {
  constexpr std::uint64_t kBound = 256;
  const std::string path = DriverPath(GetParam());
  const std::optional<ThreadLocalBlock> block = ReadThreadLocalBlock(path);
  ASSERT_TRUE(block.has_value()) << path << " is not a 64-bit ELF file";
  EXPECT_LE(block->size, kBound) << path << ": a PT_TLS segment of " << block->size
                                 << " bytes; `readelf -sW` lists its TLS symbols";
  if (block->size > 0) EXPECT_TRUE(block->placed_at_load) << path << " has no DF_STATIC_TLS";
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, DriverLibrary, ::testing::Values("libombrelodbc.so", "libombrelodbcw.so"));

}  // namespace
