#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "arrow/buffer.h"
#include "arrow/io/interfaces.h"

namespace arrow {
namespace io {

// An input stream over a buffer in memory; reads into new buffers are
// zero-copy slices of it.
class BufferReader : public InputStream {
 public:
  explicit BufferReader(std::shared_ptr<Buffer> buffer);
  explicit BufferReader(std::string_view data);

  Result<int64_t> Read(int64_t nbytes, void* out) override;
  Result<std::shared_ptr<Buffer>> Read(int64_t nbytes) override;
  Result<std::string_view> Peek(int64_t nbytes) override;
  bool supports_zero_copy() const override { return true; }
  Status Close() override;
  Result<int64_t> Tell() const override;
  bool closed() const override { return closed_; }
  Result<int64_t> GetSize() const { return size_; }

 private:
  std::shared_ptr<Buffer> buffer_;
  const uint8_t* data_;
  int64_t size_;
  int64_t position_ = 0;
  bool closed_ = false;
};

}  // namespace io
}  // namespace arrow
