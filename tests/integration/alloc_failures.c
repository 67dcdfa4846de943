/*
 * Preloaded into a process, this stands in front of the C library's allocator and makes allocations
 * fail (NULL, errno ENOMEM) the way a host that has run out of memory does, so that tests can see what
 * the driver does with each failure. malloc, calloc, realloc, reallocarray, posix_memalign,
 * aligned_alloc, memalign, valloc and pvalloc are covered; free is the C library's own.
 *
 * Nothing fails until the process arms the injector with ombrel_fault_arm() (through dlsym or ctypes).
 * Arming reads the environment:
 *
 *   OMBREL_FAULT_AT=N          the Nth counted allocation after arming fails (1 is the first)
 *   OMBREL_FAULT_TIMES=T       that many allocations fail from there on (default 1)
 *   OMBREL_FAULT_FUNCTION=F,G  count only allocations made while one of these functions is on the
 *                              stack: symbol names (mangled for C++) looked up in the symbol tables
 *                              (.symtab, then .dynsym) of every loaded object, a clone such as
 *                              "F.cold" or "F.part.0" included
 *   OMBREL_FAULT_WITHIN=NAME   count only allocations made while code of the loaded object whose path
 *                              ends in NAME is on the stack (e.g. libombrelodbcw.so)
 *   OMBREL_FAULT_EXCLUDE=A,B   count no allocation whose stack reaches an object whose path ends in one
 *                              of these before (inside of) the WITHIN object: a library the code under
 *                              test calls but whose own failures are not under test
 *   OMBREL_FAULT_P=p           every counted allocation fails with probability p ...
 *   OMBREL_FAULT_SEED=s        ... drawn from a generator seeded with s (default 1)
 *   OMBREL_FAULT_THREAD_AT=k   the k-th pthread_create after arming returns EAGAIN (the thread
 *                              refusal stand-in built into this library does it)
 *   OMBREL_FAULT_THREADS=W     count only allocations made on some threads: "other", every thread but
 *                              the one that armed the injector; "driver", the threads started while
 *                              code of the WITHIN object (or, without WITHIN, any code) was on the
 *                              starting thread's stack after arming
 *   OMBREL_FAULT_KINDS=K,L     count only allocations made through these entry points: "malloc" (malloc
 *                              and the aligned forms), "calloc", "realloc" (realloc and reallocarray)
 *
 * Objects loaded after arming (the driver manager loads the driver on the first connect) are looked
 * up again as dlopen returns. Allocations the injector itself makes while it walks the stack or reads
 * a symbol table pass through uncounted.
 *
 * ombrel_fault_hold(1) pauses counting and failing and ombrel_fault_hold(0) resumes it. ombrel_fault_count() gives the allocations counted since arming, ombrel_fault_injected() the failures
 * made, and ombrel_fault_stack() the first failure's stack, a line "object+0xoffset" a frame (the
 * objects named as they were loaded then; addr2line names the functions), which also goes to standard
 * error when the failure is made.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <pthread.h>
#include <unistd.h>
#include <unwind.h>

#define EXPORTED __attribute__((visibility("default")))

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);
extern void *__libc_valloc(size_t);
extern void *__libc_pvalloc(size_t);

/* The thread refusal stand-in linked into this library. */
void ombrel_test_refuse_thread_at(int k);

#define MAX_RANGES 256
#define MAX_NAMES 16
#define MAX_FRAMES 256
#define STACK_KEPT 48

struct range {
    uintptr_t begin;
    uintptr_t end;
};

static atomic_int s_armed;
/* Counting and failing paused (the client reads diagnostics meanwhile). */
static atomic_int s_held;
static atomic_long s_counted;
static atomic_long s_injected;
static long s_at;
static long s_times = 1;
static double s_probability;
static atomic_ulong s_random_state;

/* Address ranges of the named functions and of the WITHIN object; rebuilt under s_ranges_lock. */
static char s_names[MAX_NAMES][256];
static int s_name_count;
static char s_within[256];
static char s_exclude[MAX_NAMES][256];
static int s_exclude_count;
static struct range s_ranges[MAX_RANGES];
static atomic_int s_range_count;
static struct range s_within_ranges[16];
static atomic_int s_within_count;
static struct range s_exclude_ranges[64];
static atomic_int s_exclude_range_count;
static atomic_flag s_ranges_lock = ATOMIC_FLAG_INIT;

/* The first failure's stack as "object+0xoffset" lines, named while the objects are still loaded. */
static char s_first_stack[STACK_KEPT * 160];

