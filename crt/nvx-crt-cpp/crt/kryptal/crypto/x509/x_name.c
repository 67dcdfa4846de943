/* Distinguished names: the name record with its DER and canonical caches, its own coding,
 * comparison, hashing and entry editing. */
#include <ctype.h>
#include <limits.h>
#include <string.h>

#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/md5.h>
#include <openssl/mem.h>
#include <openssl/sha.h>

#include "../asn1/internal.h"
#include "internal.h"

/* Names larger than this are refused when decoding. */
#define X509_NAME_MAX (1024 * 1024)

/* Keeps a distinguished name as a flat list of entries, each with the index of the RDN it belongs
   to, next to two cached encodings: the plain DER and a canonical form for comparison. Decoding
   flattens the nested SEQUENCE OF SET into the list and fills both caches; encoding groups the
   entries again by index. Adding or deleting an entry sets |modified|, and the next encoding,
   comparison or hash rebuilds the caches. Comparison and the newer hash use the canonical bytes,
   while the older hash and the digest use the DER. */
ASN1_SEQUENCE(X509_NAME_ENTRY) = {
    ASN1_SIMPLE(X509_NAME_ENTRY, object, ASN1_OBJECT),
    ASN1_SIMPLE(X509_NAME_ENTRY, value, ASN1_PRINTABLE),
} ASN1_SEQUENCE_END(X509_NAME_ENTRY)

IMPLEMENT_ASN1_FUNCTIONS(X509_NAME_ENTRY)
IMPLEMENT_ASN1_DUP_FUNCTION(X509_NAME_ENTRY)

/* The name as coded: SEQUENCE OF SET OF entries. The record itself keeps the entries flat. */
typedef STACK_OF(X509_NAME_ENTRY) STACK_OF_X509_NAME_ENTRY;
/* Lets a stack hold stacks of entries, the shape that the two templates below encode and decode. */
DEFINE_STACK_OF(STACK_OF_X509_NAME_ENTRY)

ASN1_ITEM_TEMPLATE(X509_NAME_ENTRIES) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SET_OF, 0, RDNS, X509_NAME_ENTRY)
static_ASN1_ITEM_TEMPLATE_END(X509_NAME_ENTRIES)

ASN1_ITEM_TEMPLATE(X509_NAME_INTERNAL) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, Name, X509_NAME_ENTRIES)
static_ASN1_ITEM_TEMPLATE_END(X509_NAME_INTERNAL)

static int x509_name_ex_new(ASN1_VALUE **val, const ASN1_ITEM *it) {
  (void)it;
  /* The zeroed record starts with no canonical encoding, which is also the correct state for a
     name without entries. */
  X509_NAME *ret = OPENSSL_zalloc(sizeof(X509_NAME));
  if (ret == NULL) {
    return 0;
  }
  ret->entries = sk_X509_NAME_ENTRY_new_null();
  ret->bytes = BUF_MEM_new();
  if (ret->entries == NULL || ret->bytes == NULL) {
    sk_X509_NAME_ENTRY_free(ret->entries);
    BUF_MEM_free(ret->bytes);
    OPENSSL_free(ret);
    return 0;
  }
  /* The DER buffer is still empty, so the first encoding has to build it. Even a name without
     entries has an encoding, the empty SEQUENCE. */
  ret->modified = 1;
  *val = (ASN1_VALUE *)ret;
  return 1;
}

static void x509_name_ex_free(ASN1_VALUE **pval, const ASN1_ITEM *it) {
  (void)it;
  if (pval == NULL || *pval == NULL) {
    return;
  }
  X509_NAME *a = (X509_NAME *)*pval;
  BUF_MEM_free(a->bytes);
  sk_X509_NAME_ENTRY_pop_free(a->entries, X509_NAME_ENTRY_free);
  OPENSSL_free(a->canon_enc);
  OPENSSL_free(a);
  *pval = NULL;
}

static void free_rdn(STACK_OF(X509_NAME_ENTRY) *rdn) {
  sk_X509_NAME_ENTRY_pop_free(rdn, X509_NAME_ENTRY_free);
}

/* Frees the outer stack, the inner stacks and the entries. Use it only where the nested form owns
   the entries, as after a decode; for grouped, borrowed entries free_grouped is the counterpart. */
static void free_internal(STACK_OF(STACK_OF_X509_NAME_ENTRY) *intname) {
  sk_STACK_OF_X509_NAME_ENTRY_pop_free(intname, free_rdn);
}

static int x509_name_canon(X509_NAME *a);

