/*
 * Identifies the compute instance the process runs on and estimates its network throughput from the built-in table
 * of instance families.
 */

#include <nvx/zib/private/platform_info_seams.h>

#include <nvx/auth/zivro.h>
#include <nvx/common/allocator.h>
#include <nvx/common/condition_variable.h>
#include <nvx/common/assert.h>
#include <nvx/common/hash_table.h>
#include <nvx/common/mutex.h>
#include <nvx/common/ref_count.h>
#include <nvx/common/string.h>
#include <nvx/common/system_info.h>
#include <nvx/io/channel_bootstrap.h>
#include <nvx/io/event_loop.h>
#include <nvx/io/host_resolver.h>
#include <nvx/zib/zib.h>

#include <string.h>

struct nvx_zib_platform_info_loader {
    struct nvx_allocator *allocator;
    struct nvx_ref_count ref_count;
    struct nvx_system_environment *current_env;
    /* Set only by tests: what the loader sees in place of the machine's vendor and product. */
    bool environment_overridden;
    struct nvx_byte_buf vendor_override;
    struct nvx_byte_buf product_override;
    struct nvx_mutex lock;
    struct {
        struct nvx_string *detected_instance_type;
        struct nvx_zib_platform_info current_env_platform_info;
        struct nvx_hash_table compute_platform_info_table;
        /* Items: struct platform_info_entry, every record this loader created. */
        struct nvx_array_list platform_info_list;
    } lock_data;
};

struct platform_info_entry {
    struct nvx_zib_platform_info *info;
    struct nvx_string *instance_type;
};

static const struct nvx_byte_cursor s_cx9_vendor = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("norvex cx9");

/* ---- the instance-metadata query ---- */

/* One instance-identity request on a private event loop, waited for until the client has shut down. */
struct zivro_instance_type_wait {
    struct nvx_allocator *allocator;
    struct nvx_mutex lock;
    struct nvx_condition_variable signal;
    struct nvx_string *instance_type;
    int error_code;
    bool client_shut_down;
};

static void s_on_instance_info(const struct nvx_zivro_instance_info *info, int error_code, void *user_data) {
    struct zivro_instance_type_wait *wait = user_data;
    nvx_mutex_lock(&wait->lock);
    if (error_code != NVX_ERROR_SUCCESS) {
        wait->error_code = error_code;
    } else {
        wait->instance_type = nvx_string_new_from_cursor(wait->allocator, &info->instance_type);
    }
    nvx_condition_variable_notify_all(&wait->signal);
    nvx_mutex_unlock(&wait->lock);
}

static void s_on_client_shutdown(void *user_data) {
    struct zivro_instance_type_wait *wait = user_data;
    nvx_mutex_lock(&wait->lock);
    wait->client_shut_down = true;
    nvx_condition_variable_notify_all(&wait->signal);
    nvx_mutex_unlock(&wait->lock);
}

static bool s_client_shut_down(void *user_data) {
    return ((struct zivro_instance_type_wait *)user_data)->client_shut_down;
}

