#ifndef NVX_IO_PEM_H
#define NVX_IO_PEM_H

#include <nvx/io/io.h>

#include <nvx/common/array_list.h>
#include <nvx/common/byte_buf.h>
#include <nvx/common/string.h>

NVX_EXTERN_C_BEGIN

enum nvx_pem_object_type {
    NVX_PEM_TYPE_UNKNOWN = 0,
    NVX_PEM_TYPE_X509_OLD,
    NVX_PEM_TYPE_X509,
    NVX_PEM_TYPE_X509_TRUSTED,
    NVX_PEM_TYPE_X509_REQ_OLD,
    NVX_PEM_TYPE_X509_REQ,
    NVX_PEM_TYPE_X509_CRL,
    NVX_PEM_TYPE_EVP_PKEY,
    NVX_PEM_TYPE_PUBLIC_PKCS8,
    NVX_PEM_TYPE_PRIVATE_RSA_PKCS1,
    NVX_PEM_TYPE_PUBLIC_RSA_PKCS1,
    NVX_PEM_TYPE_PRIVATE_DSA_PKCS1,
    NVX_PEM_TYPE_PUBLIC_DSA_PKCS1,
    NVX_PEM_TYPE_PKCS7,
    NVX_PEM_TYPE_PKCS7_SIGNED_DATA,
    NVX_PEM_TYPE_PRIVATE_PKCS8_ENCRYPTED,
    NVX_PEM_TYPE_PRIVATE_PKCS8,
    NVX_PEM_TYPE_DH_PARAMETERS,
    NVX_PEM_TYPE_DH_PARAMETERS_X942,
    NVX_PEM_TYPE_SSL_SESSION_PARAMETERS,
    NVX_PEM_TYPE_DSA_PARAMETERS,
    NVX_PEM_TYPE_ECDSA_PUBLIC,
    NVX_PEM_TYPE_EC_PARAMETERS,
    NVX_PEM_TYPE_EC_PRIVATE,
    NVX_PEM_TYPE_PARAMETERS,
    NVX_PEM_TYPE_CMS,
    NVX_PEM_TYPE_SM2_PARAMETERS,
};

/* One block of a PEM text: its label as written and its decoded DER bytes. */
struct nvx_pem_object {
    enum nvx_pem_object_type type;
    struct nvx_string *type_string;
    struct nvx_byte_buf data;
};

/*
 * Keeps only the BEGIN/END blocks of the buffer, each END line ending in one newline. Fails with
 * NVX_ERROR_INVALID_ARGUMENT (buffer unchanged) when there is no complete block.
 */
NVX_COMMON_API int nvx_sanitize_pem(struct nvx_byte_buf *pem, struct nvx_allocator *allocator);

/* Fills the list (of struct nvx_pem_object) with the blocks of the text; on failure the list is cleaned up. */
NVX_COMMON_API int nvx_pem_objects_init_from_file_contents(
    struct nvx_array_list *pem_objects,
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor pem_cursor);
NVX_COMMON_API int nvx_pem_objects_init_from_file_path(
    struct nvx_array_list *pem_objects,
    struct nvx_allocator *allocator,
    const char *filename);
NVX_COMMON_API void nvx_pem_objects_clean_up(struct nvx_array_list *pem_objects);

/* One DER certificate as a PEM text of 64-character lines. */
NVX_COMMON_API struct nvx_string *nvx_der_cert_to_pem(struct nvx_allocator *allocator, struct nvx_byte_cursor der);

NVX_EXTERN_C_END

#endif
