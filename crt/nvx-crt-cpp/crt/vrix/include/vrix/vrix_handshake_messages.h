/* Handlers of the server's handshake messages and of the client's authentication messages, as
 * the negotiate loop calls them: each works on the body of the current message in the
 * connection's handshake I/O stuffer. */
#ifndef VRIX_HANDSHAKE_MESSAGES_H
#define VRIX_HANDSHAKE_MESSAGES_H

#include <stdbool.h>
#include <stdint.h>

#include "vrix/vrix_blob.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_signature_scheme.h"
#include "vrix/vrix_stuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the senders and receivers of the handshake messages from ServerHello to
   NewSessionTicket, with separate handlers where TLS 1.3 differs from earlier versions. Most
   handlers take only the connection, so one handler's results reach the next through that shared
   object and the order of calls matters. Signing runs through a completion callback: a sender
   passes a digest to vrix_async_pkey_sign, and the signature comes back to a function of the
   vrix_pkey_sign_complete shape. The certificate request and the session ticket are the two
   objects shown to application callbacks, which read them through the accessors declared here. */
struct vrix_connection;
struct vrix_cert_chain_and_key;
struct vrix_tls13_keys;

#define VRIX_TLS_RANDOM_LEN 32
/* TLS 1.3 sends HelloRetryRequest with the message type of ServerHello, so a receiver tells the
   two apart by comparing the 32-byte random with this fixed value. Both peers must hold the same
   bytes. */
extern const uint8_t hello_retry_req_random[VRIX_TLS_RANDOM_LEN];
/* A TLS 1.3 server that settles on an older version marks this in the last 8 bytes of its random,
   at offset 32 - 8 = 24. This value stands for TLS 1.2, the next one for TLS 1.1 and below. */
extern const uint8_t tls12_downgrade_protection_bytes[8];
extern const uint8_t tls11_downgrade_protection_bytes[8];

/* ServerHello and HelloRetryRequest. */
int vrix_server_hello_write_message(struct vrix_connection *conn);
int vrix_server_hello_send(struct vrix_connection *conn);
int vrix_server_hello_retry_send(struct vrix_connection *conn);
int vrix_server_hello_recv(struct vrix_connection *conn);
int vrix_client_detect_downgrade_mechanism(struct vrix_connection *conn);
int vrix_server_hello_retry_recv(struct vrix_connection *conn);

/* ServerHelloDone, the server's extension blocks and Finished. */
int vrix_server_done_send(struct vrix_connection *conn);
int vrix_server_done_recv(struct vrix_connection *conn);
/* The stuffer is an argument because the extension block is one part of a larger message, not a
   message of its own. */
int vrix_server_extensions_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_server_extensions_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
int vrix_encrypted_extensions_send(struct vrix_connection *conn);
int vrix_encrypted_extensions_recv(struct vrix_connection *conn);
/* No length comes with verify_data, so the caller must know how long it is for the negotiated
   version; the TLS 1.2 default is 12 bytes. */
int vrix_finished_send(struct vrix_connection *conn, uint8_t *verify_data);
int vrix_finished_recv(struct vrix_connection *conn, uint8_t *expected);
int vrix_server_finished_send(struct vrix_connection *conn);
int vrix_server_finished_recv(struct vrix_connection *conn);
int vrix_tls13_server_finished_send(struct vrix_connection *conn);
int vrix_tls13_server_finished_recv(struct vrix_connection *conn);
/* The TLS 1.3 Finished MAC over the transcript so far: appended, or checked against the rest of
 * the message. */
int vrix_tls13_finished_mac_write(struct vrix_connection *conn, uint8_t *finished_key);
/* The key has no length argument: TLS 1.3 makes it as long as the suite's hash output, 32 bytes
   for SHA-256 or 48 for SHA-384. Each side has its own Finished key, so a check needs the sender's
   key, not the receiver's. */
int vrix_tls13_finished_check(struct vrix_connection *conn, uint8_t *finished_key);

/* Certificate and CertificateRequest. */
#define VRIX_CERT_TYPE_RSA_SIGN 1
/* The certificate type codes are one-byte wire values fixed by the TLS standard, so they cannot be
   renumbered. */
