#ifndef KRYPTAL_CRYPTO_ASN1_INTERNAL_H
#define KRYPTAL_CRYPTO_ASN1_INTERNAL_H

#include <time.h>

#include <openssl/asn1.h>
#include <openssl/asn1t.h>

#include "../obj/internal.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* The largest string the library builds or reads (64 MiB). */
#define ASN1_STRING_MAX_LEN 0x4000000

/* Times: parse a string of the given type into |tm|. */
int asn1_utctime_to_tm(struct tm *tm, const ASN1_UTCTIME *d, int allow_timezone_offset);
int asn1_generalizedtime_to_tm(struct tm *tm, const ASN1_GENERALIZEDTIME *d);

/* Template helpers. */
void asn1_item_combine_free(ASN1_VALUE **pval, const ASN1_ITEM *it, int combine);
int asn1_item_ex_i2d_opt(ASN1_VALUE **pval, unsigned char **out, const ASN1_ITEM *it,
                         int tag, int aclass, int optional);
int asn1_get_choice_selector(ASN1_VALUE **pval, const ASN1_ITEM *it);
int asn1_set_choice_selector(ASN1_VALUE **pval, int value, const ASN1_ITEM *it);
ASN1_VALUE **asn1_get_field_ptr(ASN1_VALUE **pval, const ASN1_TEMPLATE *tt);
const ASN1_TEMPLATE *asn1_do_adb(ASN1_VALUE **pval, const ASN1_TEMPLATE *tt, int nullerr);
void asn1_refcount_set_one(ASN1_VALUE **pval, const ASN1_ITEM *it);
int asn1_refcount_dec_and_test_zero(ASN1_VALUE **pval, const ASN1_ITEM *it);
void asn1_enc_init(ASN1_VALUE **pval, const ASN1_ITEM *it);
void asn1_enc_free(ASN1_VALUE **pval, const ASN1_ITEM *it);
int asn1_enc_restore(int *len, unsigned char **out, ASN1_VALUE **pval, const ASN1_ITEM *it);
int asn1_enc_save(ASN1_VALUE **pval, const unsigned char *in, size_t inlen,
                  const ASN1_ITEM *it);
/* Empties an encoding cache so that the next encoding is computed from the members. */
OPENSSL_EXPORT void asn1_encoding_clear(ASN1_ENCODING *enc);

/* Strings. */
int asn1_is_printable(uint32_t value);
/* The character encoding (MBSTRING_*) of a string type's data, or -1 for the types that are
 * not text. */
int asn1_string_type_encoding(int type);
/* The encoded length of a BIT STRING's data and its count of unused bits. */
int asn1_bit_string_length(const ASN1_BIT_STRING *str, uint8_t *out_padding_bits);
OPENSSL_EXPORT int asn1_get_string_table_for_testing(const ASN1_STRING_TABLE **out_ptr,
                                                     size_t *out_len);

/* ANY values. */
void asn1_type_set0_string(ASN1_TYPE *a, ASN1_STRING *str);
const void *asn1_type_value_as_pointer(const ASN1_TYPE *a);
void asn1_type_cleanup(ASN1_TYPE *a);

#if defined(__cplusplus)
}
#endif

#endif
