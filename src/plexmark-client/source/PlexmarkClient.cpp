#include <nvx/plexmark/PlexmarkClient.h>

#include <nvx/core/NorvexWebServiceRequest.h>
#include <nvx/core/auth/signer/NVXAuthSigner.h>
#include <nvx/core/auth/signer/NVXAuthV4Signer.h>
#include <nvx/core/client/NVXErrorMarshaller.h>
#include <nvx/core/endpoint/EndpointResolution.h>
#include <nvx/core/endpoint/ServiceRuleSets.h>
#include <nvx/core/http/URI.h>

namespace Nvx::Plexmark {
namespace {

constexpr char kSigningName[] = "plexmark";

// A bodiless REST request: everything it carries is in the path and the query.
class RestGetRequest : public Nvx::NorvexWebServiceRequest {
 public:
  explicit RestGetRequest(const char* name) : name_(name) {}
  std::shared_ptr<Nvx::IOStream> GetBody() const override { return nullptr; }
  Nvx::Http::HeaderValueCollection GetHeaders() const override { return {}; }
  const char* GetServiceRequestName() const override { return name_; }

 private:
  const char* name_;
};

const std::string& Rules() {
  static const std::string rules = Nvx::Endpoint::MakeServiceRuleSet("plexmark", kSigningName);
  return rules;
}

std::string ResolveEndpoint(const Nvx::Client::ClientConfiguration& configuration, PlexmarkError& error) {
  Nvx::Endpoint::DefaultEndpointProvider provider(Rules().c_str(), Rules().size());
  provider.InitBuiltInParameters(configuration);
  auto outcome = provider.ResolveEndpoint({});
  if (!outcome.IsSuccess()) {
    error = PlexmarkError(outcome.GetError());
    return {};
  }
  return outcome.GetResult().GetURL();
}

Nvx::Utils::DateTime ReadTimestamp(const Nvx::Utils::Json::JsonView& json, const std::string& key) {
  if (!json.ValueExists(key)) return Nvx::Utils::DateTime();
  const auto value = json.GetObject(key);
  if (value.IsString()) return Nvx::Utils::DateTime(value.AsString(), Nvx::Utils::DateFormat::ISO_8601);
  return Nvx::Utils::DateTime(value.AsDouble());
}

}  // namespace

std::string PlexmarkApiEndpoint(const std::string& region) {
  if (region.empty()) return {};
  Nvx::Client::ClientConfiguration configuration;
  configuration.region = region;
  configuration.endpointOverride.clear();
  PlexmarkError ignored;
  return ResolveEndpoint(configuration, ignored);
}

namespace Model {

const char* ConnectionTypeToWire(ConnectionType type) {
  switch (type) {
    case ConnectionType::OMBREL:
      return "OMBREL";
    default:
      return "";
  }
}

ConnectionType ConnectionTypeFromWire(const std::string& text) {
  if (text.empty()) return ConnectionType::NOT_SET;
  return text == "OMBREL" ? ConnectionType::OMBREL : ConnectionType::OTHER;
}

DrevoConnection::DrevoConnection(const Nvx::Utils::Json::JsonView& json) {
  if (!json.ValueExists("ombrelProperties")) return;
  for (const auto& [key, value] : json.GetObject("ombrelProperties").GetAllObjects()) {
    if (value.IsString()) ombrel_properties_[key] = value.AsString();
  }
}

PhysicalEndpoint::PhysicalEndpoint(const Nvx::Utils::Json::JsonView& json) {
  if (json.ValueExists("drevoConnection")) drevo_connection_ = DrevoConnection(json.GetObject("drevoConnection"));
}

const DrevoConnection& PhysicalEndpoint::GetDrevoConnection() const {
  static const DrevoConnection empty;
  return drevo_connection_ ? *drevo_connection_ : empty;
}

ConnectionSummary::ConnectionSummary(const Nvx::Utils::Json::JsonView& json)
    : connection_id_(json.GetString("connectionId")),
      name_(json.GetString("name")),
      type_(ConnectionTypeFromWire(json.GetString("type"))) {
  if (json.ValueExists("physicalEndpoints")) {
    const auto list = json.GetArray("physicalEndpoints");
    for (std::size_t i = 0; i < list.GetLength(); ++i) physical_endpoints_.emplace_back(list[i]);
  }
}

ConnectionCredentials::ConnectionCredentials(const Nvx::Utils::Json::JsonView& json)
    : access_key_id_(json.GetString("accessKeyId")),
      secret_access_key_(json.GetString("secretAccessKey")),
      session_token_(json.GetString("sessionToken")),
      expiration_(ReadTimestamp(json, "expiration")) {}

std::vector<std::pair<std::string, std::string>> ListConnectionsRequest::QueryParameters() const {
  std::vector<std::pair<std::string, std::string>> query;
  if (max_results_) query.emplace_back("maxResults", std::to_string(*max_results_));
  if (name_) query.emplace_back("name", *name_);
  if (next_token_) query.emplace_back("nextToken", *next_token_);
  if (project_identifier_) query.emplace_back("projectIdentifier", *project_identifier_);
  if (type_) query.emplace_back("type", ConnectionTypeToWire(*type_));
  return query;
}

ListConnectionsResult::ListConnectionsResult(const Nvx::Utils::Json::JsonView& json)
    : next_token_(json.GetString("nextToken")) {
  if (json.ValueExists("items")) {
    const auto list = json.GetArray("items");
    for (std::size_t i = 0; i < list.GetLength(); ++i) items_.emplace_back(list[i]);
  }
}

std::vector<std::pair<std::string, std::string>> GetConnectionRequest::QueryParameters() const {
  std::vector<std::pair<std::string, std::string>> query;
  if (with_secret_) query.emplace_back("withSecret", *with_secret_ ? "1" : "0");
  return query;
}

GetConnectionResult::GetConnectionResult(const Nvx::Utils::Json::JsonView& json)
    : connection_id_(json.GetString("connectionId")), type_(ConnectionTypeFromWire(json.GetString("type"))) {
  if (json.ValueExists("connectionCredentials")) {
    has_credentials_ = true;
    connection_credentials_ = ConnectionCredentials(json.GetObject("connectionCredentials"));
  }
}

}  // namespace Model

PlexmarkClient::PlexmarkClient(const Nvx::Auth::NVXCredentials& credentials,
                               const Nvx::Client::ClientConfiguration& configuration)
    : PlexmarkClient(std::make_shared<Nvx::Auth::SimpleNVXCredentialsProvider>(credentials), configuration) {}

PlexmarkClient::PlexmarkClient(const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials,
                               const Nvx::Client::ClientConfiguration& configuration)
    : NVXJsonClient(configuration,
                    std::make_shared<Nvx::Client::NVXAuthV4Signer>(credentials, kSigningName, configuration.region),
                    std::make_shared<Nvx::Client::JsonErrorMarshaller>()) {
  SetServiceClientName("Plexmark");
  endpoint_ = ResolveEndpoint(configuration, endpoint_error_);
}

Model::ListConnectionsOutcome PlexmarkClient::ListConnections(const Model::ListConnectionsRequest& request) const {
  if (endpoint_.empty()) return endpoint_error_;
  if (request.GetDomainIdentifier().empty()) {
    return PlexmarkError(Nvx::Client::CoreErrors::MISSING_PARAMETER, "MissingParameter",
                         "Missing required field [DomainIdentifier]", false);
  }
  Nvx::Http::URI uri(endpoint_);
  uri.AddPathSegments("/v2/domains/");
  uri.AddPathSegment(request.GetDomainIdentifier());
  uri.AddPathSegments("/connections");
  for (const auto& [key, value] : request.QueryParameters()) uri.AddQueryStringParameter(key.c_str(), value);
  RestGetRequest wire("ListConnections");
  auto outcome = MakeRequest(uri, wire, Nvx::Http::HttpMethod::HTTP_GET, Nvx::Auth::SIGV4_SIGNER);
  if (!outcome.IsSuccess()) return PlexmarkError(outcome.GetError());
  return Model::ListConnectionsResult(outcome.GetResult().GetPayload().View());
}

Model::GetConnectionOutcome PlexmarkClient::GetConnection(const Model::GetConnectionRequest& request) const {
  if (endpoint_.empty()) return endpoint_error_;
  if (request.GetDomainIdentifier().empty() || request.GetIdentifier().empty()) {
    return PlexmarkError(Nvx::Client::CoreErrors::MISSING_PARAMETER, "MissingParameter",
                         request.GetDomainIdentifier().empty() ? "Missing required field [DomainIdentifier]"
                                                               : "Missing required field [Identifier]",
                         false);
  }
  Nvx::Http::URI uri(endpoint_);
  uri.AddPathSegments("/v2/domains/");
  uri.AddPathSegment(request.GetDomainIdentifier());
  uri.AddPathSegments("/connections/");
  uri.AddPathSegment(request.GetIdentifier());
  for (const auto& [key, value] : request.QueryParameters()) uri.AddQueryStringParameter(key.c_str(), value);
  RestGetRequest wire("GetConnection");
  auto outcome = MakeRequest(uri, wire, Nvx::Http::HttpMethod::HTTP_GET, Nvx::Auth::SIGV4_SIGNER);
  if (!outcome.IsSuccess()) return PlexmarkError(outcome.GetError());
  return Model::GetConnectionResult(outcome.GetResult().GetPayload().View());
}

}  // namespace Nvx::Plexmark
