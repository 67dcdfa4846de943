/*
 * Public interface for authenticating to an HTTP proxy. A strategy is a shared, reference-counted
 * description of a method, and it creates negotiators, which carry the state of a negotiation. A
 * negotiator either changes requests that are forwarded through the proxy, or changes the CONNECT
 * request of a tunnel and then watches the proxy's answer. Its retry directive tells the
 * connecting code whether to give up, try again on a new connection or go on with the present one.
 * Constructors cover basic authentication, identity, Kerberos and NTLM, as well as sequences and
 * adaptive combinations of strategies.
 */
#ifndef NVX_HTTP_PROXY_H
#define NVX_HTTP_PROXY_H

#include <nvx/common/ref_count.h>
#include <nvx/common/string.h>
#include <nvx/http/connection.h>

NVX_EXTERN_C_BEGIN

struct nvx_http_message;
struct nvx_http_header;
struct nvx_http_proxy_negotiator;

enum nvx_proxy_negotiation_state {
    /* As READY is 0, a negotiator whose memory is zero-filled starts in this state. */
    NVX_PROXY_NEGOTIATOR_READY = 0,
    NVX_PROXY_NEGOTIATOR_IN_PROGRESS = 1,
    NVX_PROXY_NEGOTIATOR_SUCCESS = 2,
    NVX_PROXY_NEGOTIATOR_FAILURE = 3,
};

/* The difference between the two retries matters for NTLM, which ties its handshake to one
   connection: the answer to a challenge is of use only on the connection that delivered it. */
enum nvx_http_proxy_negotiation_retry_directive {
    NVX_PROXY_RETRY_STOP = 0,
    NVX_PROXY_RETRY_NEW_CONNECTION = 1,
    NVX_PROXY_RETRY_CURRENT_CONNECTION = 2,
};

/* These typedefs name function types, not pointers, so parameters and fields that hold such a
   callback are declared with an added asterisk. */
typedef void(nvx_http_proxy_negotiation_terminate_fn)(struct nvx_http_message *message, int error_code, void *user_data);
typedef void(nvx_http_proxy_negotiation_http_request_forward_fn)(struct nvx_http_message *message, void *user_data);

struct nvx_http_proxy_negotiator_forwarding_vtable {
    /* Works synchronously: the result is the int returned, unlike the CONNECT transform below,
       which reports through callbacks. */
    int (*forward_request_transform)(struct nvx_http_proxy_negotiator *negotiator, struct nvx_http_message *message);
};

struct nvx_http_proxy_negotiator_tunnelling_vtable {
    /* Returns nothing, so the outcome arrives through one of the two callbacks: forward passes on
       the message to be sent, terminate ends the attempt with an error code. This allows a
       transform to finish later, for instance after fetching a token. internal_proxy_user_data
       belongs to the connecting code and has to be handed back unchanged as the callback's
       user_data. */
    void (*connect_request_transform)(
        struct nvx_http_proxy_negotiator *negotiator,
        struct nvx_http_message *message,
        nvx_http_proxy_negotiation_terminate_fn *negotiation_termination_callback,
        nvx_http_proxy_negotiation_http_request_forward_fn *negotiation_http_request_forward_callback,
        void *internal_proxy_user_data);
    /* This and the next two hooks show the negotiator the proxy's response to CONNECT, from which
       it can pick up a challenge or learn that the attempt was accepted. */
    int (*on_incoming_headers)(
        struct nvx_http_proxy_negotiator *negotiator,
        enum nvx_http_header_block header_block,
        const struct nvx_http_header *header_array,
        size_t num_headers);
    int (*on_status)(struct nvx_http_proxy_negotiator *negotiator, int status_code);
    int (*on_incoming_body)(struct nvx_http_proxy_negotiator *negotiator, const struct nvx_byte_cursor *data);
    enum nvx_http_proxy_negotiation_retry_directive (*get_retry_directive)(struct nvx_http_proxy_negotiator *negotiator);
};

struct nvx_http_proxy_negotiator {
    struct nvx_ref_count ref_count;
    void *impl;
    /* The union has no tag of its own. Which member is valid follows from the kind of proxy
       connection the strategy was made for; reading the other one would call functions through the
       wrong table. */
    union {
        const struct nvx_http_proxy_negotiator_forwarding_vtable *forwarding_vtable;
        const struct nvx_http_proxy_negotiator_tunnelling_vtable *tunnelling_vtable;
    } strategy_vtable;
};

struct nvx_http_proxy_strategy_vtable {
    /* The allocator is passed per call, so a negotiator need not come from the same one as its
       strategy. */
    struct nvx_http_proxy_negotiator *(*create_negotiator)(
        struct nvx_http_proxy_strategy *strategy,
        struct nvx_allocator *allocator);
};

struct nvx_http_proxy_strategy {
    struct nvx_ref_count ref_count;
    const struct nvx_http_proxy_strategy_vtable *vtable;
    void *impl;
    /* Tells users of the strategy whether its negotiators fill in the forwarding or the tunnelling
       table. */
    enum nvx_http_proxy_connection_type proxy_connection_type;
};

struct nvx_http_proxy_strategy_basic_auth_options {
    enum nvx_http_proxy_connection_type proxy_connection_type;
    struct nvx_byte_cursor user_name;
    struct nvx_byte_cursor password;
};

