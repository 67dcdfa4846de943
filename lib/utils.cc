/*
 * Provides small text helpers (Base64, quote doubling, URL checking and masking) and writes the
 * output connection string of a connect call. The helpers keep no state and work only on their
 * arguments. URL checking logs its failures through the masking function, so that user information
 * does not reach the log. The connection string goes through the shared narrow and wide buffer
 * writers, with an added check that its length fits 16 bits.
 */
#include "utils.h"

#include <limits>
#include <string_view>

#include <nvx/core/utils/base64/Base64.h>

#include "logger.h"
#include "sql_exception.h"
#include "user_buffer.h"

// Base64 through the SDK's codec: standard text encodes, and standard,
// URL-safe and unpadded text decodes (invalid text decodes to "").
std::string DecodeBase64EncodedString(const std::string& text) {
  const auto decoded = Nvx::Utils::Base64::Base64().Decode(text);
  // Built from pointer and length, because decoded bytes may contain zeros.
  return std::string(reinterpret_cast<const char*>(decoded.GetUnderlyingData()), decoded.GetLength());
}

std::string EncodeStringBase64(const std::string& bytes) {
  const Nvx::Utils::ByteBuffer buffer(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return Nvx::Utils::Base64::Base64().Encode(buffer);
}

namespace {

// Doubles each c and leaves the rest alone; the enclosing quotes are not added. With a backtick,
// a`b becomes a``b.
std::string DoubleEvery(const std::string& text, char c) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    out.push_back(ch);
    if (ch == c) out.push_back(ch);
  }
  return out;
}

}  // namespace

std::string EscapeBackticks(const std::string& text) { return DoubleEvery(text, '`'); }

std::string EscapeSingleQuotes(const std::string& text) { return DoubleEvery(text, '\''); }

std::string MaskUrlUserinfo(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  // The search ends where the path, query or fragment begins, so an @ there is not taken for the
  // end of user information.
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  const std::size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string masked(url.substr(0, start));
  masked += "*****";
  masked += url.substr(start + at);
  return masked;
}

bool IsValidHttpsURL(const std::string& url) {
  static constexpr std::string_view kAllowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=%";
  if (url.empty()) {
    OMBREL_LOG_ERROR("Empty URL");
    return false;
  }
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (kAllowed.find(url[i]) == std::string_view::npos) {
      OMBREL_LOG_ERROR("Invalid character in URL at index " + std::to_string(i) + ": " + MaskUrlUserinfo(url));
      return false;
    }
  }
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos) {
    OMBREL_LOG_ERROR("Invalid scheme in URL: " + MaskUrlUserinfo(url));
    return false;
  }
  std::string scheme = url.substr(0, colon);
  // Schemes are case-insensitive, so HTTPS is accepted; the ASCII arithmetic does not depend on
  // the locale.
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (scheme != "https") {
    OMBREL_LOG_ERROR("Invalid scheme in URI: " + MaskUrlUserinfo(url));
    return false;
  }
  return true;
}

void CopyConnectOutString(SQLRETURN rc, const std::string& out_string, void* buffer, SQLSMALLINT buffer_length,
                          SQLSMALLINT* length_ptr, bool wide) {
  // After a failed connect, neither the buffer nor the length is touched.
  if (rc == SQL_ERROR) return;
  if (length_ptr != nullptr) {
    // The length variable is 16 bits wide: a longer answer cannot be reported
    // truthfully, and a wrapped (negative or short) length would mislead.
    const std::int64_t length = wide ? CopyWideText(out_string, nullptr, 0, FillScheme::Characters).length
                                     : static_cast<std::int64_t>(out_string.size());
    // Checked before the copy, so an answer of 32768 units raises with the application's buffer
    // and length still unchanged.
    if (length > std::numeric_limits<SQLSMALLINT>::max()) {
      OMBREL_THROW("The output connection string is " + std::to_string(length) +
                       (wide ? " characters" : " bytes") +
                       " long, more than its 16-bit length can report (32767); shorten the longest setting (such as "
                       "Description) or pass a null length pointer.",
                   "HY000", SQL_ERROR, 0);
    }
  }
  TextCopyResult copied = wide ? CopyWideText(out_string, buffer, buffer_length, FillScheme::Characters)
                               : CopyNarrowText(out_string, buffer, buffer_length);
  // Stored before the truncation warning is thrown, so the application learns the full length it
  // needs.
  if (length_ptr != nullptr) *length_ptr = static_cast<SQLSMALLINT>(copied.length);
  if (buffer != nullptr && copied.truncated) {
    // A warning must not hide SQL_NEED_DATA, which tells the application that the connect needs
    // another round; other results become SQL_SUCCESS_WITH_INFO.
    ThrowStringRightTruncated("HandleConnectReturnCode", rc == SQL_NEED_DATA ? SQL_NEED_DATA : SQL_SUCCESS_WITH_INFO);
  }
}
