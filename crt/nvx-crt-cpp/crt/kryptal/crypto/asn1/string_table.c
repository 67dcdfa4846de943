/* Which string types and lengths each name attribute may take. */

#include <openssl/asn1.h>

#include <stdlib.h>
#include <string.h>

#include <openssl/err.h>
#include <openssl/lhash.h>
#include <openssl/mem.h>
#include <openssl/obj.h>
#include <openssl/thread.h>

#include "internal.h"

/* Name attributes are always written as UTF8String unless their entry fixes the types. */
#define GLOBAL_MASK B_ASN1_UTF8STRING

/* Chooses the string type and length bounds for a name attribute and encodes text under them. A
   lookup searches the fixed sorted array first, then a hash table of entries registered at run
   time, which is created on first use and shared between threads under one read-write lock.
   Encoding applies the entry found, or falls back to UTF8String without length bounds.
   Registration refuses a NID that already has an entry. The default mask is constant, so this
   setter has no effect. */
void ASN1_STRING_set_default_mask(unsigned long mask) { (void)mask; }

/* Reports success whatever |p| holds; ASN1_STRING_get_default_mask returns the same value
   afterwards. */
int ASN1_STRING_set_default_mask_asc(const char *p) {
  (void)p;
  return 1;
}

unsigned long ASN1_STRING_get_default_mask(void) { return GLOBAL_MASK; }

/* Sorted by NID for binary search. */
static const ASN1_STRING_TABLE tbl_standard[] = {
    {NID_commonName, 1, 64, DIRSTRING_TYPE, 0},
    {NID_countryName, 2, 2, B_ASN1_PRINTABLESTRING, STABLE_NO_MASK},
    {NID_localityName, 1, 128, DIRSTRING_TYPE, 0},
    {NID_stateOrProvinceName, 1, 128, DIRSTRING_TYPE, 0},
    {NID_organizationName, 1, 64, DIRSTRING_TYPE, 0},
    {NID_organizationalUnitName, 1, 64, DIRSTRING_TYPE, 0},
    {NID_emailAddress, 1, 128, B_ASN1_IA5STRING, STABLE_NO_MASK},
    {NID_unstructuredName, 1, -1, PKCS9STRING_TYPE, 0},
    {NID_challengePassword, 1, -1, PKCS9STRING_TYPE, 0},
    {NID_unstructuredAddress, 1, -1, DIRSTRING_TYPE, 0},
    {NID_givenName, 1, 32768, DIRSTRING_TYPE, 0},
    {NID_surname, 1, 32768, DIRSTRING_TYPE, 0},
    {NID_initials, 1, 32768, DIRSTRING_TYPE, 0},
    {NID_serialNumber, 1, 64, B_ASN1_PRINTABLESTRING, STABLE_NO_MASK},
    {NID_friendlyName, -1, -1, B_ASN1_BMPSTRING, STABLE_NO_MASK},
    {NID_name, 1, 32768, DIRSTRING_TYPE, 0},
    {NID_dnQualifier, -1, -1, B_ASN1_PRINTABLESTRING, STABLE_NO_MASK},
    {NID_domainComponent, 1, -1, B_ASN1_IA5STRING, STABLE_NO_MASK},
    {NID_CSPName, -1, -1, B_ASN1_BMPSTRING, STABLE_NO_MASK},
};

/* Serves both bsearch and the hash table, so the array order and table equality rest on |nid|
   alone. Comparing rather than subtracting keeps the result free of integer overflow. */
static int table_cmp(const void *in_a, const void *in_b) {
  const ASN1_STRING_TABLE *a = in_a, *b = in_b;
  return a->nid < b->nid ? -1 : a->nid > b->nid;
}

/* Must hash exactly what table_cmp compares, or equal entries could land in different buckets. */
static uint32_t table_hash(const void *in) {
  const ASN1_STRING_TABLE *t = in;
  return OPENSSL_hash32(&t->nid, sizeof(t->nid));
}

static uint32_t call_hash(lhash_hash_func func, const void *a) { return func(a); }
static int call_cmp(lhash_cmp_func func, const void *a, const void *b) { return func(a, b); }

/* Guards both the |string_tables| pointer and the contents of the table. */
static struct CRYPTO_STATIC_MUTEX string_tables_lock = CRYPTO_STATIC_MUTEX_INIT;
/* NULL until the first ASN1_STRING_TABLE_add; lookups treat that as an empty table. */
static _LHASH *string_tables;

