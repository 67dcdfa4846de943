#pragma once
// Facts about SQL and C data types: column size, display size, buffer length,
// precision, descriptor defaults, the default C type, the SQL type name and the
// datetime sub-code. Pure functions over constant tables. Also the arguments of
// the catalog calls: identifiers, ODBC search patterns and their matcher.

#include <sql.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct ColumnW;

extern const int MIN_INT_SCALE;
extern const int MAX_INT_SCALE;
extern const int MAX_DECIMAL_PRECISION_SCALE;

bool IsComplexType(const std::string& type_text);
int GetMaxCharacterLength(const std::string& type_text, int string_length, int complex_length);
int ZonedTemporalTextWidth(std::int16_t sql_type, const std::string& type_text);

// P is the column's declared length or precision; the scale is not read.
int GetColumnSize(std::int16_t sql_type, const std::string& type_text, int length_or_precision, int scale,
                  int complex_length, int binary_length);
int GetDisplaySize(std::int16_t sql_type, const std::string& type_text, int length_or_precision, int scale,
                   int complex_length, int binary_length);
int GetBufferLength(std::int16_t sql_type, const std::string& type_text, int length_or_precision, int scale,
                    int complex_length, int binary_length);
int GetMaximumTypeSize(std::int16_t sql_type, const std::string& type_text, int string_length, int complex_length,
                       int binary_length);
int GetIntegralPrecision(std::int16_t sql_type);
std::int16_t GetColumnPrecision(std::int16_t sql_type, int value);

const std::string& GetSqlTypeName(std::int16_t sql_type);
// SQL_CHAR, SQL_VARCHAR, SQL_LONGVARCHAR and their wide forms.
bool IsCharacterSqlType(std::int16_t sql_type);
// The wide form of a narrow character type; any other type unchanged.
std::int16_t WideCharacterSqlType(std::int16_t sql_type);
std::int16_t GetDefaultCTypeFromSqlType(std::int16_t sql_type);
std::int16_t GetDateTimeSubCode(std::int16_t sql_type);

std::int16_t GetSqlTypeDescLength(std::int16_t sql_type);
std::int16_t GetSqlTypeDescPrecision(std::int16_t sql_type);
std::int16_t GetSqlTypeDescScale(std::int16_t sql_type);
int GetSqlTypeOctetLength(std::int16_t sql_type);

std::int16_t GetCtypeDescLengthDefault(std::int16_t c_type);
std::int16_t GetCtypeDescPrecision(std::int16_t c_type);
std::int64_t GetBufferLenghtForCType(std::int16_t c_type, std::int64_t length);

// The attribute cells of one SQLGetTypeInfo row. Each marks the cell NULL where
// the type has no such attribute, else stores the value into the cell's
// alternative (which the caller chose for the column).
void SetLiteralPrefix(ColumnW& cell, std::int16_t sql_type);
void SetLiteralSuffix(ColumnW& cell, std::int16_t sql_type);
void SetCreateParams(ColumnW& cell, std::int16_t sql_type);
void SetUnsignedAttribute(ColumnW& cell, std::int16_t sql_type);
void SetNumPrecRadix(ColumnW& cell, std::int16_t sql_type);
void SetMinimumScale(ColumnW& cell, std::int16_t sql_type, int scale);
void SetMaximumScale(ColumnW& cell, std::int16_t sql_type, int scale);
void SetDateTimeSub(ColumnW& cell, std::int16_t sql_type, std::int16_t sql_data_type);

// ---- Catalog arguments and search patterns ----

struct OmbrelCatalogInfo;

// The arguments of one catalog call after identifier or pattern handling.
struct MetadataParameters {
  std::string catalog;
  std::string schema;
  std::string table;
  // Pattern mode: the table argument again (the listing's server-side
  // filter); identifier mode: empty.
  std::string table_pattern;
  std::string table_types;  // the SQLTables table-type list, unchanged
  std::string column;
  std::int16_t data_type = 0;  // SQLGetTypeInfo only
  // True: the texts are identifiers, compared ASCII case-insensitively;
  // false: ODBC search patterns, matched case-sensitively.
  bool metadata_id = false;
};

