/*
 * Turns P-256 and P-384 key material into reference-counted key objects, and signs, verifies and
 * exports with them. Keys and errors are platform objects whose body is fetched under a type name,
 * so a handle without a matching body is refused or reads as empty. Creation from bytes, random
 * creation and the public copy all end in one wrapping step that gives the object ownership of the
 * EC key; the calls that use a key only borrow it. Failures are reported through an optional error
 * slot. The last two functions let the certificate code keep keys of other types in the same kind
 * of object.
 */
#include <platform/seckey.h>
#include <platform/security.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/mem.h>

#include <cstring>
#include <string>

namespace {

const char kErrorType[] = "CFError";
const char kKeyType[] = "SecKey";

// The domain is a retained reference that the finalizer gives back.
struct ErrorBody {
    CFStringRef domain;
    CFIndex code;
};

void FinalizeError(void *body) {
    auto *error = static_cast<ErrorBody *>(body);
    if (error->domain) {
        CFRelease(error->domain);
    }
}

/* A key holds an EVP_PKEY over its EC_KEY; private keys carry D, every key carries its public point. */
struct KeyBody {
    // Owned by the object. It need not be an elliptic-curve key when it came in through
    // PlatformSecKeyAdopt.
    EVP_PKEY *pkey;
    bool is_private;
};

void FinalizeKey(void *body) {
    auto *key = static_cast<KeyBody *>(body);
    EVP_PKEY_free(key->pkey); /* EC_KEY_free inside clears the private scalar */
}

/* Static strings: loading the library allocates nothing, and unloading it leaves nothing behind. */
CFStringRef MakeConstant(const char *literal) {
    return PlatformStringConstant(literal);
}

// A caller that passes no error slot learns of the failure from the null or zero result alone.
void SetError(CFErrorRef *error, OSStatus status) {
    if (error) {
        *error = CFErrorCreate(kCFAllocatorDefault, kCFErrorDomainOSStatus, status, nullptr);
    }
}

// Lends the EC key, which stays valid only while the key object lives. An adopted key of another
// type, such as RSA, has no EC key, so this gives null and the calls built on it refuse the
// object.
const EC_KEY *KeyOf(SecKeyRef key, bool *is_private) {
    auto *body = static_cast<KeyBody *>(PlatformObjectBody(key, kKeyType));
    if (!body || !body->pkey) {
        return nullptr;
    }
    if (is_private) {
        *is_private = body->is_private;
    }
    return EVP_PKEY_get0_EC_KEY(body->pkey);
}

// Takes over ec on every path: success puts it inside the object and failure frees it, so a caller
// must not free ec afterwards.
SecKeyRef Wrap(EC_KEY *ec, bool is_private) {
    EVP_PKEY *pkey = EVP_PKEY_new();
    if (!pkey || !EVP_PKEY_assign_EC_KEY(pkey, ec)) {
        EVP_PKEY_free(pkey);
        // The assignment failed, so pkey does not own ec and both need freeing. Once it has
        // succeeded, freeing pkey frees ec too, which is why the next failure path releases pkey
        // alone.
        EC_KEY_free(ec);
        return nullptr;
    }
    CFTypeRef object = PlatformObjectCreate(kCFAllocatorDefault, kKeyType, sizeof(KeyBody), FinalizeKey);
    if (!object) {
        EVP_PKEY_free(pkey);
        return nullptr;
    }
    auto *body = static_cast<KeyBody *>(PlatformObjectBody(object, kKeyType));
    body->pkey = pkey;
    body->is_private = is_private;
    return static_cast<SecKeyRef>(object);
}

bool StringEquals(const void *value, CFStringRef expected) {
    return value && CFEqual(value, expected);
}

// Either type constant is accepted, and null attributes count as the wrong type.
bool IsEcType(CFDictionaryRef attributes) {
    const void *type = attributes ? CFDictionaryGetValue(attributes, kSecAttrKeyType) : nullptr;
    return StringEquals(type, kSecAttrKeyTypeECSECPrimeRandom) || StringEquals(type, kSecAttrKeyTypeEC);
}

/* The size in bits given as decimal text; 0 when absent, -1 when unreadable. */
long SizeInBits(CFDictionaryRef attributes) {
    const void *value = CFDictionaryGetValue(attributes, kSecAttrKeySizeInBits);
    if (!value) {
        return 0;
    }
    // Room for 15 characters and the terminator; longer text fails the conversion and counts as
    // unreadable.
    char text[16];
    if (!CFStringGetCString(static_cast<CFStringRef>(value), text, sizeof(text), kCFStringEncodingASCII)) {
        return -1;
    }
    char *end = nullptr;
    long bits = std::strtol(text, &end, 10);
    // The whole text must be a number: "256" gives 256, while "256x" stops at the x and gives -1,
    // as does text without digits.
    return (end == text || *end != '\0') ? -1 : bits;
}

// The 0 and -1 that SizeInBits can give have no curve, so passing them straight in yields null.
const EC_GROUP *GroupForBits(long bits) {
    switch (bits) {
        case 256:
            return EC_group_p256();
        case 384:
            return EC_group_p384();
        default:
            return nullptr;
    }
}

// Rounds the bit size up to whole bytes: (256 + 7) / 8 = 32 and (384 + 7) / 8 = 48.
size_t FieldBytes(const EC_GROUP *group) {
    return (EC_GROUP_get_degree(group) + 7) / 8;
}

/* 04 || X || Y of the key's public point, then D padded when with_private. */
CFDataRef Represent(const EC_KEY *ec, bool with_private) {
    const EC_GROUP *group = EC_KEY_get0_group(ec);
    size_t size = FieldBytes(group);
    // Holds 1 + 3 * 66 = 199 bytes; the longest form used here, a P-384 private key, takes 1 + 3 *
    // 48 = 145.
    uint8_t buffer[1 + 3 * 66];
    size_t length = EC_POINT_point2oct(
        group, EC_KEY_get0_public_key(ec), POINT_CONVERSION_UNCOMPRESSED, buffer, sizeof(buffer), nullptr);
    if (length != 1 + 2 * size) {
        return nullptr;
    }
    if (with_private) {
        // Padding keeps D at the full field width. A scalar with leading zero bytes would
        // otherwise come out short, and SecKeyCreateWithData would refuse the length.
        if (!BN_bn2bin_padded(buffer + length, size, EC_KEY_get0_private_key(ec))) {
            return nullptr;
        }
        length += size;
    }
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, buffer, static_cast<CFIndex>(length));
    // The buffer may hold D, so the stack copy is wiped once the data object has its own.
    OPENSSL_cleanse(buffer, sizeof(buffer));
    return data;
}

}  // namespace

