// EC points and their octets, EC keys and the DER forms of keys and curves: error codes,
// what a failure leaves behind, and python3's arithmetic for the multiples.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "ec_test_util.h"
#include "fipsmodule/ec/internal.h"
#include "test_util.h"

namespace {

using namespace kryptal_ec_test;
using kryptal_test::FromHex;
using kryptal_test::Hex;
using kryptal_test::HexBN;
using kryptal_test::UniqueBN;
using kryptal_test::UniqueBNCtx;

// Pins the exact outcome of EC point, key and encoding calls: the result, the queued error codes
// in order, and what a refusal leaves in the object. Helpers build the inputs, either through the
// library (Multiple, NewKey) or as hand-made DER that can be wrong in one chosen place
// (ExplicitParameters, PrivateKeyDer). The tests share the thread's error queue: DrainErrors
// empties it as it reads, and an entry left by one step would show up in the next comparison.
// Multiples of points are also handed to an Oracle, which is checked once after the loop over the
// curves.
struct PointDeleter {
  void operator()(EC_POINT *p) const { EC_POINT_free(p); }
};
struct KeyDeleter {
  void operator()(EC_KEY *k) const { EC_KEY_free(k); }
};
// For the custom and mutable groups, which a test owns. Built-in groups are held as plain const
// pointers and are not freed here.
struct GroupDeleter {
  void operator()(EC_GROUP *g) const { EC_GROUP_free(g); }
};
using UniquePoint = std::unique_ptr<EC_POINT, PointDeleter>;
using UniqueKey = std::unique_ptr<EC_KEY, KeyDeleter>;
using UniqueGroup = std::unique_ptr<EC_GROUP, GroupDeleter>;

// The whole error queue of this thread, oldest first; the queue is left empty.
std::vector<uint32_t> DrainErrors() {
  // ERR_get_error removes the entry it returns and gives 0 on an empty queue, which ends the loop.
  // Comparing the result with a Codes value therefore checks the number, the order and the content
  // of the errors at once.
  std::vector<uint32_t> out;
  while (uint32_t e = ERR_get_error()) out.push_back(e);
  return out;
}

using Codes = std::vector<uint32_t>;

// Asks for the length with a null buffer, then writes into a buffer of just that size and expects
// the same length again. A length of 0 means the point was refused and gives an empty vector.
std::vector<uint8_t> Encode(const EC_GROUP *g, const EC_POINT *p, point_conversion_form_t form) {
  size_t len = EC_POINT_point2oct(g, p, form, nullptr, 0, nullptr);
  std::vector<uint8_t> out(len);
  EXPECT_EQ(EC_POINT_point2oct(g, p, form, out.data(), out.size(), nullptr), len);
  return out;
}

// EC_POINT_cmp gives 0 for equal, 1 for different and -1 on error, so an error also reads as "not
// the generator".
bool IsGenerator(const EC_GROUP *g, const EC_POINT *p) {
  return EC_POINT_cmp(g, p, EC_GROUP_get0_generator(g), nullptr) == 0;
}

// Returns k times the generator, with k taken from 16 bytes drawn for the seed. That keeps k below
// 2^128, well under the order of a 256-bit curve such as P-256, so no reduction is involved there.
UniquePoint Multiple(const EC_GROUP *g, uint32_t seed) {
  UniquePoint p(EC_POINT_new(g));
  auto bytes = kryptal_test::RandomBytes(16, seed);
  UniqueBN k(BN_bin2bn(bytes.data(), bytes.size(), nullptr));
  EXPECT_TRUE(EC_POINT_mul(g, p.get(), k.get(), nullptr, nullptr, nullptr));
  return p;
}

TEST(ECPointOctetTest, ReadingRefusesWhatIsNotOnePointOfTheCurve) {
  const EC_GROUP *g = EC_group_p256();
  const EC_POINT *G = EC_GROUP_get0_generator(g);
  auto uncompressed = Encode(g, G, POINT_CONVERSION_UNCOMPRESSED);
  // One form byte and two coordinates of 32 bytes. The indexes below rest on this: byte 32 is the
  // last of x and byte 64 the last of y.
  ASSERT_EQ(uncompressed.size(), 65u);
  UniquePoint p(EC_POINT_new(g));
  ERR_clear_error();

  // The single zero byte is infinity; anything after it is not.
  static const uint8_t kZero[] = {0, 0};
  // Starts from the generator, so that finding infinity afterwards proves the read wrote the
  // point.
  ASSERT_TRUE(EC_POINT_copy(p.get(), G));
  EXPECT_TRUE(EC_POINT_oct2point(g, p.get(), kZero, 1, nullptr));
  EXPECT_TRUE(EC_POINT_is_at_infinity(g, p.get()));
  EXPECT_FALSE(EC_POINT_oct2point(g, p.get(), kZero, 2, nullptr));
  EXPECT_EQ(DrainErrors(), Codes{0x0F00006D});
  EXPECT_FALSE(EC_POINT_oct2point(g, p.get(), kZero, 0, nullptr));
  EXPECT_EQ(DrainErrors(), Codes{0x0F000064});

  // 05 and 64 coordinate bytes: no such form, and the point is left at the generator.
  auto five = uncompressed;
  // Only the form byte changes. The length and both coordinates stay valid, so the refusal can
  // come from nothing else.
  five[0] = 5;
  EXPECT_FALSE(EC_POINT_oct2point(g, p.get(), five.data(), five.size(), nullptr));
  EXPECT_EQ(DrainErrors(), Codes{0x0F00006D});
  EXPECT_TRUE(IsGenerator(g, p.get()));

  // Hybrid: the parity in the first byte must be y's.
  auto hybrid = Encode(g, G, POINT_CONVERSION_HYBRID);
  // Coordinates are big-endian, so the low bit of byte 64 is the parity of y: an even y gives 6
  // and an odd one 7.
  ASSERT_EQ(hybrid[0], 6 + (uncompressed[64] & 1));
  EXPECT_EQ(std::vector<uint8_t>(hybrid.begin() + 1, hybrid.end()),
            std::vector<uint8_t>(uncompressed.begin() + 1, uncompressed.end()));
  auto wrong = hybrid;
  // Turns 6 into 7 or 7 into 6. Both are hybrid form bytes, so what is wrong is the disagreement
  // with y, not the form.
  wrong[0] ^= 1;
  // Moves the point away from the generator first; otherwise the check after the refusal would
  // pass on a value left by an earlier step.
  EXPECT_TRUE(EC_POINT_set_to_infinity(g, p.get()));
  EXPECT_FALSE(EC_POINT_oct2point(g, p.get(), wrong.data(), wrong.size(), nullptr));
  EXPECT_EQ(DrainErrors(), Codes{0x0F00006D});
  EXPECT_TRUE(IsGenerator(g, p.get()));
  // A point other than the generator is used for the accepted read, since the generator is also
  // what a refused read leaves behind.
  UniquePoint q = Multiple(g, 1);
  auto q_unc = Encode(g, q.get(), POINT_CONVERSION_UNCOMPRESSED);
  auto q_hyb = Encode(g, q.get(), POINT_CONVERSION_HYBRID);
  ASSERT_TRUE(EC_POINT_oct2point(g, p.get(), q_hyb.data(), q_hyb.size(), nullptr));
  EXPECT_EQ(Encode(g, p.get(), POINT_CONVERSION_UNCOMPRESSED), q_unc);

  // An x whose x^3 + ax + b has no square root (x = 1 on P-256), with nothing of the square
  // root's own failure left behind.
  std::vector<uint8_t> compressed(33, 0);
  // Form byte 2 followed by x = 1 as 32 big-endian bytes.
  compressed[0] = 2;
  compressed[32] = 1;
  ERR_put_error(ERR_LIB_BN, 0, 100, __FILE__, __LINE__);  // cleared by the reader
  EXPECT_FALSE(EC_POINT_oct2point(g, p.get(), compressed.data(), compressed.size(), nullptr));
  EXPECT_EQ(DrainErrors(), Codes{0x0F00006B});
  // x = p.
  UniqueBN field(BN_new());
  ASSERT_TRUE(EC_GROUP_get_curve_GFp(g, field.get(), nullptr, nullptr, nullptr));
  // Replaces x by p and keeps the form byte. Reduced modulo p this would be x = 0, so refusing it
  // takes a range check on the value as it was read.
  ASSERT_TRUE(BN_bn2bin_padded(compressed.data() + 1, 32, field.get()));
  EXPECT_FALSE(EC_POINT_oct2point(g, p.get(), compressed.data(), compressed.size(), nullptr));
  EXPECT_EQ(DrainErrors(), Codes{0x0F00006D});
  // Valid coordinates off the curve leave the generator.
  auto off = q_unc;
  // Changes y by one and leaves x alone. For one x the curve equation holds only for y and p - y,
  // so the result is off the curve while both coordinates are still in range.
  off[64] ^= 1;
  EXPECT_TRUE(EC_POINT_set_to_infinity(g, p.get()));
  EXPECT_FALSE(EC_POINT_oct2point(g, p.get(), off.data(), off.size(), nullptr));
  EXPECT_EQ(DrainErrors(), Codes{0x0F000078});
  EXPECT_TRUE(IsGenerator(g, p.get()));
  // A coordinate equal to p is no field element.
  auto big = q_unc;
  ASSERT_TRUE(BN_bn2bin_padded(big.data() + 1, 32, field.get()));
  EXPECT_FALSE(EC_POINT_oct2point(g, p.get(), big.data(), big.size(), nullptr));
  EXPECT_EQ(DrainErrors(), Codes{0x0F000080});
  // Lengths one off either way, in each form.
  for (auto enc : {q_unc, q_hyb, Encode(g, q.get(), POINT_CONVERSION_COMPRESSED)}) {
    for (size_t len : {enc.size() - 1, enc.size() + 1}) {
      // Gives the longer length a real byte to read. The two lengths are computed once, before the
      // body runs, while the buffer grows by one on each pass: 65 bytes give lengths 64 and 66
      // with buffers of 66 and 67.
      enc.resize(enc.size() + 1, 0);
      EXPECT_FALSE(EC_POINT_oct2point(g, p.get(), enc.data(), len, nullptr)) << len;
      EXPECT_EQ(DrainErrors(), Codes{0x0F00006D}) << len;
    }
  }
  // A point of another curve.
  UniquePoint other(EC_POINT_new(EC_group_p384()));
  // The octets are valid for P-256 and so is the group argument; it is the P-384 point receiving
  // the result that does not fit.
  EXPECT_FALSE(EC_POINT_oct2point(g, other.get(), q_unc.data(), q_unc.size(), nullptr));
  EXPECT_EQ(DrainErrors(), Codes{0x0F00006A});
}

TEST(ECPointOctetTest, EveryFormRoundTripsOnEveryCurve) {
  for (int nid : kBuiltinNids) {
    const EC_GROUP *g = EC_GROUP_new_by_curve_name(nid);
    // Rounds the field's bits up to whole bytes: 256 bits give 32, and 521 bits give (521 + 7) / 8
    // = 66.
    const size_t field_len = (EC_GROUP_get_degree(g) + 7) / 8;
    for (uint32_t seed = 0; seed < 4; seed++) {
      // Spreads the seeds so that no two curves share one: identifier 415 uses 4150 to 4153 and
      // 713 uses 7130 to 7133.
      UniquePoint q = Multiple(g, seed + 10 * nid);
      for (auto form : {POINT_CONVERSION_COMPRESSED, POINT_CONVERSION_UNCOMPRESSED,
                        POINT_CONVERSION_HYBRID}) {
        auto enc = Encode(g, q.get(), form);
        EXPECT_EQ(enc.size(), form == POINT_CONVERSION_COMPRESSED ? 1 + field_len
                                                                  : 1 + 2 * field_len);
        // A new point is infinity, so equality with q below can only come from the read.
        UniquePoint back(EC_POINT_new(g));
        ASSERT_TRUE(EC_POINT_oct2point(g, back.get(), enc.data(), enc.size(), nullptr))
            << nid << " " << form;
        EXPECT_EQ(EC_POINT_cmp(g, back.get(), q.get(), nullptr), 0) << nid << " " << form;
        EXPECT_EQ(Encode(g, back.get(), form), enc);
      }
    }
  }
  // Successful reads and writes leave nothing queued, including the square roots taken for the
  // compressed form.
  EXPECT_EQ(ERR_peek_error(), 0u);

  // P-521: 67 bytes compressed, 133 otherwise; one byte short writes nothing.
  const EC_GROUP *g = EC_group_p521();
  const EC_POINT *G = EC_GROUP_get0_generator(g);
  EXPECT_EQ(EC_POINT_point2oct(g, G, POINT_CONVERSION_COMPRESSED, nullptr, 0, nullptr), 67u);
  EXPECT_EQ(EC_POINT_point2oct(g, G, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr), 133u);
  EXPECT_EQ(EC_POINT_point2oct(g, G, POINT_CONVERSION_HYBRID, nullptr, 0, nullptr), 133u);
  for (auto form : {POINT_CONVERSION_COMPRESSED, POINT_CONVERSION_UNCOMPRESSED,
                    POINT_CONVERSION_HYBRID}) {
    // The buffer really holds 133 bytes and only the size passed in is one short (66 or 132). A
    // write before the size check would show as a changed 0xAA without running past the end.
    std::vector<uint8_t> buf(133, 0xAA);
    const size_t need = form == POINT_CONVERSION_COMPRESSED ? 67 : 133;
    EXPECT_EQ(EC_POINT_point2oct(g, G, form, buf.data(), need - 1, nullptr), 0u);
    EXPECT_EQ(DrainErrors(), Codes{0x0F000064});
    EXPECT_EQ(buf, std::vector<uint8_t>(133, 0xAA));
  }
  // 3 is the first byte of a compressed point with odd y, but not a form that can be asked for. It
  // is refused even when only the length is requested.
  EXPECT_EQ(EC_POINT_point2oct(g, G, static_cast<point_conversion_form_t>(3), nullptr, 0,
                               nullptr),
            0u);
  EXPECT_EQ(DrainErrors(), Codes{0x0F00006F});

  // Infinity is one zero byte in any form, and needs room for it.
  UniquePoint inf(EC_POINT_new(g));
  uint8_t byte = 0xFF;
  EXPECT_EQ(EC_POINT_point2oct(g, inf.get(), POINT_CONVERSION_COMPRESSED, nullptr, 0, nullptr),
            1u);
  // The byte starts as 0xFF, so reading 0 afterwards shows that it was written.
  EXPECT_EQ(EC_POINT_point2oct(g, inf.get(), POINT_CONVERSION_HYBRID, &byte, 1, nullptr), 1u);
  EXPECT_EQ(byte, 0);
  EXPECT_EQ(EC_POINT_point2oct(g, inf.get(), POINT_CONVERSION_HYBRID, &byte, 0, nullptr), 0u);
  EXPECT_EQ(DrainErrors(), Codes{0x0F000064});
}

// y^2 = x^3 + x - 2 over GF(23): (1, 0) is a point of order two.
UniqueGroup SmallCurveWithOrderTwoPoint() {
  UniqueBN p(BN_new()), a(BN_new()), b(BN_new());
  BN_set_word(p.get(), 23);
  BN_set_word(a.get(), 1);
  BN_set_word(b.get(), 2);
  // Makes b equal to -2, which is 21 modulo 23. At x = 1 the right side is 1 + 1 - 2 = 0, hence y
  // = 0. The curve is not singular: 4a^3 + 27b^2 = 4 + 108 = 112, which is 20 modulo 23. The group
  // gets no generator, and the tests only need points on it.
  BN_set_negative(b.get(), 1);
  return UniqueGroup(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), nullptr));
}

