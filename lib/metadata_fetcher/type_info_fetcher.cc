#include "metadata_fetcher/type_info_fetcher.h"

#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "connection_settings.h"
#include "conversion/delivery.h"
#include "engine/engine_profile.h"
#include "logger.h"
#include "odbc_handles/statement_handle.h"
#include "query/syntax/type_vocabulary.h"
#include "sql_exception.h"

namespace {

constexpr const char* ODBC_INVALID_SQL_TYPE_MESSAGE_ = "Invalid SQL data type";
constexpr const char* ODBC_INVALID_SQL_TYPE_ = "HY004";

bool IsValidRequestedType(std::int16_t type) {
  return type == SQL_ALL_TYPES || (type >= 1 && type <= 12) || (type >= 91 && type <= 93) ||
         (type >= 101 && type <= 113) || (type >= -11 && type <= -1);
}

bool IsDatetimeType(std::int16_t type) {
  return type == SQL_TIME || type == SQL_TIMESTAMP || type == SQL_TYPE_DATE || type == SQL_TYPE_TIME ||
         type == SQL_TYPE_TIMESTAMP;
}

template <typename T>
void Set(ColumnW& cell, const T& value) {
  cell.has_value = true;
  AssignDataDirectly(cell, value);
}

}  // namespace

int DatetimeScaleForTypeInfoRow(const ombrel::query::syntax::TypeVocabulary& vocabulary, std::int16_t sql_type,
                                const std::string& name) {
  if (sql_type != SQL_TYPE_TIMESTAMP && sql_type != SQL_TIMESTAMP) return 0;
  return static_cast<int>(vocabulary.MapSqlType(name).scale);
}

TypeInfoFetcher::TypeInfoFetcher(const ConnectionSettings& settings, QueryContext& context,
                                 const MetadataParameters& parameters, Statement& statement)
    : MetadataFetcher(context, statement), settings_(settings) {
  OMBREL_LOG_DEBUG("Initializing TypeInfoFetcher");
  try {
    PrepareDataSourceResultSet(parameters.data_type);
    InitializeDataSourceMetadata();
  } catch (const std::exception& e) {
    OMBREL_LOG_ERROR("Failed to initialize TypeInfoFetcher:", e.what());
    throw;
  } catch (...) {
    OMBREL_LOG_ERROR("Unknown error occurred during TypeInfoFetcher initialization");
    throw;
  }
  OMBREL_LOG_INFO("TypeInfoFetcher initialization completed successfully");
}

std::vector<ColumnW> TypeInfoFetcher::PrepareSQLTypeInfoRowLine() {
  std::vector<ColumnW> line(19);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const std::size_t cell = i + 1;
    SQLSMALLINT kind = SQL_SMALLINT;
    if (cell == 1 || cell == 4 || cell == 5 || cell == 6 || cell == 13) {
      kind = SQL_CHAR;
    } else if (cell == 3 || cell == 18) {
      kind = SQL_INTEGER;
    }
    BuildDataColumn(line[i], kind, false);
    line[i].has_value = false;
  }
  return line;
}

void TypeInfoFetcher::PrepareDataSourceResultSet(std::int16_t requested) {
  OMBREL_LOG_DEBUG("Preparing TypeInfo result set for SQL data type:", requested);
  if (!IsValidRequestedType(requested)) OMBREL_THROW(ODBC_INVALID_SQL_TYPE_MESSAGE_, ODBC_INVALID_SQL_TYPE_, SQL_ERROR);
  std::vector<ColumnW> line = PrepareSQLTypeInfoRowLine();
  const std::vector<std::pair<std::int16_t, std::string>> advertised =
      settings_.GetEngineProfile().vocabulary->AdvertisedRows();
  std::vector<std::pair<std::int16_t, Row>> rows;
  for (const auto& [sql_type, name] : advertised) {
    if (requested != SQL_ALL_TYPES && requested != sql_type) continue;
    FillDataTypeInformation(line, sql_type, name);
    rows.emplace_back(sql_type, line);
  }
  // ODBC orders the rows by DATA_TYPE; a type's rows keep the vocabulary's order.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Row> ordered;
  ordered.reserve(rows.size());
  for (auto& row : rows) ordered.push_back(std::move(row.second));
  OMBREL_LOG_INFO("TypeInfo result set prepared with", ordered.size(), "type entries");
  SetRows(std::move(ordered));
  OMBREL_LOG_TRACE("TypeInfo result set preparation completed");
}

