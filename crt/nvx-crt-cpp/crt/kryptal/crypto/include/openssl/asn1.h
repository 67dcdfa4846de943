/*
 * Declares the data types and entry points for building, reading, converting and printing ASN.1
 * values. Nearly all string-like types, numbers and times share one struct, whose type field says
 * at run time which kind it holds, while ASN1_TYPE pairs a type number with a union for values of
 * any kind. The DECLARE macros give a type its new, free, d2i and i2d functions plus an item, and
 * the generic ASN1_item functions take such an item to learn the shape of the value they work on.
 * The i2d and d2i functions handle whole elements, whereas the i2c and c2i ones handle contents
 * without a header.
 */
#ifndef KRYPTAL_HEADER_ASN1_H
#define KRYPTAL_HEADER_ASN1_H

/* ASN.1 values: strings, integers, bit strings, object identifiers, ANY values and times,
 * their DER coding, the template codec's entry points, and their text forms. */

#include <time.h>

#include <openssl/base.h>
#include <openssl/bn.h>
#include <openssl/stack.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* These aliases all name the same struct, so the compiler accepts an ASN1_UTCTIME where an
   ASN1_INTEGER is expected. Only the type field tells them apart, so check it before interpreting
   data. */
typedef struct asn1_string_st ASN1_STRING;
typedef struct asn1_string_st ASN1_BIT_STRING;
typedef struct asn1_string_st ASN1_BMPSTRING;
typedef struct asn1_string_st ASN1_ENUMERATED;
typedef struct asn1_string_st ASN1_GENERALIZEDTIME;
typedef struct asn1_string_st ASN1_GENERALSTRING;
typedef struct asn1_string_st ASN1_IA5STRING;
typedef struct asn1_string_st ASN1_INTEGER;
typedef struct asn1_string_st ASN1_OCTET_STRING;
typedef struct asn1_string_st ASN1_PRINTABLESTRING;
typedef struct asn1_string_st ASN1_T61STRING;
typedef struct asn1_string_st ASN1_TIME;
typedef struct asn1_string_st ASN1_UNIVERSALSTRING;
typedef struct asn1_string_st ASN1_UTCTIME;
typedef struct asn1_string_st ASN1_UTF8STRING;
typedef struct asn1_string_st ASN1_VISIBLESTRING;
typedef struct asn1_type_st ASN1_TYPE;
/* Left incomplete here, so code that sees only this header can pass item pointers around but
   cannot look inside them. */
typedef struct ASN1_ITEM_st ASN1_ITEM;
typedef struct ASN1_VALUE_st ASN1_VALUE;
/* A plain int held by value, unlike the string types, which are handled through pointers. */
typedef int ASN1_BOOLEAN;
typedef int ASN1_NULL;

#ifndef ERR_R_ASN1_LIB
/* Defined only if an earlier header has not done so. The macro is expanded where it is used, so
   ERR_LIB_ASN1 must be visible there, not here. */
#define ERR_R_ASN1_LIB ERR_LIB_ASN1
#endif

/* Tag classes as they appear in the identifier octet. */
#define V_ASN1_UNIVERSAL 0x00
/* The class sits in the top two bits, so masking with V_ASN1_PRIVATE (0xc0) extracts it. For
   example, octet 0xa3 is 0x80 | 0x20 | 3: context-specific, constructed, tag 3. */
#define V_ASN1_APPLICATION 0x40
#define V_ASN1_CONTEXT_SPECIFIC 0x80
#define V_ASN1_PRIVATE 0xc0
/* Not a class but a separate bit in the same octet, set when the contents are themselves encoded
   elements. */
#define V_ASN1_CONSTRUCTED 0x20
/* Mask for the tag number in the low five bits. When all five are set (31), the real number
   follows in further octets, so the masked value is a complete tag only below 31. */
#define V_ASN1_PRIMITIVE_TAG 0x1f

/* Type numbers: the universal tag numbers plus a few special values. */
#define V_ASN1_APP_CHOOSE (-2)
/* The special values are negative, so they cannot collide with a tag number read from an encoding. */
#define V_ASN1_OTHER (-3)
#define V_ASN1_ANY (-4)
#define V_ASN1_UNDEF (-1)
/* The end-of-contents tag, which closes an indefinite-length BER value. DER has no indefinite
   lengths, so it does not occur there as an element. */
#define V_ASN1_EOC 0
#define V_ASN1_BOOLEAN 1
#define V_ASN1_INTEGER 2
#define V_ASN1_BIT_STRING 3
#define V_ASN1_OCTET_STRING 4
#define V_ASN1_NULL 5
#define V_ASN1_OBJECT 6
#define V_ASN1_OBJECT_DESCRIPTOR 7
#define V_ASN1_EXTERNAL 8
#define V_ASN1_REAL 9
#define V_ASN1_ENUMERATED 10
#define V_ASN1_UTF8STRING 12
#define V_ASN1_SEQUENCE 16
#define V_ASN1_SET 17
#define V_ASN1_NUMERICSTRING 18
#define V_ASN1_PRINTABLESTRING 19
#define V_ASN1_T61STRING 20
/* Same number as V_ASN1_T61STRING, so a switch can list only one of the two. The same holds for
   ISO64STRING and VISIBLESTRING, both 26. */
#define V_ASN1_TELETEXSTRING 20
#define V_ASN1_VIDEOTEXSTRING 21
#define V_ASN1_IA5STRING 22
#define V_ASN1_UTCTIME 23
#define V_ASN1_GENERALIZEDTIME 24
#define V_ASN1_GRAPHICSTRING 25
#define V_ASN1_ISO64STRING 26
#define V_ASN1_VISIBLESTRING 26
#define V_ASN1_GENERALSTRING 27
#define V_ASN1_UNIVERSALSTRING 28
#define V_ASN1_BMPSTRING 30
/* Lies above every universal tag number listed here, so it can be combined with one and masked off
   again without changing it. */
#define V_ASN1_NEG 0x100
/* The sign is carried in the type, not in the encoded tag: 2 | 0x100 is 0x102, yet the DER tag
   stays 2. Code that compares a type with V_ASN1_INTEGER must clear V_ASN1_NEG first, or negative
   numbers will not match. */
