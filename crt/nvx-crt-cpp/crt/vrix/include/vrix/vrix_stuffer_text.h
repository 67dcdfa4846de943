/* Text forms on stuffers: hex, base64, PEM, scanners and printf. */
#ifndef VRIX_STUFFER_TEXT_H
#define VRIX_STUFFER_TEXT_H

#include <stdarg.h>

#include "vrix/vrix_stuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Converts between text and bytes on ordinary stuffers, so text and binary calls can be mixed on
   one stream. PEM reading builds on the rest: scanners find the marker lines, base64 decoding
   turns the body into bytes, and the result lands in a second stuffer. The private-key reader also
   reports a key type through an int. */
#define VRIX_PKEY_TYPE_RSA_NID 6
#define VRIX_PKEY_TYPE_EC_NID 408

int vrix_hex_digit(uint8_t value, uint8_t *digit);
/* Each byte takes two characters, so a 32-byte blob needs 64 characters of space. */
int vrix_stuffer_write_hex(struct vrix_stuffer *s, const struct vrix_blob *b);
/* The size of `b` sets how much is read: 16 bytes consume 32 characters. */
int vrix_stuffer_read_hex(struct vrix_stuffer *s, struct vrix_blob *b);
int vrix_stuffer_write_uint8_hex(struct vrix_stuffer *s, uint8_t u);
int vrix_stuffer_write_uint16_hex(struct vrix_stuffer *s, uint16_t u);
int vrix_stuffer_read_uint8_hex(struct vrix_stuffer *s, uint8_t *u);
int vrix_stuffer_read_uint16_hex(struct vrix_stuffer *s, uint16_t *u);

bool vrix_is_base64_char(unsigned char c);
/* The output comes first here but second in vrix_stuffer_read_base64. Both arguments have the same
   type, so a swap still compiles. Padded output takes 4 characters for every 3 bytes begun: 32
   bytes give 44. */
int vrix_stuffer_write_base64(struct vrix_stuffer *out, struct vrix_stuffer *in);
int vrix_stuffer_read_base64(struct vrix_stuffer *in, struct vrix_stuffer *out);

/* `label` is the text that follows BEGIN and END in the marker lines, such as CERTIFICATE. */
int vrix_stuffer_data_from_pem(struct vrix_stuffer *pem, struct vrix_stuffer *out, const char *label);
int vrix_stuffer_certificate_from_pem(struct vrix_stuffer *pem, struct vrix_stuffer *out);
int vrix_stuffer_crl_from_pem(struct vrix_stuffer *pem, struct vrix_stuffer *out);
int vrix_stuffer_dhparams_from_pem(struct vrix_stuffer *pem, struct vrix_stuffer *out);
int vrix_stuffer_private_key_from_pem(struct vrix_stuffer *pem, struct vrix_stuffer *out, int *type);
bool vrix_stuffer_has_pem_encapsulated_block(struct vrix_stuffer *pem);

int vrix_stuffer_peek_char(struct vrix_stuffer *s, char *c);
int vrix_stuffer_read_expected_str(struct vrix_stuffer *s, const char *expected);
/* Looks without consuming, so a caller can try another string at the same position;
   vrix_stuffer_read_expected_str moves past the match. */
int vrix_stuffer_peek_check_for_str(struct vrix_stuffer *s, const char *expected);
int vrix_stuffer_skip_whitespace(struct vrix_stuffer *s, uint32_t *skipped);
int vrix_stuffer_skip_to_char(struct vrix_stuffer *s, char target);
int vrix_stuffer_skip_expected_char(struct vrix_stuffer *s, char expected, uint32_t min, uint32_t max,
                                    uint32_t *skipped);
int vrix_stuffer_skip_read_until(struct vrix_stuffer *s, const char *target);
int vrix_stuffer_read_line(struct vrix_stuffer *in, struct vrix_stuffer *out);
int vrix_stuffer_read_token(struct vrix_stuffer *in, struct vrix_stuffer *out, char delim);

/* Allocates, so the stuffer must be freed afterwards. The init form below works on the caller's
   memory, which has to outlive the stuffer. */
int vrix_stuffer_alloc_ro_from_string(struct vrix_stuffer *s, const char *str);
int vrix_stuffer_init_ro_from_string(struct vrix_stuffer *s, uint8_t *data, uint32_t length);
/* `ap` is used up by the call; a caller that needs the arguments again takes a va_copy first. */
int vrix_stuffer_vprintf(struct vrix_stuffer *s, const char *format, va_list ap);
int vrix_stuffer_printf(struct vrix_stuffer *s, const char *format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif
