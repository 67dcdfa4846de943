#pragma once
// One result column as a fetcher describes it to the statement's implementation
// row descriptor.

#include <cstdint>
#include <string>

struct ColumnDescription {
  std::string name;
  std::string label;
  std::string catalog_name;
  std::string schema_name;
  std::string table_name;
  std::int16_t sql_type = 0;        // concise ODBC SQL type chosen by the engine's vocabulary
  std::string type_name;            // the engine type name as the source reported it
  std::int32_t precision = 0;       // for character types, their length
  std::int32_t scale = 0;
  std::int32_t case_sensitive = 0;
  std::int16_t nullable = 2;        // SQL_NULLABLE_UNKNOWN
  std::int16_t type_precision = 0;  // from the vocabulary's mapping
  std::int16_t type_scale = 0;
  std::int64_t type_length = 0;
  bool is_signed = true;
  bool zoned_timestamp = false;
  bool from_wire_metadata = false;  // decoded from the stream's own schema
  std::int16_t datetime_precision = 0;
  bool has_datetime_precision = false;
  std::int16_t decimal_scale = 0;
  bool has_decimal_scale = false;
};

// How a fetcher wants time and timestamp columns without reported precision described.
enum class DatetimeMetadataPolicy : std::int32_t { TypeDefaults = 0, AsReported = 1 };
