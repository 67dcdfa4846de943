#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include "arrow/buffer.h"
#include "arrow/io/interfaces.h"
#include "arrow/io/memory.h"
#include "arrow/memory_pool.h"

namespace arrow {
namespace {

// Zero-size allocations all point here.
alignas(kDefaultBufferAlignment) uint8_t zero_size_area[1];

// Buffers this large (a record batch's body, a whole column) are mapped on
// their own and go back to the system when freed. Taken from the C library's
// heap instead, the first one freed raises its threshold for mapping, every
// later one lands on the heap, and a long result's peak memory creeps up with
// the heap's fragments instead of staying at one batch or two.
constexpr int64_t kMappedAllocation = int64_t{1} << 20;
// Mappings start on a page: alignments up to this come for free.
constexpr int64_t kMappedAlignment = 4096;
constexpr size_t kPage = 4096;

bool Mapped(int64_t size, int64_t alignment) { return size >= kMappedAllocation && alignment <= kMappedAlignment; }

class SystemMemoryPool final : public MemoryPool {
 public:
  ~SystemMemoryPool() override {
    if (spare_ != nullptr) munmap(spare_, spare_length_);
  }

  Status Allocate(int64_t size, int64_t alignment, uint8_t** out) override {
    if (size < 0) return Status::Invalid("negative malloc size");
    if (size > kMaxAllocationSize) return Status::OutOfMemory("malloc size overflows size_t");
    if (size == 0) {
      *out = zero_size_area;
      return Status::OK();
    }
    if (Mapped(size, alignment)) {
      uint8_t* mapped = Map(static_cast<size_t>(size));
      if (mapped == nullptr) return Status::OutOfMemory("malloc of size ", size, " failed");
      *out = mapped;
      Account(size);
      return Status::OK();
    }
    void* p = nullptr;
    const size_t align = static_cast<size_t>(alignment < static_cast<int64_t>(sizeof(void*)) ? sizeof(void*) : alignment);
    if (posix_memalign(&p, align, static_cast<size_t>(size)) != 0 || p == nullptr) {
      return Status::OutOfMemory("malloc of size ", size, " failed");
    }
    *out = static_cast<uint8_t*>(p);
    Account(size);
    return Status::OK();
  }

  Status Reallocate(int64_t old_size, int64_t new_size, int64_t alignment, uint8_t** ptr) override {
    if (new_size < 0) return Status::Invalid("negative realloc size");
    if (new_size > kMaxAllocationSize) return Status::OutOfMemory("realloc size overflows size_t");
    if (*ptr != zero_size_area && *ptr != nullptr && Mapped(old_size, alignment) && Mapped(new_size, alignment)) {
      // A large buffer keeps its pages and only changes its mapping: grown
      // while bytes arrive (a record batch's body), it is never held twice,
      // as a fresh block with a copy beside the old one would be.
      uint8_t* moved = Remap(*ptr, static_cast<size_t>(new_size), new_size < old_size);
      if (moved == nullptr) return Status::OutOfMemory("realloc of size ", new_size, " failed");
      *ptr = moved;
      Resized(new_size - old_size);
      return Status::OK();
    }
    uint8_t* fresh = nullptr;
    ARROW_RETURN_NOT_OK(Allocate(new_size, alignment, &fresh));
    const int64_t keep = old_size < new_size ? old_size : new_size;
    if (keep > 0) std::memcpy(fresh, *ptr, static_cast<size_t>(keep));
    Free(*ptr, old_size, alignment);
    *ptr = fresh;
    return Status::OK();
  }

  void Free(uint8_t* buffer, int64_t size, int64_t alignment) override {
    if (buffer == zero_size_area || buffer == nullptr) return;
    if (Mapped(size, alignment)) {
      Unmap(buffer);
    } else {
      std::free(buffer);
    }
    bytes_allocated_ -= size;
  }

