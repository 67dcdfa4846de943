// RSA_sign (SHA-256, PKCS #1 v1.5, blinded) and RSA_verify (e = 65537) per second at 2,048,
// 3,072 and 4,096 bits against `openssl speed rsa2048 rsa3072 rsa4096` in the same run. The
// keys are made by openssl. Each kernel path runs in a child of its own, forced through
// OPENSSL_ia32cap: as probed, ":~0x80000" (no ADX), ":~0x100" (no BMI2), ":~0x80100" (neither),
// ":~0x80020" (no ADX, no AVX2), each beside openssl under the same setting (where openssl
// takes its AVX2 route), and ours with ":|0x10000" (AVX-512 IFMA) beside
// openssl unmasked (openssl 3.0's variable has no "|"). The target: the best path at least
// 1.0x openssl unmasked for every size, sign and verify. The machine may be shared, so the
// paths take turns over a few rounds and each keeps its best. Each row names the route the
// library's rule takes for that setting on this processor: signing's CRT halves of 1,024 bits
// run on the AVX2 kernels where AVX2 is present without all of BMI1, BMI2 and ADX, other
// halves on the word kernels' tiles (MULX with ADX, MULX alone, or plain MUL), pairs on IFMA
// where forced.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <openssl/digest.h>
#include <openssl/rsa.h>

#include "bench_util.h"

namespace {

const int kBits[] = {2048, 3072, 4096};

std::string KeyPath(const std::string &dir, int bits) {
  return dir + "/key" + std::to_string(bits) + ".der";
}

RSA *LoadKey(const std::string &dir, int bits) {
  std::ifstream in(KeyPath(dir, bits), std::ios::binary);
  std::vector<uint8_t> der((std::istreambuf_iterator<char>(in)),
                           std::istreambuf_iterator<char>());
  return RSA_private_key_from_bytes(der.data(), der.size());
}

void BM_Sign(benchmark::State &state, const std::string &dir, int bits) {
  RSA *rsa = LoadKey(dir, bits);
  if (rsa == nullptr) {
    state.SkipWithError("the key did not load");
    return;
  }
  uint8_t digest[32] = {1, 2, 3};
  std::vector<uint8_t> sig(RSA_size(rsa));
  unsigned sig_len = 0;
  for (auto _ : state) {
    digest[0]++;
    benchmark::DoNotOptimize(RSA_sign(NID_sha256, digest, sizeof(digest), sig.data(), &sig_len,
                                      rsa));
  }
  RSA_free(rsa);
}

void BM_Verify(benchmark::State &state, const std::string &dir, int bits) {
  RSA *rsa = LoadKey(dir, bits);
  if (rsa == nullptr) {
    state.SkipWithError("the key did not load");
    return;
  }
  const uint8_t digest[32] = {1, 2, 3};
  std::vector<uint8_t> sig(RSA_size(rsa));
  unsigned sig_len = 0;
  RSA_sign(NID_sha256, digest, sizeof(digest), sig.data(), &sig_len, rsa);
  for (auto _ : state) {
    if (!RSA_verify(NID_sha256, digest, sizeof(digest), sig.data(), sig_len, rsa)) {
      state.SkipWithError("verification failed");
      break;
    }
  }
  RSA_free(rsa);
}

// Signatures and verifications per second of `openssl speed -mr` per size under |env|.
struct OpensslRates {
  std::map<int, double> sign, verify;
};

OpensslRates OpensslSpeed(const std::string &env) {
  OpensslRates rates;
  const std::string cmd =
      "env " + env + " openssl speed -mr -seconds 1 rsa2048 rsa3072 rsa4096 2>/dev/null";
  FILE *pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) {
    return rates;
  }
  char line[1024];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    // +F2:index:bits:signs per second:verifications per second
    int index, bits;
    double sign, verify;
    if (std::sscanf(line, "+F2:%d:%d:%lf:%lf", &index, &bits, &sign, &verify) == 4) {
      rates.sign[bits] = sign;
      rates.verify[bits] = verify;
    }
  }
  pclose(pipe);
  return rates;
}

