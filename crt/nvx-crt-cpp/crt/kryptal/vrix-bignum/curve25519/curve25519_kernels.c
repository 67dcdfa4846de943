/* The Curve25519 kernels in their two forms: MULX with the ADCX/ADOX carry chains (run only
 * where BMI2 and ADX are present), and _alt on base x86-64 instructions. Each form compiles
 * the same body (kernels.inc) over its own 512-bit product. */

#include <string.h>

#include <openssl/mem.h>

#include "curve25519_vrix.h"
#include "field_internal.h"

/* The paste sits one level down because ## stops its operands from being macro-expanded. Going
   through KCAT first lets an argument that is itself a macro expand before it is joined. */
#define KCAT2(a, b) a##b
#define KCAT(a, b) KCAT2(a, b)

/* ADCX and ADOX take no immediate operand, so absorbing a final carry needs a zero held somewhere.
   A memory word is used because the product already takes eleven registers and the pointers up to
   three more, which leaves hardly any for a constant. */
static const uint64_t kZeroWord = 0;

/* The 512-bit product of the words at %[a] and %[b] in r8-r15, row by row: each word of b times
 * all of a by MULX, low halves on the ADCX (carry) chain and high halves on the ADOX (overflow)
 * chain. rax, rbx and rdx are scratch. */
#define PRODUCT_MULX                                                        \
  "mov 0(%[b]), %%rdx\n\t"                                                  \
  "xor %%eax, %%eax\n\t"                                                    \
  "mulx 0(%[a]), %%r8, %%r9\n\t"                                            \
  "mulx 8(%[a]), %%rax, %%r10\n\t"                                          \
  "adcx %%rax, %%r9\n\t"                                                    \
  "mulx 16(%[a]), %%rax, %%r11\n\t"                                         \
  "adcx %%rax, %%r10\n\t"                                                   \
  "mulx 24(%[a]), %%rax, %%r12\n\t"                                         \
  "adcx %%rax, %%r11\n\t"                                                   \
  "adcx %[zero], %%r12\n\t"                                                 \
  PRODUCT_MULX_ROW("8", "%%r9", "%%r10", "%%r11", "%%r12", "%%r13")         \
  PRODUCT_MULX_ROW("16", "%%r10", "%%r11", "%%r12", "%%r13", "%%r14")       \
  PRODUCT_MULX_ROW("24", "%%r11", "%%r12", "%%r13", "%%r14", "%%r15")
/* The leading XOR clears both CF and OF, so the two chains start empty, and MULX and MOV leave the
   flags alone, so the chains survive between multiplications. The last MULX writes its high half
   straight into w4, which then takes the final carry of each chain. That cannot overflow, since
   the rows so far form an exact product that fits in the words up to w4. For the row at offset 8,
   a[0]·b[1] puts its low half in r9 and its high half in r10, and the row ends in r13. */
#define PRODUCT_MULX_ROW(off, w0, w1, w2, w3, w4) \
  "mov " off "(%[b]), %%rdx\n\t"                  \
  "xor %%eax, %%eax\n\t"                          \
  "mulx 0(%[a]), %%rax, %%rbx\n\t"                \
  "adcx %%rax, " w0 "\n\t"                        \
  "adox %%rbx, " w1 "\n\t"                        \
  "mulx 8(%[a]), %%rax, %%rbx\n\t"                \
  "adcx %%rax, " w1 "\n\t"                        \
  "adox %%rbx, " w2 "\n\t"                        \
  "mulx 16(%[a]), %%rax, %%rbx\n\t"               \
  "adcx %%rax, " w2 "\n\t"                        \
  "adox %%rbx, " w3 "\n\t"                        \
  "mulx 24(%[a]), %%rax, " w4 "\n\t"              \
  "adcx %%rax, " w3 "\n\t"                        \
  "adox %[zero], " w4 "\n\t"                      \
  "adcx %[zero], " w4 "\n\t"

/* The square of the words at %[a] in r8-r15 by MULX: the six cross products once, doubled on
 * the ADCX chain while the four squares join on the ADOX chain. */
