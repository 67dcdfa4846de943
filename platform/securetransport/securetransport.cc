/*
 * Routes each TLS session call through one atomic table pointer and supplies a scripted table for
 * tests. The extern "C" functions load the table anew on every call and turn exceptions into a
 * null context or errSecAllocate. In the scripted table, setters fill a Session kept in the
 * context's object body, the handshake steps its state, and reads and writes move length-prefixed
 * records through the caller's two callbacks. Partial input stays in the Session, so a call that
 * would block can be repeated. Callbacks and connection must be set before the handshake, and a
 * context belongs with the table that created it.
 */
#include <platform/securetransport.h>

#include "vrix_session.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

const SSLSecureTransportTable &kShipped = kPlatformVrixSessions;  // constant-initialized: a reference to a static object
// Needs no dynamic initialization, so the calls work even from constructors of other static
// objects.
std::atomic<const SSLSecureTransportTable *> g_table{&kPlatformVrixSessions};

/* ---- The scripted double: a plain stand-in protocol in place of TLS (see the header). ---- */

const char *kContext = "SSLContext";

// State of one scripted connection. It lives inside the counted context object, and both sides use
// the same struct.
struct Session {
    CFAllocatorRef allocator = nullptr;
    SSLProtocolSide side = kSSLClientSide;
    SSLReadFunc read = nullptr;
    SSLWriteFunc write = nullptr;
    SSLConnectionRef connection = nullptr;
    // Empty means no name was set; the hello then carries "-" in its place, because the line needs
    // a token there.
    std::string peer_name;
    // Own protocols in order of preference; a client offers the list, a server picks from it.
    std::vector<std::string> alpn;
    bool break_on_server_auth = false;
    // Moves from kStart to kAwaitAnswer to kDone, with a stop at kAuthBreak on clients that asked
    // for it. kDone and kFailed are final: no handshake call leaves them.
    enum { kStart, kAwaitAnswer, kAuthBreak, kDone, kFailed } state = kStart;
    // Handshake line received so far, kept between calls until its newline arrives.
    std::string line;
    // The agreed protocol, empty when there is none; "-" exists only on the wire.
    std::string protocol;
    // Raw bytes of the record being received, 4-byte header included. It is cleared once the
    // record is complete.
    std::string record;
    // Payload already unpacked but not yet handed to a reader.
    std::string plain;
    bool closed = false;
};

// The same kContext pointer must serve for creating the object and for finding its body.
Session *Get(SSLContextRef context) {
    return static_cast<Session *>(PlatformObjectBody(context, kContext));
}

void Log(const std::string &line) {
    SecDoubleLog(line.c_str());
}

// True when a test has queued a status for this call. Callers then return at once and skip their
// normal work, so a setter leaves the session unchanged.
bool Queued(const char *call, OSStatus *status) {
    return SecDoubleTakeStatus(call, status) != 0;
}

// Writes the list form used in the hello: {"h2", "http/1.1"} becomes "h2;http/1.1" and an empty
// list becomes "-", so that the field is not blank.
std::string Join(const std::vector<std::string> &items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        out += (i ? ";" : "") + items[i];
    }
    return out.empty() ? "-" : out;
}

// Reverses Join. "h2;http/1.1" is cut at index 2, the next search starts at 3, and the last piece
// runs to the end of the text.
std::vector<std::string> Split(const std::string &text) {
    std::vector<std::string> out;
    if (text == "-" || text.empty()) {
        return out;
    }
    size_t start = 0;
    while (true) {
        size_t end = text.find(';', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return out;
        }
        start = end + 1;
    }
}

/* Reads into to until it holds want bytes; false while the transport has no more. */
bool Fill(Session *s, std::string &to, size_t want, OSStatus *status) {
    while (to.size() < want) {
        char buffer[4096];
        // Asks for no more than is missing, so bytes after the wanted ones stay in the transport.
        // With 5000 wanted and none held, it asks for 4096 and then 904.
        size_t length = want - to.size() < sizeof(buffer) ? want - to.size() : sizeof(buffer);
        *status = s->read(s->connection, buffer, &length);
        // Appended before the status is looked at, because a read may deliver some bytes and still
        // report that it would block. Dropping them would lose part of the stream.
        to.append(buffer, length);
        // A status that arrives together with the last wanted byte does not count as a failure; it
        // is replaced by 0 below.
        if (*status != 0 && to.size() < want) {
            return false;
        }
    }
    *status = 0;
    return true;
}

