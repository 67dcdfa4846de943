/*
 * Holds the process-wide state of the Zib library: error and log subject lists, a two-way mapping
 * between request types and operation names, and the platform info loader. Set-up brings up the
 * auth, http and checksum libraries, creates the loader, fills the mapping and registers the
 * lists; clean-up joins the managed threads before undoing this. Type to name indexes an array,
 * while name to type searches a hash table whose entries point into that array. Lookups give an
 * empty or unknown result while nothing is set up. No lock guards the state, so set-up and
 * clean-up must not overlap a lookup.
 */
#include <nvx/zib/zib.h>

#include <nvx/auth/auth.h>
#include <nvx/checksums/checksums.h>
#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/hash_table.h>
#include <nvx/common/string.h>
#include <nvx/common/thread.h>
#include <nvx/http/http.h>
#include <nvx/zib/platform_info.h>

#include <string.h>

#define NVX_DEFINE_ERROR_INFO_ZIB(CODE, STR) NVX_DEFINE_ERROR_INFO(CODE, STR, "nvx-c-zib")

static const struct nvx_error_info s_errors[] = {
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_MISSING_CONTENT_RANGE_HEADER, "Response missing required Content-Range header."),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_INVALID_CONTENT_RANGE_HEADER, "Response contains invalid Content-Range header."),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_MISSING_CONTENT_LENGTH_HEADER, "Response missing required Content-Length header."),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_INVALID_CONTENT_LENGTH_HEADER, "Response contains invalid Content-Length header."),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_MISSING_ETAG, "Response missing required ETag header."),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_INTERNAL_ERROR, "Response code indicates internal server error"),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_SLOW_DOWN, "Response code indicates throttling"),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_INVALID_RESPONSE_STATUS, "Invalid response status from request"),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_MISSING_UPLOAD_ID, "Upload Id not found in create-multipart-upload response"),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_PROXY_PARSE_FAILED, "Could not parse proxy URI"),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_UNSUPPORTED_PROXY_SCHEME, "Given Proxy URI has an unsupported scheme"),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_CANCELED, "Request successfully cancelled"),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_INVALID_RANGE_HEADER, "Range header has invalid syntax"),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_MULTIRANGE_HEADER_UNSUPPORTED, "Range header specifies multiple ranges which is unsupported"),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_RESPONSE_CHECKSUM_MISMATCH, "response checksum header does not match calculated checksum"),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_CHECKSUM_CALCULATION_FAILED, "failed to calculate a checksum for the provided stream"),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_PAUSED, "Request successfully paused"),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_LIST_PARTS_PARSE_FAILED, "Failed to parse response from ListParts"),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_RESUMED_PART_CHECKSUM_MISMATCH, "Checksum does not match previously uploaded part"),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_RESUME_FAILED, "Resuming request failed"),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_OBJECT_MODIFIED, "The object modified during download."),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_NON_RECOVERABLE_ASYNC_ERROR, "Async error received from Zib and not recoverable from retry."),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_METRIC_DATA_NOT_AVAILABLE, "The metric data is not available, the requests ends before the metric happens."),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_INCORRECT_CONTENT_LENGTH, "Request body length must match Content-Length header."),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_REQUEST_TIME_TOO_SKEWED, "RequestTimeTooSkewed error received from Zib."),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_FILE_MODIFIED, "The file was modified during upload."),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_EXCEEDS_MEMORY_LIMIT, "Request was not created due to used memory exceeding memory limit."),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_INVALID_MEMORY_LIMIT_CONFIG, "Specified memory configuration is invalid for the system. Memory limit should be at least 256MiB. Part size and max part size should be smaller than memory limit."),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIBEXPRESS_CREATE_SESSION_FAILED, "CreateSession call failed when signing with Zib Express."),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_INTERNAL_BUFFER_SIZE_MISMATCH_RETRYING_WITH_RANGE, "buffer size mismatch, content length exceeds reserved buffer size, possibly due to wrong object_size_hint. Retrying with Range instead of partNumber."),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_REQUEST_HAS_COMPLETED, "Request has already completed, action cannot be performed."),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_RECV_FILE_ALREADY_EXISTS, "File already exists, cannot create as new."),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_RECV_FILE_NOT_FOUND, "The receive file doesn't exist, cannot create as configuration required."),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_REQUEST_TIMEOUT, "RequestTimeout error received from Zib."),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_BUFFER_ALLOCATION_FAILED, "Could not reserve memory for object."),
    NVX_DEFINE_ERROR_INFO_ZIB(NVX_ERROR_ZIB_PART_SIZE_EXCEEDS_MEMORY_LIMIT, "Part size exceeds the configured memory limit. Increase the memory limit or reduce the part size."),
};

