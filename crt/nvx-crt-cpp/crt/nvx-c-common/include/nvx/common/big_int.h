/*
 * Declares sign-and-magnitude integers and decimals that are too wide for the built-in types.
 * Values are made from big-endian bytes or from text, compared, and written back out; a decimal
 * can also be built from an integer and a power of ten. The max_strlen calls give an upper bound
 * for the text, which helps to size a buffer before appending.
 */
#ifndef NVX_COMMON_BIG_INT_H
#define NVX_COMMON_BIG_INT_H

#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

/* Arbitrary-precision integer (at most 512 32-bit words), least significant word first. */
struct nvx_big_integer {
    struct nvx_allocator *allocator;
    /* The value 2^32 + 5 is held as the two words {5, 1}. */
    uint32_t *limbs;
    uint64_t limb_count;
    /* Kept apart from the words, so 7 and -7 have the same limbs. */
    bool is_negative;
};

/* The integer times ten to the power exponent; not normalised. */
struct nvx_big_decimal {
    struct nvx_allocator *allocator;
    uint32_t *limbs;
    uint64_t limb_count;
    bool is_negative;
    /* Words holding 125 with exponent -1 mean 12.5; 1250 with exponent -2 is the same number in
       another form. */
    int64_t exponent;
};

/* Bytes arrive most significant first, the reverse of the word order: 01 00 00 00 05 becomes {5,
   1}. */
NVX_COMMON_API struct nvx_big_integer *nvx_big_integer_new(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor magnitude_be,
    bool is_negative);
NVX_COMMON_API struct nvx_big_integer *nvx_big_integer_new_from_cursor(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor text);
NVX_COMMON_API void nvx_big_integer_destroy(struct nvx_big_integer *integer);
NVX_COMMON_API int nvx_big_integer_get_magnitude_be(const struct nvx_big_integer *integer, struct nvx_byte_buf *output);
NVX_COMMON_API int nvx_big_integer_get_sign(const struct nvx_big_integer *integer);
NVX_COMMON_API bool nvx_big_integer_eq(const struct nvx_big_integer *a, const struct nvx_big_integer *b);
NVX_COMMON_API size_t nvx_big_integer_max_strlen(const struct nvx_big_integer *integer);
NVX_COMMON_API int nvx_byte_buf_append_big_integer(struct nvx_byte_buf *output, const struct nvx_big_integer *integer);

NVX_COMMON_API struct nvx_big_decimal *nvx_big_decimal_new(
    struct nvx_allocator *allocator,
    const struct nvx_big_integer *integer,
    int64_t exponent);
NVX_COMMON_API struct nvx_big_decimal *nvx_big_decimal_new_from_cursor(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor text);
NVX_COMMON_API void nvx_big_decimal_destroy(struct nvx_big_decimal *decimal);
NVX_COMMON_API bool nvx_big_decimal_eq(const struct nvx_big_decimal *a, const struct nvx_big_decimal *b);
NVX_COMMON_API size_t nvx_big_decimal_max_strlen(const struct nvx_big_decimal *decimal);
NVX_COMMON_API int nvx_byte_buf_append_big_decimal(struct nvx_byte_buf *output, const struct nvx_big_decimal *decimal);

NVX_EXTERN_C_END

#endif
