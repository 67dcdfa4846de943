/*
 * Puts one interface in front of the socket implementations: init picks one, and later operations
 * go through the vtable in the socket. The other helpers need no implementation: they check ports
 * per address family, parse IP text, look up interface names and make unique local addresses for
 * tests. Functions that return an int report their own failures by raising an error and returning
 * its result; the forwards hand back whatever the implementation returns.
 */
#include <nvx/io/socket.h>

#include <nvx/common/assert.h>
#include <nvx/common/string.h>
#include <nvx/common/uuid.h>

#include "io_private.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>

/* Null arguments stop the program. The chosen implementation does the setup and its result is
   returned unchanged; WINSOCK and unknown values raise NVX_ERROR_PLATFORM_NOT_SUPPORTED. */
int nvx_socket_init(struct nvx_socket *socket, struct nvx_allocator *alloc, const struct nvx_socket_options *options) {
    NVX_FATAL_PRECONDITION(socket != NULL && alloc != NULL && options != NULL);
    switch (options->impl_type) {
        /* The default shares the POSIX case and has to agree with
           nvx_socket_get_default_impl_type. */
        case NVX_SOCKET_IMPL_PLATFORM_DEFAULT:
        case NVX_SOCKET_IMPL_POSIX:
            return nvx_socket_init_posix(socket, alloc, options);
        case NVX_SOCKET_IMPL_APPLE_NETWORK_FRAMEWORK:
            return nvx_socket_init_apple_nw_socket(socket, alloc, options);
        case NVX_SOCKET_IMPL_WINSOCK:
            NVX_LOGF_DEBUG(NVX_LS_IO_SOCKET, "WINSOCK is not supported on the platform.");
            break;
        default:
            NVX_LOGF_DEBUG(NVX_LS_IO_SOCKET, "Invalid socket implementation type.");
            break;
    }
    nvx_raise_error(NVX_ERROR_PLATFORM_NOT_SUPPORTED);
    NVX_LOGF_DEBUG(NVX_LS_IO_SOCKET, "Invalid event loop type on the platform.");
    return nvx_raise_error(NVX_ERROR_PLATFORM_NOT_SUPPORTED);
}

enum nvx_socket_impl_type nvx_socket_get_default_impl_type(void) {
    return NVX_SOCKET_IMPL_POSIX;
}

bool nvx_is_using_secitem(void) {
    return false;
}

static int s_unsupported_socket(const char *message) {
    NVX_LOGF_DEBUG(NVX_LS_IO_SOCKET, "%s", message);
    return nvx_raise_error(NVX_ERROR_PLATFORM_NOT_SUPPORTED);
}

/* Keeps the function callable on this platform; the arguments are ignored and the socket is left
   untouched. */
int nvx_socket_init_winsock(
    struct nvx_socket *socket,
    struct nvx_allocator *alloc,
    const struct nvx_socket_options *options) {
    (void)socket;
    (void)alloc;
    (void)options;
    return s_unsupported_socket("WINSOCK is not supported on the platform.");
}

/* Does nothing when no vtable is set, so a zeroed socket may be passed. */
void nvx_socket_clean_up(struct nvx_socket *socket) {
    if (socket->vtable && socket->vtable->socket_cleanup_fn) {
        socket->vtable->socket_cleanup_fn(socket);
    }
}

/* Here and in the forwards below the vtable is a precondition and is not tested, so the socket
   must be initialised and not yet cleaned up. */
int nvx_socket_connect(struct nvx_socket *socket, const struct nvx_socket_connect_options *options) {
    return socket->vtable->socket_connect_fn(socket, options);
}

int nvx_socket_bind(struct nvx_socket *socket, const struct nvx_socket_bind_options *options) {
    return socket->vtable->socket_bind_fn(socket, options);
}

int nvx_socket_listen(struct nvx_socket *socket, int backlog_size) {
    return socket->vtable->socket_listen_fn(socket, backlog_size);
}

/* The listener options are passed by value, so the caller's struct need not outlive the call. */
int nvx_socket_start_accept(
    struct nvx_socket *socket,
    struct nvx_event_loop *accept_loop,
    struct nvx_socket_listener_options options) {
    return socket->vtable->socket_start_accept_fn(socket, accept_loop, options);
}

int nvx_socket_stop_accept(struct nvx_socket *socket) {
    return socket->vtable->socket_stop_accept_fn(socket);
}

