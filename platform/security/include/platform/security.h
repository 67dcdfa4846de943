/*
 * Certificate, trust and keychain calls of the platform's security library, through one replaceable function
 * table. The shipped table makes certificates over kryptal (SecCertificateCreateWithData takes one whole DER
 * certificate, else gives null; SecCertificateCopyData gives that DER back) and keeps keychains in memory, one
 * per path and no file, which unlock without a password. SecItemImport reads PEM certificates (an item each,
 * in order) and private keys ("RSA PRIVATE KEY", "PRIVATE KEY", and "ENCRYPTED PRIVATE KEY" under the
 * parameters' passphrase: none gives -25260, nothing prompts); an "EC PRIVATE KEY" text is an unknown format,
 * its DER imports in the OpenSSL format; an item already in the keychain gives errSecDuplicateItem. Keys are
 * SecKeyRefs. SecIdentityCreateWithCertificate pairs a certificate with the keychain key that matches it
 * (none: errSecItemNotFound); SecPKCS12Import gives one identity (wrong password errSecAuthFailed, bad data
 * errSecDecode). Trust objects hold a chain
 * (SecTrustCreateWithCertificates) and evaluate it with kryptal's verifier for a TLS server: against the given
 * anchors and, unless only those, the system's; an SSL policy's host name is matched against the leaf. The
 * verdict is kSecTrustResultUnspecified (4) or kSecTrustResultRecoverableTrustFailure (5). Tests of callers
 * install the scripted double below.
 */
#ifndef PLATFORM_SECURITY_H
#define PLATFORM_SECURITY_H

#include <platform/corefoundation.h>
#include <platform/seckey.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t OSStatus;
typedef const void *SecCertificateRef;
typedef const void *SecPolicyRef;
typedef const void *SecTrustRef;
typedef const void *SecKeychainRef;
typedef const void *SecIdentityRef;
typedef const void *SecKeychainItemRef;

enum {
    errSecSuccess = 0,
    errSecUnimplemented = -4,
    errSecAuthFailed = -25293,
    errSecDuplicateItem = -25299,
    errSecItemNotFound = -25300,
    errSecBufferTooSmall = -25301,
    errSecUnknownFormat = -25257,
    errSecMissingEntitlement = -34018,
    errSecAllocate = -108,
};
#ifndef PLATFORM_UNIMP_ERR
#define PLATFORM_UNIMP_ERR
enum { unimpErr = -4 };
#endif

typedef enum {
    kSecTrustResultInvalid = 0,
    kSecTrustResultProceed = 1,
    kSecTrustResultDeny = 3,
    kSecTrustResultUnspecified = 4,
    kSecTrustResultRecoverableTrustFailure = 5,
    kSecTrustResultFatalTrustFailure = 6,
    kSecTrustResultOtherError = 7,
} SecTrustResultType;

typedef uint32_t SecExternalFormat;
typedef uint32_t SecExternalItemType;
typedef uint32_t SecItemImportExportFlags;
enum { kSecFormatUnknown = 0, kSecFormatOpenSSL = 1 };
enum { kSecItemTypeUnknown = 0, kSecItemTypePrivateKey = 1, kSecItemTypeCertificate = 4 };

typedef struct {
    uint32_t version;
    SecItemImportExportFlags flags;
    CFTypeRef passphrase;
    CFStringRef alertTitle;
    CFStringRef alertPrompt;
    CFArrayRef accessRef;
    CFArrayRef keyUsage;
    CFArrayRef keyAttributes;
} SecItemImportExportKeyParameters;

/* Keys of the PKCS#12 import: the options' passphrase, each item's identity. */
extern const CFStringRef kSecImportExportPassphrase;
extern const CFStringRef kSecImportItemIdentity;

typedef struct SecSecurityTable {
    SecCertificateRef (*SecCertificateCreateWithData)(CFAllocatorRef allocator, CFDataRef data);
    CFDataRef (*SecCertificateCopyData)(SecCertificateRef certificate);
    SecPolicyRef (*SecPolicyCreateSSL)(Boolean server, CFStringRef hostname);
    SecPolicyRef (*SecPolicyCreateBasicX509)(void);
    OSStatus (*SecTrustSetPolicies)(SecTrustRef trust, CFTypeRef policies);
    OSStatus (*SecTrustSetAnchorCertificates)(SecTrustRef trust, CFArrayRef anchors);
    OSStatus (*SecTrustSetAnchorCertificatesOnly)(SecTrustRef trust, Boolean only);
    OSStatus (*SecTrustEvaluate)(SecTrustRef trust, SecTrustResultType *result);
    OSStatus (*SecKeychainCopyDefault)(SecKeychainRef *keychain);
    OSStatus (*SecKeychainOpen)(const char *path, SecKeychainRef *keychain);
    OSStatus (*SecKeychainUnlock)(SecKeychainRef keychain, uint32_t length, const void *password, Boolean use_password);
    OSStatus (*SecItemImport)(
        CFDataRef data,
        CFStringRef file_name,
        SecExternalFormat *format,
        SecExternalItemType *item_type,
        SecItemImportExportFlags flags,
        const SecItemImportExportKeyParameters *key_params,
        SecKeychainRef keychain,
        CFArrayRef *items);
    OSStatus (*SecIdentityCreateWithCertificate)(CFTypeRef keychain, SecCertificateRef certificate, SecIdentityRef *identity);
    OSStatus (*SecPKCS12Import)(CFDataRef pkcs12, CFDictionaryRef options, CFArrayRef *items);
} SecSecurityTable;

