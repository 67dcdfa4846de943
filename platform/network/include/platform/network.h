#ifndef PLATFORM_NETWORK_H
#define PLATFORM_NETWORK_H

/*
 * Connections and listeners whose events arrive as callbacks on a serial queue, over non-blocking
 * sockets (TCP, UDP or local stream sockets). No TLS. Objects are reference-counted: nw_retain and
 * nw_release. Handlers are function pointers with a context pointer; the context is not owned.
 *
 * A connection's or listener's queue must be set before it starts. Every callback of one object runs
 * on its queue, one at a time. After cancel, pending receives and sends complete with ECANCELED,
 * then the state handler sees the cancelled state, and no callback follows.
 */

#include <platform/dispatch.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nw_object_s *nw_object_t;
typedef struct nw_parameters_s *nw_parameters_t;
typedef struct nw_protocol_options_s *nw_protocol_options_t;
typedef struct nw_endpoint_s *nw_endpoint_t;
typedef struct nw_connection_s *nw_connection_t;
typedef struct nw_listener_s *nw_listener_t;
typedef struct nw_error_s *nw_error_t;
typedef struct nw_content_context_s *nw_content_context_t;
typedef struct nw_path_s *nw_path_t;

void nw_retain(void *object);
void nw_release(void *object);

/* Errors carry an errno value. */
int nw_error_get_error_code(nw_error_t error);

/* Parameters. Each configure function runs once, at creation, on the protocol's options. */
typedef void (*nw_parameters_configure_protocol_fn)(void *context, nw_protocol_options_t options);
/* Leaves the protocol out (given for the security layer: there is none). */
extern const nw_parameters_configure_protocol_fn nw_parameters_configure_protocol_disable;
/* Passing the default configuration leaves the options as they are. */
extern const nw_parameters_configure_protocol_fn nw_parameters_configure_protocol_default_configuration;

/* Null when a security layer is asked for: this layer has none. */
nw_parameters_t nw_parameters_create_secure_tcp(
    nw_parameters_configure_protocol_fn configure_tls,
    void *tls_context,
    nw_parameters_configure_protocol_fn configure_tcp,
    void *tcp_context);
nw_parameters_t nw_parameters_create_secure_udp(
    nw_parameters_configure_protocol_fn configure_dtls,
    void *dtls_context,
    nw_parameters_configure_protocol_fn configure_udp,
    void *udp_context);
void nw_parameters_set_reuse_local_address(nw_parameters_t parameters, bool reuse);
void nw_parameters_set_local_endpoint(nw_parameters_t parameters, nw_endpoint_t endpoint);
/* The TCP options the parameters were configured with (not retained), or null for UDP. */
nw_protocol_options_t nw_parameters_get_tcp_options(nw_parameters_t parameters);

void nw_tcp_options_set_connection_timeout(nw_protocol_options_t options, uint32_t seconds);
void nw_tcp_options_set_enable_keepalive(nw_protocol_options_t options, bool enable);
void nw_tcp_options_set_keepalive_idle_time(nw_protocol_options_t options, uint32_t seconds);
void nw_tcp_options_set_keepalive_interval(nw_protocol_options_t options, uint32_t seconds);
void nw_tcp_options_set_keepalive_count(nw_protocol_options_t options, uint32_t count);
void nw_tcp_options_set_no_delay(nw_protocol_options_t options, bool no_delay);
void nw_tcp_options_set_maximum_segment_size(nw_protocol_options_t options, uint32_t size);

/* What the options hold (0 or false when unset). */
struct nw_tcp_settings {
    uint32_t connection_timeout;
    bool enable_keepalive;
    uint32_t keepalive_idle_time;
    uint32_t keepalive_interval;
    uint32_t keepalive_count;
    bool no_delay_set;
    bool no_delay;
    uint32_t maximum_segment_size;
};
struct nw_tcp_settings nw_tcp_options_get_settings(nw_protocol_options_t options);

