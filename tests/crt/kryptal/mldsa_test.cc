// ML-DSA: keys, signatures and verification against a plain reference written from the
// standard (mldsa_ref.py, its own process), rejection of damaged signatures, the key record
// and descriptors, and the arithmetic with its AVX2 kernels against the portable code.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bytestring.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/sha.h>
#include <openssl/sha3.h>

#include "fipsmodule/kem/internal.h"
#include "fipsmodule/ml_dsa/internal.h"
#include "fipsmodule/pqdsa/internal.h"
#include "test_util.h"
#include "../../support/TestHelpers.h"

using kryptal_test::FromHex;
using kryptal_test::Hex;
using kryptal_test::RandomBytes;

namespace {

// Signed modulus, 8380417, so that expressions such as -(kQ - 1) stay negative. The largest
// multiple the tests form from it on its own, 9 * kQ = 75423753, still fits in 32 bits.
constexpr int32_t kQ = MLDSA_Q;

// The entry points of one parameter set.
struct SetFns {
  // Also goes into the random seeds and the names of the parameterised tests, and it picks the
  // foreign set in the length test.
  int id;
  const mldsa_params *p;
  int (*keypair)(uint8_t *, uint8_t *, uint8_t *);
  int (*keypair_internal)(uint8_t *, uint8_t *, const uint8_t *);
  // The size_t pointer works in both directions: the caller puts the room of the signature buffer
  // in it and reads the written length back. A refused call returns 0 and leaves 0 there.
  int (*sign)(const uint8_t *, size_t, uint8_t *, size_t *, const uint8_t *, size_t,
              const uint8_t *, size_t);
  // Takes the 64-byte message representative mu in place of message and context; any signature
  // made here also has to verify through the entry that takes the message.
  int (*extmu_sign)(const uint8_t *, size_t, uint8_t *, size_t *, const uint8_t *, size_t);
  // Takes the finished prefix bytes and 32 bytes of rnd from the caller, so equal arguments give
  // equal signatures. This is what makes byte comparisons possible.
  int (*sign_internal)(const uint8_t *, size_t, uint8_t *, size_t *, const uint8_t *, size_t,
                       const uint8_t *, size_t, const uint8_t *);
  int (*verify)(const uint8_t *, size_t, const uint8_t *, size_t, const uint8_t *, size_t,
                const uint8_t *, size_t);
  int (*extmu_verify)(const uint8_t *, size_t, const uint8_t *, size_t, const uint8_t *,
                      size_t);
  // Has the same type as verify, but its last pair is the finished prefix (0, length, context),
  // not the bare context.
  int (*verify_internal)(const uint8_t *, size_t, const uint8_t *, size_t, const uint8_t *,
                         size_t, const uint8_t *, size_t);
  int (*pack_pk_from_sk)(uint8_t *, size_t, const uint8_t *, size_t);
  const PQDSA *(*descriptor)();
};

// The initialiser is positional, so its order must follow the fields of SetFns. The compiler
// catches most swaps by type, but verify and verify_internal share one signature and could be
// exchanged without a diagnostic.
#define SET_FNS(N)                                                                         \
  SetFns {                                                                                 \
    N, &mldsa##N##_params, ml_dsa_##N##_keypair, ml_dsa_##N##_keypair_internal,            \
        ml_dsa_##N##_sign, ml_dsa_extmu_##N##_sign, ml_dsa_##N##_sign_internal,            \
        ml_dsa_##N##_verify, ml_dsa_extmu_##N##_verify, ml_dsa_##N##_verify_internal,      \
        ml_dsa_##N##_pack_pk_from_sk,                                                      \
        sig_ml_dsa_##N                                                                     \
  }

// The order matters: tests pick entries by index, with 0 for 44, 1 for 65 and 2 for 87.
const SetFns kSets[] = {SET_FNS(44), SET_FNS(65), SET_FNS(87)};

using Bytes = std::vector<uint8_t>;

struct KeyPair {
  Bytes pk, sk;
};

// Derives the pair from a 32-byte seed, so the same seed gives the same keys in any process. The
// check does not stop the test: after a failure the caller still gets buffers of the right size.
// They are exactly as long as the parameters say, which lets AddressSanitizer notice a write
// beyond them.
KeyPair Generate(const SetFns &s, const Bytes &seed) {
  KeyPair kp{Bytes(s.p->public_key_len), Bytes(s.p->private_key_len)};
  EXPECT_EQ(s.keypair_internal(kp.pk.data(), kp.sk.data(), seed.data()), 1);
  return kp;
}

// Builds what the internal entry points expect before the message: a zero byte, the context length
// in one byte, then the context. A 17-byte context gives 00 11 and the 17 bytes, 19 in all. The
// length must be at most 255, since the cast would turn 256 into 0.
Bytes Prefix(const Bytes &ctx) {
  Bytes pre{0, static_cast<uint8_t>(ctx.size())};
  pre.insert(pre.end(), ctx.begin(), ctx.end());
  return pre;
}

// Signs with a caller-chosen rnd: 32 zero bytes for the deterministic signature, anything else for
// a repeatable randomised one. The length goes in as room and must come back as the full signature
// length.
Bytes SignInternal(const SetFns &s, const Bytes &sk, const Bytes &msg, const Bytes &pre,
                   const Bytes &rnd) {
  Bytes sig(s.p->signature_len);
  size_t len = sig.size();
  EXPECT_EQ(s.sign_internal(sk.data(), sk.size(), sig.data(), &len, msg.data(), msg.size(),
                            pre.data(), pre.size(), rnd.data()),
            1);
  EXPECT_EQ(len, s.p->signature_len);
  return sig;
}

// Signs through the public entry, which draws its own randomness. Two calls with equal arguments
// give different bytes, so results from here can be verified but not compared.
Bytes Sign(const SetFns &s, const Bytes &sk, const Bytes &msg, const Bytes &ctx) {
  Bytes sig(s.p->signature_len);
  size_t len = sig.size();
  EXPECT_EQ(s.sign(sk.data(), sk.size(), sig.data(), &len, msg.data(), msg.size(), ctx.data(),
                   ctx.size()),
            1);
  EXPECT_EQ(len, s.p->signature_len);
  return sig;
}

// Counts only a return of exactly 1 as acceptance.
bool Verify(const SetFns &s, const Bytes &pk, const Bytes &sig, const Bytes &msg,
            const Bytes &ctx) {
  return s.verify(pk.data(), pk.size(), sig.data(), sig.size(), msg.data(), msg.size(),
                  ctx.data(), ctx.size()) == 1;
}

// Runs the reference once per command file, all files at the same time; returns each
// process's answer lines.
std::vector<std::vector<std::string>> RunReference(const std::vector<std::string> &commands) {
  auto dir = kryptal_test::TempDir("mldsa_ref");
  std::string shell;
  for (size_t i = 0; i < commands.size(); i++) {
    const auto in = dir / ("in" + std::to_string(i));
    // The stream is a temporary, closed at the end of this statement, so the commands are on disk
    // before the shell starts reading them.
    std::ofstream(in) << commands[i];
    // The trailing ampersand puts each process in the background, and the final wait holds the
    // shell until all have written their answer files. Output goes to a file per process, so
    // answers cannot mix.
    shell += "python3 '" MLDSA_REF "' < '" + in.string() + "' > '" +
             (dir / ("out" + std::to_string(i))).string() + "' & ";
  }
  shell += "wait";
  int status = 0;
  std::string err = kryptal_test::RunCommand("(" + shell + ") 2>&1", &status);
  EXPECT_EQ(status, 0) << err;
  // A bare wait reports success whatever its children returned, so a reference process that fails
  // shows up here, through the error text it leaves on stderr. Its normal output went to the
  // files, hence nothing else is expected.
  EXPECT_EQ(err, "");
  std::vector<std::vector<std::string>> out;
  for (size_t i = 0; i < commands.size(); i++) {
    std::ifstream f(dir / ("out" + std::to_string(i)));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(f, line)) {
      lines.push_back(line);
    }
    out.push_back(lines);
  }
  return out;
}

// The table of the oracle comparison: three seeds, four message lengths, the context
// lengths 0, 1 and 255 in turn.
struct OracleCase {
  Bytes xi, msg, ctx, rnd;
};

// Builds 3 x 4 = 12 cases. Four message lengths against three context lengths that step with n
// means each pairing of the two occurs exactly once. Case 5, for example, has the second seed, a
// 1-byte message and a 255-byte context.
std::vector<OracleCase> OracleCases(int set) {
  // All zeros, the bytes 0 to 31 (filled in by the loop below) and one random seed that differs
  // between the sets.
  std::vector<Bytes> seeds = {Bytes(32, 0), Bytes(32), RandomBytes(32, 1000u + set)};
  for (int i = 0; i < 32; i++) {
    seeds[1][i] = static_cast<uint8_t>(i);
  }
  const size_t msg_lens[] = {0, 1, 1000, 65536};
  const size_t ctx_lens[] = {0, 1, 255};
  std::vector<OracleCase> cases;
  int n = 0;
  for (const auto &xi : seeds) {
    for (size_t m : msg_lens) {
      OracleCase c;
      c.xi = xi;
      // The generator is seeded from n and the set, not from the clock. The oracle test builds
      // this table twice and the path test builds it in separate processes, and all of them need
      // identical cases.
      c.msg = RandomBytes(m, 7u * n + set);
      c.ctx = RandomBytes(ctx_lens[n % 3], 11u * n + set);
      c.rnd = RandomBytes(32, 13u * n + set);
      cases.push_back(c);
      n++;
    }
  }
  return cases;
}

