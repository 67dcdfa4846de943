/*
 * Checks how column descriptions from a query result become the records of an IRD. Each test
 * builds descriptions, passes them to SetupIrdResultSetInformation and reads the fields back, on
 * the fixture's V3 engine unless it switches to V4. The policy argument decides where timestamp
 * precision comes from. A setup replaces the previous result completely, and a refused one leaves
 * the descriptor as if no result had been described, so reading its count raises HY007.
 */
#include "descriptor_fixture.h"

namespace {

// The name doubles as the label. The type_precision and type_scale members are not set here; the
// timestamp test fills them in itself.
ColumnDescription Column(const char* name, short sql_type, const char* type_name, int precision, int scale = 0) {
  ColumnDescription c;
  c.name = name;
  c.label = name;
  c.sql_type = sql_type;
  c.type_name = type_name;
  c.precision = precision;
  c.scale = scale;
  return c;
}

// Ignores the return code, so a field past the count is not reported as such. Refusals leave as
// SqlException, which lets StateOf wrap a call.
template <typename T>
T Field(Descriptor& d, short record, short field) {
  GetDescFieldRequest r{record, field, static_cast<void*>(nullptr)};
  d.GetDescField(r);
  return std::get<T>(r.value);
}

TEST_F(DescriptorTest, IrdOnTheTrinoEngine) {
  auto ird = Make(DESCRIPTOR_KIND_IRD);
  ColumnDescription integer = Column("i", SQL_INTEGER, "int", 10);
  ColumnDescription real = Column("r", SQL_REAL, "real", 0);
  std::vector<ColumnDescription> columns = {Column("s", SQL_VARCHAR, "varchar", 2147483647), integer,
                                            Column("v", SQL_VARCHAR, "varchar", 10), real,
                                            Column("a", SQL_VARCHAR, "array(integer)", 0)};
  ird->SetupIrdResultSetInformation(columns, DatetimeMetadataPolicy::TypeDefaults);
  EXPECT_EQ(Field<short>(*ird, 0, SQL_DESC_COUNT), 5);

  // A varchar with the maximum length 2147483647 is reported as "string" with length 255, not with
  // the length it came with.
  EXPECT_EQ(Field<std::string>(*ird, 1, SQL_DESC_TYPE_NAME), "string");
  EXPECT_EQ(Field<unsigned long>(*ird, 1, SQL_DESC_LENGTH), 255u);
  EXPECT_EQ(Field<short>(*ird, 1, SQL_DESC_PRECISION), 0);
  EXPECT_EQ(Field<std::string>(*ird, 1, SQL_DESC_LITERAL_PREFIX), "'");
  EXPECT_EQ(Field<short>(*ird, 1, SQL_DESC_UNSIGNED), 1);

  EXPECT_EQ(Field<std::string>(*ird, 2, SQL_DESC_TYPE_NAME), "integer");
  EXPECT_EQ(Field<short>(*ird, 2, SQL_DESC_PRECISION), 10);
  EXPECT_EQ(Field<unsigned long>(*ird, 2, SQL_DESC_LENGTH), 10u);
  // Ten digits and a sign.
  EXPECT_EQ(Field<long>(*ird, 2, SQL_DESC_DISPLAY_SIZE), 11);
  EXPECT_EQ(Field<short>(*ird, 2, SQL_DESC_UNSIGNED), 0);
  EXPECT_EQ(Field<int>(*ird, 2, SQL_DESC_NUM_PREC_RADIX), 10);

  EXPECT_EQ(Field<unsigned long>(*ird, 3, SQL_DESC_LENGTH), 10u);
  // Four bytes for each of the 10 characters.
  EXPECT_EQ(Field<long>(*ird, 3, SQL_DESC_OCTET_LENGTH), 40);

  EXPECT_EQ(Field<std::string>(*ird, 4, SQL_DESC_TYPE_NAME), "float");
  // The description gave precision 0; the record has 24 instead, counted in binary digits as the
  // radix of 2 says.
  EXPECT_EQ(Field<short>(*ird, 4, SQL_DESC_PRECISION), 24);
  EXPECT_EQ(Field<int>(*ird, 4, SQL_DESC_NUM_PREC_RADIX), 2);

  // The array arrives as SQL_VARCHAR with precision 0, and its length becomes 65535.
  EXPECT_EQ(Field<unsigned long>(*ird, 5, SQL_DESC_LENGTH), 65535u);
  EXPECT_EQ(Field<std::string>(*ird, 2, SQL_DESC_BASE_COLUMN_NAME), "i");

  // A second, narrower result resets the surplus records.
  ird->SetupIrdResultSetInformation({integer}, DatetimeMetadataPolicy::TypeDefaults);
  EXPECT_EQ(Field<short>(*ird, 0, SQL_DESC_COUNT), 1);
  // Read straight from the record because 3 is past the new count of 1. The "v" of the first
  // result must be gone.
  EXPECT_EQ(ird->GetRecord(3).GetAttribute<std::string>(SQL_DESC_NAME), "");
}

TEST_F(DescriptorTest, IrdWideCharacterTypes) {
  // With this setting on, both the type and the concise type turn into their wide forms. The octet
  // length is still 40, four bytes for each of 10 characters.
  settings.SetParameter("UseWCharForStringTypes", "1");
  auto ird = Make(DESCRIPTOR_KIND_IRD);
  ird->SetupIrdResultSetInformation({Column("v", SQL_VARCHAR, "varchar", 10), Column("c", SQL_CHAR, "char", 3)},
                                    DatetimeMetadataPolicy::TypeDefaults);
  EXPECT_EQ(Field<short>(*ird, 1, SQL_DESC_CONCISE_TYPE), SQL_WVARCHAR);
  EXPECT_EQ(Field<short>(*ird, 1, SQL_DESC_TYPE), SQL_WVARCHAR);
  EXPECT_EQ(Field<long>(*ird, 1, SQL_DESC_OCTET_LENGTH), 40);
  EXPECT_EQ(Field<short>(*ird, 2, SQL_DESC_CONCISE_TYPE), SQL_WCHAR);
}

TEST_F(DescriptorTest, IrdOnTheDuckDbEngineRefusesUnrepresentableDecimals) {
  settings.SetResolvedEngine(ombrel::engine::EngineVersion::V4);
  auto ird = Make(DESCRIPTOR_KIND_IRD);
  ColumnDescription ok = Column("d", SQL_DECIMAL, "DECIMAL(40,38)", 38, 38);
  ird->SetupIrdResultSetInformation({ok}, DatetimeMetadataPolicy::AsReported);
  // The engine's type name is kept as given, although its 40 differs from the column's precision
  // of 38.
  EXPECT_EQ(Field<std::string>(*ird, 1, SQL_DESC_TYPE_NAME), "DECIMAL(40,38)");
  EXPECT_EQ(Field<short>(*ird, 1, SQL_DESC_SCALE), 38);

  ColumnDescription bad = Column("d", SQL_DECIMAL, "decimal", 38, 39);
  try {
    // A valid column comes first, so the refusal happens with one column already accepted. Neither
    // that column nor the earlier result may remain, hence the count of 0.
    ird->SetupIrdResultSetInformation({ok, bad}, DatetimeMetadataPolicy::AsReported);
    FAIL() << "expected a refusal";
  } catch (const SqlException& e) {
    EXPECT_EQ(e.GetSqlState(), "HY000");
    EXPECT_STREQ(e.what(), "Result decimal scale is outside the supported range [-38,38].");
  }
  EXPECT_EQ(ird->GetDescCount(), 0);
  EXPECT_EQ(StateOf([&] { Field<short>(*ird, 0, SQL_DESC_COUNT); }), "HY007");

  // 40000 does not fit the short that holds the precision, so the decimal is refused. The same
  // number as a varchar length is accepted.
  ColumnDescription wide = Column("d", SQL_DECIMAL, "decimal", 40000, 2);
  EXPECT_EQ(StateOf([&] { ird->SetupIrdResultSetInformation({wide}, DatetimeMetadataPolicy::AsReported); }), "HY000");
  ColumnDescription long_text = Column("v", SQL_VARCHAR, "varchar", 40000);
  EXPECT_EQ(StateOf([&] { ird->SetupIrdResultSetInformation({long_text}, DatetimeMetadataPolicy::AsReported); }), "");
}

TEST_F(DescriptorTest, IrdTimestampPrecisionByPolicy) {
  auto ird = Make(DESCRIPTOR_KIND_IRD);
  ColumnDescription ts = Column("t", SQL_TYPE_TIMESTAMP, "timestamp", 0, 0);
  // The column's own precision and scale are 0 and the type's are 3, so the value read back tells
  // which pair the policy chose: TypeDefaults gives 3, AsReported gives 0.
  ts.type_precision = 3;
  ts.type_scale = 3;
  ird->SetupIrdResultSetInformation({ts}, DatetimeMetadataPolicy::TypeDefaults);
  EXPECT_EQ(Field<short>(*ird, 1, SQL_DESC_PRECISION), 3);
  EXPECT_EQ(Field<short>(*ird, 1, SQL_DESC_SCALE), 3);
  ird->SetupIrdResultSetInformation({ts}, DatetimeMetadataPolicy::AsReported);
  EXPECT_EQ(Field<short>(*ird, 1, SQL_DESC_PRECISION), 0);
  EXPECT_EQ(Field<short>(*ird, 1, SQL_DESC_SCALE), 0);
  // An empty result still marks the descriptor ready.
  ird->SetupIrdResultSetInformation({}, DatetimeMetadataPolicy::TypeDefaults);
  SQLRETURN rc;
  // A ready descriptor without columns answers SQL_NO_DATA, where one that was never set up raises
  // HY007.
  Get(*ird, 0, SQL_DESC_COUNT, &rc);
  EXPECT_EQ(rc, SQL_NO_DATA);
}

// A result wider than SQL_DESC_COUNT can hold is refused, and leaves no earlier
// result's description behind.
TEST_F(DescriptorTest, IrdRefusesMoreColumnsThanTheCountHolds) {
  auto ird = Make(DESCRIPTOR_KIND_IRD);
  // Sets up a valid result first, so that there is something the refusal could leave behind.
  ird->SetupIrdResultSetInformation({Column("i", SQL_INTEGER, "integer", 10)}, DatetimeMetadataPolicy::TypeDefaults);
  ASSERT_EQ(ird->GetDescCount(), 1);
  // One column more than 32767, the largest value of a short.
  std::vector<ColumnDescription> wide(32768, Column("i", SQL_INTEGER, "integer", 10));
  EXPECT_EQ(StateOf([&] { ird->SetupIrdResultSetInformation(wide, DatetimeMetadataPolicy::TypeDefaults); }),
            "HY000");
  EXPECT_EQ(ird->GetDescCount(), 0);
  EXPECT_EQ(ird->GetRecord(1).GetAttribute<std::string>(SQL_DESC_NAME), "");
  EXPECT_EQ(StateOf([&] { Field<short>(*ird, 0, SQL_DESC_COUNT); }), "HY007");
}

}  // namespace
