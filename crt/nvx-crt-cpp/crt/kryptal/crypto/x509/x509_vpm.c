/* Verification parameters: what a verification checks (time, flags, purpose, trust, depth,
 * policies, expected identities), their merging and the named presets. A failed identity
 * setter poisons the parameters so that a verification using them fails instead of silently
 * skipping the check. */
#include <string.h>

#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/obj.h>

#include "../internal.h"
#include "internal.h"

/* Holds the settings of a certificate verification in X509_VERIFY_PARAM and merges two such
   records. A purpose or trust of 0, a depth of -1 and a NULL policy list, host list, email or IP
   mean "not set", and the merge reads these values to decide which side supplies a setting. The
   static setters check and copy their input and report failure with 0; the public identity setters
   around them turn that 0 into the |poisoned| mark, which a merge carries from source to
   destination. Strings and lists belong to the record that holds them, so a merge copies them. */
static void str_free(void *s) { OPENSSL_free(s); }

/* Frees the strings as well as the stack that holds them. NULL is accepted, so callers pass an
   unset host list without a check. */
static void hosts_free(OPENSSL_STACK *hosts) {
  if (hosts == NULL) {
    return;
  }
  for (size_t i = 0; i < OPENSSL_sk_num(hosts); i++) {
    str_free(OPENSSL_sk_value(hosts, i));
  }
  OPENSSL_sk_free(hosts);
}

/* Deep copy, so that two parameter records never share a host string and each can be freed alone.
   On failure the strings copied so far are released and nothing is returned. */
static OPENSSL_STACK *hosts_dup(const OPENSSL_STACK *src) {
  OPENSSL_STACK *out = OPENSSL_sk_new_null();
  if (out == NULL) {
    return NULL;
  }
  for (size_t i = 0; i < OPENSSL_sk_num(src); i++) {
    char *copy = OPENSSL_strdup(OPENSSL_sk_value(src, i));
    /* A failed push has not taken |copy|, so it is freed here and not through |out|. After a
       failed OPENSSL_strdup it is NULL and the free does nothing. */
    if (copy == NULL || !OPENSSL_sk_push(out, copy)) {
      OPENSSL_free(copy);
      hosts_free(out);
      return NULL;
    }
  }
  return out;
}

/* Replaces the host list (set mode) or appends to it (add mode). It does not poison on failure:
   the two public callers do that. It keeps the rule that |hosts| is either NULL or has at least
   one name, which the merge uses to tell whether hosts are set. */
static int int_x509_param_set_hosts(X509_VERIFY_PARAM *param, int set_mode, const char *name,
                                    size_t namelen) {
  /* A length of 0 means that the name is NUL-terminated. An explicit length must not count the
     terminator: "a.com" passed with 6 is refused by the next check, with 5 it is accepted. */
  if (name != NULL && namelen == 0) {
    namelen = strlen(name);
  }
  /* A NUL inside the name would make the check compare a shorter name than asked for. */
  if (name != NULL && memchr(name, '\0', namelen) != NULL) {
    return 0;
  }
  /* Runs after the NUL check, so a refused name leaves the old list in place, but before the
     allocations, so running out of memory in set mode leaves no hosts at all. */
  if (set_mode) {
    hosts_free(param->hosts);
    param->hosts = NULL;
  }
  /* A NULL or empty name adds nothing and counts as success. In set mode the list has just been
     emptied, so this is the way to clear it. */
  if (name == NULL || namelen == 0) {
    return 1;
  }
  char *copy = OPENSSL_strndup(name, namelen);
  if (copy == NULL) {
    return 0;
  }
  if (param->hosts == NULL && (param->hosts = OPENSSL_sk_new_null()) == NULL) {
    OPENSSL_free(copy);
    return 0;
  }
  if (!OPENSSL_sk_push(param->hosts, copy)) {
    OPENSSL_free(copy);
    /* The stack may have been created just above. An empty one is dropped again, or the record
       would look as if it had hosts. */
    if (OPENSSL_sk_num(param->hosts) == 0) {
      OPENSSL_sk_free(param->hosts);
      param->hosts = NULL;
    }
    return 0;
  }
  return 1;
}

