/* The pseudo-random functions of SSLv3 to TLS 1.2, the master secret, Finished verify data and
 * the key block with its split into record keys. */
#include <string.h>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_fips.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_prf.h"

#include <openssl/mem.h>

/* Derives the secrets of an SSLv3 to TLS 1.2 connection, from the premaster secret to the
   installed record keys. The derivations of master secret, TLS Finished data and key block differ
   in label and seeds and meet in vrix_prf, which picks the algorithm by protocol version. A master
   secret must be in conn->secrets before Finished data or keys are computed from it. The HMAC work
   runs in conn->prf_space, which vrix_prf_new must have created, while transcript digests and the
   SSLv3 hashes share one hash_workspace, so two such computations cannot be interleaved on a
   connection. */
#define TLS_FINISHED_LEN 12
#define SSLV3_FINISHED_LEN 36
/* The SSLv3 pads bring secret and pad close to the 64-byte hash block: 48 bytes go with MD5 and 40
   with SHA-1. The 36 bytes of SSLv3 Finished data are the two digests side by side, 16 + 20. */
#define SSLV3_MD5_PAD_LEN 48
#define SSLV3_SHA1_PAD_LEN 40
#define MD5_DIGEST_LEN 16
#define SHA1_DIGEST_LEN 20

/* The labels are arrays, not pointers, so that sizeof yields their length: "master secret"
   occupies 14 bytes and contributes 13 to the PRF. Counting the terminator would change the
   derived bytes and break agreement with the peer. */
static uint8_t master_secret_label[] = "master secret";
static uint8_t extended_master_secret_label[] = "extended master secret";
static uint8_t hybrid_master_secret_label[] = "hybrid master secret";
static uint8_t key_expansion_label[] = "key expansion";
static uint8_t client_finished_label[] = "client finished";
static uint8_t server_finished_label[] = "server finished";
/* SSLv3 mixes these four-byte sender marks into its Finished hashes where TLS uses the longer
   labels. */
static uint8_t sslv3_client_sender[] = "CLNT";
static uint8_t sslv3_server_sender[] = "SRVR";

/* A blob over a string constant, without its terminator. */
#define LABEL_BLOB(name, text) \
    struct vrix_blob name = { .data = (text), .size = sizeof(text) - 1 }

/* The P_hash HMAC operations over the working space's HMAC state. */
static int p_hash_new(struct vrix_prf_working_space *ws)
{
    return vrix_hmac_new(&ws->hmac);
}

static int p_hash_init(struct vrix_prf_working_space *ws, vrix_hmac_algorithm alg, struct vrix_blob *secret)
{
    return vrix_hmac_init(&ws->hmac, alg, secret->data, secret->size);
}

static int p_hash_update(struct vrix_prf_working_space *ws, const void *data, uint32_t size)
{
    return vrix_hmac_update(&ws->hmac, data, size);
}

static int p_hash_digest(struct vrix_prf_working_space *ws, void *digest, uint32_t size)
{
    return vrix_hmac_digest(&ws->hmac, digest, size);
}

/* A hash_block_size of zero is taken to mean that the HMAC state was never set up, so there is
   nothing to reset and the call succeeds. After an init, the reset keeps the key and drops the
   data, which lets p_hash run many HMACs from a single p_hash_init. */
static int p_hash_reset(struct vrix_prf_working_space *ws)
{
    if (ws->hmac.hash_block_size != 0) {
        VRIX_GUARD(vrix_hmac_reset(&ws->hmac));
    }
    return 0;
}

static int p_hash_free(struct vrix_prf_working_space *ws)
{
    return vrix_hmac_free(&ws->hmac);
}

/* The same operations as a table for callers that go through vrix_get_hmac_implementation. p_hash
   below calls the functions directly, so changing an entry here does not change what vrix_prf
   computes. Cleanup and reset share one function. */
static const struct vrix_p_hash_hmac internal_p_hash_hmac = {
    .new_fn = p_hash_new,
    .init = p_hash_init,
    .update = p_hash_update,
    .digest = p_hash_digest,
    .reset = p_hash_reset,
    .cleanup = p_hash_reset,
    .free_fn = p_hash_free,
};

const struct vrix_p_hash_hmac *vrix_get_hmac_implementation(void)
{
    return &internal_p_hash_hmac;
}

/* Gives the connection its HMAC working space, which vrix_prf requires. The space is attached once
   it is fully set up, so after a failure conn->prf_space is still NULL and vrix_prf_free has
   nothing to do. */
int vrix_prf_new(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* Replacing an existing space would lose the only pointer this code keeps to it, so a second
       call without vrix_prf_free in between is an error. */
    VRIX_ENSURE(conn->prf_space == NULL, VRIX_ERR_SAFETY);
    struct vrix_prf_working_space *ws = NULL;
    VRIX_GUARD(vrix_alloc_object((uint8_t **) (void *) &ws, sizeof(struct vrix_prf_working_space)));
    /* Starting with no algorithm and no key puts the state in a defined condition before the first
       derivation; p_hash_init later sets the real algorithm and secret. */
    if (vrix_hmac_new(&ws->hmac) < 0 || vrix_hmac_init(&ws->hmac, VRIX_HMAC_NONE, NULL, 0) < 0) {
        (void) vrix_hmac_free(&ws->hmac);
        (void) vrix_free_object((uint8_t **) (void *) &ws, sizeof(struct vrix_prf_working_space));
        return -1;
    }
    conn->prf_space = ws;
    return 0;
}

/* Resets the HMAC state but keeps the allocation, so the connection can derive again without
   another vrix_prf_new. Unlike vrix_prf_free, it fails when there is no working space. */
