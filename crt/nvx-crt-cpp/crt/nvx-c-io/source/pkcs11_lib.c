/*
 * A PKCS#11 (Cryptoki) module loaded at run time, and the calls that TLS client authentication
 * needs from it: token choice, sessions, login, the private-key search, RSA decryption and RSA or
 * ECDSA signing in the encodings TLS expects.
 */
#include <nvx/io/pkcs11.h>

#include <nvx/common/logging.h>
#include <nvx/common/mutex.h>
#include <nvx/common/ref_count.h>
#include <nvx/io/shared_library.h>

#include "pkcs11_cryptoki.h"

#include <string.h>

/* One loaded module, shared by reference count. The struct is allocated zeroed, so a partly built
   object can go through the normal destroy path. */
struct nvx_pkcs11_lib {
    struct nvx_ref_count ref_count;
    struct nvx_allocator *allocator;
    struct nvx_shared_library shared_lib;
    /* Points into memory owned by the module, so it is valid only while shared_lib stays loaded. */
    CK_FUNCTION_LIST_PTR function_list;
    /* Set when this object initialized the module under the strict behavior. It stays false
       otherwise, so that destroying the object does not shut the module down for other users in
       the process. */
    bool finalize_on_clean_up;
};

/* One row of the return-code table. The rows are positional initializers, so the field order here
   must match the order used in the included table. */
struct ckr_entry {
    CK_RV rv;
    const char *name;
    int error;
};

static const struct ckr_entry s_ckr_table[] = {
#include "pkcs11_ckr_table.inc"
};

/* Linear scan in which the first matching row wins. NULL means the code is not in the table, as
   can happen with vendor-defined codes, and both callers supply their own fallback for it. */
static const struct ckr_entry *s_find_ckr(CK_RV rv) {
    for (size_t i = 0; i < sizeof(s_ckr_table) / sizeof(s_ckr_table[0]); ++i) {
        if (s_ckr_table[i].rv == rv) {
            return &s_ckr_table[i];
        }
    }
    return NULL;
}

const char *nvx_pkcs11_ckr_str(unsigned long rv) {
    /* Success is answered before the table is searched, so its name does not depend on a row being
       there. */
    if (rv == CKR_OK) {
        return "CKR_OK";
    }
    const struct ckr_entry *entry = s_find_ckr(rv);
    return entry ? entry->name : "<UNKNOWN RETURN VALUE>";
}

/* Meant for failures: callers test for CKR_OK first. A code without a row still becomes a definite
   error, so an unfamiliar module failure is not lost. */
static int s_ck_to_nvx_error(CK_RV rv) {
    const struct ckr_entry *entry = s_find_ckr(rv);
    return entry ? entry->error : NVX_ERROR_PKCS11_UNKNOWN_CRYPTOKI_RETURN_VALUE;
}

/* Gives key types a name for log messages. The known numbers form two runs, 0 to 5 and 16 to 50,
   and each has its own array, so a new name must be added at the position of its number. */
static const char *s_ckk_str(CK_KEY_TYPE key_type) {
    static const char *low[] = {"CKK_RSA", "CKK_DSA", "CKK_DH", "CKK_EC", "CKK_X9_42_DH", "CKK_KEA"};
    static const char *high[] = {
        "CKK_GENERIC_SECRET", "CKK_RC2",         "CKK_RC4",        "CKK_DES",         "CKK_DES2",
        "CKK_DES3",           "CKK_CAST",        "CKK_CAST3",      "CKK_CAST128",     "CKK_RC5",
        "CKK_IDEA",           "CKK_SKIPJACK",    "CKK_BATON",      "CKK_JUNIPER",     "CKK_CDMF",
        "CKK_AES",            "CKK_BLOWFISH",    "CKK_TWOFISH",    "CKK_SECURID",     "CKK_HOTP",
        "CKK_ACTI",           "CKK_CAMELLIA",    "CKK_ARIA",       "CKK_MD5_HMAC",    "CKK_SHA_1_HMAC",
        "CKK_RIPEMD128_HMAC", "CKK_RIPEMD160_HMAC", "CKK_SHA256_HMAC", "CKK_SHA384_HMAC", "CKK_SHA512_HMAC",
        "CKK_SHA224_HMAC",    "CKK_SEED",        "CKK_GOSTR3410",  "CKK_GOSTR3411",   "CKK_GOST28147",
    };
    if (key_type <= 5) {
        return low[key_type];
    }
    /* The second array starts at type 16. Type 31, for instance, reads index 15, which is CKK_AES,
       and type 50 reads index 34, the last entry. Widening the range without adding names would
       read past the array. */
    if (key_type >= 16 && key_type <= 50) {
        return high[key_type - 16];
    }
    return "<UNKNOWN KEY TYPE>";
}

/* Logs the failed module call, raises the mapped library error and hands back the result of
   raising it, so callers can fail with a single return statement. It suits calls that have no
   session. */
static int s_raise_ck_error(const struct nvx_pkcs11_lib *lib, const char *fn_name, CK_RV rv) {
    int error = s_ck_to_nvx_error(rv);
    NVX_LOGF_ERROR(
        NVX_LS_IO_PKCS11,
        "id=%p: %s() failed. PKCS#11 error: %s (0x%08lX). NVX error: %s",
        (void *)lib,
        fn_name,
        nvx_pkcs11_ckr_str(rv),
        rv,
        nvx_error_name(error));
    return nvx_raise_error(error);
}

/* Same as s_raise_ck_error, with the session handle added to the message so that failures on
   concurrent sessions can be told apart. */
static int s_raise_ck_session_error(
    const struct nvx_pkcs11_lib *lib,
    const char *fn_name,
    CK_SESSION_HANDLE session,
    CK_RV rv) {
    int error = s_ck_to_nvx_error(rv);
    NVX_LOGF_ERROR(
        NVX_LS_IO_PKCS11,
        "id=%p session=%lu: %s() failed. PKCS#11 error: %s (0x%08lX). NVX error: %s",
        (void *)lib,
        session,
        fn_name,
        nvx_pkcs11_ckr_str(rv),
        rv,
        nvx_error_name(error));
    return nvx_raise_error(error);
}

