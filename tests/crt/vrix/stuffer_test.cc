/*
 * Drives a byte buffer with separate read and write cursors through growth, big-endian integers,
 * length reservations, wiping, shifting and copying, checking refusals as closely as successes.
 * Inside a test the order of calls matters, because each one starts from the cursors, the taint
 * flag and the contents left by the one before. Failure cases name the expected error, and several
 * then check that nothing moved.
 */
#include <cstring>
#include <vector>

#include "vrix/vrix_mem.h"
#include "vrix/vrix_stuffer.h"
#include "vrix_test_support.h"

namespace {

using VrixStuffer = VrixMemTest;

// The high-water mark can stay above the write cursor after a rewrite, a wipe_n or a shift, so it
// is checked separately; (0, 7, 50) further down is such a state.
void expect_cursors(const vrix_stuffer &s, uint32_t r, uint32_t w, uint32_t m)
{
    EXPECT_EQ(s.read_cursor, r);
    EXPECT_EQ(s.write_cursor, w);
    EXPECT_EQ(s.high_water_mark, m);
}

TEST_F(VrixStuffer, GrowthAndFixedCapacity)
{
    vrix_stuffer s = {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&s, 0), 0);
    // The buffer starts at size 0, so this one byte makes it grow, and by a whole 1024 bytes
    // rather than by one.
    EXPECT_VRIX_OK(vrix_stuffer_write_uint8(&s, 1));
    EXPECT_EQ(s.blob.size, 1024u);
    // 1023 bytes fill the rest of the first 1024 and 5000 do not fit, so the buffer grows by
    // exactly that shortfall, to 6024.
    std::vector<uint8_t> big(1023 + 5000, 3);
    EXPECT_VRIX_OK(vrix_stuffer_write_bytes(&s, big.data(), big.size()));
    EXPECT_EQ(s.blob.size, 1024u + 5000u);
    EXPECT_VRIX_OK(vrix_stuffer_free(&s));
    EXPECT_EQ(s.blob.data, nullptr);

    uint8_t mem[4];
    vrix_blob b;
    vrix_blob_init(&b, mem, 4);
    // The stuffer now sits on a caller's array of four bytes, so it cannot grow: the integer fills
    // it, and a fifth byte fails with the cursors still at 4.
    ASSERT_EQ(vrix_stuffer_init(&s, &b), 0);
    EXPECT_VRIX_OK(vrix_stuffer_write_uint32(&s, 0x01020304));
    EXPECT_VRIX_FAIL(vrix_stuffer_write_uint8(&s, 5), VRIX_ERR_STUFFER_IS_FULL);
    expect_cursors(s, 0, 4, 4);
    EXPECT_VRIX_FAIL(vrix_stuffer_resize(&s, 8), VRIX_ERR_RESIZE_STATIC_STUFFER);
    uint32_t v = 0;
    EXPECT_VRIX_OK(vrix_stuffer_read_uint32(&s, &v));
    EXPECT_EQ(v, 0x01020304u);
    // No data is left either, yet the error is VRIX_ERR_NULL: the destination pointer is checked
    // before the amount of data.
    EXPECT_VRIX_FAIL(vrix_stuffer_read_uint8(&s, nullptr), VRIX_ERR_NULL);
    uint8_t u8;
    EXPECT_VRIX_FAIL(vrix_stuffer_read_uint8(&s, &u8), VRIX_ERR_STUFFER_OUT_OF_DATA);
    EXPECT_EQ(s.read_cursor, 4u);
    EXPECT_TRUE(vrix_stuffer_is_consumed(&s));
    EXPECT_FALSE(vrix_stuffer_is_consumed(nullptr));
    // From read cursor 4, going back 5 would pass the start. Going back 3 leaves the cursor at 1
    // with three bytes unread, so skipping 4 must fail too.
    EXPECT_VRIX_FAIL(vrix_stuffer_rewind_read(&s, 5), VRIX_ERR_STUFFER_OUT_OF_DATA);
    EXPECT_VRIX_OK(vrix_stuffer_rewind_read(&s, 3));
    EXPECT_VRIX_FAIL(vrix_stuffer_skip_read(&s, 4), VRIX_ERR_STUFFER_OUT_OF_DATA);
    EXPECT_VRIX_FAIL(vrix_stuffer_validate(nullptr), VRIX_ERR_NULL);
}

