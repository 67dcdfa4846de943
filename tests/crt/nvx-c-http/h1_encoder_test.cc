/*
 * Encodes HTTP/1.1 requests and responses into output buffers of many sizes and compares the bytes
 * and error codes with exact expectations. Helpers build a message, prepare an encoder message
 * from it and pump that through a new encoder until it finishes, fails or waits for input;
 * encoding the same message again requires rewinding its body stream first. Body bytes come from a
 * stream, from a list of queued chunks or from a list of manual data writes, and the two lists
 * report through completion callbacks into a log. One test has a Python script parse random
 * responses as an independent check.
 */
#include "http_test_util.h"

#include <nvx/http/private/h1_encoder.h>
#include <nvx/io/stream.h>

#include <random>
#include <sstream>

namespace {

using http_test::Cur;
using http_test::Str;
using List = std::vector<std::pair<std::string, std::string>>;

/* A request or response with an optional body over a string that the test keeps alive. */
struct Outgoing {
    nvx_http_message *message = nullptr;
    std::string body;
    // Borrowed: SetBody gives up its own reference, so this pointer stays usable through the one
    // the message holds. Null means there is no body to rewind.
    nvx_input_stream *stream = nullptr;

    // The message goes first; body is destroyed after this destructor has run, so the stream's
    // bytes outlive the message's reference to the stream.
    ~Outgoing() { nvx_http_message_release(message); }

    void SetBody(const std::string &bytes) {
        // The stream reads from this member, not from the caller's string, which may be a
        // temporary. A second call overwrites the storage under the previous stream, so nothing
        // may read that stream until the message has been given the new one.
        body = bytes;
        stream = nvx_input_stream_new_from_cursor(nvx_default_allocator(), Cur(body));
        nvx_http_message_set_body_stream(message, stream);
        nvx_input_stream_release(stream);
    }
};

// A null method or path leaves that field unset, which is how the missing-method and missing-path
// cases are made. The result is held by pointer because a body stream points into the object's own
// string and the destructor releases the message: a copied or moved Outgoing would break both.
std::unique_ptr<Outgoing> Request(const char *method, const char *path, const List &headers) {
    auto out = std::make_unique<Outgoing>();
    out->message = nvx_http_message_new_request(nvx_default_allocator());
    if (method) nvx_http_message_set_request_method(out->message, Cur(method));
    if (path) nvx_http_message_set_request_path(out->message, Cur(path));
    // Headers are added one by one in list order, so a list may repeat a name, as the case with
    // two lengths does.
    for (const auto &h : headers) {
        nvx_http_message_add_header(out->message, {Cur(h.first), Cur(h.second), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE});
    }
    return out;
}

// Sets a status in every case; a test that needs a response without one has to build its Outgoing
// by hand.
std::unique_ptr<Outgoing> Response(int status, const List &headers) {
    auto out = std::make_unique<Outgoing>();
    out->message = nvx_http_message_new_response(nvx_default_allocator());
    nvx_http_message_set_response_status(out->message, status);
    for (const auto &h : headers) {
        nvx_http_message_add_header(out->message, {Cur(h.first), Cur(h.second), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE});
    }
    return out;
}

/* Runs a prepared message through an encoder with output buffers of one size; the bytes, or the error. */
struct Result {
    // 0 stands for success. After a failure, bytes still holds what earlier calls had written.
    int error = 0;
    std::string bytes;
};

// Returns when the message is complete, when a call fails, or when the encoder waits for chunks or
// writes that nobody will add during this loop. In the waiting case error stays 0 and bytes ends
// early, so callers notice it by comparing bytes. max_calls bounds the loop.
Result EncodeAll(nvx_h1_encoder_message *message, size_t out_size, int max_calls = 100000) {
    nvx_h1_encoder encoder;
    nvx_h1_encoder_init(&encoder, nvx_default_allocator());
    Result result;
    EXPECT_EQ(0, nvx_h1_encoder_start_message(&encoder, message, nullptr));
    std::vector<uint8_t> storage(out_size);
    for (int call = 0; call < max_calls && nvx_h1_encoder_is_message_in_progress(&encoder); ++call) {
        // The same storage is wrapped as an empty buffer for each call, so out.len counts this
        // call's bytes alone and they can be appended from the start of storage.
        nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage.data(), out_size);
        if (nvx_h1_encoder_process(&encoder, &out)) {
            // Read at once, before the clean-up below has a chance to replace the last error.
            result.error = nvx_last_error();
            break;
        }
        result.bytes.append(reinterpret_cast<char *>(storage.data()), out.len);
        // No output from an empty buffer, while the encoder neither finished nor waits, would
        // repeat for ever; it is reported as a failure here instead of running through all the
        // calls.
        if (out.len == 0 && nvx_h1_encoder_is_message_in_progress(&encoder) &&
            !nvx_h1_encoder_is_waiting_for_chunks(&encoder) && !nvx_h1_encoder_is_waiting_for_data_writes(&encoder)) {
            ADD_FAILURE() << "no progress";
            break;
        }
        if (nvx_h1_encoder_is_waiting_for_chunks(&encoder) || nvx_h1_encoder_is_waiting_for_data_writes(&encoder)) {
            break;
        }
    }
    nvx_h1_encoder_clean_up(&encoder);
    return result;
}

