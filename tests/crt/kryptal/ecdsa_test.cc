// ECDSA and ECDH: published vectors, python3's arithmetic and hashlib, and the `openssl`
// command as the other side of signatures, key files and shared secrets.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/sha.h>

#include "ec_test_util.h"
#include "fipsmodule/ec/internal.h"
#include "fipsmodule/ecdsa/internal.h"
#include "test_util.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace ecdsa_test {

namespace {

using namespace kryptal_ec_test;
using kryptal_test::FromHex;
using kryptal_test::Hex;
using kryptal_test::HexBN;
using kryptal_test::UniqueBN;

// Deleters for the unique_ptr aliases below. Each frees with the library's own function for its
// type, so a key, signature or point is released even when an ASSERT returns early from a test.
struct KeyDeleter {
  void operator()(EC_KEY *k) const { EC_KEY_free(k); }
};
struct SigDeleter {
  void operator()(ECDSA_SIG *s) const { ECDSA_SIG_free(s); }
};
struct PointDeleter {
  void operator()(EC_POINT *p) const { EC_POINT_free(p); }
};
using UniqueKey = std::unique_ptr<EC_KEY, KeyDeleter>;
using UniqueSig = std::unique_ptr<ECDSA_SIG, SigDeleter>;
using UniquePoint = std::unique_ptr<EC_POINT, PointDeleter>;
using Codes = std::vector<uint32_t>;

// Pops this thread's error queue until ERR_get_error returns 0, so the codes come oldest first:
// front() is the earliest cause and back() the last one added. It leaves the queue empty, so each
// exact comparison also clears the way for the next one.
std::vector<uint32_t> DrainErrors() {
  std::vector<uint32_t> out;
  while (uint32_t e = ERR_get_error()) out.push_back(e);
  return out;
}

// Builds a full key from the private scalar alone: the public point is computed as d times the
// generator, which is what EC_POINT_mul does when its point and second scalar are null. The key is
// therefore consistent, and a test can check the derived point against a published one.
UniqueKey KeyFromHex(int nid, const char *d_hex) {
  UniqueKey key(EC_KEY_new_by_curve_name(nid));
  UniqueBN d = HexBN(d_hex);
  const EC_GROUP *g = EC_KEY_get0_group(key.get());
  UniquePoint pub(EC_POINT_new(g));
  EXPECT_TRUE(EC_KEY_set_private_key(key.get(), d.get()));
  EXPECT_TRUE(EC_POINT_mul(g, pub.get(), d.get(), nullptr, nullptr, nullptr));
  EXPECT_TRUE(EC_KEY_set_public_key(key.get(), pub.get()));
  return key;
}

UniqueKey Generated(int nid) {
  UniqueKey key(EC_KEY_new_by_curve_name(nid));
  EXPECT_TRUE(EC_KEY_generate_key(key.get()));
  return key;
}

// The public point as "x y" in hex, the same text that the oracle's lines and the published
// coordinates use.
std::string PublicText(const EC_KEY *key) {
  return Affine(EC_KEY_get0_group(key), &EC_KEY_get0_public_key(key)->jacobian);
}

// ECDSA_SIG_to_bytes allocates the buffer it returns, so the bytes are copied out and the buffer
// is given back with OPENSSL_free.
std::vector<uint8_t> SigDer(const ECDSA_SIG *sig) {
  uint8_t *der;
  size_t len;
  EXPECT_TRUE(ECDSA_SIG_to_bytes(&der, &len, sig));
  std::vector<uint8_t> out(der, der + len);
  OPENSSL_free(der);
  return out;
}

using kryptal_test::ReadFile;

// The stream is a temporary destroyed at the end of the statement, so the file is flushed and
// closed before a command started afterwards reads it.
void WriteFile(const std::filesystem::path &path, const std::vector<uint8_t> &data) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()),
                                              static_cast<std::streamsize>(data.size()));
}

