// The key-type methods (EC, X25519, Ed25519, HKDF, HMAC, DH, DSA), the SubjectPublicKeyInfo and
// PKCS#8 envelopes and key printing, checked against the openssl command, python3 and RFC vectors.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/dh.h>
#include <openssl/digest.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "evp_extra/internal.h"
#include "fipsmodule/evp/internal.h"
#include "rsa_test_util.h"
#include "test_util.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace evp_key_types_test {

namespace {

using kryptal_test::FromHex;
using kryptal_test::Hex;
using kryptal_test::ReadFile;
using kryptal_test::RunCommand;
using kryptal_test::TakeError;

// Creates keys by generation, from raw bytes and from openssl's files, then checks key agreement,
// signing, encoding and printing against fixed vectors, the openssl command or python3. Small
// helpers carry the bytes: Encode turns a key into DER, Openssl runs a command and returns its
// output file, ParsePublic and ParsePrivate read DER back, and Print collects text. Keys and
// contexts mostly sit in owning pointers, and a context is prepared before it is configured and
// used. The error queue is shared by successive steps, so those expecting an error usually take or
// clear it before going on.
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
constexpr uint32_t kNotAPrivateKey = 0x06000082u;
constexpr uint32_t kInvalidPeerKey = 0x06000086u;
constexpr uint32_t kDecodeError = 0x06000066u;

// Opening the stream truncates the file, so a path reused for the next curve or key holds the
// newest bytes alone. The destructor closes it before a command can be started on the path.
void WriteBytes(const std::filesystem::path &p,
                const std::vector<uint8_t> &data) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char *>(data.data()),
            std::streamsize(data.size()));
}

// A fresh key on |nid| through the context's key generation.
UniquePkey GenerateEc(int nid) {
  UniqueCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  // Prepare, configure, generate: a step that does not return 1 ends the chain, and the caller
  // gets an empty pointer. The error queue is left as the library filled it.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), nid) != 1) {
    return nullptr;
  }
  // A null pointer asks keygen to allocate the key; with a non-null one it would write into that
  // object instead. The result then passes to UniquePkey as its owner.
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
  // The 0 sets no encoding flag, so neither the curve nor the public key is omitted. The command
  // could not interpret the private number without the curve.
  EXPECT_TRUE(EC_KEY_marshal_private_key(&cbb, EVP_PKEY_get0_EC_KEY(pkey), 0));
  EXPECT_TRUE(CBB_finish(&cbb, &der, &der_len));
  // After CBB_finish the buffer is the caller's and must go back through OPENSSL_free. Copying it
  // into a vector means that the tests have nothing to release.
  std::vector<uint8_t> out(der, der + der_len);
  OPENSSL_free(der);
  return out;
}

// A public-only EC envelope of the uncompressed |point| on |nid|.
UniquePkey EcPublic(int nid, const uint8_t *point, size_t len) {
  const EC_GROUP *group = EC_GROUP_new_by_curve_name(nid);
  EC_KEY *ec = EC_KEY_new();
  EC_POINT *pt = EC_POINT_new(group);
  // Decoding the octets also checks that the point lies on the curve, so a wrong slice of a file
  // fails here. The key copies the point, and pt is freed whichever way the chain ends.
  bool ok = ec != nullptr && pt != nullptr && EC_KEY_set_group(ec, group) &&
            EC_POINT_oct2point(group, pt, point, len, nullptr) &&
            EC_KEY_set_public_key(ec, pt);
  EC_POINT_free(pt);
  UniquePkey pkey(EVP_PKEY_new());
  // Ownership of ec moves to pkey only if the assign succeeds. A failed chain skips the assign, so
  // freeing ec in this branch cannot free it twice.
  if (!ok || !EVP_PKEY_assign_EC_KEY(pkey.get(), ec)) {
    EC_KEY_free(ec);
    return nullptr;
  }
  return pkey;
}

// Checks which curve a generation uses and which digests a signature context accepts. The order of
// steps matters: ctx starts without a curve, is reused for the named ones, and ends prepared for
// parameter generation on P-384, the state that the last duplicate relies on.
TEST(EvpEcTest, CurveChoiceAndDigests) {
  UniqueCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  ASSERT_TRUE(ctx);
  ASSERT_EQ(1, EVP_PKEY_keygen_init(ctx.get()));
  EVP_PKEY *out = nullptr;
  EXPECT_EQ(0, EVP_PKEY_keygen(ctx.get(), &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(kNoParametersSet, TakeError());
  ASSERT_EQ(1, EVP_PKEY_paramgen_init(ctx.get()));
  EXPECT_EQ(0, EVP_PKEY_paramgen(ctx.get(), &out));
  EXPECT_EQ(kNoParametersSet, TakeError());

  // P-256 and prime256v1 are two names for one curve and must give the same NID. The table mixes
  // both naming styles because the text command takes either.
  struct {
    const char *name;
    int nid;
  } names[] = {{"P-256", NID_X9_62_prime256v1},
               {"prime256v1", NID_X9_62_prime256v1},
               {"secp384r1", NID_secp384r1},
               {"P-521", NID_secp521r1},
               {"P-224", NID_secp224r1}};
  for (const auto &c : names) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(1, EVP_PKEY_keygen_init(ctx.get()));
    ASSERT_EQ(1, EVP_PKEY_CTX_ctrl_str(ctx.get(), "ec_paramgen_curve", c.name));
    out = nullptr;
    ASSERT_EQ(1, EVP_PKEY_keygen(ctx.get(), &out));
    // key owns the object from here on, while out stays usable as a plain pointer until the end of
    // the pass.
    UniquePkey key(out);
    EXPECT_EQ(c.nid, EC_GROUP_get_curve_name(
                         EC_KEY_get0_group(EVP_PKEY_get0_EC_KEY(out))));
    EXPECT_NE(nullptr, EC_KEY_get0_private_key(EVP_PKEY_get0_EC_KEY(out)));
  }
  // An unknown curve name is a bad value for a known setting and gives 0. The -2 answers below are
  // for what is not supported at all: explicit parameters, and a setting name the key type does
  // not have.
  EXPECT_EQ(0, EVP_PKEY_CTX_ctrl_str(ctx.get(), "ec_paramgen_curve",
                                     "no-such-curve"));
  ERR_clear_error();
  EXPECT_EQ(1, EVP_PKEY_CTX_ctrl_str(ctx.get(), "ec_param_enc", "named_curve"));
  EXPECT_EQ(-2, EVP_PKEY_CTX_ctrl_str(ctx.get(), "ec_param_enc", "explicit"));
  EXPECT_EQ(-2, EVP_PKEY_CTX_ctrl_str(ctx.get(), "no_such_setting", "1"));
  ERR_clear_error();

  // Parameter generation gives a key holding only the curve.
  ASSERT_EQ(1, EVP_PKEY_paramgen_init(ctx.get()));
  ASSERT_EQ(1,
            EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), NID_secp384r1));
  out = nullptr;
  ASSERT_EQ(1, EVP_PKEY_paramgen(ctx.get(), &out));
  UniquePkey params(out);
  EXPECT_EQ(nullptr, EC_KEY_get0_private_key(EVP_PKEY_get0_EC_KEY(out)));
  // A key context on those parameters generates on their curve.
  UniqueCtx from_params(EVP_PKEY_CTX_new(params.get(), nullptr));
  // This context is given no curve of its own. Success shows that generation falls back on the
  // curve of the key the context was made from.
  ASSERT_EQ(1, EVP_PKEY_keygen_init(from_params.get()));
  out = nullptr;
  ASSERT_EQ(1, EVP_PKEY_keygen(from_params.get(), &out));
  UniquePkey generated(out);
  EXPECT_EQ(NID_secp384r1, EC_GROUP_get_curve_name(
                               EC_KEY_get0_group(EVP_PKEY_get0_EC_KEY(out))));

  // Signature digests: MD5 is refused, the SHA-2 and SHA-3 family kept; a copy
  // keeps both.
  UniquePkey key = GenerateEc(NID_X9_62_prime256v1);
  ASSERT_TRUE(key);
  UniqueCtx sctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_EQ(1, EVP_PKEY_sign_init(sctx.get()));
  EXPECT_EQ(0, EVP_PKEY_CTX_set_signature_md(sctx.get(), EVP_md5()));
  EXPECT_EQ(kInvalidDigestType, TakeError());
  // Each call replaces the digest before it, so the order of this list decides what the duplicate
  // must report: its last entry, SHA3-256.
  for (const EVP_MD *md :
       {EVP_sha1(), EVP_sha256(), EVP_sha512_256(), EVP_sha3_256()}) {
    EXPECT_EQ(1, EVP_PKEY_CTX_set_signature_md(sctx.get(), md))
        << EVP_MD_type(md);
  }
  UniqueCtx copy(EVP_PKEY_CTX_dup(sctx.get()));
  ASSERT_TRUE(copy);
  const EVP_MD *got = nullptr;
  ASSERT_EQ(1, EVP_PKEY_CTX_get_signature_md(copy.get(), &got));
  EXPECT_EQ(EVP_sha3_256(), got);

  // The source is still prepared for parameter generation on P-384, and a duplicate inherits both
  // facts. It can therefore generate at once, with no init call.
  UniqueCtx gen_copy(EVP_PKEY_CTX_dup(ctx.get()));
  ASSERT_TRUE(gen_copy);
  out = nullptr;
  ASSERT_EQ(1, EVP_PKEY_paramgen(gen_copy.get(), &out));
  UniquePkey copied_params(out);
  EXPECT_EQ(NID_secp384r1, EC_GROUP_get_curve_name(
                               EC_KEY_get0_group(EVP_PKEY_get0_EC_KEY(out))));
}

// An RSA setting aimed at an EC context has to be answered by the return value alone. A caller
// that tries such a setting on a key of unknown type can then ignore the -1 without having to
// clean the error queue.
TEST(EvpEcTest, RsaControlOnEcContextIsRefusedQuietly) {
  UniquePkey key = GenerateEc(NID_X9_62_prime256v1);
  ASSERT_TRUE(key);
  UniqueCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_EQ(1, EVP_PKEY_sign_init(ctx.get()));
  ERR_clear_error();
  EXPECT_EQ(
      -1, RSA_pkey_ctx_ctrl(ctx.get(), -1, /*RSA padding*/ 0x1001, 1, nullptr));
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
    // The four paths are the same for each curve, so a pass overwrites the files of the one
    // before. The files must be written and read back within one pass.
    const auto peer_pem = dir / "peer.pem", peer_der = dir / "peer_pub.der",
               own = dir / "own.der", secret = dir / "secret.bin";
    RunCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:" +
                   std::string(c.curve) + " -out '" + peer_pem.string() +
                   "' && openssl pkey -in '" + peer_pem.string() +
                   "' -pubout -outform DER -out '" + peer_der.string() + "'",
               &status);
    ASSERT_EQ(0, status);
    const auto spki = ReadFile(peer_der);
    // One form byte and two coordinates of field_len bytes: 65 for P-256, 97 for P-384 and 133 for
    // P-521, whose 521 bits round up to 66 bytes.
    const size_t point_len = 2 * c.field_len + 1;
    ASSERT_GT(spki.size(), point_len);
    // The point is the last thing in a SubjectPublicKeyInfo, so it is taken from the end of the
    // file. This keeps the envelope parser out of a test that is about key agreement.
    UniquePkey peer =
        EcPublic(c.nid, spki.data() + spki.size() - point_len, point_len);
    ASSERT_TRUE(peer);

    UniquePkey key = GenerateEc(c.nid);
    ASSERT_TRUE(key);
    WriteBytes(own, EcPrivateDer(key.get()));
    RunCommand("openssl pkeyutl -derive -inkey '" + own.string() +
                   "' -keyform DER -peerform DER -peerkey '" +
                   peer_der.string() + "' -out '" + secret.string() + "'",
               &status);
    ASSERT_EQ(0, status);
    const auto expected = ReadFile(secret);
    ASSERT_EQ(c.field_len, expected.size());

    UniqueCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    ASSERT_EQ(1, EVP_PKEY_derive_init(ctx.get()));
    size_t len = 0;
    // The size query is held to the same precondition as the real call: a peer must be set first.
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
    // len states the capacity going in and the count coming out. It held the full secret's length
    // until now and has to be lowered to the size of this buffer.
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
    // The values run from 1 to 31 * 7 + 1 = 218, all distinct. They stand in for a finished hash
    // and are signed without further hashing, as pkeyutl does with its input file.
    digest[i] = uint8_t(i * 7 + 1);
  }
  for (int nid : {NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1}) {
    SCOPED_TRACE(nid);
    UniquePkey key = GenerateEc(nid);
    ASSERT_TRUE(key);
    UniqueCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    ASSERT_EQ(1, EVP_PKEY_sign_init(ctx.get()));
    size_t sig_len = 0;
    ASSERT_EQ(1, EVP_PKEY_sign(ctx.get(), nullptr, &sig_len, digest.data(),
                               digest.size()));
    // With a null buffer the call reports the largest possible signature, not the length of the
    // one to come. That makes it the right size for the allocation below.
    EXPECT_EQ(ECDSA_size(EVP_PKEY_get0_EC_KEY(key.get())), sig_len);
    std::vector<uint8_t> sig(sig_len);
    // small takes the short length so that sig_len still holds the full capacity for the call that
    // succeeds. The refusal depends on the maximum, even if the actual signature would have
    // fitted.
    size_t small = sig_len - 1;
    EXPECT_EQ(0, EVP_PKEY_sign(ctx.get(), sig.data(), &small, digest.data(),
                               digest.size()));
    EXPECT_EQ(kBufferTooSmall, TakeError());
    ASSERT_EQ(1, EVP_PKEY_sign(ctx.get(), sig.data(), &sig_len, digest.data(),
                               digest.size()));
    // The two numbers in the DER signature vary in length, so the result may be shorter than the
    // buffer. The unused tail must not reach the file that openssl verifies.
    sig.resize(sig_len);

    const auto own = dir / "own.der", dig = dir / "digest.bin",
               sig_path = dir / "sig.bin", theirs = dir / "theirs.bin";
    WriteBytes(own, EcPrivateDer(key.get()));
    WriteBytes(dig, digest);
    WriteBytes(sig_path, sig);
    int status = 0;
    std::string out =
        RunCommand("openssl pkeyutl -verify -inkey '" + own.string() +
                       "' -keyform DER -in '" + dig.string() + "' -sigfile '" +
                       sig_path.string() + "'",
                   &status);
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("Signature Verified Successfully"))
        << out;

    RunCommand("openssl pkeyutl -sign -inkey '" + own.string() +
                   "' -keyform DER -in '" + dig.string() + "' -out '" +
                   theirs.string() + "'",
               &status);
    ASSERT_EQ(0, status);
    const auto their_sig = ReadFile(theirs);
    // Preparing again turns the signing context into a verifying one; the key stays.
    ASSERT_EQ(1, EVP_PKEY_verify_init(ctx.get()));
    EXPECT_EQ(1, EVP_PKEY_verify(ctx.get(), their_sig.data(), their_sig.size(),
                                 digest.data(), digest.size()));
    std::vector<uint8_t> other = digest;
    // The first digest byte is 0 * 7 + 1 = 1 and becomes 0. The check accepts either 0 or a
    // negative result, since what counts is that the altered digest does not verify.
    other[0] ^= 1;
    EXPECT_NE(1, EVP_PKEY_verify(ctx.get(), their_sig.data(), their_sig.size(),
                                 other.data(), other.size()));
    ERR_clear_error();
  }
}

