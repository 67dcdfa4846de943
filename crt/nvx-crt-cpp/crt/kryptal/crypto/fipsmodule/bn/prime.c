/* Prime generation, trial division, the constant-time Miller-Rabin test with a blinded number
 * of rounds, the enhanced Miller-Rabin test and the progress callbacks. */

#include <openssl/bn.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* The first 1,024 primes. */
static const uint16_t kPrimes[1024] = {
    2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37,
    41, 43, 47, 53, 59, 61, 67, 71, 73, 79, 83, 89,
    97, 101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151,
    157, 163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223,
    227, 229, 233, 239, 241, 251, 257, 263, 269, 271, 277, 281,
    283, 293, 307, 311, 313, 317, 331, 337, 347, 349, 353, 359,
    367, 373, 379, 383, 389, 397, 401, 409, 419, 421, 431, 433,
    439, 443, 449, 457, 461, 463, 467, 479, 487, 491, 499, 503,
    509, 521, 523, 541, 547, 557, 563, 569, 571, 577, 587, 593,
    599, 601, 607, 613, 617, 619, 631, 641, 643, 647, 653, 659,
    661, 673, 677, 683, 691, 701, 709, 719, 727, 733, 739, 743,
    751, 757, 761, 769, 773, 787, 797, 809, 811, 821, 823, 827,
    829, 839, 853, 857, 859, 863, 877, 881, 883, 887, 907, 911,
    919, 929, 937, 941, 947, 953, 967, 971, 977, 983, 991, 997,
    1009, 1013, 1019, 1021, 1031, 1033, 1039, 1049, 1051, 1061, 1063, 1069,
    1087, 1091, 1093, 1097, 1103, 1109, 1117, 1123, 1129, 1151, 1153, 1163,
    1171, 1181, 1187, 1193, 1201, 1213, 1217, 1223, 1229, 1231, 1237, 1249,
    1259, 1277, 1279, 1283, 1289, 1291, 1297, 1301, 1303, 1307, 1319, 1321,
    1327, 1361, 1367, 1373, 1381, 1399, 1409, 1423, 1427, 1429, 1433, 1439,
    1447, 1451, 1453, 1459, 1471, 1481, 1483, 1487, 1489, 1493, 1499, 1511,
    1523, 1531, 1543, 1549, 1553, 1559, 1567, 1571, 1579, 1583, 1597, 1601,
    1607, 1609, 1613, 1619, 1621, 1627, 1637, 1657, 1663, 1667, 1669, 1693,
    1697, 1699, 1709, 1721, 1723, 1733, 1741, 1747, 1753, 1759, 1777, 1783,
    1787, 1789, 1801, 1811, 1823, 1831, 1847, 1861, 1867, 1871, 1873, 1877,
    1879, 1889, 1901, 1907, 1913, 1931, 1933, 1949, 1951, 1973, 1979, 1987,
    1993, 1997, 1999, 2003, 2011, 2017, 2027, 2029, 2039, 2053, 2063, 2069,
    2081, 2083, 2087, 2089, 2099, 2111, 2113, 2129, 2131, 2137, 2141, 2143,
    2153, 2161, 2179, 2203, 2207, 2213, 2221, 2237, 2239, 2243, 2251, 2267,
    2269, 2273, 2281, 2287, 2293, 2297, 2309, 2311, 2333, 2339, 2341, 2347,
    2351, 2357, 2371, 2377, 2381, 2383, 2389, 2393, 2399, 2411, 2417, 2423,
    2437, 2441, 2447, 2459, 2467, 2473, 2477, 2503, 2521, 2531, 2539, 2543,
    2549, 2551, 2557, 2579, 2591, 2593, 2609, 2617, 2621, 2633, 2647, 2657,
    2659, 2663, 2671, 2677, 2683, 2687, 2689, 2693, 2699, 2707, 2711, 2713,
    2719, 2729, 2731, 2741, 2749, 2753, 2767, 2777, 2789, 2791, 2797, 2801,
    2803, 2819, 2833, 2837, 2843, 2851, 2857, 2861, 2879, 2887, 2897, 2903,
    2909, 2917, 2927, 2939, 2953, 2957, 2963, 2969, 2971, 2999, 3001, 3011,
    3019, 3023, 3037, 3041, 3049, 3061, 3067, 3079, 3083, 3089, 3109, 3119,
    3121, 3137, 3163, 3167, 3169, 3181, 3187, 3191, 3203, 3209, 3217, 3221,
    3229, 3251, 3253, 3257, 3259, 3271, 3299, 3301, 3307, 3313, 3319, 3323,
    3329, 3331, 3343, 3347, 3359, 3361, 3371, 3373, 3389, 3391, 3407, 3413,
    3433, 3449, 3457, 3461, 3463, 3467, 3469, 3491, 3499, 3511, 3517, 3527,
    3529, 3533, 3539, 3541, 3547, 3557, 3559, 3571, 3581, 3583, 3593, 3607,
    3613, 3617, 3623, 3631, 3637, 3643, 3659, 3671, 3673, 3677, 3691, 3697,
    3701, 3709, 3719, 3727, 3733, 3739, 3761, 3767, 3769, 3779, 3793, 3797,
    3803, 3821, 3823, 3833, 3847, 3851, 3853, 3863, 3877, 3881, 3889, 3907,
    3911, 3917, 3919, 3923, 3929, 3931, 3943, 3947, 3967, 3989, 4001, 4003,
    4007, 4013, 4019, 4021, 4027, 4049, 4051, 4057, 4073, 4079, 4091, 4093,
    4099, 4111, 4127, 4129, 4133, 4139, 4153, 4157, 4159, 4177, 4201, 4211,
    4217, 4219, 4229, 4231, 4241, 4243, 4253, 4259, 4261, 4271, 4273, 4283,
    4289, 4297, 4327, 4337, 4339, 4349, 4357, 4363, 4373, 4391, 4397, 4409,
    4421, 4423, 4441, 4447, 4451, 4457, 4463, 4481, 4483, 4493, 4507, 4513,
    4517, 4519, 4523, 4547, 4549, 4561, 4567, 4583, 4591, 4597, 4603, 4621,
    4637, 4639, 4643, 4649, 4651, 4657, 4663, 4673, 4679, 4691, 4703, 4721,
    4723, 4729, 4733, 4751, 4759, 4783, 4787, 4789, 4793, 4799, 4801, 4813,
    4817, 4831, 4861, 4871, 4877, 4889, 4903, 4909, 4919, 4931, 4933, 4937,
    4943, 4951, 4957, 4967, 4969, 4973, 4987, 4993, 4999, 5003, 5009, 5011,
    5021, 5023, 5039, 5051, 5059, 5077, 5081, 5087, 5099, 5101, 5107, 5113,
    5119, 5147, 5153, 5167, 5171, 5179, 5189, 5197, 5209, 5227, 5231, 5233,
    5237, 5261, 5273, 5279, 5281, 5297, 5303, 5309, 5323, 5333, 5347, 5351,
    5381, 5387, 5393, 5399, 5407, 5413, 5417, 5419, 5431, 5437, 5441, 5443,
    5449, 5471, 5477, 5479, 5483, 5501, 5503, 5507, 5519, 5521, 5527, 5531,
    5557, 5563, 5569, 5573, 5581, 5591, 5623, 5639, 5641, 5647, 5651, 5653,
    5657, 5659, 5669, 5683, 5689, 5693, 5701, 5711, 5717, 5737, 5741, 5743,
    5749, 5779, 5783, 5791, 5801, 5807, 5813, 5821, 5827, 5839, 5843, 5849,
    5851, 5857, 5861, 5867, 5869, 5879, 5881, 5897, 5903, 5923, 5927, 5939,
    5953, 5981, 5987, 6007, 6011, 6029, 6037, 6043, 6047, 6053, 6067, 6073,
    6079, 6089, 6091, 6101, 6113, 6121, 6131, 6133, 6143, 6151, 6163, 6173,
    6197, 6199, 6203, 6211, 6217, 6221, 6229, 6247, 6257, 6263, 6269, 6271,
    6277, 6287, 6299, 6301, 6311, 6317, 6323, 6329, 6337, 6343, 6353, 6359,
    6361, 6367, 6373, 6379, 6389, 6397, 6421, 6427, 6449, 6451, 6469, 6473,
    6481, 6491, 6521, 6529, 6547, 6551, 6553, 6563, 6569, 6571, 6577, 6581,
    6599, 6607, 6619, 6637, 6653, 6659, 6661, 6673, 6679, 6689, 6691, 6701,
    6703, 6709, 6719, 6733, 6737, 6761, 6763, 6779, 6781, 6791, 6793, 6803,
    6823, 6827, 6829, 6833, 6841, 6857, 6863, 6869, 6871, 6883, 6899, 6907,
    6911, 6917, 6947, 6949, 6959, 6961, 6967, 6971, 6977, 6983, 6991, 6997,
    7001, 7013, 7019, 7027, 7039, 7043, 7057, 7069, 7079, 7103, 7109, 7121,
    7127, 7129, 7151, 7159, 7177, 7187, 7193, 7207, 7211, 7213, 7219, 7229,
    7237, 7243, 7247, 7253, 7283, 7297, 7307, 7309, 7321, 7331, 7333, 7349,
    7351, 7369, 7393, 7411, 7417, 7433, 7451, 7457, 7459, 7477, 7481, 7487,
    7489, 7499, 7507, 7517, 7523, 7529, 7537, 7541, 7547, 7549, 7559, 7561,
    7573, 7577, 7583, 7589, 7591, 7603, 7607, 7621, 7639, 7643, 7649, 7669,
    7673, 7681, 7687, 7691, 7699, 7703, 7717, 7723, 7727, 7741, 7753, 7757,
    7759, 7789, 7793, 7817, 7823, 7829, 7841, 7853, 7867, 7873, 7877, 7879,
    7883, 7901, 7907, 7919, 7927, 7933, 7937, 7949, 7951, 7963, 7993, 8009,
    8011, 8017, 8039, 8053, 8059, 8069, 8081, 8087, 8089, 8093, 8101, 8111,
    8117, 8123, 8147, 8161,
};

