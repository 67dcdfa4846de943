/*
 * Builds, queries, writes and frees a certificate chain together with its private key. PEM text is
 * decoded into a linked list of DER certificates, leaf first, and the key is parsed separately;
 * the load step then parses the certificates, records the leaf's key type, checks it against the
 * private key and collects the lower-case DNS and common names. Key type, certificate info and
 * name matching depend on that step, so it must come after the setters. Accessors hand out
 * pointers into the pair, which stay valid only while it lives. Functions that hold libcrypto
 * objects keep the error in a variable and release the objects before raising it.
 */
#include "vrix/vrix_certificate.h"

#include <openssl/asn1.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/obj.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_libcrypto.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_stuffer.h"
#include "vrix/vrix_stuffer_text.h"

/* Just a starting size: the buffer is growable and is reused for each certificate in the chain. */
#define CHAIN_DER_INITIAL_SIZE 2048
/* Holds "rsa" plus the longest 32-bit int: 3 + 11 characters and the terminator make 15. */
#define RSA_KEY_TEXT_LEN 16

struct vrix_cert_chain_and_key *vrix_cert_chain_and_key_new(void)
{
    struct vrix_cert_chain_and_key *pair = NULL;
    if (vrix_alloc_object((uint8_t **) (void *) &pair, sizeof(*pair)) != 0) {
        return NULL;
    }
    /* Evaluation stops at the first failure. The shared free function tests members for NULL, so
       it can also release a pair that is only partly built. */
    if (vrix_alloc_object((uint8_t **) (void *) &pair->cert_chain, sizeof(struct vrix_cert_chain)) != 0
            || vrix_alloc_object((uint8_t **) (void *) &pair->private_key, sizeof(struct vrix_pkey)) != 0
            || (pair->san_names = vrix_array_new(sizeof(struct vrix_blob))) == NULL
            || (pair->cn_names = vrix_array_new(sizeof(struct vrix_blob))) == NULL) {
        (void) vrix_cert_chain_and_key_free(pair);
        return NULL;
    }
    return pair;
}

/* Reads consecutive PEM certificates and appends them to chain_out. Input without a PEM block is
   an error, so an empty chain is not accepted silently. Certificates linked before a later block
   fails stay in the list and belong to chain_out. */
int vrix_create_cert_chain_from_stuffer(struct vrix_cert_chain *chain_out, struct vrix_stuffer *chain_in)
{
    VRIX_ENSURE_REF(chain_out);
    VRIX_ENSURE_REF(chain_in);
    struct vrix_stuffer der = { 0 };
    VRIX_GUARD(vrix_stuffer_growable_alloc(&der, CHAIN_DER_INITIAL_SIZE));
    int error = 0;
    uint32_t chain_size = 0;
    /* Pointing at the link instead of the node lets an empty and a filled list be extended alike,
       and appending keeps the PEM order that puts the leaf first. */
    struct vrix_cert **tail = &chain_out->head;
    while (*tail != NULL) {
        tail = &(*tail)->next;
    }
    if (!vrix_stuffer_has_pem_encapsulated_block(chain_in)) {
        error = VRIX_ERR_NO_CERTIFICATE_IN_PEM;
    }
    while (error == 0 && vrix_stuffer_has_pem_encapsulated_block(chain_in)) {
        /* A block that decodes to nothing is no certificate either. */
        if (vrix_stuffer_certificate_from_pem(chain_in, &der) != 0 || vrix_stuffer_data_available(&der) == 0) {
            error = VRIX_ERR_INVALID_PEM;
            break;
        }
        struct vrix_cert *cert = NULL;
        if (vrix_alloc_object((uint8_t **) (void *) &cert, sizeof(*cert)) != 0) {
            /* The callee's error is carried past the clean-up and raised again after the buffer is
               freed. */
            error = vrix_errno;
            break;
        }
        /* The type is unknown until the load step has read the public key from the parsed
           certificate. */
        cert->pkey_type = VRIX_PKEY_TYPE_UNKNOWN;
        const uint32_t length = vrix_stuffer_data_available(&der);
        /* The blob is allocated at exactly the decoded length, so the read drains the buffer. On
           failure both allocations are freed here, because the node is not yet linked and the
           chain would not free it. */
        if (vrix_alloc(&cert->raw, length) != 0 || vrix_stuffer_read(&der, &cert->raw) != 0) {
            error = vrix_errno;
            (void) vrix_free(&cert->raw);
            (void) vrix_free_object((uint8_t **) (void *) &cert, sizeof(*cert));
            break;
        }
        *tail = cert;
        tail = &cert->next;
        /* Each certificate goes on the wire behind a 3-byte length, so two of 1000 and 800 bytes
           add up to 1806. Extensions of TLS 1.3 are not counted. */
        chain_size += 3 + length;
        (void) vrix_stuffer_rewrite(&der);
    }
    if (error == 0 && chain_size == 0) {
        error = VRIX_ERR_NO_CERTIFICATE_IN_PEM;
    }
    (void) vrix_stuffer_free(&der);
    if (error != 0) {
        VRIX_BAIL(error);
    }
    chain_out->chain_size = chain_size;
    return 0;
}

