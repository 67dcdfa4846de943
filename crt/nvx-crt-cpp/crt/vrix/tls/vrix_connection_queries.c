/*
 * Answers questions about a connection: which policy and preference lists apply, what was
 * negotiated, and what the peer sent. Settings resolve from the connection's own override first
 * and then from its config, and the cipher, KEM, signature and curve lists share one policy
 * lookup. The negotiation getters read handshake state as it stands, so answers can change while
 * the handshake advances; two of them parse a ClientHello extension on demand. Many results are
 * pointers into the connection or its config, whereas the peer chain getter builds new certificate
 * nodes in a chain the caller supplies.
 */
#include <openssl/mem.h>
#include <openssl/x509.h>
#include <string.h>

#include "vrix/vrix_certificate.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_kex.h"
#include "vrix/vrix_libcrypto.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_signature_scheme.h"

/* ---- preference resolution ---- */

int vrix_connection_get_security_policy(struct vrix_connection *conn,
                                        const struct vrix_security_policy **security_policy)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    VRIX_ENSURE_REF(security_policy);
    /* The override wins without the config's policy being examined, so a config that has none is
       accepted in that case. The config itself must exist either way, because it is checked above. */
    if (conn->security_policy_override != NULL) {
        *security_policy = conn->security_policy_override;
    } else {
        VRIX_ENSURE(conn->config->security_policy != NULL, VRIX_ERR_INVALID_SECURITY_POLICY);
        *security_policy = conn->config->security_policy;
    }
    return 0;
}

/* Resolves the policy and hands back one of its lists; a policy that cannot be resolved is
 * reported with the list's own code. */
static int policy_for_list(struct vrix_connection *conn, const void *out, int missing_policy_error,
                           const struct vrix_security_policy **policy)
{
    VRIX_ENSURE_REF(conn);
    /* Only tested for NULL, hence the untyped pointer: each getter passes its own differently
       typed out parameter and fills it after this returns. */
    VRIX_ENSURE_REF(out);
    if (vrix_connection_get_security_policy(conn, policy) < 0) {
        VRIX_BAIL(missing_policy_error);
    }
    return 0;
}

int vrix_connection_get_cipher_preferences(struct vrix_connection *conn,
                                           const struct vrix_cipher_preferences **preferences)
{
    const struct vrix_security_policy *policy = NULL;
    VRIX_GUARD(policy_for_list(conn, preferences, VRIX_ERR_INVALID_CIPHER_PREFERENCES, &policy));
    /* A resolved policy can still lack a cipher list. That is caught here, apart from the
       list-specific code, which covers only a failed policy lookup. */
    VRIX_ENSURE_REF(policy->cipher_preferences);
    *preferences = policy->cipher_preferences;
    return 0;
}

int vrix_connection_get_kem_preferences(struct vrix_connection *conn,
                                        const struct vrix_kem_preferences **preferences)
{
    const struct vrix_security_policy *policy = NULL;
    VRIX_GUARD(policy_for_list(conn, preferences, VRIX_ERR_INVALID_KEM_PREFERENCES, &policy));
    VRIX_ENSURE_REF(policy->kem_preferences);
    *preferences = policy->kem_preferences;
    return 0;
}

int vrix_connection_get_signature_preferences(struct vrix_connection *conn,
                                              const struct vrix_signature_preferences **preferences)
{
    const struct vrix_security_policy *policy = NULL;
    VRIX_GUARD(policy_for_list(conn, preferences, VRIX_ERR_INVALID_SIGNATURE_ALGORITHMS_PREFERENCES, &policy));
    VRIX_ENSURE_REF(policy->signature_preferences);
    *preferences = policy->signature_preferences;
    return 0;
}

int vrix_connection_get_ecc_preferences(struct vrix_connection *conn,
                                        const struct vrix_ecc_preferences **preferences)
{
    const struct vrix_security_policy *policy = NULL;
    VRIX_GUARD(policy_for_list(conn, preferences, VRIX_ERR_INVALID_ECC_PREFERENCES, &policy));
    VRIX_ENSURE_REF(policy->ecc_preferences);
    *preferences = policy->ecc_preferences;
    return 0;
}

