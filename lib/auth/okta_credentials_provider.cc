#include "auth/okta_credentials_provider.h"

#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/http/RequestDeadline.h>
#include <nvx/core/utils/StringUtils.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <variant>

#include "auth/auth_seams.h"
#include "auth/authentication_utils.h"
#include "auth/get_otp.h"
#include "auth/parameter_validation.h"
#include "client_utils.h"
#include "logger.h"
#include "odbc_attributes.h"
#include "sql_exception.h"

const std::vector<std::string>& OktaCredentialsProvider::HASH_PARAMETERS() {
  static const std::vector<std::string> kValue = {
      "DSN", "UID", "PWD", "preferred_role", "duration", "idp_host", "idp_port", "app_id", "app_name"};
  return kValue;
}
const std::string OktaCredentialsProvider::CACHE_SUFFIX = "_odbc_okta";

namespace {

const std::string OKTA_AUTH_API_ENDPOINT = "/api/v1/authn";
const std::string& OKTA_FACTORS_API_ENDPOINT() {
  static const std::string kValue = "/api/v1/authn/factors";
  return kValue;
}
const std::string OKTA_SESSION_TOKEN = "sessionToken";
const std::string OKTA_STATE_TOKEN = "stateToken";
const std::string OKTA_SESSION_TOKEN_STATUS = "status";
const std::string OKTA_SESSION_TOKEN_FACTOR_RESULT = "factorResult";
const std::string OKTA_SESSION_TOKEN_STATUS_SUCCESS = "SUCCESS";
const std::string OKTA_SESSION_TOKEN_STATUS_WAITING = "WAITING";
const std::string OKTA_SESSION_TOKEN_MFA_REQUIRED = "MFA_REQUIRED";
const std::string OKTA_SESSION_TOKEN_MFA_CHALLENGE = "MFA_CHALLENGE";
const std::string OKTA_SESSION_TOKEN_MFA_ENROLL = "MFA_ENROLL";
const std::string& OKTA_SESSION_TOKEN_MFA_ENROLL_ACTIVATE() {
  static const std::string kValue = "MFA_ENROLL_ACTIVATE";
  return kValue;
}
const std::string SMS_FACTOR = "sms";
const std::string PUSH_FACTOR = "push";
const std::string& TOTP_FACTOR() {
  static const std::string kValue = "token:software:totp";
  return kValue;
}
const std::string PROVIDER_OKTA = "OKTA";
const std::string PROVIDER_GOOGLE = "GOOGLE";
const std::unordered_map<std::string, std::string>& DEFAULT_HEADERS() {
  static const std::unordered_map<std::string, std::string> kValue = {
      {"Accept", "application/json"},
      {"Content-Type", "application/json; charset=utf-8"},
      {"Cache-Control", "no-cache"},
  };
  return kValue;
}
constexpr std::chrono::seconds kPushPollInterval{5};
// A session token goes into the application page's URL; a real one is a few
// dozen characters, and a URL much longer than this is refused by servers and
// by the HTTP client alike.
constexpr std::size_t kMostSessionTokenBytes = 16384;

bool Same(const std::string& a, const std::string& b) { return EqualsIgnoreAsciiCase(a, b); }

[[noreturn]] void FailOktaSignIn(const std::string& message) { OMBREL_THROW(message, GENERAL_ERROR_CODE, SQL_ERROR, 0); }

std::pair<std::string, std::string> OktaMfaTypeToFactorProvider(const std::string& type) {
  static const std::pair<const char*, std::pair<std::string, std::string>> table[] = {
      {"oktaverifywithpush", {PUSH_FACTOR, PROVIDER_OKTA}},
      {"smsauthentication", {SMS_FACTOR, PROVIDER_OKTA}},
      {"googleauthenticator", {TOTP_FACTOR(), PROVIDER_GOOGLE}},
      {"oktaverifywithtotp", {TOTP_FACTOR(), PROVIDER_OKTA}},
  };
  for (const auto& [name, mapped] : table) {
    if (Same(type, name)) return mapped;
  }
  FailOktaSignIn("The provided MFA type is unsupported" + type);
}

// A compact JSON object of string members in the given order.
std::string JsonBody(std::initializer_list<std::pair<const char*, std::string>> members) {
  Nvx::Utils::Json::JsonValue json;
  for (const auto& [name, value] : members) json.WithString(name, value);
  return json.View().WriteCompact();
}

// The reply's body as JSON, or the given failure.
Nvx::Utils::Json::JsonValue ParseOr(const std::shared_ptr<Nvx::Http::HttpResponse>& response,
                                    const std::string& failure) {
  Nvx::Utils::Json::JsonValue json(GetRequestBodyAsString(response->GetResponseBody()));
  if (!json.WasParseSuccessful()) FailOktaSignIn(failure);
  return json;
}

}  // namespace