// An encoder slot's whole output.
std::vector<uint8_t> Encode(int (*encode)(CBB *, const EVP_PKEY *),
                            const EVP_PKEY *pkey) {
  CBB cbb;
  uint8_t *der = nullptr;
  size_t der_len = 0;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  // On failure the half-built output is released and the result is empty, but the library's error
  // stays queued. Tests of refused encodings rely on both: they look for an empty vector and then
  // take the error.
  if (!encode(&cbb, pkey) || !CBB_finish(&cbb, &der, &der_len)) {
    CBB_cleanup(&cbb);
    return {};
  }
  std::vector<uint8_t> out(der, der + der_len);
  OPENSSL_free(der);
  return out;
}

// Asks for the length with a null buffer, then fetches the bytes. The lengths are not fixed here,
// and failed calls are recorded as test failures without stopping the caller.
std::vector<uint8_t> RawPublic(const EVP_PKEY *pkey) {
  size_t len = 0;
  EXPECT_EQ(1, EVP_PKEY_get_raw_public_key(pkey, nullptr, &len));
  std::vector<uint8_t> out(len);
  EXPECT_EQ(1, EVP_PKEY_get_raw_public_key(pkey, out.data(), &len));
  out.resize(len);
  return out;
}

// Follows the same two calls as RawPublic. It needs a key that holds a private part, but it also
// serves HMAC keys, whose length is whatever the key was made with.
std::vector<uint8_t> RawPrivate(const EVP_PKEY *pkey) {
  size_t len = 0;
  EXPECT_EQ(1, EVP_PKEY_get_raw_private_key(pkey, nullptr, &len));
  std::vector<uint8_t> out(len);
  EXPECT_EQ(1, EVP_PKEY_get_raw_private_key(pkey, out.data(), &len));
  out.resize(len);
  return out;
}

// RFC 7748 section 6.1's exchange, and the refused peers and own keys.
TEST(EvpX25519Test, DeriveRfc7748AndRefusals) {
  const auto alice_priv = FromHex(
      "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const auto bob_priv = FromHex(
      "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const std::string shared =
      "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // Both parties are built from their private bytes, and the public values checked below are
  // computed from them. bob is then rebuilt from his public bytes alone, as a real peer would be
  // known.
  UniquePkey alice(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr,
                                                alice_priv.data(), 32));
  UniquePkey bob_full(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr,
                                                   bob_priv.data(), 32));
  ASSERT_TRUE(alice && bob_full);
  EXPECT_EQ("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
            Hex(RawPublic(alice.get())));
  const auto bob_public = RawPublic(bob_full.get());
  EXPECT_EQ("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
            Hex(bob_public));
  UniquePkey bob(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr,
                                             bob_public.data(), 32));
  ASSERT_TRUE(bob);

  UniqueCtx ctx(EVP_PKEY_CTX_new(alice.get(), nullptr));
  ASSERT_EQ(1, EVP_PKEY_derive_init(ctx.get()));
  size_t len = 0;
  EXPECT_EQ(0, EVP_PKEY_derive(ctx.get(), nullptr, &len));
  EXPECT_EQ(kKeysNotSet, TakeError());
  ASSERT_EQ(1, EVP_PKEY_derive_set_peer(ctx.get(), bob.get()));
  ASSERT_EQ(1, EVP_PKEY_derive(ctx.get(), nullptr, &len));
  EXPECT_EQ(32u, len);
  std::vector<uint8_t> out(32);
  // A buffer one byte short is refused here. ECDH on the EC curves behaves differently: it fills a
  // short buffer with the first bytes of the secret and succeeds.
  len = 31;
  EXPECT_EQ(0, EVP_PKEY_derive(ctx.get(), out.data(), &len));
  EXPECT_EQ(kBufferTooSmall, TakeError());
  len = 32;
  ASSERT_EQ(1, EVP_PKEY_derive(ctx.get(), out.data(), &len));
  EXPECT_EQ(shared, Hex(out));
  // The duplicate is taken after the peer was set and has to keep own key, peer and prepared
  // operation, because it derives with no further setup.
  UniqueCtx copy(EVP_PKEY_CTX_dup(ctx.get()));
  ASSERT_TRUE(copy);
  // Clearing the buffer keeps the first result from passing as the copy's.
  std::fill(out.begin(), out.end(), 0);
  ASSERT_EQ(1, EVP_PKEY_derive(copy.get(), out.data(), &len));
  EXPECT_EQ(shared, Hex(out));

  // A zero peer value gives the all-zero secret, which is refused.
  const std::vector<uint8_t> zero(32, 0);
  UniquePkey zero_peer(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, zero.data(), 32));
  // Setting the zero peer succeeds; the refusal comes from the derivation, once the result is
  // known. len is set again before the call because it serves as input and output.
  ASSERT_EQ(1, EVP_PKEY_derive_set_peer(ctx.get(), zero_peer.get()));
  len = 32;
  EXPECT_EQ(0, EVP_PKEY_derive(ctx.get(), out.data(), &len));
  EXPECT_EQ(kInvalidPeerKey, TakeError());

  // A public-only own key cannot derive, not even the size.
  UniqueCtx public_only(EVP_PKEY_CTX_new(bob.get(), nullptr));
  ASSERT_EQ(1, EVP_PKEY_derive_init(public_only.get()));
  // alice holds a full key pair here, so the peer is fine and the refusal can only come from the
  // context's own key, which lacks its private half.
  ASSERT_EQ(1, EVP_PKEY_derive_set_peer(public_only.get(), alice.get()));
  EXPECT_EQ(0, EVP_PKEY_derive(public_only.get(), nullptr, &len));
  EXPECT_EQ(kNotAPrivateKey, TakeError());

  // X25519 has no use for a digest, so the signature setting is refused on a context prepared for
  // deriving.
  EXPECT_EQ(0, EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()));
  ERR_clear_error();
}

// Our generated key against python3's cryptography on both sides of the
// exchange.
TEST(EvpX25519Test, KeygenAgreesWithCryptography) {
  UniqueCtx gen(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
  ASSERT_TRUE(gen);
  ASSERT_EQ(1, EVP_PKEY_keygen_init(gen.get()));
  EVP_PKEY *raw = nullptr;
  ASSERT_EQ(1, EVP_PKEY_keygen(gen.get(), &raw));
  UniquePkey key(raw);
  EXPECT_EQ(EVP_PKEY_X25519, EVP_PKEY_id(key.get()));
  EXPECT_EQ(32, EVP_PKEY_size(key.get()));
  EXPECT_EQ(253, EVP_PKEY_bits(key.get()));
  const auto priv = RawPrivate(key.get());
  const auto pub = RawPublic(key.get());
  ASSERT_EQ(32u, priv.size());

  // Any 32 bytes make a valid X25519 private key, because the function fixes certain bits of the
  // scalar before using it. The peer therefore needs no retry or range check.
  const auto peer_priv = kryptal_test::RandomBytes(32, 7);
  UniquePkey peer(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr,
                                               peer_priv.data(), 32));
  ASSERT_TRUE(peer);
  UniqueCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_EQ(1, EVP_PKEY_derive_init(ctx.get()));
  ASSERT_EQ(1, EVP_PKEY_derive_set_peer(ctx.get(), peer.get()));
  std::vector<uint8_t> secret(32);
  size_t len = 32;
  ASSERT_EQ(1, EVP_PKEY_derive(ctx.get(), secret.data(), &len));

  const auto dir = kryptal_test::TempDir("evp_x25519");
  const auto script = dir / "x.py";
  // The temporary stream is destroyed at the end of this statement, so the script is fully written
  // before python3 is started. It prints two lines: the public key of the first argument, then the
  // secret shared with the second.
  std::ofstream(script) << R"(import sys
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives import serialization as s
a, b = sys.argv[1], sys.argv[2]
ka = X25519PrivateKey.from_private_bytes(bytes.fromhex(a))
kb = X25519PrivateKey.from_private_bytes(bytes.fromhex(b))
print(ka.public_key().public_bytes(s.Encoding.Raw, s.PublicFormat.Raw).hex())
print(ka.exchange(kb.public_key()).hex())
)";
  int status = 0;
  const std::string out =
      RunCommand("/usr/bin/python3 '" + script.string() + "' " + Hex(priv) +
                     " " + Hex(peer_priv),
                 &status);
  ASSERT_EQ(0, status) << out;
  // Comparing the whole output checks our derived public key and our secret in one go, and any
  // extra text from python3 would also show.
  EXPECT_EQ(Hex(pub) + "\n" + Hex(secret) + "\n", out);
}

// The key type's encoders against the openssl command's forms, and the import
// checks.
TEST(EvpX25519Test, RecordMatchesOpensslEncodings) {
  // openssl makes the key here and our encoders have to reproduce its files byte for byte from the
  // 32 raw bytes alone. The encoder and decoder slots are called directly through the key's method
  // table rather than through the envelope functions.
  const auto dir = kryptal_test::TempDir("evp_x25519_der");
  const auto priv_path = dir / "k.der", pub_path = dir / "p.der";
  int status = 0;
  RunCommand("openssl genpkey -algorithm X25519 -outform DER -out '" +
                 priv_path.string() + "' && openssl pkey -inform DER -in '" +
                 priv_path.string() + "' -pubout -outform DER -out '" +
                 pub_path.string() + "'",
             &status);
  ASSERT_EQ(0, status);
  const auto pkcs8 = ReadFile(priv_path), spki = ReadFile(pub_path);
  // The file is 16 bytes of structure followed by the 32 private bytes. This length makes it valid
  // to cut the key from the end.
  ASSERT_EQ(48u, pkcs8.size());
  UniquePkey key(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_X25519, nullptr, pkcs8.data() + pkcs8.size() - 32, 32));
  ASSERT_TRUE(key);
  const EVP_PKEY_ASN1_METHOD *m = key->asn1_method;
  EXPECT_EQ(Hex(pkcs8), Hex(Encode(m->priv_encode, key.get())));
  EXPECT_EQ(Hex(spki), Hex(Encode(m->pub_encode, key.get())));
  const auto v2 = Encode(m->priv_encode_v2, key.get());
  // The first bytes read as a SEQUENCE of 0x51 = 81 bytes and the version INTEGER 1. The body grew
  // from 46 bytes to 81 by the 35 bytes of the public key field checked next.
  EXPECT_EQ("3051020101", Hex(v2.data(), 5));
  EXPECT_EQ("812100" + Hex(RawPublic(key.get())),
            Hex(v2.data() + v2.size() - 35, 35));

  // Decoding: the inner OCTET STRING must be 32 bytes, [1] must start 00 and
  // match the key.
  const auto inner = std::vector<uint8_t>(pkcs8.end() - 34, pkcs8.end());
  const auto pub = RawPublic(key.get());
  struct Case {
    const char *name;
    std::vector<uint8_t> key_octets;
    std::vector<uint8_t> pubkey; // empty: no [1]
    bool ok;
  };
  // The length byte is changed together with the contents, so the OCTET STRING itself is well
  // formed and the wrong key size is the reason for the refusal. From the 34-byte original, 31 key
  // bytes are kept here and one zero is added for the 33-byte case.
  std::vector<uint8_t> short_inner = {0x04, 31};
  short_inner.insert(short_inner.end(), inner.begin() + 2, inner.end() - 1);
  std::vector<uint8_t> long_inner = {0x04, 33};
  long_inner.insert(long_inner.end(), inner.begin() + 2, inner.end());
  long_inner.push_back(0);
  // The extra byte lies after a correct 32-byte OCTET STRING, so this case fails on what follows
  // the key, not on the key's length.
  std::vector<uint8_t> trailing = inner;
  trailing.push_back(0);
  std::vector<uint8_t> good_pub = {0};
  good_pub.insert(good_pub.end(), pub.begin(), pub.end());
  // The first byte of a BIT STRING counts unused bits, and a key of whole bytes has none. Setting
  // it to 1 must be refused even though the 32 bytes after it are right.
  std::vector<uint8_t> flagged_pub = good_pub;
  flagged_pub[0] = 1;
  // Index 5 falls inside the public key, behind the leading 00. The field stays well formed and
  // disagrees only with the public key computed from the private one.
  std::vector<uint8_t> other_pub = good_pub;
  other_pub[5] ^= 1;
  const Case cases[] = {
      {"plain", inner, {}, true},
      {"with public", inner, good_pub, true},
      {"31 bytes", short_inner, {}, false},
      {"33 bytes", long_inner, {}, false},
      {"trailing", trailing, {}, false},
      {"public starts 01", inner, flagged_pub, false},
      {"other public", inner, other_pub, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The decoder fills an existing object, so each case starts with a new key that has its type
    // but no contents. A failed case cannot leave anything for the next one.
    UniquePkey out(EVP_PKEY_new());
    ASSERT_EQ(1, EVP_PKEY_set_type(out.get(), EVP_PKEY_X25519));
    CBS oid, params, octets, pubkey;
    CBS_init(&oid, m->oid, m->oid_len);
    CBS_init(&params, nullptr, 0);
    CBS_init(&octets, c.key_octets.data(), c.key_octets.size());
    CBS_init(&pubkey, c.pubkey.data(), c.pubkey.size());
    // An absent public key is passed as a null pointer, not as an empty string of bytes. The cases
    // mark absence with an empty vector, which is translated here.
    const int ok = m->priv_decode(out.get(), &oid, &params, &octets,
                                  c.pubkey.empty() ? nullptr : &pubkey);
    EXPECT_EQ(c.ok ? 1 : 0, ok);
    if (c.ok) {
      EXPECT_EQ(Hex(pub), Hex(RawPublic(out.get())));
      EXPECT_EQ(1, EVP_PKEY_cmp(out.get(), key.get()));
    } else {
      EXPECT_EQ(kDecodeError, TakeError());
    }
  }

  // A public-only key exports its public value but writes no PKCS#8.
  UniquePkey public_only(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, pub.data(), 32));
  ASSERT_TRUE(public_only);
  EXPECT_EQ(Hex(spki), Hex(Encode(m->pub_encode, public_only.get())));
  // The private encoder cannot work without the private half. Encode turns that into an empty
  // vector, and the reason is read from the queue.
  EXPECT_TRUE(Encode(m->priv_encode, public_only.get()).empty());
  EXPECT_EQ(kNotAPrivateKey, TakeError());
  size_t len = 32;
  uint8_t buf[32];
  EXPECT_EQ(0, EVP_PKEY_get_raw_private_key(public_only.get(), buf, &len));
  EXPECT_EQ(kNotAPrivateKey, TakeError());
  len = 31;
  EXPECT_EQ(0, EVP_PKEY_get_raw_public_key(public_only.get(), buf, &len));
  EXPECT_EQ(kBufferTooSmall, TakeError());
  // Import demands the exact length. 31 bytes count as malformed input, a different error from the
  // 31-byte output buffer just above.
  EXPECT_EQ(nullptr, EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr,
                                                 pub.data(), 31));
  EXPECT_EQ(kDecodeError, TakeError());

  // A typed key without a record answers safely.
  UniquePkey bare(EVP_PKEY_new());
  ASSERT_EQ(1, EVP_PKEY_set_type(bare.get(), EVP_PKEY_X25519));
  EXPECT_TRUE(Encode(m->pub_encode, bare.get()).empty());
  EXPECT_EQ(0x06000069u, TakeError());
  // The comparison gives -2 and not 0, which keeps a key without contents apart from two complete
  // keys that differ.
  EXPECT_EQ(-2, m->pub_cmp(bare.get(), key.get()));
}

} // namespace

