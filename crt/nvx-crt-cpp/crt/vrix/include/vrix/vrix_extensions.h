/* The TLS extension framework: extension type records, the lists each message sends and
 * processes, and received extension blocks split by type. */
#ifndef VRIX_EXTENSIONS_H
#define VRIX_EXTENSIONS_H

#include <stdbool.h>
#include <stdint.h>

#include "vrix/vrix_blob.h"
#include "vrix/vrix_stuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vrix_connection;

/* Internal ids run from 0 to 20, and this count sizes the array of parsed extensions. */
#define VRIX_SUPPORTED_EXTENSIONS_COUNT 21
/* One past the last valid id, so it must be tested for before it is used as an index: slot 21 lies
   outside a 21-entry array. */
#define VRIX_UNSUPPORTED_EXTENSION 21
/* Covers IANA values 0 to 59. key_share (51) fits, but renegotiation_info (65281) does not and
   cannot be looked up by direct indexing. */
#define VRIX_EXTENSION_IANA_TABLE_SIZE 60

/* One record describes an extension in one direction; the client and server forms of the same
   extension are separate records, since their bodies and conditions often differ. */
struct vrix_extension_type {
    uint16_t iana_value;
    /* TLS allows a reply extension only when the peer sent the matching request, so replies have
       to be told apart from requests. */
    unsigned is_response : 1;
    uint16_t minimum_version;
    int (*send)(struct vrix_connection *conn, struct vrix_stuffer *out);
    int (*recv)(struct vrix_connection *conn, struct vrix_stuffer *in);
    /* Takes only the connection and returns a plain bool, so it has no way to report a failure;
       errors have to come from send. */
    bool (*should_send)(struct vrix_connection *conn);
    /* Absence can matter as much as content, so it gets its own callback:
       vrix_extension_error_if_missing suits a mandatory extension, vrix_extension_noop_if_missing
       an optional one. */
    int (*if_missing)(struct vrix_connection *conn);
};

struct vrix_parsed_extension {
    struct vrix_blob extension;
    uint16_t extension_type;
    /* Keeps the order of arrival, which grouping by type would lose. TLS 1.3 needs it, for
       example, to require that pre_shared_key comes last in a ClientHello. */
    uint16_t wire_index;
    unsigned processed : 1;
};

struct vrix_parsed_extensions_list {
    /* There is one slot for each supported id, so an index must stay below 21. */
    struct vrix_parsed_extension parsed_extensions[VRIX_SUPPORTED_EXTENSIONS_COUNT];
    struct vrix_blob raw;
    uint16_t count;
};

/* The values are spelled out because they index the table from vrix_extension_lists_table;
   changing one means moving the matching row as well. */
typedef enum {
    VRIX_EXTENSIONS_CLIENT_HELLO = 0,
    /* On the wire a HelloRetryRequest is a ServerHello with a fixed random value, so the message
       type byte alone cannot select this list. */
    VRIX_EXTENSIONS_HELLO_RETRY_REQUEST = 1,
    VRIX_EXTENSIONS_SERVER_HELLO_DEFAULT = 2,
    /* A TLS 1.3 ServerHello carries only what is needed to set up keys; the other replies move to
       EncryptedExtensions, which is why it has a list apart from the older versions. */
    VRIX_EXTENSIONS_SERVER_HELLO_TLS13 = 3,
    VRIX_EXTENSIONS_ENCRYPTED_EXTENSIONS = 4,
    VRIX_EXTENSIONS_CERT_REQ = 5,
    VRIX_EXTENSIONS_CERTIFICATE = 6,
    VRIX_EXTENSIONS_NST = 7,
    VRIX_EXTENSIONS_EMPTY = 8,
    VRIX_EXTENSIONS_CERTIFICATE_LATER = 9,
    /* Not a list but the bound for the ids 0 to 9; a new list goes before it and raises it by one. */
    VRIX_EXTENSIONS_LIST_COUNT = 10
} vrix_extension_list_id;

struct vrix_extension_type_list {
    /* An array of constant pointers to constant records, so lists can share records without
       copying them. */
    const struct vrix_extension_type *const *extension_types;
    uint8_t count;
};

