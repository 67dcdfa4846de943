// PKCS #1 RSA key encodings against openssl's own DER of its keys (parsed and written back
// byte for byte), malformed and inconsistent keys, the d2i and i2d forms, and RSASSA-PSS
// parameters from an openssl RSA-PSS key and from hand-made structures.

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/rsa.h>

#include "bn_test_util.h"
#include "rsa_test_util.h"
#include "test_util.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace rsa_encoding_test {

using kryptal_test::FromHex;
using kryptal_test::Hex;
using kryptal_test::OpensslKey;
using kryptal_test::TakeError;
using kryptal_test::UniqueRSA;

namespace {

constexpr uint32_t kRsa = 0x04000000u;

// The bytes one of the to-bytes functions writes; empty when it fails.
std::vector<uint8_t> ToBytes(int (*to_bytes)(uint8_t **, size_t *, const RSA *),
                             const RSA *rsa) {
  uint8_t *der = nullptr;
  size_t len = 0;
  if (!to_bytes(&der, &len, rsa)) {
    return {};
  }
  std::vector<uint8_t> out(der, der + len);
  OPENSSL_free(der);
  return out;
}

std::vector<uint8_t> PrivateToBytes(const RSA *rsa) {
  return ToBytes(RSA_private_key_to_bytes, rsa);
}

std::vector<uint8_t> PublicToBytes(const RSA *rsa) { return ToBytes(RSA_public_key_to_bytes, rsa); }

// DER of one element, in hexadecimal.
std::string Tlv(const std::string &tag, const std::string &content_hex) {
  const size_t len = content_hex.size() / 2;
  char len_hex[24];
  if (len < 0x80) {
    std::snprintf(len_hex, sizeof(len_hex), "%02zx", len);
  } else if (len < 0x100) {
    std::snprintf(len_hex, sizeof(len_hex), "81%02zx", len);
  } else {
    std::snprintf(len_hex, sizeof(len_hex), "82%04zx", len);
  }
  return tag + len_hex + content_hex;
}

TEST(RSAEncodingTest, OpensslKeysParseAndEncodeByteForByte) {
  for (int bits : {1024, 1025, 2048, 3072, 4096}) {
    for (unsigned long e : {65537ul, 3ul}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, e " + std::to_string(e));
      const auto &key = OpensslKey(bits, e);
      ASSERT_EQ(key.numbers.size(), 8u);
      ASSERT_FALSE(key.private_der.empty());
      ASSERT_FALSE(key.public_der.empty());

      UniqueRSA priv(RSA_private_key_from_bytes(key.private_der.data(), key.private_der.size()));
      ASSERT_NE(priv, nullptr);
      const BIGNUM *values[] = {RSA_get0_n(priv.get()),    RSA_get0_e(priv.get()),
                                RSA_get0_d(priv.get()),    RSA_get0_p(priv.get()),
                                RSA_get0_q(priv.get()),    RSA_get0_dmp1(priv.get()),
                                RSA_get0_dmq1(priv.get()), RSA_get0_iqmp(priv.get())};
      for (size_t i = 0; i < 8; i++) {
        EXPECT_EQ(BN_cmp(values[i], kryptal_test::HexBN(key.numbers[i]).get()), 0) << i;
      }
      EXPECT_EQ(RSA_bits(priv.get()), static_cast<unsigned>(bits));
      EXPECT_EQ(Hex(PrivateToBytes(priv.get())), Hex(key.private_der));
      // The public half of the private key is openssl's RSAPublicKey.
      EXPECT_EQ(Hex(PublicToBytes(priv.get())), Hex(key.public_der));

      UniqueRSA pub(RSA_public_key_from_bytes(key.public_der.data(), key.public_der.size()));
      ASSERT_NE(pub, nullptr);
      EXPECT_EQ(RSA_get0_d(pub.get()), nullptr);
      EXPECT_EQ(Hex(PublicToBytes(pub.get())), Hex(key.public_der));

      // i2d, and copies through the encoding.
      uint8_t *der = nullptr;
      const int len = i2d_RSAPrivateKey(priv.get(), &der);
      ASSERT_EQ(len, static_cast<int>(key.private_der.size()));
      EXPECT_EQ(Hex(der, static_cast<size_t>(len)), Hex(key.private_der));
      OPENSSL_free(der);
      EXPECT_EQ(i2d_RSAPublicKey(pub.get(), nullptr), static_cast<int>(key.public_der.size()));
      UniqueRSA priv_copy(RSAPrivateKey_dup(priv.get()));
      ASSERT_NE(priv_copy, nullptr);
      EXPECT_NE(RSA_get0_d(priv_copy.get()), RSA_get0_d(priv.get()));
      EXPECT_EQ(PrivateToBytes(priv_copy.get()), key.private_der);
      UniqueRSA pub_copy(RSAPublicKey_dup(priv.get()));
      ASSERT_NE(pub_copy, nullptr);
      EXPECT_EQ(RSA_get0_d(pub_copy.get()), nullptr);
    }
  }
}

TEST(RSAEncodingTest, MalformedAndInconsistentKeys) {
  const auto &key = OpensslKey(1024, 65537);
  ASSERT_FALSE(key.private_der.empty());
  const std::string priv_hex = Hex(key.private_der);
  const std::string pub_hex = Hex(key.public_der);
  // The integers of the private key, each a whole DER element, in hexadecimal.
  std::vector<std::string> ints;
  {
    CBS cbs, seq, element;
    CBS_init(&cbs, key.private_der.data(), key.private_der.size());
    ASSERT_TRUE(CBS_get_asn1(&cbs, &seq, CBS_ASN1_SEQUENCE));
    while (CBS_len(&seq) != 0) {
      ASSERT_TRUE(CBS_get_asn1_element(&seq, &element, CBS_ASN1_INTEGER));
      ints.push_back(Hex(CBS_data(&element), CBS_len(&element)));
    }
    ASSERT_EQ(ints.size(), 9u);
  }
  auto sequence = [](const std::vector<std::string> &elements) {
    std::string body;
    for (const auto &e : elements) {
      body += e;
    }
    return Tlv("30", body);
  };
  auto with = [&](size_t i, const std::string &element) {
    auto copy = ints;
    copy[i] = element;
    return copy;
  };
  const std::string zero = "020100";
  const std::vector<std::string> stripped = {zero, ints[1], zero, ints[3], zero,
                                             zero, zero,    zero, zero};
  std::vector<std::string> extra = ints;
  extra.push_back(zero);
  UniqueRSA d_plus_one(kryptal_test::KeyFromNumbers(key.numbers));
  BN_add_word(d_plus_one->d, 1);
  const std::string d_plus_one_hex = Hex(PrivateToBytes(d_plus_one.get()));

  struct Case {
    const char *name;
    std::string der;
    std::vector<uint32_t> errors;  // empty: parses
  } cases[] = {
      {"as written", priv_hex, {}},
      {"version 1", sequence(with(0, "020101")), {kRsa | RSA_R_BAD_VERSION}},
      {"no version", sequence({}), {kRsa | RSA_R_BAD_ENCODING}},
      {"one integer too many", sequence(extra), {kRsa | RSA_R_BAD_ENCODING}},
      {"a byte after it", priv_hex + "00", {kRsa | RSA_R_BAD_ENCODING}},
      {"cut short", priv_hex.substr(0, priv_hex.size() - 2), {kRsa | RSA_R_BAD_ENCODING}},
      {"negative q", sequence(with(5, "0201ff")), {0x03000000u | BN_R_NEGATIVE_NUMBER}},
      {"iqmp missing", sequence(std::vector<std::string>(ints.begin(), ints.end() - 1)),
       {0x03000000u | BN_R_BAD_ENCODING}},
      {"d plus one", d_plus_one_hex,
       {kRsa | RSA_R_D_E_NOT_CONGRUENT_TO_1, kRsa | RSA_R_BAD_RSA_PARAMETERS}},
      {"stripped (n and d only)", sequence(stripped), {}},
      {"zero d", sequence(with(3, zero)),
       {kRsa | RSA_R_D_E_NOT_CONGRUENT_TO_1, kRsa | RSA_R_BAD_RSA_PARAMETERS}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto der = FromHex(c.der);
    UniqueRSA rsa(RSA_private_key_from_bytes(der.data(), der.size()));
    EXPECT_EQ(rsa != nullptr, c.errors.empty());
    for (uint32_t want : c.errors) {
      EXPECT_EQ(ERR_get_error(), want);
    }
    EXPECT_EQ(TakeError(), 0u);
  }

  // The stripped key is a key without e, and cannot be written back.
  const auto der = FromHex(sequence(stripped));
  UniqueRSA rsa(RSA_private_key_from_bytes(der.data(), der.size()));
  ASSERT_NE(rsa, nullptr);
  EXPECT_EQ(RSA_flags(rsa.get()), RSA_FLAG_NO_PUBLIC_EXPONENT);
  EXPECT_EQ(RSA_get0_e(rsa.get()), nullptr);
  EXPECT_EQ(RSA_get0_p(rsa.get()), nullptr);
  EXPECT_TRUE(PrivateToBytes(rsa.get()).empty());
  EXPECT_EQ(ERR_get_error(), kRsa | RSA_R_VALUE_MISSING);
  EXPECT_EQ(ERR_get_error(), kRsa | RSA_R_ENCODE_ERROR);
  EXPECT_TRUE(PublicToBytes(rsa.get()).empty());
  ERR_clear_error();

  // Public keys: an extra byte, an even e, e of one.
  struct PublicCase {
    const char *name;
    std::string der;
    std::vector<uint32_t> errors;
  } public_cases[] = {
      {"as written", pub_hex, {}},
      {"a byte after it", pub_hex + "00", {kRsa | RSA_R_BAD_ENCODING}},
      {"even e", Tlv("30", ints[1] + "0203010000"),
       {kRsa | RSA_R_BAD_E_VALUE, kRsa | RSA_R_BAD_RSA_PARAMETERS}},
      {"e of one", Tlv("30", ints[1] + "020101"),
       {kRsa | RSA_R_BAD_E_VALUE, kRsa | RSA_R_BAD_RSA_PARAMETERS}},
      {"three integers", Tlv("30", ints[1] + "020101" + "020101"),
       {kRsa | RSA_R_BAD_ENCODING}},
  };
  for (const auto &c : public_cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = FromHex(c.der);
    UniqueRSA pub(RSA_public_key_from_bytes(bytes.data(), bytes.size()));
    EXPECT_EQ(pub != nullptr, c.errors.empty());
    for (uint32_t want : c.errors) {
      EXPECT_EQ(ERR_get_error(), want);
    }
    EXPECT_EQ(TakeError(), 0u);
  }
}

TEST(RSAEncodingTest, D2iConvention) {
  const auto &key = OpensslKey(1024, 65537);
  ASSERT_FALSE(key.public_der.empty());
  std::vector<uint8_t> two = key.public_der;
  two.insert(two.end(), key.public_der.begin(), key.public_der.end());

  // Two keys in a row: each call consumes one and replaces *out.
  RSA *out = nullptr;
  const uint8_t *in = two.data();
  RSA *first = d2i_RSAPublicKey(&out, &in, static_cast<long>(two.size()));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(out, first);
  EXPECT_EQ(in, two.data() + key.public_der.size());
  RSA *second = d2i_RSAPublicKey(&out, &in, static_cast<long>(key.public_der.size()));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(out, second);  // the first was freed
  EXPECT_EQ(in, two.data() + two.size());

  // Failures leave both pointers alone.
  const uint8_t *start = two.data();
  in = start;
  EXPECT_EQ(d2i_RSAPublicKey(&out, &in, -1), nullptr);
  EXPECT_EQ(d2i_RSAPublicKey(&out, &in, 10), nullptr);
  EXPECT_EQ(in, start);
  EXPECT_EQ(out, second);
  EXPECT_EQ(d2i_RSAPrivateKey(&out, &in, static_cast<long>(two.size())), nullptr);
  EXPECT_EQ(out, second);
  ERR_clear_error();
  RSA_free(out);

  // Without an out pointer, and the private form.
  in = key.private_der.data();
  UniqueRSA priv(d2i_RSAPrivateKey(nullptr, &in, static_cast<long>(key.private_der.size())));
  ASSERT_NE(priv, nullptr);
  EXPECT_EQ(in, key.private_der.data() + key.private_der.size());
  uint8_t buf[2048];
  uint8_t *p = buf;
  EXPECT_EQ(i2d_RSAPrivateKey(priv.get(), &p), static_cast<int>(key.private_der.size()));
  EXPECT_EQ(p, buf + key.private_der.size());  // a caller's buffer is advanced
  EXPECT_EQ(std::vector<uint8_t>(buf, p), key.private_der);
}

struct PssGot {
  int md, mgf1_md, salt;
};

// Parses DER RSASSA-PSS-params and reads them back; the queue's errors in order.
bool ParseAndGet(const std::string &hex, PssGot *got, std::vector<uint32_t> *errors) {
  const auto der = FromHex(hex);
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  RSASSA_PSS_PARAMS *params = nullptr;
  bool ok = RSASSA_PSS_parse_params(&cbs, &params) != 0;
  if (ok && params != nullptr) {
    const EVP_MD *md = nullptr, *mgf1 = nullptr;
    ok = RSASSA_PSS_PARAMS_get(params, &md, &mgf1, &got->salt) != 0;
    if (ok) {
      got->md = EVP_MD_type(md);
      got->mgf1_md = EVP_MD_type(mgf1);
    }
  }
  RSASSA_PSS_PARAMS_free(params);
  for (uint32_t err; (err = ERR_get_error()) != 0;) {
    errors->push_back(err);
  }
  return ok;
}

TEST(RSAEncodingTest, PssParametersOfAnOpensslKey) {
  const auto dir = kryptal_test::RsaKeyDir();
  const auto der_path = (dir / "pss.der").string();
  int status = 0;
  kryptal_test::RunCommand(
      "openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024 -pkeyopt "
      "rsa_pss_keygen_md:sha256 -pkeyopt rsa_pss_keygen_mgf1_md:sha256 -pkeyopt "
      "rsa_pss_keygen_saltlen:32 -outform DER -out '" + der_path + "' 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  const auto der = kryptal_test::ReadFile(der_path);
  // PrivateKeyInfo { version, AlgorithmIdentifier { rsassaPss, params }, OCTET STRING key }.
  CBS cbs, info, algor, oid, params, key;
  uint64_t version;
  CBS_init(&cbs, der.data(), der.size());
  ASSERT_TRUE(CBS_get_asn1(&cbs, &info, CBS_ASN1_SEQUENCE));
  ASSERT_TRUE(CBS_get_asn1_uint64(&info, &version));
  ASSERT_TRUE(CBS_get_asn1(&info, &algor, CBS_ASN1_SEQUENCE));
  ASSERT_TRUE(CBS_get_asn1(&algor, &oid, CBS_ASN1_OBJECT));
  EXPECT_EQ(Hex(CBS_data(&oid), CBS_len(&oid)), "2a864886f70d01010a");
  ASSERT_TRUE(CBS_get_asn1_element(&algor, &params, CBS_ASN1_SEQUENCE));
  ASSERT_TRUE(CBS_get_asn1(&info, &key, CBS_ASN1_OCTETSTRING));

  PssGot got{};
  std::vector<uint32_t> errors;
  ASSERT_TRUE(ParseAndGet(Hex(CBS_data(&params), CBS_len(&params)), &got, &errors));
  EXPECT_EQ(got.md, NID_sha256);
  EXPECT_EQ(got.mgf1_md, NID_sha256);
  EXPECT_EQ(got.salt, 32);
  EXPECT_TRUE(errors.empty());
  UniqueRSA rsa(RSA_private_key_from_bytes(CBS_data(&key), CBS_len(&key)));
  EXPECT_NE(rsa, nullptr);
}

TEST(RSAEncodingTest, PssParameterStructures) {
  const std::string sha256 = Tlv("06", "608648016503040201");
  const std::string sha3_256 = Tlv("06", "608648016503040208");
  const std::string mgf1 = Tlv("06", "2a864886f70d010108");
  const std::string null = "0500";
  struct Case {
    const char *name;
    std::string der;
    bool ok;
    PssGot want;
    std::vector<uint32_t> errors;
  } cases[] = {
      {"empty sequence: the defaults", "3000", true, {NID_sha1, NID_sha1, 20}, {}},
      {"sha256 without parameters", Tlv("30", Tlv("a0", Tlv("30", sha256))), true,
       {NID_sha256, NID_sha1, 20}, {}},
      {"sha256 with NULL", Tlv("30", Tlv("a0", Tlv("30", sha256 + null))), true,
       {NID_sha256, NID_sha1, 20}, {}},
      {"sha3-256", Tlv("30", Tlv("a0", Tlv("30", sha3_256))), false, {},
       {kRsa | 128, kRsa | 102}},
      {"hash with other parameters", Tlv("30", Tlv("a0", Tlv("30", sha256 + "020100"))),
       false, {}, {kRsa | 102}},
      {"mgf1 with sha256",
       Tlv("30", Tlv("a1", Tlv("30", mgf1 + Tlv("30", sha256 + null)))), true,
       {NID_sha1, NID_sha256, 20}, {}},
      {"mask function sha256", Tlv("30", Tlv("a1", Tlv("30", sha256 + Tlv("30", sha256)))),
       false, {}, {kRsa | 128, kRsa | 102}},
      {"salt 32, trailer 1", Tlv("30", Tlv("a2", "020120") + Tlv("a3", "020101")), true,
       {NID_sha1, NID_sha1, 32}, {}},
      {"salt -1", Tlv("30", Tlv("a2", "0201ff")), false, {}, {kRsa | 501}},
      {"trailer 2", Tlv("30", Tlv("a3", "020102")), false, {}, {kRsa | 502}},
      {"salt 2^31-1", Tlv("30", Tlv("a2", "02047fffffff")), true, {NID_sha1, NID_sha1, INT_MAX},
       {}},
      // An int would hold 20 of this; it is refused instead.
      {"salt 2^32+20", Tlv("30", Tlv("a2", "02050100000014")), false, {},
       {kRsa | ERR_R_OVERFLOW}},
      {"salt beyond 64 bits", Tlv("30", Tlv("a2", "0209010000000000000000")), false, {},
       {kRsa | 102}},
      {"fields out of order", Tlv("30", Tlv("a2", "020120") + Tlv("a0", Tlv("30", sha256))),
       false, {}, {}},
      {"something after the sequence", "30000500", false, {}, {kRsa | 102}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PssGot got{};
    std::vector<uint32_t> errors;
    EXPECT_EQ(ParseAndGet(c.der, &got, &errors), c.ok);
    if (c.ok) {
      EXPECT_EQ(got.md, c.want.md);
      EXPECT_EQ(got.mgf1_md, c.want.mgf1_md);
      EXPECT_EQ(got.salt, c.want.salt);
    }
    EXPECT_EQ(errors, c.errors);
  }
  // An empty input is no parameters at all: the output is left alone.
  CBS empty;
  CBS_init(&empty, nullptr, 0);
  RSASSA_PSS_PARAMS *untouched = reinterpret_cast<RSASSA_PSS_PARAMS *>(1);
  EXPECT_TRUE(RSASSA_PSS_parse_params(&empty, &untouched));
  EXPECT_EQ(untouched, reinterpret_cast<RSASSA_PSS_PARAMS *>(1));
}

TEST(RSAEncodingTest, PssParametersCreatedAndReadBack) {
  RSASSA_PSS_PARAMS *params = nullptr;
  ASSERT_TRUE(RSASSA_PSS_PARAMS_create(EVP_sha256(), EVP_sha256(), 32, &params));
  ASSERT_NE(params, nullptr);
  ASSERT_NE(params->hash_algor, nullptr);
  EXPECT_EQ(params->hash_algor->nid, NID_sha256);
  ASSERT_NE(params->mask_gen_algor, nullptr);
  EXPECT_EQ(params->mask_gen_algor->mask_gen, nullptr);
  EXPECT_EQ(params->mask_gen_algor->one_way_hash->nid, NID_sha256);
  ASSERT_NE(params->salt_len, nullptr);
  EXPECT_EQ(params->salt_len->value, 32);
  EXPECT_EQ(params->trailer_field, nullptr);
  const EVP_MD *md = nullptr, *mgf1 = nullptr;
  int salt = 0;
  EXPECT_TRUE(RSASSA_PSS_PARAMS_get(params, &md, &mgf1, &salt));
  EXPECT_EQ(md, EVP_sha256());
  EXPECT_EQ(mgf1, EVP_sha256());
  EXPECT_EQ(salt, 32);
  EXPECT_FALSE(RSASSA_PSS_PARAMS_get(params, &md, nullptr, &salt));
  EXPECT_EQ(TakeError(), 0u);
  RSASSA_PSS_PARAMS_free(params);

  // The defaults record nothing but still make a record.
  params = nullptr;
  ASSERT_TRUE(RSASSA_PSS_PARAMS_create(EVP_sha1(), EVP_sha1(), 20, &params));
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(params->hash_algor, nullptr);
  EXPECT_EQ(params->mask_gen_algor, nullptr);
  EXPECT_EQ(params->salt_len, nullptr);
  RSASSA_PSS_PARAMS_free(params);

  // No digests and the automatic salt: no parameters at all.
  params = nullptr;
  EXPECT_TRUE(RSASSA_PSS_PARAMS_create(nullptr, nullptr, RSA_PSS_SALTLEN_AUTO, &params));
  EXPECT_EQ(params, nullptr);
  EXPECT_FALSE(RSASSA_PSS_PARAMS_create(EVP_sha256(), nullptr, -1, &params));
  EXPECT_FALSE(RSASSA_PSS_PARAMS_create(EVP_md5(), nullptr, 20, &params));
  EXPECT_FALSE(RSASSA_PSS_PARAMS_create(EVP_sha256(), EVP_sha3_256(), 20, &params));
  EXPECT_EQ(params, nullptr);
  ERR_clear_error();
  RSASSA_PSS_PARAMS_free(nullptr);

  // A key carries its parameters and frees them with itself.
  UniqueRSA rsa(RSA_new());
  ASSERT_TRUE(RSASSA_PSS_PARAMS_create(EVP_sha384(), EVP_sha512(), 48, &rsa->ssa_pss_params));
  EXPECT_EQ(RSA_get0_ssa_pss_params(rsa.get()), rsa->ssa_pss_params);
  EXPECT_EQ(RSA_get0_pss_params(rsa.get()), nullptr);
}

}  // namespace

}  // namespace rsa_encoding_test
