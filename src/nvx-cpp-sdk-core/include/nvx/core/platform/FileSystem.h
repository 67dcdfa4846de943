#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Nvx {
namespace FileSystem {

static const char PATH_DELIM = '/';

std::string GetHomeDirectory();
std::string GetExecutableDirectory();
bool CreateDirectoryIfNotExists(const char* path, bool createParentDirs = false);
bool RemoveFileIfExists(const char* fileName);
bool RemoveDirectoryIfExists(const char* path);
bool RelocateFileOrDirectory(const char* from, const char* to);
std::string CreateTempFilePath();
bool DeepCopyDirectory(const char* from, const char* to);
bool DeepDeleteDirectory(const char* toDelete);
std::string Join(const std::string& leftSegment, const std::string& rightSegment);
std::string Join(char delimiter, const std::string& leftSegment, const std::string& rightSegment);

enum class EntryType { NONE = 0, REGULAR_FILE = 1, SYMBOLIC_LINK = 2, DIRECTORY = 3 };

struct DirectoryEntry {
  std::string fullPath;
  std::string relativePath;
  EntryType entryType = EntryType::NONE;
  int64_t fileSize = 0;
  explicit operator bool() const { return !fullPath.empty() && entryType != EntryType::NONE; }
};

class Directory {
 public:
  Directory(const std::string& path, const std::string& relativePath);
  virtual ~Directory() = default;
  virtual explicit operator bool() const { return static_cast<bool>(m_directoryEntry); }
  const DirectoryEntry& GetDirectoryEntry() const { return m_directoryEntry; }
  const std::string& GetPath() const { return m_directoryEntry.fullPath; }
  // The next entry of the listing; a non-present entry at the end.
  virtual DirectoryEntry Next() = 0;
  std::unique_ptr<Directory> Descend(const DirectoryEntry& directoryEntry);
  static std::vector<std::string> GetAllFilePathsInDirectory(const std::string& path);

 protected:
  DirectoryEntry m_directoryEntry;
};

std::unique_ptr<Directory> OpenDirectory(const std::string& path, const std::string& relativePath = "");

class DirectoryTree;
using DirectoryEntryVisitor = std::function<bool(const DirectoryTree*, const DirectoryEntry&)>;

class DirectoryTree {
 public:
  explicit DirectoryTree(const std::string& path);
  bool operator==(DirectoryTree& other);
  bool operator==(const std::string& path);
  // Entries under their relative path that exist in only one of the two trees.
  std::map<std::string, DirectoryEntry> Diff(DirectoryTree& other);
  explicit operator bool() const;
  void TraverseDepthFirst(const DirectoryEntryVisitor& visitor, bool postOrderTraversal = false);
  void TraverseBreadthFirst(const DirectoryEntryVisitor& visitor);

 private:
  bool TraverseDepthFirst(Directory& dir, const DirectoryEntryVisitor& visitor, bool postOrder);
  void Reopen();
  std::unique_ptr<Directory> m_dir;
};

}  // namespace FileSystem
}  // namespace Nvx
