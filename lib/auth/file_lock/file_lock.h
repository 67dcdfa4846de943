#pragma once
// Exclusive use of a file shared by connections and processes of one user:
// the file is opened (created with mode 0600 when missing) and an exclusive
// advisory lock is taken on it, retrying every 2 seconds while another holder
// has it. The content is read and rewritten through the lock's descriptor;
// destroying the object releases the lock and closes the file.

#include <string>

class FileLock {
 public:
  FileLock(std::string path, int timeout) : path(std::move(path)), timeout(timeout) {}
  virtual ~FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  virtual std::string GetFileContent() = 0;
  virtual void SetFileContent(const std::string& content) = 0;

 protected:
  std::string path;
  int timeout;  // seconds
};

class UnixFileLock : public FileLock {
 public:
  // Returns with the file open and locked, or throws HY000 "Couldn't open the
  // file." with the system's error once max(timeout, 120) / 2 attempts failed.
  UnixFileLock(const std::string& path, int timeout);
  ~UnixFileLock() override;

  // The whole content of the file.
  std::string GetFileContent() override;
  // Empties the file.
  void ResetFileContent();
  // Replaces the content, writing until all of it is out.
  void SetFileContent(const std::string& content) override;

 private:
  int fd = -1;
};

namespace ombrel::auth {

// The path as log lines show it: a cache file's name begins with a hash of the
// settings that identify it, secrets included, so the leading digits of the
// file name are shown as "*****".
std::string MaskCacheFilePath(const std::string& path);

}  // namespace ombrel::auth