#define SQUARE_MULX                   \
  "mov 0(%[a]), %%rdx\n\t"            \
  "xor %%eax, %%eax\n\t"              \
  "mulx 8(%[a]), %%r9, %%r10\n\t"     \
  "mulx 16(%[a]), %%rax, %%r11\n\t"   \
  "adcx %%rax, %%r10\n\t"             \
  "mulx 24(%[a]), %%rax, %%r12\n\t"   \
  "adcx %%rax, %%r11\n\t"             \
  "mov 8(%[a]), %%rdx\n\t"            \
  "mulx 24(%[a]), %%rax, %%r13\n\t"   \
  "adcx %%rax, %%r12\n\t"             \
  "adcx %[zero], %%r13\n\t"           \
  "mulx 16(%[a]), %%rax, %%rbx\n\t"   \
  "add %%rax, %%r11\n\t"              \
  "adc %%rbx, %%r12\n\t"              \
  "adc $0, %%r13\n\t"                 \
  "mov 16(%[a]), %%rdx\n\t"           \
  "mulx 24(%[a]), %%rax, %%r14\n\t"   \
  "add %%rax, %%r13\n\t"              \
  "adc $0, %%r14\n\t"                 \
  "xor %%r15d, %%r15d\n\t"            \
  "mov 0(%[a]), %%rdx\n\t"            \
  "mulx %%rdx, %%r8, %%rax\n\t"       \
  "adcx %%r9, %%r9\n\t"               \
  "adox %%rax, %%r9\n\t"              \
  "mov 8(%[a]), %%rdx\n\t"            \
  "mulx %%rdx, %%rax, %%rbx\n\t"      \
  "adcx %%r10, %%r10\n\t"             \
  "adox %%rax, %%r10\n\t"             \
  "adcx %%r11, %%r11\n\t"             \
  "adox %%rbx, %%r11\n\t"             \
  "mov 16(%[a]), %%rdx\n\t"           \
  "mulx %%rdx, %%rax, %%rbx\n\t"      \
  "adcx %%r12, %%r12\n\t"             \
  "adox %%rax, %%r12\n\t"             \
  "adcx %%r13, %%r13\n\t"             \
  "adox %%rbx, %%r13\n\t"             \
  "mov 24(%[a]), %%rdx\n\t"           \
  "mulx %%rdx, %%rax, %%rbx\n\t"      \
  "adcx %%r14, %%r14\n\t"             \
  "adox %%rax, %%r14\n\t"             \
  "adcx %%r15, %%r15\n\t"             \
  "adox %%rbx, %%r15\n\t"

/* The same square with MUL: cross products, doubled with ADC, then the squares, the carry
 * between them kept in rbx across each MUL. */
#define SQUARE_ALT                        \
  "mov 0(%[a]), %%rax\n\t"                \
  "mulq 8(%[a])\n\t"                      \
  "mov %%rax, %%r9\n\t"                   \
  "mov %%rdx, %%r10\n\t"                  \
  "mov 0(%[a]), %%rax\n\t"                \
  "mulq 16(%[a])\n\t"                     \
  "xor %%r11d, %%r11d\n\t"                \
  "add %%rax, %%r10\n\t"                  \
  "adc %%rdx, %%r11\n\t"                  \
  "mov 0(%[a]), %%rax\n\t"                \
  "mulq 24(%[a])\n\t"                     \
  "xor %%r12d, %%r12d\n\t"                \
  "add %%rax, %%r11\n\t"                  \
  "adc %%rdx, %%r12\n\t"                  \
  "mov 8(%[a]), %%rax\n\t"                \
  "mulq 16(%[a])\n\t"                     \
  "xor %%r13d, %%r13d\n\t"                \
  "add %%rax, %%r11\n\t"                  \
  "adc %%rdx, %%r12\n\t"                  \
  "adc $0, %%r13\n\t"                     \
  "mov 8(%[a]), %%rax\n\t"                \
  "mulq 24(%[a])\n\t"                     \
  "add %%rax, %%r12\n\t"                  \
  "adc %%rdx, %%r13\n\t"                  \
  "mov 16(%[a]), %%rax\n\t"               \
  "mulq 24(%[a])\n\t"                     \
  "xor %%r14d, %%r14d\n\t"                \
  "add %%rax, %%r13\n\t"                  \
  "adc %%rdx, %%r14\n\t"                  \
  "xor %%r15d, %%r15d\n\t"                \
  "add %%r9, %%r9\n\t"                    \
  "adc %%r10, %%r10\n\t"                  \
  "adc %%r11, %%r11\n\t"                  \
  "adc %%r12, %%r12\n\t"                  \
  "adc %%r13, %%r13\n\t"                  \
  "adc %%r14, %%r14\n\t"                  \
  "adc $0, %%r15\n\t"                     \
  "mov 0(%[a]), %%rax\n\t"                \
  "mulq %%rax\n\t"                        \
  "mov %%rax, %%r8\n\t"                   \
  "mov %%rdx, %%rbx\n\t"                  \
  "mov 8(%[a]), %%rax\n\t"                \
  "mulq %%rax\n\t"                        \
  "add %%rbx, %%r9\n\t"                   \
  "adc %%rax, %%r10\n\t"                  \
  "adc %%rdx, %%r11\n\t"                  \
  "sbb %%rbx, %%rbx\n\t"                  \
  "mov 16(%[a]), %%rax\n\t"               \
  "mulq %%rax\n\t"                        \
  "neg %%rbx\n\t"                         \
  "adc %%rax, %%r12\n\t"                  \
  "adc %%rdx, %%r13\n\t"                  \
  "sbb %%rbx, %%rbx\n\t"                  \
  "mov 24(%[a]), %%rax\n\t"               \
  "mulq %%rax\n\t"                        \
  "neg %%rbx\n\t"                         \
  "adc %%rax, %%r14\n\t"                  \
  "adc %%rdx, %%r15\n\t"

