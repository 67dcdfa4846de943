#pragma once
// Connection strings and data-source sections become settings here, and the
// settings become the out connection string of SQLDriverConnect and
// SQLBrowseConnect. Parse errors are std::runtime_error (reported as HY000).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connection_settings.h"

// Reads one value of an odbc.ini section: (section, key, default) -> value,
// the default when the key or section is absent.
using DsnReader = std::function<std::string(const std::string&, std::string_view, std::string_view)>;

// key=value pairs; braced values keep ";", blanks and "}}" as "}". The first
// occurrence of a key wins; DSN excludes FILEDSN and DRIVER (first one wins).
AttributeMap CreateAttrFromString(const std::string& connection_string);

// The data-source keywords that the section named `dsn` sets.
AttributeMap CreateAttrFromDSN(const std::string& dsn);
AttributeMap CreateAttrFromDSN(const std::string& dsn, const DsnReader& reader);

// The keywords asked of a data source, in order.
const std::vector<std::string>& DsnKeywords();

// The value of `key` in section `dsn`, empty when absent.
std::string GetAttributeValue(const std::string& dsn, const std::string& key);

// Secrets (passwords, tokens, keys, user and client ids) are never logged.
bool IsSecretSettingKey(std::string_view key) noexcept;
// The value as it may appear in the log: "*****" for a secret key.
std::string LoggableSettingValue(std::string_view key, const std::string& value);
// INFO line for one accepted setting, secrets masked.
void LogConnectionAttributes(const std::string& key, const std::string& value);

// A store from defaults, the data source named by DSN and the string (later
// wins). When `string_entries` is given it receives the string's own pairs;
// when `supplied_keys` is given it receives every key of the store whose value
// the string or the data source gave (directly or through an alias), that is
// every key not left at its built-in default.
std::unique_ptr<ConnectionSettings> BuildConnectionSettingsFromString(const std::string& connection_string,
                                                                      AttributeMap* string_entries = nullptr,
                                                                      AttributeMap* supplied_keys = nullptr);
std::unique_ptr<ConnectionSettings> BuildConnectionSettingsFromString(const std::string& connection_string,
                                                                      const DsnReader& reader,
                                                                      AttributeMap* string_entries,
                                                                      AttributeMap* supplied_keys = nullptr);

// Writes the keywords of section `dsn` into an existing store.
void ReadSettingsFromDsn(ConnectionSettings& settings, const std::string& dsn);

// A value as it must be written into a connection string so that it parses
// back unchanged: braced (with "}" doubled) when it holds ";", "{", "}" or
// blanks at either end, otherwise as it is.
std::string QuoteConnectionStringValue(std::string_view value);

// key=value; for every non-empty setting in key order. Secret values are
// written only for keys in `application_keys` (the keys the application gave
// in its own connection strings); a null set writes no secret at all.
std::string BuildConnectionOutputString(const ConnectionSettings& settings, const AttributeMap* application_keys);
