// RSA signing, verification, encryption and decryption against the openssl command on keys it
// generated: PKCS #1 v1.5 signatures byte for byte, PSS and OAEP both ways, and the error
// reasons of bad signatures and ciphertexts.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/rsa.h>

#include "bn_test_util.h"
#include "fipsmodule/rsa/internal.h"
#include "rsa_test_util.h"
#include "test_util.h"

using kryptal_test::ReadFile;
using kryptal_test::TakeError;
using kryptal_test::UniqueRSA;
using kryptal_test::WriteFile;

namespace {

// The key size and public exponent of one run.
struct KeyShape {
  // Size of the modulus in bits. It need not be a multiple of 8: 1025 bits give signatures of 129
  // bytes.
  int bits;
  unsigned long e;
};

// Makes names such as 2048_e65537. gtest takes only letters, digits and underscores here, and
// RSAPathTest spells these names in its filter, so a change of format has to be made in both
// places.
std::string ShapeName(const ::testing::TestParamInfo<KeyShape> &info) {
  return std::to_string(info.param.bits) + "_e" + std::to_string(info.param.e);
}

// One key made by openssl (shared by every test of its shape), its file and the record parsed
// from openssl's RSAPrivateKey DER.
class RSACryptTest : public ::testing::TestWithParam<KeyShape> {
 protected:
  void SetUp() override {
    // The tests compare exact error codes, so entries left by an earlier test must go first.
    ERR_clear_error();
    dir_ = kryptal_test::TempDir("rsa_crypt_" + std::to_string(GetParam().bits) + "_" +
                                 std::to_string(GetParam().e));
    const auto &key = kryptal_test::OpensslKey(GetParam().bits, GetParam().e);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use rsa_ without
    // checking it.
    ASSERT_EQ(key.numbers.size(), 8u);
    key_ = key.pem;
    // Our side works on the DER and the commands on the PEM file of the same key, so a difference
    // in results is not a difference of keys.
    rsa_.reset(RSA_private_key_from_bytes(key.private_der.data(), key.private_der.size()));
    ASSERT_NE(rsa_, nullptr);
  }

  static std::string Run(const std::string &command, int *status) {
    return kryptal_test::RunCommand(command, status);
  }

  // openssl pkeyutl with the key and the given options over |in|; the output file's bytes.
  std::vector<uint8_t> Pkeyutl(const std::string &op, const std::string &opts,
                               const std::vector<uint8_t> &in, int *status) {
    WriteFile(dir_ / "in.bin", in.data(), in.size());
    // Removes the output of the previous call, so that a failing command cannot pass off an old
    // result as its own.
    std::filesystem::remove(dir_ / "out.bin");
    // The result travels through out.bin; what the command prints is dropped, and callers learn of
    // a failure through status.
    Run("openssl pkeyutl " + op + " -inkey '" + key_ + "' " + opts + " -in '" +
            (dir_ / "in.bin").string() + "' -out '" + (dir_ / "out.bin").string() + "' 2>&1",
        status);
    return ReadFile(dir_ / "out.bin");
  }

