/*
 * Holds whole numbers and decimals of bounded size as a sign plus 32-bit limbs, least significant
 * limb first, and converts them from and to text and big-endian bytes. The constructors strip
 * leading zeros so that the top limb is nonzero and zero has no limbs; equality, byte counts and
 * digit bounds rely on that form. Decimal text goes through s_digits_to_limbs on the way in and
 * s_append_magnitude_text on the way out, both working in nine-digit chunks. A decimal adds a
 * power-of-ten exponent to the same kind of magnitude, and both records are cast to s_magnitude to
 * share the helpers.
 */
#include <nvx/common/big_int.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/error.h>
#include <nvx/common/math.h>

#include <inttypes.h>
#include <stdio.h>

#define MAX_LIMBS 512
#define MAX_MAGNITUDE_BYTES (MAX_LIMBS * 4)
/* A value of 512 limbs has 16384 bits, and 2^16384 has 4933 digits, so longer input can be refused
   before any allocation. Some 4933-digit values still need a 513th limb; the limb check during
   conversion catches those. */
#define MAX_DECIMAL_DIGITS 4933
#define DIGITS_PER_CHUNK 9
#define CHUNK_BASE 1000000000u

/* Shared layout of the integer and the decimal records. */
struct s_magnitude {
    /* The casts from both public records need these four fields at their start, in this order and
       with these types. */
    struct nvx_allocator *allocator;
    uint32_t *limbs;
    uint64_t limb_count;
    bool is_negative;
};

/* Leaves the allocator field set, because the destroy functions read it afterwards to release the
   record itself. */
static void s_magnitude_clean_up(struct s_magnitude *magnitude) {
    if (magnitude->limbs) {
        nvx_mem_release(magnitude->allocator, magnitude->limbs);
    }
    magnitude->limbs = NULL;
    magnitude->limb_count = 0;
}

/*
 * Converts a decimal digit string (given in two parts, read as one) into limbs. Leading zeros are skipped first.
 */
static int s_digits_to_limbs(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor integer_digits,
    struct nvx_byte_cursor fraction_digits,
    struct s_magnitude *out) {
    while (integer_digits.len > 0 && integer_digits.ptr[0] == '0') {
        nvx_byte_cursor_advance(&integer_digits, 1);
    }
    /* Zeros at the start of the fraction count as leading only when no integer digit is left: 0.05
       reduces to 5, while 1.05 must stay 105. */
    if (integer_digits.len == 0) {
        while (fraction_digits.len > 0 && fraction_digits.ptr[0] == '0') {
            nvx_byte_cursor_advance(&fraction_digits, 1);
        }
    }
    size_t digit_count = integer_digits.len + fraction_digits.len;
    if (digit_count > MAX_DECIMAL_DIGITS) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    out->allocator = allocator;
    out->limbs = NULL;
    out->limb_count = 0;
    if (digit_count == 0) {
        return NVX_OP_SUCCESS;
    }

    /* 435412 / 2^22 is just above log2(10) / 32, the limbs needed per digit, and the added
       0x3FFFFF rounds up. Nine digits give 1 limb and ten give 2, as 9999999999 exceeds 32 bits. */
    size_t capacity = (digit_count * 435412 + 0x3FFFFF) >> 22;
    if (capacity == 0) {
        capacity = 1;
    }
    uint32_t *limbs = nvx_mem_calloc(allocator, capacity, sizeof(uint32_t));
    if (!limbs) {
        return NVX_OP_ERR;
    }
    size_t limb_count = 0;

    /* The odd-sized chunk comes first so that the later ones are exactly nine digits and the fixed
       factor 10^9 is right. For 1234567890 the chunks are 1 and 234567890. */
    size_t first_chunk = digit_count % DIGITS_PER_CHUNK;
    if (first_chunk == 0) {
        first_chunk = DIGITS_PER_CHUNK;
    }
    size_t position = 0;
    size_t chunk_len = first_chunk;
    while (position < digit_count) {
        uint32_t chunk_value = 0;
        for (size_t i = 0; i < chunk_len; ++i) {
            size_t index = position + i;
            uint8_t digit = index < integer_digits.len ? integer_digits.ptr[index]
                                                       : fraction_digits.ptr[index - integer_digits.len];
            chunk_value = chunk_value * 10 + (uint32_t)(digit - '0');
        }
        position += chunk_len;
        chunk_len = DIGITS_PER_CHUNK;

        uint64_t carry = chunk_value;
        for (size_t i = 0; i < limb_count; ++i) {
            /* The carry stays below 10^9: even a limb of 0xFFFFFFFF gives at most 2^32 * 10^9 - 1,
               so the product cannot overflow 64 bits. */
            uint64_t product = (uint64_t)limbs[i] * CHUNK_BASE + carry;
            limbs[i] = (uint32_t)product;
            carry = product >> 32;
        }
        /* Storing only a nonzero carry keeps the top limb nonzero. */
        if (carry) {
            if (limb_count >= MAX_LIMBS) {
                nvx_mem_release(allocator, limbs);
                return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
            }
            if (limb_count >= capacity) {
                /* The estimate is an upper bound; this is only a safety net. */
                if (nvx_mem_realloc(
                        allocator, (void **)&limbs, capacity * sizeof(uint32_t), (capacity + 1) * sizeof(uint32_t))) {
                    nvx_mem_release(allocator, limbs);
                    return NVX_OP_ERR;
                }
                capacity++;
            }
            limbs[limb_count++] = (uint32_t)carry;
        }
    }
    out->limbs = limbs;
    out->limb_count = limb_count;
    return NVX_OP_SUCCESS;
}

