/* The FIPS set of key-operation methods, built once on first use. */

#include <openssl/thread.h>

#include "internal.h"

/* Gathers the nine operation tables into one static array; readers go through the accessor, whose
   CRYPTO_once call finishes the fill before any thread sees a slot. */
static struct fips_evp_pkey_methods fips_methods_storage;
static CRYPTO_once_t fips_methods_once = CRYPTO_ONCE_INIT;

/* Fills slots 0 to 8, exactly the FIPS_EVP_PKEY_METHODS entries the array holds. */
static void KRYPTAL_fips_evp_pkey_methods_init(void) {
  const EVP_PKEY_METHOD **m = fips_methods_storage.methods;
  m[0] = EVP_PKEY_rsa_pkey_meth();
  m[1] = EVP_PKEY_rsa_pss_pkey_meth();
  m[2] = EVP_PKEY_ec_pkey_meth();
  m[3] = EVP_PKEY_hkdf_pkey_meth();
  m[4] = EVP_PKEY_hmac_pkey_meth();
  m[5] = EVP_PKEY_ed25519_pkey_meth();
  m[6] = EVP_PKEY_kem_pkey_meth();
  m[7] = EVP_PKEY_pqdsa_pkey_meth();
  m[8] = EVP_PKEY_ed25519ph_pkey_meth();
}

const EVP_PKEY_METHOD *const *KRYPTAL_fips_evp_pkey_methods(void) {
  CRYPTO_once(&fips_methods_once, KRYPTAL_fips_evp_pkey_methods_init);
  return fips_methods_storage.methods;
}
