/*
 * Routes the public certificate, trust and keychain calls through an atomic table pointer to one
 * of two implementations: a working one over the X509 library with in-memory keychains, or a
 * scripted double that logs calls and replays queued statuses. Each implementation wraps its state
 * in platform objects under its own type names, so objects made under one table are not meant for
 * the other. In the working one, imports fill a keychain, identities pair a certificate with a key
 * found there, and a trust collects policies and anchors before it is evaluated. The functions at
 * the end serve the working implementation directly, whichever table is installed.
 */
#include <platform/security.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/pem.h>
#include <openssl/pkcs8.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

// These two are defined in platform/security/seckey.cc with C++ linkage and are the way to the key
// body, which is private to that file. Both declarations must keep matching the definitions.
SecKeyRef PlatformSecKeyAdopt(EVP_PKEY *pkey);
EVP_PKEY *PlatformSecKeyGet0(SecKeyRef key);

namespace {

/* ---- The shipped table: nothing exists, nothing is pretended. ---- */

/* A certificate of the shipped table: the parsed certificate, whose encoding is the DER it was made from. */
struct X509CertificateBody {
    // Holds one reference, released by the object's finalizer. The raw pointer is lent out by
    // CertificateOf.
    X509 *x509;
};
const char *kX509Certificate = "SecCertificate.X509";

// Parses first and creates the object only for a complete certificate. Until the body holds the
// pointer, each failure path must free the parsed certificate itself; afterwards the finalizer
// does it.
SecCertificateRef X509CertificateCreateWithData(CFAllocatorRef allocator, CFDataRef data) {
    if (!data || CFDataGetLength(data) <= 0) {
        return nullptr;
    }
    const unsigned char *at = CFDataGetBytePtr(data);
    const unsigned char *end = at + CFDataGetLength(data);
    // The parser moves at past what it consumed, so comparing it with end shows whether bytes were
    // left over.
    X509 *x509 = d2i_X509(nullptr, &at, static_cast<long>(end - at));
    /* Bytes left after the certificate are no certificate: a whole DER is asked for. */
    if (!x509 || at != end) {
        X509_free(x509);
        return nullptr;
    }
    CFTypeRef object = PlatformObjectCreate(allocator, kX509Certificate, sizeof(X509CertificateBody), [](void *body) {
        X509_free(static_cast<X509CertificateBody *>(body)->x509);
    });
    if (!object) {
        X509_free(x509);
        return nullptr;
    }
    static_cast<X509CertificateBody *>(PlatformObjectBody(object, kX509Certificate))->x509 = x509;
    return object;
}

CFDataRef X509CertificateCopyData(SecCertificateRef certificate) {
    auto *body = static_cast<X509CertificateBody *>(PlatformObjectBody(certificate, kX509Certificate));
    if (!body) {
        return nullptr;
    }
    // With a null pointer passed in, the encoder allocates the output, which must then go back
    // through OPENSSL_free.
    unsigned char *der = nullptr;
    int length = i2d_X509(body->x509, &der);
    if (length <= 0) {
        return nullptr;
    }
    CFDataRef data = CFDataCreate(CFGetAllocator(certificate), der, length);
    OPENSSL_free(der);
    return data;
}
/*
 * Trust of the shipped table: a chain is verified by kryptal's X509 verifier for a TLS server, against the
 * anchors given and, unless only those may be used, the system's (SSL_CERT_FILE, SSL_CERT_DIR or the
 * defaults). An SSL policy with a host name also checks the leaf's names. The evaluation itself succeeds;
 * its verdict is the result: 4 (unspecified: trusted) or 5 (recoverable failure).
 */
const char *kX509Policy = "SecPolicy.X509";
const char *kX509Trust = "SecTrust.X509";

struct X509PolicyBody {
    // Only an SSL policy's host name is taken into a trust; the basic policy is made with no host.
    bool ssl;
    bool server;
    std::string *host;  // null: no name to check
};

struct X509TrustBody {
    // Each vector owns one reference per certificate, released through FreeCertificates.
    std::vector<X509 *> *chain;    // leaf first
    std::vector<X509 *> *anchors;  // null: none given
    // Copies of the host names, so the policies they came from may be released once they are set.
    std::vector<std::string> *hosts;
    bool anchors_only;
    // The outcome of the last evaluation. Both result fields start as 0 and false, before any
    // evaluation has run.
    int verify_error;
    bool host_mismatch;
};

// Drops the references and the vector itself; null is accepted, which lets the finalizer pass
// anchors that were never set.
void FreeCertificates(std::vector<X509 *> *certificates) {
    if (certificates) {
        for (X509 *x : *certificates) {
            X509_free(x);
        }
        delete certificates;
    }
}

/* The object model has no type query: an array describes itself as "CFArray" (a string describes itself as
 * itself, so a string with that text is not taken for one). */
bool IsArray(CFTypeRef object) {
    CFStringRef description = CFCopyDescription(object);
    if (!description) {
        return false;
    }
    const char *text = CFStringGetCStringPtr(description, kCFStringEncodingUTF8);
    // The pointer comparison is what rules out a string whose own text is "CFArray", since such a
    // string is its own description.
    bool array = description != object && text && std::strcmp(text, "CFArray") == 0;
    CFRelease(description);
    return array;
}

// Lends the parsed certificate without adding a reference; null when the object is of another
// kind.
X509 *CertificateOf(CFTypeRef object) {
    auto *body = static_cast<X509CertificateBody *>(PlatformObjectBody(object, kX509Certificate));
    return body ? body->x509 : nullptr;
}

/* One certificate, or an array of them: all must be certificates of the shipped table. */
bool CollectCertificates(CFTypeRef items, std::vector<X509 *> *out) {
    if (!items) {
        return false;
    }
    /* Each reference is taken once the vector holds the pointer: a push that throws leaves none behind. */
    if (X509 *one = CertificateOf(items)) {
        out->push_back(one);
        X509_up_ref(one);
        return true;
    }
    if (!IsArray(items)) {
        return false;
    }
    CFArrayRef array = static_cast<CFArrayRef>(items);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        X509 *x = CertificateOf(CFArrayGetValueAtIndex(array, i));
        if (!x) {
            return false;
        }
        out->push_back(x);
        X509_up_ref(x);
    }
    return true;
}

// Builds both kinds of policy. A host name that cannot be converted gives no policy at all rather
// than one without a name, so a name check is not silently lost.
SecPolicyRef MakeX509Policy(bool ssl, bool server, CFStringRef hostname) {
    std::string host;
    if (hostname) {
        // Four bytes for each string unit cover the longest UTF-8 form, plus the terminator:
        // "localhost" has 9 units and gets 37 bytes.
        CFIndex size = CFStringGetLength(hostname) * 4 + 1;
        std::vector<char> buffer(static_cast<size_t>(size));
        if (!CFStringGetCString(hostname, buffer.data(), size, kCFStringEncodingUTF8)) {
            return nullptr;
        }
        host = buffer.data();
    }
    CFTypeRef object = PlatformObjectCreate(nullptr, kX509Policy, sizeof(X509PolicyBody), [](void *body) {
        delete static_cast<X509PolicyBody *>(body)->host;
    });
    if (!object) {
        return nullptr;
    }
    auto *body = static_cast<X509PolicyBody *>(PlatformObjectBody(object, kX509Policy));
    body->ssl = ssl;
    body->server = server;
    // An empty name is stored as null, which means there is no name to check.
    body->host = hostname && !host.empty() ? new std::string(host) : nullptr;
    return object;
}

SecPolicyRef X509PolicyCreateSSL(Boolean server, CFStringRef hostname) {
    return MakeX509Policy(true, server, hostname);
}

SecPolicyRef X509PolicyCreateBasic(void) {
    return MakeX509Policy(false, false, nullptr);
}

X509TrustBody *TrustOf(SecTrustRef trust) {
    return static_cast<X509TrustBody *>(PlatformObjectBody(trust, kX509Trust));
}

