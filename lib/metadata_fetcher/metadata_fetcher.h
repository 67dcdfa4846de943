#pragma once
// A row source over rows held in memory: the code that builds the rows fills
// them and calls SetRows; the cursor then visits them once, front to back,
// moving each row's cells into the current row. InitializeMetadata describes
// the result in the statement's IRD from the fixed catalog column definitions.

#include <sql.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/column.h"
#include "result_set_fetcher/result_set_fetcher_base.h"

class DescriptorRecord;

// Every column a catalog result can have.
enum class CATALOG_METADATA_COLUMNS : std::int32_t {
  TABLE_CAT, TABLE_SCHEM, TABLE_NAME, COLUMN_NAME, DATA_TYPE, TYPE_NAME, COLUMN_SIZE, BUFFER_LENGTH,
  DECIMAL_DIGITS, NUM_PREC_RADIX, NULLABLE, REMARKS, COLUMN_DEF, SQL_DATA_TYPE, SQL_DATETIME_SUB,
  CHAR_OCTET_LENGTH, ORDINAL_POSITION, IS_NULLABLE, TABLE_TYPE, LITERAL_PREFIX, LITERAL_SUFFIX, CREATE_PARAMS,
  CASE_SENSITIVE, SEARCHABLE, UNSIGNED_ATTRIBUTE, FIXED_PREC_SCALE, AUTO_UNIQUE_VALUE, LOCAL_TYPE_NAME,
  MINIMUM_SCALE, MAXIMUM_SCALE, INTERVAL_PRECISION, TABLE_QUALIFIER, TABLE_OWNER, PRECISION, LENGTH, SCALE,
  RADIX, MONEY, AUTO_INCREMENT, NON_UNIQUE, INDEX_QUALIFIER, INDEX_NAME, TYPE, ASC_OR_DESC, CARDINALITY, PAGES,
  FILTER_CONDITION, SEQ_IN_INDEX, COLLATION, KEY_SEQ, PK_NAME, PKTABLE_CAT, PKTABLE_SCHEM, PKTABLE_NAME,
  PKCOLUMN_NAME, FKTABLE_CAT, FKTABLE_SCHEM, FKTABLE_NAME, FKCOLUMN_NAME, UPDATE_RULE, DELETE_RULE, FK_NAME,
  DEFERRABILITY, PKTABLE_QUALIFIER, PKTABLE_OWNER, FKTABLE_QUALIFIER, FKTABLE_OWNER, GRANTOR, GRANTEE, PRIVILEGE,
  IS_GRANTABLE, SCOPE, PSEUDO_COLUMN, PROCEDURE_CAT, PROCEDURE_QUALIFIER, PROCEDURE_SCHEM, PROCEDURE_OWNER,
  PROCEDURE_NAME, COLUMN_TYPE, NUM_INPUT_PARAMS, NUM_OUTPUT_PARAMS, NUM_RESULT_SETS, PROCEDURE_TYPE,
  COUNT  // not a column
};

// One catalog column: its name, SQL type (SQL_VARCHAR, SQL_CHAR, SQL_SMALLINT or
// SQL_INTEGER), nullability, and the length in characters of a text column.
struct CatalogColumnDefinition {
  // A name constant of CATALOG_METADATA_COLUMN_NAMES (a string or a constant text).
  std::string_view name;
  std::int16_t sql_type;
  std::int64_t nullable;
  std::uint64_t length;
  bool numeric;
};

const CatalogColumnDefinition& CatalogColumn(CATALOG_METADATA_COLUMNS id);

// Writes the description of one catalog result column into an IRD record.
void SetupCatalogMetadataColumn(DescriptorRecord& record, const std::string& name, std::int16_t sql_type,
                                std::int64_t nullable, std::int64_t length, std::int64_t display_size,
                                std::int64_t octet_length);

class MetadataFetcher : public ResultSetFetcherBase {
 public:
  using Row = std::vector<ColumnW>;

  using ResultSetFetcherBase::ResultSetFetcherBase;

  // Makes `rows` the result, the cursor before its first row.
  void SetRows(std::vector<Row> rows);

 protected:
  bool MoveToNextLine() override;
  void ProccessCurrentLine() override;

  // Describes the result's columns in the statement's IRD, one per layout
  // entry, sizes the current row and marks the result as present. Text
  // columns become wide under UseWCharForStringTypes.
  template <std::size_t N>
  void InitializeMetadata(const std::array<CATALOG_METADATA_COLUMNS, N>& layout) {
    InitializeMetadata(layout.data(), N);
  }
  void InitializeMetadataColumn(DescriptorRecord& record, CATALOG_METADATA_COLUMNS id);

 private:
  void InitializeMetadata(const CATALOG_METADATA_COLUMNS* layout, std::size_t count);

  std::vector<Row> rows_;
  std::vector<Row>::iterator position_ = rows_.end();
  bool moved_ = false;
};
