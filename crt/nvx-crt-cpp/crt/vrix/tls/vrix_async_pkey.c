/* Private-key operations an application may run outside the library: the handshake stops with a
 * blocked error, the application performs the operation (or lets the library do it with a key it
 * supplies), applies the result and drives the handshake again. Peer-signature verification can
 * be offloaded to the application the same way. */
#include "vrix/vrix_async_pkey.h"

#include <string.h>

#include "vrix/vrix_certificate.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_mem.h"

/* ---- per-kind actions ---- */

static int decrypt_perform(struct vrix_async_pkey_op *op, struct vrix_pkey *pkey)
{
    struct vrix_async_pkey_decrypt_data *d = &op->op.decrypt;
    /* A failed decryption is no error here: it becomes the RSA-failure flag. */
    d->rsa_failed = vrix_pkey_decrypt(pkey, &d->encrypted, &d->decrypted) != 0;
    /* Success in every case: the flag travels to on_complete, which decides how to go on. Stopping
       here would let the peer tell a bad RSA padding from a good one. */
    return 0;
}

static int decrypt_apply(struct vrix_async_pkey_op *op, struct vrix_connection *conn)
{
    struct vrix_async_pkey_decrypt_data *d = &op->op.decrypt;
    VRIX_ENSURE_REF(d->on_complete);
    /* The callback gets the buffer even after a failure, together with the flag, so it must look
       at rsa_failed before it relies on the contents. */
    return d->on_complete(conn, d->rsa_failed, &d->decrypted);
}

static int decrypt_get_input_size(struct vrix_async_pkey_op *op, uint32_t *data_len)
{
    *data_len = op->op.decrypt.encrypted.size;
    return 0;
}

static int decrypt_get_input(struct vrix_async_pkey_op *op, uint8_t *data, uint32_t data_len)
{
    struct vrix_blob *in = &op->op.decrypt.encrypted;
    /* The buffer may be larger than the input but not smaller: for 256 encrypted bytes, 256 or 300
       pass and 255 fails. Callers get the size from decrypt_get_input_size. */
    VRIX_ENSURE(data_len >= in->size, VRIX_ERR_SAFETY);
    if (in->size > 0) {
        memcpy(data, in->data, in->size);
    }
    return 0;
}

static int decrypt_set_output(struct vrix_async_pkey_op *op, const uint8_t *data, uint32_t data_len)
{
    struct vrix_blob *out = &op->op.decrypt.decrypted;
    /* Output supplied by the application replaces what was copied from init_decrypted. rsa_failed
       is not touched, so it keeps the zero from op_alloc and the result counts as a success. */
    VRIX_GUARD(vrix_realloc(out, data_len));
    if (data_len > 0) {
        memcpy(out->data, data, data_len);
    }
    return 0;
}

static int decrypt_free(struct vrix_async_pkey_op *op)
{
    struct vrix_async_pkey_decrypt_data *d = &op->op.decrypt;
    /* The plaintext is a secret, so both buffers are cleared before their memory is given back. */
    VRIX_GUARD(vrix_blob_zero(&d->decrypted));
    VRIX_GUARD(vrix_blob_zero(&d->encrypted));
    VRIX_GUARD(vrix_free(&d->decrypted));
    return vrix_free(&d->encrypted);
}

static int sign_perform(struct vrix_async_pkey_op *op, struct vrix_pkey *pkey)
{
    struct vrix_async_pkey_sign_data *s = &op->op.sign;
    VRIX_ENSURE_REF(op->conn);
    VRIX_ENSURE_REF(op->conn->config);
    uint32_t size = 0;
    VRIX_GUARD(vrix_pkey_size(pkey, &size));
    /* The buffer is sized by the key that the application passed in, before signing writes into
       it. */
    VRIX_GUARD(vrix_realloc(&s->signature, size));
    if (op->validation_mode == VRIX_ASYNC_PKEY_VALIDATION_STRICT) {
        /* Signing consumes a digest: keep the original for the check at apply time. */
        struct vrix_hash_state copy = { 0 };
        VRIX_GUARD(vrix_hash_new(&copy));
        int rc = vrix_hash_copy(&copy, &s->digest);
        if (rc == 0) {
            rc = vrix_pkey_sign(pkey, s->sig_alg, &copy, &s->signature);
        }
        /* Freeing the copy could overwrite vrix_errno, so the error from signing is put back
           afterwards. */
        int saved = vrix_errno;
        (void) vrix_hash_free(&copy);
        vrix_errno = saved;
        return rc;
    }
    /* Without strict validation nobody needs the digest again, so signing may use it up. */
    return vrix_pkey_sign(pkey, s->sig_alg, &s->digest, &s->signature);
}

