// Signing a request with each of its allocations failing in turn: every run either reports an error once
// or produces exactly the signature that a run with memory to spare produces, and gives back all it took.
#include "auth_test_support.h"

#include "../../support/FailingAllocator.h"

#include <nvx/auth/signable.h>
#include <nvx/auth/signing.h>
#include <nvx/auth/signing_result.h>
#include <nvx/common/string.h>
#include <nvx/http/request_response.h>

#include <string>

using nvx_test::FailingAllocator;

namespace {

// What one run of Sign came to. The error starts at -1, which is neither success nor a value the
// callback has stored, so a run that never got an answer cannot pass for a good one.
struct Outcome {
    bool started = false;
    int calls = 0;
    int error = -1;
    std::string signature;
};

// Runs when signing ends, well or badly. The result may be null after a failure, so it is tested
// before the property is read. The bytes are copied into the outcome, which therefore needs
// nothing from the result afterwards.
void OnSigned(nvx_signing_result *result, int error_code, void *user_data) {
    auto *out = static_cast<Outcome *>(user_data);
    ++out->calls;
    out->error = error_code;
    nvx_string *signature = nullptr;
    if (result && nvx_signing_result_get_property(result, g_nvx_signature_property_name, &signature) == 0 &&
        signature) {
        out->signature.assign(nvx_string_c_str(signature), signature->len);
    }
}

/* Everything the signing takes, from the request to the result, comes from allocator. */
Outcome Sign(nvx_allocator *allocator) {
    Outcome out;
    nvx_credentials *keys = nvx_credentials_new(allocator, nvx_byte_cursor_from_c_str("AKIDEXAMPLE"),
                                                nvx_byte_cursor_from_c_str("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"),
                                                nvx_byte_cursor_from_c_str("session-token"), UINT64_MAX);
    nvx_http_message *request = nvx_http_message_new_request(allocator);
    nvx_signable *signable = nullptr;
    // The chain stops at the first step that fails. No later call then runs on a half-built
    // request, and the error read in the last branch comes from the step that failed.
    bool built = keys && request &&
                 nvx_http_message_set_request_method(request, nvx_byte_cursor_from_c_str("POST")) == 0 &&
                 nvx_http_message_set_request_path(request, nvx_byte_cursor_from_c_str("/query?b=2&a=1")) == 0 &&
                 nvx_http_message_add_header(request, {nvx_byte_cursor_from_c_str("Host"),
                                                       nvx_byte_cursor_from_c_str("query.example"),
                                                       NVX_HTTP_HEADER_COMPRESSION_USE_CACHE}) == 0 &&
                 nvx_http_message_add_header(request, {nvx_byte_cursor_from_c_str("X-Target"),
                                                       nvx_byte_cursor_from_c_str("Service.StartQuery"),
                                                       NVX_HTTP_HEADER_COMPRESSION_USE_CACHE}) == 0;
    if (built) {
        signable = nvx_signable_new_http_request(allocator, request);
    }
    if (signable) {
        nvx_signing_config_nvx config = {};
        config.config_type = NVX_SIGNING_CONFIG_NVX;
        config.algorithm = NVX_SIGNING_ALGORITHM_V4;
        config.signature_type = NVX_ST_HTTP_REQUEST_HEADERS;
        config.region = nvx_byte_cursor_from_c_str("us-east-1");
        config.service = nvx_byte_cursor_from_c_str("query");
        nvx_date_time_init_epoch_millis(&config.date, 1700000000000ULL);
        config.signed_body_value = nvx_byte_cursor_from_c_str("UNSIGNED-PAYLOAD");
        config.credentials = keys;
        // Clears what earlier calls left behind, so an error read after a refused start belongs to
        // the signing call itself.
        nvx_reset_error();
        out.started = nvx_sign_request_nvx(allocator, signable, &config, OnSigned, &out) == 0;
        if (!out.started) {
            out.error = nvx_last_error();
        }
    } else {
        out.error = nvx_last_error();
    }
    // Reached on every path, so any of these three may still be null. The signable goes first
    // because it was made from the request.
    nvx_signable_destroy(signable);
    nvx_http_message_release(request);
    nvx_credentials_release(keys);
    return out;
}

TEST(OutOfMemory, SigningEitherFailsOnceOrGivesTheSameSignature) {
    const Outcome reference = Sign(nvx_default_allocator());
    ASSERT_TRUE(reference.started);
    ASSERT_EQ(reference.calls, 1);
    ASSERT_EQ(reference.error, 0);
    ASSERT_EQ(reference.signature.size(), 64u);

    FailingAllocator failing;
    // Fails allocation n and lets the others through. If a run made 40 allocations, n = 1 to 40
    // would each lose one, and n = 41 would meet no failure and end the loop. The bound of 5000
    // stops a run that keeps failing.
    for (size_t n = 1;; ++n) {
        ASSERT_LT(n, 5000u) << "signing never finished";
        failing.Arm(n, /*keepFailing=*/false);
        const Outcome out = Sign(failing.get());
        // Taken before Disarm, so that the count belongs to the run just made.
        const size_t failures = failing.failures.load();
        failing.Disarm();
        ASSERT_EQ(failing.live.load(), 0) << "leak with allocation " << n << " failing";
        /* A started signing reports exactly once (here before the call returned: the keys are at hand). */
        EXPECT_EQ(out.calls, out.started ? 1 : 0) << n;
        // A failed allocation need not fail the signing, but a run that claims success must match
        // the reference byte for byte.
        if (out.started && out.error == 0) {
            EXPECT_EQ(out.signature, reference.signature) << "a wrong signature with allocation " << n << " failing";
        } else {
            EXPECT_NE(out.error, 0) << n;
        }
        // No failure means n has passed the last allocation, so this run had all its memory and
        // must succeed.
        if (failures == 0) {
            EXPECT_EQ(out.error, 0);
            break;
        }
    }
}

}  // namespace
