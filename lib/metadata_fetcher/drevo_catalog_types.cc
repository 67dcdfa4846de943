/*
 * Turns the type text of a data-catalog column, such as "decimal(10,2)", into its ODBC
 * description: type codes, sizes, digits, radix and octet length. Describe normalises the text,
 * looks its name up in a fixed table, derives length and scale, then fills the description from
 * those. The parsing helpers report malformed text by an empty optional or npos. An unknown name,
 * or a decimal or character length that does not parse, falls back to SQL_VARCHAR instead of
 * raising an error.
 */
#include "metadata_fetcher/drevo_catalog_types.h"

#include <sql.h>
#include <sqlext.h>

#include <map>
#include <string_view>

#include "logger.h"
#include "metadata_fetcher/metadata_utils.h"
#include "query/syntax/ascii_case.h"
#include "query/syntax/statement_parser.h"
#include "shared_constants.h"

namespace ombrel::metadata {
namespace {

using ombrel::query::syntax::TrimAscii;

// Keys are lower case, so the text must be lowered before the lookup. "binary" has no entry
// because Describe rewrites it to "varbinary" first. Names of several words match only with single
// spaces, the form in which Describe joins base name and suffix.
const std::map<std::string, std::int16_t, std::less<>>& CatalogTypeTable() {
  static const std::map<std::string, std::int16_t, std::less<>> table{
      {"boolean", SQL_BIT},
      {"tinyint", SQL_TINYINT},
      {"smallint", SQL_SMALLINT},
      {"integer", SQL_INTEGER},
      {"int", SQL_INTEGER},
      {"bigint", SQL_BIGINT},
      {"real", SQL_REAL},
      {"float", SQL_REAL},
      {"double", SQL_DOUBLE},
      {"decimal", SQL_DECIMAL},
      {"date", SQL_TYPE_DATE},
      {"time", SQL_TYPE_TIME},
      {"timestamp", SQL_TYPE_TIMESTAMP},
      {"char", SQL_CHAR},
      {"varchar", SQL_VARCHAR},
      {"string", SQL_VARCHAR},
      {"array", SQL_VARCHAR},
      {"map", SQL_VARCHAR},
      {"struct", SQL_VARCHAR},
      {"row", SQL_VARCHAR},
      {"json", SQL_VARCHAR},
      {"unknown", SQL_VARCHAR},
      {"varbinary", SQL_VARBINARY},
      {"interval year to month", SQL_VARCHAR},
      {"interval day to second", SQL_VARCHAR},
      {"time with time zone", SQL_VARCHAR},
      {"timestamp with time zone", SQL_VARCHAR},
  };
  return table;
}

// The text before its first "(" or "<", without surrounding white space.
std::string_view BaseTypeName(std::string_view text) { return TrimAscii(text.substr(0, text.find_first_of("(<"))); }

// Serves both a name missing from the table and a known type whose declared size is malformed, so
// the log line shows the whole normalised text.
std::int16_t UnknownCatalogType(const std::string& normalized) {
  OMBREL_LOG_DEBUG("Describing Drevo catalog type '" + normalized + "' as SQL_VARCHAR");
  return SQL_VARCHAR;
}

bool IsCharacterSqlType(std::int16_t t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
         t == SQL_WLONGVARCHAR;
}

bool IsIntegerSqlType(std::int16_t t) {
  return t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT || t == SQL_BIGINT;
}

// The ")" that closes the "(" at `open`, nested pairs counted; npos when none.
std::size_t ClosingParen(std::string_view text, std::size_t open) {
  // Counts only the pairs opened after `open`. In "row(a decimal(10,2))" the first ")" brings
  // depth from 1 back to 0, and the second one is returned.
  int depth = 0;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')') {
      if (depth == 0) return i;
      --depth;
    }
  }
  return std::string_view::npos;
}

// The text inside the first "(" .. ")" of `text` when nothing but white space
// follows the ")".
std::optional<std::string_view> SoleParenthesis(std::string_view text) {
  const std::size_t open = text.find('(');
  if (open == std::string_view::npos || open + 1 >= text.size()) return std::nullopt;
  // "char(10)" gives "10"; "char(10) x" and the unclosed "char(10" give none.
  const std::size_t close = ClosingParen(text, open);
  if (close == std::string_view::npos || !TrimAscii(text.substr(close + 1)).empty()) return std::nullopt;
  return text.substr(open + 1, close - open - 1);
}