/* Length of a fixed-width Cryptoki text field without its trailing blanks. */
static int s_trimmed_len(const CK_UTF8CHAR *text, size_t width) {
    /* Counts back from the end, so blanks inside the text are kept. A 32-byte field holding "my
       key" and 26 blanks gives 6, and an all-blank field gives 0. The int result fits the
       precision argument of "%.*s", which is how these unterminated fields are printed. */
    while (width > 0 && text[width - 1] == ' ') {
        --width;
    }
    return (int)width;
}

/* ---- mutex callbacks handed to the module ---- */

static CK_RV s_pkcs11_create_mutex(CK_VOID_PTR *mutex_out) {
    /* The callback receives no context argument, so it cannot reach the library object's
       allocator. It uses the default allocator, and s_pkcs11_destroy_mutex must release with the
       same one. */
    if (mutex_out == NULL) {
        return CKR_GENERAL_ERROR;
    }
    struct nvx_allocator *allocator = nvx_default_allocator();
    struct nvx_mutex *mutex = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_mutex));
    if (!mutex) {
        *mutex_out = NULL;
        return 0x2; /* CKR_HOST_MEMORY */
    }
    /* If initialization fails, the memory is released and the output set to NULL, so the module is
       not left holding a pointer to a mutex that was never set up. */
    if (nvx_mutex_init(mutex)) {
        NVX_LOGF_ERROR(NVX_LS_IO_PKCS11, "PKCS#11 CreateMutex() failed, error %s", nvx_error_name(nvx_last_error()));
        nvx_mem_release(allocator, mutex);
        *mutex_out = NULL;
        return CKR_GENERAL_ERROR;
    }
    *mutex_out = mutex;
    return CKR_OK;
}

static CK_RV s_pkcs11_destroy_mutex(CK_VOID_PTR mutex_ptr) {
    if (mutex_ptr == NULL) {
        return CKR_GENERAL_ERROR;
    }
    /* Clean-up has to come before the release, because it works on the memory that the release
       gives back. */
    nvx_mutex_clean_up(mutex_ptr);
    nvx_mem_release(nvx_default_allocator(), mutex_ptr);
    return CKR_OK;
}

static CK_RV s_pkcs11_lock_mutex(CK_VOID_PTR mutex_ptr) {
    if (mutex_ptr == NULL) {
        return CKR_GENERAL_ERROR;
    }
    /* Library errors mean nothing to the module, so the detail goes to the log and the module
       receives a generic Cryptoki code. */
    if (nvx_mutex_lock(mutex_ptr)) {
        NVX_LOGF_ERROR(NVX_LS_IO_PKCS11, "PKCS#11 LockMutex() failed, error %s", nvx_error_name(nvx_last_error()));
        return CKR_GENERAL_ERROR;
    }
    return CKR_OK;
}

static CK_RV s_pkcs11_unlock_mutex(CK_VOID_PTR mutex_ptr) {
    if (mutex_ptr == NULL) {
        return CKR_GENERAL_ERROR;
    }
    if (nvx_mutex_unlock(mutex_ptr)) {
        NVX_LOGF_ERROR(NVX_LS_IO_PKCS11, "PKCS#11 UnlockMutex() failed, error %s", nvx_error_name(nvx_last_error()));
        return CKR_GENERAL_ERROR;
    }
    return CKR_OK;
}

/* ---- loading ---- */

static void s_pkcs11_lib_destroy(void *user_data) {
    /* Runs when the last reference is released, and also when loading fails partway. In the second
       case the zeroed finalize flag keeps it from touching a function list that may not have been
       obtained. */
    struct nvx_pkcs11_lib *lib = user_data;
    NVX_LOGF_DEBUG(
        NVX_LS_IO_PKCS11, "id=%p: Unloading PKCS#11. C_Finalize:%s", (void *)lib,
        lib->finalize_on_clean_up ? "yes" : "omit");
    if (lib->finalize_on_clean_up) {
        /* Must happen before the shared library is unloaded, since C_Finalize is code inside it. A
           failure is logged and raised, but clean-up carries on because a destructor has no way to
           report it. */
        CK_RV rv = lib->function_list->C_Finalize(NULL);
        if (rv != CKR_OK) {
            s_raise_ck_error(lib, "C_Finalize", rv);
        }
    }
    nvx_shared_library_clean_up(&lib->shared_lib);
    nvx_mem_release(lib->allocator, lib);
}

/* Loads the module, fetches its function table, checks the version, initializes it if asked and
   reads its description. On success the caller holds one reference and must give it back with
   nvx_pkcs11_lib_release. On failure it returns NULL with the error of the step that failed. */
struct nvx_pkcs11_lib *nvx_pkcs11_lib_new(
    struct nvx_allocator *allocator,
    const struct nvx_pkcs11_lib_options *options) {
    /* The cast to unsigned turns a negative value into a very large one, so one comparison rejects
       values on both sides of the valid range. */
    if ((unsigned)options->initialize_finalize_behavior > NVX_PKCS11_LIB_STRICT_INITIALIZE_FINALIZE) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_PKCS11, "Invalid PKCS#11 behavior arg: %d", (int)options->initialize_finalize_behavior);
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_pkcs11_lib *lib = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_pkcs11_lib));
    if (!lib) {
        return NULL;
    }
    /* From here on, a failure can be undone by releasing the reference, which the error label
       relies on. The allocator must be stored as well before the first jump there, because destroy
       frees the object with it. */
    nvx_ref_count_init(&lib->ref_count, lib, s_pkcs11_lib_destroy);
    lib->allocator = allocator;

    /* Remains NULL when no file name is given, which selects the symbols already present in the
       main program, as with a statically linked module. */
    struct nvx_string *filename = NULL;
    if (options->filename.ptr != NULL && options->filename.len > 0) {
        filename = nvx_string_new_from_cursor(allocator, &options->filename);
        if (!filename) {
            /* Never fall back to the main program's symbols in place of the named library. */
            nvx_mem_release(allocator, lib);
            return NULL;
        }
    }
    const bool omit = options->initialize_finalize_behavior == NVX_PKCS11_LIB_OMIT_INITIALIZE;
    NVX_LOGF_DEBUG(
        NVX_LS_IO_PKCS11, "Loading PKCS#11. file:'%s' C_Initialize:%s",
        filename ? nvx_string_c_str(filename) : "<MAIN PROGRAM>", omit ? "omit" : "yes");

    if (nvx_shared_library_init(&lib->shared_lib, filename ? nvx_string_c_str(filename) : NULL)) {
        goto error;
    }
    CK_C_GetFunctionList get_function_list = NULL;
    /* The one function looked up by symbol name. The others are reached through the table it
       returns. */
    if (nvx_shared_library_find_function(
            &lib->shared_lib, "C_GetFunctionList", (nvx_generic_function *)&get_function_list)) {
        goto error;
    }
    CK_RV rv = get_function_list(&lib->function_list);
    /* A module that reports success but leaves the list NULL is treated as failed.
       CKR_GENERAL_ERROR stands in for its code in that case, because raising CKR_OK would make no
       sense as an error. */
    if (rv != CKR_OK || lib->function_list == NULL) {
        s_raise_ck_error(lib, "C_GetFunctionList", rv != CKR_OK ? rv : CKR_GENERAL_ERROR);
        goto error;
    }
    /* Checked before C_Initialize, so an incompatible module is turned away without being started.
       The major number must be exactly 2 and the minor at least 20: 2.20 and 2.40 pass, while 2.11
       and 3.0 are refused. */
    CK_VERSION version = lib->function_list->version;
    if (version.major != 2 || version.minor < 20) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_PKCS11,
            "id=%p: Library implements PKCS#11 version %hhu.%hhu but %d.%d compatibility is required",
            (void *)lib,
            version.major,
            version.minor,
            2,
            20);
        nvx_raise_error(NVX_ERROR_PKCS11_VERSION_UNSUPPORTED);
        goto error;
    }

    const char *initialize_str = "omit";
    if (!omit) {
        /* Supplying the callbacks together with CKF_OS_LOCKING_OK tells the module that several
           threads may call it, and lets it choose between native locks and these functions. */
        CK_C_INITIALIZE_ARGS init_args = {
            .CreateMutex = s_pkcs11_create_mutex,
            .DestroyMutex = s_pkcs11_destroy_mutex,
            .LockMutex = s_pkcs11_lock_mutex,
            .UnlockMutex = s_pkcs11_unlock_mutex,
            .flags = CKF_OS_LOCKING_OK,
            .pReserved = NULL,
        };
        rv = lib->function_list->C_Initialize(&init_args);
        if (rv == CKR_OK) {
            initialize_str = "CKR_OK";
            /* Strict behavior pairs a successful C_Initialize with a C_Finalize. Under the default
               behavior the module is left initialized, since other code in the process may have
               come to depend on it. */
            if (options->initialize_finalize_behavior == NVX_PKCS11_LIB_STRICT_INITIALIZE_FINALIZE) {
                lib->finalize_on_clean_up = true;
            }
        } else if (
            rv == CKR_CRYPTOKI_ALREADY_INITIALIZED &&
            options->initialize_finalize_behavior == NVX_PKCS11_LIB_DEFAULT_BEHAVIOR) {
            /* Someone else in the process initialized the module first. The default behavior
               accepts that and goes on; the strict one takes the branch below and fails, because
               it could not claim the right to finalize. */
            initialize_str = "CKR_CRYPTOKI_ALREADY_INITIALIZED";
        } else {
            s_raise_ck_error(lib, "C_Initialize", rv);
            goto error;
        }
    }

    /* Besides supplying the log line, this call proves that the module is usable. With
       initialization omitted, it is where a module that nobody has initialized shows up, since the
       standard makes C_GetInfo fail in that state. */
    CK_INFO info;
    memset(&info, 0, sizeof(info));
    rv = lib->function_list->C_GetInfo(&info);
    if (rv != CKR_OK) {
        s_raise_ck_error(lib, "C_GetInfo", rv);
        goto error;
    }
    NVX_LOGF_INFO(
        NVX_LS_IO_PKCS11,
        "id=%p: PKCS#11 loaded. file:'%s' cryptokiVersion:%hhu.%hhu manufacturerID:'%.*s' flags:0x%08lX "
        "libraryDescription:'%.*s' libraryVersion:%hhu.%hhu C_Initialize:%s",
        (void *)lib,
        filename ? nvx_string_c_str(filename) : "<MAIN PROGRAM>",
        info.cryptokiVersion.major,
        info.cryptokiVersion.minor,
        s_trimmed_len(info.manufacturerID, sizeof(info.manufacturerID)),
        (const char *)info.manufacturerID,
        info.flags,
        s_trimmed_len(info.libraryDescription, sizeof(info.libraryDescription)),
        (const char *)info.libraryDescription,
        info.libraryVersion.major,
        info.libraryVersion.minor,
        initialize_str);
    nvx_string_destroy(filename);
    return lib;

/* Shared exit for failures after the object exists. The file name is used in the message before it
   is destroyed. */
error:
    NVX_LOGF_ERROR(
        NVX_LS_IO_PKCS11, "id=%p: Failed to initialize PKCS#11 library from '%s'", (void *)lib,
        filename ? nvx_string_c_str(filename) : "<MAIN_PROGRAM>");
    nvx_string_destroy(filename);
    /* Saved before the release, because destroying the object may call C_Finalize and raise an
       error of its own. Raising the saved value again afterwards lets the caller see the original
       cause. */
    int error = nvx_last_error();
    nvx_pkcs11_lib_release(lib);
    nvx_raise_error(error);
    return NULL;
}

/* Returns its argument so that taking a reference and storing it can be one expression. NULL
   passes through unchanged. */
struct nvx_pkcs11_lib *nvx_pkcs11_lib_acquire(struct nvx_pkcs11_lib *pkcs11_lib) {
    if (pkcs11_lib) {
        nvx_ref_count_acquire(&pkcs11_lib->ref_count);
    }
    return pkcs11_lib;
}

/* NULL is accepted and ignored. Dropping the last reference runs s_pkcs11_lib_destroy, so sessions
   opened through this object should be closed beforehand. */
void nvx_pkcs11_lib_release(struct nvx_pkcs11_lib *pkcs11_lib) {
    if (pkcs11_lib) {
        nvx_ref_count_release(&pkcs11_lib->ref_count);
    }
}

/* The table belongs to the module and is not to be freed. Callers must hold a reference to the
   library for as long as they use it. */
struct CK_FUNCTION_LIST *nvx_pkcs11_lib_get_function_list(struct nvx_pkcs11_lib *pkcs11_lib) {
    return pkcs11_lib->function_list;
}

/* ---- tokens, sessions, login ---- */

int nvx_pkcs11_lib_find_slot_with_token(
    struct nvx_pkcs11_lib *lib,
    const uint64_t *match_slot_id,
    const struct nvx_string *match_token_label,
    unsigned long *out_slot_id) {
    /* Picks the single token that meets the given criteria, where a NULL criterion matches
       everything. The slot list is read in two steps: this first call asks for the count, and a
       second one fills an array of that size. The argument 1 limits both to slots that have a
       token present. */
    CK_ULONG num_slots = 0;
    CK_RV rv = lib->function_list->C_GetSlotList(1, NULL, &num_slots);
    if (rv != CKR_OK) {
        return s_raise_ck_error(lib, "C_GetSlotList", rv);
    }
    if (num_slots == 0) {
        NVX_LOGF_ERROR(NVX_LS_IO_PKCS11, "id=%p: No PKCS#11 tokens present in any slot", (void *)lib);
        return nvx_raise_error(NVX_ERROR_PKCS11_TOKEN_NOT_FOUND);
    }
    NVX_LOGF_TRACE(NVX_LS_IO_PKCS11, "id=%p: Found %lu slots with tokens. Picking one...", (void *)lib, num_slots);
    CK_SLOT_ID *slots = nvx_mem_calloc(lib->allocator, num_slots, sizeof(CK_SLOT_ID));
    if (!slots) {
        return NVX_OP_ERR;
    }
    /* On return num_slots holds the number of entries actually written, which may be lower than
       before if a token was removed between the calls. The loop below therefore uses the updated
       value. */
    rv = lib->function_list->C_GetSlotList(1, slots, &num_slots);
    if (rv != CKR_OK) {
        nvx_mem_release(lib->allocator, slots);
        return s_raise_ck_error(lib, "C_GetSlotList", rv);
    }

    bool found = false;
    CK_SLOT_ID chosen = 0;
    CK_TOKEN_INFO chosen_info;
    memset(&chosen_info, 0, sizeof(chosen_info));
    int result = NVX_OP_SUCCESS;
    for (CK_ULONG i = 0; i < num_slots; ++i) {
        CK_SLOT_ID slot = slots[i];
        /* Widened to 64 bits for the comparison, since CK_ULONG may have 32. Cutting the requested
           ID down instead could make a large value match the wrong slot. Testing the slot first
           also avoids querying tokens that are ruled out anyway. */
        if (match_slot_id && (uint64_t)slot != *match_slot_id) {
            NVX_LOGF_TRACE(
                NVX_LS_IO_PKCS11, "id=%p: Ignoring PKCS#11 token because slot %lu doesn't match %llu", (void *)lib,
                slot, (unsigned long long)*match_slot_id);
            continue;
        }
        CK_TOKEN_INFO info;
        memset(&info, 0, sizeof(info));
        rv = lib->function_list->C_GetTokenInfo(slot, &info);
        /* A token that cannot be read ends the whole search rather than being skipped, because it
           might have been the match or a second match. */
        if (rv != CKR_OK) {
            result = s_raise_ck_error(lib, "C_GetTokenInfo", rv);
            goto done;
        }
        if (match_token_label) {
            int label_len = s_trimmed_len(info.label, sizeof(info.label));
            /* The whole label must match, not just a prefix: with "key" wanted, a token labelled
               "key2" fails on length. Trailing blanks are trimmed from the token's side alone, so
               a wanted label that ends in a blank cannot match. */
            if ((size_t)label_len != match_token_label->len ||
                memcmp(info.label, nvx_string_bytes(match_token_label), (size_t)label_len) != 0) {
                NVX_LOGF_TRACE(
                    NVX_LS_IO_PKCS11, "id=%p: Ignoring PKCS#11 token in slot %lu because label '%.*s' doesn't match '%s'",
                    (void *)lib, slot, label_len, (const char *)info.label, nvx_string_c_str(match_token_label));
                continue;
            }
        }
        /* The loop goes on after the first match in order to find a second one. With two tokens
           present and no criteria given, the call fails here instead of depending on the order in
           which the module lists its slots. */
        if (found) {
            NVX_LOGF_ERROR(
                NVX_LS_IO_PKCS11, "id=%p: Failed to choose PKCS#11 token, multiple tokens match search criteria",
                (void *)lib);
            result = nvx_raise_error(NVX_ERROR_PKCS11_TOKEN_NOT_FOUND);
            goto done;
        }
        found = true;
        chosen = slot;
        chosen_info = info;
    }
    if (!found) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_PKCS11, "id=%p: Failed to find PKCS#11 token which matches search criteria", (void *)lib);
        result = nvx_raise_error(NVX_ERROR_PKCS11_TOKEN_NOT_FOUND);
        goto done;
    }
    NVX_LOGF_DEBUG(
        NVX_LS_IO_PKCS11,
        "id=%p: Selected PKCS#11 token. slot:%lu label:'%.*s' manufacturerID:'%.*s' model:'%.*s' serialNumber:'%.*s' "
        "flags:0x%08lX sessionCount:%lu/%lu rwSessionCount:%lu/%lu freePublicMemory:%lu/%lu "
        "freePrivateMemory:%lu/%lu hardwareVersion:%hhu.%hhu firmwareVersion:%hhu.%hhu",
        (void *)lib, chosen, s_trimmed_len(chosen_info.label, 32), (const char *)chosen_info.label,
        s_trimmed_len(chosen_info.manufacturerID, 32), (const char *)chosen_info.manufacturerID,
        s_trimmed_len(chosen_info.model, 16), (const char *)chosen_info.model,
        s_trimmed_len(chosen_info.serialNumber, 16), (const char *)chosen_info.serialNumber, chosen_info.flags,
        chosen_info.ulSessionCount, chosen_info.ulMaxSessionCount, chosen_info.ulRwSessionCount,
        chosen_info.ulMaxRwSessionCount, chosen_info.ulFreePublicMemory, chosen_info.ulTotalPublicMemory,
        chosen_info.ulFreePrivateMemory, chosen_info.ulTotalPrivateMemory, chosen_info.hardwareVersion.major,
        chosen_info.hardwareVersion.minor, chosen_info.firmwareVersion.major, chosen_info.firmwareVersion.minor);
    *out_slot_id = chosen;
