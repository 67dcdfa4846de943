// Keys and key-operation contexts: creation and dispatch, the control commands, digest-sign
// (RSA and HMAC) and the RSA method's signatures, encryption and key generation, checked
// against the openssl command and python3's cryptography and hmac.

#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fipsmodule/evp/internal.h"
#include "rsa_test_util.h"
#include "test_util.h"

namespace {

// Runs a python3 script with |input| on its standard input; stdout and stderr together.
std::string RunPy(const std::string &script, const std::string &input, int *status) {
  // Static, so successive calls get s0.py/i0, s1.py/i1 and so on, and no call reads another's
  // files. The plain int relies on calls coming from one thread at a time.
  static int counter = 0;
  const auto dir = kryptal_test::TempDir("evp_py");
  const auto script_path = dir / ("s" + std::to_string(counter) + ".py");
  const auto in_path = dir / ("i" + std::to_string(counter));
  counter++;
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
  // file. A named stream still open at the RunCommand call could leave python3 reading a partial
  // script or input.
  std::ofstream(script_path) << script;
  std::ofstream(in_path) << input;
  // The paths are in single quotes so that the shell keeps them whole. With stderr merged in, a
  // python3 traceback ends up in the returned text, where the tests print it beside the failing
  // status.
  std::string out = kryptal_test::RunCommand(
      "/usr/bin/python3 '" + script_path.string() + "' < '" + in_path.string() + "' 2>&1", status);
  // The error_code overloads of remove report a failure through the argument instead of throwing,
  // so a file that can't be removed doesn't end the test.
  std::error_code ignored;
  std::filesystem::remove(script_path, ignored);
  std::filesystem::remove(in_path, ignored);
  return out;
}

using kryptal_test::FromHex;
using kryptal_test::Hex;
using kryptal_test::ReadFile;
using kryptal_test::RunCommand;
using kryptal_test::TakeError;
using kryptal_test::WriteFile;

// The deleters let a test leave early through an ASSERT without leaking. unique_ptr skips its
// deleter on null, so a failed creation can be held as well.
struct PkeyDeleter {
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct CtxDeleter {
  void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
// An EVP_PKEY_CTX handed out by EVP_DigestSignInit or EVP_DigestVerifyInit belongs to its
// EVP_MD_CTX and is freed with it. The tests therefore hold such a context as a raw pointer and
// never wrap it in UniqueCtx.
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
};
using UniquePkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using UniqueCtx = std::unique_ptr<EVP_PKEY_CTX, CtxDeleter>;
using UniqueMdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// The openssl key of |bits| bits as an EVP_PKEY of type 6, with its PEM path.
UniquePkey RsaPkey(int bits, std::string *pem = nullptr) {
  // One openssl key serves both sides: the library parses its DER form here, and the openssl
  // command reads the PEM file whose path goes out through |pem|. That shared key is what makes
  // byte-for-byte comparison of signatures possible.
  const auto &key = kryptal_test::OpensslKey(bits, 65537);
  if (pem != nullptr) {
    *pem = key.pem;
  }
  // A parse failure comes back as a null UniquePkey instead of a test failure, so callers check
  // the result with ASSERT_NE before using it.
  RSA *rsa = RSA_private_key_from_bytes(key.private_der.data(), key.private_der.size());
  if (rsa == nullptr) {
    return nullptr;
  }
  // The assignment hands |rsa| over to the envelope, so nothing here frees it. Callers that need
  // the RSA object to outlive the envelope must take a reference of their own, as EnvelopeBasics
  // does.
  UniquePkey pkey(EVP_PKEY_new());
  EVP_PKEY_assign_RSA(pkey.get(), rsa);
  return pkey;
}

// Uses EXPECT and not ASSERT because gtest's fatal assertions need a function that returns void.
// After a failed command the caller continues with whatever was printed, and the failure message
// carries both the command and its output.
std::string RunOk(const std::string &command) {
  int status = 0;
  std::string out = RunCommand(command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

const std::filesystem::path &Dir() {
  static kryptal_test::ScratchDir dir("evp_pkey");
  return dir.path();
}

std::string Path(const std::string &name) { return (Dir() / name).string(); }

// The error text pushed with the oldest queued error.
std::string ErrorData(uint32_t *code) {
  // The call fills these pointers with storage owned by the error queue. The text has to be copied
  // into |out| before ERR_clear_error runs, because clearing releases it.
  const char *file, *data;
  int line, flags;
  *code = ERR_get_error_line_data(&file, &line, &data, &flags);
  // Without ERR_FLAG_STRING the data isn't to be read as text, so an entry with no text gives an
  // empty string instead of a null pointer.
  std::string out = (flags & ERR_FLAG_STRING) != 0 && data != nullptr ? data : "";
  ERR_clear_error();
  return out;
}

TEST(EvpPkeyCtxTest, CreationByTypeAndKey) {
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_new_id(12345, nullptr), nullptr);
  uint32_t code;
  // ErrorData also fills |code|, so this check must stay before the one on |code|. The text names
  // the numeric type that was asked for.
  EXPECT_EQ(ErrorData(&code), "algorithm 12345");
  // Error codes are packed with the library in the top byte and the reason in the low bits: here
  // library 0x06, reason 0x80. Failures raised in RSA code further down carry 0x04 in the top byte
  // instead.
  EXPECT_EQ(code, 0x06000080u);
  for (int nid : {EVP_PKEY_RSA, EVP_PKEY_RSA_PSS, EVP_PKEY_HMAC}) {
    UniqueCtx ctx(EVP_PKEY_CTX_new_id(nid, nullptr));
    ASSERT_NE(ctx, nullptr) << nid;
    // The method table is read straight from the context through the internal header, which proves
    // that the lookup chose the entry for this type and not just any entry.
    EXPECT_EQ(ctx->method->pkey_id, nid);
  }
  // A key without a type makes no context and pushes nothing.
  UniquePkey empty(EVP_PKEY_new());
  EXPECT_EQ(EVP_PKEY_CTX_new(empty.get(), nullptr), nullptr);
  EXPECT_EQ(EVP_PKEY_CTX_new(nullptr, nullptr), nullptr);
  EXPECT_EQ(ERR_get_error(), 0u);
  // A null context gives 0 and queues an error, so the 0 can be told from a genuine progress
  // value.
  EXPECT_EQ(EVP_PKEY_CTX_get_keygen_info(nullptr, -1), 0);
  EXPECT_EQ(TakeError(), 0x0E000043u);
  UniqueCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  // Index -1 asks how many progress values there are instead of reading one. An RSA context has
  // two even before a generation is prepared.
  EXPECT_EQ(EVP_PKEY_CTX_get_keygen_info(ctx.get(), -1), 2);
}

TEST(EvpPkeyCtxTest, OperationAndControlChecks) {
  UniquePkey pkey = RsaPkey(2048);
  ASSERT_NE(pkey, nullptr);
  ERR_clear_error();
  {
    UniqueCtx ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
    // Control before any preparation.
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 0);
    EXPECT_EQ(TakeError(), 0x0600007Bu);
    // The context is prepared for verifying and then asked to sign. The buffer below has the full
    // 256 bytes of a 2048-bit signature, so the refusal can come from the operation alone and not
    // from the capacity.
    ASSERT_TRUE(EVP_PKEY_verify_init(ctx.get()));
    uint8_t sig[256];
    size_t sig_len = sizeof(sig);
    const uint8_t digest[32] = {1};
    EXPECT_FALSE(EVP_PKEY_sign(ctx.get(), sig, &sig_len, digest, sizeof(digest)));
    EXPECT_EQ(TakeError(), 0x0600007Eu);
    // Preparing again replaces the earlier operation on the same context; there is no need for a
    // new one.
    ASSERT_TRUE(EVP_PKEY_sign_init(ctx.get()));
    // The OAEP digest is an encryption setting, so a context prepared for signing refuses it. The
    // same code comes back at the end of this test, when RSA_pkey_ctx_ctrl is given an operation
    // that doesn't match.
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()), 0);
    EXPECT_EQ(TakeError(), 0x06000072u);

