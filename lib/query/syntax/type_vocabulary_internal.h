#pragma once
// Pieces the two type vocabularies share.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/syntax/type_vocabulary.h"

namespace ombrel::query::syntax::internal {

// The 18 types both engines advertise, in SQLGetTypeInfo order.
const std::vector<AdvertisedType>& BuildAdvertisedList();
std::vector<std::string> WordsOf(const ReservedWordSet& set);
// Offset of the ")" that closes the "(" at `open`, by nesting depth.
std::optional<std::size_t> MatchingParenthesis(std::string_view text, std::size_t open) noexcept;

}  // namespace ombrel::query::syntax::internal