OktaCredentialsProvider::OktaCredentialsProvider(const ConnectionSettings& settings)
    : SamlCredentialsProvider(settings) {
  OMBREL_LOG_INFO("[OKTA] Initializing Okta SAML credentials provider");
  ValidateConnectionParameters(settings);
}

void OktaCredentialsProvider::ValidateConnectionParameters(const ConnectionSettings& connection) {
  const RequiredParameterCheck check = ValidateOktaRequiredParameters(connection);
  if (const auto* message = std::get_if<std::string>(&check)) throw std::runtime_error(*message);
  if (settings.IsParamMissing("okta_mfa_wait_time")) {
    settings.SetParameter("okta_mfa_wait_time", "60");
  } else if (settings.GetAsInteger("okta_mfa_wait_time") < 10) {
    throw std::runtime_error("Okta Wait Time can not be less than 10 seconds");
  }
}

Nvx::Auth::NVXCredentials OktaCredentialsProvider::GetNVXCredentials() {
  std::lock_guard<std::mutex> lock(credentialsMutex);
  if (IsCredentialsEmpty(credentials) || IsExpiresSoon(credentials)) {
    if (settings.GetAsBool("okta_cache")) {
      credentials = GetNVXCredentialsWithFileCache(HASH_PARAMETERS(), CACHE_SUFFIX);
    } else {
      credentials = GetNVXCredentialsWithSaml(GetSamlAssertion());
    }
  }
  return credentials;
}

std::string OktaCredentialsProvider::GetSamlAssertion() {
  OMBREL_LOG_DEBUG("[OKTA] Starting SAML assertion retrieval process");
  const Nvx::Client::ClientConfiguration configuration = IdpClientConfiguration(settings);
  auto client = Nvx::Http::CreateHttpClient(configuration);
  const std::string token = GetOktaSessionToken(client);
  if (token.size() > kMostSessionTokenBytes) {
    OMBREL_LOG_ERROR("[OKTA] The session token is " + std::to_string(token.size()) + " bytes long");
    FailOktaSignIn("The Okta session token is too long to be sent in a URL");
  }
  OMBREL_LOG_DEBUG("[OKTA] Obtained session token from Okta");
  // The one-time token is a secret: encoded so it cannot add query parameters,
  // and the URL carrying it is never logged.
  const std::string url = "https://" + settings.GetParameter("idp_host") + "/home/" + settings.GetParameter("app_name") +
                          "/" + settings.GetParameter("app_id") +
                          "?onetimetoken=" + Nvx::Utils::StringUtils::URLEncode(token.c_str());
  auto response = SendHttpRequest(client, CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_GET, url, {}, ""));
  const std::string page = GetRequestBodyAsString(response->GetResponseBody());
  std::string assertion = ExtractAssertion(page, SAML_PATTERN());
  Nvx::Utils::StringUtils::Replace(assertion, "&#x2b;", "+");
  Nvx::Utils::StringUtils::Replace(assertion, "&#x3d;", "=");
  OMBREL_LOG_INFO("[OKTA] Obtained SAML assertion from Okta");
  return assertion;
}

std::shared_ptr<Nvx::Http::HttpRequest> OktaCredentialsProvider::CreateOktaSessionTokenRequest() {
  const std::string url = "https://" + settings.GetParameter("idp_host") + OKTA_AUTH_API_ENDPOINT;
  OMBREL_LOG_TRACE("[OKTA] OKTA_SAML_SESSION_TOKEN_URI: " + url);
  const std::string body = JsonBody({{"username", settings.GetParameter("UID")}, {"password", settings.GetParameter("PWD")}});
  return CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_POST, url, DEFAULT_HEADERS(), body);
}

Nvx::Utils::Json::JsonValue OktaCredentialsProvider::SendOktaSessionTokenRequest(
    const std::shared_ptr<Nvx::Http::HttpClient>& client) {
  auto response = SendHttpRequest(client, CreateOktaSessionTokenRequest());
  return ParseOr(response, "Failed to parse JSON file");
}

std::string OktaCredentialsProvider::GetOktaSessionToken(const std::shared_ptr<Nvx::Http::HttpClient>& client) {
  const Nvx::Utils::Json::JsonValue reply = SendOktaSessionTokenRequest(client);
  const auto view = reply.View();
  const std::string status = view.GetString(OKTA_SESSION_TOKEN_STATUS);
  if (Same(status, OKTA_SESSION_TOKEN_STATUS_SUCCESS)) return view.GetString(OKTA_SESSION_TOKEN);
  if (Same(status, OKTA_SESSION_TOKEN_MFA_REQUIRED)) return AuthenticateOktaUser(client, view);
  if (Same(status, OKTA_SESSION_TOKEN_MFA_ENROLL)) return EnrollMfaNewUser(client, view);
  FailOktaSignIn("Could not authentication the user. Please verify your settings");
}

