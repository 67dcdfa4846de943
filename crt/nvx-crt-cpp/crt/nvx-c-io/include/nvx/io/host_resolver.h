/*
 * Resolves host names to lists of addresses and caches them, behind a table that allows other
 * resolver implementations. A request is answered from the cache or by the lookup function in its
 * configuration, and the callback gets the addresses or an error. Users report addresses that
 * failed to connect back to the resolver, and may purge one host or the whole cache. The resolver
 * is reference-counted and announces the end of its shut-down through a callback.
 */
#ifndef NVX_IO_HOST_RESOLVER_H
#define NVX_IO_HOST_RESOLVER_H

#include <nvx/common/array_list.h>
#include <nvx/common/string.h>
#include <nvx/io/event_loop.h>

NVX_EXTERN_C_BEGIN

enum nvx_address_record_type {
    NVX_ADDRESS_RECORD_TYPE_A = 0,    /* IPv4 */
    NVX_ADDRESS_RECORD_TYPE_AAAA = 1, /* IPv6 */
};

enum nvx_get_host_address_flags {
    /* Separate bits, so 1 | 2 = 3 counts both kinds. Do not pass nvx_address_record_type values
       instead: its A is 0 and would select nothing, and its AAAA is 1, which here means A. */
    NVX_GET_HOST_ADDRESS_COUNT_RECORD_TYPE_A = 0x00000001,
    NVX_GET_HOST_ADDRESS_COUNT_RECORD_TYPE_AAAA = 0x00000002,
};

struct nvx_host_address {
    /* Kept in the record so that clean-up can free the strings without being handed an allocator. */
    struct nvx_allocator *allocator;
    struct nvx_string *host;
    struct nvx_string *address;
    enum nvx_address_record_type record_type;
    /* A point in time, whereas max_ttl is a length in seconds: a max_ttl of 30 spans
       30,000,000,000 of these units. */
    uint64_t expiry; /* resolver-clock nanoseconds */
    size_t use_count;
    size_t connection_failure_count;
};

struct nvx_host_resolver;

/* On success the list holds copies owned by the resolver: they are freed when the callback returns. */
typedef void(nvx_on_host_resolved_result_fn)(
    struct nvx_host_resolver *resolver,
    const struct nvx_string *host_name,
    int err_code,
    const struct nvx_array_list *host_addresses,
    void *user_data);

/* Fills the list with nvx_host_address records; 0, or -1 with the error raised. */
typedef int(nvx_resolve_host_implementation_fn)(
    struct nvx_allocator *allocator,
    const struct nvx_string *host_name,
    struct nvx_array_list *output_addresses,
    void *user_data);

struct nvx_host_resolution_config {
    /* Called with impl_data as its user_data, so the two have to be set as a pair. */
    nvx_resolve_host_implementation_fn *impl;
    size_t max_ttl; /* seconds; below 1 counts as 1 */
    void *impl_data;
    /* Nanoseconds, unlike max_ttl: half a second is 500,000,000. */
    uint64_t resolve_frequency_ns; /* 0: one second */
};

struct nvx_host_resolver_purge_host_options {
    const struct nvx_string *host;
    nvx_simple_completion_callback *on_host_purge_complete_callback;
    void *user_data;
};

struct nvx_host_resolver_vtable {
    void (*destroy)(struct nvx_host_resolver *resolver);
    int (*resolve_host)(
        struct nvx_host_resolver *resolver,
        const struct nvx_string *host_name,
        nvx_on_host_resolved_result_fn *res,
        const struct nvx_host_resolution_config *config,
        void *user_data);
    int (*record_connection_failure)(struct nvx_host_resolver *resolver, const struct nvx_host_address *address);
    /* Gives no sign of when the purge has finished; the variant with a callback does. */
    int (*purge_cache)(struct nvx_host_resolver *resolver);
    int (*purge_cache_with_callback)(
        struct nvx_host_resolver *resolver,
        nvx_simple_completion_callback *on_purge_cache_complete_callback,
        void *user_data);
    int (*purge_host_cache)(
        struct nvx_host_resolver *resolver,
        const struct nvx_host_resolver_purge_host_options *options);
    /* Returns a bare count, so there is no separate way to report an error. */
    size_t (*get_host_address_count)(
        struct nvx_host_resolver *resolver,
        const struct nvx_string *host_name,
        uint32_t flags);
};

