/*
 * Moves certificate-related data between the wire and the connection, its config and its
 * certificate chain. The list of authorities is built ahead of time from the trust store's subject
 * names and later sent as stored. Stapling turns on conn->status_type: the server sets it on
 * reading the client's request, the client on the server's acknowledgement or on the response
 * itself. A received response is stored first and then checked by the validator. Timestamps follow
 * the same pattern of request and answer through conn->ct_level_requested.
 */
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "vrix/vrix_certificate.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_stuffer.h"
#include "vrix/vrix_x509_validator.h"

#include <string.h>

/* The extensions that travel with certificates: certificate_authorities, status_request (OCSP
 * stapling) and signed_certificate_timestamp. */

#define STATUS_TYPE_OCSP 1
/* The most subject-name bytes (with their 2-byte lengths) a CertificateRequest may carry. */
#define CERT_AUTHORITIES_MAX_SIZE 20000

/* Appends one entry for each certificate in the store: its DER subject name behind a two-byte
   length. The result is the list without its outer total, which the sender adds. Store objects
   that are not certificates, such as revocation lists, are skipped. After a failure out may hold
   part of a list, and the caller must discard it. */
static int build_cert_authorities(X509_STORE *store, struct vrix_stuffer *out)
{
    STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(store);
    VRIX_ENSURE(objects != NULL, VRIX_ERR_INTERNAL_LIBCRYPTO_ERROR);
    int count = (int) sk_X509_OBJECT_num(objects);
    VRIX_ENSURE(count >= 0, VRIX_ERR_INTERNAL_LIBCRYPTO_ERROR);
    for (int i = 0; i < count; i++) {
        X509_OBJECT *object = sk_X509_OBJECT_value(objects, (size_t) i);
        VRIX_ENSURE(object != NULL, VRIX_ERR_INTERNAL_LIBCRYPTO_ERROR);
        if (X509_OBJECT_get_type(object) != X509_LU_X509) {
            continue;
        }
        X509 *cert = X509_OBJECT_get0_X509(object);
        VRIX_ENSURE(cert != NULL, VRIX_ERR_INTERNAL_LIBCRYPTO_ERROR);
        X509_NAME *subject = X509_get_subject_name(cert);
        VRIX_ENSURE(subject != NULL, VRIX_ERR_INTERNAL_LIBCRYPTO_ERROR);
        const uint8_t *der = NULL;
        size_t der_length = 0;
        /* The upper bound keeps the cast to uint16_t exact, so the written length matches the
           bytes that follow it. */
        VRIX_ENSURE(X509_NAME_get0_der(subject, &der, &der_length) == 1 && der != NULL && der_length <= UINT16_MAX,
                    VRIX_ERR_INTERNAL_LIBCRYPTO_ERROR);
        VRIX_GUARD(vrix_stuffer_write_uint16(out, (uint16_t) der_length));
        VRIX_GUARD(vrix_stuffer_write_bytes(out, der, (uint32_t) der_length));
        /* Out starts empty, so its write cursor is the size of the list so far, length bytes
           included. The test follows the write: exactly 20000 bytes pass, 20001 do not. The limit
           also keeps the list within the 65535 that the sender can announce. */
        VRIX_ENSURE(out->write_cursor <= CERT_AUTHORITIES_MAX_SIZE, VRIX_ERR_TOO_MANY_CAS);
    }
    return 0;
}

/* The old list is released only once the new one is fully built, so an error while walking the
   store leaves it in place. Without a trust store nothing changes and the call succeeds. A store
   with no certificates releases the old list and allocates no new one. If the allocation fails,
   the old list is already gone. */
int vrix_config_set_cert_authorities_from_trust_store(struct vrix_config *config)
{
    VRIX_ENSURE_REF(config);
    /* The system's anchors would make a list too long to be useful, and not one the operator chose. */
    VRIX_ENSURE(!config->trust_store.loaded_system_certs, VRIX_ERR_INVALID_STATE);
    X509_STORE *store = config->trust_store.trust_store;
    if (store == NULL) {
        return 0;
    }
    struct vrix_stuffer out = { 0 };
    VRIX_GUARD(vrix_stuffer_growable_alloc(&out, 256));
    int rc = build_cert_authorities(store, &out);
    if (rc == 0) {
        rc = vrix_free(&config->cert_authorities);
    }
    if (rc == 0 && out.write_cursor > 0) {
        rc = vrix_alloc(&config->cert_authorities, out.write_cursor);
        if (rc == 0) {
            memcpy(config->cert_authorities.data, out.blob.data, out.write_cursor);
        }
    }
    /* The temporary stuffer is freed on success and on failure alike. Freeing may change
       vrix_errno, so the first error is saved and put back; a failed free is reported only when
       everything before it succeeded. */
    int error = vrix_errno;
    if (vrix_stuffer_free(&out) < 0 && rc == 0) {
        return -1;
    }
    vrix_errno = rc < 0 ? error : vrix_errno;
    return rc;
}