static bool s_all_digits(struct nvx_byte_cursor cursor) {
    if (cursor.len == 0) {
        return false;
    }
    for (size_t i = 0; i < cursor.len; ++i) {
        if (!nvx_isdigit(cursor.ptr[i])) {
            return false;
        }
    }
    return true;
}

struct nvx_big_integer *nvx_big_integer_new(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor magnitude_be,
    bool is_negative) {
    /* Stripping zeros first means that padding does not count toward the size limit and that the
       top limb ends up nonzero. */
    while (magnitude_be.len > 0 && magnitude_be.ptr[0] == 0) {
        nvx_byte_cursor_advance(&magnitude_be, 1);
    }
    if (magnitude_be.len > MAX_MAGNITUDE_BYTES) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_big_integer *integer = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_big_integer));
    if (!integer) {
        return NULL;
    }
    integer->allocator = allocator;
    /* Zero returns before the sign is stored, so is_negative stays false from the zeroed
       allocation and no negative zero is created. */
    if (magnitude_be.len == 0) {
        return integer;
    }
    size_t limb_count = (magnitude_be.len + 3) / 4;
    integer->limbs = nvx_mem_calloc(allocator, limb_count, sizeof(uint32_t));
    if (!integer->limbs) {
        nvx_mem_release(allocator, integer);
        return NULL;
    }
    for (size_t i = 0; i < magnitude_be.len; ++i) {
        /* Byte i counted from the least significant end. */
        uint8_t byte = magnitude_be.ptr[magnitude_be.len - 1 - i];
        integer->limbs[i / 4] |= (uint32_t)byte << (8 * (i % 4));
    }
    integer->limb_count = limb_count;
    integer->is_negative = is_negative;
    return integer;
}

