// The random generator: CTR-DRBG against an SP 800-90A implementation in python3 over
// cryptography's AES, the per-thread generators' reseeding and request splitting, output
// uniqueness across threads and forks, and the jitter collector's health handling.

#include <openssl/crypto.h>
#include <openssl/ctrdrbg.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/thread.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fipsmodule/aes/internal.h"
#include "fipsmodule/rand/internal.h"
#include "fipsmodule/rand/jitter/jitterentropy.h"
#include "test_util.h"
#include "../../support/TestHelpers.h"

// Declared here because POSIX leaves the declaration to the program, and outside the unnamed
// namespace because inside it the name would be a different variable. RunChild copies its entries.
extern char **environ;

using kryptal_test::Hex;

namespace {

// SP 800-90A CTR_DRBG (AES-256, no derivation function, 32-bit counter) over
// cryptography's AES-ECB. Reads one operation a line and prints, after each, the
// encryption of the zero block under the key, the counter, and for generates the SHA-256
// of the output.
const std::string kPythonDrbgText = TEST_SCRIPT("rand_python_drbg.py");
// Points into the string above, so that string must stay defined first: within one source file,
// initialization follows the order of definition.
const char *const kPythonDrbg = kPythonDrbgText.c_str();

// The fields of an operation line are separated by spaces, so an empty one would disappear and
// shift the rest. The dash keeps its place.
std::string HexOrDash(const std::vector<uint8_t> &v) { return v.empty() ? "-" : Hex(v); }

// Puts the generator state in the form the script prints. The state holds an expanded key schedule
// and not the raw key, so encrypting a zero block stands in for comparing the key itself.
std::string StateLine(const CTR_DRBG_STATE &drbg) {
  static const uint8_t kZero[16] = {0};
  uint8_t block[16];
  drbg.block(kZero, block, &drbg.ks);
  return Hex(block, 16) + " " + Hex(drbg.counter, 16) + " " + std::to_string(drbg.reseed_counter);
}

// Builds a list of operations, has the script run them from a file, then replays them here and
// compares the state after each. The state carries over from one operation to the next, so one
// wrong step also shows in the lines that follow.
TEST(CtrDrbgTest, AgainstPython) {
  if (getenv("OPENSSL_ia32cap") != nullptr) {
    // Started again with AES-NI masked off: the portable kernels must be the ones used.
    ASSERT_EQ(0u, OPENSSL_ia32cap_P[1] & (1u << 25));
  }
  // A fixed seed makes the inputs the same on each run, so a reported operation number can be
  // reproduced.
  std::mt19937 rng(2026);
  auto rand_bytes = [&](size_t n) { return kryptal_test::RandomBytes(n, rng()); };
  // From no input to 48 bytes, the full seed length and the largest accepted; RefusedInputs tries
  // 49.
  const size_t kInputLens[] = {0, 1, 32, 48};
  // 17 is one 16-byte block and 1 byte, 8193 is 512 blocks and 1 byte, and 65536 is the most one
  // generate may give.
  const size_t kOutLens[] = {1, 17, 8193, 65536};

  struct Op {
    std::string line;
    // For init and reseed, a is the entropy and b the personalization or additional input; for
    // setctr, a is the new counter; for gen, b is the additional input and a stays empty.
    std::vector<uint8_t> a, b;
    size_t n = 0;
  };
  std::vector<Op> ops;
  // Must stay first: the known answer in the replay loop is checked at index 0 and holds for this
  // zero seed.
  ops.push_back({"init", std::vector<uint8_t>(48, 0), {}, 0});
  ops.push_back({"gen", {}, {}, 64});
  // Crosses the lengths: 4 inits, each followed by 4 reseeds, each followed by 4 generates, makes
  // 4 * (1 + 4 * 5) = 84 operations.
  for (size_t pers : kInputLens) {
    ops.push_back({"init", rand_bytes(48), rand_bytes(pers), 0});
    for (size_t add : kInputLens) {
      ops.push_back({"reseed", rand_bytes(48), rand_bytes(add), 0});
      for (size_t out : kOutLens) {
        ops.push_back({"gen", {}, rand_bytes(add), out});
      }
    }
  }
  // A counter two short of wrapping: the generate crosses the wrap in its last 4 bytes.
  ops.push_back({"setctr", kryptal_test::FromHex("0102030405060708090a0b0cfffffffe"), {}, 0});
  ops.push_back({"gen", {}, {}, 8193});
  // The counter is set again because the generate before it ended by replacing key and counter.
  ops.push_back({"setctr", kryptal_test::FromHex("0102030405060708090a0b0cfffffffe"), {}, 0});
  // Additional input is mixed in before output is made. That update needs 48 bytes, three blocks,
  // so here the wrap falls inside the update and not in the output.
  ops.push_back({"gen", {}, rand_bytes(32), 100});

  auto dir = kryptal_test::TempDir("drbg");
  {
    // The inner scope closes the file, and so flushes it, before python3 opens it.
    std::ofstream f(dir / "ops.txt");
    for (const auto &op : ops) {
      f << op.line;
      // A generate has a length and one input, while the other operations have two inputs.
      if (op.line == "gen") {
        f << " " << op.n << " " << HexOrDash(op.b);
      } else {
        f << " " << HexOrDash(op.a) << " " << HexOrDash(op.b);
      }
      f << "\n";
    }
    std::ofstream(dir / "drbg.py") << kPythonDrbg;
  }
  int status;
  std::string out = kryptal_test::RunCommand("/usr/bin/python3 '" + (dir / "drbg.py").string() +
                                                 "' '" + (dir / "ops.txt").string() + "'",
                                             &status);
  ASSERT_EQ(0, status) << out;
  std::istringstream lines(out);
  CTR_DRBG_STATE drbg;
  // As large as the longest generate in the list.
  std::vector<uint8_t> buf(65536);
  for (size_t i = 0; i < ops.size(); i++) {
    const Op &op = ops[i];
    std::string expected;
    // The script prints one line for each operation; running out of lines means that it stopped
    // early.
    ASSERT_TRUE(std::getline(lines, expected));
    // The last field is the raw key, which the state here cannot supply. It is cut off before the
    // comparison and used just for the known answer.
    const std::string key_hex = expected.substr(expected.rfind(' ') + 1);
    expected = expected.substr(0, expected.rfind(' '));
    std::string got;
    if (op.line == "init") {
      ASSERT_TRUE(CTR_DRBG_init(&drbg, op.a.data(), op.b.data(), op.b.size()));
      got = StateLine(drbg);
    } else if (op.line == "reseed") {
      ASSERT_TRUE(CTR_DRBG_reseed(&drbg, op.a.data(), op.b.data(), op.b.size()));
      got = StateLine(drbg);
    } else if (op.line == "setctr") {
      // Overwrites the counter directly, leaving key and reseed counter as they are.
      memcpy(drbg.counter, op.a.data(), 16);
      got = StateLine(drbg);
    } else {
      ASSERT_TRUE(CTR_DRBG_generate(&drbg, buf.data(), op.n, op.b.data(), op.b.size()));
      // Outputs run up to 64 KiB, so both sides compare a digest of them.
      uint8_t digest[32];
      SHA256(buf.data(), op.n, digest);
      got = StateLine(drbg) + " " + Hex(digest, 32);
    }
    EXPECT_EQ(expected, got) << "operation " << i << ": " << op.line;
    if (i == 0) {
      // The known answer of an all-zero seed.
      EXPECT_EQ("530f8afb", key_hex.substr(0, 8));
      // The key is 64 hex digits, so this is its last 4 bytes.
      EXPECT_EQ("baf39d18", key_hex.substr(56));
      EXPECT_EQ("726003ca", Hex(drbg.counter, 4));
      EXPECT_EQ("7506358e", Hex(drbg.counter + 12, 4));
    }
  }
  if (getenv("OPENSSL_ia32cap") != nullptr) {
    // AES instructions masked: the vector-permutation kernels where SSSE3 remains, else the
    // bitsliced code.
    EXPECT_EQ(reinterpret_cast<void *>((OPENSSL_ia32cap_P[1] & (1u << 9))
                                           ? vpaes_encrypt_wrapper
                                           : aes_nohw_encrypt_wrapper),
              reinterpret_cast<void *>(drbg.block));
  } else if (OPENSSL_ia32cap_P[1] & (1u << 25)) {
    // Equal output does not tell which implementation ran, so the chosen block function is
    // compared too.
    EXPECT_EQ(reinterpret_cast<void *>(aes_hw_encrypt_wrapper),
              reinterpret_cast<void *>(drbg.block));
  }
}

// Tries each limit from just outside, and the accepted edge where there is one.
TEST(CtrDrbgTest, RefusedInputs) {
  // Two halves of 48 bytes: the first is the entropy, the second a separate input that starts
  // right behind it.
  uint8_t entropy[96] = {0};
  CTR_DRBG_STATE drbg;
  EXPECT_FALSE(CTR_DRBG_init(&drbg, entropy, entropy + 48, 49));
  // Personalization or additional input overlapping the entropy.
  EXPECT_FALSE(CTR_DRBG_init(&drbg, entropy, entropy + 47, 1));
  // Adjacent buffers do not overlap, and 48 is the largest length, so this must succeed. It also
  // gives the calls below an initialized state.
  ASSERT_TRUE(CTR_DRBG_init(&drbg, entropy, entropy + 48, 48));
  EXPECT_FALSE(CTR_DRBG_reseed(&drbg, entropy, entropy + 10, 5));
  EXPECT_FALSE(CTR_DRBG_reseed(&drbg, entropy, entropy + 48, 49));
  std::vector<uint8_t> out(65537);
  // One byte over the limit for a single generate; 65536 succeeds further down.
  EXPECT_FALSE(CTR_DRBG_generate(&drbg, out.data(), out.size(), nullptr, 0));
  EXPECT_FALSE(CTR_DRBG_generate(&drbg, out.data(), 16, entropy, 49));
  // Written into the state because 2^48 generates cannot be run. One past that limit, the
  // generator refuses to go on without a reseed.
  drbg.reseed_counter = (UINT64_C(1) << 48) + 1;
  EXPECT_FALSE(CTR_DRBG_generate(&drbg, out.data(), 16, nullptr, 0));
  CTR_DRBG_STATE *heap = CTR_DRBG_new(entropy, nullptr, 0);
  ASSERT_NE(nullptr, heap);
  EXPECT_TRUE(CTR_DRBG_generate(heap, out.data(), 65536, nullptr, 0));
  CTR_DRBG_free(heap);
  // The heap form reports a refused initialization as null.
  EXPECT_EQ(nullptr, CTR_DRBG_new(entropy, entropy + 48, 49));
}

// Runs this executable again with OPENSSL_ia32cap set, limited to one test.
void RunSelfWithCaps(const char *caps, const char *filter) {
  int status;
  // The capabilities are picked when the library starts, hence the new process. The quotes keep
  // the shell from expanding the tilde, which tells the library to clear the listed bits.
  std::string out = kryptal_test::RunCommand(
      std::string("env OPENSSL_ia32cap='") + caps + "' '" + kryptal_test::SelfExe() +
          "' --gtest_filter=" + filter + " 2>&1",
      &status);
  EXPECT_EQ(0, status) << out;
  // A filter that matches nothing also exits with 0, so the summary is searched for exactly one
  // passed test.
  EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << out;
}

TEST(CtrDrbgTest, AgainstPythonWithoutAesInstructions) {
  // The mask counts across 32-bit words: bit 57 is bit 25 of the second word, the AES
  // instructions.
  RunSelfWithCaps("~0x200000000000000", "CtrDrbgTest.AgainstPython");
  // Adds bit 41, which is bit 9 of the second word, SSSE3, so the bitsliced code is left.
  RunSelfWithCaps("~0x200020000000000", "CtrDrbgTest.AgainstPython");
}

struct GenerateCall {
  int slot;
  size_t out_len;
  size_t additional_len;
};
// The observer is a plain function and cannot capture, so it finds its list through this pointer.
// It is null on threads that record nothing, and their calls are ignored.
thread_local std::vector<GenerateCall> *tl_calls;

void RecordGenerate(int slot, size_t out_len, size_t additional_len) {
  if (tl_calls != nullptr) {
    tl_calls->push_back({slot, out_len, additional_len});
  }
}

// Each case runs on a thread of its own so that it starts without generator state.
template <typename Fn>
void OnFreshThread(Fn fn) {
  // Joining before return lets fn refer to the caller's locals, and the thread's own state is gone
  // by then.
  std::thread t(fn);
  t.join();
}

// Follows one thread through its draws and checks the two counters after them: generates since the
// last seeding, and reseeds so far.
TEST(RandTest, StateCreationReseedingAndSplitting) {
  rand_set_generate_observer(RecordGenerate);
  OnFreshThread([] {
    std::vector<GenerateCall> calls;
    tl_calls = &calls;
    uint64_t gens, reseeds;
    uint8_t buf[32];
    // A request for 0 bytes succeeds without creating a generator.
    ASSERT_EQ(1, RAND_bytes(buf, 0));
    EXPECT_FALSE(rand_thread_state_counters(RAND_PRIVATE_SLOT, &gens, &reseeds));
    EXPECT_TRUE(calls.empty());

    ASSERT_EQ(1, RAND_bytes(buf, sizeof(buf)));
    ASSERT_TRUE(rand_thread_state_counters(RAND_PRIVATE_SLOT, &gens, &reseeds));
    EXPECT_EQ(1u, gens);
    EXPECT_EQ(0u, reseeds);  // the first call is served by the fresh state
    // The public generator is separate and does not exist until it is first used.
    EXPECT_FALSE(rand_thread_state_counters(RAND_PUBLIC_SLOT, &gens, &reseeds));

    ASSERT_EQ(1, RAND_bytes(buf, sizeof(buf)));
    ASSERT_TRUE(rand_thread_state_counters(RAND_PRIVATE_SLOT, &gens, &reseeds));
    // Still 1, not 2: the reseed started the count again before this draw's generate.
    EXPECT_EQ(1u, gens);
    EXPECT_EQ(1u, reseeds);  // the second reseeds

    // 65,537 bytes: two generates, the additional input (RDRAND's) only in the first.
    calls.clear();
    std::vector<uint8_t> big(65537);
    ASSERT_EQ(1, RAND_bytes(big.data(), big.size()));
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(65536u, calls[0].out_len);
    EXPECT_EQ(1u, calls[1].out_len);
    // Bit 30 of the second word is RDRAND. Without it there is nothing to mix in, and the length
    // is 0.
    const size_t pr_len = (OPENSSL_ia32cap_P[1] & (1u << 30)) ? 32 : 0;
    EXPECT_EQ(pr_len, calls[0].additional_len);
    EXPECT_EQ(0u, calls[1].additional_len);
    ASSERT_TRUE(rand_thread_state_counters(RAND_PRIVATE_SLOT, &gens, &reseeds));
    EXPECT_EQ(2u, gens);
    // A draw reseeds once, however many generates it is split into: three draws so far, of which
    // the first needed no reseed.
    EXPECT_EQ(2u, reseeds);

    // A caller's input is mixed in, in the first generate only.
    calls.clear();
    const uint8_t user[RAND_PRED_RESISTANCE_LEN] = {1, 2, 3};
    ASSERT_EQ(1, RAND_bytes_with_user_prediction_resistance(big.data(), big.size(), user));
    ASSERT_EQ(2u, calls.size());
    // The caller's input is used whether or not the CPU has RDRAND, so the length here does not
    // depend on it.
    EXPECT_EQ(32u, calls[0].additional_len);
    EXPECT_EQ(0u, calls[1].additional_len);
    EXPECT_EQ(RAND_PRIVATE_SLOT, calls[0].slot);

    calls.clear();
    ASSERT_EQ(1, RAND_public_bytes(buf, sizeof(buf)));
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(RAND_PUBLIC_SLOT, calls[0].slot);
    ASSERT_TRUE(rand_thread_state_counters(RAND_PUBLIC_SLOT, &gens, &reseeds));
    // The first draw from the public slot, served by its fresh state despite the earlier private
    // draws.
    EXPECT_EQ(0u, reseeds);
    // The list is a local of this function, so the pointer is cleared before the list goes away.
    tl_calls = nullptr;
  });
  rand_set_generate_observer(nullptr);
}

TEST(RandTest, ThreadExitFreesBothStates) {
  uint8_t buf[16];
  // Without this draw the main thread might have no state yet, and a fixed baseline would not be
  // certain.
  RAND_bytes(buf, sizeof(buf));  // this thread's state exists before and after
  const size_t before = rand_thread_states_count();
  OnFreshThread([&] {
    RAND_bytes(buf, sizeof(buf));
    RAND_public_bytes(buf, sizeof(buf));
    // Two more: one private and one public state for the new thread.
    EXPECT_EQ(before + 2, rand_thread_states_count());
  });
  EXPECT_EQ(before, rand_thread_states_count());
}

TEST(RandTest, NoRepeatsAcrossThreads) {
  constexpr int kThreads = 8, kCalls = 1000;
  // Sized before the threads start, so the outer vector does not move. Each thread appends to its
  // own element, and the results are read after the joins, so no lock is needed.
  std::vector<std::vector<std::string>> outputs(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t, &outputs] {
      for (int i = 0; i < kCalls; i++) {
        uint8_t buf[32];
        // The three functions take turns, so the private and public generators of a thread are
        // compared with each other as well.
        switch (i % 3) {
          case 0: RAND_bytes(buf, sizeof(buf)); break;
          case 1: RAND_priv_bytes(buf, sizeof(buf)); break;
          default: RAND_public_bytes(buf, sizeof(buf)); break;
        }
        outputs[t].emplace_back(reinterpret_cast<char *>(buf), sizeof(buf));
      }
    });
  }
  for (auto &t : threads) {
    t.join();
  }
  std::set<std::string> seen;
  for (const auto &v : outputs) {
    for (const auto &s : v) {
      // Insertion reports false for a value already present. Among 8000 values of 32 bytes, a
      // repeat by chance is out of the question.
      EXPECT_TRUE(seen.insert(s).second);
    }
  }
  EXPECT_EQ(static_cast<size_t>(kThreads * kCalls), seen.size());
}

