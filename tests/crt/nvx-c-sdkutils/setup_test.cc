/* Library start-up, request contexts, resolved endpoints and parameters. */

#include "test_support.h"

#include <nvx/sdkutils/private/endpoints_types_impl.h>

using namespace sdk_test;

namespace {

// Initialisation is counted, so the registered error texts and log subject names must outlive a
// clean-up that still has a matching start-up outstanding. The test goes up to two, back to zero,
// past zero, and then up again.
TEST(SdkutilsSetup, StartUpsAndCleanUpsAreCounted) {
    nvx_sdkutils_library_init(nvx_default_allocator());
    nvx_sdkutils_library_init(nvx_default_allocator());
    EXPECT_STREQ(nvx_error_str(NVX_ERROR_SDKUTILS_ENDPOINTS_RULESET_EXHAUSTED),
                 "Ruleset was exhausted before finding a matching rule");
    // The count falls from two to one here, so the lookups that follow must still find the
    // library's own texts and not the generic fallback.
    nvx_sdkutils_library_clean_up();
    EXPECT_STREQ(nvx_error_str(0x3C08), "Ruleset was exhausted before finding a matching rule");
    EXPECT_STREQ(nvx_error_str(0x3C00), "General error in SDK Utility library");
    EXPECT_STREQ(nvx_error_str(0x3C0C), "Text does not match specified regex");
    EXPECT_STREQ(nvx_error_lib_name(0x3C04), "nvx-c-sdkutils");
    EXPECT_STREQ(nvx_log_subject_name(NVX_LS_SDKUTILS_PROFILE), "NVXProfile");
    EXPECT_STREQ(nvx_log_subject_name(NVX_LS_SDKUTILS_ENDPOINTS_REGEX), "NVXEndpoints");
    nvx_sdkutils_library_clean_up();
    // Both start-ups are now matched, so the same code resolves to the generic text.
    EXPECT_STREQ(nvx_error_str(0x3C08), "Unknown Error Code");
    /* An extra clean-up is harmless. */
    nvx_sdkutils_library_clean_up();
    // Had the surplus clean-up driven the count below zero, this start-up would not register the
    // texts again and the next lookup would fail.
    nvx_sdkutils_library_init(nvx_default_allocator());
    EXPECT_STREQ(nvx_error_str(0x3C08), "Ruleset was exhausted before finding a matching rule");
    nvx_sdkutils_library_clean_up();
}

using ContextTest = SdkutilsTest;

// The table is searched by the address of a cursor, and a miss leaves element null, which becomes
// the null result. The returned pointer refers to storage inside the context, so it must not be
// used after the context's last release.
const nvx_endpoints_scope_value *Entry(const nvx_endpoints_request_context *context, const char *name) {
    nvx_byte_cursor key = Cur(name);
    nvx_hash_element *element = nullptr;
    nvx_hash_table_find(&context->values, &key, &element);
    return element ? static_cast<const nvx_endpoints_scope_value *>(element->value) : nullptr;
}

TEST_F(ContextTest, AddedValuesAreCopiesAndLaterOnesReplace) {
    nvx_endpoints_request_context *context = nvx_endpoints_request_context_new(alloc());
    std::string region = "us-east-1";
    ASSERT_EQ(nvx_endpoints_request_context_add_string(alloc(), context, Cur("Region"), Cur(region)), 0);
    region[0] = 'X';
    ASSERT_EQ(nvx_endpoints_request_context_add_string(alloc(), context, Cur("Region"), Cur("eu-west-2")), 0);
    ASSERT_EQ(nvx_endpoints_request_context_add_boolean(alloc(), context, Cur("UseFIPS"), true), 0);
    // A null pointer with a count of zero is valid input and stores an empty array under the name,
    // rather than no entry at all.
    ASSERT_EQ(nvx_endpoints_request_context_add_string_array(alloc(), context, Cur("Empty"), nullptr, 0), 0);
    nvx_byte_cursor items[] = {Cur("a"), Cur("b")};
    ASSERT_EQ(nvx_endpoints_request_context_add_string_array(alloc(), context, Cur("List"), items, 2), 0);
    // Five additions leave four entries, because the second Region took the place of the first.
    EXPECT_EQ(nvx_hash_table_get_entry_count(&context->values), 4u);
    EXPECT_EQ(Str(Entry(context, "Region")->value.v.owning_cursor_string.cur), "eu-west-2");
    EXPECT_TRUE(Entry(context, "UseFIPS")->value.v.boolean);
    EXPECT_EQ(Entry(context, "Empty")->value.type, NVX_ENDPOINTS_VALUE_ARRAY);
    EXPECT_EQ(nvx_array_list_length(&Entry(context, "Empty")->value.v.array), 0u);
    const nvx_endpoints_value *second = nullptr;
    // This yields the address of the element inside the list, not a copy, so second is valid only
    // while the context lives. Index 1 is the second item, "b".
    nvx_array_list_get_at_ptr(&Entry(context, "List")->value.v.array, (void **)&second, 1);
    EXPECT_EQ(Str(second->v.owning_cursor_string.cur), "b");
    // Acquiring returns the same pointer and raises the count to two, so it takes both releases
    // below to destroy the context.
    EXPECT_EQ(nvx_endpoints_request_context_acquire(context), context);
    nvx_endpoints_request_context_release(context);
    EXPECT_EQ(nvx_endpoints_request_context_release(context), nullptr);
    EXPECT_EQ(nvx_endpoints_request_context_release(nullptr), nullptr);
}

TEST_F(ContextTest, ResolvedEndpointGettersCheckTheResultType) {
    // The error result is built by hand through the private header's fields, so no rule set is
    // needed to reach the getters.
    nvx_endpoints_resolved_endpoint *error = nvx_endpoints_resolved_endpoint_new(alloc());
    error->type = NVX_ENDPOINTS_RESOLVED_ERROR;
    nvx_byte_buf_init_copy_from_cursor(&error->r.error, alloc(), Cur("broken"));
    nvx_byte_cursor cursor;
    // Clearing the last error ensures that the code read below was raised by the getter under
    // test.
    nvx_reset_error();
    EXPECT_NE(nvx_endpoints_resolved_endpoint_get_url(error, &cursor), 0);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
    const nvx_hash_table *headers = nullptr;
    EXPECT_NE(nvx_endpoints_resolved_endpoint_get_headers(error, &headers), 0);
    EXPECT_NE(nvx_endpoints_resolved_endpoint_get_properties(error, &cursor), 0);
    ASSERT_EQ(nvx_endpoints_resolved_endpoint_get_error(error, &cursor), 0);
    EXPECT_EQ(Str(cursor), "broken");
    nvx_endpoints_resolved_endpoint_release(error);

    // No type is set on this one: a fresh object already counts as an endpoint, so the error
    // getter refuses it while the URL getter succeeds with an empty cursor.
    nvx_endpoints_resolved_endpoint *endpoint = nvx_endpoints_resolved_endpoint_new(alloc());
    nvx_reset_error();
    EXPECT_NE(nvx_endpoints_resolved_endpoint_get_error(endpoint, &cursor), 0);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(nvx_endpoints_resolved_endpoint_get_url(endpoint, &cursor), 0);
    EXPECT_EQ(cursor.len, 0u);
    // The count is now two, which the two releases bring back to zero.
    nvx_endpoints_resolved_endpoint_acquire(endpoint);
    nvx_endpoints_resolved_endpoint_release(endpoint);
    nvx_endpoints_resolved_endpoint_release(endpoint);
    EXPECT_EQ(Str(nvx_endpoints_get_supported_ruleset_version()), "1.0");
    EXPECT_EQ(Str(nvx_partitions_get_supported_version()), "1.0");
}

}  // namespace
