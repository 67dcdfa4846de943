// The shipped session table: TLS sessions over the project's own TLS library. A context holds one vrix
// connection and its own configuration, which is built at the first handshake step from what was set before.

#include "vrix_session.h"

extern "C" {
#include <vrix/vrix_certificate.h>
#include <vrix/vrix_client_hello.h>
#include <vrix/vrix_config.h>
#include <vrix/vrix_connection.h>
#include <vrix/vrix_errno.h>
#include <vrix/vrix_init.h>
#include <vrix/vrix_mem.h>
#include <vrix/vrix_protocol_preferences.h>
#include <vrix/vrix_record.h>
#include <vrix/vrix_safety.h>
#include <vrix/vrix_security_policy.h>
#include <vrix/vrix_send.h>
#include <vrix/vrix_x509_validator.h>
}

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// The type tag for session objects: VrixCreateContext creates them under it and Get asks for the
// body under the same one, so both must use this constant.
const char *kVrixContext = "SSLContext.vrix";

/* vrix starts once per process. Someone else may have started it first (the runtime's own vrix handler):
 * then it is used as it is and never stopped from here. A start that fails (out of memory) fails this
 * context's creation and is tried again by the next one. */
bool StartVrix() {
    static std::mutex lock;
    // Set once vrix is known to be up. It stays false after a failed start, so the next context
    // walks through the whole sequence again, under the lock.
    static bool started = false;
    std::lock_guard<std::mutex> guard(lock);
    if (started) {
        return true;
    }
    if (vrix_is_initialized()) {
        started = true;
        return true;
    }
    // The exit handler and the memory callbacks have to be settled before vrix_init, so the order
    // of these steps matters. If this call fails because another user started vrix after the check
    // above, asking again turns that into success.
    if (vrix_disable_atexit() != 0) {
        started = vrix_is_initialized();
        return started;
    }
    /* Plain heap memory: locking pages would fail under the small memlock limits of containers and CI. */
    if (vrix_mem_set_callbacks(vrix_mem_init_impl, vrix_mem_cleanup_impl, vrix_mem_malloc_no_mlock_impl,
                               vrix_mem_free_no_mlock_impl) != 0 && !vrix_mem_is_init()) {
        // A refused callback change counts as failure only while vrix's memory is still down. If
        // it is already up, the start goes on with the callbacks in force.
        return false;
    }
    started = vrix_init() == 0;
    return started;
}

// Both codes become errSecAllocate, so a caller can tell a lack of memory from a broken or refused
// connection.
bool IsMemoryError(int vrix_error) {
    return vrix_error == VRIX_ERR_ALLOC || vrix_error == VRIX_ERR_NOMEM;
}

// Everything behind one SSLContextRef. The setters fill in the plain values while state is kNew;
// Prepare turns them into config and connection settings; from then on VrixHandshake, VrixRead,
// VrixWrite and VrixClose move the state. The session owns connection, config and identity, and
// the finalizer given in VrixCreateContext frees them.
struct Session {
    SSLProtocolSide side = kSSLClientSide;
    CFAllocatorRef allocator = nullptr;
    vrix_connection *connection = nullptr;
    // Null until Prepare runs, which happens at most once because the state has left kNew by then.
    // Each later handshake step uses the same config.
    vrix_config *config = nullptr;
    vrix_cert_chain_and_key *identity = nullptr;
    SSLReadFunc read = nullptr;
    SSLWriteFunc write = nullptr;
    // The caller's own handle, passed back untouched as the first argument of read and write. It
    // may stay null: the handshake insists on the two functions but not on this.
    SSLConnectionRef io = nullptr;
    // The lowest version the caller accepts. PolicyFor turns it into a policy name in Prepare;
    // unknown means no choice was made and leads to the default policy.
    SSLProtocol minimum = kSSLProtocolUnknown;
    std::string peer_name;
    std::vector<std::string> alpn;
    bool break_on_server_auth = false;
    /* The peer's chain as it came (leaf first, DER), kept for SSLCopyPeerTrust. */
    std::vector<std::string> peer_chain;
    /* Set while the handshake waits for the caller's word on the server's certificate. */
    vrix_cert_validation_info *verdict = nullptr;
    // kNew accepts settings. kHandshaking and kAuthBreak alternate until kDone, where data may
    // move. kFailed makes the handshake repeat the stored failure, and kClosed makes it answer
    // errSSLClosedGraceful. There is no way back to kNew, so a context serves one connection.
    enum { kNew, kHandshaking, kAuthBreak, kDone, kFailed, kClosed } state = kNew;
    // What a handshake in kFailed returns again on later calls. The default stands when accepting
    // the verdict fails, since that path sets no status of its own.
    OSStatus failure = errSSLClosedAbort;
    /* The server's chain could not be kept: the handshake failed for memory, not for the chain. */
    bool chain_out_of_memory = false;
};

