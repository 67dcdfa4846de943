/* 256-bit vector Base64 kernels; this file is compiled with AVX2 enabled and only called when the switch allows. */

#include <nvx/common/common.h>

#include <immintrin.h>
#include <string.h>

/* len counts characters here and bytes in the encoder. The decoder returns the number of bytes
   written, or -1 for bad input, in which case out may already hold the blocks before the bad one. */
int nvx_common_private_base64_decode_sse41(const unsigned char *in, unsigned char *out, size_t len);
void nvx_common_private_base64_encode_sse41(const unsigned char *in, unsigned char *out, size_t len);

/* ---- decode ---- */

static inline __m256i s_range_mask(__m256i in, char low, char high) {
    /* Signed compares: bytes of 0x80 and above are negative and fall outside every range. */
    __m256i above = _mm256_cmpgt_epi8(in, _mm256_set1_epi8((char)(low - 1)));
    /* The compare is strictly greater, so widening both bounds by one makes the range inclusive. */
    __m256i below = _mm256_cmpgt_epi8(_mm256_set1_epi8((char)(high + 1)), in);
    return _mm256_and_si256(above, below);
}

/* Translates 32 characters into 32 six-bit values; false when any character is outside both alphabets. */
static inline bool s_translate(__m256i in, __m256i *values) {
    __m256i upper = s_range_mask(in, 'A', 'Z');
    __m256i lower = s_range_mask(in, 'a', 'z');
    __m256i digit = s_range_mask(in, '0', '9');
    /* The standard and the URL alphabet are both accepted, even mixed within one input. */
    __m256i v62 = _mm256_or_si256(
        _mm256_cmpeq_epi8(in, _mm256_set1_epi8('+')), _mm256_cmpeq_epi8(in, _mm256_set1_epi8('-')));
    __m256i v63 = _mm256_or_si256(
        _mm256_cmpeq_epi8(in, _mm256_set1_epi8('/')), _mm256_cmpeq_epi8(in, _mm256_set1_epi8('_')));

    __m256i valid = _mm256_or_si256(_mm256_or_si256(upper, lower), _mm256_or_si256(digit, _mm256_or_si256(v62, v63)));
    /* movemask gives one bit per byte, so all 32 bits must be set. '=' is in no class and fails
       here unless the caller has replaced it first. */
    if ((uint32_t)_mm256_movemask_epi8(valid) != 0xFFFFFFFFu) {
        return false;
    }

    /* The masks do not overlap, so and-then-or picks one formula per byte: 'A' gives 65 - 65 = 0,
       'a' gives 97 - 71 = 26 and '0' gives 48 + 4 = 52. */
    __m256i result = _mm256_and_si256(upper, _mm256_sub_epi8(in, _mm256_set1_epi8(65)));
    result = _mm256_or_si256(result, _mm256_and_si256(lower, _mm256_sub_epi8(in, _mm256_set1_epi8(71))));
    result = _mm256_or_si256(result, _mm256_and_si256(digit, _mm256_add_epi8(in, _mm256_set1_epi8(4))));
    result = _mm256_or_si256(result, _mm256_and_si256(v62, _mm256_set1_epi8(62)));
    result = _mm256_or_si256(result, _mm256_and_si256(v63, _mm256_set1_epi8(63)));
    *values = result;
    return true;
}

