/*
 * Delivers cell values into application buffers as character text, wide text, hexadecimal digits
 * or raw bytes. Delivery works from the caller's context: it reads the target buffer and its
 * length, reports the remaining length through the indicator and, in a piecewise read, resumes at
 * bytes_delivered and advances it. The character paths run a fill step that yields 1 when
 * something did not fit, and a finishing step then turns that into a return code, a warning or an
 * exception. Rendered values such as intervals have a stricter finish than plain text, because
 * cutting into their significant part is an error.
 */
#include "conversion/output_buffers.h"
#include "unaligned.h"

#include <algorithm>

namespace {

using ombrel::conversion::VisitWideUnit;
using ombrel::conversion::WidenUtf8;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes hexadecimal text into a narrow (Unit = char) or wide buffer; positions
// and the indicator count bytes. `source(first, count, out)` writes `count` digit
// characters starting at digit `first`. Returns 1 when the rest did not fit.
template <typename Unit, typename Source>
SQLRETURN FillUserHexBuffer(std::size_t hex_length, void* dest, std::int64_t buffer_length, SQLLEN* length_indicator,
                            std::int64_t* position, Source&& source) {
  // Lengths and positions arrive in bytes while digits are counted in units, so u converts between
  // the two.
  constexpr std::int64_t u = sizeof(Unit);
  if (dest != nullptr && buffer_length < 0) {
    ThrowInvalidBufferLength();
  }
  // Clamped to the text length, so a position at or past the end leaves zero remaining instead of
  // wrapping the unsigned subtraction below.
  const std::size_t delivered =
      position != nullptr && *position > 0 ? std::min<std::size_t>(*position / u, hex_length) : 0;
  const std::size_t remaining = hex_length - delivered;
  // Without a buffer this is a pure length query: the position stays put, so a later call with a
  // buffer still starts at the same digit.
  if (dest == nullptr) {
    if (length_indicator != nullptr) {
      StoreUnaligned<SQLLEN>(length_indicator, static_cast<SQLLEN>(remaining * u));
    }
    return remaining > 0 ? 1 : 0;
  }
  // One unit is held back for the terminator. With char units, 8 digits remaining and a 6-byte
  // buffer, room is 5, count drops to 4, and the terminator goes to offset 4.
  const std::size_t room = buffer_length >= u ? static_cast<std::size_t>(buffer_length / u - 1) : 0;
  // A cut always ends after a whole digit pair.
  const std::size_t count = room >= remaining ? remaining : (room & ~static_cast<std::size_t>(1));
  // A non-empty buffer too small for one digit pair is refused, since a piecewise reader would
  // otherwise get empty pieces forever. A 2-byte char buffer has room 1, which rounds down to 0. A
  // zero-length buffer passes and simply returns 1.
  if (buffer_length > 0 && count == 0 && remaining > 0) {
    ThrowInvalidBufferLength();
  }
  if (length_indicator != nullptr) {
    // Holds what was left before this piece, terminator excluded. It is stored after the checks,
    // so a refused call leaves the indicator untouched.
    StoreUnaligned<SQLLEN>(length_indicator, static_cast<SQLLEN>(remaining * u));
  }
  auto* out = static_cast<unsigned char*>(dest);
  source(delivered, count, out);
  if (buffer_length >= u) {
    const Unit zero{};
    std::memcpy(out + count * u, &zero, u);
  }
  if (position != nullptr) {
    *position = static_cast<std::int64_t>((delivered + count) * u);
  }
  // A buffer without space for the terminator counts as cut even when no digits remain.
  return (buffer_length < u || count < remaining) ? 1 : 0;
}

// Copies bytewise because the application's buffer need not be aligned for Unit.
template <typename Unit>
void PutUnit(unsigned char* out, std::size_t index, Unit unit) {
  std::memcpy(out + index * sizeof(Unit), &unit, sizeof(Unit));
}

// Renders the digits [first, first + count) of the hexadecimal text of `bytes`,
// encoding only the bytes those digits cover.
template <typename Unit>
auto EncodingSource(std::string_view bytes) {
  // The view is captured, not the bytes, so their storage must outlive the fill. For bytes 1A 2B,
  // digit 3 is the low half of byte 1, giving B.
  return [bytes](std::size_t first, std::size_t count, unsigned char* out) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t digit = first + i;
      // Without the unsigned cast, a byte of 0x80 or above could become a negative table index.
      const auto byte = static_cast<unsigned char>(bytes[digit / 2]);
      const char c = kHexDigits[(digit % 2 == 0) ? (byte >> 4) : (byte & 0x0F)];
      PutUnit<Unit>(out, i, static_cast<Unit>(c));
    }
  };
}

// Keeps only the pointer, so the text must stay alive until the fill has run.
template <typename Unit>
auto CopyingSource(const Unit* text) {
  return [text](std::size_t first, std::size_t count, unsigned char* out) {
    if (count != 0) {
      std::memcpy(out, text + first, count * sizeof(Unit));
    }
  };
}

}  // namespace

