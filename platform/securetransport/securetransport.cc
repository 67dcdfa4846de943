#include <platform/securetransport.h>

#include <atomic>

namespace {

SSLContextRef NoContext(CFAllocatorRef, SSLProtocolSide, SSLConnectionType) {
    return nullptr;
}
OSStatus SetAlpnNotImplemented(SSLContextRef, CFArrayRef) {
    return unimpErr;
}
OSStatus CopyAlpnNotImplemented(SSLContextRef, CFArrayRef *) {
    return unimpErr;
}

/* No TLS session exists on this platform yet: the shipped calls refuse rather than pretend. */
const SSLSecureTransportTable kShipped = {NoContext, SetAlpnNotImplemented, CopyAlpnNotImplemented};
std::atomic<const SSLSecureTransportTable *> g_table{&kShipped};

} // namespace

extern "C" {

const SSLSecureTransportTable *SSLGetTable(void) {
    return g_table.load(std::memory_order_acquire);
}

void SSLInstallTable(const SSLSecureTransportTable *table) {
    g_table.store(table ? table : &kShipped, std::memory_order_release);
}

SSLContextRef SSLCreateContext(CFAllocatorRef alloc, SSLProtocolSide side, SSLConnectionType type) {
    return SSLGetTable()->SSLCreateContext(alloc, side, type);
}

} // extern "C"
