// Elliptic-curve groups, field elements, scalars and the generic curve arithmetic, checked
// against python3's affine arithmetic over each curve's published domain parameters.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "bn_mont_oracle.h"
#include "bn_test_util.h"
#include "fipsmodule/ec/internal.h"
#include "test_util.h"

namespace {

using kryptal_test::RandomBytes;
using kryptal_test::RunCommand;
using kryptal_test::TempDir;

// Each curve: p, a, b, Gx, Gy, n, by NID (FIPS 186-4, SEC 2, RFC 5639).
const char *kOracle = R"PY(
import sys
CURVES = {
    713: (0xffffffffffffffffffffffffffffffff000000000000000000000001, 0xfffffffffffffffffffffffffffffffefffffffffffffffffffffffe, 0xb4050a850c04b3abf54132565044b0b7d7bfd8ba270b39432355ffb4, 0xb70e0cbd6bb4bf7f321390b94a03c1d356c21122343280d6115c1d21, 0xbd376388b5f723fb4c22dfe6cd4375a05a07476444d5819985007e34, 0xffffffffffffffffffffffffffff16a2e0b8f03e13dd29455c5c2a3d),
    415: (0xffffffff00000001000000000000000000000000ffffffffffffffffffffffff, 0xffffffff00000001000000000000000000000000fffffffffffffffffffffffc, 0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b, 0x6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296, 0x4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5, 0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551),
    715: (0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff, 0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000fffffffc, 0xb3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875ac656398d8a2ed19d2a85c8edd3ec2aef, 0xaa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7, 0x3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f, 0xffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973),
    716: (0x1ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff, 0x1fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffc, 0x51953eb9618e1c9a1f929a21a0b68540eea2da725b99b315f3b8b489918ef109e156193951ec7e937b1652c0bd3bb1bf073573df883d2c34f1ef451fd46b503f00, 0xc6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d3dbaa14b5e77efe75928fe1dc127a2ffa8de3348b3c1856a429bf97e7e31c2e5bd66, 0x11839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e662c97ee72995ef42640c550b9013fad0761353c7086a272c24088be94769fd16650, 0x1fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffa51868783bf2f966b7fcc0148f709a5d03bb5c9b8899c47aebb6fb71e91386409),
    714: (0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f, 0x0, 0x7, 0x79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798, 0x483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8, 0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141),
    925: (0xd7c134aa264366862a18302575d1d787b09f075797da89f57ec8c0ff, 0x68a5e62ca9ce6c1c299803a6c1530b514e182ad8b0042a59cad29f43, 0x2580f63ccfe44138870713b1a92369e33e2135d266dbb372386c400b, 0xd9029ad2c7e5cf4340823b2a87dc68c9e4ce3174c1e6efdee12c07d, 0x58aa56f772c0726f24c6b89e4ecdac24354b9e99caa3f6d3761402cd, 0xd7c134aa264366862a18302575d0fb98d116bc4b6ddebca3a5a7939f),
    927: (0xa9fb57dba1eea9bc3e660a909d838d726e3bf623d52620282013481d1f6e5377, 0x7d5a0975fc2c3057eef67530417affe7fb8055c126dc5c6ce94a4b44f330b5d9, 0x26dc5c6ce94a4b44f330b5d9bbd77cbf958416295cf7e1ce6bccdc18ff8c07b6, 0x8bd2aeb9cb7e57cb2c4b482ffc81b7afb9de27e1e3bd23c23a4453bd9ace3262, 0x547ef835c3dac4fd97f8461a14611dc9c27745132ded8e545c1d54c72f046997, 0xa9fb57dba1eea9bc3e660a909d838d718c397aa3b561a6f7901e0e82974856a7),
    929: (0xd35e472036bc4fb7e13c785ed201e065f98fcfa6f6f40def4f92b9ec7893ec28fcd412b1f1b32e27, 0x3ee30b568fbab0f883ccebd46d3f3bb8a2a73513f5eb79da66190eb085ffa9f492f375a97d860eb4, 0x520883949dfdbc42d3ad198640688a6fe13f41349554b49acc31dccd884539816f5eb4ac8fb1f1a6, 0x43bd7e9afb53d8b85289bcc48ee5bfe6f20137d10a087eb6e7871e2a10a599c710af8d0d39e20611, 0x14fdd05545ec1cc8ab4093247f77275e0743ffed117182eaa9c77877aaac6ac7d35245d1692e8ee1, 0xd35e472036bc4fb7e13c785ed201e065f98fcfa5b68f12a32d482ec7ee8658e98691555b44c59311),
    931: (0x8cb91e82a3386d280f5d6f7e50e641df152f7109ed5456b412b1da197fb71123acd3a729901d1a71874700133107ec53, 0x7bc382c63d8c150c3c72080ace05afa0c2bea28e4fb22787139165efba91f90f8aa5814a503ad4eb04a8c7dd22ce2826, 0x4a8c7dd22ce28268b39b55416f0447c2fb77de107dcd2a62e880ea53eeb62d57cb4390295dbc9943ab78696fa504c11, 0x1d1c64f068cf45ffa2a63a81b7c13f6b8847a3e77ef14fe3db7fcafe0cbd10e8e826e03436d646aaef87b2e247d4af1e, 0x8abe1d7520f9c2a45cb1eb8e95cfd55262b70b29feec5864e19c054ff99129280e4646217791811142820341263c5315, 0x8cb91e82a3386d280f5d6f7e50e641df152f7109ed5456b31f166e6cac0425a7cf3ab6af6b7fc3103b883202e9046565),
    933: (0xaadd9db8dbe9c48b3fd4e6ae33c9fc07cb308db3b3c9d20ed6639cca703308717d4d9b009bc66842aecda12ae6a380e62881ff2f2d82c68528aa6056583a48f3, 0x7830a3318b603b89e2327145ac234cc594cbdd8d3df91610a83441caea9863bc2ded5d5aa8253aa10a2ef1c98b9ac8b57f1117a72bf2c7b9e7c1ac4d77fc94ca, 0x3df91610a83441caea9863bc2ded5d5aa8253aa10a2ef1c98b9ac8b57f1117a72bf2c7b9e7c1ac4d77fc94cadc083e67984050b75ebae5dd2809bd638016f723, 0x81aee4bdd82ed9645a21322e9c4c6a9385ed9f70b5d916c1b43b62eef4d0098eff3b1f78e2d0d48d50d1687b93b97d5f7c6d5047406a5e688b352209bcb9f822, 0x7dde385d566332ecc0eabfa9cf7822fdf209f70024a57b1aa000c55b881f8111b2dcde494a5f485e5bca4bd88a2763aed1ca2b2fa8f0540678cd1e0f3ad80892, 0xaadd9db8dbe9c48b3fd4e6ae33c9fc07cb308db3b3c9d20ed6639cca70330870553e5c414ca92619418661197fac10471db1d381085ddaddb58796829ca90069),
}
def add(c, P, Q):
    p, a = c[0], c[1]
    if P is None: return Q
    if Q is None: return P
    if P[0] == Q[0] and (P[1] + Q[1]) % p == 0: return None
    if P == Q:
        l = (3 * P[0] * P[0] + a) * pow(2 * P[1], -1, p) % p
    else:
        l = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, p) % p
    x = (l * l - P[0] - Q[0]) % p
    return (x, (l * (P[0] - x) - P[1]) % p)