// A fixed nonce makes the signature deterministic, so r and s can be compared with published
// values. The same nonce then goes through the form that hashes the message itself, and last come
// the nonces that must be refused.
TEST(ECDSATest, KnownAnswerWithTheFixedNonce) {
  // RFC 6979 A.2.5: P-256, SHA-256, "sample".
  UniqueKey key =
      KeyFromHex(NID_X9_62_prime256v1,
                 "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
  // Checks KeyFromHex first: if the derived public point were wrong, the signature comparisons
  // below would fail for a misleading reason.
  EXPECT_EQ(PublicText(key.get()),
            "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6 "
            "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
  const auto k = FromHex("A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60");
  uint8_t digest[32];
  SHA256(reinterpret_cast<const uint8_t *>("sample"), 6, digest);
  UniqueSig sig(ECDSA_sign_with_nonce_and_leak_private_key_for_testing(digest, 32, key.get(),
                                                                       k.data(), k.size()));
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(BNHex(ECDSA_SIG_get0_r(sig.get())),
            "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716");
  EXPECT_EQ(BNHex(ECDSA_SIG_get0_s(sig.get())),
            "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
  EXPECT_TRUE(ECDSA_do_verify(digest, 32, sig.get(), key.get()));
  // The digest-then-sign form agrees.
  UniqueSig again(ecdsa_digestsign_no_self_test(EVP_sha256(),
                                                reinterpret_cast<const uint8_t *>("sample"), 6,
                                                key.get(), k.data(), k.size()));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(SigDer(again.get()), SigDer(sig.get()));
  EXPECT_TRUE(ecdsa_digestverify_no_self_test(
      EVP_sha256(), reinterpret_cast<const uint8_t *>("sample"), 6, sig.get(), key.get()));

  // Nonces of the wrong length, not below n, or zero.
  ERR_clear_error();
  // P-256's order takes 32 bytes and the nonce must have exactly that length, so 31 bytes are
  // refused rather than padded.
  EXPECT_EQ(ECDSA_sign_with_nonce_and_leak_private_key_for_testing(digest, 32, key.get(),
                                                                   k.data(), 31),
            nullptr);
  EXPECT_EQ(DrainErrors(), Codes{0x0F000085});
  // The order n itself, the smallest value that is too large: a nonce has to be below n. It must
  // give the same single code as the wrong length.
  const auto n = FromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
  EXPECT_EQ(ECDSA_sign_with_nonce_and_leak_private_key_for_testing(digest, 32, key.get(),
                                                                   n.data(), n.size()),
            nullptr);
  EXPECT_EQ(DrainErrors(), Codes{0x0F000085});
  const std::vector<uint8_t> zero(32, 0);
  EXPECT_EQ(ECDSA_sign_with_nonce_and_leak_private_key_for_testing(digest, 32, key.get(),
                                                                   zero.data(), zero.size()),
            nullptr);
  // Zero is below n, so it is a separate case from the one above. Only the presence of an error is
  // checked here, not its code.
  EXPECT_FALSE(DrainErrors().empty());
}

// Each signature is checked twice: at once by the library, and at the end by the python oracle,
// which gets the public point, r, s and digest as text. The lengths run from an empty digest
// through ones shorter than the order to ones longer than it, so both padding and truncation are
// covered.
TEST(ECDSATest, SignaturesVerifyWithPythonOnEveryCurveAndDigestLength) {
  Oracle oracle;
  for (int nid : kBuiltinNids) {
    UniqueKey key = Generated(nid);
    EXPECT_EQ(ECDSA_size(key.get()),
              ECDSA_SIG_max_len(BN_num_bytes(EC_GROUP_get0_order(EC_KEY_get0_group(key.get())))));
    for (size_t len : {0, 20, 32, 48, 64, 66}) {
      // The seed gives each pair of curve and length its own repeatable digest: the lengths stay
      // below 100, so curve 716 with 66 bytes has seed 71666 and no other pair shares it.
      auto digest = kryptal_test::RandomBytes(len, static_cast<uint32_t>(nid * 100 + len));
      std::vector<uint8_t> der(ECDSA_size(key.get()));
      unsigned der_len = 0;
      ASSERT_TRUE(ECDSA_sign(0, digest.data(), len, der.data(), &der_len, key.get()))
          << nid << " " << len;
      ASSERT_LE(der_len, der.size());
      EXPECT_TRUE(ECDSA_verify(0, digest.data(), len, der.data(), der_len, key.get()));
      UniqueSig sig(ECDSA_SIG_from_bytes(der.data(), der_len));
      ASSERT_NE(sig, nullptr);
      oracle.Add("ecdsa " + std::to_string(nid) + " " + PublicText(key.get()) + " " +
                 BNHex(ECDSA_SIG_get0_r(sig.get())) + " " + BNHex(ECDSA_SIG_get0_s(sig.get())) +
                 " " + Hex(digest));
      // One bit flipped in the digest is another message.
      if (len > 0) {
        // The top bit of the first byte is flipped because truncation keeps the leftmost bits. A
        // flip at the end of a long digest could be dropped, and the signature would still verify.
        // The oracle's line was added before this, so it holds the digest that was signed.
        digest[0] ^= 0x80;
        EXPECT_FALSE(ECDSA_verify(0, digest.data(), len, der.data(), der_len, key.get()));
        EXPECT_EQ(ERR_get_error(), 0x1A0000CDu);
        ERR_clear_error();
      }
    }
  }
  // P-521 digests of 66 bytes that differ only in the 7 bits past the order's length sign
  // the same value.
  UniqueKey key = Generated(NID_secp521r1);
  auto digest = kryptal_test::RandomBytes(66, 521);
  UniqueSig sig(ECDSA_do_sign(digest.data(), 66, key.get()));
  ASSERT_NE(sig, nullptr);
  // 66 bytes are 528 bits and the order has 521, so the lowest 528 - 521 = 7 bits are shifted out.
  // The mask 0x7F flips just those, and the old signature must still hold, here and in the oracle.
  digest[65] ^= 0x7F;
  EXPECT_TRUE(ECDSA_do_verify(digest.data(), 66, sig.get(), key.get()));
  oracle.Add("ecdsa 716 " + PublicText(key.get()) + " " + BNHex(ECDSA_SIG_get0_r(sig.get())) +
             " " + BNHex(ECDSA_SIG_get0_s(sig.get())) + " " + Hex(digest));
  // Bit 7 of the last byte is the lowest bit that survives the shift by 7, so flipping it changes
  // the signed value and verification must fail.
  digest[65] ^= 0x80;
  EXPECT_FALSE(ECDSA_do_verify(digest.data(), 66, sig.get(), key.get()));
  ERR_clear_error();
  // The oracle runs only here, once for all the lines collected above; without this call they
  // would never be compared.
  oracle.Check("ecdsa");
}

// Compares digest_to_scalar with the same value worked out in BIGNUM arithmetic, for a digest
// longer than the order, one shorter, one whose truncated value needs a reduction, and an empty
// one.
TEST(ECDSATest, DigestTruncation) {
  const EC_GROUP *g = EC_group_p521();
  auto digest = kryptal_test::RandomBytes(66, 1);
  EC_SCALAR m, want;
  digest_to_scalar(g, &m, digest.data(), 66);
  UniqueBN bn(BN_bin2bn(digest.data(), 66, nullptr));
  ASSERT_TRUE(BN_rshift(bn.get(), bn.get(), 7));
  // Already below n at 521 bits? Reduce once as the signer does.
  if (BN_cmp(bn.get(), EC_GROUP_get0_order(g)) >= 0) {
    ASSERT_TRUE(BN_sub(bn.get(), bn.get(), EC_GROUP_get0_order(g)));
  }
  // Copies to the full width of the order, with leading zero words, so that the two scalars have
  // the same length of text when they are compared.
  ASSERT_TRUE(bn_copy_words(want.words, ec_order_width(g), bn.get()));
  EXPECT_EQ(ScalarHex(g, m), ScalarHex(g, want));
  // 64 bytes are used whole on P-521; SHA-512 on P-256 keeps its first 32 bytes.
  digest_to_scalar(g, &m, digest.data(), 64);
  // 64 bytes are 512 bits, fewer than the order's 521, so there is no shift and no subtraction:
  // the bytes are already a number below n.
  UniqueBN whole(BN_bin2bn(digest.data(), 64, nullptr));
  ASSERT_TRUE(bn_copy_words(want.words, ec_order_width(g), whole.get()));
  EXPECT_EQ(ScalarHex(g, m), ScalarHex(g, want));
  const EC_GROUP *p256 = EC_group_p256();
  // All ones force the reduction that random bytes would seldom reach. The kept 32 bytes are 2^256
  // - 1, which is at least n but less than 2n, so one subtraction is enough: the result is
  // 00000000ffffffff00000000000000004319055258e8617b0c46353d039cdaae.
  std::vector<uint8_t> ones(64, 0xFF);
  digest_to_scalar(p256, &m, ones.data(), 64);
  UniqueBN top(BN_bin2bn(ones.data(), 32, nullptr));
  ASSERT_TRUE(BN_sub(top.get(), top.get(), EC_GROUP_get0_order(p256)));
  ASSERT_TRUE(bn_copy_words(want.words, ec_order_width(p256), top.get()));
  EXPECT_EQ(ScalarHex(p256, m), ScalarHex(p256, want));
  // With length 0 the pointer may be null, and the scalar must be written as zero rather than left
  // with the value of the previous call.
  digest_to_scalar(p256, &m, nullptr, 0);
  EXPECT_TRUE(ec_scalar_is_zero(p256, &m));
}

// Starts from one valid signature and changes one thing at a time: the range of r and s, the
// digest, the key, and then the DER encoding. The valid signature is kept unchanged throughout, so
// that a refusal can be traced to the change.
TEST(ECDSATest, VerificationRefusesMalformedAndOutOfRangeSignatures) {
  UniqueKey key = Generated(NID_X9_62_prime256v1);
  const EC_GROUP *g = EC_KEY_get0_group(key.get());
  uint8_t digest[32] = {1, 2, 3};
  UniqueSig sig(ECDSA_do_sign(digest, 32, key.get()));
  ASSERT_NE(sig, nullptr);
  ERR_clear_error();

  // r or s of zero or n.
  const BIGNUM *n = EC_GROUP_get0_order(g);
  for (int which = 0; which < 2; which++) {
    for (bool use_n : {false, true}) {
      UniqueSig bad(ECDSA_SIG_new());
      BIGNUM *r = BN_dup(ECDSA_SIG_get0_r(sig.get()));
      BIGNUM *s = BN_dup(ECDSA_SIG_get0_s(sig.get()));
      // Spoils one number and leaves the other valid, so r and s are each shown to be checked on
      // their own.
      BIGNUM *target = which == 0 ? r : s;
      if (use_n) {
        BN_copy(target, n);
      } else {
        BN_zero(target);
      }
      // On success the signature owns r and s, so they are not freed here.
      ASSERT_TRUE(ECDSA_SIG_set0(bad.get(), r, s));
      EXPECT_FALSE(ECDSA_do_verify(digest, 32, bad.get(), key.get()));
      Codes codes = DrainErrors();
      ASSERT_FALSE(codes.empty());
      // The last code is the same for all four cases. For n there is also an earlier cause at the
      // front, the code that a nonce equal to n gives in the first test.
      EXPECT_EQ(codes.back(), 0x1A000064u);
      if (use_n) {
        EXPECT_EQ(codes.front(), 0x0F000085u);
      }
    }
  }
  // Null numbers are refused without queuing an error, and the signature keeps the r and s it had:
  // it must still verify further down.
  EXPECT_FALSE(ECDSA_SIG_set0(sig.get(), nullptr, nullptr));
  EXPECT_EQ(ERR_peek_error(), 0u);

  // Another digest.
  uint8_t other[32] = {9};
  EXPECT_FALSE(ECDSA_do_verify(other, 32, sig.get(), key.get()));
  EXPECT_EQ(ErrorText(ERR_get_error()),
            "error:1a0000cd:ECDSA routines:OPENSSL_internal:MISMATCHED_SIGNATURE");
  // A key without a public point.
  UniqueKey no_pub(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
  // The exact comparison of the queue after this call also shows that the wrong digest above
  // queued a single error, since only one was popped.
  EXPECT_FALSE(ECDSA_do_verify(digest, 32, sig.get(), no_pub.get()));
  EXPECT_EQ(DrainErrors(), Codes{0x1A000065});

  // DER: one signature, minimal integers, nothing after it.
  auto der = SigDer(sig.get());
  EXPECT_TRUE(ECDSA_verify(0, digest, 32, der.data(), der.size(), key.get()));
  auto trailing = der;
  trailing.push_back(0);
  EXPECT_FALSE(ECDSA_verify(0, digest, 32, trailing.data(), trailing.size(), key.get()));
  EXPECT_EQ(ECDSA_SIG_from_bytes(trailing.data(), trailing.size()), nullptr);
  // One code from each of the two calls above: both must refuse the byte after the signature.
  EXPECT_EQ(DrainErrors(), (Codes{0x1A000064, 0x1A000064}));
  const uint8_t *in = trailing.data();
  // Unlike the calls above, the d2i form reads one element from a longer buffer. It accepts the
  // extra byte and moves the pointer just past the signature, so a caller can go on reading from
  // there.
  ECDSA_SIG *parsed = d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(trailing.size()));
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(in, trailing.data() + der.size());
  ECDSA_SIG_free(parsed);
  in = der.data();
  EXPECT_EQ(d2i_ECDSA_SIG(nullptr, &in, -1), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);

  // r = 1, s = 0x80: the second needs a leading zero, and a superfluous one is refused.
  const uint8_t kMinimal[] = {0x30, 0x07, 0x02, 0x01, 0x01, 0x02, 0x02, 0x00, 0x80};
  // Three encodings that differ from an accepted one in a single respect: kPadded writes 1 as 00
  // 01, kNegative writes 0x80 without the leading zero, which DER reads as -128, and kExtra holds
  // a third integer.
  const uint8_t kPadded[] = {0x30, 0x08, 0x02, 0x02, 0x00, 0x01, 0x02, 0x02, 0x00, 0x80};
  const uint8_t kNegative[] = {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x80};
  const uint8_t kExtra[] = {0x30, 0x09, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01};
  UniqueSig minimal(ECDSA_SIG_from_bytes(kMinimal, sizeof(kMinimal)));
  ASSERT_NE(minimal, nullptr);
  EXPECT_EQ(BN_get_word(ECDSA_SIG_get0_s(minimal.get())), 0x80u);
  EXPECT_EQ(SigDer(minimal.get()), std::vector<uint8_t>(kMinimal, kMinimal + sizeof(kMinimal)));
  // std::pair turns each array into a pointer, which lets arrays of different lengths share one
  // list. The length therefore has to be taken with sizeof here, while the array type is still
  // known.
  for (auto [bytes, len] : {std::pair{kPadded, sizeof(kPadded)},
                            std::pair{kNegative, sizeof(kNegative)},
                            std::pair{kExtra, sizeof(kExtra)}}) {
    EXPECT_EQ(ECDSA_SIG_from_bytes(bytes, len), nullptr);
    EXPECT_EQ(DrainErrors().back(), 0x1A000064u);
    EXPECT_FALSE(ECDSA_verify(0, digest, 32, bytes, len, key.get()));
    ERR_clear_error();
  }
  // Zero is one zero byte.
  UniqueSig zeros(ECDSA_SIG_new());
  // A new signature holds r = 0 and s = 0. Encoding does not check the range, so this works
  // although verification refuses such a signature.
  auto zero_der = SigDer(zeros.get());
  EXPECT_EQ(Hex(zero_der), "3006020100020100");
  // A null output pointer makes i2d allocate the buffer, which the caller must then free.
  uint8_t *out = nullptr;
  EXPECT_EQ(i2d_ECDSA_SIG(zeros.get(), &out), 8);
  OPENSSL_free(out);

  // Largest DER size for an order length. For 32: each integer has up to 33 bytes, with a leading
  // zero, and a 2-byte header, so 2 * 35 = 70, plus 2 for the sequence gives 72. For 64: 2 * 67 =
  // 134 is over 127, so the sequence header takes 3 bytes and the total is 137.
  struct {
    size_t order_len, max;
  } sizes[] = {{28, 64}, {32, 72}, {40, 88}, {48, 104}, {64, 137}, {66, 141}, {0, 8}};
  for (auto s : sizes) EXPECT_EQ(ECDSA_SIG_max_len(s.order_len), s.max) << s.order_len;
  // Huge lengths must give 0, not a size that has wrapped round and would lead to a buffer that is
  // too small.
  EXPECT_EQ(ECDSA_SIG_max_len(~size_t{0}), 0u);
  EXPECT_EQ(ECDSA_SIG_max_len(~size_t{0} / 4), 0u);
  // The size depends on the curve alone, so a key without a public point has one, while a key
  // without a group, or no key, gives 0.
  EXPECT_EQ(ECDSA_size(no_pub.get()), 72u);
  UniqueKey no_group(EC_KEY_new());
  EXPECT_EQ(ECDSA_size(no_group.get()), 0u);
  EXPECT_EQ(ECDSA_size(nullptr), 0u);
}

// Counts calls to both hooks together. The test sets it to zero before use and expects one call of
// each.
int g_sign_calls = 0;
// Writes one byte that is not a DER signature, so the test can tell that ECDSA_sign hands back the
// hook's output and length as they are.
int HookSign(int, const uint8_t *, int, uint8_t *sig, unsigned *sig_len, const BIGNUM *,
             const BIGNUM *, EC_KEY *) {
  g_sign_calls++;
  sig[0] = 0x42;
  *sig_len = 1;
  return 1;
}
// Returns null, which ECDSA_do_sign must pass on instead of signing by itself.
ECDSA_SIG *HookSignSig(const uint8_t *, int, const BIGNUM *, const BIGNUM *, EC_KEY *) {
  g_sign_calls++;
  return nullptr;
}

// Covers signing without a usable private scalar: first a key that signs through hooks, then one
// with only a curve, and last a key whose order is too small.
TEST(ECDSATest, SigningHooksAndMissingKeys) {
  EC_KEY_METHOD *meth = EC_KEY_METHOD_new(nullptr);
  EC_KEY_METHOD_set_sign_kryptal(meth, HookSign, HookSignSig);
  // A key whose private half is elsewhere: only the hooks can sign.
  UniqueKey key(EC_KEY_new_by_curve_name(NID_secp384r1));
  ASSERT_TRUE(EC_KEY_set_method(key.get(), meth));
  uint8_t digest[48] = {7};
  // 104 bytes is the largest signature for P-384's 48-byte order.
  uint8_t sig[104];
  unsigned sig_len = 0;
  g_sign_calls = 0;
  EXPECT_TRUE(ECDSA_sign(0, digest, 48, sig, &sig_len, key.get()));
  EXPECT_EQ(sig_len, 1u);
  EXPECT_EQ(sig[0], 0x42);
  EXPECT_EQ(ECDSA_do_sign(digest, 48, key.get()), nullptr);
  EXPECT_EQ(g_sign_calls, 2);
  EXPECT_EQ(ECDSA_size(key.get()), 104u);
  std::vector<uint8_t> nonce(48, 1);
  ERR_clear_error();
  // Signing with a given nonce needs the scalar itself, so it refuses a key with hooks. This key
  // has no scalar either, and the code differs from the missing-key code below, so the hooks are
  // checked first.
  EXPECT_EQ(ECDSA_sign_with_nonce_and_leak_private_key_for_testing(digest, 48, key.get(),
                                                                   nonce.data(), nonce.size()),
            nullptr);
  EXPECT_EQ(DrainErrors(), Codes{0x1A000067});
  // The key goes before the method table, so the table is never freed while a key is still set to
  // use it.
  key.reset();
  EC_KEY_METHOD_free(meth);

  UniqueKey pub_only(EC_KEY_new_by_curve_name(NID_secp384r1));
  // A value that no result here would produce, so the 0 expected below shows that a failed call
  // clears the length.
  sig_len = 99;
  EXPECT_FALSE(ECDSA_sign(0, digest, 48, sig, &sig_len, pub_only.get()));
  EXPECT_EQ(sig_len, 0u);
  EXPECT_EQ(DrainErrors(), Codes{0x1A000043});
  EXPECT_EQ(ECDSA_sign_with_nonce_and_leak_private_key_for_testing(digest, 48, pub_only.get(),
                                                                   nonce.data(), nonce.size()),
            nullptr);
  EXPECT_EQ(DrainErrors(), Codes{0x1A000043});

  // Orders below 160 bits sign nothing.
  UniqueBN p = HexBN("4000000000000000000000000000000000000001");
  UniqueBN n = HexBN("4000000000000000000000000000000000000003");
  UniqueBN zero(BN_new()), one(BN_new());
  BN_zero(zero.get());
  BN_set_word(one.get(), 1);
  EC_GROUP *small = EC_GROUP_new_curve_GFp(p.get(), zero.get(), one.get(), nullptr);
  UniquePoint gen(EC_POINT_new(small));
  ASSERT_TRUE(EC_POINT_set_affine_coordinates_GFp(small, gen.get(), zero.get(), one.get(),
                                                  nullptr));
  ASSERT_TRUE(EC_GROUP_set_generator(small, gen.get(), n.get(), one.get()));
  UniqueKey weak(EC_KEY_new());
  ASSERT_TRUE(EC_KEY_set_group(weak.get(), small));
  ASSERT_TRUE(EC_KEY_set_private_key(weak.get(), one.get()));
  // The key holds on to the group it was given, so this reference can be dropped before the key is
  // used.
  EC_GROUP_free(small);
  EXPECT_EQ(ECDSA_do_sign(digest, 20, weak.get()), nullptr);
  std::vector<uint8_t> k(20, 0);
  // The nonce 5 has the 20 bytes of this order and is in range, so the nonce cannot be the reason
  // for the refusal.
  k[19] = 5;
  EXPECT_EQ(ECDSA_sign_with_nonce_and_leak_private_key_for_testing(digest, 20, weak.get(),
                                                                   k.data(), k.size()),
            nullptr);
  ERR_clear_error();
}

// Signs and verifies at once with one EC_KEY and no lock, which needs both operations to leave the
// shared key usable by the others. Each thread has its own digests and buffers.
TEST(ECDSATest, OneKeySharedByEightThreads) {
  UniqueKey key = Generated(NID_secp256k1);
  std::vector<std::thread> threads;
  // One int for each thread: distinct elements can be written at the same time without a race,
  // which the packed bits of vector<bool> would not allow. They are read only after the joins.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; t++) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      int good = 1;
      for (int i = 0; i < 5; i++) {
        auto digest = kryptal_test::RandomBytes(32, static_cast<uint32_t>(t * 10 + i));
        uint8_t sig[72];
        unsigned len;
        good &= ECDSA_sign(0, digest.data(), 32, sig, &len, key.get());
        good &= ECDSA_verify(0, digest.data(), 32, sig, len, key.get());
      }
      ok[t] = good;
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < 8; t++) EXPECT_EQ(ok[t], 1) << t;
}

// Checks the raw secret against a published one from both sides, then the hashed forms through the
// oracle, and then the refusals, each with its codes and with the outputs left alone.
TEST(ECDHTest, SharedSecrets) {
  // RFC 5903 8.1.
  UniqueKey i = KeyFromHex(NID_X9_62_prime256v1,
                           "C88F01F510D9AC3F70A292DAA2316DE544E9AAB8AFE84049C62A9C57862D1433");
  UniqueKey r = KeyFromHex(NID_X9_62_prime256v1,
                           "C6EF9C5D78AE012A011164ACB397CE2088685D8F06BF9BE0B283AB46476BEE53");
  EXPECT_EQ(PublicText(r.get()),
            "d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf63 "
            "56fbf3ca366cc23e8157854c13c58d6aac23f046ada30f8353e74f33039872ab");
  uint8_t out[66];
  // len carries the capacity in and the length out, so it is set again before calls that need
  // another capacity. The buffer has 66 bytes, enough for P-521's field.
  size_t len = sizeof(out);
  ASSERT_TRUE(ECDH_compute_shared_secret(out, &len, EC_KEY_get0_public_key(r.get()), i.get()));
  ASSERT_EQ(len, 32u);
  EXPECT_EQ(Hex(out, len), "d683aa5c5e0206d4840bc4518a2b15ae456b0590391c4265bf54db0984513246");
  len = 32;
  ASSERT_TRUE(ECDH_compute_shared_secret(out, &len, EC_KEY_get0_public_key(i.get()), r.get()));
  EXPECT_EQ(Hex(out, len), "d683aa5c5e0206d4840bc4518a2b15ae456b0590391c4265bf54db0984513246");

  // The hashed forms, against hashlib.
  Oracle oracle;
  const std::string secret = "d683aa5c5e0206d4840bc4518a2b15ae456b0590391c4265bf54db0984513246";
  // The requested length selects the hash: 28, 32, 48 and 64 bytes stand for SHA-224, SHA-256,
  // SHA-384 and SHA-512. The oracle hashes the known secret under the given name and compares.
  for (auto [n, name] : {std::pair{28, "sha224"}, std::pair{32, "sha256"},
                         std::pair{48, "sha384"}, std::pair{64, "sha512"}}) {
    uint8_t h[64];
    ASSERT_TRUE(ECDH_compute_key_fips(h, n, EC_KEY_get0_public_key(r.get()), i.get()));
    oracle.Add(std::string("hash ") + name + " " + secret + " " + Hex(h, n));
  }
  // P-521: 66 bytes of secret, hashed whole.
  UniqueKey a = Generated(NID_secp521r1), b = Generated(NID_secp521r1);
  len = sizeof(out);
  ASSERT_TRUE(ECDH_compute_shared_secret(out, &len, EC_KEY_get0_public_key(b.get()), a.get()));
  ASSERT_EQ(len, 66u);
  uint8_t h[64];
  // Computed from b's side, while the raw secret above came from a's, so the hash matches only if
  // both sides agree on all 66 bytes.
  ASSERT_TRUE(ECDH_compute_key_fips(h, 48, EC_KEY_get0_public_key(a.get()), b.get()));
  oracle.Add("hash sha384 " + Hex(out, 66) + " " + Hex(h, 48));
  oracle.Check("ecdh_hash");

  ERR_clear_error();
  uint8_t untouched[64];
  memset(untouched, 0xAA, sizeof(untouched));
  // 20 is not one of the four hash lengths, so the call must fail before it writes anything to the
  // output.
  EXPECT_FALSE(ECDH_compute_key_fips(untouched, 20, EC_KEY_get0_public_key(r.get()), i.get()));
  EXPECT_EQ(DrainErrors(), Codes{0x1B000067});
  EXPECT_EQ(untouched[0], 0xAA);
  // Capacity 31 for a 32-byte secret; the length is left as it was.
  len = 31;
  EXPECT_FALSE(ECDH_compute_shared_secret(out, &len, EC_KEY_get0_public_key(r.get()), i.get()));
  EXPECT_EQ(DrainErrors(), (Codes{0x0F000064, 0x1B000066}));
  EXPECT_EQ(len, 31u);
  // No private key.
  len = 32;
  // Here the private key exists but is on P-521 while the peer's point is on P-256. The key after
  // it has the right curve and no private scalar. The comparison that follows expects one code
  // from each call, in that order.
  EXPECT_FALSE(ECDH_compute_shared_secret(out, &len, EC_KEY_get0_public_key(r.get()), a.get()));
  UniqueKey pub_only(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
  ASSERT_TRUE(EC_KEY_set_public_key(pub_only.get(), EC_KEY_get0_public_key(r.get())));
  EXPECT_FALSE(
      ECDH_compute_shared_secret(out, &len, EC_KEY_get0_public_key(r.get()), pub_only.get()));
  EXPECT_EQ(DrainErrors(), (Codes{0x0F00006A, 0x1B000065}));
  // A peer at infinity, or off the curve.
  const EC_GROUP *g = EC_KEY_get0_group(i.get());
  // A new point starts at infinity, so it can serve as the first bad peer without being set.
  UniquePoint bad(EC_POINT_new(g));
  EXPECT_FALSE(ECDH_compute_shared_secret(out, &len, bad.get(), i.get()));
  EXPECT_EQ(DrainErrors(), (Codes{0x0F000077, 0x0F000084}));
  ASSERT_TRUE(EC_POINT_copy(bad.get(), EC_KEY_get0_public_key(r.get())));
  // Flips one bit of the stored coordinate directly, which leaves a point that no longer satisfies
  // the curve equation. The second code is the same as for infinity; the first tells the two
  // causes apart.
  bad->jacobian.X.words[1] ^= 4;
  EXPECT_FALSE(ECDH_compute_shared_secret(out, &len, bad.get(), i.get()));
  EXPECT_EQ(DrainErrors(), (Codes{0x0F000078, 0x0F000084}));
  EXPECT_EQ(len, 32u);
}

// Runs a bash script built from fixed text and paths this test made; its output.
std::string Shell(const std::filesystem::path &dir, const std::string &script, int *status) {
  // With "set -e" the script stops at the first command that fails, and its status is the one
  // returned. The "cd" lets the scripts use plain file names.
  std::ofstream(dir / "run.sh") << "set -e\ncd '" << dir.string() << "'\n" << script;
  return kryptal_test::RunCommand("/bin/bash '" + (dir / "run.sh").string() + "' 2>&1", status);
}

// The BIT STRING of a SubjectPublicKeyInfo: the point octets.
std::vector<uint8_t> SpkiPoint(const std::vector<uint8_t> &spki) {
  // Walks the outer SEQUENCE, skips the algorithm's SEQUENCE, and enters the BIT STRING, whose
  // first byte counts unused bits and is not part of the point. Malformed input gives an empty
  // vector, which the caller checks for.
  CBS cbs, seq, bits;
  CBS_init(&cbs, spki.data(), spki.size());
  uint8_t unused;
  if (!CBS_get_asn1(&cbs, &seq, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&seq, nullptr, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&seq, &bits, CBS_ASN1_BITSTRING) || !CBS_get_u8(&bits, &unused)) {
    return {};
  }
  return std::vector<uint8_t>(CBS_data(&bits), CBS_data(&bits) + CBS_len(&bits));
}

// In the same order as kBuiltinNids: the test uses one index for both arrays, so a curve added or
// moved in one must be added or moved in the other.
const char *const kOpensslNames[] = {"secp224r1",       "prime256v1",      "secp384r1",
                                     "secp521r1",       "secp256k1",       "brainpoolP224r1",
                                     "brainpoolP256r1", "brainpoolP320r1", "brainpoolP384r1",
                                     "brainpoolP512r1"};

// Runs in three stages: one script makes the keys, public points, secrets and signatures for all
// curves; the library then reads them and writes its own signatures; a second script has the
// command verify those. Files are tied together by the curve's name as prefix.
TEST(ECOpensslTest, KeysSignaturesAndSecretsAgreeWithTheOpensslCommand) {
  auto dir = kryptal_test::TempDir("ecdsa_openssl");
  WriteFile(dir / "msg.bin", kryptal_test::RandomBytes(1000, 7));
  std::string script;
  for (const char *name : kOpensslNames) {
    const std::string c = name;
    script += "openssl ecparam -name " + c + " -genkey -noout -outform DER -out " + c + ".der\n";
    script += "openssl ecparam -name " + c + " -genkey -noout -outform DER -out " + c +
              "_peer.der\n";
    script += "openssl ec -inform DER -in " + c + ".der -param_enc explicit -outform DER -out " +
              c + "_explicit.der 2>/dev/null\n";
    for (const char *form : {"compressed", "uncompressed", "hybrid"}) {
      script += "openssl ec -inform DER -in " + c + ".der -pubout -conv_form " + form +
                " -outform DER -out " + c + "_" + form + ".der 2>/dev/null\n";
    }
    script += "openssl ec -inform DER -in " + c + "_peer.der -pubout -outform DER -out " + c +
              "_peer_pub.der 2>/dev/null\n";
    script += "openssl pkeyutl -derive -inkey " + c + ".der -keyform DER -peerkey " + c +
              "_peer_pub.der -peerform DER -out " + c + "_secret.bin\n";
    for (const char *md : {"sha256", "sha512"}) {
      script += "openssl dgst -" + std::string(md) + " -sign " + c + ".der -keyform DER -out " +
                c + "_" + md + ".sig msg.bin\n";
    }
  }
  int status = 0;
  std::string output = Shell(dir, script, &status);
  // Fatal, because everything below reads the files this script made.
  ASSERT_EQ(status, 0) << output;

  const auto msg = ReadFile(dir / "msg.bin");
  int signed_here = 0, verified_here = 0;
  std::string verify_script;
  for (size_t i = 0; i < 10; i++) {
    const std::string c = kOpensslNames[i];
    const int nid = kBuiltinNids[i];
    // The key parses and writes back byte for byte.
    const auto der = ReadFile(dir / (c + ".der"));
    // d2i moves the pointer it is given, so it gets a copy and the vector stays available for the
    // comparison.
    const uint8_t *in = der.data();
    UniqueKey key(d2i_ECPrivateKey(nullptr, &in, static_cast<long>(der.size())));
    ASSERT_NE(key, nullptr) << c;
    EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(key.get())), nid);
    EXPECT_FALSE(EC_KEY_decoded_from_explicit_params(key.get()));
    uint8_t *out = nullptr;
    int len = i2d_ECPrivateKey(key.get(), &out);
    ASSERT_GT(len, 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + len), der) << c;
    OPENSSL_free(out);
    // The explicit form names the same built-in curve and is written back named.
    const auto explicit_der = ReadFile(dir / (c + "_explicit.der"));
    // Makes sure the command really wrote explicit parameters; otherwise the checks that follow
    // would only repeat the named case.
    ASSERT_NE(explicit_der, der);
    in = explicit_der.data();
    UniqueKey from_explicit(d2i_ECPrivateKey(nullptr, &in, static_cast<long>(explicit_der.size())));
    ASSERT_NE(from_explicit, nullptr) << c;
    // Compares pointers: both keys must refer to the one built-in group object, not to an equal
    // copy.
    EXPECT_EQ(EC_KEY_get0_group(from_explicit.get()), EC_KEY_get0_group(key.get()));
    EXPECT_TRUE(EC_KEY_decoded_from_explicit_params(from_explicit.get()));
    out = nullptr;
    len = i2d_ECPrivateKey(from_explicit.get(), &out);
    ASSERT_GT(len, 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + len), der) << c;
    OPENSSL_free(out);
    // Public points in each form decode to the key's point and encode back the same.
    const EC_GROUP *g = EC_KEY_get0_group(key.get());
    for (auto [form, name] : {std::pair{POINT_CONVERSION_COMPRESSED, "compressed"},
                              std::pair{POINT_CONVERSION_UNCOMPRESSED, "uncompressed"},
                              std::pair{POINT_CONVERSION_HYBRID, "hybrid"}}) {
      const auto point = SpkiPoint(ReadFile(dir / (c + "_" + name + ".der")));
      ASSERT_FALSE(point.empty()) << c << " " << name;
      UniqueKey pub(EC_KEY_new_by_curve_name(nid));
      // The octets do not name a curve, so the point is read into a key that already has its
      // group. The function takes a pointer to a pointer, and the unique_ptr stays the owner.
      EC_KEY *pub_ptr = pub.get();
      in = point.data();
      ASSERT_NE(o2i_ECPublicKey(&pub_ptr, &in, static_cast<long>(point.size())), nullptr)
          << c << " " << name;
      // The key remembers the form it was read in, which is why the encoding below can give back
      // the same octets.
      EXPECT_EQ(EC_KEY_get_conv_form(pub.get()), form);
      // EC_POINT_cmp returns 0 for equal points, 1 for different ones and -1 on error, so it must
      // be compared with 0.
      EXPECT_EQ(EC_POINT_cmp(g, EC_KEY_get0_public_key(pub.get()),
                             EC_KEY_get0_public_key(key.get()), nullptr),
                0);
      out = nullptr;
      len = i2o_ECPublicKey(pub.get(), &out);
      EXPECT_EQ(std::vector<uint8_t>(out, out + len), point) << c << " " << name;
      OPENSSL_free(out);
    }
    // openssl's signatures verify here, and ours there.
    for (auto [md, md_name] : {std::pair{EVP_sha256(), "sha256"},
                               std::pair{EVP_sha512(), "sha512"}}) {
      uint8_t digest[64];
      unsigned digest_len;
      ASSERT_TRUE(EVP_Digest(msg.data(), msg.size(), digest, &digest_len, md, nullptr));
      const auto sig = ReadFile(dir / (c + "_" + md_name + ".sig"));
      EXPECT_TRUE(ECDSA_verify(0, digest, digest_len, sig.data(), sig.size(), key.get()))
          << c << " " << md_name;
      verified_here++;
      std::vector<uint8_t> ours(ECDSA_size(key.get()));
      unsigned ours_len;
      ASSERT_TRUE(ECDSA_sign(0, digest, digest_len, ours.data(), &ours_len, key.get()));
      // DER signatures vary in length and the buffer has the largest size. The unused tail has to
      // be cut off, since bytes after the signature make it invalid.
      ours.resize(ours_len);
      WriteFile(dir / (c + "_" + md_name + "_ours.sig"), ours);
      verify_script += "openssl dgst -" + std::string(md_name) + " -verify " + c +
                       "_uncompressed.der -keyform DER -signature " + c + "_" + md_name +
                       "_ours.sig msg.bin\n";
      signed_here++;
    }
    // The shared secret of openssl's derive.
    const auto peer_der = ReadFile(dir / (c + "_peer.der"));
    in = peer_der.data();
    UniqueKey peer(d2i_ECPrivateKey(nullptr, &in, static_cast<long>(peer_der.size())));
    ASSERT_NE(peer, nullptr);
    uint8_t secret[66];
    size_t secret_len = sizeof(secret);
    ASSERT_TRUE(ECDH_compute_shared_secret(secret, &secret_len,
                                           EC_KEY_get0_public_key(peer.get()), key.get()));
    // Comparing vectors checks the length too, so a secret that starts with zero bytes must keep
    // them.
    EXPECT_EQ(std::vector<uint8_t>(secret, secret + secret_len),
              ReadFile(dir / (c + "_secret.bin")))
        << c;
  }
  // 10 curves with 2 digests each, which shows that no case was skipped before the results are
  // counted.
  EXPECT_EQ(signed_here, 20);
  EXPECT_EQ(verified_here, 20);
  output = Shell(dir, verify_script, &status);
  EXPECT_EQ(status, 0) << output;
  size_t ok = 0;
  // Counts the command's success lines as well as checking its status: 20 signatures were written,
  // so 20 must be reported.
  for (size_t pos = 0; (pos = output.find("Verified OK", pos)) != std::string::npos; pos++) ok++;
  EXPECT_EQ(ok, 20u) << output;
}

}  // namespace