// `metadata_id` is the statement's SQL_ATTR_METADATA_ID value.
MetadataParameters GetCatalogParameters(const std::string& catalog, const std::string& schema,
                                        const std::string& table, const std::string& column,
                                        std::string table_types, int metadata_id);

// The text between the first two double quotes, else the argument without
// its trailing blanks. Backslashes are kept as they are: an identifier is
// compared by equality, where an escape means nothing.
std::string ConvertOdbcCatalogParamToIdentifier(const std::string& argument);

// The regular-expression filter of the table listings; empty (no filter) for
// an empty pattern or one longer than 256 characters. It selects at least
// every name the pattern matches and is always a valid expression.
std::string ConvertOdbcPatternToOmbrelExpression(const std::string& pattern);

// ECMAScript forms of a pattern and of a comma-separated argument list.
std::string ConvertOdbcPatternToECMAScript(const std::string& pattern);
std::string ConvertOdbcArgumentListToECMAScriptPattern(const std::string& list);

// Whether the request lists catalogs (no catalog, or a catalog pattern with a wildcard).
bool IsCatalogEnumerationRequest(const MetadataParameters& parameters, bool use_single_catalog_and_schema);

// Whether the request may need a catalog that only the data-catalog service
// lists, given the catalogs known so far.
bool CatalogRequestDependsOnDrevoSubCatalogs(const MetadataParameters& parameters,
                                             bool use_single_catalog_and_schema,
                                             const std::string& configured_catalog,
                                             const std::vector<OmbrelCatalogInfo>& known_catalogs);

// With SQL_ATTR_METADATA_ID set, every identifier argument of a catalog call
// must be given: HY009 "Invalid use of null pointer" at the first null one.
void ValidateCatalogIdentifiers(std::uint64_t metadata_id, std::initializer_list<const void*> identifiers);

namespace like_matcher {

// ODBC LIKE matching: "%" any run, "_" any one character, a backslash makes
// the next character literal (a last backslash is itself literal). An empty
// pattern matches everything.
bool MatchOdbcPattern(std::string_view value, std::string_view pattern, bool case_sensitive);

// The literal name an escaped pattern denotes: each backslash that has a
// character after it is dropped and that character kept as it is.
std::string Unescape(const std::string& pattern);

// A "%" or "_" that no backslash escapes.
bool ContainsUnescapedWildcard(const std::string& text);

}  // namespace like_matcher

// ---- SQLGetInfo answers ----

struct GetGeneralInfoRequest;
class ConnectionSettings;
namespace ombrel::metadata {
class InfoValues;
}

// Answers one information type into the request, SQL_SUCCESS; HYC00 for the
// handle and driver-manager types and the driver-specific range, HY096 for any
// other unknown type (the request untouched).
SQLRETURN PassDriverAndDataSourceInfoToUser(GetGeneralInfoRequest& request, const ConnectionSettings& settings);
// The answerers of the five fixed classes: text, unsigned and signed 16-bit,
// signed and unsigned 32-bit.
SQLRETURN PassDriverAndDataSourceStringInfoToUser(GetGeneralInfoRequest& request, const ConnectionSettings& settings);
SQLRETURN PassDriverAndDataSourceUSmallintInfoToUser(GetGeneralInfoRequest& request,
                                                     const ConnectionSettings& settings);
SQLRETURN PassDriverAndDataSourceSmallintInfoToUser(GetGeneralInfoRequest& request, const ConnectionSettings& settings);
SQLRETURN PassDriverAndDataSourceIntInfoToUser(GetGeneralInfoRequest& request, const ConnectionSettings& settings);
SQLRETURN PassDriverAndDataSourceUIntInfoToUser(GetGeneralInfoRequest& request, const ConnectionSettings& settings);
// The engine-dependent types; false (request untouched) for any other type.
bool ServeProfileInfo(GetGeneralInfoRequest& request, const ombrel::metadata::InfoValues& info);