/* Reads one line (without its newline); false while it is incomplete. */
bool ReadLine(Session *s, std::string *out, OSStatus *status) {
    while (s->line.empty() || s->line.back() != '\n') {
        // Grows the line one byte at a time. A larger read could swallow the start of the first
        // record, which DoubleRead expects to find in the transport.
        if (!Fill(s, s->line, s->line.size() + 1, status)) {
            return false;
        }
    }
    *out = s->line.substr(0, s->line.size() - 1);
    // Emptied so that the next call starts a new line instead of finding the old newline again.
    s->line.clear();
    return true;
}

// Hands everything to the transport in a single call. A success that took fewer bytes becomes
// errSSLClosedNoNotify; the rest is not sent later.
OSStatus WriteAll(Session *s, const std::string &bytes) {
    size_t length = bytes.size();
    OSStatus status = s->write(s->connection, bytes.data(), &length);
    if (status == 0 && length != bytes.size()) {
        return errSSLClosedNoNotify;
    }
    return status;
}

SSLContextRef DoubleCreateContext(CFAllocatorRef alloc, SSLProtocolSide side, SSLConnectionType) {
    // Logged before the queued status is taken, so a creation that is made to fail still shows in
    // the log.
    Log(std::string("SSLCreateContext ") + (side == kSSLClientSide ? "client" : "server"));
    OSStatus status = 0;
    if (Queued("SSLCreateContext", &status)) {
        return nullptr;
    }
    // The object supplies raw storage only. The Session is built in it by placement new, so the
    // finalizer must run the destructor by hand to free the strings and vectors, and must not
    // delete the body.
    CFTypeRef object = PlatformObjectCreate(alloc, kContext, sizeof(Session), [](void *body) {
        static_cast<Session *>(body)->~Session();
    });
    Session *s = new (PlatformObjectBody(object, kContext)) Session();
    // Kept for the trust object, array and string that later calls create.
    s->allocator = alloc;
    s->side = side;
    return reinterpret_cast<SSLContextRef>(const_cast<void *>(object));
}

// Records the version for the test and does nothing else; the hello has no version field.
OSStatus DoubleSetProtocolVersionMin(SSLContextRef, SSLProtocol version) {
    Log("SSLSetProtocolVersionMin " + std::to_string(version));
    OSStatus status = 0;
    return Queued("SSLSetProtocolVersionMin", &status) ? status : 0;
}

OSStatus DoubleSetIoFuncs(SSLContextRef context, SSLReadFunc read, SSLWriteFunc write) {
    OSStatus status = 0;
    if (Queued("SSLSetIOFuncs", &status)) {
        return status;
    }
    Get(context)->read = read;
    Get(context)->write = write;
    return 0;
}

OSStatus DoubleSetConnection(SSLContextRef context, SSLConnectionRef connection) {
    OSStatus status = 0;
    if (Queued("SSLSetConnection", &status)) {
        return status;
    }
    Get(context)->connection = connection;
    return 0;
}

OSStatus DoubleSetSessionOption(SSLContextRef context, SSLSessionOption option, Boolean value) {
    Log("SSLSetSessionOption " + std::to_string(option) + " " + std::to_string(value ? 1 : 0));
    OSStatus status = 0;
    if (Queued("SSLSetSessionOption", &status)) {
        return status;
    }
    // Only the server certificate break changes the double's behaviour. Other options are logged
    // and accepted.
    if (option == kSSLSessionOptionBreakOnServerAuth) {
        Get(context)->break_on_server_auth = value;
    }
    return 0;
}

OSStatus DoubleSetCertificate(SSLContextRef, CFArrayRef certificates) {
    Log("SSLSetCertificate " + std::to_string(certificates ? CFArrayGetCount(certificates) : 0));
    OSStatus status = 0;
    return Queued("SSLSetCertificate", &status) ? status : 0;
}

OSStatus DoubleSetPeerDomainName(SSLContextRef context, const char *name, size_t length) {
    OSStatus status = 0;
    if (Queued("SSLSetPeerDomainName", &status)) {
        return status;
    }
    // Copied with an explicit length, so the name needs no terminating null. The log entry follows
    // the copy, so a queued failure leaves no entry for this call.
    Get(context)->peer_name.assign(name, length);
    Log("SSLSetPeerDomainName " + Get(context)->peer_name);
    return 0;
}

