/* General names, the decoded forms of the extensions the records read while decoding, and the
 * generic decode and add operations over them. */
#include <stdio.h>
#include <string.h>

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../asn1/internal.h"
#include "internal.h"

/* Defines the ASN.1 templates for general names and related extension values, and the operations
   that find, decode, encode, add and print them. Lookups go through X509V3_EXT_get_nid, which
   searches the sorted built-in table and then ext_list, and which returns only usable methods; the
   decode, encode and free helpers rely on that. The configuration half runs the other way: name
   and value pairs become GENERAL_NAME structures, with sections fetched through the X509V3_CTX.
   ext_list is the shared mutable state here and has to be filled before lookups begin. */
ASN1_SEQUENCE(OTHERNAME) = {
    ASN1_SIMPLE(OTHERNAME, type_id, ASN1_OBJECT),
    ASN1_EXP(OTHERNAME, value, ASN1_ANY, 0),
} ASN1_SEQUENCE_END(OTHERNAME)

IMPLEMENT_ASN1_FUNCTIONS(OTHERNAME)

ASN1_SEQUENCE(EDIPARTYNAME) = {
    ASN1_EXP_OPT(EDIPARTYNAME, nameAssigner, DIRECTORYSTRING, 0),
    ASN1_EXP(EDIPARTYNAME, partyName, DIRECTORYSTRING, 1),
} ASN1_SEQUENCE_END(EDIPARTYNAME)

IMPLEMENT_ASN1_FUNCTIONS(EDIPARTYNAME)

ASN1_CHOICE(GENERAL_NAME) = {
    ASN1_IMP(GENERAL_NAME, d.otherName, OTHERNAME, GEN_OTHERNAME),
    ASN1_IMP(GENERAL_NAME, d.rfc822Name, ASN1_IA5STRING, GEN_EMAIL),
    ASN1_IMP(GENERAL_NAME, d.dNSName, ASN1_IA5STRING, GEN_DNS),
    ASN1_IMP(GENERAL_NAME, d.x400Address, ASN1_SEQUENCE, GEN_X400),
    /* A Name is a CHOICE, so it is always explicitly tagged. */
    ASN1_EXP(GENERAL_NAME, d.directoryName, X509_NAME, GEN_DIRNAME),
    ASN1_IMP(GENERAL_NAME, d.ediPartyName, EDIPARTYNAME, GEN_EDIPARTY),
    ASN1_IMP(GENERAL_NAME, d.uniformResourceIdentifier, ASN1_IA5STRING, GEN_URI),
    ASN1_IMP(GENERAL_NAME, d.iPAddress, ASN1_OCTET_STRING, GEN_IPADD),
    ASN1_IMP(GENERAL_NAME, d.registeredID, ASN1_OBJECT, GEN_RID),
} ASN1_CHOICE_END(GENERAL_NAME)

IMPLEMENT_ASN1_FUNCTIONS(GENERAL_NAME)
IMPLEMENT_ASN1_DUP_FUNCTION(GENERAL_NAME)

ASN1_ITEM_TEMPLATE(GENERAL_NAMES) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, GeneralNames, GENERAL_NAME)
ASN1_ITEM_TEMPLATE_END(GENERAL_NAMES)

IMPLEMENT_ASN1_FUNCTIONS_fname(GENERAL_NAMES, GENERAL_NAMES, GENERAL_NAMES)

ASN1_SEQUENCE(AUTHORITY_KEYID) = {
    ASN1_IMP_OPT(AUTHORITY_KEYID, keyid, ASN1_OCTET_STRING, 0),
    ASN1_IMP_SEQUENCE_OF_OPT(AUTHORITY_KEYID, issuer, GENERAL_NAME, 1),
    ASN1_IMP_OPT(AUTHORITY_KEYID, serial, ASN1_INTEGER, 2),
} ASN1_SEQUENCE_END(AUTHORITY_KEYID)

IMPLEMENT_ASN1_FUNCTIONS(AUTHORITY_KEYID)

ASN1_CHOICE(DIST_POINT_NAME) = {
    ASN1_IMP_SEQUENCE_OF(DIST_POINT_NAME, name.fullname, GENERAL_NAME, 0),
    ASN1_IMP_SET_OF(DIST_POINT_NAME, name.relativename, X509_NAME_ENTRY, 1),
} ASN1_CHOICE_END(DIST_POINT_NAME)

IMPLEMENT_ASN1_FUNCTIONS(DIST_POINT_NAME)

ASN1_SEQUENCE(ISSUING_DIST_POINT) = {
    ASN1_EXP_OPT(ISSUING_DIST_POINT, distpoint, DIST_POINT_NAME, 0),
    ASN1_IMP_OPT(ISSUING_DIST_POINT, onlyuser, ASN1_FBOOLEAN, 1),
    ASN1_IMP_OPT(ISSUING_DIST_POINT, onlyCA, ASN1_FBOOLEAN, 2),
    ASN1_IMP_OPT(ISSUING_DIST_POINT, onlysomereasons, ASN1_BIT_STRING, 3),
    ASN1_IMP_OPT(ISSUING_DIST_POINT, indirectCRL, ASN1_FBOOLEAN, 4),
    ASN1_IMP_OPT(ISSUING_DIST_POINT, onlyattr, ASN1_FBOOLEAN, 5),
} ASN1_SEQUENCE_END(ISSUING_DIST_POINT)

IMPLEMENT_ASN1_FUNCTIONS(ISSUING_DIST_POINT)

/* The built-in methods, sorted by NID and searched by bisection. */
static const X509V3_EXT_METHOD *const standard_exts[] = {
    &v3_nscert,
    &v3_ns_ia5_list[0],
    &v3_ns_ia5_list[1],
    &v3_ns_ia5_list[2],
    &v3_ns_ia5_list[3],
    &v3_ns_ia5_list[4],
    &v3_ns_ia5_list[5],
    &v3_ns_ia5_list[6],
    &v3_skey_id,
    &v3_key_usage,
    &v3_alt[0],
    &v3_alt[1],
    &v3_bcons,
    &v3_crl_num,
    &v3_cpols,
    &v3_akey_id,
    &v3_crld,
    &v3_ext_ku,
    &v3_delta_crl,
    &v3_crl_reason,
    &v3_crl_invdate,
    &v3_info,
    &v3_ocsp_nonce,
    &v3_ocsp_nocheck,
    &v3_sinfo,
    &v3_policy_constraints,
    &v3_name_constraints,
    &v3_policy_mappings,
    &v3_inhibit_anyp,
    &v3_idp,
    &v3_alt[2],
    &v3_freshest_crl,
};

/* Derived from the table, so a new method only has to be inserted at its place in NID order. */
#define STANDARD_EXTENSION_COUNT (sizeof(standard_exts) / sizeof(standard_exts[0]))

/* Methods added at run time, ordered by NID. Methods are added before any thread looks one up,
 * so the list takes no lock. */
static STACK_OF(X509V3_EXT_METHOD) *ext_list = NULL;

/* The stack passes pointers to its elements, hence the double indirection. Subtracting the two
   comparisons gives -1, 0 or 1 without the overflow a plain difference could have: NIDs 5 and 9
   give 0 - 1 = -1. */
static int ext_method_cmp(const X509V3_EXT_METHOD *const *a, const X509V3_EXT_METHOD *const *b) {
  return ((*a)->nid > (*b)->nid) - ((*a)->nid < (*b)->nid);
}

/* Only a method that can decode is usable: one with a template, or the OCSP nonce with its four
 * explicit value functions. */
static int x509v3_ext_method_usable(const X509V3_EXT_METHOD *method) {
  if (method->item != NULL) {
    return 1;
  }
  /* Requiring the four functions here lets the encode, decode and free helpers call them without
     testing each pointer. */
  return method->nid == NID_Nonce && method->new_value != NULL &&
         method->free_value != NULL && method->d2i != NULL && method->i2d != NULL;
}

/* Returns a borrowed method or NULL. Built-in methods are searched first, so an added method with
   the NID of a usable built-in one is not reached. */
const X509V3_EXT_METHOD *X509V3_EXT_get_nid(int nid) {
  if (nid < 0) {
    return NULL;
  }
  /* Finds the first entry whose NID is not below nid. With 32 entries the first probe is index 16;
     a smaller NID there moves lo to 17, otherwise hi becomes 16. */
  size_t lo = 0, hi = STANDARD_EXTENSION_COUNT;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (standard_exts[mid]->nid < nid) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  /* lo equals the table size when nid is greater than every entry, so the bound has to be tested
     before the entry is read. */
  if (lo < STANDARD_EXTENSION_COUNT && standard_exts[lo]->nid == nid) {
    if (x509v3_ext_method_usable(standard_exts[lo])) {
      return standard_exts[lo];
    }
    /* No return here: an unusable built-in entry still lets an added method with the same NID
       answer. */
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_OPERATION_NOT_DEFINED);
  }
  if (ext_list == NULL) {
    return NULL;
  }
  X509V3_EXT_METHOD key;
  memset(&key, 0, sizeof(key));
  /* The comparison reads only nid, so the rest of the key can stay zero. */
  key.nid = nid;
  size_t idx;
  sk_X509V3_EXT_METHOD_sort(ext_list);
  if (!sk_X509V3_EXT_METHOD_find(ext_list, &idx, &key)) {
    return NULL;
  }
  const X509V3_EXT_METHOD *method = sk_X509V3_EXT_METHOD_value(ext_list, idx);
  if (!x509v3_ext_method_usable(method)) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_OPERATION_NOT_DEFINED);
    return NULL;
  }
  return method;
}

const X509V3_EXT_METHOD *X509V3_EXT_get(const X509_EXTENSION *ext) {
  if (ext == NULL) {
    return NULL;
  }
  int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ext));
  /* Objects without a registered NID share NID_undef, so that value cannot identify a method. */
  if (nid == NID_undef) {
    return NULL;
  }
  return X509V3_EXT_get_nid(nid);
}

/* Stores the pointer itself, so the method must stay valid as long as lookups can happen. Whether
   it is usable is tested at lookup, not here. */
int X509V3_EXT_add(X509V3_EXT_METHOD *method) {
  if (ext_list == NULL && (ext_list = sk_X509V3_EXT_METHOD_new(ext_method_cmp)) == NULL) {
    return 0;
  }
  if (!sk_X509V3_EXT_METHOD_push(ext_list, method)) {
    return 0;
  }
  sk_X509V3_EXT_METHOD_sort(ext_list);
  return 1;
}

/* Makes nid_to behave like nid_from by adding a copy of its method under the new NID. The copy is
   shallow: template and function pointers are shared with the original. */
int X509V3_EXT_add_alias(int nid_to, int nid_from) {
  const X509V3_EXT_METHOD *from = X509V3_EXT_get_nid(nid_from);
  if (from == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_EXTENSION_NOT_FOUND);
    return 0;
  }
  /* The alias is owned by the list for the rest of the process. */
  X509V3_EXT_METHOD *alias = OPENSSL_malloc(sizeof(X509V3_EXT_METHOD));
  if (alias == NULL) {
    return 0;
  }
  *alias = *from;
  alias->nid = nid_to;
  if (!X509V3_EXT_add(alias)) {
    /* The list did not take the alias, so it is still owned here. */
    OPENSSL_free(alias);
    return 0;
  }
  return 1;
}

int X509V3_add_standard_extensions(void) { return 1; }

/* Releases a decoded value the way its method created it, through the template when there is one
   and otherwise through free_value. Returns 0 and leaves the value allocated when the method
   cannot do so. */
int x509v3_ext_free_with_method(const X509V3_EXT_METHOD *method, void *value) {
  if (method == NULL || !x509v3_ext_method_usable(method)) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_CANNOT_FIND_FREE_FUNCTION);
    return 0;
  }
  if (method->item != NULL) {
    ASN1_item_free(value, method->item);
  } else {
    method->free_value(value);
  }
  return 1;
}

int X509V3_EXT_free(int nid, void *value) {
  const X509V3_EXT_METHOD *method = X509V3_EXT_get_nid(nid);
  if (method == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_CANNOT_FIND_FREE_FUNCTION);
    return 0;
  }
  return x509v3_ext_free_with_method(method, value);
}

/* Expects a method that passed the usability test, as those from X509V3_EXT_get_nid have; d2i is
   called without a check. *inp moves past the bytes consumed. */
void *x509v3_ext_d2i_with_method(const X509V3_EXT_METHOD *method, const unsigned char **inp,
                                 long len) {
  if (method->item != NULL) {
    return ASN1_item_d2i(NULL, inp, len, method->item);
  }
  return method->d2i(NULL, inp, len);
}

/* Decodes the extension's value into a new structure owned by the caller, who can release it with
   X509V3_EXT_free and the same NID. */
void *X509V3_EXT_d2i(const X509_EXTENSION *ext) {
  const X509V3_EXT_METHOD *method = X509V3_EXT_get(ext);
  if (method == NULL) {
    return NULL;
  }
  const ASN1_OCTET_STRING *data = X509_EXTENSION_get_data(ext);
  const unsigned char *p = data->data;
  void *ret = x509v3_ext_d2i_with_method(method, &p, data->length);
  if (ret == NULL) {
    return NULL;
  }
  /* The encoding must fill the whole value: if the decoder stops after 3 of 5 bytes, the result is
     freed and the extension is rejected. */
  if (p != data->data + data->length) {
    x509v3_ext_free_with_method(method, ret);
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_TRAILING_DATA_IN_EXTENSION);
    return NULL;
  }
  return ret;
}

/* Finds and decodes an extension by NID. Without out_idx a second match is an error; with it, the
   search starts after *out_idx and takes the next match, so repeated calls starting from -1 walk
   through duplicates. *out_critical becomes -1 when nothing is found, -2 for a duplicate, and
   otherwise the critical flag. NULL together with a flag of 0 or more therefore means the
   extension exists but did not decode. */
void *X509V3_get_d2i(const STACK_OF(X509_EXTENSION) *extensions, int nid, int *out_critical,
                     int *out_idx) {
  int lastpos;
  X509_EXTENSION *found = NULL;
  if (extensions == NULL) {
    if (out_idx != NULL) {
      *out_idx = -1;
    }
    if (out_critical != NULL) {
      *out_critical = -1;
    }
    return NULL;
  }
  lastpos = out_idx != NULL ? *out_idx + 1 : 0;
  /* Any negative start means the beginning: -1 gives 0 directly, while -5 gives -4 and is raised
     to 0. */
  if (lastpos < 0) {
    lastpos = 0;
  }
  for (size_t i = (size_t)lastpos; i < sk_X509_EXTENSION_num(extensions); i++) {
    X509_EXTENSION *ex = sk_X509_EXTENSION_value(extensions, i);
    if (OBJ_obj2nid(X509_EXTENSION_get_object(ex)) == nid) {
      if (out_idx != NULL) {
        /* Only the first one after the index is wanted. */
        *out_idx = (int)i;
        found = ex;
        break;
      }
      if (found != NULL) {
        /* Repeated. */
        if (out_critical != NULL) {
          *out_critical = -2;
        }
        return NULL;
      }
      /* The loop goes on after a match, because only a full pass shows that the extension is not
         repeated. */
      found = ex;
    }
  }
  if (found != NULL) {
    if (out_critical != NULL) {
      *out_critical = X509_EXTENSION_get_critical(found);
    }
    return X509V3_EXT_d2i(found);
  }
  if (out_idx != NULL) {
    *out_idx = -1;
  }
  if (out_critical != NULL) {
    *out_critical = -1;
  }
  return NULL;
}

/* Encodes ext_struc, which remains the caller's, and returns a new extension. der starts as NULL,
   so either encoder allocates the buffer. */
X509_EXTENSION *X509V3_EXT_i2d(int ext_nid, int crit, void *ext_struc) {
  const X509V3_EXT_METHOD *method = X509V3_EXT_get_nid(ext_nid);
  if (method == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_UNKNOWN_EXTENSION);
    return NULL;
  }
  unsigned char *der = NULL;
  int len;
  if (method->item != NULL) {
    len = ASN1_item_i2d(ext_struc, &der, method->item);
  } else {
    len = method->i2d(ext_struc, &der);
  }
  if (len < 0) {
    return NULL;
  }
  ASN1_OCTET_STRING *oct = ASN1_OCTET_STRING_new();
  X509_EXTENSION *ext = NULL;
  if (oct != NULL) {
    ASN1_STRING_set0(oct, der, len);
    /* Ownership has moved to oct. If oct could not be allocated, der is still set and is freed
       below. */
    der = NULL;
    ext = X509_EXTENSION_create_by_NID(NULL, ext_nid, crit, oct);
  }
  OPENSSL_free(der);
  ASN1_OCTET_STRING_free(oct);
  return ext;
}

/* Adds, replaces or deletes the extension for nid according to the operation bits in flags.
   Returns 1 on success, including when an existing extension is kept, 0 when the operation is
   refused or encoding fails, and -1 when changing the stack fails. */
int X509V3_add1_i2d(STACK_OF(X509_EXTENSION) **x, int nid, void *value, int crit,
                    unsigned long flags) {
  unsigned long ext_op = flags & X509V3_ADD_OP_MASK;
  int errcode = 0;
  int extidx = -1;
  /* Appending skips the search, so extidx stays -1 and a duplicate is allowed. */
  if (ext_op != X509V3_ADD_APPEND) {
    extidx = X509v3_get_ext_by_NID(*x, nid, -1);
  }
  if (extidx >= 0) {
    if (ext_op == X509V3_ADD_KEEP_EXISTING) {
      return 1;
    }
    if (ext_op == X509V3_ADD_DEFAULT) {
      errcode = X509V3_R_EXTENSION_EXISTS;
      goto err;
    }
    if (ext_op == X509V3_ADD_DELETE) {
      X509_EXTENSION *ext = sk_X509_EXTENSION_delete(*x, (size_t)extidx);
      if (ext == NULL) {
        return -1;
      }
      X509_EXTENSION_free(ext);
      return 1;
    }
  } else {
    /* These two operations need an existing extension. The others fall through and append a new
       one. */
    if (ext_op == X509V3_ADD_REPLACE_EXISTING || ext_op == X509V3_ADD_DELETE) {
      errcode = X509V3_R_EXTENSION_NOT_FOUND;
      goto err;
    }
  }
  /* The new extension is built before the old one is touched, so a failed encoding leaves the
     stack unchanged. */
  X509_EXTENSION *ext = X509V3_EXT_i2d(nid, crit, value);
  if (ext == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_ERROR_CREATING_EXTENSION);
    return 0;
  }
  if (extidx >= 0) {
    X509_EXTENSION *old = sk_X509_EXTENSION_value(*x, (size_t)extidx);
    X509_EXTENSION_free(old);
    /* The new extension takes over the same slot, so the order of the stack is kept. */
    sk_X509_EXTENSION_set(*x, (size_t)extidx, ext);
    return 1;
  }
  STACK_OF(X509_EXTENSION) *ret = *x;
  /* A stack created here is published through *x only after the push succeeds. */
  if (ret == NULL && (ret = sk_X509_EXTENSION_new_null()) == NULL) {
    X509_EXTENSION_free(ext);
    return -1;
  }
  if (!sk_X509_EXTENSION_push(ret, ext)) {
    /* Only a stack created in this call is freed; the caller's own stack is left alone. */
    if (ret != *x) {
      sk_X509_EXTENSION_free(ret);
    }
    X509_EXTENSION_free(ext);
    return -1;
  }
  *x = ret;
  return 1;

