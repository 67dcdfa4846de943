#pragma once
// Descriptor field identifiers refused per descriptor kind, part (header or
// record) and direction. The descriptor checks every field access against the
// set of its combination before it touches any field.
//
// The sets are constant arrays, so that loading the driver allocates nothing
// for them.

#include "constant_set.h"
#include "shared_constants.h"

using FieldSet = ConstantSet<int>;

extern const FieldSet IPD_UNSUPPORTED_SET_REC_FIELDS;
extern const FieldSet IPD_UNSUPPORTED_GET_REC_FIELDS;
extern const FieldSet IRD_UNSUPPORTED_GET_REC_FIELDS;
extern const FieldSet ARD_UNSUPPORTED_REC_FIELDS;
extern const FieldSet ARD_UNSUPPORTED_SET_HEAD_FIELDS;
extern const FieldSet ARD_UNSUPPORTED_GET_HEAD_FIELDS;
extern const FieldSet IPD_UNSUPPORTED_GET_HEAD_FIELDS;
extern const FieldSet IPD_UNSUPPORTED_SET_HEAD_FIELDS;
extern const FieldSet IRD_UNSUPPORTED_SET_HEAD_FIELDS;