static const struct nvx_error_info_list s_error_list = {
    .error_list = s_errors,
    .count = NVX_ARRAY_SIZE(s_errors),
};

static struct nvx_log_subject_info s_log_subject_infos[] = {
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_ZIB_GENERAL, "ZibGeneral", "Subject for nvx-c-zib logging that defies categorization."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_ZIB_CLIENT, "ZibClient", "Subject for nvx-c-zib logging from an nvx_zib_client."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_ZIB_CLIENT_STATS, "ZibClientStats", "Subject for nvx-c-zib logging for stats tracked by an nvx_zib_client."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_ZIB_REQUEST, "ZibRequest", "Subject for nvx-c-zib logging from an nvx_zib_request."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_ZIB_META_REQUEST, "ZibMetaRequest", "Subject for nvx-c-zib logging from an nvx_zib_meta_request."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_ZIB_ENDPOINT, "ZibEndpoint", "Subject for nvx-c-zib logging from an nvx_zib_endpoint."),
};

static struct nvx_log_subject_info_list s_log_subject_list = {
    .subject_list = s_log_subject_infos,
    .count = NVX_ARRAY_SIZE(s_log_subject_infos),
};

/* ---- request types and their operation names ---- */

#define NVX_ZIB_OPERATION_NAME(name, literal)                                                                          \
    static const struct {                                                                                              \
        struct nvx_allocator *const allocator;                                                                         \
        const size_t len;                                                                                              \
        const uint8_t bytes[sizeof(literal)];                                                                          \
    } name = {NULL, sizeof(literal) - 1, literal}

/* Each use lays out a constant string object: no allocator, a length and the bytes. "HeadObject"
   takes 11 bytes with its terminator, so len is 10 while bytes keeps all 11 and can be read as a C
   string. */
NVX_ZIB_OPERATION_NAME(s_head_object, "HeadObject");
NVX_ZIB_OPERATION_NAME(s_get_object, "GetObject");
NVX_ZIB_OPERATION_NAME(s_list_parts, "ListParts");
NVX_ZIB_OPERATION_NAME(s_create_multipart_upload, "CreateMultipartUpload");
NVX_ZIB_OPERATION_NAME(s_upload_part, "UploadPart");
NVX_ZIB_OPERATION_NAME(s_abort_multipart_upload, "AbortMultipartUpload");
NVX_ZIB_OPERATION_NAME(s_complete_multipart_upload, "CompleteMultipartUpload");
NVX_ZIB_OPERATION_NAME(s_upload_part_copy, "UploadPartCopy");
NVX_ZIB_OPERATION_NAME(s_copy_object, "CopyObject");
NVX_ZIB_OPERATION_NAME(s_put_object, "PutObject");
NVX_ZIB_OPERATION_NAME(s_create_session, "CreateSession");

/* Entries are placed by enum value, so their order here does not matter, and a value without an
   entry stays null. The casts hold only while the macro's fields match the start of struct
   nvx_string in order and type. */
static const struct nvx_string *const s_operation_names[NVX_ZIB_REQUEST_TYPE_MAX] = {
    [NVX_ZIB_REQUEST_TYPE_HEAD_OBJECT] = (const struct nvx_string *)&s_head_object,
    [NVX_ZIB_REQUEST_TYPE_GET_OBJECT] = (const struct nvx_string *)&s_get_object,
    [NVX_ZIB_REQUEST_TYPE_LIST_PARTS] = (const struct nvx_string *)&s_list_parts,
    [NVX_ZIB_REQUEST_TYPE_CREATE_MULTIPART_UPLOAD] = (const struct nvx_string *)&s_create_multipart_upload,
    [NVX_ZIB_REQUEST_TYPE_UPLOAD_PART] = (const struct nvx_string *)&s_upload_part,
    [NVX_ZIB_REQUEST_TYPE_ABORT_MULTIPART_UPLOAD] = (const struct nvx_string *)&s_abort_multipart_upload,
    [NVX_ZIB_REQUEST_TYPE_COMPLETE_MULTIPART_UPLOAD] = (const struct nvx_string *)&s_complete_multipart_upload,
    [NVX_ZIB_REQUEST_TYPE_UPLOAD_PART_COPY] = (const struct nvx_string *)&s_upload_part_copy,
    [NVX_ZIB_REQUEST_TYPE_COPY_OBJECT] = (const struct nvx_string *)&s_copy_object,
    [NVX_ZIB_REQUEST_TYPE_PUT_OBJECT] = (const struct nvx_string *)&s_put_object,
    [NVX_ZIB_REQUEST_TYPE_CREATE_SESSION] = (const struct nvx_string *)&s_create_session,
};

