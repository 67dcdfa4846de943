#include <nvx/crt/Api.h>
#include <nvx/crt/io/HostResolver.h>

#include <nvx/common/array_list.h>
#include <nvx/common/error.h>
#include <nvx/common/string.h>


namespace Nvx {
namespace Crt {
namespace Io {

HostResolver::~HostResolver() = default;

DefaultHostResolver::DefaultHostResolver(EventLoopGroup& elGroup, size_t maxHosts, size_t maxTTL,
                                         Allocator* allocator) noexcept
    : m_resolver(nullptr), m_config{}, m_allocator(allocator), m_initialized(false), m_lastError(0) {
  nvx_host_resolver_default_options options{};
  options.max_entries = maxHosts;
  options.el_group = elGroup.GetUnderlyingHandle();
  if (options.el_group == nullptr) {
    // A resolver without loops would fail only at its first resolution: the group's own error is seen now.
    m_lastError = elGroup.LastError() != 0 ? elGroup.LastError() : NVX_ERROR_INVALID_ARGUMENT;
    return;
  }
  m_resolver = nvx_host_resolver_new_default(allocator, &options);
  if (m_resolver == nullptr) {
    m_lastError = LastErrorOrUnknown();
    return;
  }
  m_initialized = true;
  m_config.impl = nvx_default_dns_resolve;
  m_config.max_ttl = maxTTL;
  m_config.impl_data = nullptr;
  m_config.resolve_frequency_ns = 0;
}

DefaultHostResolver::DefaultHostResolver(size_t maxHosts, size_t maxTTL, Allocator* allocator) noexcept
    : DefaultHostResolver(*ApiHandle::GetOrCreateStaticDefaultEventLoopGroup(), maxHosts, maxTTL, allocator) {}

DefaultHostResolver::~DefaultHostResolver() { nvx_host_resolver_release(m_resolver); }

namespace {

struct DefaultHostResolveArgs {
  Allocator* allocator;
  HostResolver* resolver;
  OnHostResolved onResolved;
  nvx_string* host;
};

void DestroyArgs(DefaultHostResolveArgs* args) {
  nvx_string_destroy(args->host);
  Delete(args, args->allocator);
}

void s_onHostResolved(nvx_host_resolver*, const nvx_string*, int errCode, const nvx_array_list* hostAddresses,
                      void* userData) {
  auto* args = static_cast<DefaultHostResolveArgs*>(userData);
  // Runs under the resolver's C frames: nothing may escape. Addresses that could not be copied are the
  // memory error with none, never a shorter list.
  Vector<HostAddress> addresses{StlAllocator<HostAddress>(args->allocator)};
  try {
    const size_t count = hostAddresses != nullptr ? nvx_array_list_length(hostAddresses) : 0;
    addresses.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      HostAddress* address = nullptr;
      nvx_array_list_get_at_ptr(hostAddresses, reinterpret_cast<void**>(&address), i);
      addresses.push_back(*address);
    }
  } catch (...) {
    addresses.clear();
    errCode = NVX_ERROR_OOM;
  }
  try {
    args->onResolved(*args->resolver, addresses, errCode);
  } catch (...) {
  }
  DestroyArgs(args);
}

}  // namespace

bool DefaultHostResolver::ResolveHost(const String& host, const OnHostResolved& onResolved) noexcept {
  if (!m_initialized) {
    return false;
  }
  DefaultHostResolveArgs* args = nullptr;
  try {
    args = New<DefaultHostResolveArgs>(m_allocator, DefaultHostResolveArgs{m_allocator, this, onResolved, nullptr});
  } catch (const std::bad_alloc&) {
    return false;
  }
  args->host = nvx_string_new_from_array(m_allocator, reinterpret_cast<const uint8_t*>(host.data()), host.size());
  if (args->host == nullptr ||
      nvx_host_resolver_resolve_host(m_resolver, args->host, s_onHostResolved, &m_config, args) != NVX_OP_SUCCESS) {
    DestroyArgs(args);
    return false;
  }
  return true;
}

}  // namespace Io
}  // namespace Crt
}  // namespace Nvx
