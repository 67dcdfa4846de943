/*
 * Provides low-level helpers: checked 32-bit arithmetic, comparison and copying whose timing does
 * not depend on the data, address formatting, relaxed flags and test-mode switches. The arithmetic
 * helpers write their output only after the range check has passed. The PKCS#1 unpadding gathers
 * its verdict into one byte and leaves the decision to the masked copy. The test switches are
 * plain process-wide variables without locking.
 */
#include "vrix/vrix_safety.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "vrix/vrix_errno.h"

static bool in_unit_test;
static bool in_integ_test;

void vrix_secure_memset(void *p, int c, size_t n)
{
    if (n == 0) {
        return;
    }
    memset(p, c, n);
    /* The barrier makes the stores observable, so they survive dead-store elimination. */
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

int vrix_add_overflow(uint32_t a, uint32_t b, uint32_t *out)
{
    VRIX_ENSURE_REF(out);
    /* Widening one operand first makes the sum 64-bit: 0xFFFFFFFF + 1 gives 0x100000000 and is
       rejected instead of wrapping to 0. */
    uint64_t r = (uint64_t) a + b;
    VRIX_ENSURE(r <= UINT32_MAX, VRIX_ERR_INTEGER_OVERFLOW);
    *out = (uint32_t) r;
    return 0;
}

int vrix_sub_overflow(uint32_t a, uint32_t b, uint32_t *out)
{
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE(a >= b, VRIX_ERR_INTEGER_OVERFLOW);
    *out = a - b;
    return 0;
}

int vrix_mul_overflow(uint32_t a, uint32_t b, uint32_t *out)
{
    VRIX_ENSURE_REF(out);
    uint64_t r = (uint64_t) a * b;
    VRIX_ENSURE(r <= UINT32_MAX, VRIX_ERR_INTEGER_OVERFLOW);
    *out = (uint32_t) r;
    return 0;
}

int vrix_align_to(uint32_t initial, uint32_t alignment, uint32_t *out)
{
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE(alignment != 0, VRIX_ERR_SAFETY);
    if (initial == 0) {
        *out = 0;
        return 0;
    }
    /* Rounds up by integer division: 13 aligned to 8 gives 20 / 8 * 8 = 16. The alignment need not
       be a power of two, and 64-bit arithmetic keeps the intermediate sum from wrapping. */
    uint64_t r = ((uint64_t) initial + alignment - 1) / alignment * alignment;
    VRIX_ENSURE(r <= UINT32_MAX, VRIX_ERR_INTEGER_OVERFLOW);
    *out = (uint32_t) r;
    return 0;
}

bool vrix_constant_time_equals(const uint8_t *a, const uint8_t *b, uint32_t len)
{
    if (len == 0) {
        return true;
    }
    static const uint8_t zeros[16] = { 0 };
    /* A null input is replaced by the zero block with a step of 0, so the loop still runs its full
       length. This flag then forces a mismatch, even when the other buffer is all zeros. */
    uint8_t failed = (uint8_t) ((a == NULL) | (b == NULL));
    const uint8_t *pa = a ? a : zeros;
    const uint8_t *pb = b ? b : zeros;
    size_t step_a = a ? 1 : 0;
    size_t step_b = b ? 1 : 0;
    uint8_t acc = 0;
    for (uint32_t i = 0; i < len; i++) {
        /* Differences are collected with no early exit, so the time taken does not tell where the
           first mismatch lies. */
        acc |= pa[i * step_a] ^ pb[i * step_b];
    }
    return (acc | failed) == 0;
}

int vrix_constant_time_copy_or_dont(uint8_t *dst, const uint8_t *src, uint32_t len, uint8_t dont)
{
    /* mask is 0xFF when dont == 0, else 0x00 */
    uint8_t mask = (uint8_t) ((((unsigned) dont) - 1u) >> 8);
    for (uint32_t i = 0; i < len; i++) {
        dst[i] = (uint8_t) ((dst[i] & ~mask) | (src[i] & mask));
    }
    return 0;
}

int vrix_constant_time_pkcs1_unpad_or_dont(uint8_t *dst, const uint8_t *src, uint32_t srclen,
                                           uint32_t expectlen)
{
    /* Besides the payload there must be room for the two leading bytes and the zero delimiter. The
       sum is 64-bit so that a huge expectlen cannot wrap; a short input leaves dst untouched and
       still returns 0. */
    if ((uint64_t) srclen < (uint64_t) expectlen + 3) {
        return 0;
    }
    uint32_t start = srclen - expectlen;
    uint8_t refuse = src[0];
    refuse |= src[1] ^ 0x02;
    refuse |= src[start - 1];
    for (uint32_t i = 2; i < start - 1; i++) {
        /* 0xFF when the byte is zero, without branching on it */
        refuse |= (uint8_t) ((((unsigned) src[i]) - 1u) >> 8);
    }
    /* Any nonzero bit in refuse keeps dst as the caller filled it. The return value is 0 either
       way, so it does not reveal whether the padding was accepted. */
    vrix_constant_time_copy_or_dont(dst, src + start, expectlen, refuse);
    return 0;
}

int vrix_inet_ntop(int af, const void *addr, struct vrix_blob *dst)
{
    VRIX_ENSURE_REF(dst);
    VRIX_ENSURE_REF(addr);
    const uint8_t *bytes = addr;
    char *out = (char *) dst->data;
    if (af == AF_INET) {
        VRIX_ENSURE(dst->size >= 16, VRIX_ERR_SIZE_MISMATCH);
        VRIX_ENSURE_REF(out);
        snprintf(out, 16, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
        return 0;
    }
    VRIX_ENSURE(af == AF_INET6, VRIX_ERR_INVALID_ARGUMENT);
    VRIX_ENSURE(dst->size >= 40, VRIX_ERR_SIZE_MISMATCH);
    VRIX_ENSURE_REF(out);
    uint16_t groups[8];
    for (int i = 0; i < 8; i++) {
        groups[i] = (uint16_t) (bytes[2 * i] << 8 | bytes[2 * i + 1]);
    }
    int best = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            i++;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) {
            j++;
        }
        /* The strict comparison keeps the first of two equally long zero runs. */
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    /* A lone zero group is printed as 0; only runs of two or more become a double colon. */
    if (best_len < 2) {
        best = -1;
    }
    size_t pos = 0;
    for (int i = 0; i < 8; i++) {
        if (i == best) {
            out[pos++] = ':';
            out[pos++] = ':';
            /* Stops on the last group of the run, and the loop increment steps past it. For
               2001:db8:0:0:0:0:0:1 the run starts at 2 with length 5, so i becomes 6 and then 7,
               giving 2001:db8::1. */
            i += best_len - 1;
            continue;
        }
        if (pos > 0 && out[pos - 1] != ':') {
            out[pos++] = ':';
        }
        pos += (size_t) snprintf(out + pos, 40 - pos, "%x", groups[i]);
    }
    out[pos] = '\0';
    return 0;
}

void vrix_atomic_flag_set(vrix_atomic_flag *flag)
{
    /* Relaxed order makes the flag itself atomic but publishes no other memory, so it cannot be
       used to hand data to another thread. */
    __atomic_store_n(&flag->val, 1, __ATOMIC_RELAXED);
}

void vrix_atomic_flag_clear(vrix_atomic_flag *flag)
{
    __atomic_store_n(&flag->val, 0, __ATOMIC_RELAXED);
}

bool vrix_atomic_flag_test(vrix_atomic_flag *flag)
{
    return __atomic_load_n(&flag->val, __ATOMIC_RELAXED) != 0;
}

int vrix_in_unit_test_set(bool is_unit)
{
    in_unit_test = is_unit;
    return 0;
}

int vrix_in_integ_test_set(bool is_integ)
{
    in_integ_test = is_integ;
    return 0;
}

bool vrix_in_unit_test(void)
{
    return in_unit_test;
}

bool vrix_in_test(void)
{
    return in_unit_test || in_integ_test;
}
