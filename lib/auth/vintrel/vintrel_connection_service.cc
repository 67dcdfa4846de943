#include "auth/vintrel/vintrel_connection_service.h"

#include <nvx/core/utils/StringUtils.h>

#include <stdexcept>
#include <unordered_set>

#include "client/engine_version_cache_key.h"
#include "client/transport_failure.h"
#include "logger.h"

namespace {

constexpr std::uint64_t CONNECTION_ID_TTL_MS = 300000;

namespace Model = Nvx::Plexmark::Model;

}  // namespace

ConnectionIdCache& ProcessConnectionIdCache() {
  static ConnectionIdCache cache(CONNECTION_ID_TTL_MS);
  return cache;
}

VintrelConnectionServiceImpl::VintrelConnectionServiceImpl(const Nvx::Auth::NVXCredentials& credentials,
                                                           const Nvx::Client::ClientConfiguration& configuration,
                                                           const std::string& domain_id,
                                                           const std::string& project_id,
                                                           const std::string& workgroup,
                                                           bool enable_connection_caching)
    : client_(std::make_shared<Nvx::Plexmark::PlexmarkClient>(credentials, configuration)),
      domain_id_(domain_id),
      project_id_(project_id),
      workgroup_(workgroup),
      // The identity holds a hash of the secret parts, never the secret itself.
      cache_key_prefix_(configuration.region + "\n" + configuration.endpointOverride + "\n" +
                        CredentialIdentity(credentials.GetNVXAccessKeyId(), credentials.GetNVXSecretKey(),
                                           credentials.GetSessionToken())),
      cache_(enable_connection_caching ? &ProcessConnectionIdCache() : nullptr) {}

VintrelConnectionServiceImpl::VintrelConnectionServiceImpl(std::shared_ptr<Nvx::Plexmark::PlexmarkClient> client,
                                                           const std::string& domain_id,
                                                           const std::string& project_id,
                                                           const std::string& workgroup, ConnectionIdCache& cache,
                                                           bool enable_connection_caching)
    : client_(std::move(client)),
      domain_id_(domain_id),
      project_id_(project_id),
      workgroup_(workgroup),
      cache_(enable_connection_caching ? &cache : nullptr) {}

std::string VintrelConnectionServiceImpl::ConnectionIdCacheKey() const {
  return cache_key_prefix_ + "\n" + domain_id_ + "\n" + project_id_ + "\n" + workgroup_;
}

std::string VintrelConnectionServiceImpl::ResolveThroughCache(const std::string& key, bool& resolved_here) {
  // The compute function runs only in the caller that leads the resolution.
  return cache_->GetOrCompute(
      key,
      [&] {
        resolved_here = true;
        return ResolveConnectionId();
      },
      nullptr);
}

Nvx::Auth::NVXCredentials VintrelConnectionServiceImpl::GetConnectionCredentials() {
  const std::string key = ConnectionIdCacheKey();
  bool resolved_here = false;
  if (connection_id_.empty()) {
    if (cache_ != nullptr) {
      connection_id_ = ResolveThroughCache(key, resolved_here);
    } else {
      resolved_here = true;
      connection_id_ = ResolveConnectionId();
    }
  }

  auto outcome = FetchConnection(connection_id_);
  if (!outcome.IsSuccess() && cache_ != nullptr && !resolved_here) {
    const auto& error = outcome.GetError();
    // A call that failed for want of memory is HY001, whatever the service would have said.
    ombrel::client::ThrowIfOutOfMemory(error);
    const std::string name = Nvx::Utils::StringUtils::ToLower(error.GetExceptionName().c_str());
    if (error.GetErrorType() == Nvx::Client::CoreErrors::RESOURCE_NOT_FOUND ||
        name.find("notfound") != std::string::npos) {
      OMBREL_LOG_INFO("[VINTREL] Cached connection id " + connection_id_ + " no longer resolves, re-resolving");
      // Only the stale id goes: an id another caller stored meanwhile stays.
      cache_->EraseIfValueMatches(key, connection_id_);
      connection_id_ = ResolveThroughCache(key, resolved_here);
      outcome = FetchConnection(connection_id_);
    }
  }
  if (!outcome.IsSuccess()) {
    ombrel::client::ThrowIfOutOfMemory(outcome.GetError());
    throw std::runtime_error("[VINTREL] GetConnection failed: " + outcome.GetError().GetMessage());
  }
  const auto& result = outcome.GetResult();
  if (result.GetType() != Model::ConnectionType::OMBREL) {
    throw std::runtime_error("[VINTREL] Connection " + connection_id_ + " is not an Ombrel connection");
  }
  const auto& c = result.GetConnectionCredentials();
  if (c.GetAccessKeyId().empty() || c.GetSecretAccessKey().empty()) {
    throw std::runtime_error("[VINTREL] GetConnection returned empty credentials for " + connection_id_);
  }
  OMBREL_LOG_INFO("[VINTREL] Retrieved connection credentials successfully");
  return Nvx::Auth::NVXCredentials(c.GetAccessKeyId(), c.GetSecretAccessKey(), c.GetSessionToken(),
                                   c.GetExpiration());
}