int vrix_prf_wipe(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->prf_space);
    return p_hash_reset(conn->prf_space);
}

int vrix_prf_free(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* A connection without a working space counts as already released, which makes this callable
       after a failed vrix_prf_new. */
    if (conn->prf_space == NULL) {
        return 0;
    }
    /* The HMAC state lives inside the working space, so it has to be released before the memory
       that holds it. */
    VRIX_GUARD(vrix_hmac_free(&conn->prf_space->hmac));
    VRIX_GUARD(vrix_free_object((uint8_t **) (void *) &conn->prf_space, sizeof(struct vrix_prf_working_space)));
    return 0;
}

/* Label and seeds up to this size are joined once, so that each HMAC of P_hash takes them in
 * one update; larger seeds (a hybrid ClientKeyExchange) go in piece by piece. */
#define PRF_JOINED_SEED_MAX 192

/* The input that P_hash feeds to its HMACs: the label followed by up to three seeds. The parts are
   borrowed pointers and must outlive the struct; joined is a private copy that callers have to
   cleanse. */
struct prf_seed {
    struct vrix_blob *parts[4];
    uint8_t joined[PRF_JOINED_SEED_MAX];
    uint32_t joined_size; /* 0 when the parts did not fit */
};

static int prf_seed_init(struct prf_seed *seed, struct vrix_blob *label, struct vrix_blob *seed_a,
                         struct vrix_blob *seed_b, struct vrix_blob *seed_c)
{
    seed->parts[0] = label;
    seed->parts[1] = seed_a;
    seed->parts[2] = seed_b;
    /* A third seed counts only when there is a second one, so the parts in use have no gap between
       them. */
    seed->parts[3] = seed_b != NULL ? seed_c : NULL;
    /* The sum is kept in 64 bits because four 32-bit sizes could wrap to a small number and pass
       the check against the joined buffer. */
    uint64_t total = 0;
    for (int i = 0; i < 4; i++) {
        if (seed->parts[i] != NULL) {
            VRIX_ENSURE(seed->parts[i]->data != NULL || seed->parts[i]->size == 0, VRIX_ERR_NULL);
            total += seed->parts[i]->size;
        }
    }
    seed->joined_size = 0;
    /* Not fitting is no error: joined_size stays 0 and p_hash_seed falls back to the parts. A key
       expansion joins 13 + 32 + 32 = 77 bytes, whereas a hybrid derivation starts from 20 + 64 =
       84 bytes and stays joined only while the key exchange message has at most 108. */
    if (total > sizeof(seed->joined)) {
        return 0;
    }
    for (int i = 0; i < 4; i++) {
        if (seed->parts[i] != NULL && seed->parts[i]->size > 0) {
            memcpy(seed->joined + seed->joined_size, seed->parts[i]->data, seed->parts[i]->size);
            seed->joined_size += seed->parts[i]->size;
        }
    }
    return 0;
}

/* Both routes give the HMAC the same byte sequence, so the result does not depend on whether the
   seed was joined. If the parts are all empty, joined_size is 0 as well, and the loop then adds
   nothing. */
static int p_hash_seed(struct vrix_prf_working_space *ws, const struct prf_seed *seed)
{
    if (seed->joined_size > 0) {
        return p_hash_update(ws, seed->joined, seed->joined_size);
    }
    for (int i = 0; i < 4; i++) {
        if (seed->parts[i] != NULL) {
            VRIX_GUARD(p_hash_update(ws, seed->parts[i]->data, seed->parts[i]->size));
        }
    }
    return 0;
}

/* XORs P_hash(secret, label + seeds) into the output (RFC 5246 section 5). */
static int p_hash(struct vrix_prf_working_space *ws, vrix_hmac_algorithm alg, struct vrix_blob *secret,
                  const struct prf_seed *seed, struct vrix_blob *out)
{
    uint8_t digest_size = 0;
    VRIX_GUARD(vrix_hmac_digest_size(alg, &digest_size));
    /* The digests must fit the fixed buffers of the working space, and a size of zero would leave
       the output loop without progress. */
    VRIX_ENSURE(digest_size > 0 && digest_size <= sizeof(ws->digest0), VRIX_ERR_PRF_INVALID_ALGORITHM);

    VRIX_GUARD(p_hash_init(ws, alg, secret));
    /* A(1) = HMAC(seed) */
    VRIX_GUARD(p_hash_seed(ws, seed));
    VRIX_GUARD(p_hash_digest(ws, ws->digest0, digest_size));

    /* A 48-byte output with SHA-256 takes two blocks: the first supplies 32 bytes, the second the
       remaining 16, and the rest of that digest is dropped. An empty output skips the loop. */
    uint32_t written = 0;
    while (written < out->size) {
        VRIX_GUARD(p_hash_reset(ws));
        VRIX_GUARD(p_hash_update(ws, ws->digest0, digest_size));
        VRIX_GUARD(p_hash_seed(ws, seed));
        VRIX_GUARD(p_hash_digest(ws, ws->digest1, digest_size));
        uint32_t take = out->size - written;
        if (take > digest_size) {
            take = digest_size;
        }
        for (uint32_t i = 0; i < take; i++) {
            /* XOR instead of assignment lets the TLS 1.0 and 1.1 PRF lay its MD5 and SHA-1 streams
               over each other in one buffer. The caller must therefore zero the output before the
               first pass. */
            out->data[written + i] ^= ws->digest1[i];
        }
        written += take;
        if (written == out->size) {
            break; /* no block follows: the next A would never be used */
        }

        /* A(i+1) = HMAC(A(i)) */
        VRIX_GUARD(p_hash_reset(ws));
        /* digest0 can be both input and output here, because the HMAC has consumed the old A value
           before the digest overwrites it. */
        VRIX_GUARD(p_hash_update(ws, ws->digest0, digest_size));
        VRIX_GUARD(p_hash_digest(ws, ws->digest0, digest_size));
    }
    VRIX_GUARD(p_hash_reset(ws));
    return 0;
}

