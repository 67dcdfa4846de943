/* Name/value lists, and matching a certificate against an expected host name, e-mail address or
 * IP address, with the address text parsers those checks and the configuration readers share. */
#include <string.h>

#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* Checks on a certificate enter through the X509_check functions, which reject malformed input
   with -2 and hand over to do_x509_check. That picks a comparison function for the kind of name,
   tries the subjectAltName entries and may then fall back to subject attributes, giving 1 for a
   match, 0 for none and -1 for an internal failure. Address text becomes 4 or 16 bytes in
   x509v3_a2i_ipadd, which serves both the IP check and the a2i functions. The list builders rest
   on X509V3_add_value, which copies its strings, so callers keep their own. Collected e-mail and
   OCSP strings form a duplicate-free list that X509_email_free releases. */
int X509V3_add_value(const char *name, const char *value, STACK_OF(CONF_VALUE) **extlist) {
  CONF_VALUE *vtmp = NULL;
  char *tname = NULL, *tvalue = NULL;
  int extlist_was_null = *extlist == NULL;
  if (name != NULL && (tname = OPENSSL_strdup(name)) == NULL) {
    goto err;
  }
  if (value != NULL && (tvalue = OPENSSL_strdup(value)) == NULL) {
    goto err;
  }
  if ((vtmp = CONF_VALUE_new()) == NULL) {
    goto err;
  }
  /* The list is created only after the copies and the entry exist, so an earlier failure leaves
     the caller's null pointer as it was. */
  if (*extlist == NULL && (*extlist = sk_CONF_VALUE_new_null()) == NULL) {
    goto err;
  }
  vtmp->section = NULL;
  vtmp->name = tname;
  vtmp->value = tvalue;
  if (!sk_CONF_VALUE_push(*extlist, vtmp)) {
    goto err;
  }
  return 1;

err:
  /* Only a list created by this call is dropped. At this point it is still empty, since a push
     that succeeds returns above; a list the caller brought along keeps its earlier entries. */
  if (extlist_was_null) {
    sk_CONF_VALUE_free(*extlist);
    *extlist = NULL;
  }
  /* The strings are freed through tname and tvalue, not through the entry, so a plain free of the
     entry avoids a double free after a failed push. */
  OPENSSL_free(vtmp);
  OPENSSL_free(tname);
  OPENSSL_free(tvalue);
  return 0;
}

/* Frees the entry with its three strings, so each must be null or separately allocated.
   X509V3_parse_list also passes this function to pop_free to discard a half-built list. */
void X509V3_conf_free(CONF_VALUE *conf) {
  if (conf == NULL) {
    return;
  }
  OPENSSL_free(conf->name);
  OPENSSL_free(conf->value);
  OPENSSL_free(conf->section);
  OPENSSL_free(conf);
}

/* Internal flag: the checked name begins with '.', so any subdomain of it matches. */
#define DOT_SUBDOMAINS 0x8000

/* The pattern is the text from the certificate and the subject is the name the caller expects.
   Both are counted by length, as certificate text may contain zero bytes; the result is nonzero
   for a match. */
typedef int (*equal_fn)(const unsigned char *pattern, size_t pattern_len,
                        const unsigned char *subject, size_t subject_len, unsigned flags);

/* Folds only A to Z and ignores the locale, so bytes of 0x80 and above compare exactly. */
static int ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

/* Compares with ASCII case folding; a NUL in the pattern never matches. */
static int equal_nocase_bytes(const unsigned char *pattern, const unsigned char *subject,
                              size_t len) {
  for (size_t i = 0; i < len; i++) {
    if (pattern[i] == '\0' || ascii_lower(pattern[i]) != ascii_lower(subject[i])) {
      return 0;
    }
  }
  return 1;
}

static int equal_nocase(const unsigned char *pattern, size_t pattern_len,
                        const unsigned char *subject, size_t subject_len, unsigned flags) {
  if (flags & DOT_SUBDOMAINS) {
    /* Skip leading labels of the certificate's name so that its tail lines up with the
     * checked domain. */
    const unsigned char *p = pattern;
    size_t len = pattern_len;
    while (len > subject_len) {
      if (*p == '\0') {
        break;
      }
      /* Stopping at the first dot leaves the lengths unequal when more than one label would be
         skipped: "x.y.a.b" stops with 6 bytes left against the 4 of ".a.b", so the comparison
         fails. */
      if ((flags & X509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS) && *p == '.') {
        break;
      }
      p++;
      len--;
    }
    /* The shortened view is taken only when the tail lines up exactly. After an early stop the
       original lengths remain and the check below rejects the pair. */
    if (len == subject_len) {
      pattern = p;
      pattern_len = len;
    }
  }
  if (pattern_len != subject_len) {
    return 0;
  }
  return equal_nocase_bytes(pattern, subject, pattern_len);
}

