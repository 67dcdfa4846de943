/* Name constraints: the extension's records, its text forms, and the check of a certificate's
 * names against the permitted and excluded subtrees of a CA above it. */
#include <limits.h>
#include <string.h>

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/obj.h>

#include "../asn1/internal.h"
#include "internal.h"

/* Builds, prints and enforces the lists of names that a CA may or may not certify. The templates
   give the DER form, v2i_NAME_CONSTRAINTS fills the same structure from configuration text and
   i2r_NAME_CONSTRAINTS prints it. For enforcement, NAME_CONSTRAINTS_check passes subject and
   alternative names to nc_match, and NAME_CONSTRAINTS_check_CN does so for common names shaped
   like host names. nc_match pairs a name with subtrees of its own type and calls a matcher, which
   answers X509_V_OK for inside, X509_V_ERR_PERMITTED_VIOLATION for outside and another code when
   it cannot decide. */
ASN1_SEQUENCE(GENERAL_SUBTREE) = {
    ASN1_SIMPLE(GENERAL_SUBTREE, base, GENERAL_NAME),
    ASN1_IMP_OPT(GENERAL_SUBTREE, minimum, ASN1_INTEGER, 0),
    ASN1_IMP_OPT(GENERAL_SUBTREE, maximum, ASN1_INTEGER, 1),
} ASN1_SEQUENCE_END(GENERAL_SUBTREE)

ASN1_SEQUENCE(NAME_CONSTRAINTS) = {
    ASN1_IMP_SEQUENCE_OF_OPT(NAME_CONSTRAINTS, permittedSubtrees, GENERAL_SUBTREE, 0),
    ASN1_IMP_SEQUENCE_OF_OPT(NAME_CONSTRAINTS, excludedSubtrees, GENERAL_SUBTREE, 1),
} ASN1_SEQUENCE_END(NAME_CONSTRAINTS)

IMPLEMENT_ASN1_FUNCTIONS(GENERAL_SUBTREE)
IMPLEMENT_ASN1_FUNCTIONS(NAME_CONSTRAINTS)

static void *v2i_NAME_CONSTRAINTS(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                                  const STACK_OF(CONF_VALUE) *nval) {
  /* Owned here only from its allocation until the push succeeds, then reset to null, so the shared
     error path can free both objects without freeing a pushed entry twice. */
  GENERAL_SUBTREE *sub = NULL;
  NAME_CONSTRAINTS *ncons = NAME_CONSTRAINTS_new();
  if (ncons == NULL) {
    goto err;
  }
  for (size_t i = 0; i < sk_CONF_VALUE_num(nval); i++) {
    const CONF_VALUE *val = sk_CONF_VALUE_value(nval, i);
    STACK_OF(GENERAL_SUBTREE) **ptree;
    size_t skip;
    /* At least one character has to follow the keyword, and it is skipped whatever it is:
       "permitted;DNS" gives skip 10 and leaves "DNS" as the name type. */
    if (strncmp(val->name, "permitted", 9) == 0 && val->name[9] != '\0') {
      ptree = &ncons->permittedSubtrees;
      skip = 10;
    } else if (strncmp(val->name, "excluded", 8) == 0 && val->name[8] != '\0') {
      ptree = &ncons->excludedSubtrees;
      skip = 9;
    } else {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_SYNTAX);
      goto err;
    }
    CONF_VALUE tval = {val->section, val->name + skip, val->value};
    sub = GENERAL_SUBTREE_new();
    if (sub == NULL || v2i_GENERAL_NAME_ex(sub->base, method, ctx, &tval, 1) == NULL) {
      goto err;
    }
    /* The stack is created with its first entry, so a keyword that does not occur leaves its field
       null and the optional element out of the encoding. */
    if (*ptree == NULL && (*ptree = sk_GENERAL_SUBTREE_new_null()) == NULL) {
      goto err;
    }
    if (!sk_GENERAL_SUBTREE_push(*ptree, sub)) {
      goto err;
    }
    sub = NULL;
  }
  return ncons;

err:
  NAME_CONSTRAINTS_free(ncons);
  GENERAL_SUBTREE_free(sub);
  return NULL;
}