static int sign_apply(struct vrix_async_pkey_op *op, struct vrix_connection *conn)
{
    struct vrix_async_pkey_sign_data *s = &op->op.sign;
    VRIX_ENSURE_REF(s->on_complete);
    if (op->validation_mode == VRIX_ASYNC_PKEY_VALIDATION_STRICT) {
        /* Strict mode checks the signature against the certificate before the handshake sees it; a
           wrong key or a bad signature stops here and on_complete is not called. */
        VRIX_GUARD(vrix_async_pkey_verify_signature(conn, s->sig_alg, &s->digest, &s->signature));
    }
    return s->on_complete(conn, &s->signature);
}

static int sign_get_input_size(struct vrix_async_pkey_op *op, uint32_t *data_len)
{
    uint8_t size = 0;
    /* The size follows from the hash algorithm alone: 32 bytes for SHA-256, 48 for SHA-384. It
       comes back as a uint8_t and is widened for the caller. */
    VRIX_GUARD(vrix_hash_digest_size(op->op.sign.digest.alg, &size));
    *data_len = size;
    return 0;
}

static int sign_get_input(struct vrix_async_pkey_op *op, uint8_t *data, uint32_t data_len)
{
    uint32_t size = 0;
    VRIX_GUARD(sign_get_input_size(op, &size));
    /* A larger buffer is accepted, but only the digest's own size is written: with SHA-256 and a
       64-byte buffer, the last 32 bytes stay as they were. */
    VRIX_ENSURE(data_len >= size, VRIX_ERR_SAFETY);
    /* Finish a copy: the digest itself may still be signed or checked. */
    struct vrix_hash_state copy = { 0 };
    VRIX_GUARD(vrix_hash_new(&copy));
    int rc = vrix_hash_copy(&copy, &op->op.sign.digest);
    if (rc == 0) {
        rc = vrix_hash_digest(&copy, data, size);
    }
    int saved = vrix_errno;
    (void) vrix_hash_free(&copy);
    vrix_errno = saved;
    return rc;
}

static int sign_set_output(struct vrix_async_pkey_op *op, const uint8_t *data, uint32_t data_len)
{
    struct vrix_blob *out = &op->op.sign.signature;
    /* Stores the application's signature as given; it is checked, if at all, in sign_apply under
       strict validation. */
    VRIX_GUARD(vrix_realloc(out, data_len));
    if (data_len > 0) {
        memcpy(out->data, data, data_len);
    }
    return 0;
}

static int sign_free(struct vrix_async_pkey_op *op)
{
    VRIX_GUARD(vrix_hash_free(&op->op.sign.digest));
    return vrix_free(&op->op.sign.signature);
}

/* One table for each kind of operation lets the public functions work without knowing the kind. A
   new kind needs a table here and a case in vrix_async_get_actions. */
static const struct vrix_async_pkey_op_actions decrypt_actions = {
    .perform = decrypt_perform,
    .apply = decrypt_apply,
    .get_input_size = decrypt_get_input_size,
    .get_input = decrypt_get_input,
    .op_set_output = decrypt_set_output,
    .free = decrypt_free,
};

static const struct vrix_async_pkey_op_actions sign_actions = {
    .perform = sign_perform,
    .apply = sign_apply,
    .get_input_size = sign_get_input_size,
    .get_input = sign_get_input,
    .op_set_output = sign_set_output,
    .free = sign_free,
};

int vrix_async_get_actions(vrix_async_pkey_op_type type, const struct vrix_async_pkey_op_actions **actions)
{
    VRIX_ENSURE_REF(actions);
    switch (type) {
    case VRIX_ASYNC_DECRYPT:
        *actions = &decrypt_actions;
        return 0;
    case VRIX_ASYNC_SIGN:
        *actions = &sign_actions;
        return 0;
    default:
        /* An operation with an unknown type is refused here, which also keeps the union in op from
           being read as the wrong kind. */
        VRIX_BAIL(VRIX_ERR_SAFETY);
    }
}

