/* TLS records: parsing and writing, the receive path, alerts and record protection helpers. */
#ifndef VRIX_RECORD_H
#define VRIX_RECORD_H

#include <stdint.h>
#include <sys/types.h>
#include <sys/uio.h>

#include "vrix/vrix_blob.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_hmac.h"
#include "vrix/vrix_stuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Turns bytes from the transport into typed, decrypted fragments and turns outgoing data into
   protected records. Receiving reads a header, then the fragment, then parses it by protection
   type, while writing splits data to fit the payload limits. Content types 20 to 23 steer each
   record to the change-cipher-spec, alert, handshake or application data path. Header fields also
   feed the additional data that protection authenticates. */
#define VRIX_TLS_CHANGE_CIPHER_SPEC 20
#define VRIX_TLS_ALERT 21
#define VRIX_TLS_HANDSHAKE 22
#define VRIX_TLS_APPLICATION_DATA 23

/* 5 header bytes + 16384 of plaintext + 256 that TLS 1.3 allows for the content type, padding and
   tag. */
#define VRIX_TLS_MAXIMUM_RECORD_LENGTH_TLS13 16645
/* TLSInnerPlaintext: a full fragment and its content type; padding counts against it. */
#define VRIX_TLS_MAX_INNER_PLAINTEXT 16385
/* 16384 + 256, the same limit without the header: this is what the length field may state. */
#define VRIX_TLS13_MAXIMUM_RECORD_LENGTH_AAD_LIMIT 16640
/* 8 bytes of sequence number, 1 of type, 2 of version and 2 of length. */
#define VRIX_TLS_AAD_LEN 13
/* The record header as sent: 1 byte of type, 2 of version and 2 of length. */
#define VRIX_TLS13_AAD_LEN 5
#define VRIX_TLS_MAX_NONCE_LEN 16
#define VRIX_TLS_MIN_WRITE_PAYLOAD_BASE 1395
#define VRIX_RECV_BUFFER_SIZE 16384

/* The parsed form, not a wire image: alignment makes it larger than 5 bytes and its integers are
   in host order, so it must not be copied to or from the stream. */
struct vrix_record_header {
    uint8_t content_type;
    uint16_t version;
    uint16_t length;
};

/* Record protection helpers. */
int vrix_aead_aad_init(const struct vrix_connection *conn, const uint8_t *sequence_number, uint8_t content_type,
                       uint16_t record_length, struct vrix_blob *ad);
/* Takes no sequence number, unlike the older form above, because TLS 1.3 mixes it into the nonce
   instead. */
int vrix_tls13_aead_aad_init(const struct vrix_record_header *header, struct vrix_blob *ad);
/* Padding and MAC errors must look alike to the peer, in the alert and in timing, or the
   difference reveals plaintext. */
int vrix_verify_cbc(struct vrix_connection *conn, struct vrix_hmac_state *hmac, struct vrix_blob *decrypted);
int vrix_ccs_send(struct vrix_connection *conn);
int vrix_basic_ccs_recv(struct vrix_connection *conn);
int vrix_client_ccs_recv(struct vrix_connection *conn);
int vrix_server_ccs_recv(struct vrix_connection *conn);

/* Parsing. */
int vrix_sslv2_record_header_parse(struct vrix_connection *conn, uint8_t *record_type, uint8_t *client_protocol_version,
                                   uint16_t *fragment_length);
int vrix_record_header_parse(struct vrix_connection *conn, struct vrix_record_header *header);
int vrix_record_parse(struct vrix_connection *conn);
/* TLS 1.3 puts the type after the content and may add zero padding, so the type is the last
   nonzero byte. With content "hi", the bytes h, i, 23, 0, 0 give type 23 and two bytes of content.
   A fragment of zeros alone has no type. */
int vrix_tls13_parse_record_type(struct vrix_stuffer *stuffer, uint8_t *record_type);

/* Writing and sizes. */
int vrix_record_writev(struct vrix_connection *conn, uint8_t content_type, const struct iovec *in, int in_count,
                       size_t offs, size_t to_write);
int vrix_record_write(struct vrix_connection *conn, uint8_t content_type, struct vrix_blob *in);
int vrix_record_max_write_payload_size(struct vrix_connection *conn, uint16_t *max_fragment_size);
int vrix_record_min_write_payload_size(struct vrix_connection *conn, uint16_t *payload_size);
int vrix_record_protocol_version(struct vrix_connection *conn, uint8_t content_type, uint16_t *version);

/* The receive path. */
ssize_t vrix_recv(struct vrix_connection *conn, void *buf, ssize_t size, vrix_blocked_status *blocked);
uint32_t vrix_peek(struct vrix_connection *conn);
uint32_t vrix_peek_buffered(struct vrix_connection *conn);
/* An SSLv2-style ClientHello has a different header, so is_sslv2 tells the caller how to read the
   fragment. */
int vrix_read_full_record(struct vrix_connection *conn, uint8_t *record_type, int *is_sslv2);
int vrix_recv_buffer_in(struct vrix_connection *conn, size_t min_size);
int vrix_recv_in_init(struct vrix_connection *conn, uint32_t already_read, uint32_t fragment_length);
int vrix_read_in_bytes(struct vrix_connection *conn, struct vrix_stuffer *output, uint32_t length);
int vrix_record_wipe(struct vrix_connection *conn);
/* Post-handshake messages; handled by the post-handshake layer. */
int vrix_post_handshake_recv(struct vrix_connection *conn);
/* Whether a failed connection may still be looked up in the session cache. */
int vrix_allowed_to_cache_connection(struct vrix_connection *conn);

/* Alerts. */
int vrix_process_alert_fragment(struct vrix_connection *conn);
int vrix_queue_reader_unsupported_protocol_version_alert(struct vrix_connection *conn);
int vrix_queue_reader_handshake_failure_alert(struct vrix_connection *conn);
int vrix_queue_reader_unexpected_message_alert(struct vrix_connection *conn);
int vrix_queue_reader_no_renegotiation_alert(struct vrix_connection *conn);
int vrix_alerts_write_error_or_close_notify(struct vrix_connection *conn);
int vrix_alerts_write_warning(struct vrix_connection *conn);
/* Maps a library error to the one-byte alert description that the peer sees. */
int vrix_error_get_alert(int error, uint8_t *alert);

#ifdef __cplusplus
}
#endif

#endif