    // The text commands fail in two ways. A known name with a bad value, such as an unknown
    // digest, gives 0 and an error; an unknown name gives -2 and leaves the queue empty. Callers
    // that test only for zero would take -2 as success.
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "digest", "SHA256"), 1);
    const EVP_MD *md = nullptr;
    ASSERT_TRUE(EVP_PKEY_CTX_get_signature_md(ctx.get(), &md));
    EXPECT_EQ(md, EVP_sha256());
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "digest", "NO-SUCH-DIGEST"), 0);
    EXPECT_EQ(TakeError(), 0x0600006Fu);
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "no_such_name", "1"), -2);
    EXPECT_EQ(ERR_get_error(), 0u);
    // RSA derives nothing.
    EXPECT_FALSE(EVP_PKEY_derive_init(ctx.get()));
    EXPECT_EQ(TakeError(), 0x0600007Du);
  }

  // A context made from the type alone has no key to verify or encrypt with.
  {
    UniqueCtx bare(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    ASSERT_TRUE(EVP_PKEY_verify_init(bare.get()));
    // The contents and the short lengths don't matter: both calls report the same error code,
    // since the absent key stops them before the data is judged.
    const uint8_t sig[4] = {0}, digest[4] = {0};
    EXPECT_FALSE(EVP_PKEY_verify(bare.get(), sig, sizeof(sig), digest, sizeof(digest)));
    EXPECT_EQ(TakeError(), 0x06000078u);
    ASSERT_TRUE(EVP_PKEY_encrypt_init(bare.get()));
    uint8_t out[8];
    size_t out_len = sizeof(out);
    EXPECT_FALSE(EVP_PKEY_encrypt(bare.get(), out, &out_len, digest, sizeof(digest)));
    EXPECT_EQ(TakeError(), 0x06000078u);
  }

  // RSA_pkey_ctx_ctrl: a null context, and a context of another key type.
  EXPECT_EQ(RSA_pkey_ctx_ctrl(nullptr, -1, EVP_PKEY_CTRL_RSA_PADDING, 1, nullptr), 0);
  // The HMAC context is obtained through digest-sign, so |md_ctx| owns it and |hmac_ctx| is only
  // borrowed. It must not be used once |md_ctx| is gone.
  UniquePkey hmac_key(EVP_PKEY_new_mac_key(EVP_PKEY_HMAC, nullptr,
                                           reinterpret_cast<const uint8_t *>("k"), 1));
  UniqueMdCtx md_ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX *hmac_ctx = nullptr;
  ASSERT_TRUE(EVP_DigestSignInit(md_ctx.get(), &hmac_ctx, EVP_sha256(), nullptr,
                                 hmac_key.get()));
  // A context of another key type gives -1 and no error, while the null context above gives 0. The
  // operation argument -1 means that any prepared operation will do.
  EXPECT_EQ(RSA_pkey_ctx_ctrl(hmac_ctx, -1, EVP_PKEY_CTRL_RSA_PADDING, 1, nullptr), -1);
  EXPECT_EQ(ERR_get_error(), 0u);
  UniqueCtx rsa_ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_encrypt_init(rsa_ctx.get()));
  // With -1 the command goes through on a context prepared for encryption. The same command with
  // EVP_PKEY_OP_SIGN is refused below, because the named operation must include the one the
  // context was prepared for.
  EXPECT_EQ(RSA_pkey_ctx_ctrl(rsa_ctx.get(), -1, EVP_PKEY_CTRL_RSA_PADDING,
                              RSA_PKCS1_OAEP_PADDING, nullptr),
            1);
  EXPECT_EQ(RSA_pkey_ctx_ctrl(rsa_ctx.get(), EVP_PKEY_OP_SIGN, EVP_PKEY_CTRL_RSA_PADDING,
                              RSA_PKCS1_OAEP_PADDING, nullptr),
            0);
  EXPECT_EQ(TakeError(), 0x06000072u);
}

// A failed generation frees the key in the out-pointer, the caller's own included.
TEST(EvpPkeyCtxTest, FailedKeygenClearsTheOutPointer) {
  // Made from the type alone: generation needs settings but no existing key.
  UniqueCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  ASSERT_TRUE(EVP_PKEY_keygen_init(ctx.get()));
  ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 512));
  BIGNUM *e = BN_new();
  // An exponent of 1 is accepted as a setting and is refused only when the generation runs. That
  // places the failure inside EVP_PKEY_keygen, after it has taken hold of the out-pointer.
  ASSERT_TRUE(BN_set_word(e, 1));
  // On success the context takes ownership of |e|, which is why the test doesn't free it.
  ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_keygen_pubexp(ctx.get(), e));
  // The out-pointer starts with a real key and not null, so that the check on |out| shows the
  // caller's object being released and the pointer cleared. Freeing |out| afterwards would be a
  // double free if the pointer were left set.
  EVP_PKEY *out = EVP_PKEY_new();
  ERR_clear_error();
  EXPECT_FALSE(EVP_PKEY_keygen(ctx.get(), &out));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(TakeError(), 0x04000065u);
  // With nowhere to put the key the call fails without queueing an error, so the return value is
  // the sole sign of failure.
  EXPECT_FALSE(EVP_PKEY_keygen(ctx.get(), nullptr));
  EXPECT_EQ(ERR_get_error(), 0u);
}

// The method tables are built once: first contexts made on eight threads at once see the same
// tables. Run in a process of its own (below), so that these are the process's first contexts.
TEST(EvpPkeyCtxChildTest, DISABLED_FirstContextsOnThreads) {
  // The slots are allocated before any thread starts, and thread t writes slots t*3 to t*3+2
  // (thread 2 writes 6, 7 and 8). No two threads touch the same element and the vector never
  // grows, so no lock is needed.
  std::vector<const EVP_PKEY_METHOD *> seen(8 * 3);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      // A spin barrier: each thread counts itself in and waits until all eight have arrived.
      // Without it the first thread could finish building the tables before the last one started,
      // and the race would not be exercised.
      ready++;
      while (ready < 8) {
      }
      int i = 0;
      for (int nid : {EVP_PKEY_RSA, EVP_PKEY_RSA_PSS, EVP_PKEY_HMAC}) {
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(nid, nullptr);
        // A null context is stored as a null method, which then fails the comparison after the
        // join. The checks are left to the main thread.
        seen[t * 3 + i++] = ctx != nullptr ? ctx->method : nullptr;
        EVP_PKEY_CTX_free(ctx);
      }
    });
  }
  // Joining makes the writes to |seen| visible to this thread, so the comparisons below must come
  // after it.
  for (auto &th : threads) {
    th.join();
  }
  for (int t = 0; t < 8; t++) {
    EXPECT_EQ(seen[t * 3], EVP_PKEY_rsa_pkey_meth());
    EXPECT_EQ(seen[t * 3 + 1], EVP_PKEY_rsa_pss_pkey_meth());
    EXPECT_EQ(seen[t * 3 + 2], EVP_PKEY_hmac_pkey_meth());
  }
}