void TypeInfoFetcher::InitializeDataSourceMetadata() {
  using C = CATALOG_METADATA_COLUMNS;
  const std::uint64_t version = statement_->GetOdbcVersion();
  OMBREL_LOG_DEBUG("Initializing TypeInfo metadata columns for ODBC version:", version);
  if (version == SQL_OV_ODBC2) {
    static constexpr std::array<C, 15> column_ids_v2 = {
        C::TYPE_NAME,     C::DATA_TYPE,      C::PRECISION,       C::LITERAL_PREFIX, C::LITERAL_SUFFIX,
        C::CREATE_PARAMS, C::NULLABLE,       C::CASE_SENSITIVE,  C::SEARCHABLE,     C::UNSIGNED_ATTRIBUTE,
        C::MONEY,         C::AUTO_INCREMENT, C::LOCAL_TYPE_NAME, C::MINIMUM_SCALE,  C::MAXIMUM_SCALE};
    OMBREL_LOG_DEBUG("Using SQL_OV_ODBC2 column layout with", 15, "columns");
    // The rows keep all 19 cells; only the first 15 are described.
    InitializeMetadata(column_ids_v2);
  } else {
    static constexpr std::array<C, 19> column_ids_v3 = {
        C::TYPE_NAME,        C::DATA_TYPE,         C::COLUMN_SIZE,     C::LITERAL_PREFIX,    C::LITERAL_SUFFIX,
        C::CREATE_PARAMS,    C::NULLABLE,          C::CASE_SENSITIVE,  C::SEARCHABLE,        C::UNSIGNED_ATTRIBUTE,
        C::FIXED_PREC_SCALE, C::AUTO_UNIQUE_VALUE, C::LOCAL_TYPE_NAME, C::MINIMUM_SCALE,     C::MAXIMUM_SCALE,
        C::SQL_DATA_TYPE,    C::SQL_DATETIME_SUB,  C::NUM_PREC_RADIX,  C::INTERVAL_PRECISION};
    OMBREL_LOG_DEBUG("Using", version, "column layout with", 19, "columns");
    InitializeMetadata(column_ids_v3);
  }
  OMBREL_LOG_TRACE("TypeInfo metadata initialization completed");
}

void TypeInfoFetcher::FillDataTypeInformation(std::vector<ColumnW>& line, std::int16_t sql_type,
                                              const std::string& name) {
  const int string_length = settings_.GetAsInteger("StringColumnLength");
  const int complex_length = settings_.GetAsInteger("ComplexTypeColumnLength");
  const int binary_length = settings_.GetAsInteger("BinaryColumnLength");
  const int column_size = GetMaximumTypeSize(sql_type, name, string_length, complex_length, binary_length);
  const std::int16_t sql_data_type = IsDatetimeType(sql_type) ? static_cast<std::int16_t>(SQL_DATETIME) : sql_type;
  const bool character = IsCharacterSqlType(sql_type);
  const int scale = DatetimeScaleForTypeInfoRow(*settings_.GetEngineProfile().vocabulary, sql_type, name);

  Set(line[0], name);
  Set(line[1], sql_type);
  Set(line[2], column_size);
  SetLiteralPrefix(line[3], sql_type);
  SetLiteralSuffix(line[4], sql_type);
  SetCreateParams(line[5], sql_type);
  Set(line[6], static_cast<std::int16_t>(SQL_NULLABLE));
  Set(line[7], static_cast<std::int16_t>(character ? SQL_TRUE : SQL_FALSE));
  Set(line[8], static_cast<std::int16_t>(character ? SQL_SEARCHABLE : SQL_PRED_BASIC));
  SetUnsignedAttribute(line[9], sql_type);
  Set(line[10], static_cast<std::int16_t>(SQL_FALSE));
  line[11].has_value = false;  // AUTO_UNIQUE_VALUE
  Set(line[12], name);
  SetMinimumScale(line[13], sql_type, scale);
  SetMaximumScale(line[14], sql_type, scale);
  Set(line[15], sql_data_type);
  SetDateTimeSub(line[16], sql_type, sql_data_type);
  SetNumPrecRadix(line[17], sql_type);
  line[18].has_value = false;  // INTERVAL_PRECISION
}