/* Every exit taken after the array was filled passes here to release it. The output slot is
   written just before this label, so the failing paths leave it untouched. */
done:
    nvx_mem_release(lib->allocator, slots);
    return result;
}

int nvx_pkcs11_lib_open_session(struct nvx_pkcs11_lib *lib, unsigned long slot_id, unsigned long *out_session) {
    CK_SESSION_HANDLE session = 0;
    /* CKF_SERIAL_SESSION is required by the standard. Without the read-write flag the session is
       read-only, which is enough for finding keys, signing and decrypting. The two NULL arguments
       mean that no notification callback is registered. */
    CK_RV rv = lib->function_list->C_OpenSession(slot_id, CKF_SERIAL_SESSION, NULL, NULL, &session);
    if (rv != CKR_OK) {
        return s_raise_ck_error(lib, "C_OpenSession", rv);
    }
    NVX_LOGF_DEBUG(
        NVX_LS_IO_PKCS11, "id=%p session=%lu: Session opened on slot %lu", (void *)lib, session, slot_id);
    *out_session = session;
    return NVX_OP_SUCCESS;
}

void nvx_pkcs11_lib_close_session(struct nvx_pkcs11_lib *lib, unsigned long session) {
    CK_RV rv = lib->function_list->C_CloseSession(session);
    /* Closing is clean-up with no result to return, so a failure is logged as a warning and no
       library error is raised that might hide an earlier one. */
    if (rv != CKR_OK) {
        NVX_LOGF_WARN(
            NVX_LS_IO_PKCS11, "id=%p session=%lu: Ignoring C_CloseSession() failure. PKCS#11 error: %s (0x%08lX)",
            (void *)lib, session, nvx_pkcs11_ckr_str(rv), rv);
        return;
    }
    NVX_LOGF_DEBUG(NVX_LS_IO_PKCS11, "id=%p session=%lu: Session closed", (void *)lib, session);
}

int nvx_pkcs11_lib_login_user(
    struct nvx_pkcs11_lib *lib,
    unsigned long session,
    const struct nvx_string *optional_user_pin) {
    /* A NULL PIN with length 0 is how the standard asks for login through the token's own
       protected path, such as a keypad on the device. The length is passed separately, so the
       module needs no terminating NUL. */
    CK_UTF8CHAR *pin = NULL;
    CK_ULONG pin_len = 0;
    if (optional_user_pin) {
        pin = (CK_UTF8CHAR *)nvx_string_bytes(optional_user_pin);
        pin_len = optional_user_pin->len;
    }
    CK_RV rv = lib->function_list->C_Login(session, CKU_USER, pin, pin_len);
    /* Login state belongs to the token and is shared by all of the application's sessions on it. A
       second session therefore gets this code in normal use, and it counts as success. */
    if (rv == CKR_USER_ALREADY_LOGGED_IN) {
        NVX_LOGF_DEBUG(NVX_LS_IO_PKCS11, "id=%p session=%lu: User was already logged in", (void *)lib, session);
        return NVX_OP_SUCCESS;
    }
    if (rv != CKR_OK) {
        return s_raise_ck_session_error(lib, "C_Login", session, rv);
    }
    NVX_LOGF_DEBUG(NVX_LS_IO_PKCS11, "id=%p session=%lu: User logged in", (void *)lib, session);
    return NVX_OP_SUCCESS;
}

/* Finds exactly one private key on the session's token, optionally by label, and reports its
   handle and type. The type decides later which branch nvx_pkcs11_lib_sign takes. The search
   covers what the session may see, so private objects normally require a login first. */
int nvx_pkcs11_lib_find_private_key(
    struct nvx_pkcs11_lib *lib,
    unsigned long session,
    const struct nvx_string *match_label,
    unsigned long *out_key_handle,
    unsigned long *out_key_type) {
    CK_OBJECT_CLASS key_class = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE attributes[2] = {
        {.type = CKA_CLASS, .pValue = &key_class, .ulValueLen = sizeof(key_class)},
        {.type = CKA_LABEL, .pValue = NULL, .ulValueLen = 0},
    };
    /* Just the first `count` attributes are handed to the module. With no label the count stays 1
       and the empty second entry is left out, so private keys match whatever their label. */
    CK_ULONG count = 1;
    if (match_label) {
        attributes[1].pValue = (void *)nvx_string_bytes(match_label);
        attributes[1].ulValueLen = match_label->len;
        count = 2;
    }
    CK_RV rv = lib->function_list->C_FindObjectsInit(session, attributes, count);
    if (rv != CKR_OK) {
        return s_raise_ck_session_error(lib, "C_FindObjectsInit", session, rv);
    }
    int result = NVX_OP_ERR;
    /* Two handles suffice to tell none, one and several apart, however many keys the token holds. */
    CK_OBJECT_HANDLE found[2] = {0, 0};
    CK_ULONG found_count = 0;
    rv = lib->function_list->C_FindObjects(session, found, 2, &found_count);
    if (rv != CKR_OK) {
        s_raise_ck_session_error(lib, "C_FindObjects", session, rv);
        goto finish;
    }
    /* Handle 0 is the invalid handle in Cryptoki, so it is treated like an empty result even if
       the module reports a count. */
    if (found_count == 0 || found[0] == 0) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_PKCS11,
            "id=%p session=%lu: Failed to find private key on PKCS#11 token which matches search criteria",
            (void *)lib, session);
        nvx_raise_error(NVX_ERROR_PKCS11_KEY_NOT_FOUND);
        goto finish;
    }
    if (found_count > 1) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_PKCS11,
            "id=%p session=%lu: Failed to choose private key, multiple objects on PKCS#11 token match search criteria",
            (void *)lib, session);
        nvx_raise_error(NVX_ERROR_PKCS11_KEY_NOT_FOUND);
        goto finish;
    }
    /* The template matched on class and label, so the key type has to be read separately, straight
       into this variable through the attribute's pointer. */
    CK_KEY_TYPE key_type = 0;
    CK_ATTRIBUTE type_attribute = {.type = CKA_KEY_TYPE, .pValue = &key_type, .ulValueLen = sizeof(key_type)};
    rv = lib->function_list->C_GetAttributeValue(session, found[0], &type_attribute, 1);
    if (rv != CKR_OK) {
        s_raise_ck_session_error(lib, "C_GetAttributeValue", session, rv);
        goto finish;
    }
    /* Only types that the signing code has a mechanism for are accepted. Refusing others here
       reports the problem when the key is chosen and not at the first signature. */
    if (key_type != CKK_RSA && key_type != CKK_EC) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_PKCS11, "id=%p session=%lu: PKCS#11 private key type %s (0x%08lX) is currently unsupported",
            (void *)lib, session, s_ckk_str(key_type), key_type);
        nvx_raise_error(NVX_ERROR_PKCS11_KEY_TYPE_UNSUPPORTED);
        goto finish;
    }
    NVX_LOGF_TRACE(
        NVX_LS_IO_PKCS11, "id=%p session=%lu: Found private key. type=%s", (void *)lib, session, s_ckk_str(key_type));
    *out_key_handle = found[0];
    *out_key_type = key_type;
    result = NVX_OP_SUCCESS;

