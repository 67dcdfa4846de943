#pragma once
// The two engines the query service runs, and the per-engine record that
// gathers what differs between them. Profiles are process-wide constants.

#include <cstdint>
#include <string>
#include <string_view>

namespace ombrel::query::syntax {
class TypeVocabulary;
}

namespace ombrel::engine {

enum class EngineVersion : std::int32_t { V3 = 0, V4 = 1 };

struct EngineProfile {
  EngineVersion version;
  const ombrel::query::syntax::TypeVocabulary* vocabulary;
  std::string_view name;

  // Whether a char or varchar column declared with a length reports four octets
  // per character, as wide-character data does.
  bool declared_text_reports_wide_octets() const;
};

// The profile of an engine; HY000 "Unhandled engine version in profile
// selection." for a value that names none.
const EngineProfile& ProfileFor(EngineVersion version);

[[noreturn]] void ThrowUnhandledEngineVersion(const std::string& context);

}  // namespace ombrel::engine
