/* Handshake position, message ids, type flags, transcript hashes and the PRF working space. */
#ifndef VRIX_HANDSHAKE_H
#define VRIX_HANDSHAKE_H

#include <stdbool.h>
#include <stdint.h>

#include "vrix/vrix_hash.h"
#include "vrix/vrix_hmac.h"
#include "vrix/vrix_stuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* These are positions for the state tables, not wire codes: CLIENT_HELLO is 0 here but 1 in a
   handshake header. Zero also fills the unused places of a sequence row. */
typedef enum {
    CLIENT_HELLO = 0,
    SERVER_HELLO,
    SERVER_CERT,
    SERVER_NEW_SESSION_TICKET,
    SERVER_CERT_STATUS,
    SERVER_KEY,
    SERVER_CERT_REQ,
    SERVER_HELLO_DONE,
    CLIENT_CERT,
    CLIENT_KEY,
    CLIENT_CERT_VERIFY,
    /* Change cipher spec has its own record type, so it is no handshake message and must stay out
       of the transcript hash. */
    CLIENT_CHANGE_CIPHER_SPEC,
    CLIENT_NPN,
    CLIENT_FINISHED,
    SERVER_CHANGE_CIPHER_SPEC,
    SERVER_FINISHED,
    ENCRYPTED_EXTENSIONS,
    SERVER_CERT_VERIFY,
    HELLO_RETRY_MSG,
    END_OF_EARLY_DATA,
    APPLICATION_DATA
} message_type_t;

typedef enum {
    INITIAL = 0,
    NEGOTIATED = 1,
    FULL_HANDSHAKE = 2,
    CLIENT_AUTH = 4,
    NO_CLIENT_CERT = 8,
    /* TLS 1.3: the server asked for a second ClientHello. */
    HELLO_RETRY_REQUEST = 16
} vrix_handshake_type_flag;

/* One entry per hash algorithm in required_hash_algs; a new algorithm needs this count raised too. */
#define VRIX_HASH_ALGS_REQUIRED_COUNT 9
/* Room for a SHA-384 result, the longest Finished value; TLS 1.2 normally uses 12 bytes of it. */
#define VRIX_TLS_MAX_FINISHED_LEN 48
#define VRIX_MAX_HANDSHAKE_MESSAGES 32

typedef enum {
    VRIX_STATE_MACHINE_INITIAL = 0,
    VRIX_STATE_MACHINE_TLS12 = 1,
    VRIX_STATE_MACHINE_TLS13 = 2
} vrix_state_machine;

/* Handshake-type flag values: bits 0-3 are common, bits 4-7 differ between the TLS 1.2 and
 * TLS 1.3 state machines. */
#define VRIX_HS_NEGOTIATED 1u
/* Flags are combined with OR: a negotiated full handshake with client authentication is 1 + 2 + 4
   = 7. */
#define VRIX_HS_FULL_HANDSHAKE 2u
#define VRIX_HS_CLIENT_AUTH 4u
#define VRIX_HS_NO_CLIENT_CERT 8u
#define VRIX_HS_TLS12_PERFECT_FORWARD_SECRECY 16u
#define VRIX_HS_OCSP_STATUS 32u
#define VRIX_HS_WITH_SESSION_TICKET 64u
#define VRIX_HS_WITH_NPN 128u
/* Bits 16 to 128 repeat the TLS 1.2 values above, so 16 means forward secrecy in one state machine
   and a retry in the other. Choose the state machine first and use the setters for its version. */
#define VRIX_HS_HELLO_RETRY_REQUEST 16u
#define VRIX_HS_MIDDLEBOX_COMPAT 32u
#define VRIX_HS_WITH_EARLY_DATA 64u
#define VRIX_HS_EARLY_CLIENT_CCS 128u

/* The transcript starts before the cipher suite fixes its hash, so several hashes run side by side
   until the unneeded ones can be dropped. */
struct vrix_handshake_hashes {
    struct vrix_hash_state md5;
    struct vrix_hash_state sha1;
    struct vrix_hash_state sha224;
    struct vrix_hash_state sha256;
    struct vrix_hash_state sha384;
    struct vrix_hash_state sha512;
    struct vrix_hash_state md5_sha1;
    uint8_t transcript_hash_digest[48];
    /* Finishing a hash ends it, so intermediate digests are taken from a copy while the running
       state goes on. */
    struct vrix_hash_state hash_workspace;
};

struct vrix_handshake {
    struct vrix_stuffer io;
    struct vrix_handshake_hashes *hashes;
    uint8_t required_hash_algs[VRIX_HASH_ALGS_REQUIRED_COUNT];
    /* Both Finished values outlast their messages, since renegotiation_info has to repeat them in
       a later handshake. */
    uint8_t server_finished[VRIX_TLS_MAX_FINISHED_LEN];
    uint8_t client_finished[VRIX_TLS_MAX_FINISHED_LEN];
    /* Verify-data length: 0 until the first Finished computation fixes it. */
    uint8_t finished_len;
    uint32_t handshake_type;
    /* Position in the sequence that handshake_type selects, so it means nothing without that type
       and must stay below VRIX_MAX_HANDSHAKE_MESSAGES. */
    int message_number;
    message_type_t end_of_messages;
    uint8_t state_machine;
    unsigned paused : 1;
    unsigned client_hello_received : 1;
    unsigned session_established : 1;
    unsigned renegotiation : 1;
};

/* The P_hash working space of the TLS 1.0 to 1.2 PRF. */
struct vrix_prf_working_space {
    /* P_hash computes A(i) = HMAC(secret, A(i-1)) and then HMAC(secret, A(i) + seed) for each
       output block, so it needs room for more than one digest. */
    struct vrix_hmac_state hmac;
    uint8_t digest0[VRIX_MAX_DIGEST_LEN];
    uint8_t digest1[VRIX_MAX_DIGEST_LEN];
};

