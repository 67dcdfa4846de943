/* The text form of certificates, signatures, PSS parameters, trust data and extensions. */
#include <inttypes.h>
#include <string.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* Writes a certificate and its parts as indented text to a BIO. X509_print_ex walks the sections
   in a fixed order, skipping those its cflag bits turn off, and hands signatures, extensions and
   trust data to the other printers; the FILE variants only wrap the stream in a BIO first.
   Extensions are decoded through their registered method, and one that cannot be shown that way
   falls back to a form chosen by the flags or to its raw string. Nothing is buffered here, so a
   printer that returns 0 may already have written part of its text. */
int X509_signature_dump(BIO *bp, const ASN1_STRING *sig, int indent) {
  const uint8_t *s = sig->data;
  int n = sig->length;
  for (int i = 0; i < n; i++) {
    /* Also true for i = 0, so the dump ends the caller's heading line before its first octet. With
       20 octets, lines start at i = 0 and i = 18, giving rows of 18 and 2; with none, only the
       final newline is written. */
    if ((i % 18) == 0) {
      if (BIO_write(bp, "\n", 1) <= 0 || BIO_indent(bp, (unsigned)indent, (unsigned)indent) <= 0) {
        return 0;
      }
    }
    /* The colon is left out only after the last octet, so a full row that is followed by another
       still ends in a colon. */
    if (BIO_printf(bp, "%02x%s", s[i], (i + 1) == n ? "" : ":") <= 0) {
      return 0;
    }
  }
  return BIO_write(bp, "\n", 1) == 1;
}

/* Prints the four PSS fields, one per line, starting with a newline that ends the algorithm name's
   line. Parameters that are missing, of the wrong type or undecodable are reported in the text and
   still count as success, so the rest of the certificate gets printed; 0 means that writing
   failed. */
static int rsa_pss_param_print(BIO *bp, const X509_ALGOR *sigalg, int indent) {
  RSA_PSS_PARAMS *pss = NULL;
  X509_ALGOR *mgf1 = NULL;
  int ret = 0;
  if (sigalg->parameter == NULL || sigalg->parameter->type != V_ASN1_SEQUENCE) {
    return BIO_puts(bp, " (INVALID PSS PARAMETERS)\n") > 0;
  }
  const ASN1_STRING *param = sigalg->parameter->value.sequence;
  /* The decoder advances the pointer it is given, so it gets a copy and param->data stays
     unchanged. */
  const unsigned char *p = param->data;
  pss = d2i_RSA_PSS_PARAMS(NULL, &p, param->length);
  if (pss == NULL) {
    return BIO_puts(bp, " (INVALID PSS PARAMETERS)\n") > 0;
  }
  if (BIO_puts(bp, "\n") <= 0 || !BIO_indent(bp, (unsigned)indent, 128) ||
      BIO_puts(bp, "Hash Algorithm: ") <= 0) {
    goto err;
  }
  /* A NULL field was omitted from the encoding and therefore has its default, which is printed
     with a "(default)" mark so it can be told from an explicit value. */
  if (pss->hashAlgorithm != NULL) {
    if (i2a_ASN1_OBJECT(bp, pss->hashAlgorithm->algorithm) <= 0) {
      goto err;
    }
  } else if (BIO_puts(bp, "sha1 (default)") <= 0) {
    goto err;
  }
  if (BIO_puts(bp, "\n") <= 0 || !BIO_indent(bp, (unsigned)indent, 128) ||
      BIO_puts(bp, "Mask Algorithm: ") <= 0) {
    goto err;
  }
  if (pss->maskGenAlgorithm != NULL) {
    const X509_ALGOR *mgf = pss->maskGenAlgorithm;
    if (i2a_ASN1_OBJECT(bp, mgf->algorithm) <= 0 || BIO_puts(bp, " with ") <= 0) {
      goto err;
    }
    /* Only MGF1 carries a nested hash algorithm as its parameter. For another mask function, or a
       parameter that is absent or does not decode, mgf1 stays NULL and "INVALID" is printed in
       place of the hash name. */
    if (OBJ_obj2nid(mgf->algorithm) == NID_mgf1 && mgf->parameter != NULL &&
        mgf->parameter->type == V_ASN1_SEQUENCE) {
      p = mgf->parameter->value.sequence->data;
      mgf1 = d2i_X509_ALGOR(NULL, &p, mgf->parameter->value.sequence->length);
    }
    if (mgf1 != NULL) {
      if (i2a_ASN1_OBJECT(bp, mgf1->algorithm) <= 0) {
        goto err;
      }
    } else if (BIO_puts(bp, "INVALID") <= 0) {
      goto err;
    }
  } else if (BIO_puts(bp, "mgf1 with sha1 (default)") <= 0) {
    goto err;
  }
  if (BIO_puts(bp, "\n") <= 0 || !BIO_indent(bp, (unsigned)indent, 128) ||
      BIO_puts(bp, "Salt Length: 0x") <= 0) {
    goto err;
  }
  if (pss->saltLength != NULL) {
    if (i2a_ASN1_INTEGER(bp, pss->saltLength) <= 0) {
      goto err;
    }
  } else if (BIO_puts(bp, "14 (default)") <= 0) {
    /* The heading has already written "0x", so this reads as 0x14, a salt of 20 bytes, the length
       of a SHA-1 digest. */
    goto err;
  }
  if (BIO_puts(bp, "\n") <= 0 || !BIO_indent(bp, (unsigned)indent, 128) ||
      BIO_puts(bp, "Trailer Field: 0x") <= 0) {
    goto err;
  }
  if (pss->trailerField != NULL) {
    if (i2a_ASN1_INTEGER(bp, pss->trailerField) <= 0) {
      goto err;
    }
  } else if (BIO_puts(bp, "BC (default)") <= 0) {
    goto err;
  }
  if (BIO_puts(bp, "\n") <= 0) {
    goto err;
  }
  ret = 1;

err:
  /* Both objects are owned here, and every exit after a successful decode passes this point.
     Either free accepts NULL, so mgf1 needs no check. */
  RSA_PSS_PARAMS_free(pss);
  X509_ALGOR_free(mgf1);
  return ret;
}