TEST(EvpPkeyCtxTest, ThreadsShareOneMethodTable) {
  int status = 0;
  // Runs this same test binary again with a filter for the one child test. Its DISABLED_ prefix
  // keeps it out of an ordinary run, where earlier tests would already have made contexts and
  // built the tables.
  const std::string out = RunCommand(
      "'" + kryptal_test::SelfExe() +
          "' --gtest_also_run_disabled_tests "
          "--gtest_filter=EvpPkeyCtxChildTest.DISABLED_FirstContextsOnThreads 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  // A gtest process whose filter matches nothing also exits with 0. Requiring one passed test
  // catches a child test that was renamed without the filter being changed.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(EvpPkeyTest, EnvelopeBasics) {
  UniquePkey pkey = RsaPkey(2048);
  ASSERT_NE(pkey, nullptr);
  EXPECT_EQ(EVP_PKEY_id(pkey.get()), EVP_PKEY_RSA);
  // The size is the length in bytes of the largest result: 2048 / 8 = 256 for this key.
  EXPECT_EQ(EVP_PKEY_size(pkey.get()), 256);
  EXPECT_EQ(EVP_PKEY_bits(pkey.get()), 2048);
  // A null RSA is refused quietly. Asking for a key of the wrong type, as the DSA getter does
  // next, returns null and queues an error.
  EXPECT_EQ(EVP_PKEY_assign_RSA(pkey.get(), nullptr), 0);
  EXPECT_EQ(ERR_get_error(), 0u);
  EXPECT_EQ(EVP_PKEY_get0_DSA(pkey.get()), nullptr);
  EXPECT_EQ(TakeError(), 0x0600006Cu);
  // A second reference keeps the key alive.
  RSA *rsa = EVP_PKEY_get1_RSA(pkey.get());
  // get1 added a reference, and the assignment passes that reference to |other|. Both envelopes
  // now share one RSA object, so dropping |pkey| below leaves it alive with one owner.
  UniquePkey other(EVP_PKEY_new());
  ASSERT_TRUE(EVP_PKEY_assign_RSA(other.get(), rsa));
  EXPECT_EQ(EVP_PKEY_cmp(pkey.get(), other.get()), 1);
  pkey.reset();
  EXPECT_EQ(EVP_PKEY_bits(other.get()), 2048);
  // A null key pointer is accepted when the length is 0, giving an HMAC key of no bytes. With a
  // length of 5 the same null pointer is refused below, without an error.
  UniquePkey hmac(EVP_PKEY_new_mac_key(EVP_PKEY_HMAC, nullptr, nullptr, 0));
  // The comparison has several outcomes that aren't equality: -1 here for keys of different types,
  // and -2 in the EC test for a key with no group. Test for == 1 and not for non-zero.
  EXPECT_EQ(EVP_PKEY_cmp(other.get(), hmac.get()), -1);
  EXPECT_EQ(EVP_PKEY_new_mac_key(EVP_PKEY_HMAC, nullptr, nullptr, 5), nullptr);
  EXPECT_EQ(ERR_get_error(), 0u);
  ERR_clear_error();
  // With a null key the call just looks the name up. A failed lookup by name has no number to
  // report, hence "algorithm 0" in the text.
  EXPECT_FALSE(EVP_PKEY_set_type_str(nullptr, "NO-SUCH", 7));
  uint32_t code;
  EXPECT_EQ(ErrorData(&code), "algorithm 0");
  EXPECT_EQ(code, 0x06000080u);
  // The lower-case name is found too, and the length is passed separately from the text.
  EXPECT_TRUE(EVP_PKEY_set_type_str(nullptr, "rsa", 3));
  // A type set without its key object answers 0 for its sizes.
  for (int type : {EVP_PKEY_RSA, EVP_PKEY_EC, EVP_PKEY_DSA, EVP_PKEY_DH}) {
    UniquePkey typed(EVP_PKEY_new());
    ASSERT_TRUE(EVP_PKEY_set_type(typed.get(), type));
    EXPECT_EQ(EVP_PKEY_size(typed.get()), 0) << type;
    EXPECT_EQ(EVP_PKEY_bits(typed.get()), 0) << type;
  }
  // An HMAC key has no public half, so there is no raw public form to build.
  EXPECT_EQ(EVP_PKEY_new_raw_public_key(EVP_PKEY_HMAC, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(TakeError(), 0x06000080u);
  EXPECT_STREQ(EVP_MD_get0_name(EVP_sha256()), "SHA256");
  EXPECT_EQ(EVP_MD_get_pkey_type(EVP_sha256()), 668);  // sha256WithRSAEncryption
}

// EC keys in the envelope: TLS key shares, parameter copying and comparison.
TEST(EvpPkeyTest, EcKeySharesAndParameters) {
  EC_KEY *key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  ASSERT_NE(key, nullptr);
  ASSERT_TRUE(EC_KEY_generate_key(key));
  UniquePkey pkey(EVP_PKEY_new());
  ASSERT_TRUE(EVP_PKEY_assign_EC_KEY(pkey.get(), key));
  EXPECT_EQ(EVP_PKEY_bits(pkey.get()), 256);
  // The size is the longest DER-encoded ECDSA signature. Each 32-byte integer may need a leading
  // zero, so it takes 2 + 33 bytes, and the sequence header adds 2: 2 + 2 * 35 = 72.
  EXPECT_EQ(EVP_PKEY_size(pkey.get()), 72);
  uint8_t *point = nullptr;
  const size_t len = EVP_PKEY_get1_tls_encodedpoint(pkey.get(), &point);
  // An uncompressed P-256 point is a marker byte and two 32-byte coordinates: 1 + 32 + 32 = 65.
  // The marker is the 0x04 checked next.
  ASSERT_EQ(len, 65u);
  EXPECT_EQ(point[0], 0x04);

  // The share goes into a key holding only the group, and the two then compare equal.
  UniquePkey peer(EVP_PKEY_new());
  // |peer| has no type yet, so copying the parameters also makes it an EC key. The group must be
  // in place before a share is set, since the share's bytes don't say which curve they belong to.
  ASSERT_TRUE(EVP_PKEY_copy_parameters(peer.get(), pkey.get()));
  EXPECT_EQ(EVP_PKEY_id(peer.get()), EVP_PKEY_EC);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(peer.get(), pkey.get()), 1);
  ERR_clear_error();
  // The compressed form is a marker and the x coordinate alone, 1 + 32 = 33 bytes. It is turned
  // down because key shares are taken in uncompressed form only.
  std::vector<uint8_t> compressed(point, point + 33);
  compressed[0] = 0x02;
  EXPECT_FALSE(EVP_PKEY_set1_tls_encodedpoint(peer.get(), compressed.data(), compressed.size()));
  EXPECT_EQ(TakeError(), 0x06000006u);
  ASSERT_TRUE(EVP_PKEY_set1_tls_encodedpoint(peer.get(), point, len));
  // |peer| received just the public point, yet it compares equal to the full key pair: the
  // comparison covers the group and the public key, not the private one.
  EXPECT_EQ(EVP_PKEY_cmp(peer.get(), pkey.get()), 1);
  // The encoded point was allocated for the caller and is released after its last use.
  // |compressed| is a separate copy and stays valid for the RSA check at the end.
  OPENSSL_free(point);

  // Another curve: different parameters; a key without a group: missing ones.
  UniquePkey p384(EVP_PKEY_new());
  // |p384| already has a group of its own. Copying doesn't overwrite it with a different one but
  // fails, whereas the typeless |peer| above could take the group.
  ASSERT_TRUE(EVP_PKEY_assign_EC_KEY(p384.get(), EC_KEY_new_by_curve_name(NID_secp384r1)));
  EXPECT_FALSE(EVP_PKEY_copy_parameters(p384.get(), pkey.get()));
  EXPECT_EQ(TakeError(), 0x06000068u);
  UniquePkey no_group(EVP_PKEY_new());
  ASSERT_TRUE(EVP_PKEY_assign_EC_KEY(no_group.get(), EC_KEY_new()));
  UniquePkey target(EVP_PKEY_new());
  EXPECT_FALSE(EVP_PKEY_copy_parameters(target.get(), no_group.get()));
  EXPECT_EQ(TakeError(), 0x06000076u);
  EXPECT_EQ(EVP_PKEY_cmp(pkey.get(), no_group.get()), -2);
  // An RSA key has no key shares.
  UniquePkey rsa = RsaPkey(2048);
  // The length and the bytes are those of a P-256 point, but the key type decides: RSA is refused
  // with a code different from the one for a badly formed point.
  EXPECT_FALSE(EVP_PKEY_set1_tls_encodedpoint(rsa.get(), compressed.data(), 33));
  EXPECT_EQ(TakeError(), 0x06000081u);
  EXPECT_EQ(EVP_PKEY_get0_EC_KEY(rsa.get()), nullptr);
  EXPECT_EQ(TakeError(), 0x0600006Au);
}

// PKCS #1 v1.5 signatures through digest-sign equal openssl's, and both verify.
TEST(EvpRsaTest, Pkcs1DigestSignMatchesOpenssl) {
  std::string pem;
  UniquePkey pkey = RsaPkey(2048, &pem);
  ASSERT_NE(pkey, nullptr);
  const auto msg = kryptal_test::RandomBytes(1000, 7);
  WriteFile(Path("msg.bin"), msg);
  // Pairs each digest with its name on the openssl command line, where it becomes the option
  // -sha1, -sha256 or -sha512.
  struct {
    const EVP_MD *md;
    const char *name;
  } kDigests[] = {{EVP_sha1(), "sha1"}, {EVP_sha256(), "sha256"}, {EVP_sha512(), "sha512"}};
  for (const auto &d : kDigests) {
    SCOPED_TRACE(d.name);
    UniqueMdCtx ctx(EVP_MD_CTX_new());
    ASSERT_TRUE(EVP_DigestSignInit(ctx.get(), nullptr, d.md, nullptr, pkey.get()));
    size_t len = 0;
    // A null output only asks for the size and signs nothing, so the same context can go on to
    // make the real signature.
    ASSERT_TRUE(EVP_DigestSign(ctx.get(), nullptr, &len, msg.data(), msg.size()));
    EXPECT_EQ(len, 256u);
    std::vector<uint8_t> sig(len);
    ASSERT_TRUE(EVP_DigestSign(ctx.get(), sig.data(), &len, msg.data(), msg.size()));
    RunOk(std::string("openssl dgst -") + d.name + " -sign '" + pem + "' -out '" +
          Path("sig.bin") + "' '" + Path("msg.bin") + "'");
    // PKCS #1 v1.5 padding has no random part, so the same key, digest and message must give the
    // same bytes on both sides. PSS and OAEP are randomised and have to be checked by verifying or
    // decrypting instead.
    EXPECT_EQ(Hex(sig), Hex(ReadFile(Path("sig.bin"))));

    UniqueMdCtx vctx(EVP_MD_CTX_new());
    ASSERT_TRUE(EVP_DigestVerifyInit(vctx.get(), nullptr, d.md, nullptr, pkey.get()));
    EXPECT_EQ(EVP_DigestVerify(vctx.get(), sig.data(), sig.size(), msg.data(), msg.size()), 1);
    // One flipped bit must turn the result into 0. The context is prepared again first, as the
    // previous verification has already taken in the message.
    sig[10] ^= 1;
    ASSERT_TRUE(EVP_DigestVerifyInit(vctx.get(), nullptr, d.md, nullptr, pkey.get()));
    EXPECT_EQ(EVP_DigestVerify(vctx.get(), sig.data(), sig.size(), msg.data(), msg.size()), 0);
    // The rejected signature may leave entries in the queue; they are dropped so that a later
    // check doesn't read them as its own.
    ERR_clear_error();
  }
  // Streaming in pieces gives the same signature, and the final call can be repeated.
  UniqueMdCtx ctx(EVP_MD_CTX_new());
  ASSERT_TRUE(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()));
  // The message is split into 300 and 700 bytes, so the pieces don't line up with a digest block.
  // The result must depend on the bytes alone and not on how they were divided.
  ASSERT_TRUE(EVP_DigestSignUpdate(ctx.get(), msg.data(), 300));
  ASSERT_TRUE(EVP_DigestSignUpdate(ctx.get(), msg.data() + 300, msg.size() - 300));
  std::vector<uint8_t> a(256), b(256);
  size_t la = a.size(), lb = b.size();
  ASSERT_TRUE(EVP_DigestSignFinal(ctx.get(), a.data(), &la));
  ASSERT_TRUE(EVP_DigestSignFinal(ctx.get(), b.data(), &lb));
  EXPECT_EQ(Hex(a), Hex(b));
  // sig.bin still holds the SHA-512 signature from the last turn of the loop, so the SHA-256 one
  // has to be made again before the comparison.
  RunOk("openssl dgst -sha256 -sign '" + pem + "' -out '" + Path("sig.bin") + "' '" +
        Path("msg.bin") + "'");
  EXPECT_EQ(Hex(a), Hex(ReadFile(Path("sig.bin"))));

  // A hashing key type needs a digest.
  UniqueMdCtx none(EVP_MD_CTX_new());
  ERR_clear_error();
  EXPECT_FALSE(EVP_DigestSignInit(none.get(), nullptr, nullptr, nullptr, pkey.get()));
  EXPECT_EQ(TakeError(), 0x06000077u);
}

// PSS both ways with openssl: salt lengths -1, -2 and 32 with MGF1 over SHA-1.
TEST(EvpRsaTest, PssBothWaysWithOpenssl) {
  std::string pem;
  UniquePkey pkey = RsaPkey(2048, &pem);
  ASSERT_NE(pkey, nullptr);
  // The openssl verification is given the public half alone, while signing in both directions uses
  // the private key.
  RunOk("openssl pkey -in '" + pem + "' -pubout -out '" + Path("pub.pem") + "'");
  const auto msg = kryptal_test::RandomBytes(333, 9);
  WriteFile(Path("pss_msg.bin"), msg);
  // With SHA-256 and a 2048-bit key, -1 means a salt of 32 bytes and -2 the largest that fits when
  // signing: 256 - 32 - 2 = 222. When verifying, -2 takes the length from the signature itself.
  for (int salt : {-1, -2, 32}) {
    SCOPED_TRACE(salt);
    // openssl's names: -1 digest, -2 max when signing and auto when verifying.
    const std::string sign_salt = salt == -1 ? "digest" : salt == -2 ? "max" : "32";
    const std::string verify_salt = salt == -1 ? "digest" : salt == -2 ? "auto" : "32";
    UniqueMdCtx ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX *pctx;
    ASSERT_TRUE(EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, pkey.get()));
    // The padding comes first, because the salt length is a PSS setting and the MGF1 digest
    // applies to PSS and OAEP. Set in the other order, these commands would meet the default v1.5
    // padding.
    ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING));
    ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, salt));
    // Set explicitly because MGF1 otherwise follows the signature digest, SHA-256 here. The
    // openssl side is told sha1, and the two must agree or verification fails.
    ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha1()));
    std::vector<uint8_t> sig(256);
    size_t len = sig.size();
    ASSERT_TRUE(EVP_DigestSign(ctx.get(), sig.data(), &len, msg.data(), msg.size()));
    WriteFile(Path("pss_sig.bin"), sig.data(), len);
    const std::string opts = " -sigopt rsa_padding_mode:pss -sigopt rsa_mgf1_md:sha1";
    std::string out =
        RunOk("openssl dgst -sha256 -verify '" + Path("pub.pem") + "'" + opts +
              " -sigopt rsa_pss_saltlen:" + verify_salt + " -signature '" +
              Path("pss_sig.bin") + "' '" + Path("pss_msg.bin") + "'");
    // Our signature differs from run to run through its random salt, so openssl's verdict is
    // checked and not the bytes.
    EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;

    RunOk("openssl dgst -sha256 -sign '" + pem + "'" + opts + " -sigopt rsa_pss_saltlen:" +
          sign_salt + " -out '" + Path("pss_sig2.bin") + "' '" + Path("pss_msg.bin") + "'");
    const auto theirs = ReadFile(Path("pss_sig2.bin"));
    UniqueMdCtx vctx(EVP_MD_CTX_new());
    // |pctx| is filled again and now points into |vctx|. The settings made for signing don't carry
    // over, so padding, salt length and MGF1 digest are all given once more.
    ASSERT_TRUE(EVP_DigestVerifyInit(vctx.get(), &pctx, EVP_sha256(), nullptr, pkey.get()));
    ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING));
    ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, salt));
    ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha1()));
    EXPECT_EQ(EVP_DigestVerify(vctx.get(), theirs.data(), theirs.size(), msg.data(), msg.size()),
              1);
  }
}

