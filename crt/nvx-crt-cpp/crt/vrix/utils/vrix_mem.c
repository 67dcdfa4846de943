/*
 * Allocates, resizes, wipes and releases the memory behind blobs through four replaceable
 * callbacks. By default the buffers are whole pages locked in RAM; the default init callback
 * switches to plain malloc when VRIX_DONT_MLOCK is set or a unit test runs. vrix_mem_init must
 * succeed before anything is allocated, and blobs must be released before vrix_mem_cleanup.
 * vrix_realloc does the work for vrix_alloc, while vrix_free wipes a buffer before giving it back.
 */
#include "vrix/vrix_mem.h"

#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "vrix/vrix_errno.h"
#include "vrix/vrix_safety.h"

static vrix_mem_init_callback init_cb = vrix_mem_init_impl;
static vrix_mem_cleanup_callback cleanup_cb = vrix_mem_cleanup_impl;
static vrix_mem_malloc_callback malloc_cb = vrix_mem_malloc_mlock_impl;
static vrix_mem_free_callback free_cb = vrix_mem_free_mlock_impl;
static bool mem_initialized;
static uint32_t page_size = 4096;

/* Straight to the kernel: interposed libc wrappers (sanitizer runtimes) may make these no-ops. */
static int sys_mlock(const void *addr, size_t len)
{
    return (int) syscall(SYS_mlock, addr, len);
}

static int sys_munlock(const void *addr, size_t len)
{
    return (int) syscall(SYS_munlock, addr, len);
}

/* Has no check on state. Buffers still held at the time of the swap will be given to the new free
   callback, so the two sets must be compatible. */
int vrix_mem_override_callbacks(vrix_mem_init_callback init, vrix_mem_cleanup_callback cleanup,
                                vrix_mem_malloc_callback malloc_fn, vrix_mem_free_callback free_fn)
{
    VRIX_ENSURE_REF(init);
    VRIX_ENSURE_REF(cleanup);
    VRIX_ENSURE_REF(malloc_fn);
    VRIX_ENSURE_REF(free_fn);
    init_cb = init;
    cleanup_cb = cleanup;
    malloc_cb = malloc_fn;
    free_cb = free_fn;
    return 0;
}

int vrix_mem_set_callbacks(vrix_mem_init_callback init, vrix_mem_cleanup_callback cleanup,
                           vrix_mem_malloc_callback malloc_fn, vrix_mem_free_callback free_fn)
{
    /* Refused once running, so that a buffer is not released by a different allocator than the one
       that supplied it. */
    VRIX_ENSURE(!mem_initialized, VRIX_ERR_INITIALIZED);
    return vrix_mem_override_callbacks(init, cleanup, malloc_fn, free_fn);
}

int vrix_mem_get_callbacks(vrix_mem_init_callback *init, vrix_mem_cleanup_callback *cleanup,
                           vrix_mem_malloc_callback *malloc_fn, vrix_mem_free_callback *free_fn)
{
    VRIX_ENSURE_REF(init);
    VRIX_ENSURE_REF(cleanup);
    VRIX_ENSURE_REF(malloc_fn);
    VRIX_ENSURE_REF(free_fn);
    *init = init_cb;
    *cleanup = cleanup_cb;
    *malloc_fn = malloc_cb;
    *free_fn = free_cb;
    return 0;
}

int vrix_mem_init(void)
{
    VRIX_ENSURE(init_cb() >= 0, VRIX_ERR_CANCELLED);
    mem_initialized = true;
    return 0;
}

int vrix_mem_cleanup(void)
{
    VRIX_ENSURE(mem_initialized, VRIX_ERR_NOT_INITIALIZED);
    VRIX_ENSURE(cleanup_cb() >= 0, VRIX_ERR_CANCELLED);
    /* Cleared only after the callback succeeds; from then on the allocation and free functions
       return errors. */
    mem_initialized = false;
    return 0;
}

bool vrix_mem_is_init(void)
{
    return mem_initialized;
}

uint32_t vrix_mem_get_page_size(void)
{
    return page_size;
}

