// libFuzzer target of the data catalog's type describer: any type text describes, without an
// exception, as one of the SQL types the driver reports, with a size that is never negative and an
// octet length equal to the buffer length. The type name is the text's base name, so it is empty only
// for a text without one (blank, or starting with a bracket), which falls back to VARCHAR.
//
// Input: one control byte (bit 0: wide character types; bit 1: four octets per declared character;
// bits 4-7: the timestamp scale, 0-15, past the valid 0-9 too), then the type text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "logger.h"
#include "metadata_fetcher/drevo_catalog_types.h"

// Only the describer and the type helpers it calls are linked: logging is off, and the cell
// assignment of the type-info helpers beside them is never reached.
Logger* ombrel::logging::DriverLoggerSlow() noexcept { return nullptr; }
void ombrel::logging::ReportLoggerFailure(const char*) noexcept {}
void Logger::AppendEscaped(std::string&, const std::string&) {}
void Logger::WriteLine(LogLevel, const char*, int, const char*, const std::string&) {}
namespace conversion_detail {
[[noreturn]] void ThrowAssignMismatch() { std::abort(); }
}  // namespace conversion_detail

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::int16_t kKinds[] = {-7, -6, 5, 4, -5, 7, 8, 3, 91, 92, 93, 1, 12, -3, -8, -9, -4, -1, -10};
  const bool wide = data[0] & 1;
  const bool octets = data[0] & 2;
  const int timestamp_scale = data[0] >> 4;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto d = ombrel::metadata::DrevoCatalogTypesInstance().Describe(text, 255, 65535, 32767, timestamp_scale, wide,
                                                                        octets);
  if (std::find(std::begin(kKinds), std::end(kKinds), d.sql_type) == std::end(kKinds)) std::abort();
  if (d.column_size < 0) std::abort();
  if (d.type_name.empty() && d.sql_type != (wide ? -9 : 12)) std::abort();
  if (d.char_octet_length && *d.char_octet_length != d.buffer_length) std::abort();
  return 0;
}