Session *Get(SSLContextRef context) {
    return context ? static_cast<Session *>(PlatformObjectBody(context, kVrixContext)) : nullptr;
}

/* ---- The transport: the caller's I/O functions as vrix callbacks. ---- */

int RecvFromCaller(void *io_context, uint8_t *buffer, uint32_t length) {
    auto *s = static_cast<Session *>(io_context);
    // In and out: the caller's function gets the room in the buffer and writes back the bytes it
    // delivered. A count above the room is refused, as vrix would otherwise take bytes that are
    // not in the buffer.
    size_t got = length;
    OSStatus status = s->read(s->io, buffer, &got);
    if (got > length) {
        errno = EIO;
        return -1;
    }
    // Delivered bytes win over the status. If vrix asks for 5 and the caller gives 3 with
    // errSSLWouldBlock, 3 is returned now and the block shows up on the next call.
    if (got > 0) {
        return static_cast<int>(got);
    }
    // EAGAIN is how a callback says "not now": vrix then reports a blocked error, which the calls
    // below turn into errSSLWouldBlock instead of a failure.
    if (status == errSSLWouldBlock) {
        errno = EAGAIN;
        return -1;
    }
    // No bytes with a success status is read as end of stream too, because returning 0 is the one
    // way to tell vrix the transport has ended.
    if (status == errSSLClosedGraceful || status == errSSLClosedNoNotify || status == 0) {
        return 0;
    }
    errno = EIO;
    return -1;
}

int SendToCaller(void *io_context, const uint8_t *buffer, uint32_t length) {
    auto *s = static_cast<Session *>(io_context);
    size_t put = length;
    OSStatus status = s->write(s->io, buffer, &put);
    if (put > length) {
        errno = EIO;
        return -1;
    }
    // A short write is reported as it is, whatever the status, and vrix offers the rest again.
    // Zero bytes with status 0 is not taken as progress: it falls through to EPIPE, which avoids
    // looping on a transport that accepts nothing.
    if (put > 0) {
        return static_cast<int>(put);
    }
    if (status == errSSLWouldBlock) {
        errno = EAGAIN;
        return -1;
    }
    errno = EPIPE;
    return -1;
}

/* ---- Status mapping. ---- */

OSStatus FromAlert(int alert) {
    // The numbers are the TLS alert descriptions the peer sent. An alert of 48, for instance,
    // gives errSSLPeerUnknownCA; a number without its own status ends as errSSLClosedAbort.
    switch (alert) {
        case 0: return errSSLClosedGraceful;
        case 10: return errSSLPeerUnexpectedMsg;
        case 20: return errSSLPeerBadRecordMac;
        case 21: return errSSLPeerDecryptionFail;
        case 22: return errSSLPeerRecordOverflow;
        case 30: return errSSLPeerDecompressFail;
        case 40: return errSSLPeerHandshakeFail;
        case 42: return errSSLPeerBadCert;
        case 43: return errSSLPeerUnsupportedCert;
        case 44: return errSSLPeerCertRevoked;
        case 45: return errSSLPeerCertExpired;
        case 46: return errSSLPeerCertUnknown;
        case 47: return errSSLIllegalParam;
        case 48: return errSSLPeerUnknownCA;
        case 49: return errSSLPeerAccessDenied;
        case 50: return errSSLPeerDecodeError;
        case 51: return errSSLPeerDecryptError;
        case 70: return errSSLPeerProtocolVersion;
        case 71: return errSSLPeerInsufficientSecurity;
        case 80: return errSSLPeerInternalError;
        case 90: return errSSLPeerUserCancelled;
        case 100: return errSSLPeerNoRenegotiation;
        default: return errSSLClosedAbort;
    }
}

