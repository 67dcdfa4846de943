#include <nvx/common/uuid.h>

#include <nvx/common/device_random.h>
#include <nvx/common/error.h>

#include <stdio.h>
#include <string.h>


#define PRINT_FORMAT                                                                                                   \
    "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x"
#define PRINT_FORMAT_COMPACT "%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x"

int nvx_uuid_init(struct nvx_uuid *uuid) {
    struct nvx_byte_buf buf = nvx_byte_buf_from_empty_array(uuid->uuid_data, sizeof(uuid->uuid_data));
    if (nvx_device_random_buffer(&buf)) {
        return NVX_OP_ERR;
    }
    /* Random UUIDs are version 4 with the RFC 4122 variant, as their readers expect. */
    uuid->uuid_data[6] = (uint8_t)((uuid->uuid_data[6] & 0x0F) | 0x40);
    uuid->uuid_data[8] = (uint8_t)((uuid->uuid_data[8] & 0x3F) | 0x80);
    return NVX_OP_SUCCESS;
}

static int s_hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

int nvx_uuid_init_from_str(struct nvx_uuid *uuid, const struct nvx_byte_cursor *uuid_str) {
    const size_t standard_len = NVX_UUID_STR_LEN - 1;
    if (uuid_str->len < standard_len) {
        return nvx_raise_error(NVX_ERROR_INVALID_BUFFER_SIZE);
    }
    /* Exactly two hex digits per byte and the four dashes in place: no blanks, signs or "0x" inside a byte. */
    uint8_t data[16];
    size_t byte = 0;
    for (size_t i = 0; i < standard_len;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (uuid_str->ptr[i] != '-') {
                return nvx_raise_error(NVX_ERROR_MALFORMED_INPUT_STRING);
            }
            ++i;
            continue;
        }
        int high = s_hex_value(uuid_str->ptr[i]);
        int low = s_hex_value(uuid_str->ptr[i + 1]);
        if (high < 0 || low < 0) {
            return nvx_raise_error(NVX_ERROR_MALFORMED_INPUT_STRING);
        }
        data[byte++] = (uint8_t)((high << 4) | low);
        i += 2;
    }
    memcpy(uuid->uuid_data, data, sizeof(data));
    return NVX_OP_SUCCESS;
}

int nvx_uuid_to_str(const struct nvx_uuid *uuid, struct nvx_byte_buf *output) {
    size_t space_remaining = output->capacity - output->len;
    if (space_remaining < NVX_UUID_STR_LEN) {
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    const uint8_t *d = uuid->uuid_data;
    snprintf(
        (char *)(output->buffer + output->len), space_remaining, PRINT_FORMAT, d[0], d[1], d[2], d[3], d[4], d[5],
        d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
    output->len += NVX_UUID_STR_LEN - 1;
    return NVX_OP_SUCCESS;
}

int nvx_uuid_to_str_compact(const struct nvx_uuid *uuid, struct nvx_byte_buf *output) {
    size_t space_remaining = output->capacity - output->len;
    if (space_remaining < NVX_UUID_STR_COMPACT_LEN) {
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    const uint8_t *d = uuid->uuid_data;
    snprintf(
        (char *)(output->buffer + output->len), space_remaining, PRINT_FORMAT_COMPACT, d[0], d[1], d[2], d[3], d[4],
        d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
    output->len += NVX_UUID_STR_COMPACT_LEN - 1;
    return NVX_OP_SUCCESS;
}

bool nvx_uuid_equals(const struct nvx_uuid *a, const struct nvx_uuid *b) {
    return memcmp(a->uuid_data, b->uuid_data, sizeof(a->uuid_data)) == 0;
}
