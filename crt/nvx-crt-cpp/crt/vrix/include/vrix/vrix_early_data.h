/* TLS 1.3 early data (0-RTT): the connection's early-data state, its limits, the server's decision
 * and the application calls that send and receive early data during the handshake. */
#ifndef VRIX_EARLY_DATA_H
#define VRIX_EARLY_DATA_H

#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>

#include "vrix/vrix_connection.h"
#include "vrix/vrix_psk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Zero-filled memory reads as the unknown state, before any decision. In TLS 1.3 the client
   requests early data in its ClientHello, the server accepts or rejects it, and an end can follow
   acceptance but not rejection. */
typedef enum {
    VRIX_EARLY_DATA_STATE_UNKNOWN = 0,
    VRIX_EARLY_DATA_REQUESTED = 1,
    VRIX_EARLY_DATA_NOT_REQUESTED = 2,
    VRIX_EARLY_DATA_ACCEPTED = 3,
    VRIX_EARLY_DATA_REJECTED = 4,
    VRIX_END_OF_EARLY_DATA = 5,
    /* Follows the last explicit value, 5, so it is 6: the size of an array indexed by state, not a
       state itself. A new state must go above it and keep the values contiguous. */
    VRIX_EARLY_DATA_STATES_COUNT
} vrix_early_data_state;

/* What the application is told by vrix_connection_get_early_data_status. */
typedef enum {
    /* These numbers do not match the internal states and need a mapping, not a cast: rejected is 2
       here but 4 there, and 3 means end here but accepted there. */
    VRIX_EARLY_DATA_STATUS_OK = 0,
    VRIX_EARLY_DATA_STATUS_NOT_REQUESTED = 1,
    VRIX_EARLY_DATA_STATUS_REJECTED = 2,
    VRIX_EARLY_DATA_STATUS_END = 3
} vrix_early_data_status_t;

/* The server's early-data callback: answers now or later through the offer, or fails the
 * handshake with a negative result. */
typedef int (*vrix_early_data_cb)(struct vrix_connection *conn, struct vrix_offered_early_data *early_data);

/* The state is a plain int, so the compiler does not stop a caller from passing a number outside
   the enum, such as 6. */
int vrix_connection_set_early_data_state(struct vrix_connection *conn, int state);
int vrix_connection_set_early_data_expected(struct vrix_connection *conn);
int vrix_connection_set_end_of_early_data(struct vrix_connection *conn);
bool vrix_connection_early_data_is_expected(struct vrix_connection *conn);

/* Limits are 32-bit byte counts, the width TLS 1.3 gives max_early_data_size in a session ticket.
   One can be given on the configuration or on a single connection. */
int vrix_config_set_server_max_early_data_size(struct vrix_config *config, uint32_t max_early_data_size);
int vrix_connection_set_server_max_early_data_size(struct vrix_connection *conn, uint32_t max_early_data_size);
int vrix_early_data_get_server_max_size(struct vrix_connection *conn, uint32_t *max_early_data_size);
int vrix_connection_set_server_early_data_context(struct vrix_connection *conn, const uint8_t *context,
                                                  uint16_t context_size);
int vrix_connection_get_max_early_data_size(struct vrix_connection *conn, uint32_t *max_early_data_size);
int vrix_connection_get_remaining_early_data_size(struct vrix_connection *conn, uint32_t *allowed_early_data_size);
int vrix_connection_get_early_data_status(struct vrix_connection *conn, vrix_early_data_status_t *status);

/* The two bytes are the suite's wire identifier in order, for example 0x13 then 0x01 for
   TLS_AES_128_GCM_SHA256. TLS 1.3 ties early data to the suite of its PSK, since the data is
   encrypted before a new one is negotiated. */
int vrix_psk_configure_early_data(struct vrix_psk *psk, uint32_t max_early_data_size, uint8_t cipher_suite_first_byte,
                                  uint8_t cipher_suite_second_byte);
/* An ALPN name is 1 to 255 bytes long, so its length fits the 8-bit size. TLS 1.3 requires the
   protocol selected for the connection to match the one tied to the PSK before early data may be
   accepted. */
int vrix_psk_set_application_protocol(struct vrix_psk *psk, const uint8_t *application_protocol, uint8_t size);
int vrix_psk_set_early_data_context(struct vrix_psk *psk, const uint8_t *context, uint16_t size);
int vrix_early_data_config_clone(struct vrix_psk *new_psk, const struct vrix_early_data_config *old_config);
int vrix_early_data_config_free(struct vrix_early_data_config *config);

int vrix_config_set_early_data_cb(struct vrix_config *config, vrix_early_data_cb cb);
bool vrix_early_data_is_valid_for_connection(struct vrix_connection *conn);
int vrix_early_data_accept_or_reject(struct vrix_connection *conn);
int vrix_offered_early_data_get_context_length(struct vrix_offered_early_data *early_data, uint16_t *context_len);
/* The 16-bit max_length is the room in the caller's buffer; ask for the context length first to
   size it. */
int vrix_offered_early_data_get_context(struct vrix_offered_early_data *early_data, uint8_t *context,
                                        uint16_t max_length);
int vrix_offered_early_data_reject(struct vrix_offered_early_data *early_data);
int vrix_offered_early_data_accept(struct vrix_offered_early_data *early_data);

int vrix_early_data_record_bytes(struct vrix_connection *conn, ssize_t data_len);
/* After a rejection the client's early records may still arrive. TLS 1.3 lets the server discard
   them up to its early-data limit, so skipped bytes have to be counted too. */
int vrix_early_data_count_skipped_record(struct vrix_connection *conn, uint32_t record_length);
int vrix_early_data_validate_send(struct vrix_connection *conn, uint32_t bytes_to_send);
int vrix_early_data_validate_recv(struct vrix_connection *conn);
/* A server that rejected early data cannot tell by the outer type which records to skip, since
   encrypted TLS 1.3 records all carry application data, 23. It tries its handshake key and drops
   what fails to decrypt. */
bool vrix_early_data_is_trial_decryption_allowed(struct vrix_connection *conn, uint8_t record_type);

/* In TLS 1.3 the client sends this message and the server receives it. It marks the switch from
   early-data keys to handshake keys, so no early data may follow it. */
int vrix_end_of_early_data_send(struct vrix_connection *conn);
int vrix_end_of_early_data_recv(struct vrix_connection *conn);

/* The count sent is reported apart from the result, so a blocked call can be resumed from the
   right offset. TLS itself does not prevent replay of early data across connections, so send just
   what is harmless to repeat. */
int vrix_send_early_data(struct vrix_connection *conn, const uint8_t *data, ssize_t data_len, ssize_t *data_sent,
                         vrix_blocked_status *blocked);
int vrix_recv_early_data(struct vrix_connection *conn, uint8_t *data, ssize_t max_data_len, ssize_t *data_received,
                         vrix_blocked_status *blocked);

#ifdef __cplusplus
}
#endif

#endif
