#pragma once
// The SQLGetInfo answers that depend on the engine's SQL dialect. Each engine
// profile carries one InfoValues object; the function and interval masks are
// derived from the dialect's own scalar-function table and interval tokens,
// the tables the escape rewriter uses, so what SQLGetInfo advertises is what
// the rewriter accepts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "query/syntax/scalar_function_table.h"

namespace ombrel::query::syntax {
class ReservedWords;
class TypeVocabulary;
}  // namespace ombrel::query::syntax

namespace ombrel::metadata {

enum class TimestampIntervalFunction : std::int32_t { TimestampAdd = 0, TimestampDiff = 1 };

class InfoValues {
 public:
  virtual ~InfoValues() = default;
  virtual std::string DbmsVersion() const = 0;
  virtual std::string Keywords() const = 0;
  virtual std::string SpecialCharacters() const = 0;
  virtual std::uint32_t FunctionsMask(ombrel::query::syntax::ScalarFunctionCategory category) const = 0;
  virtual std::uint32_t TimestampIntervalsMask(TimestampIntervalFunction function) const = 0;
  virtual std::uint32_t Sql92PredicatesMask() const = 0;
  // The SQL_CVT_ targets a value of the ODBC SQL type `source` converts to.
  virtual std::uint32_t ConvertMask(std::int16_t source) const = 0;
};

// The OR of the bits of the supported entries of `category` in a dialect's table.
std::uint32_t FunctionMaskFromTable(const std::vector<ombrel::query::syntax::ScalarFunctionEntry>& table,
                                    ombrel::query::syntax::ScalarFunctionCategory category);
// The SQL_FN_TSI_ bits of the interval tokens; unknown tokens add nothing.
std::uint32_t TimestampIntervalMaskFromTokens(const std::vector<std::string_view>& tokens);

class TrinoInfoValues final : public InfoValues {
 public:
  std::string DbmsVersion() const override { return "03.00.0000"; }
  std::string Keywords() const override { return std::string(); }
  std::string SpecialCharacters() const override { return std::string(); }
  std::uint32_t FunctionsMask(ombrel::query::syntax::ScalarFunctionCategory category) const override;
  std::uint32_t TimestampIntervalsMask(TimestampIntervalFunction function) const override;
  std::uint32_t Sql92PredicatesMask() const override;
  std::uint32_t ConvertMask(std::int16_t source) const override;
};

class DuckDbInfoValues final : public InfoValues {
 public:
  // `words` must outlive the object.
  DuckDbInfoValues(const ombrel::query::syntax::ReservedWords& words,
                   const ombrel::query::syntax::TypeVocabulary& vocabulary);

  std::string DbmsVersion() const override { return "04.00.0000"; }
  // The dialect's reserved words that ODBC does not reserve itself, joined by ",".
  std::string Keywords() const override;
  std::string SpecialCharacters() const override { return "$"; }
  std::uint32_t FunctionsMask(ombrel::query::syntax::ScalarFunctionCategory category) const override;
  std::uint32_t TimestampIntervalsMask(TimestampIntervalFunction function) const override;
  std::uint32_t Sql92PredicatesMask() const override;
  std::uint32_t ConvertMask(std::int16_t source) const override;

  std::uint32_t convert_targets_mask() const noexcept { return convert_targets_mask_; }

 private:
  bool IsAdvertised(std::int16_t sql_type) const;

  const ombrel::query::syntax::ReservedWords& words_;
  std::vector<std::int16_t> advertised_types_;
  std::uint32_t convert_targets_mask_ = 0;
};

}  // namespace ombrel::metadata
