/*
 * Defines constant records for the TLS extensions, by role, and groups them into a list for each
 * handshake message. The generic send, receive and missing code reads the role, lowest version and
 * handlers from these records, and the order of a list is the order of both writing and
 * processing. Records that share an iana_value share one internal id and thus one bit in each of
 * the connection's request and response sets. That is how a request in one message opens the way
 * for a response in another.
 */
#include "vrix/vrix_extensions.h"

#include <stddef.h>

/* The extension records. Handlers that belong to an individual extension are stand-ins until
 * that extension is built: they send nothing and refuse to parse (pre_shared_key for now). */

const struct vrix_extension_type vrix_client_supported_versions_extension = {
    .iana_value = 43,
    .is_response = 0,
    .minimum_version = 0,
    .send = vrix_client_supported_versions_send,
    .recv = vrix_client_supported_versions_recv,
    .should_send = vrix_extension_send_if_tls13_connection,
    .if_missing = vrix_extension_noop_if_missing,
};

/* Serves all three hello lists a server can send. In the TLS 1.2 list
   vrix_extension_send_if_tls13_connection keeps it out when the connection's version is below
   VRIX_TLS13. The minimum is 0 because a client may still be at a lower version when this
   extension tells it that TLS 1.3 was picked; a higher minimum could make it skip the extension. */
const struct vrix_extension_type vrix_server_supported_versions_extension = {
    .iana_value = 43,
    .is_response = 1,
    .minimum_version = 0,
    .send = vrix_server_supported_versions_send,
    .recv = vrix_server_supported_versions_recv,
    .should_send = vrix_extension_send_if_tls13_connection,
    .if_missing = vrix_extension_noop_if_missing,
};

const struct vrix_extension_type vrix_client_supported_groups_extension = {
    .iana_value = 10,
    .is_response = 0,
    .minimum_version = 0,
    .send = vrix_client_supported_groups_send,
    .recv = vrix_client_supported_groups_recv,
    .should_send = vrix_extension_should_send_if_ecc_enabled,
    .if_missing = vrix_client_supported_groups_if_missing,
};

/* Shares its send and recv functions with the server record below; the two differ in role and in
   when they are sent. */
const struct vrix_extension_type vrix_client_ec_point_format_extension = {
    .iana_value = 11,
    .is_response = 0,
    .minimum_version = 0,
    .send = vrix_ec_point_format_send,
    .recv = vrix_ec_point_format_recv,
    .should_send = vrix_extension_should_send_if_ecc_enabled,
    .if_missing = vrix_extension_noop_if_missing,
};