// Replaces the names to check with those of the given policies. Nothing is evaluated here;
// X509TrustEvaluate reads the names later.
OSStatus X509TrustSetPolicies(SecTrustRef trust, CFTypeRef policies) {
    X509TrustBody *body = TrustOf(trust);
    if (!body || !policies) {
        return errSecParam;
    }
    // The whole argument is checked into this list first, so an array with one foreign object is
    // refused and the names set earlier stay as they were.
    std::vector<const X509PolicyBody *> list;
    if (auto *one = static_cast<const X509PolicyBody *>(PlatformObjectBody(policies, kX509Policy))) {
        list.push_back(one);
    } else if (IsArray(policies)) {
        CFArrayRef array = static_cast<CFArrayRef>(policies);
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
            auto *p = static_cast<const X509PolicyBody *>(PlatformObjectBody(CFArrayGetValueAtIndex(array, i), kX509Policy));
            if (!p) {
                return errSecParam;
            }
            list.push_back(p);
        }
    } else {
        return errSecParam;
    }
    body->hosts->clear();
    for (const X509PolicyBody *p : list) {
        // Policies without a host add nothing: an SSL policy for "a.example" together with a basic
        // policy leaves one name to check.
        if (p->ssl && p->host) {
            body->hosts->push_back(*p->host);
        }
    }
    return errSecSuccess;
}

// The new set is collected in full before the old one is freed, so a refused array leaves the
// trust with its earlier anchors.
OSStatus X509TrustSetAnchorCertificates(SecTrustRef trust, CFArrayRef anchors) {
    X509TrustBody *body = TrustOf(trust);
    auto *list = new std::vector<X509 *>();
    if (!body || (anchors && !CollectCertificates(anchors, list))) {
        FreeCertificates(list);
        return errSecParam;
    }
    FreeCertificates(body->anchors);
    body->anchors = list;
    /* Anchors given replace the system's until told otherwise. */
    body->anchors_only = true;
    return errSecSuccess;
}

// Must be called after X509TrustSetAnchorCertificates to have an effect alongside it, because
// setting anchors turns this flag on again. Passing false then allows the given anchors and the
// system's together.
OSStatus X509TrustSetAnchorCertificatesOnly(SecTrustRef trust, Boolean only) {
    X509TrustBody *body = TrustOf(trust);
    if (!body) {
        return errSecParam;
    }
    body->anchors_only = only;
    return errSecSuccess;
}

// Builds a fresh store and context for each run, so a trust can be evaluated again after its
// policies or anchors change. The returned status tells whether the evaluation could run; the
// verdict is in the result and the details are kept in the body for
// PlatformSecTrustGetVerifyError.
OSStatus X509TrustEvaluate(SecTrustRef trust, SecTrustResultType *result) {
    X509TrustBody *body = TrustOf(trust);
    if (!body || !result || body->chain->empty()) {
        return errSecParam;
    }
    *result = kSecTrustResultInvalid;
    X509_STORE *store = X509_STORE_new();
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    STACK_OF(X509) *untrusted = sk_X509_new_null();
    // One flag carries the setup: once a step fails, the later ones are skipped and a single
    // branch below cleans up.
    bool ready = store && ctx && untrusted;
    if (ready && body->anchors) {
        for (X509 *anchor : *body->anchors) {
            // The store takes its own reference, so the trust's anchors survive the store being
            // freed.
            ready = ready && X509_STORE_add_cert(store, anchor);
        }
    }
    if (ready && !body->anchors_only) {
        ready = X509_STORE_set_default_paths(store);
    }
    // Starts at 1 because entry 0 is the leaf being verified. The others are only candidates for
    // building the path and gain no trust from being here: with leaf, A and B in the chain, A and
    // B go into this stack.
    for (size_t i = 1; ready && i < body->chain->size(); ++i) {
        ready = sk_X509_push(untrusted, (*body->chain)[i]) != 0;
    }
    ready = ready && X509_STORE_CTX_init(ctx, store, body->chain->front(), untrusted)
        && X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
    if (!ready) {
        X509_STORE_CTX_free(ctx);
        X509_STORE_free(store);
        // Frees the stack but not the certificates in it. They were pushed without a reference of
        // their own and still belong to the trust's chain.
        sk_X509_free(untrusted);
        ERR_clear_error();
        return errSecAllocate;
    }
    bool verified = X509_verify_cert(ctx) == 1;
    // The code has to be read before the context is freed in the next step.
    body->verify_error = verified ? 0 : X509_STORE_CTX_get_error(ctx);
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    sk_X509_free(untrusted);
    body->host_mismatch = false;
    // Every name must match the leaf; one that does not is enough to set the flag. The check also
    // runs after a failed verification, so both facts can be reported.
    for (const std::string &host : *body->hosts) {
        if (X509_check_host(body->chain->front(), host.data(), host.size(), 0, nullptr) != 1) {
            body->host_mismatch = true;
        }
    }
    // Failed checks leave entries in the library's per-thread error queue, which would otherwise
    // be taken for the errors of a later call.
    ERR_clear_error();
    *result = verified && !body->host_mismatch ? kSecTrustResultUnspecified : kSecTrustResultRecoverableTrustFailure;
    return errSecSuccess;
}
/*
 * Keychains of the shipped table live in memory, one per path (the default one has the empty path) for as long
 * as the library: nothing is written to a file, so no password guards one and unlocking always succeeds.
 */
struct KeychainStore {
    // Guards the sets and the key list below; it is held while they are read or changed.
    std::mutex lock;
    /* DER of each certificate and key imported, to answer a second import of the same item. */
    std::set<std::string> certificates;
    // Compared by encoding, so the same key imported from two different texts is still recognised.
    std::set<std::string> keys;
    /* The keys themselves, for identities: one reference each, kept as long as the keychain. */
    std::vector<EVP_PKEY *> key_objects;

    KeychainStore() = default;
    // A copy would hold the same key pointers without references of its own, and the destructor
    // would then free them twice.
    KeychainStore(const KeychainStore &) = delete;
    KeychainStore &operator=(const KeychainStore &) = delete;
    ~KeychainStore() {
        for (EVP_PKEY *key : key_objects) {
            EVP_PKEY_free(key);
        }
    }
};
struct StoreKeychainBody {
    // Not owned: the store belongs to the map in StoreAt, so a keychain object needs no finalizer
    // and releasing it loses no items.
    KeychainStore *store;
};
const char *kStoreKeychain = "SecKeychain.Store";

// Finds or creates the store of a path. Entries are not removed, so the returned pointer stays
// usable after the lock is dropped. Paths are compared as plain text: "a" and "./a" name two
// keychains, while opening "a" twice gives two objects over one store.
KeychainStore *StoreAt(const std::string &path) {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<KeychainStore>> stores;
    std::lock_guard<std::mutex> guard(lock);
    std::unique_ptr<KeychainStore> &store = stores[path];
    // Also true when an earlier call added the map entry but ran out of memory for the store, so
    // the next call tries again.
    if (!store) {
        store.reset(new KeychainStore);
    }
    return store.get();
}

// Null for an object that is not a keychain of this table, which the callers use as their type
// check.
KeychainStore *StoreOf(CFTypeRef keychain) {
    auto *body = static_cast<StoreKeychainBody *>(PlatformObjectBody(keychain, kStoreKeychain));
    return body ? body->store : nullptr;
}

OSStatus StoreKeychain(const std::string &path, SecKeychainRef *keychain) {
    if (!keychain) {
        return errSecParam;
    }
    CFTypeRef object = PlatformObjectCreate(nullptr, kStoreKeychain, sizeof(StoreKeychainBody), nullptr);
    if (!object) {
        return errSecAllocate;
    }
    static_cast<StoreKeychainBody *>(PlatformObjectBody(object, kStoreKeychain))->store = StoreAt(path);
    *keychain = object;
    return errSecSuccess;
}

