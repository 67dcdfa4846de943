/*
 * Holds one replaceable factory per algorithm for the whole process and creates hashes, ciphers
 * and random sources from them. The setters store a factory, InitCrypto fills the slots that are
 * still empty and starts static state, and CleanupCrypto empties the slots again. The Create
 * functions copy the factory pointer out of its slot and use it after the lock is released. They
 * return null while the slot is empty, as it is before InitCrypto unless a setter has filled it.
 */
#include <nvx/core/utils/crypto/Factories.h>

#if defined(NVX_SDK_CORE_HAS_CRT)
#include "DefaultFactories.h"
#endif

#include <mutex>
#include <utility>

namespace Nvx {
namespace Utils {
namespace Crypto {

namespace {

// Creations may race SDK start-up and shut-down, so every slot is read and replaced under its lock.
template <typename Factory>
class FactorySlot {
 public:
  // Returns a copy of the pointer, so the factory stays alive for the caller even if the slot is
  // replaced or emptied meanwhile.
  std::shared_ptr<Factory> Get() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_factory;
  }
  void Set(const std::shared_ptr<Factory>& factory) {
    // Declared outside the locked block so that the old factory, if this was its last owner, is
    // destroyed after the mutex is released. A destructor that reached this slot under the lock
    // would deadlock.
    std::shared_ptr<Factory> previous;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      previous = std::move(m_factory);
      m_factory = factory;
    }
  }
  // Installs a default when empty and returns what the slot then holds.
  template <typename MakeDefault>
  std::shared_ptr<Factory> FillIfEmpty(MakeDefault makeDefault) {
    // The maker runs under the lock, so two concurrent calls cannot both install a default. For
    // the same reason a maker must not touch its own slot.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_factory == nullptr) {
      m_factory = makeDefault();
    }
    return m_factory;
  }
  std::shared_ptr<Factory> Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The explicit move is needed because a returned member is otherwise copied, which would leave
    // the factory in the slot. Moving from a shared_ptr leaves it null, so the slot then reads as
    // empty.
    return std::move(m_factory);
  }

 private:
  std::mutex m_mutex;
  std::shared_ptr<Factory> m_factory;
};

// Every slot has its own mutex, so work on one algorithm does not block another, but there is no
// way to replace several as one step. Most hash and cipher slots share a factory type, so the
// compiler will not notice a factory put in the wrong one.
struct Slots {
  FactorySlot<HashFactory> md5;
  FactorySlot<HashFactory> crc32;
  FactorySlot<HashFactory> crc32c;
  FactorySlot<HashFactory> crc64;
  FactorySlot<HashFactory> sha1;
  FactorySlot<HashFactory> sha256;
  FactorySlot<HMACFactory> sha256Hmac;
  FactorySlot<HashFactory> sha512;
  FactorySlot<SymmetricCipherFactory> aesCbc;
  FactorySlot<SymmetricCipherFactory> aesCtr;
  FactorySlot<SymmetricCipherFactory> aesGcm;
  FactorySlot<SymmetricCipherFactory> aesKeyWrap;
  FactorySlot<SecureRandomFactory> secureRandom;
};

Slots& GetSlots() {
  // Built on first use, with initialization that C++ makes thread-safe, so a setter called from
  // another static initializer already finds the slots ready.
  static Slots slots;
  return slots;
}

// Static state is started for a factory the caller installed as well as for a default. It runs on
// a copy of the pointer, outside the slot's lock. Calling InitCrypto twice without a cleanup
// starts the same factory twice.
template <typename Factory, typename MakeDefault>
void InitSlot(FactorySlot<Factory>& slot, MakeDefault makeDefault, bool startStaticState) {
  std::shared_ptr<Factory> factory = slot.FillIfEmpty(makeDefault);
  if (factory != nullptr && startStaticState) {
    factory->InitStaticState();
  }
}

template <typename Factory>
void CleanupSlot(FactorySlot<Factory>& slot, bool stopStaticState) {
  // Emptying the slot first means that no new creation can pick up the factory once its static
  // state is being stopped.
  std::shared_ptr<Factory> factory = slot.Take();
  if (factory != nullptr && stopStaticState) {
    factory->CleanupStaticState();
  }
}

// Result is named by the caller and the rest is deduced. Forwarding keeps rvalue arguments movable
// up to CreateImplementation; when the slot is empty nothing is moved, and the caller's buffers
// keep their contents.
template <typename Result, typename Factory, typename... Args>
std::shared_ptr<Result> CreateFrom(FactorySlot<Factory>& slot, Args&&... args) {
  std::shared_ptr<Factory> factory = slot.Get();
  return factory != nullptr ? factory->CreateImplementation(std::forward<Args>(args)...) : nullptr;
}

