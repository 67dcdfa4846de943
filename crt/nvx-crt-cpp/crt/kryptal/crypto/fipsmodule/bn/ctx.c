/* The pool of temporary BIGNUM records, borrowed in nested frames. */

#include <openssl/bn.h>

#include <stdlib.h>

#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/stack.h>

#include "internal.h"

/* Lends scratch integers from a growing stack of records. BN_CTX_start saves the current count of
   lent records, BN_CTX_get hands out the next record, and BN_CTX_end restores the saved count, so
   records are reused and not freed until BN_CTX_free. Each start needs its matching end. A failure
   is sticky: from then on get returns NULL, while start and end do nothing. */
DEFINE_STACK_OF(BIGNUM)

struct bignum_ctx {
  STACK_OF(BIGNUM) *temporaries;
  size_t *frame_marks;
  size_t frame_depth;
  size_t frame_capacity;
  /* Records below this index are lent out; those from it upwards are free for reuse. */
  size_t used;
  char failed;
  char failure_unreported;
};

BN_CTX *BN_CTX_new(void) { return OPENSSL_zalloc(sizeof(BN_CTX)); }

BN_CTX *BN_CTX_secure_new(void) { return BN_CTX_new(); }

void BN_CTX_free(BN_CTX *ctx) {
  if (ctx == NULL) {
    return;
  }
  sk_BIGNUM_pop_free(ctx->temporaries, BN_free);
  OPENSSL_free(ctx->frame_marks);
  OPENSSL_free(ctx);
}

void BN_CTX_start(BN_CTX *ctx) {
  if (ctx->failed) {
    return;
  }
  if (ctx->frame_depth == ctx->frame_capacity) {
    /* Grows as 32, 48, 72; the next check catches a wrapped or too large size. */
    const size_t new_capacity =
        ctx->frame_capacity == 0 ? 32 : ctx->frame_capacity * 3 / 2;
    size_t *marks = NULL;
    if (new_capacity > ctx->frame_capacity && new_capacity <= SIZE_MAX / sizeof(size_t)) {
      marks = OPENSSL_realloc(ctx->frame_marks, new_capacity * sizeof(size_t));
    }
    if (marks == NULL) {
      /* Reported by the next BN_CTX_get, which is where callers check. */
      ctx->failed = 1;
      ctx->failure_unreported = 1;
      return;
    }
    ctx->frame_marks = marks;
    ctx->frame_capacity = new_capacity;
  }
  ctx->frame_marks[ctx->frame_depth++] = ctx->used;
}

BIGNUM *BN_CTX_get(BN_CTX *ctx) {
  if (ctx->failed) {
    if (ctx->failure_unreported) {
      OPENSSL_PUT_ERROR(BN, BN_R_TOO_MANY_TEMPORARY_VARIABLES);
      ctx->failure_unreported = 0;
    }
    return NULL;
  }
  if (ctx->temporaries == NULL) {
    ctx->temporaries = sk_BIGNUM_new_null();
    if (ctx->temporaries == NULL) {
      ctx->failed = 1;
      return NULL;
    }
  }
  if (ctx->used == sk_BIGNUM_num(ctx->temporaries)) {
    BIGNUM *bn = BN_new();
    if (bn == NULL || !sk_BIGNUM_push(ctx->temporaries, bn)) {
      OPENSSL_PUT_ERROR(BN, BN_R_TOO_MANY_TEMPORARY_VARIABLES);
      BN_free(bn);
      ctx->failed = 1;
      return NULL;
    }
  }
  BIGNUM *ret = sk_BIGNUM_value(ctx->temporaries, ctx->used);
  /* Resets width and sign only; the old words and the capacity remain. */
  BN_zero(ret);
  ctx->used++;
  return ret;
}

void BN_CTX_end(BN_CTX *ctx) {
  if (ctx->failed) {
    return;
  }
  /* An end without its start would read before the marks: a caller bug, not a condition
   * of the data. */
  if (ctx->frame_depth == 0) {
    abort();
  }
  /* With 3 lent at the start and 2 more taken, this goes from 5 back to 3. */
  ctx->used = ctx->frame_marks[--ctx->frame_depth];
}