// Goes from the specific to the general: memory, then single certificate errors that have their
// own status, then the type of the error. It needs s->connection, because the alert number and the
// close_notify flag are kept there and not in the error code. Call it with an error saved right
// after the failing vrix call.
OSStatus FromVrix(Session *s, int error) {
    if (IsMemoryError(error)) {
        return errSecAllocate;
    }
    switch (error) {
        case VRIX_ERR_CERT_UNTRUSTED: return errSSLXCertChainInvalid;
        case VRIX_ERR_CERT_EXPIRED: return errSSLCertExpired;
        case VRIX_ERR_CERT_NOT_YET_VALID: return errSSLCertNotYetValid;
        case VRIX_ERR_CERT_INVALID_HOSTNAME: return errSSLHostNameMismatch;
        default: break;
    }
    switch (vrix_error_get_type(error)) {
        case VRIX_ERROR_TYPE_ALERT: return FromAlert(vrix_connection_get_alert(s->connection));
        /* Only the peer's close_notify is a graceful end: a transport that just stops may have cut data off. */
        case VRIX_ERROR_TYPE_CLOSED:
            return vrix_atomic_flag_test(&s->connection->close_notify_received) ? errSSLClosedGraceful : errSSLClosedAbort;
        default: return errSSLClosedAbort;
    }
}

/* ---- Building the connection at the first handshake step. ---- */

/* Called once the server's chain has passed every check that is on (none with option 0): keeps the chain,
 * then either gives the verdict at once or leaves it to the caller. */
int OnServerChain(vrix_connection *connection, vrix_cert_validation_info *info, void *context) {
    auto *s = static_cast<Session *>(context);
    // Starts from an empty list, so the stored chain comes from one run of this callback and
    // SSLCopyPeerTrust cannot see a mix.
    s->peer_chain.clear();
    STACK_OF(X509) *chain = connection->x509_validator.cert_chain_from_wire;
    for (size_t i = 0; chain && i < sk_X509_num(chain); ++i) {
        // With a null pointer passed in, i2d_X509 allocates the buffer itself, so it has to be
        // released with OPENSSL_free on the normal path and in the catch block alike.
        uint8_t *der = nullptr;
        int length = i2d_X509(sk_X509_value(chain, i), &der);
        if (length <= 0) {
            s->chain_out_of_memory = true;
            return -1;
        }
        /* Called from vrix's C code: nothing may unwind through it. */
        try {
            s->peer_chain.emplace_back(reinterpret_cast<const char *>(der), static_cast<size_t>(length));
        } catch (const std::bad_alloc &) {
            OPENSSL_free(der);
            s->peer_chain.clear();
            // Returning -1 makes vrix fail the handshake with an error of its own. This flag lets
            // VrixHandshake report errSecAllocate instead.
            s->chain_out_of_memory = true;
            return -1;
        }
        OPENSSL_free(der);
    }
    // Returning 0 without accepting leaves the verdict open, and vrix_negotiate comes back as
    // blocked. VrixHandshake sees the stored pointer, moves to kAuthBreak and returns
    // errSSLPeerAuthCompleted; its next call accepts through the same pointer.
    if (s->break_on_server_auth && s->side == kSSLClientSide) {
        s->verdict = info;
        return 0;
    }
    return vrix_cert_validation_accept(info);
}

// Installed for clients only. The nonzero result lets the name pass; with a peer name set, the
// decision is left to vrix's default comparison, which works from the connection the name was set
// on.
uint8_t CheckHost(const char *host, size_t length, void *data) {
    auto *s = static_cast<Session *>(data);
    /* No peer name given: there is no name to hold the certificate to. */
    if (s->peer_name.empty()) {
        return 1;
    }
    return vrix_default_verify_host(host, length, s->connection);
}

// The requested minimum selects a whole named policy, which is what vrix takes here instead of a
// version number. kTLSProtocol12 and kSSLProtocolUnknown both end at "default".
const char *PolicyFor(SSLProtocol minimum) {
    switch (minimum) {
        case kTLSProtocol11: return "NVX-CRT-SDK-TLSv1.1-2023";
        /* SSL 3 is never negotiated: its floor is TLS 1.0. */
        case kSSLProtocol3:
        case kTLSProtocol1: return "NVX-CRT-SDK-TLSv1.0-2023";
        default: return "default";
    }
}

