// X25519 shared secrets (the ladder kernel) and key generation (the fixed-base kernel), Ed25519
// signing and verification, per processor path in a child process of its own (as probed, and
// with BMI2 and ADX hidden by OPENSSL_ia32cap=:~0x80100), beside `openssl speed ecdhx25519
// ed25519` under the same setting and unmasked in the same run. "ratio" is ours over openssl's;
// the target is 1.0 on both paths. openssl speed has no X25519 key-generation row: key
// generation is set beside its shared-secret rate. The portable routines are reported beside.

#include <benchmark/benchmark.h>
#include <openssl/curve25519.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "bench_util.h"
#include "fipsmodule/curve25519/internal.h"

namespace {

// One fixed secret serves as the X25519 scalar and as the Ed25519 seed, so every child process in
// every round works on the same inputs and the times can be compared.
uint8_t g_key[32] = {0x77, 0x07, 0x6d, 0x0a, 0x73, 0x18, 0xa5, 0x7d, 0x3c, 0x16, 0xc1,
                     0x72, 0x51, 0xb2, 0x66, 0x45, 0xdf, 0x4c, 0x2f, 0x87, 0xeb, 0xc0,
                     0x99, 0x2a, 0xb1, 0x77, 0xfb, 0xa5, 0x1d, 0xb9, 0x2c, 0x2a};
const uint8_t kMessage[32] = {1, 2, 3, 4};

// The peer's public key is derived from g_key itself, so both sides of the exchange are the same
// key. That costs the same as two distinct keys and gives a valid point, so a zero return from
// X25519 means a real failure and aborts.
void X25519Derive(benchmark::State &state) {
  uint8_t peer[32], out[32];
  X25519_public_from_private(peer, g_key);
  for (auto _ : state) {
    if (!X25519(out, g_key, peer)) abort();
    benchmark::DoNotOptimize(out);
  }
}

// The scalar is fixed, so drawing random bytes is not part of the measured time.
void X25519Keygen(benchmark::State &state) {
  uint8_t out[32];
  for (auto _ : state) {
    X25519_public_from_private(out, g_key);
    benchmark::DoNotOptimize(out);
  }
}

// The key pair is expanded from the seed before the loop; the loop times signing alone, on a
// 32-byte message.
void Ed25519Sign(benchmark::State &state) {
  uint8_t pub[32], priv[64], sig[64];
  ED25519_keypair_from_seed(pub, priv, g_key);
  for (auto _ : state) {
    if (!ED25519_sign(sig, kMessage, sizeof(kMessage), priv)) abort();
    benchmark::DoNotOptimize(sig);
  }
}

void Ed25519Verify(benchmark::State &state) {
  uint8_t pub[32], priv[64], sig[64];
  ED25519_keypair_from_seed(pub, priv, g_key);
  ED25519_sign(sig, kMessage, sizeof(kMessage), priv);
  for (auto _ : state) {
    if (!ED25519_verify(kMessage, sizeof(kMessage), sig, pub)) abort();
  }
}

// The portable routines, the same work.
void PortableDerive(benchmark::State &state) {
  uint8_t peer[32], out[32];
  x25519_public_from_private_nohw(peer, g_key);
  for (auto _ : state) {
    x25519_scalar_mult_generic_nohw(out, g_key, peer);
    benchmark::DoNotOptimize(out);
  }
}

void PortableKeygen(benchmark::State &state) {
  uint8_t out[32];
  for (auto _ : state) {
    x25519_public_from_private_nohw(out, g_key);
    benchmark::DoNotOptimize(out);
  }
}

// Spells out Ed25519 signing step by step so that the portable scalar routine can be called
// directly. Both hashes stay inside the loop because a signer starting from the 64-byte private
// key has to compute them for each signature.
void PortableSign(benchmark::State &state) {
  uint8_t pub[32], priv[64], sig[64];
  ED25519_keypair_from_seed(pub, priv, g_key);
  for (auto _ : state) {
    uint8_t h[64], r[64];
    // The first 32 bytes of priv are the seed. The lower half of its hash becomes the secret
    // scalar, the upper half the prefix for the nonce.
    ed25519_sha512(h, priv, 32, nullptr, 0, nullptr, 0, nullptr, 0);
    // Clamping clears the three lowest bits, making the scalar a multiple of 8, then clears the
    // two highest bits and sets bit 254. With both bytes 0xff, h[0] becomes 0xf8 and h[31] goes
    // through 0x3f to 0x7f.
    h[0] &= 248;
    h[31] &= 63;
    h[31] |= 64;
    // The nonce comes from the prefix and the message, so it needs no randomness. It must be
    // computed after the first hash, whose upper half it reads.
    ed25519_sha512(r, nullptr, 0, h + 32, 32, kMessage, sizeof(kMessage), nullptr, 0);
    ed25519_sign_nohw(sig, r, h, priv + 32, kMessage, sizeof(kMessage), nullptr, 0);
    benchmark::DoNotOptimize(sig);
  }
}

void PortableVerify(benchmark::State &state) {
  uint8_t pub[32], priv[64], sig[64];
  ED25519_keypair_from_seed(pub, priv, g_key);
  ED25519_sign(sig, kMessage, sizeof(kMessage), priv);
  for (auto _ : state) {
    uint8_t R[32], S[32], Rc[32];
    // A signature is R followed by S, 32 bytes each.
    std::memcpy(R, sig, 32);
    std::memcpy(S, sig + 32, 32);
    // Success of the routine alone does not accept the signature: it writes the recomputed point
    // to Rc, and the caller has to compare that with R.
    if (!ed25519_verify_nohw(Rc, pub, R, S, kMessage, sizeof(kMessage), nullptr, 0) ||
        std::memcmp(Rc, R, 32) != 0) {
      abort();
    }
  }
}

// Operations per second from `openssl speed -mr ecdhx25519 ed25519`:
// "+F5:index:bits:ecdh/s:seconds" and "+F6:index:bits:name:sign/s:verify/s".
std::map<std::string, double> OpensslSpeed(const char *setting) {
  // A null setting removes any inherited variable, so openssl probes the processor itself. The
  // quotes keep the shell from touching the "~" in a mask.
  std::string cmd = setting == nullptr ? "env -u OPENSSL_ia32cap"
                                       : std::string("env OPENSSL_ia32cap='") + setting + "'";
  cmd += " openssl speed -mr -seconds 1 ecdhx25519 ed25519 2>/dev/null";
  std::map<std::string, double> out;
  FILE *pipe = popen(cmd.c_str(), "r");
  // Without a pipe the map stays empty, as it does when openssl prints no matching line; the table
  // then shows 0 for its rate and ratio.
  if (pipe == nullptr) return out;
  char line[1024];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    int index = 0, bits = 0;
    double a = 0, b = 0;
    // The scan below stores at most 63 characters here, leaving room for the terminator.
    char name[64];
    // The literal prefix and the full count of four conversions together reject other output. In
    // "+F5:1:253:40000:0.000025" the rate taken is 40000; the seconds are ignored.
    if (std::sscanf(line, "+F5:%d:%d:%lf:%lf", &index, &bits, &a, &b) == 4) {
      out["x25519/derive"] = a;
      out["x25519/keygen"] = a;
    } else if (std::sscanf(line, "+F6:%d:%d:%63[^:]:%lf:%lf", &index, &bits, name, &a, &b) == 5) {
      out["ed25519/sign"] = a;
      out["ed25519/verify"] = b;
    }
  }
  pclose(pipe);
  return out;
}

