/*
 * Resolves host names to addresses and keeps the answers fresh, with one background thread for
 * each host in use. The first request for a host creates a host_entry and launches
 * s_resolver_thread, which repeats the lookup, files the answers in LRU caches for AAAA and A
 * records and answers queued requests; later requests are served from those caches when they hold
 * an address. Addresses reported as failing move to separate caches. Where both locks are needed,
 * resolver_lock is taken before entry_lock. Purging, idleness and the last release mark entries as
 * shutting down, and whoever finishes last during shutdown frees the resolver.
 */
#include <nvx/io/host_resolver.h>

#include <nvx/common/assert.h>
#include <nvx/common/cache.h>
#include <nvx/common/clock.h>
#include <nvx/common/condition_variable.h>
#include <nvx/common/hash_table.h>
#include <nvx/common/linked_list.h>
#include <nvx/common/mutex.h>
#include <nvx/common/thread.h>

#include <string.h>

static const uint64_t NS_PER_SEC = 1000000000ull;
static const uint64_t FIRST_WAIT_NS = 100000000ull; /* bounds the lookups of one host to one per 100 ms */

/* The target may be uninitialised, since its fields are all written here or zeroed on failure. On
   success it owns its own two strings and needs nvx_host_address_clean_up; on failure nothing is
   left to free but the struct itself. */
int nvx_host_address_copy(const struct nvx_host_address *from, struct nvx_host_address *to) {
    to->allocator = from->allocator;
    to->host = nvx_string_new_from_string(from->allocator, from->host);
    to->address = nvx_string_new_from_string(from->allocator, from->address);
    /* Both strings are attempted before the check, so a single clean-up path handles the failure
       of either one. */
    if (!to->host || !to->address) {
        nvx_host_address_clean_up(to);
        return NVX_OP_ERR;
    }
    to->record_type = from->record_type;
    to->expiry = from->expiry;
    to->use_count = from->use_count;
    to->connection_failure_count = from->connection_failure_count;
    return NVX_OP_SUCCESS;
}

/* Hands the strings over without allocating, so it cannot fail. Whatever the target held before is
   overwritten, not freed. */
void nvx_host_address_move(struct nvx_host_address *from, struct nvx_host_address *to) {
    *to = *from;
    /* Zeroing the source leaves one owner for the strings; a later clean-up of the source would
       otherwise free them a second time. */
    memset(from, 0, sizeof(*from));
}

/* Frees the strings but not the struct, which may live in a list, on the stack or inside a cache
   entry. The allocator field is zeroed too, so a caller that still needs it must save it first. */
void nvx_host_address_clean_up(struct nvx_host_address *address) {
    nvx_string_destroy(address->address);
    nvx_string_destroy(address->host);
    memset(address, 0, sizeof(*address));
}

/* With these values a host is looked up about once a second, an address is good for 30 seconds
   after the lookup that last returned it, and the host's thread ends once 30 seconds pass without
   a request. */
struct nvx_host_resolution_config nvx_host_resolver_init_default_resolution_config(void) {
    struct nvx_host_resolution_config config = {
        .impl = nvx_default_dns_resolve,
        .max_ttl = 30,
        .impl_data = NULL,
        .resolve_frequency_ns = NS_PER_SEC,
    };
    return config;
}

/* ---- front functions ---- */

struct nvx_host_resolver *nvx_host_resolver_acquire(struct nvx_host_resolver *resolver) {
    if (resolver) {
        nvx_ref_count_acquire(&resolver->ref_count);
    }
    return resolver;
}

/* Dropping the last reference runs s_resolver_on_zero, which starts the shutdown. That may finish
   later on a host thread, so the shutdown callback, not the return of this function, tells when
   the resolver is gone. */
void nvx_host_resolver_release(struct nvx_host_resolver *resolver) {
    if (resolver) {
        nvx_ref_count_release(&resolver->ref_count);
    }
}

/* The callback may run on the calling thread before this returns, when addresses are cached, or
   later on the host's thread. When the default resolver returns an error, the callback has not
   been called and will not be. */
int nvx_host_resolver_resolve_host(
    struct nvx_host_resolver *resolver,
    const struct nvx_string *host_name,
    nvx_on_host_resolved_result_fn *res,
    const struct nvx_host_resolution_config *config,
    void *user_data) {
    NVX_FATAL_PRECONDITION(resolver->vtable && resolver->vtable->resolve_host);
    return resolver->vtable->resolve_host(resolver, host_name, res, config, user_data);
}

int nvx_host_resolver_record_connection_failure(
    struct nvx_host_resolver *resolver,
    const struct nvx_host_address *address) {
    NVX_FATAL_PRECONDITION(resolver->vtable && resolver->vtable->record_connection_failure);
    return resolver->vtable->record_connection_failure(resolver, address);
}

int nvx_host_resolver_purge_cache(struct nvx_host_resolver *resolver) {
    NVX_FATAL_PRECONDITION(resolver->vtable && resolver->vtable->purge_cache);
    return resolver->vtable->purge_cache(resolver);
}

int nvx_host_resolver_purge_cache_with_callback(
    struct nvx_host_resolver *resolver,
    nvx_simple_completion_callback *on_purge_cache_complete_callback,
    void *user_data) {
    /* This vtable slot is optional: a resolver that lacks it yields an error the caller can
       handle, where the slots checked by a fatal precondition must be filled. */
    if (!resolver->vtable->purge_cache_with_callback) {
        NVX_LOGF_ERROR(NVX_LS_IO_DNS, "purge_cache_with_callback function is not supported");
        return nvx_raise_error(NVX_ERROR_UNSUPPORTED_OPERATION);
    }
    return resolver->vtable->purge_cache_with_callback(resolver, on_purge_cache_complete_callback, user_data);
}

/* Optional in the vtable in the same way, so a missing implementation is reported as an
   unsupported operation. */
int nvx_host_resolver_purge_host_cache(
    struct nvx_host_resolver *resolver,
    const struct nvx_host_resolver_purge_host_options *options) {
    if (!resolver->vtable->purge_host_cache) {
        NVX_LOGF_ERROR(NVX_LS_IO_DNS, "purge_host_cache function is not supported");
        return nvx_raise_error(NVX_ERROR_UNSUPPORTED_OPERATION);
    }
    return resolver->vtable->purge_host_cache(resolver, options);
}

size_t nvx_host_resolver_get_host_address_count(
    struct nvx_host_resolver *resolver,
    const struct nvx_string *host_name,
    uint32_t flags) {
    NVX_FATAL_PRECONDITION(resolver->vtable && resolver->vtable->get_host_address_count);
    return resolver->vtable->get_host_address_count(resolver, host_name, flags);
}

/* ---- the default resolver ---- */

enum default_resolver_state {
    DRS_ACTIVE = 0,
    DRS_SHUTTING_DOWN = 1,
};

/* State shared by the calling threads and the host threads. It must outlive each host thread,
   which is what the pending count is for. */
