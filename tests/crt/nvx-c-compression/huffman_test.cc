#include <nvx/common/allocator.h>
#include <nvx/common/error.h>
#include <nvx/compression/huffman.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

class CompressionEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { nvx_compression_library_init(nvx_default_allocator()); }
    void TearDown() override { nvx_compression_library_clean_up(); }
};
const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new CompressionEnvironment);

std::vector<uint8_t> FromHex(const std::string &hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

nvx_byte_cursor Cursor(const std::string &text) {
    return nvx_byte_cursor_from_array(text.data(), text.size());
}

nvx_byte_cursor Cursor(const std::vector<uint8_t> &bytes) {
    return nvx_byte_cursor_from_array(bytes.data(), bytes.size());
}

/* Encodes with a fresh encoder into an output of exactly the given capacity. */
int Encode(nvx_huffman_encoder *encoder, nvx_byte_cursor *input, std::vector<uint8_t> *out, size_t capacity) {
    std::vector<uint8_t> storage(capacity + 1);
    nvx_byte_buf buf = nvx_byte_buf_from_empty_array(storage.data(), capacity);
    int result = nvx_huffman_encode(encoder, input, &buf);
    out->insert(out->end(), storage.begin(), storage.begin() + static_cast<long>(buf.len));
    return result;
}

std::string Decode(const std::vector<uint8_t> &encoded, std::vector<size_t> splits = {}) {
    nvx_huffman_decoder decoder;
    nvx_huffman_decoder_init(&decoder, hpack_get_coder());
    nvx_huffman_decoder_allow_growth(&decoder, true);
    nvx_byte_buf out;
    nvx_byte_buf_init(&out, nvx_default_allocator(), 0);
    splits.push_back(encoded.size());
    size_t start = 0;
    for (size_t end : splits) {
        nvx_byte_cursor piece = nvx_byte_cursor_from_array(encoded.data() + start, end - start);
        EXPECT_EQ(0, nvx_huffman_decode(&decoder, &piece, &out));
        EXPECT_EQ(0u, piece.len);
        start = end;
    }
    /* What is left at the end is padding: fewer than 8 bits, all ones. */
    EXPECT_LT(decoder.num_bits, 8);
    std::string text(reinterpret_cast<const char *>(out.buffer), out.len);
    nvx_byte_buf_clean_up(&out);
    return text;
}

struct Vector {
    const char *text;
    const char *hex;
};

/* The Huffman-coded strings of the HPACK standard's request and response examples (C.4, C.6). */
const Vector kVectors[] = {
    {"www.example.com", "f1e3c2e5f23a6ba0ab90f4ff"},
    {"no-cache", "a8eb10649cbf"},
    {"custom-key", "25a849e95ba97d7f"},
    {"custom-value", "25a849e95bb8e8b4bf"},
    {"302", "6402"},
    {"307", "640eff"},
    {"private", "aec3771a4b"},
    {"Mon, 21 Oct 2013 20:13:21 GMT", "d07abe941054d444a8200595040b8166e082a62d1bff"},
    {"Mon, 21 Oct 2013 20:13:22 GMT", "d07abe941054d444a8200595040b8166e084a62d1bff"},
    {"https://www.example.com", "9d29ad171863c78f0b97c8e9ae82ae43d3"},
    {"gzip", "9bd9ab"},
    {"foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1",
     "94e7821dd7f2e6c7b335dfdfcd5b3960d5af27087f3672c1ab270fb5291f9587316065c003ed4ee5b1063d5007"},
    {"a", "1f"},
};

TEST(Huffman, PublishedVectorsBothWays) {
    for (const Vector &v : kVectors) {
        SCOPED_TRACE(v.text);
        std::vector<uint8_t> expected = FromHex(v.hex);
        nvx_huffman_encoder encoder;
        nvx_huffman_encoder_init(&encoder, hpack_get_coder());
        EXPECT_EQ(expected.size(), nvx_huffman_get_encoded_length(&encoder, Cursor(std::string(v.text))));

        std::string text = v.text;
        nvx_byte_cursor input = Cursor(text);
        std::vector<uint8_t> encoded;
        ASSERT_EQ(0, Encode(&encoder, &input, &encoded, expected.size()));
        EXPECT_EQ(expected, encoded);
        EXPECT_EQ(0u, input.len);

        EXPECT_EQ(text, Decode(expected));
        /* Every split point decodes alike. */
        for (size_t split = 0; split <= expected.size(); ++split) {
            EXPECT_EQ(text, Decode(expected, {split}));
        }
    }
}

TEST(Huffman, EmptyTextHasNoBytes) {
    nvx_huffman_encoder encoder;
    nvx_huffman_encoder_init(&encoder, hpack_get_coder());
    EXPECT_EQ(0u, nvx_huffman_get_encoded_length(&encoder, nvx_byte_cursor_from_array(nullptr, 0)));
    nvx_byte_cursor input = nvx_byte_cursor_from_array(nullptr, 0);
    std::vector<uint8_t> encoded;
    EXPECT_EQ(0, Encode(&encoder, &input, &encoded, 0));
    EXPECT_TRUE(encoded.empty());
    EXPECT_EQ("", Decode({}));
}

TEST(Huffman, ShortOutputFailsThenContinuesWithTheSameBytes) {
    for (const Vector &v : kVectors) {
        SCOPED_TRACE(v.text);
        std::vector<uint8_t> expected = FromHex(v.hex);
        for (size_t first_room = 0; first_room < expected.size(); ++first_room) {
            nvx_huffman_encoder encoder;
            nvx_huffman_encoder_init(&encoder, hpack_get_coder());
            std::string text = v.text;
            nvx_byte_cursor input = Cursor(text);
            std::vector<uint8_t> encoded;
            ASSERT_EQ(-1, Encode(&encoder, &input, &encoded, first_room));
            EXPECT_EQ(NVX_ERROR_SHORT_BUFFER, nvx_last_error());
            EXPECT_EQ(4, nvx_last_error());
            ASSERT_EQ(0, Encode(&encoder, &input, &encoded, expected.size()));
            EXPECT_EQ(expected, encoded);
        }
    }
}

TEST(Huffman, OneByteAtATimeOutput) {
    std::string text = "Mon, 21 Oct 2013 20:13:21 GMT";
    nvx_huffman_encoder encoder;
    nvx_huffman_encoder_init(&encoder, hpack_get_coder());
    nvx_byte_cursor input = Cursor(text);
    std::vector<uint8_t> encoded;
    int result = -1;
    for (int calls = 0; calls < 100 && result != 0; ++calls) {
        result = Encode(&encoder, &input, &encoded, 1);
    }
    EXPECT_EQ(0, result);
    EXPECT_EQ(FromHex("d07abe941054d444a8200595040b8166e082a62d1bff"), encoded);
}

TEST(Huffman, EndOfStringCodeAndLeftoverBits) {
    nvx_huffman_decoder decoder;
    nvx_huffman_decoder_init(&decoder, hpack_get_coder());
    nvx_huffman_decoder_allow_growth(&decoder, true);
    nvx_byte_buf out;
    nvx_byte_buf_init(&out, nvx_default_allocator(), 4);

    /* 30 ones followed by two more bits: the end-of-string code inside a string. */
    std::vector<uint8_t> four = {0xFF, 0xFF, 0xFF, 0xFF};
    nvx_byte_cursor in = Cursor(four);
    EXPECT_EQ(-1, nvx_huffman_decode(&decoder, &in, &out));
    EXPECT_EQ(NVX_ERROR_COMPRESSION_UNKNOWN_SYMBOL, nvx_last_error());
    EXPECT_EQ(0x0C00, nvx_last_error());
    EXPECT_STREQ(
        "nvx-c-compression: NVX_ERROR_COMPRESSION_UNKNOWN_SYMBOL, Compression encountered an unknown symbol.",
        nvx_error_debug_str(0x0C00));

    /* The same ones at the very end of the input are left for the caller. */
    nvx_huffman_decoder_reset(&decoder);
    std::vector<uint8_t> three = {0xFF, 0xFF, 0xFF};
    in = Cursor(three);
    EXPECT_EQ(0, nvx_huffman_decode(&decoder, &in, &out));
    EXPECT_EQ(0u, out.len);
    EXPECT_EQ(24, decoder.num_bits);
    nvx_byte_buf_clean_up(&out);
}

TEST(Huffman, OutputGrowth) {
    std::vector<uint8_t> encoded = FromHex("f1e3c2e5f23a6ba0ab90f4ff");
    struct Case {
        size_t capacity;
        bool growth;
        int result;
    } cases[] = {{0, true, 0}, {1, true, 0}, {1, false, -1}, {15, false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.capacity);
        nvx_huffman_decoder decoder;
        nvx_huffman_decoder_init(&decoder, hpack_get_coder());
        nvx_huffman_decoder_allow_growth(&decoder, c.growth);
        nvx_byte_buf out;
        ASSERT_EQ(0, nvx_byte_buf_init(&out, nvx_default_allocator(), c.capacity));
        nvx_byte_cursor in = Cursor(encoded);
        EXPECT_EQ(c.result, nvx_huffman_decode(&decoder, &in, &out));
        if (c.result == 0) {
            EXPECT_EQ("www.example.com", std::string(reinterpret_cast<char *>(out.buffer), out.len));
        } else {
            EXPECT_EQ(NVX_ERROR_SHORT_BUFFER, nvx_last_error());
        }
        nvx_byte_buf_clean_up(&out);
    }
}

TEST(Huffman, EveryByteRoundTrips) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> text(rng() % 300);
        for (auto &b : text) {
            b = static_cast<uint8_t>(round == 0 ? (&b - text.data()) : rng());
        }
        if (round == 0) {
            text.resize(256);
            for (size_t i = 0; i < 256; ++i) text[i] = static_cast<uint8_t>(i);
        }
        nvx_huffman_encoder encoder;
        nvx_huffman_encoder_init(&encoder, hpack_get_coder());
        size_t length = nvx_huffman_get_encoded_length(&encoder, Cursor(text));
        nvx_byte_cursor input = Cursor(text);
        std::vector<uint8_t> encoded;
        ASSERT_EQ(0, Encode(&encoder, &input, &encoded, length));
        ASSERT_EQ(length, encoded.size());
        size_t split = encoded.empty() ? 0 : rng() % encoded.size();
        EXPECT_EQ(std::string(text.begin(), text.end()), Decode(encoded, {split}));
    }
}

}  // namespace