static int equal_email(const unsigned char *a, size_t a_len, const unsigned char *b,
                       size_t b_len, unsigned flags) {
  (void)flags;
  if (a_len != b_len) {
    return 0;
  }
  /* The domain after the last '@' is case-insensitive; the local part is exact. */
  size_t i = a_len;
  /* Scans from the end, so the last '@' in either string decides the split. If only one string has
     it at that position, the comparison of the tails fails on its first byte. */
  while (i > 0) {
    i--;
    if (a[i] == '@' || b[i] == '@') {
      if (!equal_nocase(a + i, a_len - i, b + i, a_len - i, 0)) {
        return 0;
      }
      break;
    }
  }
  /* Zero means there was no '@', or that it is the very first byte; the whole string is then
     compared exactly. Otherwise i is the length of the local part. */
  if (i == 0) {
    i = a_len;
  }
  return memcmp(a, b, i) == 0;
}

/* Compares a name against a pattern whose first label is a lone '*'. */
static int wildcard_match(const unsigned char *suffix, size_t suffix_len,
                          const unsigned char *subject, size_t subject_len) {
  /* The star must stand for at least one byte. With the pattern "*.a.b" the suffix is ".a.b", 4
     bytes, so a subject shorter than 5 bytes such as "a.b" fails here, which also keeps the tail
     pointer inside the subject. */
  if (subject_len < suffix_len + 1) {
    return 0;
  }
  const unsigned char *tail = subject + subject_len - suffix_len;
  if (!equal_nocase_bytes(suffix, tail, suffix_len)) {
    return 0;
  }
  /* A NUL in the name never matches either. */
  for (size_t i = 0; i < suffix_len; i++) {
    if (tail[i] == '\0') {
      return 0;
    }
  }
  size_t star_len = subject_len - suffix_len;
  /* A checked name that itself starts with a literal star label matches the same wildcard,
     although '*' is not among the characters accepted below. */
  if (star_len == 1 && subject[0] == '*') {
    return 1;
  }
  for (size_t i = 0; i < star_len; i++) {
    unsigned char c = subject[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '-')) {
      return 0;
    }
  }
  return 1;
}

/* Bits of the scan state in valid_star: at the first byte of a label, inside a label that begins
   with "xn--", and just after a hyphen. */
#define LABEL_START 1
#define LABEL_IDNA 2
#define LABEL_HYPHEN 4

/* The position of a usable wildcard in the pattern, or null: it must be the whole first label,
 * not an internationalised label, with at least two more labels after it. */
static const unsigned char *valid_star(const unsigned char *p, size_t len) {
  const unsigned char *star = NULL;
  int state = LABEL_START;
  int dots = 0;
  for (size_t i = 0; i < len; i++) {
    unsigned char c = p[i];
    if (c == '*') {
      int at_end = i == len - 1;
      if (star != NULL || (state & LABEL_IDNA) || dots != 0 || !(state & LABEL_START) ||
          (!at_end && p[i + 1] != '.')) {
        return NULL;
      }
      star = &p[i];
      state &= ~LABEL_START;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      /* The length test keeps the four-byte prefix comparison within the pattern, which need not
         be zero-terminated. */
      if ((state & LABEL_START) && len - i >= 4 && OPENSSL_strncasecmp((const char *)&p[i],
                                                                       "xn--", 4) == 0) {
        state |= LABEL_IDNA;
      }
      state &= ~(LABEL_HYPHEN | LABEL_START);
    } else if (c == '.') {
      /* A dot may not follow another dot, begin the name or come right after a hyphen, so empty
         labels and labels ending in '-' are refused. */
      if (state & (LABEL_HYPHEN | LABEL_START)) {
        return NULL;
      }
      /* Assigning instead of setting a bit also clears LABEL_IDNA, which holds for one label only. */
      state = LABEL_START;
      dots++;
    } else if (c == '-') {
      if (state & LABEL_START) {
        return NULL;
      }
      state |= LABEL_HYPHEN;
    } else {
      return NULL;
    }
  }
  /* The loop checks a label's ending only when it meets a dot, so the last label is checked here;
     a trailing dot leaves LABEL_START set and is refused. */
  if ((state & (LABEL_START | LABEL_HYPHEN)) || dots < 2) {
    return NULL;
  }
  return star;
}

static int equal_wildcard(const unsigned char *pattern, size_t pattern_len,
                          const unsigned char *subject, size_t subject_len, unsigned flags) {
  const unsigned char *star = NULL;
  /* A checked name with a leading dot asks for subdomains and must go through the tail matching in
     equal_nocase, so wildcard handling is bypassed for it. */
  if (!(subject_len > 1 && subject[0] == '.') && pattern_len > 0) {
    star = valid_star(pattern, pattern_len);
  }
  if (star == NULL) {
    return equal_nocase(pattern, pattern_len, subject, subject_len, flags);
  }
  /* valid_star accepts a star only at index 0, so star + 1 is the second byte of the pattern and
     the suffix is one byte shorter than the whole. */
  return wildcard_match(star + 1, pattern_len - 1, subject, subject_len);
}

/* Exact comparison used for IP addresses. The length test comes first, so a 4-byte address never
   matches a 16-byte one and the comparison stays within both buffers. */
static int equal_case(const unsigned char *a, size_t a_len, const unsigned char *b,
                      size_t b_len, unsigned flags) {
  (void)flags;
  return a_len == b_len && CRYPTO_memcmp(a, b, a_len) == 0;
}

