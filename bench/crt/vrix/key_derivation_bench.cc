// A 160-byte TLS 1.2 key block through vrix_prf beside the crypto library's TLS PRF, and one
// TLS 1.3 schedule (SHA-256: extracts, traffic secrets, key installs at every message and two
// key updates) beside the same extracts and expansions straight on the crypto library's HKDF.
#include <benchmark/benchmark.h>
#include <openssl/digest.h>
#include <openssl/curve25519.h>
#include <openssl/evp.h>
#include <openssl/hkdf.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_ecc.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_prf.h"
#include "vrix/vrix_tls13_secrets.h"

// Times two key derivations, each through vrix and then directly on the crypto library with inputs
// of the same sizes. The PRF pair fills one 160-byte buffer per pass. The schedule pair walks a
// seven-message handshake: the vrix side feeds a connection and lets it derive what each message
// number calls for, while the baseline spells out every extract and expand by hand. The two must
// keep doing the same work for their times to compare. Schedule times are handed over by
// SetIterationTime, and start_library has to run before a connection is made.
extern "C" int CRYPTO_tls1_prf(const EVP_MD *digest, uint8_t *out, size_t out_len, const uint8_t *secret,
                               size_t secret_len, const char *label, size_t label_len, const uint8_t *seed1,
                               size_t seed1_len, const uint8_t *seed2, size_t seed2_len);