/* The number of small primes to try on a number of |width| words (index 0, the prime 2, is
 * skipped by every caller). */
static size_t num_trial_division_primes(const BIGNUM *n) {
  return n->width > 16 ? 1024 : 512;
}

/* Miller-Rabin rounds for a number of |bits| bits: the first row whose bound it reaches. */
static int BN_prime_checks_for_size(unsigned bits) {
  static const struct {
    unsigned min_bits;
    int rounds;
  } kRounds[] = {{3747, 3}, {1345, 4}, {476, 5}, {400, 6}, {347, 7}, {308, 8}, {55, 27}};
  for (size_t i = 0; i < sizeof(kRounds) / sizeof(kRounds[0]); i++) {
    if (bits >= kRounds[i].min_bits) {
      return kRounds[i].rounds;
    }
  }
  return 34;
}

/* Rounds below this are never run, whatever the caller asks: the count hides little of the
 * candidate then. */
#define BN_PRIME_CHECKS_BLINDED 16

BN_GENCB *BN_GENCB_new(void) { return OPENSSL_zalloc(sizeof(BN_GENCB)); }

void BN_GENCB_free(BN_GENCB *callback) { OPENSSL_free(callback); }

void BN_GENCB_set(BN_GENCB *callback, int (*f)(int event, int n, BN_GENCB *), void *arg) {
  callback->callback_style = BN_GENCB_STYLE_NEW;
  callback->callback.new_style = f;
  callback->arg = arg;
}

