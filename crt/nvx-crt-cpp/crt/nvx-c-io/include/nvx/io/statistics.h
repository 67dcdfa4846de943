/*
 * Declares the counters that channel handlers report: bytes moved for a socket, and handshake
 * times and outcome for TLS, each structure with its own init, reset and cleanup.
 */
#ifndef NVX_IO_STATISTICS_H
#define NVX_IO_STATISTICS_H

#include <nvx/io/io.h>

NVX_EXTERN_C_BEGIN

enum nvx_crt_io_statistics_category {
    NVX_CRT_STAT_CAT_SOCKET = 0x100,
    NVX_CRT_STAT_CAT_TLS = 0x101,
};

struct nvx_crt_statistics_socket {
    /* Both structures begin with category, so code that holds only an untyped pointer from a
       statistics list can read it first and then choose the type to cast to. */
    uint32_t category;
    uint64_t bytes_read;
    uint64_t bytes_written;
};

enum nvx_tls_negotiation_status {
    NVX_TLS_NEGOTIATION_STATUS_NONE = 0,
    NVX_TLS_NEGOTIATION_STATUS_ONGOING,
    NVX_TLS_NEGOTIATION_STATUS_SUCCESS,
    NVX_TLS_NEGOTIATION_STATUS_FAILURE,
};

struct nvx_crt_statistics_tls {
    uint32_t category;
    uint64_t handshake_start_ns;
    uint64_t handshake_end_ns;
    enum nvx_tls_negotiation_status handshake_status;
};

NVX_COMMON_API int nvx_crt_statistics_socket_init(struct nvx_crt_statistics_socket *stats);
NVX_COMMON_API void nvx_crt_statistics_socket_reset(struct nvx_crt_statistics_socket *stats);
NVX_COMMON_API void nvx_crt_statistics_socket_cleanup(struct nvx_crt_statistics_socket *stats);

NVX_COMMON_API int nvx_crt_statistics_tls_init(struct nvx_crt_statistics_tls *stats);
/* The handshake figures outlive a statistics period: reset keeps them. */
NVX_COMMON_API void nvx_crt_statistics_tls_reset(struct nvx_crt_statistics_tls *stats);
NVX_COMMON_API void nvx_crt_statistics_tls_cleanup(struct nvx_crt_statistics_tls *stats);

NVX_EXTERN_C_END

#endif