int nvx_socket_close(struct nvx_socket *socket) {
    return socket->vtable->socket_close_fn(socket);
}

int nvx_socket_shutdown_dir(struct nvx_socket *socket, enum nvx_channel_direction dir) {
    return socket->vtable->socket_shutdown_dir_fn(socket, dir);
}

int nvx_socket_set_options(struct nvx_socket *socket, const struct nvx_socket_options *options) {
    return socket->vtable->socket_set_options_fn(socket, options);
}

int nvx_socket_assign_to_event_loop(struct nvx_socket *socket, struct nvx_event_loop *event_loop) {
    return socket->vtable->socket_assign_to_event_loop_fn(socket, event_loop);
}

int nvx_socket_subscribe_to_readable_events(
    struct nvx_socket *socket,
    nvx_socket_on_readable_fn *on_readable,
    void *user_data) {
    return socket->vtable->socket_subscribe_to_readable_events_fn(socket, on_readable, user_data);
}

int nvx_socket_read(struct nvx_socket *socket, struct nvx_byte_buf *buffer, size_t *amount_read) {
    return socket->vtable->socket_read_fn(socket, buffer, amount_read);
}

int nvx_socket_write(
    struct nvx_socket *socket,
    const struct nvx_byte_cursor *cursor,
    nvx_socket_on_write_completed_fn *written_fn,
    void *user_data) {
    return socket->vtable->socket_write_fn(socket, cursor, written_fn, user_data);
}

int nvx_socket_get_error(struct nvx_socket *socket) {
    return socket->vtable->socket_get_error_fn(socket);
}

bool nvx_socket_is_open(struct nvx_socket *socket) {
    /* A cleaned-up socket has no implementation left: it is not open. */
    return socket->vtable != NULL && socket->vtable->socket_is_open_fn(socket);
}

int nvx_socket_set_close_complete_callback(
    struct nvx_socket *socket,
    nvx_socket_on_shutdown_complete_fn *fn,
    void *user_data) {
    return socket->vtable->socket_set_close_callback(socket, fn, user_data);
}

int nvx_socket_set_cleanup_complete_callback(
    struct nvx_socket *socket,
    nvx_socket_on_shutdown_complete_fn *fn,
    void *user_data) {
    return socket->vtable->socket_set_cleanup_callback(socket, fn, user_data);
}

struct nvx_event_loop *nvx_socket_get_event_loop(struct nvx_socket *socket) {
    return socket->event_loop;
}

int nvx_socket_get_bound_address(const struct nvx_socket *socket, struct nvx_socket_endpoint *out_address) {
    /* An empty address marks a socket that has not been bound. The error path leaves out_address
       untouched; otherwise the caller gets a copy of the endpoint. */
    if (socket->local_endpoint.address[0] == '\0') {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: Socket has no local address. Socket must be bound first.",
            (void *)socket,
            socket->io_handle.data.fd);
        return nvx_raise_error(NVX_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE);
    }
    *out_address = socket->local_endpoint;
    return NVX_OP_SUCCESS;
}

static const char *s_ip_family_name(enum nvx_socket_domain domain) {
    /* Called for the two IP families only, so anything other than IPv4 can be named IPv6. */
    return domain == NVX_SOCKET_IPV4 ? "IPv4" : "IPv6";
}

/* Checks the range only. Ports are 32 bits wide here because VSOCK ports are, while IP ports end
   at 65535: 70000 passes for VSOCK and fails for IPv4. */
static int s_socket_validate_port_for_domain(uint32_t port, enum nvx_socket_domain domain) {
    switch (domain) {
        case NVX_SOCKET_IPV4:
        case NVX_SOCKET_IPV6:
            if (port > 65535) {
                NVX_LOGF_ERROR(
                    NVX_LS_IO_SOCKET,
                    "Invalid port=%u for %s. Cannot exceed 65535",
                    port,
                    s_ip_family_name(domain));
                return nvx_raise_error(NVX_IO_SOCKET_INVALID_ADDRESS);
            }
            return NVX_OP_SUCCESS;
        case NVX_SOCKET_LOCAL:
        case NVX_SOCKET_VSOCK:
            return NVX_OP_SUCCESS;
        default:
            NVX_LOGF_ERROR(NVX_LS_IO_SOCKET, "Cannot validate port for unknown domain=%d", (int)domain);
            return nvx_raise_error(NVX_IO_SOCKET_INVALID_ADDRESS);
    }
}

