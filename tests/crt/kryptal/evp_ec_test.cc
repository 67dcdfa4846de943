// The EC key-operation method: curve choice, digest checks, ECDSA and ECDH through the key
// context, checked against the openssl command.

#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "rsa_test_util.h"
#include "test_util.h"

namespace {

using kryptal_test::Hex;
using kryptal_test::ReadFile;
using kryptal_test::RunCommand;
using kryptal_test::TakeError;

// Drives EC keys through the EVP key context and compares the outcome with what the openssl
// command computes from the same files. One helper generates a key on a named curve, another wraps
// a bare point as a public-only peer, and a third gives DER that is written to a temporary
// directory for the command. A context is prepared for an operation before it is configured and
// used, and preparing it again moves it to another operation. Refusals that queue an error are
// followed by reading or clearing it, so that a later check does not meet an old one.
struct PkeyDeleter {
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct CtxDeleter {
  void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
using UniquePkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using UniqueCtx = std::unique_ptr<EVP_PKEY_CTX, CtxDeleter>;

constexpr uint32_t kNoParametersSet = 0x0600007Cu;
constexpr uint32_t kInvalidDigestType = 0x0600006Fu;
constexpr uint32_t kKeysNotSet = 0x06000075u;
constexpr uint32_t kBufferTooSmall = 0x06000064u;

// The stream closes as the function returns, so the file is complete before the caller starts a
// command that reads it. Binary mode keeps DER bytes from being altered as text.
void WriteBytes(const std::filesystem::path &p, const std::vector<uint8_t> &data) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

// A fresh key on |nid| through the context's key generation.
UniquePkey GenerateEc(int nid) {
  UniqueCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  // The curve is a setting of the prepared operation, so it goes between keygen_init and keygen.
  // The chain stops at the first step that does not return 1.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), nid) != 1) {
    return nullptr;
  }
  EVP_PKEY *out = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &out) != 1) {
    return nullptr;
  }
  return UniquePkey(out);
}

// The key as an RFC 5915 DER private key that the openssl command reads.
std::vector<uint8_t> EcPrivateDer(const EVP_PKEY *pkey) {
  CBB cbb;
  uint8_t *der = nullptr;
  size_t der_len = 0;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  // Encoding flags of 0 leave nothing out: the curve and the public point go in beside the private
  // value, so the command learns the curve from the file alone.
  EXPECT_TRUE(EC_KEY_marshal_private_key(&cbb, EVP_PKEY_get0_EC_KEY(pkey), 0));
  EXPECT_TRUE(CBB_finish(&cbb, &der, &der_len));
  // CBB_finish hands over a heap buffer. The vector takes a copy, and the buffer then goes back
  // through OPENSSL_free.
  std::vector<uint8_t> out(der, der + der_len);
  OPENSSL_free(der);
  return out;
}

// A public-only EC envelope of the uncompressed |point| on |nid|.
UniquePkey EcPublic(int nid, const uint8_t *point, size_t len) {
  const EC_GROUP *group = EC_GROUP_new_by_curve_name(nid);
  EC_KEY *ec = EC_KEY_new();
  EC_POINT *pt = EC_POINT_new(group);
  // A failed step skips the rest through &&. The key keeps its own copy of the point, which is why
  // pt can be freed right afterwards whatever the result.
  bool ok = ec != nullptr && pt != nullptr && EC_KEY_set_group(ec, group) &&
            EC_POINT_oct2point(group, pt, point, len, nullptr) && EC_KEY_set_public_key(ec, pt);
  EC_POINT_free(pt);
  UniquePkey pkey(EVP_PKEY_new());
  // A successful assign passes ec to pkey. When ok is false the assign is skipped, and in both
  // failing cases ec still belongs to this function and is freed here.
  if (!ok || !EVP_PKEY_assign_EC_KEY(pkey.get(), ec)) {
    EC_KEY_free(ec);
    return nullptr;
  }
  return pkey;
}

