/* The text forms of distinguished names: the one-line form, the compatible printer and the
 * flag-driven printer. */
#include <limits.h>
#include <string.h>

#include <openssl/buf.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

#define NAME_ONELINE_MAX (1024 * 1024)

char *X509_NAME_oneline(const X509_NAME *name, char *buf, int size) {
  BUF_MEM *b = NULL;
  static const char kHex[] = "0123456789ABCDEF";
  char tmp_buf[80];
  if (buf == NULL) {
    b = BUF_MEM_new();
    if (b == NULL || !BUF_MEM_grow(b, 200)) {
      goto err;
    }
    b->data[0] = '\0';
    size = 200;
  } else if (size <= 0) {
    return NULL;
  }
  if (name == NULL) {
    if (b != NULL) {
      buf = b->data;
      OPENSSL_free(b);
    }
    OPENSSL_strlcpy(buf, "NO X509_NAME", (size_t)size);
    return buf;
  }

  int len = 0;
  char *p = NULL;
  for (size_t i = 0; i < sk_X509_NAME_ENTRY_num(name->entries); i++) {
    const X509_NAME_ENTRY *ne = sk_X509_NAME_ENTRY_value(name->entries, i);
    int n = OBJ_obj2nid(ne->object);
    const char *s = n == NID_undef ? NULL : OBJ_nid2sn(n);
    if (s == NULL) {
      OBJ_obj2txt(tmp_buf, sizeof(tmp_buf), ne->object, 1);
      s = tmp_buf;
    }
    int field_len = (int)strlen(s);
    int value_len = ne->value->length;
    if (value_len > NAME_ONELINE_MAX) {
      OPENSSL_PUT_ERROR(X509, X509_R_NAME_TOO_LONG);
      goto err;
    }
    const unsigned char *q = ne->value->data;
    int gs_doit[4] = {1, 1, 1, 1};
    if (ne->value->type == V_ASN1_GENERALSTRING && (value_len % 4) == 0) {
      /* Wide characters stored as GeneralString: only their low bytes are shown. */
      int zero[3] = {0, 0, 0};
      for (int j = 0; j < value_len; j++) {
        if (q[j] != 0 && (j % 4) < 3) {
          zero[j % 4] = 1;
        }
      }
      if (!zero[0] && !zero[1] && !zero[2]) {
        gs_doit[0] = gs_doit[1] = gs_doit[2] = 0;
      }
    }
    int printed = 0;
    for (int j = 0; j < value_len; j++) {
      if (!gs_doit[j & 3]) {
        continue;
      }
      printed += (q[j] < ' ' || q[j] > '~') ? 4 : 1;
    }
    int total = len + 1 + field_len + 1 + printed;
    if (total > NAME_ONELINE_MAX) {
      OPENSSL_PUT_ERROR(X509, X509_R_NAME_TOO_LONG);
      goto err;
    }
    if (b != NULL) {
      if (!BUF_MEM_grow(b, (size_t)total + 1)) {
        goto err;
      }
      p = b->data + len;
    } else if (total >= size) {
      break;
    } else {
      p = buf + len;
    }
    *p++ = '/';
    memcpy(p, s, (size_t)field_len);
    p += field_len;
    *p++ = '=';
    for (int j = 0; j < value_len; j++) {
      if (!gs_doit[j & 3]) {
        continue;
      }
      unsigned char c = q[j];
      if (c < ' ' || c > '~') {
        *p++ = '\\';
        *p++ = 'x';
        *p++ = kHex[(c >> 4) & 0x0f];
        *p++ = kHex[c & 0x0f];
      } else {
        *p++ = (char)c;
      }
    }
    *p = '\0';
    len = total;
  }
  if (b != NULL) {
    p = b->data;
    OPENSSL_free(b);
  } else {
    p = buf;
  }
  if (len == 0) {
    *p = '\0';
  }
  return p;

err:
  BUF_MEM_free(b);
  return NULL;
}

int X509_NAME_print(BIO *bp, const X509_NAME *name, int obase) {
  (void)obase;
  char *b = X509_NAME_oneline(name, NULL, 0);
  if (b == NULL) {
    return 0;
  }
  int ret = 0;
  if (*b == '\0') {
    OPENSSL_free(b);
    return 1;
  }
  char *s = b + 1; /* skip the leading "/" */
  char *c = s;
  for (;;) {
    /* A component ends at a "/" that starts a field ("/XX=" or "/X="), or at the end. */
    int at_field = *s == '/' &&
                   ((s[1] >= 'A' && s[1] <= 'Z' &&
                     (s[2] == '=' || (s[2] >= 'A' && s[2] <= 'Z' && s[3] == '='))));
    if (at_field || *s == '\0') {
      int n = (int)(s - c);
      if (BIO_write(bp, c, n) != n) {
        goto err;
      }
      c = s + 1;
      if (*s != '\0' && BIO_write(bp, ", ", 2) != 2) {
        goto err;
      }
    }
    if (*s == '\0') {
      break;
    }
    s++;
  }
  ret = 1;

err:
  if (!ret) {
    OPENSSL_PUT_ERROR(X509, ERR_R_BUF_LIB);
  }
  OPENSSL_free(b);
  return ret;
}

static int maybe_write(BIO *out, const void *buf, int len) {
  return out == NULL || BIO_write(out, buf, len) == len;
}

static int do_indent(BIO *out, int indent) {
  for (int i = 0; i < indent; i++) {
    if (!maybe_write(out, " ", 1)) {
      return 0;
    }
  }
  return 1;
}

