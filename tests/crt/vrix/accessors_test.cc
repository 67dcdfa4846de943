// Copy-out accessors of ClientHellos and connections, the release of idle buffers, and the
// handshake-type names (also read by many threads at once).
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client_hello_support.h"
#include "tls_fixture.h"
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_quic_support.h"
#include "vrix/vrix_stuffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Prepares the extension-type map and the handshake name tables before each test. A fatal
// assertion here makes GoogleTest skip the test body, so no test runs on half-built tables.
class Accessors : public TlsTest {
protected:
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_extension_type_init(), 0);
        // Library start-up builds the name tables; these tests start the pieces by hand.
        ASSERT_EQ(vrix_handshake_type_names_init(), 0);
    }
};

TEST_F(Accessors, ClientHelloPiecesAreTruncatingCopies)
{
    // The hello carries three extensions: a server name, ALPN (type 16) and an empty one of type
    // 0x5678. The ALPN body is five bytes: a two-byte list length of 3, then a one-byte name
    // length of 2, then "h2".
    HelloBuilder h;
    h.add(0, sni_body("example.com"));
    h.add(16, { 0x00, 0x03, 0x02, 'h', '2' });
    h.add(0x5678, {});
    Bytes m = h.message();
    ChPtr ch(vrix_client_hello_parse_message(m.data(), uint32_t(m.size())));
    ASSERT_NE(ch.get(), nullptr) << vrix_strerror_name(vrix_errno);
    // Drops the four-byte handshake header, one byte of type and three of length, because the raw
    // message accessor returns the body alone.
    const Bytes body(m.begin() + 4, m.end());

    uint8_t buf[1024];
    // Raw message: 10 bytes asked, 10 copied; a large buffer gets the whole body (random zeroed).
    EXPECT_EQ(vrix_client_hello_get_raw_message(ch.get(), buf, 10), 10);
    // Only the two version bytes are compared. The rest of the ten belong to the random, which the
    // accessor returns as zeros and which would not match the original.
    EXPECT_EQ(Bytes(buf, buf + 2), Bytes(body.begin(), body.begin() + 2));
    ASSERT_EQ(vrix_client_hello_get_raw_message(ch.get(), buf, sizeof buf), ssize_t(body.size()));
    // Comparison resumes at offset 34, after 2 bytes of version and 32 of random.
    EXPECT_EQ(Bytes(buf + 34, buf + body.size()), Bytes(body.begin() + 34, body.end()));
    EXPECT_EQ(vrix_client_hello_get_raw_message(ch.get(), buf, 0), 0);

    ASSERT_EQ(vrix_client_hello_get_cipher_suites(ch.get(), buf, sizeof buf), ssize_t(h.suites.size()));
    EXPECT_EQ(Bytes(buf, buf + h.suites.size()), h.suites);
    // A cipher suite takes two bytes, so a limit of 3 cuts the second one in half: truncation
    // counts bytes, not suites.
    EXPECT_EQ(vrix_client_hello_get_cipher_suites(ch.get(), buf, 3), 3);

    const Bytes block = h.extensions_block();
    // The built block starts with its own two-byte length. The accessor leaves that out, hence
    // size - 2 here and begin() + 2 in the comparison.
    ASSERT_EQ(vrix_client_hello_get_extensions(ch.get(), buf, sizeof buf), ssize_t(block.size() - 2));
    EXPECT_EQ(Bytes(buf, buf + block.size() - 2), Bytes(block.begin() + 2, block.end()));

    // One extension: present, truncated, absent (error code set), unknown to the library (no error).
    ASSERT_EQ(vrix_client_hello_get_extension_by_id(ch.get(), 16, buf, sizeof buf), 5);
    EXPECT_EQ(Bytes(buf, buf + 5), Bytes({ 0x00, 0x03, 0x02, 'h', '2' }));
    // Truncation is reported through the return value: 2 bytes copied out of 5, without an error.
    EXPECT_EQ(vrix_client_hello_get_extension_by_id(ch.get(), 16, buf, 2), 2);
    // A return of 0 is ambiguous, so the error code is cleared before each such call and tells the
    // cases apart afterwards.
    vrix_errno = 0;
    EXPECT_EQ(vrix_client_hello_get_extension_by_id(ch.get(), 43, buf, sizeof buf), 0);
    EXPECT_EQ(vrix_errno, VRIX_ERR_EXTENSION_NOT_RECEIVED);
    vrix_errno = 0;
    EXPECT_EQ(vrix_client_hello_get_extension_by_id(ch.get(), 0x5678, buf, sizeof buf), 0);
    EXPECT_EQ(vrix_errno, 0);

    // A slot holding another type than asked for is a corrupted parse.
    uint8_t id = 0;
    ASSERT_EQ(vrix_extension_supported_iana_value_to_id(16, &id), 0);
    // Overwrites the type in the slot that ALPN was parsed into, so that the lookup by id finds a
    // slot whose type disagrees with the request.
    ch->extensions.parsed_extensions[id].extension_type = 0x7777;
    vrix_errno = 0;
    EXPECT_EQ(vrix_client_hello_get_extension_by_id(ch.get(), 16, buf, sizeof buf), 0);
    EXPECT_EQ(vrix_errno, VRIX_ERR_INVALID_PARSED_EXTENSIONS);

    EXPECT_VRIX_FAIL(vrix_client_hello_get_raw_message(nullptr, buf, 1), VRIX_ERR_NULL);
    EXPECT_VRIX_FAIL(vrix_client_hello_get_extension_by_id(ch.get(), 16, nullptr, 1), VRIX_ERR_NULL);
    // A record never parsed has no suites and no extension block.
    vrix_client_hello empty = {};
    // The zeroed record has null data pointers, and the accessors report that as a null error
    // instead of returning zero bytes.
    EXPECT_VRIX_FAIL(vrix_client_hello_get_cipher_suites(&empty, buf, sizeof buf), VRIX_ERR_NULL);
    EXPECT_VRIX_FAIL(vrix_client_hello_get_extensions(&empty, buf, sizeof buf), VRIX_ERR_NULL);
}

