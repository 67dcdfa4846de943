/*
 * A minimal Cryptoki module for the loader's tests: the version it reports, what C_Initialize answers
 * and how often C_Finalize ran are set and read through fake_cryptoki_* functions.
 */
#include "../../../crt/nvx-crt-cpp/crt/nvx-c-io/source/pkcs11_cryptoki.h"

#include <string.h>

static CK_FUNCTION_LIST s_list;
static CK_RV s_initialize_result = CKR_OK;
static int s_finalize_calls = 0;

static CK_RV s_initialize(CK_VOID_PTR args) {
    (void)args;
    return s_initialize_result;
}

static CK_RV s_finalize(CK_VOID_PTR reserved) {
    (void)reserved;
    s_finalize_calls++;
    return CKR_OK;
}

static CK_RV s_get_info(CK_INFO *info) {
    memset(info, ' ', sizeof(*info));
    info->cryptokiVersion = s_list.version;
    memcpy(info->manufacturerID, "Fake", 4);
    info->flags = 0;
    memcpy(info->libraryDescription, "Fake module", 11);
    info->libraryVersion.major = 1;
    info->libraryVersion.minor = 0;
    return CKR_OK;
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR *list) {
    s_list.C_Initialize = s_initialize;
    s_list.C_Finalize = s_finalize;
    s_list.C_GetInfo = s_get_info;
    s_list.C_GetFunctionList = C_GetFunctionList;
    *list = &s_list;
    return CKR_OK;
}

void fake_cryptoki_set(unsigned char major, unsigned char minor, unsigned long initialize_result) {
    s_list.version.major = major;
    s_list.version.minor = minor;
    s_initialize_result = initialize_result;
    s_finalize_calls = 0;
}

int fake_cryptoki_finalize_calls(void) {
    return s_finalize_calls;
}
