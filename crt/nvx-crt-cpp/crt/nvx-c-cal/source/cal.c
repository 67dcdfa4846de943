/*
 * Sets up and tears down the library's process-wide state, which consists of the error texts and
 * log subjects it registers with the common library. Initialisation brings up the common library
 * first, because the registrations go into it, and clean-up runs the same steps backwards. A
 * single flag makes repeated calls of either function harmless in sequence, but it does not count
 * them.
 */
#include <nvx/cal/cal.h>

#include <nvx/common/error.h>
#include <nvx/common/logging.h>

/* Tags each entry with the library name, so that the table below gives only a code and its text. */
#define NVX_DEFINE_ERROR_INFO_CAL(CODE, STR) NVX_DEFINE_ERROR_INFO(CODE, STR, "nvx-c-cal")

/* Codes raised elsewhere in the library get their readable text from here; a new code needs an
   entry of its own. */
static struct nvx_error_info s_errors[] = {
    NVX_DEFINE_ERROR_INFO_CAL(NVX_ERROR_CAL_SIGNATURE_VALIDATION_FAILED, "Verify on a cryptographic signature failed."),
    NVX_DEFINE_ERROR_INFO_CAL(
        NVX_ERROR_CAL_MISSING_REQUIRED_KEY_COMPONENT,
        "An attempt was made to perform an Asymmetric cryptographic operation with the wrong key component. For "
        "example, attempt to verify a signature with a private key or sign a message with a public key."),
    NVX_DEFINE_ERROR_INFO_CAL(
        NVX_ERROR_CAL_INVALID_KEY_LENGTH_FOR_ALGORITHM,
        "A key length was used for an algorithm that needs a different key length."),
    NVX_DEFINE_ERROR_INFO_CAL(
        NVX_ERROR_CAL_UNKNOWN_OBJECT_IDENTIFIER,
        "An ASN.1 OID was encountered that wasn't expected or understood. Most likely, an unsupported algorithm was "
        "encountered."),
    NVX_DEFINE_ERROR_INFO_CAL(
        NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED,
        "An ASN.1 DER decoding operation failed on malformed input."),
    NVX_DEFINE_ERROR_INFO_CAL(
        NVX_ERROR_CAL_MISMATCHED_DER_TYPE,
        "An invalid DER type was requested during encoding/decoding."),
    NVX_DEFINE_ERROR_INFO_CAL(
        NVX_ERROR_CAL_UNSUPPORTED_ALGORITHM,
        "The specified algorithm is unsupported on this platform."),
    NVX_DEFINE_ERROR_INFO_CAL(
        NVX_ERROR_CAL_BUFFER_TOO_LARGE_FOR_ALGORITHM,
        "The input passed to a cipher algorithm was too large for that algorithm. Consider breaking the input into "
        "smaller chunks."),
    NVX_DEFINE_ERROR_INFO_CAL(
        NVX_ERROR_CAL_INVALID_CIPHER_MATERIAL_SIZE_FOR_ALGORITHM,
        "A cipher material such as an initialization vector or tag was an incorrect size for the selected algorithm."),
    NVX_DEFINE_ERROR_INFO_CAL(
        NVX_ERROR_CAL_DER_UNSUPPORTED_NEGATIVE_INT,
        "DER decoder does not support negative integers."),
    NVX_DEFINE_ERROR_INFO_CAL(NVX_ERROR_CAL_UNSUPPORTED_KEY_FORMAT, "Key format is not supported."),
    NVX_DEFINE_ERROR_INFO_CAL(
        NVX_ERROR_CAL_CRYPTO_OPERATION_FAILED,
        "Unknown error when calling underlying Crypto library."),
};

/* Static storage keeps the list and its table valid for as long as they are registered, and the
   count follows the table's size by itself. */
static struct nvx_error_info_list s_error_list = {
    .error_list = s_errors,
    .count = sizeof(s_errors) / sizeof(s_errors[0]),
};

/* Pairs each log subject id with the short name and description that the logging code can show for
   it. */
static struct nvx_log_subject_info s_subjects[] = {
    DEFINE_LOG_SUBJECT_INFO(
        NVX_LS_CAL_GENERAL,
        "nvx-c-cal",
        "Subject for Cal logging that doesn't belong to any particular category"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_CAL_ECC, "ecc", "Subject for elliptic curve cryptography specific logging."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_CAL_HASH, "hash", "Subject for hashing specific logging."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_CAL_HMAC, "hmac", "Subject for hmac specific logging."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_CAL_DER, "der", "Subject for der specific logging."),
    DEFINE_LOG_SUBJECT_INFO(
        NVX_LS_CAL_LIBCRYPTO_RESOLVE,
        "libcrypto_resolve",
        "Subject for libcrypto symbol resolution logging."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_CAL_RSA, "rsa", "Subject for rsa cryptography specific logging."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_CAL_ED25519, "ed25519", "Subject for ed25519 cryptography specific logging."),
};

static struct nvx_log_subject_info_list s_subject_list = {
    .subject_list = s_subjects,
    .count = sizeof(s_subjects) / sizeof(s_subjects[0]),
};

/* A flag and not a count: after two initialisations, the first clean-up already undoes everything
   and the second does nothing. Callers must not run the two functions at the same time. */
static bool s_cal_library_initialized = false;

int nvx_cal_library_init(struct nvx_allocator *allocator) {
    if (s_cal_library_initialized) {
        return NVX_OP_SUCCESS;
    }
    /* On failure nothing has been registered and the flag is still false, so a later call can try
       again from the start. */
    if (nvx_common_library_init(allocator)) {
        return NVX_OP_ERR;
    }
    nvx_register_error_info(&s_error_list);
    nvx_register_log_subject_info_list(&s_subject_list);
    /* The platform crypto needs no set-up of its own. */
    s_cal_library_initialized = true;
    return NVX_OP_SUCCESS;
}

void nvx_cal_library_clean_up(void) {
    if (!s_cal_library_initialized) {
        return;
    }
    /* The tables are withdrawn before the common library goes down, since the unregister calls
       belong to it. The cleared flag lets a later initialisation register them anew. */
    s_cal_library_initialized = false;
    nvx_unregister_log_subject_info_list(&s_subject_list);
    nvx_unregister_error_info(&s_error_list);
    nvx_common_library_clean_up();
}

/* Empty because the code here keeps no per-thread state. */
void nvx_cal_thread_clean_up(void) {}
