#ifndef KRYPTAL_HEADER_ASN1T_H
#define KRYPTAL_HEADER_ASN1T_H

/* Item and template tables of the ASN.1 template codec, and the macros that declare them.
 *
 * A structure is described by an item: its kind, its members' templates and its size. The
 * codec decodes DER (and BER framing) into heap structures, encodes them back to DER,
 * creates them with defaults and frees them, driven only by these tables. */

#include <stddef.h>

#include <openssl/asn1.h>
#include <openssl/thread.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct ASN1_TEMPLATE_st ASN1_TEMPLATE;
typedef struct ASN1_ADB_st ASN1_ADB;
typedef struct ASN1_ADB_TABLE_st ASN1_ADB_TABLE;

/* Item kinds. */
#define ASN1_ITYPE_PRIMITIVE 0x0
#define ASN1_ITYPE_SEQUENCE 0x1
#define ASN1_ITYPE_CHOICE 0x2
#define ASN1_ITYPE_EXTERN 0x4
#define ASN1_ITYPE_MSTRING 0x5

struct ASN1_ITEM_st {
  char kind;
  int type;
  const ASN1_TEMPLATE *members;
  long member_count;
  const void *functions;
  long size;
  const char *type_name;
};

/* Template flags. */
#define ASN1_TFLG_OPTIONAL 0x1
#define ASN1_TFLG_SET_OF (0x1 << 1)
#define ASN1_TFLG_SEQUENCE_OF (0x2 << 1)
#define ASN1_TFLG_SK_MASK (0x3 << 1)
#define ASN1_TFLG_IMPTAG (0x1 << 3)
#define ASN1_TFLG_EXPTAG (0x2 << 3)
#define ASN1_TFLG_TAG_MASK (0x3 << 3)
#define ASN1_TFLG_IMPLICIT (ASN1_TFLG_IMPTAG | ASN1_TFLG_CONTEXT)
#define ASN1_TFLG_EXPLICIT (ASN1_TFLG_EXPTAG | ASN1_TFLG_CONTEXT)
#define ASN1_TFLG_UNIVERSAL (0x0 << 6)
#define ASN1_TFLG_APPLICATION (0x1 << 6)
#define ASN1_TFLG_CONTEXT (0x2 << 6)
#define ASN1_TFLG_PRIVATE (0x3 << 6)
#define ASN1_TFLG_TAG_CLASS (0x3 << 6)
#define ASN1_TFLG_ADB_MASK (0x3 << 8)
#define ASN1_TFLG_ADB_OID (0x1 << 8)
#define ASN1_TFLG_COMBINE (0x1 << 10)

struct ASN1_TEMPLATE_st {
  uint32_t flags;
  int tag;
  long offset;
  const char *member_name;
  const void *member_item; /* an ASN1_ITEM, or an ASN1_ADB for ADB templates */
};

struct ASN1_ADB_TABLE_st {
  long value; /* the selector's NID */
  const ASN1_TEMPLATE tt;
};

struct ASN1_ADB_st {
  long adb_flags;
  long selector_offset;
  void *unused_callback;
  const ASN1_ADB_TABLE *entries;
  long entry_count;
  const ASN1_TEMPLATE *default_member;
  const ASN1_TEMPLATE *absent_member;
};

/* Auxiliary record of SEQUENCE and CHOICE items. */
typedef int ASN1_aux_cb(int operation, ASN1_VALUE **in, const ASN1_ITEM *it, void *exarg);
typedef struct ASN1_AUX_st {
  void *user_data;
  int aux_flags;
  int refcount_offset;
  ASN1_aux_cb *callback;
  int encoding_offset;
} ASN1_AUX;

#define ASN1_AFLG_REFCOUNT 1
#define ASN1_AFLG_ENCODING 2

#define ASN1_OP_NEW_PRE 0
#define ASN1_OP_NEW_POST 1
#define ASN1_OP_FREE_PRE 2
#define ASN1_OP_FREE_POST 3
#define ASN1_OP_D2I_PRE 4
#define ASN1_OP_D2I_POST 5

