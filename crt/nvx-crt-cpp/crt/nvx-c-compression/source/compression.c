/*
 * Makes this package's error texts known to the common library; one flag makes repeated init or
 * clean-up calls do nothing.
 */
#include <nvx/compression/compression.h>

#include <nvx/common/common.h>

#define NVX_DEFINE_ERROR_INFO_COMPRESSION(CODE, STR) NVX_DEFINE_ERROR_INFO(CODE, STR, "nvx-c-compression")

static const struct nvx_error_info s_errors[] = {
    NVX_DEFINE_ERROR_INFO_COMPRESSION(NVX_ERROR_COMPRESSION_UNKNOWN_SYMBOL, "Compression encountered an unknown symbol."),
};

static const struct nvx_error_info_list s_error_list = {
    .error_list = s_errors,
    .count = NVX_ARRAY_SIZE(s_errors),
};

static bool s_library_initialized = false;

int nvx_compression_library_init(struct nvx_allocator *allocator) {
    if (s_library_initialized) {
        return NVX_OP_SUCCESS;
    }
    if (nvx_common_library_init(allocator)) {
        return NVX_OP_ERR;
    }
    /* Set only after the common library has started, so a failed init can be tried again. */
    s_library_initialized = true;
    nvx_register_error_info(&s_error_list);
    return NVX_OP_SUCCESS;
}

void nvx_compression_library_clean_up(void) {
    if (!s_library_initialized) {
        return;
    }
    s_library_initialized = false;
    /* Reverses the init order: the list is withdrawn before the common library goes down. */
    nvx_unregister_error_info(&s_error_list);
    nvx_common_library_clean_up();
}
