/* The hashed-directory lookup: certificates and CRLs in files named after a hash of the
 * subject (or CRL issuer) name, "<hash>.<n>" and "<hash>.r<n>", loaded on demand. Certificate
 * files are read again on every search that reaches the directory; CRL files already loaded
 * are remembered per hash and not read again. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/buf.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../internal.h"
#include "internal.h"

/* One CRL hash remembered for a directory. It is created the first time a CRL search under that
   hash finishes its load loop and lives as long as the directory entry, so a pointer to it stays
   valid after the lock is released. */
typedef struct {
  uint32_t hash;
  int suffix; /* number of the first CRL file not loaded yet */
} BY_DIR_HASH;

typedef struct {
  /* Guards the hash list and the suffixes in it. The directory name and type are set before the
     entry joins the list and do not change afterwards. */
  CRYPTO_MUTEX lock;
  char *dir;
  int dir_type;
  /* Sorted again after each push, because a search under the read lock may not reorder it. */
  STACK_OF(BY_DIR_HASH) *hashes;
} BY_DIR_ENTRY;

DEFINE_STACK_OF(BY_DIR_HASH)
DEFINE_STACK_OF(BY_DIR_ENTRY)

typedef struct {
  /* Stays null until the first directory is added; a null stack counts as empty. */
  STACK_OF(BY_DIR_ENTRY) *dirs;
} BY_DIR;

static int new_dir(X509_LOOKUP *lu);
static void free_dir(X509_LOOKUP *lu);
static int dir_ctrl(X509_LOOKUP *ctx, int cmd, const char *argp, long argl, char **ret);
static int get_cert_by_subject(X509_LOOKUP *xl, int type, X509_NAME *name, X509_OBJECT *ret);

/* Positional, so the order must follow the fields of x509_lookup_method_st. */
static const X509_LOOKUP_METHOD x509_dir_lookup = {
    new_dir,
    free_dir,
    dir_ctrl,
    get_cert_by_subject,
};

const X509_LOOKUP_METHOD *X509_LOOKUP_hash_dir(void) { return &x509_dir_lookup; }

const char *X509_get_default_cert_dir_env(void) { return "SSL_CERT_DIR"; }

const char *X509_get_default_cert_dir(void) { return "/etc/ssl/certs"; }

/* Compares instead of subtracting, since the difference of two unsigned 32-bit hashes may not fit
   an int. */
static int by_dir_hash_cmp(const BY_DIR_HASH *const *a, const BY_DIR_HASH *const *b) {
  if ((*a)->hash > (*b)->hash) {
    return 1;
  }
  if ((*a)->hash < (*b)->hash) {
    return -1;
  }
  return 0;
}

static void by_dir_hash_free(BY_DIR_HASH *hash) { OPENSSL_free(hash); }

/* Also takes an entry that add_cert_dir only half built: the name or the list may be null, but the
   lock must already be initialised. */
static void by_dir_entry_free(BY_DIR_ENTRY *ent) {
  if (ent == NULL) {
    return;
  }
  CRYPTO_MUTEX_cleanup(&ent->lock);
  OPENSSL_free(ent->dir);
  sk_BY_DIR_HASH_pop_free(ent->hashes, by_dir_hash_free);
  OPENSSL_free(ent);
}

static int new_dir(X509_LOOKUP *lu) {
  BY_DIR *a = OPENSSL_zalloc(sizeof(BY_DIR));
  if (a == NULL) {
    return 0;
  }
  lu->method_data = a;
  return 1;
}

static void free_dir(X509_LOOKUP *lu) {
  BY_DIR *a = lu->method_data;
  if (a != NULL) {
    sk_BY_DIR_ENTRY_pop_free(a->dirs, by_dir_entry_free);
    OPENSSL_free(a);
  }
}

/* Splits a colon-separated list and adds each new directory. "/a::/b:/a" adds /a and /b: the empty
   piece and the repeat are skipped, and a repeat keeps the type it was first added with. On a
   failure, the pieces added before it remain. */
