/* UTCTime and GeneralizedTime values: making, checking, converting and comparing them. */

#include <openssl/asn1.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* Converts between ASN.1 time strings, broken-down time and POSIX time. Setters turn a POSIX time
   plus offsets into struct tm, print it as text and store that with the matching type; string
   setters validate the text before storing it. Readers parse the text back into struct tm, from
   which conversions, differences and comparisons are worked out. UTCTime has two year digits and
   serves 1950 to 2049, while GeneralizedTime has four. Whether a UTCTime may carry a timezone
   offset depends on the caller, so checking and converting do not accept quite the same values. */
int asn1_utctime_to_tm(struct tm *tm, const ASN1_UTCTIME *d, int allow_timezone_offset) {
  if (d->type != V_ASN1_UTCTIME) {
    return 0;
  }
  CBS cbs;
  CBS_init(&cbs, d->data, (size_t)d->length);
  return CBS_parse_utc_time(&cbs, tm, allow_timezone_offset);
}

/* Offsets are refused for this type in every caller, so the text must end in Z. */
int asn1_generalizedtime_to_tm(struct tm *tm, const ASN1_GENERALIZEDTIME *d) {
  if (d->type != V_ASN1_GENERALIZEDTIME) {
    return 0;
  }
  CBS cbs;
  CBS_init(&cbs, d->data, (size_t)d->length);
  return CBS_parse_generalized_time(&cbs, tm, /*allow_timezone_offset=*/0);
}

/* A null |tm| makes the parser validate without storing. An offset such as +0100 passes here,
   although ASN1_TIME_to_tm refuses it. */
int ASN1_UTCTIME_check(const ASN1_UTCTIME *d) {
  return asn1_utctime_to_tm(NULL, d, /*allow_timezone_offset=*/1);
}

int ASN1_GENERALIZEDTIME_check(const ASN1_GENERALIZEDTIME *d) {
  return asn1_generalizedtime_to_tm(NULL, d);
}

/* Any type other than the two time types fails. |t| must not be null. */
int ASN1_TIME_check(const ASN1_TIME *t) {
  if (t->type == V_ASN1_GENERALIZEDTIME) {
    return ASN1_GENERALIZEDTIME_check(t);
  } else if (t->type == V_ASN1_UTCTIME) {
    return ASN1_UTCTIME_check(t);
  }
  return 0;
}

/* Stores |text| (|len| characters) with |type| into |s|, or into a new string when |s| is
 * null. */
static ASN1_STRING *set_time_text(ASN1_STRING *s, const char *text, size_t len, int type) {
  ASN1_STRING *ret = s != NULL ? s : ASN1_STRING_new();
  if (ret == NULL) {
    return NULL;
  }
  if (!ASN1_STRING_set(ret, text, (ossl_ssize_t)len)) {
    /* Only a string made here is freed; one passed in still belongs to the caller. */
    if (ret != s) {
      ASN1_STRING_free(ret);
    }
    return NULL;
  }
  /* Set after the copy succeeded, so a failed call leaves the type of a reused string as it was. */
  ret->type = type;
  return ret;
}

ASN1_UTCTIME *ASN1_UTCTIME_set(ASN1_UTCTIME *s, int64_t posix_time) {
  return ASN1_UTCTIME_adj(s, posix_time, 0, 0);
}

/* Applies the offsets first and then checks the year, so a time inside the range can still be
   refused once moved. Returns |s|, or a new string when |s| is null. */