int vrix_mem_init_impl(void)
{
    long sz = sysconf(_SC_PAGESIZE);
    VRIX_ENSURE(sz > 0 && (unsigned long) sz <= UINT32_MAX, VRIX_ERR_SAFETY);
    page_size = (uint32_t) sz;
    if (getenv("VRIX_DONT_MLOCK") != NULL || vrix_in_unit_test()) {
        malloc_cb = vrix_mem_malloc_no_mlock_impl;
        free_cb = vrix_mem_free_no_mlock_impl;
    }
    return 0;
}

int vrix_mem_cleanup_impl(void)
{
    /* Back to the locking callbacks: a restarted library locks again, and init re-applies
     * VRIX_DONT_MLOCK and the unit-test flag. */
    page_size = 4096;
    malloc_cb = vrix_mem_malloc_mlock_impl;
    free_cb = vrix_mem_free_mlock_impl;
    return 0;
}

/* Locking works on whole pages, so buffers are page-aligned and sized in full pages. Two buffers
   then never share a page, and unlocking one cannot unlock part of another. With 4096-byte pages,
   a request for 5000 bytes takes 8192. */
int vrix_mem_malloc_mlock_impl(void **ptr, uint32_t requested, uint32_t *allocated)
{
    VRIX_ENSURE_REF(ptr);
    VRIX_ENSURE_REF(allocated);
    uint32_t size = 0;
    VRIX_GUARD(vrix_align_to(requested, page_size, &size));
    void *mem = NULL;
    VRIX_ENSURE(posix_memalign(&mem, page_size, size) == 0, VRIX_ERR_ALLOC);
    VRIX_ENSURE(mem != NULL, VRIX_ERR_ALLOC);
    /* A buffer that cannot be locked is given back and the call fails, rather than returning
       memory that could be swapped out. */
    if (size > 0 && sys_mlock(mem, size) != 0) {
        free(mem);
        VRIX_BAIL(VRIX_ERR_MLOCK);
    }
    *ptr = mem;
    *allocated = size;
    return 0;
}

int vrix_mem_free_mlock_impl(void *ptr, uint32_t size)
{
    if (ptr != NULL && size > 0) {
        /* The kernel unlocks each page the range touches, so the unrounded size passed by
           vrix_free_object still covers the same pages. */
        sys_munlock(ptr, size);
    }
    free(ptr);
    return 0;
}

int vrix_mem_malloc_no_mlock_impl(void **ptr, uint32_t requested, uint32_t *allocated)
{
    VRIX_ENSURE_REF(ptr);
    VRIX_ENSURE_REF(allocated);
    void *mem = malloc(requested);
    VRIX_ENSURE(mem != NULL, VRIX_ERR_ALLOC);
    *ptr = mem;
    *allocated = requested;
    return 0;
}

int vrix_mem_free_no_mlock_impl(void *ptr, uint32_t size)
{
    (void) size;
    free(ptr);
    return 0;
}

/* Overwrites the blob without releasing it, so it must not own memory on entry. Size 0 succeeds
   and leaves it empty. The contents are not cleared. */
int vrix_alloc(struct vrix_blob *b, uint32_t size)
{
    VRIX_ENSURE(mem_initialized, VRIX_ERR_NOT_INITIALIZED);
    VRIX_ENSURE_REF(b);
    *b = (struct vrix_blob) { 0 };
    return vrix_realloc(b, size);
}

/* Shrinks or grows in place while the size fits in allocated, and otherwise moves to a new buffer.
   Bytes gained by growing are not cleared. Size 0 frees the blob. */
int vrix_realloc(struct vrix_blob *b, uint32_t size)
{
    VRIX_ENSURE(mem_initialized, VRIX_ERR_NOT_INITIALIZED);
    VRIX_ENSURE_REF(b);
    VRIX_ENSURE(vrix_blob_is_growable(b), VRIX_ERR_RESIZE_STATIC_BLOB);
    if (size == 0) {
        return vrix_free(b);
    }
    if (size <= b->allocated) {
        if (size < b->size) {
            /* Bytes cut off are wiped at once: going from 100 to 60 clears the 40 bytes from
               offset 60. */
            struct vrix_blob tail = { 0 };
            VRIX_GUARD(vrix_blob_slice(b, &tail, size, b->size - size));
            VRIX_GUARD(vrix_blob_zero(&tail));
        }
        b->size = size;
        return 0;
    }
    void *mem = NULL;
    uint32_t allocated = 0;
    /* The new buffer is obtained before the old one is touched, so a failed allocation leaves the
       blob and its data intact. */
    if (malloc_cb(&mem, size, &allocated) != 0) {
        return -1;
    }
    if (mem == NULL || allocated < size) {
        if (mem != NULL) {
            free_cb(mem, allocated);
        }
        VRIX_BAIL(VRIX_ERR_ALLOC);
    }
    if (b->size > 0) {
        if (b->data == NULL) {
            free_cb(mem, allocated);
            VRIX_BAIL(VRIX_ERR_NULL);
        }
        memcpy(mem, b->data, b->size);
    }
    if (b->allocated > 0) {
        /* Wipes the old buffer before releasing it, so no second copy of the data stays behind. */
        VRIX_GUARD(vrix_free(b));
    }
    *b = (struct vrix_blob) { .data = mem, .size = size, .allocated = allocated, .growable = 1 };
    return 0;
}