#define V_ASN1_NEG_INTEGER (V_ASN1_INTEGER | V_ASN1_NEG)
#define V_ASN1_NEG_ENUMERATED (V_ASN1_ENUMERATED | V_ASN1_NEG)

/* Type mask bits, one per string type (ASN1_tag2bit). */
#define B_ASN1_NUMERICSTRING 0x0001
/* The bit does not follow from shifting by the tag number: PrintableString is tag 19 but bit
   0x0002. Convert with ASN1_tag2bit, and do not pass a V_ASN1 number where a mask is expected. */
#define B_ASN1_PRINTABLESTRING 0x0002
#define B_ASN1_T61STRING 0x0004
#define B_ASN1_TELETEXSTRING 0x0004
#define B_ASN1_VIDEOTEXSTRING 0x0008
#define B_ASN1_IA5STRING 0x0010
#define B_ASN1_GRAPHICSTRING 0x0020
#define B_ASN1_ISO64STRING 0x0040
#define B_ASN1_VISIBLESTRING 0x0040
#define B_ASN1_GENERALSTRING 0x0080
#define B_ASN1_UNIVERSALSTRING 0x0100
#define B_ASN1_OCTET_STRING 0x0200
#define B_ASN1_BIT_STRING 0x0400
#define B_ASN1_BMPSTRING 0x0800
#define B_ASN1_UNKNOWN 0x1000
#define B_ASN1_UTF8STRING 0x2000
#define B_ASN1_UTCTIME 0x4000
#define B_ASN1_GENERALIZEDTIME 0x8000
/* Needs a seventeenth bit, so masks must be kept in an unsigned long, as the prototypes do, and
   not in a 16-bit type. */
#define B_ASN1_SEQUENCE 0x10000
#define B_ASN1_TIME (B_ASN1_UTCTIME | B_ASN1_GENERALIZEDTIME)
/* Comes to 0x13d17. Despite the name it admits BIT STRING, SEQUENCE and unknown types, while
   VisibleString, GeneralString and OCTET STRING are not in it. */
#define B_ASN1_PRINTABLE                                                                  \
  (B_ASN1_NUMERICSTRING | B_ASN1_PRINTABLESTRING | B_ASN1_T61STRING | B_ASN1_IA5STRING |  \
   B_ASN1_BIT_STRING | B_ASN1_UNIVERSALSTRING | B_ASN1_BMPSTRING | B_ASN1_UTF8STRING |     \
   B_ASN1_SEQUENCE | B_ASN1_UNKNOWN)
/* The five alternatives of the X.509 DirectoryString choice, together 0x2906. */
#define B_ASN1_DIRECTORYSTRING                                                            \
  (B_ASN1_PRINTABLESTRING | B_ASN1_TELETEXSTRING | B_ASN1_BMPSTRING |                     \
   B_ASN1_UNIVERSALSTRING | B_ASN1_UTF8STRING)
/* The four alternatives of the X.509 DisplayText choice, together 0x2850. */
#define B_ASN1_DISPLAYTEXT \
  (B_ASN1_IA5STRING | B_ASN1_VISIBLESTRING | B_ASN1_BMPSTRING | B_ASN1_UTF8STRING)

/* Input formats of the multi-type string conversion. */
#define MBSTRING_FLAG 0x1000
/* UTF-8 is the bare flag with no low bit of its own, so test for it by equality: all the other
   formats contain 0x1000 as well. These are values for the inform argument, not for a mask, where
   0x1000 would mean B_ASN1_UNKNOWN. */
#define MBSTRING_UTF8 (MBSTRING_FLAG)
#define MBSTRING_ASC (MBSTRING_FLAG | 1)
#define MBSTRING_BMP (MBSTRING_FLAG | 2)
#define MBSTRING_UNIV (MBSTRING_FLAG | 4)

/* BIT STRING flag: the low three bits of |flags| hold the unused-bit count. */
#define ASN1_STRING_FLAG_BITS_LEFT 0x08

/* String-table flag: the entry's mask is used exactly. */
#define STABLE_NO_MASK 0x02
/* Comes to 0x2806. It differs from B_ASN1_DIRECTORYSTRING by leaving out UniversalString (0x0100),
   so the two are not interchangeable. */
#define DIRSTRING_TYPE \
  (B_ASN1_PRINTABLESTRING | B_ASN1_T61STRING | B_ASN1_BMPSTRING | B_ASN1_UTF8STRING)
/* Adds IA5String (0x0010) to the set above, giving 0x2816. */
#define PKCS9STRING_TYPE (DIRSTRING_TYPE | B_ASN1_IA5STRING)

/* Printing flags of ASN1_STRING_print_ex. */
#define ASN1_STRFLGS_ESC_2253 0x0001
/* Each printing flag is a separate bit, so they can be combined freely with bitwise or. */
#define ASN1_STRFLGS_ESC_CTRL 0x0002
#define ASN1_STRFLGS_ESC_MSB 0x0004
#define ASN1_STRFLGS_ESC_QUOTE 0x0008
#define ASN1_STRFLGS_UTF8_CONVERT 0x0010
#define ASN1_STRFLGS_IGNORE_TYPE 0x0020
#define ASN1_STRFLGS_SHOW_TYPE 0x0040
#define ASN1_STRFLGS_DUMP_ALL 0x0080
#define ASN1_STRFLGS_DUMP_UNKNOWN 0x0100
#define ASN1_STRFLGS_DUMP_DER 0x0200
/* Comes to 0x317. It does not include ESC_QUOTE, IGNORE_TYPE, SHOW_TYPE or DUMP_ALL, so a caller
   wanting one of those must add it. */
#define ASN1_STRFLGS_RFC2253                                                            \
  (ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_CTRL | ASN1_STRFLGS_ESC_MSB |               \
   ASN1_STRFLGS_UTF8_CONVERT | ASN1_STRFLGS_DUMP_UNKNOWN | ASN1_STRFLGS_DUMP_DER)

