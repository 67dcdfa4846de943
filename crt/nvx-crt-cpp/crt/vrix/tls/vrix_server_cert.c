/* The server's Certificate message and the CertificateRequest in its TLS 1.2 and TLS 1.3 forms,
 * with the client's choice of the chain it answers with. */
#include <string.h>

#include "vrix/vrix_certificate.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake_messages.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_pkey.h"

/* Carries certificates through the handshake for both ends: the server writes its chain and its
   request, and the client checks that chain and picks its own. The senders and receivers work on
   conn->handshake.io and leave their results in conn->handshake_params for later steps. Both
   request receivers finish in vrix_set_cert_chain_as_client, so whatever that choice depends on
   must be read before the call. When an application callback makes the choice, it gets a request
   object and walks the authority names with the list functions at the end. */
const uint8_t vrix_cert_type_preference_list[2] = { VRIX_CERT_TYPE_RSA_SIGN, VRIX_CERT_TYPE_ECDSA_SIGN };
/* Adds DSS between the two types above, for peers that expect to see it. Offering it does not make
   it usable: vrix_cert_req_recv counts RSA and ECDSA alone. */
const uint8_t vrix_cert_type_preference_list_legacy_dss[3] = { VRIX_CERT_TYPE_RSA_SIGN, VRIX_CERT_TYPE_DSS_SIGN,
                                                              VRIX_CERT_TYPE_ECDSA_SIGN };

int vrix_x509_validator_validate_cert_chain(struct vrix_x509_validator *validator, struct vrix_connection *conn,
                                            uint8_t *cert_chain_in, uint32_t cert_chain_len,
                                            vrix_pkey_type *pkey_type, struct vrix_pkey *public_key_out);

/* The chain must have been chosen before this runs; with none set, the send fails instead of
   writing an empty list. */
int vrix_server_cert_send(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    struct vrix_cert_chain_and_key *chain = conn->handshake_params.our_chain_and_key;
    VRIX_ENSURE(chain != NULL, VRIX_ERR_CERT_TYPE_UNSUPPORTED);
    /* A TLS 1.3 Certificate opens with a request context. It is empty for a server's certificate,
       so one zero length byte is enough, and read_server_chain refuses other values. */
    if (conn->actual_protocol_version >= VRIX_TLS13) {
        VRIX_GUARD(vrix_stuffer_write_uint8(&conn->handshake.io, 0));
    }
    return vrix_send_cert_chain(conn, &conn->handshake.io, chain);
}

/* Whether a certificate key can serve the negotiated suite's authentication. */
static int cert_type_valid_for_auth(struct vrix_connection *conn, vrix_pkey_type type)
{
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    vrix_authentication_method method;
    switch (type) {
    /* Both RSA key kinds count as RSA authentication. A type outside these cases fails before the
       suite is compared. */
    case VRIX_PKEY_TYPE_RSA:
    case VRIX_PKEY_TYPE_RSA_PSS:
        method = VRIX_AUTHENTICATION_RSA;
        break;
    case VRIX_PKEY_TYPE_ECDSA:
        method = VRIX_AUTHENTICATION_ECDSA;
        break;
    default:
        VRIX_BAIL(VRIX_ERR_CERT_TYPE_UNSUPPORTED);
    }
    /* A TLS 1.3 suite does not name an authentication method, so a key mapped above passes. An
       older suite must match exactly: an ECDSA key under an RSA suite is refused. */
    const vrix_authentication_method suite_method = conn->secure->cipher_suite->auth_method;
    VRIX_ENSURE(suite_method == VRIX_AUTHENTICATION_METHOD_TLS13 || suite_method == method,
                VRIX_ERR_CERT_TYPE_UNSUPPORTED);
    return 0;
}

/* Advances the caller's stuffer and fills the caller's key, even when a later step fails, so the
   caller has to discard both on error. */