void ThrowInvalidBufferLength() {
  // Refused before anything is written; not worth a log line.
  throw SqlException(INVALID_LENGTH_MESSAGE_, INVALID_LENGTH_CODE_, SQL_ERROR);
}

// Decides whether a cut rendered text is a warning or an error. For "123.456" the significant part
// is the 3 characters before the point: a 5-byte char buffer has room for 4 and gives a warning, a
// 3-byte one has room for 2 and throws. Text with an exponent, or without a point, is significant
// as a whole.
SQLRETURN ReportCharTruncation(std::string_view narrow_text, ConversionContext& context, std::size_t unit_size) {
  const auto u = static_cast<std::int64_t>(unit_size);
  const std::uint64_t room = context.buffer_length >= u ? static_cast<std::uint64_t>(context.buffer_length / u - 1) : 0;
  std::size_t significant = narrow_text.size();
  if (narrow_text.find_first_of("eE") == std::string_view::npos) {
    const std::size_t point = narrow_text.find('.');
    if (point != std::string_view::npos) {
      significant = point;
    }
  }
  if (room >= significant) {
    return SetWarning(context, TRUNCATED_CODE_, STRING_TRUNCATED_MESSAGE_);
  }
  OMBREL_THROW(OUT_OF_RANGE_MESSAGE_, OUT_OF_RANGE_CODE_, SQL_ERROR);
}

namespace {

// The end of a rendered delivery. Only the first piece is held to the numeric
// cut rule: once it was accepted, later pieces of a piecewise read carry the
// rest of the same text, and the read ends when nothing is left, so that an
// application reading until SQL_SUCCESS neither loops on the first piece nor
// loses the digits past it.
SQLRETURN FinishRenderedDelivery(SQLRETURN fill, bool continuing, std::string_view narrow_text,
                                 ConversionContext& context, std::size_t unit_size) {
  if (fill == 1) {
    if (continuing) {
      return SetWarning(context, TRUNCATED_CODE_, STRING_TRUNCATED_MESSAGE_);
    }
    return ReportCharTruncation(narrow_text, context, unit_size);
  }
  if (context.piecewise) {
    context.data_complete = true;
  }
  return WarningStatus(context);
}

}  // namespace

SQLRETURN DeliverRenderedTextAsChar(std::string_view text, ConversionContext& context) {
  // Must be read before the fill, which receives a pointer to this same counter.
  const bool continuing = context.piecewise && context.bytes_delivered > 0;
  std::int64_t* delivered = context.piecewise ? &context.bytes_delivered : nullptr;
  const SQLRETURN fill = FillUserConvertedStringBuffer<char>(text.data(), text.size(), context.data,
                                                             context.buffer_length, context.length_indicator, delivered);
  return FinishRenderedDelivery(fill, continuing, text, context, 1);
}

SQLRETURN DeliverRenderedTextAsWide(std::string_view text, ConversionContext& context) {
  return VisitWideUnit([&](auto unit) -> SQLRETURN {
    using Unit = decltype(unit);
    const std::basic_string<Unit> wide = WidenUtf8<Unit>(text);
    const bool continuing = context.piecewise && context.bytes_delivered > 0;
    std::int64_t* delivered = context.piecewise ? &context.bytes_delivered : nullptr;
    const SQLRETURN fill = FillUserConvertedStringBuffer<Unit>(wide.data(), wide.size(), context.data,
                                                               context.buffer_length, context.length_indicator, delivered);
    // The cut rule gets the narrow text with the wide unit size, so it takes one narrow character
    // as one wide unit.
    return FinishRenderedDelivery(fill, continuing, text, context, sizeof(Unit));
  });
}

SQLRETURN DeliverTextAsWide(std::string_view text, ConversionContext& context) {
  std::int64_t* delivered = context.piecewise ? &context.bytes_delivered : nullptr;
  return VisitWideUnit([&](auto unit) -> SQLRETURN {
    using Unit = decltype(unit);
    auto filler = [&](const std::basic_string<Unit>& wide) {
      return FillUserConvertedStringBuffer<Unit>(wide.data(), wide.size(), context.data, context.buffer_length,
                                                 context.length_indicator, delivered);
    };
    SQLRETURN fill;
    // With a cache, the widening is passed as a callable, under a key of generation, column and C
    // type. Without one, the whole text is widened again on every call, even for a late piece.
    if (context.wide_read_cache != nullptr) {
      const WideReadCacheKey key{context.wide_cache_generation, context.wide_cache_column, context.c_type};
      fill = context.wide_read_cache->Read<Unit>(key, [&] { return WidenUtf8<Unit>(text); }, filler);
    } else {
      fill = filler(WidenUtf8<Unit>(text));
    }
    return FinishCharacterDelivery(fill, context);
  });
}

