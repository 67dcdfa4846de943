/*
 * Sends and receives the extension block of a TLS handshake message. Sending looks up a list and
 * writes its extensions one after another behind a two-byte length. Receiving goes in two steps:
 * parsing sorts the wire bytes into slots indexed by internal id, then processing walks the list
 * for that message and hands each slot to its handler, or reports it missing. Handlers therefore
 * run in list order, whatever order the peer used.
 */
#include <string.h>

#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"

int vrix_extension_type_list_get(vrix_extension_list_id list_type, const struct vrix_extension_type_list **list)
{
    VRIX_ENSURE_REF(list);
    /* The cast turns a negative id into a large number, so this one comparison refuses both ends
       of the range before the table is indexed. */
    VRIX_ENSURE((unsigned) list_type < VRIX_EXTENSIONS_LIST_COUNT, VRIX_ERR_SAFETY);
    *list = &vrix_extension_lists_table()[list_type];
    return 0;
}

int vrix_extension_list_send(vrix_extension_list_id list_type, struct vrix_connection *conn,
                             struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    const struct vrix_extension_type_list *list = NULL;
    VRIX_GUARD(vrix_extension_type_list_get(list_type, &list));
    struct vrix_stuffer_reservation length = { 0 };
    VRIX_GUARD(vrix_stuffer_reserve_uint16(out, &length));
    /* An empty list is valid: nothing is written here and the block becomes just a length of 0. */
    for (uint8_t i = 0; i < list->count; i++) {
        VRIX_GUARD(vrix_extension_send(list->extension_types[i], conn, out));
    }
    VRIX_GUARD(vrix_stuffer_write_vector_size(&length));
    return 0;
}

int vrix_extension_list_parse(struct vrix_stuffer *in, struct vrix_parsed_extensions_list *parsed)
{
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(parsed);
    memset(parsed, 0, sizeof(*parsed));
    uint16_t total = 0;
    /* A message that ends before its extensions has an empty block; a single byte is the
     * start of a length that was cut off. */
    VRIX_ENSURE(vrix_stuffer_data_available(in) != 1, VRIX_ERR_BAD_MESSAGE);
    if (vrix_stuffer_data_available(in) >= 2) {
        VRIX_GUARD(vrix_stuffer_read_uint16(in, &total));
    }
    VRIX_ENSURE(vrix_stuffer_data_available(in) >= total, VRIX_ERR_BAD_MESSAGE);
    uint8_t *data = vrix_stuffer_raw_read(in, total);
    VRIX_ENSURE(data != NULL || total == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_GUARD(vrix_blob_init(&parsed->raw, data, total));

    struct vrix_stuffer block = { 0 };
    VRIX_GUARD(vrix_stuffer_init_written(&block, &parsed->raw));
    uint16_t wire_index = 0;
    /* Traced for the block 00 17 00 00: type 23, length 0, id 18, so slot 18 is filled and nothing
       is left to read. */
    while (vrix_stuffer_data_available(&block) > 0) {
        uint16_t type = 0;
        uint16_t length = 0;
        VRIX_ENSURE(vrix_stuffer_read_uint16(&block, &type) == 0, VRIX_ERR_BAD_MESSAGE);
        VRIX_ENSURE(vrix_stuffer_read_uint16(&block, &length) == 0, VRIX_ERR_BAD_MESSAGE);
        VRIX_ENSURE(vrix_stuffer_data_available(&block) >= length, VRIX_ERR_BAD_MESSAGE);
        uint8_t *body = vrix_stuffer_raw_read(&block, length);
        uint8_t id = vrix_extension_iana_value_to_id(type);
        if (id == VRIX_UNSUPPORTED_EXTENSION) {
            /* Unknown extensions are skipped before wire_index is advanced, so the indexes and the
               final count cover recognised ones only. */
            continue;
        }
        struct vrix_parsed_extension *slot = &parsed->parsed_extensions[id];
        /* The data pointer doubles as the presence mark, which is why a second copy of the same
           extension is caught here. */
        VRIX_ENSURE(slot->extension.data == NULL, VRIX_ERR_DUPLICATE_EXTENSION);
        /* An empty body still marks the extension present. */
        slot->extension.data = body != NULL ? body : parsed->raw.data;
        slot->extension.size = length;
        slot->extension_type = type;
        slot->wire_index = wire_index++;
    }
    parsed->count = wire_index;
    return 0;
}

int vrix_extension_process(const struct vrix_extension_type *type, struct vrix_connection *conn,
                           struct vrix_parsed_extensions_list *parsed)
{
    VRIX_ENSURE_REF(parsed);
    VRIX_ENSURE_REF(type);
    uint8_t id = 0;
    VRIX_GUARD(vrix_extension_supported_iana_value_to_id(type->iana_value, &id));
    struct vrix_parsed_extension *slot = &parsed->parsed_extensions[id];
    /* A handled slot is passed over, so an extension processed on its own beforehand does not run
       again with its list. The flag is set only after success. */
    if (slot->processed) {
        return 0;
    }
    if (slot->extension.data != NULL) {
        VRIX_ENSURE(slot->extension_type == type->iana_value, VRIX_ERR_INVALID_PARSED_EXTENSIONS);
        struct vrix_stuffer body = { 0 };
        VRIX_GUARD(vrix_stuffer_init_written(&body, &slot->extension));
        VRIX_GUARD(vrix_extension_recv(type, conn, &body));
    } else {
        VRIX_GUARD(vrix_extension_is_missing(type, conn));
    }
    slot->processed = 1;
    return 0;
}

/* Extensions that were parsed but are not in this list stay unprocessed and raise no error here. */
int vrix_extension_list_process(vrix_extension_list_id list_type, struct vrix_connection *conn,
                                struct vrix_parsed_extensions_list *parsed)
{
    VRIX_ENSURE_REF(parsed);
    const struct vrix_extension_type_list *list = NULL;
    VRIX_GUARD(vrix_extension_type_list_get(list_type, &list));
    for (uint8_t i = 0; i < list->count; i++) {
        VRIX_GUARD(vrix_extension_process(list->extension_types[i], conn, parsed));
    }
    return 0;
}

int vrix_extension_list_recv(vrix_extension_list_id list_type, struct vrix_connection *conn,
                             struct vrix_stuffer *in)
{
    struct vrix_parsed_extensions_list parsed = { 0 };
    VRIX_GUARD(vrix_extension_list_parse(in, &parsed));
    return vrix_extension_list_process(list_type, conn, &parsed);
}
