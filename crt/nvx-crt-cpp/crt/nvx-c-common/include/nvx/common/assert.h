#ifndef NVX_COMMON_ASSERT_H
#define NVX_COMMON_ASSERT_H

#include <nvx/common/common.h>

NVX_EXTERN_C_BEGIN

/* Writes the failed condition and a backtrace to standard error, then aborts. */
NVX_COMMON_API NVX_NORETURN void nvx_fatal_assert(const char *cond_str, const char *file, int line);

NVX_EXTERN_C_END

/* The condition is expanded before it is turned into text, so NULL shows as the compiler sees it. */
#define NVX_FATAL_ASSERT_TEXT_(cond, text)                                                                             \
    do {                                                                                                               \
        if (NVX_UNLIKELY(!(cond))) {                                                                                   \
            nvx_fatal_assert(text, __FILE__, __LINE__);                                                                \
        }                                                                                                              \
    } while (0)
#define NVX_FATAL_ASSERT_EXPANDED_(cond) NVX_FATAL_ASSERT_TEXT_(cond, #cond)
#define NVX_FATAL_ASSERT(cond) NVX_FATAL_ASSERT_EXPANDED_(cond)
#define NVX_FATAL_PRECONDITION(cond) NVX_FATAL_ASSERT_EXPANDED_(cond)
#define NVX_FATAL_POSTCONDITION(cond) NVX_FATAL_ASSERT_EXPANDED_(cond)

/* Consistency checks of internal invariants: active in every build, they are cheap. */
#define NVX_ASSERT(cond) NVX_FATAL_ASSERT_EXPANDED_(cond)
#define NVX_PRECONDITION(cond) NVX_FATAL_ASSERT_EXPANDED_(cond)
#define NVX_POSTCONDITION(cond) NVX_FATAL_ASSERT_EXPANDED_(cond)

#endif
