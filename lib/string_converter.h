#pragma once
// The warning that every copy of driver text into a too-small application
// buffer ends with.

inline constexpr const char* STRING_RIGHT_TRUNC_MESSAGE_ = "String data, right-truncated";
inline constexpr const char* STRING_RIGHT_TRUNC_CODE_ = "01004";
inline constexpr const char* INVALID_BUFFER_LENGTH_MESSAGE_ = "Invalid string or buffer length";
inline constexpr const char* INVALID_BUFFER_LENGTH_CODE_ = "HY090";
