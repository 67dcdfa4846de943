/*
 * Covers the smaller building blocks of the library: CPU feature bits, big integers and decimals,
 * device randomness, IP address literals, UUIDs, one-time calls and reference counts. The tests do
 * not depend on one another, and several walk a table of inputs with expected results, followed by
 * cases right at a size limit. Numbers built here are owned by the test and destroyed by it.
 * Callbacks without a context of their own report through static counters, which are reset at the
 * start of the test.
 */
#include "test_support.h"

#include <nvx/common/big_int.h>
#include <nvx/common/cpuid.h>
#include <nvx/common/device_random.h>
#include <nvx/common/host_utils.h>
#include <nvx/common/ref_count.h>
#include <nvx/common/system_info.h>
#include <nvx/common/thread.h>
#include <nvx/common/uuid.h>

#include <atomic>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>

using namespace nvx_test;

TEST(CpuFeatures, ReservedIndexesAreFalseAndAvx2ImpliesUsableState) {
    EXPECT_FALSE(nvx_cpu_has_feature(NVX_CPU_FEATURE_RESERVED_5));
    EXPECT_FALSE(nvx_cpu_has_feature(NVX_CPU_FEATURE_RESERVED_8));
    EXPECT_FALSE(nvx_cpu_has_feature(NVX_CPU_FEATURE_RESERVED_9));
    // An index outside the enumeration must also answer false rather than read beyond the known
    // features.
    EXPECT_FALSE(nvx_cpu_has_feature(static_cast<nvx_cpu_feature_name>(42)));
    uint32_t abcd[4];
    // Leaf 1 with subleaf 0; the four results are in the order EAX, EBX, ECX, EDX, so abcd[2] is
    // ECX. Its bit 27 says that the operating system has enabled XSAVE, and bit 20 reports SSE4.2.
    nvx_run_cpuid(1, 0, abcd);
    bool osxsave = abcd[2] & (1u << 27);
    if (nvx_cpu_has_feature(NVX_CPU_FEATURE_AVX2)) {
        // Has to stop the test on failure, because XGETBV raises an illegal instruction fault when
        // this bit is clear.
        ASSERT_TRUE(osxsave);
        // Bits 1 and 2 of XCR0 say that the system saves the SSE and AVX registers. Without both,
        // AVX2 could not be used even on a processor that has it.
        EXPECT_EQ(nvx_run_xgetbv(0) & 0x6, 0x6u);
    }
    EXPECT_EQ(nvx_cpu_has_feature(NVX_CPU_FEATURE_SSE_4_2), (abcd[2] & (1u << 20)) != 0);
}