// Order matters: the config is completed first, then attached to the connection, then the
// per-connection settings follow. On false, whatever was built stays in the session for the
// finalizer to free, and VrixHandshake marks the session failed, so this does not run on a
// half-built session.
bool Prepare(Session *s) {
    s->config = vrix_config_new();
    if (!s->config || vrix_config_set_cipher_preferences(s->config, PolicyFor(s->minimum)) != 0) {
        return false;
    }
    if (s->side == kSSLClientSide) {
        // With the break option the caller judges the chain, so vrix's own verification is turned
        // off; otherwise it could fail the handshake before the caller is asked. OnServerChain
        // still runs and keeps the chain.
        if (s->break_on_server_auth && vrix_config_disable_x509_verification(s->config) != 0) {
            return false;
        }
        /* A client answers a certificate request, with its identity or with none. */
        if (vrix_config_set_client_auth_type(s->config, VRIX_CERT_AUTH_OPTIONAL) != 0) {
            return false;
        }
    }
    // vrix_generic_callback hides the real signature, so the compiler cannot check it: changing
    // OnServerChain's parameters must be matched against what vrix passes. The session goes along
    // as the context argument.
    if (vrix_config_set_cert_validation_cb(
            s->config, reinterpret_cast<vrix_generic_callback>(reinterpret_cast<void (*)(void)>(OnServerChain)), s)
        != 0) {
        return false;
    }
    if (s->identity && vrix_config_add_cert_chain_and_key_to_store(s->config, s->identity) != 0) {
        return false;
    }
    // The I/O callbacks get the session itself as their context, so its address must stay put
    // while the connection exists. It does: the session lives in the body of the context object.
    if (vrix_connection_set_config(s->connection, s->config) != 0
        || vrix_connection_set_blinding(s->connection, VRIX_SELF_SERVICE_BLINDING) != 0
        || vrix_connection_set_recv_cb(s->connection, RecvFromCaller) != 0
        || vrix_connection_set_send_cb(s->connection, SendToCaller) != 0
        || vrix_connection_set_recv_ctx(s->connection, s) != 0
        || vrix_connection_set_send_ctx(s->connection, s) != 0) {
        return false;
    }
    if (s->side == kSSLClientSide) {
        // An empty peer name sends no server name, and CheckHost then has nothing to compare with
        // either.
        if (!s->peer_name.empty() && vrix_set_server_name(s->connection, s->peer_name.c_str()) != 0) {
            return false;
        }
        if (vrix_connection_set_verify_host_callback(s->connection, CheckHost, s) != 0) {
            return false;
        }
    }
    if (!s->alpn.empty()) {
        // vrix takes an array of C strings. The pointers lead into s->alpn, which the setters can
        // no longer change because the state has already left kNew.
        std::vector<const char *> names;
        for (const std::string &name : s->alpn) {
            names.push_back(name.c_str());
        }
        if (vrix_connection_set_protocol_preferences(s->connection, names.data(), static_cast<int>(names.size())) != 0) {
            return false;
        }
    }
    return true;
}

/* ---- The table's calls. ---- */

SSLContextRef VrixCreateContext(CFAllocatorRef alloc, SSLProtocolSide side, SSLConnectionType type) {
    if (type != kSSLStreamType || (side != kSSLClientSide && side != kSSLServerSide) || !StartVrix()) {
        return nullptr;
    }
    // The finalizer frees the connection before the config it was given, and the config before the
    // identity added to its store. Each is checked because a context may be released before a
    // handshake built them, and the destructor comes last since it ends the object the pointers
    // are read from.
    CFTypeRef object = PlatformObjectCreate(alloc, kVrixContext, sizeof(Session), [](void *body) {
        auto *s = static_cast<Session *>(body);
        if (s->connection) {
            vrix_connection_free(s->connection);
        }
        if (s->config) {
            vrix_config_free(s->config);
        }
        if (s->identity) {
            vrix_cert_chain_and_key_free(s->identity);
        }
        s->~Session();
    });
    if (!object) {
        return nullptr;
    }
    // PlatformObjectCreate supplies raw space, so the session is constructed in place, and this
    // must come before anything that may release the object: the finalizer reads its pointers and
    // calls its destructor.
    Session *s = new (PlatformObjectBody(object, kVrixContext)) Session();
    s->side = side;
    s->allocator = alloc;
    // Made here and not in Prepare, so that a lack of memory shows at creation. The release below
    // then runs the finalizer with a null connection, which it skips.
    s->connection = vrix_connection_new(side == kSSLClientSide ? VRIX_CLIENT : VRIX_SERVER);
    if (!s->connection) {
        CFRelease(object);
        return nullptr;
    }
    return reinterpret_cast<SSLContextRef>(const_cast<void *>(object));
}

