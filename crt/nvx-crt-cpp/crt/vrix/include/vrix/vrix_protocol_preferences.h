/* Application-protocol preference lists (ALPN, NPN) in their wire form: entries of a one-byte
 * length and that many name bytes, without the outer two-byte length. */
#ifndef VRIX_PROTOCOL_PREFERENCES_H
#define VRIX_PROTOCOL_PREFERENCES_H

#include <stdbool.h>
#include <stdint.h>

#include "vrix/vrix_blob.h"
#include "vrix/vrix_stuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Builds, reads and searches protocol lists held as one flat blob, for a config or for a single
   connection. The config and connection setters mirror the two blob-level functions, set and
   append. In negotiation, the server's list is walked entry by entry and compared with the
   client's. */
struct vrix_config;
struct vrix_connection;

/* The longest list the two-byte ALPN length can carry. */
#define VRIX_PROTOCOL_PREFERENCES_MAX_SIZE 65535

/* Names become length-prefixed entries: "h2" and "http/1.1" take 1 + 2 + 1 + 8 = 12 bytes. */
int vrix_config_set_protocol_preferences(struct vrix_config *config, const char *const *protocols, int protocol_count);
int vrix_connection_set_protocol_preferences(struct vrix_connection *conn, const char *const *protocols,
                                             int protocol_count);
/* The explicit length lets a name hold zero bytes, which the string form cannot express, and its
   type caps a name at 255 bytes, as the wire format does. ALPN does not allow empty names. */
int vrix_config_append_protocol_preference(struct vrix_config *config, const uint8_t *protocol, uint8_t protocol_len);
int vrix_connection_append_protocol_preference(struct vrix_connection *conn, const uint8_t *protocol,
                                               uint8_t protocol_len);

int vrix_protocol_preferences_read(struct vrix_stuffer *protocol_preferences, struct vrix_blob *protocol);
int vrix_protocol_preferences_contain(const struct vrix_blob *protocol_preferences, const struct vrix_blob *protocol,
                                      bool *contains);
/* Each entry costs protocol_len + 1 bytes, and the total has to stay within
   VRIX_PROTOCOL_PREFERENCES_MAX_SIZE. */
int vrix_protocol_preferences_append(struct vrix_blob *application_protocols, const uint8_t *protocol,
                                     uint8_t protocol_len);
int vrix_protocol_preferences_set(struct vrix_blob *application_protocols, const char *const *protocols,
                                  int protocol_count);
/* The server's list is a stuffer because it is read in order, so its order decides when several
   protocols are shared; the client's is a const blob to search. */
int vrix_select_server_preference_protocol(struct vrix_connection *conn, struct vrix_stuffer *server_list,
                                           const struct vrix_blob *client_list);

#ifdef __cplusplus
}
#endif

#endif