/* r8-r12 = L + 38·H of the product in r8-r15, by MULX on the two carry chains. */
#define REDUCE38_MULX             \
  "mov $38, %%edx\n\t"            \
  "xor %%eax, %%eax\n\t"          \
  "mulx %%r12, %%rax, %%rbx\n\t"  \
  "adcx %%rax, %%r8\n\t"          \
  "adox %%rbx, %%r9\n\t"          \
  "mulx %%r13, %%rax, %%rbx\n\t"  \
  "adcx %%rax, %%r9\n\t"          \
  "adox %%rbx, %%r10\n\t"         \
  "mulx %%r14, %%rax, %%rbx\n\t"  \
  "adcx %%rax, %%r10\n\t"         \
  "adox %%rbx, %%r11\n\t"         \
  "mulx %%r15, %%rax, %%r12\n\t"  \
  "adcx %%rax, %%r11\n\t"         \
  "adox %[zero], %%r12\n\t"       \
  "adcx %[zero], %%r12\n\t"

/* The same product column by column with MUL: column k sums into (r8+k, r9+k, r10+k). */
#define MAC_ALT(i, j, lo, mid, hi)   \
  "mov " i "(%[a]), %%rax\n\t"       \
  "mulq " j "(%[b])\n\t"             \
  "add %%rax, " lo "\n\t"            \
  "adc %%rdx, " mid "\n\t"           \
  "adc $0, " hi "\n\t"
/* Each column's third word is zeroed just before the column starts. The XOR also clears CF, which
   is harmless because every MAC_ALT finishes its own carry before the next step. Three words are
   enough: the fullest column, a0·b3 + a1·b2 + a2·b1 + a3·b0, adds four 128-bit products to what
   column 2 carried over. The last column needs no third word, as the whole product is below 2^512. */
#define PRODUCT_ALT                                        \
  "mov 0(%[a]), %%rax\n\t"                                 \
  "mulq 0(%[b])\n\t"                                       \
  "mov %%rax, %%r8\n\t"                                    \
  "mov %%rdx, %%r9\n\t"                                    \
  "xor %%r10d, %%r10d\n\t"                                 \
  "xor %%r11d, %%r11d\n\t"                                 \
  MAC_ALT("0", "8", "%%r9", "%%r10", "%%r11")              \
  MAC_ALT("8", "0", "%%r9", "%%r10", "%%r11")              \
  "xor %%r12d, %%r12d\n\t"                                 \
  MAC_ALT("0", "16", "%%r10", "%%r11", "%%r12")            \
  MAC_ALT("8", "8", "%%r10", "%%r11", "%%r12")             \
  MAC_ALT("16", "0", "%%r10", "%%r11", "%%r12")            \
  "xor %%r13d, %%r13d\n\t"                                 \
  MAC_ALT("0", "24", "%%r11", "%%r12", "%%r13")            \
  MAC_ALT("8", "16", "%%r11", "%%r12", "%%r13")            \
  MAC_ALT("16", "8", "%%r11", "%%r12", "%%r13")            \
  MAC_ALT("24", "0", "%%r11", "%%r12", "%%r13")            \
  "xor %%r14d, %%r14d\n\t"                                 \
  MAC_ALT("8", "24", "%%r12", "%%r13", "%%r14")            \
  MAC_ALT("16", "16", "%%r12", "%%r13", "%%r14")           \
  MAC_ALT("24", "8", "%%r12", "%%r13", "%%r14")            \
  "xor %%r15d, %%r15d\n\t"                                 \
  MAC_ALT("16", "24", "%%r13", "%%r14", "%%r15")           \
  MAC_ALT("24", "16", "%%r13", "%%r14", "%%r15")           \
  "mov 24(%[a]), %%rax\n\t"                                \
  "mulq 24(%[b])\n\t"                                      \
  "add %%rax, %%r14\n\t"                                   \
  "adc %%rdx, %%r15\n\t"

