#pragma once

#include <nvx/common/allocator.h>
#include <nvx/common/byte_buf.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Nvx {
namespace Crt {

using Allocator = nvx_allocator;
using ByteCursor = nvx_byte_cursor;
using ByteBuf = nvx_byte_buf;

// The runtime's default allocator (plain malloc and free).
Allocator* DefaultAllocatorImplementation() noexcept;
Allocator* DefaultAllocator() noexcept;
// The allocator the live API handle recorded; the runtime's default allocator until one is recorded.
Allocator* ApiAllocator();
// Records the allocator ApiAllocator returns (null restores the default, so a wrapper object made after
// shut-down still gets a working allocator). Called by the API handle.
void SetApiAllocator(Allocator* allocator);

// The runtime's error functions: the calling thread's last error code, and the texts of a code.
int LastError() noexcept;
// As LastError, but a thread without a recorded error gives NVX_ERROR_UNKNOWN (3), never 0.
int LastErrorOrUnknown() noexcept;
const char* ErrorDebugString(int error) noexcept;
const char* ErrorName(int error) noexcept;

// A standard allocator over a runtime allocator (the API allocator at the time it was made).
template <typename T>
class StlAllocator {
 public:
  using value_type = T;

  StlAllocator() noexcept : m_allocator(ApiAllocator()) {}
  explicit StlAllocator(Allocator* allocator) noexcept : m_allocator(allocator) {}
  template <typename U>
  StlAllocator(const StlAllocator<U>& other) noexcept : m_allocator(other.m_allocator) {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    void* memory = nvx_mem_acquire(m_allocator, n * sizeof(T));
    if (memory == nullptr) {
      throw std::bad_alloc();
    }
    return static_cast<T*>(memory);
  }
  void deallocate(T* p, std::size_t) noexcept { nvx_mem_release(m_allocator, p); }

  template <typename U>
  bool operator==(const StlAllocator<U>& other) const noexcept {
    return m_allocator == other.m_allocator;
  }

  Allocator* m_allocator;
};

using String = std::basic_string<char, std::char_traits<char>, StlAllocator<char>>;
using StringView = std::string_view;
template <typename T>
using Vector = std::vector<T, StlAllocator<T>>;
template <typename K, typename V>
using Map = std::map<K, V, std::less<K>, StlAllocator<std::pair<const K, V>>>;

// An object in memory from a runtime allocator, and its destruction back into it. Running out of memory
// throws std::bad_alloc (the runtime's last error is NVX_ERROR_OOM).
template <typename T, typename... Args>
T* New(Allocator* allocator, Args&&... args) {
  void* memory = nvx_mem_acquire(allocator, sizeof(T));
  if (memory == nullptr) {
    throw std::bad_alloc();
  }
  try {
    return new (memory) T(std::forward<Args>(args)...);
  } catch (...) {
    nvx_mem_release(allocator, memory);
    throw;
  }
}

template <typename T>
void Delete(T* object, Allocator* allocator) {
  if (object == nullptr) {
    return;
  }
  // The block starts at the complete object, which differs from `object` when T is a base.
  void* block = nullptr;
  if constexpr (std::is_polymorphic_v<T>) {
    block = dynamic_cast<void*>(object);
  } else {
    block = static_cast<void*>(object);
  }
  object->~T();
  nvx_mem_release(allocator, block);
}

// A shared owner of an object built from the arguments followed by the allocator it lives in.
template <typename T, typename... Args>
std::shared_ptr<T> MakeShared(Allocator* allocator, Args&&... args) {
  T* object = New<T>(allocator, std::forward<Args>(args)..., allocator);
  return std::shared_ptr<T>(object, [allocator](T* p) { Delete(p, allocator); });
}

// Byte buffers and cursors: thin calls of the runtime's makers.
ByteBuf ByteBufFromCString(const char* str) noexcept;
ByteBuf ByteBufFromEmptyArray(const uint8_t* array, std::size_t capacity) noexcept;
ByteBuf ByteBufFromArray(const uint8_t* array, std::size_t len) noexcept;
ByteBuf ByteBufNewCopy(Allocator* alloc, const uint8_t* array, std::size_t len);
ByteBuf ByteBufInit(Allocator* alloc, std::size_t capacity);
bool ByteBufInitFromFile(ByteBuf& buf, Allocator* alloc, const char* filename) noexcept;
void ByteBufDelete(ByteBuf& buf) noexcept;

// A borrowed range over exactly the given bytes: no copy, no ownership.
ByteCursor ByteCursorFromArray(const uint8_t* array, std::size_t len);
ByteCursor ByteCursorFromCString(const char* str);
ByteCursor ByteCursorFromString(const String& str) noexcept;
ByteCursor ByteCursorFromStringView(const StringView& str) noexcept;
ByteCursor ByteCursorFromByteBuf(const ByteBuf& buf) noexcept;

// Standard Base64 ("+" and "/", "=" padding). Encoding gives empty text when the length overflows.
std::size_t Base64EncodedLength(const ByteCursor& toEncode) noexcept;
String Base64Encode(const ByteCursor& toEncode) noexcept;
String Base64Encode(const Vector<uint8_t>& toEncode) noexcept;
// The decoder also takes "-" and "_" and an unpadded final group; invalid text gives 0 / an empty vector.
std::size_t Base64DecodedLength(const ByteCursor& toDecode) noexcept;
Vector<uint8_t> Base64Decode(const ByteCursor& toDecode) noexcept;
Vector<uint8_t> Base64Decode(const String& toDecode) noexcept;

}  // namespace Crt
}  // namespace Nvx
