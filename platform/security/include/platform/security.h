/*
 * Certificate calls of the platform's security library, through one replaceable function table. The shipped
 * table creates nothing: SecCertificateCreateWithData gives null.
 */
#ifndef PLATFORM_SECURITY_H
#define PLATFORM_SECURITY_H

#include <platform/corefoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const void *SecCertificateRef;

typedef struct SecSecurityTable {
    SecCertificateRef (*SecCertificateCreateWithData)(CFAllocatorRef allocator, CFDataRef data);
} SecSecurityTable;

/* The table in use; SecInstallTable(null) restores the shipped one. */
const SecSecurityTable *SecGetTable(void);
void SecInstallTable(const SecSecurityTable *table);

SecCertificateRef SecCertificateCreateWithData(CFAllocatorRef allocator, CFDataRef data);

#ifdef __cplusplus
}
#endif

#endif