/* The SSLv3 key derivation (RFC 6101 section 6.2.2) over the transcript workspace hash. */
static int sslv3_prf(struct vrix_connection *conn, struct vrix_blob *secret, struct vrix_blob *seed_a,
                     struct vrix_blob *seed_b, struct vrix_blob *seed_c, struct vrix_blob *out)
{
    /* SSLv3 hashes in the handshake's shared workspace and not in prf_space, so this path works
       only while the handshake hashes exist. */
    VRIX_ENSURE_REF(conn->handshake.hashes);
    struct vrix_hash_state *workspace = &conn->handshake.hashes->hash_workspace;
    uint8_t letter[26];
    uint8_t sha1_digest[SHA1_DIGEST_LEN];
    uint8_t md5_digest[MD5_DIGEST_LEN];

    uint32_t written = 0;
    int rc = 0;
    /* A round yields one 16-byte MD5 digest. A 48-byte master secret takes three rounds, with the
       prefixes "A", "BB" and "CCC"; the 26 rounds allowed give at most 26 * 16 = 416 bytes. */
    for (uint8_t round = 1; written < out->size; round++) {
        /* Past 26 rounds the letters would leave the alphabet; no key block needs that many. */
        if (round > sizeof(letter)) {
            rc = -1;
            vrix_raise_at(VRIX_ERR_SAFETY, VRIX_LOCATION);
            break;
        }
        /* The prefix is rewritten in full for its new length, so no letter of the previous round
           remains: round 3 stores three times 'C'. */
        memset(letter, 'A' + round - 1, round);
        /* The chain computes MD5(secret + SHA1(letters + secret + seeds)). Its order is part of
           the protocol, and the short-circuit stops at the first failing step, so a digest is
           never copied out after an error. */
        if (vrix_hash_init(workspace, VRIX_HASH_SHA1) < 0 || vrix_hash_update(workspace, letter, round) < 0
                || vrix_hash_update(workspace, secret->data, secret->size) < 0
                || vrix_hash_update(workspace, seed_a->data, seed_a->size) < 0
                || (seed_b != NULL && vrix_hash_update(workspace, seed_b->data, seed_b->size) < 0)
                || (seed_b != NULL && seed_c != NULL && vrix_hash_update(workspace, seed_c->data, seed_c->size) < 0)
                || vrix_hash_digest(workspace, sha1_digest, sizeof(sha1_digest)) < 0
                || vrix_hash_init(workspace, VRIX_HASH_MD5) < 0
                || vrix_hash_update(workspace, secret->data, secret->size) < 0
                || vrix_hash_update(workspace, sha1_digest, sizeof(sha1_digest)) < 0
                || vrix_hash_digest(workspace, md5_digest, sizeof(md5_digest)) < 0) {
            rc = -1;
            break;
        }
        uint32_t take = out->size - written;
        if (take > sizeof(md5_digest)) {
            take = sizeof(md5_digest);
        }
        memcpy(out->data + written, md5_digest, take);
        written += take;
    }
    /* Success and failure both come through here, so the intermediate digests, which are key
       material, do not stay on the stack. */
    OPENSSL_cleanse(sha1_digest, sizeof(sha1_digest));
    OPENSSL_cleanse(md5_digest, sizeof(md5_digest));
    (void) vrix_hash_reset(workspace);
    return rc;
}

/* Fills out with bytes derived from secret, label and seeds. The first seed is mandatory, and a
   third needs a second. SSLv3 ignores the label, and FIPS mode hands the later versions to
   libcrypto. After a failure the output may be partly written and must not be used. */
int vrix_prf(struct vrix_connection *conn, struct vrix_blob *secret, struct vrix_blob *label,
             struct vrix_blob *seed_a, struct vrix_blob *seed_b, struct vrix_blob *seed_c, struct vrix_blob *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    VRIX_ENSURE_REF(conn->prf_space);
    VRIX_ENSURE_REF(secret);
    VRIX_ENSURE_REF(label);
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE(out->data != NULL || out->size == 0, VRIX_ERR_NULL);
    VRIX_ENSURE(seed_a != NULL, VRIX_ERR_PRF_INVALID_SEED);
    VRIX_ENSURE(seed_c == NULL || seed_b != NULL, VRIX_ERR_PRF_INVALID_SEED);

    if (conn->actual_protocol_version == VRIX_SSLv3) {
        return sslv3_prf(conn, secret, seed_a, seed_b, seed_c, out);
    }
    if (vrix_is_in_fips_mode()) {
        return vrix_prf_libcrypto(conn, secret, label, seed_a, seed_b, seed_c, out);
    }

    /* P_hash XORs into the output, so leftover bytes would corrupt the result. Since this happens
       before the secret is read, out must not overlap secret. */
    if (out->size > 0) {
        memset(out->data, 0, out->size);
    }
    struct vrix_prf_working_space *ws = conn->prf_space;
    struct prf_seed seed;
    VRIX_GUARD(prf_seed_init(&seed, label, seed_a, seed_b, seed_c));
    int rc = 0;
    if (conn->actual_protocol_version == VRIX_TLS12) {
        /* TLS 1.2 runs a single P_hash, with the hash chosen by the cipher suite, instead of
           combining MD5 and SHA-1. */
        rc = p_hash(ws, conn->secure->cipher_suite->prf_alg, secret, &seed, out);
    } else {
        /* TLS 1.0 and 1.1: two halves of ceil(size / 2) bytes, sharing the middle byte of an odd secret. */
        uint32_t half = secret->size / 2 + secret->size % 2;
        /* A 48-byte secret splits into bytes 0-23 and 24-47. With 5 bytes, half is 3 and the parts
           are bytes 0-2 and 2-4, so byte 2 is in both. */
        struct vrix_blob first = { .data = secret->data, .size = half };
        struct vrix_blob second = { .data = secret->data + (secret->size - half), .size = half };
        rc = p_hash(ws, VRIX_HMAC_MD5, &first, &seed, out);
        /* SHA-1 is skipped when MD5 failed, but control still reaches the cleansing of the seed
           below; an early return here would bypass it. */
        if (rc == 0) {
            rc = p_hash(ws, VRIX_HMAC_SHA1, &second, &seed, out);
        }
    }
    /* The joined seed may hold a transcript hash or a key exchange message. */
    OPENSSL_cleanse(seed.joined, seed.joined_size);
    return rc;
}