  int64_t bytes_allocated() const override { return bytes_allocated_.load(); }
  int64_t max_memory() const override { return max_memory_.load(); }
  int64_t total_bytes_allocated() const override { return total_bytes_.load(); }
  int64_t num_allocations() const override { return num_allocations_.load(); }
  std::string backend_name() const override { return "system"; }

 private:
  void Account(int64_t size) {
    const int64_t now = bytes_allocated_ += size;
    total_bytes_ += size;
    ++num_allocations_;
    int64_t max = max_memory_.load();
    while (now > max && !max_memory_.compare_exchange_weak(max, now)) {
    }
  }

  void Resized(int64_t change) {
    const int64_t now = bytes_allocated_ += change;
    if (change > 0) total_bytes_ += change;
    int64_t max = max_memory_.load();
    while (now > max && !max_memory_.compare_exchange_weak(max, now)) {
    }
  }

  // The mapping at `p` resized to hold `size` bytes, moved if it has to be;
  // null (the mapping unchanged) when the system has no room.
  uint8_t* Remap(uint8_t* p, size_t size, bool shrink) {
    const size_t length = (size + kPage - 1) / kPage * kPage;
    std::lock_guard<std::mutex> lock(mapped_mutex_);
    for (auto& [address, have] : live_) {
      if (address != p) continue;
      if (shrink) {
        // Shrinking in place always succeeds; the pages past the end go back.
        if (length < have && mremap(p, have, length, 0) != MAP_FAILED) have = length;
        return p;
      }
      if (length <= have) return p;
      // An eighth more than asked, as for a fresh mapping: a buffer grown
      // step by step is remapped a few times, not at every step.
      const size_t roomy = (length + length / 8 + kPage - 1) / kPage * kPage;
      void* moved = mremap(p, have, roomy, MREMAP_MAYMOVE);
      if (moved == MAP_FAILED) return nullptr;
      address = static_cast<uint8_t*>(moved);
      have = roomy;
      return address;
    }
    return nullptr;
  }

  // One freed mapping is kept for the next large buffer (the next batch's
  // body is about as long as the last one's): its pages are already there,
  // where a fresh mapping faults each one in and unmapping costs the other
  // threads their address translations.
  uint8_t* Map(size_t size) {
    const size_t length = (size + kPage - 1) / kPage * kPage;
    std::lock_guard<std::mutex> lock(mapped_mutex_);
    uint8_t* p = nullptr;
    size_t have = 0;
    if (spare_ != nullptr && spare_length_ >= length && spare_length_ / 2 <= length) {
      p = std::exchange(spare_, nullptr);
      have = std::exchange(spare_length_, 0);
    } else {
      // A spare that does not fit is of no further use: resident beside the
      // new mapping it would only raise the peak.
      if (spare_ != nullptr) munmap(std::exchange(spare_, nullptr), std::exchange(spare_length_, 0));
      // An eighth more than asked, so that the next, slightly longer body
      // still fits.
      const size_t roomy = (length + length / 8 + kPage - 1) / kPage * kPage;
      void* fresh = mmap(nullptr, roomy, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (fresh == MAP_FAILED) return nullptr;
      p = static_cast<uint8_t*>(fresh);
      have = roomy;
    }
    live_.emplace_back(p, have);
    return p;
  }

  void Unmap(uint8_t* p) {
    std::lock_guard<std::mutex> lock(mapped_mutex_);
    for (auto it = live_.begin(); it != live_.end(); ++it) {
      if (it->first != p) continue;
      const size_t length = it->second;
      live_.erase(it);
      if (spare_ == nullptr || length > spare_length_) {
        if (spare_ != nullptr) munmap(spare_, spare_length_);
        spare_ = p;
        spare_length_ = length;
      } else {
        munmap(p, length);
      }
      return;
    }
  }

  std::mutex mapped_mutex_;
  std::vector<std::pair<uint8_t*, size_t>> live_;  // mappings in use, with their lengths
  uint8_t* spare_ = nullptr;
  size_t spare_length_ = 0;

  std::atomic<int64_t> bytes_allocated_{0};
  std::atomic<int64_t> max_memory_{0};
  std::atomic<int64_t> total_bytes_{0};
  std::atomic<int64_t> num_allocations_{0};
};

// A buffer that owns pool memory and can grow.
class PoolBuffer final : public ResizableBuffer {
 public:
  using ResizableBuffer::Resize;
  PoolBuffer(MemoryPool* pool, int64_t alignment) : pool_(pool), alignment_(alignment) {}
  ~PoolBuffer() override {
    if (owned_ != nullptr) pool_->Free(owned_, capacity_, alignment_);
  }

