/*
 * Checks digests and MACs against a Python script, and checks error codes and state rules
 * directly. The comparison tests make repeatable messages, push them through resets, split updates
 * and copies, and write one input line per case for the script. One Python run then answers the
 * whole batch, so results are matched by line position and both lists must keep the same order. A
 * state goes through new, init, update and digest. After a digest it takes no more input until it
 * is prepared again.
 */
#include <cstring>
#include <vector>

#include "oracle.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_hmac.h"
#include "vrix_test_support.h"
#include "../../support/TestHelpers.h"

namespace {

const std::string kOracleText = TEST_SCRIPT("hash_oracle.py");
// Points into kOracleText, which therefore has to be defined first and outlive it.
const char *kOracle = kOracleText.c_str();

// A linear congruential generator, so the same seed gives the same bytes on every run. Arithmetic
// wraps at 32 bits. Bytes come from bits 16 to 23 because the lowest bits of such a generator
// repeat quickly. With seed 1 the state becomes 1103527590 and the first byte is 198.
std::vector<uint8_t> bytes_of(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245 + 12345;
        v[i] = (uint8_t) (seed >> 16);
    }
    return v;
}

class VrixHash : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vrix_hash_algorithms_init(); }
};

// Sits on both sides of the padding and block edges. With 64-byte blocks, 55 bytes plus one marker
// byte and an 8-byte length fill a block exactly, and 56 spill over. With 128-byte blocks and a
// 16-byte length the edge lies between 111 and 112.
const size_t kLengths[] = {0, 1, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 300};

// Hashes the first half into one state, copies it, and finishes the second half in the copy. The
// result matches a one-pass digest only if reset, split updates and copy all work. piece must be
// at least 1, or the loops would not advance.
std::string hash_pieces(vrix_hash_algorithm alg, const std::vector<uint8_t> &msg, size_t piece)
{
    vrix_hash_state st = {}, copy = {};
    EXPECT_VRIX_OK(vrix_hash_new(&st));
    EXPECT_VRIX_OK(vrix_hash_new(&copy));
    EXPECT_VRIX_OK(vrix_hash_init(&st, alg));
    // Input that the reset must discard. If it remained, both the digest and the running total
    // below would be wrong.
    EXPECT_VRIX_OK(vrix_hash_update(&st, "junk", 4));
    EXPECT_VRIX_OK(vrix_hash_reset(&st));
    // Rounds down, so a one-byte message goes entirely to the copy, and an empty one skips both
    // loops.
    size_t half = msg.size() / 2;
    for (size_t off = 0; off < half; off += piece) {
        EXPECT_VRIX_OK(vrix_hash_update(&st, msg.data() + off, (uint32_t) std::min(piece, half - off)));
    }
    EXPECT_VRIX_OK(vrix_hash_copy(&copy, &st));
    EXPECT_VRIX_OK(vrix_hash_update(&st, "x", 1));  // the copy is independent
    for (size_t off = half; off < msg.size(); off += piece) {
        EXPECT_VRIX_OK(vrix_hash_update(&copy, msg.data() + off, (uint32_t) std::min(piece, msg.size() - off)));
    }
    uint64_t total = 0;
    EXPECT_VRIX_OK(vrix_hash_get_currently_in_hash_total(&copy, &total));
    // Equals the message length only if neither the discarded "junk" nor the "x" given to the
    // other state was counted.
    EXPECT_EQ(total, msg.size());
    uint8_t size = 0;
    EXPECT_VRIX_OK(vrix_hash_digest_size(alg, &size));
    std::vector<uint8_t> out(size);
    EXPECT_VRIX_OK(vrix_hash_digest(&copy, out.data(), size));
    EXPECT_VRIX_FAIL(vrix_hash_update(&copy, "a", 1), VRIX_ERR_HASH_NOT_READY);
    EXPECT_VRIX_OK(vrix_hash_free(&st));
    EXPECT_VRIX_OK(vrix_hash_free(&copy));
    return to_hex(out);
}

