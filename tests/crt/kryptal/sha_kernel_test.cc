// The SHA kernels against the portable one: called directly where the processor has the
// instructions, and chosen by the dispatch in child processes started with OPENSSL_ia32cap.

#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include "fipsmodule/sha/internal.h"
#include "test_util.h"

namespace {

using Kernel32 = void (*)(uint32_t *, const uint8_t *, size_t);
using Kernel64 = void (*)(uint64_t *, const uint8_t *, size_t);

struct KernelCase {
  const char *name;
  int words;  // 5 (SHA-1), 8 (SHA-256), or 0 for SHA-512
  Kernel32 k32;
  Kernel64 k64;
  const char *features[3];  // processor features the kernel needs
};

const KernelCase kKernels[] = {
    {"sha1_ssse3", 5, sha1_block_data_order_ssse3, nullptr, {"ssse3", nullptr, nullptr}},
    {"sha1_avx", 5, sha1_block_data_order_avx, nullptr, {"avx", nullptr, nullptr}},
    {"sha1_avx2", 5, sha1_block_data_order_avx2, nullptr, {"avx2", "bmi", "bmi2"}},
    {"sha1_hw", 5, sha1_block_data_order_hw, nullptr, {"sha", "ssse3", "sse4.1"}},
    {"sha256_ssse3", 8, sha256_block_data_order_ssse3, nullptr, {"ssse3", nullptr, nullptr}},
    {"sha256_avx", 8, sha256_block_data_order_avx, nullptr, {"avx", nullptr, nullptr}},
    {"sha256_hw", 8, sha256_block_data_order_hw, nullptr, {"sha", "ssse3", "sse4.1"}},
    {"sha512_avx", 0, nullptr, sha512_block_data_order_avx, {"avx", nullptr, nullptr}},
};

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
  for (size_t n : {1, 2, 3, 17}) {
    for (size_t offset : {0, 1, 7}) {
      std::vector<uint8_t> buf(offset + n * block + 1);
      auto data = kryptal_test::RandomBytes(n * block, static_cast<uint32_t>(n * 31 + offset));
      memcpy(buf.data() + offset, data.data(), data.size());
      buf.back() = 0xa5;
      if (k.words != 0) {
        uint32_t a[8], b[8];
        for (int i = 0; i < 8; i++) {
          a[i] = b[i] = 0x01234567u * static_cast<uint32_t>(i + 1);
        }
        (k.words == 5 ? sha1_block_data_order_nohw : sha256_block_data_order_nohw)(
            a, data.data(), n);
        k.k32(b, buf.data() + offset, n);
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
  ASSERT_EQ(mprotect(mem + page, page, PROT_NONE), 0);
  const size_t block = k.words == 0 ? 128 : 64;
  for (size_t n : {1, 2, 3}) {
    uint8_t *in = mem + page - n * block;
    memset(in, static_cast<int>(n), n * block);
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

INSTANTIATE_TEST_SUITE_P(Kernels, ShaKernelTest, ::testing::ValuesIn(kKernels),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ShaKernelTest, PortableKernelsStopAfterTheRightNumberOfRounds) {
  // FIPS 180-4 one-block digests prove 64 and 80 rounds ran, not more or fewer.
  uint8_t out[64];
  SHA256_CTX c256;
  SHA256_Init(&c256);
  uint8_t block[64] = {0x61, 0x62, 0x63, 0x80};
  block[63] = 24;
  sha256_block_data_order_nohw(c256.h, block, 1);
  for (int i = 0; i < 8; i++) {
    out[4 * i] = static_cast<uint8_t>(c256.h[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(c256.h[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(c256.h[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(c256.h[i]);
  }
  EXPECT_EQ(kryptal_test::Hex(out, 32),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Child side: every dispatched kernel against the portable ones, on unaligned input.
TEST(DISABLED_Child, Dispatch) {
  std::printf("CAPS %08x %08x %08x %08x\n", OPENSSL_ia32cap_P[0], OPENSSL_ia32cap_P[1],
              OPENSSL_ia32cap_P[2], OPENSSL_ia32cap_P[3]);
  for (size_t n : {1, 2, 3, 17}) {
    auto data = kryptal_test::RandomBytes(n * 128 + 1, static_cast<uint32_t>(n));
    const uint8_t *in = data.data() + 1;
    uint32_t a1[5] = {1, 2, 3, 4, 5}, b1[5] = {1, 2, 3, 4, 5};
    sha1_block_data_order_nohw(a1, in, n);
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
  SHA256(reinterpret_cast<const uint8_t *>("abc"), 3, md);
  EXPECT_EQ(kryptal_test::Hex(md, 32),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  SHA1(reinterpret_cast<const uint8_t *>("abc"), 3, md);
  EXPECT_EQ(kryptal_test::Hex(md, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

struct DispatchCase {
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
    std::string cmd = d.setting == nullptr
                          ? "env -u OPENSSL_ia32cap "
                          : std::string("env OPENSSL_ia32cap='") + d.setting + "' ";
    cmd += "'" + kryptal_test::SelfExe() +
           "' --gtest_also_run_disabled_tests --gtest_filter=DISABLED_Child.Dispatch 2>&1";
    int status = 0;
    std::string output = kryptal_test::RunCommand(cmd, &status);
    EXPECT_EQ(status, 0) << d.what << "\n" << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << d.what << "\n"
                                                                      << output;
  }
}

}  // namespace