err:
  /* The silent flag covers only the exists and not-found errors that jump here, not a failure to
     create the extension. */
  if (!(flags & X509V3_ADD_SILENT)) {
    OPENSSL_PUT_ERROR(X509V3, errcode);
  }
  return 0;
}

/* Configuration contexts. */

void X509V3_set_ctx(X509V3_CTX *ctx, const X509 *issuer, const X509 *subject, const X509_REQ *req,
                    const X509_CRL *crl, int flags) {
  /* This also clears config, so X509V3_set_nconf has to be called after X509V3_set_ctx. The
     pointers stored here are borrowed and must outlive the context. */
  memset(ctx, 0, sizeof(*ctx));
  ctx->issuer = issuer;
  ctx->subject = subject;
  ctx->request = req;
  ctx->crl = crl;
  ctx->flags = flags;
}

void X509V3_set_nconf(X509V3_CTX *ctx, const CONF *conf) { ctx->config = conf; }

const STACK_OF(CONF_VALUE) *X509V3_get_section(const X509V3_CTX *ctx, const char *section) {
  if (ctx == NULL || ctx->config == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_OPERATION_NOT_DEFINED);
    return NULL;
  }
  return NCONF_get_section(ctx->config, section);
}

/* Lets a section repeat a key by numbering it: "DNS" and "DNS.1" both match "DNS", but "DNSX" does
   not. */
int x509v3_conf_name_matches(const char *name, const char *cmp) {
  size_t len = strlen(cmp);
  if (strncmp(name, cmp, len) != 0) {
    return 0;
  }
  /* The equal prefix shows that name has at least len characters, so name[len] can be read. */
  return name[len] == '\0' || name[len] == '.';
}

/* General names. */

int GENERAL_NAME_cmp(const GENERAL_NAME *a, const GENERAL_NAME *b) {
  if (a == NULL || b == NULL || a->type != b->type) {
    return -1;
  }
  switch (a->type) {
    case GEN_X400:
      return ASN1_STRING_cmp(a->d.x400Address, b->d.x400Address);
    case GEN_EDIPARTY: {
      const EDIPARTYNAME *ea = a->d.ediPartyName, *eb = b->d.ediPartyName;
      if (ea == NULL || eb == NULL || ea->partyName == NULL || eb->partyName == NULL) {
        return -1;
      }
      /* The assigner is optional: two absent ones count as equal, and one present against one
         absent as different. */
      if (ea->nameAssigner != NULL || eb->nameAssigner != NULL) {
        if (ea->nameAssigner == NULL || eb->nameAssigner == NULL) {
          return -1;
        }
        int r = ASN1_STRING_cmp(ea->nameAssigner, eb->nameAssigner);
        if (r != 0) {
          return r;
        }
      }
      return ASN1_STRING_cmp(ea->partyName, eb->partyName);
    }
    case GEN_OTHERNAME: {
      const OTHERNAME *oa = a->d.otherName, *ob = b->d.otherName;
      if (oa == NULL || ob == NULL) {
        return -1;
      }
      int r = OBJ_cmp(oa->type_id, ob->type_id);
      if (r != 0) {
        return r;
      }
      return ASN1_TYPE_cmp(oa->value, ob->value);
    }
    case GEN_EMAIL:
    case GEN_DNS:
    case GEN_URI:
      /* Compares content bytes, so DNS names that differ only in letter case are unequal. */
      return ASN1_STRING_cmp(a->d.ia5, b->d.ia5);
    case GEN_DIRNAME:
      return X509_NAME_cmp(a->d.dirn, b->d.dirn);
    case GEN_IPADD:
      return ASN1_OCTET_STRING_cmp(a->d.ip, b->d.ip);
    case GEN_RID:
      return OBJ_cmp(a->d.rid, b->d.rid);
  }
  return -1;
}

/* Hands value to the name without freeing what the name held before, so it is meant for an empty
   one. value must have the type that belongs to the given alternative. */
void GENERAL_NAME_set0_value(GENERAL_NAME *a, int type, void *value) {
  a->type = type;
  if (type >= GEN_OTHERNAME && type <= GEN_RID) {
    /* Every alternative is a pointer in the same union. */
    a->d.ptr = value;
  }
}

/* The result is still owned by the name. The caller needs the type to know what the pointer refers
   to, and a type outside the valid range gives NULL. */
void *GENERAL_NAME_get0_value(const GENERAL_NAME *a, int *out_type) {
  if (out_type != NULL) {
    *out_type = a->type;
  }
  if (a->type < GEN_OTHERNAME || a->type > GEN_RID) {
    return NULL;
  }
  return a->d.ptr;
}

/* Takes over oid and value only on success; after a 0 return both still belong to the caller, and
   v2i_GENERAL_NAME_ex relies on this when it frees them. */
