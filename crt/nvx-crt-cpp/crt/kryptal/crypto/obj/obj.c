/* The object table: the built-in objects, the objects registered at run time, and the
 * conversions between NIDs, OIDs, names and text. */

#include <openssl/obj.h>

#include <limits.h>
#include <string.h>

#include <openssl/asn1.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/lhash.h>
#include <openssl/mem.h>
#include <openssl/thread.h>

#include "internal.h"

#include "obj_dat.h"

/* Translates object identifiers between number, encoded bytes, short name, long name and dotted
   text. Built-in numbers index an array directly, and sorted lists of numbers are searched for the
   other keys. Objects made at run time get numbers from NUM_NID up and sit in up to four hash
   tables that point at the same record; searches by bytes or name consult these before the
   built-in lists. One lock guards the tables and another the number counter, and the two are never
   held together. */
static const ASN1_OBJECT kUndef = {SN_undef, LN_undef, NID_undef, 0, NULL, 0};

/* The run-time tables, created by the first OBJ_create and never shrunk, so records found in
 * them stay valid without the lock. */
static struct CRYPTO_STATIC_MUTEX global_added_lock = CRYPTO_STATIC_MUTEX_INIT;
/* Each table keys the same records by a different field. A record lacking a name or encoded bytes
   is left out of the table for that field. */
static _LHASH *global_added_by_nid;
static _LHASH *global_added_by_data;
static _LHASH *global_added_by_short_name;
static _LHASH *global_added_by_long_name;

static struct CRYPTO_STATIC_MUTEX global_next_nid_lock = CRYPTO_STATIC_MUTEX_INIT;
/* The first number handed out is NUM_NID, just past the built-in range, which lets OBJ_nid2obj
   tell the two kinds apart by value. */
static int global_next_nid = NUM_NID;

/* Reading and advancing under the write lock gives concurrent callers different numbers. */
static int obtain_new_nid(void) {
  CRYPTO_STATIC_MUTEX_lock_write(&global_next_nid_lock);
  int ret = global_next_nid++;
  CRYPTO_STATIC_MUTEX_unlock_write(&global_next_nid_lock);
  return ret;
}

const ASN1_OBJECT *OBJ_get_undef(void) { return &kUndef; }

/* The result is either the same shared record or a deep copy, depending on the dynamic flag, so
   callers must not write to it. */
ASN1_OBJECT *OBJ_dup(const ASN1_OBJECT *o) {
  if (o == NULL) {
    return NULL;
  }
  if (!(o->flags & ASN1_OBJECT_FLAG_DYNAMIC)) {
    /* Built-in and registered records are never freed: share them. */
    return (ASN1_OBJECT *)o;
  }
  ASN1_OBJECT *r = ASN1_OBJECT_new();
  if (r == NULL) {
    OPENSSL_PUT_ERROR(OBJ, ERR_R_ASN1_LIB);
    return NULL;
  }
  r->ln = r->sn = NULL;
  /* Copy the data first so that a failure frees a consistent record. */
  r->data = OPENSSL_memdup(o->data, o->length > 0 ? (size_t)o->length : 0);
  /* Null is also what an empty copy returns, so it counts as a failure only when there were bytes
     to copy. */
  if (o->length > 0 && r->data == NULL) {
    goto err;
  }
  r->length = o->length;
  r->nid = o->nid;
  if (o->ln != NULL && (r->ln = OPENSSL_strdup(o->ln)) == NULL) {
    goto err;
  }
  if (o->sn != NULL && (r->sn = OPENSSL_strdup(o->sn)) == NULL) {
    goto err;
  }
  /* The flags are set last, once all three parts belong to the copy. The error path therefore
     frees the parts one by one and does not depend on the flags. */
  r->flags = o->flags | ASN1_OBJECT_FLAG_DYNAMIC | ASN1_OBJECT_FLAG_DYNAMIC_STRINGS |
             ASN1_OBJECT_FLAG_DYNAMIC_DATA;
  return r;

err:
  OPENSSL_free((char *)r->ln);
  OPENSSL_free((char *)r->sn);
  OPENSSL_free((void *)r->data);
  OPENSSL_free(r);
  return NULL;
}

