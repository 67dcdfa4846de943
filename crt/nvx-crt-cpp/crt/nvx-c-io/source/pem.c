#include <nvx/io/pem.h>

#include <nvx/common/encoding.h>
#include <nvx/common/file.h>
#include <nvx/common/logging.h>

#include <string.h>

#define PEM_BEGIN "-----BEGIN"
#define PEM_END "-----END"
#define PEM_DASHES "-----"

/* Labels in type order: index 1 is the first labelled type. */
static const char *const s_pem_labels[] = {
    NULL,
    "X509 CERTIFICATE",
    "CERTIFICATE",
    "TRUSTED CERTIFICATE",
    "NEW CERTIFICATE REQUEST",
    "CERTIFICATE REQUEST",
    "X509 CRL",
    "ANY PRIVATE KEY",
    "PUBLIC KEY",
    "RSA PRIVATE KEY",
    "RSA PUBLIC KEY",
    "DSA PRIVATE KEY",
    "DSA PUBLIC KEY",
    "PKCS7",
    "PKCS #7 SIGNED DATA",
    "ENCRYPTED PRIVATE KEY",
    "PRIVATE KEY",
    "DH PARAMETERS",
    "X9.42 DH PARAMETERS",
    "SSL SESSION PARAMETERS",
    "DSA PARAMETERS",
    "ECDSA PUBLIC KEY",
    "EC PARAMETERS",
    "EC PRIVATE KEY",
    "PARAMETERS",
    "CMS",
    "SM2 PARAMETERS",
};

static enum nvx_pem_object_type s_pem_type_from_label(struct nvx_byte_cursor label) {
    for (size_t i = 1; i < sizeof(s_pem_labels) / sizeof(s_pem_labels[0]); ++i) {
        if (nvx_byte_cursor_eq_c_str(&label, s_pem_labels[i])) {
            return (enum nvx_pem_object_type)i;
        }
    }
    return NVX_PEM_TYPE_UNKNOWN;
}

static bool s_rest_starts_with(const uint8_t *at, size_t remaining, const char *marker) {
    size_t n = strlen(marker);
    return remaining >= n && memcmp(at, marker, n) == 0;
}

int nvx_sanitize_pem(struct nvx_byte_buf *pem, struct nvx_allocator *allocator) {
    if (!pem || pem->len == 0) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }

    /* A text ending right at an END line's dashes gains a newline, so the work buffer may outgrow the input. */
    struct nvx_byte_buf clean;
    if (nvx_byte_buf_init(&clean, allocator, pem->len + 1)) {
        return NVX_OP_ERR;
    }

    const uint8_t *text = pem->buffer;
    size_t len = pem->len;
    size_t i = 0;
    bool inside = false;
    bool failed = false;
    while (i < len && !failed) {
        if (!inside) {
            if (s_rest_starts_with(text + i, len - i, PEM_BEGIN)) {
                failed = nvx_byte_buf_append_dynamic(&clean, &(struct nvx_byte_cursor){.ptr = (uint8_t *)text + i, .len = 10});
                i += 10;
                inside = true;
            } else {
                ++i;
            }
            continue;
        }
        if (s_rest_starts_with(text + i, len - i, PEM_END)) {
            size_t start = i;
            i += 8;
            while (i < len && !s_rest_starts_with(text + i, len - i, PEM_DASHES)) {
                ++i;
            }
            if (i >= len) {
                break; /* the END line never closes: still inside */
            }
            i += 5;
            struct nvx_byte_cursor end_line = {.ptr = (uint8_t *)text + start, .len = i - start};
            struct nvx_byte_cursor newline = nvx_byte_cursor_from_c_str("\n");
            failed = nvx_byte_buf_append_dynamic(&clean, &end_line) || nvx_byte_buf_append_dynamic(&clean, &newline);
            inside = false;
            continue;
        }
        failed = nvx_byte_buf_append_byte_dynamic(&clean, text[i]);
        ++i;
    }

    if (failed) {
        nvx_byte_buf_clean_up_secure(&clean);
        return NVX_OP_ERR;
    }
    if (clean.len == 0 || inside) {
        nvx_byte_buf_clean_up_secure(&clean);
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }

    nvx_byte_buf_secure_zero(pem);
    struct nvx_byte_cursor result = nvx_byte_cursor_from_buf(&clean);
    int rc = nvx_byte_buf_append_dynamic_secure(pem, &result);
    nvx_byte_buf_clean_up_secure(&clean);
    return rc;
}

static void s_pem_object_clean_up(struct nvx_pem_object *object) {
    nvx_byte_buf_clean_up_secure(&object->data);
    nvx_string_destroy(object->type_string);
    object->type_string = NULL;
}

