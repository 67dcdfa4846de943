// Verifications per second of a three-certificate chain (RSA-2048; P-256), each parsing the
// leaf's PEM, initialising a context and verifying, against `openssl verify -CAfile root
// -untrusted inter` in the same run: its time for the leaf listed 1,001 times less that for
// once, per leaf. Target: at least 1.0x. Loading the system's ca-certificates bundle into a
// store is reported too.
#include <benchmark/benchmark.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench_util.h"

namespace {

namespace fs = std::filesystem;

// Builds short-lived RSA and P-256 chains with the openssl command, times in-process verification
// of them, then times the openssl command on the same files and prints a ratio for each key kind.
// This directory is the state the steps share: main sets it before making the chains, and the
// chain builder, the verify benchmark and the command timing all find their files through it. The
// chains must exist before the benchmarks run, and the directory can go only once the command
// timing has finished reading it.
fs::path g_dir;

// True only when the command exits with status 0. All output is discarded, so a caller learns that
// a step failed but not why.
bool Sh(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A file that can't be opened yields an empty string rather than an error.
std::string ReadText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Root, intermediate and leaf of one key kind under g_dir/<alg>.
bool MakeChain(const std::string &alg) {
  fs::path d = g_dir / alg;
  fs::create_directories(d);
  const std::string gen = alg == "rsa" ? "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048"
                                       : "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256";
  // The intermediate needs CA:TRUE and keyCertSign, or verification would refuse it as the leaf's
  // issuer. The root doesn't use this file; its extensions come from the defaults of openssl req.
  const std::string ca_ext =
      "[v3]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
      "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";
  const std::string leaf_ext =
      "[v3]\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
      "subjectAltName=DNS:bench.example\nauthorityKeyIdentifier=keyid\n";
  // Each temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before openssl reads it.
  std::ofstream(d / "ca.ext") << ca_ext;
  std::ofstream(d / "leaf.ext") << leaf_ext;
  for (const char *n : {"root", "inter", "leaf"}) {
    if (!Sh(gen + " -out " + (d / (std::string(n) + ".key")).string())) {
      return false;
    }
  }
  auto p = [&](const std::string &n) { return (d / n).string(); };
  // Order matters: the intermediate is signed with the root's files and the leaf with the
  // intermediate's, and && stops at the first failure. The escaped space keeps "/CN=Bench Root" a
  // single shell argument.
  return Sh("openssl req -x509 -new -key " + p("root.key") + " -subj /CN=Bench\\ Root -days 30 -out " +
            p("root.pem")) &&
         Sh("openssl req -new -key " + p("inter.key") + " -subj /CN=Bench\\ Inter -out " + p("inter.csr")) &&
         Sh("openssl x509 -req -in " + p("inter.csr") + " -CA " + p("root.pem") + " -CAkey " +
            p("root.key") + " -set_serial 2 -days 30 -extfile " + p("ca.ext") +
            " -extensions v3 -out " + p("inter.pem")) &&
         Sh("openssl req -new -key " + p("leaf.key") + " -subj /CN=bench.example -out " + p("leaf.csr")) &&
         Sh("openssl x509 -req -in " + p("leaf.csr") + " -CA " + p("inter.pem") + " -CAkey " +
            p("inter.key") + " -set_serial 3 -days 30 -extfile " + p("leaf.ext") +
            " -extensions v3 -out " + p("leaf.pem"));
}

// The caller owns the returned certificate, which is null when the text doesn't parse. The BIO
// reads pem's bytes in place, so it is freed here while pem is still alive.
X509 *Load(const std::string &pem) {
  BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<long>(pem.size()));
  X509 *x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return x;
}

void BM_Verify(benchmark::State &state, const std::string &alg) {
  fs::path d = g_dir / alg;
  X509 *root = Load(ReadText(d / "root.pem"));
  X509 *inter = Load(ReadText(d / "inter.pem"));
  const std::string leaf_pem = ReadText(d / "leaf.pem");
  X509_STORE *store = X509_STORE_new();
  // The store takes its own reference, so root is still released separately at the end.
  X509_STORE_add_cert(store, root);
  STACK_OF(X509) *untrusted = sk_X509_new_null();
  // The stack takes over this pointer without adding a reference; sk_X509_pop_free releases inter
  // along with the stack.
  sk_X509_push(untrusted, inter);
  X509_STORE_CTX *ctx = X509_STORE_CTX_new();
  for (auto _ : state) {
    X509 *leaf = Load(leaf_pem);
    // X509_verify_cert returns 1 only on success, and zero or a negative value otherwise, hence
    // the comparison with 1 rather than a truth test.
    if (!X509_STORE_CTX_init(ctx, store, leaf, untrusted) || X509_verify_cert(ctx) != 1) {
      state.SkipWithError("verification failed");
      X509_free(leaf);
      break;
    }
    // Drops this pass's state before its leaf is freed, so the one context can be initialised
    // again next time round.
    X509_STORE_CTX_cleanup(ctx);
    X509_free(leaf);
  }
  // kIsRate divides the iteration count by the measured time. The counter's name must match the
  // one main gives SummaryReporter.
  state.counters["verifies_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  X509_STORE_CTX_free(ctx);
  sk_X509_pop_free(untrusted, X509_free);
  X509_STORE_free(store);
  X509_free(root);
}

void BM_LoadSystemBundle(benchmark::State &state) {
  for (auto _ : state) {
    X509_STORE *store = X509_STORE_new();
    // The store owns the lookup, so freeing the store releases both.
    X509_LOOKUP *lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    int n = X509_load_cert_crl_file(lookup, "/etc/ssl/certs/ca-certificates.crt", X509_FILETYPE_PEM);
    if (n <= 0) {
      state.SkipWithError("ca-certificates.crt did not load");
    }
    benchmark::DoNotOptimize(n);
    X509_STORE_free(store);
  }
}

// openssl's verifications per second: 1,001 listed leaves less one, per leaf.
double OpensslVerifiesPerSecond(const std::string &alg) {
  fs::path d = g_dir / alg;
  const std::string base = "openssl verify -CAfile " + (d / "root.pem").string() + " -untrusted " +
                           (d / "inter.pem").string();
  const std::string leaf = (d / "leaf.pem").string();
  // The leading space separates the paths when this string is repeated.
  std::string one(1, ' ');
  one += leaf;
  std::string many;
  for (int i = 0; i < 1001; i++) {
    many += one;
  }
  auto time_of = [&](const std::string &leaves) {
    // Keeps the fastest of three runs, the one least disturbed by other load; 1e30 just loses to
    // the first real time.
    double best = 1e30;
    for (int rep = 0; rep < 3; rep++) {
      auto start = std::chrono::steady_clock::now();
      Sh(base + leaves);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
  };
  // Subtracting the single-leaf run cancels process start-up and loading the CA files. With 0.260
  // s for many and 0.010 s for one, 0.250 / 1000 gives 250 µs per leaf, or 4,000 per second.
  const double per_leaf = (time_of(many) - time_of(one)) / 1000.0;
  // Timing noise could make the difference zero or negative; the 0 returned then becomes a ratio
  // of 0 in main, which counts as a missed target.
  return per_leaf > 0 ? 1.0 / per_leaf : 0;
}

}  // namespace

int main(int argc, char **argv) {
  g_dir = fs::temp_directory_path() / ("kryptal_verify_bench_" + std::to_string(getpid()));
  for (const char *alg : {"rsa", "p256"}) {
    if (!MakeChain(alg)) {
      std::printf("openssl could not make the %s chain\n", alg);
      return 1;
    }
  }
  benchmark::RegisterBenchmark("verify/rsa2048", BM_Verify, std::string("rsa"));
  benchmark::RegisterBenchmark("verify/p256", BM_Verify, std::string("p256"));
  benchmark::RegisterBenchmark("load/ca-certificates", BM_LoadSystemBundle)->Unit(benchmark::kMillisecond);
  kryptal_bench::InitializeWithRepetitions(argc, argv);
  kryptal_bench::SummaryReporter reporter("verifies_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-10s %14s %14s %7s\n", "chain", "ours/s", "openssl/s", "ratio");
  bool ok = true;
  // std::map iterates in key order, so the p256 row prints before rsa. The names must equal those
  // registered above.
  for (const auto &[alg, name] : std::map<std::string, std::string>{{"rsa", "verify/rsa2048"},
                                                                    {"p256", "verify/p256"}}) {
    const double ours = reporter.Best(name);
    const double theirs = OpensslVerifiesPerSecond(alg);
    const double ratio = theirs > 0 ? ours / theirs : 0;
    std::printf("%-10s %14.0f %14.0f %7.2f\n", alg.c_str(), ours, theirs, ratio);
    ok = ok && ratio >= 1.0;
  }
  // A missed target shows only in this text; the exit status is 0 either way.
  std::printf("target 1.0x: %s\n", ok ? "met" : "not met");
  fs::remove_all(g_dir);
  benchmark::Shutdown();
  return 0;
}
