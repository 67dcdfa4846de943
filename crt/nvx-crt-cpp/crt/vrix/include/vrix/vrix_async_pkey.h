/* Private-key operations handed to the application, and signature verification offloaded to it. */
#ifndef VRIX_ASYNC_PKEY_H
#define VRIX_ASYNC_PKEY_H

#include <stdbool.h>
#include <stdint.h>

#include "vrix/vrix_blob.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_pkey.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vrix_connection;
struct vrix_config;

/* Tells which member of the union in struct vrix_async_pkey_op is in use. */
typedef enum {
    VRIX_ASYNC_DECRYPT = 0,
    VRIX_ASYNC_SIGN = 1
} vrix_async_pkey_op_type;

/* Zero is the state before the callback has run, so a zeroed operation starts out correctly. */
typedef enum {
    VRIX_ASYNC_NOT_INVOKED = 0,
    VRIX_ASYNC_INVOKED = 1,
    VRIX_ASYNC_COMPLETE = 2
} vrix_async_state;

typedef enum {
    VRIX_ASYNC_OFFLOAD_NONE = 0,
    VRIX_ASYNC_OFFLOAD_PKEY_VERIFY = 1
} vrix_async_offload_op_type;

/* The RSA outcome arrives as an argument beside the buffer, so a completion can handle a failed
   decryption separately from an error return. */
typedef int (*vrix_async_pkey_decrypt_complete)(struct vrix_connection *conn, bool rsa_failed,
                                                struct vrix_blob *decrypted);
typedef int (*vrix_async_pkey_sign_complete)(struct vrix_connection *conn, struct vrix_blob *signature);

/* Input and output have separate blobs, so the ciphertext stays readable while the result is being
   stored. */
struct vrix_async_pkey_decrypt_data {
    vrix_async_pkey_decrypt_complete on_complete;
    struct vrix_blob encrypted;
    struct vrix_blob decrypted;
    unsigned rsa_failed : 1;
};

/* The digest state is embedded by value, so its storage lasts as long as the operation and does
   not depend on the handshake's own hash object. */
struct vrix_async_pkey_sign_data {
    vrix_async_pkey_sign_complete on_complete;
    struct vrix_hash_state digest;
    vrix_signature_algorithm sig_alg;
    struct vrix_blob signature;
};

/* One private-key request that can outlive the call that created it. Check type before touching
   op: the decrypt and sign members share storage, and reading the wrong one misinterprets its
   bytes. */
struct vrix_async_pkey_op {
    vrix_async_pkey_op_type type;
    struct vrix_connection *conn;
    uint8_t validation_mode;
    /* Separate bits, because a result can be ready before it has been applied to the connection. */
    unsigned complete : 1;
    unsigned applied : 1;
    union {
        struct vrix_async_pkey_decrypt_data decrypt;
        struct vrix_async_pkey_sign_data sign;
    } op;
};

/* One set of handlers per operation kind, obtained by type through vrix_async_get_actions. Generic
   entry points can then work on either kind without switching on it, and a new kind needs its own
   set. */
struct vrix_async_pkey_op_actions {
    int (*perform)(struct vrix_async_pkey_op *op, struct vrix_pkey *pkey);
    int (*apply)(struct vrix_async_pkey_op *op, struct vrix_connection *conn);
    /* Ask for this size first: get_input writes into a buffer that the caller must provide. */
    int (*get_input_size)(struct vrix_async_pkey_op *op, uint32_t *data_len);
    int (*get_input)(struct vrix_async_pkey_op *op, uint8_t *data, uint32_t data_len);
    int (*op_set_output)(struct vrix_async_pkey_op *op, const uint8_t *data, uint32_t data_len);
    int (*free)(struct vrix_async_pkey_op *op);
};

struct vrix_async_offload_pkey_verify_data {
    vrix_signature_algorithm sig_alg;
    struct vrix_hash_state digest;
    struct vrix_blob signature;
};

/* Unlike a private-key operation, this one carries its own perform and op_data_free pointers
   instead of finding them in a shared table. The type still decides which op_data member is valid,
   and state records how far the request has got. */