// OAEP with SHA-256 and a label: ours decrypted by openssl, python3's decrypted by us.
TEST(EvpRsaTest, OaepBothWays) {
  std::string pem;
  UniquePkey pkey = RsaPkey(2048, &pem);
  ASSERT_NE(pkey, nullptr);
  // 60 bytes is well inside the OAEP limit for this key and digest: 256 - 2 * 32 - 2 = 190.
  const auto msg = kryptal_test::RandomBytes(60, 11);
  const std::string label_hex = "6c6162656c2d3132";  // "label-12"
  // Used for both encryption and decryption, so the two contexts can't drift apart; a difference
  // in digest, MGF1 digest or label makes decryption fail. An ASSERT in here leaves the lambda and
  // not the whole test.
  auto setup = [&](EVP_PKEY_CTX *ctx) {
    ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING));
    ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()));
    ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()));
    ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx, "rsa_oaep_label", label_hex.c_str()), 1);
  };
  UniqueCtx enc(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_encrypt_init(enc.get()));
  setup(enc.get());
  const uint8_t *label;
  // The label is given as 16 hex digits and stored as 8 bytes. The returned value is its length,
  // and |label| points at the context's own copy.
  EXPECT_EQ(EVP_PKEY_CTX_get0_rsa_oaep_label(enc.get(), &label), 8);
  size_t len = 0;
  ASSERT_TRUE(EVP_PKEY_encrypt(enc.get(), nullptr, &len, msg.data(), msg.size()));
  EXPECT_EQ(len, 256u);
  std::vector<uint8_t> ct(len);
  ASSERT_TRUE(EVP_PKEY_encrypt(enc.get(), ct.data(), &len, msg.data(), msg.size()));
  WriteFile(Path("oaep_ct.bin"), ct);
  RunOk("openssl pkeyutl -decrypt -inkey '" + pem +
        "' -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt "
        "rsa_mgf1_md:sha256 -pkeyopt rsa_oaep_label:" +
        label_hex + " -in '" + Path("oaep_ct.bin") + "' -out '" + Path("oaep_pt.bin") + "'");
  // Ciphertexts can't be compared, since OAEP draws a random seed each time. Recovering the
  // message is what shows that the padding was built as openssl expects.
  EXPECT_EQ(Hex(ReadFile(Path("oaep_pt.bin"))), Hex(msg));

  const char *script = R"(
import sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
pem, msg, label = sys.stdin.read().split()
key = serialization.load_pem_private_key(open(pem, 'rb').read(), None)
ct = key.public_key().encrypt(bytes.fromhex(msg), padding.OAEP(
    mgf=padding.MGF1(hashes.SHA256()), algorithm=hashes.SHA256(), label=bytes.fromhex(label)))
print(ct.hex())
)";
  int status = 0;
  // The script splits its input on white space, so the three fields are separated by spaces and
  // the key path must contain none itself.
  std::string out = RunPy(script, pem + " " + Hex(msg) + " " + label_hex,
                                            &status);
  ASSERT_EQ(status, 0) << out;
  // The script ends its hex with a newline, and the text is cut there before decoding.
  const auto theirs = FromHex(out.substr(0, out.find('\n')));
  UniqueCtx dec(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_decrypt_init(dec.get()));
  setup(dec.get());
  // Decryption wants room for a full key-sized block, 256 bytes, although the message is shorter.
  // The call then lowers |len| to the true length and the vector is trimmed to it.
  std::vector<uint8_t> pt(256);
  len = pt.size();
  ASSERT_TRUE(EVP_PKEY_decrypt(dec.get(), pt.data(), &len, theirs.data(), theirs.size()));
  pt.resize(len);
  EXPECT_EQ(Hex(pt), Hex(msg));
  // A capacity below the key size is refused before any work.
  len = 255;
  EXPECT_FALSE(EVP_PKEY_decrypt(dec.get(), pt.data(), &len, theirs.data(), theirs.size()));
  EXPECT_EQ(TakeError(), 0x06000064u);
  // A copied context carries the settings and the label.
  UniqueCtx dup(EVP_PKEY_CTX_dup(dec.get()));
  ASSERT_NE(dup, nullptr);
  // The vector was trimmed to the message above, so it is grown back to 256 bytes before the
  // copied context writes into it.
  pt.assign(256, 0);
  len = pt.size();
  ASSERT_TRUE(EVP_PKEY_decrypt(dup.get(), pt.data(), &len, theirs.data(), theirs.size()));
  EXPECT_EQ(len, msg.size());
}

