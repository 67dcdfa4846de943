#include "client_utils.h"

#include <sys/utsname.h>

namespace {

// The SDK's own part of the text: its name and version, the operating system,
// the architecture and the language. Replaced by the SDK's user-agent builder
// once the request pipeline provides one.
std::string SdkUserAgent() {
  std::string text = "nvx-sdk-cpp/1.0.0";
  struct utsname name {};
  if (uname(&name) == 0) {
    text += std::string(" os/") + name.sysname + "#" + name.release;
    text += std::string(" md/arch#") + name.machine;
  }
  text += " lang/c++#C++20";
  return text;
}

}  // namespace

std::string BuildDriverUserAgentBase() { return SdkUserAgent() + " lib/NorvexOmbrelODBC#4.0.0.0"; }
