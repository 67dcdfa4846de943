/* Version answers, FIPS queries and the compatibility entry points. */

#include <openssl/crypto.h>

#include <stdio.h>
#include <stdlib.h>

#include <openssl/rand.h>

#include "internal.h"

/* Nearly everything here answers with a constant, so results do not depend on call order or on any
   shared state. The init and cleanup entry points do no work and may be called repeatedly or
   skipped as far as this code is concerned. The exceptions are CRYPTO_pre_sandbox_init, which
   draws random bytes, and KRYPTAL_FIPS_failure, which writes to stderr. */
#define KRYPTAL_VERSION_TEXT "KRYPTAL 5.15.0"

int CRYPTO_is_confidential_build(void) { return 0; }
int CRYPTO_has_asm(void) { return 1; }

const char *OpenSSL_version(int which) {
  switch (which) {
    case OPENSSL_VERSION:
      return KRYPTAL_VERSION_TEXT;
    case OPENSSL_CFLAGS:
      return "compiler: n/a";
    case OPENSSL_BUILT_ON:
      return "built on: n/a";
    case OPENSSL_PLATFORM:
      return "platform: n/a";
    case OPENSSL_DIR:
      return "OPENSSLDIR: n/a";
    default:
      return "not available";
  }
}

const char *SSLeay_version(int which) { return OpenSSL_version(which); }
unsigned long OpenSSL_version_num(void) { return OPENSSL_VERSION_NUMBER; }
unsigned long SSLeay(void) { return OPENSSL_VERSION_NUMBER; }
int kryptal_api_version_num(void) { return KRYPTAL_API_VERSION; }
const char *kryptal_version_string(void) { return KRYPTAL_VERSION_TEXT; }

int OPENSSL_init_crypto(uint64_t opts, const OPENSSL_INIT_SETTINGS *settings) {
  (void)opts;
  (void)settings;
  return 1;
}
int CRYPTO_malloc_init(void) { return 1; }
int OPENSSL_malloc_init(void) { return 1; }
void CRYPTO_library_init(void) {}
void OPENSSL_init(void) {}
void OPENSSL_cleanup(void) {}
void OPENSSL_load_builtin_modules(void) {}

int FIPS_mode(void) { return 0; }
/* Succeeds only for 0, the one mode FIPS_mode ever reports. */
int FIPS_mode_set(int on) { return on == 0; }
uint32_t FIPS_version(void) { return 0; }
const char *FIPS_module_name(void) { return "KRYPTAL"; }
uint64_t FIPS_service_indicator_before_call(void) { return 0; }
uint64_t FIPS_service_indicator_after_call(void) { return 1; }

/* The bytes are discarded; the point is the RAND_bytes call itself, and its failure ends the
   process because there is no return value to carry it. */
void CRYPTO_pre_sandbox_init(void) {
  uint8_t buf[10];
  if (RAND_bytes(buf, sizeof(buf)) != 1) {
    abort();
  }
}

void KRYPTAL_FIPS_failure(const char *message) {
  fprintf(stderr, "KRYPTAL FIPS failure caused by:\n%s\n", message);
  fflush(stderr);
}
