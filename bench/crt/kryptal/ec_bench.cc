// ECDSA signing and verification of a SHA-256 digest, ECDH and key generation per second on
// every built-in curve, each processor path in a child process of its own (as probed; BMI2 and
// ADX hidden by OPENSSL_ia32cap=:~0x80100; AVX2 hidden by :~0x20; AVX hidden by
// ~0x1000000000000000), beside `openssl speed` under the same setting and unmasked in the same
// run. "ratio" is ours over openssl's under the same setting, "vs default" ours over openssl's
// unmasked; the target is 1.0 on P-224, P-256, P-384, P-521 and the brainpool curves, the other
// curves are reported. Key generation has no openssl figure. The generic Montgomery method on
// P-224's, P-384's and P-521's parameters (custom groups) and the portable P-256 method (ECDH's
// multiplication and affine x, beside the same on the built-in method) are reported beside.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>

#include "fipsmodule/ec/internal.h"
#include "bench_util.h"

namespace {

struct Curve {
  const char *name;
  int nid;
  int openssl_index;  // the curve's index in `openssl speed -mr` output, -1: none
  const char *openssl;
};

const Curve kCurves[] = {
    {"P-224", NID_secp224r1, 2, "p224"},
    {"P-256", NID_X9_62_prime256v1, 3, "p256"},
    {"P-384", NID_secp384r1, 4, "p384"},
    {"P-521", NID_secp521r1, 5, "p521"},
    {"secp256k1", NID_secp256k1, -1, nullptr},
    {"brainpoolP224r1", NID_brainpoolP224r1, -1, nullptr},
    {"brainpoolP256r1", NID_brainpoolP256r1, 16, "brp256r1"},
    {"brainpoolP320r1", NID_brainpoolP320r1, -1, nullptr},
    {"brainpoolP384r1", NID_brainpoolP384r1, 18, "brp384r1"},
    {"brainpoolP512r1", NID_brainpoolP512r1, 20, "brp512r1"},
};

const uint8_t kDigest[32] = {0x9f, 0x86, 0xd0, 0x81, 0x88, 0x4c, 0x7d, 0x65, 0x9a, 0x2f, 0xea,
                             0xa0, 0xc5, 0x5a, 0xd0, 0x15, 0xa3, 0xbf, 0x4f, 0x1b, 0x2b, 0x0b,
                             0x82, 0x2c, 0xd1, 0x5d, 0x6c, 0x15, 0xb0, 0xf0, 0x0a, 0x08};

EC_KEY *NewKey(int nid) {
  EC_KEY *key = EC_KEY_new_by_curve_name(nid);
  if (key == nullptr || !EC_KEY_generate_key(key)) abort();
  return key;
}

void Sign(benchmark::State &state, int nid) {
  EC_KEY *key = NewKey(nid);
  for (auto _ : state) {
    ECDSA_SIG *sig = ECDSA_do_sign(kDigest, sizeof(kDigest), key);
    if (sig == nullptr) abort();
    ECDSA_SIG_free(sig);
  }
  EC_KEY_free(key);
}

void Verify(benchmark::State &state, int nid) {
  EC_KEY *key = NewKey(nid);
  ECDSA_SIG *sig = ECDSA_do_sign(kDigest, sizeof(kDigest), key);
  for (auto _ : state) {
    if (!ECDSA_do_verify(kDigest, sizeof(kDigest), sig, key)) abort();
  }
  ECDSA_SIG_free(sig);
  EC_KEY_free(key);
}

void Keygen(benchmark::State &state, int nid) {
  EC_KEY *key = EC_KEY_new_by_curve_name(nid);
  for (auto _ : state) {
    if (key == nullptr || !EC_KEY_generate_key(key)) abort();
  }
  EC_KEY_free(key);
}

void Ecdh(benchmark::State &state, int nid) {
  EC_KEY *key = NewKey(nid), *peer = NewKey(nid);
  uint8_t out[66];
  for (auto _ : state) {
    size_t len = sizeof(out);
    if (!ECDH_compute_shared_secret(out, &len, EC_KEY_get0_public_key(peer), key)) abort();
    benchmark::DoNotOptimize(out);
  }
  EC_KEY_free(key);
  EC_KEY_free(peer);
}

// Operations per second from one `openssl speed -mr` run over every curve that has one:
// "+F4:index:bits:sign/s:verify/s" and "+F5:index:bits:ecdh/s:seconds".
std::map<std::string, double> OpensslSpeed(const char *setting) {
  std::string cmd = setting == nullptr ? "env -u OPENSSL_ia32cap"
                                       : std::string("env OPENSSL_ia32cap='") + setting + "'";
  cmd += " openssl speed -mr -seconds 1";
  for (const Curve &c : kCurves) {
    if (c.openssl != nullptr) cmd += std::string(" ecdsa") + c.openssl + " ecdh" + c.openssl;
  }
  cmd += " 2>/dev/null";
  std::map<std::string, double> out;
  FILE *pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return out;
  char line[1024];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    int index = 0, bits = 0;
    double a = 0, b = 0;
    const bool ecdsa = std::sscanf(line, "+F4:%d:%d:%lf:%lf", &index, &bits, &a, &b) == 4;
    const bool ecdh = !ecdsa && std::sscanf(line, "+F5:%d:%d:%lf:%lf", &index, &bits, &a, &b) == 4;
    for (const Curve &c : kCurves) {
      if (c.openssl_index != index) continue;
      if (ecdsa) {
        out[std::string("sign/") + c.name] = a;
        out[std::string("verify/") + c.name] = b;
      } else if (ecdh) {
        out[std::string("ecdh/") + c.name] = a;
      }
    }
  }
  pclose(pipe);
  return out;
}