// Everything deterministic the oracle table produces: keys, signatures with zero and with
// fixed rnd, and the verdicts on them.
std::string DeterministicOutputs(const SetFns &s) {
  // Signatures from Sign are left out on purpose: they change from run to run and would make the
  // digests of two processes differ.
  std::string out;
  for (const auto &c : OracleCases(s.id)) {
    KeyPair kp = Generate(s, c.xi);
    const Bytes pre = Prefix(c.ctx);
    const Bytes det = SignInternal(s, kp.sk, c.msg, pre, Bytes(32, 0));
    const Bytes rnd = SignInternal(s, kp.sk, c.msg, pre, c.rnd);
    out += Hex(kp.pk) + " " + Hex(kp.sk) + " " + Hex(det) + " " + Hex(rnd) + " ";
    out += Verify(s, kp.pk, det, c.msg, c.ctx) ? "1" : "0";
    out += Verify(s, kp.pk, rnd, c.msg, c.ctx) ? "1\n" : "0\n";
  }
  return out;
}

// Shrinks the whole output to 64 hex digits, so that a child process can report a set on a single
// line.
std::string Sha256Hex(const std::string &s) {
  uint8_t d[32];
  SHA256(reinterpret_cast<const uint8_t *>(s.data()), s.size(), d);
  return Hex(d, 32);
}

// Writes one command file per set with four commands for each case, runs the three files in
// parallel and then compares line by line. Keys and signatures with a known rnd must agree byte
// for byte. Hedged signatures cannot be predicted, so the reference verifies them instead.
TEST(MlDsaOracleTest, KeysAndSignaturesMatchTheReference) {
  // The reference's own transform constants: zetas 1-3 as the standard's table lists them.
  const auto constants = RunReference({"selftest\n"});
  // Stops the test before the next line indexes an answer that might not be there.
  ASSERT_EQ(constants[0].size(), 1u);
  EXPECT_EQ(constants[0][0], "4808194 3765607 3761513");
  std::vector<std::string> commands;
  std::vector<std::vector<KeyPair>> keys(3);
  std::vector<std::vector<Bytes>> det(3), rnd(3), hedged(3);
  for (int si = 0; si < 3; si++) {
    const SetFns &s = kSets[si];
    std::string cmd;
    for (const auto &c : OracleCases(s.id)) {
      KeyPair kp = Generate(s, c.xi);
      const Bytes pre = Prefix(c.ctx);
      keys[si].push_back(kp);
      det[si].push_back(SignInternal(s, kp.sk, c.msg, pre, Bytes(32, 0)));
      rnd[si].push_back(SignInternal(s, kp.sk, c.msg, pre, c.rnd));
      // Kept beside the repeatable signatures because the reference must see these very bytes;
      // signing again later would give others.
      hedged[si].push_back(Sign(s, kp.sk, c.msg, c.ctx));
      const std::string set = std::to_string(s.id);
      // The order of these four commands fixes how the answers are read below: keys, signature
      // with zero rnd, signature with c.rnd, verdict on the hedged signature.
      cmd += "keygen " + set + " " + Hex(c.xi) + "\n";
      // Prefix and message are joined with no space between them, because the reference is given
      // the formatted message as a single field.
      cmd += "sign " + set + " " + Hex(kp.sk) + " " + Hex(pre) + Hex(c.msg) + " " +
             Hex(Bytes(32, 0)) + "\n";
      cmd += "sign " + set + " " + Hex(kp.sk) + " " + Hex(pre) + Hex(c.msg) + " " +
             Hex(c.rnd) + "\n";
      cmd += "verify " + set + " " + Hex(kp.pk) + " " + Hex(pre) + Hex(c.msg) + " " +
             Hex(hedged[si].back()) + "\n";
    }
    commands.push_back(cmd);
  }
  auto answers = RunReference(commands);
  for (int si = 0; si < 3; si++) {
    const SetFns &s = kSets[si];
    const auto cases = OracleCases(s.id);
    // Twelve cases with four answers each make 48 lines. Fewer must end the test here, since the
    // loop indexes up to 4 * i + 3.
    ASSERT_EQ(answers[si].size(), 4 * cases.size()) << s.id;
    for (size_t i = 0; i < cases.size(); i++) {
      SCOPED_TRACE("ML-DSA-" + std::to_string(s.id) + " case " + std::to_string(i));
      const auto &a = answers[si];
      EXPECT_EQ(a[4 * i], Hex(keys[si][i].pk) + " " + Hex(keys[si][i].sk));
      EXPECT_EQ(a[4 * i + 1], Hex(det[si][i]));
      EXPECT_EQ(a[4 * i + 2], Hex(rnd[si][i]));
      EXPECT_EQ(a[4 * i + 3], "1");
      // The reference's signatures are ours byte for byte; verify accepts them.
      EXPECT_TRUE(Verify(s, keys[si][i].pk, FromHex(a[4 * i + 1]), cases[i].msg, cases[i].ctx));
      EXPECT_TRUE(Verify(s, keys[si][i].pk, FromHex(a[4 * i + 2]), cases[i].msg, cases[i].ctx));
      EXPECT_TRUE(Verify(s, keys[si][i].pk, hedged[si][i], cases[i].msg, cases[i].ctx));
    }
  }
}

// The child half of the path comparison: prints a digest of every deterministic output.
TEST(DISABLED_MlDsaChild, PrintOutputs) {
  // The DISABLED_ prefix keeps this out of normal runs; RunChild turns it on by flag. Each line
  // must have the form the path test builds for itself, the set's name, a space and the digest,
  // since the two are compared as text.
  for (const auto &s : kSets) {
    std::printf("MLDSA%d %s\n", s.id, Sha256Hex(DeterministicOutputs(s)).c_str());
  }
}

// Starts this same test program again with its own capability setting and returns its digest
// lines. A null setting removes the variable altogether, so that a value inherited from the
// parent's environment cannot switch the kernels off in the child.
std::string RunChild(const char *setting) {
  std::string cmd = setting == nullptr ? "env -u OPENSSL_ia32cap "
                                       : std::string("env OPENSSL_ia32cap='") + setting + "' ";
  cmd += "'" + kryptal_test::SelfExe() +
         "' --gtest_also_run_disabled_tests --gtest_filter=DISABLED_MlDsaChild.PrintOutputs 2>&1";
  int status = 0;
  std::string out = kryptal_test::RunCommand(cmd, &status);
  EXPECT_EQ(status, 0) << out;
  std::string lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // Keeps only the lines that start with MLDSA and drops what the test framework prints around
    // them.
    if (line.rfind("MLDSA", 0) == 0) {
      lines += line + "\n";
    }
  }
  // One line per set is expected. When the filter matched nothing or the child stopped early, the
  // full output is shown instead of an unexplained mismatch.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << out;
  return lines;
}

// Asks the processor itself and so ignores OPENSSL_ia32cap, unlike mldsa_use_avx2, which follows
// the capability words.
bool CpuHasAvx2() { return __builtin_cpu_supports("avx2"); }

TEST(MlDsaPathsTest, PortableAndVectorPathsGiveTheSameBytes) {
  std::string here;
  for (const auto &s : kSets) {
    here += "MLDSA" + std::to_string(s.id) + " " + Sha256Hex(DeterministicOutputs(s)) + "\n";
  }
  // The setting after the colon clears bit 5 (0x20), the AVX2 bit that ForcePortable also clears.
  // This comparison comes before the skip, so it runs on processors without AVX2 too.
  EXPECT_EQ(RunChild(":~0x20"), here);
  if (!CpuHasAvx2()) {
    GTEST_SKIP() << "AVX2 path skipped: this processor lacks AVX2";
  }
  // Both children are compared with the same string, so when both checks pass the portable and the
  // vector path agree with each other, whichever of them this process used.
  EXPECT_EQ(RunChild(nullptr), here);
}

class MlDsaSetTest : public ::testing::TestWithParam<SetFns> {};