int vrix_connection_get_protocol_preferences(struct vrix_connection *conn, struct vrix_blob **protocol_preferences)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(protocol_preferences);
    *protocol_preferences = NULL;
    /* A non-empty override replaces the config's list whole; the two are not merged. Size 0 counts
       as no override, so an empty list on the connection falls through to the config's protocols. */
    if (conn->application_protocols_overridden.size > 0) {
        *protocol_preferences = &conn->application_protocols_overridden;
    } else {
        VRIX_ENSURE_REF(conn->config);
        *protocol_preferences = &conn->config->application_protocols;
    }
    return 0;
}

int vrix_connection_get_client_auth_type(struct vrix_connection *conn, vrix_cert_auth_type *client_cert_auth_type)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(client_cert_auth_type);
    /* The order is the connection's setting, then the config's, then a default by mode. With
       neither set, a client gets VRIX_CERT_AUTH_OPTIONAL and a server VRIX_CERT_AUTH_NONE. Flags
       decide rather than values, because NONE is itself a valid explicit choice. */
    if (conn->client_cert_auth_type_overridden) {
        *client_cert_auth_type = conn->client_cert_auth_type;
        return 0;
    }
    /* Checked only at this point, so a connection with its own setting gets an answer without a
       config. */
    VRIX_ENSURE_REF(conn->config);
    if (conn->config->client_cert_auth_type_overridden) {
        *client_cert_auth_type = conn->config->client_cert_auth_type;
    } else if (conn->mode == VRIX_CLIENT) {
        *client_cert_auth_type = VRIX_CERT_AUTH_OPTIONAL;
    } else {
        *client_cert_auth_type = VRIX_CERT_AUTH_NONE;
    }
    return 0;
}

int vrix_connection_is_client_auth_enabled(struct vrix_connection *conn)
{
    vrix_cert_auth_type type = VRIX_CERT_AUTH_NONE;
    VRIX_GUARD(vrix_connection_get_client_auth_type(conn, &type));
    /* Anything but NONE counts as enabled, OPTIONAL included. The same int also carries the
       failure result of the guard above, so callers must test for failure before using it as a
       boolean. */
    return type != VRIX_CERT_AUTH_NONE;
}

int vrix_connection_set_client_auth_type(struct vrix_connection *conn, vrix_cert_auth_type client_cert_auth_type)
{
    VRIX_ENSURE_REF(conn);
    /* The flag is what marks the setting as made, so an explicit NONE stored here still overrides
       a config that asks for client certificates. */
    conn->client_cert_auth_type_overridden = 1;
    conn->client_cert_auth_type = client_cert_auth_type;
    return 0;
}

uint8_t vrix_connection_get_protocol_version(const struct vrix_connection *conn)
{
    if (conn == NULL) {
        return VRIX_UNKNOWN_PROTOCOL_VERSION;
    }
    if (conn->actual_protocol_version != VRIX_UNKNOWN_PROTOCOL_VERSION) {
        return conn->actual_protocol_version;
    }
    /* Until a version has been agreed, each side reports its own: a server whose actual version is
       still unknown returns server_protocol_version. */
    return conn->mode == VRIX_CLIENT ? conn->client_protocol_version : conn->server_protocol_version;
}

int vrix_connection_get_secure_cipher(struct vrix_connection *conn, const struct vrix_cipher **cipher)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(cipher);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    /* Each link down to the record algorithm is checked, but the cipher pointer inside it is
       passed on as it is. */
    VRIX_ENSURE_REF(conn->secure->cipher_suite->record_alg);
    *cipher = conn->secure->cipher_suite->record_alg->cipher;
    return 0;
}

int vrix_connection_get_sequence_number(struct vrix_connection *conn, int selector, struct vrix_blob *seq_num)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(seq_num);
    VRIX_ENSURE_REF(conn->secure);
    /* The selector names a side by role, not as local or peer: 0 is the server's counter and 1 the
       client's, whichever mode this connection runs in. Other values are refused. */
    switch (selector) {
        case 0:
            return vrix_blob_init(seq_num, conn->secure->server_sequence_number, VRIX_TLS_SEQUENCE_NUMBER_LEN);
        case 1:
            return vrix_blob_init(seq_num, conn->secure->client_sequence_number, VRIX_TLS_SEQUENCE_NUMBER_LEN);
        default:
            VRIX_BAIL(VRIX_ERR_SAFETY);
    }
}

