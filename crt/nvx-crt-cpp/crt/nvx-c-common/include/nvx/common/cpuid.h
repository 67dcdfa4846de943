#ifndef NVX_COMMON_CPUID_H
#define NVX_COMMON_CPUID_H

#include <nvx/common/common.h>

NVX_EXTERN_C_BEGIN

enum nvx_cpu_feature_name {
    NVX_CPU_FEATURE_CLMUL = 0,
    NVX_CPU_FEATURE_SSE_4_1 = 1,
    NVX_CPU_FEATURE_SSE_4_2 = 2,
    NVX_CPU_FEATURE_AVX2 = 3,
    NVX_CPU_FEATURE_AVX512 = 4,
    NVX_CPU_FEATURE_RESERVED_5 = 5,
    NVX_CPU_FEATURE_BMI2 = 6,
    NVX_CPU_FEATURE_VPCLMULQDQ = 7,
    NVX_CPU_FEATURE_RESERVED_8 = 8,
    NVX_CPU_FEATURE_RESERVED_9 = 9,
    NVX_CPU_FEATURE_COUNT = 10,
};

/* Detects every feature once, then answers from the cache. */
NVX_COMMON_API bool nvx_cpu_has_feature(enum nvx_cpu_feature_name feature_name);

NVX_COMMON_API void nvx_run_cpuid(uint32_t eax, uint32_t ecx, uint32_t *abcd);
NVX_COMMON_API uint64_t nvx_run_xgetbv(uint32_t xcr);

/* The AVX2 switch of the vector codecs; NVX_COMMON_AVX2 in the environment overrides it, decided once. */
NVX_COMMON_API bool nvx_common_private_has_avx2(void);

NVX_EXTERN_C_END

#endif