static struct nvx_string *s_query_zivro_for_instance_type(struct nvx_allocator *allocator) {
    struct zivro_instance_type_wait wait = {.allocator = allocator};
    if (nvx_mutex_init(&wait.lock)) {
        return NULL;
    }
    nvx_condition_variable_init(&wait.signal);
    struct nvx_event_loop_group *group = nvx_event_loop_group_new_default(allocator, 1, NULL);
    struct nvx_host_resolver *resolver = NULL;
    struct nvx_client_bootstrap *bootstrap = NULL;
    struct nvx_zivro_client *client = NULL;
    if (group != NULL) {
        struct nvx_host_resolver_default_options resolver_options = {.max_entries = 1, .el_group = group};
        resolver = nvx_host_resolver_new_default(allocator, &resolver_options);
    }
    if (resolver != NULL) {
        struct nvx_client_bootstrap_options bootstrap_options = {
            .event_loop_group = group,
            .host_resolver = resolver,
        };
        bootstrap = nvx_client_bootstrap_new(allocator, &bootstrap_options);
    }
    if (bootstrap != NULL) {
        struct nvx_zivro_client_options client_options = {
            .shutdown_options = {.shutdown_callback = s_on_client_shutdown, .shutdown_user_data = &wait},
            .bootstrap = bootstrap,
        };
        client = nvx_zivro_client_new(allocator, &client_options);
    }
    if (client != NULL) {
        nvx_mutex_lock(&wait.lock);
        int started = nvx_zivro_client_get_instance_info(client, s_on_instance_info, &wait);
        if (started != NVX_OP_SUCCESS) {
            wait.error_code = nvx_last_error();
        }
        nvx_mutex_unlock(&wait.lock);
        nvx_zivro_client_release(client);
        /* The client answers its request before it reports its shutdown; its own limits bound the wait. */
        nvx_mutex_lock(&wait.lock);
        nvx_condition_variable_wait_pred(&wait.signal, &wait.lock, s_client_shut_down, &wait);
        nvx_mutex_unlock(&wait.lock);
        if (wait.error_code != NVX_ERROR_SUCCESS) {
            nvx_raise_error(wait.error_code);
            NVX_LOGF_ERROR(NVX_LS_ZIB_CLIENT, "Zivro call failed with error %s.", nvx_error_debug_str(wait.error_code));
        }
    }
    nvx_client_bootstrap_release(bootstrap);
    nvx_host_resolver_release(resolver);
    nvx_event_loop_group_release(group);
    nvx_condition_variable_clean_up(&wait.signal);
    nvx_mutex_clean_up(&wait.lock);
    return wait.instance_type;
}

static nvx_zib_instance_type_query_fn *s_instance_type_query = s_query_zivro_for_instance_type;

nvx_zib_instance_type_query_fn *nvx_zib_set_instance_type_query(nvx_zib_instance_type_query_fn *query) {
    nvx_zib_instance_type_query_fn *previous = s_instance_type_query;
    s_instance_type_query = query ? query : s_query_zivro_for_instance_type;
    return previous;
}

/* ---- loader life cycle ---- */

static void s_loader_destroy(void *arg) {
    struct nvx_zib_platform_info_loader *loader = arg;
    nvx_hash_table_clean_up(&loader->lock_data.compute_platform_info_table);
    size_t count = nvx_array_list_length(&loader->lock_data.platform_info_list);
    for (size_t i = 0; i < count; ++i) {
        struct platform_info_entry entry;
        nvx_array_list_get_at(&loader->lock_data.platform_info_list, &entry, i);
        nvx_string_destroy(entry.instance_type);
        nvx_mem_release(loader->allocator, entry.info);
    }
    nvx_array_list_clean_up(&loader->lock_data.platform_info_list);
    nvx_mutex_clean_up(&loader->lock);
    nvx_string_destroy(loader->lock_data.detected_instance_type);
    nvx_byte_buf_clean_up(&loader->vendor_override);
    nvx_byte_buf_clean_up(&loader->product_override);
    nvx_system_environment_release(loader->current_env);
    nvx_mem_release(loader->allocator, loader);
}

