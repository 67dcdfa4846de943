/*
 * Turns a host name into IPv4 and IPv6 address records through getaddrinfo, which blocks the
 * calling thread until the lookup ends. Each usable result is converted to text and appended to
 * the caller's list together with the host name. Lookup failures are mapped to the library's error
 * codes, while a single address that cannot be converted or stored is skipped.
 */
#include <nvx/io/host_resolver.h>

#include <nvx/common/string.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>

int nvx_default_dns_resolve(
    struct nvx_allocator *allocator,
    const struct nvx_string *host_name,
    struct nvx_array_list *output_addresses,
    void *user_data) {
    (void)user_data;
    const char *hostname_cstr = nvx_string_c_str(host_name);
    NVX_LOGF_DEBUG(NVX_LS_IO_DNS, "static: resolving host %s", hostname_cstr);

    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    /* Naming one socket type keeps getaddrinfo from listing the same address once for each type. */
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ALL | AI_V4MAPPED;

    struct addrinfo *result = NULL;
    int err_code = getaddrinfo(hostname_cstr, NULL, &hints, &result);
    if (err_code) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_DNS, "static: getaddrinfo failed with error_code %d: %s", err_code, gai_strerror(err_code));
        int error;
        /* EAI codes are not errno values, so they are mapped by hand: EAI_NONAME becomes
           NVX_IO_DNS_INVALID_NAME, while EAI_AGAIN and EAI_FAIL both become
           NVX_IO_DNS_QUERY_FAILED. */
        switch (err_code) {
            case EAI_AGAIN:
            case EAI_FAIL:
                error = NVX_IO_DNS_QUERY_FAILED;
                break;
            case EAI_NONAME:
            case EAI_SERVICE:
                error = NVX_IO_DNS_INVALID_NAME;
                break;
            case EAI_MEMORY:
                error = NVX_ERROR_OOM;
                break;
            default:
                error = NVX_ERROR_SYS_CALL_FAILURE;
                break;
        }
        if (result) {
            freeaddrinfo(result);
        }
        return nvx_raise_error(error);
    }

    for (struct addrinfo *iter = result; iter != NULL; iter = iter->ai_next) {
        char address_buffer[INET6_ADDRSTRLEN];
        memset(address_buffer, 0, sizeof(address_buffer));
        struct nvx_host_address host_address;
        memset(&host_address, 0, sizeof(host_address));
        const void *raw = NULL;
        /* The family decides the cast, because the address sits at different offsets in
           sockaddr_in6 and sockaddr_in. */
        if (iter->ai_family == AF_INET6) {
            host_address.record_type = NVX_ADDRESS_RECORD_TYPE_AAAA;
            raw = &((struct sockaddr_in6 *)iter->ai_addr)->sin6_addr;
        } else {
            host_address.record_type = NVX_ADDRESS_RECORD_TYPE_A;
            raw = &((struct sockaddr_in *)iter->ai_addr)->sin_addr;
        }
        /* Converted before any string is allocated, so skipping the entry leaves nothing to free.
           INET6_ADDRSTRLEN has room for either family with its terminator. */
        if (inet_ntop(iter->ai_family, raw, address_buffer, sizeof(address_buffer)) == NULL) {
            continue;
        }
        host_address.allocator = allocator;
        host_address.host = nvx_string_new_from_string(allocator, host_name);
        host_address.address = nvx_string_new_from_c_str(allocator, address_buffer);
        /* The push is tried only when both strings exist. After a successful push they are not
           released here but stay with the list. */
        if (!host_address.host || !host_address.address || nvx_array_list_push_back(output_addresses, &host_address)) {
            /* Out of memory: this address is left out; a result left empty reports the error. */
            nvx_host_address_clean_up(&host_address);
            continue;
        }
        NVX_LOGF_DEBUG(NVX_LS_IO_DNS, "static: resolved record: %s", address_buffer);
    }
    freeaddrinfo(result);
    if (nvx_array_list_length(output_addresses) == 0 && nvx_last_error() == NVX_ERROR_OOM) {
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}
