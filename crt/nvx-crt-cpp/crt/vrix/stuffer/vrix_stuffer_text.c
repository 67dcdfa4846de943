/*
 * Converts between stuffers and text: hex, base64 through OpenSSL's block functions, PEM blocks
 * and printf-style output, with small scanning helpers in between. The PEM reader combines these
 * layers: it finds the dashes and labels by scanning, collects body characters in a small chunk
 * and has each chunk decoded into the output. The read cursor carries the position from one helper
 * to the next, so what a helper does with it on failure matters to its callers. The private key
 * reader builds on this by rewinding and trying one label after another.
 */
#include "vrix/vrix_stuffer_text.h"

#include <openssl/base64.h>
#include <stdio.h>
#include <string.h>

#include "vrix/vrix_errno.h"
#include "vrix/vrix_mem.h"

/* ---- hex ---- */

static const char hex_digits[] = "0123456789abcdef";

/* Gives -1 for a character that is no hex digit, so callers must test the sign before combining
   digits. */
static int hex_value(uint8_t c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

int vrix_hex_digit(uint8_t value, uint8_t *digit)
{
    VRIX_ENSURE_REF(digit);
    VRIX_ENSURE(value < 16, VRIX_ERR_BAD_HEX);
    *digit = (uint8_t) hex_digits[value];
    return 0;
}

/* Writes two lowercase digits per byte, high half first, so the byte 175 becomes "af". */
int vrix_stuffer_write_hex(struct vrix_stuffer *s, const struct vrix_blob *b)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    VRIX_ENSURE_REF(b);
    uint32_t n = 0;
    VRIX_ENSURE((uint64_t) b->size * 2 <= UINT32_MAX, VRIX_ERR_INTEGER_OVERFLOW);
    n = b->size * 2;
    if (n == 0) {
        return 0;
    }
    /* Reserves the room but leaves the cursor alone; the digits go past it and become readable
       with the final skip. The output pointer must be taken after this call, as growth can move
       the buffer. */
    VRIX_GUARD(vrix_stuffer_reserve_space(s, n));
    uint8_t *out = s->blob.data + s->write_cursor;
    for (uint32_t i = 0; i < b->size; i++) {
        out[2 * i] = (uint8_t) hex_digits[b->data[i] >> 4];
        out[2 * i + 1] = (uint8_t) hex_digits[b->data[i] & 15];
    }
    return vrix_stuffer_skip_write(s, n);
}

/* The size of b decides how much is read: two characters per byte, leaving any further text
   unread. On a bad digit the cursor stays put, but b may already hold the bytes decoded before it. */
int vrix_stuffer_read_hex(struct vrix_stuffer *s, struct vrix_blob *b)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    VRIX_ENSURE_REF(b);
    if (b->size == 0) {
        return 0;
    }
    VRIX_ENSURE((uint64_t) b->size * 2 <= vrix_stuffer_data_available(s), VRIX_ERR_BAD_HEX);
    const uint8_t *in = s->blob.data + s->read_cursor;
    for (uint32_t i = 0; i < b->size; i++) {
        int hi = hex_value(in[2 * i]);
        int lo = hex_value(in[2 * i + 1]);
        VRIX_ENSURE(hi >= 0 && lo >= 0, VRIX_ERR_BAD_HEX);
        b->data[i] = (uint8_t) (hi << 4 | lo);
    }
    s->read_cursor += b->size * 2;
    return 0;
}

/* Reads a fixed width of two digits per byte, so "1f" gives 1 * 16 + 15 = 31. Neither the cursor
   nor *out changes on failure. */
static int read_hex_uint(struct vrix_stuffer *s, uint32_t bytes, uint64_t *out)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE(bytes <= 8, VRIX_ERR_SAFETY);
    VRIX_ENSURE(vrix_stuffer_data_available(s) >= bytes * 2, VRIX_ERR_BAD_HEX);
    uint64_t v = 0;
    const uint8_t *in = s->blob.data + s->read_cursor;
    for (uint32_t i = 0; i < bytes * 2; i++) {
        int d = hex_value(in[i]);
        VRIX_ENSURE(d >= 0, VRIX_ERR_BAD_HEX);
        v = v << 4 | (uint64_t) d;
    }
    s->read_cursor += bytes * 2;
    *out = v;
    return 0;
}