static int add_cert_dir(BY_DIR *ctx, const char *dir, int type) {
  if (dir == NULL || *dir == '\0') {
    OPENSSL_PUT_ERROR(X509, X509_R_INVALID_DIRECTORY);
    return 0;
  }
  const char *s = dir, *p = dir;
  do {
    if (*p == ':' || *p == '\0') {
      size_t len = (size_t)(p - s);
      const char *piece = s;
      /* Moved on before the checks below, so that each continue leaves the next piece starting in
         the right place. A continue here still runs the loop condition, which advances p. */
      s = p + 1;
      if (len == 0) {
        continue;
      }
      int seen = 0;
      for (size_t j = 0; j < sk_BY_DIR_ENTRY_num(ctx->dirs); j++) {
        const BY_DIR_ENTRY *ent = sk_BY_DIR_ENTRY_value(ctx->dirs, j);
        /* The piece is not NUL-terminated, so the lengths must match too; strncmp alone would take
           a stored "/ab" for the piece "/a". */
        if (strlen(ent->dir) == len && strncmp(ent->dir, piece, len) == 0) {
          seen = 1;
          break;
        }
      }
      if (seen) {
        continue;
      }
      if (ctx->dirs == NULL && (ctx->dirs = sk_BY_DIR_ENTRY_new_null()) == NULL) {
        return 0;
      }
      BY_DIR_ENTRY *ent = OPENSSL_zalloc(sizeof(BY_DIR_ENTRY));
      if (ent == NULL) {
        return 0;
      }
      CRYPTO_MUTEX_init(&ent->lock);
      ent->dir_type = type;
      ent->hashes = sk_BY_DIR_HASH_new(by_dir_hash_cmp);
      ent->dir = OPENSSL_strndup(piece, len);
      /* The list owns the entry only once the push succeeds; until then it is freed here. */
      if (ent->dir == NULL || ent->hashes == NULL || !sk_BY_DIR_ENTRY_push(ctx->dirs, ent)) {
        by_dir_entry_free(ent);
        return 0;
      }
    }
  } while (*p++ != '\0');
  return 1;
}

static int dir_ctrl(X509_LOOKUP *ctx, int cmd, const char *argp, long argl, char **retp) {
  (void)retp;
  BY_DIR *ld = ctx->method_data;
  if (cmd != X509_L_ADD_DIR) {
    return 0;
  }
  /* For the default type argp is ignored, and the environment variable, if set, replaces the
     built-in directory rather than adding to it. */
  if (argl == X509_FILETYPE_DEFAULT) {
    const char *dir = getenv(X509_get_default_cert_dir_env());
    if (dir == NULL) {
      dir = X509_get_default_cert_dir();
    }
    int ret = add_cert_dir(ld, dir, X509_FILETYPE_PEM);
    if (!ret) {
      OPENSSL_PUT_ERROR(X509, X509_R_LOADING_CERT_DIR);
    }
    return ret;
  }
  return add_cert_dir(ld, argp, (int)argl);
}

/* Looks in one directory under one hash; 1 with |ret| filled (no new reference), 0 when the
 * directory has nothing, -1 on failure. */
