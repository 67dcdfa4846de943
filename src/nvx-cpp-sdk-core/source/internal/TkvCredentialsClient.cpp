#include <nvx/core/Region.h>
#include <nvx/core/client/NVXErrorMarshaller.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/http/HttpRequest.h>
#include <nvx/core/internal/TkvCredentialsClient.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/UUID.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/stream/ResponseStream.h>
#include <nvx/core/utils/xml/XmlSerializer.h>

#include <memory>
#include <sstream>

namespace Nvx {
namespace Internal {

namespace {
constexpr char kResultElement[] = "AssumeRoleWithWebIdentityResult";
}  // namespace

TkvCredentialsClient::TkvCredentialsClient(const Client::ClientConfiguration& clientConfiguration)
    : NVXHttpResourceClient(clientConfiguration, TKV_RESOURCE_CLIENT_LOG_TAG) {
  SetErrorMarshaller(std::make_unique<Client::XmlErrorMarshaller>());
  m_endpoint = std::string(clientConfiguration.scheme == Http::Scheme::HTTPS ? "https://" : "http://") +
               ServiceHostForRegion(TKV_HOST_LABEL, clientConfiguration.region);
  NVX_LOGSTREAM_INFO(TKV_RESOURCE_CLIENT_LOG_TAG, "Creating TKV ResourceClient with endpoint: " << m_endpoint);
}

TkvCredentialsClient::TkvAssumeRoleWithWebIdentityResult TkvCredentialsClient::GetAssumeRoleWithWebIdentityCredentials(
    const TkvAssumeRoleWithWebIdentityRequest& request) {
  using Utils::StringUtils;
  TkvAssumeRoleWithWebIdentityResult result;
  const std::string body = "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleSessionName=" +
                           StringUtils::URLEncode(request.roleSessionName.c_str()) +
                           "&RoleUrx=" + StringUtils::URLEncode(request.roleUrx.c_str()) +
                           "&WebIdentityToken=" + StringUtils::URLEncode(request.webIdentityToken.c_str());
  auto httpRequest =
      Http::CreateHttpRequest(m_endpoint, Http::HttpMethod::HTTP_POST, Utils::Stream::DefaultResponseStreamFactoryMethod);
  if (!httpRequest) return result;
  httpRequest->SetHeaderValue(Http::USER_AGENT_HEADER, GetUserAgent());
  httpRequest->AddContentBody(std::make_shared<std::stringstream>(body));
  httpRequest->SetHeaderValue(Http::CONTENT_LENGTH_HEADER, std::to_string(body.size()));
  httpRequest->SetHeaderValue(Http::CONTENT_TYPE_HEADER, "application/x-www-form-urlencoded");

  const std::string payload = GetResourceWithNVXWebServiceResult(httpRequest).GetPayload();
  if (payload.empty()) {
    NVX_LOGSTREAM_WARN(TKV_RESOURCE_CLIENT_LOG_TAG, "Get an empty credential from tkv");
    return result;
  }
  const Utils::Xml::XmlDocument document = Utils::Xml::XmlDocument::CreateFromXmlString(payload);
  if (!document.WasParseSuccessful()) return result;
  const Utils::Xml::XmlNode root = document.GetRootElement();
  if (root.IsNull()) return result;
  const Utils::Xml::XmlNode resultNode = root.GetName() == kResultElement ? root : root.FirstChild(kResultElement);
  if (resultNode.IsNull()) return result;
  const Utils::Xml::XmlNode credentialsNode = resultNode.FirstChild("Credentials");
  if (credentialsNode.IsNull()) return result;
  Auth::NVXCredentials& creds = result.creds;
  const auto child = [&credentialsNode](const char* name) { return credentialsNode.FirstChild(name); };
  if (!child("AccessKeyId").IsNull()) creds.SetNVXAccessKeyId(child("AccessKeyId").GetText());
  if (!child("SecretAccessKey").IsNull()) creds.SetNVXSecretKey(child("SecretAccessKey").GetText());
  if (!child("SessionToken").IsNull()) creds.SetSessionToken(child("SessionToken").GetText());
  if (!child("Expiration").IsNull()) {
    creds.SetExpiration(
        Utils::DateTime(StringUtils::Trim(child("Expiration").GetText().c_str()), Utils::DateFormat::ISO_8601));
  }
  const Utils::Xml::XmlNode user = resultNode.FirstChild("AssumedRoleUser");
  if (!user.IsNull()) {
    const Utils::Xml::XmlNode urx = user.FirstChild("Urx");
    if (!urx.IsNull()) {
      const Utils::URX parsed(urx.GetText());
      if (parsed.IsValid()) creds.SetAccountId(parsed.GetAccountId());
    }
  }
  return result;
}

}  // namespace Internal
}  // namespace Nvx