namespace {

// The benchmark library may call a benchmark function several times while it settles on an
// iteration count, so the static flag keeps the set-up to one run per process. A failed step
// aborts, since no figure taken after it would mean anything.
void start_library()
{
    static bool started = false;
    if (!started) {
        if (vrix_mem_init() != 0 || vrix_hash_algorithms_init() != 0 || vrix_config_defaults_init() != 0
                || vrix_cipher_suites_init() != 0 || vrix_tls13_empty_transcripts_init() != 0) {
            abort();
        }
        started = true;
    }
}

// Looks a suite up by its two IANA bytes. The callers ask for 0x00 0x9C
// (TLS_RSA_WITH_AES_128_GCM_SHA256) and 0x13 0x01 (TLS_AES_128_GCM_SHA256). Both use SHA-256,
// which is what the baselines hard-code, so a change of suite here needs a matching change of
// digest there.
vrix_cipher_suite *suite_of(uint8_t a, uint8_t b)
{
    uint8_t v[2] = { a, b };
    vrix_cipher_suite *suite = nullptr;
    vrix_cipher_suite_from_iana(v, 2, &suite);
    return suite;
}

void BM_VrixPrfKeyBlock(benchmark::State &state)
{
    start_library();
    vrix_connection *conn = vrix_connection_new(VRIX_CLIENT);
    conn->actual_protocol_version = VRIX_TLS12;
    conn->secure->cipher_suite = suite_of(0x00, 0x9C);
    std::vector<uint8_t> master(48, 3), sr(32, 4), cr(32, 5), out(160);
    // The blobs point into the vectors' storage, so the vectors must not be resized while the loop
    // runs.
    vrix_blob m { master.data(), 48, 0, 0 }, a { sr.data(), 32, 0, 0 }, b { cr.data(), 32, 0, 0 },
            o { out.data(), 160, 0, 0 };
    // 13 is the length of the label without its terminating zero, which is not part of the PRF
    // input.
    vrix_blob label { (uint8_t *) "key expansion", 13, 0, 0 };
    for (auto _ : state) {
        // The server random comes before the client random, the order TLS 1.2 sets for key
        // expansion. The baseline passes its seeds in the same order.
        vrix_prf(conn, &m, &label, &a, &b, nullptr, &o);
        benchmark::DoNotOptimize(out.data());
    }
    vrix_connection_free(conn);
}

void BM_KryptalTlsPrfBaseline(benchmark::State &state)
{
    std::vector<uint8_t> master(48, 3), sr(32, 4), cr(32, 5), out(160);
    for (auto _ : state) {
        CRYPTO_tls1_prf(EVP_sha256(), out.data(), out.size(), master.data(), master.size(), "key expansion", 13,
                        sr.data(), sr.size(), cr.data(), cr.size());
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_VrixTls13Schedule(benchmark::State &state)
{
    start_library();
    vrix_config *config = vrix_config_new_minimal();
    uint8_t client_private[32], server_private[32];
    memset(client_private, 0x11, sizeof client_private);
    memset(server_private, 0x22, sizeof server_private);
    std::vector<uint8_t> message(200, 9);
    for (auto _ : state) {
        // Connection set-up and release are not part of the schedule. They are kept out with a
        // monotonic clock read around the schedule: pausing the benchmark's timers costs process
        // CPU-clock reads that would land inside the measured time.
        vrix_connection *conn = vrix_connection_new(VRIX_CLIENT);
        vrix_connection_set_config(conn, config);
        conn->actual_protocol_version = VRIX_TLS13;
        conn->secure->cipher_suite = suite_of(0x13, 0x01);
        conn->handshake.state_machine = VRIX_STATE_MACHINE_TLS13;
        conn->handshake.handshake_type = 3;
        // The key objects are made anew in each pass, before the clock is read, so creating them
        // is not timed. The key exchange between them belongs to the schedule.
        conn->kex_params.client_ecc_evp_params = { &vrix_ecc_curve_x25519,
            EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, client_private, 32) };
        conn->kex_params.server_ecc_evp_params = { &vrix_ecc_curve_x25519,
            EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, server_private, 32) };
        auto start = std::chrono::steady_clock::now();
        // Message numbers 0 to 6 stand for the baseline's CH, SH, four server messages and CF: 1 +
        // 1 + 4 + 1 = 7. The message is hashed before the secrets are updated, because a secret
        // bound to the transcript must cover the message just handled.
        for (int i = 0; i <= 6; i++) {
            conn->handshake.message_number = i;
            vrix_hash_update(&conn->handshake.hashes->sha256, message.data(), (uint32_t) message.size());
            vrix_tls13_secrets_update(conn);
            vrix_tls13_key_schedule_update(conn);
        }
        // One key update for each direction, matched by the baseline's last loop over sides 2 and
        // 3.
        vrix_update_application_traffic_keys(conn, VRIX_CLIENT, 0);
        vrix_update_application_traffic_keys(conn, VRIX_SERVER, 1);
        benchmark::DoNotOptimize(conn->secrets.client_app_secret);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        vrix_connection_free(conn);
    }
    vrix_config_free(config);
}

// HKDF-Expand-Label on the crypto library's HKDF.
void expand_label(const uint8_t *secret, const char *label, const uint8_t *context, size_t context_len,
                  uint8_t *out, size_t out_len)
{
    // Room for a two-byte output length, a length byte with a label of up to 255 bytes, and a
    // length byte with a context of up to 64. The callers here pass a context of 0 or 32 bytes.
    uint8_t info[2 + 1 + 255 + 1 + 64];
    size_t label_len = strlen(label), n = 0;
    // The output length goes in big-endian: 32 becomes 0x00 0x20.
    info[n++] = uint8_t(out_len >> 8);
    info[n++] = uint8_t(out_len);
    // The label's length byte counts the six-byte "tls13 " prefix too, so "derived" gives 6 + 7 =
    // 13.
    info[n++] = uint8_t(6 + label_len);
    memcpy(info + n, "tls13 ", 6);
    n += 6;
    memcpy(info + n, label, label_len);
    n += label_len;
    info[n++] = uint8_t(context_len);
    memcpy(info + n, context, context_len);
    n += context_len;
    // The secret is taken to be 32 bytes, the SHA-256 output size. For "key" with no context and
    // 16 bytes out, n is 2 + 1 + 9 + 1 = 13.
    HKDF_expand(out, out_len, EVP_sha256(), secret, 32, info, n);
}

// The same extracts and expansions as one client schedule, with the same X25519 exchange and
// transcript digests.
void BM_KryptalHkdfScheduleBaseline(benchmark::State &state)
{
    uint8_t client_private[32], server_private[32], server_public[32], shared[32];
    memset(client_private, 0x11, sizeof client_private);
    memset(server_private, 0x22, sizeof server_private);
    X25519_public_from_private(server_public, server_private);
    std::vector<uint8_t> message(200, 9);
    uint8_t zeros[32] = { 0 }, empty_hash[32], th[32], early[32], derived[32], hs[32], master[32];
    // Slots: 0 and 1 client and server handshake traffic, 2 and 3 client and server application
    // traffic, 4 and 5 the finished keys made from 0 and 1, 6 exporter, 7 resumption. key and iv
    // are overwritten by each derivation, as just the work matters.
    uint8_t secrets[8][32], key[16], iv[12];
    size_t len = 0;
    SHA256(nullptr, 0, empty_hash);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();  // timed as the schedule above is
        SHA256_CTX transcript;
        SHA256_Init(&transcript);
        auto digest = [&]() {
            // SHA256_Final ends the context it is given, so it works on a copy and the running
            // transcript can take further messages.
            SHA256_CTX copy = transcript;
            SHA256_Final(th, &copy);
        };
        SHA256_Update(&transcript, message.data(), message.size());  // CH
        SHA256_Update(&transcript, message.data(), message.size());  // SH
        digest();
        X25519(shared, client_private, server_public);
        // HKDF_extract takes the key material first and the salt second. With no pre-shared key,
        // both are 32 zero bytes here; the later extracts use the "derived" output as salt.
        HKDF_extract(early, &len, EVP_sha256(), zeros, 32, zeros, 32);
        expand_label(early, "derived", empty_hash, 32, derived, 32);
        HKDF_extract(hs, &len, EVP_sha256(), shared, 32, derived, 32);
        expand_label(hs, "c hs traffic", th, 32, secrets[0], 32);
        expand_label(secrets[0], "finished", nullptr, 0, secrets[4], 32);
        expand_label(hs, "s hs traffic", th, 32, secrets[1], 32);
        expand_label(secrets[1], "finished", nullptr, 0, secrets[5], 32);
        expand_label(secrets[1], "key", nullptr, 0, key, 16);
        expand_label(secrets[1], "iv", nullptr, 0, iv, 12);
        for (int i = 0; i < 4; i++) {  // EE SC SCV SF
            SHA256_Update(&transcript, message.data(), message.size());
        }
        // This digest covers six messages, CH to SF, and feeds the application and exporter
        // secrets. The handshake secrets above used the digest after two.
        digest();
        expand_label(hs, "derived", empty_hash, 32, derived, 32);
        HKDF_extract(master, &len, EVP_sha256(), zeros, 32, derived, 32);
        expand_label(master, "c ap traffic", th, 32, secrets[2], 32);
        expand_label(master, "s ap traffic", th, 32, secrets[3], 32);
        expand_label(master, "exp master", th, 32, secrets[6], 32);
        expand_label(secrets[0], "key", nullptr, 0, key, 16);
        expand_label(secrets[0], "iv", nullptr, 0, iv, 12);
        SHA256_Update(&transcript, message.data(), message.size());  // CF
        // The resumption secret also covers CF, so the digest is taken again after the seventh
        // message.
        digest();
        expand_label(master, "res master", th, 32, secrets[7], 32);
        for (int side = 2; side <= 3; side++) {
            expand_label(secrets[side], "key", nullptr, 0, key, 16);
            expand_label(secrets[side], "iv", nullptr, 0, iv, 12);
        }
        for (int side = 2; side <= 3; side++) {  // one key update each way
            // The new secret replaces the old one in its slot, so the key and IV below come from
            // the updated secret. The next pass derives slots 2 and 3 afresh.
            expand_label(secrets[side], "traffic upd", nullptr, 0, secrets[side], 32);
            expand_label(secrets[side], "key", nullptr, 0, key, 16);
            expand_label(secrets[side], "iv", nullptr, 0, iv, 12);
        }
        benchmark::DoNotOptimize(secrets);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

}  // namespace

BENCHMARK(BM_VrixPrfKeyBlock);
BENCHMARK(BM_KryptalTlsPrfBaseline);
// Manual time makes the reported figure the one given to SetIterationTime; without it, connection
// set-up and release would be counted.
BENCHMARK(BM_VrixTls13Schedule)->UseManualTime();
BENCHMARK(BM_KryptalHkdfScheduleBaseline)->UseManualTime();
