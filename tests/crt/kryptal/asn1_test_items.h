#ifndef OMBREL_TESTS_CRT_KRYPTAL_ASN1_TEST_ITEMS_H
#define OMBREL_TESTS_CRT_KRYPTAL_ASN1_TEST_ITEMS_H

// Test items of the ASN.1 template codec, shared by its unit tests and its fuzz target: each
// kind of item and template the codec supports appears at least once.

#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/obj.h>
#include <openssl/thread.h>

namespace asn1_test_items {

// SEQUENCE {
//   version [0] EXPLICIT INTEGER OPTIONAL,
//   oid OBJECT IDENTIFIER,
//   imp [1] IMPLICIT OCTET STRING,
//   text UTF8String OPTIONAL,
//   numbers SET OF INTEGER,
//   flag BOOLEAN DEFAULT TRUE,
//   list [2] IMPLICIT SEQUENCE OF ANY OPTIONAL,
//   time [3] EXPLICIT Time OPTIONAL }
struct TEST_SEQ {
  ASN1_INTEGER *version;
  ASN1_OBJECT *oid;
  ASN1_OCTET_STRING *imp;
  ASN1_UTF8STRING *text;
  STACK_OF(ASN1_INTEGER) *numbers;
  ASN1_BOOLEAN flag;
  STACK_OF(ASN1_TYPE) *list;
  ASN1_TIME *time;
};

ASN1_SEQUENCE(TEST_SEQ) = {
    ASN1_EXP_OPT(TEST_SEQ, version, ASN1_INTEGER, 0),
    ASN1_SIMPLE(TEST_SEQ, oid, ASN1_OBJECT),
    ASN1_IMP(TEST_SEQ, imp, ASN1_OCTET_STRING, 1),
    ASN1_OPT(TEST_SEQ, text, ASN1_UTF8STRING),
    ASN1_SET_OF(TEST_SEQ, numbers, ASN1_INTEGER),
    ASN1_OPT(TEST_SEQ, flag, ASN1_TBOOLEAN),
    ASN1_IMP_SEQUENCE_OF_OPT(TEST_SEQ, list, ASN1_ANY, 2),
    ASN1_EXP_OPT(TEST_SEQ, time, ASN1_TIME, 3),
} ASN1_SEQUENCE_END(TEST_SEQ)

// SEQUENCE OF INTEGER, to compare ordering with SET OF.
struct TEST_LIST {
  STACK_OF(ASN1_INTEGER) *numbers;
};
ASN1_SEQUENCE(TEST_LIST) = {
    ASN1_SEQUENCE_OF(TEST_LIST, numbers, ASN1_INTEGER),
} ASN1_SEQUENCE_END(TEST_LIST)

// CHOICE { INTEGER, [0] IMPLICIT OCTET STRING, [1] EXPLICIT TEST_SEQ }
struct TEST_CHOICE {
  int type;
  union {
    ASN1_INTEGER *i;
    ASN1_OCTET_STRING *o;
    TEST_SEQ *seq;
  } value;
};
ASN1_CHOICE(TEST_CHOICE) = {
    ASN1_SIMPLE(TEST_CHOICE, value.i, ASN1_INTEGER),
    ASN1_IMP(TEST_CHOICE, value.o, ASN1_OCTET_STRING, 0),
    ASN1_EXP(TEST_CHOICE, value.seq, TEST_SEQ, 1),
} ASN1_CHOICE_END(TEST_CHOICE)

// SEQUENCE { a [0] INTEGER OPTIONAL, b [1] INTEGER OPTIONAL, c INTEGER }
struct TEST_OPTS {
  ASN1_INTEGER *a;
  ASN1_INTEGER *b;
  ASN1_INTEGER *c;
};
ASN1_SEQUENCE(TEST_OPTS) = {
    ASN1_IMP_OPT(TEST_OPTS, a, ASN1_INTEGER, 0),
    ASN1_IMP_OPT(TEST_OPTS, b, ASN1_INTEGER, 1),
    ASN1_SIMPLE(TEST_OPTS, c, ASN1_INTEGER),
} ASN1_SEQUENCE_END(TEST_OPTS)

// SEQUENCE { flag BOOLEAN, any ANY OPTIONAL } and the same with ANY first.
struct TEST_ANY {
  ASN1_BOOLEAN flag;
  ASN1_TYPE *any;
};
ASN1_SEQUENCE(TEST_ANY) = {
    ASN1_SIMPLE(TEST_ANY, flag, ASN1_BOOLEAN),
    ASN1_OPT(TEST_ANY, any, ASN1_ANY),
} ASN1_SEQUENCE_END(TEST_ANY)
struct TEST_ANY_FIRST {
  ASN1_TYPE *any;
  ASN1_INTEGER *n;
};
ASN1_SEQUENCE(TEST_ANY_FIRST) = {
    ASN1_OPT(TEST_ANY_FIRST, any, ASN1_ANY),
    ASN1_SIMPLE(TEST_ANY_FIRST, n, ASN1_INTEGER),
} ASN1_SEQUENCE_END(TEST_ANY_FIRST)

// A SEQUENCE { INTEGER } that keeps its received encoding, and one with a reference count.
struct TEST_CACHED {
  ASN1_INTEGER *n;
  ASN1_ENCODING enc;
};
ASN1_SEQUENCE_enc(TEST_CACHED, enc, nullptr) = {
    ASN1_SIMPLE(TEST_CACHED, n, ASN1_INTEGER),
} ASN1_SEQUENCE_END_enc(TEST_CACHED, TEST_CACHED)
struct TEST_REF {
  ASN1_INTEGER *n;
  CRYPTO_refcount_t references;
};
ASN1_SEQUENCE_ref(TEST_REF, nullptr) = {
    ASN1_SIMPLE(TEST_REF, n, ASN1_INTEGER),
} ASN1_SEQUENCE_END_ref(TEST_REF, TEST_REF)

// SEQUENCE { type OBJECT, value ANY DEFINED BY type }: commonName takes an INTEGER,
// countryName an [0] EXPLICIT OCTET STRING, anything else any value.
struct TEST_ADB {
  ASN1_OBJECT *type;
  union {
    ASN1_INTEGER *i;
    ASN1_OCTET_STRING *o;
    ASN1_TYPE *other;
  } d;
};
const ASN1_TEMPLATE test_adb_default_tt = ASN1_SIMPLE(TEST_ADB, d.other, ASN1_ANY);
ASN1_ADB(TEST_ADB) = {
    ADB_ENTRY(NID_commonName, ASN1_SIMPLE(TEST_ADB, d.i, ASN1_INTEGER)),
    ADB_ENTRY(NID_countryName, ASN1_EXP(TEST_ADB, d.o, ASN1_OCTET_STRING, 0)),
} ASN1_ADB_END(TEST_ADB, 0, type, nullptr, &test_adb_default_tt, nullptr);
ASN1_SEQUENCE(TEST_ADB) = {
    ASN1_SIMPLE(TEST_ADB, type, ASN1_OBJECT),
    ASN1_ADB_OBJECT(TEST_ADB),
} ASN1_SEQUENCE_END(TEST_ADB)

}  // namespace asn1_test_items

#endif
