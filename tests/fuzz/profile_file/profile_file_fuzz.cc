// Any bytes as a shared profile file, read with and without the profile prefix, every log line
// formatted: the reader never crashes, and each profile it keeps has a name of identifier
// characters and carries that name.
#include <nvx/core/utils/logging/LogSystemInterface.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "auth/nvx_profile_config.h"

namespace {

class DiscardingLog : public Nvx::Utils::Logging::LogSystemInterface {
 public:
  Nvx::Utils::Logging::LogLevel GetLogLevel() const override { return Nvx::Utils::Logging::LogLevel::Trace; }
  void Log(Nvx::Utils::Logging::LogLevel, const char*, const char*, ...) override {}
  void vaLog(Nvx::Utils::Logging::LogLevel, const char*, const char*, va_list) override {}
  void LogStream(Nvx::Utils::Logging::LogLevel, const char*, const Nvx::OStringStream& s) override {
    volatile std::size_t n = s.str().size();
    (void)n;
  }
  void Flush() override {}
};

const char IDENTIFIER[] = "%+-./0123456789:@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool logging = [] {
    Nvx::Utils::Logging::InitializeNVXLogging(std::make_shared<DiscardingLog>());
    return true;
  }();
  (void)logging;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool prefix : {false, true}) {
    std::istringstream in(text);
    ConfigFileProfileFSM parser(prefix);
    parser.ParseStream(in);
    for (const auto& [name, profile] : parser.GetProfiles()) {
      if (name.empty() || name.find_first_not_of(IDENTIFIER) != std::string::npos || profile.GetName() != name) {
        std::abort();
      }
    }
  }
  return 0;
}