void BN_GENCB_set_old(BN_GENCB *callback, void (*f)(int event, int n, void *), void *arg) {
  callback->callback_style = BN_GENCB_STYLE_OLD;
  callback->callback.old_style = f;
  callback->arg = arg;
}

int BN_GENCB_call(BN_GENCB *callback, int event, int n) {
  if (callback == NULL) {
    return 1;
  }
  switch (callback->callback_style) {
    case BN_GENCB_STYLE_NEW:
      return callback->callback.new_style(event, n, callback);
    case BN_GENCB_STYLE_OLD:
      callback->callback.old_style(event, n, callback);
      return 1;
    default:
      return 0;
  }
}

void *BN_GENCB_get_arg(const BN_GENCB *callback) { return callback->arg; }

/* Returns the small prime that divides |bn| (index 1 upward), or 0. */
static uint16_t first_small_prime_divisor(const BIGNUM *bn) {
  const size_t num_primes = num_trial_division_primes(bn);
  for (size_t i = 1; i < num_primes; i++) {
    if (bn_mod_u16_consttime(bn, kPrimes[i]) == 0) {
      return kPrimes[i];
    }
  }
  return 0;
}

int bn_odd_number_is_obviously_composite(const BIGNUM *bn) {
  const uint16_t prime = first_small_prime_divisor(bn);
  return prime != 0 && !(BN_is_word(bn, prime) && !bn->negative);
}

