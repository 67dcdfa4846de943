#pragma once
// The identity-admin service's SDK client: JSON 1.1 calls (a POST to the
// endpoint's root with the target header "NvxSSOAdmin.<operation>"), signed
// with version 4 under the signing name "ssoadmin", sent to the configured
// endpoint or the region's "https://sso-admin.<region>.<dns suffix>".

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/client/NVXJsonClient.h>
#include <nvx/core/utils/Outcome.h>
#include <nvx/core/utils/json/JsonSerializer.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Nvx::SSOAdmin {

using SSOAdminError = Nvx::Client::NVXError<Nvx::Client::CoreErrors>;

namespace Model {

struct Tag {
  std::string key;
  std::string value;
};

// Only the members that were set go on the wire, in this order.
class ListTagsForResourceRequest {
 public:
  void SetInstanceUrx(const std::string& value) { instance_urx_ = value; }
  void SetResourceUrx(const std::string& value) { resource_urx_ = value; }
  void SetNextToken(const std::string& value) { next_token_ = value; }
  std::string SerializePayload() const;

 private:
  std::optional<std::string> instance_urx_;
  std::optional<std::string> resource_urx_;
  std::optional<std::string> next_token_;
};

class ListTagsForResourceResult {
 public:
  ListTagsForResourceResult() = default;
  explicit ListTagsForResourceResult(const Nvx::Utils::Json::JsonView& json);
  const std::vector<Tag>& GetTags() const { return tags_; }
  // Empty on the last page.
  const std::string& GetNextToken() const { return next_token_; }

 private:
  std::vector<Tag> tags_;
  std::string next_token_;
};

using ListTagsForResourceOutcome = Nvx::Utils::Outcome<ListTagsForResourceResult, SSOAdminError>;

}  // namespace Model

class SSOAdminClient : public Nvx::Client::NVXJsonClient {
 public:
  SSOAdminClient(const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials,
                 const Nvx::Client::ClientConfiguration& configuration);
  SSOAdminClient(const Nvx::Auth::NVXCredentials& credentials, const Nvx::Client::ClientConfiguration& configuration);

  Model::ListTagsForResourceOutcome ListTagsForResource(const Model::ListTagsForResourceRequest& request) const;

  const std::string& GetEndpoint() const { return endpoint_; }

 private:
  std::string endpoint_;
  SSOAdminError endpoint_error_;
};

}  // namespace Nvx::SSOAdmin