bool vrix_cert_authorities_should_send(struct vrix_connection *conn)
{
    return conn != NULL && conn->config != NULL && conn->config->cert_authorities.size > 0;
}

int vrix_cert_authorities_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE_REF(conn->config);
    VRIX_ENSURE(conn->mode == VRIX_SERVER, VRIX_ERR_SAFETY);
    const struct vrix_blob *list = &conn->config->cert_authorities;
    VRIX_ENSURE(list->size <= UINT16_MAX, VRIX_ERR_SAFETY);
    /* The entries carry their own lengths already, so only the total is added: a single name of
       100 bytes is stored as 102 bytes and announced as 102. */
    VRIX_GUARD(vrix_stuffer_write_uint16(out, (uint16_t) list->size));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, list->data, list->size));
    return 0;
}

int vrix_cert_authorities_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    /* Only a client that chooses its certificate in a callback has a use for the list. */
    if (conn->mode != VRIX_CLIENT || conn->config == NULL || conn->config->cert_request_cb == NULL) {
        return 0;
    }
    uint16_t length = 0;
    VRIX_GUARD(vrix_stuffer_read_uint16(in, &length));
    uint32_t available = vrix_stuffer_data_available(in);
    /* The list must fill the rest of the extension exactly, which lets the allocation and the copy
       below use available in place of length. */
    VRIX_ENSURE(available == length, VRIX_ERR_SAFETY);
    /* A list kept from before is released even when the new one is empty, so stale authorities do
       not outlive this message. */
    VRIX_GUARD(vrix_free(&conn->cert_authorities));
    if (available > 0) {
        VRIX_GUARD(vrix_alloc(&conn->cert_authorities, available));
        VRIX_GUARD(vrix_stuffer_read_bytes(in, conn->cert_authorities.data, available));
    }
    return 0;
}

/* status_request in the ClientHello. */

bool vrix_client_cert_status_request_should_send(struct vrix_connection *conn)
{
    return conn != NULL && conn->request_ocsp_status;
}

int vrix_client_cert_status_request_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    /* OCSP, no responder ids, no request extensions. */
    VRIX_GUARD(vrix_stuffer_write_uint8(out, STATUS_TYPE_OCSP));
    VRIX_GUARD(vrix_stuffer_write_uint16(out, 0));
    VRIX_GUARD(vrix_stuffer_write_uint16(out, 0));
    return 0;
}

int vrix_client_cert_status_request_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    /* A full request takes at least 5 bytes: one for the type and two for each of the two lengths,
       as the client's sender writes it. Anything of 4 bytes or fewer is ignored instead of failing
       the handshake. Of a longer body only the type is read. */
    if (vrix_stuffer_data_available(in) <= 4) {
        return 0;
    }
    uint8_t type = 0;
    VRIX_GUARD(vrix_stuffer_read_uint8(in, &type));
    if (type == STATUS_TYPE_OCSP) {
        conn->status_type = STATUS_TYPE_OCSP;
    }
    return 0;
}

/* status_request in a TLS 1.3 CertificateRequest: asked for, never acted on when received. */

bool vrix_server_cert_status_request_should_send(struct vrix_connection *conn)
{
    return conn != NULL && conn->request_ocsp_status;
}

/* The request has an empty body in this message, so its presence alone asks for the response. */
int vrix_server_cert_status_request_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    return 0;
}

/* The answer depends on the chain picked for this handshake, so it is false until
   our_chain_and_key has been set. */
static bool chain_has_ocsp_response(const struct vrix_connection *conn)
{
    const struct vrix_cert_chain_and_key *chain = conn->handshake_params.our_chain_and_key;
    return chain != NULL && chain->ocsp_status.size > 0;
}

/* The empty acknowledgement in a ServerHello below TLS 1.3. */

bool vrix_cert_status_response_should_send(struct vrix_connection *conn)
{
    /* status_type is set on the server when the client's request is read, so the acknowledgement
       goes only to a client that asked, and only when there is a response to staple. */
    return conn != NULL && conn->mode == VRIX_SERVER && conn->status_type == STATUS_TYPE_OCSP
           && chain_has_ocsp_response(conn);
}

