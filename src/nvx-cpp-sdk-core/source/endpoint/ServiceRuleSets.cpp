/*
 * Builds the JSON endpoint rules for a service by filling markers in one shared template. The
 * rules try a given Endpoint first, then a Region with a known partition, and end in an
 * unconditional error. Within the partition branch the FIPS and dual-stack pair comes before
 * either flag alone, since a single-flag rule would also match when both are set. Names in single
 * braces, such as {Region}, are left for the rule engine to expand.
 */
#include <nvx/core/endpoint/ServiceRuleSets.h>

namespace Nvx {
namespace Endpoint {

namespace {

// The marker must not be empty. The search resumes after the inserted value, so a value that
// contains its own marker is not expanded again.
void ReplaceAll(std::string& text, const std::string& marker, const std::string& value) {
  for (std::size_t pos = text.find(marker); pos != std::string::npos; pos = text.find(marker, pos + value.size())) {
    text.replace(pos, marker.size(), value);
  }
}

// @PREFIX@ and @SIGNING_NAME@ are filled in per service.
const char kTemplate[] = R"({"version":"1.0","parameters":{)"
    R"("Region":{"type":"String","builtIn":"SDK::Region","documentation":"The region to send requests to."},)"
    R"("UseDualStack":{"type":"Boolean","builtIn":"SDK::UseDualStack","required":true,"default":false},)"
    R"("UseFIPS":{"type":"Boolean","builtIn":"SDK::UseFIPS","required":true,"default":false},)"
    R"("Endpoint":{"type":"String","builtIn":"SDK::Endpoint","documentation":"An endpoint that replaces the resolved one."}},)"
    R"("rules":[)"
    R"({"type":"tree","conditions":[{"fn":"isSet","argv":[{"ref":"Endpoint"}]}],"rules":[)"
    R"({"type":"endpoint","conditions":[{"fn":"isSet","argv":[{"ref":"Region"}]}],)"
    R"("endpoint":{"url":"{Endpoint}","properties":{"authSchemes":[@AUTH@]}}},)"
    R"({"type":"endpoint","conditions":[],"endpoint":{"url":"{Endpoint}"}}]},)"
    R"({"type":"tree","conditions":[{"fn":"isSet","argv":[{"ref":"Region"}]},)"
    R"({"fn":"nvx.partition","argv":[{"ref":"Region"}],"assign":"PartitionResult"}],"rules":[)"
    R"({"type":"endpoint","conditions":[{"fn":"booleanEquals","argv":[{"ref":"UseFIPS"},true]},)"
    R"({"fn":"booleanEquals","argv":[{"ref":"UseDualStack"},true]}],)"
    R"("endpoint":{"url":"https://@PREFIX@-fips.{Region}.{PartitionResult#dualStackDnsSuffix}",)"
    R"("properties":{"authSchemes":[@AUTH@]}}},)"
    R"({"type":"endpoint","conditions":[{"fn":"booleanEquals","argv":[{"ref":"UseFIPS"},true]}],)"
    R"("endpoint":{"url":"https://@PREFIX@-fips.{Region}.{PartitionResult#dnsSuffix}",)"
    R"("properties":{"authSchemes":[@AUTH@]}}},)"
    R"({"type":"endpoint","conditions":[{"fn":"booleanEquals","argv":[{"ref":"UseDualStack"},true]}],)"
    R"("endpoint":{"url":"https://@PREFIX@.{Region}.{PartitionResult#dualStackDnsSuffix}",)"
    R"("properties":{"authSchemes":[@AUTH@]}}},)"
    R"({"type":"endpoint","conditions":[],)"
    R"("endpoint":{"url":"https://@PREFIX@.{Region}.{PartitionResult#dnsSuffix}",)"
    R"("properties":{"authSchemes":[@AUTH@]}}}]},)"
    R"({"type":"error","conditions":[],"error":"Invalid Configuration: Missing Region"}]})";

}  // namespace

std::string MakeServiceRuleSet(const std::string& hostPrefix, const std::string& signingName) {
  std::string rules = kTemplate;
  // This must run before the signing name is filled in, because the inserted text itself carries
  // @SIGNING_NAME@.
  ReplaceAll(rules, "@AUTH@", R"({"name":"sigv4","signingName":"@SIGNING_NAME@","signingRegion":"{Region}"})");
  // Both arguments go into JSON text as they are, so they must not hold characters that need
  // escaping. With "ombrel" the FIPS hosts start with "ombrel-fips.".
  ReplaceAll(rules, "@PREFIX@", hostPrefix);
  ReplaceAll(rules, "@SIGNING_NAME@", signingName);
  return rules;
}

const std::string& OmbrelEndpointRules() {
  // Built on the first call and kept, so callers may hold the reference.
  static const std::string rules = MakeServiceRuleSet("ombrel", "ombrel");
  return rules;
}

}  // namespace Endpoint
}  // namespace Nvx
