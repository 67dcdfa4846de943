// Our server and client driven with hand-made records over socket pairs, checking the bytes that
// come back: a refused message is answered with nothing but the closing alert, and the connection
// stays sound afterwards. The builders below write records and handshake messages as RFC 8446 and
// RFC 5246 lay them out, so each case changes one field of an otherwise valid message.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "openssl_peer_support.h"
#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_certificate.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_client_key_exchange.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_handshake_messages.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_random.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_resume.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_send.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kCcs = 20, kAlert = 21, kHandshake = 22, kAppData = 23;
constexpr uint8_t kClientHello = 1, kServerHello = 2, kNewSessionTicket = 4, kCertificate = 11,
                  kServerKeyExchange = 12, kFinished = 20, kKeyUpdate = 24;
constexpr uint8_t kUnexpectedMessage = 10, kHandshakeFailure = 40;
constexpr uint16_t kSupportedGroups = 10, kPointFormats = 11, kSignatureAlgorithms = 13, kPadding = 21,
                   kSupportedVersions = 43, kKeyShare = 51;

// ---- builders ----

void put(Bytes &out, uint64_t value, int width)
{
    for (int i = width - 1; i >= 0; i--) {
        out.push_back(uint8_t(value >> (8 * i)));
    }
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// An opaque vector with a length prefix of `width` bytes.
Bytes vec(int width, const Bytes &body)
{
    Bytes out;
    put(out, body.size(), width);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes u16s(std::initializer_list<uint16_t> values)
{
    Bytes out;
    for (uint16_t v : values) {
        put(out, v, 2);
    }
    return out;
}

Bytes record(uint8_t type, const Bytes &body, uint16_t version = 0x0303)
{
    Bytes out = { type };
    put(out, version, 2);
    return cat({ out, vec(2, body) });
}

Bytes message(uint8_t type, const Bytes &body)
{
    return cat({ { type }, vec(3, body) });
}

const Bytes kCcsRecord = record(kCcs, { 1 });

// RFC 7748's first X25519 public key: any peer can compute a secret with it.
const Bytes kX25519Public = { 0x85, 0x20, 0xf0, 0x09, 0x89, 0x30, 0xa7, 0x54, 0x74, 0x8b, 0x7d,
                              0xdc, 0xb4, 0x3e, 0xf7, 0x5a, 0x0d, 0xbf, 0x3a, 0x0d, 0x26, 0x38,
                              0x1a, 0xf4, 0xeb, 0xa4, 0xa9, 0x8e, 0xaa, 0x9b, 0x4e, 0x6a };

// An uncompressed point of `size` coordinate bytes that lies on no curve of ours: (1, 1).
Bytes off_curve_point(size_t size)
{
    Bytes p = { 4 };
    for (int i = 0; i < 2; i++) {
        Bytes coordinate(size, 0);
        coordinate.back() = 1;
        p = cat({ p, coordinate });
    }
    return p;
}

const Bytes kX25519Zero(32, 0);
// The random of a HelloRetryRequest (RFC 8446, 4.1.3).
const Bytes kRetryRandom = { 0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                             0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                             0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C };
const Bytes kX25519LowOrder = cat({ { 1 }, Bytes(31, 0) });

// A ClientHello (or ServerHello) body, field by field; extensions keep their order.
struct Hello {
    uint16_t version = 0x0303;
    Bytes random = Bytes(32, 0x11);
    Bytes session_id;
    Bytes suites;
    Bytes compression = { 0 };
    std::vector<std::pair<uint16_t, Bytes>> extensions;
    // When set, written in place of the extension block (its length included).
    std::optional<Bytes> raw_extensions;
    Bytes trailing;
    // A ServerHello: one suite and one compression method, without length prefixes.
    bool server = false;

    void set(uint16_t type, Bytes body)
    {
        for (auto &e : extensions) {
            if (e.first == type) {
                e.second = std::move(body);
                return;
            }
        }
        extensions.emplace_back(type, std::move(body));
    }
    void remove(uint16_t type)
    {
        std::erase_if(extensions, [type](const auto &e) { return e.first == type; });
    }
    Bytes extension_list() const
    {
        Bytes inner;
        for (const auto &e : extensions) {
            put(inner, e.first, 2);
            inner = cat({ inner, vec(2, e.second) });
        }
        return inner;
    }
    Bytes body() const
    {
        Bytes b;
        put(b, version, 2);
        if (server) {
            b = cat({ b, random, vec(1, session_id), suites, compression });
        } else {
            b = cat({ b, random, vec(1, session_id), vec(2, suites), vec(1, compression) });
        }
        b = cat({ b, raw_extensions ? *raw_extensions : vec(2, extension_list()), trailing });
        return b;
    }
    Bytes message() const { return ::message(kClientHello, body()); }
    Bytes record() const { return ::record(kHandshake, message(), 0x0301); }
};

Hello tls13_hello()
{
    Hello h;
    h.session_id = Bytes(32, 0x22);
    h.suites = u16s({ 0x1301, 0x1302, 0x1303 });
    h.set(kSupportedVersions, vec(1, u16s({ 0x0304 })));
    h.set(kSupportedGroups, vec(2, u16s({ 0x001d })));
    h.set(kKeyShare, vec(2, cat({ u16s({ 0x001d }), vec(2, kX25519Public) })));
    h.set(kSignatureAlgorithms, vec(2, u16s({ 0x0804, 0x0403, 0x0805 })));
    return h;
}

Hello tls12_hello()
{
    Hello h;
    h.suites = u16s({ 0xC02F, 0xC02B, 0xC030 });
    h.set(kSupportedGroups, vec(2, u16s({ 0x001d, 0x0017 })));
    h.set(kPointFormats, vec(1, { 0 }));
    h.set(kSignatureAlgorithms, vec(2, u16s({ 0x0804, 0x0401, 0x0403 })));
    return h;
}

// ---- reading what came back ----

struct Record {
    uint8_t type;
    uint16_t version;
    Bytes body;
};

// The records of `wire`; bytes that do not make a whole record are reported in `*rest`.
std::vector<Record> split_records(const Bytes &wire, size_t *rest)
{
    std::vector<Record> out;
    size_t at = 0;
    while (wire.size() - at >= 5) {
        size_t length = size_t(wire[at + 3]) << 8 | wire[at + 4];
        if (wire.size() - at - 5 < length) {
            break;
        }
        out.push_back({ wire[at], uint16_t(wire[at + 1] << 8 | wire[at + 2]),
                        Bytes(wire.begin() + long(at) + 5, wire.begin() + long(at + 5 + length)) });
        at += 5 + length;
    }
    *rest = wire.size() - at;
    return out;
}

// The plaintext handshake messages of `records` (type, body), taken up to the first record of
// another type.
std::vector<std::pair<uint8_t, Bytes>> handshake_messages(const std::vector<Record> &records)
{
    Bytes stream;
    for (const Record &r : records) {
        if (r.type != kHandshake) {
            break;
        }
        stream.insert(stream.end(), r.body.begin(), r.body.end());
    }
    std::vector<std::pair<uint8_t, Bytes>> out;
    size_t at = 0;
    while (stream.size() - at >= 4) {
        size_t length = size_t(stream[at + 1]) << 16 | size_t(stream[at + 2]) << 8 | stream[at + 3];
        if (stream.size() - at - 4 < length) {
            break;
        }
        out.emplace_back(stream[at], Bytes(stream.begin() + long(at) + 4, stream.begin() + long(at + 4 + length)));
        at += 4 + length;
    }
    return out;
}

Bytes drain(int fd)
{
    Bytes out;
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            return out;
        }
        out.insert(out.end(), buf, buf + n);
    }
}

void send_all(int fd, const Bytes &bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0) {
            ASSERT_EQ(errno, EAGAIN) << strerror(errno);
            pollfd p = { fd, POLLOUT, 0 };
            ASSERT_EQ(poll(&p, 1, 5000), 1);
            continue;
        }
        at += size_t(n);
    }
}

// What one end did with the input it was given.
struct Outcome {
    int rc = 0;
    int error = 0;
    std::string where;  // the failure's source location
    Bytes wire;  // everything it wrote after the input, its closing alert included
    int waits = 0;  // reads that found no input during the call: on a blocking socket, a stall
    std::vector<Record> records;
    size_t rest = 0;
};

std::string describe(const Outcome &o)
{
    std::string s = std::string("rc ") + std::to_string(o.rc) + " " + vrix_strerror_name(o.error) + " at " + o.where
            + ", records:";
    for (const Record &r : o.records) {
        s += " " + std::to_string(r.type) + "/" + std::to_string(r.body.size());
        if (!r.body.empty()) {
            s += "[" + std::to_string(r.body[0]) + (r.body.size() > 1 ? "," + std::to_string(r.body[1]) : "") + "]";
        }
    }
    return s;
}

// The end refused the input and answered with its closing alert alone: a fatal alert of
// `description`, or (when it is negative) any one plaintext alert record.
void expect_refused(const Outcome &o, int error, int description = -1)
{
    EXPECT_EQ(o.rc, -1) << describe(o);
    // Refused from what it had: a blocking socket would have stalled on the read.
    EXPECT_EQ(o.waits, 0) << "refused only after waiting for input: " << describe(o);
    if (error != 0) {
        EXPECT_EQ(o.error, error) << describe(o);
    } else {
        EXPECT_NE(o.error, VRIX_ERR_IO_BLOCKED) << describe(o);
    }
    ASSERT_EQ(o.records.size(), 1u) << describe(o);
    EXPECT_EQ(o.rest, 0u) << describe(o);
    EXPECT_EQ(o.records[0].type, kAlert) << describe(o);
    ASSERT_EQ(o.records[0].body.size(), 2u) << describe(o);
    if (description >= 0) {
        EXPECT_EQ(o.records[0].body, (Bytes { 2, uint8_t(description) })) << describe(o);
    }
}

// Self-signed "localhost" certificates made once for the whole run.
struct Certs : TempPki {
    Certs() : TempPki("vrix-wire")
    {
        const std::string tail = " -subj /CN=localhost -addext subjectAltName=DNS:localhost -days 30 2>/dev/null";
        run("openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem" + tail);
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.pem" + tail);
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-384 -sha384 -nodes -keyout p384.key"
            " -out p384.pem" + tail);
    }
    std::string read(const std::string &name) const { return slurp(path(name)); }
};
Certs *g_certs = nullptr;

class Wire : public TlsTestWithCerts<Certs, g_certs> {
protected:
    void TearDown() override
    {
        release();
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }
    void release()
    {
        for (vrix_connection *c : connections) {
            EXPECT_EQ(vrix_connection_free(c), 0);
        }
        for (vrix_config *c : configs) {
            EXPECT_EQ(vrix_config_free(c), 0);
        }
        for (vrix_cert_chain_and_key *c : chains) {
            EXPECT_EQ(vrix_cert_chain_and_key_free(c), 0);
        }
        for (int fd : sockets) {
            close(fd);
        }
        connections.clear();
        readers.clear();
        configs.clear();
        chains.clear();
        sockets.clear();
    }

    // A socket pair: [0] for a connection, [1] for the test.
    std::pair<int, int> socket_pair()
    {
        int fds[2] = { -1, -1 };
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        sockets.push_back(fds[0]);
        sockets.push_back(fds[1]);
        return { fds[0], fds[1] };
    }

    // A configuration on the test's clock, so that the blinding delay after a failure passes
    // without sleeping.
    vrix_config *new_config(const char *policy)
    {
        vrix_config *config = vrix_config_new_minimal();
        configs.push_back(config);
        EXPECT_EQ(vrix_config_set_cipher_preferences(config, policy), 0) << policy;
        EXPECT_EQ(vrix_config_set_monotonic_clock(config, FakeClock::read, &clock), 0);
        return config;
    }

    vrix_config *server_config(const char *policy, std::initializer_list<const char *> certs = { "rsa" })
    {
        vrix_config *config = new_config(policy);
        for (const char *name : certs) {
            vrix_cert_chain_and_key *chain = vrix_cert_chain_and_key_new();
            chains.push_back(chain);
            std::string pem = g_certs->read(std::string(name) + ".pem");
            std::string key = g_certs->read(std::string(name) + ".key");
            EXPECT_EQ(vrix_cert_chain_and_key_load_pem(chain, pem.c_str(), key.c_str()), 0) << vrix_strerror_name(vrix_errno);
            EXPECT_EQ(vrix_config_add_cert_chain_and_key_to_store(config, chain), 0) << vrix_strerror_name(vrix_errno);
        }
        return config;
    }

    vrix_config *client_config(const char *policy)
    {
        vrix_config *config = new_config(policy);
        for (const char *name : { "rsa", "ec", "p384" }) {
            EXPECT_EQ(vrix_config_add_pem_to_trust_store(config, g_certs->read(std::string(name) + ".pem").c_str()), 0);
        }
        return config;
    }

