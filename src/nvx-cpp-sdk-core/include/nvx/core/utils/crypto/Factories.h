#pragma once

#include <nvx/core/utils/crypto/Cipher.h>
#include <nvx/core/utils/crypto/HMAC.h>
#include <nvx/core/utils/crypto/Hash.h>
#include <nvx/core/utils/crypto/SecureRandom.h>

#include <memory>

namespace Nvx {
namespace Utils {
namespace Crypto {

// Process-wide factory slots, one per algorithm. Each setter replaces its slot (null empties it); the
// previous factory is released once nobody else holds it. Slots are read and replaced under a lock.
void SetMD5Factory(const std::shared_ptr<HashFactory>& factory);
void SetCRC32Factory(const std::shared_ptr<HashFactory>& factory);
void SetCRC32CFactory(const std::shared_ptr<HashFactory>& factory);
void SetCRC64Factory(const std::shared_ptr<HashFactory>& factory);
void SetSha1Factory(const std::shared_ptr<HashFactory>& factory);
void SetSha256Factory(const std::shared_ptr<HashFactory>& factory);
void SetSha256HMACFactory(const std::shared_ptr<HMACFactory>& factory);
void SetAES_CBCFactory(const std::shared_ptr<SymmetricCipherFactory>& factory);
void SetAES_CTRFactory(const std::shared_ptr<SymmetricCipherFactory>& factory);
void SetAES_GCMFactory(const std::shared_ptr<SymmetricCipherFactory>& factory);
void SetAES_KeyWrapFactory(const std::shared_ptr<SymmetricCipherFactory>& factory);
void SetSecureRandomFactory(const std::shared_ptr<SecureRandomFactory>& factory);
// Accepted for compatibility; the runtime's crypto needs no such switch.
void SetInitCleanupOpenSSLFlag(bool initCleanupFlag);

// Fills every empty slot with its default (runtime-backed) factory and starts each factory's static
// state, the CRC slots excepted. A factory installed before through a setter stays.
void InitCrypto();
// Stops each factory's static state (CRC slots excepted) and empties every slot.
void CleanupCrypto();

// New implementations from the installed factories; null while the slot is empty.
std::shared_ptr<Hash> CreateMD5Implementation();
std::shared_ptr<Hash> CreateCRC32Implementation();
std::shared_ptr<Hash> CreateCRC32CImplementation();
std::shared_ptr<Hash> CreateCRC64Implementation();
std::shared_ptr<Hash> CreateSha1Implementation();
std::shared_ptr<Hash> CreateSha256Implementation();
std::shared_ptr<Hash> CreateSha512Implementation();
std::shared_ptr<HMAC> CreateSha256HMACImplementation();
std::shared_ptr<SecureRandomBytes> CreateSecureRandomBytesImplementation();

std::shared_ptr<SymmetricCipher> CreateAES_CBCImplementation(const CryptoBuffer& key);
std::shared_ptr<SymmetricCipher> CreateAES_CBCImplementation(const CryptoBuffer& key, const CryptoBuffer& iv);
std::shared_ptr<SymmetricCipher> CreateAES_CBCImplementation(CryptoBuffer&& key, CryptoBuffer&& iv);
std::shared_ptr<SymmetricCipher> CreateAES_CTRImplementation(const CryptoBuffer& key);
std::shared_ptr<SymmetricCipher> CreateAES_CTRImplementation(const CryptoBuffer& key, const CryptoBuffer& iv);
std::shared_ptr<SymmetricCipher> CreateAES_CTRImplementation(CryptoBuffer&& key, CryptoBuffer&& iv);
std::shared_ptr<SymmetricCipher> CreateAES_GCMImplementation(const CryptoBuffer& key);
std::shared_ptr<SymmetricCipher> CreateAES_GCMImplementation(const CryptoBuffer& key, const CryptoBuffer* aad);
std::shared_ptr<SymmetricCipher> CreateAES_GCMImplementation(const CryptoBuffer& key, const CryptoBuffer& iv,
                                                             const CryptoBuffer& tag = CryptoBuffer(),
                                                             const CryptoBuffer& aad = CryptoBuffer());
std::shared_ptr<SymmetricCipher> CreateAES_GCMImplementation(CryptoBuffer&& key, CryptoBuffer&& iv,
                                                             CryptoBuffer&& tag = CryptoBuffer(),
                                                             CryptoBuffer&& aad = CryptoBuffer());
std::shared_ptr<SymmetricCipher> CreateAES_KeyWrapImplementation(const CryptoBuffer& key);

}  // namespace Crypto
}  // namespace Utils
}  // namespace Nvx