/* Points the blob at the connection's own master secret without copying it. The derivations use
   the view as output and Finished and key expansion use it as secret, so writing through it
   changes the connection. */
static int master_secret_out(struct vrix_connection *conn, struct vrix_blob *out)
{
    return vrix_blob_init(out, conn->secrets.master_secret, sizeof(conn->secrets.master_secret));
}

/* The classic derivation, bound to the two randoms alone. The client random comes first here,
   while key expansion puts the server random first; swapping either order yields keys that the
   peer does not share. */
int vrix_prf_tls_master_secret(struct vrix_connection *conn, struct vrix_blob *premaster_secret)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(premaster_secret);
    struct vrix_blob client_random = { 0 };
    struct vrix_blob server_random = { 0 };
    struct vrix_blob master_secret = { 0 };
    LABEL_BLOB(label, master_secret_label);
    VRIX_GUARD(vrix_blob_init(&client_random, conn->secrets.client_random, sizeof(conn->secrets.client_random)));
    VRIX_GUARD(vrix_blob_init(&server_random, conn->secrets.server_random, sizeof(conn->secrets.server_random)));
    VRIX_GUARD(master_secret_out(conn, &master_secret));
    return vrix_prf(conn, premaster_secret, &label, &client_random, &server_random, NULL, &master_secret);
}

/* Binds the master secret to the handshake transcript instead of the randoms. Up to TLS 1.1 the
   session hash is an MD5 and a SHA-1 digest passed as two seeds; for TLS 1.2 sha1_hash is NULL and
   drops out. */
int vrix_prf_tls_extended_master_secret(struct vrix_connection *conn, struct vrix_blob *premaster_secret,
                                        struct vrix_blob *session_hash, struct vrix_blob *sha1_hash)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(premaster_secret);
    VRIX_ENSURE_REF(session_hash);
    struct vrix_blob master_secret = { 0 };
    LABEL_BLOB(label, extended_master_secret_label);
    VRIX_GUARD(master_secret_out(conn, &master_secret));
    return vrix_prf(conn, premaster_secret, &label, session_hash, sha1_hash, NULL, &master_secret);
}

/* Returns the live running hash, not a copy. Callers copy it into the workspace before finishing a
   digest, because later messages still have to be added to it. */
static int transcript_hash_state(struct vrix_handshake_hashes *hashes, vrix_hash_algorithm alg,
                                 struct vrix_hash_state **state)
{
    switch (alg) {
        case VRIX_HASH_MD5: *state = &hashes->md5; break;
        case VRIX_HASH_SHA1: *state = &hashes->sha1; break;
        case VRIX_HASH_SHA224: *state = &hashes->sha224; break;
        case VRIX_HASH_SHA256: *state = &hashes->sha256; break;
        case VRIX_HASH_SHA384: *state = &hashes->sha384; break;
        case VRIX_HASH_SHA512: *state = &hashes->sha512; break;
        case VRIX_HASH_MD5_SHA1: *state = &hashes->md5_sha1; break;
        default: VRIX_BAIL(VRIX_ERR_HASH_INVALID_ALGORITHM);
    }
    return 0;
}

/* Computes the transcript digest as if message had already been appended, leaving the running hash
   untouched. The message must not yet be in the transcript, or it would count twice. On entry
   output->size is the capacity of the buffer, on return the digest length. */
int vrix_prf_get_digest_for_ems(struct vrix_connection *conn, struct vrix_blob *message,
                                vrix_hash_algorithm hash_alg, struct vrix_blob *output)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->handshake.hashes);
    VRIX_ENSURE_REF(message);
    VRIX_ENSURE_REF(output);
    struct vrix_handshake_hashes *hashes = conn->handshake.hashes;
    struct vrix_hash_state *running = NULL;
    VRIX_GUARD(transcript_hash_state(hashes, hash_alg, &running));
    uint8_t digest_size = 0;
    VRIX_GUARD(vrix_hash_digest_size(hash_alg, &digest_size));
    VRIX_ENSURE(output->data != NULL, VRIX_ERR_NULL);
    VRIX_ENSURE(output->size >= digest_size, VRIX_ERR_SAFETY);

    VRIX_GUARD(vrix_hash_copy(&hashes->hash_workspace, running));
    VRIX_GUARD(vrix_hash_update(&hashes->hash_workspace, message->data, message->size));
    VRIX_GUARD(vrix_hash_digest(&hashes->hash_workspace, output->data, digest_size));
    /* The blob goes on to the PRF as a seed, so its size must shrink to the digest, for example 32
       bytes with SHA-256; the unused zeros of the buffer would otherwise enter the derivation. */
    output->size = digest_size;
    return 0;
}