int GENERAL_NAME_set0_othername(GENERAL_NAME *gen, ASN1_OBJECT *oid, ASN1_TYPE *value) {
  OTHERNAME *oth = OTHERNAME_new();
  if (oth == NULL) {
    return 0;
  }
  /* The new structure comes with a value of its own, which would leak if it were simply
     overwritten. */
  ASN1_TYPE_free(oth->value);
  oth->type_id = oid;
  oth->value = value;
  GENERAL_NAME_set0_value(gen, GEN_OTHERNAME, oth);
  return 1;
}

int GENERAL_NAME_get0_otherName(const GENERAL_NAME *gen, ASN1_OBJECT **out_oid,
                                ASN1_TYPE **out_value) {
  if (gen->type != GEN_OTHERNAME) {
    return 0;
  }
  if (out_oid != NULL) {
    *out_oid = gen->d.otherName->type_id;
  }
  if (out_value != NULL) {
    *out_value = gen->d.otherName->value;
  }
  return 1;
}

/* The text of an address: dotted for four bytes, eight uncompressed hex groups for sixteen. */
static void ip_text(char *buf, size_t size, const ASN1_OCTET_STRING *ip) {
  const unsigned char *p = ip->data;
  if (ip->length == 4) {
    snprintf(buf, size, "%d.%d.%d.%d", p[0], p[1], p[2], p[3]);
  } else if (ip->length == 16) {
    size_t off = 0;
    for (int i = 0; i < 8; i++) {
      /* Joins two bytes into one group without leading zeros: 0x0D and 0xB8 print as "DB8", 0x00
         and 0x01 as "1". off moves on by the characters written, so each group follows the last. */
      off += (size_t)snprintf(buf + off, size - off, "%s%X", i == 0 ? "" : ":",
                              (unsigned)(p[2 * i] << 8 | p[2 * i + 1]));
    }
  } else {
    snprintf(buf, size, "<invalid>");
  }
}

int GENERAL_NAME_print(BIO *out, const GENERAL_NAME *gen) {
  /* Holds the longest address text: eight groups of four digits, seven colons and the terminator
     make 40 bytes. */
  char ip[48];
  switch (gen->type) {
    case GEN_OTHERNAME:
      BIO_printf(out, "othername:<unsupported>");
      break;
    case GEN_X400:
      BIO_printf(out, "X400Name:<unsupported>");
      break;
    case GEN_EDIPARTY:
      BIO_printf(out, "EdiPartyName:<unsupported>");
      break;
    case GEN_EMAIL:
      BIO_printf(out, "email:");
      ASN1_STRING_print(out, gen->d.ia5);
      break;
    case GEN_DNS:
      BIO_printf(out, "DNS:");
      ASN1_STRING_print(out, gen->d.ia5);
      break;
    case GEN_URI:
      BIO_printf(out, "URI:");
      ASN1_STRING_print(out, gen->d.ia5);
      break;
    case GEN_DIRNAME:
      BIO_printf(out, "DirName: ");
      X509_NAME_print_ex(out, gen->d.dirn, 0, 0x82031f);
      break;
    case GEN_IPADD:
      ip_text(ip, sizeof(ip), gen->d.ip);
      BIO_printf(out, "IP Address:%s", ip);
      break;
    case GEN_RID:
      BIO_printf(out, "Registered ID:");
      i2a_ASN1_OBJECT(out, gen->d.rid);
      break;
  }
  return 1;
}

/* A string value as text; an IA5String may hold NUL bytes, which end the copy. */
static char *ia5_text(const ASN1_STRING *str) {
  return OPENSSL_strndup((const char *)str->data, (size_t)str->length);
}

/* Goes through a terminated copy because the string is stored with a length. The copy is freed
   here on success and failure alike, since the list does not keep it. */
static int add_ia5(const char *name, const ASN1_STRING *str, STACK_OF(CONF_VALUE) **list) {
  char *text = ia5_text(str);
  if (text == NULL) {
    return 0;
  }
  int ok = X509V3_add_value(name, text, list);
  OPENSSL_free(text);
  return ok;
}

/* Appends one name to ret, or to a new list when ret is NULL, and returns the list. The labels are
   for display: "IP Address" and "DirName", for example, are not keys that v2i_GENERAL_NAME_ex
   accepts. */