static int read_server_chain(struct vrix_connection *conn, struct vrix_stuffer *in, struct vrix_pkey *key)
{
    if (conn->actual_protocol_version >= VRIX_TLS13) {
        uint8_t context_len = 0;
        VRIX_ENSURE(vrix_stuffer_read_uint8(in, &context_len) == 0, VRIX_ERR_BAD_MESSAGE);
        VRIX_ENSURE(context_len == 0, VRIX_ERR_BAD_MESSAGE);
    }
    /* With a total of 500, exactly 500 bytes must remain after the 3-byte length; 499 or 501 fail.
       The minimum of 3 is the length prefix that even a single entry needs. */
    uint32_t total = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint24(in, &total) == 0, VRIX_ERR_BAD_MESSAGE);
    /* The list fills the message. */
    VRIX_ENSURE(total >= 3 && total == vrix_stuffer_data_available(in), VRIX_ERR_BAD_MESSAGE);
    uint8_t *chain = vrix_stuffer_raw_read(in, total);
    VRIX_ENSURE_REF(chain);
    vrix_pkey_type type = VRIX_PKEY_TYPE_UNKNOWN;
    /* Validation comes first because it yields the key and its type; the suite check and the key
       setup both depend on that type. */
    VRIX_GUARD(vrix_x509_validator_validate_cert_chain(&conn->x509_validator, conn, chain, total, &type, key));
    VRIX_GUARD(cert_type_valid_for_auth(conn, type));
    VRIX_GUARD(vrix_pkey_setup_for_type(key, type));
    return 0;
}

/* Works on a local stuffer and a local key and commits them together at the end, so after a
   failure the connection still has its old key and its old read position. The validator is passed
   by pointer and does keep its progress between calls. */
int vrix_server_cert_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* Read through a copy: a validation that blocks reads the message again from its start. */
    struct vrix_stuffer in = conn->handshake.io;
    struct vrix_pkey key = { 0 };
    VRIX_GUARD(vrix_pkey_zero_init(&key));
    if (read_server_chain(conn, &in, &key) < 0) {
        /* Freeing may overwrite vrix_errno, and the caller needs the first error, for example to
           tell a blocked validation from a bad certificate. */
        int saved = vrix_errno;
        vrix_pkey_free(&key);
        vrix_errno = saved;
        return -1;
    }
    /* The old key is released before the struct assignment overwrites it. Ownership of the new one
       then moves to the connection, which is why the local key is not freed on success. */
    vrix_pkey_free(&conn->handshake_params.server_public_key);
    conn->handshake_params.server_public_key = key;
    conn->handshake.io = in;
    return 0;
}

/* The configured certificate authorities, as a 2-byte length and the DER names. */
static int write_cert_authorities(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE(conn->mode == VRIX_SERVER, VRIX_ERR_SAFETY);
    VRIX_ENSURE_REF(conn->config);
    const struct vrix_blob *list = &conn->config->cert_authorities;
    /* The length field has 16 bits, so 65535 bytes is the largest list that fits. An empty list
       still sends its two length bytes. */
    VRIX_ENSURE(list->size <= UINT16_MAX, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_stuffer_write_uint16(out, (uint16_t) list->size));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, list->data, list->size));
    return 0;
}

/* Writes the fields in the order vrix_cert_req_recv reads them: types, signature algorithms for
   TLS 1.2, then authorities. */
int vrix_cert_req_send(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    struct vrix_stuffer *out = &conn->handshake.io;
    const uint8_t *types = vrix_cert_type_preference_list;
    uint8_t count = sizeof(vrix_cert_type_preference_list);
    if (conn->config->cert_req_dss_legacy_compat_enabled) {
        types = vrix_cert_type_preference_list_legacy_dss;
        count = sizeof(vrix_cert_type_preference_list_legacy_dss);
    }
    VRIX_GUARD(vrix_stuffer_write_uint8(out, count));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, types, count));
    /* Earlier versions have no such field. The receiver makes the same version test; if the two
       differed, it would take the algorithm list for the authorities length. */
    if (conn->actual_protocol_version == VRIX_TLS12) {
        VRIX_GUARD(vrix_signature_algorithms_supported_list_send(conn, out));
    }
    return write_cert_authorities(conn, out);
}

