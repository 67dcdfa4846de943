// The SHA kernels against the portable one: called directly where the processor has the
// instructions, and chosen by the dispatch in child processes started with OPENSSL_ia32cap.

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/digest.h>

#include "fipsmodule/sha/internal.h"
#include "test_util.h"

// The portable kernels built with their C rounds (see CMakeLists.txt).
extern "C" {
void sha1_block_data_order_c_rounds(uint32_t state[5], const uint8_t *data, size_t num);
void sha256_block_data_order_c_rounds(uint32_t state[8], const uint8_t *data, size_t num);
void sha512_block_data_order_c_rounds(uint64_t state[8], const uint8_t *data, size_t num);
}

namespace {

using Kernel32 = void (*)(uint32_t *, const uint8_t *, size_t);
using Kernel64 = void (*)(uint64_t *, const uint8_t *, size_t);

// Exactly one of k32 and k64 is set in each row, and words tells which: 0 selects k64 and 128-byte
// blocks, any other value k32 and 64-byte blocks. A new row must keep the two in step, because the
// tests call the pointer without a null check.
struct KernelCase {
  const char *name;
  int words;  // 5 (SHA-1), 8 (SHA-256), or 0 for SHA-512
  Kernel32 k32;
  Kernel64 k64;
  // Unused slots are null, and a row with three nulls runs on every processor.
  const char *features[3];  // processor features the kernel needs
};

const KernelCase kKernels[] = {
    {"sha1_c_rounds", 5, sha1_block_data_order_c_rounds, nullptr, {nullptr, nullptr, nullptr}},
    {"sha256_c_rounds", 8, sha256_block_data_order_c_rounds, nullptr, {nullptr, nullptr, nullptr}},
    {"sha512_c_rounds", 0, nullptr, sha512_block_data_order_c_rounds, {nullptr, nullptr, nullptr}},
    {"sha1_ssse3", 5, sha1_block_data_order_ssse3, nullptr, {"ssse3", nullptr, nullptr}},
    {"sha1_avx", 5, sha1_block_data_order_avx, nullptr, {"avx", nullptr, nullptr}},
    {"sha1_avx2", 5, sha1_block_data_order_avx2, nullptr, {"avx2", "bmi", "bmi2"}},
    {"sha1_hw", 5, sha1_block_data_order_hw, nullptr, {"sha", "ssse3", "sse4.1"}},
    {"sha256_ssse3", 8, sha256_block_data_order_ssse3, nullptr, {"ssse3", nullptr, nullptr}},
    {"sha256_avx", 8, sha256_block_data_order_avx, nullptr, {"avx", nullptr, nullptr}},
    {"sha256_hw", 8, sha256_block_data_order_hw, nullptr, {"sha", "ssse3", "sse4.1"}},
    {"sha512_avx", 0, nullptr, sha512_block_data_order_avx, {"avx", nullptr, nullptr}},
};

// __builtin_cpu_supports accepts only a string literal, so the name has to be matched by hand. An
// unknown name yields false, which makes the tests skip that kernel instead of running
// instructions the processor may lack.
bool CpuHas(const char *feature) {
  if (strcmp(feature, "ssse3") == 0) return __builtin_cpu_supports("ssse3");
  if (strcmp(feature, "sse4.1") == 0) return __builtin_cpu_supports("sse4.1");
  if (strcmp(feature, "avx") == 0) return __builtin_cpu_supports("avx");
  if (strcmp(feature, "avx2") == 0) return __builtin_cpu_supports("avx2");
  if (strcmp(feature, "bmi") == 0) return __builtin_cpu_supports("bmi");
  if (strcmp(feature, "bmi2") == 0) return __builtin_cpu_supports("bmi2");
  if (strcmp(feature, "sha") == 0) {
    // Leaf 7, EBX bit 29, straight from the processor rather than the library's words.
    unsigned eax = 7, ebx, ecx = 0, edx;
    __asm__ volatile("cpuid" : "+a"(eax), "=b"(ebx), "+c"(ecx), "=d"(edx));
    return (ebx >> 29) & 1;
  }
  return false;
}

class ShaKernelTest : public ::testing::TestWithParam<KernelCase> {};

// n blocks at an odd offset; the byte after the input is a guard that must stay untouched.
TEST_P(ShaKernelTest, MatchesPortableKernel) {
  const KernelCase &k = GetParam();
  for (const char *f : k.features) {
    if (f != nullptr && !CpuHas(f)) {
      GTEST_SKIP() << k.name << " skipped: this processor lacks " << f;
    }
  }
  const size_t block = k.words == 0 ? 128 : 64;
  // Odd and even counts are both present, so a kernel that works on two blocks at a time also
  // meets a single block left over.
  for (size_t n : {1, 2, 3, 17}) {
    for (size_t offset : {0, 1, 7}) {
      std::vector<uint8_t> buf(offset + n * block + 1);
      auto data = kryptal_test::RandomBytes(n * block, static_cast<uint32_t>(n * 31 + offset));
      memcpy(buf.data() + offset, data.data(), data.size());
      buf.back() = 0xa5;
      if (k.words != 0) {
        uint32_t a[8], b[8];
        for (int i = 0; i < 8; i++) {
          // Every word starts with a different value, so words mixed up by a kernel show in the
          // result. Both states start equal.
          a[i] = b[i] = 0x01234567u * static_cast<uint32_t>(i + 1);
        }
        (k.words == 5 ? sha1_block_data_order_nohw : sha256_block_data_order_nohw)(
            a, data.data(), n);
        // The reference read the original bytes, while this kernel reads the copy shifted by
        // offset. A kernel that relies on aligned input fails here.
        k.k32(b, buf.data() + offset, n);
        // SHA-1 has five chaining words, so the last three of the array are left out of the
        // comparison.
        EXPECT_EQ(memcmp(a, b, sizeof(uint32_t) * k.words), 0) << k.name << " n=" << n;
      } else {
        uint64_t a[8], b[8];
        for (int i = 0; i < 8; i++) {
          a[i] = b[i] = 0x0123456789abcdefULL * static_cast<uint64_t>(i + 1);
        }
        sha512_block_data_order_nohw(a, data.data(), n);
        k.k64(b, buf.data() + offset, n);
        EXPECT_EQ(memcmp(a, b, sizeof(a)), 0) << k.name << " n=" << n;
      }
      EXPECT_EQ(buf.back(), 0xa5);
    }
  }
}

// Input that ends right at an inaccessible page: a kernel reading past its n blocks faults.
TEST_P(ShaKernelTest, NeverReadsPastTheInput) {
  const KernelCase &k = GetParam();
  for (const char *f : k.features) {
    if (f != nullptr && !CpuHas(f)) {
      GTEST_SKIP() << k.name << " skipped: this processor lacks " << f;
    }
  }
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  uint8_t *mem = static_cast<uint8_t *>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(mem, MAP_FAILED);
  // From here on, touching the second page raises a fault that ends the process.
  ASSERT_EQ(mprotect(mem + page, page, PROT_NONE), 0);
  const size_t block = k.words == 0 ? 128 : 64;
  for (size_t n : {1, 2, 3}) {
    // The last input byte is the last accessible one: three SHA-512 blocks start 384 bytes before
    // the page boundary.
    uint8_t *in = mem + page - n * block;
    memset(in, static_cast<int>(n), n * block);
    // The resulting states are not compared. This test passes by surviving the calls, while
    // correct results are the matter of the test above.
    uint32_t s32[8] = {0};
    uint64_t s64[8] = {0};
    if (k.words != 0) {
      k.k32(s32, in, n);
    } else {
      k.k64(s64, in, n);
    }
  }
  munmap(mem, 2 * page);
}

// GoogleTest builds each test name from this string and allows only letters, digits and
// underscores in it, which limits the names in kKernels.
INSTANTIATE_TEST_SUITE_P(Kernels, ShaKernelTest, ::testing::ValuesIn(kKernels),
                         [](const auto &info) { return std::string(info.param.name); });

// Big-endian bytes of the chaining words, as the digest would print them.
template <typename Word>
std::string StateHex(const Word *h, size_t words) {
  std::string out;
  for (size_t i = 0; i < words; i++) {
    uint8_t be[sizeof(Word)];
    for (size_t j = 0; j < sizeof(Word); j++) {
      // The highest byte comes first: for a 4-byte word the shifts are 24, 16, 8 and 0.
      be[j] = static_cast<uint8_t>(h[i] >> (8 * (sizeof(Word) - 1 - j)));
    }
    out += kryptal_test::Hex(be, sizeof(Word));
  }
  return out;
}

TEST(ShaKernelTest, PortableKernelsStopAfterTheRightNumberOfRounds) {
  // The padded one-block message "abc": the FIPS 180-4 digests prove that exactly 64 rounds
  // (SHA-256) and 80 rounds (SHA-512) ran, the round loops ending on the tables' masks; SHA-1
  // counts its own rounds, checked alike. The block is 64 bytes long, then 128 (the bit count
  // moved to its end).
  uint8_t block[128] = {0x61, 0x62, 0x63, 0x80};
  // "abc" has 3 * 8 = 24 bits. The big-endian bit count ends in the last byte of the block, and
  // the 0x80 after the text marks its end.
  block[63] = 24;
  SHA256_CTX c256;
  SHA256_Init(&c256);
  // The padding is already in the block, so the state after this one call is the digest and no
  // final step is needed.
  sha256_block_data_order_nohw(c256.h, block, 1);
  EXPECT_EQ(StateHex(c256.h, 8),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  SHA_CTX c1;
  SHA1_Init(&c1);
  sha1_block_data_order_nohw(c1.h, block, 1);
  EXPECT_EQ(StateHex(c1.h, 5), "a9993e364706816aba3e25717850c26c9cd0d89d");

  // The old bit count must go, since SHA-512 padding wants zeros between the 0x80 and the count at
  // the end of its 128-byte block.
  block[63] = 0;
  block[127] = 24;
  SHA512_CTX c512;
  SHA512_Init(&c512);
  sha512_block_data_order_nohw(c512.h, block, 1);
  EXPECT_EQ(StateHex(c512.h, 8),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

// Child side: every dispatched kernel against the portable ones, on unaligned input.
TEST(DISABLED_Child, Dispatch) {
  // The parent captures this output and shows it on failure, so the capability words in force can
  // be read there.
  std::printf("CAPS %08x %08x %08x %08x\n", OPENSSL_ia32cap_P[0], OPENSSL_ia32cap_P[1],
              OPENSSL_ia32cap_P[2], OPENSSL_ia32cap_P[3]);
  for (size_t n : {1, 2, 3, 17}) {
    // Sized for n SHA-512 blocks plus one byte for the shifted start. SHA-1 and SHA-256 use just
    // the first n * 64 bytes of it.
    auto data = kryptal_test::RandomBytes(n * 128 + 1, static_cast<uint32_t>(n));
    const uint8_t *in = data.data() + 1;
    uint32_t a1[5] = {1, 2, 3, 4, 5}, b1[5] = {1, 2, 3, 4, 5};
    sha1_block_data_order_nohw(a1, in, n);
    // The name without a suffix goes through the dispatch, so the kernel that runs depends on the
    // capability words printed above.
    sha1_block_data_order(b1, in, n);
    EXPECT_EQ(memcmp(a1, b1, sizeof(a1)), 0) << "sha1 n=" << n;
    uint32_t a2[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b2[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    sha256_block_data_order_nohw(a2, in, n);
    sha256_block_data_order(b2, in, n);
    EXPECT_EQ(memcmp(a2, b2, sizeof(a2)), 0) << "sha256 n=" << n;
    uint64_t a3[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b3[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    sha512_block_data_order_nohw(a3, in, n);
    sha512_block_data_order(b3, in, n);
    EXPECT_EQ(memcmp(a3, b3, sizeof(a3)), 0) << "sha512 n=" << n;
  }
  uint8_t md[32];
  // The public one-shots go through the same dispatch and add padding and byte order to what is
  // checked.
  SHA256(reinterpret_cast<const uint8_t *>("abc"), 3, md);
  EXPECT_EQ(kryptal_test::Hex(md, 32),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  SHA1(reinterpret_cast<const uint8_t *>("abc"), 3, md);
  EXPECT_EQ(kryptal_test::Hex(md, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

struct DispatchCase {
  // Value for OPENSSL_ia32cap, or null to unset it. The part before the colon changes capability
  // words 0 and 1 as one 64-bit number, the part after it words 2 and 3; ~ clears the given bits
  // and | sets them. For example ~0x1000000000000000 clears bit 60, which is bit 28 of word 1,
  // AVX; 0x20000020 after the colon covers SHA (bit 29) and AVX2 (bit 5) of word 2.
  const char *setting;
  const char *what;
};

// Each setting steers the dispatch to other kernels (on a processor that has them).
const DispatchCase kDispatch[] = {
    {nullptr, "unchanged: SHA extensions where present"},
    {":~0x20000000", "no SHA extensions: SHA-1 AVX2, SHA-256 SSSE3"},
    {"|0x40000000:~0x20000020", "Intel marker, no SHA ext or AVX2: SHA-1/256/512 AVX"},
    {"|0x40000000:~0x20000000", "Intel marker, no SHA ext: SHA-1 AVX2, SHA-256/512 AVX"},
    {"~0x1000000000000000:~0x20000020", "no AVX: SHA-1/256 SSSE3, SHA-512 portable"},
    {"~0x20000000000", "no SSSE3: SHA-1 portable, SHA-256 SHA extensions"},
    {"~0x20000000000:~0x20000000", "nothing: all portable"},
};

TEST(ShaDispatchTest, EveryCapabilitySettingMatchesPortable) {
  for (const auto &d : kDispatch) {
    // Unsetting the variable keeps a value inherited from the parent's environment from steering
    // the child. The single quotes stop the shell from reading | as a pipe.
    std::string cmd = d.setting == nullptr
                          ? "env -u OPENSSL_ia32cap "
                          : std::string("env OPENSSL_ia32cap='") + d.setting + "' ";
    cmd += "'" + kryptal_test::SelfExe() +
           "' --gtest_also_run_disabled_tests --gtest_filter=DISABLED_Child.Dispatch 2>&1";
    int status = 0;
    std::string output = kryptal_test::RunCommand(cmd, &status);
    EXPECT_EQ(status, 0) << d.what << "\n" << output;
    // GoogleTest also exits with 0 when the filter matches nothing or the test is skipped, so the
    // status alone does not prove that the child compared anything.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << d.what << "\n"
                                                                      << output;
  }
}

// --- Whole digests under every kernel, against python3's hashlib ---

struct ShaDigest {
  // Passed to the Python script, which prints it back as the first field of each answer; the child
  // looks answers up by it.
  const char *name;     // hashlib name
  const EVP_MD *(*md)();
};

const ShaDigest kShaDigests[] = {
    {"sha1", EVP_sha1},           {"sha224", EVP_sha224},         {"sha256", EVP_sha256},
    {"sha384", EVP_sha384},       {"sha512", EVP_sha512},         {"sha512_224", EVP_sha512_224},
    {"sha512_256", EVP_sha512_256},
};

// Longer than the 100000 bytes at which DigestHex changes to its large pieces. The 5 extra bytes
// leave a partial block at the end: 3145733 = 24576 * 128 + 5.
constexpr size_t kLongMessage = 3 * 1024 * 1024 + 5;

// Every length 0 to 1000, then one of 3 MB; the same bytes in parent and child.
std::vector<std::vector<uint8_t>> OracleMessages() {
  std::vector<std::vector<uint8_t>> msgs;
  for (size_t len = 0; len <= 1000; len++) {
    // The seed depends on the length alone, so parent and child build equal messages
    // independently. Up to 1000 a message's index is also its length; the long one has index 1001.
    msgs.push_back(kryptal_test::RandomBytes(len, static_cast<uint32_t>(len) * 7 + 3));
  }
  msgs.push_back(kryptal_test::RandomBytes(kLongMessage, 99));
  return msgs;
}

// A copy of |m| whose last byte sits right before an inaccessible page.
class GuardedCopy {
 public:
  explicit GuardedCopy(const std::vector<uint8_t> &m) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages, and one more page is added as the guard. With 4096-byte pages,
    // 1000 bytes need one data page and start at offset 3096. An empty message needs none: data_
    // then points at the guard page itself, so reading even one byte faults.
    const size_t data_pages = (m.size() + page - 1) / page;
    size_ = (data_pages + 1) * page;
    mem_ = static_cast<uint8_t *>(
        mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (mem_ == MAP_FAILED) {
      // MAP_FAILED is not null. Turning it into null lets ok() and the destructor use one test for
      // both kinds of failure.
      mem_ = nullptr;
      return;
    }
    if (mprotect(mem_ + data_pages * page, page, PROT_NONE) != 0) {
      munmap(mem_, size_);
      mem_ = nullptr;
      return;
    }
    data_ = mem_ + data_pages * page - m.size();
    if (!m.empty()) {
      memcpy(data_, m.data(), m.size());
    }
  }
  ~GuardedCopy() {
    if (mem_ != nullptr) {
      munmap(mem_, size_);
    }
  }
  // The object owns its mapping, and a copy would unmap the same pages a second time.
  GuardedCopy(const GuardedCopy &) = delete;
  GuardedCopy &operator=(const GuardedCopy &) = delete;
  const uint8_t *data() const { return data_; }
  bool ok() const { return mem_ != nullptr; }

 private:
  uint8_t *mem_ = nullptr;
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
};

// Returns the digest in hex, or "failed", which can equal no hex digest and so shows up as a
// mismatch in the caller.
std::string DigestHex(const EVP_MD *md, const uint8_t *data, size_t len, bool in_pieces) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int out_len = 0;
  if (!in_pieces) {
    return EVP_Digest(data, len, out, &out_len, md, nullptr) ? kryptal_test::Hex(out, out_len)
                                                             : "failed";
  }
  // Odd piece sizes that straddle block boundaries of both block sizes in every way.
  static const size_t kSmall[] = {1, 63, 2, 65, 127, 129, 3, 200, 0, 255, 31};
  // The moduli 7 and 11 in the loop below are the lengths of these two arrays and must change with
  // them.
  static const size_t kLarge[] = {70001, 1, 131071, 65537, 129, 262147, 63};
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  // EVP_MD_CTX_free accepts null, so one exit serves both failures.
  if (ctx == nullptr || !EVP_DigestInit_ex(ctx, md, nullptr)) {
    EVP_MD_CTX_free(ctx);
    return "failed";
  }
  size_t pos = 0;
  // A length of 100 is fed as 1, 63, 2 and the remaining 34. The piece of size 0 is an empty
  // update in mid-stream; the loop still ends because i moves on to the next size. For an empty
  // message no update is made at all.
  for (size_t i = 0; pos < len; i++) {
    size_t n = len > 100000 ? kLarge[i % 7] : kSmall[i % 11];
    n = std::min(n, len - pos);
    if (!EVP_DigestUpdate(ctx, data + pos, n)) {
      EVP_MD_CTX_free(ctx);
      return "failed";
    }
    pos += n;
  }
  std::string hex = EVP_DigestFinal_ex(ctx, out, &out_len) ? kryptal_test::Hex(out, out_len)
                                                           : "failed";
  EVP_MD_CTX_free(ctx);
  return hex;
}

// Child side: reads the oracle's answers from the file named by KRYPTAL_SHA_ORACLE and checks
// every message, in one call and in pieces, against them under this process's capabilities.
TEST(DISABLED_Child, ShaOracle) {
  std::printf("CAPS %08x %08x %08x %08x\n", OPENSSL_ia32cap_P[0], OPENSSL_ia32cap_P[1],
              OPENSSL_ia32cap_P[2], OPENSSL_ia32cap_P[3]);
  const char *path = getenv("KRYPTAL_SHA_ORACLE");
  ASSERT_NE(path, nullptr);
  std::map<std::pair<std::string, size_t>, std::string> expected;
  std::ifstream in(path);
  std::string name, hex;
  size_t index;
  // One answer per line, as the script prints it: hash name, message index, hex digest.
  while (in >> name >> index >> hex) {
    expected[{name, index}] = hex;
  }
  const auto msgs = OracleMessages();
  // With every pair of name and index present, 1002 * 7 = 7014 entries, the lookups below find
  // their answers. A missing one would otherwise be inserted by operator[] as an empty string.
  ASSERT_EQ(expected.size(), msgs.size() * std::size(kShaDigests));
  size_t failures = 0;
  // The limit is tested once per message, so a kernel that is wrong throughout stops after a few
  // messages instead of flooding the log.
  for (size_t i = 0; i < msgs.size() && failures < 10; i++) {
    GuardedCopy copy(msgs[i]);
    ASSERT_TRUE(copy.ok());
    for (const auto &d : kShaDigests) {
      const std::string &want = expected[{d.name, i}];
      for (bool pieces : {false, true}) {
        const std::string got = DigestHex(d.md(), copy.data(), msgs[i].size(), pieces);
        if (got != want) {
          failures++;
          ADD_FAILURE() << d.name << " length " << msgs[i].size()
                        << (pieces ? " in pieces" : " in one call") << ": " << got
                        << " != " << want;
        }
      }
    }
  }
}

TEST(ShaDigestOracleTest, EveryKernelAgreesWithHashlib) {
  const auto msgs = OracleMessages();
  const auto dir = kryptal_test::TempDir("sha_oracle");
  {
    // Each message is written as a 4-byte length and its bytes, the layout the script unpacks. The
    // enclosing block closes both files, which flushes them before python3 reads them.
    std::ofstream out(dir / "messages.bin", std::ios::binary);
    for (const auto &m : msgs) {
      const uint32_t len = static_cast<uint32_t>(m.size());
      // Little-endian whatever the host's order, to match '<I' in the script: 3145733 = 0x300005
      // becomes 05 00 30 00.
      const uint8_t len_le[4] = {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8),
                                 static_cast<uint8_t>(len >> 16),
                                 static_cast<uint8_t>(len >> 24)};
      out.write(reinterpret_cast<const char *>(len_le), 4);
      out.write(reinterpret_cast<const char *>(m.data()),
                static_cast<std::streamsize>(m.size()));
    }
    std::ofstream script(dir / "oracle.py");
    script << "import hashlib, struct, sys\n"
              "data = open(sys.argv[1], 'rb').read()\n"
              "pos = i = 0\n"
              "while pos < len(data):\n"
              "    (n,) = struct.unpack_from('<I', data, pos)\n"
              "    m = data[pos + 4:pos + 4 + n]\n"
              "    pos += 4 + n\n"
              "    for name in sys.argv[2:]:\n"
              "        print(name, i, hashlib.new(name, m).hexdigest())\n"
              "    i += 1\n";
  }
  std::string names;
  for (const auto &d : kShaDigests) {
    names += std::string(" ") + d.name;
  }
  int status = 0;
  // The oracle runs once, and its answers serve all the capability settings below.
  const std::string answers = kryptal_test::RunCommand(
      "/usr/bin/python3 '" + (dir / "oracle.py").string() + "' '" +
          (dir / "messages.bin").string() + "'" + names,
      &status);
  ASSERT_EQ(status, 0) << "python3 oracle failed";
  // One line is expected per message and hash, so output cut short or mixed with other text is
  // caught before a child relies on it.
  ASSERT_EQ(static_cast<size_t>(std::count(answers.begin(), answers.end(), '\n')),
            msgs.size() * std::size(kShaDigests));
  // The temporary stream is destroyed at the end of this statement, which closes the file before a
  // child opens it.
  std::ofstream(dir / "answers.txt") << answers;

  // Each setting brings other kernels in (on a processor that has them); together they run
  // every kernel: portable; SSSE3; AVX (SHA-1, SHA-256, SHA-512); SHA-1 AVX2; SHA extensions.
  const char *const kSettings[] = {
      "~0x1000020000000000:~0x20000020",
      "~0x1000000000000000:~0x20000020",
      "|0x40000000:~0x20000020",
      "|0x40000000:~0x20000000",
      nullptr,
  };
  for (const char *setting : kSettings) {
    // The shell puts this assignment into the environment of env, which passes it on to the child.
    std::string cmd = "KRYPTAL_SHA_ORACLE='" + (dir / "answers.txt").string() + "' ";
    cmd += setting == nullptr ? "env -u OPENSSL_ia32cap "
                              : std::string("env OPENSSL_ia32cap='") + setting + "' ";
    cmd += "'" + kryptal_test::SelfExe() +
           "' --gtest_also_run_disabled_tests --gtest_filter=DISABLED_Child.ShaOracle 2>&1";
    const std::string output = kryptal_test::RunCommand(cmd, &status);
    const char *what = setting == nullptr ? "(unset)" : setting;
    EXPECT_EQ(status, 0) << what << "\n" << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << what << "\n" << output;
  }
}

}  // namespace