vrix_mode vrix_connection_get_mode(struct vrix_connection *conn)
{
    /* The return type has no room for an error, so NULL reads as VRIX_SERVER. A caller that must
       tell the two apart has to check the pointer itself. */
    return conn == NULL ? VRIX_SERVER : conn->mode;
}

/* ---- negotiation results ---- */

static const struct vrix_cipher_suite *secure_suite(struct vrix_connection *conn)
{
    /* Folds a missing connection, missing secure parameters and an unset suite into one NULL, so
       callers need a single test. */
    if (conn == NULL || conn->secure == NULL) {
        return NULL;
    }
    return conn->secure->cipher_suite;
}

const char *vrix_connection_get_cipher(struct vrix_connection *conn)
{
    const struct vrix_cipher_suite *suite = secure_suite(conn);
    VRIX_ENSURE_PTR(suite != NULL, VRIX_ERR_NULL);
    return suite->name;
}

int vrix_connection_get_cipher_iana_value(struct vrix_connection *conn, uint8_t *first, uint8_t *second)
{
    VRIX_ENSURE_REF(first);
    VRIX_ENSURE_REF(second);
    const struct vrix_cipher_suite *suite = secure_suite(conn);
    VRIX_ENSURE_REF(suite);
    /* One non-zero byte is enough: 0x00,0x9C passes and only 0x00,0x00 is refused. The check comes
       before both writes, so a failure leaves the outputs as they were. */
    VRIX_ENSURE(suite->iana_value[0] != 0 || suite->iana_value[1] != 0, VRIX_ERR_INVALID_STATE);
    *first = suite->iana_value[0];
    *second = suite->iana_value[1];
    return 0;
}

const char *vrix_connection_get_curve(struct vrix_connection *conn)
{
    const struct vrix_cipher_suite *suite = secure_suite(conn);
    VRIX_ENSURE_PTR(suite != NULL, VRIX_ERR_NULL);
    /* A non-NULL suite can only have come from a non-NULL connection, which is why conn is
       dereferenced here without a check of its own. */
    const struct vrix_ecc_named_curve *curve = conn->kex_params.server_ecc_evp_params.negotiated_curve;
    if (curve == NULL) {
        return "NONE";
    }
    /* TLS 1.3 suites do not name a key exchange, so the test on the suite further down cannot
       apply and the negotiated curve is the whole answer. */
    if (conn->actual_protocol_version >= VRIX_TLS13) {
        return curve->name;
    }
    /* Before TLS 1.3 a curve is in use only where an ECDHE exchange took place: a full
     * handshake with such a suite (a resumed one exchanges no keys; a server's default curve
     * means nothing for other suites). */
    if (vrix_kex_includes(suite->key_exchange_alg, &vrix_ecdhe) && vrix_handshake_type_check_flag(conn, FULL_HANDSHAKE)) {
        return curve->name;
    }
    return "NONE";
}

const char *vrix_connection_get_kem_name(struct vrix_connection *conn)
{
    VRIX_ENSURE_PTR(conn != NULL, VRIX_ERR_NULL);
    const struct vrix_kem *kem = conn->kex_params.kem_params.kem;
    /* A missing KEM is a normal state and gives the string "NONE"; NULL is kept for a bad
       argument. */
    return kem != NULL ? kem->name : "NONE";
}

const char *vrix_connection_get_kem_group_name(struct vrix_connection *conn)
{
    VRIX_ENSURE_PTR(conn != NULL, VRIX_ERR_NULL);
    const struct vrix_kem_group *group = conn->kex_params.server_kem_group_params.kem_group;
    /* The version is tested along with the group, so a group recorded on a connection that settled
       below TLS 1.3 is not reported. */
    if (conn->actual_protocol_version < VRIX_TLS13 || group == NULL) {
        return "NONE";
    }
    return group->name;
}

