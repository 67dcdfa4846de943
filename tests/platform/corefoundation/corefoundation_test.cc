/*
 * Exercises the CoreFoundation layer's reference counting, its use of custom allocators, its input
 * checks and its behaviour when memory runs out. The allocator tests put a pointer to a small
 * struct into a CFAllocatorContext; the callbacks get it back as info and update it, and the test
 * reads it once objects have been released. One such allocator only counts, the other starts to
 * refuse blocks at a chosen request. Strings and URLs are checked through tables of accepted and
 * refused texts. What a Create or Copy call returns is released by the test, while results of Get
 * calls are only borrowed.
 */
#include <platform/corefoundation.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

/* An allocator object that counts what goes through it. */
struct Counter {
    // Blocks now in use: allocation adds one and deallocation takes one away, so 0 means that
    // everything came back.
    long blocks = 0;
    // How often the context's release callback ran, which should happen once, when the allocator
    // itself goes away.
    long released_info = 0;
};

// The info pointer is the Counter given to MakeCounting, so that object must outlive the allocator
// and everything made with it.
void *CountAllocate(CFIndex size, CFOptionFlags, void *info) {
    ++static_cast<Counter *>(info)->blocks;
    return std::malloc(static_cast<size_t>(size));
}
void CountDeallocate(void *ptr, void *info) {
    --static_cast<Counter *>(info)->blocks;
    std::free(ptr);
}
// Only counts the call. The Counter lives on the test's stack, so there is nothing to free.
void ReleaseInfo(const void *info) {
    ++static_cast<Counter *>(const_cast<void *>(info))->released_info;
}

// The context starts zeroed, so callbacks that are not set here stay null. The allocator object
// itself comes from the default allocator and is not part of the count; the caller owns the
// reference returned.
CFAllocatorRef MakeCounting(Counter *counter) {
    CFAllocatorContext context{};
    context.info = counter;
    context.allocate = CountAllocate;
    context.deallocate = CountDeallocate;
    context.release = ReleaseInfo;
    return CFAllocatorCreate(kCFAllocatorDefault, &context);
}

// Copies the text, so the result stays valid after the string has been released.
std::string Text(CFStringRef s) {
    return CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
}