TEST(EvpEcTest, CurveChoiceAndDigests) {
  UniqueCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  ASSERT_TRUE(ctx);
  ASSERT_EQ(1, EVP_PKEY_keygen_init(ctx.get()));
  EVP_PKEY *out = nullptr;
  EXPECT_EQ(0, EVP_PKEY_keygen(ctx.get(), &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(kNoParametersSet, TakeError());
  // Preparing the context for another operation does not supply a curve, so parameter generation
  // fails with the same code.
  ASSERT_EQ(1, EVP_PKEY_paramgen_init(ctx.get()));
  EXPECT_EQ(0, EVP_PKEY_paramgen(ctx.get(), &out));
  EXPECT_EQ(kNoParametersSet, TakeError());

  struct {
    const char *name;
    int nid;
  } names[] = {{"P-256", NID_X9_62_prime256v1}, {"prime256v1", NID_X9_62_prime256v1},
               {"secp384r1", NID_secp384r1},     {"P-521", NID_secp521r1},
               {"P-224", NID_secp224r1}};
  for (const auto &c : names) {
    SCOPED_TRACE(c.name);
    // The context is prepared afresh in each pass, and the curve set in this pass has to replace
    // the one before it.
    ASSERT_EQ(1, EVP_PKEY_keygen_init(ctx.get()));
    ASSERT_EQ(1, EVP_PKEY_CTX_ctrl_str(ctx.get(), "ec_paramgen_curve", c.name));
    out = nullptr;
    ASSERT_EQ(1, EVP_PKEY_keygen(ctx.get(), &out));
    UniquePkey key(out);
    EXPECT_EQ(c.nid, EC_GROUP_get_curve_name(EC_KEY_get0_group(EVP_PKEY_get0_EC_KEY(out))));
    EXPECT_NE(nullptr, EC_KEY_get0_private_key(EVP_PKEY_get0_EC_KEY(out)));
  }
  EXPECT_EQ(0, EVP_PKEY_CTX_ctrl_str(ctx.get(), "ec_paramgen_curve", "no-such-curve"));
  ERR_clear_error();
  EXPECT_EQ(1, EVP_PKEY_CTX_ctrl_str(ctx.get(), "ec_param_enc", "named_curve"));
  // A result of -2 means that the setting or value is not supported, while the unknown curve name
  // above gave 0.
  EXPECT_EQ(-2, EVP_PKEY_CTX_ctrl_str(ctx.get(), "ec_param_enc", "explicit"));
  EXPECT_EQ(-2, EVP_PKEY_CTX_ctrl_str(ctx.get(), "no_such_setting", "1"));
  ERR_clear_error();

  // Parameter generation gives a key holding only the curve.
  ASSERT_EQ(1, EVP_PKEY_paramgen_init(ctx.get()));
  ASSERT_EQ(1, EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), NID_secp384r1));
  out = nullptr;
  ASSERT_EQ(1, EVP_PKEY_paramgen(ctx.get(), &out));
  UniquePkey params(out);
  EXPECT_EQ(nullptr, EC_KEY_get0_private_key(EVP_PKEY_get0_EC_KEY(out)));
  // A key context on those parameters generates on their curve.
  UniqueCtx from_params(EVP_PKEY_CTX_new(params.get(), nullptr));
  // No curve is set on this context. That failed for the context without a key at the top of the
  // test; here the curve comes from params.
  ASSERT_EQ(1, EVP_PKEY_keygen_init(from_params.get()));
  out = nullptr;
  ASSERT_EQ(1, EVP_PKEY_keygen(from_params.get(), &out));
  UniquePkey generated(out);
  EXPECT_EQ(NID_secp384r1,
            EC_GROUP_get_curve_name(EC_KEY_get0_group(EVP_PKEY_get0_EC_KEY(out))));

  // Signature digests: MD5 is refused, the SHA-2 and SHA-3 family kept; a copy keeps both.
  UniquePkey key = GenerateEc(NID_X9_62_prime256v1);
  ASSERT_TRUE(key);
  UniqueCtx sctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_EQ(1, EVP_PKEY_sign_init(sctx.get()));
  EXPECT_EQ(0, EVP_PKEY_CTX_set_signature_md(sctx.get(), EVP_md5()));
  EXPECT_EQ(kInvalidDigestType, TakeError());
  // The last digest of the list stays in force, so the duplicate below has to report SHA3-256.
  for (const EVP_MD *md : {EVP_sha1(), EVP_sha256(), EVP_sha512_256(), EVP_sha3_256()}) {
    EXPECT_EQ(1, EVP_PKEY_CTX_set_signature_md(sctx.get(), md)) << EVP_MD_type(md);
  }
  UniqueCtx copy(EVP_PKEY_CTX_dup(sctx.get()));
  ASSERT_TRUE(copy);
  const EVP_MD *got = nullptr;
  ASSERT_EQ(1, EVP_PKEY_CTX_get_signature_md(copy.get(), &got));
  EXPECT_EQ(EVP_sha3_256(), got);

  // ctx was last prepared for parameter generation on P-384. The duplicate carries the operation
  // as well as the curve, so it generates without an init call.
  UniqueCtx gen_copy(EVP_PKEY_CTX_dup(ctx.get()));
  ASSERT_TRUE(gen_copy);
  out = nullptr;
  ASSERT_EQ(1, EVP_PKEY_paramgen(gen_copy.get(), &out));
  UniquePkey copied_params(out);
  EXPECT_EQ(NID_secp384r1,
            EC_GROUP_get_curve_name(EC_KEY_get0_group(EVP_PKEY_get0_EC_KEY(out))));
}