// decimal(p,s): 1 <= p <= 38 and s <= p.
std::optional<std::pair<int, int>> DecimalPrecisionAndScale(std::string_view text) {
  const std::optional<std::string_view> inside = SoleParenthesis(text);
  if (!inside) return std::nullopt;
  const std::size_t comma = inside->find(',');
  // Both numbers are required: "decimal(10,2)" gives 10 and 2, while "decimal(10)" or a plain
  // "decimal" gives none and is then described as SQL_VARCHAR.
  if (comma == std::string_view::npos) return std::nullopt;
  const std::optional<std::int32_t> p = ombrel::query::syntax::ParseNonNegativeInt(inside->substr(0, comma));
  const std::optional<std::int32_t> s = ombrel::query::syntax::ParseNonNegativeInt(inside->substr(comma + 1));
  if (!p || !s || *p < 1 || *p > 38 || *s > *p) return std::nullopt;
  return std::make_pair(*p, *s);
}

bool IsStringLikeBase(std::string_view base) {
  // The list holds addresses so that the string constants are not copied on each call.
  for (const std::string* name : {&OMBREL_TYPES::STRING, &OMBREL_TYPES::CHAR, &OMBREL_TYPES::VARCHAR,
                                  &OMBREL_TYPES::ARRAY, &OMBREL_TYPES::MAP, &OMBREL_TYPES::STRUCT,
                                  &OMBREL_TYPES::ROW}) {
    if (base == *name) return true;
  }
  return false;
}

// The length of a string-like type; none when its declared length is malformed.
std::optional<int> StringLikeLength(const std::string& n, int string_length, int complex_length) {
  if (n.starts_with(OMBREL_TYPES::STRING)) return string_length;
  if (IsComplexType(n)) return complex_length;
  // With string and the complex types handled above, the first letter tells char from varchar:
  // without a declared length, char is 1 long and varchar 65535.
  if (n.find('(') == std::string::npos) return n.starts_with('c') ? 1 : 65535;
  const std::optional<std::string_view> inside = SoleParenthesis(n);
  if (!inside) return std::nullopt;
  const std::optional<std::int32_t> value = ombrel::query::syntax::ParseNonNegativeInt(*inside);
  // A declared length of 0 counts as malformed, so "varchar(0)" takes the fallback in Describe.
  if (!value || *value == 0) return std::nullopt;
  return *value;
}

}  // namespace

const DrevoCatalogTypes& DrevoCatalogTypesInstance() {
  static constexpr DrevoCatalogTypes kInstance;
  return kInstance;
}