TEST_F(VrixStuffer, IntegersRoundTripBigEndian)
{
    vrix_stuffer s = {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&s, 0), 0);
    EXPECT_VRIX_OK(vrix_stuffer_write_uint16(&s, 0x0102));
    EXPECT_VRIX_OK(vrix_stuffer_write_uint24(&s, 0xFFFFFF));
    // 0xFFFFFF is the largest value three bytes can hold. One more is refused and must leave no
    // bytes behind, or the comparison with expected would shift.
    EXPECT_VRIX_FAIL(vrix_stuffer_write_uint24(&s, 0x1000000), VRIX_ERR_INTEGER_OVERFLOW);
    EXPECT_VRIX_OK(vrix_stuffer_write_uint64(&s, 0x0102030405060708ull));
    // Width 1 keeps only the low byte of 0x0102, the closing 2 in expected. Width 9 is more than a
    // uint64_t has, and width 0 succeeds even without a stuffer.
    EXPECT_VRIX_OK(vrix_stuffer_write_network_order(&s, 0x0102, 1));
    EXPECT_VRIX_FAIL(vrix_stuffer_write_network_order(&s, 0x0102, 9), VRIX_ERR_SAFETY);
    EXPECT_VRIX_OK(vrix_stuffer_write_network_order(nullptr, 1, 0));
    // 2 + 3 + 8 + 1 = 14 bytes; the refused writes add none.
    const uint8_t expected[] = {1, 2, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 2};
    ASSERT_EQ(s.write_cursor, sizeof expected);
    EXPECT_EQ(0, memcmp(s.blob.data, expected, sizeof expected));
    uint16_t a;
    uint32_t b;
    uint64_t c;
    EXPECT_VRIX_OK(vrix_stuffer_read_uint16(&s, &a));
    EXPECT_VRIX_OK(vrix_stuffer_read_uint24(&s, &b));
    EXPECT_VRIX_OK(vrix_stuffer_read_uint64(&s, &c));
    EXPECT_EQ(a, 0x0102);
    EXPECT_EQ(b, 0xFFFFFFu);
    EXPECT_EQ(c, 0x0102030405060708ull);
    EXPECT_VRIX_OK(vrix_stuffer_free(&s));
}

TEST_F(VrixStuffer, Reservations)
{
    vrix_stuffer s = {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&s, 0), 0);
    vrix_stuffer_reservation r;
    EXPECT_VRIX_OK(vrix_stuffer_reserve_uint16(&s, &r));
    // Until the length is known, the reserved bytes hold the filler 'w'.
    EXPECT_EQ(s.blob.data[0], 'w');
    std::vector<uint8_t> data(300, 1);
    EXPECT_VRIX_OK(vrix_stuffer_write_bytes(&s, data.data(), 300));
    // The length counts what follows the field: 302 - 2 = 300 = 0x012C, stored as 01 2C. The write
    // cursor has to be back at 302 afterwards, so that later writes append.
    EXPECT_VRIX_OK(vrix_stuffer_write_vector_size(&r));
    EXPECT_EQ(s.blob.data[0], 0x01);
    EXPECT_EQ(s.blob.data[1], 0x2C);
    EXPECT_EQ(s.write_cursor, 302u);

    // Brings the data behind the field to 70000 bytes, more than 16 bits can express. The refusal
    // must keep both the old length bytes and the cursor.
    data.assign(70000 - 300, 2);
    EXPECT_VRIX_OK(vrix_stuffer_write_bytes(&s, data.data(), data.size()));
    EXPECT_VRIX_FAIL(vrix_stuffer_write_vector_size(&r), VRIX_ERR_SIZE_MISMATCH);
    EXPECT_EQ(s.write_cursor, 70002u);
    EXPECT_EQ(s.blob.data[1], 0x2C);

    vrix_stuffer_reservation r24;
    EXPECT_VRIX_OK(vrix_stuffer_reserve_uint24(&s, &r24));
    EXPECT_VRIX_OK(vrix_stuffer_write_reservation(&r24, 0xABCDEF));
    EXPECT_EQ(s.blob.data[70002], 0xAB);
    EXPECT_EQ(s.blob.data[70004], 0xEF);
    // The field covers 70002 to 70004, so a read cursor of 70003 has already passed its first
    // byte.
    EXPECT_VRIX_OK(vrix_stuffer_skip_read(&s, 70003));
    EXPECT_VRIX_FAIL(vrix_stuffer_write_reservation(&r24, 1), VRIX_ERR_SAFETY);  // field before read cursor
    vrix_stuffer_reservation lost = {nullptr, 0, 2};
    EXPECT_VRIX_FAIL(vrix_stuffer_write_reservation(&lost, 1), VRIX_ERR_NULL);
    // Starts at the write cursor, so the two bytes it claims lie wholly behind the written data.
    vrix_stuffer_reservation beyond = {&s, s.write_cursor, 2};
    EXPECT_VRIX_FAIL(vrix_stuffer_write_reservation(&beyond, 1), VRIX_ERR_SAFETY);
    EXPECT_VRIX_OK(vrix_stuffer_free(&s));
}