TEST(BigInteger, DecimalTextRoundTrips) {
    // printed is the canonical form: no plus sign, no leading zeros, and no minus on zero. So
    // "-000123" becomes "-123", and "-0" becomes "0" with sign 0.
    struct Case {
        const char *text;
        const char *printed;
        int sign;
    } cases[] = {
        {"-0", "0", 0},
        {"+42", "42", 1},
        {"-000123", "-123", -1},
        {"18446744073709551616", "18446744073709551616", 1},
        {"-340282366920938463463374607431768211457", "-340282366920938463463374607431768211457", -1},
        {"1000000000", "1000000000", 1},
        {"999999999999999999", "999999999999999999", 1},
    };
    for (const auto &c : cases) {
        nvx_big_integer *value = nvx_big_integer_new_from_cursor(nvx_default_allocator(), Cur(c.text));
        ASSERT_NE(value, nullptr) << c.text;
        EXPECT_EQ(nvx_big_integer_get_sign(value), c.sign) << c.text;
        Buf out(0);
        ASSERT_EQ(nvx_byte_buf_append_big_integer(out.get(), value), NVX_OP_SUCCESS);
        EXPECT_EQ(out.str(), c.printed);
        // The maximum length is an upper bound for sizing a buffer, not the exact printed length.
        EXPECT_LE(out->len, nvx_big_integer_max_strlen(value));
        nvx_big_integer_destroy(value);
    }
    // Limbs hold 32 bits, the least significant first. 2^64 is the first value that needs a third
    // limb: 0, 0, 1.
    nvx_big_integer *two64 = nvx_big_integer_new_from_cursor(nvx_default_allocator(), Cur("18446744073709551616"));
    ASSERT_EQ(two64->limb_count, 3u);
    EXPECT_EQ(two64->limbs[0], 0u);
    EXPECT_EQ(two64->limbs[1], 0u);
    EXPECT_EQ(two64->limbs[2], 1u);
    Buf magnitude(0);
    nvx_big_integer_get_magnitude_be(two64, magnitude.get());
    // The magnitude comes out most significant byte first and without leading zeros: a 1 followed
    // by eight zero bytes, nine in all instead of the twelve that three limbs occupy.
    EXPECT_EQ(Bytes(magnitude.buf), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0}));
    nvx_big_integer_destroy(two64);

    for (const char *bad : {"+", "12a", "", "1 2", "--1"}) {
        EXPECT_EQ(nvx_big_integer_new_from_cursor(nvx_default_allocator(), Cur(bad)), nullptr) << bad;
        EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
    }
    /* 4933 digits fit when the value fits 512 words; 4934 digits never do. */
    std::string max_digits = "1" + std::string(4932, '0');
    // 512 words of 32 bits hold values below 2^16384, roughly 1.19 times 10^4932. This number is
    // 10^4932, so it just fits.
    nvx_big_integer *big = nvx_big_integer_new_from_cursor(nvx_default_allocator(), Cur(max_digits));
    ASSERT_NE(big, nullptr);
    Buf big_text(0);
    ASSERT_EQ(nvx_byte_buf_append_big_integer(big_text.get(), big), NVX_OP_SUCCESS);
    EXPECT_EQ(big_text.str(), max_digits);
    nvx_big_integer_destroy(big);
    EXPECT_EQ(nvx_big_integer_new_from_cursor(nvx_default_allocator(), Cur(max_digits + "0")), nullptr);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
    /* 4933 nines exceed 2^16384: refused when the words run out. */
    EXPECT_EQ(nvx_big_integer_new_from_cursor(nvx_default_allocator(), Cur(std::string(4933, '9'))), nullptr);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
    /* Leading zeros do not count towards the limit. */
    big = nvx_big_integer_new_from_cursor(nvx_default_allocator(), Cur("000" + max_digits));
    EXPECT_NE(big, nullptr);
    nvx_big_integer_destroy(big);
}

TEST(BigInteger, MagnitudeBytes) {
    const uint8_t bytes[] = {0x00, 0x01, 0x00};
    // The leading zero byte adds nothing to the value: 00 01 00 is 256, which fits one limb and
    // comes back below as the two bytes 01 00.
    nvx_big_integer *v = nvx_big_integer_new(nvx_default_allocator(), nvx_byte_cursor_from_array(bytes, 3), false);
    ASSERT_EQ(v->limb_count, 1u);
    EXPECT_EQ(v->limbs[0], 256u);
    Buf out(0);
    nvx_big_integer_get_magnitude_be(v, out.get());
    EXPECT_EQ(Bytes(out.buf), (std::vector<uint8_t>{0x01, 0x00}));

    uint8_t storage[1];
    // Wraps a fixed array of one byte that cannot grow, so neither the two magnitude bytes nor the
    // three digits of 256 fit.
    nvx_byte_buf borrowed = nvx_byte_buf_from_empty_array(storage, 1);
    EXPECT_EQ(nvx_big_integer_get_magnitude_be(v, &borrowed), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_DEST_COPY_TOO_SMALL);
    EXPECT_EQ(nvx_byte_buf_append_big_integer(&borrowed, v), NVX_OP_ERR);

    nvx_big_integer *same = nvx_big_integer_new_from_cursor(nvx_default_allocator(), Cur("256"));
    EXPECT_TRUE(nvx_big_integer_eq(v, same));
    // Same bytes with the negative flag set: equality takes the sign into account, not just the
    // magnitude.
    nvx_big_integer *negative = nvx_big_integer_new(nvx_default_allocator(), nvx_byte_cursor_from_array(bytes, 3), true);
    EXPECT_FALSE(nvx_big_integer_eq(v, negative));
    // A length of 1 takes in just the leading zero byte. The negative flag is dropped for zero, so
    // the sign is 0 and one character is enough to print it.
    nvx_big_integer *zero = nvx_big_integer_new(nvx_default_allocator(), nvx_byte_cursor_from_array(bytes, 1), true);
    EXPECT_EQ(nvx_big_integer_get_sign(zero), 0);
    EXPECT_EQ(nvx_big_integer_max_strlen(zero), 1u);

    // 512 words of four bytes make 2048 bytes, the largest magnitude accepted. One byte more is
    // refused, while the first 2048 of these bytes give 2^16384 - 1.
    std::vector<uint8_t> too_long(2049, 0xFF);
    EXPECT_EQ(nvx_big_integer_new(nvx_default_allocator(), nvx_byte_cursor_from_array(too_long.data(), 2049), false),
              nullptr);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
    nvx_big_integer *max = nvx_big_integer_new(nvx_default_allocator(), nvx_byte_cursor_from_array(too_long.data(), 2048), false);
    ASSERT_NE(max, nullptr);
    Buf max_text(0);
    ASSERT_EQ(nvx_byte_buf_append_big_integer(max_text.get(), max), NVX_OP_SUCCESS);
    EXPECT_LE(max_text->len, nvx_big_integer_max_strlen(max));
    /* 2^16384 - 1 has 4933 digits beginning 11897314 (python3: str(2**16384-1)). */
    EXPECT_EQ(max_text->len, 4933u);
    EXPECT_EQ(max_text.str().substr(0, 8), "11897314");
    nvx_big_integer_destroy(max);
    nvx_big_integer_destroy(zero);
    nvx_big_integer_destroy(negative);
    nvx_big_integer_destroy(same);
    nvx_big_integer_destroy(v);
}

