// ML-KEM and ML-DSA keys in the key envelope (key contexts, raw keys, the key check, their
// SubjectPublicKeyInfo and PKCS#8 forms and printing), checked against the npm ML-KEM
// implementation, the plain-Python ML-DSA reference and `openssl asn1parse`.

#include <openssl/bio.h>
#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/nid.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "rsa_test_util.h"
#include "test_util.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace evp_pq_test {

namespace {

using kryptal_test::FromHex;
using kryptal_test::Hex;
using kryptal_test::RunCommand;
using kryptal_test::TakeError;
using Bytes = std::vector<uint8_t>;

// The three deleters let the smart pointers below free library objects, so a test that leaves
// early through an ASSERT still releases what it holds.
struct PkeyDeleter {
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct CtxDeleter {
  void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
};
using UniquePkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using UniqueCtx = std::unique_ptr<EVP_PKEY_CTX, CtxDeleter>;
using UniqueMdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// Whole packed error values: the library number sits in the top byte (6 in all of these) and the
// reason in the low bits. Comparing the full value therefore checks library and reason together.
constexpr uint32_t kBufferTooSmall = 0x06000064u;
constexpr uint32_t kCommandNotSupported = 0x06000065u;
constexpr uint32_t kDecodeError = 0x06000066u;
constexpr uint32_t kInvalidOperation = 0x06000072u;
constexpr uint32_t kMissingParameters = 0x06000076u;
constexpr uint32_t kNoKeySet = 0x06000078u;
constexpr uint32_t kNoParametersSet = 0x0600007Cu;
constexpr uint32_t kNotSupportedForKeyType = 0x0600007Du;
constexpr uint32_t kOperationNotInitialized = 0x0600007Eu;
constexpr uint32_t kUnsupportedAlgorithm = 0x06000080u;
constexpr uint32_t kNotAPrivateKey = 0x06000082u;
constexpr uint32_t kInvalidSignature = 0x06000083u;
constexpr uint32_t kInvalidParameters = 0x06000085u;
constexpr uint32_t kInvalidBufferSize = 0x06000089u;
constexpr uint32_t kExpectingKemKey = 0x0600008Du;
constexpr uint32_t kKemPctFailed = 0x0600008Eu;
constexpr uint32_t kMissingPrivateKey = 0x0600008Fu;
constexpr uint32_t kInvalidPublicKey = 0x06000091u;
constexpr uint32_t kInvalidPrivateKey = 0x06000092u;

// Runs one of the marshal functions on a growing buffer and returns the DER. Failure gives an
// empty vector and leaves the error queued, so a caller can assert on both the empty result and
// the reason.
Bytes Encode(int (*encode)(CBB *, const EVP_PKEY *), const EVP_PKEY *key) {
  CBB cbb;
  uint8_t *der = nullptr;
  size_t len = 0;
  if (!CBB_init(&cbb, 0) || !encode(&cbb, key) || !CBB_finish(&cbb, &der, &len)) {
    // A builder that did not finish still owns its buffer, so it has to be released on this path.
    CBB_cleanup(&cbb);
    return {};
  }
  // CBB_finish hands the heap buffer to the caller, so the bytes are copied out and the original
  // is released with the matching OPENSSL_free.
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

// The caller owns the returned key, or gets null with the error left queued. Bytes left over after
// the structure are not looked at here, unlike in ParsePrivate.
EVP_PKEY *ParsePublic(const Bytes &der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  return EVP_parse_public_key(&cbs);
}

// The caller owns the returned key, or gets null with the error left queued.
EVP_PKEY *ParsePrivate(const Bytes &der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  EVP_PKEY *ret = EVP_parse_private_key(&cbs);
  // Unread input is reported as a non-fatal failure, and only when parsing succeeded; the key is
  // still returned, so the caller frees it as usual.
  if (ret != nullptr && CBS_len(&cbs) != 0) {
    ADD_FAILURE() << "bytes left after a private key";
  }
  return ret;
}

// Uses the two-call pattern: a null buffer asks for the length, then the second call fills a
// buffer of that size. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value.
Bytes RawPublic(const EVP_PKEY *key) {
  size_t len = 0;
  EXPECT_EQ(1, EVP_PKEY_get_raw_public_key(key, nullptr, &len));
  Bytes out(len);
  EXPECT_EQ(1, EVP_PKEY_get_raw_public_key(key, out.data(), &len));
  out.resize(len);
  return out;
}

// Same two calls as RawPublic. For ML-DSA the result is the expanded secret key, even when the key
// was made from a seed; SigningMatchesReference compares it with the reference's expanded key.
Bytes RawPrivate(const EVP_PKEY *key) {
  size_t len = 0;
  EXPECT_EQ(1, EVP_PKEY_get_raw_private_key(key, nullptr, &len));
  Bytes out(len);
  EXPECT_EQ(1, EVP_PKEY_get_raw_private_key(key, out.data(), &len));
  out.resize(len);
  return out;
}

// The OBJECT IDENTIFIER lines `openssl asn1parse` shows for |der|.
std::string AsnOids(const Bytes &der) {
  const auto dir = kryptal_test::TempDir("evp_pq_asn1");
  const auto path = dir / "in.der";
  {
    // The inner scope closes the stream, and so flushes the file, before the openssl command opens
    // it.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(der.data()), std::streamsize(der.size()));
  }
  int status = 0;
  const std::string text =
      RunCommand("openssl asn1parse -inform DER -in '" + path.string() + "'", &status);
  EXPECT_EQ(0, status) << text;
  std::istringstream lines(text);
  std::string line, out;
  while (std::getline(lines, line)) {
    const size_t at = line.find("OBJECT            :");
    if (at != std::string::npos) {
      // The marker is 19 characters long: 6 for the word, 12 spaces and the colon. What follows on
      // the line is the identifier, kept with one newline per match so that a caller also checks
      // how many there were.
      out += line.substr(at + 19) + "\n";
    }
  }
  return out;
}

// Answers of the npm ML-KEM implementation, one line per request line.
std::vector<std::string> Noble(const std::string &requests) {
  const auto dir = kryptal_test::TempDir("evp_pq_noble");
  const auto in = dir / "in";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(in) << requests;
  int status = 0;
  // The script runs from its own directory, so a relative input path would be looked up there.
  // Error output is merged into the answers, which puts it in the failure message but also lets it
  // add lines; callers check the line count before indexing.
  const std::string out = RunCommand(
      std::string("cd '" MLKEM_ORACLE_DIR "' && node oracle.mjs < '") + in.string() + "' 2>&1",
      &status);
  EXPECT_EQ(0, status) << out;
  std::vector<std::string> lines;
  std::istringstream s(out);
  std::string line;
  while (std::getline(s, line)) {
    lines.push_back(line);
  }
  return lines;
}

// Answers of the plain-Python ML-DSA reference, one line per request line.
std::vector<std::string> MldsaRef(const std::string &requests) {
  const auto dir = kryptal_test::TempDir("evp_pq_mldsa");
  const auto in = dir / "in";
  // As in Noble, the temporary stream closes the file before the script is started.
  std::ofstream(in) << requests;
  int status = 0;
  const std::string out =
      RunCommand("python3 '" MLDSA_REF "' < '" + in.string() + "' 2>&1", &status);
  EXPECT_EQ(0, status) << out;
  std::vector<std::string> lines;
  std::istringstream s(out);
  std::string line;
  while (std::getline(s, line)) {
    lines.push_back(line);
  }
  return lines;
}

// Splits at the first space only: "ab cd ef" gives "ab" and "cd ef". Without a space the second
// half is empty, so a truncated answer fails the comparison that follows instead of reading out of
// range.
std::pair<std::string, std::string> Split2(const std::string &line) {
  const size_t sp = line.find(' ');
  if (sp == std::string::npos) {
    return {line, ""};
  }
  return {line.substr(0, sp), line.substr(sp + 1)};
}

// The order is fixed: the context must be initialised for generation and then given a parameter
// set before a key can be made. Any failing step returns null and leaves its error queued.
UniquePkey KemKeygen(int nid) {
  UniqueCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr));
  EVP_PKEY *key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_kem_set_params(ctx.get(), nid) != 1 ||
      EVP_PKEY_keygen(ctx.get(), &key) != 1) {
    return nullptr;
  }
  return UniquePkey(key);
}