TEST_F(VrixHash, DigestsMatchHashlib)
{
    std::string input;
    std::vector<std::string> mine;
    // Depends on the algorithm values running without gaps. The number itself is also sent to the
    // script.
    for (int alg = VRIX_HASH_MD5; alg <= VRIX_HASH_SHAKE256; alg++) {
        for (size_t len : kLengths) {
            auto msg = bytes_of(len, (uint32_t) (alg * 1000 + len));
            input += "hash " + std::to_string(alg) + " - " + to_hex(msg) + "\n";
            // Piece sizes run from 1 to 17. A length of 300 gives 1 + 11 = 12, which keeps updates
            // out of step with block edges.
            mine.push_back(hash_pieces((vrix_hash_algorithm) alg, msg, 1 + len % 17));
        }
    }
    // "-" stands for an empty key field.
    std::string prog = std::string(kOracle);
    // 24 is the length of the text being replaced. If the script no longer contains it, find
    // returns npos and replace throws, so the mismatch cannot pass unnoticed.
    prog.replace(prog.find("key = bytes.fromhex(key)"), 24, "key = b'' if key == '-' else bytes.fromhex(key)");
    auto expected = split_lines(run_python(prog, input));
    // Fatal, because the loop below indexes both lists by the same position.
    ASSERT_EQ(expected.size(), mine.size());
    for (size_t i = 0; i < mine.size(); i++) {
        EXPECT_EQ(mine[i], expected[i]) << i;
    }
}

TEST_F(VrixHash, QueriesAndMisuse)
{
    uint8_t size = 0;
    EXPECT_VRIX_FAIL(vrix_hash_digest_size((vrix_hash_algorithm) 9, &size), VRIX_ERR_HASH_INVALID_ALGORITHM);
    EXPECT_VRIX_FAIL(vrix_hash_digest_size(VRIX_HASH_SHA1, nullptr), VRIX_ERR_PRECONDITION_VIOLATION);
    EXPECT_EQ(vrix_hash_alg_to_evp_md(VRIX_HASH_NONE), nullptr);
    EXPECT_EQ(vrix_hash_alg_to_evp_md(VRIX_HASH_SHA256), EVP_sha256());
    // Earlier calls have left an error behind. Clearing it proves that the next value was set by
    // this lookup, whose null result alone looks the same as the one for VRIX_HASH_NONE.
    vrix_errno = 0;
    EXPECT_EQ(vrix_hash_alg_to_evp_md((vrix_hash_algorithm) 9), nullptr);
    EXPECT_EQ(vrix_errno, VRIX_ERR_SAFETY);
    EXPECT_TRUE(vrix_hash_is_available(VRIX_HASH_SHAKE256));
    EXPECT_FALSE(vrix_hash_is_available((vrix_hash_algorithm) 9));
    vrix_hmac_algorithm h;
    EXPECT_VRIX_OK(vrix_hash_hmac_alg(VRIX_HASH_SHA384, &h));
    EXPECT_EQ(h, VRIX_HMAC_SHA384);
    EXPECT_VRIX_FAIL(vrix_hash_hmac_alg(VRIX_HASH_MD5_SHA1, &h), VRIX_ERR_HASH_INVALID_ALGORITHM);
    uint16_t pad;
    EXPECT_VRIX_OK(vrix_hmac_xor_pad_size(VRIX_HMAC_SSLv3_SHA1, &pad));
    EXPECT_EQ(pad, 40);
    EXPECT_VRIX_FAIL(vrix_hmac_hash_block_size((vrix_hmac_algorithm) 9, &pad), VRIX_ERR_HMAC_INVALID_ALGORITHM);
    const EVP_MD *md = nullptr;
    EXPECT_VRIX_OK(vrix_hmac_md_from_alg(VRIX_HMAC_SSLv3_MD5, &md));
    EXPECT_EQ(md, EVP_md5());
    EXPECT_VRIX_FAIL(vrix_hmac_md_from_alg(VRIX_HMAC_NONE, &md), VRIX_ERR_P_HASH_INVALID_ALGORITHM);

    vrix_hash_state st = {};
    EXPECT_VRIX_OK(vrix_hash_new(&st));
    EXPECT_VRIX_FAIL(vrix_hash_update(&st, "a", 1), VRIX_ERR_HASH_NOT_READY);
    EXPECT_VRIX_OK(vrix_hash_init(&st, VRIX_HASH_SHA256));
    EXPECT_VRIX_FAIL(vrix_hash_update(&st, nullptr, 1), VRIX_ERR_PRECONDITION_VIOLATION);
    uint8_t out[64];
    // The output size has to be exact. The refused call must not use up the state, since the
    // digest on the next line still succeeds.
    EXPECT_VRIX_FAIL(vrix_hash_digest(&st, out, 31), VRIX_ERR_SAFETY);
    EXPECT_VRIX_OK(vrix_hash_digest(&st, out, 32));
    EXPECT_VRIX_FAIL(vrix_hash_update(&st, "a", 1), 0x14000016);
    EXPECT_VRIX_FAIL(vrix_hash_init(&st, (vrix_hash_algorithm) 9), VRIX_ERR_HASH_INVALID_ALGORITHM);
    EXPECT_VRIX_OK(vrix_hash_free(&st));
    // Freeing null is accepted, while asking a null state whether it is ready is an error.
    EXPECT_VRIX_OK(vrix_hash_free(nullptr));
    EXPECT_VRIX_FAIL(vrix_hash_is_ready_for_input(nullptr), VRIX_ERR_NULL);
}