ASN1_UTCTIME *ASN1_UTCTIME_adj(ASN1_UTCTIME *s, int64_t posix_time, int offset_day,
                               long offset_sec) {
  struct tm data;
  if (!OPENSSL_posix_to_tm(posix_time, &data)) {
    return NULL;
  }
  if ((offset_day || offset_sec) && !OPENSSL_gmtime_adj(&data, offset_day, offset_sec)) {
    return NULL;
  }
  /* tm_year counts from 1900, so 50 is 1950 and 149 is 2049. Two digits could not tell other years
     apart from these. */
  if (data.tm_year < 50 || data.tm_year >= 150) {
    return NULL;
  }
  /* YYMMDDHHMMSSZ is 13 characters, plus the terminator. */
  char buf[14];
  /* The remainder drops the century: 2024 is tm_year 124 and prints as 24. POSIX time 0 gives
     700101000000Z. */
  int ret = snprintf(buf, sizeof(buf), "%02d%02d%02d%02d%02d%02dZ", data.tm_year % 100,
                     data.tm_mon + 1, data.tm_mday, data.tm_hour, data.tm_min, data.tm_sec);
  /* Any other count means an error or a field wider than its digits, and the text would be
     malformed. */
  if (ret != (int)sizeof(buf) - 1) {
    return NULL;
  }
  return set_time_text(s, buf, sizeof(buf) - 1, V_ASN1_UTCTIME);
}

ASN1_GENERALIZEDTIME *ASN1_GENERALIZEDTIME_set(ASN1_GENERALIZEDTIME *s, int64_t posix_time) {
  return ASN1_GENERALIZEDTIME_adj(s, posix_time, 0, 0);
}

/* Works like ASN1_UTCTIME_adj but keeps the full year, so years outside 1950 to 2049 can be
   written too. */
ASN1_GENERALIZEDTIME *ASN1_GENERALIZEDTIME_adj(ASN1_GENERALIZEDTIME *s, int64_t posix_time,
                                               int offset_day, long offset_sec) {
  struct tm data;
  if (!OPENSSL_posix_to_tm(posix_time, &data)) {
    return NULL;
  }
  if ((offset_day || offset_sec) && !OPENSSL_gmtime_adj(&data, offset_day, offset_sec)) {
    return NULL;
  }
  /* A fifth year digit would not fit the format. */
  if (data.tm_year > 9999 - 1900) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_ILLEGAL_TIME_VALUE);
    return NULL;
  }
  /* YYYYMMDDHHMMSSZ is 15 characters, plus the terminator; POSIX time 0 gives 19700101000000Z. */
  char buf[16];
  int ret = snprintf(buf, sizeof(buf), "%04d%02d%02d%02d%02d%02dZ", data.tm_year + 1900,
                     data.tm_mon + 1, data.tm_mday, data.tm_hour, data.tm_min, data.tm_sec);
  if (ret != (int)sizeof(buf) - 1) {
    return NULL;
  }
  return set_time_text(s, buf, sizeof(buf) - 1, V_ASN1_GENERALIZEDTIME);
}

ASN1_TIME *ASN1_TIME_set_posix(ASN1_TIME *s, int64_t posix_time) {
  return ASN1_TIME_adj(s, posix_time, 0, 0);
}

ASN1_TIME *ASN1_TIME_set(ASN1_TIME *s, time_t t) {
  return ASN1_TIME_adj(s, (int64_t)t, 0, 0);
}

/* The adjusted |tm| serves only to pick the format. A time late in 2049 moved forward by a day can
   therefore switch from UTCTime to GeneralizedTime. */
ASN1_TIME *ASN1_TIME_adj(ASN1_TIME *s, int64_t posix_time, int offset_day,
                         long offset_sec) {
  struct tm tm;
  if (!OPENSSL_posix_to_tm(posix_time, &tm)) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_ERROR_GETTING_TIME);
    return NULL;
  }
  if ((offset_day || offset_sec) && !OPENSSL_gmtime_adj(&tm, offset_day, offset_sec)) {
    return NULL;
  }
  /* UTCTime covers 1950 to 2049; other years need GeneralizedTime. */
  if (tm.tm_year >= 50 && tm.tm_year < 150) {
    /* The unadjusted time is passed on, because the callee applies the offsets itself; passing an
       adjusted one would apply them twice. */
    return ASN1_UTCTIME_adj(s, posix_time, offset_day, offset_sec);
  }
  return ASN1_GENERALIZEDTIME_adj(s, posix_time, offset_day, offset_sec);
}

