/* Processor capability detection, run once when the image loads. */

#include <openssl/crypto.h>

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../../internal.h"

uint32_t OPENSSL_ia32cap_P[4] = {0};
uint8_t OPENSSL_cpucap_initialized = 0;
uint8_t kryptal_cpu_halves_256bit = 0;
uint8_t kryptal_cpu_amd_family19h = 0;

static void kryptal_cpuid(uint32_t *out_eax, uint32_t *out_ebx, uint32_t *out_ecx,
                          uint32_t *out_edx, uint32_t leaf) {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("cpuid"
                   : "=a"(*out_eax), "=b"(*out_ebx), "=c"(*out_ecx), "=d"(*out_edx)
                   : "a"(leaf), "c"(0));
#else
  (void)leaf;
  *out_eax = *out_ebx = *out_ecx = *out_edx = 0;
#endif
}

static uint64_t kryptal_xgetbv(uint32_t xcr) {
#if defined(__x86_64__) || defined(__i386__)
  uint32_t eax, edx;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(xcr));
  return (((uint64_t)edx) << 32) | eax;
#else
  (void)xcr;
  return 0;
#endif
}

/* Parses "[~|]number" (hexadecimal after 0x) from |in|. Returns 0 when it does not parse. */
static int parse_cap_value(const char *in, char *out_op, uint64_t *out) {
  char op = 0;
  if (*in == '~' || *in == '|') {
    op = *in;
    in++;
  }
  int base = 10;
  if (in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    base = 16;
    in += 2;
  }
  int digits = 0;
  uint64_t v = 0;
  for (; *in != '\0' && *in != ':'; in++) {
    unsigned d;
    if (*in >= '0' && *in <= '9') {
      d = (unsigned)(*in - '0');
    } else if (base == 16 && *in >= 'a' && *in <= 'f') {
      d = (unsigned)(*in - 'a' + 10);
    } else if (base == 16 && *in >= 'A' && *in <= 'F') {
      d = (unsigned)(*in - 'A' + 10);
    } else {
      return 0;
    }
    uint64_t next = v * (uint64_t)base + d;
    if ((next - d) / (uint64_t)base != v) {
      return 0; /* overflow */
    }
    v = next;
    digits++;
  }
  if (digits == 0) {
    return 0;
  }
  *out_op = op;
  *out = v;
  return 1;
}

/* Applies one override value to the pair of words |cap[0]| and |cap[1]|. Requests are
 * checked against |probed|, what the processor and the operating system offer. */
static void handle_cpu_env(uint32_t *cap, const uint32_t probed[2], const char *in) {
  char op;
  uint64_t v;
  if (!parse_cap_value(in, &op, &v)) {
    return;
  }
  const uint32_t lo = (uint32_t)v;
  const uint32_t hi = (uint32_t)(v >> 32);
  if (op == '~') {
    cap[0] &= ~lo;
    cap[1] &= ~hi;
    return;
  }
  /* Only capabilities the processor has may be requested; bit 30 of the first word (the
   * Intel marker) is exempt so that the Intel-only paths can be tried on any processor. */
  if (probed[0] != 0 || probed[1] != 0) {
    const uint32_t lo_check = lo & ~(1u << 30);
    if ((probed[0] & lo_check) != lo_check || (probed[1] & hi) != hi) {
      fprintf(stderr,
              "Fatal Error: HW capability found: 0x%02X 0x%02X, but HW capability requested: "
              "0x%02X 0x%02X.\n",
              probed[0], probed[1], lo, hi);
      abort();
    }
  }
  if (op == '|') {
    cap[0] |= lo;
    cap[1] |= hi;
  } else {
    cap[0] = lo;
    cap[1] = hi;
  }
}

