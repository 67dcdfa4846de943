/* The Keccak-f[1600] permutation, one state at a time or four at once with AVX2. */

#include <openssl/sha3.h>

#include "../../internal.h"
#include "internal.h"

/* Applies the 24 rounds of the permutation to states of 25 lanes, either to one state in scalar
   variables or to four consecutive states held in AVX2 vectors. Both kernels take the same course:
   copy the lanes into the a variables, run pairs of rounds that go from a to e and back, then
   write the array again. The absorb loop shares the scalar macros, so the state stays in local
   variables between blocks. The four-way entry picks its kernel at run time and passes it the
   tables defined here. */
__attribute__((aligned(64))) const uint64_t iotas[24] = {
    UINT64_C(0x0000000000000001),
    UINT64_C(0x0000000000008082),
    UINT64_C(0x800000000000808a),
    UINT64_C(0x8000000080008000),
    UINT64_C(0x000000000000808b),
    UINT64_C(0x0000000080000001),
    UINT64_C(0x8000000080008081),
    UINT64_C(0x8000000000008009),
    UINT64_C(0x000000000000008a),
    UINT64_C(0x0000000000000088),
    UINT64_C(0x0000000080008009),
    UINT64_C(0x000000008000000a),
    UINT64_C(0x000000008000808b),
    UINT64_C(0x800000000000008b),
    UINT64_C(0x8000000000008089),
    UINT64_C(0x8000000000008003),
    UINT64_C(0x8000000000008002),
    UINT64_C(0x8000000000000080),
    UINT64_C(0x000000000000800a),
    UINT64_C(0x800000008000000a),
    UINT64_C(0x8000000080008081),
    UINT64_C(0x8000000000008080),
    UINT64_C(0x0000000080000001),
    UINT64_C(0x8000000080008008)
};

/* Byte shuffles for the two rho offsets that are whole bytes. */
__attribute__((aligned(32))) const uint8_t keccak_rho8[32] = {
    7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14,
    7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14,
};
/* A left rotation by 56 bits is a right rotation by one byte, so result byte 0 comes from source
   byte 1 and byte 7 from byte 0. The 16-byte pattern appears twice because AVX2 byte shuffles work
   within each 128-bit half. */
__attribute__((aligned(32))) const uint8_t keccak_rho56[32] = {
    1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8,
    1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8,
};

#include "keccak_round.inc"

/* The two-digit suffix is the lane's index in the state array. The load, store and complement
   macros name a00 to a24 literally, so their users must declare the set with prefix a first. */
#define KECCAK_DECLARE_LANES(p, T)                                                   \
  T p##00, p##01, p##02, p##03, p##04, p##05, p##06, p##07, p##08, p##09, p##10,     \
      p##11, p##12, p##13, p##14, p##15, p##16, p##17, p##18, p##19, p##20, p##21,   \
      p##22, p##23, p##24

#define KECCAK_LOAD_LANES(A)                                                   \
  a00 = A[0], a01 = A[1], a02 = A[2], a03 = A[3], a04 = A[4];                  \
  a05 = A[5], a06 = A[6], a07 = A[7], a08 = A[8], a09 = A[9];                  \
  a10 = A[10], a11 = A[11], a12 = A[12], a13 = A[13], a14 = A[14];             \
  a15 = A[15], a16 = A[16], a17 = A[17], a18 = A[18], a19 = A[19];             \
  a20 = A[20], a21 = A[21], a22 = A[22], a23 = A[23], a24 = A[24]

#define KECCAK_STORE_LANES(A)                                                  \
  A[0] = a00, A[1] = a01, A[2] = a02, A[3] = a03, A[4] = a04;                  \
  A[5] = a05, A[6] = a06, A[7] = a07, A[8] = a08, A[9] = a09;                  \
  A[10] = a10, A[11] = a11, A[12] = a12, A[13] = a13, A[14] = a14;             \
  A[15] = a15, A[16] = a16, A[17] = a17, A[18] = a18, A[19] = a19;             \
  A[20] = a20, A[21] = a21, A[22] = a22, A[23] = a23, A[24] = a24