TEST(EvpRsaTest, VerifyRecoverGivesTheDigest) {
  UniquePkey pkey = RsaPkey(2048);
  ASSERT_NE(pkey, nullptr);
  uint8_t digest[32];
  // The largest value is 31 * 7 = 217, so nothing wraps and the 32 bytes all differ. A shifted or
  // reordered result would therefore show.
  for (int i = 0; i < 32; i++) {
    digest[i] = static_cast<uint8_t>(i * 7);
  }
  // Returns a value, so its checks are EXPECTs. The digest is set before the padding, and PSS is
  // allowed with it as well as v1.5.
  auto sign = [&](int padding) {
    UniqueCtx ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
    EXPECT_TRUE(EVP_PKEY_sign_init(ctx.get()));
    EXPECT_TRUE(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()));
    EXPECT_TRUE(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding));
    std::vector<uint8_t> sig(256);
    size_t len = sig.size();
    EXPECT_TRUE(EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest, sizeof(digest)));
    return sig;
  };
  UniqueCtx ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_verify_recover_init(ctx.get()));
  // With the digest known, recovery checks the encoded algorithm prefix and strips it. What comes
  // out is the bare 32-byte digest that was signed.
  ASSERT_TRUE(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()));
  std::vector<uint8_t> out(256);
  size_t len = out.size();
  auto v15 = sign(RSA_PKCS1_PADDING);
  ASSERT_TRUE(EVP_PKEY_verify_recover(ctx.get(), out.data(), &len, v15.data(), v15.size()));
  EXPECT_EQ(Hex(out.data(), len), Hex(digest, sizeof(digest)));
  auto pss = sign(RSA_PKCS1_PSS_PADDING);
  // The successful call lowered |len| to 32. The full capacity is restored, or the next call could
  // fail for lack of room and not because of the padding.
  len = out.size();
  // The context still has its default v1.5 padding, which a PSS signature doesn't match. PSS holds
  // a salted hash of the digest, so there would be no digest to hand back.
  EXPECT_FALSE(EVP_PKEY_verify_recover(ctx.get(), out.data(), &len, pss.data(), pss.size()));
  ERR_clear_error();
}

TEST(EvpRsaTest, PaddingAndSaltCommands) {
  UniquePkey pkey = RsaPkey(2048);
  ASSERT_NE(pkey, nullptr);
  ERR_clear_error();
  UniqueCtx ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_decrypt_init(ctx.get()));
  // PSS is a signature padding and can't be chosen for decryption. Further down the mirror case,
  // OAEP while signing, gives the same code.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING), 0);
  EXPECT_EQ(TakeError(), 0x0600006Du);
  // OAEP defaults its digest (and so MGF1's) to SHA-1.
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_padding_mode", "oeap"), 1);
  // The command above takes the spelling "oeap" for OAEP, and the padding read back here confirms
  // it. Keep the spelling: it is the case under test.
  int padding = 0;
  ASSERT_TRUE(EVP_PKEY_CTX_get_rsa_padding(ctx.get(), &padding));
  EXPECT_EQ(padding, RSA_PKCS1_OAEP_PADDING);
  const EVP_MD *md = nullptr;
  ASSERT_TRUE(EVP_PKEY_CTX_get_rsa_mgf1_md(ctx.get(), &md));
  EXPECT_EQ(md, EVP_sha1());
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_padding_mode", "bogus"), -2);
  ERR_clear_error();

  ASSERT_TRUE(EVP_PKEY_sign_init(ctx.get()));
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING), 0);
  EXPECT_EQ(TakeError(), 0x0600006Du);
  // No padding once a digest is set: two errors.
  ASSERT_TRUE(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()));
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 0);
  // The queue is read oldest first: the specific reason, padding that doesn't go with a digest,
  // and then the general refusal of the padding.
  EXPECT_EQ(ERR_get_error(), 0x06000073u);
  EXPECT_EQ(ERR_get_error(), 0x0600006Du);
  ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING));
  // -2 is the lowest salt length that has a meaning. -3 is refused without queueing an error.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), -3), 0);
  EXPECT_EQ(ERR_get_error(), 0u);
  // The text command is stricter than the function: "-2" is refused here, while RestrictedPssKey
  // sets -2 through the function. Of the two special values, the text form is shown to take "-1".
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_pss_saltlen", "-2"), -2);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_pss_saltlen", "-1"), 1);
  int salt = 0;
  ASSERT_TRUE(EVP_PKEY_CTX_get_rsa_pss_saltlen(ctx.get(), &salt));
  EXPECT_EQ(salt, -1);

  UniqueCtx gen(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  ASSERT_TRUE(EVP_PKEY_keygen_init(gen.get()));
  // 256 bits is the smallest size accepted as a setting, so 255 and 256 test both sides of the
  // limit. The generation itself applies its own checks later.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(gen.get(), 255), 0);
  EXPECT_EQ(TakeError(), 0x06000070u);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(gen.get(), 256), 1);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(gen.get(), "rsa_keygen_pubexp", "0x10001"), 1);
  // The number must be the whole of the text. "12x" is refused outright and not read as 12.
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(gen.get(), "rsa_keygen_bits", "12x"), -2);
  ERR_clear_error();
}

