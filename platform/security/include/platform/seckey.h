/*
 * Elliptic-curve keys of the platform's security library (NIST P-256 and P-384) over kryptal, and the
 * CoreFoundation error object their calls report through.
 *
 * A key's external representation is 04 || X || Y for a public key and 04 || X || Y || D for a private one.
 * Points off the curve and scalars outside [1, n-1] are refused. A private key's public part is always computed
 * from D: the X and Y given with it are only checked for length, so a caller holding a lone scalar can pass any
 * placeholder point.
 */
#ifndef PLATFORM_SECKEY_H
#define PLATFORM_SECKEY_H

#include <platform/corefoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef PLATFORM_CFERROR_DEFINED
#define PLATFORM_CFERROR_DEFINED
typedef const struct __CFError *CFErrorRef;
typedef CFStringRef CFErrorDomain;
extern const CFErrorDomain kCFErrorDomainOSStatus;
/* An error object of the domain with the code (and no user information). */
CFErrorRef CFErrorCreate(CFAllocatorRef allocator, CFErrorDomain domain, CFIndex code, CFDictionaryRef userInfo);
CFIndex CFErrorGetCode(CFErrorRef error);
CFErrorDomain CFErrorGetDomain(CFErrorRef error);
#endif

typedef const struct __SecKey *SecKeyRef;
typedef CFStringRef SecKeyAlgorithm;

/* Attribute keys and values of key creation. */
extern const CFStringRef kSecAttrKeyType;
extern const CFStringRef kSecAttrKeyTypeECSECPrimeRandom;
extern const CFStringRef kSecAttrKeyTypeEC;
extern const CFStringRef kSecAttrKeyClass;
extern const CFStringRef kSecAttrKeyClassPublic;
extern const CFStringRef kSecAttrKeyClassPrivate;
extern const CFStringRef kSecAttrKeySizeInBits;
extern const CFStringRef kSecAttrCanSign;
extern const CFStringRef kSecAttrCanVerify;
extern const CFStringRef kSecAttrCanDerive;

/* ECDSA over a digest the caller computed; signatures are DER (X9.62 Ecdsa-Sig-Value). */
extern const SecKeyAlgorithm kSecKeyAlgorithmECDSASignatureDigestX962;

/*
 * Failures set *error (when error is not null) to a new error of kCFErrorDomainOSStatus:
 * errSecParam (-50) for bad arguments or key material, errSecUnimplemented for other key types or algorithms,
 * errSecVerifyFailed (-67808) for a signature that does not verify.
 */
enum { errSecParam = -50, errSecVerifyFailed = -67808, errSecDecode = -26275 };

/*
 * The attributes must name an elliptic-curve key type and a key class; the curve follows from the data's length
 * (65 or 97 bytes public, 97 or 145 private). A size in bits (CFString of its decimal value), when given, must
 * match the curve.
 */
SecKeyRef SecKeyCreateWithData(CFDataRef keyData, CFDictionaryRef attributes, CFErrorRef *error);
/* A new private key: type, and size in bits 256 or 384 (a CFString of its decimal value). */
SecKeyRef SecKeyCreateRandomKey(CFDictionaryRef parameters, CFErrorRef *error);
/* The public half of a key (a new object, also for a public key); null when the key has none. */
SecKeyRef SecKeyCopyPublicKey(SecKeyRef key);
CFDataRef SecKeyCopyExternalRepresentation(SecKeyRef key, CFErrorRef *error);
CFDataRef SecKeyCreateSignature(SecKeyRef key, SecKeyAlgorithm algorithm, CFDataRef dataToSign, CFErrorRef *error);
Boolean SecKeyVerifySignature(
    SecKeyRef key,
    SecKeyAlgorithm algorithm,
    CFDataRef signedData,
    CFDataRef signature,
    CFErrorRef *error);

#ifdef __cplusplus
}
#endif

#endif