struct vrix_async_offload_op {
    vrix_async_offload_op_type type;
    vrix_async_state state;
    struct vrix_connection *conn;
    int (*perform)(struct vrix_async_offload_op *op);
    int (*op_data_free)(struct vrix_async_offload_op *op);
    union {
        struct vrix_async_offload_pkey_verify_data pkey_verify;
    } op_data;
};

/* Application interface. */
/*
 * For a message handler that signs: called again once the application's operation was applied, it finds the
 * message already written. Sets *done (and resets the state) then; fails blocked while the operation is in flight.
 */
int vrix_async_pkey_sign_resume(struct vrix_connection *conn, bool *done);
/* The result can come from perform, which needs the key in this process, or from set_output, which
   takes bytes computed elsewhere. Either must come before apply, which hands the result to the
   connection. */
int vrix_async_pkey_op_perform(struct vrix_async_pkey_op *op, struct vrix_pkey *key);
int vrix_async_pkey_op_set_output(struct vrix_async_pkey_op *op, const uint8_t *data, uint32_t data_len);
int vrix_async_pkey_op_apply(struct vrix_async_pkey_op *op, struct vrix_connection *conn);
int vrix_async_pkey_op_free(struct vrix_async_pkey_op *op);
int vrix_async_pkey_op_get_op_type(struct vrix_async_pkey_op *op, vrix_async_pkey_op_type *type);
int vrix_async_pkey_op_get_input_size(struct vrix_async_pkey_op *op, uint32_t *data_len);
int vrix_async_pkey_op_get_input(struct vrix_async_pkey_op *op, uint8_t *data, uint32_t data_len);
/* The same, for an operation of one known kind (any other kind: VRIX_ERR_INVALID_ARGUMENT). */
int vrix_async_pkey_get_input_decrypt(struct vrix_async_pkey_op *op, uint8_t *data, uint32_t data_len);
/* The kind-specific setters guard against storing a signature as a decrypted secret, or the
   reverse, when the caller knows which kind it expects. */
int vrix_async_pkey_op_set_output_decrypt(struct vrix_async_pkey_op *op, const uint8_t *data, uint32_t data_len);
int vrix_async_pkey_op_set_output_sign(struct vrix_async_pkey_op *op, const uint8_t *data, uint32_t data_len);
int vrix_async_offload_op_perform(struct vrix_async_offload_op *op);

/* Library interface. */
int vrix_async_pkey_decrypt(struct vrix_connection *conn, struct vrix_blob *encrypted, struct vrix_blob *init_decrypted,
                            vrix_async_pkey_decrypt_complete on_complete);
/* Takes the completion as a parameter because the signature may not exist yet when this returns;
   work that needs it belongs in on_complete. */
int vrix_async_pkey_sign(struct vrix_connection *conn, vrix_signature_algorithm sig_alg, struct vrix_hash_state *digest,
                         vrix_async_pkey_sign_complete on_complete);
int vrix_async_pkey_verify(struct vrix_connection *conn, vrix_signature_algorithm sig_alg,
                           struct vrix_hash_state *digest, struct vrix_blob *signature);
int vrix_async_pkey_verify_signature(struct vrix_connection *conn, vrix_signature_algorithm sig_alg,
                                     struct vrix_hash_state *digest, struct vrix_blob *signature);
int vrix_async_cb_execute(struct vrix_connection *conn, struct vrix_async_pkey_op **owned_op);
/* Hands back a pointer to a const table, so callers must not modify or free it. */
int vrix_async_get_actions(vrix_async_pkey_op_type type, const struct vrix_async_pkey_op_actions **actions);
int vrix_async_pkey_op_set_validation_mode(struct vrix_async_pkey_op *op, uint8_t mode);
int vrix_async_offload_cb_invoke(struct vrix_connection *conn, struct vrix_async_offload_op *op);
int vrix_async_offload_op_reset(struct vrix_async_offload_op *op);
bool vrix_async_offload_op_is_in_allow_list(struct vrix_config *config, vrix_async_offload_op_type op_type);
int vrix_async_pkey_op_copy_hash_state_for_testing(struct vrix_async_pkey_op *op, struct vrix_hash_state *copy);

#ifdef __cplusplus
}
#endif

#endif