/* Stores |str| as a time of |type| when it parses as one, without an offset. */
static int set_time_string(ASN1_STRING *s, const char *str, int type) {
  size_t len = strlen(str);
  CBS cbs;
  CBS_init(&cbs, (const uint8_t *)str, len);
  int ok = type == V_ASN1_UTCTIME
               ? CBS_parse_utc_time(&cbs, NULL, /*allow_timezone_offset=*/0)
               : CBS_parse_generalized_time(&cbs, NULL, /*allow_timezone_offset=*/0);
  if (!ok) {
    return 0;
  }
  /* With a null |s| the call is a pure syntax check. */
  if (s != NULL) {
    if (!ASN1_STRING_set(s, str, (ossl_ssize_t)len)) {
      return 0;
    }
    s->type = type;
  }
  return 1;
}

int ASN1_UTCTIME_set_string(ASN1_UTCTIME *s, const char *str) {
  return set_time_string(s, str, V_ASN1_UTCTIME);
}

int ASN1_GENERALIZEDTIME_set_string(ASN1_GENERALIZEDTIME *s, const char *str) {
  return set_time_string(s, str, V_ASN1_GENERALIZEDTIME);
}

/* At most one format can match, since without an offset UTCTime has 13 characters and
   GeneralizedTime 15. */
int ASN1_TIME_set_string(ASN1_TIME *s, const char *str) {
  return ASN1_UTCTIME_set_string(s, str) || ASN1_GENERALIZEDTIME_set_string(s, str);
}

/* Accepts either format but stores the one that certificates require for the year. A null |s| only
   validates. */
int ASN1_TIME_set_string_X509(ASN1_TIME *s, const char *str) {
  CBS cbs;
  CBS_init(&cbs, (const uint8_t *)str, strlen(str));
  int type;
  struct tm tm;
  /* The parsers do not advance |cbs|, so the second one sees the whole text and the store below
     starts from its first character. */
  if (CBS_parse_utc_time(&cbs, NULL, /*allow_timezone_offset=*/0)) {
    type = V_ASN1_UTCTIME;
  } else if (CBS_parse_generalized_time(&cbs, &tm, /*allow_timezone_offset=*/0)) {
    type = V_ASN1_GENERALIZEDTIME;
    /* "20231231235959Z" is stored as "231231235959Z" with type UTCTime, while "20500101000000Z" is
       kept whole. */
    if (tm.tm_year >= 50 && tm.tm_year < 150) {
      /* Years 1950 to 2049 must be written as UTCTime: drop the century. */
      CBS_skip(&cbs, 2);
      type = V_ASN1_UTCTIME;
    }
  } else {
    return 0;
  }
  if (s != NULL) {
    if (!ASN1_STRING_set(s, CBS_data(&cbs), (ossl_ssize_t)CBS_len(&cbs))) {
      return 0;
    }
    s->type = type;
  }
  return 1;
}

/* A null |s| stands for the current time. UTCTime with an offset is refused here. */
int ASN1_TIME_to_tm(const ASN1_TIME *s, struct tm *tm) {
  if (s == NULL) {
    time_t now = time(NULL);
    return OPENSSL_posix_to_tm((int64_t)now, tm);
  }
  if (s->type == V_ASN1_UTCTIME) {
    return asn1_utctime_to_tm(tm, s, /*allow_timezone_offset=*/0);
  }
  if (s->type == V_ASN1_GENERALIZEDTIME) {
    return asn1_generalizedtime_to_tm(tm, s);
  }
  return 0;
}

/* Fails also when the time does not fit in time_t; ASN1_TIME_to_posix avoids that limit with its
   64-bit result. */
int ASN1_TIME_to_time_t(const ASN1_TIME *t, time_t *out_time) {
  struct tm tm;
  if (!ASN1_TIME_to_tm(t, &tm)) {
    return 0;
  }
  return OPENSSL_timegm(&tm, out_time);
}

int ASN1_TIME_to_posix(const ASN1_TIME *t, int64_t *out_time) {
  struct tm tm;
  if (!ASN1_TIME_to_tm(t, &tm)) {
    return 0;
  }
  return OPENSSL_tm_to_posix(&tm, out_time);
}

/* Writes into |*out| when it holds a string, and otherwise creates one. The new string is returned
   and also stored in |*out| if |out| is given, so both name the same object and it must be freed
   once. */