/* Settings are taken only before the handshake starts. */
Session *Settable(SSLContextRef context) {
    Session *s = Get(context);
    return s && s->state == Session::kNew ? s : nullptr;
}

// A version that is not listed, such as kTLSProtocol13, is refused and leaves the earlier minimum
// in place.
OSStatus VrixSetProtocolVersionMin(SSLContextRef context, SSLProtocol version) {
    Session *s = Settable(context);
    if (!s) {
        return errSecParam;
    }
    switch (version) {
        case kSSLProtocolUnknown:
        case kSSLProtocol3:
        case kTLSProtocol1:
        case kTLSProtocol11:
        case kTLSProtocol12: s->minimum = version; return 0;
        default: return errSecParam;
    }
}

OSStatus VrixSetIoFuncs(SSLContextRef context, SSLReadFunc read, SSLWriteFunc write) {
    Session *s = Settable(context);
    if (!s || !read || !write) {
        return errSecParam;
    }
    s->read = read;
    s->write = write;
    return 0;
}

OSStatus VrixSetConnection(SSLContextRef context, SSLConnectionRef connection) {
    Session *s = Settable(context);
    if (!s) {
        return errSecParam;
    }
    s->io = connection;
    return 0;
}

OSStatus VrixSetSessionOption(SSLContextRef context, SSLSessionOption option, Boolean value) {
    Session *s = Settable(context);
    if (!s) {
        return errSecParam;
    }
    if (option == kSSLSessionOptionBreakOnServerAuth) {
        s->break_on_server_auth = value;
    }
    /* Breaking on a client's certificate changes nothing: no call makes a server ask for one. */
    return 0;
}

std::string Pem(X509 *x509) {
    std::string out;
    BIO *bio = BIO_new(BIO_s_mem());
    const uint8_t *bytes = nullptr;
    size_t length = 0;
    // BIO_mem_contents hands out a pointer into the BIO's own memory, so the text is copied before
    // BIO_free. Failure gives an empty string, which VrixSetCertificate checks for the key.
    if (bio && PEM_write_bio_X509(bio, x509) && BIO_mem_contents(bio, &bytes, &length)) {
        out.assign(reinterpret_cast<const char *>(bytes), length);
    }
    BIO_free(bio);
    return out;
}

std::string Pem(EVP_PKEY *key) {
    std::string out;
    BIO *bio = BIO_new(BIO_s_mem());
    const uint8_t *bytes = nullptr;
    size_t length = 0;
    if (bio && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr)
        && BIO_mem_contents(bio, &bytes, &length)) {
        out.assign(reinterpret_cast<const char *>(bytes), length);
    }
    BIO_free(bio);
    return out;
}

/* The identity first, then the certificates of its chain. */
OSStatus VrixSetCertificate(SSLContextRef context, CFArrayRef certificates) {
    Session *s = Settable(context);
    if (!s) {
        return errSecParam;
    }
    // A null or empty array takes the identity away; a client then answers a certificate request
    // with none.
    if (!certificates || CFArrayGetCount(certificates) == 0) {
        if (s->identity) {
            vrix_cert_chain_and_key_free(s->identity);
            s->identity = nullptr;
        }
        return 0;
    }
    X509 *leaf = nullptr;
    EVP_PKEY *key = nullptr;
    // Get0 means leaf and key are borrowed from the identity in slot 0, so they are not freed
    // here.
    if (!PlatformSecIdentityGet0(CFArrayGetValueAtIndex(certificates, 0), &leaf, &key)) {
        return errSecParam;
    }
    // vrix loads the chain as one PEM text, leaf first. An array of an identity and two
    // certificates gives three PEM blocks in that order.
    std::string chain = Pem(leaf);
    for (CFIndex i = 1; i < CFArrayGetCount(certificates); ++i) {
        X509 *x509 = PlatformSecCertificateGet0X509(CFArrayGetValueAtIndex(certificates, i));
        if (!x509) {
            return errSecParam;
        }
        chain += Pem(x509);
    }
    std::string key_pem = Pem(key);
    ERR_clear_error();
    vrix_cert_chain_and_key *made = vrix_cert_chain_and_key_new();
    bool loaded = made && !key_pem.empty()
        && vrix_cert_chain_and_key_load_pem_bytes(made, reinterpret_cast<uint8_t *>(chain.data()),
                                                  static_cast<uint32_t>(chain.size()),
                                                  reinterpret_cast<uint8_t *>(key_pem.data()),
                                                  static_cast<uint32_t>(key_pem.size()))
            == 0;
    // The private key's text is wiped as soon as vrix has parsed it, before the result is looked
    // at, so the success and the failure path are both covered.
    OPENSSL_cleanse(key_pem.data(), key_pem.size());
    if (!loaded) {
        if (made) {
            vrix_cert_chain_and_key_free(made);
        }
        return errSecParam;
    }
    // The old identity goes only after the new one has loaded. A call that fails leaves the
    // earlier setting as it was.
    if (s->identity) {
        vrix_cert_chain_and_key_free(s->identity);
    }
    s->identity = made;
    return 0;
}