/* Set while the injector is working on this thread: allocations then pass through. */
static __thread int t_busy __attribute__((tls_model("initial-exec")));
/* Set on a thread started by the code under test (see ombrel_fault_thread_starts). */
static __thread int t_driver_thread __attribute__((tls_model("initial-exec")));

#define KIND_MALLOC 1
#define KIND_CALLOC 2
#define KIND_REALLOC 4
#define THREADS_ALL 0
#define THREADS_OTHER 1
#define THREADS_DRIVER 2
static int s_kinds = KIND_MALLOC | KIND_CALLOC | KIND_REALLOC;
static int s_threads = THREADS_ALL;
static pthread_t s_arming_thread;

/* ---- symbol tables ---- */

static int s_name_matches(const char *symbol) {
    for (int i = 0; i < s_name_count; i++) {
        size_t n = strlen(s_names[i]);
        if (strncmp(symbol, s_names[i], n) == 0 && (symbol[n] == '\0' || symbol[n] == '.')) {
            return 1;
        }
    }
    return 0;
}

static void s_add_range(uintptr_t begin, uintptr_t end) {
    int n = atomic_load(&s_range_count);
    for (int i = 0; i < n; i++) {
        if (s_ranges[i].begin == begin) {
            return;
        }
    }
    if (n < MAX_RANGES) {
        s_ranges[n].begin = begin;
        s_ranges[n].end = end;
        atomic_store(&s_range_count, n + 1);
    }
}

/* Adds the ranges of matching functions in one symbol table section of a mapped ELF file. */
static void s_scan_symbols(const unsigned char *file, size_t size, const Elf64_Shdr *sections, int count,
                           const Elf64_Shdr *table, uintptr_t base) {
    if (table->sh_link >= (Elf64_Word)count || table->sh_entsize != sizeof(Elf64_Sym)) {
        return;
    }
    const Elf64_Shdr *strings = &sections[table->sh_link];
    if (table->sh_offset + table->sh_size > size || strings->sh_offset + strings->sh_size > size) {
        return;
    }
    const Elf64_Sym *symbols = (const Elf64_Sym *)(file + table->sh_offset);
    const char *names = (const char *)(file + strings->sh_offset);
    size_t n = table->sh_size / sizeof(Elf64_Sym);
    for (size_t i = 0; i < n; i++) {
        const Elf64_Sym *s = &symbols[i];
        if (ELF64_ST_TYPE(s->st_info) != STT_FUNC || s->st_value == 0 || s->st_name >= strings->sh_size) {
            continue;
        }
        if (s_name_matches(names + s->st_name)) {
            s_add_range(base + s->st_value, base + s->st_value + (s->st_size ? s->st_size : 1));
        }
    }
}

static void s_scan_file(const char *path, uintptr_t base) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || (size_t)st.st_size < sizeof(Elf64_Ehdr)) {
        close(fd);
        return;
    }
    size_t size = (size_t)st.st_size;
    const unsigned char *file = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (file == MAP_FAILED) {
        return;
    }
    const Elf64_Ehdr *header = (const Elf64_Ehdr *)file;
    if (memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 && header->e_ident[EI_CLASS] == ELFCLASS64 &&
        header->e_shentsize == sizeof(Elf64_Shdr) &&
        header->e_shoff + (size_t)header->e_shnum * sizeof(Elf64_Shdr) <= size) {
        const Elf64_Shdr *sections = (const Elf64_Shdr *)(file + header->e_shoff);
        for (int i = 0; i < header->e_shnum; i++) {
            if (sections[i].sh_type == SHT_SYMTAB || sections[i].sh_type == SHT_DYNSYM) {
                s_scan_symbols(file, size, sections, header->e_shnum, &sections[i], base);
            }
        }
    }
    munmap((void *)file, size);
}

static int s_ends_with(const char *text, const char *end) {
    size_t a = strlen(text), b = strlen(end);
    return b > 0 && a >= b && strcmp(text + a - b, end) == 0;
}

/* Adds the object's executable segments to a list of ranges. */
static void s_add_code(struct dl_phdr_info *info, struct range *ranges, int max, atomic_int *count) {
    int n = atomic_load(count);
    for (int i = 0; i < info->dlpi_phnum && n < max; i++) {
        const ElfW(Phdr) *p = &info->dlpi_phdr[i];
        if (p->p_type == PT_LOAD && (p->p_flags & PF_X)) {
            ranges[n].begin = info->dlpi_addr + p->p_vaddr;
            ranges[n].end = info->dlpi_addr + p->p_vaddr + p->p_memsz;
            n++;
        }
    }
    atomic_store(count, n);
}