/* For PSS the line is already ended when this returns; for other algorithms it is left open, and
   the caller must write the newline. */
static int print_sigalg(BIO *bp, const X509_ALGOR *alg) {
  if (BIO_puts(bp, "    Signature Algorithm: ") <= 0 || i2a_ASN1_OBJECT(bp, alg->algorithm) <= 0) {
    return 0;
  }
  if (OBJ_obj2nid(alg->algorithm) == NID_rsassaPss) {
    return rsa_pss_param_print(bp, alg, 9);
  }
  return 1;
}

int X509_signature_print(BIO *bp, const X509_ALGOR *alg, const ASN1_STRING *sig) {
  if (!print_sigalg(bp, alg)) {
    return 0;
  }
  if (sig != NULL) {
    /* No newline is needed before this call, since the dump writes one before its first octet or,
       for an empty signature, as its only output. */
    return X509_signature_dump(bp, sig, 9);
  }
  return BIO_puts(bp, "\n") > 0;
}

/* Missing trust data is not an error: NULL prints nothing and returns 1. Write results are
   ignored, so this function does not report a failing BIO. */
int X509_CERT_AUX_print(BIO *out, const X509_CERT_AUX *aux, int indent) {
  char oidstr[80];
  if (aux == NULL) {
    return 1;
  }
  const STACK_OF(ASN1_OBJECT) *lists[2] = {aux->trust, aux->reject};
  const char *titles[2] = {"Trusted", "Rejected"};
  for (int l = 0; l < 2; l++) {
    /* A NULL list and an empty one print differently: NULL gives "No Trusted Uses.", while an
       empty list gives the heading and a blank line. */
    if (lists[l] != NULL) {
      BIO_printf(out, "%*s%s Uses:\n%*s", indent, "", titles[l], indent + 2, "");
      for (size_t i = 0; i < sk_ASN1_OBJECT_num(lists[l]); i++) {
        if (i > 0) {
          BIO_puts(out, ", ");
        }
        /* The last argument 0 asks for the object's name where one is known, with the dotted
           number as the substitute. Text longer than the 80-byte buffer is cut short. */
        OBJ_obj2txt(oidstr, sizeof(oidstr), sk_ASN1_OBJECT_value(lists[l], i), 0);
        BIO_puts(out, oidstr);
      }
      BIO_puts(out, "\n");
    } else {
      BIO_printf(out, "%*sNo %s Uses.\n", indent, "", titles[l]);
    }
  }
  if (aux->alias != NULL) {
    /* The precision bounds the output by the stored length, so the alias does not depend on a
       terminating zero. */
    BIO_printf(out, "%*sAlias: %.*s\n", indent, "", aux->alias->length, aux->alias->data);
  }
  if (aux->keyid != NULL) {
    BIO_printf(out, "%*sKey Id: ", indent, "");
    for (int i = 0; i < aux->keyid->length; i++) {
      BIO_printf(out, "%s%02X", i ? ":" : "", aux->keyid->data[i]);
    }
    BIO_write(out, "\n", 1);
  }
  return 1;
}

