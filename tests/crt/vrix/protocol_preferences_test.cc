/*
 * Checks how protocol lists for ALPN are stored, searched and negotiated. A list is kept in wire
 * form, each name behind a length byte, so "h2" and "h3" become 026832026833, and most checks
 * compare that hex. Lists are first set and appended on a config or a connection, up to their size
 * limit. The server's choice is then tried directly on pairs of lists. Last, whole extension
 * bodies go through the receiver, which leaves the chosen name in the connection for the answer to
 * send. The extension types are initialised before each test.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_protocol_preferences.h"

namespace {

class ProtocolPreferences : public TlsTest {
protected:
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_extension_type_init(), 0);
    }
};

std::string hex(const vrix_blob &b) { return to_hex(b.data, b.size); }

TEST_F(ProtocolPreferences, SettingReplacesTheWholeListOrNothing)
{
    Config config;
    const char *h2_h3[] = { "h2", "h3" };
    EXPECT_VRIX_OK(vrix_config_set_protocol_preferences(config, h2_h3, 2));
    EXPECT_EQ(hex(config->application_protocols), "026832026833");

    // A 256-byte name is refused and the old list stays; so does an empty name.
    std::string long_name(256, 'a');
    // The valid name comes first, so a setter that changed the list as it went would leave "h1"
    // behind. A length of 256 does not fit the one-byte prefix.
    const char *with_long[] = { "h1", long_name.c_str() };
    EXPECT_VRIX_FAIL(vrix_config_set_protocol_preferences(config, with_long, 2), VRIX_ERR_INVALID_APPLICATION_PROTOCOL);
    EXPECT_EQ(hex(config->application_protocols), "026832026833");
    const char *with_empty[] = { "h1", "" };
    EXPECT_VRIX_FAIL(vrix_config_set_protocol_preferences(config, with_empty, 2), VRIX_ERR_INVALID_APPLICATION_PROTOCOL);
    EXPECT_EQ(hex(config->application_protocols), "026832026833");
    // The count is signed, and a negative one must be refused, not read as a huge number of names.
    EXPECT_VRIX_FAIL(vrix_config_set_protocol_preferences(config, h2_h3, -1), VRIX_ERR_SAFETY);
    EXPECT_EQ(hex(config->application_protocols), "026832026833");

    // A 255-byte name fits.
    std::string longest(255, 'z');
    const char *one[] = { longest.c_str() };
    EXPECT_VRIX_OK(vrix_config_set_protocol_preferences(config, one, 1));
    // One length byte and 255 bytes of name.
    EXPECT_EQ(config->application_protocols.size, 256u);

    // A count of 0 clears it.
    EXPECT_VRIX_OK(vrix_config_set_protocol_preferences(config, h2_h3, 0));
    EXPECT_EQ(config->application_protocols.size, 0u);

    // The connection's own list, then appends.
    Conn conn(VRIX_SERVER);
    // Stored in application_protocols_overridden, apart from the config's list, which was cleared
    // just above.
    EXPECT_VRIX_OK(vrix_connection_set_protocol_preferences(conn, h2_h3, 2));
    EXPECT_VRIX_OK(vrix_connection_append_protocol_preference(conn, (const uint8_t *) "http/1.1", 8));
    // The append keeps both earlier entries and adds 08 and the eight bytes of "http/1.1".
    EXPECT_EQ(hex(conn->application_protocols_overridden), "02683202683308687474702f312e31");
    // The length is an argument of its own and is not taken from the string, so this is an empty
    // name despite the "x".
    EXPECT_VRIX_FAIL(vrix_connection_append_protocol_preference(conn, (const uint8_t *) "x", 0),
                     VRIX_ERR_INVALID_APPLICATION_PROTOCOL);
    EXPECT_VRIX_FAIL(vrix_connection_append_protocol_preference(nullptr, (const uint8_t *) "x", 1), VRIX_ERR_NULL);
}

TEST_F(ProtocolPreferences, ListStopsAtTheTwoByteLimit)
{
    Config config;
    std::string name(254, 'p');  // 255 bytes an entry
    for (int i = 0; i < 257; i++) {
        ASSERT_EQ(vrix_config_append_protocol_preference(config, (const uint8_t *) name.data(), 254), 0);
    }
    // 257 * 255 = 65535: full; one more byte would not fit.
    EXPECT_EQ(config->application_protocols.size, 65535u);
    // Even the shortest entry takes two bytes, and none are left. The refused append must leave
    // the full list as it was.
    EXPECT_VRIX_FAIL(vrix_config_append_protocol_preference(config, (const uint8_t *) "a", 1),
                     VRIX_ERR_INVALID_APPLICATION_PROTOCOL);
    EXPECT_EQ(config->application_protocols.size, 65535u);
}

TEST_F(ProtocolPreferences, ServerOrderDecides)
{
    // The server's names are tried in turn against the client's list. In the first row the client
    // prefers h3 but h2 is chosen, because the server lists it first. Having no name in common, or
    // an empty server list, is not an error and leaves the choice empty. In the row with the 00
    // entry the search for h2 passes h3 and then meets the empty name. The last row announces 5
    // bytes and has one.
    struct Case {
        const char *server;
        const char *client;
        const char *chosen;
        int error;
    } cases[] = {
        { "026832026833", "026833026832", "h2", 0 },
        { "026832026833", "026833", "h3", 0 },
        { "026832026833", "08687474702f312e31", "", 0 },
        { "", "026832", "", 0 },
        // A zero-length entry of the client's list fails once the walk reaches it.
        { "026832", "026833000268 32", "", VRIX_ERR_BAD_MESSAGE },
        { "026832", "026832000000", "h2", 0 },  // found before the bad entry
        { "026832", "0568", "", VRIX_ERR_BAD_MESSAGE },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.server) + " / " + c.client);
        std::string client_hex = c.client;
        // One row has a space inside its hex, which is removed before decoding.
        client_hex.erase(std::remove(client_hex.begin(), client_hex.end(), ' '), client_hex.end());
        std::vector<uint8_t> server = from_hex(c.server), client = from_hex(client_hex);
        Conn conn(VRIX_SERVER);
        vrix_blob sb = { server.data(), (uint32_t) server.size(), 0, 0 }, cb = { client.data(), (uint32_t) client.size(), 0, 0 };
        vrix_stuffer s = {};
        ASSERT_EQ(vrix_stuffer_init_written(&s, &sb), 0);
        if (c.error != 0) {
            EXPECT_VRIX_FAIL(vrix_select_server_preference_protocol(conn, &s, &cb), c.error);
        } else {
            EXPECT_VRIX_OK(vrix_select_server_preference_protocol(conn, &s, &cb));
        }
        // Checked for the failing rows too: a bad client list must not leave a protocol selected.
        EXPECT_STREQ(conn->application_protocol, c.chosen);
    }

    bool contains = true;
    // "h" is the start of both names in the list, so it is found only if lengths are not compared.
    std::vector<uint8_t> list = from_hex("026832026833"), h3 = from_hex("6833"), h = from_hex("68");
    vrix_blob lb = { list.data(), 6, 0, 0 }, pb = { h3.data(), 2, 0, 0 }, hb = { h.data(), 1, 0, 0 };
    EXPECT_VRIX_OK(vrix_protocol_preferences_contain(&lb, &pb, &contains));
    EXPECT_TRUE(contains);
    // contains is still true from the call before, so the false result has to be written by this
    // one.
    EXPECT_VRIX_OK(vrix_protocol_preferences_contain(&lb, &hb, &contains));
    EXPECT_FALSE(contains);
}

// Hands an extension body, a two-byte list length and then the list, to the server's receiver. The
// bytes live only for the call, while the tests read the chosen name from the connection
// afterwards.
int alpn_recv(vrix_connection *conn, const std::string &hex)
{
    std::vector<uint8_t> body = from_hex(hex);
    vrix_blob b = { body.data(), (uint32_t) body.size(), 0, 0 };
    vrix_stuffer in = {};
    EXPECT_EQ(vrix_stuffer_init_written(&in, &b), 0);
    return vrix_client_alpn_extension.recv(conn, &in);
}

// The server's reading of the client's ALPN extension, then its one-protocol answer.
TEST_F(ProtocolPreferences, ServerReadsTheClientsOfferAndAnswers)
{
    Config config;
    const char *ours[] = { "h2", "http/1.1" };
    ASSERT_EQ(vrix_config_set_protocol_preferences(config, ours, 2), 0);
    // The first body is length 6 with h3 before h2, and the server's own order picks h2. The
    // second is length 9: one length byte and eight of name. The third offers only h3, which this
    // server lacks.
    struct Case {
        const char *body;
        const char *chosen;
    } cases[] = {
        // -alpn h3,h2 on the wire.
        { "0006026833026832", "h2" },
        { "000908687474702f312e31", "http/1.1" },
        { "0003026833", "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        Conn server(VRIX_SERVER);
        ASSERT_EQ(vrix_connection_set_config(server, config), 0);
        EXPECT_VRIX_OK(alpn_recv(server, c.body));
        EXPECT_STREQ(server->application_protocol, c.chosen);
        // No match is not a failure: the hello goes on, and the server just sends no ALPN answer.
        EXPECT_EQ(vrix_server_alpn_should_send(server), c.chosen[0] != '\0');
    }

    // A malformed offer fails the hello, also at a server without protocols: an empty name, a
    // name or list running past its end, a list short of the extension, no list.
    Config bare;
    // In order: an empty name before h2; a name of 2 with one byte present; a list of 16 with two
    // present; a list of 3 with a byte left over; a list of length 0; and a body without even the
    // length.
    for (const char *body : { "000400026832", "00020268", "00100268", "000302683200", "0000", "" }) {
        SCOPED_TRACE(body);
        // Both configs are tried because the offer must be validated even when the server has no
        // list to match it against.
        for (vrix_config *c : { config.c, bare.c }) {
            Conn server(VRIX_SERVER);
            ASSERT_EQ(vrix_connection_set_config(server, c), 0);
            EXPECT_VRIX_FAIL(alpn_recv(server, body), VRIX_ERR_BAD_MESSAGE);
            EXPECT_STREQ(server->application_protocol, "");
        }
    }

    // A server without protocols ignores a well-formed offer.
    Conn plain(VRIX_SERVER);
    ASSERT_EQ(vrix_connection_set_config(plain, bare), 0);
    EXPECT_VRIX_OK(alpn_recv(plain, "0006026833026832"));
    EXPECT_STREQ(plain->application_protocol, "");

    // The answer for "h2": 00 03 02 68 32.
    Conn answered(VRIX_SERVER);
    // The client offers h3 first, yet the answer holds a single name, the server's choice, in the
    // same list form as the offer.
    ASSERT_EQ(vrix_connection_set_config(answered, config), 0);
    ASSERT_EQ(alpn_recv(answered, "0006026833026832"), 0);
    vrix_stuffer out = {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&out, 16), 0);
    EXPECT_VRIX_OK(vrix_alpn_send(answered, &out));
    EXPECT_EQ(to_hex(out.blob.data, out.write_cursor), "0003026832");
    EXPECT_EQ(vrix_stuffer_free(&out), 0);
}

}  // namespace