/* An IP subtree is an address followed by a mask of equal size, 8 bytes in all for IPv4 and 32 for
   IPv6. The length is tested first because the indexes below are fixed. */
static void print_nc_ipadd(BIO *bp, const ASN1_OCTET_STRING *ip) {
  const unsigned char *p = ip->data;
  if (ip->length == 8) {
    BIO_printf(bp, "IP:%d.%d.%d.%d/%d.%d.%d.%d", p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
  } else if (ip->length == 32) {
    BIO_printf(bp, "IP:");
    for (int i = 0; i < 16; i++) {
      /* Two big-endian bytes form one group, printed without zero padding, so 0x0D 0xB8 gives DB8.
         The slash follows the eighth group, where the address ends and the mask begins. */
      BIO_printf(bp, "%X", p[0] << 8 | p[1]);
      p += 2;
      if (i == 7) {
        BIO_puts(bp, "/");
      } else if (i != 15) {
        BIO_puts(bp, ":");
      }
    }
  } else {
    BIO_printf(bp, "IP Address:<invalid>");
  }
}

static void print_subtrees(BIO *bp, const STACK_OF(GENERAL_SUBTREE) *trees, const char *name,
                           int ind) {
  /* An absent stack counts as zero entries, so neither heading nor lines are printed for it. */
  if (sk_GENERAL_SUBTREE_num(trees) > 0) {
    BIO_printf(bp, "%*s%s:\n", ind, "", name);
  }
  for (size_t i = 0; i < sk_GENERAL_SUBTREE_num(trees); i++) {
    const GENERAL_SUBTREE *tree = sk_GENERAL_SUBTREE_value(trees, i);
    BIO_printf(bp, "%*s", ind + 2, "");
    /* IP bases need their own printer because a mask follows the address. */
    if (tree->base->type == GEN_IPADD) {
      print_nc_ipadd(bp, tree->base->d.ip);
    } else {
      GENERAL_NAME_print(bp, tree->base);
    }
    BIO_puts(bp, "\n");
  }
}

static int i2r_NAME_CONSTRAINTS(const X509V3_EXT_METHOD *method, void *value, BIO *bp, int ind) {
  (void)method;
  const NAME_CONSTRAINTS *ncons = value;
  print_subtrees(bp, ncons->permittedSubtrees, "Permitted", ind);
  print_subtrees(bp, ncons->excludedSubtrees, "Excluded", ind);
  return 1;
}

const X509V3_EXT_METHOD v3_name_constraints = {
    NID_nameConstraints, 0, ASN1_ITEM_ref(NAME_CONSTRAINTS), NULL, NULL, NULL, NULL, NULL, NULL,
    NULL, v2i_NAME_CONSTRAINTS, i2r_NAME_CONSTRAINTS, NULL, NULL};

/* Matching. */

static int ascii_lower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

/* Compares by length and not up to a NUL, so an embedded NUL counts as an ordinary byte. Only
   ASCII letters are folded, whatever the locale. */
static int ieq(const char *a, size_t alen, const char *b, size_t blen) {
  if (alen != blen) {
    return 0;
  }
  for (size_t i = 0; i < alen; i++) {
    if (ascii_lower((unsigned char)a[i]) != ascii_lower((unsigned char)b[i])) {
      return 0;
    }
  }
  return 1;
}

/* Whether |s| ends with |suffix|, folding ASCII case. */
static int iends_with(const char *s, size_t slen, const char *suffix, size_t suffix_len) {
  /* The length test has to come first, or slen - suffix_len would wrap and point outside the
     string. */
  return slen >= suffix_len && ieq(s + slen - suffix_len, suffix_len, suffix, suffix_len);
}

static int is_alnum(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

/* Labels of 1 to 63 letters, digits and '-', none beginning or ending with '-'. */
static int valid_host(const char *p, size_t len) {
  if (len == 0) {
    return 0;
  }
  size_t label = 0;
  /* Runs one step past the end so that the last label goes through the same checks as one before a
     dot. Testing i == len first keeps p[len] from being read. */
  for (size_t i = 0; i <= len; i++) {
    if (i == len || p[i] == '.') {
      /* An empty label, as in "a..b" or "a.", stops here. Past that test label is at least 1, so
         p[i - 1] lies inside the string. */
      if (label == 0 || label > 63 || p[i - 1] == '-') {
        return 0;
      }
      label = 0;
      continue;
    }
    if (p[i] == '-') {
      if (label == 0) {
        return 0;
      }
    } else if (!is_alnum((unsigned char)p[i])) {
      return 0;
    }
    label++;
  }
  return 1;
}

/* Takes unquoted local parts only. Quotes, spaces, control bytes and non-ASCII bytes fail, which
   nc_email reports as unsupported syntax. */
static int valid_local(const char *p, size_t len) {
  static const char kSpecial[] = "!#$%&'*+-./=?^_`{|}~";
  if (len == 0) {
    return 0;
  }
  for (size_t i = 0; i < len; i++) {
    unsigned char c = (unsigned char)p[i];
    /* NUL needs its own test because strchr also finds the terminator of kSpecial and would accept
       it. */
    if (!is_alnum(c) && (c == '\0' || strchr(kSpecial, c) == NULL)) {
      return 0;
    }
  }
  return 1;
}

/* Makes the absolute form "example.com." equal to "example.com" by shortening the length from 12
   to 11. The bytes stay untouched, and only one dot is removed. */
static void drop_final_dot(const char *p, size_t *len) {
  if (*len > 0 && p[*len - 1] == '.') {
    (*len)--;
  }
}

/* Matches whole labels from the right, ignoring ASCII case and one final dot on either side. The
   excluded flag widens the match for wildcards, since a doubtful name should fall inside an
   exclusion but not inside a permission. */
static int nc_dns(const ASN1_IA5STRING *dns, const ASN1_IA5STRING *base, int excluded) {
  const char *name = (const char *)dns->data;
  size_t name_len = (size_t)dns->length;
  const char *bp = (const char *)base->data;
  size_t base_len = (size_t)base->length;
  /* An empty base covers the whole DNS name space: as a permitted entry it admits every DNS name,
     as an excluded one it bars them all. */
  if (base_len == 0) {
    return X509_V_OK;
  }
  drop_final_dot(name, &name_len);
  drop_final_dot(bp, &base_len);
  /* An excluded subtree also catches a wildcard that could stand for a name inside it. */
  if (excluded && name_len >= 2 && name[0] == '*' && name[1] == '.') {
    /* For base foo.example.com the text after the first dot is example.com, so the name
       *.example.com counts as inside. A permitted subtree gets no such match, because the wildcard
       also stands for hosts other than foo. */
    const char *dot = memchr(bp, '.', base_len);
    if (dot != NULL) {
      size_t rest = base_len - (size_t)(dot + 1 - bp);
      if (ieq(name + 2, name_len - 2, dot + 1, rest)) {
        return X509_V_OK;
      }
    }
  }
  /* A leading dot asks for subdomains: .example.com takes a.example.com but not example.com, which
     is shorter than the base. */
  if (bp[0] == '.') {
    return iends_with(name, name_len, bp, base_len) ? X509_V_OK : X509_V_ERR_PERMITTED_VIOLATION;
  }
  if (ieq(name, name_len, bp, base_len)) {
    return X509_V_OK;
  }
  if (name_len > base_len && name[name_len - base_len - 1] == '.' &&
      iends_with(name, name_len, bp, base_len)) {
    return X509_V_OK;
  }
  return X509_V_ERR_PERMITTED_VIOLATION;
}

/* The base has three forms: a full mailbox, a host, or a host with a leading dot for its
   subdomains. Both name and base are checked for syntax before comparing, and either one failing
   gives an error instead of a mismatch, so nc_match stops with that error. */
static int nc_email(const ASN1_IA5STRING *eml, const ASN1_IA5STRING *base, int excluded) {
  const char *name = (const char *)eml->data;
  size_t name_len = (size_t)eml->length;
  const char *at = memchr(name, '@', name_len);
  /* Requires exactly one '@', so that there is only one way to split the address. */
  if (at == NULL || memchr(at + 1, '@', name_len - (size_t)(at + 1 - name)) != NULL) {
    return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  }
  const char *local = name;
  size_t local_len = (size_t)(at - name);
  const char *domain = at + 1;
  size_t domain_len = name_len - local_len - 1;
  drop_final_dot(domain, &domain_len);
  if (!valid_local(local, local_len) || !valid_host(domain, domain_len)) {
    return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  }

  const char *bp = (const char *)base->data;
  size_t base_len = (size_t)base->length;
  const char *bat = memchr(bp, '@', base_len);
  if (bat != NULL) {
    /* A full mailbox. */
    size_t blocal_len = (size_t)(bat - bp);
    const char *bdomain = bat + 1;
    size_t bdomain_len = base_len - blocal_len - 1;
    if (memchr(bdomain, '@', bdomain_len) != NULL) {
      return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
    }
    drop_final_dot(bdomain, &bdomain_len);
    if (!valid_local(bp, blocal_len) || !valid_host(bdomain, bdomain_len)) {
      return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
    }
    int local_ok = excluded ? ieq(local, local_len, bp, blocal_len)
                            : (local_len == blocal_len && memcmp(local, bp, local_len) == 0);
    if (!local_ok || !ieq(domain, domain_len, bdomain, bdomain_len)) {
      return X509_V_ERR_PERMITTED_VIOLATION;
    }
    return X509_V_OK;
  }
  drop_final_dot(bp, &base_len);
  const char *host = bp;
  size_t host_len = base_len;
  /* Only the syntax check looks past the leading dot; the comparison below uses bp with the dot in
     place. An empty base fails in valid_host, so bp[0] is there to read afterwards. */
  if (host_len > 0 && host[0] == '.') {
    host++;
    host_len--;
  }
  if (!valid_host(host, host_len)) {
    return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  }
  /* .example.com takes the domain mail.example.com but not example.com. Without the dot only that
     one host matches, unlike nc_dns, where subdomains match too. */
  if (bp[0] == '.') {
    return iends_with(domain, domain_len, bp, base_len) ? X509_V_OK
                                                        : X509_V_ERR_PERMITTED_VIOLATION;
  }
  return ieq(domain, domain_len, bp, base_len) ? X509_V_OK : X509_V_ERR_PERMITTED_VIOLATION;
}

static int nc_uri(const ASN1_IA5STRING *uri, const ASN1_IA5STRING *base) {
  const char *p = (const char *)uri->data;
  size_t len = (size_t)uri->length;
  const char *colon = memchr(p, ':', len);
  /* The count starts at the colon itself, so three bytes must remain before colon[1] and colon[2]
     are read. */
  if (colon == NULL || len - (size_t)(colon - p) < 3 || colon[1] != '/' || colon[2] != '/') {
    return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  }
  const char *auth = colon + 3;
  size_t auth_len = len - (size_t)(auth - p);
  /* A bracketed IPv6 literal contains colons, which would defeat the port search below, and it is
     no host name to compare. */
  if (auth_len > 0 && auth[0] == '[') {
    return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  }
  /* User information before the host is refused rather than guessed around. */
  for (size_t i = 0; i < auth_len; i++) {
    if (auth[i] == '#' || auth[i] == '/' || auth[i] == '?') {
      break;
    }
    if (auth[i] == '@') {
      return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
    }
  }
  const char *end = memchr(auth, ':', auth_len);
  if (end == NULL) {
    end = memchr(auth, '/', auth_len);
  }
  size_t host_len = end != NULL ? (size_t)(end - auth) : auth_len;
  if (host_len == 0) {
    return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  }
  drop_final_dot(auth, &host_len);
  if (host_len == 0) {
    return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  }
  for (size_t i = 0; i < host_len; i++) {
    if (!is_alnum((unsigned char)auth[i]) && auth[i] != '-' && auth[i] != '.') {
      return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
    }
  }
  const char *bp = (const char *)base->data;
  size_t base_len = (size_t)base->length;
  drop_final_dot(bp, &base_len);
  /* As for mail domains, a leading dot takes subdomains only and a base without one names a single
     host. */
  if (base_len > 0 && bp[0] == '.') {
    return iends_with(auth, host_len, bp, base_len) ? X509_V_OK
                                                    : X509_V_ERR_PERMITTED_VIOLATION;
  }
  return ieq(auth, host_len, bp, base_len) ? X509_V_OK : X509_V_ERR_PERMITTED_VIOLATION;
}

static int nc_ip(const ASN1_OCTET_STRING *ip, const ASN1_OCTET_STRING *base) {
  int hostlen = ip->length, baselen = base->length;
  if ((hostlen != 4 && hostlen != 16) || (baselen != 8 && baselen != 32)) {
    return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  }
  /* Mixed address families are a mismatch, not an error. With only IPv6 subtrees permitted, an
     IPv4 address therefore ends as a violation in nc_match. */
  if (baselen != hostlen * 2) {
    return X509_V_ERR_PERMITTED_VIOLATION;
  }
  const unsigned char *addr = base->data, *mask = base->data + hostlen;
  /* The mask must be leading ones only. */
  int seen_zero = 0;
  for (int i = 0; i < hostlen; i++) {
    for (int bit = 7; bit >= 0; bit--) {
      int one = (mask[i] >> bit) & 1;
      if (one && seen_zero) {
        return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
      }
      seen_zero |= !one;
    }
  }
  for (int i = 0; i < hostlen; i++) {
    if ((ip->data[i] & mask[i]) != (addr[i] & mask[i])) {
      return X509_V_ERR_PERMITTED_VIOLATION;
    }
  }
  return X509_V_OK;
}

/* A name lies in the subtree when the canonical encoding of base is a byte prefix of its own. An
   empty base has length 0 and matches every name. */
static int nc_dn(X509_NAME *nm, X509_NAME *base) {
  /* Bring both canonical encodings up to date. */
  if (i2d_X509_NAME(nm, NULL) < 0 || i2d_X509_NAME(base, NULL) < 0) {
    return X509_V_ERR_OUT_OF_MEM;
  }
  if (base->canon_enclen > nm->canon_enclen) {
    return X509_V_ERR_PERMITTED_VIOLATION;
  }
  if (base->canon_enclen > 0 &&
      memcmp(base->canon_enc, nm->canon_enc, (size_t)base->canon_enclen) != 0) {
    return X509_V_ERR_PERMITTED_VIOLATION;
  }
  return X509_V_OK;
}

/* Both names must have the same type, which nc_match ensures beforehand: the type of gen alone
   picks the union member read from base. */
static int nc_match_single(const GENERAL_NAME *gen, const GENERAL_NAME *base, int excluded) {
  switch (gen->type) {
    case GEN_DIRNAME:
      return nc_dn(gen->d.directoryName, base->d.directoryName);
    case GEN_DNS:
      return nc_dns(gen->d.dNSName, base->d.dNSName, excluded);
    case GEN_EMAIL:
      return nc_email(gen->d.rfc822Name, base->d.rfc822Name, excluded);
    case GEN_URI:
      return nc_uri(gen->d.uniformResourceIdentifier, base->d.uniformResourceIdentifier);
    case GEN_IPADD:
      return nc_ip(gen->d.iPAddress, base->d.iPAddress);
    default:
      return X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE;
  }
}

/* In the first loop match is 0 while no permitted subtree of this type has been seen, 1 when none
   has fitted yet and 2 once one fits. Only 1 is a violation, so a type without permitted entries
   is unrestricted. Excluded subtrees come second and override a permission. */
static int nc_match(const GENERAL_NAME *gen, const NAME_CONSTRAINTS *nc) {
  int match = 0;
  for (size_t i = 0; i < sk_GENERAL_SUBTREE_num(nc->permittedSubtrees); i++) {
    const GENERAL_SUBTREE *sub = sk_GENERAL_SUBTREE_value(nc->permittedSubtrees, i);
    if (gen->type != sub->base->type) {
      continue;
    }
    if (sub->minimum != NULL || sub->maximum != NULL) {
      return X509_V_ERR_SUBTREE_MINMAX;
    }
    /* One fit is enough, but the loop goes on so that later entries of this type are still refused
       if they carry a minimum or maximum. */
    if (match == 2) {
      continue;
    }
    if (match == 0) {
      match = 1;
    }
    int r = nc_match_single(gen, sub->base, 0);
    if (r == X509_V_OK) {
      match = 2;
    } else if (r != X509_V_ERR_PERMITTED_VIOLATION) {
      return r;
    }
  }
  if (match == 1) {
    return X509_V_ERR_PERMITTED_VIOLATION;
  }
  for (size_t i = 0; i < sk_GENERAL_SUBTREE_num(nc->excludedSubtrees); i++) {
    const GENERAL_SUBTREE *sub = sk_GENERAL_SUBTREE_value(nc->excludedSubtrees, i);
    if (gen->type != sub->base->type) {
      continue;
    }
    if (sub->minimum != NULL || sub->maximum != NULL) {
      return X509_V_ERR_SUBTREE_MINMAX;
    }
    int r = nc_match_single(gen, sub->base, 1);
    /* Here the meaning turns round: a match is the violation, and X509_V_ERR_PERMITTED_VIOLATION
       just means that this subtree does not apply. */
    if (r == X509_V_OK) {
      return X509_V_ERR_EXCLUDED_VIOLATION;
    }
    if (r != X509_V_ERR_PERMITTED_VIOLATION) {
      return r;
    }
  }
  return X509_V_OK;
}

/* Whether checking every name against every subtree stays within the cost bound. */
static int too_costly(size_t names, size_t subtrees) {
  /* Dividing avoids an overflowing product. With 1000 subtrees the quotient is 1048, so 1048 names
     pass and 1049 do not. */
  return subtrees != 0 && names > ((size_t)1 << 20) / subtrees;
}

/* Returns a verification code, not a boolean: X509_V_OK or the first failure met. The order is the
   whole subject as a directory name, then its email attributes, then the alternative names. */
int NAME_CONSTRAINTS_check(X509 *x, NAME_CONSTRAINTS *nc) {
  X509_NAME *nm = X509_get_subject_name(x);
  x509v3_cache_extensions(x);
  size_t name_count = X509_NAME_entry_count(nm);
  size_t alt_count = sk_GENERAL_NAME_num(x->altname);
  size_t permitted = sk_GENERAL_SUBTREE_num(nc->permittedSubtrees);
  size_t excluded = sk_GENERAL_SUBTREE_num(nc->excludedSubtrees);
  /* A sum smaller than one of its terms has wrapped, which would otherwise get a huge count past
     the cost bound. */
  if (name_count + alt_count < name_count || permitted + excluded < permitted ||
      too_costly(name_count + alt_count, permitted + excluded)) {
    return X509_V_ERR_UNSPECIFIED;
  }

  if (name_count > 0) {
    GENERAL_NAME gntmp;
    gntmp.type = GEN_DIRNAME;
    gntmp.d.directoryName = nm;
    int r = nc_match(&gntmp, nc);
    if (r != X509_V_OK) {
      return r;
    }
    /* Email attributes in the subject are held to the same subtrees as alternative names. Passing
       i back in resumes the search after the last hit, hence the start at -1. */
    gntmp.type = GEN_EMAIL;
    int i = -1;
    while ((i = X509_NAME_get_index_by_NID(nm, NID_emailAddress, i)) >= 0) {
      ASN1_STRING *email = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(nm, i));
      if (email->type != V_ASN1_IA5STRING) {
        return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
      }
      gntmp.d.rfc822Name = email;
      r = nc_match(&gntmp, nc);
      if (r != X509_V_OK) {
        return r;
      }
    }
  }
  for (size_t i = 0; i < alt_count; i++) {
    int r = nc_match(sk_GENERAL_NAME_value(x->altname, i), nc);
    if (r != X509_V_OK) {
      return r;
    }
  }
  return X509_V_OK;
}

/* Underscore is allowed here, though valid_host refuses it, so that such common names are still
   checked against the DNS subtrees. */
static int is_dns_char(unsigned char c) { return is_alnum(c) || c == '-' || c == '_'; }

/* Turns a common name into a DNS identifier. Returns a code; |*out| stays null when the name
 * does not look like a host name. */
static int cn2dnsid(const ASN1_STRING *cn, unsigned char **out, size_t *out_len) {
  *out = NULL;
  unsigned char *utf8;
  int len = ASN1_STRING_to_UTF8(&utf8, cn);
  if (len < 0) {
    return X509_V_ERR_OUT_OF_MEM;
  }
  size_t n = (size_t)len;
  /* Trailing NULs are dropped as padding, while one inside the name is refused below, since C
     string code would read the name as ending there. */
  while (n > 0 && utf8[n - 1] == '\0') {
    n--;
  }
  if (n == 0) {
    OPENSSL_free(utf8);
    return X509_V_OK;
  }
  if (memchr(utf8, '\0', n) != NULL) {
    OPENSSL_free(utf8);
    return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  }
  size_t start = 0;
  if (n >= 3 && utf8[0] == '*' && utf8[1] == '.') {
    start = 2;
  }
  int unusual = 0, dns_like = 1, separators = 0;
  if (n - start < 2) {
    dns_like = 0;
  }
  for (size_t i = start; dns_like && i < n; i++) {
    unsigned char c = utf8[i];
    if (c < 33 || c > 126) {
      unusual = 1;
    } else if (is_dns_char(c)) {
      /* fine */
    } else if (i > start && c == '.') {
      /* A dot counts as a separator only with a character other than a dot after it. A final dot
         is accepted once a separator has been seen, as in "a.b.". */
      if (i + 1 < n) {
        if (utf8[i + 1] == '.') {
          dns_like = 0;
        } else {
          separators++;
        }
      } else if (separators == 0) {
        dns_like = 0;
      }
    } else {
      dns_like = 0;
    }
  }
  /* A single label such as "localhost" has no separator and is taken as plain text, not as a DNS
     name. */
  if (!dns_like || separators == 0) {
    OPENSSL_free(utf8);
    return X509_V_OK;
  }
  if (unusual) {
    OPENSSL_free(utf8);
    return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  }
  *out = utf8;
  *out_len = n;
  return X509_V_OK;
}

static int has_dns_base(const STACK_OF(GENERAL_SUBTREE) *trees) {
  for (size_t i = 0; i < sk_GENERAL_SUBTREE_num(trees); i++) {
    if (sk_GENERAL_SUBTREE_value(trees, i)->base->type == GEN_DNS) {
      return 1;
    }
  }
  return 0;
}

int NAME_CONSTRAINTS_check_CN(X509 *x, NAME_CONSTRAINTS *nc) {
  /* Without a DNS subtree nothing could match, and leaving early also keeps cn2dnsid from refusing
     an odd common name that no constraint concerns. */
  if (!has_dns_base(nc->permittedSubtrees) && !has_dns_base(nc->excludedSubtrees)) {
    return X509_V_OK;
  }
  const X509_NAME *nm = X509_get_subject_name(x);
  int i = -1;
  while ((i = X509_NAME_get_index_by_NID(nm, NID_commonName, i)) >= 0) {
    const ASN1_STRING *cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(nm, i));
    unsigned char *id;
    size_t id_len;
    int r = cn2dnsid(cn, &id, &id_len);
    if (r != X509_V_OK) {
      return r;
    }
    if (id == NULL) {
      continue;
    }
    /* A stack string that borrows id, so id may be freed only after nc_match has returned. */
    ASN1_IA5STRING stmp;
    memset(&stmp, 0, sizeof(stmp));
    stmp.type = V_ASN1_IA5STRING;
    stmp.data = id;
    stmp.length = (int)id_len;
    GENERAL_NAME gntmp;
    gntmp.type = GEN_DNS;
    gntmp.d.dNSName = &stmp;
    r = nc_match(&gntmp, nc);
    OPENSSL_free(id);
    if (r != X509_V_OK) {
      return r;
    }
  }
  return X509_V_OK;
}
