/* Random bytes from the operating system. The per-thread deterministic generators come
 * later; until then every slot reads getrandom(2) directly, which is at least as strong. */

#include "internal.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>

void rand_bytes_impl(int slot, uint8_t *out, size_t out_len,
                     const uint8_t user_pred_resistance[RAND_PRED_RESISTANCE_LEN],
                     int use_user_pred_resistance) {
  (void)slot;
  (void)user_pred_resistance;
  (void)use_user_pred_resistance;
  while (out_len > 0) {
    const ssize_t r = getrandom(out, out_len, 0);
    if (r < 0) {
      if (errno == EINTR) {
        continue;
      }
      /* Carrying on without random bytes would repeat IVs and keys. */
      fprintf(stderr, "kryptal: getrandom failed: errno %d\n", errno);
      abort();
    }
    out += r;
    out_len -= (size_t)r;
  }
}
