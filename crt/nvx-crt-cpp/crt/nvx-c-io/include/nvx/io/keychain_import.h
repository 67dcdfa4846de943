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

struct nvx_string;
struct nvx_secitem_options;

/*
 * A certificate chain and its private key (PEM) imported into a keychain (the default one, or the file named
 * by keychain_path), as a one-element array holding the identity. The array and its element each carry a
 * reference for the caller: release the element, then the array.
 */
NVX_COMMON_API int nvx_import_public_and_private_keys_to_identity(
    struct nvx_allocator *alloc,
    CFAllocatorRef cf_alloc,
    const struct nvx_byte_cursor *public_cert_chain,
    const struct nvx_byte_cursor *private_key,
    CFArrayRef *identity,
    const struct nvx_string *keychain_path);

/* The blocks of an EC private key text (SEC1) imported one by one until one is taken. */
NVX_COMMON_API int nvx_import_ecc_key_into_keychain(
    struct nvx_allocator *alloc,
    CFAllocatorRef cf_alloc,
    const struct nvx_byte_cursor *private_key,
    const void *keychain);

/* A PKCS#12 file's identity as a one-element array (null when the file holds none). */
NVX_COMMON_API int nvx_import_pkcs12_to_identity(
    CFAllocatorRef cf_alloc,
    const struct nvx_byte_cursor *pkcs12_cursor,
    const struct nvx_byte_cursor *password,
    CFArrayRef *identity);

/* The item-store family has no platform support yet: both fail with NVX_ERROR_PLATFORM_NOT_SUPPORTED. */
NVX_COMMON_API int nvx_secitem_import_cert_and_key(
    struct nvx_allocator *alloc,
    CFAllocatorRef cf_alloc,
    const struct nvx_byte_cursor *public_cert_chain,
    const struct nvx_byte_cursor *private_key,
    void **secitem_identity,
    const struct nvx_secitem_options *secitem_options);
NVX_COMMON_API int nvx_secitem_import_pkcs12(
    CFAllocatorRef cf_alloc,
    const struct nvx_byte_cursor *pkcs12_cursor,
    const struct nvx_byte_cursor *password,
    void **secitem_identity);

/* CFRelease unless null. */
NVX_COMMON_API void nvx_cf_release(CFTypeRef object);

NVX_EXTERN_C_END

#endif