struct nvx_big_integer *nvx_big_integer_new_from_cursor(struct nvx_allocator *allocator, struct nvx_byte_cursor text) {
    bool is_negative = false;
    if (text.len > 0 && (text.ptr[0] == '+' || text.ptr[0] == '-')) {
        is_negative = text.ptr[0] == '-';
        nvx_byte_cursor_advance(&text, 1);
    }
    if (!s_all_digits(text)) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct s_magnitude magnitude;
    if (s_digits_to_limbs(allocator, text, (struct nvx_byte_cursor){0}, &magnitude)) {
        return NULL;
    }
    struct nvx_big_integer *integer = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_big_integer));
    if (!integer) {
        nvx_mem_release(allocator, magnitude.limbs);
        return NULL;
    }
    /* The limbs change owner here; from now on nvx_big_integer_destroy releases them. */
    integer->allocator = allocator;
    integer->limbs = magnitude.limbs;
    integer->limb_count = magnitude.limb_count;
    /* Text such as -0 yields no limbs and is stored as plain zero, so it equals 0. */
    integer->is_negative = magnitude.limb_count > 0 && is_negative;
    return integer;
}

void nvx_big_integer_destroy(struct nvx_big_integer *integer) {
    if (!integer) {
        return;
    }
    s_magnitude_clean_up((struct s_magnitude *)integer);
    nvx_mem_release(integer->allocator, integer);
}

static size_t s_magnitude_byte_count(const uint32_t *limbs, uint64_t limb_count) {
    if (limb_count == 0) {
        return 0;
    }
    uint32_t top = limbs[limb_count - 1];
    size_t top_bytes = top >> 24 ? 4 : top >> 16 ? 3 : top >> 8 ? 2 : 1;
    return (size_t)(limb_count - 1) * 4 + top_bytes;
}

/* Appends the absolute value only; the sign comes from nvx_big_integer_get_sign. Zero appends
   nothing and still succeeds. A buffer without an allocator is checked for room before the first
   byte is written, so a failure leaves its contents as they were. */
int nvx_big_integer_get_magnitude_be(const struct nvx_big_integer *integer, struct nvx_byte_buf *output) {
    size_t byte_count = s_magnitude_byte_count(integer->limbs, integer->limb_count);
    if (byte_count == 0) {
        return NVX_OP_SUCCESS;
    }
    if (output->allocator) {
        if (nvx_byte_buf_reserve_smart_relative(output, byte_count)) {
            return NVX_OP_ERR;
        }
    } else if (output->capacity - output->len < byte_count) {
        return nvx_raise_error(NVX_ERROR_DEST_COPY_TOO_SMALL);
    }
    for (size_t i = 0; i < byte_count; ++i) {
        size_t from_low = byte_count - 1 - i;
        output->buffer[output->len + i] = (uint8_t)(integer->limbs[from_low / 4] >> (8 * (from_low % 4)));
    }
    output->len += byte_count;
    return NVX_OP_SUCCESS;
}

int nvx_big_integer_get_sign(const struct nvx_big_integer *integer) {
    if (integer->limb_count == 0) {
        return 0;
    }
    return integer->is_negative ? -1 : 1;
}

/* Comparing raw limbs is enough because equal values have equal limb counts once leading zeros are
   gone. */
static bool s_magnitude_eq(const struct s_magnitude *a, const struct s_magnitude *b) {
    if (a->is_negative != b->is_negative || a->limb_count != b->limb_count) {
        return false;
    }
    return a->limb_count == 0 || memcmp(a->limbs, b->limbs, a->limb_count * sizeof(uint32_t)) == 0;
}

bool nvx_big_integer_eq(const struct nvx_big_integer *a, const struct nvx_big_integer *b) {
    return s_magnitude_eq((const struct s_magnitude *)a, (const struct s_magnitude *)b);
}

/* Upper bound on decimal digits, found without dividing the number: the count of significant bits
   times 78914 / 2^18, slightly above log10(2), plus one. 2525248 is 32 * 78914. The value 1000 has
   10 bits, giving 3 + 1 = 4 digits; 8 has 4 bits and gives 2, one too many. */
