#ifndef OMBREL_TESTS_CRT_KRYPTAL_RSA_TEST_UTIL_H
#define OMBREL_TESTS_CRT_KRYPTAL_RSA_TEST_UTIL_H

// Shared by the RSA tests: keys made by the openssl command (once per size and exponent in a
// process), their numbers read back through python3's cryptography, their PKCS #1 DER forms,
// and small file and error helpers.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/rsa.h>

#include "bn_test_util.h"
#include "test_util.h"

namespace kryptal_test {

struct RSADeleter {
  void operator()(RSA *rsa) const { RSA_free(rsa); }
};
using UniqueRSA = std::unique_ptr<RSA, RSADeleter>;

// The oldest queued error, and the queue emptied.
inline uint32_t TakeError() {
  const uint32_t err = ERR_get_error();
  ERR_clear_error();
  return err;
}

inline void WriteFile(const std::filesystem::path &path, const uint8_t *data, size_t len) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(len));
}

// One key made by `openssl genpkey`: its PEM file, the eight numbers in hexadecimal (n e d p q
// dmp1 dmq1 iqmp) and its RSAPrivateKey and RSAPublicKey DER forms written by openssl.
struct OpensslRsaKey {
  std::string pem;
  std::vector<std::string> numbers;
  std::vector<uint8_t> private_der, public_der;
};

// A folder removed with all it holds when the object goes.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string &name) : folder_(TempDir(name)) {}
  const std::filesystem::path &path() const { return folder_.path(); }

 private:
  TempFolder folder_;
};

// Keys are made once per run: a test that starts this program again in children names its own
// folder of keys in this variable, and the children read the keys made there instead of making
// new ones (which costs seconds per large key).
inline constexpr char kRsaKeyDirVariable[] = "KRYPTAL_TEST_RSA_KEYS";

inline const std::filesystem::path &RsaKeyDir() {
  static const std::filesystem::path dir = [] {
    if (const char *given = std::getenv(kRsaKeyDirVariable)) {
      return std::filesystem::path(given);
    }
    static ScratchDir scratch("rsa_keys");
    return scratch.path();
  }();
  return dir;
}

// The key of |bits| bits and public exponent |e|, made on first use; empty numbers when
// openssl or python3 failed.
inline const OpensslRsaKey &OpensslKey(int bits, unsigned long e) {
  static std::map<std::pair<int, unsigned long>, OpensslRsaKey> keys;
  auto found = keys.find({bits, e});
  if (found != keys.end()) {
    return found->second;
  }
  OpensslRsaKey &key = keys[{bits, e}];
  const auto base = RsaKeyDir() / ("key_" + std::to_string(bits) + "_" + std::to_string(e));
  key.pem = base.string() + ".pem";
  const std::string numbers_file = base.string() + ".numbers";
  if (std::filesystem::exists(numbers_file)) {
    // Made earlier in this run, by this process's parent.
    key.private_der = ReadFile(base.string() + ".der");
    key.public_der = ReadFile(base.string() + ".pub.der");
    std::ifstream in(numbers_file);
    std::vector<std::string> numbers(8);
    for (auto &v : numbers) {
      in >> v;
    }
    if (!numbers.back().empty()) {
      key.numbers = numbers;
    }
    return key;
  }
  int status = 0;
  RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) +
                 " -pkeyopt rsa_keygen_pubexp:" + std::to_string(e) + " -out '" + key.pem +
                 "' 2>&1",
             &status);
  if (status != 0) {
    return key;
  }
  RunCommand("openssl rsa -in '" + key.pem + "' -traditional -outform DER -out '" +
                 base.string() + ".der' 2>&1",
             &status);
  key.private_der = ReadFile(base.string() + ".der");
  RunCommand("openssl rsa -in '" + key.pem + "' -RSAPublicKey_out -outform DER -out '" +
                 base.string() + ".pub.der' 2>&1",
             &status);
  key.public_der = ReadFile(base.string() + ".pub.der");
  const std::string script =
      "from cryptography.hazmat.primitives import serialization as s\n"
      "k = s.load_pem_private_key(open('" + key.pem + "','rb').read(), None).private_numbers()\n"
      "print(' '.join('%X' % v for v in (k.public_numbers.n, k.public_numbers.e, k.d, k.p, "
      "k.q, k.dmp1, k.dmq1, k.iqmp)))\n";
  std::ofstream(base.string() + ".py") << script;
  std::istringstream out(RunCommand("/usr/bin/python3 '" + base.string() + ".py'", &status));
  if (status != 0) {
    return key;
  }
  std::vector<std::string> numbers(8);
  for (auto &v : numbers) {
    out >> v;
  }
  if (!numbers.back().empty()) {
    key.numbers = numbers;
    std::ofstream keep(numbers_file);
    for (const auto &v : numbers) {
      keep << v << "\n";
    }
  }
  return key;
}

// A record holding the given hexadecimal numbers (n e d p q dmp1 dmq1 iqmp; an empty text
// leaves that value absent), built without any check.
inline UniqueRSA KeyFromNumbers(const std::vector<std::string> &v) {
  UniqueRSA rsa(RSA_new());
  auto value = [&](size_t i) { return v[i].empty() ? nullptr : HexBN(v[i]).release(); };
  rsa->n = value(0);
  rsa->e = value(1);
  rsa->d = value(2);
  rsa->p = value(3);
  rsa->q = value(4);
  rsa->dmp1 = value(5);
  rsa->dmq1 = value(6);
  rsa->iqmp = value(7);
  return rsa;
}

}  // namespace kryptal_test

#endif