static int s_each_object(struct dl_phdr_info *info, size_t size, void *data) {
    (void)size;
    (void)data;
    const char *path = info->dlpi_name;
    char self[4096];
    if (path == NULL || path[0] == '\0') {
        /* The main program. */
        ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (n <= 0) {
            return 0;
        }
        self[n] = '\0';
        path = self;
    }
    if (s_name_count > 0) {
        s_scan_file(path, info->dlpi_addr);
    }
    if (s_within[0] != '\0' && s_ends_with(path, s_within)) {
        s_add_code(info, s_within_ranges, 16, &s_within_count);
    }
    for (int i = 0; i < s_exclude_count; i++) {
        if (s_ends_with(path, s_exclude[i])) {
            s_add_code(info, s_exclude_ranges, 64, &s_exclude_range_count);
        }
    }
    return 0;
}

static void s_find_ranges(void) {
    if (s_name_count == 0 && s_within[0] == '\0' && s_exclude_count == 0) {
        return;
    }
    while (atomic_flag_test_and_set(&s_ranges_lock)) {
    }
    atomic_store(&s_within_count, 0);
    atomic_store(&s_exclude_range_count, 0);
    dl_iterate_phdr(s_each_object, NULL);
    atomic_flag_clear(&s_ranges_lock);
}

/* ---- the stack ---- */

struct walk {
    void **frames;
    int depth;
    int max;
};

static _Unwind_Reason_Code s_frame(struct _Unwind_Context *context, void *data) {
    struct walk *w = data;
    uintptr_t ip = _Unwind_GetIP(context);
    if (ip == 0) {
        return _URC_END_OF_STACK;
    }
    w->frames[w->depth++] = (void *)ip;
    return w->depth < w->max ? _URC_NO_REASON : _URC_END_OF_STACK;
}

static int s_walk(void **frames, int max) {
    struct walk w = {frames, 0, max};
    _Unwind_Backtrace(s_frame, &w);
    return w.depth;
}

static int s_in(const struct range *ranges, int n, uintptr_t ip) {
    for (int i = 0; i < n; i++) {
        /* A return address is one past its call: the call may be the function's last instruction. */
        if (ip > ranges[i].begin && ip <= ranges[i].end) {
            return 1;
        }
    }
    return 0;
}

static void s_name_stack(void *const *frames, int depth) {
    size_t used = 0;
    /* The first two frames are the injector's own. */
    for (int i = 2; i < depth; i++) {
        Dl_info info;
        const char *object = "?";
        uintptr_t offset = (uintptr_t)frames[i];
        if (dladdr(frames[i], &info) && info.dli_fname != NULL) {
            object = info.dli_fname;
            offset -= (uintptr_t)info.dli_fbase;
        }
        int n = snprintf(s_first_stack + used, sizeof(s_first_stack) - used, "%s+0x%lx\n", object,
                         (unsigned long)offset);
        if (n < 0 || (size_t)n >= sizeof(s_first_stack) - used) {
            break;
        }
        used += (size_t)n;
    }
}

/* ---- the decision ---- */

static double s_next_random(void) {
    unsigned long x = atomic_load(&s_random_state), next;
    do {
        next = x;
        next ^= next << 13;
        next ^= next >> 7;
        next ^= next << 17;
    } while (!atomic_compare_exchange_weak(&s_random_state, &x, next));
    return (double)(next >> 11) / 9007199254740992.0;
}

/* True when this allocation (of one of the KIND_ entry points) is to fail. */
static int s_should_fail(int kind) {
    if (!atomic_load_explicit(&s_armed, memory_order_relaxed) || atomic_load_explicit(&s_held, memory_order_relaxed) ||
        t_busy || !(s_kinds & kind)) {
        return 0;
    }
    if ((s_threads == THREADS_OTHER && pthread_equal(pthread_self(), s_arming_thread)) ||
        (s_threads == THREADS_DRIVER && !t_driver_thread)) {
        return 0;
    }
    t_busy = 1;
    int fail = 0;
    void *frames[MAX_FRAMES];
    int depth = -1;
    int counted = 1;
    if (s_name_count > 0 || s_within[0] != '\0' || s_exclude_count > 0) {
        depth = s_walk(frames, MAX_FRAMES);
        int named = s_name_count == 0, within = s_within[0] == '\0', excluded = 0;
        int ranges = atomic_load(&s_range_count), withins = atomic_load(&s_within_count);
        int excludes = atomic_load(&s_exclude_range_count);
        for (int i = 1; i < depth; i++) {
            uintptr_t ip = (uintptr_t)frames[i];
            named = named || s_in(s_ranges, ranges, ip);
            if (!within && !excluded) {
                within = s_in(s_within_ranges, withins, ip);
                excluded = !within && s_in(s_exclude_ranges, excludes, ip);
            } else if (s_within[0] == '\0' && !excluded) {
                excluded = s_in(s_exclude_ranges, excludes, ip);
            }
        }
        counted = named && within && !excluded;
    }
    if (counted) {
        long n = atomic_fetch_add(&s_counted, 1) + 1;
        if (s_at > 0 && n >= s_at && n < s_at + s_times) {
            fail = 1;
        }
        if (s_probability > 0 && s_next_random() < s_probability) {
            fail = 1;
        }
    }
    if (fail && atomic_fetch_add(&s_injected, 1) == 0) {
        if (depth < 0) {
            depth = s_walk(frames, MAX_FRAMES);
        }
        s_name_stack(frames, depth < STACK_KEPT ? depth : STACK_KEPT);
        /* On standard error at once too, for a process that does not live to print it. */
        static const char head[] = "ombrel-fault: the first failed allocation's stack:\n";
        if (write(2, head, sizeof(head) - 1) >= 0 && write(2, s_first_stack, strlen(s_first_stack)) >= 0) {
        }
    }
    t_busy = 0;
    return fail;
}

