#ifndef NVX_IO_SOCKET_CHANNEL_HANDLER_H
#define NVX_IO_SOCKET_CHANNEL_HANDLER_H

#include <nvx/io/channel.h>
#include <nvx/io/socket.h>

NVX_EXTERN_C_BEGIN

/*
 * The first handler of a connection's channel: reads the socket as far as the downstream window and
 * max_read_size allow per tick, writes what comes down the channel, closes the socket at shutdown.
 * It does not own the socket's clean-up: whoever created the socket cleans it up.
 */
NVX_COMMON_API struct nvx_channel_handler *nvx_socket_handler_new(
    struct nvx_allocator *allocator,
    struct nvx_socket *socket,
    struct nvx_channel_slot *slot,
    size_t max_read_size);

NVX_COMMON_API const struct nvx_socket *nvx_socket_handler_get_socket(const struct nvx_channel_handler *handler);

NVX_EXTERN_C_END

#endif
