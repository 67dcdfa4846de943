// The diagnostic area of a handle.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <atomic>
#include <thread>

#include "diagnostics.h"
#include "sql_exception.h"

namespace {

// Fetches one field and unpacks it as T, which must be the exact type the area stores: int for the
// record count, short for the return code, long for row counts. std::get_if gives null on another
// type where std::get would throw, so a mismatch is recorded as a failure, T{} is returned and the
// test goes on.
template <typename T>
T Answer(DiagnosticManager& area, SQLSMALLINT id, SQLSMALLINT record = 1, SQLSMALLINT handle_type = SQL_HANDLE_STMT) {
  GetDiagFieldRequest request;
  request.record_number = record;
  request.diag_identifier = id;
  request.handle_type = handle_type;
  EXPECT_EQ(area.GetDiagnosticInfo(request), SQL_SUCCESS) << "identifier " << id;
  const T* value = std::get_if<T>(&request.value);
  EXPECT_NE(value, nullptr) << "identifier " << id << " answered another type";
  return value != nullptr ? *value : T{};
}

// Gives back just the return code, for requests that are meant to fail. The default handle type
// here is a connection, while Answer defaults to a statement.
SQLRETURN Code(DiagnosticManager& area, SQLSMALLINT id, SQLSMALLINT record, SQLSMALLINT handle_type = SQL_HANDLE_DBC) {
  GetDiagFieldRequest request;
  request.record_number = record;
  request.diag_identifier = id;
  request.handle_type = handle_type;
  return area.GetDiagnosticInfo(request);
}

TEST(Diagnostics, FreshAreaIsEmpty) {
  DiagnosticManager area;
  EXPECT_EQ(Answer<int>(area, SQL_DIAG_NUMBER), 0);
  EXPECT_EQ(Answer<short>(area, SQL_DIAG_RETURNCODE), 0);
  // With no records, record 1 lies past the end. That is SQL_NO_DATA, the normal way for a reader
  // to stop, and not an error.
  EXPECT_EQ(Code(area, SQL_DIAG_SQLSTATE, 1), SQL_NO_DATA);
}

TEST(Diagnostics, RecordsKeepStateAndOrigins) {
  DiagnosticManager area;
  struct Case {
    const char* state;
    const char* subclass;
  };
  // The subclass origin does not follow from the first two letters: IM002 and IM009 differ, and so
  // do HY000 and HYT00.
  const Case cases[] = {{"HY000", "ISO 9075"}, {"01S02", "ODBC 3.0"}, {"IM002", "ODBC 3.0"}, {"IM009", "ISO 9075"},
                        {"HYT00", "ODBC 3.0"}, {"42000", "ISO 9075"}};
  // Records are numbered in the order they are filed, so record i + 1 must match cases[i] below,
  // whatever its state.
  for (const Case& c : cases) area.InsertDiagnosticRecord(c.state, std::string("message of ") + c.state, 7);
  EXPECT_EQ(Answer<int>(area, SQL_DIAG_NUMBER), 6);
  for (SQLSMALLINT i = 0; i < 6; ++i) {
    const SQLSMALLINT n = static_cast<SQLSMALLINT>(i + 1);
    EXPECT_EQ(Answer<std::string>(area, SQL_DIAG_SQLSTATE, n), cases[i].state);
    EXPECT_EQ(Answer<std::string>(area, SQL_DIAG_MESSAGE_TEXT, n), std::string("message of ") + cases[i].state);
    EXPECT_EQ(Answer<std::string>(area, SQL_DIAG_CLASS_ORIGIN, n), "ISO 9075");
    EXPECT_EQ(Answer<std::string>(area, SQL_DIAG_SUBCLASS_ORIGIN, n), cases[i].subclass);
    EXPECT_EQ(Answer<int>(area, SQL_DIAG_NATIVE, n), 7);
    // Filing a record takes no column or row, so both read a fixed -2, the column as int and the
    // row as long.
    EXPECT_EQ(Answer<int>(area, SQL_DIAG_COLUMN_NUMBER, n), -2);
    EXPECT_EQ(Answer<long>(area, SQL_DIAG_ROW_NUMBER, n), -2);
    EXPECT_EQ(Answer<std::string>(area, SQL_DIAG_CONNECTION_NAME, n), "Norvex Ombrel");
    EXPECT_EQ(Answer<std::string>(area, SQL_DIAG_SERVER_NAME, n), "Norvex Ombrel");
  }
}

TEST(Diagnostics, RecordNumbersOutOfRange) {
  DiagnosticManager area;
  area.InsertDiagnosticRecord("HY000", "one", 0);
  area.InsertDiagnosticRecord("HY000", "two", 0);
  // Zero and negative numbers are errors for a record field, while 3 is merely past the end of the
  // two records filed.
  EXPECT_EQ(Code(area, SQL_DIAG_SQLSTATE, 0), SQL_ERROR);
  EXPECT_EQ(Code(area, SQL_DIAG_SQLSTATE, -5), SQL_ERROR);
  EXPECT_EQ(Code(area, SQL_DIAG_SQLSTATE, 3), SQL_NO_DATA);
  // The record number is checked before the identifier.
  EXPECT_EQ(Code(area, 9999, 3), SQL_NO_DATA);
  // Record 1 exists, so this time the unknown identifier itself is what gets refused.
  EXPECT_EQ(Code(area, 9999, 1), SQL_ERROR);
  EXPECT_EQ(Code(area, SQL_DIAG_DYNAMIC_FUNCTION_CODE + 0, 1, SQL_HANDLE_DBC), SQL_ERROR);
}

TEST(Diagnostics, StatementOnlyHeaderFields) {
  DiagnosticManager area;
  area.SetRowCount(42);
  // A negative count must come back unchanged, and apart from the row count of 42 set just before.
  area.SetCursorRowCount(-1);
  for (SQLSMALLINT id : {SQL_DIAG_ROW_COUNT, SQL_DIAG_DYNAMIC_FUNCTION, SQL_DIAG_DYNAMIC_FUNCTION_CODE,
                         SQL_DIAG_CURSOR_ROW_COUNT}) {
    // Both counts are set at this point, so the refusal comes from the handle type in the request
    // and not from a lack of data. The same area answers a statement request below.
    EXPECT_EQ(Code(area, id, 0, SQL_HANDLE_DBC), SQL_ERROR) << id;
    EXPECT_EQ(Code(area, id, 0, SQL_HANDLE_ENV), SQL_ERROR) << id;
  }
  EXPECT_EQ(Answer<long>(area, SQL_DIAG_ROW_COUNT, 0), 42);
  EXPECT_EQ(Answer<long>(area, SQL_DIAG_CURSOR_ROW_COUNT, 0), -1);
  // Fields that were never set still answer a statement, with an empty string and 0.
  EXPECT_EQ(Answer<std::string>(area, SQL_DIAG_DYNAMIC_FUNCTION, 0), "");
  EXPECT_EQ(Answer<int>(area, SQL_DIAG_DYNAMIC_FUNCTION_CODE, 0), 0);
}

TEST(Diagnostics, ClearResetsHeaderAndRecords) {
  DiagnosticManager area;
  area.InsertDiagnosticRecord("HY000", "x", 1);
  area.SetReturnCode(SQL_ERROR);
  area.SetRowCount(5);
  // Shows that the code really was stored, so the 0 after clearing is a reset and not the initial
  // value.
  EXPECT_EQ(Answer<short>(area, SQL_DIAG_RETURNCODE), SQL_ERROR);
  area.ClearDiagnosticRecords();
  EXPECT_EQ(Answer<int>(area, SQL_DIAG_NUMBER), 0);
  EXPECT_EQ(Answer<short>(area, SQL_DIAG_RETURNCODE), 0);
  EXPECT_EQ(Answer<long>(area, SQL_DIAG_ROW_COUNT, 0), 0);
  // GetRecord counts from 0 and throws when the record is absent, whereas CopyRecord counts from 1
  // and returns SQL_NO_DATA.
  EXPECT_THROW(area.GetRecord(0), std::runtime_error);
}

// One thread keeps clearing and refilling the area while this one copies record 1. A copy must
// hold a whole record or report that there is none. The long text matters because a reader that
// overlapped the clearing would touch released memory, which a short text stored inside the string
// could hide.
TEST(Diagnostics, ReadersAndWritersMayOverlap) {
  DiagnosticManager area;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      // Clearing and filing are two separate calls, so a reader can find the area empty between
      // them. This is why SQL_NO_DATA is accepted below.
      area.ClearDiagnosticRecords();
      area.InsertDiagnosticRecord("42000", "a message long enough to need its own allocation", i);
    }
    stop = true;
  });
  while (!stop) {
    // A fresh record on each pass keeps text copied earlier from satisfying the checks.
    StatusRecord record;
    SQLRETURN rc = area.CopyRecord(1, record);
    if (rc == SQL_SUCCESS) {
      ASSERT_EQ(record.sql_state, "42000");
      ASSERT_EQ(record.message_text, "a message long enough to need its own allocation");
    } else {
      ASSERT_EQ(rc, SQL_NO_DATA);
    }
  }
  writer.join();
}