/* A string value of any of the string-like types (see the type numbers above). */
struct asn1_string_st {
  /* Counts bytes, also for a BIT STRING. As an int it limits a value to INT_MAX bytes, so a size_t
     must be range-checked before it is stored here. */
  int length;
  /* A V_ASN1 type number, with V_ASN1_NEG added for a negative INTEGER or ENUMERATED. */
  int type;
  /* The contents without tag and length. They may include zero bytes, so use length and never
     strlen to find the end. */
  unsigned char *data;
  /* For a BIT STRING, 0x0b is ASN1_STRING_FLAG_BITS_LEFT | 3, meaning three unused bits: with
     length 2 the value has 16 - 3 = 13 bits. Without the flag the low three bits carry no count. */
  long flags;
};

/* A value of type ANY. */
struct asn1_type_st {
  /* Selects the union member that is valid. The two must change together, since a stale type makes
     the value be read, and later released, as something else. */
  int type;
  union {
    /* Untyped view for code that only moves the pointer or tests it for null. It means nothing
       when the value is a BOOLEAN. */
    char *ptr;
    /* The one member stored by value. There is no allocation behind it, so it must not be freed or
       followed as a pointer. */
    ASN1_BOOLEAN boolean;
    /* Reads any of the string-like members below, as they are all pointers to the same struct. */
    ASN1_STRING *asn1_string;
    /* An object identifier is not an asn1_string_st, so it cannot be read through asn1_string and
       has its own free function. */
    ASN1_OBJECT *object;
    ASN1_INTEGER *integer;
    ASN1_ENUMERATED *enumerated;
    ASN1_BIT_STRING *bit_string;
    ASN1_OCTET_STRING *octet_string;
    ASN1_PRINTABLESTRING *printablestring;
    ASN1_T61STRING *t61string;
    ASN1_IA5STRING *ia5string;
    ASN1_GENERALSTRING *generalstring;
    ASN1_BMPSTRING *bmpstring;
    ASN1_UNIVERSALSTRING *universalstring;
    ASN1_UTCTIME *utctime;
    ASN1_GENERALIZEDTIME *generalizedtime;
    ASN1_VISIBLESTRING *visiblestring;
    ASN1_UTF8STRING *utf8string;
    /* SET and SEQUENCE values are held as a string of bytes rather than as a parsed structure; to
       reach their elements the bytes have to be decoded. */
    ASN1_STRING *set;
    ASN1_STRING *sequence;
    ASN1_VALUE *asn1_value;
  } value;
};

/* The stack types must be defined before the typedef below uses STACK_OF(ASN1_TYPE). */
DEFINE_STACK_OF(ASN1_TYPE)
DEFINE_STACK_OF(ASN1_OBJECT)
DEFINE_STACK_OF(ASN1_INTEGER)
typedef STACK_OF(ASN1_TYPE) ASN1_SEQUENCE_ANY;

/* A string-table entry: the types and sizes a name attribute may take. */
typedef struct asn1_string_table_st {
  /* The attribute the entry applies to, and the key by which ASN1_STRING_set_by_NID selects its
     limits. */
  int nid;
  long minsize;
  long maxsize;
  /* A combination of B_ASN1 bits, not a type number. */
  unsigned long mask;
  unsigned long flags;
} ASN1_STRING_TABLE;

/* This and the next typedef are function types, not pointers, so parameters are written with an
   explicit star, as in ASN1_dup. A typed function such as d2i_ASN1_INTEGER needs a cast to match
   the void parameters. */
typedef void *d2i_of_void(void **, const unsigned char **, long);
typedef int i2d_of_void(const void *, unsigned char **);

/* The expansion already ends in a semicolon, so the uses below add none. It declares a constant
   object, name_it, which some source file must define. */
#define DECLARE_ASN1_ITEM(name) extern OPENSSL_EXPORT const ASN1_ITEM name##_it;
/* Takes the address of the item object. ASN1_ITEM_rptr expands to the same expression, so either
   suits a const ASN1_ITEM pointer parameter. */
#define ASN1_ITEM_ref(name) (&(name##_it))
#define ASN1_ITEM_rptr(name) (&(name##_it))
#define ASN1_ITEM_EXP const ASN1_ITEM

/* Keeps the C type apart from the name used for the functions. With (ASN1_STRING, DIRECTORYSTRING)
   it declares DIRECTORYSTRING_new returning an ASN1_STRING pointer, d2i_DIRECTORYSTRING,
   DIRECTORYSTRING_it and so on. It only declares, so a missing definition shows up at link time. */
#define DECLARE_ASN1_FUNCTIONS_name(type, name)                                          \
  OPENSSL_EXPORT type *name##_new(void);                                                  \
  OPENSSL_EXPORT void name##_free(type *a);                                               \
  OPENSSL_EXPORT type *d2i_##name(type **a, const unsigned char **in, long len);          \
  OPENSSL_EXPORT int i2d_##name(const type *a, unsigned char **out);                      \
  DECLARE_ASN1_ITEM(name)
#define DECLARE_ASN1_FUNCTIONS(type) DECLARE_ASN1_FUNCTIONS_name(type, type)
/* Same as the plain form, because i2d already takes a const pointer there. */
#define DECLARE_ASN1_FUNCTIONS_const(type) DECLARE_ASN1_FUNCTIONS(type)
/* Declares no item and no codec, so a type declared only this way cannot be passed to the
   ASN1_item functions by name. */
#define DECLARE_ASN1_ALLOC_FUNCTIONS(type)      \
  OPENSSL_EXPORT type *type##_new(void);        \
  OPENSSL_EXPORT void type##_free(type *a);
#define DECLARE_ASN1_DUP_FUNCTION(type) OPENSSL_EXPORT type *type##_dup(const type *a);
/* The codec half without new and free. It serves types such as ASN1_SEQUENCE_ANY, which is a
   stack. */
#define DECLARE_ASN1_ENCODE_FUNCTIONS_const(type, name)                                  \
  OPENSSL_EXPORT type *d2i_##name(type **a, const unsigned char **in, long len);          \
  OPENSSL_EXPORT int i2d_##name(const type *a, unsigned char **out);                      \
  DECLARE_ASN1_ITEM(name)

