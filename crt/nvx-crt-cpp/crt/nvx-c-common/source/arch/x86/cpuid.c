/*
 * Finds out which x86 instruction sets both the processor and the operating system support. The
 * first feature query probes the hardware and fills a static table that later queries read. The
 * AVX2 decision is kept separately, because an environment variable can take the place of the
 * probe.
 */
#include <nvx/common/cpuid.h>

#include <cpuid.h>
#include <stdlib.h>

static bool s_cpu_features[NVX_CPU_FEATURE_COUNT];
static bool s_cpu_features_cached;
/* 0 on, 1 off, 2 not yet decided. */
static int s_avx2_switch = 2;

void nvx_run_cpuid(uint32_t eax, uint32_t ecx, uint32_t *abcd) {
    unsigned int a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(eax, ecx, a, b, c, d);
    abcd[0] = a;
    abcd[1] = b;
    abcd[2] = c;
    abcd[3] = d;
}

uint64_t nvx_run_xgetbv(uint32_t xcr) {
    uint32_t eax;
    uint32_t edx;
    /* xgetbv encoded as bytes so older assemblers accept it. */
    __asm__ __volatile__(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(xcr));
    return ((uint64_t)edx << 32) | eax;
}

static void s_cache_cpu_features(void) {
    uint32_t abcd[4];

    nvx_run_cpuid(0, 0, abcd);
    uint32_t max_leaf = abcd[0];
    if (max_leaf == 0) {
        s_cpu_features_cached = true;
        return;
    }

    nvx_run_cpuid(1, 0, abcd);
    uint32_t leaf1_ecx = abcd[2];
    s_cpu_features[NVX_CPU_FEATURE_CLMUL] = leaf1_ecx & (1u << 1);
    s_cpu_features[NVX_CPU_FEATURE_SSE_4_1] = leaf1_ecx & (1u << 19);
    s_cpu_features[NVX_CPU_FEATURE_SSE_4_2] = leaf1_ecx & (1u << 20);

    bool avx_state_enabled = false;
    bool avx512_state_enabled = false;
    /* Bit 27 says the system has enabled xgetbv, which would fault otherwise. Mask 0x6 tests that
       the SSE and AVX registers are saved on a context switch, and 0xE6 adds the AVX-512 state. */
    if (leaf1_ecx & (1u << 27)) {
        uint64_t xcr0 = nvx_run_xgetbv(0);
        avx_state_enabled = (xcr0 & 0x6) == 0x6;
        avx512_state_enabled = (xcr0 & 0xE6) == 0xE6;
    }

    /* Leaf 7 does not exist here, so the remaining features keep their static false. */
    if (max_leaf < 7) {
        s_cpu_features_cached = true;
        return;
    }

    bool avx_usable = avx_state_enabled && (leaf1_ecx & (1u << 28));

    nvx_run_cpuid(7, 0, abcd);
    uint32_t leaf7_ebx = abcd[1];
    uint32_t leaf7_ecx = abcd[2];
    /* BMI2 works on general registers and needs no AVX state. */
    s_cpu_features[NVX_CPU_FEATURE_BMI2] = leaf7_ebx & (1u << 8);
    if (avx_usable) {
        s_cpu_features[NVX_CPU_FEATURE_AVX2] = leaf7_ebx & (1u << 5);
        s_cpu_features[NVX_CPU_FEATURE_VPCLMULQDQ] = leaf7_ecx & (1u << 10);
        if (avx512_state_enabled) {
            s_cpu_features[NVX_CPU_FEATURE_AVX512] = leaf7_ebx & (1u << 16);
        }
    }
    s_cpu_features_cached = true;
}

bool nvx_cpu_has_feature(enum nvx_cpu_feature_name feature_name) {
    if ((unsigned)feature_name >= NVX_CPU_FEATURE_COUNT) {
        return false;
    }
    if (!s_cpu_features_cached) {
        s_cache_cpu_features();
    }
    return s_cpu_features[feature_name];
}

bool nvx_common_private_has_avx2(void) {
    if (s_avx2_switch == 0) {
        return true;
    }
    if (s_avx2_switch == 1) {
        return false;
    }
    const char *env_avx2_enabled = getenv("NVX_COMMON_AVX2");
    /* A set variable replaces the probe: "0" or text without a leading number means off, and
       another number means on. The answer is kept, so later changes to the variable have no
       effect. */
    bool answer = env_avx2_enabled ? atoi(env_avx2_enabled) != 0 : nvx_cpu_has_feature(NVX_CPU_FEATURE_AVX2);
    s_avx2_switch = answer ? 0 : 1;
    return answer;
}