/* Prepares the request afresh and encodes it with each output size; every size must give the same result. */
Result EncodeRequest(Outgoing *request, std::vector<size_t> sizes, bool manual = false) {
    Result first;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // The round before has read the stream to its end, so each size has to start from offset 0
        // again.
        if (request->stream) {
            nvx_input_stream_seek(request->stream, 0, NVX_SSB_BEGIN);
        }
        // Both lists are made anew for each round and stay empty, so a body can come from the
        // message's stream alone.
        nvx_linked_list chunks;
        nvx_linked_list writes;
        nvx_linked_list_init(&chunks);
        nvx_linked_list_init(&writes);
        nvx_h1_encoder_message message;
        if (nvx_h1_encoder_message_init_from_request(
                &message, nvx_default_allocator(), request->message, &chunks, &writes, manual)) {
            first.error = nvx_last_error();
            // A failed init must leave the struct all zero, which is why this path returns without
            // cleaning it up.
            EXPECT_TRUE(nvx_is_mem_zeroed(&message, sizeof(message)));
            return first;
        }
        Result result = EncodeAll(&message, sizes[i]);
        nvx_h1_encoder_message_clean_up(&message);
        // The first size sets the reference; later sizes are compared with it, so the caller has
        // one result to check.
        if (i == 0) {
            first = result;
        } else {
            EXPECT_EQ(first.error, result.error) << "size " << sizes[i];
            if (first.error == 0) {
                /* What went out before a failure depends on the buffer sizes; a success must not. */
                EXPECT_EQ(first.bytes, result.bytes) << "size " << sizes[i];
            }
        }
    }
    return first;
}

// Both ends are included: Sizes(1, 60) yields 61 entries, 1 to 60 and then 16384.
std::vector<size_t> Sizes(size_t from, size_t to) {
    std::vector<size_t> sizes;
    for (size_t s = from; s <= to; ++s) sizes.push_back(s);
    // One large buffer adds the case where the small messages used here fit into a single call.
    sizes.push_back(16384);
    return sizes;
}

// The expected head has 39 bytes: 21 for the request line, 9 for Host, 7 for X-E and 2 for the
// blank line. Sizes 1 to 38 therefore split it, size 1 at every byte, and larger ones take it
// whole. An empty value still keeps its colon and space.
TEST(H1Encoder, RequestHeadIsExact) {
    auto request = Request("GET", "/p?x=1", {{"Host", "h"}, {"X-E", ""}});
    Result result = EncodeRequest(request.get(), Sizes(1, 60));
    EXPECT_EQ(0, result.error);
    EXPECT_EQ("GET /p?x=1 HTTP/1.1\r\nHost: h\r\nX-E: \r\n\r\n", result.bytes);
}