TEST(CoreFoundationTest, ObjectsHoldTheirAllocatorAndGiveEveryBlockBack) {
    Counter counter;
    CFAllocatorRef allocator = MakeCounting(&counter);
    ASSERT_NE(allocator, nullptr);
    {
        const uint8_t bytes[] = {1, 2, 3};
        CFDataRef data = CFDataCreate(allocator, bytes, 3);
        CFStringRef key = CFStringCreateWithCString(allocator, "key", kCFStringEncodingUTF8);
        CFMutableArrayRef array = CFArrayCreateMutable(allocator, 0, &kCFTypeArrayCallBacks);
        for (int i = 0; i < 10; ++i) {
            // The array retains its values, the same object ten times over; with the test's own
            // reference that makes the count of 11 below.
            CFArrayAppendValue(array, data);
        }
        const void *keys[] = {key};
        const void *values[] = {array};
        CFDictionaryRef dict = CFDictionaryCreate(
            allocator, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        EXPECT_GT(counter.blocks, 0);
        /* The allocator outlives its caller's reference while objects hold it. */
        CFRelease(allocator);
        EXPECT_EQ(counter.released_info, 0);
        EXPECT_EQ(CFGetRetainCount(data), 11);
        EXPECT_EQ(CFArrayGetCount(array), 10);
        // After these three releases the dictionary alone keeps the key and the array alive, and
        // the array keeps the data.
        CFRelease(data);
        CFRelease(array);
        CFRelease(key);
        // A second string with the same text, from another allocator: the lookup must go by
        // content, not by address.
        CFStringRef other_key = CFStringCreateWithCString(kCFAllocatorDefault, "key", kCFStringEncodingUTF8);
        EXPECT_EQ(CFDictionaryGetValue(dict, other_key), array);
        CFRelease(other_key);
        // The last reference. Releasing it frees the dictionary, the key, the array and the data
        // in turn, and with them the last hold on the allocator.
        CFRelease(dict);
    }
    EXPECT_EQ(counter.blocks, 0);
    EXPECT_EQ(counter.released_info, 1);
}

TEST(CoreFoundationTest, EqualityAndDescriptions) {
    const uint8_t a[] = {1, 2};
    const uint8_t b[] = {1, 3};
    CFDataRef d1 = CFDataCreate(nullptr, a, 2), d2 = CFDataCreate(nullptr, a, 2), d3 = CFDataCreate(nullptr, b, 2);
    EXPECT_TRUE(CFEqual(d1, d2));
    EXPECT_FALSE(CFEqual(d1, d3));
    // The same two bytes as d1, so only the kind of object differs.
    CFStringRef s = CFStringCreateWithCString(nullptr, "\x01\x02", kCFStringEncodingUTF8);
    EXPECT_FALSE(CFEqual(d1, s)); /* different kinds never compare equal */
    CFStringRef description = CFCopyDescription(kCFBooleanTrue);
    EXPECT_EQ(Text(description), "true");
    for (CFTypeRef object : {(CFTypeRef)d1, (CFTypeRef)d2, (CFTypeRef)d3, (CFTypeRef)s, (CFTypeRef)description}) {
        CFRelease(object);
    }

    CFAllocatorContext context{};
    context.allocate = [](CFIndex size, CFOptionFlags, void *) { return std::malloc(size); };
    context.deallocate = [](void *p, void *) { std::free(p); };
    // The description comes from the default allocator, and CFCopyDescription hands it on to the
    // test, which releases it.
    context.copyDescription = [](const void *) {
        return CFStringCreateWithCString(nullptr, "my allocator", kCFStringEncodingUTF8);
    };
    CFAllocatorRef allocator = CFAllocatorCreate(nullptr, &context);
    CFStringRef allocator_description = CFCopyDescription(allocator);
    EXPECT_EQ(Text(allocator_description), "my allocator");
    CFRelease(allocator_description);
    CFRelease(allocator);
}

TEST(CoreFoundationTest, StringsCheckTheirEncoding) {
    struct Case {
        const char *text;
        CFStringEncoding encoding;
        bool valid;
    } cases[] = {
        {"plain", kCFStringEncodingUTF8, true},
        {"plain", kCFStringEncodingASCII, true},
        {"tab\tand ~", kCFStringEncodingASCII, true},
        {"\x7f", kCFStringEncodingASCII, true},
        {"\x80", kCFStringEncodingASCII, false},
        {"caf\xc3\xa9", kCFStringEncodingUTF8, true},
        {"caf\xc3\xa9", kCFStringEncodingASCII, false},
        {"\xc3", kCFStringEncodingUTF8, false},          /* cut sequence */
        {"\xc0\xaf", kCFStringEncodingUTF8, false},      /* overlong */
        {"\xed\xa0\x80", kCFStringEncodingUTF8, false},  /* surrogate */
        {"\xf0\x9f\x98\x80", kCFStringEncodingUTF8, true},
        {"x", 0x0100, false},                            /* unsupported encoding */
    };
    for (const Case &c : cases) {
        CFStringRef s = CFStringCreateWithCString(nullptr, c.text, c.encoding);
        EXPECT_EQ(s != nullptr, c.valid) << c.text;
        if (s) {
            char buffer[16];
            EXPECT_TRUE(CFStringGetCString(s, buffer, sizeof(buffer), kCFStringEncodingUTF8));
            EXPECT_STREQ(buffer, c.text);
            // The length leaves out the terminator, so this room is always too short: "plain"
            // needs 6 bytes and is offered 5. The call must fail rather than cut the text.
            EXPECT_FALSE(CFStringGetCString(s, buffer, CFStringGetLength(s), kCFStringEncodingUTF8));
            CFRelease(s);
        }
    }
}

TEST(CoreFoundationTest, UrlsMustBeAbsolute) {
    // A scheme has to start with a letter and end in a colon; "//" is not required, as the urn
    // case shows. Spaces and a percent sign without two hex digits are refused.
    struct Case {
        const char *text;
        bool valid;
    } cases[] = {
        {"https://example.com/a?b=c#d", true},
        {"urn:ietf:rfc:3986", true},
        {"x-custom+v1.2:rest", true},
        {"/relative/path", false},
        {"example.com", false},
        {"1http://x", false},
        {"http://bad host", false},
        {"http://x/%zz", false},
        {"", false},
    };
    for (const Case &c : cases) {
        CFStringRef s = CFStringCreateWithCString(nullptr, c.text, kCFStringEncodingUTF8);
        CFURLRef url = CFURLCreateWithString(nullptr, s, nullptr);
        EXPECT_EQ(url != nullptr, c.valid) << c.text;
        if (url) {
            // CFURLGetString lends the URL's own string, so it is compared but not released.
            EXPECT_TRUE(CFEqual(CFURLGetString(url), s));
            CFRelease(url);
        }
        CFRelease(s);
    }
}

} // namespace