#if defined(NVX_SDK_CORE_HAS_CRT)
// Wrapping the maker in a lambda delays the call until FillIfEmpty finds the slot empty, so no
// default is built when a factory is already set.
#define NVX_DEFAULT_FACTORY(maker) [] { return Internal::maker(); }
#else
// The macro argument is discarded here, so the maker names need no declaration in this
// configuration. The slot stays null unless a setter filled it.
#define NVX_DEFAULT_FACTORY(maker) [] { return nullptr; }
#endif

}  // namespace

// A setter affects later creations only; objects already created are not touched. It does not call
// InitStaticState, so a factory that needs it should be set before InitCrypto. Setting null
// empties the slot, and the next InitCrypto then installs the default.
void SetMD5Factory(const std::shared_ptr<HashFactory>& factory) { GetSlots().md5.Set(factory); }
void SetCRC32Factory(const std::shared_ptr<HashFactory>& factory) { GetSlots().crc32.Set(factory); }
void SetCRC32CFactory(const std::shared_ptr<HashFactory>& factory) { GetSlots().crc32c.Set(factory); }
void SetCRC64Factory(const std::shared_ptr<HashFactory>& factory) { GetSlots().crc64.Set(factory); }
void SetSha1Factory(const std::shared_ptr<HashFactory>& factory) { GetSlots().sha1.Set(factory); }
void SetSha256Factory(const std::shared_ptr<HashFactory>& factory) { GetSlots().sha256.Set(factory); }
void SetSha256HMACFactory(const std::shared_ptr<HMACFactory>& factory) { GetSlots().sha256Hmac.Set(factory); }
void SetAES_CBCFactory(const std::shared_ptr<SymmetricCipherFactory>& factory) { GetSlots().aesCbc.Set(factory); }
void SetAES_CTRFactory(const std::shared_ptr<SymmetricCipherFactory>& factory) { GetSlots().aesCtr.Set(factory); }
void SetAES_GCMFactory(const std::shared_ptr<SymmetricCipherFactory>& factory) { GetSlots().aesGcm.Set(factory); }
void SetAES_KeyWrapFactory(const std::shared_ptr<SymmetricCipherFactory>& factory) {
  GetSlots().aesKeyWrap.Set(factory);
}
void SetSecureRandomFactory(const std::shared_ptr<SecureRandomFactory>& factory) {
  GetSlots().secureRandom.Set(factory);
}
// The argument is ignored; InitCrypto and CleanupCrypto consult no such flag.
void SetInitCleanupOpenSSLFlag(bool) {}

void InitCrypto() {
  Slots& slots = GetSlots();
  InitSlot(slots.md5, NVX_DEFAULT_FACTORY(MakeDefaultMD5Factory), true);
  // The flag for each slot has to match the one in CleanupCrypto, or static state would be started
  // without being stopped, or the reverse.
  InitSlot(slots.crc32, NVX_DEFAULT_FACTORY(MakeDefaultCRC32Factory), false);
  InitSlot(slots.crc32c, NVX_DEFAULT_FACTORY(MakeDefaultCRC32CFactory), false);
  InitSlot(slots.crc64, NVX_DEFAULT_FACTORY(MakeDefaultCRC64Factory), false);
  InitSlot(slots.sha1, NVX_DEFAULT_FACTORY(MakeDefaultSHA1Factory), true);
  InitSlot(slots.sha256, NVX_DEFAULT_FACTORY(MakeDefaultSHA256Factory), true);
  InitSlot(slots.sha256Hmac, NVX_DEFAULT_FACTORY(MakeDefaultSHA256HmacFactory), true);
  InitSlot(slots.sha512, NVX_DEFAULT_FACTORY(MakeDefaultSHA512Factory), true);
  InitSlot(slots.aesCbc, NVX_DEFAULT_FACTORY(MakeDefaultAES_CBCFactory), true);
  InitSlot(slots.aesCtr, NVX_DEFAULT_FACTORY(MakeDefaultAES_CTRFactory), true);
  InitSlot(slots.aesGcm, NVX_DEFAULT_FACTORY(MakeDefaultAES_GCMFactory), true);
  InitSlot(slots.aesKeyWrap, NVX_DEFAULT_FACTORY(MakeDefaultAES_KeyWrapFactory), true);
  InitSlot(slots.secureRandom, NVX_DEFAULT_FACTORY(MakeDefaultSecureRandFactory), true);
}

// Removes factories set by the caller along with the defaults, so a custom factory must be set
// again before the next InitCrypto.
void CleanupCrypto() {
  Slots& slots = GetSlots();
  CleanupSlot(slots.md5, true);
  CleanupSlot(slots.crc32, false);
  CleanupSlot(slots.crc32c, false);
  CleanupSlot(slots.crc64, false);
  CleanupSlot(slots.sha1, true);
  CleanupSlot(slots.sha256, true);
  CleanupSlot(slots.sha256Hmac, true);
  CleanupSlot(slots.sha512, true);
  CleanupSlot(slots.aesCbc, true);
  CleanupSlot(slots.aesCtr, true);
  CleanupSlot(slots.aesGcm, true);
  CleanupSlot(slots.aesKeyWrap, true);
  CleanupSlot(slots.secureRandom, true);
}

