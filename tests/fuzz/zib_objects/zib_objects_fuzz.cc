// libFuzzer target of the result-object readers. Every record of the input, read as CSV lines with
// 1 to 8 columns, parses or is refused, and a parsed record has exactly its columns; the input as a
// result metadata object decodes or fails with the decoder's own errors only.
//
// Input: one control byte (bits 0-2: the column count less one; bit 3: the rest is a metadata object),
// then the data.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "logger.h"
#include "result_set_fetcher/csv_parser.h"
#include "result_set_fetcher/zib_metadata.h"
#include "sql_exception.h"

// Logging is off: only the readers are linked.
Logger* ombrel::logging::DriverLoggerSlow() noexcept { return nullptr; }
void ombrel::logging::ReportLoggerFailure(const char*) noexcept {}
void Logger::AppendEscaped(std::string&, const std::string&) {}
void Logger::WriteLine(LogLevel, const char*, int, const char*, const std::string&) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 8) {
    try {
      const auto page = ConstrutMetadataFromZibFile(text);
      if (!page.IsSuccess() || page.GetResult().RowCount() != 0) std::abort();
    } catch (const SqlException& e) {
      if (std::string(e.what()) != "Not enough space!") std::abort();
    } catch (const std::runtime_error&) {
    }
    return 0;
  }
  std::istringstream input(text);
  std::vector<OmbrelColumn> cells((data[0] & 7) + 1);
  std::string line;
  std::size_t consumed = 0;
  while (std::getline(input, line)) {
    const std::size_t before = line.size();
    if (ParseCsvLine(input, line, cells) && cells.size() != (static_cast<std::size_t>(data[0] & 7) + 1)) std::abort();
    if (line.size() < before) std::abort();  // continuation lines only ever add
    consumed += line.size() + 1;
    if (consumed > text.size() + 1) std::abort();
  }
  return 0;
}
