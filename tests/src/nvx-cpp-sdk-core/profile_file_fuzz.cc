#include <nvx/core/config/ConfigFileProfileFSM.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

// Parses arbitrary bytes as a config file and as a credentials file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool prefix : {true, false}) {
    std::istringstream stream(text);
    Nvx::Config::ConfigFileProfileFSM parser(prefix);
    parser.ParseStream(stream);
    for (const auto& entry : parser.GetProfiles()) {
      (void)entry.second.GetValue("region");
    }
  }
  return 0;
}
