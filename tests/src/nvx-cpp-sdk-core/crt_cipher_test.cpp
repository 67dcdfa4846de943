// AES-256 through the crypto facade and the runtime wrapper, against the openssl command and published
// vectors (McGrew-Viega GCM test case 14, RFC 3394 key wrap).
#if defined(NVX_CRT_HAS_CIPHERS)

#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/crypto/Factories.h>
#include <nvx/core/utils/crypto/crt/CRTSymmetricCipher.h>

#include <nvx/crt/crypto/SymmetricCipher.h>

#include <nvx/cal/cal.h>
#include <nvx/common/error.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <unistd.h>
#include "TempFolder.h"

using Nvx::Utils::CryptoBuffer;
using Nvx::Utils::HashingUtils;
namespace Crypto = Nvx::Utils::Crypto;

namespace {

CryptoBuffer FromHex(const std::string& hex) { return CryptoBuffer(HashingUtils::HexDecode(hex)); }
std::string Hex(const Nvx::Utils::ByteBuffer& buffer) { return HashingUtils::HexEncode(buffer); }

// Runs the update then the finalization, in that order, and joins their output.
CryptoBuffer Concat(const CryptoBuffer& a, const CryptoBuffer& b) {
  // Either part may be empty, in which case its loop does nothing and the other part is returned
  // alone.
  CryptoBuffer joined(a.GetLength() + b.GetLength());
  for (std::size_t i = 0; i < a.GetLength(); ++i) joined[i] = a[i];
  for (std::size_t i = 0; i < b.GetLength(); ++i) joined[a.GetLength() + i] = b[i];
  return joined;
}

// The two calls are separate statements because the evaluation order of function arguments is
// unspecified; written inside the Concat call, finalization could run before the update.
CryptoBuffer Encrypt(Crypto::SymmetricCipher& cipher, const CryptoBuffer& input) {
  CryptoBuffer body = cipher.EncryptBuffer(input);
  CryptoBuffer last = cipher.FinalizeEncryption();
  return Concat(body, last);
}

CryptoBuffer Decrypt(Crypto::SymmetricCipher& cipher, const CryptoBuffer& input) {
  CryptoBuffer body = cipher.DecryptBuffer(input);
  CryptoBuffer last = cipher.FinalizeDecryption();
  return Concat(body, last);
}

// Returns the ciphertext as lowercase hex without spaces or newlines, the form Hex gives. If the
// pipe can't be opened the result is empty, which never equals a padded ciphertext, so the
// comparison fails instead of passing unnoticed.
std::string OpensslCbc(const std::string& keyHex, const std::string& ivHex, const std::string& plain) {
  std::string path = OmbrelTest::TempPattern("nvx_cbc_");
  const int fd = mkstemp(path.data());
  // mkstemp creates the file and writes the chosen name into path. The descriptor isn't needed,
  // since the next statement opens the file again by name.
  if (fd >= 0) close(fd);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before openssl reads it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << plain;
  const std::string command =
      "openssl enc -aes-256-cbc -K " + keyHex + " -iv " + ivHex + " -in " + path + " | od -An -v -tx1 | tr -d ' \\n'";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe != nullptr) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, got);
    // pclose waits for the command to end, so the input file is removed only after openssl is done
    // with it.
    pclose(pipe);
  }
  std::remove(path.c_str());
  return output;
}

class Ciphers : public ::testing::Test {
 protected:
  // The runtime's crypto library is initialised once for the suite, while the SDK's crypto setup
  // and cleanup run around each test.
  static void SetUpTestSuite() { nvx_cal_library_init(nullptr); }
  void SetUp() override { Crypto::InitCrypto(); }
  void TearDown() override { Crypto::CleanupCrypto(); }
};

