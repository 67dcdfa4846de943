// X25519 and Ed25519 (pure, ctx and ph): the RFC 7748 and RFC 8032 vectors, `cryptography`
// and the `openssl` command for random keys, a plain-Python RFC 8032 signer for the ctx and
// ph variants, and the field, group and scalar internals at their edges.

#include <openssl/curve25519.h>
#include <openssl/err.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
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

using Bytes32 = std::vector<uint8_t>;

// The group order l = 2^252 + 27742317777372353535851937790883648493 as 32 little-endian bytes, so
// the low byte is 0xed and the top byte 0x10. Tests that take l - 1 can decrement the first byte
// alone, since 0xed becomes 0xec without a borrow.
const char kOrderHex[] = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

// Compares field elements by their canonical encoding. Two elements with different limbs but the
// same value modulo p give the same hex, so tests should compare this and not the limbs.
std::string FeHex(const fe &f) {
  uint8_t s[32];
  fe_tobytes(s, &f);
  return Hex(s, 32);
}

// n counts bytes, not digits: Zeros(31) is 62 characters.
std::string Zeros(size_t n) { return std::string(2 * n, '0'); }

TEST(Curve25519FieldTest, EncodingEdges) {
  // Five full 51-bit limbs hold 2^255 - 1. With p = 2^255 - 19 the remainder is 18, or 0x12, so
  // the encoder must subtract p once even though no limb overflows.
  fe all_ones = {{0x7ffffffffffffULL, 0x7ffffffffffffULL, 0x7ffffffffffffULL, 0x7ffffffffffffULL,
                  0x7ffffffffffffULL}};
  EXPECT_EQ(FeHex(all_ones), "12" + Zeros(31));  // 2^255 - 1
  // The low limb is 2^51 - 19 and the others are full, which is exactly p. It must encode as zero,
  // the boundary case of the final subtraction.
  fe p = {{0x7ffffffffffedULL, 0x7ffffffffffffULL, 0x7ffffffffffffULL, 0x7ffffffffffffULL,
           0x7ffffffffffffULL}};
  EXPECT_EQ(FeHex(p), Zeros(32));
  uint8_t ff[32];
  std::memset(ff, 0xff, 32);
  fe f;
  fe_frombytes(&f, ff);
  EXPECT_EQ(FeHex(f), "12" + Zeros(31));
  // Bit 255 is ignored; values below p round-trip.
  auto r = kryptal_test::RandomBytes(32, 5);
  // Clearing the two top bits keeps the value below 2^254, hence below p, so the encoding has to
  // return the very same bytes. Setting bit 7 of this byte afterwards changes only bit 255, which
  // decoding drops.
  r[31] &= 0x3f;
  fe_frombytes(&f, r.data());
  EXPECT_EQ(FeHex(f), Hex(r));
  r[31] |= 0x80;
  fe g;
  fe_frombytes(&g, r.data());
  EXPECT_EQ(FeHex(g), FeHex(f));
  // sqrt(-1)² = p - 1, 2d = d + d.
  fe sq;
  fe_mul_impl(sq.v, k25519sqrtm1.v, k25519sqrtm1.v);
  EXPECT_EQ(FeHex(sq), "ec" + std::string(60, 'f') + "7f");
  fe two = {{2, 0, 0, 0, 0}}, dd;
  fe_mul_impl(dd.v, k25519d.v, two.v);
  EXPECT_EQ(FeHex(dd), FeHex(k25519d2));
}

TEST(Curve25519FieldTest, Inversion) {
  fe_loose zero = {{0, 0, 0, 0, 0}}, one = {{1, 0, 0, 0, 0}};
  fe inv;
  // Zero has no inverse; the function is expected to give zero for it and not fail, so a caller
  // gets a defined value.
  fe_loose_invert(&inv, &zero);
  EXPECT_EQ(FeHex(inv), Zeros(32));
  fe_loose_invert(&inv, &one);
  EXPECT_EQ(FeHex(inv), "01" + Zeros(31));
  for (uint32_t i = 0; i < 20; i++) {
    auto bytes = kryptal_test::RandomBytes(32, 300 + i);
    fe z;
    fe_frombytes(&z, bytes.data());
    fe_loose zl;
    std::memcpy(zl.v, z.v, sizeof(zl.v));
    fe_loose_invert(&inv, &zl);
    fe prod;
    fe_mul_impl(prod.v, z.v, inv.v);
    EXPECT_EQ(FeHex(prod), "01" + Zeros(31));
  }
}

