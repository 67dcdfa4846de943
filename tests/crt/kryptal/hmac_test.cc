// HMAC: RFC 4231 vectors, the context states, precomputed keys and refused digests.

#include <openssl/hmac.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "test_util.h"

namespace {

using kryptal_test::Bytes;
using kryptal_test::Hex;

// The length of the tag string decides how much of the result is compared, so a truncated vector
// needs no separate field.
struct Rfc4231Case {
  std::vector<uint8_t> key;
  std::string data;
  const char *tag;  // HMAC-SHA-256; case 5 compares only the first 16 bytes
};

TEST(HmacTest, Rfc4231Sha256) {
  std::vector<uint8_t> key25;
  for (int i = 1; i <= 25; i++) key25.push_back(static_cast<uint8_t>(i));
  // The 131-byte keys are longer than the 64-byte block of SHA-256 and so are hashed first. The
  // last row has an empty key and an empty message, which must still give a valid tag.
  const Rfc4231Case cases[] = {
      {std::vector<uint8_t>(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {Bytes("Jefe"), "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::vector<uint8_t>(20, 0xaa), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key25, std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::vector<uint8_t>(20, 0x0c), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {std::vector<uint8_t>(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::vector<uint8_t>(131, 0xaa),
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {{}, "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto &c : cases) {
    uint8_t out[32];
    unsigned int len = 0;
    const auto *data = reinterpret_cast<const uint8_t *>(c.data.data());
    ASSERT_NE(HMAC(EVP_sha256(), c.key.data(), c.key.size(), data, c.data.size(), out, &len),
              nullptr);
    EXPECT_EQ(len, 32u);
    // The full 32 bytes are computed and then cut to the tag: 32 hex digits for the truncated
    // vector, 64 for the others.
    EXPECT_EQ(Hex(out, 32).substr(0, strlen(c.tag)), c.tag);
    // The variant that goes by way of a precomputed key must give the same tag, also for the empty
    // key and for keys longer than a block.
    ASSERT_NE(HMAC_with_precompute(EVP_sha256(), c.key.data(), c.key.size(), data,
                                   c.data.size(), out, &len),
              nullptr);
    EXPECT_EQ(Hex(out, 32).substr(0, strlen(c.tag)), c.tag);
  }
}

// One context is taken through its states: without a key, keyed, absorbing, finished and
// restarted. The tag in a, made by the first full run, is what the later runs with the same key
// and message must reproduce.
TEST(HmacTest, RestartsAndStates) {
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  uint8_t a[32], b[32];
  EXPECT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr), 0);  // nothing to restart
  ASSERT_EQ(HMAC_Init_ex(&ctx, "key", 3, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(HMAC_size(&ctx), 32u);
  EXPECT_EQ(HMAC_CTX_get_md(&ctx), EVP_sha256());
  ASSERT_EQ(HMAC_Update(&ctx, Bytes("one").data(), 3), 1);
  // The length pointer is optional. Finishing closes the context, and the next two calls are
  // refused until it is initialised again.
  ASSERT_EQ(HMAC_Final(&ctx, a, nullptr), 1);
  EXPECT_EQ(HMAC_Update(&ctx, Bytes("x").data(), 1), 0);  // finished
  EXPECT_EQ(HMAC_Final(&ctx, b, nullptr), 0);
  // Restart with the same key.
  ASSERT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr), 1);
  ASSERT_EQ(HMAC_Update(&ctx, Bytes("one").data(), 3), 1);
  ASSERT_EQ(HMAC_Final(&ctx, b, nullptr), 1);
  EXPECT_EQ(memcmp(a, b, 32), 0);
  // A restart in the middle discards the data absorbed so far.
  ASSERT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, EVP_sha256(), nullptr), 1);
  // The initialisation just above names the same digest without a key and keeps the stored key;
  // the tag compared below would differ if it had replaced that key by an empty one.
  ASSERT_EQ(HMAC_Update(&ctx, Bytes("discard").data(), 7), 1);
  ASSERT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr), 1);
  ASSERT_EQ(HMAC_Update(&ctx, Bytes("one").data(), 3), 1);
  unsigned int len = 0;
  ASSERT_EQ(HMAC_Final(&ctx, b, &len), 1);
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(memcmp(a, b, 32), 0);
  EXPECT_EQ(HMAC_Final(&ctx, nullptr, &len), 0);

  // The destination is not initialised beforehand, because HMAC_CTX_copy sets it up. It carries
  // the key and finishes on its own, and each context needs its own cleanup.
  HMAC_CTX copy;
  ASSERT_EQ(HMAC_Init(&ctx, "key", 3, EVP_sha256()), 1);
  ASSERT_EQ(HMAC_CTX_copy(&copy, &ctx), 1);
  ASSERT_EQ(HMAC_Update(&copy, Bytes("one").data(), 3), 1);
  ASSERT_EQ(HMAC_Final(&copy, b, nullptr), 1);
  EXPECT_EQ(memcmp(a, b, 32), 0);
  // HMAC_Init takes a signed length, so a negative one must be refused and not turned into a huge
  // size.
  EXPECT_EQ(HMAC_Init(&ctx, "key", -1, EVP_sha256()), 0);
  HMAC_CTX_cleanup(&ctx);
  HMAC_CTX_cleanup(&copy);

  // A context from HMAC_CTX_new is ready for keying without HMAC_CTX_init. It may be freed while
  // keyed and unfinished, and freeing null does nothing.
  HMAC_CTX *heap = HMAC_CTX_new();
  ASSERT_NE(heap, nullptr);
  ASSERT_EQ(HMAC_Init_ex(heap, "key", 3, EVP_sha1(), nullptr), 1);
  HMAC_CTX_free(heap);
  HMAC_CTX_free(nullptr);
}

