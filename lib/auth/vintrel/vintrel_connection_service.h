#pragma once
// Finds a Vintrel project's query-service connection through the Plexmark
// service and returns the credentials it hands out. The resolved connection id
// can be shared for five minutes by every connection of the process with the
// same region, endpoint, caller identity, domain, project and work group.

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/plexmark/PlexmarkClient.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ttl_single_flight_cache.h"

using ConnectionIdCache = ombrel::engine::TtlSingleFlightCache<std::string>;

// The process-wide connection-id cache: five minutes per entry.
ConnectionIdCache& ProcessConnectionIdCache();

class VintrelConnectionService {
 public:
  virtual ~VintrelConnectionService() = default;
  // Throws std::runtime_error when no usable connection is found.
  virtual Nvx::Auth::NVXCredentials GetConnectionCredentials() = 0;
};

class VintrelConnectionServiceImpl : public VintrelConnectionService {
 public:
  VintrelConnectionServiceImpl(const Nvx::Auth::NVXCredentials& credentials,
                               const Nvx::Client::ClientConfiguration& configuration, const std::string& domain_id,
                               const std::string& project_id, const std::string& workgroup,
                               bool enable_connection_caching);
  VintrelConnectionServiceImpl(std::shared_ptr<Nvx::Plexmark::PlexmarkClient> client, const std::string& domain_id,
                               const std::string& project_id, const std::string& workgroup, ConnectionIdCache& cache,
                               bool enable_connection_caching);

  Nvx::Auth::NVXCredentials GetConnectionCredentials() override;

  std::string ConnectionIdCacheKey() const;
  Nvx::Plexmark::Model::GetConnectionOutcome FetchConnection(const std::string& connection_id);
  std::string ResolveConnectionId();
  std::vector<Nvx::Plexmark::Model::ConnectionSummary> ListAllOmbrelConnections();
  std::string FindConnectionByWorkgroup(const std::vector<Nvx::Plexmark::Model::ConnectionSummary>& connections);
  static std::string ExtractWorkgroup(const Nvx::Plexmark::Model::ConnectionSummary& connection);

 private:
  std::string ResolveThroughCache(const std::string& key, bool& resolved_here);

  std::shared_ptr<Nvx::Plexmark::PlexmarkClient> client_;
  std::string domain_id_;
  std::string project_id_;
  std::string connection_id_;
  std::string workgroup_;
  std::string cache_key_prefix_;
  ConnectionIdCache* cache_ = nullptr;
};