OSStatus VrixSetPeerDomainName(SSLContextRef context, const char *name, size_t length) {
    Session *s = Settable(context);
    // A zero byte inside the name is refused because Prepare passes it on as a C string:
    // "a.example\0.b" would be cut to "a.example". A null name with length 0 is allowed and clears
    // the name.
    if (!s || (!name && length > 0) || length > 255 || (name && std::memchr(name, '\0', length))) {
        return errSecParam;
    }
    s->peer_name.assign(name ? name : "", length);
    return 0;
}

// One step of the handshake, to be called again after errSSLWouldBlock or errSSLPeerAuthCompleted
// until it returns 0. ReadyForData calls it too, so a read or write on a fresh context can drive
// the handshake and return those same statuses.
OSStatus VrixHandshake(SSLContextRef context) {
    Session *s = Get(context);
    if (!s) {
        return errSecParam;
    }
    switch (s->state) {
        case Session::kNew:
            if (!s->read || !s->write) {
                return errSecParam;
            }
            // Set before Prepare, which closes the setters and keeps a second call from building
            // another config over the first.
            s->state = Session::kHandshaking;
            if (!Prepare(s)) {
                s->state = Session::kFailed;
                s->failure = IsMemoryError(vrix_errno) ? OSStatus{errSecAllocate} : OSStatus{errSSLClosedAbort};
                return s->failure;
            }
            break;
        case Session::kAuthBreak:
            /* Asked again after the break: the caller has accepted the server's chain. */
            if (vrix_cert_validation_accept(s->verdict) != 0) {
                s->state = Session::kFailed;
                return s->failure;
            }
            // Cleared before negotiating again. Left set, the next ordinary wait for the network
            // would look like another break and return errSSLPeerAuthCompleted.
            s->verdict = nullptr;
            s->state = Session::kHandshaking;
            break;
        case Session::kHandshaking: break;
        case Session::kDone: return 0;
        case Session::kFailed: return s->failure;
        case Session::kClosed: return errSSLClosedGraceful;
    }
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    if (vrix_negotiate(s->connection, &blocked) == 0) {
        s->state = Session::kDone;
        return 0;
    }
    // Saved at once, since a later vrix call may overwrite vrix_errno.
    int error = vrix_errno;
    if (vrix_error_get_type(error) == VRIX_ERROR_TYPE_BLOCKED) {
        // Two kinds of waiting arrive as the same blocked type. A stored verdict means the caller
        // has to decide; without one it is the transport that is not ready, and the state stays
        // kHandshaking.
        if (s->verdict) {
            s->state = Session::kAuthBreak;
            return errSSLPeerAuthCompleted;
        }
        return errSSLWouldBlock;
    }
    s->state = Session::kFailed;
    s->failure = s->chain_out_of_memory ? OSStatus{errSecAllocate} : FromVrix(s, error);
    return s->failure;
}