/* Compares one certificate string; a match stores a copy when the caller asked for the peer
 * name. */
static int do_check_string(const ASN1_STRING *a, int cmp_type, equal_fn equal, unsigned flags,
                           const char *b, size_t blen, char **peername) {
  if (a->data == NULL || a->length == 0) {
    return 0;
  }
  /* An entry whose ASN.1 type is not the one expected for this kind of name is treated as no
     match, not as an error. */
  if (cmp_type != ASN1_STRING_type(a)) {
    return 0;
  }
  int rv = equal(a->data, (size_t)a->length, (const unsigned char *)b, blen, flags);
  if (rv > 0 && peername != NULL) {
    *peername = OPENSSL_strndup((const char *)a->data, (size_t)a->length);
    /* A failed copy turns a match into -1, which is nonzero and so also ends the caller's loop
       over the names. */
    if (*peername == NULL) {
      return -1;
    }
  }
  return rv;
}

/* The flags steer two stages, subjectAltName first and subject attributes second. The first
   nonzero result of either stage ends the search, whether it is a match or a failure. */
static int do_x509_check(X509 *x, const char *chk, size_t chklen, unsigned flags, int check_type,
                         char **peername) {
  int cnid = NID_undef;
  int alt_type;
  equal_fn equal;
  /* The bit is internal, so a value passed in by the caller is cleared and set again only for a
     host name with a leading dot. */
  flags &= ~(unsigned)DOT_SUBDOMAINS;
  if (check_type == GEN_EMAIL) {
    cnid = NID_emailAddress;
    alt_type = V_ASN1_IA5STRING;
    equal = equal_email;
  } else if (check_type == GEN_DNS) {
    cnid = NID_commonName;
    if (chklen > 1 && chk[0] == '.') {
      flags |= DOT_SUBDOMAINS;
    }
    alt_type = V_ASN1_IA5STRING;
    equal = (flags & X509_CHECK_FLAG_NO_WILDCARDS) ? equal_nocase : equal_wildcard;
  } else {
    /* For an IP address cnid stays NID_undef, so the subject is never consulted for it. */
    alt_type = V_ASN1_OCTET_STRING;
    equal = equal_case;
  }

  GENERAL_NAMES *gens = X509_get_ext_d2i(x, NID_subjectAltName, NULL, NULL);
  if (gens != NULL) {
    int saw_type = 0;
    int rv = 0;
    for (size_t i = 0; i < sk_GENERAL_NAME_num(gens); i++) {
      const GENERAL_NAME *gen = sk_GENERAL_NAME_value(gens, i);
      if (gen->type != check_type) {
        continue;
      }
      saw_type = 1;
      /* The members of d are pointers to the same string structure for the three kinds handled
         here, so d.ia5 also reaches the octet string of an IP address. */
      rv = do_check_string(gen->d.ia5, alt_type, equal, flags, chk, chklen, peername);
      if (rv != 0) {
        break;
      }
    }
    GENERAL_NAMES_free(gens);
    if (rv != 0) {
      return rv;
    }
    /* One alternative name of the requested kind is enough to make the subject irrelevant by
       default, even if it did not match. A certificate that lists only IP addresses there still
       has its common name tried for a host check. */
    if (saw_type && !(flags & X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT)) {
      return 0;
    }
  }

  if (cnid == NID_undef || (flags & X509_CHECK_FLAG_NEVER_CHECK_SUBJECT)) {
    return 0;
  }
  const X509_NAME *name = X509_get_subject_name(x);
  int j = -1;
  /* Passing the previous index continues the search after it, so repeated attributes are each
     tried until one matches. */
  while ((j = X509_NAME_get_index_by_NID(name, cnid, j)) >= 0) {
    const ASN1_STRING *str = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, j));
    if (str->data == NULL || str->length == 0) {
      continue;
    }
    unsigned char *utf8;
    /* Subject attributes come in several string types, so they are converted to UTF-8 first; the
       buffer belongs to this function and is freed before the result is looked at. */
    int len = ASN1_STRING_to_UTF8(&utf8, str);
    if (len < 0) {
      return -1;
    }
    int rv = equal(utf8, (size_t)len, (const unsigned char *)chk, chklen, flags);
    if (rv > 0 && peername != NULL) {
      *peername = OPENSSL_strndup((const char *)utf8, (size_t)len);
      if (*peername == NULL) {
        rv = -1;
      }
    }
    OPENSSL_free(utf8);
    if (rv != 0) {
      return rv;
    }
  }
  return 0;
}

int X509_check_host(X509 *x, const char *chk, size_t chklen, unsigned int flags,
                    char **peername) {
  if (chk == NULL) {
    return -2;
  }
  /* A length of zero means the text is zero-terminated and is to be measured. With an explicit
     length an embedded zero byte is refused, as it could make the name read differently elsewhere. */
  if (chklen == 0) {
    chklen = strlen(chk);
  } else if (memchr(chk, '\0', chklen) != NULL) {
    return -2;
  }
  return do_x509_check(x, chk, chklen, flags, GEN_DNS, peername);
}

