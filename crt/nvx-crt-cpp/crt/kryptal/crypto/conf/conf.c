/* The configuration parser. Lines are read in 510-byte chunks and joined across
 * continuations; each logical line is a section header or an assignment whose value goes
 * through quoting, escapes and variable expansion. A later definition of a name replaces
 * the earlier one and moves to the end of its section. */

#include <openssl/conf.h>

#include <limits.h>
#include <string.h>

#include <openssl/bio.h>
#include <openssl/buf.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../internal.h"

/* One table holds two kinds of record. An assignment has section, name and value text; a section
   record has a NULL name, and its value field is really a STACK_OF(CONF_VALUE) pointer. The table
   owns the records, while a section's stack only points at its assignments in file order. */
struct conf_st {
  LHASH_OF(CONF_VALUE) *data;
};

static const char kDefaultSectionName[] = "default";

/* Expanded values stay below this size. */
#define MAX_CONF_VALUE_LENGTH 65536

/* Character classes. */
static int conf_is_digit(char c) { return c >= '0' && c <= '9'; }
static int conf_is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
/* strchr also matches a string's terminator, so without the test for '\0' the end of a line would
   count as a name character and eat_name would run past it. */
static int conf_is_punct(char c) { return c != '\0' && strchr("!%&*+,-./;?^~@|", c) != NULL; }
static int conf_is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
static int conf_is_esc(char c) { return c == '\\'; }
static int conf_is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }
static int conf_is_comment(char c) { return c == '#'; }
/* Wider than conf_is_varname, which has no punctuation: a name such as a.b can be assigned, but
   $a.b expands a and then appends the text ".b". A colon is in neither class, so "::" ends a name. */
static int conf_is_name(char c) {
  return conf_is_digit(c) || conf_is_alpha(c) || c == '_' || conf_is_punct(c);
}
static int conf_is_varname(char c) { return conf_is_digit(c) || conf_is_alpha(c) || c == '_'; }

/* A section record hashes with 0 for its missing name. The shift keeps a section and a name of the
   same text from cancelling out to 0. */
static uint32_t conf_value_hash(const CONF_VALUE *v) {
  const uint32_t section_hash = v->section ? OPENSSL_strhash(v->section) : 0;
  const uint32_t name_hash = v->name ? OPENSSL_strhash(v->name) : 0;
  return (section_hash << 2) ^ name_hash;
}

/* Orders by section, then by name, with a NULL name before any other, so a section record never
   equals an assignment in that section. The two section pointers may both be NULL, but not just
   one of them, since strcmp would then read NULL. */
static int conf_value_cmp(const CONF_VALUE *a, const CONF_VALUE *b) {
  if (a->section != b->section) {
    int i = strcmp(a->section, b->section);
    if (i != 0) {
      return i;
    }
  }
  if (a->name != NULL && b->name != NULL) {
    return strcmp(a->name, b->name);
  }
  if (a->name == b->name) {
    return 0;
  }
  return a->name == NULL ? -1 : 1;
}

/* Only a NULL method is accepted. The new table is empty; even the default section appears only
   when a load starts. */
CONF *NCONF_new(void *method) {
  if (method != NULL) {
    return NULL;
  }
  CONF *conf = OPENSSL_malloc(sizeof(CONF));
  if (conf == NULL) {
    return NULL;
  }
  conf->data = lh_CONF_VALUE_new(conf_value_hash, conf_value_cmp);
  if (conf->data == NULL) {
    OPENSSL_free(conf);
    return NULL;
  }
  return conf;
}

CONF_VALUE *CONF_VALUE_new(void) { return OPENSSL_zalloc(sizeof(CONF_VALUE)); }

/* Frees a record; a section record frees its list but not the values in it. */
static void value_free(CONF_VALUE *value) {
  if (value == NULL) {
    return;
  }
  OPENSSL_free(value->section);
  /* The name tells the two kinds of record apart: NULL means that value is a stack and must not be
     freed as text. A record whose name could not be allocated also lands in the other branch, with
     a NULL stack. */
  if (value->name != NULL) {
    OPENSSL_free(value->name);
    OPENSSL_free(value->value);
  } else {
    sk_CONF_VALUE_free((STACK_OF(CONF_VALUE) *)value->value);
  }
  OPENSSL_free(value);
}

