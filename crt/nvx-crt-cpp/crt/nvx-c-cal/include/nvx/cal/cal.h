#ifndef NVX_CAL_CAL_H
#define NVX_CAL_CAL_H

#include <nvx/common/allocator.h>
#include <nvx/common/common.h>
#include <nvx/common/error.h>
#include <nvx/common/logging.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;

#define NVX_C_CAL_PACKAGE_ID 7

enum nvx_cal_errors {
    NVX_ERROR_CAL_SIGNATURE_VALIDATION_FAILED = NVX_ERROR_ENUM_BEGIN_RANGE(NVX_C_CAL_PACKAGE_ID),
    NVX_ERROR_CAL_MISSING_REQUIRED_KEY_COMPONENT,
    NVX_ERROR_CAL_INVALID_KEY_LENGTH_FOR_ALGORITHM,
    NVX_ERROR_CAL_UNKNOWN_OBJECT_IDENTIFIER,
    NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED,
    NVX_ERROR_CAL_MISMATCHED_DER_TYPE,
    NVX_ERROR_CAL_UNSUPPORTED_ALGORITHM,
    NVX_ERROR_CAL_BUFFER_TOO_LARGE_FOR_ALGORITHM,
    NVX_ERROR_CAL_INVALID_CIPHER_MATERIAL_SIZE_FOR_ALGORITHM,
    NVX_ERROR_CAL_DER_UNSUPPORTED_NEGATIVE_INT,
    NVX_ERROR_CAL_UNSUPPORTED_KEY_FORMAT,
    NVX_ERROR_CAL_CRYPTO_OPERATION_FAILED,
    NVX_ERROR_CAL_END_RANGE = NVX_ERROR_ENUM_END_RANGE(NVX_C_CAL_PACKAGE_ID)
};

enum nvx_cal_log_subject {
    NVX_LS_CAL_GENERAL = NVX_LOG_SUBJECT_BEGIN_RANGE(NVX_C_CAL_PACKAGE_ID),
    NVX_LS_CAL_ECC,
    NVX_LS_CAL_HASH,
    NVX_LS_CAL_HMAC,
    NVX_LS_CAL_DER,
    NVX_LS_CAL_LIBCRYPTO_RESOLVE,
    NVX_LS_CAL_RSA,
    NVX_LS_CAL_ED25519,
    NVX_LS_CAL_LAST = NVX_LOG_SUBJECT_END_RANGE(NVX_C_CAL_PACKAGE_ID)
};

/* Not counted: the first init acts, later ones do nothing; one clean-up undoes it. */
NVX_COMMON_API int nvx_cal_library_init(struct nvx_allocator *allocator);
NVX_COMMON_API void nvx_cal_library_clean_up(void);
/* Per-thread clean-up for threads that used the library; nothing to release here. */
NVX_COMMON_API void nvx_cal_thread_clean_up(void);

NVX_EXTERN_C_END

#endif
