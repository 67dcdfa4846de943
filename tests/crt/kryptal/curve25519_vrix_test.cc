// The Curve25519 kernels in both forms (MULX/ADX and _alt), against python3 integers and
// edwards25519 arithmetic, K16's portable routines, the RFC 7748 and RFC 8032 vectors, and each
// other; the exports on both paths in child processes with the capability words masked; and
// the kernels' stack after they return.

#include "../../../crt/nvx-crt-cpp/crt/kryptal/vrix-bignum/curve25519/curve25519_vrix.h"

#include <cpuid.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/curve25519.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "aes_util.h"
#include "fipsmodule/curve25519/internal.h"
#include "test_util.h"

namespace {

using kryptal_test::FromHex;
using kryptal_test::Hex;

// Asks the processor through CPUID leaf 7, where EBX bit 8 is BMI2 and bit 19 is ADX: 0x100 +
// 0x80000 = 0x80100. Both bits are required. If the leaf is not supported the call returns 0 and b
// is not read. OPENSSL_ia32cap has no effect on this answer, so it tells what the hardware can
// run, not what the library was told to use.
bool KernelMulxCapable() {
  unsigned a, b, c, d;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & 0x80100u) == 0x80100u;
}

// One row of function pointers per form, so that a single test loop drives both. Each kernel
// writes through its first argument. decode also returns a flag: 0 for an accepted encoding, 1 for
// a rejected one.
struct Form {
  const char *name;
  bool mulx;
  void (*madd)(uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *);
  uint64_t (*decode)(edwards25519_affine *, const uint8_t *);
  void (*base)(edwards25519_affine *, const uint64_t *);
  void (*dbl)(edwards25519_affine *, const uint64_t *, const edwards25519_affine *,
              const uint64_t *);
  void (*x25519)(uint64_t *, const uint64_t *, const uint64_t *);
  void (*x25519base)(uint64_t *, const uint64_t *);
};

// The initialisers follow the field order of Form. The six pointer types all differ, so two
// swapped columns do not compile, but a kernel of the wrong form in a row does compile and would
// be tested under the wrong name.
const Form kForms[] = {
    {"mulx", true, bignum_madd_n25519, edwards25519_decode, edwards25519_scalarmulbase,
     edwards25519_scalarmuldouble, curve25519_x25519, curve25519_x25519base},
    {"alt", false, bignum_madd_n25519_alt, edwards25519_decode_alt, edwards25519_scalarmulbase_alt,
     edwards25519_scalarmuldouble_alt, curve25519_x25519_alt, curve25519_x25519base_alt},
};

// The forms this processor can run; the MULX form is skipped, saying why, without BMI2 and ADX.
std::vector<const Form *> Forms() {
  // The pointers lead into kForms, which has static storage, so they stay valid after the return
  // and compare equal between calls. The decoding test relies on that when it compares f with
  // Forms()[0].
  std::vector<const Form *> out;
  for (const auto &f : kForms) {
    if (f.mulx && !KernelMulxCapable()) {
      std::printf("MULX form skipped: this processor lacks BMI2 or ADX\n");
      continue;
    }
    out.push_back(&f);
  }
  return out;
}

using W4 = std::array<uint64_t, 4>;

// n counts 64-bit words, giving 16n hex digits. The bytes are taken in memory order, so on this
// little-endian processor the word 1 becomes 0100000000000000, the order in which the python side
// reads and writes its numbers.
std::string HexW(const uint64_t *w, size_t n) {
  return Hex(reinterpret_cast<const uint8_t *>(w), 8 * n);
}

// Inverse of HexW for four words. Input shorter than 32 bytes leaves the high words zero, and
// anything past 32 bytes is dropped.
W4 WFromHex(const std::string &h) {
  W4 w{};
  const auto b = FromHex(h);
  std::memcpy(w.data(), b.data(), std::min<size_t>(32, b.size()));
  return w;
}

W4 RandomW(std::mt19937_64 &rng) { return {rng(), rng(), rng(), rng()}; }