TEST(H1Encoder, BodiesWithContentLengthOrSelfMadeChunks) {
    auto sized = Request("PUT", "/o", {{"Content-Length", "5"}});
    sized->SetBody("hello");
    Result result = EncodeRequest(sized.get(), Sizes(1, 60));
    EXPECT_EQ(0, result.error);
    EXPECT_EQ("PUT /o HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", result.bytes);

    auto chunked = Request("POST", "/c", {{"Transfer-Encoding", "gzip, chunked"}});
    chunked->SetBody("hello");
    // Sizes start at 128 because the encoder refuses to build a chunk in an empty buffer smaller
    // than that. With the 54-byte head, sizes up to 181 leave less than 128 bytes, so the chunk
    // moves to the next buffer; from 182 on, both share one. The bytes must be equal either way.
    result = EncodeRequest(chunked.get(), Sizes(128, 200));
    EXPECT_EQ(0, result.error);
    EXPECT_EQ("POST /c HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n00000005\r\nhello\r\n0\r\n\r\n", result.bytes);

    /* A larger body is cut into chunks that fill each output buffer. */
    std::string big(1000, 'z');
    chunked->SetBody(big);
    // One size is used because chunk boundaries follow the buffer size: a second size would cut
    // the body differently and fail the byte comparison in EncodeRequest.
    result = EncodeRequest(chunked.get(), {200});
    EXPECT_EQ(0, result.error);
    std::string head = "POST /c HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n";
    // An assertion, since the offsets used below make sense only if the output starts with the
    // head.
    ASSERT_EQ(0u, result.bytes.find(head));
    /* The 54-byte head leaves 146 bytes: a chunk of 134 behind its 10-byte size line, then CRLF. */
    EXPECT_EQ("00000086\r\n", result.bytes.substr(head.size(), 10));
    EXPECT_EQ("0\r\n\r\n", result.bytes.substr(result.bytes.size() - 5));
}

// Three bytes are too few for the declared 5 and six are too many; both must end in the same error
// for every buffer size.
TEST(H1Encoder, BodyLengthMustMatchTheDeclaredLength) {
    for (const char *body : {"abc", "abcdef"}) {
        SCOPED_TRACE(body);
        auto request = Request("PUT", "/", {{"Content-Length", "5"}});
        request->SetBody(body);
        Result result = EncodeRequest(request.get(), Sizes(1, 40));
        EXPECT_EQ(NVX_ERROR_HTTP_OUTGOING_STREAM_LENGTH_INCORRECT, result.error);
        // Pins the numeric value as well, so that renumbering the constant is noticed even though
        // the line above would still pass.
        EXPECT_EQ(2063, result.error);
    }
}

// Each case fails while the encoder message is being prepared, so no encoder starts and bytes
// stays empty. The expected codes are written as numbers, which fixes their values too.
TEST(H1Encoder, InvalidMessagesAreRefusedBeforeSending) {
    struct Case {
        const char *name;
        std::unique_ptr<Outgoing> request;
        int error;
    };
    // Filled by push_back because Case holds a unique_ptr: the elements of a braced initializer
    // list can only be copied, and this type can't be.
    std::vector<Case> cases;
    cases.push_back({"chunked, gzip", Request("GET", "/", {{"Transfer-Encoding", "chunked, gzip"}}), 2052});
    cases.push_back({"gzip alone", Request("GET", "/", {{"Transfer-Encoding", "gzip"}}), 2052});
    // The coding name is compared exactly here: "chunked" in lower case at the end is accepted
    // elsewhere in these tests, this spelling is not.
    cases.push_back({"Chunked in capitals", Request("GET", "/", {{"Transfer-Encoding", "Chunked"}}), 2052});
    cases.push_back({"blank coding", Request("GET", "/", {{"Transfer-Encoding", "gzip,,chunked"}}), 2052});
    cases.push_back({"empty coding", Request("GET", "/", {{"Transfer-Encoding", ""}}), 2052});
    // Equal values don't help: a second length header is refused even though both say 0. The
    // lower-case spelling shows that names are matched without regard to case.
    cases.push_back({"two lengths", Request("GET", "/", {{"Content-Length", "0"}, {"content-length", "0"}}), 2050});
    cases.push_back({"length and chunked", Request("GET", "/", {{"Content-Length", "0"}, {"Transfer-Encoding", "chunked"}}), 2050});
    // The value has to be plain digits; a sign is refused, not skipped.
    cases.push_back({"bad length", Request("GET", "/", {{"Content-Length", "+5"}}), 2052});
    cases.push_back({"header injection", Request("GET", "/", {{"A", "a\r\nX: 1"}}), 2052});
    // The length 3 is given because a string built from the bare literal would stop at the NUL and
    // test the harmless value "a".
    cases.push_back({"NUL value", Request("GET", "/", {{"A", std::string("a\0b", 3)}}), 2052});
    cases.push_back({"bad name", Request("GET", "/", {{"A B", "v"}}), 2051});
    cases.push_back({"path with space", Request("GET", "/a b", {}), 2054});
    cases.push_back({"path with CRLF", Request("GET", "/a\r\nX: y", {}), 2054});
    cases.push_back({"no path", Request("GET", nullptr, {}), 2054});
    cases.push_back({"no method", Request(nullptr, "/", {}), 2053});
    cases.push_back({"bad method", Request("G T", "/", {}), 2053});
    // A length above 0 promises bytes, and this request has no body stream to supply them.
    cases.push_back({"length without body", Request("PUT", "/", {{"Content-Length", "3"}}), 2056});
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        Result result = EncodeRequest(c.request.get(), {64});
        EXPECT_EQ(c.error, result.error);
        EXPECT_EQ("", result.bytes);
    }
}

