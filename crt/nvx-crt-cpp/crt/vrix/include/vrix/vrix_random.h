/* Public and private random data from the crypto library's generator. */
#ifndef VRIX_RANDOM_H
#define VRIX_RANDOM_H

#include <stdint.h>
#include <sys/types.h>

#include "vrix/vrix_blob.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Describes an open random device together with the identity of the file behind it. The dev, ino,
   mode and rdev fields have the types of their stat counterparts, so validation can tell whether
   fd still refers to the same device after descriptors were closed and reused. */
struct vrix_rand_device {
    const char *source;
    int fd;
    dev_t dev;
    ino_t ino;
    mode_t mode;
    dev_t rdev;
};

extern struct vrix_rand_device vrix_dev_urandom;

int vrix_get_public_random_data(struct vrix_blob *blob);
int vrix_get_private_random_data(struct vrix_blob *blob);
int vrix_public_random(int64_t bound, uint64_t *output);
int vrix_rand_set_callbacks(void *callbacks);
int vrix_rand_get_urandom_for_test(struct vrix_rand_device **device);
int vrix_rand_device_validate(struct vrix_rand_device *device);

#ifdef __cplusplus
}
#endif

#endif