Model::GetConnectionOutcome VintrelConnectionServiceImpl::FetchConnection(const std::string& connection_id) {
  OMBREL_LOG_INFO("[VINTREL] GetConnection: domain=" + domain_id_ + ", connection=" + connection_id);
  Model::GetConnectionRequest request;
  request.SetDomainIdentifier(domain_id_);
  request.SetIdentifier(connection_id);
  request.SetWithSecret(true);
  return client_->GetConnection(request);
}

std::string VintrelConnectionServiceImpl::ResolveConnectionId() {
  const auto connections = ListAllOmbrelConnections();
  if (connections.empty()) {
    throw std::runtime_error("[VINTREL] No Ombrel connections found for project " + project_id_);
  }
  return FindConnectionByWorkgroup(connections);
}

std::vector<Model::ConnectionSummary> VintrelConnectionServiceImpl::ListAllOmbrelConnections() {
  OMBREL_LOG_INFO("[VINTREL] Listing Ombrel connections for project=" + project_id_);
  std::vector<Model::ConnectionSummary> all;
  std::string token;
  // A service that hands back a token it gave before would page forever.
  std::unordered_set<std::string> seen_tokens;
  do {
    Model::ListConnectionsRequest request;
    request.SetDomainIdentifier(domain_id_);
    request.SetProjectIdentifier(project_id_);
    request.SetType(Model::ConnectionType::OMBREL);
    if (!token.empty()) request.SetNextToken(token);
    auto outcome = client_->ListConnections(request);
    if (!outcome.IsSuccess()) {
      ombrel::client::ThrowIfOutOfMemory(outcome.GetError());
      throw std::runtime_error("[VINTREL] ListConnections failed: " + outcome.GetError().GetMessage());
    }
    const auto& page = outcome.GetResult();
    all.insert(all.end(), page.GetItems().begin(), page.GetItems().end());
    token = page.GetNextToken();
    if (!token.empty() && !seen_tokens.insert(token).second) {
      throw std::runtime_error("[VINTREL] ListConnections failed: repeated nextToken");
    }
  } while (!token.empty());
  OMBREL_LOG_INFO("[VINTREL] Found " + std::to_string(all.size()) + " Ombrel connection(s)");
  return all;
}

std::string VintrelConnectionServiceImpl::FindConnectionByWorkgroup(
    const std::vector<Model::ConnectionSummary>& connections) {
  if (connections.size() == 1) {
    const std::string& id = connections.front().GetConnectionId();
    OMBREL_LOG_INFO("[VINTREL] Auto-selecting single Ombrel connection: " + id);
    return id;
  }
  if (workgroup_.empty()) {
    throw std::runtime_error("[VINTREL] Multiple Ombrel connections found for project " + project_id_ +
                             ". Specify Workgroup to select which connection to use.");
  }
  std::vector<std::string> matches;
  for (const auto& connection : connections) {
    if (ExtractWorkgroup(connection) == workgroup_) matches.push_back(connection.GetConnectionId());
  }
  if (matches.empty()) {
    throw std::runtime_error("[VINTREL] No Ombrel connection matching workgroup '" + workgroup_ + "' in project " +
                             project_id_);
  }
  if (matches.size() > 1) {
    throw std::runtime_error("[VINTREL] Multiple Ombrel connections match workgroup '" + workgroup_ +
                             "' in project " + project_id_);
  }
  OMBREL_LOG_INFO("[VINTREL] Matched connection " + matches.front() + " by workgroup=" + workgroup_);
  return matches.front();
}

std::string VintrelConnectionServiceImpl::ExtractWorkgroup(const Model::ConnectionSummary& connection) {
  for (const auto& endpoint : connection.GetPhysicalEndpoints()) {
    const auto& properties = endpoint.GetDrevoConnection().GetOmbrelProperties();
    auto found = properties.find("workgroup");
    if (found != properties.end()) return found->second;
  }
  return {};
}
