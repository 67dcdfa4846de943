#pragma once
// The DuckDB-dialect engine's type language and reserved words.

#include <string>
#include <string_view>
#include <vector>

#include "query/syntax/type_vocabulary.h"

namespace ombrel::query::syntax {

struct ParsedTypeName {
  std::string base;          // lower-case base name; empty when nothing usable was found
  char delimiter = 0;        // the first "(", "<" or "[", or 0
  std::string_view parameters;  // from the delimiter to the end of the trimmed text
};

ParsedTypeName ParseTypeName(std::string_view type_text);

class DuckDbTypeVocabulary final : public TypeVocabulary {
 public:
  SqlTypeMapping MapSqlType(std::string_view type_text) const override;
  const std::vector<AdvertisedType>& SupportedTypes() const override;
  bool IsUuid(std::string_view type_text) const override;
  bool IsGeometry(std::string_view type_text) const override;
  bool IsUnboundedText(std::string_view type_text) const override;
  bool preserves_wire_metadata() const override { return true; }
};

class DuckDbReservedWords final : public ReservedWords {
 public:
  const std::vector<std::string>& Words() const override;
  static const ReservedWordSet& ReservedSet();
};

}  // namespace ombrel::query::syntax