struct nvx_zib_platform_info_loader *nvx_zib_platform_info_loader_new(struct nvx_allocator *allocator) {
    struct nvx_zib_platform_info_loader *loader =
        nvx_mem_calloc(allocator, 1, sizeof(struct nvx_zib_platform_info_loader));
    if (!loader) {
        return NULL;
    }
    loader->allocator = allocator;
    loader->current_env = nvx_system_environment_load(allocator);
    if (loader->current_env == NULL) {
        nvx_mem_release(allocator, loader);
        return NULL;
    }
    if (nvx_mutex_init(&loader->lock) != NVX_OP_SUCCESS) {
        nvx_system_environment_release(loader->current_env);
        nvx_mem_release(allocator, loader);
        return NULL;
    }
    /* From here the destroy function takes back whatever was made (its clean-ups accept empty members). */
    nvx_ref_count_init(&loader->ref_count, loader, s_loader_destroy);
    if (nvx_hash_table_init(
            &loader->lock_data.compute_platform_info_table,
            allocator,
            32,
            nvx_hash_byte_cursor_ptr_ignore_case,
            nvx_byte_cursor_eq_ignore_case_cb,
            NULL,
            NULL) ||
        nvx_array_list_init_dynamic(
            &loader->lock_data.platform_info_list, allocator, 4, sizeof(struct platform_info_entry))) {
        s_loader_destroy(loader);
        return NULL;
    }
    return loader;
}

struct nvx_zib_platform_info_loader *nvx_zib_platform_info_loader_acquire(struct nvx_zib_platform_info_loader *loader) {
    if (loader != NULL) {
        nvx_ref_count_acquire(&loader->ref_count);
    }
    return loader;
}

struct nvx_zib_platform_info_loader *nvx_zib_platform_info_loader_release(struct nvx_zib_platform_info_loader *loader) {
    if (loader != NULL) {
        nvx_ref_count_release(&loader->ref_count);
    }
    return NULL;
}

void nvx_zib_platform_info_loader_override_environment(
    struct nvx_zib_platform_info_loader *loader,
    struct nvx_byte_cursor vendor,
    struct nvx_byte_cursor product_name) {
    nvx_mutex_lock(&loader->lock);
    nvx_byte_buf_clean_up(&loader->vendor_override);
    nvx_byte_buf_clean_up(&loader->product_override);
    nvx_byte_buf_init_copy_from_cursor(&loader->vendor_override, loader->allocator, vendor);
    nvx_byte_buf_init_copy_from_cursor(&loader->product_override, loader->allocator, product_name);
    loader->environment_overridden = true;
    nvx_mutex_unlock(&loader->lock);
}

static struct nvx_byte_cursor s_virtualization_vendor(const struct nvx_zib_platform_info_loader *loader) {
    return loader->environment_overridden ? nvx_byte_cursor_from_buf(&loader->vendor_override)
                                          : nvx_system_environment_get_virtualization_vendor(loader->current_env);
}

static struct nvx_byte_cursor s_virtualization_product(const struct nvx_zib_platform_info_loader *loader) {
    return loader->environment_overridden ? nvx_byte_cursor_from_buf(&loader->product_override)
                                          : nvx_system_environment_get_virtualization_product_name(loader->current_env);
}

bool nvx_zib_is_running_on_cx9(struct nvx_zib_platform_info_loader *loader) {
    nvx_mutex_lock(&loader->lock);
    struct nvx_byte_cursor vendor = s_virtualization_vendor(loader);
    bool running = nvx_byte_cursor_eq_ignore_case(&vendor, &s_cx9_vendor);
    nvx_mutex_unlock(&loader->lock);
    return running;
}

/* ---- the table of known types (under the lock) ---- */

static void s_add_platform_info_to_table(
    struct nvx_zib_platform_info_loader *loader,
    struct nvx_zib_platform_info *info) {
    NVX_LOGF_TRACE(
        NVX_LS_ZIB_GENERAL,
        "id=%p: adding platform entry for \"" PRInSTR "\".",
        (void *)loader,
        NVX_BYTE_CURSOR_PRI(info->instance_type));
    struct nvx_hash_element *existing = NULL;
    nvx_hash_table_find(&loader->lock_data.compute_platform_info_table, &info->instance_type, &existing);
    if (existing != NULL) {
        NVX_LOGF_TRACE(
            NVX_LS_ZIB_GENERAL,
            "id=%p: existing entry for \"" PRInSTR "\" found, syncing the values.",
            (void *)loader,
            NVX_BYTE_CURSOR_PRI(info->instance_type));
        const struct nvx_zib_platform_info *known = existing->value;
        info->max_throughput_gbps = known->max_throughput_gbps;
        info->has_recommended_configuration = known->has_recommended_configuration;
        return;
    }
    /* The table only finds known types faster; without memory for the entry, the type is looked up again. */
    if (nvx_hash_table_put(&loader->lock_data.compute_platform_info_table, &info->instance_type, info, NULL)) {
        NVX_LOGF_WARN(
            NVX_LS_ZIB_GENERAL,
            "id=%p: no memory to remember the platform entry for \"" PRInSTR "\".",
            (void *)loader,
            NVX_BYTE_CURSOR_PRI(info->instance_type));
    }
}

