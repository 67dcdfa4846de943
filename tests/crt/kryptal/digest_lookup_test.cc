// Digest lookup by number, object and name, the DER AlgorithmIdentifier of a digest, and
// HMAC signing through a digest context prepared by the key envelope.

#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/mem.h>
#include <openssl/obj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "aes_util.h"
#include "fipsmodule/evp/internal.h"
#include "fipsmodule/digest/internal.h"
#include "obj/internal.h"
#include "test_util.h"

namespace {

using kryptal_test::FromHex;
using kryptal_test::Hex;

// Checks how a digest descriptor is found by number, name or ASN.1 object, how its
// AlgorithmIdentifier is written and parsed, and how HMAC runs through an EVP_MD_CTX. Descriptors
// are compared by address, so the tests rely on each getter returning one fixed object. For HMAC,
// NewHmacKeyContext makes the key context, PrepareForHmacSigning attaches it, EVP_DigestInit_ex
// and EVP_DigestUpdate drive the embedded HMAC, and FinishHmac reads the result. Marshal and Parse
// empty the error queue before the call they wrap, so a code read afterwards belongs to that call.
TEST(DigestLookupTest, NamesAndNumbers) {
  const struct {
    // Zero skips the number checks: KECCAK-256 has no number, and a signature name such as
    // RSA-SHA256 only leads to the plain SHA-256 descriptor, which has its own row.
    int nid;
    const EVP_MD *(*md)();
    const char *sn, *ln;
  } kRows[] = {
      {257, EVP_md4, "MD4", "md4"},
      {4, EVP_md5, "MD5", "md5"},
      {117, EVP_ripemd160, "RIPEMD160", "ripemd160"},
      {64, EVP_sha1, "SHA1", "sha1"},
      {675, EVP_sha224, "SHA224", "sha224"},
      {672, EVP_sha256, "SHA256", "sha256"},
      {673, EVP_sha384, "SHA384", "sha384"},
      {674, EVP_sha512, "SHA512", "sha512"},
      {978, EVP_sha512_224, "SHA512-224", "sha512-224"},
      {962, EVP_sha512_256, "SHA512-256", "sha512-256"},
      {965, EVP_sha3_224, "SHA3-224", "sha3-224"},
      {966, EVP_sha3_256, "SHA3-256", "sha3-256"},
      {967, EVP_sha3_384, "SHA3-384", "sha3-384"},
      {968, EVP_sha3_512, "SHA3-512", "sha3-512"},
      {979, EVP_shake128, "SHAKE128", "shake128"},
      {980, EVP_shake256, "SHAKE256", "shake256"},
      {0, EVP_keccak256, "KECCAK-256", "keccak-256"},
      {114, EVP_md5_sha1, "MD5-SHA1", "md5-sha1"},
      {0, EVP_sha1, "DSA-SHA", "dsaWithSHA"},
      {0, EVP_sha1, "DSA-SHA1", "dsaWithSHA1"},
      {0, EVP_sha1, "ecdsa-with-SHA1", nullptr},
      {0, EVP_md5, "RSA-MD5", "md5WithRSAEncryption"},
      {0, EVP_sha1, "RSA-SHA1", "sha1WithRSAEncryption"},
      {0, EVP_sha224, "RSA-SHA224", "sha224WithRSAEncryption"},
      {0, EVP_sha256, "RSA-SHA256", "sha256WithRSAEncryption"},
      {0, EVP_sha384, "RSA-SHA384", "sha384WithRSAEncryption"},
      {0, EVP_sha512, "RSA-SHA512", "sha512WithRSAEncryption"},
  };
  for (const auto &r : kRows) {
    SCOPED_TRACE(r.sn);
    EXPECT_EQ(EVP_get_digestbyname(r.sn), r.md());
    if (r.ln != nullptr) {
      EXPECT_EQ(EVP_get_digestbyname(r.ln), r.md());
    }
    if (r.nid != 0) {
      // The number must work both ways: 672 finds the SHA-256 descriptor, and that descriptor
      // reports 672.
      EXPECT_EQ(EVP_get_digestbynid(r.nid), r.md());
      EXPECT_EQ(EVP_MD_type(r.md()), r.nid);
    }
  }
  // Some descriptors, such as Keccak-256, have 0 as their type, yet looking up 0 must not find
  // them.
  EXPECT_EQ(EVP_get_digestbynid(0), nullptr);
  EXPECT_EQ(EVP_get_digestbynid(12345), nullptr);
  // Names match exactly: RSA-SHA256 and sha256 are known, but a change of case or an added hyphen
  // misses.
  EXPECT_EQ(EVP_get_digestbyname("rsa-sha256"), nullptr);
  EXPECT_EQ(EVP_get_digestbyname("sha-256"), nullptr);
  EXPECT_EQ(EVP_get_digestbyname(nullptr), nullptr);
  // A failed lookup is an ordinary answer and queues no error.
  EXPECT_EQ(ERR_get_error(), 0u);
}

// Builds ASN1_OBJECT values on the stack so that number, length and bytes can be set
// independently, including a negative length.
TEST(DigestLookupTest, ByObject) {
  EXPECT_EQ(EVP_get_digestbyobj(nullptr), nullptr);
  // An object with a number is looked up by it; one built from bare OID bytes by its bytes.
  ASN1_OBJECT with_nid = {"SHA256", "sha256", NID_sha256, 0, nullptr, 0};
  EXPECT_EQ(EVP_get_digestbyobj(&with_nid), EVP_sha256());
  static const uint8_t kSha1Oid[] = {0x2b, 0x0e, 0x03, 0x02, 0x1a};
  ASN1_OBJECT oid_only = {nullptr, nullptr, NID_undef, sizeof(kSha1Oid), kSha1Oid, 0};
  EXPECT_EQ(EVP_get_digestbyobj(&oid_only), EVP_sha1());
  EXPECT_EQ(OBJ_length(&oid_only), 5u);
  // The accessor returns the object's own pointer, not a copy, so the bytes last only as long as
  // the object's data.
  EXPECT_EQ(OBJ_get0_data(&oid_only), kSha1Oid);
  EXPECT_EQ(OBJ_length(nullptr), 0u);
  EXPECT_EQ(OBJ_get0_data(nullptr), nullptr);
  ASN1_OBJECT negative = {nullptr, nullptr, NID_undef, -3, kSha1Oid, 0};
  // A negative length reads as 0; converted straight to size_t, -3 would become a huge count.
  EXPECT_EQ(OBJ_length(&negative), 0u);
  EXPECT_EQ(EVP_get_digestbyobj(&negative), nullptr);
  // Four of the five SHA-1 bytes: comparing only the common prefix would match here, so the
  // lengths have to agree as well.
  ASN1_OBJECT prefix = {nullptr, nullptr, NID_undef, 4, kSha1Oid, 0};
  EXPECT_EQ(EVP_get_digestbyobj(&prefix), nullptr);
}

// Returns the encoding as hex, or an empty string with *ok false. The queue is cleared after
// CBB_init and just before encoding, so the caller can read the encoder's own error.
std::string Marshal(const EVP_MD *md, bool *ok) {
  CBB cbb;
  // Eight bytes is only the starting capacity; the 15-byte SHA-256 encoding makes the buffer grow.
  EXPECT_TRUE(CBB_init(&cbb, 8));
  ERR_clear_error();
  *ok = EVP_marshal_digest_algorithm(&cbb, md);
  // The hex string has to be made before CBB_cleanup, which releases the bytes it reads.
  std::string out = *ok ? Hex(CBB_data(&cbb), CBB_len(&cbb)) : "";
  CBB_cleanup(&cbb);
  return out;
}

// Parses one AlgorithmIdentifier from the front of the decoded bytes. If left is given, it
// receives the number of bytes the parser did not consume, on failure too.
const EVP_MD *Parse(const std::string &hex, size_t *left = nullptr) {
  auto der = FromHex(hex);
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  ERR_clear_error();
  const EVP_MD *md = EVP_parse_digest_algorithm(&cbs);
  if (left != nullptr) *left = CBS_len(&cbs);
  return md;
}

TEST(DigestLookupTest, AlgorithmIdentifiers) {
  bool ok;
  // The SEQUENCE holds 0x0d = 13 bytes: tag, length and nine OID bytes make 11, and the NULL
  // parameters 05 00 add 2.
  EXPECT_EQ(Marshal(EVP_sha256(), &ok), "300d06096086480165030402010500");
  // This OID is one byte shorter, so both lengths drop by one, to 0c and 08.
  EXPECT_EQ(Marshal(EVP_md5(), &ok), "300c06082a864886f70d02050500");
  // Every digest with an OID row reads back.
  for (auto md : {EVP_md4, EVP_md5, EVP_ripemd160, EVP_sha1, EVP_sha224, EVP_sha256, EVP_sha384,
                  EVP_sha512}) {
    std::string der = Marshal(md(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Parse(der), md());
  }
  // These have no OID row. The encoder returns false and queues the same code that Parse leaves
  // for an unknown OID.
  for (auto md : {EVP_sha512_256, EVP_sha3_256, EVP_md5_sha1, EVP_keccak256}) {
    EXPECT_EQ(Marshal(md(), &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(ERR_get_error(), 0x1D000066u);
  }

  // Parameters absent or NULL; what follows the SEQUENCE is left to the caller.
  size_t left = 0;
  // Without the two-byte NULL the SEQUENCE length is 0b instead of 0d, and the descriptor is the
  // same.
  EXPECT_EQ(Parse("300b0609608648016503040201", &left), EVP_sha256());
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(Parse("300d06096086480165030402010500ffff", &left), EVP_sha256());
  EXPECT_EQ(left, 2u);
  const char *kBad[] = {
      "300e0609608648016503040201050100",    // NULL with content
      "300f060960864801650304020105000500",  // an element after the NULL
      "300d06096086480165030402010400",      // not a NULL
      "310d06096086480165030402010500",      // not a SEQUENCE
      "3002050000",                          // no OID
      "300d060960864801",                    // cut
  };
  for (const char *bad : kBad) {
    EXPECT_EQ(Parse(bad), nullptr) << bad;
    // A malformed element gives this code and a well-formed one with an unknown OID gives
    // 0x1D000066, so a caller can tell the two apart.
    EXPECT_EQ(ERR_get_error(), 0x1D000065u) << bad;
  }
  // SHA3-256 has no row.
  EXPECT_EQ(Parse("300d06096086480165030402080500"), nullptr);
  EXPECT_EQ(ERR_get_error(), 0x1D000066u);
}

// Builds what the key envelope's HMAC digest-sign set-up leaves: a key context holding an
// HMAC key, owned by the digest context, flags 0x800 and the HMAC update installed.
EVP_PKEY_CTX *NewHmacKeyContext(const std::vector<uint8_t> &key, const EVP_MD *md) {
  EVP_PKEY *pkey = EVP_PKEY_new_mac_key(EVP_PKEY_HMAC, nullptr, key.data(), key.size());
  EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(pkey, nullptr);
  // Drops only this function's reference; the key context took its own, so the key stays alive.
  EVP_PKEY_free(pkey);
  // The digest is recorded here and passed again to EVP_DigestInit_ex later; the tests use the
  // same one in both places.
  static_cast<HMAC_PKEY_DATA *>(pctx->data)->md = md;
  pctx->operation = EVP_PKEY_OP_SIGN;
  return pctx;
}

// Puts ctx in the state that used_for_hmac accepts. From here on the caller must not free pctx,
// because releasing ctx releases it.
void PrepareForHmacSigning(EVP_MD_CTX *ctx, EVP_PKEY_CTX *pctx) {
  ctx->pctx = pctx;
  ctx->pctx_ops = EVP_MD_pctx_ops();
  ctx->flags |= EVP_MD_CTX_HMAC;
  ctx->update = hmac_update;
}

// Finishes the HMAC held in the key context, not ctx's own digest state, because hmac_update sends
// the message there. EVP_DigestInit_ex must run before more data is added.
std::string FinishHmac(EVP_MD_CTX *ctx) {
  auto *hctx = static_cast<HMAC_PKEY_DATA *>(ctx->pctx->data);
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EXPECT_TRUE(HMAC_Final(&hctx->hmac, out, &len));
  return Hex(out, len);
}

// Compares with Python's hmac module. The script prints two unlabelled lines per digest, the whole
// message and then its first 100 bytes, so the loop below must list the digests in the script's
// order.
TEST(HmacSigningTest, DigestInitKeysTheEmbeddedHmac) {
  const auto key = kryptal_test::RandomBytes(45, 111);
  const auto msg = kryptal_test::RandomBytes(300, 112);
  const char *script = R"(
import sys, hmac
key, msg = (bytes.fromhex(x) for x in sys.stdin.read().split())
for h in ('sha256', 'sha512', 'sha1'):
    print(hmac.new(key, msg, h).hexdigest())
    print(hmac.new(key, msg[:100], h).hexdigest())
)";
  int status = 0;
  std::string out = kryptal_test::RunPython(script, Hex(key) + " " + Hex(msg), &status);
  ASSERT_EQ(status, 0) << out;
  std::istringstream lines(out);
  for (const EVP_MD *md : {EVP_sha256(), EVP_sha512(), EVP_sha1()}) {
    std::string whole, first100;
    ASSERT_TRUE(std::getline(lines, whole));
    ASSERT_TRUE(std::getline(lines, first100));
    SCOPED_TRACE(EVP_MD_type(md));
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    PrepareForHmacSigning(ctx, NewHmacKeyContext(key, md));
    ASSERT_TRUE(used_for_hmac(ctx));
    ASSERT_TRUE(EVP_DigestInit_ex(ctx, md, nullptr));
    // 60 bytes stay under the 64-byte block of SHA-256 and SHA-1, and the next 40 cross it,
    // stopping at the 100 bytes of the script's second line.
    ASSERT_TRUE(EVP_DigestUpdate(ctx, msg.data(), 60));
    ASSERT_TRUE(EVP_DigestUpdate(ctx, msg.data() + 60, 40));
    // A copy is an HMAC-signing context of its own, finished independently.
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    ASSERT_TRUE(EVP_MD_CTX_copy_ex(copy, ctx));
    EXPECT_EQ(copy->flags, static_cast<unsigned long>(EVP_MD_CTX_HMAC));
    ASSERT_NE(copy->pctx, ctx->pctx);
    ASSERT_TRUE(EVP_DigestUpdate(copy, msg.data() + 100, 200));
    // The copy is finished first; ctx must still give the 100-byte result, so the copy's 200 extra
    // bytes may not reach it.
    EXPECT_EQ(FinishHmac(copy), whole);
    EXPECT_EQ(FinishHmac(ctx), first100);

    // Re-initialising with the same digest restarts with the key, allocating nothing.
    void *state = ctx->md_data;
    ASSERT_TRUE(EVP_DigestInit_ex(ctx, md, nullptr));
    EXPECT_EQ(ctx->md_data, state);
    ASSERT_TRUE(EVP_DigestUpdate(ctx, msg.data(), msg.size()));
    EXPECT_EQ(FinishHmac(ctx), whole);
    // The copy restarts too, from its own duplicate of the key.
    ASSERT_TRUE(EVP_DigestInit_ex(copy, md, nullptr));
    ASSERT_TRUE(EVP_DigestUpdate(copy, msg.data(), 100));
    EXPECT_EQ(FinishHmac(copy), first100);
    EVP_MD_CTX_free(copy);
    EVP_MD_CTX_free(ctx);
  }
}

// Two contexts that used_for_hmac rejects must give the plain SHA-256 of abc, with no influence
// from the HMAC key. A third is accepted but has lost its key, so its init fails.
TEST(HmacSigningTest, OtherFlagsTakeThePlainRoute) {
  const auto key = kryptal_test::RandomBytes(16, 1);
  uint8_t expect[32], got[32];
  unsigned len;
  ASSERT_TRUE(EVP_Digest("abc", 3, expect, &len, EVP_sha256(), nullptr));

  // 0x800 without a key context, and 0xC00 (a key context attached by the caller): the
  // descriptor's own digest.
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  ctx.flags = EVP_MD_CTX_HMAC;
  EXPECT_FALSE(used_for_hmac(&ctx));
  ASSERT_TRUE(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr));
  ASSERT_TRUE(EVP_DigestUpdate(&ctx, "abc", 3));
  ASSERT_TRUE(EVP_DigestFinal_ex(&ctx, got, &len));
  EXPECT_EQ(Hex(got, 32), Hex(expect, 32));
  EVP_MD_CTX_cleanup(&ctx);

  EVP_PKEY_CTX *pctx = NewHmacKeyContext(key, EVP_sha256());
  EVP_MD_CTX_init(&ctx);
  EVP_MD_CTX_set_pkey_ctx(&ctx, pctx);
  ctx.flags |= EVP_MD_CTX_HMAC;
  // 0x800 comes from the line above and the other bit, 0x400, from EVP_MD_CTX_set_pkey_ctx.
  EXPECT_EQ(ctx.flags, 0xC00ul);
  EXPECT_FALSE(used_for_hmac(&ctx));
  ASSERT_TRUE(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr));
  ASSERT_TRUE(EVP_DigestUpdate(&ctx, "abc", 3));
  ASSERT_TRUE(EVP_DigestFinal_ex(&ctx, got, &len));
  EXPECT_EQ(Hex(got, 32), Hex(expect, 32));
  EVP_MD_CTX_cleanup(&ctx);
  EVP_PKEY_CTX_free(pctx);  // the caller kept ownership

  // A key context without its HMAC key: 0, no error.
  pctx = NewHmacKeyContext(key, EVP_sha256());
  EVP_PKEY_free(pctx->pkey);
  // Cleared so that releasing pctx does not free the key a second time.
  pctx->pkey = nullptr;
  EVP_MD_CTX_init(&ctx);
  PrepareForHmacSigning(&ctx, pctx);
  ERR_clear_error();
  EXPECT_FALSE(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr));
  EXPECT_EQ(ERR_get_error(), 0u);
  // This also releases pctx, which ctx owns here, so no EVP_PKEY_CTX_free follows as it did in the
  // case above.
  EVP_MD_CTX_cleanup(&ctx);
}

}  // namespace
