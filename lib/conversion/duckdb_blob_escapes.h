#pragma once
// Value text in the second engine's style, and the reverse of its blob text.

#include <cstdint>
#include <string>
#include <string_view>

namespace ombrel::duckdb_text {

bool NeedsQuotes(std::string_view text);
void AppendQuoted(std::string& out, std::string_view text);
void AppendChildText(std::string& out, std::string_view text);
std::string FloatingText(double value, bool single);
std::string DecimalText(std::string_view digits, std::int32_t precision, std::int32_t scale);
std::string BlobText(std::string_view bytes);
void AppendTrimmedFraction(std::string& out, std::int64_t nanoseconds);
std::string ClockText(std::int64_t hours, std::int64_t minutes, std::int64_t seconds);
std::string ClockText(std::int64_t seconds);
std::string OffsetText(std::int32_t offset_seconds);
std::string DateText(std::int64_t year, std::uint32_t month, std::uint32_t day);
std::string TimestampText(std::int64_t year, std::uint32_t month, std::uint32_t day, std::int64_t second_of_day,
                          std::int64_t nanoseconds, bool zone);
std::string IntervalText(std::int64_t months, std::int64_t days, std::int64_t microseconds);
// The engine's blob text (printable ASCII and \xHH escapes) back to bytes.
std::string DecodeDuckDbBlobEscapes(std::string_view text);

}  // namespace ombrel::duckdb_text
