/*
 * Implements byte-level text helpers (replace, split, join, trim, escape, number parsing) together
 * with the hex and string-hash parts of HashingUtils. The functions share no mutable state; they
 * build on the small ASCII classifiers at the top, which ignore the locale. Those taking a C
 * string accept null and treat it as empty text, zero or false, or leave the target untouched. The
 * Convert functions fall back to zero or false on bad input, whereas the Parse functions return
 * nullopt so that a caller can tell failure from a real zero.
 */
#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/StringUtils.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Nvx {
namespace Utils {

namespace {

// These classifiers take unsigned char so that bytes from 0x80 up compare as large values, not
// negative ones; such bytes match no class.
bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(unsigned char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
unsigned char ToLowerByte(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }
unsigned char ToUpperByte(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }
// The caller must have checked IsHexDigit first: whatever is not a digit or a lowercase letter is
// taken as 'A' to 'F'.
int HexValue(unsigned char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
const char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

void StringUtils::Replace(std::string& s, const char* search, const char* replace) {
  if (search == nullptr || replace == nullptr) {
    return;
  }
  const std::size_t searchLength = std::strlen(search);
  // An empty search string matches at every position, so the loop below would never end.
  if (searchLength == 0) {
    return;
  }
  const std::size_t replaceLength = std::strlen(replace);
  std::size_t position = 0;
  while ((position = s.find(search, position, searchLength)) != std::string::npos) {
    s.replace(position, searchLength, replace, replaceLength);
    // Stepping past the inserted text keeps it from being searched again: replacing "a" with "aa"
    // in "aba" gives "aabaa" and stops.
    position += replaceLength;
  }
}

// Changes only ASCII letters, so the bytes of multi-byte UTF-8 characters pass through intact.
std::string StringUtils::ToLower(const char* source) {
  std::string copy = source != nullptr ? source : "";
  for (char& c : copy) {
    c = static_cast<char>(ToLowerByte(static_cast<unsigned char>(c)));
  }
  return copy;
}

std::string StringUtils::ToUpper(const char* source) {
  std::string copy = source != nullptr ? source : "";
  for (char& c : copy) {
    c = static_cast<char>(ToUpperByte(static_cast<unsigned char>(c)));
  }
  return copy;
}

// Null and "" compare equal, because ToLower turns both into an empty string.
bool StringUtils::CaselessCompare(const char* value1, const char* value2) {
  return ToLower(value1) == ToLower(value2);
}

std::vector<std::string> StringUtils::Split(const std::string& toSplit, char splitOn, SplitOptions option) {
  return Split(toSplit, splitOn, std::numeric_limits<std::size_t>::max(), option);
}

// The last allowed part takes the unsplit rest: "a,b,c" with a limit of 2 gives "a" and "b,c". A
// limit of 0 means no limit, and KEEP_INNER_EMPTY_PARTS ignores the limit altogether.
std::vector<std::string> StringUtils::Split(const std::string& toSplit, char splitOn, std::size_t numOfTargetParts,
                                            SplitOptions option) {
  if (option == SplitOptions::KEEP_INNER_EMPTY_PARTS) {
    return SplitWithSpaces(toSplit, splitOn);
  }
  const bool keepEmpty = option == SplitOptions::KEEP_EMPTY_PARTS;
  if (numOfTargetParts == 0) {
    numOfTargetParts = std::numeric_limits<std::size_t>::max();
  }
  std::vector<std::string> parts;
  std::size_t position = 0;
  const std::size_t length = toSplit.size();
  while (parts.size() + 1 < numOfTargetParts && position < length) {
    std::size_t next = toSplit.find(splitOn, position);
    if (next == std::string::npos) {
      // The last part is taken below, as the remainder.
      break;
    }
    if (next > position || keepEmpty) {
      parts.emplace_back(toSplit, position, next - position);
    }
    position = next + 1;
  }
  if (position < length) {
    std::string remainder = toSplit.substr(position);
    if (keepEmpty) {
      parts.push_back(std::move(remainder));
    } else {
      // Separators at the front of the rest would stand for empty parts, so they are skipped:
      // "a,,b" with a limit of 2 gives "a" and "b", where KEEP_EMPTY_PARTS gives "a" and ",b".
      std::size_t first = remainder.find_first_not_of(splitOn);
      if (first != std::string::npos) {
        parts.push_back(remainder.substr(first));
      }
    }
  } else if (keepEmpty && length > 0 && toSplit[length - 1] == splitOn) {
    // A closing separator leaves no remainder, so its empty part is added here: "a," gives "a" and
    // "".
    parts.emplace_back();
  }
  return parts;
}

// Keeps empty parts at the start and in the middle but not after a final separator: ",a,,b," gives
// "", "a", "", "b".
std::vector<std::string> StringUtils::SplitWithSpaces(const std::string& toSplit, char splitOn) {
  std::vector<std::string> parts;
  std::size_t position = 0;
  std::size_t next;
  while ((next = toSplit.find(splitOn, position)) != std::string::npos) {
    parts.emplace_back(toSplit, position, next - position);
    position = next + 1;
  }
  if (position < toSplit.size()) {
    parts.emplace_back(toSplit, position);
  }
  return parts;
}

std::vector<std::string> StringUtils::SplitOnLine(const std::string& toSplit) {
  return Split(toSplit, '\n', SplitOptions::DROP_EMPTY_PARTS);
}

std::string StringUtils::Join(const std::vector<std::string>& toJoin, char delimiter) {
  std::string result;
  for (const std::string& element : toJoin) {
    // The delimiter is added only once the result holds text, so leading empty elements leave no
    // trace: "", "a", "", "b" joined with ',' gives "a,,b".
    if (!result.empty()) {
      result.push_back(delimiter);
      result.append(element);
    } else {
      result = element;
    }
  }
  return result;
}

std::string StringUtils::URLEncode(const char* unsafe) {
  std::string encoded;
  if (unsafe == nullptr) {
    return encoded;
  }
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(unsafe); *p != 0; ++p) {
    const unsigned char c = *p;
    if (IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(kUpperHex[c >> 4]);
      encoded.push_back(kUpperHex[c & 0x0F]);
    }
  }
  return encoded;
}

std::string StringUtils::URLEncode(double unsafe) {
  char text[32];
  // %g keeps six significant digits and may write an exponent, whose plus sign is then escaped:
  // 1e20 becomes "1e%2B20".
  std::snprintf(text, sizeof(text), "%g", unsafe);
  return URLEncode(text);
}

// Malformed escapes are copied through instead of failing: "%4" and "%4G" come back unchanged,
// while "%41" becomes "A". The character after a bad '%' is consumed with it, so in "%%41" the
// second '%' starts no escape and the text stays as it is.
std::string StringUtils::URLDecode(const char* safe) {
  std::string decoded;
  if (safe == nullptr) {
    return decoded;
  }
  const std::size_t length = std::strlen(safe);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(safe);
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = s[i];
    if (c == '+') {
      decoded.push_back(' ');
    } else if (c == '%') {
      if (i + 1 >= length) {
        decoded.push_back('%');
      } else if (!IsHexDigit(s[i + 1])) {
        decoded.push_back('%');
        decoded.push_back(static_cast<char>(s[i + 1]));
        ++i;
      } else if (i + 2 >= length) {
        decoded.push_back('%');
        decoded.push_back(static_cast<char>(s[i + 1]));
        ++i;
      } else if (!IsHexDigit(s[i + 2])) {
        decoded.append(reinterpret_cast<const char*>(s + i), 3);
        i += 2;
      } else {
        decoded.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
        i += 2;
      }
    } else {
      decoded.push_back(static_cast<char>(c));
    }
  }
  return decoded;
}

// Works on bytes, not code points: with "%" as delimiter, a two-byte character C3 A9 becomes
// "%C3%A9". A null delimiter leaves just the hex digits.
std::string StringUtils::UTF8Escape(const char* unicodeString, const char* delimiter) {
  std::string escaped;
  if (unicodeString == nullptr) {
    return escaped;
  }
  const char* prefix = delimiter != nullptr ? delimiter : "";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(unicodeString); *p != 0; ++p) {
    if (*p >= 0x20 && *p <= 0x7E) {
      escaped.push_back(static_cast<char>(*p));
    } else {
      escaped.append(prefix);
      escaped.push_back(kUpperHex[*p >> 4]);
      escaped.push_back(kUpperHex[*p & 0x0F]);
    }
  }
  return escaped;
}

std::string StringUtils::LTrim(const char* source) {
  std::string text = source != nullptr ? source : "";
  std::size_t first = 0;
  while (first < text.size() && IsSpace(static_cast<unsigned char>(text[first]))) ++first;
  return text.substr(first);
}

std::string StringUtils::RTrim(const char* source) {
  std::string text = source != nullptr ? source : "";
  std::size_t end = text.size();
  while (end > 0 && IsSpace(static_cast<unsigned char>(text[end - 1]))) --end;
  text.resize(end);
  return text;
}

std::string StringUtils::Trim(const char* source) { return RTrim(LTrim(source).c_str()); }

long long StringUtils::ConvertToInt64(const char* source) {
  if (source == nullptr) {
    return 0;
  }
  // strtoll skips leading whitespace, ignores text after the digits, gives 0 when there are none,
  // and clamps at the long long limits.
  return std::strtoll(source, nullptr, 10);
}

int32_t StringUtils::ConvertToInt32(const char* source) {
  // Keeps the low 32 bits instead of clamping, so "4294967297" gives 1.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ConvertToInt64(source))));
}

double StringUtils::ConvertToDouble(const char* source) {
  if (source == nullptr) {
    return 0.0;
  }
  return std::strtod(source, nullptr);
}

bool StringUtils::ConvertToBool(const char* source) {
  if (source == nullptr) {
    return false;
  }
  std::string lower = ToLower(source);
  return lower == "true" || lower == "1";
}

std::optional<int64_t> StringUtils::ParseInt64(const std::string& source) {
  if (source.empty()) {
    return std::nullopt;
  }
  char* end = nullptr;
  long long value = std::strtoll(source.c_str(), &end, 10);
  // The whole string has to be consumed, so "12x" and "12 " are rejected, as is text with an
  // embedded null; " 12" passes because strtoll skips leading whitespace.
  if (end != source.c_str() + source.size() || end == source.c_str()) {
    return std::nullopt;
  }
  return static_cast<int64_t>(value);
}

std::optional<double> StringUtils::ParseDouble(const std::string& source) {
  if (source.empty()) {
    return std::nullopt;
  }
  char* end = nullptr;
  double value = std::strtod(source.c_str(), &end);
  if (end != source.c_str() + source.size() || end == source.c_str()) {
    return std::nullopt;
  }
  return value;
}

std::string HashingUtils::HexEncode(const ByteBuffer& message) {
  static const char kLowerHex[] = "0123456789abcdef";
  std::string encoded;
  encoded.reserve(message.GetLength() * 2);
  for (std::size_t i = 0; i < message.GetLength(); ++i) {
    encoded.push_back(kLowerHex[message[i] >> 4]);
    encoded.push_back(kLowerHex[message[i] & 0x0F]);
  }
  return encoded;
}

// An odd length or fewer than two characters gives an empty buffer, and so does a bare "0x". The
// characters themselves are not checked, so the caller must pass hex digits.
ByteBuffer HashingUtils::HexDecode(const std::string& str) {
  if (str.size() < 2 || str.size() % 2 != 0) {
    return ByteBuffer();
  }
  std::size_t start = 0;
  if (str[0] == '0' && (str[1] == 'x' || str[1] == 'X')) {
    start = 2;
  }
  ByteBuffer decoded((str.size() - start) / 2);
  auto value = [](unsigned char c) -> int {
    // Subtracting 55 maps 'A' (65) to 10 and subtracting 48 maps '0' to 0, so "1F" decodes to 16 *
    // 1 + 15 = 31.
    return IsAlpha(c) ? ToUpperByte(c) - 55 : static_cast<int>(c) - 48;
  };
  for (std::size_t i = start, out = 0; i < str.size(); i += 2, ++out) {
    const int high = value(static_cast<unsigned char>(str[i]));
    const int low = value(static_cast<unsigned char>(str[i + 1]));
    decoded[out] = static_cast<unsigned char>((16 * high + low) & 0xFF);
  }
  return decoded;
}

int HashingUtils::HashString(const char* strToHash) {
  if (strToHash == nullptr) {
    return 0;
  }
  uint32_t hash = 0;
  for (const char* c = strToHash; *c != '\0'; ++c) {
    // Unsigned arithmetic lets the hash wrap without undefined behaviour, and the signed char cast
    // gives bytes from 0x80 up the same negative value whether or not plain char is signed. "ab"
    // hashes to 97 * 31 + 98 = 3105.
    hash = hash * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*c)));
  }
  return static_cast<int>(static_cast<int32_t>(hash));
}

}  // namespace Utils
}  // namespace Nvx
