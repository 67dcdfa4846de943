/*
 * The name sets that canonicalisation consults. Their set-up lives alone in this unit so that a test can stand in
 * for it at link time.
 */

#include <nvx/auth/private/signing_tables.h>

#include <nvx/common/assert.h>
#include <nvx/common/hash_table.h>

static struct nvx_hash_table s_skipped_headers;
static struct nvx_hash_table s_forbidden_headers;
static struct nvx_hash_table s_forbidden_params;

static struct nvx_byte_cursor s_skipped_header_names[] = {
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("x-nvzn-trace-id"),
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("User-Agent"),
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("connection"),
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("expect"),
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("sec-websocket-key"),
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("sec-websocket-protocol"),
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("sec-websocket-version"),
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("upgrade"),
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("transfer-encoding"),
};

static struct nvx_byte_cursor s_forbidden_header_names[] = {
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("x-nvz-content-sha256"),
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("X-Nvz-Date"),
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("Authorization"),
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("X-Nvz-Region-Set"),
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("X-Nvz-Security-Token"),
};

static struct nvx_byte_cursor s_forbidden_param_names[] = {
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("X-Nvz-Signature"),
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("X-Nvz-Date"),
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("X-Nvz-Credential"),
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("X-Nvz-Algorithm"),
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("X-Nvz-SignedHeaders"),
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("X-Nvz-Security-Token"),
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("X-Nvz-Expires"),
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("X-Nvz-Region-Set"),
};

static int s_build_name_set(
    struct nvx_hash_table *table,
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor *names,
    size_t count) {
    if (nvx_hash_table_init(
            table, allocator, 10, nvx_hash_byte_cursor_ptr_ignore_case, nvx_byte_cursor_eq_ignore_case_cb, NULL, NULL)) {
        return NVX_OP_ERR;
    }
    for (size_t i = 0; i < count; ++i) {
        if (nvx_hash_table_put(table, &names[i], NULL, NULL)) {
            nvx_hash_table_clean_up(table);
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

int nvx_signing_init_signing_tables(struct nvx_allocator *allocator) {
    if (s_build_name_set(&s_skipped_headers, allocator, s_skipped_header_names, NVX_ARRAY_SIZE(s_skipped_header_names))) {
        return NVX_OP_ERR;
    }
    if (s_build_name_set(
            &s_forbidden_headers, allocator, s_forbidden_header_names, NVX_ARRAY_SIZE(s_forbidden_header_names))) {
        nvx_hash_table_clean_up(&s_skipped_headers);
        return NVX_OP_ERR;
    }
    if (s_build_name_set(
            &s_forbidden_params, allocator, s_forbidden_param_names, NVX_ARRAY_SIZE(s_forbidden_param_names))) {
        nvx_hash_table_clean_up(&s_skipped_headers);
        nvx_hash_table_clean_up(&s_forbidden_headers);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

void nvx_signing_clean_up_signing_tables(void) {
    nvx_hash_table_clean_up(&s_skipped_headers);
    nvx_hash_table_clean_up(&s_forbidden_headers);
    nvx_hash_table_clean_up(&s_forbidden_params);
}

static bool s_contains(const struct nvx_hash_table *table, struct nvx_byte_cursor name) {
    NVX_FATAL_ASSERT_TEXT_(table->p_impl != NULL, "nvx_auth_library_init() must be called before signing");
    struct nvx_hash_element *element = NULL;
    nvx_hash_table_find(table, &name, &element);
    return element != NULL;
}

bool nvx_signing_is_skipped_header(struct nvx_byte_cursor name) {
    return s_contains(&s_skipped_headers, name);
}

bool nvx_signing_is_forbidden_header(struct nvx_byte_cursor name) {
    return s_contains(&s_forbidden_headers, name);
}

bool nvx_signing_is_forbidden_param(struct nvx_byte_cursor name) {
    return s_contains(&s_forbidden_params, name);
}