static const ASN1_STRING_TABLE *asn1_string_table_get(int nid) {
  ASN1_STRING_TABLE key;
  /* The other fields stay unset, because neither the comparison nor the hash reads them. */
  key.nid = nid;
  const ASN1_STRING_TABLE *tbl =
      bsearch(&key, tbl_standard, sizeof(tbl_standard) / sizeof(tbl_standard[0]),
              sizeof(ASN1_STRING_TABLE), table_cmp);
  /* Built-in entries are constant, so a hit here needs no lock. */
  if (tbl != NULL) {
    return tbl;
  }
  CRYPTO_STATIC_MUTEX_lock_read(&string_tables_lock);
  if (string_tables != NULL) {
    tbl = OPENSSL_lh_retrieve(string_tables, &key, call_hash, call_cmp);
  }
  CRYPTO_STATIC_MUTEX_unlock_read(&string_tables_lock);
  /* Entries are never removed, so |tbl| stays valid after the lock is released. */
  return tbl;
}

ASN1_STRING *ASN1_STRING_set_by_NID(ASN1_STRING **out, const unsigned char *in,
                                    ossl_ssize_t len, int inform, int nid) {
  ASN1_STRING *str = NULL;
  int ret;
  /* Without |out| the result lands in the local pointer, and the caller owns the new string that
     is returned. */
  if (out == NULL) {
    out = &str;
  }
  const ASN1_STRING_TABLE *tbl = asn1_string_table_get(nid);
  if (tbl != NULL) {
    unsigned long mask = tbl->mask;
    /* DIRSTRING_TYPE is reduced to UTF8String here. The countryName entry allows only
       PrintableString, so masking it would leave no type at all; STABLE_NO_MASK prevents that. */
    if (!(tbl->flags & STABLE_NO_MASK)) {
      mask &= GLOBAL_MASK;
    }
    /* Bounds count characters, and -1 means no bound: countryName has 2 and 2, so "US" fits and
       "USA" is refused. */
    ret = ASN1_mbstring_ncopy(out, in, len, inform, mask, tbl->minsize, tbl->maxsize);
  } else {
    ret = ASN1_mbstring_copy(out, in, len, inform, GLOBAL_MASK);
  }
  /* Success is reported as the positive number of the chosen string type, not as 1. */
  if (ret <= 0) {
    return NULL;
  }
  return *out;
}

/* Registers a run-time entry; returns 1, or 0 when the NID is taken or memory runs out. The values
   are stored as given, with no check that the bounds or mask make sense. */
int ASN1_STRING_TABLE_add(int nid, long minsize, long maxsize, unsigned long mask,
                          unsigned long flags) {
  /* Existing entries cannot be changed. */
  if (asn1_string_table_get(nid) != NULL) {
    OPENSSL_PUT_ERROR(ASN1, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }

  int ret = 0;
  /* Taken only after asn1_string_table_get has released its read lock, since the lock cannot be
     upgraded. */
  CRYPTO_STATIC_MUTEX_lock_write(&string_tables_lock);
  if (string_tables == NULL) {
    string_tables = OPENSSL_lh_new(table_hash, table_cmp);
    if (string_tables == NULL) {
      goto err;
    }
  } else {
    /* Another thread may have added the entry since the check above. */
    ASN1_STRING_TABLE key;
    key.nid = nid;
    if (OPENSSL_lh_retrieve(string_tables, &key, call_hash, call_cmp) != NULL) {
      OPENSSL_PUT_ERROR(ASN1, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
      goto err;
    }
  }

  ASN1_STRING_TABLE *tbl = OPENSSL_malloc(sizeof(ASN1_STRING_TABLE));
  if (tbl == NULL) {
    goto err;
  }
  tbl->nid = nid;
  tbl->flags = flags;
  tbl->minsize = minsize;
  tbl->maxsize = maxsize;
  tbl->mask = mask;
  void *old = NULL;
  /* The NID is known to be absent here, so nothing is displaced and |old| stays NULL. On success
     the table keeps |tbl|; on failure it is still ours to free. */
  if (!OPENSSL_lh_insert(string_tables, &old, tbl, call_hash, call_cmp)) {
    OPENSSL_free(tbl);
    goto err;
  }
  ret = 1;

err:
  CRYPTO_STATIC_MUTEX_unlock_write(&string_tables_lock);
  return ret;
}

/* Leaves registered entries in place, as pointers handed out by lookups depend on them. */
void ASN1_STRING_TABLE_cleanup(void) {}

/* Exposes the built-in array only, without run-time entries. The array is static and must not be
   freed. */
int asn1_get_string_table_for_testing(const ASN1_STRING_TABLE **out_ptr, size_t *out_len) {
  *out_ptr = tbl_standard;
  *out_len = sizeof(tbl_standard) / sizeof(tbl_standard[0]);
  return 1;
}
