/*
 * Translates between single bytes and their HPACK string codes, for users of the coder that
 * hpack_get_coder hands out. Encoding is one lookup by byte value. Decoding takes a 32-bit window
 * whose top bit is the next unread one, asks the first-byte table, and turns to the per-length
 * table and the sorted byte list only when that has no answer. The tables all describe the same
 * code, so a change to one must be carried into the others. Nothing is remembered between calls:
 * joining codes, tracking the position and checking the padding are left to the caller.
 */
#include <nvx/compression/huffman.h>

/*
 * The HPACK string code is canonical: codes of one length are consecutive numbers, assigned in byte order, and
 * each length's first code follows the last code of the length before. So a code is found from its length
 * alone: the first byte settles the short codes, and a walk over the lengths settles the rest.
 */

/* The HPACK string code: one (pattern, length) per byte value, from the table of the HPACK standard. */
static const struct nvx_huffman_code s_code_points[256] = {
    {.pattern = 0x1ff8, .num_bits = 13}, /* 0 */
    {.pattern = 0x7fffd8, .num_bits = 23}, /* 1 */
    {.pattern = 0xfffffe2, .num_bits = 28}, /* 2 */
    {.pattern = 0xfffffe3, .num_bits = 28}, /* 3 */
    {.pattern = 0xfffffe4, .num_bits = 28}, /* 4 */
    {.pattern = 0xfffffe5, .num_bits = 28}, /* 5 */
    {.pattern = 0xfffffe6, .num_bits = 28}, /* 6 */
    {.pattern = 0xfffffe7, .num_bits = 28}, /* 7 */
    {.pattern = 0xfffffe8, .num_bits = 28}, /* 8 */
    {.pattern = 0xffffea, .num_bits = 24}, /* 9 */
    {.pattern = 0x3ffffffc, .num_bits = 30}, /* 10 */
    {.pattern = 0xfffffe9, .num_bits = 28}, /* 11 */
    {.pattern = 0xfffffea, .num_bits = 28}, /* 12 */
    {.pattern = 0x3ffffffd, .num_bits = 30}, /* 13 */
    {.pattern = 0xfffffeb, .num_bits = 28}, /* 14 */
    {.pattern = 0xfffffec, .num_bits = 28}, /* 15 */
    {.pattern = 0xfffffed, .num_bits = 28}, /* 16 */
    {.pattern = 0xfffffee, .num_bits = 28}, /* 17 */
    {.pattern = 0xfffffef, .num_bits = 28}, /* 18 */
    {.pattern = 0xffffff0, .num_bits = 28}, /* 19 */
    {.pattern = 0xffffff1, .num_bits = 28}, /* 20 */
    {.pattern = 0xffffff2, .num_bits = 28}, /* 21 */
    {.pattern = 0x3ffffffe, .num_bits = 30}, /* 22 */
    {.pattern = 0xffffff3, .num_bits = 28}, /* 23 */
    {.pattern = 0xffffff4, .num_bits = 28}, /* 24 */
    {.pattern = 0xffffff5, .num_bits = 28}, /* 25 */
    {.pattern = 0xffffff6, .num_bits = 28}, /* 26 */
    {.pattern = 0xffffff7, .num_bits = 28}, /* 27 */
    {.pattern = 0xffffff8, .num_bits = 28}, /* 28 */
    {.pattern = 0xffffff9, .num_bits = 28}, /* 29 */
    {.pattern = 0xffffffa, .num_bits = 28}, /* 30 */
    {.pattern = 0xffffffb, .num_bits = 28}, /* 31 */
    {.pattern = 0x14, .num_bits = 6}, /* ' ' */
    {.pattern = 0x3f8, .num_bits = 10}, /* '!' */
    {.pattern = 0x3f9, .num_bits = 10}, /* '"' */
    {.pattern = 0xffa, .num_bits = 12}, /* '#' */
    {.pattern = 0x1ff9, .num_bits = 13}, /* '$' */
    {.pattern = 0x15, .num_bits = 6}, /* '%' */
    {.pattern = 0xf8, .num_bits = 8}, /* '&' */
    {.pattern = 0x7fa, .num_bits = 11}, /* 39 */
    {.pattern = 0x3fa, .num_bits = 10}, /* '(' */
    {.pattern = 0x3fb, .num_bits = 10}, /* ')' */
    {.pattern = 0xf9, .num_bits = 8}, /* 42 */
    {.pattern = 0x7fb, .num_bits = 11}, /* '+' */
    {.pattern = 0xfa, .num_bits = 8}, /* ',' */
    {.pattern = 0x16, .num_bits = 6}, /* '-' */
    {.pattern = 0x17, .num_bits = 6}, /* '.' */
    {.pattern = 0x18, .num_bits = 6}, /* 47 */
    {.pattern = 0x0, .num_bits = 5}, /* '0' */
    {.pattern = 0x1, .num_bits = 5}, /* '1' */
    {.pattern = 0x2, .num_bits = 5}, /* '2' */
    {.pattern = 0x19, .num_bits = 6}, /* '3' */
    {.pattern = 0x1a, .num_bits = 6}, /* '4' */
    {.pattern = 0x1b, .num_bits = 6}, /* '5' */
    {.pattern = 0x1c, .num_bits = 6}, /* '6' */
    {.pattern = 0x1d, .num_bits = 6}, /* '7' */
    {.pattern = 0x1e, .num_bits = 6}, /* '8' */
    {.pattern = 0x1f, .num_bits = 6}, /* '9' */
    {.pattern = 0x5c, .num_bits = 7}, /* ':' */
    {.pattern = 0xfb, .num_bits = 8}, /* ';' */
    {.pattern = 0x7ffc, .num_bits = 15}, /* '<' */
    {.pattern = 0x20, .num_bits = 6}, /* '=' */
    {.pattern = 0xffb, .num_bits = 12}, /* '>' */
    {.pattern = 0x3fc, .num_bits = 10}, /* '?' */
    {.pattern = 0x1ffa, .num_bits = 13}, /* '@' */
    {.pattern = 0x21, .num_bits = 6}, /* 'A' */
    {.pattern = 0x5d, .num_bits = 7}, /* 'B' */
    {.pattern = 0x5e, .num_bits = 7}, /* 'C' */
    {.pattern = 0x5f, .num_bits = 7}, /* 'D' */
    {.pattern = 0x60, .num_bits = 7}, /* 'E' */
    {.pattern = 0x61, .num_bits = 7}, /* 'F' */
    {.pattern = 0x62, .num_bits = 7}, /* 'G' */
    {.pattern = 0x63, .num_bits = 7}, /* 'H' */
    {.pattern = 0x64, .num_bits = 7}, /* 'I' */
    {.pattern = 0x65, .num_bits = 7}, /* 'J' */
    {.pattern = 0x66, .num_bits = 7}, /* 'K' */
    {.pattern = 0x67, .num_bits = 7}, /* 'L' */
    {.pattern = 0x68, .num_bits = 7}, /* 'M' */
    {.pattern = 0x69, .num_bits = 7}, /* 'N' */
    {.pattern = 0x6a, .num_bits = 7}, /* 'O' */
    {.pattern = 0x6b, .num_bits = 7}, /* 'P' */
    {.pattern = 0x6c, .num_bits = 7}, /* 'Q' */
    {.pattern = 0x6d, .num_bits = 7}, /* 'R' */
    {.pattern = 0x6e, .num_bits = 7}, /* 'S' */
    {.pattern = 0x6f, .num_bits = 7}, /* 'T' */
    {.pattern = 0x70, .num_bits = 7}, /* 'U' */
    {.pattern = 0x71, .num_bits = 7}, /* 'V' */
    {.pattern = 0x72, .num_bits = 7}, /* 'W' */
    {.pattern = 0xfc, .num_bits = 8}, /* 'X' */
    {.pattern = 0x73, .num_bits = 7}, /* 'Y' */
    {.pattern = 0xfd, .num_bits = 8}, /* 'Z' */
    {.pattern = 0x1ffb, .num_bits = 13}, /* '[' */
    {.pattern = 0x7fff0, .num_bits = 19}, /* 92 */
    {.pattern = 0x1ffc, .num_bits = 13}, /* ']' */
    {.pattern = 0x3ffc, .num_bits = 14}, /* '^' */
    {.pattern = 0x22, .num_bits = 6}, /* '_' */
    {.pattern = 0x7ffd, .num_bits = 15}, /* '`' */
    {.pattern = 0x3, .num_bits = 5}, /* 'a' */
    {.pattern = 0x23, .num_bits = 6}, /* 'b' */
    {.pattern = 0x4, .num_bits = 5}, /* 'c' */
    {.pattern = 0x24, .num_bits = 6}, /* 'd' */
    {.pattern = 0x5, .num_bits = 5}, /* 'e' */
    {.pattern = 0x25, .num_bits = 6}, /* 'f' */
    {.pattern = 0x26, .num_bits = 6}, /* 'g' */
    {.pattern = 0x27, .num_bits = 6}, /* 'h' */
    {.pattern = 0x6, .num_bits = 5}, /* 'i' */
    {.pattern = 0x74, .num_bits = 7}, /* 'j' */
    {.pattern = 0x75, .num_bits = 7}, /* 'k' */
    {.pattern = 0x28, .num_bits = 6}, /* 'l' */
    {.pattern = 0x29, .num_bits = 6}, /* 'm' */
    {.pattern = 0x2a, .num_bits = 6}, /* 'n' */
    {.pattern = 0x7, .num_bits = 5}, /* 'o' */
    {.pattern = 0x2b, .num_bits = 6}, /* 'p' */
    {.pattern = 0x76, .num_bits = 7}, /* 'q' */
    {.pattern = 0x2c, .num_bits = 6}, /* 'r' */
    {.pattern = 0x8, .num_bits = 5}, /* 's' */
    {.pattern = 0x9, .num_bits = 5}, /* 't' */
    {.pattern = 0x2d, .num_bits = 6}, /* 'u' */
    {.pattern = 0x77, .num_bits = 7}, /* 'v' */
    {.pattern = 0x78, .num_bits = 7}, /* 'w' */
    {.pattern = 0x79, .num_bits = 7}, /* 'x' */
    {.pattern = 0x7a, .num_bits = 7}, /* 'y' */
    {.pattern = 0x7b, .num_bits = 7}, /* 'z' */
    {.pattern = 0x7ffe, .num_bits = 15}, /* '{' */
    {.pattern = 0x7fc, .num_bits = 11}, /* '|' */
    {.pattern = 0x3ffd, .num_bits = 14}, /* '}' */
    {.pattern = 0x1ffd, .num_bits = 13}, /* '~' */
    {.pattern = 0xffffffc, .num_bits = 28}, /* 127 */
    {.pattern = 0xfffe6, .num_bits = 20}, /* 128 */
    {.pattern = 0x3fffd2, .num_bits = 22}, /* 129 */
    {.pattern = 0xfffe7, .num_bits = 20}, /* 130 */
    {.pattern = 0xfffe8, .num_bits = 20}, /* 131 */
    {.pattern = 0x3fffd3, .num_bits = 22}, /* 132 */
    {.pattern = 0x3fffd4, .num_bits = 22}, /* 133 */
    {.pattern = 0x3fffd5, .num_bits = 22}, /* 134 */
    {.pattern = 0x7fffd9, .num_bits = 23}, /* 135 */
    {.pattern = 0x3fffd6, .num_bits = 22}, /* 136 */
    {.pattern = 0x7fffda, .num_bits = 23}, /* 137 */
    {.pattern = 0x7fffdb, .num_bits = 23}, /* 138 */
    {.pattern = 0x7fffdc, .num_bits = 23}, /* 139 */
    {.pattern = 0x7fffdd, .num_bits = 23}, /* 140 */
    {.pattern = 0x7fffde, .num_bits = 23}, /* 141 */
    {.pattern = 0xffffeb, .num_bits = 24}, /* 142 */
    {.pattern = 0x7fffdf, .num_bits = 23}, /* 143 */
    {.pattern = 0xffffec, .num_bits = 24}, /* 144 */
    {.pattern = 0xffffed, .num_bits = 24}, /* 145 */
    {.pattern = 0x3fffd7, .num_bits = 22}, /* 146 */
    {.pattern = 0x7fffe0, .num_bits = 23}, /* 147 */
    {.pattern = 0xffffee, .num_bits = 24}, /* 148 */
    {.pattern = 0x7fffe1, .num_bits = 23}, /* 149 */
    {.pattern = 0x7fffe2, .num_bits = 23}, /* 150 */
    {.pattern = 0x7fffe3, .num_bits = 23}, /* 151 */
    {.pattern = 0x7fffe4, .num_bits = 23}, /* 152 */
    {.pattern = 0x1fffdc, .num_bits = 21}, /* 153 */
    {.pattern = 0x3fffd8, .num_bits = 22}, /* 154 */
    {.pattern = 0x7fffe5, .num_bits = 23}, /* 155 */
    {.pattern = 0x3fffd9, .num_bits = 22}, /* 156 */
    {.pattern = 0x7fffe6, .num_bits = 23}, /* 157 */
    {.pattern = 0x7fffe7, .num_bits = 23}, /* 158 */
    {.pattern = 0xffffef, .num_bits = 24}, /* 159 */
    {.pattern = 0x3fffda, .num_bits = 22}, /* 160 */
    {.pattern = 0x1fffdd, .num_bits = 21}, /* 161 */
    {.pattern = 0xfffe9, .num_bits = 20}, /* 162 */
    {.pattern = 0x3fffdb, .num_bits = 22}, /* 163 */
    {.pattern = 0x3fffdc, .num_bits = 22}, /* 164 */
    {.pattern = 0x7fffe8, .num_bits = 23}, /* 165 */
    {.pattern = 0x7fffe9, .num_bits = 23}, /* 166 */
    {.pattern = 0x1fffde, .num_bits = 21}, /* 167 */
    {.pattern = 0x7fffea, .num_bits = 23}, /* 168 */
    {.pattern = 0x3fffdd, .num_bits = 22}, /* 169 */
    {.pattern = 0x3fffde, .num_bits = 22}, /* 170 */
    {.pattern = 0xfffff0, .num_bits = 24}, /* 171 */
    {.pattern = 0x1fffdf, .num_bits = 21}, /* 172 */
    {.pattern = 0x3fffdf, .num_bits = 22}, /* 173 */
    {.pattern = 0x7fffeb, .num_bits = 23}, /* 174 */
    {.pattern = 0x7fffec, .num_bits = 23}, /* 175 */
    {.pattern = 0x1fffe0, .num_bits = 21}, /* 176 */
    {.pattern = 0x1fffe1, .num_bits = 21}, /* 177 */
    {.pattern = 0x3fffe0, .num_bits = 22}, /* 178 */
    {.pattern = 0x1fffe2, .num_bits = 21}, /* 179 */
    {.pattern = 0x7fffed, .num_bits = 23}, /* 180 */
    {.pattern = 0x3fffe1, .num_bits = 22}, /* 181 */
    {.pattern = 0x7fffee, .num_bits = 23}, /* 182 */
    {.pattern = 0x7fffef, .num_bits = 23}, /* 183 */
    {.pattern = 0xfffea, .num_bits = 20}, /* 184 */
    {.pattern = 0x3fffe2, .num_bits = 22}, /* 185 */
    {.pattern = 0x3fffe3, .num_bits = 22}, /* 186 */
    {.pattern = 0x3fffe4, .num_bits = 22}, /* 187 */
    {.pattern = 0x7ffff0, .num_bits = 23}, /* 188 */
    {.pattern = 0x3fffe5, .num_bits = 22}, /* 189 */
    {.pattern = 0x3fffe6, .num_bits = 22}, /* 190 */
    {.pattern = 0x7ffff1, .num_bits = 23}, /* 191 */
    {.pattern = 0x3ffffe0, .num_bits = 26}, /* 192 */
    {.pattern = 0x3ffffe1, .num_bits = 26}, /* 193 */
    {.pattern = 0xfffeb, .num_bits = 20}, /* 194 */
    {.pattern = 0x7fff1, .num_bits = 19}, /* 195 */
    {.pattern = 0x3fffe7, .num_bits = 22}, /* 196 */
    {.pattern = 0x7ffff2, .num_bits = 23}, /* 197 */
    {.pattern = 0x3fffe8, .num_bits = 22}, /* 198 */
    {.pattern = 0x1ffffec, .num_bits = 25}, /* 199 */
    {.pattern = 0x3ffffe2, .num_bits = 26}, /* 200 */
    {.pattern = 0x3ffffe3, .num_bits = 26}, /* 201 */
    {.pattern = 0x3ffffe4, .num_bits = 26}, /* 202 */
    {.pattern = 0x7ffffde, .num_bits = 27}, /* 203 */
    {.pattern = 0x7ffffdf, .num_bits = 27}, /* 204 */
    {.pattern = 0x3ffffe5, .num_bits = 26}, /* 205 */
    {.pattern = 0xfffff1, .num_bits = 24}, /* 206 */
    {.pattern = 0x1ffffed, .num_bits = 25}, /* 207 */
    {.pattern = 0x7fff2, .num_bits = 19}, /* 208 */
    {.pattern = 0x1fffe3, .num_bits = 21}, /* 209 */
    {.pattern = 0x3ffffe6, .num_bits = 26}, /* 210 */
    {.pattern = 0x7ffffe0, .num_bits = 27}, /* 211 */
    {.pattern = 0x7ffffe1, .num_bits = 27}, /* 212 */
    {.pattern = 0x3ffffe7, .num_bits = 26}, /* 213 */
    {.pattern = 0x7ffffe2, .num_bits = 27}, /* 214 */
    {.pattern = 0xfffff2, .num_bits = 24}, /* 215 */
    {.pattern = 0x1fffe4, .num_bits = 21}, /* 216 */
    {.pattern = 0x1fffe5, .num_bits = 21}, /* 217 */
    {.pattern = 0x3ffffe8, .num_bits = 26}, /* 218 */
    {.pattern = 0x3ffffe9, .num_bits = 26}, /* 219 */
    {.pattern = 0xffffffd, .num_bits = 28}, /* 220 */
    {.pattern = 0x7ffffe3, .num_bits = 27}, /* 221 */
    {.pattern = 0x7ffffe4, .num_bits = 27}, /* 222 */
    {.pattern = 0x7ffffe5, .num_bits = 27}, /* 223 */
    {.pattern = 0xfffec, .num_bits = 20}, /* 224 */
    {.pattern = 0xfffff3, .num_bits = 24}, /* 225 */
    {.pattern = 0xfffed, .num_bits = 20}, /* 226 */
    {.pattern = 0x1fffe6, .num_bits = 21}, /* 227 */
    {.pattern = 0x3fffe9, .num_bits = 22}, /* 228 */
    {.pattern = 0x1fffe7, .num_bits = 21}, /* 229 */
    {.pattern = 0x1fffe8, .num_bits = 21}, /* 230 */
    {.pattern = 0x7ffff3, .num_bits = 23}, /* 231 */
    {.pattern = 0x3fffea, .num_bits = 22}, /* 232 */
    {.pattern = 0x3fffeb, .num_bits = 22}, /* 233 */
    {.pattern = 0x1ffffee, .num_bits = 25}, /* 234 */
    {.pattern = 0x1ffffef, .num_bits = 25}, /* 235 */
    {.pattern = 0xfffff4, .num_bits = 24}, /* 236 */
    {.pattern = 0xfffff5, .num_bits = 24}, /* 237 */
    {.pattern = 0x3ffffea, .num_bits = 26}, /* 238 */
    {.pattern = 0x7ffff4, .num_bits = 23}, /* 239 */
    {.pattern = 0x3ffffeb, .num_bits = 26}, /* 240 */
    {.pattern = 0x7ffffe6, .num_bits = 27}, /* 241 */
    {.pattern = 0x3ffffec, .num_bits = 26}, /* 242 */
    {.pattern = 0x3ffffed, .num_bits = 26}, /* 243 */
    {.pattern = 0x7ffffe7, .num_bits = 27}, /* 244 */
    {.pattern = 0x7ffffe8, .num_bits = 27}, /* 245 */
    {.pattern = 0x7ffffe9, .num_bits = 27}, /* 246 */
    {.pattern = 0x7ffffea, .num_bits = 27}, /* 247 */
    {.pattern = 0x7ffffeb, .num_bits = 27}, /* 248 */
    {.pattern = 0xffffffe, .num_bits = 28}, /* 249 */
    {.pattern = 0x7ffffec, .num_bits = 27}, /* 250 */
    {.pattern = 0x7ffffed, .num_bits = 27}, /* 251 */
    {.pattern = 0x7ffffee, .num_bits = 27}, /* 252 */
    {.pattern = 0x7ffffef, .num_bits = 27}, /* 253 */
    {.pattern = 0x7fffff0, .num_bits = 27}, /* 254 */
    {.pattern = 0x3ffffee, .num_bits = 26}, /* 255 */
};