/* What an extension without a usable method prints, by the unsupported-extension flags. */
static int unknown_ext_print(BIO *out, const X509_EXTENSION *ext, unsigned long flags,
                             int indent, int supported) {
  /* Returning 0 tells X509V3_extensions_print that nothing was shown and that it should print the
     raw value itself. Value 1 in these bits prints a short marker, 2 and 3 give a hex dump, and
     other values print nothing yet count as handled. */
  switch (flags & XN_FLAG_SEP_MASK) {
    case 0:
      return 0;
    case 1 << 16:
      if (supported) {
        BIO_printf(out, "%*s<Parse Error>", indent, "");
      } else {
        BIO_printf(out, "%*s<Not Supported>", indent, "");
      }
      return 1;
    case 2 << 16:
    case 3 << 16:
      return BIO_hexdump(out, ext->value->data, (size_t)ext->value->length, (unsigned)indent);
    default:
      return 1;
  }
}

/* Prints a name/value list: one entry per line for a multi-line method, else joined by ", ". */
static int print_value_list(BIO *out, const STACK_OF(CONF_VALUE) *val, int indent, int ml) {
  /* A joined list is indented once, here; a multi-line list is indented per entry in the loop. An
     empty list takes this branch in both modes, so "<EMPTY>" is indented too. */
  if (!ml || sk_CONF_VALUE_num(val) == 0) {
    if (BIO_printf(out, "%*s", indent, "") < 0) {
      return 0;
    }
    if (sk_CONF_VALUE_num(val) == 0) {
      return BIO_puts(out, "<EMPTY>\n") > 0;
    }
  }
  for (size_t i = 0; i < sk_CONF_VALUE_num(val); i++) {
    if (ml && BIO_printf(out, "%*s", indent, "") < 0) {
      return 0;
    } else if (!ml && i > 0 && BIO_printf(out, ", ") < 0) {
      return 0;
    }
    const CONF_VALUE *nval = sk_CONF_VALUE_value(val, i);
    int r;
    /* Either half of an entry may be absent, and then the other is printed alone without a colon. */
    if (nval->name == NULL) {
      r = BIO_puts(out, nval->value);
    } else if (nval->value == NULL) {
      r = BIO_puts(out, nval->name);
    } else {
      r = BIO_printf(out, "%s:%s", nval->name, nval->value);
    }
    /* Zero is accepted for r because an empty string writes no bytes; only a negative result is a
       failure. */
    if (r < 0 || (ml && BIO_puts(out, "\n") <= 0)) {
      return 0;
    }
  }
  return 1;
}

/* Decodes the extension with its registered method, then renders it with the first conversion the
   method offers: a single string, a name/value list, or direct printing. An unknown type and a
   failed decode both go to unknown_ext_print, whose last argument tells them apart. */
int X509V3_EXT_print(BIO *out, const X509_EXTENSION *ext, unsigned long flag, int indent) {
  const X509V3_EXT_METHOD *method = X509V3_EXT_get(ext);
  if (method == NULL) {
    return unknown_ext_print(out, ext, flag, indent, 0);
  }
  const unsigned char *p = ext->value->data;
  void *value;
  /* An ASN.1 template takes precedence over the older d2i callback. The release at the end is
     given the same method, so that the value is freed in the way that fits how it was made. */
  if (method->item != NULL) {
    value = ASN1_item_d2i(NULL, &p, ext->value->length, method->item);
  } else if (method->d2i != NULL) {
    value = method->d2i(NULL, &p, ext->value->length);
  } else {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_OPERATION_NOT_DEFINED);
    return 0;
  }
  if (value == NULL) {
    return unknown_ext_print(out, ext, flag, indent, 1);
  }
  int ok = 1;
  char *text = NULL;
  STACK_OF(CONF_VALUE) *list = NULL;
  if (method->i2s != NULL) {
    text = method->i2s(method, value);
    ok = text != NULL && BIO_printf(out, "%*s%s", indent, "", text) >= 0;
  } else if (method->i2v != NULL) {
    list = method->i2v(method, value, NULL);
    ok = list != NULL &&
         print_value_list(out, list, indent, (method->flags & X509V3_EXT_MULTILINE) != 0);
  } else if (method->i2r != NULL) {
    ok = method->i2r(method, value, out, indent) > 0;
  } else {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_OPERATION_NOT_DEFINED);
    ok = 0;
  }
  /* text, list and value are owned here and are released whether or not printing worked. At most
     one of text and list is set, and the free calls accept NULL for the other. */
  OPENSSL_free(text);
  sk_CONF_VALUE_pop_free(list, X509V3_conf_free);
  x509v3_ext_free_with_method(method, value);
  return ok;
}

