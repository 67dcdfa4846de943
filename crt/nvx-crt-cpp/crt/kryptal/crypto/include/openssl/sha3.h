/*
 * SHA-3, SHAKE and the older Keccak-256 hashing, built on one Keccak sponge with a 1600-bit state.
 * Input is absorbed in rate-sized blocks into the lanes, a padding byte closes the message, and
 * output is then squeezed from the same lanes; the variants differ in rate, padding byte and
 * output length. A context is initialised once, fed through the Update or Absorb calls and read
 * through Final or Squeeze, with the phase field recording how far it has come. A separate set of
 * calls runs four SHAKE instances side by side on inputs of equal length.
 */
#ifndef KRYPTAL_HEADER_SHA3_H
#define KRYPTAL_HEADER_SHA3_H

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* The state is a 5 by 5 grid of 64-bit lanes: 25 lanes times 64 bits gives the 1600 bits below. */
#define KECCAK1600_ROWS 5
#define KECCAK1600_WIDTH 1600
#define KECCAK1600_LANES 25
/* The largest rate in use, that of SHAKE128. It sizes buf in the record, so a larger rate would
   not fit there. */
#define KECCAK1600_MAX_RATE 168

#define SHA3_224_DIGEST_BITLENGTH 224
#define SHA3_256_DIGEST_BITLENGTH 256
#define SHA3_384_DIGEST_BITLENGTH 384
#define SHA3_512_DIGEST_BITLENGTH 512
/* The SHA-3 rate follows from the digest length as 200 minus twice that length in bytes: 28 gives
   144, 32 gives 136, 48 gives 104 and 64 gives 72. */
#define SHA3_224_DIGEST_LENGTH 28
#define SHA3_256_DIGEST_LENGTH 32
#define SHA3_384_DIGEST_LENGTH 48
#define SHA3_512_DIGEST_LENGTH 64
/* Holds the SHA-3 domain bits together with the first padding bit; the last byte of the block also
   gets 0x80. If only one byte is free, the two merge into 0x86. */
#define SHA3_PAD_CHAR 0x06
/* SHAKE uses a longer domain suffix, so it never pads a message the way SHA-3 does, even at the
   same rate. */
#define SHAKE_PAD_CHAR 0x1F
/* No domain bits, only the first padding bit. This is why Keccak-256 and SHA3-256 give different
   digests for the same input. */
#define KECCAK_PAD_CHAR 0x01
/* 200 state bytes less a capacity of 32 bytes, twice the 128-bit security level. */
#define SHAKE128_BLOCKSIZE 168
/* 200 less a capacity of 64 bytes, the same rate as SHA3-256. */
#define SHAKE256_BLOCKSIZE 136
#define KECCAK256_DIGEST_LENGTH 32

/* Absorbing must be over before output starts, because input added after a squeeze would no longer
   be part of the padded message. */
#define KECCAK1600_PHASE_ABSORB 0
#define KECCAK1600_PHASE_SQUEEZE 1
#define KECCAK1600_PHASE_FINAL 2

/* The Keccak sponge: 25 lanes, rate, output length, buffered bytes and phase. */
struct keccak_st {
  uint64_t lanes[KECCAK1600_LANES];
  /* Block size in bytes for this variant; it must not exceed the 168 bytes of buf. */
  size_t rate;
  size_t out_len;
  /* Bytes held in buf. With a rate of 136, a 300-byte message fills two blocks and leaves 28 here. */
  size_t buf_len;
  uint8_t buf[KECCAK1600_MAX_RATE];
  /* The domain and padding byte, stored so that shared finishing code can close SHA-3, SHAKE and
     Keccak messages alike. */
  uint8_t pad;
  uint8_t phase;
};

/* Four plain Keccak states one after the other. */
typedef uint64_t KECCAK1600_CTX_x4[4 * KECCAK1600_LANES];

/* Permutes the 25 lanes in place; it knows nothing of rate or padding. */
OPENSSL_EXPORT void KeccakF1600(uint64_t lanes[KECCAK1600_LANES]);
OPENSSL_EXPORT size_t Keccak1600_Absorb(uint64_t lanes[KECCAK1600_LANES], const uint8_t *in,
                                        size_t len, size_t rate);
/* permute_first separates the first output block, readable straight after the last absorb, from a
   continued squeeze, where the lanes must be permuted before they give fresh bytes. */
OPENSSL_EXPORT void Keccak1600_Squeeze(uint64_t lanes[KECCAK1600_LANES], uint8_t *out,
                                       size_t len, size_t rate, int permute_first);
OPENSSL_EXPORT void KeccakSponge_Reset(KECCAK1600_CTX *ctx);
OPENSSL_EXPORT int KeccakSponge_Absorb(KECCAK1600_CTX *ctx, const void *in, size_t len);
OPENSSL_EXPORT int KeccakSponge_AbsorbFinal(KECCAK1600_CTX *ctx);

/* Takes the digest size in bits, such as 256, whereas the length constants and len arguments
   elsewhere are in bytes. */