/* Packs 32 six-bit values into 24 bytes, in the low 24 bytes of the result. */
static inline __m256i s_pack(__m256i values) {
    /* (v0 << 6 | v1) and (v2 << 6 | v3) per 16-bit half, then the 24-bit group per 32-bit word. */
    __m256i merged = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    /* For "TWFu" the values 19, 22, 5, 46 merge to 19 * 64 + 22 = 0x4D6 and 5 * 64 + 46 = 0x16E.
       Then 0x4D6 * 4096 + 0x16E = 0x4D616E, the bytes of "Man". */
    __m256i groups = _mm256_madd_epi16(merged, _mm256_set1_epi32(0x00011000));
    /* Big-endian bytes of each group, 12 per 128-bit lane. */
    const __m256i shuffle = _mm256_setr_epi8(
        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    __m256i bytes = _mm256_shuffle_epi8(groups, shuffle);
    /* The byte shuffle cannot cross lanes, so this moves words 4 to 6 up against words 0 to 2. The
       two zero words end up in the top 8 bytes. */
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
}

static inline void s_store24(unsigned char *out, __m256i packed) {
    /* 16 and 8 bytes are stored, exactly 24, so nothing past the decoded data is overwritten. */
    _mm_storeu_si128((__m128i *)out, _mm256_castsi256_si128(packed));
    _mm_storel_epi64((__m128i *)(out + 16), _mm256_extracti128_si256(packed, 1));
}

int nvx_common_private_base64_decode_sse41(const unsigned char *in, unsigned char *out, size_t len) {
    size_t written = 0;
    /* Strictly greater, so that the final block, even a full one of 32 characters, reaches the
       code below that understands padding. */
    while (len > 32) {
        __m256i values;
        if (!s_translate(_mm256_loadu_si256((const __m256i *)in), &values)) {
            return -1;
        }
        s_store24(out + written, s_pack(values));
        written += 24;
        in += 32;
        len -= 32;
    }

    if (len == 0) {
        return (int)written;
    }

    unsigned char block[32];
    /* 'A' decodes to zero, so the unused positions pass validation and add zero bits. */
    memset(block, 'A', sizeof(block));
    memcpy(block, in, len);
    /* "Zg==" gives 3 minus 2 for the padding, which is 1 byte. Unpadded "Zg" gives 2 * 3 / 4 = 1
       as well, so padding is optional. */
    size_t byte_count = (len * 3) / 4;
    if (block[len - 1] == '=') {
        block[len - 1] = 'A';
        byte_count--;
        if (len >= 2 && block[len - 2] == '=') {
            block[len - 2] = 'A';
            byte_count--;
        }
    }
    __m256i values;
    if (!s_translate(_mm256_loadu_si256((const __m256i *)block), &values)) {
        return -1;
    }
    unsigned char decoded[32];
    _mm256_storeu_si256((__m256i *)decoded, s_pack(values));
    /* Leftover bits of the last character must be zero. */
    for (size_t i = byte_count; i < 24; ++i) {
        /* "Zg==" decodes to 66 00 00 in hex and passes with one byte. "Zh==" gives 66 10 00 and is
           refused, so one byte string cannot be spelled in several ways. */
        if (decoded[i] != 0) {
            return -1;
        }
    }
    memcpy(out + written, decoded, byte_count);
    written += byte_count;
    return (int)written;
}

/* ---- encode ---- */

/* 24 input bytes (12 per lane) to 32 characters. */
static inline __m256i s_encode_block(__m256i input) {
    /* Each 3-byte group becomes one 32-bit word holding (b0 << 16 | b1 << 8 | b2). */
    const __m256i shuffle = _mm256_setr_epi8(
        2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    __m256i v = _mm256_shuffle_epi8(input, shuffle);

    /* The four six-bit fields move to bytes 0 to 3 of the word, first character lowest, so a
       little-endian store writes them in reading order. 0x4D616E yields 19, 22, 5, 46. */
    __m256i idx = _mm256_and_si256(_mm256_srli_epi32(v, 18), _mm256_set1_epi32(0x3F));
    idx = _mm256_or_si256(idx, _mm256_and_si256(_mm256_srli_epi32(v, 4), _mm256_set1_epi32(0x3F00)));
    idx = _mm256_or_si256(idx, _mm256_and_si256(_mm256_slli_epi32(v, 10), _mm256_set1_epi32(0x3F0000)));
    idx = _mm256_or_si256(idx, _mm256_and_si256(_mm256_slli_epi32(v, 24), _mm256_set1_epi32(0x3F000000)));

    /* 0-25 'A'.., 26-51 'a'.., 52-61 '0'.., 62 '+', 63 '/'. */
    __m256i offset = _mm256_set1_epi8(65);
    /* The corrections add up as the index passes each limit: 65, then 71, -4, -19 and -16. Index
       26 becomes 97 'a', 52 becomes 48 '0', 62 becomes 43 '+' and 63 becomes 47 '/'. */
    offset = _mm256_add_epi8(
        offset, _mm256_and_si256(_mm256_cmpgt_epi8(idx, _mm256_set1_epi8(25)), _mm256_set1_epi8(6)));
    offset = _mm256_add_epi8(
        offset, _mm256_and_si256(_mm256_cmpgt_epi8(idx, _mm256_set1_epi8(51)), _mm256_set1_epi8(-75)));
    offset = _mm256_add_epi8(
        offset, _mm256_and_si256(_mm256_cmpgt_epi8(idx, _mm256_set1_epi8(61)), _mm256_set1_epi8(-15)));
    offset = _mm256_add_epi8(
        offset, _mm256_and_si256(_mm256_cmpgt_epi8(idx, _mm256_set1_epi8(62)), _mm256_set1_epi8(3)));
    return _mm256_add_epi8(idx, offset);
}

static inline __m256i s_load24(const unsigned char *in) {
    /* Lane 0 takes bytes 0-11, lane 1 bytes 12-23. */
    __m128i low = _mm_setzero_si128();
    __m128i high = _mm_setzero_si128();
    /* Copies of 12 bytes keep the reads within the 24 input bytes. */
    memcpy(&low, in, 12);
    memcpy(&high, in + 12, 12);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

/* Same as s_load24 when at least 28 bytes are readable: two overlapping 16-byte loads, no copies. */
static inline __m256i s_load24_fast(const unsigned char *in) {
    __m128i low = _mm_loadu_si128((const __m128i *)in);
    /* This load ends at byte 27, hence the 28-byte requirement. The top 4 bytes of each lane are
       surplus, and the shuffle in s_encode_block ignores them. */
    __m128i high = _mm_loadu_si128((const __m128i *)(in + 12));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

void nvx_common_private_base64_encode_sse41(const unsigned char *in, unsigned char *out, size_t len) {
    while (len >= 28) {
        _mm256_storeu_si256((__m256i *)out, s_encode_block(s_load24_fast(in)));
        in += 24;
        out += 32;
        len -= 24;
    }
    /* Runs at most once, for 24 to 27 bytes left over by the loop above. */
    while (len >= 24) {
        _mm256_storeu_si256((__m256i *)out, s_encode_block(s_load24(in)));
        in += 24;
        out += 32;
        len -= 24;
    }
    if (len == 0) {
        return;
    }
    unsigned char block[24];
    /* Zero fill gives the last character zero leftover bits, as the decoder demands. */
    memset(block, 0, sizeof(block));
    memcpy(block, in, len);
    unsigned char encoded[32];
    _mm256_storeu_si256((__m256i *)encoded, s_encode_block(s_load24(block)));
    /* Counts four characters per started group of three: 4 bytes give 8 characters, the last two
       being '='. No terminating zero is written. */
    size_t full_chars = ((len + 2) / 3) * 4;
    memcpy(out, encoded, full_chars);
    size_t remainder = len % 3;
    if (remainder == 1) {
        out[full_chars - 2] = '=';
        out[full_chars - 1] = '=';
    } else if (remainder == 2) {
        out[full_chars - 1] = '=';
    }
}
