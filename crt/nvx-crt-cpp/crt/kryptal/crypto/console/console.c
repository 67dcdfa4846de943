/* Reading a pass phrase from the terminal with echo off. Signals are caught while reading
 * so that the terminal's attributes are always restored. */

#if !defined(_GNU_SOURCE)
#define _GNU_SOURCE /* ppoll */
#endif

#include "internal.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/thread.h>

#include "../internal.h"

#define NUM_SIG 32
#define MAX_LINE 1024

static struct CRYPTO_STATIC_MUTEX console_global_mutex = CRYPTO_STATIC_MUTEX_INIT;

static FILE *tty_in, *tty_out;
static int is_a_tty;
static struct termios tty_orig, tty_new;
static struct sigaction savsig[NUM_SIG];
static volatile sig_atomic_t intr_signal;

void openssl_console_acquire_mutex(void) {
  CRYPTO_STATIC_MUTEX_lock_write(&console_global_mutex);
}

void openssl_console_release_mutex(void) {
  CRYPTO_STATIC_MUTEX_unlock_write(&console_global_mutex);
}

static void recsig(int signal) { intr_signal = signal; }

static int caught_signal(int i) { return i != SIGKILL && i != SIGSTOP && i <= 29; }

static void caught_set(sigset_t *set) {
  sigemptyset(set);
  for (int i = 1; i < NUM_SIG; i++) {
    /* Faults stay deliverable: only signals from outside wait for the ppoll. */
    if (caught_signal(i) && i != SIGWINCH && i != SIGSEGV && i != SIGBUS && i != SIGFPE &&
        i != SIGILL && i != SIGTRAP && i != SIGSYS) {
      sigaddset(set, i);
    }
  }
}

static void pushsig(void) {
  struct sigaction sa;
  OPENSSL_memset(&sa, 0, sizeof(sa));
  sa.sa_handler = recsig;
  /* No restart: a signal must end the blocked read. */
  for (int i = 1; i < NUM_SIG; i++) {
    if (!caught_signal(i)) {
      continue;
    }
    sigaction(i, &sa, &savsig[i]);
  }
  signal(SIGWINCH, SIG_DFL);
}

static void popsig(void) {
  for (int i = 1; i < NUM_SIG; i++) {
    if (!caught_signal(i)) {
      continue;
    }
    sigaction(i, &savsig[i], NULL);
  }
}

int openssl_console_open(void) {
  is_a_tty = 1;
  if (getenv("KRYPTAL_CONSOLE_NO_TTY_DETECT") != NULL) {
    tty_in = stdin;
    tty_out = stderr;
    is_a_tty = 0;
    return 1;
  }
  if ((tty_in = fopen("/dev/tty", "r")) == NULL) {
    tty_in = stdin;
  }
  if ((tty_out = fopen("/dev/tty", "w")) == NULL) {
    tty_out = stderr;
  }
  if (tcgetattr(fileno(tty_in), &tty_orig) == -1) {
    if (errno == ENOTTY || errno == EINVAL || errno == ENXIO || errno == EIO ||
        errno == EPERM || errno == ENODEV) {
      is_a_tty = 0;
    } else {
      OPENSSL_PUT_ERROR(PEM, ERR_R_INTERNAL_ERROR);
      return 0;
    }
  }
  return 1;
}

int openssl_console_close(void) {
  if (tty_in != stdin && tty_in != NULL) {
    fclose(tty_in);
  }
  if (tty_out != stderr && tty_out != NULL) {
    fclose(tty_out);
  }
  tty_in = NULL;
  tty_out = NULL;
  return 1;
}

/* Pushes the prompt failure, with the system's text when |stream| reports an error. */
static void console_stream_error(FILE *stream) {
  OPENSSL_PUT_ERROR(PEM, PEM_R_PROBLEMS_GETTING_PASSWORD);
  if (stream != NULL && ferror(stream)) {
    ERR_add_error_data(2, "System error: ", strerror(errno));
    clearerr(stream);
  }
}