TEST(HmacTest, RefusedDigests) {
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  // ERR_get_error returns the oldest entry, so errors left by earlier code must be dropped before
  // the checks below.
  ERR_clear_error();
  EXPECT_EQ(HMAC_Init_ex(&ctx, "k", 1, EVP_shake128(), nullptr), 0);
  uint32_t err = ERR_get_error();
  EXPECT_EQ(ERR_GET_LIB(err), ERR_LIB_HMAC);
  // The packed code holds the library in the top byte and the reason in the low bits, so 106
  // appears as 6a at the end of the string below. The reason has no text and is printed as a
  // number.
  EXPECT_EQ(ERR_GET_REASON(err), 106);
  char text[ERR_ERROR_STRING_BUF_LEN];
  EXPECT_STREQ(ERR_error_string_n(err, text, sizeof(text)),
               "error:1c00006a:HMAC routines:OPENSSL_internal:reason(106)");

  // These digests are refused without an entry in the error queue, unlike SHAKE128 above. The peek
  // can expect 0 because the earlier error was already taken off the queue. The context stays
  // unusable after each refusal.
  for (auto md : {EVP_ripemd160, EVP_md5_sha1, EVP_md4, EVP_blake2b256}) {
    EXPECT_EQ(HMAC_Init_ex(&ctx, "k", 1, md(), nullptr), 0);
    EXPECT_EQ(ERR_peek_error(), 0u);
    EXPECT_EQ(HMAC_Update(&ctx, Bytes("x").data(), 1), 0);
  }
  EXPECT_EQ(HMAC_Init_ex(nullptr, "k", 1, EVP_sha256(), nullptr), 0);
  EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER));
  // A null key with a length is refused rather than read.
  EXPECT_EQ(HMAC_Init_ex(&ctx, nullptr, 5, EVP_sha256(), nullptr), 0);

  uint8_t out[32];
  // The fill is nonzero so that the zeros found later prove that the failed call wrote them.
  memset(out, 0x99, sizeof(out));
  EXPECT_EQ(HMAC(EVP_ripemd160(), "k", 1, nullptr, 0, out, nullptr), nullptr);
  // Twenty bytes is the digest size of RIPEMD-160, even though HMAC refuses that digest.
  for (int i = 0; i < 20; i++) {
    EXPECT_EQ(out[i], 0);  // wiped over the digest size
  }
  EXPECT_EQ(HMAC(EVP_sha256(), "k", 1, nullptr, 0, nullptr, nullptr), nullptr);
}