def mul(c, k, P):
    R = None
    while k:
        if k & 1: R = add(c, R, P)
        P = add(c, P, P); k >>= 1
    return R
def on_curve(c, P):
    p, a, b = c[0], c[1], c[2]
    return P is None or (P[1] ** 2 - P[0] ** 3 - a * P[0] - b) % p == 0
def pt(x, y):
    return None if x == 'inf' else (int(x, 16), int(y, 16))
checked = bad = 0
for line in open(sys.argv[1]):
    t = line.split()
    if not t: continue
    ok = True
    if t[0] == 'defcurve':   # nid p a b gx gy n
        CURVES[int(t[1])] = tuple(int(v, 16) for v in t[2:8])
        continue
    if t[0] == 'params':     # nid p a b gx gy n degree
        c = CURVES[int(t[1])]
        G = (c[3], c[4])
        ok = tuple(int(v, 16) for v in t[2:8]) == c and int(t[8]) == c[0].bit_length() \
            and on_curve(c, G) and mul(c, c[5], G) is None
    elif t[0] == 'lin':      # nid x y [k px py]...: sum of k_i P_i, P = 'g' for the generator
        c = CURVES[int(t[1])]
        R = pt(t[2], t[3])
        S = None
        i = 4
        while i < len(t):
            k = int(t[i], 16)
            P = (c[3], c[4]) if t[i + 1] == 'g' else pt(t[i + 1], t[i + 2])
            ok = ok and on_curve(c, P)
            S = add(c, S, mul(c, k, P))
            i += 2 if t[i + 1] == 'g' else 3
        ok = ok and S == R and on_curve(c, R)
    elif t[0] == 'inv':      # n x r: r = x^-1 R mod n in Montgomery form, R = 2^(64 w)
        n, x, w, r = int(t[1], 16), int(t[2], 16), int(t[3]), int(t[4], 16)
        ok = r == pow(x, -1, n) * pow(2, 64 * w, n) % n
    else:
        ok = False
    checked += 1
    if not ok:
        bad += 1
        if bad <= 10: print('MISMATCH', line.strip()[:400])
print('CHECKED', checked)
sys.exit(1 if bad else 0)
)PY";

class Oracle {
 public:
  void Add(const std::string &line) { out_ << line << "\n"; }
  void Check(const std::string &name) {
    auto dir = TempDir("ec_" + name);
    std::ofstream(dir / "cases.txt") << out_.str();
    std::ofstream(dir / "oracle.py") << kOracle;
    int status = 0;
    const std::string output =
        RunCommand("/usr/bin/python3 '" + (dir / "oracle.py").string() + "' '" +
                       (dir / "cases.txt").string() + "' 2>&1",
                   &status);
    EXPECT_EQ(status, 0) << name << ": " << output;
    EXPECT_NE(output.find("CHECKED"), std::string::npos) << output;
    std::filesystem::remove_all(dir);
  }

 private:
  std::ostringstream out_;
};

std::string BNHex(const BIGNUM *bn) {
  if (BN_is_zero(bn)) return "0";
  return kryptal_test::WordsHex(bn->words, static_cast<size_t>(bn->width));
}

std::string WordsHex(const BN_ULONG *w, size_t n) { return kryptal_test::WordsHex(w, n); }

// "x y" of a point read back through slot 0, or "inf inf".
std::string Affine(const EC_GROUP *group, const EC_JACOBIAN *p) {
  if (ec_GFp_simple_is_at_infinity(group, p)) return "inf inf";
  EC_FELEM x, y;
  EXPECT_TRUE(group->meth->point_get_affine_coordinates(group, p, &x, &y));
  kryptal_test::UniqueBN x_bn(BN_new()), y_bn(BN_new());
  EXPECT_TRUE(ec_felem_to_bignum(group, x_bn.get(), &x));
  EXPECT_TRUE(ec_felem_to_bignum(group, y_bn.get(), &y));
  return BNHex(x_bn.get()) + " " + BNHex(y_bn.get());
}

const int kBuiltinNids[] = {NID_secp224r1,       NID_X9_62_prime256v1, NID_secp384r1,
                            NID_secp521r1,       NID_secp256k1,        NID_brainpoolP224r1,
                            NID_brainpoolP256r1, NID_brainpoolP320r1,  NID_brainpoolP384r1,
                            NID_brainpoolP512r1};

std::string ErrorText(uint32_t err) {
  char buf[256];
  ERR_error_string_n(err, buf, sizeof(buf));
  return buf;
}

