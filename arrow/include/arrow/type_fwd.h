/*
 * Declares the library's main classes by name so that headers can refer to them through pointers
 * and references without pulling in their definitions. It also defines the type id and time unit
 * enums, which are needed in full wherever a type is described.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace arrow {

class Status;
template <typename T>
class Result;
class Buffer;
class ResizableBuffer;
class MemoryPool;
class KeyValueMetadata;
class DataType;
class Field;
class Schema;
class Array;
struct ArrayData;
class ArrayBuilder;
struct Scalar;
class RecordBatch;
class RecordBatchReader;
class ExtensionType;

using FieldVector = std::vector<std::shared_ptr<Field>>;
using ArrayVector = std::vector<std::shared_ptr<Array>>;

// The struct gives the plain enum a scope, so ids are written Type::INT32 yet still convert to
// int.
struct Type {
  // Arrow's type ids; the numbering is part of the interface.
  enum type {
    NA = 0,
    BOOL = 1,
    UINT8 = 2,
    INT8 = 3,
    UINT16 = 4,
    INT16 = 5,
    UINT32 = 6,
    INT32 = 7,
    UINT64 = 8,
    INT64 = 9,
    HALF_FLOAT = 10,
    FLOAT = 11,
    DOUBLE = 12,
    STRING = 13,
    BINARY = 14,
    FIXED_SIZE_BINARY = 15,
    DATE32 = 16,
    DATE64 = 17,
    TIMESTAMP = 18,
    TIME32 = 19,
    TIME64 = 20,
    INTERVAL_MONTHS = 21,
    INTERVAL_DAY_TIME = 22,
    DECIMAL128 = 23,
    // A second name for 23, so a switch cannot have a case for both.
    DECIMAL = DECIMAL128,
    DECIMAL256 = 24,
    LIST = 25,
    STRUCT = 26,
    SPARSE_UNION = 27,
    DENSE_UNION = 28,
    DICTIONARY = 29,
    MAP = 30,
    EXTENSION = 31,
    FIXED_SIZE_LIST = 32,
    DURATION = 33,
    LARGE_STRING = 34,
    LARGE_BINARY = 35,
    LARGE_LIST = 36,
    INTERVAL_MONTH_DAY_NANO = 37,
    RUN_END_ENCODED = 38,
    STRING_VIEW = 39,
    BINARY_VIEW = 40,
    LIST_VIEW = 41,
    LARGE_LIST_VIEW = 42,
    DECIMAL32 = 43,
    DECIMAL64 = 44,
    // One past the last id, 45 here. Keep it at the end so it stays an upper bound for tables
    // indexed by id.
    MAX_ID
  };
};

struct TimeUnit {
  // Each step is 1000 times finer, so MICRO = 2 means 1000 * 1000 units per second.
  enum type { SECOND = 0, MILLI = 1, MICRO = 2, NANO = 3 };
};

}  // namespace arrow