/* Accepts SHA-256 and SHA-384 alone as the TLS 1.2 Finished hash, so a suite with another PRF
   algorithm fails here instead of producing verify data. */
static int prf_hash_alg(struct vrix_connection *conn, vrix_hash_algorithm *alg)
{
    vrix_hmac_algorithm prf_alg = conn->secure->cipher_suite->prf_alg;
    VRIX_ENSURE(prf_alg == VRIX_HMAC_SHA256 || prf_alg == VRIX_HMAC_SHA384, VRIX_ERR_PRF_INVALID_ALGORITHM);
    return vrix_hmac_hash_alg(prf_alg, alg);
}

int vrix_prf_calculate_master_secret(struct vrix_connection *conn, struct vrix_blob *premaster_secret)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    /* The extended derivation takes the contents of handshake.io to be the ClientKeyExchange, so
       the call is valid only while that message is the current one. */
    VRIX_ENSURE(vrix_conn_get_current_message_type(conn) == CLIENT_KEY, VRIX_ERR_SAFETY);

    if (!conn->ems_negotiated) {
        return vrix_prf_tls_master_secret(conn, premaster_secret);
    }

    struct vrix_stuffer *io = &conn->handshake.io;
    if (conn->mode == VRIX_CLIENT) {
        /* The master secret is computed while the ClientKeyExchange is being written: its header
         * length must be final before the message enters the session hash. */
        VRIX_ENSURE(io->write_cursor >= VRIX_TLS_HANDSHAKE_HEADER_LEN, VRIX_ERR_SAFETY);
        uint32_t body_len = io->write_cursor - VRIX_TLS_HANDSHAKE_HEADER_LEN;
        VRIX_ENSURE(body_len < (1u << 24), VRIX_ERR_SAFETY);
        /* The length goes into header bytes 1 to 3, high byte first; byte 0 is the message type.
           With the write cursor at 266 the body has 262 bytes, stored as 0, 1, 6. The server
           hashes the header it received, so a stale length would give the two sides different
           master secrets. */
        io->blob.data[1] = (uint8_t) (body_len >> 16);
        io->blob.data[2] = (uint8_t) (body_len >> 8);
        io->blob.data[3] = (uint8_t) body_len;
    }
    struct vrix_blob message = { 0 };
    /* The message is taken from the start of the buffer up to the write cursor, whatever has been
       read already, because the session hash covers the header too. */
    VRIX_GUARD(vrix_blob_init(&message, io->blob.data, io->write_cursor));

    uint8_t hash1_data[VRIX_MAX_DIGEST_LEN] = { 0 };
    uint8_t hash2_data[VRIX_MAX_DIGEST_LEN] = { 0 };
    struct vrix_blob hash1 = { 0 };
    struct vrix_blob hash2 = { 0 };
    VRIX_GUARD(vrix_blob_init(&hash1, hash1_data, sizeof(hash1_data)));
    VRIX_GUARD(vrix_blob_init(&hash2, hash2_data, sizeof(hash2_data)));
    if (conn->actual_protocol_version >= VRIX_TLS12) {
        vrix_hash_algorithm alg = VRIX_HASH_NONE;
        VRIX_GUARD(vrix_hmac_hash_alg(conn->secure->cipher_suite->prf_alg, &alg));
        VRIX_GUARD(vrix_prf_get_digest_for_ems(conn, &message, alg, &hash1));
        return vrix_prf_tls_extended_master_secret(conn, premaster_secret, &hash1, NULL);
    }
    VRIX_GUARD(vrix_prf_get_digest_for_ems(conn, &message, VRIX_HASH_MD5, &hash1));
    VRIX_GUARD(vrix_prf_get_digest_for_ems(conn, &message, VRIX_HASH_SHA1, &hash2));
    return vrix_prf_tls_extended_master_secret(conn, premaster_secret, &hash1, &hash2);
}

/* Adds the whole ClientKeyExchange message as a third seed after the randoms.
   kex_params.client_key_exchange_message must therefore be filled in before this call and still be
   valid during it. */
int vrix_prf_hybrid_master_secret(struct vrix_connection *conn, struct vrix_blob *premaster_secret)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(premaster_secret);
    struct vrix_blob client_random = { 0 };
    struct vrix_blob server_random = { 0 };
    struct vrix_blob master_secret = { 0 };
    LABEL_BLOB(label, hybrid_master_secret_label);
    VRIX_GUARD(vrix_blob_init(&client_random, conn->secrets.client_random, sizeof(conn->secrets.client_random)));
    VRIX_GUARD(vrix_blob_init(&server_random, conn->secrets.server_random, sizeof(conn->secrets.server_random)));
    VRIX_GUARD(master_secret_out(conn, &master_secret));
    return vrix_prf(conn, premaster_secret, &label, &client_random, &server_random,
                    &conn->kex_params.client_key_exchange_message, &master_secret);
}

int vrix_handshake_set_finished_len(struct vrix_connection *conn, uint8_t len)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(len > 0 && len <= VRIX_TLS_MAX_FINISHED_LEN, VRIX_ERR_SAFETY);
    uint8_t current = conn->handshake.finished_len;
    /* Zero means not yet set. The client and server Finished computations both come through here,
       so repeating the same length is accepted, while a change from 12 to 36 in one handshake is
       an error. */
    VRIX_ENSURE(current == 0 || current == len, VRIX_ERR_SAFETY);
    conn->handshake.finished_len = len;
    return 0;
}