// Scalars modulo l against python's integers.
TEST(Curve25519ScalarTest, ReduceAndMulAddMatchIntegers) {
  const auto l = FromHex(kOrderHex);
  uint8_t wide[64] = {0};
  // l itself, widened to 64 bytes, is the smallest nonzero input that must reduce to zero. The
  // reduction works in place and leaves its result in the first 32 bytes.
  std::memcpy(wide, l.data(), 32);
  x25519_sc_reduce(wide);
  EXPECT_EQ(Hex(wide, 32), Zeros(32));
  // (1·(l - 1) + 1) mod l = 0.
  auto l_minus_1 = l;
  l_minus_1[0]--;
  uint8_t one[32] = {1}, out[32];
  sc_muladd(out, one, l_minus_1.data(), one);
  EXPECT_EQ(Hex(out, 32), Zeros(32));

  std::string input;
  std::vector<std::vector<uint8_t>> wides, as, bs, cs;
  for (uint32_t i = 0; i < 40; i++) {
    auto w = kryptal_test::RandomBytes(64, 400 + i);
    // The first rows are edge cases: the largest 64-byte value, l - 1 as the largest value that is
    // already reduced, three factors of 2^256 - 1 that are far above l, and a zero factor that
    // leaves only c mod l. The remaining rows are seeded random bytes, so a failing index can be
    // reproduced.
    if (i == 0) w.assign(64, 0xff);
    if (i == 1) {  // l - 1
      w.assign(64, 0);
      std::copy(l.begin(), l.end(), w.begin());
      w[0]--;
    }
    auto a = kryptal_test::RandomBytes(32, 500 + i), b = kryptal_test::RandomBytes(32, 600 + i),
         c = kryptal_test::RandomBytes(32, 700 + i);
    if (i == 2) {
      a.assign(32, 0xff);
      b.assign(32, 0xff);
      c.assign(32, 0xff);
    }
    if (i == 3) a.assign(32, 0);
    wides.push_back(w);
    as.push_back(a);
    bs.push_back(b);
    cs.push_back(c);
    // One line goes in per case and the script prints one line back in the same order. The loop
    // below relies on this to pair results with cases.
    input += Hex(w) + "," + Hex(a) + "," + Hex(b) + "," + Hex(c) + "\n";
  }
  const char *script = R"(
import sys
L = 2**252 + 27742317777372353535851937790883648493
le = lambda h: int.from_bytes(bytes.fromhex(h), 'little')
for line in sys.stdin:
    w, a, b, c = line.strip().split(',')
    print((le(w) % L).to_bytes(32, 'little').hex(), ((le(a) * le(b) + le(c)) % L).to_bytes(32, 'little').hex())
)";
  int status = 0;
  const std::string oracle = kryptal_test::RunPython(script, input, &status);
  ASSERT_EQ(status, 0) << oracle;
  std::istringstream lines(oracle);
  for (size_t i = 0; i < wides.size(); i++) {
    std::string reduced, muladd;
    ASSERT_TRUE(lines >> reduced >> muladd);
    // Works on a copy because the reduction overwrites its input.
    auto w = wides[i];
    x25519_sc_reduce(w.data());
    EXPECT_EQ(Hex(w.data(), 32), reduced) << i;
    sc_muladd(out, as[i].data(), bs[i].data(), cs[i].data());
    EXPECT_EQ(Hex(out, 32), muladd) << i;
  }
}

// Encoding needs only X, Y and Z, so the fourth coordinate of the extended point is dropped when
// the ge_p2 is filled. Comparing encodings also hides the projective scale, since equal points may
// have different Z.
std::string EncodeP3(const ge_p3 &p) {
  uint8_t s[32];
  ge_p2 q = {p.X, p.Y, p.Z};
  x25519_ge_tobytes(s, &q);
  return Hex(s, 32);
}

// The standard base point: y = 4/5 in little-endian form, with the sign bit of x clear.
const char kBaseHex[] = "5866666666666666666666666666666666666666666666666666666666666666";
// The neutral element (0, 1): y is 1 and the sign bit is clear.
const std::string kIdentityHex = "01" + Zeros(31);

