/*
 * Pins down how byte buffers, cursors and strings behave at their limits: full storage, null or
 * empty input, overflow and borrowed memory. A typical test builds a small buffer or cursor, makes
 * one call, and then checks the return code, the error from nvx_last_error and the state left
 * behind. The order inside a test matters, because later checks build on the length or position
 * that earlier calls left. Failing calls are followed by a check that the buffer or cursor did not
 * move, or by a call that would fail if it had.
 */
#include "test_support.h"

#include <nvx/common/array_list.h>
#include <nvx/common/string.h>

#include <cstring>

using namespace nvx_test;

TEST(ByteBuf, GrowingAppendDoublesOrTakesWhatIsNeeded) {
    // Each case starts with 10 bytes in a capacity of 12. Appending 5 needs 15, so doubling to 24
    // is enough. Appending 40 needs 50, which is more than 24, so exactly 50 is taken. Appending 2
    // fills the 12 bytes exactly and must not grow.
    struct Case {
        size_t append;
        size_t expected_capacity;
    } cases[] = {{5, 24}, {40, 50}, {2, 12}};
    for (const auto &c : cases) {
        Buf b(12);
        std::string initial(10, 'x');
        nvx_byte_cursor first = Cur(initial);
        ASSERT_EQ(nvx_byte_buf_append(b.get(), &first), NVX_OP_SUCCESS);
        std::string more(c.append, 'y');
        nvx_byte_cursor more_cur = Cur(more);
        ASSERT_EQ(nvx_byte_buf_append_dynamic(b.get(), &more_cur), NVX_OP_SUCCESS);
        EXPECT_EQ(b->capacity, c.expected_capacity);
        EXPECT_EQ(b.str(), initial + more);
    }

    /* The secure form gives the same result. */
    Buf s(1);
    std::string text = "secret";
    nvx_byte_cursor text_cur = Cur(text);
    // Six bytes do not fit in a capacity of 1, so this append has to grow the buffer.
    ASSERT_EQ(nvx_byte_buf_append_dynamic_secure(s.get(), &text_cur), NVX_OP_SUCCESS);
    ASSERT_EQ(nvx_byte_buf_append_byte_dynamic_secure(s.get(), '!'), NVX_OP_SUCCESS);
    EXPECT_EQ(s.str(), "secret!");
}

TEST(ByteBuf, GrowingAppendNeedsAnAllocator) {
    uint8_t storage[16];
    // A buffer over caller storage has no allocator to grow with. The dynamic append below is
    // refused for that reason alone, since one byte would easily fit in the 16 that are free.
    nvx_byte_buf borrowed = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
    nvx_byte_cursor one = Cur("a");
    EXPECT_EQ(nvx_byte_buf_append_dynamic(&borrowed, &one), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(borrowed.len, 0u);
    /* append_auto falls back to the fixed-capacity append. */
    EXPECT_EQ(nvx_byte_buf_append_auto(&borrowed, &one), NVX_OP_SUCCESS);
    EXPECT_EQ(borrowed.len, 1u);
}

// The 4-byte storage is used up step by step: 3 bytes by the first good write, then 1 by the last.
// The refused writes in between must not use any space, or the final single byte would no longer
// fit.
TEST(ByteBuf, FixedCapacityWritesAndAppendsLeaveBufferUnchangedOnFailure) {
    uint8_t storage[4];
    nvx_byte_buf buf = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
    // 0x1000000 is 2^24, one more than three bytes can hold. The value is refused although four
    // bytes are free.
    EXPECT_FALSE(nvx_byte_buf_write_be24(&buf, 0x1000000));
    EXPECT_TRUE(nvx_byte_buf_write_be24(&buf, 0x123456));
    EXPECT_EQ(Bytes(buf), (std::vector<uint8_t>{0x12, 0x34, 0x56}));
    // Two bytes are asked for and one is left. No half of the value may be written, so the length
    // stays 3.
    EXPECT_FALSE(nvx_byte_buf_write_be16(&buf, 0xABCD));
    EXPECT_EQ(buf.len, 3u);
    nvx_byte_cursor two = Cur("xy");
    EXPECT_EQ(nvx_byte_buf_append(&buf, &two), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_DEST_COPY_TOO_SMALL);
    // This takes the fourth and last byte, after which even a single byte is refused.
    EXPECT_TRUE(nvx_byte_buf_write_u8(&buf, 0xEE));
    EXPECT_FALSE(nvx_byte_buf_write_u8(&buf, 0xEE));

    uint8_t wide[16];
    nvx_byte_buf w = nvx_byte_buf_from_empty_array(wide, sizeof(wide));
    EXPECT_TRUE(nvx_byte_buf_write_be64(&w, 0x0102030405060708ULL));
    // 1.5 as an IEEE 754 single is 0x3FC00000: exponent 127 and the top fraction bit set, stored
    // high byte first.
    EXPECT_TRUE(nvx_byte_buf_write_float_be32(&w, 1.5f));
    EXPECT_EQ(Bytes(w), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0x3F, 0xC0, 0, 0}));

    /* write_to_capacity takes what fits and advances the source. */
    nvx_byte_cursor src = Cur("abcdefgh");
    // Eight plus four bytes are used, so four of the 16 remain and half of the source is taken.
    // Unlike append, a source that is too long is not an error here.
    nvx_byte_cursor taken = nvx_byte_buf_write_to_capacity(&w, &src);
    EXPECT_EQ(Str(taken), "abcd");
    EXPECT_EQ(Str(src), "efgh");
    EXPECT_EQ(w.len, 16u);
}