/* The byte values sorted by code length, then by value: codes of one length are consecutive numbers. */
static const uint8_t s_sorted_symbols[256] = {
    48, 49, 50, 97, 99, 101, 105, 111, 115, 116, 32, 37, 45, 46, 47, 51,
    52, 53, 54, 55, 56, 57, 61, 65, 95, 98, 100, 102, 103, 104, 108, 109,
    110, 112, 114, 117, 58, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76,
    77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 89, 106, 107, 113, 118,
    119, 120, 121, 122, 38, 42, 44, 59, 88, 90, 33, 34, 40, 41, 63, 39,
    43, 124, 35, 62, 0, 36, 64, 91, 93, 126, 94, 125, 60, 96, 123, 92,
    195, 208, 128, 130, 131, 162, 184, 194, 224, 226, 153, 161, 167, 172, 176, 177,
    179, 209, 216, 217, 227, 229, 230, 129, 132, 133, 134, 136, 146, 154, 156, 160,
    163, 164, 169, 170, 173, 178, 181, 185, 186, 187, 189, 190, 196, 198, 228, 232,
    233, 1, 135, 137, 138, 139, 140, 141, 143, 147, 149, 150, 151, 152, 155, 157,
    158, 165, 166, 168, 174, 175, 180, 182, 183, 188, 191, 197, 231, 239, 9, 142,
    144, 145, 148, 159, 171, 206, 215, 225, 236, 237, 199, 207, 234, 235, 192, 193,
    200, 201, 202, 205, 210, 213, 218, 219, 238, 240, 242, 243, 255, 203, 204, 211,
    212, 214, 221, 222, 223, 241, 244, 245, 246, 247, 248, 250, 251, 252, 253, 254,
    2, 3, 4, 5, 6, 7, 8, 11, 12, 14, 15, 16, 17, 18, 19, 20,
    21, 23, 24, 25, 26, 27, 28, 29, 30, 31, 127, 220, 249, 10, 13, 22,
};

