#ifndef NVX_IO_NW_SOCKET_PRIVATE_H
#define NVX_IO_NW_SOCKET_PRIVATE_H

#include <nvx/common/common.h>

NVX_EXTERN_C_BEGIN

/* A level plus the two connected bits. */
enum nw_socket_state {
    NW_SOCKET_INVALID = 0,
    NW_SOCKET_INIT = 1,
    NW_SOCKET_CONNECTING = 2,
    NW_SOCKET_CONNECTED_READ = 4,
    NW_SOCKET_CONNECTED_WRITE = 8,
    NW_SOCKET_BOUND = 16,
    NW_SOCKET_LISTENING = 32,
    NW_SOCKET_STOPPED = 64,
    NW_SOCKET_ERROR = 128,
    NW_SOCKET_CLOSING = 256,
    NW_SOCKET_CLOSED = 512,
    /* Passed when the peer has finished sending. */
    NW_SOCKET_NOT_CONNECTED_READ = ~NW_SOCKET_CONNECTED_READ,
};

/* Levels only rise (a re-listen after a stop excepted); the connected bits are those requested. */
NVX_COMMON_API int nw_socket_merge_state(int old_state, int new_state);
NVX_COMMON_API const char *nw_socket_state_name(int state);
/* errno values and the security layer's status codes to the library's error codes. */
NVX_COMMON_API int nw_socket_determine_error(int error);

NVX_EXTERN_C_END

#endif
