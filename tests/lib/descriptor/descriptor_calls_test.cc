// The descriptor calls through the exported functions, on descriptors a
// connection allocates.
#include <sqlucode.h>

#include "../connection/connection_fixture.h"
#include "descriptor_api.h"
#include "driver.h"
#include "odbc_handles/connection_handle.h"
#include "odbc_handles/descriptor.h"

namespace ombrel::testing {
namespace {

// Opens a connection before each test, since a descriptor cannot be allocated on a closed one. If
// connecting fails, the fatal assertion in SetUp makes GoogleTest skip the test body.
class DescriptorCallsTest : public ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    ASSERT_EQ(DriverConnect("DSN=mydsn;EngineVersion=DuckDB"), SQL_SUCCESS) << DiagRec(SQL_HANDLE_DBC, dbc).message;
  }

  SQLHDESC Allocate() {
    SQLHDESC desc = SQL_NULL_HDESC;
    // ASSERT_EQ would not compile here, because it returns without a value and this function
    // returns a handle.
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    return desc;
  }
};

TEST_F(DescriptorCallsTest, ExplicitDescriptorLifecycle) {
  SQLHDESC desc = Allocate();
  SQLSMALLINT alloc_type = 0;
  SQLINTEGER length = 0;
  ASSERT_EQ(SQLGetDescField(desc, 0, SQL_DESC_ALLOC_TYPE, &alloc_type, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(alloc_type, SQL_DESC_ALLOC_USER);
  // The reported length is the size of the field in bytes, here that of an SQLSMALLINT.
  EXPECT_EQ(length, 2);

  // The integer travels in the pointer argument itself. Writing record 2 of an empty descriptor
  // also raises the record count to 2, which the next read confirms.
  EXPECT_EQ(SQLSetDescField(desc, 2, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_SLONG), 0),
            SQL_SUCCESS);
  SQLSMALLINT count = 0;
  SQLGetDescField(desc, 0, SQL_DESC_COUNT, &count, 0, nullptr);
  EXPECT_EQ(count, 2);

  // A record number past the count reads nothing; a negative one is refused.
  SQLSMALLINT type = -1;
  EXPECT_EQ(SQLGetDescRec(desc, 3, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_NO_DATA);
  EXPECT_EQ(type, -1);
  EXPECT_EQ(SQLGetDescRec(desc, -1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DESC, desc).state, "07009");

  // The rows-processed pointer belongs to implementation descriptors, so reading it from this
  // application descriptor fails with HY091.
  EXPECT_EQ(SQLGetDescField(desc, 0, SQL_DESC_ROWS_PROCESSED_PTR, &type, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DESC, desc).state, "HY091");

  SQLHDESC copy = Allocate();
  EXPECT_EQ(SQLCopyDesc(desc, copy), SQL_SUCCESS);
  SQLGetDescField(copy, 0, SQL_DESC_COUNT, &count, 0, nullptr);
  EXPECT_EQ(count, 2);
  SQLGetDescField(copy, 0, SQL_DESC_ALLOC_TYPE, &alloc_type, 0, nullptr);
  EXPECT_EQ(alloc_type, SQL_DESC_ALLOC_USER);
  // A source that is no descriptor: no record, nothing copied.
  EXPECT_EQ(SQLCopyDesc(dbc, copy), SQL_INVALID_HANDLE);

  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
  // The driver has to recognise a freed handle as invalid instead of using it, both for a second
  // free and for a later read.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLGetDescField(desc, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_INVALID_HANDLE);
}

TEST_F(DescriptorCallsTest, WideNameReadAndTruncation) {
  SQLHDESC desc = Allocate();
  // The application descriptor refuses names; an IPD takes them.
  auto* object = static_cast<Descriptor*>(desc);
  object->SetAsIpdDescriptor();
  // Spelled out element by element because SQLWCHAR may differ in width from wchar_t, which would
  // rule out a wide string literal.
  const SQLWCHAR name[] = {'c', 'o', 'l', 'u', 'm', 0};
  ASSERT_EQ(SQLSetDescFieldW(desc, 1, SQL_DESC_NAME, const_cast<SQLWCHAR*>(name), SQL_NTS), SQL_SUCCESS);
  SQLWCHAR buffer[3] = {0};
  SQLSMALLINT length = 0, type = 0;
  // Three units hold two characters and the terminator, so "colum" is cut to "co". The length
  // still reports all 5 characters, which tells the caller how large a buffer to bring.
  EXPECT_EQ(SQLGetDescRecW(desc, 1, buffer, 3, &length, &type, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(buffer[0], 'c');
  EXPECT_EQ(buffer[1], 'o');
  EXPECT_EQ(buffer[2], 0);
  EXPECT_EQ(type, SQL_DEFAULT);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DESC, desc).state, "01004");

  SQLWCHAR field[3] = {0};
  SQLINTEGER bytes = 0;
  // Unlike the record call above, the field call takes and returns lengths in bytes, hence sizeof
  // here and the multiplication below.
  EXPECT_EQ(SQLGetDescFieldW(desc, 1, SQL_DESC_NAME, field, sizeof field, &bytes), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(bytes, static_cast<SQLINTEGER>(5 * sizeof(SQLWCHAR)));
}

TEST_F(DescriptorCallsTest, ImplicitDescriptorCannotBeFreedByTheApplication) {
  auto* connection = static_cast<Connection*>(dbc);
  // The shared pointer keeps the descriptor alive through the test, so its handle can be used
  // again after the refused free.
  std::shared_ptr<Descriptor> implicit = connection->AllocateDescriptorInternal();
  void* handle = implicit->GetHandle();
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, handle), SQL_ERROR);
  Diagnostic d = DiagRec(SQL_HANDLE_DESC, handle);
  EXPECT_EQ(d.state, "HY017");
  EXPECT_EQ(d.message, "Invalid use of an automatically allocated descriptor handle");
  SQLSMALLINT count = -1;
  // The refused free must leave the descriptor usable: it still answers and reports no records.
  EXPECT_EQ(SQLGetDescField(handle, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
}

// Uses the base fixture directly, so no connection is opened. The allocation fails with 08003, the
// output handle stays null, and the diagnostic is found on the connection, as there is no
// descriptor to hold it.
TEST_F(ConnectionTest, DescriptorNeedsAnOpenConnection) {
  SQLHDESC desc = SQL_NULL_HDESC;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_ERROR);
  EXPECT_EQ(desc, nullptr);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc).state, "08003");
}

}  // namespace
}  // namespace ombrel::testing