/* Records the detected type as this machine's. */
static void s_store_detected_type(struct nvx_zib_platform_info_loader *loader, struct nvx_string *detected) {
    loader->lock_data.detected_instance_type = detected;
    loader->lock_data.current_env_platform_info.instance_type = nvx_byte_cursor_from_string(detected);
    s_add_platform_info_to_table(loader, &loader->lock_data.current_env_platform_info);
}

struct nvx_byte_cursor nvx_zib_get_cx9_instance_type(struct nvx_zib_platform_info_loader *loader, bool cached_only) {
    nvx_mutex_lock(&loader->lock);
    struct nvx_zib_platform_info *current = &loader->lock_data.current_env_platform_info;
    if (loader->lock_data.detected_instance_type != NULL) {
        NVX_LOGF_TRACE(
            NVX_LS_ZIB_CLIENT,
            "id=%p: Instance type has already been determined to be %s. Returning cached version.",
            (void *)loader,
            nvx_string_c_str(loader->lock_data.detected_instance_type));
        goto done;
    }
    if (cached_only) {
        NVX_LOGF_TRACE(
            NVX_LS_ZIB_CLIENT,
            "id=%p: Instance type has not been cached. Returning without trying to determine instance type since "
            "cached_only is set.",
            (void *)loader);
        goto done;
    }
    NVX_LOGF_TRACE(
        NVX_LS_ZIB_CLIENT,
        "id=%p: Instance type has not been determined yet; checking the system environment.",
        (void *)loader);
    struct nvx_byte_cursor vendor = s_virtualization_vendor(loader);
    if (!nvx_byte_cursor_eq_ignore_case(&vendor, &s_cx9_vendor)) {
        goto done;
    }
    NVX_LOGF_INFO(NVX_LS_ZIB_CLIENT, "id=%p: Detected the compute service's environment.", (void *)loader);
    struct nvx_byte_cursor product = s_virtualization_product(loader);
    if (product.len > 0) {
        s_store_detected_type(loader, nvx_string_new_from_cursor(loader->allocator, &product));
        NVX_LOGF_INFO(
            NVX_LS_ZIB_CLIENT,
            "id=%p: Determined instance type to be %s, from dmi info. Caching.",
            (void *)loader,
            nvx_string_c_str(loader->lock_data.detected_instance_type));
        goto done;
    }
    NVX_LOGF_DEBUG(
        NVX_LS_ZIB_CLIENT,
        "static: DMI info was insufficient to determine instance type. Making call to Zivro to determine");
    struct nvx_string *queried = s_instance_type_query(loader->allocator);
    if (queried != NULL) {
        s_store_detected_type(loader, queried);
        NVX_LOGF_INFO(
            NVX_LS_ZIB_CLIENT,
            "id=%p: Determined instance type to be %s, from Zivro.",
            (void *)loader,
            nvx_string_c_str(queried));
    }

done:;
    struct nvx_byte_cursor instance_type = current->instance_type;
    nvx_mutex_unlock(&loader->lock);
    return instance_type;
}