TEST(EvpEcTest, RsaControlOnEcContextIsRefusedQuietly) {
  UniquePkey key = GenerateEc(NID_X9_62_prime256v1);
  ASSERT_TRUE(key);
  UniqueCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_EQ(1, EVP_PKEY_sign_init(ctx.get()));
  ERR_clear_error();
  // The operation argument -1 accepts any operation, so the refusal comes from the key type. The
  // queue was emptied first to show that this call adds nothing to it.
  EXPECT_EQ(-1, RSA_pkey_ctx_ctrl(ctx.get(), -1, /*RSA padding*/ 0x1001, 1, nullptr));
  EXPECT_EQ(0u, ERR_peek_error());
}

// ECDH against `openssl pkeyutl -derive`, and the size query and short buffers.
TEST(EvpEcTest, DeriveMatchesOpenssl) {
  const auto dir = kryptal_test::TempDir("evp_ec_derive");
  struct {
    int nid;
    const char *curve;
    size_t field_len;
  } curves[] = {{NID_X9_62_prime256v1, "P-256", 32},
                {NID_secp384r1, "P-384", 48},
                {NID_secp521r1, "P-521", 66}};
  for (const auto &c : curves) {
    SCOPED_TRACE(c.curve);
    int status = 0;
    const auto peer_pem = dir / "peer.pem", peer_der = dir / "peer_pub.der",
               own = dir / "own.der", secret = dir / "secret.bin";
    RunCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:" +
                   std::string(c.curve) + " -out '" + peer_pem.string() + "' && openssl pkey -in '" +
                   peer_pem.string() + "' -pubout -outform DER -out '" + peer_der.string() + "'",
               &status);
    ASSERT_EQ(0, status);
    const auto spki = ReadFile(peer_der);
    // An uncompressed point is one form byte and two coordinates: 2 * 32 + 1 = 65 bytes on P-256
    // and 2 * 66 + 1 = 133 on P-521.
    const size_t point_len = 2 * c.field_len + 1;
    ASSERT_GT(spki.size(), point_len);
    // The point ends the SubjectPublicKeyInfo, so its bytes can be cut from the tail without
    // parsing. The size check above keeps the subtraction from wrapping.
    UniquePkey peer = EcPublic(c.nid, spki.data() + spki.size() - point_len, point_len);
    ASSERT_TRUE(peer);

    UniquePkey key = GenerateEc(c.nid);
    ASSERT_TRUE(key);
    WriteBytes(own, EcPrivateDer(key.get()));
    RunCommand("openssl pkeyutl -derive -inkey '" + own.string() + "' -keyform DER -peerform DER -peerkey '" +
                   peer_der.string() + "' -out '" + secret.string() + "'",
               &status);
    ASSERT_EQ(0, status);
    const auto expected = ReadFile(secret);
    ASSERT_EQ(c.field_len, expected.size());

    UniqueCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    ASSERT_EQ(1, EVP_PKEY_derive_init(ctx.get()));
    size_t len = 0;
    // Without a peer even the size query is refused.
    EXPECT_EQ(0, EVP_PKEY_derive(ctx.get(), nullptr, &len));
    EXPECT_EQ(kKeysNotSet, TakeError());
    ASSERT_EQ(1, EVP_PKEY_derive_set_peer(ctx.get(), peer.get()));
    ASSERT_EQ(1, EVP_PKEY_derive(ctx.get(), nullptr, &len));
    EXPECT_EQ(c.field_len, len);
    std::vector<uint8_t> got(len);
    ASSERT_EQ(1, EVP_PKEY_derive(ctx.get(), got.data(), &len));
    EXPECT_EQ(Hex(expected), Hex(got));

    // A short buffer receives the secret's first bytes and their count.
    std::vector<uint8_t> shorter(20);
    // len is the capacity on the way in and the number of bytes written on the way out, so it is
    // set again before the call.
    len = shorter.size();
    ASSERT_EQ(1, EVP_PKEY_derive(ctx.get(), shorter.data(), &len));
    EXPECT_EQ(20u, len);
    EXPECT_EQ(Hex(expected.data(), 20), Hex(shorter));
  }
}

