#pragma once
// Rows that arrive as one tab-delimited text are rewritten into the service's
// row form before they are read.

#include <string>
#include <string_view>

// One tab-delimited text as a JSON row: {"data":[{"varCharValue":field},...]},
// one element per field (n tabs give n + 1 fields; the empty text none).
std::string TransformTabDelimitedResponse(std::string_view text);