// Damaged signatures: every bit of c~ and of the hint area, 256 random bits of z, the
// message and the context, the length, and malformed hint encodings.
TEST_P(MlDsaSetTest, DamagedSignaturesAreRejected) {
  const SetFns &s = GetParam();
  const mldsa_params *p = s.p;
  KeyPair kp = Generate(s, RandomBytes(32, 5));
  const Bytes msg = RandomBytes(100, 6), ctx = RandomBytes(9, 7);
  const Bytes sig = Sign(s, kp.sk, msg, ctx);
  ASSERT_TRUE(Verify(s, kp.pk, sig, msg, ctx));
  // mu is SHAKE256 over the hash of the public key, the prefix and the message. It does not depend
  // on the signature, so one value serves all the damaged signatures below.
  Bytes mu(64);
  {
    uint8_t tr[64];
    SHAKE256(kp.pk.data(), kp.pk.size(), tr, 64);
    const Bytes pre = Prefix(ctx);
    mld_H(mu.data(), 64, tr, 64, pre.data(), pre.size(), msg.data(), msg.size());
  }
  // True when either entry point accepts, so EXPECT_FALSE on it demands that both refuse. It is
  // tied to the original message and context.
  auto both = [&](const Bytes &bad) {
    return Verify(s, kp.pk, bad, msg, ctx) ||
           s.extmu_verify(kp.pk.data(), kp.pk.size(), bad.data(), bad.size(), mu.data(),
                          mu.size()) == 1;
  };
  // The undamaged signature must pass here first; otherwise the refusals below would prove nothing
  // about this entry point.
  ASSERT_EQ(
      s.extmu_verify(kp.pk.data(), kp.pk.size(), sig.data(), sig.size(), mu.data(), mu.size()),
      1);

  // A signature is c~, then z, then omega position bytes and k counts. For ML-DSA-44 the hints
  // start at 2420 - 80 - 4 = 2336.
  const size_t hint_off = p->signature_len - p->omega - p->k;
  std::vector<size_t> bits;
  for (size_t i = 0; i < 8 * p->ctilde_len; i++) bits.push_back(i);
  for (size_t i = 8 * hint_off; i < 8 * p->signature_len; i++) bits.push_back(i);
  std::mt19937 rng(9);
  for (int i = 0; i < 256; i++) {
    // Offsets start behind c~ and stay below the hint area, so these flips land in z alone. For
    // ML-DSA-44 that is 8 * (2336 - 32) = 18432 bits, too many to try one by one. Repeats do no
    // harm.
    bits.push_back(8 * p->ctilde_len + rng() % (8 * (hint_off - p->ctilde_len)));
  }
  for (size_t bit : bits) {
    Bytes bad = sig;
    // Bits count from the low end of each byte: bit 19 is mask 0x08 in byte 2.
    bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(both(bad)) << "bit " << bit;
  }
  Bytes m2 = msg, c2 = ctx;
  m2[3] ^= 0x10;
  c2[8] ^= 0x01;
  // Only Verify is used here, because mu was computed from the original message and context and
  // would not notice these changes.
  EXPECT_FALSE(Verify(s, kp.pk, sig, m2, ctx));
  EXPECT_FALSE(Verify(s, kp.pk, sig, msg, c2));
  Bytes shorter(sig.begin(), sig.end() - 1), longer = sig;
  longer.push_back(0);
  EXPECT_FALSE(both(shorter));
  EXPECT_FALSE(both(longer));

  // Hint encodings: a count above omega, a count below the one before, a repeated position,
  // a non-zero byte after the last used one. A deterministic signature with hints in a row
  // before the last, two in one row, and unused position bytes serves all four.
  const int omega = p->omega, k = p->k;
  Bytes base;
  int row = -1, first = 0;
  // Hints depend on the signature, so different rnd values are tried until one has the shape
  // needed, at most 100. The fixed seeds make the search end at the same signature each run.
  for (uint32_t seed = 0; seed < 100 && row < 0; seed++) {
    base = SignInternal(s, kp.sk, msg, Prefix(ctx), RandomBytes(32, 500 + seed));
    const uint8_t *h = base.data() + hint_off;
    // The last count is the total number of hints. It has to be below omega so that position byte
    // omega - 1 is unused.
    if (h[omega + k - 1] >= omega) continue;
    // The last row is left out, because the second case below needs a row after the chosen one
    // whose count it can lower.
    for (int r = 0; r + 1 < k && row < 0; r++) {
      // Counts run on from row to row, so a row starts where the one before ended. Counts of 3, 3
      // and 7 mean three hints in row 0, none in row 1 and four in row 2, from position byte 3.
      const int start = r == 0 ? 0 : h[omega + r - 1];
      if (h[omega + r] - start >= 2) {
        row = r;
        first = start;
      }
    }
  }
  ASSERT_GE(row, 0) << "no signature with the hints these cases need";
  const uint8_t *h = base.data() + hint_off;
  ASSERT_TRUE(Verify(s, kp.pk, base, msg, ctx));
  {
    Bytes bad = base;
    // More hints than there are position bytes, 81 of 80 for ML-DSA-44; a decoder that trusted it
    // would read on into the counts.
    bad[hint_off + omega + k - 1] = static_cast<uint8_t>(omega + 1);
    EXPECT_FALSE(both(bad));
  }
  {
    Bytes bad = base;
    // The next row now ends before this one does. The chosen row has at least two hints, so its
    // count is 2 or more and the subtraction cannot wrap.
    bad[hint_off + omega + row + 1] = static_cast<uint8_t>(h[omega + row] - 1);
    EXPECT_FALSE(both(bad));
  }
  {
    Bytes bad = base;
    // Positions within a row must strictly increase, so two equal ones are malformed even though
    // both are valid indices.
    bad[hint_off + first + 1] = h[first];
    EXPECT_FALSE(both(bad));
  }
  {
    Bytes bad = base;
    // Bytes after the last used position must be zero. Otherwise the same hints could be written
    // in several ways, and one signature would have many valid encodings.
    bad[hint_off + omega - 1] = 1;
    EXPECT_FALSE(both(bad));
  }
}

TEST_P(MlDsaSetTest, ContextsAndMessageRepresentatives) {
  const SetFns &s = GetParam();
  const size_t n = s.p->signature_len;
  KeyPair kp = Generate(s, RandomBytes(32, 21));
  const Bytes msg = RandomBytes(50, 22);
  // 255 is the largest length the one-byte field of the prefix can hold, so the pair tests both
  // sides of the limit.
  const Bytes ctx255 = RandomBytes(255, 23), ctx256 = RandomBytes(256, 24);
  EXPECT_TRUE(Verify(s, kp.pk, Sign(s, kp.sk, msg, ctx255), msg, ctx255));

  // The non-zero filling shows that the refusal really clears the buffer, and the length with it.
  // A refused buffer or key length behaves differently and leaves the bytes alone, as
  // KeyAndSignatureLengthsAreChecked shows.
  Bytes sig(n, 0xAA);
  size_t len = n;
  EXPECT_EQ(s.sign(kp.sk.data(), kp.sk.size(), sig.data(), &len, msg.data(), msg.size(),
                   ctx256.data(), 256),
            0);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(sig, Bytes(n, 0));
  const Bytes good = Sign(s, kp.sk, msg, ctx255);
  // The signature itself is valid under ctx255, so what is tested is how verification answers a
  // context of 256 bytes.
  EXPECT_EQ(s.verify(kp.pk.data(), kp.pk.size(), good.data(), n, msg.data(), msg.size(),
                     ctx256.data(), 256),
            0);

  // A null context of length 0 is the empty context.
  Bytes sig0(n);
  len = n;
  ASSERT_EQ(s.sign(kp.sk.data(), kp.sk.size(), sig0.data(), &len, msg.data(), msg.size(),
                   nullptr, 0),
            1);
  EXPECT_TRUE(Verify(s, kp.pk, sig0, msg, Bytes()));
  EXPECT_EQ(s.verify(kp.pk.data(), kp.pk.size(), Sign(s, kp.sk, msg, Bytes()).data(), n,
                     msg.data(), msg.size(), nullptr, 0),
            1);
  // The empty context still contributes two bytes, 0 and a length of 0.
  EXPECT_EQ(SignInternal(s, kp.sk, msg, Bytes{0, 0}, Bytes(32, 0)),
            SignInternal(s, kp.sk, msg, Prefix(Bytes()), Bytes(32, 0)));

  // Hedged: two signatures differ and both verify.
  const Bytes a = Sign(s, kp.sk, msg, ctx255), b = Sign(s, kp.sk, msg, ctx255);
  EXPECT_NE(a, b);
  EXPECT_TRUE(Verify(s, kp.pk, a, msg, ctx255));
  EXPECT_TRUE(Verify(s, kp.pk, b, msg, ctx255));

  // mu from the reference: H(H(pk) || 0 || len || ctx || M, 64).
  const Bytes ctx = RandomBytes(17, 25);
  // The reference gets public key, prefix and message and computes mu on its own, so the checks
  // that follow do not rest on this library's hashing.
  auto answer = RunReference({"mu " + std::to_string(s.id) + " " + Hex(kp.pk) + " " +
                              Hex(Prefix(ctx)) + Hex(msg) + "\n"});
  ASSERT_EQ(answer[0].size(), 1u);
  const Bytes mu = FromHex(answer[0][0]);
  const Bytes by_msg = Sign(s, kp.sk, msg, ctx);
  // Crosses the two ways of signing: a signature over the message verifies by mu, and below one
  // made from mu verifies by message and context.
  EXPECT_EQ(s.extmu_verify(kp.pk.data(), kp.pk.size(), by_msg.data(), n, mu.data(), 64), 1);
  Bytes by_mu(n);
  len = n;
  ASSERT_EQ(s.extmu_sign(kp.sk.data(), kp.sk.size(), by_mu.data(), &len, mu.data(), 64), 1);
  EXPECT_EQ(len, n);
  EXPECT_TRUE(Verify(s, kp.pk, by_mu, msg, ctx));
  len = n;
  // A representative one byte short is refused by both signing and verification.
  EXPECT_EQ(s.extmu_sign(kp.sk.data(), kp.sk.size(), by_mu.data(), &len, mu.data(), 63), 0);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(s.extmu_verify(kp.pk.data(), kp.pk.size(), by_msg.data(), n, mu.data(), 63), 0);
}

