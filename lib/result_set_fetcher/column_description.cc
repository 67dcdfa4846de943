// The service's column records described in the engine's vocabulary. A unit of
// its own: the Arrow result path describes its columns with it too, and must
// not bring the statement and the fetch loop along.
#include <sqlext.h>

#include "query/syntax/type_vocabulary.h"
#include "result_set_fetcher/result_set_fetcher_base.h"

std::vector<ColumnDescription> DescribeGqrColumns(const std::vector<ServiceColumnInfo>& infos,
                                                  const ombrel::query::syntax::TypeVocabulary& vocabulary) {
  std::vector<ColumnDescription> columns;
  columns.reserve(infos.size());
  for (const ServiceColumnInfo& info : infos) {
    const ombrel::query::syntax::SqlTypeMapping m = vocabulary.MapSqlType(info.type);
    ColumnDescription column;
    column.name = info.name;
    column.label = info.label;
    column.catalog_name = info.catalog_name;
    column.schema_name = info.schema_name;
    column.table_name = info.table_name;
    column.sql_type = m.sql_type;
    column.type_name = info.type;
    column.precision = info.precision;
    column.scale = info.scale;
    column.case_sensitive = info.case_sensitive ? 1 : 0;
    column.nullable = info.nullable == "NOT_NULL" ? SQL_NO_NULLS : info.nullable == "NULLABLE" ? SQL_NULLABLE
                                                                                              : SQL_NULLABLE_UNKNOWN;
    column.type_precision = m.declared_precision ? *m.declared_precision : m.precision;
    column.type_scale = m.scale;
    column.type_length = static_cast<std::int64_t>(m.column_size);
    column.is_signed = m.is_signed;
    column.zoned_timestamp = m.zoned_timestamp;
    columns.push_back(std::move(column));
  }
  return columns;
}