/* ---- operation objects ---- */

static int op_alloc(struct vrix_connection *conn, vrix_async_pkey_op_type type, struct vrix_async_pkey_op **op)
{
    uint8_t *mem = NULL;
    VRIX_GUARD(vrix_alloc_object(&mem, sizeof(struct vrix_async_pkey_op)));
    /* The zeroed object starts as neither complete nor applied, with empty buffers and rsa_failed
       clear; the later checks rely on this. The caller must have checked conn->config, which is
       read below. */
    memset(mem, 0, sizeof(struct vrix_async_pkey_op));
    *op = (struct vrix_async_pkey_op *) (void *) mem;
    (*op)->type = type;
    (*op)->conn = conn;
    (*op)->validation_mode = (uint8_t) conn->config->async_pkey_validation_mode;
    return 0;
}

/* Releases an operation the application never received. */
static void op_discard(struct vrix_async_pkey_op *op)
{
    if (op == NULL) {
        return;
    }
    /* Cleanup runs on the way out of a failure, so the error code and its debug details are kept
       and restored for the caller. */
    int saved = vrix_errno;
    struct vrix_debug_info info = _vrix_debug_info;
    const struct vrix_async_pkey_op_actions *actions = NULL;
    /* An applied operation has already released its data, so only the object itself remains to be
       freed. */
    if (!op->applied && vrix_async_get_actions(op->type, &actions) == 0) {
        (void) actions->free(op);
    }
    uint8_t *mem = (uint8_t *) (void *) op;
    (void) vrix_free_object(&mem, sizeof(struct vrix_async_pkey_op));
    vrix_errno = saved;
    _vrix_debug_info = info;
}

/* Hands the operation to the application and reports whether the handshake can go on. Takes
   ownership at once by clearing *owned_op, so the caller must not free it, even on failure. */
int vrix_async_cb_execute(struct vrix_connection *conn, struct vrix_async_pkey_op **owned_op)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(owned_op);
    struct vrix_async_pkey_op *op = *owned_op;
    *owned_op = NULL;
    VRIX_ENSURE_REF(op);
    /* Only one operation may be outstanding on a connection. The operation is discarded before the
       error is raised, since the application has not seen it yet. */
    if (conn->async_pkey_state != VRIX_ASYNC_NOT_INVOKED || conn->config == NULL
        || conn->config->async_pkey_cb == NULL) {
        op_discard(op);
        VRIX_ENSURE(conn->async_pkey_state == VRIX_ASYNC_NOT_INVOKED, VRIX_ERR_ASYNC_MORE_THAN_ONE);
        VRIX_BAIL(VRIX_ERR_NULL);
    }
    /* Set before the callback because the application may perform and apply the operation inside
       it, and vrix_async_pkey_op_apply requires this state. */
    conn->async_pkey_state = VRIX_ASYNC_INVOKED;
    /* From here the application owns the operation. */
    VRIX_ENSURE(conn->config->async_pkey_cb(conn, op) == 0, VRIX_ERR_ASYNC_CALLBACK_FAILED);
    /* If the callback applied the result itself, the state is already complete and the handshake
       goes on without a pause. Otherwise the blocked error tells the caller to try again later. */
    VRIX_ENSURE(conn->async_pkey_state == VRIX_ASYNC_COMPLETE, VRIX_ERR_ASYNC_BLOCKED);
    return 0;
}

/* Called when a signing step is entered again. A finished operation sets *done, so the caller does
   not sign twice; one still running gives the blocked error; with none started, the call succeeds
   with *done false and signing may begin. */
int vrix_async_pkey_sign_resume(struct vrix_connection *conn, bool *done)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(done);
    *done = false;
    if (conn->async_pkey_state == VRIX_ASYNC_COMPLETE) {
        /* Going back to the first state uses up the completion, so the next private-key operation
           on this connection can start. */
        conn->async_pkey_state = VRIX_ASYNC_NOT_INVOKED;
        *done = true;
        return 0;
    }
    VRIX_ENSURE(conn->async_pkey_state == VRIX_ASYNC_NOT_INVOKED, VRIX_ERR_ASYNC_BLOCKED);
    return 0;
}

