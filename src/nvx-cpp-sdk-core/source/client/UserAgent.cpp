/*
 * Builds the user agent text in two forms. ComputeUserAgentString assembles a flat string in one
 * call, while a UserAgent object collects its parts once in the constructor and joins them on each
 * SerializeWithFeatures call, adding short codes for the features in use. In both forms a custom
 * user agent in the configuration replaces the whole text. FilterUserAgentToken cleans values such
 * as the OS version, execution environment and application id, so that blanks or odd bytes in them
 * cannot split a token.
 */
#include <nvx/core/Version.h>
#include <nvx/core/client/RetryStrategy.h>
#include <nvx/core/client/UserAgent.h>
#include <nvx/core/platform/Environment.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/crt/Version.h>

#include <sys/utsname.h>

#include <array>
#include <cstring>
#include <utility>

namespace Nvx {

namespace OSVersionInfo {

// Joins system name and release with '#', for example "Linux#5.10.0". A failing uname yields
// "other", so the os/ token still has a value.
std::string ComputeOSVersionString() {
  utsname name{};
  if (uname(&name) < 0) {
    return "other";
  }
  return std::string(name.sysname) + "#" + name.release;
}

std::string ComputeOSVersionArch() {
  utsname name{};
  if (uname(&name) < 0) {
    // Empty tells the callers to leave out the md/arch token.
    return "";
  }
  return name.machine;
}

}  // namespace OSVersionInfo

namespace Client {

namespace {

constexpr char kUserAgentTag[] = "UserAgent";
constexpr char kSdkName[] = "nvx-sdk-cpp";
constexpr char kLanguage[] = "cpp";
constexpr std::size_t kMaxTokenLength = 256;
// '#' and '/' belong to the allowed set, so the separators inside values such as "Linux#5.10.0"
// survive filtering.
constexpr char kTokenAlphabet[] =
    "!#$%&'*+-.^_`|~ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890/";

// Indexed by the numeric value of UserAgentFeature in BusinessMetricForFeature, so the order has
// to follow the enum. Inserting a code in the middle shifts the code of each feature behind it.
constexpr std::array<const char*, 40> kBusinessMetricCodes = {
    "D", "E", "F", "G", "H", "I", "J", "U", "V", "W", "X", "Y", "Z", "a",  "b",  "c",  "P",  "Q",  "R", "T",
    "L", "g", "n", "v", "0", "i", "q", "z", "s", "u", "p", "AD", "M", "3", "AF", "AH", "AG", "AI", "C", "B"};

using FeatureMapping = std::array<std::pair<const char*, UserAgentFeature>, 3>;

// The keys are strategy names as GetStrategyName returns them, which is why the legacy mode is
// found under "default".
constexpr FeatureMapping RETRY_FEATURE_MAPPING = {{{"default", UserAgentFeature::RETRY_MODE_LEGACY},
                                                   {"standard", UserAgentFeature::RETRY_MODE_STANDARD},
                                                   {"adaptive", UserAgentFeature::RETRY_MODE_ADAPTIVE}}};
constexpr FeatureMapping LEGACY_FEATURE_MAPPING = {{{"ft/zib-transfer", UserAgentFeature::ZIB_TRANSFER},
                                                    {"ft/ZibCryptoV1n", UserAgentFeature::ZIB_CRYPTO_V1N},
                                                    {"ft/ZibCryptoV2", UserAgentFeature::ZIB_CRYPTO_V2}}};
constexpr FeatureMapping ACCOUNT_ID_MODE_MAPPING = {{{"preferred", UserAgentFeature::ACCOUNT_ID_MODE_PREFERRED},
                                                     {"disabled", UserAgentFeature::ACCOUNT_ID_MODE_DISABLED},
                                                     {"required", UserAgentFeature::ACCOUNT_ID_MODE_REQUIRED}}};

// Matches the whole text, case included, and returns null when nothing fits. The pointer leads
// into the mapping itself, which lives for the whole program, so callers need not copy or free it.
const UserAgentFeature* FindFeature(const FeatureMapping& mapping, const std::string& text) {
  for (const auto& entry : mapping) {
    if (text == entry.first) {
      return &entry.second;
    }
  }
  return nullptr;
}

std::string Filtered(const std::string& text) { return FilterUserAgentToken(text.c_str()); }

// The application id of the flat form without a configuration: environment, else the default profile.
std::string AppIdFromEnvironment() {
  return ClientConfiguration::LoadConfigFromEnvOrProfile("NVX_SDK_UA_APP_ID", "default", "sdk_ua_app_id", {}, "");
}

}  // namespace

// Works byte by byte: "my app(1)" becomes "my_app-1-", and a two-byte UTF-8 character becomes two
// dashes. Null gives an empty string.
std::string FilterUserAgentToken(const char* text) {
  if (text == nullptr) {
    return "";
  }
  // strnlen limits both the scan and the result to kMaxTokenLength bytes, so longer text is cut
  // there.
  const std::size_t length = strnlen(text, kMaxTokenLength);
  std::string result(text, length);
  for (char& c : result) {
    if (c == ' ') {
      // strchr also finds the terminator of the alphabet, so a NUL needs its own test to count as
      // not allowed.
      c = '_';
    } else if (c == '\0' || std::strchr(kTokenAlphabet, c) == nullptr) {
      c = '-';
    }
  }
  return result;
}

// Accepts a null configuration: the retry-mode token is then left out and the application id is
// taken from the environment or profile.
std::string ComputeUserAgentString(const ClientConfiguration* configuration) {
  if (configuration != nullptr && !configuration->userAgent.empty()) {
    NVX_LOGSTREAM_INFO("ClientConfiguration", "User agent is overridden in the config: " << configuration->userAgent);
    // The override is returned as it stands, without filtering and without any of the SDK tokens.
    return configuration->userAgent;
  }
  std::string ua = std::string(kSdkName) + "/" + FilterUserAgentToken(Version::GetVersionString());
  ua += " ua/2.0 ";
  ua += "md/nvx-crt#" + Crt::CrtVersionString();
  ua += " os/" + Filtered(OSVersionInfo::ComputeOSVersionString());
  const std::string arch = OSVersionInfo::ComputeOSVersionArch();
  if (!arch.empty()) {
    ua += " md/arch#" + Filtered(arch);
  }
  ua += std::string(" lang/") + kLanguage + "#" + FilterUserAgentToken(Version::GetCPPStandard());
  ua += " md/" + FilterUserAgentToken(Version::GetCompilerVersionString());
  if (configuration != nullptr && configuration->retryStrategy) {
    const char* name = configuration->retryStrategy->GetStrategyName();
    if (name != nullptr) {
      ua += " cfg/retry-mode#" + FilterUserAgentToken(name);
    }
  }
  const std::string execEnv = Environment::GetEnv("NVX_EXECUTION_ENV");
  if (!execEnv.empty()) {
    ua += " exec-env/" + Filtered(execEnv);
  }
  // The application id comes from the caller's environment or profile: filtered like every other token
  // so that it cannot break the header.
  const std::string appId = configuration != nullptr ? configuration->appId : AppIdFromEnvironment();
  if (!appId.empty()) {
    ua += " app/" + Filtered(appId);
  }
  return ua;
}

// Gathers the values that stay the same between requests, so serializing does not query the system
// or the environment again. The retry strategy name is stored raw and filtered when it is looked
// up.
UserAgent::UserAgent(const ClientConfiguration& configuration, const std::string& retryStrategyName,
                     const std::string& apiName)
    : m_sdkVersion(FilterUserAgentToken(Version::GetVersionString())),
      m_userAgentMetadataVersion("2.1"),
      m_apiName(apiName),
      m_crtVersion(Crt::CrtVersionString()),
      m_osVersion(Filtered(OSVersionInfo::ComputeOSVersionString())),
      m_archName(Filtered(OSVersionInfo::ComputeOSVersionArch())),
      m_cppVersion(FilterUserAgentToken(Version::GetCPPStandard())),
      m_compilerMetadata(FilterUserAgentToken(Version::GetCompilerVersionString())),
      m_retryStrategyName(retryStrategyName),
      m_execEnv(Filtered(Environment::GetEnv("NVX_EXECUTION_ENV"))),
      m_appId(Filtered(configuration.appId)),
      m_customUserAgent(configuration.userAgent) {
  // A mode that is not in the mapping adds no feature and is not reported.
  if (const UserAgentFeature* feature = FindFeature(ACCOUNT_ID_MODE_MAPPING, configuration.accountIdEndpointMode)) {
    m_features.insert(*feature);
  }
}

std::string UserAgent::SerializeWithFeatures(const std::set<UserAgentFeature>& requestFeatures) const {
  // A custom user agent also drops the feature codes, including those passed for this request.
  if (!m_customUserAgent.empty()) {
    return m_customUserAgent;
  }
  std::string ua;
  // Each token brings its own trailing blank, so the closing m/ part can be appended directly.
  auto token = [&ua](const std::string& text) {
    ua += text;
    ua += ' ';
  };
  if (!m_sdkVersion.empty()) token(std::string(kSdkName) + "/" + m_sdkVersion);
  if (!m_userAgentMetadataVersion.empty()) token("ua/" + m_userAgentMetadataVersion);
  if (!m_apiName.empty()) token("api/" + m_apiName);
  if (!m_osVersion.empty()) token("os/" + m_osVersion);
  if (!m_cppVersion.empty()) token(std::string("lang/") + kLanguage + "#" + m_cppVersion);
  token("md/nvx-crt#" + m_crtVersion);
  if (!m_execEnv.empty()) token("exec-env/" + m_execEnv);
  if (!m_archName.empty()) token("md/arch#" + m_archName);
  if (!m_appId.empty()) token("app/" + m_appId);
  if (!m_compilerMetadata.empty()) token("md/" + m_compilerMetadata);
  token("md/http#curl");

  std::string metrics;
  // Writes the comma before a code rather than after it, and skips empty codes, so a feature
  // without a mapping leaves no gap: "E", "" and "g" give "E,g".
  auto addCode = [&metrics](const std::string& code) {
    if (code.empty()) return;
    if (!metrics.empty()) metrics += ',';
    metrics += code;
  };
  // A strategy whose name is not in the mapping contributes no code, and the rest of the list is
  // still written.
  if (const UserAgentFeature* retry = FindFeature(RETRY_FEATURE_MAPPING, Filtered(m_retryStrategyName))) {
    addCode(BusinessMetricForFeature(*retry));
  }
  // The set iterates in enum order, so the same request features produce the same text whatever
  // order they were added in.
  for (UserAgentFeature feature : requestFeatures) addCode(BusinessMetricForFeature(feature));
  for (UserAgentFeature feature : m_features) addCode(BusinessMetricForFeature(feature));
  if (!metrics.empty()) {
    ua += "m/" + metrics;
  }
  return ua;
}

// Accepts just the names in LEGACY_FEATURE_MAPPING; others are logged and dropped. A feature shows
// up in serializations made after this call, so it has to be added before the request that should
// report it.
void UserAgent::AddLegacyFeature(const std::string& legacyFeature) {
  if (const UserAgentFeature* feature = FindFeature(LEGACY_FEATURE_MAPPING, Filtered(legacyFeature))) {
    m_features.insert(*feature);
    return;
  }
  NVX_LOGSTREAM_ERROR(kUserAgentTag, "Failed to add legacy feature " << legacyFeature);
}

std::string UserAgent::BusinessMetricForFeature(UserAgentFeature feature) {
  const auto index = static_cast<std::size_t>(static_cast<int>(feature));
  // Both ends are checked, because a value outside the table would otherwise read beyond it.
  // Callers treat the empty result as no code.
  if (static_cast<int>(feature) < 0 || index >= kBusinessMetricCodes.size()) {
    NVX_LOGSTREAM_ERROR(kUserAgentTag, "business metric mapping not found for feature");
    return "";
  }
  return kBusinessMetricCodes[index];
}

}  // namespace Client
}  // namespace Nvx
