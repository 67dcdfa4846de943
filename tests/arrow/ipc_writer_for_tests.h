#pragma once

// A small writer of hand-made IPC messages, so that tests can state exactly
// which offset, length or count is wrong.
#include <cstdint>
#include <string>
#include <vector>

#include <arrow/api.h>

namespace ombrel_arrow_test {

struct NodeSpec {
  int64_t length;
  int64_t null_count;
};

struct BufferSpec {
  int64_t offset;
  int64_t length;
};

// The encapsulated schema message of the schema (continuation marker,
// length, padded metadata).
std::string SchemaMessage(const arrow::Schema& schema);

// A record batch message with exactly these nodes, buffer specs and body.
// A compression codec of -1 means none, 0 LZ4, 1 ZSTD.
std::string RecordBatchMessage(int64_t length, const std::vector<NodeSpec>& nodes,
                               const std::vector<BufferSpec>& buffers, const std::string& body, int codec = -1);

std::string DictionaryBatchMessage(int64_t id, bool is_delta, int64_t length, const std::vector<NodeSpec>& nodes,
                                   const std::vector<BufferSpec>& buffers, const std::string& body);

std::string EndOfStream();

// Little-endian bytes of values, padded with zeros to a multiple of 8.
template <typename T>
std::string Bytes(const std::vector<T>& values) {
  std::string out(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
  out.resize((out.size() + 7) / 8 * 8, '\0');
  return out;
}

}  // namespace ombrel_arrow_test