// Calls the encoder by hand, because each call needs a buffer with a different amount of room,
// which EncodeAll can't provide.
TEST(H1Encoder, SelfMadeChunksNeedRoom) {
    auto request = Request("POST", "/", {{"Transfer-Encoding", "chunked"}});
    request->SetBody("data");
    const std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    nvx_linked_list chunks;
    nvx_linked_list_init(&chunks);
    nvx_h1_encoder_message message;
    ASSERT_EQ(0, nvx_h1_encoder_message_init_from_request(&message, nvx_default_allocator(), request->message, &chunks, nullptr, false));
    nvx_h1_encoder encoder;
    nvx_h1_encoder_init(&encoder, nvx_default_allocator());
    ASSERT_EQ(0, nvx_h1_encoder_start_message(&encoder, &message, nullptr));
    // Starting while a message is in progress is refused, and the first message carries on
    // undisturbed, as the calls below show.
    EXPECT_EQ(-1, nvx_h1_encoder_start_message(&encoder, &message, nullptr));
    EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());

    /* A partly filled buffer with 127 free bytes: the head goes out and the encoder waits. */
    std::vector<uint8_t> storage(4096);
    // The capacity is 47 bytes of head plus 127, one byte short of the 128 that a chunk needs.
    nvx_byte_buf partly = nvx_byte_buf_from_empty_array(storage.data(), head.size() + 127);
    ASSERT_EQ(0, nvx_h1_encoder_process(&encoder, &partly));
    EXPECT_EQ(head, std::string(reinterpret_cast<char *>(storage.data()), partly.len));
    /* An empty buffer of 127 bytes can never hold a chunk. */
    nvx_byte_buf empty_small = nvx_byte_buf_from_empty_array(storage.data(), 127);
    // The buffer before had less room too, but it was partly filled, so a later one could do
    // better and the call succeeded. Here the buffer is already empty, and waiting would bring no
    // progress, so it is an error.
    EXPECT_EQ(-1, nvx_h1_encoder_process(&encoder, &empty_small));
    EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
    EXPECT_EQ(0u, empty_small.len);
    /* 128 bytes are enough. */
    nvx_byte_buf enough = nvx_byte_buf_from_empty_array(storage.data(), 128);
    // The refusal above did not end the message. The 128 bytes are a demand on the buffer, not on
    // the chunk: the output is 21 bytes, 16 for the chunk and 5 for the end.
    ASSERT_EQ(0, nvx_h1_encoder_process(&encoder, &enough));
    EXPECT_EQ("00000004\r\ndata\r\n0\r\n\r\n", std::string(reinterpret_cast<char *>(storage.data()), enough.len));
    EXPECT_FALSE(nvx_h1_encoder_is_message_in_progress(&encoder));
    nvx_h1_encoder_message_clean_up(&message);
    nvx_h1_encoder_clean_up(&encoder);

    nvx_byte_buf no_message = nvx_byte_buf_from_empty_array(storage.data(), 10);
    EXPECT_EQ(-1, nvx_h1_encoder_process(&encoder, &no_message));
    EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
}

struct ChunkLog {
    // Error codes in the order in which chunks finished; the length shows how often the callback
    // ran.
    std::vector<int> completions;
    static void OnComplete(nvx_http_stream *, int error_code, void *user) {
        static_cast<ChunkLog *>(user)->completions.push_back(error_code);
    }
};