TEST(BigDecimal, GrammarExponentAndPrinting) {
    // The digits are read as one integer without the point, and each fractional digit lowers the
    // exponent by one. "1.50e3" gives 150 with exponent 3 - 2 = 1, and "1.0" gives 10 with
    // exponent -1: trailing zeros are kept.
    struct Case {
        const char *text;
        const char *integer;
        int64_t exponent;
    } cases[] = {
        {"1.50e3", "150", 1},
        {"0.001", "1", -3},
        {"-12345e-2", "-12345", -2},
        {"7E+4", "7", 4},
        {"0", "0", 0},
        {"1.0", "10", -1},
    };
    for (const auto &c : cases) {
        nvx_big_decimal *d = nvx_big_decimal_new_from_cursor(nvx_default_allocator(), Cur(c.text));
        ASSERT_NE(d, nullptr) << c.text;
        EXPECT_EQ(d->exponent, c.exponent) << c.text;
        Buf out(0);
        ASSERT_EQ(nvx_byte_buf_append_big_decimal(out.get(), d), NVX_OP_SUCCESS);
        // The exponent is always printed, even when it is zero, so "0" comes out as "0e0".
        EXPECT_EQ(out.str(), std::string(c.integer) + "e" + std::to_string(c.exponent));
        EXPECT_LE(out->len, nvx_big_decimal_max_strlen(d));
        nvx_big_decimal_destroy(d);
    }
    // A digit is required before the point, after the point and after the exponent's sign, and
    // nothing may follow the number.
    for (const char *bad : {"1.", "1e", ".5", "1.5.5", "e5", "1e+", "- 1"}) {
        EXPECT_EQ(nvx_big_decimal_new_from_cursor(nvx_default_allocator(), Cur(bad)), nullptr) << bad;
        EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT) << bad;
    }
    // One more than INT64_MAX. The text is well formed, so the error is overflow and not bad
    // input.
    EXPECT_EQ(nvx_big_decimal_new_from_cursor(nvx_default_allocator(), Cur("1e9223372036854775808")), nullptr);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_OVERFLOW_DETECTED);
    // The written exponent is exactly INT64_MIN, which would fit, but the one fractional digit
    // lowers it once more and overflows. The same exponent without a fraction is accepted below.
    EXPECT_EQ(nvx_big_decimal_new_from_cursor(nvx_default_allocator(), Cur("1.5e-9223372036854775808")), nullptr);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_OVERFLOW_DETECTED);
    nvx_big_decimal *min_exp = nvx_big_decimal_new_from_cursor(nvx_default_allocator(), Cur("1e-9223372036854775808"));
    ASSERT_NE(min_exp, nullptr);
    EXPECT_EQ(min_exp->exponent, INT64_MIN);
    nvx_big_decimal_destroy(min_exp);

    nvx_big_integer *one_fifty = nvx_big_integer_new_from_cursor(nvx_default_allocator(), Cur("150"));
    // The decimal does not take over the integer passed in: the test destroys one_fifty itself at
    // the end.
    nvx_big_decimal *a = nvx_big_decimal_new(nvx_default_allocator(), one_fifty, 1);
    nvx_big_decimal *b = nvx_big_decimal_new_from_cursor(nvx_default_allocator(), Cur("1.50e3"));
    nvx_big_decimal *c = nvx_big_decimal_new_from_cursor(nvx_default_allocator(), Cur("15e2"));
    EXPECT_TRUE(nvx_big_decimal_eq(a, b));
    // Equality compares integer and exponent as stored, not the numeric value. 150e1 and 15e2 are
    // both 1500 and still differ.
    EXPECT_FALSE(nvx_big_decimal_eq(a, c));
    Buf out(0);
    nvx_byte_buf_append_big_decimal(out.get(), a);
    EXPECT_EQ(out.str(), "150e1");
    nvx_big_decimal_destroy(a);
    nvx_big_decimal_destroy(b);
    nvx_big_decimal_destroy(c);
    nvx_big_integer_destroy(one_fifty);
}

