/*
 * Exercises the extension layer from wire bytes to callbacks. The first tests map wire types to
 * internal ids and split hand-built blocks into per-type slots; block() builds the wire form and
 * parse() feeds it to the parser. A middle test drives sending, receiving and missing-extension
 * handling through a client and a server, with callbacks that count their runs in two globals. The
 * last one compares the parser's slots with a listing of a real ClientHello made by a script. The
 * type tables are initialised before each test body.
 */
#include <cstring>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_extensions.h"
#include "../../support/TestHelpers.h"

namespace {

class Extensions : public TlsTest {
protected:
    // The base fixture comes up first. A failed ASSERT here makes gtest skip the test body, so no
    // test runs on tables that failed to initialise.
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_extension_type_init(), 0);
    }
};

// Each extension is a two-byte type, a two-byte length and its body, with a two-byte total in
// front of them all. For example { 43, { 1, 2 } } becomes 00 06 00 2b 00 02 01 02. Lengths are cut
// to 16 bits, so a body must stay below 65536 bytes.
std::vector<uint8_t> block(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>> &exts)
{
    std::vector<uint8_t> body;
    for (const auto &e : exts) {
        body.push_back(uint8_t(e.first >> 8));
        body.push_back(uint8_t(e.first));
        body.push_back(uint8_t(e.second.size() >> 8));
        body.push_back(uint8_t(e.second.size()));
        body.insert(body.end(), e.second.begin(), e.second.end());
    }
    // The total counts the extensions alone, not its own two bytes.
    std::vector<uint8_t> out = { uint8_t(body.size() >> 8), uint8_t(body.size()) };
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The blob points straight at the vector's memory, so the vector must not be resized or destroyed
// while the stuffer is in use.
int parse(std::vector<uint8_t> &bytes, vrix_parsed_extensions_list *list)
{
    vrix_blob b = { bytes.data(), (uint32_t) bytes.size(), 0, 0 };
    vrix_stuffer s = {};
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(vrix_stuffer_init_written(&s, &b), 0);
    return vrix_extension_list_parse(&s, list);
}

TEST_F(Extensions, WireValuesMapToInternalIds)
{
    struct Case {
        uint16_t iana;
        uint8_t id;
    } cases[] = { { 65281, 0 }, { 65025, 1 }, { 0, 2 }, { 1, 3 }, { 43, 11 }, { 41, 16 }, { 13172, 19 },
                  { 47, 20 }, { 60, 21 }, { 2, 21 }, { 65535, 21 } };
    for (const Case &c : cases) {
        EXPECT_EQ(vrix_extension_iana_value_to_id(c.iana), c.id) << c.iana;
        uint8_t id = 0;
        if (c.id == VRIX_UNSUPPORTED_EXTENSION) {
            // The strict lookup fails on an unknown type yet still writes the marker; id starts at
            // 0, so the next check proves the write.
            EXPECT_VRIX_FAIL(vrix_extension_supported_iana_value_to_id(c.iana, &id), VRIX_ERR_UNRECOGNIZED_EXTENSION);
            EXPECT_EQ(id, VRIX_UNSUPPORTED_EXTENSION);
        } else {
            EXPECT_VRIX_OK(vrix_extension_supported_iana_value_to_id(c.iana, &id));
        }
    }
    const vrix_extension_type_list *list = nullptr;
    // The count constant is no list of its own, so using it as an index must be refused.
    EXPECT_VRIX_FAIL(vrix_extension_type_list_get(VRIX_EXTENSIONS_LIST_COUNT, &list), VRIX_ERR_SAFETY);
    EXPECT_VRIX_OK(vrix_extension_type_list_get(VRIX_EXTENSIONS_CLIENT_HELLO, &list));
    EXPECT_EQ(list->count, 20);
    // pre_shared_key is last: its binders cover everything before it.
    EXPECT_EQ(list->extension_types[19]->iana_value, 41);
    // An empty list is still a valid lookup: the call succeeds and the count is 0.
    EXPECT_VRIX_OK(vrix_extension_type_list_get(VRIX_EXTENSIONS_CERTIFICATE_LATER, &list));
    EXPECT_EQ(list->count, 0);
}

TEST_F(Extensions, BlocksAreSplitByType)
{
    vrix_parsed_extensions_list list = {};
    // Five extensions, of which the two of type 0xFFFF are unknown. They may repeat, take no slot
    // and do not advance wire_index, so types 0, 23 and 43 get positions 0, 1 and 2.
    std::vector<uint8_t> ok = block({ { 0xFFFF, { 1 } }, { 0, { 9, 9 } }, { 0xFFFF, {} }, { 23, {} }, { 43, { 2, 3, 4 } } });
    ASSERT_EQ(parse(ok, &list), 0);
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(list.parsed_extensions[2].wire_index, 0);
    EXPECT_EQ(list.parsed_extensions[2].extension.size, 2u);
    EXPECT_EQ(list.parsed_extensions[18].wire_index, 1);
    // An extension with an empty body still has a non-null data pointer; that is how a present
    // slot differs from an absent one.
    EXPECT_NE(list.parsed_extensions[18].extension.data, nullptr);
    EXPECT_EQ(list.parsed_extensions[11].wire_index, 2);
    // The raw view starts after the two-byte total: 28 bytes in, 26 in the view.
    EXPECT_EQ(list.raw.size, ok.size() - 2);

    // Unlike an unknown type, a known one may appear only once.
    std::vector<uint8_t> dup = block({ { 43, { 1 } }, { 43, { 2 } } });
    EXPECT_VRIX_FAIL(parse(dup, &list), VRIX_ERR_DUPLICATE_EXTENSION);
    std::vector<uint8_t> short_block = ok;
    // Raises the low byte of the total from 26 to 27 while only 26 bytes follow.
    short_block[1] += 1;
    EXPECT_VRIX_FAIL(parse(short_block, &list), VRIX_ERR_BAD_MESSAGE);
    std::vector<uint8_t> overrun = block({ { 43, { 1, 2 } } });
    // Byte 5 is the low byte of the extension's own length: it now claims 3 bytes where 2 remain,
    // though the total is still right.
    overrun[5] = 3;
    EXPECT_VRIX_FAIL(parse(overrun, &list), VRIX_ERR_BAD_MESSAGE);
    // Input without even a length field counts as no extensions, not as a malformed block.
    std::vector<uint8_t> none;
    EXPECT_VRIX_OK(parse(none, &list));
    EXPECT_EQ(list.count, 0);
}

// Shared between the counting callbacks and the test that reads them, which zeroes both before its
// first call.
int g_recv_calls;
int g_missing_calls;
// The comma bumps the counter and then returns 0, which means success.
int count_recv(vrix_connection *, vrix_stuffer *) { return ++g_recv_calls, 0; }
int count_missing(vrix_connection *) { return ++g_missing_calls, 0; }
int write_two(vrix_connection *, vrix_stuffer *out) { return vrix_stuffer_write_uint16(out, 0xABCD); }

// Shares wire type 1 with the response below, so that sending or receiving this one can permit the
// other.
const vrix_extension_type request = { 1, 0, 0, write_two, count_recv, vrix_extension_always_send, count_missing };
const vrix_extension_type response = { 1, 1, 0, vrix_extension_send_noop, count_recv, vrix_extension_always_send,
                                       count_missing };
// The 34 in the third field keeps this type out of the TLS 1.2 connections used below.
const vrix_extension_type tls13_only = { 51, 0, 34, write_two, count_recv, vrix_extension_always_send,
                                         count_missing };

TEST_F(Extensions, RequestsResponsesAndVersions)
{
    Conn client(VRIX_CLIENT);
    Conn server(VRIX_SERVER);
    // No handshake runs here, so the negotiated version is set by hand.
    client->actual_protocol_version = VRIX_TLS12;
    server->actual_protocol_version = VRIX_TLS12;
    g_recv_calls = g_missing_calls = 0;

    // An unsolicited response is refused; a missing one is not expected.
    std::vector<uint8_t> body = { 0 };
    vrix_blob b = { body.data(), 1, 0, 0 };
    vrix_stuffer in = {};
    ASSERT_EQ(vrix_stuffer_init_written(&in, &b), 0);
    // The client has not sent type 1 yet. The receive callback must not run either: the later
    // total of 2 leaves no room for this call.
    EXPECT_VRIX_FAIL(vrix_extension_recv(&response, client, &in), VRIX_ERR_UNSUPPORTED_EXTENSION);
    EXPECT_VRIX_OK(vrix_extension_is_missing(&response, client));
    EXPECT_EQ(g_missing_calls, 0);

    vrix_stuffer out = {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&out, 64), 0);
    // The server answers only what was asked.
    EXPECT_VRIX_OK(vrix_extension_send(&response, server, &out));
    EXPECT_EQ(out.write_cursor, 0u);
    // Sending the request is also what lets the client accept the response further down.
    EXPECT_VRIX_OK(vrix_extension_send(&request, client, &out));
    // Type 0001, length 0002, then the two bytes from write_two.
    EXPECT_EQ(to_hex(out.blob.data, out.write_cursor), "00010002abcd");
    EXPECT_VRIX_OK(vrix_extension_recv(&request, server, &in));
    EXPECT_VRIX_OK(vrix_extension_send(&response, server, &out));
    // Skips the six bytes of the request; a response without a body still goes out as a type and a
    // zero length.
    EXPECT_EQ(to_hex(out.blob.data + 6, out.write_cursor - 6), "00010000");
    EXPECT_VRIX_OK(vrix_extension_recv(&response, client, &in));
    EXPECT_EQ(g_recv_calls, 2);

    // A TLS 1.3-only extension on TLS 1.2 is neither sent, read nor missed.
    uint32_t before = out.write_cursor;
    EXPECT_VRIX_OK(vrix_extension_send(&tls13_only, client, &out));
    EXPECT_EQ(out.write_cursor, before);
    EXPECT_VRIX_OK(vrix_extension_recv(&tls13_only, server, &in));
    EXPECT_VRIX_OK(vrix_extension_is_missing(&tls13_only, server));
    EXPECT_EQ(g_recv_calls, 2);
    EXPECT_EQ(g_missing_calls, 0);
    EXPECT_EQ(vrix_stuffer_free(&out), 0);

    // Each slot is processed once; a slot holding another type is refused.
    vrix_parsed_extensions_list list = {};
    std::vector<uint8_t> bytes = block({ { 1, { 5 } } });
    ASSERT_EQ(parse(bytes, &list), 0);
    EXPECT_VRIX_OK(vrix_extension_process(&request, server, &list));
    // A second pass over the same slot succeeds without calling back, so the counter moves only
    // from 2 to 3.
    EXPECT_VRIX_OK(vrix_extension_process(&request, server, &list));
    EXPECT_EQ(g_recv_calls, 3);
    EXPECT_VRIX_OK(vrix_extension_process(&tls13_only, server, &list));
    // The processed mark is cleared first, or the slot would be skipped before its type is looked
    // at. Wire type 1 lives in slot 3, which now claims to hold type 2.
    list.parsed_extensions[3].processed = 0;
    list.parsed_extensions[3].extension_type = 2;
    EXPECT_VRIX_FAIL(vrix_extension_process(&request, server, &list), VRIX_ERR_INVALID_PARSED_EXTENSIONS);
    // A null list is an error even when there are no extension types to process.
    EXPECT_VRIX_FAIL(vrix_extension_list_process(VRIX_EXTENSIONS_EMPTY, server, nullptr), VRIX_ERR_NULL);
    EXPECT_VRIX_OK(vrix_extension_list_process(VRIX_EXTENSIONS_EMPTY, server, &list));
}