static void value_free_arg(CONF_VALUE *value, void *arg) {
  (void)arg;
  value_free(value);
}

void NCONF_free(CONF *conf) {
  if (conf == NULL) {
    return;
  }
  /* Assignments are in the table in their own right, so each is freed once here and the stacks
     never free their elements. That makes the visiting order irrelevant. */
  lh_CONF_VALUE_doall_arg(conf->data, value_free_arg, NULL);
  lh_CONF_VALUE_free(conf->data);
  OPENSSL_free(conf);
}

/* Returns a record that the table already owns. An existing record of the same section is
   displaced and freed along with its list, which is why get_or_new_section looks the name up
   first. */
static CONF_VALUE *NCONF_new_section(const CONF *conf, const char *section) {
  STACK_OF(CONF_VALUE) *sk = sk_CONF_VALUE_new_null();
  CONF_VALUE *new_value = CONF_VALUE_new();
  CONF_VALUE *old_value;
  if (sk == NULL || new_value == NULL) {
    goto err;
  }
  new_value->section = OPENSSL_strdup(section);
  if (new_value->section == NULL) {
    goto err;
  }
  new_value->value = (char *)sk;
  if (!lh_CONF_VALUE_insert(conf->data, &old_value, new_value)) {
    goto err;
  }
  value_free(old_value);
  return new_value;

err:
  sk_CONF_VALUE_free(sk);
  if (new_value != NULL) {
    OPENSSL_free(new_value->section);
    OPENSSL_free(new_value);
  }
  return NULL;
}

/* The zeroed template leaves name NULL, which is what makes the lookup match the section record
   rather than an assignment. */
static CONF_VALUE *get_section(const CONF *conf, const char *section) {
  CONF_VALUE templ;
  OPENSSL_memset(&templ, 0, sizeof(templ));
  templ.section = (char *)section;
  return lh_CONF_VALUE_retrieve(conf->data, &templ);
}

/* Unlike NCONF_get_string, a named section that is missing gives NULL with no fallback to the
   default one. The stack still belongs to |conf|. */
const STACK_OF(CONF_VALUE) *NCONF_get_section(const CONF *conf, const char *section) {
  if (section == NULL) {
    section = kDefaultSectionName;
  }
  const CONF_VALUE *section_value = get_section(conf, section);
  if (section_value == NULL) {
    return NULL;
  }
  return (STACK_OF(CONF_VALUE) *)section_value->value;
}

/* Looks in |section| first and then in the default section, so default entries act as fallbacks
   for every other section. The text belongs to |conf| and is freed when the name is defined again
   or |conf| is freed. */
const char *NCONF_get_string(const CONF *conf, const char *section, const char *name) {
  CONF_VALUE templ, *value;
  if (section != NULL) {
    templ.section = (char *)section;
    templ.name = (char *)name;
    templ.value = NULL;
    value = lh_CONF_VALUE_retrieve(conf->data, &templ);
    if (value != NULL) {
      return value->value;
    }
  }
  templ.section = (char *)kDefaultSectionName;
  templ.name = (char *)name;
  templ.value = NULL;
  value = lh_CONF_VALUE_retrieve(conf->data, &templ);
  return value == NULL ? NULL : value->value;
}

/* Adds |value| (whose name and value are set) to |section|, replacing an earlier record
 * of the same name. Takes ownership of |value| on success. */