struct vrix_connection;

int vrix_handshake_hashes_new(struct vrix_handshake_hashes **hashes);
int vrix_handshake_hashes_wipe(struct vrix_handshake_hashes *hashes);
/* Takes the address of the pointer, unlike the wipe above, which works on the object and leaves it
   allocated. */
int vrix_handshake_hashes_free(struct vrix_handshake_hashes **hashes);
int vrix_handshake_require_all_hashes(struct vrix_handshake *handshake);
bool vrix_handshake_is_hash_required(struct vrix_handshake *handshake, vrix_hash_algorithm hash_alg);

int vrix_handshake_write_header(struct vrix_stuffer *out, uint8_t message_type);
/* Follows vrix_handshake_write_header once the body is written, because the three-byte length is
   unknown until then: a 300-byte body gives 00 01 2c. */
int vrix_handshake_finish_header(struct vrix_stuffer *out);
/* The length comes from the peer and can reach 16777215, so bound it before reserving memory. */
int vrix_handshake_parse_header(struct vrix_stuffer *io, uint8_t *message_type, uint32_t *length);
int vrix_handshake_get_hash_state_ptr(struct vrix_connection *conn, vrix_hash_algorithm hash_alg,
                                      struct vrix_hash_state **hash_state);
int vrix_handshake_reset_hash_state(struct vrix_connection *conn, vrix_hash_algorithm hash_alg);
int vrix_handshake_copy_hash_state(struct vrix_connection *conn, vrix_hash_algorithm hash_alg,
                                   struct vrix_hash_state *copy);
int vrix_conn_update_required_handshake_hashes(struct vrix_connection *conn);
int vrix_conn_update_handshake_hashes(struct vrix_connection *conn, struct vrix_blob *data);
int vrix_handshake_transcript_update(struct vrix_connection *conn);
/* TLS 1.3 replaces the first ClientHello in the transcript with a synthetic message holding its
   hash: fe 00 00 20 and 32 bytes with SHA-256. This must happen before the retry request is
   hashed. */
int vrix_server_hello_retry_recreate_transcript(struct vrix_connection *conn);

int vrix_handshake_type_set_flag(struct vrix_connection *conn, uint32_t flag);
int vrix_handshake_type_set_tls12_flag(struct vrix_connection *conn, uint32_t flag);
int vrix_handshake_type_unset_tls12_flag(struct vrix_connection *conn, uint32_t flag);
bool vrix_handshake_type_check_tls12_flag(struct vrix_connection *conn, uint32_t flag);
int vrix_handshake_type_set_tls13_flag(struct vrix_connection *conn, uint32_t flag);
bool vrix_handshake_type_check_tls13_flag(struct vrix_connection *conn, uint32_t flag);
int vrix_handshake_type_reset(struct vrix_connection *conn);
int vrix_conn_choose_state_machine(struct vrix_connection *conn, uint8_t protocol_version);
int vrix_conn_set_handshake_type(struct vrix_connection *conn);
int vrix_conn_set_handshake_no_client_cert(struct vrix_connection *conn);
int vrix_set_hello_retry_required(struct vrix_connection *conn);
int vrix_generate_new_client_session_id(struct vrix_connection *conn);
int vrix_validate_ems_status(struct vrix_connection *conn);

int vrix_prf_new(struct vrix_connection *conn);
int vrix_prf_wipe(struct vrix_connection *conn);
int vrix_prf_free(struct vrix_connection *conn);
/* Zero stands for "not yet fixed", so it cannot serve as a real length; the value must also fit
   VRIX_TLS_MAX_FINISHED_LEN. */
int vrix_handshake_set_finished_len(struct vrix_connection *conn, uint8_t len);

/* Fills the message sequence of a handshake type (unused positions CLIENT_HELLO); false when
 * the type names no handshake. */
bool vrix_handshake_sequence(bool tls13, uint32_t handshake_type, message_type_t row[VRIX_MAX_HANDSHAKE_MESSAGES]);
message_type_t vrix_conn_get_current_message_type(const struct vrix_connection *conn);
bool vrix_handshake_type_check_flag(const struct vrix_connection *conn, vrix_handshake_type_flag flag);
bool vrix_handshake_is_complete(const struct vrix_connection *conn);
bool vrix_is_hello_retry_message(const struct vrix_connection *conn);
bool vrix_is_hello_retry_handshake(const struct vrix_connection *conn);
bool vrix_handshake_is_renegotiation(const struct vrix_connection *conn);

typedef int (*vrix_handshake_handler)(struct vrix_connection *conn);
typedef int (*vrix_negotiate_clock_fn)(void *context, uint64_t *nanoseconds);

int vrix_always_fail_send(struct vrix_connection *conn);
int vrix_always_fail_recv(struct vrix_connection *conn);
const char *vrix_handshake_message_name(message_type_t message);
/* Test-only seams (VRIX_ERR_NOT_IN_TEST elsewhere): replace the handler one role runs for one
 * entry of a state table (null restores the built-in one), and the clock vrix_negotiate reads. */
int vrix_handshake_test_set_handler(bool tls13, message_type_t message, int mode, vrix_handshake_handler handler);
/* Replaced handlers belong to no connection, so they stay in force across tests until this is
   called. */
int vrix_handshake_test_reset_handlers(void);
int vrix_negotiate_test_set_clock(vrix_negotiate_clock_fn clock);

#ifdef __cplusplus
}
#endif

#endif
