// Runs the constant-time big-number routines on values that valgrind's memcheck is told are
// undefined: a branch or a memory index that depends on them is reported as a use of an
// uninitialised value. Results are marked defined before they are checked. With the argument
// "control" it runs a routine that does branch on the value, which must be reported.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <valgrind/memcheck.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include "fipsmodule/bn/internal.h"
#include "fipsmodule/rsa/internal.h"

namespace {

int g_failures = 0;

// Branches on |ok|, so a value computed from undefined words has to be marked defined before it is
// passed in, or memcheck would report this function.
void Check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    g_failures++;
  }
}

// Marks the words alone; the width in the record stays defined, as the routines may branch on
// sizes. The mark changes memcheck's bookkeeping and not the value itself.
void Secret(const BIGNUM *bn) {
  VALGRIND_MAKE_MEM_UNDEFINED(bn->words, sizeof(BN_ULONG) * static_cast<size_t>(bn->width));
}

// Needed before a result is compared, since BN_cmp and memcmp may branch on what they read.
void Public(const BIGNUM *bn) {
  VALGRIND_MAKE_MEM_DEFINED(bn->words, sizeof(BN_ULONG) * static_cast<size_t>(bn->width));
}

// Bytes are read with the most significant first, so setting the top bit of bytes[0] gives a
// number of exactly |width| words: width 4 means 32 bytes and 256 bits.
BIGNUM *Random(std::mt19937_64 &rng, int width) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * 8);
  for (auto &b : bytes) {
    b = static_cast<uint8_t>(rng());
  }
  bytes[0] |= 0x80;
  return BN_bin2bn(bytes.data(), bytes.size(), nullptr);
}

// Divides 2^200 + 5 by 2^100 + 1, which gives 2^100 - 1 and remainder 6. The divisor is public and
// 101 bits long, the size passed to the routine; only the dividend is secret.
void Division(BN_CTX *ctx) {
  BIGNUM *n = BN_new(), *d = BN_new(), *q = BN_new(), *r = BN_new();
  BIGNUM *q2 = BN_new(), *r2 = BN_new();
  BN_set_bit(n, 200);
  BN_add_word(n, 5);
  BN_set_bit(d, 100);
  BN_add_word(d, 1);
  // The expected values come from the ordinary division, run while |n| is still defined because
  // that routine may branch on it.
  BN_div(q2, r2, n, d, ctx);
  Secret(n);
  Check(bn_div_consttime(q, r, n, d, 101, ctx), "bn_div_consttime");
  Public(n);
  Public(q);
  Public(r);
  // The quotient's value would fit in 2 words, yet its width is 4, that of the 201-bit dividend.
  // Widths follow the sizes of the operands and so tell nothing about the value.
  Check(q->width == 4 && r->width == 2, "division widths");
  Check(BN_cmp(q, q2) == 0 && BN_cmp(r, r2) == 0, "division equals BN_div");
  BN_free(n);
  BN_free(d);
  BN_free(q);
  BN_free(r);
  BN_free(q2);
  BN_free(r2);
}

void Products(BN_CTX *ctx, std::mt19937_64 &rng) {
  // 17 adds a width that is not a power of two.
  for (int width : {8, 16, 17, 32}) {
    BIGNUM *a = Random(rng, width), *b = Random(rng, width);
    BIGNUM *r = BN_new(), *want = BN_new();
    BN_mul(want, a, b, ctx);
    Secret(a);
    Secret(b);
    Check(bn_mul_impl(r, a, b, ctx), "bn_mul_impl");
    Public(r);
    Public(a);
    Public(b);
    Check(BN_cmp(r, want) == 0, "product");

    // |a| was made defined again above, so BN_mul can produce the reference square before |a| is
    // marked for the constant-time one.
    BN_mul(want, a, a, ctx);
    Secret(a);
    Check(bn_sqr_consttime(r, a, ctx), "bn_sqr_consttime");
    Public(r);
    Public(a);
    Check(BN_cmp(r, want) == 0, "square");
    BN_free(a);
    BN_free(b);
    BN_free(r);
    BN_free(want);
  }
}