/* Fills the digits from the right, which keeps leading zeros: 10 in one byte gives "0a". The local
   array limits bytes to 8. */
static int write_hex_uint(struct vrix_stuffer *s, uint64_t value, uint32_t bytes)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    uint8_t digits[16];
    for (uint32_t i = 0; i < bytes * 2; i++) {
        digits[bytes * 2 - 1 - i] = (uint8_t) hex_digits[value & 15];
        value >>= 4;
    }
    return vrix_stuffer_write_bytes(s, digits, bytes * 2);
}

int vrix_stuffer_write_uint8_hex(struct vrix_stuffer *s, uint8_t u)
{
    return write_hex_uint(s, u, 1);
}

int vrix_stuffer_write_uint16_hex(struct vrix_stuffer *s, uint16_t u)
{
    return write_hex_uint(s, u, 2);
}

int vrix_stuffer_read_uint8_hex(struct vrix_stuffer *s, uint8_t *u)
{
    VRIX_ENSURE_REF(u);
    uint64_t v = 0;
    VRIX_GUARD(read_hex_uint(s, 1, &v));
    *u = (uint8_t) v;
    return 0;
}

int vrix_stuffer_read_uint16_hex(struct vrix_stuffer *s, uint16_t *u)
{
    VRIX_ENSURE_REF(u);
    uint64_t v = 0;
    VRIX_GUARD(read_hex_uint(s, 2, &v));
    *u = (uint16_t) v;
    return 0;
}

/* ---- base64 ---- */

bool vrix_is_base64_char(unsigned char c)
{
    /* Padding counts as a base64 character so that the PEM body loop keeps it and the last group
       stays four characters long. */
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
            || c == '=';
}

/* Encodes all unread bytes of in and consumes them. */
int vrix_stuffer_write_base64(struct vrix_stuffer *out, struct vrix_stuffer *in)
{
    VRIX_GUARD(vrix_stuffer_validate(out));
    VRIX_GUARD(vrix_stuffer_validate(in));
    uint32_t n = vrix_stuffer_data_available(in);
    if (n == 0) {
        return 0;
    }
    /* Each started group of three bytes gives four characters: n of 4 gives (4 + 2) / 3 * 4 = 8.
       The sum is done in 64 bits so that it cannot wrap before the check below. */
    uint64_t text_len = ((uint64_t) n + 2) / 3 * 4;
    VRIX_ENSURE(text_len + 1 <= UINT32_MAX, VRIX_ERR_INTEGER_OVERFLOW);
    VRIX_ENSURE_REF(in->blob.data);
    const uint8_t *src = in->blob.data + in->read_cursor;
    VRIX_GUARD(vrix_stuffer_skip_read(in, n));
    /* One byte more than the text is needed because EVP_EncodeBlock ends its output with a NUL.
       The final wipe takes that byte back. */
    VRIX_GUARD(vrix_stuffer_skip_write(out, (uint32_t) text_len + 1));
    uint8_t *dst = out->blob.data + out->write_cursor - text_len - 1;
    size_t written = EVP_EncodeBlock(dst, src, n);
    VRIX_ENSURE(written == text_len, VRIX_ERR_INVALID_BASE64);
    return vrix_stuffer_wipe_n(out, 1);
}

/* Decodes whole groups of four characters; with 10 unread, 8 are decoded to at most 6 bytes and 2
   stay unread. A decoding error returns with both cursors already moved. */
int vrix_stuffer_read_base64(struct vrix_stuffer *in, struct vrix_stuffer *out)
{
    VRIX_GUARD(vrix_stuffer_validate(in));
    VRIX_GUARD(vrix_stuffer_validate(out));
    uint32_t n = vrix_stuffer_data_available(in) / 4 * 4;
    if (n == 0) {
        return 0;
    }
    const uint8_t *src = in->blob.data + in->read_cursor;
    VRIX_GUARD(vrix_stuffer_skip_read(in, n));
    uint32_t decoded_len = n / 4 * 3;
    VRIX_GUARD(vrix_stuffer_skip_write(out, decoded_len));
    uint8_t *dst = out->blob.data + out->write_cursor - decoded_len;
    int decoded = EVP_DecodeBlock(dst, src, n);
    VRIX_ENSURE(decoded == (int) decoded_len, VRIX_ERR_INVALID_BASE64);
    /* EVP_DecodeBlock counts padding as zero bytes, so the length it returns is a multiple of
       three. For "QQ==" it writes 3 bytes, pad is 2, and the single byte 'A' remains. */
    uint32_t pad = (src[n - 1] == '=') + (src[n - 2] == '=');
    /* The padding bytes were never data: take them back as written. */
    if (pad > 0) {
        VRIX_GUARD(vrix_stuffer_wipe_n(out, pad));
    }
    return 0;
}

