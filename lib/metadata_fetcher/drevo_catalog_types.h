#pragma once
// Describes a column's type text as the data catalog stores it (varchar(20),
// decimal(10,2), array<string>, int[], timestamp(3) with time zone ...) as the
// ODBC description SQLColumns reports. Never fails: text it does not
// recognise, or whose parameters are malformed, is described as VARCHAR of the
// configured string length, with a DEBUG line saying so.

#include <cstdint>
#include <optional>
#include <string>

namespace ombrel::metadata {

struct CatalogTypeDescription {
  std::int16_t sql_type = 0;
  std::string type_name;
  std::int32_t column_size = 0;
  std::int32_t buffer_length = 0;  // bytes
  std::optional<std::int32_t> decimal_digits;
  std::optional<std::int32_t> num_prec_radix;
  std::int16_t sql_data_type = 0;
  std::optional<std::int32_t> datetime_sub;
  std::optional<std::int32_t> char_octet_length;
};

class DrevoCatalogTypes {
 public:
  // `timestamp_scale`: the fractional-second digits reported for timestamps;
  // `use_wchar_for_string_types`: character types in their wide forms;
  // `text_reports_wide_octets`: four bytes per character for character
  // columns declared with a length.
  CatalogTypeDescription Describe(const std::string& type_text, int string_column_length,
                                  int complex_type_column_length, int binary_column_length, int timestamp_scale,
                                  bool use_wchar_for_string_types, bool text_reports_wide_octets) const;
};

// The one process-wide describer, shared by both engine profiles.
const DrevoCatalogTypes& DrevoCatalogTypesInstance();

}  // namespace ombrel::metadata