// Runs as far as the transport allows and is meant to be called again after errSSLWouldBlock or
// errSSLPeerAuthCompleted; the state field tells it where to go on.
OSStatus DoubleHandshake(SSLContextRef context) {
    OSStatus status = 0;
    if (Queued("SSLHandshake", &status)) {
        return status;
    }
    Session *s = Get(context);
    std::string line;
    switch (s->state) {
        case Session::kStart:
            if (s->side == kSSLClientSide) {
                std::string name = s->peer_name.empty() ? "-" : s->peer_name;
                status = WriteAll(s, "HELLO " + name + " " + Join(s->alpn) + "\n");
                if (status != 0) {
                    s->state = Session::kFailed;
                    return status;
                }
            }
            // Set before the first read, so a repeated call waits for the answer without sending
            // the hello twice. A server starts here too, waiting for the client's hello.
            s->state = Session::kAwaitAnswer;
            [[fallthrough]];
        case Session::kAwaitAnswer: {
            if (!ReadLine(s, &line, &status)) {
                return status == errSSLWouldBlock ? errSSLWouldBlock : status;
            }
            if (s->side == kSSLServerSide) {
                /* "HELLO <name> <list>": answer with the first own protocol the client offers. */
                size_t second = line.find(' ', 6);
                std::vector<std::string> offered = Split(second == std::string::npos ? "" : line.substr(second + 1));
                // The outer loop runs over the server's own list, so its order decides. With own
                // {"h2", "http/1.1"} and offered {"http/1.1", "h2"}, the result is "h2".
                for (const std::string &mine : s->alpn) {
                    for (const std::string &theirs : offered) {
                        if (s->protocol.empty() && mine == theirs) {
                            s->protocol = mine;
                        }
                    }
                }
                status = WriteAll(s, "OK " + (s->protocol.empty() ? std::string("-") : s->protocol) + "\n");
                s->state = status == 0 ? Session::kDone : Session::kFailed;
                return status;
            }
            if (line.rfind("OK", 0) == 0) {
                // Skips "OK " to reach the protocol: "OK h2" gives "h2", while a bare "OK" counts
                // as no protocol.
                std::string protocol = line.size() > 3 ? line.substr(3) : "-";
                s->protocol = protocol == "-" ? "" : protocol;
                if (s->break_on_server_auth) {
                    // The state moves on before the break is reported, so the next call finishes
                    // the handshake without any I/O and the break happens once.
                    s->state = Session::kAuthBreak;
                    return errSSLPeerAuthCompleted;
                }
                s->state = Session::kDone;
                return 0;
            }
            // Set before the alert is parsed: "ALERT -9807" returns -9807 from this call, and
            // later calls return errSSLPeerHandshakeFail.
            s->state = Session::kFailed;
            if (line.rfind("ALERT ", 0) == 0) {
                return static_cast<OSStatus>(std::strtol(line.c_str() + 6, nullptr, 10));
            }
            return errSSLPeerHandshakeFail;
        }
        case Session::kAuthBreak:
            s->state = Session::kDone;
            return 0;
        case Session::kDone:
            return 0;
        case Session::kFailed:
            return errSSLPeerHandshakeFail;
    }
    return errSSLPeerHandshakeFail;
}

OSStatus DoubleCopyPeerTrust(SSLContextRef context, SecTrustRef *trust) {
    Log("SSLCopyPeerTrust");
    OSStatus status = 0;
    // A queued status returns before *trust is written, so callers must check the status before
    // using it.
    if (Queued("SSLCopyPeerTrust", &status)) {
        return status;
    }
    *trust = SecDoubleTrustCreate(Get(context)->allocator);
    return 0;
}

OSStatus DoubleGetNegotiatedProtocolVersion(SSLContextRef, SSLProtocol *version) {
    *version = kTLSProtocol12;
    return 0;
}