/* Adds what a connection needs beyond the range: a definite port at the far end. On IPv4, port 0
   passes the first check and fails the second, while 443 passes both. */
int nvx_socket_validate_port_for_connect(uint32_t port, enum nvx_socket_domain domain) {
    if (s_socket_validate_port_for_domain(port, domain)) {
        return NVX_OP_ERR;
    }
    if ((domain == NVX_SOCKET_IPV4 || domain == NVX_SOCKET_IPV6) && port == 0) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "Invalid port=%u for %s connections. Must use 1-65535",
            port,
            s_ip_family_name(domain));
        return nvx_raise_error(NVX_IO_SOCKET_INVALID_ADDRESS);
    }
    /* UINT32_MAX is the VSOCK wildcard, which can be bound but names no port to connect to. */
    if (domain == NVX_SOCKET_VSOCK && port == UINT32_MAX) {
        NVX_LOGF_ERROR(NVX_LS_IO_SOCKET, "Invalid port for VSOCK connections. Cannot use VMADDR_PORT_ANY (-1U).");
        return nvx_raise_error(NVX_IO_SOCKET_INVALID_ADDRESS);
    }
    return NVX_OP_SUCCESS;
}

/* The range is enough here, because the values refused for a connection have a meaning when
   binding: port 0 on an IP socket lets the system choose one. */
int nvx_socket_validate_port_for_bind(uint32_t port, enum nvx_socket_domain domain) {
    return s_socket_validate_port_for_domain(port, domain);
}

/* inet_pton: 1 parsed, 0 not an address of the family, -1 a system failure. */
static int s_inet_pton_result(int result) {
    if (result == 1) {
        return NVX_OP_SUCCESS;
    }
    if (result == 0) {
        return nvx_raise_error(NVX_IO_SOCKET_INVALID_ADDRESS);
    }
    /* inet_pton sets errno only when it returns -1, so errno is read in no other case. */
    return nvx_raise_error(nvx_socket_error_from_errno(errno));
}

int nvx_parse_ipv4_address(const struct nvx_string *src, uint32_t *dst) {
    return s_inet_pton_result(inet_pton(AF_INET, (const char *)nvx_string_bytes(src), dst));
}

/* Appends the 16 address bytes at dst->len. With capacity 20 and len 4 they just fit and len
   becomes 20; with len 5 the call fails as too short. The length must not exceed the capacity, or
   the unsigned difference would wrap. */
int nvx_parse_ipv6_address(const struct nvx_string *src, struct nvx_byte_buf *dst) {
    if (dst->capacity - dst->len < 16) {
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    if (s_inet_pton_result(inet_pton(AF_INET6, (const char *)nvx_string_bytes(src), dst->buffer + dst->len))) {
        return NVX_OP_ERR;
    }
    /* Moved only after a successful parse, so a failure leaves the length as it was. */
    dst->len += 16;
    return NVX_OP_SUCCESS;
}

bool nvx_is_network_interface_name_valid(const char *interface_name) {
    /* Index 0 is never a real interface. The answer holds for the moment of the call, since
       interfaces can come and go. */
    if (if_nametoindex(interface_name) == 0) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET, "network_interface_name(%s) is invalid with errno: %d", interface_name, errno);
        return false;
    }
    return true;
}

/* Builds a local socket name around a fresh UUID, so that each call gets its own. The work happens
   inside the asserts, so their arguments must be evaluated in every build. */
void nvx_socket_endpoint_init_local_address_for_test(struct nvx_socket_endpoint *endpoint) {
    struct nvx_uuid uuid;
    NVX_FATAL_ASSERT(nvx_uuid_init(&uuid) == NVX_OP_SUCCESS);
    char uuid_storage[NVX_UUID_STR_LEN] = {0};
    struct nvx_byte_buf uuid_buf = nvx_byte_buf_from_empty_array(uuid_storage, sizeof(uuid_storage));
    NVX_FATAL_ASSERT(nvx_uuid_to_str(&uuid, &uuid_buf) == NVX_OP_SUCCESS);
    memset(endpoint, 0, sizeof(*endpoint));
    /* The precision comes from uuid_buf.len, so only characters written by nvx_uuid_to_str are
       used. snprintf cuts a name that would not fit and still ends it with NUL. */
    snprintf(endpoint->address, sizeof(endpoint->address), "testsock%.*s.sock", (int)uuid_buf.len, uuid_storage);
}
