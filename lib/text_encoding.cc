/*
 * Converts text between UTF-8, UTF-16 and UTF-32 and formats the digits of date and time text.
 * UTF-8 input goes through DecodeCharacter, which reports a fault instead of throwing, so the same
 * strict rules serve the converters that raise HY000 and the noexcept functions that stop or
 * escape. In the other direction, units are validated or paired first and then handed to
 * AppendUtf8. No state is shared between calls. CountWideUnits and WriteWideUnits are a pair: the
 * first validates and measures, the second fills a caller's buffer without allocating.
 */
#include "text_encoding.h"

#include <sql.h>

#include <cstring>

#include "utils.h"
#include "sql_exception.h"

namespace {

[[noreturn]] void ThrowInvalidEncoding(const char* message) { OMBREL_THROW(message, "HY000", SQL_ERROR); }

// Expects a code point already checked by the caller, since surrogates and values above 0x10FFFF
// would be encoded here without complaint. Example: 0x20AC takes the three-byte branch and gives
// E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0xFFFF) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Surrogates are excluded because they are halves of UTF-16 pairs, not characters, and must not
// appear in UTF-8 or UTF-32.
bool IsValidCodePoint(char32_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

// One UTF-8 character at in[i]: its code point and length, or the rule the
// bytes there break (then length is 0).
struct Utf8Step {
  char32_t cp = 0;
  std::size_t len = 0;
  const char* fault = nullptr;
};

// Requires i < in.size(), as the lead byte is read unchecked. Faults are fixed literals, so
// reporting one needs no memory.
Utf8Step DecodeCharacter(std::string_view in, std::size_t i) noexcept {
  // Smallest code point that needs each length, indexed by the length. It rejects overlong forms:
  // C0 80 decodes to 0, which is below 0x80.
  static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  const unsigned char lead = static_cast<unsigned char>(in[i]);
  if (lead < 0x80) return {lead, 1, nullptr};
  std::size_t len;
  char32_t cp;
  // The lead ranges are deliberately wide. C0 and C1 fall to the minimum check below, and F5 to F7
  // to the code point limit.
  if (lead >= 0xC0 && lead <= 0xDF) {
    len = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    len = 4;
    cp = lead & 0x07;
  } else {
    return {0, 0, "Invalid UTF-8 lead byte"};
  }
  // Must come before the loop, which reads in[i + k] without a bound of its own. Subtracting from
  // the size avoids an overflow of i + len.
  if (len > in.size() - i) return {0, 0, "Truncated UTF-8 sequence"};
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char c = static_cast<unsigned char>(in[i + k]);
    if (c < 0x80 || c > 0xBF) return {0, 0, "Invalid UTF-8 continuation byte"};
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < kMinimum[len] || !IsValidCodePoint(cp)) return {0, 0, "Invalid UTF-8 code point"};
  return {cp, len, nullptr};
}

// Calls emit(code point) for every code point of a strict UTF-8 text.
template <typename Emit>
void DecodeUtf8(std::string_view in, Emit&& emit) {
  std::size_t i = 0;
  while (i < in.size()) {
    const Utf8Step step = DecodeCharacter(in, i);
    // The fault surfaces only when it is reached, so emit has already run for the characters
    // before it; callers lose their partial result through the exception.
    if (step.fault != nullptr) ThrowInvalidEncoding(step.fault);
    emit(step.cp);
    i += step.len;
  }
}

// Length of the valid UTF-8 character that starts at in[i], or 0 when the byte
// there starts none (a stray continuation, a bad lead, a cut, overlong or
// surrogate sequence).
std::size_t ValidCharacterLength(std::string_view in, std::size_t i) noexcept { return DecodeCharacter(in, i).len; }

}  // namespace

