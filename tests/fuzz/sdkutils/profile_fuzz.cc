/* Shared config and credentials files: parse as both kinds and merge. */

#include "fuzz_common.h"

#include <nvx/common/string.h>
#include <nvx/sdkutils/nvx_profile.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nvx_allocator *alloc = sdkutils_fuzz::Start();
    // The buffer only wraps the fuzzer's bytes and owns nothing, so it is not cleaned up. Both
    // parses read it.
    nvx_byte_buf buffer = nvx_byte_buf_from_array(data, size);
    nvx_profile_collection *config = nvx_profile_collection_new_from_buffer(alloc, &buffer, NVX_PST_CONFIG);
    nvx_profile_collection *credentials = nvx_profile_collection_new_from_buffer(alloc, &buffer, NVX_PST_CREDENTIALS);
    // Neither collection is checked before the merge, so the merge has to cope with a failed parse
    // of either one. Only its own result is tested.
    nvx_profile_collection *merged = nvx_profile_collection_new_from_merge(alloc, config, credentials);
    if (merged != nullptr) {
        nvx_string *name = nvx_string_new_from_c_str(alloc, "default");
        const nvx_profile *profile = nvx_profile_collection_get_profile(merged, name);
        if (profile != nullptr) {
            // The count is dropped; the call just reads the profile that came out of the merge.
            nvx_profile_get_property_count(profile);
        }
        nvx_string_destroy(name);
    }
    nvx_profile_collection_release(merged);
    nvx_profile_collection_release(config);
    nvx_profile_collection_release(credentials);
    return 0;
}
