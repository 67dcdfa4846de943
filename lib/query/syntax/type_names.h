/*
 * Gives type names one shared spelling as compile-time constants. BuildAdvertisedList pairs the
 * names from kBoolean to kStruct with SQL type ids, and the Trino base-type table has its own
 * lower-case key for each of these, so a new advertised name needs a row there as well.
 */
#pragma once
// The engine type names that SQLGetTypeInfo advertises.

#include <string_view>

namespace ombrel::query::syntax::ombrel_type_names {

inline constexpr std::string_view kBoolean = "boolean";
inline constexpr std::string_view kTinyint = "tinyint";
inline constexpr std::string_view kSmallint = "smallint";
inline constexpr std::string_view kInteger = "integer";
inline constexpr std::string_view kBigint = "bigint";
// Advertised as SQL_REAL, so this is the single-precision type; kDouble is the one paired with
// SQL_DOUBLE.
inline constexpr std::string_view kFloat = "float";
inline constexpr std::string_view kDouble = "double";
inline constexpr std::string_view kDecimal = "decimal";
inline constexpr std::string_view kDate = "date";
inline constexpr std::string_view kTime = "time";
inline constexpr std::string_view kTimestamp = "timestamp";
inline constexpr std::string_view kVarbinary = "varbinary";
inline constexpr std::string_view kChar = "char";
inline constexpr std::string_view kVarchar = "varchar";
inline constexpr std::string_view kString = "string";
inline constexpr std::string_view kArray = "array";
inline constexpr std::string_view kMap = "map";
inline constexpr std::string_view kStruct = "struct";
// Names of Arrow result types that have no plain SQL counterpart.
inline constexpr std::string_view kUtinyint = "utinyint";
inline constexpr std::string_view kUsmallint = "usmallint";
inline constexpr std::string_view kUinteger = "uinteger";
inline constexpr std::string_view kUbigint = "ubigint";
// Neither these unit-suffixed names nor the unsigned ones above are keys of the Trino base-type
// table, so MapSqlType would describe them as unknown.
inline constexpr std::string_view kTimeNanoseconds = "time_ns";
inline constexpr std::string_view kTimestampSeconds = "timestamp_s";
inline constexpr std::string_view kTimestampMilliseconds = "timestamp_ms";
inline constexpr std::string_view kTimestampNanoseconds = "timestamp_ns";
inline constexpr std::string_view kTimestampTz = "timestamptz";

}  // namespace ombrel::query::syntax::ombrel_type_names
