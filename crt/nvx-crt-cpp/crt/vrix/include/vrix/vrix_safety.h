/* Overflow-checked arithmetic, constant-time routines, address text and process flags. */
#ifndef VRIX_SAFETY_H
#define VRIX_SAFETY_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "vrix/vrix_blob.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The arithmetic helpers hand their value back through `out`, which leaves the int return free for
   the status, so a caller checks the return before it uses the value. The comparison and the flag
   tests answer directly as bool instead. */
int vrix_add_overflow(uint32_t a, uint32_t b, uint32_t *out);
int vrix_sub_overflow(uint32_t a, uint32_t b, uint32_t *out);
int vrix_mul_overflow(uint32_t a, uint32_t b, uint32_t *out);
int vrix_align_to(uint32_t initial, uint32_t alignment, uint32_t *out);

bool vrix_constant_time_equals(const uint8_t *a, const uint8_t *b, uint32_t len);
/* The decision arrives as the value `dont` so that the caller need not branch on it; a branch
   would show in the timing how a secret check came out. */
int vrix_constant_time_copy_or_dont(uint8_t *dst, const uint8_t *src, uint32_t len, uint8_t dont);
/* In a PKCS #1 v1.5 block the payload sits at the end: with srclen 256 and expectlen 48 it starts
   at offset 208. */
int vrix_constant_time_pkcs1_unpad_or_dont(uint8_t *dst, const uint8_t *src, uint32_t srclen,
                                           uint32_t expectlen);

int vrix_inet_ntop(int af, const void *addr, struct vrix_blob *dst);

/* The struct wrapper keeps the word from being assigned or tested like a plain integer. */
typedef struct {
    uint32_t val;
} vrix_atomic_flag;
void vrix_atomic_flag_set(vrix_atomic_flag *flag);
void vrix_atomic_flag_clear(vrix_atomic_flag *flag);
bool vrix_atomic_flag_test(vrix_atomic_flag *flag);

int vrix_in_unit_test_set(bool is_unit);
int vrix_in_integ_test_set(bool is_integ);
bool vrix_in_unit_test(void);
bool vrix_in_test(void);

/* A store of zeros the compiler may not drop as dead. */
void vrix_secure_memset(void *p, int c, size_t n);

#ifdef __cplusplus
}
#endif

#endif