/* A session can have one active search at a time, so it must be ended on every path after
   C_FindObjectsInit succeeded. Otherwise the next search on this session would be refused. */
finish:
    rv = lib->function_list->C_FindObjectsFinal(session);
    /* A failure to end the search is raised only if nothing failed earlier, so the first error is
       preserved. The outputs have been written by then, which means callers must go by the return
       value and not by the handle. */
    if (result == NVX_OP_SUCCESS && rv != CKR_OK) {
        return s_raise_ck_session_error(lib, "C_FindObjectsFinal", session, rv);
    }
    return result;
}

/* ---- decrypt and sign ---- */

int nvx_pkcs11_lib_decrypt(
    struct nvx_pkcs11_lib *lib,
    unsigned long session,
    unsigned long key_handle,
    unsigned long key_type,
    struct nvx_byte_cursor input,
    struct nvx_allocator *allocator,
    struct nvx_byte_buf *out_data) {
    /* Decrypts with PKCS #1 v1.5 padding, which applies to RSA keys, so other types are refused
       before the module is called. On success the caller owns out_data and has to clean it up. */
    if (key_type != CKK_RSA) {
        return nvx_raise_error(NVX_ERROR_PKCS11_KEY_TYPE_UNSUPPORTED);
    }
    CK_MECHANISM mechanism = {.mechanism = CKM_RSA_PKCS};
    CK_RV rv = lib->function_list->C_DecryptInit(session, &mechanism, key_handle);
    if (rv != CKR_OK) {
        return s_raise_ck_session_error(lib, "C_DecryptInit", session, rv);
    }
    CK_ULONG length = 0;
    /* With a NULL output this asks for the size and leaves the operation active, so C_DecryptInit
       is not repeated before the real call. */
    rv = lib->function_list->C_Decrypt(session, input.ptr, input.len, NULL, &length);
    if (rv != CKR_OK) {
        return s_raise_ck_session_error(lib, "C_Decrypt", session, rv);
    }
    nvx_byte_buf_init(out_data, allocator, length);
    rv = lib->function_list->C_Decrypt(session, input.ptr, input.len, out_data->buffer, &length);
    /* The failed call may have left part of the plaintext in the buffer, hence the variant that
       wipes the memory before freeing it. */
    if (rv != CKR_OK) {
        nvx_byte_buf_clean_up_secure(out_data);
        return s_raise_ck_session_error(lib, "C_Decrypt", session, rv);
    }
    /* The size query may give an upper bound, and the second call stores the exact length. With a
       2048-bit key the first answer could be 256 while the plaintext is 48 bytes, so the length is
       taken after decryption. */
    out_data->len = length;
    return NVX_OP_SUCCESS;
}

/* The sequence shared by RSA and ECDSA: start the operation, ask for the signature size, then sign
   into a buffer of that size. The module signs the input as given and does no hashing. On success
   the caller owns out_signature; on failure it holds nothing that needs cleaning up. */
static int s_pkcs11_sign_helper(
    struct nvx_pkcs11_lib *lib,
    CK_SESSION_HANDLE session,
    CK_OBJECT_HANDLE key_handle,
    CK_MECHANISM mechanism,
    struct nvx_byte_cursor input,
    struct nvx_allocator *allocator,
    struct nvx_byte_buf *out_signature) {
    CK_RV rv = lib->function_list->C_SignInit(session, &mechanism, key_handle);
    if (rv != CKR_OK) {
        return s_raise_ck_session_error(lib, "C_SignInit", session, rv);
    }
    CK_ULONG length = 0;
    rv = lib->function_list->C_Sign(session, input.ptr, input.len, NULL, &length);
    if (rv != CKR_OK) {
        return s_raise_ck_session_error(lib, "C_Sign", session, rv);
    }
    /* Allocated after the size query succeeded, so the earlier error returns have no buffer to
       release. */
    nvx_byte_buf_init(out_signature, allocator, length);
    rv = lib->function_list->C_Sign(session, input.ptr, input.len, out_signature->buffer, &length);
    if (rv != CKR_OK) {
        nvx_byte_buf_clean_up(out_signature);
        return s_raise_ck_session_error(lib, "C_Sign", session, rv);
    }
    /* Taken from the second call, because the size query may have reported more than was finally
       written. */
    out_signature->len = length;
    return NVX_OP_SUCCESS;
}