// Feeds chunks to an encoder that is already running, and checks when each one completes and how
// chunk lines, extension and trailer join up.
TEST(H1Encoder, QueuedChunksAndTrailer) {
    auto request = Request("POST", "/", {});
    std::string data(26, 'q');
    nvx_input_stream *stream = nvx_input_stream_new_from_cursor(nvx_default_allocator(), Cur(data));
    ChunkLog log;
    nvx_http1_chunk_extension extension = {Cur("a"), Cur("b")};
    nvx_http1_chunk_options options = {stream, 26, &extension, 1, ChunkLog::OnComplete, &log};
    nvx_h1_chunk *chunk = nvx_h1_chunk_new(nvx_default_allocator(), &options);
    // The chunk must hold its own reference, as it reads the stream long after this release.
    nvx_input_stream_release(stream);
    // 26 is 1A in hexadecimal: upper case and without padding, unlike the eight digits of the
    // chunks that the encoder cuts itself.
    EXPECT_EQ("1A;a=b\r\n", Str(nvx_byte_cursor_from_buf(&chunk->chunk_line)));
    nvx_http1_chunk_options last_options = {nullptr, 0, nullptr, 0, ChunkLog::OnComplete, &log};
    nvx_h1_chunk *last = nvx_h1_chunk_new(nvx_default_allocator(), &last_options);
    // A chunk of size 0 ends the body. Its line has a single CRLF, because the trailer and its
    // blank line still follow.
    EXPECT_EQ("0\r\n", Str(nvx_byte_cursor_from_buf(&last->chunk_line)));

    /* Manual writes without framing headers: the request gains "Transfer-Encoding: chunked". */
    nvx_linked_list chunks;
    nvx_linked_list writes;
    nvx_linked_list_init(&chunks);
    nvx_linked_list_init(&writes);
    nvx_h1_encoder_message message;
    ASSERT_EQ(0, nvx_h1_encoder_message_init_from_request(&message, nvx_default_allocator(), request->message, &chunks, &writes, true));
    nvx_byte_cursor te;
    // The header is added to the request's own header list, not just to the output.
    ASSERT_EQ(0, nvx_http_headers_get(nvx_http_message_get_headers(request->message), Cur("Transfer-Encoding"), &te));
    EXPECT_EQ("chunked", Str(te));

    nvx_http_headers *trailing = nvx_http_headers_new(nvx_default_allocator());
    nvx_http_headers_add(trailing, Cur("X-Checksum"), Cur("abc"));
    message.trailer = nvx_h1_trailer_new(nvx_default_allocator(), trailing);
    nvx_http_headers_release(trailing);
    ASSERT_NE(nullptr, message.trailer);

    nvx_h1_encoder encoder;
    nvx_h1_encoder_init(&encoder, nvx_default_allocator());
    nvx_h1_encoder_start_message(&encoder, &message, nullptr);
    std::string sent;
    // Seven bytes are enough here, below the 128 needed for self-made chunks, because a queued
    // chunk brings its size line ready made.
    std::vector<uint8_t> storage(7);
    // Runs the encoder until the message ends or a call writes nothing, which means that it waits.
    // It can then be called again after more chunks were queued. A failed assertion leaves this
    // lambda, not the test.
    auto pump = [&]() {
        for (int i = 0; i < 1000 && nvx_h1_encoder_is_message_in_progress(&encoder); ++i) {
            nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage.data(), storage.size());
            ASSERT_EQ(0, nvx_h1_encoder_process(&encoder, &out));
            sent.append(reinterpret_cast<char *>(storage.data()), out.len);
            if (out.len == 0) return;
        }
    };
    pump();
    EXPECT_TRUE(nvx_h1_encoder_is_waiting_for_chunks(&encoder));
    // The encoder looks at the test's own list, so a chunk appended after the start is picked up
    // by the next pump.
    nvx_linked_list_push_back(&chunks, &chunk->node);
    pump();
    EXPECT_EQ((std::vector<int>{0}), log.completions);
    nvx_linked_list_push_back(&chunks, &last->node);
    pump();
    EXPECT_FALSE(nvx_h1_encoder_is_message_in_progress(&encoder));
    EXPECT_EQ((std::vector<int>{0, 0}), log.completions);
    EXPECT_EQ(
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1A;a=b\r\n" + data + "\r\n0\r\nX-Checksum: abc\r\n\r\n",
        sent);
    nvx_h1_encoder_message_clean_up(&message);
}