/* Generic template codec (the item tables live in asn1t.h). */
OPENSSL_EXPORT ASN1_VALUE *ASN1_item_new(const ASN1_ITEM *it);
/* An ASN1_VALUE does not describe itself, so pass the same item that created the value; another
   one would walk the memory with the wrong layout. */
OPENSSL_EXPORT void ASN1_item_free(ASN1_VALUE *val, const ASN1_ITEM *it);
/* By the d2i convention, success moves *inp past the element read. Pass a copy of the pointer if
   the start of the buffer is still needed, for instance to free it. */
OPENSSL_EXPORT ASN1_VALUE *ASN1_item_d2i(ASN1_VALUE **out, const unsigned char **inp,
                                         long len, const ASN1_ITEM *it);
/* By the i2d convention, a null outp only asks for the length, a null *outp requests an allocated
   buffer, and otherwise the bytes go to *outp, which moves past them. Keep the original pointer in
   the last case. */
OPENSSL_EXPORT int ASN1_item_i2d(const ASN1_VALUE *val, unsigned char **outp,
                                 const ASN1_ITEM *it);
OPENSSL_EXPORT void *ASN1_item_dup(const ASN1_ITEM *it, const void *x);
/* Copies by encoding with i2d and decoding the result with d2i, so the two must belong to the same
   type, and only what the encoding carries survives. */
OPENSSL_EXPORT void *ASN1_dup(i2d_of_void *i2d, d2i_of_void *d2i, const void *x);
/* Here out stands for the address of a pointer, as in ASN1_item_d2i, but being void * it lets the
   object itself be passed by mistake without a warning. */
OPENSSL_EXPORT void *ASN1_item_d2i_bio(const ASN1_ITEM *it, BIO *in, void *out);
OPENSSL_EXPORT void *ASN1_item_d2i_fp(const ASN1_ITEM *it, FILE *in, void *out);
OPENSSL_EXPORT int ASN1_item_i2d_bio(const ASN1_ITEM *it, BIO *out, const void *in);
OPENSSL_EXPORT int ASN1_item_i2d_fp(const ASN1_ITEM *it, FILE *out, const void *in);
OPENSSL_EXPORT int ASN1_i2d_bio(i2d_of_void *i2d, BIO *out, const void *in);
/* Decodes the element held in the string's contents; ASN1_item_pack is the inverse. This suits
   structures nested inside an OCTET STRING, such as X.509 extension values. */
OPENSSL_EXPORT void *ASN1_item_unpack(const ASN1_STRING *oct, const ASN1_ITEM *it);
OPENSSL_EXPORT ASN1_STRING *ASN1_item_pack(void *obj, const ASN1_ITEM *it,
                                           ASN1_STRING **out);

/* Headers. */
OPENSSL_EXPORT int ASN1_get_object(const unsigned char **inp, long *out_length, int *out_tag,
                                   int *out_class, long max_len);
/* Writes only the header and advances *outp to where the contents go. The buffer must have room
   for it; size it with ASN1_object_size first. */
OPENSSL_EXPORT void ASN1_put_object(unsigned char **outp, int constructed, int length,
                                    int tag, int xclass);
OPENSSL_EXPORT int ASN1_put_eoc(unsigned char **outp);
/* Gives header plus contents: 200 bytes under tag 4 need the header 04 81 c8, so 203 in total,
   while 5 bytes need only a two-byte header, so 7. */
OPENSSL_EXPORT int ASN1_object_size(int constructed, int length, int tag);
OPENSSL_EXPORT unsigned long ASN1_tag2bit(int tag);
OPENSSL_EXPORT const char *ASN1_tag2str(int tag);

/* Strings. */
OPENSSL_EXPORT ASN1_STRING *ASN1_STRING_new(void);
OPENSSL_EXPORT ASN1_STRING *ASN1_STRING_type_new(int type);
OPENSSL_EXPORT void ASN1_STRING_free(ASN1_STRING *str);
/* For secret contents: the bytes are wiped before the memory is released. */
OPENSSL_EXPORT void ASN1_STRING_clear_free(ASN1_STRING *str);
/* Overwrites an existing string and reports success as an int, whereas ASN1_STRING_dup returns a
   new one that the caller must free. */
OPENSSL_EXPORT int ASN1_STRING_copy(ASN1_STRING *dst, const ASN1_STRING *str);
OPENSSL_EXPORT ASN1_STRING *ASN1_STRING_dup(const ASN1_STRING *str);
OPENSSL_EXPORT int ASN1_STRING_type(const ASN1_STRING *str);
/* The pointer still belongs to the string: do not free it, and do not use it after the string is
   changed or freed. */
OPENSSL_EXPORT const unsigned char *ASN1_STRING_get0_data(const ASN1_STRING *str);
OPENSSL_EXPORT unsigned char *ASN1_STRING_data(ASN1_STRING *str);
OPENSSL_EXPORT int ASN1_STRING_length(const ASN1_STRING *str);
OPENSSL_EXPORT int ASN1_STRING_cmp(const ASN1_STRING *a, const ASN1_STRING *b);
/* Copies the bytes, so the caller keeps its buffer. The signed length allows -1, which means a
   zero-terminated input to be measured with strlen. */
OPENSSL_EXPORT int ASN1_STRING_set(ASN1_STRING *str, const void *data, ossl_ssize_t len);
/* Takes ownership of data instead of copying, so the buffer must come from the library's allocator
   and the caller must not free it afterwards. */
OPENSSL_EXPORT void ASN1_STRING_set0(ASN1_STRING *str, void *data, int len);
/* Returns the length, or a negative value on error. On success *out is a new buffer that the
   caller releases with OPENSSL_free. */
OPENSSL_EXPORT int ASN1_STRING_to_UTF8(unsigned char **out, const ASN1_STRING *in);
OPENSSL_EXPORT int ASN1_STRING_print(BIO *out, const ASN1_STRING *str);
OPENSSL_EXPORT int ASN1_STRING_print_ex(BIO *out, const ASN1_STRING *str,
                                        unsigned long flags);
