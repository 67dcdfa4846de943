/*
 * Pins the fixed answers of the version, FIPS and engine calls, then checks how the
 * OPENSSL_ia32cap environment variable changes the capability words. Those words are settled when
 * a process starts, so the tests start this executable again under a chosen setting, filtered to
 * the disabled Caps test. That child prints its words on one line, which ChildCaps parses. The
 * results are mostly compared with a base run that has the variable unset, because the words
 * depend on the processor.
 */
#include <openssl/crypto.h>

#include <cpuid.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <openssl/engine.h>
#include <openssl/err.h>

#include "test_util.h"

namespace {

TEST(VersionTest, FixedAnswers) {
  EXPECT_STREQ(OpenSSL_version(OPENSSL_VERSION), "KRYPTAL 5.15.0");
  EXPECT_STREQ(SSLeay_version(0), "KRYPTAL 5.15.0");
  EXPECT_STREQ(OpenSSL_version(1), "compiler: n/a");
  EXPECT_STREQ(OpenSSL_version(4), "OPENSSLDIR: n/a");
  EXPECT_STREQ(OpenSSL_version(5), "not available");
  EXPECT_EQ(OpenSSL_version_num(), 0x1010107Fu);
  EXPECT_EQ(SSLeay() >> 28, 1u);
  EXPECT_EQ(kryptal_api_version_num(), 38);
  EXPECT_STREQ(kryptal_version_string(), "KRYPTAL 5.15.0");
  EXPECT_EQ(OPENSSL_init_crypto(0, nullptr), 1);
  EXPECT_EQ(CRYPTO_has_asm(), 1);
  EXPECT_EQ(CRYPTO_is_confidential_build(), 0);
}

TEST(FipsTest, NeverInFipsMode) {
  EXPECT_EQ(FIPS_mode(), 0);
  EXPECT_EQ(FIPS_mode_set(0), 1);
  EXPECT_EQ(FIPS_mode_set(1), 0);
  EXPECT_STREQ(FIPS_module_name(), "KRYPTAL");
  EXPECT_EQ(FIPS_version(), 0u);
  EXPECT_EQ(FIPS_service_indicator_before_call(), 0u);
  EXPECT_EQ(FIPS_service_indicator_after_call(), 1u);
}

TEST(EngineTest, HoldsOverridesAndRefusesNull) {
  ENGINE *engine = ENGINE_new();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(ENGINE_get_RSA(engine), nullptr);
  // The address is made up and only compared, which works as long as the engine stores the pointer
  // without reading through it.
  const RSA_METHOD *rsa = reinterpret_cast<const RSA_METHOD *>(0x10);
  EXPECT_EQ(ENGINE_set_RSA(engine, rsa), 1);
  EXPECT_EQ(ENGINE_get_RSA(engine), rsa);
  EXPECT_EQ(ENGINE_free(engine), 1);
  // ERR_get_error takes the oldest queued entry, so the queue is emptied first to make sure the
  // code read below comes from ENGINE_set_EC.
  ERR_clear_error();
  EXPECT_EQ(ENGINE_set_EC(nullptr, nullptr), 0);
  EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(ENGINE_get_EC(nullptr), nullptr);
}

// Child side: prints the capability words this process started with.
TEST(DISABLED_Child, Caps) {
  // ChildCaps depends on this exact layout: the "CAPS " marker, four hex words, then a decimal
  // flag. Change both together.
  std::printf("CAPS %08x %08x %08x %08x %d\n", OPENSSL_ia32cap_P[0], OPENSSL_ia32cap_P[1],
              OPENSSL_ia32cap_P[2], OPENSSL_ia32cap_P[3], OPENSSL_cpucap_initialized);
}

struct Caps {
  uint32_t w[4];
};

// Starts this executable again with OPENSSL_ia32cap set (or unset) and reads its words.
bool ChildCaps(const char *setting, Caps *out, std::string *output, int *status) {
  // A null setting removes the variable, so one inherited from the caller can't leak into the base
  // run. The single quotes keep the shell from taking "|" as a pipe or expanding "~".
  std::string cmd = setting == nullptr ? "env -u OPENSSL_ia32cap "
                                       : std::string("env OPENSSL_ia32cap='") + setting + "' ";
  // Standard error is merged in because the abort test searches the same output for the fatal
  // message.
  cmd += "'" + kryptal_test::SelfExe() +
         "' --gtest_also_run_disabled_tests --gtest_filter=DISABLED_Child.Caps 2>&1";
  *output = kryptal_test::RunCommand(cmd, status);
  size_t pos = output->find("CAPS ");
  if (pos == std::string::npos) {
    return false;
  }
  std::istringstream in(output->substr(pos + 5));
  // Starting from 0 makes a cut or malformed line return false.
  int initialized = 0;
  in >> std::hex >> out->w[0] >> out->w[1] >> out->w[2] >> out->w[3] >> std::dec >> initialized;
  return initialized == 1;
}

TEST(CpuCapTest, OverridesApplyAtLoad) {
  Caps base, c;
  std::string output;
  int status;
  ASSERT_TRUE(ChildCaps(nullptr, &base, &output, &status)) << output;
  EXPECT_EQ(base.w[0] & (1u << 28), 1u << 28);  // always set
  EXPECT_EQ(base.w[0] & (1u << 20), 0u);
  EXPECT_EQ(base.w[2] & (1u << 16), 0u);  // AVX512F never reported
  // The words of this process are the unadjusted ones when the variable is unset.
  if (getenv("OPENSSL_ia32cap") == nullptr) {
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(OPENSSL_ia32cap_P[i], base.w[i]) << i;
    }
  }

