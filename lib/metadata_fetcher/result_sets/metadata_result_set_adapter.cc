/*
 * Feeds the rows of a catalog result set to the statement through the fetcher's typed cells.
 * Construction describes each column in the IRD and builds a cell of the same SQL type, so the
 * layout is settled before any row is read. After that, MoveToNextLine advances the result set and
 * ProccessCurrentLine copies the current row cell by cell, matching columns and cells by index.
 */
#include "metadata_fetcher/result_sets/metadata_result_set_adapter.h"

#include <sqlext.h>

#include <string>
#include <utility>

#include "connection_settings.h"
#include "conversion/delivery.h"
#include "logger.h"
#include "metadata_fetcher/metadata_fetcher.h"
#include "metadata_fetcher/metadata_utils.h"
#include "odbc_handles/descriptor.h"
#include "odbc_handles/statement_handle.h"
#include "shared_constants.h"

MetadataResultSetAdapter::MetadataResultSetAdapter(std::unique_ptr<IMetadataResultSet> result_set,
                                                   QueryContext& context, Statement& statement)
    : ResultSetFetcherBase(context, statement), result_set_(std::move(result_set)) {
  OMBREL_LOG_DEBUG("MetadataResultSetAdapter: Initializing from column definitions");
  InitializeFromColumnDefinitions();
}

// `wide` changes only the two text kinds; a value outside the enumeration is treated as Varchar.
SQLSMALLINT MetadataResultSetAdapter::ToSqlType(MetadataColumnType type, bool wide) {
  switch (type) {
    case MetadataColumnType::SmallInt:
      return SQL_SMALLINT;
    case MetadataColumnType::Integer:
      return SQL_INTEGER;
    case MetadataColumnType::Char:
      return wide ? SQL_WCHAR : SQL_CHAR;
    case MetadataColumnType::Varchar:
      break;
  }
  return wide ? SQL_WVARCHAR : SQL_VARCHAR;
}

void MetadataResultSetAdapter::InitializeFromColumnDefinitions() {
  const std::vector<ColumnDefinition>& definitions = result_set_->GetColumnDefinitions();
  const std::size_t n = definitions.size();
  Descriptor* ird = statement_->GetDescriptor(SQL_ATTR_IMP_ROW_DESC);
  // A layout without columns still replaces the description of an earlier result.
  ird->SetDescCount(n);
  ird->SetMetadataReady(true);
  if (n == 0) {
    result_set_exist_ = true;
    return;
  }
  // Read once at construction: the IRD types and the cells keep this choice for the life of the
  // result.
  const bool wide = statement_->GetConnectionSettings().GetAsBool("UseWCharForStringTypes");
  current_row_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const ColumnDefinition& definition = definitions[i];
    const SQLSMALLINT type = ToSqlType(definition.type, wide);
    long precision = 0;
    long display = 0;
    long octets = 0;
    if (definition.type == MetadataColumnType::SmallInt) {
      // Five digits plus a sign give display size 6, as in -32768; the INTEGER branch likewise has
      // ten digits and 11 characters, as in -2147483648.
      precision = 5, display = 6, octets = 2;
    } else if (definition.type == MetadataColumnType::Integer) {
      precision = 10, display = 11, octets = 4;
    } else {
      precision = definition.size > 0 ? definition.size : 256;
      display = precision;
      // Wide text is counted at four bytes per character: a size of 256 gives 1024 octets, against
      // 256 for narrow text.
      octets = wide ? 4L * precision : precision;
    }
    // Descriptor records count columns from 1, while the definitions and cells count from 0.
    SetupCatalogMetadataColumn(ird->GetDescriptorRecord(i + 1), definition.name, type,
                               definition.nullable ? SQL_NULLABLE : SQL_NO_NULLS, precision, display, octets);
    // The cell gets the type just written to the IRD, because AssignValue later stores into
    // whatever kind of data the cell was built for.
    BuildDataColumn(current_row_[i], type, false);
  }
  result_set_exist_ = true;
  OMBREL_LOG_INFO("MetadataResultSetAdapter: Initialized with", n, "columns");
}

bool MetadataResultSetAdapter::MoveToNextLine() { return result_set_->Next(); }

void MetadataResultSetAdapter::ProccessCurrentLine() {
  const std::size_t n = result_set_->GetColumnDefinitions().size();
  for (std::size_t i = 0; i < n && i < current_row_.size(); ++i) {
    AssignValue(current_row_[i], result_set_->GetValue(static_cast<int>(i)));
  }
}

// Dispatches on what the value holds, not on the column's declared type, so a result set must
// supply text for text columns and integers for the numeric ones.
void MetadataResultSetAdapter::AssignValue(ColumnW& cell, const MetadataValue& value) {
  if (const std::string* text = std::get_if<std::string>(&value)) {
    cell.has_value = true;
    AssignDataDirectly(cell, *text);
  } else if (const std::int32_t* number = std::get_if<std::int32_t>(&value)) {
    cell.has_value = true;
    AssignDataDirectly(cell, *number);
  } else {
    // The cell keeps the data of an earlier row, so has_value must be checked before reading it.
    cell.has_value = false;
  }
}
