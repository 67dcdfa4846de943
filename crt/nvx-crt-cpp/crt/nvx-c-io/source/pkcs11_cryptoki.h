/*
 * Declares the part of the PKCS#11 C interface through which a program talks to a cryptographic
 * token. A caller obtains a CK_FUNCTION_LIST from the module's C_GetFunctionList and reaches the
 * other operations through that table. Slots, sessions and objects are plain integer handles
 * issued by the module, while mechanisms and attributes carry their values as a pointer and a byte
 * length. The layouts are a binary contract with separately built modules, so field order, field
 * widths and the position of each table entry must not change.
 */
#ifndef NVX_IO_PKCS11_CRYPTOKI_H
#define NVX_IO_PKCS11_CRYPTOKI_H

/*
 * The Cryptoki (PKCS#11 v2.x) types, constants and function list that this library uses, declared for
 * the platform's native alignment and `unsigned long` as CK_ULONG, as modules on this platform expect.
 * Entries of the function list that are never called keep their place with a generic type.
 */

#include <stdint.h>

typedef unsigned char CK_BYTE;
typedef CK_BYTE CK_BBOOL;
typedef CK_BYTE CK_UTF8CHAR;
/* Its width follows the platform: 8 bytes on 64-bit Linux and macOS, 4 on 64-bit Windows. The
   handle and code types below are aliases of it, so the compiler does not notice a slot ID passed
   where a session handle belongs. */
typedef unsigned long CK_ULONG;
typedef CK_ULONG CK_RV;
typedef CK_ULONG CK_FLAGS;
typedef CK_ULONG CK_SLOT_ID;
typedef CK_ULONG CK_SESSION_HANDLE;
typedef CK_ULONG CK_OBJECT_HANDLE;
typedef CK_ULONG CK_OBJECT_CLASS;
typedef CK_ULONG CK_KEY_TYPE;
typedef CK_ULONG CK_ATTRIBUTE_TYPE;
typedef CK_ULONG CK_MECHANISM_TYPE;
typedef CK_ULONG CK_USER_TYPE;
typedef void *CK_VOID_PTR;

typedef struct CK_VERSION {
    CK_BYTE major;
    CK_BYTE minor;
} CK_VERSION;

/* The text fields are padded with blanks and carry no terminating NUL, so they must be read with
   an explicit width and not as C strings. */
typedef struct CK_INFO {
    CK_VERSION cryptokiVersion;
    CK_UTF8CHAR manufacturerID[32];
    CK_FLAGS flags;
    CK_UTF8CHAR libraryDescription[32];
    CK_VERSION libraryVersion;
} CK_INFO;

/* Filled by C_GetTokenInfo. The text fields follow the same blank-padded rule as in CK_INFO, and
   their widths differ: 32 bytes for label and manufacturer, 16 for model and serial number. */
typedef struct CK_TOKEN_INFO {
    CK_UTF8CHAR label[32];
    CK_UTF8CHAR manufacturerID[32];
    CK_UTF8CHAR model[16];
    CK_BYTE serialNumber[16];
    CK_FLAGS flags;
    CK_ULONG ulMaxSessionCount;
    CK_ULONG ulSessionCount;
    CK_ULONG ulMaxRwSessionCount;
    CK_ULONG ulRwSessionCount;
    CK_ULONG ulMaxPinLen;
    CK_ULONG ulMinPinLen;
    CK_ULONG ulTotalPublicMemory;
    CK_ULONG ulFreePublicMemory;
    CK_ULONG ulTotalPrivateMemory;
    CK_ULONG ulFreePrivateMemory;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
    CK_BYTE utcTime[16];
} CK_TOKEN_INFO;

/* Serves two directions. In a search template, pValue points at the value to match; in
   C_GetAttributeValue, it points at memory the module fills, and ulValueLen gives that memory's
   size in bytes. */
typedef struct CK_ATTRIBUTE {
    CK_ATTRIBUTE_TYPE type;
    CK_VOID_PTR pValue;
    CK_ULONG ulValueLen;
} CK_ATTRIBUTE;

typedef struct CK_MECHANISM {
    CK_MECHANISM_TYPE mechanism;
    CK_VOID_PTR pParameter;
    CK_ULONG ulParameterLen;
} CK_MECHANISM;