// The empty path names the default keychain, and StoreIdentityCreateWithCertificate relies on the
// same name.
OSStatus StoreDefaultKeychain(SecKeychainRef *keychain) {
    return StoreKeychain("", keychain);
}
OSStatus StoreKeychainOpen(const char *path, SecKeychainRef *keychain) {
    /* The empty path would be the default keychain's: a named keychain needs a name. */
    if (!path || !*path) {
        return errSecParam;
    }
    return StoreKeychain(path, keychain);
}
// Only checks that the handle is one of this table's keychains; the length and password are
// ignored.
OSStatus StoreUnlock(SecKeychainRef keychain, uint32_t, const void *, Boolean) {
    return StoreOf(keychain) ? static_cast<OSStatus>(errSecSuccess) : static_cast<OSStatus>(errSecParam);
}
enum { kErrSecPassphraseRequired = -25260 };

/* The passphrase text of the import parameters; false when none was given. */
bool Passphrase(const SecItemImportExportKeyParameters *params, std::string *out) {
    if (!params || !params->passphrase) {
        return false;
    }
    CFStringRef text = static_cast<CFStringRef>(params->passphrase);
    // A string may not offer direct access to its text even when it can be converted, so a null
    // pointer leads to the copying path below and not to failure.
    if (const char *c = CFStringGetCStringPtr(text, kCFStringEncodingUTF8)) {
        *out = c;
        return true;
    }
    // Four bytes a unit and a terminator, as for host names.
    std::vector<char> buffer(static_cast<size_t>(CFStringGetLength(text)) * 4 + 1);
    if (!CFStringGetCString(text, buffer.data(), static_cast<CFIndex>(buffer.size()), kCFStringEncodingUTF8)) {
        return false;
    }
    *out = buffer.data();
    return true;
}

/* One item read from the import's input. */
struct Imported {
    // One of certificate and key is set in an item that was read. They are plain pointers, so
    // copying an item shares its references: only the vector's copy is released, through
    // FreeImported.
    X509 *certificate = nullptr;
    EVP_PKEY *key = nullptr;
    // Filled in by StoreImport after reading; it identifies the item in the keychain.
    std::string der;
};

// Clearing the vector makes a second call harmless. The certificate and key calls both accept
// null, so the unset field needs no test.
void FreeImported(std::vector<Imported> &items) {
    for (Imported &item : items) {
        X509_free(item.certificate);
        EVP_PKEY_free(item.key);
    }
    items.clear();
}

/* The key's PKCS#8 encoding, which names one key whatever text it came in. */
std::string KeyDer(EVP_PKEY *key) {
    unsigned char *der = nullptr;
    int length = i2d_PrivateKey(key, &der);
    std::string out;
    // An encoding failure leaves the result empty, which StoreImport reports as errSecAllocate.
    if (length > 0) {
        out.assign(reinterpret_cast<const char *>(der), static_cast<size_t>(length));
        OPENSSL_free(der);
    }
    return out;
}