OSStatus DoubleRead(SSLContextRef context, void *data, size_t length, size_t *processed) {
    Session *s = Get(context);
    *processed = 0;
    OSStatus status = 0;
    // Unpacks whole records until the request can be met. For a request of 10 and records of 6 and
    // 8 bytes, 14 are buffered, 10 are returned and 4 wait for the next call.
    while (s->plain.size() < length && !s->closed) {
        // Returns at once when the header is already held from an earlier call that stopped inside
        // the payload.
        if (!Fill(s, s->record, 4, &status)) {
            break;
        }
        // Read as unsigned bytes, since a plain char of 0x80 or more could be negative and spoil
        // the sum. Header 00 00 01 02 gives 258, so the next Fill wants 262 bytes in total.
        const auto *h = reinterpret_cast<const uint8_t *>(s->record.data());
        size_t size = (size_t{h[0]} << 24) | (size_t{h[1]} << 16) | (size_t{h[2]} << 8) | h[3];
        if (size == 0) {
            // Stays set, so later calls drain what is left in plain and then report
            // errSSLClosedGraceful without touching the transport.
            s->closed = true;
            s->record.clear();
            break;
        }
        if (!Fill(s, s->record, 4 + size, &status)) {
            break;
        }
        s->plain.append(s->record, 4, size);
        s->record.clear();
    }
    // A transport that would block is not reported yet, because earlier records may have left data
    // to deliver.
    if (status != 0 && status != errSSLWouldBlock) {
        return status;
    }
    size_t n = s->plain.size() < length ? s->plain.size() : length;
    std::memcpy(data, s->plain.data(), n);
    s->plain.erase(0, n);
    *processed = n;
    /* Like the system's call: data read is a success even when less than asked; only an empty read says why. */
    if (n > 0) {
        return 0;
    }
    return s->closed ? errSSLClosedGraceful : errSSLWouldBlock;
}

OSStatus DoubleWrite(SSLContextRef context, const void *data, size_t length, size_t *processed) {
    *processed = 0;
    OSStatus status = 0;
    if (Queued("SSLWrite", &status)) {
        return status;
    }
    // Builds the header most significant byte first, matching DoubleRead: a length of 258 is sent
    // as 00 00 01 02. Header and payload go out in one write.
    std::string record(4, '\0');
    record[0] = static_cast<char>((length >> 24) & 0xFF);
    record[1] = static_cast<char>((length >> 16) & 0xFF);
    record[2] = static_cast<char>((length >> 8) & 0xFF);
    record[3] = static_cast<char>(length & 0xFF);
    record.append(static_cast<const char *>(data), length);
    status = WriteAll(Get(context), record);
    if (status == 0) {
        *processed = length;
    }
    return status;
}

OSStatus DoubleClose(SSLContextRef context) {
    Log("SSLClose");
    // Four zero bytes are a header of size 0, which the peer's DoubleRead takes as the end of the
    // session.
    return WriteAll(Get(context), std::string(4, '\0'));
}

OSStatus DoubleSetAlpnProtocols(SSLContextRef context, CFArrayRef protocols) {
    Session *s = Get(context);
    // A new list replaces the old one instead of adding to it.
    s->alpn.clear();
    for (CFIndex i = 0; i < CFArrayGetCount(protocols); ++i) {
        const char *text =
            CFStringGetCStringPtr(static_cast<CFStringRef>(CFArrayGetValueAtIndex(protocols, i)), kCFStringEncodingASCII);
        // CFStringGetCStringPtr may return null even for a valid string, and a std::string must
        // not be built from null.
        s->alpn.emplace_back(text ? text : "");
    }
    Log("SSLSetALPNProtocols " + Join(s->alpn));
    return 0;
}

OSStatus DoubleCopyAlpnProtocols(SSLContextRef context, CFArrayRef *protocols) {
    Session *s = Get(context);
    CFMutableArrayRef out = CFArrayCreateMutable(s->allocator, 1, &kCFTypeArrayCallBacks);
    // Without an agreed protocol the caller gets an empty array, not a null one. The caller owns
    // the array in both cases.
    if (!s->protocol.empty()) {
        CFStringRef text = CFStringCreateWithCString(s->allocator, s->protocol.c_str(), kCFStringEncodingASCII);
        CFArrayAppendValue(out, text);
        // The array retains its items through kCFTypeArrayCallBacks, so the reference from
        // creation has to be given up here.
        CFRelease(text);
    }
    *protocols = out;
    return 0;
}

const SSLSecureTransportTable kDouble = {
    DoubleCreateContext, DoubleSetProtocolVersionMin, DoubleSetIoFuncs, DoubleSetConnection, DoubleSetSessionOption,
    DoubleSetCertificate, DoubleSetPeerDomainName, DoubleHandshake, DoubleCopyPeerTrust,
    DoubleGetNegotiatedProtocolVersion, DoubleRead, DoubleWrite, DoubleClose, DoubleSetAlpnProtocols,
    DoubleCopyAlpnProtocols,
};
// Entries are positional and must follow the order of the struct's fields. The two nulls at the
// end are the optional ALPN calls, so users of the table must test those pointers before calling
// them.
const SSLSecureTransportTable kDoubleWithoutAlpn = {
    DoubleCreateContext, DoubleSetProtocolVersionMin, DoubleSetIoFuncs, DoubleSetConnection, DoubleSetSessionOption,
    DoubleSetCertificate, DoubleSetPeerDomainName, DoubleHandshake, DoubleCopyPeerTrust,
    DoubleGetNegotiatedProtocolVersion, DoubleRead, DoubleWrite, DoubleClose, nullptr, nullptr,
};

} // namespace

