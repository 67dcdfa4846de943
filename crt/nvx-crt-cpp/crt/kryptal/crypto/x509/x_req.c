/* Certificate requests: templates, accessors, the extension-request attribute and the
 * attribute builders. */
#include <string.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "../asn1/internal.h"
#include "internal.h"

static int rinf_cb(int operation, ASN1_VALUE **pval, const ASN1_ITEM *it, void *exarg) {
  (void)it;
  (void)exarg;
  X509_REQ_INFO *rinf = (X509_REQ_INFO *)*pval;
  if (operation == ASN1_OP_NEW_POST) {
    rinf->attributes = sk_X509_ATTRIBUTE_new_null();
    if (rinf->attributes == NULL) {
      return 0;
    }
  } else if (operation == ASN1_OP_D2I_POST) {
    long version = ASN1_INTEGER_get(rinf->version);
    /* Version 2 is accepted as well: some tools write it for requests they call v3. */
    if (version != X509_REQ_VERSION_1 && version != 2) {
      OPENSSL_PUT_ERROR(X509, X509_R_INVALID_VERSION);
      return 0;
    }
  }
  return 1;
}

static const ASN1_AUX X509_REQ_INFO_aux = {NULL, ASN1_AFLG_ENCODING, 0, rinf_cb,
                                           offsetof(X509_REQ_INFO, enc)};
ASN1_SEQUENCE(X509_REQ_INFO) = {
    ASN1_SIMPLE(X509_REQ_INFO, version, ASN1_INTEGER),
    ASN1_SIMPLE(X509_REQ_INFO, subject, X509_NAME),
    ASN1_SIMPLE(X509_REQ_INFO, pubkey, X509_PUBKEY),
    ASN1_IMP_SET_OF_OPT(X509_REQ_INFO, attributes, X509_ATTRIBUTE, 0),
} ASN1_SEQUENCE_END_ref(X509_REQ_INFO, X509_REQ_INFO)

IMPLEMENT_ASN1_FUNCTIONS(X509_REQ_INFO)