/* r8-r12 = L + 38·H with MUL, the carries run into r12 (cleared once read). */
#define REDUCE38_ALT                                                  \
  "mov $38, %%eax\n\t"                                                \
  "mulq %%r12\n\t"                                                    \
  "xor %%r12d, %%r12d\n\t"                                            \
  "add %%rax, %%r8\n\t"                                               \
  "adc %%rdx, %%r9\n\t"                                               \
  "adc $0, %%r10\n\t"                                                 \
  "adc $0, %%r11\n\t"                                                 \
  "adc $0, %%r12\n\t"                                                 \
  "mov $38, %%eax\n\t"                                                \
  "mulq %%r13\n\t"                                                    \
  "add %%rax, %%r9\n\t"                                               \
  "adc %%rdx, %%r10\n\t"                                              \
  "adc $0, %%r11\n\t"                                                 \
  "adc $0, %%r12\n\t"                                                 \
  "mov $38, %%eax\n\t"                                                \
  "mulq %%r14\n\t"                                                    \
  "add %%rax, %%r10\n\t"                                              \
  "adc %%rdx, %%r11\n\t"                                              \
  "adc $0, %%r12\n\t"                                                 \
  "mov $38, %%eax\n\t"                                                \
  "mulq %%r15\n\t"                                                    \
  "add %%rax, %%r11\n\t"                                              \
  "adc %%rdx, %%r12\n\t"

/* z = r8-r11 with the part from bit 255 up (r12:r11 >> 63) folded in by 19: a loose value. */
#define FOLD_STORE                 \
  "shld $1, %%r11, %%r12\n\t"      \
  "btr $63, %%r11\n\t"             \
  "imul $19, %%r12, %%r12\n\t"     \
  "add %%r12, %%r8\n\t"            \
  "adc $0, %%r9\n\t"               \
  "adc $0, %%r10\n\t"              \
  "adc $0, %%r11\n\t"              \
  "mov %%r8, 0(%[z])\n\t"          \
  "mov %%r9, 8(%[z])\n\t"          \
  "mov %%r10, 16(%[z])\n\t"        \
  "mov %%r11, 24(%[z])\n\t"
/* Skips the fold and keeps all five words of L + 38·H. With L and H below 2^256 the sum is below
   39·2^256, so the fifth word is at most 38. That leaves ample room to add or subtract such values
   before folding once. The destination must hold 40 bytes. */
#define STORE5                     \
  "mov %%r8, 0(%[z])\n\t"          \
  "mov %%r9, 8(%[z])\n\t"          \
  "mov %%r10, 16(%[z])\n\t"        \
  "mov %%r11, 24(%[z])\n\t"        \
  "mov %%r12, 32(%[z])\n\t"
/* The "memory" entry is required: the operands are only pointers, so without it the compiler could
   keep array contents in registers across the asm or drop stores it believes unused. Listing the
   work registers also keeps the z, a and b pointers out of them, since those are still needed
   after the registers have been overwritten. */
#define KERNEL_CLOBBERS "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", \
                        "cc", "memory"

/* z = a·b mod p as a loose value: four words congruent to the product but not necessarily below p.
   Any 256-bit inputs are accepted. As the target attribute and forced inlining go together, a
   caller has to be compiled for BMI2 and ADX as well. */