int vrix_free_without_wipe(struct vrix_blob *b)
{
    VRIX_ENSURE_REF(b);
    VRIX_ENSURE(mem_initialized, VRIX_ERR_NOT_INITIALIZED);
    if (b->growable) {
        void *data = b->data;
        uint32_t allocated = b->allocated;
        *b = (struct vrix_blob) { 0 };
        if (data != NULL) {
            VRIX_ENSURE(free_cb(data, allocated) >= 0, VRIX_ERR_CANCELLED);
        }
        return 0;
    }
    /* Freeing an empty blob is fine, but one that borrows its memory is refused. */
    VRIX_ENSURE(b->data == NULL && b->size == 0 && b->allocated == 0, VRIX_ERR_FREE_STATIC_BLOB);
    return 0;
}

/* Both steps run whatever the first returns, so a failed wipe does not keep the memory from being
   released. */
int vrix_free(struct vrix_blob *b)
{
    int zero_result = vrix_blob_zero(b);
    int free_result = vrix_free_without_wipe(b);
    return (zero_result < 0 || free_result < 0) ? -1 : 0;
}

/* Owned memory is wiped and released; borrowed memory is only wiped, and the blob keeps pointing
   at it. */
int vrix_free_or_wipe(struct vrix_blob *b)
{
    VRIX_ENSURE_REF(b);
    VRIX_GUARD(vrix_blob_zero(b));
    if (b->allocated > 0) {
        VRIX_GUARD(vrix_free(b));
    }
    return 0;
}

/* Rebuilds an owning blob from a bare pointer, so size must match what was allocated. The caller's
   pointer is nulled before the release, and a pointer that is already null counts as success. */
int vrix_free_object(uint8_t **p_data, uint32_t size)
{
    VRIX_ENSURE_REF(p_data);
    if (*p_data == NULL) {
        return 0;
    }
    VRIX_ENSURE(mem_initialized, VRIX_ERR_NOT_INITIALIZED);
    struct vrix_blob b = { .data = *p_data, .size = size, .allocated = size, .growable = 1 };
    *p_data = NULL;
    return vrix_free(&b);
}

/* Only the pointer is returned, zero-filled; the caller has to remember the size for
   vrix_free_object. */
int vrix_alloc_object(uint8_t **p_data, uint32_t size)
{
    VRIX_ENSURE_REF(p_data);
    VRIX_ENSURE(size > 0, VRIX_ERR_SAFETY);
    struct vrix_blob mem = { 0 };
    VRIX_GUARD(vrix_alloc(&mem, size));
    memset(mem.data, 0, mem.size);
    *p_data = mem.data;
    return 0;
}

/* The target must be empty, since vrix_alloc would overwrite a buffer it owned without freeing it.
   An empty source is an error, not an empty copy. */
int vrix_dup(struct vrix_blob *from, struct vrix_blob *to)
{
    VRIX_ENSURE(mem_initialized, VRIX_ERR_NOT_INITIALIZED);
    VRIX_ENSURE_REF(to);
    VRIX_ENSURE_REF(from);
    VRIX_ENSURE(to->size == 0, VRIX_ERR_SAFETY);
    VRIX_ENSURE(to->data == NULL, VRIX_ERR_SAFETY);
    VRIX_ENSURE(from->size != 0, VRIX_ERR_SAFETY);
    VRIX_ENSURE(from->data != NULL, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_alloc(to, from->size));
    memcpy(to->data, from->data, to->size);
    return 0;
}