// Callers have to handle null from any of these functions, as HashFacade does by returning a
// failed result.
std::shared_ptr<Hash> CreateMD5Implementation() { return CreateFrom<Hash>(GetSlots().md5); }
std::shared_ptr<Hash> CreateCRC32Implementation() { return CreateFrom<Hash>(GetSlots().crc32); }
std::shared_ptr<Hash> CreateCRC32CImplementation() { return CreateFrom<Hash>(GetSlots().crc32c); }
std::shared_ptr<Hash> CreateCRC64Implementation() { return CreateFrom<Hash>(GetSlots().crc64); }
std::shared_ptr<Hash> CreateSha1Implementation() { return CreateFrom<Hash>(GetSlots().sha1); }
std::shared_ptr<Hash> CreateSha256Implementation() { return CreateFrom<Hash>(GetSlots().sha256); }
std::shared_ptr<Hash> CreateSha512Implementation() { return CreateFrom<Hash>(GetSlots().sha512); }
std::shared_ptr<HMAC> CreateSha256HMACImplementation() { return CreateFrom<HMAC>(GetSlots().sha256Hmac); }
std::shared_ptr<SecureRandomBytes> CreateSecureRandomBytesImplementation() {
  return CreateFrom<SecureRandomBytes>(GetSlots().secureRandom);
}

std::shared_ptr<SymmetricCipher> CreateAES_CBCImplementation(const CryptoBuffer& key) {
  return CreateFrom<SymmetricCipher>(GetSlots().aesCbc, key);
}
std::shared_ptr<SymmetricCipher> CreateAES_CBCImplementation(const CryptoBuffer& key, const CryptoBuffer& iv) {
  // The empty buffers fill the tag and additional-data positions of the four-buffer
  // CreateImplementation, the same call the GCM overloads make with real values.
  return CreateFrom<SymmetricCipher>(GetSlots().aesCbc, key, iv, CryptoBuffer(), CryptoBuffer());
}
std::shared_ptr<SymmetricCipher> CreateAES_CBCImplementation(CryptoBuffer&& key, CryptoBuffer&& iv) {
  // Named rvalue references are lvalues, so without std::move key and IV would be passed on as
  // lvalues and could not be moved from.
  return CreateFrom<SymmetricCipher>(GetSlots().aesCbc, std::move(key), std::move(iv), CryptoBuffer(),
                                     CryptoBuffer());
}
std::shared_ptr<SymmetricCipher> CreateAES_CTRImplementation(const CryptoBuffer& key) {
  return CreateFrom<SymmetricCipher>(GetSlots().aesCtr, key);
}
std::shared_ptr<SymmetricCipher> CreateAES_CTRImplementation(const CryptoBuffer& key, const CryptoBuffer& iv) {
  return CreateFrom<SymmetricCipher>(GetSlots().aesCtr, key, iv, CryptoBuffer(), CryptoBuffer());
}
std::shared_ptr<SymmetricCipher> CreateAES_CTRImplementation(CryptoBuffer&& key, CryptoBuffer&& iv) {
  return CreateFrom<SymmetricCipher>(GetSlots().aesCtr, std::move(key), std::move(iv), CryptoBuffer(),
                                     CryptoBuffer());
}
std::shared_ptr<SymmetricCipher> CreateAES_GCMImplementation(const CryptoBuffer& key) {
  return CreateFrom<SymmetricCipher>(GetSlots().aesGcm, key);
}
std::shared_ptr<SymmetricCipher> CreateAES_GCMImplementation(const CryptoBuffer& key, const CryptoBuffer* aad) {
  // The pointer is handed on unchecked, so the factory decides what a null aad means.
  return CreateFrom<SymmetricCipher>(GetSlots().aesGcm, key, aad);
}
std::shared_ptr<SymmetricCipher> CreateAES_GCMImplementation(const CryptoBuffer& key, const CryptoBuffer& iv,
                                                             const CryptoBuffer& tag, const CryptoBuffer& aad) {
  return CreateFrom<SymmetricCipher>(GetSlots().aesGcm, key, iv, tag, aad);
}
std::shared_ptr<SymmetricCipher> CreateAES_GCMImplementation(CryptoBuffer&& key, CryptoBuffer&& iv,
                                                             CryptoBuffer&& tag, CryptoBuffer&& aad) {
  return CreateFrom<SymmetricCipher>(GetSlots().aesGcm, std::move(key), std::move(iv), std::move(tag),
                                     std::move(aad));
}
std::shared_ptr<SymmetricCipher> CreateAES_KeyWrapImplementation(const CryptoBuffer& key) {
  return CreateFrom<SymmetricCipher>(GetSlots().aesKeyWrap, key);
}

}  // namespace Crypto
}  // namespace Utils
}  // namespace Nvx
