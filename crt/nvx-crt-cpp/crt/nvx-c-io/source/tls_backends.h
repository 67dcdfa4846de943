#ifndef NVX_IO_TLS_BACKENDS_H
#define NVX_IO_TLS_BACKENDS_H

#include <nvx/common/linked_list.h>
#include <nvx/io/channel.h>
#include <nvx/io/tls_channel_handler.h>

/* Each back end copies its constant function table into the active one. */
void secure_transport_init_tls_vtable(struct nvx_tls_backend_vtable *destination);
void vrix_init_tls_vtable(struct nvx_tls_backend_vtable *destination);

/*
 * The channel handler both back ends share. The core owns the channel side (the queue of received records, the
 * read window, delivery downstream, the write completions, the shutdown order and the ALPN message); a back end
 * owns only its TLS library's connection and reaches the core through the operations below.
 */

enum nvx_tls_handler_state {
    NVX_TLS_HANDLER_NEGOTIATING = 0,
    NVX_TLS_HANDLER_FAILED = 1,
    NVX_TLS_HANDLER_NEGOTIATED = 2,
};

enum nvx_tls_handler_read_state {
    NVX_TLS_HANDLER_READ_OPEN = 0,
    NVX_TLS_HANDLER_READ_SHUTTING_DOWN = 1,
    NVX_TLS_HANDLER_READ_SHUT_DOWN = 2,
};

/* What one step of a back end's handshake or read came to. */
enum nvx_tls_step {
    NVX_TLS_STEP_DONE = 0,    /* the handshake ended well, or the read may go on */
    NVX_TLS_STEP_BLOCKED = 1, /* the library waits for the peer's bytes */
    NVX_TLS_STEP_CLOSED = 2,  /* the peer closed the connection in order */
    NVX_TLS_STEP_FAILED = 3,  /* the library failed; it has said why in the log */
};

/* What handing bytes to the left of the channel came to. */
enum nvx_tls_push_result {
    NVX_TLS_PUSH_OK = 0,
    NVX_TLS_PUSH_NO_MEMORY = 1,
    NVX_TLS_PUSH_SEND_FAILED = 2,
};

struct nvx_tls_handler_core;

struct nvx_tls_handler_ops {
    /* Runs the handshake until it blocks, ends or fails; on DONE the back end has set the core's protocol (and
     * its server name where the library learns it). */
    enum nvx_tls_step (*negotiate)(struct nvx_tls_handler_core *core);
    /* Decrypts at most capacity bytes into buffer and sets *read; bytes may come with any step. */
    enum nvx_tls_step (*read)(struct nvx_tls_handler_core *core, uint8_t *buffer, size_t capacity, size_t *read);
    /* Encrypts and sends all of data; false when the library failed, having logged why. */
    bool (*write)(struct nvx_tls_handler_core *core, const uint8_t *data, size_t len);
    /* Starts closing the write direction; true when the back end completes that direction itself later. */
    bool (*shutdown_write)(struct nvx_tls_handler_core *core, int error_code);
    /* Frees what the back end added to the core (whatever of it was made); the core frees the rest. */
    void (*destroy)(struct nvx_tls_handler_core *core);
};

struct nvx_tls_handler_core {
    struct nvx_channel_handler handler;
    struct nvx_tls_channel_handler_shared shared;
    const struct nvx_tls_handler_ops *ops;
    /* Held for the handler's life: the back end's connection borrows the context's certificates and settings. */
    struct nvx_tls_ctx *ctx;
    struct nvx_channel_slot *slot;
    struct nvx_linked_list input_queue;
    /* Views the back end keeps valid for the handler's life. */
    struct nvx_byte_buf protocol;
    struct nvx_byte_buf server_name;
    nvx_channel_on_message_write_completed_fn *latest_message_on_completion;
    void *latest_message_completion_user_data;
    nvx_tls_on_negotiation_result_fn *on_negotiation_result;
    nvx_tls_on_data_read_fn *on_data_read;
    nvx_tls_on_error_fn *on_error;
    void *user_data;
    bool send_alpn_message;
    enum nvx_tls_handler_state state;
    enum nvx_tls_handler_read_state read_state;
    int shutdown_error_code;
    bool read_task_pending;
    struct nvx_channel_task read_task;
    struct nvx_channel_task negotiation_task;
};

/* Sets up the core of a handler whose back-end struct starts with it; impl is the back-end struct. */
void nvx_tls_handler_core_init(
    struct nvx_tls_handler_core *core,
    struct nvx_allocator *allocator,
    struct nvx_tls_connection_options *options,
    struct nvx_channel_slot *slot,
    const struct nvx_tls_handler_ops *ops);

/* Frees a handler whose creation failed after nvx_tls_handler_core_init; also its channel destroy. */
void nvx_tls_handler_core_destroy(struct nvx_channel_handler *handler);

/* Moves up to len received bytes into buffer for the library; returns how many. */
size_t nvx_tls_handler_core_pull_input(struct nvx_tls_handler_core *core, uint8_t *buffer, size_t len);

/* Sends the library's output left, in messages the slot's overhead allows; the last carries the write's
 * completion. *sent says how much left before a failure. */
enum nvx_tls_push_result nvx_tls_handler_core_push_output(
    struct nvx_tls_handler_core *core,
    const uint8_t *data,
    size_t len,
    size_t *sent);

/* Runs the handshake as far as it goes and reports its end; an error when it failed. */
int nvx_tls_handler_core_drive_negotiation(struct nvx_tls_handler_core *core);

/* The back-end table entries every back end shares. */
int nvx_tls_handler_core_start_negotiation(struct nvx_channel_handler *handler);
struct nvx_byte_buf nvx_tls_handler_core_protocol(struct nvx_channel_handler *handler);
struct nvx_byte_buf nvx_tls_handler_core_server_name(struct nvx_channel_handler *handler);

#endif
