// The pass-phrase prompt, driven through a pseudo-terminal by python3's pty module, and
// through pipes with terminal detection switched off.

#include <openssl/err.h>

#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "console/internal.h"
#include "test_util.h"
#include "../../support/TestHelpers.h"

namespace {

// The child half: prompts once and reports the result, the error and the echo state.
// Disabled: the tests below run it in processes of their own.
TEST(ConsoleChildTest, DISABLED_Prompt) {
  ERR_clear_error();
  openssl_console_acquire_mutex();
  ASSERT_EQ(1, openssl_console_open());
  ASSERT_EQ(1, openssl_console_write("Enter PEM passphrase:"));
  char buf[64];
  const int ret = openssl_console_read(buf, 4, sizeof(buf), 0);
  struct termios t;
  const int echo = tcgetattr(STDIN_FILENO, &t) == 0 ? ((t.c_lflag & ECHO) != 0) : -1;
  openssl_console_close();
  openssl_console_release_mutex();
  printf("RESULT %d [%s] ERR %08x ECHO %d\n", ret, ret == 0 ? buf : "",
         static_cast<unsigned>(ERR_peek_error()), echo);
  fflush(stdout);
}

const std::string kPtyDriverText = TEST_SCRIPT("pty_prompt_driver.py");
const char *const kPtyDriver = kPtyDriverText.c_str();

std::string RunInPty(const std::string &keys) {
  auto dir = kryptal_test::TempDir("console");
  std::ofstream(dir / "drive_prompt.py") << kPtyDriver;
  int status;
  std::string out = kryptal_test::RunCommand("/usr/bin/python3 '" + (dir / "drive_prompt.py").string() +
                                                 "' '" + kryptal_test::SelfExe() +
                                                 "' ConsoleChildTest.DISABLED_Prompt 'expect:Enter PEM passphrase:' 'keys:" +
                                                 keys + "' 'expect:ECHO ' 'expect:\\n' 2>&1",
                                             &status);
  EXPECT_EQ(0, status) << out;
  return out;
}

TEST(ConsoleTest, PassphraseIsNotEchoedAndEchoComesBack) {
  const std::string out = RunInPty("secret\\n");
  const size_t prompt = out.find("Enter PEM passphrase:");
  const size_t result = out.find("RESULT ");
  ASSERT_NE(std::string::npos, prompt) << out;
  ASSERT_NE(std::string::npos, result) << out;
  EXPECT_EQ(std::string::npos, out.substr(prompt, result - prompt).find("secret")) << out;
  EXPECT_NE(std::string::npos, out.find("RESULT 0 [secret] ERR 00000000 ECHO 1")) << out;
}

TEST(ConsoleTest, CtrlCInterruptsAndRestoresEcho) {
  const std::string out = RunInPty("\\x03");
  EXPECT_NE(std::string::npos, out.find("RESULT -2 [] ERR 09000073 ECHO 1")) << out;
}

std::string RunPiped(const std::string &input, std::string *err) {
  auto dir = kryptal_test::TempDir("console_pipe");
  std::ofstream(dir / "in.txt") << input;
  int status;
  std::string out = kryptal_test::RunCommand(
      "KRYPTAL_CONSOLE_NO_TTY_DETECT=1 '" + kryptal_test::SelfExe() +
          "' --gtest_also_run_disabled_tests --gtest_filter=ConsoleChildTest.DISABLED_Prompt < '" +
          (dir / "in.txt").string() + "' 2> '" + (dir / "err.txt").string() + "'",
      &status);
  EXPECT_EQ(0, status) << out;
  std::ifstream f(dir / "err.txt");
  err->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return out;
}

TEST(ConsoleTest, NoTtyDetectReadsPipedLines) {
  std::string err;
  std::string out = RunPiped("piped-pass\n", &err);
  EXPECT_NE(std::string::npos, out.find("RESULT 0 [piped-pass] ERR 00000000")) << out;
  EXPECT_EQ("Enter PEM passphrase:\n", err);

  // Longer than the buffer: truncated, the rest of the line consumed.
  out = RunPiped(std::string(100, 'L') + "\nnext\n", &err);
  EXPECT_NE(std::string::npos, out.find("RESULT 0 [" + std::string(63, 'L') + "]")) << out;

  out = RunPiped("abc\n", &err);  // shorter than the minimum of 4
  EXPECT_NE(std::string::npos, out.find("RESULT -1 []")) << out;

  out = RunPiped("", &err);  // end of input
  EXPECT_NE(std::string::npos, out.find("RESULT -1 [] ERR 09000073")) << out;
}

}  // namespace