int X509_check_email(X509 *x, const char *chk, size_t chklen, unsigned int flags) {
  if (chk == NULL) {
    return -2;
  }
  if (chklen == 0) {
    chklen = strlen(chk);
  } else if (memchr(chk, '\0', chklen) != NULL) {
    return -2;
  }
  return do_x509_check(x, chk, chklen, flags, GEN_EMAIL, NULL);
}

/* Takes the address as raw bytes in network order, where zero is a legal value, so there is no
   search for zero bytes and no measuring of the length. */
int X509_check_ip(X509 *x, const unsigned char *chk, size_t chklen, unsigned int flags) {
  if (chk == NULL) {
    return -2;
  }
  return do_x509_check(x, (const char *)chk, chklen, flags, GEN_IPADD, NULL);
}

int X509_check_ip_asc(X509 *x, const char *ipasc, unsigned int flags) {
  unsigned char ipout[16];
  if (ipasc == NULL) {
    return -2;
  }
  int iplen = x509v3_a2i_ipadd(ipout, ipasc);
  /* Text that is not an address is reported as bad input, distinct from the 0 that means no match. */
  if (iplen == 0) {
    return -2;
  }
  return do_x509_check(x, (const char *)ipout, (size_t)iplen, flags, GEN_IPADD, NULL);
}

/* Address text. */

/* Reads a decimal number 0 to 255 without leading zeros; the number of bytes read, or 0. */
static size_t read_octet(const char *in, size_t len, unsigned char *out) {
  size_t i = 0;
  unsigned v = 0;
  while (i < len && in[i] >= '0' && in[i] <= '9') {
    /* A further digit while the value is still zero means the number began with 0, so "0" is read
       but "01" is refused. */
    if (i > 0 && v == 0) {
      return 0; /* a leading zero */
    }
    v = v * 10 + (unsigned)(in[i] - '0');
    /* Checked after each digit, so v stays at or below 255 between rounds and the multiplication
       cannot overflow however long the text is. */
    if (v > 255) {
      return 0;
    }
    i++;
  }
  if (i == 0) {
    return 0;
  }
  *out = (unsigned char)v;
  return i;
}

/* Needs exactly four numbers and three dots, and the closing comparison refuses trailing text. On
   failure some bytes of v4 may already be written, so the output counts only when the result is
   nonzero. */
static int ipv4_from_asc(unsigned char v4[4], const char *in, size_t len) {
  size_t pos = 0;
  for (int i = 0; i < 4; i++) {
    if (i > 0) {
      if (pos >= len || in[pos] != '.') {
        return 0;
      }
      pos++;
    }
    size_t n = read_octet(in + pos, len - pos, &v4[i]);
    if (n == 0) {
      return 0;
    }
    pos += n;
  }
  return pos == len;
}

/* State carried between the callbacks for one address: tmp packs the bytes read so far without a
   gap, total counts them, zero_pos is the offset where "::" stood or -1, and zero_cnt is the
   number of empty pieces. */
typedef struct {
  unsigned char tmp[16];
  int total;
  int zero_pos;
  int zero_cnt;
} IPV6_STAT;

static int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

/* Called once for each piece between colons; returning 0 makes the whole parse fail. Since total
   grows by 2 or 4, it is even, and a group written below 16 always has room for its two bytes. */
static int ipv6_cb(const char *elem, size_t len, void *usr) {
  IPV6_STAT *s = usr;
  if (s->total == 16) {
    return 0;
  }
  if (len == 0) {
    /* The zero run: one position only, at most three empty pieces. */
    if (s->zero_pos == -1) {
      s->zero_pos = s->total;
    } else if (s->zero_pos != s->total) {
      return 0;
    }
    if (s->zero_cnt >= 3) {
      return 0;
    }
    s->zero_cnt++;
    return 1;
  }
  if (len > 4) {
    /* Only a final dotted quad may be longer, and only with room for it. */
    if (s->total > 12 || memchr(elem, '\0', len) != NULL) {
      return 0;
    }
    if (!ipv4_from_asc(s->tmp + s->total, elem, len)) {
      return 0;
    }
    s->total += 4;
    return 1;
  }
  unsigned v = 0;
  for (size_t i = 0; i < len; i++) {
    int h = hex_value(elem[i]);
    if (h < 0) {
      return 0;
    }
    /* At most four digits reach this loop, so the value fits in 16 bits, and shorter groups are
       padded with leading zeros: "1" becomes 00 01. */
    v = v << 4 | (unsigned)h;
  }
  s->tmp[s->total] = (unsigned char)(v >> 8);
  s->tmp[s->total + 1] = (unsigned char)v;
  s->total += 2;
  return 1;
}