int vrix_connection_get_key_exchange_group(struct vrix_connection *conn, const char **group_name)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(group_name);
    const char *name = NULL;
    /* A recorded KEM group decides which getter is asked, and the curve is not a second try. If
       the group is set but the version is below TLS 1.3, the name is "NONE" and the call fails. */
    if (conn->kex_params.server_kem_group_params.kem_group != NULL) {
        name = vrix_connection_get_kem_group_name(conn);
    } else {
        name = vrix_connection_get_curve(conn);
    }
    *group_name = name;
    /* "NONE" is an ordinary answer from the two name getters but a failure here. The output is
       already written by now and may hold "NONE" or NULL, so the return code must be read first. */
    VRIX_ENSURE(name != NULL && strcmp(name, "NONE") != 0, VRIX_ERR_INVALID_STATE);
    return 0;
}

/* Extension numbers from the IANA TLS registry, used to pick the matching entry out of the parsed
   ClientHello extensions. */
#define VRIX_IANA_SERVER_NAME 0
#define VRIX_IANA_SUPPORTED_VERSIONS 43

int vrix_connection_get_client_protocol_version(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* A client already knows what it offered, so only a server limited to TLS 1.2 or lower goes on
       to parse the extension. */
    if (conn->mode == VRIX_CLIENT || conn->server_protocol_version > VRIX_TLS12) {
        return conn->client_protocol_version;
    }
    /* A TLS 1.2-only server never processed supported_versions: read it now, so that it reports
     * the same client version a TLS 1.3 server would. Failures leave the recorded version. */
    struct vrix_parsed_extension *slot = NULL;
    if (vrix_client_hello_get_parsed_extension(VRIX_IANA_SUPPORTED_VERSIONS, &conn->client_hello.extensions, &slot) < 0) {
        return conn->client_protocol_version;
    }
    struct vrix_stuffer in = { 0 };
    /* Both start as unknown so that a parse which succeeds without finding a version is caught by
       the last test below. Only the client's version is used; the other gives the parser a place
       for its second result. */
    uint8_t client_version = VRIX_UNKNOWN_PROTOCOL_VERSION;
    uint8_t actual_version = VRIX_UNKNOWN_PROTOCOL_VERSION;
    if (vrix_stuffer_init_written(&in, &slot->extension) < 0
        || vrix_extensions_client_supported_versions_process(conn, &in, &client_version, &actual_version) < 0
        || client_version == VRIX_UNKNOWN_PROTOCOL_VERSION) {
        return conn->client_protocol_version;
    }
    return client_version;
}

int vrix_connection_get_server_protocol_version(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    return conn->server_protocol_version;
}

int vrix_connection_get_actual_protocol_version(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    return conn->actual_protocol_version;
}

int vrix_connection_get_client_hello_version(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    if (conn->client_hello.sslv2) {
        return VRIX_SSLv2;
    }
    /* Caps the field at TLS 1.2. TLS 1.3 is announced through supported_versions, not here, so a
       larger legacy value is reported as VRIX_TLS12 while a lower one is returned unchanged. */
    return conn->client_hello.legacy_version > VRIX_TLS12 ? VRIX_TLS12 : conn->client_hello.legacy_version;
}

int vrix_connection_client_cert_used(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* All three conditions must hold: client authentication was part of the handshake, the
       handshake has finished, and it was not marked as lacking a client certificate. Before
       completion the answer is 0, even if a certificate has already arrived. */
    return vrix_handshake_type_check_flag(conn, CLIENT_AUTH) && vrix_handshake_is_complete(conn)
            && !vrix_handshake_type_check_flag(conn, NO_CLIENT_CERT);
}

int vrix_connection_get_alert(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* Only a whole alert counts; a partly received one is reported as no alert. */
    VRIX_ENSURE(vrix_stuffer_data_available(&conn->alert_in) == VRIX_ALERT_LENGTH, VRIX_ERR_NO_ALERT);
    /* A TLS alert is a level byte followed by a description byte, so the offset of 1 picks the
       description. The cursor is read but not moved, which lets the call be repeated with the same
       result. */
    return conn->alert_in.blob.data[conn->alert_in.read_cursor + 1];
}