static int add_string(const CONF *conf, CONF_VALUE *section, CONF_VALUE *value) {
  STACK_OF(CONF_VALUE) *section_stack = (STACK_OF(CONF_VALUE) *)section->value;
  value->section = OPENSSL_strdup(section->section);
  if (value->section == NULL || !sk_CONF_VALUE_push(section_stack, value)) {
    return 0;
  }
  CONF_VALUE *old_value;
  if (!lh_CONF_VALUE_insert(conf->data, &old_value, value)) {
    /* The record was pushed last, so the pop removes exactly it. The caller frees |value| on
       failure, and the stack must not keep a pointer to it. */
    sk_CONF_VALUE_pop(section_stack);
    return 0;
  }
  if (old_value != NULL) {
    /* The old record has left the table but may still be in the list. It has to be unlinked before
       it is freed, or the section would hold a dangling pointer. */
    sk_CONF_VALUE_delete_ptr(section_stack, old_value);
    value_free(old_value);
  }
  return 1;
}

/* Copies |n| bytes of |from| into a new text. */
static char *conf_strndup(const char *from, size_t n) {
  char *ret = OPENSSL_malloc(n + 1);
  if (ret != NULL) {
    OPENSSL_memcpy(ret, from, n);
    ret[n] = '\0';
  }
  return ret;
}

/* Value processing: quotes, escapes and variable expansion into a new text. */
static int str_copy(const CONF *conf, const char *section, char **pto, const char *from) {
  BUF_MEM *buf = BUF_MEM_new();
  char *var_section = NULL, *var_name = NULL;
  if (buf == NULL) {
    return 0;
  }
  for (;;) {
    const char c = *from;
    if (conf_is_quote(c)) {
      const char q = c;
      from++;
      /* Inside any of the three quotes a backslash just makes the next character literal and '$'
         is ordinary text: "\n" in quotes yields the letter n, while unquoted it yields a newline. */
      while (*from != '\0' && *from != q) {
        if (conf_is_esc(*from)) {
          from++;
          if (*from == '\0') {
            break;
          }
        }
        if (!BUF_MEM_append(buf, from, 1)) {
          goto err;
        }
        from++;
      }
      if (*from != q) {
        OPENSSL_PUT_ERROR(CONF, CONF_R_NO_CLOSE_QUOTE);
        goto err;
      }
      from++;
    } else if (conf_is_esc(c)) {
      from++;
      char v = *from;
      /* A backslash at the very end has nothing to escape; it is dropped and the value ends here. */
      if (v == '\0') {
        break;
      }
      switch (v) {
        case 'b': v = '\b'; break;
        case 'n': v = '\n'; break;
        case 'r': v = '\r'; break;
        case 't': v = '\t'; break;
        default: break;
      }
      if (!BUF_MEM_append(buf, &v, 1)) {
        goto err;
      }
      from++;
    } else if (c == '$') {
      from++;
      char close = '\0';
      if (*from == '{') {
        close = '}';
        from++;
      } else if (*from == '(') {
        close = ')';
        from++;
      }
      const char *name_start = from;
      while (conf_is_varname(*from)) {
        from++;
      }
      /* One value may hold several variables, so the names of the previous one are released.
         Clearing var_section stops an earlier $s::a from lending its section to a later plain $b. */
      OPENSSL_free(var_section);
      OPENSSL_free(var_name);
      var_section = NULL;
      if (from[0] == ':' && from[1] == ':') {
        var_section = conf_strndup(name_start, (size_t)(from - name_start));
        from += 2;
        name_start = from;
        while (conf_is_varname(*from)) {
          from++;
        }
      }
      var_name = conf_strndup(name_start, (size_t)(from - name_start));
      if (var_name == NULL) {
        goto err;
      }
      /* An opening bracket needs its own closing one right after the name: ${a) and ${a.b} both
         fail. */
      if (close != '\0') {
        if (*from != close) {
          OPENSSL_PUT_ERROR(CONF, CONF_R_NO_CLOSE_BRACE);
          goto err;
        }
        from++;
      }
      const char *lookup_section = var_section != NULL ? var_section : section;
      /* The value found was expanded when it was stored, so it is appended as it is and not
         scanned again. The old definition is still in the table at this point: after a = 1, the
         line a = ${a}2 stores 12. */
      const char *value = NCONF_get_string(conf, lookup_section, var_name);
      if (value == NULL) {
        OPENSSL_PUT_ERROR(CONF, CONF_R_VARIABLE_HAS_NO_VALUE);
        goto err;
      }
      const size_t value_len = strlen(value);
      /* The limit is exclusive: with 65000 bytes in the buffer, a value of 535 bytes fits and one
         of 536 is refused. */
      if (buf->length + value_len >= MAX_CONF_VALUE_LENGTH) {
        OPENSSL_PUT_ERROR(CONF, CONF_R_VARIABLE_EXPANSION_TOO_LONG);
        goto err;
      }
      if (!BUF_MEM_append(buf, value, value_len)) {
        OPENSSL_PUT_ERROR(CONF, ERR_R_MALLOC_FAILURE);
        goto err;
      }
    } else if (c == '\0') {
      break;
    } else {
      if (!BUF_MEM_append(buf, from, 1)) {
        goto err;
      }
      from++;
    }
  }
  OPENSSL_free(var_section);
  OPENSSL_free(var_name);
  if (!BUF_MEM_append(buf, "", 1)) {
    BUF_MEM_free(buf);
    return 0;
  }
  OPENSSL_free(*pto);
  *pto = buf->data;
  /* The text now belongs to |*pto|; clearing the pointer keeps BUF_MEM_free from freeing it. */
  buf->data = NULL;
  BUF_MEM_free(buf);
  return 1;

err:
  OPENSSL_free(var_section);
  OPENSSL_free(var_name);
  BUF_MEM_free(buf);
  return 0;
}