// ECDSA over a caller's digest: openssl verifies ours, we verify openssl's.
TEST(EvpEcTest, SignaturesInteroperateWithOpenssl) {
  const auto dir = kryptal_test::TempDir("evp_ec_sign");
  std::vector<uint8_t> digest(32);
  for (size_t i = 0; i < digest.size(); i++) {
    // The largest value is 31 * 7 + 1 = 218, so the bytes are distinct and do not wrap. They are
    // signed as they stand, without hashing.
    digest[i] = uint8_t(i * 7 + 1);
  }
  for (int nid : {NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1}) {
    SCOPED_TRACE(nid);
    UniquePkey key = GenerateEc(nid);
    ASSERT_TRUE(key);
    UniqueCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    ASSERT_EQ(1, EVP_PKEY_sign_init(ctx.get()));
    size_t sig_len = 0;
    ASSERT_EQ(1, EVP_PKEY_sign(ctx.get(), nullptr, &sig_len, digest.data(), digest.size()));
    EXPECT_EQ(ECDSA_size(EVP_PKEY_get0_EC_KEY(key.get())), sig_len);
    std::vector<uint8_t> sig(sig_len);
    // A separate variable takes the short length, which leaves sig_len with the full capacity for
    // the successful call. One byte below the maximum is refused before it matters how long this
    // signature would be.
    size_t small = sig_len - 1;
    EXPECT_EQ(0, EVP_PKEY_sign(ctx.get(), sig.data(), &small, digest.data(), digest.size()));
    EXPECT_EQ(kBufferTooSmall, TakeError());
    ASSERT_EQ(1, EVP_PKEY_sign(ctx.get(), sig.data(), &sig_len, digest.data(), digest.size()));
    // The size query gives an upper bound. A DER signature can be shorter, and stray bytes at the
    // end would reach the file that openssl verifies.
    sig.resize(sig_len);

    const auto own = dir / "own.der", dig = dir / "digest.bin", sig_path = dir / "sig.bin",
               theirs = dir / "theirs.bin";
    WriteBytes(own, EcPrivateDer(key.get()));
    WriteBytes(dig, digest);
    WriteBytes(sig_path, sig);
    int status = 0;
    std::string out = RunCommand("openssl pkeyutl -verify -inkey '" + own.string() +
                                     "' -keyform DER -in '" + dig.string() + "' -sigfile '" +
                                     sig_path.string() + "'",
                                 &status);
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("Signature Verified Successfully")) << out;

    RunCommand("openssl pkeyutl -sign -inkey '" + own.string() + "' -keyform DER -in '" +
                   dig.string() + "' -out '" + theirs.string() + "'",
               &status);
    ASSERT_EQ(0, status);
    const auto their_sig = ReadFile(theirs);
    // The signing context is prepared again for verifying with the same key.
    ASSERT_EQ(1, EVP_PKEY_verify_init(ctx.get()));
    EXPECT_EQ(1, EVP_PKEY_verify(ctx.get(), their_sig.data(), their_sig.size(), digest.data(),
                                 digest.size()));
    std::vector<uint8_t> other = digest;
    other[0] ^= 1;
    // One flipped bit in the digest must spoil the signature. Either 0 or a negative result will
    // do, and the queue is cleared for the next curve.
    EXPECT_NE(1, EVP_PKEY_verify(ctx.get(), their_sig.data(), their_sig.size(), other.data(),
                                 other.size()));
    ERR_clear_error();
  }
}

}  // namespace
