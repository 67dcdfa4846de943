#include "proxy_http_client_factory.h"

#include <nvx/core/http/curl/CurlHttpClient.h>
#include <nvx/core/http/standard/StandardHttpRequest.h>

#include <vector>

#include "logger.h"

void ProxyConfig::update(const std::string& host, int port, const std::string& user, const std::string& password,
                         const std::string& non_proxy_hosts) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_ = Snapshot{host, port, user, password, non_proxy_hosts, !host.empty()};
}

void ProxyConfig::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  values_ = Snapshot{};
}

ProxyConfig::Snapshot ProxyConfig::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_;
}

Nvx::Utils::Array<std::string> SplitNonProxyHosts(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) {
      std::string part = text.substr(start, comma - start);
      const auto first = part.find_first_not_of(" \t\r\n\f\v");
      const auto last = part.find_last_not_of(" \t\r\n\f\v");
      parts.push_back(first == std::string::npos ? std::string() : part.substr(first, last - first + 1));
    }
    start = comma + 1;
  }
  Nvx::Utils::Array<std::string> out(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) out[i] = parts[i];
  return out;
}

ProxyHttpClientFactory::ProxyHttpClientFactory(std::shared_ptr<ProxyConfig> config) : config_(std::move(config)) {
  OMBREL_LOG_INFO("ProxyHttpClientFactory created with shared config");
}

void ProxyHttpClientFactory::ApplyProxy(Nvx::Client::ClientConfiguration& configuration,
                                        const ProxyConfig::Snapshot& snapshot) {
  if (!configuration.proxyHost.empty() || !snapshot.enabled) return;
  configuration.proxyHost = snapshot.host;
  configuration.proxyPort = static_cast<unsigned>(snapshot.port);
  configuration.proxyUserName = snapshot.user;
  configuration.proxyPassword = snapshot.password;
  if (!snapshot.non_proxy_hosts.empty()) configuration.nonProxyHosts = SplitNonProxyHosts(snapshot.non_proxy_hosts);
}

std::shared_ptr<Nvx::Http::HttpClient> ProxyHttpClientFactory::CreateHttpClient(
    const Nvx::Client::ClientConfiguration& clientConfiguration) const {
  Nvx::Client::ClientConfiguration copy = clientConfiguration;
  if (config_) ApplyProxy(copy, config_->snapshot());
  return std::make_shared<Nvx::Http::CurlHttpClient>(copy);
}

std::shared_ptr<Nvx::Http::HttpRequest> ProxyHttpClientFactory::CreateHttpRequest(
    const std::string& uri, Nvx::Http::HttpMethod method, const Nvx::IOStreamFactory& streamFactory) const {
  return CreateHttpRequest(Nvx::Http::URI(uri), method, streamFactory);
}

std::shared_ptr<Nvx::Http::HttpRequest> ProxyHttpClientFactory::CreateHttpRequest(
    const Nvx::Http::URI& uri, Nvx::Http::HttpMethod method, const Nvx::IOStreamFactory& streamFactory) const {
  auto request = std::make_shared<Nvx::Http::Standard::StandardHttpRequest>(uri, method);
  request->SetResponseStreamFactory(streamFactory);
  return request;
}

void ProxyHttpClientFactory::InitStaticState() { Nvx::Http::CurlHttpClient::InitGlobalState(); }

void ProxyHttpClientFactory::CleanupStaticState() { Nvx::Http::CurlHttpClient::CleanupGlobalState(); }