CatalogTypeDescription DrevoCatalogTypes::Describe(const std::string& type_text, int string_column_length,
                                                   int complex_type_column_length, int binary_column_length,
                                                   int timestamp_scale, bool use_wchar_for_string_types,
                                                   bool text_reports_wide_octets) const {
  // Lower-case and normalise.
  const std::string lower = ombrel::query::syntax::ToLowerCopy(TrimAscii(type_text));
  std::string n = lower;
  // A bracket suffix makes the whole type a plain array: "int[]" and "varchar(10)[]" both become
  // "array" and lose their element type. A bare "[]" has no name in front and is left to the
  // unknown-type path.
  if (!lower.empty() && lower.back() == ']' && lower.find('[') != std::string::npos &&
      !TrimAscii(std::string_view(lower).substr(0, lower.find_first_of("(<["))).empty()) {
    n = OMBREL_TYPES::ARRAY;
  } else if (lower == OMBREL_TYPES::BINARY) {
    n = OMBREL_TYPES::VARBINARY;
  }

  // Base name and lookup.
  std::int16_t t = SQL_VARCHAR;
  const std::size_t open = n.find_first_of("(<");
  // A view into n, used down to the end of the method, so n must not change after this line.
  const std::string_view base = BaseTypeName(n);
  if (n.empty() || base.empty()) {
    t = UnknownCatalogType(n);
  } else {
    std::string key(base);
    // Text behind the closing parenthesis belongs to the name: "timestamp(3) with time zone" is
    // looked up as "timestamp with time zone" and becomes SQL_VARCHAR, not a timestamp.
    if (open != std::string::npos && n[open] == '(' && open + 1 < n.size()) {
      const std::size_t close = ClosingParen(n, open);
      if (close != std::string::npos) {
        const std::string_view after = TrimAscii(std::string_view(n).substr(close + 1));
        if (!after.empty()) key += " " + std::string(after);
      }
    }
    const auto& table = CatalogTypeTable();
    const auto found = table.find(key);
    t = found == table.end() ? UnknownCatalogType(n) : found->second;
  }

  // Length and scale.
  std::optional<int> length;
  int scale = 0;
  if (t == SQL_TYPE_DATE) {
    length = 0;
  } else if (t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP) {
    length = 12;
  } else if (t == SQL_DECIMAL) {
    if (const auto decimal = DecimalPrecisionAndScale(n)) {
      length = decimal->first;
      scale = decimal->second;
    }
  } else if (t == SQL_VARBINARY || t == SQL_BINARY || t == SQL_LONGVARBINARY) {
    length = binary_column_length;
  } else if (IsStringLikeBase(base)) {
    length = StringLikeLength(n, string_column_length, complex_type_column_length);
  } else if (IsCharacterSqlType(t)) {
    length = string_column_length;
  } else {
    length = GetIntegralPrecision(t);
  }
  // Recorded before length is overwritten, as the octet rule below needs it. "decimal(40,2)" ends
  // here as SQL_VARCHAR with the string column length and scale 0, yet still reports "decimal" as
  // its type name.
  const bool failed = !length.has_value();
  if (failed) {
    t = UnknownCatalogType(n);
    length = string_column_length;
    scale = 0;
  }

  const bool character = IsCharacterSqlType(t);
  // A varchar counts only when it declares a length; char counts with or without one.
  const bool declared_wide_octets = text_reports_wide_octets && !failed && character &&
                                    (base == OMBREL_TYPES::CHAR ||
                                     (base == OMBREL_TYPES::VARCHAR && n.find('(') != std::string::npos));
  const bool wide_characters = use_wchar_for_string_types && character;

  CatalogTypeDescription d;
  // Only the reported code turns wide. t keeps the narrow code, which the size helpers and the
  // tests below work on.
  d.sql_type = use_wchar_for_string_types ? WideCharacterSqlType(t) : t;
  d.type_name = base == OMBREL_TYPES::INT ? OMBREL_TYPES::INTEGER : std::string(base);
  d.column_size = GetColumnSize(t, n, *length, scale, complex_type_column_length, binary_column_length);
  if (declared_wide_octets || wide_characters) {
    // Four octets per character: a column size of 10 gives 40. The bound 0x1FFFFFFF gives
    // 2147483644, which still fits a signed 32-bit integer; larger sizes, and those below 1, are
    // passed on unmultiplied.
    d.buffer_length = d.column_size >= 1 && d.column_size <= 0x1FFFFFFF ? 4 * d.column_size : d.column_size;
  } else {
    d.buffer_length = GetBufferLength(t, n, *length, scale, complex_type_column_length, binary_column_length);
  }
  if (t == SQL_DECIMAL || t == SQL_NUMERIC) {
    d.decimal_digits = scale;
  } else if (IsIntegerSqlType(t)) {
    d.decimal_digits = 0;
  } else if (t == SQL_TYPE_TIMESTAMP || t == SQL_TIMESTAMP) {
    // The caller's scale is used, not the declared one, so "timestamp(6)" also reports
    // timestamp_scale. Types outside these branches keep the field's initial value.
    d.decimal_digits = timestamp_scale;
  }
  if (t == SQL_DECIMAL || t == SQL_NUMERIC || IsIntegerSqlType(t)) {
    d.num_prec_radix = 10;
  } else if (t == SQL_REAL || t == SQL_FLOAT || t == SQL_DOUBLE) {
    d.num_prec_radix = 2;
  }
  const bool datetime = t == SQL_DATE || t == SQL_TIME || t == SQL_TIMESTAMP || t == SQL_TYPE_DATE ||
                        t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP;
  // Date and time types share the code SQL_DATETIME here and are told apart by datetime_sub; other
  // types repeat sql_type, wide code included.
  d.sql_data_type = datetime ? static_cast<std::int16_t>(SQL_DATETIME) : d.sql_type;
  if (const std::int16_t sub = GetDateTimeSubCode(t); sub != 0) d.datetime_sub = sub;
  if (character || t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY) {
    // Relies on buffer_length being final, so that the fourfold sizes carry over.
    d.char_octet_length = d.buffer_length;
  }
  return d;
}

}  // namespace ombrel::metadata