static size_t s_digit_bound(const uint32_t *limbs, uint64_t limb_count) {
    if (limb_count == 0) {
        return 1;
    }
    uint32_t top = limbs[limb_count - 1];
    size_t leading_zero_bits = top ? (size_t)__builtin_clz(top) : 32;
    return ((limb_count * 2525248 - leading_zero_bits * 78914) >> 18) + 1;
}

size_t nvx_big_integer_max_strlen(const struct nvx_big_integer *integer) {
    return s_digit_bound(integer->limbs, integer->limb_count) + (integer->is_negative ? 1 : 0);
}

/* Appends the decimal text, reserving extra_room bytes more when the buffer grows. */
static int s_append_magnitude_text(struct nvx_byte_buf *output, const struct s_magnitude *magnitude, size_t extra_room) {
    /* The bound sizes both the reservation and the scratch area; the final check uses the exact
       length, so a fixed buffer of just the right size works. */
    size_t digit_bound = s_digit_bound(magnitude->limbs, magnitude->limb_count);
    size_t sign_len = magnitude->is_negative ? 1 : 0;
    if (output->allocator) {
        if (nvx_byte_buf_reserve_smart_relative(output, sign_len + digit_bound + extra_room)) {
            return NVX_OP_ERR;
        }
    }
    size_t free_space = output->capacity - output->len;

    if (magnitude->limb_count == 0) {
        if (free_space < 1) {
            return nvx_raise_error(NVX_ERROR_DEST_COPY_TOO_SMALL);
        }
        output->buffer[output->len++] = '0';
        return NVX_OP_SUCCESS;
    }

    /* Digits are produced right to left into a scratch area, then moved into place. */
    char *scratch = nvx_mem_acquire(nvx_default_allocator(), digit_bound);
    uint32_t *words = nvx_mem_acquire(nvx_default_allocator(), magnitude->limb_count * sizeof(uint32_t));
    if (!scratch || !words) {
        nvx_mem_release(nvx_default_allocator(), scratch);
        nvx_mem_release(nvx_default_allocator(), words);
        return NVX_OP_ERR;
    }
    memcpy(words, magnitude->limbs, magnitude->limb_count * sizeof(uint32_t));
    size_t word_count = magnitude->limb_count;
    size_t digit_pos = digit_bound;
    int result = NVX_OP_SUCCESS;

    while (word_count > 0) {
        uint64_t remainder = 0;
        /* Long division by 10^9 from the top word down; the final remainder is the lowest nine
           digits. As the remainder is below 10^9, each quotient fits 32 bits. */
        for (size_t i = word_count; i-- > 0;) {
            uint64_t current = (remainder << 32) | words[i];
            words[i] = (uint32_t)(current / CHUNK_BASE);
            remainder = current % CHUNK_BASE;
        }
        while (word_count > 0 && words[word_count - 1] == 0) {
            --word_count;
        }
        uint32_t chunk = (uint32_t)remainder;
        /* Inner chunks keep their leading zeros: 1000000005 splits into 5, written as 000000005,
           and then 1. The topmost chunk is written without padding. */
        if (word_count > 0) {
            for (int i = 0; i < DIGITS_PER_CHUNK; ++i) {
                if (digit_pos == 0) {
                    result = nvx_raise_error(NVX_ERROR_DEST_COPY_TOO_SMALL);
                    goto done;
                }
                scratch[--digit_pos] = (char)('0' + chunk % 10);
                chunk /= 10;
            }
        } else {
            do {
                if (digit_pos == 0) {
                    result = nvx_raise_error(NVX_ERROR_DEST_COPY_TOO_SMALL);
                    goto done;
                }
                scratch[--digit_pos] = (char)('0' + chunk % 10);
                chunk /= 10;
            } while (chunk);
        }
    }

    size_t digit_len = digit_bound - digit_pos;
    if (free_space < digit_len + sign_len) {
        result = nvx_raise_error(NVX_ERROR_DEST_COPY_TOO_SMALL);
        goto done;
    }
    if (sign_len) {
        output->buffer[output->len++] = '-';
    }
    memcpy(output->buffer + output->len, scratch + digit_pos, digit_len);
    output->len += digit_len;

done:
    nvx_mem_release(nvx_default_allocator(), scratch);
    nvx_mem_release(nvx_default_allocator(), words);
    return result;
}