struct default_host_resolver {
    struct nvx_allocator *allocator;
    /* Guards the table, the state and the pending count. It is taken before an entry_lock, never
       while one is held; the reverse order could deadlock with the host threads. */
    struct nvx_mutex resolver_lock;
    struct nvx_hash_table host_entry_table; /* host name string -> host_entry; removal frees nothing */
    /* Goes from active to shutting down once, in resolver_destroy, and never back. */
    enum default_resolver_state state;
    int pending_host_entry_shutdown_completion_callbacks; /* host threads not finished yet */
    /* Used for expiry and idle times, so a replacement clock moves both. The waits on the
       condition variable take durations and do not consult it. */
    nvx_io_clock_fn *system_clock_fn;
    struct nvx_event_loop_group *event_loop_group;
};

/* All that is known about one host, owned by its resolver thread once that has been launched.
   Taking the entry out of the table only hides it from new requests; the thread's exit handler
   frees it. */
struct host_entry {
    struct nvx_allocator *allocator;
    /* Not a counted reference. The resolver stays allocated because its pending count still
       includes this entry's thread. */
    struct nvx_host_resolver *resolver;
    struct nvx_thread resolver_thread;
    struct nvx_string *host_name;
    /* The requested pause between lookups in nanoseconds, with zero already replaced by one
       second. */
    uint64_t resolve_frequency_ns;
    struct nvx_host_resolution_config resolution_config;
    /* Guards the caches, the pending list, the request timestamp, the state and the purge
       callback. */
    struct nvx_mutex entry_lock;
    struct nvx_condition_variable entry_signal;
    struct nvx_cache *aaaa_records;
    struct nvx_cache *a_records;
    /* Addresses reported through resolver_record_connection_failure. They are not handed out while
       here; s_process_records drops them on expiry or promotes one when the matching good cache is
       empty. */
    struct nvx_cache *failed_connection_aaaa_records;
    struct nvx_cache *failed_connection_a_records;
    /* Requests that found no cached address. The thread takes the whole list on each pass, and
       what is left when it ends is answered with an error. */
    struct nvx_linked_list pending_resolution_callbacks;
    /* Set by requests only, not by background lookups, so that it measures how long the host has
       been unused. */
    uint64_t last_resolve_request_timestamp_ns;
    enum default_resolver_state state;
    /* Called once by the host thread after it has left its loop; null when no purge asked to be
       told. */
    nvx_simple_completion_callback *on_host_purge_complete;
    void *on_host_purge_complete_user_data;
};

/* The value type of the four address caches. The cache key is the address string inside it, so key
   and value live and die together. */
struct host_address_cache_entry {
    struct nvx_host_address address;
    struct host_entry *entry;
};

/* One waiting request, freed by the thread that answers it. */
struct pending_callback {
    nvx_on_host_resolved_result_fn *callback;
    void *user_data;
    struct nvx_linked_list_node node;
};

/* Joins several ends into one callback: each purged host holds a reference, as does the embedded
   task, and the callback runs when the last is dropped. */
struct purge_completion {
    struct nvx_allocator *allocator;
    struct nvx_ref_count ref_count;
    nvx_simple_completion_callback *callback;
    void *user_data;
    struct nvx_task task;
};

/* Value destructor of the address caches, also called directly for an entry that nvx_cache_put
   refused, since the cache did not take ownership of it. */
static void s_cache_entry_destroy(void *value) {
    struct host_address_cache_entry *cache_entry = value;
    NVX_LOGF_DEBUG(
        NVX_LS_IO_DNS,
        "static: purging address %s for host %s from the cache due to cache eviction or shutdown",
        nvx_string_c_str(cache_entry->address.address),
        nvx_string_c_str(cache_entry->address.host));
    /* Read before the clean-up, which zeroes the address and the allocator pointer with it. */
    struct nvx_allocator *allocator = cache_entry->address.allocator;
    nvx_host_address_clean_up(&cache_entry->address);
    nvx_mem_release(allocator, cache_entry);
}

/* The copy keeps the expiry and both counters, so moving a record between the good and failed
   caches does not extend its life. On failure the caller has only the outer struct to release. */
static int s_host_address_cache_entry_copy(
    const struct host_address_cache_entry *from,
    struct host_address_cache_entry *to) {
    if (nvx_host_address_copy(&from->address, &to->address)) {
        return NVX_OP_ERR;
    }
    to->entry = from->entry;
    return NVX_OP_SUCCESS;
}

static int s_resolver_clock(struct default_host_resolver *default_resolver, uint64_t *now) {
    return default_resolver->system_clock_fn(now);
}

/* A ttl of 0 counts as 1 second. The result also sets the cache capacity, which must not be 0. */
static uint64_t s_max_ttl_secs(const struct host_entry *entry) {
    return entry->resolution_config.max_ttl < 1 ? 1 : entry->resolution_config.max_ttl;
}

/* No key destructor is passed, because the key string belongs to the value and
   s_cache_entry_destroy frees it. */
static struct nvx_cache *s_new_address_cache(struct nvx_allocator *allocator, size_t capacity) {
    return nvx_cache_new_lru(
        allocator, nvx_hash_string, nvx_hash_callback_string_eq, NULL, s_cache_entry_destroy, capacity);
}

/* Frees the entry itself, so no thread may still be able to reach it: it must be out of the table,
   or never have been in it, and its pending requests must have been dealt with. */
static void s_clean_up_host_entry(struct host_entry *entry) {
    nvx_cache_destroy(entry->aaaa_records);
    nvx_cache_destroy(entry->a_records);
    nvx_cache_destroy(entry->failed_connection_aaaa_records);
    nvx_cache_destroy(entry->failed_connection_a_records);
    nvx_condition_variable_clean_up(&entry->entry_signal);
    nvx_mutex_clean_up(&entry->entry_lock);
    nvx_string_destroy(entry->host_name);
    nvx_mem_release(entry->allocator, entry);
}

/* Copies the least recently used good address into the list (it becomes the most recent). */
static void s_vend_address(
    struct nvx_cache *cache,
    struct nvx_array_list *list,
    bool count_use,
    const void *log_id,
    bool from_host_thread) {
    /* Taking the oldest element also marks it as used, so repeated calls walk through the
       addresses in turn: with x and y cached, successive calls give x, y, x. */
    struct host_address_cache_entry *element = nvx_lru_cache_use_lru_element(cache);
    if (element == NULL) {
        return;
    }
    struct nvx_host_address copy;
    if (nvx_host_address_copy(&element->address, &copy)) {
        /* The caller gets one address fewer; a list left empty reports the error. */
        return;
    }
    /* Counted after copying, so the caller's copy shows how often the address was counted before
       this time. Only the host thread asks for counting; answers straight from the cache do not. */
    if (count_use) {
        element->address.use_count += 1;
    }
    if (from_host_thread) {
        NVX_LOGF_TRACE(
            NVX_LS_IO_DNS,
            "static: vending address %s for host %s to caller",
            nvx_string_c_str(element->address.address),
            nvx_string_c_str(element->address.host));
    } else {
        NVX_LOGF_TRACE(
            NVX_LS_IO_DNS,
            "id=%p: vending address %s for host %s to caller",
            log_id,
            nvx_string_c_str(element->address.address),
            nvx_string_c_str(element->address.host));
    }
    /* On success the list holds the struct and its strings, and s_clean_up_address_list frees
       them. On failure the copy is still owned here. */
    if (nvx_array_list_push_back(list, &copy)) {
        nvx_host_address_clean_up(&copy);
    }
}