OSStatus VrixCopyPeerTrust(SSLContextRef context, SecTrustRef *trust) {
    Session *s = Get(context);
    if (!s || !trust) {
        return errSecParam;
    }
    *trust = nullptr;
    // No chain is not an error: before the server's certificate arrives the call returns 0 with a
    // null trust, so callers must check the pointer as well as the status.
    if (s->peer_chain.empty()) {
        return 0;
    }
    CFMutableArrayRef chain = CFArrayCreateMutable(s->allocator, 0, &kCFTypeArrayCallBacks);
    if (!chain) {
        return errSecAllocate;
    }
    for (const std::string &der : s->peer_chain) {
        SecCertificateRef certificate = PlatformSecCertificateCreateWithDER(
            s->allocator, reinterpret_cast<const uint8_t *>(der.data()), der.size());
        if (!certificate) {
            CFRelease(chain);
            return errSecAllocate;
        }
        CFArrayAppendValue(chain, certificate);
        // The array holds its own reference after the append, so this one is dropped. The append
        // itself returns nothing, which is why the completeness of the array is checked next.
        CFRelease(certificate);
        if (!PlatformCollectionIsComplete(chain)) {
            CFRelease(chain);
            return errSecAllocate;
        }
    }
    OSStatus status = SecTrustCreateWithCertificates(chain, nullptr, trust);
    CFRelease(chain);
    return status;
}

// An unlisted value, including one from before a version was agreed, becomes kSSLProtocolUnknown.
SSLProtocol FromVersion(int version) {
    switch (version) {
        case VRIX_TLS10: return kTLSProtocol1;
        case VRIX_TLS11: return kTLSProtocol11;
        case VRIX_TLS12: return kTLSProtocol12;
        case VRIX_TLS13: return kTLSProtocol13;
        default: return kSSLProtocolUnknown;
    }
}

OSStatus VrixGetNegotiatedProtocolVersion(SSLContextRef context, SSLProtocol *version) {
    Session *s = Get(context);
    if (!s || !version) {
        return errSecParam;
    }
    *version = s->state == Session::kDone || s->state == Session::kClosed
        ? FromVersion(vrix_connection_get_actual_protocol_version(s->connection))
        : kSSLProtocolUnknown;
    return 0;
}

// The checks a read and a write share: arguments, a closed session, and the handshake first when
// it has not finished. Returns 0 with *session set when data may move.
OSStatus ReadyForData(SSLContextRef context, const void *data, size_t length, size_t *processed, Session **session) {
    Session *s = Get(context);
    if (!processed) {
        return errSecParam;
    }
    *processed = 0;
    if (!s || (!data && length > 0)) {
        return errSecParam;
    }
    if (s->state == Session::kClosed) {
        return errSSLClosedGraceful;
    }
    // A failed session comes this way too, and VrixHandshake hands back its stored failure, so no
    // data call reaches vrix after a failed handshake.
    if (s->state != Session::kDone) {
        OSStatus status = VrixHandshake(context);
        if (status != 0) {
            return status;
        }
    }
    *session = s;
    return 0;
}

OSStatus VrixRead(SSLContextRef context, void *data, size_t length, size_t *processed) {
    Session *s = nullptr;
    if (OSStatus status = ReadyForData(context, data, length, processed, &s); status != 0) {
        return status;
    }
    // Must come before vrix_recv: a result of 0 from there means the peer has closed, and an empty
    // read would otherwise put the session in kClosed.
    if (length == 0) {
        return 0;
    }
    // Capped so the size fits a signed 32-bit count. A request for 3,221,225,472 bytes asks for
    // 2,147,483,647, and *processed tells the caller how much really came.
    size_t want = length > 0x7FFFFFFF ? 0x7FFFFFFF : length;
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    ssize_t got = vrix_recv(s->connection, data, static_cast<ssize_t>(want), &blocked);
    if (got > 0) {
        *processed = static_cast<size_t>(got);
        return 0;
    }
    if (got == 0) {
        // The end is remembered, so later reads and writes get errSSLClosedGraceful from
        // ReadyForData without asking vrix again.
        s->state = Session::kClosed;
        return errSSLClosedGraceful;
    }
    int error = vrix_errno;
    if (vrix_error_get_type(error) == VRIX_ERROR_TYPE_BLOCKED) {
        return errSSLWouldBlock;
    }
    return FromVrix(s, error);
}

OSStatus VrixWrite(SSLContextRef context, const void *data, size_t length, size_t *processed) {
    Session *s = nullptr;
    if (OSStatus status = ReadyForData(context, data, length, processed, &s); status != 0) {
        return status;
    }
    size_t want = length > 0x7FFFFFFF ? 0x7FFFFFFF : length;
    /* A blocked send is repeated by the caller with the same bytes, as vrix asks. */
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    ssize_t sent = vrix_send(s->connection, data, static_cast<ssize_t>(want), &blocked);
    if (sent >= 0) {
        *processed = static_cast<size_t>(sent);
        // A partial send reports both its count and errSSLWouldBlock. With 20,000 bytes given and
        // 16,384 taken, *processed is 16,384 and the caller comes back with the remaining 3,616. A
        // length cut by the cap above ends the same way.
        return static_cast<size_t>(sent) == length ? 0 : errSSLWouldBlock;
    }
    int error = vrix_errno;
    if (vrix_error_get_type(error) == VRIX_ERROR_TYPE_BLOCKED) {
        return errSSLWouldBlock;
    }
    return FromVrix(s, error);
}