namespace {

constexpr uint32_t kInvalidSignature = 0x06000083u;
constexpr uint32_t kCommandNotSupported = 0x06000065u;
constexpr uint32_t kInvalidParameters = 0x06000085u;

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
};
using UniqueMdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// Signs in one call after a size query. md is null for pure Ed25519, which takes the message
// itself, and names the hash for the prehashed type. A failure gives an empty vector and leaves
// the error queued.
std::vector<uint8_t> DigestSign(EVP_PKEY *key, const EVP_MD *md,
                                const std::vector<uint8_t> &msg) {
  UniqueMdCtx ctx(EVP_MD_CTX_new());
  size_t len = 0;
  if (!EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) ||
      !EVP_DigestSign(ctx.get(), nullptr, &len, msg.data(), msg.size())) {
    return {};
  }
  std::vector<uint8_t> sig(len);
  if (!EVP_DigestSign(ctx.get(), sig.data(), &len, msg.data(), msg.size())) {
    return {};
  }
  // The second call may write fewer bytes than the first one announced, so the vector is cut to
  // the length actually returned.
  sig.resize(len);
  return sig;
}

// Separates two failures: -1 means that the key and digest could not be prepared, 0 that the
// signature was examined and refused. Tests expecting 0 would notice a setup problem.
int DigestVerify(EVP_PKEY *key, const EVP_MD *md,
                 const std::vector<uint8_t> &sig,
                 const std::vector<uint8_t> &msg) {
  UniqueMdCtx ctx(EVP_MD_CTX_new());
  if (!EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key)) {
    return -1;
  }
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), msg.data(),
                          msg.size());
}

// Pure Ed25519 through digest-sign: RFC 8032's first vector, python3's
// cryptography on a generated key, and the refused signatures and keys.
TEST(EvpEd25519Test, DigestSignAndVerify) {
  const auto seed = FromHex(
      "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  UniquePkey key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32));
  ASSERT_TRUE(key);
  EXPECT_EQ("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
            Hex(RawPublic(key.get())));
  EXPECT_EQ(Hex(seed), Hex(RawPrivate(key.get())));
  EXPECT_EQ(64, EVP_PKEY_size(key.get()));
  EXPECT_EQ(253, EVP_PKEY_bits(key.get()));
  // The vector signs an empty message, so the calls below also cover a message of length 0.
  const std::vector<uint8_t> empty;
  const auto sig = DigestSign(key.get(), nullptr, empty);
  EXPECT_EQ("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555f"
            "b8821590a33bacc61e39701c"
            "f9b46bd25bf5f0595bbe24655141438e7a100b",
            Hex(sig));
  EXPECT_EQ(1, DigestVerify(key.get(), nullptr, sig, empty));

  const auto pub = RawPublic(key.get());
  UniquePkey public_only(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), 32));
  ASSERT_TRUE(public_only);
  // A key rebuilt from the public bytes must compare equal to the full pair, since the comparison
  // looks at public values.
  EXPECT_EQ(1, EVP_PKEY_cmp(public_only.get(), key.get()));
  EXPECT_EQ(1, DigestVerify(public_only.get(), nullptr, sig, empty));
  {
    // Even the size query needs the private key.
    UniqueMdCtx ctx(EVP_MD_CTX_new());
    ASSERT_EQ(1, EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr,
                                    public_only.get()));
    size_t len = 0;
    EXPECT_EQ(0, EVP_DigestSign(ctx.get(), nullptr, &len, empty.data(), 0));
    EXPECT_EQ(kNotAPrivateKey, TakeError());
  }
  // A signature of 63 bytes is refused by its length.
  std::vector<uint8_t> short_sig(sig.begin(), sig.end() - 1);
  EXPECT_EQ(0, DigestVerify(public_only.get(), nullptr, short_sig, empty));
  EXPECT_EQ(kInvalidSignature, TakeError());
  std::vector<uint8_t> high = sig;
  // The last byte is the top of the little-endian scalar S. Here 0x0b becomes 0x2b, which puts S
  // above the group order of about 2^252. RFC 8032 requires such values to be rejected, as
  // accepting them would allow a second form of a signature.
  high[63] |= 0x20;
  EXPECT_EQ(0, DigestVerify(public_only.get(), nullptr, high, empty));
  EXPECT_EQ(kInvalidSignature, TakeError());
  std::vector<uint8_t> one = {1};
  EXPECT_EQ(0, DigestVerify(public_only.get(), nullptr, sig, one));
  EXPECT_EQ(kInvalidSignature, TakeError());

  // A generated key's signature equals cryptography's from the same seed.
  UniqueCtx gen(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  ASSERT_EQ(1, EVP_PKEY_keygen_init(gen.get()));
  EVP_PKEY *raw = nullptr;
  ASSERT_EQ(1, EVP_PKEY_keygen(gen.get(), &raw));
  UniquePkey generated(raw);
  // Pure Ed25519 uses no randomness when signing, so two correct implementations give identical
  // bytes for one seed and message. That permits a direct comparison instead of mutual
  // verification.
  const auto message = kryptal_test::RandomBytes(100, 3);
  const auto our_sig = DigestSign(generated.get(), nullptr, message);
  ASSERT_EQ(64u, our_sig.size());
  const auto dir = kryptal_test::TempDir("evp_ed25519");
  const auto script = dir / "e.py";
  std::ofstream(script) << R"(import sys
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives import serialization as s
k = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(sys.argv[1]))
print(k.public_key().public_bytes(s.Encoding.Raw, s.PublicFormat.Raw).hex())
print(k.sign(bytes.fromhex(sys.argv[2])).hex())
)";
  int status = 0;
  const std::string out =
      RunCommand("/usr/bin/python3 '" + script.string() + "' " +
                     Hex(RawPrivate(generated.get())) + " " + Hex(message),
                 &status);
  ASSERT_EQ(0, status) << out;
  // The expected text is the script's two lines, public key first and signature second.
  EXPECT_EQ(Hex(RawPublic(generated.get())) + "\n" + Hex(our_sig) + "\n", out);

  // The key type's encoders match openssl's forms; the v2 form carries [1] 00
  // || public key.
  const EVP_PKEY_ASN1_METHOD *m = key->asn1_method;
  const auto priv_path = dir / "k.der", pub_path = dir / "p.der";
  // Our private file goes to openssl, which computes the public key from it. This checks the
  // private encoding by use and gives a reference for the public one.
  WriteBytes(priv_path, Encode(m->priv_encode, key.get()));
  const auto spki = Encode(m->pub_encode, key.get());
  RunCommand("openssl pkey -inform DER -in '" + priv_path.string() +
                 "' -pubout -outform DER -out '" + pub_path.string() + "'",
             &status);
  ASSERT_EQ(0, status);
  EXPECT_EQ(Hex(ReadFile(pub_path)), Hex(spki));
  const auto v2 = Encode(m->priv_encode_v2, key.get());
  EXPECT_EQ("3051020101", Hex(v2.data(), 5));
  // The last 35 bytes are the tag 81, the length 21 (33 in decimal), a 00 for no unused bits, and
  // the 32-byte key.
  EXPECT_EQ("812100" + Hex(pub), Hex(v2.data() + v2.size() - 35, 35));
}

// Ed25519ph: RFC 8032 7.3 through the hashing route, digest and context rules.
TEST(EvpEd25519Test, PrehashedVariant) {
  const auto seed = FromHex(
      "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42");
  UniquePkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519PH, nullptr,
                                              seed.data(), 32));
  ASSERT_TRUE(key);
  EXPECT_EQ(EVP_PKEY_ED25519PH, EVP_PKEY_id(key.get()));
  EXPECT_EQ("ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
            Hex(RawPublic(key.get())));
  const std::vector<uint8_t> abc = {'a', 'b', 'c'};
  const std::string expected = "98a70222f0b8121aa9d30f813d683f809e462b469c7ff87"
                               "639499bb94e6dae4131f85042463c2a355a2003d062"
                               "adf5aaa10b8c61e636062aaad11c2a26083406";
  // Here the digest context hashes the message with SHA-512 and signs the 64-byte result. The pure
  // type above was given no digest and signed the message itself.
  const auto sig = DigestSign(key.get(), EVP_sha512(), abc);
  EXPECT_EQ(expected, Hex(sig));
  EXPECT_EQ(1, DigestVerify(key.get(), EVP_sha512(), sig, abc));
  {
    UniqueMdCtx ctx(EVP_MD_CTX_new());
    // The wrong hash is refused while the context is being prepared, before any message is read.
    EXPECT_EQ(0, EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr,
                                    key.get()));
    EXPECT_EQ(kCommandNotSupported, TakeError());
  }

  // The digest route directly: a 32-byte digest is too short.
  UniqueCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_EQ(1, EVP_PKEY_sign_init(ctx.get()));
  uint8_t digest[64];
  std::vector<uint8_t> out(64);
  size_t len = out.size();
  EXPECT_EQ(0, EVP_PKEY_sign(ctx.get(), out.data(), &len, digest, 32));
  EXPECT_EQ(kBufferTooSmall, TakeError());

  // Context strings: 255 bytes accepted, 256 refused leaving the old one, empty
  // clears.
  std::vector<uint8_t> context(256, 0x5a);
  ASSERT_EQ(1, EVP_PKEY_CTX_set1_signature_context_string(ctx.get(),
                                                          context.data(), 255));
  EXPECT_EQ(0, EVP_PKEY_CTX_set1_signature_context_string(ctx.get(),
                                                          context.data(), 256));
  EXPECT_EQ(kInvalidParameters, TakeError());
  const uint8_t *got = nullptr;
  size_t got_len = 0;
  // The pointer returned is borrowed from the context and is not freed. A length of 255 shows that
  // the refused 256-byte call did not disturb the earlier setting.
  ASSERT_EQ(1, EVP_PKEY_CTX_get0_signature_context(ctx.get(), &got, &got_len));
  EXPECT_EQ(255u, got_len);
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(0, memcmp(got, context.data(), 255));
  for (size_t i = 0; i < sizeof(digest); i++) {
    digest[i] = uint8_t(i);
  }
  // The failed call above used len too, so the capacity is stated again.
  len = out.size();
  ASSERT_EQ(1,
            EVP_PKEY_sign(ctx.get(), out.data(), &len, digest, sizeof(digest)));
  UniqueCtx copy(EVP_PKEY_CTX_dup(ctx.get()));
  ASSERT_TRUE(copy);
  // Moving the duplicate from signing to verifying must keep the context string. If it were
  // dropped, the verification below would fail, because the string is part of what was signed.
  ASSERT_EQ(1, EVP_PKEY_verify_init(copy.get()));
  EXPECT_EQ(
      1, EVP_PKEY_verify(copy.get(), out.data(), len, digest, sizeof(digest)));
  // The digest and signature are unchanged and the string loses one byte, yet the signature must
  // no longer verify.
  ASSERT_EQ(1, EVP_PKEY_CTX_set1_signature_context_string(copy.get(),
                                                          context.data(), 254));
  EXPECT_EQ(
      0, EVP_PKEY_verify(copy.get(), out.data(), len, digest, sizeof(digest)));
  EXPECT_EQ(kInvalidSignature, TakeError());
  ASSERT_EQ(1,
            EVP_PKEY_CTX_set1_signature_context_string(copy.get(), nullptr, 0));
  ASSERT_EQ(1, EVP_PKEY_CTX_get0_signature_context(copy.get(), &got, &got_len));
  // A cleared string is reported as a null pointer and length 0. got was non-null before, so the
  // call really has to overwrite it.
  EXPECT_EQ(nullptr, got);
  EXPECT_EQ(0u, got_len);
  // Having no context string differs from the 255 bytes used for signing, so this is refused as
  // well.
  EXPECT_EQ(
      0, EVP_PKEY_verify(copy.get(), out.data(), len, digest, sizeof(digest)));
  EXPECT_EQ(kInvalidSignature, TakeError());

  // No key generation for the pre-hashed type.
  UniqueCtx gen(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519PH, nullptr));
  ASSERT_TRUE(gen);
  EXPECT_NE(1, EVP_PKEY_keygen_init(gen.get()));
  ERR_clear_error();
}

} // namespace