/* One half of the SSLv3 Finished: H(master + pad2 + H(transcript + sender + master + pad1)). */
static int sslv3_finished_part(struct vrix_hash_state *workspace, struct vrix_hash_state *running,
                               vrix_hash_algorithm alg, uint8_t pad_len, struct vrix_blob *sender,
                               const uint8_t *master_secret, uint8_t *out, uint8_t out_len)
{
    /* Sized for the larger MD5 pad; the 40-byte SHA-1 pad uses the front part. In the same way
       inner is sized for SHA-1 and also holds the 16-byte MD5 digest. */
    uint8_t pad[SSLV3_MD5_PAD_LEN];
    uint8_t inner[SHA1_DIGEST_LEN];
    int rc = 0;
    memset(pad, 0x36, pad_len);
    /* Working on a copy keeps the running transcript open, which the other side's Finished still
       needs after more messages have been added. */
    if (vrix_hash_copy(workspace, running) < 0 || vrix_hash_update(workspace, sender->data, sender->size) < 0
            || vrix_hash_update(workspace, master_secret, VRIX_TLS_SECRET_LEN) < 0
            || vrix_hash_update(workspace, pad, pad_len) < 0 || vrix_hash_digest(workspace, inner, out_len) < 0) {
        rc = -1;
    }
    memset(pad, 0x5C, pad_len);
    if (rc == 0
            && (vrix_hash_reset(workspace) < 0 || vrix_hash_init(workspace, alg) < 0
                    || vrix_hash_update(workspace, master_secret, VRIX_TLS_SECRET_LEN) < 0
                    || vrix_hash_update(workspace, pad, pad_len) < 0
                    || vrix_hash_update(workspace, inner, out_len) < 0
                    || vrix_hash_digest(workspace, out, out_len) < 0)) {
        rc = -1;
    }
    OPENSSL_cleanse(inner, sizeof(inner));
    if (vrix_hash_reset(workspace) < 0) {
        rc = -1;
    }
    return rc;
}

/* Writes the MD5 part to bytes 0-15 and the SHA-1 part to bytes 16-35, so out must have room for
   36 bytes. The hash argument is ignored; the transcript hashes come from the connection. */
int vrix_prf_sslv3_finished(struct vrix_connection *conn, struct vrix_blob *sender,
                            struct vrix_hash_state *unused_hash, uint8_t *out)
{
    (void) unused_hash;
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->handshake.hashes);
    VRIX_ENSURE_REF(sender);
    VRIX_ENSURE_REF(out);
    VRIX_GUARD(vrix_handshake_set_finished_len(conn, SSLV3_FINISHED_LEN));
    struct vrix_handshake_hashes *hashes = conn->handshake.hashes;
    VRIX_GUARD(sslv3_finished_part(&hashes->hash_workspace, &hashes->md5, VRIX_HASH_MD5, SSLV3_MD5_PAD_LEN, sender,
                                   conn->secrets.master_secret, out, MD5_DIGEST_LEN));
    VRIX_GUARD(sslv3_finished_part(&hashes->hash_workspace, &hashes->sha1, VRIX_HASH_SHA1, SSLV3_SHA1_PAD_LEN, sender,
                                   conn->secrets.master_secret, out + MD5_DIGEST_LEN, SHA1_DIGEST_LEN));
    return 0;
}

/* Like vrix_prf_get_digest_for_ems but with no extra message: it digests the transcript as it
   stands, so the moment of the call decides which messages the Finished covers. It also turns
   out->size from capacity into digest length. */
static int transcript_digest(struct vrix_handshake_hashes *hashes, vrix_hash_algorithm alg, struct vrix_blob *out)
{
    struct vrix_hash_state *running = NULL;
    VRIX_GUARD(transcript_hash_state(hashes, alg, &running));
    uint8_t size = 0;
    VRIX_GUARD(vrix_hash_digest_size(alg, &size));
    VRIX_ENSURE(size <= out->size, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_hash_copy(&hashes->hash_workspace, running));
    VRIX_GUARD(vrix_hash_digest(&hashes->hash_workspace, out->data, size));
    out->size = size;
    return 0;
}

/* Shared by both roles; the label and the SSLv3 sender mark are what make the client's verify data
   differ from the server's. The result goes to a buffer in the connection, and finished_len
   records whether 12 or 36 bytes of it count. */
static int prf_finished(struct vrix_connection *conn, uint8_t *label_text, uint32_t label_len,
                        uint8_t *sslv3_sender, uint8_t *finished)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    VRIX_ENSURE_REF(conn->handshake.hashes);

    if (conn->actual_protocol_version == VRIX_SSLv3) {
        struct vrix_blob sender = { .data = sslv3_sender, .size = 4 };
        return vrix_prf_sslv3_finished(conn, &sender, NULL, finished);
    }

    VRIX_GUARD(vrix_handshake_set_finished_len(conn, TLS_FINISHED_LEN));
    struct vrix_handshake_hashes *hashes = conn->handshake.hashes;
    uint8_t hash1_data[VRIX_MAX_DIGEST_LEN] = { 0 };
    uint8_t hash2_data[VRIX_MAX_DIGEST_LEN] = { 0 };
    struct vrix_blob hash1 = { .data = hash1_data, .size = sizeof(hash1_data) };
    struct vrix_blob hash2 = { .data = hash2_data, .size = sizeof(hash2_data) };
    struct vrix_blob *second = NULL;
    if (conn->actual_protocol_version >= VRIX_TLS12) {
        vrix_hash_algorithm alg = VRIX_HASH_NONE;
        VRIX_GUARD(prf_hash_alg(conn, &alg));
        VRIX_GUARD(transcript_digest(hashes, alg, &hash1));
    } else {
        VRIX_GUARD(transcript_digest(hashes, VRIX_HASH_MD5, &hash1));
        VRIX_GUARD(transcript_digest(hashes, VRIX_HASH_SHA1, &hash2));
        /* Up to TLS 1.1 both digests are seeds, 16 + 20 = 36 bytes after the label. In TLS 1.2
           second stays NULL and the single digest is the whole seed. */
        second = &hash2;
    }

    struct vrix_blob label = { .data = label_text, .size = label_len };
    struct vrix_blob master_secret = { 0 };
    struct vrix_blob out = { .data = finished, .size = TLS_FINISHED_LEN };
    VRIX_GUARD(master_secret_out(conn, &master_secret));
    return vrix_prf(conn, &master_secret, &label, &hash1, second, NULL, &out);
}