/* Per code length (index = bits): the first code of that length, how many there are, and where their bytes
 * start in s_sorted_symbols. */
static const struct {
    /* Follows from the row before as (first_code + count) * 2, the next free number made one bit
       longer. For 6 bits that is (0 + 10) * 2 = 20 = 0x14, and for 7 bits (20 + 26) * 2 = 92 =
       0x5c. Rows without codes obey the rule too, which keeps the chain unbroken: 9 bits has 0x1fc
       and count 0, so 10 bits starts at 0x1fc * 2 = 0x3f8. */
    uint32_t first_code;
    /* How many numbers from first_code on are in use. A count of 0 fails the decoder's range test
       whatever the bits are, so lengths without codes, such as 9 and 29, need no special case. The
       counts add up to 256, one code per byte value. The 30-bit row stops at 3, which leaves
       0x3fffffff, the end-of-string code, just outside its range. */
    uint16_t count;
    /* The sum of the counts in the rows before: 0 for 5 bits, then 10, then 10 + 26 = 36, then 36
       + 32 = 68. A changed count therefore moves base in every later row. The last row ends at 253
       + 3 = 256, so base plus an offset below count stays inside s_sorted_symbols. */
    uint16_t base;
} s_lengths[31] = {
    {0, 0, 0},
    {0, 0, 0},
    {0, 0, 0},
    {0, 0, 0},
    {0, 0, 0},
    {0x0, 10, 0}, /* 5 bits */
    {0x14, 26, 10}, /* 6 bits */
    {0x5c, 32, 36}, /* 7 bits */
    {0xf8, 6, 68}, /* 8 bits */
    {0x1fc, 0, 74}, /* 9 bits */
    {0x3f8, 5, 74}, /* 10 bits */
    {0x7fa, 3, 79}, /* 11 bits */
    {0xffa, 2, 82}, /* 12 bits */
    {0x1ff8, 6, 84}, /* 13 bits */
    {0x3ffc, 2, 90}, /* 14 bits */
    {0x7ffc, 3, 92}, /* 15 bits */
    {0xfffe, 0, 95}, /* 16 bits */
    {0x1fffc, 0, 95}, /* 17 bits */
    {0x3fff8, 0, 95}, /* 18 bits */
    {0x7fff0, 3, 95}, /* 19 bits */
    {0xfffe6, 8, 98}, /* 20 bits */
    {0x1fffdc, 13, 106}, /* 21 bits */
    {0x3fffd2, 26, 119}, /* 22 bits */
    {0x7fffd8, 29, 145}, /* 23 bits */
    {0xffffea, 12, 174}, /* 24 bits */
    {0x1ffffec, 4, 186}, /* 25 bits */
    {0x3ffffe0, 15, 190}, /* 26 bits */
    {0x7ffffde, 19, 205}, /* 27 bits */
    {0xfffffe2, 29, 224}, /* 28 bits */
    {0x1ffffffe, 0, 253}, /* 29 bits */
    {0x3ffffffc, 3, 253}, /* 30 bits */
};