// A scalar below n from deterministic random bytes.
EC_SCALAR RandomScalar(const EC_GROUP *group, uint32_t seed) {
  auto bytes = RandomBytes(80, seed);
  kryptal_test::UniqueBN bn(BN_bin2bn(bytes.data(), bytes.size(), nullptr));
  kryptal_test::UniqueBNCtx ctx(BN_CTX_new());
  EXPECT_TRUE(BN_nnmod(bn.get(), bn.get(), &group->order.N, ctx.get()));
  EC_SCALAR s;
  EXPECT_TRUE(bn_copy_words(s.words, ec_order_width(group), bn.get()));
  return s;
}

EC_SCALAR ScalarWord(const EC_GROUP *group, BN_ULONG v) {
  EC_SCALAR s;
  memset(&s, 0, sizeof(s));
  s.words[0] = v;
  (void)group;
  return s;
}

EC_SCALAR OrderMinus(const EC_GROUP *group, BN_ULONG v) {
  EC_SCALAR s;
  memset(&s, 0, sizeof(s));
  EC_SCALAR d = ScalarWord(group, v);
  bn_sub_words(s.words, group->order.N.words, d.words, ec_order_width(group));
  return s;
}

std::string ScalarHex(const EC_GROUP *group, const EC_SCALAR &s) {
  return WordsHex(s.words, ec_order_width(group));
}

TEST(ECGroupTest, BuiltinLookupAndOwnership) {
  EC_GROUP *a = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  EC_GROUP_free(a);
  EXPECT_EQ(EC_GROUP_get_curve_name(a), NID_X9_62_prime256v1);
  EXPECT_EQ(EC_GROUP_new_by_curve_name(NID_brainpoolP256r1), EC_group_brainpoolP256r1());

  for (int nid : {0, 1, 926}) {
    ERR_clear_error();
    EXPECT_EQ(EC_GROUP_new_by_curve_name(nid), nullptr) << nid;
    uint32_t err = ERR_get_error();
    EXPECT_EQ(err, 0x0F00007Bu) << nid;
    EXPECT_EQ(ErrorText(err),
              "error:0f00007b:elliptic curve routines:OPENSSL_internal:UNKNOWN_GROUP");
  }

  EXPECT_EQ(EC_get_builtin_curves(nullptr, 0), 10u);
  EC_builtin_curve curves[10];
  EXPECT_EQ(EC_get_builtin_curves(curves, 3), 10u);
  EXPECT_EQ(curves[0].nid, NID_secp224r1);
  EXPECT_STREQ(curves[0].comment, "NIST P-224");
  EXPECT_EQ(curves[1].nid, NID_X9_62_prime256v1);
  EXPECT_STREQ(curves[1].comment, "NIST P-256");
  EXPECT_EQ(curves[2].nid, NID_secp384r1);
  EXPECT_STREQ(curves[2].comment, "NIST P-384");
  EXPECT_EQ(EC_get_builtin_curves(curves, 10), 10u);
  for (size_t i = 0; i < 10; i++) EXPECT_EQ(curves[i].nid, kBuiltinNids[i]);

  EC_GROUP *m = EC_GROUP_new_by_curve_name_mutable(NID_X9_62_prime256v1);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m, a);
  EXPECT_EQ(EC_GROUP_cmp(m, a, nullptr), 0);
  EC_GROUP_set_point_conversion_form(m, POINT_CONVERSION_COMPRESSED);
  EC_GROUP_set_point_conversion_form(a, POINT_CONVERSION_COMPRESSED);
  EXPECT_EQ(EC_GROUP_get_point_conversion_form(m), POINT_CONVERSION_COMPRESSED);
  EXPECT_EQ(EC_GROUP_get_point_conversion_form(a), POINT_CONVERSION_UNCOMPRESSED);
  EC_GROUP *d = EC_GROUP_dup(m);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(EC_GROUP_cmp(d, a, nullptr), 0);
  EC_GROUP_free(d);
  EC_GROUP_free(m);

  EXPECT_EQ(EC_curve_nist2nid("P-521"), NID_secp521r1);
  EXPECT_EQ(EC_curve_nist2nid("p-521"), 0);
  EXPECT_STREQ(EC_curve_nid2nist(NID_secp384r1), "P-384");
  EXPECT_EQ(EC_curve_nid2nist(NID_secp256k1), nullptr);
  EXPECT_EQ(EC_METHOD_get_field_type(EC_GROUP_method_of(a)), NID_X9_62_prime_field);
  kryptal_test::UniqueBN c(BN_new());
  EXPECT_TRUE(EC_GROUP_get_cofactor(a, c.get(), nullptr));
  EXPECT_TRUE(BN_is_one(c.get()));
}

TEST(ECGroupTest, FirstUseFromManyThreadsBuildsOneGroup) {
  const EC_GROUP *seen[8][3] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t, &seen] {
      seen[t][0] = EC_GROUP_new_by_curve_name(NID_secp384r1);
      seen[t][1] = EC_GROUP_new_by_curve_name(NID_brainpoolP384r1);
      seen[t][2] = EC_GROUP_new_by_curve_name(NID_secp256k1);
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < 8; t++)
    for (int k = 0; k < 3; k++) {
      EXPECT_NE(seen[t][k], nullptr);
      EXPECT_EQ(seen[t][k], seen[0][k]);
    }
}

