#pragma once
// Driver-wide settings: the odbc.ini section OMBREL_WIDE_SETTINGS, read through
// the ODBC installer library and never written, and the log-level vocabulary.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logger.h"

class ConnectionSettings;

// Section of odbc.ini that holds the process-wide settings.
inline constexpr const char* kDriverWideSection = "OMBREL_WIDE_SETTINGS";
// Handed to the reader as the default so that an absent key can be told from a
// key set to any real text, the empty text included.
inline constexpr std::string_view kMissingProfileValue = "\x01";

// One odbc.ini value through SQLGetPrivateProfileString of this build's driver
// manager's installer library: `def` when the key or section is absent or the
// installer call fails.
std::string ReadDsnAttribute(const std::string& section, std::string_view key, std::string_view def);
// The key names of an odbc.ini section, in one installer call (empty for a
// section that does not exist); none when the installer call fails.
std::optional<std::vector<std::string>> ReadDsnKeyNames(const std::string& section);

// Removes a comment ("#" or ";" at the start, or after white space) and the
// surrounding white space of a LogLevel or LogPath value.
std::string NormalizeLogSetting(std::string value);

// The value of `key` in the driver-wide section, no value when absent. LogLevel
// and LogPath come back cleaned by NormalizeLogSetting.
std::optional<std::string> FindDriverAttributeFromReg(const std::string& key, const Logger::SettingsReader& reader);
std::optional<std::string> FindDriverAttributeFromReg(const std::string& key);
// The same through the production reader.
std::optional<std::string> GetDriverAttributeFromReg(const std::string& key);
// The driver never writes odbc.ini: always throws std::runtime_error.
[[noreturn]] void SetDriverAttributeInReg(const std::string& key, const std::string& value);

// Copies the driver-wide LogPath, LogLevel and UseNvxLogger into `settings`
// (empty text when absent).
void ReadDriverSettingsFromReg(ConnectionSettings& settings);
// The driver never writes odbc.ini: std::runtime_error when `settings` carries
// a LogPath, LogLevel or UseNvxLogger; otherwise the driver's logger re-reads
// its settings.
void WriteDriverSettingsToReg(const ConnectionSettings& settings);

// "0".."6" and the level names, any case, with or without a "LOG_" prefix.
std::optional<LogLevel> ParseLogLevel(std::string_view text);