/* Whether a dotted quad has been read: it must end the text. */
static int ipv6_from_asc(unsigned char v6[16], const char *in) {
  IPV6_STAT s;
  memset(&s, 0, sizeof(s));
  s.zero_pos = -1;
  /* Pieces are kept as the text has them, so an empty piece stands for the zero run. */
  if (!CONF_parse_list(in, ':', 0, ipv6_cb, &s)) {
    return 0;
  }
  /* A dotted quad is allowed only as the last piece. */
  const char *last_colon = strrchr(in, ':');
  if (strchr(in, '.') != NULL && (last_colon == NULL || strchr(last_colon, '.') == NULL)) {
    return 0;
  }
  if (s.zero_pos == -1) {
    if (s.total != 16) {
      return 0;
    }
  } else {
    /* The run must stand for at least one group, so it is refused when the written groups already
       fill all 16 bytes. */
    if (s.total == 16) {
      return 0;
    }
    if (s.zero_cnt > 3) {
      return 0;
    }
    /* The number of empty pieces shows where the run stands. Three come from "::" alone, which
       must have no other bytes; ":::1" also gives three but has two bytes and fails. */
    if (s.zero_cnt == 3) {
      if (s.total > 0) {
        return 0;
      }
    } else if (s.zero_cnt == 2) {
      if (s.zero_pos != 0 && s.zero_pos != s.total) {
        return 0;
      }
    } else {
      /* One empty piece is a run between groups, as in "1::2". At an edge it is a single stray
         colon, as in ":1" or "1:", and is refused. */
      if (s.zero_pos == 0 || s.zero_pos == s.total) {
        return 0;
      }
    }
  }
  /* Opens the gap at zero_pos. For "1::2" total is 4 and zero_pos 2: two bytes are copied, twelve
     zeros follow at offset 2, and the remaining two bytes land at offset 14. */
  if (s.zero_pos >= 0) {
    memcpy(v6, s.tmp, (size_t)s.zero_pos);
    memset(v6 + s.zero_pos, 0, (size_t)(16 - s.total));
    memcpy(v6 + s.zero_pos + 16 - s.total, s.tmp + s.zero_pos, (size_t)(s.total - s.zero_pos));
  } else {
    memcpy(v6, s.tmp, 16);
  }
  return 1;
}

/* Any colon selects the IPv6 reader. The result is the number of bytes written, or 0 on failure,
   when the content of out must not be used. */
int x509v3_a2i_ipadd(unsigned char out[16], const char *ipasc) {
  if (strchr(ipasc, ':') != NULL) {
    return ipv6_from_asc(out, ipasc) ? 16 : 0;
  }
  return ipv4_from_asc(out, ipasc, strlen(ipasc)) ? 4 : 0;
}

ASN1_OCTET_STRING *a2i_IPADDRESS(const char *ipasc) {
  unsigned char ipout[16];
  int iplen = x509v3_a2i_ipadd(ipout, ipasc);
  if (iplen == 0) {
    return NULL;
  }
  ASN1_OCTET_STRING *ret = ASN1_OCTET_STRING_new();
  if (ret == NULL || !ASN1_OCTET_STRING_set(ret, ipout, iplen)) {
    ASN1_OCTET_STRING_free(ret);
    return NULL;
  }
  return ret;
}

ASN1_OCTET_STRING *a2i_IPADDRESS_NC(const char *ipasc) {
  const char *slash = strchr(ipasc, '/');
  if (slash == NULL) {
    return NULL;
  }
  char *addr = OPENSSL_strndup(ipasc, (size_t)(slash - ipasc));
  if (addr == NULL) {
    return NULL;
  }
  /* Large enough for two IPv6 values, and also for an IPv4 address followed by an IPv6 mask, which
     is written before the length comparison refuses it. */
  unsigned char ipout[32];
  int len1 = x509v3_a2i_ipadd(ipout, addr);
  OPENSSL_free(addr);
  if (len1 == 0) {
    return NULL;
  }
  int len2 = x509v3_a2i_ipadd(ipout + len1, slash + 1);
  if (len2 != len1) {
    return NULL;
  }
  ASN1_OCTET_STRING *ret = ASN1_OCTET_STRING_new();
  if (ret == NULL || !ASN1_OCTET_STRING_set(ret, ipout, len1 + len2)) {
    ASN1_OCTET_STRING_free(ret);
    return NULL;
  }
  return ret;
}

/* Value lists and the text forms of their values. */

static int add_value_len(const char *name, const char *value, size_t len,
                         STACK_OF(CONF_VALUE) **extlist) {
  /* List values are zero-terminated strings, so an embedded zero byte would silently cut the value
     short; it is refused instead. */
  if (memchr(value, '\0', len) != NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_VALUE);
    return 0;
  }
  /* The source is counted by length and may lack a terminator, so a terminated copy is made.
     X509V3_add_value copies once more, which is why this one is freed either way. */
  char *copy = OPENSSL_strndup(value, len);
  if (copy == NULL) {
    return 0;
  }
  int ok = X509V3_add_value(name, copy, extlist);
  OPENSSL_free(copy);
  return ok;
}

int x509v3_add_value_asn1_string(const char *name, const ASN1_STRING *value,
                                 STACK_OF(CONF_VALUE) **extlist) {
  return add_value_len(name, (const char *)value->data, (size_t)value->length, extlist);
}

int X509V3_add_value_bool(const char *name, int asn1_bool, STACK_OF(CONF_VALUE) **extlist) {
  return X509V3_add_value(name, asn1_bool ? "TRUE" : "FALSE", extlist);
}

