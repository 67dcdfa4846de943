#ifndef KRYPTAL_CRYPTO_CONSOLE_INTERNAL_H
#define KRYPTAL_CRYPTO_CONSOLE_INTERNAL_H

/* The terminal behind pass-phrase prompts. Callers hold the console lock from open to
 * close: the state is process-wide. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

#define PEM_R_PROBLEMS_GETTING_PASSWORD 115

void openssl_console_acquire_mutex(void);
void openssl_console_release_mutex(void);
/* Opens the controlling terminal (or standard input and error); 1 or 0. */
int openssl_console_open(void);
int openssl_console_close(void);
/* Writes and flushes |str|; 1 or 0. */
int openssl_console_write(const char *str);
/* Reads one line of at least |min| characters into |buf| of |max| bytes, without echo
 * unless |echo|. 0 on success, -1 on failure, -2 when interrupted by SIGINT. */
int openssl_console_read(char *buf, int min, int max, int echo);

#if defined(__cplusplus)
}
#endif

#endif
