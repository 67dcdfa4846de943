// DH-2048 shared secrets (DH_compute_key), DSA-2048 signing and verification and RSA-2048
// signing and verification through the key context (EVP_PKEY_sign / EVP_PKEY_verify over a
// SHA-256 digest) per second, beside `openssl speed ffdh2048 dsa2048 rsa2048` under the same
// OPENSSL_ia32cap setting, and beside RSA_sign / RSA_verify measured in the same child: the
// key context's overhead. RSA-2048 key generation is reported. Each kernel path runs in a
// child of its own: as probed, ":~0x80000" (no BMI2/ADX kernels), ":~0x80020" (and no AVX2).
// Targets: DH and DSA at least 1.0x openssl per path; RSA through the key context within 3%
// of RSA_sign / RSA_verify. The machine may be shared, so the paths take turns over a few
// rounds and each keeps its best.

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

#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/digest.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/nid.h>
#include <openssl/rsa.h>

#include "bench_util.h"

namespace {

// A file that cannot be opened gives an empty vector, not an error. The loaders then parse zero
// bytes, and the benchmarks catch the failure as a null key.
std::vector<uint8_t> ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// Expects the PKCS #1 form that main produces with `openssl rsa -traditional -outform DER`. The
// caller owns the returned key and releases it with RSA_free.
RSA *LoadRsa(const std::string &dir) {
  const auto der = ReadAll(dir + "/rsa.der");
  return RSA_private_key_from_bytes(der.data(), der.size());
}

// The DSA-2048 key whose q has |q_bits| bits.
DSA *LoadDsa(const std::string &dir, int q_bits) {
  const auto der = ReadAll(dir + "/dsa" + std::to_string(q_bits) + ".der");
  // d2i_DSAPrivateKey advances the pointer it is given, so it gets this separate variable while
  // |der| keeps owning the bytes.
  const uint8_t *in = der.data();
  return d2i_DSAPrivateKey(nullptr, &in, static_cast<long>(der.size()));
}

// |a| is the side being timed and |b| stands for the peer, of which the loop reads just the public
// value. Both key generations happen before the loop and stay out of the timing.
void BM_DhCompute(benchmark::State &state) {
  DH *a = DH_get_rfc7919_2048(), *b = DH_get_rfc7919_2048();
  if (!DH_generate_key(a) || !DH_generate_key(b)) {
    state.SkipWithError("key generation failed");
    return;
  }
  // DH_size is the length of the prime in bytes, 2048 / 8 = 256 here, which is the longest secret
  // DH_compute_key can write.
  std::vector<uint8_t> out(static_cast<size_t>(DH_size(a)));
  for (auto _ : state) {
    // Success returns the secret's length, so zero and negative results both count as failure.
    if (DH_compute_key(out.data(), DH_get0_pub_key(b), a) <= 0) {
      state.SkipWithError("compute failed");
      break;
    }
  }
  DH_free(a);
  DH_free(b);
}

// The same group without q and with a 225-bit private value: the exponent length openssl
// draws for ffdhe2048, and no subgroup check of the peer value (which needs q).
void BM_DhComputeShort(benchmark::State &state) {
  DH *a = DH_get_rfc7919_2048(), *b = DH_get_rfc7919_2048();
  // The group belongs to this DH object, so q can be released here. Clearing the pointer next
  // matters: DH_free(a) would otherwise free it a second time. |b| keeps its q, since it only
  // supplies a public value.
  BN_free(a->q);
  a->q = nullptr;
  // Has to come before DH_generate_key, which draws the private value; a length set afterwards
  // would leave the existing exponent as it is.
  DH_set_length(a, 225);
  if (!DH_generate_key(a) || !DH_generate_key(b)) {
    state.SkipWithError("key generation failed");
    return;
  }
  std::vector<uint8_t> out(static_cast<size_t>(DH_size(a)));
  for (auto _ : state) {
    if (DH_compute_key(out.data(), DH_get0_pub_key(b), a) <= 0) {
      state.SkipWithError("compute failed");
      break;
    }
  }
  DH_free(a);
  DH_free(b);
}

void BM_DsaSign(benchmark::State &state, const std::string &dir, int q_bits) {
  DSA *dsa = LoadDsa(dir, q_bits);
  if (dsa == nullptr) {
    state.SkipWithError("the key did not load");
    return;
  }
  uint8_t digest[32] = {1, 2, 3};
  std::vector<uint8_t> sig(static_cast<size_t>(DSA_size(dsa)));
  unsigned len;
  for (auto _ : state) {
    // Gives each signature a different digest from the one before. The byte wraps from 255 to 0,
    // so the inputs repeat after 256 iterations.
    digest[0]++;
    benchmark::DoNotOptimize(DSA_sign(0, digest, sizeof(digest), sig.data(), &len, dsa));
  }
  DSA_free(dsa);
}

void BM_DsaVerify(benchmark::State &state, const std::string &dir, int q_bits) {
  DSA *dsa = LoadDsa(dir, q_bits);
  if (dsa == nullptr) {
    state.SkipWithError("the key did not load");
    return;
  }
  const uint8_t digest[32] = {1, 2, 3};
  // DSA_size is an upper bound. The DER encoding of the two integers varies in length, so
  // verification below passes the |len| that DSA_sign stored and not sig.size().
  std::vector<uint8_t> sig(static_cast<size_t>(DSA_size(dsa)));
  unsigned len = 0;
  DSA_sign(0, digest, sizeof(digest), sig.data(), &len, dsa);
  for (auto _ : state) {
    // The result can be 1 (valid), 0 (invalid) or negative (error), so it is compared with 1; a
    // plain truth test would accept an error.
    if (DSA_verify(0, digest, sizeof(digest), sig.data(), len, dsa) != 1) {
      state.SkipWithError("verification failed");
      break;
    }
  }
  DSA_free(dsa);
}

// |evp| selects the key context or the direct RSA_sign call inside the loop. Setup is the same for
// both, so the two rows differ in the timed call alone.
void BM_RsaSign(benchmark::State &state, const std::string &dir, bool evp) {
  RSA *rsa = LoadRsa(dir);
  if (rsa == nullptr) {
    state.SkipWithError("the key did not load");
    return;
  }
  EVP_PKEY *pkey = EVP_PKEY_new();
  // The set1 form takes a reference of its own, so |rsa| remains usable for the direct call and
  // both EVP_PKEY_free and RSA_free are needed at the end.
  EVP_PKEY_set1_RSA(pkey, rsa);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  // The init call fixes the context's operation and must precede the digest setting, which applies
  // to an initialized signing or verifying context.
  EVP_PKEY_sign_init(ctx);
  // With the digest set, the context adds the SHA-256 DigestInfo prefix under its default PKCS #1
  // v1.5 padding, the same encoding RSA_sign builds for NID_sha256. Without it the two paths would
  // sign different data.
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  uint8_t digest[32] = {1, 2, 3};
  std::vector<uint8_t> sig(RSA_size(rsa));
  for (auto _ : state) {
    digest[0]++;
    if (evp) {
      // |len| is read as the buffer's capacity and overwritten with the signature's length, so it
      // is set afresh for each call.
      size_t len = sig.size();
      benchmark::DoNotOptimize(EVP_PKEY_sign(ctx, sig.data(), &len, digest, sizeof(digest)));
    } else {
      unsigned len;
      benchmark::DoNotOptimize(
          RSA_sign(NID_sha256, digest, sizeof(digest), sig.data(), &len, rsa));
    }
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  RSA_free(rsa);
}

void BM_RsaVerify(benchmark::State &state, const std::string &dir, bool evp) {
  RSA *rsa = LoadRsa(dir);
  if (rsa == nullptr) {
    state.SkipWithError("the key did not load");
    return;
  }
  EVP_PKEY *pkey = EVP_PKEY_new();
  EVP_PKEY_set1_RSA(pkey, rsa);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  EVP_PKEY_verify_init(ctx);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  const uint8_t digest[32] = {1, 2, 3};
  std::vector<uint8_t> sig(RSA_size(rsa));
  unsigned sig_len = 0;
  // One signature serves both variants: RSA_sign's PKCS #1 v1.5 output is what the key context
  // verifies as well.
  RSA_sign(NID_sha256, digest, sizeof(digest), sig.data(), &sig_len, rsa);
  for (auto _ : state) {
    const int ok = evp ? EVP_PKEY_verify(ctx, sig.data(), sig_len, digest, sizeof(digest))
                       : RSA_verify(NID_sha256, digest, sizeof(digest), sig.data(), sig_len, rsa);
    if (ok != 1) {
      state.SkipWithError("verification failed");
      break;
    }
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  RSA_free(rsa);
}

void BM_RsaKeygen(benchmark::State &state) {
  BIGNUM *e = BN_new();
  BN_set_word(e, RSA_F4);
  for (auto _ : state) {
    RSA *rsa = RSA_new();
    if (!RSA_generate_key_ex(rsa, 2048, e, nullptr)) {
      state.SkipWithError("generation failed");
    }
    RSA_free(rsa);
  }
  BN_free(e);
}

// Operations per second of `openssl speed -mr` under |env|: "rsa sign", "rsa verify",
// "dsa sign", "dsa verify", "dh".
std::map<std::string, double> OpensslSpeed(const std::string &env) {
  // Stays empty if the command cannot start, and lacks an entry for any line that is not found;
  // the summary then shows a baseline of 0.
  std::map<std::string, double> rates;
  const std::string cmd = "env " + env +
                          " openssl speed -mr -seconds 1 rsa2048 dsa2048 ffdh2048 2>/dev/null";
  FILE *pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) {
    return rates;
  }
  char line[1024];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    int index, bits;
    double a, b;
    // A line such as "+F2:0:2048:1500.0:50000.0" converts four fields and stores 1500 signatures
    // and 50000 verifications per second. Other prefixes fail on the literal text and fall through
    // to the next pattern.
    if (std::sscanf(line, "+F2:%d:%d:%lf:%lf", &index, &bits, &a, &b) == 4 && bits == 2048) {
      rates["rsa sign"] = a;
      rates["rsa verify"] = b;
    } else if (std::sscanf(line, "+F3:%d:%d:%lf:%lf", &index, &bits, &a, &b) == 4 &&
               bits == 2048) {
      rates["dsa sign"] = a;
      rates["dsa verify"] = b;
    } else if (std::sscanf(line, "+F8:%d:%d:%lf", &index, &bits, &a) == 3 && bits == 2048) {
      rates["dh"] = a;
    }
  }
  pclose(pipe);
  return rates;
}

// |name| is both the printed label and the key into the result maps, so it must be unique among
// the paths.
struct Path {
  const char *name;
  const char *setting;  // OPENSSL_ia32cap for both libraries, nullptr: unset
};

// The masks are cumulative: 0x80020 is 0x80000 plus 0x20, so the last path also clears what the
// second one clears.
const Path kPaths[] = {
    {"as probed", nullptr},
    {":~0x80000", ":~0x80000"},
    {":~0x80020", ":~0x80020"},
};

}  // namespace