// Same steps as KemKeygen, but the key is a function of the seed. The length goes in by pointer
// because the same call also serves as a size query, so a local copy is passed.
UniquePkey KemFromSeed(int nid, const Bytes &seed) {
  UniqueCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr));
  EVP_PKEY *key = nullptr;
  size_t len = seed.size();
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_kem_set_params(ctx.get(), nid) != 1 ||
      EVP_PKEY_keygen_deterministic(ctx.get(), &key, seed.data(), &len) != 1) {
    return nullptr;
  }
  return UniquePkey(key);
}

// Generation on a context, seeded generation against the npm implementation, and the
// encapsulation size, argument and length rules.
TEST(EvpKemTest, ContextOperationsMatchOracle) {
  UniqueCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr));
  ASSERT_TRUE(ctx);
  ASSERT_EQ(1, EVP_PKEY_keygen_init(ctx.get()));
  EVP_PKEY *none = nullptr;
  // Initialising is not enough: with no parameter set chosen, generation has to fail. The context
  // stays usable and is given a set further down.
  EXPECT_EQ(0, EVP_PKEY_keygen(ctx.get(), &none));
  EXPECT_EQ(kNoParametersSet, TakeError());
  // A signature parameter set is a valid NID but not a KEM one, so it must be refused.
  EXPECT_EQ(0, EVP_PKEY_CTX_kem_set_params(ctx.get(), NID_ML_DSA_44));
  EXPECT_EQ(kUnsupportedAlgorithm, TakeError());
  // A KEM context has no copy.
  EXPECT_EQ(nullptr, EVP_PKEY_CTX_dup(ctx.get()));
  // The reason for the refused copy is not pinned, so the queue is emptied to keep it out of the
  // next TakeError check.
  ERR_clear_error();

  UniquePkey key = KemKeygen(NID_MLKEM768);
  ASSERT_TRUE(key);
  EXPECT_EQ(EVP_PKEY_KEM, EVP_PKEY_id(key.get()));
  EXPECT_EQ(NID_MLKEM768, EVP_PKEY_kem_get_type(key.get()));
  // ML-KEM-768 has rank 3: the public key takes 384 * 3 + 32 = 1184 bytes and the expanded secret
  // key 768 * 3 + 96 = 2400.
  EXPECT_EQ(1184u, RawPublic(key.get()).size());
  EXPECT_EQ(2400u, RawPrivate(key.get()).size());
  UniqueCtx on_key(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_TRUE(on_key);
  // A context made on a key takes its parameter set from that key, so even a valid KEM set is
  // refused here.
  EXPECT_EQ(0, EVP_PKEY_CTX_kem_set_params(on_key.get(), NID_MLKEM512));
  EXPECT_EQ(kInvalidOperation, TakeError());

  // Encapsulation: sizes, a missing buffer, a short buffer, then a round trip.
  size_t ct_len = 0, ss_len = 0;
  // With both output buffers null the call only reports sizes. The ciphertext is 32 * (10 * 3 + 4)
  // = 1088 bytes, and the shared secret is 32 bytes for every set.
  ASSERT_EQ(1, EVP_PKEY_encapsulate(on_key.get(), nullptr, &ct_len, nullptr, &ss_len));
  EXPECT_EQ(1088u, ct_len);
  EXPECT_EQ(32u, ss_len);
  Bytes ct(ct_len), ss(ss_len), ss2(32);
  // One null buffer out of two is an error, not a size query.
  EXPECT_EQ(0, EVP_PKEY_encapsulate(on_key.get(), nullptr, &ct_len, ss.data(), &ss_len));
  EXPECT_EQ(kMissingParameters, TakeError());
  // One byte under 1088. It has its own variable so that ct_len still holds the full capacity for
  // the successful call below.
  size_t short_ct = 1087;
  EXPECT_EQ(0, EVP_PKEY_encapsulate(on_key.get(), ct.data(), &short_ct, ss.data(), &ss_len));
  EXPECT_EQ(kBufferTooSmall, TakeError());
  // A missing length pointer must fail; only the return value is checked, so the queue is cleared
  // afterwards.
  EXPECT_EQ(0, EVP_PKEY_encapsulate(on_key.get(), ct.data(), nullptr, ss.data(), &ss_len));
  ERR_clear_error();
  ASSERT_EQ(1, EVP_PKEY_encapsulate(on_key.get(), ct.data(), &ct_len, ss.data(), &ss_len));
  size_t ss2_len = 0;
  // The query also sets ss2_len to 32, which the following calls need as the capacity of the
  // output buffer.
  ASSERT_EQ(1, EVP_PKEY_decapsulate(on_key.get(), nullptr, &ss2_len, ct.data(), ct.size()));
  EXPECT_EQ(32u, ss2_len);
  // A ciphertext of the wrong length is reported as an invalid size, distinct from the error for
  // an output buffer that is too small.
  EXPECT_EQ(0, EVP_PKEY_decapsulate(on_key.get(), ss2.data(), &ss2_len, ct.data(), 1087));
  EXPECT_EQ(kInvalidBufferSize, TakeError());
  ASSERT_EQ(1, EVP_PKEY_decapsulate(on_key.get(), ss2.data(), &ss2_len, ct.data(), ct.size()));
  EXPECT_EQ(Hex(ss), Hex(ss2));

  // A public-only key encapsulates but cannot decapsulate.
  UniquePkey pub_only(
      EVP_PKEY_kem_new_raw_public_key(NID_MLKEM768, RawPublic(key.get()).data(), 1184));
  // The raw bytes came from a temporary vector that is already gone, so the key has to hold its
  // own copy for the calls below to work.
  ASSERT_TRUE(pub_only);
  UniqueCtx pub_ctx(EVP_PKEY_CTX_new(pub_only.get(), nullptr));
  // This overwrites the earlier ciphertext and secret. The ciphertext is valid, so the
  // decapsulation below fails for want of a secret key and not because of its input.
  EXPECT_EQ(1, EVP_PKEY_encapsulate(pub_ctx.get(), ct.data(), &ct_len, ss.data(), &ss_len));
  EXPECT_EQ(0, EVP_PKEY_decapsulate(pub_ctx.get(), ss2.data(), &ss2_len, ct.data(), ct.size()));
  EXPECT_EQ(kNoKeySet, TakeError());
  // A context without a key has nothing to encapsulate to.
  ASSERT_EQ(1, EVP_PKEY_CTX_kem_set_params(ctx.get(), NID_MLKEM768));
  EXPECT_EQ(0, EVP_PKEY_encapsulate(ctx.get(), ct.data(), &ct_len, ss.data(), &ss_len));
  EXPECT_EQ(kOperationNotInitialized, TakeError());

  // Seeded generation and encapsulation give the npm implementation's keys and secrets, and
  // its decapsulation recovers ours.
  const Bytes seed = kryptal_test::RandomBytes(64, 24109);
  const Bytes m = kryptal_test::RandomBytes(32, 24110);
  std::string requests;
  // Each pair links the library's NID to the number that names the set in the request text.
  const int sets[][2] = {{NID_MLKEM512, 512}, {NID_MLKEM768, 768}, {NID_MLKEM1024, 1024}};
  std::vector<UniquePkey> keys;
  std::vector<Bytes> cts, sss;
  for (const auto &set : sets) {
    SCOPED_TRACE(set[1]);
    UniquePkey k = KemFromSeed(set[0], seed);
    ASSERT_TRUE(k);
    // A second key from the same seed must be byte-identical, which shows that generation is
    // deterministic without help from the other implementation.
    UniquePkey again = KemFromSeed(set[0], seed);
    ASSERT_TRUE(again);
    EXPECT_EQ(Hex(RawPrivate(k.get())), Hex(RawPrivate(again.get())));
    UniqueCtx c(EVP_PKEY_CTX_new(k.get(), nullptr));
    size_t c_len = 0, s_len = 0, m_len = 0;
    // The deterministic form reports a third size, the number of random bytes it expects.
    ASSERT_EQ(1, EVP_PKEY_encapsulate_deterministic(c.get(), nullptr, &c_len, nullptr, &s_len,
                                                     nullptr, &m_len));
    EXPECT_EQ(32u, m_len);
    Bytes cbuf(c_len), sbuf(s_len);
    // The randomness length is read through the pointer, so 31 must be refused although the buffer
    // really holds 32 bytes. It is set back to 32 before the valid call.
    m_len = 31;
    EXPECT_EQ(0, EVP_PKEY_encapsulate_deterministic(c.get(), cbuf.data(), &c_len, sbuf.data(),
                                                     &s_len, m.data(), &m_len));
    EXPECT_EQ(kInvalidParameters, TakeError());
    m_len = 32;
    ASSERT_EQ(1, EVP_PKEY_encapsulate_deterministic(c.get(), cbuf.data(), &c_len, sbuf.data(),
                                                     &s_len, m.data(), &m_len));
    requests += std::to_string(set[1]) + " keygen " + Hex(seed) + "\n";
    requests += std::to_string(set[1]) + " encaps " + Hex(RawPublic(k.get())) + " " + Hex(m) +
                "\n";
    // Keys, ciphertexts and secrets are pushed together so that one index finds all three when the
    // answers arrive.
    keys.push_back(std::move(k));
    cts.push_back(cbuf);
    sss.push_back(sbuf);
  }
  // All requests go through one process run. Three sets with two lines each give six answers, and
  // the count is asserted before any is indexed.
  const auto answers = Noble(requests);
  ASSERT_EQ(6u, answers.size());
  for (size_t i = 0; i < 3; i++) {
    SCOPED_TRACE(sets[i][1]);
    const auto [pk, sk] = Split2(answers[2 * i]);
    EXPECT_EQ(pk, Hex(RawPublic(keys[i].get())));
    EXPECT_EQ(sk, Hex(RawPrivate(keys[i].get())));
    const auto [c, s] = Split2(answers[2 * i + 1]);
    EXPECT_EQ(c, Hex(cts[i]));
    EXPECT_EQ(s, Hex(sss[i]));
  }

  // A seed of the wrong length, and the size query.
  UniqueCtx gen(EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr));
  ASSERT_EQ(1, EVP_PKEY_keygen_init(gen.get()));
  ASSERT_EQ(1, EVP_PKEY_CTX_kem_set_params(gen.get(), NID_MLKEM768));
  size_t seed_len = 0;
  // Null key and seed pointers turn the call into a query for the seed length.
  ASSERT_EQ(1, EVP_PKEY_keygen_deterministic(gen.get(), nullptr, nullptr, &seed_len));
  EXPECT_EQ(64u, seed_len);
  seed_len = 63;
  EVP_PKEY *out = nullptr;
  EXPECT_EQ(0, EVP_PKEY_keygen_deterministic(gen.get(), &out, seed.data(), &seed_len));
  EXPECT_EQ(kInvalidParameters, TakeError());
  // A refused generation must leave the caller's key pointer untouched.
  EXPECT_EQ(nullptr, out);
}