namespace {

// Key generation, signing and ECDH with the private scalar and nonce undefined for valgrind:
// nothing may branch on them or index memory with them. Verification, which is variable time
// by design, must be caught when its input is marked secret.
TEST(ECDSAConstantTimeTest, SecretScalarsNeverSteerBranchesOrAddresses) {
  KRYPTAL_SKIP_WITHOUT_CT_CHECK(ECDSA_CT_CHECK);
  int status = 0;
  // The checking program exits with 0 or, for a wrong result, 2. Exit code 1 is therefore left to
  // mean that valgrind itself reported an error.
  const std::string valgrind = "valgrind -q --error-exitcode=1 ";
  std::string out = kryptal_test::RunCommand(valgrind + "'" ECDSA_CT_CHECK "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  // This line is printed only after all curves have passed, so it shows that the program ran to
  // its end.
  EXPECT_NE(out.find("CONSTTIME OK"), std::string::npos) << out;
  out = kryptal_test::RunCommand(valgrind + "'" ECDSA_CT_CHECK "' control 2>&1", &status);
  // In this mode the program returns 0 whatever verification says, so a 1 comes from valgrind's
  // report. Without this run, a check that marks nothing as undefined would pass unnoticed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  // The word comes from memcheck's own message and tells the expected report from another failure
  // with the same exit code.
  EXPECT_NE(out.find("uninitialised"), std::string::npos) << out;
}

}  // namespace

}  // namespace ecdsa_test
