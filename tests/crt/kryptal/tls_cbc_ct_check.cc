// Runs the TLS CBC record helpers on records, padding and lengths that valgrind's memcheck is
// told are undefined: a branch or a memory index that depends on them is reported as a use
// of an uninitialised value. Results are marked defined before they are checked. With the
// argument "control" it runs a padding check that does branch, which must be reported.

#include <cstdio>
#include <cstring>
#include <vector>

#include <valgrind/memcheck.h>

#include <openssl/cipher.h>
#include <openssl/digest.h>
#include <openssl/sha.h>

#include "cipher_extra/tls_cbc.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    g_failures++;
  }
}

template <typename T>
void Secret(T *p, size_t n = sizeof(T)) {
  VALGRIND_MAKE_MEM_UNDEFINED(p, n);
}

template <typename T>
void Public(T *p, size_t n = sizeof(T)) {
  VALGRIND_MAKE_MEM_DEFINED(p, n);
}

std::vector<uint8_t> Record(size_t data_len, size_t mac_len, uint8_t pad) {
  std::vector<uint8_t> r(data_len + mac_len + pad + 1);
  for (size_t i = 0; i < data_len + mac_len; i++) {
    r[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  for (size_t i = data_len + mac_len; i < r.size(); i++) {
    r[i] = pad;
  }
  return r;
}

void Padding() {
  for (uint8_t pad : {0, 5, 200, 255}) {
    auto rec = Record(40, 20, pad);
    Secret(rec.data(), rec.size());
    uint64_t ok = 0;
    size_t len = 0;
    int r = EVP_tls_cbc_remove_padding(&ok, &len, rec.data(), rec.size(), 16, 20);
    Public(&ok);
    Public(&len);
    Check(r == 1 && ok == ~uint64_t{0} && len == 60, "remove_padding");

    // The MAC from its secret position, with the record still secret.
    uint8_t mac[20];
    Secret(&len);
    EVP_tls_cbc_copy_mac(mac, 20, rec.data(), len, rec.size());
    Public(mac, sizeof(mac));
    Public(rec.data(), rec.size());
    Check(std::memcmp(mac, rec.data() + 40, 20) == 0, "copy_mac");
  }
}

void SecretSuffix() {
  std::vector<uint8_t> in(300, 0x61);
  for (size_t len : {size_t{0}, size_t{55}, size_t{200}, size_t{300}}) {
    SHA256_CTX a, b;
    SHA256_Init(&a);
    SHA256_Update(&a, "abc", 3);
    b = a;
    SHA256_Update(&a, in.data(), len);
    uint8_t want[32], got[32];
    SHA256_Final(want, &a);
    size_t secret_len = len;
    Secret(&secret_len);
    Secret(in.data(), in.size());
    int r = EVP_final_with_secret_suffix_sha256(&b, got, in.data(), secret_len, in.size());
    Public(got, sizeof(got));
    Public(in.data(), in.size());
    Check(r == 1 && std::memcmp(want, got, 32) == 0, "secret suffix sha256");
  }
}

void DigestRecord() {
  const uint8_t header[13] = {0, 0, 0, 0, 0, 0, 0, 1, 23, 3, 3, 0, 40};
  uint8_t key[64];
  std::memset(key, 0x0b, sizeof(key));
  for (const EVP_MD *md : {EVP_sha1(), EVP_sha256(), EVP_sha384()}) {
    auto rec = Record(40, 48, 100);
    uint8_t want[64], got[64];
    size_t want_len = 0, got_len = 0;
    EVP_tls_cbc_digest_record(md, want, &want_len, header, rec.data(), 40, rec.size(), key, 64);
    size_t data_len = 40;
    Secret(&data_len);
    Secret(rec.data(), rec.size());
    Secret(key, sizeof(key));
    int r = EVP_tls_cbc_digest_record(md, got, &got_len, header, rec.data(), data_len,
                                      rec.size(), key, 64);
    Public(got, sizeof(got));
    Public(rec.data(), rec.size());
    Public(key, sizeof(key));
    Check(r == 1 && got_len == want_len && std::memcmp(want, got, want_len) == 0,
          "digest_record");
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "control") == 0) {
    auto rec = Record(10, 20, 9);
    Secret(rec.data(), rec.size());
    volatile int n = 0;
    if (rec.back() > 4) {  // branches on the secret padding byte
      n = 1;
    }
    std::printf("control %d\n", n);
    return 0;
  }
  Padding();
  SecretSuffix();
  DigestRecord();
  if (g_failures == 0) {
    std::printf("CONSTTIME OK\n");
  }
  return g_failures == 0 ? 0 : 2;
}
