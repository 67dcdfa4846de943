/*
 * The TLS session calls of the platform's security library, over the project's own TLS library. Every call
 * goes through one function table, so a test can install its own implementation.
 *
 * The shipped table: a context is a counted object (CFRelease ends it) holding one TLS connection, stream
 * type only. The minimum version chooses what may be negotiated: none or TLS 1.2 gives TLS 1.2 and up, TLS 1.1
 * and TLS 1.0 open those versions; SSL 3 gives TLS 1.0 and up (SSL 3 and RC4 are never negotiated). A client
 * checks the peer name (SSLSetPeerDomainName, also sent as the server name) and the chain against the system's
 * anchors (SSL_CERT_FILE, SSL_CERT_DIR or the defaults); session option 0 leaves both to the caller: the
 * handshake then breaks once with errSSLPeerAuthCompleted after the server's certificate, SSLCopyPeerTrust
 * gives its chain, and the next SSLHandshake goes on. Failures answer errSSLXCertChainInvalid, errSSLCertExpired,
 * errSSLCertNotYetValid, errSSLHostNameMismatch, errSSLPeer* for the peer's alerts, errSSLClosedGraceful for its
 * close_notify, else errSSLClosedAbort.
 */
#ifndef PLATFORM_SECURETRANSPORT_H
#define PLATFORM_SECURETRANSPORT_H

#include <platform/corefoundation.h>
#include <platform/security.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SSLContext *SSLContextRef;
typedef const void *SSLConnectionRef;

typedef OSStatus (*SSLReadFunc)(SSLConnectionRef connection, void *data, size_t *data_length);
typedef OSStatus (*SSLWriteFunc)(SSLConnectionRef connection, const void *data, size_t *data_length);

typedef enum { kSSLServerSide = 0, kSSLClientSide = 1 } SSLProtocolSide;
typedef enum { kSSLStreamType = 0, kSSLDatagramType = 1 } SSLConnectionType;
typedef enum {
    kSSLProtocolUnknown = 0,
    kSSLProtocol3 = 2,
    kTLSProtocol1 = 4,
    kTLSProtocol11 = 7,
    kTLSProtocol12 = 8,
    kTLSProtocol13 = 10,
} SSLProtocol;
typedef enum {
    kSSLSessionOptionBreakOnServerAuth = 0,
    kSSLSessionOptionBreakOnCertRequested = 1,
    kSSLSessionOptionBreakOnClientAuth = 2,
} SSLSessionOption;

enum {
    errSSLWouldBlock = -9803,
    errSSLClosedGraceful = -9805,
    errSSLClosedAbort = -9806,
    errSSLXCertChainInvalid = -9807,
    errSSLCertExpired = -9814,
    errSSLCertNotYetValid = -9815,
    errSSLPeerHandshakeFail = -9824,
    errSSLHostNameMismatch = -9843,
    errSSLClosedNoNotify = -9816,
    errSSLPeerUnexpectedMsg = -9819,
    errSSLPeerBadRecordMac = -9820,
    errSSLPeerDecryptionFail = -9821,
    errSSLPeerRecordOverflow = -9822,
    errSSLPeerDecompressFail = -9823,
    errSSLPeerBadCert = -9825,
    errSSLPeerUnsupportedCert = -9826,
    errSSLPeerCertRevoked = -9827,
    errSSLPeerCertExpired = -9828,
    errSSLPeerCertUnknown = -9829,
    errSSLIllegalParam = -9830,
    errSSLPeerUnknownCA = -9831,
    errSSLPeerAccessDenied = -9832,
    errSSLPeerDecodeError = -9833,
    errSSLPeerDecryptError = -9834,
    errSSLPeerProtocolVersion = -9836,
    errSSLPeerInsufficientSecurity = -9837,
    errSSLPeerInternalError = -9838,
    errSSLPeerUserCancelled = -9839,
    errSSLPeerNoRenegotiation = -9840,
    errSSLPeerAuthCompleted = -9841,
    errSSLClientCertRequested = -9842,
    errSecMemoryError = -67672,
};