TEST_F(Accessors, SessionIdIsAnExactCopyBelowTls13)
{
    Conn conn(VRIX_CLIENT);
    conn->actual_protocol_version = VRIX_TLS12;
    // The length and bytes are set directly on the connection, so no handshake is needed to give
    // it a session id.
    conn->session_id_len = 32;
    for (int i = 0; i < 32; i++) {
        // Bytes run from 1 to 32. None is zero, so a zero in the output can only mean that nothing
        // was copied there.
        conn->session_id[i] = uint8_t(i + 1);
    }
    uint8_t out[32] = { 0 };
    // Unlike the ClientHello accessors this one does not truncate: 31 bytes of room for a 32-byte
    // id is refused, and the buffer stays untouched.
    EXPECT_VRIX_FAIL(vrix_connection_get_session_id(conn, out, 31), VRIX_ERR_SESSION_ID_TOO_LONG);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(vrix_connection_get_session_id(conn, out, sizeof out), 32);
    EXPECT_EQ(Bytes(out, out + 32), Bytes(conn->session_id, conn->session_id + 32));

    // The stored id and its length of 32 are left in place, so the 0 returned below comes from the
    // protocol version alone.
    conn->actual_protocol_version = VRIX_TLS13;
    memset(out, 0, sizeof out);
    EXPECT_EQ(vrix_connection_get_session_id(conn, out, sizeof out), 0);
    EXPECT_EQ(out[0], 0);
    // The null check applies even in TLS 1.3, where there would be nothing to copy.
    EXPECT_VRIX_FAIL(vrix_connection_get_session_id(conn, nullptr, 32), VRIX_ERR_NULL);
}