/* Decimal below 128 bits; hexadecimal for anything larger, so huge serials stay readable. */
static char *bignum_to_string(const BIGNUM *bn) {
  if (BN_num_bits(bn) < 128) {
    return BN_bn2dec(bn);
  }
  char *hex = BN_bn2hex(bn);
  if (hex == NULL) {
    return NULL;
  }
  int neg = hex[0] == '-';
  /* Room for the digits, "0x", an optional minus sign and the terminator. For "-AB" this is 3 - 1
     + 4 = 6 bytes, exactly what "-0xAB" needs. */
  size_t len = strlen(hex) - (size_t)neg + 4;
  char *ret = OPENSSL_malloc(len);
  if (ret != NULL) {
    snprintf(ret, len, "%s0x%s", neg ? "-" : "", hex + neg);
  }
  OPENSSL_free(hex);
  return ret;
}

/* The returned text is allocated and belongs to the caller. Null comes back for a null integer as
   well as for a failed conversion. */
char *i2s_ASN1_INTEGER(const X509V3_EXT_METHOD *method, const ASN1_INTEGER *aint) {
  (void)method;
  if (aint == NULL) {
    return NULL;
  }
  BIGNUM *bn = ASN1_INTEGER_to_BN(aint, NULL);
  char *ret = bn != NULL ? bignum_to_string(bn) : NULL;
  BN_free(bn);
  return ret;
}

char *i2s_ASN1_ENUMERATED(const X509V3_EXT_METHOD *method, const ASN1_ENUMERATED *aint) {
  (void)method;
  if (aint == NULL) {
    return NULL;
  }
  BIGNUM *bn = ASN1_ENUMERATED_to_BN(aint, NULL);
  char *ret = bn != NULL ? bignum_to_string(bn) : NULL;
  BN_free(bn);
  return ret;
}

int X509V3_add_value_int(const char *name, const ASN1_INTEGER *aint,
                         STACK_OF(CONF_VALUE) **extlist) {
  /* An absent integer counts as success and adds no entry, so optional fields can be passed
     straight through. */
  if (aint == NULL) {
    return 1;
  }
  char *text = i2s_ASN1_INTEGER(NULL, aint);
  if (text == NULL) {
    return 0;
  }
  int ok = X509V3_add_value(name, text, extlist);
  OPENSSL_free(text);
  return ok;
}

ASN1_INTEGER *s2i_ASN1_INTEGER(const X509V3_EXT_METHOD *method, const char *value) {
  (void)method;
  if (value == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_NULL_VALUE);
    return NULL;
  }
  int neg = 0;
  /* The sign is taken off first so that the "0x" prefix is recognised after it, as in "-0x1F". */
  if (value[0] == '-') {
    neg = 1;
    value++;
  }
  BIGNUM *bn = NULL;
  int consumed;
  if (value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    value += 2;
    consumed = BN_hex2bn(&bn, value);
  } else {
    /* A bound on the text keeps the quadratic decimal conversion cheap. */
    if (strlen(value) > 8192) {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_NUMBER);
      return NULL;
    }
    consumed = BN_dec2bn(&bn, value);
  }
  /* The converters stop at the first character that is not a digit, so leftover text such as the
     "z" in "12z" shows up as a nonzero byte at the stop position. */
  if (consumed == 0 || value[consumed] != '\0') {
    BN_free(bn);
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_BN_DEC2BN_ERROR);
    return NULL;
  }
  /* Zero has no negative form in an ASN.1 INTEGER, so "-0" is read as plain zero. */
  if (neg && BN_is_zero(bn)) {
    neg = 0;
  }
  BN_set_negative(bn, neg);
  ASN1_INTEGER *aint = BN_to_ASN1_INTEGER(bn, NULL);
  BN_free(bn);
  if (aint == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_BN_TO_ASN1_INTEGER_ERROR);
  }
  return aint;
}

int X509V3_bool_from_string(const char *str, ASN1_BOOLEAN *out_bool) {
  static const char *const kTrue[] = {"TRUE", "true", "Y", "y", "YES", "yes"};
  static const char *const kFalse[] = {"FALSE", "false", "N", "n", "NO", "no"};
  /* One index walks both tables, so they must keep the same number of entries. Only the listed
     spellings count: "True" matches neither and is an error. */
  for (size_t i = 0; i < sizeof(kTrue) / sizeof(kTrue[0]); i++) {
    if (strcmp(str, kTrue[i]) == 0) {
      *out_bool = 0xff;
      return 1;
    }
    if (strcmp(str, kFalse[i]) == 0) {
      *out_bool = 0;
      return 1;
    }
  }
  OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_BOOLEAN_STRING);
  return 0;
}

/* Attaches the entry to the error already queued, so it must run after the error is raised. Null
   fields are replaced by empty strings. */
static void add_conf_error_data(const CONF_VALUE *value) {
  ERR_add_error_data(6, "section:", value->section != NULL ? value->section : "", ",name:",
                     value->name != NULL ? value->name : "", ",value:",
                     value->value != NULL ? value->value : "");
}

