/*
 * Supplies fixed surroundings for fuzzed endpoint data: a started library, a partitions document
 * and a small set of request contexts. A target calls Start first, builds an engine from its input
 * and hands it to ForEachContext with a resolving callback. The engine travels as untyped user
 * data, so the callback must cast it back to the type that was passed in. Each context lasts for
 * one callback only.
 */
#pragma once

/* Shared set-up of the SDK-utilities fuzz targets: the library starts once, resolutions use fixed parameters. */

#include <nvx/common/allocator.h>
#include <nvx/sdkutils/endpoints_rule_engine.h>
#include <nvx/sdkutils/partitions.h>
#include <nvx/sdkutils/sdkutils.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sdkutils_fuzz {

// May be called for each input: the library starts on the first call, and later calls just return
// the allocator.
inline nvx_allocator *Start() {
    static bool started = [] {
        nvx_sdkutils_library_init(nvx_default_allocator());
        return true;
    }();
    (void)started;
    return nvx_default_allocator();
}

inline const char *PartitionsJson() {
    // The raw string leaves the backslashes doubled for the JSON parser, which turns \\d into the
    // expression's \d. us-west-9 is also listed by name, with a suffix of its own.
    return R"({"version":"1.1","partitions":[
        {"id":"nvx","regionRegex":"^(us|eu)\\-\\w+\\-\\d+$","outputs":{"name":"nvx","dnsSuffix":"example.test"},
         "regions":{"us-west-9":{"dnsSuffix":"west.example.test"}}},
        {"id":"nvx-iso","regionRegex":"^iso\\-\\w+\\-\\d+$","outputs":{"name":"nvx-iso","dnsSuffix":"iso.test"}}]})";
}

/* A few request contexts that reach different branches. */
inline void ForEachContext(void (*fn)(nvx_endpoints_request_context *, void *), void *user_data) {
    nvx_allocator *alloc = nvx_default_allocator();
    // The first two match one partition pattern each. The third matches neither and puts a quote
    // and a backslash into the values, and null leaves the context without parameters.
    const char *regions[] = {"us-east-1", "iso-north-2", "a\"b\\c", nullptr};
    for (const char *region : regions) {
        nvx_endpoints_request_context *context = nvx_endpoints_request_context_new(alloc);
        if (region) {
            nvx_endpoints_request_context_add_string(alloc, context, nvx_byte_cursor_from_c_str("Region"),
                                                     nvx_byte_cursor_from_c_str(region));
            nvx_endpoints_request_context_add_string(alloc, context, nvx_byte_cursor_from_c_str("Bucket"),
                                                     nvx_byte_cursor_from_c_str("my.bucket"));
            nvx_endpoints_request_context_add_boolean(alloc, context, nvx_byte_cursor_from_c_str("UseFIPS"), true);
            nvx_byte_cursor items[] = {nvx_byte_cursor_from_c_str("a"), nvx_byte_cursor_from_c_str("b")};
            nvx_endpoints_request_context_add_string_array(alloc, context, nvx_byte_cursor_from_c_str("List"), items, 2);
        }
        // The context is released right after the call, so the callback must not keep the pointer.
        fn(context, user_data);
        nvx_endpoints_request_context_release(context);
    }
}

/* Resolves with a rule engine (the user data) and reads the outcome. */
inline void ResolveWithRuleEngine(nvx_endpoints_request_context *context, void *user_data) {
    auto *engine = static_cast<nvx_endpoints_rule_engine *>(user_data);
    nvx_endpoints_resolved_endpoint *resolved = nullptr;
    // Only a successful resolve gives an endpoint to read and release. Both reads come before the
    // release because they need the endpoint alive.
    if (nvx_endpoints_rule_engine_resolve(engine, context, &resolved) == 0) {
        nvx_byte_cursor cursor;
        nvx_endpoints_resolved_endpoint_get_url(resolved, &cursor);
        nvx_endpoints_resolved_endpoint_get_properties(resolved, &cursor);
        nvx_endpoints_resolved_endpoint_release(resolved);
    }
}

}  // namespace sdkutils_fuzz
