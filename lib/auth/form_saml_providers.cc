#include "auth/form_saml_providers.h"

#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/utils/json/JsonSerializer.h>

#include <stdexcept>
#include <variant>

#include "auth/authentication_utils.h"
#include "auth/parameter_validation.h"
#include "client_utils.h"
#include "logger.h"
#include "utils.h"

const std::string& AZURE_AD_AUTHORITY_HOST() {
  static const std::string kValue = "login.microsoftonline.com";
  return kValue;
}

namespace {

const std::string AZURE_AUTH_API_ENDPOINT = "/oauth2/token";
const std::string AZURE_ACCESS_TOKEN = "access_token";
const std::string& ADFS_ACTION_PATTERN() {
  static const std::string kValue = "action=\"(/[^\"]+)\"";
  return kValue;
}
const std::string& FORM_CONTENT_TYPE() {
  static const std::string kValue = "application/x-www-form-urlencoded; charset=utf-8";
  return kValue;
}

// One HTTP client for the requests of one sign-in.
std::shared_ptr<Nvx::Http::HttpClient> IdpClient(const ConnectionSettings& settings) {
  const Nvx::Client::ClientConfiguration configuration = IdpClientConfiguration(settings);
  return Nvx::Http::CreateHttpClient(configuration);
}

void RequireSettings(const char* tag, RequiredParameterCheck check) {
  if (const auto* message = std::get_if<std::string>(&check)) {
    OMBREL_LOG_ERROR(std::string(tag) + " Connection parameter validation failed: " + *message);
    throw std::runtime_error(*message);
  }
}

std::string GetPage(const std::shared_ptr<Nvx::Http::HttpClient>& client, const std::string& uri) {
  auto response = SendHttpRequest(client, CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_GET, uri, {}, ""));
  return GetRequestBodyAsString(response->GetResponseBody());
}

std::string PostForm(const std::shared_ptr<Nvx::Http::HttpClient>& client, const std::string& uri,
                     const std::string& body) {
  auto response = SendHttpRequest(
      client, CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_POST, uri, {{"Content-Type", FORM_CONTENT_TYPE()}}, body));
  return GetRequestBodyAsString(response->GetResponseBody());
}

}  // namespace

// ---- Azure AD ---------------------------------------------------------------

AzureCredentialsProvider::AzureCredentialsProvider(const ConnectionSettings& settings)
    : SamlCredentialsProvider(settings) {
  OMBREL_LOG_INFO("[AZURE] Setting up Azure AD authentication");
  ValidateConnectionParameters(settings);
}

void AzureCredentialsProvider::ValidateConnectionParameters(const ConnectionSettings& settings) {
  OMBREL_LOG_DEBUG("[AZURE] Validating Azure AD connection parameters");
  RequireSettings("[AZURE]", ValidateAzureAdRequiredParameters(settings));
  OMBREL_LOG_DEBUG("[AZURE] Connection parameters validated successfully");
}

std::string AzureCredentialsProvider::GetSamlAssertion() {
  OMBREL_LOG_INFO("[AZURE] Starting Azure AD authentication flow");
  const std::string uri =
      "https://" + AZURE_AD_AUTHORITY_HOST() + "/" + settings.GetParameter("idp_tenant") + AZURE_AUTH_API_ENDPOINT;
  OMBREL_LOG_TRACE("[AZURE] Azure SAML URI: " + uri);
  const std::string client_id = settings.GetParameter("client_id");
  const std::unordered_map<std::string, std::string> fields = {
      {"grant_type", "password"},
      {"requested_token_type", "urn:ietf:params:oauth:token-type:saml2"},
      {"username", settings.GetParameter("UID")},
      {"password", settings.GetParameter("PWD")},
      {"client_secret", settings.GetParameter("client_secret")},
      {"client_id", client_id},
      {"resource", client_id},
  };
  auto request = CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_POST, uri,
                                   {{"Accept", "application/json"}, {"Content-Type", FORM_CONTENT_TYPE()}},
                                   CreateRequestBody(fields));
  auto response = SendHttpRequest(IdpClient(settings), request);
  const Nvx::Utils::Json::JsonValue json(GetRequestBodyAsString(response->GetResponseBody()));
  if (!json.WasParseSuccessful()) {
    throw std::runtime_error("There was a problem parsing the JSON file in the response body");
  }
  OMBREL_LOG_DEBUG("[AZURE] Successfully received and parsed JSON response from Azure AD");
  const std::string token = json.View().GetString(AZURE_ACCESS_TOKEN);
  const std::string assertion = DecodeBase64EncodedString(FixAzureEncodedAssertion(token));
  const std::string encoded = EncodeStringBase64(WrapAzureSamlAssertion(assertion));
  OMBREL_LOG_INFO("[AZURE] Successfully obtained SAML assertion from Azure AD");
  return encoded;
}

// ---- ADFS -------------------------------------------------------------------

AdfsCredentialsProvider::AdfsCredentialsProvider(const ConnectionSettings& settings)
    : SamlCredentialsProvider(settings) {
  OMBREL_LOG_TRACE();
  OMBREL_LOG_INFO("[ADFS] Setting up ADFS authentication");
  ValidateConnectionParameters(settings);
}

