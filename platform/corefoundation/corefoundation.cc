/*
 * Implements reference-counted CoreFoundation-style objects (data, strings, arrays, dictionaries,
 * URLs, booleans, allocators and caller-defined types) behind a C interface. The structs share a
 * leading header, so CFRetain, CFRelease and CFEqual can take an untyped pointer and switch on its
 * kind. A heap object is built in memory from an allocator, holds a reference on that allocator,
 * and at its last release gives back its contents, then its own memory, then the allocator
 * reference. A null allocator stands for the static system one, which uses malloc. Creation
 * failures come back as null, while a failed append or set marks the collection for a later check.
 */
#include <platform/corefoundation.h>

#include <atomic>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <new>

namespace {

// The order matters: CFCopyDescription uses the value as an index into its name table, so a new
// kind needs an entry at the same position there, and a case in finalize if it owns anything.
enum class Kind { Allocator, Data, String, Array, Dictionary, Url, Boolean, Platform };

/* Every object starts with this header. Static objects (the system allocator, the booleans) are never freed. */
struct Object {
    // Set once at creation. finalize and CFEqual cast the header to a full struct on the strength
    // of this value alone, so it has to match the memory behind it.
    Kind kind;
    // Starts at one for a heap object, and that reference belongs to the creator. Immortal objects
    // leave the count untouched.
    std::atomic<long> refs;
    bool immortal;
    CFAllocatorRef allocator; /* the allocator the object was made through; held */
};

// CFAllocatorAllocate turns away sizes of zero or less before it gets here, so the conversion to
// size_t does not see a negative number.
void *system_allocate(CFIndex size, CFOptionFlags, void *) {
    return std::malloc(static_cast<size_t>(size));
}
void *system_reallocate(void *ptr, CFIndex size, CFOptionFlags, void *) {
    return std::realloc(ptr, static_cast<size_t>(size));
}
void system_deallocate(void *ptr, void *) {
    std::free(ptr);
}

} // namespace

// Holds a copy of the caller's callbacks. The header's allocator is the parent this allocator's
// own memory came from, not the allocator itself.
struct __CFAllocator {
    Object header;
    CFAllocatorContext context;
};
struct __CFData {
    Object header;
    CFIndex length;
    uint8_t *bytes;
};
// The length counts UTF-8 bytes without the terminator, so "é" has length 2.
struct __CFString {
    Object header;
    CFIndex length;
    char *text; /* zero-terminated UTF-8 */
};
struct __CFArray {
    Object header;
    // When false the values are plain pointers that are neither retained on append nor released in
    // finalize. It is fixed at creation.
    bool retains;
    bool incomplete; /* an append found no memory: see PlatformCollectionIsComplete */
    CFIndex count;
    CFIndex capacity;
    const void **values;
};
struct __CFDictionary {
    Object header;
    bool retains_keys;
    bool retains_values;
    bool incomplete; /* a set found no memory: see PlatformCollectionIsComplete */
    CFIndex count;
    // One capacity describes both arrays. It is updated only once keys and values have both grown,
    // so it never promises more room than the smaller of the two has.
    CFIndex capacity;
    const void **keys;
    const void **values;
};
struct __CFURL {
    Object header;
    CFStringRef text;
};
struct __CFBoolean {
    Object header;
    bool value;
};
// The body is only the start of the caller's storage. PlatformObjectCreate allocates past the end
// of this struct as needed, so sizeof does not give the size of such an object.
struct PlatformObject {
    Object header;
    // Borrowed, not copied: the string has to outlive the object, because PlatformObjectBody and
    // CFCopyDescription read it later.
    const char *type_name;
    void (*finalize)(void *body);
    alignas(alignof(void *)) unsigned char body[1];
};

// Its own allocator field is null, which resolve and CFGetAllocator read as the system allocator.
// The context has no retain, release, description or preferred-size callback, so those cases fall
// back to the defaults in the functions below.
static __CFAllocator s_system_allocator = {
    {Kind::Allocator, {1}, true, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr, system_allocate, system_reallocate, system_deallocate, nullptr}};