int X509V3_get_value_bool(const CONF_VALUE *value, ASN1_BOOLEAN *out_bool) {
  /* A name without a value has a null value, which must not reach strcmp in
     X509V3_bool_from_string. */
  if (value->value == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_BOOLEAN_STRING);
  } else if (X509V3_bool_from_string(value->value, out_bool)) {
    return 1;
  }
  add_conf_error_data(value);
  return 0;
}

int X509V3_get_value_int(const CONF_VALUE *value, ASN1_INTEGER **aint) {
  ASN1_INTEGER *itmp = s2i_ASN1_INTEGER(NULL, value->value);
  if (itmp == NULL) {
    add_conf_error_data(value);
    return 0;
  }
  /* The old integer is released only once the new one exists, so on failure the caller's value
     stays intact. The pointer must therefore be null or hold an integer this function may free. */
  ASN1_INTEGER_free(*aint);
  *aint = itmp;
  return 1;
}

static int is_trim_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/* Trims white space at both ends, in place; null for an empty result. */
static char *strip_spaces(char *name) {
  while (*name != '\0' && is_trim_space(*name)) {
    name++;
  }
  if (*name == '\0') {
    return NULL;
  }
  char *end = name + strlen(name) - 1;
  while (end != name && is_trim_space(*end)) {
    end--;
  }
  end[1] = '\0';
  return name;
}

/* Splits text of the form name:value,name in a private copy, writing terminators over the
   separators. "a:b:c,d" gives a with the value "b:c", since a colon inside a value is ordinary
   text, and d with a null value. Empty names or values, including those left by a trailing comma
   or an empty line, make the whole call return null. */
STACK_OF(CONF_VALUE) *X509V3_parse_list(const char *line) {
  STACK_OF(CONF_VALUE) *values = NULL;
  char *linebuf = OPENSSL_strdup(line);
  if (linebuf == NULL) {
    return NULL;
  }
  enum { NAME, VALUE } state = NAME;
  char *ntmp = NULL, *vtmp;
  char *q = linebuf;
  char *p;
  /* Reading stops at the first line break, so anything after it is ignored. */
  for (p = linebuf; *p != '\0' && *p != '\r' && *p != '\n'; p++) {
    char c = *p;
    if (state == NAME) {
      if (c == ':' || c == ',') {
        *p = '\0';
        ntmp = strip_spaces(q);
        if (ntmp == NULL) {
          OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_NULL_NAME);
          goto err;
        }
        /* q marks the start of the next piece and moves past the separator only after the finished
           piece has been trimmed. */
        q = p + 1;
        if (c == ':') {
          state = VALUE;
        } else if (!X509V3_add_value(ntmp, NULL, &values)) {
          goto err;
        }
      }
    } else if (c == ',') {
      *p = '\0';
      vtmp = strip_spaces(q);
      if (vtmp == NULL) {
        OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_NULL_VALUE);
        goto err;
      }
      if (!X509V3_add_value(ntmp, vtmp, &values)) {
        goto err;
      }
      ntmp = NULL;
      q = p + 1;
      state = NAME;
    }
  }
  *p = '\0';
  /* The last item has no separator after it, so it is added here according to the state the loop
     ended in. */
  if (state == VALUE) {
    vtmp = strip_spaces(q);
    if (vtmp == NULL) {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_NULL_VALUE);
      goto err;
    }
    if (!X509V3_add_value(ntmp, vtmp, &values)) {
      goto err;
    }
  } else {
    ntmp = strip_spaces(q);
    if (ntmp == NULL) {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_NULL_NAME);
      goto err;
    }
    if (!X509V3_add_value(ntmp, NULL, &values)) {
      goto err;
    }
  }
  OPENSSL_free(linebuf);
  return values;

err:
  OPENSSL_free(linebuf);
  sk_CONF_VALUE_pop_free(values, X509V3_conf_free);
  return NULL;
}

char *x509v3_bytes_to_hex(const uint8_t *in, size_t len) {
  static const char kHex[] = "0123456789ABCDEF";
  /* Two digits for each byte, a colon between neighbours and the terminator come to exactly 3
     bytes per input byte: three bytes need 6 + 2 + 1 = 9. Empty input still needs one byte for the
     terminator. */
  size_t out_len = len == 0 ? 1 : len * 3;
  char *out = OPENSSL_malloc(out_len);
  if (out == NULL) {
    return NULL;
  }
  char *q = out;
  for (size_t i = 0; i < len; i++) {
    if (i > 0) {
      *q++ = ':';
    }
    *q++ = kHex[in[i] >> 4];
    *q++ = kHex[in[i] & 0xf];
  }
  *q = '\0';
  return out;
}

/* Reads pairs of digits and skips colons between pairs, so "0A:1B" and "0A1B" give the same two
   bytes. A colon within a pair is an illegal digit. The caller frees the buffer, and len is set
   only on success. */
