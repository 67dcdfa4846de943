/*
 * Decides whether a host text is a literal IPv4 or IPv6 address, without resolving anything. Both
 * checks take a pointer and length, keep no state and raise no error. The IPv6 check scans the
 * groups before a '%' first and looks at the zone after it only if there is one.
 */
#include <nvx/common/host_utils.h>

#include <stdio.h>
#include <string.h>

bool nvx_host_utils_is_ipv4(struct nvx_byte_cursor host) {
    /* Four groups of three digits and three dots make 15, which also leaves the last byte of copy
       zero for sscanf. */
    if (host.len > 15) {
        return false;
    }
    /* sscanf alone would also take signs and blanks ("+1.2.3.4", " 1.2.3.4"): only digits and dots qualify. */
    for (size_t i = 0; i < host.len; ++i) {
        if (!nvx_isdigit(host.ptr[i]) && host.ptr[i] != '.') {
            return false;
        }
    }
    char copy[16] = {0};
    if (host.len > 0) {
        memcpy(copy, host.ptr, host.len);
    }
    uint16_t octet[4] = {0};
    char remainder[2] = {0};
    /* The %1s catches leftovers: "1.2.3.4.5" fills a fifth field, so the count is 5, not 4. An
       empty host gives EOF. */
    if (sscanf(copy, "%03hu.%03hu.%03hu.%03hu%1s", &octet[0], &octet[1], &octet[2], &octet[3], remainder) != 4) {
        return false;
    }
    for (size_t i = 0; i < 4; ++i) {
        if (octet[i] > 255) {
            return false;
        }
    }
    return true;
}

static bool s_is_ipv6_char(uint8_t value) {
    return nvx_isxdigit(value) || value == ':';
}

static bool s_is_zone_id_char(uint8_t value) {
    return nvx_isalnum(value);
}

bool nvx_host_utils_is_ipv6(struct nvx_byte_cursor host, bool is_uri_encoded) {
    if (host.len == 0) {
        return false;
    }

    struct nvx_byte_cursor address = {0};
    nvx_byte_cursor_next_split(&host, '%', &address);
    /* Eight groups of four digits and seven colons make 39. The minimum of 2 lets the checks below
       read two bytes at either end. */
    if (address.len < 2 || address.len > 39 || !nvx_byte_cursor_satisfies_pred(&address, s_is_ipv6_char)) {
        return false;
    }
    if (address.ptr[0] == ':' && address.ptr[1] != ':') {
        return false;
    }
    if (address.ptr[address.len - 1] == ':' && address.ptr[address.len - 2] != ':') {
        return false;
    }

    /* Groups of one to four hex digits, separated by single colons, with at most one "::" standing for the rest. */
    size_t group_count = 0;
    bool has_double_colon = false;
    size_t i = 0;
    if (address.ptr[0] == ':') {
        has_double_colon = true;
        i = 2;
    }
    while (i < address.len) {
        size_t digits = 0;
        while (i < address.len && address.ptr[i] != ':') {
            ++digits;
            ++i;
        }
        /* No digits here means a third colon in a row, as in "1:::2". */
        if (digits == 0 || digits > 4 || ++group_count > 8) {
            return false;
        }
        if (i == address.len) {
            break;
        }
        ++i; /* the ':' after the group */
        if (i == address.len) {
            return false; /* one colon cannot end the address */
        }
        if (address.ptr[i] == ':') {
            if (has_double_colon) {
                return false;
            }
            has_double_colon = true;
            ++i;
        }
    }
    /* "::" must stand for at least one group, so seven written groups are the most beside it. */
    bool address_valid = has_double_colon ? group_count <= 7 : group_count == 8;

    /* The split goes on from the piece it returned last, so zone has to start as address. */
    struct nvx_byte_cursor zone = address;
    if (!nvx_byte_cursor_next_split(&host, '%', &zone)) {
        return address_valid;
    }
    if (!address_valid) {
        return false;
    }
    if (is_uri_encoded) {
        /* In a URI the '%' itself is written "%25": "fe80::1%25en0" leaves "25en0" here, and the
           zone is "en0". */
        if (zone.len <= 2 || zone.ptr[0] != '2' || zone.ptr[1] != '5') {
            return false;
        }
        struct nvx_byte_cursor rest = {.ptr = zone.ptr + 2, .len = zone.len - 2};
        return nvx_byte_cursor_satisfies_pred(&rest, s_is_zone_id_char);
    }
    return zone.len > 0 && nvx_byte_cursor_satisfies_pred(&zone, s_is_zone_id_char);
}
