/*
 * Exchanges a SAML assertion for temporary keys with one signed JSON POST. The constructor
 * resolves the endpoint once and keeps either its URL or the error that prevented it. Each call
 * checks that stored result first, then serialises the request, wraps the text in a small
 * transport request, sends it and turns the reply into a result or a TarnkeepError.
 */
#include <nvx/tarnkeep/TarnkeepClient.h>

#include <nvx/core/NorvexWebServiceRequest.h>
#include <nvx/core/auth/signer/NVXAuthSigner.h>
#include <nvx/core/auth/signer/NVXAuthV4Signer.h>
#include <nvx/core/client/NVXErrorMarshaller.h>
#include <nvx/core/endpoint/EndpointResolution.h>
#include <nvx/core/endpoint/ServiceRuleSets.h>
#include <nvx/core/http/URI.h>

#include <sstream>

namespace Nvx::Tarnkeep {
namespace {

// Shared by the signer and the endpoint rule set, so the two name the same service.
constexpr char kSigningName[] = "tarnkeep";

class RestJsonRequest : public Nvx::NorvexWebServiceRequest {
 public:
  // Keeps the name as a bare pointer, so it must outlive the request; the caller below passes a
  // string literal. The payload is owned.
  RestJsonRequest(const char* name, std::string payload) : name_(name), payload_(std::move(payload)) {}
  std::shared_ptr<Nvx::IOStream> GetBody() const override {
    // A new stream on each call, so a body read to its end by one caller does not affect the next.
    auto body = std::make_shared<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
    body->write(payload_.data(), static_cast<std::streamsize>(payload_.size()));
    return body;
  }
  Nvx::Http::HeaderValueCollection GetHeaders() const override { return {{"content-type", "application/json"}}; }
  const char* GetServiceRequestName() const override { return name_; }

 private:
  const char* name_;
  std::string payload_;
};

// Returns the URL, or an empty string with the error filled in. On success the error is left
// untouched.
std::string ResolveEndpoint(const Nvx::Client::ClientConfiguration& configuration, TarnkeepError& error) {
  static const std::string rules = Nvx::Endpoint::MakeServiceRuleSet("tarnkeep", kSigningName);
  Nvx::Endpoint::DefaultEndpointProvider provider(rules.c_str(), rules.size());
  // The built-in parameters must be in place before resolving, because the empty argument list
  // below adds nothing per request.
  provider.InitBuiltInParameters(configuration);
  auto outcome = provider.ResolveEndpoint({});
  if (!outcome.IsSuccess()) {
    error = TarnkeepError(outcome.GetError());
    return {};
  }
  return outcome.GetResult().GetURL();
}

}  // namespace

namespace Model {

// Writes just the members that were set, so an unset duration is absent from the JSON rather than
// sent as 0.
std::string AssumeDecoratedRoleWithSAMLRequest::SerializePayload() const {
  Nvx::Utils::Json::JsonValue json;
  if (saml_assertion_) json.WithString("SAMLAssertion", *saml_assertion_);
  if (role_urx_) json.WithString("RoleUrx", *role_urx_);
  if (principal_urx_) json.WithString("PrincipalUrx", *principal_urx_);
  if (duration_seconds_) json.WithInteger("DurationSeconds", *duration_seconds_);
  return json.View().WriteCompact();
}

AssumeDecoratedRoleWithSAMLResult::AssumeDecoratedRoleWithSAMLResult(const Nvx::Utils::Json::JsonView& json)
    : access_key_id_(json.GetString("AccessKeyId")),
      secret_access_key_(json.GetString("SecretAccessKey")),
      session_token_(json.GetString("SessionToken")) {
  // Left at its default when the reply has no expiry; otherwise read as a JSON number, not as
  // text.
  if (json.ValueExists("Expiration")) expiration_ = Nvx::Utils::DateTime(json.GetDouble("Expiration"));
}

}  // namespace Model

TarnkeepClient::TarnkeepClient(const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials,
                               const Nvx::Client::ClientConfiguration& configuration)
    : NVXJsonClient(configuration,
                    std::make_shared<Nvx::Client::NVXAuthV4Signer>(credentials, kSigningName, configuration.region),
                    std::make_shared<Nvx::Client::JsonErrorMarshaller>()) {
  SetServiceClientName("Tarnkeep");
  // A failure here does not throw; it waits in endpoint_error_ for the first call.
  endpoint_ = ResolveEndpoint(configuration, endpoint_error_);
}

Model::AssumeDecoratedRoleWithSAMLOutcome TarnkeepClient::AssumeDecoratedRoleWithSAML(
    const Model::AssumeDecoratedRoleWithSAMLRequest& request) const {
  // An empty URL means resolution failed, so this returns before anything is serialised or sent.
  if (endpoint_.empty()) return endpoint_error_;
  Nvx::Http::URI uri(endpoint_);
  uri.AddPathSegments("/AssumeDecoratedRoleWithSAML");
  RestJsonRequest wire("AssumeDecoratedRoleWithSAML", request.SerializePayload());
  auto outcome = MakeRequest(uri, wire, Nvx::Http::HttpMethod::HTTP_POST, Nvx::Auth::SIGV4_SIGNER);
  if (!outcome.IsSuccess()) return TarnkeepError(outcome.GetError());
  return Model::AssumeDecoratedRoleWithSAMLResult(outcome.GetResult().GetPayload().View());
}

}  // namespace Nvx::Tarnkeep