// Every key and signature buffer goes in with its length: a key a byte short or long or of
// another set, and a signature buffer a byte short, are refused before anything is read past
// them or written (AddressSanitizer sees any access past the short buffers).
TEST_P(MlDsaSetTest, KeyAndSignatureLengthsAreChecked) {
  const SetFns &s = GetParam();
  const size_t n = s.p->signature_len;
  const KeyPair kp = Generate(s, RandomBytes(32, 61));
  // Takes the next set around the ring: 44 is tested with a key of 65, 65 with one of 87, and 87
  // with one of 44.
  const SetFns &other_set = s.id == 87 ? kSets[0] : s.id == 65 ? kSets[2] : kSets[1];
  const KeyPair other = Generate(other_set, RandomBytes(32, 62));
  const Bytes msg = RandomBytes(40, 63), ctx = RandomBytes(5, 64), rnd(32, 0);
  const Bytes pre = Prefix(ctx);
  const Bytes sig = Sign(s, kp.sk, msg, ctx);
  Bytes mu(64);
  {
    uint8_t tr[64];
    SHAKE256(kp.pk.data(), kp.pk.size(), tr, 64);
    mld_H(mu.data(), 64, tr, 64, pre.data(), pre.size(), msg.data(), msg.size());
  }
  // Makes the three bad lengths with a label for the trace. Each key is a vector of its own with
  // exactly that many bytes, so a read based on the expected length runs off the short one and is
  // seen.
  auto wrong = [](const Bytes &key, const Bytes &other_key) {
    Bytes longer = key;
    longer.push_back(0);
    return std::vector<std::pair<std::string, Bytes>>{
        {"a byte short", Bytes(key.begin(), key.end() - 1)},
        {"a byte long", longer},
        {"another set's", other_key}};
  };

  for (const auto &[what, sk] : wrong(kp.sk, other.sk)) {
    SCOPED_TRACE("private key " + what);
    // One buffer serves all three signing calls, and the comparison after them shows that none
    // wrote to it.
    Bytes out(n, 0xAA);
    size_t len = n;
    EXPECT_EQ(s.sign(sk.data(), sk.size(), out.data(), &len, msg.data(), msg.size(), ctx.data(),
                     ctx.size()),
              0);
    EXPECT_EQ(len, 0u);
    // The failed call before has set the length to 0. Without this the next call could be refused
    // for lack of room, not for its key.
    len = n;
    EXPECT_EQ(s.extmu_sign(sk.data(), sk.size(), out.data(), &len, mu.data(), mu.size()), 0);
    EXPECT_EQ(len, 0u);
    len = n;
    EXPECT_EQ(s.sign_internal(sk.data(), sk.size(), out.data(), &len, msg.data(), msg.size(),
                              pre.data(), pre.size(), rnd.data()),
              0);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(out, Bytes(n, 0xAA));
    Bytes pk(kp.pk.size(), 0x55);
    EXPECT_EQ(s.pack_pk_from_sk(pk.data(), pk.size(), sk.data(), sk.size()), 0);
    EXPECT_EQ(pk, Bytes(kp.pk.size(), 0x55));
  }
  // A public key with a byte more still starts with the right key: only its length is wrong.
  for (const auto &[what, pk] : wrong(kp.pk, other.pk)) {
    SCOPED_TRACE("public key " + what);
    EXPECT_EQ(s.verify(pk.data(), pk.size(), sig.data(), n, msg.data(), msg.size(), ctx.data(),
                       ctx.size()),
              0);
    EXPECT_EQ(s.extmu_verify(pk.data(), pk.size(), sig.data(), n, mu.data(), mu.size()), 0);
    EXPECT_EQ(s.verify_internal(pk.data(), pk.size(), sig.data(), n, msg.data(), msg.size(),
                                pre.data(), pre.size()),
              0);
    // Only the wrong size of pk is used here: the private key is right, and the output buffer is
    // what has to be refused. It must stay at its filling.
    Bytes room(pk.size(), 0x55);
    EXPECT_EQ(s.pack_pk_from_sk(room.data(), room.size(), kp.sk.data(), kp.sk.size()), 0);
    EXPECT_EQ(room, Bytes(pk.size(), 0x55));
  }
  // The right lengths, for contrast.
  EXPECT_EQ(s.verify(kp.pk.data(), kp.pk.size(), sig.data(), n, msg.data(), msg.size(),
                     ctx.data(), ctx.size()),
            1);
  EXPECT_EQ(s.extmu_verify(kp.pk.data(), kp.pk.size(), sig.data(), n, mu.data(), mu.size()), 1);
  EXPECT_EQ(s.verify_internal(kp.pk.data(), kp.pk.size(), sig.data(), n, msg.data(), msg.size(),
                              pre.data(), pre.size()),
            1);

  // The signature buffer: a byte too little room is refused untouched, more room is fine, and
  // no length at all is refused.
  {
    Bytes small(n - 1, 0xAA);
    size_t len = small.size();
    EXPECT_EQ(s.sign(kp.sk.data(), kp.sk.size(), small.data(), &len, msg.data(), msg.size(),
                     nullptr, 0),
              0);
    EXPECT_EQ(len, 0u);
    len = small.size();
    EXPECT_EQ(s.extmu_sign(kp.sk.data(), kp.sk.size(), small.data(), &len, mu.data(), 64), 0);
    EXPECT_EQ(len, 0u);
    len = small.size();
    EXPECT_EQ(s.sign_internal(kp.sk.data(), kp.sk.size(), small.data(), &len, msg.data(),
                              msg.size(), pre.data(), pre.size(), rnd.data()),
              0);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(small, Bytes(n - 1, 0xAA));
    // Seven bytes more than needed. The returned length must be that of the signature, not of the
    // buffer.
    Bytes big(n + 7);
    len = big.size();
    EXPECT_EQ(s.sign_internal(kp.sk.data(), kp.sk.size(), big.data(), &len, msg.data(),
                              msg.size(), pre.data(), pre.size(), rnd.data()),
              1);
    EXPECT_EQ(len, n);
    // Equal rnd makes the two signatures comparable, so spare room is shown not to change the
    // result.
    EXPECT_EQ(Bytes(big.begin(), big.begin() + n), SignInternal(s, kp.sk, msg, pre, rnd));
    EXPECT_EQ(s.sign(kp.sk.data(), kp.sk.size(), big.data(), nullptr, msg.data(), msg.size(),
                     nullptr, 0),
              0);
  }
}

TEST_P(MlDsaSetTest, KeyGenerationAndPublicKeyRecomputation) {
  const SetFns &s = GetParam();
  const mldsa_params *p = s.p;
  Bytes pk(p->public_key_len), sk(p->private_key_len), seed(32);
  // The seed is an output here. Handing it to Generate must give the same pair, which proves that
  // the reported seed is the one the keys came from.
  ASSERT_EQ(s.keypair(pk.data(), sk.data(), seed.data()), 1);
  KeyPair again = Generate(s, seed);
  EXPECT_EQ(again.pk, pk);
  EXPECT_EQ(again.sk, sk);

  Bytes out(p->public_key_len, 0x55);
  // The public key is rebuilt from the secret parts of the private key, and the cases below show
  // that the stored copies of derived values are checked on the way.
  EXPECT_EQ(s.pack_pk_from_sk(out.data(), out.size(), sk.data(), sk.size()), 1);
  EXPECT_EQ(out, pk);

  // The private key starts with 32 bytes of rho, 32 of K and 64 of the public key's hash, 128 in
  // all; then come s1, s2 and t0. For ML-DSA-44, t0 starts at 128 + 8 * 96 = 896.
  const size_t s1_off = 128, t0_off = 128 + (p->k + p->l) * p->polyeta_bytes;
  std::vector<std::pair<std::string, Bytes>> bad;
  // Three bytes in t0 and the first and last byte of the public key's hash. No byte of K (32 to
  // 63) is listed, since the public key does not depend on it and such a change goes through.
  for (size_t off : {t0_off, t0_off + 1000, p->private_key_len - 1, size_t{64}, size_t{127}}) {
    Bytes b = sk;
    b[off] ^= 0x01;
    bad.push_back({"byte " + std::to_string(off), b});
  }
  if (p->eta == 2) {
    // The first 3-bit field of s1 set to 5, 6 and 7 (coefficients -3, -4, -5).
    for (uint8_t v : {5, 6, 7}) {
      Bytes b = sk;
      b[s1_off] = static_cast<uint8_t>((b[s1_off] & ~7) | v);
      bad.push_back({"eta field " + std::to_string(v), b});
    }
  } else {
    // With eta 4 a coefficient takes a half-byte, stored as 4 - c. The value 15 would mean -11,
    // outside -4 to 4.
    Bytes b = sk;
    b[s1_off] |= 0x0F;
    bad.push_back({"half-byte 15", b});
  }
  for (const auto &[what, b] : bad) {
    Bytes o(p->public_key_len, 0x55);
    EXPECT_EQ(s.pack_pk_from_sk(o.data(), o.size(), b.data(), b.size()), 0) << what;
    // A private key of the right length with bad contents leaves zeros in the output, not the
    // earlier filling. After a wrong length the output is untouched.
    EXPECT_EQ(o, Bytes(p->public_key_len, 0)) << what;
  }
}

