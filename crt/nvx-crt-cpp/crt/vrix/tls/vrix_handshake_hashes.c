#include <string.h>

#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_mem.h"

#define FOR_EACH_HASH(h, op)                                      \
    do {                                                          \
        VRIX_GUARD(op(&(h)->md5));                                \
        VRIX_GUARD(op(&(h)->sha1));                               \
        VRIX_GUARD(op(&(h)->sha224));                             \
        VRIX_GUARD(op(&(h)->sha256));                             \
        VRIX_GUARD(op(&(h)->sha384));                             \
        VRIX_GUARD(op(&(h)->sha512));                             \
        VRIX_GUARD(op(&(h)->md5_sha1));                           \
        VRIX_GUARD(op(&(h)->hash_workspace));                     \
    } while (0)

static int hashes_init(struct vrix_handshake_hashes *h)
{
    VRIX_GUARD(vrix_hash_init(&h->md5, VRIX_HASH_MD5));
    VRIX_GUARD(vrix_hash_init(&h->sha1, VRIX_HASH_SHA1));
    VRIX_GUARD(vrix_hash_init(&h->sha224, VRIX_HASH_SHA224));
    VRIX_GUARD(vrix_hash_init(&h->sha256, VRIX_HASH_SHA256));
    VRIX_GUARD(vrix_hash_init(&h->sha384, VRIX_HASH_SHA384));
    VRIX_GUARD(vrix_hash_init(&h->sha512, VRIX_HASH_SHA512));
    VRIX_GUARD(vrix_hash_init(&h->md5_sha1, VRIX_HASH_MD5_SHA1));
    VRIX_GUARD(vrix_hash_init(&h->hash_workspace, VRIX_HASH_NONE));
    return 0;
}

static int hashes_free_states(struct vrix_handshake_hashes *h)
{
    FOR_EACH_HASH(h, vrix_hash_free);
    return 0;
}

int vrix_handshake_hashes_new(struct vrix_handshake_hashes **hashes)
{
    VRIX_ENSURE_REF(hashes);
    VRIX_ENSURE(*hashes == NULL, VRIX_ERR_SAFETY);
    struct vrix_handshake_hashes *h = NULL;
    VRIX_GUARD(vrix_alloc_object((uint8_t **) (void *) &h, sizeof(struct vrix_handshake_hashes)));
    int rc = 0;
    struct vrix_hash_state *states[] = { &h->md5, &h->sha1, &h->sha224, &h->sha256,
                                         &h->sha384, &h->sha512, &h->md5_sha1, &h->hash_workspace };
    for (size_t i = 0; rc == 0 && i < sizeof(states) / sizeof(states[0]); i++) {
        rc = vrix_hash_new(states[i]);
    }
    if (rc == 0) {
        rc = hashes_init(h);
    }
    if (rc != 0) {
        (void) hashes_free_states(h);
        (void) vrix_free_object((uint8_t **) (void *) &h, sizeof(struct vrix_handshake_hashes));
        return -1;
    }
    *hashes = h;
    return 0;
}

int vrix_handshake_hashes_wipe(struct vrix_handshake_hashes *hashes)
{
    VRIX_ENSURE_REF(hashes);
    FOR_EACH_HASH(hashes, vrix_hash_reset);
    return 0;
}

int vrix_handshake_hashes_free(struct vrix_handshake_hashes **hashes)
{
    VRIX_ENSURE_REF(hashes);
    if (*hashes == NULL) {
        return 0;
    }
    VRIX_GUARD(hashes_free_states(*hashes));
    VRIX_GUARD(vrix_free_object((uint8_t **) (void *) hashes, sizeof(struct vrix_handshake_hashes)));
    return 0;
}

int vrix_handshake_require_all_hashes(struct vrix_handshake *handshake)
{
    VRIX_ENSURE_REF(handshake);
    memset(handshake->required_hash_algs, 1, sizeof(handshake->required_hash_algs));
    return 0;
}

bool vrix_handshake_is_hash_required(struct vrix_handshake *handshake, vrix_hash_algorithm hash_alg)
{
    return handshake != NULL && (unsigned) hash_alg < VRIX_HASH_ALGS_REQUIRED_COUNT
            && handshake->required_hash_algs[hash_alg];
}

bool vrix_handshake_type_check_flag(const struct vrix_connection *conn, vrix_handshake_type_flag flag)
{
    return conn != NULL && (conn->handshake.handshake_type & flag) != 0;
}

bool vrix_handshake_is_complete(const struct vrix_connection *conn)
{
    return conn != NULL && vrix_conn_get_current_message_type(conn) == APPLICATION_DATA;
}

bool vrix_is_hello_retry_message(const struct vrix_connection *conn)
{
    return conn != NULL && vrix_conn_get_current_message_type(conn) == HELLO_RETRY_MSG;
}

bool vrix_is_hello_retry_handshake(const struct vrix_connection *conn)
{
    return vrix_handshake_type_check_flag(conn, HELLO_RETRY_REQUEST);
}

bool vrix_handshake_is_renegotiation(const struct vrix_connection *conn)
{
    return conn != NULL && conn->handshake.renegotiation;
}