X509_VERIFY_PARAM *X509_VERIFY_PARAM_new(void) {
  X509_VERIFY_PARAM *param = OPENSSL_zalloc(sizeof(X509_VERIFY_PARAM));
  if (param == NULL) {
    return NULL;
  }
  /* Zero is a real depth, so "not set" needs -1. For the other fields the zeroed memory already
     means unset. */
  param->depth = -1;
  return param;
}

void X509_VERIFY_PARAM_free(X509_VERIFY_PARAM *param) {
  if (param == NULL) {
    return;
  }
  sk_ASN1_OBJECT_pop_free(param->policies, ASN1_OBJECT_free);
  hosts_free(param->hosts);
  OPENSSL_free(param->email);
  OPENSSL_free(param->ip);
  OPENSSL_free(param);
}

/* Stores a copy of |email|, or clears the stored one when it is NULL. As with hosts, a length of 0
   asks for strlen and an embedded NUL is refused. */
static int set_email(X509_VERIFY_PARAM *param, const char *email, size_t len) {
  if (email == NULL) {
    OPENSSL_free(param->email);
    param->email = NULL;
    param->emaillen = 0;
    return 1;
  }
  if (len == 0) {
    len = strlen(email);
  }
  if (memchr(email, '\0', len) != NULL) {
    return 0;
  }
  /* The copy is made before the old value is freed, so a failed allocation leaves the previous
     email and length intact. */
  char *copy = OPENSSL_strndup(email, len);
  if (copy == NULL) {
    return 0;
  }
  OPENSSL_free(param->email);
  param->email = copy;
  param->emaillen = len;
  return 1;
}

/* Takes a raw address in network form: 4 bytes for IPv4 or 16 for IPv6. Unlike the email setter it
   treats NULL as an error, not as a request to clear. */
static int set_ip(X509_VERIFY_PARAM *param, const unsigned char *ip, size_t len) {
  if (ip == NULL || (len != 4 && len != 16)) {
    return 0;
  }
  unsigned char *copy = OPENSSL_memdup(ip, len);
  if (copy == NULL) {
    return 0;
  }
  OPENSSL_free(param->ip);
  param->ip = copy;
  param->iplen = len;
  return 1;
}

/* Merges |src| into |dest| field by field. An unset source field never overwrites anything; a set
   one fills an unset destination field, or replaces a set one when |prefer_src| is given. With a
   source depth of 100, a destination depth of -1 becomes 100 either way, while 5 stays 5 on
   inherit and becomes 100 on set1. */
static int x509_verify_param_copy(X509_VERIFY_PARAM *dest, const X509_VERIFY_PARAM *src,
                                  int prefer_src) {
  if (src == NULL) {
    return 1;
  }
  if (src->purpose != 0 && (dest->purpose == 0 || prefer_src)) {
    dest->purpose = src->purpose;
  }
  if (src->trust != 0 && (dest->trust == 0 || prefer_src)) {
    dest->trust = src->trust;
  }
  if (src->depth != -1 && (dest->depth == -1 || prefer_src)) {
    dest->depth = src->depth;
  }
  /* Must come before the flags are merged: afterwards |dest| could carry the source's
     USE_CHECK_TIME bit and the time belonging to it would not be copied. A time already set in
     |dest| is kept, even with |prefer_src|. */
  if (!(dest->flags & X509_V_FLAG_USE_CHECK_TIME)) {
    dest->check_time = src->check_time;
  }
  /* Flags are only added here, whatever |prefer_src| says, so a merge cannot switch off a bit that
     |dest| already has. */
  dest->flags |= src->flags;
  dest->ec_explicit_params |= src->ec_explicit_params;
  /* Poison has to travel with the merge, or a failed identity setter on |src| would be forgotten
     in |dest|. */
  if (src->poisoned) {
    dest->poisoned = 1;
  }

  if (src->policies != NULL && (dest->policies == NULL || prefer_src)) {
    if (!X509_VERIFY_PARAM_set1_policies(dest, src->policies)) {
      return 0;
    }
  }
  if (src->hosts != NULL && (dest->hosts == NULL || prefer_src)) {
    hosts_free(dest->hosts);
    dest->hosts = hosts_dup(src->hosts);
    if (dest->hosts == NULL) {
      return 0;
    }
    /* The host flags go with the host list: they are taken over only when the hosts are. */
    dest->hostflags = src->hostflags;
  }
  if (src->email != NULL && (dest->email == NULL || prefer_src)) {
    if (!set_email(dest, src->email, src->emaillen)) {
      dest->poisoned = 1;
      return 0;
    }
  }
  if (src->ip != NULL && (dest->ip == NULL || prefer_src)) {
    if (!set_ip(dest, src->ip, src->iplen)) {
      dest->poisoned = 1;
      return 0;
    }
  }
  return 1;
}

