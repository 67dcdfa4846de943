#include <nvx/io/io.h>

#include "io_private.h"

/*
 * The TLS back end is not part of the library yet: its process-wide set-up has nothing to prepare.
 * These keep the library's start-up and shut-down order in place for it.
 */

void nvx_tls_init_vtable(void) {}

void nvx_tls_init_static_state(struct nvx_allocator *allocator) {
    (void)allocator;
}

void nvx_io_tracing_init(void) {}

void nvx_tls_clean_up_static_state(void) {}
