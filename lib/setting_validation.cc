/*
 * Checks the text of connection settings and refuses values that cannot be used, with messages
 * that name the setting and what it accepts. Most whole-number settings share one table of limits
 * and one parser, while the query timeout has its own parser because it spans the full unsigned
 * 64-bit range. The polling multiplier is handled more gently: its parser returns no value instead
 * of throwing, and a separate function words the message. The ConnectionSettings members compare
 * the fetcher options with what the engine supports, holding the settings mutex across all checks.
 */
#include "setting_validation.h"

#include <sql.h>

#include <cmath>
#include <limits>
#include <locale>
#include <mutex>
#include <sstream>

#include "client/engine_access.h"
#include "connection_settings.h"
#include "sql_exception.h"

namespace {

// Used here only in the message text, so it has to agree with the fallback applied when
// ParsePollMultiplier returns no value.
constexpr double kDefaultPollMultiplier = 1.25;
constexpr std::size_t kShownCharacters = 32;

// A fixed list, unlike std::isspace, which depends on the locale and is undefined for negative
// char values.
bool IsSettingBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

std::string_view TrimSettingBlanks(std::string_view text) noexcept {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsSettingBlank(text[begin])) ++begin;
  while (end > begin && IsSettingBlank(text[end - 1])) --end;
  // Text of blanks only gives an empty view. The result points into the caller's text and must not
  // outlive it.
  return text.substr(begin, end - begin);
}

// The decimal number grammar: [+-]digits[.digits][(e|E)[+-]digits], in full.
bool IsDecimalNumber(std::string_view s) noexcept {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t start = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  // At least one digit is required before the point, after it and in the exponent: "1.5e3" passes,
  // while ".5", "1." and "1e" do not.
  if (i == start) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == start) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == start) return false;
  }
  // Anything left over, such as the unit in "2s", makes the text invalid.
  return i == s.size();
}

