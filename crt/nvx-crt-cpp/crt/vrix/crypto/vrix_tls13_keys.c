/*
 * Holds the labels of the TLS 1.3 key schedule and the derivations built on them.
 * vrix_tls13_keys_init fixes the HMAC and hash for a key set and must come first, because the
 * other calls reuse its HMAC state and algorithm. Nearly every derivation is one HKDF-Expand-Label
 * call whose output length is the size of the blob the caller passes in; the Finished MAC is an
 * extract instead.
 */
#include "vrix/vrix_tls13_keys.h"

#include "vrix/vrix_errno.h"
#include "vrix/vrix_hkdf.h"

/* sizeof counts the terminating zero, which is not part of a label, so "derived" gets size 7. The
   cast drops const from a string literal, so the data must never be written through the blob. */
#define LABEL(name, text) const struct vrix_blob name = { .data = (uint8_t *) (text), .size = sizeof(text) - 1 }

/* Both peers feed these exact bytes into HKDF, so changing a single character yields different
   keys and breaks the handshake. */
LABEL(vrix_tls13_label_derived_secret, "derived");
LABEL(vrix_tls13_label_external_psk_binder_key, "ext binder");
LABEL(vrix_tls13_label_resumption_psk_binder_key, "res binder");
LABEL(vrix_tls13_label_client_early_traffic_secret, "c e traffic");
LABEL(vrix_tls13_label_early_exporter_master_secret, "e exp master");
LABEL(vrix_tls13_label_client_handshake_traffic_secret, "c hs traffic");
LABEL(vrix_tls13_label_server_handshake_traffic_secret, "s hs traffic");
LABEL(vrix_tls13_label_client_application_traffic_secret, "c ap traffic");
LABEL(vrix_tls13_label_server_application_traffic_secret, "s ap traffic");
LABEL(vrix_tls13_label_exporter_master_secret, "exp master");
LABEL(vrix_tls13_label_resumption_master_secret, "res master");
LABEL(vrix_tls13_label_session_ticket_secret, "resumption");
LABEL(vrix_tls13_label_traffic_secret_key, "key");
LABEL(vrix_tls13_label_traffic_secret_iv, "iv");
LABEL(vrix_tls13_label_exporter, "exporter");
LABEL(vrix_tls13_label_finished, "finished");
LABEL(vrix_tls13_label_application_traffic_secret_update, "traffic upd");

/* Serves as the empty context for derivations that depend on the secret and label alone. */
const struct vrix_blob zero_length_blob = { .data = NULL, .size = 0 };

/* Each step feeds the next: the HMAC gives the hash, and the hash gives the size of both secrets.
   SHA-384, at 48 bytes, still fits, while SHA-512, at 64, is refused. The blobs are views of
   arrays inside the struct, so a plain struct copy would still point at the original's secrets. */
int vrix_tls13_keys_init(struct vrix_tls13_keys *keys, vrix_hmac_algorithm alg)
{
    VRIX_ENSURE_REF(keys);
    keys->hmac_algorithm = alg;
    VRIX_GUARD(vrix_hmac_hash_alg(alg, &keys->hash_algorithm));
    VRIX_GUARD(vrix_hash_digest_size(keys->hash_algorithm, &keys->size));
    /* The secrets live in 48-byte stores: a longer digest has no TLS 1.3 use. */
    VRIX_ENSURE(keys->size <= VRIX_TLS13_SECRET_MAX_LEN, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_blob_init(&keys->extract_secret, keys->extract_secret_bytes, keys->size));
    VRIX_GUARD(vrix_blob_init(&keys->derive_secret, keys->derive_secret_bytes, keys->size));
    VRIX_GUARD(vrix_hmac_new(&keys->hmac));
    return 0;
}

int vrix_tls13_keys_free(struct vrix_tls13_keys *keys)
{
    VRIX_ENSURE_REF(keys);
    VRIX_GUARD(vrix_hmac_free(&keys->hmac));
    return 0;
}

/* The sizes of key and iv must be set beforehand, for example 16 and 12 for AES-128-GCM. The
   length is itself part of the HKDF input, so a wrong size gives entirely different bytes rather
   than a shorter prefix. */
