/* ASN1_TYPE: a value of type ANY. */

#include <openssl/asn1.h>

#include <openssl/mem.h>
#include <openssl/obj.h>

#include "internal.h"

/* Holds an ANY value as a type number plus a union: NULL has no payload, BOOLEAN is stored inline,
   and the other types hold an owned pointer to an object or a string. Setters go through
   asn1_type_cleanup, which needs the old type to release the old value, so type and value must
   change together. A pointer type whose pointer is null is reported as type 0. */
int ASN1_TYPE_get(const ASN1_TYPE *a) {
  switch (a->type) {
    case V_ASN1_NULL:
    case V_ASN1_BOOLEAN:
      return a->type;
    default:
      return a->value.ptr != NULL ? a->type : 0;
  }
}

const void *asn1_type_value_as_pointer(const ASN1_TYPE *a) {
  switch (a->type) {
    case V_ASN1_NULL:
      return NULL;
    case V_ASN1_BOOLEAN:
      /* True becomes a non-null marker that must not be dereferenced; false looks the same as a
         NULL value. */
      return a->value.boolean ? (void *)0xff : NULL;
    default:
      return a->value.ptr;
  }
}

/* Ownership of str passes to a. */
void asn1_type_set0_string(ASN1_TYPE *a, ASN1_STRING *str) {
  /* The negative flag belongs to the string, not to the ANY value's type. */
  int type = str->type;
  if (type == V_ASN1_NEG_INTEGER) {
    type = V_ASN1_INTEGER;
  } else if (type == V_ASN1_NEG_ENUMERATED) {
    type = V_ASN1_ENUMERATED;
  }
  ASN1_TYPE_set(a, type, str);
}

void asn1_type_cleanup(ASN1_TYPE *a) {
  switch (a->type) {
    case V_ASN1_NULL:
      a->value.ptr = NULL;
      break;
    case V_ASN1_BOOLEAN:
      a->value.boolean = -1;
      break;
    case V_ASN1_OBJECT:
      ASN1_OBJECT_free(a->value.object);
      a->value.object = NULL;
      break;
    default:
      ASN1_STRING_free(a->value.asn1_string);
      a->value.asn1_string = NULL;
      break;
  }
}

void ASN1_TYPE_set(ASN1_TYPE *a, int type, void *value) {
  /* Runs before type is overwritten, because the old type picks the free function. value must not
     be the pointer that a already holds, since that one is released here. */
  asn1_type_cleanup(a);
  a->type = type;
  switch (type) {
    case V_ASN1_NULL:
      a->value.ptr = NULL;
      break;
    case V_ASN1_BOOLEAN:
      a->value.boolean = value != NULL ? 0xff : 0;
      break;
    default:
      a->value.ptr = value;
      break;
  }
}

int ASN1_TYPE_set1(ASN1_TYPE *a, int type, const void *value) {
  /* Nothing to duplicate here: value is null, ignored, or just a true/false flag. */
  if (value == NULL || type == V_ASN1_BOOLEAN || type == V_ASN1_NULL) {
    ASN1_TYPE_set(a, type, (void *)value);
    return 1;
  }
  void *copy;
  if (type == V_ASN1_OBJECT) {
    copy = OBJ_dup(value);
  } else {
    copy = ASN1_STRING_dup(value);
  }
  /* The copy is made before a is touched, so on failure a keeps its old value. */
  if (copy == NULL) {
    return 0;
  }
  ASN1_TYPE_set(a, type, copy);
  return 1;
}

int ASN1_TYPE_cmp(const ASN1_TYPE *a, const ASN1_TYPE *b) {
  /* Here -1 means only "different" and gives no order. */
  if (a == NULL || b == NULL || a->type != b->type) {
    return -1;
  }
  switch (a->type) {
    case V_ASN1_OBJECT:
      return OBJ_cmp(a->value.object, b->value.object);
    case V_ASN1_NULL:
      return 0;
    case V_ASN1_BOOLEAN:
      return a->value.boolean - b->value.boolean;
    default:
      return ASN1_STRING_cmp(a->value.asn1_string, b->value.asn1_string);
  }
}