void nvx_pem_objects_clean_up(struct nvx_array_list *pem_objects) {
    if (!pem_objects || !nvx_array_list_is_valid(pem_objects)) {
        return;
    }
    for (size_t i = 0; i < nvx_array_list_length(pem_objects); ++i) {
        struct nvx_pem_object *object = NULL;
        nvx_array_list_get_at_ptr(pem_objects, (void **)&object, i);
        s_pem_object_clean_up(object);
    }
    nvx_array_list_clean_up(pem_objects);
    memset(pem_objects, 0, sizeof(*pem_objects));
}

static bool s_is_pem_space(uint8_t c) {
    return nvx_isspace(c);
}

/*
 * Walks the lines and collects the Base64 text of each block. A bad header stops the walk; blocks completed
 * before it are kept.
 */
static int s_collect_blocks(struct nvx_array_list *pem_objects, struct nvx_allocator *allocator, struct nvx_array_list *lines) {
    struct nvx_byte_cursor begin = nvx_byte_cursor_from_c_str(PEM_BEGIN);
    struct nvx_byte_cursor end = nvx_byte_cursor_from_c_str(PEM_END);
    struct nvx_byte_cursor dashes = nvx_byte_cursor_from_c_str(PEM_DASHES);
    size_t count = nvx_array_list_length(lines);

    size_t i = 0;
    while (i < count) {
        struct nvx_byte_cursor line;
        nvx_array_list_get_at(lines, &line, i++);
        line = nvx_byte_cursor_trim_pred(&line, s_is_pem_space);
        if (!nvx_byte_cursor_starts_with(&line, &begin)) {
            continue;
        }
        /* The label sits between "-----BEGIN" plus one character and the closing dashes. */
        if (line.len < begin.len + 1 + dashes.len ||
            memcmp(line.ptr + line.len - dashes.len, dashes.ptr, dashes.len) != 0) {
            NVX_LOGF_ERROR(NVX_LS_IO_PEM, "Invalid PEM buffer: invalid end token");
            nvx_raise_error(NVX_ERROR_PEM_MALFORMED);
            return NVX_OP_SUCCESS;
        }
        struct nvx_byte_cursor label = {
            .ptr = line.ptr + begin.len + 1,
            .len = line.len - begin.len - 1 - dashes.len,
        };

        /* Count first, so the block's text takes exactly one allocation. */
        size_t body_start = i;
        size_t text_len = 0;
        size_t j = body_start;
        bool closed = false;
        for (; j < count; ++j) {
            struct nvx_byte_cursor body;
            nvx_array_list_get_at(lines, &body, j);
            body = nvx_byte_cursor_trim_pred(&body, s_is_pem_space);
            if (nvx_byte_cursor_starts_with(&body, &end)) {
                closed = true;
                break;
            }
            text_len += body.len;
        }
        if (!closed) {
            return nvx_raise_error(NVX_ERROR_PEM_MALFORMED);
        }

        struct nvx_pem_object object = {.type = s_pem_type_from_label(label)};
        if (nvx_byte_buf_init(&object.data, allocator, text_len)) {
            return NVX_OP_ERR;
        }
        for (size_t k = body_start; k < j; ++k) {
            struct nvx_byte_cursor body;
            nvx_array_list_get_at(lines, &body, k);
            body = nvx_byte_cursor_trim_pred(&body, s_is_pem_space);
            nvx_byte_buf_write_from_whole_cursor(&object.data, body);
        }
        object.type_string = nvx_string_new_from_cursor(allocator, &label);
        if (!object.type_string || nvx_array_list_push_back(pem_objects, &object)) {
            s_pem_object_clean_up(&object);
            return NVX_OP_ERR;
        }
        i = j + 1;
    }
    return NVX_OP_SUCCESS;
}

static int s_decode_blocks(struct nvx_array_list *pem_objects, struct nvx_allocator *allocator) {
    for (size_t i = 0; i < nvx_array_list_length(pem_objects); ++i) {
        struct nvx_pem_object *object = NULL;
        nvx_array_list_get_at_ptr(pem_objects, (void **)&object, i);
        struct nvx_byte_cursor text = nvx_byte_cursor_from_buf(&object->data);
        size_t decoded_len = 0;
        if (nvx_base64_compute_decoded_len(&text, &decoded_len)) {
            NVX_LOGF_ERROR(NVX_LS_IO_PEM, "Failed to get length for decoded base64 pem object.");
            return nvx_raise_error(NVX_ERROR_PEM_MALFORMED);
        }
        struct nvx_byte_buf decoded;
        if (nvx_byte_buf_init(&decoded, allocator, decoded_len)) {
            return NVX_OP_ERR;
        }
        if (nvx_base64_decode(&text, &decoded)) {
            NVX_LOGF_ERROR(NVX_LS_IO_PEM, "Failed to base 64 decode pem object.");
            nvx_byte_buf_clean_up_secure(&decoded);
            return nvx_raise_error(NVX_ERROR_PEM_MALFORMED);
        }
        nvx_byte_buf_clean_up_secure(&object->data);
        object->data = decoded;
    }
    return NVX_OP_SUCCESS;
}