/* Frees the strings of each address still in the list, then the list. Addresses that were moved
   out are zeroed and have nothing left to free. */
static void s_clean_up_address_list(struct nvx_array_list *list) {
    size_t count = nvx_array_list_length(list);
    for (size_t i = 0; i < count; ++i) {
        struct nvx_host_address *address = NULL;
        nvx_array_list_get_at_ptr(list, (void **)&address, i);
        nvx_host_address_clean_up(address);
    }
    nvx_array_list_clean_up(list);
}

/* Expiry of good records (always keeping one) and promotion of one unexpired failed record. */
static void s_process_records(struct host_entry *entry, struct nvx_cache *records, struct nvx_cache *failed_records) {
    struct default_host_resolver *default_resolver = entry->resolver->impl;
    uint64_t now = 0;
    s_resolver_clock(default_resolver, &now);

    size_t record_count = nvx_cache_get_element_count(records);
    size_t expired_records = 0;
    if (record_count > 1) {
        /* Each turn looks at a different record, because the lookup makes it the most recent. The
           second bound keeps one survivor: with three expired records the loop stops after
           removing two. An old address is thus still on offer while lookups fail. */
        for (size_t index = 0; index < record_count && expired_records < record_count - 1; ++index) {
            struct host_address_cache_entry *lru = nvx_lru_cache_use_lru_element(records);
            if (lru->address.expiry < now) {
                NVX_LOGF_DEBUG(
                    NVX_LS_IO_DNS,
                    "static: purging expired record %s for %s",
                    nvx_string_c_str(lru->address.address),
                    nvx_string_c_str(lru->address.host));
                expired_records++;
                /* The removal destroys lru and the key string it contains, so nothing may read lru
                   after this. */
                nvx_cache_remove(records, lru->address.address);
            }
        }
    }
    record_count = nvx_cache_get_element_count(records);
    NVX_LOGF_TRACE(NVX_LS_IO_DNS, "static: remaining record count for host %d", (int)record_count);

    bool promoted = false;
    size_t failed_count = nvx_cache_get_element_count(failed_records);
    for (size_t index = 0; index < failed_count; ++index) {
        struct host_address_cache_entry *lru = nvx_lru_cache_use_lru_element(failed_records);
        if (lru == NULL) {
            break;
        }
        /* The expiry dates from before the failure and is not renewed by lookups, so a failed
           address leaves this cache at the latest on the first pass after that time. A later
           lookup that returns it adds it as a new good record. */
        if (now >= lru->address.expiry) {
            NVX_LOGF_DEBUG(
                NVX_LS_IO_DNS,
                "static: purging expired bad record %s for %s",
                nvx_string_c_str(lru->address.address),
                nvx_string_c_str(lru->address.host));
            nvx_cache_remove(failed_records, lru->address.address);
        } else if (record_count == 0 && !promoted) {
            struct host_address_cache_entry *to_add =
                nvx_mem_calloc(entry->allocator, 1, sizeof(struct host_address_cache_entry));
            /* A failed copy has already released its strings, so only the struct remains to be
               freed. */
            if (!to_add || s_host_address_cache_entry_copy(lru, to_add)) {
                /* The spotty record stays where it is until a later pass. */
                nvx_mem_release(entry->allocator, to_add);
                continue;
            }
            NVX_LOGF_INFO(
                NVX_LS_IO_DNS,
                "static: promoting spotty record %s for %s back to good list",
                nvx_string_c_str(lru->address.address),
                nvx_string_c_str(lru->address.host));
            /* Put into the good cache before leaving the failed one, so a failure here loses
               nothing: the record stays among the failed ones. */
            if (nvx_cache_put(records, to_add->address.address, to_add)) {
                s_cache_entry_destroy(to_add);
                continue;
            }
            nvx_cache_remove(failed_records, lru->address.address);
            /* One promotion per pass is enough to have something to offer. The loop still goes on,
               to drop further expired records. */
            promoted = true;
        }
    }
}

/* Predicate for the first wait, evaluated with entry_lock held. It ignores pending requests on
   purpose of the minimum pause: a notification for a new request does not end that wait. */
static bool s_entry_shutting_down(void *context) {
    struct host_entry *entry = context;
    return entry->state == DRS_SHUTTING_DOWN;
}

/* Predicate for the second wait: once the minimum pause is over, a request without a cached answer
   brings the next lookup forward. */
static bool s_entry_shutting_down_or_request_pending(void *context) {
    struct host_entry *entry = context;
    return entry->state == DRS_SHUTTING_DOWN || !nvx_linked_list_empty(&entry->pending_resolution_callbacks);
}

/* Merges one lookup's answers under entry_lock. Known good addresses get a new expiry, known
   failed ones are left alone and unknown ones are added. An address absent from the answers is not
   removed here; it simply runs towards its old expiry. */
static void s_update_address_cache(struct host_entry *entry, struct nvx_array_list *addresses, uint64_t new_expiry) {
    size_t count = nvx_array_list_length(addresses);
    for (size_t i = 0; i < count; ++i) {
        struct nvx_host_address *address = NULL;
        nvx_array_list_get_at_ptr(addresses, (void **)&address, i);
        if (address->address == NULL || address->host == NULL) {
            /* A lookup that ran out of memory copying its texts: nothing to cache. */
            continue;
        }
        /* Read before the move below, which zeroes the list element. */
        bool v6 = address->record_type == NVX_ADDRESS_RECORD_TYPE_AAAA;
        struct nvx_cache *good = v6 ? entry->aaaa_records : entry->a_records;
        struct nvx_cache *failed = v6 ? entry->failed_connection_aaaa_records : entry->failed_connection_a_records;
        struct host_address_cache_entry *found = NULL;
        nvx_cache_find(good, address->address, (void **)&found);
        if (found) {
            found->address.expiry = new_expiry;
            NVX_LOGF_TRACE(
                NVX_LS_IO_DNS,
                "static: updating expiry for %s for host %s to %llu",
                nvx_string_c_str(found->address.address),
                nvx_string_c_str(entry->host_name),
                (unsigned long long)new_expiry);
            continue;
        }
        /* An address that failed to connect is not readmitted merely because DNS still returns it;
           renewing its expiry would keep it in the failed cache for as long as DNS did so. */
        nvx_cache_find(failed, address->address, (void **)&found);
        if (found) {
            NVX_LOGF_TRACE(
                NVX_LS_IO_DNS,
                "static: NOT updating expiry for %s for host %s because it's in bad list. Keeping old expiry of %llu",
                nvx_string_c_str(found->address.address),
                nvx_string_c_str(entry->host_name),
                (unsigned long long)found->address.expiry);
            continue;
        }
        struct host_address_cache_entry *cache_entry =
            nvx_mem_calloc(entry->allocator, 1, sizeof(struct host_address_cache_entry));
        if (!cache_entry) {
            /* Not cached this time; the next resolution tries again. */
            continue;
        }
        /* The cache entry takes over the strings. The list element is left zeroed, so the later
           clean-up of the list does not free them. */
        nvx_host_address_move(address, &cache_entry->address);
        cache_entry->address.expiry = new_expiry;
        cache_entry->entry = entry;
        NVX_LOGF_DEBUG(
            NVX_LS_IO_DNS,
            "static: new address resolved %s for host %s caching",
            nvx_string_c_str(cache_entry->address.address),
            nvx_string_c_str(entry->host_name));
        /* The key points into cache_entry and stays valid for as long as the value is cached. If
           the address caches are full, adding one evicts the least recently used. */
        if (nvx_cache_put(good, cache_entry->address.address, cache_entry)) {
            s_cache_entry_destroy(cache_entry);
        }
    }
}

