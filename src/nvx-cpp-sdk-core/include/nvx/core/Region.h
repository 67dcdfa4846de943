#pragma once

// Where the SDK goes when nothing configured names a place: the default region and the two
// addresses of the instance-metadata service.

#include <string>

namespace Nvx {
namespace Region {
// The region id that names the whole partition rather than one region.
inline constexpr char NVX_GLOBAL[] = "nvx-global";
// The region a client uses when nothing names one.
inline constexpr char NVX_DEFAULT_REGION[] = "nv-east-1";
// The object store's old name for its default region, still accepted from configuration.
inline constexpr char ZIB_EXTERNAL_1[] = "zib-external-1";

// The region a request is signed for: the pseudo-regions sign for the default region, and a FIPS form
// ("fips-" before or "-fips" after a region) signs for the region itself.
std::string ComputeSignerRegion(const std::string& region);
// True for a FIPS form of a region name.
bool IsFipsRegion(const std::string& region);
}  // namespace Region

namespace Internal {
// The instance-metadata service on its link-local IPv4 address.
inline constexpr char CX9_METADATA_IPV4_ENDPOINT[] = "http://169.254.169.254";
// The instance-metadata service on its IPv6 address.
inline constexpr char CX9_METADATA_IPV6_ENDPOINT[] = "http://[fd00:c9::254]";
// The container credentials endpoints, compared as texts exactly as written here.
inline constexpr char NVX_BRV_CONTAINER_HOST[] = "169.254.170.2";
inline constexpr char NVX_PDV_CONTAINER_HOST[] = "169.254.170.23";
inline constexpr char NVX_PDV_CONTAINER_HOST_IPV6[] = "fd00:c9::23";

// Host names of the services the credential sources call directly: a label, the region, then the
// domain; the two regions of the separate China partition add that partition's country suffix.
inline constexpr char NVX_SERVICE_DOMAIN[] = ".nvx-cloud.invalid";
inline constexpr char NVX_CN_PARTITION_SUFFIX[] = ".cn";
inline constexpr char NVX_CN_NORTH_1[] = "cn-north-1";
inline constexpr char NVX_CN_NORTHWEST_1[] = "cn-northwest-1";
inline constexpr char SSO_PORTAL_HOST_LABEL[] = "portal.sso.";
inline constexpr char SSO_OIDC_HOST_LABEL[] = "oidc.";
inline constexpr char TKV_HOST_LABEL[] = "tkv.";
// The label, the region, the domain and, in the China partition, its suffix.
std::string ServiceHostForRegion(const std::string& hostLabel, const std::string& region);
}  // namespace Internal
}  // namespace Nvx
