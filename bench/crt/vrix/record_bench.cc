// Record protection and key derivation through the TLS library against the crypto library
// underneath, on the same buffers:
// - TLS 1.3 AES-128-GCM and ChaCha20-Poly1305, 1 KiB and 16 KiB records sealed and opened in
//   place through the cipher descriptors, beside EVP_AEAD_CTX_seal / _open with the same AEAD,
//   nonces and buffer. Opening first restores the sealed record, on both sides alike.
// - vrix_hkdf_expand_label for a 16-byte traffic key (SHA-256) beside HKDF_expand over the
//   same HkdfLabel bytes.
#include <benchmark/benchmark.h>
#include <openssl/aead.h>
#include <openssl/digest.h>
#include <openssl/hkdf.h>

#include <cstring>
#include <vector>

#include "vrix/vrix_cipher.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_hkdf.h"
#include "vrix/vrix_mem.h"

namespace {

// Measures sealing, opening and label expansion in pairs that share one key, IV, associated data
// and secret. Sealing draws a new nonce from a rising counter for each record. Opening stays at
// sequence number 0, because sealed_record makes the one record that both opening benchmarks
// decrypt. On the vrix side VrixKey holds the session key for one direction, while the baselines
// set up and clean up an EVP_AEAD_CTX. A failing operation in a timed loop marks the run as an
// error and leaves the loop.
const uint8_t kKey[32] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
const uint8_t kIv[12] = { 0x5b, 0xd3, 0xc7, 0x1b, 0x83, 0x6e, 0x0b, 0x76, 0xbb, 0x73, 0x26, 0x5f };
uint8_t kAad[5] = { 23, 3, 3, 0, 0 };

// TLS 1.3 nonce: IV XOR the record sequence number.
void nonce_for(uint64_t seq, uint8_t nonce[12])
{
    memcpy(nonce, kIv, 12);
    // The lowest byte of seq meets the last nonce byte, which gives the big-endian order TLS 1.3
    // asks for. With seq 0x0102, byte 11 is XORed with 0x02 and byte 10 with 0x01. Bytes 0 to 3
    // stay as in the IV.
    for (int i = 0; i < 8; i++) {
        nonce[11 - i] ^= (uint8_t) (seq >> (8 * i));
    }
}

const vrix_cipher *cipher_for(int which)
{
    return which == 0 ? &vrix_tls13_aes128_gcm : &vrix_chacha20_poly1305;
}

const EVP_AEAD *aead_for(int which)
{
    return which == 0 ? EVP_aead_aes_128_gcm_tls13() : EVP_aead_chacha20_poly1305();
}

// Ties a session key's lifetime to a scope: allocated, initialised for the cipher and keyed for
// one direction in that order, then freed by the destructor. The cipher passed in must be the one
// later used with the key.
struct VrixKey {
    vrix_session_key key = {};
    explicit VrixKey(const vrix_cipher *c, bool encrypt)
    {
        vrix_mem_init();
        vrix_session_key_alloc(&key);
        c->init(&key);
        // The cipher decides how much of kKey is used, and the baselines do the same through
        // EVP_AEAD_key_length. The cast is there because the blob holds a non-const pointer.
        vrix_blob k = { (uint8_t *) kKey, c->key_material_size, 0, 0 };
        if (encrypt) {
            c->set_encryption_key(&key, &k);
        } else {
            c->set_decryption_key(&key, &k);
        }
    }
    ~VrixKey() { vrix_session_key_free(&key); }
};

void BM_VrixSeal(benchmark::State &state)
{
    const vrix_cipher *c = cipher_for((int) state.range(0));
    size_t len = (size_t) state.range(1);
    VrixKey key(c, true);
    // The 16 extra bytes hold the tag, so a 1024-byte record takes 1040. Sealing is in place, so
    // each later pass encrypts the output of the one before; the content has no bearing on the
    // work.
    std::vector<uint8_t> record(len + 16, 0x61);
    uint8_t nonce[12];
    vrix_blob iv = { nonce, 12, 0, 0 }, aad = { kAad, 5, 0, 0 }, rec = { record.data(), (uint32_t) record.size(), 0, 0 };
    uint64_t seq = 0;
    for (auto _ : state) {
        nonce_for(seq++, nonce);
        if (c->io.aead.encrypt(&key.key, &iv, &aad, &rec, &rec) != 0) {
            state.SkipWithError("seal failed");
            break;
        }
        benchmark::DoNotOptimize(record.data());
    }
    // Throughput counts the plaintext length, without the tag, in all four record benchmarks.
    state.SetBytesProcessed((int64_t) (state.iterations() * len));
}

void BM_KryptalSealBaseline(benchmark::State &state)
{
    const EVP_AEAD *aead = aead_for((int) state.range(0));
    size_t len = (size_t) state.range(1);
    EVP_AEAD_CTX ctx;
    // 16 is the tag length, the same 16 bytes that the buffer reserves after the plaintext.
    EVP_AEAD_CTX_init(&ctx, aead, kKey, EVP_AEAD_key_length(aead), 16, nullptr);
    std::vector<uint8_t> record(len + 16, 0x61);
    uint8_t nonce[12];
    uint64_t seq = 0;
    for (auto _ : state) {
        nonce_for(seq++, nonce);
        size_t out_len = 0;
        // The input is len bytes, but the output limit is the whole buffer, which leaves room for
        // the tag.
        if (EVP_AEAD_CTX_seal(&ctx, record.data(), &out_len, record.size(), nonce, 12, record.data(), len, kAad, 5) != 1) {
            state.SkipWithError("seal failed");
            break;
        }
        benchmark::DoNotOptimize(record.data());
    }
    EVP_AEAD_CTX_cleanup(&ctx);
    state.SetBytesProcessed((int64_t) (state.iterations() * len));
}

// One sealed record to open again and again.
std::vector<uint8_t> sealed_record(int which, size_t len)
{
    VrixKey key(cipher_for(which), true);
    std::vector<uint8_t> record(len + 16, 0x61);
    uint8_t nonce[12];
    nonce_for(0, nonce);
    vrix_blob iv = { nonce, 12, 0, 0 }, aad = { kAad, 5, 0, 0 }, rec = { record.data(), (uint32_t) record.size(), 0, 0 };
    cipher_for(which)->io.aead.encrypt(&key.key, &iv, &aad, &rec, &rec);
    return record;
}

void BM_VrixOpen(benchmark::State &state)
{
    int which = (int) state.range(0);
    const vrix_cipher *c = cipher_for(which);
    size_t len = (size_t) state.range(1);
    std::vector<uint8_t> sealed = sealed_record(which, len), work(sealed.size());
    VrixKey key(c, false);
    uint8_t nonce[12];
    nonce_for(0, nonce);
    vrix_blob iv = { nonce, 12, 0, 0 }, aad = { kAad, 5, 0, 0 }, rec = { work.data(), (uint32_t) work.size(), 0, 0 };
    for (auto _ : state) {
        // Opening overwrites the buffer with plaintext, so without this copy the second pass would
        // fail the tag check. The copy is part of the timed work.
        memcpy(work.data(), sealed.data(), sealed.size());
        if (c->io.aead.decrypt(&key.key, &iv, &aad, &rec, &rec) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(work.data());
    }
    state.SetBytesProcessed((int64_t) (state.iterations() * len));
}

void BM_KryptalOpenBaseline(benchmark::State &state)
{
    int which = (int) state.range(0);
    const EVP_AEAD *aead = aead_for(which);
    size_t len = (size_t) state.range(1);
    std::vector<uint8_t> sealed = sealed_record(which, len), work(sealed.size());
    EVP_AEAD_CTX ctx;
    EVP_AEAD_CTX_init(&ctx, aead, kKey, EVP_AEAD_key_length(aead), 16, nullptr);
    uint8_t nonce[12];
    nonce_for(0, nonce);
    for (auto _ : state) {
        memcpy(work.data(), sealed.data(), sealed.size());
        size_t out_len = 0;
        // The input length includes the tag; on success out_len is 16 less than work.size().
        if (EVP_AEAD_CTX_open(&ctx, work.data(), &out_len, work.size(), nonce, 12, work.data(), work.size(), kAad, 5) != 1) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(work.data());
    }
    EVP_AEAD_CTX_cleanup(&ctx);
    state.SetBytesProcessed((int64_t) (state.iterations() * len));
}

const uint8_t kSecret[32] = { 0xb6, 0x7b, 0x7d, 0x69, 0x0c, 0xc1, 0x6c, 0x4e };

void BM_VrixExpandLabel(benchmark::State &state)
{
    vrix_mem_init();
    vrix_hash_algorithms_init();
    vrix_hmac_state hmac = {};
    vrix_hmac_new(&hmac);
    uint8_t out[16];
    // The zeroed context blob means an empty context, the 0x00 that ends the baseline's info
    // bytes.
    vrix_blob secret = { (uint8_t *) kSecret, 32, 0, 0 }, label = { (uint8_t *) "key", 3, 0, 0 }, context = {},
              output = { out, 16, 0, 0 };
    for (auto _ : state) {
        if (vrix_hkdf_expand_label(&hmac, VRIX_HMAC_SHA256, &secret, &label, &context, &output) != 0) {
            state.SkipWithError("expand-label failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    vrix_hmac_free(&hmac);
}

void BM_KryptalHkdfExpandBaseline(benchmark::State &state)
{
    // HkdfLabel("key", "", 16).
    const uint8_t info[] = { 0x00, 0x10, 0x09, 't', 'l', 's', '1', '3', ' ', 'k', 'e', 'y', 0x00 };
    uint8_t out[16];
    for (auto _ : state) {
        // The info bytes are the output length 0x0010, the label length 0x09 (6 for "tls13 " plus
        // 3 for "key"), the label and an empty context. They are built before the loop, so this
        // side times the expansion alone. 16 bytes fit in one 32-byte SHA-256 output, so one HMAC
        // block is enough.
        if (HKDF_expand(out, sizeof out, EVP_sha256(), kSecret, sizeof kSecret, info, sizeof info) != 1) {
            state.SkipWithError("HKDF_expand failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
}

// Arguments: cipher (0 AES-128-GCM, 1 ChaCha20-Poly1305), record bytes.
void records(benchmark::internal::Benchmark *b)
{
    b->ArgNames({ "cipher", "bytes" });
    for (int which : { 0, 1 }) {
        for (int len : { 1024, 16384 }) {
            // The order matters: the benchmarks read the cipher from range(0) and the size from
            // range(1). This gives four runs of each benchmark, two sizes for each of two ciphers.
            b->Args({ which, len });
        }
    }
}

}  // namespace

BENCHMARK(BM_VrixSeal)->Apply(records);
BENCHMARK(BM_KryptalSealBaseline)->Apply(records);
BENCHMARK(BM_VrixOpen)->Apply(records);
BENCHMARK(BM_KryptalOpenBaseline)->Apply(records);
BENCHMARK(BM_VrixExpandLabel);
BENCHMARK(BM_KryptalHkdfExpandBaseline);