/* Called by the thread refusal stand-in as a thread is started: whether the new thread counts as one the
   code under test started (the starting thread's stack holds the WITHIN object's code, or without WITHIN,
   the injector is armed). */
int ombrel_fault_thread_starts(void) {
    if (!atomic_load(&s_armed) || t_busy) {
        return 0;
    }
    if (s_within[0] == '\0') {
        return 1;
    }
    t_busy = 1;
    void *frames[MAX_FRAMES];
    int depth = s_walk(frames, MAX_FRAMES);
    int withins = atomic_load(&s_within_count);
    int found = 0;
    for (int i = 1; i < depth && !found; i++) {
        found = s_in(s_within_ranges, withins, (uintptr_t)frames[i]);
    }
    t_busy = 0;
    return found;
}

/* Called on the new thread before its start routine. */
void ombrel_fault_thread_started(int by_driver) {
    t_driver_thread = by_driver;
}

static int s_list_has(const char *list, const char *word) {
    size_t n = strlen(word);
    for (const char *p = list; p && *p;) {
        const char *comma = strchr(p, ',');
        size_t len = comma ? (size_t)(comma - p) : strlen(p);
        if (len == n && strncmp(p, word, n) == 0) {
            return 1;
        }
        p = comma ? comma + 1 : NULL;
    }
    return 0;
}

static long s_number(const char *name, long otherwise) {
    const char *value = getenv(name);
    return value && *value ? strtol(value, NULL, 10) : otherwise;
}

EXPORTED void ombrel_fault_arm(void) {
    t_busy = 1;
    s_at = s_number("OMBREL_FAULT_AT", 0);
    s_times = s_number("OMBREL_FAULT_TIMES", 1);
    const char *p = getenv("OMBREL_FAULT_P");
    s_probability = p && *p ? strtod(p, NULL) : 0;
    unsigned long seed = (unsigned long)s_number("OMBREL_FAULT_SEED", 1);
    atomic_store(&s_random_state, seed * 0x9E3779B97F4A7C15ul | 1);
    s_name_count = 0;
    const char *names = getenv("OMBREL_FAULT_FUNCTION");
    while (names && *names && s_name_count < MAX_NAMES) {
        const char *comma = strchr(names, ',');
        size_t n = comma ? (size_t)(comma - names) : strlen(names);
        if (n > 0 && n < sizeof(s_names[0])) {
            memcpy(s_names[s_name_count], names, n);
            s_names[s_name_count][n] = '\0';
            s_name_count++;
        }
        names = comma ? comma + 1 : NULL;
    }
    s_exclude_count = 0;
    const char *excludes = getenv("OMBREL_FAULT_EXCLUDE");
    while (excludes && *excludes && s_exclude_count < MAX_NAMES) {
        const char *comma = strchr(excludes, ',');
        size_t n = comma ? (size_t)(comma - excludes) : strlen(excludes);
        if (n > 0 && n < sizeof(s_exclude[0])) {
            memcpy(s_exclude[s_exclude_count], excludes, n);
            s_exclude[s_exclude_count][n] = '\0';
            s_exclude_count++;
        }
        excludes = comma ? comma + 1 : NULL;
    }
    const char *within = getenv("OMBREL_FAULT_WITHIN");
    s_within[0] = '\0';
    if (within && strlen(within) < sizeof(s_within)) {
        strcpy(s_within, within);
    }
    atomic_store(&s_range_count, 0);
    s_find_ranges();
    const char *kinds = getenv("OMBREL_FAULT_KINDS");
    s_kinds = KIND_MALLOC | KIND_CALLOC | KIND_REALLOC;
    if (kinds && *kinds) {
        s_kinds = (s_list_has(kinds, "malloc") ? KIND_MALLOC : 0) | (s_list_has(kinds, "calloc") ? KIND_CALLOC : 0) |
                  (s_list_has(kinds, "realloc") ? KIND_REALLOC : 0);
    }
    const char *threads = getenv("OMBREL_FAULT_THREADS");
    s_threads = threads && strcmp(threads, "other") == 0    ? THREADS_OTHER
                : threads && strcmp(threads, "driver") == 0 ? THREADS_DRIVER
                                                            : THREADS_ALL;
    s_arming_thread = pthread_self();
    long thread_at = s_number("OMBREL_FAULT_THREAD_AT", 0);
    if (thread_at > 0) {
        ombrel_test_refuse_thread_at((int)thread_at);
    }
    atomic_store(&s_counted, 0);
    atomic_store(&s_injected, 0);
    s_first_stack[0] = '\0';
    t_busy = 0;
    atomic_store(&s_armed, 1);
}

