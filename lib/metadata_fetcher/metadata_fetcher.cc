/*
 * Describes catalog results in the statement's row descriptor and hands out their rows from
 * memory. A fixed table gives each column id its name, SQL type, nullability and length;
 * InitializeMetadata looks up every id of a layout there, and SetupCatalogMetadataColumn derives
 * the remaining descriptor fields from the type. Rows arrive separately through SetRows, after
 * which MoveToNextLine and ProccessCurrentLine bring them one by one into current_row_.
 * ProccessCurrentLine dereferences the cursor, so it may run only after MoveToNextLine has
 * returned true.
 */
#include "metadata_fetcher/metadata_fetcher.h"

#include <sqlext.h>
#include <sqlucode.h>

#include <utility>

#include "connection_settings.h"
#include "logger.h"
#include "metadata_fetcher/metadata_utils.h"
#include "odbc_handles/descriptor.h"
#include "odbc_handles/statement_handle.h"
#include "shared_constants.h"

namespace {

namespace names = CATALOG_METADATA_COLUMN_NAMES;

constexpr std::int64_t kNullable = SQL_NULLABLE;
constexpr std::int64_t kNoNulls = SQL_NO_NULLS;

// The length stays 0 for numeric columns because InitializeMetadataColumn never reads it for them:
// the numeric flag sends them to fixed sizes chosen by SQL type.
CatalogColumnDefinition SmallInt(std::string_view name, std::int64_t nullable) {
  return {name, SQL_SMALLINT, nullable, 0, true};
}
CatalogColumnDefinition Integer(std::string_view name, std::int64_t nullable) {
  return {name, SQL_INTEGER, nullable, 0, true};
}
// With the numeric flag off, the length counts: it becomes the column length and display size, and
// the octet length is computed from it.
CatalogColumnDefinition Varchar(std::string_view name, std::int64_t nullable, std::uint64_t length) {
  return {name, SQL_VARCHAR, nullable, length, false};
}
CatalogColumnDefinition Char(std::string_view name, std::int64_t nullable, std::uint64_t length) {
  return {name, SQL_CHAR, nullable, length, false};
}

// Indexed by CATALOG_METADATA_COLUMNS.
const std::vector<CatalogColumnDefinition>& CatalogMetadataDefinitions() {
  // Built on the first call and shared afterwards. The position of an entry is its id, so a column
  // must be added at the same place here and in the enum: an entry inserted only here would shift
  // the description of every later column. DATA_TYPE, for instance, has the value 4 and must stay
  // the fifth entry.
  static const std::vector<CatalogColumnDefinition> definitions = {
      Varchar(names::TABLE_CAT, kNullable, 1024),
      Varchar(names::TABLE_SCHEM, kNullable, 256),
      Varchar(names::TABLE_NAME, kNoNulls, 1024),
      Varchar(names::COLUMN_NAME, kNoNulls, 1024),
      SmallInt(names::DATA_TYPE, kNoNulls),
      Varchar(names::TYPE_NAME, kNoNulls, 128),
      Integer(names::COLUMN_SIZE, kNullable),
      Integer(names::BUFFER_LENGTH, kNullable),
      SmallInt(names::DECIMAL_DIGITS, kNullable),
      Integer(names::NUM_PREC_RADIX, kNullable),
      SmallInt(names::NULLABLE, kNoNulls),
      Varchar(names::REMARKS, kNullable, 254),
      Varchar(names::COLUMN_DEF, kNullable, 4000),
      SmallInt(names::SQL_DATA_TYPE, kNoNulls),
      SmallInt(names::SQL_DATETIME_SUB, kNullable),
      Integer(names::CHAR_OCTET_LENGTH, kNullable),
      Integer(names::ORDINAL_POSITION, kNoNulls),
      Varchar(names::IS_NULLABLE, kNullable, 254),
      Varchar(names::TABLE_TYPE, kNullable, 32),
      Varchar(names::LITERAL_PREFIX, kNullable, 32),
      Varchar(names::LITERAL_SUFFIX, kNullable, 32),
      Varchar(names::CREATE_PARAMS, kNullable, 32),
      SmallInt(names::CASE_SENSITIVE, kNoNulls),
      SmallInt(names::SEARCHABLE, kNoNulls),
      SmallInt(names::UNSIGNED_ATTRIBUTE, kNullable),
      SmallInt(names::FIXED_PREC_SCALE, kNoNulls),
      SmallInt(names::AUTO_UNIQUE_VALUE, kNullable),
      Varchar(names::LOCAL_TYPE_NAME, kNullable, 128),
      SmallInt(names::MINIMUM_SCALE, kNullable),
      SmallInt(names::MAXIMUM_SCALE, kNullable),
      SmallInt(names::INTERVAL_PRECISION, kNullable),
      Varchar(names::TABLE_QUALIFIER, kNullable, 1024),
      Varchar(names::TABLE_OWNER, kNullable, 256),
      Integer(names::PRECISION, kNullable),
      Integer(names::LENGTH, kNullable),
      SmallInt(names::SCALE, kNullable),
      Integer(names::RADIX, kNullable),
      SmallInt(names::MONEY, kNoNulls),
      SmallInt(names::AUTO_INCREMENT, kNullable),
      SmallInt(names::NON_UNIQUE, kNullable),
      Varchar(names::INDEX_QUALIFIER, kNullable, 255),
      Varchar(names::INDEX_NAME, kNullable, 1024),
      SmallInt(names::TYPE, kNoNulls),
      Char(names::ASC_OR_DESC, kNullable, 1),
      Integer(names::CARDINALITY, kNullable),
      Integer(names::PAGES, kNullable),
      Varchar(names::FILTER_CONDITION, kNullable, 1024),
      Integer(names::SEQ_IN_INDEX, kNoNulls),
      Char(names::COLLATION, kNullable, 1),
      SmallInt(names::KEY_SEQ, kNoNulls),
      Varchar(names::PK_NAME, kNullable, 1024),
      Varchar(names::PKTABLE_CAT, kNullable, 1024),
      Varchar(names::PKTABLE_SCHEM, kNullable, 1024),
      Varchar(names::PKTABLE_NAME, kNoNulls, 1024),
      Varchar(names::PKCOLUMN_NAME, kNoNulls, 1024),
      Varchar(names::FKTABLE_CAT, kNullable, 1024),
      Varchar(names::FKTABLE_SCHEM, kNullable, 1024),
      Varchar(names::FKTABLE_NAME, kNoNulls, 1024),
      Varchar(names::FKCOLUMN_NAME, kNoNulls, 1024),
      SmallInt(names::UPDATE_RULE, kNullable),
      SmallInt(names::DELETE_RULE, kNullable),
      Varchar(names::FK_NAME, kNullable, 1024),
      SmallInt(names::DEFERRABILITY, kNullable),
      Varchar(names::PKTABLE_QUALIFIER, kNullable, 1024),
      Varchar(names::PKTABLE_OWNER, kNullable, 1024),
      Varchar(names::FKTABLE_QUALIFIER, kNullable, 1024),
      Varchar(names::FKTABLE_OWNER, kNullable, 1024),
      Varchar(names::GRANTOR, kNullable, 1024),
      Varchar(names::GRANTEE, kNoNulls, 1024),
      Varchar(names::PRIVILEGE, kNoNulls, 1024),
      Varchar(names::IS_GRANTABLE, kNullable, 1024),
      SmallInt(names::SCOPE, kNullable),
      SmallInt(names::PSEUDO_COLUMN, kNullable),
      Varchar(names::PROCEDURE_CAT, kNullable, 1024),
      Varchar(names::PROCEDURE_QUALIFIER, kNullable, 1024),
      Varchar(names::PROCEDURE_SCHEM, kNullable, 1024),
      Varchar(names::PROCEDURE_OWNER, kNullable, 1024),
      Varchar(names::PROCEDURE_NAME, kNoNulls, 1024),
      SmallInt(names::COLUMN_TYPE, kNoNulls),
      Integer(names::NUM_INPUT_PARAMS, kNullable),
      Integer(names::NUM_OUTPUT_PARAMS, kNullable),
      Integer(names::NUM_RESULT_SETS, kNullable),
      SmallInt(names::PROCEDURE_TYPE, kNullable),
  };
  return definitions;
}

}  // namespace