int nvx_byte_buf_append_big_integer(struct nvx_byte_buf *output, const struct nvx_big_integer *integer) {
    return s_append_magnitude_text(output, (const struct s_magnitude *)integer, 0);
}

/* Copies the limbs, so the decimal does not depend on the integer's lifetime. The value is the
   integer times 10^exponent. */
struct nvx_big_decimal *nvx_big_decimal_new(
    struct nvx_allocator *allocator,
    const struct nvx_big_integer *integer,
    int64_t exponent) {
    struct nvx_big_decimal *decimal = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_big_decimal));
    if (!decimal) {
        return NULL;
    }
    decimal->allocator = allocator;
    decimal->exponent = exponent;
    decimal->is_negative = integer->is_negative;
    if (integer->limb_count > 0) {
        decimal->limbs = nvx_mem_acquire(allocator, integer->limb_count * sizeof(uint32_t));
        if (!decimal->limbs) {
            nvx_mem_release(allocator, decimal);
            return NULL;
        }
        memcpy(decimal->limbs, integer->limbs, integer->limb_count * sizeof(uint32_t));
        decimal->limb_count = integer->limb_count;
    }
    return decimal;
}

static struct nvx_byte_cursor s_take_digits(struct nvx_byte_cursor *text) {
    size_t count = 0;
    while (count < text->len && nvx_isdigit(text->ptr[count])) {
        ++count;
    }
    return nvx_byte_cursor_advance(text, count);
}

/* Accepts an optional sign, digits, an optional point with digits, and an optional exponent; .5
   and 1. are rejected. The digits are joined into one integer and the exponent is lowered by the
   fraction length: -12.50e3 becomes -1250 with exponent 3 - 2 = 1. */
struct nvx_big_decimal *nvx_big_decimal_new_from_cursor(struct nvx_allocator *allocator, struct nvx_byte_cursor text) {
    bool is_negative = false;
    if (text.len > 0 && (text.ptr[0] == '+' || text.ptr[0] == '-')) {
        is_negative = text.ptr[0] == '-';
        nvx_byte_cursor_advance(&text, 1);
    }
    struct nvx_byte_cursor integer_digits = s_take_digits(&text);
    if (integer_digits.len == 0) {
        goto invalid;
    }
    struct nvx_byte_cursor fraction_digits = {0};
    if (text.len > 0 && text.ptr[0] == '.') {
        nvx_byte_cursor_advance(&text, 1);
        fraction_digits = s_take_digits(&text);
        if (fraction_digits.len == 0) {
            goto invalid;
        }
    }
    int64_t exponent = 0;
    if (text.len > 0 && (text.ptr[0] == 'e' || text.ptr[0] == 'E')) {
        nvx_byte_cursor_advance(&text, 1);
        bool exponent_negative = false;
        if (text.len > 0 && (text.ptr[0] == '+' || text.ptr[0] == '-')) {
            exponent_negative = text.ptr[0] == '-';
            nvx_byte_cursor_advance(&text, 1);
        }
        struct nvx_byte_cursor exponent_digits = s_take_digits(&text);
        if (exponent_digits.len == 0) {
            goto invalid;
        }
        uint64_t magnitude = 0;
        if (nvx_byte_cursor_utf8_parse_u64(exponent_digits, &magnitude)) {
            return NULL;
        }
        /* A negative exponent may reach 2^63, one more than a positive one. That case is mapped
           straight to INT64_MIN, since 2^63 has no positive int64_t to negate. */
        uint64_t limit = exponent_negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
        if (magnitude > limit) {
            nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
            return NULL;
        }
        exponent = exponent_negative ? (magnitude == (uint64_t)INT64_MAX + 1 ? INT64_MIN : -(int64_t)magnitude)
                                     : (int64_t)magnitude;
    }
    if (text.len != 0) {
        goto invalid;
    }
    /* The subtraction can overflow near the lower end: 1.5e-9223372036854775808 would need an
       exponent below INT64_MIN. */
    if (__builtin_sub_overflow(exponent, (int64_t)fraction_digits.len, &exponent)) {
        nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
        return NULL;
    }

