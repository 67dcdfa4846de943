// Inputs and keys of 4 GiB and more reach the 32-bit platform calls in pieces, with nothing cut.

#include "cal_test_util.h"

#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <sys/mman.h>

using namespace cal_test;

namespace {

/* Zero pages mapped on demand: 4 GiB of input without 4 GiB of memory. */
struct ZeroRegion {
    size_t size;
    uint8_t *ptr;
    explicit ZeroRegion(size_t n) : size(n) {
        void *p = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ptr = p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
    }
    ~ZeroRegion() {
        if (ptr) {
            munmap(ptr, size);
        }
    }
};

constexpr size_t kBeyond32Bits = (size_t{1} << 32) + 77;

/* SHA-256 of kBeyond32Bits zero bytes, from python3's hashlib. */
const char kDigestOfZeros[] = "0d6f9075eac4ce4f67177dd825ea22144ec98f20902c6a04809f2b28909b8cd4";

/* One region serves both checks; each pass over 4 GiB costs tens of seconds of CPU in a sanitizer
 * build, so the whole input's digest is a constant rather than a third pass. */
TEST_F(CalTest, UpdatesAndKeysOfMoreThan4GiBAreUsedWhole) {
    ZeroRegion zeros(kBeyond32Bits);
    ASSERT_NE(nullptr, zeros.ptr);
    const std::vector<uint8_t> digest = FromHex(kDigestOfZeros);
    ASSERT_EQ(32u, digest.size());
    const uint8_t *expected = digest.data();

    uint8_t storage[32];
    nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
    nvx_byte_cursor in = nvx_byte_cursor_from_array(zeros.ptr, zeros.size);
    ASSERT_EQ(0, nvx_sha256_compute(nvx_default_allocator(), &in, &out, 0));
    EXPECT_EQ(Hex(expected, 32), Hex(out));
    /* A length cut to 32 bits would have hashed only the last 77 bytes. */
    uint8_t cut[32];
    SHA256(zeros.ptr, 77, cut);
    EXPECT_NE(Hex(cut, 32), Hex(out));

    /* HMAC replaces a key longer than a block by its digest, so the whole key's MAC is the MAC under
     * that digest; a cut key would give the MAC under 77 zero bytes instead. */
    std::string data = "signed text";
    uint8_t mac[32], cut_mac[32];
    unsigned int mac_len = 0;
    ASSERT_NE(nullptr, HMAC(EVP_sha256(), expected, 32, reinterpret_cast<const uint8_t *>(data.data()), data.size(),
                            mac, &mac_len));
    ASSERT_NE(nullptr, HMAC(EVP_sha256(), zeros.ptr, 77, reinterpret_cast<const uint8_t *>(data.data()), data.size(),
                            cut_mac, &mac_len));
    out.len = 0;
    nvx_byte_cursor d = Cur(data);
    ASSERT_EQ(0, nvx_sha256_hmac_compute(nvx_default_allocator(), &in, &d, &out, 0));
    EXPECT_EQ(Hex(mac, 32), Hex(out));
    EXPECT_NE(Hex(cut_mac, 32), Hex(out));
}

}  // namespace
