#include <nvx/crt/DnsUtils.h>
#include <nvx/crt/Types.h>

#include <nvx/common/host_utils.h>

#include <atomic>

namespace Nvx {
namespace Crt {

namespace {
std::atomic<Allocator*> g_apiAllocator{nullptr};
}  // namespace

Allocator* ApiAllocator() {
  Allocator* recorded = g_apiAllocator.load();
  return recorded != nullptr ? recorded : nvx_default_allocator();
}

void SetApiAllocator(Allocator* allocator) { g_apiAllocator.store(allocator); }

ByteCursor ByteCursorFromArray(const uint8_t* array, std::size_t len) { return nvx_byte_cursor_from_array(array, len); }

ByteCursor ByteCursorFromCString(const char* str) { return nvx_byte_cursor_from_c_str(str); }

namespace DnsUtils {

bool IsValidIpV6(const char* host, bool isUriEncoded) {
  if (host == nullptr) {
    return false;
  }
  return nvx_host_utils_is_ipv6(nvx_byte_cursor_from_c_str(host), isUriEncoded);
}

}  // namespace DnsUtils
}  // namespace Crt
}  // namespace Nvx