void AdfsCredentialsProvider::ValidateConnectionParameters(const ConnectionSettings& settings) {
  OMBREL_LOG_TRACE();
  OMBREL_LOG_DEBUG("[ADFS] Validating ADFS connection parameters");
  RequireSettings("[ADFS]", ValidateAdfsRequiredParameters(settings));
  OMBREL_LOG_DEBUG("[ADFS] Connection parameters validated successfully");
}

std::string AdfsCredentialsProvider::GetSamlAssertion() {
  OMBREL_LOG_INFO("[ADFS] Starting ADFS authentication flow");
  if (settings.IsParamMissing("UID") && settings.IsParamMissing("PWD")) {
    OMBREL_LOG_DEBUG("[ADFS] Using Windows Integrated Authentication");
    WindowsIntegratedAuthentication();
  }
  OMBREL_LOG_DEBUG("[ADFS] Using form-based authentication");
  return FormBasedAuthentication();
}

void AdfsCredentialsProvider::WindowsIntegratedAuthentication() {
  OMBREL_LOG_ERROR("[ADFS] Windows Integrated Authentication is not supported on this platform");
  throw std::runtime_error("Windows integrated authentication is only supported on Windows.");
}

std::string AdfsCredentialsProvider::GetAdfsBaseUri() {
  return "https://" + settings.GetParameter("idp_host") + ":" + settings.GetParameter("idp_port");
}

std::string AdfsCredentialsProvider::BuildAdfsRequestUri(const std::string& baseUri) {
  const std::string relying_party =
      settings.IsParamMissing("LoginToRP") ? "urn:norvex:webservices" : settings.GetParameter("LoginToRP");
  return baseUri + "/adfs/ls/IdpInitiatedSignOn.aspx?loginToRp=" + relying_party;
}

std::string AdfsCredentialsProvider::FormBasedAuthentication() {
  OMBREL_LOG_TRACE();
  auto client = IdpClient(settings);
  const std::string base = GetAdfsBaseUri();
  OMBREL_LOG_DEBUG("[ADFS] Connecting to ADFS endpoint: " + base);
  const std::string sign_on_page = GetPage(client, BuildAdfsRequestUri(base));
  // The post stays on the configured host: only a path is taken from the page.
  const std::string post_uri = base + ExtractAssertion(sign_on_page, ADFS_ACTION_PATTERN());
  OMBREL_LOG_TRACE("[ADFS] Using action URI: " + post_uri);
  const std::string body =
      CreateRequestBody({{"username", settings.GetParameter("UID")}, {"password", settings.GetParameter("PWD")}});
  const std::string reply = PostForm(client, post_uri, body);
  OMBREL_LOG_INFO("[ADFS] Successfully completed form-based ADFS authentication");
  return ExtractSignInAssertion(reply);
}

// ---- Ping -------------------------------------------------------------------

PingCredentialsProvider::PingCredentialsProvider(const ConnectionSettings& settings)
    : SamlCredentialsProvider(settings) {
  OMBREL_LOG_INFO("[PING] Setting up Ping Identity authentication");
  ValidateConnectionParameters(settings);
}

void PingCredentialsProvider::ValidateConnectionParameters(const ConnectionSettings& settings) {
  OMBREL_LOG_DEBUG("[PING] Validating Ping Identity connection parameters");
  RequireSettings("[PING]", ValidatePingRequiredParameters(settings));
  OMBREL_LOG_DEBUG("[PING] Connection parameters validated successfully");
}

std::unordered_map<std::string, std::string> PingCredentialsProvider::GetKeyValuePairFromInputTag(
    const std::vector<std::string>& tags) {
  std::unordered_map<std::string, std::string> fields;
  for (const std::string& tag : tags) {
    const std::string name = GetValueByKeyFromInputTag(tag, "name");
    const std::string value = GetValueByKeyFromInputTag(tag, "value");
    if (name.find("user") != std::string::npos || name.find("email") != std::string::npos) {
      fields[name] = settings.GetParameter("UID");
    } else if (name.find("pass") != std::string::npos) {
      fields[name] = settings.GetParameter("PWD");
    } else if (!name.empty() && !value.empty()) {
      fields[name] = value;
    }
  }
  return fields;
}

std::string PingCredentialsProvider::GetSamlAssertion() {
  OMBREL_LOG_INFO("[PING] Starting Ping Identity authentication flow");
  auto client = IdpClient(settings);
  std::string uri = "https://" + settings.GetParameter("idp_host") + ":" + settings.GetParameter("idp_port") +
                    "/idp/startSSO.ping?PartnerSpId=" + settings.GetParameter("partner_spid");
  if (!settings.IsParamMissing("ping_uri_param")) uri += "&" + settings.GetParameter("ping_uri_param");
  OMBREL_LOG_DEBUG("[PING] Connecting to Ping Identity endpoint: " + settings.GetParameter("idp_host"));
  const std::string page = GetPage(client, uri);
  OMBREL_LOG_DEBUG("[PING] Received HTML response from Ping Identity");
  const std::string body = CreateRequestBody(GetKeyValuePairFromInputTag(GetInputTagFromHtmlResponse(page)));
  return ExtractSignInAssertion(PostForm(client, uri, body));
}