TEST_F(VrixStuffer, TaintResizeWipeAndShift)
{
    vrix_stuffer s = {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&s, 128), 0);
    std::vector<uint8_t> data(100);
    for (int i = 0; i < 100; i++) {
        data[i] = (uint8_t) i;
    }
    EXPECT_VRIX_OK(vrix_stuffer_write_bytes(&s, data.data(), 100));
    // raw_read hands out a pointer into the buffer and marks the stuffer tainted. A resize could
    // move the memory under that pointer, so it is refused until a wipe clears the mark.
    EXPECT_NE(vrix_stuffer_raw_read(&s, 100), nullptr);
    // All 100 bytes are read, but a tainted stuffer does not count as consumed.
    EXPECT_FALSE(vrix_stuffer_is_consumed(&s));
    EXPECT_VRIX_FAIL(vrix_stuffer_resize(&s, 500), VRIX_ERR_RESIZE_TAINTED_STUFFER);
    EXPECT_EQ(vrix_stuffer_raw_read(&s, 1), nullptr);
    EXPECT_EQ(vrix_errno, VRIX_ERR_STUFFER_OUT_OF_DATA);
    EXPECT_VRIX_OK(vrix_stuffer_wipe(&s));
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(s.blob.data[i], 'w');
    }
    EXPECT_VRIX_OK(vrix_stuffer_resize(&s, 500));

    // Shrinking wipes what is cut off and pulls the cursors in.
    EXPECT_VRIX_OK(vrix_stuffer_write_bytes(&s, data.data(), 100));
    // Puts the read cursor at 80 and the write cursor at 100, both beyond the coming size of 50.
    EXPECT_VRIX_OK(vrix_stuffer_skip_read(&s, 80));
    EXPECT_VRIX_OK(vrix_stuffer_resize(&s, 50));
    expect_cursors(s, 50, 50, 50);
    for (int i = 50; i < 500; i++) {
        // 0x77 is 'w'. The loop looks past the new size up to the former 500, so it relies on
        // shrinking keeping the allocation.
        ASSERT_EQ(s.blob.data[i], 0x77) << i;
    }
    EXPECT_EQ(s.blob.data[49], 49);

    EXPECT_VRIX_OK(vrix_stuffer_rewrite(&s));
    EXPECT_VRIX_OK(vrix_stuffer_write_bytes(&s, data.data(), 10));
    EXPECT_VRIX_OK(vrix_stuffer_skip_read(&s, 3));
    // Three of ten bytes are read, so the unread seven, values 3 to 9, move to the front. The mark
    // stays at 50.
    EXPECT_VRIX_OK(vrix_stuffer_shift(&s));
    expect_cursors(s, 0, 7, 50);
    EXPECT_EQ(s.blob.data[0], 3);
    EXPECT_EQ(s.blob.data[6], 9);

    EXPECT_VRIX_OK(vrix_stuffer_rewrite(&s));
    EXPECT_VRIX_OK(vrix_stuffer_write_bytes(&s, data.data(), 4));
    EXPECT_VRIX_OK(vrix_stuffer_skip_read(&s, 3));
    // Asks for more than the four bytes written; the cursors must stop at 0 instead of wrapping
    // around.
    EXPECT_VRIX_OK(vrix_stuffer_wipe_n(&s, 10));
    expect_cursors(s, 0, 0, 50);
    EXPECT_EQ(s.blob.data[0], 'w');

    EXPECT_VRIX_OK(vrix_stuffer_write_bytes(&s, data.data() + 5, 4));
    uint8_t out[4];
    // Clears the source bytes to zero after copying them out, not to the 'w' that a wipe leaves.
    EXPECT_VRIX_OK(vrix_stuffer_erase_and_read_bytes(&s, out, 4));
    EXPECT_EQ(out[0], 5);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(s.blob.data[i], 0);
    }
    // Resizing to 0 releases the memory, and the free that follows must still accept the empty
    // stuffer.
    EXPECT_VRIX_OK(vrix_stuffer_resize(&s, 0));
    EXPECT_EQ(s.blob.data, nullptr);
    EXPECT_VRIX_OK(vrix_stuffer_free(&s));
}

