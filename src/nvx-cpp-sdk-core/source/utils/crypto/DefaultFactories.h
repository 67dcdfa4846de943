/*
 * Declares one maker for each factory slot in Factories.cpp, which includes it only when
 * NVX_SDK_CORE_HAS_CRT is defined. InitCrypto names the makers through a macro, so a rename has to
 * be made in both places.
 */
#pragma once

#include <nvx/core/utils/crypto/Factories.h>

#include <memory>

namespace Nvx {
namespace Utils {
namespace Crypto {
namespace Internal {

// The runtime-backed default factories InitCrypto installs in empty slots.
std::shared_ptr<HashFactory> MakeDefaultMD5Factory();
// InitCrypto and CleanupCrypto pass false for the three CRC slots, so they call neither
// InitStaticState nor CleanupStaticState on these factories.
std::shared_ptr<HashFactory> MakeDefaultCRC32Factory();
std::shared_ptr<HashFactory> MakeDefaultCRC32CFactory();
std::shared_ptr<HashFactory> MakeDefaultCRC64Factory();
std::shared_ptr<HashFactory> MakeDefaultSHA1Factory();
std::shared_ptr<HashFactory> MakeDefaultSHA256Factory();
std::shared_ptr<HMACFactory> MakeDefaultSHA256HmacFactory();
std::shared_ptr<HashFactory> MakeDefaultSHA512Factory();
std::shared_ptr<SymmetricCipherFactory> MakeDefaultAES_CBCFactory();
std::shared_ptr<SymmetricCipherFactory> MakeDefaultAES_CTRFactory();
std::shared_ptr<SymmetricCipherFactory> MakeDefaultAES_GCMFactory();
std::shared_ptr<SymmetricCipherFactory> MakeDefaultAES_KeyWrapFactory();
std::shared_ptr<SecureRandomFactory> MakeDefaultSecureRandFactory();

}  // namespace Internal
}  // namespace Crypto
}  // namespace Utils
}  // namespace Nvx