static int x509_name_ex_d2i(ASN1_VALUE **val, const unsigned char **in, long len,
                            const ASN1_ITEM *it, int tag, int aclass, char opt, void *ctx) {
  (void)it;
  const unsigned char *p = *in, *q;
  STACK_OF(STACK_OF_X509_NAME_ENTRY) *intname = NULL;
  X509_NAME *nm = NULL;
  /* The limit works by shortening the input: an element larger than 1 MiB then runs past the end
     and fails to decode, while a small name followed by much other data still decodes. */
  if (len > X509_NAME_MAX) {
    len = X509_NAME_MAX;
  }
  /* |q| keeps the start, since the decoder moves |p|. Their difference, p - q, is the exact size
     of the name's DER. */
  q = p;
  int ret = ASN1_item_ex_d2i((ASN1_VALUE **)&intname, &p, len,
                             ASN1_ITEM_rptr(X509_NAME_INTERNAL), tag, aclass, opt, ctx);
  /* Covers errors and also an optional name that is absent. |*val| and |*in| are untouched in both
     cases. */
  if (ret <= 0) {
    return ret;
  }
  /* The old name goes before the new one is built, so |*val| is NULL if a later step fails. */
  if (*val != NULL) {
    x509_name_ex_free(val, NULL);
  }
  if (!x509_name_ex_new((ASN1_VALUE **)&nm, NULL) ||
      !BUF_MEM_grow(nm->bytes, (size_t)(p - q))) {
    goto err;
  }
  /* The received bytes are kept as they came, so encoding an unchanged name reproduces them
     exactly. */
  memcpy(nm->bytes->data, q, (size_t)(p - q));
  for (size_t i = 0; i < sk_STACK_OF_X509_NAME_ENTRY_num(intname); i++) {
    STACK_OF(X509_NAME_ENTRY) *entries = sk_STACK_OF_X509_NAME_ENTRY_value(intname, i);
    /* Each entry is moved, not copied: once shifted out it belongs to |nm->entries|, or to this
       loop until the push succeeds. Because the inner stacks are emptied on the way, free_internal
       later frees only entries that were not moved. */
    while (sk_X509_NAME_ENTRY_num(entries) > 0) {
      X509_NAME_ENTRY *entry = sk_X509_NAME_ENTRY_shift(entries);
      /* The RDN index takes the place of the nesting. A name with a two-entry RDN followed by a
         single one gets the indexes 0, 0, 1. */
      entry->set = (int)i;
      if (!sk_X509_NAME_ENTRY_push(nm->entries, entry)) {
        X509_NAME_ENTRY_free(entry);
        goto err;
      }
    }
  }
  if (!x509_name_canon(nm)) {
    goto err;
  }
  free_internal(intname);
  nm->modified = 0;
  *val = (ASN1_VALUE *)nm;
  *in = p;
  return ret;

/* |nm| owns the entries moved so far and |intname| the rest, so freeing both releases each entry
   once. */
err:
  X509_NAME_free(nm);
  free_internal(intname);
  OPENSSL_PUT_ERROR(X509, ERR_R_ASN1_LIB);
  return 0;
}

/* Groups the flat entries into RDNs by their set index. The entries are borrowed. */
static STACK_OF(STACK_OF_X509_NAME_ENTRY) *group_entries(const STACK_OF(X509_NAME_ENTRY) *list) {
  STACK_OF(STACK_OF_X509_NAME_ENTRY) *intname = sk_STACK_OF_X509_NAME_ENTRY_new_null();
  STACK_OF(X509_NAME_ENTRY) *entries = NULL;
  /* No entry has index -1, so the first one always opens an RDN. */
  int set = -1;
  if (intname == NULL) {
    return NULL;
  }
  for (size_t i = 0; i < sk_X509_NAME_ENTRY_num(list); i++) {
    X509_NAME_ENTRY *entry = sk_X509_NAME_ENTRY_value(list, i);
    /* Only a change of index starts a new RDN, so entries of one RDN must be neighbours in the
       list. Indexes 0, 0, 1 give two groups, of two entries and one. */
    if (entry->set != set) {
      entries = sk_X509_NAME_ENTRY_new_null();
      if (entries == NULL || !sk_STACK_OF_X509_NAME_ENTRY_push(intname, entries)) {
        sk_X509_NAME_ENTRY_free(entries);
        goto err;
      }
      set = entry->set;
    }
    if (!sk_X509_NAME_ENTRY_push(entries, entry)) {
      goto err;
    }
  }
  return intname;

/* Only the stacks are freed here, since the entries still belong to |list|. */
err:
  for (size_t i = 0; i < sk_STACK_OF_X509_NAME_ENTRY_num(intname); i++) {
    sk_X509_NAME_ENTRY_free(sk_STACK_OF_X509_NAME_ENTRY_value(intname, i));
  }
  sk_STACK_OF_X509_NAME_ENTRY_free(intname);
  return NULL;
}