const char *vrix_get_server_name(struct vrix_connection *conn)
{
    VRIX_ENSURE_PTR(conn != NULL, VRIX_ERR_NULL);
    if (conn->server_name[0] != '\0') {
        return conn->server_name;
    }
    /* Asked before the server processed its extensions (in the ClientHello callback): read the
     * name from the ClientHello now. */
    struct vrix_parsed_extension *slot = NULL;
    if (vrix_client_hello_get_parsed_extension(VRIX_IANA_SERVER_NAME, &conn->client_hello.extensions, &slot) < 0) {
        return NULL;
    }
    struct vrix_stuffer in = { 0 };
    if (vrix_stuffer_init_written(&in, &slot->extension) < 0 || vrix_client_server_name_recv(conn, &in) < 0) {
        return NULL;
    }
    /* The name is read back from the connection, where the receive step is expected to have put
       it. If the field is still empty the caller gets NULL, not an empty string. */
    return conn->server_name[0] != '\0' ? conn->server_name : NULL;
}

const char *vrix_get_application_protocol(struct vrix_connection *conn)
{
    VRIX_ENSURE_PTR(conn != NULL, VRIX_ERR_NULL);
    /* An empty string means no protocol was agreed and becomes NULL, so callers need only test the
       pointer. */
    return conn->application_protocol[0] != '\0' ? conn->application_protocol : NULL;
}

int vrix_connection_get_session_id_length(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* In TLS 1.3 the session id is a leftover compatibility field and does not identify a session
       to resume, so its length is given as 0. */
    return conn->actual_protocol_version >= VRIX_TLS13 ? 0 : conn->session_id_len;
}

const uint8_t *vrix_connection_get_ocsp_response(struct vrix_connection *conn, uint32_t *length)
{
    VRIX_ENSURE_PTR(conn != NULL, VRIX_ERR_NULL);
    VRIX_ENSURE_PTR(length != NULL, VRIX_ERR_NULL);
    *length = conn->status_response.size;
    /* This is the connection's own buffer, so the caller must not free it or keep it longer than
       the connection does. */
    return conn->status_response.data;
}

const uint8_t *vrix_connection_get_sct_list(struct vrix_connection *conn, uint32_t *length)
{
    VRIX_ENSURE_PTR(conn != NULL, VRIX_ERR_NULL);
    /* Unlike the OCSP getter above, a NULL length gives a plain NULL here with no error raised in
       this function. */
    if (length == NULL) {
        return NULL;
    }
    *length = conn->ct_response.size;
    return conn->ct_response.data;
}

int vrix_connection_get_client_cert_chain(struct vrix_connection *conn, uint8_t **der_cert_chain_out,
                                          uint32_t *cert_chain_len)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(der_cert_chain_out);
    VRIX_ENSURE_REF(cert_chain_len);
    /* No stored client chain is an error, not an empty result. When there is one, the caller
       receives a borrowed pointer into the handshake data, not a copy. */
    VRIX_ENSURE_REF(conn->handshake_params.client_cert_chain.data);
    *der_cert_chain_out = conn->handshake_params.client_cert_chain.data;
    *cert_chain_len = conn->handshake_params.client_cert_chain.size;
    return 0;
}

struct vrix_cert_chain_and_key *vrix_connection_get_selected_cert(struct vrix_connection *conn)
{
    VRIX_ENSURE_PTR(conn != NULL, VRIX_ERR_NULL);
    /* NULL is also the plain answer while no certificate has been selected, so it does not by
       itself mean that the call failed. */
    return conn->handshake_params.our_chain_and_key;
}

int vrix_connection_get_certificate_match(struct vrix_connection *conn, vrix_cert_sni_match *match_status)
{
    VRIX_ENSURE(conn != NULL && match_status != NULL, VRIX_ERR_INVALID_ARGUMENT);
    VRIX_ENSURE(conn->mode == VRIX_SERVER, VRIX_ERR_CLIENT_MODE);
    VRIX_ENSURE(conn->handshake_params.our_chain_and_key != NULL, VRIX_ERR_NO_CERT_FOUND);
    /* The order sets the priority: with both match flags set, the exact match is reported. A
       client that sent no name gives VRIX_SNI_NONE, which is kept apart from VRIX_SNI_NO_MATCH, a
       name that neither flag covers. */
    if (conn->server_name[0] == '\0') {
        *match_status = VRIX_SNI_NONE;
    } else if (conn->handshake_params.exact_sni_match_exists) {
        *match_status = VRIX_SNI_EXACT_MATCH;
    } else if (conn->handshake_params.wildcard_sni_match_exists) {
        *match_status = VRIX_SNI_WILDCARD_MATCH;
    } else {
        *match_status = VRIX_SNI_NO_MATCH;
    }
    return 0;
}

