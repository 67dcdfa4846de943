#include "metadata_fetcher/result_sets/metadata_result_set_adapter.h"

#include <sqlext.h>

#include <string>
#include <utility>

#include "connection_settings.h"
#include "conversion/delivery.h"
#include "logger.h"
#include "metadata_fetcher/metadata_utils.h"
#include "odbc_handles/descriptor.h"
#include "odbc_handles/statement_handle.h"
#include "shared_constants.h"

namespace {

bool IsTextKind(MetadataColumnType type) {
  return type != MetadataColumnType::SmallInt && type != MetadataColumnType::Integer;
}

}  // namespace

MetadataResultSetAdapter::MetadataResultSetAdapter(std::unique_ptr<IMetadataResultSet> result_set,
                                                   QueryContext& context, Statement& statement)
    : ResultSetFetcherBase(context, statement), result_set_(std::move(result_set)) {
  OMBREL_LOG_DEBUG("MetadataResultSetAdapter: Initializing from column definitions");
  InitializeFromColumnDefinitions();
}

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
  const bool wide = statement_->GetConnectionSettings().GetAsBool("UseWCharForStringTypes");
  current_row_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const ColumnDefinition& definition = definitions[i];
    const SQLSMALLINT type = ToSqlType(definition.type, wide);
    const bool text = IsTextKind(definition.type);
    short precision = 0;
    long display = 0;
    long octets = 0;
    if (definition.type == MetadataColumnType::SmallInt) {
      precision = 5, display = 6, octets = 2;
    } else if (definition.type == MetadataColumnType::Integer) {
      precision = 10, display = 11, octets = 4;
    } else {
      precision = static_cast<short>(definition.size > 0 ? definition.size : 256);
      display = precision;
      octets = wide ? 4L * precision : precision;
    }
    DescriptorRecord& record = ird->GetDescriptorRecord(i + 1);
    record.SetAttribute(SQL_DESC_CATALOG_NAME, std::string());
    record.SetAttribute(SQL_DESC_TABLE_NAME, std::string());
    record.SetAttribute(SQL_DESC_SCHEMA_NAME, std::string());
    record.SetAttribute(SQL_DESC_NAME, definition.name);
    record.SetAttribute(SQL_DESC_LABEL, definition.name);
    record.SetAttribute(SQL_DESC_CONCISE_TYPE, static_cast<short>(type));
    record.SetAttribute(SQL_DESC_TYPE, static_cast<short>(type));
    record.SetAttribute(SQL_DESC_NULLABLE, static_cast<short>(definition.nullable ? SQL_NULLABLE : SQL_NO_NULLS));
    record.SetAttribute(SQL_DESC_PRECISION, precision);
    record.SetAttribute(SQL_DESC_LENGTH, static_cast<unsigned long>(precision));
    record.SetAttribute(SQL_DESC_DISPLAY_SIZE, display);
    record.SetAttribute(SQL_DESC_OCTET_LENGTH, octets);
    record.SetAttribute(SQL_DESC_DATETIME_INTERVAL_CODE, static_cast<short>(GetDateTimeSubCode(type)));
    record.SetAttribute(SQL_DESC_LITERAL_PREFIX, text ? LITERAL_CHAR_PREFIX : EMPTY_PREFIX);
    record.SetAttribute(SQL_DESC_LITERAL_SUFFIX, text ? LITERAL_CHAR_SUFFIX : EMPTY_SUFFIX);
    record.SetAttribute(SQL_DESC_TYPE_NAME, GetSqlTypeName(type));
    record.SetAttribute(SQL_DESC_SCALE, short{0});
    record.SetAttribute(SQL_DESC_NUM_PREC_RADIX, text ? 0 : 10);
    record.SetAttribute(SQL_DESC_UNSIGNED, static_cast<short>(text ? SQL_TRUE : SQL_FALSE));
    record.SetAttribute(SQL_DESC_CASE_SENSITIVE, 0);
    record.SetAttribute(SQL_DESC_SEARCHABLE, short{SQL_PRED_NONE});
    record.SetAttribute(SQL_DESC_UPDATABLE, short{SQL_ATTR_READONLY});
    record.SetAttribute(SQL_DESC_UNNAMED, short{SQL_NAMED});
    record.SetAttribute(SQL_DESC_AUTO_UNIQUE_VALUE, 0);
    record.SetAttribute(SQL_DESC_FIXED_PREC_SCALE, short{0});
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

void MetadataResultSetAdapter::AssignValue(ColumnW& cell, const MetadataValue& value) {
  if (const std::string* text = std::get_if<std::string>(&value)) {
    cell.has_value = true;
    AssignDataDirectly(cell, *text);
  } else if (const std::int32_t* number = std::get_if<std::int32_t>(&value)) {
    cell.has_value = true;
    AssignDataDirectly(cell, *number);
  } else {
    cell.has_value = false;
  }
}