OSStatus VrixClose(SSLContextRef context) {
    Session *s = Get(context);
    if (!s) {
        return errSecParam;
    }
    // Without a finished handshake there is no session to end on the wire, so nothing is sent and
    // the state just becomes kClosed. A second close returns 0 as well.
    if (s->state != Session::kDone) {
        if (s->state != Session::kClosed) {
            s->state = Session::kClosed;
        }
        return 0;
    }
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    int rc = vrix_shutdown_send(s->connection, &blocked);
    int error = vrix_errno;
    if (rc != 0 && vrix_error_get_type(error) == VRIX_ERROR_TYPE_BLOCKED) {
        // The state stays kDone here, so calling close again carries on with the same shutdown.
        return errSSLWouldBlock;
    }
    // Closed even when the shutdown failed: the error is reported once, and a repeated close
    // returns 0.
    s->state = Session::kClosed;
    return rc == 0 ? 0 : FromVrix(s, error);
}

OSStatus VrixSetAlpnProtocols(SSLContextRef context, CFArrayRef protocols) {
    Session *s = Settable(context);
    if (!s || !protocols) {
        return errSecParam;
    }
    std::vector<std::string> names;
    for (CFIndex i = 0; i < CFArrayGetCount(protocols); ++i) {
        auto text = static_cast<CFStringRef>(CFArrayGetValueAtIndex(protocols, i));
        // Room for 255 characters and the terminator. A longer or non-ASCII name makes
        // CFStringGetCString fail, and the whole list is refused.
        char buffer[256];
        /* A protocol name is 1 to 255 bytes on the wire. */
        if (!text || !CFStringGetCString(text, buffer, sizeof(buffer), kCFStringEncodingASCII) || buffer[0] == '\0') {
            return errSecParam;
        }
        names.emplace_back(buffer);
    }
    // Replaced only after every name has passed, so a bad entry leaves the earlier list untouched.
    // An empty array clears it, and Prepare then sets no protocol preferences.
    s->alpn = std::move(names);
    return 0;
}

OSStatus VrixCopyAlpnProtocols(SSLContextRef context, CFArrayRef *protocols) {
    Session *s = Get(context);
    if (!s || !protocols) {
        return errSecParam;
    }
    *protocols = nullptr;
    CFMutableArrayRef out = CFArrayCreateMutable(s->allocator, 1, &kCFTypeArrayCallBacks);
    if (!out) {
        return errSecAllocate;
    }
    // Before the handshake is done there is no agreed protocol to ask for. The caller then gets an
    // empty array, not null, just as when the peers agreed on none, and has to release it.
    const char *chosen = s->state == Session::kDone || s->state == Session::kClosed
        ? vrix_get_application_protocol(s->connection)
        : nullptr;
    if (chosen && *chosen) {
        CFStringRef text = CFStringCreateWithCString(s->allocator, chosen, kCFStringEncodingASCII);
        if (!text) {
            CFRelease(out);
            return errSecAllocate;
        }
        CFArrayAppendValue(out, text);
        CFRelease(text);
        if (!PlatformCollectionIsComplete(out)) {
            CFRelease(out);
            return errSecAllocate;
        }
    }
    *protocols = out;
    return 0;
}

} // namespace

// The entries are matched by position, so their order must follow the fields of
// SSLSecureTransportTable. Two neighbours with the same signature could be swapped without a
// compile error.
const SSLSecureTransportTable kPlatformVrixSessions = {
    VrixCreateContext, VrixSetProtocolVersionMin, VrixSetIoFuncs, VrixSetConnection, VrixSetSessionOption,
    VrixSetCertificate, VrixSetPeerDomainName, VrixHandshake, VrixCopyPeerTrust, VrixGetNegotiatedProtocolVersion,
    VrixRead, VrixWrite, VrixClose, VrixSetAlpnProtocols, VrixCopyAlpnProtocols,
};
