#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "arrow/memory_pool.h"
#include "arrow/result.h"
#include "arrow/status.h"

namespace arrow {

// A contiguous piece of memory, immutable unless is_mutable(). A buffer that
// views another keeps that one alive through parent().
class Buffer {
 public:
  Buffer(const uint8_t* data, int64_t size) : data_(data), size_(size), capacity_(size) {}
  Buffer(const std::shared_ptr<Buffer>& parent, int64_t offset, int64_t size)
      : data_(parent->data() + offset), size_(size), capacity_(size), parent_(parent) {}
  explicit Buffer(std::string_view view)
      : Buffer(reinterpret_cast<const uint8_t*>(view.data()), static_cast<int64_t>(view.size())) {}
  virtual ~Buffer() = default;

  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // A buffer that owns a copy of the string's bytes.
  static std::shared_ptr<Buffer> FromString(std::string data);

  const uint8_t* data() const { return data_; }
  uint8_t* mutable_data() { return is_mutable_ ? const_cast<uint8_t*>(data_) : nullptr; }
  template <typename T>
  const T* data_as() const { return reinterpret_cast<const T*>(data_); }
  template <typename T>
  T* mutable_data_as() { return reinterpret_cast<T*>(mutable_data()); }
  int64_t size() const { return size_; }
  int64_t capacity() const { return capacity_; }
  bool is_mutable() const { return is_mutable_; }
  bool is_cpu() const { return true; }
  const std::shared_ptr<Buffer>& parent() const { return parent_; }
  uint64_t address() const { return reinterpret_cast<uint64_t>(data_); }

  std::string ToString() const { return std::string(reinterpret_cast<const char*>(data_), static_cast<size_t>(size_)); }
  std::string_view view() const { return std::string_view(reinterpret_cast<const char*>(data_), static_cast<size_t>(size_)); }
  explicit operator std::string_view() const { return view(); }

  bool Equals(const Buffer& other) const {
    return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, static_cast<size_t>(size_)) == 0);
  }
  bool Equals(const Buffer& other, int64_t nbytes) const {
    return nbytes <= size_ && nbytes <= other.size_ &&
           (nbytes == 0 || std::memcmp(data_, other.data_, static_cast<size_t>(nbytes)) == 0);
  }

  void ZeroPadding() {
    if (is_mutable_ && capacity_ > size_) std::memset(const_cast<uint8_t*>(data_) + size_, 0, static_cast<size_t>(capacity_ - size_));
  }

 protected:
  Buffer() = default;

  const uint8_t* data_ = nullptr;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
  bool is_mutable_ = false;
  std::shared_ptr<Buffer> parent_;
};

class MutableBuffer : public Buffer {
 public:
  MutableBuffer(uint8_t* data, int64_t size) : Buffer(data, size) { is_mutable_ = true; }
  MutableBuffer(const std::shared_ptr<Buffer>& parent, int64_t offset, int64_t size);

 protected:
  MutableBuffer() { is_mutable_ = true; }
};

// A mutable buffer whose size can change.
class ResizableBuffer : public MutableBuffer {
 public:
  // Changes the size; when shrinking with shrink_to_fit the capacity may
  // follow. New bytes past the old size are not initialised.
  virtual Status Resize(const int64_t new_size, bool shrink_to_fit) = 0;
  Status Resize(const int64_t new_size) { return Resize(new_size, true); }
  // Makes room for at least new_capacity bytes without changing the size.
  virtual Status Reserve(const int64_t new_capacity) = 0;
};

Result<std::unique_ptr<Buffer>> AllocateBuffer(const int64_t size, MemoryPool* pool = nullptr);
Result<std::unique_ptr<Buffer>> AllocateBuffer(const int64_t size, int64_t alignment, MemoryPool* pool = nullptr);
Result<std::unique_ptr<ResizableBuffer>> AllocateResizableBuffer(const int64_t size, MemoryPool* pool = nullptr);
Result<std::unique_ptr<ResizableBuffer>> AllocateResizableBuffer(const int64_t size, const int64_t alignment,
                                                                 MemoryPool* pool = nullptr);
// A buffer of length bits, all set to the given value.
Result<std::shared_ptr<Buffer>> AllocateBitmap(int64_t length, MemoryPool* pool = nullptr);

inline std::shared_ptr<Buffer> SliceBuffer(const std::shared_ptr<Buffer>& buffer, int64_t offset, int64_t length) {
  return std::make_shared<Buffer>(buffer, offset, length);
}
inline std::shared_ptr<Buffer> SliceBuffer(const std::shared_ptr<Buffer>& buffer, int64_t offset) {
  return SliceBuffer(buffer, offset, buffer->size() - offset);
}
// A slice that fails instead of reaching outside the buffer.
Result<std::shared_ptr<Buffer>> SliceBufferSafe(const std::shared_ptr<Buffer>& buffer, int64_t offset, int64_t length);

}  // namespace arrow
