/*
 * Keeps lists of application protocol names as one flat blob, with a length byte before each name,
 * and picks a name that both peers list. The config and connection entry points differ only in
 * which blob they pass to the shared set and append functions. Selection reads the server's list
 * name by name and looks each one up in the client's list, so the server's order decides. Append
 * refuses an empty name and read refuses a zero length, so writer and reader hold to the same
 * format.
 */
#include "vrix/vrix_protocol_preferences.h"

#include <string.h>

#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_mem.h"

/* Hands back a view, not a copy: the blob points at the bytes the raw read returned, so it is good
   only while the list's memory stays in place. The output is left alone on failure. */
int vrix_protocol_preferences_read(struct vrix_stuffer *protocol_preferences, struct vrix_blob *protocol)
{
    VRIX_ENSURE_REF(protocol_preferences);
    VRIX_ENSURE_REF(protocol);
    uint8_t length = 0;
    VRIX_GUARD(vrix_stuffer_read_uint8(protocol_preferences, &length));
    VRIX_ENSURE(length > 0, VRIX_ERR_SAFETY);
    /* The flag is put back right after the raw read, even a failed one, so reading a name leaves
       it as it was found. */
    unsigned was_tainted = protocol_preferences->tainted;
    uint8_t *data = vrix_stuffer_raw_read(protocol_preferences, length);
    protocol_preferences->tainted = was_tainted;
    if (data == NULL) {
        return -1;
    }
    *protocol = (struct vrix_blob) { .data = data, .size = length };
    return 0;
}

/* Walks a local stuffer over the list, so repeated lookups start from the front and the caller's
   blob keeps its state. The walk ends at the first match, so a malformed entry after it goes
   unnoticed, while one before it fails the call. */
int vrix_protocol_preferences_contain(const struct vrix_blob *protocol_preferences, const struct vrix_blob *protocol,
                                      bool *contains)
{
    VRIX_ENSURE_REF(protocol_preferences);
    VRIX_ENSURE_REF(protocol);
    VRIX_ENSURE_REF(contains);
    *contains = false;
    struct vrix_blob view = *protocol_preferences;
    struct vrix_stuffer list = { 0 };
    VRIX_GUARD(vrix_stuffer_init_written(&list, &view));
    while (vrix_stuffer_data_available(&list) > 0) {
        struct vrix_blob entry = { 0 };
        VRIX_GUARD(vrix_protocol_preferences_read(&list, &entry));
        if (entry.size == protocol->size && memcmp(entry.data, protocol->data, entry.size) == 0) {
            *contains = true;
            return 0;
        }
    }
    return 0;
}

int vrix_protocol_preferences_append(struct vrix_blob *application_protocols, const uint8_t *protocol,
                                     uint8_t protocol_len)
{
    VRIX_ENSURE_REF(application_protocols);
    VRIX_ENSURE_REF(protocol);
    VRIX_ENSURE(protocol_len > 0, VRIX_ERR_INVALID_APPLICATION_PROTOCOL);
    uint32_t old_size = application_protocols->size;
    /* The extra byte is the length prefix. Adding the 8-byte "http/1.1" to a 3-byte list gives 12:
       the prefix goes to index 3 and the name to 4 through 11. */
    uint32_t new_size = old_size + protocol_len + 1;
    VRIX_ENSURE(new_size <= VRIX_PROTOCOL_PREFERENCES_MAX_SIZE, VRIX_ERR_INVALID_APPLICATION_PROTOCOL);
    VRIX_GUARD(vrix_realloc(application_protocols, new_size));
    application_protocols->data[old_size] = protocol_len;
    memcpy(application_protocols->data + old_size + 1, protocol, protocol_len);
    return 0;
}

