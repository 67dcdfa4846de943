#pragma once
// The driver's shared vocabulary: texts and integer sets that every module names
// instead of repeating the value. Built when the library loads, read-only after.

#include <cstdint>
#include <string>
#include <unordered_set>

#include "constant_set.h"

#include "constant_set.h"

// Literal and create-params texts.
extern const std::string EMPTY_PREFIX;
extern const std::string EMPTY_SUFFIX;
extern const std::string LITERAL_VARBINARY_PREFIX;
extern const std::string LITERAL_VARBINARY_SUFFIX;
extern const std::string LITERAL_CHAR_PREFIX;
extern const std::string LITERAL_CHAR_SUFFIX;
extern const std::string CREATE_CHAR_PARAMS;
extern const std::string CREATE_NUMERIC_PARAMS;

// ODBC SQL type names.
namespace SQL_TYPES {
extern const std::string BIT;
extern const std::string TINYINT;
extern const std::string SMALLINT;
extern const std::string INTEGER;
extern const std::string BIGINT;
extern const std::string REAL;
extern const std::string FLOAT;
extern const std::string DOUBLE;
extern const std::string NUMERIC;
extern const std::string DECIMAL;
extern const std::string DATE;
extern const std::string TIME;
extern const std::string TIMESTAMP;
extern const std::string CHAR;
extern const std::string WCHAR;
extern const std::string VARCHAR;
extern const std::string WVARCHAR;
extern const std::string LONGVARCHAR;
extern const std::string WLONGVARCHAR;
extern const std::string BINARY;
extern const std::string VARBINARY;
extern const std::string LONGVARBINARY;
extern const std::string GUID;
extern const std::string UNKNOWN;
}  // namespace SQL_TYPES

// SQLGetInfo texts and the driver's identity.
extern const std::string SQL_INFO_SUPPORTED;
extern const std::string SQL_INFO_NOT_SUPPORTED;
extern const std::string SQL_INFO_CATALOG;
extern const std::string SQL_INFO_SCHEMA;
extern const std::string SQL_INFO_TABLE;
extern const std::string SQL_INFO_DB_NAME;
inline constexpr char DRIVER_NAME[] = "Norvex Ombrel ODBC Driver";
extern const std::string CATALOG_SEPARATOR;
extern const std::string ESCAPE_SEARCH_CHAR;
extern const std::string ODBC_VERSION_SUPPORT;
extern const std::string ODBC_VERSION_WITH_RELEASE_SUPPORT;
extern const std::string DEFAULT_CHARACTER_SET;

// SQLGetInfo info types by the type of their answer, and those refused.
extern const ConstantSet<int> SQL_GET_INFO_SMALLINT;
extern const ConstantSet<int> SQL_GET_INFO_INTEGER;
extern const ConstantSet<int> SQL_GET_INFO_STRING;
extern const ConstantSet<int> SQL_GET_INFO_USMALLINT;
extern const ConstantSet<int> SQL_GET_INFO_UINTEGER;
extern const ConstantSet<int> SQL_GET_INFO_UNSUPPORTED;
extern const ConstantSet<std::uint64_t> VALID_CURSOR_TYPES;