OPENSSL_EXPORT int ASN1_STRING_print_ex_fp(FILE *fp, const ASN1_STRING *str,
                                           unsigned long flags);
OPENSSL_EXPORT ASN1_OCTET_STRING *ASN1_OCTET_STRING_dup(const ASN1_OCTET_STRING *a);
OPENSSL_EXPORT int ASN1_OCTET_STRING_cmp(const ASN1_OCTET_STRING *a,
                                         const ASN1_OCTET_STRING *b);
OPENSSL_EXPORT int ASN1_OCTET_STRING_set(ASN1_OCTET_STRING *str, const unsigned char *data,
                                         int len);

/* Multi-type strings and the string table. */
OPENSSL_EXPORT int ASN1_mbstring_copy(ASN1_STRING **out, const unsigned char *in,
                                      ossl_ssize_t len, int inform, unsigned long mask);
OPENSSL_EXPORT int ASN1_mbstring_ncopy(ASN1_STRING **out, const unsigned char *in,
                                       ossl_ssize_t len, int inform, unsigned long mask,
                                       ossl_ssize_t minsize, ossl_ssize_t maxsize);
/* Finds size limits and permitted types by nid, where ASN1_mbstring_ncopy has them passed in. */
OPENSSL_EXPORT ASN1_STRING *ASN1_STRING_set_by_NID(ASN1_STRING **out,
                                                   const unsigned char *in,
                                                   ossl_ssize_t len, int inform, int nid);
OPENSSL_EXPORT int ASN1_STRING_TABLE_add(int nid, long minsize, long maxsize,
                                         unsigned long mask, unsigned long flags);
OPENSSL_EXPORT void ASN1_STRING_TABLE_cleanup(void);
/* No object is passed, so the mask is shared by all callers rather than tied to one string. */
OPENSSL_EXPORT void ASN1_STRING_set_default_mask(unsigned long mask);
OPENSSL_EXPORT int ASN1_STRING_set_default_mask_asc(const char *p);
OPENSSL_EXPORT unsigned long ASN1_STRING_get_default_mask(void);
/* Returns the number of bytes used, or a negative value for bad input. For example, e2 82 ac
   yields 0x20ac and returns 3. */
OPENSSL_EXPORT int UTF8_getc(const unsigned char *str, int len, uint32_t *val);
OPENSSL_EXPORT int UTF8_putc(unsigned char *str, int len, uint32_t value);

/* Integers and enumerations. */
OPENSSL_EXPORT ASN1_INTEGER *ASN1_INTEGER_dup(const ASN1_INTEGER *x);
OPENSSL_EXPORT int ASN1_INTEGER_set_uint64(ASN1_INTEGER *out, uint64_t v);
OPENSSL_EXPORT int ASN1_INTEGER_set_int64(ASN1_INTEGER *out, int64_t v);
/* The number comes back through out and the result only reports success, so every 64-bit value
   stays distinguishable from a failure. */
OPENSSL_EXPORT int ASN1_INTEGER_get_uint64(uint64_t *out, const ASN1_INTEGER *a);
OPENSSL_EXPORT int ASN1_INTEGER_get_int64(int64_t *out, const ASN1_INTEGER *a);
OPENSSL_EXPORT int ASN1_INTEGER_set(ASN1_INTEGER *a, long v);
/* Number and error share one return value: -1 may be either. Prefer ASN1_INTEGER_get_int64 where
   the difference matters. */
OPENSSL_EXPORT long ASN1_INTEGER_get(const ASN1_INTEGER *a);
OPENSSL_EXPORT ASN1_INTEGER *BN_to_ASN1_INTEGER(const BIGNUM *bn, ASN1_INTEGER *ai);
OPENSSL_EXPORT BIGNUM *ASN1_INTEGER_to_BN(const ASN1_INTEGER *ai, BIGNUM *bn);
OPENSSL_EXPORT int ASN1_INTEGER_cmp(const ASN1_INTEGER *x, const ASN1_INTEGER *y);
/* Contents only, in the shortest two's complement form: 128 becomes 00 80, because 80 alone would
   read as -128. */
OPENSSL_EXPORT int i2c_ASN1_INTEGER(const ASN1_INTEGER *in, unsigned char **outp);
OPENSSL_EXPORT ASN1_INTEGER *c2i_ASN1_INTEGER(ASN1_INTEGER **out, const unsigned char **inp,
                                              long len);
OPENSSL_EXPORT int ASN1_ENUMERATED_set_uint64(ASN1_ENUMERATED *out, uint64_t v);
OPENSSL_EXPORT int ASN1_ENUMERATED_set_int64(ASN1_ENUMERATED *out, int64_t v);
OPENSSL_EXPORT int ASN1_ENUMERATED_get_uint64(uint64_t *out, const ASN1_ENUMERATED *a);
OPENSSL_EXPORT int ASN1_ENUMERATED_get_int64(int64_t *out, const ASN1_ENUMERATED *a);
OPENSSL_EXPORT int ASN1_ENUMERATED_set(ASN1_ENUMERATED *a, long v);
OPENSSL_EXPORT long ASN1_ENUMERATED_get(const ASN1_ENUMERATED *a);
OPENSSL_EXPORT ASN1_ENUMERATED *BN_to_ASN1_ENUMERATED(const BIGNUM *bn,
                                                      ASN1_ENUMERATED *ai);
OPENSSL_EXPORT BIGNUM *ASN1_ENUMERATED_to_BN(const ASN1_ENUMERATED *ai, BIGNUM *bn);
OPENSSL_EXPORT int i2a_ASN1_INTEGER(BIO *bp, const ASN1_INTEGER *a);
OPENSSL_EXPORT int i2a_ASN1_ENUMERATED(BIO *bp, const ASN1_ENUMERATED *a);
OPENSSL_EXPORT int a2i_ASN1_INTEGER(BIO *bp, ASN1_INTEGER *bs, char *buf, int size);