// Leaving out the fourth argument gives native error 0, and a copy keeps both the state and the
// return code.
TEST(SqlExceptionTest, TwoTextFormHasNoNativeError) {
  SqlException e("Invalid string or buffer length", "HY090", SQL_ERROR);
  EXPECT_STREQ(e.what(), "Invalid string or buffer length");
  EXPECT_EQ(e.GetNativeError(), 0);
  SqlException copy = e;
  EXPECT_EQ(copy.GetSqlState(), "HY090");
  EXPECT_EQ(copy.GetReturnCode(), SQL_ERROR);
}

}  // namespace

// HY001 is kept ready in the area: filing it needs no memory, which may be what ran out, and it reads
// back like any other record, after those filed before it.
TEST(Diagnostics, MemoryErrorIsKeptReadyAndReadsLikeARecord) {
  DiagnosticManager area;
  // An ordinary record goes first, so that the memory record has to take number 2 and not number
  // 1.
  area.InsertDiagnosticRecord("01004", "String data, right truncated", 0);
  area.InsertDiagnosticRecord("HY001", "Memory allocation error", 0);
  EXPECT_EQ(area.GetRecordCount(), 2);
  StatusRecord record;
  ASSERT_EQ(area.CopyRecord(2, record), SQL_SUCCESS);
  EXPECT_EQ(record.sql_state, "HY001");
  EXPECT_EQ(record.message_text, "Memory allocation error");
  EXPECT_EQ(record.native_error, 0);
  EXPECT_EQ(record.subclass_origin, ISO_CLASS_ORIGIN);
  EXPECT_EQ(Answer<std::string>(area, SQL_DIAG_SQLSTATE, 2), "HY001");
  // GetRecord counts from 0, so index 0 is the record that CopyRecord calls 1.
  EXPECT_EQ(area.GetRecord(0).sql_state, "01004");
  EXPECT_EQ(area.CopyRecord(3, record), SQL_NO_DATA);

  // Filed again, or through the call that needs no memory, it is still one record.
  area.InsertMemoryError();
  area.InsertDiagnosticRecord("HY001", "Memory allocation error", 0);
  EXPECT_EQ(area.GetRecordCount(), 2);

  // Clearing must drop the memory record too, although it is held ready and not filed like the
  // others.
  area.ClearDiagnosticRecords();
  EXPECT_EQ(area.GetRecordCount(), 0);
  EXPECT_EQ(area.CopyRecord(1, record), SQL_NO_DATA);
  // Filed on its own into an empty area, it becomes the first record and brings its own text.
  area.InsertMemoryError();
  EXPECT_EQ(area.GetRecordCount(), 1);
  EXPECT_EQ(area.GetRecord(0).message_text, "Memory allocation error");
}

TEST(Diagnostics, OdbcDefinedStatesHaveTheirSubclassOrigin) {
  for (const char* state : {"01S00", "08S01", "HYT00", "IM012", "42S22"}) EXPECT_TRUE(IsOdbcSpecificState(state)) << state;
  // These are near misses: 08001 shares its class with 08S01, and "01S0" and "01S000" are one
  // character short of and one over the five that a state has.
  for (const char* state : {"HY000", "HY001", "08001", "", "01S0", "01S000"}) EXPECT_FALSE(IsOdbcSpecificState(state)) << state;
}