static inline __attribute__((always_inline, target("bmi2,adx"))) void mul_mulx(
    uint64_t z[4], const uint64_t a[4], const uint64_t b[4]) {
  /* The three pieces communicate only through fixed registers, so their order matters: the product
     fills r8-r15, the reduction consumes r12-r15 and leaves five words in r8-r12, and the fold
     turns those into four. For a = 2^255 and b = 2 the product is 2^256, so L = 0 and H = 1, and
     r8 becomes 38, which is 2^256 mod p. Nothing is stored until the inputs have been read for the
     last time, so z may be a or b. */
  __asm__ volatile(PRODUCT_MULX REDUCE38_MULX FOLD_STORE
                   :
                   : [z] "r"(z), [a] "r"(a), [b] "r"(b), [zero] "m"(kZeroWord)
                   : KERNEL_CLOBBERS);
}
/* The product reduced only as far as five words, in the form curve25519_sum5 and curve25519_diff5
   take. Two products can then be combined at the price of one fold instead of three. */
static inline __attribute__((always_inline, target("bmi2,adx"))) void mul5_mulx(
    uint64_t z[5], const uint64_t a[4], const uint64_t b[4]) {
  /* Same product and reduction as mul_mulx; only the ending differs, so the fifth word reaches
     memory instead of being multiplied by 19. */
  __asm__ volatile(PRODUCT_MULX REDUCE38_MULX STORE5
                   :
                   : [z] "r"(z), [a] "r"(a), [b] "r"(b), [zero] "m"(kZeroWord)
                   : KERNEL_CLOBBERS);
}
/* Gives the same words as mul_mulx with both inputs equal to a, but with ten multiplications
   instead of sixteen: six cross products and four squares. */
static inline __attribute__((always_inline, target("bmi2,adx"))) void sqr_mulx(
    uint64_t z[4], const uint64_t a[4]) {
  /* The cross products must be complete in r9-r14 before the doubling starts, because each word is
     doubled in place as its square is added. The XOR that zeroes r15 also clears CF and OF for the
     two chains, so no instruction that changes flags may be put between it and the first ADCX. */
  __asm__ volatile(SQUARE_MULX REDUCE38_MULX FOLD_STORE
                   :
                   : [z] "r"(z), [a] "r"(a), [zero] "m"(kZeroWord)
                   : KERNEL_CLOBBERS);
}
/* The square for processors without BMI2 or ADX. It returns the same four words as sqr_mulx, since
   both compute the exact square and the exact L + 38·H before the same fold. */
static inline __attribute__((always_inline)) void sqr_alt(uint64_t z[4], const uint64_t a[4]) {
  /* MUL overwrites CF, so the carry between squares is saved by SBB as 0 or all ones and restored
     by NEG, which sets CF exactly when its operand is nonzero. A carry makes rbx 2^64 - 1 and NEG
     sets CF again; no carry leaves rbx 0 and CF clear. No zero operand is needed here, as ADC
     accepts an immediate. */
  __asm__ volatile(SQUARE_ALT REDUCE38_ALT FOLD_STORE
                   :
                   : [z] "r"(z), [a] "r"(a)
                   : KERNEL_CLOBBERS);
}
/* Interchangeable with mul_mulx: same input range, same loose result, word for word, and z may
   again be an input. */
static inline __attribute__((always_inline)) void mul_alt(uint64_t z[4], const uint64_t a[4],
                                                          const uint64_t b[4]) {
  /* In the reduction r12 has two roles: it is the lowest word of H until the first MUL has read
     it, then the fifth word of the result. Clearing it before that read would lose part of the
     product, and clearing it later would lose carries. */
  __asm__ volatile(PRODUCT_ALT REDUCE38_ALT FOLD_STORE
                   :
                   : [z] "r"(z), [a] "r"(a), [b] "r"(b)
                   : KERNEL_CLOBBERS);
}
/* The base-instruction counterpart of mul5_mulx, with the same bound of 38 on the fifth word. */
static inline __attribute__((always_inline)) void mul5_alt(uint64_t z[5], const uint64_t a[4],
                                                           const uint64_t b[4]) {
  /* Here r12 is stored as it stands, so the value in z is exactly L + 38·H, not merely congruent
     to it. */
  __asm__ volatile(PRODUCT_ALT REDUCE38_ALT STORE5
                   :
                   : [z] "r"(z), [a] "r"(a), [b] "r"(b)
                   : KERNEL_CLOBBERS);
}