struct Path {
  const char *name;
  const char *ours;     // OPENSSL_ia32cap for this library, nullptr: unset
  const char *openssl;  // the same for openssl's baseline
  bool needs_ifma;
};

const Path kPaths[] = {
    {"as probed", nullptr, nullptr, false},
    {":~0x80000", ":~0x80000", ":~0x80000", false},
    {":~0x100", ":~0x100", ":~0x100", false},
    {":~0x80100", ":~0x80100", ":~0x80100", false},
    {":~0x80020", ":~0x80020", ":~0x80020", false},
    {":|0x10000 (IFMA)", ":|0x10000", nullptr, true},
};

// The capabilities a setting leaves: word 2 of the capability vector, as the setting's mask
// clears (":~x") or sets (":|x") it.
struct Caps {
  bool avx2, bmi1, bmi2, adx, ifma;
};

Caps CapsFor(const Path &p) {
  __builtin_cpu_init();
  Caps c{__builtin_cpu_supports("avx2") != 0, __builtin_cpu_supports("bmi") != 0,
         __builtin_cpu_supports("bmi2") != 0, __builtin_cpu_supports("adx") != 0,
         __builtin_cpu_supports("avx512ifma") && __builtin_cpu_supports("avx512vl")};
  if (p.ours != nullptr && std::strncmp(p.ours, ":~", 2) == 0) {
    const unsigned long clear = std::strtoul(p.ours + 2, nullptr, 16);
    c.avx2 = c.avx2 && !(clear & 0x20);
    c.bmi1 = c.bmi1 && !(clear & 0x8);
    c.bmi2 = c.bmi2 && !(clear & 0x100);
    c.adx = c.adx && !(clear & 0x80000);
  }
  c.ifma = c.ifma && p.needs_ifma;
  return c;
}

// The exponentiation route for moduli of |words| words (the private operation's CRT halves),
// or the products of the public operation.
const char *Route(const Caps &c, int words, bool secret) {
  if (secret && c.ifma && (words == 16 || words == 24 || words == 32)) return "IFMA pairs";
  if (secret && words == 16 && c.avx2 && !(c.adx && c.bmi2 && c.bmi1)) return "AVX2 digits";
  if (c.adx && c.bmi2 && (c.bmi1 || !secret)) return "MULX/ADX tiles";
  if (c.bmi2) return "BMI2 tiles";
  return "plain tiles";
}

void KeepBest(std::map<std::string, double> *best, const std::map<std::string, double> &ns) {
  for (const auto &[name, value] : ns) {
    auto it = best->find(name);
    if (value > 0 && (it == best->end() || value < it->second)) {
      (*best)[name] = value;
    }
  }
}

