#include <nvx/core/Region.h>
#include <nvx/core/utils/HashingUtils.h>

namespace Nvx {
namespace Internal {

std::string ServiceHostForRegion(const std::string& hostLabel, const std::string& region) {
  static const int kCnNorth = Utils::HashingUtils::HashString(NVX_CN_NORTH_1);
  static const int kCnNorthwest = Utils::HashingUtils::HashString(NVX_CN_NORTHWEST_1);
  std::string host = hostLabel + region + NVX_SERVICE_DOMAIN;
  const int hash = Utils::HashingUtils::HashString(region.c_str());
  if (hash == kCnNorth || hash == kCnNorthwest) host += NVX_CN_PARTITION_SUFFIX;
  return host;
}

}  // namespace Internal
}  // namespace Nvx
