/* Rule-set documents: load, then resolve with a few request contexts. */

#include "fuzz_common.h"

namespace {

void Resolve(nvx_endpoints_request_context *context, void *user_data) {
    auto *engine = static_cast<nvx_endpoints_rule_engine *>(user_data);
    nvx_endpoints_resolved_endpoint *resolved = nullptr;
    if (nvx_endpoints_rule_engine_resolve(engine, context, &resolved) == 0) {
        nvx_byte_cursor cursor;
        nvx_endpoints_resolved_endpoint_get_url(resolved, &cursor);
        nvx_endpoints_resolved_endpoint_get_error(resolved, &cursor);
        nvx_endpoints_resolved_endpoint_release(resolved);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nvx_allocator *alloc = sdkutils_fuzz::Start();
    static nvx_partitions_config *partitions =
        nvx_partitions_config_new_from_string(alloc, nvx_byte_cursor_from_c_str(sdkutils_fuzz::PartitionsJson()));
    nvx_endpoints_ruleset *ruleset = nvx_endpoints_ruleset_new_from_string(alloc, nvx_byte_cursor_from_array(data, size));
    if (ruleset == nullptr) {
        return 0;
    }
    nvx_endpoints_rule_engine *engine = nvx_endpoints_rule_engine_new(alloc, ruleset, partitions);
    nvx_endpoints_ruleset_release(ruleset);
    sdkutils_fuzz::ForEachContext(Resolve, engine);
    nvx_endpoints_rule_engine_release(engine);
    return 0;
}
