#pragma once

#include <nvx/core/utils/crypto/Hash.h>

#include <nvx/crt/checksum/Checksum.h>

#include <cstdint>

namespace Nvx {
namespace Utils {
namespace Crypto {

namespace Internal {
// The running value as a successful result, most significant byte first.
template <typename T>
HashResult ConvertToBuffer(T value) {
  ByteBuffer buffer(sizeof(T));
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    buffer[i] = static_cast<unsigned char>(value >> (8 * (sizeof(T) - 1 - i)));
  }
  return HashResult(std::move(buffer));
}

// Folds the whole stream, read from its start, into the running value and puts the stream back where
// it was. False when a read failed: the value then covers only part of the stream.
bool FoldStream(std::istream& stream, const char* tag, void (*fold)(void* state, const unsigned char*, std::size_t),
                void* state);
}  // namespace Internal

// A running CRC over the runtime's compute function; it only accumulates, GetHash may be repeated.
template <typename T, T (*Compute)(const Crt::ByteCursor&, T)>
class CRCChecksum : public Hash {
 public:
  HashResult Calculate(const std::string& str) override {
    Fold(reinterpret_cast<const unsigned char*>(str.data()), str.size());
    return Internal::ConvertToBuffer(m_runningChecksum);
  }
  HashResult Calculate(std::istream& stream) override {
    if (!Internal::FoldStream(stream, "CRCChecksum", &FoldInto, this)) {
      return HashResult(false);
    }
    return Internal::ConvertToBuffer(m_runningChecksum);
  }
  void Update(unsigned char* buffer, std::size_t bufferSize) override { Fold(buffer, bufferSize); }
  HashResult GetHash() override { return Internal::ConvertToBuffer(m_runningChecksum); }

 private:
  void Fold(const unsigned char* bytes, std::size_t length) {
    m_runningChecksum = Compute(Crt::ByteCursorFromArray(bytes, length), m_runningChecksum);
  }
  static void FoldInto(void* self, const unsigned char* bytes, std::size_t length) {
    static_cast<CRCChecksum*>(self)->Fold(bytes, length);
  }

  T m_runningChecksum = 0;
};

using CRC32Impl = CRCChecksum<uint32_t, Crt::Checksum::ComputeCRC32>;
using CRC32CImpl = CRCChecksum<uint32_t, Crt::Checksum::ComputeCRC32C>;
using CRC64Impl = CRCChecksum<uint64_t, Crt::Checksum::ComputeCRC64NVME>;

}  // namespace Crypto
}  // namespace Utils
}  // namespace Nvx