#define FN_WIDTH_LN 25
#define FN_WIDTH_SN 10

static int do_name_ex(BIO *out, const X509_NAME *n, int indent, unsigned long flags) {
  int prev = -1, fn_opt, fn_nid, outlen = 0, len;
  const char *sep_dn, *sep_mv, *sep_eq;
  int sep_dn_len, sep_mv_len, sep_eq_len;
  char objtmp[80];
  if (indent < 0) {
    indent = 0;
  }
  outlen = indent;
  if (!do_indent(out, indent)) {
    return -1;
  }
  switch (flags & XN_FLAG_SEP_MASK) {
    case XN_FLAG_SEP_MULTILINE:
      sep_dn = "\n";
      sep_dn_len = 1;
      sep_mv = " + ";
      sep_mv_len = 3;
      break;
    case XN_FLAG_SEP_COMMA_PLUS:
      sep_dn = ",";
      sep_dn_len = 1;
      sep_mv = "+";
      sep_mv_len = 1;
      indent = 0;
      break;
    case XN_FLAG_SEP_CPLUS_SPC:
      sep_dn = ", ";
      sep_dn_len = 2;
      sep_mv = " + ";
      sep_mv_len = 3;
      indent = 0;
      break;
    case XN_FLAG_SEP_SPLUS_SPC:
      sep_dn = "; ";
      sep_dn_len = 2;
      sep_mv = " + ";
      sep_mv_len = 3;
      indent = 0;
      break;
    default:
      return -1;
  }
  if (flags & XN_FLAG_SPC_EQ) {
    sep_eq = " = ";
    sep_eq_len = 3;
  } else {
    sep_eq = "=";
    sep_eq_len = 1;
  }
  fn_opt = (int)(flags & XN_FLAG_FN_MASK);
  int cnt = X509_NAME_entry_count(n);
  for (int i = 0; i < cnt; i++) {
    const X509_NAME_ENTRY *ent =
        X509_NAME_get_entry(n, (flags & XN_FLAG_DN_REV) ? cnt - i - 1 : i);
    if (prev != -1) {
      if (prev == X509_NAME_ENTRY_set(ent)) {
        if (!maybe_write(out, sep_mv, sep_mv_len)) {
          return -1;
        }
        outlen += sep_mv_len;
      } else {
        if (!maybe_write(out, sep_dn, sep_dn_len)) {
          return -1;
        }
        outlen += sep_dn_len;
        if (!do_indent(out, indent)) {
          return -1;
        }
        outlen += indent;
      }
    }
    prev = X509_NAME_ENTRY_set(ent);
    const ASN1_OBJECT *fn = X509_NAME_ENTRY_get_object(ent);
    const ASN1_STRING *val = X509_NAME_ENTRY_get_data(ent);
    fn_nid = OBJ_obj2nid(fn);
    if (fn_opt != XN_FLAG_FN_NONE) {
      int objlen, fld_len;
      const char *objbuf;
      if (fn_opt == XN_FLAG_FN_OID || fn_nid == NID_undef) {
        OBJ_obj2txt(objtmp, sizeof(objtmp), fn, 1);
        fld_len = 0;
        objbuf = objtmp;
      } else if (fn_opt == XN_FLAG_FN_SN) {
        fld_len = FN_WIDTH_SN;
        objbuf = OBJ_nid2sn(fn_nid);
      } else if (fn_opt == XN_FLAG_FN_LN) {
        fld_len = FN_WIDTH_LN;
        objbuf = OBJ_nid2ln(fn_nid);
      } else {
        fld_len = 0;
        objbuf = "";
      }
      if (objbuf == NULL) {
        return -1;
      }
      objlen = (int)strlen(objbuf);
      if (!maybe_write(out, objbuf, objlen)) {
        return -1;
      }
      if (objlen < fld_len && (flags & XN_FLAG_FN_ALIGN)) {
        if (!do_indent(out, fld_len - objlen)) {
          return -1;
        }
        outlen += fld_len - objlen;
      }
      if (!maybe_write(out, sep_eq, sep_eq_len)) {
        return -1;
      }
      outlen += objlen + sep_eq_len;
    }
    unsigned long orflags = 0;
    if (fn_nid == NID_undef && (flags & XN_FLAG_DUMP_UNKNOWN_FIELDS)) {
      orflags = ASN1_STRFLGS_DUMP_ALL;
    }
    len = ASN1_STRING_print_ex(out, val, flags | orflags);
    if (len < 0) {
      return -1;
    }
    if (outlen > INT_MAX - len) {
      OPENSSL_PUT_ERROR(X509, ERR_R_OVERFLOW);
      return -1;
    }
    outlen += len;
  }
  return outlen;
}

int X509_NAME_print_ex(BIO *out, const X509_NAME *nm, int indent, unsigned long flags) {
  if (flags == XN_FLAG_COMPAT) {
    return X509_NAME_print(out, nm, indent);
  }
  return do_name_ex(out, nm, indent, flags);
}

int X509_NAME_print_ex_fp(FILE *fp, const X509_NAME *nm, int indent, unsigned long flags) {
  BIO *bio = NULL;
  if (fp != NULL) {
    bio = BIO_new_fp(fp, BIO_NOCLOSE);
    if (bio == NULL) {
      return -1;
    }
  }
  int ret = X509_NAME_print_ex(bio, nm, indent, flags);
  BIO_free(bio);
  return ret;
}
