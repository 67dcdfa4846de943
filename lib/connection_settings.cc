#include "connection_settings.h"

#include <sql.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "logger.h"
#include "sql_exception.h"

namespace {

bool IsAsciiSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Built-in defaults, written in this order.
constexpr std::pair<std::string_view, std::string_view> kDefaults[] = {
    {"AuthenticationType", "IAM Credentials"},
    {"ZibOutputEncOption", "NOT_SET"},
    {"Catalog", "NvxDataCatalog"},
    {"Schema", "default"},
    {"Workgroup", "primary"},
    {"RowsToFetchPerBlock", "10000"},
    {"ZibResultBlockSize", "67108864"},
    {"UseMultipleZibThreads", "0"},
    {"timeout", "120"},
    {"sso_oidc_timeout", "120"},
    {"ReusedResultMaxAgeInMinutes", "60"},
    {"MinQueryExecutionPollingInterval", "100"},
    {"ConnectionTimeout", "0"},
    {"RequestTimeout", "10000"},
    {"MaxPollDuration", "1800000"},
    {"QueryTimeout", "0"},
    {"VerifySSL", "1"},
    {"UseSingleCatalogAndSchema", "0"},
    {"okta_cache", "0"},
    {"VintrelCredentialsCache", "0"},
    {"StringColumnLength", "255"},
    {"ComplexTypeColumnLength", "65535"},
    {"BinaryColumnLength", "32767"},
    {"UseQueryToListTables", "1"},
    {"UseWCharForStringTypes", "0"},
    {"JwtTipFileCache", "0"},
};

// Inserts the key when absent (keeping the spelling of the first insertion
// otherwise) and assigns the value.
void Assign(AttributeMap& map, std::string_view key, std::string value) {
  auto it = map.find(key);
  if (it == map.end()) {
    map.emplace(std::string(key), std::move(value));
  } else {
    it->second = std::move(value);
  }
}

}  // namespace

std::optional<AuthenticationType> FindAuthenticationType(std::string_view text) noexcept {
  for (const auto& row : AUTHENTICATION_TYPE_NAMES) {
    if (EqualsIgnoreAsciiCase(row.name, text)) return row.type;
  }
  return std::nullopt;
}

AuthenticationType StringToAuthenticationType(std::string_view text) {
  if (auto type = FindAuthenticationType(text)) return *type;
  OMBREL_LOG_ERROR("Valid authentication type is not found.");
  return AuthenticationType::IAM_CREDENTIALS;
}

std::string AuthenticationTypeToString(AuthenticationType type) {
  for (const auto& row : AUTHENTICATION_TYPE_NAMES) {
    if (row.type == type) return std::string(row.name);
  }
  OMBREL_LOG_ERROR("Valid authentication type is not found.");
  return std::string(AUTHENTICATION_TYPE_NAMES[0].name);
}

AttributeMap NormalizeTovaroAliases(AttributeMap entries) {
  auto earlier = entries.find(std::string_view("UseSQLUnicodeTypes"));
  if (earlier != entries.end() && entries.find(std::string_view("UseWCharForStringTypes")) == entries.end()) {
    std::string value = earlier->second;
    entries.emplace("UseWCharForStringTypes", std::move(value));
  }
  return entries;
}

ConnectionSettings::ConnectionSettings() = default;

ConnectionSettings::ConnectionSettings(const AttributeMap& connection_string_entries, const AttributeMap& dsn_entries) {
  SetDefaultValues();
  for (const AttributeMap* source : {&dsn_entries, &connection_string_entries}) {
    for (auto& [key, value] : NormalizeTovaroAliases(*source)) {
      std::lock_guard<std::mutex> lock(mutex_);
      Assign(values_, key, value);
    }
  }
  ReplaceTovaroConnectionParameters();
}

ConnectionSettings::ConnectionSettings(const ConnectionSettings& other) {
  std::lock_guard<std::mutex> lock(other.mutex_);
  values_ = other.values_;
  resolved_engine_ = other.resolved_engine_;
  odbc_version_ = other.odbc_version_;
}

ConnectionSettings::~ConnectionSettings() = default;

void ConnectionSettings::SetDefaultValues() {
  for (const auto& [key, value] : kDefaults) Assign(values_, key, std::string(value));
}

void ConnectionSettings::ReplaceTovaroConnectionParameters() {
  auto it = values_.find(std::string_view("MetadataRetrievalMethod"));
  if (it != values_.end() && !it->second.empty() && EqualsIgnoreAsciiCase(it->second, "ProxyAPI")) {
    Assign(values_, "QueryExternalCatalogs", "1");
  }
}

