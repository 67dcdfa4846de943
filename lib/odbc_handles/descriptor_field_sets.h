#pragma once
// Descriptor field identifiers refused per descriptor kind, part (header or
// record) and direction. The descriptor checks every field access against the
// set of its combination before it touches any field.

#include <unordered_set>

#include "shared_constants.h"

extern const std::unordered_set<int> IPD_UNSUPPORTED_SET_REC_FIELDS;
extern const std::unordered_set<int> IPD_UNSUPPORTED_GET_REC_FIELDS;
extern const std::unordered_set<int> IRD_UNSUPPORTED_GET_REC_FIELDS;
extern const std::unordered_set<int> ARD_UNSUPPORTED_REC_FIELDS;
extern const std::unordered_set<int> ARD_UNSUPPORTED_SET_HEAD_FIELDS;
extern const std::unordered_set<int> ARD_UNSUPPORTED_GET_HEAD_FIELDS;
extern const std::unordered_set<int> IPD_UNSUPPORTED_GET_HEAD_FIELDS;
extern const std::unordered_set<int> IPD_UNSUPPORTED_SET_HEAD_FIELDS;
extern const std::unordered_set<int> IRD_UNSUPPORTED_SET_HEAD_FIELDS;
