#pragma once

#include <nvx/crt/Optional.h>
#include <nvx/crt/Types.h>

#include <memory>

struct nvx_symmetric_cipher;

namespace Nvx {
namespace Crt {
namespace Crypto {

static const std::size_t AES_256_CIPHER_BLOCK_SIZE = 16;
static const std::size_t AES_256_KEY_SIZE_BYTES = 32;

enum class SymmetricCipherState {
  Ready = 0,
  Finalized = 1,
  Error = 2,
};

// One runtime AES-256 cipher. An absent key or IV is generated; a key other than 32 bytes or an IV of
// the wrong size leaves the object without a cipher (GetState Error) and the runtime's error recorded.
class SymmetricCipher final {
 public:
  SymmetricCipher(const SymmetricCipher&) = delete;
  SymmetricCipher& operator=(const SymmetricCipher&) = delete;
  SymmetricCipher(SymmetricCipher&&) noexcept = default;
  SymmetricCipher& operator=(SymmetricCipher&&) noexcept = default;

  static SymmetricCipher CreateAES_256_CBC_Cipher(const Optional<ByteCursor>& key = Optional<ByteCursor>(),
                                                  const Optional<ByteCursor>& iv = Optional<ByteCursor>(),
                                                  Allocator* allocator = ApiAllocator()) noexcept;
  static SymmetricCipher CreateAES_256_CTR_Cipher(const Optional<ByteCursor>& key = Optional<ByteCursor>(),
                                                  const Optional<ByteCursor>& iv = Optional<ByteCursor>(),
                                                  Allocator* allocator = ApiAllocator()) noexcept;
  static SymmetricCipher CreateAES_256_GCM_Cipher(const Optional<ByteCursor>& key = Optional<ByteCursor>(),
                                                  const Optional<ByteCursor>& iv = Optional<ByteCursor>(),
                                                  const Optional<ByteCursor>& aad = Optional<ByteCursor>(),
                                                  Allocator* allocator = ApiAllocator()) noexcept;
  static SymmetricCipher CreateAES_256_KeyWrap_Cipher(const Optional<ByteCursor>& key = Optional<ByteCursor>(),
                                                      Allocator* allocator = ApiAllocator()) noexcept;

  // A cipher is held and ready.
  explicit operator bool() const noexcept;
  SymmetricCipherState GetState() const noexcept;
  int LastError() const noexcept { return m_lastError; }

  // Each works only while the cipher is ready and appends its output; otherwise false with last error 38.
  bool Encrypt(const ByteCursor& toEncrypt, ByteBuf& out) noexcept;
  bool FinalizeEncryption(ByteBuf& out) noexcept;
  bool Decrypt(const ByteCursor& toDecrypt, ByteBuf& out) noexcept;
  bool FinalizeDecryption(ByteBuf& out) noexcept;
  bool Reset() noexcept;

  // Cursors over the cipher's own copies, valid while it lives (empty without a cipher).
  ByteCursor GetKey() const noexcept;
  ByteCursor GetIV() const noexcept;
  ByteCursor GetTag() const noexcept;
  void SetTag(ByteCursor tag) const noexcept;

 private:
  explicit SymmetricCipher(nvx_symmetric_cipher* cipher) noexcept;
  // Refuses (last error 38) unless a cipher is held and ready.
  bool Ready() noexcept;
  // Records the runtime's error of a failed call.
  bool Checked(int result) noexcept;

  struct Destroyer {
    void operator()(nvx_symmetric_cipher* cipher) const noexcept;
  };
  std::unique_ptr<nvx_symmetric_cipher, Destroyer> m_cipher;
  int m_lastError;
};

}  // namespace Crypto
}  // namespace Crt
}  // namespace Nvx