namespace {

constexpr uint32_t kMissingParameters = 0x06000076u;
constexpr uint32_t kNoKeySet = 0x06000078u;

// RFC 5869's first case in each mode, the settings' checks, and the text
// commands.
TEST(EvpHkdfTest, Rfc5869AndSettings) {
  // 22 bytes of 0x0b are the input key of the RFC's case. With the 13-byte salt and 10-byte info
  // they give the 32-byte prk and the 42-byte okm below.
  const std::vector<uint8_t> ikm(22, 0x0b);
  const auto salt = FromHex("000102030405060708090a0b0c");
  const auto info = FromHex("f0f1f2f3f4f5f6f7f8f9");
  const std::string prk =
      "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5";
  const std::string okm = "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db0"
                          "2d56ecc4c5bf34007208d5b887185865";

  UniqueCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  ASSERT_TRUE(ctx);
  // The settings need a context prepared for deriving.
  EXPECT_EQ(0, EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()));
  ERR_clear_error();
  ASSERT_EQ(1, EVP_PKEY_derive_init(ctx.get()));
  std::vector<uint8_t> out(42);
  size_t len = out.size();
  // The settings are demanded one at a time: without a digest the call reports missing parameters,
  // and once the digest is set it reports the missing key. Salt and info are not asked for in
  // either error.
  EXPECT_EQ(0, EVP_PKEY_derive(ctx.get(), out.data(), &len));
  EXPECT_EQ(kMissingParameters, TakeError());
  // SHAKE128 has a variable output length, while HKDF is built on HMAC over a hash of fixed size.
  // The refusal happens at the setting, not later in the derivation.
  EXPECT_EQ(0, EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_shake128()));
  EXPECT_EQ(kCommandNotSupported, TakeError());
  ASSERT_EQ(1, EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()));
  EXPECT_EQ(0, EVP_PKEY_derive(ctx.get(), out.data(), &len));
  EXPECT_EQ(kNoKeySet, TakeError());
  ASSERT_EQ(1, EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), ikm.data(), ikm.size()));
  ASSERT_EQ(1,
            EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.data(), salt.size()));
  // Info appends: two halves make the whole.
  ASSERT_EQ(1, EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info.data(), 4));
  ASSERT_EQ(1, EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info.data() + 4,
                                           info.size() - 4));
  // The 7 is a marker. Expansion can give many lengths, so the size query has nothing to report
  // and must leave the caller's value alone.
  len = 7;
  ASSERT_EQ(1, EVP_PKEY_derive(ctx.get(), nullptr, &len));
  EXPECT_EQ(7u, len); // the caller chooses the length
  len = out.size();
  ASSERT_EQ(1, EVP_PKEY_derive(ctx.get(), out.data(), &len));
  EXPECT_EQ(okm, Hex(out));
  // The duplicate is made while ctx still extracts and expands. Its result is checked only after
  // ctx has changed mode, which shows that the two share no state.
  UniqueCtx copy(EVP_PKEY_CTX_dup(ctx.get()));
  ASSERT_TRUE(copy);

  ASSERT_EQ(
      1, EVP_PKEY_CTX_hkdf_mode(ctx.get(), EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY));
  len = 0;
  ASSERT_EQ(1, EVP_PKEY_derive(ctx.get(), nullptr, &len));
  // Extraction has a fixed output, the digest's 32 bytes for SHA-256, so in this mode the size
  // query does write the length. It also makes a 31-byte buffer an error.
  EXPECT_EQ(32u, len);
  std::vector<uint8_t> prk_out(32);
  len = 31;
  EXPECT_EQ(0, EVP_PKEY_derive(ctx.get(), prk_out.data(), &len));
  EXPECT_EQ(kBufferTooSmall, TakeError());
  len = 32;
  ASSERT_EQ(1, EVP_PKEY_derive(ctx.get(), prk_out.data(), &len));
  EXPECT_EQ(prk, Hex(prk_out));
  // The modes are numbered 0 to 2, so 3 is the first value out of range.
  EXPECT_EQ(0, EVP_PKEY_CTX_hkdf_mode(ctx.get(), 3));
  ERR_clear_error();

  // The copy kept mode 0 and every setting.
  std::fill(out.begin(), out.end(), 0);
  len = out.size();
  ASSERT_EQ(1, EVP_PKEY_derive(copy.get(), out.data(), &len));
  EXPECT_EQ(okm, Hex(out));

  // Expand only, from the PRK, set by text commands.
  UniqueCtx text(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  ASSERT_EQ(1, EVP_PKEY_derive_init(text.get()));
  ASSERT_EQ(1, EVP_PKEY_CTX_ctrl_str(text.get(), "mode", "EXPAND_ONLY"));
  // An unknown mode name gives 0 with an empty error queue, and the mode set just before stays in
  // force, as the derivation at the end shows.
  EXPECT_EQ(0, EVP_PKEY_CTX_ctrl_str(text.get(), "mode", "SOMETHING_ELSE"));
  EXPECT_EQ(0u, ERR_peek_error());
  ASSERT_EQ(1, EVP_PKEY_CTX_ctrl_str(text.get(), "md", "SHA256"));
  // Three hex digits do not make whole bytes, so the value is refused. This one does leave an
  // error, which is cleared.
  EXPECT_EQ(0, EVP_PKEY_CTX_ctrl_str(text.get(), "hexkey", "abc"));
  ERR_clear_error();
  // In expand-only mode the key setting takes the pseudorandom key itself, here the extraction
  // result from above. No salt is set because the salt belongs to the extraction step.
  ASSERT_EQ(1, EVP_PKEY_CTX_ctrl_str(text.get(), "hexkey", prk.c_str()));
  ASSERT_EQ(1, EVP_PKEY_CTX_ctrl_str(text.get(), "hexinfo", "f0f1f2f3f4"));
  // The text command appends as the function does: two halves of 5 bytes make the 10 bytes of
  // info.
  ASSERT_EQ(1, EVP_PKEY_CTX_ctrl_str(text.get(), "hexinfo", "f5f6f7f8f9"));
  EXPECT_EQ(-2, EVP_PKEY_CTX_ctrl_str(text.get(), "other", "1"));
  std::fill(out.begin(), out.end(), 0);
  len = out.size();
  ASSERT_EQ(1, EVP_PKEY_derive(text.get(), out.data(), &len));
  EXPECT_EQ(okm, Hex(out));
}

// HMAC key generation from a key given by text command.
TEST(EvpHkdfTest, HmacKeygenFromCommand) {
  UniqueCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr));
  ASSERT_TRUE(ctx);
  ASSERT_EQ(1, EVP_PKEY_keygen_init(ctx.get()));
  EVP_PKEY *raw = nullptr;
  // Generation without a key setting succeeds and gives a key of length 0. The marker 99 below
  // shows that the query really writes that 0.
  ASSERT_EQ(1, EVP_PKEY_keygen(ctx.get(), &raw));
  UniquePkey empty(raw);
  size_t len = 99;
  ASSERT_EQ(1, EVP_PKEY_get_raw_private_key(empty.get(), nullptr, &len));
  EXPECT_EQ(0u, len);

  ASSERT_EQ(1, EVP_PKEY_CTX_ctrl_str(ctx.get(), "key", "secret key"));
  // raw still points at the object owned by the previous smart pointer. Without the reset keygen
  // would write into that object, and two owners would later free it.
  raw = nullptr;
  ASSERT_EQ(1, EVP_PKEY_keygen(ctx.get(), &raw));
  UniquePkey key(raw);
  EXPECT_EQ(EVP_PKEY_HMAC, EVP_PKEY_id(key.get()));
  EXPECT_EQ(Hex(kryptal_test::Bytes("secret key")), Hex(RawPrivate(key.get())));
  // hexkey replaces the text key. It decodes 00ff10 to three bytes, so a key can hold a zero byte,
  // which the plain text command cannot express.
  ASSERT_EQ(1, EVP_PKEY_CTX_ctrl_str(ctx.get(), "hexkey", "00ff10"));
  raw = nullptr;
  ASSERT_EQ(1, EVP_PKEY_keygen(ctx.get(), &raw));
  UniquePkey hex_key(raw);
  EXPECT_EQ("00ff10", Hex(RawPrivate(hex_key.get())));
}

} // namespace

namespace {

constexpr uint32_t kInvalidOperation = 0x06000072u;

// BN_bn2hex allocates the string, so it is copied and then freed. A failed conversion becomes an
// empty string, and freeing a null pointer does nothing.
std::string BnHex(const BIGNUM *bn) {
  char *s = BN_bn2hex(bn);
  std::string out = s == nullptr ? "" : s;
  OPENSSL_free(s);
  return out;
}

// Gives a key that holds the group alone, for KeygenFrom or a parameter check. DH_get_rfc7919_2048
// returns an object the caller owns; a successful assign passes it to pkey, and otherwise it is
// freed here.
UniquePkey Ffdhe2048Params() {
  UniquePkey pkey(EVP_PKEY_new());
  DH *dh = DH_get_rfc7919_2048();
  if (dh == nullptr || !EVP_PKEY_assign_DH(pkey.get(), dh)) {
    DH_free(dh);
    return nullptr;
  }
  return pkey;
}

// Serves both DH and DSA: the context takes the type and the parameters from the given key, so no
// setting is needed before generating. The new key is a separate object with its own owner.
UniquePkey KeygenFrom(EVP_PKEY *params) {
  UniqueCtx ctx(EVP_PKEY_CTX_new(params, nullptr));
  EVP_PKEY *out = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_keygen(ctx.get(), &out) != 1) {
    return nullptr;
  }
  return UniquePkey(out);
}

// DH on ffdhe2048 against python3's pow, with and without padding, and the
// settings.
TEST(EvpDhDsaTest, DhDeriveMatchesPow) {
  UniquePkey params = Ffdhe2048Params();
  ASSERT_TRUE(params);
  UniquePkey peer = KeygenFrom(params.get());
  ASSERT_TRUE(peer);
  const DH *peer_dh = EVP_PKEY_get0_DH(peer.get());
  const std::string p_hex = BnHex(DH_get0_p(peer_dh));

  // Own keys until one gives a secret with a zero top byte, checking each
  // against pow. One secret in 256 is short, so the loop usually ends within a
  // few hundred keys; its bound only decides how often the test fails by chance
  // ((255/256)^8000 is about 3e-14, where 2,000 failed one run in 2,500).
  bool seen_short = false;
  for (int i = 0; i < 8000 && !seen_short; i++) {
    UniquePkey own = KeygenFrom(params.get());
    ASSERT_TRUE(own);
    UniqueCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    ASSERT_EQ(1, EVP_PKEY_derive_init(ctx.get()));
    ASSERT_EQ(1, EVP_PKEY_derive_set_peer(ctx.get(), peer.get()));
    size_t len = 0;
    ASSERT_EQ(1, EVP_PKEY_derive(ctx.get(), nullptr, &len));
    // The size query reports the length of the prime, 2048 / 8 = 256 bytes. That is the room to
    // reserve; the secret itself may come out shorter.
    ASSERT_EQ(256u, len);
    std::vector<uint8_t> secret(256);
    ASSERT_EQ(1, EVP_PKEY_derive(ctx.get(), secret.data(), &len));
    // Without padding the leading zero bytes are dropped, and len tells how many bytes are left.
    // This is the condition that the loop is waiting for.
    secret.resize(len);
    // python3 is run for the first own key alone. Later keys are looked at for their length, and
    // the short one for its padding.
    if (i == 0) {
      const auto dir = kryptal_test::TempDir("evp_dh");
      const auto script = dir / "d.py";
      std::ofstream(script)
          << "import sys\na = sys.argv\n"
             "print('%x' % pow(int(a[1], 16), int(a[2], 16), int(a[3], 16)))\n";
      int status = 0;
      const std::string out =
          RunCommand("/usr/bin/python3 '" + script.string() + "' " +
                         BnHex(DH_get0_pub_key(peer_dh)) + " " +
                         BnHex(DH_get0_priv_key(EVP_PKEY_get0_DH(own.get()))) +
                         " " + p_hex,
                     &status);
      ASSERT_EQ(0, status) << out;
      std::string ours = Hex(secret);
      // The '%x' format prints no leading zeros, while Hex writes two digits for each byte. A
      // secret starting with the byte 0a would read "0a" here and "a" there, so the zeros are
      // stripped from ours.
      ours.erase(0, ours.find_first_not_of('0'));
      EXPECT_EQ(out, ours + "\n");
    }
    // A secret of full length says nothing about padding, so the next own key is tried.
    if (len == 256) {
      continue;
    }
    seen_short = true;
    EXPECT_EQ(255u, len);
    // Padding gives the prime's length; a duplicate keeps the padding.
    ASSERT_EQ(1, EVP_PKEY_CTX_ctrl_str(ctx.get(), "dh_pad", "1"));
    UniqueCtx copy(EVP_PKEY_CTX_dup(ctx.get()));
    ASSERT_TRUE(copy);
    std::vector<uint8_t> padded(256);
    len = padded.size();
    ASSERT_EQ(1, EVP_PKEY_derive(copy.get(), padded.data(), &len));
    EXPECT_EQ(256u, len);
    EXPECT_EQ(0, padded[0]);
    // The padded form must be one zero byte followed by the same 255 bytes, so the secret sits at
    // the end of the buffer.
    EXPECT_EQ(Hex(secret), Hex(padded.data() + 1, 255));
    // With padding on, the output is 256 bytes whatever the secret's value. 255 bytes are
    // therefore too few, even though this secret would fit without its leading zero.
    len = 255;
    EXPECT_EQ(0, EVP_PKEY_derive(copy.get(), padded.data(), &len));
    EXPECT_EQ(kBufferTooSmall, TakeError());
    EXPECT_EQ(0, EVP_PKEY_CTX_ctrl_str(ctx.get(), "dh_pad", "x1"));
    EXPECT_EQ(kInvalidOperation, TakeError());
  }
  EXPECT_TRUE(seen_short);

  UniqueCtx gen(EVP_PKEY_CTX_new_id(EVP_PKEY_DH, nullptr));
  ASSERT_EQ(1, EVP_PKEY_paramgen_init(gen.get()));
  // These settings are checked when made and no parameters are generated, which keeps the test
  // fast. A prime length of 255 and a generator of 1 give -2, as does the unknown name, and none
  // of them queues an error.
  EXPECT_EQ(-2, EVP_PKEY_CTX_set_dh_paramgen_prime_len(gen.get(), 255));
  EXPECT_EQ(1, EVP_PKEY_CTX_set_dh_paramgen_generator(gen.get(), 5));
  EXPECT_EQ(-2, EVP_PKEY_CTX_set_dh_paramgen_generator(gen.get(), 1));
  EXPECT_EQ(1,
            EVP_PKEY_CTX_ctrl_str(gen.get(), "dh_paramgen_prime_len", "3072"));
  EXPECT_EQ(-2, EVP_PKEY_CTX_ctrl_str(gen.get(), "dh_other", "1"));
  EXPECT_EQ(0u, ERR_peek_error());

  // A key of another group is refused as a peer.
  UniquePkey other_params(EVP_PKEY_new());
  DH *dh3072 = DH_get_rfc7919_3072();
  ASSERT_TRUE(EVP_PKEY_assign_DH(other_params.get(), dh3072));
  UniquePkey other = KeygenFrom(other_params.get());
  ASSERT_TRUE(other);
  UniqueCtx mixed(EVP_PKEY_CTX_new(peer.get(), nullptr));
  ASSERT_EQ(1, EVP_PKEY_derive_init(mixed.get()));
  // The two keys have different primes, so no common secret exists. The mismatch is caught as the
  // peer is set, before any derivation.
  EXPECT_NE(1, EVP_PKEY_derive_set_peer(mixed.get(), other.get()));
  EXPECT_EQ(0x06000068u, TakeError());
}