// The program plays two roles. Given "--child DIR" it registers and runs the benchmarks on the
// keys in DIR; otherwise it makes the keys, starts itself once per path and round, runs openssl
// under the same setting, and prints the comparison.
int main(int argc, char **argv) {
  std::string key_dir;
  for (int i = 1; i + 1 < argc; i++) {
    if (std::strcmp(argv[i], "--child") == 0) {
      key_dir = argv[i + 1];
      // Removes the flag and its value so that benchmark::Initialize sees just the remaining
      // arguments. With five arguments and i = 1, argv[3] and argv[4] move to 1 and 2, and argc
      // becomes 3.
      for (int j = i; j + 2 < argc; j++) argv[j] = argv[j + 2];
      argc -= 2;
      break;
    }
  }
  if (!key_dir.empty()) {
    // The summary looks results up by these exact names and takes the times as microseconds. A
    // changed name would print as 0, and a changed unit would scale the rates wrongly.
    benchmark::RegisterBenchmark("dh/compute", BM_DhCompute)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("dh/compute_short", BM_DhComputeShort)
        ->Unit(benchmark::kMicrosecond);
    // The rows set beside openssl run on a 160-bit q, the shape of the key `openssl speed
    // dsa2048` signs with (its rates match openssl's own DSA on 2048/160 keys, not 2048/256
    // ones, about 1.6x faster); the 256-bit q is reported beside them.
    for (const int q_bits : {160, 256}) {
      const std::string suffix = q_bits == 160 ? "" : "_q256";
      benchmark::RegisterBenchmark(("dsa/sign" + suffix).c_str(), BM_DsaSign, key_dir, q_bits)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("dsa/verify" + suffix).c_str(), BM_DsaVerify, key_dir,
                                   q_bits)
          ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("rsa/evp_sign", BM_RsaSign, key_dir, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("rsa/RSA_sign", BM_RsaSign, key_dir, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("rsa/evp_verify", BM_RsaVerify, key_dir, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("rsa/RSA_verify", BM_RsaVerify, key_dir, false)
        ->Unit(benchmark::kMicrosecond);
    // The iteration count is fixed because a single key generation is slow and its time varies
    // with the search for primes.
    benchmark::RegisterBenchmark("rsa/keygen", BM_RsaKeygen)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(4);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }

  // The openssl children get an empty configuration: a machine's own (a provider, other
  // defaults) would change what the baselines measure.
  setenv("OPENSSL_CONF", "/dev/null", 1);
  // The process id keeps concurrent runs from sharing a directory.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kryptal_pkey_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string d = dir.string();
  // Everything is chained with &&, so the first failing step stops the rest and the one exit
  // status checked below covers all the keys.
  std::string cmd =
      "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" + d +
      "/rsa.pem' 2>/dev/null && openssl rsa -in '" + d + "/rsa.pem' -traditional -outform DER "
      "-out '" + d + "/rsa.der' 2>/dev/null";
  // Each DSA key takes three steps: domain parameters, a key from them, then DER. The resulting
  // dsa160.der and dsa256.der are the names LoadDsa builds from |q_bits|.
  for (const char *q_bits : {"160", "256"}) {
    const std::string base = d + "/dsa" + q_bits;
    cmd += " && openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 "
           "-pkeyopt dsa_paramgen_q_bits:" + std::string(q_bits) + " -out '" + base +
           "p.pem' 2>/dev/null && openssl genpkey -paramfile '" + base + "p.pem' -out '" +
           base + ".pem' 2>/dev/null && openssl dsa -in '" + base + ".pem' -outform DER -out '" +
           base + ".der' 2>/dev/null";
  }
  if (std::system(cmd.c_str()) != 0) {
    std::printf("openssl could not make the keys\n");
    return 1;
  }

  std::map<std::string, std::map<std::string, double>> ours;    // path -> op -> best ns
  std::map<std::string, std::map<std::string, double>> theirs;  // path -> op -> best rate
  for (int round = 0; round < 3; round++) {
    for (const auto &p : kPaths) {
      const auto ns = kryptal_bench::RunBenchChild(argv[0], p.setting, "'" + d + "'");
      for (const auto &[name, value] : ns) {
        auto it = ours[p.name].find(name);
        // The end test must come before it->second is read. Zero times are dropped, since they
        // would otherwise win as the fastest.
        if (value > 0 && (it == ours[p.name].end() || value < it->second)) {
          ours[p.name][name] = value;
        }
      }
      // Unsetting the variable, not merely leaving it alone, keeps a value inherited from the
      // caller's shell out of the "as probed" baseline.
      const std::string env = p.setting == nullptr
                                  ? "-u OPENSSL_ia32cap"
                                  : std::string("OPENSSL_ia32cap='") + p.setting + "'";
      for (const auto &[name, rate] : OpensslSpeed(env)) {
        // operator[] starts a missing entry at 0, so the first measured rate replaces it and later
        // rounds can only raise it.
        theirs[p.name][name] = std::max(theirs[p.name][name], rate);
      }
    }
  }
  std::filesystem::remove_all(dir);

  // Turns a time into a rate: with scale 1e6, 250 microseconds become 4000 per second. A missing
  // or zero time gives 0, which also avoids the division.
  auto rate = [](const std::map<std::string, double> &m, const std::string &name,
                 double scale) {
    auto it = m.find(name);
    return it == m.end() || it->second <= 0 ? 0.0 : scale / it->second;
  };
  std::printf("%-11s %-12s %12s %12s %7s\n", "path", "operation", "ours/s", "baseline/s",
              "ratio");
  for (const auto &p : kPaths) {
    const auto &o = ours[p.name];
    const auto &t = theirs[p.name];
    struct {
      const char *label, *bench, *openssl;
    } kVsOpenssl[] = {{"dh", "dh/compute", "dh"},
                      {"dsa sign", "dsa/sign", "dsa sign"},
                      {"dsa verify", "dsa/verify", "dsa verify"}};
    for (const auto &row : kVsOpenssl) {
      const double mine = rate(o, row.bench, 1e6);
      const double base = t.count(row.openssl) ? t.at(row.openssl) : 0;
      // Without a baseline the ratio prints as 0 and the row counts as missed, so a failed openssl
      // run cannot pass for a met target.
      std::printf("%-11s %-12s %12.0f %12.0f %7.2f  %s\n", p.name, row.label, mine, base,
                  base > 0 ? mine / base : 0, base > 0 && mine >= base ? "met" : "missed");
    }
    for (const char *op : {"sign", "verify"}) {
      const double evp = rate(o, std::string("rsa/evp_") + op, 1e6);
      const double raw = rate(o, std::string("rsa/RSA_") + op, 1e6);
      const std::string label = std::string("rsa ") + op;
      // The baseline column here is RSA_sign or RSA_verify from this library; openssl's rate is
      // only appended for reference. At 2000 direct operations per second the target needs at
      // least 1940 through the context.
      std::printf("%-11s %-12s %12.0f %12.0f %7.3f  %s (vs RSA_%s; openssl %.0f)\n", p.name,
                  label.c_str(), evp, raw, raw > 0 ? evp / raw : 0,
                  raw > 0 && evp >= 0.97 * raw ? "met" : "missed", op,
                  t.count(label) ? t.at(label) : 0);
    }
    const double short_dh = rate(o, "dh/compute_short", 1e6);
    const double base_dh = t.count("dh") ? t.at("dh") : 0;
    // Uses the same openssl rate as the "dh" row but carries no verdict.
    std::printf("%-11s %-12s %12.0f %12.0f %7.2f  (225-bit exponent, no q: openssl's work)\n",
                p.name, "dh short", short_dh, base_dh, base_dh > 0 ? short_dh / base_dh : 0);
    for (const char *op : {"sign", "verify"}) {
      std::printf("%-11s %-12s %12.0f %12s %7s  (q of 256 bits; openssl's row has 160)\n",
                  p.name, (std::string("dsa256 ") + op).c_str(),
                  rate(o, std::string("dsa/") + op + "_q256", 1e6), "", "");
    }
    for (const auto &[name, ms] : o) {
      // Matched by prefix because the library appends the fixed iteration count to the reported
      // name. The value is already in milliseconds, the unit this benchmark was registered with,
      // so it is printed unscaled.
      if (name.rfind("rsa/keygen", 0) == 0) {
        std::printf("%-11s %-12s %9.1f ms per key\n", p.name, "rsa keygen", ms);
      }
    }
  }
  return 0;
}