/* ---- text scanning ---- */

int vrix_stuffer_peek_char(struct vrix_stuffer *s, char *c)
{
    VRIX_GUARD(vrix_stuffer_read_uint8(s, (uint8_t *) c));
    /* Reached after a successful read, so the cursor is at least 1 and cannot wrap. */
    s->read_cursor--;
    return 0;
}

/* Consumes the text only on a full match. Too little data and a mismatch raise different errors,
   and both leave the cursor where it was. */
int vrix_stuffer_read_expected_str(struct vrix_stuffer *s, const char *expected)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    VRIX_ENSURE_REF(expected);
    size_t len = strlen(expected);
    if (len == 0) {
        return 0;
    }
    VRIX_ENSURE(len <= vrix_stuffer_data_available(s), VRIX_ERR_STUFFER_OUT_OF_DATA);
    VRIX_ENSURE(memcmp(s->blob.data + s->read_cursor, expected, len) == 0, VRIX_ERR_STUFFER_NOT_FOUND);
    s->read_cursor += (uint32_t) len;
    return 0;
}

/* Returns 0 on a match, like the reader it calls, so it must not be used as a truth value. */
int vrix_stuffer_peek_check_for_str(struct vrix_stuffer *s, const char *expected)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    uint32_t saved = s->read_cursor;
    int rc = vrix_stuffer_read_expected_str(s, expected);
    s->read_cursor = saved;
    return rc;
}

int vrix_stuffer_skip_whitespace(struct vrix_stuffer *s, uint32_t *skipped)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    uint32_t start = s->read_cursor;
    while (s->read_cursor < s->write_cursor) {
        uint8_t c = s->blob.data[s->read_cursor];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            break;
        }
        s->read_cursor++;
    }
    if (skipped != NULL) {
        *skipped = s->read_cursor - start;
    }
    return 0;
}

/* A missing target is not an error: the cursor goes to the end of the data and 0 is returned.
   Callers find out by asking whether anything is left to read. */
int vrix_stuffer_skip_to_char(struct vrix_stuffer *s, char target)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    uint32_t available = vrix_stuffer_data_available(s);
    if (available == 0) {
        return 0;
    }
    const uint8_t *start = s->blob.data + s->read_cursor;
    const uint8_t *hit = memchr(start, (unsigned char) target, available);
    s->read_cursor = hit ? s->read_cursor + (uint32_t) (hit - start) : s->write_cursor;
    return 0;
}

/* Stops after max matches even if more follow. If fewer than min are found it fails, but the
   cursor stays past those it took and *skipped has already been set. */
int vrix_stuffer_skip_expected_char(struct vrix_stuffer *s, char expected, uint32_t min, uint32_t max,
                                    uint32_t *skipped)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    VRIX_ENSURE(min <= max, VRIX_ERR_SAFETY);
    uint32_t count = 0;
    while (count < max && s->read_cursor < s->write_cursor && s->blob.data[s->read_cursor] == (uint8_t) expected) {
        s->read_cursor++;
        count++;
    }
    if (skipped != NULL) {
        *skipped = count;
    }
    VRIX_ENSURE(count >= min, VRIX_ERR_STUFFER_NOT_FOUND);
    return 0;
}

/* Leaves the cursor just after the first match. For "--" in "a-b--c", the first try compares "-b"
   and steps back to offset 2; the next try starts at offset 3, matches and ends at 5. */