    vrix_connection *connection(vrix_mode mode, vrix_config *config, int fd)
    {
        vrix_connection *conn = vrix_connection_new(mode);
        connections.push_back(conn);
        EXPECT_EQ(vrix_connection_set_config(conn, config), 0);
        EXPECT_EQ(vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING), 0);
        // Our own reads, counted: one that finds no input is where a blocking socket would wait.
        EXPECT_EQ(vrix_connection_set_write_fd(conn, fd), 0);
        readers.push_back({ fd, 0 });
        EXPECT_EQ(vrix_connection_set_recv_cb(conn, counted_read), 0);
        EXPECT_EQ(vrix_connection_set_recv_ctx(conn, &readers.back()), 0);
        if (mode == VRIX_CLIENT) {
            EXPECT_EQ(vrix_set_server_name(conn, "localhost"), 0);
        }
        return conn;
    }

    struct Reader {
        int fd;
        int waits;
    };
    static int counted_read(void *context, uint8_t *buf, uint32_t length)
    {
        Reader *reader = static_cast<Reader *>(context);
        ssize_t n = read(reader->fd, buf, length);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            reader->waits++;
        }
        return int(n);
    }
    Reader &reader_of(vrix_connection *conn) { return *static_cast<Reader *>(conn->recv_io_context); }

    // Gives `input` to `conn` through `peer`, runs the handshake as far as it goes, closes the
    // connection after a failure as an application does, and collects what it wrote. A refused
    // connection must then stay refused and silent.
    Outcome feed(vrix_connection *conn, int peer, const Bytes &input)
    {
        Outcome o;
        send_all(peer, input);
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        vrix_errno = 0;
        reader_of(conn).waits = 0;
        o.rc = vrix_negotiate(conn, &blocked);
        o.error = o.rc == 0 ? 0 : vrix_errno;
        o.waits = reader_of(conn).waits;
        o.where = o.rc == 0 ? "" : vrix_strerror_debug(o.error, nullptr);
        if (o.rc < 0 && o.error != VRIX_ERR_IO_BLOCKED) {
            // As an application does: wait out the blinding delay, then close.
            clock.now += vrix_connection_get_delay(conn);
            EXPECT_EQ(vrix_shutdown(conn, &blocked), 0) << vrix_strerror_name(vrix_errno);
            EXPECT_EQ(vrix_negotiate(conn, &blocked), -1);
            EXPECT_NE(vrix_errno, VRIX_ERR_IO_BLOCKED);
        }
        o.wire = drain(peer);
        o.records = split_records(o.wire, &o.rest);
        return o;
    }

    // A server of `policy` on a new socket pair, fed `input`.
    Outcome serve(const Bytes &input, const char *policy = "default_tls13",
                  std::initializer_list<const char *> certs = { "rsa" })
    {
        auto [ours, theirs] = socket_pair();
        vrix_connection *server = connection(VRIX_SERVER, server_config(policy, certs), ours);
        return feed(server, theirs, input);
    }

    // A client of `policy` on a new socket pair, its ClientHello read; `answer` builds the
    // hand-made server's reply from that ClientHello's body.
    Outcome answer_client(const char *policy, const std::function<Bytes(const Bytes &client_hello)> &answer)
    {
        auto [ours, theirs] = socket_pair();
        vrix_connection *client = connection(VRIX_CLIENT, client_config(policy), ours);
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        EXPECT_EQ(vrix_negotiate(client, &blocked), -1);
        EXPECT_EQ(vrix_errno, VRIX_ERR_IO_BLOCKED);
        size_t rest = 0;
        std::vector<Record> hello = split_records(drain(theirs), &rest);
        EXPECT_EQ(rest, 0u);
        auto messages = handshake_messages(hello);
        if (messages.empty() || messages[0].first != kClientHello) {
            ADD_FAILURE() << "no ClientHello from our client";
            return {};
        }
        return feed(client, theirs, answer(messages[0].second));
    }

    FakeClock clock;
    std::vector<vrix_connection *> connections;
    std::vector<vrix_config *> configs;
    std::vector<vrix_cert_chain_and_key *> chains;
    std::vector<int> sockets;
    std::deque<Reader> readers;
};

// The legacy session id of a ClientHello body.
Bytes session_id_of(const Bytes &client_hello)
{
    size_t length = client_hello.at(34);
    return Bytes(client_hello.begin() + 35, client_hello.begin() + 35 + long(length));
}

// ---- the controls: the builders' messages are good ones ----

TEST_F(Wire, WellFormedHellosGetAServerHello)
{
    for (const auto &[name, hello, policy] : { std::tuple { "TLS 1.3", tls13_hello(), "default_tls13" },
                                               std::tuple { "TLS 1.2", tls12_hello(), "default" } }) {
        SCOPED_TRACE(name);
        Outcome whole = serve(hello.record(), policy);
        EXPECT_EQ(whole.error, VRIX_ERR_IO_BLOCKED) << describe(whole);
        auto messages = handshake_messages(whole.records);
        ASSERT_FALSE(messages.empty()) << describe(whole);
        EXPECT_EQ(messages[0].first, kServerHello);

        // The same hello cut into records of 7 bytes, and in one record of exactly 2^14 bytes
        // (grown with a padding extension).
        Bytes m = hello.message();
        Bytes pieces;
        for (size_t at = 0; at < m.size(); at += 7) {
            pieces = cat({ pieces, record(kHandshake, Bytes(m.begin() + long(at), m.begin() + long(std::min(m.size(), at + 7)))) });
        }
        Outcome cut = serve(pieces, policy);
        ASSERT_FALSE(handshake_messages(cut.records).empty()) << describe(cut);
        EXPECT_EQ(handshake_messages(cut.records)[0].first, kServerHello);

        Hello big = hello;
        big.set(kPadding, {});
        big.set(kPadding, Bytes(16384 - big.message().size(), 0));
        ASSERT_EQ(big.message().size(), 16384u);
        Outcome full = serve(big.record(), policy);
        ASSERT_FALSE(handshake_messages(full.records).empty()) << describe(full);
        EXPECT_EQ(handshake_messages(full.records)[0].first, kServerHello);
    }
}

// ---- the server's reading of ClientHello records ----

// Bytes in the ClientHello's record that no message of the client's turn accounts for: never
// sent back as ours, refused with unexpected_message.
TEST_F(Wire, BytesAfterTheClientHelloAreRefused)
{
    struct Case {
        const char *name;
        std::function<Bytes(const Hello &)> records;
    } cases[] = {
        { "2 stray bytes", [](const Hello &h) { return record(kHandshake, cat({ h.message(), { 0xab, 0xcd } })); } },
        { "a partial header", [](const Hello &h) { return record(kHandshake, cat({ h.message(), { 0x10, 0x00, 0x00 } })); } },
        { "a whole second message",
          [](const Hello &h) { return record(kHandshake, cat({ h.message(), message(kFinished, Bytes(32, 1)) })); } },
        { "a partial body",
          [](const Hello &h) { return record(kHandshake, cat({ h.message(), message(kFinished, Bytes(32, 1)) })); } },
        { "the end of a hello split over records, then 2 bytes",
          [](const Hello &h) {
              Bytes m = h.message();
              return cat({ record(kHandshake, Bytes(m.begin(), m.begin() + 10)),
                           record(kHandshake, cat({ Bytes(m.begin() + 10, m.end()), { 0xab, 0xcd } })) });
          } },
    };
    for (const auto &[version, hello, policy] : { std::tuple { "TLS 1.3", tls13_hello(), "default_tls13" },
                                                  std::tuple { "TLS 1.2", tls12_hello(), "default" } }) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(version) + ": " + c.name);
            Bytes input = c.records(hello);
            if (std::string(c.name) == "a partial body") {
                input.resize(input.size() - 5);
                input[3] = uint8_t((input.size() - 5) >> 8);
                input[4] = uint8_t(input.size() - 5);
            }
            expect_refused(serve(input, policy), VRIX_ERR_BAD_MESSAGE, kUnexpectedMessage);
        }
    }
}

TEST_F(Wire, MalformedClientHellosAreRefused)
{
    using Edit = std::function<void(Hello &)>;
    struct Case {
        const char *name;
        Edit edit;
    };
    auto sigalgs = [](Bytes body) { return [body](Hello &h) { h.set(kSignatureAlgorithms, body); }; };
    std::vector<Case> cases = {
        { "signature_algorithms longer than its extension", sigalgs(cat({ { 0, 6 }, u16s({ 0x0804, 0x0403 }) })) },
        { "signature_algorithms shorter than its extension", sigalgs(cat({ { 0, 2 }, u16s({ 0x0804, 0x0403 }) })) },
        { "signature_algorithms of odd length", sigalgs(cat({ { 0, 3 }, u16s({ 0x0804 }), { 0x04 } })) },
        { "empty signature_algorithms", sigalgs({ 0, 0 }) },
        { "signature_algorithms without its list length", sigalgs({}) },
        { "an extension block of length 0 before extensions",
          [](Hello &h) { h.raw_extensions = cat({ { 0, 0 }, h.extension_list() }); } },
        { "an extension block 4 bytes past its data",
          [](Hello &h) { Bytes l = h.extension_list(); h.raw_extensions = cat({ vec(2, l) }); (*h.raw_extensions)[1] += 4; } },
        { "an extension block 24 bytes past its data",
          [](Hello &h) { Bytes l = h.extension_list(); h.raw_extensions = cat({ vec(2, l) }); (*h.raw_extensions)[1] += 24; } },
        { "an extension running past the block",
          [](Hello &h) { h.raw_extensions = vec(2, cat({ h.extension_list(), { 0x00, 0x15, 0x00, 0x08, 0, 0 } })); } },
        { "one byte after the compression methods", [](Hello &h) { h.raw_extensions = Bytes { 0 }; } },
        { "1 byte after the extensions", [](Hello &h) { h.trailing = { 0 }; } },
        { "2 bytes after the extensions", [](Hello &h) { h.trailing = { 0xab, 0xcd }; } },
        { "4096 bytes after the extensions", [](Hello &h) { h.trailing = Bytes(4096, 0x5a); } },
        { "no compression methods", [](Hello &h) { h.compression = {}; } },
        { "no null compression method", [](Hello &h) { h.compression = { 1 }; } },
        { "no cipher suites", [](Hello &h) { h.suites = {}; } },
        { "an odd cipher suite list", [](Hello &h) { h.suites.push_back(0x13); } },
        { "a session id of 33 bytes", [](Hello &h) { h.session_id = Bytes(33, 1); } },
        { "a duplicated extension", [](Hello &h) { h.extensions.push_back(h.extensions.front()); } },
        { "a server_name with an empty name list", [](Hello &h) { h.set(0, { 0, 0 }); } },
        { "a server_name without its list length", [](Hello &h) { h.set(0, {}); } },
        { "a host name holding a zero byte",
          [](Hello &h) { h.set(0, vec(2, cat({ { 0 }, vec(2, { 'l', 'o', 'c', 0, 'l' }) }))); } },
        { "two host names",
          [](Hello &h) {
              h.set(0, vec(2, cat({ { 0 }, vec(2, { 'l', 'o', 'c', 'a', 'l' }), { 0 }, vec(2, { 'o', 't', 'h', 'e', 'r' }) })));
          } },
        { "an empty host name", [](Hello &h) { h.set(0, vec(2, cat({ { 0 }, vec(2, {}) }))); } },
    };
    for (const auto &[version, base, policy] : { std::tuple { "TLS 1.3", tls13_hello(), "default_tls13" },
                                                 std::tuple { "TLS 1.2", tls12_hello(), "default" } }) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(version) + ": " + c.name);
            Hello h = base;
            c.edit(h);
            expect_refused(serve(h.record(), policy), 0);
        }
    }
    // Every extension whose own lengths leave bytes of it unread, or that is cut short.
    auto named = [](Hello h) {
        const std::string host = "localhost";
        h.set(0, vec(2, cat({ { 0 }, vec(2, Bytes(host.begin(), host.end())) })));
        h.set(16, vec(2, vec(1, { 'h', '2' })));
        return h;
    };
    for (const auto &[version, base, policy] : { std::tuple { "TLS 1.3", named(tls13_hello()), "default_tls13" },
                                                 std::tuple { "TLS 1.2", named(tls12_hello()), "default" } }) {
        for (size_t i = 0; i < base.extensions.size(); i++) {
            for (size_t extra : { 1u, 4u, 24u }) {
                SCOPED_TRACE(std::string(version) + ": extension " + std::to_string(base.extensions[i].first) + " and "
                             + std::to_string(extra) + " bytes");
                Hello h = base;
                h.extensions[i].second.insert(h.extensions[i].second.end(), extra, 0);
                expect_refused(serve(h.record(), policy), 0);
            }
            SCOPED_TRACE(std::string(version) + ": extension " + std::to_string(base.extensions[i].first) + " cut");
            Hello h = base;
            h.extensions[i].second.pop_back();
            expect_refused(serve(h.record(), policy), 0);
        }
    }

    // TLS 1.3 knows only the null method, alone.
    Hello h = tls13_hello();
    h.compression = { 0, 1 };
    expect_refused(serve(h.record()), VRIX_ERR_BAD_MESSAGE);
}

// Records the server must refuse before or as they arrive: no waiting for 64 KiB, no plaintext
// over 2^14 bytes, no other content first.
TEST_F(Wire, RecordsAroundTheClientHelloAreChecked)
{
    Hello big = tls13_hello();
    big.set(kPadding, Bytes(20000, 0));
    Bytes m = big.message();
    const Bytes hello = tls13_hello().message();
    struct Case {
        const char *name;
        Bytes input;
        int error;
    } cases[] = {
        { "a header announcing 65535 bytes", Bytes { kHandshake, 3, 1, 0xff, 0xff, 1, 0, 0, 0x80 },
          VRIX_ERR_RECORD_LIMIT },
        { "a plaintext fragment of 2^14 + 1 bytes",
          cat({ record(kHandshake, Bytes(m.begin(), m.begin() + 16385)), record(kHandshake, Bytes(m.begin() + 16385, m.end())) }),
          VRIX_ERR_RECORD_LIMIT },
        { "an empty handshake record", record(kHandshake, {}), 0 },
        { "application data first", record(kAppData, Bytes(20, 1)), 0 },
        { "change_cipher_spec first", record(kCcs, { 1 }), 0 },
        { "an unknown content type", record(99, Bytes(4, 1)), 0 },
        { "a ServerHello to the server", record(kHandshake, message(kServerHello, tls13_hello().body())), 0 },
        { "a hello message longer than 64 KiB", record(kHandshake, { kClientHello, 0x01, 0x00, 0x01, 3, 3 }), 0 },
        { "application data inside the hello",
          cat({ record(kHandshake, Bytes(hello.begin(), hello.begin() + 4)), record(kAppData, Bytes(20, 1)),
                record(kHandshake, Bytes(hello.begin() + 4, hello.end())) }),
          0 },
        { "a change_cipher_spec inside the hello",
          cat({ record(kHandshake, Bytes(hello.begin(), hello.begin() + 4)), kCcsRecord,
                record(kHandshake, Bytes(hello.begin() + 4, hello.end())) }),
          VRIX_ERR_BAD_MESSAGE },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(serve(c.input), c.error);
    }
}