TEST(ECGroupTest, DomainParametersMatchThePublishedValues) {
  Oracle oracle;
  static const uint8_t kBrainpool256Oid[] = {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07};
  for (int nid : kBuiltinNids) {
    const EC_GROUP *g = EC_GROUP_new_by_curve_name(nid);
    ASSERT_NE(g, nullptr);
    kryptal_test::UniqueBN p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new());
    ASSERT_TRUE(EC_GROUP_get_curve_GFp(g, p.get(), a.get(), b.get(), nullptr));
    ASSERT_TRUE(EC_POINT_get_affine_coordinates_GFp(g, EC_GROUP_get0_generator(g), x.get(),
                                                    y.get(), nullptr));
    oracle.Add("params " + std::to_string(nid) + " " + BNHex(p.get()) + " " + BNHex(a.get()) +
               " " + BNHex(b.get()) + " " + BNHex(x.get()) + " " + BNHex(y.get()) + " " +
               BNHex(EC_GROUP_get0_order(g)) + " " + std::to_string(EC_GROUP_get_degree(g)));
    bool nist = nid == NID_secp224r1 || nid == NID_X9_62_prime256v1 || nid == NID_secp384r1 ||
                nid == NID_secp521r1;
    EXPECT_EQ(g->a_is_minus3, nist ? 1 : 0) << nid;
    EXPECT_TRUE(g->field_greater_than_order);
    EXPECT_EQ(g->oid_len, nid == NID_X9_62_prime256v1 ? 8 : nid >= 925 ? 9 : 5);
    if (nid == NID_brainpoolP256r1) {
      EXPECT_EQ(memcmp(g->oid, kBrainpool256Oid, 9), 0);
    }
  }
  oracle.Check("params");
}

TEST(ECGroupTest, CustomCurves) {
  kryptal_test::UniqueBNCtx ctx(BN_CTX_new());
  const EC_GROUP *p256 = EC_group_p256();
  kryptal_test::UniqueBN p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new());
  ASSERT_TRUE(EC_GROUP_get_curve_GFp(p256, p.get(), a.get(), b.get(), nullptr));
  ASSERT_TRUE(EC_POINT_get_affine_coordinates_GFp(p256, EC_GROUP_get0_generator(p256), x.get(),
                                                  y.get(), nullptr));

  // Fields the group refuses: even, 3 (two bits), 67 bytes, negative.
  kryptal_test::UniqueBN bad(BN_new());
  auto expect_invalid_field = [&](const BIGNUM *q) {
    ERR_clear_error();
    EXPECT_EQ(EC_GROUP_new_curve_GFp(q, a.get(), b.get(), ctx.get()), nullptr);
    EXPECT_EQ(ERR_get_error(), 0x0F00006Eu);
  };
  ASSERT_TRUE(BN_set_word(bad.get(), 1000));
  expect_invalid_field(bad.get());
  ASSERT_TRUE(BN_set_word(bad.get(), 3));
  expect_invalid_field(bad.get());
  ASSERT_TRUE(BN_set_word(bad.get(), 1));
  ASSERT_TRUE(BN_lshift(bad.get(), bad.get(), 66 * 8));
  ASSERT_TRUE(BN_add_word(bad.get(), 1));
  expect_invalid_field(bad.get());
  ASSERT_TRUE(BN_copy(bad.get(), p.get()));
  BN_set_negative(bad.get(), 1);
  expect_invalid_field(bad.get());

  // a = -3 and b + p reduce to the P-256 curve.
  kryptal_test::UniqueBN minus3(BN_new()), b_plus_p(BN_new());
  ASSERT_TRUE(BN_set_word(minus3.get(), 3));
  BN_set_negative(minus3.get(), 1);
  ASSERT_TRUE(BN_add(b_plus_p.get(), b.get(), p.get()));
  EC_GROUP *g1 = EC_GROUP_new_curve_GFp(p.get(), minus3.get(), b_plus_p.get(), ctx.get());
  EC_GROUP *g2 = EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), ctx.get());
  ASSERT_NE(g1, nullptr);
  ASSERT_NE(g2, nullptr);
  EXPECT_EQ(g1->a_is_minus3, 1);
  EXPECT_EQ(EC_GROUP_cmp(g1, g2, nullptr), 0);
  EXPECT_EQ(EC_GROUP_get0_generator(g1), nullptr);

  EC_POINT *gen = EC_POINT_new(g1);
  ASSERT_NE(gen, nullptr);
  ASSERT_TRUE(EC_POINT_set_affine_coordinates_GFp(g1, gen, x.get(), y.get(), ctx.get()));
  kryptal_test::UniqueBN two(BN_new()), small(BN_new());
  ASSERT_TRUE(BN_set_word(two.get(), 2));
  ERR_clear_error();
  EXPECT_FALSE(EC_GROUP_set_generator(g1, gen, EC_GROUP_get0_order(p256), two.get()));
  EXPECT_EQ(ERR_get_error(), 0x0F000083u);
  ASSERT_TRUE(BN_rshift1(small.get(), p.get()));  // 2n <= p
  EXPECT_FALSE(EC_GROUP_set_generator(g1, gen, small.get(), BN_value_one()));
  EXPECT_EQ(ERR_get_error(), 0x0F000070u);
  ASSERT_TRUE(EC_GROUP_set_generator(g1, gen, EC_GROUP_get0_order(p256), BN_value_one()));
  EXPECT_FALSE(EC_GROUP_set_generator(g1, gen, EC_GROUP_get0_order(p256), BN_value_one()));
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), 0x42);
  ASSERT_TRUE(EC_GROUP_set_generator(g2, gen, EC_GROUP_get0_order(p256), BN_value_one()));
  EXPECT_EQ(EC_GROUP_cmp(g1, g2, nullptr), 0);
  EXPECT_EQ(EC_GROUP_cmp(g1, p256, nullptr), 1);

  // Off-curve coordinates leave the generator; x = p is out of range.
  EC_POINT *q = EC_POINT_new(g1);
  ASSERT_NE(q, nullptr);
  ERR_clear_error();
  EXPECT_FALSE(EC_POINT_set_affine_coordinates_GFp(g1, q, p.get(), y.get(), ctx.get()));
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), EC_R_COORDINATES_OUT_OF_RANGE);
  EXPECT_TRUE(ec_GFp_simple_points_equal(g1, &q->raw, &g1->generator.raw));
  EC_POINT_free(q);
  EC_POINT_free(gen);
  EC_GROUP_free(g1);
  EC_GROUP_free(g2);
}