static char *eat_ws(char *p) {
  while (conf_is_ws(*p)) {
    p++;
  }
  return p;
}

/* Skips a name: name characters, an escape taking the next character with it. */
static char *eat_name(char *p) {
  for (;;) {
    /* The test of p[1] keeps a lone trailing backslash from carrying the scan over the terminator. */
    if (conf_is_esc(*p) && p[1] != '\0') {
      p += 2;
    } else if (conf_is_name(*p)) {
      p++;
    } else {
      return p;
    }
  }
}

/* Cuts the line at the first comment character outside quotes. */
static void clear_comments(char *p) {
  p = eat_ws(p);
  for (;;) {
    if (conf_is_comment(*p)) {
      *p = '\0';
      return;
    }
    if (conf_is_quote(*p)) {
      const char q = *p++;
      while (*p != '\0' && *p != q) {
        if (conf_is_esc(*p) && p[1] != '\0') {
          p++;
        }
        p++;
      }
      if (*p == q) {
        p++;
      }
      continue;
    }
    if (conf_is_esc(*p) && p[1] != '\0') {
      p += 2;
      continue;
    }
    if (*p == '\0') {
      return;
    }
    p++;
  }
}

/* Drops trailing white space. */
static void trim_ws(char *start) {
  char *end = start + strlen(start);
  while (end > start && conf_is_ws(end[-1])) {
    end--;
  }
  *end = '\0';
}

static CONF_VALUE *get_or_new_section(CONF *conf, const char *name) {
  CONF_VALUE *sv = get_section(conf, name);
  if (sv == NULL) {
    sv = NCONF_new_section(conf, name);
    if (sv == NULL) {
      OPENSSL_PUT_ERROR(CONF, CONF_R_UNABLE_TO_CREATE_NEW_SECTION);
    }
  }
  return sv;
}