/* An absent or empty list prints nothing, not even the title, and succeeds. With a title and
   indent 8, the title stands at column 8, extension names at 12 and their values at 16. */
int X509V3_extensions_print(BIO *bp, const char *title, const STACK_OF(X509_EXTENSION) *exts,
                            unsigned long flag, int indent) {
  if (sk_X509_EXTENSION_num(exts) == 0) {
    return 1;
  }
  if (title != NULL) {
    BIO_printf(bp, "%*s%s:\n", indent, "", title);
    indent += 4;
  }
  for (size_t i = 0; i < sk_X509_EXTENSION_num(exts); i++) {
    const X509_EXTENSION *ex = sk_X509_EXTENSION_value(exts, i);
    /* The test for a zero indent is needed because printing no padding returns 0, which would look
       like a write failure. */
    if (indent && BIO_printf(bp, "%*s", indent, "") <= 0) {
      return 0;
    }
    i2a_ASN1_OBJECT(bp, X509_EXTENSION_get_object(ex));
    int critical = X509_EXTENSION_get_critical(ex);
    if (BIO_printf(bp, ": %s\n", critical ? "critical" : "") <= 0) {
      return 0;
    }
    if (!X509V3_EXT_print(bp, ex, flag, indent + 4)) {
      BIO_printf(bp, "%*s", indent + 4, "");
      ASN1_STRING_print(bp, X509_EXTENSION_get_data(ex));
    }
    if (BIO_write(bp, "\n", 1) <= 0) {
      return 0;
    }
  }
  /* Extensions that failed to decode may have left errors queued although they were printed in
     another form. Clearing also drops errors queued before this call. */
  ERR_clear_error();
  return 1;
}

