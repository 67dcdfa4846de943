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
// the input from where parsing stopped. A NUL byte, a malformed escape and the escape \u0000 fail.
cJSON* Parse(const std::string& document, std::string* errorAt);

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
