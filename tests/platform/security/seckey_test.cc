// Elliptic-curve keys of the platform security layer: what is accepted, what is refused and why.

#include <platform/security.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds elliptic-curve keys from raw bytes and at random, then checks their exported form, their
// public half, and signing and verification. Attributes makes the parameter dictionary, Create
// consumes it and reports the error code, and External turns a key back into bytes for comparison.
// Public keys are laid out as 0x04, X, Y, and private keys add the secret number D at the end. The
// first test walks a table of inputs derived from the P-256 generator and group order; the second
// runs whole signing rounds on fresh P-256 and P-384 keys.
std::vector<uint8_t> FromHex(const std::string &hex) {
    std::vector<uint8_t> out;
    // Takes two digits at a time; the i + 1 bound keeps substr on full pairs, so a last odd digit
    // would be dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The generator of P-256 in uncompressed form: 0x04, then 32 bytes each of X and Y, 65 bytes in
// all.
const std::string kP256G =
    "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
    "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
// The order n of the P-256 group. A private number D is valid from 1 to n - 1, so n itself is the
// first value too large.
const std::string kP256N = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

// Builds the dictionary for creating a key; the caller owns it. The size is passed as text, which
// lets a test give an unreadable one such as "2x6". Without a type it asks for an elliptic-curve
// key.
CFDictionaryRef Attributes(CFStringRef key_class, const char *bits = nullptr, CFStringRef type = nullptr) {
    CFStringRef bits_text = bits ? CFStringCreateWithCString(nullptr, bits, kCFStringEncodingASCII) : nullptr;
    const void *keys[3] = {kSecAttrKeyType, kSecAttrKeyClass, kSecAttrKeySizeInBits};
    const void *values[3] = {type ? type : kSecAttrKeyTypeECSECPrimeRandom, key_class, bits_text};
    // Entries are ordered so that the missing ones fall off the end: class and size give 3, a
    // class alone 2, no class 1. A size given without a class is left out. Null values must stay
    // beyond the count, since the dictionary retains what it stores.
    CFIndex count = key_class ? (bits ? 3 : 2) : 1;
    CFDictionaryRef dictionary =
        CFDictionaryCreate(nullptr, keys, values, count, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (bits_text) {
        CFRelease(bits_text);
    }
    return dictionary;
}

/* The key, or null with the error's code in *code. */
SecKeyRef Create(const std::vector<uint8_t> &bytes, CFDictionaryRef attributes, CFIndex *code) {
    CFDataRef data = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
    CFErrorRef error = nullptr;
    SecKeyRef key = SecKeyCreateWithData(data, attributes, &error);
    CFRelease(data);
    // Takes over the caller's reference, so calls can pass a fresh Attributes result directly; a
    // dictionary passed here must not be used afterwards.
    CFRelease(attributes);
    *code = 0;
    if (error) {
        // The codes are compared with errSec constants, which is only meaningful in the OSStatus
        // domain.
        EXPECT_TRUE(CFEqual(kCFErrorDomainOSStatus, CFErrorGetDomain(error)));
        *code = CFErrorGetCode(error);
        CFRelease(error);
    }
    // Exactly one of the two must come back: a key with code 0, or no key and a nonzero code.
    EXPECT_EQ(key == nullptr, *code != 0);
    return key;
}

// Copies the exported bytes out before releasing the data. The key stays with the caller and must
// be one that can be exported, as the result is not checked for null.
std::vector<uint8_t> External(SecKeyRef key) {
    CFDataRef data = SecKeyCopyExternalRepresentation(key, nullptr);
    std::vector<uint8_t> bytes(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data));
    CFRelease(data);
    return bytes;
}

TEST(SecKey, CreationAcceptsValidKeysAndRefusesTheRest) {
    auto g = FromHex(kP256G);
    auto off_curve = g;
    // Changes the last byte of Y from f5 to f4, so length and prefix stay right and only the curve
    // equation fails.
    off_curve.back() ^= 0x01;
    // Each starts as the 65 bytes of G and gets 32 bytes of D appended, 97 in all. D = 1 is the
    // smallest valid value; 0 and n lie just outside the range on either side.
    std::vector<uint8_t> d_one = g, d_zero = g, d_order = g;
    auto one = FromHex("0000000000000000000000000000000000000000000000000000000000000001");
    auto order = FromHex(kP256N);
    d_one.insert(d_one.end(), one.begin(), one.end());
    d_zero.insert(d_zero.end(), 32, 0x00);
    d_order.insert(d_order.end(), order.begin(), order.end());
    /* A private key's point comes from D, whatever point was given. */
    std::vector<uint8_t> d_one_placeholder(65, 0x00);
    // The prefix must still announce an uncompressed point; only the coordinates are dummies.
    d_one_placeholder[0] = 0x04;
    d_one_placeholder.insert(d_one_placeholder.end(), one.begin(), one.end());

    // Code 0 means the key must be accepted. A null class or size leaves that attribute out of the
    // dictionary.
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        CFStringRef key_class;
        const char *bits;
        CFIndex code;
    } cases[] = {
        {"public G", g, kSecAttrKeyClassPublic, "256", 0},
        {"public G without size", g, kSecAttrKeyClassPublic, nullptr, 0},
        {"off the curve", off_curve, kSecAttrKeyClassPublic, nullptr, errSecParam},
        {"size mismatch", g, kSecAttrKeyClassPublic, "384", errSecParam},
        {"unreadable size", g, kSecAttrKeyClassPublic, "2x6", errSecParam},
        {"short", std::vector<uint8_t>(g.begin(), g.end() - 1), kSecAttrKeyClassPublic, nullptr, errSecParam},
        {"not uncompressed", std::vector<uint8_t>(65, 0x02), kSecAttrKeyClassPublic, nullptr, errSecParam},
        {"private D=1", d_one, kSecAttrKeyClassPrivate, "256", 0},
        {"private D=1, zero point", d_one_placeholder, kSecAttrKeyClassPrivate, nullptr, 0},
        {"private D=0", d_zero, kSecAttrKeyClassPrivate, nullptr, errSecParam},
        {"private D=n", d_order, kSecAttrKeyClassPrivate, nullptr, errSecParam},
        {"public length as private", g, kSecAttrKeyClassPrivate, nullptr, errSecParam},
        {"no class", g, nullptr, nullptr, errSecParam},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CFIndex code = -1;
        SecKeyRef key = Create(c.bytes, Attributes(c.key_class, c.bits), &code);
        EXPECT_EQ(c.code, code);
        // The accepted private cases in the table all have D = 1, so one expected result serves
        // them all. A valid private case with another D would need its own expected bytes.
        if (key && c.key_class == kSecAttrKeyClassPrivate) {
            SecKeyRef pub = SecKeyCopyPublicKey(key);
            ASSERT_NE(nullptr, pub);
            EXPECT_EQ(g, External(pub)); /* D = 1: the generator */
            // For the zero-point case this differs from the input: the export carries the computed
            // point, not the one given.
            EXPECT_EQ(d_one, External(key));
            CFRelease(pub);
        } else if (key) {
            EXPECT_EQ(g, External(key));
        }
        if (key) {
            CFRelease(key);
        }
    }
    CFIndex code = 0;
    CFStringRef rsa = CFStringCreateWithCString(nullptr, "42", kCFStringEncodingASCII);
    // The key bytes are valid, so the foreign key type alone causes the refusal, with its own code
    // and not errSecParam.
    EXPECT_EQ(nullptr, Create(g, Attributes(kSecAttrKeyClassPublic, nullptr, rsa), &code));
    EXPECT_EQ(errSecUnimplemented, code);
    CFRelease(rsa);
}