int BN_count_low_zero_bits(const BIGNUM *bn) {
  int ret = 0;
  BN_ULONG saw_nonzero = 0;
  for (int i = 0; i < bn->width; i++) {
    const BN_ULONG nonzero = ~bn_ct_is_zero_w(bn->words[i]);
    const BN_ULONG first_nonzero = ~saw_nonzero & nonzero;
    saw_nonzero |= nonzero;
    /* Trailing zeros without a branch: count the bits below the lowest set bit. */
    const BN_ULONG w = bn->words[i];
    const BN_ULONG below_lowest = (w & (0 - w)) - 1;
    int bits = 0;
    for (int j = 0; j < BN_BITS2; j++) {
      bits += (int)((below_lowest >> j) & 1);
    }
    ret |= (int)(first_nonzero & (BN_ULONG)(i * BN_BITS2 + bits));
  }
  return ret;
}

int bn_miller_rabin_init(BN_MILLER_RABIN *miller_rabin, const BN_MONT_CTX *mont,
                         BN_CTX *ctx) {
  const BIGNUM *w = &mont->N;
  miller_rabin->w_minus_one = BN_CTX_get(ctx);
  miller_rabin->m = BN_CTX_get(ctx);
  miller_rabin->one_mont = BN_CTX_get(ctx);
  miller_rabin->w_minus_one_mont = BN_CTX_get(ctx);
  if (miller_rabin->w_minus_one == NULL || miller_rabin->m == NULL ||
      miller_rabin->one_mont == NULL || miller_rabin->w_minus_one_mont == NULL) {
    return 0;
  }
  /* w - 1 = m 2^a, all at w's width. */
  if (!bn_usub_consttime(miller_rabin->w_minus_one, w, BN_value_one())) {
    return 0;
  }
  miller_rabin->a = BN_count_low_zero_bits(miller_rabin->w_minus_one);
  if (!bn_rshift_secret_shift(miller_rabin->m, miller_rabin->w_minus_one,
                              (unsigned)miller_rabin->a, ctx)) {
    return 0;
  }
  miller_rabin->w_bits = (int)BN_num_bits(w);
  if (!bn_one_to_montgomery(miller_rabin->one_mont, mont, ctx) ||
      !bn_usub_consttime(miller_rabin->w_minus_one_mont, w, miller_rabin->one_mont)) {
    return 0;
  }
  return 1;
}

int bn_miller_rabin_iteration(const BN_MILLER_RABIN *miller_rabin, int *out_is_possibly_prime,
                              const BIGNUM *b, const BN_MONT_CTX *mont, BN_CTX *ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *z = BN_CTX_get(ctx);
  if (z == NULL || !BN_mod_exp_mont_consttime(z, b, miller_rabin->m, &mont->N, ctx, mont) ||
      !BN_to_montgomery(z, z, mont, ctx)) {
    goto err;
  }
  /* z = b^m: w passes this base when z is 1 or -1 ... */
  BN_ULONG is_possibly_prime =
      (BN_ULONG)0 - (BN_ULONG)(BN_equal_consttime(z, miller_rabin->one_mont) |
                               BN_equal_consttime(z, miller_rabin->w_minus_one_mont));
  /* ... or when some z^(2^j), j < a, is -1. The bound is w_bits, not a, so that the count
   * of squarings hides a; the loop leaves early only once w is known to be composite. */
  for (int j = 1; j < miller_rabin->w_bits; j++) {
    if (bn_value_barrier_w(~is_possibly_prime & (BN_ULONG)(0 - (BN_ULONG)(j >= miller_rabin->a))) &
        1) {
      break;
    }
    if (!BN_mod_mul_montgomery(z, z, z, mont, ctx)) {
      goto err;
    }
    is_possibly_prime |=
        (BN_ULONG)0 - (BN_ULONG)BN_equal_consttime(z, miller_rabin->w_minus_one_mont);
    /* A non-trivial square root of one: composite. */
    if (bn_value_barrier_w(~is_possibly_prime &
                           ((BN_ULONG)0 - (BN_ULONG)BN_equal_consttime(z, miller_rabin->one_mont))) &
        1) {
      break;
    }
  }
  *out_is_possibly_prime = (int)(is_possibly_prime & 1);
  ret = 1;

err:
  BN_CTX_end(ctx);
  return ret;
}