// An RSA-PSS key restricted to SHA-256 and salt 32 fixes its context's settings.
TEST(EvpRsaTest, RestrictedPssKey) {
  const auto &key = kryptal_test::OpensslKey(2048, 65537);
  RSA *rsa = RSA_private_key_from_bytes(key.private_der.data(), key.private_der.size());
  ASSERT_NE(rsa, nullptr);
  // The restriction is stored in the RSA object itself: signature digest, MGF1 digest and salt
  // length. It has to be there before the context is prepared, because that is when the context
  // picks it up.
  ASSERT_TRUE(RSASSA_PSS_PARAMS_create(EVP_sha256(), EVP_sha256(), 32, &rsa->ssa_pss_params));
  UniquePkey pkey(EVP_PKEY_new());
  // EVP_PKEY_assign_RSA would make the type plain RSA, so the RSA-PSS type is set first and the
  // key stored directly in the envelope. From then on |pkey| owns |rsa|, and |rsa| is used below
  // as a borrowed pointer.
  ASSERT_TRUE(EVP_PKEY_set_type(pkey.get(), EVP_PKEY_RSA_PSS));
  pkey->key = rsa;
  EXPECT_EQ(EVP_PKEY_get0_RSA(pkey.get()), rsa);

  UniqueCtx ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_sign_init(ctx.get()));
  const EVP_MD *md = nullptr;
  // Nothing has been set on this context yet. The digest and the salt length read back here come
  // from the key's restriction.
  ASSERT_TRUE(EVP_PKEY_CTX_get_signature_md(ctx.get(), &md));
  EXPECT_EQ(md, EVP_sha256());
  int salt = 0;
  ASSERT_TRUE(EVP_PKEY_CTX_get_rsa_pss_saltlen(ctx.get(), &salt));
  EXPECT_EQ(salt, 32);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha384()), 0);
  EXPECT_EQ(TakeError(), 0x060001F4u);
  // The key's salt length is a minimum and not a fixed value: 20 is below 32 and refused, while 40
  // is accepted. -2 is accepted too.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), 20), 0);
  EXPECT_EQ(TakeError(), 0x06000074u);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), 40), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), -2), 1);
  // Only PSS padding on an RSA-PSS context.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 0);
  EXPECT_EQ(TakeError(), 0x0600006Du);

  // A signature made under the restriction verifies; one with a shorter salt does not.
  uint8_t digest[32] = {9};
  // The last accepted setting was -2, which would sign with the longest salt. The verifying
  // context starts from the key's 32, so the signer is set back to match it.
  ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), 32));
  std::vector<uint8_t> sig(256);
  size_t len = sig.size();
  ASSERT_TRUE(EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest, sizeof(digest)));
  UniqueCtx vctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_verify_init(vctx.get()));
  EXPECT_EQ(EVP_PKEY_verify(vctx.get(), sig.data(), len, digest, sizeof(digest)), 1);
  std::vector<uint8_t> short_salt(256);
  size_t short_len = short_salt.size();
  // Signs through the RSA function directly, because the context refuses a salt of 20. This gives
  // a well-formed signature that breaks only the restriction, so the 0 from the verification below
  // is down to the salt length.
  ASSERT_TRUE(RSA_sign_pss_mgf1(rsa, &short_len, short_salt.data(), short_salt.size(), digest,
                                sizeof(digest), EVP_sha256(), EVP_sha256(), 20));
  EXPECT_EQ(EVP_PKEY_verify(vctx.get(), short_salt.data(), short_len, digest, sizeof(digest)),
            0);
  ERR_clear_error();
}

TEST(EvpHmacTest, DigestSignComputesTheTag) {
  const auto key = kryptal_test::RandomBytes(40, 3);
  const auto msg = kryptal_test::RandomBytes(500, 4);
  UniquePkey pkey(EVP_PKEY_new_mac_key(EVP_PKEY_HMAC, nullptr, key.data(), key.size()));
  ASSERT_NE(pkey, nullptr);
  UniqueMdCtx ctx(EVP_MD_CTX_new());
  ASSERT_TRUE(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()));
  size_t len = 0;
  // A null output asks for the tag length and leaves the context open, so the updates can still
  // follow.
  ASSERT_TRUE(EVP_DigestSignFinal(ctx.get(), nullptr, &len));
  EXPECT_EQ(len, 32u);
  ASSERT_TRUE(EVP_DigestSignUpdate(ctx.get(), msg.data(), 123));
  ASSERT_TRUE(EVP_DigestSignUpdate(ctx.get(), msg.data() + 123, msg.size() - 123));
  uint8_t tag[32];
  // One byte short of the SHA-256 tag. The refusal must not disturb the running computation: the
  // next call, with |len| restored, still gives the right tag.
  len = 31;
  ERR_clear_error();
  EXPECT_FALSE(EVP_DigestSignFinal(ctx.get(), tag, &len));
  EXPECT_EQ(TakeError(), 0x06000064u);
  len = sizeof(tag);
  ASSERT_TRUE(EVP_DigestSignFinal(ctx.get(), tag, &len));
  int status = 0;
  std::string out = RunPy(
      "import sys, hmac\nk, m = (bytes.fromhex(x) for x in sys.stdin.read().split())\n"
      "print(hmac.new(k, m, 'sha256').hexdigest())\n",
      Hex(key) + " " + Hex(msg), &status);
  ASSERT_EQ(status, 0) << out;
  // The 32-byte tag is 64 hex digits; the cut drops the newline printed after them.
  EXPECT_EQ(Hex(tag, len), out.substr(0, 64));
  // The final call leaves the context as it was: it can be repeated.
  uint8_t again[32];
  len = sizeof(again);
  ASSERT_TRUE(EVP_DigestSignFinal(ctx.get(), again, &len));
  EXPECT_EQ(Hex(again, len), Hex(tag, 32));

  UniqueMdCtx vctx(EVP_MD_CTX_new());
  // HMAC keys support digest-sign only. A receiver computes the tag again and compares it, which
  // is why verification can't even be prepared.
  EXPECT_FALSE(EVP_DigestVerifyInit(vctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()));
  EXPECT_EQ(TakeError(), 0x0600007Du);

  // Key generation from a key given by command.
  UniqueCtx gen(EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr));
  ASSERT_TRUE(EVP_PKEY_keygen_init(gen.get()));
  // For HMAC, generation just takes the key given by command. The six hex digits become the three
  // bytes read back below.
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(gen.get(), "hexkey", "0102ff"), 1);
  EVP_PKEY *made = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen(gen.get(), &made));
  uint8_t raw[8];
  // |raw_len| goes in as the capacity, 8, and comes back as the key length, 3.
  size_t raw_len = sizeof(raw);
  ASSERT_TRUE(EVP_PKEY_get_raw_private_key(made, raw, &raw_len));
  EXPECT_EQ(Hex(raw, raw_len), "0102ff");
  // The key alone doesn't say which digest will be used, so the size is the longest tag possible,
  // 64 bytes as for SHA-512, and not the key's length.
  EXPECT_EQ(EVP_PKEY_size(made), 64);
  EVP_PKEY_free(made);
}

// Keys from EVP_PKEY_keygen pass openssl's key check.
TEST(EvpRsaKeygenTest, GeneratedKeysPassOpensslCheck) {
  // The second case pairs a larger modulus with the exponent 3. The primes must then be chosen so
  // that 3 divides neither p - 1 nor q - 1, or no private exponent exists.
  struct {
    int bits;
    unsigned long e;
  } kCases[] = {{2048, 65537}, {3072, 3}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.bits);
    UniqueCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    ASSERT_TRUE(EVP_PKEY_keygen_init(ctx.get()));
    ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), c.bits));
    // The exponent passes to the context once it is set, so it is not freed in the loop.
    BIGNUM *e = BN_new();
    ASSERT_TRUE(BN_set_word(e, c.e));
    ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_keygen_pubexp(ctx.get(), e));
    EVP_PKEY *pkey = nullptr;
    ASSERT_TRUE(EVP_PKEY_keygen(ctx.get(), &pkey));
    // Takes ownership at once, so that a failed ASSERT further down still releases the key. |pkey|
    // stays usable as a plain pointer.
    UniquePkey owned(pkey);
    EXPECT_EQ(EVP_PKEY_id(pkey), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_bits(pkey), c.bits);
    RSA *rsa = EVP_PKEY_get0_RSA(pkey);
    EXPECT_TRUE(BN_is_word(RSA_get0_e(rsa), c.e));
    // A generated key is complete on return: the CRT coefficient and the Montgomery values for p
    // exist already and the private key is marked frozen, before any private operation has been
    // run.
    EXPECT_NE(rsa->iqmp, nullptr);
    EXPECT_NE(rsa->mont_p, nullptr);
    EXPECT_TRUE(rsa->private_key_frozen);
    uint8_t *der = nullptr;
    // With a null |der| the encoder allocates the buffer and the caller frees it. The length is
    // checked to be positive first, since failure is reported as a negative number.
    const int der_len = i2d_RSAPrivateKey(rsa, &der);
    ASSERT_GT(der_len, 0);
    WriteFile(Path("gen.der"), der, static_cast<size_t>(der_len));
    OPENSSL_free(der);
    std::string out =
        RunOk("openssl rsa -inform DER -in '" + Path("gen.der") + "' -check -noout");
    EXPECT_NE(out.find("RSA key ok"), std::string::npos) << out;
  }
}

