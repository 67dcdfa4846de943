#pragma once
// How converted text and bytes reach an application buffer: the narrow and wide
// fills with their terminators, lengths and piecewise positions, the numeric cut
// rule, fixed-size images, hexadecimal rendering of bytes and the statement's
// cache of one cell's wide text for chunked wide reads.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "conversion/column.h"
#include "conversion/wide_text.h"
#include "sql_exception.h"
#include "unaligned.h"

[[noreturn]] void ThrowInvalidBufferLength();

// Copies text units (char for SQL_C_CHAR, char16_t/char32_t for SQL_C_WCHAR) into
// `dest` from the unit at *delivered_bytes (when given), with a terminator where
// one fits. Lengths are in bytes. Returns 1 when the rest and a terminator did
// not fit, else 0; records no warning itself.
// A piece of a piecewise read (delivered_bytes given) fills the buffer to its
// terminator, as ODBC promises: the application counts each piece as buffer
// length less the terminator and joins the units, so a piece one unit short
// would leave a stray terminator in its text, and a surrogate pair may straddle
// two pieces. A value cut once (no later piece to join) never ends on a high
// surrogate: one unit fewer, the length as before.
template <typename Unit>
SQLRETURN FillUserConvertedStringBuffer(const Unit* text, std::size_t units, void* dest, std::int64_t buffer_length,
                                        SQLLEN* length_indicator, std::int64_t* delivered_bytes) {
  constexpr std::uint64_t u = sizeof(Unit);
  if (dest != nullptr && buffer_length < 0) {
    ThrowInvalidBufferLength();
  }
  const std::uint64_t offset = delivered_bytes != nullptr && *delivered_bytes > 0 ? *delivered_bytes : 0;
  const std::uint64_t start = offset / u < units ? offset / u : units;
  const std::uint64_t remaining = units - start;
  // A negative length without a buffer counts as large enough.
  const std::uint64_t capacity = static_cast<std::uint64_t>(buffer_length) / u;
  if (dest != nullptr) {
    std::uint64_t copied = capacity > remaining ? remaining : (capacity != 0 ? capacity - 1 : 0);
    if constexpr (sizeof(Unit) == 2) {
      if (delivered_bytes == nullptr && copied != 0 && copied < remaining) {
        const auto last = static_cast<std::uint16_t>(text[start + copied - 1]);
        if (last >= 0xD800 && last <= 0xDBFF) --copied;
      }
    }
    auto* out = static_cast<unsigned char*>(dest);
    if (copied != 0) {
      std::memcpy(out, text + start, copied * u);
    }
    if (capacity != 0) {
      const Unit zero{};
      std::memcpy(out + copied * u, &zero, u);
    }
    if (delivered_bytes != nullptr) {
      *delivered_bytes = static_cast<std::int64_t>(start * u + copied * u);
    }
  }
  if (length_indicator != nullptr) {
    StoreUnaligned<SQLLEN>(length_indicator, static_cast<SQLLEN>(remaining * u));
  }
  return remaining >= capacity ? 1 : 0;
}

// The numeric cut rule for non-text cells whose text did not fit: a cut after the
// integer digits is the warning 01004, any other cut (or a cut of an exponent
// form) is 22003. `unit_size` is 1 for SQL_C_CHAR, the SQLWCHAR width otherwise.
SQLRETURN ReportCharTruncation(std::string_view narrow_text, ConversionContext& context, std::size_t unit_size);

// Delivers the rendered text of a non-text cell (a number, date, GUID, ...) to
// SQL_C_CHAR or SQL_C_WCHAR under the numeric cut rule; a piecewise read goes on
// from where its last piece ended.
SQLRETURN DeliverRenderedTextAsChar(std::string_view text, ConversionContext& context);
SQLRETURN DeliverRenderedTextAsWide(std::string_view text, ConversionContext& context);