void KeepBestRate(std::map<int, double> *best, const std::map<int, double> &rates) {
  for (const auto &[bits, rate] : rates) {
    (*best)[bits] = std::max((*best)[bits], rate);
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::string key_dir;
  for (int i = 1; i + 1 < argc; i++) {
    if (std::strcmp(argv[i], "--child") == 0) {
      key_dir = argv[i + 1];
      for (int j = i; j + 2 < argc; j++) argv[j] = argv[j + 2];
      argc -= 2;
      break;
    }
  }
  if (!key_dir.empty()) {
    for (int bits : kBits) {
      benchmark::RegisterBenchmark(("sign/" + std::to_string(bits)).c_str(), BM_Sign, key_dir,
                                   bits)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("verify/" + std::to_string(bits)).c_str(), BM_Verify,
                                   key_dir, bits)
          ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }

  const auto dir = std::filesystem::temp_directory_path() /
                   ("kryptal_rsa_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (int bits : kBits) {
    const std::string pem = (dir / ("key" + std::to_string(bits) + ".pem")).string();
    const std::string cmd = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" +
                            std::to_string(bits) + " -out '" + pem +
                            "' 2>/dev/null && openssl rsa -in '" + pem +
                            "' -traditional -outform DER -out '" + KeyPath(dir.string(), bits) +
                            "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) {
      std::printf("openssl could not make a %d-bit key\n", bits);
      return 1;
    }
  }
  __builtin_cpu_init();
  const bool has_ifma =
      __builtin_cpu_supports("avx512ifma") && __builtin_cpu_supports("avx512vl");

  std::map<std::string, std::map<std::string, double>> ours;  // path -> op -> best ns
  std::map<std::string, OpensslRates> theirs;                  // openssl setting -> rates
  const std::string child_args = "'" + dir.string() + "'";
  for (int round = 0; round < 3; round++) {
    for (const auto &p : kPaths) {
      if (p.needs_ifma && !has_ifma) {
        continue;
      }
      KeepBest(&ours[p.name], kryptal_bench::RunBenchChild(argv[0], p.ours, child_args));
      const std::string env =
          p.openssl == nullptr ? "-u OPENSSL_ia32cap"
                               : std::string("OPENSSL_ia32cap='") + p.openssl + "'";
      if (!p.needs_ifma) {
        const OpensslRates rates = OpensslSpeed(env);
        KeepBestRate(&theirs[env].sign, rates.sign);
        KeepBestRate(&theirs[env].verify, rates.verify);
      }
    }
  }
  std::filesystem::remove_all(dir);

  if (!has_ifma) {
    std::printf("%s skipped: this processor lacks AVX-512 IFMA or VL\n",
                kPaths[std::size(kPaths) - 1].name);
  }
  std::printf("%-18s %-12s %-15s %12s %12s %7s\n", "path", "operation", "route", "ours/s",
              "openssl/s", "ratio");
  std::map<std::string, double> best_ratio;  // op -> best path's rate over openssl unmasked
  const OpensslRates &unmasked = theirs["-u OPENSSL_ia32cap"];
  for (const auto &p : kPaths) {
    if (p.needs_ifma && !has_ifma) {
      continue;
    }
    const std::string env = p.openssl == nullptr
                                ? "-u OPENSSL_ia32cap"
                                : std::string("OPENSSL_ia32cap='") + p.openssl + "'";
    const OpensslRates &base = theirs[env];
    for (int bits : kBits) {
      for (const char *op : {"sign", "verify"}) {
        const std::string name = std::string(op) + "/" + std::to_string(bits);
        const auto it = ours[p.name].find(name);
        const bool is_sign = std::strcmp(op, "sign") == 0;
        const double their_rate = (is_sign ? base.sign : base.verify).count(bits)
                                      ? (is_sign ? base.sign : base.verify).at(bits)
                                      : 0;
        const char *route = Route(CapsFor(p), is_sign ? bits / 128 : bits / 64, is_sign);
        if (it == ours[p.name].end() || their_rate <= 0) {
          std::printf("%-18s %-12s %-15s missing\n", p.name, name.c_str(), route);
          continue;
        }
        const double our_rate = 1e6 / it->second;  // microseconds per operation
        std::printf("%-18s %-12s %-15s %12.0f %12.0f %7.2f\n", p.name, name.c_str(), route,
                    our_rate, their_rate, our_rate / their_rate);
        const auto &unmasked_rates = is_sign ? unmasked.sign : unmasked.verify;
        if (unmasked_rates.count(bits) && unmasked_rates.at(bits) > 0) {
          best_ratio[name] = std::max(best_ratio[name], our_rate / unmasked_rates.at(bits));
        }
      }
    }
  }
  std::printf("\nbest path against openssl unmasked (target 1.0):\n");
  for (const auto &[name, ratio] : best_ratio) {
    std::printf("%-12s %7.2f  %s\n", name.c_str(), ratio, ratio >= 1.0 ? "met" : "missed");
  }
  return 0;
}