bool InRange(unsigned char c, unsigned char lo, unsigned char hi) noexcept { return c >= lo && c <= hi; }

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t WellFormedSequenceLength(std::string_view s, std::size_t i) noexcept {
  // Positions past the end give -1, which no continuation test accepts, so a sequence cut off by
  // the end of the text counts as malformed. The caller must pass an i inside the text.
  const auto at = [&](std::size_t k) -> int { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : -1; };
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  const auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    const int c = at(k);
    return c >= 0 && InRange(static_cast<unsigned char>(c), lo, hi);
  };
  if (lead <= 0x7F) return 1;
  // Starts at C2 because C0 and C1 could only begin overlong forms of ASCII characters.
  if (InRange(lead, 0xC2, 0xDF)) return cont(1) ? 2 : 0;
  // A second byte below A0 would be an overlong form of a shorter sequence.
  if (lead == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2) ? 3 : 0;
  // A second byte above 9F would encode a UTF-16 surrogate, which UTF-8 does not allow.
  if (lead == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (InRange(lead, 0xE1, 0xEC) || InRange(lead, 0xEE, 0xEF)) return cont(1) && cont(2) ? 3 : 0;
  // A second byte below 90 would be overlong; after F4 the limit of 8F keeps the value within
  // U+10FFFF.
  if (lead == 0xF0) return cont(1, 0x90, 0xBF) && cont(2) && cont(3) ? 4 : 0;
  if (lead == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  if (InRange(lead, 0xF1, 0xF3)) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  // Stray continuation bytes and the leads C0, C1 and F5 to FF end up here.
  return 0;
}

// A rejected setting text as a message shows it: at most 32 characters,
// malformed UTF-8 bytes as "?".
std::string ShownSettingText(std::string_view rejected) {
  std::string shown;
  std::size_t characters = 0;
  std::size_t i = 0;
  // Counts characters, not bytes, so a multi-byte character is never split; 32 of them can take up
  // to 128 bytes.
  while (i < rejected.size() && characters < kShownCharacters) {
    const std::size_t length = WellFormedSequenceLength(rejected, i);
    if (length == 0) {
      shown += '?';
      // Skips only the one bad byte, so a valid character right after it is still shown.
      ++i;
    } else {
      shown.append(rejected.substr(i, length));
      i += length;
    }
    ++characters;
  }
  // Added only when something was left out: 32 characters appear whole, 33 appear as 32 and the
  // dots.
  if (i < rejected.size()) shown += "...";
  return shown;
}

// One row of the table below; both limits are allowed values.
struct NumericSetting {
  std::string_view key;
  std::int64_t min;
  std::int64_t max;
};

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// The whole-number settings and the values that mean something to their
// readers. Lengths, block sizes and ports of 0 or less cannot be used; times
// and ages may be 0, never negative.
constexpr NumericSetting kNumericSettings[] = {
    {"RowsToFetchPerBlock", 1, kInt32Max},
    {"ZibResultBlockSize", 1, std::numeric_limits<std::int64_t>::max()},
    {"StringColumnLength", 1, kInt32Max},
    {"ComplexTypeColumnLength", 1, kInt32Max},
    {"BinaryColumnLength", 1, kInt32Max},
    {"ConnectionTimeout", 0, kInt32Max},
    {"RequestTimeout", 0, kInt32Max},
    {"MinQueryExecutionPollingInterval", 0, kInt32Max},
    {"MaxQueryExecutionPollingInterval", 0, kInt32Max},
    {"MaxPollDuration", 0, kInt32Max},
    {"ReusedResultMaxAgeInMinutes", 0, kInt32Max},
    {"timeout", 0, kInt32Max},
    {"sso_oidc_timeout", 0, kInt32Max},
    {"IdpResponseTimeout", 0, kInt32Max},
    {"duration", 0, kInt32Max},
    {"idp_port", 1, 65535},
};

// The value of an optional sign and decimal digits, blanks around them
// allowed; none when the text is anything else or leaves 64 bits.
std::optional<std::int64_t> ParseWholeNumber(std::string_view text) {
  std::string_view digits = TrimSettingBlanks(text);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    // Only one sign is removed, and blanks are not trimmed again, so "--5" and "- 5" fail at the
    // digit test.
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  // This is 2^63, the magnitude of the smallest 64-bit integer and one more than the largest.
  constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  for (const char c : digits) {
    if (!IsDigit(c)) return std::nullopt;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    if (magnitude > kLimit) return std::nullopt;
  }
  // 2^63 is representable only with a minus sign.
  if (!negative && magnitude == kLimit) return std::nullopt;
  // The negation is done in unsigned arithmetic, because negating the smallest value as a signed
  // number would overflow. A magnitude of 5 becomes 2^64 - 5, which converts to -5.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

}  // namespace

// Stops at the first bad setting in table order, so one message is given even if several are
// wrong.
void ValidateNumericSettings(const ConnectionSettings& settings) {
  for (const NumericSetting& setting : kNumericSettings) {
    const std::string value = settings.GetParameter(setting.key);
    // An empty value means the setting is absent, so its reader's default applies.
    if (value.empty()) continue;
    const std::optional<std::int64_t> number = ParseWholeNumber(value);
    // An idp_port of "70000" parses but exceeds 65535, so it falls through to the same error as
    // text that is not a number.
    if (number && *number >= setting.min && *number <= setting.max) continue;
    OMBREL_THROW("Invalid " + std::string(setting.key) + " \"" + ShownSettingText(value) +
                     "\": expected a whole number from " + std::to_string(setting.min) + " to " +
                     std::to_string(setting.max),
                 "HY000", SQL_ERROR, 0);
  }
}

std::uint64_t ParseQueryTimeoutSeconds(std::string_view text) {
  // An absent timeout equals 0, which disables the statement timeout.
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  bool valid = true;
  for (char c : text) {
    // Stricter than ParseWholeNumber: signs and surrounding blanks are refused, so "+30" and " 30"
    // are errors.
    if (!IsDigit(c)) {
      valid = false;
      break;
    }
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value cannot wrap. At 1844674407370955161 a next digit of
    // 5 gives exactly the maximum and passes, while 6 lowers the bound to 1844674407370955160 and
    // is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      valid = false;
      break;
    }
    value = value * 10 + digit;
  }
  if (!valid) {
    OMBREL_THROW("QueryTimeout must be a whole number of seconds between 0 and " +
                     std::to_string(std::numeric_limits<std::uint64_t>::max()) +
                     ". Use 0 to disable the statement timeout.",
                 "HY000", SQL_ERROR, 0);
  }
  return value;
}