/* Releases the result of group_entries without its entries. free_internal in its place would free
   entries that the name still uses. */
static void free_grouped(STACK_OF(STACK_OF_X509_NAME_ENTRY) *intname) {
  for (size_t i = 0; i < sk_STACK_OF_X509_NAME_ENTRY_num(intname); i++) {
    sk_X509_NAME_ENTRY_free(sk_STACK_OF_X509_NAME_ENTRY_value(intname, i));
  }
  sk_STACK_OF_X509_NAME_ENTRY_free(intname);
}

/* Rebuilds the DER cache from the entries. */
static int x509_name_encode(X509_NAME *a) {
  STACK_OF(STACK_OF_X509_NAME_ENTRY) *intname = group_entries(a->entries);
  if (intname == NULL) {
    return -1;
  }
  ASN1_VALUE *intname_val = (ASN1_VALUE *)intname;
  /* The first pass only measures, so that the buffer can be sized; the second writes and must
     arrive at the same length. */
  int len = ASN1_item_ex_i2d(&intname_val, NULL, ASN1_ITEM_rptr(X509_NAME_INTERNAL), -1, -1);
  if (len <= 0 || !BUF_MEM_grow(a->bytes, (size_t)len)) {
    free_grouped(intname);
    return -1;
  }
  unsigned char *p = (unsigned char *)a->bytes->data;
  if (ASN1_item_ex_i2d(&intname_val, &p, ASN1_ITEM_rptr(X509_NAME_INTERNAL), -1, -1) != len) {
    free_grouped(intname);
    return -1;
  }
  free_grouped(intname);
  a->modified = 0;
  return len;
}

/* Copies the DER cache to the output and rebuilds both caches first if the name was modified. It
   returns the length, also when |out| is NULL, so callers use such a call just to refresh the
   caches. */
static int x509_name_ex_i2d(ASN1_VALUE **val, unsigned char **out, const ASN1_ITEM *it,
                            int tag, int aclass) {
  (void)it;
  (void)tag;
  (void)aclass;
  X509_NAME *a = (X509_NAME *)*val;
  if (a->modified && (x509_name_encode(a) < 0 || !x509_name_canon(a))) {
    return -1;
  }
  int ret = (int)a->bytes->length;
  if (out != NULL) {
    memcpy(*out, a->bytes->data, (size_t)ret);
    *out += ret;
  }
  return ret;
}

/* Replaces the template-driven handling of X509_NAME by the four functions above, because the
   record does not have the shape of its encoding. */
static const ASN1_EXTERN_FUNCS x509_name_ff = {
    NULL, x509_name_ex_new, x509_name_ex_free, x509_name_ex_d2i, x509_name_ex_i2d,
};

IMPLEMENT_EXTERN_ASN1(X509_NAME, V_ASN1_SEQUENCE, x509_name_ff)

IMPLEMENT_ASN1_FUNCTIONS(X509_NAME)
IMPLEMENT_ASN1_DUP_FUNCTION(X509_NAME)

static int is_name_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); }

/* The canonical value of a text entry: UTF-8, trimmed, inner white space collapsed, ASCII
 * letters in lower case. Other types are copied as they are. */
static int asn1_string_canon(ASN1_STRING *out, const ASN1_STRING *in) {
  switch (in->type) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_T61STRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_VISIBLESTRING:
      break;
    default:
      return ASN1_STRING_copy(out, in);
  }
  /* The UTF-8 copy is edited in place. The writer never passes the reader, because each step
     writes at most as many bytes as it reads. */
  unsigned char *utf8 = NULL;
  int len = ASN1_STRING_to_UTF8(&utf8, in);
  if (len < 0) {
    return 0;
  }
  const unsigned char *from = utf8, *end = utf8 + len;
  /* For example "  Foo \t Bar " is first cut to "Foo \t Bar" and then becomes "foo bar": the run
     of space, tab and space turns into one space. */
  while (from < end && is_name_space(*from)) {
    from++;
  }
  while (end > from && is_name_space(end[-1])) {
    end--;
  }
  unsigned char *to = utf8;
  while (from < end) {
    if (is_name_space(*from)) {
      *to++ = ' ';
      while (from < end && is_name_space(*from)) {
        from++;
      }
    } else {
      /* Only ASCII letters change. Bytes of a multi-byte UTF-8 character are 0x80 or above and
         pass through as they are. */
      unsigned char c = *from++;
      *to++ = (c >= 'A' && c <= 'Z') ? (unsigned char)(c - 'A' + 'a') : c;
    }
  }
  /* Fixing the type makes a PrintableString and a UTF8String with the same text equal.
     ASN1_STRING_set0 hands |utf8| over to |out|. */
  out->type = V_ASN1_UTF8STRING;
  ASN1_STRING_set0(out, utf8, (int)(to - utf8));
  return 1;
}

