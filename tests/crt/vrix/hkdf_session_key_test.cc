/*
 * Checks HKDF against known outputs and at its length limits, then the life cycle of a session key
 * and the copying done by the null cipher. Both tests wrap plain arrays through view, which stores
 * only a pointer and a size, so each array has to outlive its blob. The first test creates one
 * HMAC state, passes it to every HKDF call and frees it at the end.
 */
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_cipher.h"
#include "vrix/vrix_hkdf.h"

namespace {

class VrixHkdf : public TlsTest {};

vrix_blob view(uint8_t *data, uint32_t size)
{
    vrix_blob b = {};
    b.data = data;
    b.size = size;
    return b;
}

TEST_F(VrixHkdf, Rfc5869Sha256VectorsAndOutputLimits)
{
    struct vrix_hmac_state hmac = {};
    ASSERT_EQ(vrix_hmac_new(&hmac), 0);
    // RFC 5869 A.1 and A.2 (SHA-256).
    struct {
        std::string ikm, salt, info, okm;
    } cases[] = {
        { "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
          "f0f1f2f3f4f5f6f7f8f9",
          "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865" },
        { "", "", "", "" },
    };
    // The second row is filled from python3's hmac module over longer inputs (RFC 5869 A.2's).
    std::string program =
            "import hmac, hashlib\n"
            "ikm = bytes(range(0x00, 0x50)); salt = bytes(range(0x60, 0xb0)); info = bytes(range(0xb0, 0x100))\n"
            "prk = hmac.new(salt, ikm, hashlib.sha256).digest()\n"
            "t, out, i = b'', b'', 1\n"
            "while len(out) < 82:\n"
            "    t = hmac.new(prk, t + info + bytes([i]), hashlib.sha256).digest(); out += t; i += 1\n"
            "print(ikm.hex()); print(salt.hex()); print(info.hex()); print(out[:82].hex())\n";
    std::vector<std::string> lines = split_lines(run_python(program, ""));
    ASSERT_EQ(lines.size(), 4u);
    // The script prints ikm, salt, info and okm in that order, which is also the order of the
    // struct's fields.
    cases[1] = { lines[0], lines[1], lines[2], lines[3] };
    for (const auto &tc : cases) {
        std::vector<uint8_t> ikm = from_hex(tc.ikm), salt = from_hex(tc.salt), info = from_hex(tc.info);
        // Two hex digits make a byte, so the expected text sets the length requested: 84 digits
        // ask for 42 bytes, 164 for 82.
        std::vector<uint8_t> okm(tc.okm.size() / 2);
        vrix_blob b_ikm = view(ikm.data(), (uint32_t) ikm.size()), b_salt = view(salt.data(), (uint32_t) salt.size()),
                  b_info = view(info.data(), (uint32_t) info.size()), b_out = view(okm.data(), (uint32_t) okm.size());
        EXPECT_VRIX_OK(vrix_hkdf(&hmac, VRIX_HMAC_SHA256, &b_salt, &b_ikm, &b_info, &b_out));
        EXPECT_EQ(to_hex(okm), tc.okm);
    }

    // HKDF numbers its blocks with one byte, so SHA-256 yields at most 255 * 32 = 8160 bytes. The
    // spare byte keeps the oversized request below inside the buffer.
    std::vector<uint8_t> big(255 * 32 + 1);
    uint8_t prk_data[32] = { 1 };
    vrix_blob prk = view(prk_data, 32), empty = {}, out = view(big.data(), 255 * 32);
    EXPECT_VRIX_OK(vrix_hkdf_expand(&hmac, VRIX_HMAC_SHA256, &prk, &empty, &out));
    out.size = 255 * 32 + 1;
    EXPECT_VRIX_FAIL(vrix_hkdf_expand(&hmac, VRIX_HMAC_SHA256, &prk, &empty, &out), VRIX_ERR_HKDF_OUTPUT_SIZE);
    out.size = 0;
    EXPECT_VRIX_FAIL(vrix_hkdf_expand(&hmac, VRIX_HMAC_SHA256, &prk, &empty, &out), VRIX_ERR_HKDF_OUTPUT_SIZE);
    // Extract needs room for a whole 32-byte digest: 31 is refused, while 100 is accepted and the
    // blob's size is cut to 32.
    vrix_blob short_prk = view(big.data(), 31);
    EXPECT_VRIX_FAIL(vrix_hkdf_extract(&hmac, VRIX_HMAC_SHA256, &empty, &empty, &short_prk), VRIX_ERR_HKDF_OUTPUT_SIZE);
    vrix_blob long_prk = view(big.data(), 100);
    EXPECT_VRIX_OK(vrix_hkdf_extract(&hmac, VRIX_HMAC_SHA256, &empty, &empty, &long_prk));
    EXPECT_EQ(long_prk.size, 32u);
    // out.size is still 0 here, yet the missing salt is the error reported, so the null check
    // takes precedence over the length check.
    EXPECT_VRIX_FAIL(vrix_hkdf(&hmac, VRIX_HMAC_SHA256, nullptr, &empty, &empty, &out), VRIX_ERR_NULL);
    EXPECT_EQ(vrix_hmac_free(&hmac), 0);
}

TEST_F(VrixHkdf, SessionKeysAllocateOnceAndFreeTwice)
{
    vrix_session_key key = {};
    EXPECT_VRIX_OK(vrix_session_key_alloc(&key));
    EXPECT_NE(key.evp_cipher_ctx, nullptr);
    EXPECT_NE(key.evp_aead_ctx, nullptr);
    // A key that already holds its contexts cannot be allocated again. Free leaves both pointers
    // null, and freeing once more succeeds.
    EXPECT_VRIX_FAIL(vrix_session_key_alloc(&key), VRIX_ERR_SAFETY);
    EXPECT_VRIX_OK(vrix_session_key_free(&key));
    EXPECT_EQ(key.evp_cipher_ctx, nullptr);
    EXPECT_EQ(key.evp_aead_ctx, nullptr);
    EXPECT_VRIX_OK(vrix_session_key_free(&key));

    uint8_t text[] = "clear";
    uint8_t copy[8] = {};
    // An output larger than the input is accepted, 5 bytes into 8, but 5 into 4 is a size
    // mismatch. The key was freed above, and the null cipher still takes it.
    vrix_blob in = view(text, 5), out = view(copy, 8), small = view(copy, 4);
    EXPECT_VRIX_OK(vrix_null_cipher.io.stream.encrypt(&key, &in, &out));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(copy), 5), "clear");
    EXPECT_VRIX_FAIL(vrix_null_cipher.io.stream.decrypt(&key, &in, &small), VRIX_ERR_SIZE_MISMATCH);
    // In place: nothing to copy.
    EXPECT_VRIX_OK(vrix_null_cipher.io.stream.encrypt(&key, &in, &in));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text), 5), "clear");
}

}  // namespace
