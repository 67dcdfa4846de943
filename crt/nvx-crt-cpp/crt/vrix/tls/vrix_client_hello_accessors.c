/* Read-only views of a received ClientHello for applications (typically from the ClientHello
 * callback), and the release of free-standing records. */
#include <string.h>

#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_mem.h"

#define IANA_SERVER_NAME 0
#define IANA_SUPPORTED_GROUPS 10

/* Returns NULL both for a null connection and for a hello that has not been parsed yet; only the
   first case raises an error here. The result points into the connection itself, so it lives no
   longer than the connection. */
struct vrix_client_hello *vrix_connection_get_client_hello(struct vrix_connection *conn)
{
    VRIX_ENSURE_PTR(conn != NULL, VRIX_ERR_NULL);
    return conn->client_hello.parsed ? &conn->client_hello : NULL;
}

ssize_t vrix_client_hello_get_raw_message_length(struct vrix_client_hello *ch)
{
    VRIX_ENSURE_REF(ch);
    return ch->raw_message.size;
}

ssize_t vrix_client_hello_get_cipher_suites_length(struct vrix_client_hello *ch)
{
    VRIX_ENSURE_REF(ch);
    return ch->cipher_suites.size;
}

ssize_t vrix_client_hello_get_extensions_length(struct vrix_client_hello *ch)
{
    VRIX_ENSURE_REF(ch);
    return ch->extensions.raw.size;
}

/* Copies exactly VRIX_TLS_RANDOM_DATA_LEN bytes or nothing. A larger buffer is accepted and its
   tail is left untouched. */
int vrix_client_hello_get_random(struct vrix_client_hello *ch, uint8_t *out, uint32_t max_length)
{
    VRIX_ENSURE_REF(ch);
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE(max_length >= VRIX_TLS_RANDOM_DATA_LEN, VRIX_ERR_INSUFFICIENT_MEM_SIZE);
    memcpy(out, ch->random, VRIX_TLS_RANDOM_DATA_LEN);
    return 0;
}

int vrix_client_hello_get_session_id_length(struct vrix_client_hello *ch, uint32_t *out_length)
{
    VRIX_ENSURE_REF(ch);
    VRIX_ENSURE_REF(out_length);
    *out_length = ch->session_id.size;
    return 0;
}

/* Truncates instead of failing. With a 32-byte session id and max_length 16, 16 bytes are copied,
   *out_length becomes 16 and the call succeeds. A caller that needs the whole id must first ask
   vrix_client_hello_get_session_id_length. */
int vrix_client_hello_get_session_id(struct vrix_client_hello *ch, uint8_t *out, uint32_t *out_length,
                                     uint32_t max_length)
{
    VRIX_ENSURE_REF(ch);
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE_REF(out_length);
    uint32_t n = ch->session_id.size < max_length ? ch->session_id.size : max_length;
    /* An empty id may have a null data pointer, for instance after
       vrix_client_hello_free_raw_message, and memcpy must not be given one even for zero bytes. */
    if (n > 0) {
        memcpy(out, ch->session_id.data, n);
    }
    *out_length = n;
    return 0;
}

int vrix_client_hello_get_compression_methods_length(struct vrix_client_hello *ch, uint32_t *out_length)
{
    VRIX_ENSURE_REF(ch);
    VRIX_ENSURE_REF(out_length);
    *out_length = ch->compression_methods.size;
    return 0;
}

int vrix_client_hello_get_compression_methods(struct vrix_client_hello *ch, uint8_t *list, uint32_t list_length,
                                              uint32_t *out_length)
{
    VRIX_ENSURE_REF(ch);
    VRIX_ENSURE_REF(list);
    VRIX_ENSURE_REF(out_length);
    /* Unlike the session id getter, a short buffer is refused here, so a successful call has
       delivered the complete list. */
    VRIX_ENSURE(list_length >= ch->compression_methods.size, VRIX_ERR_INSUFFICIENT_MEM_SIZE);
    if (ch->compression_methods.size > 0) {
        memcpy(list, ch->compression_methods.data, ch->compression_methods.size);
    }
    *out_length = ch->compression_methods.size;
    return 0;
}

int vrix_client_hello_get_legacy_protocol_version(struct vrix_client_hello *ch, uint8_t *out)
{
    VRIX_ENSURE_REF(ch);
    VRIX_ENSURE_REF(out);
    *out = ch->legacy_version;
    return 0;
}

int vrix_client_hello_get_legacy_record_version(struct vrix_client_hello *ch, uint8_t *out)
{
    VRIX_ENSURE_REF(ch);
    VRIX_ENSURE_REF(out);
    /* The record version has its own flag because the hello can exist without one having been
       noted; the stored value means nothing until the flag is set. */
    VRIX_ENSURE(ch->record_version_recorded, VRIX_ERR_INVALID_ARGUMENT);
    *out = ch->legacy_record_version;
    return 0;
}