void ModularAddition(BN_CTX *ctx, std::mt19937_64 &rng) {
  BIGNUM *m = Random(rng, 6);
  BIGNUM *a = Random(rng, 6), *b = Random(rng, 6), *r = BN_new(), *want = BN_new();
  // The addition expects both operands to be below the modulus already, so they are reduced first,
  // while still defined. The modulus stays public.
  BN_nnmod(a, a, m, ctx);
  BN_nnmod(b, b, m, ctx);
  BN_mod_add(want, a, b, m, ctx);
  Secret(a);
  Secret(b);
  Check(bn_mod_add_consttime(r, a, b, m, ctx), "bn_mod_add_consttime");
  Public(r);
  Public(a);
  Public(b);
  Check(BN_cmp(r, want) == 0, "modular sum");
  BN_free(m);
  BN_free(a);
  BN_free(b);
  BN_free(r);
  BN_free(want);
}

void ExportAndEquality(std::mt19937_64 &rng) {
  // The copy has words of its own and must be marked separately.
  BIGNUM *a = Random(rng, 4), *b = BN_dup(a);
  // 40 bytes for a 32-byte value, so the export also has to write 8 leading zero bytes.
  uint8_t out[40], want[40];
  BN_bn2bin_padded(want, sizeof(want), a);
  Secret(a);
  Secret(b);
  const int ok = BN_bn2bin_padded(out, sizeof(out), a);
  VALGRIND_MAKE_MEM_DEFINED(out, sizeof(out));
  Check(ok && std::memcmp(out, want, sizeof(out)) == 0, "BN_bn2bin_padded");
  int equal = BN_equal_consttime(a, b);
  // The verdict itself derives from secret words; it is marked defined once the routine has
  // returned, so that checking it is not reported.
  VALGRIND_MAKE_MEM_DEFINED(&equal, sizeof(equal));
  Check(equal == 1, "BN_equal_consttime");
  BN_free(a);
  BN_free(b);
}

void SmallModulusAndSecretShift(BN_CTX *ctx, std::mt19937_64 &rng) {
  BIGNUM *a = Random(rng, 3), *r = BN_new(), *want = BN_new();
  const BN_ULONG expect = BN_mod_word(a, 65521);
  BN_rshift(want, a, 77);
  Secret(a);
  uint16_t rem = bn_mod_u16_consttime(a, 65521);
  VALGRIND_MAKE_MEM_DEFINED(&rem, sizeof(rem));
  Check(rem == expect, "bn_mod_u16_consttime");

  // The shift count is secret here as well as the number. 77 is one whole word and 13 bits, so
  // both word and bit movement are exercised.
  unsigned n = 77;
  VALGRIND_MAKE_MEM_UNDEFINED(&n, sizeof(n));
  Check(bn_rshift_secret_shift(r, a, n, ctx), "bn_rshift_secret_shift");
  Public(r);
  Public(a);
  // 192 bits shifted by 77 leave 115, which fit in 2 words, but the result keeps the operand's 3
  // so that its width does not give the count away.
  Check(BN_cmp(r, want) == 0 && r->width == 3, "secret shift");
  BN_free(a);
  BN_free(r);
  BN_free(want);
}

