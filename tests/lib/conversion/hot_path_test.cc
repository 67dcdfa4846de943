// The fetch hot path: cells delivered to SQL_C_CHAR build no strings. Every
// allocation of this test executable goes through the counting operator new
// below; a delivery must leave the count unchanged.

#include <cstdlib>
#include <new>

#include "conversion/delivery.h"
#include "conversion_test_util.h"

namespace {
// Being per thread, the count needs no atomics and is not disturbed by allocations elsewhere. It
// starts at zero before any dynamic initialisation, when operator new may already be called.
thread_local std::size_t g_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++g_allocations;
  // malloc(0) may return null, which would look like exhausted memory, so a zero size asks for one
  // byte.
  if (void* p = std::malloc(size != 0 ? size : 1)) {
    return p;
  }
  throw std::bad_alloc();
}
// The memory comes from malloc, so both delete forms must hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using conversion_test::Buffer;
using conversion_test::Cell;

TEST(HotPath, DeliveriesToCharBuildNoStrings) {
  struct Case {
    const char* name;
    ColumnW cell;
    // Buffer size in bytes, terminator included. The timestamp with 6 fraction digits has 26
    // characters, so 24 bytes cut it and the call reports success with info.
    std::int64_t length;
    std::int16_t fraction_digits;
    bool zoned;
    SQLRETURN rc;
  } cases[] = {
      {"timestamp", Cell(TIMESTAMP_STRUCT{2024, 2, 29, 13, 5, 9, 123456789}), 64, 3, false, SQL_SUCCESS},
      {"timestamp, 9 digits, zoned", Cell(TIMESTAMP_STRUCT{2024, 2, 29, 13, 5, 9, 1}), 64, 9, true, SQL_SUCCESS},
      {"timestamp into a short buffer", Cell(TIMESTAMP_STRUCT{2024, 2, 29, 13, 5, 9, 1}), 24, 6, false,
       SQL_SUCCESS_WITH_INFO},
      {"date", Cell(DATE_STRUCT{2024, 2, 29}), 64, 3, false, SQL_SUCCESS},
      {"time", Cell(TimeType{13, 5, 9, 500000000}), 64, 3, false, SQL_SUCCESS},
      {"bigint", Cell(-9223372036854775807L - 1), 64, 3, false, SQL_SUCCESS},
      {"unsigned bigint", Cell(18446744073709551615UL), 64, 3, false, SQL_SUCCESS},
      {"double", Cell(-1.234567890123456789e-300), 64, 3, false, SQL_SUCCESS},
      {"float", Cell(3.25f), 64, 3, false, SQL_SUCCESS},
      {"text", Cell(std::string(100, 'x')), 200, 3, false, SQL_SUCCESS},
      {"text into a short buffer", Cell(std::string(100, 'x')), 10, 3, false, SQL_SUCCESS_WITH_INFO},
  };
  for (Case& c : cases) {
    Buffer buffer(c.length, SQL_C_CHAR);
    buffer.context.fraction_digits = c.fraction_digits;
    buffer.context.zoned_time_text = c.zoned;
    // The cell and buffer already exist here, so their own storage is not counted.
    const std::size_t before = g_allocations;
    const SQLRETURN rc = TransformDataToUserBuffer(c.cell, buffer.context);
    // The difference is taken before the checks below, since building their messages and
    // buffer.Text() may allocate.
    const std::size_t allocations = g_allocations - before;
    EXPECT_EQ(rc, c.rc) << c.name;
    EXPECT_EQ(allocations, 0u) << c.name << " gave " << buffer.Text();
  }
}

}  // namespace
