#include "user_buffer.h"

#include "logger.h"
#include "text_encoding.h"
#include "wide_unit.h"

namespace {

[[noreturn]] void ThrowInvalidUserBufferLength() {
  OMBREL_THROW(INVALID_BUFFER_LENGTH_MESSAGE_, INVALID_BUFFER_LENGTH_CODE_, SQL_ERROR);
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
  // Converted straight into the application's buffer: no copy of the text is
  // made, so a diagnostic record can be read when memory has run out.
  const std::size_t unit_size = ombrel::wide::UnitSize();
  const auto m = static_cast<std::int64_t>(CountWideUnits(text, unit_size));
  if (buffer != nullptr && buffer_length < 0) ThrowInvalidUserBufferLength();
  const std::int64_t capacity =
      scheme == FillScheme::Characters ? buffer_length : buffer_length / static_cast<std::int64_t>(unit_size);
  if (buffer != nullptr && capacity > 0) {
    const std::int64_t k = m < capacity ? m : capacity - 1;
    // A UTF-16 pair is never split: WriteWideUnits stops before a pair that does not fit.
    const std::size_t written = WriteWideUnits(text, unit_size, buffer, static_cast<std::size_t>(k));
    std::memset(static_cast<char*>(buffer) + written * unit_size, 0, unit_size);
  }
  const std::int64_t reported = scheme == FillScheme::Characters ? m : m * static_cast<std::int64_t>(unit_size);
  return TextCopyResult{reported, m + 1 > capacity};
}

void ThrowStringRightTruncated(const char* function, SQLRETURN return_code) {
  SqlException e(STRING_RIGHT_TRUNC_MESSAGE_, STRING_RIGHT_TRUNC_CODE_, return_code);
  LogSqlExceptionThrow(__FILE__, __LINE__, function, e);
  throw e;
}
