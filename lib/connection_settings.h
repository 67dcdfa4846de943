#pragma once
// The settings of one connection: named text values from the built-in
// defaults, the data-source section of odbc.ini and the connection string,
// with the engine the connection resolved and the ODBC version its
// application declared. Every reader takes the store's mutex for exactly one
// call, so statements and services may read it from any thread while the
// connect steps write single keys.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "query/syntax/ascii_case.h"

namespace ombrel::engine {
// Defined by the engine layer; the store only keeps and hands back the values.
enum class EngineVersion : std::int32_t;
enum class ResultStorage : std::int32_t;
struct EngineProfile;
}  // namespace ombrel::engine

namespace ombrel::client {
class EngineAccess;
}

// ASCII case-insensitive ordering of setting keys: uid, UID and Uid are one
// setting. Only A-Z fold; other bytes compare as unsigned values. The same
// ordering serves the dialect layer's sets and maps.
using CaseInsensitiveComp = ombrel::query::syntax::CaseInsensitiveComp;

// True when both texts have the same length and equal bytes after ASCII folding.
inline bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) noexcept {
  return ombrel::query::syntax::AsciiIEquals(a, b);
}

// A parsed source of settings: key to value, keys compared case-insensitively.
using AttributeMap = std::map<std::string, std::string, CaseInsensitiveComp>;

// Authentication types and their names. Lookups take the first matching row.
enum class AuthenticationType : std::int32_t {
  IAM_CREDENTIALS = 0,
  DEFAULT_CREDENTIALS = 1,
  IAM_PROFILE = 2,
  ADFS = 3,
  AZURE_AD = 4,
  JWT = 5,
  JWT_TIP = 6,
  BROWSER_OIDC_TIP = 7,
  OKTA = 8,
  PING = 9,
  INSTANCE_PROFILE = 10,
  BROWSER_AZURE_AD = 11,
  BROWSER_SAML = 12,
  BROWSER_SSO_OIDC = 13,
  EXTERNAL_CREDENTIALS = 14,
  VINTREL_IAM = 15,
  VINTREL_BROWSER_HVN = 16,
};

struct AuthenticationTypeName {
  std::string_view name;
  AuthenticationType type;
};

inline constexpr std::array<AuthenticationTypeName, 18> AUTHENTICATION_TYPE_NAMES{{
    {"IAM Credentials", AuthenticationType::IAM_CREDENTIALS},
    {"Default Credentials", AuthenticationType::DEFAULT_CREDENTIALS},
    {"Default", AuthenticationType::DEFAULT_CREDENTIALS},
    {"ADFS", AuthenticationType::ADFS},
    {"AzureAD", AuthenticationType::AZURE_AD},
    {"JWT", AuthenticationType::JWT},
    {"JWT_TIP", AuthenticationType::JWT_TIP},
    {"BrowserOidcTip", AuthenticationType::BROWSER_OIDC_TIP},
    {"Okta", AuthenticationType::OKTA},
    {"Ping", AuthenticationType::PING},
    {"Instance Profile", AuthenticationType::INSTANCE_PROFILE},
    {"BrowserAzureAD", AuthenticationType::BROWSER_AZURE_AD},
    {"BrowserSAML", AuthenticationType::BROWSER_SAML},
    {"BrowserSSOOIDC", AuthenticationType::BROWSER_SSO_OIDC},
    {"IAM Profile", AuthenticationType::IAM_PROFILE},
    {"External Credentials", AuthenticationType::EXTERNAL_CREDENTIALS},
    {"VintrelIam", AuthenticationType::VINTREL_IAM},
    {"VintrelBrowserHvn", AuthenticationType::VINTREL_BROWSER_HVN},
}};

// The type named by the text (ASCII case-insensitive, no trimming), or none.
std::optional<AuthenticationType> FindAuthenticationType(std::string_view text) noexcept;
// As above; an unknown name logs "Valid authentication type is not found."
// at ERROR and gives IAM Credentials.
AuthenticationType StringToAuthenticationType(std::string_view text);
// The canonical (first) name of a type.
std::string AuthenticationTypeToString(AuthenticationType type);

class ConnectionSettings {
 public:
  // An empty store: no values, no engine, ODBC version 0 (the connection
  // applies SetDefaultValues to its own member store).
  ConnectionSettings();
  // A store from the two parsed sources: defaults, then the data-source
  // entries, then the connection-string entries, each alias-normalised, then
  // the MetadataRetrievalMethod rule.
  ConnectionSettings(const AttributeMap& connection_string_entries, const AttributeMap& dsn_entries);
  ConnectionSettings(const ConnectionSettings& other);
  ConnectionSettings& operator=(const ConnectionSettings&) = delete;
  ~ConnectionSettings();

