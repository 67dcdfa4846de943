#pragma once

#include <string>

namespace Nvx {
namespace Endpoint {

// The rule set of a service reached at "https://<hostPrefix>[-fips].<region>.<dns suffix>" (the
// dual-stack suffix when asked), or at the configured endpoint, signed with version 4 under the
// signing name and the region. Without an endpoint or a region it ends in the error
// "Invalid Configuration: Missing Region".
std::string MakeServiceRuleSet(const std::string& hostPrefix, const std::string& signingName);

// The query service's rule set: prefix and signing name "ombrel".
const std::string& OmbrelEndpointRules();

}  // namespace Endpoint
}  // namespace Nvx