std::string ConnectionSettings::GetParameterNoLock(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

void ConnectionSettings::SetParameterNoLock(std::string_view key, std::string value) {
  Assign(values_, key, std::move(value));
}

std::string ConnectionSettings::GetParameter(std::string_view key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return GetParameterNoLock(key);
}

bool ConnectionSettings::IsParamMissing(std::string_view key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  return it == values_.end() || it->second.empty();
}

bool ConnectionSettings::IsParamMissing(const char* key) const {
  return IsParamMissing(std::string_view(key == nullptr ? "" : key));
}

bool ConnectionSettings::IsParamMissing(const std::string& key) const { return IsParamMissing(std::string_view(key)); }

bool ConnectionSettings::GetAsBool(std::string_view key) const { return GetParameter(key) == "1"; }

std::int32_t ConnectionSettings::GetAsInteger(std::string_view key) const {
  const std::string value = GetParameter(key);
  if (value.empty()) return 0;
  // Leading blanks and a sign are accepted; the rest must be digits that fit
  // in 32 bits. A silent 0 for "30s" would turn a typo into a setting.
  std::size_t pos = 0;
  while (pos < value.size() && IsAsciiSpace(value[pos])) ++pos;
  std::size_t start = pos;
  if (pos < value.size() && (value[pos] == '+' || value[pos] == '-')) ++pos;
  const std::size_t digits = pos;
  while (pos < value.size() && value[pos] >= '0' && value[pos] <= '9') ++pos;
  bool valid = pos > digits && pos == value.size();
  long long number = 0;
  if (valid) {
    errno = 0;
    char* end = nullptr;
    number = std::strtoll(value.c_str() + start, &end, 10);
    valid = errno != ERANGE && number >= INT32_MIN && number <= INT32_MAX;
  }
  if (!valid) {
    OMBREL_THROW(std::string(key) + " must be a whole number: '" + value + "'", "HY000", SQL_ERROR, 0);
  }
  return static_cast<std::int32_t>(number);
}

AttributeMap ConnectionSettings::GetAllParameters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_;
}

void ConnectionSettings::SetParameter(std::string_view key, std::string value) {
  std::lock_guard<std::mutex> lock(mutex_);
  Assign(values_, key, std::move(value));
}

void ConnectionSettings::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.clear();
  resolved_engine_.reset();
}

ombrel::engine::EngineVersion ConnectionSettings::GetResolvedEngine() const {
  std::optional<ombrel::engine::EngineVersion> engine = TryGetResolvedEngine();
  if (!engine) OMBREL_THROW("Engine version not resolved.", "HY000", SQL_ERROR);
  return *engine;
}

std::optional<ombrel::engine::EngineVersion> ConnectionSettings::TryGetResolvedEngine() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resolved_engine_;
}

void ConnectionSettings::SetResolvedEngine(std::optional<ombrel::engine::EngineVersion> engine) {
  std::lock_guard<std::mutex> lock(mutex_);
  resolved_engine_ = engine;
}

std::int64_t ConnectionSettings::GetOdbcVersion() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return odbc_version_;
}

void ConnectionSettings::SetOdbcVersion(std::int64_t version) {
  std::lock_guard<std::mutex> lock(mutex_);
  odbc_version_ = version;
}

void ConnectionSettings::Merge(const ConnectionSettings& other) {
  MergeIf(other, [](const std::string&) { return true; });
}

void ConnectionSettings::MergeAttempt(const ConnectionSettings& other, const AttributeMap& supplied,
                                      AttributeMap& given) {
  MergeIf(other, [&](const std::string& key) {
    if (supplied.find(key) != supplied.end()) {
      given.insert_or_assign(key, std::string());
      return true;
    }
    return given.find(key) == given.end();  // a default does not undo an earlier attempt's key
  });
}

void ConnectionSettings::MergeIf(const ConnectionSettings& other, const std::function<bool(const std::string&)>& take) {
  if (&other == this) return;
  std::lock_guard<std::mutex> lock(mutex_);
  AttributeMap copy;
  {
    std::lock_guard<std::mutex> other_lock(other.mutex_);
    copy = other.values_;
  }
  for (auto& [key, value] : copy) {
    if (!take(key)) continue;
    OMBREL_LOG_TRACE("Override parameter", key);
    Assign(values_, key, std::move(value));
  }
}

std::optional<std::string_view> DefaultSettingValue(std::string_view key) noexcept {
  for (const auto& [name, value] : kDefaults) {
    if (EqualsIgnoreAsciiCase(name, key)) return value;
  }
  return std::nullopt;
}

void ConnectionSettings::UpgradeParameters() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!GetParameterNoLock("ResultFetcher").empty()) return;
  const std::string zib = GetParameterNoLock("EnableZibFetcher");
  const std::string streaming = GetParameterNoLock("UseResultsetStreaming");
  std::string fetcher;
  if (zib == "0" && streaming == "0") {
    OMBREL_LOG_WARN(
        "Deprecated parameters EnableZibFetcher and UseResultsetStreaming both set to 0, this will be interpreted as "
        "ResultFetcher=GetQueryResults.");
    fetcher = "GetQueryResults";
  } else if (zib == "1") {
    OMBREL_LOG_WARN("Deprecated parameter EnableZibFetcher used, this will be interpreted as ResultFetcher=Zib.");
    fetcher = "Zib";
  } else if (streaming == "1") {
    OMBREL_LOG_WARN(
        "Deprecated parameter UseResultsetStreaming used, this will be interpreted as "
        "ResultFetcher=GetQueryResultsStream.");
    fetcher = "GetQueryResultsStream";
  } else {
    OMBREL_LOG_INFO("auto result fetcher used.");
    fetcher = "auto";
  }
  SetParameterNoLock("ResultFetcher", std::move(fetcher));
}