TEST(ECPointTest, ArithmeticComparisonAndAffineCoordinates) {
  const EC_GROUP *g = EC_group_p256();
  const EC_POINT *G = EC_GROUP_get0_generator(g);
  UniquePoint inf(EC_POINT_new(g)), inf2(EC_POINT_new(g)), p(EC_POINT_new(g));
  EXPECT_TRUE(EC_POINT_is_at_infinity(g, inf.get()));
  EXPECT_TRUE(EC_POINT_is_on_curve(g, inf.get(), nullptr));
  EXPECT_EQ(EC_POINT_cmp(g, inf.get(), inf2.get(), nullptr), 0);
  // The value 1 means "different" and is not an error; -1 is kept for points that cannot be
  // compared, as with the two curves further down.
  EXPECT_EQ(EC_POINT_cmp(g, inf.get(), G, nullptr), 1);
  EXPECT_EQ(EC_POINT_cmp(g, G, inf.get(), nullptr), 1);

  // The same affine point under another Z compares equal.
  ASSERT_TRUE(EC_POINT_copy(p.get(), G));
  // In Jacobian coordinates (X, Y, Z) stands for x = X/Z^2 and y = Y/Z^3. Multiplying X by 7^2, Y
  // by 7^3 and Z by 7 therefore changes the stored words but not the point.
  EC_FELEM lambda, l2, l3;
  UniqueBN seven(BN_new());
  BN_set_word(seven.get(), 7);
  // The 7 goes through the group's conversion because field elements have an internal form;
  // writing the word 7 directly could mean another value.
  ASSERT_TRUE(ec_bignum_to_felem(g, &lambda, seven.get()));
  g->meth->felem_sqr(g, &l2, &lambda);
  g->meth->felem_mul(g, &l3, &l2, &lambda);
  EC_JACOBIAN &j = p->jacobian;
  g->meth->felem_mul(g, &j.X, &j.X, &l2);
  g->meth->felem_mul(g, &j.Y, &j.Y, &l3);
  g->meth->felem_mul(g, &j.Z, &j.Z, &lambda);
  EXPECT_EQ(EC_POINT_cmp(g, p.get(), G, nullptr), 0);
  EXPECT_TRUE(EC_POINT_is_on_curve(g, p.get(), nullptr));
  EXPECT_EQ(Encode(g, p.get(), POINT_CONVERSION_UNCOMPRESSED),
            Encode(g, G, POINT_CONVERSION_UNCOMPRESSED));

  // 2G by doubling, by addition and by multiplication; G - G is infinity.
  UniquePoint d(EC_POINT_new(g)), s(EC_POINT_new(g)), m(EC_POINT_new(g)), n(EC_POINT_new(g));
  ASSERT_TRUE(EC_POINT_dbl(g, d.get(), G, nullptr));
  // p is the generator under another Z, so the addition has to notice that its inputs are the same
  // point although their words differ. The usual formula for two distinct points breaks down there
  // and a doubling is needed.
  ASSERT_TRUE(EC_POINT_add(g, s.get(), G, p.get(), nullptr));
  UniqueBN two(BN_new());
  BN_set_word(two.get(), 2);
  // The generator scalar is null, so this is 2 times the point argument alone, which takes the
  // path for arbitrary points.
  ASSERT_TRUE(EC_POINT_mul(g, m.get(), nullptr, G, two.get(), nullptr));
  EXPECT_EQ(EC_POINT_cmp(g, d.get(), s.get(), nullptr), 0);
  EXPECT_EQ(EC_POINT_cmp(g, d.get(), m.get(), nullptr), 0);
  ASSERT_TRUE(EC_POINT_copy(n.get(), G));
  ASSERT_TRUE(EC_POINT_invert(g, n.get(), nullptr));
  EXPECT_TRUE(EC_POINT_is_on_curve(g, n.get(), nullptr));
  // The two points share x and have opposite y. This is the other case the ordinary addition
  // formula cannot serve, and the sum must be infinity.
  ASSERT_TRUE(EC_POINT_add(g, s.get(), G, n.get(), nullptr));
  EXPECT_TRUE(EC_POINT_is_at_infinity(g, s.get()));

  // A point with y = 0 stays put when inverted.
  UniqueGroup small = SmallCurveWithOrderTwoPoint();
  ASSERT_NE(small, nullptr);
  UniquePoint t(EC_POINT_new(small.get()));
  UniqueBN one(BN_new()), zero(BN_new()), y(BN_new());
  BN_set_word(one.get(), 1);
  BN_zero(zero.get());
  ASSERT_TRUE(EC_POINT_set_affine_coordinates_GFp(small.get(), t.get(), one.get(), zero.get(),
                                                  nullptr));
  // Inversion maps y to p - y. For y = 0 that subtraction would give 23, which is no reduced
  // element, so zero has to stay zero.
  ASSERT_TRUE(EC_POINT_invert(small.get(), t.get(), nullptr));
  ASSERT_TRUE(EC_POINT_get_affine_coordinates_GFp(small.get(), t.get(), nullptr, y.get(),
                                                  nullptr));
  EXPECT_TRUE(BN_is_zero(y.get()));
  // Its compressed form takes parity bit 0 only.
  const uint8_t kEven[] = {2, 1}, kOdd[] = {3, 1};
  // The field fits in one byte, so both encodings are a form byte followed by x = 1. The square
  // root at that x is 0, which has no odd partner, so form byte 3 cannot be met.
  UniquePoint u(EC_POINT_new(small.get()));
  EXPECT_TRUE(EC_POINT_oct2point(small.get(), u.get(), kEven, 2, nullptr));
  EXPECT_EQ(EC_POINT_cmp(small.get(), u.get(), t.get(), nullptr), 0);
  EXPECT_FALSE(EC_POINT_oct2point(small.get(), u.get(), kOdd, 2, nullptr));
  EXPECT_EQ(DrainErrors(), Codes{0x0F00006C});
  // Points of different curves are refused.
  EXPECT_EQ(EC_POINT_cmp(g, t.get(), G, nullptr), -1);
  EXPECT_EQ(DrainErrors(), Codes{0x0F00006A});
  EXPECT_FALSE(EC_POINT_add(g, s.get(), G, t.get(), nullptr));
  EXPECT_EQ(DrainErrors(), Codes{0x0F00006A});
  EXPECT_FALSE(EC_POINT_copy(s.get(), t.get()));
  EXPECT_EQ(DrainErrors(), Codes{0x0F00006A});
  EXPECT_EQ(EC_POINT_dup(t.get(), g), nullptr);
  EXPECT_EQ(DrainErrors(), Codes{0x0F00006A});
  // A mutable copy of P-256 is the same curve.
  UniqueGroup copy(EC_GROUP_new_by_curve_name_mutable(NID_X9_62_prime256v1));
  // The mutable group is a separate object, so accepting this point shows that curves are matched
  // by what they contain and not by address.
  UniquePoint c(EC_POINT_dup(G, copy.get()));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(EC_POINT_cmp(g, c.get(), G, nullptr), 0);

  // Affine coordinates: x = p is out of range and leaves the generator; infinity has none.
  UniqueBN field(BN_new()), x(BN_new());
  ASSERT_TRUE(EC_GROUP_get_curve_GFp(g, field.get(), nullptr, nullptr, nullptr));
  // Takes a valid y from the generator, so x = p is the only thing wrong in the call that follows.
  ASSERT_TRUE(EC_POINT_get_affine_coordinates_GFp(g, G, x.get(), y.get(), nullptr));
  EXPECT_FALSE(EC_POINT_set_affine_coordinates_GFp(g, inf2.get(), field.get(), y.get(), nullptr));
  EXPECT_EQ(DrainErrors(), Codes{0x0F000065});
  // inf2 was still infinity until the refused call, so the generator found here was put there by
  // the refusal.
  EXPECT_TRUE(IsGenerator(g, inf2.get()));
  EXPECT_FALSE(EC_POINT_get_affine_coordinates_GFp(g, inf.get(), x.get(), y.get(), nullptr));
  EXPECT_EQ(DrainErrors(), Codes{0x0F000077});
}