static void s_finish_resolver_destruction(struct nvx_host_resolver *resolver);

/* Last act for a host, normally run as its thread exits. The entry is out of the table by now, so
   no request can be added and the pending list is read without entry_lock. */
static void s_on_host_entry_shutdown_completion(void *user_data) {
    struct host_entry *entry = user_data;
    struct nvx_host_resolver *resolver = entry->resolver;
    struct default_host_resolver *default_resolver = resolver->impl;

    /* Sets the thread's last error to the same code the callbacks receive as an argument. */
    nvx_raise_error(NVX_IO_DNS_HOST_REMOVED_FROM_CACHE);
    while (!nvx_linked_list_empty(&entry->pending_resolution_callbacks)) {
        struct nvx_linked_list_node *node = nvx_linked_list_pop_front(&entry->pending_resolution_callbacks);
        struct pending_callback *pending = NVX_CONTAINER_OF(node, struct pending_callback, node);
        pending->callback(resolver, entry->host_name, NVX_IO_DNS_HOST_REMOVED_FROM_CACHE, NULL, pending->user_data);
        nvx_mem_release(entry->allocator, pending);
    }
    /* Must come before the count is lowered: until then the resolver, to which the entry points,
       is sure to exist. */
    s_clean_up_host_entry(entry);

    nvx_mutex_lock(&default_resolver->resolver_lock);
    --default_resolver->pending_host_entry_shutdown_completion_callbacks;
    /* Decided under the lock, so exactly one party sees both conditions: either resolver_destroy
       finds the count at zero, or the last thread to get here does. Without finish set, the
       resolver must not be touched after the unlock, as another thread may free it. */
    bool finish = default_resolver->state == DRS_SHUTTING_DOWN &&
                  default_resolver->pending_host_entry_shutdown_completion_callbacks == 0;
    nvx_mutex_unlock(&default_resolver->resolver_lock);
    if (finish) {
        s_finish_resolver_destruction(resolver);
    }
}

/* Each pass looks the host up, updates the caches, answers waiting requests and then sleeps. The
   first pass serves the request that created the entry, and the loop ends when the entry is purged
   or idle. */