int vrix_cert_chain_and_key_set_cert_chain_from_stuffer(struct vrix_cert_chain_and_key *chain_and_key,
                                                        struct vrix_stuffer *chain_in)
{
    VRIX_ENSURE_REF(chain_and_key);
    return vrix_create_cert_chain_from_stuffer(chain_and_key->cert_chain, chain_in);
}

/* The length is passed explicitly, so the PEM text needs no terminator. */
int vrix_cert_chain_and_key_set_cert_chain_bytes(struct vrix_cert_chain_and_key *chain_and_key, uint8_t *chain_pem,
                                                 uint32_t chain_pem_len)
{
    VRIX_ENSURE_REF(chain_pem);
    struct vrix_blob blob = { 0 };
    VRIX_GUARD(vrix_blob_init(&blob, chain_pem, chain_pem_len));
    struct vrix_stuffer in = { 0 };
    VRIX_GUARD(vrix_stuffer_init_written(&in, &blob));
    return vrix_cert_chain_and_key_set_cert_chain_from_stuffer(chain_and_key, &in);
}

/* Needs a terminated string. The cast through uintptr_t only drops the const that the byte variant
   does not take. */
int vrix_cert_chain_and_key_set_cert_chain(struct vrix_cert_chain_and_key *chain_and_key, const char *chain_pem)
{
    VRIX_ENSURE_REF(chain_pem);
    return vrix_cert_chain_and_key_set_cert_chain_bytes(chain_and_key, (uint8_t *) (uintptr_t) chain_pem,
                                                        (uint32_t) strlen(chain_pem));
}

/* Replaces the pair's private key with the one in key_in. key_out receives the decoded key and
   remains the caller's to free. */
int vrix_cert_chain_and_key_set_private_key_from_stuffer(struct vrix_cert_chain_and_key *chain_and_key,
                                                         struct vrix_stuffer *key_in, struct vrix_stuffer *key_out)
{
    VRIX_ENSURE_REF(chain_and_key);
    VRIX_ENSURE_REF(chain_and_key->private_key);
    /* The old key goes first, so a parse failure below leaves the pair without a key and not with
       the previous one. */
    VRIX_GUARD(vrix_pkey_free(chain_and_key->private_key));
    VRIX_GUARD(vrix_pkey_zero_init(chain_and_key->private_key));
    int type = VRIX_PKEY_TYPE_UNKNOWN;
    VRIX_GUARD(vrix_stuffer_private_key_from_pem(key_in, key_out, &type));
    struct vrix_blob der = { 0 };
    /* The size has to be taken before the raw read consumes the data. The blob is a view into
       key_out, so the key must be parsed before that buffer is freed. */
    der.size = vrix_stuffer_data_available(key_out);
    der.data = vrix_stuffer_raw_read(key_out, der.size);
    VRIX_ENSURE_REF(der.data);
    return vrix_asn1der_to_private_key(chain_and_key->private_key, &der, type);
}

int vrix_cert_chain_and_key_set_private_key_bytes(struct vrix_cert_chain_and_key *chain_and_key,
                                                  uint8_t *private_key_pem, uint32_t private_key_pem_len)
{
    VRIX_ENSURE_REF(private_key_pem);
    struct vrix_blob blob = { 0 };
    VRIX_GUARD(vrix_blob_init(&blob, private_key_pem, private_key_pem_len));
    struct vrix_stuffer in = { 0 };
    VRIX_GUARD(vrix_stuffer_init_written(&in, &blob));
    struct vrix_stuffer out = { 0 };
    /* Base64 turns 4 characters into 3 bytes, so the decoded key fits in a buffer as large as its
       PEM text. */
    VRIX_GUARD(vrix_stuffer_growable_alloc(&out, private_key_pem_len));
    /* The result is held back so that the buffer with the decoded key is freed on success and on
       failure. */
    const int rc = vrix_cert_chain_and_key_set_private_key_from_stuffer(chain_and_key, &in, &out);
    (void) vrix_stuffer_free(&out);
    return rc;
}