int vrix_prf_client_finished(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    return prf_finished(conn, client_finished_label, sizeof(client_finished_label) - 1, sslv3_client_sender,
                        conn->handshake.client_finished);
}

int vrix_prf_server_finished(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    return prf_finished(conn, server_finished_label, sizeof(server_finished_label) - 1, sslv3_server_sender,
                        conn->handshake.server_finished);
}

/* Takes the next `size` bytes of the key block as a view. */
static int key_material_take(struct vrix_key_material *km, uint32_t *offset, uint32_t size, struct vrix_blob *view)
{
    /* The offset never passes the end of the block, because each earlier take went through this
       check; the subtraction therefore cannot wrap. A size of zero is allowed and gives an empty
       view. */
    VRIX_ENSURE(size <= sizeof(km->key_block) - *offset, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_blob_init(view, km->key_block + *offset, size));
    *offset += size;
    return 0;
}

/* Lays six views over the key block without reading it, so it can run before the block is filled.
   The views point into this very struct: a copy of it would still refer to the original's bytes. */
int vrix_key_material_init(struct vrix_key_material *key_material, struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(key_material);
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    const struct vrix_record_algorithm *record_alg = conn->secure->cipher_suite->record_alg;
    VRIX_ENSURE_REF(record_alg);
    const struct vrix_cipher *cipher = record_alg->cipher;
    VRIX_ENSURE_REF(cipher);

    uint8_t mac_size = 0;
    /* A composite cipher does encryption and MAC together and names its own MAC key size; for the
       other kinds the MAC key is as long as the digest of the record HMAC. */
    if (cipher->kind == VRIX_COMPOSITE) {
        mac_size = cipher->io.comp.mac_key_size;
    } else {
        VRIX_GUARD(vrix_hmac_digest_size(record_alg->hmac_alg, &mac_size));
    }
    uint8_t key_size = cipher->key_material_size;

    /* The implicit IV: the first size byte of every cipher kind (fixed IV or block size). */
    uint8_t implicit_iv_size = 0;
    switch (cipher->kind) {
        case VRIX_AEAD: implicit_iv_size = cipher->io.aead.fixed_iv_size; break;
        case VRIX_CBC: implicit_iv_size = cipher->io.cbc.block_size; break;
        case VRIX_COMPOSITE: implicit_iv_size = cipher->io.comp.block_size; break;
        default: implicit_iv_size = 0; break;
    }
    uint8_t iv_size = 0;
    /* From TLS 1.1 on, CBC records carry their own IV, so the key block supplies IV bytes to AEAD
       ciphers only. Before that, CBC and composite ciphers take their first IV, one block long,
       from here. */
    if (conn->actual_protocol_version >= VRIX_TLS11) {
        iv_size = cipher->kind == VRIX_AEAD ? implicit_iv_size : 0;
    } else {
        iv_size = cipher->kind == VRIX_STREAM ? 0 : implicit_iv_size;
    }

    /* The order is fixed by the protocol: MAC keys, cipher keys, IVs, client before server in each
       pair. With a 20-byte MAC, 16-byte key and 16-byte IV, the views start at 0, 20, 40, 56, 72
       and 88 and end at 104. */
    uint32_t offset = 0;
    VRIX_GUARD(key_material_take(key_material, &offset, mac_size, &key_material->client_mac));
    VRIX_GUARD(key_material_take(key_material, &offset, mac_size, &key_material->server_mac));
    VRIX_GUARD(key_material_take(key_material, &offset, key_size, &key_material->client_key));
    VRIX_GUARD(key_material_take(key_material, &offset, key_size, &key_material->server_key));
    VRIX_GUARD(key_material_take(key_material, &offset, iv_size, &key_material->client_iv));
    VRIX_GUARD(key_material_take(key_material, &offset, iv_size, &key_material->server_iv));
    return 0;
}

int vrix_prf_generate_key_material(struct vrix_connection *conn, struct vrix_key_material *key_material)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(key_material);
    VRIX_GUARD(vrix_key_material_init(key_material, conn));

    struct vrix_blob client_random = { .data = conn->secrets.client_random, .size = VRIX_TLS_RANDOM_DATA_LEN };
    struct vrix_blob server_random = { .data = conn->secrets.server_random, .size = VRIX_TLS_RANDOM_DATA_LEN };
    struct vrix_blob master_secret = { 0 };
    /* The whole block is filled even if the suite needs less. The PRF output is a stream whose
       first bytes do not depend on the requested length, so the surplus leaves the keys unchanged. */
    struct vrix_blob out = { .data = key_material->key_block, .size = sizeof(key_material->key_block) };
    LABEL_BLOB(label, key_expansion_label);
    VRIX_GUARD(master_secret_out(conn, &master_secret));
    return vrix_prf(conn, &master_secret, &label, &server_random, &client_random, NULL, &out);
}