/* Builds the canonical encoding from normalized copies of the entries and leaves the entries
   themselves alone. A name without entries gets NULL and length 0, which is a success. */
static int x509_name_canon(X509_NAME *a) {
  OPENSSL_free(a->canon_enc);
  a->canon_enc = NULL;
  a->canon_enclen = 0;
  if (sk_X509_NAME_ENTRY_num(a->entries) == 0) {
    return 1;
  }
  int ok = 0;
  STACK_OF(X509_NAME_ENTRY) *canon = sk_X509_NAME_ENTRY_new_null();
  STACK_OF(STACK_OF_X509_NAME_ENTRY) *intname = NULL;
  if (canon == NULL) {
    return 0;
  }
  for (size_t i = 0; i < sk_X509_NAME_ENTRY_num(a->entries); i++) {
    const X509_NAME_ENTRY *entry = sk_X509_NAME_ENTRY_value(a->entries, i);
    X509_NAME_ENTRY *tmp = X509_NAME_ENTRY_new();
    if (tmp == NULL) {
      goto err;
    }
    /* X509_NAME_ENTRY_new fills in a placeholder object, which is released before the copy takes
       its place. */
    ASN1_OBJECT_free(tmp->object);
    tmp->object = OBJ_dup(entry->object);
    /* The copies need the same RDN index, or group_entries would group them differently from the
       original. */
    tmp->set = entry->set;
    if (tmp->object == NULL || !asn1_string_canon(tmp->value, entry->value) ||
        !sk_X509_NAME_ENTRY_push(canon, tmp)) {
      X509_NAME_ENTRY_free(tmp);
      goto err;
    }
  }
  intname = group_entries(canon);
  if (intname == NULL) {
    goto err;
  }
  /* The RDN SETs one after the other, without the outer SEQUENCE. */
  int total = 0;
  for (size_t i = 0; i < sk_STACK_OF_X509_NAME_ENTRY_num(intname); i++) {
    ASN1_VALUE *rdn = (ASN1_VALUE *)sk_STACK_OF_X509_NAME_ENTRY_value(intname, i);
    /* Each RDN is measured as a SET OF. DER sorts the members of such a set, so two entries of one
       RDN compare equal in either order, while the order of the RDNs still matters. */
    int len = ASN1_item_ex_i2d(&rdn, NULL, ASN1_ITEM_rptr(X509_NAME_ENTRIES), -1, -1);
    /* The length is kept in an int, so the sum is checked before the addition. */
    if (len <= 0 || total > INT_MAX - len) {
      goto err;
    }
    total += len;
  }
  a->canon_enc = OPENSSL_malloc((size_t)total);
  if (a->canon_enc == NULL) {
    goto err;
  }
  unsigned char *p = a->canon_enc;
  for (size_t i = 0; i < sk_STACK_OF_X509_NAME_ENTRY_num(intname); i++) {
    ASN1_VALUE *rdn = (ASN1_VALUE *)sk_STACK_OF_X509_NAME_ENTRY_value(intname, i);
    if (ASN1_item_ex_i2d(&rdn, &p, ASN1_ITEM_rptr(X509_NAME_ENTRIES), -1, -1) <= 0) {
      goto err;
    }
  }
  a->canon_enclen = total;
  ok = 1;

/* Success passes through here as well. The grouping only borrows the copies, so its stacks are
   freed alone and the entries once, through |canon|. */
err:
  if (!ok) {
    OPENSSL_free(a->canon_enc);
    a->canon_enc = NULL;
    a->canon_enclen = 0;
  }
  free_grouped(intname);
  sk_X509_NAME_ENTRY_pop_free(canon, X509_NAME_ENTRY_free);
  return ok;
}

/* Brings both caches up to date; 1 on success. */
static int x509_name_update(const X509_NAME *name) {
  /* Drops the const because the caches are filled on demand. Comparing a modified name thus writes
     to it, and such a name must not be used by several threads at once. */
  X509_NAME *a = (X509_NAME *)name;
  if (a->modified || (a->canon_enc == NULL && sk_X509_NAME_ENTRY_num(a->entries) > 0)) {
    return i2d_X509_NAME(a, NULL) > 0;
  }
  return 1;
}

