#include "user_buffer.h"

#include "logger.h"
#include "text_encoding.h"
#include "wide_unit.h"

namespace {

[[noreturn]] void ThrowInvalidUserBufferLength() {
  OMBREL_THROW(INVALID_BUFFER_LENGTH_MESSAGE_, INVALID_BUFFER_LENGTH_CODE_, SQL_ERROR);
}

bool IsHighSurrogate(const std::string& units, std::size_t index) {
  char16_t unit;
  std::memcpy(&unit, units.data() + index * sizeof(char16_t), sizeof unit);
  return unit >= 0xD800 && unit <= 0xDBFF;
}

}  // namespace

TextCopyResult CopyNarrowText(std::string_view text, void* buffer, std::int64_t buffer_length) {
  if (buffer != nullptr && buffer_length < 0) ThrowInvalidUserBufferLength();
  const auto n = static_cast<std::int64_t>(text.size());
  if (buffer != nullptr) {
    std::size_t k = 0;
    if (buffer_length > 0) {
      k = n < buffer_length ? text.size() : Utf8PrefixLength(text, static_cast<std::size_t>(buffer_length - 1));
    }
    if (k > 0) std::memcpy(buffer, text.data(), k);
    if (buffer_length != 0) static_cast<char*>(buffer)[k] = '\0';
  }
  return TextCopyResult{n, n + 1 > buffer_length};
}

TextCopyResult CopyWideText(std::string_view text, void* buffer, std::int64_t buffer_length, FillScheme scheme) {
  const std::string units = ombrel::wide::FromUtf8(text);
  if (buffer != nullptr && buffer_length < 0) ThrowInvalidUserBufferLength();
  const std::size_t unit_size = ombrel::wide::UnitSize();
  const auto m = static_cast<std::int64_t>(units.size() / unit_size);
  const std::int64_t capacity =
      scheme == FillScheme::Characters ? buffer_length : buffer_length / static_cast<std::int64_t>(unit_size);
  if (buffer != nullptr && capacity > 0) {
    std::int64_t k = m < capacity ? m : capacity - 1;
    // A UTF-16 pair is never split: its first half alone is no text.
    if (unit_size == 2 && k < m && k > 0 && IsHighSurrogate(units, static_cast<std::size_t>(k - 1))) --k;
    auto* out = static_cast<char*>(buffer);
    std::memcpy(out, units.data(), static_cast<std::size_t>(k) * unit_size);
    std::memset(out + static_cast<std::size_t>(k) * unit_size, 0, unit_size);
  }
  const std::int64_t reported = scheme == FillScheme::Characters ? m : m * static_cast<std::int64_t>(unit_size);
  return TextCopyResult{reported, m + 1 > capacity};
}

void ThrowStringRightTruncated(const char* function, SQLRETURN return_code) {
  SqlException e(STRING_RIGHT_TRUNC_MESSAGE_, STRING_RIGHT_TRUNC_CODE_, return_code);
  LogSqlExceptionThrow(__FILE__, __LINE__, function, e);
  throw e;
}
