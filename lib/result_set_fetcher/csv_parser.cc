/*
 * Parses one CSV record into the caller's cells with a three-state scan, one character at a time.
 * ParseCsvLine resets a cell when its field begins and fills it while inside quotes; if a line
 * ends inside quotes, it pulls the next one from the stream and scans on. Each failure is logged
 * and can leave some cells already overwritten.
 */
#include "result_set_fetcher/csv_parser.h"

#include "logger.h"

namespace {

enum class CsvState { kFieldStart, kInQuotes, kQuoteSeen };

bool FailCsvParse(const std::string& line) {
  OMBREL_LOG_TRACE("Failed to parse line:", line);
  return false;
}

}  // namespace

bool ParseCsvLine(std::istream& input, std::string& line, std::vector<OmbrelColumn>& cells) {
  if (cells.empty()) {
    OMBREL_LOG_TRACE("Wrong # of columns in line:", line);
    return false;
  }
  std::size_t i = 0;
  cells[0].value.clear();
  cells[0].has_value = false;
  CsvState state = CsvState::kFieldStart;
  std::size_t position = 0;
  for (;;) {
    for (; position < line.size(); ++position) {
      const char c = line[position];
      switch (state) {
        case CsvState::kFieldStart:
          if (c == '"') {
            state = CsvState::kInQuotes;
          } else if (c == ',') {
            // Checked before the new cell is touched, so a surplus field fails instead of writing
            // past the end.
            if (++i == cells.size()) {
              OMBREL_LOG_TRACE("Wrong # of columns in line:", line);
              return false;
            }
            cells[i].value.clear();
            cells[i].has_value = false;
          } else {
            return FailCsvParse(line);
          }
          break;
        case CsvState::kInQuotes:
          // Set by the first character after the opening quote, even a closing one, so "" is an
          // empty string and not NULL.
          cells[i].has_value = true;
          if (c == '"') {
            state = CsvState::kQuoteSeen;
          } else {
            cells[i].value.push_back(c);
          }
          break;
        case CsvState::kQuoteSeen:
          if (c == '"') {
            cells[i].value.push_back('"');
            state = CsvState::kInQuotes;
          } else if (c == ',') {
            if (++i == cells.size()) {
              OMBREL_LOG_TRACE("Wrong # of columns in line:", line);
              return false;
            }
            cells[i].value.clear();
            cells[i].has_value = false;
            state = CsvState::kFieldStart;
          } else {
            return FailCsvParse(line);
          }
          break;
      }
    }
    if (state != CsvState::kInQuotes) break;
    // A quoted value is still open: it goes on on the next physical line.
    std::string next;
    if (!std::getline(input, next)) return FailCsvParse(line);
    // The position still stands at the old end of the line, so the scan resumes with this line
    // feed and keeps it in the value.
    line.push_back('\n');
    line += next;
  }
  if (i + 1 != cells.size()) {
    OMBREL_LOG_TRACE("Wrong # of columns in line:", line);
    return false;
  }
  return true;
}
