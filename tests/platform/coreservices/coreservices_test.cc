// CoreFoundation strings and URLs, and the URL-opening call over a fake
// xdg-open (a shell-free launch: the URL reaches it as one argument, verbatim).
#include <gtest/gtest.h>
#include <platform/coreservices.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include "TempFolder.h"

namespace {

// Sets an environment variable for the length of a scope and puts the earlier state back
// afterwards. Several on the same variable undo themselves in reverse order, as locals are
// destroyed last to first.
struct Env {
  Env(const char* name, const std::string& value) : name(name) {
    const char* old = getenv(name);
    // Copied before setenv runs, since the pointer from getenv may not survive the change.
    if (old != nullptr) saved = old;
    had = old != nullptr;
    setenv(name, value.c_str(), 1);
  }
  ~Env() {
    if (had) {
      setenv(name, saved.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name;
  std::string saved;
  // Tells a variable that was unset from one that was set but empty; the first must be removed
  // again, not set to "".
  bool had = false;
};

TEST(CoreFoundation, StringsAndUrls) {
  // C3 opens a two-byte sequence, but 28 is not a continuation byte.
  CFStringRef bad = CFStringCreateWithCString(kCFAllocatorDefault, "\xC3\x28", kCFStringEncodingUTF8);
  EXPECT_EQ(bad, nullptr);
  EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, nullptr, kCFStringEncodingUTF8), nullptr);
  EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, "x\xC3\xA9", kCFStringEncodingASCII), nullptr);
  EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, "x", 0x0100), nullptr);
  // All of these are valid strings, so the refusal must come from the URL check.
  for (const char* refused : {"", "https://a b", "https://a\"b", "https://\xC3\xA9"}) {
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, refused, kCFStringEncodingUTF8);
    ASSERT_NE(s, nullptr) << refused;
    EXPECT_EQ(CFURLCreateWithString(kCFAllocatorDefault, s, nullptr), nullptr) << refused;
    CFRelease(s);
  }
  CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "https://h/p?q=$(id)", kCFStringEncodingUTF8);
  CFURLRef url = CFURLCreateWithString(kCFAllocatorDefault, s, nullptr);
  CFRelease(s);  // the URL keeps its own reference
  ASSERT_NE(url, nullptr);
  EXPECT_STREQ(CFStringGetCStringPtr(CFURLGetString(url), kCFStringEncodingUTF8), "https://h/p?q=$(id)");
  CFRelease(url);
  CFRelease(nullptr);
}

TEST(CoreServices, OpensTheUrlWithXdgOpen) {
  EXPECT_EQ(LSOpenCFURLRef(nullptr, nullptr), -50);

  const OmbrelTest::TempFolder folder("ombrel_xdg_");
  const std::string dir = folder.string();
  const std::string record = std::string(dir) + "/argv";
  const std::string fifo = std::string(dir) + "/done";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    std::ofstream script(std::string(dir) + "/xdg-open");
    // Records the arguments and standard input first and only then opens the FIFO, which holds the
    // script until the test opens it for reading.
    script << "#!/usr/bin/env python3\nimport sys\nopen('" << record
           << "', 'w').write(repr(sys.argv[1:]) + repr(sys.stdin.read()))\nopen('" << fifo << "', 'w').close()\n";
  }
  chmod((std::string(dir) + "/xdg-open").c_str(), 0700);
  // Puts the folder in front, so the fake is found first, and keeps the old path, which the script
  // needs to find python3.
  Env path("PATH", std::string(dir) + ":" + getenv("PATH"));

  CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "https://127.0.0.1:9/a?b=c&d=$(id)",
                                            kCFStringEncodingUTF8);
  CFURLRef url = CFURLCreateWithString(kCFAllocatorDefault, s, nullptr);
  CFRelease(s);
  // The script cannot finish before the FIFO is read below, so the call has to return without
  // waiting for it to exit.
  EXPECT_EQ(LSOpenCFURLRef(url, nullptr), 0);
  // Opening the FIFO for reading waits until the fake has written its record.
  { std::ifstream done(fifo); }
  std::ifstream in(record);
  std::stringstream content;
  content << in.rdbuf();
  // One argument, verbatim, and standard input on /dev/null (empty).
  EXPECT_EQ(content.str(), "['https://127.0.0.1:9/a?b=c&d=$(id)']''");

  // With no xdg-open to be found, the call must report the failure to launch instead of returning
  // 0.
  Env none("PATH", "/nonexistent");
  EXPECT_EQ(LSOpenCFURLRef(url, nullptr), -2);
  CFRelease(url);
}

}  // namespace
