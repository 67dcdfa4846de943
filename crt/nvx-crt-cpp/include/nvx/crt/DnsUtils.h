#pragma once

namespace Nvx {
namespace Crt {
namespace DnsUtils {

// True for an IPv6 literal (no brackets), optionally followed by a zone ("%25" introduces it when
// isUriEncoded is true). Reports no error.
bool IsValidIpV6(const char* host, bool isUriEncoded);

}  // namespace DnsUtils
}  // namespace Crt
}  // namespace Nvx