static int search_dir(X509_LOOKUP *xl, BY_DIR_ENTRY *ent, int type, X509_NAME *name,
                      uint32_t h, BUF_MEM *b, X509_OBJECT *ret) {
  /* The longest path: the directory, '/', eight hex digits, '.', an optional 'r', up to 11
     characters for an int, and the NUL. */
  const size_t needed = strlen(ent->dir) + 1 + 8 + 1 + 1 + 11 + 1;
  if (!BUF_MEM_grow(b, needed)) {
    OPENSSL_PUT_ERROR(X509, ERR_R_BUF_LIB);
    return -1;
  }
  const char *postfix = type == X509_LU_CRL ? "r" : "";
  int k = 0;
  BY_DIR_HASH *hent = NULL;
  if (type == X509_LU_CRL) {
    BY_DIR_HASH htmp = {h, 0};
    size_t idx;
    CRYPTO_MUTEX_lock_read(&ent->lock);
    if (sk_BY_DIR_HASH_find(ent->hashes, &idx, &htmp)) {
      hent = sk_BY_DIR_HASH_value(ent->hashes, idx);
      /* After .r0 and .r1 were loaded the suffix is 2, so this search begins at .r2 and still
         picks up a file added since. */
      k = hent->suffix;
    }
    CRYPTO_MUTEX_unlock_read(&ent->lock);
  }
  /* Loads consecutive numbers into the store until one fails, so a gap in the numbering hides the
     files after it. Afterwards k is the first number not loaded. */
  for (;; k++) {
    snprintf(b->data, needed, "%s/%08x.%s%d", ent->dir, (unsigned)h, postfix, k);
    int loaded = type == X509_LU_X509 ? X509_load_cert_file(xl, b->data, ent->dir_type)
                                      : X509_load_crl_file(xl, b->data, ent->dir_type);
    if (!loaded) {
      break;
    }
  }
  /* The failed open that ended the loop is expected. */
  ERR_clear_error();

  X509_STORE *store = xl->store_ctx;
  X509_OBJECT *found = NULL;
  /* The write lock is needed even for a search, because the sort below may reorder the shared
     list. */
  CRYPTO_MUTEX_lock_write(&store->objs_lock);
  size_t j;
  X509_OBJECT stmp;
  X509 x509_s;
  X509_CINF cinf_s;
  X509_CRL crl_s;
  X509_CRL_INFO crl_info_s;
  /* A search key built on the stack. Only the type and the subject or issuer name are filled in,
     so the list's comparison may read nothing else. */
  stmp.type = type;
  if (type == X509_LU_X509) {
    stmp.data.x509 = &x509_s;
    x509_s.cert_info = &cinf_s;
    cinf_s.subject = name;
  } else {
    stmp.data.crl = &crl_s;
    crl_s.crl = &crl_info_s;
    crl_info_s.issuer = name;
  }
  sk_X509_OBJECT_sort(store->objs);
  if (sk_X509_OBJECT_find(store->objs, &j, &stmp)) {
    found = sk_X509_OBJECT_value(store->objs, j);
  }
  CRYPTO_MUTEX_unlock_write(&store->objs_lock);

  if (type == X509_LU_CRL) {
    CRYPTO_MUTEX_lock_write(&ent->lock);
    /* Another thread may have added this hash since the read lock was released; looking again
       avoids a second entry. */
    if (hent == NULL) {
      BY_DIR_HASH htmp = {h, 0};
      size_t idx;
      sk_BY_DIR_HASH_sort(ent->hashes);
      if (sk_BY_DIR_HASH_find(ent->hashes, &idx, &htmp)) {
        hent = sk_BY_DIR_HASH_value(ent->hashes, idx);
      }
    }
    if (hent == NULL) {
      hent = OPENSSL_malloc(sizeof(BY_DIR_HASH));
      if (hent == NULL) {
        CRYPTO_MUTEX_unlock_write(&ent->lock);
        return -1;
      }
      hent->hash = h;
      hent->suffix = k;
      if (!sk_BY_DIR_HASH_push(ent->hashes, hent)) {
        CRYPTO_MUTEX_unlock_write(&ent->lock);
        OPENSSL_free(hent);
        return -1;
      }
      sk_BY_DIR_HASH_sort(ent->hashes);
    } else if (hent->suffix < k) {
      /* The suffix only grows, so a slower thread that stopped at a smaller number cannot set it
         back. */
      hent->suffix = k;
    }
    CRYPTO_MUTEX_unlock_write(&ent->lock);
  }

  if (found == NULL) {
    return 0;
  }
  ret->type = found->type;
  ret->data.ptr = found->data.ptr;
  ERR_clear_error();
  return 1;
}

static int get_cert_by_subject(X509_LOOKUP *xl, int type, X509_NAME *name, X509_OBJECT *ret) {
  if (name == NULL) {
    return 0;
  }
  if (type != X509_LU_X509 && type != X509_LU_CRL) {
    OPENSSL_PUT_ERROR(X509, X509_R_WRONG_LOOKUP_TYPE);
    return 0;
  }
  BY_DIR *ctx = xl->method_data;
  BUF_MEM *b = BUF_MEM_new();
  if (b == NULL) {
    OPENSSL_PUT_ERROR(X509, ERR_R_BUF_LIB);
    return 0;
  }
  int ok = 0;
  for (int pass = 0; pass < 2 && !ok; pass++) {
    /* The first pass tries the current name hash in every directory; only if that finds nothing
       does the second pass try the old hash. */
    uint32_t h = pass == 0 ? X509_NAME_hash(name) : X509_NAME_hash_old(name);
    for (size_t i = 0; i < sk_BY_DIR_ENTRY_num(ctx->dirs); i++) {
      int r = search_dir(xl, sk_BY_DIR_ENTRY_value(ctx->dirs, i), type, name, h, b, ret);
      /* A failure ends the whole search, and the caller gets 0, just as when nothing is found. */
      if (r < 0) {
        goto end;
      }
      if (r > 0) {
        ok = 1;
        break;
      }
    }
  }
end:
  BUF_MEM_free(b);
  return ok;
}
