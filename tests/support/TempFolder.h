#pragma once

// Temporary files of the tests. Every test puts what it writes under TMPDIR (/tmp when unset), in a
// folder whose name no other process can have taken first, and removes it when it ends, passed or
// failed: two runs at once on one machine never meet, and a run leaves nothing behind.

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <stdlib.h>
#include <unistd.h>

namespace OmbrelTest {

// The folder temporary files go under: TMPDIR when it names a folder, /tmp otherwise.
inline std::filesystem::path TempRoot() {
  const char* env = std::getenv("TMPDIR");
  if (env != nullptr && env[0] != '\0') {
    std::error_code ec;
    if (std::filesystem::is_directory(env, ec)) return env;
  }
  return "/tmp";
}

// A mkstemp/mkdtemp template under TempRoot(): "<root>/<prefix>XXXXXX". For a file that a C
// interface must make itself; a folder of the test's own is a TempFolder.
inline std::string TempPattern(std::string_view prefix) {
  return (TempRoot() / (std::string(prefix) + "XXXXXX")).string();
}

// Removes |path| and everything under it, first giving the owner back the rights a test took away
// (a folder made unreadable or read-only to test an error path). Never throws.
inline void RemoveTree(const std::filesystem::path& path) noexcept {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(path, ec);
  if (!ec) return;
  const auto owner = fs::perms::owner_all;
  ec.clear();
  if (fs::is_directory(fs::symlink_status(path, ec))) {
    fs::permissions(path, owner, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code entry_ec;
      if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) {
        fs::permissions(it->path(), owner, fs::perm_options::add, entry_ec);
      }
    }
  }
  ec.clear();
  fs::remove_all(path, ec);
}

// A fresh folder under TempRoot() for the life of the object, removed with all it holds by the
// destructor of the process that made it (a forked child that exits leaves its parent's folder
// alone). Its path is reached through an lvalue only: `TempFolder("x") / "f"` would name a file
// in a folder already gone, and does not compile.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "ombrel-test-") {
    std::string pattern = TempPattern(prefix);
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::filesystem::filesystem_error("mkdtemp", pattern, std::error_code(errno, std::generic_category()));
    }
    path_ = pattern;
    owner_ = getpid();
  }
  ~TempFolder() { Remove(); }

  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})), owner_(other.owner_) {}
  TempFolder& operator=(TempFolder&& other) noexcept {
    if (this != &other) {
      Remove();
      path_ = std::exchange(other.path_, {});
      owner_ = other.owner_;
    }
    return *this;
  }

  const std::filesystem::path& path() const& { return path_; }
  const std::filesystem::path& path() const&& = delete;
  std::string string() const& { return path_.string(); }
  std::string string() const&& = delete;
  std::filesystem::path operator/(const std::filesystem::path& name) const& { return path_ / name; }
  std::filesystem::path operator/(const std::filesystem::path& name) const&& = delete;
  operator const std::filesystem::path&() const& { return path_; }
  operator const std::filesystem::path&() const&& = delete;

  // Removes the folder now; the object then holds no folder.
  void Remove() noexcept {
    if (!path_.empty()) {
      if (getpid() == owner_) RemoveTree(path_);
      path_.clear();
    }
  }

 private:
  std::filesystem::path path_;
  pid_t owner_ = 0;
};

}  // namespace OmbrelTest