TEST_P(MlDsaSetTest, KeyRecordFromSeedAndPrivateKey) {
  const SetFns &s = GetParam();
  const PQDSA *d = s.descriptor();
  const Bytes seed = RandomBytes(32, 31), other_seed = RandomBytes(32, 32);
  KeyPair kp = Generate(s, seed), other = Generate(s, other_seed);

  PQDSA_KEY *key = PQDSA_KEY_new();
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(PQDSA_KEY_init(key, d), 1);
  const Bytes zero_pk(d->public_key_len, 0);
  // A refused import must leave the record as it was right after initialisation: same descriptor,
  // with public key and seed still zero.
  auto unchanged = [&] {
    return key->pqdsa == d && Bytes(key->public_key, key->public_key + d->public_key_len) ==
                                  zero_pk &&
           Bytes(key->seed, key->seed + 32) == Bytes(32, 0);
  };
  EXPECT_TRUE(unchanged());

  // Reading moves a CBS forward, so each attempt builds new ones. The error queue is emptied
  // first, so that the code read afterwards belongs to this attempt.
  auto attempt = [&](const Bytes &sd, const Bytes &priv) {
    CBS cs, cp;
    CBS_init(&cs, sd.data(), sd.size());
    CBS_init(&cp, priv.data(), priv.size());
    ERR_clear_error();
    return PQDSA_KEY_set_raw_keypair_from_both(key, &cs, &cp);
  };
  // Another seed's private key.
  EXPECT_EQ(attempt(seed, other.sk), 0);
  EXPECT_EQ(ERR_get_error(), 0x06000066u);
  EXPECT_TRUE(unchanged());
  // Only K changed: the public keys agree, yet the private key is not the seed's.
  Bytes k_changed = kp.sk;
  // Byte 40 lies in K, which enters signing but not the public key. Comparing public keys would
  // miss this, so the import has to compare the private key itself with the one the seed gives.
  k_changed[40] ^= 0x80;
  {
    Bytes pk2(d->public_key_len);
    ASSERT_EQ(s.pack_pk_from_sk(pk2.data(), pk2.size(), k_changed.data(), k_changed.size()), 1);
    ASSERT_EQ(pk2, kp.pk);
  }
  EXPECT_EQ(attempt(seed, k_changed), 0);
  const uint32_t err = ERR_get_error();
  EXPECT_EQ(err, 0x06000066u);
  char text[120];
  ERR_error_string_n(err, text, sizeof(text));
  EXPECT_STREQ(text, "error:06000066:public key routines:OPENSSL_internal:DECODE_ERROR");
  EXPECT_TRUE(unchanged());
  // Wrong lengths.
  EXPECT_EQ(attempt(Bytes(seed.begin(), seed.end() - 1), kp.sk), 0);
  // Length errors carry a different code from a pair that does not match, so callers can tell the
  // two apart.
  EXPECT_EQ(ERR_get_error(), 0x06000089u);
  EXPECT_EQ(attempt(seed, Bytes(kp.sk.begin(), kp.sk.end() - 1)), 0);
  EXPECT_EQ(ERR_get_error(), 0x06000089u);
  EXPECT_TRUE(unchanged());
  // The pair that belongs together.
  EXPECT_EQ(attempt(seed, kp.sk), 1);
  EXPECT_EQ(Bytes(key->public_key, key->public_key + d->public_key_len), kp.pk);
  EXPECT_EQ(Bytes(key->private_key, key->private_key + d->private_key_len), kp.sk);
  EXPECT_EQ(Bytes(key->seed, key->seed + 32), seed);

  // A null descriptor keeps the record.
  EXPECT_EQ(PQDSA_KEY_init(key, nullptr), 0);
  EXPECT_EQ(Bytes(key->public_key, key->public_key + d->public_key_len), kp.pk);
  EXPECT_EQ(PQDSA_KEY_init(nullptr, d), 0);
  PQDSA_KEY_free(key);
  PQDSA_KEY_free(nullptr);
}

// One release serves both key records (AddressSanitizer sees any leak or bad free).
TEST(PqdsaKeyTest, KemAndSignatureKeyReleasesAreInterchangeable) {
  // Each record is created as one type and released as the other. This ties the two structs
  // together: a change to the fields the release handles in one has to be made in the other as
  // well.
  PQDSA_KEY *sig_key = PQDSA_KEY_new();
  ASSERT_EQ(PQDSA_KEY_init(sig_key, sig_ml_dsa_65()), 1);
  KEM_KEY_free(reinterpret_cast<KEM_KEY *>(sig_key));
  KEM_KEY *kem_key = KEM_KEY_new();
  ASSERT_EQ(KEM_KEY_init(kem_key, KEM_find_kem_by_nid(989)), 1);
  PQDSA_KEY_free(reinterpret_cast<PQDSA_KEY *>(kem_key));
}

// The name generator puts the set into the test name, as in MLDSA65, so one set can be chosen with
// a filter.
INSTANTIATE_TEST_SUITE_P(Sets, MlDsaSetTest, ::testing::ValuesIn(kSets),
                         [](const ::testing::TestParamInfo<SetFns> &info) {
                           return "MLDSA" + std::to_string(info.param.id);
                         });

TEST(PqdsaDescriptorTest, FieldsAndObjectIdentifiers) {
  struct Want {
    int nid;
    const char *name, *oid;
    size_t pk, sk, sig;
  };
  // The sizes are written out and not taken from mldsa_params, so an accidental change there shows
  // up as a mismatch.
  const Want want[] = {{994, "MLDSA44", "2.16.840.1.101.3.4.3.17", 1312, 2560, 2420},
                       {995, "MLDSA65", "2.16.840.1.101.3.4.3.18", 1952, 4032, 3309},
                       {996, "MLDSA87", "2.16.840.1.101.3.4.3.19", 2592, 4896, 4627}};
  for (const auto &w : want) {
    const PQDSA *d = PQDSA_find_dsa_by_nid(w.nid);
    ASSERT_NE(d, nullptr);
    // Asking twice gives the same pointer, so callers may compare descriptors by address.
    EXPECT_EQ(d, PQDSA_find_dsa_by_nid(w.nid));
    EXPECT_EQ(d->nid, w.nid);
    EXPECT_STREQ(d->comment, w.name);
    EXPECT_EQ(d->public_key_len, w.pk);
    EXPECT_EQ(d->private_key_len, w.sk);
    EXPECT_EQ(d->signature_len, w.sig);
    EXPECT_EQ(d->keygen_seed_len, 32u);
    EXPECT_EQ(d->sign_seed_len, 32u);
    EXPECT_EQ(d->external_mu_len, 64u);
    ASSERT_NE(d->method, nullptr);
    // The DER of the identifier from openssl, less its tag and length bytes.
    int status = 0;
    std::string der = kryptal_test::RunCommand(
        std::string("openssl asn1parse -genstr OID:") + w.oid + " -out /dev/stdout -noout | xxd -p",
        &status);
    ASSERT_EQ(status, 0);
    // xxd breaks long output into lines, so the newlines have to go before the comparison.
    der.erase(std::remove(der.begin(), der.end(), '\n'), der.end());
    // Four hex digits are the tag byte and a single length byte; one is enough because the content
    // is only 9 bytes long.
    EXPECT_EQ(der.substr(4), Hex(d->oid, d->oid_len)) << w.name;
    EXPECT_EQ(PQDSA_find_asn1_by_nid(w.nid), &pqdsa_asn1_meth);
  }
  EXPECT_EQ(PQDSA_find_asn1_by_nid(993), nullptr);
  EXPECT_EQ(PQDSA_find_asn1_by_nid(997), nullptr);
  EXPECT_EQ(PQDSA_find_asn1_by_nid(988), nullptr);
  EXPECT_EQ(PQDSA_find_dsa_by_nid(993), nullptr);
  EXPECT_EQ(pqdsa_asn1_meth.pkey_id, 993);
  EXPECT_STREQ(pqdsa_asn1_meth.pem_str, "PQ DSA");
  // These 8 bytes are the part the three identifiers above share; each of them adds one more byte
  // for its set.
  EXPECT_EQ(Hex(pqdsa_asn1_meth.oid, pqdsa_asn1_meth.oid_len), "6086480165030403");
  // The methods sign and verify through the table.
  const PQDSA *d = PQDSA_find_dsa_by_nid(995);
  Bytes pk(d->public_key_len), sk(d->private_key_len), seed(32), sig(d->signature_len);
  ASSERT_EQ(d->method->keypair(pk.data(), sk.data(), seed.data()), 1);
  size_t len = sig.size();
  const uint8_t msg[3] = {1, 2, 3};
  ASSERT_EQ(d->method->sign(sk.data(), sk.size(), sig.data(), &len, msg, 3, nullptr, 0), 1);
  EXPECT_EQ(d->method->verify(pk.data(), pk.size(), sig.data(), len, msg, 3, nullptr, 0), 1);
}

// Threads asking for the descriptors at once all get the same fully built records, and
// sign and verify through them side by side.
TEST(PqdsaDescriptorTest, ConcurrentFirstUseAndSigning) {
  std::vector<std::thread> threads;
  // Starts at 0, so a thread that returns early counts as failed. Each thread writes only its own
  // int, which needs no lock; elements of a vector<bool> could share a byte.
  std::vector<int> results(8, 0);
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t, &results] {
      // Eight threads over three sets, so each descriptor is requested by two or three of them.
      const PQDSA *d = PQDSA_find_dsa_by_nid(994 + t % 3);
      if (d == nullptr || d->method == nullptr || d->method->sign == nullptr) return;
      Bytes pk(d->public_key_len), sk(d->private_key_len), seed(32), sig(d->signature_len);
      const Bytes msg = RandomBytes(64, 40u + t);
      size_t len = sig.size();
      if (d->method->keypair(pk.data(), sk.data(), seed.data()) != 1 ||
          d->method->sign(sk.data(), sk.size(), sig.data(), &len, msg.data(), msg.size(),
                          nullptr, 0) != 1) {
        return;
      }
      results[t] = d->method->verify(pk.data(), pk.size(), sig.data(), len, msg.data(),
                                     msg.size(), nullptr, 0);
    });
  }
  // The results may be read only after all threads are joined. The checks are made here on the
  // main thread, not inside the workers.
  for (auto &th : threads) th.join();
  for (int t = 0; t < 8; t++) EXPECT_EQ(results[t], 1) << t;
  EXPECT_EQ(PQDSA_find_dsa_by_nid(994), sig_ml_dsa_44());
}

