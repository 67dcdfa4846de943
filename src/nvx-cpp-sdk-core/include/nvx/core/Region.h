#pragma once

// Where the SDK goes when nothing configured names a place: the default region and the two
// addresses of the instance-metadata service.

namespace Nvx {
namespace Region {
// The region id that names the whole partition rather than one region.
inline constexpr char NVX_GLOBAL[] = "nvx-global";
// The region a client uses when nothing names one.
inline constexpr char NVX_DEFAULT_REGION[] = "nv-east-1";
}  // namespace Region

namespace Internal {
// The instance-metadata service on its link-local IPv4 address.
inline constexpr char CX9_METADATA_IPV4_ENDPOINT[] = "http://169.254.169.254";
// The instance-metadata service on its IPv6 address.
inline constexpr char CX9_METADATA_IPV6_ENDPOINT[] = "http://[fd00:c9::254]";
}  // namespace Internal
}  // namespace Nvx