// The same delivery for a text that `render(out)` writes (at most `Room`
// characters; it returns the end and must not fail). When the application's
// buffer holds any such text and a terminator, the text is written straight
// into it; otherwise through a local buffer and the cut rule above.
template <std::size_t Room, typename Render>
SQLRETURN DeliverRenderedAsChar(ConversionContext& context, Render&& render) {
  if (context.data != nullptr && context.buffer_length > static_cast<std::int64_t>(Room) &&
      !(context.piecewise && context.bytes_delivered > 0)) {
    char* const out = static_cast<char*>(context.data);
    char* const end = render(out);
    *end = '\0';
    if (context.length_indicator != nullptr) {
      StoreUnaligned<SQLLEN>(context.length_indicator, static_cast<SQLLEN>(end - out));
    }
    if (context.piecewise) {
      context.data_complete = true;
    }
    return WarningStatus(context);
  }
  char buffer[Room];
  const char* const end = render(buffer);
  return DeliverRenderedTextAsChar(std::string_view(buffer, static_cast<std::size_t>(end - buffer)), context);
}

// The end of a character delivery: 01004 when the rest did not fit, else the
// value is complete.
inline SQLRETURN FinishCharacterDelivery(SQLRETURN fill_status, ConversionContext& context) {
  if (fill_status == 1) {
    return SetWarning(context, TRUNCATED_CODE_, STRING_TRUNCATED_MESSAGE_);
  }
  context.data_complete = true;
  return SQL_SUCCESS;
}

// A text cell to SQL_C_CHAR, SQL_C_WCHAR and SQL_C_BINARY (piecewise aware).
// The narrow one is the most common delivery of a fetch, so it is inline.
inline SQLRETURN DeliverTextAsChar(std::string_view text, ConversionContext& context) {
  // The whole text and its terminator fit: the fill below reduced to its copy.
  if (!context.piecewise && context.data != nullptr && context.buffer_length > 0 &&
      static_cast<std::uint64_t>(context.buffer_length) > text.size()) {
    auto* const out = static_cast<char*>(context.data);
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    if (context.length_indicator != nullptr) {
      StoreUnaligned<SQLLEN>(context.length_indicator, static_cast<SQLLEN>(text.size()));
    }
    context.data_complete = true;
    return SQL_SUCCESS;
  }
  std::int64_t* delivered = context.piecewise ? &context.bytes_delivered : nullptr;
  const SQLRETURN fill = FillUserConvertedStringBuffer<char>(text.data(), text.size(), context.data,
                                                             context.buffer_length, context.length_indicator, delivered);
  return FinishCharacterDelivery(fill, context);
}
SQLRETURN DeliverTextAsWide(std::string_view text, ConversionContext& context);
SQLRETURN DeliverBytesAsBinary(std::string_view bytes, ConversionContext& context);

// A fixed-size image (integer, float, structure) to SQL_C_BINARY: never cut.
SQLRETURN DeliverFixedImage(const void* image, std::size_t size, ConversionContext& context);

template <typename T>
SQLRETURN DeliverFixedImage(const T& value, ConversionContext& context) {
  return DeliverFixedImage(&value, sizeof(T), context);
}

// Two upper-case hexadecimal digits per byte.
std::string EncodeBytesAsHexText(std::string_view bytes);

// A byte string cell to SQL_C_CHAR and SQL_C_WCHAR as hexadecimal text.
SQLRETURN DeliverBinaryAsChar(const BinaryType& value, ConversionContext& context);
SQLRETURN DeliverBinaryAsWide(const BinaryType& value, ConversionContext& context);

struct WideReadCacheKey {
  std::uint64_t generation = 0;
  std::uint16_t column = 0;
  SQLSMALLINT c_type = 0;
  bool operator==(const WideReadCacheKey&) const = default;
};

// The wide text of one cell kept between the pieces of a chunked SQL_C_WCHAR
// read, so that a long value is converted once. Owned by the statement.
struct WideReadCache {
  std::optional<WideReadCacheKey> key;
  std::variant<std::monostate, std::u16string, std::u32string> text;

  void Reset() noexcept {
    key.reset();
    text = std::monostate{};
  }

  // Fills from the cached text when the key matches; otherwise produces the
  // text, fills from it and keeps it only when the fill was cut.
  template <typename Unit, typename Producer, typename Filler>
  SQLRETURN Read(const WideReadCacheKey& wanted, Producer&& producer, Filler&& filler) {
    using Text = std::basic_string<Unit>;
    if (key.has_value()) {
      if (*key == wanted && std::holds_alternative<Text>(text)) {
        return filler(std::get<Text>(text));
      }
      key.reset();
    }
    text = std::monostate{};
    Text produced = producer();
    const SQLRETURN status = filler(produced);
    if (status == 1) {
      key = wanted;
      text = std::move(produced);
    }
    return status;
  }
};