// DSA through the key context: generated parameters, signatures openssl
// verifies, digest rules and settings.
TEST(EvpDhDsaTest, DsaSignaturesAndSettings) {
  UniqueCtx gen(EVP_PKEY_CTX_new_id(EVP_PKEY_DSA, nullptr));
  ASSERT_TRUE(gen);
  ASSERT_EQ(1, EVP_PKEY_paramgen_init(gen.get()));
  // These refusals give 0 where the DH settings gave -2, though they too leave the queue empty.
  EXPECT_EQ(0, EVP_PKEY_CTX_set_dsa_paramgen_q_bits(gen.get(), 192));
  EXPECT_EQ(0, EVP_PKEY_CTX_set_dsa_paramgen_bits(gen.get(), 511));
  EXPECT_EQ(0u, ERR_peek_error());
  ASSERT_EQ(1, EVP_PKEY_CTX_ctrl_str(gen.get(), "dsa_paramgen_bits", "1024"));
  ASSERT_EQ(1, EVP_PKEY_CTX_ctrl_str(gen.get(), "dsa_paramgen_q_bits", "160"));
  EXPECT_EQ(
      0, EVP_PKEY_CTX_ctrl_str(gen.get(), "dsa_paramgen_md", "no-such-digest"));
  EXPECT_EQ(kInvalidDigestType, TakeError());
  // SHA-512 is a known digest that parameter generation does not take. It ends with the same error
  // code as a name that belongs to no digest.
  EXPECT_EQ(0, EVP_PKEY_CTX_set_dsa_paramgen_md(gen.get(), EVP_sha512()));
  EXPECT_EQ(kInvalidDigestType, TakeError());
  ASSERT_EQ(1, EVP_PKEY_CTX_ctrl_str(gen.get(), "dsa_paramgen_md", "SHA1"));
  EVP_PKEY *raw = nullptr;
  ASSERT_EQ(1, EVP_PKEY_paramgen(gen.get(), &raw));
  UniquePkey params(raw);
  // The sizes of the finished numbers confirm that both text settings took effect.
  EXPECT_EQ(160, BN_num_bits(DSA_get0_q(EVP_PKEY_get0_DSA(params.get()))));
  EXPECT_EQ(1024, BN_num_bits(DSA_get0_p(EVP_PKEY_get0_DSA(params.get()))));
  UniquePkey key = KeygenFrom(params.get());
  ASSERT_TRUE(key);

  std::vector<uint8_t> digest(32);
  for (size_t i = 0; i < digest.size(); i++) {
    digest[i] = uint8_t(3 * i + 11);
  }
  UniqueCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_EQ(1, EVP_PKEY_sign_init(ctx.get()));
  // DSA refuses SHA-512/256, which the EC signature context above accepts, so the two types keep
  // separate lists of digests.
  EXPECT_EQ(0, EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha512_256()));
  EXPECT_EQ(kInvalidDigestType, TakeError());
  ASSERT_EQ(1, EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()));
  size_t len = 0;
  ASSERT_EQ(
      1, EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()));
  std::vector<uint8_t> sig(len);
  // The digest setting also fixes the input length. SHA-256 was chosen, so 20 bytes are refused
  // although the buffer and the key are in order.
  EXPECT_EQ(0, EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), 20));
  EXPECT_EQ(kInvalidParameters, TakeError());
  ASSERT_EQ(1, EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(),
                             digest.size()));
  sig.resize(len);
  // A DSA key can sign but cannot derive, so preparing for it fails.
  EXPECT_EQ(0, EVP_PKEY_derive_init(ctx.get()));
  ERR_clear_error();

  CBB cbb;
  uint8_t *der = nullptr;
  size_t der_len = 0;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  // The command gets the key in DSA's own private-key DER, not in PKCS#8, so this test does not
  // depend on the envelope code.
  ASSERT_TRUE(DSA_marshal_private_key(&cbb, EVP_PKEY_get0_DSA(key.get())));
  ASSERT_TRUE(CBB_finish(&cbb, &der, &der_len));
  const auto dir = kryptal_test::TempDir("evp_dsa");
  WriteBytes(dir / "k.der", std::vector<uint8_t>(der, der + der_len));
  OPENSSL_free(der);
  WriteBytes(dir / "d.bin", digest);
  WriteBytes(dir / "s.bin", sig);
  int status = 0;
  const std::string out =
      RunCommand("openssl pkeyutl -verify -inkey '" + (dir / "k.der").string() +
                     "' -keyform DER -in '" + (dir / "d.bin").string() +
                     "' -sigfile '" + (dir / "s.bin").string() + "'",
                 &status);
  EXPECT_NE(std::string::npos, out.find("Signature Verified Successfully"))
      << out;

  UniqueCtx vctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_EQ(1, EVP_PKEY_verify_init(vctx.get()));
  EXPECT_EQ(1, EVP_PKEY_verify(vctx.get(), sig.data(), sig.size(),
                               digest.data(), digest.size()));
  std::vector<uint8_t> longer = sig;
  // The signature inside is still correct; the surplus byte after its DER must be enough to have
  // it refused. Otherwise one signature could be given many encodings.
  longer.push_back(0);
  EXPECT_NE(1, EVP_PKEY_verify(vctx.get(), longer.data(), longer.size(),
                               digest.data(), digest.size()));
  ERR_clear_error();
}

} // namespace

namespace {

constexpr uint32_t kUnsupportedAlgorithm = 0x06000080u;

std::vector<uint8_t> Marshal(int (*marshal)(CBB *, const EVP_PKEY *),
                             const EVP_PKEY *key) {
  return Encode(marshal, key);
}

// Appends its own -out argument, so args must be a single command that accepts one at its end. A
// failing command is recorded as a test failure, together with its output, and does not stop the
// test.
std::vector<uint8_t> Openssl(const std::string &args) {
  const auto dir = kryptal_test::TempDir("evp_asn1");
  // The counter lasts for the whole process and gives successive calls the files o0, o1 and so on.
  // Results in the shared directory therefore do not overwrite one another.
  static int counter = 0;
  const auto out = dir / ("o" + std::to_string(counter++));
  int status = 0;
  const std::string text =
      RunCommand(args + " -out '" + out.string() + "'", &status);
  EXPECT_EQ(0, status) << args << "\n" << text;
  return ReadFile(out);
}

// Returns a key that the caller must own, or null with the error queued. left, when given,
// receives the number of unread bytes, because a public envelope may be followed by other data.
EVP_PKEY *ParsePublic(const std::vector<uint8_t> &der, size_t *left = nullptr) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  EVP_PKEY *ret = EVP_parse_public_key(&cbs);
  if (left != nullptr) {
    *left = CBS_len(&cbs);
  }
  return ret;
}

EVP_PKEY *ParsePrivate(const std::vector<uint8_t> &der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  EVP_PKEY *ret = EVP_parse_private_key(&cbs);
  // Bytes that remain after a successful parse count as a test failure, which holds every caller
  // to an input of exactly one key. After a failed parse the position carries no meaning and is
  // ignored.
  if (ret != nullptr && CBS_len(&cbs) != 0) {
    ADD_FAILURE() << "bytes left after a private key";
  }
  return ret;
}

// openssl's SubjectPublicKeyInfo and PKCS#8 of the raw-key types read and write
// back the same.
TEST(EvpAsn1Test, Curve25519KeysRoundTripOpensslForms) {
  const auto dir = kryptal_test::TempDir("evp_asn1_keys");
  for (const char *alg : {"ED25519", "X25519"}) {
    SCOPED_TRACE(alg);
    const std::string pem = (dir / (std::string(alg) + ".pem")).string();
    int status = 0;
    RunCommand("openssl genpkey -algorithm " + std::string(alg) + " -out '" +
                   pem + "'",
               &status);
    ASSERT_EQ(0, status);
    const auto spki =
        Openssl("openssl pkey -in '" + pem + "' -pubout -outform DER");
    const auto pkcs8 =
        Openssl("openssl pkcs8 -topk8 -nocrypt -in '" + pem + "' -outform DER");
    UniquePkey pub(ParsePublic(spki));
    ASSERT_TRUE(pub);
    EXPECT_EQ(Hex(spki), Hex(Marshal(EVP_marshal_public_key, pub.get())));
    UniquePkey priv(ParsePrivate(pkcs8));
    ASSERT_TRUE(priv);
    EXPECT_EQ(Hex(pkcs8), Hex(Marshal(EVP_marshal_private_key, priv.get())));
    // The halves came from separate files, so equality shows that the public key computed from the
    // private file is the one openssl wrote.
    EXPECT_EQ(1, EVP_PKEY_cmp(pub.get(), priv.get()));

    // d2i forms advance the input and replace the caller's object.
    const uint8_t *p = spki.data();
    // holder starts with an empty key that d2i_PUBKEY releases and replaces. Afterwards got and
    // holder are the same pointer, which is why it is freed once, through holder.
    EVP_PKEY *holder = EVP_PKEY_new();
    EVP_PKEY *got = d2i_PUBKEY(&holder, &p, long(spki.size()));
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(got, holder);
    EXPECT_EQ(spki.data() + spki.size(), p);
    uint8_t *der = nullptr;
    EXPECT_EQ(int(spki.size()), i2d_PUBKEY(got, &der));
    EXPECT_EQ(Hex(spki), Hex(der, spki.size()));
    OPENSSL_free(der);
    EVP_PKEY_free(holder);
    p = pkcs8.data();
    UniquePkey autokey(d2i_AutoPrivateKey(nullptr, &p, long(pkcs8.size())));
    ASSERT_TRUE(autokey);
    // The input pointer must end exactly behind the key, which is how callers find data that
    // follows it.
    EXPECT_EQ(pkcs8.data() + pkcs8.size(), p);

    // Our v2 form: openssl reads version 1 with [1] 00 || public key.
    const auto v2 = Marshal(EVP_marshal_private_key_v2, priv.get());
    WriteBytes(dir / "v2.der", v2);
    const std::string parsed = RunCommand(
        "openssl asn1parse -inform DER -in '" + (dir / "v2.der").string() + "'",
        &status);
    EXPECT_EQ(0, status);
    EXPECT_NE(std::string::npos, parsed.find("INTEGER           :01"))
        << parsed;
    EXPECT_NE(std::string::npos, parsed.find("cont [ 1 ]")) << parsed;
    // The version 1 form is also read by our own parser, where the extra public key has to agree
    // with the private one.
    UniquePkey back(ParsePrivate(v2));
    ASSERT_TRUE(back);
    EXPECT_EQ(1, EVP_PKEY_cmp(back.get(), priv.get()));
  }
}