uint8_t *x509v3_hex_to_bytes(const char *str, size_t *len) {
  if (str == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_NULL_ARGUMENT);
    return NULL;
  }
  /* Each output byte uses up two characters, so half the length is enough; the extra byte keeps
     the request above zero for an empty string. */
  uint8_t *hexbuf = OPENSSL_malloc(strlen(str) / 2 + 1);
  if (hexbuf == NULL) {
    return NULL;
  }
  uint8_t *q = hexbuf;
  for (const char *p = str; *p != '\0';) {
    if (*p == ':') {
      p++;
      continue;
    }
    uint8_t hi, lo;
    if (p[1] == '\0') {
      OPENSSL_free(hexbuf);
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_ODD_NUMBER_OF_DIGITS);
      return NULL;
    }
    if (!OPENSSL_fromxdigit(&hi, (unsigned char)p[0]) ||
        !OPENSSL_fromxdigit(&lo, (unsigned char)p[1])) {
      OPENSSL_free(hexbuf);
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_ILLEGAL_HEX_DIGIT);
      return NULL;
    }
    *q++ = (uint8_t)(hi << 4 | lo);
    p += 2;
  }
  *len = (size_t)(q - hexbuf);
  return hexbuf;
}

/* Address collection. */

static int sk_strcmp(const char *const *a, const char *const *b) { return strcmp(*a, *b); }

/* Adds a copy of an IA5String address unless it is empty, holds a zero byte or is already
 * listed. */
static int append_ia5(STACK_OF(char) **sk, const ASN1_IA5STRING *email) {
  if (email->type != V_ASN1_IA5STRING || email->data == NULL || email->length == 0 ||
      memchr(email->data, '\0', (size_t)email->length) != NULL) {
    return 1;
  }
  char *copy = OPENSSL_strndup((const char *)email->data, (size_t)email->length);
  if (copy == NULL) {
    goto err;
  }
  if (*sk == NULL && (*sk = sk_char_new(sk_strcmp)) == NULL) {
    OPENSSL_free(copy);
    goto err;
  }
  /* Sorting before the lookup lets the find use the order of sk_strcmp. As a result the finished
     list does not keep the order in which the certificate has the addresses. */
  sk_char_sort(*sk);
  if (sk_char_find(*sk, NULL, copy)) {
    OPENSSL_free(copy);
    return 1;
  }
  if (!sk_char_push(*sk, copy)) {
    OPENSSL_free(copy);
    goto err;
  }
  return 1;

err:
  X509_email_free(*sk);
  *sk = NULL;
  return 0;
}

static STACK_OF(char) *get_email(const X509_NAME *name, const GENERAL_NAMES *gens) {
  STACK_OF(char) *ret = NULL;
  int i = -1;
  while ((i = X509_NAME_get_index_by_NID(name, NID_emailAddress, i)) >= 0) {
    const ASN1_STRING *email = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
    if (!append_ia5(&ret, email)) {
      return NULL;
    }
  }
  /* The count of a null stack is zero, so a certificate without alternative names needs no
     separate case. */
  for (size_t j = 0; j < sk_GENERAL_NAME_num(gens); j++) {
    const GENERAL_NAME *gen = sk_GENERAL_NAME_value(gens, j);
    if (gen->type == GEN_EMAIL && !append_ia5(&ret, gen->d.ia5)) {
      return NULL;
    }
  }
  return ret;
}

STACK_OF(char) *X509_get1_email(const X509 *x) {
  GENERAL_NAMES *gens = X509_get_ext_d2i(x, NID_subjectAltName, NULL, NULL);
  STACK_OF(char) *ret = get_email(X509_get_subject_name(x), gens);
  GENERAL_NAMES_free(gens);
  return ret;
}

/* A request carries its alternative names inside an extension request attribute, so the extension
   list is extracted first and must be freed separately from the decoded names. */
STACK_OF(char) *X509_REQ_get1_email(const X509_REQ *req) {
  STACK_OF(X509_EXTENSION) *exts = X509_REQ_get_extensions((X509_REQ *)req);
  GENERAL_NAMES *gens = X509V3_get_d2i(exts, NID_subjectAltName, NULL, NULL);
  STACK_OF(char) *ret = get_email(X509_REQ_get_subject_name(req), gens);
  GENERAL_NAMES_free(gens);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  return ret;
}

/* Null means either that no OCSP address is listed or that collecting failed. After a failure
   append_ia5 has already cleared ret, so leaving the loop and returning it is enough. */
STACK_OF(char) *X509_get1_ocsp(const X509 *x) {
  AUTHORITY_INFO_ACCESS *info = X509_get_ext_d2i(x, NID_authorityInfoAccess, NULL, NULL);
  STACK_OF(char) *ret = NULL;
  for (size_t i = 0; i < sk_ACCESS_DESCRIPTION_num(info); i++) {
    const ACCESS_DESCRIPTION *ad = sk_ACCESS_DESCRIPTION_value(info, i);
    if (OBJ_obj2nid(ad->method) == NID_OCSP && ad->location->type == GEN_URI &&
        !append_ia5(&ret, ad->location->d.uniformResourceIdentifier)) {
      break;
    }
  }
  AUTHORITY_INFO_ACCESS_free(info);
  return ret;
}

static void str_free(char *str) { OPENSSL_free(str); }

void X509_email_free(STACK_OF(char) *sk) { sk_char_pop_free(sk, str_free); }