/* Bit strings. */
OPENSSL_EXPORT int i2c_ASN1_BIT_STRING(const ASN1_BIT_STRING *in, unsigned char **outp);
/* The first content byte is the number of unused bits in the last one: 04 b0 holds the four bits
   1011. Here len covers that count byte too. */
OPENSSL_EXPORT ASN1_BIT_STRING *c2i_ASN1_BIT_STRING(ASN1_BIT_STRING **out,
                                                    const unsigned char **inp, long len);
OPENSSL_EXPORT int ASN1_BIT_STRING_set(ASN1_BIT_STRING *str, const unsigned char *data,
                                       ossl_ssize_t length);
/* Bit 0 is the most significant bit of the first byte, so n = 9 addresses mask 0x40 in the second
   byte. */
OPENSSL_EXPORT int ASN1_BIT_STRING_set_bit(ASN1_BIT_STRING *str, int n, int value);
OPENSSL_EXPORT int ASN1_BIT_STRING_get_bit(const ASN1_BIT_STRING *str, int n);
OPENSSL_EXPORT int ASN1_BIT_STRING_check(const ASN1_BIT_STRING *str,
                                         const unsigned char *flags, int flags_len);
OPENSSL_EXPORT int ASN1_BIT_STRING_num_bytes(const ASN1_BIT_STRING *str, size_t *out);

/* Object identifiers. */
OPENSSL_EXPORT ASN1_OBJECT *ASN1_OBJECT_new(void);
OPENSSL_EXPORT void ASN1_OBJECT_free(ASN1_OBJECT *a);
OPENSSL_EXPORT ASN1_OBJECT *ASN1_OBJECT_create(int nid, const unsigned char *data, size_t len,
                                               const char *sn, const char *ln);
OPENSSL_EXPORT ASN1_OBJECT *d2i_ASN1_OBJECT(ASN1_OBJECT **out, const unsigned char **inp,
                                            long len);
OPENSSL_EXPORT int i2d_ASN1_OBJECT(const ASN1_OBJECT *in, unsigned char **outp);
/* Takes the contents without tag and length. The first two arcs are packed as 40 * a + b, the rest
   in base 128: 1.2.840 is 2a 86 48, with 840 = 6 * 128 + 72. */
OPENSSL_EXPORT ASN1_OBJECT *c2i_ASN1_OBJECT(ASN1_OBJECT **out, const unsigned char **inp,
                                            long len);
OPENSSL_EXPORT int i2t_ASN1_OBJECT(char *buf, int buf_len, const ASN1_OBJECT *a);
OPENSSL_EXPORT int i2a_ASN1_OBJECT(BIO *bp, const ASN1_OBJECT *a);
OPENSSL_EXPORT int i2a_ASN1_STRING(BIO *bp, const ASN1_STRING *a, int type);
DECLARE_ASN1_ITEM(ASN1_OBJECT)

/* ANY values. */
OPENSSL_EXPORT int ASN1_TYPE_get(const ASN1_TYPE *a);
/* Hands value over to a, so the caller must not free it afterwards. ASN1_TYPE_set1 stores a copy
   instead, and returns a status because copying can fail. */
OPENSSL_EXPORT void ASN1_TYPE_set(ASN1_TYPE *a, int type, void *value);
OPENSSL_EXPORT int ASN1_TYPE_set1(ASN1_TYPE *a, int type, const void *value);
OPENSSL_EXPORT int ASN1_TYPE_cmp(const ASN1_TYPE *a, const ASN1_TYPE *b);

/* Times. */
OPENSSL_EXPORT int OPENSSL_tm_to_posix(const struct tm *tm, int64_t *out);
OPENSSL_EXPORT int OPENSSL_posix_to_tm(int64_t time, struct tm *out_tm);
/* Reports failure separately from the result, since -1 is itself a valid time and time_t may be
   too narrow for the date. */
OPENSSL_EXPORT int OPENSSL_timegm(const struct tm *tm, time_t *out);
OPENSSL_EXPORT struct tm *OPENSSL_gmtime(const time_t *time, struct tm *out_tm);
OPENSSL_EXPORT int OPENSSL_gmtime_adj(struct tm *tm, int offset_day, long offset_sec);
/* Measures from one time to the other, split into days and remaining seconds: 25 hours later gives
   1 and 3600, and an earlier target gives negative values. */
OPENSSL_EXPORT int OPENSSL_gmtime_diff(int *out_days, int *out_secs, const struct tm *from,
                                       const struct tm *to);
OPENSSL_EXPORT int ASN1_UTCTIME_check(const ASN1_UTCTIME *a);
/* UTCTime has two year digits, read in X.509 as 1950 to 2049 (50 is 1950, 49 is 2049), so it
   cannot express other years. */
OPENSSL_EXPORT ASN1_UTCTIME *ASN1_UTCTIME_set(ASN1_UTCTIME *s, int64_t posix_time);
OPENSSL_EXPORT ASN1_UTCTIME *ASN1_UTCTIME_adj(ASN1_UTCTIME *s, int64_t posix_time,
                                              int offset_day, long offset_sec);
OPENSSL_EXPORT int ASN1_UTCTIME_set_string(ASN1_UTCTIME *s, const char *str);
OPENSSL_EXPORT int ASN1_UTCTIME_cmp_time_t(const ASN1_UTCTIME *s, time_t t);
OPENSSL_EXPORT int ASN1_GENERALIZEDTIME_check(const ASN1_GENERALIZEDTIME *a);
OPENSSL_EXPORT ASN1_GENERALIZEDTIME *ASN1_GENERALIZEDTIME_set(ASN1_GENERALIZEDTIME *s,
                                                              int64_t posix_time);
OPENSSL_EXPORT ASN1_GENERALIZEDTIME *ASN1_GENERALIZEDTIME_adj(ASN1_GENERALIZEDTIME *s,
                                                              int64_t posix_time,
                                                              int offset_day,
                                                              long offset_sec);