TEST(Curve25519GroupTest, BaseMultiplesAndDecoding) {
  ge_p3 h;
  uint8_t scalar[32] = {0};
  x25519_ge_scalarmult_base(&h, scalar);
  EXPECT_EQ(EncodeP3(h), kIdentityHex);
  scalar[0] = 1;
  x25519_ge_scalarmult_base(&h, scalar);
  EXPECT_EQ(EncodeP3(h), kBaseHex);
  const auto l = FromHex(kOrderHex);
  // The scalar is l itself, not reduced to 0 beforehand, so reaching the identity shows that the
  // whole multiplication ran over the full order.
  x25519_ge_scalarmult_base(&h, l.data());
  EXPECT_EQ(EncodeP3(h), kIdentityHex);

  // The fixed-base, variable-base and double multiplications agree.
  ge_p3 B;
  ASSERT_TRUE(x25519_ge_frombytes_vartime(&B, FromHex(kBaseHex).data()));
  for (uint32_t i = 0; i < 10; i++) {
    auto a = kryptal_test::RandomBytes(32, 800 + i);
    // Holds the scalar below 2^255 for all the multiplications compared in this loop.
    a[31] &= 0x7f;
    x25519_ge_scalarmult_base(&h, a.data());
    ge_p2 r;
    x25519_ge_scalarmult(&r, a.data(), &B);
    uint8_t s[32];
    x25519_ge_tobytes(s, &r);
    EXPECT_EQ(Hex(s, 32), EncodeP3(h));
    const uint8_t zero[32] = {0};
    // This function adds a multiple of the given point to a multiple of the fixed base. A zero
    // first scalar isolates the fixed-base half; the second call below swaps the scalars to
    // isolate the other half. B is the base point here, so both must give the same encoding as h.
    ge_double_scalarmult_vartime(&r, zero, &B, a.data());
    x25519_ge_tobytes(s, &r);
    EXPECT_EQ(Hex(s, 32), EncodeP3(h));
    ge_double_scalarmult_vartime(&r, a.data(), &B, zero);
    x25519_ge_tobytes(s, &r);
    EXPECT_EQ(Hex(s, 32), EncodeP3(h));
    // Decoding an encoding gives the point back.
    ge_p3 back;
    ASSERT_TRUE(x25519_ge_frombytes_vartime(&back, FromHex(EncodeP3(h)).data()));
    EXPECT_EQ(EncodeP3(back), EncodeP3(h));
  }
  ge_p2 r;
  const uint8_t zero[32] = {0};
  // With both scalars zero there is no nonzero digit to start from, and the result must still be
  // the identity.
  ge_double_scalarmult_vartime(&r, zero, &B, zero);
  uint8_t s[32];
  x25519_ge_tobytes(s, &r);
  EXPECT_EQ(Hex(s, 32), kIdentityHex);

  // y = 1 is the identity; with the sign bit set it is no point; y = p is refused.
  ge_p3 p;
  EXPECT_TRUE(x25519_ge_frombytes_vartime(&p, FromHex(kIdentityHex).data()));
  EXPECT_FALSE(x25519_ge_frombytes_vartime(&p, FromHex("01" + Zeros(30) + "80").data()));
  EXPECT_FALSE(x25519_ge_frombytes_vartime(
      &p, FromHex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f").data()));
  // y = 2: u/v has no square root.
  EXPECT_FALSE(x25519_ge_frombytes_vartime(&p, FromHex("02" + Zeros(31)).data()));
}

// Affine x and y of a projective point, 32 bytes each.
void Affine(const ge_p2 &p, uint8_t out[64]) {
  // Divides X and Y by Z with a single inversion. The output is x followed by y, both complete
  // 32-byte values, unlike the usual point encoding that keeps only the sign of x. This is the
  // entry layout of the table built in the next test.
  fe_loose z;
  std::memcpy(z.v, p.Z.v, sizeof(z.v));
  fe inv, x, y;
  fe_loose_invert(&inv, &z);
  fe_mul_impl(x.v, p.X.v, inv.v);
  fe_mul_impl(y.v, p.Y.v, inv.v);
  fe_tobytes(out, &x);
  fe_tobytes(out + 32, &y);
}

TEST(Curve25519GroupTest, SmallTableMultiplicationMatchesVariableBase) {
  // P = 7·B; table entry j - 1 = sum of 2^(64k)·P over the set bits k of j.
  uint8_t seven[32] = {7};
  ge_p3 P;
  x25519_ge_scalarmult_base(&P, seven);
  // Fifteen entries of 64 bytes: the index j = 0 stands for the identity and has no entry, which
  // is why offsets use j - 1.
  std::vector<uint8_t> table(15 * 64);
  for (int j = 1; j < 16; j++) {
    uint8_t s[32] = {0};
    for (int k = 0; k < 4; k++) {
      // Byte 8k holds bit 64k of the scalar. For j = 5, bits 0 and 2 are set, so s[0] and s[16]
      // become 1, the scalar is 1 + 2^128, and the point goes to offset 64 * 4 = 256.
      if (j & (1 << k)) s[8 * k] = 1;
    }
    ge_p2 m;
    x25519_ge_scalarmult(&m, s, &P);
    Affine(m, table.data() + 64 * (j - 1));
  }
  for (uint32_t i = 0; i < 8; i++) {
    auto a = kryptal_test::RandomBytes(32, 1300 + i);
    // The two extremes: no table entry is selected for a zero scalar, and all 256 bits are set in
    // the other, so the top bit must count as well.
    if (i == 0) a.assign(32, 0);
    if (i == 1) a.assign(32, 0xff);
    ge_p3 got;
    x25519_ge_scalarmult_small_precomp(&got, a.data(), table.data());
    ge_p2 want;
    x25519_ge_scalarmult(&want, a.data(), &P);
    uint8_t s[32];
    x25519_ge_tobytes(s, &want);
    EXPECT_EQ(EncodeP3(got), Hex(s, 32)) << i;
  }
}

// X25519.

std::string X25519Hex(const std::string &scalar, const std::string &u) {
  uint8_t out[32];
  X25519(out, FromHex(scalar).data(), FromHex(u).data());
  return Hex(out, 32);
}

TEST(X25519Test, Rfc7748Vectors) {
  EXPECT_EQ(X25519Hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
                      "e6dcad28f1175b21a1e7bb964e9fa36807245db1ba4e327d319666a86bdd3fcc"),
            "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  // Iterated: k and u start as 9.
  std::vector<uint8_t> k(32, 0), u(32, 0), out(32);
  k[0] = u[0] = 9;
  for (int i = 1; i <= 1000; i++) {
    // One step feeds the result back as the next scalar and the old scalar as the next u. The old
    // k must be saved in u before k is overwritten, or both would hold the new result.
    X25519(out.data(), k.data(), u.data());
    u = k;
    k = out;
    if (i == 1) {
      EXPECT_EQ(Hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(Hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");

  const std::string alice = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
  const std::string bob = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
  uint8_t pub_a[32], pub_b[32];
  X25519_public_from_private(pub_a, FromHex(alice).data());
  X25519_public_from_private(pub_b, FromHex(bob).data());
  EXPECT_EQ(Hex(pub_a, 32), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(Hex(pub_b, 32), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(X25519Hex(alice, Hex(pub_b, 32)), shared);
  EXPECT_EQ(X25519Hex(bob, Hex(pub_a, 32)), shared);
  // The portable fixed base agrees with the ladder on the base point.
  uint8_t nine[32] = {9}, ladder[32];
  x25519_scalar_mult_generic_nohw(ladder, FromHex(alice).data(), nine);
  EXPECT_EQ(Hex(ladder, 32), Hex(pub_a, 32));
}

TEST(X25519Test, SmallOrderPeersClampingAndKeyPairs) {
  const auto priv = kryptal_test::RandomBytes(32, 900);
  uint8_t out[32];
  // The filler shows that the zeros expected below were written by X25519 even though it reports
  // failure. The points u = 0 and u = 1 have small order, so the clamped scalar, a multiple of 8,
  // sends them to zero.
  std::memset(out, 0xAA, 32);
  const uint8_t zero[32] = {0}, one[32] = {1};
  EXPECT_EQ(X25519(out, priv.data(), zero), 0);
  EXPECT_EQ(Hex(out, 32), Zeros(32));
  std::memset(out, 0xAA, 32);
  EXPECT_EQ(X25519(out, priv.data(), one), 0);
  EXPECT_EQ(Hex(out, 32), Zeros(32));

  const auto peer = kryptal_test::RandomBytes(32, 901);
  uint8_t base[32], shared[32];
  ASSERT_EQ(X25519(shared, priv.data(), peer.data()), 1);
  X25519_public_from_private(base, priv.data());
  auto peer_hi = peer;
  // Flips bit 255 of the peer value, which X25519 ignores, so the shared key must not change.
  peer_hi[31] ^= 0x80;
  ASSERT_EQ(X25519(out, priv.data(), peer_hi.data()), 1);
  EXPECT_EQ(Hex(out, 32), Hex(shared, 32));
  // These are the scalar bits that clamping fixes: 0, 1 and 2 are cleared, 254 is set and 255 is
  // cleared. Flipping one in the private key must change neither the shared key nor the public
  // key. Bit 254, for example, is 1 << 6 in byte 31.
  for (int bit : {0, 1, 2, 254, 255}) {
    auto p2 = priv;
    p2[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    ASSERT_EQ(X25519(out, p2.data(), peer.data()), 1);
    EXPECT_EQ(Hex(out, 32), Hex(shared, 32)) << bit;
    X25519_public_from_private(out, p2.data());
    EXPECT_EQ(Hex(out, 32), Hex(base, 32)) << bit;
  }
  for (int i = 0; i < 20; i++) {
    uint8_t pub[32], key[32], again[32];
    X25519_keypair(pub, key);
    // Generated keys are stored with the clamped bits set the opposite way: low bits 111 where
    // clamping gives 000, and top bits 10 where it gives 01. Such a key works only with code that
    // clamps for itself, which the recomputed public key then confirms.
    EXPECT_EQ(key[0] & 7, 7);
    EXPECT_EQ(key[31] & 0xC0, 0x80);
    X25519_public_from_private(again, key);
    EXPECT_EQ(Hex(again, 32), Hex(pub, 32));
  }
}

TEST(X25519Test, RandomPairsMatchCryptographyAndOpenssl) {
  std::string input;
  std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> pairs;
  for (uint32_t i = 0; i < 200; i++) {
    pairs.push_back({kryptal_test::RandomBytes(32, 1000 + i), kryptal_test::RandomBytes(32, 2000 + i)});
    input += Hex(pairs.back().first) + "," + Hex(pairs.back().second) + "\n";
  }
  const char *script = R"(
import sys
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives import serialization as s
for line in sys.stdin:
    a, b = (X25519PrivateKey.from_private_bytes(bytes.fromhex(x)) for x in line.strip().split(','))
    pub = lambda k: k.public_key().public_bytes(s.Encoding.Raw, s.PublicFormat.Raw)
    print(pub(a).hex(), a.exchange(b.public_key()).hex())
)";
  int status = 0;
  const std::string oracle = kryptal_test::RunPython(script, input, &status);
  ASSERT_EQ(status, 0) << oracle.substr(0, 1000);
  std::istringstream lines(oracle);
  for (const auto &pr : pairs) {
    std::string pub_hex, shared_hex;
    ASSERT_TRUE(lines >> pub_hex >> shared_hex);
    uint8_t pub_a[32], pub_b[32], shared[32];
    X25519_public_from_private(pub_a, pr.first.data());
    X25519_public_from_private(pub_b, pr.second.data());
    EXPECT_EQ(Hex(pub_a, 32), pub_hex);
    // The peer key is the one computed here, not one from the oracle, so a wrong pub_b shows up as
    // a wrong shared key.
    ASSERT_EQ(X25519(shared, pr.first.data(), pub_b), 1);
    EXPECT_EQ(Hex(shared, 32), shared_hex);
  }

  // Keys made by openssl, and its derivation.
  const auto dir = kryptal_test::TempDir("x25519");
  for (int i = 0; i < 6; i++) {
    const std::string a = (dir / ("a" + std::to_string(i))).string();
    const std::string b = (dir / ("b" + std::to_string(i))).string();
    // The && chain stops at the first failing command, so the one status checked below covers key
    // creation, conversion and derivation alike.
    std::string cmd = "openssl genpkey -algorithm X25519 -out '" + a + ".pem' && openssl genpkey "
                      "-algorithm X25519 -out '" + b + ".pem' && openssl pkey -in '" + a +
                      ".pem' -outform DER -out '" + a + ".der' && openssl pkey -in '" + b +
                      ".pem' -pubout -out '" + b + ".pub' && openssl pkey -in '" + b +
                      ".pem' -pubout -outform DER -out '" + b + ".pubder' && openssl pkeyutl "
                      "-derive -inkey '" + a + ".pem' -peerkey '" + b + ".pub' -out '" + a +
                      ".shared' 2>&1";
    kryptal_test::RunCommand(cmd, &status);
    ASSERT_EQ(status, 0);
    const auto der = kryptal_test::ReadFile(a + ".der");
    const auto pubder = kryptal_test::ReadFile(b + ".pubder");
    const auto expect = kryptal_test::ReadFile(a + ".shared");
    // Guards the subtraction of 32 below, which would wrap around for a shorter file.
    ASSERT_GE(der.size(), 32u);
    ASSERT_GE(pubder.size(), 32u);
    uint8_t shared[32];
    // Both DER forms end with the raw 32-byte key, private in one and public in the other, so the
    // tail can be used without parsing the structure.
    ASSERT_EQ(X25519(shared, der.data() + der.size() - 32, pubder.data() + pubder.size() - 32), 1);
    EXPECT_EQ(Hex(shared, 32), Hex(expect));
  }
}

// Ed25519.

struct RefSig {
  std::string pub, sig;
};

// Signatures from the plain-Python RFC 8032 signer.
std::vector<RefSig> ReferenceSign(const std::vector<std::string> &lines) {
  // Takes lines of seed, message, flag and context in hex and returns one public key and signature
  // per line, in order. The flag is "-" for pure Ed25519, "0" for ctx and "1" for ph. A helper
  // that returns a value can't use ASSERT, so callers must check the number of results before
  // indexing.
  std::string input;
  for (const auto &l : lines) input += l + "\n";
  std::ifstream f(ED25519_REF);
  std::stringstream script;
  script << f.rdbuf();
  int status = 0;
  const std::string out = kryptal_test::RunPython(script.str(), input, &status);
  EXPECT_EQ(status, 0) << out.substr(0, 1000);
  std::vector<RefSig> result;
  std::istringstream s(out);
  RefSig r;
  while (s >> r.pub >> r.sig) result.push_back(r);
  return result;
}

TEST(Ed25519Test, Rfc8032Vectors) {
  struct {
    const char *seed, *pub, *msg, *ctx, *sig;
    int alg;
  } cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
       "f9b46bd25bf5f0595bbe24655141438e7a100b",
       0},
      {"0305334e381af78f141cb666f6199f57bc3495335a256a95bd2a55bf546663f6",
       "dfc9425e4f968f7f0c29f0259cf5f9aed6851c2bb4ad8bfb860cfee0ab248292",
       "f726936d19c800494e3fdaff20b276a8", "666f6f",
       "55a4cc2f70a54e04288c5f4cd1e45a7bb520b36292911876cada7323198dd87a8b36950b95130022907a7fb7c4"
       "e9b2d5f6cca685a587b4b21f4b888e4e7edb0d",
       1},
      {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
       "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf", "616263", "",
       "98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae4131f85042463c2a355a2003d062"
       "adf5aaa10b8c61e636062aaad11c2a26083406",
       2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pub);
    uint8_t pub[32], priv[64], sig[64];
    ED25519_keypair_from_seed(pub, priv, FromHex(c.seed).data());
    EXPECT_EQ(Hex(pub, 32), c.pub);
    const auto msg = FromHex(c.msg), ctx = FromHex(c.ctx);
    const auto expect = FromHex(c.sig);
    // alg picks the variant: 0 is pure, 1 is ctx and 2 is ph. Verification is given the published
    // signature and not the one just made, so a matching mistake in signing and verifying can't
    // hide itself.
    switch (c.alg) {
      case 0:
        ASSERT_TRUE(ED25519_sign(sig, msg.data(), msg.size(), priv));
        EXPECT_TRUE(ED25519_verify(msg.data(), msg.size(), expect.data(), pub));
        break;
      case 1:
        ASSERT_TRUE(ED25519ctx_sign(sig, msg.data(), msg.size(), priv, ctx.data(), ctx.size()));
        EXPECT_TRUE(ED25519ctx_verify(msg.data(), msg.size(), expect.data(), pub, ctx.data(),
                                      ctx.size()));
        break;
      default: {
        ASSERT_TRUE(ED25519ph_sign(sig, msg.data(), msg.size(), priv, nullptr, 0));
        EXPECT_TRUE(ED25519ph_verify(msg.data(), msg.size(), expect.data(), pub, nullptr, 0));
        uint8_t digest[64];
        // The ph variant signs the SHA-512 digest of the message, so the digest entry points must
        // agree with the ones that hash for the caller.
        SHA512(msg.data(), msg.size(), digest);
        EXPECT_TRUE(ED25519ph_verify_digest(digest, expect.data(), pub, nullptr, 0));
        uint8_t sig2[64];
        ASSERT_TRUE(ED25519ph_sign_digest(sig2, digest, priv, nullptr, 0));
        EXPECT_EQ(Hex(sig2, 64), c.sig);
      }
    }
    EXPECT_EQ(Hex(sig, 64), c.sig);
  }
}

TEST(Ed25519Test, ScalarRangeAndContextRules) {
  // With the identity as public key, [k]A vanishes and (encode([S]B), S) verifies for any
  // message: so S = l - 1 passing the range check is seen, and S = l refused.
  const auto id = FromHex(kIdentityHex);
  const auto l = FromHex(kOrderHex);
  auto l_minus_1 = l;
  l_minus_1[0]--;
  ge_p3 h;
  x25519_ge_scalarmult_base(&h, l_minus_1.data());
  // (l - 1)·B equals -B, and its encoding serves as R. Joined with S = l - 1 it satisfies [S]B =
  // R, at the largest S allowed.
  auto sig = FromHex(EncodeP3(h));  // -B
  sig.insert(sig.end(), l_minus_1.begin(), l_minus_1.end());
  const uint8_t msg[3] = {1, 2, 3};
  ERR_clear_error();
  EXPECT_TRUE(ED25519_verify(msg, 3, sig.data(), id.data()));
  // [l]B is the identity, so the equation would hold with this R as well. Only the range check on
  // S can refuse the signature.
  auto sig_l = FromHex(kIdentityHex);
  sig_l.insert(sig_l.end(), l.begin(), l.end());
  EXPECT_FALSE(ED25519_verify(msg, 3, sig_l.data(), id.data()));
  auto sig_0 = FromHex(kIdentityHex);
  sig_0.resize(64, 0);
  EXPECT_TRUE(ED25519_verify(msg, 3, sig_0.data(), id.data()));
  // Byte 63 of 32 or more.
  auto sig_big = sig_0;
  // 32 in the top byte makes S = 2^253, which is already above l.
  sig_big[63] = 32;
  EXPECT_FALSE(ED25519_verify(msg, 3, sig_big.data(), id.data()));
  EXPECT_FALSE(ED25519ctx_verify(msg, 3, sig_big.data(), id.data(), msg, 3));
  // Refusing a bad signature queues no error; nothing has been added since the queue was cleared
  // above.
  EXPECT_EQ(ERR_get_error(), 0u);

  // s is read by the context-length checks before any signing succeeds: it must not be stack garbage
  // whose byte 63 would end verification before the context is looked at.
  uint8_t pub[32], priv[64], s[64] = {};
  ED25519_keypair_from_seed(pub, priv, kryptal_test::RandomBytes(32, 77).data());
  // Big enough for the longest length tried, so the lengths 0, 255 and 256 can all use the same
  // buffer.
  std::vector<uint8_t> ctx(256, 0x5a);
  ERR_clear_error();
  // The ctx variant refuses an empty context when signing and when verifying, with the same error.
  // Lengths from 1 to 255 are allowed, because the length is encoded in a single byte; 255 and 256
  // are tried next as the two sides of that limit.
  EXPECT_FALSE(ED25519ctx_sign(s, msg, 3, priv, ctx.data(), 0));
  EXPECT_EQ(ERR_get_error(), 0x0E00000Eu);
  EXPECT_FALSE(ED25519ctx_verify(msg, 3, s, pub, ctx.data(), 0));
  EXPECT_EQ(ERR_get_error(), 0x0E00000Eu);
  ASSERT_TRUE(ED25519ctx_sign(s, msg, 3, priv, ctx.data(), 255));
  EXPECT_TRUE(ED25519ctx_verify(msg, 3, s, pub, ctx.data(), 255));
  EXPECT_FALSE(ED25519ctx_sign(s, msg, 3, priv, ctx.data(), 256));
  EXPECT_FALSE(ED25519ctx_verify(msg, 3, s, pub, ctx.data(), 256));
  ERR_clear_error();
  EXPECT_FALSE(ED25519ctx_sign(s, msg, 3, priv, nullptr, 5));
  // A null context with a nonzero length queues two errors, read oldest first, and the third call
  // shows that there are no more.
  EXPECT_EQ(ERR_get_error(), 0x0E000043u);
  EXPECT_EQ(ERR_get_error(), 0x0E00000Eu);
  EXPECT_EQ(ERR_get_error(), 0u);
  ERR_clear_error();
  uint8_t digest[64] = {0};
  // The internal ph functions take a digest, not a message, so 63 bytes must be refused: a SHA-512
  // digest has exactly 64.
  EXPECT_FALSE(ed25519_sign_internal(ED25519PH_ALG, s, digest, 63, priv, nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x0E00000Eu);
  EXPECT_FALSE(ed25519_verify_internal(ED25519PH_ALG, digest, 63, s, pub, nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x0E00000Eu);
  // Empty messages and an empty ph context behind null pointers.
  ASSERT_TRUE(ED25519_sign(s, nullptr, 0, priv));
  EXPECT_TRUE(ED25519_verify(nullptr, 0, s, pub));
  // Unlike ctx, the ph variant accepts an empty context.
  ASSERT_TRUE(ED25519ph_sign(s, nullptr, 0, priv, nullptr, 0));
  EXPECT_TRUE(ED25519ph_verify(nullptr, 0, s, pub, nullptr, 0));

  // Public keys that do not decode.
  EXPECT_FALSE(ED25519_check_public_key(
      FromHex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f").data()));
  EXPECT_FALSE(ED25519_check_public_key(FromHex("02" + Zeros(31)).data()));
  EXPECT_TRUE(ED25519_check_public_key(pub));
}

TEST(Ed25519Test, FlippedBitsFail) {
  uint8_t pub[32], priv[64], sig[64];
  ED25519_keypair(pub, priv);
  const auto msg = kryptal_test::RandomBytes(50, 88);
  const uint8_t ctx[3] = {'a', 'b', 'c'};
  for (int alg = 0; alg < 3; alg++) {
    SCOPED_TRACE(alg);
    // alg is captured by reference, so one lambda follows the outer loop through the three
    // variants. The context argument has no effect for pure Ed25519.
    auto verify = [&](const uint8_t *m, const uint8_t *s, const uint8_t *p, const uint8_t *c) {
      if (alg == 0) return ED25519_verify(m, msg.size(), s, p);
      if (alg == 1) return ED25519ctx_verify(m, msg.size(), s, p, c, 3);
      return ED25519ph_verify(m, msg.size(), s, p, c, 3);
    };
    const int signed_ok = alg == 0   ? ED25519_sign(sig, msg.data(), msg.size(), priv)
                          : alg == 1 ? ED25519ctx_sign(sig, msg.data(), msg.size(), priv, ctx, 3)
                                     : ED25519ph_sign(sig, msg.data(), msg.size(), priv, ctx, 3);
    ASSERT_TRUE(signed_ok);
    ASSERT_TRUE(verify(msg.data(), sig, pub, ctx));
    // Steps of 7 reach both halves, R in bits 0 to 255 and S in bits 256 to 511, and end exactly
    // on bit 511.
    for (int bit = 0; bit < 512; bit += 7) {
      uint8_t s2[64];
      std::memcpy(s2, sig, 64);
      s2[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
      EXPECT_FALSE(verify(msg.data(), s2, pub, ctx)) << "signature bit " << bit;
    }
    // A flipped key bit may give bytes that don't decode or a different point; both must fail, so
    // the loop doesn't tell them apart.
    for (int bit = 0; bit < 256; bit += 13) {
      uint8_t p2[32];
      std::memcpy(p2, pub, 32);
      p2[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
      EXPECT_FALSE(verify(msg.data(), sig, p2, ctx)) << "key bit " << bit;
    }
    auto m2 = msg;
    m2[17] ^= 0x10;
    EXPECT_FALSE(verify(m2.data(), sig, pub, ctx));
    if (alg > 0) {
      // Same length as the signed context, with only the last byte changed, so the content must be
      // bound and not just the length.
      const uint8_t c2[3] = {'a', 'b', 'd'};
      EXPECT_FALSE(verify(msg.data(), sig, pub, c2));
    }
  }
}

TEST(Ed25519Test, RandomKeysMatchReferences) {
  // cryptography for pure Ed25519, the Python RFC signer for all three variants.
  std::vector<std::string> ref_lines;
  std::string input;
  std::vector<std::vector<uint8_t>> seeds, msgs, ctxs;
  for (uint32_t i = 0; i < 60; i++) {
    seeds.push_back(kryptal_test::RandomBytes(32, 3000 + i));
    // Lengths rise in steps of 7 and wrap at 300: i = 0 gives an empty message, i = 42 gives 294
    // bytes and i = 43 gives 1.
    msgs.push_back(kryptal_test::RandomBytes(i * 7 % 300, 4000 + i));
    // Rows with i % 3 == 1 use ctx and get 1 + i bytes, never zero, since ctx refuses an empty
    // context. Rows with i % 3 == 2 use ph and get i % 5 bytes, so i = 5 covers the empty one.
    ctxs.push_back(kryptal_test::RandomBytes(i % 3 == 1 ? 1 + i : i % 3 == 2 ? i % 5 : 0, 5000 + i));
    const char *flag = i % 3 == 0 ? "-" : i % 3 == 1 ? "0" : "1";
    ref_lines.push_back(Hex(seeds[i]) + "," + Hex(msgs[i]) + "," + flag + "," + Hex(ctxs[i]));
    input += Hex(seeds[i]) + "," + Hex(msgs[i]) + "\n";
  }
  const auto refs = ReferenceSign(ref_lines);
  ASSERT_EQ(refs.size(), seeds.size());
  const char *script = R"(
import sys
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
for line in sys.stdin:
    seed, msg = (bytes.fromhex(x) for x in line.strip().split(','))
    print(Ed25519PrivateKey.from_private_bytes(seed).sign(msg).hex())
)";
  int status = 0;
  const std::string oracle = kryptal_test::RunPython(script, input, &status);
  ASSERT_EQ(status, 0) << oracle.substr(0, 1000);
  std::istringstream lines(oracle);
  for (size_t i = 0; i < seeds.size(); i++) {
    SCOPED_TRACE(i);
    std::string pure;
    ASSERT_TRUE(lines >> pure);
    uint8_t pub[32], priv[64], sig[64];
    ED25519_keypair_from_seed(pub, priv, seeds[i].data());
    EXPECT_EQ(Hex(pub, 32), refs[i].pub);
    ASSERT_TRUE(ED25519_sign(sig, msgs[i].data(), msgs[i].size(), priv));
    // Every row checks pure signing against the cryptography package first. The ctx and ph rows
    // then reuse sig for their own variant, so this comparison must stay ahead of them.
    EXPECT_EQ(Hex(sig, 64), pure);
    if (i % 3 == 0) {
      EXPECT_EQ(Hex(sig, 64), refs[i].sig);
    } else if (i % 3 == 1) {
      ASSERT_TRUE(ED25519ctx_sign(sig, msgs[i].data(), msgs[i].size(), priv, ctxs[i].data(),
                                  ctxs[i].size()));
      EXPECT_EQ(Hex(sig, 64), refs[i].sig);
      EXPECT_TRUE(ED25519ctx_verify(msgs[i].data(), msgs[i].size(), sig, pub, ctxs[i].data(),
                                    ctxs[i].size()));
    } else {
      ASSERT_TRUE(ED25519ph_sign(sig, msgs[i].data(), msgs[i].size(), priv, ctxs[i].data(),
                                 ctxs[i].size()));
      EXPECT_EQ(Hex(sig, 64), refs[i].sig);
      EXPECT_TRUE(ED25519ph_verify(msgs[i].data(), msgs[i].size(), sig, pub, ctxs[i].data(),
                                   ctxs[i].size()));
    }
  }

  // Keys and signatures made by openssl.
  const auto dir = kryptal_test::TempDir("ed25519");
  for (int i = 0; i < 5; i++) {
    const std::string k = (dir / ("k" + std::to_string(i))).string();
    const auto msg = kryptal_test::RandomBytes(10 + 37 * i, 6000 + i);
    {
      // The inner scope closes the file, flushing it to disk before openssl reads it.
      std::ofstream f(k + ".msg", std::ios::binary);
      f.write(reinterpret_cast<const char *>(msg.data()), static_cast<std::streamsize>(msg.size()));
    }
    // With -rawin openssl takes the file as the message itself, not as a digest. Ed25519 signing
    // is deterministic, so its signature can be compared byte for byte with ours.
    const std::string cmd = "openssl genpkey -algorithm ED25519 -out '" + k + ".pem' && openssl pkey -in '" +
                            k + ".pem' -outform DER -out '" + k + ".der' && openssl pkeyutl -sign -rawin -inkey '" +
                            k + ".pem' -in '" + k + ".msg' -out '" + k + ".sig' 2>&1";
    kryptal_test::RunCommand(cmd, &status);
    ASSERT_EQ(status, 0);
    const auto der = kryptal_test::ReadFile(k + ".der");
    const auto expect = kryptal_test::ReadFile(k + ".sig");
    ASSERT_GE(der.size(), 32u);
    uint8_t pub[32], priv[64], sig[64];
    // The private key file ends with the 32-byte seed, from which the key pair is rebuilt.
    ED25519_keypair_from_seed(pub, priv, der.data() + der.size() - 32);
    ASSERT_TRUE(ED25519_sign(sig, msg.data(), msg.size(), priv));
    EXPECT_EQ(Hex(sig, 64), Hex(expect));
    EXPECT_TRUE(ED25519_verify(msg.data(), msg.size(), expect.data(), pub));
  }
}

}  // namespace

namespace {

TEST(Curve25519ConstantTimeTest, SecretsNeverSteerBranchesOrAddresses) {
  KRYPTAL_SKIP_WITHOUT_CT_CHECK(CURVE25519_CT_CHECK);
  int status = 0;
  // valgrind exits with 1 when it has reported an error and otherwise passes on the program's own
  // status. The helper returns 2 when an output differs, so the two kinds of failure can be told
  // apart.
  const std::string valgrind = "valgrind -q --error-exitcode=1 ";
  std::string out =
      kryptal_test::RunCommand(valgrind + "'" CURVE25519_CT_CHECK "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("CONSTTIME OK"), std::string::npos) << out;
  // The control run proves that the check can detect something at all: it verifies a signature
  // with a secret S in variable time. The helper itself returns 0 there, so an exit code of 1 has
  // to come from valgrind.
  out = kryptal_test::RunCommand(valgrind + "'" CURVE25519_CT_CHECK "' control 2>&1", &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  EXPECT_NE(out.find("uninitialised"), std::string::npos) << out;
}

}  // namespace
