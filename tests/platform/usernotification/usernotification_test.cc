// The passcode prompt over a stand-in zenity written by each test (a shell
// script first on PATH): its arguments, the answer less one final newline,
// cancellation, the time limit, and a prompt that cannot start.
#include <gtest/gtest.h>
#include <platform/usernotification.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include "TempFolder.h"

namespace {

// Replaces the zenity program with a shell script in a temporary folder placed first on PATH, then
// drives the passcode prompt through it. FakeZenity writes the script, Create starts a prompt with
// fixed texts, and Value turns the answer into a comparable string. The script has to be in place
// before Create. PATH belongs to the whole process, so SetUp saves it and TearDown puts it back.
class Prompt : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = dir_folder_.string();
    old_path_ = getenv("PATH");
    setenv("PATH", (dir_ + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
  }
  void FakeZenity(const std::string& body) {
    const std::string path = dir_ + "/zenity";
    // Each argument is appended to argv on a line of its own, so one containing spaces can be told
    // from two. The stream is a temporary and closes at the end of this statement, so the script
    // is complete before anything runs it.
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << dir_ << "/argv'; done\n"
                        << body << "\n";
    // Without the execute bit the script could not be started from PATH.
    chmod(path.c_str(), 0755);
  }
  CFUserNotificationRef Create(SInt32* error) {
    CFStringRef header = CFStringCreateWithCString(kCFAllocatorDefault, "Title Here", kCFStringEncodingUTF8);
    CFStringRef title = CFStringCreateWithCString(kCFAllocatorDefault, "Code:", kCFStringEncodingUTF8);
    const void* keys[] = {kCFUserNotificationAlertHeaderKey, kCFUserNotificationTextFieldTitlesKey};
    const void* values[] = {header, title};
    CFDictionaryRef dictionary = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 2,
                                                    &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // The dictionary retains its keys and values, so the local references can go at once.
    CFRelease(header);
    CFRelease(title);
    CFUserNotificationRef n = CFUserNotificationCreate(kCFAllocatorDefault, 0, kCFUserNotificationPlainAlertLevel,
                                                       error, dictionary);
    CFRelease(dictionary);
    return n;
  }
  static std::string Value(CFUserNotificationRef n) {
    CFStringRef v = CFUserNotificationGetResponseValue(n, kCFUserNotificationTextFieldValuesKey, 0);
    // Markers in place of a missing or oversized value let the tests compare plain strings and
    // tell no answer from an empty one.
    if (v == nullptr) return "<null>";
    char buffer[256];
    if (!CFStringGetCString(v, buffer, sizeof buffer, kCFStringEncodingUTF8)) return "<too long>";
    return buffer;
  }
  OmbrelTest::TempFolder dir_folder_{"ombrel_prompt_"};
  std::string dir_;
  std::string old_path_;
};

TEST_F(Prompt, AnswerLessOneFinalNewline) {
  // The script prints " 12 34" and two newlines. One newline is removed; the leading space and the
  // other newline belong to the answer.
  FakeZenity("printf ' 12 34\\n\\n'");
  SInt32 error = -1;
  CFUserNotificationRef n = Create(&error);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(error, 0);
  // Preset to a value the call must overwrite, so the later 0 is known to come from it.
  CFOptionFlags flags = 99;
  EXPECT_EQ(CFUserNotificationReceiveResponse(n, 10, &flags), 0);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(Value(n), " 12 34\n");
  EXPECT_EQ(CFUserNotificationGetResponseValue(n, kCFUserNotificationTextFieldValuesKey, 1), nullptr);
  CFRelease(reinterpret_cast<CFTypeRef>(n));
  // Read only after the response has arrived, when the script has already recorded its arguments.
  std::ifstream argv(dir_ + "/argv");
  std::string all((std::istreambuf_iterator<char>(argv)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "--entry\n--title=Title Here\n--text=Code:\n");
}

TEST_F(Prompt, CancelledOrTimedOut) {
  // Prints an answer but exits with 1: the exit status decides, and the printed text is discarded.
  FakeZenity("echo 123; exit 1");
  SInt32 error = 0;
  CFUserNotificationRef n = Create(&error);
  ASSERT_NE(n, nullptr);
  CFOptionFlags flags = 0;
  EXPECT_EQ(CFUserNotificationReceiveResponse(n, 10, &flags), -1);
  EXPECT_EQ(flags, 3u);
  EXPECT_EQ(Value(n), "<null>");
  CFRelease(reinterpret_cast<CFTypeRef>(n));

  // A prompt nobody answers is killed at the limit.
  FakeZenity("exec sleep 30");
  n = Create(&error);
  ASSERT_NE(n, nullptr);
  const auto start = std::chrono::steady_clock::now();
  // The limit is 0.3 seconds and the script sleeps for 30. The bound of 10 seconds leaves room for
  // a slow machine, yet proves that the call did not wait for the script to end.
  EXPECT_EQ(CFUserNotificationReceiveResponse(n, 0.3, &flags), -1);
  EXPECT_EQ(flags, 3u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  CFRelease(reinterpret_cast<CFTypeRef>(n));

  // Released before any answer: the prompt ends with it.
  n = Create(&error);
  ASSERT_NE(n, nullptr);
  CFRelease(reinterpret_cast<CFTypeRef>(n));
}

TEST_F(Prompt, NoZenityOnPath) {
  // Replaces the whole PATH, so an installed zenity cannot be found either.
  setenv("PATH", "/nonexistent", 1);
  SInt32 error = 0;
  // No notification is returned on failure, so there is nothing to release; the reason arrives
  // through error.
  EXPECT_EQ(Create(&error), nullptr);
  EXPECT_EQ(error, 2);
}

}  // namespace