static void s_resolver_thread(void *arg) {
    struct host_entry *entry = arg;
    struct nvx_host_resolver *resolver = entry->resolver;
    struct default_host_resolver *default_resolver = resolver->impl;
    uint64_t max_ttl_secs = s_max_ttl_secs(entry);
    /* Saturates instead of wrapping: a ttl too large for nanoseconds becomes the largest value,
       not a short one. */
    uint64_t max_ttl_ns = max_ttl_secs > UINT64_MAX / NS_PER_SEC ? UINT64_MAX : max_ttl_secs * NS_PER_SEC;
    /* Lookups are at least as frequent as the ttl, so that addresses are renewed before they
       expire. With a ttl of 30 s and a frequency of 1 s the pause is 1 s; with a frequency of 60 s
       it would be 30 s. */
    uint64_t wait_between_resolves_ns =
        max_ttl_ns < entry->resolve_frequency_ns ? max_ttl_ns : entry->resolve_frequency_ns;

    for (;;) {
        struct nvx_array_list address_list;
        nvx_array_list_init_dynamic(&address_list, entry->allocator, 4, sizeof(struct nvx_host_address));
        int err_code = NVX_ERROR_SUCCESS;
        /* Clears any error left on this thread by an earlier pass or callback, so that the test
           below sees only what this lookup raised. */
        nvx_reset_error();
        /* The lookup can block for long and therefore runs without a lock. A failure counts as one
           only if an error was raised; otherwise the list is merged as it is, and a request that
           finds no address gets NVX_IO_DNS_QUERY_FAILED. */
        if (entry->resolution_config.impl(
                entry->allocator, entry->host_name, &address_list, entry->resolution_config.impl_data) &&
            nvx_last_error() != 0) {
            err_code = nvx_last_error();
            NVX_LOGF_WARN(
                NVX_LS_IO_DNS,
                "static, resolving host %s failed, ec %d (%s)",
                nvx_string_c_str(entry->host_name),
                err_code,
                nvx_error_debug_str(err_code));
        } else {
            NVX_LOGF_DEBUG(
                NVX_LS_IO_DNS,
                "static, resolving host %s successful, returned %d addresses",
                nvx_string_c_str(entry->host_name),
                (int)nvx_array_list_length(&address_list));
        }

        uint64_t now = 0;
        s_resolver_clock(default_resolver, &now);
        uint64_t ttl_ns = max_ttl_ns;
        /* Saturating again: a huge ttl means an expiry that is never reached, where wrapping would
           give one already past. */
        uint64_t new_expiry = now > UINT64_MAX - ttl_ns ? UINT64_MAX : now + ttl_ns;

        nvx_mutex_lock(&entry->entry_lock);
        if (err_code == NVX_ERROR_SUCCESS) {
            s_update_address_cache(entry, &address_list, new_expiry);
        }
        /* Done even after a failed lookup, since that is when old and failed records matter most.
           Each record type is handled on its own, so an empty A cache can promote a failed A
           record although AAAA records exist. */
        s_process_records(entry, entry->aaaa_records, entry->failed_connection_aaaa_records);
        s_process_records(entry, entry->a_records, entry->failed_connection_a_records);

        struct nvx_linked_list pending;
        nvx_linked_list_init(&pending);
        /* Takes the waiting requests in one step. Those that arrive while callbacks run go to the
           entry's list and wait for the next pass. */
        nvx_linked_list_swap_contents(&pending, &entry->pending_resolution_callbacks);
        nvx_mutex_unlock(&entry->entry_lock);
        s_clean_up_address_list(&address_list);

        while (!nvx_linked_list_empty(&pending)) {
            struct nvx_linked_list_node *node = nvx_linked_list_pop_front(&pending);
            struct pending_callback *request = NVX_CONTAINER_OF(node, struct pending_callback, node);
            struct nvx_array_list callback_addresses;
            nvx_array_list_init_dynamic(&callback_addresses, entry->allocator, 2, sizeof(struct nvx_host_address));

            /* Locked anew for each request, so the addresses are copied under the lock but the
               callback runs without it and may call the resolver again. Each request moves the LRU
               order on, which spreads several waiting requests over the known addresses. */
            nvx_mutex_lock(&entry->entry_lock);
            if (nvx_cache_get_element_count(entry->aaaa_records) > 0) {
                s_vend_address(entry->aaaa_records, &callback_addresses, true, NULL, true);
            } else {
                /* The result is not used; the call only moves the oldest failed record to the most
                   recent place. */
                nvx_lru_cache_use_lru_element(entry->failed_connection_aaaa_records);
            }
            if (nvx_cache_get_element_count(entry->a_records) > 0) {
                s_vend_address(entry->a_records, &callback_addresses, true, NULL, true);
            } else {
                nvx_lru_cache_use_lru_element(entry->failed_connection_a_records);
            }
            nvx_mutex_unlock(&entry->entry_lock);

            if (nvx_array_list_length(&callback_addresses) > 0) {
                NVX_LOGF_DEBUG(
                    NVX_LS_IO_DNS,
                    "static, invoking resolution callback for host %s with %d addresses",
                    nvx_string_c_str(entry->host_name),
                    (int)nvx_array_list_length(&callback_addresses));
                /* Carries at most one AAAA and one A address. A cached address counts as success
                   even if this pass's lookup failed. */
                request->callback(resolver, entry->host_name, 0, &callback_addresses, request->user_data);
            } else {
                NVX_LOGF_DEBUG(
                    NVX_LS_IO_DNS,
                    "static, invoking resolution callback for host %s with failure",
                    nvx_string_c_str(entry->host_name));
                /* Covers a lookup that succeeded but left nothing to offer; the caller must not
                   see a success code without addresses. */
                int error_code = err_code == NVX_ERROR_SUCCESS ? NVX_IO_DNS_QUERY_FAILED : err_code;
                request->callback(resolver, entry->host_name, error_code, NULL, request->user_data);
            }
            /* The list and its strings are freed as soon as the callback returns, so a callback
               that wants to keep an address has to copy or move it. */
            s_clean_up_address_list(&callback_addresses);
            nvx_mem_release(entry->allocator, request);
        }

        nvx_mutex_lock(&entry->entry_lock);
        /* The pause is split in two. This part ends early only for a shutdown, so requests for a
           host that never resolves cannot drive lookups faster than one per 100 ms. */
        nvx_condition_variable_wait_for_pred(
            &entry->entry_signal, &entry->entry_lock, (int64_t)FIRST_WAIT_NS, s_entry_shutting_down, entry);
        /* For a pause of 1 s the second part is 900 ms. A pause of 100 ms or less has no second
           part, so the first is also the shortest pause there is. */
        if (wait_between_resolves_ns > FIRST_WAIT_NS) {
            uint64_t rest = wait_between_resolves_ns - FIRST_WAIT_NS;
            nvx_condition_variable_wait_for_pred(
                &entry->entry_signal,
                &entry->entry_lock,
                rest > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)rest,
                s_entry_shutting_down_or_request_pending,
                entry);
        }
        /* entry_lock has to be given up here, because resolver_lock must be taken first and both
           are needed for the next decision. */
        nvx_mutex_unlock(&entry->entry_lock);

        nvx_mutex_lock(&default_resolver->resolver_lock);
        nvx_mutex_lock(&entry->entry_lock);
        /* With both locks held no request can find the entry between the idle check and its
           removal from the table, so none can be queued on a thread that has decided to end. */
        s_resolver_clock(default_resolver, &now);
        uint64_t idle_deadline = entry->last_resolve_request_timestamp_ns > UINT64_MAX - max_ttl_ns
                                     ? UINT64_MAX
                                     : entry->last_resolve_request_timestamp_ns + max_ttl_ns;
        /* With a ttl of 30 s and a last request at 100 s, the entry becomes idle once the clock
           passes 130 s. A waiting request keeps it alive whatever the timestamp. */
        if (nvx_linked_list_empty(&entry->pending_resolution_callbacks) && idle_deadline < now) {
            entry->state = DRS_SHUTTING_DOWN;
        }
        if (entry->state == DRS_SHUTTING_DOWN) {
            /* Leaves the loop with both locks held; the code after it relies on that and releases
               them. */
            break;
        }
        nvx_mutex_unlock(&entry->entry_lock);
        nvx_mutex_unlock(&default_resolver->resolver_lock);
    }

    /*
     * Only this entry's own element leaves the table: after a purge a newer entry for the same host
     * may already be there, and it keeps its place.
     */
    struct nvx_hash_element *element = NULL;
    nvx_hash_table_find(&default_resolver->host_entry_table, entry->host_name, &element);
    if (element != NULL && element->value == entry) {
        nvx_hash_table_remove_element(&default_resolver->host_entry_table, element);
    }
    /* Copied under entry_lock, since a purge writes both fields under it. */
    nvx_simple_completion_callback *on_purge_complete = entry->on_host_purge_complete;
    void *on_purge_complete_user_data = entry->on_host_purge_complete_user_data;
    nvx_mutex_unlock(&entry->entry_lock);
    nvx_mutex_unlock(&default_resolver->resolver_lock);

    NVX_LOGF_DEBUG(
        NVX_LS_IO_DNS,
        "static: Either no requests have been made for an address for %s for the duration of the ttl, or this thread "
        "is being forcibly shutdown. Killing thread.",
        nvx_string_c_str(entry->host_name));
    /* Runs before the exit handler, so requests still queued on this entry are answered after the
       purge is reported. */
    if (on_purge_complete) {
        on_purge_complete(on_purge_complete_user_data);
    }
    /* The entry contains the thread object itself, so its release is left to the moment the thread
       exits. */
    if (nvx_thread_current_at_exit(s_on_host_entry_shutdown_completion, entry)) {
        /* No memory to register that: complete now, or the resolver's shutdown would wait for ever. */
        s_on_host_entry_shutdown_completion(entry);
    }
}

/* With the resolver lock held: the host's entry with its own lock taken as well, or null. */
static struct host_entry *s_find_and_lock_entry(
    struct default_host_resolver *default_resolver,
    const struct nvx_string *host_name) {
    struct nvx_hash_element *element = NULL;
    nvx_hash_table_find(&default_resolver->host_entry_table, host_name, &element);
    if (element == NULL) {
        return NULL;
    }
    struct host_entry *entry = element->value;
    nvx_mutex_lock(&entry->entry_lock);
    return entry;
}

/* Three outcomes: answer at once from the cache, queue on an existing entry, or create an entry
   with its thread. The config counts only in the last case; requests for a known host use the
   config it was created with. */