// The part is an empty buffer that shares the storage of the parent, not a copy. The parent counts
// the 5 bytes as used at once, before anything is written to them.
TEST(ByteBuf, AdvanceHandsOutTheNextBytes) {
    uint8_t storage[8];
    nvx_byte_buf buf = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
    nvx_byte_buf part;
    ASSERT_TRUE(nvx_byte_buf_advance(&buf, &part, 5));
    EXPECT_EQ(part.buffer, storage);
    EXPECT_EQ(part.capacity, 5u);
    EXPECT_EQ(part.len, 0u);
    // Only 3 of the 8 bytes are left. The failed call clears the part, so the pointer from the
    // first call is gone, while the parent keeps its length of 5.
    EXPECT_FALSE(nvx_byte_buf_advance(&buf, &part, 4));
    EXPECT_EQ(part.buffer, nullptr);
    EXPECT_EQ(buf.len, 5u);
}

TEST(ByteCursor, ReadsAreBoundedAndLeaveCursorOnFailure) {
    const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    nvx_byte_cursor one = nvx_byte_cursor_from_array(data, 1);
    uint16_t v16 = 0xAAAA;
    // One byte can't supply a 16-bit value. Both the cursor and the output variable must keep what
    // they had, which the 0xAAAA pattern makes visible.
    EXPECT_FALSE(nvx_byte_cursor_read_be16(&one, &v16));
    EXPECT_EQ(one.len, 1u);
    EXPECT_EQ(v16, 0xAAAA);

    nvx_byte_cursor cur = nvx_byte_cursor_from_array(data, sizeof(data));
    uint8_t u8;
    uint32_t u24, u32;
    // The three reads take 1, 3 and 4 of the 9 bytes. The last is little-endian, so 05 06 07 08
    // becomes 0x08070605. One byte is left, too few for the 64-bit read that follows.
    ASSERT_TRUE(nvx_byte_cursor_read_u8(&cur, &u8));
    ASSERT_TRUE(nvx_byte_cursor_read_be24(&cur, &u24));
    ASSERT_TRUE(nvx_byte_cursor_read_le32(&cur, &u32));
    EXPECT_EQ(u8, 0x01);
    EXPECT_EQ(u24, 0x020304u);
    EXPECT_EQ(u32, 0x08070605u);
    uint64_t u64;
    EXPECT_FALSE(nvx_byte_cursor_read_be64(&cur, &u64));
    EXPECT_EQ(cur.len, 1u);

    // A length with the top bit set is treated as invalid, so the read fails although the pointer
    // has readable bytes. The shift by 63 relies on a 64-bit size_t.
    nvx_byte_cursor huge = {(size_t)1 << 63, const_cast<uint8_t *>(data)};
    EXPECT_FALSE(nvx_byte_cursor_read_u8(&huge, &u8));

    nvx_byte_cursor hex = Cur("aF9");
    uint8_t hv;
    // Two digits are used per byte: a is 10 and F is 15, giving 0xAF. The 9 that remains is half a
    // byte and can't be read.
    ASSERT_TRUE(nvx_byte_cursor_read_hex_u8(&hex, &hv));
    EXPECT_EQ(hv, 0xAF);
    EXPECT_FALSE(nvx_byte_cursor_read_hex_u8(&hex, &hv));
    nvx_byte_cursor bad_hex = Cur("g0");
    EXPECT_FALSE(nvx_byte_cursor_read_hex_u8(&bad_hex, &hv));
    // A bad digit leaves both characters in place.
    EXPECT_EQ(bad_hex.len, 2u);
}