TEST(HmacTest, RefusedDigestLeavesNothingToRestart) {
  // A keyed context re-keyed for a digest without a method row has nothing to hash with:
  // neither a restart nor an import without a key may report success.
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  ASSERT_EQ(HMAC_Init_ex(&ctx, "k", 1, EVP_sha256(), nullptr), 1);
  // The refused keying also drops the earlier SHA-256 key. Otherwise the restart after it would
  // succeed and compute tags under a key the caller meant to replace.
  ASSERT_EQ(HMAC_Init_ex(&ctx, "k", 1, EVP_ripemd160(), nullptr), 0);
  EXPECT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr), 0);
  // Success here would mean tags made under an empty key that nobody asked for, so naming a
  // supported digest is not enough without a key.
  EXPECT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, EVP_sha256(), nullptr), 0);  // not the empty key
  EXPECT_EQ(HMAC_Init_from_precomputed_key(&ctx, nullptr, 0, nullptr), 0);
  EXPECT_EQ(HMAC_Init_from_precomputed_key(&ctx, nullptr, 0, EVP_sha256()), 0);
  EXPECT_EQ(HMAC_Update(&ctx, Bytes("x").data(), 1), 0);
  uint8_t out[32];
  EXPECT_EQ(HMAC_Final(&ctx, out, nullptr), 0);
  // A full keying with a supported digest, the earlier one included, makes it usable again.
  ASSERT_EQ(HMAC_Init_ex(&ctx, "k", 1, EVP_sha256(), nullptr), 1);
  // With no key and no digest the import acts as a restart, and so it succeeds now that the
  // context is keyed again.
  EXPECT_EQ(HMAC_Init_from_precomputed_key(&ctx, nullptr, 0, nullptr), 1);
  // No data was absorbed, so this is the tag of the empty message, the same as the one-shot call
  // below with null data and length 0.
  ASSERT_EQ(HMAC_Final(&ctx, out, nullptr), 1);
  uint8_t expected[32];
  ASSERT_NE(HMAC(EVP_sha256(), "k", 1, nullptr, 0, expected, nullptr), nullptr);
  EXPECT_EQ(memcmp(out, expected, 32), 0);
  HMAC_CTX_cleanup(&ctx);
}

