#pragma once

#include <nvx/core/platform/Security.h>
#include <nvx/core/utils/Array.h>

#include <cstddef>
#include <string>

namespace Nvx {
namespace Utils {

// A byte buffer for keys, IVs, tags and cipher text: its bytes are wiped before its storage goes.
class CryptoBuffer : public Array<unsigned char> {
 public:
  CryptoBuffer() = default;
  explicit CryptoBuffer(std::size_t arraySize) : Array(arraySize) {}
  CryptoBuffer(const unsigned char* data, std::size_t arraySize) : Array(data, arraySize) {}
  CryptoBuffer(const Array<unsigned char>& other) : Array(other) {}
  CryptoBuffer(Array<unsigned char>&& other) : Array(std::move(other)) {}
  CryptoBuffer(const CryptoBuffer& other) : Array(other) {}
  CryptoBuffer(CryptoBuffer&& other) noexcept : Array(std::move(other)) {}
  // Takes over a block of `capacity` bytes from Nvx::Malloc or the SDK's runtime allocator.
  CryptoBuffer(unsigned char* takeOver, std::size_t capacity, std::size_t length) { Adopt(takeOver, capacity, length); }
  ~CryptoBuffer() override { Zero(); }

  CryptoBuffer& operator=(const CryptoBuffer& other) {
    if (this != &other) {
      Zero();
      Array::operator=(other);
    }
    return *this;
  }
  CryptoBuffer& operator=(CryptoBuffer&& other) noexcept {
    if (this != &other) {
      Zero();
      Array::operator=(std::move(other));
    }
    return *this;
  }

  // Wipes the bytes in use; capacity and length stay.
  void Zero() { Security::SecureMemClear(GetUnderlyingData(), GetLength()); }

  // Exclusive-or in place over the shorter of the two lengths; returns this buffer.
  CryptoBuffer& operator^(const CryptoBuffer& other);

  // Copies of consecutive pieces of sliceLength bytes, the last one possibly shorter. A slice length of
  // 0 or an empty buffer gives no slices.
  Array<CryptoBuffer> Slice(std::size_t sliceLength) const;
};

}  // namespace Utils
}  // namespace Nvx