void KeepBestTime(std::map<std::string, double> *best, const std::map<std::string, double> &ns) {
  for (const auto &[name, value] : ns) {
    auto it = best->find(name);
    if (value > 0 && (it == best->end() || value < it->second)) (*best)[name] = value;
  }
}

void KeepBestRate(std::map<std::string, double> *best, const std::map<std::string, double> &r) {
  for (const auto &[name, value] : r) (*best)[name] = std::max((*best)[name], value);
}

}  // namespace

// A built-in curve's parameters as a custom group, which runs on the generic Montgomery method:
// reported beside the built-in group's own method.
EC_GROUP *NewMont(int nid) {
  const EC_GROUP *builtin = EC_GROUP_new_by_curve_name(nid);
  BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *x = BN_new(), *y = BN_new();
  if (!EC_GROUP_get_curve_GFp(builtin, p, a, b, nullptr)) abort();
  EC_GROUP *g = EC_GROUP_new_curve_GFp(p, a, b, nullptr);
  EC_POINT *gen = EC_POINT_new(g);
  if (g == nullptr || gen == nullptr ||
      !EC_POINT_get_affine_coordinates_GFp(builtin, EC_GROUP_get0_generator(builtin), x, y,
                                           nullptr) ||
      !EC_POINT_set_affine_coordinates_GFp(g, gen, x, y, nullptr) ||
      !EC_GROUP_set_generator(g, gen, EC_GROUP_get0_order(builtin), BN_value_one())) {
    abort();
  }
  EC_POINT_free(gen);
  BN_free(p);
  BN_free(a);
  BN_free(b);
  BN_free(x);
  BN_free(y);
  return g;
}

EC_KEY *NewMontKey(const EC_GROUP *g) {
  EC_KEY *key = EC_KEY_new();
  if (key == nullptr || !EC_KEY_set_group(key, g) || !EC_KEY_generate_key(key)) abort();
  return key;
}

struct MontOp {
  const char *name;
  int nid;
  int op;  // 0 sign, 1 verify, 2 ECDH
};
const MontOp kMontOps[] = {
    {"sign/P-224 (Montgomery)", NID_secp224r1, 0}, {"verify/P-224 (Montgomery)", NID_secp224r1, 1},
    {"ecdh/P-224 (Montgomery)", NID_secp224r1, 2}, {"sign/P-384 (Montgomery)", NID_secp384r1, 0},
    {"verify/P-384 (Montgomery)", NID_secp384r1, 1}, {"ecdh/P-384 (Montgomery)", NID_secp384r1, 2},
    {"sign/P-521 (Montgomery)", NID_secp521r1, 0}, {"verify/P-521 (Montgomery)", NID_secp521r1, 1},
    {"ecdh/P-521 (Montgomery)", NID_secp521r1, 2},
};

void Mont(benchmark::State &state, const MontOp *m) {
  const int op = m->op;
  EC_GROUP *g = NewMont(m->nid);
  EC_KEY *key = NewMontKey(g), *peer = NewMontKey(g);
  ECDSA_SIG *sig = ECDSA_do_sign(kDigest, sizeof(kDigest), key);
  uint8_t out[66];
  for (auto _ : state) {
    if (op == 0) {
      ECDSA_SIG *s = ECDSA_do_sign(kDigest, sizeof(kDigest), key);
      if (s == nullptr) abort();
      ECDSA_SIG_free(s);
    } else if (op == 1) {
      if (!ECDSA_do_verify(kDigest, sizeof(kDigest), sig, key)) abort();
    } else {
      size_t len = sizeof(out);
      if (!ECDH_compute_shared_secret(out, &len, EC_KEY_get0_public_key(peer), key)) abort();
      benchmark::DoNotOptimize(out);
    }
  }
  ECDSA_SIG_free(sig);
  EC_KEY_free(key);
  EC_KEY_free(peer);
  EC_GROUP_free(g);
}

