/*
 * Decides which certificate chain and which authentication method fit a cipher suite, a signature
 * scheme or a key type during the handshake. The checks return 0 for a candidate that fits and
 * raise an error for one that does not, so a caller can try the next. The scheme and key type
 * checks read conn->secure->cipher_suite and need it to be set, while the suite check takes its
 * candidate as a parameter. The final selection turns the negotiated server scheme into a chain
 * and stores it in conn->handshake_params, where later lookups on the same connection find it
 * first.
 */
#include "vrix/vrix_auth_selection.h"

#include "vrix/vrix_certificate.h"
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_crypto_parameters.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_kex.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_signature_scheme.h"

/* The chain this side would use for a key type: the one already chosen when it is of that type,
 * otherwise the chain matched by the server name, else the configuration's chain of that type. */
static struct vrix_cert_chain_and_key *compatible_chain(struct vrix_connection *conn, int cert_type)
{
    /* A type outside the table has no chain. NULL gives callers the same answer as a lookup that
       found nothing. */
    if (cert_type < 0 || cert_type >= VRIX_CERT_TYPE_COUNT) {
        return NULL;
    }
    struct vrix_cert_chain_and_key *chosen = conn->handshake_params.our_chain_and_key;
    /* The stored chain counts only when its leaf has the requested type; for an RSA choice and an
       ECDSA request the lookup below still runs. */
    if (chosen != NULL && chosen->cert_chain != NULL && chosen->cert_chain->head != NULL
        && chosen->cert_chain->head->pkey_type == cert_type) {
        return chosen;
    }
    return vrix_get_compatible_cert_chain_and_key(conn, cert_type);
}

/* RSA and RSA-PSS keys share one method, so comparing methods cannot tell them apart; a caller
   that cares must test the key type too. On failure *method is left unchanged. */
int vrix_get_auth_method_for_cert_type(int cert_type, vrix_authentication_method *method)
{
    VRIX_ENSURE_REF(method);
    switch (cert_type) {
        case VRIX_PKEY_TYPE_RSA:
        case VRIX_PKEY_TYPE_RSA_PSS:
            *method = VRIX_AUTHENTICATION_RSA;
            return 0;
        case VRIX_PKEY_TYPE_ECDSA:
            *method = VRIX_AUTHENTICATION_ECDSA;
            return 0;
        default:
            /* ML-DSA only authenticates TLS 1.3 suites, which take any method. */
            VRIX_BAIL(VRIX_ERR_CERT_TYPE_UNSUPPORTED);
    }
}

int vrix_is_cipher_suite_valid_for_auth(struct vrix_connection *conn, const struct vrix_cipher_suite *suite)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(suite);
    switch (suite->auth_method) {
        /* TLS 1.3 suites do not name an authentication method, so no chain is looked up for them. */
        case VRIX_AUTHENTICATION_METHOD_TLS13:
            return 0;
        case VRIX_AUTHENTICATION_ECDSA:
            VRIX_ENSURE(compatible_chain(conn, VRIX_PKEY_TYPE_ECDSA) != NULL, VRIX_ERR_CERT_TYPE_UNSUPPORTED);
            return 0;
        case VRIX_AUTHENTICATION_RSA:
            /* One of the two key types is enough. With just an RSA-PSS chain the first lookup
               yields NULL, the second succeeds and the suite passes; whether that key suits the
               key exchange is decided in the scheme check. */
            VRIX_ENSURE(compatible_chain(conn, VRIX_PKEY_TYPE_RSA) != NULL
                                || compatible_chain(conn, VRIX_PKEY_TYPE_RSA_PSS) != NULL,
                        VRIX_ERR_CERT_TYPE_UNSUPPORTED);
            return 0;
    }
    /* Reached by a method that none of the cases names. */
    VRIX_BAIL(VRIX_ERR_CERT_TYPE_UNSUPPORTED);
}