/* Endpoints: an IPv4, IPv6 or local address. The host name is the numeric address or the path. */
nw_endpoint_t nw_endpoint_create_address(const struct sockaddr *address);
const char *nw_endpoint_get_hostname(nw_endpoint_t endpoint);
uint16_t nw_endpoint_get_port(nw_endpoint_t endpoint);

/* Connections. State values. */
typedef enum {
    nw_connection_state_invalid = 0,
    nw_connection_state_waiting = 1,
    nw_connection_state_preparing = 2,
    nw_connection_state_ready = 3,
    nw_connection_state_failed = 4,
    nw_connection_state_cancelled = 5,
} nw_connection_state_t;

typedef void (*nw_connection_state_changed_fn)(void *context, nw_connection_state_t state, nw_error_t error);
/* data is null when nothing arrived (end of stream or an error); it is released after the call. */
typedef void (*nw_connection_receive_completion_fn)(
    void *context,
    dispatch_data_t content,
    nw_content_context_t content_context,
    bool is_complete,
    nw_error_t error);
typedef void (*nw_connection_send_completion_fn)(void *context, nw_error_t error);

extern struct nw_content_context_s _nw_content_context_default_message;
#define NW_CONNECTION_DEFAULT_MESSAGE_CONTEXT (&_nw_content_context_default_message)
bool nw_content_context_get_is_final(nw_content_context_t context);

nw_connection_t nw_connection_create(nw_endpoint_t endpoint, nw_parameters_t parameters);
void nw_connection_set_queue(nw_connection_t connection, dispatch_queue_t queue);
void nw_connection_set_state_changed_handler(
    nw_connection_t connection,
    nw_connection_state_changed_fn handler,
    void *context);
void nw_connection_start(nw_connection_t connection);
void nw_connection_cancel(nw_connection_t connection);
/* One completion when at least minimum bytes (or the end, or an error) are there, with at most maximum. */
void nw_connection_receive(
    nw_connection_t connection,
    uint32_t minimum_incomplete_length,
    uint32_t maximum_length,
    nw_connection_receive_completion_fn completion,
    void *context);
/* Sends in order; the completion runs once all of the content has been handed to the system. */
void nw_connection_send(
    nw_connection_t connection,
    dispatch_data_t content,
    nw_content_context_t context,
    bool is_complete,
    nw_connection_send_completion_fn completion,
    void *completion_context);
/* The remote endpoint (retained by the caller). */
nw_endpoint_t nw_connection_copy_endpoint(nw_connection_t connection);
/* Null until ready. */
nw_path_t nw_connection_copy_current_path(nw_connection_t connection);
nw_endpoint_t nw_path_copy_effective_local_endpoint(nw_path_t path);

/* Listeners. */
typedef enum {
    nw_listener_state_invalid = 0,
    nw_listener_state_waiting = 1,
    nw_listener_state_ready = 2,
    nw_listener_state_failed = 3,
    nw_listener_state_cancelled = 4,
} nw_listener_state_t;

typedef void (*nw_listener_state_changed_fn)(void *context, nw_listener_state_t state, nw_error_t error);
/* The connection is lent for the call: retain it to keep it. */
typedef void (*nw_listener_new_connection_fn)(void *context, nw_connection_t connection);

nw_listener_t nw_listener_create(nw_parameters_t parameters);
void nw_listener_set_queue(nw_listener_t listener, dispatch_queue_t queue);
void nw_listener_set_state_changed_handler(nw_listener_t listener, nw_listener_state_changed_fn handler, void *context);
void nw_listener_set_new_connection_handler(
    nw_listener_t listener,
    nw_listener_new_connection_fn handler,
    void *context);
void nw_listener_start(nw_listener_t listener);
void nw_listener_cancel(nw_listener_t listener);
/* The bound port once ready, else 0. */
uint16_t nw_listener_get_port(nw_listener_t listener);

#ifdef __cplusplus
}
#endif

#endif