/* DigestInfo prefixes of PKCS #1 v1.5 signatures. */
static const uint8_t s_sha1_prefix[] = {
    0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
static const uint8_t s_sha224_prefix[] = {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                          0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1c};
static const uint8_t s_sha256_prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                          0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
static const uint8_t s_sha384_prefix[] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                          0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
static const uint8_t s_sha512_prefix[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                          0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

/* Selects the bytes that must precede a digest before it is signed with CKM_RSA_PKCS. The cursor
   refers to a static table, so the caller has nothing to free. For an algorithm without a table
   the call fails and out_prefix is not written. */
int nvx_get_prefix_to_rsa_sig(enum nvx_tls_hash_algorithm digest_alg, struct nvx_byte_cursor *out_prefix) {
    switch (digest_alg) {
        case NVX_TLS_HASH_SHA1:
            *out_prefix = nvx_byte_cursor_from_array(s_sha1_prefix, sizeof(s_sha1_prefix));
            break;
        case NVX_TLS_HASH_SHA224:
            *out_prefix = nvx_byte_cursor_from_array(s_sha224_prefix, sizeof(s_sha224_prefix));
            break;
        case NVX_TLS_HASH_SHA256:
            *out_prefix = nvx_byte_cursor_from_array(s_sha256_prefix, sizeof(s_sha256_prefix));
            break;
        case NVX_TLS_HASH_SHA384:
            *out_prefix = nvx_byte_cursor_from_array(s_sha384_prefix, sizeof(s_sha384_prefix));
            break;
        case NVX_TLS_HASH_SHA512:
            *out_prefix = nvx_byte_cursor_from_array(s_sha512_prefix, sizeof(s_sha512_prefix));
            break;
        default:
            return nvx_raise_error(NVX_IO_TLS_DIGEST_ALGORITHM_UNSUPPORTED);
    }
    return NVX_OP_SUCCESS;
}

/* Used for log messages. Unknown values get a placeholder text, so the result can be passed to a
   "%s" format without a NULL check. */
static const char *s_signature_name(enum nvx_tls_signature_algorithm alg) {
    switch (alg) {
        case NVX_TLS_SIGNATURE_RSA:
            return "RSA";
        case NVX_TLS_SIGNATURE_ECDSA:
            return "ECDSA";
        default:
            return "<UNKNOWN SIGNATURE ALGORITHM>";
    }
}

static const char *s_digest_name(enum nvx_tls_hash_algorithm alg) {
    switch (alg) {
        case NVX_TLS_HASH_SHA1:
            return "SHA1";
        case NVX_TLS_HASH_SHA224:
            return "SHA224";
        case NVX_TLS_HASH_SHA256:
            return "SHA256";
        case NVX_TLS_HASH_SHA384:
            return "SHA384";
        case NVX_TLS_HASH_SHA512:
            return "SHA512";
        default:
            return "<UNKNOWN HASH ALGORITHM>";
    }
}

/* Short-form DER header only: a low tag number and a length below 128. */
static int s_asn1_enc_prefix(struct nvx_byte_buf *buffer, uint8_t tag, size_t length) {
    /* A tag whose low five bits are all set announces a multi-byte tag, and a length above 127
       needs extra length bytes; neither fits the two-byte header written here. Tag 0x30 has low
       bits 0x10 and passes. The check comes before the write, so a refused header leaves the
       buffer as it was. */
    if ((tag & 0x1f) == 0x1f || length > 0x7f) {
        NVX_LOGF_ERROR(NVX_LS_IO_PKCS11, "Unable to encode ASN.1 (DER) header 0x%02x %zu", tag, length);
        return nvx_raise_error(NVX_ERROR_PKCS11_ENCODING_ERROR);
    }
    uint8_t header[2] = {tag, (uint8_t)length};
    if (!nvx_byte_buf_write(buffer, header, sizeof(header))) {
        NVX_LOGF_ERROR(NVX_LS_IO_PKCS11, "Insufficient buffer to encode ASN.1 (DER) header 0x%02x %zu", tag, length);
        return nvx_raise_error(NVX_ERROR_PKCS11_ENCODING_ERROR);
    }
    return NVX_OP_SUCCESS;
}

/* Appends an unsigned big-endian number as a DER INTEGER, with tag 0x02. DER demands the shortest
   form and reads the top bit as a sign, so leading zeros are dropped and one is put back where
   needed. The bytes 00 00 7F become 02 01 7F, and the single byte 80 becomes 02 02 00 80. */
int nvx_pkcs11_asn1_enc_ubigint(struct nvx_byte_buf *buffer, struct nvx_byte_cursor bigint) {
    /* The cursor was passed by value, so advancing it does not affect the caller's copy. */
    while (bigint.len > 0 && bigint.ptr[0] == 0) {
        nvx_byte_cursor_advance(&bigint, 1);
    }
    /* Covers two cases: a set top bit, which would make the number negative, and an empty
       remainder. The value zero loses all its bytes in the loop above and still has to be written
       as 02 01 00. */
    bool add_zero = bigint.len == 0 || (bigint.ptr[0] & 0x80) != 0;
    size_t length = bigint.len + (add_zero ? 1 : 0);
    /* The 2 stands for the tag and length bytes. Checking the total first means that a buffer
       which is too small is reported before anything has been written to it. */
    if (buffer->capacity - buffer->len < length + 2) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_PKCS11, "Insufficient buffer to ASN.1 (DER) encode big integer of length %zu", length);
        return nvx_raise_error(NVX_ERROR_PKCS11_ENCODING_ERROR);
    }
    if (s_asn1_enc_prefix(buffer, 0x02, length)) {
        return NVX_OP_ERR;
    }
    if (add_zero) {
        nvx_byte_buf_write_u8(buffer, 0);
    }
    nvx_byte_buf_write_from_whole_cursor(buffer, bigint);
    return NVX_OP_SUCCESS;
}

/* Turns the fixed-width pair that CKM_ECDSA returns, r followed by s in equal halves, into the DER
   SEQUENCE of two INTEGERs that TLS expects. On failure out_signature owns no memory. */