int vrix_stuffer_skip_read_until(struct vrix_stuffer *s, const char *target)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    VRIX_ENSURE_REF(target);
    uint32_t len = (uint32_t) strlen(target);
    if (len == 0) {
        return 0;
    }
    while (vrix_stuffer_data_available(s) >= len) {
        VRIX_GUARD(vrix_stuffer_skip_to_char(s, target[0]));
        VRIX_GUARD(vrix_stuffer_skip_read(s, len));
        if (memcmp(s->blob.data + s->read_cursor - len, target, len) == 0) {
            return 0;
        }
        /* Steps back all but one character, so that a match overlapping the failed try is still
           found: "aab" in "aaab" begins at offset 1, inside the first three characters compared. */
        VRIX_GUARD(vrix_stuffer_rewind_read(s, len - 1));
    }
    return 0;
}

/* Measures the distance to the delimiter, returns to the start and lets vrix_stuffer_copy do the
   checks and the growth. The delimiter is consumed but not copied: "ab,cd" split at a comma gives
   "ab" and leaves the cursor on 'c'. Without a delimiter the rest of the input is copied. */
static int read_until_delimiter(struct vrix_stuffer *in, struct vrix_stuffer *out, char delim)
{
    VRIX_GUARD(vrix_stuffer_validate(in));
    VRIX_GUARD(vrix_stuffer_validate(out));
    uint32_t start = in->read_cursor;
    VRIX_GUARD(vrix_stuffer_skip_to_char(in, delim));
    uint32_t len = in->read_cursor - start;
    in->read_cursor = start;
    VRIX_GUARD(vrix_stuffer_copy(in, out, len));
    /* Nothing is left when the scan ran to the end, and then there is no delimiter to step over. */
    if (vrix_stuffer_data_available(in) > 0) {
        in->read_cursor++;
    }
    return 0;
}

int vrix_stuffer_read_line(struct vrix_stuffer *in, struct vrix_stuffer *out)
{
    VRIX_GUARD(read_until_delimiter(in, out, '\n'));
    /* Drops the carriage return of a CRLF line ending. The length check keeps an empty line from
       looking at a byte before the buffer. */
    if (vrix_stuffer_data_available(out) > 0 && out->blob.data[out->write_cursor - 1] == '\r') {
        out->write_cursor--;
    }
    return 0;
}

int vrix_stuffer_read_token(struct vrix_stuffer *in, struct vrix_stuffer *out, char delim)
{
    return read_until_delimiter(in, out, delim);
}

/* ---- PEM ---- */

#define PEM_DASH '-'
#define PEM_MIN_DASHES 2
#define PEM_MAX_DASHES 64
#define PEM_BEGIN "BEGIN "
#define PEM_END "END "
/* Must stay a multiple of four: the chunk is rewritten after each decode, which would throw away a
   leftover partial group. 64 characters decode to 48 bytes. */
#define PEM_BODY_CHUNK 64

/* Skips any text before the first pair of dashes, steps back over the pair and consumes the whole
   run, up to 64 dashes. */
static int pem_read_delimiter_chars(struct vrix_stuffer *pem)
{
    VRIX_ENSURE(vrix_stuffer_data_available(pem) >= PEM_MIN_DASHES, VRIX_ERR_INVALID_PEM);
    VRIX_GUARD(vrix_stuffer_skip_read_until(pem, "--"));
    VRIX_GUARD(vrix_stuffer_rewind_read(pem, 2));
    /* Counts the dashes itself, so this fails unless at least two really stand at the cursor,
       whatever the search before it returned. */
    return vrix_stuffer_skip_expected_char(pem, PEM_DASH, PEM_MIN_DASHES, PEM_MAX_DASHES, NULL);
}

/* Because dashes must follow the label directly, the label has to match in full: "PRIVATE KEY"
   matches neither "RSA PRIVATE KEY" nor a longer name that starts with it. */
static int pem_read_encapsulation_line(struct vrix_stuffer *pem, const char *marker, const char *label)
{
    VRIX_GUARD(pem_read_delimiter_chars(pem));
    VRIX_GUARD(vrix_stuffer_read_expected_str(pem, marker));
    VRIX_GUARD(vrix_stuffer_read_expected_str(pem, label));
    VRIX_GUARD(vrix_stuffer_skip_expected_char(pem, PEM_DASH, PEM_MIN_DASHES, PEM_MAX_DASHES, NULL));
    /* END and the next BEGIN written without a line break: leave dashes for the next block. */
    if (strcmp(marker, PEM_END) == 0 && vrix_stuffer_peek_check_for_str(pem, PEM_BEGIN) == 0) {
        /* Two dashes are the shortest run that the next call accepts, and the run just consumed
           had at least that many. */
        VRIX_GUARD(vrix_stuffer_rewind_read(pem, 2));
    }
    return vrix_stuffer_skip_whitespace(pem, NULL);
}

