/* The engine object: nothing but RSA and EC method overrides. */

#include <openssl/engine.h>

#include <openssl/err.h>
#include <openssl/mem.h>

/* Holds two method pointers that callers set and read back. ENGINE_new zeroes both, so a getter
   returns NULL until its setter has run. The tables are borrowed: ENGINE_free releases only the
   engine, so they must outlive its use. */
struct engine_st {
  const RSA_METHOD *rsa_method;
  const EC_KEY_METHOD *ec_method;
};

ENGINE *ENGINE_new(void) { return OPENSSL_zalloc(sizeof(ENGINE)); }

int ENGINE_free(ENGINE *engine) {
  OPENSSL_free(engine);
  return 1;
}

int ENGINE_set_RSA(ENGINE *engine, const RSA_METHOD *method) {
  if (engine == NULL) {
    OPENSSL_PUT_ERROR(ENGINE, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  engine->rsa_method = method;
  return 1;
}

const RSA_METHOD *ENGINE_get_RSA(const ENGINE *engine) {
  return engine == NULL ? NULL : engine->rsa_method;
}

int ENGINE_set_EC(ENGINE *engine, const EC_KEY_METHOD *method) {
  if (engine == NULL) {
    OPENSSL_PUT_ERROR(ENGINE, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  engine->ec_method = method;
  return 1;
}

const EC_KEY_METHOD *ENGINE_get_EC(const ENGINE *engine) {
  return engine == NULL ? NULL : engine->ec_method;
}

/* No engine registry exists here, so these calls have nothing to do. */
int ENGINE_register_all_complete(void) { return 1; }
void ENGINE_load_builtin_engines(void) {}
void ENGINE_register_all_ciphers(void) {}
void ENGINE_register_all_digests(void) {}
void ENGINE_cleanup(void) {}