static int default_resolve_host(
    struct nvx_host_resolver *resolver,
    const struct nvx_string *host_name,
    nvx_on_host_resolved_result_fn *res,
    const struct nvx_host_resolution_config *config,
    void *user_data) {
    NVX_FATAL_PRECONDITION(host_name != NULL && res != NULL && config != NULL && config->impl != NULL);
    struct default_host_resolver *default_resolver = resolver->impl;
    NVX_LOGF_DEBUG(
        NVX_LS_IO_DNS, "id=%p: Host resolution requested for %s", (void *)resolver, nvx_string_c_str(host_name));
    uint64_t timestamp = 0;
    s_resolver_clock(default_resolver, &timestamp);

    nvx_mutex_lock(&default_resolver->resolver_lock);
    struct host_entry *found = s_find_and_lock_entry(default_resolver, host_name);
    if (found != NULL) {
        struct host_entry *entry = found;
        /* The entry's own lock is enough from here on, and requests for other hosts need not wait. */
        nvx_mutex_unlock(&default_resolver->resolver_lock);
        /* Postpones the idle shutdown, whether or not an address is cached. */
        entry->last_resolve_request_timestamp_ns = timestamp;

        struct nvx_array_list callback_addresses;
        nvx_array_list_init_dynamic(&callback_addresses, entry->allocator, 2, sizeof(struct nvx_host_address));
        bool have_aaaa = nvx_cache_get_element_count(entry->aaaa_records) > 0;
        bool have_a = nvx_cache_get_element_count(entry->a_records) > 0;
        if (have_aaaa || have_a) {
            NVX_LOGF_DEBUG(
                NVX_LS_IO_DNS,
                "id=%p: cached entries found for %s returning to caller.",
                (void *)resolver,
                nvx_string_c_str(host_name));
            s_vend_address(entry->aaaa_records, &callback_addresses, false, resolver, false);
            s_vend_address(entry->a_records, &callback_addresses, false, resolver, false);
            /* Unlocked before the callback, which may then call the resolver for the same host
               without blocking on itself. */
            nvx_mutex_unlock(&entry->entry_lock);
            /* Addresses were cached, so an empty list means there was no memory to copy them. */
            int vend_error = nvx_array_list_length(&callback_addresses) > 0 ? NVX_ERROR_SUCCESS : NVX_ERROR_OOM;
            res(resolver, host_name, vend_error, &callback_addresses, user_data);
            s_clean_up_address_list(&callback_addresses);
            return NVX_OP_SUCCESS;
        }
        nvx_array_list_clean_up(&callback_addresses);
        struct pending_callback *pending = nvx_mem_calloc(entry->allocator, 1, sizeof(struct pending_callback));
        if (!pending) {
            nvx_mutex_unlock(&entry->entry_lock);
            return NVX_OP_ERR;
        }
        pending->callback = res;
        pending->user_data = user_data;
        nvx_linked_list_push_back(&entry->pending_resolution_callbacks, &pending->node);
        /* Ends the thread's second wait at once. During the first wait it has no effect, but the
           request is found when the second one begins, as the predicate looks at the list. */
        nvx_condition_variable_notify_one(&entry->entry_signal);
        nvx_mutex_unlock(&entry->entry_lock);
        return NVX_OP_SUCCESS;
    }

    NVX_LOGF_DEBUG(
        NVX_LS_IO_DNS,
        "id=%p: No cached entries found for %s starting new resolver thread.",
        (void *)resolver,
        nvx_string_c_str(host_name));
    /* resolver_lock is held from the failed search until the entry is in the table, so two
       simultaneous first requests for a host cannot both create one. */
    struct host_entry *entry = nvx_mem_calloc(resolver->allocator, 1, sizeof(struct host_entry));
    if (!entry) {
        nvx_mutex_unlock(&default_resolver->resolver_lock);
        return NVX_OP_ERR;
    }
    entry->allocator = resolver->allocator;
    entry->resolver = resolver;
    entry->host_name = nvx_string_new_from_string(resolver->allocator, host_name);
    /* A shallow copy: what impl_data points to must remain valid for as long as the host thread
       may run, which is longer than this call. */
    entry->resolution_config = *config;
    entry->resolve_frequency_ns = config->resolve_frequency_ns ? config->resolve_frequency_ns : NS_PER_SEC;
    entry->last_resolve_request_timestamp_ns = timestamp;
    entry->state = DRS_ACTIVE;
    /* The number of seconds doubles as the number of records: a ttl of 30 allows up to 30
       addresses in each of the four caches. */
    size_t capacity = (size_t)s_max_ttl_secs(entry);
    entry->aaaa_records = s_new_address_cache(entry->allocator, capacity);
    entry->a_records = s_new_address_cache(entry->allocator, capacity);
    entry->failed_connection_aaaa_records = s_new_address_cache(entry->allocator, capacity);
    entry->failed_connection_a_records = s_new_address_cache(entry->allocator, capacity);
    nvx_mutex_init(&entry->entry_lock);
    nvx_condition_variable_init(&entry->entry_signal);
    nvx_linked_list_init(&entry->pending_resolution_callbacks);
    struct pending_callback *pending = nvx_mem_calloc(entry->allocator, 1, sizeof(struct pending_callback));
    if (!pending || !entry->host_name || !entry->aaaa_records || !entry->a_records ||
        !entry->failed_connection_aaaa_records || !entry->failed_connection_a_records) {
        nvx_raise_error(NVX_ERROR_OOM);
        goto error;
    }
    pending->callback = res;
    pending->user_data = user_data;
    /* Queued before the thread starts, so its first pass finds the request. */
    nvx_linked_list_push_back(&entry->pending_resolution_callbacks, &pending->node);

    /* The table's key is the string owned by the entry, so the element has to be out of the table
       before the entry is freed. */
    if (nvx_thread_init(&entry->resolver_thread, resolver->allocator) ||
        nvx_hash_table_put(&default_resolver->host_entry_table, entry->host_name, entry, NULL)) {
        goto error;
    }
    struct nvx_thread_options thread_options = *nvx_default_thread_options();
    /* Nobody here keeps a handle to join the thread, so joining is left to the library. */
    thread_options.join_strategy = NVX_TJS_MANAGED;
    thread_options.name = nvx_byte_cursor_from_c_str("NvxHostResolver");
    if (nvx_thread_launch(&entry->resolver_thread, s_resolver_thread, entry, &thread_options)) {
        /* Saved because the removal could replace the launch error that the caller should see. */
        int error = nvx_last_error();
        nvx_hash_table_remove(&default_resolver->host_entry_table, entry->host_name, NULL, NULL);
        nvx_raise_error(error);
        goto error;
    }
    /* Counted after the launch, yet in time: the new thread needs resolver_lock before it can
       lower the count, and this function still holds it. */
    ++default_resolver->pending_host_entry_shutdown_completion_callbacks;
    nvx_mutex_unlock(&default_resolver->resolver_lock);
    return NVX_OP_SUCCESS;

error:
    nvx_mutex_unlock(&default_resolver->resolver_lock);
    {
        /* Saved ahead of the clean-up and raised again after it, so the caller gets the original
           cause. */
        int error = nvx_last_error_or_unknown_error();
        nvx_mem_release(entry->allocator, pending);
        /* The list may still link to the request just freed; resetting it leaves no dangling node. */
        nvx_linked_list_init(&entry->pending_resolution_callbacks);
        s_clean_up_host_entry(entry);
        return nvx_raise_error(error);
    }
}

/* Moves a good address to the failed cache, or counts another failure if it is already there. The
   first failure of a fresh address moves it with a count of 1, the second raises that to 2. An
   unknown host or address is ignored and reported as success. */
