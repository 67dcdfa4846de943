// DSA keys, encodings and signatures and finite-field Diffie-Hellman, checked against keys,
// parameters and signatures of the openssl command and python3's pow and gmpy2; and the
// pass-phrase prompt with verification.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/dh.h>
#include <openssl/digest.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/nid.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bn_test_util.h"
#include "rsa_test_util.h"
#include "test_util.h"
#include "../../support/TestHelpers.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace dsa_dh_test {

namespace {

// Runs a python3 script with |input| on its standard input; stdout and stderr together.
std::string RunPy(const std::string &script, const std::string &input, int *status) {
  static int counter = 0;
  const auto dir = kryptal_test::TempDir("evp_py");
  const auto script_path = dir / ("s" + std::to_string(counter) + ".py");
  const auto in_path = dir / ("i" + std::to_string(counter));
  counter++;
  std::ofstream(script_path) << script;
  std::ofstream(in_path) << input;
  std::string out = kryptal_test::RunCommand(
      "/usr/bin/python3 '" + script_path.string() + "' < '" + in_path.string() + "' 2>&1", status);
  std::error_code ignored;
  std::filesystem::remove(script_path, ignored);
  std::filesystem::remove(in_path, ignored);
  return out;
}

using kryptal_test::BNHex;
using kryptal_test::FromHex;
using kryptal_test::Hex;
using kryptal_test::HexBN;
using kryptal_test::ReadFile;
using kryptal_test::RunCommand;
using kryptal_test::TakeError;
using kryptal_test::WriteFile;

struct DSADeleter {
  void operator()(DSA *d) const { DSA_free(d); }
};
struct DHDeleter {
  void operator()(DH *d) const { DH_free(d); }
};
using UniqueDSA = std::unique_ptr<DSA, DSADeleter>;
using UniqueDH = std::unique_ptr<DH, DHDeleter>;

const std::filesystem::path &Dir() {
  static kryptal_test::ScratchDir dir("dsa_dh");
  return dir.path();
}

std::string Path(const std::string &name) { return (Dir() / name).string(); }

std::string RunOk(const std::string &command) {
  int status = 0;
  std::string out = RunCommand(command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

std::string Python(const std::string &script, const std::string &input) {
  int status = 0;
  std::string out = RunPy(script, input, &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

std::vector<uint8_t> Sha256(const std::vector<uint8_t> &msg) {
  std::vector<uint8_t> out(32);
  unsigned len;
  EXPECT_TRUE(EVP_Digest(msg.data(), msg.size(), out.data(), &len, EVP_sha256(), nullptr));
  return out;
}

// An openssl DSA key of the given sizes: its PEM files and DER forms.
struct OpensslDsa {
  std::string key_pem, pub_pem;
  std::vector<uint8_t> key_der, params_der;
};

OpensslDsa MakeOpensslDsa(int bits, int qbits) {
  OpensslDsa k;
  const std::string base = Path("dsa_" + std::to_string(bits) + "_" + std::to_string(qbits));
  RunOk("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:" +
        std::to_string(bits) + " -pkeyopt dsa_paramgen_q_bits:" + std::to_string(qbits) +
        " -out '" + base + ".params.pem'");
  k.key_pem = base + ".pem";
  k.pub_pem = base + ".pub.pem";
  RunOk("openssl genpkey -paramfile '" + base + ".params.pem' -out '" + k.key_pem + "'");
  RunOk("openssl dsa -in '" + k.key_pem + "' -outform DER -out '" + base + ".der'");
  RunOk("openssl dsa -in '" + k.key_pem + "' -pubout -out '" + k.pub_pem + "'");
  RunOk("openssl dsaparam -in '" + base + ".params.pem' -outform DER -out '" + base +
        ".params.der'");
  k.key_der = ReadFile(base + ".der");
  k.params_der = ReadFile(base + ".params.der");
  return k;
}

TEST(DsaTest, OpensslKeysRoundTripAndSignBothWays) {
  struct {
    int bits, qbits;
  } kSizes[] = {{1024, 160}, {2048, 224}, {2048, 256}};
  const auto msg = kryptal_test::RandomBytes(200, 5);
  WriteFile(Path("dsa_msg.bin"), msg);
  const auto digest = Sha256(msg);
  for (const auto &s : kSizes) {
    SCOPED_TRACE(s.bits * 1000 + s.qbits);
    OpensslDsa k = MakeOpensslDsa(s.bits, s.qbits);
    ASSERT_FALSE(k.key_der.empty());
    const uint8_t *in = k.key_der.data();
    UniqueDSA dsa(d2i_DSAPrivateKey(nullptr, &in, static_cast<long>(k.key_der.size())));
    ASSERT_NE(dsa, nullptr);
    EXPECT_EQ(in, k.key_der.data() + k.key_der.size());
    EXPECT_EQ(DSA_bits(dsa.get()), static_cast<unsigned>(s.bits));
    uint8_t *der = nullptr;
    int len = i2d_DSAPrivateKey(dsa.get(), &der);
    ASSERT_GT(len, 0);
    EXPECT_EQ(Hex(der, static_cast<size_t>(len)), Hex(k.key_der));
    OPENSSL_free(der);
    in = k.params_der.data();
    UniqueDSA params(d2i_DSAparams(nullptr, &in, static_cast<long>(k.params_der.size())));
    ASSERT_NE(params, nullptr);
    der = nullptr;
    len = i2d_DSAparams(params.get(), &der);
    ASSERT_GT(len, 0);
    EXPECT_EQ(Hex(der, static_cast<size_t>(len)), Hex(k.params_der));
    OPENSSL_free(der);
    der = nullptr;
    len = i2d_DSAPublicKey(dsa.get(), &der);
    ASSERT_GT(len, 0);
    in = der;
    UniqueDSA pub(d2i_DSAPublicKey(nullptr, &in, len));
    OPENSSL_free(der);
    ASSERT_NE(pub, nullptr);

    // Ours verified by openssl.
    std::vector<uint8_t> sig(static_cast<size_t>(DSA_size(dsa.get())));
    unsigned sig_len = 0;
    ASSERT_TRUE(DSA_sign(0, digest.data(), digest.size(), sig.data(), &sig_len, dsa.get()));
    EXPECT_LE(sig_len, sig.size());
    WriteFile(Path("dsa_sig.bin"), sig.data(), sig_len);
    std::string out = RunOk("openssl dgst -sha256 -verify '" + k.pub_pem + "' -signature '" +
                            Path("dsa_sig.bin") + "' '" + Path("dsa_msg.bin") + "'");
    EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
    // openssl's verified by us, with the public key alone.
    RunOk("openssl dgst -sha256 -sign '" + k.key_pem + "' -out '" + Path("dsa_sig2.bin") +
          "' '" + Path("dsa_msg.bin") + "'");
    const auto theirs = ReadFile(Path("dsa_sig2.bin"));
    EXPECT_EQ(DSA_verify(0, digest.data(), digest.size(), theirs.data(), theirs.size(),
                         pub.get()),
              1);
    auto flipped = digest;
    flipped[0] ^= 1;
    EXPECT_EQ(DSA_verify(0, flipped.data(), flipped.size(), theirs.data(), theirs.size(),
                         pub.get()),
              0);
    // A trailing byte makes the signature malformed.
    auto trailing = theirs;
    trailing.push_back(0);
    EXPECT_EQ(DSA_verify(0, digest.data(), digest.size(), trailing.data(), trailing.size(),
                         pub.get()),
              -1);
    ERR_clear_error();

    // s = q is no signature: checked, invalid, not an error.
    DSA_SIG *bad = DSA_SIG_new();
    DSA_SIG_set0(bad, BN_dup(DSA_get0_q(dsa.get())), BN_dup(DSA_get0_q(dsa.get())));
    BN_sub_word(bad->r, 1);
    int valid = -1;
    EXPECT_EQ(DSA_do_check_signature(&valid, digest.data(), digest.size(), bad, dsa.get()), 1);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(DSA_do_verify(digest.data(), digest.size(), bad, dsa.get()), 0);
    DSA_SIG_free(bad);
  }
}

TEST(DsaTest, ChecksAndEncodingErrors) {
  OpensslDsa k = MakeOpensslDsa(1024, 160);
  const uint8_t *in = k.key_der.data();
  UniqueDSA dsa(d2i_DSAPrivateKey(nullptr, &in, static_cast<long>(k.key_der.size())));
  ASSERT_NE(dsa, nullptr);
  EXPECT_EQ(DSA_size(dsa.get()), 48);

  // A q of 192 bits fails every operation.
  UniqueDSA odd(DSAparams_dup(dsa.get()));
  ASSERT_NE(odd, nullptr);
  BIGNUM *q192 = BN_new();
  ASSERT_TRUE(BN_rand(q192, 192, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD));
  ASSERT_TRUE(DSA_set0_pqg(odd.get(), nullptr, q192, nullptr));
  ERR_clear_error();
  EXPECT_FALSE(DSA_generate_key(odd.get()));
  EXPECT_EQ(TakeError(), 0x0A000064u);
  uint8_t digest[32] = {1};
  EXPECT_EQ(DSA_do_sign(digest, sizeof(digest), odd.get()), nullptr);
  EXPECT_EQ(TakeError(), 0x0A000064u);

  // Version 1 of the private key: the INTEGER after the SEQUENCE header.
  auto v1 = k.key_der;
  size_t pos = (v1[1] & 0x80) ? 2 + (v1[1] & 0x7f) : 2;
  ASSERT_EQ(v1[pos], 0x02);
  ASSERT_EQ(v1[pos + 2], 0x00);
  v1[pos + 2] = 0x01;
  in = v1.data();
  EXPECT_EQ(d2i_DSAPrivateKey(nullptr, &in, static_cast<long>(v1.size())), nullptr);
  EXPECT_EQ(TakeError(), 0x0A000068u);

  // A signature SEQUENCE with a third INTEGER.
  const auto three = FromHex("3009020101020101020101");
  in = three.data();
  EXPECT_EQ(d2i_DSA_SIG(nullptr, &in, static_cast<long>(three.size())), nullptr);
  EXPECT_EQ(TakeError(), 0x0A000069u);
  // Writing a key without its public value as a public key.
  UniqueDSA params(DSAparams_dup(dsa.get()));
  uint8_t *der = nullptr;
  EXPECT_EQ(i2d_DSAPublicKey(params.get(), &der), -1);
  EXPECT_EQ(ERR_get_error(), 0x0A000043u);
  EXPECT_EQ(ERR_get_error(), 0x0A00006Au);

  // Key generation replaces a present private key, and the new key signs.
  const std::string old_priv = BNHex(DSA_get0_priv_key(dsa.get()));
  ASSERT_TRUE(DSA_generate_key(dsa.get()));
  EXPECT_NE(BNHex(DSA_get0_priv_key(dsa.get())), old_priv);
  DSA_SIG *sig = DSA_do_sign(digest, sizeof(digest), dsa.get());
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(DSA_do_verify(digest, sizeof(digest), sig, dsa.get()), 1);
  DSA_SIG_free(sig);

  // The printed private key.
  BIO *bio = BIO_new(BIO_s_mem());
  ASSERT_TRUE(DSA_print(bio, dsa.get(), 2));
  const uint8_t *text;
  size_t text_len;
  ASSERT_TRUE(BIO_mem_contents(bio, &text, &text_len));
  const std::string printed(reinterpret_cast<const char *>(text), text_len);
  EXPECT_EQ(printed.rfind("  Private-Key: (1024 bit)\n  priv:\n      ", 0), 0u) << printed;
  EXPECT_NE(printed.find("\n  pub:\n"), std::string::npos);
  EXPECT_NE(printed.find("\n  Q:\n"), std::string::npos);
  BIO_free(bio);

  // Conversion to DH keeps p, q, g and the key, with q's size as the private length.
  UniqueDH dh(DSA_dup_DH(dsa.get()));
  ASSERT_NE(dh, nullptr);
  EXPECT_EQ(BNHex(DH_get0_q(dh.get())), BNHex(DSA_get0_q(dsa.get())));
  EXPECT_EQ(dh->priv_length, 160u);
}

TEST(DsaTest, ParameterGeneration) {
  UniqueDSA dsa(DSA_new());
  int counter = -1;
  unsigned long h = 0;
  ASSERT_TRUE(DSA_generate_parameters_ex(dsa.get(), 1000, nullptr, 0, &counter, &h, nullptr));
  EXPECT_EQ(BN_num_bits(DSA_get0_p(dsa.get())), 1024u);
  EXPECT_EQ(BN_num_bits(DSA_get0_q(dsa.get())), 160u);
  EXPECT_GE(counter, 0);
  EXPECT_GE(h, 2u);
  const std::string out = Python(
      "import sys, gmpy2\np, q, g = (int(x, 16) for x in sys.stdin.read().split())\n"
      "print(gmpy2.is_prime(p, 40), gmpy2.is_prime(q, 40), (p - 1) % q == 0, "
      "pow(g, q, p) == 1 and g > 1)\n",
      BNHex(DSA_get0_p(dsa.get())) + " " + BNHex(DSA_get0_q(dsa.get())) + " " +
          BNHex(DSA_get0_g(dsa.get())));
  EXPECT_EQ(out, "True True True True\n");
  ASSERT_TRUE(DSA_generate_key(dsa.get()));
  uint8_t digest[20] = {3};
  DSA_SIG *sig = DSA_do_sign(digest, sizeof(digest), dsa.get());
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(DSA_do_verify(digest, sizeof(digest), sig, dsa.get()), 1);
  DSA_SIG_free(sig);
  EXPECT_FALSE(DSA_generate_parameters_ex(dsa.get(), 10001, nullptr, 0, nullptr, nullptr,
                                          nullptr));
  EXPECT_EQ(TakeError(), 0x0A00006Bu);
}

std::vector<uint8_t> I2dDHparams(const DH *dh) {
  uint8_t *der = nullptr;
  const int len = i2d_DHparams(dh, &der);
  std::vector<uint8_t> out;
  if (len > 0) {
    out.assign(der, der + len);
  }
  OPENSSL_free(der);
  return out;
}

TEST(DhTest, NamedGroupsMatchOpenssl) {
  RunOk("openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out '" +
        Path("ff.pem") + "'");
  RunOk("openssl dhparam -in '" + Path("ff.pem") + "' -outform DER -out '" + Path("ff.der") +
        "'");
  UniqueDH ff(DH_get_rfc7919_2048());
  ASSERT_NE(ff, nullptr);
  EXPECT_EQ(Hex(I2dDHparams(ff.get())), Hex(ReadFile(Path("ff.der"))));
  UniqueDH by_nid(DH_new_by_nid(NID_ffdhe2048));
  EXPECT_EQ(Hex(I2dDHparams(by_nid.get())), Hex(ReadFile(Path("ff.der"))));

  RunOk("openssl genpkey -genparam -algorithm DH -pkeyopt group:modp_2048 -out '" +
        Path("modp.pem") + "'");
  RunOk("openssl dhparam -in '" + Path("modp.pem") + "' -outform DER -out '" +
        Path("modp.der") + "'");
  const auto modp_der = ReadFile(Path("modp.der"));
  const uint8_t *in = modp_der.data();
  UniqueDH modp(d2i_DHparams(nullptr, &in, static_cast<long>(modp_der.size())));
  ASSERT_NE(modp, nullptr);
  BIGNUM *p = BN_get_rfc3526_prime_2048(nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(BNHex(p), BNHex(DH_get0_p(modp.get())));
  BN_free(p);

  UniqueDH g3072(DH_new_by_nid(NID_ffdhe3072));
  ASSERT_NE(g3072, nullptr);
  EXPECT_EQ(DH_bits(g3072.get()), 3072);
  EXPECT_TRUE(BN_is_word(DH_get0_g(g3072.get()), 2));
  BIGNUM *half = BN_new();
  ASSERT_TRUE(BN_rshift1(half, DH_get0_p(g3072.get())));
  EXPECT_EQ(BNHex(half), BNHex(DH_get0_q(g3072.get())));
  BN_free(half);
  ERR_clear_error();
  EXPECT_EQ(DH_new_by_nid(NID_X9_62_prime256v1), nullptr);
  EXPECT_EQ(TakeError(), 0x0500006Au);

  UniqueDH g5114(DH_get_2048_256());
  ASSERT_NE(g5114, nullptr);
  int flags = -1;
  ASSERT_TRUE(DH_check(g5114.get(), &flags));
  EXPECT_EQ(flags, 0);
}

TEST(DhTest, Checks) {
  UniqueDH ff(DH_get_rfc7919_2048());
  int flags = -1;
  ASSERT_TRUE(DH_check(ff.get(), &flags));
  EXPECT_EQ(flags, 0);
  // Another generator takes the slow path: p and (p-1)/2 prime, no q test.
  UniqueDH g5(DHparams_dup(ff.get()));
  BN_free(g5->q);
  g5->q = nullptr;
  ASSERT_TRUE(BN_set_word(g5->g, 5));
  ASSERT_TRUE(DH_check(g5.get(), &flags));
  EXPECT_EQ(flags, 0);
  // q that does not divide p - 1.
  UniqueDH badq(DHparams_dup(ff.get()));
  ASSERT_TRUE(BN_sub_word(badq->q, 2));
  ASSERT_TRUE(DH_check(badq.get(), &flags));
  EXPECT_NE(flags & DH_CHECK_INVALID_Q_VALUE, 0);
  // q not below p: 0x20 and the generator left untested.
  UniqueDH bigq(DHparams_dup(ff.get()));
  ASSERT_TRUE(BN_copy(bigq->q, bigq->p));
  ASSERT_TRUE(DH_check(bigq.get(), &flags));
  EXPECT_EQ(flags & (DH_CHECK_INVALID_Q_VALUE | DH_CHECK_NOT_SUITABLE_GENERATOR),
            DH_CHECK_INVALID_Q_VALUE);

  // A p of 10001 bits fails every operation.
  UniqueDH huge(DH_new());
  BIGNUM *hp = BN_new(), *hg = BN_new();
  ASSERT_TRUE(BN_set_bit(hp, 10000) && BN_set_bit(hp, 0) && BN_set_word(hg, 2));
  ASSERT_TRUE(DH_set0_pqg(huge.get(), hp, nullptr, hg));
  ERR_clear_error();
  EXPECT_FALSE(DH_generate_key(huge.get()));
  EXPECT_EQ(TakeError(), 0x0500006Bu);
  EXPECT_FALSE(DH_check(huge.get(), &flags));
  EXPECT_EQ(TakeError(), 0x0500006Bu);

  // Peer values 1, p - 1 and p are refused.
  ASSERT_TRUE(DH_generate_key(ff.get()));
  std::vector<uint8_t> out(static_cast<size_t>(DH_size(ff.get())));
  BIGNUM *peer = BN_new();
  for (int which = 0; which < 3; which++) {
    SCOPED_TRACE(which);
    if (which == 0) {
      BN_one(peer);
    } else {
      BN_copy(peer, DH_get0_p(ff.get()));
      if (which == 1) {
        BN_sub_word(peer, 1);
      }
    }
    EXPECT_EQ(DH_compute_key(out.data(), peer, ff.get()), -1);
    EXPECT_EQ(TakeError(), 0x05000065u);
  }
  BN_free(peer);
}

// The subgroup test of a peer value: y^q mod p must be 1. For a published safe-prime group the
// check uses the Legendre symbol; every group's flags must equal those of the exponentiation,
// for squares (g^x), non-squares (their product with a non-residue) and random values.
TEST(DhTest, PublicValueSubgroupCheckMatchesExponentiation) {
  kryptal_test::UniqueBNCtx ctx(BN_CTX_new());
  UniqueDH ffdhe(DH_get_rfc7919_2048()), ffdhe3072(DH_new_by_nid(NID_ffdhe3072)),
      rfc5114(DH_get_2048_256());
  // ffdhe2048 with q one less than (p - 1) / 2 is no known group: the exponentiation runs.
  UniqueDH other(DHparams_dup(ffdhe.get()));
  ASSERT_TRUE(BN_sub_word(other->q, 1));
  for (DH *dh : {ffdhe.get(), ffdhe3072.get(), rfc5114.get(), other.get()}) {
    const BIGNUM *p = DH_get0_p(dh), *q = DH_get0_q(dh);
    kryptal_test::UniqueBN y(BN_new()), expect(BN_new()), pm1(BN_dup(p));
    ASSERT_TRUE(BN_sub_word(pm1.get(), 1));
    int squares = 0, others = 0;
    for (int i = 0; i < 24; i++) {
      SCOPED_TRACE(i);
      if (i < 8) {
        // g^x: in the subgroup.
        kryptal_test::UniqueBN x(BN_new());
        ASSERT_TRUE(BN_rand_range_ex(x.get(), 1, q));
        ASSERT_TRUE(BN_mod_exp(y.get(), DH_get0_g(dh), x.get(), p, ctx.get()));
      } else if (i < 12) {
        // p - 1 times a square: outside the subgroup of a safe prime (p = 3 mod 4).
        kryptal_test::UniqueBN x(BN_new());
        ASSERT_TRUE(BN_rand_range_ex(x.get(), 2, pm1.get()));
        ASSERT_TRUE(BN_mod_mul(y.get(), x.get(), x.get(), p, ctx.get()));
        ASSERT_TRUE(BN_mod_mul(y.get(), y.get(), pm1.get(), p, ctx.get()));
      } else {
        ASSERT_TRUE(BN_rand_range_ex(y.get(), 2, pm1.get()));
      }
      if (BN_cmp(y.get(), BN_value_one()) <= 0 || BN_cmp(y.get(), pm1.get()) >= 0) {
        continue;
      }
      ASSERT_TRUE(BN_mod_exp(expect.get(), y.get(), q, p, ctx.get()));
      const int want = BN_is_one(expect.get()) ? 0 : DH_CHECK_PUBKEY_INVALID;
      (want == 0 ? squares : others)++;
      int flags = -1;
      ASSERT_TRUE(DH_check_pub_key(dh, y.get(), &flags));
      EXPECT_EQ(flags, want);
    }
    // 0, 1 and p - 1 carry the range flags too; the subgroup flag is the exponentiation's
    // (0^q = 0 and (p - 1)^q = p - 1 for an odd q are outside, 1^q = 1 inside).
    kryptal_test::UniqueBN zero(BN_new());
    for (const BIGNUM *edge : {static_cast<const BIGNUM *>(zero.get()), BN_value_one(),
                               static_cast<const BIGNUM *>(pm1.get())}) {
      SCOPED_TRACE(BNHex(edge));
      ASSERT_TRUE(BN_mod_exp(expect.get(), edge, q, p, ctx.get()));
      const int want = (BN_cmp(edge, BN_value_one()) <= 0 ? DH_CHECK_PUBKEY_TOO_SMALL : 0) |
                       (BN_cmp(edge, pm1.get()) >= 0 ? DH_CHECK_PUBKEY_TOO_LARGE : 0) |
                       (BN_is_one(expect.get()) ? 0 : DH_CHECK_PUBKEY_INVALID);
      int flags = -1;
      ASSERT_TRUE(DH_check_pub_key(dh, edge, &flags));
      EXPECT_EQ(flags, want);
    }
    // Both outcomes were seen on every true group (the altered q has no subgroup: none is 1).
    EXPECT_GT(others, 0);
    if (dh != other.get()) {
      EXPECT_GT(squares, 0);
    }
  }
}

// Shared secrets equal python3's pow; the plain form drops leading zero bytes and the padded
// form keeps the size of p.
TEST(DhTest, SharedSecretsMatchPythonPow) {
  UniqueDH ff(DH_get_rfc7919_2048());
  ASSERT_TRUE(DH_generate_key(ff.get()));
  const std::string p_hex = BNHex(DH_get0_p(ff.get()));
  const std::string x_hex = BNHex(DH_get0_priv_key(ff.get()));
  // Peer values in the subgroup (squares), the second one chosen so that the secret has a
  // leading zero byte.
  const std::string out = Python(R"(
import sys
p, x = (int(v, 16) for v in sys.stdin.read().split())
z = 3
peer = pow(z, 2, p)
print('%X %X' % (peer, pow(peer, x, p)))
while True:
    z += 1
    peer = pow(z, 2, p)
    s = pow(peer, x, p)
    if s < 1 << (2048 - 8):
        print('%X %X' % (peer, s))
        break
)",
                                 p_hex + " " + x_hex);
  std::istringstream lines(out);
  for (int i = 0; i < 2; i++) {
    std::string peer_hex, secret_hex;
    ASSERT_TRUE(lines >> peer_hex >> secret_hex) << out;
    auto peer = HexBN(peer_hex);
    auto secret = HexBN(secret_hex);
    std::vector<uint8_t> plain(256), padded(256);
    const int plain_len = DH_compute_key(plain.data(), peer.get(), ff.get());
    ASSERT_GT(plain_len, 0);
    EXPECT_EQ(static_cast<unsigned>(plain_len), BN_num_bytes(secret.get()));
    kryptal_test::UniqueBN got(BN_bin2bn(plain.data(), static_cast<size_t>(plain_len), nullptr));
    // Compared as numbers: python's hex has no leading zero nibble, BN_bn2hex whole bytes.
    EXPECT_EQ(0, BN_cmp(got.get(), secret.get())) << BNHex(got.get()) << " " << secret_hex;
    ASSERT_EQ(DH_compute_key_padded(padded.data(), peer.get(), ff.get()), 256);
    std::vector<uint8_t> expect(256);
    ASSERT_TRUE(BN_bn2bin_padded(expect.data(), expect.size(), secret.get()));
    EXPECT_EQ(Hex(padded), Hex(expect));
    if (i == 1) {
      EXPECT_LT(plain_len, 256);
      EXPECT_EQ(padded[0], 0);
    }
    size_t hashed_len = 0;
    uint8_t hashed[32];
    EXPECT_FALSE(DH_compute_key_hashed(ff.get(), hashed, &hashed_len, 31, peer.get(),
                                       EVP_sha256()));
    EXPECT_EQ(hashed_len, SIZE_MAX);
    ASSERT_TRUE(DH_compute_key_hashed(ff.get(), hashed, &hashed_len, 32, peer.get(),
                                      EVP_sha256()));
    EXPECT_EQ(Hex(hashed, hashed_len), Hex(Sha256(expect)));
  }
}

// The private exponentiations scan to the private value's public bound (bits of q, else
// priv_length, else one bit less than p). Values at the bound, below it and past it (set from
// outside, which takes the whole-width scan) give the public value and the secret that the
// variable-time exponentiation gives, leaving no error behind.
TEST(DhTest, PrivateValuesAroundTheirBoundMatchExponentiation) {
  kryptal_test::UniqueBN peer(BN_new());
  ASSERT_TRUE(BN_set_word(peer.get(), 9));  // a square: in the subgroup of a safe prime
  struct Case {
    const char *name;
    bool with_q;
    unsigned priv_length;
    int top_bit;  // the private value is 2^top_bit + 2^(top_bit / 2) + 1, or 5 for -1
  } cases[] = {
      {"225-bit bound, value at it", false, 225, 224},
      {"225-bit bound, value far below", false, 225, -1},
      {"225-bit bound, value past it", false, 225, 225},
      {"225-bit bound, value of 301 bits", false, 225, 300},
      {"bound of q, value at it", true, 0, 2046},
      {"bound of q, value past it", true, 0, 2047},
      {"no q and no length: 2047 bits", false, 0, 2046},
      {"no q and no length, value past it", false, 0, 2047},
      {"length at p's size is no bound", false, 2048, 2046},
  };
  kryptal_test::UniqueBNCtx ctx(BN_CTX_new());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    UniqueDH dh(DH_get_rfc7919_2048());
    if (!c.with_q) {
      BN_free(dh->q);
      dh->q = nullptr;
    }
    ASSERT_TRUE(DH_set_length(dh.get(), c.priv_length));
    BIGNUM *priv = BN_new();
    if (c.top_bit < 0) {
      ASSERT_TRUE(BN_set_word(priv, 5));
    } else {
      ASSERT_TRUE(BN_set_bit(priv, c.top_bit));
      ASSERT_TRUE(BN_set_bit(priv, c.top_bit / 2));
      ASSERT_TRUE(BN_set_bit(priv, 0));
    }
    ASSERT_TRUE(DH_set0_key(dh.get(), nullptr, priv));
    ERR_clear_error();
    ASSERT_TRUE(DH_generate_key(dh.get()));
    kryptal_test::UniqueBN expect(BN_new());
    ASSERT_TRUE(BN_mod_exp(expect.get(), DH_get0_g(dh.get()), priv, DH_get0_p(dh.get()),
                           ctx.get()));
    EXPECT_EQ(BNHex(DH_get0_pub_key(dh.get())), BNHex(expect.get()));
    std::vector<uint8_t> out(256);
    ASSERT_EQ(DH_compute_key_padded(out.data(), peer.get(), dh.get()), 256);
    ASSERT_TRUE(BN_mod_exp(expect.get(), peer.get(), priv, DH_get0_p(dh.get()), ctx.get()));
    std::vector<uint8_t> want(256);
    ASSERT_TRUE(BN_bn2bin_padded(want.data(), want.size(), expect.get()));
    EXPECT_EQ(Hex(out), Hex(want));
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

TEST(DhTest, PrivateLengthAndEncodings) {
  UniqueDH dh(DH_new());
  BIGNUM *p = BN_get_rfc3526_prime_2048(nullptr), *g = BN_new();
  ASSERT_TRUE(BN_set_word(g, 2));
  ASSERT_TRUE(DH_set0_pqg(dh.get(), p, nullptr, g));
  ASSERT_TRUE(DH_set_length(dh.get(), 256));
  for (int i = 0; i < 4; i++) {
    UniqueDH copy(DHparams_dup(dh.get()));
    copy->priv_length = 256;
    ASSERT_TRUE(DH_generate_key(copy.get()));
    EXPECT_LE(BN_num_bits(DH_get0_priv_key(copy.get())), 256u);
  }

  // privateValueLength: 256 round-trips, 2^32 is refused.
  auto der = I2dDHparams(dh.get());
  ASSERT_FALSE(der.empty());
  const uint8_t *in = der.data();
  UniqueDH back(d2i_DHparams(nullptr, &in, static_cast<long>(der.size())));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->priv_length, 256u);
  EXPECT_EQ(Hex(I2dDHparams(back.get())), Hex(der));
  // Replace the trailing INTEGER 256 (02 02 01 00) by 2^32 (02 05 01 00 00 00 00).
  ASSERT_EQ(Hex(std::vector<uint8_t>(der.end() - 4, der.end())), "02020100");
  std::vector<uint8_t> big(der.begin() + 4, der.end() - 4);
  for (uint8_t b : {0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00}) {
    big.push_back(b);
  }
  const size_t body = big.size();
  std::vector<uint8_t> seq = {0x30, 0x82, static_cast<uint8_t>(body >> 8),
                              static_cast<uint8_t>(body)};
  seq.insert(seq.end(), big.begin(), big.end());
  in = seq.data();
  ERR_clear_error();
  EXPECT_EQ(d2i_DHparams(nullptr, &in, static_cast<long>(seq.size())), nullptr);
  EXPECT_EQ(TakeError(), 0x05000068u);

  // Generation: generator 1 is refused; a 512-bit safe prime for generator 2 is 11 mod 24.
  UniqueDH gen(DH_new());
  EXPECT_FALSE(DH_generate_parameters_ex(gen.get(), 512, 1, nullptr));
  EXPECT_EQ(ERR_get_error(), 0x05000064u);
  EXPECT_EQ(ERR_get_error(), 0x05000003u);
  EXPECT_FALSE(DH_generate_parameters_ex(gen.get(), 10001, 2, nullptr));
  EXPECT_EQ(ERR_get_error(), 0x05000066u);
  EXPECT_EQ(ERR_get_error(), 0u);
  ASSERT_TRUE(DH_generate_parameters_ex(gen.get(), 512, 2, nullptr));
  EXPECT_EQ(BN_num_bits(DH_get0_p(gen.get())), 512u);
  EXPECT_EQ(BN_mod_word(DH_get0_p(gen.get()), 24), 11u);
  int flags = -1;
  ASSERT_TRUE(DH_check(gen.get(), &flags));
  EXPECT_EQ(flags, 0);
}

// Signing, verification and secrets on one shared key from several threads: the Montgomery
// contexts are built lazily under the key's lock.
TEST(DsaDhConcurrencyTest, SharedKeysFromThreads) {
  OpensslDsa k = MakeOpensslDsa(1024, 160);
  const uint8_t *in = k.key_der.data();
  UniqueDSA dsa(d2i_DSAPrivateKey(nullptr, &in, static_cast<long>(k.key_der.size())));
  ASSERT_NE(dsa, nullptr);
  UniqueDH a(DH_get_rfc7919_2048()), b(DH_get_rfc7919_2048());
  ASSERT_TRUE(DH_generate_key(a.get()));
  ASSERT_TRUE(DH_generate_key(b.get()));
  BN_MONT_CTX_free(a->mont_p);  // rebuilt by the first thread to need it
  a->mont_p = nullptr;
  std::vector<int> ok(4, 0);
  std::vector<std::vector<uint8_t>> secrets(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      uint8_t digest[20] = {static_cast<uint8_t>(t)};
      DSA_SIG *sig = DSA_do_sign(digest, sizeof(digest), dsa.get());
      ok[t] = sig != nullptr && DSA_do_verify(digest, sizeof(digest), sig, dsa.get()) == 1;
      DSA_SIG_free(sig);
      secrets[t].resize(256);
      if (DH_compute_key_padded(secrets[t].data(), DH_get0_pub_key(b.get()), a.get()) != 256) {
        ok[t] = 0;
      }
    });
  }
  for (auto &th : threads) {
    th.join();
  }
  for (int t = 0; t < 4; t++) {
    EXPECT_EQ(ok[t], 1) << t;
    EXPECT_EQ(Hex(secrets[t]), Hex(secrets[0]));
  }
}

// EVP keys of the DSA and DH types: sizes, bits and parameter comparison.
TEST(DsaDhEvpTest, EnvelopeAnswers) {
  EVP_PKEY *a = EVP_PKEY_new();
  EVP_PKEY *b = EVP_PKEY_new();
  ASSERT_TRUE(EVP_PKEY_set1_DH(a, DH_get_rfc7919_2048()));
  DH_free(EVP_PKEY_get0_DH(a));  // set1 took its own reference
  DH *other = DH_get_rfc7919_3072();
  ASSERT_TRUE(EVP_PKEY_assign_DH(b, other));
  EXPECT_EQ(EVP_PKEY_size(a), 256);
  EXPECT_EQ(EVP_PKEY_bits(b), 3072);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(a, b), 0);
  EVP_PKEY *empty = EVP_PKEY_new();
  ASSERT_TRUE(EVP_PKEY_copy_parameters(empty, a));
  EXPECT_EQ(EVP_PKEY_id(empty), EVP_PKEY_DH);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(empty, a), 1);
  ERR_clear_error();
  EXPECT_FALSE(EVP_PKEY_copy_parameters(b, a));
  EXPECT_EQ(TakeError(), 0x06000068u);
  EXPECT_EQ(EVP_PKEY_get0_RSA(a), nullptr);
  EXPECT_EQ(TakeError(), 0x0600006Bu);
  EVP_PKEY_free(a);
  EVP_PKEY_free(b);
  EVP_PKEY_free(empty);
}

// The pass-phrase prompt with verification, through a pseudo-terminal.
TEST(PasswordPromptChildTest, DISABLED_Prompt) {
  char buf[32];
  const int ret = EVP_read_pw_string_min(buf, 2, sizeof(buf), nullptr, 1);
  printf("RESULT %d [%s]\n", ret, ret == 0 ? buf : "");
  fflush(stdout);
}

const std::string kPtyDriverText = TEST_SCRIPT("pty_prompt_driver.py");
const char *const kPtyDriver = kPtyDriverText.c_str();

std::string RunPrompt(const std::string &first, const std::string &second) {
  std::ofstream(Path("prompt.py")) << kPtyDriver;
  int status;
  std::string out = RunCommand("/usr/bin/python3 '" + Path("prompt.py") + "' '" +
                                   kryptal_test::SelfExe() +
                                   "' PasswordPromptChildTest.DISABLED_Prompt 'expect:Enter PEM passphrase:' 'line:" + first +
                                   "' 'expect:Verifying - Enter PEM passphrase:' 'line:" + second +
                                   "' 'expect:RESULT ' 'expect:]' 2>&1",
                               &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

TEST(PasswordPromptTest, VerifiesTheSecondEntry) {
  std::string out = RunPrompt("hunter22", "hunter22");
  EXPECT_NE(out.find("RESULT 0 [hunter22]"), std::string::npos) << out;
  out = RunPrompt("hunter22", "hunter23");
  EXPECT_NE(out.find("Verify failure\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("RESULT -1 []"), std::string::npos) << out;
  EXPECT_STREQ(EVP_get_pw_prompt(), "Enter PEM passphrase:");
  // A minimum not below the length is refused before the console is touched.
  char buf[8];
  EXPECT_EQ(EVP_read_pw_string_min(buf, 8, 8, nullptr, 0), -1);
  EXPECT_EQ(EVP_read_pw_string_min(nullptr, 0, 8, nullptr, 0), -1);
}

}  // namespace

}  // namespace dsa_dh_test
