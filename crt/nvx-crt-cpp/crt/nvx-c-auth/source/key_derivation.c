/*
 * Turns a set of credentials into a P-256 signing key, with the same credentials giving the same
 * key each time. The secret, behind a fixed prefix, keys an HMAC-SHA256 over a fixed input that
 * carries the access key id and a counter. Each HMAC output is a candidate: the constant-time
 * compare checks it against an upper bound, and the first one within the bound is raised by one
 * and becomes the private scalar. A candidate above the bound is dropped and the next counter
 * value is tried. Buffers that held key material are wiped on the way out, whether or not a key
 * was made.
 */
#include <nvx/auth/private/key_derivation.h>

#include <nvx/auth/credentials.h>
#include <nvx/cal/ecc.h>
#include <nvx/cal/hmac.h>
#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/error.h>

static const struct nvx_byte_cursor s_secret_buffer_prefix_s = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("NVX4A");
static const uint8_t s_1_as_four_bytes_be_s[] = {0x00, 0x00, 0x00, 0x01};
static const struct nvx_byte_cursor s_label = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("NVX4-ECDSA-P256-SHA256");
static const uint8_t s_256_as_four_bytes_be_s[] = {0x00, 0x00, 0x01, 0x00};
/* The largest candidate that is accepted, most significant byte first. It has 32 bytes like the
   HMAC output, because the compare rejects operands of different length. */
static const uint8_t s_n_minus_2[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x4F,
};

/* The loop counter is a uint8_t, so a limit of 255 would make the loop test true for every value
   and let the counter wrap to 0. */
#define MAX_KEY_DERIVATION_COUNTER_VALUE 254

/* Sets the result to 1, 0 or -1 for lhs above, equal to or below rhs, reading both as big-endian
   numbers. On unequal lengths it raises an error and leaves the result unwritten. */
int nvx_be_bytes_compare_constant_time(
    const struct nvx_byte_buf *lhs_raw_be_bigint,
    const struct nvx_byte_buf *rhs_raw_be_bigint,
    int *comparison_result) {
    NVX_FATAL_PRECONDITION(nvx_byte_buf_is_valid(lhs_raw_be_bigint));
    NVX_FATAL_PRECONDITION(nvx_byte_buf_is_valid(rhs_raw_be_bigint));
    size_t length = lhs_raw_be_bigint->len;
    if (length != rhs_raw_be_bigint->len) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    /* Every byte is visited; the flags change by masks, never by branches on the data. */
    volatile uint8_t greater = 0;
    /* Stays 1 while all bytes so far matched, so the first differing byte decides the order. */
    volatile uint8_t equal = 1;
    for (size_t i = 0; i < length; ++i) {
        int32_t lhs = lhs_raw_be_bigint->buffer[i];
        int32_t rhs = rhs_raw_be_bigint->buffer[i];
        /* The top bit of rhs - lhs is set when lhs is larger: 3 - 5 gives 0xFFFFFFFE, shifted to
           1, while 5 - 3 gives 2, shifted to 0. */
        uint8_t lhs_greater = (uint8_t)(((uint32_t)(rhs - lhs)) >> 31);
        /* Equal bytes XOR to 0, and 0 - 1 wraps to 0xFFFFFFFF, which shifts to 1. A difference is
           at most 255, so its top bit stays clear. */
        uint8_t same = (uint8_t)((((uint32_t)(lhs ^ rhs)) - 1) >> 31);
        /* Must come before equal is updated, since here equal still speaks of the earlier bytes. */
        greater |= (uint8_t)(equal & lhs_greater);
        equal &= same;
    }
    *comparison_result = (int)greater - (int)((uint8_t)(1 - greater) & (uint8_t)(1 - equal));
    return NVX_OP_SUCCESS;
}

/* Works from the last byte to the first and visits each one even when the carry is 0. For 0x01FF
   the last byte becomes 0x00 with carry 1, then the first becomes 0x02. All bytes 0xFF would wrap
   to zero. */
void nvx_be_bytes_add_one_constant_time(struct nvx_byte_buf *raw_be_bigint) {
    NVX_FATAL_PRECONDITION(nvx_byte_buf_is_valid(raw_be_bigint));
    uint32_t carry = 1;
    for (size_t i = raw_be_bigint->len; i > 0; --i) {
        uint32_t sum = (uint32_t)raw_be_bigint->buffer[i - 1] + carry;
        raw_be_bigint->buffer[i - 1] = (uint8_t)sum;
        carry = sum >> 8;
    }
}