static int resolver_record_connection_failure(
    struct nvx_host_resolver *resolver,
    const struct nvx_host_address *address) {
    struct default_host_resolver *default_resolver = resolver->impl;
    NVX_LOGF_INFO(
        NVX_LS_IO_DNS,
        "id=%p: recording failure for record %s for %s, moving to bad list",
        (void *)resolver,
        nvx_string_c_str(address->address),
        nvx_string_c_str(address->host));

    nvx_mutex_lock(&default_resolver->resolver_lock);
    struct host_entry *entry = s_find_and_lock_entry(default_resolver, address->host);
    /* Given up at once; the entry lock taken inside the search, if there was a match, keeps the
       entry alive. */
    nvx_mutex_unlock(&default_resolver->resolver_lock);
    if (entry == NULL) {
        return NVX_OP_SUCCESS;
    }

    bool v6 = address->record_type == NVX_ADDRESS_RECORD_TYPE_AAAA;
    struct nvx_cache *good = v6 ? entry->aaaa_records : entry->a_records;
    struct nvx_cache *failed = v6 ? entry->failed_connection_aaaa_records : entry->failed_connection_a_records;
    int result = NVX_OP_SUCCESS;
    struct host_address_cache_entry *found = NULL;
    nvx_cache_find(good, address->address, (void **)&found);
    if (found) {
        /* A copy is needed because removing the record from the good cache destroys it. It is made
           first, so running out of memory leaves the record where it was. */
        struct host_address_cache_entry *copy =
            nvx_mem_calloc(entry->allocator, 1, sizeof(struct host_address_cache_entry));
        if (!copy || s_host_address_cache_entry_copy(found, copy)) {
            nvx_mem_release(entry->allocator, copy);
            nvx_mutex_unlock(&entry->entry_lock);
            return NVX_OP_ERR;
        }
        nvx_cache_remove(good, address->address);
        copy->address.connection_failure_count += 1;
        if (nvx_cache_put(failed, copy->address.address, copy)) {
            s_cache_entry_destroy(copy);
            result = NVX_OP_ERR;
        }
    } else {
        nvx_cache_find(failed, address->address, (void **)&found);
        if (found) {
            found->address.connection_failure_count += 1;
        }
    }
    nvx_mutex_unlock(&entry->entry_lock);
    return result;
}

/* Must hold the resolver lock. Marks every entry shutting down and empties the table. */
static void s_purge_all_entries(struct default_host_resolver *default_resolver, bool signal) {
    for (struct nvx_hash_iter iter = nvx_hash_iter_begin(&default_resolver->host_entry_table);
         !nvx_hash_iter_done(&iter);
         nvx_hash_iter_next(&iter)) {
        struct host_entry *entry = iter.element.value;
        nvx_mutex_lock(&entry->entry_lock);
        entry->state = DRS_SHUTTING_DOWN;
        if (signal) {
            nvx_condition_variable_notify_all(&entry->entry_signal);
        }
        nvx_mutex_unlock(&entry->entry_lock);
    }
    nvx_hash_table_clear(&default_resolver->host_entry_table);
}

/* Returns while old threads may still be finishing. A request made right after it gets a new entry
   and thread for the same host, beside the old ones. */
static int s_resolver_purge_cache(struct nvx_host_resolver *resolver) {
    struct default_host_resolver *default_resolver = resolver->impl;
    nvx_mutex_lock(&default_resolver->resolver_lock);
    s_purge_all_entries(default_resolver, true);
    nvx_mutex_unlock(&default_resolver->resolver_lock);
    return NVX_OP_SUCCESS;
}

static void s_purge_completion_on_zero(void *object) {
    struct purge_completion *completion = object;
    nvx_simple_completion_callback *callback = completion->callback;
    void *user_data = completion->user_data;
    /* Freed before the callback runs, hence the two copies above; the callback may then tear down
       whatever it likes without the completion outliving it. */
    nvx_mem_release(completion->allocator, completion);
    callback(user_data);
}

/* The new object carries one reference, which the caller passes on to s_schedule_purge_release. */
static struct purge_completion *s_new_purge_completion(
    struct nvx_allocator *allocator,
    nvx_simple_completion_callback *callback,
    void *user_data) {
    struct purge_completion *completion = nvx_mem_calloc(allocator, 1, sizeof(struct purge_completion));
    if (!completion) {
        return NULL;
    }
    completion->allocator = allocator;
    completion->callback = callback;
    completion->user_data = user_data;
    nvx_ref_count_init(&completion->ref_count, completion, s_purge_completion_on_zero);
    return completion;
}

static void s_purge_completion_release(void *user_data) {
    struct purge_completion *completion = user_data;
    nvx_ref_count_release(&completion->ref_count);
}

/* The status is ignored so that a cancelled task drops its reference too; otherwise the purge
   callback would never come. */
static void s_async_purge_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    (void)status;
    s_purge_completion_release(arg);
}

/* Drops the initial reference from an event loop, so that the purge call itself does not run the
   user's callback. The task is part of the completion, which its reference keeps allocated until
   the task runs. */
static void s_schedule_purge_release(struct default_host_resolver *default_resolver, struct purge_completion *completion) {
    struct nvx_event_loop *loop = nvx_event_loop_group_get_next_loop(default_resolver->event_loop_group);
    nvx_task_init(&completion->task, s_async_purge_task, completion, "async_purge_host_callback_task");
    nvx_event_loop_schedule_task_now(loop, &completion->task);
}

static int s_resolver_purge_cache_with_callback(
    struct nvx_host_resolver *resolver,
    nvx_simple_completion_callback *on_purge_cache_complete_callback,
    void *user_data) {
    if (on_purge_cache_complete_callback == NULL) {
        return s_resolver_purge_cache(resolver);
    }
    struct default_host_resolver *default_resolver = resolver->impl;
    struct purge_completion *completion =
        s_new_purge_completion(resolver->allocator, on_purge_cache_complete_callback, user_data);
    if (!completion) {
        return NVX_OP_ERR;
    }
    nvx_mutex_lock(&default_resolver->resolver_lock);
    for (struct nvx_hash_iter iter = nvx_hash_iter_begin(&default_resolver->host_entry_table);
         !nvx_hash_iter_done(&iter);
         nvx_hash_iter_next(&iter)) {
        struct host_entry *entry = iter.element.value;
        /* Acquired before the entry can release it. With two hosts in the table there are three
           references, and the callback follows the two threads and the task, in whatever order
           they come. */
        nvx_ref_count_acquire(&completion->ref_count);
        nvx_mutex_lock(&entry->entry_lock);
        entry->on_host_purge_complete = s_purge_completion_release;
        entry->on_host_purge_complete_user_data = completion;
        entry->state = DRS_SHUTTING_DOWN;
        nvx_mutex_unlock(&entry->entry_lock);
    }
    nvx_hash_table_clear(&default_resolver->host_entry_table);
    nvx_mutex_unlock(&default_resolver->resolver_lock);
    s_schedule_purge_release(default_resolver, completion);
    return NVX_OP_SUCCESS;
}