/* Appends the decoded body of one block to out and leaves pem after the END line and any
   whitespace, ready for a following block. On failure, out may already hold part of the body. */
int vrix_stuffer_data_from_pem(struct vrix_stuffer *pem, struct vrix_stuffer *out, const char *label)
{
    VRIX_GUARD(vrix_stuffer_validate(pem));
    VRIX_GUARD(vrix_stuffer_validate(out));
    VRIX_ENSURE_REF(label);
    VRIX_GUARD(pem_read_encapsulation_line(pem, PEM_BEGIN, label));

    uint8_t chunk_bytes[PEM_BODY_CHUNK];
    struct vrix_blob chunk_blob = { .data = chunk_bytes, .size = sizeof(chunk_bytes) };
    struct vrix_stuffer chunk;
    VRIX_GUARD(vrix_stuffer_init(&chunk, &chunk_blob));
    while (vrix_stuffer_data_available(pem) > 0) {
        uint8_t c = pem->blob.data[pem->read_cursor];
        /* A dash is not a base64 character, so it marks the end of the body. It is not consumed,
           since the END line parser must see the whole run; what is left in the chunk is decoded
           first. */
        if (c == PEM_DASH) {
            VRIX_GUARD(vrix_stuffer_read_base64(&chunk, out));
            return pem_read_encapsulation_line(pem, PEM_END, label);
        }
        pem->read_cursor++;
        /* Line breaks, and any other character outside the alphabet, are skipped. */
        if (!vrix_is_base64_char(c)) {
            continue;
        }
        /* The chunk is emptied only when another character needs the room, so the final
           characters, padding included, are still there when the dash arrives. */
        if (vrix_stuffer_space_remaining(&chunk) == 0) {
            VRIX_GUARD(vrix_stuffer_read_base64(&chunk, out));
            VRIX_GUARD(vrix_stuffer_rewrite(&chunk));
        }
        VRIX_GUARD(vrix_stuffer_write_uint8(&chunk, c));
    }
    VRIX_BAIL(VRIX_ERR_STUFFER_OUT_OF_DATA);
}

int vrix_stuffer_certificate_from_pem(struct vrix_stuffer *pem, struct vrix_stuffer *out)
{
    return vrix_stuffer_data_from_pem(pem, out, "CERTIFICATE");
}

int vrix_stuffer_crl_from_pem(struct vrix_stuffer *pem, struct vrix_stuffer *out)
{
    return vrix_stuffer_data_from_pem(pem, out, "X509 CRL");
}

int vrix_stuffer_dhparams_from_pem(struct vrix_stuffer *pem, struct vrix_stuffer *out)
{
    return vrix_stuffer_data_from_pem(pem, out, "DH PARAMETERS");
}

/* Tries the labels in turn and reports the key type through *type. Rewinding goes to offset 0, not
   to where the call began, so the key block has to be found from the start of pem. */
int vrix_stuffer_private_key_from_pem(struct vrix_stuffer *pem, struct vrix_stuffer *out, int *type)
{
    VRIX_GUARD(vrix_stuffer_validate(pem));
    VRIX_GUARD(vrix_stuffer_validate(out));
    VRIX_ENSURE_REF(type);
    if (vrix_stuffer_data_from_pem(pem, out, "RSA PRIVATE KEY") == 0) {
        *type = VRIX_PKEY_TYPE_RSA_NID;
        return 0;
    }
    VRIX_GUARD(vrix_stuffer_reread(pem));
    VRIX_GUARD(vrix_stuffer_reread(out));
    /* An EC key may be preceded by a parameters block. If there is one, the cursor stays after it
       and the key is looked for there; otherwise the search goes back to the start. */
    if (vrix_stuffer_data_from_pem(pem, out, "EC PARAMETERS") != 0) {
        VRIX_GUARD(vrix_stuffer_reread(pem));
    }
    /* Discards the decoded parameters, so that out holds nothing but the key. */
    VRIX_GUARD(vrix_stuffer_wipe(out));
    if (vrix_stuffer_data_from_pem(pem, out, "EC PRIVATE KEY") == 0) {
        *type = VRIX_PKEY_TYPE_EC_NID;
        return 0;
    }
    VRIX_GUARD(vrix_stuffer_reread(pem));
    VRIX_GUARD(vrix_stuffer_reread(out));
    if (vrix_stuffer_data_from_pem(pem, out, "PRIVATE KEY") == 0) {
        *type = VRIX_PKEY_TYPE_RSA_NID;
        return 0;
    }
    VRIX_BAIL(VRIX_ERR_INVALID_PEM);
}

