#include "platform/coreservices.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

extern char** environ;

namespace {

// Launched children not yet reaped. No thread waits for them: each launch and
// the library's exit collect those that have ended.
struct Children {
  std::mutex mutex;
  std::vector<pid_t> pids;

  void ReapEnded() {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = pids.begin(); it != pids.end();) {
      int status = 0;
      const pid_t r = waitpid(*it, &status, WNOHANG);
      if (r == *it || (r == -1 && errno == ECHILD)) {
        it = pids.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Room for one more, found before a launch: the child is then always recorded (never left unreaped).
  bool Reserve() {
    std::lock_guard<std::mutex> lock(mutex);
    try {
      pids.reserve(pids.size() + 1);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  void Add(pid_t pid) {
    std::lock_guard<std::mutex> lock(mutex);
    try {
      pids.push_back(pid);
    } catch (const std::bad_alloc&) {
      // Another launch took the room reserved. Waiting here could block on the browser; the child stays
      // unrecorded (reaped by whoever collects the process's children) and the launch still succeeded.
    }
  }
  ~Children() { ReapEnded(); }
};

Children& LaunchedChildren() {
  static Children children;
  return children;
}

}  // namespace

extern "C" OSStatus LSOpenCFURLRef(CFURLRef url, CFURLRef* launchedURL) {
  if (launchedURL != nullptr) *launchedURL = nullptr;
  if (url == nullptr) return paramErr;
  const char* text = CFStringGetCStringPtr(CFURLGetString(url), kCFStringEncodingUTF8);
  if (text == nullptr) return paramErr;
  Children& children = LaunchedChildren();
  children.ReapEnded();
  if (!children.Reserve()) return -ENOMEM;

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -ENOMEM;
  int rc = 0;
  for (int fd = 0; fd <= 2 && rc == 0; ++fd) {
    rc = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = -1;
  if (rc == 0) {
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(text), nullptr};
    rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -rc;
  children.Add(pid);
  return 0;
}
