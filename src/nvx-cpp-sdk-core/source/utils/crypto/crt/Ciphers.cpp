/*
 * AES-256 ciphers in CBC, CTR, GCM and key wrap modes over the CRT runtime, compiled in only when
 * the platform crypto offers them. A factory builds a runtime cipher from key, IV, tag and extra
 * authenticated data and moves it into a CRTSymmetricCipher, which copies back the key, IV and
 * tag. Data then passes through encrypt or decrypt steps and one finalizing step, each returning a
 * buffer of its own. An empty buffer can mean failure or simply no output yet, so callers tell the
 * two apart with Good().
 */
#include "../DefaultFactories.h"

#if defined(NVX_CRT_HAS_CIPHERS)
#include <nvx/core/utils/crypto/crt/CRTSymmetricCipher.h>
#include <nvx/core/utils/memory/NvxMemory.h>
#endif

namespace Nvx {
namespace Utils {
namespace Crypto {

#if defined(NVX_CRT_HAS_CIPHERS)

namespace {

using Crt::Crypto::SymmetricCipherState;
using RuntimeCipher = Crt::Crypto::SymmetricCipher;

CryptoBuffer CopyOf(const Crt::ByteCursor& cursor) { return CryptoBuffer(cursor.ptr, cursor.len); }

// Only a view: the buffer must outlive the cursor.
Crt::ByteCursor CursorOf(const CryptoBuffer& buffer) {
  return Crt::ByteCursorFromArray(buffer.GetUnderlyingData(), buffer.GetLength());
}

// Runs one cipher step into a runtime buffer that starts at 16 bytes and grows; on success the
// bytes are handed over without a copy.
template <typename Step>
CryptoBuffer RunStep(Step step) {
  Crt::ByteBuf output = Crt::ByteBufInit(get_nvx_allocator(), 16);
  if (output.buffer == nullptr || !step(output)) {
    if (output.buffer != nullptr) {
      // A failed step may have left plaintext behind, so the whole capacity is wiped, not just the
      // reported length, before the memory is released.
      Security::SecureMemClear(output.buffer, output.capacity);
    }
    Crt::ByteBufDelete(output);
    return CryptoBuffer();
  }
  // Success without output is normal, for instance when a block cipher is still waiting for a full
  // block. Nothing is handed over then, so the runtime buffer has to be freed here.
  if (output.len == 0) {
    Crt::ByteBufDelete(output);
    return CryptoBuffer();
  }
  return CryptoBuffer(output.buffer, output.capacity, output.len);
}

}  // namespace

CRTSymmetricCipher::CRTSymmetricCipher(RuntimeCipher&& cipher) : m_cipher(std::move(cipher)) {
  if (m_cipher) {
    // Reading the IV back from the cipher matters when the factory passed none: this copy is then
    // how the caller learns which one is in use.
    m_initializationVector = CopyOf(m_cipher.GetIV());
    m_key = CopyOf(m_cipher.GetKey());
    const Crt::ByteCursor tag = m_cipher.GetTag();
    if (tag.len > 0) {
      m_tag = CopyOf(tag);
    }
  }
}

CryptoBuffer CRTSymmetricCipher::EncryptBuffer(const CryptoBuffer& unEncryptedData) {
  return RunStep([&](Crt::ByteBuf& out) { return m_cipher.Encrypt(CursorOf(unEncryptedData), out); });
}

CryptoBuffer CRTSymmetricCipher::FinalizeEncryption() {
  bool finalized = false;
  // Success is captured apart from the output, because finalizing may produce no bytes and the
  // empty buffer would look like a failure. The tag is fetched only once finalizing has succeeded.
  CryptoBuffer output = RunStep([&](Crt::ByteBuf& out) { return finalized = m_cipher.FinalizeEncryption(out); });
  if (finalized) {
    m_tag = CopyOf(m_cipher.GetTag());
  }
  return output;
}

CryptoBuffer CRTSymmetricCipher::DecryptBuffer(const CryptoBuffer& encryptedData) {
  return RunStep([&](Crt::ByteBuf& out) { return m_cipher.Decrypt(CursorOf(encryptedData), out); });
}

CryptoBuffer CRTSymmetricCipher::FinalizeDecryption() {
  return RunStep([&](Crt::ByteBuf& out) { return m_cipher.FinalizeDecryption(out); });
}

void CRTSymmetricCipher::Reset() {
  // The tag is saved before the runtime state is reset and then set again, so a decryption after
  // the reset can still be checked against it. The cursor points into a member, not into a
  // temporary.
  m_lastFetchedTag = m_tag;
  m_cipher.Reset();
  m_cipher.SetTag(CursorOf(m_lastFetchedTag));
}

bool CRTSymmetricCipher::Good() const {
  // A finalized cipher counts as good even if its own bool conversion says otherwise.
  return m_cipher.GetState() == SymmetricCipherState::Finalized || static_cast<bool>(m_cipher);
}

namespace {

enum class Mode { Cbc, Ctr, Gcm, KeyWrap };

// M is fixed for each instantiation, so every switch on it takes a single path. The mode that only
// breaks is served by the code after the switch.
template <Mode M>
class DefaultAesFactory : public SymmetricCipherFactory {
 public:
  std::shared_ptr<SymmetricCipher> CreateImplementation(const CryptoBuffer& key) const override {
    return Make([&] {
      // The optional is set even for an empty key, unlike in the four-buffer GCM path, where an
      // empty buffer means not given.
      const Crt::Optional<Crt::ByteCursor> keyCursor = CursorOf(key);
      switch (M) {
        case Mode::Cbc:
          return RuntimeCipher::CreateAES_256_CBC_Cipher(keyCursor);
        case Mode::Ctr:
          return RuntimeCipher::CreateAES_256_CTR_Cipher(keyCursor);
        case Mode::Gcm:
          return RuntimeCipher::CreateAES_256_GCM_Cipher(keyCursor);
        case Mode::KeyWrap:
          break;
      }
      return RuntimeCipher::CreateAES_256_KeyWrap_Cipher(keyCursor);
    });
  }

