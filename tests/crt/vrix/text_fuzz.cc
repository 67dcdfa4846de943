// Every text reader of the stuffer on arbitrary bytes: no sanitizer report, the cursor
// order holds after each call, and what is written reads back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vrix/vrix_errno.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_stuffer_text.h"

namespace {

// Keeps read cursor <= write cursor <= high-water mark <= size. It calls abort, which the fuzzer
// reports as a crash and which NDEBUG does not remove.
void check(const vrix_stuffer &s)
{
    if (!(s.read_cursor <= s.write_cursor && s.write_cursor <= s.high_water_mark &&
          s.high_water_mark <= s.blob.size)) {
        abort();
    }
}

// Built once, through the static in the entry point, so the memory layer is set up before the
// first stuffer is allocated.
struct Fixture {
    Fixture()
    {
        vrix_in_unit_test_set(true);
        vrix_mem_init();
    }
};

// Wraps the fuzzer's bytes without copying and marks them all as unread, so each reader starts
// from the same input. libFuzzer does not allow its input to be changed, so nothing that writes to
// its source belongs behind this.
void load(vrix_stuffer &in, const uint8_t *data, size_t size)
{
    vrix_blob b;
    vrix_blob_init(&b, const_cast<uint8_t *>(data), (uint32_t) size);
    vrix_stuffer_init_written(&in, &b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture fixture;
    // One byte more than a 16-bit length can hold, so the refusal at the end of this function can
    // still be reached.
    if (size > 65536) {
        return 0;
    }
    vrix_stuffer in, out = {};
    vrix_stuffer_growable_alloc(&out, 0);

    typedef int (*pem_reader)(vrix_stuffer *, vrix_stuffer *);
    const pem_reader pem_readers[] = {vrix_stuffer_certificate_from_pem, vrix_stuffer_crl_from_pem,
                                      vrix_stuffer_dhparams_from_pem};
    for (pem_reader read : pem_readers) {
        load(in, data, size);
        // Runs until the reader fails, so one that succeeded without consuming anything would hang
        // here and show up as a timeout.
        while (read(&in, &out) == 0) {
            check(in);
            check(out);
        }
        check(in);
        check(out);
    }
    load(in, data, size);
    int type;
    vrix_stuffer_private_key_from_pem(&in, &out, &type);
    check(in);
    check(out);
    load(in, data, size);
    vrix_stuffer_has_pem_encapsulated_block(&in);

    // base64 and hex readers, then round trips of whatever was decoded
    vrix_stuffer_wipe(&out);
    load(in, data, size);
    if (vrix_stuffer_read_base64(&in, &out) == 0) {
        check(in);
        check(out);
        // Taken before write_base64 below, which consumes out.
        uint32_t decoded_len = vrix_stuffer_data_available(&out);
        vrix_stuffer text = {}, back = {};
        vrix_stuffer_growable_alloc(&text, 0);
        vrix_stuffer_growable_alloc(&back, 0);
        vrix_blob decoded;
        // Points into out's buffer, which stays readable after the cursor moves on, but only until
        // out is wiped, resized or freed.
        vrix_blob_init(&decoded, out.blob.data, decoded_len);
        vrix_stuffer_write_base64(&text, &out);
        vrix_stuffer_read_base64(&text, &back);
        // Lengths are compared first so that memcmp stays in bounds; for an empty result it is
        // skipped, as the pointers may be null.
        if (vrix_stuffer_data_available(&back) != decoded_len ||
            (decoded_len && memcmp(back.blob.data, decoded.data, decoded_len) != 0)) {
            abort();
        }
        vrix_stuffer_wipe(&text);
        vrix_stuffer_write_hex(&text, &decoded);
        // The extra byte keeps the request above zero when nothing was decoded.
        uint8_t *again = (uint8_t *) malloc(decoded_len + 1);
        vrix_blob again_blob;
        vrix_blob_init(&again_blob, again, decoded_len);
        if (vrix_stuffer_read_hex(&text, &again_blob) != 0 ||
            (decoded_len && memcmp(again, decoded.data, decoded_len) != 0)) {
            abort();
        }
        free(again);
        vrix_stuffer_free(&text);
        vrix_stuffer_free(&back);
    }
    load(in, data, size);
    uint8_t hex_out[64];
    vrix_blob hex_blob;
    // Two digits make one byte, so 10 input bytes ask for 5, and anything from 128 up asks for the
    // full 64.
    vrix_blob_init(&hex_blob, hex_out, size / 2 < 64 ? (uint32_t) (size / 2) : 64);
    vrix_stuffer_read_hex(&in, &hex_blob);
    check(in);
    uint16_t u16;
    vrix_stuffer_read_uint16_hex(&in, &u16);
    check(in);

    // lines, tokens, searches and reservations
    vrix_stuffer_wipe(&out);
    load(in, data, size);
    while (vrix_stuffer_data_available(&in) > 0) {
        uint32_t before = in.read_cursor;
        // A success without progress also ends the loop, which would otherwise never finish.
        if (vrix_stuffer_read_line(&in, &out) != 0 || in.read_cursor == before) {
            break;
        }
        check(in);
        check(out);
    }
    load(in, data, size);
    while (vrix_stuffer_data_available(&in) > 0) {
        uint32_t before = in.read_cursor;
        // The first input byte is the delimiter, so at least one delimiter is present.
        if (vrix_stuffer_read_token(&in, &out, size ? (char) data[0] : ',') != 0 || in.read_cursor == before) {
            break;
        }
        check(in);
    }
    load(in, data, size);
    if (size > 3) {
        // The target is a prefix of the input, cut short at a zero byte, so it matches at the very
        // start. A leading zero would make it empty and is left out.
        char target[4] = {(char) data[0], (char) data[1], (char) data[2], 0};
        if (strlen(target) > 0) {
            vrix_stuffer_skip_read_until(&in, target);
        }
        check(in);
    }
    vrix_stuffer_wipe(&out);
    vrix_stuffer_reservation r;
    if (vrix_stuffer_reserve_uint16(&out, &r) == 0) {
        vrix_stuffer_write_bytes(&out, data, (uint32_t) size);
        int rc = vrix_stuffer_write_vector_size(&r);
        // The length must be accepted up to 65535 and refused at 65536.
        if ((rc == 0) != (size <= 0xFFFF)) {
            abort();
        }
        check(out);
    }
    vrix_stuffer_free(&out);
    return 0;
}