// python3's integers and a plain edwards25519 (extended coordinates, complete addition) answer
// one request per line; every number crosses as little-endian hex.
const char kOracle[] = R"(
import sys
P = 2**255 - 19
N = 2**252 + 27742317777372353535851937790883648493
D = -121665 * pow(121666, -1, P) % P
def le(h): return int.from_bytes(bytes.fromhex(h), 'little')
def hx(v, n=32): return (v % 2**(8*n)).to_bytes(n, 'little').hex()
def recover_x(y, s):
    if y >= P: return None
    x2 = (y*y - 1) * pow(D*y*y + 1, -1, P) % P
    x = pow(x2, (P + 3) // 8, P)
    if (x*x - x2) % P: x = x * pow(2, (P - 1) // 4, P) % P
    if (x*x - x2) % P: return None
    if x == 0 and s: return None
    if x & 1 != s: x = P - x
    return x
BY = 4 * pow(5, -1, P) % P
B = (recover_x(BY, 0), BY, 1, recover_x(BY, 0) * BY % P)
def ext(x, y): return (x % P, y % P, 1, x * y % P)
def add(p, q):
    a = (p[1] - p[0]) * (q[1] - q[0]); b = (p[1] + p[0]) * (q[1] + q[0])
    c = p[3] * 2 * D * q[3]; d = 2 * p[2] * q[2]
    e, f, g, h = b - a, d - c, d + c, b + a
    return (e*f % P, g*h % P, f*g % P, e*h % P)
def mul(k, p):
    r = (0, 1, 1, 0)
    while k:
        if k & 1: r = add(r, p)
        p = add(p, p); k >>= 1
    return r
def aff(p):
    zi = pow(p[2], P - 2, P)
    return hx(p[0] * zi % P) + ' ' + hx(p[1] * zi % P)
def x25519(k, u):
    k = le(k); k &= ~7; k &= ~(1 << 255); k |= 1 << 254
    x1 = le(u) & ((1 << 255) - 1); x2, z2, x3, z3, swap = 1, 0, x1, 1, 0
    for t in reversed(range(255)):
        b = (k >> t) & 1; swap ^= b
        if swap: x2, x3, z2, z3 = x3, x2, z3, z2
        swap = b
        A = x2 + z2; AA = A*A; Bq = x2 - z2; BB = Bq*Bq; E = AA - BB; C = x3 + z3; Dd = x3 - z3
        DA = Dd*A; CB = C*Bq
        x3 = (DA + CB)**2 % P; z3 = x1 * (DA - CB)**2 % P; x2 = AA*BB % P; z2 = E*(AA + 121665*E) % P
    if swap: x2, z2 = x3, z3
    return hx(x2 * pow(z2, P - 2, P) % P)
for line in sys.stdin:
    f = line.split()
    op = f[0]
    if op == 'mod': print(hx(le(f[1]) % N))
    elif op == 'madd': print(hx((le(f[1]) * le(f[2]) + le(f[3])) % N))
    elif op == 'base': print(aff(mul(le(f[1]), B)))
    elif op == 'dbl': print(aff(add(mul(le(f[1]), ext(le(f[2]), le(f[3]))), mul(le(f[4]), B))))
    elif op == 'point':  # k·B plus the torsion point of order f[2] (1, 2 or 4)
        t = {'1': (0, 1), '2': (0, P - 1), '4': (pow(2, (P - 1) // 4, P), 0)}[f[2]]
        print(aff(add(mul(le(f[1]), B), ext(*t))))
    elif op == 'decode':
        y = le(f[1]); s = y >> 255; y &= (1 << 255) - 1; x = recover_x(y, s)
        print('reject' if x is None else hx(x) + ' ' + hx(y))
    elif op == 'x25519': print(x25519(f[1], f[2]))
    elif op == 'inv': print(hx(pow(le(f[1]) % P, P - 2, P)))
    else: raise SystemExit('unknown ' + op)
)";

// Sends a whole batch to one python process and returns one answer per request, in the same order,
// so that answer i belongs to request i. Batching matters because the tests ask up to 10,000
// questions at a time.
std::vector<std::string> Ask(const std::vector<std::string> &requests) {
  std::string input;
  for (const auto &r : requests) input += r + "\n";
  int status = 0;
  const std::string out = kryptal_test::RunPython(kOracle, input, &status);
  EXPECT_EQ(status, 0) << out.substr(0, 2000);
  std::vector<std::string> lines;
  std::istringstream s(out);
  std::string l;
  while (std::getline(s, l)) lines.push_back(l);
  EXPECT_EQ(lines.size(), requests.size());
  // The expectations above do not stop the function. The resize keeps the callers' indexing within
  // bounds when python failed, and the missing answers become empty strings that match no result.
  lines.resize(requests.size());
  return lines;
}

// Same layout as the oracle's aff(): 64 digits of x, a space, 64 digits of y. Callers that parse
// such a line therefore take x from substr(0, 64) and y from substr(65).
std::string AffHex(const edwards25519_affine &p) { return HexW(p.x, 4) + " " + HexW(p.y, 4); }

// The group order n and the field prime p = 2^255 - 19, in little-endian hex. The first byte of p
// is 0xed = 256 - 19, and the last byte of n is 0x10, which is bit 252.
const char kNHex[] = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
const char kPHex[] = "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";

// Adds a small value modulo 2^256. After the first word v is reused as the carry: a sum smaller
// than the old word means it wrapped. For example {2^64 - 1, 0, 0, 0} + 1 gives {0, 1, 0, 0}. A
// carry out of the top word is dropped.
W4 Add(W4 a, uint64_t v) {
  for (auto &w : a) {
    const uint64_t before = w;
    w += v;
    v = w < before ? 1 : 0;
  }
  return a;
}

// Counterpart of Add with a borrow: a difference larger than the old word means it wrapped. Sub(p,
// 1) only changes the low byte, from 0xed to 0xec.
W4 Sub(W4 a, uint64_t v) {
  for (auto &w : a) {
    const uint64_t before = w;
    w -= v;
    v = w > before ? 1 : 0;
  }
  return a;
}

// --- Scalars modulo n ---

TEST(VrixScalarTest, ReductionMultiplyAddAndNegationMatchIntegers) {
  const W4 n = WFromHex(kNHex);
  std::mt19937_64 rng(105);
  // bignum_mod_n25519 on lengths 0 to 9, n, 2^256 - 1, 64 bytes of FF and multiples of n.
  std::vector<std::vector<uint64_t>> inputs;
  // Lengths below four words check that the kernel fills the high words of its four-word output
  // itself, and length 0 that an empty number reduces to 0.
  for (size_t k = 0; k <= 9; k++) {
    std::vector<uint64_t> x(k);
    for (auto &w : x) w = rng();
    inputs.push_back(x);
  }
  inputs.push_back({n[0], n[1], n[2], n[3]});
  inputs.push_back({~0ULL, ~0ULL, ~0ULL, ~0ULL});
  inputs.push_back(std::vector<uint64_t>(8, ~0ULL));
  std::vector<std::string> requests;
  // Zero words are sent as "00": an empty field would vanish when the oracle splits the line, and
  // f[1] would not exist.
  for (const auto &x : inputs)
    requests.push_back("mod " + (x.empty() ? "00" : HexW(x.data(), x.size())));
  const auto want = Ask(requests);
  for (size_t i = 0; i < inputs.size(); i++) {
    const auto &x = inputs[i];
    // Nonzero filler, so that an output word the kernel leaves unwritten shows up as a mismatch.
    uint64_t z[4] = {7, 7, 7, 7};
    bignum_mod_n25519(z, x.size(), x.data());
    EXPECT_EQ(HexW(z, 4), want[i]) << "case " << i << ", " << x.size() << " words";
    // In place: the output is the start of the input.
    if (x.size() >= 4) {
      // Works on a copy because the result overwrites the input. Inputs below four words are left
      // out, since the 32-byte result would run past the end of the vector.
      auto y = x;
      bignum_mod_n25519(y.data(), y.size(), y.data());
      EXPECT_EQ(HexW(y.data(), 4), want[i]) << "in place, case " << i;
    }
  }
  // Multiples of n of 5 to 9 words reduce to 0: n times a random multiplier of 1 to 5 words.
  for (size_t words = 5; words <= 9; words++) {
    // The multiplier has four words fewer than the product. As n is below 2^253, the product fits
    // in |words| words and no carry is lost at the top.
    std::vector<uint64_t> m(words - 4);
    for (auto &w : m) w = rng() >> 8;
    std::vector<uint64_t> x(words, 0);
    for (size_t i = 0; i < m.size(); i++) {
      unsigned __int128 carry = 0;
      for (size_t j = 0; j < 4 && i + j < words; j++) {
        // The sum cannot overflow 128 bits: (2^64 - 1)^2 plus the old word plus the carry, each at
        // most 2^64 - 1, comes to exactly 2^128 - 1.
        carry += (unsigned __int128)m[i] * n[j] + x[i + j];
        x[i + j] = (uint64_t)carry;
        carry >>= 64;
      }
      // Moves the row's last carry into word i + 4. Earlier rows reach no further than word i + 3,
      // so that word is still 0 and takes the carry in one step.
      for (size_t j = i + 4; j < words && carry; j++) {
        carry += x[j];
        x[j] = (uint64_t)carry;
        carry >>= 64;
      }
    }
    // Starts from nonzero words because the expected answer is 0: a kernel that wrote nothing must
    // not pass.
    uint64_t z[4] = {1, 2, 3, 4};
    bignum_mod_n25519(z, x.size(), x.data());
    EXPECT_EQ(HexW(z, 4), std::string(64, '0')) << words << " words";
  }

  // bignum_madd_n25519: three 2^256 - 1, x = 0, and 10,000 random inputs in both forms.
  std::vector<std::array<W4, 3>> cases;
  const W4 ones = {~0ULL, ~0ULL, ~0ULL, ~0ULL};
  // The largest possible input: (2^256 - 1)^2 + (2^256 - 1) = 2^512 - 2^256, which still fits in
  // eight words before the reduction.
  cases.push_back({ones, ones, ones});
  // With x = 0 the product vanishes and only c remains. As c = 2^256 - 1 is far above n, the
  // kernel must still reduce it.
  cases.push_back({W4{}, RandomW(rng), ones});
  cases.push_back({W4{}, RandomW(rng), RandomW(rng)});
  // n·(2^256 - 1) + n = n·2^256, so the expected result is 0, reached from operands that are
  // themselves not reduced.
  cases.push_back({n, ones, n});
  while (cases.size() < 10000) cases.push_back({RandomW(rng), RandomW(rng), RandomW(rng)});
  requests.clear();
  for (const auto &c : cases) {
    requests.push_back("madd " + HexW(c[0].data(), 4) + " " + HexW(c[1].data(), 4) + " " +
                       HexW(c[2].data(), 4));
  }
  const auto madd = Ask(requests);
  for (const Form *f : Forms()) {
    size_t bad = 0;
    for (size_t i = 0; i < cases.size(); i++) {
      uint64_t z[4];
      f->madd(z, cases[i][0].data(), cases[i][1].data(), cases[i][2].data());
      // Counts every mismatch but prints only the first five, so a broken kernel does not flood
      // the log with 10,000 messages. The count is checked after the loop.
      if (HexW(z, 4) != madd[i] && bad++ < 5) {
        ADD_FAILURE() << f->name << " madd case " << i << ": " << HexW(z, 4) << " != " << madd[i];
      }
    }
    EXPECT_EQ(bad, 0u) << f->name;
    // Output aliasing each input.
    for (int which = 0; which < 3; which++) {
      // A fresh copy for each pass, because the call overwrites the input it aliases. Case 7 is
      // one of the random ones, so its expected value is already in madd[7].
      auto c = cases[7];
      f->madd(c[which].data(), c[0].data(), c[1].data(), c[2].data());
      EXPECT_EQ(HexW(c[which].data(), 4), madd[7]) << f->name << " aliasing input " << which;
    }
  }

  // bignum_neg_p25519: 0, 1, p - 1, p, and a random canonical value.
  const W4 p = WFromHex(kPHex);
  // Dropping two bits of the top word puts r below 2^254 and so below p. The double negation below
  // returns its input only for such a reduced value.
  const W4 r = {rng(), rng(), rng(), rng() >> 2};
  // Pairs of input and expected output. Both 0 and p must give 0: the result is the reduced
  // representative, so p - 0 = p is not an acceptable answer.
  const std::vector<std::pair<W4, W4>> neg = {
      {W4{}, W4{}}, {W4{1}, Sub(p, 1)}, {Sub(p, 1), W4{1}}, {p, W4{}}};
  for (const auto &c : neg) {
    uint64_t z[4];
    bignum_neg_p25519(z, c.first.data());
    EXPECT_EQ(HexW(z, 4), HexW(c.second.data(), 4)) << HexW(c.first.data(), 4);
  }
  W4 z = r;
  bignum_neg_p25519(z.data(), z.data());
  W4 back = z;
  bignum_neg_p25519(back.data(), back.data());
  EXPECT_EQ(HexW(back.data(), 4), HexW(r.data(), 4));
}

// --- Point decoding and encoding ---

TEST(VrixCodecTest, StrictDecodingAndEncoding) {
  const W4 p = WFromHex(kPHex);
  std::mt19937_64 rng(106);
  struct Case {
    std::string what;
    W4 enc;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"base point", WFromHex("5866666666666666666666666666666666666666666666666666666666666666")});
  // Replaces bit 255 of the encoding, which is bit 63 of word 3 and carries the sign (the parity)
  // of x.
  auto with_sign = [](W4 w, int s) {
    w[3] = (w[3] & ~(1ULL << 63)) | (uint64_t(s) << 63);
    return w;
  };
  for (int s = 0; s < 2; s++) {
    // For y = 1 and y = p - 1 the only x is 0, so sign 1 has no matching point and must be
    // rejected. For y = 0, x is a square root of -1, and both signs decode.
    cases.push_back({"y = 1, sign " + std::to_string(s), with_sign(W4{1}, s)});
    cases.push_back({"y = p - 1, sign " + std::to_string(s), with_sign(Sub(p, 1), s)});
    cases.push_back({"y = 0, sign " + std::to_string(s), with_sign(W4{}, s)});
    // These are all the values that fit in 255 bits without being reduced: p + 18 = 2^255 - 1. A
    // decoder that reduced them modulo p would accept a second encoding of some points, while
    // strict decoding rejects all 19 with either sign.
    for (uint64_t j = 0; j <= 18; j++) {
      cases.push_back({"y = p + " + std::to_string(j) + ", sign " + std::to_string(s),
                       with_sign(Add(p, j), s)});
    }
  }
  for (int i = 0; i < 300; i++) cases.push_back({"random " + std::to_string(i), RandomW(rng)});
  std::vector<std::string> requests;
  for (const auto &c : cases) requests.push_back("decode " + HexW(c.enc.data(), 4));
  const auto want = Ask(requests);
  size_t rejected_random = 0;
  for (const Form *f : Forms()) {
    for (size_t i = 0; i < cases.size(); i++) {
      edwards25519_affine z;
      // Fills z with a pattern so that a coordinate the kernel does not write differs from the
      // expected one, on the reject path too.
      std::memset(&z, 0xa5, sizeof(z));
      const uint64_t bad = f->decode(&z, reinterpret_cast<const uint8_t *>(cases[i].enc.data()));
      if (want[i] == "reject") {
        EXPECT_EQ(bad, 1u) << f->name << " " << cases[i].what;
        // z is written all the same: y holds bits 0-254 of the encoding.
        W4 y = cases[i].enc;
        y[3] &= ~(1ULL << 63);
        EXPECT_EQ(HexW(z.y, 4), HexW(y.data(), 4)) << f->name << " " << cases[i].what;
        // Counts random encodings that were rejected, for the first form only, so the total does
        // not depend on how many forms ran. About half of all y have no x on the curve, so some
        // 150 of the 300 are expected, well above the limit of 50.
        if (cases[i].what.rfind("random", 0) == 0 && f == Forms()[0]) rejected_random++;
      } else {
        EXPECT_EQ(bad, 0u) << f->name << " " << cases[i].what;
        EXPECT_EQ(AffHex(z), want[i]) << f->name << " " << cases[i].what;
        uint8_t again[32];
        // Since decoding accepts only reduced y and a matching sign, a point has one accepted
        // encoding, and encoding it again must give back the input bit for bit.
        edwards25519_encode(again, &z);
        EXPECT_EQ(Hex(again, 32), HexW(cases[i].enc.data(), 4)) << f->name << " " << cases[i].what;
      }
    }
  }
  EXPECT_GT(rejected_random, 50u) << "the random encodings should include y without a root";
  // y = 1 with sign 0 is the neutral point.
  EXPECT_EQ(want[1 + 0], AffHex(edwards25519_affine{{0, 0, 0, 0}, {1, 0, 0, 0}}));

  // decode(encode(P)) = P for points of the curve, torsion included.
  requests.clear();
  for (int i = 0; i < 100; i++) {
    const W4 k = RandomW(rng);
    requests.push_back("point " + HexW(k.data(), 4) + " " +
                       (i % 3 == 0   ? "1"
                        : i % 3 == 1 ? "2"
                                     : "4"));
  }
  const auto points = Ask(requests);
  for (const Form *f : Forms()) {
    for (const auto &line : points) {
      edwards25519_affine pt, back;
      const W4 x = WFromHex(line.substr(0, 64)), y = WFromHex(line.substr(65));
      std::memcpy(pt.x, x.data(), 32);
      std::memcpy(pt.y, y.data(), 32);
      uint8_t enc[32];
      edwards25519_encode(enc, &pt);
      ASSERT_EQ(f->decode(&back, enc), 0u) << f->name << " " << line;
      EXPECT_EQ(AffHex(back), line) << f->name;
      // (p - x, y) differs only in bit 255.
      if ((x[0] | x[1] | x[2] | x[3]) != 0) {
        // p is odd, so x and p - x have opposite parity and the sign bit flips. Points with x = 0
        // are excluded: their negation is the same point, and the flip below would make equal
        // encodings differ.
        bignum_neg_p25519(pt.x, pt.x);
        uint8_t enc2[32];
        edwards25519_encode(enc2, &pt);
        enc2[31] ^= 0x80;
        EXPECT_EQ(Hex(enc2, 32), Hex(enc, 32));
      }
    }
  }

  // Both forms: the same result and the same z for 10,000 random strings.
  if (Forms().size() == 2) {
    // Two forms mean that the processor has BMI2 and ADX, which is what allows edwards25519_decode
    // to be called directly here. Rejected strings are compared as well, so both forms must leave
    // the same coordinates in z even then.
    for (int i = 0; i < 10000; i++) {
      W4 c = RandomW(rng);
      if (i % 4 == 0) c[3] &= 0x7fffffffffffffffULL;
      edwards25519_affine a, b;
      const uint64_t ra = edwards25519_decode(&a, reinterpret_cast<const uint8_t *>(c.data()));
      const uint64_t rb = edwards25519_decode_alt(&b, reinterpret_cast<const uint8_t *>(c.data()));
      ASSERT_EQ(ra, rb) << HexW(c.data(), 4);
      ASSERT_EQ(AffHex(a), AffHex(b)) << HexW(c.data(), 4);
    }
  }
}

// --- Edwards multiplications ---

std::string Encode(const edwards25519_affine &p) {
  uint8_t e[32];
  edwards25519_encode(e, &p);
  return Hex(e, 32);
}

// Computes a·B with the portable code, giving the same 32-byte encoding as Encode, so that results
// can be compared as strings. Only X, Y and Z are passed on: the encoding needs X/Z and Y/Z, not
// the extra coordinate T.
std::string PortableBase(const W4 &a) {
  ge_p3 h;
  x25519_ge_scalarmult_base(&h, reinterpret_cast<const uint8_t *>(a.data()));
  uint8_t s[32];
  ge_p2 q = {h.X, h.Y, h.Z};
  x25519_ge_tobytes(s, &q);
  return Hex(s, 32);
}

// Compares the fixed-base kernel with the oracle for scalars of the full 256-bit range, not just
// clamped or reduced ones. Multiples that differ by n must agree, hence the pairs 0 and n, and 1
// and n + 1.
TEST(VrixEdwardsTest, FixedBaseMultiplication) {
  const W4 n = WFromHex(kNHex);
  std::mt19937_64 rng(107);
  const std::string identity = HexW(W4{}.data(), 4) + " " + HexW(W4{1}.data(), 4);
  std::vector<std::pair<std::string, W4>> cases = {
      {"0", W4{}},
      {"n", n},
      {"1", W4{1}},
      {"n + 1", Add(n, 1)},
      {"n - 1", Sub(n, 1)},
      {"2^251", W4{0, 0, 0, 1ULL << 59}},
      {"2^252", W4{0, 0, 0, 1ULL << 60}},
      {"2^256 - 1", W4{~0ULL, ~0ULL, ~0ULL, ~0ULL}},
      {"2^255 + 2^252 - 1", W4{~0ULL, ~0ULL, ~0ULL, (1ULL << 63) | ((1ULL << 60) - 1)}},
  };
  for (int i = 0; i < 200; i++) {
    W4 k = RandomW(rng);
    if (i % 2 == 0) {  // clamped, as Ed25519 keys
      // Clears bits 0 to 2, then clears bit 255 and sets bit 254. The odd rounds keep all 256
      // random bits.
      k[0] &= ~7ULL;
      k[3] = (k[3] & 0x3fffffffffffffffULL) | 0x4000000000000000ULL;
    }
    cases.push_back({"random " + std::to_string(i), k});
  }
  std::vector<std::string> requests;
  for (const auto &c : cases) requests.push_back("base " + HexW(c.second.data(), 4));
  const auto want = Ask(requests);
  // Checks the oracle rather than a kernel: 0·B and n·B are both the neutral point (0, 1). The
  // indexes follow the order of the case table, as do want[2] and want[4] at the end of the test.
  EXPECT_EQ(want[0], identity);
  EXPECT_EQ(want[1], identity);
  for (const Form *f : Forms()) {
    for (size_t i = 0; i < cases.size(); i++) {
      edwards25519_affine r;
      f->base(&r, cases[i].second.data());
      EXPECT_EQ(AffHex(r), want[i]) << f->name << " " << cases[i].first;
      // K16's portable multiplication, where its scalar fits (a[31] <= 127).
      if (cases[i].second[3] >> 63 == 0) {
        EXPECT_EQ(Encode(r), PortableBase(cases[i].second)) << f->name << " " << cases[i].first;
      }
      // The output may be the scalar's buffer.
      uint64_t buf[8];
      // The scalar fills only the first 32 bytes of buf, but the resulting point takes 64, which
      // is why buf has eight words.
      std::memcpy(buf, cases[i].second.data(), 32);
      f->base(reinterpret_cast<edwards25519_affine *>(buf), buf);
      EXPECT_EQ(AffHex(*reinterpret_cast<edwards25519_affine *>(buf)), want[i]) << f->name;
    }
  }
  // n - 1 gives -B: B's x negated.
  EXPECT_EQ(want[4].substr(65), want[2].substr(65));
  EXPECT_NE(want[4].substr(0, 64), want[2].substr(0, 64));
}

// Checks s·P + t·B against the oracle, with P taken from points that may have a torsion part. The
// oracle multiplies by s as an integer, so the kernel must give the result for the full 256-bit s,
// whatever recoding it uses.
TEST(VrixEdwardsTest, DoubleScalarMultiplication) {
  std::mt19937_64 rng(108);
  const W4 p = WFromHex(kPHex);
  // Points: the neutral point, the point of order 2, and k·B plus torsion of order 1, 2, 4.
  std::vector<std::string> point_requests;
  for (int i = 0; i < 30; i++) {
    point_requests.push_back("point " + HexW(RandomW(rng).data(), 4) + " " +
                             (i % 3 == 0   ? "1"
                              : i % 3 == 1 ? "2"
                                           : "4"));
  }
  auto points = Ask(point_requests);
  points.push_back(HexW(W4{}.data(), 4) + " " + HexW(W4{1}.data(), 4));
  points.push_back(HexW(W4{}.data(), 4) + " " + HexW(Sub(p, 1).data(), 4));
  const W4 ones = {~0ULL, ~0ULL, ~0ULL, ~0ULL};
  struct Case {
    W4 s;
    std::string point;
    W4 t;
  };
  std::vector<Case> cases;
  const std::string some = points[0];
  // These depend on the two push_back calls just above: the neutral point is last but one, and (0,
  // p - 1), of order 2, is last.
  const std::string neutral = points[points.size() - 2], order2 = points.back();
  cases.push_back({W4{}, some, W4{}});
  cases.push_back({W4{}, some, RandomW(rng)});
  cases.push_back({RandomW(rng), some, W4{}});
  cases.push_back({W4{1}, some, W4{}});
  cases.push_back({ones, some, ones});
  cases.push_back({RandomW(rng), neutral, RandomW(rng)});
  // 2 times the point of order 2 is neutral, so only t·B remains. The next case uses 3, which
  // leaves the point itself in the sum, so the parity of s must survive.
  cases.push_back({W4{2}, order2, RandomW(rng)});
  cases.push_back({W4{3}, order2, RandomW(rng)});
  // Top words of 2^63 - 1, 2^63 and 2^63 + 1 place s on both sides of 2^255. points[1] and
  // points[2] carry torsion of order 2 and 4.
  for (uint64_t w3 : {1ULL << 63, (1ULL << 63) + 1, (1ULL << 63) - 1}) {
    W4 s = RandomW(rng), t = RandomW(rng);
    s[3] = w3;
    t[3] = w3;
    cases.push_back({s, points[1], t});
    cases.push_back({s, points[2], RandomW(rng)});
  }
  // Mixed-order points with s >= 2^255 + 2^192.
  for (size_t i = 1; i < 12; i++) {
    // Large s with torsion points catches a reduction of s modulo n. As n is odd, n times a point
    // of order 2 is that point, whereas 0 times it is neutral, so s and s mod n can give different
    // results.
    W4 s = RandomW(rng);
    s[3] |= (1ULL << 63) | 1;
    cases.push_back({s, points[i], RandomW(rng)});
  }
  for (int i = 0; i < 150; i++) {
    cases.push_back({RandomW(rng), points[static_cast<size_t>(i) % points.size()], RandomW(rng)});
  }
  std::vector<std::string> requests;
  for (const auto &c : cases) {
    requests.push_back("dbl " + HexW(c.s.data(), 4) + " " + c.point + " " + HexW(c.t.data(), 4));
  }
  const auto want = Ask(requests);
  for (const Form *f : Forms()) {
    for (size_t i = 0; i < cases.size(); i++) {
      edwards25519_affine pt, r;
      const W4 x = WFromHex(cases[i].point.substr(0, 64)), y = WFromHex(cases[i].point.substr(65));
      std::memcpy(pt.x, x.data(), 32);
      std::memcpy(pt.y, y.data(), 32);
      f->dbl(&r, cases[i].s.data(), &pt, cases[i].t.data());
      EXPECT_EQ(AffHex(r), want[i]) << f->name << " case " << i;
      // The output may overlap the point.
      f->dbl(&pt, cases[i].s.data(), &pt, cases[i].t.data());
      EXPECT_EQ(AffHex(pt), want[i]) << f->name << " in place, case " << i;
    }
  }
  // P's coordinates taken modulo p: (x + p, y) where that still fits in 256 bits.
  for (const Form *f : Forms()) {
    edwards25519_affine pt, pt2, r1, r2;
    const W4 x = WFromHex(points[0].substr(0, 64)), y = WFromHex(points[0].substr(65));
    std::memcpy(pt.x, x.data(), 32);
    std::memcpy(pt.y, y.data(), 32);
    pt2 = pt;
    // Adds p to y with carries. Both are below 2^255, so the sum fits in four words and the last
    // carry is 0. The kernel must treat this unreduced coordinate as the same point.
    unsigned __int128 c = 0;
    for (int i = 0; i < 4; i++) {
      c += (unsigned __int128)pt2.y[i] + p[i];
      pt2.y[i] = (uint64_t)c;
      c >>= 64;
    }
    const W4 s = RandomW(rng), t = RandomW(rng);
    f->dbl(&r1, s.data(), &pt, t.data());
    f->dbl(&r2, s.data(), &pt2, t.data());
    EXPECT_EQ(AffHex(r1), AffHex(r2)) << f->name;
  }
}

// --- X25519 ---

W4 Bytes32(const char *hex) { return WFromHex(hex); }

// Runs each form through published vectors first, then through identities that need no oracle:
// unreduced u, small-order u, ignored bits and overlapping buffers, each for 20 random scalars.
TEST(VrixX25519Test, Rfc7748VectorsAndEdges) {
  for (const Form *f : Forms()) {
    SCOPED_TRACE(f->name);
    // Section 5.2.
    const W4 k1 = Bytes32("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
    const W4 u1 = Bytes32("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
    uint64_t r[4];
    f->x25519(r, k1.data(), u1.data());
    EXPECT_EQ(HexW(r, 4), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
    const W4 k2 = Bytes32("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d");
    const W4 u2 = Bytes32("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493");
    f->x25519(r, k2.data(), u2.data());
    EXPECT_EQ(HexW(r, 4), "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
    // Iterated: k, u = X25519(k, u), k.
    W4 k = {9}, u = {9};
    for (int i = 1; i <= 1000; i++) {
      W4 out;
      f->x25519(out.data(), k.data(), u.data());
      // u must take the old k before k is overwritten. In the other order the new result would be
      // fed back as both inputs.
      u = k;
      k = out;
      if (i == 1) {
        EXPECT_EQ(HexW(k.data(), 4),
                  "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
      }
    }
    EXPECT_EQ(HexW(k.data(), 4),
              "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
    // Section 6.1 through the fixed-base kernel.
    const W4 a = Bytes32("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const W4 b = Bytes32("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    f->x25519base(r, a.data());
    EXPECT_EQ(HexW(r, 4), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    f->x25519base(r, b.data());
    EXPECT_EQ(HexW(r, 4), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");

    // u = p + 9 acts as 9; small-order u give 0 for every scalar.
    const W4 p = WFromHex(kPHex);
    std::mt19937_64 rng(109);
    for (int i = 0; i < 20; i++) {
      const W4 s = RandomW(rng);
      uint64_t r9[4], rp9[4];
      // p + 9 is below 2^255, so masking bit 255 does not change it and only arithmetic modulo p
      // can turn it into 9.
      const W4 nine = {9}, p9 = Add(p, 9);
      f->x25519(r9, s.data(), nine.data());
      f->x25519(rp9, s.data(), p9.data());
      EXPECT_EQ(HexW(r9, 4), HexW(rp9, 4));
      // Clamping makes the scalar a multiple of 8, which takes these small-order inputs to the
      // point at infinity, encoded as 0. The last entry, p, is u = 0 in unreduced form.
      for (const W4 &small : {W4{}, W4{1}, Sub(p, 1), p}) {
        f->x25519(r, s.data(), small.data());
        EXPECT_EQ(HexW(r, 4), std::string(64, '0')) << HexW(small.data(), 4);
      }
      // Bit 255 of u, and scalar bits 0-2, 254 and 255, change nothing.
      const W4 uu = RandomW(rng);
      uint64_t want[4], got[4];
      f->x25519(want, s.data(), uu.data());
      W4 u255 = uu;
      u255[3] ^= 1ULL << 63;
      f->x25519(got, s.data(), u255.data());
      EXPECT_EQ(HexW(got, 4), HexW(want, 4));
      // From here on |want| holds the fixed-base result. The bit loop and the last in-place check
      // compare with it, while the ladder results get their own |ref|.
      f->x25519base(want, s.data());
      for (int bit : {0, 1, 2, 254, 255}) {
        W4 s2 = s;
        // Flips one scalar bit that clamping overwrites: bit 254, for example, is bit 62 of word
        // 3. The kernels receive unclamped scalars, so equal results show that they clamp for
        // themselves.
        s2[bit / 64] ^= 1ULL << (bit % 64);
        f->x25519(got, s2.data(), uu.data());
        uint64_t ref[4];
        f->x25519(ref, s.data(), uu.data());
        EXPECT_EQ(HexW(got, 4), HexW(ref, 4)) << "ladder bit " << bit;
        f->x25519base(got, s2.data());
        EXPECT_EQ(HexW(got, 4), HexW(want, 4)) << "base bit " << bit;
      }
      // Output in place on either input.
      W4 s3 = s, u3 = uu;
      f->x25519(s3.data(), s3.data(), uu.data());
      f->x25519(u3.data(), s.data(), u3.data());
      uint64_t ref[4];
      f->x25519(ref, s.data(), uu.data());
      EXPECT_EQ(HexW(s3.data(), 4), HexW(ref, 4));
      EXPECT_EQ(HexW(u3.data(), 4), HexW(ref, 4));
      W4 s4 = s;
      f->x25519base(s4.data(), s4.data());
      EXPECT_EQ(HexW(s4.data(), 4), HexW(want, 4));
    }
    // The all-zero scalar gives the u of 2^254·B.
    uint64_t zero_base[4], ladder[4];
    const W4 zero{}, nine{9};
    f->x25519base(zero_base, zero.data());
    f->x25519(ladder, zero.data(), nine.data());
    EXPECT_EQ(HexW(zero_base, 4), HexW(ladder, 4));
  }
}

// u = 9 is the u-coordinate of the base point, so the ladder and the fixed-base kernel must agree
// on every scalar. This checks the table-driven path against one that takes the base point as an
// ordinary input.
TEST(VrixX25519Test, BaseEqualsLadderAndPython) {
  std::mt19937_64 rng(110);
  std::vector<W4> scalars;
  // Windows that end in a carry of 1 with nibble 15 (v = 16), nibble 8 and nibble 9 without.
  scalars.push_back({0xfffffffffffffff8ULL, ~0ULL, ~0ULL, ~0ULL});
  scalars.push_back(
      {0x8888888888888888ULL, 0x8888888888888888ULL, 0x8888888888888888ULL, 0x0888888888888888ULL});
  scalars.push_back(
      {0x9999999999999999ULL, 0x9999999999999999ULL, 0x9999999999999999ULL, 0x1999999999999999ULL});
  while (scalars.size() < 10000) scalars.push_back(RandomW(rng));
  const W4 nine = {9};
  for (const Form *f : Forms()) {
    size_t bad = 0;
    for (const auto &s : scalars) {
      uint64_t a[4], b[4];
      f->x25519base(a, s.data());
      f->x25519(b, s.data(), nine.data());
      if (std::memcmp(a, b, 32) != 0 && bad++ < 5) {
        ADD_FAILURE() << f->name << " " << HexW(s.data(), 4) << ": " << HexW(a, 4)
                      << " != " << HexW(b, 4);
      }
    }
    EXPECT_EQ(bad, 0u) << f->name;
  }
  // The ladder against python's RFC 7748 function on random u, and the forms against each other.
  std::vector<std::string> requests;
  std::vector<std::pair<W4, W4>> io;
  for (int i = 0; i < 300; i++) {
    io.push_back({RandomW(rng), RandomW(rng)});
    requests.push_back("x25519 " + HexW(io.back().first.data(), 4) + " " +
                       HexW(io.back().second.data(), 4));
  }
  const auto want = Ask(requests);
  for (const Form *f : Forms()) {
    for (size_t i = 0; i < io.size(); i++) {
      uint64_t r[4];
      f->x25519(r, io[i].first.data(), io[i].second.data());
      EXPECT_EQ(HexW(r, 4), want[i]) << f->name << " " << i;
    }
  }
}

// Inversion is checked for any 256-bit input, reduced or not. The oracle computes x^(p - 2), which
// gives 0 for 0, so multiples of p have a defined result instead of an error.
TEST(VrixFieldTest, InversionEdgesAndRandomValues) {
  const W4 p = WFromHex(kPHex);
  std::mt19937_64 rng(111);
  // 2p = 2^256 - 38, the largest multiple of p that fits in four words. Its low byte is 0xda = 256
  // - 38.
  const W4 two_p = {0xffffffffffffffdaULL, ~0ULL, ~0ULL, ~0ULL};
  std::vector<W4> inputs = {
      W4{},   p,         two_p,        W4{1}, Add(p, 1), Sub(p, 1), W4{~0ULL, ~0ULL, ~0ULL, ~0ULL},
      W4{37}, Add(p, 5), Sub(two_p, 1)};
  for (int i = 0; i < 300; i++) inputs.push_back(RandomW(rng));
  std::vector<std::string> requests;
  for (const auto &x : inputs) requests.push_back("inv " + HexW(x.data(), 4));
  const auto want = Ask(requests);
  EXPECT_EQ(want[0], std::string(64, '0'));
  // Entries 6 and 7 of the input list: 2^256 - 1 = 2p + 37, so its inverse must equal that of 37.
  // Inserting an input before them shifts these indexes.
  EXPECT_EQ(want[6], want[7]) << "2^256 - 1 is 37 modulo p";
  for (size_t i = 0; i < inputs.size(); i++) {
    uint64_t z[4];
    bignum_inv_p25519(z, inputs[i].data());
    EXPECT_EQ(HexW(z, 4), want[i]) << HexW(inputs[i].data(), 4);
  }
  // The edge cases again, with answers that do not come from python: p and 2p give 0, p + 1 gives
  // 1, and p - 1, being -1, is its own inverse.
  uint64_t z[4];
  bignum_inv_p25519(z, p.data());
  EXPECT_EQ(HexW(z, 4), std::string(64, '0'));
  bignum_inv_p25519(z, two_p.data());
  EXPECT_EQ(HexW(z, 4), std::string(64, '0'));
  bignum_inv_p25519(z, Add(p, 1).data());
  EXPECT_EQ(HexW(z, 4), HexW(W4{1}.data(), 4));
  bignum_inv_p25519(z, Sub(p, 1).data());
  EXPECT_EQ(HexW(z, 4), HexW(Sub(p, 1).data(), 4));
}

// --- The fixed tables ---

static_assert(sizeof(edwards25519_scalarmulbase_constant) == 48576, "506 entries of 96 bytes");
static_assert(sizeof(curve25519_x25519base_constant) == 48576, "506 entries of 96 bytes");
// 8 · 96 = 768. The sizes are checked at compile time, so a table with a missing or extra entry
// stops the build.
static_assert(sizeof(edwards25519_scalarmuldouble_constant) == 768, "8 entries of 96 bytes");

// The committed tables are what the generator writes from the multiples' rules.
TEST(VrixTableTest, CommittedTablesMatchTheGenerator) {
  const std::string dir = VRIX_CURVE25519_DIR;
  int status = 0;
  const std::string made =
      kryptal_test::RunCommand("cd '" + dir + "' && python3 make_tables.py", &status);
  // Stops here if the generator failed, since its error text would otherwise be compared with the
  // table source.
  ASSERT_EQ(status, 0) << made.substr(0, 1000);
  std::ifstream f(dir + "/curve25519_tables.c");
  std::stringstream committed;
  committed << f.rdbuf();
  // Compares the whole text, comments and layout included, so a table change has to go through
  // make_tables.py. A missing file reads as empty and fails here.
  EXPECT_EQ(made, committed.str());
  // Each form's name reads the same data.
  EXPECT_EQ(edwards25519_scalarmulbase_alt_constant, edwards25519_scalarmulbase_constant);
  // Comparing two arrays this way compares their addresses, so both names must lead to the same
  // table: an equal copy elsewhere would fail.
  EXPECT_EQ(curve25519_x25519base_alt_constant, curve25519_x25519base_constant);
  EXPECT_EQ(edwards25519_scalarmuldouble_alt_constant, edwards25519_scalarmuldouble_constant);
}

// --- The exports on both paths ---

// Child: with the capability words as the environment left them, the exports (on the kernels)
// against K16's portable routines for random keys, messages of 0 to 1,000 bytes and contexts.
TEST(DISABLED_Curve25519KernelChild, ExportsMatchPortableRoutines) {
  // The parent test searches the output for this line to learn which path ran. It reads the
  // library's capability word, which OPENSSL_ia32cap can mask, unlike the CPUID query in
  // KernelMulxCapable.
  std::printf("PATH %s\n", (OPENSSL_ia32cap_P[2] & 0x80100u) == 0x80100u ? "mulx" : "alt");
  std::mt19937_64 rng(112);
  auto bytes = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = static_cast<uint8_t>(rng());
    return v;
  };
  size_t bad = 0;
  for (int i = 0; i < 10000 && bad < 5; i++) {
    const auto seed = bytes(32), peer = bytes(32), msg = bytes(rng() % 1001);
    // One to 255 bytes, because the context length is stored in a single byte of the prefix built
    // below.
    const auto ctx = bytes(1 + rng() % 255);
    // X25519.
    uint8_t got[32], want[32];
    X25519_public_from_private(got, seed.data());
    x25519_public_from_private_nohw(want, seed.data());
    if (std::memcmp(got, want, 32) != 0) bad++, ADD_FAILURE() << "public value " << i;
    const int ok = X25519(got, seed.data(), peer.data());
    x25519_scalar_mult_generic_nohw(want, seed.data(), peer.data());
    // X25519 returns 0 when the shared value is all zero. The random peers here are expected to
    // give a nonzero one, so the return value must be 1.
    if (std::memcmp(got, want, 32) != 0 || ok != 1) bad++, ADD_FAILURE() << "shared key " << i;
    // Ed25519: the public key, then signatures of the three variants against the portable
    // signer and verifier.
    uint8_t pub[32], priv[64], pub_nohw[32];
    ED25519_keypair_from_seed(pub, priv, seed.data());
    {
      uint8_t h[64];
      // Derives the secret scalar as Ed25519 does: the first half of SHA-512 of the seed, with
      // bits 0 to 2 and 255 cleared and bit 254 set.
      SHA512(seed.data(), 32, h);
      h[0] &= 248;
      h[31] &= 63;
      h[31] |= 64;
      ed25519_public_key_from_hashed_seed_nohw(pub_nohw, h);
    }
    if (std::memcmp(pub, pub_nohw, 32) != 0) bad++, ADD_FAILURE() << "ed25519 public key " << i;
    // Cycles through the variants: 0 signs without a context, 1 signs the message with a context,
    // and 2 signs the 64-byte SHA-512 of the message with a context.
    const int alg = i % 3;
    uint8_t sig[64];
    const uint8_t *c = alg == 0 ? nullptr : ctx.data();
    const size_t clen = alg == 0 ? 0 : ctx.size();
    std::vector<uint8_t> m = msg;
    if (alg == 2) {
      m.resize(64);
      SHA512(msg.data(), msg.size(), m.data());
    }
    if (!ed25519_sign_internal(alg, sig, m.data(), m.size(), priv, c, clen)) {
      bad++, ADD_FAILURE() << "sign " << i;
      // Without a signature there is nothing for the remaining checks of this round to compare.
      continue;
    }
    // The portable signer on the same hashed seed and nonce hash.
    uint8_t h[64], dom2[289] = {0};
    // The first 32 bytes of priv are the seed. Its hash gives the clamped scalar in h[0..31] and,
    // in h[32..63], the prefix that is hashed into the nonce below.
    ed25519_sha512(h, priv, 32, nullptr, 0, nullptr, 0, nullptr, 0);
    h[0] &= 248;
    h[31] &= 63;
    h[31] |= 64;
    size_t dom2_len = 0;
    if (alg != 0) {
      // The domain prefix is 32 bytes of text, a prehash flag, the context length and the context:
      // 34 + 255 = 289 bytes at most, the size of dom2. For variant 0 its length stays 0, so
      // nothing is added to the hash.
      std::memcpy(dom2, "SigEd25519 no Ed25519 collisions", 32);
      dom2[32] = alg == 2 ? 1 : 0;
      dom2[33] = static_cast<uint8_t>(clen);
      std::memcpy(dom2 + 34, c, clen);
      dom2_len = 34 + clen;
    }
    uint8_t r[64], sig_nohw[64];
    ed25519_sha512(r, dom2, dom2_len, h + 32, 32, m.data(), m.size(), nullptr, 0);
    ed25519_sign_nohw(sig_nohw, r, h, priv + 32, m.data(), m.size(), dom2, dom2_len);
    if (std::memcmp(sig, sig_nohw, 64) != 0) bad++, ADD_FAILURE() << "signature " << i;
    if (ed25519_verify_internal(alg, m.data(), m.size(), sig, pub, c, clen) != 1) {
      bad++, ADD_FAILURE() << "verify " << i;
    }
    // A flipped bit fails on both verifiers alike.
    uint8_t bent[64];
    std::memcpy(bent, sig, 64);
    // Flips a bit in the first 32 bytes only, the R half, so S stays a valid scalar. Both routines
    // then do the full computation, and must agree on the return value and on the 32 bytes they
    // produce.
    bent[rng() % 32] ^= static_cast<uint8_t>(1u << (rng() % 8));
    uint8_t Rk[32], Rn[32], S[32];
    std::memcpy(S, bent + 32, 32);
    const int dk = ed25519_verify_vrix_bignum(Rk, pub, bent, S, m.data(), m.size(), dom2, dom2_len);
    const int dn = ed25519_verify_nohw(Rn, pub, bent, S, m.data(), m.size(), dom2, dom2_len);
    if (dk != dn || std::memcmp(Rk, Rn, 32) != 0) bad++, ADD_FAILURE() << "verify twin " << i;
    if (ed25519_verify_internal(alg, m.data(), m.size(), bent, pub, c, clen) != 0) {
      bad++, ADD_FAILURE() << "bent signature verified " << i;
    }
    // Public-key checks agree on random strings.
    const auto key = bytes(32);
    if (ED25519_check_public_key(key.data()) != ed25519_check_public_key_nohw(key.data())) {
      bad++, ADD_FAILURE() << "public key check " << i;
    }
  }
  EXPECT_EQ(bad, 0u);
}

// One run of the child process: a label for messages and the value for OPENSSL_ia32cap, which is
// placed between single quotes in a shell command.
struct PathSetting {
  const char *what;
  const char *env;  // nullptr: as probed
};

// Runs this executable's child test, and the RFC, cryptography and openssl tests of the exports,
// under each capability setting.
TEST(Curve25519KernelPathTest, ExportsOnEveryPath) {
  const PathSetting settings[] = {{"as probed", nullptr}, {"BMI2 and ADX hidden", ":~0x80100"}};
  for (const auto &s : settings) {
    // Unsets the variable explicitly, so that a value inherited from the environment of this test
    // does not reach the run meant to use the probed capabilities.
    std::string cmd = s.env == nullptr ? "env -u OPENSSL_ia32cap "
                                       : std::string("env OPENSSL_ia32cap='") + s.env + "' ";
    // The filter names the child suite and the export suites but not this one, so the child does
    // not start further children. The disabled-tests flag is needed for the child suite to run at
    // all.
    cmd += "'" + kryptal_test::SelfExe() +
           "' --gtest_also_run_disabled_tests "
           "--gtest_filter='DISABLED_Curve25519KernelChild.*:X25519Test.*:Ed25519Test.*' 2>&1";
    int status = 0;
    const std::string out = kryptal_test::RunCommand(cmd, &status);
    EXPECT_EQ(status, 0) << s.what << "\n" << out.substr(0, 4000);
    EXPECT_NE(out.find("[  PASSED  ]"), std::string::npos) << s.what;
    EXPECT_EQ(out.find("[  FAILED  ]"), std::string::npos) << s.what << "\n" << out.substr(0, 4000);
    const bool expect_mulx = s.env == nullptr && KernelMulxCapable();
    // A filter that matches nothing still ends in a PASSED line, so this output is what proves
    // that the child test ran, and on the intended path. On a processor without BMI2 or ADX both
    // settings must report alt.
    EXPECT_NE(out.find(expect_mulx ? "PATH mulx" : "PATH alt"), std::string::npos) << s.what;
  }
}

// --- Scratch on the stack is wiped ---

// Whether any of |words| is left in the 64 KB of stack below the caller, where the frame of
// the kernel the caller has just called lay.
__attribute__((noinline)) bool StackHolds(const std::vector<uint64_t> &words) {
  volatile uint64_t area[8192];
  bool found = false;
  for (size_t i = 0; i < 8192; i++) {
    const uint64_t v = area[i];
    for (uint64_t w : words) found |= v == w;
  }
  return found;
}

// Zeroes the 64 KB of stack below the caller, so that what the scan finds afterwards was left by
// the routine called in between (and not by the test's own earlier work).
__attribute__((noinline)) void ClearBelow() {
  uint64_t area[8192];
  for (size_t i = 0; i < 8192; i++) area[i] = 0;
  __asm__ volatile("" : : "r"(area) : "memory");  // the stores happen
}

// Leaves its copy behind, to show that the scan finds one.
__attribute__((noinline)) uint64_t CopyAndForget(const uint64_t *in) {
  // volatile keeps the compiler from dropping the copy. The four words are repeated 16 times over
  // 512 bytes, so the scan can still find some if a later call overwrites part of them.
  volatile uint64_t copy[64];
  uint64_t sum = 0;
  for (size_t i = 0; i < 64; i++) {
    copy[i] = in[i % 4];
    sum += copy[i];
  }
  return sum;
}

// Each check is a sequence of clear, call and scan. Nothing else may be called between the kernel
// and the scan, because another frame would cover what the kernel left behind. The first scan, on
// a planted copy, shows that the method can find something.
TEST(Curve25519KernelScratchTest, NoScalarWordLeftOnTheStack) {
  std::mt19937_64 rng(113);
  const W4 s = RandomW(rng), u = RandomW(rng), t = RandomW(rng), c = RandomW(rng);
  W4 x = s, clamped = s;
  // Clearing the top two bits puts x below 2^254 and so below p. The inversion gets a reduced
  // input whose words are the ones searched for.
  x[3] &= 0x3fffffffffffffffULL;
  clamped[0] &= ~7ULL;
  clamped[3] = (clamped[3] & 0x3fffffffffffffffULL) | 0x4000000000000000ULL;
  const std::vector<uint64_t> words(s.begin(), s.end());
  const std::vector<uint64_t> inverted(x.begin(), x.end());
  // Clamping can change only words 0 and 3, so these two values stand for the clamped copy as
  // distinct from the raw scalar.
  const std::vector<uint64_t> clamped_words = {clamped[0], clamped[3]};
  ClearBelow();
  ASSERT_NE(CopyAndForget(s.data()), 0u);
  EXPECT_TRUE(StackHolds(words)) << "the scan does not see a forgotten copy";
  edwards25519_affine pt;
  {
    const W4 one = {1};
    // 1·B serves as the point for the double multiplication. The alt form is used because this
    // line runs on processors without BMI2 and ADX too.
    edwards25519_scalarmulbase_alt(&pt, one.data());
  }
  for (const Form *f : Forms()) {
    uint64_t r[4];
    edwards25519_affine e;
    ClearBelow();
    f->x25519(r, s.data(), u.data());
    EXPECT_FALSE(StackHolds(words)) << f->name << " x25519";
    ClearBelow();
    f->x25519base(r, s.data());
    EXPECT_FALSE(StackHolds(words)) << f->name << " x25519base";
    ClearBelow();
    f->base(&e, s.data());
    EXPECT_FALSE(StackHolds(words)) << f->name << " scalarmulbase";
    ClearBelow();
    f->madd(r, s.data(), t.data(), c.data());
    EXPECT_FALSE(StackHolds(words)) << f->name << " madd";
    ClearBelow();
    f->dbl(&e, s.data(), &pt, t.data());
    EXPECT_FALSE(StackHolds(words)) << f->name << " scalarmuldouble";
  }
  uint64_t z[4];
  ClearBelow();
  bignum_inv_p25519(z, x.data());
  EXPECT_FALSE(StackHolds(inverted)) << "inversion";
  // The exports' clamped copies.
  uint8_t out[32], priv[32];
  std::memcpy(priv, s.data(), 32);
  ClearBelow();
  X25519(out, priv, reinterpret_cast<const uint8_t *>(u.data()));
  EXPECT_FALSE(StackHolds(clamped_words)) << "X25519";
  ClearBelow();
  X25519_public_from_private(out, priv);
  EXPECT_FALSE(StackHolds(clamped_words)) << "X25519_public_from_private";
}

}  // namespace

namespace {

// The _alt kernels and the exports on them under valgrind with secrets undefined: nothing may
// branch on a secret or index memory with it. The portable verifier must be caught.
TEST(Curve25519KernelConstantTimeTest, SecretsNeverSteerBranchesOrAddresses) {
  KRYPTAL_SKIP_WITHOUT_CT_CHECK(CURVE25519_VRIX_CT_CHECK);
  int status = 0;
  // The checker exits with 3 unless BMI2 and ADX are hidden. The error exit code turns any
  // memcheck report into status 1, which stays distinct from the checker's own 2 for a wrong
  // result and 3 for a wrong setting.
  const std::string valgrind = "env OPENSSL_ia32cap=':~0x80100' valgrind -q --error-exitcode=1 ";
  std::string out =
      kryptal_test::RunCommand(valgrind + "'" CURVE25519_VRIX_CT_CHECK "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  // Printed only after all rounds have finished without a mismatch, so it shows that the kernels
  // really ran.
  EXPECT_NE(out.find("CONSTTIME OK"), std::string::npos) << out;
  out = kryptal_test::RunCommand(valgrind + "'" CURVE25519_VRIX_CT_CHECK "' control 2>&1", &status);
  // In control mode the checker itself returns 0, so status 1 can only come from memcheck having
  // reported something. This shows that the clean first run is not due to secrets going unmarked
  // or unnoticed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  EXPECT_NE(out.find("uninitialised"), std::string::npos) << out;
}

}  // namespace