int X509_NAME_set(X509_NAME **xn, X509_NAME *name) {
  if (xn == NULL) {
    return 0;
  }
  /* Setting a name to itself must not free it. If both are NULL there is nothing to set, and the
     result is 0. */
  if (*xn == name) {
    return *xn != NULL;
  }
  /* The copy comes first, so a failure leaves the old name in |*xn|. */
  X509_NAME *copy = X509_NAME_dup(name);
  if (copy == NULL) {
    return 0;
  }
  X509_NAME_free(*xn);
  *xn = copy;
  return 1;
}

int X509_NAME_get0_der(X509_NAME *name, const uint8_t **out_der, size_t *out_der_len) {
  /* Called for its side effect: it brings |bytes| up to date. The returned pointer is borrowed
     from the name and holds only until the name is next changed and encoded, or freed. */
  if (i2d_X509_NAME(name, NULL) <= 0) {
    return 0;
  }
  if (out_der != NULL) {
    *out_der = (const uint8_t *)name->bytes->data;
  }
  if (out_der_len != NULL) {
    *out_der_len = name->bytes->length;
  }
  return 1;
}

/* Returns 0 for names with equal canonical encodings. Otherwise only the sign is meaningful, and
   it is not alphabetical: shorter encodings sort first, so lengths 20 and 25 give -5, and bytes
   are compared only at equal length. A failure gives -2, which cannot be mistaken for a match but
   can also be an ordinary length difference. */
int X509_NAME_cmp(const X509_NAME *a, const X509_NAME *b) {
  if (!x509_name_update(a) || !x509_name_update(b)) {
    return -2;
  }
  int ret = a->canon_enclen - b->canon_enclen;
  if (ret != 0 || a->canon_enclen == 0) {
    return ret;
  }
  for (int i = 0; i < a->canon_enclen; i++) {
    if (a->canon_enc[i] != b->canon_enc[i]) {
      return (int)a->canon_enc[i] - (int)b->canon_enc[i];
    }
  }
  return 0;
}

/* Uses the first four bytes of the SHA-1 of the canonical encoding, lowest byte first: a digest
   starting 01 02 03 04 gives 0x04030201. Names that compare equal have the same hash. A failure
   gives 0. */
uint32_t X509_NAME_hash(X509_NAME *name) {
  if (!x509_name_update(name)) {
    return 0;
  }
  uint8_t md[SHA_DIGEST_LENGTH];
  SHA1(name->canon_enc, (size_t)name->canon_enclen, md);
  return (uint32_t)md[0] | ((uint32_t)md[1] << 8) | ((uint32_t)md[2] << 16) |
         ((uint32_t)md[3] << 24);
}

/* Hashes the DER with MD5 instead, so spelling counts: "Foo" and "foo" give different inputs here
   but the same input to X509_NAME_hash. */
uint32_t X509_NAME_hash_old(X509_NAME *name) {
  if (!x509_name_update(name)) {
    return 0;
  }
  uint8_t md[MD5_DIGEST_LENGTH];
  MD5((const uint8_t *)name->bytes->data, name->bytes->length, md);
  return (uint32_t)md[0] | ((uint32_t)md[1] << 8) | ((uint32_t)md[2] << 16) |
         ((uint32_t)md[3] << 24);
}

int X509_issuer_name_cmp(const X509 *a, const X509 *b) {
  return X509_NAME_cmp(a->cert_info->issuer, b->cert_info->issuer);
}

int X509_subject_name_cmp(const X509 *a, const X509 *b) {
  return X509_NAME_cmp(a->cert_info->subject, b->cert_info->subject);
}

int X509_CRL_cmp(const X509_CRL *a, const X509_CRL *b) {
  return X509_NAME_cmp(a->crl->issuer, b->crl->issuer);
}

uint32_t X509_issuer_name_hash(X509 *x) { return X509_NAME_hash(x->cert_info->issuer); }

uint32_t X509_subject_name_hash(X509 *x) { return X509_NAME_hash(x->cert_info->subject); }

uint32_t X509_issuer_name_hash_old(X509 *x) { return X509_NAME_hash_old(x->cert_info->issuer); }

uint32_t X509_subject_name_hash_old(X509 *x) {
  return X509_NAME_hash_old(x->cert_info->subject);
}

/* ---- Entries ---- */

int X509_NAME_entry_count(const X509_NAME *name) {
  return name == NULL ? 0 : (int)sk_X509_NAME_ENTRY_num(name->entries);
}

