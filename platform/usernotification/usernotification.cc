#include "platform/usernotification.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <string>

extern char** environ;

// Static strings: loading the library allocates nothing, and unloading it leaves nothing behind.
const CFStringRef kCFUserNotificationAlertHeaderKey = PlatformStringConstant("AlertHeader");
const CFStringRef kCFUserNotificationTextFieldTitlesKey = PlatformStringConstant("TextFieldTitles");
const CFStringRef kCFUserNotificationTextFieldValuesKey = PlatformStringConstant("TextFieldValues");

namespace {

constexpr char kTypeName[] = "CFUserNotification";

struct Notification {
  pid_t pid;
  int out;  // read end of the prompt's stdout, -1 once closed
  bool reaped;
  std::string* output;
  CFStringRef value;
};

Notification* Body(CFUserNotificationRef notification) {
  return static_cast<Notification*>(PlatformObjectBody(reinterpret_cast<CFTypeRef>(notification), kTypeName));
}

void EndChild(Notification* n) {
  if (!n->reaped && n->pid > 0) {
    kill(n->pid, SIGKILL);
    int status = 0;
    while (waitpid(n->pid, &status, 0) < 0 && errno == EINTR) {
    }
    n->reaped = true;
  }
}

void Finalize(void* body) {
  auto* n = static_cast<Notification*>(body);
  EndChild(n);
  if (n->out >= 0) close(n->out);
  delete n->output;
  if (n->value != nullptr) CFRelease(n->value);
}

// A text value of the dictionary: the string itself, or the first string of an array.
std::string TextOf(CFDictionaryRef dictionary, CFStringRef key) {
  if (dictionary == nullptr) return {};
  const void* value = CFDictionaryGetValue(dictionary, key);
  if (value == nullptr) return {};
  const char* text = CFStringGetCStringPtr(static_cast<CFStringRef>(value), kCFStringEncodingUTF8);
  if (text == nullptr) {
    // An array of titles: the first one.
    if (CFArrayGetCount(static_cast<CFArrayRef>(value)) > 0) {
      text = CFStringGetCStringPtr(static_cast<CFStringRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(value), 0)),
                                   kCFStringEncodingUTF8);
    }
  }
  return text == nullptr ? std::string() : std::string(text);
}

}  // namespace

namespace {

CFUserNotificationRef Create(CFAllocatorRef allocator, SInt32* error, CFDictionaryRef dictionary) {
  if (error != nullptr) *error = 0;
  const std::string title = "--title=" + TextOf(dictionary, kCFUserNotificationAlertHeaderKey);
  const std::string text = "--text=" + TextOf(dictionary, kCFUserNotificationTextFieldTitlesKey);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (error != nullptr) *error = errno;
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  pid_t pid = -1;
  if (rc == 0) {
    char program[] = "zenity";
    char entry[] = "--entry";
    char* argv[] = {program, entry, const_cast<char*>(title.c_str()), const_cast<char*>(text.c_str()), nullptr};
    rc = posix_spawnp(&pid, "zenity", &actions, nullptr, argv, environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    if (error != nullptr) *error = rc;
    return nullptr;
  }
  CFTypeRef object = PlatformObjectCreate(allocator, kTypeName, sizeof(Notification), Finalize);
  if (object == nullptr) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    if (error != nullptr) *error = ENOMEM;
    return nullptr;
  }
  auto* n = static_cast<Notification*>(PlatformObjectBody(object, kTypeName));
  n->pid = pid;
  n->out = fds[0];
  n->reaped = false;
  n->value = nullptr;
  n->output = new (std::nothrow) std::string();
  if (n->output == nullptr) {
    CFRelease(object);  // ends the prompt and closes its pipe
    if (error != nullptr) *error = ENOMEM;
    return nullptr;
  }
  return reinterpret_cast<CFUserNotificationRef>(const_cast<void*>(object));
}

SInt32 ReceiveResponse(Notification* n, CFTimeInterval timeout, CFOptionFlags* responseFlags) {
  const auto fail = [&] {
    if (responseFlags != nullptr) *responseFlags = kCFUserNotificationPlainAlertLevel;
    return -1;
  };
  if (n == nullptr || n->reaped) return fail();
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long long>(timeout > 0 ? timeout * 1000.0 : 0));
  char buffer[4096];
  while (n->out >= 0) {
    int wait_ms = -1;
    if (timeout > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        EndChild(n);
        return fail();
      }
      wait_ms = static_cast<int>(left.count());
    }
    pollfd p{n->out, POLLIN, 0};
    const int ready = poll(&p, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      EndChild(n);
      return fail();
    }
    if (ready == 0) continue;  // the deadline is checked above
    const ssize_t got = read(n->out, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(n->out);
      n->out = -1;
      break;
    }
    // A prompt's answer is short; anything past 64 KiB is not an answer.
    if (n->output->size() < 65536) n->output->append(buffer, static_cast<size_t>(got));
  }
  int status = 0;
  while (waitpid(n->pid, &status, 0) < 0 && errno == EINTR) {
  }
  n->reaped = true;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail();
  std::string value = *n->output;
  if (!value.empty() && value.back() == '\n') value.pop_back();
  n->value = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const uint8_t*>(value.data()),
                                     static_cast<CFIndex>(value.size()), kCFStringEncodingUTF8, false);
  // No answer rather than an empty one: a passcode that could not be kept is not "nothing typed".
  if (n->value == nullptr) return fail();
  return 0;
}

}  // namespace

// C functions: nothing unwinds into their callers; a failed allocation is a failed prompt.
extern "C" CFUserNotificationRef CFUserNotificationCreate(CFAllocatorRef allocator, CFTimeInterval /*timeout*/,
                                                          CFOptionFlags /*flags*/, SInt32* error,
                                                          CFDictionaryRef dictionary) {
  try {
    return Create(allocator, error, dictionary);
  } catch (const std::bad_alloc&) {
    if (error != nullptr) *error = ENOMEM;
    return nullptr;
  }
}

extern "C" SInt32 CFUserNotificationReceiveResponse(CFUserNotificationRef notification, CFTimeInterval timeout,
                                                    CFOptionFlags* responseFlags) {
  if (responseFlags != nullptr) *responseFlags = 0;
  Notification* n = Body(notification);
  try {
    return ReceiveResponse(n, timeout, responseFlags);
  } catch (const std::bad_alloc&) {
    if (n != nullptr) EndChild(n);
    if (responseFlags != nullptr) *responseFlags = kCFUserNotificationPlainAlertLevel;
    return -1;
  }
}

extern "C" CFStringRef CFUserNotificationGetResponseValue(CFUserNotificationRef notification, CFStringRef key,
                                                          CFIndex idx) {
  Notification* n = Body(notification);
  if (n == nullptr || idx != 0 || !CFEqual(key, kCFUserNotificationTextFieldValuesKey)) return nullptr;
  return n->value;
}
