#pragma once
// Small helpers several parts of the driver share: Base64, quote doubling, the
// https URL check, and the copy of a connect call's out connection string.

#include <sql.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "logger.h"

// Standard Base64; text the codec rejects gives an empty result.
std::string DecodeBase64EncodedString(const std::string& text);
std::string EncodeStringBase64(const std::string& bytes);
std::string EscapeBackticks(const std::string& text);
std::string EscapeSingleQuotes(const std::string& text);
// True for text made of URL characters whose scheme is https (any case); logs
// the reason at ERROR otherwise, with the userinfo masked.
bool IsValidHttpsURL(const std::string& url);
// The URL as it may be logged: a userinfo ("user:password@" before the host)
// becomes "*****@". Without "://" the text is taken as starting at the host.
std::string MaskUrlUserinfo(std::string_view url);

// Copies `out_string` to the application's out buffer after a connect that
// returned `rc`: nothing when rc is SQL_ERROR; lengths count bytes (narrow) or
// units of the build's SQLWCHAR (wide). A cut text is ended at a character
// boundary and raises 01004 with SQL_NEED_DATA when rc was SQL_NEED_DATA, else
// SQL_SUCCESS_WITH_INFO; a negative length with a buffer raises HY090. A text
// longer than 32767 units with a length pointer raises HY000 and writes
// nothing: its length does not fit the 16-bit variable.
void CopyConnectOutString(SQLRETURN rc, const std::string& out_string, void* buffer, SQLSMALLINT buffer_length,
                          SQLSMALLINT* length_ptr, bool wide);

// The same for a connect request: narrow over unsigned char buffers, wide over
// any other unit type. Reads only the request's out_connection_string.
template <typename CharT, typename Request>
void HandleConnectReturnCode(SQLRETURN rc, const Request& request, CharT* buffer, SQLSMALLINT buffer_length,
                             SQLSMALLINT* length_ptr) {
  OMBREL_LOG_TRACE();
  CopyConnectOutString(rc, request.out_connection_string, static_cast<void*>(buffer), buffer_length, length_ptr,
                       !std::is_same_v<std::remove_cv_t<CharT>, unsigned char>);
}
