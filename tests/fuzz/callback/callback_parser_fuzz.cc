// Feeds arbitrary bytes to the sign-in callback parser as two connections of
// one listener, then asks for both results. The driver logger is stubbed
// (logging is off), so only the parser and the URL decoder run.
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <sstream>
#include <string>

#include "auth/http/parser.h"
#include "logger.h"
#include "nvx/core/utils/memory/NvxMemory.h"

Logger* ombrel::logging::DriverLoggerSlow() noexcept { return nullptr; }
void ombrel::logging::ReportLoggerFailure(const char*) noexcept {}
void Logger::AppendEscaped(std::string&, const std::string&) {}
void Logger::WriteLine(LogLevel, const char*, int, const char*, const std::string&) {}
// The SDK string unit's byte buffers, on the C heap.
void* Nvx::Malloc(const char*, std::size_t size) { return std::malloc(size); }
void Nvx::Free(void* p) { std::free(p); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // The first byte splits the input into two connections.
  const std::size_t cut = size == 0 ? 0 : (static_cast<std::size_t>(data[0]) * size) / 256;
  Parser parser;
  for (const std::string& connection : {bytes.substr(0, cut), bytes.substr(cut)}) {
    parser.Reset();
    std::istringstream in(connection);
    const int result = parser.Parse(in);
    if (result < 0 || result > 2) __builtin_trap();
    if ((result == 0) != (parser.GetState() == Parser::STATE::FINISHED)) __builtin_trap();
    (void)parser.RetrieveAuthCode("s");
    (void)parser.RetrieveSamlResponse("s");
  }
  return 0;
}