TEST(RandTest, UbeAnswersAndEntropySource) {
  ERR_clear_error();
  uint64_t generation = 99;
  EXPECT_EQ(0, CRYPTO_get_ube_generation_number(&generation));
  EXPECT_EQ(0, CRYPTO_get_ube_generation_number(nullptr));
  // Takes the oldest entry in the queue, so the first call cannot have left a different error
  // ahead of this one.
  EXPECT_EQ(0x0E000043u, ERR_get_error());
  EXPECT_EQ(1, FIPS_is_entropy_cpu_jitter());
  EXPECT_EQ(RAND_ENTROPY_SOURCE_TREE_JITTER, rand_entropy_source_id());
  CRYPTO_pre_sandbox_init();
}

// Forks 16 children that each send the first 64 bytes of RAND_bytes and of
// RAND_public_bytes; all must differ from each other, from the parent's after the fork and
// from the parent's before it.
void ForkAndCompare(bool prior_draw) {
  std::set<std::string> seen;
  // Yields 128 bytes: 64 from RAND_bytes, then 64 from RAND_public_bytes. The two halves are
  // compared as separate values.
  auto draw = [](std::string *out) {
    uint8_t buf[64];
    RAND_bytes(buf, sizeof(buf));
    out->assign(reinterpret_cast<char *>(buf), sizeof(buf));
    RAND_public_bytes(buf, sizeof(buf));
    out->append(reinterpret_cast<char *>(buf), sizeof(buf));
  };
  std::string before;
  if (prior_draw) {
    draw(&before);
    seen.insert(before.substr(0, 64));
    seen.insert(before.substr(64));
  }
  std::vector<int> fds;
  std::vector<pid_t> pids;
  for (int i = 0; i < 16; i++) {
    int p[2];
    ASSERT_EQ(0, pipe(p));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(p[0]);
      std::string mine;
      draw(&mine);
      // 128 bytes fit into the pipe's buffer, so the child can finish although the parent does not
      // read until the forks are done.
      ssize_t n = write(p[1], mine.data(), mine.size());
      // _exit skips the exit handlers and the stdio buffers inherited from the parent, which would
      // otherwise run or be printed a second time.
      _exit(n == static_cast<ssize_t>(mine.size()) ? 0 : 1);
    }
    // While the parent holds the write end, its read would wait forever if a child died without
    // writing.
    close(p[1]);
    fds.push_back(p[0]);
    pids.push_back(pid);
  }
  std::string after;
  // Drawn by the parent from the very state the children had copies of.
  draw(&after);
  for (size_t i = 0; i < pids.size(); i++) {
    std::string got(128, '\0');
    size_t have = 0;
    ssize_t n;
    // A pipe may deliver less than asked for, so reading goes on until 128 bytes have arrived or
    // the stream ends.
    while (have < got.size() && (n = read(fds[i], &got[have], got.size() - have)) > 0) {
      have += static_cast<size_t>(n);
    }
    close(fds[i]);
    int status;
    ASSERT_EQ(pids[i], waitpid(pids[i], &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(128u, have);
    // Checked against the values of the earlier children and, when there was a prior draw, the
    // parent's from before the fork.
    EXPECT_TRUE(seen.insert(got.substr(0, 64)).second) << "child " << i;
    EXPECT_TRUE(seen.insert(got.substr(64)).second) << "child " << i;
  }
  EXPECT_TRUE(seen.insert(after.substr(0, 64)).second);
  EXPECT_TRUE(seen.insert(after.substr(64)).second);
}

TEST(RandTest, ForkedChildrenDiffer) {
  // A fresh thread is needed for the first case, since the main thread may already have a
  // generator.
  OnFreshThread([] { ForkAndCompare(/*prior_draw=*/false); });
  OnFreshThread([] { ForkAndCompare(/*prior_draw=*/true); });
}

// A test clock: pseudo-random deltas, or a fixed time when |stalled| says so.
struct TestClock {
  uint64_t now = 1000000;
  // State of the xorshift steps in TestClockRead. It must not be 0, from which they would not
  // move.
  uint64_t x = 88172645463325252ull;
  std::atomic<bool> stalled{false};
  // Reads with an ordinal in [stall_from, stall_to] see a stalled clock.
  uint64_t stall_from = 0, stall_to = 0;
  int report_fd = -1;
  // The highest ordinal seen, so that an ordinal is reported once although many reads carry it.
  uint64_t max_ordinal = 0;
};

uint64_t TestClockRead(void *arg, uint64_t ordinal) {
  auto *c = static_cast<TestClock *>(arg);
  if (ordinal > c->max_ordinal) {
    c->max_ordinal = ordinal;
    if (c->report_fd >= 0) {
      // Written straight to the descriptor, unbuffered, so the line is out even if the process
      // aborts right after.
      char line[32];
      int n = snprintf(line, sizeof(line), "read %llu\n", static_cast<unsigned long long>(ordinal));
      (void)!write(c->report_fd, line, static_cast<size_t>(n));
    }
  }
  // Ordinal 0 is left out of the range, so with the default bounds of 0 nothing stalls unless the
  // flag is set.
  const bool stall = c->stalled.load() ||
                     (ordinal != 0 && ordinal >= c->stall_from && ordinal <= c->stall_to);
  if (stall) {
    // The same time again gives a delta of zero, which is what the collector's health tests must
    // catch.
    return c->now;
  }
  c->x ^= c->x << 13;
  c->x ^= c->x >> 7;
  c->x ^= c->x << 17;
  // Moves forward by 500 to 1508, so the time rises while the steps vary.
  c->now += 500 + c->x % 1009;
  return c->now;
}

// The order of the two collectors alternates by round, and the 2000 blocks go into one set, so a
// repeat within a collector or between the two is caught.
TEST(JitterTest, TwoCollectorsNeverRepeat) {
  struct rand_data *a = jent_entropy_collector_alloc(0, JENT_FORCE_FIPS);
  struct rand_data *b = jent_entropy_collector_alloc(0, JENT_FORCE_FIPS);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  std::set<std::string> seen;
  for (int i = 0; i < 1000; i++) {
    char buf[48];
    ASSERT_EQ(48, jent_read_entropy(i % 2 ? a : b, buf, sizeof(buf)));
    EXPECT_TRUE(seen.insert(std::string(buf, sizeof(buf))).second);
    ASSERT_EQ(48, jent_read_entropy(i % 2 ? b : a, buf, sizeof(buf)));
    EXPECT_TRUE(seen.insert(std::string(buf, sizeof(buf))).second);
  }
  jent_entropy_collector_free(a);
  jent_entropy_collector_free(b);
}

// Covers a clock that is stuck at start-up, which yields no collector, and one that stops later,
// which spoils a collector that was working.
TEST(JitterTest, HealthFailures) {
  TestClock clock;
  clock.stalled = true;
  jent_set_test_clock(TestClockRead, &clock);
  EXPECT_EQ(nullptr, jent_entropy_collector_alloc(0, JENT_FORCE_FIPS));

  clock.stalled = false;
  struct rand_data *ec = jent_entropy_collector_alloc(0, JENT_FORCE_FIPS);
  ASSERT_NE(nullptr, ec);
  char buf[48];
  EXPECT_EQ(48, jent_read_entropy(ec, buf, sizeof(buf)));
  clock.stalled = true;  // the clock stops after start-up
  EXPECT_LT(jent_read_entropy(ec, buf, sizeof(buf)), 0);
  clock.stalled = false;
  // The clock moves again, yet the read still fails: a collector does not recover from a health
  // failure and must be replaced.
  EXPECT_LT(jent_read_entropy(ec, buf, sizeof(buf)), 0);  // spent for good
  jent_entropy_collector_free(ec);
  // The hook is global and points at a local variable, so it is removed before that goes out of
  // scope.
  jent_set_test_clock(nullptr, nullptr);
}

// The child half of the root-seeding tests: a fresh process whose jitter collector stalls
// on every read ("never") or on the first only ("once").
// Disabled: JitterTest.RootSeedInFreshProcess runs it in a process of its own.
TEST(JitterChildTest, DISABLED_RootSeed) {
  const char *mode = getenv("KRYPTAL_JITTER_CHILD");
  ASSERT_NE(nullptr, mode);
  // Static, so the installed hook keeps a valid pointer after this function returns.
  static TestClock clock;
  // Standard error, which RunChild reads through its pipe.
  clock.report_fd = 2;
  clock.stall_from = 1;
  // From ordinal 1 to the largest value stalls each numbered read; from 1 to 1 stalls just the
  // first.
  clock.stall_to = strcmp(mode, "never") == 0 ? UINT64_MAX : 1;
  jent_set_test_clock(TestClockRead, &clock);
  uint8_t buf[32];
  // The first draw in this process, so it has to seed the generators. If seeding fails, the
  // process aborts here and the line below is not printed.
  RAND_bytes(buf, sizeof(buf));
  fprintf(stderr, "seeded\n");
}

// Runs the child test and collects its stderr. Returns the raw wait status, to be taken apart with
// the W macros, or -1 if no pipe could be made.
int RunChild(const char *mode, std::string *err) {
  int p[2];
  if (pipe(p) != 0) {
    return -1;
  }
  const std::string self = kryptal_test::SelfExe();
  const std::string env_mode = std::string("KRYPTAL_JITTER_CHILD=") + mode;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 2);
    const int devnull = open("/dev/null", O_WRONLY);
    // Test output on stdout is dropped, leaving the clock reports and messages on stderr.
    dup2(devnull, 1);
    close(p[0]);
    close(p[1]);
    std::vector<char *> env;
    // Placed ahead of the inherited entries because a lookup takes the first match. Leaving abort
    // unhandled lets the process die by SIGABRT, which the test looks for in the status.
    env.push_back(const_cast<char *>("ASAN_OPTIONS=detect_leaks=0:handle_abort=0"));
    for (char **e = environ; *e != nullptr; e++) {
      env.push_back(*e);
    }
    env.push_back(const_cast<char *>(env_mode.c_str()));
    env.push_back(nullptr);
    const char *argv[] = {self.c_str(), "--gtest_also_run_disabled_tests",
                          "--gtest_filter=JitterChildTest.DISABLED_RootSeed", nullptr};
    execve(self.c_str(), const_cast<char *const *>(argv), env.data());
    // Reached just when execve failed, as on success it does not return.
    _exit(127);
  }
  close(p[1]);
  char buf[4096];
  ssize_t n;
  // Read to the end before waiting: a child blocked on a full pipe would not exit, and waitpid
  // would hang. The write end closed above is what lets this loop see the end.
  while ((n = read(p[0], buf, sizeof(buf))) > 0) {
    err->append(buf, static_cast<size_t>(n));
  }
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(JitterTest, RootSeedInFreshProcess) {
  std::string err;
  int status = RunChild("never", &err);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << err;
  // Three attempts are made and a fourth is not. The newline in the search text keeps a longer
  // number such as 30 from matching.
  EXPECT_NE(std::string::npos, err.find("read 3\n")) << err;
  EXPECT_EQ(std::string::npos, err.find("read 4\n")) << err;
  EXPECT_EQ(std::string::npos, err.find("seeded")) << err;

  err.clear();
  status = RunChild("once", &err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
  // The first attempt stalls and the second succeeds, so one failure is survived and the draw
  // completes.
  EXPECT_NE(std::string::npos, err.find("read 2\n")) << err;
  EXPECT_NE(std::string::npos, err.find("seeded")) << err;
}

}  // namespace
