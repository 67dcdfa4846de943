#ifndef OMBREL_TESTS_CRT_KRYPTAL_BN_TEST_UTIL_H
#define OMBREL_TESTS_CRT_KRYPTAL_BN_TEST_UTIL_H

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/mem.h>

namespace kryptal_test {

struct BNDeleter {
  void operator()(BIGNUM *bn) const { BN_free(bn); }
};
struct BNCtxDeleter {
  void operator()(BN_CTX *ctx) const { BN_CTX_free(ctx); }
};
using UniqueBN = std::unique_ptr<BIGNUM, BNDeleter>;
using UniqueBNCtx = std::unique_ptr<BN_CTX, BNCtxDeleter>;

// A value from signed hexadecimal text ("-1F", "0").
inline UniqueBN HexBN(const std::string &hex) {
  BIGNUM *bn = nullptr;
  if (!BN_hex2bn(&bn, hex.c_str())) {
    return nullptr;
  }
  return UniqueBN(bn);
}

inline std::string BNHex(const BIGNUM *bn) {
  char *s = BN_bn2hex(bn);
  std::string out = s != nullptr ? s : "(null)";
  OPENSSL_free(s);
  return out;
}

// A value of exactly |width| words (the top words may be zero), random sign when |sign|.
inline UniqueBN RandomBN(std::mt19937_64 &rng, int width, bool sign, int zero_top = 0) {
  UniqueBN bn(BN_new());
  std::string bytes(static_cast<size_t>(width) * 8, '\0');
  for (int i = 0; i < width; i++) {
    uint64_t w = rng();
    // Mix in words of all ones and zeros, which catch carry faults.
    switch (rng() % 8) {
      case 0:
        w = 0;
        break;
      case 1:
        w = ~uint64_t{0};
        break;
      default:
        break;
    }
    if (i < zero_top) {
      w = 0;
    }
    for (int j = 0; j < 8; j++) {
      bytes[static_cast<size_t>(i) * 8 + j] = static_cast<char>(w >> (56 - 8 * j));
    }
  }
  BN_bin2bn(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), bn.get());
  if (sign && (rng() & 1)) {
    BN_set_negative(bn.get(), 1);
  }
  return bn;
}

// Everything written to |f|, which is then closed.
inline std::string ReadAllAndClose(FILE *f) {
  rewind(f);
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
    out.append(buf, n);
  }
  fclose(f);
  return out;
}

// The source file of the newest queued error.
inline std::string LastErrorFile() {
  const char *file = nullptr;
  int line = 0;
  ERR_peek_last_error_line(&file, &line);
  return file != nullptr ? file : "";
}

inline uint32_t LastError() {
  uint32_t err = ERR_peek_last_error();
  ERR_clear_error();
  return err;
}

// The value as signed hex read straight from the words, independent of the conversions under
// test; a negative zero prints as "-0" and fails an oracle.
inline std::string WordsHex(const BIGNUM *bn) {
  static const char kDigits[] = "0123456789abcdef";
  std::string digits;
  for (int i = bn->width - 1; i >= 0; i--) {
    for (int j = 60; j >= 0; j -= 4) {
      digits.push_back(kDigits[(bn->words[i] >> j) & 15]);
    }
  }
  const size_t nz = digits.find_first_not_of('0');
  digits = nz == std::string::npos ? "0" : digits.substr(nz);
  return (bn->negative ? "-" : "") + digits;
}

}  // namespace kryptal_test

#endif