// The stream holds 6 bytes and the chunk declares 5. The chunk must leave the list and complete
// once, with the same error that the encoder returns.
TEST(H1Encoder, ChunkLongerThanDeclaredFailsAndCompletesWithTheError) {
    auto request = Request("POST", "/", {{"Transfer-Encoding", "chunked"}});
    std::string data = "123456";
    nvx_input_stream *stream = nvx_input_stream_new_from_cursor(nvx_default_allocator(), Cur(data));
    ChunkLog log;
    nvx_http1_chunk_options options = {stream, 5, nullptr, 0, ChunkLog::OnComplete, &log};
    nvx_h1_chunk *chunk = nvx_h1_chunk_new(nvx_default_allocator(), &options);
    nvx_input_stream_release(stream);
    nvx_linked_list chunks;
    nvx_linked_list_init(&chunks);
    nvx_linked_list_push_back(&chunks, &chunk->node);
    nvx_h1_encoder_message message;
    ASSERT_EQ(0, nvx_h1_encoder_message_init_from_request(&message, nvx_default_allocator(), request->message, &chunks, nullptr, false));
    Result result = EncodeAll(&message, 1000);
    EXPECT_EQ(NVX_ERROR_HTTP_OUTGOING_STREAM_LENGTH_INCORRECT, result.error);
    EXPECT_EQ((std::vector<int>{NVX_ERROR_HTTP_OUTGOING_STREAM_LENGTH_INCORRECT}), log.completions);
    EXPECT_TRUE(nvx_linked_list_empty(&chunks));
    nvx_h1_encoder_message_clean_up(&message);
}

TEST(H1Encoder, TrailerChecks) {
    nvx_http_headers *trailing = nvx_http_headers_new(nvx_default_allocator());
    nvx_h1_trailer *empty = nvx_h1_trailer_new(nvx_default_allocator(), trailing);
    ASSERT_NE(nullptr, empty);
    // Without fields the trailer is just the blank line that closes a chunked body.
    EXPECT_EQ("\r\n", Str(nvx_byte_cursor_from_buf(&empty->trailer_data)));
    nvx_h1_trailer_destroy(empty);
    nvx_h1_trailer_destroy(nullptr);

    nvx_http_headers_add(trailing, Cur("Content-Type"), Cur("text/plain"));
    // An ordinary header name with a valid value, refused because of its place in a trailer.
    EXPECT_EQ(nullptr, nvx_h1_trailer_new(nvx_default_allocator(), trailing));
    EXPECT_EQ(NVX_ERROR_HTTP_INVALID_HEADER_FIELD, nvx_last_error());
    // Clears the refused field so that the next failure can come from the control character in the
    // value alone.
    nvx_http_headers_clear(trailing);
    nvx_http_headers_add(trailing, Cur("X-Ok"), Cur("bad\x01"));
    EXPECT_EQ(nullptr, nvx_h1_trailer_new(nvx_default_allocator(), trailing));
    EXPECT_EQ(NVX_ERROR_HTTP_INVALID_HEADER_VALUE, nvx_last_error());
    nvx_http_headers_release(trailing);
}

struct DataWriteLog {
    std::vector<int> completions;
    static void OnComplete(nvx_http_stream *, int error_code, void *user) {
        static_cast<DataWriteLog *>(user)->completions.push_back(error_code);
    }
};

// Makes a write ready to be queued. Zeroed memory leaves the fields not set here, the list node
// among them, at zero. An empty string becomes a write with null data, and otherwise the stream
// reads from bytes, so the caller's string must outlive the write. The test doesn't free the
// result; it hands it over through the list.
nvx_h1_data_write *NewDataWrite(const std::string &bytes, bool end_stream, DataWriteLog *log) {
    auto *write = static_cast<nvx_h1_data_write *>(nvx_mem_calloc(nvx_default_allocator(), 1, sizeof(nvx_h1_data_write)));
    write->allocator = nvx_default_allocator();
    write->data = bytes.empty() ? nullptr : nvx_input_stream_new_from_cursor(nvx_default_allocator(), Cur(bytes));
    write->on_complete = DataWriteLog::OnComplete;
    write->user_data = log;
    write->end_stream = end_stream;
    return write;
}