/* The entry stays owned by the name. Changing it in place does not set |modified|, so the cached
   encodings would not follow. */
X509_NAME_ENTRY *X509_NAME_get_entry(const X509_NAME *name, int loc) {
  if (name == NULL || loc < 0 || (size_t)loc >= sk_X509_NAME_ENTRY_num(name->entries)) {
    return NULL;
  }
  return sk_X509_NAME_ENTRY_value(name->entries, (size_t)loc);
}

int X509_NAME_get_index_by_OBJ(const X509_NAME *name, const ASN1_OBJECT *obj, int lastpos) {
  if (name == NULL) {
    return -1;
  }
  /* |lastpos| is the last position already seen, and the search starts after it. Pass -1 to begin,
     then each result in turn: after a hit at 0 the next search starts at 1. */
  lastpos = lastpos < 0 ? 0 : lastpos + 1;
  int n = (int)sk_X509_NAME_ENTRY_num(name->entries);
  for (; lastpos < n; lastpos++) {
    if (OBJ_cmp(sk_X509_NAME_ENTRY_value(name->entries, (size_t)lastpos)->object, obj) == 0) {
      return lastpos;
    }
  }
  return -1;
}

int X509_NAME_get_index_by_NID(const X509_NAME *name, int nid, int lastpos) {
  const ASN1_OBJECT *obj = OBJ_nid2obj(nid);
  /* -2 tells an unknown NID apart from -1, an object that is not in the name. */
  if (obj == NULL) {
    return -2;
  }
  return X509_NAME_get_index_by_OBJ(name, obj, lastpos);
}

/* Copies the first matching entry as NUL-terminated UTF-8 and returns its length without the
   terminator. With a NULL |buf| it only reports that length. Later entries of the same type are
   not reached; for those use the index functions. */
int X509_NAME_get_text_by_OBJ(const X509_NAME *name, const ASN1_OBJECT *obj, char *buf,
                              int len) {
  int i = X509_NAME_get_index_by_OBJ(name, obj, -1);
  if (i < 0) {
    return -1;
  }
  const ASN1_STRING *data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
  unsigned char *text = NULL;
  int text_len = ASN1_STRING_to_UTF8(&text, data);
  if (text_len < 0) {
    return -1;
  }
  int ret = -1;
  /* Text with a NUL inside is refused, because a caller treating |buf| as a C string would see
     only the part before it. */
  if (memchr(text, 0, (size_t)text_len) == NULL) {
    if (buf == NULL) {
      /* The terminator needs room too: a text of 5 bytes fits from a |len| of 6. A text that does
         not fit is not cut short but returns -1. */
      ret = text_len;
    } else if (text_len < len) {
      memcpy(buf, text, (size_t)text_len);
      buf[text_len] = '\0';
      ret = text_len;
    }
  }
  OPENSSL_free(text);
  return ret;
}

int X509_NAME_get_text_by_NID(const X509_NAME *name, int nid, char *buf, int len) {
  const ASN1_OBJECT *obj = OBJ_nid2obj(nid);
  if (obj == NULL) {
    return -1;
  }
  return X509_NAME_get_text_by_OBJ(name, obj, buf, len);
}

/* Takes the entry out of the name and hands it to the caller, who must free it. The RDN indexes
   behind it are closed up so that they stay without gaps. */
X509_NAME_ENTRY *X509_NAME_delete_entry(X509_NAME *name, int loc) {
  if (name == NULL || loc < 0 || (size_t)loc >= sk_X509_NAME_ENTRY_num(name->entries)) {
    return NULL;
  }
  STACK_OF(X509_NAME_ENTRY) *sk = name->entries;
  X509_NAME_ENTRY *ret = sk_X509_NAME_ENTRY_delete(sk, (size_t)loc);
  int n = (int)sk_X509_NAME_ENTRY_num(sk);
  name->modified = 1;
  /* The last entry was removed, so nothing follows that would need a new index. */
  if (loc == n) {
    return ret;
  }
  /* Without a predecessor, the index before the removed entry's own stands in for it. Deleting the
     middle of 0, 1, 2 gives 0 and 2, a gap, so the 2 becomes 1. Deleting the first of 0, 0, 1
     gives -1 and 0, no gap, and nothing changes. */
  int set_prev = loc != 0 ? sk_X509_NAME_ENTRY_value(sk, (size_t)loc - 1)->set : ret->set - 1;
  int set_next = sk_X509_NAME_ENTRY_value(sk, (size_t)loc)->set;
  /* The removed entry was alone in its RDN: the later RDNs move up by one. */
  if (set_prev + 1 < set_next) {
    for (int i = loc; i < n; i++) {
      sk_X509_NAME_ENTRY_value(sk, (size_t)i)->set--;
    }
  }
  return ret;
}

