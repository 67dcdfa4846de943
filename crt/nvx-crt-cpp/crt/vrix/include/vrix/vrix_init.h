/* Starting and stopping the library once per process. */
#ifndef VRIX_INIT_H
#define VRIX_INIT_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

int vrix_init(void);
int vrix_disable_atexit(void);
int vrix_enable_atexit(void);
int vrix_cleanup_final(void);
/* The handler registered with atexit when the exit clean-up is enabled. */
int vrix_cleanup_atexit(void);
int vrix_cleanup(void);
int vrix_cleanup_thread(void);
bool vrix_is_initialized(void);

/* Hooks kept for callers that expect them; the crypto library owns locking and randomness. */
int vrix_locking_init(void);
int vrix_rand_init(void);
int vrix_rand_cleanup(void);
int vrix_atomic_init(void);

#ifdef __cplusplus
}
#endif

#endif
