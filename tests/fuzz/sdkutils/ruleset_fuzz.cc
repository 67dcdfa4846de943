/* Rule-set documents: load, then resolve with a few request contexts. */

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nvx_allocator *alloc = sdkutils_fuzz::Start();
    // The partitions are the same for each input, so they are loaded once and not released.
    static nvx_partitions_config *partitions =
        nvx_partitions_config_new_from_string(alloc, nvx_byte_cursor_from_c_str(sdkutils_fuzz::PartitionsJson()));
    nvx_endpoints_ruleset *ruleset = nvx_endpoints_ruleset_new_from_string(alloc, nvx_byte_cursor_from_array(data, size));
    if (ruleset == nullptr) {
        return 0;
    }
    nvx_endpoints_rule_engine *engine = nvx_endpoints_rule_engine_new(alloc, ruleset, partitions);
    // Gives up this function's reference before the resolves, which leaves the engine's own to
    // keep the rules alive.
    nvx_endpoints_ruleset_release(ruleset);
    sdkutils_fuzz::ForEachContext(sdkutils_fuzz::ResolveWithRuleEngine, engine);
    nvx_endpoints_rule_engine_release(engine);
    return 0;
}