struct nvx_zib_request_type_info {
    enum nvx_zib_request_type type;
    const struct nvx_string *name_string;
    /* Views the bytes of name_string and doubles as the table's key, so it must stay put and
       unchanged while the table is in use. */
    struct nvx_byte_cursor name_cursor;
};

static struct nvx_zib_request_type_info s_zib_request_type_info_array[NVX_ZIB_REQUEST_TYPE_MAX];
static struct nvx_hash_table s_zib_operation_name_to_request_type_table;

static bool s_library_initialized = false;
static struct nvx_allocator *s_library_allocator = NULL;
/* Null means the platform queries below have nothing to ask; they test this pointer rather than
   s_library_initialized. */
static struct nvx_zib_platform_info_loader *s_loader = NULL;

/* Builds both directions of the mapping in one pass. A failure part-way leaves the table and rows
   as they are; nvx_zib_library_init does the tidying up. */
static int s_fill_request_types(struct nvx_allocator *allocator) {
    /* Hash and equality both ignore case and must be changed together, or equal names could get
       different hashes. The two nulls mean no destructors: keys and values lie in the static
       array, so there is nothing to free for them. */
    if (nvx_hash_table_init(
            &s_zib_operation_name_to_request_type_table,
            allocator,
            NVX_ZIB_REQUEST_TYPE_MAX,
            nvx_hash_byte_cursor_ptr_ignore_case,
            nvx_byte_cursor_eq_ignore_case_cb,
            NULL,
            NULL)) {
        return NVX_OP_ERR;
    }
    /* Rows below NVX_ZIB_REQUEST_TYPE_HEAD_OBJECT stay zeroed. From there up each type needs an
       entry in s_operation_names, since the name is turned into a cursor without a null test. */
    for (uint32_t type = NVX_ZIB_REQUEST_TYPE_HEAD_OBJECT; type < NVX_ZIB_REQUEST_TYPE_MAX; ++type) {
        struct nvx_zib_request_type_info *info = &s_zib_request_type_info_array[type];
        info->type = (enum nvx_zib_request_type)type;
        info->name_string = s_operation_names[type];
        info->name_cursor = nvx_byte_cursor_from_string(info->name_string);
        /* The key is the cursor inside the row, not a local copy, because the table refers to it
           after this loop has ended. */
        if (nvx_hash_table_put(&s_zib_operation_name_to_request_type_table, &info->name_cursor, info, NULL)) {
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

/* Returns early when already set up, ignoring the allocator then given. Calls are not counted, so
   one clean-up undoes any number of them. A null allocator selects the default one. */
int nvx_zib_library_init(struct nvx_allocator *allocator) {
    if (s_library_initialized) {
        return NVX_OP_SUCCESS;
    }
    struct nvx_allocator *library_allocator = allocator ? allocator : nvx_default_allocator();

    /* The libraries below stay set up when this one cannot be: each is tried again on its own. */
    if (nvx_auth_library_init(library_allocator) || nvx_http_library_init(library_allocator) ||
        nvx_checksums_library_init(library_allocator)) {
        return NVX_OP_ERR;
    }
    s_loader = nvx_zib_platform_info_loader_new(library_allocator);
    if (s_loader == NULL) {
        return NVX_OP_ERR;
    }
    if (s_fill_request_types(library_allocator)) {
        /* Read before the tidying up, whose calls could replace the last error and hide the real
           cause from the caller. */
        int error = nvx_last_error();
        /* The table goes before the rows are zeroed, as its keys and values point into them. */
        nvx_hash_table_clean_up(&s_zib_operation_name_to_request_type_table);
        memset(s_zib_request_type_info_array, 0, sizeof(s_zib_request_type_info_array));
        s_loader = nvx_zib_platform_info_loader_release(s_loader);
        return nvx_raise_error(nvx_error_or_unknown_error(error));
    }
    /* Registration waits until nothing more can fail, so no error path above has to take it back. */
    nvx_register_error_info(&s_error_list);
    nvx_register_log_subject_info_list(&s_log_subject_list);
    s_library_allocator = library_allocator;
    /* Set last, since nvx_zib_request_type_from_operation_name takes it as proof that the table
       can be searched. */
    s_library_initialized = true;
    return NVX_OP_SUCCESS;
}

void nvx_zib_library_clean_up(void) {
    if (!s_library_initialized) {
        return;
    }
    /* Cleared first, so that name lookups started from here on report an unknown type and leave
       the table alone while it is taken down. */
    s_library_initialized = false;

    /* Managed threads may still be using the libraries and state below, so they have to finish
       first. The call can therefore block, and must not come from one of those threads. */
    nvx_thread_join_all_managed();
    nvx_hash_table_clean_up(&s_zib_operation_name_to_request_type_table);
    memset(s_zib_request_type_info_array, 0, sizeof(s_zib_request_type_info_array));
    s_loader = nvx_zib_platform_info_loader_release(s_loader);
    nvx_unregister_log_subject_info_list(&s_log_subject_list);
    nvx_unregister_error_info(&s_error_list);
    /* Checksums goes last because its clean-up also shuts down the common library, which is then
       still there while http and auth close. */
    nvx_http_library_clean_up();
    nvx_auth_library_clean_up();
    nvx_checksums_library_clean_up();
    s_library_allocator = NULL;
}

/* Null for the unknown type, for values at or past the maximum, and for every type while the rows
   are zeroed. The strings are static constants, so the caller does not free them and they outlive
   a clean-up. */
const struct nvx_string *nvx_zib_request_type_to_operation_name_static_string(uint32_t type) {
    if (type == NVX_ZIB_REQUEST_TYPE_UNKNOWN || type >= NVX_ZIB_REQUEST_TYPE_MAX) {
        return NULL;
    }
    return s_zib_request_type_info_array[type].name_string;
}

/* Swaps null for an empty string, so the result can go straight into a log line:
   NVX_ZIB_REQUEST_TYPE_UPLOAD_PART gives "UploadPart" and NVX_ZIB_REQUEST_TYPE_MAX gives "". */
const char *nvx_zib_request_type_operation_name(uint32_t type) {
    const struct nvx_string *name = nvx_zib_request_type_to_operation_name_static_string(type);
    return name ? nvx_string_c_str(name) : "";
}

/* Reverse lookup over the whole name with case ignored: "getobject" finds
   NVX_ZIB_REQUEST_TYPE_GET_OBJECT, while "Get" finds nothing and gives the unknown type. */
uint32_t nvx_zib_request_type_from_operation_name(struct nvx_byte_cursor name) {
    /* Outside set-up the table has no storage or hash function to search with. */
    if (!s_library_initialized) {
        return NVX_ZIB_REQUEST_TYPE_UNKNOWN;
    }
    struct nvx_hash_element *element = NULL;
    /* The return value is not needed: element starts as null and stays so when there is no match. */
    nvx_hash_table_find(&s_zib_operation_name_to_request_type_table, &name, &element);
    if (element == NULL) {
        return NVX_ZIB_REQUEST_TYPE_UNKNOWN;
    }
    return ((const struct nvx_zib_request_type_info *)element->value)->type;
}

/* Null while there is no loader, so callers must test the result before reading it. */
const struct nvx_zib_platform_info *nvx_zib_get_current_platform_info(void) {
    return s_loader ? nvx_zib_get_platform_info_for_current_environment(s_loader) : NULL;
}

struct nvx_byte_cursor nvx_zib_get_current_platform_cx9_intance_type(bool cached_only) {
    return s_loader ? nvx_zib_get_cx9_instance_type(s_loader, cached_only) : (struct nvx_byte_cursor){0};
}

/* The list is returned by value; without a loader it is zeroed, so its length is 0 and a loop over
   it does nothing. */
struct nvx_array_list nvx_zib_get_platforms_with_recommended_config(void) {
    if (s_loader == NULL) {
        return (struct nvx_array_list){0};
    }
    return nvx_zib_get_recommended_platforms(s_loader);
}