TEST(ByteCursor, NospecMaskAndAdvance) {
    // The mask has all bits set when the index is below the bound and is zero otherwise. A bound
    // with the top bit set gives zero too, even though 5 is below it.
    EXPECT_EQ(nvx_nospec_mask(0, 1), SIZE_MAX);
    EXPECT_EQ(nvx_nospec_mask(1, 1), 0u);
    EXPECT_EQ(nvx_nospec_mask(5, (size_t)1 << 63), 0u);
    nvx_byte_cursor cur = Cur("abcdef");
    nvx_byte_cursor head = nvx_byte_cursor_advance(&cur, 2);
    EXPECT_EQ(Str(head), "ab");
    EXPECT_EQ(Str(cur), "cdef");
    // Four bytes remain, so advancing by 5 returns a null cursor and takes nothing. A caller has
    // to test the pointer, as there is no return code.
    nvx_byte_cursor too_far = nvx_byte_cursor_advance(&cur, 5);
    EXPECT_EQ(too_far.ptr, nullptr);
    EXPECT_EQ(Str(cur), "cdef");
    EXPECT_EQ(Str(nvx_byte_cursor_advance_nospec(&cur, 4)), "cdef");
    EXPECT_EQ(cur.len, 0u);
}

// Collects the pieces of one pass. The piece is both the result and the position of the iteration,
// because the input is const and nothing else is passed on between calls. It must therefore start
// zeroed and must not be changed inside the loop.
static std::vector<std::string> SplitAll(const nvx_byte_cursor &input, char separator) {
    std::vector<std::string> pieces;
    nvx_byte_cursor piece = {0, nullptr};
    while (nvx_byte_cursor_next_split(&input, separator, &piece)) {
        // Empty pieces must still point somewhere, since a null pointer is what marks the start of
        // a pass.
        EXPECT_NE(piece.ptr, nullptr);
        pieces.push_back(Str(piece));
    }
    return pieces;
}