TEST(DeviceRandom, FillsBuffersAndIntegers) {
    Buf buf(64);
    // Fills all the room left in the buffer, here 64 bytes.
    ASSERT_EQ(nvx_device_random_buffer(buf.get()), NVX_OP_SUCCESS);
    EXPECT_EQ(buf->len, 64u);
    Buf small(4);
    // Asking for 5 bytes with room for 4 writes nothing at all, as the length of 0 shows; there is
    // no partial fill.
    EXPECT_EQ(nvx_device_random_buffer_append(small.get(), 5), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_SHORT_BUFFER);
    EXPECT_EQ(small->len, 0u);
    ASSERT_EQ(nvx_device_random_buffer_append(small.get(), 3), NVX_OP_SUCCESS);
    EXPECT_EQ(small->len, 3u);
    uint64_t a = 0, b = 0;
    ASSERT_EQ(nvx_device_random_u64(&a), NVX_OP_SUCCESS);
    ASSERT_EQ(nvx_device_random_u64(&b), NVX_OP_SUCCESS);
    // Two independent 64-bit draws are equal by chance once in 2^64, so a match would point to a
    // broken source.
    EXPECT_NE(a, b);
    uint32_t u32;
    uint16_t u16;
    uint8_t u8;
    EXPECT_EQ(nvx_device_random_u32(&u32), NVX_OP_SUCCESS);
    EXPECT_EQ(nvx_device_random_u16(&u16), NVX_OP_SUCCESS);
    EXPECT_EQ(nvx_device_random_u8(&u8), NVX_OP_SUCCESS);
}

// With no file descriptor left the draw fails; once one is free again the device opens and draws succeed.
int DrawWithoutAndThenWithAFileDescriptor() {
    struct rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    // Lowers just the soft limit. The hard limit keeps its old value, so the process may raise the
    // soft one again without privileges.
    struct rlimit none = {0, saved.rlim_max};
    setrlimit(RLIMIT_NOFILE, &none);
    uint64_t value = 0;
    int first = nvx_device_random_u64(&value);
    // Saved straight away, before the later draws can change the last error.
    int error = nvx_last_error();
    setrlimit(RLIMIT_NOFILE, &saved);
    uint64_t a = 0, b = 0;
    int later = nvx_device_random_u64(&a) | nvx_device_random_u64(&b);
    // Zero, the exit status the test expects, requires all of it: the first draw failed with the
    // right error, and both later ones succeeded with different values.
    return first == NVX_OP_ERR && error == NVX_ERROR_RANDOM_GEN_FAILED && later == NVX_OP_SUCCESS && a != b ? 0 : 1;
}

TEST(DeviceRandom, ADrawWithNoFileDescriptorLeftFailsAndALaterOneSucceeds) {
    /* A fresh process, so that the device has not been opened yet. */
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The descriptor limit is changed in the child alone, so the test process keeps its own. _Exit
    // ends the child with the returned status without running exit handlers or static destructors.
    EXPECT_EXIT(std::_Exit(DrawWithoutAndThenWithAFileDescriptor()), ::testing::ExitedWithCode(0), "");
}