// The export has a fixed order: key the context, ask for the export, then read the key, all before
// any data is absorbed. Each step out of order has its own error, checked here before the round
// trips.
TEST(HmacTest, PrecomputedKeyExportAndImport) {
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  ERR_clear_error();
  ASSERT_EQ(HMAC_Init_ex(&ctx, "secret", 6, EVP_sha256(), nullptr), 1);
  uint8_t key[HMAC_MAX_PRECOMPUTED_KEY_SIZE];
  size_t key_len = sizeof(key);
  EXPECT_EQ(HMAC_get_precomputed_key(&ctx, key, &key_len), 0);
  EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_HMAC, HMAC_R_SET_PRECOMPUTED_KEY_EXPORT_NOT_CALLED));
  ASSERT_EQ(HMAC_set_precomputed_key_export(&ctx), 1);
  // A null buffer asks for the size alone. For SHA-256 the result is 64 bytes, two chaining values
  // of 32, the inner before the outer.
  ASSERT_EQ(HMAC_get_precomputed_key(&ctx, nullptr, &key_len), 1);
  EXPECT_EQ(key_len, 64u);
  // The length is the capacity on the way in and the size on the way out, so one byte too few must
  // fail.
  key_len = 63;
  EXPECT_EQ(HMAC_get_precomputed_key(&ctx, key, &key_len), 0);
  EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_HMAC, HMAC_R_BUFFER_TOO_SMALL));
  EXPECT_EQ(HMAC_get_precomputed_key(&ctx, key, nullptr), 0);
  EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_HMAC, HMAC_R_MISSING_PARAMETERS));
  key_len = 64;
  ASSERT_EQ(HMAC_get_precomputed_key(&ctx, key, &key_len), 1);
  // The inner chaining value is SHA-256 after one block of key ^ 0x36.
  uint8_t block[64] = {0};
  // A key shorter than the block is padded with zeros to 64 bytes, which the array already holds,
  // before each byte is XORed with 0x36: the leading 's', 0x73, becomes 0x45.
  memcpy(block, "secret", 6);
  for (auto &x : block) x ^= 0x36;
  SHA256_CTX s;
  SHA256_Init(&s);
  SHA256_Update(&s, block, 64);
  uint8_t inner[32];
  uint64_t n = 0;
  // The state is read without finishing the hash, so no padding is mixed in. Exactly one whole
  // block has been absorbed, leaving nothing in the partial-block buffer.
  ASSERT_EQ(SHA256_get_state(&s, inner, &n), 1);
  EXPECT_EQ(memcmp(key, inner, 32), 0);

  // Once message data is in, the inner state no longer depends on the key alone, so an export
  // asked for now must be refused.
  ASSERT_EQ(HMAC_Update(&ctx, Bytes("msg").data(), 3), 1);
  EXPECT_EQ(HMAC_set_precomputed_key_export(&ctx), 0);
  EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_HMAC, HMAC_R_NOT_CALLED_JUST_AFTER_INIT));
  HMAC_CTX_cleanup(&ctx);

  // Round trips for every digest with a chaining export.
  const struct {
    const EVP_MD *(*md)();
    // Twice the chaining value, not twice the digest: SHA-224 has a 28-byte digest but a 32-byte
    // state, hence 64, and the truncated SHA-512 variants give 128 for the same reason.
    size_t len;
  } rows[] = {{EVP_md5, 32},        {EVP_sha1, 40},        {EVP_sha224, 64},
              {EVP_sha256, 64},     {EVP_sha384, 128},     {EVP_sha512, 128},
              {EVP_sha512_224, 128}, {EVP_sha512_256, 128}};
  auto data = kryptal_test::RandomBytes(333, 6);
  for (const auto &r : rows) {
    // A short key, one that fills a 64-byte block exactly, and one longer than both the 64-byte
    // and the 128-byte block, which must be hashed first.
    for (size_t kl : {3, 64, 200}) {
      auto raw = kryptal_test::RandomBytes(kl, static_cast<uint32_t>(kl));
      HMAC_CTX_init(&ctx);
      ASSERT_EQ(HMAC_Init_ex(&ctx, raw.data(), raw.size(), r.md(), nullptr), 1);
      ASSERT_EQ(HMAC_set_precomputed_key_export(&ctx), 1);
      // The previous export overwrote the length with the exported size, so the capacity is set
      // again; 32 left from MD5 would be too small for the next digest.
      key_len = sizeof(key);
      ASSERT_EQ(HMAC_get_precomputed_key(&ctx, key, &key_len), 1);
      EXPECT_EQ(key_len, r.len);
      HMAC_CTX fresh;
      HMAC_CTX_init(&fresh);
      // A key one byte short is refused, and the same context must still accept the full key on
      // the next line.
      EXPECT_EQ(HMAC_Init_from_precomputed_key(&fresh, key, key_len - 1, r.md()), 0);
      ASSERT_EQ(HMAC_Init_from_precomputed_key(&fresh, key, key_len, r.md()), 1);
      uint8_t x[64], y[64];
      ASSERT_EQ(HMAC_Update(&fresh, data.data(), data.size()), 1);
      ASSERT_EQ(HMAC_Final(&fresh, x, nullptr), 1);
      ASSERT_NE(HMAC(r.md(), raw.data(), raw.size(), data.data(), data.size(), y, nullptr),
                nullptr);
      // Only the digest size is compared, since the rest of the 64-byte buffers is not written for
      // shorter digests.
      EXPECT_EQ(memcmp(x, y, EVP_MD_size(r.md())), 0) << EVP_MD_type(r.md()) << " " << kl;
      ASSERT_NE(HMAC_with_precompute(r.md(), raw.data(), raw.size(), data.data(), data.size(),
                                     x, nullptr),
                nullptr);
      EXPECT_EQ(memcmp(x, y, EVP_MD_size(r.md())), 0);
      HMAC_CTX_cleanup(&ctx);
      HMAC_CTX_cleanup(&fresh);
    }
  }

  HMAC_CTX_init(&ctx);
  // SHA3-256 works as an HMAC digest, but its key cannot be exported or imported, so the keying
  // succeeds and the precomputed paths fail with their own error.
  ASSERT_EQ(HMAC_Init_ex(&ctx, "k", 1, EVP_sha3_256(), nullptr), 1);
  EXPECT_EQ(HMAC_set_precomputed_key_export(&ctx), 0);
  EXPECT_EQ(ERR_get_error(),
            ERR_PACK(ERR_LIB_HMAC, HMAC_R_PRECOMPUTED_KEY_NOT_SUPPORTED_FOR_DIGEST));
  HMAC_CTX_init(&ctx);
  EXPECT_EQ(HMAC_Init_from_precomputed_key(&ctx, key, 64, EVP_sha3_256()), 0);
  EXPECT_EQ(ERR_get_error(),
            ERR_PACK(ERR_LIB_HMAC, HMAC_R_PRECOMPUTED_KEY_NOT_SUPPORTED_FOR_DIGEST));
  uint8_t out[64];
  // The one-shot variant depends on the same export, so it returns null here where plain keying
  // succeeded.
  EXPECT_EQ(HMAC_with_precompute(EVP_sha3_256(), "k", 1, nullptr, 0, out, nullptr), nullptr);
  // The last failure may leave an entry in the queue, which is dropped so that later tests start
  // with an empty one.
  ERR_clear_error();
}

}  // namespace