int vrix_cert_chain_and_key_set_private_key(struct vrix_cert_chain_and_key *chain_and_key,
                                            const char *private_key_pem)
{
    VRIX_ENSURE_REF(private_key_pem);
    return vrix_cert_chain_and_key_set_private_key_bytes(chain_and_key, (uint8_t *) (uintptr_t) private_key_pem,
                                                         (uint32_t) strlen(private_key_pem));
}

/* Appends a lower-case copy of a name to the list, whose slot then owns the memory until
   free_names releases it. The caller passes the error to raise for a missing slot, which tells the
   two name lists apart. */
static int push_lower_name(struct vrix_array *names, const uint8_t *data, uint32_t length, int null_error)
{
    struct vrix_blob *slot = NULL;
    VRIX_GUARD(vrix_array_pushback(names, (void **) &slot));
    VRIX_ENSURE(slot != NULL, null_error);
    VRIX_GUARD(vrix_alloc(slot, length));
    memcpy(slot->data, data, length);
    VRIX_GUARD(vrix_blob_char_to_lower(slot));
    return 0;
}

static int load_san_names(struct vrix_cert_chain_and_key *pair, X509 *leaf)
{
    GENERAL_NAMES *names = X509_get_ext_d2i(leaf, NID_subjectAltName, NULL, NULL);
    /* A leaf without the extension is no error: san_names stays empty, and matching then falls
       back to the common names. */
    if (names == NULL) {
        return 0;
    }
    int rc = 0;
    /* The loop condition tests rc, so a failed copy ends the loop and still reaches the free
       below. */
    for (size_t i = 0; rc == 0 && i < sk_GENERAL_NAME_num(names); i++) {
        const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, i);
        /* Only DNS entries are collected; an IP address or e-mail entry is passed over and does
           not count as a DNS name later. */
        if (name == NULL || name->type != GEN_DNS) {
            continue;
        }
        rc = push_lower_name(pair->san_names, ASN1_STRING_get0_data(name->d.dNSName),
                             (uint32_t) ASN1_STRING_length(name->d.dNSName), VRIX_ERR_NULL_SANS);
    }
    GENERAL_NAMES_free(names);
    return rc;
}

static int load_cn_names(struct vrix_cert_chain_and_key *pair, X509 *leaf)
{
    X509_NAME *subject = X509_get_subject_name(leaf);
    VRIX_ENSURE_REF(subject);
    int index = -1;
    /* The search starts after the index it is given, so -1 begins at the first entry, and feeding
       the result back finds every common name until a negative index ends the loop. */
    while ((index = X509_NAME_get_index_by_NID(subject, NID_commonName, index)) >= 0) {
        X509_NAME_ENTRY *entry = X509_NAME_get_entry(subject, index);
        VRIX_ENSURE_REF(entry);
        uint8_t *utf8 = NULL;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        int rc = 0;
        /* Names that are empty or cannot be converted are skipped without failing the load. */
        if (length > 0 && utf8 != NULL) {
            rc = push_lower_name(pair->cn_names, utf8, (uint32_t) length, VRIX_ERR_NULL_CN_NAME);
        }
        /* The conversion allocates its result, so it must be freed before the guard can return. */
        OPENSSL_free(utf8);
        VRIX_GUARD(rc);
    }
    return 0;
}

/* On failure *parsed may already hold a certificate, so the caller has to free it in either case. */
static int parse_cert_info(struct vrix_cert *cert, X509 **parsed)
{
    VRIX_GUARD(vrix_openssl_x509_parse(&cert->raw, parsed));
    VRIX_GUARD(vrix_openssl_x509_get_cert_info(*parsed, &cert->info));
    return 0;
}

/* Fills in what the pair knows about its certificates. It returns early on errors and leaves *leaf
   and public_key to the caller, which frees both whatever the outcome. */
