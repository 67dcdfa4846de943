#pragma once

// The exact-integer layer over cJSON shared by JsonValue and Document. A number node may carry its
// decimal text in `valuestring` (allocated with cJSON's allocator, so cJSON's duplicate copies it and
// cJSON's delete frees it); the printer writes that text verbatim.

#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

namespace Nvx {
namespace Utils {
namespace Json {
namespace Internal {

// Parses exactly one value followed only by white space. On failure returns null and sets `errorAt` to
// the input from where parsing stopped. A raw NUL byte and a malformed escape fail; strings holding the
// escape \u0000 keep their NUL characters (read them through StringOf and KeyOf).
cJSON* Parse(const std::string& document, std::string* errorAt);

// cJSON keeps strings as C strings, so a string holding NUL characters is stored with a stand-in code
// point in their place, one that occurs nowhere else in that string, and its node carries the stand-in
// in the type bits above cJSON's own flags (cJSON's duplicate keeps them, and it tests types on the low
// byte). The mark covers the node's value and its key. Readers below give the strings back whole.
std::string StringOf(const cJSON* node);
std::string KeyOf(const cJSON* node);
bool KeyEquals(const cJSON* node, const std::string& key);
// A string node for any bytes, NUL characters included; null when memory runs out.
cJSON* CreateString(const std::string& value);

// Prints a node; false when the tree holds something that cannot be printed.
bool Print(const cJSON* node, bool formatted, std::string* out);

cJSON* CreateInt64(long long value);
cJSON* CreateDouble(double value);
// Replaces a member of the same key in place, or appends. Takes ownership of `item`.
void SetMember(cJSON* object, const char* key, cJSON* item);

int64_t GetInt64(const cJSON* node);
bool IsIntegerType(const cJSON* node);
bool IsFloatingPointType(const cJSON* node);

}  // namespace Internal
}  // namespace Json
}  // namespace Utils
}  // namespace Nvx