// The bounds check of at() turns an id outside the table into std::out_of_range, COUNT included.
// The returned reference stays valid because the table is static.
const CatalogColumnDefinition& CatalogColumn(CATALOG_METADATA_COLUMNS id) {
  return CatalogMetadataDefinitions().at(static_cast<std::size_t>(id));
}

// The sizes come from the caller as they are; radix, sign, literal quotes, type name and the two
// type codes follow from sql_type; the rest is fixed for a read-only column. An SQL_INTEGER column
// with sizes 10, 11 and 4 ends up with precision 10, radix 10 and signed.
void SetupCatalogMetadataColumn(DescriptorRecord& record, const std::string& name, std::int16_t sql_type,
                                std::int64_t nullable, std::int64_t length, std::int64_t display_size,
                                std::int64_t octet_length) {
  OMBREL_LOG_TRACE("Setting up catalog metadata column:", name, "with SQL type:", sql_type);
  std::int16_t desc_type = sql_type;
  // The descriptor keeps a verbose type beside the concise one. SQL_TYPE_DATE stays the concise
  // type, while the verbose type becomes SQL_DATETIME and the interval code SQL_CODE_DATE tells it
  // from time and timestamp.
  switch (sql_type) {
    case SQL_DATE:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIME:
      desc_type = SQL_DATETIME;
      break;
    default:
      break;
  }
  const bool character = IsCharacterSqlType(sql_type);
  // The same two types form the VarBinary class of ClassOf, so the descriptor and the
  // SetLiteralPrefix and SetLiteralSuffix cells draw on the same constants.
  const bool varbinary = sql_type == SQL_VARBINARY || sql_type == SQL_LONGVARBINARY;
  int radix = 0;
  bool is_signed = false;
  // Radix 2 means that precision counts bits, radix 10 that it counts decimal digits. Types that
  // match neither group keep radix 0 and are reported as unsigned further down.
  switch (desc_type) {
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      radix = 2;
      is_signed = true;
      break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIGINT:
    case SQL_TINYINT:
      radix = 10;
      is_signed = true;
      break;
    default:
      break;
  }
  record.SetAttribute(SQL_DESC_CATALOG_NAME, std::string());
  record.SetAttribute(SQL_DESC_TABLE_NAME, std::string());
  record.SetAttribute(SQL_DESC_SCHEMA_NAME, std::string());
  record.SetAttribute(SQL_DESC_NAME, name);
  record.SetAttribute(SQL_DESC_LABEL, name);
  // The cast needs a length of at most 32767; the longest column in the table, 4000, fits.
  record.SetAttribute(SQL_DESC_PRECISION, static_cast<short>(length));
  record.SetAttribute(SQL_DESC_LENGTH, static_cast<unsigned long>(length));
  record.SetAttribute(SQL_DESC_DISPLAY_SIZE, static_cast<long>(display_size));
  record.SetAttribute(SQL_DESC_OCTET_LENGTH, static_cast<long>(octet_length));
  record.SetAttribute(SQL_DESC_CONCISE_TYPE, static_cast<short>(sql_type));
  record.SetAttribute(SQL_DESC_TYPE, static_cast<short>(desc_type));
  record.SetAttribute(SQL_DESC_DATETIME_INTERVAL_CODE, static_cast<short>(GetDateTimeSubCode(sql_type)));
  record.SetAttribute(SQL_DESC_NULLABLE, static_cast<short>(nullable));
  record.SetAttribute(SQL_DESC_LITERAL_PREFIX,
                      character ? LITERAL_CHAR_PREFIX : (varbinary ? LITERAL_VARBINARY_PREFIX : EMPTY_PREFIX));
  record.SetAttribute(SQL_DESC_LITERAL_SUFFIX,
                      character ? LITERAL_CHAR_SUFFIX : (varbinary ? LITERAL_VARBINARY_SUFFIX : EMPTY_SUFFIX));
  record.SetAttribute(SQL_DESC_TYPE_NAME, GetSqlTypeName(sql_type));
  record.SetAttribute(SQL_DESC_SCALE, short{0});
  record.SetAttribute(SQL_DESC_NUM_PREC_RADIX, radix);
  record.SetAttribute(SQL_DESC_UNSIGNED, static_cast<short>(is_signed ? SQL_FALSE : SQL_TRUE));
  record.SetAttribute(SQL_DESC_CASE_SENSITIVE, 0);
  record.SetAttribute(SQL_DESC_SEARCHABLE, short{SQL_PRED_NONE});
  record.SetAttribute(SQL_DESC_UPDATABLE, short{SQL_ATTR_READONLY});
  record.SetAttribute(SQL_DESC_UNNAMED, short{SQL_NAMED});
  record.SetAttribute(SQL_DESC_AUTO_UNIQUE_VALUE, 0);
  record.SetAttribute(SQL_DESC_FIXED_PREC_SCALE, short{0});
}

