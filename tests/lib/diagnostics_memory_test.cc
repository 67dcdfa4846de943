// Reading a diagnostic when memory has run out: SQLGetDiagRec and
// SQLGetDiagField, narrow and wide, read every record, the ready HY001 one
// included, while every operator new of the reading thread fails.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <new>
#include <string>

#include "driver.h"
#include "odbc_api.h"
#include "odbc_handles/environment_handle.h"

namespace {
// Kept per thread so that allocations on other threads go on working.
thread_local bool t_fail_allocations = false;
}  // namespace

// Replaces the global operator for the whole test program; the default array and nothrow forms end
// up here too. Zero bytes are raised to 1 because malloc(0) may return null, which would look like
// a failure.
void* operator new(std::size_t size) {
  if (t_fail_allocations) throw std::bad_alloc();
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the operator above comes from malloc, so both delete forms must hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Allocations of this thread fail while one is alive.
struct OutOfMemory {
  // Keep the scope down to the driver calls. The gtest macros and std::string allocate, so results
  // are stored in variables and checked after the guard ends. Guards must not be nested, since the
  // inner one's destructor would switch allocation back on.
  OutOfMemory() { t_fail_allocations = true; }
  ~OutOfMemory() { t_fail_allocations = false; }
};

// Too long for the buffer inside a std::string, so a read that copied the message into one would
// have to allocate and fail.
constexpr const char* kLongMessage = "a message far longer than any text kept inside a string object";

class DiagnosticsWithoutMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(api::DriverAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    // One filed record and the ready HY001 record after it.
    auto fail = [](Environment& env) -> SQLRETURN {
      DiagnosticManager& area = env;
      area.InsertDiagnosticRecord("42S02", kLongMessage, 7);
      area.InsertMemoryError();
      return SQL_ERROR;
    };
    // Filing the records happens while memory is still available; only the reads are starved.
    ASSERT_EQ(Driver::instance().call(fail, SQL_HANDLE_ENV, env_, true), SQL_ERROR);
  }
  void TearDown() override { api::DriverFreeHandle(SQL_HANDLE_ENV, env_); }

  SQLHANDLE env_ = nullptr;
};

struct Expected {
  SQLSMALLINT number;
  const char* state;
  SQLINTEGER native;
  const char* message;
};
// Record numbers start at 1 and follow the order in which SetUp files the records.
constexpr Expected kRecords[] = {{1, "42S02", 7, kLongMessage}, {2, "HY001", 0, "Memory allocation error"}};

// Keeps the low byte of each unit, which is enough for the ASCII texts here. The input must end in
// a zero unit.
template <typename Unit>
std::string Narrowed(const Unit* units) {
  std::string out;
  for (; *units != 0; ++units) out.push_back(static_cast<char>(*units));
  return out;
}

TEST_F(DiagnosticsWithoutMemory, RecordsReadNarrowAndWide) {
  for (const Expected& e : kRecords) {
    SCOPED_TRACE(e.state);
    {
      SQLCHAR state[6] = {};
      SQLCHAR message[128] = {};
      // Starts at -1 so that the native code 0 of the HY001 record shows as written.
      SQLINTEGER native = -1;
      SQLSMALLINT length = 0;
      SQLRETURN rc;
      {
        OutOfMemory out;
        rc = api::DriverGetDiagRec<unsigned char>(SQL_HANDLE_ENV, env_, e.number, state, &native, message,
                                                  sizeof message, &length);
      }
      EXPECT_EQ(rc, SQL_SUCCESS);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(state)), e.state);
      EXPECT_EQ(native, e.native);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(message)), e.message);
      EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::string(e.message).size()));
    }
    {
      char32_t state[6] = {};
      char32_t message[128] = {};
      SQLINTEGER native = -1;
      SQLSMALLINT length = 0;
      SQLRETURN rc;
      {
        OutOfMemory out;
        // The buffer size is 128 characters; sizeof would give 512, the size in bytes.
        rc = api::DriverGetDiagRec<char32_t>(SQL_HANDLE_ENV, env_, e.number, state, &native, message, 128, &length);
      }
      EXPECT_EQ(rc, SQL_SUCCESS);
      EXPECT_EQ(Narrowed(state), e.state);
      EXPECT_EQ(native, e.native);
      EXPECT_EQ(Narrowed(message), e.message);
      EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::string(e.message).size()));
    }
  }
  SQLCHAR state[6] = {};
  SQLCHAR message[8] = {};
  SQLRETURN past, cut;
  {
    OutOfMemory out;
    // Only two records exist, so 3 is the first number past the end.
    past = api::DriverGetDiagRec<unsigned char>(SQL_HANDLE_ENV, env_, 3, state, nullptr, message, sizeof message,
                                                nullptr);
    // Both calls share the buffers, and this one runs last. Of "Memory allocation error", seven
    // characters and the terminator fit in 8 bytes.
    cut = api::DriverGetDiagRec<unsigned char>(SQL_HANDLE_ENV, env_, 2, state, nullptr, message, sizeof message,
                                               nullptr);
  }
  EXPECT_EQ(past, SQL_NO_DATA);
  // A cut message is still read without memory.
  EXPECT_EQ(cut, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(message)), "Memory ");
}

TEST_F(DiagnosticsWithoutMemory, FieldsReadNarrowAndWide) {
  struct Field {
    SQLSMALLINT number;
    SQLSMALLINT identifier;
    std::string text;
  } fields[] = {
      {1, SQL_DIAG_MESSAGE_TEXT, kLongMessage},       {1, SQL_DIAG_SQLSTATE, "42S02"},
      {1, SQL_DIAG_SUBCLASS_ORIGIN, "ODBC 3.0"},      {2, SQL_DIAG_MESSAGE_TEXT, "Memory allocation error"},
      {2, SQL_DIAG_SQLSTATE, "HY001"},                {2, SQL_DIAG_CLASS_ORIGIN, "ISO 9075"},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.text);
    char narrow[128] = {};
    char32_t wide[128] = {};
    SQLSMALLINT narrow_length = 0, wide_length = 0;
    SQLRETURN narrow_rc, wide_rc;
    {
      OutOfMemory out;
      narrow_rc = api::DriverGetDiagField(SQL_HANDLE_ENV, env_, f.number, f.identifier, narrow, sizeof narrow,
                                          &narrow_length, false);
      // Unlike the record call, the field call measures in bytes both ways: "HY001" has length 5
      // narrow and 20 wide.
      wide_rc = api::DriverGetDiagField(SQL_HANDLE_ENV, env_, f.number, f.identifier, wide, sizeof wide,
                                        &wide_length, true);
    }
    EXPECT_EQ(narrow_rc, SQL_SUCCESS);
    EXPECT_EQ(std::string(narrow), f.text);
    EXPECT_EQ(narrow_length, static_cast<SQLSMALLINT>(f.text.size()));
    EXPECT_EQ(wide_rc, SQL_SUCCESS);
    EXPECT_EQ(Narrowed(wide), f.text);
    EXPECT_EQ(wide_length, static_cast<SQLSMALLINT>(f.text.size() * sizeof(char32_t)));
  }
  SQLINTEGER count = 0;
  SQLRETURN rc;
  {
    OutOfMemory out;
    // Record 0 is the header, which holds the number of records. The value is an integer, so the
    // buffer length of 0 does not matter.
    rc = api::DriverGetDiagField(SQL_HANDLE_ENV, env_, 0, SQL_DIAG_NUMBER, &count, 0, nullptr, false);
  }
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(count, 2);
}

}  // namespace
