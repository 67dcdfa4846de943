/*
 * Checks a set of low-level helpers by calling them directly with fixed inputs: checked 32-bit
 * arithmetic, data-independent compare and copy, PKCS#1 v1.5 unpadding, address formatting, atomic
 * flags and the test-mode switch. The copy and unpad helpers return 0 even when they decline to
 * write, so their tests judge the outcome by the destination bytes, which are filled with a marker
 * first. The integration-test mode outlives the test that sets it, so that test switches it off
 * again at its end.
 */
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "vrix/vrix_safety.h"
#include "vrix_test_support.h"

namespace {

TEST(VrixSafety, OverflowCheckedArithmetic)
{
    uint32_t out = 7;
    EXPECT_VRIX_FAIL(vrix_add_overflow(0xFFFFFFFF, 1, &out), VRIX_ERR_INTEGER_OVERFLOW);
    // The failed add must leave its output alone, so out still holds the 7 it started with.
    EXPECT_EQ(out, 7u);
    EXPECT_VRIX_OK(vrix_add_overflow(0xFFFFFFFE, 1, &out));
    EXPECT_EQ(out, 0xFFFFFFFFu);
    EXPECT_VRIX_FAIL(vrix_sub_overflow(3, 4, &out), VRIX_ERR_INTEGER_OVERFLOW);
    EXPECT_VRIX_OK(vrix_sub_overflow(4, 4, &out));
    EXPECT_EQ(out, 0u);
    // The product is exactly 2^32, one more than fits; 0xFFFF * 0x10001 is 2^32 - 1, the largest
    // value that does.
    EXPECT_VRIX_FAIL(vrix_mul_overflow(0x10000, 0x10000, &out), VRIX_ERR_INTEGER_OVERFLOW);
    EXPECT_VRIX_OK(vrix_mul_overflow(0xFFFF, 0x10001, &out));
    EXPECT_EQ(out, 0xFFFFFFFFu);
    EXPECT_VRIX_FAIL(vrix_add_overflow(1, 1, nullptr), VRIX_ERR_NULL);

    // Values round up to the next multiple of 4096: 4097 becomes 8192, while exact multiples, zero
    // included, stay as they are.
    const struct { uint32_t value, expected; } aligned[] = {{1, 4096}, {4096, 4096}, {4097, 8192}, {0, 0}};
    for (const auto &c : aligned) {
        EXPECT_VRIX_OK(vrix_align_to(c.value, 4096, &out));
        EXPECT_EQ(out, c.expected) << c.value;
    }
    EXPECT_VRIX_FAIL(vrix_align_to(5, 0, &out), VRIX_ERR_SAFETY);
    EXPECT_VRIX_FAIL(vrix_align_to(0xFFFFFFFF, 4096, &out), VRIX_ERR_INTEGER_OVERFLOW);
}

TEST(VrixSafety, ConstantTimeCompareAndCopy)
{
    EXPECT_TRUE(vrix_constant_time_equals(nullptr, nullptr, 0));
    EXPECT_FALSE(vrix_constant_time_equals(nullptr, nullptr, 1));
    // A null pointer must not compare equal to a buffer of zeros of the same length.
    const uint8_t zeros[40] = {};
    EXPECT_FALSE(vrix_constant_time_equals(zeros, nullptr, 40));
    const uint8_t a[] = {1, 2, 3}, b[] = {1, 2, 4};
    EXPECT_TRUE(vrix_constant_time_equals(a, a, 3));
    EXPECT_FALSE(vrix_constant_time_equals(a, b, 3));
    EXPECT_TRUE(vrix_constant_time_equals(a, b, 2));

    // Any non-zero value suppresses the copy, not just 1 or values with the lowest bit set, and
    // the return value is 0 either way.
    for (int dont : {0, 1, 2, 0x80, 0xFF}) {
        uint8_t dst[3] = {9, 9, 9};
        EXPECT_EQ(vrix_constant_time_copy_or_dont(dst, a, 3, (uint8_t) dont), 0);
        EXPECT_EQ(memcmp(dst, dont == 0 ? a : (const uint8_t[]){9, 9, 9}, 3), 0) << dont;
    }
}

TEST(VrixSafety, Pkcs1UnpadCopiesOnlyValidPadding)
{
    uint8_t block[256];
    auto fill = [&] {
        block[0] = 0;
        block[1] = 2;
        // i % 250 + 1 lies between 1 and 250, so the padding at 2..206 holds no zero that could
        // pass for the separator at 207. The 48 message bytes follow at 208..255.
        for (int i = 2; i < 207; i++) {
            block[i] = (uint8_t) (i % 250 + 1);
        }
        block[207] = 0;
        for (int i = 208; i < 256; i++) {
            block[i] = (uint8_t) i;
        }
    };
    struct Case { const char *what; int index; uint8_t value; bool copies; };
    const Case cases[] = {
        {"valid", 0, 0, true},
        {"zero padding byte", 100, 0, false},
        {"first padding byte zero", 2, 0, false},
        {"block type 1", 1, 1, false},
        {"leading byte", 0, 1, false},
        {"no separator", 207, 5, false},
    };
    for (const auto &c : cases) {
        fill();
        block[c.index] = c.value;
        uint8_t dst[48];
        memset(dst, 0xEE, sizeof dst);
        EXPECT_EQ(vrix_constant_time_pkcs1_unpad_or_dont(dst, block, 256, 48), 0);
        EXPECT_EQ(memcmp(dst, block + 208, 48) == 0, c.copies) << c.what;
        if (!c.copies) {
            for (uint8_t x : dst) {
                ASSERT_EQ(x, 0xEE) << c.what;
            }
        }
    }
    uint8_t dst[4] = {1, 1, 1, 1};
    // Six bytes less a four-byte message leave two, too few for the two leading bytes and the
    // separator.
    EXPECT_EQ(vrix_constant_time_pkcs1_unpad_or_dont(dst, block, 6, 4), 0);  // too short
    EXPECT_EQ(dst[0], 1);
}

// Callers must pass exactly eight groups, because they fill the 16 address bytes without a bounds
// check.
std::string ntop6(std::initializer_list<uint16_t> groups)
{
    uint8_t addr[16];
    int i = 0;
    for (uint16_t g : groups) {
        addr[i++] = (uint8_t) (g >> 8);
        addr[i++] = (uint8_t) g;
    }
    uint8_t buf[40];
    struct vrix_blob out;
    vrix_blob_init(&out, buf, sizeof buf);
    EXPECT_VRIX_OK(vrix_inet_ntop(AF_INET6, addr, &out));
    return (const char *) buf;
}

TEST(VrixSafety, AddressText)
{
    EXPECT_EQ(ntop6({0, 0, 0, 0, 0, 0, 0, 0}), "::");
    EXPECT_EQ(ntop6({0, 0, 0, 0, 0, 0, 0, 1}), "::1");
    // Of two equally long zero runs the first is shortened; the next case shows that a single zero
    // group is written out.
    EXPECT_EQ(ntop6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1");
    EXPECT_EQ(ntop6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1");
    EXPECT_EQ(ntop6({1, 0, 0, 0, 0, 0, 0, 0}), "1::");
    EXPECT_EQ(ntop6({0, 0, 0, 0, 0, 0xffff, 0x102, 0x304}), "::ffff:102:304");
    EXPECT_EQ(ntop6({0xffff, 0xabcd, 0x1234, 0xf, 0xf0, 0xf00, 0xf000, 0xfe80}), "ffff:abcd:1234:f:f0:f00:f000:fe80");

    uint8_t v4[4] = {0, 10, 100, 255};
    uint8_t buf[40];
    struct vrix_blob out;
    // The text needs only 13 bytes with its terminator, but room for the longest IPv4 address, 16
    // bytes, is demanded whatever the value.
    vrix_blob_init(&out, buf, 16);
    EXPECT_VRIX_OK(vrix_inet_ntop(AF_INET, v4, &out));
    EXPECT_STREQ((const char *) buf, "0.10.100.255");
    vrix_blob_init(&out, buf, 15);
    EXPECT_VRIX_FAIL(vrix_inet_ntop(AF_INET, v4, &out), VRIX_ERR_SIZE_MISMATCH);
    uint8_t v6[16] = {};
    vrix_blob_init(&out, buf, 39);
    EXPECT_VRIX_FAIL(vrix_inet_ntop(AF_INET6, v6, &out), VRIX_ERR_SIZE_MISMATCH);
    vrix_blob_init(&out, buf, 40);
    EXPECT_VRIX_FAIL(vrix_inet_ntop(AF_UNIX, v6, &out), VRIX_ERR_INVALID_ARGUMENT);
    EXPECT_VRIX_FAIL(vrix_inet_ntop(AF_INET6, v6, nullptr), VRIX_ERR_NULL);
}

TEST(VrixSafety, FlagsAndTestModes)
{
    vrix_atomic_flag flag = {0};
    EXPECT_FALSE(vrix_atomic_flag_test(&flag));
    vrix_atomic_flag_set(&flag);
    EXPECT_TRUE(vrix_atomic_flag_test(&flag));
    vrix_atomic_flag_clear(&flag);
    EXPECT_FALSE(vrix_atomic_flag_test(&flag));
    EXPECT_FALSE(vrix_in_test());
    vrix_in_integ_test_set(true);
    EXPECT_TRUE(vrix_in_test());
    EXPECT_FALSE(vrix_in_unit_test());
    vrix_in_integ_test_set(false);
}

}  // namespace
