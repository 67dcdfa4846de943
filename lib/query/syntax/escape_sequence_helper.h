#pragma once
// The ODBC-to-engine name maps of the Trino-dialect rewrites: function names,
// TIMESTAMPADD/TIMESTAMPDIFF interval keywords and SQL type names. Lookups
// ignore ASCII case.

#include <map>
#include <string>

#include "query/syntax/ascii_case.h"

namespace ombrel::query::syntax {

using NameMap = std::map<std::string, std::string, CaseInsensitiveComp>;

const NameMap& SqlFuncToOmbrel();
const NameMap& SqlToOmbrelDate();
const NameMap& SqlTypeToOmbrel();

inline constexpr const char* ODBC_INVALID_SQL_TYPE_MESSAGE_ = "Invalid SQL data type";
inline constexpr const char* ODBC_INVALID_SQL_TYPE_ = "HY004";

// Engine function name of an ODBC function; HY000 when unknown.
std::string OdbcToOmbrelFunc(const std::string& name);
// Quoted engine unit ('day') of an interval keyword; HY000 when unknown.
std::string OdbcToOmbrelDate(const std::string& interval);
// Engine type name of an ODBC SQL type name; HY004 when unknown.
std::string OdbcToOmbrelType(const std::string& type_name);

}  // namespace ombrel::query::syntax
