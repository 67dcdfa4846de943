#pragma once
// The driver's one error type. Code anywhere in the driver that must fail (or
// stop with a warning) throws it; the dispatch frame turns it into a return code
// and one diagnostic record at the boundary of the ODBC call.

#include <sql.h>

#include <cstdint>
#include <stdexcept>
#include <string>

class SqlException : public std::runtime_error {
 public:
  SqlException(const std::string& message, const std::string& sql_state, SQLRETURN return_code,
               std::int32_t native_error)
      : std::runtime_error(message),
        return_code_(return_code),
        sql_state_(sql_state),
        native_error_(native_error) {}

  SqlException(const char* message, const char* sql_state, SQLRETURN return_code)
      : std::runtime_error(message), return_code_(return_code), sql_state_(sql_state), native_error_(0) {}

  SQLRETURN GetReturnCode() const noexcept { return return_code_; }
  const std::string& GetSqlState() const noexcept { return sql_state_; }
  std::int32_t GetNativeError() const noexcept { return native_error_; }

 private:
  SQLRETURN return_code_;
  std::string sql_state_;
  std::int32_t native_error_;
};

// Writes the TRACE line "Exception thrown, message: <m> code: <state>" that
// precedes every throw, when logging is active. Never throws: a failing logger is
// reported on stderr and the throw goes ahead.
void LogSqlExceptionThrow(const char* file, int line, const char* function, const SqlException& e) noexcept;

// Throws a SqlException after writing its TRACE line, naming the throwing
// function and source file. Usage: OMBREL_THROW("Invalid ...", "HY090", SQL_ERROR);
#define OMBREL_THROW(...)                                                          \
  do {                                                                             \
    ::SqlException ombrel_throw_e_(__VA_ARGS__);                           \
    ::LogSqlExceptionThrow(__FILE__, __LINE__, __func__, ombrel_throw_e_); \
    throw ombrel_throw_e_;                                                         \
  } while (0)