/* Extern items code themselves. */
typedef int ASN1_ex_new_func(ASN1_VALUE **pval, const ASN1_ITEM *it);
typedef void ASN1_ex_free_func(ASN1_VALUE **pval, const ASN1_ITEM *it);
typedef int ASN1_ex_d2i(ASN1_VALUE **pval, const unsigned char **in, long len,
                        const ASN1_ITEM *it, int tag, int aclass, char opt, void *ctx);
typedef int ASN1_ex_i2d(ASN1_VALUE **pval, unsigned char **out, const ASN1_ITEM *it, int tag,
                        int aclass);
typedef struct ASN1_EXTERN_FUNCS_st {
  void *user_data;
  ASN1_ex_new_func *new_value;
  ASN1_ex_free_func *free_value;
  ASN1_ex_d2i *decode_value;
  ASN1_ex_i2d *encode_value;
} ASN1_EXTERN_FUNCS;

/* The encoding cache of SEQUENCE structures with ASN1_AFLG_ENCODING. */
typedef struct ASN1_ENCODING_st {
  unsigned char *cached_der;
  long cached_length;
  unsigned aliased : 1;
  unsigned alias_next_parse : 1;
} ASN1_ENCODING;

/* Codec entry points with implicit tags, for extern items. */
OPENSSL_EXPORT int ASN1_item_ex_new(ASN1_VALUE **pval, const ASN1_ITEM *it);
OPENSSL_EXPORT void ASN1_item_ex_free(ASN1_VALUE **pval, const ASN1_ITEM *it);
OPENSSL_EXPORT int ASN1_item_ex_d2i(ASN1_VALUE **pval, const unsigned char **in, long len,
                                    const ASN1_ITEM *it, int tag, int aclass, char opt,
                                    void *ctx);
OPENSSL_EXPORT int ASN1_item_ex_i2d(ASN1_VALUE **pval, unsigned char **out,
                                    const ASN1_ITEM *it, int tag, int aclass);
OPENSSL_EXPORT void ASN1_template_free(ASN1_VALUE **pval, const ASN1_TEMPLATE *tt);
OPENSSL_EXPORT void ASN1_primitive_free(ASN1_VALUE **pval, const ASN1_ITEM *it);

/* ---- Declaration macros ---- */

#define ASN1_ITEM_start(itname) const ASN1_ITEM itname##_it = {
#define static_ASN1_ITEM_start(itname) static const ASN1_ITEM itname##_it = {
#define ASN1_ITEM_end(itname) \
  }                           \
  ;

/* Primitive items. */
#define ASN1_ITEM_TEMPLATE(tname) static const ASN1_TEMPLATE tname##_item_tt
#define ASN1_ITEM_TEMPLATE_END(tname)                                               \
  ;                                                                                 \
  ASN1_ITEM_start(tname) ASN1_ITYPE_PRIMITIVE, -1, &tname##_item_tt, 0, NULL, 0, \
      #tname ASN1_ITEM_end(tname)
#define static_ASN1_ITEM_TEMPLATE_END(tname)                                               \
  ;                                                                                        \
  static_ASN1_ITEM_start(tname) ASN1_ITYPE_PRIMITIVE, -1, &tname##_item_tt, 0, NULL, 0, \
      #tname ASN1_ITEM_end(tname)

/* SEQUENCE items. */
#define ASN1_SEQUENCE(tname) static const ASN1_TEMPLATE tname##_seq_tt[]
#define ASN1_SEQUENCE_END(stname) ASN1_SEQUENCE_END_name(stname, stname)
#define static_ASN1_SEQUENCE_END(stname) static_ASN1_SEQUENCE_END_name(stname, stname)
#define ASN1_SEQUENCE_END_name(stname, tname)                                          \
  ;                                                                                    \
  ASN1_ITEM_start(tname) ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, tname##_seq_tt,         \
      sizeof(tname##_seq_tt) / sizeof(ASN1_TEMPLATE), NULL, sizeof(stname),            \
      #stname ASN1_ITEM_end(tname)
#define static_ASN1_SEQUENCE_END_name(stname, tname)                                   \
  ;                                                                                    \
  static_ASN1_ITEM_start(tname) ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, tname##_seq_tt,  \
      sizeof(tname##_seq_tt) / sizeof(ASN1_TEMPLATE), NULL, sizeof(stname),            \
      #stname ASN1_ITEM_end(tname)

#define ASN1_SEQUENCE_cb(tname, cb)                                 \
  static const ASN1_AUX tname##_aux = {NULL, 0, 0, cb, 0};          \
  ASN1_SEQUENCE(tname)
#define ASN1_SEQUENCE_ref(tname, cb)                                                     \
  static const ASN1_AUX tname##_aux = {NULL, ASN1_AFLG_REFCOUNT,                         \
                                       offsetof(tname, references), cb, 0};              \
  ASN1_SEQUENCE(tname)
#define ASN1_SEQUENCE_enc(tname, enc, cb)                                                \
  static const ASN1_AUX tname##_aux = {NULL, ASN1_AFLG_ENCODING, 0, cb,                  \
                                       offsetof(tname, enc)};                            \
  ASN1_SEQUENCE(tname)
