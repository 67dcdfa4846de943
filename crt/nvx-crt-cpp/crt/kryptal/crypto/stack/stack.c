/* Untyped stacks of element pointers. */

#include <openssl/stack.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "../internal.h"

#include <stdlib.h>

/* Keeps a growable array of untyped pointers, with an optional comparison function for sorting and
   searching. Additions go through OPENSSL_sk_insert, which grows the array and clears the sorted
   flag; removals by position go through OPENSSL_sk_delete, which closes the gap. OPENSSL_sk_find
   uses a binary search only while the stack counts as sorted, and otherwise scans. The stack owns
   its array but not the elements, which are freed only by the functions that take a free function.
   The call_* parameters are adapters that invoke the caller's function on untyped pointers. */
struct stack_st {
  size_t num;
  void **data;
  int sorted;
  size_t num_alloc;
  void *comp;
};

/* A nonzero starting capacity matters because OPENSSL_sk_insert grows the array by doubling. */
static const size_t kMinSize = 4;

OPENSSL_STACK *OPENSSL_sk_new_null(void) {
  OPENSSL_STACK *ret = OPENSSL_zalloc(sizeof(OPENSSL_STACK));
  if (ret == NULL) {
    return NULL;
  }
  ret->data = OPENSSL_calloc(kMinSize, sizeof(void *));
  if (ret->data == NULL) {
    OPENSSL_free(ret);
    return NULL;
  }
  ret->num_alloc = kMinSize;
  return ret;
}

size_t OPENSSL_sk_num(const OPENSSL_STACK *sk) { return sk == NULL ? 0 : sk->num; }

void *OPENSSL_sk_value(const OPENSSL_STACK *sk, size_t i) {
  if (sk == NULL || i >= sk->num) {
    return NULL;
  }
  return sk->data[i];
}

void *OPENSSL_sk_set(OPENSSL_STACK *sk, size_t i, void *p) {
  if (sk == NULL || i >= sk->num) {
    return NULL;
  }
  return sk->data[i] = p;
}

/* Returns the new element count, or 0 on failure, in which case the elements and their count are
   unchanged. A NULL element is accepted and counted. */
size_t OPENSSL_sk_insert(OPENSSL_STACK *sk, void *p, size_t where) {
  if (sk == NULL) {
    return 0;
  }
  if (sk->num >= INT32_MAX) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    return 0;
  }
  /* Growth happens while one slot is still free: with num_alloc 4 and num 3, 4 <= 4 holds and the
     capacity becomes 8 before the fourth element is stored. */
  if (sk->num_alloc <= sk->num + 1) {
    /* Double the capacity; fall back to one more slot when doubling would overflow. */
    size_t new_alloc = sk->num_alloc << 1;
    size_t alloc_size = new_alloc * sizeof(void *);
    /* The first test catches a shift that lost its top bit, and dividing back catches a byte size
       that wrapped. */
    if (new_alloc < sk->num_alloc || alloc_size / sizeof(void *) != new_alloc) {
      new_alloc = sk->num_alloc + 1;
      alloc_size = new_alloc * sizeof(void *);
    }
    if (new_alloc < sk->num_alloc || alloc_size / sizeof(void *) != new_alloc) {
      OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
      return 0;
    }
    /* The result goes into a temporary so that a failed realloc leaves sk->data pointing at the
       old array, which is still valid. */
    void **data = OPENSSL_realloc(sk->data, alloc_size);
    if (data == NULL) {
      return 0;
    }
    sk->data = data;
    sk->num_alloc = new_alloc;
  }
  /* A position at or past the end appends, so no gap can form. With 3 elements, where = 10 stores
     at index 3. */
  if (where >= sk->num) {
    sk->data[sk->num] = p;
  } else {
    /* Source and destination overlap by all but one slot, which calls for memmove rather than
       memcpy. */
    OPENSSL_memmove(&sk->data[where + 1], &sk->data[where], sizeof(void *) * (sk->num - where));
    sk->data[where] = p;
  }
  sk->num++;
  sk->sorted = 0;
  return sk->num;
}

size_t OPENSSL_sk_push(OPENSSL_STACK *sk, void *p) {
  if (sk == NULL) {
    return 0;
  }
  return OPENSSL_sk_insert(sk, p, sk->num);
}

/* Hands the removed pointer back without freeing it. The sorted flag can stay as it is, because
   taking one element out keeps the others in order. */
void *OPENSSL_sk_delete(OPENSSL_STACK *sk, size_t where) {
  if (sk == NULL || where >= sk->num) {
    return NULL;
  }
  void *ret = sk->data[where];
  if (where != sk->num - 1) {
    OPENSSL_memmove(&sk->data[where], &sk->data[where + 1],
                    sizeof(void *) * (sk->num - where - 1));
  }
  sk->num--;
  return ret;
}

void *OPENSSL_sk_pop(OPENSSL_STACK *sk) {
  if (sk == NULL || sk->num == 0) {
    return NULL;
  }
  return OPENSSL_sk_delete(sk, sk->num - 1);
}

