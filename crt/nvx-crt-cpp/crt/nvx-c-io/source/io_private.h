#ifndef NVX_IO_PRIVATE_H
#define NVX_IO_PRIVATE_H

/* TLS back-end set-up, called by the library's init and clean-up. */
void nvx_tls_init_vtable(void);
int nvx_tls_init_static_state(struct nvx_allocator *allocator);
void nvx_io_tracing_init(void);
void nvx_tls_clean_up_static_state(void);

/* The library's error code for a socket call's errno. */
int nvx_socket_error_from_errno(int error);

#endif