// The cursor is taken after the move because assigning to rows_ invalidates iterators into its old
// contents. With no rows, begin equals end and the first MoveToNextLine returns false.
void MetadataFetcher::SetRows(std::vector<Row> rows) {
  rows_ = std::move(rows);
  position_ = rows_.begin();
  moved_ = false;
}

// With two rows the calls return true, true, false. Once at the end the cursor is not advanced
// again, so further calls keep returning false.
bool MetadataFetcher::MoveToNextLine() {
  // The first call stays on the first row.
  if (moved_ && position_ != rows_.end()) ++position_;
  moved_ = true;
  return position_ != rows_.end();
}

// The cells are moved, not copied, so a row can be delivered only once. current_row_ also takes
// over the row's width, so each row needs one cell per layout column.
void MetadataFetcher::ProccessCurrentLine() {
  current_row_ = std::move(*position_);
  position_->clear();
}

// An id outside the enum is logged and its record left untouched, so one bad layout entry does not
// stop the other columns from being described.
void MetadataFetcher::InitializeMetadataColumn(DescriptorRecord& record, CATALOG_METADATA_COLUMNS id) {
  // Comparing as unsigned rejects negative ids with the same test: -1 becomes 4294967295. Without
  // the check CatalogColumn would throw.
  if (static_cast<std::uint32_t>(id) >= static_cast<std::uint32_t>(CATALOG_METADATA_COLUMNS::COUNT)) {
    OMBREL_LOG_ERROR("Unknown metadata column ID encountered during initialization");
    return;
  }
  const CatalogColumnDefinition& definition = CatalogColumn(id);
  if (definition.numeric) {
    // The three sizes are digits, digits plus a sign, and bytes. The longest SQL_SMALLINT text is
    // -32768, 6 characters, and the longest SQL_INTEGER text is -2147483648, 11 characters.
    if (definition.sql_type == SQL_SMALLINT) {
      SetupCatalogMetadataColumn(record, std::string(definition.name), definition.sql_type, definition.nullable, 5, 6, 2);
    } else {
      SetupCatalogMetadataColumn(record, std::string(definition.name), definition.sql_type, definition.nullable, 10, 11, 4);
    }
    return;
  }
  const bool wide = statement_->GetConnectionSettings().GetAsBool("UseWCharForStringTypes");
  const auto length = static_cast<std::int64_t>(definition.length);
  // Going wide changes the type and the octet length, while length and display size still count
  // characters: a 1024 character SQL_VARCHAR becomes SQL_WVARCHAR with 4096 octets.
  SetupCatalogMetadataColumn(record, std::string(definition.name),
                             wide ? WideCharacterSqlType(definition.sql_type) : definition.sql_type,
                             definition.nullable, length, length, wide ? 4 * length : length);
}

// The layout must hold at least count ids. Exceptions are logged and passed on, and
// result_set_exist_ is set last, so a failed call does not announce a result.
void MetadataFetcher::InitializeMetadata(const CATALOG_METADATA_COLUMNS* layout, std::size_t count) {
  OMBREL_LOG_DEBUG("Initializing metadata with", count, "columns");
  try {
    Descriptor* ird = statement_->GetDescriptor(SQL_ATTR_IMP_ROW_DESC);
    ird->SetDescCount(count);
    ird->SetMetadataReady(true);
    // Descriptor records count from 1, since ODBC keeps record 0 for the bookmark; layout[0]
    // therefore describes record 1.
    for (std::size_t i = 0; i < count; ++i) InitializeMetadataColumn(ird->GetDescriptorRecord(i + 1), layout[i]);
    current_row_.resize(count);
    result_set_exist_ = true;
  } catch (const std::exception& e) {
    OMBREL_LOG_ERROR("Failed to initialize metadata:", e.what());
    throw;
  } catch (...) {
    OMBREL_LOG_ERROR("Unknown error occurred during metadata initialization");
    throw;
  }
  OMBREL_LOG_INFO("Metadata initialization completed successfully with", count, "columns");
}