typedef CK_RV (*CK_CREATEMUTEX)(CK_VOID_PTR *mutex);
typedef CK_RV (*CK_DESTROYMUTEX)(CK_VOID_PTR mutex);
typedef CK_RV (*CK_LOCKMUTEX)(CK_VOID_PTR mutex);
typedef CK_RV (*CK_UNLOCKMUTEX)(CK_VOID_PTR mutex);

/* Passed to C_Initialize through its untyped argument, so the compiler does not check that the
   pointer handed over has this type. */
typedef struct CK_C_INITIALIZE_ARGS {
    CK_CREATEMUTEX CreateMutex;
    CK_DESTROYMUTEX DestroyMutex;
    CK_LOCKMUTEX LockMutex;
    CK_UNLOCKMUTEX UnlockMutex;
    CK_FLAGS flags;
    CK_VOID_PTR pReserved;
} CK_C_INITIALIZE_ARGS;

typedef CK_RV (*CK_NOTIFY)(CK_SESSION_HANDLE session, CK_ULONG event, CK_VOID_PTR application);
/* Has the size of a function pointer, which is enough to hold a place in the table. Before such an
   entry is called, its real signature has to be declared here. */
typedef CK_RV (*CK_UNUSED_FN)(void);

struct CK_FUNCTION_LIST;
typedef struct CK_FUNCTION_LIST CK_FUNCTION_LIST;
typedef CK_FUNCTION_LIST *CK_FUNCTION_LIST_PTR;
typedef CK_RV (*CK_C_GetFunctionList)(CK_FUNCTION_LIST_PTR *list);