/* Lanes 1, 2, 8, 12, 17 and 20 stay complemented during the rounds. */
#define KECCAK_COMPLEMENT_LANES() \
  a01 = ~a01, a02 = ~a02, a08 = ~a08, a12 = ~a12, a17 = ~a17, a20 = ~a20

/* Two rounds per pass: a into e, then e back into a. */
#define KECCAK_ROUNDS(rc)              \
  for (int i = 0; i < 24; i += 2) {    \
    KECCAK_ROUND_AE((rc)[i]);          \
    KECCAK_ROUND_EA((rc)[i + 1]);      \
  }

/* Updates A in place. |rc| must hold 24 constants, since the last pass reads rc[22] and rc[23]. */
void sha3_keccak_f1600(uint64_t A[KECCAK1600_LANES], const uint64_t *rc) {
  KECCAK_DECLARE_LANES(a, uint64_t);
  KECCAK_DECLARE_LANES(e, uint64_t);
  KECCAK_LOAD_LANES(A);
  KECCAK_COMPLEMENT_LANES();
  KECCAK_ROUNDS(rc);
  /* Inverting the same six lanes a second time restores their true values, so this call must pair
     with the one before the rounds. */
  KECCAK_COMPLEMENT_LANES();
  KECCAK_STORE_LANES(A);
}

/* Takes |lanes| and |in| from the enclosing function. Lanes at or beyond the rate receive no
   input: with a rate of 136, |lanes| is 17, so lanes 0 to 16 are XORed and 17 to 24 are skipped. */
#define KECCAK_XOR_LANE(n, var) \
  if ((n) < lanes) {            \
    var ^= CRYPTO_load_u64_le(in + 8 * (n)); \
  }

/* Absorbs whole blocks with the state kept in registers from one block to the next (XOR
 * commutes with the complemented representation, so input goes straight in). */
size_t keccak_absorb_blocks(uint64_t A[KECCAK1600_LANES], const uint8_t *in, size_t len,
                            size_t rate) {
  /* The rate must be a non-zero multiple of 8: input is taken in whole lanes, and the loop below
     ends only because each pass shortens |len| by the rate. */
  const size_t lanes = rate / 8;
  KECCAK_DECLARE_LANES(a, uint64_t);
  KECCAK_DECLARE_LANES(e, uint64_t);
  KECCAK_LOAD_LANES(A);
  KECCAK_COMPLEMENT_LANES();
  while (len >= rate) {
    a00 ^= CRYPTO_load_u64_le(in);
    KECCAK_XOR_LANE(1, a01) KECCAK_XOR_LANE(2, a02) KECCAK_XOR_LANE(3, a03)
    KECCAK_XOR_LANE(4, a04) KECCAK_XOR_LANE(5, a05) KECCAK_XOR_LANE(6, a06)
    KECCAK_XOR_LANE(7, a07) KECCAK_XOR_LANE(8, a08) KECCAK_XOR_LANE(9, a09)
    KECCAK_XOR_LANE(10, a10) KECCAK_XOR_LANE(11, a11) KECCAK_XOR_LANE(12, a12)
    KECCAK_XOR_LANE(13, a13) KECCAK_XOR_LANE(14, a14) KECCAK_XOR_LANE(15, a15)
    KECCAK_XOR_LANE(16, a16) KECCAK_XOR_LANE(17, a17) KECCAK_XOR_LANE(18, a18)
    KECCAK_XOR_LANE(19, a19) KECCAK_XOR_LANE(20, a20) KECCAK_XOR_LANE(21, a21)
    KECCAK_XOR_LANE(22, a22) KECCAK_XOR_LANE(23, a23) KECCAK_XOR_LANE(24, a24)
    KECCAK_ROUNDS(iotas);
    in += rate;
    len -= rate;
  }
  KECCAK_COMPLEMENT_LANES();
  KECCAK_STORE_LANES(A);
  /* The remainder is smaller than the rate and has not been read. For example, 300 bytes at a rate
     of 136 absorb two blocks and return 28. */
  return len;
}

void KeccakF1600(uint64_t A[KECCAK1600_LANES]) { sha3_keccak_f1600(A, iotas); }