/* Token callbacks return an owned string (destroyed by the caller) or null with *out_error_code set. */
typedef struct nvx_string *(nvx_http_proxy_negotiation_get_token_sync_fn)(void *user_data, int *out_error_code);
/* Also receives the challenge sent by the proxy, since an NTLM reply has to be computed from it
   and cannot be prepared beforehand. */
typedef struct nvx_string *(nvx_http_proxy_negotiation_get_challenge_token_sync_fn)(
    void *user_data,
    const struct nvx_byte_cursor *challenge_context,
    int *out_error_code);

struct nvx_http_proxy_strategy_tunneling_kerberos_options {
    nvx_http_proxy_negotiation_get_token_sync_fn *get_token;
    void *user_data;
};

/* Two callbacks because NTLM takes two steps: get_token supplies the opening message and
   get_challenge_token the reply to the proxy's challenge. Both receive the same user_data. */
struct nvx_http_proxy_strategy_tunneling_ntlm_options {
    nvx_http_proxy_negotiation_get_token_sync_fn *get_token;
    nvx_http_proxy_negotiation_get_challenge_token_sync_fn *get_challenge_token;
    void *user_data;
};

struct nvx_http_proxy_strategy_tunneling_sequence_options {
    /* An array of strategy_count pointers, whose order is the order of the sequence. */
    struct nvx_http_proxy_strategy **strategies;
    size_t strategy_count;
};

/* Both members are pointers, so a method can be left out by passing null for it. */
struct nvx_http_proxy_strategy_tunneling_adaptive_options {
    struct nvx_http_proxy_strategy_tunneling_kerberos_options *kerberos_options;
    struct nvx_http_proxy_strategy_tunneling_ntlm_options *ntlm_options;
};

/* Returns the negotiator so that taking a reference and storing the pointer fit in one expression;
   balance each acquire with a release. */
NVX_COMMON_API struct nvx_http_proxy_negotiator *nvx_http_proxy_negotiator_acquire(
    struct nvx_http_proxy_negotiator *negotiator);
NVX_COMMON_API void nvx_http_proxy_negotiator_release(struct nvx_http_proxy_negotiator *negotiator);
NVX_COMMON_API enum nvx_http_proxy_negotiation_retry_directive nvx_http_proxy_negotiator_get_retry_directive(
    struct nvx_http_proxy_negotiator *negotiator);

NVX_COMMON_API struct nvx_http_proxy_strategy *nvx_http_proxy_strategy_acquire(struct nvx_http_proxy_strategy *strategy);
NVX_COMMON_API void nvx_http_proxy_strategy_release(struct nvx_http_proxy_strategy *strategy);
/* Gives the caller a negotiator to be given up with nvx_http_proxy_negotiator_release. Create a
   fresh one for a new negotiation, since a used one carries the progress of the earlier attempt. */
NVX_COMMON_API struct nvx_http_proxy_negotiator *nvx_http_proxy_strategy_create_negotiator(
    struct nvx_http_proxy_strategy *strategy,
    struct nvx_allocator *allocator);

/* Basic authentication sends the user name and password merely base64-encoded, so they are
   readable to whoever can read the traffic to the proxy. The options choose between forwarding and
   tunnelling. */
NVX_COMMON_API struct nvx_http_proxy_strategy *nvx_http_proxy_strategy_new_basic_auth(
    struct nvx_allocator *allocator,
    const struct nvx_http_proxy_strategy_basic_auth_options *config);
NVX_COMMON_API struct nvx_http_proxy_strategy *nvx_http_proxy_strategy_new_forwarding_identity(
    struct nvx_allocator *allocator);
NVX_COMMON_API struct nvx_http_proxy_strategy *nvx_http_proxy_strategy_new_tunneling_one_time_identity(
    struct nvx_allocator *allocator);
NVX_COMMON_API struct nvx_http_proxy_strategy *nvx_http_proxy_strategy_new_tunneling_kerberos(
    struct nvx_allocator *allocator,
    const struct nvx_http_proxy_strategy_tunneling_kerberos_options *config);
NVX_COMMON_API struct nvx_http_proxy_strategy *nvx_http_proxy_strategy_new_tunneling_ntlm_credential(
    struct nvx_allocator *allocator,
    const struct nvx_http_proxy_strategy_tunneling_ntlm_options *config);
NVX_COMMON_API struct nvx_http_proxy_strategy *nvx_http_proxy_strategy_new_tunneling_ntlm(
    struct nvx_allocator *allocator,
    const struct nvx_http_proxy_strategy_tunneling_ntlm_options *config);
/* Combines several tunnelling strategies into one, so callers handle the result like a single
   strategy. */
NVX_COMMON_API struct nvx_http_proxy_strategy *nvx_http_proxy_strategy_new_tunneling_sequence(
    struct nvx_allocator *allocator,
    const struct nvx_http_proxy_strategy_tunneling_sequence_options *config);
NVX_COMMON_API struct nvx_http_proxy_strategy *nvx_http_proxy_strategy_new_tunneling_adaptive(
    struct nvx_allocator *allocator,
    const struct nvx_http_proxy_strategy_tunneling_adaptive_options *config);

/* Whether the host is exempt from proxying by a comma-separated no-proxy list (names, suffixes, addresses, CIDR). */
NVX_COMMON_API bool nvx_http_host_matches_no_proxy(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor host,
    const char *no_proxy_value);

NVX_EXTERN_C_END

#endif
