/*
 * Declares an opaque configuration object that is created empty, filled from a named file or a
 * BIO, and then queried by section or by section and name. Sections and settings share one record
 * type, so a reader tells them apart by the null name. The list parser stands apart: it walks a
 * caller's string through a callback and needs no configuration object.
 */
#ifndef KRYPTAL_HEADER_CONF_H
#define KRYPTAL_HEADER_CONF_H

/* A database of sectioned name = value configuration text. */

#include <openssl/base.h>
#include <openssl/lhash.h>
#include <openssl/stack.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct conf_st CONF;
typedef struct conf_method_st CONF_METHOD;

/* Test name before using value: in a section record, value is a stack pointer stored as char *,
   and reading it as text would be wrong. */
typedef struct {
  char *section;
  /* Null for the record that stands for a section. */
  char *name;
  /* For a section record: its STACK_OF(CONF_VALUE), in definition order. */
  char *value;
} CONF_VALUE;

/* Generates the typed stack and hash-table helpers; the stack type must exist before
   NCONF_get_section can name it. */
DEFINE_STACK_OF(CONF_VALUE)
DEFINE_LHASH_OF(CONF_VALUE)

#define CONF_R_LIST_CANNOT_BE_NULL 100
#define CONF_R_MISSING_CLOSE_SQUARE_BRACKET 101
#define CONF_R_MISSING_EQUAL_SIGN 102
#define CONF_R_NO_CLOSE_BRACE 103
#define CONF_R_UNABLE_TO_CREATE_NEW_SECTION 104
#define CONF_R_VARIABLE_HAS_NO_VALUE 105
#define CONF_R_VARIABLE_EXPANSION_TOO_LONG 106
#define CONF_R_NO_CLOSE_QUOTE 108

OPENSSL_EXPORT CONF *NCONF_new(void *method);
OPENSSL_EXPORT void NCONF_free(CONF *conf);
OPENSSL_EXPORT int NCONF_load(CONF *conf, const char *filename, long *out_error_line);
OPENSSL_EXPORT int NCONF_load_bio(CONF *conf, BIO *bio, long *out_error_line);
/* The returned stack belongs to conf, so it must not be freed or used after NCONF_free. */
OPENSSL_EXPORT const STACK_OF(CONF_VALUE) *NCONF_get_section(const CONF *conf,
                                                             const char *section);
OPENSSL_EXPORT const char *NCONF_get_string(const CONF *conf, const char *section,
                                            const char *name);
OPENSSL_EXPORT CONF_VALUE *CONF_VALUE_new(void);
/* The length is passed separately because an element is a slice of a longer string and need not
   end in a null byte. With sep ',' and whitespace removal, "a, b" yields two elements of length 1. */
OPENSSL_EXPORT int CONF_parse_list(const char *list, char sep, int remove_whitespace,
                                   int (*list_cb)(const char *elem, size_t len, void *usr),
                                   void *arg);

/* There is no configuration-module system: these do nothing. */
OPENSSL_EXPORT int CONF_modules_load_file(const char *filename, const char *appname,
                                          unsigned long flags);
OPENSSL_EXPORT void CONF_modules_free(void);
OPENSSL_EXPORT void CONF_modules_unload(int all);
OPENSSL_EXPORT void CONF_modules_finish(void);
OPENSSL_EXPORT void OPENSSL_config(const char *config_name);
OPENSSL_EXPORT void OPENSSL_no_config(void);
OPENSSL_EXPORT char *CONF_get1_default_config_file(void);

#if defined(__cplusplus)
}
#endif

#endif