// The decoder works out the key type from the structure. Bytes after the key make the input
// invalid, as with certificates.
EVP_PKEY *ParsePrivateKey(const unsigned char *der, long length) {
    const unsigned char *at = der;
    EVP_PKEY *key = d2i_AutoPrivateKey(nullptr, &at, length);
    if (key && at != der + length) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

/*
 * Reads the PEM blocks of the text: certificates when certificates are asked for, private keys when keys are.
 * An "EC PRIVATE KEY" text is an unknown format here (callers import its DER in the OpenSSL format instead);
 * an encrypted key needs the parameters' passphrase and is never prompted for.
 */
OSStatus ReadPem(
    const std::string &text,
    bool want_certificates,
    bool want_keys,
    const SecItemImportExportKeyParameters *params,
    std::vector<Imported> *out) {
    BIO *bio = BIO_new_mem_buf(text.data(), static_cast<ossl_ssize_t>(text.size()));
    if (!bio) {
        return errSecAllocate;
    }
    OSStatus status = errSecSuccess;
    // Reads block by block until no further block is found. Blocks with other labels, or of a kind
    // not asked for, are skipped and do not fail the import: a certificate followed by an "EC
    // PRIVATE KEY" block gives one certificate.
    for (;;) {
        char *name = nullptr;
        char *header = nullptr;
        unsigned char *data = nullptr;
        long length = 0;
        if (!PEM_read_bio(bio, &name, &header, &data, &length)) {
            break;
        }
        std::string label = name;
        // An old-style encrypted key keeps its plain label and announces the encryption in the
        // block's header lines. Such a key is skipped, so a text with nothing else ends as
        // errSecUnknownFormat.
        bool legacy_encrypted = header && std::strstr(header, "ENCRYPTED") != nullptr;
        Imported item;
        if (label == "CERTIFICATE" || label == "X509 CERTIFICATE") {
            if (want_certificates) {
                const unsigned char *at = data;
                item.certificate = d2i_X509(nullptr, &at, length);
                // The object may be set even though bytes follow it; it is then released with the
                // failure cleanup below.
                if (!item.certificate || at != data + length) {
                    status = errSecUnknownFormat;
                }
            }
        } else if (want_keys && (label == "RSA PRIVATE KEY" || label == "PRIVATE KEY") && !legacy_encrypted) {
            item.key = ParsePrivateKey(data, length);
            if (!item.key) {
                status = errSecUnknownFormat;
            }
        } else if (want_keys && label == "ENCRYPTED PRIVATE KEY") {
            std::string passphrase;
            // Without a passphrase the block is not even decoded, so the status is the same
            // whatever it contains.
            if (!Passphrase(params, &passphrase)) {
                status = kErrSecPassphraseRequired;
            } else {
                const unsigned char *at = data;
                X509_SIG *sig = d2i_X509_SIG(nullptr, &at, length);
                PKCS8_PRIV_KEY_INFO *info =
                    sig ? PKCS8_decrypt(sig, passphrase.data(), static_cast<int>(passphrase.size())) : nullptr;
                // Each step depends on the one before it, and the free calls below accept the
                // nulls of a chain that stopped early.
                item.key = info ? EVP_PKCS82PKEY(info) : nullptr;
                PKCS8_PRIV_KEY_INFO_free(info);
                X509_SIG_free(sig);
                // If the outer structure was read but no key came out, the passphrase is taken to
                // be wrong; if the structure itself could not be read, the format is unknown.
                status = item.key ? errSecSuccess : (sig ? errSecAuthFailed : errSecUnknownFormat);
            }
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        if (status != errSecSuccess) {
            // One bad block fails the whole text, so the items already read are dropped. The
            // current item was not yet added to the vector and needs its own release.
            FreeImported(*out);
            X509_free(item.certificate);
            EVP_PKEY_free(item.key);
            break;
        }
        if (item.certificate || item.key) {
            // The vector's copy now holds the references, and the local item must not free them.
            out->push_back(item);
        }
    }
    BIO_free(bio);
    // Reaching the end without a usable item counts as an unknown format and not as an empty
    // success.
    if (status == errSecSuccess && out->empty()) {
        status = errSecUnknownFormat;
    }
    return status;
}

OSStatus StoreImport(
    CFDataRef data,
    CFStringRef,
    SecExternalFormat *format,
    SecExternalItemType *item_type,
    SecItemImportExportFlags,
    const SecItemImportExportKeyParameters *key_params,
    SecKeychainRef keychain,
    CFArrayRef *items) {
    if (!data) {
        return errSecParam;
    }
    // A null pointer for format or type means the caller states nothing, which is the same as the
    // unknown value.
    SecExternalFormat in_format = format ? *format : SecExternalFormat{kSecFormatUnknown};
    SecExternalItemType type = item_type ? *item_type : SecExternalItemType{kSecItemTypeUnknown};
    // An unknown type accepts both kinds; a stated type filters out the other, so a private key
    // import from a combined text leaves its certificates alone.
    bool want_certificates = type == kSecItemTypeUnknown || type == kSecItemTypeCertificate;
    bool want_keys = type == kSecItemTypeUnknown || type == kSecItemTypePrivateKey;
    const unsigned char *bytes = CFDataGetBytePtr(data);
    long length = static_cast<long>(CFDataGetLength(data));

    std::vector<Imported> read;
    // 0x30 is the tag that opens a DER sequence. PEM text starts with a dash, so it goes to
    // ReadPem even when the OpenSSL format was stated. The length test has to come before the byte
    // is read.
    if (in_format == kSecFormatOpenSSL && want_keys && length > 0 && bytes[0] == 0x30) {
        /* A DER private key: RSA or SEC1 EC, or PKCS#8. */
        Imported item;
        item.key = ParsePrivateKey(bytes, length);
        if (!item.key) {
            return errSecUnknownFormat;
        }
        read.push_back(item);
    } else {
        OSStatus status = ReadPem(std::string(reinterpret_cast<const char *>(bytes), static_cast<size_t>(length)),
                                  want_certificates, want_keys, key_params, &read);
        if (status != errSecSuccess) {
            return status;
        }
    }
    // Every item is encoded before the keychain is touched, so a failure here leaves the keychain
    // unchanged.
    for (Imported &item : read) {
        if (item.certificate) {
            unsigned char *der = nullptr;
            int n = i2d_X509(item.certificate, &der);
            if (n > 0) {
                item.der.assign(reinterpret_cast<const char *>(der), static_cast<size_t>(n));
                OPENSSL_free(der);
            }
        } else {
            item.der = KeyDer(item.key);
        }
        if (item.der.empty()) {
            FreeImported(read);
            return errSecAllocate;
        }
    }

    /* Into the keychain: an item already there answers errSecDuplicateItem, after the new ones are added. */
    bool duplicate = false;
    // With no store to record into, nothing can be a duplicate and the items are only returned.
    if (KeychainStore *store = StoreOf(keychain)) {
        std::lock_guard<std::mutex> guard(store->lock);
        for (Imported &item : read) {
            if (item.certificate) {
                // The insert stands to the left of the "or" so that it runs for each item. If a
                // certificate A is already there and B is new, A sets the flag, B is still added
                // and the call answers errSecDuplicateItem. The other order would stop adding
                // after the first duplicate. The same certificate twice in one text also counts.
                duplicate = !store->certificates.insert(item.der).second || duplicate;
            } else if (store->keys.insert(item.der).second) {
                // The keychain needs a reference of its own, since the one in the item is dropped
                // at the end of the import.
                EVP_PKEY_up_ref(item.key);
                store->key_objects.push_back(item.key);
            } else {
                duplicate = true;
            }
        }
    }
    // The caller's items pointer is not written in this case; the certificates and keys are
    // reached through the keychain.
    if (duplicate) {
        FreeImported(read);
        return errSecDuplicateItem;
    }
    if (items) {
        CFAllocatorRef allocator = CFGetAllocator(data);
        CFMutableArrayRef out = CFArrayCreateMutable(allocator, 0, &kCFTypeArrayCallBacks);
        for (Imported &item : read) {
            CFTypeRef object = nullptr;
            if (item.certificate) {
                // The result object is made by parsing the stored encoding again, so it shares
                // nothing with the item that is about to be freed.
                CFDataRef der = CFDataCreate(allocator, reinterpret_cast<const uint8_t *>(item.der.data()),
                                             static_cast<CFIndex>(item.der.size()));
                object = der ? X509CertificateCreateWithData(allocator, der) : nullptr;
                if (der) {
                    CFRelease(der);
                }
            } else {
                // PlatformSecKeyAdopt uses up a reference even when it fails, so one is added for
                // it and the item keeps its own.
                EVP_PKEY_up_ref(item.key);
                object = PlatformSecKeyAdopt(item.key);
            }
            if (object) {
                CFArrayAppendValue(out, object);
                // The array retained the object when it was added, so the creation reference is
                // given back.
                CFRelease(object);
            }
        }
        // Appending returns no status, so the array is checked once as a whole before it is handed
        // out.
        if (!PlatformCollectionIsComplete(out)) {
            CFRelease(out);
            FreeImported(read);
            return errSecAllocate;
        }
        *items = out;
    }
    FreeImported(read);
    return errSecSuccess;
}
/* An identity of the shipped table: a certificate and the private key that matches it. */
struct StoreIdentityBody {
    // Both members are retained references, released by the finalizer that MakeStoreIdentity sets.
    SecCertificateRef certificate;
    SecKeyRef key;
};
const char *kStoreIdentity = "SecIdentity.Store";

// Adds its own references to certificate and key, so the caller keeps and later releases the ones
// it holds.
SecIdentityRef MakeStoreIdentity(SecCertificateRef certificate, EVP_PKEY *key) {
    CFTypeRef object = PlatformObjectCreate(nullptr, kStoreIdentity, sizeof(StoreIdentityBody), [](void *body) {
        auto *identity = static_cast<StoreIdentityBody *>(body);
        if (identity->certificate) {
            CFRelease(identity->certificate);
        }
        if (identity->key) {
            CFRelease(identity->key);
        }
    });
    if (!object) {
        return nullptr;
    }
    auto *body = static_cast<StoreIdentityBody *>(PlatformObjectBody(object, kStoreIdentity));
    body->certificate = CFRetain(certificate);
    EVP_PKEY_up_ref(key);
    body->key = PlatformSecKeyAdopt(key);
    if (!body->key) {
        // Releasing the half-built identity runs the finalizer, which gives the certificate back
        // and skips the null key.
        CFRelease(object);
        return nullptr;
    }
    return object;
}

// Compares the certificate's public key with each key in the keychain, in the order of import, and
// takes the first match. The certificate itself need not be in the keychain.
OSStatus StoreIdentityCreateWithCertificate(CFTypeRef keychain, SecCertificateRef certificate, SecIdentityRef *identity) {
    auto *cert = static_cast<X509CertificateBody *>(PlatformObjectBody(certificate, kX509Certificate));
    if (!cert || !identity) {
        return errSecParam;
    }
    /* No keychain named: the default one is searched. */
    KeychainStore *store = keychain ? StoreOf(keychain) : StoreAt("");
    if (!store) {
        return errSecParam;
    }
    // Lent by the certificate. If the certificate has no usable public key this is null, no key
    // matches, and the answer is errSecItemNotFound.
    EVP_PKEY *public_key = X509_get0_pubkey(cert->x509);
    EVP_PKEY *match = nullptr;
    {
        std::lock_guard<std::mutex> guard(store->lock);
        for (EVP_PKEY *key : store->key_objects) {
            if (public_key && EVP_PKEY_cmp(public_key, key) == 1) {
                match = key;
                // The reference is taken while the lock is held, so the key can be used after the
                // lock is released.
                EVP_PKEY_up_ref(match);
                break;
            }
        }
    }
    if (!match) {
        return errSecItemNotFound;
    }
    SecIdentityRef made = MakeStoreIdentity(certificate, match);
    // The identity holds its own reference by now, so the one taken during the search is dropped
    // on success and failure alike.
    EVP_PKEY_free(match);
    if (!made) {
        return errSecAllocate;
    }
    *identity = made;
    return errSecSuccess;
}
/*
 * A PKCS#12 file opened with the options' passphrase (none: no password, which differs from an empty one) gives
 * one item holding the identity of its key and the certificate that matches it.
 */
OSStatus StorePkcs12Import(CFDataRef pkcs12, CFDictionaryRef options, CFArrayRef *items) {
    if (!pkcs12 || !items) {
        return errSecParam;
    }
    std::string password;
    bool has_password = false;
    if (options) {
        // A dictionary without the entry leaves has_password false, and the parser then gets a
        // null password.
        if (const void *value = CFDictionaryGetValue(options, kSecImportExportPassphrase)) {
            SecItemImportExportKeyParameters params = {};
            // Wraps the value in an otherwise empty parameter block so that the text conversion of
            // Passphrase can be reused.
            params.passphrase = value;
            has_password = Passphrase(&params, &password);
        }
    }
    const uint8_t *at = CFDataGetBytePtr(pkcs12);
    PKCS12 *file = d2i_PKCS12(nullptr, &at, static_cast<size_t>(CFDataGetLength(pkcs12)));
    if (!file) {
        ERR_clear_error();
        return errSecDecode;
    }
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    STACK_OF(X509) *chain = nullptr;
    int parsed = PKCS12_parse(file, has_password ? password.c_str() : nullptr, &key, &certificate, &chain);
    // Must be read before the queue is cleared, because it is what tells a wrong password from
    // damaged data below.
    uint32_t error = ERR_peek_last_error();
    ERR_clear_error();
    PKCS12_free(file);
    // Further certificates in the file are released here; the identity holds only the one that
    // goes with the key.
    sk_X509_pop_free(chain, X509_free);
    OSStatus status = errSecSuccess;
    if (!parsed) {
        // Only the library's own "incorrect password" reason becomes errSecAuthFailed. Other parse
        // failures, and a file without a key or certificate, become errSecDecode.
        status = ERR_GET_LIB(error) == ERR_LIB_PKCS8 && ERR_GET_REASON(error) == PKCS8_R_INCORRECT_PASSWORD
                     ? static_cast<OSStatus>(errSecAuthFailed)
                     : static_cast<OSStatus>(errSecDecode);
    } else if (!key || !certificate) {
        status = errSecDecode;
    }
    SecCertificateRef cert_object = nullptr;
    if (status == errSecSuccess) {
        unsigned char *der = nullptr;
        // Encoding and parsing again goes through the same constructor as other certificates, so
        // the identity holds an ordinary certificate object.
        int length = i2d_X509(certificate, &der);
        CFDataRef data = length > 0 ? CFDataCreate(nullptr, der, length) : nullptr;
        OPENSSL_free(der);
        cert_object = data ? X509CertificateCreateWithData(nullptr, data) : nullptr;
        if (data) {
            CFRelease(data);
        }
        status = cert_object ? errSecSuccess : errSecAllocate;
    }
    SecIdentityRef identity = cert_object ? MakeStoreIdentity(cert_object, key) : nullptr;
    if (cert_object) {
        CFRelease(cert_object);
    }
    // The identity has references of its own, so the parser's results are released here for
    // success and failure together.
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (status != errSecSuccess) {
        return status;
    }
    if (!identity) {
        return errSecAllocate;
    }
    // The result has the shape callers expect from this call: an array with one dictionary, whose
    // identity entry holds the object.
    const void *keys[] = {kSecImportItemIdentity};
    const void *values[] = {identity};
    CFDictionaryRef item =
        CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // The dictionary retains the identity and the array retains the dictionary, so each creation
    // reference is dropped once the next container exists.
    CFRelease(identity);
    const void *entries[] = {item};
    *items = CFArrayCreate(nullptr, entries, 1, &kCFTypeArrayCallBacks);
    CFRelease(item);
    return errSecSuccess;
}

// The entries are matched by position, so their order must follow the fields of SecSecurityTable.
const SecSecurityTable kShipped = {
    X509CertificateCreateWithData, X509CertificateCopyData, X509PolicyCreateSSL, X509PolicyCreateBasic, X509TrustSetPolicies,
    X509TrustSetAnchorCertificates, X509TrustSetAnchorCertificatesOnly, X509TrustEvaluate,
    StoreDefaultKeychain, StoreKeychainOpen, StoreUnlock, StoreImport, StoreIdentityCreateWithCertificate, StorePkcs12Import,
};
// Atomic so that a thread making a call while another installs a table sees either the old pointer
// or the new one.
std::atomic<const SecSecurityTable *> g_table{&kShipped};

/* ---- The scripted double. ---- */

struct DoubleState {
    // Guards all the members below. It is not recursive, so code that holds it must not call Log
    // or Take, which lock it themselves.
    std::mutex lock;
    std::vector<std::string> calls;
    // One first-in, first-out list of statuses for each call name.
    std::map<std::string, std::deque<OSStatus>> queued;
    SecTrustResultType trust_result = kSecTrustResultProceed;
    /* keychain name -> items ("C" or "K" followed by the DER bytes) */
    std::map<std::string, std::set<std::string>> keychains;
};
// Created at first use, so helpers can run without depending on the order in which globals are set
// up.
DoubleState &State() {
    static DoubleState state;
    return state;
}

void Log(const std::string &line) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().calls.push_back(line);
}

// Removes the status it returns: after -50 and 0 are queued for a name, its next two runs give -50
// and then 0, and the third runs normally. A queued 0 therefore also ends the call early.
bool Take(const char *call, OSStatus *status) {
    std::lock_guard<std::mutex> guard(State().lock);
    auto it = State().queued.find(call);
    if (it == State().queued.end() || it->second.empty()) {
        return false;
    }
    *status = it->second.front();
    it->second.pop_front();
    return true;
}

struct CertificateBody {
    CFDataRef der;
};
struct KeychainBody {
    // A copy of the path, cut to 255 characters; the items are kept in the shared state under this
    // name, so two handles with one name see the same items.
    char name[256];
};
struct IdentityBody {
    // May be null, as it is for the identity of a PKCS#12 import.
    SecCertificateRef certificate;
};
struct PolicyBody {
    bool ssl;
    bool server;
    CFStringRef host;
};
struct TrustBody {
    CFTypeRef policies;
    CFArrayRef anchors;
    bool anchors_only;
};

const char *kCertificate = "SecCertificate";
const char *kKeychain = "SecKeychain";
const char *kIdentity = "SecIdentity";
const char *kPolicy = "SecPolicy";
const char *kTrust = "SecTrust";

// Used for log lines only; a string that offers no direct text is logged as empty.
std::string Text(CFStringRef text) {
    const char *c = text ? CFStringGetCStringPtr(text, kCFStringEncodingUTF8) : nullptr;
    return c ? c : "";
}

SecCertificateRef MakeCertificate(CFAllocatorRef allocator, const uint8_t *bytes, size_t length) {
    // The length is tested first so that the byte is read only when there is one. Beyond the
    // opening sequence tag nothing is parsed, so tests can use made-up certificates.
    if (length == 0 || bytes[0] != 0x30) {
        return nullptr;
    }
    CFTypeRef object = PlatformObjectCreate(allocator, kCertificate, sizeof(CertificateBody), [](void *body) {
        CFRelease(static_cast<CertificateBody *>(body)->der);
    });
    static_cast<CertificateBody *>(PlatformObjectBody(object, kCertificate))->der =
        CFDataCreate(allocator, bytes, static_cast<CFIndex>(length));
    return object;
}

// Line breaks and the "=" padding give -1, which PemBlocks skips.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

/* The blocks of a PEM text as (label, DER) pairs. */
std::vector<std::pair<std::string, std::string>> PemBlocks(const std::string &text) {
    std::vector<std::pair<std::string, std::string>> blocks;
    size_t at = 0;
    // The marker is 11 characters long, hence the offsets of 11 here and of 5 for the dashes that
    // end the label. A block whose end marker is missing stops the search, and the blocks before
    // it are kept.
    while ((at = text.find("-----BEGIN ", at)) != std::string::npos) {
        size_t label_end = text.find("-----", at + 11);
        if (label_end == std::string::npos) {
            break;
        }
        std::string label = text.substr(at + 11, label_end - at - 11);
        std::string end_marker = "-----END " + label + "-----";
        size_t end = text.find(end_marker, label_end + 5);
        if (end == std::string::npos) {
            break;
        }
        std::string der;
        uint32_t bits = 0;
        int count = 0;
        for (size_t i = label_end + 5; i < end; ++i) {
            int v = Base64Value(text[i]);
            if (v < 0) {
                continue;
            }
            // Each character adds 6 bits, and a byte is taken as soon as 8 are waiting. For "MI"
            // the values 12 and 8 give 12 * 64 + 8 = 776 with 12 bits; 776 >> 4 = 48, which is
            // 0x30, and 4 bits wait for the next character. Old bits shifted out at the top were
            // already used.
            bits = (bits << 6) | static_cast<uint32_t>(v);
            count += 6;
            if (count >= 8) {
                count -= 8;
                der.push_back(static_cast<char>((bits >> count) & 0xFF));
            }
        }
        blocks.emplace_back(label, der);
        at = end + end_marker.size();
    }
    return blocks;
}

SecCertificateRef DoubleCertificateCreateWithData(CFAllocatorRef allocator, CFDataRef data) {
    Log("SecCertificateCreateWithData");
    return MakeCertificate(allocator, CFDataGetBytePtr(data), static_cast<size_t>(CFDataGetLength(data)));
}

CFDataRef DoubleCertificateCopyData(SecCertificateRef certificate) {
    auto *body = static_cast<CertificateBody *>(PlatformObjectBody(certificate, kCertificate));
    // Hands out the stored data object with a reference added, so the caller releases it like a
    // new one.
    return body ? static_cast<CFDataRef>(CFRetain(body->der)) : nullptr;
}

SecPolicyRef MakePolicy(bool ssl, bool server, CFStringRef host) {
    CFTypeRef object = PlatformObjectCreate(nullptr, kPolicy, sizeof(PolicyBody), [](void *body) {
        auto *policy = static_cast<PolicyBody *>(body);
        if (policy->host) {
            CFRelease(policy->host);
        }
    });
    auto *body = static_cast<PolicyBody *>(PlatformObjectBody(object, kPolicy));
    body->ssl = ssl;
    body->server = server;
    // Retained here and released by the finalizer; a null host stays null.
    body->host = host ? static_cast<CFStringRef>(CFRetain(host)) : nullptr;
    return object;
}

SecPolicyRef DoublePolicyCreateSSL(Boolean server, CFStringRef hostname) {
    Log("SecPolicyCreateSSL " + std::to_string(server ? 1 : 0) + " " + Text(hostname));
    return MakePolicy(true, server, hostname);
}

SecPolicyRef DoublePolicyCreateBasicX509(void) {
    Log("SecPolicyCreateBasicX509");
    return MakePolicy(false, false, nullptr);
}

TrustBody *Trust(SecTrustRef trust) {
    return static_cast<TrustBody *>(PlatformObjectBody(trust, kTrust));
}

OSStatus DoubleTrustSetPolicies(SecTrustRef trust, CFTypeRef policies) {
    OSStatus status = 0;
    if (Take("SecTrustSetPolicies", &status)) {
        return status;
    }
    auto *policy = static_cast<PolicyBody *>(PlatformObjectBody(policies, kPolicy));
    // The log names the kind of policy: "ssl" with its host, "x509" for the basic one, and "other"
    // for anything else, such as an array.
    Log(std::string("SecTrustSetPolicies ") + (policy ? (policy->ssl ? "ssl " + Text(policy->host) : "x509") : "other"));
    TrustBody *body = Trust(trust);
    if (body->policies) {
        CFRelease(body->policies);
    }
    body->policies = CFRetain(policies);
    return 0;
}

OSStatus DoubleTrustSetAnchorCertificates(SecTrustRef trust, CFArrayRef anchors) {
    OSStatus status = 0;
    if (Take("SecTrustSetAnchorCertificates", &status)) {
        return status;
    }
    Log("SecTrustSetAnchorCertificates " + std::to_string(CFArrayGetCount(anchors)));
    TrustBody *body = Trust(trust);
    if (body->anchors) {
        CFRelease(body->anchors);
    }
    body->anchors = static_cast<CFArrayRef>(CFRetain(anchors));
    return 0;
}

OSStatus DoubleTrustSetAnchorCertificatesOnly(SecTrustRef trust, Boolean only) {
    OSStatus status = 0;
    if (Take("SecTrustSetAnchorCertificatesOnly", &status)) {
        return status;
    }
    Log("SecTrustSetAnchorCertificatesOnly " + std::to_string(only ? 1 : 0));
    Trust(trust)->anchors_only = only;
    return 0;
}

OSStatus DoubleTrustEvaluate(SecTrustRef, SecTrustResultType *result) {
    OSStatus status = 0;
    if (Take("SecTrustEvaluate", &status)) {
        return status;
    }
    Log("SecTrustEvaluate");
    // Locked only after Take and Log have returned, since both use the same mutex.
    std::lock_guard<std::mutex> guard(State().lock);
    *result = State().trust_result;
    return 0;
}

// Makes a handle that carries just the name. No entry is created in the shared state until an item
// is added or looked up.
SecKeychainRef MakeKeychain(const std::string &name) {
    CFTypeRef object = PlatformObjectCreate(nullptr, kKeychain, sizeof(KeychainBody), nullptr);
    auto *body = static_cast<KeychainBody *>(PlatformObjectBody(object, kKeychain));
    std::snprintf(body->name, sizeof(body->name), "%s", name.c_str());
    return object;
}

OSStatus DoubleKeychainCopyDefault(SecKeychainRef *keychain) {
    OSStatus status = 0;
    if (Take("SecKeychainCopyDefault", &status)) {
        return status;
    }
    Log("SecKeychainCopyDefault");
    *keychain = MakeKeychain("");
    return 0;
}

OSStatus DoubleKeychainOpen(const char *path, SecKeychainRef *keychain) {
    OSStatus status = 0;
    if (Take("SecKeychainOpen", &status)) {
        return status;
    }
    Log(std::string("SecKeychainOpen ") + path);
    *keychain = MakeKeychain(path);
    return 0;
}

OSStatus DoubleKeychainUnlock(SecKeychainRef, uint32_t length, const void *, Boolean use_password) {
    OSStatus status = 0;
    if (Take("SecKeychainUnlock", &status)) {
        return status;
    }
    /* The password itself is never logged. */
    Log("SecKeychainUnlock " + std::to_string(length) + " " + std::to_string(use_password ? 1 : 0));
    return 0;
}

/* Adds the item to the keychain; false when it was there already. */
bool AddItem(SecKeychainRef keychain, const std::string &item) {
    auto *body = static_cast<KeychainBody *>(PlatformObjectBody(keychain, kKeychain));
    std::lock_guard<std::mutex> guard(State().lock);
    // A handle without a keychain body falls back to the empty name, which is the default
    // keychain.
    return State().keychains[body ? body->name : ""].insert(item).second;
}

// True if the keychain holds any key at all; the first letter of an item tells keys from
// certificates.
bool HasKey(CFTypeRef keychain) {
    auto *body = static_cast<KeychainBody *>(PlatformObjectBody(keychain, kKeychain));
    std::lock_guard<std::mutex> guard(State().lock);
    for (const std::string &item : State().keychains[body ? body->name : ""]) {
        if (!item.empty() && item[0] == 'K') {
            return true;
        }
    }
    return false;
}

OSStatus DoubleItemImport(
    CFDataRef data,
    CFStringRef,
    SecExternalFormat *format,
    SecExternalItemType *item_type,
    SecItemImportExportFlags,
    const SecItemImportExportKeyParameters *,
    SecKeychainRef keychain,
    CFArrayRef *items) {
    SecExternalFormat in_format = format ? *format : SecExternalFormat{kSecFormatUnknown};
    SecExternalItemType type = item_type ? *item_type : SecExternalItemType{kSecItemTypeUnknown};
    // Logged before a queued status is taken, so a scripted failure still shows up in the log.
    Log("SecItemImport " + std::to_string(type) + " " + std::to_string(in_format));
    OSStatus status = 0;
    if (Take("SecItemImport", &status)) {
        return status;
    }
    std::string bytes(reinterpret_cast<const char *>(CFDataGetBytePtr(data)), static_cast<size_t>(CFDataGetLength(data)));
    CFAllocatorRef allocator = CFGetAllocator(data);
    if (type == kSecItemTypeCertificate) {
        std::vector<std::string> ders;
        for (const auto &block : PemBlocks(bytes)) {
            if (block.first == "CERTIFICATE") {
                ders.push_back(block.second);
            }
        }
        if (ders.empty()) {
            return errSecUnknownFormat;
        }
        bool duplicate = false;
        CFMutableArrayRef out = CFArrayCreateMutable(allocator, 0, &kCFTypeArrayCallBacks);
        for (const std::string &der : ders) {
            // The item is added before the flag is looked at, so the certificates after a
            // duplicate still reach the keychain, as in StoreImport.
            duplicate = !AddItem(keychain, "C" + der) || duplicate;
            SecCertificateRef certificate =
                MakeCertificate(allocator, reinterpret_cast<const uint8_t *>(der.data()), der.size());
            if (certificate) {
                CFArrayAppendValue(out, certificate);
                CFRelease(certificate);
            }
        }
        if (!PlatformCollectionIsComplete(out)) {
            CFRelease(out);
            return errSecAllocate;
        }
        if (duplicate) {
            CFRelease(out);
            return errSecDuplicateItem;
        }
        if (items) {
            *items = out;
        } else {
            // The array is built even when the caller does not want it, and is then released here.
            CFRelease(out);
        }
        return 0;
    }
    if (type == kSecItemTypePrivateKey) {
        std::string der;
        if (in_format == kSecFormatOpenSSL) {
            if (bytes.empty() || static_cast<uint8_t>(bytes[0]) != 0x30) {
                return errSecUnknownFormat;
            }
            der = bytes;
        } else {
            for (const auto &block : PemBlocks(bytes)) {
                if (block.first == "PRIVATE KEY" || block.first == "RSA PRIVATE KEY") {
                    der = block.second;
                    // Only the first key block counts; later ones are ignored.
                    break;
                }
            }
            if (der.empty()) {
                return errSecUnknownFormat;
            }
        }
        // The prefix keeps keys apart from certificates in the one set of items, and HasKey looks
        // for it.
        if (!AddItem(keychain, "K" + der)) {
            return errSecDuplicateItem;
        }
        // A key import succeeds with an empty array, because the double has no object for a key;
        // its presence shows only through the keychain.
        if (items) {
            *items = CFArrayCreate(allocator, nullptr, 0, &kCFTypeArrayCallBacks);
        }
        return 0;
    }
    return errSecUnknownFormat;
}

SecIdentityRef MakeIdentity(SecCertificateRef certificate) {
    CFTypeRef object = PlatformObjectCreate(nullptr, kIdentity, sizeof(IdentityBody), [](void *body) {
        auto *identity = static_cast<IdentityBody *>(body);
        if (identity->certificate) {
            CFRelease(identity->certificate);
        }
    });
    static_cast<IdentityBody *>(PlatformObjectBody(object, kIdentity))->certificate =
        certificate ? CFRetain(certificate) : nullptr;
    return object;
}

OSStatus DoubleIdentityCreateWithCertificate(CFTypeRef keychain, SecCertificateRef certificate, SecIdentityRef *identity) {
    Log("SecIdentityCreateWithCertificate");
    OSStatus status = 0;
    if (Take("SecIdentityCreateWithCertificate", &status)) {
        return status;
    }
    // The key is not compared with the certificate, so a test needs only to import some key into
    // the same keychain first.
    if (!HasKey(keychain)) {
        return errSecItemNotFound;
    }
    *identity = MakeIdentity(certificate);
    return 0;
}

OSStatus DoublePkcs12Import(CFDataRef, CFDictionaryRef options, CFArrayRef *items) {
    Log("SecPKCS12Import");
    OSStatus status = 0;
    if (Take("SecPKCS12Import", &status)) {
        return status;
    }
    // The passphrase has to be present but its value is not looked at; a test of a wrong password
    // queues the status instead.
    if (!options || !CFDictionaryGetValue(options, kSecImportExportPassphrase)) {
        return errSecAuthFailed;
    }
    SecIdentityRef identity = MakeIdentity(nullptr);
    const void *keys[] = {kSecImportItemIdentity};
    const void *values[] = {identity};
    CFDictionaryRef item =
        CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFRelease(identity);
    const void *entries[] = {item};
    *items = CFArrayCreate(nullptr, entries, 1, &kCFTypeArrayCallBacks);
    CFRelease(item);
    return 0;
}

// Positional like the shipped table, so both lists must change together with SecSecurityTable.
const SecSecurityTable kDouble = {
    DoubleCertificateCreateWithData,
    DoubleCertificateCopyData,
    DoublePolicyCreateSSL,
    DoublePolicyCreateBasicX509,
    DoubleTrustSetPolicies,
    DoubleTrustSetAnchorCertificates,
    DoubleTrustSetAnchorCertificatesOnly,
    DoubleTrustEvaluate,
    DoubleKeychainCopyDefault,
    DoubleKeychainOpen,
    DoubleKeychainUnlock,
    DoubleItemImport,
    DoubleIdentityCreateWithCertificate,
    DoublePkcs12Import,
};

} // namespace

