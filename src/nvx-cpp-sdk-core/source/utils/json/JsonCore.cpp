#include "JsonCore.h"

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
        node->valuestring = CopyText(start, length);
      }
    } else if (node->child != nullptr) {
      AttachNumberTexts(node->child, scanner);
    }
  }
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// cJSON takes a malformed \u escape for the end of the string and decodes \u0000 into the C string's
// terminator: either would hand back a shortened string as if it were the whole one. Returns where the
// first such escape starts, or null when every escape inside a string is well formed.
const char* FindBadEscape(const char* p) {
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
      if (!IsHexDigit(p[2]) || !IsHexDigit(p[3]) || !IsHexDigit(p[4]) || !IsHexDigit(p[5]) ||
          std::strncmp(p + 2, "0000", 4) == 0) {
        return p;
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

void AppendString(const char* text, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  if (text != nullptr) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* runStart = p;
    for (; *p != 0; ++p) {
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
    AppendString(child->string, out);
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
      AppendString(node->valuestring, out);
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
  // A NUL inside the document would end it early for cJSON: whatever follows it is not JSON.
  const char* end = static_cast<const char*>(std::memchr(text, 0, document.size()));
  if (end == nullptr) {
    end = FindBadEscape(text);
  }
  if (end != nullptr) {
    if (errorAt != nullptr) {
      *errorAt = std::string(end, static_cast<std::size_t>(document.data() + document.size() - end));
    }
    return nullptr;
  }
  cJSON* root = cJSON_ParseWithOpts(text, &end, 1);
  if (root == nullptr) {
    if (errorAt != nullptr) {
      *errorAt = end != nullptr ? end : "";
    }
    return nullptr;
  }
  const char* body = text;
  if (std::strncmp(body, "\xEF\xBB\xBF", 3) == 0) {
    body += 3;
  }
  NumberScanner scanner(body);
  AttachNumberTexts(root, scanner);
  return root;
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
  cJSON* node = cJSON_CreateNumber(static_cast<double>(value));
  if (node != nullptr && (value < INT32_MIN || value > INT32_MAX)) {
    char text[24];
    int length = std::snprintf(text, sizeof(text), "%lld", value);
    node->valuestring = CopyText(text, static_cast<std::size_t>(length));
  }
  return node;
}

cJSON* CreateDouble(double value) { return cJSON_CreateNumber(value); }

void SetMember(cJSON* object, const char* key, cJSON* item) {
  if (object == nullptr || item == nullptr) {
    cJSON_Delete(item);
    return;
  }
  if (cJSON_GetObjectItemCaseSensitive(object, key) != nullptr) {
    cJSON_ReplaceItemInObjectCaseSensitive(object, key, item);
  } else {
    cJSON_AddItemToObject(object, key, item);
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