  ASSERT_TRUE(ChildCaps("~0x2000000", &c, &output, &status)) << output;
  EXPECT_EQ(c.w[0], base.w[0] & ~0x2000000u);
  EXPECT_EQ(c.w[1], base.w[1]);

  // The number before any colon is 64 bits wide, with word 1 as its upper half: this is bit 57,
  // and 57 - 32 = 25.
  ASSERT_TRUE(ChildCaps("~0x200000000000000", &c, &output, &status)) << output;
  EXPECT_EQ(c.w[0], base.w[0]);
  EXPECT_EQ(c.w[1], base.w[1] & ~(1u << 25));

  // Nothing stands before the colon, so words 0 and 1 keep their values; the part after it acts on
  // words 2 and 3.
  ASSERT_TRUE(ChildCaps(":~0x20", &c, &output, &status)) << output;
  EXPECT_EQ(c.w[0], base.w[0]);
  EXPECT_EQ(c.w[1], base.w[1]);
  EXPECT_EQ(c.w[2], base.w[2] & ~0x20u);
  EXPECT_EQ(c.w[3], base.w[3]);

  ASSERT_TRUE(ChildCaps("|0x40000000", &c, &output, &status)) << output;
  EXPECT_EQ(c.w[0], base.w[0] | 0x40000000u);

  ASSERT_TRUE(ChildCaps("~zz", &c, &output, &status)) << output;
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(c.w[i], base.w[i]);
  }

  // Without a prefix the words are replaced (here by a subset of what was probed).
  char replace[64];
  // Keeping only bits the processor reported avoids the abort for absent capabilities. The upper
  // half of the number is zero, hence word 1 becomes 0.
  std::snprintf(replace, sizeof(replace), "0x%x", base.w[0] & 0x10000000u);
  ASSERT_TRUE(ChildCaps(replace, &c, &output, &status)) << output;
  EXPECT_EQ(c.w[0], base.w[0] & 0x10000000u);
  EXPECT_EQ(c.w[1], 0u);
}

TEST(CpuCapTest, RequestingAnAbsentCapabilityAborts) {
  // A word-2 bit that CPUID leaf 7 does not report on this processor.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  uint32_t bit = 0;
  // Picks the lowest clear bit: an ebx ending in binary 0111 gives 8.
  for (uint32_t i = 0; i < 32; i++) {
    if ((ebx & (1u << i)) == 0) {
      bit = 1u << i;
      break;
    }
  }
  ASSERT_NE(bit, 0u);
  char setting[32], requested[80];
  std::snprintf(setting, sizeof(setting), ":|0x%x", bit);
  std::snprintf(requested, sizeof(requested), "but HW capability requested: 0x%02X 0x00.", bit);
  Caps c;
  std::string output;
  int status;
  // The child dies before it prints its CAPS line, so no words can be read.
  EXPECT_FALSE(ChildCaps(setting, &c, &output, &status));
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("Fatal Error: HW capability found: "), std::string::npos) << output;
  EXPECT_NE(output.find(requested), std::string::npos) << output;
}

// AVX512F is never reported by default, but may be asked for where the processor and the
// operating system support it.
TEST(CpuCapTest, Avx512fOnRequest) {
  __builtin_cpu_init();
  Caps base, c;
  std::string output;
  int status;
  ASSERT_TRUE(ChildCaps(nullptr, &base, &output, &status)) << output;
  if (!__builtin_cpu_supports("avx512f")) {
    GTEST_SKIP() << "this processor (or its operating system) lacks AVX512F";
  }
  ASSERT_TRUE(ChildCaps(":|0x10000", &c, &output, &status)) << output;
  EXPECT_EQ(c.w[0], base.w[0]);
  EXPECT_EQ(c.w[1], base.w[1]);
  EXPECT_EQ(c.w[2], base.w[2] | 0x10000u);
  EXPECT_EQ(c.w[3], base.w[3]);
}

}  // namespace
