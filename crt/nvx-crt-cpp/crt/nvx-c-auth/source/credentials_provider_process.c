#include <nvx/auth/credentials.h>

#include <nvx/auth/private/credentials_utils.h>
#include <nvx/common/allocator.h>
#include <nvx/common/error.h>
#include <nvx/common/logging.h>
#include <nvx/common/process.h>
#include <nvx/common/string.h>
#include <nvx/sdkutils/nvx_profile.h>

NVX_STATIC_STRING_FROM_LITERAL(s_credential_process, "credential_process");

static const char s_stderr_redirect[] = " 2> /dev/null";

struct nvx_credentials_provider_process_impl {
    struct nvx_string *command;
};

static int s_process_source_error(void) {
    int error = nvx_last_error();
    return error != 0 ? error : NVX_AUTH_CREDENTIALS_PROVIDER_PROCESS_SOURCE_FAILURE;
}

static int s_process_get_credentials(
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn callback,
    void *user_data) {
    struct nvx_credentials_provider_process_impl *impl = provider->impl;
    struct nvx_credentials *credentials = NULL;
    struct nvx_run_command_result result;
    int error_code = 0;
    nvx_reset_error();
    if (nvx_run_command_result_init(provider->allocator, &result)) {
        error_code = s_process_source_error();
        callback(NULL, error_code, user_data);
        return NVX_OP_SUCCESS;
    }
    struct nvx_run_command_options options = {.command = nvx_string_c_str(impl->command)};
    if (nvx_run_command(provider->allocator, &options, &result) || result.ret_code != 0 || result.std_out == NULL ||
        result.std_out->len == 0) {
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p) Failed to source credentials from running process credentials provider with command: %s, err:%s",
            (void *)provider,
            nvx_string_c_str(impl->command),
            nvx_error_str(nvx_last_error()));
        error_code = s_process_source_error();
        goto done;
    }
    struct nvx_credentials_json_parse_options parse_options = {
        .access_key_id_name = "AccessKeyId",
        .secret_access_key_name = "SecretAccessKey",
        .token_name = "SessionToken",
        .expiration_name = "Expiration",
        .account_id_name = "AccountId",
        .expiration_format = NVX_CREDENTIALS_EXPIRATION_FORMAT_ISO_8601_TEXT,
        .token_required = false,
        .expiration_required = false,
    };
    credentials = nvx_parse_credentials_from_json_document(
        provider->allocator, nvx_byte_cursor_from_string(result.std_out), &parse_options);
    if (credentials == NULL) {
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p) Process credentials provider failed to parse credentials from command output (output is not "
            "logged in case sensitive information).",
            (void *)provider);
        error_code = s_process_source_error();
        goto done;
    }
    NVX_LOGF_INFO(
        NVX_LS_AUTH_CREDENTIALS_PROVIDER,
        "(id=%p) Process credentials provider successfully sourced credentials.",
        (void *)provider);

done:
    /* The output holds the secrets: it is wiped with the result. */
    nvx_run_command_result_cleanup(&result);
    callback(credentials, error_code, user_data);
    nvx_credentials_release(credentials);
    return NVX_OP_SUCCESS;
}

static void s_process_destroy(struct nvx_credentials_provider *provider) {
    struct nvx_credentials_provider_process_impl *impl = provider->impl;
    nvx_string_destroy_secure(impl->command);
    nvx_credentials_provider_invoke_shutdown_callback(provider);
    nvx_mem_release(provider->allocator, provider);
}

static struct nvx_credentials_provider_vtable s_nvx_credentials_provider_process_vtable = {
    .get_credentials = s_process_get_credentials,
    .destroy = s_process_destroy,
};

/* The profile's command with standard error discarded, or null. */
static struct nvx_string *s_command_of_profile(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_process_options *options) {
    struct nvx_profile_collection *collection = NULL;
    if (options->config_profile_collection_cached != NULL) {
        collection = nvx_profile_collection_acquire(options->config_profile_collection_cached);
    } else {
        collection = nvx_load_profile_collection_from_config_file(allocator, (struct nvx_byte_cursor){0});
    }
    struct nvx_string *profile_name = nvx_get_profile_name(allocator, &options->profile_to_use);
    const struct nvx_profile *profile =
        collection && profile_name ? nvx_profile_collection_get_profile(collection, profile_name) : NULL;
    struct nvx_string *command = NULL;
    if (profile == NULL) {
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "Failed to resolve config profile during process credentials provider initialization.");
        goto done;
    }
    const struct nvx_profile_property *property = nvx_profile_get_property(profile, s_credential_process);
    const struct nvx_string *value = property ? nvx_profile_property_get_value(property) : NULL;
    if (value == NULL || value->len == 0) {
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "Failed to resolve credentials_process command during process credentials provider initialization.");
        goto done;
    }
    struct nvx_byte_buf text;
    if (nvx_byte_buf_init(&text, allocator, value->len + sizeof(s_stderr_redirect)) == NVX_OP_SUCCESS) {
        struct nvx_byte_cursor value_cursor = nvx_byte_cursor_from_string(value);
        struct nvx_byte_cursor redirect = nvx_byte_cursor_from_c_str(s_stderr_redirect);
        nvx_byte_buf_append(&text, &value_cursor);
        nvx_byte_buf_append(&text, &redirect);
        command = nvx_string_new_from_buf(allocator, &text);
        nvx_byte_buf_clean_up_secure(&text);
    }
    if (command != NULL) {
        NVX_LOGF_DEBUG(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "Successfully loaded credentials_process command for process credentials provider.");
    }

done:
    nvx_string_destroy(profile_name);
    nvx_profile_collection_release(collection);
    return command;
}

struct nvx_credentials_provider *nvx_credentials_provider_new_process(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_process_options *options) {
    if (options == NULL) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_string *command = s_command_of_profile(allocator, options);
    if (command == NULL) {
        return NULL;
    }
    struct nvx_credentials_provider *provider = nvx_mem_calloc(
        allocator, 1, sizeof(struct nvx_credentials_provider) + sizeof(struct nvx_credentials_provider_process_impl));
    if (provider == NULL) {
        nvx_string_destroy_secure(command);
        return NULL;
    }
    struct nvx_credentials_provider_process_impl *impl = (struct nvx_credentials_provider_process_impl *)(provider + 1);
    impl->command = command;
    nvx_credentials_provider_init_base(provider, allocator, &s_nvx_credentials_provider_process_vtable, impl);
    provider->shutdown_options = options->shutdown_options;
    NVX_LOGF_TRACE(
        NVX_LS_AUTH_CREDENTIALS_PROVIDER,
        "(id=%p): Successfully initializing a process credentials provider.",
        (void *)provider);
    return provider;
}