void OktaCredentialsProvider::RequireLinkOnIdpHost(const std::string& url) {
  const std::string prefix = "https://";
  bool ok = url.size() > prefix.size() && EqualsIgnoreAsciiCase(url.substr(0, prefix.size()), prefix);
  if (ok) {
    const std::size_t end = url.find_first_of("/?#", prefix.size());
    const std::string authority = url.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
    ok = EqualsIgnoreAsciiCase(authority, settings.GetParameter("idp_host"));
  }
  if (!ok) {
    OMBREL_LOG_ERROR("[OKTA] Okta link is not on idp_host");
    FailOktaSignIn("Okta link is not on idp_host");
  }
}

std::string OktaCredentialsProvider::AuthenticateOktaUser(const std::shared_ptr<Nvx::Http::HttpClient>& client,
                                                          const Nvx::Utils::Json::JsonView& reply) {
  const auto factors = reply.GetObject("_embedded").GetArray("factors");
  const std::string state_token = reply.GetString(OKTA_STATE_TOKEN);
  const auto [type, provider] = OktaMfaTypeToFactorProvider(settings.GetParameter("okta_mfa_type"));
  for (std::size_t i = 0; i < factors.GetLength(); ++i) {
    const auto factor = factors[i];
    if (!Same(factor.GetString("factorType"), type) || !Same(factor.GetString("provider"), provider)) continue;
    const std::string verify = factor.GetObject("_links").GetObject("verify").GetString("href");
    RequireLinkOnIdpHost(verify);
    if (provider == PROVIDER_OKTA && type == PUSH_FACTOR) {
      OMBREL_LOG_DEBUG("[OKTA] Initiating Okta Verify Push authentication");
      return PollOktaVerifyPushStatus(client, verify, state_token);
    }
    if (provider == PROVIDER_OKTA && type == SMS_FACTOR) {
      OMBREL_LOG_DEBUG("[OKTA] Initiating SMS authentication");
      SendSmsNotification(client, verify, state_token);
    }
    OMBREL_LOG_DEBUG("[OKTA] Initiating passcode-based authentication");
    const std::string passcode = GetPasscodeFromDialog();
    return VerifyUserPasscode(client, verify, state_token, passcode);
  }
  FailOktaSignIn("No supported MFA authenticators found");
}

std::string OktaCredentialsProvider::PollOktaVerifyPushStatus(const std::shared_ptr<Nvx::Http::HttpClient>& client,
                                                              const std::string& url, const std::string& stateToken) {
  RequireLinkOnIdpHost(url);
  const auto wait = std::chrono::seconds(settings.GetAsInteger("okta_mfa_wait_time"));
  const auto start = ombrel::auth::Now();
  while (true) {
    if (ombrel::auth::Now() - start >= wait) FailOktaSignIn("Request timed-out. Use Okta Wait Time to allow more time");
    auto response = SendHttpRequest(client, CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_POST, url, DEFAULT_HEADERS(),
                                                              JsonBody({{"stateToken", stateToken}})));
    const auto reply = ParseOr(response, "Failed to parse JSON response");
    const auto view = reply.View();
    const std::string status = view.GetString(OKTA_SESSION_TOKEN_STATUS);
    if (Same(status, OKTA_SESSION_TOKEN_STATUS_SUCCESS)) {
      OMBREL_LOG_INFO("[OKTA] User successfully authenticated using Okta Verify Push");
      return view.GetString(OKTA_SESSION_TOKEN);
    }
    if (Same(status, OKTA_SESSION_TOKEN_MFA_ENROLL)) FailOktaSignIn("Please enroll missing authentication factors");
    if (!Same(view.GetString(OKTA_SESSION_TOKEN_FACTOR_RESULT), OKTA_SESSION_TOKEN_STATUS_WAITING)) {
      FailOktaSignIn("Okta Verify Push authentication was rejected");
    }
    // No poll is waited for past the connection's login timeout.
    const std::optional<std::int64_t> left = Nvx::Http::RequestDeadlineRemainingMs();
    if (left && *left == 0) FailOktaSignIn("Request timed-out waiting for Okta Verify Push");
    ombrel::auth::SleepFor(left ? std::min<std::chrono::milliseconds>(kPushPollInterval, std::chrono::milliseconds(*left))
                                : std::chrono::milliseconds(kPushPollInterval));
  }
}

void OktaCredentialsProvider::SendSmsNotification(std::shared_ptr<Nvx::Http::HttpClient> client,
                                                  const std::string& url, const std::string& stateToken) {
  RequireLinkOnIdpHost(url);
  auto response = SendHttpRequest(client, CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_POST, url, DEFAULT_HEADERS(),
                                                            JsonBody({{"stateToken", stateToken}})));
  const auto reply = ParseOr(response, "Failed to parse JSON response");
  if (!Same(reply.View().GetString(OKTA_SESSION_TOKEN_STATUS), OKTA_SESSION_TOKEN_MFA_CHALLENGE)) {
    FailOktaSignIn("SMS Challenge failed");
  }
}