STACK_OF(CONF_VALUE) *i2v_GENERAL_NAME(const X509V3_EXT_METHOD *method, const GENERAL_NAME *gen,
                                       STACK_OF(CONF_VALUE) *ret) {
  (void)method;
  char buf[256];
  STACK_OF(CONF_VALUE) *list = ret;
  int ok = 0;
  switch (gen->type) {
    case GEN_OTHERNAME:
      ok = X509V3_add_value("othername", "<unsupported>", &list);
      break;
    case GEN_X400:
      ok = X509V3_add_value("X400Name", "<unsupported>", &list);
      break;
    case GEN_EDIPARTY:
      ok = X509V3_add_value("EdiPartyName", "<unsupported>", &list);
      break;
    case GEN_EMAIL:
      ok = add_ia5("email", gen->d.ia5, &list);
      break;
    case GEN_DNS:
      ok = add_ia5("DNS", gen->d.ia5, &list);
      break;
    case GEN_URI:
      ok = add_ia5("URI", gen->d.ia5, &list);
      break;
    case GEN_DIRNAME:
      ok = X509_NAME_oneline(gen->d.dirn, buf, sizeof(buf)) != NULL &&
           X509V3_add_value("DirName", buf, &list);
      break;
    case GEN_IPADD:
      ip_text(buf, sizeof(buf), gen->d.ip);
      ok = X509V3_add_value("IP Address", buf, &list);
      break;
    case GEN_RID:
      i2t_ASN1_OBJECT(buf, sizeof(buf), gen->d.rid);
      ok = X509V3_add_value("Registered ID", buf, &list);
      break;
    default:
      ok = 1;
      break;
  }
  if (!ok) {
    /* Only a list started in this call is freed; a list passed in stays with its owner. */
    if (ret == NULL) {
      sk_CONF_VALUE_pop_free(list, X509V3_conf_free);
    }
    return NULL;
  }
  return list;
}

STACK_OF(CONF_VALUE) *i2v_GENERAL_NAMES(const X509V3_EXT_METHOD *method, const GENERAL_NAMES *gens,
                                        STACK_OF(CONF_VALUE) *ret) {
  STACK_OF(CONF_VALUE) *list = ret;
  for (size_t i = 0; i < sk_GENERAL_NAME_num(gens); i++) {
    STACK_OF(CONF_VALUE) *tmp = i2v_GENERAL_NAME(method, sk_GENERAL_NAME_value(gens, i), list);
    if (tmp == NULL) {
      /* When the first name fails, list is still NULL and the inner call has cleaned up after
         itself. When a later one fails, the inner call leaves list alone, so it is freed here
         unless the caller supplied it. */
      if (ret == NULL) {
        sk_CONF_VALUE_pop_free(list, X509V3_conf_free);
      }
      return NULL;
    }
    list = tmp;
  }
  if (list == NULL) {
    /* No names still gives an empty list, because NULL is the sign of failure. */
    return sk_CONF_VALUE_new_null();
  }
  return list;
}

/* Builds a directory name from the section that the value refers to. gen is changed only once the
   whole section has been accepted. */
static int name_from_section(GENERAL_NAME *gen, const X509V3_CTX *ctx, const char *section) {
  const STACK_OF(CONF_VALUE) *sk = X509V3_get_section(ctx, section);
  if (sk == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_SECTION_NOT_FOUND);
    ERR_add_error_data(2, "section=", section);
    return 0;
  }
  X509_NAME *nm = X509_NAME_new();
  if (nm == NULL) {
    return 0;
  }
  if (!X509V3_NAME_from_section(nm, sk, MBSTRING_ASC)) {
    X509_NAME_free(nm);
    return 0;
  }
  gen->d.directoryName = nm;
  return 1;
}

/* Converts one name and value pair. A name passed in out is filled and returned, and it should
   hold no value yet because the old one is not freed; with out NULL a new name is created. is_nc
   selects the address parser for name constraints. */
