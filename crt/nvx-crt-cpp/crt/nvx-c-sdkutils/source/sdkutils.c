#include <nvx/common/error.h>
#include <nvx/common/logging.h>
#include <nvx/sdkutils/private/endpoints_types_impl.h>
#include <nvx/sdkutils/sdkutils.h>

#define NVX_DEFINE_SDKUTILS_ERROR(CODE, MESSAGE) NVX_DEFINE_ERROR_INFO(CODE, MESSAGE, "nvx-c-sdkutils")

static struct nvx_error_info s_errors[] = {
    NVX_DEFINE_SDKUTILS_ERROR(NVX_ERROR_SDKUTILS_GENERAL, "General error in SDK Utility library"),
    NVX_DEFINE_SDKUTILS_ERROR(NVX_ERROR_SDKUTILS_PARSE_FATAL, "Parser encountered a fatal error"),
    NVX_DEFINE_SDKUTILS_ERROR(NVX_ERROR_SDKUTILS_PARSE_RECOVERABLE, "Parser encountered an error, but recovered"),
    NVX_DEFINE_SDKUTILS_ERROR(NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_RULESET, "Ruleset version not supported"),
    NVX_DEFINE_SDKUTILS_ERROR(NVX_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED, "Ruleset parsing failed"),
    NVX_DEFINE_SDKUTILS_ERROR(NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_INIT_FAILED, "Endpoints eval failed to initialize"),
    NVX_DEFINE_SDKUTILS_ERROR(NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED, "Unexpected eval error"),
    NVX_DEFINE_SDKUTILS_ERROR(NVX_ERROR_SDKUTILS_ENDPOINTS_EMPTY_RULESET, "Ruleset has no rules"),
    NVX_DEFINE_SDKUTILS_ERROR(
        NVX_ERROR_SDKUTILS_ENDPOINTS_RULESET_EXHAUSTED,
        "Ruleset was exhausted before finding a matching rule"),
    NVX_DEFINE_SDKUTILS_ERROR(NVX_ERROR_SDKUTILS_PARTITIONS_UNSUPPORTED, "Partitions version not supported."),
    NVX_DEFINE_SDKUTILS_ERROR(NVX_ERROR_SDKUTILS_PARTITIONS_PARSE_FAILED, "Partitions parsing failed."),
    NVX_DEFINE_SDKUTILS_ERROR(NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_REGEX, "Unsupported regex feature."),
    NVX_DEFINE_SDKUTILS_ERROR(NVX_ERROR_SDKUTILS_ENDPOINTS_REGEX_NO_MATCH, "Text does not match specified regex"),
};

static struct nvx_error_info_list s_sdkutils_error_info = {
    .error_list = s_errors,
    .count = sizeof(s_errors) / sizeof(struct nvx_error_info),
};

static struct nvx_log_subject_info s_log_subject_infos[] = {
    DEFINE_LOG_SUBJECT_INFO(
        NVX_LS_SDKUTILS_GENERAL,
        "SDKUtils",
        "Subject for SDK utility logging that defies categorization."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_SDKUTILS_PROFILE, "NVXProfile", "Subject for NVX Profile parser and utilities"),
    DEFINE_LOG_SUBJECT_INFO(
        NVX_LS_SDKUTILS_ENDPOINTS_PARSING,
        "NVXEndpointsParsing",
        "Subject for NVX Endpoints ruleset parser"),
    DEFINE_LOG_SUBJECT_INFO(
        NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE,
        "NVXEndpointsResolution",
        "Subject for NVX Endpoints Engine resolution"),
    DEFINE_LOG_SUBJECT_INFO(
        NVX_LS_SDKUTILS_ENDPOINTS_GENERAL,
        "NVXEndpoints",
        "Subject for NVX Endpoints Engine general messages"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_SDKUTILS_PARTITIONS_PARSING, "NVXEndpoints", "Subject for NVX Partitions parsing"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_SDKUTILS_ENDPOINTS_REGEX, "NVXEndpoints", "Subject for NVX Endpoints Regex engine"),
    DEFINE_LOG_SUBJECT_INFO(
        NVX_LS_SDKUTILS_CHUNKED_DECODER,
        "NvxChunkedDecoder",
        "Subject for nvx-chunked content encoding decoder"),
};

static struct nvx_log_subject_info_list s_sdkutils_log_subjects = {
    .subject_list = s_log_subject_infos,
    .count = sizeof(s_log_subject_infos) / sizeof(struct nvx_log_subject_info),
};

static int s_library_init_count = 0;

int nvx_sdkutils_library_init(struct nvx_allocator *allocator) {
    if (s_library_init_count++ != 0) {
        return NVX_OP_SUCCESS;
    }
    if (nvx_common_library_init(allocator)) {
        --s_library_init_count;
        return NVX_OP_ERR;
    }
    nvx_register_error_info(&s_sdkutils_error_info);
    nvx_register_log_subject_info_list(&s_sdkutils_log_subjects);
    nvx_endpoints_rule_engine_init();
    return NVX_OP_SUCCESS;
}

void nvx_sdkutils_library_clean_up(void) {
    if (s_library_init_count <= 0 || --s_library_init_count != 0) {
        return;
    }
    nvx_unregister_log_subject_info_list(&s_sdkutils_log_subjects);
    nvx_unregister_error_info(&s_sdkutils_error_info);
    nvx_common_library_clean_up();
}