  Status Reserve(const int64_t capacity) override {
    if (capacity < 0) return Status::Invalid("Negative buffer capacity: ", capacity);
    if (owned_ != nullptr && capacity <= capacity_) return Status::OK();
    const int64_t new_capacity = RoundUp(capacity);
    if (owned_ == nullptr) {
      ARROW_RETURN_NOT_OK(pool_->Allocate(new_capacity, alignment_, &owned_));
    } else {
      ARROW_RETURN_NOT_OK(pool_->Reallocate(capacity_, new_capacity, alignment_, &owned_));
    }
    data_ = owned_;
    capacity_ = new_capacity;
    return Status::OK();
  }

  Status Resize(const int64_t new_size, bool shrink_to_fit) override {
    if (new_size < 0) return Status::Invalid("Negative buffer resize: ", new_size);
    if (owned_ != nullptr && shrink_to_fit && new_size <= size_) {
      const int64_t new_capacity = RoundUp(new_size);
      if (new_capacity != capacity_) {
        ARROW_RETURN_NOT_OK(pool_->Reallocate(capacity_, new_capacity, alignment_, &owned_));
        data_ = owned_;
        capacity_ = new_capacity;
      }
    } else {
      ARROW_RETURN_NOT_OK(Reserve(new_size));
    }
    size_ = new_size;
    return Status::OK();
  }

 private:
  static int64_t RoundUp(int64_t n) { return (n + 63) & ~int64_t{63}; }

  MemoryPool* pool_;
  int64_t alignment_;
  uint8_t* owned_ = nullptr;
};

class StdStringBuffer final : public Buffer {
 public:
  explicit StdStringBuffer(std::string data) : storage_(std::move(data)) {
    data_ = reinterpret_cast<const uint8_t*>(storage_.data());
    size_ = capacity_ = static_cast<int64_t>(storage_.size());
  }