std::string OktaCredentialsProvider::VerifyUserPasscode(const std::shared_ptr<Nvx::Http::HttpClient>& client,
                                                        const std::string& url, const std::string& stateToken,
                                                        const std::string& passcode) {
  RequireLinkOnIdpHost(url);
  auto response =
      SendHttpRequest(client, CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_POST, url, DEFAULT_HEADERS(),
                                                JsonBody({{"passCode", passcode}, {"stateToken", stateToken}})));
  Nvx::Utils::Json::JsonValue reply(GetRequestBodyAsString(response->GetResponseBody()));
  if (!reply.WasParseSuccessful()) {
    OMBREL_LOG_ERROR("[OKTA] Failed to parse JSON response");
    FailOktaSignIn("Failed to parse JSON file");
  }
  const auto view = reply.View();
  if (Same(view.GetString(OKTA_SESSION_TOKEN_STATUS), OKTA_SESSION_TOKEN_STATUS_SUCCESS)) {
    OMBREL_LOG_INFO("[OKTA] User successfully authenticated using passcode");
    return view.GetString(OKTA_SESSION_TOKEN);
  }
  OMBREL_LOG_ERROR("[OKTA] Okta user could not be verified");
  FailOktaSignIn("Okta user could not be verified");
}

std::shared_ptr<Nvx::Http::HttpRequest> OktaCredentialsProvider::CreateOktaFactorsRequest(
    const std::string& stateToken) {
  const std::string url = "https://" + settings.GetParameter("idp_host") + OKTA_FACTORS_API_ENDPOINT();
  OMBREL_LOG_TRACE("[OKTA] OKTA_FACTORS_URI: " + url);
  const auto [type, provider] = OktaMfaTypeToFactorProvider(settings.GetParameter("okta_mfa_type"));
  std::unordered_map<std::string, std::string> members = {
      {"stateToken", stateToken}, {"factorType", type}, {"provider", provider}};
  if (type == SMS_FACTOR) {
    if (settings.IsParamMissing("okta_mfa_phone_number")) FailOktaSignIn("The phone number is not specified");
    members["profile"] = JsonBody({{"phoneNumber", settings.GetParameter("okta_mfa_phone_number")}});
  }
  return CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_POST, url, DEFAULT_HEADERS(), CreateJsonRequestBody(members));
}

std::string OktaCredentialsProvider::EnrollMfaNewUser(const std::shared_ptr<Nvx::Http::HttpClient>& client,
                                                      const Nvx::Utils::Json::JsonView& reply) {
  const std::string state_token = reply.GetString(OKTA_STATE_TOKEN);
  auto request = CreateOktaFactorsRequest(state_token);
  const auto enrolled = GetResponseBodyAsJsonOrThrow(SendHttpRequest(client, request));
  const auto view = enrolled.View();
  const std::string status = view.GetString(OKTA_SESSION_TOKEN_STATUS);
  if (Same(status, OKTA_SESSION_TOKEN_MFA_ENROLL_ACTIVATE())) return ActivateEnrolledMfa(client, view);
  if (status == OKTA_SESSION_TOKEN_STATUS_SUCCESS) {
    OMBREL_LOG_INFO("[OKTA] User successfully enrolled and authenticated with new MFA factor");
    return view.GetString(OKTA_SESSION_TOKEN);
  }
  FailOktaSignIn("The factor enrollment failed.");
}

std::string OktaCredentialsProvider::ActivateEnrolledMfa(const std::shared_ptr<Nvx::Http::HttpClient>& client,
                                                         const Nvx::Utils::Json::JsonView& reply) {
  const auto factor = reply.GetObject("_embedded").GetObject("factor");
  const std::string type = factor.GetString("factorType");
  if (!Same(type, SMS_FACTOR)) {
    LaunchBrowser(
        factor.GetObject("_embedded").GetObject("activation").GetObject("_links").GetObject("qrcode").GetString("href"));
  }
  const std::string next = reply.GetObject("_links").GetObject("next").GetString("href");
  const std::string state_token = reply.GetString(OKTA_STATE_TOKEN);
  if (Same(type, SMS_FACTOR) || Same(type, TOTP_FACTOR())) {
    OMBREL_LOG_TRACE("[OKTA] Activating SMS/TOTP factor");
    RequireLinkOnIdpHost(next);
    const std::string passcode = GetPasscodeFromDialog();
    return VerifyUserPasscode(client, next, state_token, passcode);
  }
  OMBREL_LOG_TRACE("[OKTA] Activating Push factor");
  return PollOktaVerifyPushStatus(client, next, state_token);
}