/* Writable and shared by the whole process, not per thread, so its contents must be settled before
   several threads look up ids. */
extern uint8_t vrix_extension_ianas_to_ids[VRIX_EXTENSION_IANA_TABLE_SIZE];

int vrix_extension_type_init(void);
/* There is no separate error result, so compare the returned id with VRIX_UNSUPPORTED_EXTENSION
   before indexing with it. The variant below reports through its int result instead. */
uint8_t vrix_extension_iana_value_to_id(uint16_t iana_value);
int vrix_extension_supported_iana_value_to_id(uint16_t iana_value, uint8_t *internal_id);

/* An extension is a two-byte type, a two-byte length and the body, and the length is known only
   once the body is written. A server choosing TLS 1.3 sends 00 2b 00 02 03 04: type 43, two bytes
   of body, version 0x0304. */
int vrix_extension_send(const struct vrix_extension_type *type, struct vrix_connection *conn,
                        struct vrix_stuffer *out);
int vrix_extension_recv(const struct vrix_extension_type *type, struct vrix_connection *conn,
                        struct vrix_stuffer *in);
int vrix_extension_is_missing(const struct vrix_extension_type *type, struct vrix_connection *conn);

int vrix_extension_type_list_get(vrix_extension_list_id list_type, const struct vrix_extension_type_list **list);
/* The block opens with a two-byte length covering all its extensions. The order of a list can
   matter: pre_shared_key has to end a TLS 1.3 ClientHello. */
int vrix_extension_list_send(vrix_extension_list_id list_type, struct vrix_connection *conn,
                             struct vrix_stuffer *out);
/* Splitting is kept apart from handling, so extensions can be handled in an order of the library's
   choosing, not the peer's. This matters where one depends on another, as key_share does on the
   negotiated version. */
int vrix_extension_list_parse(struct vrix_stuffer *in, struct vrix_parsed_extensions_list *parsed);
/* Handles a single type out of an already parsed block, for a caller that needs one extension
   ahead of the rest. */
int vrix_extension_process(const struct vrix_extension_type *type, struct vrix_connection *conn,
                           struct vrix_parsed_extensions_list *parsed);
int vrix_extension_list_process(vrix_extension_list_id list_type, struct vrix_connection *conn,
                                struct vrix_parsed_extensions_list *parsed);
/* Starts from the raw stuffer and does not hand back the parsed list; use
   vrix_extension_list_parse and vrix_extension_list_process when the list is needed in between. */
int vrix_extension_list_recv(vrix_extension_list_id list_type, struct vrix_connection *conn,
                             struct vrix_stuffer *in);