// Merges one round into the fastest times so far. Zero or negative values are dropped, since they
// would otherwise win as the minimum: rounds of 25, 24 and 26 leave 24.
void KeepBestTime(std::map<std::string, double> *best, const std::map<std::string, double> &ns) {
  for (const auto &[name, value] : ns) {
    auto it = best->find(name);
    if (value > 0 && (it == best->end() || value < it->second)) (*best)[name] = value;
  }
}

// The opposite of KeepBestTime: for rates the largest wins. A name seen for the first time starts
// at 0 through operator[], so its first positive rate is kept.
void KeepBestRate(std::map<std::string, double> *best, const std::map<std::string, double> &r) {
  for (const auto &[name, value] : r) (*best)[name] = std::max((*best)[name], value);
}

// These names are the keys that join the two sides: they must match both the names registered in
// the child and the keys OpensslSpeed fills in.
const char *const kOps[] = {"x25519/derive", "x25519/keygen", "ed25519/sign", "ed25519/verify"};

}  // namespace

int main(int argc, char **argv) {
  bool child = false;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--child") == 0) {
      child = true;
      // Shifts the later arguments down over "--child", so the benchmark library gets only the
      // remaining ones: {prog, --child, x} becomes {prog, x} with argc 2.
      for (int j = i; j + 1 < argc; j++) argv[j] = argv[j + 1];
      argc--;
      break;
    }
  }
  if (child) {
    using Fn = void (*)(benchmark::State &);
    const std::pair<const char *, Fn> ops[] = {
        {"x25519/derive", X25519Derive},
        {"x25519/keygen", X25519Keygen},
        {"ed25519/sign", Ed25519Sign},
        {"ed25519/verify", Ed25519Verify},
        {"portable/x25519/derive", PortableDerive},
        {"portable/x25519/keygen", PortableKeygen},
        {"portable/ed25519/sign", PortableSign},
        {"portable/ed25519/verify", PortableVerify},
    };
    for (const auto &[name, fn] : ops) {
      // The parent turns times into rates with 1e6 / time, so the unit here has to stay
      // microseconds.
      benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }

  const char *kPaths[] = {nullptr, ":~0x80100"};
  std::map<int, std::map<std::string, double>> ours, theirs;  // path -> op -> value
  // Each round visits both paths and both libraries in turn, so a slow spell of the machine does
  // not fall on one side only; the best of three rounds is kept.
  for (int round = 0; round < 3; round++) {
    for (int p = 0; p < 2; p++) {
      KeepBestTime(&ours[p], kryptal_bench::RunBenchChild(argv[0], kPaths[p]));
      KeepBestRate(&theirs[p], OpensslSpeed(kPaths[p]));
    }
  }
  std::printf("%-12s %-18s %10s %10s %7s %12s %7s\n", "path", "operation", "ours/s", "openssl/s",
              "ratio", "portable/s", "ratio");
  for (int p = 0; p < 2; p++) {
    for (const char *op : kOps) {
      const auto it = ours[p].find(op);
      const auto pt = ours[p].find(std::string("portable/") + op);
      if (it == ours[p].end()) {
        std::printf("%-12s %-18s missing\n", p == 0 ? "as probed" : kPaths[p], op);
        continue;
      }
      // 25 microseconds become 40000 operations per second.
      const double rate = 1e6 / it->second;  // microseconds per operation
      const double portable = pt == ours[p].end() ? 0 : 1e6 / pt->second;
      // count() is asked first because operator[] would insert a zero entry for a missing name.
      const double base = theirs[p].count(op) ? theirs[p][op] : 0;
      std::printf("%-12s %-18s %10.0f %10.0f %7.2f %12.0f %7.2f\n",
                  p == 0 ? "as probed" : kPaths[p], op, rate, base, base > 0 ? rate / base : 0,
                  portable, base > 0 ? portable / base : 0);
    }
  }
  // The default path against openssl unmasked.
  for (const char *op : kOps) {
    const auto it = ours[0].find(op);
    // operator[] yields 0 for an operation openssl did not report, which skips the line and avoids
    // dividing by zero.
    if (it != ours[0].end() && theirs[0][op] > 0) {
      std::printf("default %-18s ours/openssl unmasked %.2f\n", op,
                  1e6 / it->second / theirs[0][op]);
    }
  }
  return 0;
}