// The envelope's structural checks, on an Ed25519 key.
TEST(EvpAsn1Test, EnvelopeErrors) {
  const auto seed = FromHex(
      "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  UniquePkey key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32));
  ASSERT_TRUE(key);
  const auto spki = Marshal(EVP_marshal_public_key, key.get());
  const auto v0 = Marshal(EVP_marshal_private_key, key.get());
  const auto v1 = Marshal(EVP_marshal_private_key_v2, key.get());

  // Unused bits refused; bytes after a whole SPKI stay unread.
  auto unused = spki;
  // The key takes the last 32 bytes, so the count of unused bits stands 33 from the end. In the
  // 44-byte Ed25519 form that is index 11.
  unused[spki.size() - 33] = 1;
  EXPECT_EQ(nullptr, ParsePublic(unused));
  EXPECT_EQ(kDecodeError, TakeError());
  auto trailing = spki;
  trailing.push_back(0x05);
  trailing.push_back(0x00);
  size_t left = 0;
  UniquePkey parsed(ParsePublic(trailing, &left));
  EXPECT_TRUE(parsed);
  EXPECT_EQ(2u, left);

  // An empty OID finds no decoder.
  std::vector<uint8_t> bad_alg = {0x30, 0x07, 0x30, 0x02, 0x06,
                                  0x00, 0x03, 0x01, 0x00};
  EXPECT_EQ(nullptr, ParsePublic(bad_alg));
  EXPECT_EQ(kUnsupportedAlgorithm, TakeError());

  // Versions: v2 refused, v0 with [1] refused, v1 without [1] accepted,
  // attributes skipped.
  auto v2 = v1;
  // Index 4 is the version's value: SEQUENCE tag, one length byte, INTEGER tag, its length 1, then
  // the number. This holds while the whole body is shorter than 128 bytes.
  v2[4] = 2;
  UniquePkey none(ParsePrivate(v2));
  EXPECT_FALSE(none);
  EXPECT_EQ(kDecodeError, TakeError());
  auto v0_with_public = v1;
  // The [1] field exists only from version 1 on. Lowering the number without removing the field
  // makes the two contradict each other.
  v0_with_public[4] = 0;
  none.reset(ParsePrivate(v0_with_public));
  EXPECT_FALSE(none);
  EXPECT_EQ(kDecodeError, TakeError());
  // The [1] public key must start 00 and belong to the seed.
  auto flagged = v1;
  // The [1] field closes the encoding, with its 00 just before the 32 key bytes, so the same
  // distance of 33 from the end applies.
  flagged[v1.size() - 33] = 1;
  none.reset(ParsePrivate(flagged));
  EXPECT_FALSE(none);
  EXPECT_EQ(kDecodeError, TakeError());
  auto other_public = v1;
  other_public.back() ^= 1;
  none.reset(ParsePrivate(other_public));
  EXPECT_FALSE(none);
  EXPECT_EQ(kDecodeError, TakeError());
  auto v1_without = v0;
  v1_without[4] = 1;
  UniquePkey ok(ParsePrivate(v1_without));
  EXPECT_TRUE(ok);
  std::vector<uint8_t> with_attrs = v0;
  // The four bytes are a [0] field holding a NULL. The outer length byte grows with them from 46
  // to 50 and stays in the one-byte form, so no other byte has to move.
  const std::vector<uint8_t> attrs = {0xa0, 0x02, 0x05, 0x00};
  with_attrs.insert(with_attrs.end(), attrs.begin(), attrs.end());
  with_attrs[1] = uint8_t(with_attrs[1] + attrs.size());
  ok.reset(ParsePrivate(with_attrs));
  EXPECT_TRUE(ok);

  // Negative lengths, and the record list look-ups.
  const uint8_t *p = v0.data();
  EXPECT_EQ(nullptr, d2i_AutoPrivateKey(nullptr, &p, -1));
  EXPECT_EQ(kDecodeError, TakeError());
  EXPECT_EQ(nullptr, d2i_PUBKEY(nullptr, &p, -1));
  // The count and the index 4 further down describe the table of key types. Adding, removing or
  // reordering types changes them, and these lines must then follow. With 11 entries the valid
  // indexes are 0 to 10.
  EXPECT_EQ(11, EVP_PKEY_asn1_get_count());
  EXPECT_EQ(nullptr, EVP_PKEY_asn1_get0(11));
  EXPECT_EQ(nullptr, EVP_PKEY_asn1_get0(-1));
  // The look-up ignores case: a lower-case name finds the entry that calls itself RSA-PSS.
  const EVP_PKEY_ASN1_METHOD *pss =
      EVP_PKEY_asn1_find_str(nullptr, "rsa-pss", 7);
  ASSERT_NE(nullptr, pss);
  int id = 0;
  const char *pem = nullptr;
  ASSERT_EQ(1,
            EVP_PKEY_asn1_get0_info(&id, nullptr, nullptr, nullptr, &pem, pss));
  EXPECT_EQ(EVP_PKEY_RSA_PSS, id);
  EXPECT_STREQ("RSA-PSS", pem);
  // Four characters of a longer name must not match, and neither may the shorter name RSA. The
  // whole given length has to agree.
  EXPECT_EQ(nullptr, EVP_PKEY_asn1_find_str(nullptr, "RSA-", 4));
  EXPECT_EQ(EVP_PKEY_asn1_get0(4),
            EVP_PKEY_asn1_find(nullptr, EVP_PKEY_ED25519));
}

// Traditional private-key forms by element count, and the key checks.
TEST(EvpAsn1Test, TraditionalFormsAndChecks) {
  const auto dir = kryptal_test::TempDir("evp_asn1_trad");
  int status = 0;
  const std::string ec_pem = (dir / "ec.pem").string();
  RunCommand(
      "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" +
          ec_pem + "'",
      &status);
  ASSERT_EQ(0, status);
  const auto ec_der = Openssl("openssl ec -in '" + ec_pem + "' -outform DER");
  const uint8_t *p = ec_der.data();
  // Type 0 is not given to this reader: it has to recognise the EC form from the data. p is
  // checked afterwards because it should have moved past the whole key.
  UniquePkey ec(d2i_AutoPrivateKey(nullptr, &p, long(ec_der.size())));
  ASSERT_TRUE(ec);
  EXPECT_EQ(EVP_PKEY_EC, EVP_PKEY_id(ec.get()));
  EXPECT_EQ(ec_der.data() + ec_der.size(), p);
  UniqueCtx check(EVP_PKEY_CTX_new(ec.get(), nullptr));
  EXPECT_EQ(1, EVP_PKEY_check(check.get()));
  EXPECT_EQ(1, EVP_PKEY_public_check(check.get()));
  // The parameter check gives 0 and an error for this EC key, and the same code for the RSA key
  // below, although both pass the full check. Of the types tried here, the DH key at the end of
  // the test passes it.
  EXPECT_EQ(0, EVP_PKEY_param_check(check.get()));
  EXPECT_EQ(0x0600007Du, TakeError());

  // A public-only EC key fails the full check.
  uint8_t *point = nullptr;
  // Starting from a null pointer, the call allocates the buffer, so it is released once EcPublic
  // has copied the point out of it.
  const int point_len = i2o_ECPublicKey(EVP_PKEY_get0_EC_KEY(ec.get()), &point);
  ASSERT_GT(point_len, 0);
  UniquePkey pub = EcPublic(NID_X9_62_prime256v1, point, size_t(point_len));
  OPENSSL_free(point);
  ASSERT_TRUE(pub);
  UniqueCtx pub_check(EVP_PKEY_CTX_new(pub.get(), nullptr));
  // The full check needs the private value and fails without it. The public check below has to
  // pass on the same key, which shows that the point itself is in order.
  EXPECT_EQ(0, EVP_PKEY_check(pub_check.get()));
  EXPECT_EQ(0x0600008Fu, TakeError());
  EXPECT_EQ(1, EVP_PKEY_public_check(pub_check.get()));

  const std::string rsa_pem = (dir / "rsa.pem").string();
  RunCommand(
      "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out '" +
          rsa_pem + "'",
      &status);
  ASSERT_EQ(0, status);
  // The -traditional flag asks for the older RSA structure instead of PKCS#8. Without it the
  // reader's recognition of RSA's own form might not be exercised.
  const auto rsa_der =
      Openssl("openssl rsa -in '" + rsa_pem + "' -traditional -outform DER");
  p = rsa_der.data();
  UniquePkey rsa(d2i_AutoPrivateKey(nullptr, &p, long(rsa_der.size())));
  ASSERT_TRUE(rsa);
  EXPECT_EQ(EVP_PKEY_RSA, EVP_PKEY_id(rsa.get()));
  UniqueCtx rsa_check(EVP_PKEY_CTX_new(rsa.get(), nullptr));
  EXPECT_EQ(1, EVP_PKEY_check(rsa_check.get()));
  EXPECT_EQ(0, EVP_PKEY_param_check(rsa_check.get()));
  EXPECT_EQ(0x0600007Du, TakeError());

  const std::string dsa_params = (dir / "dsap.pem").string(),
                    dsa_pem = (dir / "dsa.pem").string();
  // DSA needs two steps: the first command makes the parameters, the second a key on them. &&
  // stops after a failed first step, so status covers both.
  RunCommand("openssl genpkey -genparam -algorithm DSA -pkeyopt "
             "dsa_paramgen_bits:1024 -out '" +
                 dsa_params + "' && openssl genpkey -paramfile '" + dsa_params +
                 "' -out '" + dsa_pem + "'",
             &status);
  ASSERT_EQ(0, status);
  const auto dsa_der =
      Openssl("openssl dsa -in '" + dsa_pem + "' -outform DER");
  p = dsa_der.data();
  UniquePkey dsa(d2i_AutoPrivateKey(nullptr, &p, long(dsa_der.size())));
  ASSERT_TRUE(dsa);
  EXPECT_EQ(EVP_PKEY_DSA, EVP_PKEY_id(dsa.get()));
  // A traditional key is written as PKCS#8 and SPKI and read back equal.
  const auto dsa_pkcs8 = Marshal(EVP_marshal_private_key, dsa.get());
  UniquePkey dsa_back(ParsePrivate(dsa_pkcs8));
  ASSERT_TRUE(dsa_back);
  EXPECT_EQ(1, EVP_PKEY_cmp(dsa_back.get(), dsa.get()));
  UniquePkey dsa_pub(ParsePublic(Marshal(EVP_marshal_public_key, dsa.get())));
  ASSERT_TRUE(dsa_pub);
  // The public half has gone through its own envelope and must still equal the traditional key it
  // started from.
  EXPECT_EQ(1, EVP_PKEY_cmp(dsa_pub.get(), dsa.get()));

  // A DH key on a named group passes the parameter check.
  UniquePkey dh = Ffdhe2048Params();
  UniqueCtx dh_check(EVP_PKEY_CTX_new(dh.get(), nullptr));
  EXPECT_EQ(1, EVP_PKEY_param_check(dh_check.get()));
}

} // namespace

namespace {

// openssl's RSA and EC keys on every supported curve read and write back byte
// for byte.
TEST(EvpAsn1Test, RsaAndEcKeysRoundTripOpensslForms) {
  const auto dir = kryptal_test::TempDir("evp_asn1_rsa_ec");
  // Each entry is the argument text for openssl genpkey. RSA takes one pass, and the five curves
  // cover four NIST sizes and one Brainpool curve.
  const std::vector<std::string> gens = {
      "-algorithm RSA -pkeyopt rsa_keygen_bits:1024",
      "-algorithm EC -pkeyopt ec_paramgen_curve:P-224",
      "-algorithm EC -pkeyopt ec_paramgen_curve:P-256",
      "-algorithm EC -pkeyopt ec_paramgen_curve:P-384",
      "-algorithm EC -pkeyopt ec_paramgen_curve:P-521",
      "-algorithm EC -pkeyopt ec_paramgen_curve:brainpoolP256r1",
  };
  for (const auto &gen : gens) {
    SCOPED_TRACE(gen);
    const std::string pem = (dir / "k.pem").string();
    int status = 0;
    RunCommand("openssl genpkey " + gen + " -out '" + pem + "'", &status);
    ASSERT_EQ(0, status);
    const auto spki =
        Openssl("openssl pkey -in '" + pem + "' -pubout -outform DER");
    const auto pkcs8 =
        Openssl("openssl pkcs8 -topk8 -nocrypt -in '" + pem + "' -outform DER");
    UniquePkey pub(ParsePublic(spki));
    ASSERT_TRUE(pub);
    // Byte equality is stronger than comparing keys: it also fixes the form of the parameters and
    // of the point that our writer chooses.
    EXPECT_EQ(Hex(spki), Hex(Marshal(EVP_marshal_public_key, pub.get())));
    UniquePkey priv(ParsePrivate(pkcs8));
    ASSERT_TRUE(priv);
    EXPECT_EQ(Hex(pkcs8), Hex(Marshal(EVP_marshal_private_key, priv.get())));
    // The pair was parsed from two files and must agree.
    EXPECT_EQ(1, EVP_PKEY_cmp(pub.get(), priv.get()));
    const uint8_t *p = pkcs8.data();
    // The guessing reader must recognise PKCS#8 as well as the traditional forms.
    UniquePkey autokey(d2i_AutoPrivateKey(nullptr, &p, long(pkcs8.size())));
    EXPECT_TRUE(autokey);
  }
}

// Takes valid openssl files, exchanges only their algorithm fields and looks at which variants are
// still read. It then covers the fallback of the typed reader and EC keys whose curve is spelled
// out instead of named.
TEST(EvpAsn1Test, RsaAndEcCodecErrors) {
  const auto dir = kryptal_test::TempDir("evp_asn1_errs");
  const std::string pem = (dir / "r.pem").string();
  int status = 0;
  RunCommand(
      "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out '" +
          pem + "'",
      &status);
  ASSERT_EQ(0, status);
  const auto spki =
      Openssl("openssl pkey -in '" + pem + "' -pubout -outform DER");
  const auto pkcs8 =
      Openssl("openssl pkcs8 -topk8 -nocrypt -in '" + pem + "' -outform DER");
  UniquePkey rsa(ParsePrivate(pkcs8));
  ASSERT_TRUE(rsa);
  const std::vector<uint8_t> rsa_oid = FromHex("2a864886f70d010101");

  // |der| with the AlgorithmIdentifier at |alg_at| given the contents |alg|.
  auto with_algorithm = [&](const std::vector<uint8_t> &der, size_t alg_at,
                            const std::vector<uint8_t> &alg) {
    CBS cbs, outer, algorithm;
    CBS_init(&cbs, der.data(), der.size());
    // outer is read for its length alone, which gives the size of the outer header below. rest is
    // a second reader, placed at the algorithm; once it has consumed that field, it holds what
    // must be copied unchanged.
    EXPECT_TRUE(CBS_get_asn1(&cbs, &outer, CBS_ASN1_SEQUENCE));
    const uint8_t *start = der.data() + alg_at;
    CBS rest;
    CBS_init(&rest, start, der.size() - alg_at);
    EXPECT_TRUE(CBS_get_asn1(&rest, &algorithm, CBS_ASN1_SEQUENCE));
    // What lies between the outer header and the AlgorithmIdentifier (a PKCS#8
    // version).
    const size_t header = der.size() - CBS_len(&outer);
    // For a SubjectPublicKeyInfo nothing lies in between and body is empty. For PKCS#8 it is the
    // three bytes of the version.
    std::vector<uint8_t> body(der.data() + header, start);
    CBB cbb, seq, inner;
    EXPECT_TRUE(CBB_init(&cbb, 0));
    // The outer SEQUENCE is written anew because the replacement may have another size. The CBB
    // works out the lengths, so the result is well formed and differs only in the algorithm.
    EXPECT_TRUE(CBB_add_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE));
    EXPECT_TRUE(CBB_add_bytes(&seq, body.data(), body.size()));
    EXPECT_TRUE(CBB_add_asn1(&seq, &inner, CBS_ASN1_SEQUENCE));
    EXPECT_TRUE(CBB_add_bytes(&inner, alg.data(), alg.size()));
    EXPECT_TRUE(CBB_add_bytes(&seq, CBS_data(&rest), CBS_len(&rest)));
    uint8_t *out = nullptr;
    size_t out_len = 0;
    EXPECT_TRUE(CBB_finish(&cbb, &out, &out_len));
    std::vector<uint8_t> ret(out, out + out_len);
    OPENSSL_free(out);
    return ret;
  };
  // Finds where the outer header ends. A length byte below 0x80 is the length itself, giving 2;
  // otherwise its low bits count the bytes that follow. A start of 30 81 gives 2 + 1 = 3, and 30
  // 82 gives 4.
  const size_t spki_alg = 2 + (spki[1] & 0x80 ? (spki[1] & 0x7f) : 0);
  // 2.5.8.1.1 and RSAES-OAEP name RSA keys too; absent parameters are fine in
  // an SPKI.
  for (const auto &alg :
       {FromHex("060455080101"), FromHex("06092a864886f70d010107"),
        FromHex("06092a864886f70d010101")}) {
    UniquePkey key(ParsePublic(with_algorithm(spki, spki_alg, alg)));
    ASSERT_TRUE(key) << Hex(alg);
    EXPECT_EQ(EVP_PKEY_RSA, EVP_PKEY_id(key.get()));
    EXPECT_EQ(1, EVP_PKEY_cmp(key.get(), rsa.get()));
  }
  // 0600 is an OID without contents. It is valid in structure but names nothing, hence the
  // algorithm error rather than a decoding error.
  EXPECT_EQ(nullptr,
            ParsePublic(with_algorithm(spki, spki_alg, FromHex("0600"))));
  EXPECT_EQ(kUnsupportedAlgorithm, TakeError());