/* Inserts a copy of |entry| at |loc|; a |loc| out of range appends. |set| chooses the RDN: -1
   joins the entry before, 0 opens a new RDN, and another value joins the one now at |loc|. With
   indexes 0, 1 and |loc| 1, the results are 0, 0, 1 for -1, then 0, 1, 2 for 0, and 0, 1, 1 for 1. */
int X509_NAME_add_entry(X509_NAME *name, const X509_NAME_ENTRY *entry, int loc, int set) {
  if (name == NULL) {
    return 0;
  }
  STACK_OF(X509_NAME_ENTRY) *sk = name->entries;
  int n = (int)sk_X509_NAME_ENTRY_num(sk);
  int inc;
  if (loc > n || loc < 0) {
    loc = n;
  }
  /* Must be read before |set| is overwritten below with the actual RDN index. */
  inc = set == 0;
  name->modified = 1;
  if (set == -1) {
    /* There is no entry before the first position, so a new RDN is opened there and the others
       move up. */
    if (loc == 0) {
      set = 0;
      inc = 1;
    } else {
      set = sk_X509_NAME_ENTRY_value(sk, (size_t)loc - 1)->set;
    }
  } else {
    /* At the end there is no RDN to join at |loc|, so the entry gets the next free index, or 0 in
       an empty name. */
    if (loc >= n) {
      set = loc != 0 ? sk_X509_NAME_ENTRY_value(sk, (size_t)loc - 1)->set + 1 : 0;
    } else {
      set = sk_X509_NAME_ENTRY_value(sk, (size_t)loc)->set;
    }
  }
  X509_NAME_ENTRY *new_entry = X509_NAME_ENTRY_dup(entry);
  if (new_entry == NULL) {
    return 0;
  }
  new_entry->set = set;
  if (!sk_X509_NAME_ENTRY_insert(sk, new_entry, (size_t)loc)) {
    X509_NAME_ENTRY_free(new_entry);
    return 0;
  }
  /* A new RDN was put in front of the following entries, so each of them moves up by one. */
  if (inc) {
    n = (int)sk_X509_NAME_ENTRY_num(sk);
    for (int i = loc + 1; i < n; i++) {
      sk_X509_NAME_ENTRY_value(sk, (size_t)i)->set += 1;
    }
  }
  return 1;
}

/* X509_NAME_add_entry stores its own copy, so the temporary entry is freed whether or not the
   insertion worked. The NID and text variants below follow the same pattern. */
int X509_NAME_add_entry_by_OBJ(X509_NAME *name, const ASN1_OBJECT *obj, int type,
                               const uint8_t *bytes, ossl_ssize_t len, int loc, int set) {
  X509_NAME_ENTRY *ne = X509_NAME_ENTRY_create_by_OBJ(NULL, obj, type, bytes, len);
  if (ne == NULL) {
    return 0;
  }
  int ret = X509_NAME_add_entry(name, ne, loc, set);
  X509_NAME_ENTRY_free(ne);
  return ret;
}

int X509_NAME_add_entry_by_NID(X509_NAME *name, int nid, int type, const uint8_t *bytes,
                               ossl_ssize_t len, int loc, int set) {
  X509_NAME_ENTRY *ne = X509_NAME_ENTRY_create_by_NID(NULL, nid, type, bytes, len);
  if (ne == NULL) {
    return 0;
  }
  int ret = X509_NAME_add_entry(name, ne, loc, set);
  X509_NAME_ENTRY_free(ne);
  return ret;
}

int X509_NAME_add_entry_by_txt(X509_NAME *name, const char *field, int type,
                               const uint8_t *bytes, ossl_ssize_t len, int loc, int set) {
  X509_NAME_ENTRY *ne = X509_NAME_ENTRY_create_by_txt(NULL, field, type, bytes, len);
  if (ne == NULL) {
    return 0;
  }
  int ret = X509_NAME_add_entry(name, ne, loc, set);
  X509_NAME_ENTRY_free(ne);
  return ret;
}

/* Fills the entry in |*ne|, or creates one if |ne| or |*ne| is NULL. A new entry is freed on
   failure and stored in |*ne| only on success. A reused one stays with the caller, and may already
   have the new object when setting the data fails. */