// Raw-key constructors and the key check with its pairwise test.
TEST(EvpKemTest, RawKeysAndKeyCheck) {
  // Two unrelated keys of one set: the second supplies a secret key of the right size that does
  // not belong to the first one's public key.
  UniquePkey a = KemKeygen(NID_MLKEM768), b = KemKeygen(NID_MLKEM768);
  ASSERT_TRUE(a && b);
  const Bytes pub_a = RawPublic(a.get()), priv_a = RawPrivate(a.get());
  const Bytes priv_b = RawPrivate(b.get());

  EXPECT_EQ(nullptr, EVP_PKEY_kem_new_raw_public_key(NID_MLKEM768, pub_a.data(), 1183));
  EXPECT_EQ(kInvalidBufferSize, TakeError());
  // The bytes are a sound ML-KEM-768 secret key, but ML-KEM-512 expects 768 * 2 + 96 = 1632 bytes,
  // so the length alone rules them out.
  EXPECT_EQ(nullptr, EVP_PKEY_kem_new_raw_secret_key(NID_MLKEM512, priv_a.data(), 2400));
  EXPECT_EQ(kInvalidBufferSize, TakeError());
  // The length is right and only the pointer is missing; the reason is not pinned, hence the
  // cleared queue.
  EXPECT_EQ(nullptr, EVP_PKEY_kem_new_raw_public_key(NID_MLKEM768, nullptr, 1184));
  ERR_clear_error();
  EXPECT_EQ(nullptr, EVP_PKEY_kem_new_raw_public_key(12345, pub_a.data(), 1184));
  EXPECT_EQ(kUnsupportedAlgorithm, TakeError());

  UniquePkey whole(EVP_PKEY_kem_new_raw_key(NID_MLKEM768, pub_a.data(), pub_a.size(),
                                            priv_a.data(), priv_a.size()));
  ASSERT_TRUE(whole);
  // EVP_PKEY_cmp gives 1 for equal keys and 0 for different ones. Both are checked, so a
  // comparison that accepted everything would be caught.
  EXPECT_EQ(1, EVP_PKEY_cmp(whole.get(), a.get()));
  EXPECT_EQ(0, EVP_PKEY_cmp(whole.get(), b.get()));
  EXPECT_EQ(1, EVP_PKEY_kem_check_key(whole.get()));
  // The same check is reached a second way, through a context, which can also check the public
  // half alone.
  UniqueCtx check(EVP_PKEY_CTX_new(whole.get(), nullptr));
  EXPECT_EQ(1, EVP_PKEY_check(check.get()));
  EXPECT_EQ(1, EVP_PKEY_public_check(check.get()));

  // Another key's secret fails the pairwise test.
  UniquePkey mixed(EVP_PKEY_kem_new_raw_key(NID_MLKEM768, pub_a.data(), pub_a.size(),
                                            priv_b.data(), priv_b.size()));
  // The constructor accepts halves that do not match; the mismatch shows up only when the key is
  // checked.
  ASSERT_TRUE(mixed);
  EXPECT_EQ(0, EVP_PKEY_kem_check_key(mixed.get()));
  EXPECT_EQ(kKemPctFailed, TakeError());

  // A public key with a coefficient of q or more, and a secret key whose hash of the public
  // key is wrong.
  Bytes bad_pub = pub_a;
  // Coefficients are packed in 12 bits: the first is byte 0 plus the low four bits of byte 1
  // shifted up by 8. These two lines make it 0xfff = 4095, above the largest allowed value of
  // 3328. The high bits of byte 1 belong to the next coefficient and are kept.
  bad_pub[0] = 0xff;
  bad_pub[1] |= 0x0f;
  UniquePkey bad(EVP_PKEY_kem_new_raw_public_key(NID_MLKEM768, bad_pub.data(), bad_pub.size()));
  // Import succeeds even with the coefficient out of range; the public check is what refuses it.
  ASSERT_TRUE(bad);
  UniqueCtx bad_check(EVP_PKEY_CTX_new(bad.get(), nullptr));
  EXPECT_EQ(0, EVP_PKEY_public_check(bad_check.get()));
  EXPECT_EQ(kInvalidPublicKey, TakeError());
  Bytes bad_priv = priv_a;
  // The secret key ends with the 32-byte hash of the public key and a 32-byte rejection value. The
  // hash covers offsets 2336 to 2367, and 2400 - 40 = 2360 falls inside it.
  bad_priv[2400 - 40] ^= 1;  // inside H(ek)
  UniquePkey bad2(EVP_PKEY_kem_new_raw_key(NID_MLKEM768, pub_a.data(), pub_a.size(),
                                           bad_priv.data(), bad_priv.size()));
  ASSERT_TRUE(bad2);
  EXPECT_EQ(0, EVP_PKEY_kem_check_key(bad2.get()));
  EXPECT_EQ(kInvalidPrivateKey, TakeError());

  // A public-only key passes the public check, not the full one.
  UniquePkey pub(EVP_PKEY_kem_new_raw_public_key(NID_MLKEM768, pub_a.data(), pub_a.size()));
  ASSERT_TRUE(pub);
  UniqueCtx pub_check(EVP_PKEY_CTX_new(pub.get(), nullptr));
  EXPECT_EQ(1, EVP_PKEY_public_check(pub_check.get()));
  EXPECT_EQ(0, EVP_PKEY_check(pub_check.get()));
  EXPECT_EQ(kMissingPrivateKey, TakeError());
  // The direct check also needs both halves. Its error is not pinned here, so the queue is
  // cleared.
  EXPECT_EQ(0, EVP_PKEY_kem_check_key(pub.get()));
  ERR_clear_error();

  // Secret-only keys decapsulate what the public key encapsulated.
  UniquePkey secret(EVP_PKEY_kem_new_raw_secret_key(NID_MLKEM768, priv_a.data(), 2400));
  ASSERT_TRUE(secret);
  // Each side gets a context on a key holding just its own half, so the round trip shows that
  // neither operation needs the other half.
  UniqueCtx enc(EVP_PKEY_CTX_new(pub.get(), nullptr)), dec(EVP_PKEY_CTX_new(secret.get(), nullptr));
  Bytes ct(1088), ss(32), ss2(32);
  size_t ct_len = ct.size(), ss_len = 32, ss2_len = 32;
  ASSERT_EQ(1, EVP_PKEY_encapsulate(enc.get(), ct.data(), &ct_len, ss.data(), &ss_len));
  ASSERT_EQ(1, EVP_PKEY_decapsulate(dec.get(), ss2.data(), &ss2_len, ct.data(), ct_len));
  EXPECT_EQ(Hex(ss), Hex(ss2));

  // The first 32 bytes of the ML-KEM key merely serve as raw input for a key of another type; they
  // are not meant to be a matching Ed25519 key.
  UniquePkey ed(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub_a.data(), 32));
  EXPECT_EQ(0, EVP_PKEY_kem_check_key(ed.get()));
  EXPECT_EQ(kExpectingKemKey, TakeError());
}

