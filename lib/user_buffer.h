#pragma once
// Writing driver answers (numbers, pointers and UTF-8 text) into application
// buffers, narrow or wide, with the driver's rules on buffer lengths,
// terminators, reported lengths and truncation.

#include <sql.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "sql_exception.h"
#include "string_converter.h"
#include "unaligned.h"

// How a wide buffer length and a reported wide length count: in characters
// (units of the build's SQLWCHAR) or in bytes. Narrow text always counts bytes.
enum class FillScheme : std::int32_t { Bytes = 0, Characters = 1 };

struct TextCopyResult {
  std::int64_t length;  // the whole text's length, in the units reported
  bool truncated;       // the text and its terminator did not fit
};

// Narrow: copies the UTF-8 bytes of `text` that fit into `buffer_length` bytes
// with a terminator, never cutting a UTF-8 character. A null buffer copies
// nothing; a negative length with a buffer raises HY090.
TextCopyResult CopyNarrowText(std::string_view text, void* buffer, std::int64_t buffer_length);

// Wide: converts `text` to the build's units and copies what fits, never
// cutting a UTF-16 surrogate pair. With FillScheme::Bytes the buffer length and
// the reported length count bytes, with Characters they count units.
TextCopyResult CopyWideText(std::string_view text, void* buffer, std::int64_t buffer_length, FillScheme scheme);

// Raises the 01004 warning after its TRACE line, which names `function`: the
// writer that cut the text.
[[noreturn]] void ThrowStringRightTruncated(const char* function, SQLRETURN return_code = SQL_SUCCESS_WITH_INFO);

template <typename LengthT, typename ReportedT>
struct UserBufferVisitor {
  void* buffer;
  LengthT buffer_length;
  ReportedT* string_length_ptr;
  FillScheme fill_scheme;
  bool is_wide;
  bool widen_integers;

  SQLRETURN operator()(std::string_view text) const {
    const int truncated = is_wide ? FillWideString(text) : FillNarrowString(text);
    if (truncated != 0 && buffer != nullptr) ThrowStringRightTruncated(__func__);
    return SQL_SUCCESS;
  }

  template <typename N>
    requires(std::is_arithmetic_v<N> || std::is_pointer_v<N>)
  SQLRETURN operator()(N value) const {
    if constexpr (std::is_integral_v<N> && sizeof(N) < 8) {
      if (widen_integers) {
        using Wide = std::conditional_t<std::is_signed_v<N>, std::int64_t, std::uint64_t>;
        return Store(static_cast<Wide>(value));
      }
    }
    return Store(value);
  }

  int FillNarrowString(std::string_view text) const {
    TextCopyResult r = CopyNarrowText(text, buffer, static_cast<std::int64_t>(buffer_length));
    Report(r.length);
    return r.truncated ? 1 : 0;
  }

  int FillWideString(std::string_view text) const {
    TextCopyResult r = CopyWideText(text, buffer, static_cast<std::int64_t>(buffer_length), fill_scheme);
    Report(r.length);
    return r.truncated ? 1 : 0;
  }

 private:
  template <typename V>
  SQLRETURN Store(V value) const {
    if (buffer != nullptr) std::memcpy(buffer, &value, sizeof(V));
    Report(static_cast<std::int64_t>(sizeof(V)));
    return SQL_SUCCESS;
  }

  void Report(std::int64_t length) const {
    // The reported length has the width of ReportedT; a 16-bit length keeps its
    // low 16 bits.
    if (string_length_ptr != nullptr) StoreUnaligned<ReportedT>(string_length_ptr, static_cast<ReportedT>(length));
  }
};