TEST_F(Accessors, QuicTransportParametersToSendAreReplaced)
{
    Conn conn(VRIX_CLIENT);
    const uint8_t first[] = { 1, 2, 3, 4 };
    const uint8_t second[] = { 9 };
    ASSERT_EQ(vrix_connection_set_quic_transport_parameters(conn, first, sizeof first), 0);
    EXPECT_EQ(Bytes(conn->our_quic_transport_parameters.data, conn->our_quic_transport_parameters.data + 4),
              Bytes(first, first + 4));
    // One byte after four: the size must become 1, not 5, because a second call replaces the
    // parameters instead of appending.
    ASSERT_EQ(vrix_connection_set_quic_transport_parameters(conn, second, sizeof second), 0);
    ASSERT_EQ(conn->our_quic_transport_parameters.size, 1u);
    EXPECT_EQ(conn->our_quic_transport_parameters.data[0], 9);
    // A null pointer with length 0 clears the parameters, while null with a length of 3 is an
    // error.
    ASSERT_EQ(vrix_connection_set_quic_transport_parameters(conn, nullptr, 0), 0);
    EXPECT_EQ(conn->our_quic_transport_parameters.size, 0u);
    EXPECT_VRIX_FAIL(vrix_connection_set_quic_transport_parameters(conn, nullptr, 3), VRIX_ERR_NULL);
    EXPECT_VRIX_FAIL(vrix_connection_set_quic_transport_parameters(nullptr, first, 1), VRIX_ERR_NULL);
}