// Every group the arithmetic runs on: the ten built-ins and a custom copy of brainpoolP256r1
// (a neither 0 nor -3, on the custom path).
std::vector<const EC_GROUP *> ArithmeticGroups(EC_GROUP **custom, Oracle *oracle) {
  std::vector<const EC_GROUP *> groups;
  for (int nid : kBuiltinNids) groups.push_back(EC_GROUP_new_by_curve_name(nid));
  const EC_GROUP *bp = EC_group_brainpoolP256r1();
  kryptal_test::UniqueBN p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new());
  EXPECT_TRUE(EC_GROUP_get_curve_GFp(bp, p.get(), a.get(), b.get(), nullptr));
  EXPECT_TRUE(EC_POINT_get_affine_coordinates_GFp(bp, EC_GROUP_get0_generator(bp), x.get(),
                                                  y.get(), nullptr));
  *custom = EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), nullptr);
  EC_POINT *gen = EC_POINT_new(*custom);
  EXPECT_TRUE(EC_POINT_set_affine_coordinates_GFp(*custom, gen, x.get(), y.get(), nullptr));
  EXPECT_TRUE(EC_GROUP_set_generator(*custom, gen, EC_GROUP_get0_order(bp), BN_value_one()));
  EC_POINT_free(gen);
  oracle->Add("defcurve 1000 " + BNHex(p.get()) + " " + BNHex(a.get()) + " " + BNHex(b.get()) +
              " " + BNHex(x.get()) + " " + BNHex(y.get()) + " " +
              BNHex(EC_GROUP_get0_order(bp)));
  groups.push_back(*custom);
  return groups;
}

int OracleNid(const EC_GROUP *g) { return g->curve_name == 0 ? 1000 : g->curve_name; }

// Scaling a point projectively by lambda leaves the affine point unchanged.
EC_JACOBIAN Rescale(const EC_GROUP *g, const EC_JACOBIAN &p, uint32_t seed) {
  EC_FELEM lambda, l2, l3;
  auto bytes = RandomBytes(BN_num_bytes(&g->field.N), seed);
  bytes[0] = 0;
  EXPECT_TRUE(ec_felem_from_bytes(g, &lambda, bytes.data(), bytes.size()));
  g->meth->felem_sqr(g, &l2, &lambda);
  g->meth->felem_mul(g, &l3, &l2, &lambda);
  EC_JACOBIAN out;
  g->meth->felem_mul(g, &out.X, &p.X, &l2);
  g->meth->felem_mul(g, &out.Y, &p.Y, &l3);
  g->meth->felem_mul(g, &out.Z, &p.Z, &lambda);
  return out;
}

TEST(ECArithmeticTest, AdditionAndDoublingEdgeCases) {
  Oracle oracle;
  EC_GROUP *custom = nullptr;
  for (const EC_GROUP *g : ArithmeticGroups(&custom, &oracle)) {
    SCOPED_TRACE(OracleNid(g));
    const std::string nid = std::to_string(OracleNid(g));
    const EC_JACOBIAN &G = g->generator.raw;
    EC_JACOBIAN inf, r, neg, dbl, copy;
    ec_GFp_simple_point_set_to_infinity(g, &inf);
    g->meth->add(g, &r, &inf, &G);
    EXPECT_TRUE(ec_GFp_simple_points_equal(g, &r, &G));
    g->meth->add(g, &r, &G, &inf);
    EXPECT_TRUE(ec_GFp_simple_points_equal(g, &r, &G));
    g->meth->add(g, &r, &inf, &inf);
    EXPECT_TRUE(ec_GFp_simple_is_at_infinity(g, &r));
    neg = G;
    ec_GFp_simple_invert(g, &neg);
    g->meth->add(g, &r, &G, &neg);
    EXPECT_TRUE(ec_GFp_simple_is_at_infinity(g, &r));
    g->meth->dbl(g, &dbl, &G);
    oracle.Add("lin " + nid + " " + Affine(g, &dbl) + " 2 g");
    copy = G;
    g->meth->add(g, &r, &G, &copy);  // the same point, held apart
    EXPECT_TRUE(ec_GFp_simple_points_equal(g, &r, &dbl));
    EC_JACOBIAN scaled = Rescale(g, G, 7);
    g->meth->add(g, &r, &G, &scaled);
    EXPECT_TRUE(ec_GFp_simple_points_equal(g, &r, &dbl));
    EXPECT_TRUE(ec_GFp_simple_points_equal(g, &scaled, &G));
    EXPECT_TRUE(ec_GFp_simple_is_on_curve(g, &scaled));
    // 3G by addition with a rescaled 2G, read back through slot 0.
    EC_JACOBIAN dbl_scaled = Rescale(g, dbl, 9);
    g->meth->add(g, &r, &dbl_scaled, &G);
    oracle.Add("lin " + nid + " " + Affine(g, &r) + " 3 g");
    g->meth->dbl(g, &r, &inf);
    EXPECT_TRUE(ec_GFp_simple_is_at_infinity(g, &r));
    EC_AFFINE ga;
    ASSERT_TRUE(g->meth->point_get_affine_coordinates(g, &G, &ga.X, &ga.Y));
    EXPECT_TRUE(ec_affine_jacobian_equal(g, &ga, &scaled));
    EXPECT_FALSE(ec_affine_jacobian_equal(g, &ga, &inf));
    ERR_clear_error();
    EXPECT_FALSE(g->meth->point_get_affine_coordinates(g, &inf, &ga.X, nullptr));
    EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), EC_R_POINT_AT_INFINITY);
  }
  oracle.Check("add");
  EC_GROUP_free(custom);
}