// The first loop only looks for a bad byte, so valid text is copied once and whole. Otherwise the
// valid prefix is kept and the rest is rebuilt piece by piece.
std::string EscapeInvalidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t len = ValidCharacterLength(text, i);
    if (len == 0) break;
    i += len;
  }
  if (i == text.size()) return std::string(text);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(text.substr(0, i));
  while (i < text.size()) {
    const std::size_t len = ValidCharacterLength(text, i);
    if (len != 0) {
      out.append(text.substr(i, len));
      i += len;
      continue;
    }
    // Advances one byte, not a whole sequence, so decoding resumes at the very next byte. A cut E2
    // 82 at the end becomes \xE2\x82, one escape for each byte.
    const auto b = static_cast<unsigned char>(text[i++]);
    out += "\\x";
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::string ConvertToUTF8(const char32_t* text, long length) {
  if (text == nullptr) return std::string();
  std::size_t count;
  if (length == kNullTerminated) {
    count = 0;
    while (text[count] != 0) ++count;
  } else if (length <= 0) {
    return std::string();
  } else {
    // An explicit length is taken as given, so zero units inside it are converted like others.
    count = static_cast<std::size_t>(length);
  }
  return utf32::ToUtf8(text, count);
}

std::u32string ConvertFromUTF8(std::string_view utf8) { return utf32::FromUtf8(utf8); }

namespace utf16 {

std::string ToUtf8(const char16_t* units, std::size_t count) {
  std::string out;
  // Three bytes per unit is the worst case: a single unit needs at most three, and a surrogate
  // pair gives four for two units.
  out.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      // The bound is tested first, so a high surrogate in the last place raises without reading
      // past the input.
      if (i + 1 >= count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
        ThrowInvalidEncoding("Lone high surrogate in UTF-16 input");
      }
      const char32_t low = units[++i];
      // Each half carries ten bits above 0x10000. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      ThrowInvalidEncoding("Lone low surrogate in UTF-16 input");
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::u16string FromUtf8(std::string_view utf8) {
  // Sized once for the worst case (one unit per byte), then cut to what was
  // written.
  std::u16string out(utf8.size(), u'\0');
  // The lambda writes through this pointer unchecked. The sizing above covers it, because a
  // four-byte character yields two units and shorter ones yield one.
  char16_t* p = out.data();
  DecodeUtf8(utf8, [&p](char32_t cp) {
    if (cp >= 0x10000) {
      *p++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      *p++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *p++ = static_cast<char16_t>(cp);
    }
  });
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

}  // namespace utf16

namespace utf32 {

std::string ToUtf8(const char32_t* units, std::size_t count) {
  std::string out;
  out.reserve(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    if (!IsValidCodePoint(units[i])) ThrowInvalidEncoding("Invalid UTF-32 code point");
    AppendUtf8(out, units[i]);
  }
  return out;
}

std::u32string FromUtf8(std::string_view utf8) {
  std::u32string out(utf8.size(), U'\0');
  char32_t* p = out.data();
  DecodeUtf8(utf8, [&p](char32_t cp) { *p++ = cp; });
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

}  // namespace utf32

std::size_t CountWideUnits(std::string_view utf8, std::size_t unit_size) {
  std::size_t units = 0;
  // Only UTF-16 needs two units, and only from 0x10000 upwards.
  DecodeUtf8(utf8, [&](char32_t cp) { units += unit_size == 2 && cp >= 0x10000 ? 2 : 1; });
  return units;
}

// Invalid UTF-8 ends the output early instead of raising, since the function may not throw. Any
// unit_size other than 2 is written as four-byte units. No terminator is added; the caller leaves
// room for it.
std::size_t WriteWideUnits(std::string_view utf8, std::size_t unit_size, void* out, std::size_t limit) noexcept {
  auto* p = static_cast<unsigned char*>(out);
  std::size_t written = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const Utf8Step step = DecodeCharacter(utf8, i);
    if (step.fault != nullptr) break;
    if (unit_size == 2) {
      if (step.cp >= 0x10000) {
        // Stops instead of skipping ahead, so the output stays a prefix of the text even if a
        // later one-unit character would fit.
        if (written + 2 > limit) break;
        const char16_t pair[2] = {static_cast<char16_t>(0xD800 + ((step.cp - 0x10000) >> 10)),
                                  static_cast<char16_t>(0xDC00 + (step.cp & 0x3FF))};
        // Copied bytewise because the destination may have any alignment.
        std::memcpy(p + written * 2, pair, sizeof(pair));
        written += 2;
      } else {
        if (written + 1 > limit) break;
        const auto unit = static_cast<char16_t>(step.cp);
        std::memcpy(p + written * 2, &unit, sizeof(unit));
        written += 1;
      }
    } else {
      if (written + 1 > limit) break;
      const char32_t unit = step.cp;
      std::memcpy(p + written * 4, &unit, sizeof(unit));
      written += 1;
    }
    i += step.len;
  }
  return written;
}

std::string Base64Encode(const std::string& bytes) { return EncodeStringBase64(bytes); }

std::string Base64Decode(const std::string& text) { return DecodeBase64EncodedString(text); }

std::string GetFormattedNumber(int width, int value) {
  if (width < 0) width = 0;
  std::string out(static_cast<std::size_t>(width), '0');
  long long v = value;
  // Fills digits from the right until the value or the width runs out. With width 4, 12345 leaves
  // v at 1 after four digits, which raises below.
  for (std::size_t pos = out.size(); v > 0 && pos > 0; --pos) {
    out[pos - 1] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  if (v > 0) OMBREL_THROW("Datetime field overflow", "22008", SQL_ERROR);
  return out;
}

std::string GetFormattedFraction(unsigned int fraction, short precision) {
  if (precision <= 0) precision = 0;
  if (precision > 9) precision = 9;
  unsigned int divisor = 1;
  // Drops the digits beyond the precision: at precision 3 the divisor is 1000000, so 123456789
  // gives 123.
  for (int i = precision; i < 9; ++i) divisor *= 10;
  std::string text = std::to_string(fraction / divisor);
  if (text.size() < static_cast<std::size_t>(precision)) {
    // Restores leading zeros lost in the number: 5000000 at precision 3 gives 5, then 005.
    text.insert(0, static_cast<std::size_t>(precision) - text.size(), '0');
  }
  return text;
}

// With "a" followed by E2 82 AC and a limit of 3, the cut moves from 3 back to 1, leaving just
// "a". Reading text[cut] is in range because the limit is below the size here.
std::size_t Utf8PrefixLength(std::string_view text, std::size_t max_bytes) noexcept {
  if (max_bytes >= text.size()) return text.size();
  std::size_t cut = max_bytes;
  // Step back over continuation bytes to the start of the sequence that the
  // cut would split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}
