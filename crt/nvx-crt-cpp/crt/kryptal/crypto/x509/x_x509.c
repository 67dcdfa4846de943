/* The certificate record and its building blocks: templates, life-cycle hooks, parsing from a
 * shared buffer, the auxiliary trust data and the small accessors of the record itself. */
#include <limits.h>
#include <string.h>

#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../asn1/internal.h"
#include "../internal.h"
#include "internal.h"

/* Defines how certificates and the smaller structures inside them are encoded, decoded, created
   and freed, mostly through ASN.1 templates with callbacks where a record holds more than its
   fields. Decoding a public key structure also builds a usable key, and decoding a certificate
   resets its cached data and then checks its version against its fields. The signed part keeps the
   bytes it was parsed from, which may point into a shared buffer that the certificate then holds a
   reference to. Trust settings, alias and key id live in a side record that is created on first
   use and encoded after the certificate. */
ASN1_SEQUENCE(X509_ALGOR) = {
    ASN1_SIMPLE(X509_ALGOR, algorithm, ASN1_OBJECT),
    ASN1_OPT(X509_ALGOR, parameter, ASN1_ANY),
} ASN1_SEQUENCE_END(X509_ALGOR)

IMPLEMENT_ASN1_FUNCTIONS(X509_ALGOR)
IMPLEMENT_ASN1_DUP_FUNCTION(X509_ALGOR)

ASN1_SEQUENCE(X509_VAL) = {
    ASN1_SIMPLE(X509_VAL, notBefore, ASN1_TIME),
    ASN1_SIMPLE(X509_VAL, notAfter, ASN1_TIME),
} ASN1_SEQUENCE_END(X509_VAL)

IMPLEMENT_ASN1_FUNCTIONS(X509_VAL)