TEST(ECArithmeticTest, ScalarMultiplicationsMatchPython) {
  Oracle oracle;
  EC_GROUP *custom = nullptr;
  uint32_t seed = 1;
  for (const EC_GROUP *g : ArithmeticGroups(&custom, &oracle)) {
    SCOPED_TRACE(OracleNid(g));
    const std::string nid = std::to_string(OracleNid(g));
    const EC_JACOBIAN &G = g->generator.raw;
    // P = k G for a random k, held with a Z other than one.
    EC_SCALAR k = RandomScalar(g, seed++);
    EC_JACOBIAN P;
    g->meth->mul_base(g, &P, &k);
    oracle.Add("lin " + nid + " " + Affine(g, &P) + " " + ScalarHex(g, k) + " g");
    const std::string p_text = Affine(g, &P);
    EC_PRECOMP comb_g, comb_p;
    ASSERT_TRUE(g->meth->init_precomp(g, &comb_g, &G));
    ASSERT_TRUE(g->meth->init_precomp(g, &comb_p, &P));
    std::vector<EC_SCALAR> scalars = {ScalarWord(g, 0), ScalarWord(g, 1), OrderMinus(g, 1),
                                      RandomScalar(g, seed++), RandomScalar(g, seed++)};
    for (const EC_SCALAR &s : scalars) {
      const std::string sh = ScalarHex(g, s);
      EC_JACOBIAN r;
      g->meth->mul(g, &r, &P, &s);
      oracle.Add("lin " + nid + " " + Affine(g, &r) + " " + sh + " " + p_text);
      EC_JACOBIAN alias = P;
      g->meth->mul(g, &alias, &alias, &s);
      EXPECT_TRUE(ec_GFp_simple_points_equal(g, &alias, &r));
      g->meth->mul_base(g, &r, &s);
      oracle.Add("lin " + nid + " " + Affine(g, &r) + " " + sh + " g");
      g->meth->mul_precomp(g, &r, &comb_g, &s, nullptr, nullptr, nullptr, nullptr);
      oracle.Add("lin " + nid + " " + Affine(g, &r) + " " + sh + " g");
      g->meth->mul_precomp(g, &r, &comb_g, &s, &comb_p, &k, &comb_p, &s);
      oracle.Add("lin " + nid + " " + Affine(g, &r) + " " + sh + " g " + ScalarHex(g, k) + " " +
                 p_text + " " + sh + " " + p_text);
      EC_SCALAR zero = ScalarWord(g, 0);
      g->meth->mul_batch(g, &r, &G, &s, &P, &zero, nullptr, nullptr);
      oracle.Add("lin " + nid + " " + Affine(g, &r) + " " + sh + " g");
      g->meth->mul_batch(g, &r, &G, &s, &P, &k, &P, &s);
      oracle.Add("lin " + nid + " " + Affine(g, &r) + " " + sh + " g " + ScalarHex(g, k) + " " +
                 p_text + " " + sh + " " + p_text);
      g->meth->mul_batch(g, &r, &P, &s, &P, &s, nullptr, nullptr);  // 2 s P
      oracle.Add("lin " + nid + " " + Affine(g, &r) + " " + sh + " " + p_text + " " + sh + " " +
                 p_text);
      if (ec_GFp_simple_is_at_infinity(g, &r)) {
        EXPECT_TRUE(s.words[0] == 0);
      }
      // Public batches of 1, 3, 4 and 5 points, with and without the generator.
      for (size_t num : {1u, 3u, 4u, 5u}) {
        std::vector<EC_JACOBIAN> pts(num, P);
        std::vector<EC_SCALAR> ss(num, s);
        pts[0] = G;
        ss[num - 1] = k;
        std::string terms;
        for (size_t i = 0; i < num; i++)
          terms += " " + ScalarHex(g, ss[i]) + " " + (i == 0 ? std::string("g") : p_text);
        ASSERT_TRUE(g->meth->mul_public_batch(g, &r, &s, pts.data(), ss.data(), num));
        oracle.Add("lin " + nid + " " + Affine(g, &r) + " " + sh + " g" + terms);
        ASSERT_TRUE(g->meth->mul_public_batch(g, &r, nullptr, pts.data(), ss.data(), num));
        oracle.Add("lin " + nid + " " + Affine(g, &r) + terms);
      }
    }
  }
  oracle.Check("mul");
  EC_GROUP_free(custom);
}


