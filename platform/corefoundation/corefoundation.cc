#include "platform/corefoundation.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

struct __CFAllocator {};

namespace {

__CFAllocator default_allocator;

enum class Kind { String, Url };

}  // namespace

// Every object starts with its kind and reference count.
struct CFObject {
  explicit CFObject(Kind kind) : kind(kind) {}
  virtual ~CFObject() = default;
  Kind kind;
  mutable std::atomic<long> references{1};
};

struct __CFString : CFObject {
  explicit __CFString(std::string text) : CFObject(Kind::String), text(std::move(text)) {}
  std::string text;
};

struct __CFURL : CFObject {
  explicit __CFURL(const __CFString* string) : CFObject(Kind::Url), string(string) {
    CFRetain(string);
  }
  ~__CFURL() override { CFRelease(string); }
  const __CFString* string;
};

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = &default_allocator;

namespace {

bool IsValidUtf8(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    std::size_t extra;
    unsigned min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      min = 0x10000;
    } else {
      return false;
    }
    unsigned value = c & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      if (i + k >= n || (s[i + k] & 0xC0) != 0x80) return false;
      value = (value << 6) | (s[i + k] & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

bool IsUrlCharacter(unsigned char c) {
  static const char* const allowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=%";
  return c != 0 && std::strchr(allowed, c) != nullptr;
}

}  // namespace

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
  if (text == nullptr || encoding != kCFStringEncodingUTF8) return nullptr;
  const std::size_t n = std::strlen(text);
  if (!IsValidUtf8(reinterpret_cast<const unsigned char*>(text), n)) return nullptr;
  return new __CFString(std::string(text, n));
}

const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding) {
  if (string == nullptr || encoding != kCFStringEncodingUTF8) return nullptr;
  return string->text.c_str();
}

CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef text, CFURLRef) {
  if (text == nullptr || text->text.empty()) return nullptr;
  for (unsigned char c : text->text) {
    if (!IsUrlCharacter(c)) return nullptr;
  }
  return new __CFURL(text);
}

CFStringRef CFURLGetString(CFURLRef url) { return url == nullptr ? nullptr : url->string; }

CFTypeRef CFRetain(CFTypeRef object) {
  if (object != nullptr) static_cast<const CFObject*>(object)->references.fetch_add(1);
  return object;
}

void CFRelease(CFTypeRef object) {
  if (object == nullptr) return;
  auto* o = const_cast<CFObject*>(static_cast<const CFObject*>(object));
  if (o->references.fetch_sub(1) == 1) delete o;
}

}  // extern "C"
