/* The lists of key-type records and of the key-operation methods outside the FIPS set. */

#include "../fipsmodule/evp/internal.h"
#include "internal.h"

/* Holds the tables through which key types and operation methods are found, and hands them out by
   pointer. This list has no closing NULL, so readers must stop at ASN1_EVP_PKEY_METHODS. */
static const EVP_PKEY_ASN1_METHOD *const asn1_evp_pkey_methods[ASN1_EVP_PKEY_METHODS] = {
    &rsa_asn1_meth,
    &rsa_pss_asn1_meth,
    &ec_asn1_meth,
    &dsa_asn1_meth,
    &ed25519_asn1_meth,
    &x25519_asn1_meth,
    &pqdsa_asn1_meth,
    &kem_asn1_meth,
    &hmac_asn1_meth,
    &dh_asn1_meth,
    &ed25519ph_asn1_meth,
};

const EVP_PKEY_ASN1_METHOD *const *KRYPTAL_non_fips_pkey_evp_asn1_methods(void) {
  return asn1_evp_pkey_methods;
}

/* The extra slot holds the closing NULL, so adding a method means raising
   NON_FIPS_EVP_PKEY_METHODS as well. */
static const EVP_PKEY_METHOD *const non_fips_pkey_evp_methods[NON_FIPS_EVP_PKEY_METHODS + 1] = {
    &x25519_pkey_meth,
    &dh_pkey_meth,
    &dsa_pkey_meth,
    NULL,
};

const EVP_PKEY_METHOD *const *KRYPTAL_non_fips_pkey_evp_methods(void) {
  return non_fips_pkey_evp_methods;
}
