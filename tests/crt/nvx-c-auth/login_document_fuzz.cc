// libFuzzer target of the login cache readers: any text, read as a cached login token (first byte even) or as the
// sign-in service's refresh answer (odd), is either refused with the reader's own error or gives a record whose
// refresh body can be built.

#include <nvx/auth/auth.h>
#include <nvx/auth/private/login_token.h>
#include <nvx/common/allocator.h>
#include <nvx/common/error.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialised = [] {
        nvx_auth_library_init(nvx_default_allocator());
        return true;
    }();
    (void)initialised;
    if (size == 0) {
        return 0;
    }
    nvx_allocator *allocator = nvx_default_allocator();
    nvx_byte_cursor text = nvx_byte_cursor_from_array(data + 1, size - 1);
    nvx_reset_error();
    if (data[0] % 2 == 0) {
        nvx_login_token *token = nvx_login_token_new_from_json_document(allocator, text);
        if (token == nullptr) {
            int error = nvx_last_error();
            if (error != NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_TOKEN &&
                error != NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_TOKEN_EXPIRED) {
                abort();
            }
            return 0;
        }
        nvx_byte_buf body;
        nvx_byte_buf_init(&body, allocator, 0);
        if (nvx_login_token_get_body(allocator, token, &body) != 0) {
            abort();
        }
        nvx_byte_buf_clean_up_secure(&body);
        nvx_login_token_destroy(token);
        return 0;
    }
    nvx_login_refresh *refresh = nvx_login_refresh_new_from_json_document(allocator, text);
    if (refresh == nullptr) {
        if (nvx_last_error() != NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_REFRESH_TOKEN) {
            abort();
        }
        return 0;
    }
    if (nvx_login_refresh_get_refresh_token(refresh).ptr == nullptr) {
        abort();
    }
    nvx_login_refresh_destroy(refresh);
    return 0;
}