int BN_primality_test(int *out_is_probably_prime, const BIGNUM *w, int checks, BN_CTX *ctx,
                      int do_trial_division, BN_GENCB *cb) {
  *out_is_probably_prime = 0;
  if (BN_cmp(w, BN_value_one()) <= 0) {
    return 1;
  }
  if (!BN_is_odd(w)) {
    *out_is_probably_prime = BN_is_word(w, 2);
    return 1;
  }
  if (BN_is_word(w, 3)) {
    *out_is_probably_prime = 1;
    return 1;
  }

  if (do_trial_division) {
    const uint16_t prime = first_small_prime_divisor(w);
    if (prime != 0) {
      *out_is_probably_prime = BN_is_word(w, prime);
      return 1;
    }
    if (!BN_GENCB_call(cb, 1, -1)) {
      return 0;
    }
  }

  if (checks == 0) {
    checks = BN_prime_checks_for_size(BN_num_bits(w));
  }

  BN_CTX *new_ctx = NULL;
  if (ctx == NULL) {
    new_ctx = BN_CTX_new();
    if (new_ctx == NULL) {
      return 0;
    }
    ctx = new_ctx;
  }

  int ret = 0;
  BN_MONT_CTX *mont = NULL;
  BN_CTX_start(ctx);
  BIGNUM *b = BN_CTX_get(ctx);
  mont = BN_MONT_CTX_new_consttime(w, ctx);
  BN_MILLER_RABIN miller_rabin;
  if (b == NULL || mont == NULL || !bn_miller_rabin_init(&miller_rabin, mont, ctx)) {
    goto err;
  }

  /* Bases are drawn once each from a secret range: a draw forced into the range is not
   * uniform and does not count towards |checks|, only towards the blinded minimum, so the
   * number of rounds does not depend on the candidate. */
  int uniform_iterations = 0;
  for (int i = 1; (bn_value_barrier_w((BN_ULONG)(i <= BN_PRIME_CHECKS_BLINDED)) |
                   bn_value_barrier_w((BN_ULONG)(uniform_iterations < checks))) != 0;
       i++) {
    int is_uniform;
    if (!bn_rand_secret_range(b, &is_uniform, 2, miller_rabin.w_minus_one)) {
      goto err;
    }
    uniform_iterations += is_uniform;

    int is_possibly_prime = 0;
    if (!bn_miller_rabin_iteration(&miller_rabin, &is_possibly_prime, b, mont, ctx)) {
      goto err;
    }
    if (!is_possibly_prime) {
      *out_is_probably_prime = 0;
      ret = 1;
      goto err;
    }
    if (!BN_GENCB_call(cb, 1, i - 1)) {
      goto err;
    }
  }
  *out_is_probably_prime = 1;
  ret = 1;

err:
  BN_MONT_CTX_free(mont);
  BN_CTX_end(ctx);
  BN_CTX_free(new_ctx);
  return ret;
}

int BN_is_prime_fasttest_ex(const BIGNUM *candidate, int checks, BN_CTX *ctx,
                            int do_trial_division, BN_GENCB *cb) {
  int is_probably_prime;
  if (!BN_primality_test(&is_probably_prime, candidate, checks, ctx, do_trial_division, cb)) {
    return -1;
  }
  return is_probably_prime;
}

int BN_is_prime_ex(const BIGNUM *candidate, int checks, BN_CTX *ctx, BN_GENCB *cb) {
  return BN_is_prime_fasttest_ex(candidate, checks, ctx, /*do_trial_division=*/0, cb);
}