static int s_encode_ecdsa_signature(
    struct nvx_byte_cursor raw,
    struct nvx_allocator *allocator,
    struct nvx_byte_buf *out_signature) {
    /* An odd or zero length cannot be split into two equal halves, so the module's output is not
       in the expected form. */
    if (raw.len == 0 || raw.len % 2 != 0) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_PKCS11,
            "PKCS11 library returned an invalid length, unable to interpret ECDSA signature to encode correctly.");
        return nvx_raise_error(NVX_ERROR_PKCS11_ENCODING_ERROR);
    }
    size_t half = raw.len / 2;
    struct nvx_byte_cursor r = {.ptr = raw.ptr, .len = half};
    struct nvx_byte_cursor s = {.ptr = raw.ptr + half, .len = half};
    struct nvx_byte_buf r_der, s_der;
    /* The most an integer can need is half + 3 bytes: two for the header, one for a sign byte and
       the value itself. For a 64-byte signature half is 32, each buffer holds 36 and at most 35
       are used. Both buffers are set up before the first jump to the clean-up label, which
       releases both. */
    nvx_byte_buf_init(&r_der, allocator, half + 4);
    nvx_byte_buf_init(&s_der, allocator, half + 4);
    int result = NVX_OP_ERR;
    if (nvx_pkcs11_asn1_enc_ubigint(&r_der, r)) {
        NVX_LOGF_ERROR(NVX_LS_IO_PKCS11, "Insufficient buffer to ASN.1 (DER) encode ECDSA signature R-part.");
        nvx_raise_error(NVX_ERROR_PKCS11_ENCODING_ERROR);
        goto done;
    }
    if (nvx_pkcs11_asn1_enc_ubigint(&s_der, s)) {
        NVX_LOGF_ERROR(NVX_LS_IO_PKCS11, "Insufficient buffer to ASN.1 (DER) encode ECDSA signature S-part.");
        nvx_raise_error(NVX_ERROR_PKCS11_ENCODING_ERROR);
        goto done;
    }
    /* Known only after both parts are encoded, because stripping zeros and adding sign bytes
       changes their size. With 32-byte halves the content is at most 70 bytes, which gives an
       output of at most 72 with the header. */
    size_t content = r_der.len + s_der.len;
    nvx_byte_buf_init(out_signature, allocator, content + 2);
    if (s_asn1_enc_prefix(out_signature, 0x30, content)) {
        /* Reached when the content is longer than a one-byte length can express. The output buffer
           is released here because the shared clean-up handles just the two temporary ones. */
        nvx_byte_buf_clean_up(out_signature);
        goto done;
    }
    nvx_byte_buf_write_from_whole_buffer(out_signature, r_der);
    nvx_byte_buf_write_from_whole_buffer(out_signature, s_der);
    result = NVX_OP_SUCCESS;
done:
    nvx_byte_buf_clean_up(&r_der);
    nvx_byte_buf_clean_up(&s_der);
    return result;
}

/* Signs a digest that the caller has already computed; digest_data must be the output of
   digest_alg. The key type selects the branch, and signature_alg must agree with it. RSA
   signatures are returned as the module made them, ECDSA ones after conversion to DER. On success
   the caller owns out_signature. */
int nvx_pkcs11_lib_sign(
    struct nvx_pkcs11_lib *lib,
    unsigned long session,
    unsigned long key_handle,
    unsigned long key_type,
    struct nvx_byte_cursor digest_data,
    struct nvx_allocator *allocator,
    enum nvx_tls_hash_algorithm digest_alg,
    enum nvx_tls_signature_algorithm signature_alg,
    struct nvx_byte_buf *out_signature) {
    if (key_type == CKK_RSA) {
        if (signature_alg != NVX_TLS_SIGNATURE_RSA) {
            NVX_LOGF_ERROR(
                NVX_LS_IO_PKCS11,
                "id=%p session=%lu: Signature algorithm '%s' is currently unsupported for PKCS#11 RSA keys. Supported "
                "algorithms are: RSA",
                (void *)lib, session, s_signature_name(signature_alg));
            return nvx_raise_error(NVX_IO_TLS_SIGNATURE_ALGORITHM_UNSUPPORTED);
        }
        struct nvx_byte_cursor prefix;
        /* Resolved before any allocation, so an unsupported digest can return straight away. */
        if (nvx_get_prefix_to_rsa_sig(digest_alg, &prefix)) {
            NVX_LOGF_ERROR(
                NVX_LS_IO_PKCS11,
                "id=%p session=%lu: Unsupported digest '%s' for PKCS#11 RSA signing. Supported digests are: SHA1, "
                "SHA256, SHA384 and SHA512. NVX error: %s",
                (void *)lib, session, s_digest_name(digest_alg), nvx_error_name(nvx_last_error()));
            return NVX_OP_ERR;
        }
        struct nvx_byte_buf to_sign;
        /* CKM_RSA_PKCS adds the padding but not the digest identifier, so prefix and digest are
           joined here, in that order. For SHA-256 that is 19 + 32 = 51 bytes. */
        nvx_byte_buf_init(&to_sign, allocator, prefix.len + digest_data.len);
        nvx_byte_buf_write_from_whole_cursor(&to_sign, prefix);
        nvx_byte_buf_write_from_whole_cursor(&to_sign, digest_data);
        CK_MECHANISM mechanism = {.mechanism = CKM_RSA_PKCS};
        int rc = s_pkcs11_sign_helper(
            lib, session, key_handle, mechanism, nvx_byte_cursor_from_buf(&to_sign), allocator, out_signature);
        /* Released whether or not signing worked, but not before the helper has returned, since
           the cursor passed to it points into this buffer. */
        nvx_byte_buf_clean_up(&to_sign);
        return rc;
    }
    if (key_type == CKK_EC) {
        if (signature_alg != NVX_TLS_SIGNATURE_ECDSA) {
            NVX_LOGF_ERROR(
                NVX_LS_IO_PKCS11,
                "id=%p session=%lu: Signature algorithm '%s' is currently unsupported for PKCS#11 EC keys. Supported "
                "algorithms are: ECDSA",
                (void *)lib, session, s_signature_name(signature_alg));
            return nvx_raise_error(NVX_IO_TLS_SIGNATURE_ALGORITHM_UNSUPPORTED);
        }
        /* CKM_ECDSA takes the bare digest, so no prefix is added and digest_alg plays no part in
           this branch. */
        CK_MECHANISM mechanism = {.mechanism = CKM_ECDSA};
        struct nvx_byte_buf raw;
        /* If the helper fails, it has left no memory in raw, so returning without clean-up leaks
           nothing. */
        if (s_pkcs11_sign_helper(lib, session, key_handle, mechanism, digest_data, allocator, &raw)) {
            return NVX_OP_ERR;
        }
        /* The conversion copies the values into a new buffer, which allows raw to be released
           right after it, whatever the result. */
        int rc = s_encode_ecdsa_signature(nvx_byte_cursor_from_buf(&raw), allocator, out_signature);
        nvx_byte_buf_clean_up(&raw);
        return rc;
    }
    /* Other key types end here without a call to the module. nvx_pkcs11_lib_find_private_key
       refuses them too, so this concerns callers that obtained the key type in another way. */
    return nvx_raise_error(NVX_ERROR_PKCS11_KEY_TYPE_UNSUPPORTED);
}