int vrix_tls13_derive_traffic_keys(struct vrix_tls13_keys *keys, struct vrix_blob *secret, struct vrix_blob *key,
                                   struct vrix_blob *iv)
{
    VRIX_ENSURE_REF(keys);
    VRIX_ENSURE_REF(secret);
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(iv);
    VRIX_GUARD(vrix_hkdf_expand_label(&keys->hmac, keys->hmac_algorithm, secret, &vrix_tls13_label_traffic_secret_key,
                                      &zero_length_blob, key));
    VRIX_GUARD(vrix_hkdf_expand_label(&keys->hmac, keys->hmac_algorithm, secret, &vrix_tls13_label_traffic_secret_iv,
                                      &zero_length_blob, iv));
    return 0;
}

int vrix_tls13_derive_finished_key(struct vrix_tls13_keys *keys, struct vrix_blob *secret_key,
                                   struct vrix_blob *output)
{
    VRIX_ENSURE_REF(keys);
    VRIX_ENSURE_REF(secret_key);
    VRIX_ENSURE_REF(output);
    VRIX_GUARD(vrix_hkdf_expand_label(&keys->hmac, keys->hmac_algorithm, secret_key, &vrix_tls13_label_finished,
                                      &zero_length_blob, output));
    return 0;
}

/* finished_key comes from vrix_tls13_derive_finished_key. Reading the digest ends hash_state, so
   pass a copy if the transcript hash has to go on. */
int vrix_tls13_calculate_finished_mac(struct vrix_tls13_keys *keys, struct vrix_blob *finished_key,
                                      struct vrix_hash_state *hash_state, struct vrix_blob *finished_verify)
{
    VRIX_ENSURE_REF(keys);
    VRIX_ENSURE_REF(finished_key);
    VRIX_ENSURE_REF(hash_state);
    VRIX_ENSURE_REF(finished_verify);
    /* Checked again because the local array has a fixed length and keys->size decides how much is
       written to it. */
    VRIX_ENSURE(keys->size <= VRIX_TLS13_SECRET_MAX_LEN, VRIX_ERR_SAFETY);
    uint8_t digest[VRIX_TLS13_SECRET_MAX_LEN] = { 0 };
    VRIX_GUARD(vrix_hash_digest(hash_state, digest, keys->size));
    struct vrix_blob transcript = { .data = digest, .size = keys->size };
    /* HMAC(finished_key, transcript) is an extract with the key as salt. */
    VRIX_GUARD(vrix_hkdf_extract(&keys->hmac, keys->hmac_algorithm, finished_key, &transcript, finished_verify));
    return 0;
}

/* Supports a key update: the next secret is derived one way from the current one, so old_secret
   cannot be computed back from new_secret. The record key and IV do not change here; they follow
   from another vrix_tls13_derive_traffic_keys call with the new secret. */
int vrix_tls13_update_application_traffic_secret(struct vrix_tls13_keys *keys, struct vrix_blob *old_secret,
                                                 struct vrix_blob *new_secret)
{
    VRIX_ENSURE_REF(keys);
    VRIX_ENSURE_REF(old_secret);
    VRIX_ENSURE_REF(new_secret);
    VRIX_GUARD(vrix_hkdf_expand_label(&keys->hmac, keys->hmac_algorithm, old_secret,
                                      &vrix_tls13_label_application_traffic_secret_update, &zero_length_blob,
                                      new_secret));
    return 0;
}

/* The nonce is the context here, so tickets issued from one resumption secret get different
   secrets as long as their nonces differ. */
int vrix_tls13_derive_session_ticket_secret(struct vrix_tls13_keys *keys, struct vrix_blob *resumption_secret,
                                            struct vrix_blob *ticket_nonce, struct vrix_blob *secret_blob)
{
    VRIX_ENSURE_REF(keys);
    VRIX_ENSURE_REF(resumption_secret);
    VRIX_ENSURE_REF(ticket_nonce);
    VRIX_ENSURE_REF(secret_blob);
    VRIX_GUARD(vrix_hkdf_expand_label(&keys->hmac, keys->hmac_algorithm, resumption_secret,
                                      &vrix_tls13_label_session_ticket_secret, ticket_nonce, secret_blob));
    return 0;
}