int X509_VERIFY_PARAM_inherit(X509_VERIFY_PARAM *dest, const X509_VERIFY_PARAM *src) {
  return x509_verify_param_copy(dest, src, /*prefer_src=*/0);
}

int X509_VERIFY_PARAM_set1(X509_VERIFY_PARAM *dest, const X509_VERIFY_PARAM *src) {
  return x509_verify_param_copy(dest, src, /*prefer_src=*/1);
}

/* Adds bits to those already set. A flag from the policy mask also switches on POLICY_CHECK,
   because it has no meaning unless policies are processed. */
int X509_VERIFY_PARAM_set_flags(X509_VERIFY_PARAM *param, unsigned long flags) {
  param->flags |= flags;
  if (flags & X509_V_FLAG_POLICY_MASK) {
    param->flags |= X509_V_FLAG_POLICY_CHECK;
  }
  return 1;
}

/* Clears exactly the given bits. POLICY_CHECK, which setting a policy flag adds, stays on unless
   it is named too. */
int X509_VERIFY_PARAM_clear_flags(X509_VERIFY_PARAM *param, unsigned long flags) {
  param->flags &= ~flags;
  return 1;
}

unsigned long X509_VERIFY_PARAM_get_flags(const X509_VERIFY_PARAM *param) {
  return param->flags;
}

int X509_VERIFY_PARAM_set_purpose(X509_VERIFY_PARAM *param, int purpose) {
  return X509_PURPOSE_set(&param->purpose, purpose);
}

int X509_VERIFY_PARAM_set_trust(X509_VERIFY_PARAM *param, int trust) {
  return X509_TRUST_set(&param->trust, trust);
}

void X509_VERIFY_PARAM_set_depth(X509_VERIFY_PARAM *param, int depth) { param->depth = depth; }

int X509_VERIFY_PARAM_get_depth(const X509_VERIFY_PARAM *param) { return param->depth; }

/* The time counts only together with the flag, so both are set here. Any value, 0 included, is
   therefore a usable time. */
void X509_VERIFY_PARAM_set_time_posix(X509_VERIFY_PARAM *param, int64_t t) {
  param->check_time = t;
  param->flags |= X509_V_FLAG_USE_CHECK_TIME;
}

void X509_VERIFY_PARAM_set_time(X509_VERIFY_PARAM *param, time_t t) {
  X509_VERIFY_PARAM_set_time_posix(param, (int64_t)t);
}

/* On success the list owns |policy|; on failure the caller still does. Unlike
   X509_VERIFY_PARAM_set1_policies this does not turn on POLICY_CHECK. */
int X509_VERIFY_PARAM_add0_policy(X509_VERIFY_PARAM *param, ASN1_OBJECT *policy) {
  if (param->policies == NULL && (param->policies = sk_ASN1_OBJECT_new_null()) == NULL) {
    return 0;
  }
  return sk_ASN1_OBJECT_push(param->policies, policy) != 0;
}

int X509_VERIFY_PARAM_set1_policies(X509_VERIFY_PARAM *param,
                                    const STACK_OF(ASN1_OBJECT) *policies) {
  if (param == NULL) {
    return 0;
  }
  /* The old list is freed before the new one is copied, so |policies| must not be the list that
     |param| itself holds. */
  sk_ASN1_OBJECT_pop_free(param->policies, ASN1_OBJECT_free);
  param->policies = NULL;
  if (policies == NULL) {
    return 1;
  }
  param->policies = sk_ASN1_OBJECT_deep_copy(policies, OBJ_dup, ASN1_OBJECT_free);
  if (param->policies == NULL) {
    return 0;
  }
  param->flags |= X509_V_FLAG_POLICY_CHECK;
  return 1;
}