// With a declared length of 5, "ab" and "cde" fit, also with an empty write between them. "ab" and
// "cdef" make 6 and "ab" and "c" make 3; both are refused, the short one because its last write
// ends the stream.
TEST(H1Encoder, ManualDataWritesCountAgainstTheLength) {
    struct Case {
        std::vector<std::string> writes;
        int error;
        std::string body;
    } cases[] = {
        {{"ab", "cde"}, 0, "abcde"},
        {{"ab", "", "cde"}, 0, "abcde"},
        {{"ab", "cdef"}, NVX_ERROR_HTTP_OUTGOING_STREAM_LENGTH_INCORRECT, ""},
        {{"ab", "c"}, NVX_ERROR_HTTP_OUTGOING_STREAM_LENGTH_INCORRECT, ""},
    };
    for (const Case &c : cases) {
        auto request = Request("PUT", "/", {{"Content-Length", "5"}});
        nvx_linked_list writes;
        nvx_linked_list_init(&writes);
        DataWriteLog log;
        for (size_t i = 0; i < c.writes.size(); ++i) {
            // Marks just the last write as the end of the stream.
            nvx_linked_list_push_back(&writes, &NewDataWrite(c.writes[i], i + 1 == c.writes.size(), &log)->node);
        }
        nvx_h1_encoder_message message;
        ASSERT_EQ(0, nvx_h1_encoder_message_init_from_request(&message, nvx_default_allocator(), request->message, nullptr, &writes, true));
        Result result = EncodeAll(&message, 3);
        EXPECT_EQ(c.error, result.error);
        if (c.error == 0) {
            EXPECT_EQ("PUT / HTTP/1.1\r\nContent-Length: 5\r\n\r\n" + c.body, result.bytes);
        }
        /* Every write was completed, the failing one with the error. */
        EXPECT_EQ(c.writes.size(), log.completions.size());
        EXPECT_TRUE(nvx_linked_list_empty(&writes));
        nvx_h1_encoder_message_clean_up(&message);
    }

    auto with_body = Request("PUT", "/", {{"Content-Length", "1"}});
    with_body->SetBody("x");
    nvx_linked_list writes;
    nvx_linked_list_init(&writes);
    nvx_h1_encoder_message message;
    // A body stream and manual writes would be two sources for one body, so the preparation fails
    // before any write is queued.
    EXPECT_EQ(-1, nvx_h1_encoder_message_init_from_request(&message, nvx_default_allocator(), with_body->message, nullptr, &writes, true));
    EXPECT_EQ(NVX_ERROR_HTTP_INVALID_HEADER_FIELD, nvx_last_error());
}

// The counterpart of EncodeRequest for responses, with one buffer size. An init error and an
// encoding error come back in the same field, and the stream is rewound because callers encode one
// response more than once.
Result EncodeResponse(Outgoing *response, bool head_request, size_t out_size) {
    if (response->stream) nvx_input_stream_seek(response->stream, 0, NVX_SSB_BEGIN);
    nvx_linked_list chunks;
    nvx_linked_list_init(&chunks);
    nvx_h1_encoder_message message;
    if (nvx_h1_encoder_message_init_from_response(&message, nvx_default_allocator(), response->message, head_request, &chunks)) {
        Result failed;
        failed.error = nvx_last_error();
        return failed;
    }
    Result result = EncodeAll(&message, out_size);
    nvx_h1_encoder_message_clean_up(&message);
    return result;
}