/* b + 121666·a, folded at bit 255. */
static inline __attribute__((always_inline)) void curve25519_madd121666(uint64_t z[4],
                                                                        const uint64_t a[4],
                                                                        const uint64_t b[4]) {
  /* The multiplier is reloaded each time because MUL overwrites rax, and each carry goes into rdx
     at once because the next MUL destroys CF. That addition cannot wrap, since the high half of a
     product by 121666 is below 121666. For any four-word a and b the total is below 121667·2^256,
     so the part from bit 255 up is at most 243333. Nineteen times that fits easily in a word, and
     adding it to a number below 2^255 cannot carry out of r11. */
  __asm__ volatile(
      "mov $121666, %%eax\n\t"
      "mulq 0(%[a])\n\t"
      "mov %%rax, %%r8\n\t"
      "mov %%rdx, %%r9\n\t"
      "mov $121666, %%eax\n\t"
      "mulq 8(%[a])\n\t"
      "add %%rax, %%r9\n\t"
      "adc $0, %%rdx\n\t"
      "mov %%rdx, %%r10\n\t"
      "mov $121666, %%eax\n\t"
      "mulq 16(%[a])\n\t"
      "add %%rax, %%r10\n\t"
      "adc $0, %%rdx\n\t"
      "mov %%rdx, %%r11\n\t"
      "mov $121666, %%eax\n\t"
      "mulq 24(%[a])\n\t"
      "add %%rax, %%r11\n\t"
      "adc $0, %%rdx\n\t"
      "mov %%rdx, %%r12\n\t"
      "add 0(%[b]), %%r8\n\t"
      "adc 8(%[b]), %%r9\n\t"
      "adc 16(%[b]), %%r10\n\t"
      "adc 24(%[b]), %%r11\n\t"
      "adc $0, %%r12\n\t" FOLD_STORE
      :
      : [z] "r"(z), [a] "r"(a), [b] "r"(b)
      : "rax", "rdx", "r8", "r9", "r10", "r11", "r12", "cc", "memory");
}

/* A + B of five-word values, folded. */
static inline __attribute__((always_inline)) void curve25519_sum5(uint64_t z[4],
                                                                  const uint64_t a[5],
                                                                  const uint64_t b[5]) {
  /* The carry chain runs through all five words before the fold. For two mul5 results the sum is
     below 78·2^256, so the part above bit 255 is at most 155 and the fold adds at most 2945.
     Larger inputs are fine only while that part times 19 still fits in 64 bits, because the fold
     keeps just one word of it. */
  __asm__ volatile(
      "mov 0(%[a]), %%r8\n\t"
      "mov 8(%[a]), %%r9\n\t"
      "mov 16(%[a]), %%r10\n\t"
      "mov 24(%[a]), %%r11\n\t"
      "mov 32(%[a]), %%r12\n\t"
      "add 0(%[b]), %%r8\n\t"
      "adc 8(%[b]), %%r9\n\t"
      "adc 16(%[b]), %%r10\n\t"
      "adc 24(%[b]), %%r11\n\t"
      "adc 32(%[b]), %%r12\n\t" FOLD_STORE
      :
      : [z] "r"(z), [a] "r"(a), [b] "r"(b)
      : "r8", "r9", "r10", "r11", "r12", "cc", "memory");
}

/* A - B + 1000·p (= 500·2^256 - 19000) of five-word values, folded. */
static inline __attribute__((always_inline)) void curve25519_diff5(uint64_t z[4],
                                                                   const uint64_t a[5],
                                                                   const uint64_t b[5]) {
  /* A - B may be negative and is carried in two's complement until the last addition makes the top
     word positive. A small multiple of p would not do, as a mul5 result can approach 78·p. For A =
     B = 0 the subtraction of 19000 borrows all the way up, the top word becomes 499 and the part
     from bit 255 up is 999. The fold adds 999·19 = 18981 to 2^255 - 19000 and gives p itself, so
     equal inputs yield a value congruent to zero, not necessarily zero words. */
  __asm__ volatile(
      "mov 0(%[a]), %%r8\n\t"
      "mov 8(%[a]), %%r9\n\t"
      "mov 16(%[a]), %%r10\n\t"
      "mov 24(%[a]), %%r11\n\t"
      "mov 32(%[a]), %%r12\n\t"
      "sub 0(%[b]), %%r8\n\t"
      "sbb 8(%[b]), %%r9\n\t"
      "sbb 16(%[b]), %%r10\n\t"
      "sbb 24(%[b]), %%r11\n\t"
      "sbb 32(%[b]), %%r12\n\t"
      "sub $19000, %%r8\n\t"
      "sbb $0, %%r9\n\t"
      "sbb $0, %%r10\n\t"
      "sbb $0, %%r11\n\t"
      "sbb $0, %%r12\n\t"
      "add $500, %%r12\n\t" FOLD_STORE
      :
      : [z] "r"(z), [a] "r"(a), [b] "r"(b)
      : "r8", "r9", "r10", "r11", "r12", "cc", "memory");
}