/* Maps the IANA type to an internal id and uses that id as an index into the parsed list. The
   result points at the slot in the caller's list, with nothing copied, so it goes stale when that
   list is cleared. */
int vrix_client_hello_get_parsed_extension(uint16_t extension_type, struct vrix_parsed_extensions_list *parsed,
                                           struct vrix_parsed_extension **parsed_extension)
{
    VRIX_ENSURE_REF(parsed);
    VRIX_ENSURE_REF(parsed_extension);
    uint8_t id = 0;
    VRIX_GUARD(vrix_extension_supported_iana_value_to_id(extension_type, &id));
    struct vrix_parsed_extension *slot = &parsed->parsed_extensions[id];
    /* A null data pointer marks a slot that was never filled. An extension that arrived with an
       empty body must therefore carry a non-null pointer with size 0, or it would count as absent. */
    VRIX_ENSURE(slot->extension.data != NULL, VRIX_ERR_EXTENSION_NOT_RECEIVED);
    /* Guards against a list whose slot holds some other extension than the index implies. */
    VRIX_ENSURE(slot->extension_type == extension_type, VRIX_ERR_INVALID_PARSED_EXTENSIONS);
    *parsed_extension = slot;
    return 0;
}

/* A failed lookup is reported as 0, so an absent extension and an empty one look the same here.
   vrix_client_hello_has_extension tells them apart. */
ssize_t vrix_client_hello_get_extension_length(struct vrix_client_hello *ch, uint16_t extension_type)
{
    VRIX_ENSURE_REF(ch);
    struct vrix_parsed_extension *slot = NULL;
    if (vrix_client_hello_get_parsed_extension(extension_type, &ch->extensions, &slot) < 0) {
        return 0;
    }
    return slot->extension.size;
}

/* Walks the raw block entry by entry: two bytes of type, two of length, then the body. The block
   must start at the first entry, with no total length in front. For 00 0A 00 02 AA BB the type is
   10, the length 2, and the result covers AA BB. The first match wins and points into the block.
   Finding nothing still returns 0, so callers must test extension->data. */
int vrix_client_hello_get_raw_extension(uint16_t extension_iana, struct vrix_blob *raw_extensions,
                                        struct vrix_blob *extension)
{
    VRIX_ENSURE_REF(raw_extensions);
    VRIX_ENSURE_REF(extension);
    memset(extension, 0, sizeof(*extension));
    struct vrix_stuffer in = { 0 };
    VRIX_GUARD(vrix_stuffer_init_written(&in, raw_extensions));
    while (vrix_stuffer_data_available(&in) > 0) {
        uint16_t type = 0;
        uint16_t length = 0;
        VRIX_ENSURE(vrix_stuffer_read_uint16(&in, &type) == 0, VRIX_ERR_NULL);
        VRIX_ENSURE(vrix_stuffer_read_uint16(&in, &length) == 0, VRIX_ERR_NULL);
        /* Checked before the body is consumed, so an entry that claims more bytes than remain is
           an error and not a match. */
        VRIX_ENSURE(vrix_stuffer_data_available(&in) >= length, VRIX_ERR_NULL);
        /* The read also moves the cursor past bodies that do not match, which is what brings the
           loop to the next entry. */
        uint8_t *data = vrix_stuffer_raw_read(&in, length);
        if (type == extension_iana) {
            /* An empty extension is still found: point at its place in the block. */
            extension->data = data != NULL ? data : raw_extensions->data;
            extension->size = length;
            return 0;
        }
    }
    return 0;
}

int vrix_client_hello_has_extension(struct vrix_client_hello *ch, uint16_t extension_iana, bool *exists)
{
    VRIX_ENSURE_REF(ch);
    VRIX_ENSURE_REF(exists);
    *exists = false;
    /* Types without an internal id have no parsed slot, so their presence can only be found by
       scanning the raw block. */
    uint8_t id = vrix_extension_iana_value_to_id(extension_iana);
    if (id == VRIX_UNSUPPORTED_EXTENSION) {
        struct vrix_blob found = { 0 };
        VRIX_GUARD(vrix_client_hello_get_raw_extension(extension_iana, &ch->extensions.raw, &found));
        *exists = found.data != NULL;
        return 0;
    }
    struct vrix_parsed_extension *slot = NULL;
    /* A failed lookup is an answer here, not an error: *exists stays false and the call succeeds. */
    if (vrix_client_hello_get_parsed_extension(extension_iana, &ch->extensions, &slot) == 0) {
        *exists = true;
    }
    return 0;
}