 private:
  std::string storage_;
};

}  // namespace

MemoryPool* system_memory_pool() {
  static SystemMemoryPool pool;
  return &pool;
}

MemoryPool* default_memory_pool() { return system_memory_pool(); }

std::shared_ptr<Buffer> Buffer::FromString(std::string data) {
  return std::make_shared<StdStringBuffer>(std::move(data));
}

MutableBuffer::MutableBuffer(const std::shared_ptr<Buffer>& parent, int64_t offset, int64_t size)
    : Buffer(parent, offset, size) {
  is_mutable_ = true;
}

Result<std::unique_ptr<ResizableBuffer>> AllocateResizableBuffer(const int64_t size, const int64_t alignment,
                                                                 MemoryPool* pool) {
  auto buffer = std::make_unique<PoolBuffer>(pool ? pool : default_memory_pool(), alignment);
  ARROW_RETURN_NOT_OK(buffer->Resize(size));
  return std::unique_ptr<ResizableBuffer>(std::move(buffer));
}

Result<std::unique_ptr<ResizableBuffer>> AllocateResizableBuffer(const int64_t size, MemoryPool* pool) {
  return AllocateResizableBuffer(size, kDefaultBufferAlignment, pool);
}

Result<std::unique_ptr<Buffer>> AllocateBuffer(const int64_t size, int64_t alignment, MemoryPool* pool) {
  ARROW_ASSIGN_OR_RAISE(auto buffer, AllocateResizableBuffer(size, alignment, pool));
  return std::unique_ptr<Buffer>(std::move(buffer));
}

Result<std::unique_ptr<Buffer>> AllocateBuffer(const int64_t size, MemoryPool* pool) {
  return AllocateBuffer(size, kDefaultBufferAlignment, pool);
}

Result<std::shared_ptr<Buffer>> AllocateBitmap(int64_t length, MemoryPool* pool) {
  ARROW_ASSIGN_OR_RAISE(auto buffer, AllocateBuffer((length + 7) / 8, pool));
  if (buffer->size() > 0) std::memset(buffer->mutable_data(), 0, static_cast<size_t>(buffer->size()));
  return std::shared_ptr<Buffer>(std::move(buffer));
}

Result<std::shared_ptr<Buffer>> SliceBufferSafe(const std::shared_ptr<Buffer>& buffer, int64_t offset,
                                                int64_t length) {
  if (offset < 0 || length < 0 || offset > buffer->size() || length > buffer->size() - offset) {
    return Status::IndexError("Buffer slice would exceed buffer length");
  }
  return SliceBuffer(buffer, offset, length);
}

namespace io {

const IOContext& default_io_context() {
  static const IOContext context;
  return context;
}

const IOContext& Readable::io_context() const { return default_io_context(); }

Status InputStream::Advance(int64_t nbytes) {
  ARROW_ASSIGN_OR_RAISE(auto skipped, Read(nbytes));
  (void)skipped;
  return Status::OK();
}

Result<std::string_view> InputStream::Peek(int64_t) {
  return Status::NotImplemented("Peek not implemented");
}

bool InputStream::supports_zero_copy() const { return false; }

Result<std::shared_ptr<const KeyValueMetadata>> InputStream::ReadMetadata() {
  return std::shared_ptr<const KeyValueMetadata>{};
}

Future<std::shared_ptr<const KeyValueMetadata>> InputStream::ReadMetadataAsync(const IOContext&) {
  return Future<std::shared_ptr<const KeyValueMetadata>>::MakeFinished(ReadMetadata());
}

Future<std::shared_ptr<const KeyValueMetadata>> InputStream::ReadMetadataAsync() {
  return ReadMetadataAsync(io_context());
}

BufferReader::BufferReader(std::shared_ptr<Buffer> buffer)
    : buffer_(std::move(buffer)), data_(buffer_->data()), size_(buffer_->size()) {}

BufferReader::BufferReader(std::string_view data) : BufferReader(std::make_shared<Buffer>(data)) {}

Result<int64_t> BufferReader::Read(int64_t nbytes, void* out) {
  if (closed_) return Status::Invalid("Operation forbidden on closed BufferReader");
  if (nbytes < 0) return Status::Invalid("Cannot read a negative number of bytes");
  const int64_t n = std::min(nbytes, size_ - position_);
  if (n > 0) std::memcpy(out, data_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

Result<std::shared_ptr<Buffer>> BufferReader::Read(int64_t nbytes) {
  if (closed_) return Status::Invalid("Operation forbidden on closed BufferReader");
  if (nbytes < 0) return Status::Invalid("Cannot read a negative number of bytes");
  const int64_t n = std::min(nbytes, size_ - position_);
  auto slice = SliceBuffer(buffer_, position_, n);
  position_ += n;
  return slice;
}

Result<std::string_view> BufferReader::Peek(int64_t nbytes) {
  if (closed_) return Status::Invalid("Operation forbidden on closed BufferReader");
  const int64_t n = std::min(std::max<int64_t>(nbytes, 0), size_ - position_);
  return std::string_view(reinterpret_cast<const char*>(data_ + position_), static_cast<size_t>(n));
}

Status BufferReader::Close() {
  closed_ = true;
  return Status::OK();
}

Result<int64_t> BufferReader::Tell() const {
  if (closed_) return Status::Invalid("Operation forbidden on closed BufferReader");
  return position_;
}

}  // namespace io
}  // namespace arrow