// ECDH's work on P-256 at the method level (k P, then the affine x), on the portable method and
// on the built-in one: the portable method is installed by no built-in group.
void P256MethodEcdh(benchmark::State &state, int portable) {
  EC_GROUP view = *EC_group_p256();
  if (portable) view.meth = EC_GFp_nistp256_method();
  view.generator.group = &view;
  const EC_GROUP *g = &view;
  EC_SCALAR k, k2;
  std::memset(&k, 0, sizeof(k));
  std::memset(&k2, 0, sizeof(k2));
  for (int i = 0; i < 4; i++) {
    k.words[i] = 0x9e3779b97f4a7c15ull * (i + 1);
    k2.words[i] = 0xc2b2ae3d27d4eb4full * (i + 3);
  }
  k.words[3] >>= 1;
  k2.words[3] >>= 1;
  EC_JACOBIAN peer, r;
  g->meth->mul_base(g, &peer, &k2);
  EC_FELEM x;
  for (auto _ : state) {
    g->meth->mul(g, &r, &peer, &k);
    if (!g->meth->point_get_affine_coordinates(g, &r, &x, nullptr)) abort();
    benchmark::DoNotOptimize(x);
  }
}

const char *const kP256MethodOps[] = {"ecdh/P-256 (kernels: k P)", "ecdh/P-256 (portable: k P)"};

int main(int argc, char **argv) {
  bool child = false;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--child") == 0) {
      child = true;
      for (int j = i; j + 1 < argc; j++) argv[j] = argv[j + 1];
      argc--;
      break;
    }
  }
  if (child) {
    for (const Curve &c : kCurves) {
      using Fn = void (*)(benchmark::State &, int);
      const std::pair<const char *, Fn> ops[] = {
          {"sign/", Sign}, {"verify/", Verify}, {"ecdh/", Ecdh}, {"keygen/", Keygen}};
      for (const auto &[op, fn] : ops) {
        benchmark::RegisterBenchmark((std::string(op) + c.name).c_str(), fn, c.nid)
            ->Unit(benchmark::kMicrosecond);
      }
    }
    for (const MontOp &m : kMontOps) {
      benchmark::RegisterBenchmark(m.name, Mont, &m)->Unit(benchmark::kMicrosecond);
    }
    for (int portable = 0; portable < 2; portable++) {
      benchmark::RegisterBenchmark(kP256MethodOps[portable], P256MethodEcdh, portable)
          ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }

  const char *kPaths[] = {nullptr, ":~0x80100", ":~0x20", "~0x1000000000000000"};
  const int kNumPaths = sizeof(kPaths) / sizeof(kPaths[0]);
  std::map<int, std::map<std::string, double>> ours, theirs;  // path -> op/curve -> value
  for (int round = 0; round < 3; round++) {
    for (int p = 0; p < kNumPaths; p++) {
      KeepBestTime(&ours[p], kryptal_bench::RunBenchChild(argv[0], kPaths[p]));
      KeepBestRate(&theirs[p], OpensslSpeed(kPaths[p]));
    }
  }
  std::printf("%-20s %-26s %12s %12s %7s %10s\n", "path", "operation", "ours/s", "openssl/s",
              "ratio", "vs default");
  for (int p = 0; p < kNumPaths; p++) {
    for (const Curve &c : kCurves) {
      for (const char *op : {"sign/", "verify/", "ecdh/", "keygen/"}) {
        const std::string name = std::string(op) + c.name;
        const auto it = ours[p].find(name);
        const char *path = p == 0 ? "as probed" : kPaths[p];
        if (it == ours[p].end()) {
          std::printf("%-20s %-26s missing\n", path, name.c_str());
          continue;
        }
        const double rate = 1e6 / it->second;  // microseconds per operation
        const double base = theirs[p].count(name) ? theirs[p][name] : 0;
        const double unmasked = theirs[0].count(name) ? theirs[0][name] : 0;
        if (base > 0) {
          const bool target = c.nid == NID_X9_62_prime256v1 || c.nid == NID_secp384r1 ||
                              c.openssl_index >= 16 || c.nid == NID_secp224r1 ||
                              c.nid == NID_secp521r1;  // on its own verified kernels
          std::printf("%-20s %-26s %12.0f %12.0f %7.2f %10.2f%s\n", path, name.c_str(), rate,
                      base, rate / base, unmasked > 0 ? rate / unmasked : 0.0,
                      target ? "" : " (reported)");
        } else {
          std::printf("%-20s %-26s %12.0f %12s %7s %10s\n", path, name.c_str(), rate, "-", "-",
                      "-");
        }
      }
    }
    // The generic Montgomery method on the NIST curves' parameters and P-256's two methods at
    // the method level, against openssl's figure for the curve.
    std::vector<const char *> reported;
    for (const MontOp &m : kMontOps) reported.push_back(m.name);
    for (const char *name : kP256MethodOps) reported.push_back(name);
    for (const char *name : reported) {
      const auto it = ours[p].find(name);
      if (it == ours[p].end()) continue;
      std::string theirs_name(name);
      theirs_name = theirs_name.substr(0, theirs_name.find(' '));
      const double base = theirs[p].count(theirs_name) ? theirs[p][theirs_name] : 0;
      std::printf("%-20s %-26s %12.0f %12.0f %7.2f (reported)\n", p == 0 ? "as probed" : kPaths[p],
                  name, 1e6 / it->second, base, base > 0 ? 1e6 / it->second / base : 0.0);
    }
  }
  return 0;
}