static struct vrix_pkey *own_private_key(struct vrix_connection *conn)
{
    struct vrix_cert_chain_and_key *chain = conn->handshake_params.our_chain_and_key;
    return chain != NULL ? chain->private_key : NULL;
}

int vrix_async_pkey_decrypt(struct vrix_connection *conn, struct vrix_blob *encrypted, struct vrix_blob *init_decrypted,
                            vrix_async_pkey_decrypt_complete on_complete)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(encrypted);
    VRIX_ENSURE_REF(init_decrypted);
    VRIX_ENSURE_REF(on_complete);
    VRIX_ENSURE_REF(conn->config);
    /* With no callback configured, the library decrypts at once with its own key and completes
       before returning. */
    if (conn->config->async_pkey_cb == NULL) {
        struct vrix_pkey *key = own_private_key(conn);
        VRIX_ENSURE_REF(key);
        /* As in decrypt_perform, a failed decryption becomes a flag for on_complete and not an
           error. */
        bool failed = vrix_pkey_decrypt(key, encrypted, init_decrypted) != 0;
        return on_complete(conn, failed, init_decrypted);
    }
    struct vrix_async_pkey_op *op = NULL;
    VRIX_GUARD(op_alloc(conn, VRIX_ASYNC_DECRYPT, &op));
    struct vrix_async_pkey_decrypt_data *d = &op->op.decrypt;
    d->on_complete = on_complete;
    /* The operation may outlive this call, so it keeps its own copies of both buffers. The initial
       contents are carried along, as the callback will receive this copy in place of the caller's
       buffer. */
    if (vrix_dup(encrypted, &d->encrypted) < 0
        || (init_decrypted->size > 0 && vrix_dup(init_decrypted, &d->decrypted) < 0)) {
        op_discard(op);
        return -1;
    }
    return vrix_async_cb_execute(conn, &op);
}

int vrix_async_pkey_sign(struct vrix_connection *conn, vrix_signature_algorithm sig_alg, struct vrix_hash_state *digest,
                         vrix_async_pkey_sign_complete on_complete)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(digest);
    VRIX_ENSURE_REF(on_complete);
    VRIX_ENSURE_REF(conn->config);
    /* Signs with the connection's own key when no callback is set. Each step runs only if rc is
       still 0, so every outcome reaches the shared cleanup at the end. */
    if (conn->config->async_pkey_cb == NULL) {
        struct vrix_pkey *key = own_private_key(conn);
        VRIX_ENSURE_REF(key);
        struct vrix_blob signature = { 0 };
        struct vrix_hash_state copy = { 0 };
        uint32_t size = 0;
        int rc = vrix_pkey_size(key, &size);
        if (rc == 0) {
            rc = vrix_alloc(&signature, size);
        }
        if (rc == 0 && conn->config->verify_after_sign) {
            rc = vrix_hash_new(&copy);
            if (rc == 0) {
                /* Signing uses up the caller's digest, so the copy for the later check must be
                   taken first. */
                rc = vrix_hash_copy(&copy, digest);
            }
            if (rc == 0) {
                rc = vrix_pkey_sign(key, sig_alg, digest, &signature);
            }
            if (rc == 0) {
                /* The signature is verified before on_complete sees it, so a faulty one is not
                   passed on to the handshake. */
                rc = vrix_async_pkey_verify_signature(conn, sig_alg, &copy, &signature);
            }
        } else if (rc == 0) {
            rc = vrix_pkey_sign(key, sig_alg, digest, &signature);
        }
        if (rc == 0) {
            rc = on_complete(conn, &signature);
        }
        /* The cleanup calls may set errors of their own; the first failure is the one to report. */
        int saved = vrix_errno;
        struct vrix_debug_info info = _vrix_debug_info;
        (void) vrix_hash_free(&copy);
        (void) vrix_free(&signature);
        vrix_errno = saved;
        _vrix_debug_info = info;
        return rc;
    }
    struct vrix_async_pkey_op *op = NULL;
    VRIX_GUARD(op_alloc(conn, VRIX_ASYNC_SIGN, &op));
    if (conn->config->verify_after_sign) {
        /* verify_after_sign overrides the mode that op_alloc took from the config, so the
           offloaded path makes the same check as the direct one. */
        op->validation_mode = VRIX_ASYNC_PKEY_VALIDATION_STRICT;
    }
    struct vrix_async_pkey_sign_data *s = &op->op.sign;
    s->sig_alg = sig_alg;
    s->on_complete = on_complete;
    /* The digest is copied, so the caller's hash state is left alone while the application works. */
    if (vrix_hash_new(&s->digest) < 0 || vrix_hash_copy(&s->digest, digest) < 0) {
        op_discard(op);
        return -1;
    }
    return vrix_async_cb_execute(conn, &op);
}

