// Digest, HMAC and AES cipher throughput of kryptal against `openssl speed` measured in the
// same run.
// Each benchmark first runs `openssl speed` for its own algorithm and input size, right before
// its timed loop, so that both figures see the same machine load; it then reports
// "vs_openssl": kryptal's bytes per second divided by OpenSSL's (1.0 = as fast).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <openssl/cipher.h>
#include <openssl/crypto.h>
#include <openssl/digest.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace {

// Bytes per second of `openssl speed`, by its algorithm name and input size.
std::map<std::pair<std::string, size_t>, double> g_openssl;

// Runs `openssl speed` for one algorithm and input size (once per pair) and records its
// bytes per second.
double OpensslBytesPerSecond(const std::string &args, const std::string &name, size_t len) {
  auto it = g_openssl.find({name, len});
  if (it != g_openssl.end()) {
    return it->second;
  }
  double result = 0;
  std::string cmd =
      "openssl speed -mr -seconds 1 -bytes " + std::to_string(len) + " " + args + " 2>/dev/null";
  FILE *pipe = popen(cmd.c_str(), "r");
  if (pipe != nullptr) {
    char line[1024];
    while (fgets(line, sizeof(line), pipe) != nullptr) {
      std::string s(line);
      if (s.rfind("+F:", 0) != 0) {
        continue;
      }
      const size_t colon = s.rfind(':');
      result = std::stod(s.substr(colon + 1));
    }
    pclose(pipe);
  }
  g_openssl[{name, len}] = result;
  return result;
}

void Report(benchmark::State &state, double openssl_bps, size_t len) {
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(len);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  if (openssl_bps > 0) {
    state.counters["openssl_MBps"] = openssl_bps / 1e6;
    // A rate counter: (bytes / OpenSSL's bytes per second) per second of our run.
    state.counters["vs_openssl"] =
        benchmark::Counter(bytes / openssl_bps, benchmark::Counter::kIsRate);
  }
}

void BM_Digest(benchmark::State &state, const EVP_MD *(*md)(), const std::string &name) {
  const size_t len = static_cast<size_t>(state.range(0));
  const double openssl_bps = OpensslBytesPerSecond("-evp " + name, name, len);
  std::vector<uint8_t> in(len, 0x5a);
  uint8_t out[EVP_MAX_MD_SIZE];
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    // The same sequence `openssl speed -evp` times: init, update, final per message.
    EVP_DigestInit_ex(ctx, md(), nullptr);
    EVP_DigestUpdate(ctx, in.data(), len);
    EVP_DigestFinal_ex(ctx, out, nullptr);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  Report(state, openssl_bps, len);
}

void BM_HmacSha256(benchmark::State &state) {
  const size_t len = static_cast<size_t>(state.range(0));
  const double openssl_bps = OpensslBytesPerSecond("-hmac sha256", "hmac-sha256", len);
  std::vector<uint8_t> in(len, 0x5a);
  static const char kKey[] = "This is a key...";
  uint8_t out[EVP_MAX_MD_SIZE];
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  HMAC_Init_ex(&ctx, kKey, 16, EVP_sha256(), nullptr);
  for (auto _ : state) {
    // Restart with the same key, as `openssl speed -hmac` does.
    HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr);
    HMAC_Update(&ctx, in.data(), len);
    HMAC_Final(&ctx, out, nullptr);
    benchmark::DoNotOptimize(out);
  }
  HMAC_CTX_cleanup(&ctx);
  Report(state, openssl_bps, len);
}

// A cipher over one long message, one update per buffer, as `openssl speed -evp` times
// it; |decrypt| matches its -decrypt flag.
void BM_Cipher(benchmark::State &state, const EVP_CIPHER *(*cipher)(), const std::string &name,
               bool decrypt) {
  const size_t len = static_cast<size_t>(state.range(0));
  const double openssl_bps = OpensslBytesPerSecond(
      std::string(decrypt ? "-decrypt " : "") + "-evp " + name,
      name + (decrypt ? "-decrypt" : ""), len);
  std::vector<uint8_t> in(len, 0x5a), out(len + 32);
  static const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  static const uint8_t kIv[16] = {0};
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, cipher(), nullptr, kKey, kIv, decrypt ? 0 : 1);
  int out_len = 0;
  for (auto _ : state) {
    EVP_CipherUpdate(ctx, out.data(), &out_len, in.data(), static_cast<int>(len));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  Report(state, openssl_bps, len);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  std::fprintf(stderr, "capability words: %08x %08x %08x %08x%s\n", OPENSSL_ia32cap_P[0],
               OPENSSL_ia32cap_P[1], OPENSSL_ia32cap_P[2], OPENSSL_ia32cap_P[3],
               (OPENSSL_ia32cap_P[0] & (1u << 30)) ? "" :
               " (not Intel: SHA-512 runs the portable kernel; reported, no target)");

  for (int64_t len : {64, 16384}) {
    benchmark::RegisterBenchmark("SHA256", BM_Digest, EVP_sha256, std::string("sha256"))
        ->Arg(len);
    benchmark::RegisterBenchmark("SHA512", BM_Digest, EVP_sha512, std::string("sha512"))
        ->Arg(len);
    benchmark::RegisterBenchmark("SHA3_256", BM_Digest, EVP_sha3_256, std::string("sha3-256"))
        ->Arg(len);
    benchmark::RegisterBenchmark("HMAC_SHA256", BM_HmacSha256)->Arg(len);
  }
  // AES paths follow the capability words: run under OPENSSL_ia32cap=~0x0200020000000000 for
  // the bitsliced code; `openssl speed` runs under the same setting.
  for (int64_t len : {1024, 16384}) {
    benchmark::RegisterBenchmark("AES_128_CTR", BM_Cipher, EVP_aes_128_ctr,
                                 std::string("aes-128-ctr"), false)
        ->Arg(len);
    benchmark::RegisterBenchmark("AES_128_CBC_decrypt", BM_Cipher, EVP_aes_128_cbc,
                                 std::string("aes-128-cbc"), true)
        ->Arg(len);
    benchmark::RegisterBenchmark("AES_128_GCM", BM_Cipher, EVP_aes_128_gcm,
                                 std::string("aes-128-gcm"), false)
        ->Arg(len);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
