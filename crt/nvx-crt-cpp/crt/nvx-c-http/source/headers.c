#include <nvx/http/request_response.h>

#include <nvx/common/allocator.h>
#include <nvx/common/array_list.h>
#include <nvx/common/assert.h>
#include <nvx/common/math.h>
#include <nvx/common/string.h>
#include <nvx/http/private/strutil.h>

#include <stdio.h>

struct nvx_http_headers {
    struct nvx_allocator *alloc;
    struct nvx_array_list array_list; /* of struct nvx_http_header */
    uint64_t refcount;                /* accessed atomically */
};

bool nvx_http_header_name_eq(struct nvx_byte_cursor name_a, struct nvx_byte_cursor name_b) {
    return nvx_byte_cursor_eq_ignore_case(&name_a, &name_b);
}

struct nvx_http_headers *nvx_http_headers_new(struct nvx_allocator *allocator) {
    NVX_PRECONDITION(allocator);
    struct nvx_http_headers *headers = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_http_headers));
    if (!headers) {
        return NULL;
    }
    headers->alloc = allocator;
    __atomic_store_n(&headers->refcount, 1, __ATOMIC_RELAXED);
    if (nvx_array_list_init_dynamic(&headers->array_list, allocator, 16, sizeof(struct nvx_http_header))) {
        nvx_mem_release(allocator, headers);
        return NULL;
    }
    return headers;
}

void nvx_http_headers_acquire(struct nvx_http_headers *headers) {
    NVX_PRECONDITION(headers);
    __atomic_fetch_add(&headers->refcount, 1, __ATOMIC_RELAXED);
}

void nvx_http_headers_release(struct nvx_http_headers *headers) {
    if (!headers) {
        return;
    }
    if (__atomic_sub_fetch(&headers->refcount, 1, __ATOMIC_ACQ_REL) == 0) {
        nvx_http_headers_clear(headers);
        nvx_array_list_clean_up(&headers->array_list);
        nvx_mem_release(headers->alloc, headers);
    }
}

static struct nvx_http_header *s_header_at(const struct nvx_http_headers *headers, size_t index) {
    void *item = NULL;
    nvx_array_list_get_at_ptr(&headers->array_list, &item, index);
    return item;
}

/* The name pointer is the start of the header's one allocation (name, then value). */
static void s_header_free(struct nvx_http_headers *headers, struct nvx_http_header *header) {
    nvx_mem_release(headers->alloc, header->name.ptr);
}

void nvx_http_headers_clear(struct nvx_http_headers *headers) {
    NVX_PRECONDITION(headers);
    size_t count = nvx_array_list_length(&headers->array_list);
    for (size_t i = 0; i < count; ++i) {
        s_header_free(headers, s_header_at(headers, i));
    }
    nvx_array_list_clear(&headers->array_list);
}

static int s_insert_at_front(struct nvx_array_list *list, const struct nvx_http_header *header) {
    size_t count = nvx_array_list_length(list);
    if (nvx_array_list_push_back(list, header)) {
        return NVX_OP_ERR;
    }
    struct nvx_http_header *items = list->data;
    memmove(&items[1], &items[0], count * sizeof(struct nvx_http_header));
    items[0] = *header;
    return NVX_OP_SUCCESS;
}