X509_NAME_ENTRY *X509_NAME_ENTRY_create_by_OBJ(X509_NAME_ENTRY **ne, const ASN1_OBJECT *obj,
                                               int type, const uint8_t *bytes,
                                               ossl_ssize_t len) {
  X509_NAME_ENTRY *ret = ne != NULL ? *ne : NULL;
  int created = ret == NULL;
  if (created) {
    ret = X509_NAME_ENTRY_new();
    if (ret == NULL) {
      return NULL;
    }
  }
  /* The object has to be set before the data, because X509_NAME_ENTRY_set_data may choose the
     string type by the object. */
  if (!X509_NAME_ENTRY_set_object(ret, obj) ||
      !X509_NAME_ENTRY_set_data(ret, type, bytes, len)) {
    if (created) {
      X509_NAME_ENTRY_free(ret);
    }
    return NULL;
  }
  if (created && ne != NULL) {
    *ne = ret;
  }
  return ret;
}

X509_NAME_ENTRY *X509_NAME_ENTRY_create_by_NID(X509_NAME_ENTRY **ne, int nid, int type,
                                               const uint8_t *bytes, ossl_ssize_t len) {
  const ASN1_OBJECT *obj = OBJ_nid2obj(nid);
  if (obj == NULL) {
    OPENSSL_PUT_ERROR(X509, X509_R_UNKNOWN_NID);
    return NULL;
  }
  return X509_NAME_ENTRY_create_by_OBJ(ne, obj, type, bytes, len);
}

X509_NAME_ENTRY *X509_NAME_ENTRY_create_by_txt(X509_NAME_ENTRY **ne, const char *field,
                                               int type, const uint8_t *bytes,
                                               ossl_ssize_t len) {
  ASN1_OBJECT *obj = OBJ_txt2obj(field, 0);
  if (obj == NULL) {
    OPENSSL_PUT_ERROR(X509, X509_R_INVALID_FIELD_NAME);
    ERR_add_error_data(2, "name=", field);
    return NULL;
  }
  X509_NAME_ENTRY *ret = X509_NAME_ENTRY_create_by_OBJ(ne, obj, type, bytes, len);
  ASN1_OBJECT_free(obj);
  return ret;
}

int X509_NAME_ENTRY_set_object(X509_NAME_ENTRY *ne, const ASN1_OBJECT *obj) {
  if (ne == NULL || obj == NULL) {
    OPENSSL_PUT_ERROR(X509, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* Copied before the old object is freed, so a failure changes nothing and |obj| may be the
     entry's own object. */
  ASN1_OBJECT *copy = OBJ_dup(obj);
  if (copy == NULL) {
    return 0;
  }
  ASN1_OBJECT_free(ne->object);
  ne->object = copy;
  return 1;
}

/* With an MBSTRING type, |bytes| is text in that encoding and is converted to a string type suited
   to the entry's object. With any other type the bytes are stored unchanged and |type| becomes the
   tag. */
int X509_NAME_ENTRY_set_data(X509_NAME_ENTRY *ne, int type, const uint8_t *bytes,
                             ossl_ssize_t len) {
  if (ne == NULL || (bytes == NULL && len != 0)) {
    return 0;
  }
  /* The sign test is needed because V_ASN1_UNDEF is -1, which has every bit set and would
     otherwise pass as an MBSTRING type. */
  if (type > 0 && (type & MBSTRING_FLAG)) {
    return ASN1_STRING_set_by_NID(&ne->value, bytes, len, type,
                                  OBJ_obj2nid(ne->object)) != NULL;
  }
  if (len < 0) {
    len = bytes != NULL ? (ossl_ssize_t)strlen((const char *)bytes) : 0;
  }
  if (!ASN1_STRING_set(ne->value, bytes, len)) {
    return 0;
  }
  /* V_ASN1_UNDEF keeps the type the value already has. */
  if (type != V_ASN1_UNDEF) {
    ne->value->type = type;
  }
  return 1;
}

ASN1_OBJECT *X509_NAME_ENTRY_get_object(const X509_NAME_ENTRY *ne) {
  return ne == NULL ? NULL : ne->object;
}

ASN1_STRING *X509_NAME_ENTRY_get_data(const X509_NAME_ENTRY *ne) {
  return ne == NULL ? NULL : ne->value;
}

/* Returns the index of the RDN that holds the entry; entries with the same index form one
   multi-valued RDN. */
int X509_NAME_ENTRY_set(const X509_NAME_ENTRY *ne) { return ne->set; }

/* Digests the DER, not the canonical form, so names that X509_NAME_cmp calls equal can still have
   different digests. */
int X509_NAME_digest(const X509_NAME *name, const EVP_MD *md, uint8_t *out, unsigned *out_len) {
  return ASN1_item_digest(ASN1_ITEM_rptr(X509_NAME), md, (void *)name, out, out_len);
}