extern "C" {

/* Static strings: loading the library allocates nothing, and unloading it leaves nothing behind. */
const CFStringRef kSecImportExportPassphrase = PlatformStringConstant("passphrase");
const CFStringRef kSecImportItemIdentity = PlatformStringConstant("identity");

const SecSecurityTable *SecGetTable(void) {
    // Pairs with the release store in SecInstallTable, so a thread that sees a new table also sees
    // its filled-in contents.
    return g_table.load(std::memory_order_acquire);
}

void SecInstallTable(const SecSecurityTable *table) {
    // Only the pointer is kept, so an installed table must stay alive until another one replaces
    // it and calls through it have ended.
    g_table.store(table ? table : &kShipped, std::memory_order_release);
}

/* C functions: nothing unwinds into their callers. The shipped table's only exception is std::bad_alloc. */
SecCertificateRef SecCertificateCreateWithData(CFAllocatorRef allocator, CFDataRef data) {
    try {
        return SecGetTable()->SecCertificateCreateWithData(allocator, data);
    } catch (...) {
        return nullptr;
    }
}
CFDataRef SecCertificateCopyData(SecCertificateRef certificate) {
    try {
        return SecGetTable()->SecCertificateCopyData(certificate);
    } catch (...) {
        return nullptr;
    }
}
SecPolicyRef SecPolicyCreateSSL(Boolean server, CFStringRef hostname) {
    try {
        return SecGetTable()->SecPolicyCreateSSL(server, hostname);
    } catch (...) {
        return nullptr;
    }
}
SecPolicyRef SecPolicyCreateBasicX509(void) {
    try {
        return SecGetTable()->SecPolicyCreateBasicX509();
    } catch (...) {
        return nullptr;
    }
}
OSStatus SecTrustSetPolicies(SecTrustRef trust, CFTypeRef policies) {
    try {
        return SecGetTable()->SecTrustSetPolicies(trust, policies);
    } catch (...) {
        // Calls that return a status answer errSecAllocate for an exception, where those that
        // return an object answer null.
        return errSecAllocate;
    }
}
OSStatus SecTrustSetAnchorCertificates(SecTrustRef trust, CFArrayRef anchors) {
    try {
        return SecGetTable()->SecTrustSetAnchorCertificates(trust, anchors);
    } catch (...) {
        return errSecAllocate;
    }
}
OSStatus SecTrustSetAnchorCertificatesOnly(SecTrustRef trust, Boolean only) {
    try {
        return SecGetTable()->SecTrustSetAnchorCertificatesOnly(trust, only);
    } catch (...) {
        return errSecAllocate;
    }
}
OSStatus SecTrustEvaluate(SecTrustRef trust, SecTrustResultType *result) {
    try {
        return SecGetTable()->SecTrustEvaluate(trust, result);
    } catch (...) {
        return errSecAllocate;
    }
}
OSStatus SecKeychainCopyDefault(SecKeychainRef *keychain) {
    try {
        return SecGetTable()->SecKeychainCopyDefault(keychain);
    } catch (...) {
        return errSecAllocate;
    }
}
OSStatus SecKeychainOpen(const char *path, SecKeychainRef *keychain) {
    try {
        return SecGetTable()->SecKeychainOpen(path, keychain);
    } catch (...) {
        return errSecAllocate;
    }
}
OSStatus SecKeychainUnlock(SecKeychainRef keychain, uint32_t length, const void *password, Boolean use_password) {
    try {
        return SecGetTable()->SecKeychainUnlock(keychain, length, password, use_password);
    } catch (...) {
        return errSecAllocate;
    }
}
OSStatus SecItemImport(
    CFDataRef data,
    CFStringRef file_name,
    SecExternalFormat *format,
    SecExternalItemType *item_type,
    SecItemImportExportFlags flags,
    const SecItemImportExportKeyParameters *key_params,
    SecKeychainRef keychain,
    CFArrayRef *items) {
    try {
        return SecGetTable()->SecItemImport(data, file_name, format, item_type, flags, key_params, keychain, items);
    } catch (...) {
        return errSecAllocate;
    }
}
OSStatus SecIdentityCreateWithCertificate(CFTypeRef keychain, SecCertificateRef certificate, SecIdentityRef *identity) {
    try {
        return SecGetTable()->SecIdentityCreateWithCertificate(keychain, certificate, identity);
    } catch (...) {
        return errSecAllocate;
    }
}
OSStatus SecPKCS12Import(CFDataRef pkcs12, CFDictionaryRef options, CFArrayRef *items) {
    try {
        return SecGetTable()->SecPKCS12Import(pkcs12, options, items);
    } catch (...) {
        return errSecAllocate;
    }
}

void SecDoubleInstall(void) {
    // Cleared before the switch, so the first call through the double already finds an empty log
    // and no leftover statuses.
    SecDoubleReset();
    SecInstallTable(&kDouble);
}

// Leaves the installed table as it is. Keychain handles opened earlier remain usable, since they
// hold a name and their items are simply gone.
void SecDoubleReset(void) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().calls.clear();
    State().queued.clear();
    State().keychains.clear();
    State().trust_result = kSecTrustResultProceed;
}

