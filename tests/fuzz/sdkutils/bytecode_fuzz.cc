/* Decision-diagram bytecode: load, then resolve with a few request contexts. */

#include "fuzz_common.h"

#include <vector>

namespace {

void Resolve(nvx_endpoints_request_context *context, void *user_data) {
    auto *engine = static_cast<nvx_endpoints_bdd_engine *>(user_data);
    nvx_endpoints_resolved_endpoint *resolved = nullptr;
    if (nvx_endpoints_bdd_engine_resolve(engine, context, &resolved) == 0) {
        nvx_byte_cursor cursor;
        nvx_endpoints_resolved_endpoint_get_properties(resolved, &cursor);
        nvx_endpoints_resolved_endpoint_release(resolved);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nvx_allocator *alloc = sdkutils_fuzz::Start();
    static nvx_partitions_config *partitions =
        nvx_partitions_config_new_from_string(alloc, nvx_byte_cursor_from_c_str(sdkutils_fuzz::PartitionsJson()));
    /* An exact-size copy, so that reads past the end are caught; the engine borrows it while it lives. */
    std::vector<uint8_t> bytecode(data, data + size);
    nvx_endpoints_bdd_engine *engine = nvx_endpoints_bdd_engine_new_from_bytecode(
        alloc, nvx_byte_cursor_from_array(bytecode.data(), bytecode.size()), partitions);
    if (engine == nullptr) {
        return 0;
    }
    sdkutils_fuzz::ForEachContext(Resolve, engine);
    nvx_endpoints_bdd_engine_release(engine);
    return 0;
}