  // Writes the built-in defaults (no lock: only while the store is not shared).
  void SetDefaultValues();
  // MetadataRetrievalMethod=ProxyAPI sets QueryExternalCatalogs to 1 (no lock).
  void ReplaceTovaroConnectionParameters();

  // Readers: each takes the mutex for one call and returns copies.
  std::string GetParameter(std::string_view key) const;
  bool IsParamMissing(const char* key) const;
  bool IsParamMissing(const std::string& key) const;
  bool IsParamMissing(std::string_view key) const;
  // True only for the value "1".
  bool GetAsBool(std::string_view key) const;
  // 0 for an absent or empty value; a value that is not a whole 32-bit
  // number throws HY000 naming the key.
  std::int32_t GetAsInteger(std::string_view key) const;
  // A copy of every value.
  AttributeMap GetAllParameters() const;

  // Writers: each takes the mutex for one write. An empty value is stored.
  void SetParameter(std::string_view key, std::string value);
  // Removes every key and the resolved engine; the ODBC version stays.
  void Clear();

  // The resolved engine; throws HY000 "Engine version not resolved." when none.
  ombrel::engine::EngineVersion GetResolvedEngine() const;
  // The profile of the resolved engine: its type vocabulary and per-engine rules.
  const ombrel::engine::EngineProfile& GetEngineProfile() const;
  std::optional<ombrel::engine::EngineVersion> TryGetResolvedEngine() const;
  void SetResolvedEngine(std::optional<ombrel::engine::EngineVersion> engine);

  std::int64_t GetOdbcVersion() const;
  void SetOdbcVersion(std::int64_t version);

  // Copies every value of `other` into this store (empty values included).
  void Merge(const ConnectionSettings& other);
  // Merges one connect attempt's settings into the connection's: a key in
  // `supplied` (given by the attempt's string or data source) overwrites and is
  // added to `given`; any other value of `other` (a built-in default) fills the
  // key only when no attempt since the last release gave it, as listed in
  // `given`. So repeated browse-connect calls keep what earlier calls gave.
  void MergeAttempt(const ConnectionSettings& other, const AttributeMap& supplied, AttributeMap& given);
  // Turns the earlier result-fetcher toggles into a ResultFetcher value when
  // ResultFetcher is empty.
  void UpgradeParameters();

  // QueryTimeout as whole seconds; an invalid value throws HY000.
  std::uint64_t GetQueryTimeoutSeconds() const;
  // Refuses fetcher options the resolved engine cannot serve (HYC00). The
  // engine facts come from `engines`, normally the process's engine layer.
  void ValidateFetcherOptionsForEngine(ombrel::engine::EngineVersion engine,
                                       std::optional<ombrel::engine::ResultStorage> storage) const;
  void ValidateFetcherOptionsForEngine(ombrel::engine::EngineVersion engine,
                                       std::optional<ombrel::engine::ResultStorage> storage,
                                       const ombrel::client::EngineAccess& engines) const;
  // The two checks of ValidateFetcherOptionsForEngine; call with Mutex() held.
  void RejectIfExplicitlySetLegacyFetcherToggleNoLock(ombrel::engine::EngineVersion engine, std::string_view key,
                                                      const ombrel::client::EngineAccess& engines) const;
  void RejectUnsupportedResultFetcherNoLock(ombrel::engine::EngineVersion engine,
                                            std::optional<ombrel::engine::ResultStorage> storage,
                                            const ombrel::client::EngineAccess& engines) const;

  // For steps that must read or write several things under one lock.
  std::mutex& Mutex() const { return mutex_; }
  const AttributeMap& ValuesNoLock() const { return values_; }
  std::string GetParameterNoLock(std::string_view key) const;
  void SetParameterNoLock(std::string_view key, std::string value);
  std::optional<ombrel::engine::EngineVersion>& ResolvedEngineNoLock() { return resolved_engine_; }

 private:
  // Copies the values of `other` whose key `take` accepts (called under this
  // store's mutex).
  void MergeIf(const ConnectionSettings& other, const std::function<bool(const std::string&)>& take);

  mutable std::mutex mutex_;
  AttributeMap values_;
  std::optional<ombrel::engine::EngineVersion> resolved_engine_;
  std::int64_t odbc_version_ = 0;
};

// When a source sets only UseSQLUnicodeTypes, copies it to UseWCharForStringTypes.
AttributeMap NormalizeTovaroAliases(AttributeMap entries);
// The built-in default of `key`, if it has one.
std::optional<std::string_view> DefaultSettingValue(std::string_view key) noexcept;
