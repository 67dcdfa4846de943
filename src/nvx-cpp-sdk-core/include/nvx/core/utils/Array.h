#pragma once

#include <nvx/core/utils/memory/NvxMemory.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace Nvx {
namespace Utils {

// An owned heap array; Array<unsigned char> is the SDK's byte buffer.
template <typename T>
class Array {
 public:
  Array() = default;

  explicit Array(std::size_t arraySize) { Allocate(arraySize); }

  Array(const T* data, std::size_t arraySize) {
    Allocate(arraySize);
    for (std::size_t i = 0; i < m_length; ++i) {
      m_data[i] = data[i];
    }
  }

  Array(const Array& other) {
    Allocate(other.m_length);
    for (std::size_t i = 0; i < m_length; ++i) {
      m_data[i] = other.m_data[i];
    }
  }

  Array(Array&& other) noexcept : m_capacity(other.m_capacity), m_length(other.m_length), m_data(other.m_data) {
    other.m_capacity = 0;
    other.m_length = 0;
    other.m_data = nullptr;
  }

  Array& operator=(const Array& other) {
    if (this != &other) {
      if constexpr (std::is_same_v<T, std::string>) {
        // Texts keep the source's capacity; the slots past its length stay empty.
        Release();
        if (other.m_capacity == 0) return *this;
        Allocate(other.m_capacity);
        if (m_data == nullptr) return *this;
        m_length = other.m_length;
        for (std::size_t i = 0; i < m_length; ++i) {
          m_data[i] = other.m_data[i];
        }
      } else {
        Array copy(other);
        Swap(copy);
      }
    }
    return *this;
  }

  Array& operator=(Array&& other) noexcept {
    if (this != &other) {
      Release();
      m_capacity = other.m_capacity;
      m_length = other.m_length;
      m_data = other.m_data;
      other.m_capacity = 0;
      other.m_length = 0;
      other.m_data = nullptr;
    }
    return *this;
  }

  virtual ~Array() { Release(); }

  bool operator==(const Array& other) const {
    if (m_length != other.m_length) {
      return false;
    }
    for (std::size_t i = 0; i < m_length; ++i) {
      if (!(m_data[i] == other.m_data[i])) {
        return false;
      }
    }
    return true;
  }
  bool operator!=(const Array& other) const { return !(*this == other); }

  std::size_t GetLength() const { return m_length; }
  std::size_t GetSize() const { return m_capacity; }
  T* GetUnderlyingData() const { return m_data; }
  T& GetItem(std::size_t index) { return m_data[index]; }
  const T& GetItem(std::size_t index) const { return m_data[index]; }
  T& operator[](std::size_t index) { return m_data[index]; }
  const T& operator[](std::size_t index) const { return m_data[index]; }

 protected:
  // Takes over a block from Nvx::Malloc (or the SDK's runtime allocator) holding `capacity`
  // constructed items of which the first `length` are in use; what was held before is released.
  void Adopt(T* data, std::size_t capacity, std::size_t length) {
    Release();
    m_data = data;
    m_capacity = data != nullptr ? capacity : 0;
    m_length = data != nullptr ? length : 0;
  }

 private:
  void Allocate(std::size_t arraySize) {
    if (arraySize == 0) {
      return;
    }
    // A size whose bytes do not fit, or a block the system cannot give, is an error of its own: an
    // empty array in its place would be written past by a caller that asked for arraySize.
    if (arraySize > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    void* block = Nvx::Malloc("Array", sizeof(T) * arraySize);
    if (block == nullptr) {
      throw std::bad_alloc();
    }
    m_data = static_cast<T*>(block);
    for (std::size_t i = 0; i < arraySize; ++i) {
      new (m_data + i) T();
    }
    m_capacity = arraySize;
    m_length = arraySize;
  }

  void Release() {
    if (m_data != nullptr) {
      for (std::size_t i = m_capacity; i > 0; --i) {
        m_data[i - 1].~T();
      }
      Nvx::Free(m_data);
    }
    m_data = nullptr;
    m_capacity = 0;
    m_length = 0;
  }

  void Swap(Array& other) noexcept {
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_length, other.m_length);
    std::swap(m_data, other.m_data);
  }

  std::size_t m_capacity = 0;
  std::size_t m_length = 0;
  T* m_data = nullptr;
};

using ByteBuffer = Array<unsigned char>;

}  // namespace Utils
}  // namespace Nvx