// Wraps |inner| as PKCS#8 version 0 of the algorithm OID |oid|.
Bytes Pkcs8(const Bytes &oid, const Bytes &inner) {
  // Builds the structure by hand instead of through the marshal functions, so it can serve as the
  // expected value for them. The inner bytes go in unchecked, which also allows malformed bodies.
  CBB cbb, seq, alg, obj, octets;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  EXPECT_TRUE(CBB_add_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE));
  EXPECT_TRUE(CBB_add_asn1_uint64(&seq, 0));
  EXPECT_TRUE(CBB_add_asn1(&seq, &alg, CBS_ASN1_SEQUENCE));
  EXPECT_TRUE(CBB_add_asn1(&alg, &obj, CBS_ASN1_OBJECT));
  EXPECT_TRUE(CBB_add_bytes(&obj, oid.data(), oid.size()));
  // Adding the next child to the outer sequence closes the algorithm element, so the order of
  // these calls is the order in the DER. No parameters follow the OID.
  EXPECT_TRUE(CBB_add_asn1(&seq, &octets, CBS_ASN1_OCTETSTRING));
  EXPECT_TRUE(CBB_add_bytes(&octets, inner.data(), inner.size()));
  uint8_t *der = nullptr;
  size_t len = 0;
  EXPECT_TRUE(CBB_finish(&cbb, &der, &len));
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

