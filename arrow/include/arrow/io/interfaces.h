#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "arrow/buffer.h"
#include "arrow/memory_pool.h"
#include "arrow/result.h"
#include "arrow/status.h"
#include "arrow/type_fwd.h"
#include "arrow/util/future.h"
#include "arrow/util/key_value_metadata.h"

namespace arrow {
namespace io {

struct FileMode {
  enum type { READ, WRITE, READWRITE };
};

// The memory pool and related settings of I/O operations.
class IOContext {
 public:
  explicit IOContext(MemoryPool* pool = default_memory_pool()) : pool_(pool) {}
  MemoryPool* pool() const { return pool_; }

 private:
  MemoryPool* pool_;
};

const IOContext& default_io_context();

class FileInterface {
 public:
  virtual ~FileInterface() = default;
  virtual Status Close() = 0;
  virtual Status Abort() { return Close(); }
  // The current position in the file or stream.
  virtual Result<int64_t> Tell() const = 0;
  virtual bool closed() const = 0;
  FileMode::type mode() const { return mode_; }

 protected:
  FileInterface() = default;
  FileMode::type mode_ = FileMode::READ;
};

class Readable {
 public:
  virtual ~Readable() = default;
  // Reads up to nbytes into out; returns the number of bytes read (0 at the end).
  virtual Result<int64_t> Read(int64_t nbytes, void* out) = 0;
  // Reads up to nbytes into a new buffer, which may be smaller.
  virtual Result<std::shared_ptr<Buffer>> Read(int64_t nbytes) = 0;
  virtual const IOContext& io_context() const;
};

class InputStream : virtual public FileInterface, virtual public Readable {
 public:
  // Skips nbytes.
  Status Advance(int64_t nbytes);
  // The next bytes without consuming them; streams that cannot look ahead
  // answer NotImplemented.
  virtual Result<std::string_view> Peek(int64_t nbytes);
  // Whether Read(nbytes) returns buffers that view memory without copying.
  virtual bool supports_zero_copy() const;
  virtual Result<std::shared_ptr<const KeyValueMetadata>> ReadMetadata();
  virtual Future<std::shared_ptr<const KeyValueMetadata>> ReadMetadataAsync(const IOContext& io_context);
  Future<std::shared_ptr<const KeyValueMetadata>> ReadMetadataAsync();

 protected:
  InputStream() = default;
};

}  // namespace io
}  // namespace arrow
