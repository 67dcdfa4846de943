#pragma once
// Arrow result fields as column descriptions: the SQL type, size and digits
// derived from the Arrow type, the engine's type text from the field metadata,
// and the vocabulary's reading of that text.

#include <cstdint>
#include <optional>
#include <string>

#include <arrow/type.h>

#include "result_set_fetcher/column_description.h"

namespace ombrel::query::syntax {
class TypeVocabulary;
}

namespace ombrel::arrow_ipc {

inline constexpr const char* kOmbrelTypeDetailsKey = "OMBREL:type_details";

// What the Arrow type alone says about a field.
struct ColumnDescriptor {
  std::string name;
  std::int16_t sql_type = 0;
  std::string type_name;
  std::int64_t column_size = 0;
  std::int32_t precision = 0;
  std::int32_t scale = 0;
  std::optional<std::int16_t> decimal_scale;
  std::int16_t datetime_precision = 0;
};

ColumnDescription DescribeArrowColumn(const arrow::Field& field,
                                      const ombrel::query::syntax::TypeVocabulary& vocabulary);
ColumnDescriptor MapColumnDescriptor(const arrow::Field& field);

bool HasNanosecondTimeUnit(const arrow::DataType& type);
bool IsZonedTimestampType(const arrow::DataType& type);
// A struct with binary "value" and "metadata" children whose metadata child is
// marked "variant" = "true".
bool IsVariantStructType(const arrow::DataType& type);

std::optional<std::string> OmbrelTypeDetails(const arrow::Field* field);
bool HasOmbrelTypeDetails(const arrow::Field& field);

// A metadata value counts only when present and not empty.
std::optional<std::string> MetadataValue(const arrow::Field& field, const char* key);
// A metadata value that holds a signed 32-bit decimal integer (surrounding
// blanks and a leading "+" allowed).
std::optional<std::int32_t> IntegerMetadata(const arrow::Field& field, const char* key);

// Logs and throws SqlException (HY000).
[[noreturn]] void ThrowHy000(const std::string& message);

}  // namespace ombrel::arrow_ipc
