#include <nvx/crt/io/SocketOptions.h>

namespace Nvx {
namespace Crt {
namespace Io {

SocketOptions::SocketOptions() : options{} {
  options.type = NVX_SOCKET_STREAM;
  options.domain = NVX_SOCKET_IPV4;
  options.impl_type = NVX_SOCKET_IMPL_PLATFORM_DEFAULT;
  options.connect_timeout_ms = 3000;
  options.keep_alive_interval = 0;
  options.keep_alive_timeout = 0;
  options.keep_alive_probe_count = 0;
  options.keepalive = false;
  options.nodelay_setting = 1;
}

}  // namespace Io
}  // namespace Crt
}  // namespace Nvx