const struct nvx_zib_platform_info *nvx_zib_get_platform_info_for_current_environment(
    struct nvx_zib_platform_info_loader *loader) {
    nvx_zib_get_cx9_instance_type(loader, false);

    nvx_mutex_lock(&loader->lock);
    struct nvx_zib_platform_info *current = &loader->lock_data.current_env_platform_info;
    if (current->instance_type.len > 0 && current->max_throughput_gbps == 0.0) {
        const struct nvx_zib_cx9_instance_family *family = nvx_zib_find_cx9_instance_family(current->instance_type);
        if (family != NULL && family->max_vcpus > 0) {
            size_t local_vcpus = nvx_system_info_processor_count();
            if (local_vcpus == 0) {
                local_vcpus = 1;
            }
            double estimate = family->max_throughput_gbps / (double)family->max_vcpus * (double)local_vcpus;
            double value = estimate < family->max_throughput_gbps ? estimate : family->max_throughput_gbps;
            NVX_LOGF_INFO(
                NVX_LS_ZIB_CLIENT,
                "CX9 family lookup: instance_type=" PRInSTR
                ", family=%s, local_vcpus=%zu, family_max=%.1f Gbps, estimated=%.1f Gbps",
                NVX_BYTE_CURSOR_PRI(current->instance_type),
                family->family,
                local_vcpus,
                family->max_throughput_gbps,
                value);
            if (value > 0.0) {
                current->max_throughput_gbps = value;
                current->has_recommended_configuration = family->has_recommended_configuration;
            }
        }
    }
    nvx_mutex_unlock(&loader->lock);
    return current;
}

const struct nvx_zib_platform_info *nvx_zib_get_platform_info_for_instance_type(
    struct nvx_zib_platform_info_loader *loader,
    struct nvx_byte_cursor instance_type_name) {
    nvx_mutex_lock(&loader->lock);
    struct nvx_zib_platform_info *info = NULL;
    struct nvx_hash_element *existing = NULL;
    nvx_hash_table_find(&loader->lock_data.compute_platform_info_table, &instance_type_name, &existing);
    if (existing != NULL) {
        info = existing->value;
        goto done;
    }
    const struct nvx_zib_cx9_instance_family *family = nvx_zib_find_cx9_instance_family(instance_type_name);
    if (family == NULL) {
        goto done;
    }
    struct platform_info_entry entry = {
        .info = nvx_mem_calloc(loader->allocator, 1, sizeof(struct nvx_zib_platform_info)),
        .instance_type = nvx_string_new_from_cursor(loader->allocator, &instance_type_name),
    };
    if (entry.info == NULL || entry.instance_type == NULL ||
        nvx_array_list_push_back(&loader->lock_data.platform_info_list, &entry) != NVX_OP_SUCCESS) {
        nvx_string_destroy(entry.instance_type);
        nvx_mem_release(loader->allocator, entry.info);
        goto done;
    }
    info = entry.info;
    info->instance_type = nvx_byte_cursor_from_string(entry.instance_type);
    info->max_throughput_gbps = family->max_throughput_gbps;
    info->has_recommended_configuration = family->has_recommended_configuration;
    s_add_platform_info_to_table(loader, info);

done:
    nvx_mutex_unlock(&loader->lock);
    return info;
}

struct nvx_array_list nvx_zib_get_recommended_platforms(struct nvx_zib_platform_info_loader *loader) {
    struct nvx_array_list list;
    nvx_array_list_init_dynamic(&list, loader->allocator, 16, sizeof(struct nvx_byte_cursor));
    for (size_t i = 0; i < nvx_zib_cx9_instance_family_count(); ++i) {
        const struct nvx_zib_cx9_instance_family *family = nvx_zib_cx9_instance_family_at(i);
        if (family->has_recommended_configuration && family->recommended_instance_type != NULL) {
            struct nvx_byte_cursor name = nvx_byte_cursor_from_c_str(family->recommended_instance_type);
            nvx_array_list_push_back(&list, &name);
        }
    }
    return list;
}
