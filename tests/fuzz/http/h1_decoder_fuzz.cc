/* The HTTP/1.1 decoder: requests or responses, HEAD and CONNECT flags and the piece sizes come from the input. */

#include "fuzz_support.h"

#include <nvx/http/http.h>
#include <nvx/http/private/h1_decoder.h>

#include <vector>

namespace {

// Passed to the callbacks as user data. The body total is compared with the input size at the end.
struct Counts {
    size_t body_bytes = 0;
    size_t messages = 0;
};

int OnHeader(const nvx_h1_decoded_header *header, void *) {
    http_fuzz::Touch(header->data.ptr, header->data.len);
    http_fuzz::Touch(header->value_data.ptr, header->value_data.len);
    return 0;
}
int OnBody(const nvx_byte_cursor *data, bool, void *user) {
    http_fuzz::Touch(data->ptr, data->len);
    static_cast<Counts *>(user)->body_bytes += data->len;
    return 0;
}
int OnRequest(nvx_http_method, const nvx_byte_cursor *, const nvx_byte_cursor *, void *) {
    return 0;
}
int OnResponse(int status, void *) {
    // A status outside 0 to 999 is returned as an error from the callback.
    return status >= 0 && status < 1000 ? 0 : nvx_raise_error(NVX_ERROR_INVALID_STATE);
}
int OnDone(void *user) {
    static_cast<Counts *>(user)->messages++;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = [] {
        nvx_http_library_init(nvx_default_allocator());
        return true;
    }();
    (void)started;
    if (size < 2) {
        return 0;
    }
    // Bit 1 decodes requests instead of responses, 2 ignores body headers as after HEAD, 4 ignores
    // them on 2xx as after CONNECT, and 8 feeds everything in one piece.
    uint8_t flags = data[0];
    uint8_t split_seed = data[1];
    std::vector<uint8_t> input(data + 2, data + size);

    Counts counts;
    nvx_h1_decoder_params params = {};
    params.alloc = nvx_default_allocator();
    params.scratch_space_initial_size = 16;
    params.is_decoding_requests = flags & 1;
    params.user_data = &counts;
    params.vtable = {OnHeader, OnBody, OnRequest, OnResponse, OnDone};
    nvx_h1_decoder *decoder = nvx_h1_decoder_new(&params);

    http_fuzz::Splitter splitter(split_seed);
    size_t at = 0;
    bool failed = false;
    while (at < input.size() && !failed) {
        size_t piece_len = (flags & 8) ? input.size() - at : splitter.Next(input.size() - at);
        /* An exact-size copy of each piece, so that reads past its end are caught. */
        std::vector<uint8_t> piece_bytes(input.begin() + static_cast<long>(at), input.begin() + static_cast<long>(at + piece_len));
        nvx_byte_cursor piece = nvx_byte_cursor_from_array(piece_bytes.data(), piece_bytes.size());
        // One call may stop before the end of the piece, for instance where a message ends, so the
        // rest is offered again until the cursor is empty.
        while (piece.len > 0) {
            // Set before each call, so the flags hold for every message in the input and not just
            // the first.
            if (flags & 2) nvx_h1_decoder_set_body_headers_ignored(decoder, true);
            if (flags & 4) nvx_h1_decoder_set_body_headers_ignored_on_2xx(decoder, true);
            size_t before = piece.len;
            if (nvx_h1_decode(decoder, &piece)) {
                /* A failure restores the cursor. */
                if (piece.len != before) __builtin_trap();
                failed = true;
                break;
            }
            if (piece.len == before) __builtin_trap(); /* no progress would hang a connection */
        }
        at += piece_len;
    }
    if (!failed) {
        // A body of undeclared length ends when the connection closes, which here is the end of
        // the input. After a failure there is no body to finish.
        nvx_h1_decoder_finish_indeterminate_length_body(decoder);
    }
    // Body bytes come out of the input, so more of them than were fed means some were reported
    // twice. This is checked after a failed decode too.
    if (counts.body_bytes > input.size()) __builtin_trap();
    nvx_h1_decoder_destroy(decoder);
    return 0;
}
