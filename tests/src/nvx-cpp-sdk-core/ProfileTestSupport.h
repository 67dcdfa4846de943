#pragma once

// Temporary folders, files and environment variables for the credentials and profile tests.

#include <nvx/core/platform/FileSystem.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>
#include "TempFolder.h"

namespace NvxTest {

class ProfileTempDir {
 public:
  ProfileTempDir() : m_folder("nvx_profile_test_"), m_path(m_folder.string()) {}
  ProfileTempDir(const ProfileTempDir&) = delete;
  ProfileTempDir& operator=(const ProfileTempDir&) = delete;
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }
  const std::string& Path() const { return m_path; }

 private:
  OmbrelTest::TempFolder m_folder;
  std::string m_path;
};

inline void WriteTextFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sets (a value) or unsets (null) variables for a scope and restores what was there before.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> variables) {
    for (const auto& [name, value] : variables) {
      Set(name, value);
    }
  }
  ScopedEnv(const char* name, const char* value) { Set(name, value); }
  ~ScopedEnv() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->had) {
        setenv(it->name.c_str(), it->value.c_str(), 1);
      } else {
        unsetenv(it->name.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    m_saved.push_back({name, old != nullptr, old != nullptr ? old : ""});
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  struct Saved {
    std::string name;
    bool had;
    std::string value;
  };
  std::vector<Saved> m_saved;
};

// The shared config and credentials files in a temporary folder, named through the environment
// (no profile selected) for a scope; the files themselves are written by the test.
class SharedProfileFiles {
 public:
  SharedProfileFiles()
      : env({{"NVX_CONFIG_FILE", (dir / "config").c_str()},
             {"NVX_SHARED_CREDENTIALS_FILE", (dir / "credentials").c_str()},
             {"NVX_PROFILE", nullptr}}) {}
  std::string ConfigFile() const { return dir / "config"; }

  ProfileTempDir dir;
  ScopedEnv env;
};

}  // namespace NvxTest
