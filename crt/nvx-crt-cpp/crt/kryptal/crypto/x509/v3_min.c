/* General names, the decoded forms of the extensions the records read while decoding, and the
 * generic decode and add operations over them. */
#include <string.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "../asn1/internal.h"
#include "internal.h"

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

/* The methods the records decode through, sorted by NID. */
static const X509V3_EXT_METHOD kMethods[] = {
    {NID_keyUsage, 0, ASN1_ITEM_ref(ASN1_BIT_STRING)},
    {NID_authorityKeyIdentifier, 4, ASN1_ITEM_ref(AUTHORITY_KEYID)},
    {NID_CRLReason, 0, ASN1_ITEM_ref(ASN1_ENUMERATED)},
    {NID_issuingDistributionPoint, 4, ASN1_ITEM_ref(ISSUING_DIST_POINT)},
};

const X509V3_EXT_METHOD *X509V3_EXT_get_nid(int nid) {
  for (size_t i = 0; i < sizeof(kMethods) / sizeof(kMethods[0]); i++) {
    if (kMethods[i].ext_nid == nid) {
      return &kMethods[i];
    }
  }
  return NULL;
}

const X509V3_EXT_METHOD *X509V3_EXT_get(const X509_EXTENSION *ext) {
  int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ext));
  if (nid == NID_undef) {
    return NULL;
  }
  return X509V3_EXT_get_nid(nid);
}

void *X509V3_EXT_d2i(const X509_EXTENSION *ext) {
  const X509V3_EXT_METHOD *method = X509V3_EXT_get(ext);
  if (method == NULL) {
    return NULL;
  }
  const ASN1_OCTET_STRING *data = X509_EXTENSION_get_data(ext);
  const unsigned char *p = data->data;
  void *ret = ASN1_item_d2i(NULL, &p, data->length, method->it);
  if (ret == NULL) {
    return NULL;
  }
  if (p != data->data + data->length) {
    ASN1_item_free(ret, method->it);
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_TRAILING_DATA_IN_EXTENSION);
    return NULL;
  }
  return ret;
}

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

X509_EXTENSION *X509V3_EXT_i2d(int ext_nid, int crit, void *ext_struc) {
  const X509V3_EXT_METHOD *method = X509V3_EXT_get_nid(ext_nid);
  if (method == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_UNKNOWN_EXTENSION);
    return NULL;
  }
  unsigned char *der = NULL;
  int len = ASN1_item_i2d(ext_struc, &der, method->it);
  if (len < 0) {
    return NULL;
  }
  ASN1_OCTET_STRING *oct = ASN1_OCTET_STRING_new();
  X509_EXTENSION *ext = NULL;
  if (oct != NULL) {
    ASN1_STRING_set0(oct, der, len);
    der = NULL;
    ext = X509_EXTENSION_create_by_NID(NULL, ext_nid, crit, oct);
  }
  OPENSSL_free(der);
  ASN1_OCTET_STRING_free(oct);
  return ext;
}

int X509V3_add1_i2d(STACK_OF(X509_EXTENSION) **x, int nid, void *value, int crit,
                    unsigned long flags) {
  unsigned long ext_op = flags & X509V3_ADD_OP_MASK;
  int errcode = 0;
  int extidx = -1;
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
    if (ext_op == X509V3_ADD_REPLACE_EXISTING || ext_op == X509V3_ADD_DELETE) {
      errcode = X509V3_R_EXTENSION_NOT_FOUND;
      goto err;
    }
  }
  X509_EXTENSION *ext = X509V3_EXT_i2d(nid, crit, value);
  if (ext == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_ERROR_CREATING_EXTENSION);
    return 0;
  }
  if (extidx >= 0) {
    X509_EXTENSION *old = sk_X509_EXTENSION_value(*x, (size_t)extidx);
    X509_EXTENSION_free(old);
    sk_X509_EXTENSION_set(*x, (size_t)extidx, ext);
    return 1;
  }
  STACK_OF(X509_EXTENSION) *ret = *x;
  if (ret == NULL && (ret = sk_X509_EXTENSION_new_null()) == NULL) {
    X509_EXTENSION_free(ext);
    return -1;
  }
  if (!sk_X509_EXTENSION_push(ret, ext)) {
    if (ret != *x) {
      sk_X509_EXTENSION_free(ret);
    }
    X509_EXTENSION_free(ext);
    return -1;
  }
  *x = ret;
  return 1;

err:
  if (!(flags & X509V3_ADD_SILENT)) {
    OPENSSL_PUT_ERROR(X509V3, errcode);
  }
  return 0;
}
