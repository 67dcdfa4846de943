#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace NvxTest {

// Runs a thread to its end and waits until the kernel no longer lists it in /proc: a join returns a
// moment before the kernel drops the thread, so a count or listing taken at once can still show it.
inline void RunAThreadToItsEnd() {
  std::atomic<pid_t> tid{0};
  std::thread([&tid] { tid = static_cast<pid_t>(syscall(SYS_gettid)); }).join();
  const std::string task = "/proc/self/task/" + std::to_string(tid.load());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (access(task.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
}

}  // namespace NvxTest