OPENSSL_EXPORT int SHA3_Init(KECCAK1600_CTX *ctx, size_t bit_len);
OPENSSL_EXPORT int SHA3_224_Init(KECCAK1600_CTX *ctx);
OPENSSL_EXPORT int SHA3_256_Init(KECCAK1600_CTX *ctx);
OPENSSL_EXPORT int SHA3_384_Init(KECCAK1600_CTX *ctx);
OPENSSL_EXPORT int SHA3_512_Init(KECCAK1600_CTX *ctx);
OPENSSL_EXPORT int SHA3_Update(KECCAK1600_CTX *ctx, const void *data, size_t len);
OPENSSL_EXPORT int SHA3_224_Update(KECCAK1600_CTX *ctx, const void *data, size_t len);
OPENSSL_EXPORT int SHA3_256_Update(KECCAK1600_CTX *ctx, const void *data, size_t len);
OPENSSL_EXPORT int SHA3_384_Update(KECCAK1600_CTX *ctx, const void *data, size_t len);
OPENSSL_EXPORT int SHA3_512_Update(KECCAK1600_CTX *ctx, const void *data, size_t len);
OPENSSL_EXPORT int SHA3_Final(uint8_t *md, KECCAK1600_CTX *ctx);
OPENSSL_EXPORT int SHA3_224_Final(uint8_t *md, KECCAK1600_CTX *ctx);
OPENSSL_EXPORT int SHA3_256_Final(uint8_t *md, KECCAK1600_CTX *ctx);
OPENSSL_EXPORT int SHA3_384_Final(uint8_t *md, KECCAK1600_CTX *ctx);
OPENSSL_EXPORT int SHA3_512_Final(uint8_t *md, KECCAK1600_CTX *ctx);
OPENSSL_EXPORT uint8_t *SHA3_224(const uint8_t *data, size_t len, uint8_t *out);
OPENSSL_EXPORT uint8_t *SHA3_256(const uint8_t *data, size_t len, uint8_t *out);
OPENSSL_EXPORT uint8_t *SHA3_384(const uint8_t *data, size_t len, uint8_t *out);
OPENSSL_EXPORT uint8_t *SHA3_512(const uint8_t *data, size_t len, uint8_t *out);

OPENSSL_EXPORT int SHAKE_Init(KECCAK1600_CTX *ctx, size_t block_size);
OPENSSL_EXPORT int SHAKE_Absorb(KECCAK1600_CTX *ctx, const void *data, size_t len);
/* Takes the whole output in one call, whereas SHAKE_Squeeze is the call for drawing output in
   several pieces. */
OPENSSL_EXPORT int SHAKE_Final(uint8_t *md, KECCAK1600_CTX *ctx, size_t len);
OPENSSL_EXPORT int SHAKE_Squeeze(uint8_t *md, KECCAK1600_CTX *ctx, size_t len);
OPENSSL_EXPORT uint8_t *SHAKE128(const uint8_t *data, size_t in_len, uint8_t *out,
                                 size_t out_len);
OPENSSL_EXPORT uint8_t *SHAKE256(const uint8_t *data, size_t in_len, uint8_t *out,
                                 size_t out_len);

OPENSSL_EXPORT int Keccak256_Init(KECCAK1600_CTX *ctx);
OPENSSL_EXPORT int Keccak256_Update(KECCAK1600_CTX *ctx, const void *data, size_t len);
OPENSSL_EXPORT int Keccak256_Final(uint8_t *md, KECCAK1600_CTX *ctx);
OPENSSL_EXPORT uint8_t *Keccak256(const uint8_t *data, size_t len, uint8_t *out);

/* One in_len serves the four inputs, so they must be equally long. The state of instance i starts
   at ctx[25 * i]. */
OPENSSL_EXPORT void Keccak1600_Absorb_once_x4(uint64_t *ctx, const uint8_t *in0,
                                              const uint8_t *in1, const uint8_t *in2,
                                              const uint8_t *in3, size_t in_len, size_t rate,
                                              uint8_t pad);
/* Writes whole blocks: num_blocks = 3 at rate 168 puts 504 bytes in each of the four outputs. */
OPENSSL_EXPORT void Keccak1600_Squeezeblocks_x4(uint64_t *ctx, uint8_t *out0, uint8_t *out1,
                                                uint8_t *out2, uint8_t *out3, size_t num_blocks,
                                                size_t rate);
OPENSSL_EXPORT int SHAKE_Init_x4(KECCAK1600_CTX_x4 ctx);
OPENSSL_EXPORT int SHAKE128_Absorb_once_x4(KECCAK1600_CTX_x4 ctx, const void *in0,
                                           const void *in1, const void *in2, const void *in3,
                                           size_t len);
OPENSSL_EXPORT int SHAKE256_Absorb_once_x4(KECCAK1600_CTX_x4 ctx, const void *in0,
                                           const void *in1, const void *in2, const void *in3,
                                           size_t len);
OPENSSL_EXPORT int SHAKE128_Squeezeblocks_x4(uint8_t *out0, uint8_t *out1, uint8_t *out2,
                                             uint8_t *out3, KECCAK1600_CTX_x4 ctx,
                                             size_t blks);
OPENSSL_EXPORT int SHAKE256_Squeezeblocks_x4(uint8_t *out0, uint8_t *out1, uint8_t *out2,
                                             uint8_t *out3, KECCAK1600_CTX_x4 ctx,
                                             size_t blks);
/* Here out_len is in bytes and need not be a multiple of the 136-byte rate, unlike the block-wise
   squeeze above. */
OPENSSL_EXPORT int SHAKE256_x4(const uint8_t *in0, const uint8_t *in1, const uint8_t *in2,
                               const uint8_t *in3, size_t in_len, uint8_t *out0, uint8_t *out1,
                               uint8_t *out2, uint8_t *out3, size_t out_len);

#if defined(__cplusplus)
}
#endif

#endif