static int digest_of(const struct vrix_signature_scheme *scheme, vrix_tls_hash_algorithm *alg)
{
    /* The scheme stays NULL until one has been chosen, so asking too early fails here instead of
       reporting NONE. */
    VRIX_ENSURE_REF(scheme);
    VRIX_ENSURE_REF(alg);
    /* Translates the internal hash identifiers into the public enum. An unlisted one becomes NONE
       with a success return, so a hash newly used by a scheme needs its own case to be reported. */
    switch (scheme->hash_alg) {
        case VRIX_HASH_MD5: *alg = VRIX_TLS_HASH_MD5; break;
        case VRIX_HASH_SHA1: *alg = VRIX_TLS_HASH_SHA1; break;
        case VRIX_HASH_SHA224: *alg = VRIX_TLS_HASH_SHA224; break;
        case VRIX_HASH_SHA256: *alg = VRIX_TLS_HASH_SHA256; break;
        case VRIX_HASH_SHA384: *alg = VRIX_TLS_HASH_SHA384; break;
        case VRIX_HASH_SHA512: *alg = VRIX_TLS_HASH_SHA512; break;
        case VRIX_HASH_MD5_SHA1: *alg = VRIX_TLS_HASH_MD5_SHA1; break;
        default: *alg = VRIX_TLS_HASH_NONE; break;
    }
    return 0;
}

static int signature_of(const struct vrix_signature_scheme *scheme, vrix_tls_signature_algorithm *alg)
{
    VRIX_ENSURE_REF(scheme);
    VRIX_ENSURE_REF(alg);
    /* Works like digest_of, with ANONYMOUS as the answer for unlisted algorithms. Plain RSA and
       the two PSS forms stay separate values, so callers can tell the padding apart. */
    switch (scheme->sig_alg) {
        case VRIX_SIGNATURE_RSA: *alg = VRIX_TLS_SIGNATURE_RSA; break;
        case VRIX_SIGNATURE_ECDSA: *alg = VRIX_TLS_SIGNATURE_ECDSA; break;
        case VRIX_SIGNATURE_MLDSA: *alg = VRIX_TLS_SIGNATURE_MLDSA; break;
        case VRIX_SIGNATURE_RSA_PSS_RSAE: *alg = VRIX_TLS_SIGNATURE_RSA_PSS_RSAE; break;
        case VRIX_SIGNATURE_RSA_PSS_PSS: *alg = VRIX_TLS_SIGNATURE_RSA_PSS_PSS; break;
        default: *alg = VRIX_TLS_SIGNATURE_ANONYMOUS; break;
    }
    return 0;
}

int vrix_connection_get_selected_digest_algorithm(struct vrix_connection *conn, vrix_tls_hash_algorithm *alg)
{
    VRIX_ENSURE_REF(conn);
    /* This is the scheme of the server's certificate whichever side asks; the client_cert variants
       read the other field. */
    return digest_of(conn->handshake_params.server_cert_sig_scheme, alg);
}

int vrix_connection_get_selected_client_cert_digest_algorithm(struct vrix_connection *conn,
                                                              vrix_tls_hash_algorithm *alg)
{
    VRIX_ENSURE_REF(conn);
    return digest_of(conn->handshake_params.client_cert_sig_scheme, alg);
}

int vrix_connection_get_selected_signature_algorithm(struct vrix_connection *conn,
                                                     vrix_tls_signature_algorithm *alg)
{
    VRIX_ENSURE_REF(conn);
    return signature_of(conn->handshake_params.server_cert_sig_scheme, alg);
}

int vrix_connection_get_selected_client_cert_signature_algorithm(struct vrix_connection *conn,
                                                                 vrix_tls_signature_algorithm *alg)
{
    VRIX_ENSURE_REF(conn);
    return signature_of(conn->handshake_params.client_cert_sig_scheme, alg);
}

