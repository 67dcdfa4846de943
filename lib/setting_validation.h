#pragma once
// Checks of settings whose text must mean something before it steers the
// connection: the statement timeout, the poll-interval multiplier and the
// result-fetcher options against the resolved engine (the latter are members
// of ConnectionSettings).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class ConnectionSettings;

// QueryTimeout as whole seconds: empty gives 0; only digits that fit in 64
// unsigned bits are accepted, anything else throws HY000.
std::uint64_t ParseQueryTimeoutSeconds(std::string_view text);

// The poll-interval multiplier when the text is a finite decimal number of at
// least 1 (blanks around it allowed); otherwise none.
std::optional<double> ParsePollMultiplier(std::string_view text);

// The warning given when an unusable multiplier is dropped; the rejected text
// is shown with at most 32 characters, malformed UTF-8 bytes as "?".
std::string InvalidPollMultiplierMessage(std::string_view rejected);

// Refuses (HY000, naming the setting and its text) a whole-number setting
// whose text is no whole number or lies outside the range its readers can
// use; empty texts are not given and pass.
void ValidateNumericSettings(const ConnectionSettings& settings);