int vrix_async_pkey_op_perform(struct vrix_async_pkey_op *op, struct vrix_pkey *key)
{
    VRIX_ENSURE_REF(op);
    VRIX_ENSURE_REF(key);
    /* complete is set only after success, so a failed perform may be tried again, but a finished
       one cannot be repeated. */
    VRIX_ENSURE(!op->complete, VRIX_ERR_ASYNC_ALREADY_PERFORMED);
    const struct vrix_async_pkey_op_actions *actions = NULL;
    VRIX_GUARD(vrix_async_get_actions(op->type, &actions));
    VRIX_GUARD(actions->perform(op, key));
    op->complete = 1;
    return 0;
}

int vrix_async_pkey_op_set_output(struct vrix_async_pkey_op *op, const uint8_t *data, uint32_t data_len)
{
    VRIX_ENSURE_REF(op);
    VRIX_ENSURE_REF(data);
    const struct vrix_async_pkey_op_actions *actions = NULL;
    VRIX_GUARD(vrix_async_get_actions(op->type, &actions));
    VRIX_GUARD(actions->op_set_output(op, data, data_len));
    /* Marks the operation as done just as a perform would, so the application can compute the
       result elsewhere and go straight to apply. */
    op->complete = 1;
    return 0;
}

/* Feeds the finished result back into the handshake. It must follow a perform or a set_output,
   works once, and accepts only the connection that created the operation, while that connection is
   waiting for it. */
int vrix_async_pkey_op_apply(struct vrix_async_pkey_op *op, struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(op);
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(op->complete, VRIX_ERR_ASYNC_NOT_PERFORMED);
    VRIX_ENSURE(!op->applied, VRIX_ERR_ASYNC_ALREADY_APPLIED);
    VRIX_ENSURE(op->conn == conn && conn->async_pkey_state == VRIX_ASYNC_INVOKED, VRIX_ERR_ASYNC_WRONG_CONNECTION);
    /* Completing the operation changes handshake state, so it is refused while a receive is in
       progress on the connection. */
    VRIX_ENSURE(!conn->recv_in_use, VRIX_ERR_REENTRANCY);
    const struct vrix_async_pkey_op_actions *actions = NULL;
    VRIX_GUARD(vrix_async_get_actions(op->type, &actions));
    VRIX_GUARD(actions->apply(op, conn));
    /* Reached only if the completion callback succeeded. After a failure applied stays 0, so
       vrix_async_pkey_op_free still knows that it has to release the data. */
    op->applied = 1;
    conn->async_pkey_state = VRIX_ASYNC_COMPLETE;
    /* Releases the input and output right away; the object stays with the application until
       vrix_async_pkey_op_free. */
    return actions->free(op);
}

int vrix_async_pkey_op_free(struct vrix_async_pkey_op *op)
{
    VRIX_ENSURE_REF(op);
    const struct vrix_async_pkey_op_actions *actions = NULL;
    VRIX_GUARD(vrix_async_get_actions(op->type, &actions));
    /* vrix_async_pkey_op_apply has already released the data of an applied operation, so a second
       release is avoided here. */
    if (!op->applied) {
        VRIX_GUARD(actions->free(op));
    }
    uint8_t *mem = (uint8_t *) (void *) op;
    return vrix_free_object(&mem, sizeof(struct vrix_async_pkey_op));
}

