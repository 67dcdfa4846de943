#include <nvx/zib/ZibClient.h>

namespace Nvx {
namespace Zib {

namespace {

const char kExpressAuth[] =
    R"({"name":"sigv4-zibexpress","signingName":"zibexpress","signingRegion":"{Region}"})";
const char kV4Auth[] = R"({"name":"sigv4","signingName":"zib","signingRegion":"{Region}"})";

std::string EndpointRule(const std::string& conditions, const std::string& url, bool express) {
  return R"({"type":"endpoint","conditions":[)" + conditions + R"(],"endpoint":{"url":")" + url +
         R"(","properties":{)" + (express ? R"("backend":"ZibExpress",)" : "") + R"("authSchemes":[)" +
         (express ? kExpressAuth : kV4Auth) + "]}}}";
}

// Path style when asked for or when the endpoint is an IP address, else the bucket in the host.
std::string BucketRules(const std::string& pathUrl, const std::string& hostUrl, const std::string& ipCondition,
                        bool express) {
  std::string rules = EndpointRule(R"({"fn":"booleanEquals","argv":[{"ref":"ForcePathStyle"},true]})", pathUrl, express);
  if (!ipCondition.empty()) rules += "," + EndpointRule(ipCondition, pathUrl, express);
  rules += "," + EndpointRule("", hostUrl, express);
  return rules;
}

// Directory buckets ("*--x-zib") sign with sessions unless that is turned off.
std::string AddressingRules(const std::string& pathUrl, const std::string& hostUrl, const std::string& ipCondition) {
  return R"({"type":"tree","conditions":[)"
         R"({"fn":"substring","argv":[{"ref":"Bucket"},0,7,true],"assign":"bucketSuffix"},)"
         R"({"fn":"stringEquals","argv":[{"ref":"bucketSuffix"},"--x-zib"]},)"
         R"({"fn":"not","argv":[{"ref":"DisableZibExpressSessionAuth"}]}],"rules":[)" +
         BucketRules(pathUrl, hostUrl, ipCondition, true) + "]}," +
         BucketRules(pathUrl, hostUrl, ipCondition, false);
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
      // A configured endpoint.
      R"({"type":"tree","conditions":[{"fn":"isSet","argv":[{"ref":"Endpoint"}]},)"
      R"({"fn":"parseURL","argv":[{"ref":"Endpoint"}],"assign":"url"}],"rules":[)"
      R"({"type":"tree","conditions":[{"fn":"isSet","argv":[{"ref":"Bucket"}]},)"
      R"({"fn":"uriEncode","argv":[{"ref":"Bucket"}],"assign":"encodedBucket"}],"rules":[)";
  rules += AddressingRules("{url#scheme}://{url#authority}{url#normalizedPath}{encodedBucket}",
                           "{url#scheme}://{Bucket}.{url#authority}{url#path}",
                           R"({"fn":"booleanEquals","argv":[{"fn":"getAttr","argv":[{"ref":"url"},"isIp"]},true]})");
  rules += "]}," + EndpointRule("", "{Endpoint}", false) + "]},";
  // The region's endpoint.
  rules += R"({"type":"tree","conditions":[{"fn":"nvx.partition","argv":[{"ref":"Region"}],"assign":"PartitionResult"}],"rules":[)"
           R"({"type":"tree","conditions":[{"fn":"isSet","argv":[{"ref":"Bucket"}]},)"
           R"({"fn":"uriEncode","argv":[{"ref":"Bucket"}],"assign":"encodedBucket"}],"rules":[)";
  rules += AddressingRules("https://zib.{Region}.{PartitionResult#dnsSuffix}/{encodedBucket}",
                           "https://{Bucket}.zib.{Region}.{PartitionResult#dnsSuffix}", "");
  rules += "]}," + EndpointRule("", "https://zib.{Region}.{PartitionResult#dnsSuffix}", false) + "]},";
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