namespace {

/* An allocator that refuses every block from the Nth on (counted from 1). */
struct Refusing {
    // Counts requests only while refusal is switched on; the tests set it to 0 before each new
    // run.
    long calls = 0;
    // The first request to refuse, with all later ones refused too; 0 switches refusal off.
    long fail_from = 0;
    long blocks = 0;
};
void *RefuseAllocate(CFIndex size, CFOptionFlags, void *info) {
    auto *r = static_cast<Refusing *>(info);
    // While fail_from is 0 the second half is not evaluated, so calls stands still. With fail_from
    // 2 the first request passes, and the second and all after it get null.
    if (r->fail_from != 0 && ++r->calls >= r->fail_from) {
        return nullptr;
    }
    ++r->blocks;
    return std::malloc(static_cast<size_t>(size));
}
void RefuseDeallocate(void *ptr, void *info) {
    --static_cast<Refusing *>(info)->blocks;
    std::free(ptr);
}

}  // namespace

/* Collections that cannot grow are left as they were and say so, instead of ending the process; the calls
 * that make a whole collection at once make none rather than a shorter one. */
TEST(CoreFoundationTest, CollectionsThatRunOutOfMemoryAreMarkedNotAborted) {
    Refusing refusing;
    CFAllocatorContext context{};
    context.info = &refusing;
    context.allocate = RefuseAllocate;
    context.deallocate = RefuseDeallocate;
    CFAllocatorRef allocator = CFAllocatorCreate(kCFAllocatorDefault, &context);
    ASSERT_NE(allocator, nullptr);
    CFStringRef value = CFStringCreateWithCString(nullptr, "value", kCFStringEncodingUTF8);

    CFMutableArrayRef array = CFArrayCreateMutable(allocator, 0, &kCFTypeArrayCallBacks);
    ASSERT_NE(array, nullptr);
    EXPECT_TRUE(PlatformCollectionIsComplete(array));
    // Refusal starts only now, when the array exists, so the first block refused is the one the
    // append asks for.
    refusing.calls = 0;
    refusing.fail_from = 1;
    CFArrayAppendValue(array, value);
    // The append returns nothing, so this mark is the one way to learn that the value was left
    // out.
    EXPECT_FALSE(PlatformCollectionIsComplete(array));
    EXPECT_EQ(CFArrayGetCount(array), 0);
    EXPECT_EQ(CFGetRetainCount(value), 1); /* no reference taken for the value left out */

    CFMutableDictionaryRef dict =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    ASSERT_NE(dict, nullptr);
    EXPECT_TRUE(PlatformCollectionIsComplete(dict));
    CFRelease(dict);

    const void *values[] = {value, value};
    // Two keys of different kinds, so a complete dictionary has two entries although both values
    // are the same object.
    const void *keys[] = {value, kCFBooleanTrue};
    // Moves the first refusal from request 1 to 4, to hit different steps of the creation. Both
    // calls share one count: blocks taken for the array bring the refusal closer for the
    // dictionary.
    for (long n = 1; n <= 4; ++n) {
        refusing.calls = 0;
        refusing.fail_from = n;
        CFArrayRef made = CFArrayCreate(allocator, values, 2, &kCFTypeArrayCallBacks);
        CFDictionaryRef made_dict =
            CFDictionaryCreate(allocator, keys, values, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        refusing.fail_from = 0;
        // Either outcome is fine for a given n, since it depends on how many blocks a creation
        // takes; a collection with fewer than two entries is not.
        if (made) {
            EXPECT_EQ(CFArrayGetCount(made), 2);
            CFRelease(made);
        }
        if (made_dict) {
            EXPECT_EQ(CFDictionaryGetCount(made_dict), 2);
            CFRelease(made_dict);
        }
    }
    // Creations that failed halfway must have given back the references they had already taken.
    EXPECT_EQ(CFGetRetainCount(value), 1);
    // The array still holds blocks of the refusing allocator, so it has to go before the count is
    // checked.
    CFRelease(array);
    CFRelease(value);
    EXPECT_EQ(refusing.blocks, 0);
    CFRelease(allocator);
}

/* Constants of the other layers need no memory and are never freed: retain and release leave them alone. */
TEST(CoreFoundationTest, StringConstantsAreStatic) {
    CFStringRef constant = PlatformStringConstant("a constant");
    EXPECT_EQ(Text(constant), "a constant");
    EXPECT_EQ(CFStringGetLength(constant), 10);
    CFRetain(constant);
    CFRelease(constant);
    // One release more than there were retains. An ordinary object would be gone by now, but the
    // constant is still read below.
    CFRelease(constant);
    CFStringRef same = CFStringCreateWithCString(nullptr, "a constant", kCFStringEncodingUTF8);
    EXPECT_TRUE(CFEqual(constant, same));
    CFRelease(same);
    EXPECT_EQ(Text(constant), "a constant");
}