// Result column names of the catalog functions (ODBC 3 names beside their ODBC 2 forms).
namespace CATALOG_METADATA_COLUMN_NAMES {
#define OMBREL_CATALOG_COLUMN_NAMES(X)                                                                  \
  X(TABLE_CAT) X(TABLE_QUALIFIER) X(TABLE_OWNER) X(TABLE_SCHEM) X(TABLE_NAME) X(COLUMN_NAME)            \
  X(DATA_TYPE) X(TYPE_NAME) X(COLUMN_SIZE) X(PRECISION) X(LENGTH) X(BUFFER_LENGTH) X(SCALE)             \
  X(DECIMAL_DIGITS) X(RADIX) X(NUM_PREC_RADIX) X(NULLABLE) X(REMARKS) X(COLUMN_DEF) X(SQL_DATA_TYPE)    \
  X(SEQ_IN_INDEX) X(IS_NULLABLE)           \
  X(TABLE_TYPE) X(LITERAL_PREFIX) X(LITERAL_SUFFIX) X(CREATE_PARAMS) X(CASE_SENSITIVE) X(SEARCHABLE)    \
  X(MONEY) X(AUTO_INCREMENT)             \
  X(LOCAL_TYPE_NAME) X(MINIMUM_SCALE) X(MAXIMUM_SCALE) X(NON_UNIQUE)              \
  X(INDEX_QUALIFIER) X(INDEX_NAME) X(TYPE) X(ASC_OR_DESC) X(COLLATION) X(CARDINALITY) X(PAGES)          \
  X(KEY_SEQ) X(PK_NAME) X(PKTABLE_CAT) X(PKTABLE_SCHEM) X(PKTABLE_NAME)             \
  X(PKCOLUMN_NAME) X(FKTABLE_CAT) X(FKTABLE_SCHEM) X(FKTABLE_NAME) X(FKCOLUMN_NAME) X(UPDATE_RULE)      \
  X(DELETE_RULE) X(FK_NAME) X(DEFERRABILITY) X(PKTABLE_OWNER)                      \
  X(FKTABLE_OWNER) X(GRANTOR) X(GRANTEE) X(PRIVILEGE) X(IS_GRANTABLE) X(SCOPE)     \
  X(PSEUDO_COLUMN) X(PROCEDURE_CAT) X(PROCEDURE_SCHEM) X(PROCEDURE_OWNER)        \
  X(PROCEDURE_NAME) X(COLUMN_TYPE) X(NUM_RESULT_SETS)          \
  X(PROCEDURE_TYPE)
#define OMBREL_DECLARE_NAME(n) extern const std::string n;
OMBREL_CATALOG_COLUMN_NAMES(OMBREL_DECLARE_NAME)
#undef OMBREL_DECLARE_NAME
// Names too long for a string kept in place: constant texts, so that loading
// the driver allocates nothing for them.
inline constexpr char SQL_DATETIME_SUB[] = "SQL_DATETIME_SUB";
inline constexpr char CHAR_OCTET_LENGTH[] = "CHAR_OCTET_LENGTH";
inline constexpr char ORDINAL_POSITION[] = "ORDINAL_POSITION";
inline constexpr char UNSIGNED_ATTRIBUTE[] = "UNSIGNED_ATTRIBUTE";
inline constexpr char FIXED_PREC_SCALE[] = "FIXED_PREC_SCALE";
inline constexpr char AUTO_UNIQUE_VALUE[] = "AUTO_UNIQUE_VALUE";
inline constexpr char INTERVAL_PRECISION[] = "INTERVAL_PRECISION";
inline constexpr char FILTER_CONDITION[] = "FILTER_CONDITION";
inline constexpr char PKTABLE_QUALIFIER[] = "PKTABLE_QUALIFIER";
inline constexpr char FKTABLE_QUALIFIER[] = "FKTABLE_QUALIFIER";
inline constexpr char PROCEDURE_QUALIFIER[] = "PROCEDURE_QUALIFIER";
inline constexpr char NUM_OUTPUT_PARAMS[] = "NUM_OUTPUT_PARAMS";
inline constexpr char NUM_INPUT_PARAMS[] = "NUM_INPUT_PARAMS";
}  // namespace CATALOG_METADATA_COLUMN_NAMES

// The engine's type names, lower case as the engines report them.
namespace OMBREL_TYPES {
extern const std::string BOOLEAN;
extern const std::string TINYINT;
extern const std::string SMALLINT;
extern const std::string INT;
extern const std::string INTEGER;
extern const std::string BIGINT;
extern const std::string DOUBLE;
extern const std::string FLOAT;
extern const std::string REAL;
extern const std::string DECIMAL;
extern const std::string CHAR;
extern const std::string VARCHAR;
extern const std::string STRING;
extern const std::string BINARY;
extern const std::string DATE;
extern const std::string TIMESTAMP;
extern const std::string ARRAY;
extern const std::string LIST;
extern const std::string MAP;
extern const std::string STRUCT;
extern const std::string TUPLE;
extern const std::string ROW;
extern const std::string UNION;
extern const std::string UNKNOWN;
inline constexpr char TIME_WITH_TZ[] = "time with time zone";
inline constexpr char TIMESTAMP_WITH_TZ[] = "timestamp with time zone";
extern const std::string TIMESTAMP_TZ;
extern const std::string TIME;
extern const std::string VARBINARY;
inline constexpr char INTERVAL_Y_M[] = "interval year to month";
inline constexpr char INTERVAL_D_S[] = "interval day to second";
extern const std::string YEAR;
extern const std::string MONTH;
extern const std::string DAY;
extern const std::string HOUR;
extern const std::string MINUTE;
extern const std::string SECOND;
}  // namespace OMBREL_TYPES

namespace TABLE_TYPES {
extern const std::string TABLE;
extern const std::string VIEW;
extern const std::string EXTERNAL_TABLE;
extern const std::string MANAGED_TABLE;
extern const std::string SYSTEM_TABLE;
extern const std::string VIRTUAL_VIEW;
}  // namespace TABLE_TYPES

// Kinds of data catalogs the query service and the data-catalog service list.
namespace CATALOG_TYPE {
extern const std::string DREVO;
extern const std::string SKARVEL;
}  // namespace CATALOG_TYPE
