/*
 * Guards a cache file with an exclusive advisory lock and reads or replaces its content through
 * the locked descriptor. The constructor returns only once the lock is held, or throws; the
 * destructor releases it. The lock excludes just those processes that also use flock on the same
 * file.
 */
#include "auth/file_lock/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sql.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "auth/auth_seams.h"
#include "logger.h"
#include "sql_exception.h"

namespace {

const std::string& FILE_OPEN_ERROR() {
  static const std::string kValue = "Couldn't open the file.";
  return kValue;
}
const std::string& FILE_RESET_ERROR() {
  static const std::string kValue = "Couldn't reset the file.";
  return kValue;
}
const std::string& FILE_WRITE_ERROR() {
  static const std::string kValue = "Couldn't write to the file.";
  return kValue;
}
const std::string& FILE_WRITE_SIZE_ERROR() {
  static const std::string kValue = "Couldn't write content.";
  return kValue;
}
const std::string& FILE_READ_ERROR() {
  static const std::string kValue = "Failed to read file content";
  return kValue;
}
constexpr const char* FILE_LOCK_ERROR_CODE = "HY000";
constexpr std::size_t READ_BLOCK_SIZE = 4095;

// Appends the system's error number and text to the message, logs it and throws.
[[noreturn]] void LogAndThrowError(const std::string& message, int error) {
  const std::string text =
      message + " Error code: " + std::to_string(error) + " (" + std::strerror(error) + ")";
  OMBREL_THROW(text, FILE_LOCK_ERROR_CODE, SQL_ERROR, 0);
}

}  // namespace

namespace ombrel::auth {

std::string MaskCacheFilePath(const std::string& path) {
  const std::size_t name = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
  std::size_t end = name;
  while (end < path.size() && path[end] >= '0' && path[end] <= '9') ++end;
  if (end == name) return path;
  return path.substr(0, name) + "*****" + path.substr(end);
}

}  // namespace ombrel::auth

UnixFileLock::UnixFileLock(const std::string& path, int timeout) : FileLock(path, timeout) {
  OMBREL_LOG_TRACE();
  // Each attempt is followed by a 2 s pause, so halving turns seconds into attempts. A timeout of
  // 30 is raised to 120 and gives 60 attempts; 300 gives 150.
  const int attempts = std::max(timeout, 120) / 2;
  int last_error = 0;
  for (int i = 0;;) {
    // Close-on-exec: a browser or helper the process starts must not inherit the lock.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd == -1) {
      last_error = errno;
      OMBREL_LOG_TRACE("Failed to open file, retry:", i);
    } else {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
      // Saved before the close, which may overwrite errno.
      last_error = errno;
      ::close(fd);
      fd = -1;
      // Only a lock held elsewhere is worth waiting for. The descriptor is already closed here,
      // which matters because the destructor does not run when a constructor throws.
      if (last_error != EWOULDBLOCK) LogAndThrowError(FILE_OPEN_ERROR(), last_error);
      OMBREL_LOG_TRACE("Waiting for the file being closed, retry:", i);
    }
    ombrel::auth::SleepFor(std::chrono::seconds(2));
    if (++i >= attempts) break;
  }
  if (fd == -1) LogAndThrowError(FILE_OPEN_ERROR(), last_error);
  OMBREL_LOG_TRACE("File opened:", ombrel::auth::MaskCacheFilePath(path));
}

UnixFileLock::~UnixFileLock() {
  OMBREL_LOG_TRACE();
  // The file itself stays on disk, so later users lock the same file.
  if (fd != -1) {
    ::flock(fd, LOCK_UN);
    ::close(fd);
    fd = -1;
  }
  OMBREL_LOG_TRACE("File closed:", ombrel::auth::MaskCacheFilePath(path));
}

std::string UnixFileLock::GetFileContent() {
  OMBREL_LOG_TRACE();
  std::string content;
  // The descriptor has one offset for reading and writing, so each read starts by going back to
  // the beginning.
  if (::lseek(fd, 0, SEEK_SET) == -1) LogAndThrowError(FILE_READ_ERROR(), errno);
  char buffer[READ_BLOCK_SIZE];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the call before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      LogAndThrowError(FILE_READ_ERROR(), errno);
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

void UnixFileLock::ResetFileContent() {
  OMBREL_LOG_TRACE();
  // Truncating does not move the offset. Without the seek, a write after an earlier read would
  // start past the end and leave a gap of zero bytes.
  if (::lseek(fd, 0, SEEK_SET) == -1 || ::ftruncate(fd, 0) == -1) LogAndThrowError(FILE_RESET_ERROR(), errno);
}

void UnixFileLock::SetFileContent(const std::string& content) {
  OMBREL_LOG_TRACE();
  ResetFileContent();
  // A write may take less than asked (signals, large texts); go on until all is out.
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      LogAndThrowError(FILE_WRITE_ERROR(), errno);
    }
    if (n == 0) LogAndThrowError(FILE_WRITE_SIZE_ERROR(), errno);
    // Advances by what was really taken: if 4096 of 10000 bytes went out, the next call offers the
    // remaining 5904. Empty content skips the loop and leaves an empty file.
    written += static_cast<std::size_t>(n);
  }
}