/* One logical line; |*section| and |*sv| are the current section. */
static int conf_process_line(CONF *conf, char *line, char **section, CONF_VALUE **sv) {
  clear_comments(line);
  char *s = eat_ws(line);
  if (*s == '\0') {
    return 1;
  }
  if (*s == '[') {
    char *start = eat_ws(s + 1);
    char *ss = start, *end;
    /* Lets a section name contain inner white space: for [ a b ] the first pass stops at b, the
       second finds the bracket, and |end| cuts the name to "a b". Each further pass needs white
       space to have been skipped, so a character that cannot be in a name ends the loop with an
       error. */
    for (;;) {
      end = eat_name(ss);
      char *p = eat_ws(end);
      if (*p == ']') {
        break;
      }
      if (*p == '\0' || p == end) {
        OPENSSL_PUT_ERROR(CONF, CONF_R_MISSING_CLOSE_SQUARE_BRACKET);
        return 0;
      }
      ss = p;
    }
    *end = '\0';
    /* The name goes through the same expansion as a value; the NULL section means its variables
       come from the default section. */
    if (!str_copy(conf, NULL, section, start)) {
      return 0;
    }
    *sv = get_or_new_section(conf, *section);
    return *sv != NULL;
  }

  char *pname = s, *psection = NULL;
  char *end = eat_name(s);
  if (end[0] == ':' && end[1] == ':') {
    *end = '\0';
    psection = pname;
    pname = end + 2;
    end = eat_name(pname);
  }
  char *p = eat_ws(end);
  if (*p != '=') {
    OPENSSL_PUT_ERROR(CONF, CONF_R_MISSING_EQUAL_SIGN);
    return 0;
  }
  *end = '\0';
  /* |p| was found before the name was cut, because in a=b the terminator overwrites the '='
     itself. The value starts behind it either way. */
  char *start = eat_ws(p + 1);
  trim_ws(start);

  CONF_VALUE *v = CONF_VALUE_new();
  if (v == NULL) {
    return 0;
  }
  v->name = OPENSSL_strdup(pname);
  if (v->name == NULL) {
    value_free(v);
    return 0;
  }
  /* For s::name = value, variables in the value are looked up in s too, not in the current
     section. */
  const char *value_section = psection != NULL ? psection : *section;
  if (!str_copy(conf, value_section, &v->value, start)) {
    value_free(v);
    return 0;
  }
  CONF_VALUE *target = *sv;
  if (psection != NULL && strcmp(psection, *section) != 0) {
    target = get_or_new_section(conf, psection);
    if (target == NULL) {
      value_free(v);
      return 0;
    }
  }
  if (!add_string(conf, target, v)) {
    value_free(v);
    return 0;
  }
  return 1;
}

/* Definitions read before a failing line stay in |conf|. |*out_error_line| is written only on
   failure and counts physical lines, so an error in a line continued from 3 to 4 is reported as 4. */
int NCONF_load_bio(CONF *conf, BIO *in, long *out_error_line) {
  static const size_t kReadSize = 512;
  long eline = 0;
  size_t bufnum = 0;
  int again = 0, ok = 0;
  char *section = OPENSSL_strdup(kDefaultSectionName);
  BUF_MEM *buff = BUF_MEM_new();
  CONF_VALUE *sv = NULL;
  if (section == NULL || buff == NULL) {
    goto err;
  }
  sv = NCONF_new_section(conf, section);
  if (sv == NULL) {
    OPENSSL_PUT_ERROR(CONF, CONF_R_UNABLE_TO_CREATE_NEW_SECTION);
    goto err;
  }
  for (;;) {
    /* Growing may move the buffer, so |p| is derived again from |bufnum| on each pass. The new
       chunk lands right behind the part of the line gathered so far. */
    if (!BUF_MEM_grow(buff, bufnum + kReadSize)) {
      OPENSSL_PUT_ERROR(CONF, ERR_R_BUF_LIB);
      goto err;
    }
    char *p = &buff->data[bufnum];
    *p = '\0';
    /* The result is not checked: the terminator stored beforehand makes the end of input or a
       failed read show up as an empty chunk. */
    BIO_gets(in, p, (int)kReadSize - 1);
    p[kReadSize - 2] = '\0';
    const size_t ii = strlen(p);
    /* An empty chunk ends the loop only when no line is pending. With |again| set it completes the
       pending one, so a last line without a line end is still processed. */
    if (ii == 0 && !again) {
      break;
    }
    again = 0;
    size_t i = ii;
    while (i > 0 && (p[i - 1] == '\r' || p[i - 1] == '\n')) {
      i--;
    }
    /* A chunk without a line end is the front of a longer line. */
    if (i == ii && ii != 0) {
      again = 1;
    } else {
      eline++;
    }
    p[i] = '\0';
    bufnum += i;
    if (bufnum > INT_MAX) {
      OPENSSL_PUT_ERROR(CONF, ERR_R_OVERFLOW);
      goto err;
    }
    if (again) {
      continue;
    }
    /* A single trailing backslash joins the next line. */
    char *buf = buff->data;
    if (bufnum > 0 && conf_is_esc(buf[bufnum - 1]) &&
        (bufnum == 1 || !conf_is_esc(buf[bufnum - 2]))) {
      bufnum--;
      buf[bufnum] = '\0';
      again = 1;
      continue;
    }
    /* Reset before the line is processed, so the next one starts at the front of the buffer; |buf|
       stays valid because nothing grows the buffer until then. */
    bufnum = 0;
    if (!conf_process_line(conf, buf, &section, &sv)) {
      goto err;
    }
  }
  ok = 1;

err:
  if (!ok) {
    if (out_error_line != NULL) {
      *out_error_line = eline;
    }
    ERR_add_error_dataf("line %ld", eline);
  }
  BUF_MEM_free(buff);
  OPENSSL_free(section);
  return ok;
}

