/*
 * Feeds HTTP/1.x messages to the nvx decoder and compares the callbacks it makes, written down as
 * text events, with the expected list. Recorder owns one decoder, pushes input into it in chosen
 * pieces and turns callbacks into events. DecodeAllWays repeats a message over several ways of
 * cutting it and over the line scanners this processor has, so a result must not depend on where a
 * read ended or which scanner ran. Tests of errors, limits, accessors and logging drive a Recorder
 * directly, since they need its error state or a half-read message. The last test checks random
 * streams against Python's parser.
 */
#include "http_test_util.h"

#include <nvx/http/private/h1_decoder.h>
#include <nvx/http/private/strutil.h>

#include <random>
#include <sstream>

namespace {

using http_test::Cur;
using http_test::Str;

/* Records the decoder's callbacks as text events; body pieces of one message are merged. */
class Recorder {
  public:
    // The decoder gets this object's address as user data, so a Recorder must not move while its
    // decoder lives. The vtable is filled by position: header, body, request, response, done. The
    // default scratch size of 256 bytes is far below the 5000-byte path used in the Requests test.
    explicit Recorder(bool requests, size_t scratch = 256) {
        nvx_h1_decoder_params params = {};
        params.alloc = nvx_default_allocator();
        params.scratch_space_initial_size = scratch;
        params.is_decoding_requests = requests;
        params.user_data = this;
        params.vtable = {OnHeader, OnBody, OnRequest, OnResponse, OnDone};
        decoder_ = nvx_h1_decoder_new(&params);
    }
    ~Recorder() { nvx_h1_decoder_destroy(decoder_); }

    nvx_h1_decoder *decoder() { return decoder_; }

    /* Feeds the input in pieces ending at the given offsets; each piece is decoded until used up. */
    int Feed(const std::string &input, const std::vector<size_t> &splits) {
        // Offsets count from the start of the input and must not exceed its size, since no bound
        // is checked here. The input's own size is added as the last end, so an empty split list
        // means one piece. Empty input never reaches the decoder and returns 0.
        size_t start = 0;
        std::vector<size_t> ends = splits;
        ends.push_back(input.size());
        for (size_t end : ends) {
            // An offset behind the current start would make end - start wrap round to a huge
            // length. An offset equal to start gives an empty piece, which the inner loop skips.
            if (end < start) {
                continue;
            }
            nvx_byte_cursor piece = nvx_byte_cursor_from_array(input.data() + start, end - start);
            // One decode call may stop at the end of a message with bytes left over, so a piece
            // holding a 100 response and the final 200 needs more than one call.
            while (piece.len > 0) {
                /* As a connection does: set for HEAD and CONNECT requests, never cleared between calls. */
                if (head_request) {
                    nvx_h1_decoder_set_body_headers_ignored(decoder_, true);
                }
                if (connect_request) {
                    nvx_h1_decoder_set_body_headers_ignored_on_2xx(decoder_, true);
                }
                size_t before = piece.len;
                nvx_byte_cursor backup = piece;
                if (nvx_h1_decode(decoder_, &piece)) {
                    // The error is read before anything else can replace it. The cursor is
                    // compared with its state before this call, not with the start of the whole
                    // input: pieces decoded earlier stay consumed.
                    error = nvx_last_error();
                    cursor_restored = piece.ptr == backup.ptr && piece.len == backup.len;
                    return -1;
                }
                ++calls;
                // A successful call that takes no bytes would repeat forever, so it is reported as
                // a test failure and ends the feed.
                if (piece.len == before) {
                    ADD_FAILURE() << "decode made no progress";
                    return -1;
                }
            }
            start = end;
        }
        return 0;
    }

    // Stands for the peer closing the connection. It completes a body that has no length and no
    // chunks; the tests expect it to return 0 and add no event in other states.
    int Finish() { return nvx_h1_decoder_finish_indeterminate_length_body(decoder_); }

    std::vector<std::string> events;
    bool head_request = false;
    bool connect_request = false;
    // Zero lets OnDone succeed; another value is the error code that OnDone raises.
    int fail_on_done = 0;
    int error = 0;
    // Has meaning only after Feed returned -1 from a failed decode: true if that call left both
    // pointer and length of its piece as they were.
    bool cursor_restored = false;
    int calls = 0;

  private:
    void Add(const std::string &event) { events.push_back(event); }

