/*
 * Decides whether text can serve as a DNS label or host name. A host is split at its dots and
 * accepted if each piece passes the label check; otherwise, when the CRT library is built in, it
 * still passes if that library takes it as an IPv6 address.
 */
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/UUID.h>

#if defined(NVX_SDK_CORE_HAS_CRT)
#include <nvx/crt/DnsUtils.h>
#endif

namespace Nvx {
namespace Utils {

namespace {
bool IsAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
}  // namespace

bool IsValidDnsLabel(const std::string& label) {
  if (label.empty() || label.size() > 63) {
    return false;
  }
  if (!IsAlnum(static_cast<unsigned char>(label.front())) || !IsAlnum(static_cast<unsigned char>(label.back()))) {
    return false;
  }
  // Both ends were checked above, so only inner characters are visited, where a hyphen is also
  // allowed: "a-b" passes, "-ab" does not.
  for (std::size_t i = 1; i + 1 < label.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(label[i]);
    if (!IsAlnum(c) && c != '-') {
      return false;
    }
  }
  return true;
}

bool IsValidHost(const std::string& host) {
  std::vector<std::string> labels = StringUtils::Split(host, '.');
  if (labels.empty()) {
    return false;
  }
  bool allLabelsValid = true;
  for (const std::string& label : labels) {
    if (!IsValidDnsLabel(label)) {
      allLabelsValid = false;
      break;
    }
  }
  if (allLabelsValid) {
    return true;
  }
#if defined(NVX_SDK_CORE_HAS_CRT)
  return Nvx::Crt::DnsUtils::IsValidIpV6(host.c_str(), false);
#else
  return false;
#endif
}

}  // namespace Utils
}  // namespace Nvx