int X509_print_ex(BIO *bp, X509 *x, unsigned long nmflags, unsigned long cflag) {
  char mlch = ' ';
  int nmindent = 0;
  /* The multi-line style starts the name on its own line, indented by 12; other styles keep it on
     the heading's line after a space. */
  if ((nmflags & XN_FLAG_SEP_MASK) == XN_FLAG_SEP_MULTILINE) {
    mlch = '\n';
    nmindent = 12;
  }
  if (nmflags == XN_FLAG_COMPAT) {
    nmindent = 16;
  }
  const X509_CINF *ci = x->cert_info;
  if (!(cflag & X509_FLAG_NO_HEADER)) {
    if (BIO_write(bp, "Certificate:\n", 13) <= 0 || BIO_write(bp, "    Data:\n", 10) <= 0) {
      return 0;
    }
  }
  if (!(cflag & X509_FLAG_NO_VERSION)) {
    long l = X509_get_version(x);
    /* The encoded version counts from zero, so a v3 certificate stores 2 and prints "Version: 3
       (0x2)". */
    if (BIO_printf(bp, "%8sVersion: %ld (0x%lx)\n", "", l + 1, (unsigned long)l) <= 0) {
      return 0;
    }
  }
  if (!(cflag & X509_FLAG_NO_SERIAL)) {
    if (BIO_write(bp, "        Serial Number:", 22) <= 0) {
      return 0;
    }
    const ASN1_INTEGER *serial = X509_get0_serialNumber(x);
    uint64_t serial_u64;
    /* A serial that fits 64 bits is printed in decimal and hex on one line. Longer or negative
       ones fail this conversion and are printed as colon-separated octets, with the conversion's
       error cleared first. */
    if (ASN1_INTEGER_get_uint64(&serial_u64, serial)) {
      if (BIO_printf(bp, " %" PRIu64 " (0x%" PRIx64 ")\n", serial_u64, serial_u64) <= 0) {
        return 0;
      }
    } else {
      ERR_clear_error();
      const char *neg = serial->type == V_ASN1_NEG_INTEGER ? " (Negative)" : "";
      if (BIO_printf(bp, "\n%12s%s", "", neg) <= 0) {
        return 0;
      }
      for (int i = 0; i < serial->length; i++) {
        if (BIO_printf(bp, "%02x%c", serial->data[i], ((i + 1 == serial->length) ? '\n' : ':')) <=
            0) {
          return 0;
        }
      }
    }
  }
  if (!(cflag & X509_FLAG_NO_SIGNAME)) {
    if (!print_sigalg(bp, ci->signature) || BIO_puts(bp, "\n") <= 0) {
      return 0;
    }
  }
  if (!(cflag & X509_FLAG_NO_ISSUER)) {
    if (BIO_printf(bp, "        Issuer:%c", mlch) <= 0 ||
        X509_NAME_print_ex(bp, X509_get_issuer_name(x), nmindent, nmflags) < 0 ||
        BIO_write(bp, "\n", 1) <= 0) {
      return 0;
    }
  }
  if (!(cflag & X509_FLAG_NO_VALIDITY)) {
    /* The numbers are exact byte counts of the literals, here 8 spaces, 8 letters and a newline,
       so they must change along with the text. */
    if (BIO_write(bp, "        Validity\n", 17) <= 0 ||
        BIO_write(bp, "            Not Before: ", 24) <= 0 ||
        !ASN1_TIME_print(bp, X509_get0_notBefore(x)) ||
        BIO_write(bp, "\n            Not After : ", 25) <= 0 ||
        !ASN1_TIME_print(bp, X509_get0_notAfter(x)) || BIO_write(bp, "\n", 1) <= 0) {
      return 0;
    }
  }
  if (!(cflag & X509_FLAG_NO_SUBJECT)) {
    if (BIO_printf(bp, "        Subject:%c", mlch) <= 0 ||
        X509_NAME_print_ex(bp, X509_get_subject_name(x), nmindent, nmflags) < 0 ||
        BIO_write(bp, "\n", 1) <= 0) {
      return 0;
    }
  }
  if (!(cflag & X509_FLAG_NO_PUBKEY)) {
    if (BIO_write(bp, "        Subject Public Key Info:\n", 33) <= 0 ||
        BIO_printf(bp, "%12sPublic Key Algorithm: ", "") <= 0 ||
        i2a_ASN1_OBJECT(bp, ci->key->algor->algorithm) <= 0 || BIO_puts(bp, "\n") <= 0) {
      return 0;
    }
    const EVP_PKEY *pkey = X509_get0_pubkey(x);
    /* A key that cannot be loaded does not stop the printing. The reason is written into the
       output, and ERR_print_errors empties the error queue as it does so. */
    if (pkey == NULL) {
      BIO_printf(bp, "%12sUnable to load Public Key\n", "");
      ERR_print_errors(bp);
    } else {
      EVP_PKEY_print_public(bp, pkey, 16, NULL);
    }
  }
  if (!(cflag & X509_FLAG_NO_IDS)) {
    if (ci->issuerUID != NULL) {
      if (BIO_printf(bp, "%8sIssuer Unique ID: ", "") <= 0 ||
          !X509_signature_dump(bp, ci->issuerUID, 12)) {
        return 0;
      }
    }
    if (ci->subjectUID != NULL) {
      if (BIO_printf(bp, "%8sSubject Unique ID: ", "") <= 0 ||
          !X509_signature_dump(bp, ci->subjectUID, 12)) {
        return 0;
      }
    }
  }
  if (!(cflag & X509_FLAG_NO_EXTENSIONS)) {
    /* The result is ignored, so a failure among the extensions does not keep the signature and
       trust data from being printed. */
    X509V3_extensions_print(bp, "X509v3 extensions", ci->extensions, cflag, 8);
  }
  if (!(cflag & X509_FLAG_NO_SIGDUMP)) {
    if (X509_signature_print(bp, x->sig_alg, x->signature) <= 0) {
      return 0;
    }
  }
  if (!(cflag & X509_FLAG_NO_AUX)) {
    if (!X509_CERT_AUX_print(bp, x->aux, 0)) {
      return 0;
    }
  }
  return 1;
}

int X509_print(BIO *bp, X509 *x) { return X509_print_ex(bp, x, XN_FLAG_COMPAT, X509_FLAG_COMPAT); }

int X509_print_ex_fp(FILE *fp, X509 *x, unsigned long nmflag, unsigned long cflag) {
  /* BIO_NOCLOSE leaves the FILE open when the BIO is freed, so the stream remains the caller's to
     close. */
  BIO *b = BIO_new_fp(fp, BIO_NOCLOSE);
  if (b == NULL) {
    OPENSSL_PUT_ERROR(X509, ERR_R_BUF_LIB);
    return 0;
  }
  int ret = X509_print_ex(b, x, nmflag, cflag);
  BIO_free(b);
  return ret;
}

int X509_print_fp(FILE *fp, X509 *x) {
  return X509_print_ex_fp(fp, x, XN_FLAG_COMPAT, X509_FLAG_COMPAT);
}

int X509V3_EXT_print_fp(FILE *out, const X509_EXTENSION *ext, unsigned long flag, int indent) {
  BIO *bio = BIO_new_fp(out, BIO_NOCLOSE);
  if (bio == NULL) {
    return 0;
  }
  int ret = X509V3_EXT_print(bio, ext, flag, indent);
  BIO_free(bio);
  return ret;
}
