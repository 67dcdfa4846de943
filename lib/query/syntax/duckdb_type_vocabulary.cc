/*
 * Maps DuckDB type names, given as text, to ODBC types and their sizes, and holds the dialect's
 * reserved words. A question about a type first parses the text into a lower-case base name, the
 * delimiter that ended it and the parameters, then looks the base up in one static table. The
 * mapping copies the entry's values, while the predicates test its kind along with the delimiter.
 * Parser and table must agree on spelling, since the lookup is case-sensitive. The tables and
 * lists are built on first use and then shared by reference.
 */
#include "query/syntax/duckdb_type_vocabulary.h"

#include <sql.h>
#include <sqlext.h>

#include <unordered_map>

#include "query/syntax/type_vocabulary_internal.h"

namespace ombrel::query::syntax {
namespace {

using BaseTypeTable = std::unordered_map<std::string, BaseTypeEntry>;

struct Flags {
  bool is_signed = true;
  bool zoned = false;
  bool case_sensitive = false;
};
constexpr Flags kPlain{};
constexpr Flags kUnsigned{false, false, false};
constexpr Flags kZoned{true, true, false};
constexpr Flags kCaseSensitive{true, false, true};

// Leaves `kind` alone; the table builder sets it from the key once all entries are in place.
BaseTypeEntry Base(std::int16_t sql_type, std::int16_t c_type, std::uint64_t column_size, std::int16_t precision = 0,
                   std::int16_t scale = 0, Flags flags = kPlain) {
  BaseTypeEntry e;
  e.sql_type = sql_type;
  e.c_type = c_type;
  e.column_size = column_size;
  e.precision = precision;
  e.scale = scale;
  e.is_signed = flags.is_signed;
  e.zoned_timestamp = flags.zoned;
  e.case_sensitive = flags.case_sensitive;
  return e;
}

// Keys not named here are Plain, even some that map to SQL_VARCHAR, such as json and list. The
// quotes in the null key belong to the type's name and survive parsing, so they must be in the key
// too.
BaseTypeKind KindOfKey(std::string_view key) {
  if (key == "uuid") return BaseTypeKind::Uuid;
  if (key == "geometry") return BaseTypeKind::Geometry;
  for (const std::string_view unbounded :
       {"varchar", "string", "bit", "bitstring", "bignum", "varint", "enum", "\"null\""}) {
    if (key == unbounded) return BaseTypeKind::UnboundedText;
  }
  return BaseTypeKind::Plain;
}

const BaseTypeTable& DuckDbBaseTypes() {
  static const BaseTypeTable kTable = [] {
    const auto text = [](Flags flags = kPlain) { return Base(SQL_VARCHAR, SQL_C_CHAR, 65535, 0, 0, flags); };
    const auto timestamp = [](std::int16_t digits, Flags flags = kPlain) {
      return Base(SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, 32, digits, digits, flags);
    };
    // Unsigned integers take a wider SQL type, because the signed type of the same width cannot
    // hold their upper half: utinyint reaches 255 and becomes SQL_SMALLINT, and ubigint reaches 20
    // digits and becomes SQL_DECIMAL. For the time types the column size is 8 characters of
    // hh:mm:ss, a point and the fraction digits: 8 + 1 + 6 = 15 for time and 8 + 1 + 9 = 18 for
    // time_ns.
    const std::pair<const char*, BaseTypeEntry> rows[] = {
        {"boolean", Base(SQL_BIT, SQL_C_BIT, 1)},
        {"tinyint", Base(SQL_TINYINT, SQL_C_STINYINT, 3)},
        {"smallint", Base(SQL_SMALLINT, SQL_C_SSHORT, 5)},
        {"int", Base(SQL_INTEGER, SQL_C_SLONG, 10)},
        {"integer", Base(SQL_INTEGER, SQL_C_SLONG, 10)},
        {"bigint", Base(SQL_BIGINT, SQL_C_SBIGINT, 19)},
        {"float", Base(SQL_REAL, SQL_C_FLOAT, 24)},
        {"double", Base(SQL_DOUBLE, SQL_C_DOUBLE, 53)},
        {"decimal", Base(SQL_DECIMAL, SQL_C_NUMERIC, 38, 38)},
        {"utinyint", Base(SQL_SMALLINT, SQL_C_SSHORT, 3, 0, 0, kUnsigned)},
        {"usmallint", Base(SQL_INTEGER, SQL_C_SLONG, 5, 0, 0, kUnsigned)},
        {"uinteger", Base(SQL_BIGINT, SQL_C_SBIGINT, 10, 0, 0, kUnsigned)},
        {"ubigint", Base(SQL_DECIMAL, SQL_C_NUMERIC, 20, 20, 0, kUnsigned)},
        {"hugeint", Base(SQL_DECIMAL, SQL_C_NUMERIC, 39, 39)},
        {"uhugeint", Base(SQL_DECIMAL, SQL_C_NUMERIC, 39, 39, 0, kUnsigned)},
        {"date", Base(SQL_TYPE_DATE, SQL_C_TYPE_DATE, 10)},
        {"time", Base(SQL_TYPE_TIME, SQL_C_TYPE_TIME, 15, 6, 6)},
        {"time_ns", Base(SQL_TYPE_TIME, SQL_C_TYPE_TIME, 18, 9, 9)},
        {"time with time zone", text()},
        {"timestamp", timestamp(6)},
        {"timestamptz", timestamp(6, kZoned)},
        {"timestamp with time zone", timestamp(6, kZoned)},
        {"timestamp_s", timestamp(0)},
        {"timestamp_ms", timestamp(3)},
        {"timestamp_ns", timestamp(9)},
        {"string", text()},
        {"varchar", text()},
        {"char", Base(SQL_CHAR, SQL_C_CHAR, 255)},
        {"uuid", Base(SQL_VARCHAR, SQL_C_CHAR, 36)},
        {"json", text()},
        {"\"null\"", text(kCaseSensitive)},
        {"bit", text()},
        {"bitstring", text()},
        {"bignum", text()},
        {"varint", text()},
        {"binary", Base(SQL_VARBINARY, SQL_C_BINARY, 32767)},
        {"blob", Base(SQL_VARBINARY, SQL_C_BINARY, 32767)},
        {"geometry", Base(SQL_VARBINARY, SQL_C_BINARY, 32767)},
        {"array", text()},
        {"list", text()},
        {"map", text()},
        {"struct", text()},
        {"tuple", text()},
        {"variant", text()},
        {"enum", text(kCaseSensitive)},
        {"union", text(kCaseSensitive)},
        {"interval", text()},
        {"interval year to month", text()},
        {"interval day to second", text()},
    };
    BaseTypeTable table;
    for (const auto& [key, entry] : rows) table.emplace(key, entry);
    for (auto& [key, entry] : table) entry.kind = KindOfKey(key);
    return table;
  }();
  return kTable;
}

// Expects a base name already lower-cased by ParseTypeName. The pointer leads into the static
// table, so it stays valid after the call; null means the type is unknown.
const BaseTypeEntry* FindBase(const std::string& base) {
  const BaseTypeTable& table = DuckDbBaseTypes();
  const auto it = table.find(base);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

// `DECIMAL(10,2)` gives base `decimal`, delimiter `(` and parameters `(10,2)`. A name without a
// delimiter leaves the delimiter and parameters at their defaults, and blank text leaves
// everything so.
ParsedTypeName ParseTypeName(std::string_view type_text) {
  ParsedTypeName parsed;
  const std::string_view text = TrimClassicSpace(type_text);
  if (text.empty()) return parsed;
  const std::size_t at = text.find_first_of("(<[");
  parsed.base = ToLowerCopy(TrimClassicSpace(text.substr(0, at)));
  if (at == std::string_view::npos || parsed.base.empty()) return parsed;
  parsed.delimiter = text[at];
  parsed.parameters = text.substr(at);
  // Checked on the end of the text, not on the first delimiter: in STRUCT(a INT)[] the first
  // delimiter is a parenthesis, yet the outermost type is the list. The element type is dropped,
  // so DECIMAL(10,2)[] is looked up as an array and not as a decimal.
  if (text.back() == ']' && text.find('[') != std::string_view::npos) {
    parsed.base = "array";  // a list or fixed-size array: INTEGER[], VARCHAR[3], STRUCT(a INT)[]
    return parsed;
  }
  // A bracket that is not closed at the end, as in `INTEGER[3`, clears the base, so the lookup
  // fails instead of taking the text for an INTEGER.
  if (parsed.delimiter == '[') {
    parsed.base.clear();
    return parsed;
  }
  // The precision sits in the middle of the name here, so the base cut at the parenthesis is only
  // `timestamp`. For `TIMESTAMP(3) WITH TIME ZONE` the words after the matching parenthesis are
  // put back, which selects the zoned entry; `TIMESTAMP(3)` keeps the plain one.
  if (parsed.base == "timestamp" && parsed.delimiter == '(' && at + 1 < text.size()) {
    if (const auto close = internal::MatchingParenthesis(text, at)) {
      const std::string_view rest = TrimClassicSpace(text.substr(*close + 1));
      if (AsciiIEquals(rest, "with time zone")) parsed.base = "timestamp with time zone";
    }
  }
  return parsed;
}

SqlTypeMapping DuckDbTypeVocabulary::MapSqlType(std::string_view type_text) const {
  const ParsedTypeName parsed = ParseTypeName(type_text);
  const BaseTypeEntry* entry = FindBase(parsed.base);
  if (entry == nullptr) return UnknownEngineType(type_text);
  SqlTypeMapping m;
  m.sql_type = entry->sql_type;
  m.c_type = entry->c_type;
  m.known = true;
  // Keeps the caller's spelling with its parameters, not the lower-case base used for the lookup.
  m.type_name = std::string(type_text);
  m.column_size = entry->column_size;
  m.precision = entry->precision;
  m.scale = entry->scale;
  m.is_signed = entry->is_signed;
  m.zoned_timestamp = entry->zoned_timestamp;
  m.case_sensitive = entry->case_sensitive;
  // The entry's own precision stays in `precision`; what the text declares goes to a separate
  // field, and a bare `DECIMAL` leaves that field at its default.
  if (parsed.base == "decimal" && !parsed.parameters.empty()) {
    m.declared_precision = DeclaredDecimalPrecision(parsed.parameters);
  }
  return m;
}

const std::vector<AdvertisedType>& DuckDbTypeVocabulary::SupportedTypes() const {
  static const std::vector<AdvertisedType> kTypes = internal::BuildAdvertisedList();
  return kTypes;
}

// A delimiter rules the type out, so a UUID[] column is not taken for a single UUID.
bool DuckDbTypeVocabulary::IsUuid(std::string_view type_text) const {
  const ParsedTypeName parsed = ParseTypeName(type_text);
  if (parsed.delimiter != 0) return false;
  const BaseTypeEntry* entry = FindBase(parsed.base);
  return entry != nullptr && entry->kind == BaseTypeKind::Uuid;
}

// A parenthesised parameter is allowed after the name, unlike for UUID. GEOMETRY[] is still
// refused, by its bracket.
bool DuckDbTypeVocabulary::IsGeometry(std::string_view type_text) const {
  const ParsedTypeName parsed = ParseTypeName(type_text);
  if (parsed.delimiter != 0 && parsed.delimiter != '(') return false;
  const BaseTypeEntry* entry = FindBase(parsed.base);
  return entry != nullptr && entry->kind == BaseTypeKind::Geometry;
}

// VARCHAR counts, but VARCHAR(10) does not, because the delimiter shows that a length was
// declared.
bool DuckDbTypeVocabulary::IsUnboundedText(std::string_view type_text) const {
  const ParsedTypeName parsed = ParseTypeName(type_text);
  if (parsed.delimiter != 0) return false;
  const BaseTypeEntry* entry = FindBase(parsed.base);
  return entry != nullptr && entry->kind == BaseTypeKind::UnboundedText;
}

const ReservedWordSet& DuckDbReservedWords::ReservedSet() {
  static const ReservedWordSet kReserved = {
      "ALL", "ANALYSE", "ANALYZE", "AND", "ANTI", "ANY", "ARRAY", "AS", "ASC", "ASOF", "ASYMMETRIC", "AT",
      "AUTHORIZATION", "BINARY", "BOTH", "BY", "CASE", "CAST", "CHECK", "COLLATE", "COLLATION", "COLUMN",
      "CONCURRENTLY", "CONSTRAINT", "CREATE", "CROSS", "DEFAULT", "DEFERRABLE", "DESC", "DESCRIBE", "DISTINCT",
      "DO", "ELSE", "END", "EXCEPT", "FALSE", "FETCH", "FOR", "FOREIGN", "FREEZE", "FROM", "FULL", "GLOB",
      "GROUP", "HAVING", "ILIKE", "IN", "INITIALLY", "INNER", "INTERSECT", "INTO", "IS", "ISNULL", "JOIN",
      "LAMBDA", "LATERAL", "LEADING", "LEFT", "LIKE", "LIMIT", "NATURAL", "NOT", "NOTNULL", "NULL", "OFFSET",
      "ON", "ONLY", "OR", "ORDER", "OUTER", "OVERLAPS", "PIVOT", "PIVOT_LONGER", "PIVOT_WIDER", "PLACING",
      "POSITIONAL", "PRIMARY", "QUALIFY", "REFERENCES", "RETURNING", "RIGHT", "SELECT", "SEMI", "SHOW",
      "SIMILAR", "SOME", "SUMMARIZE", "SYMMETRIC", "TABLE", "TABLESAMPLE", "THEN", "TO", "TRAILING", "TRUE",
      "UNION", "UNIQUE", "UNPACK", "UNPIVOT", "USING", "VARIADIC", "VERBOSE", "WHEN", "WHERE", "WINDOW", "WITH",
  };
  return kReserved;
}

// Derived once from the set, so a word added there appears here as well.
const std::vector<std::string>& DuckDbReservedWords::Words() const {
  static const std::vector<std::string> kWords = internal::WordsOf(ReservedSet());
  return kWords;
}

}  // namespace ombrel::query::syntax