/* An empty request context followed by extensions; the certificate types and the authorities field
   of the older form are not written. */
int vrix_tls13_cert_req_send(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_stuffer_write_uint8(&conn->handshake.io, 0));
    return vrix_extension_list_send(VRIX_EXTENSIONS_CERT_REQ, conn, &conn->handshake.io);
}

int vrix_cert_req_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    VRIX_ENSURE(conn->mode == VRIX_CLIENT, VRIX_ERR_SAFETY);
    struct vrix_stuffer *in = &conn->handshake.io;

    uint8_t count = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint8(in, &count) == 0, VRIX_ERR_NULL);
    const uint8_t *types = vrix_stuffer_raw_read(in, count);
    VRIX_ENSURE(types != NULL || count == 0, VRIX_ERR_NULL);
    bool usable = false;
    /* One usable type is enough: DSS with ECDSA passes, DSS alone fails. A count of zero skips the
       loop and fails as well. */
    for (uint8_t i = 0; i < count; i++) {
        usable = usable || types[i] == VRIX_CERT_TYPE_RSA_SIGN || types[i] == VRIX_CERT_TYPE_ECDSA_SIGN;
    }
    VRIX_ENSURE(usable, VRIX_ERR_CERT_TYPE_UNSUPPORTED);

    if (conn->actual_protocol_version == VRIX_TLS12) {
        VRIX_GUARD(vrix_recv_supported_sig_scheme_list(in, &conn->handshake_params.peer_sig_scheme_list));
    }

    uint16_t authorities_len = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint16(in, &authorities_len) == 0, VRIX_ERR_BAD_MESSAGE);
    /* Tested before the buffer is resized, so a length larger than the message never leads to an
       allocation. */
    VRIX_ENSURE(vrix_stuffer_data_available(in) >= authorities_len, VRIX_ERR_BAD_MESSAGE);
    if (conn->config->cert_request_cb == NULL) {
        VRIX_GUARD(vrix_stuffer_skip_read(in, authorities_len));
    } else {
        /* Kept for the application's callback. */
        VRIX_GUARD(vrix_realloc(&conn->cert_authorities, authorities_len));
        /* The callback sees this whole blob as its list, so its size must equal the names just
           received. */
        VRIX_ENSURE(conn->cert_authorities.size == authorities_len, VRIX_ERR_SAFETY);
        VRIX_GUARD(vrix_stuffer_read_bytes(in, conn->cert_authorities.data, authorities_len));
    }
    return vrix_set_cert_chain_as_client(conn);
}

/* The extensions are handled before the chain is chosen, since they take the place of the fixed
   fields of the TLS 1.2 form. */
int vrix_tls13_cert_req_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    struct vrix_stuffer *in = &conn->handshake.io;
    uint8_t context_len = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint8(in, &context_len) == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(context_len == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_GUARD(vrix_extension_list_recv(VRIX_EXTENSIONS_CERT_REQ, conn, in));
    return vrix_set_cert_chain_as_client(conn);
}

/* The count of default certificates is tested before the callback, so a configuration without one
   sends no certificate and its callback is not called. */
