// libFuzzer target of the credential-document reader: any text, read with the member names and rules of one of the
// four network sources (chosen by the first byte), is either refused with the parser error or gives credentials
// with a non-empty access key and secret.

#include <nvx/auth/auth.h>
#include <nvx/auth/credentials.h>
#include <nvx/auth/private/credentials_utils.h>
#include <nvx/common/allocator.h>
#include <nvx/common/error.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

nvx_credentials_json_parse_options OptionsFor(uint8_t choice) {
    nvx_credentials_json_parse_options options{};
    switch (choice % 4) {
        case 0: /* container endpoint */
            options = {"AccessKeyId", "SecretAccessKey", "Token", "Expiration", "AccountId", nullptr,
                       NVX_CREDENTIALS_EXPIRATION_FORMAT_ISO_8601_TEXT, false, true};
            break;
        case 1: /* instance metadata */
            options = {"AccessKeyId", "SecretAccessKey", "Token", "Expiration", nullptr, nullptr,
                       NVX_CREDENTIALS_EXPIRATION_FORMAT_ISO_8601_TEXT, true, true};
            break;
        case 2: /* X.509 endpoint */
            options = {"accessKeyId", "secretAccessKey", "sessionToken", "expiration", nullptr, "credentials",
                       NVX_CREDENTIALS_EXPIRATION_FORMAT_ISO_8601_TEXT, true, false};
            break;
        default: /* identity pool, with milliseconds for the third format */
            options = {"AccessKeyId", "SecretKey", "SessionToken", "Expiration", nullptr, "Credentials",
                       (choice & 4) ? NVX_CREDENTIALS_EXPIRATION_FORMAT_EPOCH_MILLISECONDS
                                    : NVX_CREDENTIALS_EXPIRATION_FORMAT_EPOCH_SECONDS,
                       true, true};
            break;
    }
    return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialised = [] {
        nvx_auth_library_init(nvx_default_allocator());
        return true;
    }();
    (void)initialised;
    if (size == 0) {
        return 0;
    }
    nvx_credentials_json_parse_options options = OptionsFor(data[0]);
    nvx_reset_error();
    nvx_credentials *credentials = nvx_parse_credentials_from_json_document(
        nvx_default_allocator(), nvx_byte_cursor_from_array(data + 1, size - 1), &options);
    if (credentials == nullptr) {
        if (nvx_last_error() != NVX_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE) {
            abort();
        }
        return 0;
    }
    if (nvx_credentials_get_access_key_id(credentials).len == 0 ||
        nvx_credentials_get_secret_access_key(credentials).len == 0) {
        abort();
    }
    nvx_credentials_release(credentials);
    return 0;
}