TEST(ByteCursor, SplittingYieldsEmptyPiecesWhereSeparatorsMeet) {
    // Two separators give three pieces, so a trailing separator ends with an empty piece and
    // leading ones begin with empty pieces.
    EXPECT_EQ(SplitAll(Cur("a,b,"), ','), (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(SplitAll(Cur(",,x"), ','), (std::vector<std::string>{"", "", "x"}));
    // Empty input still gives one empty piece, whether its pointer is null or not.
    EXPECT_EQ(SplitAll(nvx_byte_cursor{0, nullptr}, ','), (std::vector<std::string>{""}));
    const char empty[] = "";
    EXPECT_EQ(SplitAll(nvx_byte_cursor_from_array(empty, 0), ','), (std::vector<std::string>{""}));

    // The four colons are two separators of two characters with nothing between them, which gives
    // the empty third piece.
    nvx_byte_cursor input = Cur("k::v::::w");
    nvx_byte_cursor sep = Cur("::");
    nvx_byte_cursor piece = {0, nullptr};
    std::vector<std::string> pieces;
    while (nvx_byte_cursor_next_split_on_cursor(&input, &sep, &piece)) {
        pieces.push_back(Str(piece));
    }
    EXPECT_EQ(pieces, (std::vector<std::string>{"k", "v", "", "w"}));
}

TEST(ByteCursor, SplitOnCharNLimitsThePieces) {
    nvx_array_list list;
    nvx_array_list_init_dynamic(&list, nvx_default_allocator(), 2, sizeof(nvx_byte_cursor));
    nvx_byte_cursor input = Cur("a,b,c");
    // The limit counts splits, not pieces: 1 cuts at the first comma and leaves "b,c" whole, so
    // the list holds two entries.
    ASSERT_EQ(nvx_byte_cursor_split_on_char_n(&input, ',', 1, &list), NVX_OP_SUCCESS);
    ASSERT_EQ(nvx_array_list_length(&list), 2u);
    nvx_byte_cursor piece;
    nvx_array_list_get_at(&list, &piece, 0);
    EXPECT_EQ(Str(piece), "a");
    nvx_array_list_get_at(&list, &piece, 1);
    EXPECT_EQ(Str(piece), "b,c");

    // Emptied so that the count below covers the second split alone. Its three pieces exceed the
    // initial room for 2, which this dynamic list can grow past.
    nvx_array_list_clear(&list);
    ASSERT_EQ(nvx_byte_cursor_split_on_char(&input, ',', &list), NVX_OP_SUCCESS);
    EXPECT_EQ(nvx_array_list_length(&list), 3u);
    nvx_array_list_clean_up(&list);

    /* A full static list reports its limit. */
    nvx_byte_cursor storage[2];
    nvx_array_list fixed;
    // A static list can't grow beyond the 2 cursors of its storage, and "a,b,c" needs three.
    nvx_array_list_init_static(&fixed, storage, 2, sizeof(nvx_byte_cursor));
    EXPECT_EQ(nvx_byte_cursor_split_on_char(&input, ',', &fixed), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_LIST_EXCEEDS_MAX_SIZE);
}

TEST(ByteCursor, FindExact) {
    nvx_byte_cursor input = Cur("abcxyzabcde");
    nvx_byte_cursor needle = Cur("xy");
    nvx_byte_cursor found;
    ASSERT_EQ(nvx_byte_cursor_find_exact(&input, &needle, &found), NVX_OP_SUCCESS);
    // The result runs from the match to the end of the input, not just over the needle. The match
    // is at offset 3 of 11 bytes, so 8 remain.
    EXPECT_EQ(found.ptr, input.ptr + 3);
    EXPECT_EQ(found.len, 8u);

    // "ab" occurs twice in the input but is followed by c both times, so a partial match must not
    // be reported.
    nvx_byte_cursor partial = Cur("abd");
    EXPECT_EQ(nvx_byte_cursor_find_exact(&input, &partial, &found), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_STRING_MATCH_NOT_FOUND);
    // A match that ends on the very last byte has to be found as well.
    nvx_byte_cursor tail = Cur("de");
    ASSERT_EQ(nvx_byte_cursor_find_exact(&input, &tail, &found), NVX_OP_SUCCESS);
    EXPECT_EQ(found.len, 2u);
    // An empty needle is an error of its own kind, while a needle longer than the input is simply
    // not found.
    nvx_byte_cursor empty = {0, nullptr};
    EXPECT_EQ(nvx_byte_cursor_find_exact(&input, &empty, &found), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_SHORT_BUFFER);
    nvx_byte_cursor longer = Cur("abcxyzabcdefg");
    EXPECT_EQ(nvx_byte_cursor_find_exact(&input, &longer, &found), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_STRING_MATCH_NOT_FOUND);
}

TEST(ByteCursor, IntegerParsing) {
    // The largest 64-bit value passes and the next one overflows. Signs, spaces and trailing
    // letters are invalid rather than skipped, and so is empty text.
    struct U64Case {
        const char *text;
        int result;
        int error;
        uint64_t value;
    } u64_cases[] = {
        {"0", NVX_OP_SUCCESS, 0, 0},
        {"18446744073709551615", NVX_OP_SUCCESS, 0, UINT64_MAX},
        {"18446744073709551616", NVX_OP_ERR, NVX_ERROR_OVERFLOW_DETECTED, 0},
        {"99999999999999999999", NVX_OP_ERR, NVX_ERROR_OVERFLOW_DETECTED, 0},
        {"+1", NVX_OP_ERR, NVX_ERROR_INVALID_ARGUMENT, 0},
        {" 1", NVX_OP_ERR, NVX_ERROR_INVALID_ARGUMENT, 0},
        {"1a", NVX_OP_ERR, NVX_ERROR_INVALID_ARGUMENT, 0},
        {"", NVX_OP_ERR, NVX_ERROR_INVALID_ARGUMENT, 0},
    };
    for (const auto &c : u64_cases) {
        // The start value 77 differs from every expected value, so the check below shows that a
        // failed parse sets the output to zero.
        uint64_t value = 77;
        EXPECT_EQ(nvx_byte_cursor_utf8_parse_u64(nvx_byte_cursor_from_c_str(c.text), &value), c.result) << c.text;
        if (c.result == NVX_OP_ERR) {
            EXPECT_EQ(nvx_last_error(), c.error) << c.text;
        }
        EXPECT_EQ(value, c.value) << c.text;
    }

    // The magnitude 9223372036854775808 is valid with a minus sign and too large without one. A
    // lone minus has no digits and fails.
    struct I64Case {
        const char *text;
        int result;
        int64_t value;
    } i64_cases[] = {
        {"-9223372036854775808", NVX_OP_SUCCESS, INT64_MIN},
        {"9223372036854775807", NVX_OP_SUCCESS, INT64_MAX},
        {"9223372036854775808", NVX_OP_ERR, 0},
        {"-", NVX_OP_ERR, 0},
        {"-12", NVX_OP_SUCCESS, -12},
    };
    for (const auto &c : i64_cases) {
        int64_t value = 0;
        EXPECT_EQ(nvx_byte_cursor_utf8_parse_i64(nvx_byte_cursor_from_c_str(c.text), &value), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }

    uint64_t hex_value = 0;
    EXPECT_EQ(nvx_byte_cursor_utf8_parse_u64_hex(Cur("00fFfFFFFfffffffff"), &hex_value), NVX_OP_SUCCESS);
    EXPECT_EQ(hex_value, UINT64_MAX);
    // A one followed by sixteen zeros is 16^16, or 2^64, just past the range. In "0x1" the x is
    // not a hex digit, so prefixed text is refused.
    EXPECT_EQ(nvx_byte_cursor_utf8_parse_u64_hex(Cur("10000000000000000"), &hex_value), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_OVERFLOW_DETECTED);
    EXPECT_EQ(nvx_byte_cursor_utf8_parse_u64_hex(Cur("0x1"), &hex_value), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
}

TEST(ByteCursor, ComparisonsAndHashing) {
    nvx_byte_cursor ab = Cur("ab");
    nvx_byte_cursor abc = Cur("abc");
    // The result is exactly -1, 0 or 1. A prefix sorts before the longer text, but the first
    // differing byte decides before length does, so "b" comes after "abc".
    EXPECT_EQ(nvx_byte_cursor_compare_lexical(&ab, &abc), -1);
    EXPECT_EQ(nvx_byte_cursor_compare_lexical(&abc, &ab), 1);
    EXPECT_EQ(nvx_byte_cursor_compare_lexical(&ab, &ab), 0);
    nvx_byte_cursor b = Cur("b");
    EXPECT_EQ(nvx_byte_cursor_compare_lexical(&b, &abc), 1);

    const uint8_t *lower = nvx_lookup_table_to_lower_get();
    nvx_byte_cursor upper = Cur("ABD");
    nvx_byte_cursor empty = {0, nullptr};
    // Bytes are compared after mapping through the table: c is below d, hence -1. The raw bytes
    // would give the opposite, since a (0x61) is above A (0x41).
    EXPECT_EQ(nvx_byte_cursor_compare_lookup(&abc, &upper, lower), -1);
    EXPECT_EQ(nvx_byte_cursor_compare_lookup(&empty, &abc, lower), -1);
    EXPECT_EQ(nvx_byte_cursor_compare_lookup(&empty, &empty, lower), 0);
    EXPECT_EQ(nvx_byte_cursor_compare_lookup(&abc, &ab, lower), 1);

    // The text must end exactly where the cursor ends: one character more or less is unequal.
    EXPECT_FALSE(nvx_byte_cursor_eq_c_str(&abc, "abcd"));
    EXPECT_TRUE(nvx_byte_cursor_eq_c_str(&abc, "abc"));
    EXPECT_FALSE(nvx_byte_cursor_eq_c_str(&abc, "ab"));
    nvx_byte_cursor upper_abc = Cur("AbC");
    EXPECT_TRUE(nvx_byte_cursor_eq_ignore_case(&abc, &upper_abc));
    EXPECT_FALSE(nvx_byte_cursor_eq(&abc, &upper_abc));
    EXPECT_TRUE(nvx_byte_cursor_eq_c_str_ignore_case(&upper_abc, "aBc"));
    EXPECT_TRUE(nvx_byte_cursor_starts_with(&abc, &ab));
    // An empty cursor with a null pointer counts as a prefix.
    EXPECT_TRUE(nvx_byte_cursor_starts_with(&abc, &empty));
    EXPECT_TRUE(nvx_byte_cursor_starts_with_ignore_case(&upper_abc, &ab));
    EXPECT_FALSE(nvx_byte_cursor_starts_with(&ab, &abc));

    // Keys that are equal when case is ignored must hash alike, or a table using both functions
    // would miss them.
    EXPECT_EQ(nvx_hash_byte_cursor_ptr_ignore_case(&abc), nvx_hash_byte_cursor_ptr_ignore_case(&upper_abc));
    EXPECT_NE(nvx_hash_byte_cursor_ptr_ignore_case(&abc), nvx_hash_byte_cursor_ptr_ignore_case(&ab));
    // With no bytes to mix in, the result is the FNV-1a starting value.
    EXPECT_EQ(nvx_hash_array_ignore_case(nullptr, 0), 0xcbf29ce484222325ULL);
    /* FNV-1a of "a": published test vector. */
    EXPECT_EQ(nvx_hash_array_ignore_case("A", 1), 0xaf63dc4c8601ec8cULL);
}

TEST(ByteCursor, TrimmingAndClasses) {
    nvx_byte_cursor padded = Cur("  \t hi \n");
    // Trimming returns a new view and leaves its argument as it was, so the three calls can share
    // one cursor.
    EXPECT_EQ(Str(nvx_byte_cursor_trim_pred(&padded, nvx_isspace)), "hi");
    EXPECT_EQ(Str(nvx_byte_cursor_left_trim_pred(&padded, nvx_isspace)), "hi \n");
    EXPECT_EQ(Str(nvx_byte_cursor_right_trim_pred(&padded, nvx_isspace)), "  \t hi");
    nvx_byte_cursor spaces = Cur("   ");
    // With nothing but spaces, the left trim walks to the end and returns an empty cursor there,
    // not a null one. The right trim keeps the start pointer.
    nvx_byte_cursor left = nvx_byte_cursor_left_trim_pred(&spaces, nvx_isspace);
    EXPECT_EQ(left.len, 0u);
    EXPECT_EQ(left.ptr, spaces.ptr + 3);
    nvx_byte_cursor right = nvx_byte_cursor_right_trim_pred(&spaces, nvx_isspace);
    EXPECT_EQ(right.ptr, spaces.ptr);
    EXPECT_TRUE(nvx_byte_cursor_satisfies_pred(&spaces, nvx_isspace));
    // 0xC3 would be a letter in Latin-1. The class covers ASCII alone, so bytes of UTF-8 sequences
    // don't count as alphanumeric.
    EXPECT_FALSE(nvx_isalnum(0xC3));
    EXPECT_TRUE(nvx_isxdigit('F'));
    EXPECT_FALSE(nvx_isxdigit('g'));
}

TEST(ByteBuf, CreationCopyAndReserve) {
    nvx_byte_buf empty = nvx_byte_buf_from_c_str("");
    EXPECT_EQ(empty.buffer, nullptr);
    EXPECT_EQ(empty.capacity, 0u);

    nvx_byte_buf copy;
    // A length of 3 with a null pointer is inconsistent and is refused. The failed call leaves
    // nothing to release, so the same variable is initialised again next.
    nvx_byte_cursor null_ptr_cursor = {3, nullptr};
    EXPECT_EQ(nvx_byte_buf_init_copy_from_cursor(&copy, nvx_default_allocator(), null_ptr_cursor), NVX_OP_ERR);
    ASSERT_EQ(nvx_byte_buf_init_copy_from_cursor(&copy, nvx_default_allocator(), Cur("abc")), NVX_OP_SUCCESS);
    nvx_byte_buf second;
    ASSERT_EQ(nvx_byte_buf_init_copy(&second, nvx_default_allocator(), &copy), NVX_OP_SUCCESS);
    EXPECT_TRUE(nvx_byte_buf_eq(&copy, &second));
    nvx_byte_buf_clean_up(&copy);
    // The copy has memory of its own, so it is released separately from its source.
    nvx_byte_buf_clean_up_secure(&second);
    EXPECT_EQ(second.buffer, nullptr);

    // The new capacity is the larger of twice the old one and the request: 100 becomes 200 for
    // 150, and 300 for 300. A request of 250 against 300 changes nothing.
    Buf b(100);
    ASSERT_EQ(nvx_byte_buf_reserve_smart(b.get(), 150), NVX_OP_SUCCESS);
    EXPECT_EQ(b->capacity, 200u);
    Buf c(100);
    ASSERT_EQ(nvx_byte_buf_reserve_smart(c.get(), 300), NVX_OP_SUCCESS);
    EXPECT_EQ(c->capacity, 300u);
    ASSERT_EQ(nvx_byte_buf_reserve_smart(c.get(), 250), NVX_OP_SUCCESS);
    EXPECT_EQ(c->capacity, 300u);
    // The length is set by hand so that adding SIZE_MAX wraps around. With length 0 the sum would
    // be exactly SIZE_MAX and would not overflow.
    b->len = 10;
    EXPECT_EQ(nvx_byte_buf_reserve_relative(b.get(), SIZE_MAX), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_OVERFLOW_DETECTED);

    uint8_t storage[4];
    nvx_byte_buf borrowed = nvx_byte_buf_from_empty_array(storage, 4);
    EXPECT_EQ(nvx_byte_buf_reserve(&borrowed, 8), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
}

TEST(ByteBuf, CacheAndUpdateCursorsRepointsIntoTheCopy) {
    std::string a = "first", b = "-second";
    nvx_byte_cursor ca = Cur(a), cb = Cur(b);
    nvx_byte_buf cache;
    // The cursors are passed as a variable argument list that ends at NULL. Without it the call
    // would go on reading arguments that were never passed.
    ASSERT_EQ(nvx_byte_buf_init_cache_and_update_cursors(&cache, nvx_default_allocator(), &ca, &cb, NULL),
              NVX_OP_SUCCESS);
    // The copies lie end to end in one block of 5 + 7 bytes, so the second cursor starts at offset
    // 5.
    EXPECT_EQ(cache.capacity, 12u);
    EXPECT_EQ(ca.ptr, cache.buffer);
    EXPECT_EQ(cb.ptr, cache.buffer + 5);
    EXPECT_EQ(Str(cb), "-second");
    // Both cursors point into this block, so they must not be read after this line.
    nvx_byte_buf_clean_up(&cache);

    nvx_byte_buf x = nvx_byte_buf_from_c_str("xx"), y = nvx_byte_buf_from_c_str("yyy");
    uint8_t storage[4];
    nvx_byte_buf dest = nvx_byte_buf_from_empty_array(storage, 4);
    // The count of 2 must match the buffers that follow. They are copied in order: "xx" fits, then
    // "yyy" needs three bytes with two left. The failure does not undo what was already copied.
    EXPECT_EQ(nvx_byte_buf_cat(&dest, 2, &x, &y), NVX_OP_ERR);
    EXPECT_EQ(Str(dest), "xx");
}

TEST(String, ConstructionComparisonAndDestruction) {
    const uint8_t bytes[] = {'a', 0, 'b'};
    // The length is given, so the zero in the middle is kept as data and the text is not equal to
    // "a". A terminating zero is still added behind the third byte.
    nvx_string *with_zero = nvx_string_new_from_array(nvx_default_allocator(), bytes, 3);
    EXPECT_EQ(with_zero->len, 3u);
    EXPECT_FALSE(nvx_string_eq_c_str(with_zero, "a"));
    EXPECT_EQ(nvx_string_c_str(with_zero)[3], '\0');

    NVX_STATIC_STRING_FROM_LITERAL(s_static, "static text");
    // A static string is handed back instead of being copied, and destroying it must leave it
    // readable, as the check after the destroy shows. Code may therefore treat both kinds of
    // string alike.
    EXPECT_EQ(nvx_string_clone_or_reuse(nvx_default_allocator(), s_static), s_static);
    nvx_string_destroy(const_cast<nvx_string *>(s_static));
    EXPECT_TRUE(nvx_string_eq_c_str(s_static, "static text"));

    nvx_string *ab = nvx_string_new_from_c_str(nvx_default_allocator(), "ab");
    nvx_string *abc = nvx_string_new_from_c_str(nvx_default_allocator(), "abc");
    nvx_string *clone = nvx_string_clone_or_reuse(nvx_default_allocator(), abc);
    // A string that came from an allocator gets a real copy, which has to be destroyed on its own.
    EXPECT_NE(clone, abc);
    EXPECT_TRUE(nvx_string_eq(clone, abc));
    EXPECT_EQ(nvx_string_compare(ab, abc), -1);
    EXPECT_EQ(nvx_string_compare(abc, ab), 1);
    // Null sorts before a string and equals another null, so callers needn't test for it first.
    EXPECT_EQ(nvx_string_compare(nullptr, ab), -1);
    EXPECT_EQ(nvx_string_compare(ab, nullptr), 1);
    EXPECT_TRUE(nvx_string_eq_byte_buf(nullptr, nullptr));
    EXPECT_FALSE(nvx_string_eq(ab, nullptr));
    EXPECT_TRUE(nvx_string_eq(nullptr, nullptr));
    nvx_byte_buf upper = nvx_byte_buf_from_c_str("AB");
    EXPECT_TRUE(nvx_string_eq_byte_buf_ignore_case(ab, &upper));
    EXPECT_FALSE(nvx_string_eq_byte_buf(ab, &upper));

    /* Sorting a list of string pointers. */
    nvx_array_list list;
    // The elements are pointers, so the address of each pointer is pushed. Cleaning up the list
    // frees its array but not the strings, which are still used and then destroyed below.
    nvx_array_list_init_dynamic(&list, nvx_default_allocator(), 3, sizeof(nvx_string *));
    nvx_array_list_push_back(&list, &abc);
    nvx_array_list_push_back(&list, &ab);
    nvx_array_list_sort(&list, nvx_array_list_comparator_string);
    nvx_string *first = nullptr;
    nvx_array_list_get_at(&list, &first, 0);
    EXPECT_EQ(first, ab);
    nvx_array_list_clean_up(&list);

    nvx_byte_cursor cur = nvx_byte_cursor_from_string(abc);
    EXPECT_EQ(Str(cur), "abc");
    EXPECT_EQ(nvx_byte_cursor_from_string(nullptr).ptr, nullptr);

    nvx_string_destroy(with_zero);
    nvx_string_destroy(ab);
    nvx_string_destroy(clone);
    nvx_string_destroy_secure(abc);
    nvx_string_destroy(nullptr);
}

TEST(String, SecureStrlen) {
    size_t len = 0;
    // The array is exactly full and has no terminating zero. The search must stop at the limit of
    // 5 and report an error instead of reading on.
    const char no_zero[5] = {'a', 'b', 'c', 'd', 'e'};
    EXPECT_EQ(nvx_secure_strlen(no_zero, 5, &len), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_C_STRING_BUFFER_NOT_NULL_TERMINATED);
    const char zero_at_2[5] = {'a', 'b', 0, 'd', 'e'};
    EXPECT_EQ(nvx_secure_strlen(zero_at_2, 5, &len), NVX_OP_SUCCESS);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(nvx_secure_strlen(nullptr, 5, &len), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
}