    // Writes "header[block] name: value (name number) {raw line}", for example "header[0]
    // Content-Length: 5 (7) {Content-Length: 5}". The block is asked from the decoder during the
    // callback, because it belongs to the message being read. Names such as X and T get the number
    // 0, and the expected lists show trailers with block 0, like the headers of a final response.
    static int OnHeader(const nvx_h1_decoded_header *header, void *user_data) {
        auto *self = static_cast<Recorder *>(user_data);
        std::string block = std::to_string(nvx_h1_decoder_get_header_block(self->decoder_));
        self->Add("header[" + block + "] " + Str(header->name_data) + ": " + Str(header->value_data) + " (" +
                  std::to_string(header->name) + ") {" + Str(header->data) + "}");
        return 0;
    }
    // The decoder may hand over a body in as many pieces as the input had, so a piece is joined to
    // the previous event if that one is a body too. Without this, the same message cut in other
    // places would give other events. A "done" between two messages keeps their bodies apart. The
    // finished flag can come with or without data and gets its own event.
    static int OnBody(const nvx_byte_cursor *data, bool finished, void *user_data) {
        auto *self = static_cast<Recorder *>(user_data);
        if (data->len > 0) {
            if (!self->events.empty() && self->events.back().rfind("body ", 0) == 0) {
                self->events.back() += Str(*data);
            } else {
                self->Add("body " + Str(*data));
            }
        }
        if (finished) {
            self->Add("finished");
        }
        return 0;
    }
    // Records both the method number and its text, as the number alone is not enough: POST and PUT
    // both give 0, while GET gives 1 and HEAD gives 2.
    static int OnRequest(nvx_http_method method, const nvx_byte_cursor *method_str, const nvx_byte_cursor *uri, void *user_data) {
        static_cast<Recorder *>(user_data)->Add(
            "request " + std::to_string(method) + " " + Str(*method_str) + " " + Str(*uri));
        return 0;
    }
    static int OnResponse(int status, void *user_data) {
        static_cast<Recorder *>(user_data)->Add("response " + std::to_string(status));
        return 0;
    }
    static int OnDone(void *user_data) {
        auto *self = static_cast<Recorder *>(user_data);
        // Recorded before the failure is raised, so "done" is in the list even when this callback
        // makes the decode call fail.
        self->Add("done");
        if (self->fail_on_done) {
            return nvx_raise_error(self->fail_on_done);
        }
        return 0;
    }

