#include "driver_settings.h"

#include "connection_settings.h"
#include "driver.h"

#include <odbcinst.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string ReadDsnAttribute(const std::string& section, std::string_view key, std::string_view def) {
  const std::string key_text(key);
  const std::string def_text(def);
  // The installer library cuts a long value without saying so: it returns the
  // buffer size minus one (or more) both when it cut and when the value fills
  // the buffer exactly. Grow the buffer until the answer leaves room to spare.
  for (std::size_t size = 4096;; size *= 2) {
    std::vector<char> buffer(size + 1, '\0');
    const int n = SQLGetPrivateProfileString(section.c_str(), key_text.c_str(), def_text.c_str(), buffer.data(),
                                             static_cast<int>(size), "odbc.ini");
    if (n < 0) return def_text;
    if (static_cast<std::size_t>(n) + 1 < size) return std::string(buffer.data(), static_cast<std::size_t>(n));
    if (size >= (std::size_t{1} << 30)) return std::string(buffer.data(), std::min(static_cast<std::size_t>(n), size));
  }
}

std::string NormalizeLogSetting(std::string value) {
  if (!value.empty() && (value[0] == '#' || value[0] == ';')) {
    value.clear();
  } else {
    for (std::size_t i = 1; i < value.size(); ++i) {
      if ((value[i] == '#' || value[i] == ';') && IsAsciiSpace(value[i - 1])) {
        value.erase(i);
        break;
      }
    }
  }
  std::size_t begin = 0;
  while (begin < value.size() && IsAsciiSpace(value[begin])) ++begin;
  std::size_t end = value.size();
  while (end > begin && IsAsciiSpace(value[end - 1])) --end;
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
  Driver::instance().GetLogger().RefreshSettings();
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
