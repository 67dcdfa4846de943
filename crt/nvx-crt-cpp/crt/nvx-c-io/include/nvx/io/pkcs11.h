#ifndef NVX_IO_PKCS11_H
#define NVX_IO_PKCS11_H

#include <nvx/common/byte_buf.h>
#include <nvx/common/string.h>
#include <nvx/io/tls_channel_handler.h>

NVX_EXTERN_C_BEGIN

struct nvx_pkcs11_lib;
/* The module's function list (its Cryptoki declarations are private to the library). */
struct CK_FUNCTION_LIST;

enum nvx_pkcs11_lib_behavior {
    /* C_Initialize is called; an already initialised module is accepted and never finalised. */
    NVX_PKCS11_LIB_DEFAULT_BEHAVIOR = 0,
    /* Someone else initialises the module: C_Initialize and C_Finalize are left alone. */
    NVX_PKCS11_LIB_OMIT_INITIALIZE = 1,
    /* C_Initialize must succeed here, and C_Finalize runs on the last release. */
    NVX_PKCS11_LIB_STRICT_INITIALIZE_FINALIZE = 2,
};

struct nvx_pkcs11_lib_options {
    /* Empty: the main program's own symbols. */
    struct nvx_byte_cursor filename;
    enum nvx_pkcs11_lib_behavior initialize_finalize_behavior;
};

NVX_COMMON_API struct nvx_pkcs11_lib *nvx_pkcs11_lib_new(
    struct nvx_allocator *allocator,
    const struct nvx_pkcs11_lib_options *options);
NVX_COMMON_API struct nvx_pkcs11_lib *nvx_pkcs11_lib_acquire(struct nvx_pkcs11_lib *pkcs11_lib);
NVX_COMMON_API void nvx_pkcs11_lib_release(struct nvx_pkcs11_lib *pkcs11_lib);
NVX_COMMON_API struct CK_FUNCTION_LIST *nvx_pkcs11_lib_get_function_list(struct nvx_pkcs11_lib *pkcs11_lib);

/* The name of a Cryptoki return value, or "<UNKNOWN RETURN VALUE>". */
NVX_COMMON_API const char *nvx_pkcs11_ckr_str(unsigned long rv);

NVX_COMMON_API int nvx_pkcs11_lib_find_slot_with_token(
    struct nvx_pkcs11_lib *pkcs11_lib,
    const uint64_t *match_slot_id,
    const struct nvx_string *match_token_label,
    unsigned long *out_slot_id);
NVX_COMMON_API int nvx_pkcs11_lib_open_session(
    struct nvx_pkcs11_lib *pkcs11_lib,
    unsigned long slot_id,
    unsigned long *out_session_handle);
NVX_COMMON_API void nvx_pkcs11_lib_close_session(struct nvx_pkcs11_lib *pkcs11_lib, unsigned long session_handle);
NVX_COMMON_API int nvx_pkcs11_lib_login_user(
    struct nvx_pkcs11_lib *pkcs11_lib,
    unsigned long session_handle,
    const struct nvx_string *optional_user_pin);
NVX_COMMON_API int nvx_pkcs11_lib_find_private_key(
    struct nvx_pkcs11_lib *pkcs11_lib,
    unsigned long session_handle,
    const struct nvx_string *match_label,
    unsigned long *out_key_handle,
    unsigned long *out_key_type);
NVX_COMMON_API int nvx_pkcs11_lib_decrypt(
    struct nvx_pkcs11_lib *pkcs11_lib,
    unsigned long session_handle,
    unsigned long key_handle,
    unsigned long key_type,
    struct nvx_byte_cursor encrypted_input,
    struct nvx_allocator *allocator,
    struct nvx_byte_buf *out_data);
NVX_COMMON_API int nvx_pkcs11_lib_sign(
    struct nvx_pkcs11_lib *pkcs11_lib,
    unsigned long session_handle,
    unsigned long key_handle,
    unsigned long key_type,
    struct nvx_byte_cursor digest_data,
    struct nvx_allocator *allocator,
    enum nvx_tls_hash_algorithm digest_alg,
    enum nvx_tls_signature_algorithm signature_alg,
    struct nvx_byte_buf *out_signature);

/* The DER DigestInfo prefix put before a digest in an RSA PKCS #1 v1.5 signature. */
NVX_COMMON_API int nvx_get_prefix_to_rsa_sig(enum nvx_tls_hash_algorithm digest_alg, struct nvx_byte_cursor *out_prefix);
/* Appends a DER INTEGER holding the big-endian unsigned value. */
NVX_COMMON_API int nvx_pkcs11_asn1_enc_ubigint(struct nvx_byte_buf *buffer, struct nvx_byte_cursor bigint);

/* A key-operation handler that signs and decrypts with a private key held in a token. */
NVX_COMMON_API struct nvx_custom_key_op_handler *nvx_pkcs11_tls_op_handler_new(
    struct nvx_allocator *allocator,
    struct nvx_pkcs11_lib *pkcs11_lib,
    const struct nvx_byte_cursor *user_pin,
    const struct nvx_byte_cursor *match_token_label,
    const struct nvx_byte_cursor *match_private_key_label,
    const uint64_t *match_slot_id);

NVX_EXTERN_C_END

#endif