static int load_leaf(struct vrix_cert_chain_and_key *pair, X509 **leaf, struct vrix_pkey *public_key)
{
    struct vrix_cert *head = pair->cert_chain->head;
    VRIX_GUARD(parse_cert_info(head, leaf));
    int type = VRIX_PKEY_TYPE_UNKNOWN;
    VRIX_GUARD(vrix_pkey_from_x509(*leaf, public_key, &type));
    VRIX_ENSURE(type != VRIX_PKEY_TYPE_UNKNOWN, VRIX_ERR_CERT_TYPE_UNSUPPORTED);
    VRIX_GUARD(vrix_cert_set_cert_type(head, type));
    /* A pair may hold certificates alone, so the match runs only if a private key is present. A
       key that does not belong to the leaf fails the load before names are collected. */
    if (vrix_pkey_check_key_exists(pair->private_key) == 0) {
        VRIX_GUARD(vrix_pkey_match(public_key, pair->private_key));
    }
    VRIX_GUARD(load_san_names(pair, *leaf));
    VRIX_GUARD(load_cn_names(pair, *leaf));
    /* Issuer certificates get just their info; their key type stays unknown, since only the leaf's
       key is used for authentication here. */
    for (struct vrix_cert *cert = head->next; cert != NULL; cert = cert->next) {
        X509 *parsed = NULL;
        const int rc = parse_cert_info(cert, &parsed);
        /* Only the extracted info is kept, so the parsed form is freed before the guard can
           return. */
        X509_free(parsed);
        VRIX_GUARD(rc);
    }
    return 0;
}

/* Needs at least one certificate in the chain and an allocated private key object, which may still
   be empty. */
int vrix_cert_chain_and_key_load(struct vrix_cert_chain_and_key *chain_and_key)
{
    VRIX_ENSURE_REF(chain_and_key);
    VRIX_ENSURE_REF(chain_and_key->cert_chain);
    VRIX_ENSURE_REF(chain_and_key->cert_chain->head);
    VRIX_ENSURE_REF(chain_and_key->private_key);
    X509 *leaf = NULL;
    struct vrix_pkey public_key = { 0 };
    const int rc = load_leaf(chain_and_key, &leaf, &public_key);
    X509_free(leaf);
    (void) vrix_pkey_free(&public_key);
    return rc;
}

/* Both setters run before the load, so that it can check the key against the leaf. */
int vrix_cert_chain_and_key_load_pem_bytes(struct vrix_cert_chain_and_key *chain_and_key, uint8_t *chain_pem,
                                           uint32_t chain_pem_len, uint8_t *private_key_pem,
                                           uint32_t private_key_pem_len)
{
    VRIX_GUARD(vrix_cert_chain_and_key_set_cert_chain_bytes(chain_and_key, chain_pem, chain_pem_len));
    VRIX_GUARD(vrix_cert_chain_and_key_set_private_key_bytes(chain_and_key, private_key_pem, private_key_pem_len));
    return vrix_cert_chain_and_key_load(chain_and_key);
}

int vrix_cert_chain_and_key_load_pem(struct vrix_cert_chain_and_key *chain_and_key, const char *chain_pem,
                                     const char *private_key_pem)
{
    VRIX_GUARD(vrix_cert_chain_and_key_set_cert_chain(chain_and_key, chain_pem));
    VRIX_GUARD(vrix_cert_chain_and_key_set_private_key(chain_and_key, private_key_pem));
    return vrix_cert_chain_and_key_load(chain_and_key);
}

/* Sets no private key, so for a new pair the key match in the load step is skipped. */
int vrix_cert_chain_and_key_load_public_pem_bytes(struct vrix_cert_chain_and_key *chain_and_key, uint8_t *chain_pem,
                                                  uint32_t chain_pem_len)
{
    VRIX_GUARD(vrix_cert_chain_and_key_set_cert_chain_bytes(chain_and_key, chain_pem, chain_pem_len));
    return vrix_cert_chain_and_key_load(chain_and_key);
}

/* Stores a copy of the data, or just clears the blob when the data is NULL or empty. The old
   content is freed first, so data must not point into the blob itself, and a failed allocation
   leaves the blob without its old value. */
static int replace_blob(struct vrix_blob *blob, const uint8_t *data, uint32_t length)
{
    VRIX_GUARD(vrix_free(blob));
    if (data == NULL || length == 0) {
        return 0;
    }
    VRIX_GUARD(vrix_alloc(blob, length));
    memcpy(blob->data, data, length);
    return 0;
}

int vrix_cert_chain_and_key_set_ocsp_data(struct vrix_cert_chain_and_key *chain_and_key, const uint8_t *data,
                                          uint32_t length)
{
    VRIX_ENSURE_REF(chain_and_key);
    /* The pair keeps its own copy, so the caller may release its buffer afterwards; NULL or a
       length of 0 removes the response. */
    return replace_blob(&chain_and_key->ocsp_status, data, length);
}

int vrix_cert_chain_and_key_set_sct_list(struct vrix_cert_chain_and_key *chain_and_key, const uint8_t *data,
                                         uint32_t length)
{
    VRIX_ENSURE_REF(chain_and_key);
    return replace_blob(&chain_and_key->sct_list, data, length);
}

