/*
 * Puts a table of function pointers between callers and the heap. Two static tables are built in,
 * one on malloc and one on posix_memalign, and further tables with a chosen alignment can be made
 * at run time. The nvx_mem functions check their arguments, dispatch through the table and turn a
 * null block into NVX_ERROR_OOM, filling in for a table that lacks mem_realloc or mem_calloc. A
 * block must go back through the allocator it came from.
 */
#include <nvx/common/allocator.h>

#include <nvx/common/assert.h>
#include <nvx/common/error.h>
#include <nvx/common/math.h>

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

/*
 * Running out of memory is an error the caller sees (NVX_ERROR_OOM and a null block, or NVX_OP_ERR from realloc
 * with the old block left as it was), never the end of the host process: a library has no business deciding that an
 * application dies because one request was too large.
 */
static void *s_oom(void) {
    nvx_raise_error(NVX_ERROR_OOM);
    return NULL;
}

static void *s_non_aligned_malloc(struct nvx_allocator *allocator, size_t size) {
    (void)allocator;
    void *result = malloc(size);
    if (!result) {
        return s_oom();
    }
    return result;
}

static void s_non_aligned_free(struct nvx_allocator *allocator, void *ptr) {
    (void)allocator;
    free(ptr);
}

static void *s_non_aligned_realloc(struct nvx_allocator *allocator, void *ptr, size_t oldsize, size_t newsize) {
    (void)allocator;
    NVX_FATAL_PRECONDITION(newsize);
    /* After a shrink from 100 to 40 the caller records 40, so a later growth to 80 moves to a new
       block and copies 40 bytes, though the old block still had room. */
    if (oldsize >= newsize) {
        /* Blocks never shrink. */
        return ptr;
    }
    void *result = malloc(newsize);
    if (!result) {
        /* The old block stays as it was: the caller still owns it. */
        return s_oom();
    }
    /* A null ptr makes this a plain allocation; memcpy must not be given null even for zero bytes.
       Bytes past oldsize are left uninitialised. */
    if (ptr) {
        memcpy(result, ptr, oldsize);
    }
    free(ptr);
    return result;
}

static void *s_non_aligned_calloc(struct nvx_allocator *allocator, size_t num, size_t size) {
    (void)allocator;
    void *mem = calloc(num, size);
    if (!mem) {
        return s_oom();
    }
    return mem;
}

static size_t s_alignment_for(struct nvx_allocator *allocator, size_t size) {
    /* impl holds the alignment itself, cast to a pointer, and is never dereferenced here. Null
       means the size decides: 4096 bytes get 16, 4097 bytes get 64. */
    size_t alignment = (size_t)(uintptr_t)allocator->impl;
    if (alignment == 0) {
        alignment = size <= 4096 ? 16 : 64;
    }
    return alignment;
}

static void *s_aligned_malloc(struct nvx_allocator *allocator, size_t size) {
    void *result = NULL;
    /* posix_memalign reports failure through its return value and needs an alignment that is a
       power of two and a multiple of the pointer size. */
    if (posix_memalign(&result, s_alignment_for(allocator, size), size) != 0 || !result) {
        return s_oom();
    }
    return result;
}

static void s_aligned_free(struct nvx_allocator *allocator, void *ptr) {
    (void)allocator;
    free(ptr);
}

static void *s_aligned_realloc(struct nvx_allocator *allocator, void *ptr, size_t oldsize, size_t newsize) {
    NVX_FATAL_PRECONDITION(newsize);
    if (oldsize >= newsize) {
        return ptr;
    }
    void *result = NULL;
    /* The standard realloc does not promise to keep a larger alignment, so growth takes a new
       aligned block and copies. With the size-based choice, growing from 4000 to 5000 bytes also
       raises the alignment from 16 to 64. */
    if (posix_memalign(&result, s_alignment_for(allocator, newsize), newsize) != 0 || !result) {
        return s_oom();
    }
    if (ptr) {
        memcpy(result, ptr, oldsize);
    }
    free(ptr);
    return result;
}

static void *s_aligned_calloc(struct nvx_allocator *allocator, size_t num, size_t size) {
    /* nvx_mem_calloc has already refused an overflowing product. */
    size_t total = num * size;
    void *mem = s_aligned_malloc(allocator, total);
    if (mem) {
        memset(mem, 0, total);
    }
    return mem;
}