TEST_F(Ciphers, CbcMatchesOpensslAndDecryptsBack) {
  const std::string keyHex = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
  const std::string ivHex = "000102030405060708090a0b0c0d0e0f";
  // The fixed seed gives the same plaintexts on every run, so a failing length can be reproduced.
  std::mt19937 generator(7);
  // Lengths 0 to 100 cross several 16-byte block boundaries. Padding always adds at least one
  // byte, so 15 bytes encrypt to 16 and 16 bytes encrypt to 32.
  for (std::size_t length = 0; length <= 100; ++length) {
    std::string plain(length, '\0');
    for (auto& c : plain) c = static_cast<char>(generator() & 0xFF);
    auto cipher = Crypto::CreateAES_CBCImplementation(FromHex(keyHex), FromHex(ivHex));
    ASSERT_TRUE(cipher && cipher->Good());
    EXPECT_EQ(Hex(cipher->GetKey()), keyHex);
    EXPECT_EQ(Hex(cipher->GetIV()), ivHex);
    // Fed in two pieces: the output is the concatenation of every returned buffer.
    const CryptoBuffer input(reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
    // Length 33 splits into 16 and 17 bytes, and length 1 into 0 and 1, so empty and unaligned
    // updates are both covered.
    const std::size_t half = length / 2;
    CryptoBuffer first = cipher->EncryptBuffer(CryptoBuffer(input.GetUnderlyingData(), half));
    CryptoBuffer second = cipher->EncryptBuffer(CryptoBuffer(input.GetUnderlyingData() + half, length - half));
    CryptoBuffer last = cipher->FinalizeEncryption();
    const CryptoBuffer encrypted = Concat(Concat(first, second), last);
    ASSERT_EQ(Hex(encrypted), OpensslCbc(keyHex, ivHex, plain)) << "length " << length;
    EXPECT_TRUE(cipher->Good()) << "still good after finalizing";

    auto decipher = Crypto::CreateAES_CBCImplementation(FromHex(keyHex), FromHex(ivHex));
    const CryptoBuffer decrypted = Decrypt(*decipher, encrypted);
    // The string is built with an explicit length because the random plaintext may contain zero
    // bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decrypted.GetUnderlyingData()), decrypted.GetLength()), plain);
  }
}

TEST_F(Ciphers, RefusedAndGeneratedKeyMaterial) {
  const CryptoBuffer key(32);
  // An IV passed in but empty is refused for CBC: the factory still returns an object, but it
  // isn't good, holds no key and answers each call with an empty buffer.
  auto emptyIv = Crypto::CreateAES_CBCImplementation(key, CryptoBuffer());
  ASSERT_NE(emptyIv, nullptr);
  EXPECT_FALSE(emptyIv->Good());
  EXPECT_EQ(emptyIv->GetKey().GetLength(), 0u);
  EXPECT_EQ(emptyIv->EncryptBuffer(FromHex("00")).GetLength(), 0u);
  EXPECT_EQ(emptyIv->FinalizeEncryption().GetLength(), 0u);

  // One byte short of the 32 that AES-256 needs. No IV is generated for a refused key.
  auto wrongKey = Crypto::CreateAES_CTRImplementation(CryptoBuffer(31));
  EXPECT_FALSE(wrongKey->Good());
  EXPECT_EQ(wrongKey->GetIV().GetLength(), 0u);

  // With no IV argument at all, a 16-byte one is generated, unlike the empty IV above.
  auto keyAlone = Crypto::CreateAES_CBCImplementation(key);
  EXPECT_TRUE(keyAlone->Good());
  EXPECT_EQ(keyAlone->GetIV().GetLength(), 16u);
  // GCM treats an empty IV differently from CBC: it generates one of 12 bytes and stays good.
  auto gcm = Crypto::CreateAES_GCMImplementation(key, CryptoBuffer(), CryptoBuffer(), CryptoBuffer());
  EXPECT_TRUE(gcm->Good());
  EXPECT_EQ(gcm->GetIV().GetLength(), 12u);
  EXPECT_EQ(Crypto::CreateAES_KeyWrapImplementation(CryptoBuffer(32)) != nullptr, true);
}

TEST_F(Ciphers, GcmTestCase14TagAndReset) {
  const CryptoBuffer key(32);
  const CryptoBuffer iv(12);
  auto cipher = Crypto::CreateAES_GCMImplementation(key, iv);
  // GCM adds no padding, so 16 bytes in give 16 bytes out, and the tag is fetched separately once
  // encryption is finalized.
  const CryptoBuffer encrypted = Encrypt(*cipher, CryptoBuffer(16));
  EXPECT_EQ(Hex(encrypted), "cea7403d4d606b6e074ec5d3baf39d18");
  EXPECT_EQ(Hex(cipher->GetTag()), "d0d1c8a799996bf0265b98b5d48ab919");
  EXPECT_TRUE(cipher->Good());
  // A second finalization yields nothing.
  EXPECT_EQ(cipher->FinalizeEncryption().GetLength(), 0u);

  // Decryption needs the expected tag up front; it is compared when decryption is finalized.
  auto decipher = Crypto::CreateAES_GCMImplementation(key, iv, cipher->GetTag());
  const CryptoBuffer decrypted = Decrypt(*decipher, encrypted);
  EXPECT_EQ(Hex(decrypted), "00000000000000000000000000000000");
  EXPECT_TRUE(decipher->Good());
  // Reset restores the tag it was made with, so decryption runs again.
  decipher->Reset();
  const CryptoBuffer again = Decrypt(*decipher, encrypted);
  EXPECT_EQ(Hex(again), "00000000000000000000000000000000");

  CryptoBuffer flipped = cipher->GetTag();
  // Flips the lowest bit of the last tag byte, turning 0x19 into 0x18.
  flipped[15] = static_cast<unsigned char>(flipped[15] ^ 0x01);
  auto forged = Crypto::CreateAES_GCMImplementation(key, iv, flipped);
  // The returned buffers are ignored here, because the verdict on the tag shows in Good() after
  // finalization.
  forged->DecryptBuffer(encrypted);
  forged->FinalizeDecryption();
  EXPECT_FALSE(forged->Good()) << "a flipped tag bit fails";
}

TEST_F(Ciphers, KeyWrapRfc3394) {
  auto wrap = Crypto::CreateAES_KeyWrapImplementation(
      FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
  const CryptoBuffer plainKey = FromHex("00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f");
  // Key wrap puts an 8-byte integrity block in front of the key data, so 32 bytes become 40.
  const CryptoBuffer wrapped = Encrypt(*wrap, plainKey);
  EXPECT_EQ(Hex(wrapped), "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21");
}

TEST_F(Ciphers, WrapperRefusesCallsOutsideTheReadyState) {
  namespace CrtCrypto = Nvx::Crt::Crypto;
  uint8_t storage[64] = {};
  // The buffer writes straight into storage, which must outlive it. The 64 bytes leave room for
  // both the padding block from the first finalization and the later update.
  Nvx::Crt::ByteBuf out = Nvx::Crt::ByteBufFromEmptyArray(storage, sizeof(storage));
  CrtCrypto::SymmetricCipher cipher = CrtCrypto::SymmetricCipher::CreateAES_256_CBC_Cipher();
  ASSERT_TRUE(static_cast<bool>(cipher));
  // Finalizing with no input is allowed and takes the cipher out of the ready state, so the
  // Encrypt below is refused until Reset.
  ASSERT_TRUE(cipher.FinalizeEncryption(out));
  EXPECT_EQ(cipher.GetState(), CrtCrypto::SymmetricCipherState::Finalized);
  EXPECT_FALSE(cipher.Encrypt(Nvx::Crt::ByteCursorFromCString("x"), out));
  EXPECT_EQ(cipher.LastError(), NVX_ERROR_INVALID_STATE);
  // Pins the number behind the constant as well as its name.
  EXPECT_EQ(cipher.LastError(), 38);
  EXPECT_TRUE(cipher.Reset());
  EXPECT_TRUE(cipher.Encrypt(Nvx::Crt::ByteCursorFromCString("x"), out));

  // Five bytes instead of 32 put the wrapper in the Error state at creation.
  const uint8_t shortKey[5] = {};
  CrtCrypto::SymmetricCipher refused =
      CrtCrypto::SymmetricCipher::CreateAES_256_GCM_Cipher(Nvx::Crt::ByteCursorFromArray(shortKey, 5));
  EXPECT_EQ(refused.GetState(), CrtCrypto::SymmetricCipherState::Error);
  EXPECT_NE(refused.LastError(), 0);
  // Reset revives a finalized cipher but not one in the Error state; the refusal reports the same
  // invalid-state code, 38.
  EXPECT_FALSE(refused.Reset());
  EXPECT_EQ(refused.LastError(), 38);
}

}  // namespace

#endif