void SecDoubleQueueStatus(const char *call, OSStatus status) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().queued[call].push_back(status);
}

void SecDoubleSetTrustResult(SecTrustResultType result) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().trust_result = result;
}

size_t SecDoubleCallCount(void) {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().calls.size();
}

Boolean SecDoubleCallAt(size_t i, char *buffer, size_t size) {
    std::lock_guard<std::mutex> guard(State().lock);
    if (i >= State().calls.size() || size == 0) {
        // A size of 0 is refused as well, because there would be no room even for the terminator.
        return 0;
    }
    std::snprintf(buffer, size, "%s", State().calls[i].c_str());
    return 1;
}

void SecDoubleLog(const char *line) {
    Log(line);
}

Boolean SecDoubleTakeStatus(const char *call, OSStatus *status) {
    return Take(call, status) ? 1 : 0;
}

// No field is set here, and the setters and the finalizer test policies and anchors for null, so
// this depends on the object's body starting out zeroed.
SecTrustRef SecDoubleTrustCreate(CFAllocatorRef allocator) {
    return PlatformObjectCreate(allocator, kTrust, sizeof(TrustBody), [](void *body) {
        auto *trust = static_cast<TrustBody *>(body);
        if (trust->policies) {
            CFRelease(trust->policies);
        }
        if (trust->anchors) {
            CFRelease(trust->anchors);
        }
    });
}

} // extern "C"

