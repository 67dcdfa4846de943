/*
 * Checks the random functions in three independent tests: filling blobs, drawing numbers below a
 * bound, and validating a record that describes an open random device. Failures are checked by
 * error code as well as by return value. The last test switches the unit-test flag on around a
 * single call, because the call before it must see the flag off.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "vrix/vrix_random.h"
#include "vrix/vrix_safety.h"
#include "vrix_test_support.h"

namespace {

TEST(VrixRandom, DataFillsBlobs)
{
    uint8_t a[64] = {}, b[64] = {};
    vrix_blob ba, bb;
    vrix_blob_init(&ba, a, 64);
    vrix_blob_init(&bb, b, 64);
    EXPECT_VRIX_OK(vrix_get_public_random_data(&ba));
    EXPECT_VRIX_OK(vrix_get_private_random_data(&bb));
    EXPECT_NE(memcmp(a, b, 64), 0);
    // Catches a call that reports success but writes nothing: a would still be zero and yet differ
    // from a filled b.
    EXPECT_NE(memcmp(a, std::vector<uint8_t>(64).data(), 64), 0);
    vrix_blob empty_view;
    vrix_blob_init(&empty_view, a, 0);
    EXPECT_VRIX_OK(vrix_get_public_random_data(&empty_view));
    vrix_blob null_data = {};
    EXPECT_VRIX_FAIL(vrix_get_private_random_data(&null_data), VRIX_ERR_NULL);
    // Cleared first, so the check after the call shows that a null blob gives -1 without recording
    // an error code, unlike a blob whose data is null.
    vrix_errno = 0;
    EXPECT_EQ(vrix_get_public_random_data(nullptr), -1);
    EXPECT_EQ(vrix_errno, 0);
}

TEST(VrixRandom, BoundedNumbersAreUniform)
{
    uint64_t out = 99;
    EXPECT_VRIX_FAIL(vrix_public_random(0, &out), VRIX_ERR_SAFETY);
    EXPECT_VRIX_FAIL(vrix_public_random(-5, &out), 0x1800000A);
    for (int i = 0; i < 50; i++) {
        // The bound is exclusive, so a bound of 1 leaves 0 as the only result.
        ASSERT_EQ(vrix_public_random(1, &out), 0);
        ASSERT_EQ(out, 0u);
    }
    // Chi-square with 2 degrees of freedom: 13.8 is the 0.1% critical value.
    const int n = 30000;
    int counts[3] = {};
    for (int i = 0; i < n; i++) {
        ASSERT_EQ(vrix_public_random(3, &out), 0);
        ASSERT_LT(out, 3u);
        counts[out]++;
    }
    // Each bucket expects 10000 draws, so counts of 10100, 9900 and 10000 would add 1 + 1 + 0 = 2.
    double chi = 0;
    for (int c : counts) {
        chi += (c - n / 3.0) * (c - n / 3.0) / (n / 3.0);
    }
    EXPECT_LT(chi, 13.8);
    ASSERT_EQ(vrix_public_random(INT64_MAX, &out), 0);
    EXPECT_LT(out, (uint64_t) INT64_MAX);
}

TEST(VrixRandom, DeviceRecordAndTestHooks)
{
    vrix_rand_device *dev = nullptr;
    EXPECT_VRIX_FAIL(vrix_rand_get_urandom_for_test(&dev), VRIX_ERR_NOT_IN_UNIT_TEST);
    vrix_in_unit_test_set(true);
    EXPECT_VRIX_OK(vrix_rand_get_urandom_for_test(&dev));
    vrix_in_unit_test_set(false);
    ASSERT_NE(dev, nullptr);
    EXPECT_STREQ(dev->source, "/dev/urandom");
    EXPECT_VRIX_FAIL(vrix_rand_device_validate(dev), VRIX_ERR_SAFETY);  // never opened

    int fd = open("/dev/urandom", O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    vrix_rand_device rec = {"/dev/urandom", fd, st.st_dev, st.st_ino, st.st_mode ^ 0007, st.st_rdev};
    EXPECT_VRIX_OK(vrix_rand_device_validate(&rec));  // permission bits do not matter
    rec.mode = st.st_mode ^ S_ISUID;
    EXPECT_VRIX_FAIL(vrix_rand_device_validate(&rec), VRIX_ERR_SAFETY);
    rec.mode = st.st_mode;
    rec.ino++;
    EXPECT_VRIX_FAIL(vrix_rand_device_validate(&rec), VRIX_ERR_SAFETY);
    close(fd);
    // Mode and inode match again, so the closed descriptor is all that is wrong and the error code
    // changes.
    rec.ino--;
    EXPECT_VRIX_FAIL(vrix_rand_device_validate(&rec), VRIX_ERR_OPEN_RANDOM);
    EXPECT_VRIX_FAIL(vrix_rand_device_validate(nullptr), VRIX_ERR_NULL);
    EXPECT_EQ(vrix_rand_set_callbacks(nullptr), 0);
}

}  // namespace