#if defined(__x86_64__)
#include <immintrin.h>

/* Four states side by side: vector i holds lane i of states 0 to 3. */
__attribute__((target("avx2"))) void sha3_keccak4_f1600_alt(uint64_t *A, const uint64_t *rc,
                                                            const uint8_t *rho8_mask,
                                                            const uint8_t *rho56_mask) {
  const __m256i rho8 = _mm256_loadu_si256((const __m256i *)rho8_mask);
  const __m256i rho56 = _mm256_loadu_si256((const __m256i *)rho56_mask);
  __m256i lanes[KECCAK1600_LANES];
  for (int i = 0; i < KECCAK1600_LANES; i++) {
    /* The intrinsic takes its highest element first, so state 3 is listed first and state 0 lands
       in element 0. State s starts at A[25 * s]. */
    lanes[i] = _mm256_set_epi64x((long long)A[75 + i], (long long)A[50 + i],
                                 (long long)A[25 + i], (long long)A[i]);
  }
  KECCAK_DECLARE_LANES(a, __m256i);
  KECCAK_DECLARE_LANES(e, __m256i);
  a00 = lanes[0], a01 = lanes[1], a02 = lanes[2], a03 = lanes[3], a04 = lanes[4];
  a05 = lanes[5], a06 = lanes[6], a07 = lanes[7], a08 = lanes[8], a09 = lanes[9];
  a10 = lanes[10], a11 = lanes[11], a12 = lanes[12], a13 = lanes[13], a14 = lanes[14];
  a15 = lanes[15], a16 = lanes[16], a17 = lanes[17], a18 = lanes[18], a19 = lanes[19];
  a20 = lanes[20], a21 = lanes[21], a22 = lanes[22], a23 = lanes[23], a24 = lanes[24];
  /* No lanes are complemented on this path, so the vector rounds work on the true lane values. */
  for (int i = 0; i < 24; i += 2) {
    const __m256i rc0 = _mm256_set1_epi64x((long long)rc[i]);
    const __m256i rc1 = _mm256_set1_epi64x((long long)rc[i + 1]);
    KECCAK4_ROUND_AE(rc0);
    KECCAK4_ROUND_EA(rc1);
  }
  lanes[0] = a00, lanes[1] = a01, lanes[2] = a02, lanes[3] = a03, lanes[4] = a04;
  lanes[5] = a05, lanes[6] = a06, lanes[7] = a07, lanes[8] = a08, lanes[9] = a09;
  lanes[10] = a10, lanes[11] = a11, lanes[12] = a12, lanes[13] = a13, lanes[14] = a14;
  lanes[15] = a15, lanes[16] = a16, lanes[17] = a17, lanes[18] = a18, lanes[19] = a19;
  lanes[20] = a20, lanes[21] = a21, lanes[22] = a22, lanes[23] = a23, lanes[24] = a24;
  for (int i = 0; i < KECCAK1600_LANES; i++) {
    __attribute__((aligned(32))) uint64_t tmp[4];
    /* The aligned store needs a 32-byte boundary, which the attribute on |tmp| provides. Element 0
       goes back to state 0, mirroring the load. */
    _mm256_store_si256((__m256i *)tmp, lanes[i]);
    A[i] = tmp[0];
    A[25 + i] = tmp[1];
    A[50 + i] = tmp[2];
    A[75 + i] = tmp[3];
  }
}
#endif

/* |A| must hold 100 lanes, the four states back to back; both branches leave the same layout. */
void keccak_f1600_x4(uint64_t *A) {
#if defined(__x86_64__)
  /* The vector kernel is compiled for AVX2 whatever the rest of the build targets, so it may run
     only after this check; on a processor without AVX2 its instructions would fault. */
  if (CRYPTO_is_AVX2_capable()) {
    sha3_keccak4_f1600_alt(A, iotas, keccak_rho8, keccak_rho56);
    return;
  }
#endif
  sha3_keccak_f1600(A, iotas);
  sha3_keccak_f1600(A + 25, iotas);
  sha3_keccak_f1600(A + 50, iotas);
  sha3_keccak_f1600(A + 75, iotas);
}
