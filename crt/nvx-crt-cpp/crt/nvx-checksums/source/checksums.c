/*
 * Brings the checksum library up once and takes it down once: the common library first, then
 * feature detection, kernel selection and the xxHash set-up.
 */
#include <nvx/checksums/checksums.h>
#include <nvx/checksums/private/crc_priv.h>
#include <nvx/checksums/xxhash.h>

#include <nvx/common/common.h>

static bool s_checksums_library_initialized;

int nvx_checksums_library_init(struct nvx_allocator *allocator) {
    if (s_checksums_library_initialized) {
        return NVX_OP_SUCCESS;
    }
    /* The one step here that reports failure; the flag is still false at that point, so a later
       call tries again. */
    if (nvx_common_library_init(allocator)) {
        return NVX_OP_ERR;
    }
    s_checksums_library_initialized = true;
    nvx_checksums_init_detection_cache();
    nvx_checksums_crc32_init();
    nvx_checksums_crc64_init();
    nvx_checksums_xxhash_init(allocator);
    return NVX_OP_SUCCESS;
}

void nvx_checksums_library_clean_up(void) {
    if (!s_checksums_library_initialized) {
        return;
    }
    s_checksums_library_initialized = false;
    nvx_common_library_clean_up();
}