// ---- choices the server makes from the ClientHello ----

// With a signature_algorithms list the server picks from it or fails with handshake_failure;
// only a TLS 1.2 client without the extension gets the defaults.
TEST_F(Wire, ServerSignsOnlyWithOfferedSchemes)
{
    struct Case {
        const char *name;
        Hello hello;
        const char *policy;
        const char *cert;
    } refused[] = {
        { "TLS 1.3, RSA key, rsa_pkcs1 only", tls13_hello(), "default_tls13", "rsa" },
        { "TLS 1.3, RSA key, rsa_pss_pss only", tls13_hello(), "default_tls13", "rsa" },
        { "TLS 1.3, P-256 key, brainpool only", tls13_hello(), "default_tls13", "ec" },
        { "TLS 1.3, no signature_algorithms", tls13_hello(), "default_tls13", "rsa" },
        { "TLS 1.2, RSA key, rsa_pss_pss_sha256 only", tls12_hello(), "default", "rsa" },
    };
    refused[0].hello.set(kSignatureAlgorithms, vec(2, u16s({ 0x0401, 0x0501, 0x0601 })));
    refused[1].hello.set(kSignatureAlgorithms, vec(2, u16s({ 0x0809, 0x080a, 0x080b })));
    refused[2].hello.set(kSignatureAlgorithms, vec(2, u16s({ 0x081a, 0x081b, 0x081c })));
    refused[3].hello.remove(kSignatureAlgorithms);
    refused[4].hello.set(kSignatureAlgorithms, vec(2, u16s({ 0x0809 })));
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        expect_refused(serve(c.hello.record(), c.policy, { c.cert }), VRIX_ERR_NO_VALID_SIGNATURE_SCHEME,
                       kHandshakeFailure);
    }

    // TLS 1.2: the ServerKeyExchange carries the offered scheme, or the SHA-1 default without
    // a list.
    for (const auto &[offer, expected] : { std::pair { std::optional<uint16_t>(0x0804), uint16_t(0x0804) },
                                           std::pair { std::optional<uint16_t>(0x0601), uint16_t(0x0601) },
                                           std::pair { std::optional<uint16_t>(), uint16_t(0x0201) } }) {
        SCOPED_TRACE(expected);
        Hello h = tls12_hello();
        h.suites = u16s({ 0xC02F });
        if (offer) {
            h.set(kSignatureAlgorithms, vec(2, u16s({ *offer })));
        } else {
            h.remove(kSignatureAlgorithms);
        }
        Outcome o = serve(h.record(), "test_all", { "rsa" });
        ASSERT_EQ(o.error, VRIX_ERR_IO_BLOCKED) << describe(o);
        bool found = false;
        for (const auto &[type, body] : handshake_messages(o.records)) {
            if (type == kServerKeyExchange) {
                // curve type, named curve, the point, then the scheme.
                ASSERT_GT(body.size(), 4u + body[3] + 2);
                EXPECT_EQ(uint16_t(body[4 + body[3]] << 8 | body[5 + body[3]]), expected);
                found = true;
            }
        }
        EXPECT_TRUE(found) << describe(o);
    }
}

// A TLS 1.1 handshake never gets a suite defined for TLS 1.2.
TEST_F(Wire, Tls11HandshakesGetOnlyTls11Suites)
{
    const uint16_t tls12_only[] = { 0xC02F, 0xC030, 0xC02B, 0xC02C, 0x009C, 0x009D, 0xC027,
                                    0xC028, 0xC023, 0xC024, 0x003C, 0x003D, 0xCCA8, 0xCCA9 };
    auto hello11 = [](Bytes suites) {
        Hello h = tls12_hello();
        h.version = 0x0302;
        h.remove(kSignatureAlgorithms);
        h.suites = std::move(suites);
        return h;
    };
    for (uint16_t suite : tls12_only) {
        SCOPED_TRACE(suite);
        Outcome o = serve(hello11(u16s({ suite })).record(), "20190214", { "rsa", "ec" });
        expect_refused(o, VRIX_ERR_CIPHER_NOT_SUPPORTED);
    }
    // Offered beside them, a TLS 1.0 suite is the one chosen.
    Bytes all;
    for (uint16_t suite : tls12_only) {
        put(all, suite, 2);
    }
    put(all, 0xC013, 2);
    Outcome o = serve(hello11(all).record(), "20190214", { "rsa", "ec" });
    auto messages = handshake_messages(o.records);
    ASSERT_FALSE(messages.empty()) << describe(o);
    ASSERT_EQ(messages[0].first, kServerHello);
    const Bytes &sh = messages[0].second;
    size_t suite_at = 2 + 32 + 1 + sh[34];
    EXPECT_EQ(Bytes(sh.begin() + long(suite_at), sh.begin() + long(suite_at) + 2), (Bytes { 0xC0, 0x13 }));
    EXPECT_EQ(Bytes(sh.begin(), sh.begin() + 2), (Bytes { 3, 2 }));
}

// ---- the client's reading of ServerHello records ----

// The body of extension `type` in a ClientHello body (empty when it has none).
Bytes extension_of(const Bytes &client_hello, uint16_t type)
{
    size_t at = 35 + client_hello.at(34);
    at += 2 + (size_t(client_hello.at(at)) << 8 | client_hello.at(at + 1));
    at += 1 + client_hello.at(at);
    size_t end = at + 2 + (size_t(client_hello.at(at)) << 8 | client_hello.at(at + 1));
    for (at += 2; at + 4 <= end;) {
        uint16_t t = uint16_t(client_hello[at] << 8 | client_hello[at + 1]);
        size_t length = size_t(client_hello[at + 2]) << 8 | client_hello[at + 3];
        if (t == type) {
            return Bytes(client_hello.begin() + long(at) + 4, client_hello.begin() + long(at + 4 + length));
        }
        at += 4 + length;
    }
    return {};
}

// A TLS 1.3 ServerHello for our client's ClientHello: its session id echoed, and its own first
// key share returned as the server's (a valid point of the group, so the client's key agreement
// succeeds).
Hello tls13_server_hello(const Bytes &client_hello)
{
    Hello sh;
    sh.server = true;
    sh.random = Bytes(32, 0x33);
    sh.session_id = session_id_of(client_hello);
    sh.suites = u16s({ 0x1301 });
    sh.set(kSupportedVersions, u16s({ 0x0304 }));
    Bytes shares = extension_of(client_hello, kKeyShare);
    size_t first = 4 + (size_t(shares.at(4)) << 8 | shares.at(5));
    sh.set(kKeyShare, Bytes(shares.begin() + 2, shares.begin() + 2 + long(first)));
    return sh;
}

// A TLS 1.2 ServerHello choosing ECDHE-RSA-AES128-GCM-SHA256, a new session.
Hello tls12_server_hello()
{
    Hello sh;
    sh.server = true;
    sh.random = Bytes(32, 0x33);
    sh.session_id = Bytes(32, 0x44);
    sh.suites = u16s({ 0xC02F });
    sh.set(kPointFormats, vec(1, { 0 }));
    return sh;
}

Bytes server_hello_record(const Hello &sh, const Bytes &after = {})
{
    return record(kHandshake, cat({ message(kServerHello, sh.body()), after }));
}

TEST_F(Wire, ClientRefusesMalformedServerHellos)
{
    struct Case {
        const char *name;
        const char *policy;
        std::function<Bytes(const Bytes &)> answer;
        int error;
    };
    auto tls12 = [](std::function<void(Hello &)> edit) {
        return [edit](const Bytes &) {
            Hello sh = tls12_server_hello();
            edit(sh);
            return server_hello_record(sh);
        };
    };
    auto tls13 = [](std::function<void(Hello &)> edit, Bytes after = {}) {
        return [edit, after](const Bytes &ch) {
            Hello sh = tls13_server_hello(ch);
            edit(sh);
            return server_hello_record(sh, after);
        };
    };
    const Case cases[] = {
        { "TLS 1.3: bytes after the extensions", "default_tls13", tls13([](Hello &sh) { sh.trailing = { 0xab, 0xcd }; }),
          VRIX_ERR_BAD_MESSAGE },
        { "TLS 1.3: a message after the ServerHello in its record (the keys change)", "default_tls13",
          tls13([](Hello &) {}, message(8, { 0, 0 })), VRIX_ERR_BAD_MESSAGE },
        { "TLS 1.3: a TLS 1.2 suite", "default_tls13", tls13([](Hello &sh) { sh.suites = u16s({ 0xC02F }); }),
          VRIX_ERR_CIPHER_NOT_SUPPORTED },
        { "TLS 1.3: an empty key share", "default_tls13",
          tls13([](Hello &sh) { sh.set(kKeyShare, cat({ Bytes(sh.extensions.back().second.begin(),
                                                              sh.extensions.back().second.begin() + 2),
                                                        vec(2, {}) })); }),
          VRIX_ERR_BAD_KEY_SHARE },
        { "TLS 1.3: a legacy_version of 03 04", "default_tls13", tls13([](Hello &sh) { sh.version = 0x0304; }),
          VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED },
        { "TLS 1.3: a legacy_version of 03 01", "default_tls13", tls13([](Hello &sh) { sh.version = 0x0301; }),
          VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED },
        { "TLS 1.3: an extension block 4 bytes past its data", "default_tls13",
          tls13([](Hello &sh) { Bytes l = sh.extension_list(); sh.raw_extensions = vec(2, l); (*sh.raw_extensions)[1] += 4; }),
          VRIX_ERR_BAD_MESSAGE },
        { "TLS 1.2: bytes after the extensions", "test_all_tls12", tls12([](Hello &sh) { sh.trailing = { 0 }; }),
          VRIX_ERR_BAD_MESSAGE },
        { "TLS 1.2: a compression method", "test_all_tls12", tls12([](Hello &sh) { sh.compression = { 1 }; }),
          VRIX_ERR_BAD_MESSAGE },
        { "TLS 1.2: a server_name acknowledgement with a body", "test_all_tls12",
          tls12([](Hello &sh) { sh.set(0, { 0, 0 }); }), VRIX_ERR_BAD_MESSAGE },
        { "TLS 1.2: a server_name acknowledgement naming a host with a zero byte", "test_all_tls12",
          tls12([](Hello &sh) { sh.set(0, vec(2, cat({ { 0 }, vec(2, { 'l', 0, 'c' }) }))); }), VRIX_ERR_BAD_MESSAGE },
        { "TLS 1.2: a server_name acknowledgement naming two hosts", "test_all_tls12",
          tls12([](Hello &sh) { sh.set(0, vec(2, cat({ { 0 }, vec(2, { 'a' }), { 0 }, vec(2, { 'b' }) }))); }),
          VRIX_ERR_BAD_MESSAGE },
        { "TLS 1.2: a server_name acknowledgement naming an empty host", "test_all_tls12",
          tls12([](Hello &sh) { sh.set(0, vec(2, cat({ { 0 }, vec(2, {}) }))); }), VRIX_ERR_BAD_MESSAGE },
        { "TLS 1.1: a TLS 1.2 suite", "20190214",
          tls12([](Hello &sh) { sh.version = 0x0302; sh.remove(kPointFormats); }), VRIX_ERR_CIPHER_NOT_SUPPORTED },
        { "TLS 1.2: a TLS 1.3 suite", "test_all_tls12", tls12([](Hello &sh) { sh.suites = u16s({ 0x1301 }); }),
          VRIX_ERR_CIPHER_NOT_SUPPORTED },
        { "a suite never offered", "test_all_tls12", tls12([](Hello &sh) { sh.suites = u16s({ 0x0A0A }); }),
          VRIX_ERR_CIPHER_NOT_SUPPORTED },
        { "a record announcing 65535 bytes", "test_all_tls12",
          [](const Bytes &) { return Bytes { kHandshake, 3, 3, 0xff, 0xff, kServerHello, 0, 0, 0x46 }; },
          VRIX_ERR_RECORD_LIMIT },
        { "a Certificate before the ServerHello", "test_all_tls12",
          [](const Bytes &) { return record(kHandshake, message(kCertificate, vec(3, {}))); }, VRIX_ERR_BAD_MESSAGE },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(answer_client(c.policy, c.answer), c.error);
    }
    // Every extension of the ServerHellos made a byte longer, or cut by one.
    for (int change : { 1, -1 }) {
        for (const auto &[policy, is13] : { std::pair { "default_tls13", true }, std::pair { "test_all_tls12", false } }) {
            for (size_t i = 0; i < (is13 ? 2u : 1u); i++) {
                SCOPED_TRACE(std::string(policy) + " extension " + std::to_string(i) + (change > 0 ? " longer" : " cut"));
                auto edit = [i, change](Hello &sh) {
                    Bytes &body = sh.extensions[i].second;
                    if (change > 0) {
                        body.push_back(0);
                    } else {
                        body.pop_back();
                    }
                };
                using Answer = std::function<Bytes(const Bytes &)>;
                expect_refused(answer_client(policy, is13 ? Answer(tls13(edit)) : Answer(tls12(edit))), 0);
            }
        }
    }

    // The same ServerHellos unchanged are taken (and one acknowledging the server name): the
    // client waits for what follows them.
    using Answer = std::function<Bytes(const Bytes &)>;
    for (const auto &[policy, answer] : { std::pair<const char *, Answer> { "default_tls13", tls13([](Hello &) {}) },
                                          std::pair<const char *, Answer> { "test_all_tls12", tls12([](Hello &) {}) },
                                          std::pair<const char *, Answer> { "test_all_tls12", tls12([](Hello &sh) {
                                                                               sh.set(0, {});
                                                                           }) } }) {
        SCOPED_TRACE(policy);
        Outcome o = answer_client(policy, answer);
        EXPECT_EQ(o.error, VRIX_ERR_IO_BLOCKED) << describe(o);
        EXPECT_TRUE(o.wire.empty()) << describe(o);
    }
}