/* Copies name and trimmed value into one allocation and stores the header at the front or the end. */
static int s_add_header(struct nvx_http_headers *headers, const struct nvx_http_header *header, bool front) {
    if (header->name.len == 0) {
        return nvx_raise_error(NVX_ERROR_HTTP_INVALID_HEADER_NAME);
    }
    struct nvx_byte_cursor value = nvx_strutil_trim_http_whitespace(header->value);
    size_t total = 0;
    if (nvx_add_size_checked(header->name.len, value.len, &total)) {
        return NVX_OP_ERR;
    }
    uint8_t *storage = nvx_mem_acquire(headers->alloc, total);
    if (!storage) {
        return NVX_OP_ERR;
    }
    memcpy(storage, header->name.ptr, header->name.len);
    if (value.len > 0) {
        memcpy(storage + header->name.len, value.ptr, value.len);
    }
    struct nvx_http_header stored = {
        .name = nvx_byte_cursor_from_array(storage, header->name.len),
        .value = nvx_byte_cursor_from_array(storage + header->name.len, value.len),
        .compression = header->compression,
    };
    int result = front ? s_insert_at_front(&headers->array_list, &stored)
                       : nvx_array_list_push_back(&headers->array_list, &stored);
    if (result) {
        nvx_mem_release(headers->alloc, storage);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

int nvx_http_headers_add_header(struct nvx_http_headers *headers, const struct nvx_http_header *header) {
    NVX_PRECONDITION(headers);
    NVX_PRECONDITION(header);
    /* A pseudo-header added after regular ones goes to the very front, keeping all pseudo-headers first. */
    bool front = false;
    size_t count = nvx_array_list_length(&headers->array_list);
    if (nvx_strutil_is_http_pseudo_header_name(header->name) && count > 0 &&
        !nvx_strutil_is_http_pseudo_header_name(s_header_at(headers, count - 1)->name)) {
        front = true;
    }
    return s_add_header(headers, header, front);
}

int nvx_http_headers_add(struct nvx_http_headers *headers, struct nvx_byte_cursor name, struct nvx_byte_cursor value) {
    struct nvx_http_header header = {.name = name, .value = value, .compression = NVX_HTTP_HEADER_COMPRESSION_USE_CACHE};
    return nvx_http_headers_add_header(headers, &header);
}

int nvx_http_headers_add_array(struct nvx_http_headers *headers, const struct nvx_http_header *array, size_t count) {
    NVX_PRECONDITION(headers);
    NVX_PRECONDITION(array || count == 0);
    size_t start_count = nvx_http_headers_count(headers);
    for (size_t i = 0; i < count; ++i) {
        if (nvx_http_headers_add_header(headers, &array[i])) {
            while (nvx_http_headers_count(headers) > start_count) {
                nvx_http_headers_erase_index(headers, nvx_http_headers_count(headers) - 1);
            }
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

static void s_erase_at(struct nvx_http_headers *headers, size_t index) {
    struct nvx_http_header *items = headers->array_list.data;
    size_t count = nvx_array_list_length(&headers->array_list);
    s_header_free(headers, &items[index]);
    memmove(&items[index], &items[index + 1], (count - index - 1) * sizeof(struct nvx_http_header));
    nvx_array_list_pop_back(&headers->array_list);
}

int nvx_http_headers_set(struct nvx_http_headers *headers, struct nvx_byte_cursor name, struct nvx_byte_cursor value) {
    NVX_PRECONDITION(headers);
    size_t count_before = nvx_http_headers_count(headers);
    bool pseudo = nvx_strutil_is_http_pseudo_header_name(name);
    struct nvx_http_header header = {.name = name, .value = value, .compression = NVX_HTTP_HEADER_COMPRESSION_USE_CACHE};
    /* Added first: the new name or value may point into a header about to be replaced. */
    if (s_add_header(headers, &header, pseudo)) {
        return NVX_OP_ERR;
    }
    /* The earlier headers of that name sit at 0..n-1, or at 1..n when the new one went to the front. */
    size_t first = pseudo ? 1 : 0;
    size_t last = pseudo ? count_before : count_before - 1;
    if (count_before > 0) {
        for (size_t i = last + 1; i-- > first;) {
            if (nvx_http_header_name_eq(s_header_at(headers, i)->name, name)) {
                s_erase_at(headers, i);
            }
        }
    }
    return NVX_OP_SUCCESS;
}

size_t nvx_http_headers_count(const struct nvx_http_headers *headers) {
    NVX_PRECONDITION(headers);
    return nvx_array_list_length(&headers->array_list);
}

int nvx_http_headers_get_index(const struct nvx_http_headers *headers, size_t index, struct nvx_http_header *out_header) {
    NVX_PRECONDITION(headers);
    NVX_PRECONDITION(out_header);
    if (index >= nvx_http_headers_count(headers)) {
        return nvx_raise_error(NVX_ERROR_INVALID_INDEX);
    }
    *out_header = *s_header_at(headers, index);
    return NVX_OP_SUCCESS;
}

int nvx_http_headers_get(
    const struct nvx_http_headers *headers,
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor *out_value) {
    NVX_PRECONDITION(headers);
    NVX_PRECONDITION(out_value);
    size_t count = nvx_http_headers_count(headers);
    for (size_t i = 0; i < count; ++i) {
        const struct nvx_http_header *header = s_header_at(headers, i);
        if (nvx_http_header_name_eq(header->name, name)) {
            *out_value = header->value;
            return NVX_OP_SUCCESS;
        }
    }
    return nvx_raise_error(NVX_ERROR_HTTP_HEADER_NOT_FOUND);
}

struct nvx_string *nvx_http_headers_get_all(const struct nvx_http_headers *headers, struct nvx_byte_cursor name) {
    NVX_PRECONDITION(headers);
    struct nvx_byte_buf joined;
    nvx_byte_buf_init(&joined, headers->alloc, 0);
    const struct nvx_byte_cursor separator = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL(", ");
    bool found = false;
    size_t count = nvx_http_headers_count(headers);
    for (size_t i = 0; i < count; ++i) {
        const struct nvx_http_header *header = s_header_at(headers, i);
        if (!nvx_http_header_name_eq(header->name, name)) {
            continue;
        }
        if (found) {
            nvx_byte_buf_append_dynamic(&joined, &separator);
        }
        nvx_byte_buf_append_dynamic(&joined, &header->value);
        found = true;
    }
    struct nvx_string *result = NULL;
    if (found) {
        result = nvx_string_new_from_buf(headers->alloc, &joined);
    } else {
        nvx_raise_error(NVX_ERROR_HTTP_HEADER_NOT_FOUND);
    }
    nvx_byte_buf_clean_up(&joined);
    return result;
}

bool nvx_http_headers_has(const struct nvx_http_headers *headers, struct nvx_byte_cursor name) {
    NVX_PRECONDITION(headers);
    size_t count = nvx_http_headers_count(headers);
    for (size_t i = 0; i < count; ++i) {
        if (nvx_http_header_name_eq(s_header_at(headers, i)->name, name)) {
            return true;
        }
    }
    return false;
}

int nvx_http_headers_erase_index(struct nvx_http_headers *headers, size_t index) {
    NVX_PRECONDITION(headers);
    if (index >= nvx_http_headers_count(headers)) {
        return nvx_raise_error(NVX_ERROR_INVALID_INDEX);
    }
    s_erase_at(headers, index);
    return NVX_OP_SUCCESS;
}

int nvx_http_headers_erase(struct nvx_http_headers *headers, struct nvx_byte_cursor name) {
    NVX_PRECONDITION(headers);
    bool erased = false;
    for (size_t i = nvx_http_headers_count(headers); i-- > 0;) {
        if (nvx_http_header_name_eq(s_header_at(headers, i)->name, name)) {
            s_erase_at(headers, i);
            erased = true;
        }
    }
    return erased ? NVX_OP_SUCCESS : nvx_raise_error(NVX_ERROR_HTTP_HEADER_NOT_FOUND);
}

int nvx_http_headers_erase_value(
    struct nvx_http_headers *headers,
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor value) {
    NVX_PRECONDITION(headers);
    size_t count = nvx_http_headers_count(headers);
    for (size_t i = 0; i < count; ++i) {
        const struct nvx_http_header *header = s_header_at(headers, i);
        if (nvx_http_header_name_eq(header->name, name) && nvx_byte_cursor_eq(&header->value, &value)) {
            s_erase_at(headers, i);
            return NVX_OP_SUCCESS;
        }
    }
    return nvx_raise_error(NVX_ERROR_HTTP_HEADER_NOT_FOUND);
}

int nvx_http2_headers_get_request_method(const struct nvx_http_headers *h2_headers, struct nvx_byte_cursor *out_method) {
    return nvx_http_headers_get(h2_headers, nvx_http_header_method, out_method);
}

int nvx_http2_headers_get_request_scheme(const struct nvx_http_headers *h2_headers, struct nvx_byte_cursor *out_scheme) {
    return nvx_http_headers_get(h2_headers, nvx_http_header_scheme, out_scheme);
}

int nvx_http2_headers_get_request_authority(
    const struct nvx_http_headers *h2_headers,
    struct nvx_byte_cursor *out_authority) {
    return nvx_http_headers_get(h2_headers, nvx_http_header_authority, out_authority);
}

int nvx_http2_headers_get_request_path(const struct nvx_http_headers *h2_headers, struct nvx_byte_cursor *out_path) {
    return nvx_http_headers_get(h2_headers, nvx_http_header_path, out_path);
}

int nvx_http2_headers_get_response_status(const struct nvx_http_headers *h2_headers, int *out_status_code) {
    struct nvx_byte_cursor status_text;
    if (nvx_http_headers_get(h2_headers, nvx_http_header_status, &status_text)) {
        return NVX_OP_ERR;
    }
    uint64_t status = 0;
    if (nvx_byte_cursor_utf8_parse_u64(status_text, &status)) {
        return NVX_OP_ERR;
    }
    *out_status_code = (int)status;
    return NVX_OP_SUCCESS;
}

int nvx_http2_headers_set_request_method(struct nvx_http_headers *h2_headers, struct nvx_byte_cursor method) {
    return nvx_http_headers_set(h2_headers, nvx_http_header_method, method);
}

int nvx_http2_headers_set_request_scheme(struct nvx_http_headers *h2_headers, struct nvx_byte_cursor scheme) {
    return nvx_http_headers_set(h2_headers, nvx_http_header_scheme, scheme);
}

int nvx_http2_headers_set_request_authority(struct nvx_http_headers *h2_headers, struct nvx_byte_cursor authority) {
    return nvx_http_headers_set(h2_headers, nvx_http_header_authority, authority);
}

int nvx_http2_headers_set_request_path(struct nvx_http_headers *h2_headers, struct nvx_byte_cursor path) {
    return nvx_http_headers_set(h2_headers, nvx_http_header_path, path);
}

int nvx_http2_headers_set_response_status(struct nvx_http_headers *h2_headers, int status_code) {
    if ((unsigned int)status_code >= 1000) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    char status_text[4];
    snprintf(status_text, sizeof(status_text), "%03d", status_code);
    return nvx_http_headers_set(h2_headers, nvx_http_header_status, nvx_byte_cursor_from_c_str(status_text));
}