  kryptal_test::TempFolder dir_;
  std::string key_;
  UniqueRSA rsa_;
};

TEST_P(RSACryptTest, PKCS1SignaturesEqualOpenssl) {
  // The name is openssl's spelling for the digest option, and len is the exact size that RSA_sign
  // demands for the nid.
  struct Digest {
    int nid;
    const char *name;
    size_t len;
  } digests[] = {{NID_md5, "md5", 16},       {NID_sha1, "sha1", 20},
                 {NID_sha224, "sha224", 28}, {NID_sha256, "sha256", 32},
                 {NID_sha384, "sha384", 48}, {NID_sha512, "sha512", 64},
                 {NID_sha3_256, "sha3-256", 32}, {NID_sha512_256, "sha512-256", 32}};
  const size_t k = RSA_size(rsa_.get());
  for (const auto &d : digests) {
    // Random bytes serve as the digest: both sides sign a digest as given and do not hash it
    // again.
    const auto digest = kryptal_test::RandomBytes(d.len, static_cast<uint32_t>(d.nid));
    std::vector<uint8_t> sig(k);
    unsigned sig_len = 0;
    ASSERT_TRUE(RSA_sign(d.nid, digest.data(), static_cast<unsigned>(digest.size()), sig.data(),
                         &sig_len, rsa_.get()))
        << d.name;
    ASSERT_EQ(sig_len, k);
    int status = 0;
    const auto theirs =
        Pkeyutl("-sign", std::string("-pkeyopt digest:") + d.name, digest, &status);
    ASSERT_EQ(status, 0) << d.name;
    // PKCS #1 v1.5 signatures contain nothing random, so the same key and digest must give the
    // same bytes.
    EXPECT_EQ(kryptal_test::Hex(sig), kryptal_test::Hex(theirs)) << d.name;
    EXPECT_TRUE(RSA_verify(d.nid, digest.data(), digest.size(), theirs.data(), theirs.size(),
                           rsa_.get()))
        << d.name;
  }
  // MD5-SHA1: 36 bytes signed without a prefix, as pkeyutl does without a digest.
  const auto md5sha1 = kryptal_test::RandomBytes(36, 36);
  std::vector<uint8_t> sig(k);
  unsigned sig_len = 0;
  ASSERT_TRUE(RSA_sign(NID_md5_sha1, md5sha1.data(), 36, sig.data(), &sig_len, rsa_.get()));
  int status = 0;
  EXPECT_EQ(sig, Pkeyutl("-sign", "", md5sha1, &status));

  // Wrong lengths and a wrong digest byte.
  EXPECT_FALSE(RSA_sign(NID_sha256, md5sha1.data(), 31, sig.data(), &sig_len, rsa_.get()));
  EXPECT_EQ(TakeError(), 0x04000000u | RSA_R_INVALID_MESSAGE_LENGTH);
  auto digest = kryptal_test::RandomBytes(32, 1);
  ASSERT_TRUE(RSA_sign(NID_sha256, digest.data(), 32, sig.data(), &sig_len, rsa_.get()));
  // One flipped bit keeps the length, so the failure has to come from comparing the contents.
  digest[31] ^= 1;
  EXPECT_FALSE(RSA_verify(NID_sha256, digest.data(), 32, sig.data(), sig_len, rsa_.get()));
  char text[120];
  // Peeks, so that the error is still queued for TakeError below.
  ERR_error_string_n(ERR_peek_error(), text, sizeof(text));
  EXPECT_STREQ(text, "error:040000f8:RSA routines:OPENSSL_internal:MISMATCHED_SIGNATURE");
  EXPECT_EQ(TakeError(), 0x040000f8u);
  // A valid block for another digest length: the lengths differ.
  EXPECT_FALSE(RSA_verify(NID_sha1, digest.data(), 20, sig.data(), sig_len, rsa_.get()));
  EXPECT_EQ(TakeError(), 0x04000000u | RSA_R_BAD_SIGNATURE);
  // Raw verification reports an unknown mode only after exponentiating.
  std::vector<uint8_t> out(k);
  size_t out_len = 0;
  // The signature is a good one, so the exponentiation succeeds and the padding mode is the only
  // thing left to refuse.
  EXPECT_FALSE(RSA_verify_raw(rsa_.get(), &out_len, out.data(), k, sig.data(), k,
                              RSA_PKCS1_OAEP_PADDING));
  EXPECT_EQ(TakeError(), 0x04000000u | RSA_R_UNKNOWN_PADDING_TYPE);
}

TEST_P(RSACryptTest, DigestSigningEqualsOpensslDgst) {
  const auto message = kryptal_test::RandomBytes(1000, 5);
  WriteFile(dir_ / "msg.bin", message.data(), message.size());
  for (const auto &[md, name] : {std::pair{EVP_sha256(), "sha256"}, std::pair{EVP_sha1(), "sha1"},
                                 std::pair{EVP_sha3_256(), "sha3-256"}}) {
    std::vector<uint8_t> sig(RSA_size(rsa_.get()));
    unsigned sig_len = 0;
    // Takes the message and hashes it itself, unlike RSA_sign, so it is compared with openssl dgst
    // rather than pkeyutl.
    ASSERT_TRUE(rsa_digestsign_no_self_test(md, message.data(), message.size(), sig.data(),
                                            &sig_len, rsa_.get()))
        << name;
    int status = 0;
    Run(std::string("openssl dgst -") + name + " -sign '" + key_ + "' -out '" +
            (dir_ / "sig.bin").string() + "' '" + (dir_ / "msg.bin").string() + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << name;
    EXPECT_EQ(kryptal_test::Hex(sig), kryptal_test::Hex(ReadFile(dir_ / "sig.bin"))) << name;
    EXPECT_TRUE(rsa_digestverify_no_self_test(md, message.data(), message.size(), sig.data(),
                                              sig_len, rsa_.get()))
        << name;
    // One byte less gives another digest of the same length, hence the mismatch reason and not the
    // one for unequal lengths.
    EXPECT_FALSE(rsa_digestverify_no_self_test(md, message.data(), message.size() - 1,
                                               sig.data(), sig_len, rsa_.get()))
        << name;
    EXPECT_EQ(TakeError(), 0x04000000u | RSA_R_MISMATCHED_SIGNATURE);
  }
}

TEST_P(RSACryptTest, PSSBothWays) {
  const size_t k = RSA_size(rsa_.get());
  // A null mgf means the signature's own digest, so mgf_name repeats it. A salt of -1 is as long
  // as the digest, and -2 is the longest that fits: for SHA-256 and a 1,024-bit key, 128 - 32 - 2
  // = 94 bytes.
  struct Case {
    const EVP_MD *md;
    const char *name;
    const EVP_MD *mgf;
    const char *mgf_name;
    int salt;
  } cases[] = {{EVP_sha256(), "sha256", nullptr, "sha256", -1},
               {EVP_sha256(), "sha256", nullptr, "sha256", -2},
               {EVP_sha256(), "sha256", nullptr, "sha256", 0},
               {EVP_sha256(), "sha256", nullptr, "sha256", 32},
               {EVP_sha384(), "sha384", EVP_sha1(), "sha1", 20}};
  for (const auto &c : cases) {
    const auto digest = kryptal_test::RandomBytes(EVP_MD_size(c.md), 7);
    std::vector<uint8_t> sig(k);
    size_t sig_len = 0;
    ASSERT_TRUE(RSA_sign_pss_mgf1(rsa_.get(), &sig_len, sig.data(), k, digest.data(),
                                  digest.size(), c.md, c.mgf, c.salt));
    // PSS salts are random, so two signatures of one digest differ and cannot be compared byte for
    // byte; each side verifies the other's instead. sig.bin is apart from the in.bin and out.bin
    // that Pkeyutl rewrites.
    WriteFile(dir_ / "sig.bin", sig.data(), sig_len);
    const std::string opts = std::string("-pkeyopt rsa_padding_mode:pss -pkeyopt digest:") +
                             c.name + " -pkeyopt rsa_mgf1_md:" + c.mgf_name +
                             " -pkeyopt rsa_pss_saltlen:auto -sigfile '" +
                             (dir_ / "sig.bin").string() + "'";
    int status = 0;
    Pkeyutl("-verify", opts, digest, &status);
    // The exit status is openssl's verdict on our signature; its output is not read.
    EXPECT_EQ(status, 0) << c.name << " salt " << c.salt;

    // Theirs, by ours.
    const auto theirs = Pkeyutl(
        "-sign",
        std::string("-pkeyopt rsa_padding_mode:pss -pkeyopt digest:") + c.name +
            " -pkeyopt rsa_mgf1_md:" + c.mgf_name + " -pkeyopt rsa_pss_saltlen:" +
            (c.salt == -2 ? std::string("max") : std::to_string(c.salt < 0 ? 32 : c.salt)),
        digest, &status);
    // Salt -1 was passed to openssl as 32, which holds because the rows with a negative salt all
    // use SHA-256. A new row with another digest and -1 would need its own length there.
    ASSERT_EQ(status, 0);
    // The salt length is recovered from the signature, so one call covers every row.
    EXPECT_TRUE(RSA_verify_pss_mgf1(rsa_.get(), digest.data(), digest.size(), c.md, c.mgf,
                                    RSA_PSS_SALTLEN_AUTO, theirs.data(), theirs.size()));
  }
}

TEST_P(RSACryptTest, EncryptionBothWays) {
  const size_t k = RSA_size(rsa_.get());
  // max_msg is the modulus size less the smallest overhead. PKCS #1 v1.5 needs two leading bytes,
  // at least eight of padding and a zero, 11 in all; OAEP with SHA-1 needs 2 * 20 + 2 = 42. A
  // 1,024-bit key thus takes 117 or 86 bytes.
  struct Mode {
    int padding;
    const char *opts;
    size_t max_msg;
  } modes[] = {{RSA_PKCS1_PADDING, "", k - 11},
               {RSA_PKCS1_OAEP_PADDING, "-pkeyopt rsa_padding_mode:oaep", k - 42}};
  for (const auto &m : modes) {
    for (size_t len : {size_t{0}, size_t{1}, m.max_msg}) {
      const auto msg = kryptal_test::RandomBytes(len, static_cast<uint32_t>(len));
      std::vector<uint8_t> ct(k), out(k);
      size_t ct_len = 0, out_len = 0;
      ASSERT_TRUE(RSA_encrypt(rsa_.get(), &ct_len, ct.data(), k, msg.data(), msg.size(),
                              m.padding));
      int status = 0;
      // Encryption is randomised, so the ciphertexts are not compared: each side decrypts what the
      // other encrypted.
      EXPECT_EQ(Pkeyutl("-decrypt", m.opts, ct, &status), msg) << m.padding << " " << len;
      EXPECT_EQ(status, 0);
      if (len == 0) {
        continue;  // openssl's pkeyutl does not encrypt an empty input
      }
      const auto theirs = Pkeyutl("-encrypt", m.opts, msg, &status);
      ASSERT_EQ(status, 0);
      ASSERT_TRUE(RSA_decrypt(rsa_.get(), &out_len, out.data(), k, theirs.data(),
                              theirs.size(), m.padding));
      // out is as long as the modulus, and only its first out_len bytes are the message.
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + out_len), msg);
    }
    std::vector<uint8_t> ct(k);
    size_t ct_len = 0;
    // One byte over the limit of the mode, to show that the limit is exact.
    const auto too_long = kryptal_test::RandomBytes(m.max_msg + 1, 1);
    EXPECT_FALSE(RSA_encrypt(rsa_.get(), &ct_len, ct.data(), k, too_long.data(),
                             too_long.size(), m.padding));
    EXPECT_EQ(TakeError(), 0x04000000u | RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
  }

  // A bad block: the padding's reason, then PADDING_CHECK_FAILED.
  std::vector<uint8_t> garbage(k, 0), out(k);
  // The ciphertext is the number 2. It is below n, so the private operation runs, but the block it
  // yields has practically no chance of carrying valid padding.
  garbage[k - 1] = 2;
  size_t out_len = 0;
  for (int padding : {RSA_PKCS1_PADDING, RSA_PKCS1_OAEP_PADDING}) {
    EXPECT_FALSE(RSA_decrypt(rsa_.get(), &out_len, out.data(), k, garbage.data(), k, padding));
    // Errors come out oldest first: the padding code queues its reason, then the caller adds its
    // own, and the third read proves there is nothing more.
    EXPECT_EQ(ERR_get_error(), padding == RSA_PKCS1_PADDING ? 0x04000089u : 0x04000085u);
    EXPECT_EQ(ERR_get_error(), 0x04000088u);
    EXPECT_EQ(ERR_get_error(), 0u);
  }
  // One, unpadded: only the transform's reason.
  garbage[k - 1] = 1;
  EXPECT_FALSE(RSA_decrypt(rsa_.get(), &out_len, out.data(), k, garbage.data(), k,
                           RSA_NO_PADDING));
  // The number 1 is refused by the private transform itself, where 2 got through, so a single
  // entry is queued and no padding reason follows.
  EXPECT_EQ(ERR_get_error(), 0x04000073u);
  EXPECT_EQ(ERR_get_error(), 0u);
  // The int forms.
  const auto msg = kryptal_test::RandomBytes(10, 10);
  std::vector<uint8_t> ct(k);
  // These forms return the length, or -1 on failure, in place of a separate length argument.
  EXPECT_EQ(RSA_public_encrypt(msg.size(), msg.data(), ct.data(), rsa_.get(),
                               RSA_PKCS1_OAEP_PADDING),
            static_cast<int>(k));
  EXPECT_EQ(RSA_private_decrypt(k, ct.data(), out.data(), rsa_.get(), RSA_PKCS1_OAEP_PADDING),
            10);
  // A ciphertext must be exactly as long as the modulus; one byte less is refused whatever the
  // padding.
  EXPECT_EQ(RSA_private_decrypt(k - 1, ct.data(), out.data(), rsa_.get(), RSA_PKCS1_PADDING),
            -1);
  EXPECT_EQ(TakeError(), 0x04000000u | RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN);
}

// 1025 bits is the odd one out: a PSS block is one bit shorter than the modulus, here 1,024 bits
// or 128 bytes, while the signature takes 129, so it needs a leading zero byte. The prefix Shapes
// is part of the test names that the filter in RSAPathTest uses.
INSTANTIATE_TEST_SUITE_P(Shapes, RSACryptTest,
                         ::testing::Values(KeyShape{1024, 65537}, KeyShape{1025, 65537},
                                           KeyShape{2048, 65537}, KeyShape{3072, 65537},
                                           KeyShape{4096, 65537}, KeyShape{1024, 3},
                                           KeyShape{2048, 3}, KeyShape{4096, 3}),
                         ShapeName);

// The whole comparison again in a child per kernel path of the private and public
// exponentiations, forced through OPENSSL_ia32cap, on a 1,024-bit, a 1,536-bit and a 2,048-bit
// prime size (2,048-, 3,072- and 4,096-bit keys) and e = 3, together with the padding functions
// against python3's cryptography.
TEST(RSAPathTest, EveryKernelPathAgreesWithOpenssl) {
  // In a setting, the part after the colon applies to the second capability word; ~ clears the
  // bits that follow and | sets them. The empty part before the colon leaves the first word as
  // probed.
  struct Setting {
    const char *setting;  // nullptr: the processor's own words
    const char *what;
    const char *cpu_feature;  // needed by the path, or nullptr
  } settings[] = {
      {nullptr, "as probed", nullptr},
      {":~0x80000", "plain kernels, AVX2 at 1,024 bits", nullptr},
      {":~0x80020", "plain kernels, window 5", nullptr},
      {":|0x10000", "AVX-512 IFMA", "avx512ifma"},
  };
  // The children use the keys of this process: one key per shape, made once.
  for (const KeyShape shape : {KeyShape{2048, 65537}, KeyShape{3072, 65537}, KeyShape{4096, 65537},
                               KeyShape{2048, 3}}) {
    ASSERT_EQ(kryptal_test::OpensslKey(shape.bits, shape.e).numbers.size(), 8u) << shape.bits;
  }
  // Ends in a space because it is put straight in front of the rest of the env command.
  const std::string keys = std::string(kryptal_test::kRsaKeyDirVariable) + "='" +
                           kryptal_test::RsaKeyDir().string() + "' ";
  for (const auto &s : settings) {
    // The builtin takes only a string literal, so cpu_feature merely marks the row and the name is
    // written out again. A row that needs another feature would need a test of its own. Forcing
    // the bit on a processor without the instructions would crash the child.
    if (s.cpu_feature != nullptr && !__builtin_cpu_supports("avx512ifma")) {
      std::printf("%s skipped: this processor lacks AVX-512 IFMA\n", s.what);
      continue;
    }
    // The first row removes any setting inherited from the caller, or it would not run with the
    // probed words.
    std::string cmd = s.setting == nullptr
                          ? "env -u OPENSSL_ia32cap " + keys
                          : "env " + keys + "OPENSSL_ia32cap='" + s.setting + "' ";
    // Runs this same program again. The filter leaves out RSAPathTest, so a child does not start
    // children of its own.
    cmd += "'" + kryptal_test::SelfExe() +
           "' '--gtest_filter=Shapes/RSACryptTest.*/2048_e65537:Shapes/RSACryptTest.*/"
           "3072_e65537:Shapes/RSACryptTest.*/4096_e65537:Shapes/RSACryptTest.*/2048_e3:"
           "RSAPaddingTest.BlocksAgreeWithCryptographyBothWays' 2>&1";
    int status = 0;
    const std::string output = kryptal_test::RunCommand(cmd, &status);
    EXPECT_EQ(status, 0) << s.what << "\n" << output;
    // The exit status alone would also be 0 if the filter matched nothing. Four shapes times the
    // four tests of RSACryptTest plus the padding test make 17, so adding or removing a TEST_P, or
    // a shape in the filter, changes this number.
    EXPECT_NE(output.find("[  PASSED  ] 17 tests."), std::string::npos)
        << s.what << "\n" << output;
  }
}

}  // namespace
