/* The ClientHello: the client's message, the server's parse and processing of it, and the
 * accessors an application reads it with. */
#ifndef VRIX_CLIENT_HELLO_H
#define VRIX_CLIENT_HELLO_H

#include <stdbool.h>
#include <stdint.h>

#include "vrix/vrix_connection.h"
#include "vrix/vrix_extensions.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Takes a ClientHello from sending, through the server's collecting, parsing and processing of it,
   to the accessors that read it back. A parsed hello owns one raw_message buffer, and its cipher
   suites, session id and compression methods are views into that buffer. Receiving can pause for
   the application's callback, so progress is kept in bits on the hello itself. The requested
   server name then drives the search for certificates, sorted by key type. */
struct vrix_cipher_suite;
struct vrix_ecc_preferences;
struct vrix_cert_chain_and_key;

/* Sending (client). */
int vrix_client_hello_send(struct vrix_connection *conn);
int vrix_cipher_suite_validate_available(struct vrix_connection *conn, const struct vrix_cipher_suite *suite);

/* Receiving and parsing (server). */
int vrix_client_hello_recv(struct vrix_connection *conn);
int vrix_parse_client_hello(struct vrix_connection *conn);
int vrix_collect_client_hello(struct vrix_blob *raw_message, struct vrix_stuffer *in);
/* Takes only the hello and no connection, so the same parse can serve a hello embedded in a
   connection and one built from loose bytes. */
int vrix_client_hello_parse_raw(struct vrix_client_hello *client_hello);
int vrix_sslv2_client_hello_parse(struct vrix_connection *conn);
int vrix_process_client_hello(struct vrix_connection *conn);
/* Belongs to the non-blocking callback mode: callback_async_blocked and callback_async_done on the
   hello carry the wait from one handshake call to the next. */
int vrix_client_hello_cb_done(struct vrix_connection *conn);
/* The result has its alloced bit set, unlike the hello inside a connection, and the caller
   releases it with vrix_client_hello_free. */
struct vrix_client_hello *vrix_client_hello_parse_message(const uint8_t *raw_message, uint32_t raw_message_length);
int vrix_client_hello_request_validate(struct vrix_connection *conn);
int vrix_client_hello_request_recv(struct vrix_connection *conn);

/* Accessors. */
struct vrix_client_hello *vrix_connection_get_client_hello(struct vrix_connection *conn);
/* These lengths are returned directly in a signed type, which leaves negative values for failure;
   the uint32_t lengths below use an out parameter instead. */
ssize_t vrix_client_hello_get_raw_message_length(struct vrix_client_hello *ch);
ssize_t vrix_client_hello_get_cipher_suites_length(struct vrix_client_hello *ch);
ssize_t vrix_client_hello_get_extensions_length(struct vrix_client_hello *ch);
/* The source is the hello's own 32-byte random array, because the random inside raw_message is
   zeroed once parsed. */
int vrix_client_hello_get_random(struct vrix_client_hello *ch, uint8_t *out, uint32_t max_length);
int vrix_client_hello_get_session_id_length(struct vrix_client_hello *ch, uint32_t *out_length);
/* A TLS session id has at most 32 bytes, so a buffer of VRIX_TLS_SESSION_ID_MAX_LEN holds any
   valid one. */
int vrix_client_hello_get_session_id(struct vrix_client_hello *ch, uint8_t *out, uint32_t *out_length,
                                     uint32_t max_length);
int vrix_client_hello_get_compression_methods_length(struct vrix_client_hello *ch, uint32_t *out_length);
int vrix_client_hello_get_compression_methods(struct vrix_client_hello *ch, uint8_t *list, uint32_t list_length,
                                              uint32_t *out_length);
