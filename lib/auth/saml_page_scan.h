#pragma once
// Linear scanners over identity-provider pages, each giving the first match
// the corresponding ECMAScript expression would give, in one pass and with no
// recursion, whatever the page's size.

#include <string>
#include <vector>

namespace ombrel::auth {

// `SAMLResponse.+?value="([^"]+)"`: group 1 of the first match.
bool ScanSamlResponse(const std::string& page, std::string& group);
// `action="(/[^"]+)"`: group 1 of the first match.
bool ScanActionPath(const std::string& page, std::string& group);
// `<input([^>]*)\/?>`: every non-overlapping match, in page order.
std::vector<std::string> ScanInputTags(const std::string& page);
// `(key)\s*=\s*"(.*?)"` with the key taken literally: group 2 of the first match.
bool ScanQuotedValue(const std::string& tag, const std::string& key, std::string& value);

}  // namespace ombrel::auth