int vrix_connection_get_signature_scheme(struct vrix_connection *conn, const char **scheme_name)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(scheme_name);
    /* Refuses until the handshake is marked NEGOTIATED. A negotiated connection may still have no
       scheme, which the reference check below catches. */
    VRIX_ENSURE(vrix_handshake_type_check_flag(conn, NEGOTIATED), VRIX_ERR_INVALID_STATE);
    const struct vrix_signature_scheme *scheme = conn->handshake_params.server_cert_sig_scheme;
    VRIX_ENSURE_REF(scheme);
    const char *name = scheme->name;
    /* TLS 1.3 ties an ECDSA scheme to a curve while earlier versions pair ECDSA with a hash only,
       so one scheme can go by two names, as with ecdsa_secp256r1_sha256 and ecdsa_sha256. The
       version picks the name, and the general one stays if the specific one is missing. */
    if (scheme->signature_curve != NULL) {
        const char *bound = conn->actual_protocol_version >= VRIX_TLS13 ? scheme->tls13_name : scheme->legacy_name;
        if (bound != NULL) {
            name = bound;
        }
    }
    VRIX_ENSURE_REF(name);
    *scheme_name = name;
    return 0;
}

int vrix_connection_get_config(struct vrix_connection *conn, struct vrix_config **config)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(config);
    /* A connection still on the default config is treated as having none, so the shared default is
       not handed out to the caller. */
    VRIX_ENSURE(conn->config != vrix_fetch_default_config(), VRIX_ERR_NULL);
    *config = conn->config;
    return 0;
}

int vrix_connection_get_key_update_counts(struct vrix_connection *conn, uint8_t *send_key_updates,
                                          uint8_t *recv_key_updates)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(send_key_updates);
    VRIX_ENSURE_REF(recv_key_updates);
    *send_key_updates = conn->send_key_updated;
    *recv_key_updates = conn->recv_key_updated;
    return 0;
}

int vrix_conn_get_signature_public_key_type(struct vrix_connection *conn, vrix_mode whose, char *buffer,
                                            uint32_t *length)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(buffer);
    VRIX_ENSURE_REF(length);
    /* The side asked about is compared with this connection's mode. On a client, VRIX_CLIENT
       describes our own selected certificate and VRIX_SERVER the peer's, which comes from the
       validator. */
    if (whose == conn->mode) {
        const struct vrix_cert_chain_and_key *own = conn->handshake_params.our_chain_and_key;
        VRIX_ENSURE_REF(own);
        VRIX_ENSURE_REF(own->cert_chain);
        VRIX_ENSURE_REF(own->cert_chain->head);
        /* The length is the buffer size on entry and the formatter's output afterwards. The size
           is copied first because the same pointer is passed on for writing. */
        const uint32_t room = *length;
        return vrix_cert_info_format_public_key_string(&own->cert_chain->head->info, buffer, room, length);
    }
    /* The peer's key is described only from a validated chain; before validation has succeeded the
       call fails. */
    VRIX_ENSURE(vrix_x509_validator_is_cert_chain_validated(&conn->x509_validator), VRIX_ERR_CERT_NOT_VALIDATED);
    STACK_OF(X509) *chain = NULL;
    VRIX_GUARD(vrix_x509_validator_get_validated_cert_chain(&conn->x509_validator, &chain));
    VRIX_ENSURE(sk_X509_num(chain) > 0, VRIX_ERR_SAFETY);
    struct vrix_cert_info info = { 0 };
    VRIX_GUARD(vrix_openssl_x509_get_cert_info(sk_X509_value(chain, 0), &info));
    const uint32_t room = *length;
    return vrix_cert_info_format_public_key_string(&info, buffer, room, length);
}

