#pragma once
// The row source of a catalog answer: a forward-only cursor with a constant
// column layout that hands out the current row one cell at a time. The
// statement wraps one in a MetadataResultSetAdapter to make it its fetcher.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

enum class MetadataColumnType : std::int32_t { Varchar = 0, SmallInt = 1, Integer = 2, Char = 3 };

struct ColumnDefinition {
  std::string name;
  MetadataColumnType type = MetadataColumnType::Varchar;
  bool nullable = true;
  // Characters of a text column; 0 or less stands for 256. Unused by the integer kinds.
  std::int32_t size = 0;
};

// NULL, text (UTF-8) or an integer (also for SMALLINT columns).
using MetadataValue = std::variant<std::monostate, std::string, std::int32_t>;

class IMetadataResultSet {
 public:
  virtual ~IMetadataResultSet() = default;
  // Moves to the next row: true while a row is current, false at the end and
  // on every later call.
  virtual bool Next() = 0;
  // Column `column` (0-based) of the current row; NULL for columns the result
  // set does not fill and beyond the layout.
  virtual MetadataValue GetValue(int column) const = 0;
  // The same layout for the whole life of the object.
  virtual const std::vector<ColumnDefinition>& GetColumnDefinitions() const = 0;
};

// The five columns every SQLTables answer has (TABLE_CAT .. REMARKS), with the
// ODBC 2 names when `odbc_version` is 2.
const std::vector<ColumnDefinition>& TablesColumnDefinitions(int odbc_version);
