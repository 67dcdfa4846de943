#pragma once
// A quick reader of the common form of one streamed result line,
//   {"data":[{"varCharValue":"text"},{},...]}
// that fills reused per-column text buffers without building a document.
// It accepts only lines it can read exactly as the general JSON reader
// would; for anything else (other keys, \u escapes, control bytes, more
// cells than columns, trailing text) it declines and the caller reads the
// line the general way, so every message and outcome stays that reader's.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class NdjsonRowScanner {
 public:
  // Reads `line` into at most `columns` cells. True when the line is a data
  // row of that simple form; Cells() and IsNull() then describe it.
  bool Scan(std::string_view line, std::size_t columns);
  std::size_t Cells() const noexcept { return cells_; }
  bool IsNull(std::size_t i) const noexcept { return nulls_[i] != 0; }
  const std::string& Text(std::size_t i) const noexcept { return texts_[i]; }

 private:
  std::vector<std::string> texts_;
  std::vector<unsigned char> nulls_;
  std::size_t cells_ = 0;
};
