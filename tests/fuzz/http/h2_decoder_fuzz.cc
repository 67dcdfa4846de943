/* The HTTP/2 frame decoder, client and server side, fed in pieces: no crash, every cursor readable, and the same
 * events whether the input comes whole or cut. */

#include "fuzz_support.h"

#include <nvx/http/http.h>
#include <nvx/http/private/h2_decoder.h>

#include <string>

namespace {

// One string gathers what a decode reports, so two runs compare with a single string comparison
// that covers content and order alike.
struct Events {
    std::string log;
};

Events *E(void *u) {
    return static_cast<Events *>(u);
}

// The callbacks all end here and return success, so decoding stops only on an error the decoder
// itself finds.
nvx_h2err Note(void *u, char tag, const uint8_t *bytes = nullptr, size_t len = 0) {
    /* DATA pieces depend on the cuts: only their bytes are kept, without a tag per piece. */
    if (tag != 'd') E(u)->log += tag;
    // A null pointer adds the tag alone, which also covers an empty header value or payload that
    // has no address.
    if (bytes) {
        http_fuzz::Touch(bytes, len);
        E(u)->log.append(reinterpret_cast<const char *>(bytes), len);
    }
    return NVX_H2ERR_SUCCESS;
}

// The entries are positional: they must stay in the order of the vtable's members. The lambdas
// capture nothing, so they convert to plain function pointers, and their state comes in through
// the user data.
const nvx_h2_decoder_vtable kVtable = {
    [](uint32_t, void *u) { return Note(u, 'B'); },
    [](uint32_t, const nvx_http_header *h, nvx_http_header_name, nvx_http_header_block, void *u) {
        // Name and value get separate tags, so a header a with value b logs as navb and the
        // boundary between them shows.
        Note(u, 'n', h->name.ptr, h->name.len);
        return Note(u, 'v', h->value.ptr, h->value.len);
    },
    [](uint32_t, bool malformed, nvx_http_header_block, void *u) { return Note(u, malformed ? 'M' : 'E'); },
    [](uint32_t, uint32_t, void *u) { return Note(u, 'P'); },
    [](uint32_t, const nvx_http_header *h, nvx_http_header_name, void *u) {
        Note(u, 'n', h->name.ptr, h->name.len);
        return Note(u, 'v', h->value.ptr, h->value.len);
    },
    [](uint32_t, bool, void *u) { return Note(u, 'p'); },
    [](uint32_t, uint32_t, uint32_t, bool, void *u) { return Note(u, 'D'); },
    [](uint32_t, nvx_byte_cursor data, void *u) { return Note(u, 'd', data.ptr, data.len); },
    [](uint32_t, void *u) { return Note(u, 'e'); },
    [](uint32_t, void *u) { return Note(u, 'S'); },
    [](uint32_t, uint32_t, void *u) { return Note(u, 'R'); },
    [](uint8_t data[8], void *u) { return Note(u, 'a', data, 8); },
    [](uint8_t data[8], void *u) { return Note(u, 'i', data, 8); },
    [](void *u) { return Note(u, 'k'); },
    [](const nvx_http2_setting *s, size_t n, void *u) {
        return Note(u, 's', reinterpret_cast<const uint8_t *>(s), n * sizeof(*s));
    },
    [](uint32_t, uint32_t, nvx_byte_cursor debug, void *u) { return Note(u, 'g', debug.ptr, debug.len); },
    [](uint32_t, uint32_t, void *u) { return Note(u, 'w'); },
    [](uint32_t, uint32_t, void *u) { return Note(u, 'x'); },
};

/* Decodes in pieces (whole when split is false); the events, with the failure code at the end. */
std::string Run(const uint8_t *data, size_t size, bool is_server, bool split, uint32_t seed) {
    // The callbacks write here through userdata, so it has to outlive the decoder.
    Events events;
    nvx_h2_decoder_params params = {};
    params.alloc = nvx_default_allocator();
    params.vtable = &kVtable;
    params.userdata = &events;
    params.is_server = is_server;
    nvx_h2_decoder *decoder = nvx_h2_decoder_new(&params);
    http_fuzz::Splitter splitter(seed);
    size_t at = 0;
    nvx_h2err err = NVX_H2ERR_SUCCESS;
    // Decoding ends at the first error and the rest of the input is not fed, in the whole run as
    // in the cut one. Empty input skips the loop and gives an empty log with the success code.
    while (at < size && nvx_h2err_success(err)) {
        size_t piece_len = split ? splitter.Next(size - at) : size - at;
        nvx_byte_cursor piece = nvx_byte_cursor_from_array(data + at, piece_len);
        err = nvx_h2_decode(decoder, &piece);
        // A successful call must use up its piece: the position moves on by the piece's length, so
        // bytes left over would be lost.
        if (nvx_h2err_success(err) && piece.len != 0) __builtin_trap();
        at += piece_len;
    }
    nvx_h2_decoder_destroy(decoder);
    // The code takes part in the comparison, so runs with the same events but different failures
    // still differ.
    return events.log + "|" + std::to_string(err.h2_code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The static's initializer runs once per process, although the fuzzer calls this function for
    // each input.
    static bool started = [] {
        nvx_http_library_init(nvx_default_allocator());
        return true;
    }();
    (void)started;
    if (size < 1) return 0;
    // The first byte picks the side by its low bit and also seeds the cuts: 5 decodes as a server
    // with seed 5.
    bool is_server = data[0] & 1;
    if (Run(data + 1, size - 1, is_server, false, 0) != Run(data + 1, size - 1, is_server, true, data[0])) {
        __builtin_trap();
    }
    return 0;
}
