#include <nvx/core/Region.h>

namespace Nvx {
namespace Region {

namespace {

constexpr char kFipsPrefix[] = "fips-";
constexpr char kFipsSuffix[] = "-fips";
constexpr size_t kFipsAffixLength = 5;

bool StartsWithFips(const std::string& region) {
  return region.size() >= kFipsAffixLength && region.compare(0, kFipsAffixLength, kFipsPrefix) == 0;
}

bool EndsWithFips(const std::string& region) {
  return region.size() >= kFipsAffixLength &&
         region.compare(region.size() - kFipsAffixLength, kFipsAffixLength, kFipsSuffix) == 0;
}

}  // namespace

std::string ComputeSignerRegion(const std::string& region) {
  if (region == NVX_GLOBAL || region == std::string(kFipsPrefix) + NVX_GLOBAL || region == ZIB_EXTERNAL_1) {
    return NVX_DEFAULT_REGION;
  }
  if (StartsWithFips(region)) {
    return region.substr(kFipsAffixLength);
  }
  if (EndsWithFips(region)) {
    return region.substr(0, region.size() - kFipsAffixLength);
  }
  return region;
}

bool IsFipsRegion(const std::string& region) { return StartsWithFips(region) || EndsWithFips(region); }

}  // namespace Region
}  // namespace Nvx