int vrix_async_pkey_op_get_op_type(struct vrix_async_pkey_op *op, vrix_async_pkey_op_type *type)
{
    VRIX_ENSURE_REF(op);
    VRIX_ENSURE_REF(type);
    const struct vrix_async_pkey_op_actions *actions = NULL;
    /* The lookup serves only as a check that the type is known before it is handed out. */
    VRIX_GUARD(vrix_async_get_actions(op->type, &actions));
    *type = op->type;
    return 0;
}

int vrix_async_pkey_op_get_input_size(struct vrix_async_pkey_op *op, uint32_t *data_len)
{
    VRIX_ENSURE_REF(op);
    VRIX_ENSURE_REF(data_len);
    const struct vrix_async_pkey_op_actions *actions = NULL;
    VRIX_GUARD(vrix_async_get_actions(op->type, &actions));
    return actions->get_input_size(op, data_len);
}

int vrix_async_pkey_op_get_input(struct vrix_async_pkey_op *op, uint8_t *data, uint32_t data_len)
{
    VRIX_ENSURE_REF(op);
    VRIX_ENSURE_REF(data);
    const struct vrix_async_pkey_op_actions *actions = NULL;
    VRIX_GUARD(vrix_async_get_actions(op->type, &actions));
    return actions->get_input(op, data, data_len);
}

int vrix_async_pkey_get_input_decrypt(struct vrix_async_pkey_op *op, uint8_t *data, uint32_t data_len)
{
    VRIX_ENSURE_REF(op);
    VRIX_ENSURE_REF(data);
    VRIX_ENSURE(op->type == VRIX_ASYNC_DECRYPT, VRIX_ERR_INVALID_ARGUMENT);
    return decrypt_get_input(op, data, data_len);
}

int vrix_async_pkey_op_set_output_decrypt(struct vrix_async_pkey_op *op, const uint8_t *data, uint32_t data_len)
{
    VRIX_ENSURE_REF(op);
    VRIX_ENSURE_REF(data);
    VRIX_ENSURE(op->type == VRIX_ASYNC_DECRYPT, VRIX_ERR_INVALID_ARGUMENT);
    /* Stores the output without setting complete; vrix_async_pkey_op_set_output is the call that
       does both. */
    return decrypt_set_output(op, data, data_len);
}

int vrix_async_pkey_op_set_output_sign(struct vrix_async_pkey_op *op, const uint8_t *data, uint32_t data_len)
{
    VRIX_ENSURE_REF(op);
    VRIX_ENSURE_REF(data);
    VRIX_ENSURE(op->type == VRIX_ASYNC_SIGN, VRIX_ERR_INVALID_ARGUMENT);
    return sign_set_output(op, data, data_len);
}

int vrix_async_pkey_op_set_validation_mode(struct vrix_async_pkey_op *op, uint8_t mode)
{
    VRIX_ENSURE_REF(op);
    VRIX_ENSURE(mode == VRIX_ASYNC_PKEY_VALIDATION_FAST || mode == VRIX_ASYNC_PKEY_VALIDATION_STRICT,
                VRIX_ERR_INVALID_ARGUMENT);
    /* Must be set before the perform: strict mode makes signing work on a copy, and the check at
       apply time needs the digest that this leaves intact. */
    op->validation_mode = mode;
    return 0;
}

int vrix_async_pkey_op_copy_hash_state_for_testing(struct vrix_async_pkey_op *op, struct vrix_hash_state *copy)
{
    VRIX_ENSURE_REF(op);
    VRIX_ENSURE_REF(copy);
    VRIX_ENSURE(op->type == VRIX_ASYNC_SIGN, VRIX_ERR_SAFETY);
    return vrix_hash_copy(copy, &op->op.sign.digest);
}

/* ---- signature checks ---- */

