/* Human-readable dumps of keys to a BIO. The layout is fixed text that users
 * and tools compare. */

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/obj.h>
#include <openssl/rsa.h>

#include <inttypes.h>

#include "../fipsmodule/evp/internal.h"
#include "../fipsmodule/pqdsa/internal.h"

/* Writes RSA, DSA, EC and ML-DSA keys to a BIO as indented text. The three public functions find
   the row for the key's type in kPrintMethods and call its public, private or parameter printer;
   with no row or no such printer they write an "unsupported" line. The printers of one type share
   a worker, which writes a header and then numbers through bn_print or raw bytes through
   print_hex. A failed write stops the dump with 0 and leaves the text written so far in the BIO. */
static int print_hex(BIO *bp, const uint8_t *data, size_t len, int off) {
  for (size_t i = 0; i < len; i++) {
    /* True at i = 0 as well, so the label's line is ended before the first row. Rows hold 15
       bytes: 16 bytes make a full row that ends in a colon and a second row with one byte. */
    if ((i % 15) == 0) {
      if (BIO_puts(bp, "\n") <= 0 || !BIO_indent(bp, (unsigned)off + 4, 128)) {
        return 0;
      }
    }
    if (BIO_printf(bp, "%02x%s", data[i], (i + 1 == len) ? "" : ":") <= 0) {
      return 0;
    }
  }
  return BIO_write(bp, "\n", 1) > 0;
}

/* Prints one labelled number in one of three layouts: a bare 0, decimal with hex for values that
   fit 64 bits, or a hex dump below the label. A NULL number prints nothing and counts as success,
   so callers pass optional fields without testing them. */
static int bn_print(BIO *bp, const char *name, const BIGNUM *num, int off) {
  if (num == NULL) {
    return 1;
  }
  if (!BIO_indent(bp, (unsigned)off, 128)) {
    return 0;
  }
  if (BN_is_zero(num)) {
    return BIO_printf(bp, "%s 0\n", name) > 0;
  }
  uint64_t u64;
  /* The value 65537 under "Exponent:" comes out as "Exponent: 65537 (0x10001)". */
  if (BN_get_u64(num, &u64)) {
    const char *neg = BN_is_negative(num) ? "-" : "";
    return BIO_printf(bp, "%s %s%" PRIu64 " (%s0x%" PRIx64 ")\n", name, neg,
                      u64, neg, u64) > 0;
  }
  /* The sign has to go in the label, since the bytes dumped below are the magnitude alone. */
  if (BIO_printf(bp, "%s%s", name, BN_is_negative(num) ? " (Negative)" : "") <=
      0) {
    return 0;
  }
  /* A leading zero byte keeps the top bit from reading as a sign. */
  const size_t len = BN_num_bytes(num);
  /* One byte more than the number needs, for the zero that may go in front. */
  uint8_t *buf = OPENSSL_malloc(len + 1);
  if (buf == NULL) {
    return 0;
  }
  /* The number is written from buf + 1, and the dump starts at buf only if its top bit is set. A
     256-byte modulus starting with 0x80 or more prints as 257 bytes with 00 first; one starting
     with 0x7f prints as 256. */
  buf[0] = 0;
  BN_bn2bin(num, buf + 1);
  int ret = len > 0 && (buf[1] & 0x80) != 0 ? print_hex(bp, buf, len + 1, off)
                                            : print_hex(bp, buf + 1, len, off);
  OPENSSL_free(buf);
  return ret;
}

static int do_rsa_print(BIO *out, const RSA *rsa, int off,
                        int include_private) {
  const BIGNUM *n = RSA_get0_n(rsa);
  /* A key without a modulus is reported as 0 bit, and bn_print then leaves its line out. */
  const int mod_len = n == NULL ? 0 : (int)BN_num_bits(n);
  const char *mod_str, *exp_str;
  if (!BIO_indent(out, (unsigned)off, 128)) {
    return 0;
  }
  /* A private dump of a key that has no private exponent falls back to the public header and
     labels. */
  if (include_private && RSA_get0_d(rsa) != NULL) {
    if (BIO_printf(out, "Private-Key: (%d bit, %d primes)\n", mod_len, 2) <=
        0) {
      return 0;
    }
    /* The label case differs between the two forms (modulus: here, Modulus: below). It is part of
       the fixed text, so keep both spellings. */
    mod_str = "modulus:";
    exp_str = "publicExponent:";
  } else {
    if (BIO_printf(out, "Public-Key: (%d bit)\n", mod_len) <= 0) {
      return 0;
    }
    mod_str = "Modulus:";
    exp_str = "Exponent:";
  }
  if (!bn_print(out, mod_str, n, off) ||
      !bn_print(out, exp_str, RSA_get0_e(rsa), off)) {
    return 0;
  }
  /* Missing values are skipped by bn_print, so a key holding just n, e and d prints
     privateExponent and no prime or CRT lines. */
  if (include_private &&
      (!bn_print(out, "privateExponent:", RSA_get0_d(rsa), off) ||
       !bn_print(out, "prime1:", RSA_get0_p(rsa), off) ||
       !bn_print(out, "prime2:", RSA_get0_q(rsa), off) ||
       !bn_print(out, "exponent1:", RSA_get0_dmp1(rsa), off) ||
       !bn_print(out, "exponent2:", RSA_get0_dmq1(rsa), off) ||
       !bn_print(out, "coefficient:", RSA_get0_iqmp(rsa), off))) {
    return 0;
  }
  return 1;
}