TEST(HostUtils, Ipv4AndIpv6Literals) {
    // An address needs exactly four decimal groups of one to three digits, each at most 255.
    // Leading zeros are fine within three digits, so "001" passes, while "1111" and "1000" have
    // one digit too many.
    struct Case {
        const char *host;
        bool ipv4;
    } ipv4_cases[] = {
        {"192.168.001.010", true}, {"0.0.0.0", true},   {"255.255.255.255", true}, {"256.1.1.1", false},
        {"1.2.3", false},          {"1.2.3.4.5", false}, {"1.2.3.4x", false},       {"1111.2.3.4", false},
        {"192.168.0.1000", false}, {"+1.2.3.4", false},  {" 1.2.3.4", false},       {"", false},
    };
    for (const auto &c : ipv4_cases) {
        EXPECT_EQ(nvx_host_utils_is_ipv4(nvx_byte_cursor_from_c_str(c.host)), c.ipv4) << c.host;
    }
    EXPECT_FALSE(nvx_host_utils_is_ipv4(nvx_byte_cursor_from_c_str("1.2.3.4.5.6.7.8")));

    // encoded selects how a zone is introduced: by a bare % when false and by %25, as in a URI,
    // when true. So "fe80::1%en0" passes in plain form and fails in encoded form. The zone must
    // not be empty. A double colon may appear once and has to stand for at least one group, which
    // is why seven groups with "::" pass and eight do not.
    struct V6Case {
        const char *host;
        bool encoded;
        bool ipv6;
    } ipv6_cases[] = {
        {"::1", false, true},
        {"fe80::1", false, true},
        {"1:2:3:4:5:6:7:8", false, true},
        {"::", false, true},
        {"1:2:3:4:5:6:7", false, false},
        {"1::2::3", false, false},
        {"12345::1", false, false},
        {":1::", false, false},
        {"1:2:3:4:5:6:7:8:9", false, false},
        {"fe80::1%en0", false, true},
        {"fe80::1%en0", true, false},
        {"fe80::1%25en0", true, true},
        {"fe80::1%", false, false},
        {"fe80::1%25", true, false},
        {"fe80::1%e-n", false, false},
        {"g::1", false, false},
        {"", false, false},
        {":::", false, false},
        {"1:::2", false, false},
        {"::1:::", false, false},
        {"1::", false, true},
        {"1:", false, false},
        {":", false, false},
        {"1:2:3:4:5:6:7::", false, true},
        {"::2:3:4:5:6:7:8", false, true},
        {"1:2:3:4:5:6:7:8::", false, false},
        {"::1:2:3:4:5:6:7:8", false, false},
        {"1:2:3:4::5:6:7:8", false, false},
        {":::%en0", false, false},
    };
    for (const auto &c : ipv6_cases) {
        // The message includes the flag because the same host appears in the table with both
        // settings.
        EXPECT_EQ(nvx_host_utils_is_ipv6(nvx_byte_cursor_from_c_str(c.host), c.encoded), c.ipv6)
            << c.host << " encoded=" << c.encoded;
    }
}