// Shared between a test and CountingCallback through the BN_GENCB argument. It must outlive the
// generation call that uses it.
struct GenCounter {
  int calls = 0;
  int refuse_at = -1;  // the call that returns 0, or -1 for none
  int events[4] = {0, 0, 0, 0};
};

// Counts each event by kind and decides whether the generation goes on: 0 stops it and 1 lets it
// continue.
int CountingCallback(int event, int n, BN_GENCB *cb) {
  (void)n;
  auto *counter = static_cast<GenCounter *>(BN_GENCB_get_arg(cb));
  if (event >= 0 && event < 4) {
    counter->events[event]++;
  }
  // Calls are numbered from 0, and the number is compared before it is raised. With refuse_at 0
  // the very first call returns 0; with -1 no call number matches, so none is refused.
  return counter->calls++ != counter->refuse_at;
}

TEST(EvpRsaKeygenTest, SizesExponentsAndFailures) {
  BIGNUM *e = BN_new();
  ASSERT_TRUE(BN_set_word(e, 65537));
  RSA *rsa = RSA_new();
  // The size is rounded down to a multiple of 128: 300 = 2 * 128 + 44 gives the 256 bits checked
  // next.
  ASSERT_TRUE(RSA_generate_key_ex(rsa, 300, e, nullptr));
  EXPECT_EQ(RSA_bits(rsa), 256u);
  EXPECT_TRUE(RSA_check_key(rsa));
  // The modulus stands for the whole stored key. Each refused generation below is given this same
  // |rsa|, and an unchanged modulus shows that failure doesn't replace the key.
  const std::string n_before = kryptal_test::BNHex(RSA_get0_n(rsa));

  struct {
    int bits;
    const char *e_hex;
    uint32_t error;
  } kBad[] = {
      {255, "10001", 0x0400007E},
      {2048, "100000001", 0x04000065},  // 2^32 + 1: more than 32 bits
      {2048, "1", 0x04000065},
      {2048, "2", 0x04000065},
      {2048, "0", 0x04000065},
      {2048, "-3", 0x04000065},
  };
  for (const auto &c : kBad) {
    SCOPED_TRACE(c.e_hex);
    auto bad_e = kryptal_test::HexBN(c.e_hex);
    GenCounter counter;
    BN_GENCB cb;
    // Binds the callback to this turn's counter. Since both are made anew for each case, a count
    // left from an earlier case can't hide a draw.
    BN_GENCB_set(&cb, CountingCallback, &counter);
    ERR_clear_error();
    EXPECT_FALSE(RSA_generate_key_ex(rsa, c.bits, bad_e.get(), &cb));
    EXPECT_EQ(ERR_get_error(), c.error);
    EXPECT_EQ(counter.calls, 0);  // refused before drawing anything
    // The stored key is untouched.
    EXPECT_EQ(kryptal_test::BNHex(RSA_get0_n(rsa)), n_before);
  }
  ERR_clear_error();
  EXPECT_FALSE(RSA_generate_key_ex(rsa, 2048, nullptr, nullptr));
  ERR_clear_error();

  // A callback that refuses ends generation after one attempt, keeping the stored key.
  GenCounter refusing;
  refusing.refuse_at = 0;
  BN_GENCB cb;
  BN_GENCB_set(&cb, CountingCallback, &refusing);
  // The size and the exponent are both acceptable here, so the generation really starts and it is
  // the callback that ends it. One call means that the refusal isn't retried.
  EXPECT_FALSE(RSA_generate_key_ex(rsa, 1024, e, &cb));
  EXPECT_EQ(refusing.calls, 1);
  EXPECT_EQ(kryptal_test::BNHex(RSA_get0_n(rsa)), n_before);
  ERR_clear_error();

  // The FIPS form: 2048 and above in steps of 128 only, checked before any draw.
  for (int bits : {2047, 3000}) {
    GenCounter counter;
    BN_GENCB_set(&cb, CountingCallback, &counter);
    // 2047 is below the minimum, and 3000 = 23 * 128 + 56 is not a multiple of 128. This form
    // refuses such sizes where RSA_generate_key_ex rounds down.
    EXPECT_FALSE(RSA_generate_key_fips(rsa, bits, &cb));
    EXPECT_EQ(TakeError(), 0x04000068u);
    EXPECT_EQ(counter.calls, 0);
  }
  GenCounter counter;
  BN_GENCB_set(&cb, CountingCallback, &counter);
  // 2176 = 17 * 128, a size that isn't one of the usual ones but fits the rule. This form takes no
  // exponent and uses 65537, and success replaces the 256-bit key held in |rsa| until now.
  ASSERT_TRUE(RSA_generate_key_fips(rsa, 2176, &cb));
  EXPECT_EQ(RSA_bits(rsa), 2176u);
  EXPECT_TRUE(BN_is_word(RSA_get0_e(rsa), 65537));
  EXPECT_EQ(counter.events[3], 2);  // p found, q found
  EXPECT_GT(counter.events[0], 0);
  // RSA_generate_key_ex left |e| with the caller, so it is freed here, unlike an exponent given to
  // a key-generation context.
  RSA_free(rsa);
  BN_free(e);
}

// The key-generation callback of a context sees the progress events.
TEST(EvpRsaKeygenTest, ContextCallbackSeesProgress) {
  UniqueCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA_PSS, nullptr));
  ASSERT_TRUE(EVP_PKEY_keygen_init(ctx.get()));
  ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 1024));
  // Static because the lambda must convert to a plain function pointer and so can't capture
  // anything. It is set to 0 in a separate statement, so that a repeated run in the same process
  // starts from 0 again.
  static int calls;
  calls = 0;
  EVP_PKEY_CTX_set_cb(ctx.get(), [](EVP_PKEY_CTX *c) {
    calls++;
    // Reads a progress value from inside the callback, where the context must already hold it.
    // Returning 1 lets the generation go on; 0 would stop it and fail the keygen below.
    return EVP_PKEY_CTX_get_keygen_info(c, 0) >= 0 ? 1 : 0;
  });
  EVP_PKEY *pkey = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen(ctx.get(), &pkey));
  EXPECT_GT(calls, 2);
  // The new key takes its type from the context, RSA-PSS here, although the RSA generation
  // underneath is the same kind.
  EXPECT_EQ(EVP_PKEY_id(pkey), EVP_PKEY_RSA_PSS);
  EXPECT_EQ(EVP_PKEY_bits(pkey), 1024);
  EVP_PKEY_free(pkey);
}

}  // namespace