int vrix_async_pkey_verify_signature(struct vrix_connection *conn, vrix_signature_algorithm sig_alg,
                                     struct vrix_hash_state *digest, struct vrix_blob *signature)
{
    /* Checks a signature of our own against the public key in our leaf certificate, so it also
       catches a private key that does not belong to the certificate. The digest is used up by the
       check, so callers pass one they can spare. */
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(digest);
    VRIX_ENSURE_REF(signature);
    struct vrix_cert_chain_and_key *chain = conn->handshake_params.our_chain_and_key;
    VRIX_ENSURE_REF(chain);
    VRIX_ENSURE_REF(chain->cert_chain);
    VRIX_ENSURE_REF(chain->cert_chain->head);
    struct vrix_pkey public_key = { 0 };
    int type = VRIX_PKEY_TYPE_UNKNOWN;
    struct vrix_blob leaf = chain->cert_chain->head->raw;
    int rc = vrix_asn1der_to_public_key_and_type(&public_key, &type, &leaf);
    if (rc == 0) {
        rc = vrix_pkey_setup_for_type(&public_key, type);
    }
    if (rc == 0 && vrix_pkey_verify(&public_key, sig_alg, digest, signature) != 0) {
        vrix_raise_at(VRIX_ERR_VERIFY_SIGNATURE, VRIX_LOCATION);
        rc = -1;
    }
    /* Freeing the parsed key must not hide why the verification failed. */
    int saved = vrix_errno;
    struct vrix_debug_info info = _vrix_debug_info;
    (void) vrix_pkey_free(&public_key);
    vrix_errno = saved;
    _vrix_debug_info = info;
    return rc;
}

static struct vrix_pkey *peer_public_key(struct vrix_connection *conn)
{
    /* The key to check against belongs to the other side: a client uses the server's key, a server
       the client's. */
    return conn->mode == VRIX_CLIENT ? &conn->handshake_params.server_public_key
                                     : &conn->handshake_params.client_public_key;
}

static int offload_verify_perform(struct vrix_async_offload_op *op)
{
    VRIX_ENSURE(op->type == VRIX_ASYNC_OFFLOAD_PKEY_VERIFY, VRIX_ERR_SAFETY);
    struct vrix_async_offload_pkey_verify_data *d = &op->op_data.pkey_verify;
    VRIX_ENSURE(vrix_pkey_verify(peer_public_key(op->conn), d->sig_alg, &d->digest, &d->signature) == 0,
                VRIX_ERR_VERIFY_SIGNATURE);
    return 0;
}

static int offload_verify_free(struct vrix_async_offload_op *op)
{
    struct vrix_async_offload_pkey_verify_data *d = &op->op_data.pkey_verify;
    VRIX_GUARD(vrix_hash_free(&d->digest));
    return vrix_free(&d->signature);
}

bool vrix_async_offload_op_is_in_allow_list(struct vrix_config *config, vrix_async_offload_op_type op_type)
{
    /* The allowed operations form a bit mask with one bit for each type, so several can be enabled
       together; a null config allows none. */
    return config != NULL && (config->async_offload_allowed_ops & (uint32_t) op_type) != 0;
}

int vrix_async_offload_cb_invoke(struct vrix_connection *conn, struct vrix_async_offload_op *op)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    VRIX_ENSURE_REF(conn->config->async_offload_cb);
    VRIX_ENSURE_REF(op);
    VRIX_ENSURE_REF(op->perform);
    VRIX_ENSURE_REF(op->op_data_free);
    /* An operation goes to the callback once. It has to be reset before it can be used again. */
    VRIX_ENSURE(op->state == VRIX_ASYNC_NOT_INVOKED, VRIX_ERR_ASYNC_MORE_THAN_ONE);
    /* Set before the call, because vrix_async_offload_op_perform requires this state and the
       callback may run it directly. */
    op->state = VRIX_ASYNC_INVOKED;
    VRIX_ENSURE(conn->config->async_offload_cb(conn, op, conn->config->async_offload_ctx) == 0, VRIX_ERR_CANCELLED);
    /* Succeeds at once if the callback performed the operation itself; if it only queued the work,
       the handshake stops here with the blocked error. */
    VRIX_ENSURE(op->state == VRIX_ASYNC_COMPLETE, VRIX_ERR_ASYNC_BLOCKED);
    return 0;
}

/* Verifies the peer's signature directly unless the config offloads this operation. The offloaded
   way keeps one object per connection, fills it with copies and hands it to the callback. */