#define VRIX_CERT_TYPE_DSS_SIGN 2
#define VRIX_CERT_TYPE_ECDSA_SIGN 64
/* The length is part of the declaration, so a new entry means changing the size here as well as
   the definition. */
extern const uint8_t vrix_cert_type_preference_list[2];
extern const uint8_t vrix_cert_type_preference_list_legacy_dss[3];

/* A stuffer keeps its own read position, so the state of an iteration lives in the list itself:
   two loops over the same list would disturb each other. */
struct vrix_certificate_authority_list {
    struct vrix_stuffer contents;
};

/* Carries data both ways across the callback: the authorities the server named go in, and the
   chain chosen by the application comes out. */
struct vrix_certificate_request {
    struct vrix_certificate_authority_list ca_list;
    /* Held by pointer, so the chain must stay alive for as long as it is used through the request. */
    struct vrix_cert_chain_and_key *cert_chain;
};

/* The application's answer to a CertificateRequest: 0 goes on, anything else cancels. */
typedef int (*vrix_cert_request_callback)(struct vrix_connection *conn, void *context,
                                          struct vrix_certificate_request *request);

int vrix_server_cert_send(struct vrix_connection *conn);
int vrix_server_cert_recv(struct vrix_connection *conn);
int vrix_cert_req_send(struct vrix_connection *conn);
int vrix_tls13_cert_req_send(struct vrix_connection *conn);
int vrix_cert_req_recv(struct vrix_connection *conn);
int vrix_tls13_cert_req_recv(struct vrix_connection *conn);
int vrix_set_cert_chain_as_client(struct vrix_connection *conn);
/* The list is embedded in the request, so a pointer to that member lasts no longer than the
   request does. */
struct vrix_certificate_authority_list *vrix_certificate_request_get_ca_list(struct vrix_certificate_request *request);
int vrix_certificate_request_set_certificate(struct vrix_certificate_request *request,
                                             struct vrix_cert_chain_and_key *chain);
bool vrix_certificate_authority_list_has_next(struct vrix_certificate_authority_list *list);
/* On the wire each authority is a distinguished name behind a 2-byte length, hence the uint16_t.
   The name comes back through a pointer to a pointer, so the caller provides no buffer. */
int vrix_certificate_authority_list_next(struct vrix_certificate_authority_list *list, uint8_t **name,
                                         uint16_t *length);
int vrix_certificate_authority_list_reread(struct vrix_certificate_authority_list *list);
int vrix_certificate_authority_list_read_next(struct vrix_certificate_authority_list *list, uint8_t **name,
                                              uint16_t *length);

/* ServerKeyExchange. */
int vrix_server_key_send(struct vrix_connection *conn);
/* Has the vrix_pkey_sign_complete shape, so it can serve as the completion of a signing started
   for ServerKeyExchange. */
int vrix_server_key_send_write_signature(struct vrix_connection *conn, struct vrix_blob *signature);
int vrix_server_key_recv(struct vrix_connection *conn);

/* Signing and verifying a handshake digest with the own key or the peer's. */
typedef int (*vrix_pkey_sign_complete)(struct vrix_connection *conn, struct vrix_blob *signature);
/* Completion is reported through done, apart from the return value, so a signature that is still
   pending need not look like a failure. */
int vrix_async_pkey_sign_resume(struct vrix_connection *conn, bool *done);
/* The signature is not handed back to the caller but to on_complete, so anything that must follow
   the signature belongs in that callback. */
int vrix_async_pkey_sign(struct vrix_connection *conn, vrix_signature_algorithm sig_alg,
                         struct vrix_hash_state *digest, vrix_pkey_sign_complete on_complete);
int vrix_async_pkey_verify(struct vrix_connection *conn, vrix_signature_algorithm sig_alg,
                           struct vrix_hash_state *digest, struct vrix_blob *signature);

/* TLS 1.3 CertificateVerify and the Finished MAC check. */
#define VRIX_CERT_VERIFY_PREFIX_LEN 64
/* The context text, "TLS 1.3, server CertificateVerify" or its client twin, has 33 characters, and
   the standard puts one zero byte after it: 33 + 1 = 34. With a SHA-256 transcript hash the signed
   content is 64 + 34 + 32 = 130 bytes. */
