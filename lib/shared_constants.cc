#include "shared_constants.h"

const std::string EMPTY_PREFIX;
const std::string EMPTY_SUFFIX;
const std::string LITERAL_VARBINARY_PREFIX = "X'";
const std::string LITERAL_VARBINARY_SUFFIX = "'";
const std::string LITERAL_CHAR_PREFIX = "'";
const std::string LITERAL_CHAR_SUFFIX = "'";
const std::string CREATE_CHAR_PARAMS = "length";
const std::string CREATE_NUMERIC_PARAMS = "precision,scale";

namespace SQL_TYPES {
const std::string BIT = "BIT";
const std::string TINYINT = "TINYINT";
const std::string SMALLINT = "SMALLINT";
const std::string INTEGER = "INTEGER";
const std::string BIGINT = "BIGINT";
const std::string REAL = "REAL";
const std::string FLOAT = "FLOAT";
const std::string DOUBLE = "DOUBLE";
const std::string NUMERIC = "NUMERIC";
const std::string DECIMAL = "DECIMAL";
const std::string DATE = "DATE";
const std::string TIME = "TIME";
const std::string TIMESTAMP = "TIMESTAMP";
const std::string CHAR = "CHAR";
const std::string WCHAR = "WCHAR";
const std::string VARCHAR = "VARCHAR";
const std::string WVARCHAR = "WVARCHAR";
const std::string LONGVARCHAR = "LONGVARCHAR";
const std::string WLONGVARCHAR = "WLONGVARCHAR";
const std::string BINARY = "BINARY";
const std::string VARBINARY = "VARBINARY";
const std::string LONGVARBINARY = "LONGVARBINARY";
const std::string GUID = "GUID";
const std::string UNKNOWN = "UNKNOWN";
}  // namespace SQL_TYPES

const std::string SQL_INFO_SUPPORTED = "Y";
const std::string SQL_INFO_NOT_SUPPORTED = "N";
const std::string SQL_INFO_CATALOG = "catalog";
const std::string SQL_INFO_SCHEMA = "schema";
const std::string SQL_INFO_TABLE = "table";
const std::string SQL_INFO_DB_NAME = "Norvex Ombrel";
const std::string CATALOG_SEPARATOR = ".";
const std::string ESCAPE_SEARCH_CHAR = "\\";
const std::string ODBC_VERSION_SUPPORT = "03.80";
const std::string ODBC_VERSION_WITH_RELEASE_SUPPORT = "03.80.0000";
const std::string DEFAULT_CHARACTER_SET = "UTF-8_BINARY";

// Info types by answer type. Every info type from 0 to 173 is in exactly one of
// these sets or is answered by the engine's information profile.
static constexpr int kSQL_GET_INFO_SMALLINT[] = {9, 15};
extern constexpr ConstantSet<int> SQL_GET_INFO_SMALLINT(kSQL_GET_INFO_SMALLINT);
static constexpr int kSQL_GET_INFO_INTEGER[] = {8, 43, 78, 80, 83};
extern constexpr ConstantSet<int> SQL_GET_INFO_INTEGER(kSQL_GET_INFO_INTEGER);
static constexpr int kSQL_GET_INFO_STRING[] = {
    2,  6,  7,  10, 11, 13, 14, 16, 17, 19, 20, 21, 25,  27,  29,    36,    37,    38,
    39, 40, 41, 42, 45, 47, 73, 77, 87, 90, 103, 111, 113, 10000, 10002, 10003, 10004};
extern constexpr ConstantSet<int> SQL_GET_INFO_STRING(kSQL_GET_INFO_STRING);
static constexpr int kSQL_GET_INFO_USMALLINT[] = {0,  1,  12, 22,  30,  31,  33,  34,  35, 46,
                                                        75, 84, 97, 98,  99,  100, 101, 106, 107, 116,
                                                        23, 24, 114, 88, 93,  28,  85,  10005, 32};
extern constexpr ConstantSet<int> SQL_GET_INFO_USMALLINT(kSQL_GET_INFO_USMALLINT);
static constexpr int kSQL_GET_INFO_UINTEGER[] = {
    // non-zero answers
    26, 44, 72, 74, 81, 86, 91, 92, 95, 96, 112, 115, 118, 119, 131, 132, 140, 141, 152, 153, 154, 155,
    158, 161, 162, 163, 164, 165, 166, 169, 172,
    // answered with 0
    79, 82, 102, 104, 105, 108, 117, 120, 121, 127, 128, 129, 130, 133, 134, 136, 137, 138, 139, 142, 143,
    144, 145, 146, 147, 148, 149, 150, 151, 156, 157, 159, 167, 168, 170, 10001, 10021, 10022, 10023, 10024,
    10025};
extern constexpr ConstantSet<int> SQL_GET_INFO_UINTEGER(kSQL_GET_INFO_UINTEGER);
static constexpr int kSQL_GET_INFO_UNSUPPORTED[] = {3, 4, 5, 76, 135, 171, 1750};
extern constexpr ConstantSet<int> SQL_GET_INFO_UNSUPPORTED(kSQL_GET_INFO_UNSUPPORTED);
static constexpr std::uint64_t kVALID_CURSOR_TYPES[] = {0, 1, 2, 3};
extern constexpr ConstantSet<std::uint64_t> VALID_CURSOR_TYPES(kVALID_CURSOR_TYPES);

namespace CATALOG_METADATA_COLUMN_NAMES {
#define OMBREL_DEFINE_NAME(n) const std::string n = #n;
OMBREL_CATALOG_COLUMN_NAMES(OMBREL_DEFINE_NAME)
#undef OMBREL_DEFINE_NAME
}  // namespace CATALOG_METADATA_COLUMN_NAMES

namespace OMBREL_TYPES {
const std::string BOOLEAN = "boolean";
const std::string TINYINT = "tinyint";
const std::string SMALLINT = "smallint";
const std::string INT = "int";
const std::string INTEGER = "integer";
const std::string BIGINT = "bigint";
const std::string DOUBLE = "double";
const std::string FLOAT = "float";
const std::string REAL = "real";
const std::string DECIMAL = "decimal";
const std::string CHAR = "char";
const std::string VARCHAR = "varchar";
const std::string STRING = "string";
const std::string BINARY = "binary";
const std::string DATE = "date";
const std::string TIMESTAMP = "timestamp";
const std::string ARRAY = "array";
const std::string LIST = "list";
const std::string MAP = "map";
const std::string STRUCT = "struct";
const std::string TUPLE = "tuple";
const std::string ROW = "row";
const std::string UNION = "union";
const std::string UNKNOWN = "unknown";
const std::string TIMESTAMP_TZ = "timestamptz";
const std::string TIME = "time";
const std::string VARBINARY = "varbinary";
const std::string YEAR = "interval year";
const std::string MONTH = "interval month";
const std::string DAY = "interval day";
const std::string HOUR = "interval hour";
const std::string MINUTE = "interval minute";
const std::string SECOND = "interval second";
}  // namespace OMBREL_TYPES

namespace TABLE_TYPES {
const std::string TABLE = "TABLE";
const std::string VIEW = "VIEW";
const std::string EXTERNAL_TABLE = "EXTERNAL_TABLE";
const std::string MANAGED_TABLE = "MANAGED_TABLE";
const std::string SYSTEM_TABLE = "SYSTEM TABLE";
const std::string VIRTUAL_VIEW = "VIRTUAL_VIEW";
}  // namespace TABLE_TYPES

namespace CATALOG_TYPE {
const std::string DREVO = "DREVO";
const std::string SKARVEL = "SKARVEL";
}  // namespace CATALOG_TYPE