GENERAL_NAME *v2i_GENERAL_NAME_ex(GENERAL_NAME *out, const X509V3_EXT_METHOD *method,
                                  const X509V3_CTX *ctx, const CONF_VALUE *cnf, int is_nc) {
  (void)method;
  const char *name = cnf->name;
  const char *value = cnf->value;
  if (value == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_MISSING_VALUE);
    return NULL;
  }
  int type;
  /* The keys are case-sensitive and may carry a suffix, so "IP.2" selects an address. */
  if (x509v3_conf_name_matches(name, "email")) {
    type = GEN_EMAIL;
  } else if (x509v3_conf_name_matches(name, "URI")) {
    type = GEN_URI;
  } else if (x509v3_conf_name_matches(name, "DNS")) {
    type = GEN_DNS;
  } else if (x509v3_conf_name_matches(name, "RID")) {
    type = GEN_RID;
  } else if (x509v3_conf_name_matches(name, "IP")) {
    type = GEN_IPADD;
  } else if (x509v3_conf_name_matches(name, "dirName")) {
    type = GEN_DIRNAME;
  } else if (x509v3_conf_name_matches(name, "otherName")) {
    type = GEN_OTHERNAME;
  } else {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_UNSUPPORTED_OPTION);
    ERR_add_error_data(2, "name=", name);
    return NULL;
  }

  GENERAL_NAME *gen = out != NULL ? out : GENERAL_NAME_new();
  if (gen == NULL) {
    return NULL;
  }
  switch (type) {
    case GEN_EMAIL:
    case GEN_URI:
    case GEN_DNS: {
      ASN1_IA5STRING *str = ASN1_IA5STRING_new();
      if (str == NULL || !ASN1_STRING_set(str, value, (ossl_ssize_t)strlen(value))) {
        ASN1_IA5STRING_free(str);
        goto err;
      }
      gen->d.ia5 = str;
      break;
    }
    case GEN_RID: {
      ASN1_OBJECT *obj = OBJ_txt2obj(value, 0);
      if (obj == NULL) {
        OPENSSL_PUT_ERROR(X509V3, X509V3_R_BAD_OBJECT);
        ERR_add_error_data(2, "value=", value);
        goto err;
      }
      gen->d.rid = obj;
      break;
    }
    case GEN_IPADD:
      gen->d.ip = is_nc ? a2i_IPADDRESS_NC(value) : a2i_IPADDRESS(value);
      if (gen->d.ip == NULL) {
        OPENSSL_PUT_ERROR(X509V3, X509V3_R_BAD_IP_ADDRESS);
        ERR_add_error_data(2, "value=", value);
        goto err;
      }
      break;
    case GEN_DIRNAME:
      if (!name_from_section(gen, ctx, value)) {
        OPENSSL_PUT_ERROR(X509V3, X509V3_R_DIRNAME_ERROR);
        goto err;
      }
      break;
    case GEN_OTHERNAME: {
      /* An object identifier, ';', then the value in the generation language. */
      const char *semi = strchr(value, ';');
      char *objtmp = semi != NULL ? OPENSSL_strndup(value, (size_t)(semi - value)) : NULL;
      ASN1_OBJECT *oid = objtmp != NULL ? OBJ_txt2obj(objtmp, 0) : NULL;
      OPENSSL_free(objtmp);
      ASN1_TYPE *typ = oid != NULL ? ASN1_generate_v3(semi + 1, ctx) : NULL;
      if (typ == NULL || !GENERAL_NAME_set0_othername(gen, oid, typ)) {
        ASN1_OBJECT_free(oid);
        ASN1_TYPE_free(typ);
        OPENSSL_PUT_ERROR(X509V3, X509V3_R_OTHERNAME_ERROR);
        goto err;
      }
      break;
    }
  }
  /* The type is set after the value is in place, so for most kinds a failure above leaves a new
     name with no alternative selected when it is freed. */
  gen->type = type;
  return gen;

err:
  /* A name supplied by the caller is not freed on failure. */
  if (out == NULL) {
    GENERAL_NAME_free(gen);
  }
  return NULL;
}

GENERAL_NAME *v2i_GENERAL_NAME(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                               const CONF_VALUE *cnf) {
  return v2i_GENERAL_NAME_ex(NULL, method, ctx, cnf, 0);
}

/* All or nothing: one bad entry frees the names converted so far and returns NULL. */
GENERAL_NAMES *v2i_GENERAL_NAMES(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                                 const STACK_OF(CONF_VALUE) *nval) {
  GENERAL_NAMES *gens = sk_GENERAL_NAME_new_null();
  if (gens == NULL) {
    return NULL;
  }
  for (size_t i = 0; i < sk_CONF_VALUE_num(nval); i++) {
    GENERAL_NAME *gen = v2i_GENERAL_NAME(method, ctx, sk_CONF_VALUE_value(nval, i));
    if (gen == NULL || !sk_GENERAL_NAME_push(gens, gen)) {
      /* gen is not in the stack at this point, so freeing the stack would not release it. */
      GENERAL_NAME_free(gen);
      sk_GENERAL_NAME_pop_free(gens, GENERAL_NAME_free);
      return NULL;
    }
  }
  return gens;
}

/* Adds one attribute to nm per entry, in section order. On failure the attributes already added
   stay in nm, so the caller should discard it, as name_from_section does. */
int X509V3_NAME_from_section(X509_NAME *nm, const STACK_OF(CONF_VALUE) *dn_sk, int chtype) {
  if (nm == NULL) {
    return 0;
  }
  for (size_t i = 0; i < sk_CONF_VALUE_num(dn_sk); i++) {
    const CONF_VALUE *v = sk_CONF_VALUE_value(dn_sk, i);
    const char *type = v->name;
    /* A prefix up to the first ':', ',' or '.' lets a section repeat an attribute. */
    for (const char *p = type; *p != '\0'; p++) {
      if (*p == ':' || *p == ',' || *p == '.') {
        /* With nothing after the separator the name is kept whole. */
        if (p[1] != '\0') {
          type = p + 1;
        }
        break;
      }
    }
    int set = 0;
    /* Tested after the prefix is removed, so "2.+CN" also joins the previous RDN. */
    if (*type == '+') {
      type++;
      set = -1; /* joins the previous RDN */
    }
    /* The first -1 has the length taken from the terminated string, and the second places the
       entry at the end of the name. */
    if (!X509_NAME_add_entry_by_txt(nm, type, chtype, (const unsigned char *)v->value, -1, -1,
                                    set)) {
      return 0;
    }
  }
  return 1;
}