int nvx_pem_objects_init_from_file_contents(
    struct nvx_array_list *pem_objects,
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor pem_cursor) {
    if (nvx_array_list_init_dynamic(pem_objects, allocator, 1, sizeof(struct nvx_pem_object))) {
        return NVX_OP_ERR;
    }

    struct nvx_array_list lines;
    if (nvx_array_list_init_dynamic(&lines, allocator, 16, sizeof(struct nvx_byte_cursor))) {
        nvx_pem_objects_clean_up(pem_objects);
        return NVX_OP_ERR;
    }
    if (nvx_byte_cursor_split_on_char(&pem_cursor, '\n', &lines)) {
        NVX_LOGF_ERROR(NVX_LS_IO_PEM, "Invalid PEM buffer: failed to split on newline");
        nvx_array_list_clean_up(&lines);
        nvx_pem_objects_clean_up(pem_objects);
        return nvx_raise_error(NVX_ERROR_PEM_MALFORMED);
    }

    int rc = s_collect_blocks(pem_objects, allocator, &lines);
    nvx_array_list_clean_up(&lines);
    if (rc == NVX_OP_ERR && nvx_last_error() == NVX_ERROR_PEM_MALFORMED) {
        NVX_LOGF_ERROR(NVX_LS_IO_PEM, "Invalid PEM buffer.");
    } else if (rc == NVX_OP_SUCCESS && nvx_array_list_length(pem_objects) == 0) {
        NVX_LOGF_ERROR(NVX_LS_IO_PEM, "Invalid PEM buffer.");
        rc = nvx_raise_error(NVX_ERROR_PEM_MALFORMED);
    }
    if (rc == NVX_OP_SUCCESS) {
        rc = s_decode_blocks(pem_objects, allocator);
    }
    if (rc) {
        nvx_pem_objects_clean_up(pem_objects);
    }
    return rc;
}

int nvx_pem_objects_init_from_file_path(
    struct nvx_array_list *pem_objects,
    struct nvx_allocator *allocator,
    const char *filename) {
    struct nvx_byte_buf raw;
    if (nvx_byte_buf_init_from_file(&raw, allocator, filename)) {
        NVX_LOGF_ERROR(NVX_LS_IO_PEM, "Failed to read file %s.", filename);
        return NVX_OP_ERR;
    }
    int rc = nvx_pem_objects_init_from_file_contents(pem_objects, allocator, nvx_byte_cursor_from_buf(&raw));
    nvx_byte_buf_clean_up_secure(&raw);
    if (rc) {
        NVX_LOGF_ERROR(NVX_LS_IO_PEM, "Failed to decode PEM file %s.", filename);
    }
    return rc;
}

struct nvx_string *nvx_der_cert_to_pem(struct nvx_allocator *allocator, struct nvx_byte_cursor der) {
    if (der.len == 0) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    size_t b64_len = 4 * ((der.len + 2) / 3);
    size_t size = b64_len + (b64_len + 63) / 64 + 2 * 11 + 33;
    struct nvx_byte_buf out;
    if (nvx_byte_buf_init(&out, allocator, size)) {
        return NULL;
    }
    struct nvx_byte_cursor header = nvx_byte_cursor_from_c_str(PEM_BEGIN " CERTIFICATE" PEM_DASHES "\n");
    struct nvx_byte_cursor trailer = nvx_byte_cursor_from_c_str(PEM_END " CERTIFICATE" PEM_DASHES "\n");
    struct nvx_byte_cursor newline = nvx_byte_cursor_from_c_str("\n");
    bool failed = !nvx_byte_buf_write_from_whole_cursor(&out, header);
    while (!failed && der.len > 0) {
        struct nvx_byte_cursor chunk = nvx_byte_cursor_advance(&der, der.len < 48 ? der.len : 48);
        failed = nvx_base64_encode(&chunk, &out) || !nvx_byte_buf_write_from_whole_cursor(&out, newline);
    }
    failed = failed || !nvx_byte_buf_write_from_whole_cursor(&out, trailer);
    struct nvx_string *pem = failed ? NULL : nvx_string_new_from_buf(allocator, &out);
    nvx_byte_buf_clean_up(&out);
    return pem;
}
