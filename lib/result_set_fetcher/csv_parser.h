#pragma once
// One record of a CSV result object: every non-null value in double quotes
// (a doubled quote inside stands for one), an unquoted empty field is NULL.
// A quoted value may hold line feeds, so a record can span physical lines.

#include <istream>
#include <string>
#include <vector>

// One cell of a text row; has_value false is SQL NULL.
struct OmbrelColumn {
  std::string value;
  bool has_value = false;
};

// Reads one record whose first physical line is already in `line` (further
// lines of an open quoted value are read from `input` and joined with a line
// feed). True when the record has exactly cells.size() fields, now in cells.
bool ParseCsvLine(std::istream& input, std::string& line, std::vector<OmbrelColumn>& cells);