// A DER element of |tag| (one byte) around |body|.
Bytes Tlv(uint8_t tag, const Bytes &body) {
  CBB cbb, inner;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  // Only 0x30 and 0x80 are told apart; any other tag becomes an OCTET STRING. A body with a
  // different tag has to be spelled out as raw bytes, as the bad-input tables do.
  EXPECT_TRUE(CBB_add_asn1(&cbb, &inner,
                           tag == 0x30   ? CBS_ASN1_SEQUENCE
                           : tag == 0x80 ? CBS_ASN1_CONTEXT_SPECIFIC | 0
                                         : CBS_ASN1_OCTETSTRING));
  EXPECT_TRUE(CBB_add_bytes(&inner, body.data(), body.size()));
  uint8_t *der = nullptr;
  size_t len = 0;
  EXPECT_TRUE(CBB_finish(&cbb, &der, &len));
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

// The first argument is taken by value, so appending does not change the caller's vector.
Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A SubjectPublicKeyInfo of |oid| with the raw |params| after it and |key|.
Bytes Spki(const Bytes &oid, const Bytes &params, const Bytes &key) {
  CBB cbb, seq, alg, obj, bits;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  EXPECT_TRUE(CBB_add_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE));
  EXPECT_TRUE(CBB_add_asn1(&seq, &alg, CBS_ASN1_SEQUENCE));
  EXPECT_TRUE(CBB_add_asn1(&alg, &obj, CBS_ASN1_OBJECT));
  EXPECT_TRUE(CBB_add_bytes(&obj, oid.data(), oid.size()));
  // The bytes are added after the OID as they stand. An empty vector leaves the parameters absent,
  // while 05 00 adds an explicit NULL.
  EXPECT_TRUE(CBB_add_bytes(&alg, params.data(), params.size()));
  EXPECT_TRUE(CBB_add_asn1(&seq, &bits, CBS_ASN1_BITSTRING));
  // A BIT STRING starts with the count of unused bits in its last byte, which is 0 for whole
  // bytes.
  EXPECT_TRUE(CBB_add_u8(&bits, 0));
  EXPECT_TRUE(CBB_add_bytes(&bits, key.data(), key.size()));
  uint8_t *der = nullptr;
  size_t len = 0;
  EXPECT_TRUE(CBB_finish(&cbb, &der, &len));
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

// ML-KEM SubjectPublicKeyInfo and the seed and expanded PKCS#8 forms.
TEST(EvpKemTest, KeyCodecs) {
  const Bytes seed = kryptal_test::RandomBytes(64, 25149);
  const struct {
    int nid;
    const char *oid_text;
    const char *oid_hex;
  } kSets[] = {
      {NID_MLKEM512, "2.16.840.1.101.3.4.4.1", "608648016503040401"},
      {NID_MLKEM768, "2.16.840.1.101.3.4.4.2", "608648016503040402"},
      {NID_MLKEM1024, "2.16.840.1.101.3.4.4.3", "608648016503040403"},
  };
  for (const auto &set : kSets) {
    SCOPED_TRACE(set.oid_text);
    UniquePkey key = KemFromSeed(set.nid, seed);
    ASSERT_TRUE(key);
    const Bytes spki = Encode(EVP_marshal_public_key, key.get());
    const Bytes pkcs8 = Encode(EVP_marshal_private_key, key.get());
    // Equality with a single line also shows that the structure holds exactly one OID.
    EXPECT_EQ(std::string(set.oid_text) + "\n", AsnOids(spki));
    EXPECT_EQ(std::string(set.oid_text) + "\n", AsnOids(pkcs8));
    // The seed form is what is written, and what is read back.
    EXPECT_EQ(Hex(Pkcs8(FromHex(set.oid_hex), Tlv(0x80, seed))), Hex(pkcs8));
    UniquePkey pub(ParsePublic(spki));
    ASSERT_TRUE(pub);
    EXPECT_EQ(1, EVP_PKEY_cmp(pub.get(), key.get()));
    // Encoding the parsed key again must reproduce the input byte for byte.
    EXPECT_EQ(Hex(spki), Hex(Encode(EVP_marshal_public_key, pub.get())));
    UniquePkey priv(ParsePrivate(pkcs8));
    ASSERT_TRUE(priv);
    EXPECT_EQ(Hex(pkcs8), Hex(Encode(EVP_marshal_private_key, priv.get())));
    // The seed must survive parsing; without it the key could not be written in seed form again.
    size_t seed_len = 0;
    ASSERT_EQ(1, EVP_PKEY_get_private_seed(priv.get(), nullptr, &seed_len));
    Bytes got(seed_len);
    ASSERT_EQ(1, EVP_PKEY_get_private_seed(priv.get(), got.data(), &seed_len));
    EXPECT_EQ(Hex(seed), Hex(got));

    // The expanded form is written back expanded and carries no public key.
    const Bytes expanded =
        Pkcs8(FromHex(set.oid_hex), Tlv(0x04, RawPrivate(key.get())));
    // This form gives the key a secret but no seed. Both facts show below: the public encoding and
    // the seed query each fail with the same error.
    UniquePkey exp(ParsePrivate(expanded));
    ASSERT_TRUE(exp);
    EXPECT_EQ(Hex(expanded), Hex(Encode(EVP_marshal_private_key, exp.get())));
    // Encode returns an empty vector on failure and leaves the reason for the next line.
    EXPECT_TRUE(Encode(EVP_marshal_public_key, exp.get()).empty());
    EXPECT_EQ(kNotSupportedForKeyType, TakeError());
    EXPECT_EQ(0, EVP_PKEY_get_private_seed(exp.get(), nullptr, &seed_len));
    EXPECT_EQ(kNotSupportedForKeyType, TakeError());
  }

  // Bad lengths and forms, the bare arc OID and parameters.
  const Bytes oid768 = FromHex("608648016503040402");
  // Each entry breaks one thing: a seed one byte short, an expanded key one byte short, a sequence
  // that does not hold two octet strings, a seed element that announces 64 bytes but has none, and
  // an OID without its last arc. Only wrong lengths count as size errors; the rest fail to decode.
  const struct {
    Bytes der;
    uint32_t error;
  } kBad[] = {
      {Pkcs8(oid768, Tlv(0x80, Bytes(63))), kInvalidBufferSize},
      {Pkcs8(oid768, Tlv(0x04, Bytes(2399))), kInvalidBufferSize},
      {Pkcs8(oid768, Tlv(0x30, Bytes(64))), kDecodeError},
      {Pkcs8(oid768, Bytes{0x80, 0x40}), kDecodeError},
      {Pkcs8(FromHex("6086480165030404"), Tlv(0x80, seed)), kDecodeError},
  };
  for (const auto &bad : kBad) {
    SCOPED_TRACE(Hex(bad.der).substr(0, 60));
    UniquePkey none(ParsePrivate(bad.der));
    EXPECT_FALSE(none);
    EXPECT_EQ(bad.error, TakeError());
  }
  UniquePkey key = KemFromSeed(NID_MLKEM768, seed);
  const Bytes pub = RawPublic(key.get());
  // A control case: the same builder with nothing altered is accepted, so the refusals below come
  // from the alterations.
  UniquePkey good(ParsePublic(Spki(oid768, {}, pub)));
  EXPECT_TRUE(good);
  // The last entry puts an ML-KEM-768 key under the ML-KEM-512 OID. The OID decides the expected
  // length, 384 * 2 + 32 = 800 bytes, so 1184 bytes are refused.
  const struct {
    Bytes der;
    uint32_t error;
  } kBadSpki[] = {
      {Spki(FromHex("6086480165030404"), {}, pub), kDecodeError},
      {Spki(oid768, {0x05, 0x00}, pub), kDecodeError},
      {Spki(oid768, {}, Bytes(pub.begin(), pub.end() - 1)), kInvalidBufferSize},
      {Spki(FromHex("608648016503040401"), {}, pub), kInvalidBufferSize},
  };
  for (const auto &bad : kBadSpki) {
    SCOPED_TRACE(Hex(bad.der).substr(0, 40));
    UniquePkey none(ParsePublic(bad.der));
    EXPECT_FALSE(none);
    EXPECT_EQ(bad.error, TakeError());
  }
}

// Follows the order of KemKeygen with the signature key type and its own parameter call; null
// means some step failed.
UniquePkey MldsaKeygen(int nid) {
  UniqueCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_PQDSA, nullptr));
  EVP_PKEY *key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_pqdsa_set_params(ctx.get(), nid) != 1 ||
      EVP_PKEY_keygen(ctx.get(), &key) != 1) {
    return nullptr;
  }
  return UniquePkey(key);
}