ASN1_SEQUENCE(X509_REQ) = {
    ASN1_SIMPLE(X509_REQ, req_info, X509_REQ_INFO),
    ASN1_SIMPLE(X509_REQ, sig_alg, X509_ALGOR),
    ASN1_SIMPLE(X509_REQ, signature, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(X509_REQ)

IMPLEMENT_ASN1_FUNCTIONS(X509_REQ)
IMPLEMENT_ASN1_DUP_FUNCTION(X509_REQ)

long X509_REQ_get_version(const X509_REQ *req) {
  return ASN1_INTEGER_get(req->req_info->version);
}

int X509_REQ_set_version(X509_REQ *req, long version) {
  if (version != X509_REQ_VERSION_1) {
    OPENSSL_PUT_ERROR(X509, X509_R_INVALID_VERSION);
    return 0;
  }
  return ASN1_INTEGER_set(req->req_info->version, version);
}

X509_NAME *X509_REQ_get_subject_name(const X509_REQ *req) { return req->req_info->subject; }

int X509_REQ_set_subject_name(X509_REQ *req, X509_NAME *name) {
  if (req == NULL || req->req_info == NULL) {
    return 0;
  }
  return X509_NAME_set(&req->req_info->subject, name);
}

EVP_PKEY *X509_REQ_get0_pubkey(X509_REQ *req) {
  if (req == NULL) {
    OPENSSL_PUT_ERROR(X509, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  return X509_PUBKEY_get0(req->req_info->pubkey);
}

EVP_PKEY *X509_REQ_get_pubkey(X509_REQ *req) {
  if (req == NULL) {
    OPENSSL_PUT_ERROR(X509, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  return X509_PUBKEY_get(req->req_info->pubkey);
}

int X509_REQ_set_pubkey(X509_REQ *req, EVP_PKEY *pkey) {
  if (req == NULL || req->req_info == NULL) {
    return 0;
  }
  return X509_PUBKEY_set(&req->req_info->pubkey, pkey);
}

int X509_REQ_check_private_key(X509_REQ *req, EVP_PKEY *pkey) {
  if (req == NULL || req->req_info == NULL) {
    OPENSSL_PUT_ERROR(X509, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  EVP_PKEY *xk = X509_PUBKEY_get0(req->req_info->pubkey);
  if (xk == NULL) {
    return 0;
  }
  switch (EVP_PKEY_cmp(xk, pkey)) {
    case 1:
      return 1;
    case 0:
      OPENSSL_PUT_ERROR(X509, X509_R_KEY_VALUES_MISMATCH);
      return 0;
    case -1:
      OPENSSL_PUT_ERROR(X509, X509_R_KEY_TYPE_MISMATCH);
      return 0;
    case -2:
      if (EVP_PKEY_id(pkey) == EVP_PKEY_EC) {
        OPENSSL_PUT_ERROR(X509, ERR_LIB_EC);
      } else {
        OPENSSL_PUT_ERROR(X509, X509_R_UNKNOWN_KEY_TYPE);
      }
      return 0;
  }
  return 0;
}

void X509_REQ_get0_signature(const X509_REQ *req, const ASN1_BIT_STRING **out_sig,
                             const X509_ALGOR **out_alg) {
  if (out_sig != NULL) {
    *out_sig = req->signature;
  }
  if (out_alg != NULL) {
    *out_alg = req->sig_alg;
  }
}

int X509_REQ_get_signature_nid(const X509_REQ *req) {
  return OBJ_obj2nid(req->sig_alg->algorithm);
}

int X509_REQ_set1_signature_algo(X509_REQ *req, const X509_ALGOR *algo) {
  X509_ALGOR *copy = X509_ALGOR_dup(algo);
  if (copy == NULL) {
    return 0;
  }
  X509_ALGOR_free(req->sig_alg);
  req->sig_alg = copy;
  return 1;
}

int x509_set_bit_string_value(ASN1_BIT_STRING *str, const uint8_t *sig, size_t sig_len);

int X509_REQ_set1_signature_value(X509_REQ *req, const uint8_t *sig, size_t sig_len) {
  return x509_set_bit_string_value(req->signature, sig, sig_len);
}

int i2d_re_X509_REQ_tbs(X509_REQ *req, uint8_t **outp) {
  asn1_encoding_clear(&req->req_info->enc);
  return i2d_X509_REQ_INFO(req->req_info, outp);
}

int X509_REQ_extension_nid(int nid) { return nid == NID_extReq || nid == NID_msExtReq; }

STACK_OF(X509_EXTENSION) *X509_REQ_get_extensions(X509_REQ *req) {
  if (req == NULL || req->req_info == NULL) {
    return NULL;
  }
  int idx = X509_REQ_get_attr_by_NID(req, NID_extReq, -1);
  if (idx == -1) {
    idx = X509_REQ_get_attr_by_NID(req, NID_msExtReq, -1);
  }
  if (idx == -1) {
    return NULL;
  }
  X509_ATTRIBUTE *attr = X509_REQ_get_attr(req, idx);
  ASN1_TYPE *ext = X509_ATTRIBUTE_get0_type(attr, 0);
  if (ext == NULL || ext->type != V_ASN1_SEQUENCE) {
    return NULL;
  }
  const unsigned char *p = ext->value.sequence->data;
  return (STACK_OF(X509_EXTENSION) *)ASN1_item_d2i(NULL, &p, ext->value.sequence->length,
                                                   ASN1_ITEM_rptr(X509_EXTENSIONS));
}

int X509_REQ_add_extensions_nid(X509_REQ *req, const STACK_OF(X509_EXTENSION) *exts,
                                int nid) {
  unsigned char *ext = NULL;
  int ext_len = ASN1_item_i2d((const ASN1_VALUE *)exts, &ext, ASN1_ITEM_rptr(X509_EXTENSIONS));
  if (ext_len <= 0) {
    return 0;
  }
  int ok = X509_REQ_add1_attr_by_NID(req, nid, V_ASN1_SEQUENCE, ext, ext_len);
  OPENSSL_free(ext);
  return ok;
}

int X509_REQ_add_extensions(X509_REQ *req, const STACK_OF(X509_EXTENSION) *exts) {
  return X509_REQ_add_extensions_nid(req, exts, NID_extReq);
}

int X509_REQ_get_attr_count(const X509_REQ *req) {
  return (int)sk_X509_ATTRIBUTE_num(req->req_info->attributes);
}

int X509_REQ_get_attr_by_NID(const X509_REQ *req, int nid, int lastpos) {
  const ASN1_OBJECT *obj = OBJ_nid2obj(nid);
  if (obj == NULL) {
    return -1;
  }
  return X509_REQ_get_attr_by_OBJ(req, obj, lastpos);
}

int X509_REQ_get_attr_by_OBJ(const X509_REQ *req, const ASN1_OBJECT *obj, int lastpos) {
  const STACK_OF(X509_ATTRIBUTE) *attrs = req->req_info->attributes;
  if (attrs == NULL) {
    return -1;
  }
  lastpos = lastpos < 0 ? 0 : lastpos + 1;
  int n = (int)sk_X509_ATTRIBUTE_num(attrs);
  for (; lastpos < n; lastpos++) {
    if (OBJ_cmp(sk_X509_ATTRIBUTE_value(attrs, (size_t)lastpos)->object, obj) == 0) {
      return lastpos;
    }
  }
  return -1;
}

X509_ATTRIBUTE *X509_REQ_get_attr(const X509_REQ *req, int loc) {
  if (req->req_info->attributes == NULL || loc < 0 ||
      sk_X509_ATTRIBUTE_num(req->req_info->attributes) <= (size_t)loc) {
    return NULL;
  }
  return sk_X509_ATTRIBUTE_value(req->req_info->attributes, (size_t)loc);
}

X509_ATTRIBUTE *X509_REQ_delete_attr(X509_REQ *req, int loc) {
  if (req->req_info->attributes == NULL || loc < 0 ||
      sk_X509_ATTRIBUTE_num(req->req_info->attributes) <= (size_t)loc) {
    return NULL;
  }
  return sk_X509_ATTRIBUTE_delete(req->req_info->attributes, (size_t)loc);
}

static int add0_attr(X509_REQ *req, X509_ATTRIBUTE *attr) {
  if (req->req_info->attributes == NULL) {
    req->req_info->attributes = sk_X509_ATTRIBUTE_new_null();
  }
  if (req->req_info->attributes == NULL ||
      !sk_X509_ATTRIBUTE_push(req->req_info->attributes, attr)) {
    return 0;
  }
  return 1;
}

int X509_REQ_add1_attr(X509_REQ *req, const X509_ATTRIBUTE *attr) {
  X509_ATTRIBUTE *copy = X509_ATTRIBUTE_dup(attr);
  if (copy == NULL || !add0_attr(req, copy)) {
    X509_ATTRIBUTE_free(copy);
    return 0;
  }
  return 1;
}

int X509_REQ_add1_attr_by_OBJ(X509_REQ *req, const ASN1_OBJECT *obj, int attrtype,
                              const unsigned char *data, int len) {
  X509_ATTRIBUTE *attr = X509_ATTRIBUTE_create_by_OBJ(NULL, obj, attrtype, data, len);
  if (attr == NULL || !add0_attr(req, attr)) {
    X509_ATTRIBUTE_free(attr);
    return 0;
  }
  return 1;
}

int X509_REQ_add1_attr_by_NID(X509_REQ *req, int nid, int attrtype, const unsigned char *data,
                              int len) {
  X509_ATTRIBUTE *attr = X509_ATTRIBUTE_create_by_NID(NULL, nid, attrtype, data, len);
  if (attr == NULL || !add0_attr(req, attr)) {
    X509_ATTRIBUTE_free(attr);
    return 0;
  }
  return 1;
}

int X509_REQ_add1_attr_by_txt(X509_REQ *req, const char *attrname, int attrtype,
                              const unsigned char *data, int len) {
  X509_ATTRIBUTE *attr = X509_ATTRIBUTE_create_by_txt(NULL, attrname, attrtype, data, len);
  if (attr == NULL || !add0_attr(req, attr)) {
    X509_ATTRIBUTE_free(attr);
    return 0;
  }
  return 1;
}

/* ---- Attributes ---- */

X509_ATTRIBUTE *X509_ATTRIBUTE_create(int nid, int attrtype, void *value) {
  ASN1_OBJECT *obj = OBJ_nid2obj(nid);
  if (obj == NULL) {
    return NULL;
  }
  X509_ATTRIBUTE *ret = X509_ATTRIBUTE_new();
  ASN1_TYPE *val = ASN1_TYPE_new();
  if (ret == NULL || val == NULL || !sk_ASN1_TYPE_push(ret->set, val)) {
    X509_ATTRIBUTE_free(ret);
    ASN1_TYPE_free(val);
    return NULL;
  }
  ASN1_OBJECT_free(ret->object);
  ret->object = obj;
  ASN1_TYPE_set(val, attrtype, value);
  return ret;
}

X509_ATTRIBUTE *X509_ATTRIBUTE_create_by_OBJ(X509_ATTRIBUTE **attr, const ASN1_OBJECT *obj,
                                             int attrtype, const void *data, int len) {
  X509_ATTRIBUTE *ret = attr != NULL ? *attr : NULL;
  int created = ret == NULL;
  if (created) {
    ret = X509_ATTRIBUTE_new();
    if (ret == NULL) {
      return NULL;
    }
  }
  if (!X509_ATTRIBUTE_set1_object(ret, obj) ||
      !X509_ATTRIBUTE_set1_data(ret, attrtype, data, len)) {
    if (created) {
      X509_ATTRIBUTE_free(ret);
    }
    return NULL;
  }
  if (created && attr != NULL) {
    *attr = ret;
  }
  return ret;
}

X509_ATTRIBUTE *X509_ATTRIBUTE_create_by_NID(X509_ATTRIBUTE **attr, int nid, int attrtype,
                                             const void *data, int len) {
  const ASN1_OBJECT *obj = OBJ_nid2obj(nid);
  if (obj == NULL) {
    OPENSSL_PUT_ERROR(X509, X509_R_UNKNOWN_NID);
    return NULL;
  }
  return X509_ATTRIBUTE_create_by_OBJ(attr, obj, attrtype, data, len);
}

X509_ATTRIBUTE *X509_ATTRIBUTE_create_by_txt(X509_ATTRIBUTE **attr, const char *attrname,
                                             int type, const unsigned char *bytes, int len) {
  ASN1_OBJECT *obj = OBJ_txt2obj(attrname, 0);
  if (obj == NULL) {
    OPENSSL_PUT_ERROR(X509, X509_R_INVALID_FIELD_NAME);
    ERR_add_error_data(2, "name=", attrname);
    return NULL;
  }
  X509_ATTRIBUTE *ret = X509_ATTRIBUTE_create_by_OBJ(attr, obj, type, bytes, len);
  ASN1_OBJECT_free(obj);
  return ret;
}

int X509_ATTRIBUTE_set1_object(X509_ATTRIBUTE *attr, const ASN1_OBJECT *obj) {
  if (attr == NULL || obj == NULL) {
    return 0;
  }
  ASN1_OBJECT *copy = OBJ_dup(obj);
  if (copy == NULL) {
    return 0;
  }
  ASN1_OBJECT_free(attr->object);
  attr->object = copy;
  return 1;
}

int X509_ATTRIBUTE_set1_data(X509_ATTRIBUTE *attr, int attrtype, const void *data, int len) {
  if (attr == NULL) {
    return 0;
  }
  if (attrtype == 0) {
    return 1;
  }
  ASN1_TYPE *typ = ASN1_TYPE_new();
  if (typ == NULL) {
    return 0;
  }
  if (attrtype & MBSTRING_FLAG) {
    ASN1_STRING *str = ASN1_STRING_set_by_NID(NULL, data, len, attrtype,
                                              OBJ_obj2nid(attr->object));
    if (str == NULL) {
      OPENSSL_PUT_ERROR(X509, ERR_R_ASN1_LIB);
      ASN1_TYPE_free(typ);
      return 0;
    }
    asn1_type_set0_string(typ, str);
  } else if (len != -1) {
    ASN1_STRING *str = ASN1_STRING_type_new(attrtype);
    if (str == NULL || !ASN1_STRING_set(str, data, len)) {
      ASN1_STRING_free(str);
      ASN1_TYPE_free(typ);
      return 0;
    }
    asn1_type_set0_string(typ, str);
  } else if (!ASN1_TYPE_set1(typ, attrtype, data)) {
    ASN1_TYPE_free(typ);
    return 0;
  }
  if (!sk_ASN1_TYPE_push(attr->set, typ)) {
    ASN1_TYPE_free(typ);
    return 0;
  }
  return 1;
}

int X509_ATTRIBUTE_count(const X509_ATTRIBUTE *attr) {
  return attr == NULL ? 0 : (int)sk_ASN1_TYPE_num(attr->set);
}

ASN1_OBJECT *X509_ATTRIBUTE_get0_object(X509_ATTRIBUTE *attr) {
  return attr == NULL ? NULL : attr->object;
}

ASN1_TYPE *X509_ATTRIBUTE_get0_type(X509_ATTRIBUTE *attr, int idx) {
  if (attr == NULL || idx < 0 || (size_t)idx >= sk_ASN1_TYPE_num(attr->set)) {
    return NULL;
  }
  return sk_ASN1_TYPE_value(attr->set, (size_t)idx);
}

void *X509_ATTRIBUTE_get0_data(X509_ATTRIBUTE *attr, int idx, int attrtype, void *unused) {
  (void)unused;
  ASN1_TYPE *typ = X509_ATTRIBUTE_get0_type(attr, idx);
  if (typ == NULL) {
    return NULL;
  }
  if (typ->type != attrtype) {
    OPENSSL_PUT_ERROR(X509, X509_R_WRONG_TYPE);
    return NULL;
  }
  return (void *)asn1_type_value_as_pointer(typ);
}
