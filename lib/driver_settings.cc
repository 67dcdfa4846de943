#include "driver_settings.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <vector>

#include "connection_settings.h"
#include "wide_unit.h"

namespace {

bool IsSettingSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

using GetProfileStringFn = int (*)(const char* section, const char* key, const char* def, char* buffer, int size,
                                   const char* file);

// SQLGetPrivateProfileString of the installer library of this build's driver
// manager, loaded once. Linking one installer into both libraries would make
// the other manager's data sources invisible; inside its manager's process the
// library is already loaded and dlopen only finds it. Null when it cannot be
// loaded: every value then reads as absent, which is said once on stderr
// (the logger itself reads its settings here, so it cannot report it). A load
// that failed for want of memory is std::bad_alloc and is tried again by the
// next read: remembered, it would make every data source look empty for the
// rest of the process.
GetProfileStringFn InstallerGetProfileString() {
  static const GetProfileStringFn function = []() -> GetProfileStringFn {
    const char* name = ombrel::wide::InstallerLibraryName();
    errno = 0;
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && errno == ENOMEM) throw std::bad_alloc();
    void* symbol = library != nullptr ? dlsym(library, "SQLGetPrivateProfileString") : nullptr;
    if (symbol == nullptr) {
      const char* reason = dlerror();
      std::fprintf(stderr, "Ombrel ODBC driver: data sources cannot be read through %s: %s\n", name,
                   reason != nullptr ? reason : "no SQLGetPrivateProfileString");
      return nullptr;
    }
    return reinterpret_cast<GetProfileStringFn>(symbol);
  }();
  return function;
}

// One installer answer for `key` (null: the section's key names, each ended
// by a zero byte), or none when the installer fails or cannot be loaded.
std::optional<std::string> ReadProfile(const std::string& section, const char* key, const std::string& def) {
  GetProfileStringFn get = InstallerGetProfileString();
  if (get == nullptr) return std::nullopt;
  // The installer library cuts a long value without saying so: it returns the
  // buffer size minus one (or more) both when it cut and when the value fills
  // the buffer exactly. Grow the buffer until the answer leaves room to spare.
  for (std::size_t size = 4096;; size *= 2) {
    std::vector<char> buffer(size + 1, '\0');
    const int n = get(section.c_str(), key, def.c_str(), buffer.data(), static_cast<int>(size), "odbc.ini");
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) + 1 < size) return std::string(buffer.data(), static_cast<std::size_t>(n));
    if (size >= (std::size_t{1} << 30)) return std::string(buffer.data(), std::min(static_cast<std::size_t>(n), size));
  }
}

}  // namespace

std::string ReadDsnAttribute(const std::string& section, std::string_view key, std::string_view def) {
  const std::string key_text(key);
  std::string def_text(def);
  return ReadProfile(section, key_text.c_str(), def_text).value_or(def_text);
}

std::optional<std::vector<std::string>> ReadDsnKeyNames(const std::string& section) {
  std::optional<std::string> list = ReadProfile(section, nullptr, std::string());
  if (!list) return std::nullopt;
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < list->size()) {
    std::size_t end = list->find('\0', start);
    if (end == std::string::npos) end = list->size();
    if (end > start) names.emplace_back(*list, start, end - start);
    start = end + 1;
  }
  return names;
}

std::string NormalizeLogSetting(std::string value) {
  if (!value.empty() && (value[0] == '#' || value[0] == ';')) {
    value.clear();
  } else {
    for (std::size_t i = 1; i < value.size(); ++i) {
      if ((value[i] == '#' || value[i] == ';') && IsSettingSpace(value[i - 1])) {
        value.erase(i);
        break;
      }
    }
  }
  std::size_t begin = 0;
  while (begin < value.size() && IsSettingSpace(value[begin])) ++begin;
  std::size_t end = value.size();
  while (end > begin && IsSettingSpace(value[end - 1])) --end;
  return value.substr(begin, end - begin);
}

std::optional<std::string> FindDriverAttributeFromReg(const std::string& key, const Logger::SettingsReader& reader) {
  std::string value = reader(kDriverWideSection, key, kMissingProfileValue);
  if (value == kMissingProfileValue) return std::nullopt;
  if (key == "LogLevel" || key == "LogPath") return NormalizeLogSetting(std::move(value));
  return value;
}

std::optional<std::string> FindDriverAttributeFromReg(const std::string& key) {
  return FindDriverAttributeFromReg(key, &ReadDsnAttribute);
}

std::optional<std::string> GetDriverAttributeFromReg(const std::string& key) { return FindDriverAttributeFromReg(key); }

void SetDriverAttributeInReg(const std::string&, const std::string&) {
  throw std::runtime_error("We could not set the value in .ini file!");
}

namespace {

constexpr const char* kCopiedKeys[] = {"LogPath", "LogLevel", "UseNvxLogger"};

}  // namespace

void ReadDriverSettingsFromReg(ConnectionSettings& settings) {
  OMBREL_LOG_DEBUG("Reading driver settings from registry");
  for (const char* key : kCopiedKeys) settings.SetParameter(key, GetDriverAttributeFromReg(key).value_or(std::string()));
}

void WriteDriverSettingsToReg(const ConnectionSettings& settings) {
  OMBREL_LOG_INFO("Writing driver settings to registry");
  for (const char* key : kCopiedKeys) {
    if (!settings.GetParameter(key).empty()) throw std::runtime_error("We could not set the value in .ini file!");
  }
  ombrel::logging::DriverLogger().RefreshSettings();
}

std::optional<LogLevel> ParseLogLevel(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string_view rest = upper;
  if (rest.substr(0, 4) == "LOG_") rest.remove_prefix(4);
  if (rest == "0" || rest == "OFF") return LogLevel::OFF;
  if (rest == "1" || rest == "2" || rest == "FATAL" || rest == "ERROR") return LogLevel::ERROR;
  if (rest == "3" || rest == "WARNING" || rest == "WARN") return LogLevel::WARN;
  if (rest == "4" || rest == "INFO") return LogLevel::INFO;
  if (rest == "5" || rest == "DEBUG") return LogLevel::DEBUG;
  if (rest == "6" || rest == "TRACE") return LogLevel::TRACE;
  return std::nullopt;
}
