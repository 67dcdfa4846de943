/* The parts of the connection and configuration that the socket, timer and event routines
 * use. The full records grow with the protocol engine. */
#ifndef VRIX_CONNECTION_H
#define VRIX_CONNECTION_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct vrix_connection;
struct vrix_security_policy;

typedef int (*vrix_clock_time_nanoseconds)(void *context, uint64_t *nanoseconds);
typedef int (*vrix_send_fn)(void *io_context, const uint8_t *buf, uint32_t len);
typedef int (*vrix_recv_fn)(void *io_context, uint8_t *buf, uint32_t len);

struct vrix_event_handshake {
    int protocol_version;
    const char *cipher;
    const char *group;
    const char *security_policy;
    uint64_t negotiate_duration;
    uint64_t start;
    uint64_t end;
    int error;
};

struct vrix_event_checkpoint {
    const char *name;
    uint8_t mode;
    uint64_t timestamp;
};

typedef int (*vrix_event_handshake_callback)(struct vrix_connection *conn, void *subscriber,
                                             struct vrix_event_handshake *event);
typedef int (*vrix_event_checkpoint_callback)(struct vrix_connection *conn, void *subscriber,
                                              struct vrix_event_checkpoint *event);

struct vrix_config {
    vrix_clock_time_nanoseconds monotonic_clock;
    void *monotonic_clock_ctx;
    void *subscriber;
    vrix_event_handshake_callback on_handshake_event;
    vrix_event_checkpoint_callback on_checkpoint;
};

struct vrix_connection {
    struct vrix_config *config;
    uint8_t mode;
    void *send_io_context;
    void *recv_io_context;
    vrix_send_fn send;
    vrix_recv_fn recv;
    unsigned managed_send_io : 1;
    unsigned managed_recv_io : 1;
    uint8_t actual_protocol_version;
    const char *cipher_name;
    const char *key_exchange_group;
    const struct vrix_security_policy *security_policy;
};

int vrix_connection_get_actual_protocol_version(struct vrix_connection *conn);
const char *vrix_connection_get_cipher(struct vrix_connection *conn);
int vrix_connection_get_key_exchange_group(struct vrix_connection *conn, const char **group_name);
int vrix_connection_get_security_policy(struct vrix_connection *conn,
                                        const struct vrix_security_policy **policy);
const char *vrix_find_version_from_security_policy(const struct vrix_security_policy *policy);

#ifdef __cplusplus
}
#endif

#endif