std::optional<double> ParsePollMultiplier(std::string_view text) {
  const std::string_view number = TrimSettingBlanks(text);
  // The grammar is checked first because stream extraction stops at the first unfit character and
  // would take "1.5x" as 1.5.
  if (number.empty() || !IsDecimalNumber(number)) return std::nullopt;
  std::istringstream in{std::string(number)};
  // The classic locale fixes "." as the decimal point whatever the application's global locale is.
  in.imbue(std::locale::classic());
  double value = 0;
  in >> value;
  // "1e999" matches the grammar but fails extraction as too large for a double. A value of exactly
  // 1 is accepted; "0.9" is not.
  if (in.fail() || !std::isfinite(value) || value < 1.0) return std::nullopt;
  return value;
}

std::string InvalidPollMultiplierMessage(std::string_view rejected) {
  const std::string shown = ShownSettingText(rejected);
  std::ostringstream out;
  // Keeps the default printed as 1.25, not with a decimal comma from the global locale.
  out.imbue(std::locale::classic());
  out << "QueryExecutionPollingIntervalMultiplier" << '=' << shown << " is not a number >= 1; using "
      << kDefaultPollMultiplier;
  return out.str();
}

std::uint64_t ConnectionSettings::GetQueryTimeoutSeconds() const {
  return ParseQueryTimeoutSeconds(GetParameter("QueryTimeout"));
}

void ConnectionSettings::ValidateFetcherOptionsForEngine(ombrel::engine::EngineVersion engine,
                                                         std::optional<ombrel::engine::ResultStorage> storage) const {
  // Forwards to the overload below with the current engine access; the overload lets a caller
  // supply another.
  ValidateFetcherOptionsForEngine(engine, storage, *ombrel::client::CurrentEngineAccess());
}

void ConnectionSettings::ValidateFetcherOptionsForEngine(ombrel::engine::EngineVersion engine,
                                                         std::optional<ombrel::engine::ResultStorage> storage,
                                                         const ombrel::client::EngineAccess& engines) const {
  // Held for all checks, so they see one consistent state of the settings. The helpers must use
  // GetParameterNoLock, since locking a std::mutex twice on one thread is undefined behaviour.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!engines.AcceptsLegacyFetcherToggles(engine)) {
    RejectIfExplicitlySetLegacyFetcherToggleNoLock(engine, "UseResultsetStreaming", engines);
    RejectIfExplicitlySetLegacyFetcherToggleNoLock(engine, "EnableZibFetcher", engines);
  }
  RejectUnsupportedResultFetcherNoLock(engine, storage, engines);
}

void ConnectionSettings::RejectIfExplicitlySetLegacyFetcherToggleNoLock(
    ombrel::engine::EngineVersion engine, std::string_view key, const ombrel::client::EngineAccess& engines) const {
  const std::string value = GetParameterNoLock(key);
  // Only an empty value or exactly "0" counts as off; any other text is treated as an explicit
  // request for the option.
  if (value.empty() || value == "0") return;
  OMBREL_THROW("Option '" + std::string(key) + "' is not supported on " + std::string(engines.ProfileName(engine)) +
                   ". Remove it from the connection string or DSN.",
               "HYC00", SQL_ERROR, 0);
}

void ConnectionSettings::RejectUnsupportedResultFetcherNoLock(ombrel::engine::EngineVersion engine,
                                                              std::optional<ombrel::engine::ResultStorage> storage,
                                                              const ombrel::client::EngineAccess& engines) const {
  const std::string value = GetParameterNoLock("ResultFetcher");
  if (value.empty()) return;
  // The storage is optional: when it is not known, the engine access decides on the engine and
  // value alone.
  if (engines.SupportsResultFetcher(engine, value, storage)) return;
  std::string engine_text(engines.ProfileName(engine));
  if (storage) {
    // The workgroup and its storage are named only when the storage is known, since the supported
    // fetchers can then depend on it.
    engine_text +=
        " for workgroup '" + GetParameterNoLock("Workgroup") + "' (" + engines.StorageName(*storage) + " storage)";
  }
  OMBREL_THROW("Option 'ResultFetcher' value '" + value + "' is not supported on " + engine_text +
                   ". Supported values are: " + engines.SupportedResultFetchers(engine, storage) + ".",
               "HYC00", SQL_ERROR, 0);
}