  // A PKCS#8 RSA key needs its NULL parameters.
  const size_t pkcs8_alg = 2 + (pkcs8[1] & 0x80 ? (pkcs8[1] & 0x7f) : 0) + 3;
  // These contents, the RSA OID with nothing after it, were accepted in the public envelope above.
  // The private one is stricter and treats the absent NULL as a decoding error.
  UniquePkey none(ParsePrivate(
      with_algorithm(pkcs8, pkcs8_alg, FromHex("06092a864886f70d010101"))));
  EXPECT_FALSE(none);
  EXPECT_EQ(kDecodeError, TakeError());

  // d2i_PrivateKey of another type falls back to PKCS#8 and names the mismatch.
  const uint8_t *p = pkcs8.data();
  EXPECT_EQ(nullptr,
            d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, long(pkcs8.size())));
  EXPECT_EQ(0x06000067u, TakeError());
  // After a refusal the input pointer has not moved, so the next call can try the same bytes as
  // another type.
  EXPECT_EQ(pkcs8.data(), p);
  UniquePkey as_rsa(
      d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, long(pkcs8.size())));
  EXPECT_TRUE(as_rsa);
  EXPECT_EQ(pkcs8.data() + pkcs8.size(), p);

  // Explicit P-256 parameters parse, are flagged, and are written back named.
  const std::string ec_pem = (dir / "e.pem").string();
  RunCommand(
      "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" +
          ec_pem + "'",
      &status);
  ASSERT_EQ(0, status);
  const auto named =
      Openssl("openssl pkey -in '" + ec_pem + "' -pubout -outform DER");
  const auto explicit_spki =
      Openssl("openssl ec -in '" + ec_pem +
              "' -param_enc explicit -pubout -outform DER");
  // Writing out the curve's numbers takes more room than its name. The comparison confirms that
  // the command really produced the long form, without which the rest would prove nothing.
  ASSERT_GT(explicit_spki.size(), named.size());
  UniquePkey ec(ParsePublic(explicit_spki));
  ASSERT_TRUE(ec);
  EXPECT_EQ(
      1, EC_KEY_decoded_from_explicit_params(EVP_PKEY_get0_EC_KEY(ec.get())));
  EXPECT_EQ(Hex(named), Hex(Marshal(EVP_marshal_public_key, ec.get())));
  UniquePkey ec_named(ParsePublic(named));
  // The flag must describe how the key was read: the same curve given by name leaves it at 0.
  EXPECT_EQ(0, EC_KEY_decoded_from_explicit_params(
                   EVP_PKEY_get0_EC_KEY(ec_named.get())));
}

} // namespace

namespace {

// Covers DSA's envelopes in both directions, then the case of missing parameters. In DSA they may
// be left out of a public key in principle, so a parser needs a definite answer for it and copying
// between keys is tested too.
TEST(EvpAsn1Test, DsaKeysRoundTripAndParameters) {
  const auto dir = kryptal_test::TempDir("evp_asn1_dsa");
  const std::string params = (dir / "p.pem").string(),
                    pem = (dir / "k.pem").string();
  int status = 0;
  RunCommand("openssl genpkey -genparam -algorithm DSA -pkeyopt "
             "dsa_paramgen_bits:1024 -out '" +
                 params + "' && openssl genpkey -paramfile '" + params +
                 "' -out '" + pem + "'",
             &status);
  ASSERT_EQ(0, status);
  const auto spki =
      Openssl("openssl pkey -in '" + pem + "' -pubout -outform DER");
  const auto pkcs8 =
      Openssl("openssl pkcs8 -topk8 -nocrypt -in '" + pem + "' -outform DER");
  UniquePkey pub(ParsePublic(spki));
  ASSERT_TRUE(pub);
  EXPECT_EQ(Hex(spki), Hex(Marshal(EVP_marshal_public_key, pub.get())));
  UniquePkey priv(ParsePrivate(pkcs8));
  ASSERT_TRUE(priv);
  EXPECT_EQ(Hex(pkcs8), Hex(Marshal(EVP_marshal_private_key, priv.get())));
  // The public value is derived from x and matches openssl's.
  EXPECT_EQ(1, EVP_PKEY_cmp(pub.get(), priv.get()));

  // An SPKI without parameters is refused.
  const DSA *dsa = EVP_PKEY_get0_DSA(pub.get());
  // The envelope is put together by hand because the parameters have to be missing. The algorithm
  // holds its OID alone, while the public value is the genuine one from the parsed key.
  CBB cbb, spki_seq, alg, oid, bits;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  ASSERT_TRUE(CBB_add_asn1(&cbb, &spki_seq, CBS_ASN1_SEQUENCE));
  ASSERT_TRUE(CBB_add_asn1(&spki_seq, &alg, CBS_ASN1_SEQUENCE));
  ASSERT_TRUE(CBB_add_asn1(&alg, &oid, CBS_ASN1_OBJECT));
  const auto dsa_oid = FromHex("2a8648ce380401");
  ASSERT_TRUE(CBB_add_bytes(&oid, dsa_oid.data(), dsa_oid.size()));
  ASSERT_TRUE(CBB_add_asn1(&spki_seq, &bits, CBS_ASN1_BITSTRING));
  // The contents of a BIT STRING begin with the number of unused bits, here 0, and the DER INTEGER
  // follows.
  ASSERT_TRUE(CBB_add_u8(&bits, 0));
  ASSERT_TRUE(BN_marshal_asn1(&bits, DSA_get0_pub_key(dsa)));
  uint8_t *der = nullptr;
  size_t der_len = 0;
  // Finishing the outer builder closes the nested ones and fills in their lengths, so they need no
  // calls of their own.
  ASSERT_TRUE(CBB_finish(&cbb, &der, &der_len));
  std::vector<uint8_t> bare(der, der + der_len);
  OPENSSL_free(der);
  EXPECT_EQ(nullptr, ParsePublic(bare));
  EXPECT_EQ(kDecodeError, TakeError());

  // Parameters copy whole; a source without them leaves the target as it was.
  UniquePkey target(EVP_PKEY_new());
  // The target has a type but no parameters, the state in which they can be copied in from another
  // key of that type.
  ASSERT_EQ(1, EVP_PKEY_set_type(target.get(), EVP_PKEY_DSA));
  ASSERT_EQ(1, EVP_PKEY_copy_parameters(target.get(), pub.get()));
  EXPECT_EQ(1, EVP_PKEY_cmp_parameters(target.get(), pub.get()));
  UniquePkey empty(EVP_PKEY_new());
  ASSERT_EQ(1, EVP_PKEY_set_type(empty.get(), EVP_PKEY_DSA));
  EXPECT_EQ(0, EVP_PKEY_copy_parameters(target.get(), empty.get()));
  ERR_clear_error();
  // The failed copy must not have emptied or altered the target, so it is compared with pub once
  // more.
  EXPECT_EQ(1, EVP_PKEY_cmp_parameters(target.get(), pub.get()));
}

} // namespace

namespace {

// An ffdhe2048 public key from openssl reads and writes back the same.
TEST(EvpAsn1Test, DhPublicKeyRoundTripsOpenssl) {
  const auto dir = kryptal_test::TempDir("evp_asn1_dh");
  const std::string pem = (dir / "k.pem").string();
  int status = 0;
  RunCommand("openssl genpkey -algorithm DH -pkeyopt group:ffdhe2048 -out '" +
                 pem + "'",
             &status);
  ASSERT_EQ(0, status);
  const auto spki =
      Openssl("openssl pkey -in '" + pem + "' -pubout -outform DER");
  UniquePkey pub(ParsePublic(spki));
  ASSERT_TRUE(pub) << Hex(spki);
  EXPECT_EQ(EVP_PKEY_DH, EVP_PKEY_id(pub.get()));
  EXPECT_EQ(Hex(spki), Hex(Marshal(EVP_marshal_public_key, pub.get())));
  UniquePkey params = Ffdhe2048Params();
  // The parsed key must hold the same group as the library's own ffdhe2048, not merely a prime of
  // that size.
  EXPECT_EQ(1, EVP_PKEY_cmp_parameters(pub.get(), params.get()));
}

} // namespace

namespace {

// Runs one of the printing functions on a memory BIO and returns the text. The function's own
// result goes to ret when a caller wants it, since some outputs count as success even though they
// say that nothing can be printed.
std::string Print(int (*print)(BIO *, const EVP_PKEY *, int, ASN1_PCTX *),
                  const EVP_PKEY *key, int indent, int *ret = nullptr) {
  BIO *bio = BIO_new(BIO_s_mem());
  const int r = print(bio, key, indent, nullptr);
  if (ret != nullptr) {
    *ret = r;
  }
  const uint8_t *data = nullptr;
  size_t len = 0;
  BIO_mem_contents(bio, &data, &len);
  // BIO_mem_contents lends a pointer into the BIO, so the text has to be copied before BIO_free.
  // The length is passed along because the data carries no terminator.
  std::string out(reinterpret_cast<const char *>(data), len);
  BIO_free(bio);
  return out;
}

// RSA keys print what `openssl pkey -text` prints; EC keys the curve and point;
// others say so.
TEST(EvpPrintTest, MatchesOpensslText) {
  const auto dir = kryptal_test::TempDir("evp_print");
  const std::string pem = (dir / "r.pem").string();
  int status = 0;
  RunCommand(
      "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out '" +
          pem + "'",
      &status);
  ASSERT_EQ(0, status);
  const auto pkcs8 =
      Openssl("openssl pkcs8 -topk8 -nocrypt -in '" + pem + "' -outform DER");
  UniquePkey rsa(ParsePrivate(pkcs8));
  ASSERT_TRUE(rsa);
  const std::string priv_text =
      RunCommand("openssl pkey -in '" + pem + "' -text -noout", &status);
  const std::string pub_text =
      RunCommand("openssl pkey -in '" + pem + "' -text_pub -noout", &status);
  // The comparison is exact, including spaces and line breaks, so a change in the layout on either
  // side shows up here.
  EXPECT_EQ(priv_text, Print(EVP_PKEY_print_private, rsa.get(), 0));
  EXPECT_EQ(pub_text, Print(EVP_PKEY_print_public, rsa.get(), 0));
  int ret = 0;
  EXPECT_EQ("Parameters algorithm unsupported\n",
            Print(EVP_PKEY_print_params, rsa.get(), 0, &ret));
  // A message about an unsupported kind still counts as a successful print.
  EXPECT_EQ(1, ret);

  UniquePkey ec = GenerateEc(NID_X9_62_prime256v1);
  ASSERT_TRUE(ec);
  const std::string ec_text = Print(EVP_PKEY_print_public, ec.get(), 2);
  std::istringstream lines(ec_text);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) {
    all.push_back(line);
  }
  // An uncompressed P-256 point has 65 bytes, printed 15 to a line: four full lines and one of 5.
  // With the heading and the label that makes 7.
  ASSERT_EQ(7u, all.size()) << ec_text;
  EXPECT_EQ("  Public-Key: (P-256)", all[0]);
  EXPECT_EQ("  pub:", all[1]);
  // The indent of 2 grows by 4 for the bytes, and 15 bytes take three characters each, colon
  // included: 6 + 45 = 51.
  EXPECT_EQ(6 + 15 * 3,
            int(all[2].size())); // each byte but the last ends in ":"
  // 04 is the form byte of an uncompressed point and shows that printing starts at the beginning
  // of the point.
  EXPECT_EQ("      04:", all[2].substr(0, 9));
  // The last line has 5 bytes and no closing colon: 6 + 15 - 1 = 20 characters.
  EXPECT_EQ(6 + 5 * 3 - 1, int(all[6].size()));
  EXPECT_EQ("  ECDSA-Parameters: (P-256)\n",
            Print(EVP_PKEY_print_params, ec.get(), 2));
  const std::string ec_priv = Print(EVP_PKEY_print_private, ec.get(), 0);
  // A position of 0 means that the text starts this way. The lines after it hold a random private
  // key and cannot be compared with fixed text.
  EXPECT_EQ(0u, ec_priv.find("Private-Key: (P-256)\npriv:\n")) << ec_priv;

  // A small negative value prints its sign twice.
  const auto seed = FromHex(
      "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  UniquePkey ed(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32));
  EXPECT_EQ("Private Key algorithm unsupported\n",
            Print(EVP_PKEY_print_private, ed.get(), 0));
  RSA *small = RSA_new();
  BIGNUM *n = BN_new(), *e = BN_new();
  ASSERT_TRUE(BN_set_word(n, 5) && BN_set_word(e, 3));
  BN_set_negative(n, 1);
  // On success the RSA object takes over n and e, and the assign below hands the RSA object to
  // small_key, so one owner releases everything.
  ASSERT_TRUE(RSA_set0_key(small, n, e, nullptr));
  UniquePkey small_key(EVP_PKEY_new());
  ASSERT_TRUE(EVP_PKEY_assign_RSA(small_key.get(), small));
  // 5 is 101 in binary, hence 3 bits; the sign does not count. Numbers this small are printed in
  // decimal and hex on one line instead of as rows of bytes.
  EXPECT_EQ("Public-Key: (3 bit)\nModulus: -5 (-0x5)\nExponent: 3 (0x3)\n",
            Print(EVP_PKEY_print_public, small_key.get(), 0));
}

} // namespace