/* Generic handlers. */
int vrix_extension_send_noop(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_extension_recv_noop(struct vrix_connection *conn, struct vrix_stuffer *in);
int vrix_extension_send_unimplemented(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_extension_recv_unimplemented(struct vrix_connection *conn, struct vrix_stuffer *in);
bool vrix_extension_always_send(struct vrix_connection *conn);
bool vrix_extension_never_send(struct vrix_connection *conn);
bool vrix_extension_send_if_tls13_connection(struct vrix_connection *conn);
int vrix_extension_error_if_missing(struct vrix_connection *conn);
int vrix_extension_noop_if_missing(struct vrix_connection *conn);
/* Stand-in for the absent-extension handlers the individual extensions will bring. */
int vrix_extension_if_missing_unimplemented(struct vrix_connection *conn);
int vrix_extension_if_missing_unless_quic(struct vrix_connection *conn);

/* The two directions differ in layout: the client offers a list with a length byte, while the
   server answers with a single two-byte version. */
extern const struct vrix_extension_type vrix_client_supported_versions_extension;
extern const struct vrix_extension_type vrix_server_supported_versions_extension;
extern const struct vrix_extension_type vrix_client_supported_groups_extension;
extern const struct vrix_extension_type vrix_client_ec_point_format_extension;
extern const struct vrix_extension_type vrix_server_ec_point_format_extension;
extern const struct vrix_extension_type vrix_client_key_share_extension;
extern const struct vrix_extension_type vrix_server_key_share_extension;
/* Its binders authenticate the ClientHello up to the binder list, so no extension may follow it in
   that message. */
extern const struct vrix_extension_type vrix_client_psk_extension;
extern const struct vrix_extension_type vrix_server_psk_extension;
extern const struct vrix_extension_type vrix_psk_key_exchange_modes_extension;
extern const struct vrix_extension_type vrix_client_server_name_extension;
extern const struct vrix_extension_type vrix_server_server_name_extension;
extern const struct vrix_extension_type vrix_client_alpn_extension;
extern const struct vrix_extension_type vrix_server_alpn_extension;
extern const struct vrix_extension_type vrix_client_max_frag_len_extension;
extern const struct vrix_extension_type vrix_server_max_fragment_length_extension;
/* early_data has three records because it appears in three messages: it is empty in ClientHello
   and EncryptedExtensions, but carries a four-byte size limit in NewSessionTicket. */
extern const struct vrix_extension_type vrix_client_early_data_indication_extension;
extern const struct vrix_extension_type vrix_server_early_data_indication_extension;
extern const struct vrix_extension_type vrix_nst_early_data_indication_extension;
extern const struct vrix_extension_type vrix_client_cookie_extension;
extern const struct vrix_extension_type vrix_server_cookie_extension;
extern const struct vrix_extension_type vrix_client_ems_extension;
extern const struct vrix_extension_type vrix_server_ems_extension;
/* Type 65281 is beyond VRIX_EXTENSION_IANA_TABLE_SIZE, so its id cannot come from a plain table
   index. */
extern const struct vrix_extension_type vrix_client_renegotiation_info_extension;
extern const struct vrix_extension_type vrix_server_renegotiation_info_extension;
extern const struct vrix_extension_type vrix_cert_authorities_extension;
extern const struct vrix_extension_type vrix_client_cert_status_request_extension;
extern const struct vrix_extension_type vrix_server_cert_status_request_extension;
extern const struct vrix_extension_type vrix_cert_status_response_extension;
extern const struct vrix_extension_type vrix_cert_status_extension;
extern const struct vrix_extension_type vrix_client_sct_list_extension;
extern const struct vrix_extension_type vrix_server_sct_list_extension;
extern const struct vrix_extension_type vrix_client_session_ticket_extension;
extern const struct vrix_extension_type vrix_server_session_ticket_extension;
extern const struct vrix_extension_type vrix_client_signature_algorithms_extension;
extern const struct vrix_extension_type vrix_server_signature_algorithms_extension;
extern const struct vrix_extension_type vrix_client_npn_extension;
extern const struct vrix_extension_type vrix_server_npn_extension;
extern const struct vrix_extension_type vrix_quic_transport_parameters_extension;
extern const struct vrix_extension_type vrix_client_pq_kem_extension;

/* supported_versions and ec_point_formats. */
int vrix_connection_get_minimum_supported_version(struct vrix_connection *conn, uint8_t *min_version);
bool vrix_extension_should_send_if_ecc_enabled(struct vrix_connection *conn);
/* The body is a length byte followed by two bytes per version; offering TLS 1.3 and then 1.2 gives
   04 03 04 03 03. */
int vrix_client_supported_versions_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_client_supported_versions_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
int vrix_extensions_client_supported_versions_process(struct vrix_connection *conn, struct vrix_stuffer *in,
                                                      uint8_t *client_version, uint8_t *actual_version);
/* The size shares the int result with the failure value, so check for a negative result before
   adding it to a length. */
int vrix_extensions_client_supported_versions_size(struct vrix_connection *conn);
int vrix_server_supported_versions_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_server_supported_versions_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
int vrix_extensions_server_supported_versions_size(struct vrix_connection *conn);
int vrix_extensions_client_supported_versions_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
int vrix_extensions_server_supported_versions_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
/* The body is a one-byte count and the formats; uncompressed points alone are 01 00. */
int vrix_ec_point_format_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_ec_point_format_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
bool vrix_server_ec_point_format_should_send(struct vrix_connection *conn);

/* supported_groups. */
int vrix_connection_attempt_sideline_to_tls12(struct vrix_connection *conn);
int vrix_client_supported_groups_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_client_supported_groups_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
int vrix_client_supported_groups_if_missing(struct vrix_connection *conn);
/* The wire carries a length in bytes and each group id takes two, so a length of 8 means 4 groups
   and an odd length cannot be valid. */
int vrix_supported_groups_parse_count(struct vrix_stuffer *in, uint16_t *count);
int vrix_recv_client_supported_groups(struct vrix_connection *conn, struct vrix_stuffer *in);

/* server_name and max_fragment_length. */
struct vrix_blob;
bool vrix_client_server_name_should_send(struct vrix_connection *conn);
/* The body wraps the name in a two-byte list length, a type byte (0 for a host name) and a
   two-byte name length, so a 9-byte name takes 14 bytes. */
int vrix_client_server_name_send(struct vrix_connection *conn, struct vrix_stuffer *out);
/* Takes no connection, so it cannot change connection state; the name is returned only through the
   blob. */
int vrix_client_server_name_parse(struct vrix_stuffer *in, struct vrix_blob *name);
int vrix_client_server_name_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
bool vrix_server_name_should_send(struct vrix_connection *conn);
/* The server's reply has an empty body: it acknowledges the name without repeating it. */
int vrix_server_name_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_server_name_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
bool vrix_client_max_frag_len_should_send(struct vrix_connection *conn);
/* The body is one code from 1 to 4, standing for 2^(8 + code) bytes: code 1 is 512 and code 4 is
   4096. */
int vrix_client_max_frag_len_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_client_max_frag_len_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
bool vrix_max_fragment_length_should_send(struct vrix_connection *conn);
/* The reply must repeat the code the client asked for; the protocol gives the server no room to
   choose another size. */
int vrix_max_fragment_length_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_max_fragment_length_recv(struct vrix_connection *conn, struct vrix_stuffer *in);

/* ALPN. */
bool vrix_client_alpn_should_send(struct vrix_connection *conn);
/* Names are listed in order of preference, each with its own length byte, behind a two-byte total:
   offering only h2 gives 00 03 02 68 32. */
int vrix_client_alpn_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_client_alpn_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
bool vrix_server_alpn_should_send(struct vrix_connection *conn);
/* Uses the same list layout as the client, but the protocol requires exactly one name in it. */
int vrix_alpn_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_alpn_recv(struct vrix_connection *conn, struct vrix_stuffer *in);

/* key_share. */
struct vrix_ecc_evp_params;
struct vrix_kem_group_params;
/* Each entry is a two-byte group, a two-byte length and the share, so x25519 takes 36 bytes. A
   two-byte total comes before the entries. */
int vrix_client_key_share_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_client_key_share_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
/* The server sends one bare entry without the leading total, so the client's layout cannot be
   reused for it. */
int vrix_server_key_share_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_server_key_share_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
/* The group has to be settled before the reply is written. When the client supports a common group
   but sent no share for it, TLS 1.3 answers with a HelloRetryRequest. */
int vrix_extensions_server_key_share_select(struct vrix_connection *conn);
/* The parameters must outlive this call: the private halves behind the share are needed again when
   the server's answer arrives. */
int vrix_generate_pq_key_share(struct vrix_stuffer *out, struct vrix_kem_group_params *params);
int vrix_ecdhe_send_public_key(struct vrix_ecc_evp_params *ecc_evp_params, struct vrix_stuffer *out);
int vrix_ecdhe_parameters_send(struct vrix_ecc_evp_params *ecc_evp_params, struct vrix_stuffer *out);
/* A hybrid share joins the ECC and KEM parts with no separator, so fixed sizes decide the split.
   X25519MLKEM768 from a client is 1184 + 32 = 1216 bytes. Which part comes first depends on the
   group. */
int vrix_client_key_share_recv_hybrid_partial_ecc(struct vrix_stuffer *in, struct vrix_kem_group_params *params);
int vrix_server_key_share_recv_hybrid_partial_ecc(struct vrix_stuffer *in, struct vrix_kem_group_params *params);
int vrix_server_key_share_send_hybrid_partial_ecc(struct vrix_stuffer *out, struct vrix_kem_group_params *params);
int vrix_server_key_share_send_check_ecdhe(struct vrix_connection *conn);
int vrix_server_key_share_send_check_pq(struct vrix_connection *conn);
int vrix_extensions_server_key_share_send_size(struct vrix_connection *conn);
int vrix_extensions_client_key_share_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
int vrix_extensions_server_key_share_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
int vrix_extensions_server_key_share_send(struct vrix_connection *conn, struct vrix_stuffer *out);

/* certificate_authorities, status_request and signed_certificate_timestamp. */
#define VRIX_CT_SUPPORT_NONE 0
/* The request itself is an empty extension in the ClientHello; the timestamps travel only in the
   server's answer. */
#define VRIX_CT_SUPPORT_REQUEST 1
struct vrix_config;
/* Works on the config, not on a connection, so the result applies to every connection that uses
   that config. */
int vrix_config_set_cert_authorities_from_trust_store(struct vrix_config *config);
bool vrix_cert_authorities_should_send(struct vrix_connection *conn);
/* The body is a two-byte total followed by DER-encoded names, each with its own two-byte length,
   so it grows with the number of authorities. */
int vrix_cert_authorities_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_cert_authorities_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
bool vrix_client_cert_status_request_should_send(struct vrix_connection *conn);
/* The shortest OCSP request body is 01 00 00 00 00: the status type, then empty responder and
   extension lists. */
int vrix_client_cert_status_request_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_client_cert_status_request_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
bool vrix_server_cert_status_request_should_send(struct vrix_connection *conn);
/* In TLS 1.2 this reply is empty and only announces a CertificateStatus message; in TLS 1.3 the
   OCSP response travels in the extension of a certificate entry. */
int vrix_server_cert_status_request_send(struct vrix_connection *conn, struct vrix_stuffer *out);
bool vrix_cert_status_response_should_send(struct vrix_connection *conn);
int vrix_cert_status_response_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
bool vrix_cert_status_should_send(struct vrix_connection *conn);
int vrix_cert_status_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_cert_status_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
bool vrix_client_sct_list_should_send(struct vrix_connection *conn);
int vrix_client_sct_list_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
bool vrix_server_sct_list_should_send(struct vrix_connection *conn);
int vrix_server_sct_list_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_server_sct_list_recv(struct vrix_connection *conn, struct vrix_stuffer *in);

/* early_data, cookie, extended_master_secret and renegotiation_info. */
bool vrix_client_early_data_indication_should_send(struct vrix_connection *conn);
int vrix_client_early_data_indication_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_client_early_data_indiction_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
/* A client that wants early data must say so in its first ClientHello, so absence is an answer in
   itself. After a HelloRetryRequest the extension may not be sent again. */
int vrix_client_early_data_indication_is_missing(struct vrix_connection *conn);
bool vrix_server_early_data_indication_should_send(struct vrix_connection *conn);
int vrix_server_early_data_indication_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_server_early_data_indication_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
/* A server declines early data by leaving the extension out, so the client can learn of the
   refusal only from its absence. */
int vrix_server_early_data_indication_is_missing(struct vrix_connection *conn);
bool vrix_nst_early_data_indication_should_send(struct vrix_connection *conn);
/* The body is the limit as four bytes, high byte first: 16384 is 00 00 40 00. */
int vrix_nst_early_data_indication_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_nst_early_data_indiction_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
int vrix_nst_early_data_indication_missing(struct vrix_connection *conn);
bool vrix_client_cookie_should_send(struct vrix_connection *conn);
bool vrix_server_cookie_should_send(struct vrix_connection *conn);
/* One sender covers both directions because the body is the same: a two-byte length and the
   cookie, which the client returns unchanged. */
int vrix_cookie_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_client_cookie_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
int vrix_server_cookie_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
bool vrix_psk_key_exchange_modes_should_send(struct vrix_connection *conn);
/* A client offering a PSK must send this too. The body is a length byte and the modes; PSK with
   (EC)DHE alone is 01 01. */
int vrix_psk_key_exchange_modes_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_psk_key_exchange_modes_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
bool vrix_client_ems_should_send(struct vrix_connection *conn);
bool vrix_server_ems_should_send(struct vrix_connection *conn);
int vrix_client_ems_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
int vrix_server_ems_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
/* When a session that used the extended master secret is resumed, the protocol requires the client
   to abort if the server's reply lacks this extension. */
int vrix_server_ems_if_missing(struct vrix_connection *conn);
bool vrix_client_renegotiation_should_send(struct vrix_connection *conn);
int vrix_client_renegotiation_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_client_renegotiation_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
/* Absence alone does not show that the client lacks support: it may signal secure renegotiation
   with a special cipher suite value instead. */
int vrix_client_renegotiation_if_missing(struct vrix_connection *conn);
bool vrix_renegotiation_info_should_send(struct vrix_connection *conn);
/* In a first handshake the body is a single zero byte. On renegotiation the server sends both
   previous verify-data values, 12 + 12 = 24 bytes in TLS 1.2, behind a length byte of 18 hex. */
int vrix_renegotiation_info_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_renegotiation_info_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
int vrix_renegotiation_info_if_missing(struct vrix_connection *conn);
int vrix_recv_server_renegotiation_info_ext(struct vrix_connection *conn, struct vrix_stuffer *extension);
/* session_ticket, signature_algorithms, NPN, QUIC transport parameters and the PQ KEM list. */
bool vrix_client_session_ticket_should_send(struct vrix_connection *conn);
/* An empty body asks for a new ticket, while a filled one offers a ticket for resumption, so both
   forms are valid. */
int vrix_client_session_ticket_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_client_session_ticket_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
bool vrix_session_ticket_should_send(struct vrix_connection *conn);
int vrix_session_ticket_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
int vrix_recv_server_session_ticket_ext(struct vrix_connection *conn, struct vrix_stuffer *extension);
bool vrix_client_signature_algorithms_should_send(struct vrix_connection *conn);
int vrix_client_signature_algorithms_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_client_signature_algorithms_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
int vrix_signature_algorithms_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_signature_algorithms_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
bool vrix_npn_should_send(struct vrix_connection *conn);
int vrix_client_npn_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
bool vrix_server_npn_should_send(struct vrix_connection *conn);
int vrix_server_npn_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_server_npn_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
bool vrix_quic_transport_params_should_send(struct vrix_connection *conn);
/* The body is opaque to TLS: the QUIC layer encodes and interprets it. */
int vrix_quic_transport_params_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_quic_transport_params_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
int vrix_quic_transport_params_if_missing(struct vrix_connection *conn);
bool vrix_client_pq_kem_should_send(struct vrix_connection *conn);
int vrix_client_pq_kem_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_client_pq_kem_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
/* What these extensions ask of the early-data, PSK and ticket-key layers. */
struct vrix_config;
bool vrix_early_data_is_valid_for_connection(struct vrix_connection *conn);
bool vrix_connection_early_data_is_expected(struct vrix_connection *conn);
int vrix_early_data_get_server_max_size(struct vrix_connection *conn, uint32_t *max_early_data_size);
int vrix_connection_set_server_max_early_data_size(struct vrix_connection *conn, uint32_t max_early_data_size);
bool vrix_client_psk_should_send(struct vrix_connection *conn);
int vrix_client_psk_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_client_psk_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
int vrix_client_psk_is_missing(struct vrix_connection *conn);
int vrix_client_psk_recv_identities(struct vrix_connection *conn, struct vrix_stuffer *in);
/* The binder at position n belongs to the identity at position n, so the identities have to be
   read first, and both lists must be equally long. */
int vrix_client_psk_recv_binders(struct vrix_connection *conn, struct vrix_stuffer *in);
bool vrix_server_psk_should_send(struct vrix_connection *conn);
/* The reply is a two-byte, zero-based index into the client's identities, not the identity itself;
   the client must check it against what it offered. */
int vrix_server_psk_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_server_psk_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
int vrix_config_is_encrypt_key_available(struct vrix_config *config);

/* The lists indexed by list id. */
const struct vrix_extension_type_list *vrix_extension_lists_table(void);

#ifdef __cplusplus
}
#endif

#endif