  std::shared_ptr<SymmetricCipher> CreateImplementation(const CryptoBuffer& key, const CryptoBuffer* aad) const override {
    // Extra authenticated data has meaning only for GCM; the other modes drop it and use the key
    // alone.
    if (M != Mode::Gcm) {
      return CreateImplementation(key);
    }
    return Make([&] {
      Crt::Optional<Crt::ByteCursor> aadCursor;
      if (aad != nullptr) {
        aadCursor = CursorOf(*aad);
      }
      return RuntimeCipher::CreateAES_256_GCM_Cipher(CursorOf(key), Crt::Optional<Crt::ByteCursor>(), aadCursor);
    });
  }

  std::shared_ptr<SymmetricCipher> CreateImplementation(const CryptoBuffer& key, const CryptoBuffer& iv,
                                                        const CryptoBuffer& tag,
                                                        const CryptoBuffer& aad) const override {
    switch (M) {
      case Mode::KeyWrap:
        // Key wrap takes no IV, tag or extra data, so this overload yields null and callers must
        // check for it.
        return nullptr;
      case Mode::Cbc:
        return Make([&] { return RuntimeCipher::CreateAES_256_CBC_Cipher(CursorOf(key), CursorOf(iv)); });
      case Mode::Ctr:
        return Make([&] { return RuntimeCipher::CreateAES_256_CTR_Cipher(CursorOf(key), CursorOf(iv)); });
      case Mode::Gcm:
        break;
    }
    // Turns an empty buffer into an unset optional, so the runtime sees a missing value rather
    // than one of length zero.
    auto optionalOf = [](const CryptoBuffer& buffer) {
      return buffer.GetLength() > 0 ? Crt::Optional<Crt::ByteCursor>(CursorOf(buffer))
                                    : Crt::Optional<Crt::ByteCursor>();
    };
    return Make([&] {
      RuntimeCipher cipher = RuntimeCipher::CreateAES_256_GCM_Cipher(optionalOf(key), optionalOf(iv), optionalOf(aad));
      // The tag is the expected value for a decryption. When encrypting it is empty, and the
      // cipher is left without one.
      if (cipher && tag.GetLength() > 0) {
        cipher.SetTag(CursorOf(tag));
      }
      return cipher;
    });
  }

  std::shared_ptr<SymmetricCipher> CreateImplementation(CryptoBuffer&& key, CryptoBuffer&& iv, CryptoBuffer&& tag,
                                                        CryptoBuffer&& aad) const override {
    // Through const references the call picks the overload above; nothing is moved out of the
    // caller's buffers.
    const CryptoBuffer& keyRef = key;
    const CryptoBuffer& ivRef = iv;
    const CryptoBuffer& tagRef = tag;
    const CryptoBuffer& aadRef = aad;
    return CreateImplementation(keyRef, ivRef, tagRef, aadRef);
  }

 private:
  template <typename MakeCipher>
  static std::shared_ptr<SymmetricCipher> Make(MakeCipher makeCipher) {
    // A cipher the runtime could not create is still wrapped, so a non-null pointer is no proof of
    // success; Good() is.
    return Nvx::MakeShared<CRTSymmetricCipher>("DefaultAesFactory", makeCipher());
  }
};

}  // namespace

namespace Internal {
std::shared_ptr<SymmetricCipherFactory> MakeDefaultAES_CBCFactory() {
  return std::make_shared<DefaultAesFactory<Mode::Cbc>>();
}
std::shared_ptr<SymmetricCipherFactory> MakeDefaultAES_CTRFactory() {
  return std::make_shared<DefaultAesFactory<Mode::Ctr>>();
}
std::shared_ptr<SymmetricCipherFactory> MakeDefaultAES_GCMFactory() {
  return std::make_shared<DefaultAesFactory<Mode::Gcm>>();
}
std::shared_ptr<SymmetricCipherFactory> MakeDefaultAES_KeyWrapFactory() {
  return std::make_shared<DefaultAesFactory<Mode::KeyWrap>>();
}
}  // namespace Internal

#else

// Until the platform crypto has AES the cipher slots stay empty.
namespace Internal {
// The signatures match those of the other branch, so callers build either way but must test the
// factory for null before using it.
std::shared_ptr<SymmetricCipherFactory> MakeDefaultAES_CBCFactory() { return nullptr; }
std::shared_ptr<SymmetricCipherFactory> MakeDefaultAES_CTRFactory() { return nullptr; }
std::shared_ptr<SymmetricCipherFactory> MakeDefaultAES_GCMFactory() { return nullptr; }
std::shared_ptr<SymmetricCipherFactory> MakeDefaultAES_KeyWrapFactory() { return nullptr; }
}  // namespace Internal

#endif

}  // namespace Crypto
}  // namespace Utils
}  // namespace Nvx