TEST(H1Encoder, Responses) {
    auto ok = Response(200, {{"Content-Length", "2"}});
    ok->SetBody("ok");
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", EncodeResponse(ok.get(), false, 5).bytes);
    /* To a HEAD request, or as a 304, the length header goes out but no body. */
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", EncodeResponse(ok.get(), true, 5).bytes);
    auto not_modified = Response(304, {{"Content-Length", "10"}});
    EXPECT_EQ("HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", EncodeResponse(not_modified.get(), false, 64).bytes);
    auto teapot = Response(418, {});
    // A status without a known phrase keeps the space after the code, so the line still has its
    // three parts.
    EXPECT_EQ("HTTP/1.1 418 \r\n\r\n", EncodeResponse(teapot.get(), false, 64).bytes);

    // A 204 has no body, so a length of 1 is refused while the length of 0 further down is
    // accepted. The 100 response is refused for its transfer coding.
    auto no_content = Response(204, {{"Content-Length", "1"}});
    EXPECT_EQ(NVX_ERROR_HTTP_INVALID_HEADER_FIELD, EncodeResponse(no_content.get(), false, 64).error);
    auto informational = Response(100, {{"Transfer-Encoding", "chunked"}});
    EXPECT_EQ(NVX_ERROR_HTTP_INVALID_HEADER_FIELD, EncodeResponse(informational.get(), false, 64).error);
    auto zero = Response(204, {{"Content-Length", "0"}});
    EXPECT_EQ(0, EncodeResponse(zero.get(), false, 64).error);

    // Built by hand because Response would set a status.
    auto unset = std::make_unique<Outgoing>();
    unset->message = nvx_http_message_new_response(nvx_default_allocator());
    EXPECT_EQ(NVX_ERROR_HTTP_INVALID_STATUS_CODE, EncodeResponse(unset.get(), false, 64).error);
}

/* Random responses encoded here, read back by the standard library's HTTP client. */
TEST(H1Encoder, PythonHttpClientReadsEncodedResponses) {
    // A fixed seed gives the same 80 responses in every run, so a failure can be repeated.
    std::mt19937 rng(99);
    const int statuses[] = {200, 201, 404, 500, 503, 299};
    struct Expected {
        int status;
        List headers;
        std::string body;
    };
    std::vector<Expected> expected;
    std::string file;
    for (int i = 0; i < 80; ++i) {
        int status = statuses[rng() % 6];
        std::string body;
        // Up to 4999 bytes of any value, so bodies can contain CR, LF and NUL.
        for (size_t n = rng() % 5000; n > 0; --n) body += static_cast<char>(rng() % 256);
        List headers;
        for (size_t h = rng() % 5; h > 0; --h) {
            headers.emplace_back("X-H" + std::to_string(h), "value " + std::to_string(rng() % 1000) + ": x");
        }
        bool chunked = rng() % 2;
        List all = headers;
        // The framing header goes last and is part of the expected list, so the client must report
        // it too, in the same position.
        all.emplace_back(chunked ? "Transfer-Encoding" : "Content-Length", chunked ? "chunked" : std::to_string(body.size()));
        auto response = Response(status, all);
        response->SetBody(body);
        // At least 128 bytes, the minimum for self-made chunks, and at most 3127, so many bodies
        // need several calls.
        Result result = EncodeResponse(response.get(), false, 128 + rng() % 3000);
        ASSERT_EQ(0, result.error);
        // Each record is the decimal size, a newline and the raw bytes. The size is needed because
        // a body may contain any separator.
        file += std::to_string(result.bytes.size()) + "\n" + result.bytes;
        expected.push_back({status, all, body});
    }
    http_test::TempFile temp(file);
    int exit_code = 0;
    std::string output = http_test::RunOracle("parse_encoded_responses.py", temp.path(), &exit_code);
    ASSERT_EQ(0, exit_code) << output;
    // For each response the script prints the status, the number of headers, a name line and a
    // value line per header, and the body in hexadecimal on one line.
    std::istringstream lines(output);
    for (const Expected &e : expected) {
        std::string status, count;
        std::getline(lines, status);
        std::getline(lines, count);
        EXPECT_EQ(std::to_string(e.status), status);
        // Stops at a wrong count, since every later line would be read as something else.
        ASSERT_EQ(e.headers.size(), std::stoul(count));
        for (const auto &h : e.headers) {
            std::string name, value;
            std::getline(lines, name);
            std::getline(lines, value);
            EXPECT_EQ(h.first, name);
            EXPECT_EQ(h.second, value);
        }
        std::string body_hex, ours;
        std::getline(lines, body_hex);
        // Unsigned, because a negative char would be widened to an int and print more than two
        // digits.
        for (unsigned char c : e.body) {
            char hex[3];
            snprintf(hex, sizeof(hex), "%02x", c);
            ours += hex;
        }
        EXPECT_EQ(ours, body_hex);
    }
}

}  // namespace