ASN1_SEQUENCE(X509_EXTENSION) = {
    ASN1_SIMPLE(X509_EXTENSION, object, ASN1_OBJECT),
    ASN1_OPT(X509_EXTENSION, critical, ASN1_BOOLEAN),
    ASN1_SIMPLE(X509_EXTENSION, value, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(X509_EXTENSION)

ASN1_ITEM_TEMPLATE(X509_EXTENSIONS) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, Extension, X509_EXTENSION)
ASN1_ITEM_TEMPLATE_END(X509_EXTENSIONS)

IMPLEMENT_ASN1_FUNCTIONS(X509_EXTENSION)
IMPLEMENT_ASN1_DUP_FUNCTION(X509_EXTENSION)
IMPLEMENT_ASN1_ENCODE_FUNCTIONS_fname(X509_EXTENSIONS, X509_EXTENSIONS, X509_EXTENSIONS)

ASN1_SEQUENCE(X509_ATTRIBUTE) = {
    ASN1_SIMPLE(X509_ATTRIBUTE, object, ASN1_OBJECT),
    ASN1_SET_OF(X509_ATTRIBUTE, set, ASN1_ANY),
} ASN1_SEQUENCE_END(X509_ATTRIBUTE)

IMPLEMENT_ASN1_FUNCTIONS(X509_ATTRIBUTE)
IMPLEMENT_ASN1_DUP_FUNCTION(X509_ATTRIBUTE)

ASN1_SEQUENCE(X509_SIG) = {
    ASN1_SIMPLE(X509_SIG, algor, X509_ALGOR),
    ASN1_SIMPLE(X509_SIG, digest, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(X509_SIG)

IMPLEMENT_ASN1_FUNCTIONS(X509_SIG)

void X509_SIG_get0(const X509_SIG *sig, const X509_ALGOR **out_alg,
                   const ASN1_OCTET_STRING **out_digest) {
  /* Either output may be null. The pointers handed out still belong to |sig| and must not be
     freed. */
  if (out_alg != NULL) {
    *out_alg = sig->algor;
  }
  if (out_digest != NULL) {
    *out_digest = sig->digest;
  }
}

/* Same as X509_SIG_get0, except that the caller may modify the parts in place. */
void X509_SIG_getm(X509_SIG *sig, X509_ALGOR **out_alg, ASN1_OCTET_STRING **out_digest) {
  if (out_alg != NULL) {
    *out_alg = sig->algor;
  }
  if (out_digest != NULL) {
    *out_digest = sig->digest;
  }
}

/* ---- Public keys ---- */

void x509_pubkey_changed(X509_PUBKEY *pub) {
  /* Rebuilds the cached key from the current fields by encoding the structure and parsing it
     again. Must run after each change to the algorithm or key bits, or |pkey| would still describe
     the old ones. */
  EVP_PKEY_free(pub->pkey);
  pub->pkey = NULL;
  uint8_t *der = NULL;
  int der_len = ASN1_item_i2d((ASN1_VALUE *)pub, &der, ASN1_ITEM_rptr(X509_PUBKEY));
  if (der_len > 0) {
    CBS cbs;
    CBS_init(&cbs, der, (size_t)der_len);
    EVP_PKEY *pkey = EVP_parse_public_key(&cbs);
    /* The key is kept only if parsing used up the whole encoding. Otherwise |pkey| stays null and
       X509_PUBKEY_get0 reports the error later, when the key is asked for. */
    if (pkey != NULL && CBS_len(&cbs) == 0) {
      pub->pkey = pkey;
    } else {
      EVP_PKEY_free(pkey);
    }
  }
  OPENSSL_free(der);
  /* An unsupported or malformed key is not a decoding failure of the record holding it. */
  ERR_clear_error();
}

/* Ties the cached key to the life of the structure: it is built once decoding has filled the
   fields, and released with them. The template does not know |pkey|, so nothing else would free
   it. */
static int pubkey_cb(int operation, ASN1_VALUE **pval, const ASN1_ITEM *it, void *exarg) {
  (void)it;
  (void)exarg;
  X509_PUBKEY *pubkey = (X509_PUBKEY *)*pval;
  if (operation == ASN1_OP_FREE_POST) {
    EVP_PKEY_free(pubkey->pkey);
  } else if (operation == ASN1_OP_D2I_POST) {
    x509_pubkey_changed(pubkey);
  }
  return 1;
}

ASN1_SEQUENCE_cb(X509_PUBKEY, pubkey_cb) = {
    ASN1_SIMPLE(X509_PUBKEY, algor, X509_ALGOR),
    ASN1_SIMPLE(X509_PUBKEY, public_key, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END_cb(X509_PUBKEY, X509_PUBKEY)

IMPLEMENT_ASN1_FUNCTIONS(X509_PUBKEY)

int X509_PUBKEY_set(X509_PUBKEY **x, EVP_PKEY *pkey) {
  if (x == NULL) {
    return 0;
  }
  /* Goes through the encoded form: the key is written as DER and read back, so the result has the
     same fields and cached key as a decoded structure. The cached key is therefore a new object,
     not |pkey| itself. */
  uint8_t *spki = NULL;
  size_t spki_len;
  CBB cbb;
  if (!CBB_init(&cbb, 0) || !EVP_marshal_public_key(&cbb, pkey) ||
      !CBB_finish(&cbb, &spki, &spki_len) || spki_len > LONG_MAX) {
    CBB_cleanup(&cbb);
    OPENSSL_PUT_ERROR(X509, X509_R_PUBLIC_KEY_ENCODE_ERROR);
    OPENSSL_free(spki);
    return 0;
  }
  const uint8_t *p = spki;
  X509_PUBKEY *pub = d2i_X509_PUBKEY(NULL, &p, (long)spki_len);
  /* The old structure in |*x| is not touched until the new one is complete, so it survives a
     failure. */
  if (pub == NULL || p != spki + spki_len) {
    OPENSSL_PUT_ERROR(X509, X509_R_PUBLIC_KEY_DECODE_ERROR);
    X509_PUBKEY_free(pub);
    OPENSSL_free(spki);
    return 0;
  }
  OPENSSL_free(spki);
  X509_PUBKEY_free(*x);
  *x = pub;
  return 1;
}

/* Returns a borrowed pointer. The error is raised here because the one from parsing was cleared
   when the key was cached. */
EVP_PKEY *X509_PUBKEY_get0(const X509_PUBKEY *key) {
  if (key == NULL) {
    return NULL;
  }
  if (key->pkey == NULL) {
    OPENSSL_PUT_ERROR(X509, X509_R_PUBLIC_KEY_DECODE_ERROR);
    return NULL;
  }
  return key->pkey;
}

EVP_PKEY *X509_PUBKEY_get(const X509_PUBKEY *key) {
  EVP_PKEY *pkey = X509_PUBKEY_get0(key);
  /* The extra reference belongs to the caller, who must release it with EVP_PKEY_free. */
  if (pkey != NULL) {
    EVP_PKEY_up_ref(pkey);
  }
  return pkey;
}

/* On success the structure takes over |obj|, |param_value| and |key|, so |key| must come from
   OPENSSL_malloc. On failure nothing is taken, and all three remain with the caller. */
int X509_PUBKEY_set0_param(X509_PUBKEY *pub, ASN1_OBJECT *obj, int param_type,
                           void *param_value, uint8_t *key, int key_len) {
  if (!X509_ALGOR_set0(pub->algor, obj, param_type, param_value)) {
    return 0;
  }
  ASN1_STRING_set0(pub->public_key, key, key_len);
  /* No unused bits. */
  pub->public_key->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
  pub->public_key->flags |= ASN1_STRING_FLAG_BITS_LEFT;
  /* The fields were replaced directly, so the cached key has to be rebuilt. Bits that do not parse
     still return success and leave no cached key. */
  x509_pubkey_changed(pub);
  return 1;
}

int X509_PUBKEY_get0_param(ASN1_OBJECT **out_obj, const uint8_t **out_key, int *out_key_len,
                           X509_ALGOR **out_alg, X509_PUBKEY *pub) {
  /* Each output is optional, but a caller who asks for |out_key| must pass |out_key_len| as well.
     The results are borrowed from |pub|. */
  if (out_obj != NULL) {
    *out_obj = pub->algor->algorithm;
  }
  if (out_key != NULL) {
    *out_key = pub->public_key->data;
    *out_key_len = pub->public_key->length;
  }
  if (out_alg != NULL) {
    *out_alg = pub->algor;
  }
  return 1;
}

const ASN1_BIT_STRING *X509_PUBKEY_get0_public_key(const X509_PUBKEY *pub) {
  return pub->public_key;
}

/* ---- Certificates ---- */

ASN1_SEQUENCE_enc(X509_CINF, enc, 0) = {
    ASN1_EXP_OPT(X509_CINF, version, ASN1_INTEGER, 0),
    ASN1_SIMPLE(X509_CINF, serialNumber, ASN1_INTEGER),
    ASN1_SIMPLE(X509_CINF, signature, X509_ALGOR),
    ASN1_SIMPLE(X509_CINF, issuer, X509_NAME),
    ASN1_SIMPLE(X509_CINF, validity, X509_VAL),
    ASN1_SIMPLE(X509_CINF, subject, X509_NAME),
    ASN1_SIMPLE(X509_CINF, key, X509_PUBKEY),
    ASN1_IMP_OPT(X509_CINF, issuerUID, ASN1_BIT_STRING, 1),
    ASN1_IMP_OPT(X509_CINF, subjectUID, ASN1_BIT_STRING, 2),
    ASN1_EXP_SEQUENCE_OF_OPT(X509_CINF, extensions, X509_EXTENSION, 3),
} ASN1_SEQUENCE_END_enc(X509_CINF, X509_CINF)

IMPLEMENT_ASN1_FUNCTIONS(X509_CINF)

static CRYPTO_EX_DATA_CLASS g_ex_data_class = CRYPTO_EX_DATA_CLASS_INIT;

/* Releases the extension cache and the other data decoding fills in, leaving the cache empty. */
static void x509_release_cached(X509 *x) {
  /* Each pointer is cleared after it is freed, since the record can live on and be filled again by
     another decode. */
  AUTHORITY_KEYID_free(x->akid);
  x->akid = NULL;
  GENERAL_NAMES_free(x->altname);
  x->altname = NULL;
  ASN1_OCTET_STRING_free(x->skid);
  x->skid = NULL;
  CRL_DIST_POINTS_free(x->crldp);
  x->crldp = NULL;
  NAME_CONSTRAINTS_free(x->nc);
  x->nc = NULL;
  X509_CERT_AUX_free(x->aux);
  x->aux = NULL;
  /* Drops the reference that X509_parse_from_buffer took on the shared input. */
  CRYPTO_BUFFER_free(x->buf);
  x->buf = NULL;
  /* The empty value is -1 because 0 is a real path length, one that allows no further intermediate
     certificates. */
  x->ex_pathlen = -1;
  x->ex_flags = 0;
  x->ex_kusage = 0;
  x->ex_xkusage = 0;
  x->ex_nscert = 0;
  memset(x->cert_hash, 0, sizeof(x->cert_hash));
  x->sig_info.digest_nid = 0;
  x->sig_info.pubkey_nid = 0;
  x->sig_info.sec_bits = -1;
  x->sig_info.flags = 0;
}

/* Manages the members that the template does not know: the lock, the application data and all that
   x509_release_cached resets. Returning 0 makes the running decode fail. */
static int x509_cb(int operation, ASN1_VALUE **pval, const ASN1_ITEM *it, void *exarg) {
  (void)it;
  (void)exarg;
  X509 *x = (X509 *)*pval;
  switch (operation) {
    case ASN1_OP_NEW_POST:
      /* The pointers must be null before x509_release_cached runs, because it frees whatever they
         hold. The call is made for the other defaults it sets, such as the -1 values. */
      x->akid = NULL;
      x->altname = NULL;
      x->skid = NULL;
      x->crldp = NULL;
      x->nc = NULL;
      x->aux = NULL;
      x->buf = NULL;
      x509_release_cached(x);
      CRYPTO_new_ex_data(&x->ex_data);
      CRYPTO_MUTEX_init(&x->lock);
      break;

    case ASN1_OP_D2I_PRE:
      /* Decoding may reuse an existing certificate. Its cache, trust data and application data
         describe the old contents, so they are thrown away before new fields arrive. */
      CRYPTO_free_ex_data(&g_ex_data_class, x, &x->ex_data);
      x509_release_cached(x);
      CRYPTO_new_ex_data(&x->ex_data);
      break;

    case ASN1_OP_D2I_POST: {
      long version = 0;
      /* An absent version field means version 1, encoded as 0, so |version| starts there. The
         encoded number is one less than the name: version 3 is stored as 2. */
      if (x->cert_info->version != NULL) {
        version = ASN1_INTEGER_get(x->cert_info->version);
        /* A version that does not fit reads as -1, which is refused like any other. */
        if (version < X509_VERSION_1 || version > X509_VERSION_3) {
          OPENSSL_PUT_ERROR(X509, X509_R_INVALID_VERSION);
          return 0;
        }
      }
      /* The unique identifiers came with version 2, so a version 1 certificate may not carry them. */
      if (version == X509_VERSION_1 &&
          (x->cert_info->issuerUID != NULL || x->cert_info->subjectUID != NULL)) {
        OPENSSL_PUT_ERROR(X509, X509_R_INVALID_FIELD_FOR_VERSION);
        return 0;
      }
      /* Extensions require version 3: a certificate with the encoded version 1, which is version
         2, is refused if it has any. */
      if (version != X509_VERSION_3 && x->cert_info->extensions != NULL) {
        OPENSSL_PUT_ERROR(X509, X509_R_INVALID_FIELD_FOR_VERSION);
        return 0;
      }
      break;
    }

    case ASN1_OP_FREE_POST:
      CRYPTO_MUTEX_cleanup(&x->lock);
      CRYPTO_free_ex_data(&g_ex_data_class, x, &x->ex_data);
      x509_release_cached(x);
      break;
  }
  return 1;
}

/* Makes X509_free count down |references| and release the contents only when the last one goes.
   The final 0 is the slot for a saved encoding, which is kept in X509_CINF instead. */
static const ASN1_AUX X509_aux = {NULL, ASN1_AFLG_REFCOUNT, offsetof(X509, references), x509_cb,
                                  0};
ASN1_SEQUENCE(X509) = {
    ASN1_SIMPLE(X509, cert_info, X509_CINF),
    ASN1_SIMPLE(X509, sig_alg, X509_ALGOR),
    ASN1_SIMPLE(X509, signature, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END_ref(X509, X509)

IMPLEMENT_ASN1_FUNCTIONS(X509)
IMPLEMENT_ASN1_DUP_FUNCTION(X509)

X509 *X509_parse_from_buffer(CRYPTO_BUFFER *buf) {
  /* The decoder takes its length as a long, so a larger buffer cannot be passed on. */
  if (CRYPTO_BUFFER_len(buf) > LONG_MAX) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    return NULL;
  }
  /* The object is created up front, as the aliasing flag below has to be set before decoding
     starts. */
  X509 *x = X509_new();
  if (x == NULL) {
    return NULL;
  }
  /* Lets the saved encoding of the signed part point into |buf| instead of being copied, which
     obliges the certificate to keep |buf| alive. */
  x->cert_info->enc.alias_next_parse = 1;
  const uint8_t *in = CRYPTO_BUFFER_data(buf);
  X509 *ret = d2i_X509(&x, &in, (long)CRYPTO_BUFFER_len(buf));
  /* The certificate must fill the buffer exactly, so trailing bytes are an error. */
  if (ret == NULL || in != CRYPTO_BUFFER_data(buf) + CRYPTO_BUFFER_len(buf)) {
    X509_free(ret);
    return NULL;
  }
  /* Stored only after decoding, because the hook that runs before a decode releases whatever |buf|
     holds. Failed parses leave the caller's reference count as it was. */
  CRYPTO_BUFFER_up_ref(buf);
  ret->buf = buf;
  return ret;
}

int X509_up_ref(X509 *x) {
  if (x == NULL) {
    return 0;
  }
  CRYPTO_refcount_inc(&x->references);
  return 1;
}

int X509_get_ex_new_index(long argl, void *argp, CRYPTO_EX_unused *unused,
                          CRYPTO_EX_dup *dup_unused, CRYPTO_EX_free *free_func) {
  (void)unused;
  (void)dup_unused;
  int index;
  /* Failure is reported as -1, since 0 can be a valid index. */
  if (!CRYPTO_get_ex_new_index(&g_ex_data_class, &index, argl, argp, free_func)) {
    return -1;
  }
  return index;
}

int X509_set_ex_data(X509 *x, int idx, void *arg) {
  return CRYPTO_set_ex_data(&x->ex_data, idx, arg);
}

void *X509_get_ex_data(X509 *x, int idx) { return CRYPTO_get_ex_data(&x->ex_data, idx); }

/* Writes the bytes kept from parsing if there are any, so a certificate that was not changed gives
   exactly what its signature covers. */
int i2d_X509_tbs(X509 *x, unsigned char **out) { return i2d_X509_CINF(x->cert_info, out); }

int i2d_re_X509_tbs(X509 *x, unsigned char **out) {
  /* Dropping the kept bytes forces a fresh encoding. This is the call to use after fields were
     changed, for instance to sign the result elsewhere. */
  asn1_encoding_clear(&x->cert_info->enc);
  return i2d_X509_CINF(x->cert_info, out);
}

/* Sets the inner and outer identifier together, as X509_verify requires them to match. Both copies
   are made before anything is freed, so a failure changes nothing and |algo| may even be one of
   the certificate's own fields. */
int X509_set1_signature_algo(X509 *x, const X509_ALGOR *algo) {
  X509_ALGOR *copy1 = X509_ALGOR_dup(algo);
  X509_ALGOR *copy2 = X509_ALGOR_dup(algo);
  if (copy1 == NULL || copy2 == NULL) {
    X509_ALGOR_free(copy1);
    X509_ALGOR_free(copy2);
    return 0;
  }
  X509_ALGOR_free(x->sig_alg);
  x->sig_alg = copy1;
  X509_ALGOR_free(x->cert_info->signature);
  x->cert_info->signature = copy2;
  return 1;
}

int x509_set_bit_string_value(ASN1_BIT_STRING *str, const uint8_t *sig, size_t sig_len);
int x509_set_bit_string_value(ASN1_BIT_STRING *str, const uint8_t *sig, size_t sig_len) {
  /* The string stores its length as an int, which sets the limit. The bytes are copied, so |sig|
     stays with the caller. */
  if (sig_len > INT_MAX || !ASN1_STRING_set(str, sig, (ossl_ssize_t)sig_len)) {
    return 0;
  }
  /* Records zero unused bits explicitly, so that trailing zero bits of the signature are kept when
     it is encoded. */
  str->flags &= ~0x07;
  str->flags |= ASN1_STRING_FLAG_BITS_LEFT;
  return 1;
}

int X509_set1_signature_value(X509 *x, const uint8_t *sig, size_t sig_len) {
  return x509_set_bit_string_value(x->signature, sig, sig_len);
}

/* Both outputs are optional and point into |x|, so they are valid only as long as it is and its
   fields are not replaced. */
void X509_get0_signature(const ASN1_BIT_STRING **out_sig, const X509_ALGOR **out_alg,
                         const X509 *x) {
  if (out_sig != NULL) {
    *out_sig = x->signature;
  }
  if (out_alg != NULL) {
    *out_alg = x->sig_alg;
  }
}

int X509_get_signature_nid(const X509 *x) { return OBJ_obj2nid(x->sig_alg->algorithm); }

int X509_cmp(const X509 *a, const X509 *b) {
  /* The cache holds the certificates' hashes; filling it does not change what they encode. */
  x509v3_cache_extensions((X509 *)a);
  x509v3_cache_extensions((X509 *)b);
  /* The first differing hash byte decides: 0x10 against 0x2f gives 16 - 47 = -31. The order is
     stable and fit for sorting, but says nothing about names or dates. */
  for (size_t i = 0; i < sizeof(a->cert_hash); i++) {
    if (a->cert_hash[i] != b->cert_hash[i]) {
      return (int)a->cert_hash[i] - (int)b->cert_hash[i];
    }
  }
  return 0;
}

/* ---- Auxiliary trust data ---- */

ASN1_SEQUENCE(X509_CERT_AUX) = {
    ASN1_SEQUENCE_OF_OPT(X509_CERT_AUX, trust, ASN1_OBJECT),
    ASN1_IMP_SEQUENCE_OF_OPT(X509_CERT_AUX, reject, ASN1_OBJECT, 0),
    ASN1_OPT(X509_CERT_AUX, alias, ASN1_UTF8STRING),
    ASN1_OPT(X509_CERT_AUX, keyid, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(X509_CERT_AUX)

IMPLEMENT_ASN1_FUNCTIONS(X509_CERT_AUX)

X509 *d2i_X509_AUX(X509 **out, const unsigned char **in, long len) {
  const unsigned char *q = *in;
  /* Noted before decoding, which fills |*out|. It decides who owns the certificate if the trust
     data turns out to be bad. */
  int reused = out != NULL && *out != NULL;
  X509 *ret = d2i_X509(out, in, len);
  if (ret == NULL) {
    return NULL;
  }
  /* The certificate decoder has moved |*in| past what it read. Of 1000 bytes with a 900-byte
     certificate, 100 remain and are read as trust data; with none left, |aux| stays null. */
  long remaining = len - (long)(*in - q);
  if (remaining > 0 && d2i_X509_CERT_AUX(&ret->aux, in, remaining) == NULL) {
    /* A certificate created by this call is freed and |*out| reset, so no dangling pointer
       remains. One supplied by the caller is left for the caller to free. */
    if (!reused) {
      X509_free(ret);
      if (out != NULL) {
        *out = NULL;
      }
    }
    return NULL;
  }
  return ret;
}

/* Writes the certificate and its trust data to |*out|, which has room for both. */
static int i2d_x509_aux_internal(X509 *x, unsigned char **out) {
  /* With a null |out| both encoders only measure, so the same code serves for sizing and writing. */
  unsigned char *start = out != NULL ? *out : NULL;
  int length = i2d_X509(x, out);
  if (length <= 0 || x->aux == NULL) {
    return length;
  }
  int aux_length = i2d_X509_CERT_AUX(x->aux, out);
  if (aux_length < 0) {
    /* The certificate has already been written and |*out| moved past it, so the pointer is put
       back to where it was. */
    if (start != NULL) {
      *out = start;
    }
    return aux_length;
  }
  /* The two structures simply follow each other with no wrapper around them, which is what
     d2i_X509_AUX expects. */
  return length + aux_length;
}

/* With a null |out| it returns the length, with a buffer in |*out| it writes there and advances
   the pointer, and with a null |*out| it allocates a buffer that the caller must free. */
int i2d_X509_AUX(X509 *x, unsigned char **out) {
  if (out == NULL || *out != NULL) {
    return i2d_x509_aux_internal(x, out);
  }
  int length = i2d_x509_aux_internal(x, NULL);
  if (length <= 0) {
    return length;
  }
  unsigned char *buf = OPENSSL_malloc((size_t)length);
  if (buf == NULL) {
    return -1;
  }
  /* Writing advances |p|, while |buf| keeps the start that is handed to the caller. */
  unsigned char *p = buf;
  int written = i2d_x509_aux_internal(x, &p);
  if (written <= 0) {
    OPENSSL_free(buf);
    return written;
  }
  *out = buf;
  return written;
}

/* Creates the trust record on first use. Null means out of memory, and |x| is then unchanged. */
static X509_CERT_AUX *aux_get(X509 *x) {
  if (x->aux == NULL) {
    x->aux = X509_CERT_AUX_new();
  }
  return x->aux;
}

/* Sets or, for null |bytes|, removes one string of the trust data. The record is created only
 * when there is something to store. */
static int set_aux_string(X509 *x, int is_alias, const uint8_t *bytes, ossl_ssize_t len) {
  if (bytes == NULL) {
    if (x->aux != NULL) {
      /* Only the string is removed. The record itself stays, even if it is now empty. */
      ASN1_STRING **field = is_alias ? &x->aux->alias : &x->aux->keyid;
      ASN1_STRING_free(*field);
      *field = NULL;
    }
    return 1;
  }
  X509_CERT_AUX *aux = aux_get(x);
  if (aux == NULL) {
    return 0;
  }
  ASN1_STRING **field = is_alias ? &aux->alias : &aux->keyid;
  /* An existing string is reused and overwritten. Alias and key id differ only in their string
     type. */
  if (*field == NULL) {
    *field = is_alias ? ASN1_UTF8STRING_new() : ASN1_OCTET_STRING_new();
    if (*field == NULL) {
      return 0;
    }
  }
  return ASN1_STRING_set(*field, bytes, len);
}

int X509_alias_set1(X509 *x, const uint8_t *name, ossl_ssize_t len) {
  return set_aux_string(x, 1, name, len);
}

int X509_keyid_set1(X509 *x, const uint8_t *id, ossl_ssize_t len) {
  return set_aux_string(x, 0, id, len);
}

/* Without a trust record or alias it returns null and sets the length to 0. Otherwise the bytes
   belong to |x|, and callers should go by the length. */
const uint8_t *X509_alias_get0(const X509 *x, int *out_len) {
  const ASN1_UTF8STRING *alias = x->aux != NULL ? x->aux->alias : NULL;
  if (out_len != NULL) {
    *out_len = alias != NULL ? alias->length : 0;
  }
  return alias != NULL ? alias->data : NULL;
}

const uint8_t *X509_keyid_get0(const X509 *x, int *out_len) {
  const ASN1_OCTET_STRING *keyid = x->aux != NULL ? x->aux->keyid : NULL;
  if (out_len != NULL) {
    *out_len = keyid != NULL ? keyid->length : 0;
  }
  return keyid != NULL ? keyid->data : NULL;
}

/* Stores a copy, so |obj| stays with the caller. Duplicates are not filtered out, and repeated
   calls add repeated entries. */
static int add1_object(X509 *x, const ASN1_OBJECT *obj, int reject) {
  ASN1_OBJECT *copy = OBJ_dup(obj);
  if (copy == NULL) {
    return 0;
  }
  X509_CERT_AUX *aux = aux_get(x);
  if (aux == NULL) {
    ASN1_OBJECT_free(copy);
    return 0;
  }
  STACK_OF(ASN1_OBJECT) **list = reject ? &aux->reject : &aux->trust;
  /* Both lists are optional and stay null until the first object is added. */
  if (*list == NULL) {
    *list = sk_ASN1_OBJECT_new_null();
  }
  if (*list == NULL || !sk_ASN1_OBJECT_push(*list, copy)) {
    /* The list takes over |copy| only when the push succeeds, so in the failing cases it is freed
       here. */
    ASN1_OBJECT_free(copy);
    return 0;
  }
  return 1;
}

int X509_add1_trust_object(X509 *x, const ASN1_OBJECT *obj) { return add1_object(x, obj, 0); }

int X509_add1_reject_object(X509 *x, const ASN1_OBJECT *obj) { return add1_object(x, obj, 1); }

void X509_trust_clear(X509 *x) {
  if (x->aux != NULL) {
    sk_ASN1_OBJECT_pop_free(x->aux->trust, ASN1_OBJECT_free);
    /* A null list marks the optional field as absent and lets add1_object start a new one. */
    x->aux->trust = NULL;
  }
}

void X509_reject_clear(X509 *x) {
  if (x->aux != NULL) {
    sk_ASN1_OBJECT_pop_free(x->aux->reject, ASN1_OBJECT_free);
    x->aux->reject = NULL;
  }
}

/* ---- Algorithm identifiers ---- */

int X509_ALGOR_set0(X509_ALGOR *alg, ASN1_OBJECT *obj, int param_type, void *param_value) {
  /* Takes over |obj| and |param_value| on success only. The value -1 is V_ASN1_UNDEF and removes
     the parameter, 0 replaces the algorithm but leaves the value of an existing parameter alone,
     and other types set the parameter. */
  if (alg == NULL) {
    return 0;
  }
  if (param_type == -1) {
    ASN1_OBJECT_free(alg->algorithm);
    alg->algorithm = obj;
    ASN1_TYPE_free(alg->parameter);
    alg->parameter = NULL;
    return 1;
  }
  /* The one step that can fail comes before any change, so on failure |alg| is intact and the
     caller still owns what was passed in. */
  if (alg->parameter == NULL) {
    alg->parameter = ASN1_TYPE_new();
    if (alg->parameter == NULL) {
      return 0;
    }
  }
  ASN1_OBJECT_free(alg->algorithm);
  alg->algorithm = obj;
  if (param_type != 0) {
    ASN1_TYPE_set(alg->parameter, param_type, param_value);
  }
  return 1;
}

void X509_ALGOR_get0(const ASN1_OBJECT **out_obj, int *out_param_type,
                     const void **out_param_value, const X509_ALGOR *alg) {
  /* The value is written only when |out_param_type| is given too, since it cannot be interpreted
     without its type. All results are borrowed from |alg|. */
  if (out_obj != NULL) {
    *out_obj = alg->algorithm;
  }
  if (out_param_type != NULL) {
    if (alg->parameter == NULL) {
      *out_param_type = V_ASN1_UNDEF;
      if (out_param_value != NULL) {
        *out_param_value = NULL;
      }
      return;
    }
    *out_param_type = alg->parameter->type;
    if (out_param_value != NULL) {
      *out_param_value = asn1_type_value_as_pointer(alg->parameter);
    }
  }
}

void X509_ALGOR_set_md(X509_ALGOR *alg, const EVP_MD *md) {
  /* Some digests are identified without any parameter, and a flag on the digest tells which. The
     rest get an explicit NULL, and the two forms encode to different bytes. */
  int param_type = (EVP_MD_flags(md) & EVP_MD_FLAG_DIGALGID_ABSENT) ? V_ASN1_UNDEF : V_ASN1_NULL;
  X509_ALGOR_set0(alg, OBJ_nid2obj(EVP_MD_type(md)), param_type, NULL);
}

int X509_ALGOR_cmp(const X509_ALGOR *a, const X509_ALGOR *b) {
  int rv = OBJ_cmp(a->algorithm, b->algorithm);
  if (rv != 0) {
    return rv;
  }
  if (a->parameter == NULL && b->parameter == NULL) {
    return 0;
  }
  /* An absent parameter and an explicit NULL count as different. The result is then 1 whichever
     side lacks it, so use this function to test equality, not to sort. */
  if (a->parameter == NULL || b->parameter == NULL) {
    return 1;
  }
  return ASN1_TYPE_cmp(a->parameter, b->parameter);
}

/* ---- Netscape signed public keys ---- */

ASN1_SEQUENCE(NETSCAPE_SPKAC) = {
    ASN1_SIMPLE(NETSCAPE_SPKAC, pubkey, X509_PUBKEY),
    ASN1_SIMPLE(NETSCAPE_SPKAC, challenge, ASN1_IA5STRING),
} ASN1_SEQUENCE_END(NETSCAPE_SPKAC)

IMPLEMENT_ASN1_FUNCTIONS(NETSCAPE_SPKAC)

ASN1_SEQUENCE(NETSCAPE_SPKI) = {
    ASN1_SIMPLE(NETSCAPE_SPKI, spkac, NETSCAPE_SPKAC),
    ASN1_SIMPLE(NETSCAPE_SPKI, sig_algor, X509_ALGOR),
    ASN1_SIMPLE(NETSCAPE_SPKI, signature, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(NETSCAPE_SPKI)

IMPLEMENT_ASN1_FUNCTIONS(NETSCAPE_SPKI)

/* ---- RSASSA-PSS parameters ---- */

static int rsa_pss_cb(int operation, ASN1_VALUE **pval, const ASN1_ITEM *it, void *exarg) {
  (void)it;
  (void)exarg;
  /* |maskHash| is not part of the template below, so the generic cleanup would not free it. This
     runs before the structure itself is released, while the field can still be read. */
  if (operation == ASN1_OP_FREE_PRE) {
    RSA_PSS_PARAMS *pss = (RSA_PSS_PARAMS *)*pval;
    X509_ALGOR_free(pss->maskHash);
    pss->maskHash = NULL;
  }
  return 1;
}

/* The four fields are optional and explicitly tagged 0 to 3. A field left out decodes to null, and
   the code that reads it has to supply the default. */
ASN1_SEQUENCE_cb(RSA_PSS_PARAMS, rsa_pss_cb) = {
    ASN1_EXP_OPT(RSA_PSS_PARAMS, hashAlgorithm, X509_ALGOR, 0),
    ASN1_EXP_OPT(RSA_PSS_PARAMS, maskGenAlgorithm, X509_ALGOR, 1),
    ASN1_EXP_OPT(RSA_PSS_PARAMS, saltLength, ASN1_INTEGER, 2),
    ASN1_EXP_OPT(RSA_PSS_PARAMS, trailerField, ASN1_INTEGER, 3),
} ASN1_SEQUENCE_END_cb(RSA_PSS_PARAMS, RSA_PSS_PARAMS)

IMPLEMENT_ASN1_FUNCTIONS(RSA_PSS_PARAMS)
