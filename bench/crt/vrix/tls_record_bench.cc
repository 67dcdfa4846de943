// Whole TLS 1.3 AES-128-GCM records: vrix_record_write on a client and vrix_read_full_record on
// a server (header parse, nonce and AAD, decryption in place, inner content type), 1 KiB and
// 16 KiB payloads, beside the crypto library's AEAD sealing and opening the same bytes with the
// same key. Targets: at least 0.9x the baseline's rate at 16 KiB, 0.8x at 1 KiB.
#include <benchmark/benchmark.h>
#include <openssl/aead.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_record.h"

namespace {

// The Vrix benchmark hands each record from client to server through memory: the write leaves it
// in the client's output buffer, Wire is pointed at those bytes, and the server's parse pulls them
// in through the receive callback. keys() gives both connections the same key and IV, so no
// handshake is needed. TLS 1.3 nonces follow the record number, so the server has to read each
// record once and in order. The baseline builds its nonce and header bytes by hand.
const uint8_t kKey[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
const uint8_t kIv[12] = { 0x5b, 0xd3, 0xc7, 0x1b, 0x83, 0x6e, 0x0b, 0x76, 0xbb, 0x73, 0x26, 0x5f };

// Borrows the bytes it serves, so the client's buffer must stay unchanged until the server has
// read them.
struct Wire {
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    static int recv(void *ctx, uint8_t *buf, uint32_t len)
    {
        auto *w = static_cast<Wire *>(ctx);
        // An empty wire answers as a non-blocking socket does. Returning 0 would mean end of
        // stream instead.
        if (w->size == 0) {
            errno = EAGAIN;
            return -1;
        }
        // Short reads are allowed: asking for 5 bytes of a 1046-byte record returns 5 and leaves
        // 1041.
        uint32_t n = len < w->size ? len : w->size;
        memcpy(buf, w->data, n);
        w->data += n;
        w->size -= n;
        return (int) n;
    }
};

void start_library()
{
    // The benchmark library may call a benchmark function several times, but the setup has to run
    // once per process.
    static bool started = false;
    if (!started) {
        if (vrix_mem_init() != 0 || vrix_hash_algorithms_init() != 0 || vrix_config_defaults_init() != 0
                || vrix_cipher_suites_init() != 0) {
            abort();
        }
        started = true;
    }
}

void keys(vrix_connection *conn, bool encrypt)
{
    // The TLS code point for AES-128-GCM with SHA-256, which fits the 16-byte key.
    uint8_t v[2] = { 0x13, 0x01 };
    vrix_cipher_suite *suite = nullptr;
    vrix_cipher_suite_from_iana(v, 2, &suite);
    const vrix_cipher *cipher = suite->record_alg->cipher;
    vrix_blob k = { const_cast<uint8_t *>(kKey), 16, 0, 0 };
    conn->actual_protocol_version = VRIX_TLS13;
    conn->secure->cipher_suite = suite;
    cipher->init(&conn->secure->client_key);
    // Both ends use client_key because records flow from client to server: one encrypts with it,
    // the other decrypts.
    if ((encrypt ? cipher->set_encryption_key(&conn->secure->client_key, &k)
                 : cipher->set_decryption_key(&conn->secure->client_key, &k))
            != 0) {
        abort();
    }
    memcpy(conn->secure->client_implicit_iv, kIv, sizeof(kIv));
    conn->client = conn->secure;
    vrix_connection_prefer_throughput(conn);
}

void BM_VrixRecordWriteParse(benchmark::State &state)
{
    start_library();
    vrix_connection *client = vrix_connection_new(VRIX_CLIENT);
    vrix_connection *server = vrix_connection_new(VRIX_SERVER);
    keys(client, true);
    keys(server, false);
    Wire wire;
    vrix_connection_set_recv_cb(server, Wire::recv);
    vrix_connection_set_recv_ctx(server, &wire);
    std::vector<uint8_t> payload((size_t) state.range(0), 0x42);
    vrix_blob b = { payload.data(), (uint32_t) payload.size(), 0, 0 };
    for (auto _ : state) {
        if (vrix_record_write(client, VRIX_TLS_APPLICATION_DATA, &b) != 0) {
            state.SkipWithError("write failed");
            break;
        }
        // Valid because the buffer is rewound after each iteration, so the record starts at offset
        // 0 and the write cursor is its length.
        wire.data = client->out.blob.data;
        wire.size = client->out.write_cursor;
        uint8_t type = 0;
        int sslv2 = 0;
        if (vrix_read_full_record(server, &type, &sslv2) != 0 || type != VRIX_TLS_APPLICATION_DATA) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(server->in.blob.data);
        // Wiping waits until the plaintext has been used; both buffers must be reset before the
        // next record.
        vrix_record_wipe(server);
        vrix_stuffer_rewrite(&client->out);
    }
    vrix_connection_free(client);
    vrix_connection_free(server);
    state.SetBytesProcessed((int64_t) state.iterations() * state.range(0));
}

void BM_KryptalAeadSealOpenBaseline(benchmark::State &state)
{
    EVP_AEAD_CTX ctx;
    EVP_AEAD_CTX_init(&ctx, EVP_aead_aes_128_gcm(), kKey, sizeof(kKey), 16, nullptr);
    size_t n = (size_t) state.range(0);
    // One extra byte stands for the inner content type, and 16 more hold the tag.
    std::vector<uint8_t> payload(n + 1, 0x42), record(n + 1 + 16), plain(n + 1);
    // The record header as AAD, length in big-endian: n = 1024 gives 1041, so the last bytes are 4
    // and 17.
    uint8_t aad[5] = { 23, 3, 3, uint8_t((n + 17) >> 8), uint8_t(n + 17) };
    uint8_t nonce[12];
    uint64_t seq = 0;
    for (auto _ : state) {
        memcpy(nonce, kIv, 12);
        for (int i = 0; i < 8; i++) {
            // XORs the big-endian sequence number into the last eight bytes. Record 1 changes only
            // nonce[11], from 0x5f to 0x5e; starting from a fresh IV copy keeps earlier numbers
            // out.
            nonce[4 + i] ^= uint8_t(seq >> (56 - 8 * i));
        }
        seq++;
        size_t out_len = 0;
        EVP_AEAD_CTX_seal(&ctx, record.data(), &out_len, record.size(), nonce, 12, payload.data(), payload.size(), aad,
                          5);
        size_t plain_len = 0;
        if (!EVP_AEAD_CTX_open(&ctx, plain.data(), &plain_len, plain.size(), nonce, 12, record.data(), out_len, aad, 5)) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(plain.data());
    }
    EVP_AEAD_CTX_cleanup(&ctx);
    // Payload bytes count once per seal and open pair, as in the Vrix benchmark, so the rates
    // compare directly.
    state.SetBytesProcessed((int64_t) state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_VrixRecordWriteParse)->Arg(1024)->Arg(16384);
BENCHMARK(BM_KryptalAeadSealOpenBaseline)->Arg(1024)->Arg(16384);
