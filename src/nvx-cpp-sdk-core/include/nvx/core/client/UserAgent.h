#pragma once

#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/client/UserAgentFeature.h>

#include <set>
#include <string>

namespace Nvx {
namespace OSVersionInfo {
// The system name, "#" and the release; "other" when the system cannot be asked.
std::string ComputeOSVersionString();
// The machine name; empty when the system cannot be asked.
std::string ComputeOSVersionArch();
}  // namespace OSVersionInfo

namespace Client {

// The variable part of a User-Agent token, made safe: at most 256 bytes, a space becomes "_", and
// every byte outside the token alphabet (controls, other punctuation, bytes of multi-byte
// characters) becomes "-". Null gives the empty text.
std::string FilterUserAgentToken(const char* text);

// The flat User-Agent of a configuration, or of the environment when none is given.
std::string ComputeUserAgentString(const ClientConfiguration* configuration = nullptr);

// The structured User-Agent of one service client, serialised per request with the request's
// features. Serialising only reads the object; AddLegacyFeature must not run at the same time.
class UserAgent {
 public:
  UserAgent(const ClientConfiguration& configuration, const std::string& retryStrategyName,
            const std::string& apiName);

  std::string SerializeWithFeatures(const std::set<UserAgentFeature>& requestFeatures) const;
  void AddLegacyFeature(const std::string& legacyFeature);
  // The service name the client reports ("api/<name>"); set while the client is set up.
  void SetApiName(const std::string& apiName) { m_apiName = apiName; }
  // The business-metric code of a feature; empty, after an ERROR line, for an unknown value.
  static std::string BusinessMetricForFeature(UserAgentFeature feature);

 private:
  std::string m_sdkVersion;
  std::string m_userAgentMetadataVersion;
  std::string m_apiName;
  std::string m_crtVersion;
  std::string m_osVersion;
  std::string m_archName;
  std::string m_cppVersion;
  std::string m_compilerMetadata;
  std::string m_retryStrategyName;
  std::string m_execEnv;
  std::string m_appId;
  std::string m_customUserAgent;
  std::set<UserAgentFeature> m_features;
};

}  // namespace Client
}  // namespace Nvx