EXPORTED void ombrel_fault_disarm(void) {
    atomic_store(&s_armed, 0);
}

/* Pauses (1) or resumes (0) counting and failing without resetting anything. */
EXPORTED void ombrel_fault_hold(int held) {
    atomic_store(&s_held, held);
}

EXPORTED long ombrel_fault_count(void) {
    return atomic_load(&s_counted);
}

EXPORTED long ombrel_fault_injected(void) {
    return atomic_load(&s_injected);
}

/* How many named functions were found in the loaded objects (address ranges). */
EXPORTED int ombrel_fault_ranges(void) {
    return atomic_load(&s_range_count);
}

EXPORTED const char *ombrel_fault_stack(void) {
    return s_first_stack;
}

/* ---- the allocator's entry points ---- */

#define FAIL_IF_ASKED(kind, result) \
    do {                            \
        if (s_should_fail(kind)) {  \
            errno = ENOMEM;         \
            return result;          \
        }                           \
    } while (0)

EXPORTED void *malloc(size_t size) {
    FAIL_IF_ASKED(KIND_MALLOC, NULL);
    return __libc_malloc(size);
}

EXPORTED void *calloc(size_t count, size_t size) {
    FAIL_IF_ASKED(KIND_CALLOC, NULL);
    return __libc_calloc(count, size);
}

EXPORTED void *realloc(void *old, size_t size) {
    /* A realloc that frees (size 0) cannot run out. */
    if (old == NULL || size != 0) {
        FAIL_IF_ASKED(KIND_REALLOC, NULL);
    }
    return __libc_realloc(old, size);
}

EXPORTED void *reallocarray(void *old, size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return NULL;
    }
    return realloc(old, count * size);
}

EXPORTED int posix_memalign(void **out, size_t alignment, size_t size) {
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    if (s_should_fail(KIND_MALLOC)) {
        return ENOMEM;
    }
    void *p = __libc_memalign(alignment, size);
    if (p == NULL) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}

EXPORTED void *aligned_alloc(size_t alignment, size_t size) {
    FAIL_IF_ASKED(KIND_MALLOC, NULL);
    return __libc_memalign(alignment, size);
}

EXPORTED void *memalign(size_t alignment, size_t size) {
    FAIL_IF_ASKED(KIND_MALLOC, NULL);
    return __libc_memalign(alignment, size);
}

EXPORTED void *valloc(size_t size) {
    FAIL_IF_ASKED(KIND_MALLOC, NULL);
    return __libc_valloc(size);
}

EXPORTED void *pvalloc(size_t size) {
    FAIL_IF_ASKED(KIND_MALLOC, NULL);
    return __libc_pvalloc(size);
}

/* ---- objects loaded later ---- */

typedef void *dlopen_fn(const char *, int);

EXPORTED void *dlopen(const char *file, int flags) {
    static dlopen_fn *next;
    if (next == NULL) {
        int busy = t_busy;
        t_busy = 1;
        next = (dlopen_fn *)dlsym(RTLD_NEXT, "dlopen");
        t_busy = busy;
        if (next == NULL) {
            return NULL;
        }
    }
    void *handle = next(file, flags);
    if (handle != NULL && atomic_load(&s_armed)) {
        int busy = t_busy;
        t_busy = 1;
        s_find_ranges();
        t_busy = busy;
    }
    return handle;
}