/* Orders by length first and by bytes only among equals, so a 3-byte identifier starting with 0x55
   comes before a 9-byte one starting with 0x2a. The built-in identifier list must be sorted by
   this same rule for the binary search to work. */
int OBJ_cmp(const ASN1_OBJECT *a, const ASN1_OBJECT *b) {
  if (a->length < b->length) {
    return -1;
  } else if (a->length > b->length) {
    return 1;
  }
  /* Empty records may have a null data pointer, which must not reach memcmp. */
  if (a->length == 0) {
    return 0;
  }
  return memcmp(a->data, b->data, (size_t)a->length);
}

const uint8_t *OBJ_get0_data(const ASN1_OBJECT *obj) {
  if (obj == NULL) {
    return NULL;
  }
  return obj->data;
}

size_t OBJ_length(const ASN1_OBJECT *obj) {
  if (obj == NULL || obj->length < 0) {
    return 0;
  }
  return (size_t)obj->length;
}

static const ASN1_OBJECT *get_builtin_object(int nid) {
  /* |nid| is 1 to 1000; unused slots have NID 0. */
  const ASN1_OBJECT *obj = &kObjects[nid - 1];
  return obj->nid == NID_undef ? NULL : obj;
}

/* Binary search over one of the NID indexes with a comparison of |key| against a record. */
static const uint16_t *index_search(const void *key, const uint16_t *index, size_t count,
                                    int (*cmp)(const void *key, const ASN1_OBJECT *obj)) {
  size_t lo = 0, hi = count;
  while (lo < hi) {
    /* The range searched is lo up to but not including hi. Entries must be sorted as the
       comparison orders them and must name filled slots, because the record is passed on without a
       null test. */
    size_t mid = lo + (hi - lo) / 2;
    int c = cmp(key, get_builtin_object(index[mid]));
    if (c == 0) {
      return &index[mid];
    }
    if (c < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return NULL;
}

static int cmp_key_to_data(const void *key, const ASN1_OBJECT *obj) {
  return OBJ_cmp((const ASN1_OBJECT *)key, obj);
}

static int cmp_key_to_short_name(const void *key, const ASN1_OBJECT *obj) {
  return strcmp((const char *)key, obj->sn);
}

static int cmp_key_to_long_name(const void *key, const ASN1_OBJECT *obj) {
  return strcmp((const char *)key, obj->ln);
}

/* Hash-table callbacks over records. */
static uint32_t hash_nid(const void *p) {
  /* Run-time numbers are consecutive, so using the number itself as the hash spreads them evenly
     over the buckets. */
  return (uint32_t)((const ASN1_OBJECT *)p)->nid;
}
static int cmp_nid(const void *a, const void *b) {
  int an = ((const ASN1_OBJECT *)a)->nid, bn = ((const ASN1_OBJECT *)b)->nid;
  /* Comparing rather than subtracting avoids signed overflow. */
  return an < bn ? -1 : an > bn;
}
static uint32_t hash_data(const void *p) {
  const ASN1_OBJECT *obj = p;
  /* Hashes exactly the bytes that OBJ_cmp compares, so equal identifiers always reach the same
     chain. */
  return OPENSSL_hash32(obj->data, (size_t)obj->length);
}
static int cmp_data(const void *a, const void *b) { return OBJ_cmp(a, b); }
static uint32_t hash_short_name(const void *p) {
  return OPENSSL_strhash(((const ASN1_OBJECT *)p)->sn);
}
static int cmp_short_name(const void *a, const void *b) {
  return strcmp(((const ASN1_OBJECT *)a)->sn, ((const ASN1_OBJECT *)b)->sn);
}
static uint32_t hash_long_name(const void *p) {
  return OPENSSL_strhash(((const ASN1_OBJECT *)p)->ln);
}
static int cmp_long_name(const void *a, const void *b) {
  return strcmp(((const ASN1_OBJECT *)a)->ln, ((const ASN1_OBJECT *)b)->ln);
}

/* The hash table calls its callbacks through such helpers; the callbacks here already take untyped
   pointers, so these only pass the call on. */
static uint32_t call_hash(lhash_hash_func func, const void *a) { return func(a); }
static int call_cmp(lhash_cmp_func func, const void *a, const void *b) { return func(a, b); }

/* Looks |key| up in one run-time table under the read lock. */
static const ASN1_OBJECT *added_lookup(_LHASH **table, const ASN1_OBJECT *key) {
  const ASN1_OBJECT *found = NULL;
  /* The caller passes the address of the table pointer because the pointer itself is set by the
     first registration and must be read under the lock. */
  CRYPTO_STATIC_MUTEX_lock_read(&global_added_lock);
  if (*table != NULL) {
    found = OPENSSL_lh_retrieve(*table, key, call_hash, call_cmp);
  }
  CRYPTO_STATIC_MUTEX_unlock_read(&global_added_lock);
  return found;
}

ASN1_OBJECT *OBJ_nid2obj(int nid) {
  if (nid == NID_undef) {
    return (ASN1_OBJECT *)&kUndef;
  }
  if (nid > 0 && nid < NUM_NID) {
    const ASN1_OBJECT *obj = get_builtin_object(nid);
    if (obj != NULL) {
      return (ASN1_OBJECT *)obj;
    }
  } else if (nid >= NUM_NID) {
    /* Only the number is filled in, as the callbacks of this table read no other field. */
    ASN1_OBJECT key;
    key.nid = nid;
    const ASN1_OBJECT *obj = added_lookup(&global_added_by_nid, &key);
    if (obj != NULL) {
      return (ASN1_OBJECT *)obj;
    }
  }
  /* Reached by negative numbers, unused slots in the built-in range and run-time numbers that are
     not registered. */
  OPENSSL_PUT_ERROR(OBJ, OBJ_R_UNKNOWN_NID);
  return NULL;
}

const char *OBJ_nid2sn(int nid) {
  const ASN1_OBJECT *obj = OBJ_nid2obj(nid);
  return obj == NULL ? NULL : obj->sn;
}

const char *OBJ_nid2ln(int nid) {
  const ASN1_OBJECT *obj = OBJ_nid2obj(nid);
  return obj == NULL ? NULL : obj->ln;
}

int OBJ_nid2cbb(CBB *out, int nid) {
  const ASN1_OBJECT *obj = OBJ_nid2obj(nid);
  CBB oid;
  /* An object without an OID (the undefined object, names-only rows) has no element. */
  if (obj == NULL || obj->length <= 0 || !CBB_add_asn1(out, &oid, CBS_ASN1_OBJECT) ||
      !CBB_add_bytes(&oid, obj->data, (size_t)obj->length) || !CBB_flush(out)) {
    return 0;
  }
  return 1;
}

int OBJ_obj2nid(const ASN1_OBJECT *obj) {
  if (obj == NULL) {
    return NID_undef;
  }
  /* A record that knows its number is answered at once; only one built from bare bytes needs the
     searches below. */
  if (obj->nid != 0) {
    return obj->nid;
  }
  const ASN1_OBJECT *added = added_lookup(&global_added_by_data, obj);
  if (added != NULL) {
    return added->nid;
  }
  const uint16_t *found =
      index_search(obj, kNIDsInOIDOrder, sizeof(kNIDsInOIDOrder) / sizeof(kNIDsInOIDOrder[0]),
                   cmp_key_to_data);
  /* The list entry found is itself the number, so no record has to be read. */
  return found == NULL ? NID_undef : *found;
}

int OBJ_cbs2nid(const CBS *cbs) {
  /* The record holds its length as an int, so anything longer could not be represented. */
  if (CBS_len(cbs) > INT_MAX) {
    return NID_undef;
  }
  ASN1_OBJECT obj;
  /* Zeroing leaves the number at 0, which sends OBJ_obj2nid on to search by bytes. The record only
     borrows the input and lives on the stack. */
  memset(&obj, 0, sizeof(obj));
  obj.data = CBS_data(cbs);
  obj.length = (int)CBS_len(cbs);
  return OBJ_obj2nid(&obj);
}

/* Looks a name up in the run-time table first, then in the built-in index. */
static int name2nid(const char *name, int long_name) {
  if (name == NULL) {
    return NID_undef;
  }
  ASN1_OBJECT key;
  /* Both names are set so that the one key works with either table. */
  key.sn = key.ln = name;
  const ASN1_OBJECT *added =
      added_lookup(long_name ? &global_added_by_long_name : &global_added_by_short_name, &key);
  if (added != NULL) {
    return added->nid;
  }
  const uint16_t *index = long_name ? kNIDsInLongNameOrder : kNIDsInShortNameOrder;
  const uint16_t *found = index_search(name, index, sizeof(kNIDsInShortNameOrder) / sizeof(uint16_t),
                                       long_name ? cmp_key_to_long_name : cmp_key_to_short_name);
  return found == NULL ? NID_undef : *found;
}

int OBJ_sn2nid(const char *short_name) { return name2nid(short_name, 0); }

int OBJ_ln2nid(const char *long_name) { return name2nid(long_name, 1); }

/* The object named by a short or long name, or null. */
static ASN1_OBJECT *obj_by_name(const char *s) {
  /* A short name wins over an equal long name. */
  int nid = OBJ_sn2nid(s);
  if (nid == NID_undef) {
    nid = OBJ_ln2nid(s);
  }
  return nid == NID_undef ? NULL : OBJ_nid2obj(nid);
}

/* Returns a shared record if the text is a known name, and otherwise a new object parsed from
   dotted form. Callers can pass either to ASN1_OBJECT_free, as OBJ_txt2nid does. */
ASN1_OBJECT *OBJ_txt2obj(const char *s, int dont_search_names) {
  if (s == NULL) {
    OPENSSL_PUT_ERROR(OBJ, OBJ_R_INVALID_OID_STRING);
    return NULL;
  }
  if (!dont_search_names) {
    ASN1_OBJECT *named = obj_by_name(s);
    if (named != NULL) {
      return named;
    }
  }
  CBB cbb;
  uint8_t *buf = NULL;
  size_t len;
  if (!CBB_init(&cbb, 32) || !CBB_add_asn1_oid_from_text(&cbb, s, strlen(s)) ||
      !CBB_finish(&cbb, &buf, &len)) {
    CBB_cleanup(&cbb);
    OPENSSL_PUT_ERROR(OBJ, OBJ_R_INVALID_OID_STRING);
    return NULL;
  }
  ASN1_OBJECT *ret = ASN1_OBJECT_create(NID_undef, buf, len, NULL, NULL);
  OPENSSL_free(buf);
  return ret;
}

int OBJ_txt2nid(const char *s) {
  ASN1_OBJECT *obj = OBJ_txt2obj(s, 0 /* search names */);
  int nid = OBJ_obj2nid(obj);
  ASN1_OBJECT_free(obj);
  return nid;
}

/* Copies |s| into |out| (at most |out_len| - 1 characters and a zero) and returns the full
 * length. */
static int strlcpy_int(char *out, const char *s, int out_len) {
  size_t len = strlen(s);
  if (len > INT_MAX) {
    OPENSSL_PUT_ERROR(OBJ, ERR_R_OVERFLOW);
    return -1;
  }
  /* A size of 0 writes nothing and still returns the length, so callers can ask how much room they
     need. A 10-character name with size 4 stores 3 characters and a zero and returns 10. */
  if (out_len > 0) {
    OPENSSL_strlcpy(out, s, (size_t)out_len);
  }
  return (int)len;
}

/* Prefers the long name, then the short name, then dotted text. A result of out_len or more means
   the text was cut; -1 means that no text could be made. */
int OBJ_obj2txt(char *out, int out_len, const ASN1_OBJECT *obj, int always_return_oid) {
  if (obj == NULL || obj->length <= 0) {
    return strlcpy_int(out, "", out_len);
  }
  if (!always_return_oid) {
    int nid = OBJ_obj2nid(obj);
    if (nid != NID_undef) {
      const char *name = OBJ_nid2ln(nid);
      if (name == NULL) {
        name = OBJ_nid2sn(nid);
      }
      if (name != NULL) {
        return strlcpy_int(out, name, out_len);
      }
    }
  }
  CBS cbs;
  CBS_init(&cbs, obj->data, (size_t)obj->length);
  char *txt = CBS_asn1_oid_to_text(&cbs);
  if (txt == NULL) {
    /* The output is still terminated on failure if there is room for even one byte. */
    if (out_len > 0) {
      out[0] = '\0';
    }
    return -1;
  }
  int ret = strlcpy_int(out, txt, out_len);
  OPENSSL_free(txt);
  return ret;
}

/* Inserts |obj| into |*table|; an entry with the same key is replaced (and stays
 * allocated, as pointers to it may be held). */
static int added_insert(_LHASH *table, ASN1_OBJECT *obj) {
  void *old = NULL;
  return OPENSSL_lh_insert(table, &old, obj, call_hash, call_cmp);
}

/* Takes over the record for good: once the flags are cleared, OBJ_dup shares it instead of
   copying. */
static int obj_add_object(ASN1_OBJECT *obj) {
  /* Registered records are never freed. */
  obj->flags &= ~(ASN1_OBJECT_FLAG_DYNAMIC | ASN1_OBJECT_FLAG_DYNAMIC_STRINGS |
                  ASN1_OBJECT_FLAG_DYNAMIC_DATA);

  CRYPTO_STATIC_MUTEX_lock_write(&global_added_lock);
  /* Tables are created on demand under the write lock. If one cannot be allocated, the others stay
     and a later call tries again for the missing one. */
  if (global_added_by_nid == NULL) {
    global_added_by_nid = OPENSSL_lh_new(hash_nid, cmp_nid);
  }
  if (global_added_by_data == NULL) {
    global_added_by_data = OPENSSL_lh_new(hash_data, cmp_data);
  }
  if (global_added_by_short_name == NULL) {
    global_added_by_short_name = OPENSSL_lh_new(hash_short_name, cmp_short_name);
  }
  if (global_added_by_long_name == NULL) {
    global_added_by_long_name = OPENSSL_lh_new(hash_long_name, cmp_long_name);
  }
  int ok = 0;
  if (global_added_by_nid != NULL && global_added_by_data != NULL &&
      global_added_by_short_name != NULL && global_added_by_long_name != NULL) {
    ok = added_insert(global_added_by_nid, obj);
    /* Absent fields are skipped, because the callbacks of the matching table would read through a
       null pointer. */
    if (obj->length != 0 && obj->data != NULL) {
      /* The bitwise form still runs the remaining inserts after one has failed, and the result is
         1 only if all of them succeeded. */
      ok &= added_insert(global_added_by_data, obj);
    }
    if (obj->sn != NULL) {
      ok &= added_insert(global_added_by_short_name, obj);
    }
    if (obj->ln != NULL) {
      ok &= added_insert(global_added_by_long_name, obj);
    }
  }
  CRYPTO_STATIC_MUTEX_unlock_write(&global_added_lock);
  return ok;
}

/* Registers an object under a new number and returns it, or NID_undef on failure. Registering an
   identifier twice gives two numbers: both resolve to their own record, while a search by bytes
   finds the later one. */
int OBJ_create(const char *oid, const char *short_name, const char *long_name) {
  CBB cbb;
  uint8_t *buf = NULL;
  size_t len;
  if (oid == NULL || !CBB_init(&cbb, 32) ||
      !CBB_add_asn1_oid_from_text(&cbb, oid, strlen(oid)) || !CBB_finish(&cbb, &buf, &len)) {
    CBB_cleanup(&cbb);
    OPENSSL_PUT_ERROR(OBJ, OBJ_R_INVALID_OID_STRING);
    return NID_undef;
  }
  /* The number is used up even if a later step fails, so run-time numbers can have gaps. */
  ASN1_OBJECT *obj = ASN1_OBJECT_create(obtain_new_nid(), buf, len, short_name, long_name);
  OPENSSL_free(buf);
  if (obj == NULL) {
    return NID_undef;
  }
  int nid = obj->nid;
  if (!obj_add_object(obj)) {
    /* Some tables may hold the record already: it stays allocated. */
    return NID_undef;
  }
  return nid;
}

/* Does nothing, since registered records and their tables last as long as the process and pointers
   to them may still be held. */
void OBJ_cleanup(void) {}