/* Codes of at most 8 bits, found from the first byte alone: {bits, byte}; 0 bits when the code is longer. */
static const struct {
    /* A code of n bits fills 2^(8 - n) neighbouring entries, one for each value of the bits that
       follow it in the byte: 8 entries for 5 bits, 4 for 6, 2 for 7 and 1 for 8. Together they
       take 10 * 8 + 26 * 4 + 32 * 2 + 6 = 254 entries. The two left over, 0xfe and 0xff, are the
       bytes that the longer codes begin with. */
    uint8_t num_bits;
    /* Has a meaning only when num_bits is not 0. The 0 in the last two entries is a filler and
       does not stand for byte 0, whose own code is 13 bits long, so num_bits has to be tested
       first. */
    uint8_t symbol;
} s_first_byte[256] = {
    {5, 48}, {5, 48}, {5, 48}, {5, 48}, {5, 48}, {5, 48}, {5, 48}, {5, 48},
    {5, 49}, {5, 49}, {5, 49}, {5, 49}, {5, 49}, {5, 49}, {5, 49}, {5, 49},
    {5, 50}, {5, 50}, {5, 50}, {5, 50}, {5, 50}, {5, 50}, {5, 50}, {5, 50},
    {5, 97}, {5, 97}, {5, 97}, {5, 97}, {5, 97}, {5, 97}, {5, 97}, {5, 97},
    {5, 99}, {5, 99}, {5, 99}, {5, 99}, {5, 99}, {5, 99}, {5, 99}, {5, 99},
    {5, 101}, {5, 101}, {5, 101}, {5, 101}, {5, 101}, {5, 101}, {5, 101}, {5, 101},
    {5, 105}, {5, 105}, {5, 105}, {5, 105}, {5, 105}, {5, 105}, {5, 105}, {5, 105},
    {5, 111}, {5, 111}, {5, 111}, {5, 111}, {5, 111}, {5, 111}, {5, 111}, {5, 111},
    {5, 115}, {5, 115}, {5, 115}, {5, 115}, {5, 115}, {5, 115}, {5, 115}, {5, 115},
    {5, 116}, {5, 116}, {5, 116}, {5, 116}, {5, 116}, {5, 116}, {5, 116}, {5, 116},
    {6, 32}, {6, 32}, {6, 32}, {6, 32}, {6, 37}, {6, 37}, {6, 37}, {6, 37},
    {6, 45}, {6, 45}, {6, 45}, {6, 45}, {6, 46}, {6, 46}, {6, 46}, {6, 46},
    {6, 47}, {6, 47}, {6, 47}, {6, 47}, {6, 51}, {6, 51}, {6, 51}, {6, 51},
    {6, 52}, {6, 52}, {6, 52}, {6, 52}, {6, 53}, {6, 53}, {6, 53}, {6, 53},
    {6, 54}, {6, 54}, {6, 54}, {6, 54}, {6, 55}, {6, 55}, {6, 55}, {6, 55},
    {6, 56}, {6, 56}, {6, 56}, {6, 56}, {6, 57}, {6, 57}, {6, 57}, {6, 57},
    {6, 61}, {6, 61}, {6, 61}, {6, 61}, {6, 65}, {6, 65}, {6, 65}, {6, 65},
    {6, 95}, {6, 95}, {6, 95}, {6, 95}, {6, 98}, {6, 98}, {6, 98}, {6, 98},
    {6, 100}, {6, 100}, {6, 100}, {6, 100}, {6, 102}, {6, 102}, {6, 102}, {6, 102},
    {6, 103}, {6, 103}, {6, 103}, {6, 103}, {6, 104}, {6, 104}, {6, 104}, {6, 104},
    {6, 108}, {6, 108}, {6, 108}, {6, 108}, {6, 109}, {6, 109}, {6, 109}, {6, 109},
    {6, 110}, {6, 110}, {6, 110}, {6, 110}, {6, 112}, {6, 112}, {6, 112}, {6, 112},
    {6, 114}, {6, 114}, {6, 114}, {6, 114}, {6, 117}, {6, 117}, {6, 117}, {6, 117},
    {7, 58}, {7, 58}, {7, 66}, {7, 66}, {7, 67}, {7, 67}, {7, 68}, {7, 68},
    {7, 69}, {7, 69}, {7, 70}, {7, 70}, {7, 71}, {7, 71}, {7, 72}, {7, 72},
    {7, 73}, {7, 73}, {7, 74}, {7, 74}, {7, 75}, {7, 75}, {7, 76}, {7, 76},
    {7, 77}, {7, 77}, {7, 78}, {7, 78}, {7, 79}, {7, 79}, {7, 80}, {7, 80},
    {7, 81}, {7, 81}, {7, 82}, {7, 82}, {7, 83}, {7, 83}, {7, 84}, {7, 84},
    {7, 85}, {7, 85}, {7, 86}, {7, 86}, {7, 87}, {7, 87}, {7, 89}, {7, 89},
    {7, 106}, {7, 106}, {7, 107}, {7, 107}, {7, 113}, {7, 113}, {7, 118}, {7, 118},
    {7, 119}, {7, 119}, {7, 120}, {7, 120}, {7, 121}, {7, 121}, {7, 122}, {7, 122},
    {8, 38}, {8, 42}, {8, 44}, {8, 59}, {8, 88}, {8, 90}, {0, 0}, {0, 0},
};