OPENSSL_EXPORT int ASN1_GENERALIZEDTIME_set_string(ASN1_GENERALIZEDTIME *s, const char *str);
OPENSSL_EXPORT int ASN1_TIME_check(const ASN1_TIME *t);
OPENSSL_EXPORT ASN1_TIME *ASN1_TIME_set(ASN1_TIME *s, time_t t);
OPENSSL_EXPORT ASN1_TIME *ASN1_TIME_set_posix(ASN1_TIME *s, int64_t posix_time);
/* Chooses the form by the resulting year, as X.509 requires: UTCTime through 2049 and
   GeneralizedTime from 2050. Read the type field afterwards rather than assuming either one. */
OPENSSL_EXPORT ASN1_TIME *ASN1_TIME_adj(ASN1_TIME *s, int64_t posix_time, int offset_day,
                                        long offset_sec);
OPENSSL_EXPORT int ASN1_TIME_set_string(ASN1_TIME *s, const char *str);
OPENSSL_EXPORT int ASN1_TIME_set_string_X509(ASN1_TIME *s, const char *str);
OPENSSL_EXPORT int ASN1_TIME_to_tm(const ASN1_TIME *s, struct tm *tm);
OPENSSL_EXPORT int ASN1_TIME_to_time_t(const ASN1_TIME *t, time_t *out);
OPENSSL_EXPORT int ASN1_TIME_to_posix(const ASN1_TIME *t, int64_t *out);
/* Widens the year when the input is a UTCTime: 491231235959Z becomes 20491231235959Z. */
OPENSSL_EXPORT ASN1_GENERALIZEDTIME *ASN1_TIME_to_generalizedtime(
    const ASN1_TIME *t, ASN1_GENERALIZEDTIME **out);
OPENSSL_EXPORT int ASN1_TIME_diff(int *out_days, int *out_seconds, const ASN1_TIME *from,
                                  const ASN1_TIME *to);
OPENSSL_EXPORT int ASN1_TIME_print(BIO *out, const ASN1_TIME *a);
OPENSSL_EXPORT int ASN1_UTCTIME_print(BIO *out, const ASN1_UTCTIME *a);
OPENSSL_EXPORT int ASN1_GENERALIZEDTIME_print(BIO *out, const ASN1_GENERALIZEDTIME *a);

/* Structure dump. */
OPENSSL_EXPORT int ASN1_parse(BIO *bp, const unsigned char *pp, long len, int indent);

/* The universal types. */
DECLARE_ASN1_FUNCTIONS(ASN1_OCTET_STRING)
DECLARE_ASN1_FUNCTIONS(ASN1_INTEGER)
DECLARE_ASN1_FUNCTIONS(ASN1_ENUMERATED)
DECLARE_ASN1_FUNCTIONS(ASN1_BIT_STRING)
DECLARE_ASN1_FUNCTIONS(ASN1_UTF8STRING)
DECLARE_ASN1_FUNCTIONS(ASN1_PRINTABLESTRING)
DECLARE_ASN1_FUNCTIONS(ASN1_T61STRING)
DECLARE_ASN1_FUNCTIONS(ASN1_IA5STRING)
DECLARE_ASN1_FUNCTIONS(ASN1_GENERALSTRING)
DECLARE_ASN1_FUNCTIONS(ASN1_UTCTIME)
DECLARE_ASN1_FUNCTIONS(ASN1_GENERALIZEDTIME)
DECLARE_ASN1_FUNCTIONS(ASN1_VISIBLESTRING)
DECLARE_ASN1_FUNCTIONS(ASN1_UNIVERSALSTRING)
DECLARE_ASN1_FUNCTIONS(ASN1_BMPSTRING)
DECLARE_ASN1_FUNCTIONS(ASN1_NULL)
DECLARE_ASN1_ITEM(ASN1_ANY)
OPENSSL_EXPORT ASN1_TYPE *ASN1_TYPE_new(void);
/* The ASN1_TYPE functions are written out because their item is named ASN1_ANY; the macro would
   have declared an ASN1_TYPE_it instead. */
OPENSSL_EXPORT void ASN1_TYPE_free(ASN1_TYPE *a);
OPENSSL_EXPORT ASN1_TYPE *d2i_ASN1_TYPE(ASN1_TYPE **a, const unsigned char **in, long len);
OPENSSL_EXPORT int i2d_ASN1_TYPE(const ASN1_TYPE *a, unsigned char **out);
/* For these three the C type is the common string struct, as the value may be one of several
   kinds; after decoding, its type field tells which. */
DECLARE_ASN1_FUNCTIONS_name(ASN1_STRING, ASN1_PRINTABLE)
DECLARE_ASN1_FUNCTIONS_name(ASN1_STRING, DIRECTORYSTRING)
DECLARE_ASN1_FUNCTIONS_name(ASN1_STRING, DISPLAYTEXT)
DECLARE_ASN1_FUNCTIONS(ASN1_TIME)
DECLARE_ASN1_ENCODE_FUNCTIONS_const(ASN1_SEQUENCE_ANY, ASN1_SEQUENCE_ANY)
DECLARE_ASN1_ENCODE_FUNCTIONS_const(ASN1_SEQUENCE_ANY, ASN1_SET_ANY)
DECLARE_ASN1_ITEM(ASN1_BOOLEAN)
DECLARE_ASN1_ITEM(ASN1_TBOOLEAN)
DECLARE_ASN1_ITEM(ASN1_FBOOLEAN)
DECLARE_ASN1_ITEM(ASN1_SEQUENCE)

