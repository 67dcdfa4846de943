#include "engine/engine_profile.h"

#include <sql.h>

#include "connection_settings.h"
#include "query/syntax/duckdb_type_vocabulary.h"
#include "query/syntax/type_vocabulary.h"
#include "sql_exception.h"

namespace ombrel::engine {

namespace {
const ombrel::query::syntax::TrinoTypeVocabulary kTrinoTypes;
const ombrel::query::syntax::DuckDbTypeVocabulary kDuckDbTypeVocabulary;
}  // namespace

const EngineProfile& ProfileFor(EngineVersion version) {
  static const EngineProfile kV3{EngineVersion::V3, &kTrinoTypes, "Ombrel engine version 3"};
  static const EngineProfile kV4{EngineVersion::V4, &kDuckDbTypeVocabulary, "DuckDB"};
  switch (version) {
    case EngineVersion::V3:
      return kV3;
    case EngineVersion::V4:
      return kV4;
  }
  ThrowUnhandledEngineVersion("profile selection");
}

bool EngineProfile::declared_text_reports_wide_octets() const {
  switch (version) {
    case EngineVersion::V3:
      return true;
    case EngineVersion::V4:
      return false;
  }
  ThrowUnhandledEngineVersion("declared-length octet length");
}

void ThrowUnhandledEngineVersion(const std::string& context) {
  throw SqlException("Unhandled engine version in " + context + ".", "HY000", SQL_ERROR, 0);
}

}  // namespace ombrel::engine

const ombrel::engine::EngineProfile& ConnectionSettings::GetEngineProfile() const {
  return ombrel::engine::ProfileFor(GetResolvedEngine());
}
