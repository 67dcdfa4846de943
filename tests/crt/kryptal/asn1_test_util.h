#ifndef OMBREL_TESTS_CRT_KRYPTAL_ASN1_TEST_UTIL_H
#define OMBREL_TESTS_CRT_KRYPTAL_ASN1_TEST_UTIL_H

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_util.h"

namespace kryptal_test {

// Single-quotes |s| for the shell.
inline std::string ShellQuote(const std::string &s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The DER that `openssl asn1parse` generates from a -genstr text or, with |is_conf|, from a
// -genconf configuration; empty when openssl refuses.
inline std::vector<uint8_t> OpensslGenerate(const std::string &text, bool is_conf) {
  auto dir = TempDir("asn1gen");
  auto out = dir / "out.der";
  std::string source = ShellQuote(text);
  if (is_conf) {
    WriteFile(dir / "gen.cnf", std::vector<uint8_t>(text.begin(), text.end()));
    source = ShellQuote((dir / "gen.cnf").string());
  }
  int status;
  RunCommand(std::string("openssl asn1parse ") + (is_conf ? "-genconf " : "-genstr ") + source +
                 " -noout -out " + ShellQuote(out.string()) + " 2>/dev/null",
             &status);
  std::vector<uint8_t> der;
  if (status == 0) {
    der = ReadFile(out);
  }
  return der;
}

inline std::vector<uint8_t> OpensslGenstr(const std::string &spec) {
  return OpensslGenerate(spec, false);
}

inline std::vector<uint8_t> OpensslGenconf(const std::string &conf) {
  return OpensslGenerate(conf, true);
}

// Encodes with an i2d function into a vector; {} on failure.
template <typename T, typename I2D>
std::vector<uint8_t> Der(const T *obj, I2D i2d) {
  uint8_t *buf = nullptr;
  int len = i2d(obj, &buf);
  if (len < 0 || buf == nullptr) {
    return {};
  }
  std::vector<uint8_t> out(buf, buf + len);
  OPENSSL_free(buf);
  return out;
}

// The packed code of the earliest error on the queue, and clears the queue.
inline uint32_t TakeFirstError() {
  uint32_t err = ERR_get_error();
  ERR_clear_error();
  return err;
}

}  // namespace kryptal_test

#endif
