/* Partitions documents (with their region patterns): load, then look up a few regions. */

#include "fuzz_common.h"

namespace {

const char *const kLookup = R"({"version":"1.0","parameters":{"Region":{"type":"string"}},"rules":[
    {"type":"endpoint","conditions":[{"fn":"nvx.partition","argv":[{"ref":"Region"}],"assign":"p"}],
     "endpoint":{"url":"https://{Region}.{p#dnsSuffix}","properties":{"p":"{p#name}"}}}]})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nvx_allocator *alloc = sdkutils_fuzz::Start();
    // The rules do not depend on the input, so they are parsed once and kept for the life of the
    // process.
    static nvx_endpoints_ruleset *ruleset = nvx_endpoints_ruleset_new_from_string(alloc, nvx_byte_cursor_from_c_str(kLookup));
    nvx_partitions_config *partitions = nvx_partitions_config_new_from_string(alloc, nvx_byte_cursor_from_array(data, size));
    if (partitions == nullptr) {
        return 0;
    }
    nvx_endpoints_rule_engine *engine = nvx_endpoints_rule_engine_new(alloc, ruleset, partitions);
    // The engine still resolves after this release, so it must hold its own reference to the
    // partitions.
    nvx_partitions_config_release(partitions);
    sdkutils_fuzz::ForEachContext(sdkutils_fuzz::ResolveWithRuleEngine, engine);
    nvx_endpoints_rule_engine_release(engine);
    return 0;
}
