#ifndef OMBREL_TESTS_CRT_KRYPTAL_AES_UTIL_H
#define OMBREL_TESTS_CRT_KRYPTAL_AES_UTIL_H

// Helpers shared by the AES, mode, GCM and cipher-context tests: forcing an AES path
// through the capability words, and the outside oracles run in their own processes.

#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace kryptal_test {

inline bool HasAesNi() { return (OPENSSL_ia32cap_P[1] & (1u << 25)) != 0; }

// The processor (and its operating system) can run the wide-vector GCM: AVX-512 F, DQ, BW
// and VL with VAES and VPCLMULQDQ. The library reports AVX512F only on request, so this
// asks the processor itself.
inline bool CpuHasAvx512Gcm() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("vaes") && __builtin_cpu_supports("vpclmulqdq") &&
         __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
}

// One AES implementation forced for the lifetime of the object; the capability words are
// restored afterwards.
enum class AesPath { kAesNi, kVpaes, kBitsliced };

inline const char *PathName(AesPath p) {
  return p == AesPath::kAesNi ? "aes-ni" : p == AesPath::kVpaes ? "vpaes" : "bitsliced";
}

class ForcePath {
 public:
  explicit ForcePath(AesPath path) {
    std::memcpy(saved_, OPENSSL_ia32cap_P, sizeof(saved_));
    if (path == AesPath::kBitsliced) {
      OPENSSL_ia32cap_P[1] &= ~((1u << 25) | (1u << 9));
    } else if (path == AesPath::kVpaes) {
      OPENSSL_ia32cap_P[1] &= ~(1u << 25);
      OPENSSL_ia32cap_P[1] |= 1u << 9;
    }
  }
  ~ForcePath() { std::memcpy(OPENSSL_ia32cap_P, saved_, sizeof(saved_)); }
  ForcePath(const ForcePath &) = delete;
  ForcePath &operator=(const ForcePath &) = delete;

 private:
  uint32_t saved_[4];
};

// The paths this processor can run: the bitsliced one always, the vector-permutation one
// wherever SSSE3 is present.
inline std::vector<AesPath> AvailablePaths() {
  std::vector<AesPath> paths;
  if (HasAesNi()) {
    paths.push_back(AesPath::kAesNi);
  }
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) {
    paths.push_back(AesPath::kVpaes);
  }
  paths.push_back(AesPath::kBitsliced);
  return paths;
}

// Runs `openssl enc` (encryption) over |in|; the arguments are hex strings and a fixed
// cipher name, never outside text.
inline std::vector<uint8_t> OpensslEnc(const std::string &cipher, const std::vector<uint8_t> &key,
                                       const std::vector<uint8_t> &iv,
                                       const std::vector<uint8_t> &in, bool nopad, bool *ok) {
  static int counter = 0;
  auto dir = TempDir("enc");
  auto in_path = dir / ("in" + std::to_string(counter));
  auto out_path = dir / ("out" + std::to_string(counter));
  counter++;
  WriteFile(in_path, in);
  std::string cmd = "openssl enc -" + cipher + " -K " + Hex(key);
  if (!iv.empty()) {
    cmd += " -iv " + Hex(iv);
  }
  if (nopad) {
    cmd += " -nopad";
  }
  cmd += " -in '" + in_path.string() + "' -out '" + out_path.string() + "' 2>&1";
  int status = 0;
  RunCommand(cmd, &status);
  *ok = status == 0;
  auto out = ReadFile(out_path);
  std::filesystem::remove(in_path);
  std::filesystem::remove(out_path);
  return out;
}

// Runs a python3 script with the `cryptography` package, feeding it |input| on standard
// input, and returns its standard output.
inline std::string RunPython(const std::string &script, const std::string &input, int *status) {
  static int counter = 0;
  auto dir = TempDir("py");
  auto script_path = dir / ("s" + std::to_string(counter) + ".py");
  auto in_path = dir / ("i" + std::to_string(counter));
  counter++;
  {
    std::ofstream f(script_path);
    f << script;
  }
  {
    std::ofstream f(in_path);
    f << input;
  }
  std::string out = RunCommand("/usr/bin/python3 '" + script_path.string() + "' < '" +
                                   in_path.string() + "' 2>&1",
                               status);
  std::filesystem::remove(script_path);
  std::filesystem::remove(in_path);
  return out;
}

}  // namespace kryptal_test

#endif
