#include "JsonCore.h"

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace Nvx {
namespace Utils {
namespace Json {
namespace Internal {

namespace {

bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E' || c == '.';
}

// Finds the number literals of a successfully parsed text in document order; strings are skipped, so
// digits inside keys and string values are never taken for numbers.
class NumberScanner {
 public:
  explicit NumberScanner(const char* text) : m_cursor(text) {}

  bool Next(const char** start, std::size_t* length) {
    const char* p = m_cursor;
    while (*p != 0) {
      const char c = *p;
      if (c == '"') {
        ++p;
        while (*p != 0 && *p != '"') {
          p += (*p == '\\' && p[1] != 0) ? 2 : 1;
        }
        if (*p != 0) {
          ++p;
        }
        continue;
      }
      if (c == '-' || (c >= '0' && c <= '9')) {
        const char* begin = p;
        while (IsNumberChar(*p)) {
          ++p;
        }
        *start = begin;
        *length = static_cast<std::size_t>(p - begin);
        m_cursor = p;
        return true;
      }
      ++p;
    }
    m_cursor = p;
    return false;
  }

 private:
  const char* m_cursor;
};

// A node or text cJSON could not allocate: thrown, so that no document is built or read with a part
// of it missing (a member left out of a request body, a 64-bit number read as a rounded double).
template <typename T>
T* Made(T* allocated) {
  if (allocated == nullptr) throw std::bad_alloc();
  return allocated;
}

char* CopyText(const char* text, std::size_t length) {
  char* copy = static_cast<char*>(cJSON_malloc(length + 1));
  if (copy != nullptr) {
    std::memcpy(copy, text, length);
    copy[length] = 0;
  }
  return copy;
}

// Inline type test: the tree walk visits every node, and a call into the library per node shows.
bool IsNumberNode(const cJSON* node) { return (node->type & 0xFF) == cJSON_Number; }

bool OutsideInt32(double value) { return value < -2147483648.0 || value > 2147483647.0; }

// A literal such as "-123456789012345": an optional minus and 1 to 15 digits without a leading zero. Its
// double holds it exactly and prints back as the same digits, so keeping its text would change nothing
// that can be observed, while the allocation per number would dominate parsing of numeric documents.
bool IsShortCanonicalInteger(const char* text, std::size_t length) {
  std::size_t i = (length > 0 && text[0] == '-') ? 1 : 0;
  const std::size_t digits = length - i;
  if (digits == 0 || digits > 15 || text[i] == '0') {
    return false;
  }
  for (; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
  }
  return true;
}

void AttachNumberTexts(cJSON* node, NumberScanner& scanner) {
  for (; node != nullptr; node = node->next) {
    if (IsNumberNode(node)) {
      const char* start = nullptr;
      std::size_t length = 0;
      if (!scanner.Next(&start, &length)) {
        return;
      }
      if (OutsideInt32(node->valuedouble) && std::memchr(start, '.', length) == nullptr &&
          !IsShortCanonicalInteger(start, length)) {
        node->valuestring = Made(CopyText(start, length));
      }
    } else if (node->child != nullptr) {
      AttachNumberTexts(node->child, scanner);
    }
  }
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// cJSON takes a malformed \u escape for the end of the string: that would hand back a shortened string
// as if it were the whole one. Returns where the first such escape starts, or null when every escape
// inside a string is well formed; `nulEscapes` gets where each \u0000 inside a string starts.
const char* FindBadEscape(const char* p, std::vector<std::size_t>* nulEscapes) {
  const char* const begin = p;
  bool inString = false;
  for (; *p != 0; ++p) {
    if (*p == '"') {
      inString = !inString;
      continue;
    }
    if (!inString || *p != '\\') {
      continue;
    }
    const char kind = p[1];
    if (kind == 'u') {
      if (!IsHexDigit(p[2]) || !IsHexDigit(p[3]) || !IsHexDigit(p[4]) || !IsHexDigit(p[5])) {
        return p;
      }
      if (std::strncmp(p + 2, "0000", 4) == 0) {
        nulEscapes->push_back(static_cast<std::size_t>(p - begin));
      }
      p += 5;
    } else if (kind != 0 && std::strchr("\"\\/bfnrt", kind) != nullptr) {
      ++p;
    } else {
      return p;
    }
  }
  return nullptr;
}

// Stand-ins for NUL: the noncharacters U+FDD0..U+FDEF first, then the private use area U+E000..U+F8FF.
// All are three bytes in UTF-8 and fit the 16 bits of the mark.
constexpr int kStandInShift = 12;
constexpr unsigned kStandInMask = 0xFFFFu;

unsigned StandInAt(unsigned index) { return index < 32 ? 0xFDD0 + index : 0xE000 + (index - 32); }
constexpr unsigned kStandInCount = 32 + (0xF8FF - 0xE000 + 1);

unsigned StandInOf(const cJSON* node) {
  return (static_cast<unsigned>(node->type) >> kStandInShift) & kStandInMask;
}

void EncodeStandIn(unsigned codePoint, char bytes[3]) {
  bytes[0] = static_cast<char>(0xE0 | (codePoint >> 12));
  bytes[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  bytes[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
}

unsigned HexValue(char c) {
  return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// Picks a stand-in whose UTF-8 bytes and (when `escapesToo`) whose \u escape occur nowhere in the text;
// 0 when every candidate occurs.
unsigned ChooseStandIn(const char* text, std::size_t length, bool escapesToo) {
  std::vector<bool> seen(0x10000, false);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = p[i];
    if ((c & 0xF0) == 0xE0 && i + 2 < length && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
      seen[((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F)] = true;
    } else if (escapesToo && c == '\\' && i + 5 < length && text[i + 1] == 'u' && IsHexDigit(text[i + 2]) &&
               IsHexDigit(text[i + 3]) && IsHexDigit(text[i + 4]) && IsHexDigit(text[i + 5])) {
      seen[(HexValue(text[i + 2]) << 12) | (HexValue(text[i + 3]) << 8) | (HexValue(text[i + 4]) << 4) |
           HexValue(text[i + 5])] = true;
    }
  }
  for (unsigned index = 0; index < kStandInCount; ++index) {
    if (!seen[StandInAt(index)]) {
      return StandInAt(index);
    }
  }
  return 0;
}

// Puts NUL characters back where the node's stand-in stands.
std::string RestoreNuls(const char* text, unsigned standIn) {
  std::string out(text != nullptr ? text : "");
  if (standIn == 0) {
    return out;
  }
  char bytes[3];
  EncodeStandIn(standIn, bytes);
  const std::string needle(bytes, 3);
  std::size_t write = 0;
  for (std::size_t read = 0; read < out.size();) {
    if (out.compare(read, 3, needle) == 0) {
      out[write++] = '\0';
      read += 3;
    } else {
      out[write++] = out[read++];
    }
  }
  out.resize(write);
  return out;
}

bool Holds(const char* text, const char bytes[3]) {
  return text != nullptr && std::strstr(text, std::string(bytes, 3).c_str()) != nullptr;
}

// Marks every node whose value or key came out of the parse holding the stand-in: the stand-in occurs
// nowhere in the document, so each of its occurrences was a \u0000.
void MarkStandIns(cJSON* node, unsigned standIn, const char bytes[3]) {
  for (; node != nullptr; node = node->next) {
    const bool value = (node->type & 0xFF) == cJSON_String && Holds(node->valuestring, bytes);
    if (value || Holds(node->string, bytes)) {
      node->type |= static_cast<int>(standIn << kStandInShift);
    }
    if (node->child != nullptr) {
      MarkStandIns(node->child, standIn, bytes);
    }
  }
}

void AppendNumber(const cJSON* node, std::string* out) {
  if (node->valuestring != nullptr) {
    out->append(node->valuestring);
    return;
  }
  const double d = node->valuedouble;
  if (std::isnan(d) || std::isinf(d)) {
    out->append("null");
    return;
  }
  // Integral values below 1e15 print identically under "%1.15g"; this path skips the formatter.
  if (d == std::trunc(d) && std::fabs(d) < 1e15 && !(d == 0 && std::signbit(d))) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof(digits), static_cast<long long>(d));
    out->append(digits, static_cast<std::size_t>(result.ptr - digits));
    return;
  }
  char text[32];
  int length = std::snprintf(text, sizeof(text), "%1.15g", d);
  // Only digits that read back as exactly this double will do (DBL_MAX at 15 digits reads back as infinity).
  if (std::strtod(text, nullptr) != d) {
    length = std::snprintf(text, sizeof(text), "%1.17g", d);
  }
  out->append(text, static_cast<std::size_t>(length));
}

void AppendString(const char* text, std::size_t length, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  if (text != nullptr) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = p + length;
    const unsigned char* runStart = p;
    for (; p != end; ++p) {
      const unsigned char c = *p;
      if (c >= 0x20 && c != '"' && c != '\\') {
        continue;
      }
      out->append(reinterpret_cast<const char*>(runStart), static_cast<std::size_t>(p - runStart));
      runStart = p + 1;
      switch (c) {
        case '"':
          out->append("\\\"");
          break;
        case '\\':
          out->append("\\\\");
          break;
        case '\b':
          out->append("\\b");
          break;
        case '\f':
          out->append("\\f");
          break;
        case '\n':
          out->append("\\n");
          break;
        case '\r':
          out->append("\\r");
          break;
        case '\t':
          out->append("\\t");
          break;
        default: {
          const char escape[7] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F], 0};
          out->append(escape, 6);
        }
      }
    }
    out->append(reinterpret_cast<const char*>(runStart), static_cast<std::size_t>(p - runStart));
  }
  out->push_back('"');
}

void AppendText(const char* text, unsigned standIn, std::string* out) {
  if (standIn == 0) {
    AppendString(text, text != nullptr ? std::strlen(text) : 0, out);
    return;
  }
  const std::string whole = RestoreNuls(text, standIn);
  AppendString(whole.data(), whole.size(), out);
}

bool PrintValue(const cJSON* node, std::size_t depth, bool formatted, std::string* out);

bool PrintObject(const cJSON* node, std::size_t depth, bool formatted, std::string* out) {
  const std::size_t inner = depth + 1;
  out->push_back('{');
  if (formatted) {
    out->push_back('\n');
  }
  for (const cJSON* child = node->child; child != nullptr; child = child->next) {
    if (formatted) {
      out->append(inner, '\t');
    }
    AppendText(child->string, StandInOf(child), out);
    out->push_back(':');
    if (formatted) {
      out->push_back('\t');
    }
    if (!PrintValue(child, inner, formatted, out)) {
      return false;
    }
    if (child->next != nullptr) {
      out->push_back(',');
    }
    if (formatted) {
      out->push_back('\n');
    }
  }
  if (formatted) {
    out->append(depth, '\t');
  }
  out->push_back('}');
  return true;
}

bool PrintArray(const cJSON* node, std::size_t depth, bool formatted, std::string* out) {
  out->push_back('[');
  for (const cJSON* child = node->child; child != nullptr; child = child->next) {
    if (!PrintValue(child, depth + 1, formatted, out)) {
      return false;
    }
    if (child->next != nullptr) {
      out->push_back(',');
      if (formatted) {
        out->push_back(' ');
      }
    }
  }
  out->push_back(']');
  return true;
}

bool PrintValue(const cJSON* node, std::size_t depth, bool formatted, std::string* out) {
  switch (node->type & 0xFF) {
    case cJSON_NULL:
      out->append("null");
      return true;
    case cJSON_False:
      out->append("false");
      return true;
    case cJSON_True:
      out->append("true");
      return true;
    case cJSON_Number:
      AppendNumber(node, out);
      return true;
    case cJSON_String:
      AppendText(node->valuestring, StandInOf(node), out);
      return true;
    case cJSON_Raw:
      if (node->valuestring == nullptr) {
        return false;
      }
      out->append(node->valuestring);
      return true;
    case cJSON_Array:
      return PrintArray(node, depth, formatted, out);
    case cJSON_Object:
      return PrintObject(node, depth, formatted, out);
    default:
      return false;
  }
}

}  // namespace

cJSON* Parse(const std::string& document, std::string* errorAt) {
  const char* text = document.c_str();
  std::vector<std::size_t> nulEscapes;
  // A NUL inside the document would end it early for cJSON: whatever follows it is not JSON.
  const char* end = static_cast<const char*>(std::memchr(text, 0, document.size()));
  if (end == nullptr) {
    end = FindBadEscape(text, &nulEscapes);
  }
  unsigned standIn = 0;
  std::string substituted;
  if (end == nullptr && !nulEscapes.empty()) {
    standIn = ChooseStandIn(text, document.size(), true);
    if (standIn == 0) {
      end = text + nulEscapes.front();
    } else {
      // The escape of the stand-in has the length of \u0000, so the text keeps every offset.
      static const char kHex[] = "0123456789ABCDEF";
      substituted = document;
      for (std::size_t at : nulEscapes) {
        for (int digit = 0; digit < 4; ++digit) {
          substituted[at + 2 + static_cast<std::size_t>(digit)] = kHex[(standIn >> (12 - 4 * digit)) & 0xF];
        }
      }
      text = substituted.c_str();
    }
  }
  if (end != nullptr) {
    if (errorAt != nullptr) {
      const std::size_t at = static_cast<std::size_t>(end - text);
      *errorAt = document.substr(at);
    }
    return nullptr;
  }
  // cJSON gives no reason for a failed parse: the C library's ENOMEM tells memory running out
  // from a text that is no JSON.
  errno = 0;
  cJSON* root = cJSON_ParseWithOpts(text, &end, 1);
  if (root == nullptr && errno == ENOMEM) throw std::bad_alloc();
  if (root == nullptr) {
    if (errorAt != nullptr) {
      *errorAt = end != nullptr ? document.substr(static_cast<std::size_t>(end - text)) : "";
    }
    return nullptr;
  }
  const char* body = text;
  if (std::strncmp(body, "\xEF\xBB\xBF", 3) == 0) {
    body += 3;
  }
  NumberScanner scanner(body);
  try {
    AttachNumberTexts(root, scanner);
  } catch (...) {
    cJSON_Delete(root);
    throw;
  }
  if (standIn != 0) {
    char bytes[3];
    EncodeStandIn(standIn, bytes);
    MarkStandIns(root, standIn, bytes);
  }
  return root;
}

std::string StringOf(const cJSON* node) {
  if (node == nullptr || (node->type & 0xFF) != cJSON_String || node->valuestring == nullptr) {
    return std::string();
  }
  return RestoreNuls(node->valuestring, StandInOf(node));
}

std::string KeyOf(const cJSON* node) {
  return node != nullptr ? RestoreNuls(node->string, StandInOf(node)) : std::string();
}

bool KeyEquals(const cJSON* node, const std::string& key) {
  if (node->string == nullptr) {
    return false;
  }
  if (StandInOf(node) == 0) {
    return std::strlen(node->string) == key.size() && std::memcmp(node->string, key.data(), key.size()) == 0;
  }
  return KeyOf(node) == key;
}

cJSON* CreateString(const std::string& value) {
  if (value.find('\0') == std::string::npos) {
    return Made(cJSON_CreateString(value.c_str()));
  }
  const unsigned standIn = ChooseStandIn(value.data(), value.size(), false);
  if (standIn == 0) {
    return nullptr;
  }
  char bytes[3];
  EncodeStandIn(standIn, bytes);
  std::string stored;
  stored.reserve(value.size() + 8);
  for (char c : value) {
    if (c == '\0') {
      stored.append(bytes, 3);
    } else {
      stored.push_back(c);
    }
  }
  cJSON* node = Made(cJSON_CreateString(stored.c_str()));
  node->type |= static_cast<int>(standIn << kStandInShift);
  return node;
}

bool Print(const cJSON* node, bool formatted, std::string* out) {
  out->clear();
  if (node == nullptr) {
    return false;
  }
  if (!PrintValue(node, 0, formatted, out)) {
    out->clear();
    return false;
  }
  return true;
}

cJSON* CreateInt64(long long value) {
  cJSON* node = Made(cJSON_CreateNumber(static_cast<double>(value)));
  if (value < INT32_MIN || value > INT32_MAX) {
    char text[24];
    int length = std::snprintf(text, sizeof(text), "%lld", value);
    node->valuestring = CopyText(text, static_cast<std::size_t>(length));
    if (node->valuestring == nullptr) {
      cJSON_Delete(node);
      throw std::bad_alloc();
    }
  }
  return node;
}

cJSON* CreateDouble(double value) { return Made(cJSON_CreateNumber(value)); }

void SetMember(cJSON* object, const char* key, cJSON* item) {
  if (object == nullptr || item == nullptr) {
    cJSON_Delete(item);
    return;
  }
  // Both copy the key: a member whose key could not be copied is not in the object.
  const bool set = cJSON_GetObjectItemCaseSensitive(object, key) != nullptr
                       ? cJSON_ReplaceItemInObjectCaseSensitive(object, key, item) != 0
                       : cJSON_AddItemToObject(object, key, item) != 0;
  if (!set) {
    cJSON_Delete(item);
    throw std::bad_alloc();
  }
}

int64_t GetInt64(const cJSON* node) {
  if (node == nullptr) {
    return 0;
  }
  if (node->valuestring != nullptr && cJSON_IsNumber(node)) {
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(node->valuestring, &end, 10);
    if (end != node->valuestring && *end == 0) {
      return value;
    }
  }
  const double d = node->valuedouble;
  if (std::isnan(d)) {
    return 0;
  }
  if (d >= 9223372036854775808.0) {
    return INT64_MAX;
  }
  if (d < -9223372036854775808.0) {
    return INT64_MIN;
  }
  return static_cast<int64_t>(d);
}

namespace {
bool TextIsIntegral(const char* text) {
  for (const char* p = text; *p != 0; ++p) {
    if (!((*p >= '0' && *p <= '9') || *p == '-' || *p == '+')) {
      return false;
    }
  }
  return true;
}
bool DoubleIsIntegral(double d) {
  return d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == std::trunc(d);
}
}  // namespace

bool IsIntegerType(const cJSON* node) {
  if (node == nullptr || !cJSON_IsNumber(node)) {
    return false;
  }
  if (node->valuestring != nullptr) {
    return TextIsIntegral(node->valuestring);
  }
  return DoubleIsIntegral(node->valuedouble);
}

bool IsFloatingPointType(const cJSON* node) {
  if (node == nullptr || !cJSON_IsNumber(node)) {
    return false;
  }
  if (node->valuestring != nullptr) {
    return !TextIsIntegral(node->valuestring);
  }
  return !DoubleIsIntegral(node->valuedouble);
}

}  // namespace Internal
}  // namespace Json
}  // namespace Utils
}  // namespace Nvx
