// ML-KEM: whole operations against a python3 reference written from the standard and against
// the independent npm @noble/post-quantum, in a child process per capability setting; the
// descriptors and key records; buffer sizes and key checks; the polynomial layer on both
// paths; the AVX2 kernels called directly; and the constant-time run under valgrind.

#include <openssl/bytestring.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/mlkem.h>
#include <openssl/sha3.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "aes_util.h"
#include "fipsmodule/kem/internal.h"
#include "fipsmodule/ml_kem/internal.h"
#include "mlkem_reference.h"
#include "test_util.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace mlkem_test {

namespace {

using kryptal_test::FromHex;
using kryptal_test::Hex;
using kryptal_test::RandomBytes;
using Bytes = std::vector<uint8_t>;

// One row per parameter set, so a test body can loop over the three sets and call them through the
// same pointers. These functions return 0 on success and 1 on refusal, the reverse of the
// KEM_METHOD entries that some tests call beside them, which return 1 on success.
struct MlkemSet {
  int bits;
  int k;
  int nid;
  // Exact sizes in bytes. The tests also use them as the smallest accepted capacities and as the
  // lengths that a successful call must report.
  size_t pk_len, sk_len, ct_len;
  // Outputs come first, each followed by a pointer to its length. That length is the buffer's
  // capacity on entry and the exact size after a successful call.
  int (*keypair_det)(uint8_t *, size_t *, uint8_t *, size_t *, const uint8_t *);
  // Has the same signature as the field above, so a swapped initialiser would still compile.
  // CheckSet compares the outputs of both.
  int (*keypair_det_nst)(uint8_t *, size_t *, uint8_t *, size_t *, const uint8_t *);
  int (*keypair)(uint8_t *, size_t *, uint8_t *, size_t *);
  // The order is ciphertext, its length, shared secret, its length, public key and then the
  // 32-byte message that replaces the random one.
  int (*encaps_det)(uint8_t *, size_t *, uint8_t *, size_t *, const uint8_t *, const uint8_t *);
  int (*encaps_det_nst)(uint8_t *, size_t *, uint8_t *, size_t *, const uint8_t *,
                        const uint8_t *);
  int (*encaps)(uint8_t *, size_t *, uint8_t *, size_t *, const uint8_t *);
  int (*decaps)(uint8_t *, size_t *, const uint8_t *, const uint8_t *);
  int (*decaps_nst)(uint8_t *, size_t *, const uint8_t *, const uint8_t *);
  // Returns 0 for an acceptable key and 1 for a refused one, so a true result means bad.
  int (*check_pk)(const uint8_t *, size_t);
  int (*check_sk)(const uint8_t *, size_t);
};

// Builds one row by pasting n into the function names. The initialisers are positional and must
// follow the order of the fields in MlkemSet.
#define MLKEM_SET(n, kk, nid, P, S, C)                                                          \
  MlkemSet {                                                                                     \
    n, kk, nid, P, S, C, ml_kem_##n##_keypair_deterministic,                                     \
        ml_kem_##n##_keypair_deterministic_no_self_test, ml_kem_##n##_keypair,                   \
        ml_kem_##n##_encapsulate_deterministic,                                                  \
        ml_kem_##n##_encapsulate_deterministic_no_self_test, ml_kem_##n##_encapsulate,           \
        ml_kem_##n##_decapsulate, ml_kem_##n##_decapsulate_no_self_test, ml_kem_##n##_check_pk, \
        ml_kem_##n##_check_sk                                                                    \
  }

// The sizes are spelled out so that they check the library instead of echoing its constants. With
// k = 2 the public key is 384 * 2 + 32 = 800 bytes and the secret key 768 * 2 + 96 = 1632. Several
// tests pair a row's index with a reference line or a table entry, so the order matters.
const MlkemSet kSets[] = {
    MLKEM_SET(512, 2, 988, 800, 1632, 768),
    MLKEM_SET(768, 3, 989, 1184, 2400, 1088),
    MLKEM_SET(1024, 4, 990, 1568, 3168, 1568),
};

// Both features are required because the dispatch takes the kernels only when both capability bits
// are set; one alone gives the portable path.
bool CpuHasAvx2Bmi2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
}

// Steers the ML-KEM dispatch for the object's lifetime: AVX2 and BMI2 both on (when the
// processor has them) or both off.
class ForceKernels {
 public:
  // Sets or clears the bits without asking the processor, so pass true only after CpuHasAvx2Bmi2()
  // has said yes, as Paths() and REQUIRE_KERNELS do. Otherwise the kernels would hit an illegal
  // instruction. The capability words are global to the process, so no other thread may be using
  // them meanwhile.
  explicit ForceKernels(bool on) {
    std::memcpy(saved_, OPENSSL_ia32cap_P, sizeof(saved_));
    // Bit 5 is AVX2 and bit 8 is BMI2 in the third capability word, together 0x120.
    const uint32_t bits = (1u << 5) | (1u << 8);
    if (on) {
      OPENSSL_ia32cap_P[2] |= bits;
    } else {
      OPENSSL_ia32cap_P[2] &= ~bits;
    }
  }
  // Puts back all four words as the constructor found them. Nested objects therefore unwind
  // correctly, which the inverse transform test needs when it forces the portable path inside a
  // kernel pass.
  ~ForceKernels() { std::memcpy(OPENSSL_ia32cap_P, saved_, sizeof(saved_)); }

 private:
  uint32_t saved_[4];
};

// Gives the values to pass to ForceKernels. The portable path is present on any machine and the
// kernel path is added only where it can run, so loops over this list need no skip of their own.
std::vector<bool> Paths() {
  std::vector<bool> paths = {false};
  if (CpuHasAvx2Bmi2()) {
    paths.push_back(true);
  }
  return paths;
}

const char *PathName(bool avx2) { return avx2 ? "avx2" : "portable"; }

// Splits at runs of whitespace, so repeated or trailing blanks yield no empty fields.
std::vector<std::string> Split(const std::string &s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) {
    out.push_back(w);
  }
  return out;
}

// Drops empty lines, so a trailing newline in a child's output does not upset the line counts that
// callers assert.
std::vector<std::string> Lines(const std::string &s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) {
      out.push_back(line);
    }
  }
  return out;
}