void OPENSSL_cpuid_setup(void) {
  uint32_t eax, ebx, ecx, edx;
  kryptal_cpuid(&eax, &ebx, &ecx, &edx, 0);
  const uint32_t num_ids = eax;

  const int is_intel = ebx == 0x756e6547 /* Genu */ && edx == 0x49656e69 /* ineI */ &&
                       ecx == 0x6c65746e /* ntel */;
  const int is_amd = ebx == 0x68747541 /* Auth */ && edx == 0x69746e65 /* enti */ &&
                     ecx == 0x444d4163 /* cAMD */;

  uint32_t extended_features[2] = {0};
  if (num_ids >= 7) {
    kryptal_cpuid(&eax, &ebx, &ecx, &edx, 7);
    extended_features[0] = ebx;
    extended_features[1] = ecx;
  }

  kryptal_cpuid(&eax, &ebx, &ecx, &edx, 1);
  const uint32_t signature = eax;

  if (is_amd) {
    const uint32_t base_family = (signature >> 8) & 0xf;
    const uint32_t ext_family = (signature >> 20) & 0xff;
    /* RDRAND is not trusted on AMD processors before family 0x18. */
    if (!(base_family == 15 && ext_family >= 9)) {
      ecx &= ~(1u << 30);
    }
    /* Family 0x17 before model 0x30 (the first two Zen generations) splits 256-bit vector
     * instructions into two 128-bit halves. */
    const uint32_t model = ((signature >> 4) & 0xf) | (((signature >> 16) & 0xf) << 4);
    kryptal_cpu_halves_256bit = base_family == 15 && ext_family == 8 && model < 0x30;
    kryptal_cpu_amd_family19h = base_family == 15 && ext_family == 10;
  }

  edx &= ~((1u << 20) | (1u << 28) | (1u << 30));
  edx |= 1u << 28;
  if (is_intel) {
    edx |= 1u << 30;
    const uint32_t model = signature & 0x0fff0ff0;
    if (model == 0x00050670 || model == 0x00080650) {
      ecx &= ~(1u << 26);
    }
  }

  /* AVX needs the operating system to save the YMM registers, AVX-512 also the opmask and
   * ZMM state (XCR0 bits 5 to 7). */
  int os_saves_ymm = 0, os_saves_zmm = 0;
  if (ecx & (1u << 27)) {
    const uint64_t xcr0 = kryptal_xgetbv(0);
    os_saves_ymm = (xcr0 & 6) == 6;
    os_saves_zmm = os_saves_ymm && (xcr0 & 0xe0) == 0xe0;
  }
  if (os_saves_ymm) {
    ecx &= ~(1u << 11);
  } else {
    ecx &= ~((1u << 11) | (1u << 12) | (1u << 28));
    extended_features[0] &= ~((1u << 5) | (1u << 16) | (1u << 21) | (1u << 30) | (1u << 31));
  }

  /* AVX512F is not reported by default, but an override may ask for it where the processor
   * and the operating system support it: requests for words 2 and 3 are checked against
   * the words as they stand here. */
  uint32_t probed_ext[2] = {extended_features[0], extended_features[1]};
  if (!os_saves_zmm) {
    probed_ext[0] &= ~(1u << 16);
  }
  extended_features[0] &= ~(1u << 16);
  if ((ecx & (1u << 26)) == 0) {
    extended_features[0] &= ~(1u << 19);
  }

  OPENSSL_ia32cap_P[0] = edx;
  OPENSSL_ia32cap_P[1] = ecx;
  OPENSSL_ia32cap_P[2] = extended_features[0];
  OPENSSL_ia32cap_P[3] = extended_features[1];
  OPENSSL_cpucap_initialized = 1;

  const char *env = getenv("OPENSSL_ia32cap");
  if (env == NULL) {
    return;
  }
  const uint32_t probed[2] = {OPENSSL_ia32cap_P[0], OPENSSL_ia32cap_P[1]};
  handle_cpu_env(&OPENSSL_ia32cap_P[0], probed, env);
  const char *colon = strchr(env, ':');
  if (colon != NULL) {
    handle_cpu_env(&OPENSSL_ia32cap_P[2], probed_ext, colon + 1);
  }
}

/* The image's first static initialiser: the capability words must be ready before any
 * other initialiser could hash or encrypt. */
__attribute__((constructor(101))) static void do_library_init(void) { OPENSSL_cpuid_setup(); }
