#ifndef NVX_IO_KEYCHAIN_IMPORT_H
#define NVX_IO_KEYCHAIN_IMPORT_H

#include <nvx/io/io.h>

#include <nvx/common/byte_buf.h>

#include <platform/corefoundation.h>

NVX_EXTERN_C_BEGIN

/*
 * Anchor certificates from a PEM CA bundle, in bundle order. The array is stored in *certs whenever it was
 * created, also on failure; the caller releases it.
 */
NVX_COMMON_API int nvx_import_trusted_certificates(
    struct nvx_allocator *alloc,
    CFAllocatorRef cf_alloc,
    const struct nvx_byte_cursor *certificates_blob,
    CFArrayRef *certs);

/* CFRelease unless null. */
NVX_COMMON_API void nvx_cf_release(CFTypeRef object);

NVX_EXTERN_C_END

#endif