extern "C" {

const SSLSecureTransportTable *SSLGetTable(void) {
    // Pairs with the release store in SSLInstallTable: a thread that sees the new pointer also
    // sees the table contents written before it was installed.
    return g_table.load(std::memory_order_acquire);
}

void SSLInstallTable(const SSLSecureTransportTable *table) {
    // Only the pointer is stored, so an installed table must live as long as calls can reach it.
    g_table.store(table ? table : &kShipped, std::memory_order_release);
}

void SSLDoubleInstall(Boolean drop_alpn) {
    SSLInstallTable(drop_alpn ? &kDoubleWithoutAlpn : &kDouble);
}

/* C functions: nothing unwinds into their callers. The sessions' only exception is std::bad_alloc. */
SSLContextRef SSLCreateContext(CFAllocatorRef alloc, SSLProtocolSide side, SSLConnectionType type) {
    try {
        return SSLGetTable()->SSLCreateContext(alloc, side, type);
    } catch (...) {
        // There is no status to return here, so null is the only sign of failure.
        return nullptr;
    }
}
OSStatus SSLSetProtocolVersionMin(SSLContextRef context, SSLProtocol version) {
    try {
        return SSLGetTable()->SSLSetProtocolVersionMin(context, version);
    } catch (...) {
        return errSecAllocate;
    }
}
OSStatus SSLSetIOFuncs(SSLContextRef context, SSLReadFunc read, SSLWriteFunc write) {
    try {
        return SSLGetTable()->SSLSetIOFuncs(context, read, write);
    } catch (...) {
        return errSecAllocate;
    }
}
OSStatus SSLSetConnection(SSLContextRef context, SSLConnectionRef connection) {
    try {
        return SSLGetTable()->SSLSetConnection(context, connection);
    } catch (...) {
        return errSecAllocate;
    }
}
OSStatus SSLSetSessionOption(SSLContextRef context, SSLSessionOption option, Boolean value) {
    try {
        return SSLGetTable()->SSLSetSessionOption(context, option, value);
    } catch (...) {
        return errSecAllocate;
    }
}
OSStatus SSLSetCertificate(SSLContextRef context, CFArrayRef certificates) {
    try {
        return SSLGetTable()->SSLSetCertificate(context, certificates);
    } catch (...) {
        return errSecAllocate;
    }
}
OSStatus SSLSetPeerDomainName(SSLContextRef context, const char *name, size_t length) {
    try {
        return SSLGetTable()->SSLSetPeerDomainName(context, name, length);
    } catch (...) {
        return errSecAllocate;
    }
}
OSStatus SSLHandshake(SSLContextRef context) {
    try {
        return SSLGetTable()->SSLHandshake(context);
    } catch (...) {
        return errSecAllocate;
    }
}
OSStatus SSLCopyPeerTrust(SSLContextRef context, SecTrustRef *trust) {
    try {
        return SSLGetTable()->SSLCopyPeerTrust(context, trust);
    } catch (...) {
        return errSecAllocate;
    }
}
OSStatus SSLGetNegotiatedProtocolVersion(SSLContextRef context, SSLProtocol *version) {
    try {
        return SSLGetTable()->SSLGetNegotiatedProtocolVersion(context, version);
    } catch (...) {
        return errSecAllocate;
    }
}
// The double sets *processed to 0 before it buffers data, so a failed allocation there reports no
// bytes read.
OSStatus SSLRead(SSLContextRef context, void *data, size_t length, size_t *processed) {
    try {
        return SSLGetTable()->SSLRead(context, data, length, processed);
    } catch (...) {
        return errSecAllocate;
    }
}
OSStatus SSLWrite(SSLContextRef context, const void *data, size_t length, size_t *processed) {
    try {
        return SSLGetTable()->SSLWrite(context, data, length, processed);
    } catch (...) {
        return errSecAllocate;
    }
}
// Closing does not free the context; its owner still has to release it with CFRelease.
OSStatus SSLClose(SSLContextRef context) {
    try {
        return SSLGetTable()->SSLClose(context);
    } catch (...) {
        return errSecAllocate;
    }
}

} // extern "C"