extern "C" {

const CFErrorDomain kCFErrorDomainOSStatus = MakeConstant("NSOSStatusErrorDomain");
const CFStringRef kSecAttrKeyType = MakeConstant("type");
const CFStringRef kSecAttrKeyTypeECSECPrimeRandom = MakeConstant("73");
const CFStringRef kSecAttrKeyTypeEC = MakeConstant("73");
const CFStringRef kSecAttrKeyClass = MakeConstant("kcls");
const CFStringRef kSecAttrKeyClassPublic = MakeConstant("0");
const CFStringRef kSecAttrKeyClassPrivate = MakeConstant("1");
const CFStringRef kSecAttrKeySizeInBits = MakeConstant("bsiz");
const CFStringRef kSecAttrCanSign = MakeConstant("sign");
const CFStringRef kSecAttrCanVerify = MakeConstant("vrfy");
const CFStringRef kSecAttrCanDerive = MakeConstant("drve");
const SecKeyAlgorithm kSecKeyAlgorithmECDSASignatureDigestX962 = MakeConstant("algid:sign:ECDSA:digest-X962");

// The domain is retained so that the error can outlive the caller's reference; the user
// information is ignored.
CFErrorRef CFErrorCreate(CFAllocatorRef allocator, CFErrorDomain domain, CFIndex code, CFDictionaryRef) {
    if (!domain) {
        return nullptr;
    }
    CFTypeRef object = PlatformObjectCreate(allocator, kErrorType, sizeof(ErrorBody), FinalizeError);
    if (!object) {
        return nullptr;
    }
    auto *body = static_cast<ErrorBody *>(PlatformObjectBody(object, kErrorType));
    body->domain = static_cast<CFStringRef>(CFRetain(domain));
    body->code = code;
    return static_cast<CFErrorRef>(object);
}

// Anything that is not an error object reads as code 0.
CFIndex CFErrorGetCode(CFErrorRef error) {
    auto *body = static_cast<ErrorBody *>(PlatformObjectBody(error, kErrorType));
    return body ? body->code : 0;
}

CFErrorDomain CFErrorGetDomain(CFErrorRef error) {
    auto *body = static_cast<ErrorBody *>(PlatformObjectBody(error, kErrorType));
    return body ? body->domain : nullptr;
}

// Works in stages: the attributes settle type and class, the length picks the curve, and then the
// bytes become a scalar or a point. The class must be known before the length is read, because 97
// bytes is either a P-256 private key or a P-384 public key.
SecKeyRef SecKeyCreateWithData(CFDataRef keyData, CFDictionaryRef attributes, CFErrorRef *error) {
    if (!keyData || !attributes) {
        SetError(error, errSecParam);
        return nullptr;
    }
    if (!IsEcType(attributes)) {
        SetError(error, errSecUnimplemented);
        return nullptr;
    }
    const void *key_class = CFDictionaryGetValue(attributes, kSecAttrKeyClass);
    bool is_private = StringEquals(key_class, kSecAttrKeyClassPrivate);
    if (!is_private && !StringEquals(key_class, kSecAttrKeyClassPublic)) {
        SetError(error, errSecParam);
        return nullptr;
    }
    const uint8_t *bytes = CFDataGetBytePtr(keyData);
    size_t length = static_cast<size_t>(CFDataGetLength(keyData));
    const EC_GROUP *group = nullptr;
    for (long bits : {256L, 384L}) {
        size_t size = static_cast<size_t>(bits) / 8;
        // Public data is 2 * 32 + 1 = 65 or 2 * 48 + 1 = 97 bytes, private data 3 * 32 + 1 = 97 or
        // 3 * 48 + 1 = 145. Other lengths leave the group null.
        if (length == (is_private ? 3 : 2) * size + 1) {
            group = GroupForBits(bits);
        }
    }
    long bits = SizeInBits(attributes);
    // The group is tested first because a known group means at least 65 bytes, which makes reading
    // bytes[0] valid. A size of 0 means none was given; 384 beside a P-256 length is refused.
    if (!group || bytes[0] != 0x04 || bits < 0 || (bits != 0 && GroupForBits(bits) != group)) {
        SetError(error, errSecParam);
        return nullptr;
    }
    size_t size = FieldBytes(group);
    EC_KEY *ec = EC_KEY_new();
    EC_POINT *point = EC_POINT_new(group);
    BIGNUM *d = nullptr;
    bool good = ec && point && EC_KEY_set_group(ec, group);
    if (good && is_private) {
        /* The public part follows from D: whatever point came with it is not trusted. */
        d = BN_bin2bn(bytes + 1 + 2 * size, size, nullptr);
        // The range check on D comes before the multiplication, which writes D times the generator
        // into point.
        good = d && !BN_is_zero(d) && BN_cmp(d, EC_GROUP_get0_order(group)) < 0 &&
               EC_KEY_set_private_key(ec, d) && EC_POINT_mul(group, point, d, nullptr, nullptr, nullptr);
    } else if (good) {
        good = EC_POINT_oct2point(group, point, bytes, 1 + 2 * size, nullptr) &&
               !EC_POINT_is_at_infinity(group, point) && EC_POINT_is_on_curve(group, point, nullptr) == 1;
    }
    good = good && EC_KEY_set_public_key(ec, point);
    // The EC key holds its own copies of scalar and point, so these go whether or not the checks
    // passed. Both calls accept null.
    BN_clear_free(d);
    EC_POINT_free(point);
    if (!good) {
        EC_KEY_free(ec);
        SetError(error, errSecParam);
        return nullptr;
    }
    // From here ec belongs to Wrap, even when it fails.
    SecKeyRef key = Wrap(ec, is_private);
    if (!key) {
        SetError(error, errSecAllocate);
    }
    return key;
}

SecKeyRef SecKeyCreateRandomKey(CFDictionaryRef parameters, CFErrorRef *error) {
    if (!parameters) {
        SetError(error, errSecParam);
        return nullptr;
    }
    if (!IsEcType(parameters)) {
        SetError(error, errSecUnimplemented);
        return nullptr;
    }
    // The size is required here: an absent one gives 0, which has no curve, whereas
    // SecKeyCreateWithData takes 0 as "not stated".
    const EC_GROUP *group = GroupForBits(SizeInBits(parameters));
    if (!group) {
        SetError(error, errSecParam);
        return nullptr;
    }
    EC_KEY *ec = EC_KEY_new();
    if (!ec || !EC_KEY_set_group(ec, group) || !EC_KEY_generate_key(ec)) {
        EC_KEY_free(ec);
        SetError(error, errSecAllocate);
        return nullptr;
    }
    SecKeyRef key = Wrap(ec, true);
    if (!key) {
        SetError(error, errSecAllocate);
    }
    return key;
}

SecKeyRef SecKeyCopyPublicKey(SecKeyRef key) {
    const EC_KEY *ec = KeyOf(key, nullptr);
    if (!ec || !EC_KEY_get0_public_key(ec)) {
        return nullptr;
    }
    // Only the curve and the public point are carried over, so the copy of a private key holds no
    // scalar.
    EC_KEY *copy = EC_KEY_new();
    if (!copy || !EC_KEY_set_group(copy, EC_KEY_get0_group(ec)) ||
        !EC_KEY_set_public_key(copy, EC_KEY_get0_public_key(ec))) {
        EC_KEY_free(copy);
        return nullptr;
    }
    return Wrap(copy, false);
}

CFDataRef SecKeyCopyExternalRepresentation(SecKeyRef key, CFErrorRef *error) {
    bool is_private = false;
    const EC_KEY *ec = KeyOf(key, &is_private);
    if (!ec) {
        SetError(error, errSecParam);
        return nullptr;
    }
    CFDataRef data = Represent(ec, is_private);
    if (!data) {
        SetError(error, errSecAllocate);
    }
    return data;
}

CFDataRef SecKeyCreateSignature(SecKeyRef key, SecKeyAlgorithm algorithm, CFDataRef dataToSign, CFErrorRef *error) {
    bool is_private = false;
    const EC_KEY *ec = KeyOf(key, &is_private);
    if (!ec || !is_private || !dataToSign) {
        SetError(error, errSecParam);
        return nullptr;
    }
    if (!algorithm || !CFEqual(algorithm, kSecKeyAlgorithmECDSASignatureDigestX962)) {
        SetError(error, errSecUnimplemented);
        return nullptr;
    }
    // A DER signature takes at most 104 bytes on P-384, so 160 is enough; the size test below
    // stops a larger key before anything is written.
    uint8_t signature[160];
    unsigned int signature_length = 0;
    if (ECDSA_size(ec) > sizeof(signature) ||
        !ECDSA_sign(
            0,
            CFDataGetBytePtr(dataToSign),
            static_cast<size_t>(CFDataGetLength(dataToSign)),
            signature,
            &signature_length,
            ec)) {
        SetError(error, errSecParam);
        return nullptr;
    }
    CFDataRef result = CFDataCreate(kCFAllocatorDefault, signature, signature_length);
    if (!result) {
        SetError(error, errSecAllocate);
    }
    return result;
}

Boolean SecKeyVerifySignature(
    SecKeyRef key,
    SecKeyAlgorithm algorithm,
    CFDataRef signedData,
    CFDataRef signature,
    CFErrorRef *error) {
    // A private key works here too, since it also carries its public point.
    const EC_KEY *ec = KeyOf(key, nullptr);
    if (!ec || !signedData || !signature) {
        SetError(error, errSecParam);
        return 0;
    }
    if (!algorithm || !CFEqual(algorithm, kSecKeyAlgorithmECDSASignatureDigestX962)) {
        SetError(error, errSecUnimplemented);
        return 0;
    }
    // Only a result of 1 counts as verified, so a malformed signature and a wrong one both end as
    // errSecVerifyFailed.
    if (ECDSA_verify(
            0,
            CFDataGetBytePtr(signedData),
            static_cast<size_t>(CFDataGetLength(signedData)),
            CFDataGetBytePtr(signature),
            static_cast<size_t>(CFDataGetLength(signature)),
            ec) != 1) {
        SetError(error, errSecVerifyFailed);
        return 0;
    }
    return 1;
}

}  // extern "C"

/* A private key object over the key (any type the key calls know or not); takes the caller's reference. */
SecKeyRef PlatformSecKeyAdopt(EVP_PKEY *pkey) {
    // Wrap's path is not used because the key may be of any type. On failure the reference is
    // freed here, so the caller has given it up either way.
    CFTypeRef object = PlatformObjectCreate(kCFAllocatorDefault, kKeyType, sizeof(KeyBody), FinalizeKey);
    if (!object) {
        EVP_PKEY_free(pkey);
        return nullptr;
    }
    auto *body = static_cast<KeyBody *>(PlatformObjectBody(object, kKeyType));
    body->pkey = pkey;
    body->is_private = true;
    return static_cast<SecKeyRef>(object);
}

/* The key under a key object; null for anything else. */
EVP_PKEY *PlatformSecKeyGet0(SecKeyRef key) {
    // Lends the key: the object keeps its reference, and a caller that holds the key longer must
    // take one of its own.
    auto *body = static_cast<KeyBody *>(PlatformObjectBody(key, kKeyType));
    return body ? body->pkey : nullptr;
}
