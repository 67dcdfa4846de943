// libFuzzer target of the canonical request: a request built from the input (method, path with its
// query, headers, body) or a ready-made canonical request is either refused cleanly or yields a
// string-to-sign payload that is a SHA-256 in hex, under each signature type that signs a request.
//
// Input: one control byte (bits 0-1: signature type headers, query, canonical-request headers or
// canonical-request query; bit 2: the express algorithm; bits 3-5: flags; bit 6: a session token;
// bit 7: a body), then "method\npath\nName:value\n...\n\nbody". For the canonical-request types the
// text after the control byte is the canonical request itself.

#include <nvx/auth/auth.h>
#include <nvx/auth/credentials.h>
#include <nvx/auth/private/nvx_signing.h>
#include <nvx/auth/signable.h>
#include <nvx/auth/signing_config.h>
#include <nvx/common/allocator.h>
#include <nvx/common/byte_buf.h>
#include <nvx/common/date_time.h>
#include <nvx/common/error.h>
#include <nvx/http/request_response.h>
#include <nvx/io/stream.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

nvx_byte_cursor Cur(std::string_view text) {
    return nvx_byte_cursor_from_array(text.data(), text.size());
}

// Cuts the next line off `rest`; the whole of it when no line feed is left.
std::string_view NextLine(std::string_view &rest) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

bool IsLowerHex(const nvx_byte_buf &buf) {
    if (buf.len != 64) {
        return false;
    }
    for (size_t i = 0; i < buf.len; ++i) {
        const uint8_t c = buf.buffer[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = [] {
        nvx_auth_library_init(nvx_default_allocator());
        return true;
    }();
    (void)started;
    if (size == 0) {
        return 0;
    }
    nvx_allocator *allocator = nvx_default_allocator();
    const uint8_t control = data[0];
    static const nvx_signature_type kTypes[] = {NVX_ST_HTTP_REQUEST_HEADERS, NVX_ST_HTTP_REQUEST_QUERY_PARAMS,
                                                NVX_ST_CANONICAL_REQUEST_HEADERS,
                                                NVX_ST_CANONICAL_REQUEST_QUERY_PARAMS};
    const nvx_signature_type type = kTypes[control & 3];
    const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);

    nvx_http_message *request = nvx_http_message_new_request(allocator);
    nvx_input_stream *body = nullptr;
    nvx_signable *signable = nullptr;
    if (type == NVX_ST_CANONICAL_REQUEST_HEADERS || type == NVX_ST_CANONICAL_REQUEST_QUERY_PARAMS) {
        signable = nvx_signable_new_canonical_request(allocator, Cur(text));
    } else {
        std::string_view rest = text;
        nvx_http_message_set_request_method(request, Cur(NextLine(rest)));
        nvx_http_message_set_request_path(request, Cur(NextLine(rest)));
        while (!rest.empty()) {
            const std::string_view line = NextLine(rest);
            if (line.empty()) {
                break;
            }
            const size_t colon = line.find(':');
            const std::string_view name = line.substr(0, colon);
            const std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
            nvx_http_message_add_header(request, {Cur(name), Cur(value), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE});
        }
        if (control & 0x80) {
            body = nvx_input_stream_new_from_cursor(allocator, Cur(rest));
            nvx_http_message_set_body_stream(request, body);
        }
        signable = nvx_signable_new_http_request(allocator, request);
    }

    const std::string_view token = (control & 0x40) ? "TOKEN" : "";
    nvx_credentials *credentials = nvx_credentials_new(allocator, Cur("AKID"), Cur("SECRET"), Cur(token), UINT64_MAX);
    nvx_signing_config_nvx config = {};
    config.config_type = NVX_SIGNING_CONFIG_NVX;
    config.algorithm = (control & 4) ? NVX_SIGNING_ALGORITHM_V4_ZIBEXPRESS : NVX_SIGNING_ALGORITHM_V4;
    config.signature_type = type;
    config.region = Cur("us-east-1");
    config.service = Cur("ombrel");
    nvx_date_time_init_epoch_millis(&config.date, 1709251199000ULL);
    config.flags = (control >> 3) & 7;
    config.credentials = credentials;
    config.expiration_in_seconds = (type == NVX_ST_HTTP_REQUEST_QUERY_PARAMS) ? 300 : 0;

    nvx_signing_state_nvx *state =
        signable ? nvx_signing_state_new(allocator, &config, signable, nullptr, nullptr) : nullptr;
    if (credentials) {
        nvx_credentials_release(credentials);
    }
    if (state) {
        if (nvx_signing_build_canonical_request(state) == NVX_OP_SUCCESS && !IsLowerHex(state->string_to_sign_payload)) {
            std::abort();  // a canonical request was built but its hash is not a SHA-256 in hex
        }
        nvx_signing_state_destroy(state);
    }
    if (signable) {
        nvx_signable_destroy(signable);
    }
    nvx_http_message_release(request);
    nvx_input_stream_release(body);
    return 0;
}