// A failing script is recorded with EXPECT, since ASSERT cannot be used in a function that returns
// a value. The text still goes back to the caller, so callers that index into it should check the
// number of lines or fields first.
std::string Reference(const std::string &input) {
  int status = 0;
  std::string out = kryptal_test::RunPython(kryptal_test::kMlkemReference, input, &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

std::string Noble(const std::string &input) {
  auto dir = kryptal_test::TempDir("noble");
  auto in_path = dir / "in";
  {
    // The inner scope closes the stream, which flushes the requests to disk before the child
    // process opens the file.
    std::ofstream f(in_path);
    f << input;
  }
  int status = 0;
  // Standard error is merged into the output so that a failure message shows the reason. Any stray
  // warning would also land among the answer lines, where the caller's line count catches it.
  std::string out = kryptal_test::RunCommand(
      std::string("cd '" MLKEM_ORACLE_DIR "' && node oracle.mjs < '") + in_path.string() +
          "' 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// (d || z, m) of a set: SHAKE128 of a fixed label.
void Seeds(int bits, Bytes *dz, Bytes *m) {
  // The inputs depend only on the set's number. The parent and the child process can thus derive
  // the same seeds separately, and only the expected results have to travel through the file.
  const std::string label = "kryptal ml-kem " + std::to_string(bits);
  Bytes all(96);
  SHAKE128(reinterpret_cast<const uint8_t *>(label.data()), label.size(), all.data(), all.size());
  // The 96 bytes split into 64 for d || z, the key generation seed, and 32 for the encapsulation
  // message.
  dz->assign(all.begin(), all.begin() + 64);
  m->assign(all.begin() + 64, all.end());
}

// Expected results for one set, decoded from hex. The last field is the secret that decapsulation
// must return once bit 0 of byte 5 of c has been flipped.
struct Known {
  Bytes ek, dk, c, key, key_bar;
};

// Every whole operation of one set against the expected values, and the randomised ones
// round-tripping.
void CheckSet(const MlkemSet &s, const Known &want) {
  SCOPED_TRACE(s.bits);
  Bytes dz, m;
  Seeds(s.bits, &dz, &m);
  Bytes pk(s.pk_len), sk(s.sk_len), ct(s.ct_len), ss(32);
  // The capacities are exact here, so the calls below also show that a buffer with no spare room
  // is enough.
  size_t pk_len = pk.size(), sk_len = sk.size(), ct_len = ct.size(), ss_len = 32;
  // A failed step ends the function through ASSERT, because later steps would work on meaningless
  // buffers. The comparisons use EXPECT so that one run can report several differences.
  ASSERT_EQ(s.keypair_det(pk.data(), &pk_len, sk.data(), &sk_len, dz.data()), 0);
  EXPECT_EQ(Hex(pk), Hex(want.ek));
  EXPECT_EQ(Hex(sk), Hex(want.dk));
  ASSERT_EQ(s.encaps_det(ct.data(), &ct_len, ss.data(), &ss_len, pk.data(), m.data()), 0);
  EXPECT_EQ(Hex(ct), Hex(want.c));
  EXPECT_EQ(Hex(ss), Hex(want.key));
  Bytes out(32);
  size_t out_len = 32;
  ASSERT_EQ(s.decaps(out.data(), &out_len, ct.data(), sk.data()), 0);
  EXPECT_EQ(Hex(out), Hex(want.key));
  Bytes bad = ct;
  // This must be the same flip that the reference applies for its last field; another position
  // would give another rejection secret.
  bad[5] ^= 1;
  // Decapsulation still returns 0 for a tampered ciphertext. Rejection is implicit: the caller
  // gets a different secret instead of an error.
  ASSERT_EQ(s.decaps(out.data(), &out_len, bad.data(), sk.data()), 0);
  EXPECT_EQ(Hex(out), Hex(want.key_bar));
  // The second names give the same results.
  Bytes pk2(s.pk_len), sk2(s.sk_len), ct2(s.ct_len), ss2(32);
  // The length variables are reused as capacities. They still hold the exact sizes that the
  // earlier successful calls stored.
  ASSERT_EQ(s.keypair_det_nst(pk2.data(), &pk_len, sk2.data(), &sk_len, dz.data()), 0);
  ASSERT_EQ(s.encaps_det_nst(ct2.data(), &ct_len, ss2.data(), &ss_len, pk2.data(), m.data()), 0);
  // Works on the second set of outputs, so the three calls are checked as a chain as well as one
  // by one.
  ASSERT_EQ(s.decaps_nst(out.data(), &out_len, ct2.data(), sk2.data()), 0);
  EXPECT_EQ(pk2, pk);
  EXPECT_EQ(sk2, sk);
  EXPECT_EQ(ct2, ct);
  EXPECT_EQ(Hex(out), Hex(want.key));
  // Randomised key pairs and encapsulations round-trip and differ from call to call.
  Bytes rpk(s.pk_len), rsk(s.sk_len), rct(s.ct_len), rss(32), rss2(32);
  // Sets the capacities afresh before the randomised calls, so that they do not depend on what the
  // earlier calls stored.
  pk_len = s.pk_len, sk_len = s.sk_len, ct_len = s.ct_len, ss_len = 32, out_len = 32;
  ASSERT_EQ(s.keypair(rpk.data(), &pk_len, rsk.data(), &sk_len), 0);
  // A random pair equal to the deterministic one would mean that the randomness never reached key
  // generation.
  EXPECT_NE(rpk, pk);
  ASSERT_EQ(s.encaps(rct.data(), &ct_len, rss.data(), &ss_len, rpk.data()), 0);
  ASSERT_EQ(s.decaps(rss2.data(), &out_len, rct.data(), rsk.data()), 0);
  EXPECT_EQ(rss, rss2);
}

std::map<int, Known> ReadKnown(const std::string &text) {
  std::map<int, Known> known;
  for (const auto &line : Lines(text)) {
    auto f = Split(line);
    // A usable line has the set's number followed by ek, dk, c, K and Kbar. Other lines are
    // skipped silently, so the child asserts that exactly three sets were found.
    if (f.size() != 6) {
      continue;
    }
    known[std::stoi(f[0])] = Known{FromHex(f[1]), FromHex(f[2]), FromHex(f[3]), FromHex(f[4]),
                                   FromHex(f[5])};
  }
  return known;
}

// Child side: the expected values come from the parent through a file.
TEST(DISABLED_MlkemChild, Known) {
  // The capability words go to the child's output, which the parent prints when the child fails.
  // They show which path was really under test.
  std::printf("CAPS %08x %08x %08x %08x\n", OPENSSL_ia32cap_P[0], OPENSSL_ia32cap_P[1],
              OPENSSL_ia32cap_P[2], OPENSSL_ia32cap_P[3]);
  // The parent passes the file's path in this variable. The DISABLED_ prefix keeps an ordinary run
  // from starting the test without it.
  const char *path = getenv("KRYPTAL_MLKEM_KNOWN");
  ASSERT_NE(path, nullptr);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  auto known = ReadKnown(text.str());
  ASSERT_EQ(known.size(), 3u);
  for (const auto &s : kSets) {
    // The map's index operator would insert an empty record for an unknown number; its empty
    // strings would then fail the comparisons in CheckSet.
    CheckSet(s, known[s.bits]);
  }
}

// One child run: the value for the OPENSSL_ia32cap variable, a label for messages, and whether the
// run is meant to reach the kernels.
struct Setting {
  const char *value;  // null: unset
  const char *what;
  bool needs_kernels;
};

// The part after the colon applies to the extended feature words, and the tilde clears the given
// bits. 0x100 is bit 8, BMI2, and 0x20 is bit 5, AVX2. Clearing either one is enough to leave the
// kernels.
const Setting kSettings[] = {
    {nullptr, "default: the AVX2 kernels where the processor has AVX2 and BMI2", true},
    {":~0x100", "BMI2 off: portable", false},
    {":~0x20", "AVX2 off: portable, one-lane Keccak", false},
};

// The Python reference makes the expected values, the npm package confirms them, and a child
// process per setting then compares the library with them. Separate processes are needed because
// the library reads its capability variable when it starts up.
TEST(MlkemOracleTest, EverySettingMatchesReferenceAndNoble) {
  std::string ref_in, noble_in;
  for (const auto &s : kSets) {
    Bytes dz, m;
    Seeds(s.bits, &dz, &m);
    ref_in += "kat " + std::to_string(s.k) + " " + Hex(dz) + " " + Hex(m) + "\n";
  }
  auto ref = Lines(Reference(ref_in));
  // One answer line per request, in request order, so line i belongs to kSets[i].
  ASSERT_EQ(ref.size(), 3u);
  std::string known_text;
  for (size_t i = 0; i < 3; i++) {
    const auto &s = kSets[i];
    auto f = Split(ref[i]);
    ASSERT_EQ(f.size(), 5u) << ref[i];
    // Putting the set's number in front turns the five reference fields into the six that
    // ReadKnown looks for.
    known_text += std::to_string(s.bits) + " " + ref[i] + "\n";
    Bytes dz, m;
    Seeds(s.bits, &dz, &m);
    // Field 2 is the ciphertext c. The flip repeats the one behind the reference's Kbar, so the
    // last request below must give field 4.
    Bytes bad = FromHex(f[2]);
    bad[5] ^= 1;
    const std::string set = std::to_string(s.bits) + " ";
    // Each set adds four requests: keygen, encaps, decaps of the good ciphertext and decaps of the
    // altered one. Three sets make the twelve answers asserted below.
    noble_in += set + "keygen " + Hex(dz) + "\n";
    noble_in += set + "encaps " + f[0] + " " + Hex(m) + "\n";
    noble_in += set + "decaps " + f[2] + " " + f[1] + "\n";
    noble_in += set + "decaps " + Hex(bad) + " " + f[1] + "\n";
  }
  // The two outside oracles agree with each other before anything is compared with them.
  auto noble = Lines(Noble(noble_in));
  ASSERT_EQ(noble.size(), 12u);
  for (size_t i = 0; i < 3; i++) {
    auto f = Split(ref[i]);
    EXPECT_EQ(noble[4 * i], f[0] + " " + f[1]) << kSets[i].bits;
    EXPECT_EQ(noble[4 * i + 1], f[2] + " " + f[3]) << kSets[i].bits;
    EXPECT_EQ(noble[4 * i + 2], f[3]) << kSets[i].bits;
    EXPECT_EQ(noble[4 * i + 3], f[4]) << kSets[i].bits;
  }
  auto dir = kryptal_test::TempDir("mlkem");
  auto path = dir / "known";
  {
    // Closed at the end of the scope, so the whole text is on disk before the first child reads
    // it.
    std::ofstream f(path);
    f << known_text;
  }
  for (const auto &setting : kSettings) {
    // This only prints a notice. The child still runs, and without the processor features it
    // checks the portable path.
    if (setting.needs_kernels && !CpuHasAvx2Bmi2()) {
      std::printf("%s: this processor lacks AVX2 or BMI2, the kernels are not reached\n",
                  setting.what);
    }
    // The default run removes the variable, so that a setting inherited from the developer's shell
    // cannot change which path is tested.
    std::string cmd = setting.value == nullptr
                          ? "env -u OPENSSL_ia32cap "
                          : std::string("env OPENSSL_ia32cap='") + setting.value + "' ";
    cmd += "KRYPTAL_MLKEM_KNOWN='" + path.string() + "' ";
    cmd += "'" + kryptal_test::SelfExe() +
           "' --gtest_also_run_disabled_tests --gtest_filter=DISABLED_MlkemChild.Known 2>&1";
    int status = 0;
    std::string output = kryptal_test::RunCommand(cmd, &status);
    EXPECT_EQ(status, 0) << setting.what << "\n" << output;
    // The exit status alone is not enough, because a filter that matches no test also exits with
    // 0. The summary line proves that one test ran and passed.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << setting.what << "\n"
                                                                      << output;
  }
}

// --- Descriptors and key records ---

TEST(KemDescriptorTest, FieldsMatchTheTable) {
  // The trailing blank belongs to the expected text, which is why the lengths below are 9, 9 and
  // 10.
  const char *comments[] = {"MLKEM512 ", "MLKEM768 ", "MLKEM1024 "};
  const char *oids[] = {"01", "02", "03"};
  for (int i = 0; i < 3; i++) {
    const auto &s = kSets[i];
    const KEM *kem = KEM_find_kem_by_nid(s.nid);
    ASSERT_NE(kem, nullptr);
    // A second lookup must return the same pointer, since callers may compare descriptors by
    // address.
    EXPECT_EQ(kem, KEM_find_kem_by_nid(s.nid));
    EXPECT_EQ(kem->nid, s.nid);
    ASSERT_EQ(kem->oid_len, 9);
    // The eight shared bytes and one final byte per set make up the nine-byte DER body of the
    // object identifier.
    EXPECT_EQ(Hex(kem->oid, 9), std::string("6086480165030404") + oids[i]);
    EXPECT_STREQ(kem->comment, comments[i]);
    EXPECT_EQ(strlen(kem->comment), i == 2 ? 10u : 9u);
    EXPECT_EQ(kem->public_key_len, s.pk_len);
    EXPECT_EQ(kem->secret_key_len, s.sk_len);
    EXPECT_EQ(kem->ciphertext_len, s.ct_len);
    EXPECT_EQ(kem->shared_secret_len, 32u);
    EXPECT_EQ(kem->keygen_seed_len, 64u);
    EXPECT_EQ(kem->encaps_seed_len, 32u);
    ASSERT_NE(kem->method, nullptr);
  }
  // Samples a different operation from each of the three method tables. A table wired to another
  // set, or with two entries swapped, is likely to show up here.
  EXPECT_EQ(KEM_find_kem_by_nid(988)->method->keygen_deterministic,
            &ml_kem_512_keygen_deterministic);
  EXPECT_EQ(KEM_find_kem_by_nid(989)->method->decaps, &ml_kem_768_decaps);
  EXPECT_EQ(KEM_find_kem_by_nid(990)->method->encaps, &ml_kem_1024_encaps);
  // 987 and 991 lie directly beside the valid range 988 to 990, so a range check that is off by
  // one fails.
  for (int nid : {0, 987, 991, 970, 994}) {
    EXPECT_EQ(KEM_find_kem_by_nid(nid), nullptr) << nid;
  }
}

TEST(KemDescriptorTest, AsnMethodOnlyForTheThreeSets) {
  const EVP_PKEY_ASN1_METHOD *meth = KEM_find_asn1_by_nid(988);
  ASSERT_NE(meth, nullptr);
  EXPECT_EQ(KEM_find_asn1_by_nid(989), meth);
  EXPECT_EQ(KEM_find_asn1_by_nid(990), meth);
  for (int nid : {987, 991, 970, 994, 0, -1}) {
    EXPECT_EQ(KEM_find_asn1_by_nid(nid), nullptr) << nid;
  }
  // An unknown number must give a plain null and leave nothing in the error queue, where a later
  // caller could mistake it for its own failure.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// Child side: eight threads ask for the three descriptors at once, before anything else did.
TEST(DISABLED_MlkemChild, FirstRequest) {
  // The threads spin on this flag, so that they make their first requests as close together as
  // possible rather than one after another as they are created.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread writes only its own row, so the results need
  // no lock. They are read after the joins.
  std::vector<std::array<const KEM *, 3>> seen(8);
  for (int t = 0; t < 8; t++) {
    // The index t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      while (!go.load()) {
      }
      for (int i = 0; i < 3; i++) {
        // Each thread starts at a different place in the cycle: thread 0 asks for 988, 989, 990
        // and thread 1 for 989, 990, 988. First requests for different descriptors thus overlap as
        // well as requests for the same one.
        seen[t][i] = KEM_find_kem_by_nid(988 + ((t + i) % 3));
      }
    });
  }
  go.store(true);
  for (auto &t : threads) {
    t.join();
  }
  for (int t = 0; t < 8; t++) {
    for (int i = 0; i < 3; i++) {
      const KEM *kem = seen[t][i];
      ASSERT_NE(kem, nullptr);
      // Comparing with a lookup made now shows that the thread received the lasting descriptor and
      // not a second copy built during the race.
      EXPECT_EQ(kem, KEM_find_kem_by_nid(kem->nid));
      EXPECT_EQ(kem->nid, 988 + ((t + i) % 3));
      ASSERT_NE(kem->method, nullptr);
      EXPECT_NE(kem->method->decaps, nullptr);
      EXPECT_EQ(kem->shared_secret_len, 32u);
    }
  }
}

// Runs in a fresh process because earlier tests in this one may already have requested the
// descriptors, and then there would be no first request left to race.
TEST(KemDescriptorTest, ConcurrentFirstRequestsBuildOneDescriptor) {
  int status = 0;
  std::string output = kryptal_test::RunCommand(
      "'" + kryptal_test::SelfExe() +
          "' --gtest_also_run_disabled_tests --gtest_filter=DISABLED_MlkemChild.FirstRequest 2>&1",
      &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// Returns the oldest queued error and drops the rest, so one check cannot see errors left by
// another. The top byte of the code is the library and the low bits are the reason: 0x0E000043 is
// library 14, reason 67.
uint32_t PopError() {
  uint32_t e = ERR_get_error();
  ERR_clear_error();
  return e;
}

TEST(KemKeyTest, InitClearAndFree) {
  KEM_KEY *key = KEM_KEY_new();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->kem, nullptr);
  EXPECT_EQ(key->public_key, nullptr);
  const KEM *kem = KEM_find_kem_by_nid(989);
  uint8_t seed[64] = {1, 2, 3};
  CBS cbs;
  CBS_init(&cbs, seed, sizeof(seed));
  // The descriptor is assigned by hand because KEM_KEY_new leaves it null and loading a seed needs
  // it to know the sizes.
  key->kem = kem;
  ASSERT_EQ(KEM_KEY_set_raw_keypair_from_seed(key, &cbs), 1);
  // These addresses are compared after the refused calls below, to show that neither buffer was
  // freed or replaced.
  uint8_t *pk = key->public_key, *seed_copy = key->seed;
  ASSERT_NE(seed_copy, nullptr);
  // A null descriptor leaves the key and seed in place.
  EXPECT_EQ(KEM_KEY_init(key, nullptr), 0);
  EXPECT_EQ(KEM_KEY_init(nullptr, kem), 0);
  EXPECT_EQ(key->public_key, pk);
  EXPECT_EQ(key->seed, seed_copy);
  EXPECT_EQ(key->kem, kem);
  // A descriptor replaces them, without a seed.
  EXPECT_EQ(KEM_KEY_init(key, KEM_find_kem_by_nid(990)), 1);
  EXPECT_EQ(key->kem, KEM_find_kem_by_nid(990));
  // KEM_KEY_init allocates the key buffers for the new descriptor but generates no key, so only
  // their presence is checked.
  EXPECT_NE(key->public_key, nullptr);
  EXPECT_NE(key->secret_key, nullptr);
  EXPECT_EQ(key->seed, nullptr);
  EXPECT_EQ(KEM_KEY_get0_secret_key(key), key->secret_key);
  EXPECT_EQ(KEM_KEY_get0_secret_key(nullptr), nullptr);
  KEM_KEY_clear(key);
  EXPECT_EQ(key->kem, nullptr);
  EXPECT_EQ(key->secret_key, nullptr);
  KEM_KEY_free(key);
  // Freeing a null key must be harmless, like free() itself.
  KEM_KEY_free(nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(KemKeyTest, SetRawKeypairFromSeed) {
  for (const auto &s : kSets) {
    SCOPED_TRACE(s.bits);
    const KEM *kem = KEM_find_kem_by_nid(s.nid);
    Bytes dz, m;
    Seeds(s.bits, &dz, &m);
    KEM_KEY *key = KEM_KEY_new();
    CBS cbs;
    // Null arguments and a missing descriptor: library 14 reason 67.
    CBS_init(&cbs, dz.data(), 64);
    // The key has no descriptor yet, so the call must fail although the seed has the right length.
    EXPECT_EQ(KEM_KEY_set_raw_keypair_from_seed(key, &cbs), 0);
    EXPECT_EQ(PopError(), 0x0E000043u);
    key->kem = kem;
    EXPECT_EQ(KEM_KEY_set_raw_keypair_from_seed(nullptr, &cbs), 0);
    EXPECT_EQ(PopError(), 0x0E000043u);
    EXPECT_EQ(KEM_KEY_set_raw_keypair_from_seed(key, nullptr), 0);
    EXPECT_EQ(PopError(), 0x0E000043u);
    // Wrong seed lengths: reason 69, nothing stored.
    for (size_t len : {63, 65, 0, 32}) {
      // The extra byte keeps data() a valid pointer when len is 0, so the call is refused for the
      // length and not for a null address. A length of 32 stands for a caller who passes only half
      // of d || z.
      Bytes seed(len + 1, 7);
      CBS_init(&cbs, seed.data(), len);
      EXPECT_EQ(KEM_KEY_set_raw_keypair_from_seed(key, &cbs), 0) << len;
      EXPECT_EQ(PopError(), 0x0E000045u) << len;
      EXPECT_EQ(key->public_key, nullptr);
    }
    // The 64-byte seed gives the deterministic key pair and keeps a copy of the seed.
    CBS_init(&cbs, dz.data(), 64);
    ASSERT_EQ(KEM_KEY_set_raw_keypair_from_seed(key, &cbs), 1);
    Bytes pk(s.pk_len), sk(s.sk_len);
    size_t pk_len = pk.size(), sk_len = sk.size();
    // The independent call shows that the record holds the pair that this seed gives, with the two
    // halves of the key in the right fields.
    ASSERT_EQ(s.keypair_det(pk.data(), &pk_len, sk.data(), &sk_len, dz.data()), 0);
    EXPECT_EQ(Hex(key->public_key, s.pk_len), Hex(pk));
    EXPECT_EQ(Hex(key->secret_key, s.sk_len), Hex(sk));
    ASSERT_NE(key->seed, nullptr);
    // The record needs a copy of its own, because the caller's buffer may be gone before the key
    // is freed.
    EXPECT_NE(key->seed, dz.data());
    EXPECT_EQ(Hex(key->seed, 64), Hex(dz));
    // A key already present: reason 66, the key kept.
    uint8_t *kept = key->public_key;
    // Both the pointer and the bytes are compared afterwards, so a refusal that had reallocated
    // the key or overwritten it in place would be noticed.
    EXPECT_EQ(KEM_KEY_set_raw_keypair_from_seed(key, &cbs), 0);
    EXPECT_EQ(PopError(), 0x0E000042u);
    EXPECT_EQ(key->public_key, kept);
    EXPECT_EQ(Hex(key->public_key, s.pk_len), Hex(pk));
    KEM_KEY_free(key);
  }
}

// --- Buffer sizes ---

TEST(MlkemSizesTest, ExactCapacitiesAndOneByteLess) {
  for (const auto &s : kSets) {
    SCOPED_TRACE(s.bits);
    const KEM_METHOD *meth = KEM_find_kem_by_nid(s.nid)->method;
    Bytes dz, m;
    Seeds(s.bits, &dz, &m);
    // Ten spare bytes filled with 0xAB follow each output. A write past the reported length
    // changes them.
    Bytes pk(s.pk_len + 10, 0xAB), sk(s.sk_len + 10, 0xAB), ct(s.ct_len + 10, 0xAB),
        ss(42, 0xAB);
    const Bytes pk0 = pk, sk0 = sk, ct0 = ct, ss0 = ss;
    // One byte less on any output: library 1, slot 0, nothing written.
    for (int which = 0; which < 2; which++) {
      // Each pass shortens one output and leaves the other at its exact size. For ML-KEM-512 the
      // capacities are 799 and 1632, then 800 and 1631.
      size_t pl = s.pk_len - (which == 0), sl = s.sk_len - (which == 1);
      const size_t pl0 = pl, sl0 = sl;
      EXPECT_EQ(s.keypair_det(pk.data(), &pl, sk.data(), &sl, dz.data()), 1);
      EXPECT_EQ(s.keypair(pk.data(), &pl, sk.data(), &sl), 1);
      // The method table reports the same refusal as 0, because its return values are reversed.
      EXPECT_EQ(meth->keygen_deterministic(pk.data(), &pl, sk.data(), &sl, dz.data()), 0);
      // A refused call must leave the length variables alone as well, so that a caller can still
      // see the capacity it offered.
      EXPECT_EQ(pl, pl0);
      EXPECT_EQ(sl, sl0);
      EXPECT_EQ(pk, pk0);
      EXPECT_EQ(sk, sk0);
    }
    size_t pl = s.pk_len, sl = s.sk_len;
    EXPECT_EQ(s.keypair_det(nullptr, &pl, sk.data(), &sl, dz.data()), 1);
    EXPECT_EQ(s.keypair_det(pk.data(), &pl, nullptr, &sl, dz.data()), 1);
    EXPECT_EQ(meth->keygen_deterministic(pk.data(), &pl, nullptr, &sl, dz.data()), 0);
    // Exact capacities succeed; larger ones shrink to the exact lengths.
    ASSERT_EQ(meth->keygen_deterministic(pk.data(), &pl, sk.data(), &sl, dz.data()), 1);
    // Capacities above the need must be replaced by the exact sizes, so the caller can use the
    // variables as lengths afterwards.
    pl = s.pk_len + 10, sl = s.sk_len + 10;
    ASSERT_EQ(s.keypair_det(pk.data(), &pl, sk.data(), &sl, dz.data()), 0);
    EXPECT_EQ(pl, s.pk_len);
    EXPECT_EQ(sl, s.sk_len);
    // The first byte after the key still has its fill value, so the larger capacity was not taken
    // as permission to write more.
    EXPECT_EQ(pk[s.pk_len], 0xAB);
    EXPECT_EQ(sk[s.sk_len], 0xAB);

    for (int which = 0; which < 2; which++) {
      // The same scheme as for the key pair: first the ciphertext is one byte short, then the
      // shared secret has room for only 31.
      size_t cl = s.ct_len - (which == 0), kl = 32 - (which == 1);
      const size_t cl0 = cl, kl0 = kl;
      EXPECT_EQ(s.encaps_det(ct.data(), &cl, ss.data(), &kl, pk.data(), m.data()), 1);
      EXPECT_EQ(s.encaps(ct.data(), &cl, ss.data(), &kl, pk.data()), 1);
      EXPECT_EQ(meth->encaps_deterministic(ct.data(), &cl, ss.data(), &kl, pk.data(), m.data()),
                0);
      EXPECT_EQ(meth->encaps(ct.data(), &cl, ss.data(), &kl, pk.data()), 0);
      EXPECT_EQ(cl, cl0);
      EXPECT_EQ(kl, kl0);
      EXPECT_EQ(ct, ct0);
      EXPECT_EQ(ss, ss0);
    }
    size_t cl = s.ct_len, kl = 32;
    EXPECT_EQ(s.encaps_det(nullptr, &cl, ss.data(), &kl, pk.data(), m.data()), 1);
    EXPECT_EQ(s.encaps_det(ct.data(), &cl, nullptr, &kl, pk.data(), m.data()), 1);
    ASSERT_EQ(meth->encaps_deterministic(ct.data(), &cl, ss.data(), &kl, pk.data(), m.data()), 1);
    ASSERT_EQ(meth->encaps(ct.data(), &cl, ss.data(), &kl, pk.data()), 1);
    cl = s.ct_len + 10, kl = 42;
    // This deterministic call comes last on purpose. It replaces the randomised results above, and
    // the decapsulation below needs the ct and ss of one and the same call.
    ASSERT_EQ(s.encaps_det(ct.data(), &cl, ss.data(), &kl, pk.data(), m.data()), 0);
    EXPECT_EQ(cl, s.ct_len);
    EXPECT_EQ(kl, 32u);
    EXPECT_EQ(ct[s.ct_len], 0xAB);
    EXPECT_EQ(ss[32], 0xAB);

    Bytes out(42, 0xCD);
    // One byte below the 32 that a shared secret needs. There is no shorter form, so nothing may
    // be written.
    size_t ol = 31;
    EXPECT_EQ(s.decaps(out.data(), &ol, ct.data(), sk.data()), 1);
    EXPECT_EQ(meth->decaps(out.data(), &ol, ct.data(), sk.data()), 0);
    EXPECT_EQ(s.decaps(nullptr, &ol, ct.data(), sk.data()), 1);
    EXPECT_EQ(ol, 31u);
    EXPECT_EQ(out, Bytes(42, 0xCD));
    ol = 32;
    ASSERT_EQ(meth->decaps(out.data(), &ol, ct.data(), sk.data()), 1);
    ol = 42;
    ASSERT_EQ(s.decaps(out.data(), &ol, ct.data(), sk.data()), 0);
    EXPECT_EQ(ol, 32u);
    EXPECT_EQ(Hex(out.data(), 32), Hex(ss.data(), 32));
    EXPECT_EQ(out[32], 0xCD);

    // Key checks: null or a length one off is refused without reading the key.
    for (size_t d : {size_t{0}, size_t{2}}) {
      // With d = 0 the length is one byte short and with d = 2 one byte long, so an upper or lower
      // bound alone does not pass; the length must match exactly.
      EXPECT_EQ(s.check_pk(pk.data(), s.pk_len + d - 1), 1) << d;
      EXPECT_EQ(s.check_sk(sk.data(), s.sk_len + d - 1), 1) << d;
    }
    EXPECT_EQ(s.check_pk(nullptr, s.pk_len), 1);
    EXPECT_EQ(s.check_sk(nullptr, s.sk_len), 1);
    EXPECT_EQ(s.check_pk(pk.data(), s.pk_len), 0);
    EXPECT_EQ(s.check_sk(sk.data(), s.sk_len), 0);
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// Null inputs and length variables are refused like short buffers instead of crashing, and a
// deterministic call without its seed never turns into a random one.
TEST(MlkemSizesTest, NullInputsAreRefused) {
  for (const auto &s : kSets) {
    SCOPED_TRACE(s.bits);
    const KEM_METHOD *meth = KEM_find_kem_by_nid(s.nid)->method;
    Bytes dz, m;
    Seeds(s.bits, &dz, &m);
    // The outputs hold known patterns so that the comparisons below can prove that the refused
    // calls wrote nothing.
    Bytes pk(s.pk_len), sk(s.sk_len), ct(s.ct_len, 0x11), ss(32, 0x22);
    size_t pl = s.pk_len, sl = s.sk_len;
    ASSERT_EQ(s.keypair_det(pk.data(), &pl, sk.data(), &sl, dz.data()), 0);
    // Holds the valid pair from the call above. The refused calls are given the same buffers and
    // must not disturb it.
    const Bytes pk0 = pk, sk0 = sk;
    EXPECT_EQ(s.keypair_det(pk.data(), &pl, sk.data(), &sl, nullptr), 1);
    EXPECT_EQ(meth->keygen_deterministic(pk.data(), &pl, sk.data(), &sl, nullptr), 0);
    EXPECT_EQ(s.keypair_det(pk.data(), nullptr, sk.data(), &sl, dz.data()), 1);
    EXPECT_EQ(s.keypair(pk.data(), &pl, sk.data(), nullptr), 1);
    EXPECT_EQ(pk, pk0);
    EXPECT_EQ(sk, sk0);
    size_t cl = s.ct_len, kl = 32;
    // Falling back to a random message would return 0 and change ct, and both are checked.
    EXPECT_EQ(s.encaps_det(ct.data(), &cl, ss.data(), &kl, pk.data(), nullptr), 1);
    EXPECT_EQ(s.encaps_det(ct.data(), &cl, ss.data(), &kl, nullptr, m.data()), 1);
    EXPECT_EQ(s.encaps(ct.data(), &cl, ss.data(), &kl, nullptr), 1);
    EXPECT_EQ(s.encaps(ct.data(), nullptr, ss.data(), &kl, pk.data()), 1);
    EXPECT_EQ(meth->encaps(ct.data(), &cl, ss.data(), nullptr, pk.data()), 0);
    EXPECT_EQ(ct, Bytes(s.ct_len, 0x11));
    EXPECT_EQ(ss, Bytes(32, 0x22));
    // Here ss is the output and has enough room, so the missing input is the only ground for
    // refusal.
    EXPECT_EQ(s.decaps(ss.data(), &kl, nullptr, sk.data()), 1);
    EXPECT_EQ(s.decaps(ss.data(), &kl, ct.data(), nullptr), 1);
    EXPECT_EQ(s.decaps(ss.data(), nullptr, ct.data(), sk.data()), 1);
    EXPECT_EQ(meth->decaps(ss.data(), &kl, nullptr, sk.data()), 0);
    EXPECT_EQ(cl, s.ct_len);
    EXPECT_EQ(kl, 32u);
    EXPECT_EQ(ss, Bytes(32, 0x22));
  }
}

// --- Keys ---

// Two pages, the second inaccessible; returns a pointer |len| bytes before the guard.
class GuardedBuffer {
 public:
  // Rounds the length up to whole pages and adds one page without access. For 800 bytes and
  // 4096-byte pages that is two pages, and the data starts 4096 - 800 = 3296 bytes in. An access
  // one byte past the end faults at once, while one before the start may still land in the first
  // page unnoticed.
  explicit GuardedBuffer(size_t len) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    pages_ = (len + page_ - 1) / page_ + 1;
    base_ = static_cast<uint8_t *>(
        mmap(nullptr, pages_ * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + (pages_ - 1) * page_, page_, PROT_NONE);
    data_ = base_ + (pages_ - 1) * page_ - len;
  }
  // Unmapping works whatever the protection is, so a locked buffer needs no unlocking first.
  ~GuardedBuffer() { munmap(base_, pages_ * page_); }
  uint8_t *data() { return data_; }
  // Makes the whole buffer inaccessible.
  void Lock() { mprotect(base_, (pages_ - 1) * page_, PROT_NONE); }

 private:
  // base_ owns the mapping and data_ only points into it, which is why the destructor uses base_.
  size_t page_, pages_;
  uint8_t *base_, *data_;
};

TEST(MlkemKeysTest, EncapsulationKeyModulusCheck) {
  for (const auto &s : kSets) {
    SCOPED_TRACE(s.bits);
    Bytes dz, m;
    Seeds(s.bits, &dz, &m);
    Bytes pk(s.pk_len), sk(s.sk_len);
    size_t pl = pk.size(), sl = sk.size();
    ASSERT_EQ(s.keypair_det(pk.data(), &pl, sk.data(), &sl, dz.data()), 0);
    Bytes bad = pk;
    // Coefficients are packed as 12-bit little-endian fields, two in three bytes. The first is
    // 0x01 | (0x0D << 8) = 0xD01 = 3329, which equals the modulus and is thus the smallest value
    // to refuse.
    bad[0] = 0x01, bad[1] = 0x0D, bad[2] = 0x00;  // first coefficient 3329
    EXPECT_EQ(s.check_pk(bad.data(), bad.size()), 1);
    Bytes ct(s.ct_len, 0x11), ss(32, 0x22);
    // The capacities are larger than needed, so a length shrunk before the key was checked would
    // show up below.
    size_t cl = s.ct_len + 5, kl = 40;
    EXPECT_EQ(s.encaps_det(ct.data(), &cl, ss.data(), &kl, bad.data(), m.data()), 1);
    EXPECT_EQ(s.encaps(ct.data(), &cl, ss.data(), &kl, bad.data()), 1);
    EXPECT_EQ(KEM_find_kem_by_nid(s.nid)->method->encaps(ct.data(), &cl, ss.data(), &kl,
                                                          bad.data()),
              0);
    EXPECT_EQ(cl, s.ct_len + 5);
    EXPECT_EQ(kl, 40u);
    EXPECT_EQ(ct, Bytes(s.ct_len, 0x11));
    EXPECT_EQ(ss, Bytes(32, 0x22));
    // The last coefficient of the last polynomial at 4095 is caught as well.
    bad = pk;
    // This byte holds the upper eight bits of the last coefficient. Setting them makes it at least
    // 0xFF0 = 4080, above the modulus whatever the low four bits are.
    bad[384 * s.k - 1] = 0xFF;
    EXPECT_EQ(s.check_pk(bad.data(), bad.size()), 1);
    // 3328 passes, and rho is never examined.
    bad = pk;
    // 0x00 | (0x0D << 8) = 0xD00 = 3328, the largest value that is still reduced.
    bad[0] = 0x00, bad[1] = 0x0D, bad[2] = 0x00;
    EXPECT_EQ(s.check_pk(bad.data(), bad.size()), 0);
    // The last 32 bytes are the seed of the matrix and not coefficients, so 0xFF bytes there must
    // not be refused.
    for (size_t i = 384 * s.k; i < s.pk_len; i++) {
      bad[i] = 0xFF;
    }
    EXPECT_EQ(s.check_pk(bad.data(), bad.size()), 0);
    EXPECT_EQ(s.encaps_det(ct.data(), &cl, ss.data(), &kl, bad.data(), m.data()), 0);
  }
}

TEST(MlkemKeysTest, DecapsulationKeyLayoutAndCheck) {
  for (const auto &s : kSets) {
    SCOPED_TRACE(s.bits);
    const size_t k = static_cast<size_t>(s.k);
    Bytes dz, m;
    Seeds(s.bits, &dz, &m);
    Bytes pk(s.pk_len), sk(s.sk_len), ct(s.ct_len), ss(32);
    size_t pl = pk.size(), sl = sk.size(), cl = ct.size(), kl = 32;
    ASSERT_EQ(s.keypair_det(pk.data(), &pl, sk.data(), &sl, dz.data()), 0);
    ASSERT_EQ(s.encaps_det(ct.data(), &cl, ss.data(), &kl, pk.data(), m.data()), 0);
    // ek at 384k, H(ek) at 768k + 32, z at 768k + 64.
    EXPECT_EQ(Hex(sk.data() + 384 * k, s.pk_len), Hex(pk));
    uint8_t h[32];
    SHA3_256(pk.data(), pk.size(), h);
    EXPECT_EQ(Hex(sk.data() + 768 * k + 32, 32), Hex(h, 32));
    // z is the second half of the 64-byte seed and is stored unchanged.
    EXPECT_EQ(Hex(sk.data() + 768 * k + 64, 32), Hex(dz.data() + 32, 32));
    int status = 0;
    // Hashing the key with hashlib ties the stored hash to an outside SHA3-256, so an error shared
    // by key generation and the library's own hash cannot hide.
    std::string py = kryptal_test::RunCommand(
        "/usr/bin/python3 -c \"import hashlib; print(hashlib.sha3_256(bytes.fromhex('" + Hex(pk) +
            "')).hexdigest())\"",
        &status);
    EXPECT_EQ(py, Hex(h, 32) + "\n");

    Bytes kbar(32);
    {
      // The rejection secret is SHAKE256(z || c) cut to 32 bytes. z is the last field of the key,
      // so it runs from 768k + 64 to the end.
      Bytes in(sk.begin() + 768 * k + 64, sk.end());
      in.insert(in.end(), ct.begin(), ct.end());
      SHAKE256(in.data(), in.size(), kbar.data(), 32);
    }
    // A flipped bit in the embedded ek or the stored hash: check and decapsulation fail.
    for (size_t pos : {384 * k, 384 * k + 100, 768 * k + 31, 768 * k + 32, 768 * k + 63}) {
      // The positions are the first byte of ek, one inside it, its last byte, and the first and
      // last bytes of the stored hash. They pin down both ends of the range that the check covers.
      Bytes bad = sk;
      bad[pos] ^= 0x10;
      EXPECT_EQ(s.check_sk(bad.data(), bad.size()), 1) << pos;
      Bytes out(32, 0x5A);
      // 33 is one more than needed, so an unchanged value shows that the refusal came before the
      // length was stored.
      size_t ol = 33;
      EXPECT_EQ(s.decaps(out.data(), &ol, ct.data(), bad.data()), 1) << pos;
      EXPECT_EQ(KEM_find_kem_by_nid(s.nid)->method->decaps(out.data(), &ol, ct.data(), bad.data()),
                0);
      EXPECT_EQ(ol, 33u);
      EXPECT_EQ(out, Bytes(32, 0x5A));
    }
    // A flipped bit in s-hat turns the valid ciphertext's secret into the rejection secret.
    {
      Bytes bad = sk;
      bad[7] ^= 0x01;
      // The stored hash covers only ek, so the check cannot notice a changed s-hat. Decryption
      // then recovers another message, the re-encryption differs from c, and the rejection secret
      // comes out.
      EXPECT_EQ(s.check_sk(bad.data(), bad.size()), 0);
      Bytes out(32);
      size_t ol = 32;
      EXPECT_EQ(s.decaps(out.data(), &ol, ct.data(), bad.data()), 0);
      EXPECT_EQ(Hex(out), Hex(kbar));
    }
    // A flipped bit in z changes only the rejection secret.
    {
      Bytes bad = sk;
      bad[768 * k + 64] ^= 0x80;
      EXPECT_EQ(s.check_sk(bad.data(), bad.size()), 0);
      Bytes out(32);
      size_t ol = 32;
      EXPECT_EQ(s.decaps(out.data(), &ol, ct.data(), bad.data()), 0);
      // With the right ciphertext z has no influence on the result, so the damage stays invisible
      // until a ciphertext is rejected.
      EXPECT_EQ(out, ss);
      Bytes tampered = ct;
      tampered[0] ^= 1;
      Bytes out2(32), good(32);
      EXPECT_EQ(s.decaps(out2.data(), &ol, tampered.data(), bad.data()), 0);
      EXPECT_EQ(s.decaps(good.data(), &ol, tampered.data(), sk.data()), 0);
      // Both calls reject the same ciphertext, so the only cause of the different secrets is the
      // changed z.
      EXPECT_NE(out2, good);
      EXPECT_NE(out2, ss);
    }
    // Capacity 31: the ciphertext and key are never read.
    GuardedBuffer gct(s.ct_len), gsk(s.sk_len);
    // The contents are copied before the pages are locked. From then on a single read of either
    // buffer ends the process, so merely returning from the call proves that the capacity is
    // tested first.
    std::memcpy(gct.data(), ct.data(), s.ct_len);
    std::memcpy(gsk.data(), sk.data(), s.sk_len);
    gct.Lock();
    gsk.Lock();
    Bytes out(32, 0x77);
    size_t ol = 31;
    EXPECT_EQ(s.decaps(out.data(), &ol, gct.data(), gsk.data()), 1);
    EXPECT_EQ(ol, 31u);
    EXPECT_EQ(out, Bytes(32, 0x77));
    // Key checks refuse a length one off without reading the key.
    GuardedBuffer gpk(s.pk_len);
    gpk.Lock();
    // The whole buffer is locked, so the length must be refused before the first byte is read.
    EXPECT_EQ(s.check_pk(gpk.data(), s.pk_len - 1), 1);
    EXPECT_EQ(s.check_pk(gpk.data(), s.pk_len + 1), 1);
    EXPECT_EQ(s.check_sk(gsk.data(), s.sk_len - 1), 1);
    EXPECT_EQ(s.check_sk(gsk.data(), s.sk_len + 1), 1);
  }
}

// --- Polynomial layer on both paths ---

// Position of standard index s in the kernel order.
size_t KernelPos(size_t s) {
  // The kernels keep each half of 128 coefficients as 8 vectors of 16 lanes, where v is the vector
  // and l the lane. Index 1 goes to position 16, index 8 to position 1 and index 9 to 17; index
  // 136 lies in the second half and goes to 129.
  const size_t h = s / 128, r = s % 128, l = r / 8, v = r % 8;
  return 128 * h + 16 * v + l;
}

// The standard-order coefficients of an NTT-domain polynomial of the given path.
std::vector<int> Standard(const mlkem_poly &p, bool avx2) {
  std::vector<int> out(256);
  for (size_t s = 0; s < 256; s++) {
    // Kernel results are looked up through the mapping and portable ones directly, so tests can
    // compare either with the reference in one order.
    out[s] = p.coeffs[avx2 ? KernelPos(s) : s];
  }
  return out;
}

// The remainder of a negative number is negative or zero in C++, so q is added and the remainder
// taken again: -1 becomes 3328.
int ModQ(int x) { return ((x % MLKEM_Q) + MLKEM_Q) % MLKEM_Q; }

std::string Join(const std::vector<int> &v) {
  std::string out;
  for (int x : v) {
    out += (out.empty() ? "" : " ") + std::to_string(x);
  }
  return out;
}

TEST(MlkemLayerTest, MatrixEntriesEqualSampleNtt) {
  for (const auto &s : kSets) {
    SCOPED_TRACE(s.bits);
    // An ordinary seed rarely needs more than 504 bytes for an entry, which is three SHAKE128
    // blocks of 168. The reference searches for one that does, so that the code squeezing a
    // further block is exercised.
    auto rho = FromHex(Lines(Reference("longrho " + std::to_string(s.k) + "\n")).at(0));
    ASSERT_EQ(rho.size(), 32u);
    std::string input;
    for (int i = 0; i < s.k; i++) {
      for (int j = 0; j < s.k; j++) {
        Bytes seed = rho;
        seed.push_back(static_cast<uint8_t>(i));
        seed.push_back(static_cast<uint8_t>(j));
        // The requests go out row by row, so the answer for index bytes (i, j) is line i * k + j.
        input += "sample " + Hex(seed) + "\n";
      }
    }
    auto lines = Lines(Reference(input));
    ASSERT_EQ(lines.size(), static_cast<size_t>(s.k * s.k));
    bool some_long = false;
    for (const auto &l : lines) {
      // The first field of an answer is the number of bytes consumed. At least one entry must pass
      // 504, or the seed would not test what it was chosen for.
      some_long |= std::stoi(Split(l)[0]) > 504;
    }
    EXPECT_TRUE(some_long);
    for (bool avx2 : Paths()) {
      ForceKernels force(avx2);
      for (int transposed : {0, 1}) {
        auto a = std::make_unique<mlkem_polymat>();
        mlk_gen_matrix(a.get(), rho.data(), transposed, s.k);
        for (int i = 0; i < s.k; i++) {
          for (int j = 0; j < s.k; j++) {
            // Entry (i, j) reads index bytes (j, i) unless transposed.
            const int b32 = transposed ? i : j, b33 = transposed ? j : i;
            auto f = Split(lines[static_cast<size_t>(b32 * s.k + b33)]);
            std::vector<int> want;
            // Starts at 1 to step over the byte count.
            for (size_t x = 1; x < f.size(); x++) {
              want.push_back(std::stoi(f[x]));
            }
            EXPECT_EQ(Join(Standard(a->vec[i].vec[j], avx2)), Join(want))
                << PathName(avx2) << " transposed " << transposed << " (" << i << "," << j
                << ")";
          }
        }
      }
    }
  }
}

TEST(MlkemLayerTest, CenteredBinomial) {
  struct Case {
    uint8_t first;
    // The low nibble of the first byte makes coefficient 0: bits 0 and 1 are counted, and the
    // count of bits 2 and 3 is subtracted. 0x03 gives 2 - 0 = 2, 0x0C gives 0 - 2 = -2, and 0x05
    // gives 1 - 1 = 0.
    int coeff0;
  } cases[] = {{0x03, 2}, {0x0C, -2}, {0x01, 1}, {0x04, -1}, {0x05, 0}};
  for (const auto &c : cases) {
    uint8_t buf[192] = {c.first};
    mlkem_poly p;
    mlkem_poly_cbd2(&p, buf);
    EXPECT_EQ(p.coeffs[0], c.coeff0) << int(c.first);
    for (int i = 1; i < 256; i++) {
      ASSERT_EQ(p.coeffs[i], 0);
    }
  }
  for (uint8_t fill : {0x00, 0xFF}) {
    // 192 bytes suit both samplers: the one with eta 3 reads 64 * 3 = 192 bytes and the one with
    // eta 2 only the first 128.
    uint8_t buf[192];
    std::memset(buf, fill, sizeof(buf));
    mlkem_poly p2, p3;
    mlkem_poly_cbd2(&p2, buf);
    mlkem_poly_cbd3(&p3, buf);
    for (int i = 0; i < 256; i++) {
      // With all bits equal the two counts cancel, 2 - 2 or 3 - 3, so both fills must give zeros.
      ASSERT_EQ(p2.coeffs[i], 0);
      ASSERT_EQ(p3.coeffs[i], 0);
    }
  }
  uint8_t buf[192] = {0x07};  // three bits of the first half of coefficient 0
  mlkem_poly p;
  mlkem_poly_cbd3(&p, buf);
  EXPECT_EQ(p.coeffs[0], 3);
  // 0x38 sets bits 3 to 5, the subtracted half, so the result is 0 - 3.
  buf[0] = 0x38;
  mlkem_poly_cbd3(&p, buf);
  EXPECT_EQ(p.coeffs[0], -3);
}

TEST(MlkemLayerTest, NoiseLanesAreIndependent) {
  uint8_t seed[32];
  for (int i = 0; i < 32; i++) seed[i] = static_cast<uint8_t>(3 * i);
  mlkem_poly a[4], b[3], c[4];
  mlkem768_poly_getnoise_eta1_4x(&a[0], &a[1], &a[2], &a[3], seed, 0, 1, 2, 255);
  // A null fourth output means that only three polynomials are wanted. They must be the same as in
  // the full batch above.
  mlkem768_poly_getnoise_eta1_4x(&b[0], &b[1], &b[2], nullptr, seed, 0, 1, 2, 255);
  for (int t = 0; t < 3; t++) {
    EXPECT_EQ(std::memcmp(a[t].coeffs, b[t].coeffs, sizeof(a[t].coeffs)), 0) << t;
  }
  // The one-lane sampler gives what lane 3 of the batch gives for the same nonce.
  mlkem1024_poly_getnoise_eta1_4x(&c[0], &c[1], &c[2], &c[3], seed, 5, 6, 7, 8);
  mlkem_poly one;
  mlkem_poly_getnoise_eta2(&one, seed, 8);
  EXPECT_EQ(std::memcmp(one.coeffs, c[3].coeffs, sizeof(one.coeffs)), 0);
  // ML-KEM-512's batch: eta 2 on lanes 2 and 3 uses the first 128 bytes of the same stream.
  mlkem_poly d[4];
  mlkem512_poly_getnoise_4x(&d[0], &d[1], &d[2], &d[3], seed, 5, 6, 7, 8, 2);
  // Nonce 8, the same seed and eta 2 match lane 3 of the batch above, so the results must be equal
  // although another function made them.
  EXPECT_EQ(std::memcmp(d[3].coeffs, c[3].coeffs, sizeof(d[3].coeffs)), 0);
  for (int i = 0; i < 256; i++) {
    // Lane 0 uses eta 3 and may reach 3 in size, while lane 3 uses eta 2 and may not exceed 2.
    ASSERT_LE(std::abs(d[0].coeffs[i]), 3);
    ASSERT_LE(std::abs(d[3].coeffs[i]), 2);
  }
}

// Compress_d by exact rational rounding.
int ExactCompress(int x, int d) { return static_cast<int>(((int64_t{x} << (d + 1)) + MLKEM_Q) / (2 * MLKEM_Q)) % (1 << d); }
// Rounds y * q / 2^d to the nearest integer by doubling and adding half of the divisor first. For
// y = 1 and d = 1 it is (6658 + 2) >> 2 = 1665.
int ExactDecompress(int y, int d) { return static_cast<int>((2 * int64_t{y} * MLKEM_Q + (1 << d)) >> (d + 1)); }

// Writes 256 fields of d bits with the lowest bit first, which fills 32 * d bytes. For d = 10, bit
// 0 of value 1 is stream bit 10, so it goes to byte 1, bit 2. Working bit by bit is slow but
// shares no code or shortcut with the library's packers.
Bytes Pack(const std::vector<int> &vals, int d) {
  Bytes out(32 * static_cast<size_t>(d), 0);
  for (size_t i = 0; i < 256; i++) {
    for (int b = 0; b < d; b++) {
      const size_t bit = i * static_cast<size_t>(d) + static_cast<size_t>(b);
      out[bit / 8] |= static_cast<uint8_t>(((vals[i] >> b) & 1) << (bit % 8));
    }
  }
  return out;
}

// Only 4, 5, 10 and 11 are meaningful. Any other d falls into the default and is treated as 11.
void Compress(int d, uint8_t *out, const mlkem_poly *p) {
  switch (d) {
    case 4: return mlkem_poly_compress_d4(out, p);
    case 5: return mlkem_poly_compress_d5(out, p);
    case 10: return mlkem_poly_compress_d10(out, p);
    default: return mlkem_poly_compress_d11(out, p);
  }
}

void Decompress(int d, mlkem_poly *p, const uint8_t *in) {
  switch (d) {
    case 4: return mlkem_poly_decompress_d4(p, in);
    case 5: return mlkem_poly_decompress_d5(p, in);
    case 10: return mlkem_poly_decompress_d10(p, in);
    default: return mlkem_poly_decompress_d11(p, in);
  }
}

TEST(MlkemLayerTest, CompressAndDecompressEveryValue) {
  for (int x = 0; x < MLKEM_Q; x++) {
    // One bit is 1 when the value is nearer to q / 2 than to 0 or q. By the exact formula 832
    // gives 6657 / 6658 = 0 and 833 gives 6661 / 6658 = 1; at the top, 2496 still gives 1 and 2497
    // wraps to 0.
    ASSERT_EQ(mlk_compress_d(static_cast<uint16_t>(x), 1), (x >= 833 && x <= 2496) ? 1 : 0) << x;
  }
  for (bool avx2 : Paths()) {
    ForceKernels force(avx2);
    for (int d : {4, 5, 10, 11}) {
      SCOPED_TRACE(std::string(PathName(avx2)) + " d=" + std::to_string(d));
      // Takes the 3329 values in blocks of 256. The last block starts at 3328 and wraps to 0,
      // which fills the polynomial without leaving the valid range.
      for (int base = 0; base < MLKEM_Q; base += 256) {
        mlkem_poly p;
        std::vector<int> want(256);
        for (int i = 0; i < 256; i++) {
          const int x = (base + i) % MLKEM_Q;
          p.coeffs[i] = static_cast<int16_t>(x);
          want[static_cast<size_t>(i)] = ExactCompress(x, d);
        }
        Bytes out(32 * static_cast<size_t>(d));
        Compress(d, out.data(), &p);
        ASSERT_EQ(Hex(out), Hex(Pack(want, d))) << base;
      }
      // For d = 4 one pass holds each of the 16 codes sixteen times; for d = 11 eight passes cover
      // the 2048 codes.
      for (int base = 0; base < (1 << d); base += 256) {
        std::vector<int> ys(256);
        for (int i = 0; i < 256; i++) {
          ys[static_cast<size_t>(i)] = (base + i) % (1 << d);
        }
        Bytes in = Pack(ys, d);
        mlkem_poly p;
        Decompress(d, &p, in.data());
        for (int i = 0; i < 256; i++) {
          ASSERT_EQ(p.coeffs[i], ExactDecompress(ys[static_cast<size_t>(i)], d)) << i;
          // Decompressing a code and compressing it again must give the code back, which holds
          // because the rounding error is smaller than half a step.
          ASSERT_EQ(ExactCompress(p.coeffs[i], d), ys[static_cast<size_t>(i)]);
        }
      }
      mlkem_poly edge;
      for (int i = 0; i < 256; i++) {
        edge.coeffs[i] = 3328;
      }
      Bytes out(32 * static_cast<size_t>(d));
      Compress(d, out.data(), &edge);
      // 3328 lies just below q, so it rounds up to 2^d and wraps to 0 for d = 4, 5 and 10. For d =
      // 11 the steps are finer than one coefficient and it gives 2047, whose low byte is 0xFF. The
      // mask keeps the bits of the first field that lie in byte 0.
      EXPECT_EQ(out[0] & ((1 << std::min(d, 8)) - 1), d == 11 ? 0xFF : 0);
      Bytes ones(32 * static_cast<size_t>(d), 0xFF);
      Decompress(d, &edge, ones.data());
      // Indexed by d; the zeros only fill unused places. For d = 4 the largest code gives (2 * 15
      // * 3329 + 16) >> 5 = 3121.
      const int top[] = {0, 0, 0, 0, 3121, 3225, 0, 0, 0, 0, 3326, 3327};
      EXPECT_EQ(edge.coeffs[0], top[d]);
      EXPECT_EQ(edge.coeffs[255], top[d]);
    }
  }
  EXPECT_EQ(mlk_compress_d(3328, 11), 2047);
  EXPECT_EQ(mlk_decompress_d(1, 1), 1665);
}

TEST(MlkemLayerTest, MessagesAndTwelveBitCodec) {
  mlkem_poly p;
  uint8_t msg[32], back[32];
  std::memset(msg, 0xFF, 32);
  mlkem_poly_frommsg(&p, msg);
  for (int i = 0; i < 256; i++) {
    // A set message bit becomes 1665, which is q / 2 rounded up, the point farthest from 0.
    ASSERT_EQ(p.coeffs[i], 1665);
  }
  mlkem_poly_tomsg(back, &p);
  EXPECT_EQ(Hex(back, 32), Hex(msg, 32));
  auto rnd = RandomBytes(32, 9);
  mlkem_poly_frommsg(&p, rnd.data());
  mlkem_poly_tomsg(back, &p);
  EXPECT_EQ(Hex(back, 32), Hex(rnd));
  for (bool avx2 : Paths()) {
    ForceKernels force(avx2);
    SCOPED_TRACE(PathName(avx2));
    Bytes ff(384, 0xFF), out(384);
    mlkem_poly_frombytes(&p, ff.data());
    for (int i = 0; i < 256; i++) {
      // Decoding does not reduce: 4095 is above q and must survive, since the modulus check relies
      // on seeing values that are out of range.
      ASSERT_EQ(p.coeffs[i], 4095);
    }
    mlkem_poly_tobytes(out.data(), &p);
    EXPECT_EQ(out, ff);
    for (uint32_t seed = 1; seed < 6; seed++) {
      auto in = RandomBytes(384, seed);
      mlkem_poly_frombytes(&p, in.data());
      mlkem_poly_tobytes(out.data(), &p);
      EXPECT_EQ(Hex(out), Hex(in));
    }
    // Standard order: the first field of the bytes is coefficient 0 on both paths.
    Bytes one(384, 0);
    // Three bytes hold two coefficients, so byte 3 is the low part of coefficient 2. On the kernel
    // path it is stored at position 32, and Standard() maps it back.
    one[3] = 0x05;  // coefficient 2
    mlkem_poly_frombytes(&p, one.data());
    EXPECT_EQ(Standard(p, avx2)[2], 5);
  }
}

TEST(MlkemLayerTest, ReductionAndMontgomery) {
  const int16_t in[] = {-32768, -1, 0, 3329, -1665, 32767, -3329, 6657};
  // The representative is in 0 to 3328. For example, -32768 + 10 * 3329 = 522 and 32767 - 9 * 3329
  // = 2806.
  const int16_t want[] = {522, 3328, 0, 0, 1664, 2806, 0, 3328};
  for (bool avx2 : Paths()) {
    ForceKernels force(avx2);
    SCOPED_TRACE(PathName(avx2));
    mlkem_poly p;
    for (int i = 0; i < 256; i++) {
      // Repeating the eight values puts them in both halves of a 16-lane vector and in every
      // vector of the polynomial.
      p.coeffs[i] = in[i % 8];
    }
    mlkem_poly_reduce(&p);
    for (int i = 0; i < 256; i++) {
      ASSERT_EQ(p.coeffs[i], want[i % 8]) << i;
    }
    // Every 16-bit input reduces to its canonical representative; tomont multiplies by 2^16.
    for (int base = -32768; base < 32768; base += 256) {
      mlkem_poly r, t;
      for (int i = 0; i < 256; i++) {
        r.coeffs[i] = t.coeffs[i] = static_cast<int16_t>(base + i);
      }
      mlkem_poly_reduce(&r);
      mlkem_poly_tomont(&t);
      for (int i = 0; i < 256; i++) {
        ASSERT_EQ(r.coeffs[i], ModQ(base + i));
        // The Montgomery conversion promises only a value between -q and q, not the canonical one,
        // so the next check compares residues.
        ASSERT_LT(std::abs(t.coeffs[i]), MLKEM_Q);
        // The product fits an int over the whole range: the extreme case, -32768 * 65536, is
        // exactly -2^31.
        ASSERT_EQ(ModQ(t.coeffs[i]), ModQ((base + i) * 65536 % MLKEM_Q));
      }
    }
  }
}

TEST(MlkemLayerTest, NttAndBasemulEqualTheReference) {
  std::mt19937 rng(5);
  // The first range is what the forward transform is given, values strictly between -q and q. The
  // second is the full 16-bit range, for the inverse.
  std::uniform_int_distribution<int> coeff(-(MLKEM_Q - 1), MLKEM_Q - 1), any(-32768, 32767);
  std::vector<int> f(256);
  for (auto &x : f) {
    x = coeff(rng);
  }
  std::vector<int> want_ntt;
  for (const auto &w : Split(Reference("ntt " + Join(f) + "\n"))) {
    want_ntt.push_back(std::stoi(w));
  }
  ASSERT_EQ(want_ntt.size(), 256u);
  for (int k : {2, 3, 4}) {
    // a: decoded values 0..4095; b: forward transforms of values below q.
    std::vector<int> av(256 * k), bv(256 * k);
    for (auto &x : av) x = static_cast<int>(rng() % 4096);
    for (auto &x : bv) x = coeff(rng);
    for (bool avx2 : Paths()) {
      ForceKernels force(avx2);
      SCOPED_TRACE(std::string(PathName(avx2)) + " k=" + std::to_string(k));
      // The checks on a single polynomial do not depend on k, so they run only in the first round,
      // once per path.
      if (k == 2) {
        mlkem_poly p;
        for (int i = 0; i < 256; i++) p.coeffs[i] = static_cast<int16_t>(f[static_cast<size_t>(i)]);
        mlkem_poly_ntt(&p);
        auto got = Standard(p, avx2);
        for (int i = 0; i < 256; i++) {
          ASSERT_LE(std::abs(p.coeffs[i]), 16184);
          ASSERT_EQ(ModQ(got[static_cast<size_t>(i)]), want_ntt[static_cast<size_t>(i)]) << i;
        }
        // The inverse after the forward transform gives x * 2^16 mod q, natural order.
        mlkem_poly_invntt_tomont(&p);
        for (int i = 0; i < 256; i++) {
          ASSERT_LE(std::abs(p.coeffs[i]), 14935);
          // The factor 2^16 is left in by the inverse on purpose: it cancels the 2^-16 that the
          // Montgomery products in the pointwise multiplication bring in.
          ASSERT_EQ(ModQ(p.coeffs[i]), ModQ(f[static_cast<size_t>(i)] * 65536 % MLKEM_Q));
        }
        // Any 16-bit input to the inverse (in the path's own order) stays in range and is
        // congruent to the portable inverse.
        mlkem_poly q1, q2;
        for (int i = 0; i < 256; i++) q2.coeffs[i] = static_cast<int16_t>(any(rng));
        // The same NTT-domain polynomial is handed over in two layouts, the path's own for q1 and
        // the standard one for q2. Without the mapping the two inverses would transform different
        // inputs.
        for (size_t s = 0; s < 256; s++) q1.coeffs[avx2 ? KernelPos(s) : s] = q2.coeffs[s];
        mlkem_poly_invntt_tomont(&q1);
        {
          // Nested inside the outer object, so its destructor brings back the path being tested.
          ForceKernels portable(false);
          mlkem_poly_invntt_tomont(&q2);
        }
        for (int i = 0; i < 256; i++) {
          ASSERT_LE(std::abs(q1.coeffs[i]), 14935);
          // The two paths may choose different representatives of the same residue, so only the
          // values modulo q have to agree.
          ASSERT_EQ(ModQ(q1.coeffs[i]), ModQ(q2.coeffs[i])) << i;
        }
      }
      auto a = std::make_unique<mlkem_polyvec>();
      auto b = std::make_unique<mlkem_polyvec>();
      auto bc = std::make_unique<mlkem_polyvec_mulcache>();
      for (int j = 0; j < k; j++) {
        for (int i = 0; i < 256; i++) {
          b->vec[j].coeffs[i] = static_cast<int16_t>(bv[static_cast<size_t>(256 * j + i)]);
        }
        // The transform already leaves b in the path's own order. The values of a are drawn
        // directly in the NTT domain, so they have to be placed through KernelPos by hand.
        mlkem_poly_ntt(&b->vec[j]);
        for (size_t i = 0; i < 256; i++) {
          a->vec[j].coeffs[avx2 ? KernelPos(i) : i] =
              static_cast<int16_t>(av[256 * static_cast<size_t>(j) + i]);
        }
      }
      // The cache is derived from the transformed b, so it must be computed after the transforms
      // and before the multiplication that reads it.
      mlk_polyvec_mulcache_compute(bc.get(), b.get(), k);
      mlkem_poly r;
      mlk_polyvec_basemul_acc_montgomery_cached(&r, a.get(), b.get(), bc.get(), k);
      // Reference: a_j (standard order) o NTT(b_j), times 2^-16.
      std::string input = "basemul " + std::to_string(k);
      for (int x : av) input += " " + std::to_string(x);
      for (int j = 0; j < k; j++) {
        // The reference gets b as standard-order values between 0 and q - 1, whatever order and
        // representatives the path has produced.
        for (int x : Standard(b->vec[j], avx2)) input += " " + std::to_string(ModQ(x));
      }
      std::vector<int> want;
      for (const auto &w : Split(Reference(input + "\n"))) want.push_back(std::stoi(w));
      ASSERT_EQ(want.size(), 256u);
      auto got = Standard(r, avx2);
      for (size_t i = 0; i < 256; i++) {
        ASSERT_LT(std::abs(got[i]), 32768);
        ASSERT_EQ(ModQ(got[i]), want[i]) << i;
      }
    }
  }
}

// --- Kernels called directly ---

#define REQUIRE_KERNELS()                                                               \
  do {                                                                                  \
    if (!CpuHasAvx2Bmi2()) {                                                            \
      GTEST_SKIP() << "this processor lacks AVX2 or BMI2: the ML-KEM kernels cannot run " \
                      "here (the portable twins are tested everywhere)";                \
    }                                                                                   \
  } while (0)

TEST(MlkemKernelTest, UnpackOrder) {
  REQUIRE_KERNELS();
  mlkem_poly p;
  for (int i = 0; i < 256; i++) p.coeffs[i] = static_cast<int16_t>(i);
  mlkem_nttunpack_avx2_asm(p.coeffs);
  for (int h = 0; h < 2; h++) {
    for (int v = 0; v < 8; v++) {
      for (int l = 0; l < 16; l++) {
        // Reads as the inverse of KernelPos: the place for vector v and lane l holds the
        // coefficient that had index 8 * l + v within its half.
        ASSERT_EQ(p.coeffs[128 * h + 16 * v + l], 128 * h + 8 * l + v);
      }
    }
  }
  EXPECT_EQ(p.coeffs[1], 8);
  EXPECT_EQ(p.coeffs[16], 1);
  EXPECT_EQ(p.coeffs[17], 9);
  EXPECT_EQ(p.coeffs[129], 136);
}

TEST(MlkemKernelTest, NttOfOneAndInverseOfForward) {
  REQUIRE_KERNELS();
  mlkem_poly p = {};
  p.coeffs[0] = 1;
  mlkem_ntt_avx2_asm(p.coeffs, mlkem_qdata);
  for (int v = 0; v < 16; v++) {
    for (int l = 0; l < 16; l++) {
      // The transform stops at 128 remainders of degree one, and the constant 1 leaves 1 + 0 * X
      // in each of them. Even vectors hold the constant terms and odd vectors the others, so they
      // must be 1 and 0.
      ASSERT_EQ(ModQ(p.coeffs[16 * v + l]), v % 2 == 0 ? 1 : 0) << v << " " << l;
    }
  }
  std::mt19937 rng(3);
  for (int round = 0; round < 20; round++) {
    mlkem_poly x;
    int orig[256];
    for (int i = 0; i < 256; i++) {
      // Uniform over -3328 to 3328: the remainder runs from 0 to 6656 and is then shifted down by
      // 3328.
      orig[i] = static_cast<int>(rng() % (2 * MLKEM_Q - 1)) - (MLKEM_Q - 1);
      x.coeffs[i] = static_cast<int16_t>(orig[i]);
    }
    if (round == 0) {
      // The first round replaces the random input by alternating largest and smallest values, to
      // strain the additions inside the transform.
      for (int i = 0; i < 256; i++) x.coeffs[i] = orig[i] = (i % 2) ? MLKEM_Q - 1 : -(MLKEM_Q - 1);
    }
    mlkem_ntt_avx2_asm(x.coeffs, mlkem_qdata);
    for (int i = 0; i < 256; i++) ASSERT_LE(std::abs(x.coeffs[i]), 16184);
    mlkem_invntt_avx2_asm(x.coeffs, mlkem_qdata);
    for (int i = 0; i < 256; i++) {
      ASSERT_LE(std::abs(x.coeffs[i]), 14935);
      ASSERT_EQ(ModQ(x.coeffs[i]), ModQ(orig[i] * 65536 % MLKEM_Q)) << i;
    }
  }
  // Extreme inputs to the inverse stay within its bound.
  for (int16_t fill : {int16_t{-32768}, int16_t{32767}}) {
    mlkem_poly y;
    // -fill - 1 gives the opposite extreme without overflow: -32768 becomes 32767 and 32767
    // becomes -32768. Mixing them with a period of 3 keeps the pattern from lining up with the
    // power-of-two spans of the butterflies.
    for (int i = 0; i < 256; i++) y.coeffs[i] = (i % 3) ? fill : static_cast<int16_t>(-fill - 1);
    mlkem_invntt_avx2_asm(y.coeffs, mlkem_qdata);
    for (int i = 0; i < 256; i++) ASSERT_LE(std::abs(y.coeffs[i]), 14935);
  }
}

TEST(MlkemKernelTest, BasemulBoundAtExtremes) {
  REQUIRE_KERNELS();
  auto a = std::make_unique<mlkem_polyvec>();
  auto b = std::make_unique<mlkem_polyvec>();
  auto bc = std::make_unique<mlkem_polyvec_mulcache>();
  for (int j = 0; j < 4; j++) {
    for (int i = 0; i < 256; i++) {
      // 4095 is the largest value that decoding can produce and -32768 the most negative 16-bit
      // number, so the four accumulated products are as large as the types allow.
      a->vec[j].coeffs[i] = 4095;
      b->vec[j].coeffs[i] = -32768;
    }
    // The cache is set by hand to the same extreme instead of being computed from b, so this
    // checks the kernel's arithmetic and bounds and not a real product.
    for (int i = 0; i < 128; i++) bc->vec[j].coeffs[i] = -32768;
  }
  mlkem_poly r;
  mlkem_polyvec_basemul_acc_montgomery_cached_k4_avx2_asm(r.coeffs, a->vec[0].coeffs,
                                                          b->vec[0].coeffs, bc->vec[0].coeffs);
  const int64_t ab = 4095 * -32768;
  for (int h = 0; h < 2; h++) {
    for (int u = 0; u < 4; u++) {
      for (int l = 0; l < 16; l++) {
        // Kernel order again: vector 2u holds the constant terms of 16 remainders and vector 2u +
        // 1 the terms in X.
        const int e = r.coeffs[128 * h + 16 * (2 * u) + l];
        const int o = r.coeffs[128 * h + 16 * (2 * u + 1) + l];
        ASSERT_LE(std::abs(e), 29696);
        ASSERT_LE(std::abs(o), 29696);
        // The constant term is a0 * b0 plus or minus a1 * cache. Where the sign is plus, four
        // entries of two products give 8 * ab; where it is minus, in the odd u, they cancel to 0.
        // The term in X adds both of its products in either case.
        const int64_t we = (u % 2 == 0) ? 8 * ab : 0;
        // 169 is the inverse of 2^16 modulo q: 65536 leaves 2285, and 2285 * 169 = 386165 = 116 *
        // 3329 + 1.
        ASSERT_EQ(ModQ(e), ModQ(static_cast<int>((we % MLKEM_Q) * 169 % MLKEM_Q)));
        ASSERT_EQ(ModQ(o), ModQ(static_cast<int>(((8 * ab) % MLKEM_Q) * 169 % MLKEM_Q)));
      }
    }
  }
  // The cache ignores the even vectors.
  mlkem_poly c = {};
  for (int i = 0; i < 256; i++) c.coeffs[i] = static_cast<int16_t>(i * 7);
  mlkem_poly_mulcache cache1, cache2;
  // The cache has 128 entries, one per remainder, made from the terms in X. Overwriting the even
  // vectors, which hold the constant terms, must therefore change nothing.
  mlkem_poly_mulcache_compute_avx2_asm(cache1.coeffs, c.coeffs, mlkem_qdata);
  for (int v = 0; v < 16; v += 2) {
    for (int l = 0; l < 16; l++) c.coeffs[16 * v + l] = 1234;
  }
  mlkem_poly_mulcache_compute_avx2_asm(cache2.coeffs, c.coeffs, mlkem_qdata);
  EXPECT_EQ(std::memcmp(cache1.coeffs, cache2.coeffs, sizeof(cache1.coeffs)), 0);
}

TEST(MlkemKernelTest, RejectionSampling) {
  REQUIRE_KERNELS();
  const uint8_t *table = &mlkem_rej_uniform_table[0][0];
  EXPECT_EQ(table[16 * 5 + 2], 4);
  EXPECT_EQ(table[16 * 170 + 7], 15);
  int16_t r[256];
  std::memset(r, 0x55, sizeof(r));
  uint8_t ff[12];
  std::memset(ff, 0xFF, sizeof(ff));
  // Twelve bytes of 0xFF are eight candidates of 4095, none below q, so the count is 0. A length
  // of 0 must give 0 as well.
  EXPECT_EQ(mlkem_rej_uniform_avx2_asm(r, ff, 12, table), 0u);
  EXPECT_EQ(mlkem_rej_uniform_avx2_asm(r, ff, 0, table), 0u);
  EXPECT_EQ(r[0], 0x5555);
  // Every candidate accepted: 256 after 384 bytes, and bytes from 384 on are never read.
  GuardedBuffer guard(384);
  std::memset(guard.data(), 0, 384);
  uint8_t *buf = guard.data();
  std::memset(r, 0x55, sizeof(r));
  // The length says 504 but only 384 bytes are accessible. Zero bytes give candidates that are
  // accepted, so 256 of them are complete after 384 bytes and a further load would fault.
  EXPECT_EQ(mlkem_rej_uniform_avx2_asm(r, buf, 504, table), 256u);
  for (int i = 0; i < 256; i++) ASSERT_EQ(r[i], 0);
  // 3328 accepted, 3329 rejected, in stream order; an overshooting step keeps the first 256.
  for (uint32_t seed = 1; seed < 30; seed++) {
    auto bytes = RandomBytes(504, seed);
    // The first candidate is 0x00 | (0xD << 8) = 3328. The second is (0x1D >> 4) | (0xD0 << 4) =
    // 0xD01 = 3329.
    bytes[0] = 0x00, bytes[1] = 0x1D, bytes[2] = 0xD0;  // candidates 3328 and 3329
    int16_t k[256], p[256];
    // Both arrays start with the same fill, so comparing them whole is still valid when fewer than
    // 256 values were accepted.
    std::memset(k, 0x11, sizeof(k));
    std::memset(p, 0x11, sizeof(p));
    unsigned nk, np;
    {
      ForceKernels on(true);
      // Goes through the dispatching function, so the same call takes the kernel here and the loop
      // in the next block. Count and contents must both agree.
      nk = mlk_rej_uniform(k, 0, bytes.data(), 504);
    }
    {
      ForceKernels off(false);
      np = mlk_rej_uniform(p, 0, bytes.data(), 504);
    }
    ASSERT_EQ(nk, np);
    ASSERT_EQ(std::memcmp(k, p, sizeof(k)), 0);
    EXPECT_EQ(k[0], 3328);
    EXPECT_NE(k[1], 3329);
  }
  // The portable loop: offset 256 or under 3 bytes returns the offset; a length that is no
  // multiple of 12 never goes to the kernel.
  EXPECT_EQ(mlk_rej_uniform(r, 256, buf, 168), 256u);
  // Two bytes cannot hold a pair of 12-bit candidates, so they are left unused.
  EXPECT_EQ(mlk_rej_uniform(r, 10, buf, 2), 10u);
  {
    ForceKernels on(true);
    GuardedBuffer g15(15);
    std::memset(g15.data(), 0, 15);
    // 15 bytes make 5 groups of two candidates, and zeros are accepted, hence 10. The guard page
    // faults if a vector load reaches past the fifteenth byte.
    EXPECT_EQ(mlk_rej_uniform(r, 0, g15.data(), 15), 10u);
  }
}

TEST(MlkemKernelTest, CodecsTouchExactlyTheirBytes) {
  REQUIRE_KERNELS();
  std::mt19937 rng(11);
  for (int d : {4, 5, 10, 11}) {
    SCOPED_TRACE(d);
    const size_t len = 32 * static_cast<size_t>(d);
    mlkem_poly p;
    for (int i = 0; i < 256; i++) p.coeffs[i] = static_cast<int16_t>(rng() % MLKEM_Q);
    // The output ends right at the guard page, so a kernel that stores a full vector at the end
    // faults here. The same buffer is later the decoder's input and catches reads past the end.
    GuardedBuffer out(len);
    {
      ForceKernels on(true);
      Compress(d, out.data(), &p);
    }
    Bytes want(len);
    {
      ForceKernels off(false);
      Compress(d, want.data(), &p);
    }
    // The coefficients have the same order on both paths here, so the packed bytes can be compared
    // without any mapping.
    EXPECT_EQ(Hex(out.data(), len), Hex(want));
    mlkem_poly back, back_portable;
    {
      ForceKernels on(true);
      Decompress(d, &back, out.data());
    }
    {
      ForceKernels off(false);
      Decompress(d, &back_portable, want.data());
    }
    EXPECT_EQ(std::memcmp(back.coeffs, back_portable.coeffs, sizeof(back.coeffs)), 0);
  }
  GuardedBuffer enc(384);
  mlkem_poly p;
  for (int i = 0; i < 256; i++) p.coeffs[i] = static_cast<int16_t>(rng() % MLKEM_Q);
  mlkem_ntttobytes_avx2_asm(enc.data(), p.coeffs);
  mlkem_poly back;
  mlkem_nttfrombytes_avx2_asm(back.coeffs, enc.data());
  // The pair must restore the array exactly as it was. Each kernel may rearrange fields between
  // stream and register order, as long as the other undoes it.
  EXPECT_EQ(std::memcmp(back.coeffs, p.coeffs, sizeof(p.coeffs)), 0);
}

TEST(MlkemKernelTest, OneOfTheTwoBitsGivesThePortablePath) {
  REQUIRE_KERNELS();
  for (uint32_t keep : {1u << 5, 1u << 8}) {
    // Saved by hand because ForceKernels can only set both bits or clear both, and here exactly
    // one has to remain.
    uint32_t saved[4];
    std::memcpy(saved, OPENSSL_ia32cap_P, sizeof(saved));
    // Both bits are cleared before one is put back, so the outcome does not depend on how the
    // process was started.
    OPENSSL_ia32cap_P[2] = (OPENSSL_ia32cap_P[2] & ~((1u << 5) | (1u << 8))) | keep;
    EXPECT_EQ(mlkem_use_avx2(), 0);
    mlkem_poly p;
    for (int i = 0; i < 256; i++) p.coeffs[i] = static_cast<int16_t>(i);
    mlkem_poly_ntt(&p);
    // No fatal check stands between the change and this line, so the capability words are restored
    // even when the expectation above fails.
    std::memcpy(OPENSSL_ia32cap_P, saved, sizeof(saved));
    // The portable transform leaves the standard order: index 1 is not moved to 16.
    mlkem_poly want;
    for (int i = 0; i < 256; i++) want.coeffs[i] = static_cast<int16_t>(i);
    {
      ForceKernels off(false);
      mlkem_poly_ntt(&want);
    }
    EXPECT_EQ(std::memcmp(p.coeffs, want.coeffs, sizeof(p.coeffs)), 0) << keep;
  }
}

// --- Constant time ---

TEST(MlkemConstantTimeTest, ValgrindSeesNoSecretDependentBranch) {
  KRYPTAL_SKIP_WITHOUT_CT_CHECK(MLKEM_CT_CHECK);
  // The two settings cover both code paths: the kernels by default, where the processor has them,
  // and the portable code with BMI2 cleared.
  for (const char *setting : {static_cast<const char *>(nullptr), ":~0x100"}) {
    const std::string env = setting == nullptr ? "env -u OPENSSL_ia32cap "
                                               : std::string("env OPENSSL_ia32cap='") + setting + "' ";
    // Without this option valgrind would pass on the program's own exit status and a reported
    // error could still end with 0.
    const std::string valgrind = env + "valgrind -q --error-exitcode=1 ";
    int status = 0;
    std::string out = kryptal_test::RunCommand(valgrind + "'" MLKEM_CT_CHECK "' 2>&1", &status);
    EXPECT_EQ(status, 0) << (setting ? setting : "default") << "\n" << out;
    // Printed at the end of the program, so its presence shows that the run was not cut short
    // before it had covered the three sets.
    EXPECT_NE(out.find("ML-KEM constant-time run done"), std::string::npos) << out;
    const bool kernels = setting == nullptr && CpuHasAvx2Bmi2();
    // Confirms which path the child really took. Otherwise a processor emulated without these
    // features would let the portable code be tested twice while the kernels went unnoticed.
    EXPECT_NE(out.find(kernels ? "ML-KEM kernels on" : "ML-KEM kernels off"), std::string::npos)
        << out;
    // The control does branch on a secret, and valgrind must say so.
    out = kryptal_test::RunCommand(valgrind + "'" MLKEM_CT_CHECK "' control 2>&1", &status);
    // Without a fault to find, a silent run proves little. The control shows that the marking of
    // secrets and the error exit both work in this setup, and the next check ties the failure to
    // memcheck's own message.
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("uninitialised"), std::string::npos) << out;
  }
}

}  // namespace

}  // namespace mlkem_test