/* Reasons of the ASN.1 library. */
#define ASN1_R_ASN1_LENGTH_MISMATCH 100
#define ASN1_R_AUX_ERROR 101
#define ASN1_R_BAD_GET_ASN1_OBJECT_CALL 102
#define ASN1_R_BAD_OBJECT_HEADER 103
#define ASN1_R_BMPSTRING_IS_WRONG_LENGTH 104
#define ASN1_R_BN_LIB 105
#define ASN1_R_BOOLEAN_IS_WRONG_LENGTH 106
#define ASN1_R_BUFFER_TOO_SMALL 107
#define ASN1_R_CONTEXT_NOT_INITIALISED 108
#define ASN1_R_DECODE_ERROR 109
#define ASN1_R_DEPTH_EXCEEDED 110
#define ASN1_R_DIGEST_AND_KEY_TYPE_NOT_SUPPORTED 111
#define ASN1_R_ENCODE_ERROR 112
#define ASN1_R_ERROR_GETTING_TIME 113
#define ASN1_R_EXPECTING_AN_ASN1_SEQUENCE 114
#define ASN1_R_EXPECTING_AN_INTEGER 115
#define ASN1_R_EXPECTING_AN_OBJECT 116
#define ASN1_R_EXPECTING_A_BOOLEAN 117
#define ASN1_R_EXPECTING_A_TIME 118
#define ASN1_R_EXPLICIT_LENGTH_MISMATCH 119
#define ASN1_R_EXPLICIT_TAG_NOT_CONSTRUCTED 120
#define ASN1_R_FIELD_MISSING 121
#define ASN1_R_FIRST_NUM_TOO_LARGE 122
#define ASN1_R_HEADER_TOO_LONG 123
#define ASN1_R_ILLEGAL_BITSTRING_FORMAT 124
#define ASN1_R_ILLEGAL_BOOLEAN 125
#define ASN1_R_ILLEGAL_CHARACTERS 126
#define ASN1_R_ILLEGAL_FORMAT 127
#define ASN1_R_ILLEGAL_HEX 128
#define ASN1_R_ILLEGAL_IMPLICIT_TAG 129
#define ASN1_R_ILLEGAL_INTEGER 130
#define ASN1_R_ILLEGAL_NESTED_TAGGING 131
#define ASN1_R_ILLEGAL_NULL 132
#define ASN1_R_ILLEGAL_NULL_VALUE 133
#define ASN1_R_ILLEGAL_OBJECT 134
#define ASN1_R_ILLEGAL_OPTIONAL_ANY 135
#define ASN1_R_ILLEGAL_OPTIONS_ON_ITEM_TEMPLATE 136
#define ASN1_R_ILLEGAL_TAGGED_ANY 137
#define ASN1_R_ILLEGAL_TIME_VALUE 138
#define ASN1_R_INTEGER_NOT_ASCII_FORMAT 139
#define ASN1_R_INTEGER_TOO_LARGE_FOR_LONG 140
#define ASN1_R_INVALID_BIT_STRING_BITS_LEFT 141
#define ASN1_R_INVALID_BMPSTRING 142
#define ASN1_R_INVALID_DIGIT 143
#define ASN1_R_INVALID_MODIFIER 144
#define ASN1_R_INVALID_NUMBER 145
#define ASN1_R_INVALID_OBJECT_ENCODING 146
#define ASN1_R_INVALID_SEPARATOR 147
#define ASN1_R_INVALID_TIME_FORMAT 148
#define ASN1_R_INVALID_UNIVERSALSTRING 149
#define ASN1_R_INVALID_UTF8STRING 150
#define ASN1_R_LIST_ERROR 151
#define ASN1_R_MISSING_ASN1_EOS 152
#define ASN1_R_MISSING_EOC 153
#define ASN1_R_MISSING_SECOND_NUMBER 154
#define ASN1_R_MISSING_VALUE 155
#define ASN1_R_MSTRING_NOT_UNIVERSAL 156
#define ASN1_R_MSTRING_WRONG_TAG 157
#define ASN1_R_NESTED_ASN1_ERROR 158
#define ASN1_R_NESTED_ASN1_STRING 159
#define ASN1_R_NON_HEX_CHARACTERS 160
#define ASN1_R_NOT_ASCII_FORMAT 161
#define ASN1_R_NOT_ENOUGH_DATA 162
#define ASN1_R_NO_MATCHING_CHOICE_TYPE 163
#define ASN1_R_NULL_IS_WRONG_LENGTH 164
#define ASN1_R_OBJECT_NOT_ASCII_FORMAT 165
#define ASN1_R_ODD_NUMBER_OF_CHARS 166
#define ASN1_R_SECOND_NUMBER_TOO_LARGE 167
#define ASN1_R_SEQUENCE_LENGTH_MISMATCH 168
#define ASN1_R_SEQUENCE_NOT_CONSTRUCTED 169
#define ASN1_R_SEQUENCE_OR_SET_NEEDS_CONFIG 170
#define ASN1_R_SHORT_LINE 171
#define ASN1_R_STREAMING_NOT_SUPPORTED 172
#define ASN1_R_STRING_TOO_LONG 173
#define ASN1_R_STRING_TOO_SHORT 174
#define ASN1_R_TAG_VALUE_TOO_HIGH 175
#define ASN1_R_TIME_NOT_ASCII_FORMAT 176
#define ASN1_R_TOO_LONG 177
#define ASN1_R_TYPE_NOT_CONSTRUCTED 178
#define ASN1_R_TYPE_NOT_PRIMITIVE 179
#define ASN1_R_UNEXPECTED_EOC 180
#define ASN1_R_UNIVERSALSTRING_IS_WRONG_LENGTH 181
#define ASN1_R_UNKNOWN_FORMAT 182
#define ASN1_R_UNKNOWN_MESSAGE_DIGEST_ALGORITHM 183
#define ASN1_R_UNKNOWN_SIGNATURE_ALGORITHM 184
#define ASN1_R_UNKNOWN_TAG 185
#define ASN1_R_UNSUPPORTED_ANY_DEFINED_BY_TYPE 186
#define ASN1_R_UNSUPPORTED_PUBLIC_KEY_TYPE 187
#define ASN1_R_UNSUPPORTED_TYPE 188
#define ASN1_R_WRONG_PUBLIC_KEY_TYPE 189
#define ASN1_R_WRONG_TAG 190
#define ASN1_R_WRONG_TYPE 191
#define ASN1_R_NESTED_TOO_DEEP 192
#define ASN1_R_BAD_TEMPLATE 193
#define ASN1_R_INVALID_BIT_STRING_PADDING 194
#define ASN1_R_WRONG_INTEGER_TYPE 195
#define ASN1_R_INVALID_INTEGER 196

#if defined(__cplusplus)
}
#endif

#endif