struct nvx_host_resolver {
    struct nvx_allocator *allocator;
    void *impl;
    struct nvx_host_resolver_vtable *vtable;
    struct nvx_ref_count ref_count;
    nvx_simple_completion_callback *shutdown_callback_fn;
    void *shutdown_callback_user_data;
};

struct nvx_host_resolver_default_options {
    size_t max_entries; /* initial size of the host table, not a limit */
    struct nvx_event_loop_group *el_group;
    const struct nvx_shutdown_callback_options *shutdown_options;
    /* Replaces the clock against which expiry is measured, so its values must be nanoseconds too. */
    nvx_io_clock_fn *system_clock_override_fn;
};

/* Use this to keep an address beyond the resolved callback, whose list is freed on return. It can
   fail, so check the result before using the copy. */
NVX_COMMON_API int nvx_host_address_copy(const struct nvx_host_address *from, struct nvx_host_address *to);
/* Hands the strings over instead of duplicating them, so it has no failure to report, and the
   destination becomes the one to clean up. */
NVX_COMMON_API void nvx_host_address_move(struct nvx_host_address *from, struct nvx_host_address *to);
NVX_COMMON_API void nvx_host_address_clean_up(struct nvx_host_address *address);

/* The platform's lookup (getaddrinfo). */
NVX_COMMON_API int nvx_default_dns_resolve(
    struct nvx_allocator *allocator,
    const struct nvx_string *host_name,
    struct nvx_array_list *output_addresses,
    void *user_data);

NVX_COMMON_API struct nvx_host_resolver *nvx_host_resolver_new_default(
    struct nvx_allocator *allocator,
    const struct nvx_host_resolver_default_options *options);
NVX_COMMON_API struct nvx_host_resolver *nvx_host_resolver_acquire(struct nvx_host_resolver *resolver);
/* The last release starts a shut-down; wait for the shutdown callback before tearing down what the
   resolver depends on. */
NVX_COMMON_API void nvx_host_resolver_release(struct nvx_host_resolver *resolver);

/* The callback runs on the caller's thread when addresses are cached, else on the host's thread. */
NVX_COMMON_API int nvx_host_resolver_resolve_host(
    struct nvx_host_resolver *resolver,
    const struct nvx_string *host_name,
    nvx_on_host_resolved_result_fn *res,
    const struct nvx_host_resolution_config *config,
    void *user_data);
NVX_COMMON_API int nvx_host_resolver_record_connection_failure(
    struct nvx_host_resolver *resolver,
    const struct nvx_host_address *address);
NVX_COMMON_API int nvx_host_resolver_purge_cache(struct nvx_host_resolver *resolver);
NVX_COMMON_API int nvx_host_resolver_purge_cache_with_callback(
    struct nvx_host_resolver *resolver,
    nvx_simple_completion_callback *on_purge_cache_complete_callback,
    void *user_data);
NVX_COMMON_API int nvx_host_resolver_purge_host_cache(
    struct nvx_host_resolver *resolver,
    const struct nvx_host_resolver_purge_host_options *options);
NVX_COMMON_API size_t nvx_host_resolver_get_host_address_count(
    struct nvx_host_resolver *resolver,
    const struct nvx_string *host_name,
    uint32_t flags);
/* Returned by value, so a caller can change single fields and pass the address of its own copy. */
NVX_COMMON_API struct nvx_host_resolution_config nvx_host_resolver_init_default_resolution_config(void);

NVX_EXTERN_C_END

#endif