static struct nvx_allocator s_default_allocator = {
    .mem_acquire = s_non_aligned_malloc,
    .mem_release = s_non_aligned_free,
    .mem_realloc = s_non_aligned_realloc,
    .mem_calloc = s_non_aligned_calloc,
    .impl = NULL,
};

static struct nvx_allocator s_aligned_allocator = {
    .mem_acquire = s_aligned_malloc,
    .mem_release = s_aligned_free,
    .mem_realloc = s_aligned_realloc,
    .mem_calloc = s_aligned_calloc,
    .impl = NULL,
};

struct nvx_allocator *nvx_default_allocator(void) {
    return &s_default_allocator;
}

struct nvx_allocator *nvx_aligned_allocator(void) {
    return &s_aligned_allocator;
}

struct nvx_allocator *nvx_explicit_aligned_allocator_new(size_t customized_alignment) {
    /* n & (n - 1) is zero just for powers of two: 24 & 23 is 16, so 24 is refused. 4 passes that
       test but fails the multiple of 8, while 8 and 64 are accepted. */
    if (customized_alignment == 0 || (customized_alignment & (customized_alignment - 1)) != 0 ||
        customized_alignment % 8 != 0) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_allocator *allocator = nvx_mem_calloc(nvx_default_allocator(), 1, sizeof(struct nvx_allocator));
    if (!allocator) {
        return NULL;
    }
    allocator->mem_acquire = s_aligned_malloc;
    allocator->mem_release = s_aligned_free;
    allocator->mem_realloc = s_aligned_realloc;
    allocator->mem_calloc = s_aligned_calloc;
    allocator->impl = (void *)(uintptr_t)customized_alignment;
    return allocator;
}

/* Destroy the table after its last block has been released, because nvx_mem_release reads the
   release function from it. */
void nvx_explicit_aligned_allocator_destroy(struct nvx_allocator *aligned_alloc) {
    if (aligned_alloc) {
        nvx_mem_release(nvx_default_allocator(), aligned_alloc);
    }
}

bool nvx_allocator_is_valid(const struct nvx_allocator *alloc) {
    /* mem_realloc and mem_calloc may be null, since nvx_mem_realloc and nvx_mem_calloc can do
       their work with these two. */
    return alloc && alloc->mem_acquire && alloc->mem_release;
}

void *nvx_mem_acquire(struct nvx_allocator *allocator, size_t size) {
    NVX_FATAL_PRECONDITION(allocator != NULL);
    NVX_FATAL_PRECONDITION(allocator->mem_acquire != NULL);
    NVX_FATAL_PRECONDITION(size != 0);
    void *mem = allocator->mem_acquire(allocator, size);
    if (!mem) {
        /* An allocator of the application's may return null without raising anything. */
        return s_oom();
    }
    return mem;
}

void *nvx_mem_calloc(struct nvx_allocator *allocator, size_t num, size_t size) {
    NVX_FATAL_PRECONDITION(allocator != NULL);
    NVX_FATAL_PRECONDITION(allocator->mem_calloc || allocator->mem_acquire);
    NVX_FATAL_PRECONDITION(num != 0 && size != 0);
    size_t required_bytes = 0;
    /* The product is checked before dispatch, so a mem_calloc that multiplies num by size itself
       cannot wrap. */
    NVX_FATAL_ASSERT(nvx_mul_size_checked(num, size, &required_bytes) == NVX_OP_SUCCESS);
    void *mem = NULL;
    if (allocator->mem_calloc) {
        mem = allocator->mem_calloc(allocator, num, size);
    } else {
        mem = allocator->mem_acquire(allocator, required_bytes);
        if (mem) {
            memset(mem, 0, required_bytes);
        }
    }
    if (!mem) {
        return s_oom();
    }
    return mem;
}