typedef struct SSLSecureTransportTable {
    SSLContextRef (*SSLCreateContext)(CFAllocatorRef alloc, SSLProtocolSide side, SSLConnectionType type);
    OSStatus (*SSLSetProtocolVersionMin)(SSLContextRef context, SSLProtocol version);
    OSStatus (*SSLSetIOFuncs)(SSLContextRef context, SSLReadFunc read, SSLWriteFunc write);
    OSStatus (*SSLSetConnection)(SSLContextRef context, SSLConnectionRef connection);
    OSStatus (*SSLSetSessionOption)(SSLContextRef context, SSLSessionOption option, Boolean value);
    OSStatus (*SSLSetCertificate)(SSLContextRef context, CFArrayRef certificates);
    OSStatus (*SSLSetPeerDomainName)(SSLContextRef context, const char *name, size_t length);
    OSStatus (*SSLHandshake)(SSLContextRef context);
    OSStatus (*SSLCopyPeerTrust)(SSLContextRef context, SecTrustRef *trust);
    OSStatus (*SSLGetNegotiatedProtocolVersion)(SSLContextRef context, SSLProtocol *version);
    OSStatus (*SSLRead)(SSLContextRef context, void *data, size_t length, size_t *processed);
    OSStatus (*SSLWrite)(SSLContextRef context, const void *data, size_t length, size_t *processed);
    OSStatus (*SSLClose)(SSLContextRef context);
    /* Optional calls: null when the system lacks them. */
    OSStatus (*SSLSetALPNProtocols)(SSLContextRef context, CFArrayRef protocols);
    OSStatus (*SSLCopyALPNProtocols)(SSLContextRef context, CFArrayRef *protocols);
} SSLSecureTransportTable;

/* The table in use; SSLInstallTable(null) restores the shipped one. */
const SSLSecureTransportTable *SSLGetTable(void);
void SSLInstallTable(const SSLSecureTransportTable *table);

/* Contexts are counted objects: CFRelease ends them. */
SSLContextRef SSLCreateContext(CFAllocatorRef alloc, SSLProtocolSide side, SSLConnectionType type);
OSStatus SSLSetProtocolVersionMin(SSLContextRef context, SSLProtocol version);
OSStatus SSLSetIOFuncs(SSLContextRef context, SSLReadFunc read, SSLWriteFunc write);
OSStatus SSLSetConnection(SSLContextRef context, SSLConnectionRef connection);
OSStatus SSLSetSessionOption(SSLContextRef context, SSLSessionOption option, Boolean value);
OSStatus SSLSetCertificate(SSLContextRef context, CFArrayRef certificates);
OSStatus SSLSetPeerDomainName(SSLContextRef context, const char *name, size_t length);
OSStatus SSLHandshake(SSLContextRef context);
OSStatus SSLCopyPeerTrust(SSLContextRef context, SecTrustRef *trust);
OSStatus SSLGetNegotiatedProtocolVersion(SSLContextRef context, SSLProtocol *version);
OSStatus SSLRead(SSLContextRef context, void *data, size_t length, size_t *processed);
OSStatus SSLWrite(SSLContextRef context, const void *data, size_t length, size_t *processed);
OSStatus SSLClose(SSLContextRef context);

/*
 * The scripted double for tests. Its sessions speak a plain stand-in protocol, not TLS:
 *   client hello: "HELLO <server name or -> <ALPN list joined by ';' or ->\n";
 *   server answer: "OK <protocol or ->\n", or "ALERT <OSStatus>\n" (the handshake then fails with it);
 *   then records, each a 4-byte big-endian length and that many bytes; an empty record closes the session.
 * With session option 0 set, a client's handshake breaks once with errSSLPeerAuthCompleted after the answer;
 * the peer's trust is a trust object of the security double. A server reads the hello and answers "OK" with
 * the first of its own protocols that the client offers. Statuses queued with SecDoubleQueueStatus under a
 * call's name are returned by that call first. drop_alpn leaves the two optional ALPN calls out. Calls are
 * logged through the security double's call log.
 */
void SSLDoubleInstall(Boolean drop_alpn);

#ifdef __cplusplus
}
#endif

#endif