int vrix_async_pkey_verify(struct vrix_connection *conn, vrix_signature_algorithm sig_alg,
                           struct vrix_hash_state *digest, struct vrix_blob *signature)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(digest);
    VRIX_ENSURE_REF(signature);
    if (!vrix_async_offload_op_is_in_allow_list(conn->config, VRIX_ASYNC_OFFLOAD_PKEY_VERIFY)) {
        return vrix_pkey_verify(peer_public_key(conn), sig_alg, digest, signature);
    }
    if (conn->async_offload_op == NULL) {
        uint8_t *mem = NULL;
        VRIX_GUARD(vrix_alloc_object(&mem, sizeof(struct vrix_async_offload_op)));
        memset(mem, 0, sizeof(struct vrix_async_offload_op));
        conn->async_offload_op = (struct vrix_async_offload_op *) (void *) mem;
    }
    struct vrix_async_offload_op *op = conn->async_offload_op;
    VRIX_ENSURE(op->state == VRIX_ASYNC_NOT_INVOKED, VRIX_ERR_ASYNC_MORE_THAN_ONE);
    /* A set op_data_free in a fresh state means that an earlier call stopped halfway while filling
       the object, so what it left behind is released first. */
    if (op->op_data_free != NULL) {
        VRIX_GUARD(op->op_data_free(op));
    }
    memset(op, 0, sizeof(*op));
    op->type = VRIX_ASYNC_OFFLOAD_PKEY_VERIFY;
    op->conn = conn;
    op->perform = offload_verify_perform;
    /* Set before the data is filled in, so that a failure in one of the copies below still leaves
       the object able to release them. */
    op->op_data_free = offload_verify_free;
    struct vrix_async_offload_pkey_verify_data *d = &op->op_data.pkey_verify;
    d->sig_alg = sig_alg;
    VRIX_GUARD(vrix_hash_new(&d->digest));
    VRIX_GUARD(vrix_hash_copy(&d->digest, digest));
    /* Digest and signature are copied because the application may finish the work after this call
       has returned and the caller's buffers are gone. */
    VRIX_GUARD(vrix_dup(signature, &d->signature));
    return vrix_async_offload_cb_invoke(conn, op);
}

int vrix_async_offload_op_perform(struct vrix_async_offload_op *op)
{
    VRIX_ENSURE_REF(op);
    VRIX_ENSURE(op->state == VRIX_ASYNC_INVOKED, VRIX_ERR_INVALID_STATE);
    VRIX_ENSURE(op->type != VRIX_ASYNC_OFFLOAD_NONE, VRIX_ERR_INVALID_STATE);
    VRIX_ENSURE_REF(op->conn);
    VRIX_ENSURE_REF(op->perform);
    /* A failed verification returns here and leaves the state at invoked, so a bad signature is
       not mistaken for a completed one. */
    VRIX_GUARD(op->perform(op));
    op->state = VRIX_ASYNC_COMPLETE;
    return 0;
}

int vrix_async_offload_op_reset(struct vrix_async_offload_op *op)
{
    VRIX_ENSURE_REF(op);
    switch (op->state) {
    case VRIX_ASYNC_NOT_INVOKED:
        return 0;
    case VRIX_ASYNC_COMPLETE:
        if (op->op_data_free != NULL) {
            VRIX_GUARD(op->op_data_free(op));
        }
        /* Clearing the object also sets its state back, which relies on VRIX_ASYNC_NOT_INVOKED
           being zero. The object itself stays with the connection for the next use. */
        memset(op, 0, sizeof(*op));
        return 0;
    default:
        /* An operation still with the application cannot be reset, since its data may be in use. */
        VRIX_BAIL(VRIX_ERR_INVALID_STATE);
    }
}

/* Releases the connection's offload object whatever its state, so the application must be done
   with it by then. Calling it with no object, or a second time, does nothing. */
int vrix_async_offload_op_free(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    struct vrix_async_offload_op *op = conn->async_offload_op;
    if (op == NULL) {
        return 0;
    }
    if (op->op_data_free != NULL) {
        VRIX_GUARD(op->op_data_free(op));
    }
    memset(op, 0, sizeof(*op));
    uint8_t *mem = (uint8_t *) (void *) op;
    VRIX_GUARD(vrix_free_object(&mem, sizeof(struct vrix_async_offload_op)));
    conn->async_offload_op = NULL;
    return 0;
}