int vrix_cert_chain_and_key_set_ctx(struct vrix_cert_chain_and_key *chain_and_key, void *ctx)
{
    VRIX_ENSURE_REF(chain_and_key);
    /* Only the pointer is stored. Freeing the pair does not touch what it points to, which stays
       the caller's. */
    chain_and_key->context = ctx;
    return 0;
}

/* NULL can mean that there is no pair or that no context was set. */
void *vrix_cert_chain_and_key_get_ctx(struct vrix_cert_chain_and_key *chain_and_key)
{
    return chain_and_key != NULL ? chain_and_key->context : NULL;
}

/* The key still belongs to the pair, and the caller must not free it. */
struct vrix_pkey *vrix_cert_chain_and_key_get_private_key(struct vrix_cert_chain_and_key *chain_and_key)
{
    return chain_and_key != NULL ? chain_and_key->private_key : NULL;
}

/* Reports the type of the leaf's key, which is unknown before the load step as well as for a
   missing chain. */
int vrix_cert_chain_and_key_get_pkey_type(const struct vrix_cert_chain_and_key *chain_and_key)
{
    if (chain_and_key == NULL || chain_and_key->cert_chain == NULL || chain_and_key->cert_chain->head == NULL) {
        return VRIX_PKEY_TYPE_UNKNOWN;
    }
    return chain_and_key->cert_chain->head->pkey_type;
}

/* Keeps the type and the public key object in step; changing pkey_type alone would leave the key
   set up for another type. */
int vrix_cert_set_cert_type(struct vrix_cert *cert, int pkey_type)
{
    VRIX_ENSURE_REF(cert);
    cert->pkey_type = pkey_type;
    return vrix_pkey_setup_for_type(&cert->public_key, pkey_type);
}

/* Frees the list nodes and what they own, but not the chain object itself, which the caller
   releases. */
int vrix_cert_chain_free(struct vrix_cert_chain *chain)
{
    if (chain == NULL) {
        return 0;
    }
    while (chain->head != NULL) {
        struct vrix_cert *cert = chain->head;
        VRIX_GUARD(vrix_free(&cert->raw));
        VRIX_GUARD(vrix_pkey_free(&cert->public_key));
        /* The head moves on before the node is freed, so the list does not lead to freed memory. */
        chain->head = cert->next;
        VRIX_GUARD(vrix_free_object((uint8_t **) (void *) &cert, sizeof(*cert)));
    }
    return 0;
}

static int free_names(struct vrix_array **names)
{
    if (*names == NULL) {
        return 0;
    }
    uint32_t count = 0;
    VRIX_GUARD(vrix_array_num_elements(*names, &count));
    /* Each name owns its text, which must be freed while the array can still be walked. */
    for (uint32_t i = 0; i < count; i++) {
        struct vrix_blob *name = NULL;
        VRIX_GUARD(vrix_array_get(*names, i, (void **) &name));
        VRIX_GUARD(vrix_free(name));
    }
    return vrix_array_free_p(names);
}

/* Releases everything the pair owns, with the contents of each member before the member itself.
   NULL is accepted, and members that were not allocated are skipped. The caller's own pointer is
   not cleared; vrix_cert_chain_and_key_ptr_free does that. */
int vrix_cert_chain_and_key_free(struct vrix_cert_chain_and_key *chain_and_key)
{
    if (chain_and_key == NULL) {
        return 0;
    }
    if (chain_and_key->cert_chain != NULL) {
        VRIX_GUARD(vrix_cert_chain_free(chain_and_key->cert_chain));
        VRIX_GUARD(vrix_free_object((uint8_t **) (void *) &chain_and_key->cert_chain, sizeof(struct vrix_cert_chain)));
    }
    if (chain_and_key->private_key != NULL) {
        VRIX_GUARD(vrix_pkey_free(chain_and_key->private_key));
        VRIX_GUARD(vrix_free_object((uint8_t **) (void *) &chain_and_key->private_key, sizeof(struct vrix_pkey)));
    }
    VRIX_GUARD(free_names(&chain_and_key->san_names));
    VRIX_GUARD(free_names(&chain_and_key->cn_names));
    VRIX_GUARD(vrix_free(&chain_and_key->ocsp_status));
    VRIX_GUARD(vrix_free(&chain_and_key->sct_list));
    VRIX_GUARD(vrix_free_object((uint8_t **) (void *) &chain_and_key, sizeof(*chain_and_key)));
    return 0;
}

int vrix_cert_chain_and_key_ptr_free(struct vrix_cert_chain_and_key **chain_and_key)
{
    VRIX_ENSURE_REF(chain_and_key);
    VRIX_GUARD(vrix_cert_chain_and_key_free(*chain_and_key));
    *chain_and_key = NULL;
    return 0;
}

