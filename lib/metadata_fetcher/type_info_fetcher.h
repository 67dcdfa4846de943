#pragma once
// SQLGetTypeInfo: every row is built at construction from the engine's type
// vocabulary, ordered by DATA_TYPE, and the columns are described in the ODBC 3
// layout (19 columns) or, for an ODBC 2 application, the ODBC 2 one (15).

#include <cstdint>
#include <string>
#include <vector>

#include "metadata_fetcher/metadata_fetcher.h"
#include "metadata_fetcher/metadata_utils.h"

class ConnectionSettings;
struct QueryContext;
class Statement;

namespace ombrel::query::syntax {
class TypeVocabulary;
}

class TypeInfoFetcher : public MetadataFetcher {
 public:
  // Only the requested type is read from `parameters`, here: nothing refers
  // to them later. HY004 "Invalid SQL data type" for a type ODBC does not
  // define.
  TypeInfoFetcher(const ConnectionSettings& settings, QueryContext& context, const MetadataParameters& parameters,
                  Statement& statement);

  // A row line: 19 NULL cells of the kinds of the ODBC 3 columns.
  static std::vector<ColumnW> PrepareSQLTypeInfoRowLine();

 private:
  void PrepareDataSourceResultSet(std::int16_t requested);
  void InitializeDataSourceMetadata();
  void FillDataTypeInformation(std::vector<ColumnW>& line, std::int16_t sql_type, const std::string& name);

  const ConnectionSettings& settings_;
};

// The fractional-second digits of a timestamp row's type (0 for other rows).
int DatetimeScaleForTypeInfoRow(const ombrel::query::syntax::TypeVocabulary& vocabulary, std::int16_t sql_type,
                                const std::string& name);