int openssl_console_write(const char *str) {
  if (fputs(str, tty_out) < 0 || fflush(tty_out) != 0) {
    console_stream_error(tty_out);
    return 0;
  }
  return 1;
}

/* Reads and drops the rest of an input line. */
static int discard_rest_of_line(void) {
  char tmp[3];
  for (;;) {
    if (fgets(tmp, sizeof(tmp), tty_in) == NULL) {
      if (ferror(tty_in)) {
        console_stream_error(tty_in);
        return 0;
      }
      return 1;
    }
    if (strchr(tmp, '\n') != NULL) {
      return 1;
    }
  }
}

/* Waits until a line can be read from the terminal or a caught signal arrives. The
 * signals stay blocked until ppoll unblocks them atomically: a Ctrl-C that comes
 * between switching echo off and the wait would otherwise be caught while nothing
 * is blocked yet and leave the read waiting for a line that never comes. A
 * terminal in canonical mode is readable only once a whole line is there, so the
 * read that follows does not block. Returns 0 when a signal ended the wait. */
static int wait_for_line(const sigset_t *unblocked) {
  struct pollfd p;
  p.fd = fileno(tty_in);
  p.events = POLLIN;
  for (;;) {
    if (intr_signal != 0) {
      return 0;
    }
    p.revents = 0;
    const int r = ppoll(&p, 1, NULL, unblocked);
    if (r > 0) {
      return 1;
    }
    if (r < 0 && errno != EINTR) {
      return 1; /* let the read report the failure */
    }
  }
}

int openssl_console_read(char *buf, int min, int max, int echo) {
  int ok = 0;
  intr_signal = 0;
  if (buf == NULL || max < min) {
    return -1;
  }
  sigset_t caught, unblocked;
  caught_set(&caught);
  pthread_sigmask(SIG_BLOCK, &caught, &unblocked);
  pushsig();
  if (!echo) {
    OPENSSL_memcpy(&tty_new, &tty_orig, sizeof(tty_orig));
    tty_new.c_lflag &= ~(tcflag_t)ECHO;
    if (is_a_tty && tcsetattr(fileno(tty_in), TCSANOW, &tty_new) == -1) {
      OPENSSL_PUT_ERROR(PEM, ERR_R_INTERNAL_ERROR);
      fputc('\n', tty_out);
      fflush(tty_out);
      popsig();
      pthread_sigmask(SIG_SETMASK, &unblocked, NULL);
      return intr_signal == SIGINT ? -2 : -1;
    }
  }

  buf[0] = '\0';
  const int have_line = !is_a_tty || wait_for_line(&unblocked);
  /* Caught signals interrupt the read itself again from here on. */
  pthread_sigmask(SIG_SETMASK, &unblocked, NULL);
  if (!have_line) {
    /* Interrupted before any input: nothing read, no stream error to report. */
    OPENSSL_PUT_ERROR(PEM, PEM_R_PROBLEMS_GETTING_PASSWORD);
  } else if (max > 1 && fgets(buf, max, tty_in) != NULL && !ferror(tty_in) &&
             !feof(tty_in)) {
    char *nl = strchr(buf, '\n');
    if (nl != NULL) {
      *nl = '\0';
      ok = 1;
    } else {
      /* Longer than the buffer: keep what fits, drop the rest of the line. */
      ok = discard_rest_of_line();
    }
    const size_t len = strlen(buf);
    if (ok && (len < (size_t)min || len > MAX_LINE)) {
      ok = 0;
    }
  } else if (max > 1) {
    console_stream_error(tty_in);
  }
  int ret = ok ? 0 : -1;
  if (intr_signal == SIGINT) {
    ret = -2;
  }
  if (!echo) {
    /* The user's Enter was not shown. */
    fputc('\n', tty_out);
    fflush(tty_out);
    if (is_a_tty && tcsetattr(fileno(tty_in), TCSANOW, &tty_orig) == -1) {
      OPENSSL_PUT_ERROR(PEM, ERR_R_INTERNAL_ERROR);
      ret = -1;
    }
  }
  popsig();
  return ret;
}
