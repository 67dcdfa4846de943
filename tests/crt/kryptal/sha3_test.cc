// The Keccak sponge: parameters, splits, phases, refused states and the four-way batch.

#include <openssl/sha3.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include "fipsmodule/sha3/internal.h"
#include "test_util.h"

namespace {

using kryptal_test::Hex;

TEST(Sha3Test, InitAcceptsOnlyTheStandardSizes) {
  KECCAK1600_CTX ctx;
  // Each rate is the 200-byte Keccak state less twice the digest length: for 256 bits, 200 - 2 *
  // 32 = 136.
  const struct {
    size_t bits, rate;
  } good[] = {{224, 144}, {256, 136}, {384, 104}, {512, 72}};
  for (const auto &g : good) {
    ASSERT_EQ(SHA3_Init(&ctx, g.bits), 1);
    EXPECT_EQ(ctx.rate, g.rate);
    EXPECT_EQ(ctx.out_len, g.bits / 8);
    EXPECT_EQ(ctx.pad, 0x06);
  }
  // 225 / 8 and 257 / 8 truncate to 28 and 32, the lengths of real digests, so the check has to
  // look at the bit count before any division to bytes.
  for (size_t bits : {0, 128, 225, 257, 320, 448, 576}) {
    EXPECT_EQ(SHA3_Init(&ctx, bits), 0) << bits;
  }
  EXPECT_EQ(SHA3_Init(nullptr, 256), 0);
  for (size_t rate : {168, 136}) {
    EXPECT_EQ(SHAKE_Init(&ctx, rate), 1);
  }
  // 72, 104 and 144 are good rates for SHA3_Init above, yet SHAKE takes just its own two.
  for (size_t rate : {72, 104, 144, 137, 0}) {
    EXPECT_EQ(SHAKE_Init(&ctx, rate), 0) << rate;
  }
}

TEST(Sha3Test, EverySplitGivesTheOneShotDigest) {
  auto msg = kryptal_test::RandomBytes(400, 5);
  // SHA3-256 has rate 136, so 135, 136 and 137 stop one byte short of a block, exactly on it and
  // one byte past it; 272 is two whole blocks. Length 0 skips the update loop, so a fresh context
  // must finish to the digest of the empty message.
  for (size_t len : {0, 1, 71, 72, 73, 135, 136, 137, 143, 144, 272, 400}) {
    uint8_t want[32];
    ASSERT_NE(SHA3_256(msg.data(), len, want), nullptr);
    // One byte at a time.
    KECCAK1600_CTX ctx;
    SHA3_256_Init(&ctx);
    for (size_t i = 0; i < len; i++) {
      ASSERT_EQ(SHA3_Update(&ctx, msg.data() + i, 1), 1);
    }
    uint8_t got[32];
    ASSERT_EQ(SHA3_Final(got, &ctx), 1);
    EXPECT_EQ(memcmp(got, want, 32), 0) << len;
    // At split 0 the first update is empty. At length 143 = 11 * 13 the last split equals the
    // length, so there the second one is empty too.
    for (size_t split = 0; split <= len; split += 13) {
      SHA3_256_Init(&ctx);
      SHA3_Update(&ctx, msg.data(), split);
      SHA3_Update(&ctx, msg.data() + split, len - split);
      SHA3_Final(got, &ctx);
      EXPECT_EQ(memcmp(got, want, 32), 0) << len << " " << split;
    }
  }
}

TEST(Sha3Test, SqueezeInPiecesEqualsOneFinal) {
  for (size_t rate : {168, 136}) {
    // For rate 168 the pieces end at 1, 8, 16, 183, 351, 520 and 1029, none a multiple of 168.
    // Each later call therefore starts inside a block and must first hand out the bytes left from
    // the one before.
    const size_t pieces[] = {1, 7, 8, rate - 1, rate, rate + 1, 3 * rate + 5};
    size_t total = 0;
    for (size_t p : pieces) total += p;
    std::vector<uint8_t> joined(total), want(total);
    KECCAK1600_CTX ctx;
    ASSERT_EQ(SHAKE_Init(&ctx, rate), 1);
    ASSERT_EQ(SHAKE_Absorb(&ctx, "abc", 3), 1);
    size_t pos = 0;
    for (size_t p : pieces) {
      ASSERT_EQ(SHAKE_Squeeze(joined.data() + pos, &ctx, p), 1);
      pos += p;
    }
    if (rate == 168) {
      SHAKE128(reinterpret_cast<const uint8_t *>("abc"), 3, want.data(), total);
    } else {
      SHAKE256(reinterpret_cast<const uint8_t *>("abc"), 3, want.data(), total);
    }
    EXPECT_EQ(joined, want) << rate;
    // Once squeezing began, absorbing and finishing are refused.
    EXPECT_EQ(SHAKE_Absorb(&ctx, "x", 1), 0);
    // The comparison is already done, so want can serve as the output buffer for calls that are
    // expected to fail.
    EXPECT_EQ(SHAKE_Final(want.data(), &ctx, 4), 0);
    EXPECT_EQ(SHA3_Final(want.data(), &ctx), 0);
  }
}

TEST(Sha3Test, PhasesAndCallsWithNothingToDo) {
  KECCAK1600_CTX ctx;
  uint8_t out[64];
  SHAKE_Init(&ctx, 168);
  EXPECT_EQ(SHA3_Final(out, &ctx), 1);  // out_len 0: nothing to do
  EXPECT_EQ(SHAKE_Final(out, &ctx, 0), 1);
  EXPECT_EQ(SHAKE_Squeeze(out, &ctx, 0), 1);
  // None of the three empty calls above may pad the message or leave the absorbing phase. The real
  // squeeze below depends on that: it must return the stream of the empty message from its first
  // byte.
  EXPECT_EQ(ctx.phase, KECCAK1600_PHASE_ABSORB);
  uint8_t first[32], want[32];
  ASSERT_EQ(SHAKE_Squeeze(first, &ctx, 32), 1);
  SHAKE128(nullptr, 0, want, 32);
  EXPECT_EQ(memcmp(first, want, 32), 0);

  SHAKE_Init(&ctx, 136);
  ASSERT_EQ(SHAKE_Final(out, &ctx, 10), 1);
  // SHAKE_Final ends the output for good. Asking for one more byte is refused, while asking for
  // none still succeeds.
  EXPECT_EQ(SHAKE_Squeeze(out, &ctx, 1), 0);
  EXPECT_EQ(SHAKE_Squeeze(out, &ctx, 0), 1);

  SHA3_512_Init(&ctx);
  ASSERT_EQ(SHA3_Final(out, &ctx), 1);
  // A finished context refuses a second digest and further bytes, but an update of zero bytes
  // still returns 1. Initialising again is what makes it usable.
  EXPECT_EQ(SHA3_Final(out, &ctx), 0);
  EXPECT_EQ(SHA3_Update(&ctx, "a", 1), 0);
  EXPECT_EQ(SHA3_Update(&ctx, "a", 0), 1);
  ASSERT_EQ(SHA3_512_Init(&ctx), 1);
  EXPECT_EQ(SHA3_Update(&ctx, "a", 1), 1);

  // The context was set up again just above and has only absorbed, so its phase does not explain
  // this refusal: the null output does.
  EXPECT_EQ(SHA3_Final(nullptr, &ctx), 0);
  EXPECT_EQ(SHA3_Update(&ctx, nullptr, 1), 0);
  EXPECT_EQ(SHA3_Update(nullptr, "a", 1), 0);
}

TEST(Sha3Test, ClearedContextIsRefusedAndUntouched) {
  KECCAK1600_CTX ctx;
  memset(&ctx, 0, sizeof(ctx));
  KECCAK1600_CTX before = ctx;
  uint8_t out[32];
  // The fill pattern exposes a refused call that writes to its output; the copy in before does the
  // same for the context.
  memset(out, 0xab, sizeof(out));
  EXPECT_EQ(SHA3_Update(&ctx, "abc", 3), 0);
  EXPECT_EQ(KeccakSponge_Absorb(&ctx, "abc", 3), 0);
  EXPECT_EQ(SHAKE_Final(out, &ctx, 16), 0);
  EXPECT_EQ(SHAKE_Squeeze(out, &ctx, 16), 0);
  EXPECT_EQ(KeccakSponge_AbsorbFinal(&ctx), 0);
  EXPECT_EQ(Keccak256_Update(&ctx, "abc", 3), 0);
  EXPECT_EQ(memcmp(&ctx, &before, sizeof(ctx)), 0);
  for (uint8_t b : out) {
    EXPECT_EQ(b, 0xab);
  }
  // Nothing to do still succeeds.
  EXPECT_EQ(SHA3_Final(out, &ctx), 1);
  EXPECT_EQ(SHA3_Update(&ctx, "abc", 0), 1);
  EXPECT_EQ(SHAKE_Squeeze(out, &ctx, 0), 1);
}

TEST(Sha3Test, PaddingByteSharedWithTheFinalBit) {
  // rate - 1 bytes put the pad byte and 0x80 into one byte; check against the one-shots,
  // which themselves agree with the outside oracle.
  KECCAK1600_CTX ctx;
  SHA3_256_Init(&ctx);
  std::vector<uint8_t> msg(135, 0x11);
  SHA3_Update(&ctx, msg.data(), msg.size());
  KECCAK1600_CTX probe = ctx;
  ASSERT_EQ(KeccakSponge_AbsorbFinal(&probe), 1);
  // The SHA-3 pad byte 0x06 and the closing 0x80 fall on the last byte of the block: 0x06 | 0x80 =
  // 0x86. The padded block can still be read from buf after KeccakSponge_AbsorbFinal.
  EXPECT_EQ(probe.buf[135], 0x86);
  Keccak256_Init(&ctx);
  Keccak256_Update(&ctx, msg.data(), msg.size());
  probe = ctx;
  ASSERT_EQ(KeccakSponge_AbsorbFinal(&probe), 1);
  // Keccak-256 pads with 0x01 where SHA-3 uses 0x06, hence 0x01 | 0x80 = 0x81.
  EXPECT_EQ(probe.buf[135], 0x81);
}

TEST(Sha3Test, Keccak256KnownAnswer) {
  uint8_t out[32];
  ASSERT_NE(Keccak256(nullptr, 0, out), nullptr);
  EXPECT_EQ(Hex(out, 32), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  // A null message is accepted above with length 0 and refused here with length 1.
  EXPECT_EQ(Keccak256(nullptr, 1, out), nullptr);
  EXPECT_EQ(SHA3_256(nullptr, 1, out), nullptr);
  // The one-shots return their output pointer, so null means failure. A null output is refused
  // even when no bytes are asked for.
  EXPECT_EQ(SHAKE128(nullptr, 0, nullptr, 0), nullptr);
  EXPECT_EQ(SHAKE256(nullptr, 0, out, 0), out);
}

void CheckFourWay(bool allow_avx2) {
  const uint32_t saved = OPENSSL_ia32cap_P[2];
  if (!allow_avx2) {
    // Bit 5 of this word is AVX2. With it cleared, the four-way functions have to take their path
    // without that kernel, even on a processor that has it.
    OPENSSL_ia32cap_P[2] &= ~(1u << 5);
  }
  for (size_t rate : {168, 136}) {
    for (size_t len : {size_t{0}, rate - 1, rate, rate + 1, 3 * rate + 2}) {
      std::vector<uint8_t> in[4];
      for (int k = 0; k < 4; k++) {
        // Each lane gets its own seed, so swapped lanes give a mismatch. The extra byte is not
        // hashed; it keeps the vector from being empty at length 0.
        in[k] = kryptal_test::RandomBytes(len + 1, static_cast<uint32_t>(len * 4 + k));
      }
      KECCAK1600_CTX_x4 state;
      SHAKE_Init_x4(state);
      if (rate == 168) {
        SHAKE128_Absorb_once_x4(state, in[0].data(), in[1].data(), in[2].data(), in[3].data(),
                                len);
      } else {
        SHAKE256_Absorb_once_x4(state, in[0].data(), in[1].data(), in[2].data(), in[3].data(),
                                len);
      }
      std::vector<uint8_t> out[4];
      for (auto &o : out) o.resize(3 * rate);
      auto squeeze = rate == 168 ? SHAKE128_Squeezeblocks_x4 : SHAKE256_Squeezeblocks_x4;
      squeeze(out[0].data(), out[1].data(), out[2].data(), out[3].data(), state, 1);
      // The second call must go on from the state the first one left: one block and then two have
      // to equal a single output of 3 * rate bytes.
      squeeze(out[0].data() + rate, out[1].data() + rate, out[2].data() + rate,
              out[3].data() + rate, state, 2);
      for (int k = 0; k < 4; k++) {
        std::vector<uint8_t> want(3 * rate);
        (rate == 168 ? SHAKE128 : SHAKE256)(in[k].data(), len, want.data(), want.size());
        EXPECT_EQ(out[k], want) << "rate " << rate << " len " << len << " lane " << k
                                << (allow_avx2 ? " avx2" : " scalar");
      }
    }
  }
  for (size_t out_len : {size_t{0}, size_t{136}, size_t{137}, size_t{272}}) {
    std::vector<uint8_t> in = kryptal_test::RandomBytes(66, 1);
    std::vector<uint8_t> outs[4];
    // One byte more than requested is filled with 0xcc here and in want, so comparing whole
    // vectors also catches a write past out_len. At 137 the last block is needed for a single
    // byte.
    for (auto &o : outs) o.assign(out_len + 1, 0xcc);
    ASSERT_EQ(SHAKE256_x4(in.data(), in.data(), in.data(), in.data(), in.size(), outs[0].data(),
                          outs[1].data(), outs[2].data(), outs[3].data(), out_len),
              1);
    std::vector<uint8_t> want(out_len + 1, 0xcc);
    SHAKE256(in.data(), in.size(), want.data(), out_len);
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(outs[k], want) << out_len;
    }
  }
  OPENSSL_ia32cap_P[2] = saved;
}

TEST(Sha3Test, FourWayMatchesSingleStateWithAndWithoutAvx2) {
  // This pass needs no AVX2, so it comes before the skip and runs on every processor.
  CheckFourWay(false);
  if (!__builtin_cpu_supports("avx2")) {
    GTEST_SKIP() << "four-way AVX2 kernel skipped: this processor lacks AVX2";
  }
  CheckFourWay(true);
}

TEST(Sha3Test, FourWayKernelEqualsFourPermutations) {
  if (!__builtin_cpu_supports("avx2")) {
    GTEST_SKIP() << "four-way AVX2 kernel skipped: this processor lacks AVX2";
  }
  // Four states of 25 words of 8 bytes make 800 bytes.
  std::vector<uint8_t> bytes = kryptal_test::RandomBytes(800, 77);
  uint64_t a[100], b[100];
  memcpy(a, bytes.data(), 800);
  memcpy(b, bytes.data(), 800);
  // The kernel permutes all four states in place. They lie one after another, not interleaved, so
  // state k starts at word 25 * k, as the loop below assumes.
  sha3_keccak4_f1600_alt(a, iotas, keccak_rho8, keccak_rho56);
  for (int k = 0; k < 4; k++) {
    KeccakF1600(b + 25 * k);
  }
  EXPECT_EQ(memcmp(a, b, 800), 0);
}

}  // namespace