int NCONF_load(CONF *conf, const char *filename, long *out_error_line) {
  BIO *in = BIO_new_file(filename, "rb");
  if (in == NULL) {
    OPENSSL_PUT_ERROR(CONF, ERR_R_SYS_LIB);
    return 0;
  }
  const int ret = NCONF_load_bio(conf, in, out_error_line);
  BIO_free(in);
  return ret;
}

/* Calls |list_cb| once per element, with a pointer into |list| that is not terminated at |len|. An
   empty element is passed as NULL and 0: "a,,b" gives a, NULL, b, and an empty list gives one such
   call. A callback result of 0 or less stops the walk and is returned. */
int CONF_parse_list(const char *list, char sep, int remove_whitespace,
                    int (*list_cb)(const char *elem, size_t len, void *usr), void *arg) {
  if (list == NULL) {
    OPENSSL_PUT_ERROR(CONF, CONF_R_LIST_CANNOT_BE_NULL);
    return 0;
  }
  const char *lstart = list;
  for (;;) {
    if (remove_whitespace) {
      while (*lstart != '\0' && OPENSSL_isspace((unsigned char)*lstart)) {
        lstart++;
      }
    }
    const char *p = strchr(lstart, sep);
    int ret;
    if (p == lstart || *lstart == '\0') {
      ret = list_cb(NULL, 0, arg);
    } else {
      const char *tmpend = p != NULL ? p - 1 : lstart + strlen(lstart) - 1;
      if (remove_whitespace) {
        /* Needs no lower bound: leading white space was skipped, so *lstart stops the walk back at
           the latest. */
        while (OPENSSL_isspace((unsigned char)*tmpend)) {
          tmpend--;
        }
      }
      ret = list_cb(lstart, (size_t)(tmpend - lstart + 1), arg);
    }
    if (ret <= 0) {
      return ret;
    }
    if (p == NULL) {
      return 1;
    }
    lstart = p + 1;
  }
}

/* Reads nothing and reports success whatever the arguments; the functions after it do nothing
   either. */
int CONF_modules_load_file(const char *filename, const char *appname, unsigned long flags) {
  (void)filename;
  (void)appname;
  (void)flags;
  return 1;
}

void CONF_modules_free(void) {}
void CONF_modules_unload(int all) { (void)all; }
void CONF_modules_finish(void) {}
void OPENSSL_config(const char *config_name) { (void)config_name; }
void OPENSSL_no_config(void) {}

/* Returns a message instead of a path, in a fresh allocation that the caller must free. */
char *CONF_get1_default_config_file(void) {
  return OPENSSL_strdup("No support for Config files in KRYPTAL.");
}