// A TLS 1.2 server flight whose Certificate message lengths do not add up.
TEST_F(Wire, ClientRefusesMalformedTls12Certificates)
{
    g_certs->run("openssl x509 -in rsa.pem -outform DER -out rsa.der");
    const std::string der_file = g_certs->read("rsa.der");
    const Bytes der(der_file.begin(), der_file.end());
    ASSERT_GT(der.size(), 100u);
    struct Case {
        const char *name;
        Bytes body;
    } cases[] = {
        { "list longer than the message", cat({ { 0x00, 0x10, 0x00 }, vec(3, der) }) },
        { "list shorter than the message", cat({ vec(3, vec(3, der)), { 0 } }) },
        { "entry longer than the list", vec(3, cat({ { 0x00, 0x40, 0x00 }, der })) },
        { "empty certificate", vec(3, vec(3, {})) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = answer_client("test_all_tls12", [&](const Bytes &) {
            return server_hello_record(tls12_server_hello(), message(kCertificate, c.body));
        });
        expect_refused(o, 0);
    }
}

// A TLS 1.2 ServerKeyExchange cut short anywhere is a malformed message to our client, refused
// with its closing alert alone as soon as the message is read.
TEST_F(Wire, ClientRefusesTruncatedServerKeyExchanges)
{
    g_certs->run("openssl x509 -in rsa.pem -outform DER -out rsa.der");
    const std::string der_file = g_certs->read("rsa.der");
    const Bytes certificate = message(kCertificate, vec(3, vec(3, Bytes(der_file.begin(), der_file.end()))));
    const Bytes params = cat({ { 3, 0, 29 }, vec(1, kX25519Public) });  // x25519, a valid key
    struct Case {
        const char *name;
        uint16_t suite;
        Bytes body;
    } cases[] = {
        { "ECDHE: the curve type alone", 0xC02F, { 3 } },
        { "ECDHE: inside the curve id", 0xC02F, { 3, 0 } },
        { "ECDHE: no point length", 0xC02F, { 3, 0, 29 } },
        { "ECDHE: inside the point", 0xC02F, cat({ { 3, 0, 29, 32 }, Bytes(10, 9) }) },
        { "ECDHE: no signature scheme", 0xC02F, params },
        { "ECDHE: no signature length", 0xC02F, cat({ params, { 8, 4 } }) },
        { "ECDHE: inside the signature", 0xC02F, cat({ params, { 8, 4, 1, 0 }, Bytes(10, 9) }) },
        { "DHE: inside p", 0x009E, cat({ { 1, 0 }, Bytes(10, 9) }) },
        { "DHE: no g", 0x009E, vec(2, Bytes(256, 0xff)) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = answer_client("test_all_tls12", [&](const Bytes &) {
            Hello sh = tls12_server_hello();
            sh.suites = u16s({ c.suite });
            return server_hello_record(sh, cat({ certificate, message(kServerKeyExchange, c.body) }));
        });
        expect_refused(o, VRIX_ERR_BAD_MESSAGE);
    }
}

// ---- versions and groups a TLS 1.3 ClientHello must carry ----

// SSLv3's legacy_version in a hello that offers versions by supported_versions is refused with
// protocol_version, whichever versions the list holds; without the extension an SSLv3 hello is
// refused by the policies' minimum as before.
TEST_F(Wire, Sslv3LegacyVersionWithSupportedVersionsIsRefused)
{
    struct Case {
        const char *name;
        Hello hello;
        const char *policy;
    };
    Hello tls12_with_versions = tls12_hello();
    tls12_with_versions.set(kSupportedVersions, vec(1, u16s({ 0x0303 })));
    Hello both = tls13_hello();
    both.set(kSupportedVersions, vec(1, u16s({ 0x0304, 0x0303 })));
    const Case cases[] = {
        { "{TLS 1.3}", tls13_hello(), "default_tls13" },
        { "{TLS 1.3, TLS 1.2}", both, "default_tls13" },
        { "{TLS 1.3, TLS 1.2} to a server that prefers TLS 1.2", both, "default" },
        { "{TLS 1.2}", tls12_with_versions, "default" },
        { "no supported_versions", tls12_hello(), "default" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Hello h = c.hello;
        h.version = 0x0300;
        expect_refused(serve(h.record(), c.policy), VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED, 70);
    }
}

// A key share entry carries a key, and a group has one entry at most: an empty share is
// refused for every group, alone or beside a good share, and so is a group's second share (of
// a group we use or not), never answered with a HelloRetryRequest.
TEST_F(Wire, MalformedKeyShareListsAreRefused)
{
    for (uint16_t group : { 0x001d, 23, 24, 25, 0x11ec, 0x11eb }) {
        SCOPED_TRACE(group);
        Hello h = tls13_hello();
        h.set(kSupportedGroups, vec(2, u16s({ group })));
        h.set(kKeyShare, vec(2, cat({ u16s({ group }), vec(2, {}) })));
        expect_refused(serve(h.record(), "test_all_tls13"), VRIX_ERR_BAD_MESSAGE);
    }
    Hello h = tls13_hello();
    h.set(kSupportedGroups, vec(2, u16s({ 0x001d, 23 })));
    h.set(kKeyShare, vec(2, cat({ u16s({ 23 }), vec(2, {}), u16s({ 0x001d }), vec(2, kX25519Public) })));
    expect_refused(serve(h.record(), "test_all_tls13"), VRIX_ERR_BAD_MESSAGE);

    const Bytes x25519 = cat({ u16s({ 0x001d }), vec(2, kX25519Public) });
    const Bytes unknown = cat({ u16s({ 0x7a7a }), vec(2, { 0 }) });
    for (const Bytes &shares : { cat({ x25519, x25519 }), cat({ unknown, x25519, unknown }) }) {
        SCOPED_TRACE(shares.size());
        Hello twice = tls13_hello();
        twice.set(kKeyShare, vec(2, shares));
        expect_refused(serve(twice.record(), "test_all_tls13"), VRIX_ERR_BAD_MESSAGE);
    }
    // Shares of different groups, one of them unknown, are taken.
    Hello two = tls13_hello();
    two.set(kKeyShare, vec(2, cat({ unknown, x25519 })));
    Outcome o = serve(two.record(), "test_all_tls13");
    EXPECT_EQ(o.error, VRIX_ERR_IO_BLOCKED) << describe(o);
}

// In TLS 1.3, supported_groups and key_share come together: one without the other is a missing
// extension. An empty list of shares is allowed and gets its HelloRetryRequest.
TEST_F(Wire, GroupsAndKeySharesComeTogether)
{
    Hello no_shares = tls13_hello();
    no_shares.remove(kKeyShare);
    expect_refused(serve(no_shares.record()), VRIX_ERR_MISSING_EXTENSION);
    Hello no_groups = tls13_hello();
    no_groups.remove(kSupportedGroups);
    expect_refused(serve(no_groups.record()), VRIX_ERR_MISSING_EXTENSION);

    Hello empty = tls13_hello();
    empty.set(kKeyShare, vec(2, {}));
    Outcome o = serve(empty.record());
    EXPECT_EQ(o.error, VRIX_ERR_IO_BLOCKED) << describe(o);
    auto messages = handshake_messages(o.records);
    ASSERT_FALSE(messages.empty()) << describe(o);
    EXPECT_EQ(messages[0].first, kServerHello);
    // A HelloRetryRequest: the ServerHello with RFC 8446's fixed random.
    ASSERT_GE(messages[0].second.size(), 34u);
    EXPECT_EQ(Bytes(messages[0].second.begin() + 2, messages[0].second.begin() + 34), kRetryRandom);
}

// An early_data request with a body is refused. A psk_key_exchange_modes list or a pre_shared_key
// offer that cannot be read offers nothing the server can use: the server goes on with a full
// handshake, as it does for a well-formed offer of an identity it does not know. Our client refuses
// a HelloRetryRequest cookie that is empty or does not fill its extension.
TEST_F(Wire, MalformedTls13OffersAreRefused)
{
    constexpr uint16_t kEarlyData = 42, kCookie = 44, kPskModes = 45, kPsk = 41;
    const Bytes identity = cat({ vec(2, Bytes(16, 0x61)), { 0, 0, 0, 0 } });
    const Bytes binder = vec(1, Bytes(32, 0x62));
    auto with_psk = [](Bytes psk) {
        return [psk](Hello &h) {
            h.set(kPskModes, vec(1, { 1 }));
            h.set(kPsk, psk);
        };
    };
    {
        SCOPED_TRACE("an early_data request with a body");
        Hello h = tls13_hello();
        h.set(kEarlyData, { 0 });
        expect_refused(serve(h.record()), VRIX_ERR_BAD_MESSAGE);
    }
    struct Case {
        const char *name;
        std::function<void(Hello &)> edit;
    } full_handshakes[] = {
        { "psk_key_exchange_modes with no mode", [](Hello &h) { h.set(kPskModes, vec(1, {})); } },
        { "psk_key_exchange_modes longer than its extension", [](Hello &h) { h.set(kPskModes, { 3, 1 }); } },
        { "a pre_shared_key without identities", with_psk(cat({ vec(2, {}), vec(2, binder) })) },
        { "an identity without its age", with_psk(cat({ vec(2, vec(2, Bytes(16, 0x61))), vec(2, binder) })) },
        { "an identity the server cannot use", with_psk(cat({ vec(2, identity), vec(2, binder) })) },
    };
    for (const Case &c : full_handshakes) {
        SCOPED_TRACE(c.name);
        Hello h = tls13_hello();
        c.edit(h);
        Outcome o = serve(h.record());
        EXPECT_EQ(o.error, VRIX_ERR_IO_BLOCKED) << describe(o);
        auto messages = handshake_messages(o.records);
        ASSERT_FALSE(messages.empty()) << describe(o);
        EXPECT_EQ(messages[0].first, kServerHello);
    }

    for (const auto &[name, cookie, refused] : { std::tuple { "an empty cookie", vec(2, {}), true },
                                                 std::tuple { "a cookie shorter than its extension",
                                                              cat({ vec(2, { 1, 2 }), { 3 } }), true },
                                                 std::tuple { "a cookie", vec(2, { 1, 2, 3 }), false } }) {
        SCOPED_TRACE(name);
        Outcome o = answer_client("default_tls13", [&, cookie = cookie](const Bytes &ch) {
            Hello retry = tls13_server_hello(ch);
            retry.random = kRetryRandom;
            // A group our client lists but sent no share for (it sends one share).
            Bytes groups = extension_of(ch, kSupportedGroups), shares = extension_of(ch, kKeyShare);
            uint16_t shared = uint16_t(shares.at(2) << 8 | shares.at(3)), other = 0;
            for (size_t at = 2; at + 2 <= groups.size() && other == 0; at += 2) {
                uint16_t group = uint16_t(groups[at] << 8 | groups[at + 1]);
                other = group == shared ? 0 : group;
            }
            EXPECT_NE(other, 0);
            retry.set(kKeyShare, u16s({ other }));
            retry.set(kCookie, cookie);
            return server_hello_record(retry);
        });
        if (refused) {
            expect_refused(o, VRIX_ERR_BAD_MESSAGE);
            continue;
        }
        EXPECT_EQ(o.error, VRIX_ERR_IO_BLOCKED) << describe(o);
        std::vector<Record> records = o.records;
        std::erase_if(records, [](const Record &r) { return r.type == kCcs; });  // the compatibility record
        auto messages = handshake_messages(records);
        ASSERT_FALSE(messages.empty()) << describe(o);
        EXPECT_EQ(messages[0].first, kClientHello);
        EXPECT_EQ(extension_of(messages[0].second, kCookie), cookie);
    }
}

// ---- after the handshake, and the compatibility change_cipher_spec, between our own ends ----

class WirePair : public Wire {
protected:
    // Our client and server, each on its own socket pair; the test relays between them and may
    // change what passes.
    void make(const char *client_policy = "default_tls13", const char *server_policy = "default_tls13",
              std::initializer_list<const char *> certs = { "rsa", "ec" }, bool tickets = false)
    {
        auto [c, c_peer] = socket_pair();
        auto [s, s_peer] = socket_pair();
        client_side = c_peer;
        server_side = s_peer;
        cfg_client = client_config(client_policy);
        cfg_server = server_config(server_policy, certs);
        if (tickets) {
            uint8_t key[32];
            memset(key, 0x5A, sizeof key);
            EXPECT_EQ(vrix_config_set_session_tickets_onoff(cfg_server, 1), 0);
            EXPECT_EQ(vrix_config_add_ticket_crypto_key(cfg_server, (const uint8_t *) "key-1", 5, key, sizeof key,
                                                        uint64_t(time(nullptr)) - 60),
                      0);
            EXPECT_EQ(vrix_config_set_session_tickets_onoff(cfg_client, 1), 0);
        }
        client = connection(VRIX_CLIENT, cfg_client, c);
        server = connection(VRIX_SERVER, cfg_server, s);
    }
    using Rewrite = std::function<Bytes(const Record &)>;
    // Runs both handshakes, relaying records; `to_server` and `to_client` may rewrite each
    // record one end sent before the other gets it.
    int run(const Rewrite &to_server = nullptr, vrix_connection **failed = nullptr, const Rewrite &to_client = nullptr)
    {
        bool client_done = false, server_done = false;
        for (int round = 0; round < 50 && !(client_done && server_done); round++) {
            for (vrix_connection *conn : { client, server }) {
                bool &done = conn == client ? client_done : server_done;
                if (!done) {
                    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
                    reader_of(conn).waits = 0;
                    if (vrix_negotiate(conn, &blocked) == 0) {
                        done = true;
                    } else if (vrix_errno != VRIX_ERR_IO_BLOCKED) {
                        if (failed != nullptr) {
                            *failed = conn;
                        }
                        failed_waits = reader_of(conn).waits;
                        return vrix_errno;
                    }
                }
                relay(client_side, server_side, pending_to_server, to_server);
                relay(server_side, client_side, pending_to_client, to_client);
            }
        }
        return client_done && server_done ? 0 : VRIX_ERR_IO_BLOCKED;
    }
    // Moves the whole records that arrived on `from` to `to`, rewritten; a partial one waits.
    static void relay(int from, int to, Bytes &pending, const Rewrite &rewrite)
    {
        pending = cat({ pending, drain(from) });
        size_t rest = 0;
        std::vector<Record> records = split_records(pending, &rest);
        Bytes out;
        for (const Record &r : records) {
            out = cat({ out, rewrite ? rewrite(r) : record(r.type, r.body, r.version) });
        }
        pending.erase(pending.begin(), pending.end() - long(rest));
        send_all(to, out);
    }

    // Application data from one end to the other through the relay.
    void exchange(vrix_connection *from, vrix_connection *to, const std::string &text)
    {
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        ASSERT_EQ(vrix_send(from, text.data(), ssize_t(text.size()), &blocked), ssize_t(text.size()))
            << vrix_strerror_name(vrix_errno);
        if (from == client) {
            send_all(server_side, drain(client_side));
        } else {
            send_all(client_side, drain(server_side));
        }
        std::string got;
        for (int i = 0; i < 20 && got.size() < text.size(); i++) {
            char buf[4096];
            ssize_t n = vrix_recv(to, buf, sizeof(buf), &blocked);
            if (n > 0) {
                got.append(buf, size_t(n));
            } else {
                ASSERT_EQ(vrix_errno, VRIX_ERR_IO_BLOCKED) << vrix_strerror_name(vrix_errno);
            }
        }
        EXPECT_EQ(got, text);
    }

    // Runs a handshake in which `c.writer` writes its message one byte longer or shorter, and
    // checks that the reading end refuses it with its closing alert alone.
    void refuse_changed_message(const struct LengthCase &c, bool tls13, int change);
    // Completes a handshake of `policy`, has one end write `records` under its keys to the other
    // (then `clear` in the clear), and checks that the reading end refuses them and closes at
    // once with one alert record.
    void refuse_after_handshake(const char *policy, bool to_client, bool blinding,
                                const std::function<void(const std::function<void(uint8_t, const Bytes &)> &)> &records,
                                const Bytes &clear, bool tamper);

    vrix_config *cfg_client = nullptr;
    vrix_config *cfg_server = nullptr;
    vrix_connection *client = nullptr;
    vrix_connection *server = nullptr;
    int client_side = -1;
    int server_side = -1;
    int failed_waits = 0;  // reads that found no input in the failed call of run()
    Bytes pending_to_server;
    Bytes pending_to_client;
};

// The middlebox-compatibility change_cipher_spec right after the ClientHello, with the client's
// own before its second flight dropped: the server ignores it whether it comes before or after
// its flight went out. Another value or another length is refused.
TEST_F(WirePair, CompatibilityChangeCipherSpecAfterTheClientHello)
{
    // The second server policy asks our client for another group (a HelloRetryRequest).
    for (const auto &[with_hello, server_policy] : { std::pair { true, "default_tls13" }, std::pair { false, "default_tls13" },
                                                     std::pair { true, "20251013" }, std::pair { false, "20251013" } }) {
        SCOPED_TRACE(std::string(with_hello ? "in the hello's write, " : "after the server's flight, ") + server_policy);
        make("default_tls13", server_policy, { std::string(server_policy) == "20251013" ? "p384" : "rsa" });
        bool hello_seen = false;
        int err = run([&](const Record &r) {
            Bytes out = record(r.type, r.body, r.version);
            if (r.type == kCcs) {
                return Bytes {};
            }
            if (r.type == kHandshake && !hello_seen) {
                hello_seen = true;
                if (with_hello) {
                    return cat({ out, kCcsRecord });
                }
                send_all(server_side, out);
                vrix_blocked_status blocked;
                EXPECT_EQ(vrix_negotiate(server, &blocked), -1);
                EXPECT_EQ(vrix_errno, VRIX_ERR_IO_BLOCKED);
                return kCcsRecord;
            }
            return out;
        });
        ASSERT_EQ(err, 0) << vrix_strerror_name(err) << " " << vrix_strerror_debug(err, nullptr);
        EXPECT_EQ(vrix_is_hello_retry_handshake(server), std::string(server_policy) == "20251013");
        exchange(client, server, "after the compatibility record");
        exchange(server, client, "and back");
        release();
    }

    struct Case {
        const char *name;
        Bytes extra;
    } refused[] = {
        { "the value 2", record(kCcs, { 2 }) },
        { "two bytes", record(kCcs, { 1, 1 }) },
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        make();
        bool hello_seen = false;
        vrix_connection *failed = nullptr;
        int err = run(
                [&](const Record &r) {
                    Bytes out = record(r.type, r.body, r.version);
                    if (r.type == kCcs) {
                        return Bytes {};
                    }
                    if (r.type == kHandshake && !hello_seen) {
                        hello_seen = true;
                        return cat({ out, c.extra });
                    }
                    return out;
                },
                &failed);
        EXPECT_EQ(err, VRIX_ERR_BAD_MESSAGE) << vrix_strerror_name(err);
        EXPECT_EQ(failed, server);
        release();
    }
}

// Our client, having offered TLS 1.3, drops a compatibility change_cipher_spec that comes before
// the ServerHello, as it does one after it; a client that offered TLS 1.2 only refuses it, and so
// does one offered another value.
TEST_F(WirePair, ClientDropsAChangeCipherSpecBeforeTheServerHello)
{
    struct Case {
        const char *name;
        const char *client_policy;
        Bytes extra;
        int expected;
    } cases[] = {
        { "TLS 1.3 offered", "default_tls13", kCcsRecord, 0 },
        { "TLS 1.3 offered, twice", "default_tls13", cat({ kCcsRecord, kCcsRecord }), 0 },
        { "TLS 1.3 offered, the value 2", "default_tls13", record(kCcs, { 2 }), VRIX_ERR_BAD_MESSAGE },
        { "TLS 1.2 only", "test_all_tls12", kCcsRecord, VRIX_ERR_BAD_MESSAGE },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make(c.client_policy, "default_tls13");
        bool server_hello_seen = false;
        vrix_connection *failed = nullptr;
        int err = run(nullptr, &failed, [&](const Record &r) {
            Bytes out = record(r.type, r.body, r.version);
            if (r.type == kHandshake && !server_hello_seen) {
                server_hello_seen = true;
                return cat({ c.extra, out });
            }
            return out;
        });
        EXPECT_EQ(err, c.expected) << vrix_strerror_name(err);
        if (c.expected == 0) {
            exchange(client, server, "after the early compatibility record");
        } else {
            EXPECT_EQ(failed, client);
        }
        release();
    }
}

// TLS 1.2: bytes after the client's last handshake message of its flight, in that message's
// record, are refused when its change_cipher_spec comes; the server sends nothing for them.
TEST_F(WirePair, Tls12BytesBeforeTheChangeCipherSpecAreRefused)
{
    for (const Bytes &extra : { Bytes { 0xab, 0xcd }, message(kFinished, Bytes(12, 0)) }) {
        SCOPED_TRACE(extra.size());
        make("CD-TLSv1.2-FS_2014", "CD-TLSv1.2-FS_2014");
        bool changed = false;
        vrix_connection *failed = nullptr;
        int err = run(
                [&](const Record &r) {
                    if (r.type == kHandshake && !r.body.empty() && r.body[0] == 16 && !changed) {
                        changed = true;
                        return record(r.type, cat({ r.body, extra }), r.version);
                    }
                    return record(r.type, r.body, r.version);
                },
                &failed);
        EXPECT_TRUE(changed);
        EXPECT_EQ(err, VRIX_ERR_BAD_MESSAGE) << vrix_strerror_name(err);
        EXPECT_EQ(failed, server);
        if (extra.size() == 2) {
            EXPECT_EQ(server->reader_alert_out, kUnexpectedMessage);
        }
        release();
    }
}

// A change_cipher_spec after the handshake, in the clear or under the keys, right after the
// peer's Finished or later: the end refuses it in the read that meets it, and the data after it
// is never handed over. Both ends, both versions.
TEST_F(WirePair, ChangeCipherSpecAfterTheHandshakeIsRefused)
{
    for (const char *policy : { "default_tls13", "20190214", "CD-TLSv1.2-FS_2014", "test_all_tls12" }) {
        for (bool to_client : { false, true }) {
            for (bool encrypted : { false, true }) {
                for (bool with_finished : { false, true }) {
                    SCOPED_TRACE(std::string(policy) + (to_client ? ", to the client" : ", to the server")
                                 + (encrypted ? ", protected" : ", in the clear")
                                 + (with_finished ? ", after the Finished" : ", after the handshake"));
                    make(policy, policy, { "rsa" });
                    vrix_connection *&sender = to_client ? server : client;
                    vrix_connection *&reader = to_client ? client : server;
                    int &sender_side = to_client ? server_side : client_side;
                    int &reader_side = to_client ? client_side : server_side;
                    auto extra_ccs = [&]() {
                        if (!encrypted) {
                            return kCcsRecord;
                        }
                        uint8_t one = 1;
                        vrix_blob blob = { &one, 1, 0, 0 };
                        EXPECT_EQ(vrix_record_write(sender, kCcs, &blob), 0);
                        vrix_blocked_status blocked;
                        EXPECT_EQ(vrix_flush(sender, &blocked), 0);
                        return drain(sender_side);
                    };
                    // The Finished is the first record after the sender's change_cipher_spec;
                    // a TLS 1.3 server's comes last in its flight, the one record of its size
                    // (the header, the verify_data, the content type and the tag).
                    bool ccs_seen = false, added = false;
                    Rewrite add = [&](const Record &r) {
                        Bytes out = record(r.type, r.body, r.version);
                        if (with_finished && ccs_seen && !added && r.type != kCcs) {
                            bool tls13_server
                                    = to_client && vrix_connection_get_actual_protocol_version(server) == VRIX_TLS13;
                            size_t hash = strstr(vrix_connection_get_cipher(server), "SHA384") != nullptr ? 48 : 32;
                            if (!tls13_server || r.body.size() == 4 + hash + 1 + 16) {
                                added = true;
                                return cat({ out, extra_ccs() });
                            }
                        }
                        ccs_seen = ccs_seen || r.type == kCcs;
                        return out;
                    };
                    int err = to_client ? run(nullptr, nullptr, add) : run(add);
                    ASSERT_EQ(err, 0) << vrix_strerror_name(err);
                    EXPECT_EQ(added, with_finished);
                    Bytes extra = with_finished ? Bytes {} : extra_ccs();
                    const std::string text = "never read";
                    vrix_blocked_status blocked;
                    ASSERT_EQ(vrix_send(sender, text.data(), ssize_t(text.size()), &blocked), ssize_t(text.size()));
                    send_all(reader_side, cat({ extra, drain(sender_side) }));
                    char buf[64];
                    reader_of(reader).waits = 0;
                    EXPECT_EQ(vrix_recv(reader, buf, sizeof buf, &blocked), -1);
                    EXPECT_NE(vrix_errno, VRIX_ERR_IO_BLOCKED) << vrix_strerror_name(vrix_errno);
                    if (encrypted) {
                        EXPECT_EQ(vrix_errno, VRIX_ERR_BAD_MESSAGE) << vrix_strerror_name(vrix_errno);
                    }
                    EXPECT_EQ(reader_of(reader).waits, 0);
                    release();
                }
            }
        }
    }
}

// A NewSessionTicket body: lifetime, age_add, nonce, ticket, extensions, then `trailing`.
Bytes ticket_message(const Bytes &extensions, const Bytes &trailing = {})
{
    Bytes body;
    put(body, 7200, 4);
    put(body, 0x01020304, 4);
    return message(kNewSessionTicket, cat({ body, vec(1, { 0 }), vec(2, Bytes(16, 0x77)), extensions, trailing }));
}

// Post-handshake messages written under the server's real keys: the client refuses a KeyUpdate
// with bytes after its body or followed by anything in its record, and tickets whose lengths do
// not add up, and answers with one (encrypted) alert record only.
TEST_F(WirePair, MalformedPostHandshakeMessagesAreRefused)
{
    struct Case {
        const char *name;
        Bytes plaintext;
    } cases[] = {
        { "a ticket with a byte after its extensions", ticket_message(vec(2, {}), { 0 }) },
        { "a ticket whose extensions run past it", ticket_message({ 0x00, 0x08, 0x00, 0x2a }) },
        { "a ticket cut inside its ticket", Bytes { kNewSessionTicket, 0, 0, 13, 0, 0, 0x1c, 0x20, 1, 2, 3, 4, 0, 0, 0x10, 1, 2 } },
        { "a byte after the request", message(kKeyUpdate, { 0, 0 }) },
        { "no request byte", message(kKeyUpdate, {}) },
        { "request value 2", message(kKeyUpdate, { 2 }) },
        { "a message after it in its record", cat({ message(kKeyUpdate, { 0 }), message(kKeyUpdate, { 0 }) }) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make("default_tls13", "default_tls13", { "rsa", "ec" }, true);
        ASSERT_EQ(run(), 0);
        exchange(server, client, "before");
        vrix_blob blob = { const_cast<uint8_t *>(c.plaintext.data()), uint32_t(c.plaintext.size()), 0, 0 };
        ASSERT_EQ(vrix_record_write(server, kHandshake, &blob), 0) << vrix_strerror_name(vrix_errno);
        vrix_blocked_status blocked;
        ASSERT_EQ(vrix_flush(server, &blocked), 0);
        send_all(client_side, drain(server_side));
        char buf[64];
        EXPECT_EQ(vrix_recv(client, buf, sizeof buf, &blocked), -1);
        EXPECT_NE(vrix_errno, VRIX_ERR_IO_BLOCKED) << vrix_strerror_name(vrix_errno);
        EXPECT_EQ(vrix_errno, VRIX_ERR_BAD_MESSAGE) << vrix_strerror_name(vrix_errno);
        clock.now += vrix_connection_get_delay(client);
        EXPECT_EQ(vrix_shutdown(client, &blocked), 0) << vrix_strerror_name(vrix_errno);
        size_t rest = 0;
        std::vector<Record> records = split_records(drain(client_side), &rest);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].type, kAppData);
        EXPECT_EQ(records[0].body.size(), 2u + 1 + 16);  // an alert, its content type, the tag
        release();
    }
    // A well-formed update is taken, and data still flows.
    make();
    ASSERT_EQ(run(), 0);
    Bytes update = message(kKeyUpdate, { 1 });
    vrix_blob blob = { update.data(), uint32_t(update.size()), 0, 0 };
    ASSERT_EQ(vrix_record_write(server, kHandshake, &blob), 0);
    vrix_blocked_status blocked;
    ASSERT_EQ(vrix_flush(server, &blocked), 0);
    send_all(client_side, drain(server_side));
    char buf[64];
    EXPECT_EQ(vrix_recv(client, buf, sizeof buf, &blocked), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_IO_BLOCKED);
}

// A connection that fails once its handshake is done is closed at once: shutdown writes its
// one alert record and returns without reading, whether blinding is on (a delay is set) or off
// (no delay: nothing else marked the failure before). The writing end then reads that alert:
// close_notify or a fatal one, never anything more. Both ends, both versions.
TEST_F(WirePair, ConnectionsThatFailAfterTheHandshakeCloseAtOnce)
{
    const Bytes update = message(kKeyUpdate, { 0 });
    using Write = std::function<void(uint8_t, const Bytes &)>;
    using Records = std::function<void(const Write &write)>;
    auto one = [](uint8_t type, Bytes body) { return Records([=](const Write &write) { write(type, body); }); };
    enum { kTls13 = 1, kTls12 = 2, kBoth = 3 };
    enum { kToClient = 1, kToServer = 2, kEither = 3 };
    struct Case {
        const char *name;
        Records records;
        int versions = kBoth, ends = kEither;
        // Bytes written in the clear after the records.
        Bytes clear = {};
        bool tamper = false;  // the last byte of the records flipped
    } cases[] = {
        { "a KeyUpdate split 1/4 around application data",
          [&](const Write &write) {
              write(kHandshake, Bytes(update.begin(), update.begin() + 1));
              write(kAppData, { 'd', 'a', 't', 'a' });
              write(kHandshake, Bytes(update.begin() + 1, update.end()));
          },
          kTls13 },
        { "a KeyUpdate with request_update 7", one(kHandshake, message(kKeyUpdate, { 7 })), kTls13 },
        { "a KeyUpdate", one(kHandshake, update), kTls12 },
        { "a protected change_cipher_spec", one(kCcs, { 1 }) },
        { "a change_cipher_spec in the clear", one(kAppData, {}), kTls13, kEither, kCcsRecord },
        { "a CertificateRequest", one(kHandshake, message(13, cat({ vec(1, {}), vec(2, {}) }))) },
        { "a NewSessionTicket to the server", one(kHandshake, ticket_message(vec(2, {}))), kTls13, kToServer },
        { "a NewSessionTicket with a byte after it", one(kHandshake, ticket_message(vec(2, {}), { 0 })), kTls13,
          kToClient },
        { "a HelloRequest with a body", one(kHandshake, message(0, { 0 })), kTls12, kToClient },
        { "an alert of 3 bytes", one(kAlert, { 2, 10, 0 }) },
        { "an unknown content type", one(99, { 1, 2, 3 }) },
        { "a record that does not decrypt", one(kAppData, Bytes(32, 'x')), kBoth, kEither, {}, true },
    };
    for (const Case &c : cases) {
        for (int version : { kTls13, kTls12 }) {
            for (int end : { kToClient, kToServer }) {
                if (!(c.versions & version) || !(c.ends & end)) {
                    continue;
                }
                for (bool blinding : { true, false }) {
                    const char *policy = version == kTls13 ? "default_tls13" : "CD-TLSv1.2-FS_2014";
                    SCOPED_TRACE(std::string(c.name) + ", " + policy + (end == kToClient ? ", to the client" : ", to the server")
                                 + (blinding ? "" : ", blinding off"));
                    refuse_after_handshake(policy, end == kToClient, blinding, c.records, c.clear, c.tamper);
                }
            }
        }
    }
}

// Shutdown after a sound connection waits for the peer's close_notify; a record that fails
// while it waits ends the wait for good: the next call closes at once instead of reading on.
TEST_F(WirePair, ARecordRefusedWhileClosingEndsTheWait)
{
    for (const char *policy : { "default_tls13", "CD-TLSv1.2-FS_2014" }) {
        for (bool refused : { true, false }) {
            SCOPED_TRACE(std::string(policy) + (refused ? ", an alert of 3 bytes" : ", close_notify"));
            make(policy, policy);
            ASSERT_EQ(vrix_config_set_max_blinding_delay(cfg_server, 0), 0);
            ASSERT_EQ(run(), 0);
            exchange(client, server, "before");
            vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
            EXPECT_EQ(vrix_shutdown(server, &blocked), -1);
            EXPECT_EQ(vrix_errno, VRIX_ERR_IO_BLOCKED);
            EXPECT_EQ(blocked, VRIX_BLOCKED_ON_READ);
            size_t rest = 0;
            EXPECT_EQ(split_records(drain(server_side), &rest).size(), 1u);  // its close_notify

            Bytes alert = refused ? Bytes { 2, 10, 0 } : Bytes { 1, 0 };
            vrix_blob blob = { alert.data(), uint32_t(alert.size()), 0, 0 };
            ASSERT_EQ(vrix_record_write(client, kAlert, &blob), 0) << vrix_strerror_name(vrix_errno);
            ASSERT_EQ(vrix_flush(client, &blocked), 0);
            send_all(server_side, drain(client_side));
            reader_of(server).waits = 0;
            if (refused) {
                EXPECT_EQ(vrix_shutdown(server, &blocked), -1);
                EXPECT_EQ(vrix_errno, VRIX_ERR_BAD_MESSAGE) << vrix_strerror_name(vrix_errno);
            }
            EXPECT_EQ(vrix_shutdown(server, &blocked), 0) << vrix_strerror_name(vrix_errno);
            EXPECT_EQ(blocked, VRIX_NOT_BLOCKED);
            EXPECT_EQ(reader_of(server).waits, 0);
            EXPECT_TRUE(drain(server_side).empty());  // nothing more after its close_notify
            release();
        }
    }
}

void WirePair::refuse_after_handshake(const char *policy, bool to_client, bool blinding,
                                      const std::function<void(const std::function<void(uint8_t, const Bytes &)> &)> &records,
                                      const Bytes &clear, bool tamper)
{
    make(policy, policy, { "rsa", "ec" }, true);
    if (!blinding) {
        ASSERT_EQ(vrix_config_set_max_blinding_delay(cfg_client, 0), 0);
        ASSERT_EQ(vrix_config_set_max_blinding_delay(cfg_server, 0), 0);
    }
    ASSERT_EQ(run(), 0);
    exchange(server, client, "before");
    exchange(client, server, "and back");
    const bool tls13 = vrix_connection_get_actual_protocol_version(client) == VRIX_TLS13;
    vrix_connection *writer = to_client ? server : client;
    vrix_connection *reader = to_client ? client : server;
    int writer_side = to_client ? server_side : client_side;
    int reader_side = to_client ? client_side : server_side;
    records([&](uint8_t type, const Bytes &body) {
        vrix_blob blob = { const_cast<uint8_t *>(body.data()), uint32_t(body.size()), 0, 0 };
        ASSERT_EQ(vrix_record_write(writer, type, &blob), 0) << vrix_strerror_name(vrix_errno);
        vrix_blocked_status blocked;
        ASSERT_EQ(vrix_flush(writer, &blocked), 0);
    });
    Bytes input = drain(writer_side);
    if (tamper) {
        input.back() ^= 1;
    }
    send_all(reader_side, cat({ input, clear }));

    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    char buf[64];
    reader_of(reader).waits = 0;
    ssize_t n = 0;
    for (int i = 0; i < 4 && n >= 0; i++) {
        n = vrix_recv(reader, buf, sizeof buf, &blocked);
    }
    ASSERT_EQ(n, -1);
    EXPECT_NE(vrix_errno, VRIX_ERR_IO_BLOCKED) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(reader_of(reader).waits, 0);
    if (!blinding) {
        EXPECT_EQ(vrix_connection_get_delay(reader), 0u);
    }

    // The peer is still there and silent: a shutdown that waited for its close_notify would
    // block on the read.
    clock.now += vrix_connection_get_delay(reader);
    EXPECT_EQ(vrix_shutdown(reader, &blocked), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(blocked, VRIX_NOT_BLOCKED);
    EXPECT_EQ(reader_of(reader).waits, 0) << "waited for the peer's close_notify";
    EXPECT_EQ(vrix_shutdown(reader, &blocked), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(vrix_recv(reader, buf, sizeof buf, &blocked), -1);

    Bytes out = drain(reader_side);
    size_t rest = 0;
    std::vector<Record> sent = split_records(out, &rest);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(rest, 0u);
    if (tls13) {
        EXPECT_EQ(sent[0].type, kAppData);
        EXPECT_EQ(sent[0].body.size(), 2u + 1 + 16);  // an alert, its content type, the tag
    } else {
        EXPECT_EQ(sent[0].type, kAlert);
    }
    // Under the reader's keys: the writer reads it as the alert it is.
    send_all(writer_side, out);
    n = vrix_recv(writer, buf, sizeof buf, &blocked);
    if (n == 0) {
        EXPECT_TRUE(vrix_atomic_flag_test(&writer->close_notify_received));
    } else {
        EXPECT_EQ(n, -1);
        EXPECT_EQ(vrix_errno, VRIX_ERR_ALERT) << vrix_strerror_name(vrix_errno);
        ASSERT_EQ(vrix_stuffer_data_available(&writer->alert_in), 2u);
        EXPECT_EQ(writer->alert_in.blob.data[0], 2);  // fatal
    }
    release();
}

// TLS 1.2: a HelloRequest is empty; one with a body is refused, an empty one changes nothing.
TEST_F(WirePair, Tls12HelloRequestsAreEmpty)
{
    for (const Bytes &body : { Bytes {}, Bytes { 0 }, Bytes { 0, 0, 0, 0 } }) {
        SCOPED_TRACE(body.size());
        make("CD-TLSv1.2-FS_2014", "CD-TLSv1.2-FS_2014");
        ASSERT_EQ(run(), 0);
        Bytes request = message(0, body);
        vrix_blob blob = { request.data(), uint32_t(request.size()), 0, 0 };
        ASSERT_EQ(vrix_record_write(server, kHandshake, &blob), 0);
        vrix_blocked_status blocked;
        ASSERT_EQ(vrix_flush(server, &blocked), 0);
        send_all(client_side, drain(server_side));
        char buf[16];
        EXPECT_EQ(vrix_recv(client, buf, sizeof buf, &blocked), -1);
        EXPECT_EQ(vrix_errno, body.empty() ? VRIX_ERR_IO_BLOCKED : VRIX_ERR_BAD_MESSAGE)
            << vrix_strerror_name(vrix_errno);
        if (body.empty()) {
            exchange(server, client, "after the request");
        }
        release();
    }
}

// A post-handshake message split over two records with another record between the pieces, at
// any split: the reading end refuses it when the other record comes and hands over nothing.
TEST_F(WirePair, PostHandshakeMessagesAreNotInterleaved)
{
    const Bytes update = message(kKeyUpdate, { 0 });
    const Bytes ticket = ticket_message(vec(2, {}));
    struct Case {
        const char *name;
        Bytes m;
        bool to_client;
    } cases[] = {
        { "KeyUpdate to the client", update, true },
        { "NewSessionTicket to the client", ticket, true },
        { "KeyUpdate to the server", update, false },
    };
    for (const Case &c : cases) {
        for (size_t split : { size_t(1), size_t(2), size_t(3), size_t(4), c.m.size() - 1 }) {
            for (bool alert : { false, true }) {
                SCOPED_TRACE(std::string(c.name) + " split after " + std::to_string(split)
                             + (alert ? " bytes, user_canceled between" : " bytes, data between"));
                make("default_tls13", "default_tls13", { "rsa", "ec" }, true);
                ASSERT_EQ(run(), 0);
                exchange(server, client, "before");
                vrix_connection *writer = c.to_client ? server : client;
                vrix_connection *reader = c.to_client ? client : server;
                // Each record leaves on its own: the output holds one at a time.
                auto write = [&](uint8_t type, const Bytes &body) {
                    vrix_blob blob = { const_cast<uint8_t *>(body.data()), uint32_t(body.size()), 0, 0 };
                    ASSERT_EQ(vrix_record_write(writer, type, &blob), 0) << vrix_strerror_name(vrix_errno);
                    vrix_blocked_status blocked;
                    ASSERT_EQ(vrix_flush(writer, &blocked), 0);
                };
                write(kHandshake, Bytes(c.m.begin(), c.m.begin() + long(split)));
                write(alert ? kAlert : kAppData, alert ? Bytes { 1, 90 } : Bytes { 'd', 'a', 't', 'a' });
                write(kHandshake, Bytes(c.m.begin() + long(split), c.m.end()));
                vrix_blocked_status blocked;
                if (c.to_client) {
                    send_all(client_side, drain(server_side));
                } else {
                    send_all(server_side, drain(client_side));
                }
                char buf[64];
                ssize_t n = 0;
                for (int i = 0; i < 4 && n == 0; i++) {
                    n = vrix_recv(reader, buf, sizeof buf, &blocked);
                }
                EXPECT_EQ(n, -1) << std::string(buf, size_t(std::max<ssize_t>(n, 0)));
                EXPECT_EQ(vrix_errno, VRIX_ERR_BAD_MESSAGE) << vrix_strerror_name(vrix_errno) << " "
                                                            << vrix_strerror_debug(vrix_errno, nullptr);
                release();
            }
        }
    }
}

// The handshake messages of a TLS 1.3 handshake, each written by our own end and then made one
// byte longer or shorter: the reading end refuses it and writes one alert record only.
vrix_handshake_handler g_writer = nullptr;
int g_change = 0;

int changed_writer(vrix_connection *conn)
{
    int rc = g_writer(conn);
    if (rc == 0 && g_change > 0) {
        rc = vrix_stuffer_write_uint8(&conn->handshake.io, 0);
    } else if (rc == 0) {
        rc = vrix_stuffer_wipe_n(&conn->handshake.io, 1);
    }
    return rc;
}

struct LengthCase {
    const char *name;
    message_type_t message;
    vrix_mode writer_mode;
    vrix_handshake_handler writer;
    const char *policy;
    bool tickets = false;
    // The reader's error for the longer message: the byte itself refused, not a transcript that
    // no longer agrees later on.
    int longer_error = VRIX_ERR_BAD_MESSAGE;
};

TEST_F(WirePair, Tls13MessagesOfTheWrongLengthAreRefused)
{
    using Case = LengthCase;
    Case cases[] = {
        { "EncryptedExtensions", ENCRYPTED_EXTENSIONS, VRIX_SERVER, vrix_encrypted_extensions_send, nullptr, false, VRIX_ERR_BAD_MESSAGE },
        { "Certificate", SERVER_CERT, VRIX_SERVER, vrix_server_cert_send, nullptr, false, VRIX_ERR_BAD_MESSAGE },
        { "CertificateVerify", SERVER_CERT_VERIFY, VRIX_SERVER, vrix_tls13_cert_verify_send, nullptr, false, VRIX_ERR_BAD_MESSAGE },
        // A verify_data of the wrong size is refused as it is compared.
        { "server Finished", SERVER_FINISHED, VRIX_SERVER, vrix_tls13_server_finished_send, nullptr, false,
          VRIX_ERR_SAFETY },
        { "client Finished", CLIENT_FINISHED, VRIX_CLIENT, vrix_tls13_client_finished_send, nullptr, false,
          VRIX_ERR_SAFETY },
    };
    for (const Case &c : cases) {
        for (int change : { 1, -1 }) {
            SCOPED_TRACE(std::string(c.name) + (change > 0 ? " and a byte" : " less a byte"));
            refuse_changed_message(c, true, change);
        }
    }
}

// The same for the messages of TLS 1.2 handshakes, ECDHE and RSA key exchange.
TEST_F(WirePair, Tls12MessagesOfTheWrongLengthAreRefused)
{
    const char *ecdhe = "CD-TLSv1.2-FS_2014", *rsa = "test_all_tls12";
    LengthCase cases[] = {
        { "Certificate", SERVER_CERT, VRIX_SERVER, vrix_server_cert_send, ecdhe, false, VRIX_ERR_BAD_MESSAGE },
        { "ServerKeyExchange", SERVER_KEY, VRIX_SERVER, vrix_server_key_send, ecdhe, false, VRIX_ERR_BAD_MESSAGE },
        { "ServerHelloDone", SERVER_HELLO_DONE, VRIX_SERVER, vrix_server_done_send, ecdhe, false, VRIX_ERR_BAD_MESSAGE },
        { "ECDHE ClientKeyExchange", CLIENT_KEY, VRIX_CLIENT, vrix_client_key_send, ecdhe, false, VRIX_ERR_BAD_MESSAGE },
        { "RSA ClientKeyExchange", CLIENT_KEY, VRIX_CLIENT, vrix_client_key_send, rsa, false, VRIX_ERR_BAD_MESSAGE },
        { "client Finished", CLIENT_FINISHED, VRIX_CLIENT, vrix_client_finished_send, ecdhe, false, VRIX_ERR_BAD_MESSAGE },
        { "server Finished", SERVER_FINISHED, VRIX_SERVER, vrix_server_finished_send, ecdhe, false, VRIX_ERR_BAD_MESSAGE },
        { "NewSessionTicket", SERVER_NEW_SESSION_TICKET, VRIX_SERVER, vrix_server_nst_send, ecdhe, true, VRIX_ERR_BAD_MESSAGE },
    };
    for (const LengthCase &c : cases) {
        for (int change : { 1, -1 }) {
            if (change < 0 && c.message == SERVER_HELLO_DONE) {
                continue;  // empty: nothing to cut
            }
            SCOPED_TRACE(std::string(c.name) + (change > 0 ? " and a byte" : " less a byte"));
            refuse_changed_message(c, false, change);
        }
    }
}

void WirePair::refuse_changed_message(const LengthCase &c, bool tls13, int change)
{
    if (c.policy != nullptr) {
        make(c.policy, c.policy, { "rsa", "ec" }, c.tickets);
    } else {
        make();
    }
    g_writer = c.writer;
    g_change = change;
    ASSERT_EQ(vrix_handshake_test_set_handler(tls13, c.message, c.writer_mode, changed_writer), 0);
    vrix_connection *failed = nullptr;
    int err = run(nullptr, &failed);
    ASSERT_EQ(vrix_handshake_test_reset_handlers(), 0);
    EXPECT_NE(err, 0);
    EXPECT_NE(err, VRIX_ERR_IO_BLOCKED) << vrix_strerror_name(err);
    vrix_connection *reader = c.writer_mode == VRIX_SERVER ? client : server;
    ASSERT_EQ(failed, reader) << vrix_strerror_name(err);
    if (change > 0) {
        EXPECT_EQ(err, c.longer_error) << vrix_strerror_name(err) << " " << vrix_strerror_debug(err, nullptr);
    }
    EXPECT_EQ(failed_waits, 0) << "refused only after waiting for input";
    clock.now += vrix_connection_get_delay(reader);
    vrix_blocked_status blocked;
    EXPECT_EQ(vrix_shutdown(reader, &blocked), 0) << vrix_strerror_name(vrix_errno);
    size_t rest = 0;
    std::vector<Record> records = split_records(drain(reader == client ? client_side : server_side), &rest);
    // One alert: in the clear, or under the keys the end writes with by then (TLS 1.3 hides
    // its type).
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(rest, 0u);
    EXPECT_TRUE((records[0].type == kAlert && (records[0].body.size() == 2 || !tls13))
                || (tls13 && records[0].type == kAppData && records[0].body.size() == 2 + 1 + 16))
        << int(records[0].type) << "/" << records[0].body.size();
    release();
}

// A message that cannot be written ends the handshake, and what the end had queued before it
// never leaves: closing, it sends its alert alone (no ServerHello, Certificate or
// change_cipher_spec of a flight that will not be finished).
int failing_writer(vrix_connection *)
{
    vrix_errno = VRIX_ERR_SAFETY;
    return -1;
}

TEST_F(WirePair, QueuedRecordsAreDroppedAfterAFailure)
{
    struct Case {
        const char *name;
        const char *policy;
        bool tls13;
        message_type_t message;
        vrix_mode mode;
    } cases[] = {
        { "TLS 1.2 server, ServerKeyExchange", "CD-TLSv1.2-FS_2014", false, SERVER_KEY, VRIX_SERVER },
        { "TLS 1.2 server, ServerHelloDone", "CD-TLSv1.2-FS_2014", false, SERVER_HELLO_DONE, VRIX_SERVER },
        { "TLS 1.2 client, Finished", "CD-TLSv1.2-FS_2014", false, CLIENT_FINISHED, VRIX_CLIENT },
        { "TLS 1.3 server, CertificateVerify", "default_tls13", true, SERVER_CERT_VERIFY, VRIX_SERVER },
        { "TLS 1.3 server, Finished", "default_tls13", true, SERVER_FINISHED, VRIX_SERVER },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make(c.policy, c.policy);
        ASSERT_EQ(vrix_handshake_test_set_handler(c.tls13, c.message, c.mode, failing_writer), 0);
        vrix_connection *failed = nullptr;
        int err = run(nullptr, &failed);
        ASSERT_EQ(vrix_handshake_test_reset_handlers(), 0);
        EXPECT_EQ(err, VRIX_ERR_SAFETY) << vrix_strerror_name(err);
        vrix_connection *writer = c.mode == VRIX_SERVER ? server : client;
        ASSERT_EQ(failed, writer);
        EXPECT_EQ(failed_waits, 0) << "waited for input after its own failure";
        clock.now += vrix_connection_get_delay(writer);
        vrix_blocked_status blocked;
        EXPECT_EQ(vrix_shutdown(writer, &blocked), 0) << vrix_strerror_name(vrix_errno);
        size_t rest = 0;
        std::vector<Record> records = split_records(drain(writer == client ? client_side : server_side), &rest);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(rest, 0u);
        EXPECT_TRUE(records[0].type == kAlert
                    || (c.tls13 && records[0].type == kAppData && records[0].body.size() == 2 + 1 + 16))
            << int(records[0].type) << "/" << records[0].body.size();
        release();
    }
}

// TLS 1.2: an ECDHE ClientKeyExchange whose point gives no secret (off the curve, all zeros for
// x25519, or the point at infinity) is refused as the server reads it. Our client computes its
// keys as always, then its point is replaced.
Bytes g_bad_point;

int bad_point_key_exchange(vrix_connection *conn)
{
    int rc = vrix_client_key_send(conn);
    vrix_stuffer *io = &conn->handshake.io;
    if (rc == 0) {
        // The message header, then the point's length and the point.
        io->write_cursor = 4;
        rc = vrix_stuffer_write_uint8(io, uint8_t(g_bad_point.size()));
    }
    if (rc == 0) {
        rc = vrix_stuffer_write_bytes(io, g_bad_point.data(), uint32_t(g_bad_point.size()));
    }
    return rc;
}

TEST_F(WirePair, Tls12EcdhePointsWithoutASecretAreRefused)
{
    for (const char *policy : { "CD-TLSv1.2-FS_2014", "test_all_tls12" }) {
        for (bool infinity : { false, true }) {
            SCOPED_TRACE(std::string(policy) + (infinity ? ", the point at infinity" : ", a point without a secret"));
            make(policy, policy, { "ec" });
            // The curve is the server's choice: learn it from a first handshake.
            ASSERT_EQ(run(), 0);
            const std::string curve = vrix_connection_get_curve(server);
            release();
            ASSERT_NE(curve, "NONE");
            if (infinity) {
                g_bad_point = { 0 };
            } else if (curve == "x25519") {
                g_bad_point = kX25519Zero;
            } else {
                g_bad_point = off_curve_point(curve == "secp256r1" ? 32 : curve == "secp384r1" ? 48 : 66);
            }
            make(policy, policy, { "ec" });
            ASSERT_EQ(vrix_handshake_test_set_handler(false, CLIENT_KEY, VRIX_CLIENT, bad_point_key_exchange), 0);
            vrix_connection *failed = nullptr;
            int err = run(nullptr, &failed);
            ASSERT_EQ(vrix_handshake_test_reset_handlers(), 0);
            EXPECT_NE(err, 0);
            EXPECT_NE(err, VRIX_ERR_IO_BLOCKED) << vrix_strerror_name(err);
            ASSERT_EQ(failed, server) << curve << " " << vrix_strerror_name(err);
            EXPECT_EQ(failed_waits, 0);
            EXPECT_EQ(vrix_connection_get_last_message_name(server), std::string("CLIENT_KEY")) << curve;
            release();
        }
    }
}

// TLS 1.2: bytes after the server's ServerHelloDone in its record, where the client's turn
// begins, are refused; the client answers with its closing alert only.
TEST_F(WirePair, Tls12BytesAfterTheServerFlightAreRefused)
{
    make("CD-TLSv1.2-FS_2014", "CD-TLSv1.2-FS_2014");
    const Bytes done = message(14, {});
    bool changed = false;
    vrix_connection *failed = nullptr;
    int err = run(nullptr, &failed, [&](const Record &r) {
        if (r.type == kHandshake && r.body.size() >= 4 && Bytes(r.body.end() - 4, r.body.end()) == done) {
            changed = true;
            return record(r.type, cat({ r.body, { 0xab, 0xcd } }), r.version);
        }
        return record(r.type, r.body, r.version);
    });
    EXPECT_TRUE(changed);
    EXPECT_EQ(err, VRIX_ERR_BAD_MESSAGE) << vrix_strerror_name(err);
    ASSERT_EQ(failed, client);
    EXPECT_EQ(client->reader_alert_out, kUnexpectedMessage);
    vrix_blocked_status blocked;
    clock.now += vrix_connection_get_delay(client);
    EXPECT_EQ(vrix_shutdown(client, &blocked), 0);
    size_t rest = 0;
    EXPECT_EQ(split_records(drain(client_side), &rest).size(), 1u);
}

// Record headers announcing more than the version allows under protection are refused at once,
// not waited for: TLS 1.3 2^14 + 256 bytes, TLS 1.2 2^14 + 2048.
TEST_F(WirePair, ProtectedRecordLimits)
{
    for (const auto &[policy, limit] : { std::pair { "default_tls13", 16384 + 256 }, std::pair { "CD-TLSv1.2-FS_2014", 16384 + 2048 } }) {
        for (int length : { limit, limit + 1, 65535 }) {
            SCOPED_TRACE(std::string(policy) + " " + std::to_string(length));
            make(policy, policy);
            ASSERT_EQ(run(), 0);
            Bytes header = { kAppData, 3, 3 };
            put(header, uint64_t(length), 2);
            send_all(client_side, cat({ header, Bytes(100, 0x5a) }));
            char buf[64];
            vrix_blocked_status blocked;
            EXPECT_EQ(vrix_recv(client, buf, sizeof buf, &blocked), -1);
            EXPECT_EQ(vrix_errno, length <= limit ? VRIX_ERR_IO_BLOCKED : VRIX_ERR_RECORD_LIMIT)
                << vrix_strerror_name(vrix_errno);
            release();
        }
    }
}

// A resumed handshake reports the group of its exchange: TLS 1.3 resumes with a fresh key
// exchange; a resumed TLS 1.2 handshake exchanges no keys and reports none.
TEST_F(WirePair, GroupAfterResumption)
{
    for (const auto &[policy, version] : { std::pair { "default_tls13", VRIX_TLS13 }, std::pair { "CD-TLSv1.2-FS_2014", VRIX_TLS12 } }) {
        SCOPED_TRACE(policy);
        make(policy, policy, { "rsa", "ec" }, true);
        ASSERT_EQ(run(), 0);
        exchange(server, client, "the ticket comes first");
        Bytes session(4096);
        int length = vrix_connection_get_session(client, session.data(), session.size());
        ASSERT_GT(length, 0) << vrix_strerror_name(vrix_errno);
        session.resize(size_t(length));
        std::string full = vrix_connection_get_curve(client);

        // A second pair of connections on the same configurations.
        auto [c, c_peer] = socket_pair();
        auto [s, s_peer] = socket_pair();
        client_side = c_peer;
        server_side = s_peer;
        client = connection(VRIX_CLIENT, cfg_client, c);
        server = connection(VRIX_SERVER, cfg_server, s);
        ASSERT_EQ(vrix_connection_set_session(client, session.data(), session.size()), 0) << vrix_strerror_name(vrix_errno);
        ASSERT_EQ(run(), 0);
        for (vrix_connection *conn : { client, server }) {
            EXPECT_EQ(vrix_connection_is_session_resumed(conn), 1);
            const char *name = nullptr;
            if (version == VRIX_TLS13) {
                EXPECT_VRIX_OK(vrix_connection_get_key_exchange_group(conn, &name));
                EXPECT_STRNE(name, "NONE");
            } else {
                EXPECT_NE(full, "NONE");
                EXPECT_STREQ(vrix_connection_get_curve(conn), "NONE");
            }
        }
        release();
    }
}

// The key-exchange group of a finished handshake, read at both ends.
TEST_F(WirePair, GroupIsReportedForEveryHandshake)
{
    for (const auto &[policy, version] : { std::pair { "CD-TLSv1.2-FS_2014", VRIX_TLS12 },
                                           std::pair { "test_all_tls13", VRIX_TLS13 } }) {
        SCOPED_TRACE(policy);
        make(policy, policy);
        ASSERT_EQ(run(), 0);
        SCOPED_TRACE(vrix_connection_get_cipher(client));
        std::string names[2];
        for (vrix_connection *conn : { client, server }) {
            EXPECT_EQ(vrix_connection_get_actual_protocol_version(conn), version);
            const char *name = nullptr;
            EXPECT_VRIX_OK(vrix_connection_get_key_exchange_group(conn, &name));
            ASSERT_NE(name, nullptr);
            names[conn == server] = name;
            EXPECT_STRNE(name, "NONE");
            if (version == VRIX_TLS12) {
                EXPECT_STREQ(name, vrix_connection_get_curve(conn));
            }
        }
        EXPECT_EQ(names[0], names[1]);
        release();
    }
    // A TLS 1.2 suite without ECDHE (RSA key exchange here) has no curve to report.
    make("test_all_tls12", "test_all_tls12");
    ASSERT_EQ(run(), 0);
    for (vrix_connection *conn : { client, server }) {
        EXPECT_STREQ(vrix_connection_get_curve(conn), "NONE");
    }
}


// ---- key shares that give no secret ----

// The key shares of a ClientHello body by group.
std::vector<std::pair<uint16_t, Bytes>> key_shares_of(const Bytes &client_hello)
{
    Bytes list = extension_of(client_hello, kKeyShare);
    std::vector<std::pair<uint16_t, Bytes>> out;
    for (size_t at = 2; at + 4 <= list.size();) {
        uint16_t group = uint16_t(list[at] << 8 | list[at + 1]);
        size_t length = size_t(list[at + 2]) << 8 | list[at + 3];
        out.emplace_back(group, Bytes(list.begin() + long(at) + 4, list.begin() + long(at + 4 + length)));
        at += 4 + length;
    }
    return out;
}


// A key share that gives no shared secret is refused as soon as the end uses it: before the
// server has sent anything for that hello (its ServerHello never leaves, not even at shutdown),
// and by the client on reading the ServerHello, in the same call and with the closing alert alone.
TEST_F(Wire, KeySharesWithoutASecretAreRefusedAtOnce)
{
    // Our client's own hybrid shares give the ML-KEM keys a bad share is made from.
    Bytes x25519_mlkem, p256_mlkem;
    {
        auto [ours, theirs] = socket_pair();
        vrix_connection *client = connection(VRIX_CLIENT, client_config("test_all_tls13"), ours);
        vrix_blocked_status blocked;
        EXPECT_EQ(vrix_negotiate(client, &blocked), -1);
        size_t rest = 0;
        auto messages = handshake_messages(split_records(drain(theirs), &rest));
        ASSERT_FALSE(messages.empty());
        for (const auto &[group, share] : key_shares_of(messages[0].second)) {
            if (group == 0x11ec) {
                x25519_mlkem = share;
            }
        }
        ASSERT_EQ(x25519_mlkem.size(), 1184u + 32u);
    }
    const Bytes ek(x25519_mlkem.begin(), x25519_mlkem.begin() + 1184);
    struct Case {
        const char *name;
        uint16_t group;
        Bytes share;
    } cases[] = {
        { "x25519, 32 zero bytes", 0x001d, kX25519Zero },
        { "x25519, a point of low order", 0x001d, kX25519LowOrder },
        { "secp256r1, a point off the curve", 23, off_curve_point(32) },
        { "secp384r1, a point off the curve", 24, off_curve_point(48) },
        { "secp521r1, a point off the curve", 25, off_curve_point(66) },
        { "secp256r1, the point at infinity", 23, { 0 } },
        { "X25519MLKEM768, an x25519 part of zeros", 0x11ec, cat({ ek, kX25519Zero }) },
        { "X25519MLKEM768, an x25519 part of low order", 0x11ec, cat({ ek, kX25519LowOrder }) },
        { "X25519MLKEM768, an ML-KEM key out of range", 0x11ec, cat({ Bytes(1184, 0xff), kX25519Public }) },
        { "SecP256r1MLKEM768, a P-256 part off the curve", 0x11eb, cat({ off_curve_point(32), ek }) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("server: ") + c.name);
        Hello h = tls13_hello();
        h.set(kSupportedGroups, vec(2, u16s({ c.group })));
        h.set(kKeyShare, vec(2, cat({ u16s({ c.group }), vec(2, c.share) })));
        expect_refused(serve(h.record(), "test_all_tls13"), 0);
    }

    // The server's share, answering a share our client sent.
    struct ClientCase {
        const char *name;
        const char *policy;
        uint16_t group;
        std::function<Bytes(const Bytes &own)> share;
    } client_cases[] = {
        { "secp256r1, a point off the curve", "default_tls13", 23, [](const Bytes &) { return off_curve_point(32); } },
        { "secp256r1, the point at infinity", "default_tls13", 23, [](const Bytes &) { return Bytes { 0 }; } },
        { "X25519MLKEM768, an x25519 part of zeros", "test_all_tls13", 0x11ec,
          [](const Bytes &) { return cat({ Bytes(1088, 0x5a), kX25519Zero }); } },
        { "X25519MLKEM768, an x25519 part of low order", "test_all_tls13", 0x11ec,
          [](const Bytes &) { return cat({ Bytes(1088, 0x5a), kX25519LowOrder }); } },
    };
    for (const ClientCase &c : client_cases) {
        SCOPED_TRACE(std::string("client: ") + c.name);
        Outcome o = answer_client(c.policy, [&](const Bytes &ch) {
            Hello sh = tls13_server_hello(ch);
            bool offered = false;
            for (const auto &[group, share] : key_shares_of(ch)) {
                if (group == c.group) {
                    offered = true;
                    sh.set(kKeyShare, cat({ u16s({ c.group }), vec(2, c.share(share)) }));
                }
            }
            EXPECT_TRUE(offered) << "no share of that group offered";
            return server_hello_record(sh);
        });
        expect_refused(o, 0);
    }
}


// ---- versions in the hellos ----

// A ClientHello's client_version below SSLv3 is refused with protocol_version even when its
// supported_versions offers TLS 1.3; any version above TLS 1.2 gets a TLS 1.2 or 1.3 answer.
TEST_F(Wire, ClientVersionsBelowSslv3AreRefused)
{
    for (uint16_t version : { 0x0000, 0x0200, 0x0103, 0x02ff }) {
        for (const auto &[name, base, policy] : { std::tuple { "TLS 1.3", tls13_hello(), "default_tls13" },
                                                  std::tuple { "TLS 1.2", tls12_hello(), "default" } }) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(version));
            Hello h = base;
            h.version = version;
            expect_refused(serve(h.record(), policy), VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED, 70);
        }
    }
    for (uint16_t version : { 0x0301, 0x0304, 0x03ff, 0x0401, 0xfefe }) {
        for (const auto &[name, base, policy, answer] :
             { std::tuple { "TLS 1.3", tls13_hello(), "default_tls13", Bytes { 3, 3 } },
               std::tuple { "TLS 1.2", tls12_hello(), "default", Bytes { 3, 3 } } }) {
            if (version == 0x0301 && std::string(name) == "TLS 1.2") {
                continue;  // a TLS 1.0 client: the default policy has no suite for it
            }
            SCOPED_TRACE(std::string(name) + " " + std::to_string(version));
            Hello h = base;
            h.version = version;
            Outcome o = serve(h.record(), policy);
            auto messages = handshake_messages(o.records);
            ASSERT_FALSE(messages.empty()) << describe(o);
            ASSERT_EQ(messages[0].first, kServerHello) << describe(o);
            EXPECT_EQ(Bytes(messages[0].second.begin(), messages[0].second.begin() + 2), answer);
        }
    }
}

// The RSA pre-master secret repeats the ClientHello's client_version, whatever version the
// handshake settles on: a client that offered more than TLS 1.2 and writes what it offered
// completes. Our client is made to send such a hello and such a secret.
uint8_t g_client_version[2] = { 3, 3 };

int hello_with_client_version(vrix_connection *conn)
{
    int rc = vrix_client_hello_send(conn);
    if (rc == 0) {
        conn->handshake.io.blob.data[4] = g_client_version[0];
        conn->handshake.io.blob.data[5] = g_client_version[1];
    }
    return rc;
}

int rsa_key_exchange_with_client_version(vrix_connection *conn)
{
    vrix_blob premaster = { conn->rsa_premaster_secret, 48, 0, 0 };
    if (vrix_get_private_random_data(&premaster) != 0) {
        return -1;
    }
    premaster.data[0] = g_client_version[0];
    premaster.data[1] = g_client_version[1];
    vrix_pkey *server_key = &conn->handshake_params.server_public_key;
    uint32_t size = 0;
    if (vrix_pkey_size(server_key, &size) != 0 || vrix_stuffer_write_uint16(&conn->handshake.io, uint16_t(size)) != 0) {
        return -1;
    }
    vrix_blob encrypted = { static_cast<uint8_t *>(vrix_stuffer_raw_write(&conn->handshake.io, size)), size, 0, 0 };
    if (encrypted.data == nullptr || vrix_pkey_encrypt(server_key, &premaster, &encrypted) != 0
        || vrix_pkey_free(server_key) != 0) {
        return -1;
    }
    return vrix_calculate_keys(conn, &premaster);
}

TEST_F(WirePair, RsaPremasterCarriesTheClientVersionSent)
{
    struct Case {
        const char *name;
        const char *client_policy;
        uint8_t version[2];
        int expected;
    } cases[] = {
        { "03 03", "test_all_tls12", { 3, 3 }, 0 },
        { "04 01", "test_all_tls12", { 4, 1 }, 0 },
        { "fe fe", "test_all_tls12", { 0xfe, 0xfe }, 0 },
        { "03 04, TLS 1.3 in supported_versions", "test_all", { 3, 4 }, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make(c.client_policy, "test_all_tls12", { "rsa" });
        memcpy(g_client_version, c.version, 2);
        ASSERT_EQ(vrix_handshake_test_set_handler(false, CLIENT_HELLO, VRIX_CLIENT, hello_with_client_version), 0);
        ASSERT_EQ(vrix_handshake_test_set_handler(false, CLIENT_KEY, VRIX_CLIENT, rsa_key_exchange_with_client_version),
                  0);
        vrix_connection *failed = nullptr;
        int err = run(nullptr, &failed);
        ASSERT_EQ(vrix_handshake_test_reset_handlers(), 0);
        ASSERT_EQ(err, c.expected) << vrix_strerror_name(err) << " " << vrix_strerror_debug(err, nullptr);
        EXPECT_STREQ(vrix_connection_get_curve(server), "NONE");  // RSA key transport
        EXPECT_EQ(vrix_connection_get_actual_protocol_version(server), VRIX_TLS12);
        exchange(client, server, "after an RSA key exchange");
        release();
    }

    // A pre-master secret with another version still fails, at the client's Finished.
    make("test_all_tls12", "test_all_tls12", { "rsa" });
    g_client_version[0] = 3;
    g_client_version[1] = 3;
    ASSERT_EQ(vrix_handshake_test_set_handler(false, CLIENT_KEY, VRIX_CLIENT,
                                              [](vrix_connection *conn) {
                                                  g_client_version[1] = 2;
                                                  return rsa_key_exchange_with_client_version(conn);
                                              }),
              0);
    vrix_connection *failed = nullptr;
    int err = run(nullptr, &failed);
    ASSERT_EQ(vrix_handshake_test_reset_handlers(), 0);
    EXPECT_NE(err, 0);
    EXPECT_EQ(failed, server);
}

}  // namespace
