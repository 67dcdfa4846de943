#pragma once
// The two engines the query service runs, and the per-engine record that
// gathers what differs between them: dialect, type vocabulary, result route
// table and the rules by which result text becomes cells. Profiles are
// process-wide constants, built on first use and never changed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel::query::syntax {
class SqlDialect;
class TypeVocabulary;
}  // namespace ombrel::query::syntax

namespace ombrel::metadata {
// Owned by the catalog metadata layer; the profiles only carry pointers.
class DrevoCatalogTypes;
class InfoValues;
}  // namespace ombrel::metadata

namespace ombrel::engine {

enum class EngineVersion : std::int32_t { V3 = 0, V4 = 1 };

class ResultRouteTable;

// How a text value fills a binary cell.
enum class BinaryTextForm : std::int32_t {
  RawText = 0,         // the text bytes unchanged
  SpacedHexPairs = 1,  // pairs of hex digits, optionally separated by single spaces
  DuckDbBlobEscapes = 2,
  WktGeometry = 3,  // WKT text stored as its WKB encoding
};

// How the fetchers and the value conversion turn an engine's result text into cells.
struct ResultRenderPolicy {
  std::int32_t fraction_digits;
  bool fetcher_picks_fraction_digits;
  bool keeps_time_fraction;
  bool marks_utc_zone_per_column;
  BinaryTextForm binary_text_form;
  BinaryTextForm geometry_text_form;
  bool keeps_interval_text;
  bool utility_results_have_header_row;
};

struct EngineProfile {
  EngineVersion version;
  const ombrel::query::syntax::SqlDialect* dialect;
  const ombrel::query::syntax::TypeVocabulary* vocabulary;
  // The describer of data-catalog column types; the same object for every engine.
  const ombrel::metadata::DrevoCatalogTypes* catalog_types;
  const ombrel::metadata::InfoValues* info;
  const ResultRenderPolicy* render_policy;
  const ResultRouteTable* routes;
  // Put in front of the metadata query a prepared statement runs; empty for none.
  std::string_view prepared_statement_comment_prefix;
  std::string_view name;

  // Whether a char or varchar column declared with a length reports four octets
  // per character, as wide-character data does.
  bool declared_text_reports_wide_octets() const;
  // Whether SQLGetData keeps a wide-character read in the statement's cache
  // across calls.
  bool statement_caches_wide_reads() const;
};

inline constexpr std::string_view kV4PreflightCommentPrefix = "-- Ombrel ODBC driver prepared statement metadata\n";

// The profile of an engine; HY000 "Unhandled engine version in profile
// selection." for a value that names none.
const EngineProfile& ProfileFor(EngineVersion version);

// The engine whose profile name equals the text exactly (case and blanks count).
std::optional<EngineVersion> EngineFromVersionString(std::string_view text);

// As EngineFromVersionString, but a text that names no engine fails with HY000
// "Unrecognized engine version '<text>' <source>. Accepted values are ...".
EngineVersion RequireEngineByVersionString(std::string_view text, std::string_view source);

[[noreturn]] void ThrowUnhandledEngineVersion(const std::string& context);

}  // namespace ombrel::engine