/* ---- access ---- */

int vrix_cert_chain_get_length(const struct vrix_cert_chain_and_key *chain_and_key, uint32_t *cert_length)
{
    VRIX_ENSURE_REF(chain_and_key);
    VRIX_ENSURE_REF(chain_and_key->cert_chain);
    VRIX_ENSURE_REF(cert_length);
    const struct vrix_cert *cert = chain_and_key->cert_chain->head;
    /* An empty chain is an error and is not reported as a count of 0. */
    VRIX_ENSURE_REF(cert);
    uint32_t count = 0;
    for (; cert != NULL; cert = cert->next) {
        count++;
    }
    *cert_length = count;
    return 0;
}

int vrix_cert_chain_get_cert(const struct vrix_cert_chain_and_key *chain_and_key, struct vrix_cert **out_cert,
                             uint32_t cert_idx)
{
    VRIX_ENSURE_REF(chain_and_key);
    VRIX_ENSURE_REF(chain_and_key->cert_chain);
    VRIX_ENSURE_REF(out_cert);
    struct vrix_cert *cert = chain_and_key->cert_chain->head;
    VRIX_ENSURE_REF(cert);
    /* Index 0 is the leaf. In a chain of three, index 3 walks off the end, leaves cert NULL and
       raises the not-found error below. */
    for (uint32_t i = 0; i < cert_idx && cert != NULL; i++) {
        cert = cert->next;
    }
    VRIX_ENSURE(cert != NULL, VRIX_ERR_NO_CERT_FOUND);
    *out_cert = cert;
    return 0;
}

/* Hands out the certificate's own DER bytes without a copy, so they are valid only as long as the
   certificate. */
int vrix_cert_get_der(const struct vrix_cert *cert, const uint8_t **out_cert_der, uint32_t *cert_length)
{
    VRIX_ENSURE_REF(cert);
    VRIX_ENSURE_REF(out_cert_der);
    VRIX_ENSURE_REF(cert_length);
    *out_cert_der = cert->raw.data;
    *cert_length = cert->raw.size;
    return 0;
}

/* Looks up an extension by its object identifier in a freshly parsed copy of the certificate.
   ext_value_len is the buffer size on entry and the value's length on success; a NULL ext_value
   asks for the length alone. On failure no output is written. The 0 passed to OBJ_txt2obj lets oid
   be a known name as well as dotted numbers. */
static int parse_x509_extension(struct vrix_cert *cert, const uint8_t *oid, uint8_t *ext_value,
                                uint32_t *ext_value_len, bool *critical)
{
    VRIX_ENSURE_REF(cert);
    VRIX_ENSURE_REF(cert->raw.data);
    VRIX_ENSURE_REF(oid);
    VRIX_ENSURE_REF(ext_value_len);
    /* d2i_X509 advances the pointer it is given, so it gets a local copy and raw.data stays in
       place. */
    const uint8_t *cursor = cert->raw.data;
    X509 *x509 = d2i_X509(NULL, &cursor, cert->raw.size);
    VRIX_ENSURE_REF(x509);
    ASN1_OBJECT *object = NULL;
    int error = 0;
    const int count = X509_get_ext_count(x509);
    if (count <= 0) {
        error = VRIX_ERR_SAFETY;
    } else if ((object = OBJ_txt2obj((const char *) oid, 0)) == NULL) {
        error = VRIX_ERR_NULL;
    } else {
        const X509_EXTENSION *found = NULL;
        /* The search stops at the first extension with this identifier. */
        for (int i = 0; i < count && found == NULL; i++) {
            const X509_EXTENSION *ext = X509_get_ext(x509, i);
            if (ext != NULL && OBJ_cmp(X509_EXTENSION_get_object(ext), object) == 0) {
                found = ext;
            }
        }
        if (found == NULL) {
            error = VRIX_ERR_X509_EXTENSION_VALUE_NOT_FOUND;
        } else {
            const ASN1_OCTET_STRING *value = X509_EXTENSION_get_data(found);
            const int length = ASN1_STRING_length(value);
            if (length < 0) {
                error = VRIX_ERR_SAFETY;
            } else if (ext_value != NULL && *ext_value_len < (uint32_t) length) {
                error = VRIX_ERR_INSUFFICIENT_MEM_SIZE;
            } else {
                if (ext_value != NULL) {
                    memcpy(ext_value, ASN1_STRING_get0_data(value), (size_t) length);
                }
                if (critical != NULL) {
                    *critical = X509_EXTENSION_get_critical(found) != 0;
                }
                *ext_value_len = (uint32_t) length;
            }
        }
    }
    /* Shared exit for success and failure; the object may be NULL here, which the free function
       accepts. */
    ASN1_OBJECT_free(object);
    X509_free(x509);
    if (error != 0) {
        VRIX_BAIL(error);
    }
    return 0;
}