ASN1_GENERALIZEDTIME *ASN1_TIME_to_generalizedtime(const ASN1_TIME *t,
                                                   ASN1_GENERALIZEDTIME **out) {
  if (!ASN1_TIME_check(t)) {
    return NULL;
  }
  ASN1_GENERALIZEDTIME *ret = NULL;
  if (out == NULL || *out == NULL) {
    ret = ASN1_GENERALIZEDTIME_new();
    if (ret == NULL) {
      return NULL;
    }
  } else {
    ret = *out;
  }

  if (t->type == V_ASN1_GENERALIZEDTIME) {
    if (!ASN1_STRING_set(ret, t->data, t->length)) {
      goto err;
    }
  } else {
    /* Add the century: 50 to 99 are 19xx, 00 to 49 are 20xx. */
    size_t newlen = (size_t)t->length + 2;
    /* For a 13-character UTCTime this is 15 characters plus the terminator. */
    char *newstr = OPENSSL_malloc(newlen + 1);
    if (newstr == NULL) {
      goto err;
    }
    /* The check above has established that the text starts with a digit, so reading the first byte
       is valid. */
    memcpy(newstr, t->data[0] >= '5' ? "19" : "20", 2);
    memcpy(newstr + 2, t->data, (size_t)t->length);
    newstr[newlen] = '\0';
    int ok = ASN1_STRING_set(ret, newstr, (ossl_ssize_t)newlen);
    OPENSSL_free(newstr);
    if (!ok) {
      goto err;
    }
  }
  ret->type = V_ASN1_GENERALIZEDTIME;
  if (out != NULL && *out == NULL) {
    *out = ret;
  }
  return ret;

err:
  /* Frees only a string made here. A caller's string equals |*out| and is left to its owner. */
  if (out == NULL || *out != ret) {
    ASN1_GENERALIZEDTIME_free(ret);
  }
  return NULL;
}

/* Reads |t| for a difference: UTCTime may carry an offset here. */
static int asn1_time_to_tm_for_diff(struct tm *tm, const ASN1_TIME *t) {
  if (t == NULL) {
    time_t now = time(NULL);
    return OPENSSL_posix_to_tm((int64_t)now, tm);
  }
  if (t->type == V_ASN1_UTCTIME) {
    return asn1_utctime_to_tm(tm, t, /*allow_timezone_offset=*/1);
  }
  if (t->type == V_ASN1_GENERALIZEDTIME) {
    return asn1_generalizedtime_to_tm(tm, t);
  }
  return 0;
}

/* Computes |to| minus |from|, with null meaning now for either. From midnight to 01:00 on the next
   day gives 1 day and 3600 seconds; swapping the two makes both negative. */
int ASN1_TIME_diff(int *out_days, int *out_seconds, const ASN1_TIME *from,
                   const ASN1_TIME *to) {
  struct tm tm_from, tm_to;
  if (!asn1_time_to_tm_for_diff(&tm_from, from) || !asn1_time_to_tm_for_diff(&tm_to, to)) {
    return 0;
  }
  return OPENSSL_gmtime_diff(out_days, out_seconds, &tm_from, &tm_to);
}

/* Returns 1 when |s| is later than |t|, -1 when earlier, 0 when equal and -2 on failure, so
   callers must not read every negative result as "earlier". */
int ASN1_UTCTIME_cmp_time_t(const ASN1_UTCTIME *s, time_t t) {
  struct tm stm, ttm;
  int day, sec;
  if (!asn1_utctime_to_tm(&stm, s, /*allow_timezone_offset=*/1)) {
    return -2;
  }
  if (!OPENSSL_posix_to_tm((int64_t)t, &ttm)) {
    return -2;
  }
  /* The difference runs from |t| to |s|, which makes it positive when |s| is later. */
  if (!OPENSSL_gmtime_diff(&day, &sec, &ttm, &stm)) {
    return -2;
  }
  /* Days and seconds never have opposite signs, so either one being non-zero settles the order. */
  if (day > 0 || sec > 0) {
    return 1;
  }
  if (day < 0 || sec < 0) {
    return -1;
  }
  return 0;
}