int vrix_cert_status_response_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    /* The response itself follows in the CertificateStatus message: the extension is empty. */
    VRIX_ENSURE(vrix_stuffer_data_available(in) == 0, VRIX_ERR_BAD_MESSAGE);
    conn->status_type = STATUS_TYPE_OCSP;
    return 0;
}

/* The stapled response in the first TLS 1.3 Certificate entry. */

bool vrix_cert_status_should_send(struct vrix_connection *conn)
{
    return conn != NULL && chain_has_ocsp_response(conn);
}

int vrix_cert_status_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    const struct vrix_cert_chain_and_key *chain = conn->handshake_params.our_chain_and_key;
    VRIX_ENSURE_REF(chain);
    const struct vrix_blob *response = &chain->ocsp_status;
    /* The length field has three bytes, so 16777215 is the largest size it can express. */
    VRIX_ENSURE(response->size <= 0xFFFFFF, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_stuffer_write_uint8(out, STATUS_TYPE_OCSP));
    VRIX_GUARD(vrix_stuffer_write_uint24(out, response->size));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, response->data, response->size));
    return 0;
}

/* A stapled response stands only once the validator has checked it against the chain it has
 * just verified; with the check off the validator lets any bytes through. */
static int check_stapled_response(struct vrix_connection *conn)
{
    return vrix_x509_validator_validate_cert_stapled_ocsp_response(&conn->x509_validator, conn,
                                                                   conn->status_response.data,
                                                                   conn->status_response.size);
}

int vrix_cert_status_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    uint8_t type = 0;
    VRIX_GUARD(vrix_stuffer_read_uint8(in, &type));
    /* Another status type is skipped without an error, and a response stored earlier stays as it
       is. */
    if (type != STATUS_TYPE_OCSP) {
        return 0;
    }
    /* On a server this field records whether the client asked for stapling. A response that
       arrives with a client's certificate must not overwrite that record. */
    if (conn->mode == VRIX_CLIENT) {
        conn->status_type = STATUS_TYPE_OCSP;
    }
    uint32_t length = 0;
    VRIX_GUARD(vrix_stuffer_read_uint24(in, &length));
    VRIX_ENSURE(length <= vrix_stuffer_data_available(in), VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_free(&conn->status_response));
    if (length > 0) {
        VRIX_GUARD(vrix_alloc(&conn->status_response, length));
        VRIX_GUARD(vrix_stuffer_read_bytes(in, conn->status_response.data, length));
    }
    /* The bytes must be stored first, because the check reads them from conn->status_response. An
       empty response goes through the check too. When the validator refuses, this call fails but
       the blob stays on the connection. */
    VRIX_GUARD(check_stapled_response(conn));
    return 0;
}

/* signed_certificate_timestamp. */

bool vrix_client_sct_list_should_send(struct vrix_connection *conn)
{
    return conn != NULL && conn->config != NULL && conn->config->ct_type != VRIX_CT_SUPPORT_NONE;
}

int vrix_client_sct_list_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    (void) in;
    /* The presence of the extension is the whole request. vrix_server_sct_list_should_send later
       compares against this same value. */
    conn->ct_level_requested = VRIX_CT_SUPPORT_REQUEST;
    return 0;
}

bool vrix_server_sct_list_should_send(struct vrix_connection *conn)
{
    if (conn == NULL || conn->mode != VRIX_SERVER || conn->ct_level_requested != VRIX_CT_SUPPORT_REQUEST) {
        return false;
    }
    const struct vrix_cert_chain_and_key *chain = conn->handshake_params.our_chain_and_key;
    return chain != NULL && chain->sct_list.size > 0;
}

int vrix_server_sct_list_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    const struct vrix_cert_chain_and_key *chain = conn->handshake_params.our_chain_and_key;
    VRIX_ENSURE_REF(chain);
    /* No length is added here, so sct_list has to hold the complete extension body already. */
    VRIX_GUARD(vrix_stuffer_write_bytes(out, chain->sct_list.data, chain->sct_list.size));
    return 0;
}

int vrix_server_sct_list_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    uint32_t length = vrix_stuffer_data_available(in);
    /* An empty list is a malformed answer. */
    VRIX_ENSURE(length > 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_GUARD(vrix_free(&conn->ct_response));
    /* The list is kept whole and unparsed, so a later reader finds its inner lengths still in
       place. */
    VRIX_GUARD(vrix_alloc(&conn->ct_response, length));
    VRIX_GUARD(vrix_stuffer_read_bytes(in, conn->ct_response.data, length));
    return 0;
}