int vrix_protocol_preferences_set(struct vrix_blob *application_protocols, const char *const *protocols,
                                  int protocol_count)
{
    VRIX_ENSURE_REF(application_protocols);
    /* A NULL array or a zero count clears the list and counts as success. */
    if (protocols == NULL || protocol_count == 0) {
        return vrix_free(application_protocols);
    }
    VRIX_ENSURE(protocol_count > 0, VRIX_ERR_SAFETY);

    /* Built aside and swapped in whole, so a bad name leaves the old list as it was. */
    struct vrix_blob list = { 0 };
    /* Eight bytes per name is just a starting allocation. The product is taken in 64 bits because
       536870912 names would give 4294967296, which wraps to 0 in 32. */
    uint64_t reserve = (uint64_t) protocol_count * 8;
    VRIX_ENSURE(reserve <= VRIX_PROTOCOL_PREFERENCES_MAX_SIZE * 8ull, VRIX_ERR_INVALID_APPLICATION_PROTOCOL);
    VRIX_GUARD(vrix_alloc(&list, (uint32_t) reserve));
    /* Append writes at the current size, so the list has to start at zero length despite the
       reserved memory. */
    list.size = 0;
    for (int i = 0; i < protocol_count; i++) {
        const char *name = protocols[i];
        /* Looking one byte past the limit is enough to tell a name that is too long without
           walking the rest of it. An empty name passes here and is refused by append. */
        size_t length = name == NULL ? 0 : strnlen(name, VRIX_APPLICATION_PROTOCOL_MAX_LEN + 1);
        int rc = 0;
        if (name == NULL) {
            vrix_raise_at(VRIX_ERR_NULL, VRIX_LOCATION);
            rc = -1;
        } else if (length > VRIX_APPLICATION_PROTOCOL_MAX_LEN) {
            vrix_raise_at(VRIX_ERR_INVALID_APPLICATION_PROTOCOL, VRIX_LOCATION);
            rc = -1;
        } else {
            rc = vrix_protocol_preferences_append(&list, (const uint8_t *) name, (uint8_t) length);
        }
        if (rc < 0) {
            /* Freeing may overwrite the error, so the cause is saved first and put back. */
            int error = vrix_errno;
            vrix_free(&list);
            vrix_errno = error;
            return -1;
        }
    }
    VRIX_GUARD(vrix_free(application_protocols));
    *application_protocols = list;
    return 0;
}

int vrix_config_set_protocol_preferences(struct vrix_config *config, const char *const *protocols, int protocol_count)
{
    VRIX_ENSURE_REF(config);
    return vrix_protocol_preferences_set(&config->application_protocols, protocols, protocol_count);
}

int vrix_connection_set_protocol_preferences(struct vrix_connection *conn, const char *const *protocols,
                                             int protocol_count)
{
    VRIX_ENSURE_REF(conn);
    return vrix_protocol_preferences_set(&conn->application_protocols_overridden, protocols, protocol_count);
}

int vrix_config_append_protocol_preference(struct vrix_config *config, const uint8_t *protocol, uint8_t protocol_len)
{
    VRIX_ENSURE_REF(config);
    return vrix_protocol_preferences_append(&config->application_protocols, protocol, protocol_len);
}

int vrix_connection_append_protocol_preference(struct vrix_connection *conn, const uint8_t *protocol,
                                               uint8_t protocol_len)
{
    VRIX_ENSURE_REF(conn);
    return vrix_protocol_preferences_append(&conn->application_protocols_overridden, protocol, protocol_len);
}

/* Finding no shared name is not an error: the call returns 0 and leaves the connection's protocol
   as it was. The server list's read cursor moves forward as names are tried. */
int vrix_select_server_preference_protocol(struct vrix_connection *conn, struct vrix_stuffer *server_list,
                                           const struct vrix_blob *client_list)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(server_list);
    VRIX_ENSURE_REF(client_list);
    while (vrix_stuffer_data_available(server_list) > 0) {
        struct vrix_blob ours = { 0 };
        VRIX_ENSURE(vrix_protocol_preferences_read(server_list, &ours) == 0, VRIX_ERR_BAD_MESSAGE);
        bool shared = false;
        VRIX_ENSURE(vrix_protocol_preferences_contain(client_list, &ours, &shared) == 0, VRIX_ERR_BAD_MESSAGE);
        if (shared) {
            /* Strictly less, so that the terminating zero written after the name still fits. */
            VRIX_ENSURE(ours.size < sizeof(conn->application_protocol), VRIX_ERR_SAFETY);
            memcpy(conn->application_protocol, ours.data, ours.size);
            conn->application_protocol[ours.size] = '\0';
            return 0;
        }
    }
    return 0;
}