// Computes one MAC by two routes and requires them to agree. The caller passes the same state for
// each case, so init must replace the previous key and algorithm completely.
std::string mac_of(vrix_hmac_state &st, vrix_hmac_algorithm alg, const std::vector<uint8_t> &key,
                   const std::vector<uint8_t> &msg)
{
    EXPECT_VRIX_OK(vrix_hmac_init(&st, alg, key.data(), (uint32_t) key.size()));
    EXPECT_VRIX_OK(vrix_hmac_update(&st, "garbage", 7));
    // Drops the garbage but keeps the key, so the message can follow without another init.
    EXPECT_VRIX_OK(vrix_hmac_reset(&st));
    size_t piece = 1 + msg.size() % 13;
    for (size_t off = 0; off < msg.size(); off += piece) {
        EXPECT_VRIX_OK(vrix_hmac_update(&st, msg.data() + off, (uint32_t) std::min(piece, msg.size() - off)));
    }
    vrix_hmac_state copy = {};
    EXPECT_VRIX_OK(vrix_hmac_new(&copy));
    // Copied after the whole message is in, so both states hold the same input and differ only in
    // how they are finished.
    EXPECT_VRIX_OK(vrix_hmac_copy(&copy, &st));
    std::vector<uint8_t> out(st.digest_size), out2(st.digest_size);
    EXPECT_VRIX_OK(vrix_hmac_digest(&st, out.data(), st.digest_size));
    EXPECT_VRIX_OK(vrix_hmac_digest_two_compression_rounds(&copy, out2.data(), copy.digest_size));
    EXPECT_EQ(out, out2);
    EXPECT_VRIX_OK(vrix_hmac_free(&copy));
    return to_hex(out);
}

TEST_F(VrixHash, MacsMatchPython)
{
    std::string input;
    std::vector<std::string> mine;
    vrix_hmac_state st = {};
    ASSERT_EQ(vrix_hmac_new(&st), 0);
    for (int alg = VRIX_HMAC_MD5; alg <= VRIX_HMAC_SSLv3_SHA1; alg++) {
        // Covers an empty key and the block edge: 64 bytes fill a 64-byte block, 65 exceed it, and
        // 129 exceed a 128-byte block too. Keys longer than a block are hashed first in HMAC.
        for (size_t key_len : {0, 20, 64, 65, 129}) {
            for (size_t len : {0, 1, 55, 56, 64, 129, 300}) {
                auto key = bytes_of(key_len, (uint32_t) (alg * 7 + key_len));
                auto msg = bytes_of(len, (uint32_t) (alg * 31 + len + key_len));
                // Relies on the SSLv3 variants being the last values in the enumeration.
                bool ssl = alg >= VRIX_HMAC_SSLv3_MD5;
                input += std::string(ssl ? "ssl3 " : "hmac ") + std::to_string(alg) + " " +
                         (key.empty() ? "-" : to_hex(key)) + " " + (msg.empty() ? "-" : to_hex(msg)) + "\n";
                mine.push_back(mac_of(st, (vrix_hmac_algorithm) alg, key, msg));
            }
        }
    }
    std::string prog = std::string(kOracle);
    // The script's line is patched so that "-" means empty for the message as well as the key. 50
    // is the length of the replaced text.
    prog.replace(prog.find("key = bytes.fromhex(key); msg = bytes.fromhex(msg)"), 50,
                 "key = b'' if key == '-' else bytes.fromhex(key); msg = b'' if msg == '-' else bytes.fromhex(msg)");
    auto expected = split_lines(run_python(prog, input));
    ASSERT_EQ(expected.size(), mine.size());
    for (size_t i = 0; i < mine.size(); i++) {
        EXPECT_EQ(mine[i], expected[i]) << i;
    }
    EXPECT_VRIX_OK(vrix_hmac_free(&st));
}

// An empty needle would count as found, so callers pass real bytes.
bool contains(const void *hay, size_t hay_len, const std::vector<uint8_t> &needle)
{
    return memmem(hay, hay_len, needle.data(), needle.size()) != nullptr;
}