int BN_enhanced_miller_rabin_primality_test(enum bn_primality_result_t *out_result,
                                            const BIGNUM *w, int checks, BN_CTX *ctx,
                                            BN_GENCB *cb) {
  /* w is public here: variable time throughout. */
  if (!BN_is_odd(w) || BN_cmp_word(w, 3) <= 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INVALID_INPUT);
    return 0;
  }
  if (checks == 0) {
    checks = BN_prime_checks_for_size(BN_num_bits(w));
  }

  int ret = 0;
  BN_MONT_CTX *mont = NULL;
  BN_CTX_start(ctx);
  BIGNUM *w1 = BN_CTX_get(ctx);
  if (w1 == NULL || !BN_copy(w1, w) || !BN_sub_word(w1, 1)) {
    goto err;
  }
  int a = 0;
  while (!BN_is_bit_set(w1, a)) {
    a++;
  }
  BIGNUM *m = BN_CTX_get(ctx);
  if (m == NULL || !BN_rshift(m, w1, a)) {
    goto err;
  }
  BIGNUM *b = BN_CTX_get(ctx);
  BIGNUM *g = BN_CTX_get(ctx);
  BIGNUM *z = BN_CTX_get(ctx);
  BIGNUM *x = BN_CTX_get(ctx);
  BIGNUM *x1 = BN_CTX_get(ctx);
  if (b == NULL || g == NULL || z == NULL || x == NULL || x1 == NULL) {
    goto err;
  }
  mont = BN_MONT_CTX_new_for_modulus(w, ctx);
  if (mont == NULL) {
    goto err;
  }

  for (int i = 1; i <= checks; i++) {
    if (!BN_rand_range_ex(b, 2, w1) || !BN_gcd(g, b, w, ctx)) {
      goto err;
    }
    if (BN_cmp_word(g, 1) > 0) {
      *out_result = bn_composite;
      ret = 1;
      goto err;
    }
    if (!BN_mod_exp_mont(z, b, m, w, ctx, mont)) {
      goto err;
    }
    if (BN_is_one(z) || BN_cmp(z, w1) == 0) {
      goto loop;
    }
    int found_one = 0;
    for (int j = 1; j < a; j++) {
      if (!BN_copy(x, z) || !BN_mod_mul(z, x, x, w, ctx)) {
        goto err;
      }
      if (BN_cmp(z, w1) == 0) {
        goto loop;
      }
      if (BN_is_one(z)) {
        found_one = 1;
        break;
      }
    }
    if (!found_one) {
      if (!BN_copy(x, z) || !BN_mod_mul(z, x, x, w, ctx)) {
        goto err;
      }
      if (!BN_is_one(z) && !BN_copy(x, z)) {
        goto err;
      }
    }
    /* w is composite: a factor shows when x is a non-trivial root of one. */
    if (!BN_copy(x1, x) || !BN_sub_word(x1, 1) || !BN_gcd(g, x1, w, ctx)) {
      goto err;
    }
    *out_result = BN_cmp_word(g, 1) > 0 ? bn_composite : bn_non_prime_power_composite;
    ret = 1;
    goto err;

  loop:
    if (!BN_GENCB_call(cb, 1, i - 1)) {
      goto err;
    }
  }
  *out_result = bn_probably_prime;
  ret = 1;

err:
  BN_MONT_CTX_free(mont);
  BN_CTX_end(ctx);
  return ret;
}

/* Draws a candidate of |bits| bits with ret = rem (mod add), none of the small primes
 * dividing it or being 1 below it. */
static int probable_prime_dh(BIGNUM *rnd, int bits, const BIGNUM *add, const BIGNUM *rem,
                             BN_CTX *ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *t1 = BN_CTX_get(ctx);
  if (t1 == NULL || !BN_rand(rnd, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) ||
      !BN_div(NULL, t1, rnd, add, ctx) || !BN_sub(rnd, rnd, t1)) {
    goto err;
  }
  if (rem == NULL) {
    if (!BN_add_word(rnd, 1)) {
      goto err;
    }
  } else if (!BN_add(rnd, rnd, rem)) {
    goto err;
  }
  const size_t num_primes = num_trial_division_primes(rnd);
loop:
  for (size_t i = 1; i < num_primes; i++) {
    const BN_ULONG mod = BN_mod_word(rnd, kPrimes[i]);
    if (mod == (BN_ULONG)-1) {
      goto err;
    }
    if (mod <= 1) {
      if (!BN_add(rnd, rnd, add)) {
        goto err;
      }
      goto loop;
    }
  }
  ret = 1;

err:
  BN_CTX_end(ctx);
  return ret;
}