// The constant-time inverse and lcm: a secret operand against a public odd or even modulus.
void InversesAndLcm(BN_CTX *ctx, std::mt19937_64 &rng) {
  for (int width : {1, 4, 9}) {
    for (bool odd_modulus : {true, false}) {
      BIGNUM *n = Random(rng, width), *a = Random(rng, width), *r = BN_new();
      BIGNUM *want = BN_new();
      if (odd_modulus) {
        BN_set_bit(n, 0);
      } else {
        // An even modulus needs an odd operand, as two even numbers have no inverse. Reducing by
        // an even |n| subtracts an even amount, so |a| remains odd.
        BN_clear_bit(n, 0);
        BN_set_bit(a, 0);
      }
      BN_nnmod(a, a, n, ctx);
      BN_CTX *check = BN_CTX_new();
      BIGNUM *g = BN_new();
      BN_gcd(g, a, n, check);
      // Random operands may share a factor with the modulus. The routine must then report failure,
      // and |want| is neither computed nor compared.
      const bool invertible = BN_is_one(g);
      if (invertible) {
        BN_mod_inverse(want, a, n, check);
      }
      Secret(a);
      int no_inverse = 0;
      const int ok = bn_mod_inverse_consttime(r, &no_inverse, a, n, ctx);
      Public(a);
      Public(r);
      Check(ok == invertible, "bn_mod_inverse_consttime verdict");
      Check(!invertible || BN_cmp(r, want) == 0, "bn_mod_inverse_consttime value");

      BIGNUM *b = Random(rng, width);
      // The reference is a * b / gcd(a, b), worked out with the variable-time routines before the
      // operands are marked.
      BN_mul(want, a, b, check);
      BN_gcd(g, a, b, check);
      BN_div(want, nullptr, want, g, check);
      Secret(a);
      Secret(b);
      Check(bn_lcm_consttime(r, a, b, ctx), "bn_lcm_consttime");
      Public(a);
      Public(b);
      Public(r);
      Check(BN_cmp(r, want) == 0, "lcm value");
      // A case without an inverse can leave an error queued, which is dropped before the next
      // round.
      ERR_clear_error();
      BN_free(b);
      BN_free(g);
      BN_CTX_free(check);
      BN_free(n);
      BN_free(a);
      BN_free(r);
      BN_free(want);
    }
  }
}

// RSA decryption of good and bad blocks, the private operation's output undefined: the
// padding checks must neither branch on it nor index memory with it.
int UndefinedTransform(RSA *rsa, uint8_t *out, const uint8_t *in, size_t len) {
  const int ok = rsa_default_private_transform(rsa, out, in, len);
  // The real private operation runs first and then its whole output is marked, so the padding
  // removal that follows in RSA_decrypt works on undefined bytes. |ok| stays as the operation
  // returned it.
  VALGRIND_MAKE_MEM_UNDEFINED(out, len);
  return ok;
}