/* Empties the stack but keeps its capacity. The elements are not freed, so the caller must hold
   them elsewhere or have released them. */
void OPENSSL_sk_zero(OPENSSL_STACK *sk) {
  if (sk == NULL || sk->num == 0) {
    return;
  }
  OPENSSL_memset(sk->data, 0, sizeof(void *) * sk->num);
  sk->num = 0;
  sk->sorted = 0;
}

/* Releases the array and the stack itself, not the elements. */
void OPENSSL_sk_free(OPENSSL_STACK *sk) {
  if (sk == NULL) {
    return;
  }
  OPENSSL_free(sk->data);
  OPENSSL_free(sk);
}

void OPENSSL_sk_pop_free_ex(OPENSSL_STACK *sk, OPENSSL_sk_call_free_func call_free_func,
                            OPENSSL_sk_free_func free_func) {
  if (sk == NULL) {
    return;
  }
  /* The count is read again on every pass: a free function may look at the stack. */
  for (size_t i = 0; i < sk->num; i++) {
    /* Stored NULLs are skipped, so the free function never receives one. */
    if (sk->data[i] != NULL) {
      call_free_func(free_func, sk->data[i]);
    }
  }
  OPENSSL_sk_free(sk);
}

OPENSSL_STACK *OPENSSL_sk_new(OPENSSL_sk_cmp_func comp) {
  OPENSSL_STACK *ret = OPENSSL_sk_new_null();
  if (ret != NULL) {
    ret->comp = (void *)comp;
  }
  return ret;
}

size_t OPENSSL_sk_unshift(OPENSSL_STACK *sk, void *p) { return OPENSSL_sk_insert(sk, p, 0); }

void *OPENSSL_sk_shift(OPENSSL_STACK *sk) {
  if (sk == NULL || sk->num == 0) {
    return NULL;
  }
  return OPENSSL_sk_delete(sk, 0);
}

/* Matches by address and ignores the comparison function. Only the first occurrence is removed,
   and NULL is returned when there is none. */
void *OPENSSL_sk_delete_ptr(OPENSSL_STACK *sk, const void *p) {
  if (sk == NULL) {
    return NULL;
  }
  for (size_t i = 0; i < sk->num; i++) {
    if (sk->data[i] == p) {
      return OPENSSL_sk_delete(sk, i);
    }
  }
  return NULL;
}

/* Compacts in one pass, keeping the order of the survivors: if only b is rejected in [a, b, c], c
   moves to index 1 and num becomes 2. Rejected pointers are dropped without being freed here, so
   any cleanup is up to func. */
void OPENSSL_sk_delete_if(OPENSSL_STACK *sk, OPENSSL_sk_call_delete_if_func call_func,
                          OPENSSL_sk_delete_if_func func, void *data) {
  if (sk == NULL) {
    return;
  }
  size_t new_num = 0;
  for (size_t i = 0; i < sk->num; i++) {
    if (!call_func(func, sk->data[i], data)) {
      sk->data[new_num++] = sk->data[i];
    }
  }
  sk->num = new_num;
}

/* The comparison a platform sort passes: pointers to two element pointers. */
static int sk_call_cmp(OPENSSL_sk_call_cmp_func call_cmp, OPENSSL_sk_cmp_func comp,
                       const void *a, const void *b) {
  return call_cmp(comp, a, b);
}

/* Returns 1 and stores the index when an element matches, or 0 with *out_index left untouched.
   out_index may be NULL when only presence matters. */
int OPENSSL_sk_find(const OPENSSL_STACK *sk, size_t *out_index, const void *p,
                    OPENSSL_sk_call_cmp_func call_cmp_func) {
  if (sk == NULL) {
    return 0;
  }
  if (sk->comp == NULL) {
    /* Without a comparison function only the identical pointer matches. */
    for (size_t i = 0; i < sk->num; i++) {
      if (sk->data[i] == p) {
        if (out_index != NULL) {
          *out_index = i;
        }
        return 1;
      }
    }
    return 0;
  }
  if (p == NULL) {
    return 0;
  }
  OPENSSL_sk_cmp_func comp = (OPENSSL_sk_cmp_func)sk->comp;
  if (!OPENSSL_sk_is_sorted(sk)) {
    for (size_t i = 0; i < sk->num; i++) {
      const void *elem = sk->data[i];
      /* Comparison functions take pointers to element pointers, as qsort passes them, hence &p and
         &elem. */
      if (sk_call_cmp(call_cmp_func, comp, &p, &elem) == 0) {
        if (out_index != NULL) {
          *out_index = i;
        }
        return 1;
      }
    }
    return 0;
  }
  /* Lower bound: the first of several equal elements. */
  size_t lo = 0, hi = sk->num;
  while (lo < hi) {
    /* Rounding down keeps mid + 1 below hi whenever two or more elements remain, so the range
       shrinks on every pass, even on a match. */
    const size_t mid = lo + (hi - lo - 1) / 2;
    const void *elem = sk->data[mid];
    const int r = sk_call_cmp(call_cmp_func, comp, &p, &elem);
    if (r > 0) {
      lo = mid + 1;
    } else if (r < 0) {
      hi = mid;
    } else if (hi - lo == 1) {
      if (out_index != NULL) {
        *out_index = mid;
      }
      return 1;
    } else {
      /* A match may not be the first one, so the search continues to the left with this element
         still in range. Looking for 5 in [3, 5, 5, 5] hits index 1, cuts hi to 2, rules out index
         0 and returns 1. */
      hi = mid + 1;
    }
  }
  return 0;
}

