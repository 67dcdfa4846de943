#include <nvx/core/Region.h>
#include <nvx/zib/ZibClient.h>


namespace Nvx {
namespace Zib {

namespace {

// The region ids that name no single region: each addresses the partition-wide global endpoint and
// is signed for the default region. (A FIPS form arrives here without its "fips-" marker.)
const char* const kGlobalRegions[] = {Region::NVX_GLOBAL, Region::ZIB_EXTERNAL_1};

std::string AuthScheme(bool express, const std::string& signingRegion) {
  return std::string(R"({"name":")") + (express ? "sigv4-zibexpress" : "sigv4") + R"(","signingName":")" +
         (express ? "zibexpress" : "zib") + R"(","signingRegion":")" + signingRegion + R"("})";
}

std::string EndpointRule(const std::string& conditions, const std::string& url, bool express,
                         const std::string& signingRegion) {
  return R"({"type":"endpoint","conditions":[)" + conditions + R"(],"endpoint":{"url":")" + url +
         R"(","properties":{)" + (express ? R"("backend":"ZibExpress",)" : "") + R"("authSchemes":[)" +
         AuthScheme(express, signingRegion) + "]}}}";
}

std::string StringEquals(const char* parameter, const std::string& value) {
  return R"({"fn":"stringEquals","argv":[{"ref":")" + std::string(parameter) + R"("},")" + value + R"("]})";
}

std::string BooleanIs(const char* parameter, bool value) {
  return R"({"fn":"booleanEquals","argv":[{"ref":")" + std::string(parameter) + R"("},)" +
         (value ? "true" : "false") + "]}";
}

// Path style when asked for or when the endpoint is an IP address, else the bucket in the host.
std::string BucketRules(const std::string& pathUrl, const std::string& hostUrl, const std::string& ipCondition,
                        bool express, const std::string& signingRegion) {
  std::string rules = EndpointRule(BooleanIs("ForcePathStyle", true), pathUrl, express, signingRegion);
  if (!ipCondition.empty()) rules += "," + EndpointRule(ipCondition, pathUrl, express, signingRegion);
  rules += "," + EndpointRule("", hostUrl, express, signingRegion);
  return rules;
}

// Directory buckets ("*--x-zib") sign with sessions unless that is turned off.
std::string AddressingRules(const std::string& pathUrl, const std::string& hostUrl, const std::string& ipCondition,
                            const std::string& signingRegion) {
  return R"({"type":"tree","conditions":[)"
         R"({"fn":"substring","argv":[{"ref":"Bucket"},0,7,true],"assign":"bucketSuffix"},)"
         R"({"fn":"stringEquals","argv":[{"ref":"bucketSuffix"},"--x-zib"]},)"
         R"({"fn":"not","argv":[{"ref":"DisableZibExpressSessionAuth"}]}],"rules":[)" +
         BucketRules(pathUrl, hostUrl, ipCondition, true, signingRegion) + "]}," +
         BucketRules(pathUrl, hostUrl, ipCondition, false, signingRegion);
}

// One host for every object request, bucket or not: `baseUrl` without a bucket, the bucket added
// after it (path style) or in front of its host (`hostUrl`).
std::string HostRules(const std::string& baseUrl, const std::string& pathUrl, const std::string& hostUrl,
                      const std::string& ipCondition, const std::string& signingRegion) {
  return R"({"type":"tree","conditions":[{"fn":"isSet","argv":[{"ref":"Bucket"}]},)"
         R"({"fn":"uriEncode","argv":[{"ref":"Bucket"}],"assign":"encodedBucket"}],"rules":[)" +
         AddressingRules(pathUrl, hostUrl, ipCondition, signingRegion) + "]}," +
         EndpointRule("", baseUrl, false, signingRegion);
}

std::string ConfiguredEndpointRules(const std::string& signingRegion) {
  return HostRules("{Endpoint}", "{url#scheme}://{url#authority}{url#normalizedPath}{encodedBucket}",
                   "{url#scheme}://{Bucket}.{url#authority}{url#path}",
                   R"({"fn":"booleanEquals","argv":[{"fn":"getAttr","argv":[{"ref":"url"},"isIp"]},true]})",
                   signingRegion);
}

std::string GlobalEndpointRules() {
  return HostRules("https://zib.{PartitionResult#dnsSuffix}", "https://zib.{PartitionResult#dnsSuffix}/{encodedBucket}",
                   "https://{Bucket}.zib.{PartitionResult#dnsSuffix}", "", Region::NVX_DEFAULT_REGION);
}

std::string RegionalEndpointRules() {
  return HostRules("https://zib.{Region}.{PartitionResult#dnsSuffix}",
                   "https://zib.{Region}.{PartitionResult#dnsSuffix}/{encodedBucket}",
                   "https://{Bucket}.zib.{Region}.{PartitionResult#dnsSuffix}", "", "{Region}");
}

// `rules` again for each global region id, inside a tree that matches that id.
std::string ForEachGlobalRegion(const std::string& rules) {
  std::string trees;
  for (const char* region : kGlobalRegions) {
    trees += R"({"type":"tree","conditions":[)" + StringEquals("Region", region) + R"(],"rules":[)" + rules + "]},";
  }
  return trees;
}

std::string BuildRules() {
  std::string rules = R"({"version":"1.0","parameters":{)"
      R"("Bucket":{"type":"String","documentation":"The bucket of the request."},)"
      R"("Region":{"type":"String","builtIn":"SDK::Region"},)"
      R"("UseDualStack":{"type":"Boolean","builtIn":"SDK::UseDualStack","required":true,"default":false},)"
      R"("UseFIPS":{"type":"Boolean","builtIn":"SDK::UseFIPS","required":true,"default":false},)"
      R"("Endpoint":{"type":"String","builtIn":"SDK::Endpoint"},)"
      R"("ForcePathStyle":{"type":"Boolean","required":true,"default":false},)"
      R"("UseGlobalEndpoint":{"type":"Boolean","required":true,"default":false},)"
      R"("UseUrxRegion":{"type":"Boolean","required":true,"default":false},)"
      R"("DisableMultiRegionAccessPoints":{"type":"Boolean","required":true,"default":false},)"
      R"("DisableZibExpressSessionAuth":{"type":"Boolean","required":true,"default":false}},)"
      R"("rules":[)"
      R"({"type":"error","conditions":[{"fn":"not","argv":[{"fn":"isSet","argv":[{"ref":"Region"}]}]}],)"
      R"("error":"Invalid Configuration: Missing Region"},)"
      R"({"type":"error","conditions":[{"fn":"isSet","argv":[{"ref":"Bucket"}]},)"
      R"({"fn":"stringEquals","argv":[{"ref":"Bucket"},""]}],"error":"Invalid Bucket: the bucket name is empty"},)"
      // A resource name in place of a bucket (an access point, say) has no address here: refused
      // rather than pasted into a host name.
      R"({"type":"error","conditions":[{"fn":"isSet","argv":[{"ref":"Bucket"}]},)"
      R"({"fn":"nvx.parseUrx","argv":[{"ref":"Bucket"}],"assign":"bucketUrx"}],)"
      R"("error":"Invalid Bucket: resource names (URX), such as access points, are not supported; give a bucket name"},)";
  // A configured endpoint: its URL, signed for the default region when a global region id is set.
  rules += R"({"type":"tree","conditions":[{"fn":"isSet","argv":[{"ref":"Endpoint"}]},)"
           R"({"fn":"parseURL","argv":[{"ref":"Endpoint"}],"assign":"url"}],"rules":[)";
  rules += ForEachGlobalRegion(ConfiguredEndpointRules(Region::NVX_DEFAULT_REGION));
  rules += ConfiguredEndpointRules("{Region}") + "]},";
  // The region's endpoint; the global one for a global region id, and for the default region when
  // the legacy addressing is asked for (it has no FIPS or dual-stack form).
  rules += R"({"type":"tree","conditions":[{"fn":"nvx.partition","argv":[{"ref":"Region"}],"assign":"PartitionResult"}],"rules":[)";
  rules += ForEachGlobalRegion(GlobalEndpointRules());
  rules += R"({"type":"tree","conditions":[)" + BooleanIs("UseGlobalEndpoint", true) + "," +
           StringEquals("Region", Region::NVX_DEFAULT_REGION) + "," + BooleanIs("UseFIPS", false) + "," +
           BooleanIs("UseDualStack", false) + R"(],"rules":[)" + GlobalEndpointRules() + "]},";
  rules += RegionalEndpointRules() + "]},";
  rules += R"({"type":"error","conditions":[],"error":"Invalid Configuration: Missing Region"}]})";
  return rules;
}

}  // namespace

const std::string& ZibEndpointRules() {
  static const std::string rules = BuildRules();
  return rules;
}

}  // namespace Zib
}  // namespace Nvx