    struct s_magnitude magnitude;
    if (s_digits_to_limbs(allocator, integer_digits, fraction_digits, &magnitude)) {
        return NULL;
    }
    struct nvx_big_decimal *decimal = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_big_decimal));
    if (!decimal) {
        nvx_mem_release(allocator, magnitude.limbs);
        return NULL;
    }
    decimal->allocator = allocator;
    decimal->limbs = magnitude.limbs;
    decimal->limb_count = magnitude.limb_count;
    /* The sign is dropped for zero, but the exponent is kept: 0.00 has no limbs and exponent -2. */
    decimal->is_negative = magnitude.limb_count > 0 && is_negative;
    decimal->exponent = exponent;
    return decimal;

invalid:
    nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    return NULL;
}

void nvx_big_decimal_destroy(struct nvx_big_decimal *decimal) {
    if (!decimal) {
        return;
    }
    s_magnitude_clean_up((struct s_magnitude *)decimal);
    nvx_mem_release(decimal->allocator, decimal);
}

/* Compares the representation and not the numeric value: 1 and 1.0 differ, being 1 with exponent 0
   and 10 with exponent -1. */
bool nvx_big_decimal_eq(const struct nvx_big_decimal *a, const struct nvx_big_decimal *b) {
    return a->exponent == b->exponent && s_magnitude_eq((const struct s_magnitude *)a, (const struct s_magnitude *)b);
}

static size_t s_exponent_digits(int64_t exponent) {
    /* Negating in unsigned arithmetic gives 2^63 for INT64_MIN, where a signed negation would
       overflow. */
    uint64_t magnitude = exponent < 0 ? (uint64_t)0 - (uint64_t)exponent : (uint64_t)exponent;
    size_t digits = 1;
    while (magnitude >= 10) {
        magnitude /= 10;
        ++digits;
    }
    return digits;
}

size_t nvx_big_decimal_max_strlen(const struct nvx_big_decimal *decimal) {
    size_t integer_bound = s_digit_bound(decimal->limbs, decimal->limb_count) + (decimal->is_negative ? 1 : 0);
    /* The last 2 covers the letter e and one spare byte. For -1250e1 the sum is 5 + 1 + 0 + 2 = 8
       against 7 characters. */
    return integer_bound + s_exponent_digits(decimal->exponent) + (decimal->exponent < 0 ? 1 : 0) + 2;
}

/* Writes the digits without a decimal point and then the exponent, even when it is zero, as in
   5e0. */
int nvx_byte_buf_append_big_decimal(struct nvx_byte_buf *output, const struct nvx_big_decimal *decimal) {
    char exponent_text[32];
    int exponent_len = snprintf(exponent_text, sizeof(exponent_text), "e%lld", (long long)decimal->exponent);
    size_t original_len = output->len;
    /* The exponent length goes in as extra room, so a growing buffer has space for both parts
       after one reservation. */
    if (s_append_magnitude_text(output, (const struct s_magnitude *)decimal, (size_t)exponent_len + 1)) {
        return NVX_OP_ERR;
    }
    struct nvx_byte_cursor exponent_cursor = nvx_byte_cursor_from_array(exponent_text, (size_t)exponent_len);
    if (nvx_byte_buf_append(output, &exponent_cursor)) {
        /* A fixed buffer may hold the digits but not the exponent; taking the length back removes
           the partial number. */
        output->len = original_len;
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}