// ---- Arithmetic and kernels ----

// Clears AVX2 in the capability words for the object's lifetime: the portable code runs.
class ForcePortable {
 public:
  ForcePortable() {
    // Saves all four words, so the destructor puts back exactly what was there, including an AVX2
    // bit already cleared from outside.
    std::memcpy(saved_, OPENSSL_ia32cap_P, sizeof(saved_));
    // Works only because the dispatch looks at the words when a routine is called. They are global
    // to the process, so no other thread may be using the library while such an object lives.
    OPENSSL_ia32cap_P[2] &= ~(1u << 5);
  }
  ~ForcePortable() { std::memcpy(OPENSSL_ia32cap_P, saved_, sizeof(saved_)); }
  // A copy would write the saved words back a second time, possibly in the middle of another
  // portable section.
  ForcePortable(const ForcePortable &) = delete;
  ForcePortable &operator=(const ForcePortable &) = delete;

 private:
  uint32_t saved_[4];
};

// Runs |body| on the portable path and, where the processor has AVX2, on the kernels.
template <typename F>
void BothPaths(F body) {
  {
    // The inner block ends the object's life before mldsa_use_avx2 is asked. Declared one level
    // further out, it would keep AVX2 off and the second run would never happen.
    ForcePortable portable;
    SCOPED_TRACE("portable");
    body();
  }
  if (mldsa_use_avx2()) {
    SCOPED_TRACE("AVX2");
    body();
  }
}

// The % operator keeps the sign of its left side, so q is added before a second reduction: -1
// becomes q - 1, and -q becomes 0. The result lies in 0 to q - 1 and lets different
// representatives be compared.
int64_t ModQ(int64_t x) { return ((x % kQ) + kQ) % kQ; }

TEST(MlDsaArithmeticTest, RoundingFunctions) {
  BothPaths([] {
    struct D {
      int32_t gamma2, a, a1, a0;
    };
    // The cases sit on the rounding edges. With gamma2 = 261888, 8118528 = 15 * 523776 + 261888 is
    // the last value with high part 15. One more would round up to 16, which wraps to 0 and lowers
    // the low part by one, to -261888.
    const D cases[] = {{MLDSA_GAMMA2_32, 8118528, 15, 261888}, {MLDSA_GAMMA2_32, 8118529, 0, -261888},
                       {MLDSA_GAMMA2_32, kQ - 1, 0, -1},      {MLDSA_GAMMA2_32, 0, 0, 0},
                       {MLDSA_GAMMA2_88, 8285184, 43, 95232}, {MLDSA_GAMMA2_88, kQ - 1, 0, -1}};
    for (const auto &c : cases) {
      mldsa_poly a, a1;
      std::fill(std::begin(a.coeffs), std::end(a.coeffs), c.a);
      // The low part replaces the input polynomial and the high part goes to the first argument.
      mldsa_poly_decompose(&a1, &a, c.gamma2);
      EXPECT_EQ(a1.coeffs[17], c.a1) << c.a;
      EXPECT_EQ(a.coeffs[17], c.a0) << c.a;
      // UseHint with h = 1 moves the high part by one, wrapping.
      mldsa_poly u, h;
      std::fill(std::begin(u.coeffs), std::end(u.coeffs), c.a);
      std::fill(std::begin(h.coeffs), std::end(h.coeffs), 1);
      mldsa_poly_use_hint(&u, &h, c.gamma2);
      // The number of high parts: 16 for gamma2 = 261888 and 44 for 95232. A positive low part
      // moves the high part up, zero or a negative one moves it down; adding m first keeps 0 - 1
      // from going negative.
      const int32_t m = (kQ - 1) / (2 * c.gamma2);
      const int32_t want = c.a0 > 0 ? (c.a1 + 1) % m : (c.a1 - 1 + m) % m;
      EXPECT_EQ(u.coeffs[200], want) << c.a;
    }
    // 15 -> 0 and 0 -> 15 (43 for the other gamma2).
    mldsa_poly u, h;
    std::fill(std::begin(h.coeffs), std::end(h.coeffs), 1);
    std::fill(std::begin(u.coeffs), std::end(u.coeffs), 8118528);
    mldsa_poly_use_hint(&u, &h, MLDSA_GAMMA2_32);
    EXPECT_EQ(u.coeffs[0], 0);
    std::fill(std::begin(u.coeffs), std::end(u.coeffs), 0);
    mldsa_poly_use_hint(&u, &h, MLDSA_GAMMA2_32);
    EXPECT_EQ(u.coeffs[0], 15);
    std::fill(std::begin(u.coeffs), std::end(u.coeffs), 0);
    mldsa_poly_use_hint(&u, &h, MLDSA_GAMMA2_88);
    EXPECT_EQ(u.coeffs[0], 43);

    // Norm check at plus and minus the bound, and bound 0.
    mldsa_poly z{};
    const int32_t bound = 130994;
    // All coefficients are one short of the bound, with both signs, and pass. Then a single one
    // that reaches it, positive or negative, has to fail the whole polynomial.
    for (int i = 0; i < 256; i++) z.coeffs[i] = (i % 2 ? 1 : -1) * (bound - 1);
    EXPECT_EQ(mldsa_poly_chknorm(&z, bound), 0);
    z.coeffs[77] = bound;
    EXPECT_EQ(mldsa_poly_chknorm(&z, bound), -1);
    z.coeffs[77] = -bound;
    EXPECT_EQ(mldsa_poly_chknorm(&z, bound), -1);
    mldsa_poly zero{};
    // The check fails at |c| >= bound, so with a bound of 0 even the zero polynomial is refused.
    EXPECT_EQ(mldsa_poly_chknorm(&zero, 0), -1);

    mldsa_poly c{};
    // q is added to negative values only: -1 becomes q - 1 and -(q - 1) becomes 1, while q - 1 and
    // 0 stay as they are.
    c.coeffs[0] = -1;
    c.coeffs[1] = -(kQ - 1);
    c.coeffs[2] = kQ - 1;
    mldsa_poly_caddq(&c);
    EXPECT_EQ(c.coeffs[0], kQ - 1);
    EXPECT_EQ(c.coeffs[1], 1);
    EXPECT_EQ(c.coeffs[2], kQ - 1);
    EXPECT_EQ(c.coeffs[3], 0);
  });
  int32_t t0;
  // Splits a into a1 * 8192 + a0 with a0 above -4096 and at most 4096. So 4097 gives 1 and -4095,
  // while 4096 still gives 0 and 4096.
  EXPECT_EQ(mldsa_power2round(&t0, 4097), 1);
  EXPECT_EQ(t0, -4095);
  EXPECT_EQ(mldsa_power2round(&t0, 4096), 0);
  EXPECT_EQ(t0, 4096);
  EXPECT_EQ(mldsa_power2round(&t0, kQ - 1), 1023);
  EXPECT_EQ(t0, 0);
  // At a low part of exactly -gamma2 the answer depends on the high part: a hint is needed unless
  // that is 0. At plus gamma2 none is needed.
  EXPECT_EQ(mldsa_make_hint(-95232, 1, MLDSA_GAMMA2_88), 1u);
  EXPECT_EQ(mldsa_make_hint(-95232, 0, MLDSA_GAMMA2_88), 0u);
  EXPECT_EQ(mldsa_make_hint(95232, 3, MLDSA_GAMMA2_88), 0u);
  EXPECT_EQ(mldsa_reduce32(kQ), 0);
  EXPECT_EQ(mldsa_reduce32(-kQ), 0);
  // The result steps at 2^22: the value just below is returned unchanged, and from there on q is
  // taken off, giving 4194304 - 8380417 = -4186113.
  EXPECT_EQ(mldsa_reduce32((1 << 22) - 1), (1 << 22) - 1);
  EXPECT_EQ(mldsa_reduce32(1 << 22), (1 << 22) - kQ);
}

TEST(MlDsaArithmeticTest, KernelTableIsTheTwiddlesInKernelLayout) {
  // Recomputed in python from zeta = 1753.
  int status = 0;
  const std::string script = TEST_SCRIPT("mldsa_twiddles.py");
  auto dir = kryptal_test::TempDir("mldsa_qdata");
  std::ofstream(dir / "q.py") << script;
  std::string out = kryptal_test::RunCommand("python3 '" + (dir / "q.py").string() + "'", &status);
  ASSERT_EQ(status, 0);
  std::istringstream in(out);
  // The script prints the 624 words of the kernel table first and the 256 zetas after them. Both
  // loops read from one stream, so their order must match the script's.
  for (int i = 0; i < 624; i++) {
    long v;
    in >> v;
    ASSERT_EQ(mldsa_qdata[i], v) << "word " << i;
  }
  for (int i = 0; i < 256; i++) {
    long v;
    in >> v;
    ASSERT_EQ(mld_zetas[i], v) << "zeta " << i;
  }
  const int32_t first[8] = {-3975713, 25847, -2608894, -518909, 237124, -777960, -876248, 466468};
  for (int i = 0; i < 8; i++) EXPECT_EQ(mldsa_qdata[328 + i], first[i]);
  EXPECT_EQ(static_cast<uint32_t>(mldsa_qdata[33]), 1830765815u);
  // An aligned 32-byte load faults on an address that is not a multiple of 32.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mldsa_qdata) % 32, 0u);
  const uint8_t r170[8] = {1, 3, 5, 7, 0, 0, 0, 0}, r254[8] = {1, 2, 3, 4, 5, 6, 7, 0};
  EXPECT_EQ(std::memcmp(mldsa_mld_rej_uniform_table[170], r170, 8), 0);
  EXPECT_EQ(std::memcmp(mldsa_mld_rej_uniform_table[254], r254, 8), 0);
}

