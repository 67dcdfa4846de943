#pragma once
// An engine's type language: the ODBC description of an engine type text, a few
// questions about a type text, the types SQLGetTypeInfo advertises, and the
// engine's reserved words.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query/syntax/ascii_case.h"

namespace ombrel::query::syntax {

struct SqlTypeMapping {
  std::int16_t sql_type = 0;
  std::int16_t c_type = 0;
  bool known = false;
  std::string type_name;  // the type text exactly as given
  std::uint64_t column_size = 0;
  std::int16_t precision = 0;
  std::optional<std::int16_t> declared_precision;
  std::int16_t scale = 0;
  bool is_signed = true;
  bool zoned_timestamp = false;
  bool case_sensitive = false;
};

enum class BaseTypeKind : std::uint32_t { Plain = 0, Uuid = 1, Geometry = 2, UnboundedText = 3 };

struct BaseTypeEntry {
  std::int16_t sql_type = 0;
  std::int16_t c_type = 0;
  std::uint64_t column_size = 0;
  std::int16_t precision = 0;
  std::int16_t scale = 0;
  bool is_signed = true;
  bool zoned_timestamp = false;
  bool case_sensitive = false;
  BaseTypeKind kind = BaseTypeKind::Plain;
};

struct AdvertisedType {
  std::string name;
  std::int16_t sql_type = 0;
};

class TypeVocabulary {
 public:
  virtual ~TypeVocabulary() = default;

  virtual SqlTypeMapping MapSqlType(std::string_view type_text) const = 0;
  virtual const std::vector<AdvertisedType>& SupportedTypes() const = 0;
  virtual bool IsUuid(std::string_view type_text) const = 0;
  virtual bool IsGeometry(std::string_view type_text) const;
  virtual bool IsUnboundedText(std::string_view type_text) const = 0;
  virtual bool preserves_wire_metadata() const = 0;

  // The rows of SQLGetTypeInfo: time types left out, date, timestamp, char and
  // varchar repeated under their ODBC 2 or wide ids.
  std::vector<std::pair<std::int16_t, std::string>> AdvertisedRows() const;
  // The distinct ids of AdvertisedRows in order of first appearance.
  std::vector<std::int16_t> AdvertisedSqlTypeIds() const;
};

// The description of a type text that no vocabulary resolves: SQL_VARCHAR of
// 32767 characters, with a warning in the log.
SqlTypeMapping UnknownEngineType(std::string_view type_text);

// The precision declared by a "(p)" or "(p,s)" decimal parameter list, when it
// is valid: 1 <= p <= 38 and 0 <= s <= p.
std::optional<std::int16_t> DeclaredDecimalPrecision(std::string_view parameters);

class ReservedWords {
 public:
  virtual ~ReservedWords() = default;
  virtual const std::vector<std::string>& Words() const = 0;
};

using ReservedWordSet = std::set<std::string, CaseInsensitiveComp>;

class TrinoTypeVocabulary final : public TypeVocabulary {
 public:
  SqlTypeMapping MapSqlType(std::string_view type_text) const override;
  const std::vector<AdvertisedType>& SupportedTypes() const override;
  bool IsUuid(std::string_view) const override { return false; }
  bool IsUnboundedText(std::string_view type_text) const override;
  bool preserves_wire_metadata() const override { return false; }
};

class TrinoReservedWords final : public ReservedWords {
 public:
  const std::vector<std::string>& Words() const override;
  static const ReservedWordSet& ReservedSet();
};

}  // namespace ombrel::query::syntax