/* The count is zeroed before the other arguments are checked, so it reads 0 after any later
   failure. A hello without the extension is an error, not an empty list. */
int vrix_client_hello_get_supported_groups(struct vrix_client_hello *ch, uint16_t *groups, uint16_t groups_count_max,
                                           uint16_t *groups_count)
{
    VRIX_ENSURE_REF(groups_count);
    *groups_count = 0;
    VRIX_ENSURE_REF(ch);
    VRIX_ENSURE_REF(groups);
    struct vrix_parsed_extension *slot = NULL;
    VRIX_GUARD(vrix_client_hello_get_parsed_extension(IANA_SUPPORTED_GROUPS, &ch->extensions, &slot));
    struct vrix_stuffer in = { 0 };
    VRIX_GUARD(vrix_stuffer_init_written(&in, &slot->extension));
    uint16_t count = 0;
    VRIX_GUARD(vrix_supported_groups_parse_count(&in, &count));
    /* Counts are in groups, not bytes, and are compared before anything is written: 4 groups
       against a maximum of 3 fail with the array untouched. */
    VRIX_ENSURE(count <= groups_count_max, VRIX_ERR_INSUFFICIENT_MEM_SIZE);
    for (uint16_t i = 0; i < count; i++) {
        VRIX_GUARD(vrix_stuffer_read_uint16(&in, &groups[i]));
    }
    *groups_count = count;
    return 0;
}

/* Shared by both server name getters. The stuffer is local, so repeated calls each parse the
   extension from its start. */
static int server_name_of(struct vrix_client_hello *ch, struct vrix_blob *name)
{
    struct vrix_parsed_extension *slot = NULL;
    VRIX_GUARD(vrix_client_hello_get_parsed_extension(IANA_SERVER_NAME, &ch->extensions, &slot));
    struct vrix_stuffer in = { 0 };
    VRIX_GUARD(vrix_stuffer_init_written(&in, &slot->extension));
    return vrix_client_server_name_parse(&in, name);
}

int vrix_client_hello_get_server_name_length(struct vrix_client_hello *ch, uint16_t *length)
{
    VRIX_ENSURE_REF(ch);
    VRIX_ENSURE_REF(length);
    *length = 0;
    struct vrix_blob name = { 0 };
    VRIX_GUARD(server_name_of(ch, &name));
    *length = (uint16_t) name.size;
    return 0;
}

/* Delivers the whole name or fails; a name exactly as long as the buffer fits. No terminating zero
   is added, so the caller must rely on *out_length, which stays 0 on failure. */
int vrix_client_hello_get_server_name(struct vrix_client_hello *ch, uint8_t *server_name, uint16_t length,
                                      uint16_t *out_length)
{
    VRIX_ENSURE_REF(ch);
    VRIX_ENSURE_REF(server_name);
    VRIX_ENSURE_REF(out_length);
    *out_length = 0;
    struct vrix_blob name = { 0 };
    VRIX_GUARD(server_name_of(ch, &name));
    VRIX_ENSURE(name.size <= length, VRIX_ERR_SAFETY);
    if (name.size > 0) {
        memcpy(server_name, name.data, name.size);
    }
    *out_length = (uint16_t) name.size;
    return 0;
}

/* Frees the message bytes and clears the views into them, so later getters see empty fields and
   not freed memory. The random, the legacy versions and the parsed flag are kept, so
   vrix_connection_get_client_hello still returns the hello afterwards. */
int vrix_client_hello_free_raw_message(struct vrix_client_hello *ch)
{
    VRIX_ENSURE_REF(ch);
    VRIX_GUARD(vrix_free(&ch->raw_message));
    /* These pointed into the raw message. */
    memset(&ch->cipher_suites, 0, sizeof(ch->cipher_suites));
    memset(&ch->session_id, 0, sizeof(ch->session_id));
    memset(&ch->compression_methods, 0, sizeof(ch->compression_methods));
    memset(&ch->extensions, 0, sizeof(ch->extensions));
    return 0;
}

/* Accepts only a hello marked as separately allocated, because one embedded in a connection is not
   its own block of memory. A pointer that is already NULL succeeds, so a second call does no harm. */
int vrix_client_hello_free(struct vrix_client_hello **ch)
{
    VRIX_ENSURE_REF(ch);
    if (*ch == NULL) {
        return 0;
    }
    VRIX_ENSURE((*ch)->alloced, VRIX_ERR_INVALID_ARGUMENT);
    /* The raw message goes first, since the pointer to it is stored in the struct released below. */
    VRIX_GUARD(vrix_client_hello_free_raw_message(*ch));
    uint8_t *mem = (uint8_t *) (void *) *ch;
    VRIX_GUARD(vrix_free_object(&mem, sizeof(struct vrix_client_hello)));
    *ch = NULL;
    return 0;
}