struct nvx_ecc_key_pair *nvx_ecc_key_pair_new_ecdsa_p256_key_from_nvx_credentials(
    struct nvx_allocator *allocator,
    const struct nvx_credentials *credentials) {
    if (allocator == NULL || credentials == NULL) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_byte_cursor access_key_id = nvx_credentials_get_access_key_id(credentials);
    struct nvx_byte_cursor secret = nvx_credentials_get_secret_access_key(credentials);

    struct nvx_ecc_key_pair *key_pair = NULL;
    struct nvx_byte_buf hmac_key;
    struct nvx_byte_buf fixed_input;
    struct nvx_byte_buf k0;
    struct nvx_byte_buf d;
    /* Zeroed first because a failed init below jumps to the clean-up with the later buffers still
       untouched. */
    NVX_ZERO_STRUCT(hmac_key);
    NVX_ZERO_STRUCT(fixed_input);
    NVX_ZERO_STRUCT(k0);
    NVX_ZERO_STRUCT(d);
    /* The 32 extra bytes of fixed_input are its fixed parts: 4 + 22 for the label + 1 + 1 for the
       counter + 4. */
    if (nvx_byte_buf_init(&hmac_key, allocator, s_secret_buffer_prefix_s.len + secret.len) ||
        nvx_byte_buf_init(&fixed_input, allocator, access_key_id.len + 32) ||
        nvx_byte_buf_init(&k0, allocator, 32) || nvx_byte_buf_init(&d, allocator, 32)) {
        goto done;
    }
    nvx_byte_buf_write_from_whole_cursor(&hmac_key, s_secret_buffer_prefix_s);
    nvx_byte_buf_write_from_whole_cursor(&hmac_key, secret);
    struct nvx_byte_cursor key_cursor = nvx_byte_cursor_from_buf(&hmac_key);
    struct nvx_byte_buf n_minus_2 = nvx_byte_buf_from_array(s_n_minus_2, sizeof(s_n_minus_2));

    for (uint8_t counter = 1; counter <= MAX_KEY_DERIVATION_COUNTER_VALUE; ++counter) {
        nvx_byte_buf_reset(&fixed_input, false);
        if (nvx_byte_buf_append_dynamic(
                &fixed_input, &(struct nvx_byte_cursor){.ptr = (uint8_t *)s_1_as_four_bytes_be_s, .len = 4}) ||
            nvx_byte_buf_append_dynamic(&fixed_input, &s_label) ||
            nvx_byte_buf_append_byte_dynamic(&fixed_input, 0x00) ||
            nvx_byte_buf_append_dynamic(&fixed_input, &access_key_id) ||
            nvx_byte_buf_append_byte_dynamic(&fixed_input, counter) ||
            nvx_byte_buf_append_dynamic(
                &fixed_input, &(struct nvx_byte_cursor){.ptr = (uint8_t *)s_256_as_four_bytes_be_s, .len = 4})) {
            goto done;
        }
        nvx_byte_buf_secure_zero(&k0);
        struct nvx_byte_cursor input = nvx_byte_cursor_from_buf(&fixed_input);
        if (nvx_sha256_hmac_compute(allocator, &key_cursor, &input, &k0, 0)) {
            goto done;
        }
        int comparison = 0;
        if (nvx_be_bytes_compare_constant_time(&k0, &n_minus_2, &comparison)) {
            goto done;
        }
        /* Adding one moves the accepted range up from 0, so a zero scalar cannot come out. Larger
           candidates are dropped rather than reduced, which would favour some scalars. */
        if (comparison <= 0) {
            nvx_byte_buf_reset(&d, true);
            nvx_byte_buf_write_from_whole_buffer(&d, k0);
            nvx_be_bytes_add_one_constant_time(&d);
            struct nvx_byte_cursor scalar = nvx_byte_cursor_from_buf(&d);
            key_pair = nvx_ecc_key_pair_new_from_private_key(allocator, NVX_CAL_ECDSA_P256, &scalar);
            /* Also taken when the key could not be created: the result is then NULL and no further
               counter is tried. */
            goto done;
        }
    }

done:
    nvx_byte_buf_clean_up_secure(&hmac_key);
    nvx_byte_buf_clean_up_secure(&fixed_input);
    nvx_byte_buf_clean_up_secure(&k0);
    nvx_byte_buf_clean_up_secure(&d);
    return key_pair;
}
