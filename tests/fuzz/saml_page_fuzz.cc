// The identity-provider page scanners: any page is scanned in one pass without
// a crash, and on pages small enough for std::regex to search safely each
// scanner gives the expression's first match.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

#include "auth/saml_page_scan.h"

namespace {

// Pages of up to and including 512 bytes are compared with the expressions; longer ones only run
// through the scanners.
constexpr std::size_t kRegexLimit = 512;

// Calls abort directly, so the check stays active in builds that define NDEBUG.
void Check(bool ok) {
  if (!ok) std::abort();
}

// The text is compared only when the expression matches, so what a scanner leaves in its output
// after a miss is not checked.
void CompareFirstGroup(const std::string& page, const char* pattern, bool found, const std::string& group) {
  std::smatch m;
  const bool expected = std::regex_search(page, m, std::regex(pattern, std::regex::ECMAScript));
  Check(found == expected);
  if (expected) Check(group == m[1].str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string page(reinterpret_cast<const char*>(data), size);
  std::string saml;
  std::string action;
  const bool saml_found = ombrel::auth::ScanSamlResponse(page, saml);
  const bool action_found = ombrel::auth::ScanActionPath(page, action);
  const auto tags = ombrel::auth::ScanInputTags(page);
  std::string name;
  const bool name_found = tags.empty() ? false : ombrel::auth::ScanQuotedValue(tags.front(), "name", name);
  if (size > kRegexLimit) return 0;

  // In ECMAScript a dot does not match a line end, so SAMLResponse and its value must be on one
  // line.
  CompareFirstGroup(page, "SAMLResponse.+?value=\"([^\"]+)\"", saml_found, saml);
  CompareFirstGroup(page, "action=\"(/[^\"]+)\"", action_found, action);
  const std::regex input("<input([^>]*)\\/?>", std::regex::ECMAScript);
  std::size_t i = 0;
  // Matches and tags advance together. With two matches and three tags the loop passes, and the
  // count check after it fails.
  for (std::sregex_iterator it(page.begin(), page.end(), input), end; it != end; ++it, ++i) {
    Check(i < tags.size() && tags[i] == it->str());
  }
  Check(i == tags.size());
  if (!tags.empty()) {
    std::smatch m;
    // Group 1 is the attribute name, so the value is in group 2.
    const bool expected = std::regex_search(tags.front(), m, std::regex("(name)\\s*=\\s*\"(.*?)\"", std::regex::ECMAScript));
    Check(name_found == expected);
    if (expected) Check(name == m[2].str());
  }
  return 0;
}