// Raw bytes have no terminator, so the full buffer length is usable. Reading 10 bytes piecewise
// through a 4-byte buffer reports 10, 6 and 2 in the indicator; the first two calls warn about
// truncation and the third succeeds.
SQLRETURN DeliverBytesAsBinary(std::string_view bytes, ConversionContext& context) {
  if (context.data != nullptr && context.buffer_length < 0) {
    ThrowInvalidBufferLength();
  }
  const std::uint64_t length = bytes.size();
  const std::uint64_t start =
      context.piecewise ? std::min<std::uint64_t>(std::max<std::int64_t>(context.bytes_delivered, 0), length) : 0;
  const std::uint64_t remaining = length - start;
  if (context.length_indicator != nullptr) {
    StoreUnaligned<SQLLEN>(context.length_indicator, static_cast<SQLLEN>(remaining));
  }
  if (context.data != nullptr) {
    // The cast relies on the negative-length check at the top; a negative value would turn into a
    // huge capacity.
    const auto capacity = static_cast<std::uint64_t>(context.buffer_length);
    const std::uint64_t copied = std::min(remaining, capacity);
    if (copied != 0) {
      std::memcpy(context.data, bytes.data() + start, copied);
    }
    if (context.piecewise) {
      context.bytes_delivered = static_cast<std::int64_t>(start + copied);
    }
    if (remaining <= capacity) {
      context.data_complete = true;
      return SQL_SUCCESS;
    }
    return SetWarning(context, TRUNCATED_CODE_, BINARY_TRUNCATED_MESSAGE_);
  }
  // No buffer was given: only an exhausted value is complete, and otherwise the warning tells the
  // caller that data is waiting.
  if (remaining == 0) {
    context.data_complete = true;
    return SQL_SUCCESS;
  }
  return SetWarning(context, TRUNCATED_CODE_, BINARY_TRUNCATED_MESSAGE_);
}

// The size check comes before any write, so a short buffer gets nothing. A negative length skips
// this check and is refused by DeliverBytesAsBinary, while a null buffer just reports the size.
SQLRETURN DeliverFixedImage(const void* image, std::size_t size, ConversionContext& context) {
  if (context.data != nullptr && context.buffer_length >= 0 &&
      static_cast<std::uint64_t>(context.buffer_length) < size) {
    // An image is never cut.
    OMBREL_THROW(OUT_OF_RANGE_MESSAGE_, OUT_OF_RANGE_CODE_, SQL_ERROR);
  }
  return DeliverBytesAsBinary(std::string_view(static_cast<const char*>(image), size), context);
}

// Two uppercase digits per byte, high half first: byte AF becomes "AF", and empty input gives an
// empty string.
std::string EncodeBytesAsHexText(std::string_view bytes) {
  std::string hex;
  hex.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    hex[2 * i] = kHexDigits[byte >> 4];
    hex[2 * i + 1] = kHexDigits[byte & 0x0F];
  }
  return hex;
}

SQLRETURN DeliverBinaryAsChar(const BinaryType& value, ConversionContext& context) {
  std::int64_t* position = context.piecewise ? &context.bytes_delivered : nullptr;
  SQLRETURN fill;
  // Decoded values hold raw bytes and need two digits for each; otherwise the bytes already are
  // the text and are copied as they stand.
  if (value.decoded) {
    fill = FillUserHexBuffer<char>(value.bytes.size() * 2, context.data, context.buffer_length,
                                   context.length_indicator, position, EncodingSource<char>(value.bytes));
  } else {
    fill = FillUserHexBuffer<char>(value.bytes.size(), context.data, context.buffer_length, context.length_indicator,
                                   position, CopyingSource<char>(value.bytes.data()));
  }
  return FinishCharacterDelivery(fill, context);
}

SQLRETURN DeliverBinaryAsWide(const BinaryType& value, ConversionContext& context) {
  std::int64_t* position = context.piecewise ? &context.bytes_delivered : nullptr;
  return VisitWideUnit([&](auto unit) -> SQLRETURN {
    using Unit = decltype(unit);
    SQLRETURN fill;
    if (value.decoded) {
      fill = FillUserHexBuffer<Unit>(value.bytes.size() * 2, context.data, context.buffer_length,
                                     context.length_indicator, position, EncodingSource<Unit>(value.bytes));
    } else {
      // Declared outside the try block because the copying source below points into it.
      std::basic_string<Unit> wide;
      try {
        // A widening failure is reported as a failed binary conversion, replacing the exception's
        // own message and code.
        wide = WidenUtf8<Unit>(value.bytes);
      } catch (const SqlException&) {
        OMBREL_THROW("Binary value could not be converted to the requested character buffer type.",
                     INVALID_CHAR_CODE_, SQL_ERROR);
      }
      // The length is taken from the widened text, as its unit count can differ from the UTF-8
      // byte count.
      fill = FillUserHexBuffer<Unit>(wide.size(), context.data, context.buffer_length, context.length_indicator,
                                     position, CopyingSource<Unit>(wide.data()));
    }
    return FinishCharacterDelivery(fill, context);
  });
}