TEST_F(VrixStuffer, CopyExtractAndVectors)
{
    vrix_stuffer from = {}, to = {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&from, 0), 0);
    ASSERT_EQ(vrix_stuffer_alloc(&to, 4), 0);
    EXPECT_VRIX_OK(vrix_stuffer_write_bytes(&from, (const uint8_t *) "abcdef", 6));
    EXPECT_VRIX_OK(vrix_stuffer_copy(&from, &to, 3));
    // Only one byte of room is left. The failed copy must leave both cursors at 3, or the source
    // would lose bytes that never arrived.
    EXPECT_VRIX_FAIL(vrix_stuffer_copy(&from, &to, 3), VRIX_ERR_STUFFER_IS_FULL);
    EXPECT_EQ(from.read_cursor, 3u);
    EXPECT_EQ(to.write_cursor, 3u);
    EXPECT_EQ(0, memcmp(to.blob.data, "abc", 3));

    vrix_blob out = {};
    // Copies out the unread rest without consuming it; the new blob has its own memory and is
    // freed separately.
    EXPECT_VRIX_OK(vrix_stuffer_extract_blob(&from, &out));
    EXPECT_EQ(out.size, 3u);
    EXPECT_EQ(0, memcmp(out.data, "def", 3));
    EXPECT_EQ(from.read_cursor, 3u);
    EXPECT_VRIX_OK(vrix_free(&out));

    char p1[] = "hello", p2[] = " ", p3[] = "world";
    iovec iov[] = {{p1, 5}, {p2, 1}, {p3, 5}};
    EXPECT_VRIX_OK(vrix_stuffer_rewrite(&from));
    // Skips 3 bytes of the joined "hello world" and takes 6, so the range ends and starts inside
    // entries: "lo", " " and "wor".
    EXPECT_VRIX_OK(vrix_stuffer_writev_bytes(&from, iov, 3, 3, 6));
    EXPECT_EQ(0, memcmp(from.blob.data, "lo wor", 6));
    EXPECT_TRUE(from.tainted);
    EXPECT_VRIX_FAIL(vrix_stuffer_writev_bytes(&from, nullptr, 0, 0, 1), VRIX_ERR_NULL);
    // A null source is accepted only with length 0.
    EXPECT_VRIX_FAIL(vrix_stuffer_write_bytes(&from, nullptr, 1), VRIX_ERR_SAFETY);
    EXPECT_VRIX_OK(vrix_stuffer_write_bytes(&from, nullptr, 0));

    vrix_blob fixed;
    uint8_t mem[3] = {7, 8, 9};
    vrix_blob_init(&fixed, mem, 3);
    vrix_stuffer w;
    // The write cursor starts at the end of the blob, so its contents can be read at once.
    EXPECT_VRIX_OK(vrix_stuffer_init_written(&w, &fixed));
    expect_cursors(w, 0, 3, 3);
    EXPECT_VRIX_FAIL(vrix_stuffer_init_written(&w, nullptr), VRIX_ERR_NULL);
    EXPECT_VRIX_OK(vrix_stuffer_free(&w));  // never owned: only zeroed
    EXPECT_EQ(mem[0], 7);
    EXPECT_VRIX_OK(vrix_stuffer_free(&from));
    EXPECT_VRIX_OK(vrix_stuffer_free(&to));
}

}  // namespace
