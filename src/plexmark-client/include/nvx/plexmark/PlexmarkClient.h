#pragma once
// The data-portal service's SDK client: REST calls answered in JSON, signed
// with version 4 under the signing name "plexmark", sent to the configured
// endpoint or the region's.

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/client/NVXJsonClient.h>
#include <nvx/core/utils/DateTime.h>
#include <nvx/core/utils/Outcome.h>
#include <nvx/core/utils/json/JsonSerializer.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Nvx::Plexmark {

using PlexmarkError = Nvx::Client::NVXError<Nvx::Client::CoreErrors>;

// The service's public endpoint for a region ("https://plexmark.<region>.<dns suffix>"); empty when
// the region is empty.
std::string PlexmarkApiEndpoint(const std::string& region);

namespace Model {

enum class ConnectionType { NOT_SET, OMBREL, OTHER };
const char* ConnectionTypeToWire(ConnectionType type);
ConnectionType ConnectionTypeFromWire(const std::string& text);

class DrevoConnection {
 public:
  DrevoConnection() = default;
  explicit DrevoConnection(const Nvx::Utils::Json::JsonView& json);
  const std::map<std::string, std::string>& GetOmbrelProperties() const { return ombrel_properties_; }
  void SetOmbrelProperties(const std::map<std::string, std::string>& value) { ombrel_properties_ = value; }

 private:
  std::map<std::string, std::string> ombrel_properties_;
};

class PhysicalEndpoint {
 public:
  PhysicalEndpoint() = default;
  explicit PhysicalEndpoint(const Nvx::Utils::Json::JsonView& json);
  bool DrevoConnectionHasBeenSet() const { return drevo_connection_.has_value(); }
  const DrevoConnection& GetDrevoConnection() const;
  void SetDrevoConnection(const DrevoConnection& value) { drevo_connection_ = value; }

 private:
  std::optional<DrevoConnection> drevo_connection_;
};

class ConnectionSummary {
 public:
  ConnectionSummary() = default;
  explicit ConnectionSummary(const Nvx::Utils::Json::JsonView& json);
  const std::string& GetConnectionId() const { return connection_id_; }
  void SetConnectionId(const std::string& value) { connection_id_ = value; }
  const std::string& GetName() const { return name_; }
  ConnectionType GetType() const { return type_; }
  const std::vector<PhysicalEndpoint>& GetPhysicalEndpoints() const { return physical_endpoints_; }
  void SetPhysicalEndpoints(const std::vector<PhysicalEndpoint>& value) { physical_endpoints_ = value; }

 private:
  std::string connection_id_;
  std::string name_;
  ConnectionType type_ = ConnectionType::NOT_SET;
  std::vector<PhysicalEndpoint> physical_endpoints_;
};

class ConnectionCredentials {
 public:
  ConnectionCredentials() = default;
  explicit ConnectionCredentials(const Nvx::Utils::Json::JsonView& json);
  const std::string& GetAccessKeyId() const { return access_key_id_; }
  const std::string& GetSecretAccessKey() const { return secret_access_key_; }
  const std::string& GetSessionToken() const { return session_token_; }
  // Seconds since the epoch on the wire (an ISO 8601 text is read too).
  const Nvx::Utils::DateTime& GetExpiration() const { return expiration_; }

 private:
  std::string access_key_id_;
  std::string secret_access_key_;
  std::string session_token_;
  Nvx::Utils::DateTime expiration_;
};

// Only the members that were set go on the wire.
class ListConnectionsRequest {
 public:
  void SetDomainIdentifier(const std::string& value) { domain_identifier_ = value; }
  const std::string& GetDomainIdentifier() const { return domain_identifier_; }
  void SetProjectIdentifier(const std::string& value) { project_identifier_ = value; }
  void SetType(ConnectionType value) { type_ = value; }
  void SetNextToken(const std::string& value) { next_token_ = value; }
  void SetMaxResults(int value) { max_results_ = value; }
  void SetName(const std::string& value) { name_ = value; }
  // The query parameters in wire order.
  std::vector<std::pair<std::string, std::string>> QueryParameters() const;

 private:
  std::string domain_identifier_;
  std::optional<std::string> project_identifier_;
  std::optional<ConnectionType> type_;
  std::optional<std::string> next_token_;
  std::optional<int> max_results_;
  std::optional<std::string> name_;
};

class ListConnectionsResult {
 public:
  ListConnectionsResult() = default;
  explicit ListConnectionsResult(const Nvx::Utils::Json::JsonView& json);
  const std::vector<ConnectionSummary>& GetItems() const { return items_; }
  const std::string& GetNextToken() const { return next_token_; }

 private:
  std::vector<ConnectionSummary> items_;
  std::string next_token_;
};

class GetConnectionRequest {
 public:
  void SetDomainIdentifier(const std::string& value) { domain_identifier_ = value; }
  const std::string& GetDomainIdentifier() const { return domain_identifier_; }
  void SetIdentifier(const std::string& value) { identifier_ = value; }
  const std::string& GetIdentifier() const { return identifier_; }
  void SetWithSecret(bool value) { with_secret_ = value; }
  std::vector<std::pair<std::string, std::string>> QueryParameters() const;

 private:
  std::string domain_identifier_;
  std::string identifier_;
  std::optional<bool> with_secret_;
};

class GetConnectionResult {
 public:
  GetConnectionResult() = default;
  explicit GetConnectionResult(const Nvx::Utils::Json::JsonView& json);
  const std::string& GetConnectionId() const { return connection_id_; }
  ConnectionType GetType() const { return type_; }
  bool ConnectionCredentialsHasBeenSet() const { return has_credentials_; }
  const ConnectionCredentials& GetConnectionCredentials() const { return connection_credentials_; }

 private:
  std::string connection_id_;
  ConnectionType type_ = ConnectionType::NOT_SET;
  bool has_credentials_ = false;
  ConnectionCredentials connection_credentials_;
};

using ListConnectionsOutcome = Nvx::Utils::Outcome<ListConnectionsResult, PlexmarkError>;
using GetConnectionOutcome = Nvx::Utils::Outcome<GetConnectionResult, PlexmarkError>;

}  // namespace Model

class PlexmarkClient : public Nvx::Client::NVXJsonClient {
 public:
  PlexmarkClient(const Nvx::Auth::NVXCredentials& credentials, const Nvx::Client::ClientConfiguration& configuration);
  PlexmarkClient(const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials,
                 const Nvx::Client::ClientConfiguration& configuration);
  virtual ~PlexmarkClient() = default;

  // GET /v2/domains/<domain>/connections
  virtual Model::ListConnectionsOutcome ListConnections(const Model::ListConnectionsRequest& request) const;
  // GET /v2/domains/<domain>/connections/<identifier>
  virtual Model::GetConnectionOutcome GetConnection(const Model::GetConnectionRequest& request) const;

 private:
  std::string endpoint_;
  PlexmarkError endpoint_error_;
};

}  // namespace Nvx::Plexmark
