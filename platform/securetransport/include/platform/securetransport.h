/*
 * The TLS session calls of the platform's security library. Every call goes through one function table, so
 * a test can install its own implementation. The shipped table makes no session: SSLCreateContext gives
 * null and every other call answers unimpErr (-4).
 */
#ifndef PLATFORM_SECURETRANSPORT_H
#define PLATFORM_SECURETRANSPORT_H

#include <platform/corefoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t OSStatus;
typedef struct SSLContext *SSLContextRef;

enum { unimpErr = -4 };

typedef enum { kSSLServerSide = 0, kSSLClientSide = 1 } SSLProtocolSide;
typedef enum { kSSLStreamType = 0, kSSLDatagramType = 1 } SSLConnectionType;

typedef struct SSLSecureTransportTable {
    SSLContextRef (*SSLCreateContext)(CFAllocatorRef alloc, SSLProtocolSide side, SSLConnectionType type);
    /* Optional calls: null when the system lacks them. */
    OSStatus (*SSLSetALPNProtocols)(SSLContextRef context, CFArrayRef protocols);
    OSStatus (*SSLCopyALPNProtocols)(SSLContextRef context, CFArrayRef *protocols);
} SSLSecureTransportTable;

/* The table in use; SSLInstallTable(null) restores the shipped one. */
const SSLSecureTransportTable *SSLGetTable(void);
void SSLInstallTable(const SSLSecureTransportTable *table);

SSLContextRef SSLCreateContext(CFAllocatorRef alloc, SSLProtocolSide side, SSLConnectionType type);

#ifdef __cplusplus
}
#endif

#endif