TEST(ECElementTest, FieldAndScalarEdgeCases) {
  Oracle oracle;
  for (int nid : kBuiltinNids) {
    const EC_GROUP *g = EC_GROUP_new_by_curve_name(nid);
    SCOPED_TRACE(nid);
    const size_t wn = ec_order_width(g);
    EC_FELEM fa, fr, fzero;
    memset(&fzero, 0, sizeof(fzero));
    auto fbytes = RandomBytes(BN_num_bytes(&g->field.N), nid);
    fbytes[0] = 0;
    ASSERT_TRUE(ec_felem_from_bytes(g, &fa, fbytes.data(), fbytes.size()));
    ec_felem_sub(g, &fr, &fa, &fa);
    EXPECT_EQ(ec_felem_non_zero_mask(g, &fr), 0u);
    ec_felem_neg(g, &fr, &fzero);
    EXPECT_EQ(ec_felem_non_zero_mask(g, &fr), 0u);
    ec_felem_neg(g, &fr, &fa);
    ec_felem_add(g, &fr, &fr, &fa);
    EXPECT_EQ(ec_felem_non_zero_mask(g, &fr), 0u);

    EC_SCALAR zero = ScalarWord(g, 0), one = ScalarWord(g, 1), nm1 = OrderMinus(g, 1),
              nm2 = OrderMinus(g, 2), r;
    ec_scalar_neg(g, &r, &zero);
    EXPECT_TRUE(ec_scalar_equal_vartime(g, &r, &zero));
    ec_scalar_add(g, &r, &nm1, &one);
    EXPECT_TRUE(ec_scalar_equal_vartime(g, &r, &zero));
    ec_scalar_add(g, &r, &nm1, &nm1);
    EXPECT_TRUE(ec_scalar_equal_vartime(g, &r, &nm2));
    EC_SCALAR x = RandomScalar(g, nid), y;
    ec_scalar_sub(g, &r, &x, &x);
    EXPECT_TRUE(ec_scalar_equal_vartime(g, &r, &zero));
    ec_scalar_neg(g, &r, &x);
    ec_scalar_add(g, &r, &r, &x);
    EXPECT_TRUE(ec_scalar_equal_vartime(g, &r, &zero));

    // Inversions in Montgomery form, zero to zero.
    ec_scalar_inv0_montgomery(g, &r, &zero);
    EXPECT_TRUE(ec_scalar_equal_vartime(g, &r, &zero));
    EC_SCALAR xm;
    ec_scalar_to_montgomery(g, &xm, &x);
    ec_scalar_inv0_montgomery(g, &r, &xm);
    oracle.Add("inv " + WordsHex(g->order.N.words, wn) + " " + ScalarHex(g, x) + " " +
               std::to_string(wn) + " " + ScalarHex(g, r));
    ERR_clear_error();
    EXPECT_EQ(ec_simple_scalar_to_montgomery_inv_vartime(g, &r, &zero), 0);
    EXPECT_EQ(ERR_peek_error(), 0u);
    ASSERT_EQ(ec_simple_scalar_to_montgomery_inv_vartime(g, &r, &x), 1);
    oracle.Add("inv " + WordsHex(g->order.N.words, wn) + " " + ScalarHex(g, x) + " " +
               std::to_string(wn) + " " + ScalarHex(g, r));
    ec_scalar_from_montgomery(g, &y, &xm);
    EXPECT_TRUE(ec_scalar_equal_vartime(g, &y, &x));

    // Reduction of a wide multiple of n, and of a value below n.
    BN_ULONG wide[2 * EC_MAX_WORDS] = {0};
    bn_mul_small(wide, 2 * wn, g->order.N.words, wn, x.words, wn);
    ec_scalar_reduce(g, &r, wide, 2 * wn);
    EXPECT_TRUE(ec_scalar_equal_vartime(g, &r, &zero));
    ec_scalar_reduce(g, &r, x.words, wn);
    EXPECT_TRUE(ec_scalar_equal_vartime(g, &r, &x));

    uint8_t out[EC_MAX_BYTES];
    size_t out_len;
    ec_scalar_to_bytes(g, out, &out_len, &nm1);
    EXPECT_EQ(out_len, nid == NID_secp521r1 ? 66u : BN_num_bytes(&g->order.N));

    // Field bytes: p and the wrong lengths are refused, p - 1 is read.
    const size_t len = BN_num_bytes(&g->field.N);
    std::vector<uint8_t> pb(len + 1);
    bn_words_to_big_endian(pb.data(), len, g->field.N.words, ec_field_width(g));
    for (size_t l : {len - 1, len, len + 1}) {
      ERR_clear_error();
      EXPECT_FALSE(ec_GFp_simple_felem_from_bytes(g, &fr, pb.data(), l));
      EXPECT_EQ(ERR_get_error(), 0x0F000080u);
    }
    pb[len - 1]--;
    ASSERT_TRUE(ec_GFp_simple_felem_from_bytes(g, &fr, pb.data(), len));
    uint8_t back[EC_MAX_BYTES];
    ec_GFp_simple_felem_to_bytes(g, back, &out_len, &fr);
    EXPECT_EQ(out_len, len);
    EXPECT_EQ(memcmp(back, pb.data(), len), 0);
  }
  oracle.Check("elements");
}

TEST(ECElementTest, RecodingAndWindows) {
  const EC_GROUP *g = EC_group_p256();
  int8_t naf[EC_MAX_BYTES * 8 + 1];
  EC_SCALAR s = ScalarWord(g, 31);
  ec_compute_wNAF(g, naf, &s, 8, 4);
  EXPECT_EQ(naf[0], -1);
  for (int i = 1; i < 5; i++) EXPECT_EQ(naf[i], 0);
  EXPECT_EQ(naf[5], 1);
  s = ScalarWord(g, 7);
  ec_compute_wNAF(g, naf, &s, 8, 4);
  EXPECT_EQ(naf[0], 7);
  for (int i = 1; i < 9; i++) EXPECT_EQ(naf[i], 0);
  // NAF digits sum back to the scalar, the leading one positive.
  for (uint32_t seed = 0; seed < 20; seed++) {
    EC_SCALAR k = RandomScalar(g, 100 + seed);
    ec_compute_wNAF(g, naf, &k, 256, 4);
    kryptal_test::UniqueBN sum(BN_new()), term(BN_new());
    BN_zero(sum.get());
    int top = 0;
    for (int i = 256; i >= 0; i--) {
      ASSERT_TRUE(BN_lshift1(sum.get(), sum.get()));
      if (naf[i] != 0) {
        EXPECT_TRUE(naf[i] & 1);
        EXPECT_LT(naf[i] < 0 ? -naf[i] : naf[i], 16);
        if (top == 0) top = naf[i];
        ASSERT_TRUE(BN_set_word(term.get(), naf[i] < 0 ? -naf[i] : naf[i]));
        BN_set_negative(term.get(), naf[i] < 0);
        ASSERT_TRUE(BN_add(sum.get(), sum.get(), term.get()));
      }
    }
    EXPECT_GT(top, 0);
    EXPECT_EQ(BNHex(sum.get()), ScalarHex(g, k));
  }
  struct { BN_ULONG in, digit, sign; } kRecode[] = {{0, 0, 0}, {31, 16, 0}, {32, 16, 1}, {63, 0, 1}};
  for (const auto &c : kRecode) {
    BN_ULONG sign, digit;
    ec_GFp_nistp_recode_scalar_bits(&sign, &digit, c.in);
    EXPECT_EQ(digit, c.digit) << c.in;
    EXPECT_EQ(sign, c.sign) << c.in;
  }
}