#define VRIX_CERT_VERIFY_CONTEXT_LEN 34
extern const char VRIX_SERVER_CERT_VERIFY_CONTEXT[];
extern const char VRIX_CLIENT_CERT_VERIFY_CONTEXT[];
int vrix_tls13_cert_verify_send(struct vrix_connection *conn);
int vrix_tls13_write_cert_verify_signature(struct vrix_connection *conn, const struct vrix_signature_scheme *scheme);
int vrix_tls13_write_signature(struct vrix_connection *conn, struct vrix_blob *signature);
int vrix_tls13_cert_verify_recv(struct vrix_connection *conn);
int vrix_tls13_cert_read_and_verify_signature(struct vrix_connection *conn,
                                              const struct vrix_signature_scheme *scheme);
/* The signer's role is passed in because both peers must build identical bytes: a client checking
   the server's signature needs the server's context string, not its own. */
int vrix_tls13_generate_unsigned_cert_verify_content(struct vrix_connection *conn, struct vrix_stuffer *out,
                                                     int signer_mode);
int vrix_tls13_mac_verify(struct vrix_tls13_keys *keys, struct vrix_blob *expected, struct vrix_blob *received);
int vrix_tls13_keys_from_conn(struct vrix_tls13_keys *keys, struct vrix_connection *conn);

/* The client's Certificate, CertificateVerify and Finished. */
int vrix_client_cert_recv(struct vrix_connection *conn);
int vrix_client_cert_send(struct vrix_connection *conn);
int vrix_client_cert_verify_recv(struct vrix_connection *conn);
int vrix_client_cert_verify_send(struct vrix_connection *conn);
int vrix_client_cert_verify_send_complete(struct vrix_connection *conn, struct vrix_blob *signature);
int vrix_client_finished_recv(struct vrix_connection *conn);
int vrix_client_finished_send(struct vrix_connection *conn);
int vrix_tls13_client_finished_recv(struct vrix_connection *conn);
int vrix_tls13_client_finished_send(struct vrix_connection *conn);

/* NewSessionTicket. */
#define VRIX_TLS13_MAX_TICKET_LIFETIME 604800
struct vrix_session_ticket {
    struct vrix_blob ticket_data;
    /* TLS counts ticket lifetimes in seconds; the TLS 1.3 limit above is 7 * 24 * 3600 = 604800,
       or seven days. */
    uint32_t session_lifetime;
};
typedef int (*vrix_session_ticket_fn)(struct vrix_connection *conn, void *context, struct vrix_session_ticket *ticket);
int vrix_server_nst_send(struct vrix_connection *conn);
int vrix_server_nst_write(struct vrix_connection *conn, uint32_t *lifetime_hint, struct vrix_stuffer *ticket);
int vrix_server_nst_recv(struct vrix_connection *conn);
/* TLS 1.3 tickets go out after the handshake, so this call has its own blocked status to report
   through, unlike vrix_server_nst_send. */
int vrix_tls13_server_nst_send(struct vrix_connection *conn, vrix_blocked_status *blocked);
int vrix_tls13_server_nst_write(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_tls13_server_nst_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
int vrix_generate_ticket_lifetime(struct vrix_connection *conn, uint64_t key_intro_time, uint32_t *lifetime);
/* A TLS 1.3 client adds this 32-bit value to the ticket's age modulo 2^32, which hides the real
   age from observers; it must therefore be random for each ticket. */
int vrix_generate_ticket_age_add(struct vrix_blob *random_data, uint32_t *ticket_age_add);
/* The 16-bit value allows 65536 different nonces. They must not repeat within a connection,
   because the nonce is what makes the secrets from vrix_generate_session_secret differ between
   tickets. */
int vrix_generate_ticket_nonce(uint16_t value, struct vrix_blob *output);
int vrix_generate_session_secret(struct vrix_connection *conn, struct vrix_blob *nonce, struct vrix_blob *output);
/* Ask for the length first, then provide a buffer of that size and pass it as max_length to
   vrix_session_ticket_get_data. */
int vrix_session_ticket_get_data_len(struct vrix_session_ticket *ticket, uint32_t *length);
int vrix_session_ticket_get_data(struct vrix_session_ticket *ticket, uint32_t max_length, uint8_t *data);
int vrix_session_ticket_get_lifetime(struct vrix_session_ticket *ticket, uint32_t *lifetime);

#ifdef __cplusplus
}
#endif

#endif