/* Tells whether a run of at least two dashes can be found ahead; it does not check the marker or
   the label. */
bool vrix_stuffer_has_pem_encapsulated_block(struct vrix_stuffer *pem)
{
    if (vrix_stuffer_validate(pem) < 0) {
        return false;
    }
    /* A copy of the struct has its own cursors but shares the bytes, so the search does not move
       the caller's position. */
    struct vrix_stuffer copy = *pem;
    if (vrix_stuffer_data_available(&copy) < PEM_MIN_DASHES) {
        vrix_raise_at(VRIX_ERR_INVALID_PEM, VRIX_LOCATION);
        return false;
    }
    return pem_read_delimiter_chars(&copy) == 0;
}

/* ---- strings and formatting ---- */

int vrix_stuffer_alloc_ro_from_string(struct vrix_stuffer *s, const char *str)
{
    VRIX_ENSURE_REF(s);
    VRIX_ENSURE_REF(str);
    size_t len = strlen(str);
    VRIX_ENSURE(len < UINT32_MAX, VRIX_ERR_INTEGER_OVERFLOW);
    /* Allocates one byte more than the text, yet only the text is written, so that byte is not
       part of the readable data. The check above keeps the addition from wrapping. */
    VRIX_GUARD(vrix_stuffer_alloc(s, (uint32_t) len + 1));
    return vrix_stuffer_write_bytes(s, (const uint8_t *) str, (uint32_t) len);
}

/* Wraps the caller's memory without copying it, so data must outlive the stuffer. */
int vrix_stuffer_init_ro_from_string(struct vrix_stuffer *s, uint8_t *data, uint32_t length)
{
    VRIX_ENSURE_REF(s);
    VRIX_ENSURE_REF(data);
    struct vrix_blob b;
    VRIX_GUARD(vrix_blob_init(&b, data, length));
    return vrix_stuffer_init_written(s, &b);
}

/* Formats twice: once to measure, once into the stuffer. For "%d" with 42 the length is 2, three
   bytes are reserved for the text and its NUL, and taking back the last one leaves "42". */
int vrix_stuffer_vprintf(struct vrix_stuffer *s, const char *format, va_list ap)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    VRIX_ENSURE_REF(format);
    va_list measure;
    /* vsnprintf uses up the list it is given, so each pass needs its own copy. */
    va_copy(measure, ap);
    int len = vsnprintf(NULL, 0, format, measure);
    va_end(measure);
    VRIX_ENSURE(len >= 0 && len != INT32_MAX, VRIX_ERR_SAFETY);

    unsigned previously_tainted = s->tainted;
    char *dst = vrix_stuffer_raw_write(s, (uint32_t) len + 1);
    VRIX_ENSURE_REF(dst);
    /* The raw pointer does not leave this function, so the taint set by the raw write is undone;
       otherwise later output could no longer grow the stuffer. A taint that was there before is
       kept. */
    s->tainted = previously_tainted;

    va_list format_args;
    va_copy(format_args, ap);
    int written = vsnprintf(dst, (size_t) len + 1, format, format_args);
    va_end(format_args);
    if (written != len) {
        VRIX_GUARD(vrix_stuffer_wipe_n(s, (uint32_t) len + 1));
        VRIX_BAIL(VRIX_ERR_SAFETY);
    }
    return vrix_stuffer_wipe_n(s, 1);
}

int vrix_stuffer_printf(struct vrix_stuffer *s, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int rc = vrix_stuffer_vprintf(s, format, ap);
    va_end(ap);
    return rc;
}