static int s_resolver_purge_host_cache(
    struct nvx_host_resolver *resolver,
    const struct nvx_host_resolver_purge_host_options *options) {
    if (options == NULL) {
        NVX_LOGF_ERROR(NVX_LS_IO_DNS, "Cannot purge host cache; options structure is NULL.");
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    struct default_host_resolver *default_resolver = resolver->impl;
    NVX_LOGF_INFO(NVX_LS_IO_DNS, "id=%p: purging record for %s", (void *)resolver, nvx_string_c_str(options->host));
    nvx_mutex_lock(&default_resolver->resolver_lock);
    struct nvx_hash_element *element = NULL;
    nvx_hash_table_find(&default_resolver->host_entry_table, options->host, &element);
    /* Nothing to purge still counts as a completed purge: the callback is delivered through an
       event loop, as it would otherwise be by a host thread. */
    if (element == NULL) {
        nvx_mutex_unlock(&default_resolver->resolver_lock);
        if (options->on_host_purge_complete_callback) {
            struct purge_completion *completion = s_new_purge_completion(
                resolver->allocator, options->on_host_purge_complete_callback, options->user_data);
            if (!completion) {
                return NVX_OP_ERR;
            }
            s_schedule_purge_release(default_resolver, completion);
        }
        return NVX_OP_SUCCESS;
    }
    struct host_entry *entry = element->value;
    nvx_mutex_lock(&entry->entry_lock);
    /* Set together with the state under entry_lock, so a thread that sees the shutdown also sees
       the callback. */
    entry->on_host_purge_complete = options->on_host_purge_complete_callback;
    entry->on_host_purge_complete_user_data = options->user_data;
    entry->state = DRS_SHUTTING_DOWN;
    nvx_condition_variable_notify_all(&entry->entry_signal);
    nvx_mutex_unlock(&entry->entry_lock);
    /* Removed at once rather than by the thread, so the next request for this host starts afresh.
       The thread later finds either no element or a newer entry's, and leaves that alone. */
    nvx_hash_table_remove_element(&default_resolver->host_entry_table, element);
    nvx_mutex_unlock(&default_resolver->resolver_lock);
    return NVX_OP_SUCCESS;
}

/* Counts good records of the types chosen by the flag bits; failed ones are left out. An unknown
   host gives 0, and asking does not count as a request that keeps the host alive. */
static size_t default_get_host_address_count(
    struct nvx_host_resolver *resolver,
    const struct nvx_string *host_name,
    uint32_t flags) {
    struct default_host_resolver *default_resolver = resolver->impl;
    size_t count = 0;
    nvx_mutex_lock(&default_resolver->resolver_lock);
    struct host_entry *entry = s_find_and_lock_entry(default_resolver, host_name);
    if (entry != NULL) {
        if (flags & NVX_GET_HOST_ADDRESS_COUNT_RECORD_TYPE_A) {
            count += nvx_cache_get_element_count(entry->a_records);
        }
        if (flags & NVX_GET_HOST_ADDRESS_COUNT_RECORD_TYPE_AAAA) {
            count += nvx_cache_get_element_count(entry->aaaa_records);
        }
        nvx_mutex_unlock(&entry->entry_lock);
    }
    nvx_mutex_unlock(&default_resolver->resolver_lock);
    return count;
}

/* Runs once, after the last host thread has finished with the resolver, and may do so on that
   thread. No lock is held, since none of the objects can be in use any more. */
static void s_finish_resolver_destruction(struct nvx_host_resolver *resolver) {
    struct default_host_resolver *default_resolver = resolver->impl;
    /* Copied out, because the resolver is freed before the callback is called. */
    nvx_simple_completion_callback *shutdown_callback = resolver->shutdown_callback_fn;
    void *shutdown_user_data = resolver->shutdown_callback_user_data;
    nvx_event_loop_group_release(default_resolver->event_loop_group);
    nvx_hash_table_clean_up(&default_resolver->host_entry_table);
    nvx_mutex_clean_up(&default_resolver->resolver_lock);
    /* Both structs come from one nvx_mem_acquire_many block, so this single release frees
       default_resolver as well. */
    nvx_mem_release(resolver->allocator, resolver);
    if (shutdown_callback) {
        shutdown_callback(shutdown_user_data);
    }
}

/* Called when the reference count reaches zero. With no host threads left it finishes here;
   otherwise the last thread's exit handler does. */
static void resolver_destroy(struct nvx_host_resolver *resolver) {
    struct default_host_resolver *default_resolver = resolver->impl;
    nvx_mutex_lock(&default_resolver->resolver_lock);
    NVX_FATAL_ASSERT(default_resolver->state == DRS_ACTIVE);
    s_purge_all_entries(default_resolver, true);
    /* Set under the same lock as the count is read, so a thread finishing just now either is
       already counted out or sees the new state and completes the destruction. */
    default_resolver->state = DRS_SHUTTING_DOWN;
    bool finish = default_resolver->pending_host_entry_shutdown_completion_callbacks == 0;
    nvx_mutex_unlock(&default_resolver->resolver_lock);
    if (finish) {
        s_finish_resolver_destruction(resolver);
    }
}

static void s_resolver_on_zero(void *object) {
    struct nvx_host_resolver *resolver = object;
    resolver->vtable->destroy(resolver);
}

static struct nvx_host_resolver_vtable s_default_host_resolver_vtable = {
    .destroy = resolver_destroy,
    .resolve_host = default_resolve_host,
    .record_connection_failure = resolver_record_connection_failure,
    .purge_cache = s_resolver_purge_cache,
    .purge_cache_with_callback = s_resolver_purge_cache_with_callback,
    .purge_host_cache = s_resolver_purge_host_cache,
    .get_host_address_count = default_get_host_address_count,
};

struct nvx_host_resolver *nvx_host_resolver_new_default(
    struct nvx_allocator *allocator,
    const struct nvx_host_resolver_default_options *options) {
    NVX_FATAL_PRECONDITION(options != NULL);
    struct nvx_host_resolver *resolver = NULL;
    struct default_host_resolver *default_resolver = NULL;
    if (!nvx_mem_acquire_many(
            allocator,
            2,
            &resolver,
            sizeof(struct nvx_host_resolver),
            &default_resolver,
            sizeof(struct default_host_resolver))) {
        return NULL;
    }
    memset(resolver, 0, sizeof(*resolver));
    memset(default_resolver, 0, sizeof(*default_resolver));
    NVX_LOGF_INFO(
        NVX_LS_IO_DNS,
        "id=%p: Initializing default host resolver with %llu max host entries.",
        (void *)resolver,
        (unsigned long long)options->max_entries);
    resolver->vtable = &s_default_host_resolver_vtable;
    resolver->allocator = allocator;
    resolver->impl = default_resolver;
    default_resolver->allocator = allocator;
    default_resolver->event_loop_group = nvx_event_loop_group_acquire(options->el_group);
    default_resolver->state = DRS_ACTIVE;
    nvx_mutex_init(&default_resolver->resolver_lock);
    /* Neither keys nor values get a destructor: both belong to the host entries, which their
       threads free. */
    if (nvx_hash_table_init(
            &default_resolver->host_entry_table,
            allocator,
            options->max_entries,
            nvx_hash_string,
            nvx_hash_callback_string_eq,
            NULL,
            NULL)) {
        nvx_event_loop_group_release(default_resolver->event_loop_group);
        nvx_mutex_clean_up(&default_resolver->resolver_lock);
        nvx_mem_release(allocator, resolver);
        return NULL;
    }
    /* Set up only after the table exists, so the failure path above undoes things by hand without
       going through s_resolver_on_zero. */
    nvx_ref_count_init(&resolver->ref_count, resolver, s_resolver_on_zero);
    if (options->shutdown_options) {
        resolver->shutdown_callback_fn = options->shutdown_options->shutdown_callback_fn;
        resolver->shutdown_callback_user_data = options->shutdown_options->shutdown_callback_user_data;
    }
    default_resolver->system_clock_fn =
        options->system_clock_override_fn ? options->system_clock_override_fn : nvx_high_res_clock_get_ticks;
    return resolver;
}
