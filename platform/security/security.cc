#include <platform/security.h>

#include <atomic>

namespace {

/* No certificate store exists on this platform yet: refuse rather than pretend. */
SecCertificateRef NoCertificate(CFAllocatorRef, CFDataRef) {
    return nullptr;
}

const SecSecurityTable kShipped = {NoCertificate};
std::atomic<const SecSecurityTable *> g_table{&kShipped};

} // namespace

extern "C" {

const SecSecurityTable *SecGetTable(void) {
    return g_table.load(std::memory_order_acquire);
}

void SecInstallTable(const SecSecurityTable *table) {
    g_table.store(table ? table : &kShipped, std::memory_order_release);
}

SecCertificateRef SecCertificateCreateWithData(CFAllocatorRef allocator, CFDataRef data) {
    return SecGetTable()->SecCertificateCreateWithData(allocator, data);
}

} // extern "C"
