/*
 * Thin layer over the POSIX dynamic loader that opens a library into a handle, resolves symbols
 * through that handle and closes it, turning loader failures into log lines and raised error
 * codes.
 */
#include <nvx/io/shared_library.h>

#include <dlfcn.h>
#include <string.h>

static const char *s_null = "<NULL>";
static const char *s_unknown_error = "<Unknown>";

int nvx_shared_library_init(struct nvx_shared_library *library, const char *library_path) {
    memset(library, 0, sizeof(*library));
    /* RTLD_LAZY binds functions at their first call, so an unresolved function may surface later
       than this load. */
    library->library_handle = dlopen(library_path, RTLD_LAZY);
    if (library->library_handle == NULL) {
        const char *error = dlerror();
        NVX_LOGF_ERROR(
            NVX_LS_IO_SHARED_LIBRARY,
            "id=%p: Failed to load shared library at path \"%s\" with error: %s",
            (void *)library,
            library_path ? library_path : s_null,
            error ? error : s_unknown_error);
        return nvx_raise_error(NVX_IO_SHARED_LIBRARY_LOAD_FAILURE);
    }
    return NVX_OP_SUCCESS;
}

void nvx_shared_library_clean_up(struct nvx_shared_library *library) {
    /* Clearing the handle makes a second clean up do nothing and makes later lookups fail. */
    if (library && library->library_handle) {
        dlclose(library->library_handle);
        library->library_handle = NULL;
    }
}

int nvx_shared_library_find_function(
    struct nvx_shared_library *library,
    const char *symbol_name,
    nvx_generic_function *function_address) {
    if (library == NULL || library->library_handle == NULL) {
        return nvx_raise_error(NVX_IO_SHARED_LIBRARY_FIND_SYMBOL_FAILURE);
    }
    /* Discards any older loader error, so the text read after a failed dlsym belongs to this
       lookup. */
    dlerror();
    void *symbol = dlsym(library->library_handle, symbol_name);
    /* A symbol whose value is NULL also counts as not found; dlerror may then have no text. */
    if (symbol == NULL) {
        const char *error = dlerror();
        NVX_LOGF_ERROR(
            NVX_LS_IO_SHARED_LIBRARY,
            "id=%p: Failed to find shared library symbol \"%s\" with error: %s",
            (void *)library,
            symbol_name ? symbol_name : s_null,
            error ? error : s_unknown_error);
        return nvx_raise_error(NVX_IO_SHARED_LIBRARY_FIND_SYMBOL_FAILURE);
    }
    /* A data pointer to a function pointer: how dlsym's result is meant to be used. */
    memcpy(function_address, &symbol, sizeof(symbol));
    return NVX_OP_SUCCESS;
}
