/*
 * Translates engine type names into ODBC column descriptions, and lists the types and reserved
 * words to advertise. ResolveTypeName splits off the parameters, lower-cases the name and looks it
 * up in a static table; MapSqlType and IsUnboundedText both build on its result. A name that is
 * not found is no error: it is described as SQL_VARCHAR with `known` set to false. For
 * advertising, SupportedTypes feeds AdvertisedRows, which feeds AdvertisedSqlTypeIds. The tables
 * are function-local statics, built on first use and constant afterwards.
 */
#include "query/syntax/type_vocabulary.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <unordered_map>

#include "logger.h"
#include "query/syntax/statement_parser.h"
#include "query/syntax/type_names.h"
#include "query/syntax/type_vocabulary_internal.h"

namespace ombrel::query::syntax {

bool TypeVocabulary::IsGeometry(std::string_view) const { return false; }

// Handles one run of equal ids at a time, writing the run under its own id and then the whole run
// again under the additional id. The five SQL_VARCHAR names thus give five SQL_VARCHAR rows
// followed by five SQL_WVARCHAR rows. This relies on SupportedTypes keeping equal ids next to each
// other; a split run would scatter the rows of one id.
std::vector<std::pair<std::int16_t, std::string>> TypeVocabulary::AdvertisedRows() const {
  // Types advertised a second time under another id.
  static constexpr std::pair<std::int16_t, std::int16_t> kAdditionalAdvertisedIds[] = {
      {SQL_TYPE_DATE, SQL_DATE}, {SQL_TYPE_TIMESTAMP, SQL_TIMESTAMP}, {SQL_CHAR, SQL_WCHAR}, {SQL_VARCHAR, SQL_WVARCHAR}};
  const std::vector<AdvertisedType>& types = SupportedTypes();
  std::vector<std::pair<std::int16_t, std::string>> rows;
  std::size_t i = 0;
  while (i < types.size()) {
    const std::int16_t id = types[i].sql_type;
    std::size_t end = i;
    while (end < types.size() && types[end].sql_type == id) ++end;
    // TIME stays in the supported list but gets no row here, so its id is also absent from
    // AdvertisedSqlTypeIds.
    if (id != SQL_TYPE_TIME) {
      for (std::size_t k = i; k < end; ++k) rows.emplace_back(id, types[k].name);
      for (const auto& [base_id, additional_id] : kAdditionalAdvertisedIds) {
        if (base_id != id) continue;
        for (std::size_t k = i; k < end; ++k) rows.emplace_back(additional_id, types[k].name);
      }
    }
    // types[i] matches its own id, so `end` is at least i + 1 and the loop moves forward.
    i = end;
  }
  return rows;
}

std::vector<std::int16_t> TypeVocabulary::AdvertisedSqlTypeIds() const {
  std::vector<std::int16_t> ids;
  for (const auto& [id, name] : AdvertisedRows()) {
    // Keeps the first occurrence of an id, so the ids follow the order of the rows. The five
    // varchar names leave one SQL_VARCHAR and one SQL_WVARCHAR.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

// Fallback for names the table lacks. The original text is kept in type_name, and callers can tell
// this from a real varchar by `known`.
SqlTypeMapping UnknownEngineType(std::string_view type_text) {
  OMBREL_LOG_WARN("Unknown engine data type '", type_text, "' - describing it as SQL_VARCHAR");
  SqlTypeMapping mapping;
  mapping.sql_type = SQL_VARCHAR;
  mapping.c_type = SQL_C_CHAR;
  mapping.known = false;
  mapping.type_name = std::string(type_text);
  mapping.column_size = 32767;
  return mapping;
}

// Takes the parameter part with its parentheses: (10,2) and (10) both give 10. Precision must lie
// in 1 to 38 and scale must not exceed it, so (39,2) and (5,6) give no value. The range also makes
// the narrowing cast at the end lossless.
std::optional<std::int16_t> DeclaredDecimalPrecision(std::string_view parameters) {
  if (parameters.size() < 3 || parameters.front() != '(' || parameters.back() != ')') return std::nullopt;
  const std::string_view inside = parameters.substr(1, parameters.size() - 2);
  const std::size_t comma = inside.find(',');
  // Without a comma, `comma` is npos and substr takes all of `inside`.
  const auto precision = ParseNonNegativeInt(inside.substr(0, comma));
  if (!precision || *precision < 1 || *precision > 38) return std::nullopt;
  if (comma != std::string_view::npos) {
    const auto scale = ParseNonNegativeInt(inside.substr(comma + 1));
    if (!scale || *scale > *precision) return std::nullopt;
  }
  return static_cast<std::int16_t>(*precision);
}

namespace internal {

// Names with the same id must stay adjacent, because AdvertisedRows groups by runs. The order here
// is also the order of the advertised rows.
const std::vector<AdvertisedType>& BuildAdvertisedList() {
  namespace names = ombrel_type_names;
  static const std::vector<AdvertisedType> kList = {
      {std::string(names::kBoolean), SQL_BIT},        {std::string(names::kTinyint), SQL_TINYINT},
      {std::string(names::kSmallint), SQL_SMALLINT},  {std::string(names::kInteger), SQL_INTEGER},
      {std::string(names::kBigint), SQL_BIGINT},      {std::string(names::kFloat), SQL_REAL},
      {std::string(names::kDouble), SQL_DOUBLE},      {std::string(names::kDecimal), SQL_DECIMAL},
      {std::string(names::kDate), SQL_TYPE_DATE},     {std::string(names::kTime), SQL_TYPE_TIME},
      {std::string(names::kTimestamp), SQL_TYPE_TIMESTAMP}, {std::string(names::kVarbinary), SQL_VARBINARY},
      {std::string(names::kChar), SQL_CHAR},          {std::string(names::kVarchar), SQL_VARCHAR},
      {std::string(names::kString), SQL_VARCHAR},     {std::string(names::kArray), SQL_VARCHAR},
      {std::string(names::kMap), SQL_VARCHAR},        {std::string(names::kStruct), SQL_VARCHAR},
  };
  return kList;
}

std::vector<std::string> WordsOf(const ReservedWordSet& set) { return std::vector<std::string>(set.begin(), set.end()); }

// Expects text[open] to be an opening parenthesis. Nested pairs are counted, so the result closes
// the first one: for decimal(10,2) with open = 7 it is 12. Text that ends before the depth returns
// to 0 gives no value.
std::optional<std::size_t> MatchingParenthesis(std::string_view text, std::size_t open) noexcept {
  std::size_t depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')') {
      if (--depth == 0) return i;
    }
  }
  return std::nullopt;
}

}  // namespace internal

namespace {

using BaseTypeTable = std::unordered_map<std::string, BaseTypeEntry>;

// Sets six fields; any other field, such as is_signed, keeps the default from BaseTypeEntry.
BaseTypeEntry Base(std::int16_t sql_type, std::int16_t c_type, std::uint64_t column_size, std::int16_t precision = 0,
                   std::int16_t scale = 0, BaseTypeKind kind = BaseTypeKind::Plain) {
  BaseTypeEntry e;
  e.sql_type = sql_type;
  e.c_type = c_type;
  e.column_size = column_size;
  e.precision = precision;
  e.scale = scale;
  e.kind = kind;
  return e;
}

// Keys are matched exactly and must be lower case, because ResolveTypeName lower-cases its input.
// Multi-word keys use single spaces. The two time zone types are described as character data.
const BaseTypeTable& TrinoBaseTypes() {
  static const BaseTypeTable kTable = [] {
    const std::pair<const char*, BaseTypeEntry> rows[] = {
        {"boolean", Base(SQL_BIT, SQL_C_BIT, 1)},
        {"tinyint", Base(SQL_TINYINT, SQL_C_STINYINT, 3)},
        {"smallint", Base(SQL_SMALLINT, SQL_C_SSHORT, 5)},
        {"integer", Base(SQL_INTEGER, SQL_C_SLONG, 10)},
        {"int", Base(SQL_INTEGER, SQL_C_SLONG, 10)},
        {"bigint", Base(SQL_BIGINT, SQL_C_SBIGINT, 19)},
        {"real", Base(SQL_REAL, SQL_C_FLOAT, 24)},
        {"float", Base(SQL_REAL, SQL_C_FLOAT, 24)},
        {"double", Base(SQL_DOUBLE, SQL_C_DOUBLE, 53)},
        {"decimal", Base(SQL_DECIMAL, SQL_C_NUMERIC, 38, 38)},
        {"date", Base(SQL_TYPE_DATE, SQL_C_TYPE_DATE, 10)},
        {"time", Base(SQL_TYPE_TIME, SQL_C_TYPE_TIME, 21, 3)},
        {"timestamp", Base(SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, 32, 3, 3)},
        {"time with time zone", Base(SQL_VARCHAR, SQL_C_CHAR, 27)},
        {"timestamp with time zone", Base(SQL_VARCHAR, SQL_C_CHAR, 67)},
        {"char", Base(SQL_CHAR, SQL_C_CHAR, 255)},
        {"varchar", Base(SQL_VARCHAR, SQL_C_CHAR, 65535)},
        {"string", Base(SQL_VARCHAR, SQL_C_CHAR, 65535)},
        {"array", Base(SQL_VARCHAR, SQL_C_CHAR, 65535)},
        {"map", Base(SQL_VARCHAR, SQL_C_CHAR, 65535)},
        {"struct", Base(SQL_VARCHAR, SQL_C_CHAR, 65535)},
        {"row", Base(SQL_VARCHAR, SQL_C_CHAR, 65535)},
        {"json", Base(SQL_VARCHAR, SQL_C_CHAR, 65535)},
        {"unknown", Base(SQL_VARCHAR, SQL_C_CHAR, 65535, 0, 0, BaseTypeKind::UnboundedText)},
        {"varbinary", Base(SQL_VARBINARY, SQL_C_BINARY, 32767)},
        {"binary", Base(SQL_BINARY, SQL_C_BINARY, 1)},
        {"interval year to month", Base(SQL_INTERVAL_YEAR_TO_MONTH, SQL_C_INTERVAL_YEAR_TO_MONTH, 13)},
        {"interval day to second", Base(SQL_INTERVAL_DAY_TO_SECOND, SQL_C_INTERVAL_DAY_TO_SECOND, 23)},
    };
    BaseTypeTable table;
    for (const auto& [key, entry] : rows) table.emplace(key, entry);
    return table;
  }();
  return kTable;
}

// `text` is a view of the caller's string and must not outlive it. `paren` is the offset in `text`
// of the first ( or <, and a null `entry` means the name was not resolved.
struct ResolvedTypeName {
  std::string_view text;
  std::optional<std::size_t> paren;
  std::string base;
  const BaseTypeEntry* entry = nullptr;
};

ResolvedTypeName ResolveTypeName(std::string_view type_text) {
  ResolvedTypeName r;
  r.text = TrimClassicSpace(type_text);
  if (r.text.empty()) return r;
  const std::size_t p = r.text.find_first_of("(<");
  if (p != std::string_view::npos) r.paren = p;
  r.base = ToLowerCopy(TrimClassicSpace(r.text.substr(0, p)));
  if (r.base.empty()) return r;
  std::string key = r.base;
  // A type may continue after its parameters. For timestamp(3) with time zone, the base is
  // timestamp, the parenthesis closes at 11, and the key becomes "timestamp with time zone", a
  // different row from plain timestamp. Angle brackets add no suffix, and with an unclosed
  // parenthesis the key remains the base alone.
  if (r.paren && r.text[p] == '(' && p + 1 < r.text.size()) {
    if (const auto close = internal::MatchingParenthesis(r.text, p)) {
      const std::string_view rest = TrimClassicSpace(r.text.substr(*close + 1));
      if (!rest.empty()) {
        key += ' ';
        key += ToLowerCopy(rest);
      }
    }
  }
  const BaseTypeTable& table = TrinoBaseTypes();
  const auto it = table.find(key);
  if (it != table.end()) r.entry = &it->second;
  return r;
}

}  // namespace

SqlTypeMapping TrinoTypeVocabulary::MapSqlType(std::string_view type_text) const {
  const ResolvedTypeName r = ResolveTypeName(type_text);
  if (r.entry == nullptr) return UnknownEngineType(type_text);
  SqlTypeMapping m;
  m.sql_type = r.entry->sql_type;
  m.c_type = r.entry->c_type;
  m.known = true;
  m.type_name = std::string(type_text);
  m.column_size = r.entry->column_size;
  m.precision = r.entry->precision;
  m.scale = r.entry->scale;
  m.is_signed = r.entry->is_signed;
  // Declared parameters affect only declared_precision: decimal(10,2) gets 10 there while
  // precision stays 38, and varchar(10) still reports column size 65535.
  if (r.base == "decimal" && r.paren) m.declared_precision = DeclaredDecimalPrecision(r.text.substr(*r.paren));
  return m;
}

const std::vector<AdvertisedType>& TrinoTypeVocabulary::SupportedTypes() const {
  static const std::vector<AdvertisedType> kTypes = internal::BuildAdvertisedList();
  return kTypes;
}

// In the current table only "unknown" has the UnboundedText kind, and even that answers false once
// parameters follow the name. Unresolved names answer false as well.
bool TrinoTypeVocabulary::IsUnboundedText(std::string_view type_text) const {
  const ResolvedTypeName r = ResolveTypeName(type_text);
  return r.entry != nullptr && !r.paren && r.entry->kind == BaseTypeKind::UnboundedText;
}

const ReservedWordSet& TrinoReservedWords::ReservedSet() {
  static const ReservedWordSet kReserved = {
      "ALTER", "AND", "AS", "BETWEEN", "BY", "CASE", "CAST", "CONSTRAINT", "CREATE", "CROSS", "CUBE",
      "CURRENT_CATALOG", "CURRENT_DATE", "CURRENT_PATH", "CURRENT_ROLE", "CURRENT_SCHEMA", "CURRENT_TIME",
      "CURRENT_TIMESTAMP", "CURRENT_USER", "DEALLOCATE", "DELETE", "DESCRIBE", "DISTINCT", "DROP", "ELSE", "END",
      "ESCAPE", "EXCEPT", "EXECUTE", "EXISTS", "EXTRACT", "FALSE", "FOR", "FROM", "FULL", "GROUP", "GROUPING",
      "HAVING", "IN", "INNER", "INSERT", "INTERSECT", "INTO", "IS", "JOIN", "JSON_ARRAY", "JSON_EXISTS",
      "JSON_OBJECT", "JSON_QUERY", "JSON_TABLE", "JSON_VALUE", "LEFT", "LIKE", "LISTAGG", "LOCALTIME",
      "LOCALTIMESTAMP", "NATURAL", "NORMALIZE", "NOT", "NULL", "ON", "OR", "ORDER", "OUTER", "PREPARE",
      "RECURSIVE", "RIGHT", "ROLLUP", "SELECT", "SKIP", "TABLE", "THEN", "TRIM", "TRUE", "UESCAPE", "UNION",
      "UNNEST", "USING", "VALUES", "WHEN", "WHERE", "WITH",
  };
  return kReserved;
}

// The list is copied from the set on the first call and keeps the set's order.
const std::vector<std::string>& TrinoReservedWords::Words() const {
  static const std::vector<std::string> kWords = internal::WordsOf(ReservedSet());
  return kWords;
}

}  // namespace ombrel::query::syntax