namespace {

// openssl's RSA-PSS keys, with and without parameters, read as type 912 with their
// parameters kept; there is no writer for them.
TEST(EvpAsn1Test, RsaPssKeysAreReadOnly) {
  const auto dir = kryptal_test::TempDir("evp_asn1_pss");
  const struct {
    const char *opts;
    int md_nid;
    int salt_len;
  } kKeys[] = {
      {"", NID_sha1, 20},
      {"-pkeyopt rsa_pss_keygen_md:sha256 -pkeyopt rsa_pss_keygen_saltlen:32",
       NID_sha256, 32},
  };
  for (const auto &k : kKeys) {
    SCOPED_TRACE(k.opts);
    const std::string pem = (dir / "k.pem").string();
    int status = 0;
    RunCommand("openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024 " +
                   std::string(k.opts) + " -out '" + pem + "'",
               &status);
    ASSERT_EQ(0, status);
    const auto spki =
        Openssl("openssl pkey -in '" + pem + "' -pubout -outform DER");
    const auto pkcs8 =
        Openssl("openssl pkcs8 -topk8 -nocrypt -in '" + pem + "' -outform DER");
    UniquePkey pub(ParsePublic(spki));
    ASSERT_TRUE(pub);
    UniquePkey priv(ParsePrivate(pkcs8));
    ASSERT_TRUE(priv);
    // Both halves go through the same checks, as the restrictions are stored in the public and in
    // the private envelope and must survive either route.
    for (const EVP_PKEY *key : {pub.get(), priv.get()}) {
      EXPECT_EQ(EVP_PKEY_RSA_PSS, EVP_PKEY_id(key));
      EXPECT_EQ(1024, EVP_PKEY_bits(key));
      const RSA *rsa = EVP_PKEY_get0_RSA(key);
      ASSERT_NE(nullptr, rsa);
      const EVP_MD *md = nullptr, *mgf1 = nullptr;
      int salt = 0;
      const RSASSA_PSS_PARAMS *params = RSA_get0_ssa_pss_params(rsa);
      // A key made without options carries no parameters, and that is reported as a null pointer
      // instead of filled-in defaults. The salt length in the table's first row is therefore not
      // compared.
      if (k.md_nid == NID_sha1) {
        EXPECT_EQ(nullptr, params);
      } else {
        ASSERT_NE(nullptr, params);
        ASSERT_EQ(1, RSASSA_PSS_PARAMS_get(params, &md, &mgf1, &salt));
        EXPECT_EQ(k.md_nid, EVP_MD_type(md));
        EXPECT_EQ(k.salt_len, salt);
      }
    }
    EXPECT_EQ(1, EVP_PKEY_cmp(pub.get(), priv.get()));
    // The keys can be parsed and compared, but both writers refuse them. The empty result comes
    // from Encode, and the error is taken after each attempt.
    EXPECT_TRUE(Marshal(EVP_marshal_public_key, pub.get()).empty());
    EXPECT_EQ(kUnsupportedAlgorithm, TakeError());
    EXPECT_TRUE(Marshal(EVP_marshal_private_key, priv.get()).empty());
    EXPECT_EQ(kUnsupportedAlgorithm, TakeError());
  }

  // Parameters that do not parse, and a key that is not RSA.
  const std::string pem = (dir / "k.pem").string();
  // The file still holds the key from the last pass, the one with SHA-256 parameters. Changing the
  // order of the table would leave no hash OID here to alter.
  const auto spki = Openssl("openssl pkey -in '" + pem + "' -pubout -outform DER");
  auto bad_params = spki;
  // The hash OID inside [0]: sha256's last byte becomes an unknown hash.
  const auto sha256_oid = FromHex("608648016503040201");
  auto at = std::search(bad_params.begin(), bad_params.end(), sha256_oid.begin(),
                        sha256_oid.end());
  ASSERT_NE(bad_params.end(), at);
  // The OID has 9 content bytes, so index 8 is its last. Lengths stay as they were, and only the
  // hash it names becomes unknown.
  at[8] = 0x7f;
  EXPECT_EQ(nullptr, ParsePublic(bad_params));
  // The most recent error is examined and the queue then cleared as a whole, so it does not matter
  // whether earlier ones were queued beneath it.
  EXPECT_EQ(kDecodeError, ERR_peek_last_error());
  ERR_clear_error();
}

// d2i_PublicKey and i2d_PublicKey: the types' own public forms for RSA, DSA and EC, a
// SubjectPublicKeyInfo for the others.
TEST(EvpAsn1Test, PublicKeyForms) {
  const auto dir = kryptal_test::TempDir("evp_asn1_pubforms");
  int status = 0;
  const std::string rsa_pem = (dir / "r.pem").string();
  RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out '" +
                 rsa_pem + "'",
             &status);
  ASSERT_EQ(0, status);
  const auto pkcs1 =
      Openssl("openssl rsa -in '" + rsa_pem + "' -RSAPublicKey_out -outform DER");
  const auto rsa_spki =
      Openssl("openssl pkey -in '" + rsa_pem + "' -pubout -outform DER");

  // RSA: PKCS #1 in, PKCS #1 out; *inp advances and *out is replaced.
  std::vector<uint8_t> with_tail = pkcs1;
  with_tail.push_back(0x00);
  const uint8_t *p = with_tail.data();
  EVP_PKEY *holder = EVP_PKEY_new();
  EVP_PKEY *rsa = d2i_PublicKey(EVP_PKEY_RSA, &holder, &p, long(with_tail.size()));
  ASSERT_NE(nullptr, rsa);
  EXPECT_EQ(rsa, holder);
  EXPECT_EQ(with_tail.data() + pkcs1.size(), p);
  UniquePkey rsa_ref(ParsePublic(rsa_spki));
  EXPECT_EQ(1, EVP_PKEY_cmp(rsa, rsa_ref.get()));
  // With a null output the call only reports the length, and the second call must then produce
  // exactly that many bytes.
  EXPECT_EQ(int(pkcs1.size()), i2d_PublicKey(rsa, nullptr));
  uint8_t *der = nullptr;
  ASSERT_EQ(int(pkcs1.size()), i2d_PublicKey(rsa, &der));
  EXPECT_EQ(Hex(pkcs1), Hex(der, pkcs1.size()));
  OPENSSL_free(der);
  EVP_PKEY_free(holder);
  // A SubjectPublicKeyInfo is not an RSAPublicKey.
  p = rsa_spki.data();
  EXPECT_EQ(nullptr, d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, long(rsa_spki.size())));
  // A failed read leaves the pointer at the start of the input.
  EXPECT_EQ(rsa_spki.data(), p);
  ERR_clear_error();

  // EC: the bare point out; a SubjectPublicKeyInfo in.
  UniquePkey ec = GenerateEc(NID_X9_62_prime256v1);
  ASSERT_TRUE(ec);
  der = nullptr;
  const int point_len = i2d_PublicKey(ec.get(), &der);
  // One form byte and two 32-byte coordinates make 65.
  ASSERT_EQ(65, point_len);
  uint8_t *point = nullptr;
  ASSERT_EQ(65, i2o_ECPublicKey(EVP_PKEY_get0_EC_KEY(ec.get()), &point));
  EXPECT_EQ(Hex(point, 65), Hex(der, 65));
  OPENSSL_free(point);
  OPENSSL_free(der);
  // For EC the two directions use different forms. A bare point does not say which curve it is on,
  // so the function that reads takes the full envelope.
  const auto ec_spki = Marshal(EVP_marshal_public_key, ec.get());
  p = ec_spki.data();
  UniquePkey ec_back(d2i_PublicKey(EVP_PKEY_EC, nullptr, &p, long(ec_spki.size())));
  ASSERT_TRUE(ec_back);
  EXPECT_EQ(1, EVP_PKEY_cmp(ec_back.get(), ec.get()));
  // Of another type, or unreadable; a negative length reads nothing.
  p = ec_spki.data();
  // The envelope is a valid EC key, but the caller asked for DSA. The types are compared after
  // parsing, and p stays where it was.
  EXPECT_EQ(nullptr, d2i_PublicKey(EVP_PKEY_DSA, nullptr, &p, long(ec_spki.size())));
  EXPECT_EQ(0x06000067u, TakeError());
  EXPECT_EQ(ec_spki.data(), p);
  // Only 10 bytes are offered, which cuts the structure short. The negative length below must end
  // with the same code.
  EXPECT_EQ(nullptr, d2i_PublicKey(EVP_PKEY_EC, nullptr, &p, 10));
  EXPECT_EQ(0x06000081u, ERR_peek_last_error());
  ERR_clear_error();
  EXPECT_EQ(nullptr, d2i_PublicKey(EVP_PKEY_EC, nullptr, &p, -1));
  EXPECT_EQ(0x06000081u, ERR_peek_last_error());
  ERR_clear_error();

  // DSA: the public-key DER out.
  const std::string dsa_params = (dir / "dp.pem").string(),
                    dsa_pem = (dir / "d.pem").string();
  RunCommand("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out '" +
                 dsa_params + "' && openssl genpkey -paramfile '" + dsa_params + "' -out '" +
                 dsa_pem + "'",
             &status);
  ASSERT_EQ(0, status);
  // The key is read from its public envelope, so it has no private value. That is enough for
  // writing the public form.
  UniquePkey dsa(ParsePublic(Openssl("openssl pkey -in '" + dsa_pem + "' -pubout -outform DER")));
  ASSERT_TRUE(dsa);
  der = nullptr;
  const int dsa_len = i2d_PublicKey(dsa.get(), &der);
  ASSERT_GT(dsa_len, 0);
  uint8_t *dsa_der = nullptr;
  // The type's own writer supplies the reference; the general function must give the same length
  // and the same bytes.
  ASSERT_EQ(dsa_len, i2d_DSAPublicKey(EVP_PKEY_get0_DSA(dsa.get()), &dsa_der));
  EXPECT_EQ(Hex(dsa_der, size_t(dsa_len)), Hex(der, size_t(dsa_len)));
  OPENSSL_free(der);
  OPENSSL_free(dsa_der);

  // Other types: a SubjectPublicKeyInfo both ways.
  const auto seed = FromHex(
      "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  UniquePkey ed(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32));
  const auto ed_spki = Marshal(EVP_marshal_public_key, ed.get());
  der = nullptr;
  ASSERT_EQ(int(ed_spki.size()), i2d_PublicKey(ed.get(), &der));
  EXPECT_EQ(Hex(ed_spki), Hex(der, ed_spki.size()));
  OPENSSL_free(der);
  p = ed_spki.data();
  UniquePkey ed_back(
      d2i_PublicKey(EVP_PKEY_ED25519, nullptr, &p, long(ed_spki.size())));
  ASSERT_TRUE(ed_back);
  EXPECT_EQ(1, EVP_PKEY_cmp(ed_back.get(), ed.get()));
  // A key with no public form, and a bare RSA type.
  UniquePkey hmac(EVP_PKEY_new_mac_key(EVP_PKEY_HMAC, nullptr, seed.data(), 16));
  // An HMAC key is a shared secret and has no public half, so there is nothing to write and the
  // result is -1.
  EXPECT_EQ(-1, i2d_PublicKey(hmac.get(), nullptr));
  EXPECT_EQ(0x06000081u, ERR_peek_last_error());
  ERR_clear_error();
  UniquePkey bare(EVP_PKEY_new());
  // The type is known here but there is no RSA object behind it. The writer has to notice this and
  // give -1.
  ASSERT_EQ(1, EVP_PKEY_set_type(bare.get(), EVP_PKEY_RSA));
  EXPECT_EQ(-1, i2d_PublicKey(bare.get(), nullptr));
  ERR_clear_error();
}

// DSA keys and parameters print `openssl pkey -text`'s lines, but for the blank openssl
// leaves after some labels.
TEST(EvpPrintTest, DsaMatchesOpensslText) {
  const auto dir = kryptal_test::TempDir("evp_print_dsa");
  const std::string params = (dir / "p.pem").string(),
                    pem = (dir / "k.pem").string();
  int status = 0;
  RunCommand("openssl genpkey -genparam -algorithm DSA -pkeyopt "
             "dsa_paramgen_bits:1024 -out '" +
                 params + "' && openssl genpkey -paramfile '" + params +
                 "' -out '" + pem + "'",
             &status);
  ASSERT_EQ(0, status);
  UniquePkey dsa(ParsePrivate(
      Openssl("openssl pkcs8 -topk8 -nocrypt -in '" + pem + "' -outform DER")));
  ASSERT_TRUE(dsa);
  // Removes spaces from the end of each line and ends each with a newline. Blanks inside a line or
  // at its start stay, so the indentation is still compared.
  auto trim = [](const std::string &text) {
    std::istringstream lines(text);
    std::string line, out;
    while (std::getline(lines, line)) {
      while (!line.empty() && line.back() == ' ') {
        line.pop_back();
      }
      out += line + "\n";
    }
    return out;
  };
  // Each case pairs a command with the function expected to print the same text. Parameters come
  // from their own file, as pkeyparam reads those and not keys, yet the one key is enough on our
  // side because it contains them.
  const struct {
    const char *args;
    const std::string &in;
    int (*print)(BIO *, const EVP_PKEY *, int, ASN1_PCTX *);
  } kCases[] = {
      {"pkey -text -noout", pem, EVP_PKEY_print_private},
      {"pkey -text_pub -noout", pem, EVP_PKEY_print_public},
      {"pkeyparam -text -noout", params, EVP_PKEY_print_params},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.args);
    const std::string want =
        RunCommand("openssl " + std::string(c.args) + " -in '" + c.in + "'", &status);
    ASSERT_EQ(0, status);
    int ret = 0;
    // Only openssl's text is trimmed. Our output is compared as it is, so a trailing blank in it
    // would fail the test.
    EXPECT_EQ(trim(want), Print(c.print, dsa.get(), 0, &ret));
    EXPECT_EQ(1, ret);
  }
  // A DSA type without its key prints nothing and fails.
  UniquePkey bare(EVP_PKEY_new());
  ASSERT_EQ(1, EVP_PKEY_set_type(bare.get(), EVP_PKEY_DSA));
  EXPECT_EQ("", Print(EVP_PKEY_print_public, bare.get(), 0));
  ERR_clear_error();
}

} // namespace

}  // namespace evp_key_types_test
