#include "sql_exception.h"

// Placeholder until the driver logger lands; the logger unit replaces this.
void LogSqlExceptionThrow(const char*, int, const char*, const SqlException&) noexcept {}
