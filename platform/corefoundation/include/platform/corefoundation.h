#pragma once
// CoreFoundation's string and URL objects as the driver passes them to the
// platform's URL-opening call. Objects are reference counted; CFRelease drops
// one reference and frees the object with the last.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const void* CFTypeRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFURL* CFURLRef;
typedef uint32_t CFStringEncoding;
typedef long CFIndex;

extern const CFAllocatorRef kCFAllocatorDefault;
enum { kCFStringEncodingUTF8 = 0x08000100 };

// A string of the NUL-terminated bytes; null for a null text, an encoding other
// than UTF-8, or bytes that are not valid UTF-8.
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding);
// The string's UTF-8 bytes (valid while the string lives).
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding);
// A URL of the string; null when it is empty or holds characters a URL cannot.
CFURLRef CFURLCreateWithString(CFAllocatorRef allocator, CFStringRef text, CFURLRef base);
// The URL's text.
CFStringRef CFURLGetString(CFURLRef url);
CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);

#ifdef __cplusplus
}
#endif
