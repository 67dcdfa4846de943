// Bound columns and parameters on a statement: the descriptor records the
// bindings write, explicit application descriptors, the parameters of an
// execution as the query service receives them, and data at execution.

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>

#include "driver.h"
#include "wide_unit.h"
#include "statement_fixture.h"

namespace ombrel::testing {
namespace {

// Drives a statement's bindings through the driver and checks the descriptor fields, return codes,
// diagnostics and literals that come out. The fixture wraps Statement operations so that a test
// reads as an ODBC call sequence: prepare, bind, execute and, for data at execution, alternate
// ParamData and PutData until the query is submitted. Data flows from buffers bound by address,
// through conversion, into the literals recorded by the fake service. Tests change those buffers,
// the indicators, `results` and `service->fail_state` between executions, so statement order
// inside a test matters.
class ParameterTest : public StatementTest {
 protected:
  // Runs an operation on the statement through the driver's call boundary, so
  // failures come back as return codes with a diagnostic record.
  template <typename Op>
  SQLRETURN Call(Op op) {
    // `op` runs with the Statement that belongs to `stmt`, and the explicit return type turns
    // whatever it returns into the SQLRETURN that callers compare.
    return Driver::instance().call([&](Statement& s) -> SQLRETURN { return op(s); }, SQL_HANDLE_STMT, stmt, true);
  }

  SQLRETURN BindCol(SQLUSMALLINT column, SQLSMALLINT type, void* data, SQLLEN length, SQLLEN* indicator) {
    return Call([&](Statement& s) { return s.BindColumn({column, type, data, length, indicator}); });
  }

  // The data and indicator are kept as addresses and read at execution, so both variables must
  // stay alive until the last Execute that uses them. The default column size of 100 leaves room
  // for the short texts of tests that are not about size.
  SQLRETURN BindParam(SQLUSMALLINT number, SQLSMALLINT c_type, SQLSMALLINT sql_type, void* data, SQLLEN* indicator,
                      SQLULEN column_size = 100, SQLSMALLINT digits = 0, SQLLEN buffer_length = 0) {
    BindParamRequest request;
    request.parameter_number = number;
    request.value_type = c_type;
    request.parameter_type = sql_type;
    request.column_size = column_size;
    request.decimal_digits = digits;
    request.buffer_length = buffer_length;
    request.parameter_value = data;
    request.length_indicator = indicator;
    return Call([&](Statement& s) { return s.BindParameter(request); });
  }

  SQLRETURN Execute() {
    return Call([](Statement& s) { return s.SubmitQuery(); });
  }
  SQLRETURN ParamData(SQLPOINTER* token) {
    return Call([&](Statement& s) { return s.GetExecutionParamData(token); });
  }
  // The cast lets tests pass string literals and constants, so the statement must only read
  // through this pointer.
  SQLRETURN PutData(const void* data, SQLLEN length) {
    return Call([&](Statement& s) { return s.PutExecutionParamData(const_cast<void*>(data), length); });
  }
  // One entry point serves both directions: SQL_UNBIND drops the column bindings and
  // SQL_RESET_PARAMS the parameter bindings.
  SQLRETURN FreeStmt(SQLUSMALLINT option) {
    return Call([&](Statement& s) { return s.UnbindParameters(option); });
  }

  // Binds `value` as the one parameter of "SELECT ?" and expects each way of
  // executing it (SQLExecute, SQLExecDirect, data at execution) to fail with
  // `state` and `message`, the parameter set marked SQL_PARAM_ERROR, and
  // nothing sent to the service.
  void ExpectRefusedOnEveryRoute(SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLSMALLINT digits, const void* value,
                                 SQLLEN size, const std::string& state, const std::string& message) {
    // 99 is none of the SQL_PARAM_* status values, so a status that was not written cannot pass
    // for a real outcome.
    SQLUSMALLINT status[1] = {99};
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
    // A test may call this helper several times or after a successful run, so the check at the end
    // compares with this count and not with zero.
    const std::size_t sent = service->SentQueries().size();
    SQLLEN indicator = size;
    // Binding needs a writable pointer, so the first two routes read this copy. The third route
    // uses the copy's address merely as a token and sends the bytes of `value` itself.
    std::string buffer(static_cast<const char*>(value), static_cast<std::size_t>(size));
    ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT ?"), SQL_NTS), SQL_SUCCESS);
    // A column size of 30 holds the longest text passed in, the 24 characters of "2024-01-05
    // 10:11:12.1234", so the refusal comes from the value and not from its length.
    ASSERT_EQ(BindParam(1, c_type, sql_type, buffer.data(), &indicator, 30, digits), SQL_SUCCESS);
    ExpectError(Execute(), state, message);
    EXPECT_EQ(status[0], SQL_PARAM_ERROR);
    // Resetting the status between routes makes each one write SQL_PARAM_ERROR itself; otherwise
    // the previous route's value would satisfy the check.
    status[0] = 99;
    // The binding made after SQLPrepare also serves SQLExecDirect, so no second BindParam is
    // needed.
    ExpectError(SQLExecDirect(stmt, Sql("SELECT ?"), SQL_NTS), state, message);
    EXPECT_EQ(status[0], SQL_PARAM_ERROR);
    status[0] = 99;
    // The indicator is read at execution, so changing the variable is enough to turn the existing
    // binding into data at execution.
    indicator = SQL_DATA_AT_EXEC;
    SQLPOINTER token = nullptr;
    ASSERT_EQ(Execute(), SQL_NEED_DATA);
    ASSERT_EQ(ParamData(&token), SQL_NEED_DATA);
    // The piece is accepted even though its value is bad. The value is judged when ParamData
    // closes the last parameter and the whole value is converted, so the error is expected there.
    ASSERT_EQ(PutData(value, size), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
    ExpectError(ParamData(&token), state, message);
    EXPECT_EQ(status[0], SQL_PARAM_ERROR);
    EXPECT_EQ(service->SentQueries().size(), sent);
    // `status` lives on this function's stack. Left registered, its address would be written by
    // the next execution in the calling test.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0), SQL_SUCCESS);
  }

  // Reads through whichever descriptor the statement uses now, explicit or implicit. `value`
  // starts at zero and is wider than the small fields, so bytes that a narrow field leaves
  // unwritten are zero and not garbage.
  short Field(int kind, SQLSMALLINT record, SQLSMALLINT field) {
    SQLLEN value = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetDescField(Stmt().GetDescriptor(kind)->GetHandle(), record, field, &value,
                                              sizeof value, nullptr)));
    return static_cast<short>(value);
  }
  // Same read without the narrowing, for length fields that are SQLLEN wide.
  SQLLEN LongField(int kind, SQLSMALLINT record, SQLSMALLINT field) {
    SQLLEN value = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetDescField(Stmt().GetDescriptor(kind)->GetHandle(), record, field, &value,
                                              sizeof value, nullptr)));
    return value;
  }

  // The placeholder text turns "no query was sent" into a readable mismatch and avoids calling
  // back() on an empty list.
  std::vector<std::string> LastLiterals() {
    const auto sent = service->SentQueries();
    return sent.empty() ? std::vector<std::string>{"<nothing sent>"} : sent.back().literals;
  }

  // Must directly follow the call it checks, because the next call on the statement may replace
  // the diagnostic. An empty `message` leaves the text unchecked and compares just the return code
  // and state.
  void ExpectError(SQLRETURN rc, const std::string& state, const std::string& message) {
    EXPECT_EQ(rc, SQL_ERROR);
    const Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(d.state, state);
    if (!message.empty()) {
      EXPECT_EQ(d.message, message);
    }
  }

  // One changed row lets an UPDATE or INSERT end in SQL_SUCCESS. With a count of zero the driver
  // answers SQL_NO_DATA, which ConversionWarningsAndFailures provokes on purpose.
  void SetUp() override {
    StatementTest::SetUp();
    results.update_count = 1;
  }
};