    nvx_h1_decoder *decoder_;
};

// Picks how DecodeAllWays sets up its recorders: request or response decoding, the two flags that
// drop body framing, and whether Finish is called after the input. The order of the members
// matters, because one test fills them by position.
struct Options {
    bool requests = false;
    bool head = false;
    bool connect = false;
    bool finish = false;
};

/* Runs the body once with each line scanner this processor has, then goes back to the best one. */
template <typename Body>
void ForEachScanner(Body body) {
    for (nvx_h1_line_scanner scanner :
         {NVX_H1_LINE_SCANNER_BYTEWISE, NVX_H1_LINE_SCANNER_SSE2, NVX_H1_LINE_SCANNER_AVX2}) {
        // A false result means the scanner cannot run here, so it is skipped and not counted as a
        // failure.
        if (!nvx_h1_decoder_force_line_scanner(scanner)) {
            continue;
        }
        SCOPED_TRACE("line scanner " + std::to_string(scanner));
        body();
    }
    // The choice is made without naming a decoder, so it would carry over into later tests if it
    // were not reset.
    nvx_h1_decoder_reset_line_scanner();
}

std::vector<std::string> DecodeAllWaysWithScanner(const std::string &input, Options options);

/* Decodes whole, byte by byte and at random splits, with every line scanner; all must give the same events. */
std::vector<std::string> DecodeAllWays(const std::string &input, Options options = {}) {
    // Holds one event list per scanner that could run. The first list is the reference for the
    // others, and it is also what the caller compares with its own expected events.
    std::vector<std::vector<std::string>> results;
    ForEachScanner([&] { results.push_back(DecodeAllWaysWithScanner(input, options)); });
    for (size_t i = 1; i < results.size(); ++i) {
        EXPECT_EQ(results[0], results[i]) << "scanner " << i;
    }
    return results.empty() ? std::vector<std::string>{} : results[0];
}

std::vector<std::string> DecodeAllWaysWithScanner(const std::string &input, Options options) {
    // Six ways in total: the whole input, single bytes, and four random cuts. Single bytes put a
    // boundary at every position, including between CR and LF and inside chunk sizes.
    std::vector<std::vector<size_t>> ways;
    ways.push_back({});
    std::vector<size_t> bytes;
    for (size_t i = 1; i < input.size(); ++i) bytes.push_back(i);
    ways.push_back(bytes);
    // Seeded from the input length, so the same input gets the same cuts on each run and a failing
    // way can be repeated.
    std::mt19937 rng(static_cast<unsigned>(input.size()));
    for (int round = 0; round < 4; ++round) {
        std::vector<size_t> splits;
        size_t at = 0;
        // Pieces are 1 to 7 bytes long. Inputs of zero or one byte cannot be cut and skip the
        // loop, and for longer ones it ends once the offset reaches the input's end.
        while (input.size() > 1) {
            at += 1 + rng() % 7;
            if (at >= input.size()) break;
            splits.push_back(at);
        }
        ways.push_back(splits);
    }
    std::vector<std::string> first;
    for (size_t w = 0; w < ways.size(); ++w) {
        // Each way needs its own recorder, because both the decoder state and the event list must
        // start fresh.
        Recorder recorder(options.requests);
        recorder.head_request = options.head;
        recorder.connect_request = options.connect;
        EXPECT_EQ(0, recorder.Feed(input, ways[w])) << "way " << w << " error " << recorder.error;
        if (options.finish) {
            EXPECT_EQ(0, recorder.Finish());
        }
        if (w == 0) {
            first = recorder.events;
        } else {
            EXPECT_EQ(first, recorder.events) << "way " << w;
        }
    }
    return first;
}

using Events = std::vector<std::string>;

TEST(H1Decoder, ResponseFraming) {
    // The fourth member, finish, is false, and the third sets connect. That is why a 200 with no
    // length is done at its blank line here, where it would otherwise read until the connection
    // closes. The reason text may be empty, but the space before it must be there.
    EXPECT_EQ((Events{"response 200", "done"}), DecodeAllWays("HTTP/1.1 200 \r\n\r\n", Options{false, false, true, false}));
    EXPECT_EQ(
        (Events{"response 404", "header[0] Content-Length: 5 (7) {Content-Length: 5}", "body hello", "finished", "done"}),
        DecodeAllWays("HTTP/1.0 404 Not Found\r\nContent-Length: 5\r\n\r\nhello"));
    // Covers a chunk extension, which leaves no event, and a trailer, which arrives as a header
    // event after "finished".
    EXPECT_EQ(
        (Events{
            "response 200",
            "header[0] Transfer-Encoding: chunked (9) {Transfer-Encoding: chunked}",
            "body hello",
            "finished",
            "header[0] T: v (0) {T: v}",
            "done"}),
        DecodeAllWays("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;e=1\r\nhello\r\n0\r\nT: v\r\n\r\n"));
    /* Codings before chunked are allowed; several chunks. */
    EXPECT_EQ(
        (Events{"response 200", "header[0] Transfer-Encoding: gzip, chunked (9) {Transfer-Encoding: gzip, chunked}",
                "body abcdefghijklmnop", "finished", "done"}),
        DecodeAllWays("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\nD\r\ndefghijklmnop\r\n0\r\n\r\n"));
    /* Values keep inner colons and lose outer blanks. */
    Events expected = {
        "response 200",
        "header[0] Date: a: b:c (28) {Date: \t a: b:c \t}",
        "header[0] Content-Length: 0 (7) {Content-Length: 0}",
        "done"};
    // Only the first colon splits name from value. The value is given without the blanks and tabs
    // around it, while the raw line in braces still has them. A length of 0 goes straight to
    // "done", with no "finished" before it.
    EXPECT_EQ(expected, DecodeAllWays("HTTP/1.1 200 OK\r\nDate: \t a: b:c \t\r\nContent-Length: 0\r\n\r\n"));
}

TEST(H1Decoder, BodylessResponses) {
    // The length of 10 is still reported as a header, but no body bytes follow, so "done" must
    // come at the blank line. If the decoder waited for 10 bytes, it would take them from the next
    // response on the connection.
    Options head;
    head.head = true;
    EXPECT_EQ(
        (Events{"response 200", "header[0] Content-Length: 10 (7) {Content-Length: 10}", "done"}),
        DecodeAllWays("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", head));
    EXPECT_EQ(
        (Events{"response 304", "header[0] Content-Length: 10 (7) {Content-Length: 10}", "done"}),
        DecodeAllWays("HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n"));
    EXPECT_EQ(
        (Events{"response 204", "header[0] Content-Length: 0 (7) {Content-Length: 0}", "done"}),
        DecodeAllWays("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"));
    // The flag applies to 2xx answers only. The 200 ignores its length of 3, while a 407 with a
    // length of 2 still delivers its body. A 407 without any framing is expected to end at its
    // blank line and not to read until close.
    Options connect;
    connect.connect = true;
    EXPECT_EQ(
        (Events{"response 200", "header[0] Content-Length: 3 (7) {Content-Length: 3}", "done"}),
        DecodeAllWays("HTTP/1.1 200 Connection established\r\nContent-Length: 3\r\n\r\n", connect));
    EXPECT_EQ((Events{"response 407", "done"}), DecodeAllWays("HTTP/1.1 407 Proxy\r\n\r\n", connect));
    EXPECT_EQ(
        (Events{"response 407", "header[0] Content-Length: 2 (7) {Content-Length: 2}", "body no", "finished", "done"}),
        DecodeAllWays("HTTP/1.1 407 Proxy\r\nContent-Length: 2\r\n\r\nno", connect));
}

TEST(H1Decoder, ReadUntilCloseOnlyEndsAtFinish) {
    // With neither a length nor chunks, the blank line inside the data is plain body and nothing
    // in the bytes ends the message, so Finish has to.
    Options finish;
    finish.finish = true;
    EXPECT_EQ(
        (Events{"response 200", "body all of it\r\n\r\nmore", "finished", "done"}),
        DecodeAllWays("HTTP/1.1 200 OK\r\n\r\nall of it\r\n\r\nmore", finish));
    /* A response with gzip alone also reads to close. */
    EXPECT_EQ(
        (Events{"response 200", "header[0] Transfer-Encoding: gzip (9) {Transfer-Encoding: gzip}", "body zz", "finished", "done"}),
        DecodeAllWays("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz", finish));

    // Looks at the steps that DecodeAllWays hides: the body is delivered as it arrives, but
    // "finished" and "done" are held back until Finish.
    Recorder recorder(false);
    ASSERT_EQ(0, recorder.Feed("HTTP/1.1 200 OK\r\n\r\nabc", {}));
    EXPECT_EQ((Events{"response 200", "body abc"}), recorder.events);
    ASSERT_EQ(0, recorder.Finish());
    EXPECT_EQ((Events{"response 200", "body abc", "finished", "done"}), recorder.events);
    /* Finishing again, or in any other state, does nothing. */
    ASSERT_EQ(0, recorder.Finish());
    EXPECT_EQ(4u, recorder.events.size());
    EXPECT_EQ(0, nvx_h1_decoder_finish_indeterminate_length_body(nullptr));
    /* The next message starts after a finished one. */
    ASSERT_EQ(0, recorder.Feed("HTTP/1.1 201 \r\nContent-Length: 0\r\n\r\n", {}));
    // The first message left four events, at indexes 0 to 3, so the new status line is at index 4.
    EXPECT_EQ("response 201", recorder.events[4]);
}

TEST(H1Decoder, InformationalThenFinalAndPipelined) {
    // The 100 response is a complete message with its own "done", and its header carries block 1
    // where the final response has block 0.
    EXPECT_EQ(
        (Events{"response 100", "header[1] X: 1 (0) {X: 1}", "done", "response 200",
                "header[0] Content-Length: 2 (7) {Content-Length: 2}", "body ok", "finished", "done"}),
        DecodeAllWays("HTTP/1.1 100 Continue\r\nX: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));

    /* Each call stops after one message and leaves the next in the cursor. */
    Recorder recorder(false);
    // Both messages have the same length: 17 bytes of status line, 19 of header, 2 for the blank
    // line and 1 of body, 39 together. After the first call exactly half of the 78 bytes must be
    // left. The five events of the first message put the second status line at index 5.
    std::string two = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\naHTTP/1.1 202 OK\r\nContent-Length: 1\r\n\r\nb";
    nvx_byte_cursor input = Cur(two);
    ASSERT_EQ(0, nvx_h1_decode(recorder.decoder(), &input));
    EXPECT_EQ(two.size() / 2, input.len);
    EXPECT_EQ("done", recorder.events.back());
    EXPECT_EQ(5u, recorder.events.size());
    ASSERT_EQ(0, nvx_h1_decode(recorder.decoder(), &input));
    EXPECT_EQ(0u, input.len);
    EXPECT_EQ("response 202", recorder.events[5]);
    EXPECT_EQ("done", recorder.events.back());
}

TEST(H1Decoder, Requests) {
    Options requests;
    requests.requests = true;
    // A request without framing headers has no body and is done at its blank line, unlike a
    // response, which would read until close.
    EXPECT_EQ(
        (Events{"request 1 GET /p?x=1", "header[0] Host: h (12) {Host: h}", "done"}),
        DecodeAllWays("GET /p?x=1 HTTP/1.1\r\nHost: h\r\n\r\n", requests));
    EXPECT_EQ(
        (Events{"request 0 POST *", "header[0] Content-Length: 3 (7) {Content-Length: 3}", "body abc", "finished", "done"}),
        DecodeAllWays("POST * HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", requests));
    EXPECT_EQ(
        (Events{"request 0 PUT /", "header[0] Transfer-Encoding: chunked (9) {Transfer-Encoding: chunked}", "body xyz",
                "finished", "done"}),
        DecodeAllWays("PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nxyz\r\n0\r\n\r\n", requests));
    /* A long line built from many pieces. */
    std::string long_path = "/" + std::string(5000, 'a');
    EXPECT_EQ(
        (Events{"request 2 HEAD " + long_path, "done"}), DecodeAllWays("HEAD " + long_path + " HTTP/1.1\r\n\r\n", requests));
}

TEST(H1Decoder, CrAtPieceEndEndsTheLine) {
    Recorder recorder(false);
    std::string input = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    // Cuts the input right after the first CR, so the first piece ends in CR and the second starts
    // with LF. The status line must be given once, and the lone LF must not be taken for an empty
    // line that ends the head.
    size_t cr = input.find('\r');
    ASSERT_EQ(0, recorder.Feed(input, {cr + 1}));
    EXPECT_EQ((Events{"response 200", "header[0] Content-Length: 0 (7) {Content-Length: 0}", "done"}), recorder.events);
}

// The input is a std::string because one case holds a NUL byte and others are built to the size of
// the line limit. The name only labels failures.
struct Malformed {
    const char *name;
    std::string input;
    bool requests;
};

TEST(H1Decoder, SmugglingAndMalformedInputAreProtocolErrors) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    // Every input here breaks a rule within its first message. The two number cases sit just past
    // 64 bits: 18446744073709551616 in decimal and 1 followed by sixteen zeros in hex are both
    // 2^64. Several cases go on with a plausible body or a second request, so a decoder that let
    // the fault pass would read on and fail the checks below. The unended line has no CRLF at all,
    // so the limit must apply while a line is still being collected.
    const Malformed cases[] = {
        {"length then chunked", ok + "Content-Length: 5\r\n" + chunked + "\r\n", false},
        {"chunked then length", ok + chunked + "Content-Length: 5\r\n\r\n", false},
        {"length twice, same value", ok + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", false},
        {"chunked, gzip", ok + "Transfer-Encoding: chunked, gzip\r\n\r\n", false},
        {"chunked then gzip header", ok + chunked + "Transfer-Encoding: gzip\r\n\r\n", false},
        {"blank coding", ok + "Transfer-Encoding: ,chunked\r\n\r\n", false},
        {"unknown coding", ok + "Transfer-Encoding: br, chunked\r\n\r\n", false},
        {"obs-fold", ok + "A: a\r\n b\r\n\r\n", false},
        {"obs-fold with colon", ok + "A: a\r\n b: c\r\n\r\n", false},
        {"bare LF in status line", "HTTP/1.1 200 OK\nX: y\r\n\r\n", false},
        {"bare LF in header", ok + "A: a\nB: b\r\n\r\n", false},
        {"length +5", ok + "Content-Length: +5\r\n\r\nhello", false},
        {"length 5, 5", ok + "Content-Length: 5, 5\r\n\r\nhello", false},
        {"length 2^64", ok + "Content-Length: 18446744073709551616\r\n\r\n", false},
        {"chunk size with space", ok + chunked + "\r\n5 \r\nhello\r\n0\r\n\r\n", false},
        {"empty chunk size", ok + chunked + "\r\n\r\nhello\r\n0\r\n\r\n", false},
        {"17 hex digits", ok + chunked + "\r\n10000000000000000\r\n", false},
        {"chunk data without CRLF", ok + chunked + "\r\n5\r\nhelloXX\r\n0\r\n\r\n", false},
        {"NUL in value", ok + std::string("A: a\0b\r\n\r\n", 10), false},
        {"DEL in value", ok + "A: a\x7f\r\n\r\n", false},
        {"no colon", ok + "Nocolon\r\n\r\n", false},
        {"space before colon", ok + "A : b\r\n\r\n", false},
        {"204 with length", "HTTP/1.1 204 No Content\r\nContent-Length: 1\r\n\r\n", false},
        {"204 with chunked", "HTTP/1.1 204 No Content\r\n" + chunked + "\r\n", false},
        {"100 with length", "HTTP/1.1 100 Continue\r\nContent-Length: 1\r\n\r\n", false},
        {"status without second space", "HTTP/1.1 200\r\n\r\n", false},
        {"status HTTP/2", "HTTP/2 200 OK\r\n\r\n", false},
        {"status two digits", "HTTP/1.1 20 OK\r\n\r\n", false},
        {"status four digits", "HTTP/1.1 2000 OK\r\n\r\n", false},
        {"status not a number", "HTTP/1.1 2x0 OK\r\n\r\n", false},
        {"status signed", "HTTP/1.1 +20 OK\r\n\r\n", false},
        {"reason with control", "HTTP/1.1 200 O\x01K\r\n\r\n", false},
        {"request HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", true},
        {"request two spaces", "GET  / HTTP/1.1\r\n\r\n", true},
        {"request trailing space", "GET / HTTP/1.1 \r\n\r\n", true},
        {"request leading space", " GET / HTTP/1.1\r\n\r\n", true},
        {"request bad method", "G(T / HTTP/1.1\r\n\r\n", true},
        {"request target control", "GET /\x01 HTTP/1.1\r\n\r\n", true},
        {"request gzip without chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nGET / HTTP/1.1\r\n\r\n", true},
        {"line over limit", ok + "A: " + std::string(NVX_H1_DECODER_MAX_LINE_SIZE, 'a') + "\r\n\r\n", false},
        {"unended line over limit", ok + "A: " + std::string(NVX_H1_DECODER_MAX_LINE_SIZE + 10, 'a'), false},
        {"trailer line over limit",
         ok + chunked + "\r\n0\r\nT: " + std::string(NVX_H1_DECODER_MAX_LINE_SIZE, 'a') + "\r\n\r\n", false},
    };
    ForEachScanner([&] {
    for (const Malformed &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool whole : {true, false}) {
            Recorder recorder(c.requests);
            std::vector<size_t> splits;
            if (!whole) {
                // Gaps grow with the offset, giving cuts at 1, 2, 3, 5, 7, 10, 14, 19 and so on.
                // This cuts the start finely but keeps the number of calls small for inputs as
                // long as the line limit.
                for (size_t i = 1; i < c.input.size(); i += 1 + i / 3) splits.push_back(i);
            }
            EXPECT_EQ(-1, recorder.Feed(c.input, splits));
            EXPECT_EQ(NVX_ERROR_HTTP_PROTOCOL_ERROR, recorder.error);
            EXPECT_TRUE(recorder.cursor_restored);
            // The list may hold events from before the fault, such as the status line, but a
            // message found faulty must not have been completed.
            EXPECT_TRUE(recorder.events.empty() || recorder.events.back() != "done");
        }
    }
    });
}

/* Every byte value in a header name and in a value: each scanner takes exactly the bytes the checks allow. */
TEST(H1Decoder, EveryByteInNamesAndValues) {
    for (int b = 0; b < 256; ++b) {
        // The byte sits between other characters in both strings. In the name it is never first,
        // where a blank would mean a folded line, and in the value it is never at an edge, where
        // blanks are trimmed.
        const char byte = static_cast<char>(b);
        const std::string name = std::string("X-") + byte + "y";
        const std::string value = std::string("a") + byte + "b";
        /* A colon ends the name early: "X-" is a name of its own. */
        const bool token =
            byte == ':' || nvx_strutil_is_http_token(nvx_byte_cursor_from_array(name.data(), name.size()));
        const bool content = nvx_strutil_is_http_field_value(nvx_byte_cursor_from_array(value.data(), value.size()));
        /* A line end inside the line is a different message, not a byte of it. */
        if (byte == '\n') {
            continue;
        }
        /* Long enough that a 32-byte block holds the name and the line goes on past it. */
        const std::string filler(40, 'f');
        const std::string in_name = "HTTP/1.1 200 OK\r\n" + name + ": " + filler + "\r\nContent-Length: 0\r\n\r\n";
        // Name and separator take 25 bytes and the filler 40, so with the "a" before it the tested
        // byte is at offset 66 of its line, beyond two 32-byte blocks. In the name case it is at
        // offset 2, so both early and late positions are tried.
        const std::string in_value =
            "HTTP/1.1 200 OK\r\nX-Long-Header-Name-Here: " + filler + value + "\r\nContent-Length: 0\r\n\r\n";
        ForEachScanner([&] {
            SCOPED_TRACE("byte " + std::to_string(b));
            // The expected verdict comes from the string helpers, so this also ties the scanners
            // to those checks: changing what one side allows without the other fails here.
            for (const auto &[input, accepted] : {std::pair{in_name, token}, std::pair{in_value, content}}) {
                Recorder recorder(false);
                int result = recorder.Feed(input, {});
                EXPECT_EQ(accepted ? 0 : -1, result);
                if (accepted) {
                    EXPECT_EQ("done", recorder.events.back());
                } else {
                    EXPECT_EQ(NVX_ERROR_HTTP_PROTOCOL_ERROR, recorder.error);
                }
            }
        });
    }
}

TEST(H1Decoder, HeadAndTrailerBlockLimits) {
    /* Many lines, each short, adding up past the head limit. */
    std::string header = "X-Fill: " + std::string(1000, 'f') + "\r\n";
    std::string head = "HTTP/1.1 200 OK\r\n";
    // Each filler line is 1010 bytes. The loop stops at the first size above the limit, before the
    // blank line is added.
    while (head.size() <= NVX_H1_DECODER_MAX_HEAD_SIZE) {
        head += header;
    }
    Recorder big(false);
    EXPECT_EQ(-1, big.Feed(head + "\r\n", {}));
    EXPECT_EQ(NVX_ERROR_HTTP_PROTOCOL_ERROR, big.error);

    /* Just under the limit passes, and the trailer block has a limit of its own. */
    std::string fits = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
    // The 2 leaves room for the blank line that ends the block, so the head with its blank line is
    // at most the limit. The trailers are built by the same rule.
    while (fits.size() + header.size() + 2 <= NVX_H1_DECODER_MAX_HEAD_SIZE) {
        fits += header;
    }
    fits += "\r\n0\r\n";
    std::string trailers;
    while (trailers.size() + header.size() + 2 <= NVX_H1_DECODER_MAX_HEAD_SIZE) {
        trailers += header;
    }
    Recorder under(false);
    // Head and trailers are each filled close to the limit, so this passes only if the two are
    // counted apart.
    EXPECT_EQ(0, under.Feed(fits + trailers + "\r\n", {}));
    EXPECT_EQ("done", under.events.back());
    Recorder over(false);
    // One more line is certain to be too much: the loop above stopped because another header and
    // the blank line no longer fitted.
    EXPECT_EQ(-1, over.Feed(fits + trailers + header + "\r\n", {}));
    EXPECT_EQ(NVX_ERROR_HTTP_PROTOCOL_ERROR, over.error);
}

TEST(H1Decoder, TruncatedMessagesNeverComplete) {
    // Each input stops in a different state: inside a counted body, inside a chunk, after a
    // trailer but before its blank line, in a header name, in the status line, and before the
    // first byte.
    const char *inputs[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: v\r\n",
        "HTTP/1.1 200 OK\r\nContent-Le",
        "HTTP/1.1 20",
        "",
    };
    for (const char *input : inputs) {
        SCOPED_TRACE(input);
        Recorder recorder(false);
        EXPECT_EQ(0, recorder.Feed(input, {}));
        // A closed connection must not turn a cut-off message into a complete one. Finish succeeds
        // but adds no "done", because none of these bodies is the kind that ends at close.
        EXPECT_EQ(0, recorder.Finish());
        for (const std::string &event : recorder.events) {
            EXPECT_NE("done", event);
        }
    }
}

TEST(H1Decoder, CallbackFailurePassesThrough) {
    Recorder recorder(false);
    // A length of 0 makes the decoder call OnDone within this single decode call. The callback's
    // own error code must come back, not the protocol error used for bad input.
    recorder.fail_on_done = NVX_ERROR_HTTP_CALLBACK_FAILURE;
    EXPECT_EQ(-1, recorder.Feed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", {}));
    EXPECT_EQ(NVX_ERROR_HTTP_CALLBACK_FAILURE, recorder.error);
    EXPECT_TRUE(recorder.cursor_restored);
}

TEST(H1Decoder, AccessorsReflectTheMessage) {
    Recorder recorder(false);
    // The input ends with the head and the body is still missing, so the accessors are read while
    // the message is open.
    ASSERT_EQ(0, recorder.Feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", {}));
    EXPECT_EQ(NVX_HTTP_TRANSFER_ENCODING_GZIP | NVX_HTTP_TRANSFER_ENCODING_CHUNKED,
              nvx_h1_decoder_get_encoding_flags(recorder.decoder()));
    Recorder length(false);
    ASSERT_EQ(0, length.Feed("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", {}));
    EXPECT_EQ(9u, nvx_h1_decoder_get_content_length(length.decoder()));
    EXPECT_FALSE(nvx_h1_decoder_get_body_headers_ignored(length.decoder()));
    Recorder info(false);
    // The block is already known from the 103 status line, before any header of that message has
    // come.
    ASSERT_EQ(0, info.Feed("HTTP/1.1 103 Early Hints\r\n", {}));
    EXPECT_EQ(NVX_HTTP_HEADER_BLOCK_INFORMATIONAL, nvx_h1_decoder_get_header_block(info.decoder()));
}

TEST(H1Decoder, RefusedCredentialHeadersAreNotEchoed) {
    http_test::CapturingLogger logger(NVX_LL_TRACE);
    int id = 0;
    // Each line is refused for a different fault: a control byte, a space before the colon, a NUL
    // and a DEL. The names vary in letter case, and one has the stray space behind it, yet each
    // must still be known as a credential. The length 28 is needed because a plain literal would
    // stop at the NUL: 21 bytes before it, the NUL, and 6 after.
    const std::string lines[] = {
        "Authorization: SECRET\x01",
        "x-nvz-security-token : SECRET",
        std::string("Proxy-Authorization: \0SECRET", 28),
        "X-Nvz-ZibSession-Token:SECRET\x7f",
    };
    for (const std::string &line : lines) {
        Recorder recorder(false);
        nvx_h1_decoder_set_logging_id(recorder.decoder(), &id);
        EXPECT_EQ(-1, recorder.Feed("HTTP/1.1 200 OK\r\n" + line + "\r\n\r\n", {}));
    }
    // Shows that the refusal was logged at all; without it, the next check would also pass on an
    // empty log.
    EXPECT_TRUE(logger.Contains("Bad header is"));
    EXPECT_FALSE(logger.Contains("SECRET"));
    Recorder plain(false);
    EXPECT_EQ(-1, plain.Feed("HTTP/1.1 200 OK\r\nX-Other: shown\x01\r\n\r\n", {}));
    // An ordinary refused header is still shown in the log, so the hiding is tied to the
    // credential names and is not general.
    EXPECT_TRUE(logger.Contains("X-Other: shown"));
}

/* Random response streams, compared with the standard library's HTTP client. */
TEST(H1Decoder, AgreesWithPythonHttpClient) {
    std::mt19937 rng(2026);
    // Gives min_len to min_len + 11 characters, so token(0) can be empty and also tests empty
    // header values. The set has no parenthesis, which the cutting of header events further down
    // relies on.
    auto token = [&](size_t min_len) {
        static const std::string chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.!#$%&'*+^`|~";
        std::string out;
        size_t len = min_len + rng() % 12;
        for (size_t i = 0; i < len; ++i) out += chars[rng() % chars.size()];
        return out;
    };
    auto bytes = [&](size_t len) {
        std::string out;
        for (size_t i = 0; i < len; ++i) out += static_cast<char>(rng() % 256);
        return out;
    };
    // read_to_close marks a stream whose body has no end of its own, so the decoder needs Finish
    // before it gives "done".
    struct Expected {
        std::string stream;
        bool read_to_close;
    };
    std::vector<Expected> streams;
    const int statuses[] = {200, 201, 204, 206, 304, 404, 500, 503};
    for (int i = 0; i < 150; ++i) {
        int status = statuses[rng() % 8];
        std::string s;
        if (rng() % 5 == 0) s += "HTTP/1.1 100 Continue\r\n\r\n";
        s += "HTTP/1." + std::to_string(rng() % 2) + " " + std::to_string(status) + " " + (rng() % 2 ? "Reason Text" : "") + "\r\n";
        for (size_t h = rng() % 6; h > 0; --h) {
            std::string value = token(0) + (rng() % 2 ? " with: colon" : "");
            // The "X-" prefix keeps a random name from becoming a framing header such as
            // Content-Length. Zero to two blanks after the colon must not show up in the value.
            s += "X-" + token(1) + ":" + std::string(rng() % 3, ' ') + value + "\r\n";
        }
        bool no_body = status == 204 || status == 304;
        // 0 is a counted body, 1 is chunked, 2 reads until close and 3 is a head alone. 204 and
        // 304 get 3 because they have no body.
        int framing = no_body ? 3 : static_cast<int>(rng() % 3);
        bool read_to_close = false;
        if (framing == 0) {
            std::string body = bytes(rng() % 3000);
            s += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        } else if (framing == 1) {
            s += "Transfer-Encoding: chunked\r\n\r\n";
            for (size_t c = rng() % 5; c > 0; --c) {
                // At least one byte, since a chunk of size 0 would end the body early and leave
                // the rest of the stream as garbage.
                std::string chunk = bytes(1 + rng() % 700);
                char size[32];
                snprintf(size, sizeof(size), rng() % 2 ? "%zx" : "%zX", chunk.size());
                s += std::string(size) + (rng() % 3 == 0 ? ";ext=1" : "") + "\r\n" + chunk + "\r\n";
            }
            s += "0\r\n";
            for (size_t t = rng() % 3; t > 0; --t) s += "T-" + token(1) + ": " + token(1) + "\r\n";
            s += "\r\n";
        } else if (framing == 2) {
            s += "\r\n" + bytes(rng() % 2000);
            read_to_close = true;
        } else {
            s += "\r\n";
        }
        streams.push_back({s, read_to_close});
    }

    std::ostringstream json;
    json << "[";
    for (size_t i = 0; i < streams.size(); ++i) {
        json << (i ? "," : "") << "\"";
        for (unsigned char c : streams[i].stream) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            json << escaped;
        }
        json << "\"";
    }
    json << "]";
    http_test::TempFile file(json.str());
    int exit_code = 0;
    // The argument text also holds a pipe to a second Python command, which flattens the result
    // into lines. Per stream it prints the status, the header count, a name line and a value line
    // per header, and the body in hex. The reads below must follow this order exactly.
    std::string output = http_test::RunOracle("parse_responses.py", file.path() + " | python3 -c \"import json,sys\nfor r in json.load(sys.stdin):\n print(r['status']); print(len(r['headers']))\n for n,v in r['headers']: print(n); print(v)\n print(r['body'].encode('latin-1').hex())\"", &exit_code);
    ASSERT_EQ(0, exit_code) << output;

    std::istringstream lines(output);
    for (const Expected &expected : streams) {
        Recorder recorder(false);
        // Cut once in the middle, which can fall in the head, in a chunk size or in the body.
        ASSERT_EQ(0, recorder.Feed(expected.stream, {expected.stream.size() / 2}));
        if (expected.read_to_close) {
            ASSERT_EQ(0, recorder.Finish());
        }
        /* The last message decoded is the final response; python skips the 100. */
        size_t start = 0;
        // The last event is left out of the search, as it is the final "done". With a leading 100
        // the events begin "response 100", "done", "response 200", so start becomes 2; without it
        // start stays 0.
        for (size_t e = 0; e + 1 < recorder.events.size(); ++e) {
            if (recorder.events[e] == "done") start = e + 1;
        }
        std::string status_line, count_line;
        std::getline(lines, status_line);
        std::getline(lines, count_line);
        EXPECT_EQ("response " + status_line, recorder.events[start]);
        std::vector<std::string> headers;
        std::string body;
        bool past_head = false; /* trailers come after the body; python drops them */
        for (size_t e = start + 1; e < recorder.events.size(); ++e) {
            const std::string &event = recorder.events[e];
            // An empty chunked body gives no body event, so "finished" has to mark the end of the
            // head as well. Trailers share the "header[0] " prefix and would otherwise be counted
            // as headers.
            past_head = past_head || event.rfind("body ", 0) == 0 || event == "finished";
            if (event.rfind("header[0] ", 0) == 0 && !past_head) {
                // The prefix "header[0] " is 10 characters long, and the text ends before the " ("
                // of the name number. What is left is "name: value", or "name: " when the value is
                // empty.
                headers.push_back(event.substr(10, event.find(" (") - 10));
            } else if (event.rfind("body ", 0) == 0) {
                body = event.substr(5);
            }
        }
        size_t count = std::stoul(count_line);
        // Stops the test on a mismatch, because reading the wrong number of lines would shift the
        // output for the streams that follow.
        ASSERT_EQ(count, headers.size()) << expected.stream.substr(0, 300);
        for (size_t h = 0; h < count; ++h) {
            std::string name, value;
            std::getline(lines, name);
            std::getline(lines, value);
            EXPECT_EQ(name + ": " + value, headers[h]);
        }
        std::string body_hex;
        // Read even when the body is empty, as Python prints an empty line for it.
        std::getline(lines, body_hex);
        std::string ours;
        for (unsigned char c : body) {
            char hex[3];
            snprintf(hex, sizeof(hex), "%02x", c);
            ours += hex;
        }
        EXPECT_EQ(body_hex, ours);
    }
}

}  // namespace