TEST_F(VrixHash, HmacLimitsRoundsAndKeyHygiene)
{
    vrix_hmac_state st = {};
    ASSERT_EQ(vrix_hmac_new(&st), 0);
    EXPECT_VRIX_FAIL(vrix_hmac_update(&st, "a", 1), VRIX_ERR_PRECONDITION_VIOLATION);  // never keyed
    // A long key: its hash lands in digest_pad during keying and must not stay there.
    auto key = bytes_of(129, 5);
    ASSERT_EQ(vrix_hmac_init(&st, VRIX_HMAC_SHA256, key.data(), 129), 0);
    // No key-derived bytes may remain in the work buffer once keying is done.
    for (uint8_t b : st.xor_pad) {
        ASSERT_EQ(b, 0);
    }
    for (uint8_t b : st.digest_pad) {
        ASSERT_EQ(b, 0);
    }
    // Looks for the first 16 key bytes in the struct itself. Memory that it points to is not
    // searched.
    EXPECT_FALSE(contains(&st, sizeof st, std::vector<uint8_t>(key.begin(), key.begin() + 16)));

    std::vector<uint8_t> big(17536);
    EXPECT_VRIX_OK(vrix_hmac_update(&st, big.data(), 17535));
    // 17535 bytes is the most that one call accepts. The limit is not on the running total, since
    // the two-byte update further down still succeeds.
    EXPECT_VRIX_FAIL(vrix_hmac_update(&st, big.data(), 17536), VRIX_ERR_INTEGER_OVERFLOW);
    // 17535 is 273 * 64 + 63, so 63 bytes are in the current block, and the refused call must not
    // have changed that. Two more bytes then wrap the count to 1.
    EXPECT_EQ(st.currently_in_hash_block, 17535u % 64);
    EXPECT_VRIX_OK(vrix_hmac_update_u16(&st, 0x0102));
    EXPECT_EQ(st.currently_in_hash_block, 17537u % 64);

    uint8_t out[32];
    // The two sides of the padding edge. At 55 bytes the message and its 9 bytes of padding fit
    // one block, so an extra block is hashed to even out the work. At 56 the padding already needs
    // a second block.
    for (uint32_t len : {55u, 56u}) {
        ASSERT_EQ(vrix_hmac_reset(&st), 0);
        ASSERT_EQ(vrix_hmac_update(&st, big.data(), len), 0);
        ASSERT_EQ(vrix_hmac_digest_two_compression_rounds(&st, out, 32), 0);
        uint64_t in_inner = 0;
        int rc = vrix_hash_get_currently_in_hash_total(&st.inner, &in_inner);
        if (len == 55) {
            EXPECT_EQ(rc, 0);
            // Just the extra 64-byte block, fed after the real inner hash was finished.
            EXPECT_EQ(in_inner, 64u);
        } else {
            EXPECT_EQ(rc, -1);  // finished: no dummy block was fed
        }
    }
    // The two-round variant finishes the state just as the plain digest does.
    EXPECT_VRIX_FAIL(vrix_hmac_digest(&st, out, 32), VRIX_ERR_HASH_NOT_READY);
    EXPECT_EQ(vrix_hmac_digest_verify(out, out, 32), 0);
    uint8_t other[32];
    memcpy(other, out, 32);
    // One flipped bit in the last byte shows that the comparison covers the full length.
    other[31] ^= 1;
    EXPECT_EQ(vrix_hmac_digest_verify(out, other, 32), -1);

    vrix_hmac_evp_backup backup;
    EXPECT_VRIX_FAIL(vrix_hmac_save_evp_hash_state(nullptr, &st), VRIX_ERR_NULL);
    EXPECT_VRIX_OK(vrix_hmac_save_evp_hash_state(&backup, &st));
    EXPECT_VRIX_OK(vrix_hmac_restore_evp_hash_state(&backup, &st));
    EXPECT_VRIX_FAIL(vrix_hmac_init(&st, (vrix_hmac_algorithm) 9, nullptr, 0), VRIX_ERR_HMAC_INVALID_ALGORITHM);
    EXPECT_VRIX_OK(vrix_hmac_free(&st));
    // st is a local variable, so its own bytes can still be read after the free, which must leave
    // no key material in them.
    EXPECT_FALSE(contains(&st, sizeof st, std::vector<uint8_t>(key.begin(), key.begin() + 16)));
    EXPECT_VRIX_OK(vrix_hmac_free(nullptr));
}

}  // namespace