static int rsa_pub_print(BIO *bp, const EVP_PKEY *pkey, int indent) {
  return pkey->key != NULL && do_rsa_print(bp, pkey->key, indent, 0);
}

static int rsa_priv_print(BIO *bp, const EVP_PKEY *pkey, int indent) {
  return pkey->key != NULL && do_rsa_print(bp, pkey->key, indent, 1);
}

/* kind: 2 private, 1 public, 0 parameters. */
static int do_EC_KEY_print(BIO *bp, const EC_KEY *x, int off, int kind) {
  /* A NULL key and a key without a group both end up as a NULL group, so the wrappers can pass
     pkey->key unchecked. */
  const EC_GROUP *group = x == NULL ? NULL : EC_KEY_get0_group(x);
  if (group == NULL) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const char *ktype = kind == 2
                          ? "Private-Key"
                          : (kind == 1 ? "Public-Key" : "ECDSA-Parameters");
  const int nid = EC_GROUP_get_curve_name(group);
  /* The name is looked up in steps: the NIST name such as P-256, then the object's short name,
     then "unknown curve". */
  const char *curve = nid == NID_undef ? NULL : EC_curve_nid2nist(nid);
  if (curve == NULL) {
    /* Named curves without a NIST name (brainpool, secp256k1) print by their
     * short name. */
    curve = nid == NID_undef ? "unknown curve" : OBJ_nid2sn(nid);
  }
  if (curve == NULL) {
    curve = "unknown curve";
  }
  if (!BIO_indent(bp, (unsigned)off, 128) ||
      BIO_printf(bp, "%s: (%s)\n", ktype, curve) <= 0) {
    return 0;
  }
  if (kind == 2 && !bn_print(bp, "priv:", EC_KEY_get0_private_key(x), off)) {
    return 0;
  }
  /* A parameter dump is the header line alone. */
  if (kind == 0) {
    return 1;
  }
  /* A key without a public point skips this part and still succeeds. */
  if (EC_KEY_get0_public_key(x) != NULL) {
    uint8_t *pub = NULL;
    /* The point is encoded in the key's own conversion form: on P-256 that is 65 bytes
       uncompressed or 33 compressed. The buffer is allocated by the call and must be freed here. */
    const size_t pub_len =
        EC_KEY_key2buf(x, EC_KEY_get_conv_form(x), &pub, NULL);
    if (pub_len == 0) {
      return 0;
    }
    /* The result is kept instead of returned at once, so that the buffer is freed on failure too. */
    const int ok = BIO_indent(bp, (unsigned)off, 128) &&
                   BIO_puts(bp, "pub:") > 0 && print_hex(bp, pub, pub_len, off);
    OPENSSL_free(pub);
    if (!ok) {
      return 0;
    }
  }
  return 1;
}

static int eckey_param_print(BIO *bp, const EVP_PKEY *pkey, int indent) {
  return do_EC_KEY_print(bp, pkey->key, indent, 0);
}

static int eckey_pub_print(BIO *bp, const EVP_PKEY *pkey, int indent) {
  return do_EC_KEY_print(bp, pkey->key, indent, 1);
}

static int eckey_priv_print(BIO *bp, const EVP_PKEY *pkey, int indent) {
  return do_EC_KEY_print(bp, pkey->key, indent, 2);
}

/* kind: 2 private, 1 public, 0 parameters. */
static int do_dsa_print(BIO *bp, const DSA *x, int off, int kind) {
  if (x == NULL) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* Values that |kind| leaves out are set to NULL, which bn_print passes over. That lets one chain
     of calls below serve all three kinds. */
  const BIGNUM *priv_key = kind == 2 ? DSA_get0_priv_key(x) : NULL;
  const BIGNUM *pub_key = kind > 0 ? DSA_get0_pub_key(x) : NULL;
  const char *ktype =
      kind == 2 ? "Private-Key" : (kind == 1 ? "Public-Key" : "DSA-Parameters");
  if (!BIO_indent(bp, (unsigned)off, 128) ||
      BIO_printf(bp, "%s: (%u bit)\n", ktype, BN_num_bits(DSA_get0_p(x))) <=
          0 ||
      !bn_print(bp, "priv:", priv_key, off) ||
      !bn_print(bp, "pub:", pub_key, off) ||
      !bn_print(bp, "P:", DSA_get0_p(x), off) ||
      !bn_print(bp, "Q:", DSA_get0_q(x), off) ||
      !bn_print(bp, "G:", DSA_get0_g(x), off)) {
    return 0;
  }
  return 1;
}