/* Has no failure case: an 8-bit symbol cannot index past the 256 entries, and each entry has
   between 5 and 30 bits, so the result with 0 bits that means "no code" does not occur here. The
   pattern is of use only together with its length, because leading zeros are part of the code: 'a'
   is 0x3 in 5 bits and is written 00011, and '0' is five zero bits. user_data is ignored since the
   code is fixed. */
static struct nvx_huffman_code s_encode_symbol(uint8_t symbol, void *user_data) {
    (void)user_data;
    /* The entry is returned by value, so a caller may shift or split its copy without touching the
       table. */
    return s_code_points[symbol];
}

/* Expects the next unread bit in bit 31. The function is not told how many of the 32 bits are real
   input, so the caller has to compare the returned length with the bits it holds before it accepts
   the symbol: a window of zeros with no input behind it still gives byte 48 and length 5. The
   result is 0, with *symbol left unchanged, only when the top 30 bits are all ones; the lowest two
   bits play no part. */
static uint8_t s_decode_symbol(uint32_t bits, uint8_t *symbol, void *user_data) {
    (void)user_data;
    /* The index may include the start of the next code. For 'a' followed by 't' the bits are 00011
       01001, so the first byte is 00011010 = 26. Entry 26 is {5, 97}, which is 'a', and the last
       three bits, 010, already belong to 't'. */
    uint8_t first = (uint8_t)(bits >> 24);
    /* A filled entry is final. No code is the beginning of another, so no longer code can start
       with the same bits and the walk below is not needed. Only 0xfe and 0xff get past this test. */
    if (s_first_byte[first].num_bits != 0) {
        *symbol = s_first_byte[first].symbol;
        /* Can be less than 8, as with the 5 bits of 'a'. The caller must use up just this many
           bits and bring the rest of the byte back at the top of the next window, or the start of
           the next code is lost. */
        return s_first_byte[first].num_bits;
    }
    /* Starts at 9 because the first-byte table has ruled out the shorter codes, and stops at 30
       because that is the last row of s_lengths. The rising order matters. At 9 bits the code is
       at least 0xfe * 2 = 0x1fc, the first code of that row. A miss means the code is at or above
       first_code + count, and with one more bit it is then at or above the next row's first_code.
       So the code does not drop below the start of a row during the walk. */
    for (uint8_t length = 9; length <= 30; ++length) {
        /* Keeps the top bits, right-aligned like first_code, and drops what belongs to later
           codes. The shift goes from 23 down to 2 and so stays under 32, the width at which it
           would be undefined. For '+', 0x7fb in 11 bits, followed by zeros, the window is
           0xff600000 and the code reads 0x1fe at 9 bits, 0x3fd at 10 and 0x7fb at 11. */
        uint32_t code = bits >> (32 - length);
        /* Place of the code among those of its length. In the example of '+' it is 0x1fe - 0x1fc =
           2, then 0x3fd - 0x3f8 = 5, then 0x7fb - 0x7fa = 1. The arithmetic is unsigned, so a code
           below first_code would wrap to a huge number and be rejected by the same single test. */
        uint32_t offset = code - s_lengths[length].first_code;
        /* The comparison has to be strict, because an offset equal to count is already the
           beginning of a longer code. For '+' the offset 2 fails against count 0 and 5 fails
           against 5, while at 11 bits 1 is below 3, so the byte is s_sorted_symbols[79 + 1] = 43.
           With 30 ones the last offset is 0x3fffffff - 0x3ffffffc = 3, equal to the count, and the
           loop ends without a match. */
        if (offset < s_lengths[length].count) {
            *symbol = s_sorted_symbols[s_lengths[length].base + offset];
            /* From 9 to 30 here, so it cannot be mistaken for the 0 of a failed search. *symbol
               has been written by this point, which gives callers a simple rule: the symbol is
               valid exactly when the length is not 0. */
            return length;
        }
    }
    /* Only the end-of-string code, 30 ones, is left: it stands for no byte. */
    return 0;
}

/* One instance serves the whole process. It is set up statically, so it needs no init call and
   lives until the program ends. user_data can be NULL because neither function reads it; both work
   from constant tables alone. The struct itself is not const, so a write through the pointer given
   out below would change the coder for all its users. The two functions must be replaced together,
   since text encoded by one code cannot be read back with another. */
static struct nvx_huffman_symbol_coder s_coder = {
    .encode = s_encode_symbol,
    .decode = s_decode_symbol,
    .user_data = NULL,
};

/* Returns the same non-null address on every call. The caller does not own the coder and must not
   free it. Many encoders and decoders can point to it at once, because their leftover bits are
   held in their own structs and not here. */
struct nvx_huffman_symbol_coder *hpack_get_coder(void) {
    return &s_coder;
}
