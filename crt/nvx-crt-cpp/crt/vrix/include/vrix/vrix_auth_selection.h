/* Which certificates can serve a cipher suite's authentication and a signature scheme, and the
 * server's choice of chain. */
#ifndef VRIX_AUTH_SELECTION_H
#define VRIX_AUTH_SELECTION_H

#include "vrix/vrix_cipher_suites.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vrix_connection;
struct vrix_signature_scheme;
struct vrix_cert_chain_and_key;

int vrix_get_auth_method_for_cert_type(int cert_type, vrix_authentication_method *method);
int vrix_is_cipher_suite_valid_for_auth(struct vrix_connection *conn, const struct vrix_cipher_suite *suite);
int vrix_is_sig_scheme_valid_for_auth(struct vrix_connection *conn, const struct vrix_signature_scheme *scheme);
int vrix_is_cert_type_valid_for_auth(struct vrix_connection *conn, int cert_type);
int vrix_select_certs_for_server_auth(struct vrix_connection *conn, struct vrix_cert_chain_and_key **chosen_certs);

#ifdef __cplusplus
}
#endif

#endif