/* First half of a two-step read: the caller allocates this many bytes and then fetches the value. */
int vrix_cert_get_x509_extension_value_length(struct vrix_cert *cert, const uint8_t *oid, uint32_t *ext_value_len)
{
    VRIX_ENSURE_REF(ext_value_len);
    return parse_x509_extension(cert, oid, NULL, ext_value_len, NULL);
}

int vrix_cert_get_x509_extension_value(struct vrix_cert *cert, const uint8_t *oid, uint8_t *ext_value,
                                       uint32_t *ext_value_len, bool *critical)
{
    VRIX_ENSURE_REF(ext_value);
    VRIX_ENSURE_REF(critical);
    return parse_x509_extension(cert, oid, ext_value, ext_value_len, critical);
}

/* An extension's value is itself DER, so its text has to be unwrapped: the bytes 0C 03 61 62 63
   give the length 3 and the text abc. As above, out_len holds the capacity on entry and a NULL
   out_data only measures. No terminator is written, so the caller must rely on the length. */
static int utf8_string_from_extension_data(const uint8_t *extension_data, uint32_t extension_len, uint8_t *out_data,
                                           uint32_t *out_len)
{
    VRIX_ENSURE_REF(extension_data);
    VRIX_ENSURE_REF(out_len);
    VRIX_ENSURE(extension_len > 0, VRIX_ERR_SAFETY);
    const uint8_t *cursor = extension_data;
    ASN1_UTF8STRING *text = d2i_ASN1_UTF8STRING(NULL, &cursor, extension_len);
    VRIX_ENSURE(text != NULL, VRIX_ERR_INVALID_X509_EXTENSION_TYPE);
    int error = 0;
    const int length = ASN1_STRING_length(text);
    /* The type is checked before any copy, so text in another string type is rejected and not
       passed off as UTF-8. */
    if (ASN1_STRING_type(text) != V_ASN1_UTF8STRING) {
        error = VRIX_ERR_INVALID_X509_EXTENSION_TYPE;
    } else if (length < 0) {
        error = VRIX_ERR_SAFETY;
    } else if (out_data != NULL && *out_len < (uint32_t) length) {
        error = VRIX_ERR_INSUFFICIENT_MEM_SIZE;
    } else {
        if (out_data != NULL) {
            memcpy(out_data, ASN1_STRING_get0_data(text), (size_t) length);
        }
        *out_len = (uint32_t) length;
    }
    ASN1_UTF8STRING_free(text);
    if (error != 0) {
        VRIX_BAIL(error);
    }
    return 0;
}

int vrix_cert_get_utf8_string_from_extension_data_length(const uint8_t *extension_data, uint32_t extension_len,
                                                        uint32_t *utf8_str_len)
{
    return utf8_string_from_extension_data(extension_data, extension_len, NULL, utf8_str_len);
}

int vrix_cert_get_utf8_string_from_extension_data(const uint8_t *extension_data, uint32_t extension_len,
                                                 uint8_t *out_data, uint32_t *out_len)
{
    VRIX_ENSURE_REF(out_data);
    return utf8_string_from_extension_data(extension_data, extension_len, out_data, out_len);
}

static int names_match(struct vrix_array *names, const struct vrix_blob *dns_name, bool *match)
{
    uint32_t count = 0;
    VRIX_GUARD(vrix_array_num_elements(names, &count));
    *match = false;
    for (uint32_t i = 0; i < count; i++) {
        struct vrix_blob *name = NULL;
        VRIX_GUARD(vrix_array_get(names, i, (void **) &name));
        VRIX_ENSURE_REF(name);
        /* The sizes are compared first because the names carry no terminator; equal sizes also
           keep a mere prefix from matching. */
        if (name->size == dns_name->size
                && strncasecmp((const char *) name->data, (const char *) dns_name->data, name->size) == 0) {
            *match = true;
            return 0;
        }
    }
    return 0;
}

