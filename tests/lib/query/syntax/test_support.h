#pragma once
// Helpers shared by the dialect-layer tests.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sql_exception.h"

namespace ombrel::query::syntax::testing {

// Runs `action` and expects an SqlException with exactly this message and
// SQLSTATE.
inline void ExpectSqlError(const std::function<void()>& action, const std::string& message,
                           const std::string& sql_state) {
  try {
    action();
    ADD_FAILURE() << "expected SqlException \"" << message << "\" (" << sql_state << ")";
  } catch (const SqlException& e) {
    EXPECT_EQ(e.what(), message);
    EXPECT_EQ(e.GetSqlState(), sql_state);
    EXPECT_EQ(e.GetReturnCode(), SQL_ERROR);
    EXPECT_EQ(e.GetNativeError(), 0);
  }
}

}  // namespace ombrel::query::syntax::testing
