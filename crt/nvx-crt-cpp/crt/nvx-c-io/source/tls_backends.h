#ifndef NVX_IO_TLS_BACKENDS_H
#define NVX_IO_TLS_BACKENDS_H

#include <nvx/io/tls_channel_handler.h>

/* Each back end copies its constant function table into the active one. */
void secure_transport_init_tls_vtable(struct nvx_tls_backend_vtable *destination);
void vrix_init_tls_vtable(struct nvx_tls_backend_vtable *destination);

#endif
