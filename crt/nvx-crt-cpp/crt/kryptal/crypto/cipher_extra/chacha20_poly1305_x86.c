/* The fused ChaCha20-Poly1305 kernels. Not built yet: the capability test answers 0 so the
 * AEADs take their portable path on every processor, with the same output. */

#include "internal.h"

int chacha20_poly1305_fused_capable(void) { return 0; }

void chacha20_poly1305_open(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad,
                            size_t ad_len, chacha20_poly1305_kernel_args *args) {
  (void)out, (void)in, (void)in_len, (void)ad, (void)ad_len, (void)args;
}

void chacha20_poly1305_seal(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad,
                            size_t ad_len, chacha20_poly1305_kernel_args *args) {
  (void)out, (void)in, (void)in_len, (void)ad, (void)ad_len, (void)args;
}