int vrix_is_sig_scheme_valid_for_auth(struct vrix_connection *conn, const struct vrix_signature_scheme *scheme)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(scheme);
    const struct vrix_cipher_suite *suite = conn->secure->cipher_suite;
    VRIX_ENSURE_REF(suite);

    int cert_type = VRIX_PKEY_TYPE_UNKNOWN;
    VRIX_GUARD(vrix_signature_algorithm_get_pkey_type(scheme->sig_alg, &cert_type));
    const struct vrix_cert_chain_and_key *chain = compatible_chain(conn, cert_type);
    /* The scheme is usable only if this side holds a chain for its key type, whether it is client
       or server. */
    VRIX_ENSURE_REF(chain);

    /* At TLS 1.3 the scheme names the key's curve or parameter set, not just its kind. */
    if (vrix_connection_get_protocol_version(conn) >= VRIX_TLS13) {
        switch (cert_type) {
            case VRIX_PKEY_TYPE_ECDSA:
            case VRIX_PKEY_TYPE_MLDSA: {
                VRIX_ENSURE_REF(chain->private_key);
                VRIX_ENSURE_REF(chain->cert_chain);
                VRIX_ENSURE_REF(chain->cert_chain->head);
                const struct vrix_cert_info *leaf = &chain->cert_chain->head->info;
                if (cert_type == VRIX_PKEY_TYPE_ECDSA) {
                    /* A scheme bound to secp256r1 is refused for a leaf on secp384r1, and so is an
                       ECDSA scheme that has no curve at all. Before TLS 1.3 this comparison is
                       skipped. */
                    VRIX_ENSURE(scheme->signature_curve != NULL
                                        && leaf->public_key_nid == scheme->signature_curve->libcrypto_nid,
                                VRIX_ERR_SAFETY);
                } else {
                    VRIX_ENSURE(leaf->public_key_nid == scheme->libcrypto_nid, VRIX_ERR_SAFETY);
                }
                break;
            }
            case VRIX_PKEY_TYPE_RSA:
            case VRIX_PKEY_TYPE_RSA_PSS:
                break;
            default:
                VRIX_BAIL(VRIX_ERR_UNIMPLEMENTED);
        }
    }

    /* The suite's method describes the server's key, so a client's own certificate need not agree
       with it. */
    if (conn->mode == VRIX_CLIENT) {
        return 0;
    }
    VRIX_ENSURE_REF(suite->key_exchange_alg);
    /* An RSA-PSS key cannot decrypt, so it can only sign for an ephemeral key exchange. */
    if (cert_type == VRIX_PKEY_TYPE_RSA_PSS) {
        VRIX_ENSURE(suite->key_exchange_alg->is_ephemeral, VRIX_ERR_SAFETY);
    }
    if (suite->auth_method == VRIX_AUTHENTICATION_METHOD_TLS13) {
        return 0;
    }
    vrix_authentication_method method = VRIX_AUTHENTICATION_RSA;
    VRIX_GUARD(vrix_get_auth_method_for_cert_type(cert_type, &method));
    /* An ECDSA key maps to the ECDSA method and so fails against an RSA suite, even though a chain
       for it exists. */
    VRIX_ENSURE(method == suite->auth_method, VRIX_ERR_SAFETY);
    return 0;
}

/* Judges the key type alone and looks up no chain. An ML-DSA type passes with a TLS 1.3 suite, but
   with other suites the mapping itself raises the error. */
int vrix_is_cert_type_valid_for_auth(struct vrix_connection *conn, int cert_type)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    const struct vrix_cipher_suite *suite = conn->secure->cipher_suite;
    VRIX_ENSURE_REF(suite);
    if (suite->auth_method == VRIX_AUTHENTICATION_METHOD_TLS13) {
        return 0;
    }
    vrix_authentication_method method = VRIX_AUTHENTICATION_RSA;
    VRIX_GUARD(vrix_get_auth_method_for_cert_type(cert_type, &method));
    VRIX_ENSURE(method == suite->auth_method, VRIX_ERR_CERT_TYPE_UNSUPPORTED);
    return 0;
}

int vrix_select_certs_for_server_auth(struct vrix_connection *conn, struct vrix_cert_chain_and_key **chosen_certs)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(chosen_certs);
    const struct vrix_signature_scheme *scheme = conn->handshake_params.server_cert_sig_scheme;
    VRIX_ENSURE_REF(scheme);
    int cert_type = VRIX_PKEY_TYPE_RSA;
    /* A key exchange that signs nothing (RSA) still needs an RSA key to decrypt with. */
    if (scheme != &vrix_null_sig_scheme) {
        VRIX_GUARD(vrix_signature_algorithm_get_pkey_type(scheme->sig_alg, &cert_type));
    }
    struct vrix_cert_chain_and_key *chain = compatible_chain(conn, cert_type);
    VRIX_ENSURE(chain != NULL, VRIX_ERR_CERT_TYPE_UNSUPPORTED);
    *chosen_certs = chain;
    /* Remembering the chain makes compatible_chain return this same one for its key type from now
       on. */
    conn->handshake_params.our_chain_and_key = chain;
    return 0;
}
