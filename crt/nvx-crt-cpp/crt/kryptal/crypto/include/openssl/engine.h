/*
 * Declares a small container through which an application supplies its own RSA and EC key methods;
 * EC_KEY_new_method takes such an engine, so the overrides have to be set before keys are created
 * from it.
 */
#ifndef KRYPTAL_HEADER_ENGINE_H
#define KRYPTAL_HEADER_ENGINE_H

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* An engine only carries RSA and EC method overrides. */
OPENSSL_EXPORT ENGINE *ENGINE_new(void);
OPENSSL_EXPORT int ENGINE_free(ENGINE *engine);
OPENSSL_EXPORT int ENGINE_set_RSA(ENGINE *engine, const RSA_METHOD *method);
OPENSSL_EXPORT const RSA_METHOD *ENGINE_get_RSA(const ENGINE *engine);
OPENSSL_EXPORT int ENGINE_set_EC(ENGINE *engine, const EC_KEY_METHOD *method);
/* The registration calls below take no engine, so they cannot affect the methods stored in one. */
OPENSSL_EXPORT const EC_KEY_METHOD *ENGINE_get_EC(const ENGINE *engine);

OPENSSL_EXPORT int ENGINE_register_all_complete(void);
OPENSSL_EXPORT void ENGINE_load_builtin_engines(void);
OPENSSL_EXPORT void ENGINE_register_all_ciphers(void);
OPENSSL_EXPORT void ENGINE_register_all_digests(void);
OPENSSL_EXPORT void ENGINE_cleanup(void);

#define ENGINE_R_OPERATION_NOT_SUPPORTED 100

#if defined(__cplusplus)
}
#endif

#endif