// M' of the pure form: 0, the context length, the context, the message.
Bytes MessagePrime(const Bytes &ctx, const Bytes &msg) {
  // The length takes one byte, so a context can have at most 255 bytes. With a 2-byte context and
  // a 3-byte message the result is 0, 2, the context and the message, 7 bytes in all.
  Bytes out = {0, uint8_t(ctx.size())};
  out.insert(out.end(), ctx.begin(), ctx.end());
  out.insert(out.end(), msg.begin(), msg.end());
  return out;
}

// ML-DSA-44 through the key contexts: message-representative signing, digest-sign with a
// context string, both verified by the reference; keys from a seed equal the reference's.
TEST(EvpMldsaTest, SigningMatchesReference) {
  UniqueCtx gen(EVP_PKEY_CTX_new_id(EVP_PKEY_PQDSA, nullptr));
  ASSERT_TRUE(gen);
  ASSERT_EQ(1, EVP_PKEY_keygen_init(gen.get()));
  EVP_PKEY *none = nullptr;
  EXPECT_EQ(0, EVP_PKEY_keygen(gen.get(), &none));
  EXPECT_EQ(kNoParametersSet, TakeError());
  // Keys of every set sign and verify their own messages.
  for (const int nid : {NID_ML_DSA_44, NID_ML_DSA_65, NID_ML_DSA_87}) {
    UniquePkey k = MldsaKeygen(nid);
    ASSERT_TRUE(k);
    const Bytes m = {1, 2, 3};
    UniqueMdCtx s(EVP_MD_CTX_new()), v(EVP_MD_CTX_new());
    size_t len = 0;
    // No digest is passed, because ML-DSA hashes the message itself; a digest is refused further
    // down.
    ASSERT_EQ(1, EVP_DigestSignInit(s.get(), nullptr, nullptr, nullptr, k.get()));
    // A null signature buffer asks for the length, which must agree with EVP_PKEY_size.
    ASSERT_EQ(1, EVP_DigestSign(s.get(), nullptr, &len, m.data(), m.size()));
    EXPECT_EQ(size_t(EVP_PKEY_size(k.get())), len);
    Bytes sg(len);
    ASSERT_EQ(1, EVP_DigestSign(s.get(), sg.data(), &len, m.data(), m.size()));
    ASSERT_EQ(1, EVP_DigestVerifyInit(v.get(), nullptr, nullptr, nullptr, k.get()));
    EXPECT_EQ(1, EVP_DigestVerify(v.get(), sg.data(), len, m.data(), m.size()));
  }
  // The copy keeps the parameter set.
  ASSERT_EQ(1, EVP_PKEY_CTX_pqdsa_set_params(gen.get(), NID_ML_DSA_44));
  // The parameter set was chosen on the original only, so generating from the copy without setting
  // it again shows that it was carried over.
  UniqueCtx dup(EVP_PKEY_CTX_dup(gen.get()));
  ASSERT_TRUE(dup);
  EVP_PKEY *from_dup = nullptr;
  ASSERT_EQ(1, EVP_PKEY_keygen(dup.get(), &from_dup));
  UniquePkey key(from_dup);
  EXPECT_EQ(NID_ML_DSA_44, EVP_PKEY_pqdsa_get_type(key.get()));
  // The size is the length of a signature, while the bit count is that of the public key: 8 * 1312
  // = 10496.
  EXPECT_EQ(2420, EVP_PKEY_size(key.get()));
  EXPECT_EQ(8 * 1312, EVP_PKEY_bits(key.get()));
  const Bytes pk = RawPublic(key.get());
  ASSERT_EQ(1312u, pk.size());

  UniqueCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  // As with KEM keys, a context made on a key does not accept another parameter set.
  ASSERT_EQ(0, EVP_PKEY_CTX_pqdsa_set_params(ctx.get(), NID_ML_DSA_65));
  EXPECT_EQ(kInvalidOperation, TakeError());
  ASSERT_EQ(1, EVP_PKEY_sign_init(ctx.get()));
  const Bytes msg = kryptal_test::RandomBytes(100, 25109);
  const Bytes context = kryptal_test::RandomBytes(255, 25110);

  // The representative is computed by the reference from M' with no context.
  const auto mu_answer = MldsaRef("mu 44 " + Hex(pk) + " " + Hex(MessagePrime({}, msg)) + "\n");
  ASSERT_EQ(1u, mu_answer.size());
  const Bytes mu = FromHex(mu_answer[0]);
  ASSERT_EQ(64u, mu.size());
  size_t sig_len = 0;
  ASSERT_EQ(1, EVP_PKEY_sign(ctx.get(), nullptr, &sig_len, mu.data(), mu.size()));
  EXPECT_EQ(2420u, sig_len);
  Bytes sig(sig_len);
  // One byte short of a signature, kept in its own variable so that sig_len remains valid for the
  // real call.
  size_t short_len = 2419;
  EXPECT_EQ(0, EVP_PKEY_sign(ctx.get(), sig.data(), &short_len, mu.data(), mu.size()));
  EXPECT_EQ(kBufferTooSmall, TakeError());
  // The input must be exactly 64 bytes; a 32-byte digest is not taken in its place.
  EXPECT_EQ(0, EVP_PKEY_sign(ctx.get(), sig.data(), &sig_len, mu.data(), 32));
  EXPECT_EQ(kInvalidBufferSize, TakeError());
  ASSERT_EQ(1, EVP_PKEY_sign(ctx.get(), sig.data(), &sig_len, mu.data(), mu.size()));
  EXPECT_EQ(2420u, sig_len);
  ASSERT_EQ(1, EVP_PKEY_verify_init(ctx.get()));
  EXPECT_EQ(1, EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), mu.data(), mu.size()));
  // One changed bit in a copy must make verification fail, while the intact signature is kept for
  // the reference to verify later.
  Bytes flipped = sig;
  flipped[10] ^= 1;
  EXPECT_EQ(0, EVP_PKEY_verify(ctx.get(), flipped.data(), flipped.size(), mu.data(), 64));
  EXPECT_EQ(kInvalidSignature, TakeError());

  // A context string rules out the representative forms.
  ASSERT_EQ(1, EVP_PKEY_sign_init(ctx.get()));
  ASSERT_EQ(1, EVP_PKEY_CTX_set_signature_context(ctx.get(), context.data(), context.size()));
  // The representative is already a hash over M', context included, so a context set separately
  // could no longer take effect and the call is refused.
  EXPECT_EQ(0, EVP_PKEY_sign(ctx.get(), sig.data(), &sig_len, mu.data(), mu.size()));
  EXPECT_EQ(kInvalidOperation, TakeError());
  const uint8_t *got_context = nullptr;
  size_t got_context_len = 0;
  // The returned pointer is borrowed from the key context and must not be freed.
  ASSERT_EQ(1, EVP_PKEY_CTX_get0_signature_context(ctx.get(), &got_context, &got_context_len));
  EXPECT_EQ(Hex(context), Hex(got_context, got_context_len));
  // One more than the 255 bytes that fit the length byte of M'; the context used above sits
  // exactly at that limit.
  Bytes too_long(256);
  EXPECT_EQ(0, EVP_PKEY_CTX_set_signature_context(ctx.get(), too_long.data(), 256));
  EXPECT_EQ(kInvalidParameters, TakeError());
  // Digests are not taken.
  EXPECT_EQ(0, EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()));
  EXPECT_EQ(kCommandNotSupported, TakeError());

  // Digest-sign of the whole message with a context string.
  UniqueMdCtx md(EVP_MD_CTX_new());
  EVP_PKEY_CTX *pctx = nullptr;
  // The returned key context belongs to the digest context and is freed with it. It exists to take
  // the context string, which must be set after initialising and before signing.
  ASSERT_EQ(1, EVP_DigestSignInit(md.get(), &pctx, nullptr, nullptr, key.get()));
  ASSERT_EQ(1, EVP_PKEY_CTX_set_signature_context(pctx, context.data(), context.size()));
  Bytes msig(2420);
  size_t msig_len = msig.size();
  ASSERT_EQ(1, EVP_DigestSign(md.get(), msig.data(), &msig_len, msg.data(), msg.size()));
  UniqueMdCtx vmd(EVP_MD_CTX_new());
  // The pointer now refers to the verifier's own key context, which knows nothing of the signer's
  // settings, so the same context string must be set again.
  ASSERT_EQ(1, EVP_DigestVerifyInit(vmd.get(), &pctx, nullptr, nullptr, key.get()));
  ASSERT_EQ(1, EVP_PKEY_CTX_set_signature_context(pctx, context.data(), context.size()));
  EXPECT_EQ(1, EVP_DigestVerify(vmd.get(), msig.data(), msig_len, msg.data(), msg.size()));
  UniqueMdCtx with_md(EVP_MD_CTX_new());
  EXPECT_EQ(0, EVP_DigestSignInit(with_md.get(), nullptr, EVP_sha256(), nullptr, key.get()));
  EXPECT_EQ(kCommandNotSupported, TakeError());

  // The reference verifies both signatures; from the seed it makes our keys.
  const Bytes seed = kryptal_test::RandomBytes(32, 25111);
  // This constructor takes either the 32-byte seed or the expanded key and tells them apart by
  // length.
  UniquePkey from_seed(EVP_PKEY_pqdsa_new_raw_private_key(NID_ML_DSA_44, seed.data(), 32));
  ASSERT_TRUE(from_seed);
  // The answers come back in request order. The third request checks the context-bound signature
  // against an empty context and must yield 0, showing that the context really enters the
  // signature.
  const auto answers = MldsaRef(
      "verify 44 " + Hex(pk) + " " + Hex(MessagePrime({}, msg)) + " " + Hex(sig) + "\n" +
      "verify 44 " + Hex(pk) + " " + Hex(MessagePrime(context, msg)) + " " + Hex(msig) + "\n" +
      "verify 44 " + Hex(pk) + " " + Hex(MessagePrime({}, msg)) + " " + Hex(msig) + "\n" +
      "keygen 44 " + Hex(seed) + "\n");
  ASSERT_EQ(4u, answers.size());
  EXPECT_EQ("1", answers[0]);
  EXPECT_EQ("1", answers[1]);
  EXPECT_EQ("0", answers[2]);
  const auto [ref_pk, ref_sk] = Split2(answers[3]);
  EXPECT_EQ(ref_pk, Hex(RawPublic(from_seed.get())));
  EXPECT_EQ(ref_sk, Hex(RawPrivate(from_seed.get())));

  // Raw imports: the expanded key gives the same public key; wrong lengths are refused.
  const Bytes sk = FromHex(ref_sk);
  // The expanded form holds no ready-made public key, yet the comparison below succeeds, so import
  // has to work it out from the secret parts.
  UniquePkey from_sk(EVP_PKEY_pqdsa_new_raw_private_key(NID_ML_DSA_44, sk.data(), sk.size()));
  ASSERT_TRUE(from_sk);
  EXPECT_EQ(1, EVP_PKEY_cmp(from_sk.get(), from_seed.get()));
  // 31 bytes match neither the seed nor the expanded length.
  EXPECT_EQ(nullptr, EVP_PKEY_pqdsa_new_raw_private_key(NID_ML_DSA_44, seed.data(), 31));
  EXPECT_EQ(kInvalidBufferSize, TakeError());
  EXPECT_EQ(nullptr, EVP_PKEY_pqdsa_new_raw_public_key(NID_ML_DSA_44, pk.data(), 1311));
  EXPECT_EQ(kInvalidBufferSize, TakeError());
  Bytes bad_sk = sk;
  // The last part of the expanded key is determined by the parts before it, so one flipped bit
  // makes the key inconsistent. The length is still right, hence a decode error and not a size
  // error.
  bad_sk[sk.size() - 1] ^= 1;  // inside t0
  EXPECT_EQ(nullptr,
            EVP_PKEY_pqdsa_new_raw_private_key(NID_ML_DSA_44, bad_sk.data(), bad_sk.size()));
  EXPECT_EQ(kDecodeError, TakeError());
  UniquePkey pub(EVP_PKEY_pqdsa_new_raw_public_key(NID_ML_DSA_44, pk.data(), pk.size()));
  ASSERT_TRUE(pub);
  EXPECT_EQ(1, EVP_PKEY_cmp(pub.get(), key.get()));
  // A public key signs nothing.
  UniqueCtx pub_ctx(EVP_PKEY_CTX_new(pub.get(), nullptr));
  // Initialising succeeds with a public key; the missing secret is noticed only when signing.
  ASSERT_EQ(1, EVP_PKEY_sign_init(pub_ctx.get()));
  EXPECT_EQ(0, EVP_PKEY_sign(pub_ctx.get(), sig.data(), &sig_len, mu.data(), mu.size()));
  EXPECT_EQ(kNoKeySet, TakeError());
  size_t raw_len = 0;
  // Even the size query fails when there is no private key.
  EXPECT_EQ(0, EVP_PKEY_get_raw_private_key(pub.get(), nullptr, &raw_len));
  EXPECT_EQ(kNotAPrivateKey, TakeError());
}

