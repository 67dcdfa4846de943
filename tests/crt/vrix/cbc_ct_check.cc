// Runs the CBC record check on records whose padding and MAC bytes are marked undefined for
// valgrind's memcheck: a branch or an address in the check's own code that depends on them is
// reported there. The hashing the check calls may take a secret length (its work is topped up
// afterwards), so the test reads which function each report comes from. With the argument
// "control" it runs a padding check that branches on the padding byte, which must be reported.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_hmac.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_record.h"

namespace {

__attribute__((noinline)) int branchy_padding_check(const uint8_t *record, size_t n)
{
    uint8_t pad = record[n - 1];
    for (size_t i = 0; i < pad && i + 1 < n; i++) {
        if (record[n - 2 - i] != pad) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (vrix_mem_init() != 0 || vrix_hash_algorithms_init() != 0 || vrix_config_defaults_init() != 0) {
        std::fprintf(stderr, "start-up failed\n");
        return 2;
    }
    bool control = argc > 1 && std::strcmp(argv[1], "control") == 0;
    vrix_connection *conn = vrix_connection_new(VRIX_SERVER);
    if (conn == nullptr) {
        return 2;
    }
    conn->actual_protocol_version = VRIX_TLS12;
    uint8_t key[20] = { 1, 2, 3 };
    vrix_hmac_state mac = {};
    if (vrix_hmac_new(&mac) != 0 || vrix_hmac_init(&mac, VRIX_HMAC_SHA1, key, sizeof(key)) != 0) {
        return 2;
    }
    int verdicts = 0;
    // Padding lengths 0, 7, 255 and one past the record, on a 320-byte record.
    for (int padding : { 0, 7, 255, 300 }) {
        std::vector<uint8_t> record(320, 0x5A);
        int p = padding > 255 ? 255 : padding;
        for (int i = 0; i <= p; i++) {
            record[record.size() - 1 - i] = uint8_t(p);
        }
        if (padding > 255) {
            record.resize(100);
            record.back() = 255;
        }
        size_t secret_from = record.size() > 20 + 256 ? record.size() - 20 - 256 : 0;
        VALGRIND_MAKE_MEM_UNDEFINED(record.data() + secret_from, record.size() - secret_from);
        int rc;
        if (control) {
            rc = branchy_padding_check(record.data(), record.size());
        } else {
            vrix_hmac_reset(&mac);
            vrix_blob b = { record.data(), (uint32_t) record.size(), 0, 0 };
            rc = vrix_verify_cbc(conn, &mac, &b);
        }
        VALGRIND_MAKE_MEM_DEFINED(&rc, sizeof(rc));
        verdicts += rc == 0;
    }
    vrix_hmac_free(&mac);
    vrix_connection_free(conn);
    std::printf("CONSTTIME DONE %d\n", verdicts);
    return 0;
}