int X509_VERIFY_PARAM_set1_host(X509_VERIFY_PARAM *param, const char *name, size_t namelen) {
  if (!int_x509_param_set_hosts(param, /*set_mode=*/1, name, namelen)) {
    param->poisoned = 1;
    return 0;
  }
  return 1;
}

int X509_VERIFY_PARAM_add1_host(X509_VERIFY_PARAM *param, const char *name, size_t namelen) {
  if (!int_x509_param_set_hosts(param, /*set_mode=*/0, name, namelen)) {
    param->poisoned = 1;
    return 0;
  }
  return 1;
}

void X509_VERIFY_PARAM_set_hostflags(X509_VERIFY_PARAM *param, unsigned int flags) {
  param->hostflags = flags;
}

unsigned int X509_VERIFY_PARAM_get_hostflags(const X509_VERIFY_PARAM *param) {
  return param->hostflags;
}

int X509_VERIFY_PARAM_set1_email(X509_VERIFY_PARAM *param, const char *email, size_t emaillen) {
  if (!set_email(param, email, emaillen)) {
    param->poisoned = 1;
    return 0;
  }
  return 1;
}

/* A length other than 4 or 16 poisons |param|, and the previously stored address stays as it was. */
int X509_VERIFY_PARAM_set1_ip(X509_VERIFY_PARAM *param, const unsigned char *ip, size_t iplen) {
  if (!set_ip(param, ip, iplen)) {
    param->poisoned = 1;
    return 0;
  }
  return 1;
}

int X509_VERIFY_PARAM_set1_ip_asc(X509_VERIFY_PARAM *param, const char *ipasc) {
  /* Sixteen bytes hold the longest form, an IPv6 address. The parser returns the number of bytes
     it wrote. */
  unsigned char ip[16];
  int len = x509v3_a2i_ipadd(ip, ipasc);
  if (len == 0) {
    return 0; /* not an address: the caller's mistake, reported without poisoning */
  }
  return X509_VERIFY_PARAM_set1_ip(param, ip, (size_t)len);
}

int X509_VERIFY_PARAM_enable_ec_key_explicit_params(X509_VERIFY_PARAM *param) {
  if (param == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  param->ec_explicit_params |= X509_V_EC_KEY_EXPLICIT_PARAMS_ALLOW;
  return 1;
}

int X509_VERIFY_PARAM_disable_ec_key_explicit_params(X509_VERIFY_PARAM *param) {
  if (param == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  param->ec_explicit_params &= ~(uint64_t)X509_V_EC_KEY_EXPLICIT_PARAMS_ALLOW;
  return 1;
}

/* The one preset with a depth and flags. It leaves purpose and trust at 0, so merging it does not
   restrict either. */
static const X509_VERIFY_PARAM kDefaultParam = {
    .flags = X509_V_FLAG_TRUSTED_FIRST,
    .depth = 100,
};

/* This preset and the two after it set only purpose and trust. The depth must be written as -1,
   since a zero left by the initializer would be merged as a limit of 0. */
static const X509_VERIFY_PARAM kSMIMESignParam = {
    .purpose = X509_PURPOSE_SMIME_SIGN,
    .trust = X509_TRUST_EMAIL,
    .depth = -1,
};

static const X509_VERIFY_PARAM kSSLClientParam = {
    .purpose = X509_PURPOSE_SSL_CLIENT,
    .trust = X509_TRUST_SSL_CLIENT,
    .depth = -1,
};

static const X509_VERIFY_PARAM kSSLServerParam = {
    .purpose = X509_PURPOSE_SSL_SERVER,
    .trust = X509_TRUST_SSL_SERVER,
    .depth = -1,
};

/* Returns a shared constant, which the caller must not free or change, or NULL for an unknown
   name. Names match exactly, case included. */
const X509_VERIFY_PARAM *X509_VERIFY_PARAM_lookup(const char *name) {
  if (name == NULL) {
    return NULL;
  }
  if (strcmp(name, "default") == 0) {
    return &kDefaultParam;
  }
  if (strcmp(name, "pkcs7") == 0 || strcmp(name, "smime_sign") == 0) {
    return &kSMIMESignParam;
  }
  if (strcmp(name, "ssl_client") == 0) {
    return &kSSLClientParam;
  }
  if (strcmp(name, "ssl_server") == 0) {
    return &kSSLServerParam;
  }
  return NULL;
}