// Builds the trust of the shipped implementation directly and not through the table. It catches
// memory failures itself because its helpers use containers that can throw.
extern "C" OSStatus SecTrustCreateWithCertificates(CFTypeRef certificates, CFTypeRef policies, SecTrustRef *trust) {
    if (!trust) {
        return errSecParam;
    }
    *trust = nullptr;
    /* A C function: out of memory is errSecAllocate, never an exception. */
    auto *chain = new (std::nothrow) std::vector<X509 *>();
    if (!chain) {
        return errSecAllocate;
    }
    bool collected = false;
    try {
        collected = CollectCertificates(certificates, chain);
    } catch (const std::bad_alloc &) {
        FreeCertificates(chain);
        return errSecAllocate;
    }
    if (!collected || chain->empty()) {
        FreeCertificates(chain);
        // Covers both a foreign object among the certificates and an empty array; evaluation needs
        // a leaf at the front of the chain.
        return errSecParam;
    }
    CFTypeRef object = PlatformObjectCreate(nullptr, kX509Trust, sizeof(X509TrustBody), [](void *body) {
        auto *t = static_cast<X509TrustBody *>(body);
        FreeCertificates(t->chain);
        FreeCertificates(t->anchors);
        delete t->hosts;
    });
    if (!object) {
        FreeCertificates(chain);
        return errSecAllocate;
    }
    X509TrustBody *body = TrustOf(object);
    // From this assignment on the object owns the chain, so the later failure paths release only
    // the object.
    body->chain = chain;
    // Set before anything below can fail, because the finalizer frees this pointer too.
    body->anchors = nullptr;
    body->hosts = new (std::nothrow) std::vector<std::string>();
    // A new trust may use the system's anchors; giving it anchors of its own switches that off.
    body->anchors_only = false;
    body->verify_error = 0;
    body->host_mismatch = false;
    if (!body->hosts) {
        CFRelease(object);
        return errSecAllocate;
    }
    if (policies) {
        OSStatus status;
        try {
            // Runs last since it needs the hosts vector. Without policies the vector stays empty
            // and no name is checked.
            status = X509TrustSetPolicies(object, policies);
        } catch (const std::bad_alloc &) {
            status = errSecAllocate;
        }
        if (status != errSecSuccess) {
            CFRelease(object);
            return status;
        }
    }
    *trust = object;
    return errSecSuccess;
}

