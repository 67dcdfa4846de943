#pragma once
// Connect-time checks of a connection's settings: required keys per
// authentication type, the AuthenticationType name, UseSingleCatalogAndSchema,
// endpoint overrides (rewritten to their https form), the poll multiplier and
// the log settings; and the browse-result text of SQLBrowseConnect.

#include <optional>
#include <span>
#include <string>
#include <vector>
#include <string_view>
#include <variant>

#include "connection_settings.h"

// true: every required key is present; text: the message naming the first missing key.
using RequiredParameterCheck = std::variant<bool, std::string>;

const std::string& ERROR_HEADER();

RequiredParameterCheck IsParameterMissing(const ConnectionSettings& settings, std::span<const std::string_view> keys);

RequiredParameterCheck ValidateBasicRequiredParameters(const ConnectionSettings& settings);
RequiredParameterCheck ValidateIAMRequiredParameters(const ConnectionSettings& settings);
RequiredParameterCheck ValidateAzureAdRequiredParameters(const ConnectionSettings& settings);
RequiredParameterCheck ValidateBrowserSamlRequiredParameters(const ConnectionSettings& settings);
RequiredParameterCheck ValidateBrowserAzureAdRequiredParameters(const ConnectionSettings& settings);
RequiredParameterCheck ValidateOktaRequiredParameters(const ConnectionSettings& settings);
RequiredParameterCheck ValidateAdfsRequiredParameters(const ConnectionSettings& settings);
RequiredParameterCheck ValidateBrowserSSOOIDCRequiredParameters(const ConnectionSettings& settings);
RequiredParameterCheck ValidateJwtRequiredParameters(const ConnectionSettings& settings);
RequiredParameterCheck ValidateJwtTipRequiredParameters(const ConnectionSettings& settings);
RequiredParameterCheck ValidateBrowserOidcTipRequiredParameters(const ConnectionSettings& settings);
RequiredParameterCheck ValidatePingRequiredParameters(const ConnectionSettings& settings);
RequiredParameterCheck ValidateExternalCredentialRequiredParameters(const ConnectionSettings& settings);
RequiredParameterCheck ValidateVintrelIamRequiredParameters(const ConnectionSettings& settings);
RequiredParameterCheck ValidateVintrelBrowserHvnRequiredParameters(const ConnectionSettings& settings);

// True when NvxRegion or a key the configured authentication type needs is missing.
bool IsRequiredParametersMissing(const ConnectionSettings& settings);
// Those missing keys, NvxRegion first, then the type's in its table order.
std::vector<std::string> MissingRequiredParameters(const ConnectionSettings& settings);
// The SQLBrowseConnect answer: "key:key=?;" per required key, "*key:key=?;" per optional key.
std::string BuildStringWithMissingParameters(const ConnectionSettings& settings);

// HY000 for a non-empty AuthenticationType that names no type.
void ValidateAuthenticationType(const ConnectionSettings& settings);
// HY000 unless UseSingleCatalogAndSchema is exactly "0" or "1".
void ValidateUseSingleCatalogAndSchema(const ConnectionSettings& settings);
// Rewrites every endpoint override to its https form; HY000 "<key> must be a
// valid https endpoint." for the first that is not one.
void ValidateAndNormalizeEndpointOverrides(ConnectionSettings& settings);
// Empties an unusable QueryExecutionPollingIntervalMultiplier and returns the warning.
std::optional<std::string> ClearInvalidPollMultiplier(ConnectionSettings& settings);
// HY000 for an unreadable driver-wide or connection LogLevel, or a driver-wide
// level that enables logging without a LogPath.
void ValidateLogLevelSettings(const ConnectionSettings& settings, const std::optional<std::string>& log_level,
                              const std::optional<std::string>& log_path);
