#pragma once
// The HTTP client factory the driver installs in the SDK: libcurl clients, each
// given the process proxy when its configuration names no proxy of its own.

#include <nvx/core/http/HttpClientFactory.h>

#include <memory>
#include <mutex>
#include <string>

// The process proxy record: written by the SDK manager, read by every factory.
class ProxyConfig {
 public:
  struct Snapshot {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
    std::string non_proxy_hosts;  // comma-separated, unsplit
    bool enabled = false;
  };

  // Enabled exactly when the host is not empty.
  void update(const std::string& host, int port, const std::string& user, const std::string& password,
              const std::string& non_proxy_hosts);
  void clear();
  Snapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  Snapshot values_;
};

class ProxyHttpClientFactory : public Nvx::Http::HttpClientFactory {
 public:
  explicit ProxyHttpClientFactory(std::shared_ptr<ProxyConfig> config);

  std::shared_ptr<Nvx::Http::HttpClient> CreateHttpClient(
      const Nvx::Client::ClientConfiguration& clientConfiguration) const override;
  std::shared_ptr<Nvx::Http::HttpRequest> CreateHttpRequest(const std::string& uri, Nvx::Http::HttpMethod method,
                                                            const Nvx::IOStreamFactory& streamFactory) const override;
  std::shared_ptr<Nvx::Http::HttpRequest> CreateHttpRequest(const Nvx::Http::URI& uri, Nvx::Http::HttpMethod method,
                                                            const Nvx::IOStreamFactory& streamFactory) const override;
  void InitStaticState() override;
  void CleanupStaticState() override;

  // A configuration without a proxy host of its own takes the snapshot's proxy
  // when that is enabled.
  static void ApplyProxy(Nvx::Client::ClientConfiguration& configuration, const ProxyConfig::Snapshot& snapshot);

 private:
  std::shared_ptr<ProxyConfig> config_;
};

// The comma-separated host list as entries: empty parts dropped, each part
// trimmed of white space (a part of blanks becomes an empty entry).
Nvx::Utils::Array<std::string> SplitNonProxyHosts(const std::string& text);