TEST(MlDsaArithmeticTest, TransformsRoundTrip) {
  BothPaths([] {
    std::mt19937 rng(3);
    std::vector<mldsa_poly> inputs(3);
    for (int i = 0; i < 256; i++) {
      // The first two inputs are extremes, all at q - 1 and alternating in sign, to drive the
      // intermediate sums as far as they go. The third is spread over -(q - 1) to q - 1.
      inputs[0].coeffs[i] = kQ - 1;
      inputs[1].coeffs[i] = i % 2 ? kQ - 1 : -(kQ - 1);
      inputs[2].coeffs[i] = static_cast<int32_t>(rng() % (2 * kQ - 1)) - (kQ - 1);
    }
    for (const auto &in : inputs) {
      mldsa_poly a = in;
      mldsa_poly_ntt(&a);
      // The forward transform does not reduce fully; 9q is the bound the products later rely on.
      for (int i = 0; i < 256; i++) ASSERT_LT(std::abs(a.coeffs[i]), 9 * kQ);
      mldsa_poly_invntt_tomont(&a);
      for (int i = 0; i < 256; i++) {
        ASSERT_LT(std::abs(a.coeffs[i]), kQ);
        // The round trip does not give the input back but the input times 2^32 modulo q, the
        // factor the inverse transform leaves in.
        ASSERT_EQ(ModQ(a.coeffs[i]), ModQ((int64_t(in.coeffs[i]) << 32) % kQ)) << i;
      }
    }
    // A product through the transforms is the product in Z_q[X]/(X^256 + 1).
    mldsa_poly f{}, g{};
    for (int i = 0; i < 256; i++) {
      f.coeffs[i] = static_cast<int32_t>(rng() % kQ);
      g.coeffs[i] = static_cast<int32_t>(rng() % 5) - 2;
    }
    std::vector<int64_t> want(256, 0);
    for (int i = 0; i < 256; i++)
      for (int j = 0; j < 256; j++) {
        const int64_t t = int64_t(f.coeffs[i]) * g.coeffs[j];
        // X^256 equals -1 in this ring, so a term past the top comes back subtracted: i = 200 and
        // j = 100 go to position 44 with a minus sign. A sum can reach 256 * 2 * (q - 1), about
        // 4.3 * 10^9, hence 64 bits.
        if (i + j < 256) want[i + j] += t; else want[i + j - 256] -= t;
      }
    mldsa_poly fh = f, gh = g;
    mldsa_poly_ntt(&fh);
    mldsa_poly_ntt(&gh);
    // Each product comes out divided by 2^32, and the inverse transform multiplies by 2^32, so the
    // result is the plain product. All steps must run on the same path, as the kernels keep
    // transformed values in another order.
    mldsa_poly_pointwise(&fh, &gh);
    mldsa_poly_invntt_tomont(&fh);
    for (int i = 0; i < 256; i++) ASSERT_EQ(ModQ(fh.coeffs[i]), ModQ(want[i])) << i;
  });
}

TEST(MlDsaArithmeticTest, RejectionSamplersOnFixedBuffers) {
  BothPaths([] {
    // The matrix sampler's first buffer is all its kernel sees; the portable parse is the
    // same function with a count.
    auto uniform = [](const Bytes &buf, mldsa_poly *r) {
      // The kernel takes no length, so callers must pass the full 840 bytes. Both branches return
      // how many coefficients were accepted.
      if (mldsa_use_avx2()) {
        return mldsa_rej_uniform_avx2_asm(r->coeffs, buf.data(), mldsa_mld_rej_uniform_table);
      }
      return mldsa_rej_uniform(r->coeffs, 0, buf.data(), buf.size());
    };
    auto eta = [](const Bytes &buf, mldsa_poly *r, int e) {
      if (mldsa_use_avx2()) {
        return e == 2 ? mldsa_rej_uniform_eta2_avx2_asm(r->coeffs, buf.data(),
                                                        mldsa_mld_rej_uniform_table)
                      : mldsa_rej_uniform_eta4_avx2_asm(r->coeffs, buf.data(),
                                                        mldsa_mld_rej_uniform_table);
      }
      return mldsa_rej_eta(r->coeffs, 0, buf.data(), buf.size(), e);
    };
    mldsa_poly r;
    // Three bytes make one 23-bit candidate. All ones is 8388607, not below q, and is rejected.
    // Zeros are accepted, and of the 280 candidates in 840 bytes the count stops at 256.
    EXPECT_EQ(uniform(Bytes(840, 0xFF), &r), 0u);
    EXPECT_EQ(uniform(Bytes(840, 0), &r), 256u);
    EXPECT_TRUE(std::all_of(std::begin(r.coeffs), std::end(r.coeffs), [](int32_t c) { return c == 0; }));
    EXPECT_EQ(eta(Bytes(136, 0xFF), &r, 2), 0u);
    // For eta 2 a half-byte b below 15 gives 2 - b mod 5, so 0 becomes 2 and 15 is rejected. For
    // eta 4 the values 0 to 8 give 4 - b, so the nines below are all rejected.
    EXPECT_EQ(eta(Bytes(136, 0), &r, 2), 256u);
    EXPECT_TRUE(std::all_of(std::begin(r.coeffs), std::end(r.coeffs), [](int32_t c) { return c == 2; }));
    EXPECT_EQ(eta(Bytes(272, 0x99), &r, 4), 0u);
    Bytes fe(136, 0xFF);
    // The low half-byte is read first: 14 mod 5 = 4 gives 2 - 4 = -2. The high one is 15 and is
    // dropped.
    fe[0] = 0xFE;  // -2, then nothing
    EXPECT_EQ(eta(fe, &r, 2), 1u);
    EXPECT_EQ(r.coeffs[0], -2);
    Bytes b98(272, 0x99);
    // The accepted half-byte is the eleventh in the buffer but must land at position 0: rejected
    // ones leave no gaps.
    b98[5] = 0x98;  // -4, then nothing
    EXPECT_EQ(eta(b98, &r, 4), 1u);
    EXPECT_EQ(r.coeffs[0], -4);
  });
}

// GTEST_SKIP returns from the function it stands in, so this macro belongs directly in the test
// body; in a helper it would only leave the helper.
#define REQUIRE_AVX2()                                                                 \
  do {                                                                                 \
    if (!mldsa_use_avx2()) {                                                           \
      GTEST_SKIP() << "AVX2 kernels skipped: this processor (or OPENSSL_ia32cap) has " \
                      "no AVX2; the portable code is tested on its own";               \
    }                                                                                  \
  } while (0)

// Both ends are included. The span hi - lo + 1 is computed in int and has to fit; the widest one
// here, from -(9q - 1) to 9q - 1, is about 1.5 * 10^8.
mldsa_poly RandomPoly(std::mt19937 &rng, int32_t lo, int32_t hi) {
  mldsa_poly a;
  for (auto &c : a.coeffs) c = lo + static_cast<int32_t>(rng() % uint32_t(hi - lo + 1));
  return a;
}

