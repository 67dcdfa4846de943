#pragma once
// Text conversions between UTF-8 (the driver's own text), UTF-16 and UTF-32,
// with strict validation: invalid input is never repaired, it raises
// SqlException (HY000, SQL_ERROR) with a fixed message. Also the digit
// formatters of date and time text.

#include <cstddef>
#include <string>
#include <string_view>

// Text that runs up to its terminating NUL unit.
inline constexpr long kNullTerminated = -3;  // SQL_NTS

// UTF-32 application text to UTF-8. A null text, or a length of 0 or below
// other than SQL_NTS, gives empty text; SQL_NTS runs to the first zero unit.
std::string ConvertToUTF8(const char32_t* text, long length);
// UTF-8 to UTF-32, one unit per code point.
std::u32string ConvertFromUTF8(std::string_view utf8);

namespace utf16 {
std::string ToUtf8(const char16_t* units, std::size_t count);
std::u16string FromUtf8(std::string_view utf8);
}  // namespace utf16

namespace utf32 {
std::string ToUtf8(const char32_t* units, std::size_t count);
std::u32string FromUtf8(std::string_view utf8);
}  // namespace utf32

// The units of `unit_size` bytes (2: UTF-16, 4: UTF-32) that strict UTF-8
// `utf8` converts to; invalid text raises as FromUtf8 does. Needs no memory.
std::size_t CountWideUnits(std::string_view utf8, std::size_t unit_size);
// Writes the units of the leading characters of valid UTF-8 `utf8` that fit in
// `limit` units to `out` (native order, any alignment; a UTF-16 pair is never
// cut) and returns how many it wrote. Needs no memory, so that a diagnostic
// can be read when memory has run out.
std::size_t WriteWideUnits(std::string_view utf8, std::size_t unit_size, void* out, std::size_t limit) noexcept;

// Standard Base64 (RFC 4648 alphabet, with padding).
std::string Base64Encode(const std::string& bytes);
std::string Base64Decode(const std::string& text);

// `value` right-aligned and zero-filled in `width` digits. A value with more
// digits than `width` raises "Datetime field overflow" (22008): a year 12345
// must never be written as 2345.
std::string GetFormattedNumber(int width, int value);
// The first `precision` digits of a nanosecond fraction, cut (not rounded).
std::string GetFormattedFraction(unsigned int fraction, short precision);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end
// inside a UTF-8 sequence.
std::size_t Utf8PrefixLength(std::string_view text, std::size_t max_bytes) noexcept;

// `text` with every byte that starts no valid UTF-8 character written as the
// four characters \xHH (upper-case hex); valid text comes back unchanged. For
// messages that quote application bytes: the result always converts to the
// wide forms.
std::string EscapeInvalidUtf8(std::string_view text);