static __CFBoolean s_true = {{Kind::Boolean, {1}, true, nullptr}, true};
static __CFBoolean s_false = {{Kind::Boolean, {1}, true, nullptr}, false};

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFAllocatorRef kCFAllocatorSystemDefault = &s_system_allocator;
/* The type callbacks only need to be recognisable: their pointers are never called. */
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, &kCFTypeArrayCallBacks, &kCFTypeArrayCallBacks, nullptr, nullptr};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {
    0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryKeyCallBacks, nullptr, nullptr, nullptr};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {
    0, &kCFTypeDictionaryValueCallBacks, &kCFTypeDictionaryValueCallBacks, nullptr, nullptr};
const CFBooleanRef kCFBooleanTrue = &s_true;
const CFBooleanRef kCFBooleanFalse = &s_false;

} // extern "C"

namespace {

// Maps null, which is also the value of kCFAllocatorDefault, to the system allocator, so the code
// after it can use the context directly.
CFAllocatorRef resolve(CFAllocatorRef allocator) {
    return allocator ? allocator : &s_system_allocator;
}

/* Allocates an object of type T through the allocator and takes a reference on the allocator. */
template <typename T> T *make_object(CFAllocatorRef allocator, Kind kind) {
    allocator = resolve(allocator);
    void *memory = CFAllocatorAllocate(allocator, sizeof(T), 0);
    if (!memory) {
        return nullptr;
    }
    // Zeroing lets a half-built object go through CFRelease: finalize sees null pointers and zero
    // counts and skips what was never allocated. It has to come before the header fields are set.
    std::memset(memory, 0, sizeof(T));
    T *object = static_cast<T *>(memory);
    object->header.kind = kind;
    // Raw allocator memory holds no atomic yet, so one is constructed in place, already counting
    // the creator's reference.
    new (&object->header.refs) std::atomic<long>(1);
    object->header.immortal = false;
    // Keeps the allocator alive until this object's memory has gone back through it; CFRelease
    // drops this reference last.
    object->header.allocator = static_cast<CFAllocatorRef>(CFRetain(allocator));
    return object;
}

/* Grows an array of pointers held in allocator memory; false when the allocator refuses. */
bool grow(CFAllocatorRef allocator, const void ***items, CFIndex count, CFIndex *capacity, CFIndex wanted) {
    if (wanted <= *capacity) {
        return true;
    }
    // Capacity starts at 4 and doubles until it fits: wanting 5 with room for 4 gives 8, and
    // wanting 10 from nothing goes 4, 8, 16.
    CFIndex new_capacity = *capacity ? *capacity : 4;
    while (new_capacity < wanted) {
        new_capacity *= 2;
    }
    // A new block is filled and swapped in instead of calling reallocate, which an allocator may
    // lack. The old block and capacity stay valid if this allocation fails.
    auto *fresh = static_cast<const void **>(
        CFAllocatorAllocate(allocator, new_capacity * static_cast<CFIndex>(sizeof(void *)), 0));
    if (!fresh) {
        return false;
    }
    if (count) {
        std::memcpy(fresh, *items, static_cast<size_t>(count) * sizeof(void *));
    }
    if (*items) {
        CFAllocatorDeallocate(allocator, *items);
    }
    *items = fresh;
    *capacity = new_capacity;
    return true;
}

// Accepts plain ASCII or strict UTF-8, and refuses other encodings. An empty input is valid in
// both.
bool valid_text(const uint8_t *bytes, CFIndex length, CFStringEncoding encoding) {
    if (encoding == kCFStringEncodingASCII) {
        for (CFIndex i = 0; i < length; ++i) {
            if (bytes[i] >= 0x80) {
                return false;
            }
        }
        return true;
    }
    if (encoding != kCFStringEncodingUTF8) {
        return false;
    }
    CFIndex i = 0;
    while (i < length) {
        uint8_t lead = bytes[i];
        int extra;
        uint32_t code;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            // The lead byte gives the number of continuation bytes and the top bits of the code
            // point. For C3 A9, extra is 1 and code starts at 3; the second byte adds 0x29, giving
            // 0xE9.
            extra = 1;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, which must lie inside the input. This
        // check keeps the loop below from reading past the end of a cut-off sequence.
        if (i + extra >= length) {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // Indexed by the number of continuation bytes, this is the smallest code point that needs
        // that many. It refuses overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte
        // sequence must reach.
        static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        // Surrogates and values above 0x10FFFF are not valid code points in UTF-8, even when the
        // bit pattern is well formed.
        if (code < minimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// Releases what the object owns but not its own memory, which CFRelease frees afterwards. Contents
// go back through the object's allocator, the one they were allocated from.
void finalize(Object *object) {
    switch (object->kind) {
        case Kind::Data: {
            auto *data = reinterpret_cast<__CFData *>(object);
            if (data->bytes) {
                CFAllocatorDeallocate(object->allocator, data->bytes);
            }
            break;
        }
        case Kind::String: {
            auto *text = reinterpret_cast<__CFString *>(object);
            if (text->text) {
                CFAllocatorDeallocate(object->allocator, text->text);
            }
            break;
        }
        case Kind::Array: {
            auto *array = reinterpret_cast<__CFArray *>(object);
            for (CFIndex i = 0; array->retains && i < array->count; ++i) {
                CFRelease(array->values[i]);
            }
            if (array->values) {
                CFAllocatorDeallocate(object->allocator, array->values);
            }
            break;
        }
        case Kind::Dictionary: {
            auto *dict = reinterpret_cast<__CFDictionary *>(object);
            for (CFIndex i = 0; i < dict->count; ++i) {
                if (dict->retains_keys) {
                    CFRelease(dict->keys[i]);
                }
                if (dict->retains_values) {
                    CFRelease(dict->values[i]);
                }
            }
            // The keys array grows first, so it can exist while values is still null after a
            // failed set. CFAllocatorDeallocate ignores the null.
            if (dict->keys) {
                CFAllocatorDeallocate(object->allocator, dict->keys);
                CFAllocatorDeallocate(object->allocator, dict->values);
            }
            break;
        }
        case Kind::Url:
            CFRelease(reinterpret_cast<__CFURL *>(object)->text);
            break;
        case Kind::Allocator: {
            auto *allocator = reinterpret_cast<__CFAllocator *>(object);
            // Objects made through an allocator hold a reference on it, so the info pointer is let
            // go only after the last of them has been freed.
            if (allocator->context.release) {
                allocator->context.release(allocator->context.info);
            }
            break;
        }
        case Kind::Boolean:
            break;
        case Kind::Platform: {
            auto *platform = reinterpret_cast<PlatformObject *>(object);
            if (platform->finalize) {
                platform->finalize(platform->body);
            }
            break;
        }
    }
}

// Copies length bytes and adds the terminator, so the source need not be terminated. It does not
// check the encoding: callers do that first or pass plain literals. The caller owns the result.
CFStringRef make_string(CFAllocatorRef allocator, const char *text, size_t length) {
    auto *string = make_object<__CFString>(allocator, Kind::String);
    if (!string) {
        return nullptr;
    }
    // The extra byte for the terminator also means an empty string asks for one byte, not zero,
    // which CFAllocatorAllocate would answer with null.
    string->text = static_cast<char *>(CFAllocatorAllocate(string->header.allocator, length + 1, 0));
    if (!string->text) {
        CFRelease(string);
        return nullptr;
    }
    std::memcpy(string->text, text, length);
    string->text[length] = 0;
    string->length = static_cast<CFIndex>(length);
    return string;
}

bool is_uri_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    // strchr also matches the terminator of its list, so a zero byte would count as found without
    // the second test.
    return std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr && c != 0;
}

} // namespace

extern "C" {

// Null gives 0, so one call after building a collection covers both a failed create and a failed
// append or set. Kinds other than arrays and dictionaries count as complete.
Boolean PlatformCollectionIsComplete(CFTypeRef collection) {
    if (!collection) {
        return 0;
    }
    auto *object = static_cast<const Object *>(collection);
    if (object->kind == Kind::Array) {
        return !static_cast<const __CFArray *>(collection)->incomplete;
    }
    if (object->kind == Kind::Dictionary) {
        return !static_cast<const __CFDictionary *>(collection)->incomplete;
    }
    return 1;
}

CFStringRef PlatformStringConstant(const char *literal) {
    /* Enough for every layer's constants; more is a build mistake, seen at the first load. */
    static __CFString s_constants[48];
    static std::atomic<size_t> s_used{0};
    // The atomic increment hands each caller its own slot, even from several threads. Relaxed
    // order is enough because only the uniqueness of the number matters. Slots are not given back.
    size_t slot = s_used.fetch_add(1, std::memory_order_relaxed);
    if (literal == nullptr || slot >= sizeof(s_constants) / sizeof(s_constants[0])) {
        std::abort();
    }
    __CFString *string = &s_constants[slot];
    string->header.kind = Kind::String;
    string->header.immortal = true;
    string->header.allocator = nullptr;
    string->length = static_cast<CFIndex>(std::strlen(literal));
    string->text = const_cast<char *>(literal); /* never written: strings do not change */
    return string;
}

CFTypeRef CFRetain(CFTypeRef cf) {
    if (!cf) {
        return nullptr;
    }
    auto *object = const_cast<Object *>(static_cast<const Object *>(cf));
    if (!object->immortal) {
        // Relaxed order is enough: the caller already holds a reference, so the object cannot
        // disappear during the increment.
        object->refs.fetch_add(1, std::memory_order_relaxed);
    }
    return cf;
}

void CFRelease(CFTypeRef cf) {
    if (!cf) {
        return;
    }
    auto *object = const_cast<Object *>(static_cast<const Object *>(cf));
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The acquire-release order makes writes by other threads, done before their releases, visible
    // to the thread that finalizes.
    if (object->immortal || object->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    finalize(object);
    // Read before the object's memory is freed. The allocator's reference is dropped after the
    // deallocation, since that release may destroy the allocator itself and then, in turn, release
    // its parent.
    CFAllocatorRef allocator = object->allocator;
    CFAllocatorDeallocate(allocator, object);
    CFRelease(allocator);
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
    return static_cast<const Object *>(cf)->refs.load();
}

// Returns a borrowed reference. Static objects and string constants store null here and report the
// system allocator.
CFAllocatorRef CFGetAllocator(CFTypeRef cf) {
    const Object *object = static_cast<const Object *>(cf);
    return object->allocator ? object->allocator : &s_system_allocator;
}

// Compares by content for data, strings, URLs, arrays and dictionaries. Two nulls are equal
// through the pointer test, while null against an object is not.
Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
    if (a == b) {
        return 1;
    }
    if (!a || !b) {
        return 0;
    }
    auto *x = static_cast<const Object *>(a);
    auto *y = static_cast<const Object *>(b);
    if (x->kind != y->kind) {
        return 0;
    }
    switch (x->kind) {
        case Kind::Data: {
            auto *p = static_cast<const __CFData *>(a);
            auto *q = static_cast<const __CFData *>(b);
            // Empty data has no byte buffer, so memcmp is skipped for length 0.
            return p->length == q->length && (p->length == 0 || std::memcmp(p->bytes, q->bytes, p->length) == 0);
        }
        case Kind::String: {
            auto *p = static_cast<const __CFString *>(a);
            auto *q = static_cast<const __CFString *>(b);
            return p->length == q->length && std::memcmp(p->text, q->text, p->length) == 0;
        }
        case Kind::Url:
            return CFEqual(static_cast<const __CFURL *>(a)->text, static_cast<const __CFURL *>(b)->text);
        case Kind::Array: {
            auto *p = static_cast<const __CFArray *>(a);
            auto *q = static_cast<const __CFArray *>(b);
            if (p->count != q->count) {
                return 0;
            }
            for (CFIndex i = 0; i < p->count; ++i) {
                if (!CFEqual(p->values[i], q->values[i])) {
                    return 0;
                }
            }
            return 1;
        }
        case Kind::Dictionary: {
            auto *p = static_cast<const __CFDictionary *>(a);
            auto *q = static_cast<const __CFDictionary *>(b);
            if (p->count != q->count) {
                return 0;
            }
            // Keys are unique within a dictionary, so equal counts plus a match in q for each key
            // of p are enough; insertion order does not matter. A null value in q counts as
            // missing.
            for (CFIndex i = 0; i < p->count; ++i) {
                const void *other = CFDictionaryGetValue(q, p->keys[i]);
                if (!other || !CFEqual(other, p->values[i])) {
                    return 0;
                }
            }
            return 1;
        }
        // Booleans exist only as the two static objects, so the pointer test above has already
        // decided them. Allocators and platform objects are likewise equal only to themselves.
        default:
            return 0;
    }
}

// The caller owns the result in each case, which is why a string or a URL's text is retained
// before it is returned. The argument must not be null.
CFStringRef CFCopyDescription(CFTypeRef cf) {
    auto *object = static_cast<const Object *>(cf);
    if (object->kind == Kind::Allocator) {
        auto *allocator = static_cast<const __CFAllocator *>(cf);
        if (allocator->context.copyDescription) {
            return allocator->context.copyDescription(allocator->context.info);
        }
        return make_string(nullptr, "CFAllocator", 11);
    }
    if (object->kind == Kind::String) {
        return static_cast<CFStringRef>(CFRetain(cf));
    }
    if (object->kind == Kind::Url) {
        return static_cast<CFStringRef>(CFRetain(static_cast<const __CFURL *>(cf)->text));
    }
    // Indexed by Kind, in the same order as the enum. The empty last entry only holds the place of
    // Platform, whose name comes from the object.
    static const char *const names[] = {"CFAllocator", "CFData", "CFString", "CFArray", "CFDictionary", "CFURL", "CFBoolean", ""};
    const char *name = names[static_cast<int>(object->kind)];
    if (object->kind == Kind::Platform) {
        name = static_cast<const PlatformObject *>(cf)->type_name;
    }
    if (object->kind == Kind::Boolean) {
        name = static_cast<const __CFBoolean *>(cf)->value ? "true" : "false";
    }
    return make_string(CFGetAllocator(cf), name, std::strlen(name));
}

CFAllocatorRef CFAllocatorCreate(CFAllocatorRef allocator, CFAllocatorContext *context) {
    if (!context || !context->allocate) {
        return nullptr;
    }
    auto *created = make_object<__CFAllocator>(allocator, Kind::Allocator);
    if (!created) {
        return nullptr;
    }
    // The callbacks are copied, so the caller's context struct may go away. The info pointer is
    // replaced by whatever retain returns, and finalize later passes that pointer to release.
    created->context = *context;
    if (context->retain) {
        created->context.info = const_cast<void *>(context->retain(context->info));
    }
    return created;
}

void *CFAllocatorAllocate(CFAllocatorRef allocator, CFIndex size, CFOptionFlags hint) {
    allocator = resolve(allocator);
    if (size <= 0) {
        return nullptr;
    }
    return allocator->context.allocate(size, hint, allocator->context.info);
}

void *CFAllocatorReallocate(CFAllocatorRef allocator, void *ptr, CFIndex newsize, CFOptionFlags hint) {
    allocator = resolve(allocator);
    if (!ptr) {
        return CFAllocatorAllocate(allocator, newsize, hint);
    }
    // Shrinking to nothing frees the block, so null here means the old pointer is gone. When the
    // allocator has no reallocate callback, null means the old block is untouched and still the
    // caller's.
    if (newsize <= 0) {
        CFAllocatorDeallocate(allocator, ptr);
        return nullptr;
    }
    if (!allocator->context.reallocate) {
        return nullptr;
    }
    return allocator->context.reallocate(ptr, newsize, hint, allocator->context.info);
}

void CFAllocatorDeallocate(CFAllocatorRef allocator, void *ptr) {
    allocator = resolve(allocator);
    // An allocator without a deallocate callback is allowed; freeing through it does nothing.
    if (ptr && allocator->context.deallocate) {
        allocator->context.deallocate(ptr, allocator->context.info);
    }
}

CFIndex CFAllocatorGetPreferredSizeForSize(CFAllocatorRef allocator, CFIndex size, CFOptionFlags hint) {
    allocator = resolve(allocator);
    if (allocator->context.preferredSize) {
        return allocator->context.preferredSize(size, hint, allocator->context.info);
    }
    return size;
}

// Copies the bytes. Length 0 is valid with a null pointer and gives an object whose byte pointer
// is null; a negative length, or null with a positive length, gives null.
CFDataRef CFDataCreate(CFAllocatorRef allocator, const uint8_t *bytes, CFIndex length) {
    if (length < 0 || (length > 0 && !bytes)) {
        return nullptr;
    }
    auto *data = make_object<__CFData>(allocator, Kind::Data);
    if (!data) {
        return nullptr;
    }
    if (length > 0) {
        data->bytes = static_cast<uint8_t *>(CFAllocatorAllocate(data->header.allocator, length, 0));
        if (!data->bytes) {
            CFRelease(data);
            return nullptr;
        }
        std::memcpy(data->bytes, bytes, static_cast<size_t>(length));
    }
    data->length = length;
    return data;
}

CFIndex CFDataGetLength(CFDataRef data) {
    return data->length;
}

const uint8_t *CFDataGetBytePtr(CFDataRef data) {
    return data->bytes;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char *text, CFStringEncoding encoding) {
    if (!text) {
        return nullptr;
    }
    size_t length = std::strlen(text);
    if (!valid_text(reinterpret_cast<const uint8_t *>(text), static_cast<CFIndex>(length), encoding)) {
        return nullptr;
    }
    return make_string(allocator, text, length);
}

// An embedded zero byte is refused, because the text is also handed out as a zero-terminated
// string and would appear cut short. The last parameter is ignored.
CFStringRef CFStringCreateWithBytes(
    CFAllocatorRef allocator,
    const uint8_t *bytes,
    CFIndex length,
    CFStringEncoding encoding,
    Boolean) {
    if (length < 0 || (length > 0 && !bytes) || std::memchr(bytes, 0, static_cast<size_t>(length)) ||
        !valid_text(bytes, length, encoding)) {
        return nullptr;
    }
    return make_string(allocator, reinterpret_cast<const char *>(bytes), static_cast<size_t>(length));
}

CFIndex CFStringGetLength(CFStringRef text) {
    return text->length;
}

// Returns the object's own buffer, valid only while the string lives. The stored bytes are UTF-8,
// so that encoding needs no check; ASCII succeeds only if all bytes are below 0x80.
const char *CFStringGetCStringPtr(CFStringRef text, CFStringEncoding encoding) {
    if (!text) {
        return nullptr;
    }
    if (encoding != kCFStringEncodingUTF8 && !valid_text(reinterpret_cast<const uint8_t *>(text->text), text->length, encoding)) {
        return nullptr;
    }
    return text->text;
}

Boolean CFStringGetCString(CFStringRef text, char *buffer, CFIndex size, CFStringEncoding encoding) {
    // The buffer needs room for the terminator too: "abc" has length 3 and needs size 4. On
    // failure the buffer is left unwritten.
    if (!buffer || size <= text->length ||
        !valid_text(reinterpret_cast<const uint8_t *>(text->text), text->length, encoding)) {
        return 0;
    }
    std::memcpy(buffer, text->text, static_cast<size_t>(text->length) + 1);
    return 1;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity, const CFArrayCallBacks *cb) {
    auto *array = make_object<__CFArray>(allocator, Kind::Array);
    if (!array) {
        return nullptr;
    }
    // Only the presence of a retain pointer is looked at. The callback itself is not called;
    // CFRetain and CFRelease do the work.
    array->retains = cb && cb->retain;
    // The capacity is room reserved in advance, not a limit: appends beyond it grow the array.
    if (capacity > 0 && !grow(array->header.allocator, &array->values, 0, &array->capacity, capacity)) {
        CFRelease(array);
        return nullptr;
    }
    return array;
}

CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void **values, CFIndex count, const CFArrayCallBacks *cb) {
    CFMutableArrayRef array = CFArrayCreateMutable(allocator, count, cb);
    for (CFIndex i = 0; array && i < count; ++i) {
        CFArrayAppendValue(array, values[i]);
    }
    if (array && array->incomplete) {
        CFRelease(array); /* never an array with fewer values than asked for */
        return nullptr;
    }
    return array;
}

/* The append and set calls return nothing: without memory the collection is left as it was and marked, and
 * callers that build one ask PlatformCollectionIsComplete before they use it (instead of the process ending). */
void CFArrayAppendValue(CFMutableArrayRef array, const void *value) {
    if (!grow(array->header.allocator, &array->values, array->count, &array->capacity, array->count + 1)) {
        array->incomplete = true;
        return;
    }
    // Retained only after the growth succeeded, so the failure path above has no reference to give
    // back.
    array->values[array->count++] = array->retains ? CFRetain(value) : value;
}

CFIndex CFArrayGetCount(CFArrayRef array) {
    return array ? array->count : 0;
}

const void *CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
    if (index < 0 || index >= array->count) {
        std::abort();
    }
    return array->values[index];
}

CFMutableDictionaryRef CFDictionaryCreateMutable(
    CFAllocatorRef allocator,
    CFIndex capacity,
    const CFDictionaryKeyCallBacks *keyCallBacks,
    const CFDictionaryValueCallBacks *valueCallBacks) {
    auto *dict = make_object<__CFDictionary>(allocator, Kind::Dictionary);
    if (!dict) {
        return nullptr;
    }
    // Keys and values are decided separately, so a dictionary can own its values while its keys
    // stay plain pointers. The key flag also selects how s_find_key compares.
    dict->retains_keys = keyCallBacks && keyCallBacks->retain;
    dict->retains_values = valueCallBacks && valueCallBacks->retain;
    (void)capacity;
    return dict;
}

CFDictionaryRef CFDictionaryCreate(
    CFAllocatorRef allocator,
    const void **keys,
    const void **values,
    CFIndex count,
    const CFDictionaryKeyCallBacks *keyCallBacks,
    const CFDictionaryValueCallBacks *valueCallBacks) {
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(allocator, count, keyCallBacks, valueCallBacks);
    // A repeated key does not add an entry: for keys a, b, a the third pair replaces the first
    // value, and the count ends at 2.
    for (CFIndex i = 0; dict && i < count; ++i) {
        CFDictionarySetValue(dict, keys[i], values[i]);
    }
    if (dict && dict->incomplete) {
        CFRelease(dict); /* never a dictionary with fewer entries than asked for */
        return nullptr;
    }
    return dict;
}

// Linear search by pointer first, then by content. Content is compared only when keys are
// retained, because otherwise they may not point to objects with a header.
static CFIndex s_find_key(CFDictionaryRef dict, const void *key) {
    for (CFIndex i = 0; i < dict->count; ++i) {
        if (dict->keys[i] == key || ((dict->retains_keys) && CFEqual(dict->keys[i], key))) {
            return i;
        }
    }
    return -1;
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void *key, const void *value) {
    CFIndex at = s_find_key(dict, key);
    // Retained before the old value is released below. Setting the value already stored could
    // otherwise free it before it is stored again.
    const void *held = dict->retains_values ? CFRetain(value) : value;
    if (at >= 0) {
        if (dict->retains_values) {
            CFRelease(dict->values[at]);
        }
        dict->values[at] = held;
        return;
    }
    // The keys grow against a copy of the capacity. If the values then fail to grow,
    // dict->capacity still holds the old number and the next set grows the keys again.
    CFIndex key_capacity = dict->capacity;
    if (!grow(dict->header.allocator, &dict->keys, dict->count, &key_capacity, dict->count + 1) ||
        !grow(dict->header.allocator, &dict->values, dict->count, &dict->capacity, dict->count + 1)) {
        /* The held value's reference (when one was taken above) goes back with the set that did not happen. */
        if (dict->retains_values && held) {
            CFRelease(held);
        }
        dict->incomplete = true;
        return;
    }
    dict->keys[dict->count] = dict->retains_keys ? CFRetain(key) : key;
    dict->values[dict->count] = held;
    ++dict->count;
}

// The result is borrowed, and null can mean either a missing key or a stored null value.
const void *CFDictionaryGetValue(CFDictionaryRef dict, const void *key) {
    CFIndex at = s_find_key(dict, key);
    return at >= 0 ? dict->values[at] : nullptr;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict) {
    return dict->count;
}

CFURLRef CFURLCreateWithString(CFAllocatorRef allocator, CFStringRef text, CFURLRef baseURL) {
    if (!text || baseURL) {
        return nullptr; /* relative references are not resolved */
    }
    const char *s = text->text;
    CFIndex n = text->length;
    CFIndex colon = -1;
    for (CFIndex i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (!is_uri_char(c)) {
            return nullptr;
        }
        if (c == ':' && colon < 0) {
            colon = i;
        }
        // A percent sign needs two hex digits after it. In "a:%41" n is 5 and the sign is at 2, so
        // 2 + 2 is still inside; "a:%4" has n of 4 and is refused.
        if (c == '%' && (i + 2 >= n || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
                         !std::isxdigit(static_cast<unsigned char>(s[i + 2])))) {
            return nullptr;
        }
    }
    // Colon is -1 when there is none and 0 when the text starts with one; both mean there is no
    // scheme. The scheme must begin with a letter, and the loop below checks the rest of it.
    if (colon <= 0 || !std::isalpha(static_cast<unsigned char>(s[0]))) {
        return nullptr;
    }
    for (CFIndex i = 1; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return nullptr;
        }
    }
    auto *url = make_object<__CFURL>(allocator, Kind::Url);
    if (!url) {
        return nullptr;
    }
    // The string is shared, not copied, which works because strings do not change. finalize
    // releases it.
    url->text = static_cast<CFStringRef>(CFRetain(text));
    return url;
}

CFStringRef CFURLGetString(CFURLRef url) {
    return url ? url->text : nullptr;
}

Boolean CFBooleanGetValue(CFBooleanRef value) {
    return value->value;
}

// The returned object starts with one reference and a zeroed body for the caller to fill. The
// finalize parameter hides the function of that name above; it is stored and later called with the
// body, before the memory is freed, and may be null.
CFTypeRef PlatformObjectCreate(
    CFAllocatorRef allocator,
    const char *type_name,
    size_t body_size,
    void (*finalize)(void *body)) {
    allocator = resolve(allocator);
    // Counts from the body's offset, not from sizeof, so a 24-byte body gets exactly 24 bytes
    // after the header fields. A size of 0 still gets one byte.
    size_t size = offsetof(PlatformObject, body) + (body_size ? body_size : 1);
    void *memory = CFAllocatorAllocate(allocator, static_cast<CFIndex>(size), 0);
    if (!memory) {
        return nullptr;
    }
    std::memset(memory, 0, size);
    auto *object = static_cast<PlatformObject *>(memory);
    object->header.kind = Kind::Platform;
    new (&object->header.refs) std::atomic<long>(1);
    object->header.immortal = false;
    object->header.allocator = static_cast<CFAllocatorRef>(CFRetain(allocator));
    object->type_name = type_name;
    object->finalize = finalize;
    return object;
}

// Acts as a checked cast: null, another kind or another type name gives null. Names are compared
// by content, so equal literals at different addresses match. The body belongs to the object and
// lives only as long as it does.
void *PlatformObjectBody(CFTypeRef cf, const char *type_name) {
    auto *object = static_cast<const Object *>(cf);
    if (!object || object->kind != Kind::Platform) {
        return nullptr;
    }
    auto *platform = const_cast<PlatformObject *>(static_cast<const PlatformObject *>(cf));
    if (std::strcmp(platform->type_name, type_name) != 0) {
        return nullptr;
    }
    return platform->body;
}

} // extern "C"