TEST_F(Accessors, ReleaseBuffersOnlyWhenNothingWaits)
{
    Conn conn(VRIX_CLIENT);
    const uint8_t data[] = "application data waiting to go out";

    // Output waiting: refused, and nothing is freed.
    ASSERT_EQ(vrix_stuffer_write_bytes(&conn->out, data, sizeof data), 0);
    ASSERT_EQ(vrix_stuffer_write_bytes(&conn->buffer_in, data, 5), 0);
    // Writing and then skipping leaves the input buffer allocated but with nothing to read. It
    // could be freed on its own, so its size shows below whether a refused release had already
    // freed part of the buffers.
    ASSERT_EQ(vrix_stuffer_skip_read(&conn->buffer_in, 5), 0);
    EXPECT_VRIX_FAIL(vrix_connection_release_buffers(conn), VRIX_ERR_STUFFER_HAS_UNPROCESSED_DATA);
    EXPECT_EQ(vrix_stuffer_data_available(&conn->out), sizeof data);
    EXPECT_GT(conn->buffer_in.blob.size, 0u);

    // All consumed: the output and socket buffers shrink to nothing.
    ASSERT_EQ(vrix_stuffer_skip_read(&conn->out, sizeof data), 0);
    ASSERT_EQ(vrix_connection_release_buffers(conn), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(conn->out.blob.size, 0u);
    EXPECT_EQ(conn->buffer_in.blob.size, 0u);

    // Bytes read ahead from the socket are kept, and are no reason to refuse.
    ASSERT_EQ(vrix_stuffer_write_bytes(&conn->buffer_in, data, 7), 0);
    // Success with data still in the buffer: seven unread input bytes do not block the release,
    // while unread output did.
    ASSERT_EQ(vrix_connection_release_buffers(conn), 0);
    EXPECT_EQ(vrix_stuffer_data_available(&conn->buffer_in), 7u);
    // Consumes the read-ahead bytes, so that the next refusal can only come from the
    // post-handshake message.
    ASSERT_EQ(vrix_stuffer_skip_read(&conn->buffer_in, 7), 0);

    // A partly received post-handshake message holds the release back.
    ASSERT_EQ(vrix_stuffer_growable_alloc(&conn->post_handshake.in, 16), 0);
    ASSERT_EQ(vrix_stuffer_write_bytes(&conn->post_handshake.in, data, 4), 0);
    EXPECT_VRIX_FAIL(vrix_connection_release_buffers(conn), VRIX_ERR_STUFFER_HAS_UNPROCESSED_DATA);
    EXPECT_EQ(vrix_stuffer_data_available(&conn->post_handshake.in), 4u);
    ASSERT_EQ(vrix_stuffer_skip_read(&conn->post_handshake.in, 4), 0);
    ASSERT_EQ(vrix_connection_release_buffers(conn), 0);
    // Once its bytes are consumed, this buffer is freed too, and its data pointer goes back to
    // null.
    EXPECT_EQ(conn->post_handshake.in.blob.data, nullptr);

    // The connection still works with its buffers gone.
    ASSERT_EQ(vrix_stuffer_write_bytes(&conn->out, data, sizeof data), 0);
    EXPECT_VRIX_FAIL(vrix_connection_release_buffers(nullptr), VRIX_ERR_NULL);
}

// The expected name of a flag set, spelled out independently of the library's tables.
std::string expected_name(uint32_t flags, bool tls13)
{
    // The index is the bit number in the flag set. Bits 0 to 3 carry the same names in both
    // tables; bits 4 to 7 mean different things by version, so the version has to pick the table.
    static const char *const tls12[8] = { "NEGOTIATED",  "FULL_HANDSHAKE", "CLIENT_AUTH",         "NO_CLIENT_CERT",
                                          "TLS12_PERFECT_FORWARD_SECRECY", "OCSP_STATUS", "WITH_SESSION_TICKET",
                                          "WITH_NPN" };
    static const char *const tls13n[8] = { "NEGOTIATED",          "FULL_HANDSHAKE",   "CLIENT_AUTH",
                                           "NO_CLIENT_CERT",      "HELLO_RETRY_REQUEST", "MIDDLEBOX_COMPAT",
                                           "WITH_EARLY_DATA",     "EARLY_CLIENT_CCS" };
    // No bit set would give an empty string in the loop below, so this value has its own name.
    if (flags == 0) {
        return "INITIAL";
    }
    std::string out;
    // Goes from the lowest bit up, which fixes the order of the names. For 0x53, bits 0, 1, 4 and
    // 6 are set; in TLS 1.3 that gives NEGOTIATED, FULL_HANDSHAKE, HELLO_RETRY_REQUEST and
    // WITH_EARLY_DATA.
    for (int bit = 0; bit < 8; bit++) {
        if (flags & (1u << bit)) {
            // The separator goes in front of each name but the first, so none is left at the end.
            out += (out.empty() ? "" : "|");
            out += (tls13 ? tls13n : tls12)[bit];
        }
    }
    return out;
}

TEST_F(Accessors, HandshakeTypeNames)
{
    Conn conn(VRIX_CLIENT);
    struct Case {
        uint8_t version;
        uint32_t flags;
        const char *name;
    } cases[] = {
        { VRIX_TLS12, 0, "INITIAL" },
        { VRIX_TLS13, 0, "INITIAL" },
        { VRIX_TLS12, 0x53, "NEGOTIATED|FULL_HANDSHAKE|TLS12_PERFECT_FORWARD_SECRECY|WITH_SESSION_TICKET" },
        { VRIX_TLS13, 0x53, "NEGOTIATED|FULL_HANDSHAKE|HELLO_RETRY_REQUEST|WITH_EARLY_DATA" },
        { VRIX_TLS11, 0x80, "WITH_NPN" },
        { VRIX_TLS13, 0xA0, "MIDDLEBOX_COMPAT|EARLY_CLIENT_CCS" },
        { VRIX_TLS12, 0xFF,
          "NEGOTIATED|FULL_HANDSHAKE|CLIENT_AUTH|NO_CLIENT_CERT|TLS12_PERFECT_FORWARD_SECRECY|OCSP_STATUS|"
          "WITH_SESSION_TICKET|WITH_NPN" },
        { VRIX_TLS13, 0xFF,
          "NEGOTIATED|FULL_HANDSHAKE|CLIENT_AUTH|NO_CLIENT_CERT|HELLO_RETRY_REQUEST|MIDDLEBOX_COMPAT|"
          "WITH_EARLY_DATA|EARLY_CLIENT_CCS" },
    };
    // One connection serves all cases, as the name depends on just the version and flags written
    // here. Equal flags under two versions, such as 0x53, show that the version chooses the table.
    for (const Case &c : cases) {
        conn->actual_protocol_version = c.version;
        conn->handshake.handshake_type = c.flags;
        const char *name = vrix_connection_get_handshake_type_name(conn);
        ASSERT_NE(name, nullptr) << vrix_strerror_name(vrix_errno);
        EXPECT_STREQ(name, c.name) << int(c.version) << " " << c.flags;
        // The same text again, from the same place.
        EXPECT_EQ(vrix_connection_get_handshake_type_name(conn), name);
    }

    EXPECT_EQ(vrix_connection_get_handshake_type_name(nullptr), nullptr);
    EXPECT_EQ(vrix_errno, VRIX_ERR_NULL);
    // Flags outside the 8-bit table are refused, not read past the table.
    conn->handshake.handshake_type = 0x100;
    // The tables hold 256 entries, index 0 to 255, so 0x100 is the first value past the end.
    EXPECT_EQ(vrix_connection_get_handshake_type_name(conn), nullptr);
    EXPECT_EQ(vrix_errno, VRIX_ERR_SAFETY);
}

// Names are read-only after start-up: eight threads asking for every flag set of both tables at
// once all see the right texts (and ThreadSanitizer sees no race).
TEST_F(Accessors, HandshakeTypeNamesFromManyThreads)
{
    // Filled before any thread starts and then just read, so the threads can share both lists
    // without a lock.
    std::vector<std::string> expected12, expected13;
    for (uint32_t flags = 0; flags < 256; flags++) {
        expected12.push_back(expected_name(flags, false));
        expected13.push_back(expected_name(flags, true));
    }
    // Each thread gets its own connection, because it writes the version and flags there before
    // each call. The name tables are what the threads share.
    std::vector<vrix_connection *> conns;
    for (int t = 0; t < 8; t++) {
        conns.push_back(vrix_connection_new(VRIX_CLIENT));
        ASSERT_NE(conns.back(), nullptr);
    }
    // One counter per thread: no two threads write the same element, and the main thread reads
    // them after joining, so plain int is enough.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        // The index is captured by value because the loop changes it while threads run. The rest
        // is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            vrix_connection *conn = conns[t];
            for (int round = 0; round < 20; round++) {
                for (uint32_t i = 0; i < 256; i++) {
                    // Each thread walks the flags from its own starting point.
                    const uint32_t flags = (i + uint32_t(t) * 37) & 0xFF;
                    // The version alternates with i and again with the round. A given i therefore
                    // switches tables from one round to the next, and over 20 rounds each flag set
                    // is asked for ten times per table.
                    const bool tls13 = ((i + uint32_t(round)) & 1) != 0;
                    conn->actual_protocol_version = tls13 ? VRIX_TLS13 : VRIX_TLS12;
                    conn->handshake.handshake_type = flags;
                    const char *name = vrix_connection_get_handshake_type_name(conn);
                    const std::string &want = tls13 ? expected13[flags] : expected12[flags];
                    // Null is tested first, since comparing a std::string with a null character
                    // pointer is undefined.
                    if (name == nullptr || want != name) {
                        mismatches[t]++;
                    }
                }
            }
        });
    }
    for (std::thread &th : threads) {
        th.join();
    }
    for (int t = 0; t < 8; t++) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
        // Freed after the join, when no thread can still be using its connection.
        EXPECT_EQ(vrix_connection_free(conns[t]), 0);
    }
    // The longest names fit the tables' entries.
    EXPECT_EQ(expected12[0xFF].size(), 123u);
    // The eight TLS 1.3 names have 115 characters and need seven separators, which makes 122. The
    // TLS 1.2 names have 116, which makes 123.
    EXPECT_EQ(expected13[0xFF].size(), 122u);
}

}  // namespace