/* qsort has no context argument: the comparison for the sort in progress lives here, per
 * thread. */
static _Thread_local OPENSSL_sk_call_cmp_func tl_sort_call_cmp;
static _Thread_local OPENSSL_sk_cmp_func tl_sort_comp;

static int sk_sort_compare(const void *a, const void *b) {
  return tl_sort_call_cmp(tl_sort_comp, a, b);
}

void OPENSSL_sk_sort(OPENSSL_STACK *sk, OPENSSL_sk_call_cmp_func call_cmp_func) {
  if (sk == NULL || sk->comp == NULL || sk->sorted) {
    return;
  }
  if (sk->num >= 2) {
    /* The previous values are put back afterwards, so a comparison function that sorts another
       stack on the same thread does not disturb the outer sort. */
    OPENSSL_sk_call_cmp_func saved_call = tl_sort_call_cmp;
    OPENSSL_sk_cmp_func saved_comp = tl_sort_comp;
    tl_sort_call_cmp = call_cmp_func;
    tl_sort_comp = (OPENSSL_sk_cmp_func)sk->comp;
    qsort(sk->data, sk->num, sizeof(void *), sk_sort_compare);
    tl_sort_call_cmp = saved_call;
    tl_sort_comp = saved_comp;
  }
  sk->sorted = 1;
}

/* A NULL stack counts as sorted. Fewer than two elements count as sorted only when a comparison
   function is set. */
int OPENSSL_sk_is_sorted(const OPENSSL_STACK *sk) {
  if (sk == NULL) {
    return 1;
  }
  return sk->sorted || (sk->comp != NULL && sk->num < 2);
}

/* Returns the previous function. A different one clears the sorted flag, since the old order means
   nothing to it. Unlike most functions here, this one requires a non-NULL stack. */
OPENSSL_sk_cmp_func OPENSSL_sk_set_cmp_func(OPENSSL_STACK *sk, OPENSSL_sk_cmp_func comp) {
  OPENSSL_sk_cmp_func old = (OPENSSL_sk_cmp_func)sk->comp;
  if (old != comp) {
    sk->sorted = 0;
  }
  sk->comp = (void *)comp;
  return old;
}

/* Makes a shallow copy: both stacks then hold the same element pointers, so only one of them may
   free the elements. */
OPENSSL_STACK *OPENSSL_sk_dup(const OPENSSL_STACK *sk) {
  if (sk == NULL) {
    return NULL;
  }
  OPENSSL_STACK *ret = OPENSSL_zalloc(sizeof(OPENSSL_STACK));
  if (ret == NULL) {
    return NULL;
  }
  /* The whole capacity is copied, not just num slots, so that num_alloc is also true of the new
     array. */
  ret->data = OPENSSL_memdup(sk->data, sizeof(void *) * sk->num_alloc);
  if (ret->data == NULL) {
    OPENSSL_free(ret);
    return NULL;
  }
  ret->num = sk->num;
  ret->sorted = sk->sorted;
  ret->num_alloc = sk->num_alloc;
  ret->comp = sk->comp;
  return ret;
}

OPENSSL_STACK *OPENSSL_sk_deep_copy(const OPENSSL_STACK *sk,
                                    OPENSSL_sk_call_copy_func call_copy_func,
                                    OPENSSL_sk_copy_func copy_func,
                                    OPENSSL_sk_call_free_func call_free_func,
                                    OPENSSL_sk_free_func free_func) {
  OPENSSL_STACK *ret = OPENSSL_sk_dup(sk);
  if (ret == NULL) {
    return NULL;
  }
  for (size_t i = 0; i < ret->num; i++) {
    if (ret->data[i] == NULL) {
      continue;
    }
    ret->data[i] = call_copy_func(copy_func, ret->data[i]);
    if (ret->data[i] == NULL) {
      /* Only slots before i hold copies. Later slots still hold the source's pointers, which must
         not be freed here. */
      for (size_t j = 0; j < i; j++) {
        if (ret->data[j] != NULL) {
          call_free_func(free_func, ret->data[j]);
        }
      }
      OPENSSL_sk_free(ret);
      return NULL;
    }
  }
  return ret;
}

/* Calls free_func directly on the untyped pointers, where OPENSSL_sk_pop_free_ex goes through an
   adapter. */
void sk_pop_free(OPENSSL_STACK *sk, OPENSSL_sk_free_func free_func) {
  if (sk == NULL) {
    return;
  }
  for (size_t i = 0; i < sk->num; i++) {
    if (sk->data[i] != NULL) {
      free_func(sk->data[i]);
    }
  }
  OPENSSL_sk_free(sk);
}