// ---- Binding ----

TEST_F(ParameterTest, ColumnBindingsMoveTheRowDescriptorCount) {
  int a = 0, b = 0;
  SQLLEN ia = 0, ib = 0;
  // Column 5 is bound first, so the count jumps to 5 with a single binding: it is the number of
  // the highest bound record, not how many are bound.
  ASSERT_EQ(BindCol(5, SQL_C_SLONG, &b, 0, &ib), SQL_SUCCESS);
  EXPECT_EQ(Field(SQL_ATTR_APP_ROW_DESC, 0, SQL_DESC_COUNT), 5);
  // Records below the bound one hold the defaults.
  EXPECT_EQ(Field(SQL_ATTR_APP_ROW_DESC, 3, SQL_DESC_CONCISE_TYPE), SQL_C_DEFAULT);
  EXPECT_EQ(Field(SQL_ATTR_APP_ROW_DESC, 5, SQL_DESC_CONCISE_TYPE), SQL_C_SLONG);
  EXPECT_EQ(LongField(SQL_ATTR_APP_ROW_DESC, 5, SQL_DESC_OCTET_LENGTH), 4);  // buffer length 0 ignored

  ASSERT_EQ(BindCol(2, SQL_C_SLONG, &a, 0, &ia), SQL_SUCCESS);
  // A null buffer together with a null indicator unbinds. The count then falls past the empty
  // records 4 and 3 to column 2, the next one still bound.
  ASSERT_EQ(BindCol(5, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Field(SQL_ATTR_APP_ROW_DESC, 0, SQL_DESC_COUNT), 2);

  ASSERT_EQ(BindCol(5, SQL_C_CHAR, nullptr, 10, &ib), SQL_SUCCESS);  // an indicator alone binds
  // The given length counts for character data, so 10 is stored, whereas SQL_C_SLONG above got its
  // own size of 4.
  EXPECT_EQ(LongField(SQL_ATTR_APP_ROW_DESC, 5, SQL_DESC_OCTET_LENGTH), 10);
  // Unbinding below the highest record leaves the count at 5 and puts record 2 back to its
  // defaults.
  ASSERT_EQ(BindCol(2, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Field(SQL_ATTR_APP_ROW_DESC, 0, SQL_DESC_COUNT), 5);
  EXPECT_EQ(Field(SQL_ATTR_APP_ROW_DESC, 2, SQL_DESC_CONCISE_TYPE), SQL_C_DEFAULT);

  ASSERT_EQ(FreeStmt(SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(Field(SQL_ATTR_APP_ROW_DESC, 0, SQL_DESC_COUNT), 0);

  // Numbers start at 1 here: 0 is refused for columns and parameters alike, with the same state
  // and text.
  ExpectError(BindCol(0, SQL_C_SLONG, &a, 0, &ia), "07009", "Invalid descriptor index");
  ExpectError(BindParam(0, SQL_C_SLONG, SQL_INTEGER, &a, &ia), "07009", "Invalid descriptor index");
}

TEST_F(ParameterTest, ParameterBindingsFillBothParameterDescriptors) {
  int value = 0;
  SQLLEN indicator = 0;
  // SQL_C_DEFAULT is resolved while binding, from the SQL type: SQL_INTEGER gives SQL_C_SLONG, and
  // the application descriptor holds the resolved type instead of the default marker.
  ASSERT_EQ(BindParam(1, SQL_C_DEFAULT, SQL_INTEGER, &value, &indicator), SQL_SUCCESS);
  EXPECT_EQ(Field(SQL_ATTR_APP_PARAM_DESC, 1, SQL_DESC_TYPE), SQL_C_SLONG);
  EXPECT_EQ(Field(SQL_ATTR_APP_PARAM_DESC, 1, SQL_DESC_CONCISE_TYPE), SQL_C_SLONG);
  EXPECT_EQ(Field(SQL_ATTR_IMP_PARAM_DESC, 1, SQL_DESC_CONCISE_TYPE), SQL_INTEGER);
  EXPECT_EQ(Field(SQL_ATTR_IMP_PARAM_DESC, 1, SQL_DESC_UNSIGNED), SQL_FALSE);

  // Column size and digits land in different fields depending on the SQL type. For a decimal, 18
  // becomes the precision and 4 the scale.
  ASSERT_EQ(BindParam(2, SQL_C_CHAR, SQL_DECIMAL, &value, &indicator, 18, 4), SQL_SUCCESS);
  EXPECT_EQ(Field(SQL_ATTR_IMP_PARAM_DESC, 2, SQL_DESC_PRECISION), 18);
  EXPECT_EQ(Field(SQL_ATTR_IMP_PARAM_DESC, 2, SQL_DESC_SCALE), 4);
  // For a timestamp the precision is the count of fraction digits, 3, and not the column size. The
  // 23 is the length of a text such as "2024-01-05 10:11:12.123". SQL_DESC_TYPE holds the general
  // SQL_DATETIME, not the concise type.
  ASSERT_EQ(BindParam(3, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, &value, &indicator, 23, 3), SQL_SUCCESS);
  EXPECT_EQ(Field(SQL_ATTR_IMP_PARAM_DESC, 3, SQL_DESC_PRECISION), 3);
  EXPECT_EQ(Field(SQL_ATTR_IMP_PARAM_DESC, 3, SQL_DESC_TYPE), SQL_DATETIME);
  // For character data the column size goes to the length field and the precision stays 0. The
  // unsigned field reads true for this non-numeric type, while the integer above reads false.
  ASSERT_EQ(BindParam(4, SQL_C_CHAR, SQL_VARCHAR, &value, &indicator, 255), SQL_SUCCESS);
  EXPECT_EQ(LongField(SQL_ATTR_IMP_PARAM_DESC, 4, SQL_DESC_LENGTH), 255);
  EXPECT_EQ(Field(SQL_ATTR_IMP_PARAM_DESC, 4, SQL_DESC_PRECISION), 0);
  EXPECT_EQ(Field(SQL_ATTR_IMP_PARAM_DESC, 4, SQL_DESC_UNSIGNED), SQL_TRUE);
  // A decimal's default C type is its text: the application's buffer holds
  // "12.5", not a 19-byte numeric structure.
  char decimal[] = "12.5";
  SQLLEN nts = SQL_NTS;
  ASSERT_EQ(BindParam(5, SQL_C_DEFAULT, SQL_DECIMAL, decimal, &nts, 4, 1, sizeof decimal), SQL_SUCCESS);
  EXPECT_EQ(Field(SQL_ATTR_APP_PARAM_DESC, 5, SQL_DESC_CONCISE_TYPE), SQL_C_CHAR);
  EXPECT_EQ(Field(SQL_ATTR_IMP_PARAM_DESC, 5, SQL_DESC_CONCISE_TYPE), SQL_DECIMAL);
}

TEST_F(ParameterTest, ExplicitApplicationDescriptors) {
  auto set = [&](SQLINTEGER attribute, SQLHANDLE handle) {
    return SQLSetStmtAttr(stmt, attribute, handle, 0);
  };
  // An implicit descriptor is tied to its role, so the statement's own parameter descriptor cannot
  // serve as its row descriptor.
  SQLHANDLE implicit_apd = Stmt().GetDescriptor(SQL_ATTR_APP_PARAM_DESC)->GetHandle();
  EXPECT_EQ(set(SQL_ATTR_APP_ROW_DESC, implicit_apd), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY017");
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).message, "Invalid use of an automatically allocated descriptor handle");
  // Another statement's implicit descriptor keeps its role there.
  SQLHSTMT other = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other), SQL_SUCCESS);
  EXPECT_EQ(set(SQL_ATTR_APP_ROW_DESC, Stmt(other).GetDescriptor(SQL_ATTR_APP_ROW_DESC)->GetHandle()), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY017");
  // The two states separate the causes: HY017 for a real descriptor that may not be used this way,
  // HY024 for a handle that is no usable descriptor at all.
  EXPECT_EQ(set(SQL_ATTR_APP_ROW_DESC, stmt), SQL_ERROR);  // not a descriptor
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY024");

  int implicit_value = 0, explicit_value = 0;
  SQLLEN indicator = 0;
  // This goes into the implicit row descriptor before it is replaced, so that the test can later
  // show the binding survived the swap.
  ASSERT_EQ(BindCol(1, SQL_C_SLONG, &implicit_value, 0, &indicator), SQL_SUCCESS);
  SQLHDESC desc = SQL_NULL_HDESC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
  ASSERT_EQ(set(SQL_ATTR_APP_ROW_DESC, desc), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  SQLHDESC current = SQL_NULL_HDESC;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &current, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(current, desc);
  // Binding now writes to the explicit descriptor. Its count becomes 3, while the implicit one
  // keeps its count of 1 for the check after the free.
  ASSERT_EQ(BindCol(3, SQL_C_DOUBLE, &explicit_value, 0, &indicator), SQL_SUCCESS);
  SQLSMALLINT count = 0;
  // The count is read straight from `desc` and not through the statement, which shows that the
  // binding landed in the application's own descriptor.
  ASSERT_EQ(SQLGetDescField(desc, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 3);

  // Freeing it sends the statement back to its implicit ARD and its bindings.
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
  EXPECT_EQ(Field(SQL_ATTR_APP_ROW_DESC, 0, SQL_DESC_COUNT), 1);
  EXPECT_EQ(Field(SQL_ATTR_APP_ROW_DESC, 1, SQL_DESC_CONCISE_TYPE), SQL_C_SLONG);
  // The freed handle value is refused just as the statement handle was earlier.
  EXPECT_EQ(set(SQL_ATTR_APP_ROW_DESC, desc), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY024");
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).message, "Invalid attribute value");

  // An explicit APD carries the parameters; null returns to the implicit one.
  SQLHDESC apd = SQL_NULL_HDESC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &apd), SQL_SUCCESS);
  ASSERT_EQ(set(SQL_ATTR_APP_PARAM_DESC, apd), SQL_SUCCESS);
  int seven = 7;
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT ?"), SQL_NTS), SQL_SUCCESS);
  // A null indicator beside a real buffer means that a value is present, so 7 is read and sent.
  ASSERT_EQ(BindParam(1, SQL_C_SLONG, SQL_INTEGER, &seven, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Execute(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(LastLiterals(), std::vector<std::string>{"7"});
  // The parameter was bound while `apd` was current, so the implicit descriptor has no record for
  // it. The same prepared query that just ran therefore fails with 07002.
  ASSERT_EQ(set(SQL_ATTR_APP_PARAM_DESC, nullptr), SQL_SUCCESS);
  ExpectError(Execute(), "07002", "Expected descriptor record does not exist during query execution.");
  SQLFreeHandle(SQL_HANDLE_DESC, apd);
  SQLFreeHandle(SQL_HANDLE_STMT, other);
}

// ---- Execution parameters ----

TEST_F(ParameterTest, UnboundMarkersStopTheExecutionBeforeAnythingIsSent) {
  int value = 1;
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT ?, ?"), SQL_NTS), SQL_SUCCESS);
  // One binding for two markers: the missing record lies past the descriptor's count, which gives
  // the first of the two 07002 messages.
  ASSERT_EQ(BindParam(1, SQL_C_SLONG, SQL_INTEGER, &value, nullptr), SQL_SUCCESS);
  ExpectError(Execute(), "07002", "Expected descriptor record does not exist during query execution.");

  ASSERT_EQ(FreeStmt(SQL_RESET_PARAMS), SQL_SUCCESS);
  // Binding number 2 alone raises the count to 2 and leaves record 1 at its defaults. The count
  // now covers both markers but a record below it is unbound, hence the same state with another
  // message.
  ASSERT_EQ(BindParam(2, SQL_C_SLONG, SQL_INTEGER, &value, nullptr), SQL_SUCCESS);
  ExpectError(Execute(), "07002", "COUNT field incorrect.");
  EXPECT_TRUE(service->SentQueries().empty());

  // After a reset, new bindings are what runs.
  int first = 10, second = 20;
  ASSERT_EQ(BindParam(1, SQL_C_SLONG, SQL_INTEGER, &first, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Execute(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  // Parameter 2 still points at `value`, so its 1 follows the new 10.
  EXPECT_EQ(LastLiterals(), (std::vector<std::string>{"10", "1"}));
  ASSERT_EQ(FreeStmt(SQL_RESET_PARAMS), SQL_SUCCESS);
  // The reset removed both bindings but not the prepared text, so the statement fails for want of
  // records and runs again once they are bound.
  ExpectError(Execute(), "07002", "Expected descriptor record does not exist during query execution.");
  ASSERT_EQ(BindParam(1, SQL_C_SLONG, SQL_INTEGER, &second, nullptr), SQL_SUCCESS);
  ASSERT_EQ(BindParam(2, SQL_C_SLONG, SQL_INTEGER, &first, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Execute(), SQL_SUCCESS);
  EXPECT_EQ(LastLiterals(), (std::vector<std::string>{"20", "10"}));
  // Bound buffers are read at each execution.
  second = 21;
  ASSERT_EQ(Execute(), SQL_SUCCESS);
  EXPECT_EQ(LastLiterals(), (std::vector<std::string>{"21", "10"}));
}

TEST_F(ParameterTest, NullPointersAndDefaults) {
  SQLLEN null_data = SQL_NULL_DATA, default_param = SQL_DEFAULT_PARAM;
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT ?, ?"), SQL_NTS), SQL_SUCCESS);
  // Null data pointers are fine here because the indicators say there is nothing to read: one
  // value is NULL, the other takes the default for its type, which for a date is 1900-01-01.
  ASSERT_EQ(BindParam(1, SQL_C_CHAR, SQL_VARCHAR, nullptr, &null_data), SQL_SUCCESS);
  ASSERT_EQ(BindParam(2, SQL_C_TYPE_DATE, SQL_TYPE_DATE, nullptr, &default_param), SQL_SUCCESS);
  ASSERT_EQ(Execute(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(LastLiterals(), (std::vector<std::string>{"NULL", "DATE '1900-01-01'"}));

  // With neither buffer nor indicator nothing says where the value comes from. For a column this
  // pair would unbind, but a parameter stays bound, so the error is HY009 and not the 07002 of a
  // missing record.
  ASSERT_EQ(BindParam(2, SQL_C_TYPE_DATE, SQL_TYPE_DATE, nullptr, nullptr), SQL_SUCCESS);
  ExpectError(Execute(), "HY009", "Invalid use of null pointer");
  // The one query is that of the first, successful execution; the refused one added nothing.
  EXPECT_EQ(service->SentQueries().size(), 1u);
}

TEST_F(ParameterTest, ConversionWarningsAndFailures) {
  SQLCHAR text[] = "42.5";
  SQLLEN length = SQL_NTS;
  ASSERT_EQ(SQLExecDirect(stmt, Sql("DELETE FROM t"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(stmt, Sql("UPDATE t SET a = ?"), SQL_NTS), SQL_SUCCESS);
  // "42.5" does not fit a SMALLINT without loss. The value is cut to 42 and still sent, and the
  // loss is reported as a warning, not as an error.
  ASSERT_EQ(BindParam(1, SQL_C_CHAR, SQL_SMALLINT, text, &length), SQL_SUCCESS);
  EXPECT_EQ(Execute(), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(LastLiterals(), std::vector<std::string>{"42"});
  const Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(d.state, "01S07");
  EXPECT_EQ(d.message, "Fractional data truncated while performing conversion.");
  // No rows changed: SQL_NO_DATA replaces the warning's code.
  results.update_count = 0;
  EXPECT_EQ(Execute(), SQL_NO_DATA);
  results.update_count = 1;

  // The whole text has to be a number. The leading 1 does not rescue it, so none of this text
  // reaches the query.
  SQLCHAR injection[] = "1 OR 1=1";
  ASSERT_EQ(BindParam(1, SQL_C_CHAR, SQL_INTEGER, injection, &length), SQL_SUCCESS);
  const std::size_t sent = service->SentQueries().size();
  ExpectError(Execute(), "22018", "Invalid character value for cast specification.");
  EXPECT_EQ(service->SentQueries().size(), sent);
  // The failed execution leaves the statement holding the application's text, with its marker
  // still in place.
  EXPECT_EQ(Stmt().GetQueryContext().query, "UPDATE t SET a = ?");
}

TEST_F(ParameterTest, LiteralsFollowTheEngineAndTheIntervalPrecision) {
  SQLCHAR hex[] = "0aff";
  SQLCHAR interval[] = "1-2";
  SQLCHAR time[] = "12:30:45.25";
  SQLLEN nts = SQL_NTS;
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT ?, ?, ?"), SQL_NTS), SQL_SUCCESS);
  // The text is read as pairs of hex digits: "0a" and "ff" become two bytes, which this engine's
  // literal writes as \x escapes. TrinoParameterTest expects another form for the same input.
  ASSERT_EQ(BindParam(1, SQL_C_CHAR, SQL_VARBINARY, hex, &nts, 10), SQL_SUCCESS);
  ASSERT_EQ(BindParam(2, SQL_C_CHAR, SQL_INTERVAL_YEAR_TO_MONTH, interval, &nts, 10), SQL_SUCCESS);
  // Two fraction digits match the two declared, so the value passes. The literal is then written
  // with three, and .25 becomes .250.
  ASSERT_EQ(BindParam(3, SQL_C_CHAR, SQL_TYPE_TIME, time, &nts, 11, 2), SQL_SUCCESS);
  ASSERT_EQ(Execute(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(LastLiterals(), (std::vector<std::string>{"BLOB '\\x0a\\xff'", "'1-2'", "TIME '12:30:45.250'"}));
}

TEST_F(ParameterTest, DefaultDecimalParameterIsReadAsItsText) {
  // A buffer sized for the text alone: read as a numeric structure it would
  // be overrun.
  auto text = std::make_unique<char[]>(5);
  std::memcpy(text.get(), "-2.5", 5);
  SQLLEN nts = SQL_NTS;
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT ?"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(BindParam(1, SQL_C_DEFAULT, SQL_DECIMAL, text.get(), &nts, 4, 1, 5), SQL_SUCCESS);
  ASSERT_EQ(Execute(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  // The DECIMAL(2,1) comes from the text itself, two digits with one after the point, and not from
  // the bound column size of 4.
  EXPECT_EQ(LastLiterals(), (std::vector<std::string>{"CAST('-2.5' AS DECIMAL(2,1))"}));
}

TEST_F(ParameterTest, LiteralsFollowTheMarkersOfTheRewrittenText) {
  // The rewritten text takes the application's markers in another order and
  // uses one of them twice.
  SQLCHAR a[] = "a", b[] = "b", c[] = "c", d[] = "d";
  SQLLEN nts = SQL_NTS;
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT {fn INSERT(?, ?, ?, ?)}"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(BindParam(1, SQL_C_CHAR, SQL_VARCHAR, a, &nts), SQL_SUCCESS);
  // This one is bound as an integer, so its literal carries no quotes. That shows the type travels
  // with the parameter wherever its marker ends up.
  ASSERT_EQ(BindParam(2, SQL_C_CHAR, SQL_INTEGER, b, &nts), SQL_SUCCESS);
  ASSERT_EQ(BindParam(3, SQL_C_CHAR, SQL_VARCHAR, c, &nts), SQL_SUCCESS);
  ASSERT_EQ(BindParam(4, SQL_C_CHAR, SQL_VARCHAR, d, &nts), SQL_SUCCESS);
  ExpectError(Execute(), "22018", "");  // "b" is no integer
  // The bound buffer is edited in place, and the next execution reads "2" with no new binding.
  b[0] = '2';
  ASSERT_EQ(Execute(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  // The rewritten text uses the parameters in the order 1, 2, 4, 1, 2, 3, so four bindings yield
  // six literals.
  EXPECT_EQ(LastLiterals(), (std::vector<std::string>{"'a'", "2", "'d'", "'a'", "2", "'c'"}));
}

// Code points in the units of the library's SQLWCHAR: UTF-32, or UTF-16 with
// surrogate pairs.
std::vector<unsigned char> BuildUnits(std::initializer_list<std::uint32_t> code_points) {
  // The unit size is asked of the library at run time, because it depends on the SQLWCHAR in use:
  // 2 bytes for UTF-16, 4 for UTF-32.
  const std::size_t unit = ombrel::wide::UnitSize();
  std::vector<unsigned char> wide;
  auto put = [&](std::uint32_t value) {
    unsigned char bytes[4];
    std::memcpy(bytes, &value, 4);
    // Keeps the first `unit` bytes of the 32-bit value. On a little-endian machine these are the
    // low ones, which hold the entire value when a unit is 2 bytes.
    wide.insert(wide.end(), bytes, bytes + unit);
  };
  for (const std::uint32_t cp : code_points) {
    // Worked for U+1F600: less 0x10000 it is 0xF600. The upper bits, 0x3D, give 0xD83D and the low
    // ten bits, 0x200, give 0xDE00.
    if (unit == 2 && cp > 0xFFFF) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return wide;
}

TEST_F(ParameterTest, WideTextInTheBuildsUnits) {
  // "é'" then U+1F600, in the units of the library's SQLWCHAR.
  std::vector<unsigned char> wide = BuildUnits({0xE9, '\'', 0x1F600});
  // The indicator counts bytes, not units or characters: 8 in UTF-16, where the last character
  // takes two units, and 12 in UTF-32.
  SQLLEN length = static_cast<SQLLEN>(wide.size());
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT ?"), SQL_NTS), SQL_SUCCESS);
  // Three characters fit a column of three, whatever their bytes.
  ASSERT_EQ(BindParam(1, SQL_C_WCHAR, SQL_WVARCHAR, wide.data(), &length, 3), SQL_SUCCESS);
  ASSERT_EQ(Execute(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  // The literal is UTF-8, with the quote inside the value doubled so that it does not end the
  // literal.
  EXPECT_EQ(LastLiterals(), std::vector<std::string>{"'\xC3\xA9''\xF0\x9F\x98\x80'"});
}

// Repeats the fixture's set-up with another engine version in the connection string. The literal
// forms expected below differ from those of the default engine for that reason.
class TrinoParameterTest : public ParameterTest {
 protected:
  const char* ConnectString() const override { return "DSN=mydsn;EngineVersion=Ombrel engine version 3"; }
};

TEST_F(TrinoParameterTest, DecimalAndBinaryLiteralsOfTheTrinoDialect) {
  SQL_NUMERIC_STRUCT numeric{};
  numeric.precision = 5;
  numeric.scale = 2;
  numeric.sign = 1;
  // The value array is little-endian: 12345 is 0x3039, stored as 0x39 then 0x30. With scale 2 and
  // sign 1, meaning positive, it stands for 123.45.
  numeric.val[0] = 12345 & 0xFF;
  numeric.val[1] = 12345 >> 8;
  SQLCHAR hex[] = "0aff";
  SQLLEN nts = SQL_NTS;
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT ?, ?"), SQL_NTS), SQL_SUCCESS);
  // One decimal digit is declared, so 123.45 loses its last digit and is sent as 123.4, cut and
  // not rounded, with a warning.
  ASSERT_EQ(BindParam(1, SQL_C_NUMERIC, SQL_DECIMAL, &numeric, nullptr, 10, 1), SQL_SUCCESS);
  ASSERT_EQ(BindParam(2, SQL_C_CHAR, SQL_VARBINARY, hex, &nts, 10), SQL_SUCCESS);
  ASSERT_EQ(Execute(), SQL_SUCCESS_WITH_INFO) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(LastLiterals(), (std::vector<std::string>{"DECIMAL '123.4'", "X'0aff'"}));
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).message, "Data converted with truncation of fractional digits.");
}

// ---- Data at execution ----

TEST_F(ParameterTest, DataAtExecutionInPieces) {
  // SQL_LEN_DATA_AT_EXEC encodes an announced length as a negative indicator. Both forms ask for
  // data, and the announced 10 is not enforced, since that parameter is later given NULL.
  SQLLEN dae = SQL_DATA_AT_EXEC, dae_len = SQL_LEN_DATA_AT_EXEC(10);
  int token1 = 0, token2 = 0;
  ASSERT_EQ(SQLPrepare(stmt, Sql("INSERT INTO t VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
  // For data at execution the bound address is a token: ParamData hands it back to name the
  // parameter wanted, and the value comes from PutData.
  ASSERT_EQ(BindParam(1, SQL_C_CHAR, SQL_VARCHAR, &token1, &dae, 2), SQL_SUCCESS);
  ASSERT_EQ(BindParam(2, SQL_C_CHAR, SQL_VARCHAR, &token2, &dae_len), SQL_SUCCESS);

  // Nothing is named yet.
  EXPECT_EQ(PutData("ab", 2), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY010");
  SQLPOINTER token = nullptr;
  ExpectError(ParamData(&token), "HY010", "Function sequence error");

  // The second round shows that submission clears the cycle: the same prepared statement asks for
  // its values again and produces the same literals. The number of queries sent so far equals
  // `round`, because Execute itself sends nothing.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Execute(), SQL_NEED_DATA) << round;
    EXPECT_EQ(service->SentQueries().size(), static_cast<std::size_t>(round));
    ASSERT_EQ(ParamData(&token), SQL_NEED_DATA);
    EXPECT_EQ(token, &token1);
    // Moving on before the named parameter has received any data is refused, but the cycle stays
    // open, and the pieces that follow are accepted.
    ExpectError(ParamData(&token), "HY010", "Function sequence error");
    ASSERT_EQ(PutData("ab", 2), SQL_SUCCESS);
    // A piece marked SQL_NTS is measured up to its terminator, so it joins "ab" to make "abcd".
    ASSERT_EQ(PutData("cd", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(PutData(nullptr, 0), SQL_SUCCESS);  // an empty piece adds nothing
    ASSERT_EQ(ParamData(&token), SQL_NEED_DATA);
    EXPECT_EQ(token, &token2);
    // NULL is allowed as the sole piece of a value. After another piece it would end the cycle
    // with HY020, as a later test shows.
    ASSERT_EQ(PutData(nullptr, SQL_NULL_DATA), SQL_SUCCESS);
    // The text sent in pieces is longer than the column size of 2: not checked.
    ASSERT_EQ(ParamData(&token), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
    EXPECT_EQ(LastLiterals(), (std::vector<std::string>{"'abcd'", "NULL"}));
    // Submitted: nothing more to give, and the next execution asks again.
    ExpectError(ParamData(&token), "HY010", "Function sequence error");
  }
}

TEST_F(ParameterTest, WideDataAtExecutionMayCutACharacterAnywhere) {
  // "é" U+1F600 "z" in the build's units, sent in pieces of every size from one
  // byte up (pyodbc sends 65535 bytes at a time): each cut inside a unit or
  // between the halves of a pair still gives the whole text.
  const std::size_t unit = ombrel::wide::UnitSize();
  const std::vector<unsigned char> wide = BuildUnits({0xE9, 0x1F600, 'z'});
  SQLLEN dae = SQL_DATA_AT_EXEC;
  int token = 0;
  SQLPOINTER named = nullptr;
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT ?"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(BindParam(1, SQL_C_WCHAR, SQL_WVARCHAR, &token, &dae), SQL_SUCCESS);
  // The sizes run up to the whole value, 8 bytes in UTF-16 or 12 in UTF-32, so the last pass sends
  // it in one piece.
  for (std::size_t size = 1; size <= wide.size(); ++size) {
    ASSERT_EQ(Execute(), SQL_NEED_DATA) << size;
    ASSERT_EQ(ParamData(&named), SQL_NEED_DATA) << size;
    for (std::size_t at = 0; at < wide.size(); at += size) {
      // The last piece may be shorter: 8 bytes in pieces of 3 go as 3, 3 and 2.
      const SQLLEN piece = static_cast<SQLLEN>(std::min(size, wide.size() - at));
      ASSERT_EQ(PutData(wide.data() + at, piece), SQL_SUCCESS) << size << " " << at;
    }
    ASSERT_EQ(ParamData(&named), SQL_SUCCESS) << size << " " << DiagRec(SQL_HANDLE_STMT, stmt).message;
    EXPECT_EQ(LastLiterals(), std::vector<std::string>{"'\xC3\xA9\xF0\x9F\x98\x80z'"}) << size;
  }

  // A value that ends inside a character: a trailing part of a unit is
  // ignored; a high surrogate without its partner is refused.
  ASSERT_EQ(Execute(), SQL_NEED_DATA);
  ASSERT_EQ(ParamData(&named), SQL_NEED_DATA);
  // One whole unit, "é", plus a single byte of the next one.
  ASSERT_EQ(PutData(wide.data(), static_cast<SQLLEN>(unit + 1)), SQL_SUCCESS);
  ASSERT_EQ(ParamData(&named), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(LastLiterals(), std::vector<std::string>{"'\xC3\xA9'"});
  // Surrogates exist just in UTF-16. Four bytes are "é" and the first half of the pair for
  // U+1F600, so the value ends with that half alone.
  if (unit == 2) {
    ASSERT_EQ(Execute(), SQL_NEED_DATA);
    ASSERT_EQ(ParamData(&named), SQL_NEED_DATA);
    ASSERT_EQ(PutData(wide.data(), 4), SQL_SUCCESS);
    ExpectError(ParamData(&named), "HY000", "Lone high surrogate in UTF-16 input");
  }
}

TEST_F(ParameterTest, DataAtExecutionPieceRules) {
  SQLLEN dae = SQL_DATA_AT_EXEC;
  int token_value = 0;
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT ?"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(BindParam(1, SQL_C_SLONG, SQL_INTEGER, &token_value, &dae), SQL_SUCCESS);
  ASSERT_EQ(Execute(), SQL_NEED_DATA);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(ParamData(&token), SQL_NEED_DATA);
  const int forty_two = 42;
  // An integer parameter takes the raw bytes of an int, not text, and they must come in one piece.
  ASSERT_EQ(PutData(&forty_two, sizeof forty_two), SQL_SUCCESS);
  ASSERT_EQ(ParamData(&token), SQL_SUCCESS);
  EXPECT_EQ(LastLiterals(), std::vector<std::string>{"42"});

  // An empty first piece is an empty text, not NULL.
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT ?"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(BindParam(1, SQL_C_CHAR, SQL_VARCHAR, &token_value, &dae), SQL_SUCCESS);
  ASSERT_EQ(Execute(), SQL_NEED_DATA);
  ASSERT_EQ(ParamData(&token), SQL_NEED_DATA);
  ASSERT_EQ(PutData(nullptr, 0), SQL_SUCCESS);
  ASSERT_EQ(ParamData(&token), SQL_SUCCESS);
  EXPECT_EQ(LastLiterals(), std::vector<std::string>{"''"});

  // A failed submission asks for the data again too; so does a reset.
  ASSERT_EQ(Execute(), SQL_NEED_DATA);
  ASSERT_EQ(ParamData(&token), SQL_NEED_DATA);
  ASSERT_EQ(PutData("x'y", SQL_NTS), SQL_SUCCESS);
  // The service fails this submission, yet it still records the literals. The check below can
  // therefore see that the quote was doubled and that the data reached the service.
  service->fail_state = "42000";
  EXPECT_EQ(ParamData(&token), SQL_ERROR);
  EXPECT_EQ(LastLiterals(), std::vector<std::string>{"'x''y'"});
  ASSERT_EQ(Execute(), SQL_NEED_DATA);
  ASSERT_EQ(ParamData(&token), SQL_NEED_DATA);
  // Resetting the parameters in the middle of a cycle closes it, so the piece that follows has no
  // parameter to go to.
  ASSERT_EQ(FreeStmt(SQL_RESET_PARAMS), SQL_SUCCESS);
  ExpectError(PutData("z", 1), "HY010", "Function sequence error");
  ASSERT_EQ(BindParam(1, SQL_C_CHAR, SQL_VARCHAR, &token_value, &dae), SQL_SUCCESS);
  ASSERT_EQ(Execute(), SQL_NEED_DATA);
}

// A cycle that ends without its query (cancelled, or a piece refused) forgets
// every piece it received: the next execution asks for every value again and
// sends only the new ones.
TEST_F(ParameterTest, DataAtExecutionCycleEndsWhenCancelledOrRefused) {
  SQLLEN dae = SQL_DATA_AT_EXEC;
  int token1 = 0, token2 = 0;
  const int forty_two = 42;
  // Each `end` runs after parameter 1 has been given "STALE" and must return the result of the
  // call that closes the cycle. The flag makes the second parameter an integer for the one case
  // that needs a fixed-size value.
  const struct {
    const char* name;
    bool second_is_integer;
    std::function<SQLRETURN()> end;
    const char* state;  // of the call that ends the cycle; empty for success
  } cases[] = {
      {"cancel", false, [&] { return SQLCancel(stmt); }, ""},
      {"bad length", false, [&] { return PutData("x", -2); }, "HY090"},
      {"null pointer", false, [&] { return PutData(nullptr, 5); }, "HY009"},
      {"null after a piece", false, [&] { return PutData(nullptr, SQL_NULL_DATA); }, "HY020"},
      {"integer in pieces", true,
       [&] {
         // Closes parameter 1 and moves to the integer, so this cycle breaks off at the second
         // parameter and not at the first.
         SQLPOINTER named = nullptr;
         EXPECT_EQ(ParamData(&named), SQL_NEED_DATA);
         EXPECT_EQ(PutData(&forty_two, sizeof forty_two), SQL_SUCCESS);
         // A fixed-size value takes one piece; the second gives HY019.
         return PutData(&forty_two, sizeof forty_two);
       },
       "HY019"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SQLSMALLINT second_c = c.second_is_integer ? SQL_C_SLONG : SQL_C_CHAR;
    const SQLSMALLINT second_sql = c.second_is_integer ? SQL_INTEGER : SQL_VARCHAR;
    ASSERT_EQ(SQLPrepare(stmt, Sql("INSERT INTO t VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(BindParam(1, SQL_C_CHAR, SQL_VARCHAR, &token1, &dae), SQL_SUCCESS);
    ASSERT_EQ(BindParam(2, second_c, second_sql, &token2, &dae), SQL_SUCCESS);
    const std::size_t sent = service->SentQueries().size();
    SQLPOINTER token = nullptr;
    ASSERT_EQ(Execute(), SQL_NEED_DATA);
    ASSERT_EQ(ParamData(&token), SQL_NEED_DATA);
    ASSERT_EQ(PutData("STALE", SQL_NTS), SQL_SUCCESS);
    const SQLRETURN rc = c.end();
    // An empty state marks the cancel case, which ends the cycle with success and has no
    // diagnostic to check.
    if (*c.state == 0) {
      EXPECT_EQ(rc, SQL_SUCCESS);
    } else {
      ExpectError(rc, c.state, "");
    }
    // The cycle is over: nothing is named and nothing waits.
    ExpectError(PutData("more", SQL_NTS), "HY010", "Function sequence error");
    ExpectError(ParamData(&token), "HY010", "Function sequence error");
    EXPECT_EQ(service->SentQueries().size(), sent);

    // The new cycle has to begin at parameter 1 again, even in the case that broke off at
    // parameter 2.
    ASSERT_EQ(Execute(), SQL_NEED_DATA);
    ASSERT_EQ(ParamData(&token), SQL_NEED_DATA);
    EXPECT_EQ(token, &token1);
    ASSERT_EQ(PutData("NEW1", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(ParamData(&token), SQL_NEED_DATA);
    EXPECT_EQ(token, &token2);
    if (c.second_is_integer) {
      ASSERT_EQ(PutData(&forty_two, sizeof forty_two), SQL_SUCCESS);
    } else {
      ASSERT_EQ(PutData("NEW2", SQL_NTS), SQL_SUCCESS);
    }
    ASSERT_EQ(ParamData(&token), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
    // Had the old piece survived, the first literal would read 'STALENEW1'.
    EXPECT_EQ(LastLiterals(),
              (std::vector<std::string>{"'NEW1'", c.second_is_integer ? "42" : "'NEW2'"}));
  }
}

// SQLExecute starts a cycle of its own, even when the previous one was left
// unfinished by an application that called it directly.
TEST_F(ParameterTest, ExecuteStartsANewDataAtExecutionCycle) {
  SQLLEN dae = SQL_DATA_AT_EXEC;
  int token1 = 0, token2 = 0;
  ASSERT_EQ(SQLPrepare(stmt, Sql("INSERT INTO t VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(BindParam(1, SQL_C_CHAR, SQL_VARCHAR, &token1, &dae), SQL_SUCCESS);
  ASSERT_EQ(BindParam(2, SQL_C_CHAR, SQL_VARCHAR, &token2, &dae), SQL_SUCCESS);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(Execute(), SQL_NEED_DATA);
  ASSERT_EQ(ParamData(&token), SQL_NEED_DATA);
  ASSERT_EQ(PutData("STALE", SQL_NTS), SQL_SUCCESS);
  // Called with parameter 1 already filled and the cycle still open. It is not refused as out of
  // sequence.
  ASSERT_EQ(Execute(), SQL_NEED_DATA);
  ASSERT_EQ(ParamData(&token), SQL_NEED_DATA);
  // Had the old cycle gone on, ParamData would have moved to parameter 2, since parameter 1 had
  // its data. Getting `token1` proves the restart.
  EXPECT_EQ(token, &token1);
}

// With parameter markers, an execution writes the processed count and the
// status of its one parameter set, success or failure.
TEST_F(ParameterTest, ParameterSetOutcomeIsReported) {
  // Both outcomes start at 99, a value the execution does not write, so the checks cannot pass on
  // untouched memory.
  SQLULEN processed = 99;
  SQLUSMALLINT status[1] = {99};
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
  SQLINTEGER value = 7;
  SQLLEN indicator = 0;
  ASSERT_EQ(SQLPrepare(stmt, Sql("INSERT INTO t VALUES (?)"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(BindParam(1, SQL_C_SLONG, SQL_INTEGER, &value, &indicator), SQL_SUCCESS);
  ASSERT_EQ(Execute(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(processed, 1u);
  EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
  processed = 99;
  // The parameters are fine and the service refuses the query. The set still counts as processed,
  // and the status alone tells failure from success.
  service->fail_state = "42000";
  EXPECT_EQ(Execute(), SQL_ERROR);
  EXPECT_EQ(processed, 1u);
  EXPECT_EQ(status[0], SQL_PARAM_ERROR);
}

// A parameter set marked SQL_PARAM_IGNORE is not run: with the statement's
// only set skipped nothing is sent, no value is asked for, the set reads
// SQL_PARAM_UNUSED and none is counted as processed. Marked SQL_PARAM_PROCEED
// again, the same statement runs.
TEST_F(ParameterTest, AnIgnoredParameterSetIsNotExecuted) {
  SQLULEN processed = 99;
  SQLUSMALLINT status[1] = {99};
  SQLUSMALLINT operation[1] = {SQL_PARAM_IGNORE};
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, operation, 0), SQL_SUCCESS);
  SQLINTEGER value = 7;
  SQLLEN indicator = 0;
  const std::size_t sent = service->SentQueries().size();
  ASSERT_EQ(SQLPrepare(stmt, Sql("INSERT INTO t VALUES (?)"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(BindParam(1, SQL_C_SLONG, SQL_INTEGER, &value, &indicator), SQL_SUCCESS);
  EXPECT_EQ(Execute(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(processed, 0u);
  EXPECT_EQ(status[0], SQL_PARAM_UNUSED);
  // The skipped execution still counts as an execution without a result set: the column count is
  // written as 0 over the -1, and fetching is an error.
  SQLSMALLINT columns = -1;
  EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 0);
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);

  // The outcomes are reset so that SQLExecDirect has to write them itself, which shows the skip
  // applies on this route as well.
  processed = 99;
  status[0] = 99;
  EXPECT_EQ(SQLExecDirect(stmt, Sql("INSERT INTO t VALUES (?)"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(processed, 0u);
  EXPECT_EQ(status[0], SQL_PARAM_UNUSED);

  // A data-at-execution value of a skipped set is never asked for.
  status[0] = 99;
  indicator = SQL_DATA_AT_EXEC;
  EXPECT_EQ(Execute(), SQL_SUCCESS);
  EXPECT_EQ(status[0], SQL_PARAM_UNUSED);
  EXPECT_EQ(service->SentQueries().size(), sent);

  // Without this the statement, now allowed to run, would answer SQL_NEED_DATA and send nothing.
  indicator = 0;
  // The operation array is read at each execution, so changing the element is enough and the
  // attribute need not be set again.
  operation[0] = SQL_PARAM_PROCEED;
  ASSERT_EQ(Execute(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(processed, 1u);
  EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
  EXPECT_EQ(service->SentQueries().size(), sent + 1);
}

TEST_F(ParameterTest, ImpossibleDatesAndTimesAreRefusedBeforeAnythingIsSent) {
  const DATE_STRUCT february_30{2024, 2, 30};
  // 1900 is divisible by 100 but not by 400 and so has no February 29, while 2000, used at the end
  // of this test, has one.
  const DATE_STRUCT not_leap{1900, 2, 29};
  const TIME_STRUCT hour_25{25, 0, 0};
  const TIMESTAMP_STRUCT minute_60{2024, 1, 5, 10, 60, 0, 0};
  const char* message = "Invalid datetime format";
  ExpectRefusedOnEveryRoute(SQL_C_TYPE_DATE, SQL_TYPE_DATE, 0, &february_30, sizeof february_30, "22007", message);
  // A date bound to a timestamp column is checked too, so the conversion between the two types
  // does not hide an impossible day.
  ExpectRefusedOnEveryRoute(SQL_C_TYPE_DATE, SQL_TYPE_TIMESTAMP, 0, &not_leap, sizeof not_leap, "22007", message);
  ExpectRefusedOnEveryRoute(SQL_C_TYPE_TIME, SQL_TYPE_TIME, 0, &hour_25, sizeof hour_25, "22007", message);
  ExpectRefusedOnEveryRoute(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 0, &minute_60, sizeof minute_60, "22007",
                            message);

  // A leap day that exists goes through.
  DATE_STRUCT leap{2000, 2, 29};
  SQLLEN indicator = sizeof leap;
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT ?"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(BindParam(1, SQL_C_TYPE_DATE, SQL_TYPE_DATE, &leap, &indicator), SQL_SUCCESS);
  ASSERT_EQ(Execute(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(LastLiterals(), std::vector<std::string>{"DATE '2000-02-29'"});
}

TEST_F(ParameterTest, FractionsPastTheDecimalDigitsAreRefusedBeforeAnythingIsSent) {
  // The fraction field counts nanoseconds: 123456000 is .123456, which needs six digits.
  const TIMESTAMP_STRUCT micros{2024, 1, 5, 10, 11, 12, 123456000};
  const char text[] = "2024-01-05 10:11:12.1234";
  const char time[] = "12:30:45.125";
  const char* message = "Datetime field overflow";
  ExpectRefusedOnEveryRoute(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 3, &micros, sizeof micros, "22008", message);
  // The length leaves out the terminator. Four fraction digits exceed the three declared, and the
  // time below has three against two. A date or time is refused here, unlike the decimal parameter
  // that was cut with a warning.
  ExpectRefusedOnEveryRoute(SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 3, text, sizeof text - 1, "22008", message);
  ExpectRefusedOnEveryRoute(SQL_C_CHAR, SQL_TYPE_TIME, 2, time, sizeof time - 1, "22008", message);

  // Within the digits the whole fraction is sent.
  SQLLEN indicator = sizeof micros;
  // Binding takes a writable pointer, so the constant is copied.
  TIMESTAMP_STRUCT value = micros;
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT ?"), SQL_NTS), SQL_SUCCESS);
  // The size of 26 is the 19 characters up to the seconds, the point and six digits. The literal
  // stops at those six, without the trailing zeros of the nanosecond count.
  ASSERT_EQ(BindParam(1, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, &value, &indicator, 26, 6), SQL_SUCCESS);
  ASSERT_EQ(Execute(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(LastLiterals(), std::vector<std::string>{"TIMESTAMP '2024-01-05 10:11:12.123456'"});
}

}  // namespace
}  // namespace ombrel::testing
