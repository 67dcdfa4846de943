/*
 * Turns connection strings and data-source sections into maps of settings, layers them into a
 * store, and writes a store back out as a connection string. The string is parsed first; its DSN
 * entry names the section to read, and ConnectionSettings then combines both maps with the
 * defaults. One list of secret keys governs both the log masking and what the output string
 * withholds. Quoting is the inverse of the braced-value parsing, so a change to either must be
 * matched in the other.
 */
#include "connection_string_parser.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "driver_settings.h"
#include "logger.h"
#include "utils.h"

namespace {

// Passed to the reader as the default, so getting it back means the key is absent. A section that
// literally holds "unknown" for such a key therefore counts as not setting it.
constexpr std::string_view kAbsentDsnValue = "unknown";
constexpr std::string_view kMaskedValue = "*****";

// Adding a key here has two effects: its value is masked in the log, and
// BuildConnectionOutputString leaves it out unless the application supplied it. Matching ignores
// ASCII case.
constexpr std::array<std::string_view, 8> kSecretKeys = {
    "PWD", "ProxyPWD", "client_secret", "UID", "client_id", "web_identity_token", "ZibOutputEncKMSKey", "SessionToken",
};

// The size test comes first because substr would otherwise get a wrapped-around offset for a short
// key. The bare key "EndpointOverride" matches as well as prefixed ones such as
// "ZibEndpointOverride".
bool EndsWithEndpointOverride(std::string_view key) noexcept {
  constexpr std::string_view kSuffix = "EndpointOverride";
  return key.size() >= kSuffix.size() && EqualsIgnoreAsciiCase(key.substr(key.size() - kSuffix.size()), kSuffix);
}

// Unlike std::isspace, this does not depend on the locale and is defined for negative char values,
// which UTF-8 bytes can have.
bool IsConnectionStringSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view TrimRight(std::string_view s) noexcept {
  while (!s.empty() && IsConnectionStringSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The keys whose absence the data-source reader marks with 0x01 rather than
// "unknown", since "unknown" could be a real value of theirs.
bool UsesByteMarker(std::string_view keyword) noexcept {
  return keyword == "LogLevel" || keyword == "LogPath" || keyword == "QueryTimeout";
}

// Whether the pair must be dropped: a repeated key, or DSN beside FILEDSN or DRIVER.
bool IsDuplicated(const AttributeMap& map, const std::string& key) {
  // The map folds ASCII case, so in "UID=a;uid=b" the second pair is dropped and UID stays "a".
  if (map.find(key) != map.end()) {
    OMBREL_LOG_TRACE("key:", key, "is duplicated in the connection string.");
    return true;
  }
  // The exclusion works in both directions because either key may come first: "DSN=a;DRIVER=b"
  // keeps DSN, "DRIVER=b;DSN=a" keeps DRIVER. FILEDSN and DRIVER do not exclude each other.
  const bool is_dsn = EqualsIgnoreAsciiCase(key, "DSN");
  const auto holds = [&](std::string_view k) { return map.find(k) != map.end(); };
  if ((is_dsn && holds("FILEDSN")) || (EqualsIgnoreAsciiCase(key, "FILEDSN") && holds("DSN"))) {
    OMBREL_LOG_TRACE("DSN_NAME and DSN_FILE are included in the connection string.");
    return true;
  }
  if ((is_dsn && holds("DRIVER")) || (EqualsIgnoreAsciiCase(key, "DRIVER") && holds("DSN"))) {
    OMBREL_LOG_TRACE("DSN_NAME and DRV_NAME are included in the connection string.");
    return true;
  }
  return false;
}

}  // namespace

// Scans once from left to right, with `pos` at the start of a pair on each turn of the loop. A
// malformed pair throws, so the caller gets no partial map. For example, "UID=a b ;PWD={x;}}y}"
// gives UID "a b" and PWD "x;}y".
AttributeMap CreateAttrFromString(const std::string& connection_string) {
  OMBREL_LOG_DEBUG("Parsing connection string attributes from connection string");
  AttributeMap map;
  const std::string_view s = connection_string;
  const std::size_t n = s.size();
  std::size_t pos = 0;
  while (pos < n) {
    // Empty pairs and the semicolon that ended the previous pair are consumed here; the value
    // branches below stop on the semicolon without passing it.
    if (s[pos] == ';') {
      ++pos;
      continue;
    }
    while (pos < n && IsConnectionStringSpace(s[pos])) ++pos;
    if (pos == n) break;

    // Searching for both characters keeps a key without "=" from swallowing the next pair: in
    // "abc;UID=x" the semicolon is found first and the parse fails.
    const std::size_t key_end = s.find_first_of("=;", pos);
    if (key_end == std::string_view::npos || s[key_end] == ';') {
      throw std::runtime_error("Parsing error: key couldn't be found!");
    }
    std::string key(TrimRight(s.substr(pos, key_end - pos)));
    pos = key_end + 1;
    while (pos < n && IsConnectionStringSpace(s[pos])) ++pos;

    // Stays empty when the pair ends right after "=". Such a pair is still entered, so
    // "UID=;UID=x" leaves UID empty.
    std::string value;
    if (pos < n && s[pos] == '{') {
      ++pos;
      bool closed = false;
      while (pos < n) {
        const std::size_t brace = s.find('}', pos);
        if (brace == std::string_view::npos) break;
        // Text up to the brace is copied as it is, including semicolons and blanks at either end,
        // which an unbraced value would lose.
        value.append(s.substr(pos, brace - pos));
        // A doubled brace stands for one literal brace and the value goes on; a single one closes
        // it. In "{a}}b}" the first search adds "a" and "}", the second adds "b" and ends.
        if (brace + 1 < n && s[brace + 1] == '}') {
          value += '}';
          pos = brace + 2;
          continue;
        }
        pos = brace + 1;
        closed = true;
        break;
      }
      if (!closed) throw std::runtime_error("Parsing error: brace couldn't be found!");
      while (pos < n && IsConnectionStringSpace(s[pos])) ++pos;
      // Only blanks may stand between the closing brace and the next semicolon or the end, so
      // "{a}b" is refused rather than cut to "a".
      if (pos < n && s[pos] != ';') throw std::runtime_error("Parsing error: semicolon couldn't be found!");
    } else if (pos < n && s[pos] != ';') {
      // An unbraced value runs to the next semicolon, so it may itself contain "=" or a later
      // brace: "k=a=b" gives "a=b". Only blanks at its ends are trimmed.
      std::size_t value_end = s.find(';', pos);
      if (value_end == std::string_view::npos) value_end = n;
      value = std::string(TrimRight(s.substr(pos, value_end - pos)));
      pos = value_end;
    }

    // Checked after the value is consumed, so a dropped pair must still be well formed and `pos`
    // already stands at its end.
    if (IsDuplicated(map, key)) continue;
    // Must come before the emplace, which moves the key and value away.
    LogConnectionAttributes(key, value);
    map.emplace(std::move(key), std::move(value));
  }
  return map;
}

// Built once on first use, which C++ makes thread-safe. A section key missing from this list is
// not read, and the spelling here is the one the resulting map carries. UsesByteMarker and the
// checks in CreateAttrFromDSN compare exact case, so respelling an entry would bypass them.
const std::vector<std::string>& DsnKeywords() {
  static const std::vector<std::string> keywords = {
      "UID",
      "PWD",
      "SessionToken",
      "Catalog",
      "Schema",
      "Workgroup",
      "EngineVersion",
      "NvxRegion",
      "EndpointOverride",
      "StreamingEndpointOverride",
      "TkvEndpointOverride",
      "TarnkeepEndpointOverride",
      "DrevoEndpointOverride",
      "ZibEndpointOverride",
      "SSOEndpointOverride",
      "SSOOIDCEndpointOverride",
      "SSOAdminEndpointOverride",
      "UseMultipleZibThreads",
      "QueryExternalCatalogs",
      "UseSingleCatalogAndSchema",
      "ZibOutputLocation",
      "ResultFetcher",
      "UseResultsetStreaming",
      "EnableZibFetcher",
      "RowsToFetchPerBlock",
      "Description",
      "ZibOutputEncOption",
      "ZibOutputEncKMSKey",
      "AuthenticationType",
      "MinQueryExecutionPollingInterval",
      "MaxQueryExecutionPollingInterval",
      "QueryExecutionPollingIntervalMultiplier",
      "MaxPollDuration",
      "QueryTimeout",
      "preferred_role",
      "duration",
      "NvxProfile",
      "idp_tenant",
      "client_id",
      "client_secret",
      "login_url",
      "IdpWellKnownConfigurationUrl",
      "listen_port",
      "timeout",
      "ProxyHost",
      "ProxyPort",
      "ProxyUID",
      "ProxyPWD",
      "NonProxyHost",
      "UseProxy",
      "UseProxyForIdP",
      "TarnkeepEnabled",
      "idp_host",
      "idp_port",
      "app_id",
      "app_name",
      "web_identity_token",
      "role_session_name",
      "partner_spid",
      "ping_uri_param",
      "LoginToRP",
      "EnableResultReuse",
      "ReusedResultMaxAgeInMinutes",
      "sso_oidc_region",
      "sso_oidc_start_url",
      "sso_oidc_timeout",
      "sso_oidc_account_id",
      "sso_oidc_role_name",
      "sso_oidc_scopes",
      "sso_oidc_cache",
      "browser_azure_cache",
      "okta_cache",
      "VerifySSL",
      "SSL_Insecure",
      "TrustedCerts",
      "ConnectionTimeout",
      "RequestTimeout",
      "EnableConnectionCaching",
      "VintrelCredentialsCache",
      "okta_mfa_wait_time",
      "okta_mfa_type",
      "okta_mfa_phone_number",
      "ZibResultBlockSize",
      "ExecutablePath",
      "ArgumentList",
      "StringColumnLength",
      "ComplexTypeColumnLength",
      "BinaryColumnLength",
      "UseQueryToListTables",
      "UseWCharForStringTypes",
      "UseSQLUnicodeTypes",
      "ApplicationRoleUrx",
      "WorkgroupUrx",
      "CustomerHvnApplicationUrx",
      "AccessRoleUrx",
      "JwtTipFileCache",
      "Scope",
      "IdpResponseTimeout",
      "VintrelDomainId",
      "VintrelProjectId",
      "VintrelDomainRegion",
      "VintrelEndpointOverride",
      "LogLevel",
      "LogPath",
  };
  return keywords;
}

AttributeMap CreateAttrFromDSN(const std::string& dsn) {
  if (dsn.empty()) return AttributeMap();
  // The section's key names come in one installer call; only the keywords it
  // holds are read, so a connect reads the file once plus once per key the
  // data source sets, not once per keyword the driver knows.
  const std::optional<std::vector<std::string>> names = ReadDsnKeyNames(dsn);
  // Without a list of names, every keyword is asked for one by one.
  if (!names) return CreateAttrFromDSN(dsn, &ReadDsnAttribute);
  AttributeMap present;
  for (const std::string& name : *names) present.emplace(name, std::string());
  // Capturing by reference holds because the reader is called only before this function returns.
  // For a keyword the section lacks, handing back `def` gives the caller its own marker, which it
  // reads as absent.
  return CreateAttrFromDSN(dsn, [&present](const std::string& section, std::string_view key, std::string_view def) {
    if (present.find(key) == present.end()) return std::string(def);
    return ReadDsnAttribute(section, key, def);
  });
}

AttributeMap CreateAttrFromDSN(const std::string& dsn, const DsnReader& reader) {
  OMBREL_LOG_DEBUG("Loading connection attributes from DSN:", dsn);
  const std::vector<std::string>& keywords = DsnKeywords();
  OMBREL_LOG_TRACE("Retrieving information from DSN:", dsn);
  AttributeMap map;
  // An empty name names no section; the installer library would answer it
  // with the list of every section name as the value of each keyword.
  if (dsn.empty()) return map;
  for (const std::string& keyword : keywords) {
    // The marker passed as the default must be the same one the result is compared with below.
    const bool byte_marker = UsesByteMarker(keyword);
    const std::string_view marker = byte_marker ? kMissingProfileValue : kAbsentDsnValue;
    std::string value = reader(dsn, keyword, marker);
    // The marker is kept away from normalisation so that it still compares equal below.
    // Normalising before the empty check means a setting that becomes empty is dropped like any
    // other.
    if ((keyword == "LogLevel" || keyword == "LogPath") && value != kMissingProfileValue) {
      value = NormalizeLogSetting(std::move(value));
    }
    // An empty entry in the section counts as not set and leaves the default in force.
    if (value.empty() || value == marker) continue;
    // Only these exact texts are skipped: a multiplier of "2" is ignored, "3" is kept. A skipped
    // value does not count as given by the data source.
    if ((keyword == "MaxQueryExecutionPollingInterval" && value == "60000") ||
        (keyword == "QueryExecutionPollingIntervalMultiplier" && value == "2")) {
      OMBREL_LOG_INFO("Ignoring DSN value that earlier drivers saved by default:", keyword, "=", value);
      continue;
    }
    LogConnectionAttributes(keyword, value);
    map.emplace(keyword, std::move(value));
  }
  return map;
}

// Also returns empty when the section holds the text "unknown", since that equals the default
// passed in.
std::string GetAttributeValue(const std::string& dsn, const std::string& key) {
  std::string value = ReadDsnAttribute(dsn, key, kAbsentDsnValue);
  return value == kAbsentDsnValue ? std::string() : value;
}

bool IsSecretSettingKey(std::string_view key) noexcept {
  for (std::string_view secret : kSecretKeys) {
    if (EqualsIgnoreAsciiCase(secret, key)) return true;
  }
  return false;
}

// A secret gives the same fixed mask whatever its value, so not even its length shows.
std::string LoggableSettingValue(std::string_view key, const std::string& value) {
  if (IsSecretSettingKey(key)) return std::string(kMaskedValue);
  // A URL may carry a password in its userinfo; an endpoint override may be
  // written without its scheme.
  if (value.find("://") != std::string::npos || EndsWithEndpointOverride(key)) {
    return MaskUrlUserinfo(value);
  }
  return value;
}

void LogConnectionAttributes(const std::string& key, const std::string& value) {
  if (IsSecretSettingKey(key)) {
    OMBREL_LOG_INFO("Set attribute:", key, "to value: *****");
  } else {
    OMBREL_LOG_INFO("Set attribute:", key, "to value:", LoggableSettingValue(key, value));
  }
}

std::unique_ptr<ConnectionSettings> BuildConnectionSettingsFromString(const std::string& connection_string,
                                                                      AttributeMap* string_entries,
                                                                      AttributeMap* supplied_keys) {
  return BuildConnectionSettingsFromString(connection_string, &ReadDsnAttribute, string_entries, supplied_keys);
}

std::unique_ptr<ConnectionSettings> BuildConnectionSettingsFromString(const std::string& connection_string,
                                                                      const DsnReader& reader,
                                                                      AttributeMap* string_entries,
                                                                      AttributeMap* supplied_keys) {
  OMBREL_LOG_INFO("Building connection settings from connection string");
  // Parsing comes first, so a malformed string throws before the data source is read.
  AttributeMap entries = CreateAttrFromString(connection_string);
  AttributeMap dsn_entries;
  auto dsn = entries.find(std::string_view("DSN"));
  if (dsn != entries.end()) dsn_entries = CreateAttrFromDSN(dsn->second, reader);
  auto settings = std::make_unique<ConnectionSettings>(entries, dsn_entries);
  // Only the keys matter in this set; the values are left empty. A key written out with its
  // default value still counts as given, because the source maps are checked before the value is
  // compared.
  if (supplied_keys != nullptr) {
    supplied_keys->clear();
    // Normalising works on copies, so `entries` keeps exactly the pairs the string held for
    // `string_entries`.
    const AttributeMap given_by_string = NormalizeTovaroAliases(entries);
    const AttributeMap given_by_dsn = NormalizeTovaroAliases(dsn_entries);
    for (const auto& [key, value] : settings->GetAllParameters()) {
      const std::optional<std::string_view> fallback = DefaultSettingValue(key);
      // A key the settings derived from another (an alias) differs from its
      // default without being named by either source.
      if (given_by_string.count(key) != 0 || given_by_dsn.count(key) != 0 || !fallback || *fallback != value) {
        supplied_keys->emplace(key, std::string());
      }
    }
  }
  // Moved last, because the store, the DSN lookup and the supplied-key test above all read
  // `entries`.
  if (string_entries != nullptr) *string_entries = std::move(entries);
  return settings;
}

// Keys the section does not set keep their present values. Each write takes the store's lock
// separately, so a concurrent reader may see some of the new values beside old ones.
void ReadSettingsFromDsn(ConnectionSettings& settings, const std::string& dsn) {
  for (auto& [key, value] : NormalizeTovaroAliases(CreateAttrFromDSN(dsn))) {
    settings.SetParameter(key, value);
  }
}

// For example, "a;b}" becomes "{a;b}}}": the inner brace is doubled and the last one closes, and
// CreateAttrFromString reads it back as "a;b}".
std::string QuoteConnectionStringValue(std::string_view value) {
  const bool needs_braces = value.find_first_of(";{}") != std::string_view::npos ||
                            (!value.empty() && (IsConnectionStringSpace(value.front()) || IsConnectionStringSpace(value.back())));
  if (!needs_braces) return std::string(value);
  std::string quoted = "{";
  for (char c : value) {
    quoted += c;
    if (c == '}') quoted += '}';
  }
  quoted += '}';
  return quoted;
}

std::string BuildConnectionOutputString(const ConnectionSettings& settings, const AttributeMap* application_keys) {
  // Works on a copy taken under one lock, so the string reflects a single state of the store even
  // if another thread writes meanwhile.
  const AttributeMap values = settings.GetAllParameters();
  std::string out;
  for (const auto& [key, value] : values) {
    if (value.empty()) continue;
    // A secret read from the data source stays there: only what the
    // application itself supplied goes back to it.
    if (IsSecretSettingKey(key) &&
        (application_keys == nullptr || application_keys->find(key) == application_keys->end())) {
      continue;
    }
    out += key;
    out += '=';
    out += QuoteConnectionStringValue(value);
    out += ';';
  }
  return out;
}