/* Names stored in the chain are compared literally: a wildcard label matches only itself. */
int vrix_cert_chain_and_key_matches_dns_name(const struct vrix_cert_chain_and_key *chain_and_key,
                                             const struct vrix_blob *dns_name)
{
    /* Returns 1 for a match and 0 for none, so here 0 does not signal success as it does in most
       functions around it. */
    VRIX_ENSURE_REF(chain_and_key);
    VRIX_ENSURE_REF(dns_name);
    uint32_t san_count = 0;
    VRIX_GUARD(vrix_array_num_elements(chain_and_key->san_names, &san_count));
    bool match = false;
    /* A leaf with the DNS entry a.example and the common name b.example matches only a.example. */
    if (san_count > 0) {
        VRIX_GUARD(names_match(chain_and_key->san_names, dns_name, &match));
    } else {
        /* Common names count only without any subjectAltName DNS entry. */
        VRIX_GUARD(names_match(chain_and_key->cn_names, dns_name, &match));
    }
    return match ? 1 : 0;
}

/* Writes a short label for the key's algorithm and size. *needed_len includes the terminator and
   is set before the buffer is checked, so a first call with a NULL buffer fails but still tells
   the size: 8 for rsa2048. */
int vrix_cert_info_format_public_key_string(const struct vrix_cert_info *info, char *buffer, uint32_t buffer_len,
                                            uint32_t *needed_len)
{
    VRIX_ENSURE_REF(info);
    VRIX_ENSURE_REF(needed_len);
    char rsa_text[RSA_KEY_TEXT_LEN] = { 0 };
    const char *text = NULL;
    switch (info->public_key_nid) {
        case NID_rsaEncryption:
        case NID_rsassaPss: {
            const int length = snprintf(rsa_text, sizeof(rsa_text), "rsa%d", info->public_key_bits);
            /* snprintf returns the length the full text would have had, so a value of 16 or more
               means it was cut off. */
            VRIX_ENSURE(length > 0 && length < RSA_KEY_TEXT_LEN, VRIX_ERR_SAFETY);
            text = rsa_text;
            break;
        }
        case NID_X9_62_prime256v1: text = "ecdsa_secp256r1"; break;
        case NID_secp384r1: text = "ecdsa_secp384r1"; break;
        case NID_secp521r1: text = "ecdsa_secp521r1"; break;
        case NID_ML_DSA_44: text = "mldsa44"; break;
        case NID_ML_DSA_65: text = "mldsa65"; break;
        case NID_ML_DSA_87: text = "mldsa87"; break;
        /* Other key types and curves have no label and fail before *needed_len is written. */
        default: VRIX_BAIL(VRIX_ERR_CERT_TYPE_UNSUPPORTED);
    }
    const uint32_t needed = (uint32_t) strlen(text) + 1;
    *needed_len = needed;
    VRIX_ENSURE(buffer != NULL && buffer_len >= needed, VRIX_ERR_INSUFFICIENT_MEM_SIZE);
    memcpy(buffer, text, needed);
    return 0;
}

/* ---- writing ---- */

int vrix_send_cert_chain(struct vrix_connection *conn, struct vrix_stuffer *out,
                         const struct vrix_cert_chain_and_key *chain_and_key)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE_REF(chain_and_key);
    VRIX_ENSURE_REF(chain_and_key->cert_chain);
    const struct vrix_cert *cert = chain_and_key->cert_chain->head;
    VRIX_ENSURE_REF(cert);
    struct vrix_stuffer_reservation size = { 0 };
    /* The total is not known until the certificates and their extensions are written, so three
       bytes are held back and filled in at the end. */
    VRIX_GUARD(vrix_stuffer_reserve_uint24(out, &size));
    const bool tls13 = conn->actual_protocol_version > VRIX_TLS12;
    for (bool leaf = true; cert != NULL; cert = cert->next, leaf = false) {
        VRIX_GUARD(vrix_stuffer_write_uint24(out, cert->raw.size));
        VRIX_GUARD(vrix_stuffer_write_bytes(out, cert->raw.data, cert->raw.size));
        if (tls13) {
            /* TLS 1.3 puts an extension list behind each certificate. Only the leaf gets the
               certificate extensions; the issuers still need an empty list, or the peer would
               misread the next entry. */
            VRIX_GUARD(vrix_extension_list_send(leaf ? VRIX_EXTENSIONS_CERTIFICATE : VRIX_EXTENSIONS_EMPTY, conn, out));
        }
    }
    /* For two certificates of 1000 and 800 bytes at TLS 1.2 this writes 1806, which is 3 + 1000 +
       3 + 800. */
    VRIX_GUARD(vrix_stuffer_write_vector_size(&size));
    return 0;
}

/* A list length of zero is how a client answers a certificate request when it has nothing to
   offer, so the three zero bytes are a complete list. */
int vrix_send_empty_cert_chain(struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(out);
    VRIX_GUARD(vrix_stuffer_write_uint24(out, 0));
    return 0;
}