int vrix_client_hello_get_legacy_protocol_version(struct vrix_client_hello *ch, uint8_t *out);
/* This version comes from the first record header the connection read, not from the hello body. */
int vrix_client_hello_get_legacy_record_version(struct vrix_client_hello *ch, uint8_t *out);
ssize_t vrix_client_hello_get_extension_length(struct vrix_client_hello *ch, uint16_t extension_type);
/* Truncating copies: min(available, max_length) bytes, returning the number copied. */
ssize_t vrix_client_hello_get_raw_message(struct vrix_client_hello *ch, uint8_t *out, uint32_t max_length);
ssize_t vrix_client_hello_get_cipher_suites(struct vrix_client_hello *ch, uint8_t *out, uint32_t max_length);
ssize_t vrix_client_hello_get_extensions(struct vrix_client_hello *ch, uint8_t *out, uint32_t max_length);
ssize_t vrix_client_hello_get_extension_by_id(struct vrix_client_hello *ch, uint16_t extension_type, uint8_t *out,
                                              uint32_t max_length);
int vrix_client_hello_has_extension(struct vrix_client_hello *ch, uint16_t extension_iana, bool *exists);
/* groups_count_max counts uint16_t elements, not bytes: a limit of 8 needs a 16-byte array. */
int vrix_client_hello_get_supported_groups(struct vrix_client_hello *ch, uint16_t *groups, uint16_t groups_count_max,
                                           uint16_t *groups_count);
int vrix_client_hello_get_server_name_length(struct vrix_client_hello *ch, uint16_t *length);
int vrix_client_hello_get_server_name(struct vrix_client_hello *ch, uint8_t *server_name, uint16_t length,
                                      uint16_t *out_length);
int vrix_client_hello_get_parsed_extension(uint16_t extension_type, struct vrix_parsed_extensions_list *parsed,
                                           struct vrix_parsed_extension **parsed_extension);
/* Searches undivided extension bytes, so it does not need the parsed list that
   vrix_client_hello_get_parsed_extension takes. */
int vrix_client_hello_get_raw_extension(uint16_t extension_iana, struct vrix_blob *raw_extensions,
                                        struct vrix_blob *extension);
/* The hello's blobs are views into raw_message, so pointers taken from them dangle once it is
   freed. */
int vrix_client_hello_free(struct vrix_client_hello **ch);

/* Session establishment and certificate choice by server name (server). */
int vrix_establish_session(struct vrix_connection *conn);
int vrix_conn_find_name_matching_certs(struct vrix_connection *conn);
struct vrix_map;
/* matches has one slot per key type. As a parameter it is only a pointer, so the compiler does not
   check that the caller supplies all VRIX_CERT_TYPE_COUNT (4) slots. */
int vrix_find_cert_matches(struct vrix_map *map, struct vrix_blob *name,
                           struct vrix_cert_chain_and_key *matches[VRIX_CERT_TYPE_COUNT], uint8_t *found);
int vrix_create_wildcard_hostname(struct vrix_stuffer *hostname, struct vrix_stuffer *output);
struct vrix_cert_chain_and_key *vrix_get_compatible_cert_chain_and_key(struct vrix_connection *conn, int cert_type);
int vrix_check_ecc_preferences_curves_list(const struct vrix_ecc_preferences *preferences);
bool vrix_ecc_preferences_includes_curve(const struct vrix_ecc_preferences *preferences, uint16_t iana_id);

/* The client's name for the server, sent in server_name and checked against its certificate. */
int vrix_set_server_name(struct vrix_connection *conn, const char *server_name);

/* Steps owned by the key-share, authentication, early-data, PSK, cache and key-log layers. Until
 * those are linked in, these do what a handshake without the feature does. */
int vrix_extensions_server_key_share_select(struct vrix_connection *conn);
int vrix_select_certs_for_server_auth(struct vrix_connection *conn, struct vrix_cert_chain_and_key **chosen_certs);
int vrix_finish_psk_extension(struct vrix_connection *conn);
int vrix_connection_set_early_data_state(struct vrix_connection *conn, int state);
int vrix_early_data_accept_or_reject(struct vrix_connection *conn);
int vrix_store_to_cache(struct vrix_connection *conn);
int vrix_key_log_tls12_secret(struct vrix_connection *conn);

#ifdef __cplusplus
}
#endif

#endif
