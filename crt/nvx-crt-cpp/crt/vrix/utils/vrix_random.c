/*
 * Fills caller-supplied buffers from the libcrypto generators and turns such bytes into bounded
 * integers. The public and private getters share one helper and differ only in the generator they
 * hand it, while the bounded draw builds on the public getter. A separate check compares a device
 * record with the file its descriptor refers to now.
 */
#include "vrix/vrix_random.h"

#include <openssl/rand.h>
#include <sys/stat.h>

#include "vrix/vrix_errno.h"
#include "vrix/vrix_safety.h"

struct vrix_rand_device vrix_dev_urandom = { .source = "/dev/urandom", .fd = -1 };

static int fill(struct vrix_blob *blob, int (*generate)(uint8_t *, size_t))
{
    if (blob == NULL) {
        return -1;
    }
    VRIX_ENSURE_REF(blob->data);
    VRIX_ENSURE(generate(blob->data, blob->size) == 1, VRIX_ERR_RANDOM);
    return 0;
}

int vrix_get_public_random_data(struct vrix_blob *blob)
{
    return fill(blob, RAND_public_bytes);
}

int vrix_get_private_random_data(struct vrix_blob *blob)
{
    return fill(blob, RAND_priv_bytes);
}

int vrix_public_random(int64_t bound, uint64_t *output)
{
    VRIX_ENSURE(bound > 0, VRIX_ERR_SAFETY);
    VRIX_ENSURE_REF(output);
    uint64_t b = (uint64_t) bound;
    /* The largest multiple of b that fits, so that every remainder is equally likely once larger
       draws are thrown away. With b = 10, UINT64_MAX % b is 5, so the top six values are redrawn. */
    uint64_t limit = UINT64_MAX - (UINT64_MAX % b);
    for (;;) {
        uint8_t bytes[8];
        struct vrix_blob blob = { .data = bytes, .size = sizeof(bytes) };
        VRIX_GUARD(vrix_get_public_random_data(&blob));
        uint64_t r = 0;
        for (int i = 7; i >= 0; i--) {
            r = r << 8 | bytes[i];
        }
        if (r < limit) {
            *output = r % b;
            return 0;
        }
    }
}

int vrix_rand_set_callbacks(void *callbacks)
{
    (void) callbacks;
    return 0;
}

int vrix_rand_get_urandom_for_test(struct vrix_rand_device **device)
{
    VRIX_ENSURE_REF(device);
    VRIX_ENSURE(vrix_in_unit_test(), VRIX_ERR_NOT_IN_UNIT_TEST);
    *device = &vrix_dev_urandom;
    return 0;
}

int vrix_rand_device_validate(struct vrix_rand_device *device)
{
    VRIX_ENSURE_REF(device);
    VRIX_ENSURE(device->fd != -1, VRIX_ERR_SAFETY);
    struct stat st;
    VRIX_ENSURE(fstat(device->fd, &st) == 0, VRIX_ERR_OPEN_RANDOM);
    VRIX_ENSURE(st.st_dev == device->dev && st.st_ino == device->ino && st.st_rdev == device->rdev,
                VRIX_ERR_SAFETY);
    /* Permission bits are masked off on both sides, so a chmod of the device still passes while a
       changed file type does not. */
    VRIX_ENSURE((st.st_mode & ~(mode_t) 0777) == (device->mode & ~(mode_t) 0777), VRIX_ERR_SAFETY);
    return 0;
}