TEST(ECArithmeticTest, XCoordinateComparison) {
  // secp256k1's p exceeds n by less than 2^129: a point with x in [n, p) matches r = x - n.
  const EC_GROUP *g = EC_group_secp256k1();
  kryptal_test::UniqueBNCtx ctx(BN_CTX_new());
  kryptal_test::UniqueBN x(BN_new()), rhs(BN_new()), y(BN_new()), seven(BN_new());
  ASSERT_TRUE(BN_set_word(seven.get(), 7));
  ASSERT_TRUE(BN_copy(x.get(), &g->order.N));
  for (;; ) {
    // y^2 = x^3 + 7 must have a root: p = 3 mod 4, so y = rhs^((p+1)/4).
    ASSERT_TRUE(BN_mod_sqr(rhs.get(), x.get(), &g->field.N, ctx.get()));
    ASSERT_TRUE(BN_mod_mul(rhs.get(), rhs.get(), x.get(), &g->field.N, ctx.get()));
    ASSERT_TRUE(BN_mod_add(rhs.get(), rhs.get(), seven.get(), &g->field.N, ctx.get()));
    kryptal_test::UniqueBN e(BN_new()), check(BN_new());
    ASSERT_TRUE(BN_add_word(e.get(), 1));
    ASSERT_TRUE(BN_add(e.get(), e.get(), &g->field.N));
    ASSERT_TRUE(BN_rshift(e.get(), e.get(), 2));
    ASSERT_TRUE(BN_mod_exp(y.get(), rhs.get(), e.get(), &g->field.N, ctx.get()));
    ASSERT_TRUE(BN_mod_sqr(check.get(), y.get(), &g->field.N, ctx.get()));
    if (BN_cmp(check.get(), rhs.get()) == 0) break;
    ASSERT_TRUE(BN_add_word(x.get(), 1));
  }
  EC_POINT *pt = EC_POINT_new(g);
  ASSERT_TRUE(EC_POINT_set_affine_coordinates_GFp(g, pt, x.get(), y.get(), ctx.get()));
  EC_JACOBIAN p = Rescale(g, pt->raw, 3);
  kryptal_test::UniqueBN r(BN_new());
  ASSERT_TRUE(BN_sub(r.get(), x.get(), &g->order.N));
  EC_SCALAR rs;
  ASSERT_TRUE(bn_copy_words(rs.words, ec_order_width(g), r.get()));
  EXPECT_EQ(ec_GFp_mont_cmp_x_coordinate(g, &p, &rs), 1);
  EXPECT_EQ(ec_GFp_simple_cmp_x_coordinate(g, &p, &rs), 1);
  rs.words[0] ^= 1;
  EXPECT_EQ(ec_GFp_mont_cmp_x_coordinate(g, &p, &rs), 0);
  EXPECT_EQ(ec_GFp_simple_cmp_x_coordinate(g, &p, &rs), 0);
  EC_JACOBIAN inf;
  ec_GFp_simple_point_set_to_infinity(g, &inf);
  ERR_clear_error();
  EXPECT_EQ(ec_GFp_mont_cmp_x_coordinate(g, &inf, &rs), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // An ordinary point: x below n compares directly.
  EC_SCALAR k = RandomScalar(g, 5), xs;
  EC_JACOBIAN q;
  g->meth->mul_base(g, &q, &k);
  ASSERT_TRUE(ec_get_x_coordinate_as_scalar(g, &xs, &q));
  EXPECT_EQ(ec_GFp_mont_cmp_x_coordinate(g, &q, &xs), 1);
  EC_POINT_free(pt);
}

TEST(ECArithmeticTest, CombCoversAnOrderLongerThanTheField) {
  // brainpoolP320r1's curve declared with order 2^320 + 1: the comb must still read bit 320.
  Oracle oracle;
  const EC_GROUP *bp = EC_group_brainpoolP320r1();
  kryptal_test::UniqueBN p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new()),
      n(BN_new());
  ASSERT_TRUE(EC_GROUP_get_curve_GFp(bp, p.get(), a.get(), b.get(), nullptr));
  ASSERT_TRUE(EC_POINT_get_affine_coordinates_GFp(bp, EC_GROUP_get0_generator(bp), x.get(),
                                                  y.get(), nullptr));
  EC_GROUP *g = EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), nullptr);
  ASSERT_NE(g, nullptr);
  EC_POINT *gen = EC_POINT_new(g);
  ASSERT_TRUE(EC_POINT_set_affine_coordinates_GFp(g, gen, x.get(), y.get(), nullptr));
  ASSERT_TRUE(BN_set_word(n.get(), 1));
  ASSERT_TRUE(BN_lshift(n.get(), n.get(), 320));
  ASSERT_TRUE(BN_add_word(n.get(), 1));
  ASSERT_TRUE(EC_GROUP_set_generator(g, gen, n.get(), BN_value_one()));
  oracle.Add("defcurve 1001 " + BNHex(p.get()) + " " + BNHex(a.get()) + " " + BNHex(b.get()) +
             " " + BNHex(x.get()) + " " + BNHex(y.get()) + " " + BNHex(EC_GROUP_get0_order(bp)));
  EC_SCALAR s;
  memset(&s, 0, sizeof(s));
  s.words[5] = 1;  // 2^320
  EC_PRECOMP comb;
  ASSERT_TRUE(g->meth->init_precomp(g, &comb, &g->generator.raw));
  EC_JACOBIAN r;
  g->meth->mul_precomp(g, &r, &comb, &s, nullptr, nullptr, nullptr, nullptr);
  oracle.Add("lin 1001 " + Affine(g, &r) + " " + WordsHex(s.words, 6) + " g");
  s.words[0] = 5;
  g->meth->mul_precomp(g, &r, &comb, &s, nullptr, nullptr, nullptr, nullptr);
  oracle.Add("lin 1001 " + Affine(g, &r) + " " + WordsHex(s.words, 6) + " g");
  oracle.Check("comb_stride");
  EC_POINT_free(gen);
  EC_GROUP_free(g);
}

}  // namespace
