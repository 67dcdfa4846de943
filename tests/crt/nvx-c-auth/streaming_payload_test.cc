/* The payload lines of chunk, event and trailing-header signatures. */

#include "auth_test_support.h"

#include <nvx/auth/private/nvx_signing.h>
#include <nvx/common/array_list.h>
#include <nvx/common/error.h>
#include <nvx/common/string.h>
#include <nvx/io/stream.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Test files are compiled several to a unit: this file's names stay its own.
namespace streaming_payload_test {

namespace {

using auth_test::CapturingLogger;
using auth_test::Cur;

nvx_allocator *Alloc() {
    return nvx_default_allocator();
}

/* A chunk, event or trailer as its caller would present it. */
class StreamingSignable {
  public:
    StreamingSignable(std::optional<std::string> previous, std::string payload, std::vector<std::pair<std::string, std::string>> trailers)
        : previous_(std::move(previous)), payload_(std::move(payload)), trailers_(std::move(trailers)) {
        nvx_array_list_init_dynamic(&list_, Alloc(), 4, sizeof(nvx_signable_property_list_pair));
        for (const auto &trailer : trailers_) {
            nvx_signable_property_list_pair pair = {Cur(trailer.first), Cur(trailer.second)};
            nvx_array_list_push_back(&list_, &pair);
        }
        stream_ = nvx_input_stream_new_from_cursor(Alloc(), Cur(payload_));
        signable_.allocator = Alloc();
        signable_.impl = this;
        signable_.vtable = &s_vtable;
    }
    ~StreamingSignable() {
        nvx_input_stream_release(stream_);
        nvx_array_list_clean_up(&list_);
    }
    const nvx_signable *get() const { return &signable_; }

  private:
    static StreamingSignable *Self(const nvx_signable *signable) { return static_cast<StreamingSignable *>(signable->impl); }
    static int GetProperty(const nvx_signable *signable, const nvx_string *name, nvx_byte_cursor *out) {
        StreamingSignable *self = Self(signable);
        if (nvx_string_eq(name, g_nvx_previous_signature_property_name) && self->previous_) {
            *out = Cur(*self->previous_);
            return NVX_OP_SUCCESS;
        }
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    static int GetPropertyList(const nvx_signable *signable, const nvx_string *name, nvx_array_list **out) {
        if (nvx_string_eq(name, g_nvx_http_headers_property_list_name)) {
            *out = &Self(signable)->list_;
            return NVX_OP_SUCCESS;
        }
        return nvx_raise_error(NVX_ERROR_UNSUPPORTED_OPERATION);
    }
    static int GetPayloadStream(const nvx_signable *signable, nvx_input_stream **out) {
        *out = Self(signable)->stream_;
        return NVX_OP_SUCCESS;
    }
    static void Destroy(nvx_signable *) {}

    static nvx_signable_vtable s_vtable;
    std::optional<std::string> previous_;
    std::string payload_;
    std::vector<std::pair<std::string, std::string>> trailers_;
    nvx_array_list list_{};
    nvx_input_stream *stream_ = nullptr;
    nvx_signable signable_{};
};

nvx_signable_vtable StreamingSignable::s_vtable = {GetProperty, GetPropertyList, GetPayloadStream, Destroy};

struct PayloadCase {
    const char *label;
    nvx_signature_type type;
    std::string payload;
    std::vector<std::pair<std::string, std::string>> trailers;
    std::string expected;
};

TEST(StreamingPayloads, ChunkEventAndTrailerLines) {
    std::string chunk;
    for (int i = 0; i < 500; ++i) {
        chunk += "chunk-data";
    }
    const PayloadCase cases[] = {
        {"chunk", NVX_ST_HTTP_REQUEST_CHUNK, chunk, {},
         "abc\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
         "82cbd25c9632027c998352d2dbcbf400beaf0b20208cc94c99906dfc8154a01a"},
        {"event", NVX_ST_HTTP_REQUEST_EVENT, "event-payload", {},
         "abc\n8ec1b7f258ccfdd0d216c0233077484bcdd8a0091d7d981cb229d088a1dac92b\n"
         "f484a64a69d92ecf6c00aa2a387a7cdcee3bcf3c5944659d1fd381f4c40852f3"},
        {"trailing headers", NVX_ST_HTTP_REQUEST_TRAILING_HEADERS, "", {{"X-Checksum", " abc "}, {"x-other", "1"}},
         "abc\nbb049b9402a291698719592e5b2111a8d74107de42ad5f135cbf65b54b0beb5d"},
    };
    nvx_credentials *credentials = nvx_credentials_new(Alloc(), Cur("AK"), Cur("SK"), Cur("TOK"), UINT64_MAX);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        StreamingSignable signable("**abc**", c.payload, c.trailers);
        nvx_signing_config_nvx config = {};
        config.config_type = NVX_SIGNING_CONFIG_NVX;
        config.signature_type = c.type;
        config.region = Cur("us-east-1");
        config.service = Cur("ombrel");
        nvx_date_time_init_epoch_millis(&config.date, 1709251199000ULL);
        config.credentials = credentials;
        nvx_signing_state_nvx *state = nvx_signing_state_new(Alloc(), &config, signable.get(), nullptr, nullptr);
        ASSERT_NE(nullptr, state);
        ASSERT_EQ(0, nvx_signing_build_canonical_request(state)) << nvx_error_name(nvx_last_error());
        EXPECT_EQ(c.expected, std::string(reinterpret_cast<char *>(state->string_to_sign_payload.buffer),
                                          state->string_to_sign_payload.len));
        /* The signer adds nothing to the result for streamed pieces. */
        nvx_array_list *added = nullptr;
        nvx_signing_result_get_property_list(&state->result, g_nvx_http_headers_property_list_name, &added);
        EXPECT_EQ(nullptr, added);
        nvx_signing_state_destroy(state);
    }
    nvx_credentials_release(credentials);
}

TEST(StreamingPayloads, MissingPreviousSignature) {
    const std::pair<nvx_signature_type, const char *> cases[] = {
        {NVX_ST_HTTP_REQUEST_CHUNK, "(id=%p) Chunk signable missing previous signature property"},
        {NVX_ST_HTTP_REQUEST_EVENT, "(id=%p) Event signable missing previous signature property"},
        {NVX_ST_HTTP_REQUEST_TRAILING_HEADERS, "(id=%p) trailing_headers signable missing previous signature property"},
    };
    nvx_credentials *credentials = nvx_credentials_new(Alloc(), Cur("AK"), Cur("SK"), Cur(""), UINT64_MAX);
    for (const auto &c : cases) {
        StreamingSignable signable(std::nullopt, "x", {});
        nvx_signing_config_nvx config = {};
        config.config_type = NVX_SIGNING_CONFIG_NVX;
        config.signature_type = c.first;
        config.region = Cur("r");
        config.service = Cur("s");
        config.credentials = credentials;
        nvx_signing_state_nvx *state = nvx_signing_state_new(Alloc(), &config, signable.get(), nullptr, nullptr);
        CapturingLogger logger;
        EXPECT_EQ(-1, nvx_signing_build_canonical_request(state));
        EXPECT_EQ(NVX_AUTH_SIGNING_MISSING_PREVIOUS_SIGNATURE, nvx_last_error());
        char expected[160];
        snprintf(expected, sizeof(expected), c.second, static_cast<const void *>(signable.get()));
        EXPECT_TRUE(logger.Contains(expected)) << expected;
        nvx_signing_state_destroy(state);
    }
    nvx_credentials_release(credentials);
}

}  // namespace

}  // namespace streaming_payload_test