int vrix_prf_make_client_key(struct vrix_connection *conn, struct vrix_key_material *key_material)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(key_material);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    VRIX_ENSURE_REF(conn->secure->cipher_suite->record_alg);
    const struct vrix_cipher *cipher = conn->secure->cipher_suite->record_alg->cipher;
    VRIX_ENSURE_REF(cipher);
    VRIX_ENSURE_REF(cipher->set_encryption_key);
    VRIX_ENSURE_REF(cipher->set_decryption_key);
    /* The client key protects what the client sends: the client encrypts with it and the server
       decrypts with it. vrix_prf_make_server_key mirrors this, so each side ends up with one key
       per direction. */
    if (conn->mode == VRIX_CLIENT) {
        return cipher->set_encryption_key(&conn->secure->client_key, &key_material->client_key);
    }
    return cipher->set_decryption_key(&conn->secure->client_key, &key_material->client_key);
}

int vrix_prf_make_server_key(struct vrix_connection *conn, struct vrix_key_material *key_material)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(key_material);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    VRIX_ENSURE_REF(conn->secure->cipher_suite->record_alg);
    const struct vrix_cipher *cipher = conn->secure->cipher_suite->record_alg->cipher;
    VRIX_ENSURE_REF(cipher);
    VRIX_ENSURE_REF(cipher->set_encryption_key);
    VRIX_ENSURE_REF(cipher->set_decryption_key);
    if (conn->mode == VRIX_SERVER) {
        return cipher->set_encryption_key(&conn->secure->server_key, &key_material->server_key);
    }
    return cipher->set_decryption_key(&conn->secure->server_key, &key_material->server_key);
}

static int record_mac_reset(struct vrix_hmac_state *mac)
{
    if (mac->hash_block_size != 0) {
        VRIX_GUARD(vrix_hmac_reset(mac));
    }
    return 0;
}

/* Derives the key block and installs it in conn->secure. The pointers it follows are checked by
   vrix_prf_key_expansion, not here. A failure midway can leave some keys installed and others not,
   so the parameters are usable only after success. */
static int prf_key_expansion(struct vrix_connection *conn, struct vrix_key_material *key_material)
{
    struct vrix_crypto_parameters *secure = conn->secure;
    const struct vrix_cipher_suite *suite = secure->cipher_suite;
    const struct vrix_record_algorithm *record_alg = suite->record_alg;
    const struct vrix_cipher *cipher = record_alg->cipher;

    VRIX_GUARD(vrix_prf_generate_key_material(conn, key_material));
    VRIX_ENSURE(suite->available, VRIX_ERR_PRF_INVALID_ALGORITHM);
    VRIX_ENSURE_REF(cipher->init);
    /* Both key objects are initialised before any key is set on them below. */
    VRIX_GUARD(cipher->init(&secure->client_key));
    VRIX_GUARD(cipher->init(&secure->server_key));

    /* The MAC states may still hold an earlier key, hence the reset first; a state that was never
       set up is passed over. */
    VRIX_GUARD(record_mac_reset(&secure->client_record_mac));
    VRIX_GUARD(vrix_hmac_init(&secure->client_record_mac, record_alg->hmac_alg, key_material->client_mac.data,
                              key_material->client_mac.size));
    VRIX_GUARD(record_mac_reset(&secure->server_record_mac));
    VRIX_GUARD(vrix_hmac_init(&secure->server_record_mac, record_alg->hmac_alg, key_material->server_mac.data,
                              key_material->server_mac.size));

    VRIX_GUARD(vrix_prf_make_client_key(conn, key_material));
    VRIX_GUARD(vrix_prf_make_server_key(conn, key_material));

    /* A composite cipher computes the MAC itself, so it needs the MAC keys in addition to the
       cipher keys set just above. */
    if (cipher->kind == VRIX_COMPOSITE) {
        VRIX_ENSURE_REF(cipher->io.comp.set_mac_write_key);
        VRIX_GUARD(cipher->io.comp.set_mac_write_key(&secure->client_key, key_material->client_mac.data,
                                                     key_material->client_mac.size));
        VRIX_GUARD(cipher->io.comp.set_mac_write_key(&secure->server_key, key_material->server_mac.data,
                                                     key_material->server_mac.size));
    }

    VRIX_ENSURE(key_material->client_iv.size == key_material->server_iv.size, VRIX_ERR_SAFETY);
    /* Checked before copying because the implicit IV fields have a fixed size. Suites without a
       derived IV, such as CBC from TLS 1.1 on, skip the copy and leave those fields as they were. */
    VRIX_ENSURE(key_material->client_iv.size <= VRIX_TLS_MAX_IV_LEN, VRIX_ERR_SAFETY);
    if (key_material->client_iv.size > 0) {
        memcpy(secure->client_implicit_iv, key_material->client_iv.data, key_material->client_iv.size);
        memcpy(secure->server_implicit_iv, key_material->server_iv.data, key_material->server_iv.size);
    }
    return 0;
}

int vrix_prf_key_expansion(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    VRIX_ENSURE_REF(conn->secure->cipher_suite->record_alg);
    VRIX_ENSURE_REF(conn->secure->cipher_suite->record_alg->cipher);

    struct vrix_key_material key_material = { 0 };
    int rc = prf_key_expansion(conn, &key_material);
    /* The wrapper exists so that the key block is erased on success and on failure alike,
       whichever step of prf_key_expansion returned. The views in the struct then refer to zeros
       and end with it. */
    OPENSSL_cleanse(key_material.key_block, sizeof(key_material.key_block));
    return rc;
}
