#ifndef KRYPTAL_HEADER_CRYPTO_H
#define KRYPTAL_HEADER_CRYPTO_H

#include <openssl/base.h>
#include <openssl/mem.h>
#include <openssl/thread.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Processor capability words, written once at load and only read afterwards. */
extern OPENSSL_EXPORT uint32_t OPENSSL_ia32cap_P[4];
extern OPENSSL_EXPORT uint8_t OPENSSL_cpucap_initialized;
OPENSSL_EXPORT void OPENSSL_cpuid_setup(void);

OPENSSL_EXPORT int CRYPTO_is_confidential_build(void);
OPENSSL_EXPORT int CRYPTO_has_asm(void);

#define OPENSSL_VERSION 0
#define OPENSSL_CFLAGS 1
#define OPENSSL_BUILT_ON 2
#define OPENSSL_PLATFORM 3
#define OPENSSL_DIR 4
#define SSLEAY_VERSION OPENSSL_VERSION

OPENSSL_EXPORT const char *OpenSSL_version(int which);
OPENSSL_EXPORT const char *SSLeay_version(int which);
OPENSSL_EXPORT unsigned long OpenSSL_version_num(void);
OPENSSL_EXPORT unsigned long SSLeay(void);
OPENSSL_EXPORT int kryptal_api_version_num(void);
OPENSSL_EXPORT const char *kryptal_version_string(void);

OPENSSL_EXPORT int OPENSSL_init_crypto(uint64_t opts, const OPENSSL_INIT_SETTINGS *settings);
OPENSSL_EXPORT int CRYPTO_malloc_init(void);
OPENSSL_EXPORT int OPENSSL_malloc_init(void);
OPENSSL_EXPORT void CRYPTO_library_init(void);
OPENSSL_EXPORT void OPENSSL_init(void);
OPENSSL_EXPORT void OPENSSL_cleanup(void);
OPENSSL_EXPORT void OPENSSL_load_builtin_modules(void);

OPENSSL_EXPORT int FIPS_mode(void);
OPENSSL_EXPORT int FIPS_mode_set(int on);
OPENSSL_EXPORT uint32_t FIPS_version(void);
OPENSSL_EXPORT const char *FIPS_module_name(void);
/* 1 unless the random generator's entropy source opts out of the CPU-jitter root. */
OPENSSL_EXPORT int FIPS_is_entropy_cpu_jitter(void);
/* Seeds the calling thread's random generator before a sandbox can restrict the process;
 * ends the process if that fails. */
OPENSSL_EXPORT void CRYPTO_pre_sandbox_init(void);
OPENSSL_EXPORT uint64_t FIPS_service_indicator_before_call(void);
OPENSSL_EXPORT uint64_t FIPS_service_indicator_after_call(void);
OPENSSL_EXPORT void KRYPTAL_FIPS_failure(const char *message);
/* Runs the known-answer tests of the approved algorithms; 1 when every result matched. A
 * failure is written to standard error. */
OPENSSL_EXPORT int KRYPTAL_self_test(void);

#if defined(__cplusplus)
}
#endif

#endif