/* Being a response, it is written only if the client's point formats were received. */
const struct vrix_extension_type vrix_server_ec_point_format_extension = {
    .iana_value = 11,
    .is_response = 1,
    .minimum_version = 0,
    .send = vrix_ec_point_format_send,
    .recv = vrix_ec_point_format_recv,
    .should_send = vrix_server_ec_point_format_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

/* vrix_extension_always_send leaves the version as the only gate: at 34 or above a ClientHello
   carries key shares, at 33 it does not. */
const struct vrix_extension_type vrix_client_key_share_extension = {
    .iana_value = 51,
    .is_response = 0,
    .minimum_version = 34,
    .send = vrix_client_key_share_send,
    .recv = vrix_client_key_share_recv,
    .should_send = vrix_extension_always_send,
    .if_missing = vrix_extension_noop_if_missing,
};

/* Used for both the HelloRetryRequest and the TLS 1.3 ServerHello; vrix_server_key_share_send
   tells them apart and writes a bare group id for the former. */
const struct vrix_extension_type vrix_server_key_share_extension = {
    .iana_value = 51,
    .is_response = 1,
    .minimum_version = 34,
    .send = vrix_server_key_share_send,
    .recv = vrix_server_key_share_recv,
    .should_send = vrix_extension_always_send,
    .if_missing = vrix_extension_noop_if_missing,
};

/* RFC 8446 requires pre_shared_key to be the last extension of a ClientHello, hence its place at
   the end of client_hello_extensions. */
const struct vrix_extension_type vrix_client_psk_extension = {
    .iana_value = 41,
    .is_response = 0,
    .minimum_version = 34,
    .send = vrix_client_psk_send,
    .recv = vrix_client_psk_recv,
    .should_send = vrix_client_psk_should_send,
    .if_missing = vrix_client_psk_is_missing,
};

const struct vrix_extension_type vrix_server_psk_extension = {
    .iana_value = 41,
    .is_response = 1,
    .minimum_version = 34,
    .send = vrix_server_psk_send,
    .recv = vrix_server_psk_recv,
    .should_send = vrix_server_psk_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

/* A request without a response record. It stands ahead of pre_shared_key in the list, so its
   handler runs first even if the peer sent the two the other way round. */
const struct vrix_extension_type vrix_psk_key_exchange_modes_extension = {
    .iana_value = 45,
    .is_response = 0,
    .minimum_version = 34,
    .send = vrix_psk_key_exchange_modes_send,
    .recv = vrix_psk_key_exchange_modes_recv,
    .should_send = vrix_psk_key_exchange_modes_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

/* 0 is the real wire value of server_name, so iana_value cannot use 0 to mean unset. */
const struct vrix_extension_type vrix_client_server_name_extension = {
    .iana_value = 0,
    .is_response = 0,
    .minimum_version = 0,
    .send = vrix_client_server_name_send,
    .recv = vrix_client_server_name_recv,
    .should_send = vrix_client_server_name_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

/* Listed for the TLS 1.2 ServerHello and for the TLS 1.3 EncryptedExtensions, as are the server's
   ALPN and maximum fragment length records. */
const struct vrix_extension_type vrix_server_server_name_extension = {
    .iana_value = 0,
    .is_response = 1,
    .minimum_version = 0,
    .send = vrix_server_name_send,
    .recv = vrix_server_name_recv,
    .should_send = vrix_server_name_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

const struct vrix_extension_type vrix_client_alpn_extension = {
    .iana_value = 16,
    .is_response = 0,
    .minimum_version = 0,
    .send = vrix_client_alpn_send,
    .recv = vrix_client_alpn_recv,
    .should_send = vrix_client_alpn_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

const struct vrix_extension_type vrix_server_alpn_extension = {
    .iana_value = 16,
    .is_response = 1,
    .minimum_version = 0,
    .send = vrix_alpn_send,
    .recv = vrix_alpn_recv,
    .should_send = vrix_server_alpn_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

const struct vrix_extension_type vrix_client_max_frag_len_extension = {
    .iana_value = 1,
    .is_response = 0,
    .minimum_version = 0,
    .send = vrix_client_max_frag_len_send,
    .recv = vrix_client_max_frag_len_recv,
    .should_send = vrix_client_max_frag_len_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

const struct vrix_extension_type vrix_server_max_fragment_length_extension = {
    .iana_value = 1,
    .is_response = 1,
    .minimum_version = 0,
    .send = vrix_max_fragment_length_send,
    .recv = vrix_max_fragment_length_recv,
    .should_send = vrix_max_fragment_length_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

/* Value 42 appears in three messages: here in the ClientHello, then as the answer in
   EncryptedExtensions, and in a session ticket message. With a minimum of 0, any dependence on the
   version rests with the extension's own handlers. */
const struct vrix_extension_type vrix_client_early_data_indication_extension = {
    .iana_value = 42,
    .is_response = 0,
    .minimum_version = 0,
    .send = vrix_client_early_data_indication_send,
    .recv = vrix_client_early_data_indiction_recv,
    .should_send = vrix_client_early_data_indication_should_send,
    .if_missing = vrix_client_early_data_indication_is_missing,
};

const struct vrix_extension_type vrix_server_early_data_indication_extension = {
    .iana_value = 42,
    .is_response = 1,
    .minimum_version = 0,
    .send = vrix_server_early_data_indication_send,
    .recv = vrix_server_early_data_indication_recv,
    .should_send = vrix_server_early_data_indication_should_send,
    .if_missing = vrix_server_early_data_indication_is_missing,
};

/* Sent by the server but marked as a request, since it answers nothing. Sending it therefore sets
   the same sent bit, id 17, that a client sets for its early data offer. */
const struct vrix_extension_type vrix_nst_early_data_indication_extension = {
    .iana_value = 42,
    .is_response = 0,
    .minimum_version = 0,
    .send = vrix_nst_early_data_indication_send,
    .recv = vrix_nst_early_data_indiction_recv,
    .should_send = vrix_nst_early_data_indication_should_send,
    .if_missing = vrix_nst_early_data_indication_missing,
};

/* The roles are turned round here: the server's cookie is the request and the client's echo is the
   response. A server that sent a cookie gets VRIX_ERR_MISSING_EXTENSION if the next ClientHello
   lacks it, while one that sent none passes, because vrix_extension_is_missing returns before the
   handler. */
const struct vrix_extension_type vrix_client_cookie_extension = {
    .iana_value = 44,
    .is_response = 1,
    .minimum_version = 34,
    .send = vrix_cookie_send,
    .recv = vrix_client_cookie_recv,
    .should_send = vrix_client_cookie_should_send,
    .if_missing = vrix_extension_error_if_missing,
};

/* Not a response, so a HelloRetryRequest can carry it without the client having sent a cookie
   first. */
const struct vrix_extension_type vrix_server_cookie_extension = {
    .iana_value = 44,
    .is_response = 0,
    .minimum_version = 34,
    .send = vrix_cookie_send,
    .recv = vrix_server_cookie_recv,
    .should_send = vrix_server_cookie_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

/* The extension has no body, so the whole of it on the wire is 00 17 00 00: type 23 and length 0. */
const struct vrix_extension_type vrix_client_ems_extension = {
    .iana_value = 23,
    .is_response = 0,
    .minimum_version = 0,
    .send = vrix_extension_send_noop,
    .recv = vrix_client_ems_recv,
    .should_send = vrix_client_ems_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

const struct vrix_extension_type vrix_server_ems_extension = {
    .iana_value = 23,
    .is_response = 1,
    .minimum_version = 0,
    .send = vrix_extension_send_noop,
    .recv = vrix_server_ems_recv,
    .should_send = vrix_server_ems_should_send,
    .if_missing = vrix_server_ems_if_missing,
};

const struct vrix_extension_type vrix_client_renegotiation_info_extension = {
    .iana_value = 65281,
    .is_response = 0,
    .minimum_version = 0,
    .send = vrix_client_renegotiation_send,
    .recv = vrix_client_renegotiation_recv,
    .should_send = vrix_client_renegotiation_should_send,
    .if_missing = vrix_client_renegotiation_if_missing,
};

/* Marked as a request although it answers the client. RFC 5746 lets a client signal support with a
   cipher suite value instead of the extension, and a response record would be held back in that
   case because no request bit is set. */
const struct vrix_extension_type vrix_server_renegotiation_info_extension = {
    .iana_value = 65281,
    .is_response = 0,
    .minimum_version = 0,
    .send = vrix_renegotiation_info_send,
    .recv = vrix_renegotiation_info_recv,
    .should_send = vrix_renegotiation_info_should_send,
    .if_missing = vrix_renegotiation_info_if_missing,
};

const struct vrix_extension_type vrix_cert_authorities_extension = {
    .iana_value = 47,
    .is_response = 0,
    .minimum_version = 34,
    .send = vrix_cert_authorities_send,
    .recv = vrix_cert_authorities_recv,
    .should_send = vrix_cert_authorities_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

/* Value 5 has four records. This one is the client's request, which allows the server's answer in
   a TLS 1.2 ServerHello or in a Certificate message. */
const struct vrix_extension_type vrix_client_cert_status_request_extension = {
    .iana_value = 5,
    .is_response = 0,
    .minimum_version = 0,
    .send = vrix_client_cert_status_request_send,
    .recv = vrix_client_cert_status_request_recv,
    .should_send = vrix_client_cert_status_request_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

/* Sent by a server in its CertificateRequest. The receiving client does nothing with the body, but
   vrix_extension_recv still sets the received bit, and without that bit the client could not send
   vrix_cert_status_extension with its own certificate. */
const struct vrix_extension_type vrix_server_cert_status_request_extension = {
    .iana_value = 5,
    .is_response = 0,
    .minimum_version = 0,
    .send = vrix_server_cert_status_request_send,
    .recv = vrix_extension_recv_noop,
    .should_send = vrix_server_cert_status_request_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

/* Only an empty acknowledgement in the TLS 1.2 ServerHello; the status itself travels in a
   separate message. */
const struct vrix_extension_type vrix_cert_status_response_extension = {
    .iana_value = 5,
    .is_response = 1,
    .minimum_version = 0,
    .send = vrix_extension_send_noop,
    .recv = vrix_cert_status_response_recv,
    .should_send = vrix_cert_status_response_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

const struct vrix_extension_type vrix_cert_status_extension = {
    .iana_value = 5,
    .is_response = 1,
    .minimum_version = 0,
    .send = vrix_cert_status_send,
    .recv = vrix_cert_status_recv,
    .should_send = vrix_cert_status_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

/* Sent empty: the client only announces that it accepts the list. */
const struct vrix_extension_type vrix_client_sct_list_extension = {
    .iana_value = 18,
    .is_response = 0,
    .minimum_version = 0,
    .send = vrix_extension_send_noop,
    .recv = vrix_client_sct_list_recv,
    .should_send = vrix_client_sct_list_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

/* One record for two places: the TLS 1.2 ServerHello and the Certificate message. */
const struct vrix_extension_type vrix_server_sct_list_extension = {
    .iana_value = 18,
    .is_response = 1,
    .minimum_version = 0,
    .send = vrix_server_sct_list_send,
    .recv = vrix_server_sct_list_recv,
    .should_send = vrix_server_sct_list_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

const struct vrix_extension_type vrix_client_session_ticket_extension = {
    .iana_value = 35,
    .is_response = 0,
    .minimum_version = 0,
    .send = vrix_client_session_ticket_send,
    .recv = vrix_client_session_ticket_recv,
    .should_send = vrix_client_session_ticket_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

/* Empty on the wire, since the ticket itself follows in its own handshake message. */
const struct vrix_extension_type vrix_server_session_ticket_extension = {
    .iana_value = 35,
    .is_response = 1,
    .minimum_version = 0,
    .send = vrix_extension_send_noop,
    .recv = vrix_session_ticket_recv,
    .should_send = vrix_session_ticket_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

const struct vrix_extension_type vrix_client_signature_algorithms_extension = {
    .iana_value = 13,
    .is_response = 0,
    .minimum_version = 0,
    .send = vrix_client_signature_algorithms_send,
    .recv = vrix_client_signature_algorithms_recv,
    .should_send = vrix_client_signature_algorithms_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

/* The server's list in a CertificateRequest stands on its own and is not a response to the
   client's. RFC 8446 makes it mandatory there, which is why it is always sent and its absence is
   an error. */
const struct vrix_extension_type vrix_server_signature_algorithms_extension = {
    .iana_value = 13,
    .is_response = 0,
    .minimum_version = 0,
    .send = vrix_signature_algorithms_send,
    .recv = vrix_signature_algorithms_recv,
    .should_send = vrix_extension_always_send,
    .if_missing = vrix_extension_error_if_missing,
};

const struct vrix_extension_type vrix_client_npn_extension = {
    .iana_value = 13172,
    .is_response = 0,
    .minimum_version = 0,
    .send = vrix_extension_send_noop,
    .recv = vrix_client_npn_recv,
    .should_send = vrix_npn_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

const struct vrix_extension_type vrix_server_npn_extension = {
    .iana_value = 13172,
    .is_response = 1,
    .minimum_version = 0,
    .send = vrix_server_npn_send,
    .recv = vrix_server_npn_recv,
    .should_send = vrix_server_npn_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

/* One record for both directions. Because it is marked as a request, each side sends its
   parameters without waiting for the other's, in the ClientHello or in EncryptedExtensions. */
const struct vrix_extension_type vrix_quic_transport_parameters_extension = {
    .iana_value = 57,
    .is_response = 0,
    .minimum_version = 34,
    .send = vrix_quic_transport_params_send,
    .recv = vrix_quic_transport_params_recv,
    .should_send = vrix_quic_transport_params_should_send,
    .if_missing = vrix_quic_transport_params_if_missing,
};

const struct vrix_extension_type vrix_client_pq_kem_extension = {
    .iana_value = 65025,
    .is_response = 0,
    .minimum_version = 0,
    .send = vrix_client_pq_kem_send,
    .recv = vrix_client_pq_kem_recv,
    .should_send = vrix_client_pq_kem_should_send,
    .if_missing = vrix_extension_noop_if_missing,
};

/* Order matters. supported_versions comes first because later records are checked against the
   connection's version. supported_groups precedes key_share, whose handler reads the mutually
   supported curves and groups. pre_shared_key has to stay last. */
static const struct vrix_extension_type *const client_hello_extensions[] = {
    &vrix_client_supported_versions_extension,
    &vrix_client_supported_groups_extension,
    &vrix_client_key_share_extension,
    &vrix_client_signature_algorithms_extension,
    &vrix_client_server_name_extension,
    &vrix_client_alpn_extension,
    &vrix_client_npn_extension,
    &vrix_client_cert_status_request_extension,
    &vrix_client_sct_list_extension,
    &vrix_client_max_frag_len_extension,
    &vrix_client_session_ticket_extension,
    &vrix_client_ec_point_format_extension,
    &vrix_client_pq_kem_extension,
    &vrix_client_renegotiation_info_extension,
    &vrix_client_cookie_extension,
    &vrix_quic_transport_parameters_extension,
    &vrix_psk_key_exchange_modes_extension,
    &vrix_client_early_data_indication_extension,
    &vrix_client_ems_extension,
    &vrix_client_psk_extension,
};

static const struct vrix_extension_type *const hello_retry_request_extensions[] = {
    &vrix_server_supported_versions_extension,
    &vrix_server_cookie_extension,
    &vrix_server_key_share_extension,
};

static const struct vrix_extension_type *const tls12_server_hello_extensions[] = {
    &vrix_server_supported_versions_extension,
    &vrix_server_server_name_extension,
    &vrix_server_ec_point_format_extension,
    &vrix_server_renegotiation_info_extension,
    &vrix_server_alpn_extension,
    &vrix_cert_status_response_extension,
    &vrix_server_sct_list_extension,
    &vrix_server_max_fragment_length_extension,
    &vrix_server_session_ticket_extension,
    &vrix_server_ems_extension,
    &vrix_server_npn_extension,
};

static const struct vrix_extension_type *const tls13_server_hello_extensions[] = {
    &vrix_server_supported_versions_extension,
    &vrix_server_key_share_extension,
    &vrix_server_psk_extension,
};

static const struct vrix_extension_type *const encrypted_extensions[] = {
    &vrix_server_server_name_extension,
    &vrix_server_max_fragment_length_extension,
    &vrix_server_alpn_extension,
    &vrix_quic_transport_parameters_extension,
    &vrix_server_early_data_indication_extension,
};

static const struct vrix_extension_type *const cert_req_extensions[] = {
    &vrix_server_signature_algorithms_extension,
    &vrix_server_cert_status_request_extension,
    &vrix_cert_authorities_extension,
};

/* Both entries are responses, so a certificate goes out with an empty block unless the peer asked
   for one of them. */
static const struct vrix_extension_type *const certificate_extensions[] = {
    &vrix_cert_status_extension,
    &vrix_server_sct_list_extension,
};

static const struct vrix_extension_type *const nst_extensions[] = {
    &vrix_nst_early_data_indication_extension,
};

/* The index is the numeric value of vrix_extension_list_id, so rows and ids have to change
   together. Lists 8 and 9 are empty: sending one writes only a length of 0, and processing one
   calls no handler. Counts are taken with sizeof, so adding a record to an array needs no change
   here; the loops use an 8-bit counter, so a list must stay below 256. */
static const struct vrix_extension_type_list extension_lists[VRIX_EXTENSIONS_LIST_COUNT] = {
    [0] = { client_hello_extensions, sizeof(client_hello_extensions) / sizeof(client_hello_extensions[0]) },
    [1] = { hello_retry_request_extensions, sizeof(hello_retry_request_extensions) / sizeof(hello_retry_request_extensions[0]) },
    [2] = { tls12_server_hello_extensions, sizeof(tls12_server_hello_extensions) / sizeof(tls12_server_hello_extensions[0]) },
    [3] = { tls13_server_hello_extensions, sizeof(tls13_server_hello_extensions) / sizeof(tls13_server_hello_extensions[0]) },
    [4] = { encrypted_extensions, sizeof(encrypted_extensions) / sizeof(encrypted_extensions[0]) },
    [5] = { cert_req_extensions, sizeof(cert_req_extensions) / sizeof(cert_req_extensions[0]) },
    [6] = { certificate_extensions, sizeof(certificate_extensions) / sizeof(certificate_extensions[0]) },
    [7] = { nst_extensions, sizeof(nst_extensions) / sizeof(nst_extensions[0]) },
    [8] = { NULL, 0 },
    [9] = { NULL, 0 },
};

const struct vrix_extension_type_list *vrix_extension_lists_table(void)
{
    return extension_lists;
}