// ML-DSA SubjectPublicKeyInfo, the three PKCS#8 private-key forms, and printing.
TEST(EvpMldsaTest, KeyCodecsAndPrinting) {
  const Bytes seed = kryptal_test::RandomBytes(32, 25149);
  const struct {
    int nid;
    const char *oid_text;
    const char *oid_hex;
  } kSets[] = {
      {NID_ML_DSA_44, "2.16.840.1.101.3.4.3.17", "608648016503040311"},
      {NID_ML_DSA_65, "2.16.840.1.101.3.4.3.18", "608648016503040312"},
      {NID_ML_DSA_87, "2.16.840.1.101.3.4.3.19", "608648016503040313"},
  };
  for (const auto &set : kSets) {
    SCOPED_TRACE(set.oid_text);
    UniquePkey key(EVP_PKEY_pqdsa_new_raw_private_key(set.nid, seed.data(), seed.size()));
    ASSERT_TRUE(key);
    const Bytes oid = FromHex(set.oid_hex);
    const Bytes spki = Encode(EVP_marshal_public_key, key.get());
    const Bytes pkcs8 = Encode(EVP_marshal_private_key, key.get());
    EXPECT_EQ(std::string(set.oid_text) + "\n", AsnOids(spki));
    EXPECT_EQ(Hex(Pkcs8(oid, Tlv(0x80, seed))), Hex(pkcs8));
    // Comparing with the hand-built structure also shows that the algorithm carries no parameters.
    EXPECT_EQ(Hex(Spki(oid, {}, RawPublic(key.get()))), Hex(spki));
    UniquePkey pub(ParsePublic(spki));
    ASSERT_TRUE(pub);
    EXPECT_EQ(1, EVP_PKEY_cmp(pub.get(), key.get()));
    UniquePkey priv(ParsePrivate(pkcs8));
    ASSERT_TRUE(priv);
    // Equal expanded keys show that the parsed seed leads to the same key.
    EXPECT_EQ(Hex(RawPrivate(key.get())), Hex(RawPrivate(priv.get())));

    // Expanded alone: read, but with no seed it cannot be written.
    const Bytes sk = RawPrivate(key.get());
    UniquePkey expanded(ParsePrivate(Pkcs8(oid, Tlv(0x04, sk))));
    ASSERT_TRUE(expanded);
    // Unlike an expanded ML-KEM key, this one does have its public key after parsing.
    EXPECT_EQ(1, EVP_PKEY_cmp(expanded.get(), key.get()));
    // An expanded ML-KEM key is written back as it came; here the seed is needed, so encoding
    // fails.
    EXPECT_TRUE(Encode(EVP_marshal_private_key, expanded.get()).empty());
    EXPECT_EQ(kNotAPrivateKey, TakeError());
    // Both forms: written back in seed form; the two must agree.
    UniquePkey both(
        ParsePrivate(Pkcs8(oid, Tlv(0x30, Cat(Tlv(0x04, seed), Tlv(0x04, sk))))));
    // The combined form is a sequence of two octet strings, the seed first and the expanded key
    // second.
    ASSERT_TRUE(both);
    EXPECT_EQ(Hex(pkcs8), Hex(Encode(EVP_marshal_private_key, both.get())));
    // Changing one bit of the seed gives a seed that expands to a different key, so the two halves
    // contradict each other and the input is refused.
    Bytes other_seed = seed;
    other_seed[0] ^= 1;
    UniquePkey mismatch(
        ParsePrivate(Pkcs8(oid, Tlv(0x30, Cat(Tlv(0x04, other_seed), Tlv(0x04, sk))))));
    EXPECT_FALSE(mismatch);
    EXPECT_EQ(kDecodeError, TakeError());
  }

  const Bytes oid44 = FromHex("608648016503040311");
  UniquePkey key(EVP_PKEY_pqdsa_new_raw_private_key(NID_ML_DSA_44, seed.data(), seed.size()));
  const Bytes pk = RawPublic(key.get());
  // The flag picks the parser for each entry. Among the private ones, the sequence holding only a
  // seed lacks its second half, and 02 01 00 is an INTEGER, which is none of the three forms.
  const struct {
    Bytes der;
    bool is_private;
    uint32_t error;
  } kBad[] = {
      {Spki(FromHex("6086480165030403"), {}, pk), false, kDecodeError},
      {Spki(oid44, {0x05, 0x00}, pk), false, kDecodeError},
      {Spki(oid44, {}, Bytes(pk.begin(), pk.end() - 1)), false, kInvalidBufferSize},
      {Pkcs8(oid44, Tlv(0x80, Bytes(31))), true, kInvalidBufferSize},
      {Pkcs8(oid44, Tlv(0x04, Bytes(100))), true, kInvalidBufferSize},
      {Pkcs8(oid44, Tlv(0x30, Tlv(0x04, seed))), true, kDecodeError},
      {Pkcs8(oid44, Bytes{0x02, 0x01, 0x00}), true, kDecodeError},
      {Pkcs8(FromHex("6086480165030403"), Tlv(0x80, seed)), true, kDecodeError},
  };
  for (const auto &bad : kBad) {
    SCOPED_TRACE(Hex(bad.der).substr(0, 60));
    UniquePkey none(bad.is_private ? ParsePrivate(bad.der) : ParsePublic(bad.der));
    EXPECT_FALSE(none);
    EXPECT_EQ(bad.error, TakeError());
  }

  // Printing: the size in bits and the raw key, 15 bytes a line.
  UniquePkey key65(EVP_PKEY_pqdsa_new_raw_private_key(NID_ML_DSA_65, seed.data(), seed.size()));
  ASSERT_TRUE(key65);
  for (const bool is_private : {false, true}) {
    BIO *bio = BIO_new(BIO_s_mem());
    ASSERT_EQ(1, is_private ? EVP_PKEY_print_private(bio, key65.get(), 2, nullptr)
                            : EVP_PKEY_print_public(bio, key65.get(), 2, nullptr));
    const uint8_t *data = nullptr;
    size_t len = 0;
    BIO_mem_contents(bio, &data, &len);
    // The data pointer refers to memory owned by the BIO, so the text is copied before the BIO is
    // freed.
    const std::string text(reinterpret_cast<const char *>(data), len);
    BIO_free(bio);
    const Bytes raw = is_private ? RawPrivate(key65.get()) : RawPublic(key65.get());
    // The header line, then the hex block, which starts with a line break of its own.
    std::string expected =
        is_private ? "  Private-Key: (32256 bit)\n" : "  Public-Key: (15616 bit)\n";
    // The bit counts in the header are the raw lengths times 8: 1952 * 8 = 15616 and 4032 * 8 =
    // 32256. For the 1952 public bytes the loop makes 130 full lines and a last one of 2 bytes,
    // since 130 * 15 = 1950.
    for (size_t i = 0; i < raw.size(); i++) {
      if (i % 15 == 0) {
        expected += "\n      ";
      }
      // A colon follows every byte but the last, so full lines before the final one end in a
      // colon.
      expected += Hex(&raw[i], 1) + (i + 1 == raw.size() ? "" : ":");
    }
    expected += "\n";
    EXPECT_EQ(expected, text);
  }
  // A key with a type but neither parameter set nor key material must be refused by the functions
  // below.
  UniquePkey bare(EVP_PKEY_new());
  ASSERT_EQ(1, EVP_PKEY_set_type(bare.get(), EVP_PKEY_PQDSA));
  BIO *bio = BIO_new(BIO_s_mem());
  EXPECT_EQ(0, EVP_PKEY_print_public(bio, bare.get(), 0, nullptr));
  BIO_free(bio);
  // The print error is dropped so that the next check sees only what EVP_PKEY_size queues.
  ERR_clear_error();
  // The size has no separate failure value: 0 comes back and the reason is in the queue.
  EXPECT_EQ(0, EVP_PKEY_size(bare.get()));
  EXPECT_EQ(kNoParametersSet, TakeError());
}

}  // namespace

}  // namespace evp_pq_test