// Before the first evaluation this gives 0 and no mismatch, the same as after a successful one, so
// it has a meaning only once SecTrustEvaluate has returned success.
extern "C" int PlatformSecTrustGetVerifyError(SecTrustRef trust, Boolean *host_mismatch) {
    X509TrustBody *body = TrustOf(trust);
    if (!body) {
        return -1;
    }
    if (host_mismatch) {
        *host_mismatch = body->host_mismatch;
    }
    return body->verify_error;
}

// Copies the bytes into a temporary data object, so the caller's buffer may go away as soon as
// this returns.
extern "C" SecCertificateRef PlatformSecCertificateCreateWithDER(CFAllocatorRef allocator, const uint8_t *der, size_t length) {
    if (!der || length == 0) {
        return nullptr;
    }
    CFDataRef data = CFDataCreate(allocator, der, static_cast<CFIndex>(length));
    if (!data) {
        return nullptr;
    }
    SecCertificateRef certificate = X509CertificateCreateWithData(allocator, data);
    CFRelease(data);
    return certificate;
}

// The pointer is valid only while the certificate object is; a caller that keeps it longer must
// take a reference.
extern "C" struct x509_st *PlatformSecCertificateGet0X509(SecCertificateRef certificate) {
    return certificate ? CertificateOf(certificate) : nullptr;
}

extern "C" Boolean PlatformSecIdentityGet0(SecIdentityRef identity, struct x509_st **certificate, struct evp_pkey_st **key) {
    auto *body = identity ? static_cast<StoreIdentityBody *>(PlatformObjectBody(identity, kStoreIdentity)) : nullptr;
    if (!body) {
        return false;
    }
    X509 *x509 = CertificateOf(body->certificate);
    EVP_PKEY *pkey = PlatformSecKeyGet0(body->key);
    // Both parts are fetched before either output is written, so a false result leaves the
    // caller's variables untouched.
    if (!x509 || !pkey) {
        return false;
    }
    *certificate = x509;
    *key = pkey;
    return true;
}