/* The standard's order of entries, which modules fill by position. */
struct CK_FUNCTION_LIST {
    /* Comes before the function pointers, so it can be read and checked before one of them is
       called. */
    CK_VERSION version;
    CK_RV (*C_Initialize)(CK_VOID_PTR init_args);
    CK_RV (*C_Finalize)(CK_VOID_PTR reserved);
    CK_RV (*C_GetInfo)(CK_INFO *info);
    CK_C_GetFunctionList C_GetFunctionList;
    /* With a null slot_list it reports just the number of slots; with an array, count is the
       capacity on entry and the number written on return. */
    CK_RV (*C_GetSlotList)(CK_BBOOL token_present, CK_SLOT_ID *slot_list, CK_ULONG *count);
    CK_UNUSED_FN C_GetSlotInfo;
    CK_RV (*C_GetTokenInfo)(CK_SLOT_ID slot, CK_TOKEN_INFO *info);
    CK_UNUSED_FN C_GetMechanismList;
    CK_UNUSED_FN C_GetMechanismInfo;
    CK_UNUSED_FN C_InitToken;
    CK_UNUSED_FN C_InitPIN;
    CK_UNUSED_FN C_SetPIN;
    CK_RV (*C_OpenSession)(
        CK_SLOT_ID slot,
        CK_FLAGS flags,
        CK_VOID_PTR application,
        CK_NOTIFY notify,
        CK_SESSION_HANDLE *session);
    CK_RV (*C_CloseSession)(CK_SESSION_HANDLE session);
    CK_UNUSED_FN C_CloseAllSessions;
    CK_UNUSED_FN C_GetSessionInfo;
    CK_UNUSED_FN C_GetOperationState;
    CK_UNUSED_FN C_SetOperationState;
    CK_RV (*C_Login)(CK_SESSION_HANDLE session, CK_USER_TYPE user_type, CK_UTF8CHAR *pin, CK_ULONG pin_len);
    CK_UNUSED_FN C_Logout;
    CK_UNUSED_FN C_CreateObject;
    CK_UNUSED_FN C_CopyObject;
    CK_UNUSED_FN C_DestroyObject;
    CK_UNUSED_FN C_GetObjectSize;
    CK_RV (*C_GetAttributeValue)(
        CK_SESSION_HANDLE session,
        CK_OBJECT_HANDLE object,
        CK_ATTRIBUTE *attributes,
        CK_ULONG count);
    CK_UNUSED_FN C_SetAttributeValue;
    CK_RV (*C_FindObjectsInit)(CK_SESSION_HANDLE session, CK_ATTRIBUTE *attributes, CK_ULONG count);
    CK_RV (*C_FindObjects)(
        CK_SESSION_HANDLE session,
        CK_OBJECT_HANDLE *objects,
        CK_ULONG max_count,
        CK_ULONG *count);
    CK_RV (*C_FindObjectsFinal)(CK_SESSION_HANDLE session);
    CK_UNUSED_FN C_EncryptInit;
    CK_UNUSED_FN C_Encrypt;
    CK_UNUSED_FN C_EncryptUpdate;
    CK_UNUSED_FN C_EncryptFinal;
    CK_RV (*C_DecryptInit)(CK_SESSION_HANDLE session, CK_MECHANISM *mechanism, CK_OBJECT_HANDLE key);
    /* As with C_Sign below, a null output buffer asks for the needed length and leaves the
       operation active, so the same call can then be repeated with a real buffer. */
    CK_RV (*C_Decrypt)(
        CK_SESSION_HANDLE session,
        CK_BYTE *encrypted,
        CK_ULONG encrypted_len,
        CK_BYTE *data,
        CK_ULONG *data_len);
    CK_UNUSED_FN C_DecryptUpdate;
    CK_UNUSED_FN C_DecryptFinal;
    CK_UNUSED_FN C_DigestInit;
    CK_UNUSED_FN C_Digest;
    CK_UNUSED_FN C_DigestUpdate;
    CK_UNUSED_FN C_DigestKey;
    CK_UNUSED_FN C_DigestFinal;
    CK_RV (*C_SignInit)(CK_SESSION_HANDLE session, CK_MECHANISM *mechanism, CK_OBJECT_HANDLE key);
    CK_RV (*C_Sign)(
        CK_SESSION_HANDLE session,
        CK_BYTE *data,
        CK_ULONG data_len,
        CK_BYTE *signature,
        CK_ULONG *signature_len);
    CK_UNUSED_FN C_SignUpdate;
    CK_UNUSED_FN C_SignFinal;
    CK_UNUSED_FN C_SignRecoverInit;
    CK_UNUSED_FN C_SignRecover;
    CK_UNUSED_FN C_VerifyInit;
    CK_UNUSED_FN C_Verify;
    CK_UNUSED_FN C_VerifyUpdate;
    CK_UNUSED_FN C_VerifyFinal;
    CK_UNUSED_FN C_VerifyRecoverInit;
    CK_UNUSED_FN C_VerifyRecover;
    CK_UNUSED_FN C_DigestEncryptUpdate;
    CK_UNUSED_FN C_DecryptDigestUpdate;
    CK_UNUSED_FN C_SignEncryptUpdate;
    CK_UNUSED_FN C_DecryptVerifyUpdate;
    CK_UNUSED_FN C_GenerateKey;
    CK_UNUSED_FN C_GenerateKeyPair;
    CK_UNUSED_FN C_WrapKey;
    CK_UNUSED_FN C_UnwrapKey;
    CK_UNUSED_FN C_DeriveKey;
    CK_UNUSED_FN C_SeedRandom;
    CK_UNUSED_FN C_GenerateRandom;
    CK_UNUSED_FN C_GetFunctionStatus;
    CK_UNUSED_FN C_CancelFunction;
    CK_UNUSED_FN C_WaitForSlotEvent;
};

#define CKR_OK 0x0UL
#define CKR_GENERAL_ERROR 0x5UL
#define CKR_USER_ALREADY_LOGGED_IN 0x100UL
#define CKR_CRYPTOKI_ALREADY_INITIALIZED 0x191UL

/* Flag values are single bits to be combined with OR, unlike the CKR_, CKA_, CKK_ and CKM_ values,
   which are compared whole. */
#define CKF_OS_LOCKING_OK 0x2UL
#define CKF_SERIAL_SESSION 0x4UL
#define CKU_USER 1UL

#define CKA_CLASS 0x0UL
#define CKA_LABEL 0x3UL
#define CKA_KEY_TYPE 0x100UL
#define CKO_PRIVATE_KEY 0x3UL

#define CKK_RSA 0x0UL
#define CKK_EC 0x3UL

#define CKM_RSA_PKCS 0x1UL
#define CKM_ECDSA 0x1041UL

#endif