TEST(Uuid, FormattingParsingAndRandomVersion) {
    nvx_uuid uuid;
    for (int i = 0; i < 16; ++i) {
        // Each byte holds its own index, so a swapped or misplaced byte would show up in the text
        // below.
        uuid.uuid_data[i] = static_cast<uint8_t>(i);
    }
    // The text has 36 characters, 32 hex digits and four hyphens, and the terminating NUL needs
    // one byte more.
    Buf out(37);
    ASSERT_EQ(nvx_uuid_to_str(&uuid, out.get()), NVX_OP_SUCCESS);
    EXPECT_EQ(out.str(), "00010203-0405-0607-0809-0a0b0c0d0e0f");
    EXPECT_EQ(out->buffer[36], '\0');

    for (const char *text : {"00010203-0405-0607-0809-0a0b0c0d0e0f", "00010203-0405-0607-0809-0A0B0C0D0E0F",
                             "00010203-0405-0607-0809-0a0b0c0d0e0f-trailing"}) {
        nvx_uuid parsed;
        // Hex digits may be in either case, and text beyond the first 36 characters is ignored.
        nvx_byte_cursor cur = nvx_byte_cursor_from_c_str(text);
        ASSERT_EQ(nvx_uuid_init_from_str(&parsed, &cur), NVX_OP_SUCCESS) << text;
        EXPECT_TRUE(nvx_uuid_equals(&parsed, &uuid));
    }
    nvx_uuid parsed;
    // One character short. This is reported as a size error, unlike the malformed texts below,
    // which have the full length.
    nvx_byte_cursor short_text = nvx_byte_cursor_from_c_str("00010203-0405-0607-0809-0a0b0c0d0e0");
    EXPECT_EQ(nvx_uuid_init_from_str(&parsed, &short_text), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_BUFFER_SIZE);
    /* Exactly two hex digits per byte: blanks, signs and "0x" would read as a different UUID. */
    for (const char *text : {"00010203_0405-0607-0809-0a0b0c0d0e0f", " 0010203-0405-0607-0809-0a0b0c0d0e0f",
                             "+0010203-0405-0607-0809-0a0b0c0d0e0f", "0x010203-0405-0607-0809-0a0b0c0d0e0f",
                             "00010203-0405-0607-0809-0a0b0c0d0e0g", "00010203-0405-0607-0809-0a0b0c0d0e 0",
                             "00010203-0405-0607-0809-0a0b0c0d0-0f", "0001020304050607-0809-0a0b0c0d0e0f00",
                             "00010203-0405-0607-0809-0a0b0c0d0e-f", "00010203-0405-0607-08 9-0a0b0c0d0e0f"}) {
        nvx_byte_cursor bad = nvx_byte_cursor_from_c_str(text);
        // Reset so that an error left by the previous text cannot pass for this one's.
        nvx_reset_error();
        EXPECT_EQ(nvx_uuid_init_from_str(&parsed, &bad), NVX_OP_ERR) << text;
        EXPECT_EQ(nvx_last_error(), NVX_ERROR_MALFORMED_INPUT_STRING) << text;
    }

    // Room for the characters but not for the NUL, so the call is refused.
    Buf exact(36);
    EXPECT_EQ(nvx_uuid_to_str(&uuid, exact.get()), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_SHORT_BUFFER);
    // The compact form drops the hyphens: 32 digits plus the NUL make 33 bytes, and 32 are again
    // one too few.
    Buf compact(33);
    ASSERT_EQ(nvx_uuid_to_str_compact(&uuid, compact.get()), NVX_OP_SUCCESS);
    EXPECT_EQ(compact.str(), "000102030405060708090a0b0c0d0e0f");
    Buf compact_small(32);
    EXPECT_EQ(nvx_uuid_to_str_compact(&uuid, compact_small.get()), NVX_OP_ERR);

    nvx_uuid a, b;
    ASSERT_EQ(nvx_uuid_init(&a), NVX_OP_SUCCESS);
    ASSERT_EQ(nvx_uuid_init(&b), NVX_OP_SUCCESS);
    EXPECT_FALSE(nvx_uuid_equals(&a, &b));
    nvx_uuid copy = a;
    EXPECT_TRUE(nvx_uuid_equals(&a, &copy));
    for (int i = 0; i < 32; ++i) {
        nvx_uuid r;
        nvx_uuid_init(&r);
        // The high half of byte 6 carries the version, 4 for random UUIDs, and the top two bits of
        // byte 8 carry the variant, binary 10. Purely random bytes would match by luck once in 64
        // tries, so 32 rounds leave no real chance of a false pass.
        EXPECT_EQ(r.uuid_data[6] >> 4, 4);
        EXPECT_EQ(r.uuid_data[8] & 0xC0, 0x80);
    }
}

TEST(Threads, CallOnceRunsExactlyOnceAcrossThreads) {
    nvx_thread_once once = NVX_THREAD_ONCE_STATIC_INIT;
    // Static because the callback captures nothing, as the plain function pointer requires. Both
    // are reset below so that the test also holds when repeated in one process.
    static std::atomic<int> s_calls{0};
    static std::atomic<void *> s_seen{nullptr};
    s_calls = 0;
    s_seen = nullptr;
    int marker = 0;
    auto callback = [](void *user_data) {
        s_calls++;
        s_seen = user_data;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // Eight threads compete for the same once flag. The references they capture stay valid
        // because all of them are joined before the locals go away.
        threads.emplace_back([&] { nvx_thread_call_once(&once, callback, &marker); });
    }
    for (auto &t : threads) {
        t.join();
    }
    // A call after the fact must do nothing. Had it run the callback, the count would be 2 and the
    // recorded pointer null instead of the marker's address.
    nvx_thread_call_once(&once, callback, nullptr);
    EXPECT_EQ(s_calls.load(), 1);
    EXPECT_EQ(s_seen.load(), &marker);
}

TEST(RefCount, OnZeroRunsOnceOnTheLastRelease) {
    static int s_zero_calls = 0;
    s_zero_calls = 0;
    int object = 0;
    nvx_ref_count count;
    // The count starts at 1 for the creator. Acquire raises it to 2, the first release returns the
    // remaining 1, and the second brings it to 0 and runs the callback.
    nvx_ref_count_init(&count, &object, [](void *) { ++s_zero_calls; });
    EXPECT_EQ(nvx_ref_count_acquire(&count), &object);
    EXPECT_EQ(nvx_ref_count_release(&count), 1u);
    EXPECT_EQ(s_zero_calls, 0);
    EXPECT_EQ(nvx_ref_count_release(&count), 0u);
    EXPECT_EQ(s_zero_calls, 1);
}