int vrix_set_cert_chain_as_client(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    struct vrix_config *config = conn->config;
    if (vrix_config_get_num_default_certs(config) <= 0) {
        /* No certificate: the client answers with an empty list. */
        return 0;
    }
    struct vrix_cert_chain_and_key *chain = NULL;
    if (config->cert_request_cb != NULL) {
        /* The request lives on this stack frame: the callback must not keep it or its authority
           list after returning. */
        struct vrix_certificate_request request = { 0 };
        struct vrix_blob authorities = conn->cert_authorities;
        VRIX_GUARD(vrix_stuffer_init_written(&request.ca_list.contents, &authorities));
        /* Converted through a generic function pointer type and called as
           vrix_cert_request_callback, so the registered function must have exactly that signature. */
        vrix_cert_request_callback callback = (vrix_cert_request_callback) (void (*)(void)) config->cert_request_cb;
        VRIX_ENSURE(callback(conn, config->cert_request_cb_ctx, &request) == 0, VRIX_ERR_CANCELLED);
        /* A callback that returns 0 without setting a chain is an error, not a way to answer with
           an empty list. */
        VRIX_ENSURE(request.cert_chain != NULL, VRIX_ERR_NO_CERT_FOUND);
        chain = request.cert_chain;
    } else {
        chain = vrix_config_get_single_default_cert(config);
        VRIX_ENSURE_REF(chain);
    }
    /* The range test relies on the order of the key type enumerators; a type placed outside RSA to
       MLDSA would be refused. */
    int type = vrix_cert_chain_and_key_get_pkey_type(chain);
    VRIX_ENSURE(type >= VRIX_PKEY_TYPE_RSA && type <= VRIX_PKEY_TYPE_MLDSA, VRIX_ERR_CERT_TYPE_UNSUPPORTED);
    /* Stored before the selection below, which receives just the connection and can learn of the
       choice only from there. The pointer is kept as it is, so the chain must outlive the
       handshake's use of it. */
    conn->handshake_params.our_chain_and_key = chain;
    conn->handshake_params.client_cert_pkey_type = type;
    return vrix_signature_algorithm_select(conn);
}

/* The result points into the request and shares its lifetime. The error is raised by hand because
   the function returns a pointer, not an int status. */
struct vrix_certificate_authority_list *vrix_certificate_request_get_ca_list(struct vrix_certificate_request *request)
{
    if (request == NULL) {
        vrix_raise_at(VRIX_ERR_INVALID_ARGUMENT, VRIX_LOCATION);
        return NULL;
    }
    return &request->ca_list;
}

/* Keeps the pointer without taking a copy; a second call replaces the first choice. */
int vrix_certificate_request_set_certificate(struct vrix_certificate_request *request,
                                             struct vrix_cert_chain_and_key *chain)
{
    VRIX_ENSURE(request != NULL, VRIX_ERR_INVALID_ARGUMENT);
    VRIX_ENSURE(chain != NULL, VRIX_ERR_INVALID_ARGUMENT);
    request->cert_chain = chain;
    return 0;
}

/* A NULL list counts as exhausted and raises no error. */
bool vrix_certificate_authority_list_has_next(struct vrix_certificate_authority_list *list)
{
    return list != NULL && vrix_stuffer_data_available(&list->contents) > 0;
}

/* Each entry is a 2-byte length and a name: 00 03 and three bytes give length 3 and move the
   cursor by 5. An empty name is refused, and the outputs are set only on success. */
int vrix_certificate_authority_list_read_next(struct vrix_certificate_authority_list *list, uint8_t **name,
                                              uint16_t *length)
{
    uint16_t size = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint16(&list->contents, &size) == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(size > 0, VRIX_ERR_BAD_MESSAGE);
    uint8_t *data = vrix_stuffer_raw_read(&list->contents, size);
    VRIX_ENSURE(data != NULL, VRIX_ERR_BAD_MESSAGE);
    *name = data;
    *length = size;
    return 0;
}

/* Clears the outputs first, so a failed call leaves NULL and 0. Reading past the end gives an
   invalid argument error, while a damaged entry gives a bad message error; callers should loop on
   has_next. */
int vrix_certificate_authority_list_next(struct vrix_certificate_authority_list *list, uint8_t **name,
                                         uint16_t *length)
{
    VRIX_ENSURE(list != NULL && name != NULL && length != NULL, VRIX_ERR_INVALID_ARGUMENT);
    *name = NULL;
    *length = 0;
    VRIX_ENSURE(vrix_certificate_authority_list_has_next(list), VRIX_ERR_INVALID_ARGUMENT);
    return vrix_certificate_authority_list_read_next(list, name, length);
}

/* Lets a callback walk the names a second time, such as once per candidate chain. */
int vrix_certificate_authority_list_reread(struct vrix_certificate_authority_list *list)
{
    VRIX_ENSURE(list != NULL, VRIX_ERR_INVALID_ARGUMENT);
    return vrix_stuffer_reread(&list->contents);
}
