// The object table: every built-in row against the openssl command (a black box: its
// encodings of our short names), the lookups between the four forms, run-time registration
// across threads, and the signature-algorithm triples.

#include <openssl/asn1.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/obj.h>

#include <gtest/gtest.h>

#include <iostream>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "asn1_test_util.h"
#include "obj/internal.h"
#include "test_util.h"

using kryptal_test::Hex;
using kryptal_test::TakeFirstError;

namespace {

const std::set<int> kUnusedNids = {102, 118, 124, 350, 393, 404, 511, 772, 774,
                                   775, 959, 971, 972, 973, 974, 975, 981, 982};

// Rows the Part spells out in full: their long names are checked against what openssl prints.
const int kTellingRows[] = {1,   6,   13,  14,  48,  64,  85,  87,  116, 129, 408, 415,
                            672, 715, 912, 948, 949, 950, 988, 991, 994, 999, 1000};

std::vector<std::string> Lines(const std::string &s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

TEST(ObjTable, EveryRowAgainstOpenssl) {
  // Names first: every used NID has names that find it back.
  std::vector<int> nids;
  for (int nid = 1; nid <= 1000; nid++) {
    if (kUnusedNids.count(nid)) {
      EXPECT_EQ(nullptr, OBJ_nid2obj(nid)) << nid;
      EXPECT_EQ(0x08000064u, TakeFirstError());
      continue;
    }
    nids.push_back(nid);
    const char *sn = OBJ_nid2sn(nid);
    const char *ln = OBJ_nid2ln(nid);
    ASSERT_NE(sn, nullptr) << nid;
    ASSERT_NE(ln, nullptr) << nid;
    EXPECT_EQ(nid, OBJ_sn2nid(sn)) << sn;
    EXPECT_EQ(nid, OBJ_ln2nid(ln)) << ln;
    EXPECT_EQ(nid, OBJ_txt2nid(sn)) << sn;
  }
  ASSERT_EQ(982u, nids.size());
  EXPECT_STREQ("UNDEF", OBJ_nid2sn(0));
  EXPECT_STREQ("undefined", OBJ_nid2ln(0));

  // openssl encodes a group of short names at once, each a field of one SEQUENCE, and prints
  // the name it gives each encoding: about a hundred openssl processes for the whole table
  // instead of several processes a row. A group with a name openssl refuses fails whole.
  struct Answer {
    bool refused = false;
    std::string contents;  // hex of the OID's contents as openssl encoded them
    std::string printed;   // the name openssl prints for that encoding
  };
  std::vector<Answer> answers(nids.size());
  for (int nid : nids) {
    const std::string sn = OBJ_nid2sn(nid);
    // Written bare into a config file: only characters that file reads as plain text.
    ASSERT_TRUE(std::all_of(sn.begin(), sn.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_.+-", c) != nullptr;
    })) << sn;
  }
  auto dir = kryptal_test::TempDir("objtable");
  const std::string conf = (dir / "group.cnf").string();
  const std::string der = (dir / "group.der").string();
  const std::string err = (dir / "group.err").string();
  // Encodes the rows as one group: false when openssl refuses it, with the name it refused in
  // |refused_name| when it says one.
  auto ask = [&](const std::vector<size_t> &rows, std::string *refused_name) {
    std::string text = "asn1=SEQUENCE:group\n[group]\n";
    for (size_t i : rows) {
      text += "f" + std::to_string(nids[i]) + "=OID:" + OBJ_nid2sn(nids[i]) + "\n";
    }
    kryptal_test::WriteFile(conf, std::vector<uint8_t>(text.begin(), text.end()));
    std::filesystem::remove(der);
    int status;
    const std::vector<std::string> printed = Lines(kryptal_test::RunCommand(
        "openssl asn1parse -genconf " + kryptal_test::ShellQuote(conf) + " -out " +
            kryptal_test::ShellQuote(der) + " 2>" + kryptal_test::ShellQuote(err),
        &status));
    if (status != 0) {
      const std::vector<uint8_t> said = kryptal_test::ReadFile(err);
      const std::string text(said.begin(), said.end());
      const size_t at = text.find("string=");
      if (at != std::string::npos) {
        *refused_name = text.substr(at + 7, text.find('\n', at) - (at + 7));
      }
      return false;
    }
    const std::vector<uint8_t> encoded = kryptal_test::ReadFile(der);
    CBS whole, seq;
    CBS_init(&whole, encoded.data(), encoded.size());
    EXPECT_TRUE(CBS_get_asn1(&whole, &seq, CBS_ASN1_SEQUENCE) && CBS_len(&whole) == 0);
    // The first line is the SEQUENCE, then one OBJECT line a field.
    EXPECT_EQ(rows.size() + 1, printed.size());
    static const std::regex kObject(".*OBJECT *:(.*)");
    for (size_t k = 0; k < rows.size(); k++) {
      Answer &answer = answers[rows[k]];
      CBS oid;
      if (CBS_get_asn1(&seq, &oid, CBS_ASN1_OBJECT)) {
        answer.contents = Hex(CBS_data(&oid), CBS_len(&oid));
      } else {
        ADD_FAILURE() << "no element for " << OBJ_nid2sn(nids[rows[k]]);
      }
      std::smatch m;
      if (k + 1 < printed.size() && std::regex_match(printed[k + 1], m, kObject)) {
        answer.printed = m[1];
      } else {
        ADD_FAILURE() << "no OBJECT line for " << OBJ_nid2sn(nids[rows[k]]);
      }
    }
    EXPECT_EQ(0u, CBS_len(&seq));
    return true;
  };
  // Rows our table gives no OID are expected to be refused, so each is asked alone (openssl does
  // not say which field of a group has no encoding); the rest go in groups. Where openssl names an
  // unknown name, that row alone is asked again; any other refusal splits the group. Either way
  // every answer is openssl's own.
  std::vector<std::vector<size_t>> groups;
  std::vector<size_t> with_oids;
  for (size_t i = 0; i < nids.size(); i++) {
    if (OBJ_length(OBJ_nid2obj(nids[i])) == 0) {
      groups.push_back({i});
    } else {
      with_oids.push_back(i);
    }
  }
  for (size_t i = 0; i < with_oids.size(); i += 128) {
    groups.emplace_back(with_oids.begin() + static_cast<std::ptrdiff_t>(i),
                        with_oids.begin() + static_cast<std::ptrdiff_t>(std::min(i + 128, with_oids.size())));
  }
  while (!groups.empty()) {
    std::vector<size_t> rows = std::move(groups.back());
    groups.pop_back();
    std::string refused_name;
    if (ask(rows, &refused_name)) {
      continue;
    }
    if (rows.size() == 1) {
      answers[rows[0]].refused = true;
      continue;
    }
    const auto named = std::find_if(rows.begin(), rows.end(),
                                    [&](size_t i) { return refused_name == OBJ_nid2sn(nids[i]); });
    if (named != rows.end()) {
      groups.push_back({*named});
      rows.erase(named);
      groups.push_back(std::move(rows));
      continue;
    }
    const auto half = rows.begin() + static_cast<std::ptrdiff_t>(rows.size() / 2);
    groups.emplace_back(rows.begin(), half);
    groups.emplace_back(half, rows.end());
  }

  const std::set<int> telling(std::begin(kTellingRows), std::end(kTellingRows));
  std::vector<int> refused;
  std::string other_names;
  size_t with_oid = 0;
  for (size_t i = 0; i < nids.size(); i++) {
    const int nid = nids[i];
    const ASN1_OBJECT *obj = OBJ_nid2obj(nid);
    if (OBJ_length(obj) > 0) {
      with_oid++;
    }
    if (answers[i].refused) {
      refused.push_back(nid);
      continue;
    }
    EXPECT_EQ(answers[i].contents, Hex(OBJ_get0_data(obj), OBJ_length(obj))) << OBJ_nid2sn(nid);
    // The contents find the row back (two rows share the OID 1.3: either answer is right).
    CBS cbs;
    CBS_init(&cbs, OBJ_get0_data(obj), OBJ_length(obj));
    int found = OBJ_cbs2nid(&cbs);
    if (found != nid) {
      EXPECT_EQ(0, OBJ_cmp(obj, OBJ_nid2obj(found))) << nid;
    }
    // The name openssl prints: the telling rows must match; others are listed.
    const std::string &printed = answers[i].printed;
    std::string ours = OBJ_nid2ln(found);
    if (telling.count(nid)) {
      EXPECT_EQ(printed, ours) << nid;
    } else if (printed != ours) {
      other_names += "  " + std::to_string(nid) + " " + OBJ_nid2sn(nid) + ": \"" + ours +
                     "\" (openssl \"" + printed + "\")\n";
    }
  }
  if (!other_names.empty()) {
    std::cout << "Long names that differ from openssl's (listed, not failed):\n" << other_names;
  }
  EXPECT_EQ(900u, with_oid);
  EXPECT_EQ(891u, nids.size() - refused.size());
  // Refused: the 82 rows without an OID, and nine whose OIDs openssl 3.0 does not know.
  std::set<int> expected_refused_with_oid = {970, 988, 989, 990, 991, 993, 994, 995, 996};
  for (int nid : refused) {
    if (OBJ_length(OBJ_nid2obj(nid)) > 0) {
      EXPECT_TRUE(expected_refused_with_oid.count(nid)) << nid;
    }
  }
  for (int nid : {985, 986, 987, 992, 997, 998, 950, 1000}) {
    EXPECT_EQ(0u, OBJ_length(OBJ_nid2obj(nid))) << nid;
  }
}

TEST(ObjTable, LookupsAndText) {
  EXPECT_EQ(OBJ_get_undef(), OBJ_nid2obj(0));
  EXPECT_EQ(nullptr, OBJ_nid2obj(-1));
  EXPECT_EQ(0x08000064u, TakeFirstError());
  for (const char *text : {"CN", "commonName", "2.5.4.3"}) {
    EXPECT_EQ(NID_commonName, OBJ_txt2nid(text)) << text;
  }
  EXPECT_EQ(0, OBJ_txt2nid("cn"));
  ERR_clear_error();

  ASN1_OBJECT *obj = OBJ_txt2obj("2.5.4.3", 0);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(0, obj->nid);
  EXPECT_EQ(NID_commonName, OBJ_obj2nid(obj));
  ASN1_OBJECT *dup = OBJ_dup(obj);
  ASSERT_NE(dup, obj);
  EXPECT_EQ(0, OBJ_cmp(obj, dup));
  ASN1_OBJECT_free(dup);
  ASN1_OBJECT_free(obj);
  obj = OBJ_txt2obj("2.5.4.3", 1);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(NID_commonName, OBJ_obj2nid(obj));
  ASN1_OBJECT_free(obj);
  EXPECT_EQ(nullptr, OBJ_txt2obj("commonName", 1));
  EXPECT_EQ(0x08000065u, TakeFirstError());
  EXPECT_EQ(OBJ_nid2obj(NID_commonName), OBJ_txt2obj("commonName", 0));
  EXPECT_EQ(OBJ_nid2obj(NID_sha256), OBJ_dup(OBJ_nid2obj(NID_sha256)));

  char buf[4];
  const ASN1_OBJECT *cn = OBJ_nid2obj(NID_commonName);
  EXPECT_EQ(10, OBJ_obj2txt(buf, sizeof(buf), cn, 0));
  EXPECT_STREQ("com", buf);
  EXPECT_EQ(7, OBJ_obj2txt(buf, sizeof(buf), cn, 1));
  EXPECT_STREQ("2.5", buf);
  EXPECT_EQ(0, OBJ_obj2txt(buf, sizeof(buf), nullptr, 0));
  EXPECT_STREQ("", buf);
  char big[64];
  // An OID the table does not know is written in dotted form.
  ASN1_OBJECT *unknown = OBJ_txt2obj("1.3.6.1.4.1.99999.1", 1);
  EXPECT_EQ(19, OBJ_obj2txt(big, sizeof(big), unknown, 0));
  EXPECT_STREQ("1.3.6.1.4.1.99999.1", big);
  ASN1_OBJECT_free(unknown);

  CBB cbb;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  ASSERT_TRUE(OBJ_nid2cbb(&cbb, NID_sha256));
  EXPECT_EQ("0609608648016503040201", Hex(CBB_data(&cbb), CBB_len(&cbb)));
  EXPECT_FALSE(OBJ_nid2cbb(&cbb, 102));
  ERR_clear_error();
  // Objects without an OID have no element to write.
  EXPECT_FALSE(OBJ_nid2cbb(&cbb, NID_undef));
  EXPECT_FALSE(OBJ_nid2cbb(&cbb, NID_chacha20_poly1305));
  CBB_cleanup(&cbb);

  // The DER coding of objects never consults the table.
  static const uint8_t kDer[] = {0x06, 0x03, 0x55, 0x04, 0x03};
  const uint8_t *p = kDer;
  ASN1_OBJECT *decoded = d2i_ASN1_OBJECT(nullptr, &p, sizeof(kDer));
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(0, decoded->nid);
  EXPECT_EQ(NID_commonName, OBJ_obj2nid(decoded));
  ASN1_OBJECT_free(decoded);
  static const uint8_t kBadOid[] = {0x06, 0x02, 0x55, 0x80};
  p = kBadOid;
  EXPECT_EQ(nullptr, d2i_ASN1_OBJECT(nullptr, &p, sizeof(kBadOid)));
  EXPECT_EQ(0x0C000000u | ASN1_R_INVALID_OBJECT_ENCODING, TakeFirstError());
  EXPECT_EQ(kBadOid, p);
}

TEST(ObjTable, SignatureTriples) {
  int digest, pkey, sign;
  ASSERT_TRUE(OBJ_find_sigid_algs(NID_sha256WithRSAEncryption, &digest, &pkey));
  EXPECT_EQ(NID_sha256, digest);
  EXPECT_EQ(NID_rsaEncryption, pkey);
  EXPECT_TRUE(OBJ_find_sigid_algs(NID_ED25519, nullptr, nullptr));
  EXPECT_FALSE(OBJ_find_sigid_algs(NID_sha256, &digest, &pkey));
  struct Case {
    int digest, pkey, sign;
  } cases[] = {
      {NID_md5, NID_rsaEncryption, 8},   {NID_sha1, NID_rsaEncryption, 65},
      {NID_undef, NID_rsaEncryption, 912}, {NID_sha256, NID_X9_62_id_ecPublicKey, 794},
      {NID_undef, NID_ML_DSA_65, 995},   {NID_sha256, NID_ED25519, 0},
  };
  for (const Case &c : cases) {
    int ok = OBJ_find_sigid_by_algs(&sign, c.digest, c.pkey);
    EXPECT_EQ(c.sign != 0, ok) << c.digest << " " << c.pkey;
    if (ok) {
      EXPECT_EQ(c.sign, sign);
    }
  }
}

// Run-time objects: numbers from 1001 on, distinct across threads, found first by name and
// OID, so that a registration may shadow a built-in row.
TEST(ObjTable, RuntimeRegistrationFromThreads) {
  ASN1_OBJECT *first_unknown = OBJ_nid2obj(1001);
  const bool fresh = first_unknown == nullptr;
  ERR_clear_error();
  int a = OBJ_create("1.2.3.4", "k8-a", "k8 object a");
  int b = OBJ_create("1.2.3.4.5", "k8-b", "k8 object b");
  ASSERT_NE(0, a);
  if (fresh) {
    EXPECT_EQ(1001, a);
  }
  EXPECT_EQ(a + 1, b);
  EXPECT_EQ(a, OBJ_sn2nid("k8-a"));
  EXPECT_EQ(a, OBJ_ln2nid("k8 object a"));
  EXPECT_EQ(a, OBJ_txt2nid("1.2.3.4"));
  EXPECT_STREQ("k8-b", OBJ_nid2sn(b));
  ASN1_OBJECT *reg = OBJ_nid2obj(a);
  EXPECT_EQ(reg, OBJ_dup(reg));  // registered records are never freed
  EXPECT_EQ(0, OBJ_create("1.2.x", "bad", "bad"));
  EXPECT_EQ(0x08000065u, TakeFirstError());

  std::vector<int> got(8 * 16);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t, &got] {
      for (int i = 0; i < 16; i++) {
        std::string oid = "1.2.3.99." + std::to_string(t) + "." + std::to_string(i);
        std::string sn = "k8-t" + std::to_string(t) + "-" + std::to_string(i);
        got[t * 16 + i] = OBJ_create(oid.c_str(), sn.c_str(), nullptr);
        OBJ_sn2nid("CN");  // readers run alongside
      }
    });
  }
  for (auto &th : threads) {
    th.join();
  }
  std::set<int> distinct(got.begin(), got.end());
  EXPECT_EQ(got.size(), distinct.size());
  EXPECT_EQ(0u, distinct.count(0));
  for (int t = 0; t < 8; t++) {
    for (int i = 0; i < 16; i++) {
      std::string sn = "k8-t" + std::to_string(t) + "-" + std::to_string(i);
      EXPECT_EQ(got[t * 16 + i], OBJ_sn2nid(sn.c_str()));
    }
  }

  // A registration may reuse a built-in name or OID: it is then found first.
  int shadow = OBJ_create("1.3.6.1.4.1.311.17.2", "k8-shadow", "Microsoft Local Key set");
  ASSERT_NE(0, shadow);
  EXPECT_EQ(shadow, OBJ_ln2nid("Microsoft Local Key set"));
  EXPECT_EQ(shadow, OBJ_txt2nid("1.3.6.1.4.1.311.17.2"));
  EXPECT_EQ(NID_LocalKeySet, OBJ_sn2nid("LocalKeySet"));
}

}  // namespace