void RsaDecryption(BN_CTX *ctx) {
  BIGNUM *p = BN_new(), *q = BN_new(), *n = BN_new(), *e = BN_new(), *d = BN_new();
  BIGNUM *phi = BN_new(), *p1 = BN_new(), *q1 = BN_new();
  BN_set_word(e, 65537);
  // 65537 has no inverse modulo phi when it divides phi, so new primes are drawn until it has one.
  // Failed tries queue errors, hence the clearing afterwards.
  do {
    BN_generate_prime_ex(p, 512, 0, nullptr, nullptr, nullptr);
    BN_generate_prime_ex(q, 512, 0, nullptr, nullptr, nullptr);
    BN_sub(p1, p, BN_value_one());
    BN_sub(q1, q, BN_value_one());
    BN_mul(phi, p1, q1, ctx);
  } while (BN_mod_inverse(d, e, phi, ctx) == nullptr);
  ERR_clear_error();
  BN_mul(n, p, q, ctx);
  RSA *rsa = RSA_new();
  // The key takes ownership of n, e and d, which is why they are missing from the frees at the
  // end. The primes are not handed over and remain with this function.
  RSA_set0_key(rsa, n, e, d);
  RSA_METHOD *method = RSA_meth_new("undefined", 0);
  method->private_transform = UndefinedTransform;
  RSA_set_method(rsa, method);
  const size_t k = RSA_size(rsa);
  std::vector<uint8_t> msg(20, 0x42), ct(k), out(k), block(k);
  for (int padding : {RSA_PKCS1_PADDING, RSA_PKCS1_OAEP_PADDING}) {
    size_t ct_len = 0, out_len = 0;
    RSA_encrypt(rsa, &ct_len, ct.data(), k, msg.data(), msg.size(), padding);
    int ok = RSA_decrypt(rsa, &out_len, out.data(), k, ct.data(), k, padding);
    // The plaintext derives from the marked block, so it is made defined before memcmp reads it.
    VALGRIND_MAKE_MEM_DEFINED(out.data(), out.size());
    Check(ok && out_len == 20 && std::memcmp(out.data(), msg.data(), 20) == 0,
          "RSA_decrypt good block");
    // Bad blocks: a wrong type byte, no separator, a separator too early.
    for (int variant = 0; variant < 3; variant++) {
      // The filler is nonzero, so a separator exists only where one is placed. Variant 2 puts it
      // at index 5, after 3 padding bytes where PKCS #1 asks for at least 8.
      std::fill(block.begin(), block.end(), 0x33);
      block[0] = 0;
      block[1] = variant == 0 ? 1 : 2;
      if (variant == 2) {
        block[5] = 0;
      }
      // Encrypts the block exactly as built. Its leading zero byte keeps the number below the
      // modulus, as the raw operation requires.
      RSA_encrypt(rsa, &ct_len, ct.data(), k, block.data(), k, RSA_NO_PADDING);
      ok = RSA_decrypt(rsa, &out_len, out.data(), k, ct.data(), k, padding);
      Check(!ok, "RSA_decrypt bad block");
      ERR_clear_error();
    }
  }
  // The key still refers to the method, so it is freed first.
  RSA_free(rsa);
  RSA_meth_free(method);
  BN_free(p);
  BN_free(q);
  BN_free(phi);
  BN_free(p1);
  BN_free(q1);
}

// A variable-time routine on a secret: its scan for the top word branches on the value.
void Control(std::mt19937_64 &rng) {
  BIGNUM *a = Random(rng, 4);
  Secret(a);
  unsigned bits = BN_num_bits(a);
  // Made defined before printing, so that the expected report comes from BN_num_bits and not from
  // printf.
  VALGRIND_MAKE_MEM_DEFINED(&bits, sizeof(bits));
  std::printf("control bits %u\n", bits);
  BN_free(a);
}

}  // namespace

int main(int argc, char **argv) {
  // A fixed seed makes runs repeatable. The functions draw from it in turn, so adding or
  // reordering one changes the operands of those after it.
  std::mt19937_64 rng(11);
  // The control modes return 0 whatever happens: their outcome is whether memcheck reports a use
  // of an undefined value.
  if (argc > 1 && std::strcmp(argv[1], "control") == 0) {
    Control(rng);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "control-inverse") == 0) {
    // The variable-time inverse branches on its input and must be reported.
    BN_CTX *ctx = BN_CTX_new();
    // The modulus has 4 words and the operand 3, so the operand is already reduced. Setting bit 0
    // gives the odd modulus that the routine requires.
    BIGNUM *n = Random(rng, 4), *a = Random(rng, 3), *r = BN_new();
    BN_set_bit(n, 0);
    Secret(a);
    int no_inverse = 0;
    int ok = BN_mod_inverse_odd(r, &no_inverse, a, n, ctx);
    VALGRIND_MAKE_MEM_DEFINED(&ok, sizeof(ok));
    std::printf("control inverse %d\n", ok);
    return 0;
  }
  BN_CTX *ctx = BN_CTX_new();
  Division(ctx);
  Products(ctx, rng);
  ModularAddition(ctx, rng);
  ExportAndEquality(rng);
  SmallModulusAndSecretShift(ctx, rng);
  InversesAndLcm(ctx, rng);
  RsaDecryption(ctx);
  BN_CTX_free(ctx);
  // This line and the exit status cover the computed values only; branches or memory indexes that
  // depend on secrets are reported by memcheck itself.
  if (g_failures == 0) {
    std::printf("CONSTTIME OK\n");
  }
  return g_failures == 0 ? 0 : 2;
}