static int dsa_param_print(BIO *bp, const EVP_PKEY *pkey, int indent) {
  return do_dsa_print(bp, pkey->key, indent, 0);
}

static int dsa_pub_print(BIO *bp, const EVP_PKEY *pkey, int indent) {
  return do_dsa_print(bp, pkey->key, indent, 1);
}

static int dsa_priv_print(BIO *bp, const EVP_PKEY *pkey, int indent) {
  return do_dsa_print(bp, pkey->key, indent, 2);
}

/* Every ML-DSA parameter set prints the same way: the size in bits and the raw key. */
static int do_mldsa_65_print(BIO *bp, const EVP_PKEY *pkey, int off, int include_private) {
  const PQDSA_KEY *key = pkey->key;
  if (key == NULL || key->pqdsa == NULL) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const uint8_t *bytes = include_private ? key->private_key : key->public_key;
  const size_t len =
      include_private ? key->pqdsa->private_key_len : key->pqdsa->public_key_len;
  /* Asking for the private dump of a public-only key is an error here, unlike RSA, which falls
     back to the public form. */
  if (bytes == NULL) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* The size counts the encoded key: a 1952-byte public key is shown as 15616 bit. print_hex opens
     with a newline of its own, so an empty line follows the header. */
  return BIO_indent(bp, (unsigned)off, 128) &&
         BIO_printf(bp, "%s: (%d bit)\n", include_private ? "Private-Key" : "Public-Key",
                    (int)(8 * len)) > 0 &&
         print_hex(bp, bytes, len, off);
}

static int mldsa_65_pub_print(BIO *bp, const EVP_PKEY *pkey, int indent) {
  return do_mldsa_65_print(bp, pkey, indent, 0);
}

static int mldsa_65_priv_print(BIO *bp, const EVP_PKEY *pkey, int indent) {
  return do_mldsa_65_print(bp, pkey, indent, 1);
}

/* One row per key type. A NULL printer means that the type does not support that kind of dump. */
typedef struct {
  int type;
  int (*pub_print)(BIO *out, const EVP_PKEY *pkey, int indent);
  int (*priv_print)(BIO *out, const EVP_PKEY *pkey, int indent);
  int (*param_print)(BIO *out, const EVP_PKEY *pkey, int indent);
} EVP_PKEY_PRINT_METHOD;

/* RSA and ML-DSA have no separate domain parameters to show, hence the NULL in their last column. */
static const EVP_PKEY_PRINT_METHOD kPrintMethods[] = {
    {EVP_PKEY_RSA, rsa_pub_print, rsa_priv_print, NULL},
    {EVP_PKEY_DSA, dsa_pub_print, dsa_priv_print, dsa_param_print},
    {EVP_PKEY_EC, eckey_pub_print, eckey_priv_print, eckey_param_print},
    {EVP_PKEY_PQDSA, mldsa_65_pub_print, mldsa_65_priv_print, NULL},
};

static const EVP_PKEY_PRINT_METHOD *find_method(int type) {
  for (size_t i = 0; i < sizeof(kPrintMethods) / sizeof(kPrintMethods[0]);
       i++) {
    if (kPrintMethods[i].type == type) {
      return &kPrintMethods[i];
    }
  }
  return NULL;
}

/* Returns success, so a caller sees an unsupported type as one line of text and not as an error. */
static int print_unsupported(BIO *out, int indent, const char *kstr) {
  BIO_indent(out, (unsigned)indent, 128);
  BIO_printf(out, "%s algorithm unsupported\n", kstr);
  return 1;
}

/* |pctx| has no effect on the output. A type without a row, such as X25519, gives "Public Key
   algorithm unsupported". */
int EVP_PKEY_print_public(BIO *out, const EVP_PKEY *pkey, int indent,
                          ASN1_PCTX *pctx) {
  (void)pctx;
  const EVP_PKEY_PRINT_METHOD *method = find_method(EVP_PKEY_id(pkey));
  if (method != NULL && method->pub_print != NULL) {
    return method->pub_print(out, pkey, indent);
  }
  return print_unsupported(out, indent, "Public Key");
}

int EVP_PKEY_print_private(BIO *out, const EVP_PKEY *pkey, int indent,
                           ASN1_PCTX *pctx) {
  (void)pctx;
  const EVP_PKEY_PRINT_METHOD *method = find_method(EVP_PKEY_id(pkey));
  if (method != NULL && method->priv_print != NULL) {
    return method->priv_print(out, pkey, indent);
  }
  return print_unsupported(out, indent, "Private Key");
}

/* For an RSA key the row exists but its param_print is NULL, so the output is "Parameters
   algorithm unsupported". */
int EVP_PKEY_print_params(BIO *out, const EVP_PKEY *pkey, int indent,
                          ASN1_PCTX *pctx) {
  (void)pctx;
  const EVP_PKEY_PRINT_METHOD *method = find_method(EVP_PKEY_id(pkey));
  if (method != NULL && method->param_print != NULL) {
    return method->param_print(out, pkey, indent);
  }
  return print_unsupported(out, indent, "Parameters");
}
