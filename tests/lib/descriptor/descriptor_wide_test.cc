// The wide descriptor calls, built once per SQLWCHAR width: lengths given in
// bytes count units of this build's width, lengths in characters count units.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <memory>
#include <string>

#include "connection_settings.h"
#include "descriptor_api.h"
#include "odbc_handles/descriptor.h"
#include "../connection/wide_text.h"
#include "wide_unit.h"

namespace {

using Unit = WChar;
using UString = WString;
// Bytes in one code unit, typed like the length arguments it is multiplied into.
constexpr SQLINTEGER kUnit = sizeof(Unit);

class DescriptorWideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // If the library used another width, every length and buffer below would be misread. A fatal
    // failure in SetUp makes gtest skip the test body.
    ASSERT_EQ(ombrel::wide::UnitSize(), sizeof(Unit));
    settings.SetDefaultValues();
    ipd = std::make_unique<Descriptor>(settings);
    ipd->SetAsIpdDescriptor();
  }

  ConnectionSettings settings;
  // Declared after settings, so it is destroyed before the settings it was built over.
  std::unique_ptr<Descriptor> ipd;
};

TEST_F(DescriptorWideTest, NameWrittenByByteLength) {
  UString name = {'c', 'o', 'l', 'u', 'm', 'n', 0};
  // The extra byte is not a whole unit and is dropped: with 4-byte units, 13 bytes give 3
  // characters, "col".
  ASSERT_EQ(api::DriverSetDescField(ipd.get(), 1, SQL_DESC_NAME, name.data(), 3 * kUnit + 1, true), SQL_SUCCESS);
  EXPECT_EQ(ipd->GetRecord(1).GetAttribute<std::string>(SQL_DESC_NAME), "col");
  ASSERT_EQ(api::DriverSetDescField(ipd.get(), 1, SQL_DESC_NAME, name.data(), SQL_NTS, true), SQL_SUCCESS);
  EXPECT_EQ(ipd->GetRecord(1).GetAttribute<std::string>(SQL_DESC_NAME), "column");
  // A negative length other than SQL_NTS succeeds and stores an empty name.
  ASSERT_EQ(api::DriverSetDescField(ipd.get(), 1, SQL_DESC_NAME, name.data(), -7, true), SQL_SUCCESS);
  EXPECT_EQ(ipd->GetRecord(1).GetAttribute<std::string>(SQL_DESC_NAME), "");
}

TEST_F(DescriptorWideTest, FieldReadCountsBytesAndRecordReadCountsCharacters) {
  UString name = {'c', 'o', 'l', 'u', 'm', 0};
  ASSERT_EQ(api::DriverSetDescField(ipd.get(), 1, SQL_DESC_NAME, name.data(), SQL_NTS, true), SQL_SUCCESS);

  // Three units hold two characters and the terminator, so "colum" is cut to "co", while the
  // reported length is that of the full name without its terminator.
  Unit field[3] = {'x', 'x', 'x'};
  SQLINTEGER bytes = 0;
  EXPECT_EQ(api::DriverGetDescField(ipd.get(), 1, SQL_DESC_NAME, field, sizeof field, &bytes, true),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(bytes, 5 * kUnit);
  EXPECT_EQ(UString(field), (UString{'c', 'o'}));

  // Integer fields keep their natural width in the wide form too.
  SQLSMALLINT type = 0;
  EXPECT_EQ(api::DriverGetDescField(ipd.get(), 1, SQL_DESC_TYPE, &type, 0, &bytes, true), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_DEFAULT);
  EXPECT_EQ(bytes, 2);

  Unit record[3] = {'x', 'x', 'x'};
  // Starts at -1 so that SQL_NO_NULLS, which is 0, must have been written by the call.
  SQLSMALLINT chars = 0, nullable = -1;
  // The same buffer size is passed as 3 characters here, and the length comes back as 5 characters
  // rather than 5 units' worth of bytes.
  EXPECT_EQ(api::DriverGetDescRec<Unit>(ipd.get(), 1, record, 3, &chars, &type, nullptr, nullptr, nullptr, nullptr,
                                        &nullable),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(chars, 5);
  EXPECT_EQ(UString(record), (UString{'c', 'o'}));
  EXPECT_EQ(nullable, SQL_NO_NULLS);
}

}  // namespace
