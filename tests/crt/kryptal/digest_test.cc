// Digest descriptors and contexts, and the per-algorithm SHA functions.

#include <openssl/digest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/sha3.h>

#include "fipsmodule/digest/internal.h"
#include "test_util.h"

namespace {

using kryptal_test::Hex;

// Exercises the digest descriptors, the EVP_MD_CTX built on them and the SHA functions called
// directly. A context is bound to a descriptor by init, fed by updates, and ended by the call its
// descriptor supports: EVP_DigestFinal_ex for a fixed length, EVP_DigestSqueeze or
// EVP_DigestFinalXOF for SHAKE. Several tests also look at md_data, ctx_size and raw state bytes,
// so they depend on record layout as well as results. ERR_get_error removes the entry it returns
// and ERR_peek_error does not, which matters for the checks that follow. kAbc is the short message
// many of the tests share.
const uint8_t kAbc[] = {'a', 'b', 'c'};

// Checks complete digests of abc, then of an empty message passed as a null pointer with length 0.
TEST(DigestTest, KnownAnswers) {
  struct Case {
    const EVP_MD *(*md)();
    const char *hex;
  } cases[] = {
      {EVP_sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {EVP_sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {EVP_md5, "900150983cd24fb0d6963f7d28e17f72"},
      {EVP_sha224, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {EVP_sha512_256, "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
  };
  for (const auto &c : cases) {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest(kAbc, 3, out, &len, c.md(), nullptr), 1);
    // Fixed-length digests ignore the incoming 0 and store their own size.
    EXPECT_EQ(len, EVP_MD_size(c.md()));
    EXPECT_EQ(Hex(out, len), c.hex);
  }
  uint8_t out[32];
  unsigned int len = 0;
  ASSERT_EQ(EVP_Digest(nullptr, 0, out, &len, EVP_sha3_256(), nullptr), 1);
  EXPECT_EQ(Hex(out, 32), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
  // SHAKE128 has no size of its own, so len is an input here and asks for 32 bytes.
  len = 32;
  ASSERT_EQ(EVP_Digest(nullptr, 0, out, &len, EVP_shake128(), nullptr), 1);
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(Hex(out, 32), "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
}

// Pins the public properties of each descriptor. The SHA-3 block sizes are 200 minus twice the
// digest size, so SHA3-256 has 200 - 64 = 136. SHAKE reports size 0, as its length is chosen by
// the caller.
TEST(DigestTest, DescriptorTable) {
  struct Row {
    const EVP_MD *(*md)();
    int nid;
    size_t size, block;
    uint32_t flags;
  } rows[] = {
      {EVP_md5, NID_md5, 16, 64, 0},           {EVP_ripemd160, NID_ripemd160, 20, 64, 0},
      {EVP_sha1, NID_sha1, 20, 64, 0},         {EVP_sha224, NID_sha224, 28, 64, 0},
      {EVP_sha256, NID_sha256, 32, 64, 0},     {EVP_sha384, NID_sha384, 48, 128, 0},
      {EVP_sha512, NID_sha512, 64, 128, 0},    {EVP_sha512_224, NID_sha512_224, 28, 128, 0},
      {EVP_sha512_256, NID_sha512_256, 32, 128, 0}, {EVP_sha3_224, NID_sha3_224, 28, 144, 0},
      {EVP_sha3_256, NID_sha3_256, 32, 136, 0}, {EVP_sha3_384, NID_sha3_384, 48, 104, 0},
      {EVP_sha3_512, NID_sha3_512, 64, 72, 0}, {EVP_shake128, NID_shake128, 0, 168, 4},
      {EVP_shake256, NID_shake256, 0, 136, 4}, {EVP_md5_sha1, NID_md5_sha1, 36, 64, 0},
      {EVP_md4, NID_md4, 16, 64, 0},           {EVP_keccak256, NID_undef, 32, 136, 2},
      {EVP_blake2b256, NID_undef, 32, 128, 0}, {EVP_md_null, NID_undef, 0, 0, 0},
  };
  for (const auto &r : rows) {
    const EVP_MD *md = r.md();
    EXPECT_EQ(md, r.md());  // the same address every time
    EXPECT_EQ(EVP_MD_type(md), r.nid);
    EXPECT_EQ(EVP_MD_nid(md), r.nid);
    EXPECT_EQ(EVP_MD_size(md), r.size) << r.nid;
    EXPECT_EQ(EVP_MD_block_size(md), r.block) << r.nid;
    EXPECT_EQ(EVP_MD_flags(md), r.flags) << r.nid;
  }
  EXPECT_TRUE(EVP_MD_unstable_sha3_is_enabled());
  EXPECT_EQ(EVP_add_digest(EVP_sha256()), 1);
}

// Other parts of the library copy and size these records, so their sizes are fixed.
TEST(DigestTest, StateRecordSizes) {
  EXPECT_EQ(sizeof(SHA_CTX), 96u);
  EXPECT_EQ(sizeof(SHA256_CTX), 112u);
  EXPECT_EQ(sizeof(SHA512_CTX), 216u);
  EXPECT_EQ(sizeof(KECCAK1600_CTX), 400u);
  struct Row {
    const EVP_MD *(*md)();
    // Bytes of state the digest needs. The SHA and Keccak rows must match the record sizes above,
    // and MD5-SHA1 needs both of its parts: 92 + 96 = 188.
    unsigned ctx_size;
  } rows[] = {
      {EVP_md5, 92},         {EVP_ripemd160, 96},   {EVP_sha1, 96},        {EVP_sha224, 112},
      {EVP_sha256, 112},     {EVP_sha384, 216},     {EVP_sha512, 216},     {EVP_sha512_224, 216},
      {EVP_sha512_256, 216}, {EVP_sha3_224, 400},   {EVP_sha3_256, 400},   {EVP_sha3_384, 400},
      {EVP_sha3_512, 400},   {EVP_shake128, 400},   {EVP_shake256, 400},   {EVP_md5_sha1, 188},
      {EVP_md4, 92},         {EVP_blake2b256, 216}, {EVP_keccak256, 400},  {EVP_md_null, 48},
  };
  for (const auto &r : rows) {
    const EVP_MD *md = r.md();
    EXPECT_EQ(md->ctx_size, r.ctx_size) << EVP_MD_type(md) << " " << EVP_MD_size(md);
    const bool xof = (EVP_MD_flags(md) & EVP_MD_FLAG_XOF) != 0;
    // The function pointers follow the XOF flag exactly: a fixed-length digest has only final, and
    // an extendable one has only final_xof and squeeze_xof.
    EXPECT_EQ(md->final == nullptr, xof);
    EXPECT_EQ(md->final_xof != nullptr, xof);
    EXPECT_EQ(md->squeeze_xof != nullptr, xof);
  }
}

// Eight threads ask for the same descriptor and must all get the address the main thread gets,
// even if the first calls overlap. Each writes its own slot of seen, so the vector needs no lock.
TEST(DigestTest, GettersReturnOneDescriptorAcrossThreads) {
  std::vector<const EVP_MD *> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([t, &seen] { seen[t] = EVP_sha512_224(); });
  }
  for (auto &th : threads) {
    th.join();
  }
  for (auto *md : seen) {
    EXPECT_EQ(md, EVP_sha512_224());
  }
}

// Takes one context through its states: empty, initialised, restarted, finished, bound to other
// digests, reset and freed. The steps share ctx, out and len, so their order matters.
TEST(DigestTest, ContextLifeCycle) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  ASSERT_NE(ctx, nullptr);
  ERR_clear_error();
  uint8_t out[64];
  unsigned int len = 7;
  // An empty context refuses silently.
  EXPECT_EQ(EVP_DigestUpdate(ctx, kAbc, 3), 0);
  EXPECT_EQ(EVP_DigestFinal_ex(ctx, out, &len), 0);
  EXPECT_EQ(EVP_DigestSqueeze(ctx, out, 1), 0);
  EXPECT_EQ(EVP_DigestFinalXOF(ctx, out, 1), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);

  ASSERT_EQ(EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr), 1);
  void *state = ctx->md_data;
  // The restart must discard these bytes: ba7816bf below begins the digest of abc alone.
  ASSERT_EQ(EVP_DigestUpdate(ctx, "garbage", 7), 1);
  // Re-initialising with the same descriptor restarts without a new state block.
  ASSERT_EQ(EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(ctx->md_data, state);
  ASSERT_EQ(EVP_DigestUpdate(ctx, kAbc, 3), 1);
  ASSERT_EQ(EVP_DigestFinal_ex(ctx, out, &len), 1);
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(Hex(out, 4), "ba7816bf");
  // Finishing wipes the state but leaves the descriptor bound, so its properties can still be
  // asked for.
  EXPECT_EQ(EVP_MD_CTX_md(ctx), EVP_sha256());
  EXPECT_EQ(EVP_MD_CTX_size(ctx), 32u);
  EXPECT_EQ(EVP_MD_CTX_block_size(ctx), 64u);
  EXPECT_EQ(EVP_MD_CTX_type(ctx), NID_sha256);

  // Finishing a finished (wiped) context writes nothing and says so.
  len = 99;
  memset(out, 0xee, sizeof(out));
  // The refusal still stores to len, changing 99 to 0, so a caller that uses only the length sees
  // an empty digest.
  EXPECT_EQ(EVP_DigestFinal_ex(ctx, out, &len), 0);
  EXPECT_EQ(len, 0u);

  // A finished context can be bound to a different digest directly, with no reset in between.
  ASSERT_EQ(EVP_DigestInit_ex(ctx, EVP_sha3_256(), nullptr), 1);
  ASSERT_EQ(EVP_DigestFinal_ex(ctx, out, &len), 1);
  EXPECT_EQ(EVP_DigestFinal_ex(ctx, out, &len), 0);  // wiped sponge state
  EXPECT_EQ(EVP_DigestUpdate(ctx, kAbc, 3), 0);
  ASSERT_EQ(EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr), 1);
  ASSERT_EQ(EVP_DigestFinal_ex(ctx, out, &len), 1);
  EXPECT_EQ(EVP_DigestFinal_ex(ctx, out, &len), 0);

  EXPECT_EQ(EVP_MD_CTX_reset(ctx), 1);
  EXPECT_EQ(EVP_MD_CTX_md(ctx), nullptr);
  ERR_clear_error();
  // After the reset no descriptor is bound, so a null one leaves nothing to start with. This
  // queues an error, unlike the silent refusals at the top.
  EXPECT_EQ(EVP_DigestInit_ex(ctx, nullptr, nullptr), 0);
  EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_DIGEST, ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(EVP_Digest(kAbc, 3, out, &len, nullptr, nullptr), 0);
  EVP_MD_CTX_free(ctx);
  EVP_MD_CTX_free(nullptr);
  EXPECT_EQ(EVP_MD_CTX_md(nullptr), nullptr);
  EXPECT_EQ(EVP_MD_CTX_cleanup(nullptr), 1);
}

// A second final on a finished context is refused by every fixed-length digest, with no
// bytes written and a zero length, and a fresh init makes the context usable again. A copy
// taken of a finished context is finished too.
TEST(DigestTest, SecondFinalIsRefusedForEveryDigest) {
  // SHAKE is not listed because EVP_DigestFinal_ex refuses it from the start, not just the second
  // time.
  const EVP_MD *(*const kDigests[])() = {
      EVP_md4,        EVP_md5,        EVP_ripemd160, EVP_sha1,       EVP_sha224,
      EVP_sha256,     EVP_sha384,     EVP_sha512,    EVP_sha512_224, EVP_sha512_256,
      EVP_sha3_224,   EVP_sha3_256,   EVP_sha3_384,  EVP_sha3_512,   EVP_blake2b256,
      EVP_md5_sha1,
  };
  for (auto md : kDigests) {
    SCOPED_TRACE(EVP_MD_type(md()));
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ASSERT_NE(ctx, nullptr);
    uint8_t first[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ASSERT_EQ(EVP_DigestInit_ex(ctx, md(), nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(ctx, kAbc, 3), 1);
    ASSERT_EQ(EVP_DigestFinal_ex(ctx, first, &len), 1);
    EXPECT_EQ(len, EVP_MD_size(md()));

    uint8_t again[EVP_MAX_MD_SIZE];
    memset(again, 0xee, sizeof(again));
    len = 99;
    EXPECT_EQ(EVP_DigestFinal_ex(ctx, again, &len), 0);
    EXPECT_EQ(len, 0u);
    // The fill byte survives, which shows that the refused call did not write to the buffer.
    EXPECT_EQ(again[0], 0xee);
    // The length pointer is optional on the refused path as well.
    EXPECT_EQ(EVP_DigestFinal_ex(ctx, again, nullptr), 0);

    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    // Copying a finished context succeeds; it is the final on the copy that fails.
    ASSERT_EQ(EVP_MD_CTX_copy_ex(copy, ctx), 1);
    EXPECT_EQ(EVP_DigestFinal_ex(copy, again, &len), 0);
    EVP_MD_CTX_free(copy);

    ASSERT_EQ(EVP_DigestInit_ex(ctx, md(), nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(ctx, kAbc, 3), 1);
    ASSERT_EQ(EVP_DigestFinal_ex(ctx, again, &len), 1);
    // The same digest as the first time, so nothing of the wiped state or the refused calls
    // carries over.
    EXPECT_EQ(memcmp(first, again, len), 0);
    EVP_MD_CTX_free(ctx);
  }
}

// Uses each kind of final on the other kind of digest. That misuse queues an error, whereas an
// empty context refuses without one.
TEST(DigestTest, WrongKindOfFinal) {
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  uint8_t out[100];
  ERR_clear_error();
  ASSERT_EQ(EVP_DigestInit_ex(&ctx, EVP_shake128(), nullptr), 1);
  EXPECT_EQ(EVP_DigestFinal_ex(&ctx, out, nullptr), 0);
  EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_DIGEST, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  // Still usable for the extendable output.
  ASSERT_EQ(EVP_DigestFinalXOF(&ctx, out, 32), 1);
  EXPECT_EQ(Hex(out, 4), "7f9c2ba4");
  // EVP_DigestFinalXOF unbinds the descriptor, while EVP_DigestFinal_ex keeps it. The squeeze that
  // follows therefore meets an empty context and fails without queuing an error.
  EXPECT_EQ(EVP_MD_CTX_md(&ctx), nullptr);  // emptied
  EXPECT_EQ(EVP_DigestSqueeze(&ctx, out, 4), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);

  ASSERT_EQ(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(EVP_DigestFinalXOF(&ctx, out, 32), 0);
  EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_DIGEST, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  EXPECT_EQ(EVP_DigestSqueeze(&ctx, out, 32), 0);
  EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_DIGEST, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  EVP_MD_CTX_cleanup(&ctx);

  unsigned int len = 100;
  ASSERT_EQ(EVP_Digest(kAbc, 3, out, &len, EVP_shake256(), nullptr), 1);
  EXPECT_EQ(len, 100u);
  // With no length pointer SHAKE cannot know how much to produce, so null is an error here, though
  // EVP_DigestFinal_ex accepts it.
  EXPECT_EQ(EVP_Digest(kAbc, 3, out, nullptr, EVP_shake128(), nullptr), 0);
  EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_DIGEST, ERR_R_PASSED_NULL_PARAMETER));
}

// Squeezing 10 and then 290 bytes must equal one request for 300, so the position in the stream
// carries over between calls and across SHAKE256's 136-byte blocks.
TEST(DigestTest, SqueezeReportsAFinishedStream) {
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  uint8_t a[300], b[300];
  ASSERT_EQ(EVP_DigestInit_ex(&ctx, EVP_shake256(), nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(&ctx, kAbc, 3), 1);
  ASSERT_EQ(EVP_DigestSqueeze(&ctx, a, 10), 1);
  ASSERT_EQ(EVP_DigestSqueeze(&ctx, a + 10, 290), 1);
  // Absorbing after squeezing began is refused.
  EXPECT_EQ(EVP_DigestUpdate(&ctx, kAbc, 3), 0);
  EVP_MD_CTX_cleanup(&ctx);
  unsigned int len = 300;
  ASSERT_EQ(EVP_Digest(kAbc, 3, b, &len, EVP_shake256(), nullptr), 1);
  EXPECT_EQ(memcmp(a, b, 300), 0);

  // A context whose sponge was finished by a one-time final cannot squeeze more.
  ASSERT_EQ(EVP_DigestInit_ex(&ctx, EVP_shake128(), nullptr), 1);
  // Finishes the raw sponge behind the context's back. The descriptor is still bound, so the
  // refusal below has to come from the sponge's own state.
  ASSERT_EQ(SHAKE_Final(a, static_cast<KECCAK1600_CTX *>(ctx.md_data), 16), 1);
  EXPECT_EQ(EVP_DigestSqueeze(&ctx, a, 16), 0);
  EVP_MD_CTX_cleanup(&ctx);
}

// Covers the two ways to pass a state on: a copy leaves two independent contexts, and a move
// empties the source.
TEST(DigestTest, CopyAndMove) {
  EVP_MD_CTX a, b;
  EVP_MD_CTX_init(&a);
  EVP_MD_CTX_init(&b);
  ERR_clear_error();
  // The source is initialised but has no digest bound, and it gets the same error as a null
  // source.
  EXPECT_EQ(EVP_MD_CTX_copy_ex(&b, &a), 0);
  EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_DIGEST, DIGEST_R_INPUT_NOT_INITIALIZED));
  EXPECT_EQ(EVP_MD_CTX_copy_ex(&b, nullptr), 0);
  EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_DIGEST, DIGEST_R_INPUT_NOT_INITIALIZED));

  ASSERT_EQ(EVP_DigestInit_ex(&a, EVP_sha384(), nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(&a, "ab", 2), 1);
  ASSERT_EQ(EVP_MD_CTX_copy_ex(&b, &a), 1);
  void *b_state = b.md_data;
  ASSERT_EQ(EVP_MD_CTX_copy_ex(&b, &a), 1);  // same descriptor: block reused
  EXPECT_EQ(b.md_data, b_state);
  // Both contexts have absorbed ab. Adding c to each must give the abc digest twice, which fails
  // if they share a state block.
  ASSERT_EQ(EVP_DigestUpdate(&a, "c", 1), 1);
  ASSERT_EQ(EVP_DigestUpdate(&b, "c", 1), 1);
  uint8_t da[48], db[48];
  ASSERT_EQ(EVP_DigestFinal(&a, da, nullptr), 1);
  ASSERT_EQ(EVP_DigestFinal(&b, db, nullptr), 1);
  EXPECT_EQ(memcmp(da, db, 48), 0);
  EXPECT_EQ(Hex(da, 4), "cb00753f");

  EVP_MD_CTX c;
  // EVP_DigestInit, unlike the _ex form, first sets the context up as empty. That suits a here,
  // because EVP_DigestFinal has already cleaned it up; a state block still held would be lost.
  ASSERT_EQ(EVP_DigestInit(&a, EVP_md5_sha1()), 1);
  ASSERT_EQ(EVP_DigestUpdate(&a, kAbc, 3), 1);
  EVP_MD_CTX_init(&c);
  // c takes over the state block and a is left empty, so only c can be finished.
  EVP_MD_CTX_move(&c, &a);
  EXPECT_EQ(EVP_MD_CTX_md(&a), nullptr);
  uint8_t out[36];
  ASSERT_EQ(EVP_DigestFinal(&c, out, nullptr), 1);
  // These are the MD5 and SHA-1 strings from KnownAnswers joined together, 16 + 20 bytes.
  EXPECT_EQ(Hex(out, 36), "900150983cd24fb0d6963f7d28e17f72a9993e364706816aba3e25717850c26c9cd0d89d");

  ASSERT_EQ(EVP_DigestInit(&a, EVP_sha1()), 1);
  EVP_MD_CTX_cleanse(&a);
  EXPECT_EQ(EVP_MD_CTX_md(&a), nullptr);
  EVP_MD_CTX_cleanse(&a);  // nothing bound: nothing happens
}

TEST(ShaTest, PaddingEdgesAndPieces) {
  // Every split of a message of two blocks and more gives the one-shot digest.
  auto msg = kryptal_test::RandomBytes(300, 3);
  // The lengths lie on both sides of the padding limits. SHA-256 adds at least 1 + 8 bytes, so 55
  // still fits a 64-byte block and 56 needs another; SHA-512 adds at least 1 + 16, so 111 fits a
  // 128-byte block and 112 does not.
  for (size_t len : {55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 300}) {
    uint8_t want256[32], want512[64];
    SHA256(msg.data(), len, want256);
    SHA512(msg.data(), len, want512);
    // The first piece is empty at split 0, and the second is empty at the end when len is a
    // multiple of 7, as with 56, 63 and 112.
    for (size_t split = 0; split <= len; split += 7) {
      SHA256_CTX c;
      SHA256_Init(&c);
      SHA256_Update(&c, msg.data(), split);
      SHA256_Update(&c, msg.data() + split, len - split);
      uint8_t got[64];
      ASSERT_EQ(SHA256_Final(got, &c), 1);
      EXPECT_EQ(memcmp(got, want256, 32), 0) << len << " " << split;
      SHA512_CTX d;
      SHA512_Init(&d);
      SHA512_Update(&d, msg.data(), split);
      SHA512_Update(&d, msg.data() + split, len - split);
      ASSERT_EQ(SHA512_Final(got, &d), 1);
      EXPECT_EQ(memcmp(got, want512, 64), 0) << len << " " << split;
    }
  }
}

// A context carries the digest length its init function chose. The SHA-256 family refuses a final
// of the other length, while the SHA-512 family accepts it.
TEST(ShaTest, FinalLengthMustMatch) {
  SHA256_CTX c;
  uint8_t out[64];
  memset(out, 0x55, sizeof(out));
  SHA256_Init(&c);
  EXPECT_EQ(SHA224_Final(out, &c), 0);
  EXPECT_EQ(out[0], 0x55);
  SHA224_Init(&c);
  EXPECT_EQ(SHA256_Final(out, &c), 0);

  SHA512_CTX s;
  SHA512_Init(&s);
  SHA512_Update(&s, kAbc, 3);
  // A final uses up its state, so the second one needs a copy; the record is plain data and can be
  // assigned.
  SHA512_CTX copy = s;
  ASSERT_EQ(SHA384_Final(out, &s), 1);
  uint8_t full[64];
  ASSERT_EQ(SHA512_Final(full, &copy), 1);
  EXPECT_EQ(memcmp(out, full, 48), 0);  // the first 48 bytes of the SHA-512 state
  SHA384_Init(&s);
  ASSERT_EQ(SHA512_Final(out, &s), 1);  // its own length: 48
  // A null output is refused through the return value: 0 here, and a null pointer from the
  // one-shot function below.
  EXPECT_EQ(sha512_final_impl(nullptr, 64, &s), 0);
  EXPECT_EQ(SHA512(kAbc, 3, nullptr), nullptr);

  uint8_t t[28];
  SHA512_224(kAbc, 3, t);
  EXPECT_EQ(Hex(t, 28), "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa");
}

// Saves a hash between blocks and resumes it from the saved values. The export holds the chaining
// words and the bit count but no buffered input, so it works only on a block boundary.
TEST(ShaTest, StateExportAndImport) {
  auto msg = kryptal_test::RandomBytes(200, 9);
  SHA256_CTX c;
  uint8_t h[32];
  uint64_t n = 0;
  SHA256_Init(&c);
  SHA256_Update(&c, msg.data(), 100);
  // 100 bytes leave 36 in the buffer, which h has no room for, so the export is refused.
  EXPECT_EQ(SHA256_get_state(&c, h, &n), 0);
  SHA256_Init(&c);
  SHA256_Update(&c, msg.data(), 64);
  ASSERT_EQ(SHA256_get_state(&c, h, &n), 1);
  // The count is in bits: 64 * 8 = 512.
  EXPECT_EQ(n, 512u);
  SHA256_CTX d;
  memset(&d, 0x77, sizeof(d));
  // 520 bits are 65 bytes, not a whole number of blocks, so the import is refused before it writes
  // to d.
  EXPECT_EQ(SHA256_Init_from_state(&d, h, 512 + 8), 0);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(&d)[0], 0x77);  // untouched
  ASSERT_EQ(SHA256_Init_from_state(&d, h, 512), 1);
  // 64 + 136 = 200, so the resumed hash must equal the one over the whole message.
  SHA256_Update(&d, msg.data() + 64, 136);
  uint8_t got[64], want[32];
  SHA256_Final(got, &d);
  SHA256(msg.data(), 200, want);
  EXPECT_EQ(memcmp(got, want, 32), 0);

  SHA_CTX s1;
  uint8_t h1[20];
  SHA1_Init(&s1);
  SHA1_Update(&s1, msg.data(), 128);
  ASSERT_EQ(SHA1_get_state(&s1, h1, &n), 1);
  // n goes back exactly as exported: 128 * 8 = 1024 bits, two SHA-1 blocks.
  ASSERT_EQ(SHA1_Init_from_state(&s1, h1, n), 1);
  SHA1_Update(&s1, msg.data() + 128, 72);
  SHA1_Final(got, &s1);
  SHA1(msg.data(), 200, want);
  EXPECT_EQ(memcmp(got, want, 20), 0);

  SHA512_CTX s;
  // SHA-384 works on the full 64-byte state and shortens only its output, so 48 bytes would be too
  // few here.
  uint8_t h5[64];
  SHA384_Init(&s);
  SHA384_Update(&s, msg.data(), 128);
  ASSERT_EQ(SHA384_get_state(&s, h5, &n), 1);
  EXPECT_EQ(n, 1024u);
  SHA512_CTX s2;
  ASSERT_EQ(SHA384_Init_from_state(&s2, h5, n), 1);
  SHA384_Update(&s2, msg.data() + 128, 72);
  SHA384_Final(got, &s2);
  uint8_t want384[48];
  SHA384(msg.data(), 200, want384);
  EXPECT_EQ(memcmp(got, want384, 48), 0);
  // The SHA-512 family counts bits in two 64-bit halves but n holds only one, so a state with a
  // nonzero high half cannot be exported.
  s.bit_count_hi = 1;
  EXPECT_EQ(SHA384_get_state(&s, h5, &n), 0);

  // Transforms compress without touching the count.
  SHA256_Init(&c);
  SHA256_TransformBlocks(&c, msg.data(), 2);
  EXPECT_EQ(c.bit_count_lo, 0u);
  SHA256_CTX e;
  SHA256_Init(&e);
  SHA256_Transform(&e, msg.data());
  SHA256_Transform(&e, msg.data() + 64);
  // Only the chaining words are compared: one call over two blocks must equal two calls over one
  // block each.
  EXPECT_EQ(memcmp(c.h, e.h, 32), 0);
}

// Three bytes are already buffered, so an update that disturbed the buffer or the count would
// show. The whole records are compared, and a null pointer is accepted because the length is 0.
TEST(ShaTest, ZeroLengthUpdateChangesNothing) {
  SHA_CTX a, b;
  SHA1_Init(&a);
  SHA1_Update(&a, kAbc, 3);
  b = a;
  EXPECT_EQ(SHA1_Update(&a, nullptr, 0), 1);
  EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
}

}  // namespace