// A ClientHello from the openssl command, caught by a python3 listener on 127.0.0.1: every
// supported extension lands in its slot with its wire position and body.
TEST_F(Extensions, OpensslClientHelloParsesIntoItsSlots)
{
    std::string program = TEST_SCRIPT("extension_openssl_hello_listener.py");
    std::vector<std::string> lines = split_lines(run_python(program, ""));
    ASSERT_GT(lines.size(), 3u);
    std::vector<uint8_t> raw = from_hex(lines[0]);
    vrix_parsed_extensions_list list = {};
    ASSERT_EQ(parse(raw, &list), 0) << vrix_strerror_name(vrix_errno);
    // Advances only for supported types, in step with the parser's wire_index.
    uint16_t expected_index = 0;
    int seen_supported = 0;
    for (size_t i = 1; i < lines.size(); i++) {
        uint16_t type = (uint16_t) std::stoi(lines[i].substr(0, lines[i].find(' ')));
        std::string hex = lines[i].substr(lines[i].find(' ') + 1);
        uint8_t id = vrix_extension_iana_value_to_id(type);
        if (id == VRIX_UNSUPPORTED_EXTENSION) {
            continue;
        }
        seen_supported++;
        const vrix_parsed_extension &slot = list.parsed_extensions[id];
        EXPECT_EQ(slot.extension_type, type);
        EXPECT_EQ(slot.wire_index, expected_index++) << type;
        EXPECT_EQ(to_hex(slot.extension.data, slot.extension.size), hex) << type;
    }
    // Equal counts rule out slots filled without a matching line in the listing.
    EXPECT_EQ(list.count, seen_supported);
    // server_name, ALPN, status_request, supported_groups, key_share and supported_versions at least.
    for (uint8_t id : { 2, 4, 5, 8, 11, 12 }) {
        EXPECT_NE(list.parsed_extensions[id].extension.data, nullptr) << int(id);
    }
}

}  // namespace