/* One node of the peer's chain: the DER bytes copied and the certificate's summary. */
static int peer_cert_node(X509 *cert, bool is_leaf, struct vrix_cert **node_out)
{
    uint8_t *der = NULL;
    /* With a NULL buffer pointer, i2d_X509 allocates the output itself, which is why it is
       released with OPENSSL_free and not with the vrix allocator. */
    const int der_len = i2d_X509(cert, &der);
    if (der_len <= 0) {
        OPENSSL_free(der);
        VRIX_BAIL(VRIX_ERR_SAFETY);
    }
    struct vrix_cert *node = NULL;
    int rc = vrix_alloc_object((uint8_t **) (void *) &node, sizeof(*node));
    /* Each later step runs only if rc is still 0, so failures meet in the one cleanup block below.
       The type starts as unknown and stays so for certificates other than the leaf. */
    if (rc == 0) {
        node->pkey_type = VRIX_PKEY_TYPE_UNKNOWN;
        rc = vrix_alloc(&node->raw, (uint32_t) der_len);
        if (rc == 0) {
            /* The node needs its own copy because the encoded buffer is freed just below. */
            memcpy(node->raw.data, der, (size_t) der_len);
            rc = vrix_openssl_x509_get_cert_info(cert, &node->info);
        }
    }
    OPENSSL_free(der);
    /* Only the leaf's key type is worked out and has to be supported. An issuer with an
       unrecognised key does not make the chain fail. */
    if (rc == 0 && is_leaf) {
        struct vrix_pkey key = { 0 };
        int type = VRIX_PKEY_TYPE_UNKNOWN;
        rc = vrix_pkey_from_x509(cert, &key, &type);
        if (rc == 0 && type == VRIX_PKEY_TYPE_UNKNOWN) {
            vrix_raise_at(VRIX_ERR_CERT_TYPE_UNSUPPORTED, VRIX_LOCATION);
            rc = -1;
        }
        if (rc == 0) {
            rc = vrix_cert_set_cert_type(node, type);
        }
        (void) vrix_pkey_free(&key);
    }
    if (rc != 0) {
        /* The node is NULL if its own allocation failed, and then there is nothing to release. On
           failure the out parameter is not written. */
        if (node != NULL) {
            (void) vrix_free(&node->raw);
            (void) vrix_pkey_free(&node->public_key);
            (void) vrix_free_object((uint8_t **) (void *) &node, sizeof(*node));
        }
        return -1;
    }
    *node_out = node;
    return 0;
}

int vrix_connection_get_peer_cert_chain(const struct vrix_connection *conn,
                                        struct vrix_cert_chain_and_key *cert_chain_and_key)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(cert_chain_and_key);
    struct vrix_cert_chain *chain = cert_chain_and_key->cert_chain;
    VRIX_ENSURE_REF(chain);
    /* The chain must arrive empty: nodes are linked from the head on, so an existing list would be
       overwritten and lost. */
    VRIX_ENSURE(chain->head == NULL, VRIX_ERR_INVALID_ARGUMENT);
    struct vrix_x509_validator *validator = (struct vrix_x509_validator *) &conn->x509_validator;
    VRIX_ENSURE(vrix_x509_validator_is_cert_chain_validated(validator), VRIX_ERR_CERT_NOT_VALIDATED);
    STACK_OF(X509) *validated = NULL;
    VRIX_GUARD(vrix_x509_validator_get_validated_cert_chain(validator, &validated));
    const size_t count = sk_X509_num(validated);
    /* Points at the link to fill next: first the head, then the next field of the node just added.
       This keeps the validated order, leaf first, with no special case for the first node. */
    struct vrix_cert **tail = &chain->head;
    for (size_t i = 0; i < count; i++) {
        struct vrix_cert *node = NULL;
        if (peer_cert_node(sk_X509_value(validated, i), i == 0, &node) != 0) {
            /* Saved before the cleanup, which could replace the error, and raised again afterwards
               so the caller sees the original cause. */
            const int error = vrix_errno;
            (void) vrix_cert_chain_free(chain);
            chain->chain_size = 0;
            VRIX_BAIL(error);
        }
        /* Each certificate in a TLS Certificate message is preceded by a 3-byte length, counted
           here too. Two certificates of 900 and 1100 bytes give a chain_size of 2006. */
        chain->chain_size += 3 + node->raw.size;
        *tail = node;
        tail = &node->next;
    }
    VRIX_GUARD(vrix_x509_validator_validated_cert_chain_free(&validated));
    return 0;
}