TEST(ECPointTest, MulTakesAnyIntegerAndMatchesPython) {
  UniqueBNCtx ctx(BN_CTX_new());
  // Lines are added for all curves inside the loop and judged together by the one Check after it,
  // so a wrong multiple is reported there and not at the call that made it.
  Oracle oracle;
  for (int nid : kBuiltinNids) {
    const EC_GROUP *g = EC_GROUP_new_by_curve_name(nid);
    const BIGNUM *n = EC_GROUP_get0_order(g);
    UniquePoint q = Multiple(g, 77);
    UniqueBN qx(BN_new()), qy(BN_new());
    ASSERT_TRUE(EC_POINT_get_affine_coordinates_GFp(g, q.get(), qx.get(), qy.get(), nullptr));
    UniqueBN big(BN_new()), minus_one(BN_new()), order(BN_dup(n)), five(BN_new());
    // 2^300 is larger than a 256-bit order and has to be reduced there, but is already in range on
    // a curve such as P-521. In hexadecimal it is a 1 with 75 zeros, as 16^75 = 2^300.
    ASSERT_TRUE(BN_lshift(big.get(), BN_value_one(), 300));
    BN_set_word(minus_one.get(), 1);
    BN_set_negative(minus_one.get(), 1);
    BN_set_word(five.get(), 5);
    // Scalars python reads as they are: k G and k Q, with k reduced by the group.
    struct Case {
      // The scalar handed to EC_POINT_mul as it stands, out of range or not.
      const BIGNUM *k;
      // The hexadecimal text of the same scalar for the oracle. It has the same value as k except
      // for -1, where n - 1 is written because the two agree modulo n.
      std::string python_k;
    } cases[] = {{order.get(), BNHex(n)},
                 {minus_one.get(), ""},
                 {big.get(), "1" + std::string(75, '0')},
                 {five.get(), "5"}};
    UniqueBN n_minus_one(BN_dup(n));
    BN_sub_word(n_minus_one.get(), 1);
    // Fills the empty text of the second case; the index depends on the order of the entries
    // above.
    cases[1].python_k = BNHex(n_minus_one.get());
    for (const Case &c : cases) {
      ERR_clear_error();
      // A stale error from before the call is cleared along with the reduction's own.
      ERR_put_error(ERR_LIB_EC, 0, 100, __FILE__, __LINE__);
      UniquePoint r(EC_POINT_new(g)), s(EC_POINT_new(g)), t(EC_POINT_new(g));
      ASSERT_TRUE(EC_POINT_mul(g, r.get(), c.k, nullptr, nullptr, ctx.get())) << nid;
      ASSERT_TRUE(EC_POINT_mul(g, s.get(), nullptr, q.get(), c.k, nullptr)) << nid;
      // Both terms at once: k G + k Q. The oracle line for it therefore carries two pairs of
      // scalar and point.
      ASSERT_TRUE(EC_POINT_mul(g, t.get(), c.k, q.get(), c.k, nullptr)) << nid;
      // The queue is checked only for scalars that needed reducing, those that are negative or at
      // least n. For 5, and for 2^300 on the larger curves, the planted entry may still be there,
      // so nothing is claimed.
      if (BN_is_negative(c.k) || BN_cmp(c.k, n) >= 0) {
        EXPECT_EQ(ERR_peek_error(), 0u) << nid;
      }
      ERR_clear_error();
      const std::string q_text = BNHex(qx.get()) + " " + BNHex(qy.get());
      // A line holds the curve, the result to confirm, and then pairs of scalar and point, where
      // "g" stands for the generator and other points are given by x and y.
      oracle.Add("lin " + std::to_string(nid) + " " + Affine(g, &r->jacobian) + " " +
                 c.python_k + " g");
      oracle.Add("lin " + std::to_string(nid) + " " + Affine(g, &s->jacobian) + " " +
                 c.python_k + " " + q_text);
      oracle.Add("lin " + std::to_string(nid) + " " + Affine(g, &t->jacobian) + " " +
                 c.python_k + " g " + c.python_k + " " + q_text);
    }
  }
  oracle.Check("point_mul");

  const EC_GROUP *g = EC_group_p256();
  UniquePoint r(EC_POINT_new(g));
  UniqueBN one(BN_new());
  BN_set_word(one.get(), 1);
  ERR_clear_error();
  // With no scalar at all there is nothing to compute, and this is an error rather than infinity.
  EXPECT_FALSE(EC_POINT_mul(g, r.get(), nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(DrainErrors(), Codes{0x0F000043});
  // A point needs its own scalar: the valid generator scalar does not make up for the missing
  // second one.
  EXPECT_FALSE(EC_POINT_mul(g, r.get(), one.get(), EC_GROUP_get0_generator(g), nullptr,
                            nullptr));
  EXPECT_EQ(DrainErrors(), Codes{0x0F000043});
  UniquePoint other(EC_POINT_new(EC_group_p384()));
  EXPECT_FALSE(EC_POINT_mul(g, other.get(), one.get(), nullptr, nullptr, nullptr));
  EXPECT_EQ(DrainErrors(), Codes{0x0F00006A});
}

TEST(ECPointTest, InternalEntryPointsRefuseMissingSlots) {
  // P-256 keeps the generic table until its own arrives; a table without the batch and comb
  // slots must fail cleanly through these entry points.
  EC_GROUP group = *EC_group_p256();
  // Works on local copies of the group and its method table, so clearing the slots does not touch
  // the tables that other tests use. The group keeps a pointer to the local table, so both must
  // live through the calls below.
  EC_METHOD meth = *group.meth;
  meth.mul_batch = nullptr;
  meth.init_precomp = nullptr;
  meth.mul_precomp = nullptr;
  meth.mul_public_batch = nullptr;
  meth.jacobian_to_affine_batch = nullptr;
  meth.mul_public = nullptr;  // then served through the public batch, which is empty too
  group.meth = &meth;
  EC_JACOBIAN r;
  EC_PRECOMP comb;
  EC_AFFINE aff;
  EC_SCALAR k = ScalarWord(&group, 3);
  // Taken from the real group: only the method table is being varied, and the point's data is the
  // same in the copy.
  const EC_JACOBIAN *G = &EC_group_p256()->generator.jacobian;
  ERR_clear_error();
  EXPECT_FALSE(ec_point_mul_scalar_batch(&group, &r, G, &k, G, &k, nullptr, nullptr));
  EXPECT_FALSE(ec_init_precomp(&group, &comb, G));
  EXPECT_FALSE(ec_point_mul_scalar_precomp(&group, &r, &comb, &k, nullptr, nullptr, nullptr,
                                           nullptr));
  EXPECT_FALSE(ec_point_mul_scalar_public_batch(&group, &r, &k, G, &k, 1));
  EXPECT_FALSE(ec_jacobian_to_affine_batch(&group, &aff, G, 1));
  EXPECT_FALSE(ec_point_mul_scalar_public(&group, &r, &k, G, &k));
  // The six calls above add one entry apiece and the queue is read once, so a call that failed
  // silently or reported twice would change the count.
  EXPECT_EQ(DrainErrors(), Codes(6, 0x0F000042));
  // These three pass a null point or scalar. Their slots are still filled, so the null arguments
  // are what gets refused.
  EXPECT_FALSE(ec_point_mul_scalar(&group, &r, nullptr, &k));
  EXPECT_FALSE(ec_point_mul_scalar_base(&group, &r, nullptr));
  EXPECT_FALSE(ec_point_mul_scalar_public(EC_group_p256(), &r, nullptr, G, &k));
  EXPECT_EQ(DrainErrors(), Codes(3, 0x0F000043));

  // With the slots (P-256's own method leaves them empty: the generic method on the same
  // group), the results agree with one another.
  const EC_GROUP *g = MontView(EC_group_p256());
  EC_JACOBIAN a, b, c;
  // With k = 3, a and b are both 3G by two routes, while the batch call adds 3G + 3G and leaves 6G
  // in c.
  ASSERT_TRUE(ec_point_mul_scalar(g, &a, G, &k));
  ASSERT_TRUE(ec_point_mul_scalar_base(g, &b, &k));
  ASSERT_TRUE(ec_point_mul_scalar_batch(g, &c, G, &k, G, &k, nullptr, nullptr));
  EXPECT_TRUE(ec_GFp_simple_points_equal(g, &a, &b));
  // Doubles a in place from 3G to 6G so that it can be compared with c. From here on a stands for
  // 6G and b for 3G in the checks below.
  g->meth->dbl(g, &a, &a);
  EXPECT_TRUE(ec_GFp_simple_points_equal(g, &a, &c));
  ASSERT_TRUE(ec_init_precomp(g, &comb, G));
  // Only the first table and scalar are given, so the comb result is 3G and is compared with b.
  ASSERT_TRUE(ec_point_mul_scalar_precomp(g, &c, &comb, &k, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(ec_GFp_simple_points_equal(g, &b, &c));
  ASSERT_TRUE(ec_point_mul_scalar_public(g, &c, &k, G, &k));
  EXPECT_TRUE(ec_GFp_simple_points_equal(g, &a, &c));
  ASSERT_TRUE(ec_jacobian_to_affine(g, &aff, &b));
  // Converts 3G to affine and back. The round trip may change X, Y and Z, so the points are
  // compared by value and not by their words.
  ec_affine_to_jacobian(g, &c, &aff);
  EXPECT_TRUE(ec_GFp_simple_points_equal(g, &b, &c));
}

// Builds a key with both halves. The public point is computed and set here because setting the
// private scalar does not derive it.
UniqueKey NewKey(int nid, const char *priv_hex) {
  UniqueKey key(EC_KEY_new_by_curve_name(nid));
  UniqueBN d = HexBN(priv_hex);
  EXPECT_TRUE(EC_KEY_set_private_key(key.get(), d.get()));
  UniquePoint pub(EC_POINT_new(EC_KEY_get0_group(key.get())));
  EXPECT_TRUE(EC_POINT_mul(EC_KEY_get0_group(key.get()), pub.get(), d.get(), nullptr, nullptr,
                           nullptr));
  EXPECT_TRUE(EC_KEY_set_public_key(key.get(), pub.get()));
  return key;
}

TEST(ECKeyTest, PrivateAndPublicKeySetters) {
  UniqueKey key(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
  ASSERT_NE(key, nullptr);
  const EC_GROUP *g = EC_KEY_get0_group(key.get());
  const BIGNUM *n = EC_GROUP_get0_order(g);
  ERR_clear_error();
  EXPECT_FALSE(EC_KEY_set_private_key(key.get(), n));
  // The codes run from the innermost failure outwards: first the range check on the scalar, then
  // the setter's own refusal. The order n is the smallest value that is too large.
  EXPECT_EQ(DrainErrors(), (Codes{0x0F000085, 0x0F000071}));
  UniqueBN zero(BN_new()), neg(BN_new()), n1(BN_dup(n)), wide(BN_new());
  BN_zero(zero.get());
  EXPECT_FALSE(EC_KEY_set_private_key(key.get(), zero.get()));
  // Zero yields only the setter's code. It is below n and passes the range check that stops n, so
  // it needs a test of its own.
  EXPECT_EQ(DrainErrors(), Codes{0x0F000071});
  BN_set_word(neg.get(), 3);
  BN_set_negative(neg.get(), 1);
  EXPECT_FALSE(EC_KEY_set_private_key(key.get(), neg.get()));
  // A negative scalar fails one layer deeper than n does, so three codes come back instead of two.
  EXPECT_EQ(DrainErrors(), (Codes{0x0300006D, 0x0F000085, 0x0F000071}));
  ASSERT_TRUE(BN_lshift(wide.get(), BN_value_one(), 300));
  EXPECT_FALSE(EC_KEY_set_private_key(key.get(), wide.get()));
  ERR_clear_error();
  // None of the four refused scalars left anything in the key, which had no private scalar before.
  EXPECT_EQ(EC_KEY_get0_private_key(key.get()), nullptr);
  BN_sub_word(n1.get(), 1);
  // n - 1 is the largest scalar accepted.
  ASSERT_TRUE(EC_KEY_set_private_key(key.get(), n1.get()));
  EXPECT_EQ(BN_cmp(EC_KEY_get0_private_key(key.get()), n1.get()), 0);
  EXPECT_EQ(EC_KEY_get0_public_key(key.get()), nullptr);  // not derived
  // A failed set keeps the previous scalar.
  EXPECT_FALSE(EC_KEY_set_private_key(key.get(), zero.get()));
  EXPECT_EQ(BN_cmp(EC_KEY_get0_private_key(key.get()), n1.get()), 0);
  ERR_clear_error();

  // Public keys: infinity, another curve, and null.
  UniquePoint inf(EC_POINT_new(g));
  EXPECT_FALSE(EC_KEY_set_public_key(key.get(), inf.get()));
  EXPECT_EQ(DrainErrors(), Codes{0x0F000077});
  UniquePoint other(EC_POINT_dup(EC_GROUP_get0_generator(EC_group_p384()), EC_group_p384()));
  EXPECT_FALSE(EC_KEY_set_public_key(key.get(), other.get()));
  EXPECT_EQ(DrainErrors(), (Codes{0x0F00006A, 0x0F000082}));
  ASSERT_TRUE(EC_KEY_set_public_key(key.get(), EC_GROUP_get0_generator(g)));
  // A null point clears the stored public key, yet the call returns false. It queues nothing, as
  // the next drained list holds only the code of the group change.
  EXPECT_FALSE(EC_KEY_set_public_key(key.get(), nullptr));
  EXPECT_EQ(EC_KEY_get0_public_key(key.get()), nullptr);
  // Once set, the curve cannot be replaced by another; setting the same one again, as below,
  // succeeds.
  EXPECT_FALSE(EC_KEY_set_group(key.get(), EC_group_p384()));
  EXPECT_EQ(DrainErrors(), Codes{0x0F000082});
  EXPECT_TRUE(EC_KEY_set_group(key.get(), g));

  UniqueKey empty(EC_KEY_new());
  // The scalar and the point can only be checked against a curve, so on a key without one both
  // setters refuse and leave one code apiece.
  EXPECT_FALSE(EC_KEY_set_private_key(empty.get(), n1.get()));
  EXPECT_FALSE(EC_KEY_set_public_key(empty.get(), inf.get()));
  EXPECT_EQ(DrainErrors(), (Codes{0x0F000072, 0x0F000072}));
  EXPECT_EQ(EC_KEY_new_by_curve_name(926), nullptr);
  EXPECT_EQ(DrainErrors(), Codes{0x0F00007B});

  // Conversion forms: a shared curve is left alone, a key's own copy follows the key.
  EC_KEY_set_conv_form(key.get(), POINT_CONVERSION_COMPRESSED);
  EXPECT_EQ(EC_KEY_get_conv_form(key.get()), POINT_CONVERSION_COMPRESSED);
  EXPECT_EQ(EC_GROUP_get_point_conversion_form(g), POINT_CONVERSION_UNCOMPRESSED);
  UniqueGroup mutable_group(EC_GROUP_new_by_curve_name_mutable(NID_X9_62_prime256v1));
  ASSERT_TRUE(EC_KEY_set_group(empty.get(), mutable_group.get()));
  EC_KEY_set_conv_form(empty.get(), POINT_CONVERSION_HYBRID);
  EXPECT_EQ(EC_GROUP_get_point_conversion_form(EC_KEY_get0_group(empty.get())),
            POINT_CONVERSION_HYBRID);
  // The form was changed through the key, and the caller's group does not see it: setting a
  // mutable group gives the key a copy of its own.
  EXPECT_EQ(EC_GROUP_get_point_conversion_form(mutable_group.get()),
            POINT_CONVERSION_UNCOMPRESSED);
}

TEST(ECKeyTest, ChecksAndGeneration) {
  UniqueKey a = NewKey(NID_X9_62_prime256v1, "1234567890abcdef");
  UniqueKey b = NewKey(NID_X9_62_prime256v1, "fedcba0987654321");
  ERR_clear_error();
  EXPECT_TRUE(EC_KEY_check_key(a.get()));
  EXPECT_TRUE(EC_KEY_check_fips(a.get()));
  // A private key that does not belong to the public key.
  ASSERT_TRUE(EC_KEY_set_private_key(a.get(), EC_KEY_get0_private_key(b.get())));
  EXPECT_FALSE(EC_KEY_check_key(a.get()));
  EXPECT_EQ(DrainErrors(), Codes{0x0F000071});
  // Without a private key only the point is checked.
  UniqueKey pub(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
  ASSERT_TRUE(EC_KEY_set_public_key(pub.get(), EC_KEY_get0_public_key(b.get())));
  EXPECT_TRUE(EC_KEY_check_key(pub.get()));
  // A point knocked off the curve behind the setters' backs.
  pub->public_key->jacobian.Y.words[0] ^= 1;
  EXPECT_FALSE(EC_KEY_check_key(pub.get()));
  EXPECT_EQ(DrainErrors(), Codes{0x0F000078});
  EXPECT_FALSE(EC_KEY_check_key(nullptr));
  EXPECT_EQ(DrainErrors(), Codes{0x0F000043});

  // Generation on every curve gives keys that pass the checks and differ from each other.
  for (int nid : kBuiltinNids) {
    UniqueKey k1(EC_KEY_new_by_curve_name(nid)), k2(EC_KEY_new_by_curve_name(nid));
    ASSERT_TRUE(EC_KEY_generate_key_fips(k1.get())) << nid;
    ASSERT_TRUE(EC_KEY_generate_key(k2.get())) << nid;
    // Applied to the key from the plain generator function, which has to meet the same checks as
    // the one made by the other function.
    EXPECT_TRUE(EC_KEY_check_fips(k2.get()));
    EXPECT_NE(BN_cmp(EC_KEY_get0_private_key(k1.get()), EC_KEY_get0_private_key(k2.get())), 0);
  }

  // An order of 159 bits is too small: y^2 = x^3 + 1 with (0, 1) and a made-up order.
  UniqueBN p = HexBN("4000000000000000000000000000000000000001");
  // The 4 takes 3 bits and the 39 hex digits after it take 156, so n has 159 bits. It is p + 2 and
  // thus as long as the field prime.
  UniqueBN n = HexBN("4000000000000000000000000000000000000003");
  UniqueBN zero(BN_new()), one(BN_new());
  BN_zero(zero.get());
  BN_set_word(one.get(), 1);
  ASSERT_EQ(BN_num_bits(n.get()), 159);
  UniqueGroup small(EC_GROUP_new_curve_GFp(p.get(), zero.get(), one.get(), nullptr));
  ASSERT_NE(small, nullptr);
  UniquePoint gen(EC_POINT_new(small.get()));
  // At x = 0 the equation reads y^2 = 1, so (0, 1) is on the curve and can be set as the
  // generator.
  ASSERT_TRUE(EC_POINT_set_affine_coordinates_GFp(small.get(), gen.get(), zero.get(), one.get(),
                                                  nullptr));
  ASSERT_TRUE(EC_GROUP_set_generator(small.get(), gen.get(), n.get(), one.get()));
  UniqueKey weak(EC_KEY_new());
  ASSERT_TRUE(EC_KEY_set_group(weak.get(), small.get()));
  ERR_clear_error();
  EXPECT_FALSE(EC_KEY_generate_key(weak.get()));
  EXPECT_EQ(DrainErrors(), Codes{0x0F000070});
  // The key owns a copy of a custom curve and still uses it after the original goes.
  small.reset();
  EXPECT_EQ(BN_num_bits(EC_GROUP_get0_order(EC_KEY_get0_group(weak.get()))), 159);
}

// A global because the hooks receive only the key. The test sets it back to zero just before it
// starts counting.
int g_finish_calls = 0;
int CountingInit(EC_KEY *) { return 1; }
void CountingFinish(EC_KEY *) { g_finish_calls++; }
// Returning 0 tells the library that the key could not be set up; CountingInit returns 1 to let
// creation go on.
int RefusingInit(EC_KEY *) { return 0; }

TEST(ECKeyTest, MethodsDupReferencesAndExtraData) {
  EC_KEY_METHOD *meth = EC_KEY_METHOD_new(nullptr);
  ASSERT_NE(meth, nullptr);
  // Flag 2 alone is refused with a result of 0, the flags stay as they were, and nothing is
  // queued. The same holds for a null method.
  EXPECT_EQ(EC_KEY_METHOD_set_flags(meth, 2), 0);
  EXPECT_EQ(meth->flags, 0);
  EXPECT_EQ(EC_KEY_METHOD_set_flags(nullptr, ECDSA_FLAG_OPAQUE), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EC_KEY_METHOD_set_init_kryptal(meth, CountingInit, CountingFinish);
  UniqueKey key = NewKey(NID_secp384r1, "1f");
  ASSERT_TRUE(EC_KEY_set_method(key.get(), meth));
  EXPECT_EQ(EC_KEY_get_method(key.get()), meth);
  EXPECT_FALSE(EC_KEY_is_opaque(key.get()));
  // The key refers to this very method object, so changing the method's flags makes the existing
  // key opaque at once.
  ASSERT_EQ(EC_KEY_METHOD_set_flags(meth, ECDSA_FLAG_OPAQUE), 1);
  EXPECT_TRUE(EC_KEY_is_opaque(key.get()));
  // An opaque key cannot be validated: refused before its points are looked at.
  ERR_clear_error();
  EXPECT_FALSE(EC_KEY_check_fips(key.get()));
  EXPECT_EQ(DrainErrors(), Codes{0x0F000084});
  // A failed generation also wipes the key: the scalar and the point set by NewKey are both gone
  // afterwards.
  EXPECT_FALSE(EC_KEY_generate_key_fips(key.get()));
  EXPECT_EQ(EC_KEY_get0_public_key(key.get()), nullptr);
  EXPECT_EQ(EC_KEY_get0_private_key(key.get()), nullptr);
  ERR_clear_error();

  // Duplicates take the default method and copy the key material.
  UniqueKey src = NewKey(NID_secp384r1, "2f");
  ASSERT_TRUE(EC_KEY_set_method(src.get(), meth));
  EC_KEY_set_conv_form(src.get(), POINT_CONVERSION_COMPRESSED);
  EC_KEY_set_enc_flags(src.get(), EC_PKEY_NO_PUBKEY);
  // The source is opaque at this point, through the flag on its method. The duplicate does not
  // inherit that, since it gets the default method along with the copied scalar, point, form and
  // flags.
  UniqueKey dup(EC_KEY_dup(src.get()));
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(EC_KEY_get_method(dup.get()), EC_KEY_get_default_method());
  EXPECT_EQ(EC_KEY_get_default_method(), EC_KEY_OpenSSL());
  EXPECT_EQ(BN_cmp(EC_KEY_get0_private_key(dup.get()), EC_KEY_get0_private_key(src.get())), 0);
  EXPECT_EQ(EC_POINT_cmp(EC_KEY_get0_group(dup.get()), EC_KEY_get0_public_key(dup.get()),
                         EC_KEY_get0_public_key(src.get()), nullptr),
            0);
  EXPECT_EQ(EC_KEY_get_conv_form(dup.get()), POINT_CONVERSION_COMPRESSED);
  EXPECT_EQ(EC_KEY_get_enc_flags(dup.get()), unsigned{EC_PKEY_NO_PUBKEY});
  EXPECT_EQ(EC_KEY_dup(nullptr), nullptr);
  EXPECT_EQ(DrainErrors(), Codes{0x0F000043});

  // Finish runs once, when the last reference goes.
  g_finish_calls = 0;
  EC_KEY *shared = EC_KEY_new_by_curve_name(NID_secp384r1);
  ASSERT_TRUE(EC_KEY_set_method(shared, meth));
  // Makes two references, so the first free only lowers the count and the second one destroys the
  // key and runs the hook.
  EC_KEY_up_ref(shared);
  EC_KEY_free(shared);
  EXPECT_EQ(g_finish_calls, 0);
  EC_KEY_free(shared);
  EXPECT_EQ(g_finish_calls, 1);
  key.reset();
  src.reset();
  // key and src still carried the counting method, which adds two calls to the one from shared.
  // The duplicate is not counted because it uses the default method.
  EXPECT_EQ(g_finish_calls, 3);

  // An init hook that refuses stops the creation.
  EC_KEY_METHOD *refusing = EC_KEY_METHOD_new(meth);
  // Starts as a copy of the counting method and then has its hooks replaced, so the original goes
  // on counting.
  EC_KEY_METHOD_set_init_kryptal(refusing, RefusingInit, nullptr);
  ENGINE *engine = ENGINE_new();
  ASSERT_TRUE(ENGINE_set_EC(engine, refusing));
  EXPECT_EQ(EC_KEY_new_method(engine), nullptr);
  ASSERT_TRUE(ENGINE_set_EC(engine, meth));
  EC_KEY *from_engine = EC_KEY_new_method(engine);
  ASSERT_NE(from_engine, nullptr);
  EXPECT_EQ(EC_KEY_get_method(from_engine), meth);
  // Keys must go before their method, because freeing a key calls the method's finish hook. That
  // is why key, src, shared and this one are released before the method itself; dup may live on.
  EC_KEY_free(from_engine);
  ENGINE_free(engine);
  EC_KEY_METHOD_free(refusing);
  EC_KEY_METHOD_free(meth);

  // Extra data.
  int index = EC_KEY_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_GE(index, 0);
  int value = 5;
  // The key stores the bare pointer. No callbacks were registered with the index, so nothing
  // copies or frees the value and the address of a local will do.
  ASSERT_TRUE(EC_KEY_set_ex_data(dup.get(), index, &value));
  EXPECT_EQ(EC_KEY_get_ex_data(dup.get(), index), &value);
}

TEST(ECKeyTest, FailedAffinePublicKeyKeepsThePreviousOne) {
  UniqueKey key = NewKey(NID_X9_62_prime256v1, "c0ffee");
  const EC_GROUP *g = EC_KEY_get0_group(key.get());
  auto before = Encode(g, EC_KEY_get0_public_key(key.get()), POINT_CONVERSION_UNCOMPRESSED);
  UniqueBN x(BN_new()), y(BN_new());
  // The generator is on the curve but is not this private key's point.
  ASSERT_TRUE(EC_POINT_get_affine_coordinates_GFp(g, EC_GROUP_get0_generator(g), x.get(),
                                                  y.get(), nullptr));
  ERR_clear_error();
  // The point passes the curve check, so the refusal comes from comparing it with the private key.
  // The earlier public key must be back in place afterwards, not the generator and not null.
  EXPECT_FALSE(EC_KEY_set_public_key_affine_coordinates(key.get(), x.get(), y.get()));
  EXPECT_EQ(DrainErrors(), Codes{0x0F000071});
  ASSERT_NE(EC_KEY_get0_public_key(key.get()), nullptr);
  EXPECT_EQ(Encode(g, EC_KEY_get0_public_key(key.get()), POINT_CONVERSION_UNCOMPRESSED), before);
  // Off the curve: refused by the point setter, same outcome.
  BN_add_word(y.get(), 1);
  EXPECT_FALSE(EC_KEY_set_public_key_affine_coordinates(key.get(), x.get(), y.get()));
  EXPECT_EQ(DrainErrors(), Codes{0x0F000078});
  EXPECT_EQ(Encode(g, EC_KEY_get0_public_key(key.get()), POINT_CONVERSION_UNCOMPRESSED), before);
  // The matching point is accepted.
  ASSERT_TRUE(EC_POINT_get_affine_coordinates_GFp(g, EC_KEY_get0_public_key(key.get()), x.get(),
                                                  y.get(), nullptr));
  EXPECT_TRUE(EC_KEY_set_public_key_affine_coordinates(key.get(), x.get(), y.get()));
  EXPECT_FALSE(EC_KEY_set_public_key_affine_coordinates(key.get(), nullptr, y.get()));
  EXPECT_EQ(DrainErrors(), Codes{0x0F000043});

  // key2buf: the point in the asked form, in a buffer the caller frees.
  uint8_t *buf = nullptr;
  size_t len = EC_KEY_key2buf(key.get(), POINT_CONVERSION_COMPRESSED, &buf, nullptr);
  // One form byte and a 32-byte x.
  ASSERT_EQ(len, 33u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + len),
            Encode(g, EC_KEY_get0_public_key(key.get()), POINT_CONVERSION_COMPRESSED));
  OPENSSL_free(buf);
  UniqueKey no_pub(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
  // Without a public key the result is 0 and, unlike most refusals in these tests, no error is
  // queued.
  EXPECT_EQ(EC_KEY_key2buf(no_pub.get(), POINT_CONVERSION_COMPRESSED, &buf, nullptr), 0u);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// ECParameters in the explicit form, spelled out from a curve's own values.
struct ExplicitOptions {
  int cofactor = 1;  // 0: absent
  // Adds the optional seed to the curve's coefficients. The parser must accept it and still find
  // the same built-in group.
  bool seed = false;
  // How the generator is written. CurveParameters sets it to compressed to get a refusal.
  point_conversion_form_t base_form = POINT_CONVERSION_UNCOMPRESSED;
  int version = 1;
};

// Writes the fields in order: version, field, curve, base point, order and cofactor. With default
// options the result is an encoding the parser accepts, so a test that changes one option knows
// the cause of a refusal. The child writer s can be reused because adding the next element to its
// parent closes the previous one.
std::vector<uint8_t> ExplicitParameters(const EC_GROUP *g, const ExplicitOptions &o) {
  static const uint8_t kPrimeField[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x01, 0x01};
  UniqueBN p(BN_new()), a(BN_new()), b(BN_new());
  EXPECT_TRUE(EC_GROUP_get_curve_GFp(g, p.get(), a.get(), b.get(), nullptr));
  const size_t field_len = BN_num_bytes(p.get());
  CBB cbb, params, field, oid, curve, s, base;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  EXPECT_TRUE(CBB_add_asn1(&cbb, &params, CBS_ASN1_SEQUENCE));
  EXPECT_TRUE(CBB_add_asn1_uint64(&params, o.version));
  EXPECT_TRUE(CBB_add_asn1(&params, &field, CBS_ASN1_SEQUENCE));
  EXPECT_TRUE(CBB_add_asn1(&field, &oid, CBS_ASN1_OBJECT));
  EXPECT_TRUE(CBB_add_bytes(&oid, kPrimeField, sizeof(kPrimeField)));
  EXPECT_TRUE(BN_marshal_asn1(&field, p.get()));
  EXPECT_TRUE(CBB_add_asn1(&params, &curve, CBS_ASN1_SEQUENCE));
  EXPECT_TRUE(CBB_add_asn1(&curve, &s, CBS_ASN1_OCTETSTRING));
  // The coefficients are octet strings padded to the field length, so leading zeros are kept. The
  // prime above is an INTEGER and takes its shortest form instead.
  EXPECT_TRUE(BN_bn2cbb_padded(&s, field_len, a.get()));
  EXPECT_TRUE(CBB_add_asn1(&curve, &s, CBS_ASN1_OCTETSTRING));
  EXPECT_TRUE(BN_bn2cbb_padded(&s, field_len, b.get()));
  if (o.seed) {
    EXPECT_TRUE(CBB_add_asn1(&curve, &s, CBS_ASN1_BITSTRING));
    // The first byte of a BIT STRING counts its unused bits, here 0, and eight seed bytes follow.
    // The length 9 is given by hand since the leading zero would end a string at once.
    EXPECT_TRUE(CBB_add_bytes(&s, reinterpret_cast<const uint8_t *>("\0seedseed"), 9));
  }
  EXPECT_TRUE(CBB_add_asn1(&params, &base, CBS_ASN1_OCTETSTRING));
  auto gen = Encode(g, EC_GROUP_get0_generator(g), o.base_form);
  EXPECT_TRUE(CBB_add_bytes(&base, gen.data(), gen.size()));
  EXPECT_TRUE(BN_marshal_asn1(&params, EC_GROUP_get0_order(g)));
  if (o.cofactor != 0) {
    EXPECT_TRUE(CBB_add_asn1_uint64(&params, o.cofactor));
  }
  uint8_t *der;
  size_t len;
  // CBB_finish passes the buffer to the caller, so it is copied into the vector and then freed.
  EXPECT_TRUE(CBB_finish(&cbb, &der, &len));
  std::vector<uint8_t> out(der, der + len);
  OPENSSL_free(der);
  return out;
}

// On success the parser must also have used up the whole input. The group returned is compared by
// address and not freed, as the tests expect a built-in one.
EC_GROUP *ParseParameters(const std::vector<uint8_t> &der, int *type) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  EC_GROUP *g = EC_KEY_parse_parameters_and_type(&cbs, type);
  if (g != nullptr) {
    EXPECT_EQ(CBS_len(&cbs), 0u);
  }
  return g;
}

TEST(ECKeyEncodingTest, CurveParameters) {
  for (int nid : kBuiltinNids) {
    const EC_GROUP *g = EC_GROUP_new_by_curve_name(nid);
    for (int cofactor : {1, 0}) {
      for (bool seed : {false, true}) {
        ExplicitOptions o;
        o.cofactor = cofactor;
        o.seed = seed;
        // Starts at -1, which the parser does not report: it gives 1 for a named curve, 2 for
        // explicit parameters and 0 on failure.
        int type = -1;
        EXPECT_EQ(ParseParameters(ExplicitParameters(g, o), &type), g) << nid;
        EXPECT_EQ(type, 2);
      }
    }
    // Named form, both ways.
    uint8_t *der = nullptr;
    int len = i2d_ECPKParameters(g, &der);
    ASSERT_GT(len, 0);
    // The output is a bare object identifier: tag 06, then its length, then the identifier's
    // bytes.
    EXPECT_EQ(der[0], 0x06);
    EXPECT_EQ(der[1], g->oid_len);
    const uint8_t *in = der;
    EC_GROUP *out = nullptr;
    EXPECT_EQ(d2i_ECPKParameters(&out, &in, len), g);
    EXPECT_EQ(out, g);
    EXPECT_EQ(in, der + len);
    int type = 0;
    EXPECT_EQ(ParseParameters(std::vector<uint8_t>(der, der + len), &type), g);
    EXPECT_EQ(type, 1);
    OPENSSL_free(der);
  }
  ERR_clear_error();
  const EC_GROUP *g = EC_group_p256();
  int type = -1;
  ExplicitOptions o;
  o.cofactor = 2;
  EXPECT_EQ(ParseParameters(ExplicitParameters(g, o), &type), nullptr);
  // type was -1 before the call, so 0 shows that a failure writes it too.
  EXPECT_EQ(type, 0);
  EXPECT_EQ(DrainErrors(), Codes{0x0F00007B});
  // Starts again from the defaults, so that the cofactor of the previous case does not cause this
  // refusal.
  o = ExplicitOptions();
  o.base_form = POINT_CONVERSION_COMPRESSED;
  EXPECT_EQ(ParseParameters(ExplicitParameters(g, o), &type), nullptr);
  EXPECT_EQ(DrainErrors(), Codes{0x0F00006F});
  o = ExplicitOptions();
  o.version = 2;
  EXPECT_EQ(ParseParameters(ExplicitParameters(g, o), &type), nullptr);
  EXPECT_EQ(DrainErrors(), Codes{0x0F000080});
  // A built-in order with another curve's generator: the order picks P-256, the rest must
  // be P-256's.
  auto mixed = ExplicitParameters(g, ExplicitOptions());
  // The encoding ends with the cofactor in three bytes (02 01 01), so the order's last byte is at
  // size - 4 and this one is the seventh from its end. The lengths stay intact and only the value
  // of the order changes.
  mixed[mixed.size() - 10] ^= 1;  // inside the order
  EXPECT_EQ(ParseParameters(mixed, &type), nullptr);
  EXPECT_EQ(DrainErrors(), Codes{0x0F00007B});
  // Truncations of a valid encoding never parse.
  auto good = ExplicitParameters(g, ExplicitOptions());
  // The codes are not compared here because they depend on where the cut falls. They collect in
  // the queue until it is cleared after the loop.
  for (size_t len = 0; len < good.size(); len++) {
    EXPECT_EQ(ParseParameters(std::vector<uint8_t>(good.begin(), good.begin() + len), &type),
              nullptr)
        << len;
  }
  ERR_clear_error();
  EXPECT_EQ(EC_KEY_parse_parameters_and_type(nullptr, nullptr), nullptr);
  EXPECT_EQ(DrainErrors(), Codes{0x0E000043});
  // An OID of no built-in curve, and a custom curve, have no name.
  static const uint8_t kUnknownOid[] = {0x06, 0x03, 0x2b, 0x81, 0x04};
  const uint8_t *in = kUnknownOid;
  EXPECT_EQ(d2i_ECPKParameters(nullptr, &in, sizeof(kUnknownOid)), nullptr);
  EXPECT_EQ(DrainErrors(), Codes{0x0F00007B});
  UniqueGroup small = SmallCurveWithOrderTwoPoint();
  EXPECT_EQ(i2d_ECPKParameters(small.get(), nullptr), -1);
  EXPECT_EQ(DrainErrors(), Codes{0x0F00007B});
  EXPECT_EQ(i2d_ECPKParameters(nullptr, nullptr), -1);
  EXPECT_EQ(DrainErrors(), Codes{0x0F000043});
  // d2i_ECParameters gives a key holding the curve.
  uint8_t *der = nullptr;
  int len = i2d_ECPKParameters(g, &der);
  in = der;
  UniqueKey key(d2i_ECParameters(nullptr, &in, len));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EC_KEY_get0_group(key.get()), g);
  uint8_t *again = nullptr;
  // Writing the key's curve gives the same named form, and the bytes are compared below.
  EXPECT_EQ(i2d_ECParameters(key.get(), &again), len);
  EXPECT_EQ(memcmp(again, der, len), 0);
  OPENSSL_free(again);
  OPENSSL_free(der);
}

// Passing a null pointer makes the library allocate the buffer, which is copied and freed here. If
// the call fails, the negative length is clamped to 0 so that the vector is built from an empty
// range.
std::vector<uint8_t> I2dPrivate(const EC_KEY *key) {
  uint8_t *der = nullptr;
  int len = i2d_ECPrivateKey(key, &der);
  EXPECT_GT(len, 0);
  std::vector<uint8_t> out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

// When out points to a key that already has a curve, that curve is the one the input must agree
// with. The caller owns the key returned.
EC_KEY *D2iPrivate(const std::vector<uint8_t> &der, EC_KEY **out = nullptr) {
  const uint8_t *in = der.data();
  return d2i_ECPrivateKey(out, &in, static_cast<long>(der.size()));
}

// ECPrivateKey with the given version and scalar bytes and optional curve and point.
std::vector<uint8_t> PrivateKeyDer(int version, const std::vector<uint8_t> &scalar,
                                   const EC_GROUP *curve, const std::vector<uint8_t> &point) {
  // Nothing is validated, so the helper can also write wrong versions and scalars. A null curve
  // leaves out the field tagged 0 and an empty point leaves out the field tagged 1.
  CBB cbb, seq, s, tagged, bits;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  EXPECT_TRUE(CBB_add_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE));
  EXPECT_TRUE(CBB_add_asn1_uint64(&seq, version));
  EXPECT_TRUE(CBB_add_asn1(&seq, &s, CBS_ASN1_OCTETSTRING));
  EXPECT_TRUE(CBB_add_bytes(&s, scalar.data(), scalar.size()));
  if (curve != nullptr) {
    EXPECT_TRUE(CBB_add_asn1(&seq, &tagged, CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 0));
    EXPECT_TRUE(EC_KEY_marshal_curve_name(&tagged, curve));
  }
  if (!point.empty()) {
    EXPECT_TRUE(CBB_add_asn1(&seq, &tagged, CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 1));
    EXPECT_TRUE(CBB_add_asn1(&tagged, &bits, CBS_ASN1_BITSTRING));
    // The count of unused bits in the last byte; a point is made of whole octets, so it is zero.
    EXPECT_TRUE(CBB_add_u8(&bits, 0));
    EXPECT_TRUE(CBB_add_bytes(&bits, point.data(), point.size()));
  }
  uint8_t *der;
  size_t len;
  EXPECT_TRUE(CBB_finish(&cbb, &der, &len));
  std::vector<uint8_t> out(der, der + len);
  OPENSSL_free(der);
  return out;
}

TEST(ECKeyEncodingTest, PrivateKeys) {
  const EC_GROUP *g = EC_group_p256();
  // A scalar of 31 bytes is read and written back as 32.
  std::vector<uint8_t> scalar(31, 0x11);
  auto der = PrivateKeyDer(1, scalar, g, {});
  ERR_clear_error();
  UniqueKey key(D2iPrivate(der));
  ASSERT_NE(key, nullptr);
  // The input had no point, and the key remembers that in its flags. This is why the output below
  // has none either, although a public key was computed.
  EXPECT_EQ(EC_KEY_get_enc_flags(key.get()), unsigned{EC_PKEY_NO_PUBKEY});
  auto out = I2dPrivate(key.get());
  std::vector<uint8_t> padded(1, 0);
  padded.insert(padded.end(), scalar.begin(), scalar.end());
  // The 31 bytes of 0x11 come back with one zero byte in front, which makes 32, the length of the
  // order.
  EXPECT_EQ(out, PrivateKeyDer(1, padded, g, {}));
  // Its public key was computed.
  UniqueBN d(BN_bin2bn(scalar.data(), scalar.size(), nullptr));
  UniquePoint want(EC_POINT_new(g));
  ASSERT_TRUE(EC_POINT_mul(g, want.get(), d.get(), nullptr, nullptr, nullptr));
  EXPECT_EQ(EC_POINT_cmp(g, want.get(), EC_KEY_get0_public_key(key.get()), nullptr), 0);
  // With the point in each form; the key remembers the form.
  for (auto form : {POINT_CONVERSION_COMPRESSED, POINT_CONVERSION_UNCOMPRESSED,
                    POINT_CONVERSION_HYBRID}) {
    auto with_point = PrivateKeyDer(1, padded, g, Encode(g, want.get(), form));
    UniqueKey k(D2iPrivate(with_point));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(EC_KEY_get_conv_form(k.get()), form);
    EXPECT_EQ(EC_KEY_get_enc_flags(k.get()), 0u);
    // The remembered form and flags are enough to give back the input byte for byte, provided its
    // scalar already has full length.
    EXPECT_EQ(I2dPrivate(k.get()), with_point);
  }
  EXPECT_EQ(ERR_peek_error(), 0u);

  struct Bad {
    std::vector<uint8_t> der;
    // The curve the caller insists on, set on a key that is passed in. Null means that no key is
    // passed.
    const EC_GROUP *expected;
    // Oldest first, so an inner failure comes before the refusal it leads to, as for the scalar
    // equal to n.
    Codes codes;
  } bad[] = {
      {PrivateKeyDer(0, padded, g, {}), nullptr, {0x0F000080}},
      {PrivateKeyDer(2, padded, g, {}), nullptr, {0x0F000080}},
      // No curve anywhere.
      {PrivateKeyDer(1, padded, nullptr, {}), nullptr, {0x0F000072}},
      // A curve other than the one expected.
      {PrivateKeyDer(1, padded, g, {}), EC_group_p384(), {0x0F000082}},
      // The point of another scalar.
      {PrivateKeyDer(1, padded, g, Encode(g, EC_GROUP_get0_generator(g),
                                          POINT_CONVERSION_UNCOMPRESSED)),
       nullptr,
       {0x0F000071}},
      // A scalar of zero and one of n.
      {PrivateKeyDer(1, std::vector<uint8_t>(32, 0), g, {}), nullptr, {0x0F000071}},
      {PrivateKeyDer(1, FromHex("fff946e849d7b07fff0d1b54ae134330890625699d7d7f707184a1fde79dedb5"),
                     g, {}),
       nullptr,
       {0x0F000085, 0x0F000071}},
      // The point at infinity.
      {PrivateKeyDer(1, padded, g, {0}), nullptr, {0x0F000077}},
  };
  for (size_t i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
    EC_KEY *holder = nullptr;
    EC_KEY **out_key = nullptr;
    if (bad[i].expected != nullptr) {
      holder = EC_KEY_new();
      ASSERT_TRUE(EC_KEY_set_group(holder, bad[i].expected));
      out_key = &holder;
    }
    EXPECT_EQ(D2iPrivate(bad[i].der, out_key), nullptr) << i;
    EXPECT_EQ(DrainErrors(), bad[i].codes) << i;
    // A failed parse leaves the caller's key with the caller, so it is still freed here. With no
    // expected curve the pointer is null and the free does nothing.
    EC_KEY_free(holder);
  }
  // Every truncation of a full key fails cleanly, and a trailing byte is left unread.
  auto full = PrivateKeyDer(1, padded, g, Encode(g, want.get(), POINT_CONVERSION_COMPRESSED));
  for (size_t len = 0; len < full.size(); len++) {
    EXPECT_EQ(D2iPrivate(std::vector<uint8_t>(full.begin(), full.begin() + len)), nullptr);
  }
  ERR_clear_error();
  auto trailing = full;
  trailing.push_back(0);
  const uint8_t *in = trailing.data();
  EC_KEY *parsed = d2i_ECPrivateKey(nullptr, &in, static_cast<long>(trailing.size()));
  ASSERT_NE(parsed, nullptr);
  // The cursor stops right after the key, so a caller can go on reading whatever follows it.
  EXPECT_EQ(in, trailing.data() + full.size());
  EC_KEY_free(parsed);
  in = trailing.data();
  // The data behind the pointer is valid; the negative length alone is refused, before it could be
  // taken for a huge size.
  EXPECT_EQ(d2i_ECPrivateKey(nullptr, &in, -1), nullptr);
  EXPECT_EQ(DrainErrors(), Codes{0x0F000080});

  // Leaving the curve or the point out on request; a key without a private scalar is refused.
  EC_KEY_set_enc_flags(key.get(), EC_PKEY_NO_PARAMETERS);
  CBB cbb;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  // The flags passed here leave out the curve but do not ask for the point to be left out. The
  // point is therefore written, though the key was parsed without one.
  ASSERT_TRUE(EC_KEY_marshal_private_key(&cbb, key.get(), EC_PKEY_NO_PARAMETERS));
  uint8_t *bytes;
  size_t len;
  ASSERT_TRUE(CBB_finish(&cbb, &bytes, &len));
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + len),
            PrivateKeyDer(1, padded, nullptr, Encode(g, want.get(), POINT_CONVERSION_UNCOMPRESSED)));
  OPENSSL_free(bytes);
  UniqueKey pub_only(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
  // A key without a scalar fails with -1 even when no output is wanted.
  EXPECT_EQ(i2d_ECPrivateKey(pub_only.get(), nullptr), -1);
  EXPECT_EQ(DrainErrors(), Codes{0x0F000043});
}

TEST(ECKeyEncodingTest, PublicKeyOctetsAndPointsAsNumbers) {
  const EC_GROUP *g = EC_group_secp256k1();
  UniqueKey key(EC_KEY_new_by_curve_name(NID_secp256k1));
  UniquePoint q = Multiple(g, 5);
  auto compressed = Encode(g, q.get(), POINT_CONVERSION_COMPRESSED);
  // A plain alias, needed because the reader takes the address of a key pointer. The key stays
  // owned by the unique_ptr.
  EC_KEY *k = key.get();
  const uint8_t *in = compressed.data();
  // Fills the key passed in and returns the same pointer. The octets carry no curve, so the key
  // must already have one.
  ASSERT_EQ(o2i_ECPublicKey(&k, &in, static_cast<long>(compressed.size())), key.get());
  EXPECT_EQ(in, compressed.data() + compressed.size());
  EXPECT_EQ(EC_KEY_get_conv_form(key.get()), POINT_CONVERSION_COMPRESSED);
  uint8_t *out = nullptr;
  int len = i2o_ECPublicKey(key.get(), &out);
  ASSERT_EQ(len, 33);
  EXPECT_EQ(std::vector<uint8_t>(out, out + len), compressed);
  OPENSSL_free(out);

  ERR_clear_error();
  const uint8_t kZero[] = {0};
  in = kZero;
  EXPECT_EQ(o2i_ECPublicKey(&k, &in, 1), nullptr);
  EXPECT_EQ(DrainErrors(), Codes{0x0F000077});
  const uint8_t kJunk[] = {9, 1, 2};
  in = kJunk;
  EXPECT_EQ(o2i_ECPublicKey(&k, &in, 3), nullptr);
  // The point reader's own code comes first and the key reader adds a second on top.
  EXPECT_EQ(DrainErrors(), (Codes{0x0F00006D, 0x0F00000F}));
  EC_KEY *none = nullptr;
  // With no key there is no curve to read the octets on, so none is created.
  EXPECT_EQ(o2i_ECPublicKey(&none, &in, 3), nullptr);
  EXPECT_EQ(DrainErrors(), Codes{0x0F000043});
  // Failure is 0 here, whereas i2d_ECPrivateKey and i2d_ECPKParameters give -1.
  EXPECT_EQ(i2o_ECPublicKey(nullptr, nullptr), 0);
  EXPECT_EQ(DrainErrors(), Codes{0x0F000043});

  // Points as big numbers: zero is infinity.
  UniqueBN bn(EC_POINT_point2bn(g, q.get(), POINT_CONVERSION_UNCOMPRESSED, nullptr, nullptr));
  ASSERT_NE(bn, nullptr);
  // The number keeps its full length because an uncompressed point starts with the nonzero byte 4.
  // Infinity is the single byte 0 and becomes the number zero.
  EXPECT_EQ(BN_num_bytes(bn.get()), 65);
  UniquePoint back(EC_POINT_bn2point(g, bn.get(), nullptr, nullptr));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(EC_POINT_cmp(g, back.get(), q.get(), nullptr), 0);
  UniqueBN zero(BN_new());
  BN_zero(zero.get());
  // With a point passed in, the result is written into it and the same pointer is returned, so
  // there is nothing new to free. With null, as above, a new point is allocated.
  ASSERT_EQ(EC_POINT_bn2point(g, zero.get(), back.get(), nullptr), back.get());
  EXPECT_TRUE(EC_POINT_is_at_infinity(g, back.get()));
  UniqueBN five(BN_new());
  BN_set_word(five.get(), 5);
  EXPECT_EQ(EC_POINT_bn2point(g, five.get(), nullptr, nullptr), nullptr);
  EXPECT_EQ(EC_POINT_bn2point(g, nullptr, nullptr, nullptr), nullptr);
  // The refusal of 5 has queued codes as well, so only the newest entry, the one for the null
  // number, is compared.
  EXPECT_EQ(DrainErrors().back(), 0x0F000043u);
}

}  // namespace