TEST(SecKey, RandomKeysSignAndVerify) {
    for (const char *bits : {"256", "384"}) {
        SCOPED_TRACE(bits);
        CFDictionaryRef parameters = Attributes(kSecAttrKeyClassPrivate, bits);
        CFErrorRef error = nullptr;
        SecKeyRef key = SecKeyCreateRandomKey(parameters, &error);
        CFRelease(parameters);
        ASSERT_NE(nullptr, key);
        // Bytes per coordinate: 256 / 8 = 32 and 384 / 8 = 48.
        size_t size = std::string(bits) == "256" ? 32 : 48;
        // The prefix byte plus X, Y and D: 97 bytes for P-256 and 145 for P-384.
        EXPECT_EQ(3 * size + 1, External(key).size());
        SecKeyRef pub = SecKeyCopyPublicKey(key);
        // The prefix byte plus X and Y: 65 or 97 bytes. A P-384 public key is thus as long as a
        // P-256 private key, so length alone cannot tell what the bytes are.
        EXPECT_EQ(2 * size + 1, External(pub).size());

        // The algorithm signs a finished digest and does no hashing, so any fixed bytes of the
        // right length will do.
        std::vector<uint8_t> digest(size, 0x33);
        CFDataRef message = CFDataCreate(nullptr, digest.data(), static_cast<CFIndex>(digest.size()));
        CFDataRef signature = SecKeyCreateSignature(key, kSecKeyAlgorithmECDSASignatureDigestX962, message, &error);
        ASSERT_NE(nullptr, signature);
        EXPECT_TRUE(SecKeyVerifySignature(pub, kSecKeyAlgorithmECDSASignatureDigestX962, message, signature, &error));

        /* A public key cannot sign; another algorithm is not offered; a changed signature fails. */
        EXPECT_EQ(nullptr, SecKeyCreateSignature(pub, kSecKeyAlgorithmECDSASignatureDigestX962, message, &error));
        ASSERT_NE(nullptr, error);
        EXPECT_EQ(errSecParam, CFErrorGetCode(error));
        CFRelease(error);
        // Cleared after each release, so the next check cannot mistake an old error for a new one.
        error = nullptr;
        // Any string that names no signature algorithm would do; this attribute constant is simply
        // at hand.
        EXPECT_EQ(nullptr, SecKeyCreateSignature(key, kSecAttrKeyType, message, &error));
        ASSERT_NE(nullptr, error);
        EXPECT_EQ(errSecUnimplemented, CFErrorGetCode(error));
        CFRelease(error);
        error = nullptr;
        std::vector<uint8_t> bad(CFDataGetBytePtr(signature), CFDataGetBytePtr(signature) + CFDataGetLength(signature));
        // An X9.62 signature is a DER sequence of r and s. The second-last byte lies inside s, so
        // the encoding remains readable and the refusal comes from the verification itself.
        bad[bad.size() - 2] ^= 0x04;
        CFDataRef bad_signature = CFDataCreate(nullptr, bad.data(), static_cast<CFIndex>(bad.size()));
        EXPECT_FALSE(SecKeyVerifySignature(pub, kSecKeyAlgorithmECDSASignatureDigestX962, message, bad_signature, &error));
        ASSERT_NE(nullptr, error);
        EXPECT_EQ(errSecVerifyFailed, CFErrorGetCode(error));
        CFRelease(error);

        CFRelease(bad_signature);
        CFRelease(signature);
        CFRelease(message);
        CFRelease(pub);
        CFRelease(key);
    }
    CFDictionaryRef odd = Attributes(kSecAttrKeyClassPrivate, "521");
    CFErrorRef error = nullptr;
    EXPECT_EQ(nullptr, SecKeyCreateRandomKey(odd, &error));
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(errSecParam, CFErrorGetCode(error));
    CFRelease(error);
    CFRelease(odd);
}

}  // namespace