/* The table in use; SecInstallTable(null) restores the shipped one. */
const SecSecurityTable *SecGetTable(void);
void SecInstallTable(const SecSecurityTable *table);

SecCertificateRef SecCertificateCreateWithData(CFAllocatorRef allocator, CFDataRef data);
CFDataRef SecCertificateCopyData(SecCertificateRef certificate);
SecPolicyRef SecPolicyCreateSSL(Boolean server, CFStringRef hostname);
SecPolicyRef SecPolicyCreateBasicX509(void);
OSStatus SecTrustSetPolicies(SecTrustRef trust, CFTypeRef policies);
OSStatus SecTrustSetAnchorCertificates(SecTrustRef trust, CFArrayRef anchors);
OSStatus SecTrustSetAnchorCertificatesOnly(SecTrustRef trust, Boolean only);
OSStatus SecTrustEvaluate(SecTrustRef trust, SecTrustResultType *result);
OSStatus SecKeychainCopyDefault(SecKeychainRef *keychain);
OSStatus SecKeychainOpen(const char *path, SecKeychainRef *keychain);
OSStatus SecKeychainUnlock(SecKeychainRef keychain, uint32_t length, const void *password, Boolean use_password);
OSStatus SecItemImport(
    CFDataRef data,
    CFStringRef file_name,
    SecExternalFormat *format,
    SecExternalItemType *item_type,
    SecItemImportExportFlags flags,
    const SecItemImportExportKeyParameters *key_params,
    SecKeychainRef keychain,
    CFArrayRef *items);
OSStatus SecIdentityCreateWithCertificate(CFTypeRef keychain, SecCertificateRef certificate, SecIdentityRef *identity);
OSStatus SecPKCS12Import(CFDataRef pkcs12, CFDictionaryRef options, CFArrayRef *items);

/*
 * A trust over a certificate chain of the shipped table (one certificate or an array, leaf first) under one
 * policy or an array of them. errSecParam for anything that is not such a certificate or policy, or no
 * certificate at all.
 */
OSStatus SecTrustCreateWithCertificates(CFTypeRef certificates, CFTypeRef policies, SecTrustRef *trust);
/* After an evaluation of the shipped table: the verifier's X509_V_ERR code (0: the chain verified) and whether
 * a policy's host name did not match the leaf; -1 for anything that is not such a trust. */
int PlatformSecTrustGetVerifyError(SecTrustRef trust, Boolean *host_mismatch);

/*
 * For the platform's TLS layer, over objects of the shipped table only (null or false for anything else):
 * a certificate from one whole DER certificate; a certificate's parsed form; an identity's certificate and
 * private key. The last two lend: the objects stay owned by the certificate or identity.
 */
struct x509_st;
struct evp_pkey_st;
SecCertificateRef PlatformSecCertificateCreateWithDER(CFAllocatorRef allocator, const uint8_t *der, size_t length);
struct x509_st *PlatformSecCertificateGet0X509(SecCertificateRef certificate);
Boolean PlatformSecIdentityGet0(SecIdentityRef identity, struct x509_st **certificate, struct evp_pkey_st **key);

/*
 * The scripted double for tests. Certificates are their DER bytes (refused unless they start a DER sequence);
 * keychains live in memory (the default one and one per opened path); SecItemImport takes PEM text (a
 * CERTIFICATE block, or an RSA/PKCS#8 key; an "EC PRIVATE KEY" text is an unknown format, its DER is accepted
 * in the OpenSSL format), and an item imported twice into one keychain answers errSecDuplicateItem; identities
 * need a key in the keychain; PKCS#12 imports give one identity. Statuses queued for a call name are returned by
 * that call's next runs, in order, before it does anything; every call is logged as a line of text.
 */
void SecDoubleInstall(void);
void SecDoubleReset(void);
void SecDoubleQueueStatus(const char *call, OSStatus status);
/* The result SecTrustEvaluate gives (kSecTrustResultProceed at first). */
void SecDoubleSetTrustResult(SecTrustResultType result);
/* The calls made since the last reset, one line each ("SecPolicyCreateSSL 0 localhost"); count of lines. */
size_t SecDoubleCallCount(void);
/* Copies line i into buffer (zero-terminated, cut to size); false past the end. */
Boolean SecDoubleCallAt(size_t i, char *buffer, size_t size);
/* Appends a line to the call log (for the other platform layers' doubles). */
void SecDoubleLog(const char *line);
/* Pops the next queued status of the call into *status; false when none is queued. */
Boolean SecDoubleTakeStatus(const char *call, OSStatus *status);
/* A trust object of the double, as the TLS double hands out for a peer. */
SecTrustRef SecDoubleTrustCreate(CFAllocatorRef allocator);

#ifdef __cplusplus
}
#endif

#endif
