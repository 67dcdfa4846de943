#include "engine/engine_profile.h"

#include <sql.h>

#include "connection_settings.h"
#include "engine/result_transport.h"
#include "metadata_fetcher/drevo_catalog_types.h"
#include "metadata_fetcher/info_values.h"
#include "query/syntax/sql_dialect.h"
#include "sql_exception.h"

namespace ombrel::engine {

namespace {

constexpr ResultRenderPolicy kV3ResultRenderPolicy{3,    false, true, false, BinaryTextForm::SpacedHexPairs,
                                                   BinaryTextForm::SpacedHexPairs, true, false};
constexpr ResultRenderPolicy kV4ResultRenderPolicy{6,    true, true, true, BinaryTextForm::DuckDbBlobEscapes,
                                                   BinaryTextForm::WktGeometry, false, true};

}  // namespace

const EngineProfile& ProfileFor(EngineVersion version) {
  static const ombrel::query::syntax::TrinoDialect kTrinoSql;
  static const ombrel::query::syntax::TrinoTypeVocabulary kTrinoTypes;
  static const ombrel::metadata::TrinoInfoValues kTrinoInfo{};
  static const EngineProfile kV3{EngineVersion::V3,
                                 &kTrinoSql,
                                 &kTrinoTypes,
                                 &ombrel::metadata::DrevoCatalogTypesInstance(),
                                 &kTrinoInfo,
                                 &kV3ResultRenderPolicy,
                                 &kV3ResultRouteTable,
                                 std::string_view(),
                                 "Ombrel engine version 3"};
  static const ombrel::query::syntax::DuckDbDialect kDuckDbSql;
  static const ombrel::query::syntax::DuckDbTypeVocabulary kDuckDbTypeVocabulary;
  static const ombrel::metadata::DuckDbInfoValues kDuckDbInfo(kDuckDbSql.words(), kDuckDbTypeVocabulary);
  static const EngineProfile kV4{EngineVersion::V4,
                                 &kDuckDbSql,
                                 &kDuckDbTypeVocabulary,
                                 &ombrel::metadata::DrevoCatalogTypesInstance(),
                                 &kDuckDbInfo,
                                 &kV4ResultRenderPolicy,
                                 &kV4ResultRouteTable,
                                 kV4PreflightCommentPrefix,
                                 "DuckDB"};
  switch (version) {
    case EngineVersion::V3:
      return kV3;
    case EngineVersion::V4:
      return kV4;
  }
  ThrowUnhandledEngineVersion("profile selection");
}

std::optional<EngineVersion> EngineFromVersionString(std::string_view text) {
  if (text == ProfileFor(EngineVersion::V3).name) return EngineVersion::V3;
  if (text == ProfileFor(EngineVersion::V4).name) return EngineVersion::V4;
  return std::nullopt;
}

EngineVersion RequireEngineByVersionString(std::string_view text, std::string_view source) {
  if (const std::optional<EngineVersion> engine = EngineFromVersionString(text)) return *engine;
  throw SqlException("Unrecognized engine version '" + std::string(text) + "' " + std::string(source) +
                         ". Accepted values are '" + std::string(ProfileFor(EngineVersion::V3).name) + "' and '" +
                         std::string(ProfileFor(EngineVersion::V4).name) + "'.",
                     "HY000", SQL_ERROR, 0);
}

namespace {

// One flag per engine; an engine value outside the enumeration fails naming `context`.
bool PerEngineFlag(EngineVersion version, bool v3, bool v4, const char* context) {
  switch (version) {
    case EngineVersion::V3:
      return v3;
    case EngineVersion::V4:
      return v4;
  }
  ThrowUnhandledEngineVersion(context);
}

}  // namespace

bool EngineProfile::declared_text_reports_wide_octets() const {
  return PerEngineFlag(version, true, false, "declared-length octet length");
}

bool EngineProfile::statement_caches_wide_reads() const {
  return PerEngineFlag(version, true, false, "statement wide read cache");
}

void ThrowUnhandledEngineVersion(const std::string& context) {
  throw SqlException("Unhandled engine version in " + context + ".", "HY000", SQL_ERROR, 0);
}

}  // namespace ombrel::engine

const ombrel::engine::EngineProfile& ConnectionSettings::GetEngineProfile() const {
  return ombrel::engine::ProfileFor(GetResolvedEngine());
}
