// The known-answer self-tests: the battery passes on every processor path (children with
// capability masks), its stored expected values agree with outside implementations, and a
// corrupted value fails with the exact report and stops the battery.

#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "self_test/internal.h"
#include "test_util.h"

namespace {

TEST(KryptalSelfTest, PassesInProcess) {
  kryptal_self_test_corrupt_for_testing(nullptr);
  EXPECT_EQ(KRYPTAL_self_test(), 1);
  // Every value of every group was compared.
  EXPECT_EQ(kryptal_self_test_checks_run_for_testing(), 34u);
}

TEST(KryptalSelfTest, PassesOnEachAesPath) {
  // The child runs the case above with the AES instructions masked out (the vector-permute
  // code), then with SSSE3 masked out too (the portable code).
  const char *masks[] = {"~0x200000000000000", "~0x200020000000000"};
  for (const char *mask : masks) {
    SCOPED_TRACE(mask);
    int status = 0;
    std::string out = kryptal_test::RunCommand(
        std::string("OPENSSL_ia32cap='") + mask +
            "' /proc/" + std::to_string(getpid()) +
            "/exe --gtest_also_run_disabled_tests "
            "--gtest_filter=KryptalSelfTest.PassesInProcess:KryptalSelfTest.DISABLED_MaskAppliesInChild 2>&1",
        &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 2 tests"), std::string::npos) << out;
  }
}

// Run only in the children of PassesOnEachAesPath: the capability words show the mask.
TEST(KryptalSelfTest, DISABLED_MaskAppliesInChild) {
  const char *mask = getenv("OPENSSL_ia32cap");
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(OPENSSL_ia32cap_P[1] & (1u << 25), 0u) << "AES-NI still on";
  if (std::string(mask) == "~0x200020000000000") {
    EXPECT_EQ(OPENSSL_ia32cap_P[1] & (1u << 9), 0u) << "SSSE3 still on";
  }
}

TEST(KryptalSelfTest, StoredValuesMatchOutsideImplementations) {
  int status = 0;
  std::string out = kryptal_test::RunCommand(
      std::string("python3 '") + KAT_VECTORS_DIR + "/make_kat_vectors.py' check '" + KAT_VECTORS_DIR +
          "/kat_vectors.h' 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("32 passed, 0 failed"), std::string::npos) << out;
}

TEST(KryptalSelfTest, CorruptedValueReportsAndStops) {
  const struct {
    const char *name;
    const char *expected_hex_prefix;
    size_t checks;
  } cases[] = {
      // The fast group stops at its seventh check; no later group runs.
      {"SHA-1 KAT", nullptr, 7},
      // A failure in a later group: everything before it ran.
      {"FFC DH FB", nullptr, 23},
      {"ED25519ph-sign", nullptr, 34},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    kryptal_self_test_corrupt_for_testing(c.name);
    testing::internal::CaptureStderr();
    int result = KRYPTAL_self_test();
    std::string err = testing::internal::GetCapturedStderr();
    size_t checks = kryptal_self_test_checks_run_for_testing();
    kryptal_self_test_corrupt_for_testing(nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(checks, c.checks);
    const std::string head = std::string("KRYPTAL FIPS failure caused by:\n") + c.name + " failed.\nExpected:   ";
    ASSERT_EQ(err.compare(0, head.size(), head), 0) << err;
    // Both values as hexadecimal, the expected one differing in its first bit only.
    size_t exp_end = err.find('\n', head.size());
    std::string expected = err.substr(head.size(), exp_end - head.size());
    const std::string calc_label = "Calculated: ";
    ASSERT_EQ(err.compare(exp_end + 1, calc_label.size(), calc_label), 0) << err;
    size_t calc_start = exp_end + 1 + calc_label.size();
    size_t calc_end = err.find('\n', calc_start);
    std::string calculated = err.substr(calc_start, calc_end - calc_start);
    EXPECT_EQ(err.substr(calc_end), "\n\n");
    ASSERT_EQ(expected.size(), calculated.size());
    EXPECT_EQ(expected.substr(2), calculated.substr(2));
    EXPECT_EQ(std::stoi(expected.substr(0, 2), nullptr, 16) ^ std::stoi(calculated.substr(0, 2), nullptr, 16), 1);
    EXPECT_EQ(expected.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(KryptalSelfTest, CheckTestCutsLongValues) {
  std::vector<uint8_t> a(3000, 0xab), b(3000, 0xab);
  EXPECT_EQ(check_test(a.data(), b.data(), a.size(), "same"), 1);
  b[2999] = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(check_test(a.data(), b.data(), a.size(), "long"), 0);
  std::string err = testing::internal::GetCapturedStderr();
  // 2,559 bytes of each value are shown: the difference in the last byte is past the cut.
  std::string cut(5118, 'a');
  for (size_t i = 1; i < cut.size(); i += 2) {
    cut[i] = 'b';
  }
  EXPECT_EQ(err, "KRYPTAL FIPS failure caused by:\nlong failed.\nExpected:   " + cut + "\nCalculated: " + cut + "\n\n");
}

}  // namespace