#define ASN1_SEQUENCE_END_cb(stname, tname) ASN1_SEQUENCE_END_ref(stname, tname)
#define ASN1_SEQUENCE_END_enc(stname, tname) ASN1_SEQUENCE_END_ref(stname, tname)
#define static_ASN1_SEQUENCE_END_cb(stname, tname) static_ASN1_SEQUENCE_END_ref(stname, tname)
#define ASN1_SEQUENCE_END_ref(stname, tname)                                          \
  ;                                                                                   \
  ASN1_ITEM_start(tname) ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, tname##_seq_tt,        \
      sizeof(tname##_seq_tt) / sizeof(ASN1_TEMPLATE), &tname##_aux, sizeof(stname),   \
      #stname ASN1_ITEM_end(tname)
#define static_ASN1_SEQUENCE_END_ref(stname, tname)                                         \
  ;                                                                                         \
  static_ASN1_ITEM_start(tname) ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, tname##_seq_tt,       \
      sizeof(tname##_seq_tt) / sizeof(ASN1_TEMPLATE), &tname##_aux, sizeof(stname),         \
      #stname ASN1_ITEM_end(tname)

/* CHOICE items: the structure's selector field is |type|. */
#define ASN1_CHOICE(tname) static const ASN1_TEMPLATE tname##_ch_tt[]
#define ASN1_CHOICE_cb(tname, cb)                           \
  static const ASN1_AUX tname##_aux = {NULL, 0, 0, cb, 0};  \
  ASN1_CHOICE(tname)
#define ASN1_CHOICE_END(stname) ASN1_CHOICE_END_name(stname, stname)
#define static_ASN1_CHOICE_END(stname) static_ASN1_CHOICE_END_name(stname, stname)
#define ASN1_CHOICE_END_name(stname, tname) ASN1_CHOICE_END_selector(stname, tname, type)
#define static_ASN1_CHOICE_END_name(stname, tname) \
  static_ASN1_CHOICE_END_selector(stname, tname, type)
#define ASN1_CHOICE_END_selector(stname, tname, selname)                                   \
  ;                                                                                        \
  ASN1_ITEM_start(tname) ASN1_ITYPE_CHOICE, offsetof(stname, selname), tname##_ch_tt,      \
      sizeof(tname##_ch_tt) / sizeof(ASN1_TEMPLATE), NULL, sizeof(stname),                 \
      #stname ASN1_ITEM_end(tname)
#define static_ASN1_CHOICE_END_selector(stname, tname, selname)                            \
  ;                                                                                        \
  static_ASN1_ITEM_start(tname) ASN1_ITYPE_CHOICE, offsetof(stname, selname),              \
      tname##_ch_tt, sizeof(tname##_ch_tt) / sizeof(ASN1_TEMPLATE), NULL, sizeof(stname),  \
      #stname ASN1_ITEM_end(tname)
#define ASN1_CHOICE_END_cb(stname, tname, selname)                                         \
  ;                                                                                        \
  ASN1_ITEM_start(tname) ASN1_ITYPE_CHOICE, offsetof(stname, selname), tname##_ch_tt,      \
      sizeof(tname##_ch_tt) / sizeof(ASN1_TEMPLATE), &tname##_aux, sizeof(stname),         \
      #stname ASN1_ITEM_end(tname)

/* Extern items. */
#define ASN1_EXTERN_START(sname, fptrs) \
  ASN1_ITEM_start(sname) ASN1_ITYPE_EXTERN, -1, NULL, 0, &fptrs, 0, #sname ASN1_ITEM_end(sname)
#define IMPLEMENT_EXTERN_ASN1(sname, tag, fptrs)                                        \
  ASN1_ITEM_start(sname) ASN1_ITYPE_EXTERN, tag, NULL, 0, &fptrs, 0, #sname ASN1_ITEM_end(sname)

/* Primitive and multi-type string items. */
#define IMPLEMENT_ASN1_TYPE(stname) IMPLEMENT_ASN1_TYPE_ex(stname, stname, V_##stname, 0)
#define IMPLEMENT_ASN1_TYPE_ex(itname, vname, tag, ex)                                 \
  ASN1_ITEM_start(itname) ASN1_ITYPE_PRIMITIVE, tag, NULL, 0, NULL, ex,                \
      #itname ASN1_ITEM_end(itname)
#define IMPLEMENT_ASN1_MSTRING(itname, mask)                                           \
  ASN1_ITEM_start(itname) ASN1_ITYPE_MSTRING, mask, NULL, 0, NULL, sizeof(ASN1_STRING), \
      #itname ASN1_ITEM_end(itname)

/* Templates. */
#define ASN1_EX_TYPE(flags, tag, stname, field, type) \
  { (flags), (tag), offsetof(stname, field), #field, ASN1_ITEM_ref(type) }
#define ASN1_IMP_EX(stname, field, type, tag, ex) \
  ASN1_EX_TYPE(ASN1_TFLG_IMPLICIT | (ex), tag, stname, field, type)
#define ASN1_EXP_EX(stname, field, type, tag, ex) \
  ASN1_EX_TYPE(ASN1_TFLG_EXPLICIT | (ex), tag, stname, field, type)
#define ASN1_EX_TEMPLATE_TYPE(flags, tag, name, type) \
  { (flags), (tag), 0, #name, ASN1_ITEM_ref(type) }

#define ASN1_SIMPLE(stname, field, type) ASN1_EX_TYPE(0, 0, stname, field, type)
#define ASN1_EMBED(stname, field, type) \
  ASN1_EX_TYPE(ASN1_TFLG_COMBINE, 0, stname, field, type)
#define ASN1_OPT(stname, field, type) \
  ASN1_EX_TYPE(ASN1_TFLG_OPTIONAL, 0, stname, field, type)
#define ASN1_IMP(stname, field, type, tag) ASN1_IMP_EX(stname, field, type, tag, 0)
#define ASN1_IMP_OPT(stname, field, type, tag) \
  ASN1_IMP_EX(stname, field, type, tag, ASN1_TFLG_OPTIONAL)
#define ASN1_EXP(stname, field, type, tag) ASN1_EXP_EX(stname, field, type, tag, 0)
#define ASN1_EXP_OPT(stname, field, type, tag) \
  ASN1_EXP_EX(stname, field, type, tag, ASN1_TFLG_OPTIONAL)
#define ASN1_SEQUENCE_OF(stname, field, type) \
  ASN1_EX_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, stname, field, type)
#define ASN1_SEQUENCE_OF_OPT(stname, field, type) \
  ASN1_EX_TYPE(ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 0, stname, field, type)
#define ASN1_SET_OF(stname, field, type) ASN1_EX_TYPE(ASN1_TFLG_SET_OF, 0, stname, field, type)
#define ASN1_SET_OF_OPT(stname, field, type) \
  ASN1_EX_TYPE(ASN1_TFLG_SET_OF | ASN1_TFLG_OPTIONAL, 0, stname, field, type)
#define ASN1_IMP_SET_OF(stname, field, type, tag) \
  ASN1_IMP_EX(stname, field, type, tag, ASN1_TFLG_SET_OF)
#define ASN1_EXP_SET_OF(stname, field, type, tag) \
  ASN1_EXP_EX(stname, field, type, tag, ASN1_TFLG_SET_OF)
#define ASN1_IMP_SET_OF_OPT(stname, field, type, tag) \
  ASN1_IMP_EX(stname, field, type, tag, ASN1_TFLG_SET_OF | ASN1_TFLG_OPTIONAL)
#define ASN1_EXP_SET_OF_OPT(stname, field, type, tag) \
  ASN1_EXP_EX(stname, field, type, tag, ASN1_TFLG_SET_OF | ASN1_TFLG_OPTIONAL)
#define ASN1_IMP_SEQUENCE_OF(stname, field, type, tag) \
  ASN1_IMP_EX(stname, field, type, tag, ASN1_TFLG_SEQUENCE_OF)
#define ASN1_IMP_SEQUENCE_OF_OPT(stname, field, type, tag) \
  ASN1_IMP_EX(stname, field, type, tag, ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL)
#define ASN1_EXP_SEQUENCE_OF(stname, field, type, tag) \
  ASN1_EXP_EX(stname, field, type, tag, ASN1_TFLG_SEQUENCE_OF)
#define ASN1_EXP_SEQUENCE_OF_OPT(stname, field, type, tag) \
  ASN1_EXP_EX(stname, field, type, tag, ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL)

/* Any defined by an OBJECT IDENTIFIER field. */
#define ASN1_ADB_OBJECT(tblname) \
  { ASN1_TFLG_ADB_OID, -1, 0, #tblname, &(tblname##_adb) }
#define ASN1_ADB(name) static const ASN1_ADB_TABLE name##_adbtbl[]
#define ADB_ENTRY(val, template) \
  { val, template }
#define ASN1_ADB_END(name, flags, field, app_table, def, none)                             \
  ;                                                                                        \
  static const ASN1_ADB name##_adb = {flags, offsetof(name, field), app_table,             \
                                      name##_adbtbl,                                       \
                                      sizeof(name##_adbtbl) / sizeof(ASN1_ADB_TABLE), def, \
                                      none}

/* d2i, i2d, new and free of an item's type. */
#define IMPLEMENT_ASN1_FUNCTIONS(stname) IMPLEMENT_ASN1_FUNCTIONS_fname(stname, stname, stname)
#define IMPLEMENT_ASN1_FUNCTIONS_const(name) IMPLEMENT_ASN1_FUNCTIONS(name)
#define IMPLEMENT_ASN1_FUNCTIONS_name(stname, itname) \
  IMPLEMENT_ASN1_FUNCTIONS_fname(stname, itname, itname)
#define IMPLEMENT_ASN1_FUNCTIONS_fname(stname, itname, fname) \
  IMPLEMENT_ASN1_ENCODE_FUNCTIONS_fname(stname, itname, fname) \
  IMPLEMENT_ASN1_ALLOC_FUNCTIONS_fname(stname, itname, fname)
#define IMPLEMENT_ASN1_ALLOC_FUNCTIONS(stname) \
  IMPLEMENT_ASN1_ALLOC_FUNCTIONS_fname(stname, stname, stname)
#define IMPLEMENT_ASN1_ALLOC_FUNCTIONS_fname(stname, itname, fname)                     \
  stname *fname##_new(void) { return (stname *)ASN1_item_new(ASN1_ITEM_rptr(itname)); } \
  void fname##_free(stname *a) { ASN1_item_free((ASN1_VALUE *)a, ASN1_ITEM_rptr(itname)); }
#define IMPLEMENT_ASN1_ENCODE_FUNCTIONS_fname(stname, itname, fname)                       \
  stname *d2i_##fname(stname **a, const unsigned char **in, long len) {                    \
    return (stname *)ASN1_item_d2i((ASN1_VALUE **)a, in, len, ASN1_ITEM_rptr(itname));     \
  }                                                                                        \
  int i2d_##fname(const stname *a, unsigned char **out) {                                  \
    return ASN1_item_i2d((const ASN1_VALUE *)a, out, ASN1_ITEM_rptr(itname));              \
  }
#define IMPLEMENT_ASN1_ENCODE_FUNCTIONS_const_fname(stname, itname, fname) \
  IMPLEMENT_ASN1_ENCODE_FUNCTIONS_fname(stname, itname, fname)
#define IMPLEMENT_ASN1_DUP_FUNCTION(stname)                           \
  stname *stname##_dup(const stname *x) {                             \
    return (stname *)ASN1_item_dup(ASN1_ITEM_rptr(stname), x);        \
  }

#if defined(__cplusplus)
}
#endif

#endif