TEST(MlDsaKernelTest, EachKernelMatchesItsPortableRoutine) {
  REQUIRE_AVX2();
  std::mt19937 rng(77);
  for (int round = 0; round < 20; round++) {
    const mldsa_poly in = RandomPoly(rng, -(kQ - 1), kQ - 1);
    // NTT: kernel order, read back through the transposition, congruent to the portable one.
    mldsa_poly k = in, p = in;
    mldsa_ntt_avx2_asm(k.coeffs, mldsa_qdata);
    mldsa_poly_ntt_portable(&p);
    mldsa_poly u = k;
    mldsa_nttunpack_avx2_asm(u.coeffs);
    for (int i = 0; i < 256; i++) {
      ASSERT_LT(std::abs(k.coeffs[i]), 9 * kQ);
      // The two routines may return different representatives, so the results are compared modulo
      // q and not byte for byte.
      ASSERT_EQ(ModQ(u.coeffs[i]), ModQ(p.coeffs[i])) << i;
    }
    // Inverse: kernel order in, standard order out.
    mldsa_poly pi = in, ki = in;
    mldsa_poly_invntt_tomont_portable(&pi);
    // The transposition undoes itself, as the end of this test shows, so the same call that reads
    // kernel order back also turns standard order into kernel order.
    mldsa_nttunpack_avx2_asm(ki.coeffs);
    mldsa_invntt_avx2_asm(ki.coeffs, mldsa_qdata);
    for (int i = 0; i < 256; i++) {
      ASSERT_LT(std::abs(ki.coeffs[i]), kQ);
      ASSERT_EQ(ModQ(ki.coeffs[i]), ModQ(pi.coeffs[i])) << i;
    }
    // Products, lane by lane.
    mldsa_polyvecl uu, vv;
    // Seven is the largest l of the three sets. The second factor covers the whole range the
    // forward transform may return.
    for (int j = 0; j < 7; j++) {
      uu.vec[j] = RandomPoly(rng, 0, kQ - 1);
      vv.vec[j] = RandomPoly(rng, -(9 * kQ - 1), 9 * kQ - 1);
    }
    mldsa_poly pw = uu.vec[0], kw = uu.vec[0];
    for (int i = 0; i < 256; i++)
      pw.coeffs[i] = mldsa_montgomery_reduce(int64_t(pw.coeffs[i]) * vv.vec[0].coeffs[i]);
    mldsa_pointwise_avx2_asm(kw.coeffs, vv.vec[0].coeffs, mldsa_qdata);
    ASSERT_EQ(0, std::memcmp(pw.coeffs, kw.coeffs, sizeof(pw.coeffs)));
    for (int l : {4, 5, 7}) {
      mldsa_poly want, got;
      {
        // The guard covers the reference computation only. Once its block ends the same call takes
        // the kernel, so one function is compared with itself on both paths.
        ForcePortable portable;
        mldsa_polyvecl_pointwise_acc(&want, &uu, &vv, l);
      }
      mldsa_polyvecl_pointwise_acc(&got, &uu, &vv, l);
      ASSERT_EQ(0, std::memcmp(want.coeffs, got.coeffs, sizeof(want.coeffs))) << l;
    }
    // Coefficient-wise kernels against the portable loops.
    const mldsa_poly canon = RandomPoly(rng, 0, kQ - 1);
    const mldsa_poly hints = RandomPoly(rng, 0, 1);
    for (int32_t g2 : {MLDSA_GAMMA2_32, MLDSA_GAMMA2_88}) {
      // Separate copies for each path, because decompose and use_hint overwrite their input.
      mldsa_poly a0p = canon, a1p, a0k = canon, a1k, hp = canon, hk = canon;
      {
        ForcePortable portable;
        mldsa_poly_decompose(&a1p, &a0p, g2);
        mldsa_poly_use_hint(&hp, &hints, g2);
      }
      mldsa_poly_decompose(&a1k, &a0k, g2);
      mldsa_poly_use_hint(&hk, &hints, g2);
      ASSERT_EQ(0, std::memcmp(&a1p, &a1k, sizeof(a1p)));
      ASSERT_EQ(0, std::memcmp(&a0p, &a0k, sizeof(a0p)));
      ASSERT_EQ(0, std::memcmp(&hp, &hk, sizeof(hp)));
    }
    const mldsa_poly small = RandomPoly(rng, -(kQ - 1), kQ - 1);
    mldsa_poly cp = small, ck = small;
    {
      ForcePortable portable;
      mldsa_poly_caddq(&cp);
    }
    mldsa_poly_caddq_avx2_asm(ck.coeffs);
    ASSERT_EQ(0, std::memcmp(&cp, &ck, sizeof(cp)));
    for (int32_t bound : {0, 3, 130994, 261888, kQ}) {
      // The range reaches two past the bound on either side, so values on, inside and beyond the
      // limit can all occur.
      const mldsa_poly z = RandomPoly(rng, -bound - 2, bound + 2);
      int32_t want;
      {
        ForcePortable portable;
        want = mldsa_poly_chknorm(&z, bound);
      }
      // The kernel reports a failure as 1 and the common routine as -1, so the expected value is
      // translated first.
      ASSERT_EQ(mldsa_poly_chknorm_avx2_asm(z.coeffs, bound), want != 0 ? 1 : 0) << bound;
    }
    // z unpacking and the samplers on random bytes.
    for (int bits : {17, 19}) {
      // 256 coefficients of 18 bits take 576 bytes and of 20 bits take 640, one bit more than the
      // argument says.
      const Bytes buf = RandomBytes(bits == 17 ? 576 : 640, 100 + round);
      mldsa_poly zp, zk;
      {
        ForcePortable portable;
        mldsa_polyz_unpack(&zp, buf.data(), bits);
      }
      mldsa_polyz_unpack(&zk, buf.data(), bits);
      ASSERT_EQ(0, std::memcmp(&zp, &zk, sizeof(zp))) << bits;
    }
    // Buffers with many rejected candidates, so that counts below 256 are compared too.
    Bytes ubuf = RandomBytes(840, 200 + round);
    // Pushes the top byte of each candidate close to q. On odd rounds about 7 in 8 of the 280
    // candidates are accepted, some 245, so the buffer usually runs out below 256. On even rounds
    // about 15 in 16 are, some 262, and the count usually stops at 256.
    for (size_t i = 2; i < ubuf.size(); i += 3) ubuf[i] |= round % 2 ? 0x7F : 0x7E;
    mldsa_poly rp, rk;
    const unsigned np = mldsa_rej_uniform(rp.coeffs, 0, ubuf.data(), ubuf.size());
    const unsigned nk = mldsa_rej_uniform_avx2_asm(rk.coeffs, ubuf.data(), mldsa_mld_rej_uniform_table);
    ASSERT_EQ(np, nk);
    // Only the accepted coefficients are compared; what lies after them is not part of the result,
    // and neither polynomial was initialised.
    ASSERT_EQ(0, std::memcmp(rp.coeffs, rk.coeffs, np * sizeof(int32_t)));
    for (int e : {2, 4}) {
      Bytes ebuf = RandomBytes(e == 2 ? 136 : 272, 300 + round);
      const unsigned ep = mldsa_rej_eta(rp.coeffs, 0, ebuf.data(), ebuf.size(), e);
      const unsigned ek = e == 2 ? mldsa_rej_uniform_eta2_avx2_asm(rk.coeffs, ebuf.data(), mldsa_mld_rej_uniform_table)
                                 : mldsa_rej_uniform_eta4_avx2_asm(rk.coeffs, ebuf.data(), mldsa_mld_rej_uniform_table);
      ASSERT_EQ(ep, ek) << e;
      ASSERT_EQ(0, std::memcmp(rp.coeffs, rk.coeffs, ep * sizeof(int32_t))) << e;
    }
  }
  // The transposition: twice is the identity; positions 1 and 8 swap, 0 and 9 stay.
  mldsa_poly t;
  for (int i = 0; i < 256; i++) t.coeffs[i] = i;
  mldsa_nttunpack_avx2_asm(t.coeffs);
  // Each block of 64 is treated as an 8 x 8 matrix: position 1 (row 0, column 1) swaps with 8, and
  // 65 in the second block with 72. Positions 0 and 9 are on the diagonal.
  EXPECT_EQ(t.coeffs[1], 8);
  EXPECT_EQ(t.coeffs[8], 1);
  EXPECT_EQ(t.coeffs[65], 72);
  EXPECT_EQ(t.coeffs[9], 9);
  EXPECT_EQ(t.coeffs[0], 0);
  mldsa_nttunpack_avx2_asm(t.coeffs);
  for (int i = 0; i < 256; i++) EXPECT_EQ(t.coeffs[i], i);
  // The accumulate kernel at its largest inputs.
  mldsa_polyvecl u, v;
  for (int j = 0; j < 7; j++)
    for (int i = 0; i < 256; i++) {
      // Puts all seven products of a coefficient at the same sign and near their largest size, so
      // the sum is about 4.4 * 10^15 either way. An accumulator that is too narrow would fail
      // here, where random input might not reveal it.
      u.vec[j].coeffs[i] = (i % 2 ? 1 : -1) * (kQ - 1);
      v.vec[j].coeffs[i] = 9 * kQ - 1;
    }
  mldsa_poly w;
  mldsa_pointwise_acc_l7_avx2_asm(w.coeffs, u.vec[0].coeffs, v.vec[0].coeffs, mldsa_qdata);
  const int64_t rinv = 8265825;  // 2^-32 mod q
  // Position 0 has the negative sum and position 1 the positive one; the other positions repeat
  // these two.
  for (int i = 0; i < 2; i++) {
    const int64_t exact = 7 * int64_t(u.vec[0].coeffs[i]) * (9 * kQ - 1);
    EXPECT_LT(std::abs(w.coeffs[i]), kQ);
    // The exact sum is reduced before the multiplication, because its product with rinv would not
    // fit in 64 bits.
    EXPECT_EQ(ModQ(w.coeffs[i]), ModQ(ModQ(exact) * rinv));
  }
}

}  // namespace

namespace {

// The secret-handling routines under valgrind, on secrets marked undefined, on both paths;
// the program was built without sanitizers, which valgrind cannot run.
TEST(MlDsaConstantTimeTest, SecretsNeverSteerBranchesOrAddresses) {
  KRYPTAL_SKIP_WITHOUT_CT_CHECK(MLDSA_CT_CHECK);
  // Without the exit code option valgrind passes on the program's own status, and its findings
  // would show only in the text.
  const std::string valgrind = "valgrind -q --error-exitcode=1 ";
  for (const char *env : {"env -u OPENSSL_ia32cap ", "env OPENSSL_ia32cap=:~0x20 "}) {
    int status = 0;
    std::string out =
        kryptal_test::RunCommand(env + valgrind + "'" MLDSA_CT_CHECK "' 2>&1", &status);
    EXPECT_EQ(status, 0) << env << out;
    // Exit status 0 alone could come from a program that checked nothing, so its closing message
    // is required too.
    EXPECT_NE(out.find("CONSTTIME OK"), std::string::npos) << env << out;
  }
  // The control does branch on its secret, and valgrind must say so.
  int status = 0;
  std::string out =
      kryptal_test::RunCommand(valgrind + "'" MLDSA_CT_CHECK "' control 2>&1", &status);
  // Exactly 1 by a normal exit is the code chosen above; a crash or a command that cannot be found
  // gives something else. The message test after it ties the failure to an undefined value.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  EXPECT_NE(out.find("uninitialised"), std::string::npos) << out;
}

}  // namespace