/* As above for a safe prime: q = (rnd - 1) / 2 = rem / 2 (mod add / 2), neither rnd nor q
 * divisible by a small prime. */
static int probable_prime_dh_safe(BIGNUM *p, int bits, const BIGNUM *padd, const BIGNUM *rem,
                                  BN_CTX *ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *t1 = BN_CTX_get(ctx);
  BIGNUM *q = BN_CTX_get(ctx);
  BIGNUM *qadd = BN_CTX_get(ctx);
  if (qadd == NULL || !BN_rshift1(qadd, padd) ||
      !BN_rand(q, bits - 1, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) ||
      !BN_div(NULL, t1, q, qadd, ctx) || !BN_sub(q, q, t1)) {
    goto err;
  }
  if (rem == NULL) {
    if (!BN_add_word(q, 1)) {
      goto err;
    }
  } else {
    if (!BN_rshift1(t1, rem) || !BN_add(q, q, t1)) {
      goto err;
    }
  }
  if (!BN_lshift1(p, q) || !BN_add_word(p, 1)) {
    goto err;
  }
  const size_t num_primes = num_trial_division_primes(p);
loop:
  for (size_t i = 1; i < num_primes; i++) {
    const BN_ULONG pmod = BN_mod_word(p, kPrimes[i]);
    const BN_ULONG qmod = BN_mod_word(q, kPrimes[i]);
    if (pmod == (BN_ULONG)-1 || qmod == (BN_ULONG)-1) {
      goto err;
    }
    if (pmod == 0 || qmod == 0) {
      if (!BN_add(p, p, padd) || !BN_add(q, q, qadd)) {
        goto err;
      }
      goto loop;
    }
  }
  ret = 1;

err:
  BN_CTX_end(ctx);
  return ret;
}

int BN_generate_prime_ex(BIGNUM *ret, int bits, int safe, const BIGNUM *add,
                         const BIGNUM *rem, BN_GENCB *cb) {
  if (bits < 2 || (bits == 2 && safe)) {
    OPENSSL_PUT_ERROR(BN, BN_R_BITS_TOO_SMALL);
    return 0;
  }
  const int checks = BN_prime_checks_for_size((unsigned)bits);

  BN_CTX *ctx = BN_CTX_new();
  if (ctx == NULL) {
    return 0;
  }
  int found = 0, counter = 0;
  BN_CTX_start(ctx);
  BIGNUM *t = BN_CTX_get(ctx);
  if (t == NULL) {
    goto err;
  }

  for (;;) {
    if (add == NULL) {
      do {
        if (!BN_rand(ret, bits, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD)) {
          goto err;
        }
      } while (bn_odd_number_is_obviously_composite(ret));
    } else if (!(safe ? probable_prime_dh_safe(ret, bits, add, rem, ctx)
                      : probable_prime_dh(ret, bits, add, rem, ctx))) {
      goto err;
    }

    if (!BN_GENCB_call(cb, 0, counter++)) {
      goto err;
    }

    int is_probably_prime;
    if (!safe) {
      if (!BN_primality_test(&is_probably_prime, ret, checks, ctx, 0, cb)) {
        goto err;
      }
      if (is_probably_prime) {
        found = 1;
        break;
      }
      continue;
    }

    /* A safe prime: ret and (ret - 1) / 2 in lock step, one round each at a time. */
    if (!BN_rshift1(t, ret)) {
      goto err;
    }
    int composite = 0;
    for (int i = 0; i < checks; i++) {
      if (!BN_primality_test(&is_probably_prime, ret, 1, ctx, 0, NULL)) {
        goto err;
      }
      if (!is_probably_prime) {
        composite = 1;
        break;
      }
      if (!BN_primality_test(&is_probably_prime, t, 1, ctx, 0, NULL)) {
        goto err;
      }
      if (!is_probably_prime) {
        composite = 1;
        break;
      }
      if (!BN_GENCB_call(cb, 1, i)) {
        goto err;
      }
    }
    if (!composite) {
      found = 1;
      break;
    }
  }

err:
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return found;
}
