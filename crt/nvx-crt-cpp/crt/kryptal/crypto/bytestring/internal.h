#ifndef KRYPTAL_CRYPTO_BYTESTRING_INTERNAL_H
#define KRYPTAL_CRYPTO_BYTESTRING_INTERNAL_H

#include <openssl/bytestring.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* The element reader behind the public ones; |universal_tag_ok| lets the end-of-contents
 * tag [UNIVERSAL 0] through for the template decoder's framing. */
int cbs_get_any_asn1_element(CBS *cbs, CBS *out, CBS_ASN1_TAG *out_tag,
                             size_t *out_header_len, int *out_ber_found,
                             int *out_indefinite, int ber_ok, int universal_tag_ok);

/* One character in the named encoding; 0 on malformed input or a value that is not a
 * valid code point. */
int cbs_get_utf8(CBS *cbs, uint32_t *out);
int cbs_get_latin1(CBS *cbs, uint32_t *out);
int cbs_get_ucs2_be(CBS *cbs, uint32_t *out);
int cbs_get_utf32_be(CBS *cbs, uint32_t *out);
int cbs_is_valid_code_point(uint32_t cp);

size_t cbb_get_utf8_len(uint32_t u);
int cbb_add_utf8(CBB *cbb, uint32_t u);
int cbb_add_latin1(CBB *cbb, uint32_t u);
int cbb_add_ucs2_be(CBB *cbb, uint32_t u);
int cbb_add_utf32_be(CBB *cbb, uint32_t u);

#if defined(__cplusplus)
}
#endif

#endif