/* The empty second argument makes the paste leave the name unchanged, so this first pass defines
   the unsuffixed functions. */
#define FN(name) KCAT(name, )
/* Functions that inline the _mulx helpers need this target too; without it the compiler refuses to
   inline them. */
#define KATTR __attribute__((target("bmi2,adx")))
/* These names are the whole interface between the shared body and the arithmetic. Both sets must
   keep the same signatures and value bounds, or the body would be right in one form only. */
#define MULP mul_mulx
/* Writes five words, so its destination cannot be an ordinary four-word field element. */
#define MUL5 mul5_mulx
/* Takes one input, unlike MULP. */
#define SQRP sqr_mulx
#include "kernels.inc"
#undef FN
#undef KATTR
#undef MULP
#undef MUL5
#undef SQRP

/* The suffix keeps the second pass from redefining the functions of the first. The #undef lines
   between the passes are needed because redefining a macro with a different body is an error. */
#define FN(name) KCAT(name, _alt)
#define KATTR
/* From here on the same body is built without BMI2 or ADX instructions, which is why KATTR is
   empty. */
#define MULP mul_alt
/* Must keep the fifth word as small as mul5_mulx does, since sum5 and diff5 are shared by both
   forms. */
#define MUL5 mul5_alt
/* Paired with mul_alt, so a square and a product of equal inputs agree in this form too. */
#define SQRP sqr_alt
#include "kernels.inc"
#undef FN
#undef KATTR
#undef MULP
#undef MUL5
#undef SQRP

/* Packs a point into 32 bytes: y in little-endian order, with the lowest bit of x in the top bit.
   Both coordinates must already be fully reduced, as nothing here does it. Since p is odd, x and x
   + p have opposite parity, so a loose x could give the wrong sign bit. */
void edwards25519_encode(uint8_t z[32], const edwards25519_affine *p) {
  /* Building the result in a local copy means p has been read completely before z is written. */
  uint64_t w[4];
  /* Copying the words directly gives the right byte order only on a little-endian processor. */
  memcpy(w, p->y, 32);
  /* The shift drops every bit of x[0] but the lowest: 5 gives 2^63 and 4 gives 0. The OR can set
     the top bit but not clear it, so y's own bit there has to be masked off first. */
  w[3] = (w[3] & CURVE25519_MASK63) | (p->x[0] << 63);
  /* memcpy is used because z is a byte array and need not be aligned for 64-bit words. */
  memcpy(z, w, 32);
}

/* The byte-string names: the same routines, the same memory on this little-endian processor. */
void curve25519_x25519_byte(uint8_t res[32], const uint8_t scalar[32], const uint8_t point[32])
    __attribute__((alias("curve25519_x25519")));
/* An alias is a second symbol at the same address, so there is no wrapper call. Its target must be
   defined in this translation unit, so renaming the function in kernels.inc breaks the build here. */
void curve25519_x25519_byte_alt(uint8_t res[32], const uint8_t scalar[32],
                                const uint8_t point[32])
    __attribute__((alias("curve25519_x25519_alt")));
/* Names the MULX form, so the need for BMI2 and ADX carries over to callers of this symbol. */
void curve25519_x25519base_byte(uint8_t res[32], const uint8_t scalar[32])
    __attribute__((alias("curve25519_x25519base")));
/* The counterpart on base instructions, usable where the previous name is not. */
void curve25519_x25519base_byte_alt(uint8_t res[32], const uint8_t scalar[32])
    __attribute__((alias("curve25519_x25519base_alt")));