int nvx_mem_realloc(struct nvx_allocator *allocator, void **ptr, size_t oldsize, size_t newsize) {
    NVX_FATAL_PRECONDITION(allocator != NULL);
    NVX_FATAL_PRECONDITION(allocator->mem_realloc || allocator->mem_acquire);
    NVX_FATAL_PRECONDITION(allocator->mem_release);

    /* A new size of zero is a release. It is handled here because the built-in realloc functions
       and nvx_mem_acquire treat zero as a broken precondition. */
    if (newsize == 0) {
        if (*ptr) {
            allocator->mem_release(allocator, *ptr);
        }
        *ptr = NULL;
        return NVX_OP_SUCCESS;
    }

    if (allocator->mem_realloc) {
        void *newptr = allocator->mem_realloc(allocator, *ptr, oldsize, newsize);
        /* *ptr is written after success alone, so on failure the caller still holds the old block
           and must release it. */
        if (!newptr) {
            s_oom();
            return NVX_OP_ERR;
        }
        *ptr = newptr;
        return NVX_OP_SUCCESS;
    }

    if (newsize <= oldsize) {
        return NVX_OP_SUCCESS;
    }

    void *newptr = allocator->mem_acquire(allocator, newsize);
    if (!newptr) {
        s_oom();
        return NVX_OP_ERR;
    }
    if (*ptr) {
        memcpy(newptr, *ptr, oldsize);
    }
    /* This fallback zeroes the added bytes, for example bytes 10 to 15 when growing from 10 to 16.
       The built-in mem_realloc functions do not, so callers cannot count on zeros. */
    memset((uint8_t *)newptr + oldsize, 0, newsize - oldsize);
    if (*ptr) {
        allocator->mem_release(allocator, *ptr);
    }
    *ptr = newptr;
    return NVX_OP_SUCCESS;
}

void nvx_mem_release(struct nvx_allocator *allocator, void *ptr) {
    NVX_FATAL_PRECONDITION(allocator != NULL);
    NVX_FATAL_PRECONDITION(allocator->mem_release != NULL);
    if (ptr != NULL) {
        allocator->mem_release(allocator, ptr);
    }
}

static size_t s_round_up_8(size_t size) {
    /* 13 becomes 16 and 16 stays 16. A size within 7 of the maximum wraps to a small number, which
       the caller detects by comparing the result with the size. */
    return (size + 7) & ~(size_t)7;
}

/* The variable arguments are count pairs of a void ** and a size_t. Sizes must really have type
   size_t, because va_arg reads them as such and a plain int literal does not match. The results
   share one block, so release the returned pointer once and never the single parts. */
void *nvx_mem_acquire_many(struct nvx_allocator *allocator, size_t count, ...) {
    va_list args;
    size_t total = 0;

    va_start(args, count);
    for (size_t i = 0; i < count; ++i) {
        (void)va_arg(args, void **);
        size_t size = va_arg(args, size_t);
        size_t rounded = s_round_up_8(size);
        /* A sum that wraps is a programming error of the caller. */
        NVX_FATAL_ASSERT(rounded >= size && total + rounded >= total);
        total += rounded;
    }
    va_end(args);

    /* With nothing to allocate the out pointers are left untouched. */
    if (count == 0 || total == 0) {
        return NULL;
    }

    uint8_t *block = nvx_mem_acquire(allocator, total);
    if (!block) {
        return NULL;
    }
    size_t offset = 0;
    va_start(args, count);
    for (size_t i = 0; i < count; ++i) {
        void **out = va_arg(args, void **);
        size_t size = va_arg(args, size_t);
        *out = block + offset;
        /* Sizes 5 and 12 take 8 and 16 bytes, so the parts start at offsets 0 and 8 of a 24-byte
           block. Rounding exactly as in the first pass keeps the last part inside the block. */
        offset += s_round_up_8(size);
    }
    va_end(args);
    return block;
}

void nvx_secure_zero(void *pBuf, size_t bufsize) {
    if (pBuf == NULL || bufsize == 0) {
        return;
    }
    /* explicit_bzero is a library call the optimizer may not remove as a dead store. */
    explicit_bzero(pBuf, bufsize);
}

bool nvx_is_mem_zeroed(const void *buf, size_t bufsize) {
    const uint8_t *bytes = buf;
    for (size_t i = 0; i < bufsize; ++i) {
        if (bytes[i]) {
            return false;
        }
    }
    /* An empty range counts as zeroed. */
    return true;
}
