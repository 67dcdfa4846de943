/*
 * File system operations for POSIX: standard directories, creating, moving and deleting, joining
 * paths, and walking directory trees. Opening a directory yields a handle whose Next returns one
 * entry at a time until an empty entry marks the end. DirectoryTree builds its depth-first and
 * breadth-first walks on that, and reopens its root after a walk because reading uses the handle
 * up. Listing, comparing, deep copying and deep deleting are visitors run over such walks, where
 * returning false from the visitor stops the walk.
 */
#include <nvx/core/platform/FileSystem.h>
#include <nvx/core/utils/DateTime.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/UUID.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <dirent.h>
#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>

namespace Nvx {
namespace FileSystem {

namespace {

const char kTag[] = "FileSystemUtils";

// Owns the DIR stream from opendir and closes it in the destructor. A failed open leaves m_dir
// null: the object still exists but tests false and yields no entries.
class PosixDirectory : public Directory {
 public:
  PosixDirectory(const std::string& path, const std::string& relativePath) : Directory(path, relativePath) {
    NVX_LOGSTREAM_TRACE(kTag, "Entering directory " << m_directoryEntry.fullPath);
    // Uses the path as stored by the base class, without its trailing delimiter.
    m_dir = opendir(m_directoryEntry.fullPath.c_str());
    if (m_dir != nullptr) {
      NVX_LOGSTREAM_TRACE(kTag, "Successfully opened directory " << m_directoryEntry.fullPath);
      m_directoryEntry.entryType = EntryType::DIRECTORY;
    } else {
      NVX_LOGSTREAM_ERROR(kTag, "Could not load directory " << m_directoryEntry.fullPath << " with error code "
                                                            << errno);
    }
  }

  ~PosixDirectory() override {
    if (m_dir != nullptr) {
      closedir(m_dir);
    }
  }

  explicit operator bool() const override { return Directory::operator bool() && m_dir != nullptr; }

  // Returns the next entry, or a default-constructed one at the end of the directory or when it
  // could not be opened.
  DirectoryEntry Next() override {
    if (m_dir == nullptr) {
      return DirectoryEntry();
    }
    for (;;) {
      dirent* record = readdir(m_dir);
      if (record == nullptr) {
        return DirectoryEntry();
      }
      // These two name the directory itself and its parent. Following them would keep a recursive
      // walk from ever ending.
      if (std::strcmp(record->d_name, ".") == 0 || std::strcmp(record->d_name, "..") == 0) {
        NVX_LOGSTREAM_DEBUG(kTag, "skipping . or ..");
        continue;
      }
      return ParseFileInfo(record, true);
    }
  }

 private:
  DirectoryEntry ParseFileInfo(dirent* record, bool computePath) {
    DirectoryEntry entry;
    if (computePath) {
      entry.fullPath = m_directoryEntry.fullPath + PATH_DELIM + record->d_name;
      // Directly under a root without a relative path this is just the name; deeper down it grows
      // to "sub/name". Diff and DeepCopyDirectory use it to match places in two trees.
      entry.relativePath = m_directoryEntry.relativePath.empty()
                               ? std::string(record->d_name)
                               : m_directoryEntry.relativePath + PATH_DELIM + record->d_name;
    } else {
      entry.fullPath = m_directoryEntry.fullPath;
      entry.relativePath = m_directoryEntry.relativePath;
    }
    NVX_LOGSTREAM_TRACE(kTag, "Calling stat on path " << entry.fullPath);
    struct stat status;
    // lstat describes a link itself and not its target. A link to a directory is thus reported as
    // SYMBOLIC_LINK, and the walks, which descend only into DIRECTORY entries, do not follow it.
    if (lstat(entry.fullPath.c_str(), &status) != 0) {
      NVX_LOGSTREAM_ERROR(kTag, "Failed to stat file path " << entry.fullPath << " with error code " << errno);
      return entry;
    }
    if (S_ISLNK(status.st_mode)) {
      NVX_LOGSTREAM_DEBUG(kTag, "type symlink detected");
      entry.entryType = EntryType::SYMBOLIC_LINK;
    } else if (S_ISREG(status.st_mode)) {
      NVX_LOGSTREAM_DEBUG(kTag, "type file detected");
      entry.entryType = EntryType::REGULAR_FILE;
    } else if (S_ISDIR(status.st_mode)) {
      NVX_LOGSTREAM_DEBUG(kTag, "type directory detected");
      entry.entryType = EntryType::DIRECTORY;
    }
    entry.fileSize = static_cast<int64_t>(status.st_size);
    NVX_LOGSTREAM_DEBUG(kTag, "file size detected as " << entry.fileSize);
    return entry;
  }

  DIR* m_dir = nullptr;
};

// Blanks are legal in file names: a path is used exactly as given (or as read
// from disk), only one trailing delimiter is dropped, and the root stays "/".
std::string TrimOneTrailingDelimiter(const std::string& text) {
  std::string trimmed = text;
  if (trimmed.size() > 1 && trimmed.back() == PATH_DELIM) {
    trimmed.pop_back();
  }
  return trimmed;
}

// Uses stat, which follows links, so a link to a directory counts as a directory here.
bool IsDirectory(const char* path) {
  struct stat status;
  return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

// Takes HOME first and the user database only when HOME is unset or empty. A result that is not
// empty ends in exactly one added delimiter if it had none: "/home/user" becomes "/home/user/".
std::string GetHomeDirectory() {
  static const char kHome[] = "HOME";
  NVX_LOGSTREAM_TRACE(kTag, "Checking " << kHome << " for the home directory.");
  const char* fromEnvironment = std::getenv(kHome);
  std::string homeDir = fromEnvironment != nullptr ? fromEnvironment : "";
  NVX_LOGSTREAM_DEBUG(kTag, "Environment value for variable " << kHome << " is " << homeDir);
  if (homeDir.empty()) {
    NVX_LOGSTREAM_WARN(kTag, "Home dir not stored in environment, trying to fetch manually from the OS.");
    passwd entry;
    passwd* result = nullptr;
    char buffer[4096];
    // getpwuid_r stores its strings in the local buffer, so the directory is copied into homeDir
    // before that buffer goes out of scope. A missing user gives return code 0 with a null result,
    // hence the separate check.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr) {
      homeDir = result->pw_dir;
    }
    NVX_LOGSTREAM_INFO(kTag, "Pulled " << homeDir << " as home directory from the OS.");
  }
  std::string result = homeDir.empty() ? std::string() : Utils::StringUtils::Trim(homeDir.c_str());
  if (!result.empty() && result.back() != PATH_DELIM) {
    NVX_LOGSTREAM_DEBUG(kTag, "Home directory is missing the final " << PATH_DELIM << " appending one to normalize");
    result.push_back(PATH_DELIM);
  }
  NVX_LOGSTREAM_DEBUG(kTag, "Final Home Directory is " << result);
  return result;
}

// Cuts the file name from the path of the running program: "/usr/bin/tool" gives "/usr/bin". Falls
// back to "./" when the link cannot be read or its target does not fit.
std::string GetExecutableDirectory() {
  char path[1024] = {0};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
  // A result that fills the buffer may have been cut: treat it as not fitting.
  if (length > 0 && static_cast<std::size_t>(length) < sizeof(path)) {
    // readlink writes no terminating zero, so the string is built from the returned length.
    std::string executable(path, static_cast<std::size_t>(length));
    std::size_t lastSlash = executable.find_last_of(PATH_DELIM);
    if (lastSlash != std::string::npos) {
      return executable.substr(0, lastSlash);
    }
  }
  return "./";
}

bool CreateDirectoryIfNotExists(const char* path, bool createParentDirs) {
  std::string directoryName = path != nullptr ? path : "";
  NVX_LOGSTREAM_INFO(kTag, "Creating directory " << directoryName);
  if (directoryName.empty()) {
    return true;
  }
  const std::size_t last = directoryName.size() - 1;
  // With createParentDirs the loop stops at each delimiter and at the last character: "/a/b" makes
  // "/a" at index 2 and "/a/b" at index 3. Without it the loop starts at the last character and
  // makes a single mkdir call, so missing parents are an error.
  for (std::size_t i = createParentDirs ? 0 : last; i < directoryName.size(); ++i) {
    // Index 0 is skipped because cutting a leading delimiter would leave an empty path.
    if (i == 0 || (directoryName[i] != PATH_DELIM && i != last)) {
      continue;
    }
    const bool cut = directoryName[i] == PATH_DELIM;
    if (cut) {
      // Ends the C string at this delimiter for the mkdir call; the delimiter is put back before
      // the next step so that longer prefixes are whole again.
      directoryName[i] = '\0';
    }
    const char* step = directoryName.c_str();
    const int rc = mkdir(step, 0777);
    // Kept before IsDirectory and the logging, both of which can change errno.
    const int errorNumber = rc == 0 ? 0 : errno;
    // Something already at the path only counts when it is a directory.
    if (rc != 0 && (errorNumber != EEXIST || !IsDirectory(step))) {
      NVX_LOGSTREAM_ERROR(kTag, "Creation of directory " << step << " returned code: " << errorNumber);
      return false;
    }
    NVX_LOGSTREAM_DEBUG(kTag, "Creation of directory " << step << " returned code: " << errorNumber);
    if (cut) {
      directoryName[i] = PATH_DELIM;
    }
  }
  return true;
}

bool RemoveFileIfExists(const char* fileName) {
  NVX_LOGSTREAM_INFO(kTag, "Deleting file: " << fileName);
  const int rc = unlink(fileName);
  // Read before the next log statement can change it. It is meaningful only when unlink failed, as
  // success does not reset errno.
  const int errorNumber = errno;
  NVX_LOGSTREAM_DEBUG(kTag, "Deletion of file: " << fileName << " Returned error code: " << errorNumber);
  // A file that was already gone counts as removed.
  return rc == 0 || errorNumber == ENOENT;
}

bool RemoveDirectoryIfExists(const char* path) {
  NVX_LOGSTREAM_INFO(kTag, "Deleting directory: " << path);
  const int rc = rmdir(path);
  const int errorNumber = errno;
  NVX_LOGSTREAM_DEBUG(kTag, "Deletion of directory: " << path << " Returned error code: " << errorNumber);
  // A missing path and one that is not a directory also count as success. A directory that still
  // has entries fails, so its contents have to be removed first.
  return rc == 0 || errorNumber == ENOENT || errorNumber == ENOTDIR;
}

// rename moves within one file system only, and an existing file at the destination is replaced.
bool RelocateFileOrDirectory(const char* from, const char* to) {
  NVX_LOGSTREAM_INFO(kTag, "Moving file at " << from << " to " << to);
  const int rc = rename(from, to);
  const int errorNumber = errno;
  NVX_LOGSTREAM_DEBUG(kTag, "The moving operation of file at " << from << " to " << to << " Returned error code of "
                                                               << errorNumber);
  return rc == 0;
}

// Only composes a name from the time and a random UUID. No file is created, and the name has no
// directory part, so it is relative to the working directory.
std::string CreateTempFilePath() {
  Utils::DateTime now = Utils::DateTime::Now();
  std::string path = now.ToGmtString("%Y%m%dT%H%M%S") + std::to_string(now.Millis()) +
                     Utils::UUID::PseudoRandomUUID().ToString();
  NVX_LOGSTREAM_DEBUG(kTag, "CreateTempFilePath generated: " << path);
  return path;
}

std::string Join(const std::string& leftSegment, const std::string& rightSegment) {
  return Join(PATH_DELIM, leftSegment, rightSegment);
}

// Puts one delimiter between the segments, dropping at most one from the end of the left and one
// from the start of the right: "a/" and "/b" give "a/b". The delimiter is added even beside an
// empty segment, so "" and "b" give "/b".
std::string Join(char delimiter, const std::string& leftSegment, const std::string& rightSegment) {
  std::string joined;
  if (!leftSegment.empty()) {
    joined.append(leftSegment, 0, leftSegment.back() == delimiter ? leftSegment.size() - 1 : leftSegment.size());
  }
  joined.push_back(delimiter);
  if (!rightSegment.empty()) {
    joined.append(rightSegment, rightSegment.front() == delimiter ? 1 : 0, std::string::npos);
  }
  return joined;
}

// Dropping the trailing delimiter matters because child paths are built by adding one: "dir/"
// would otherwise give "dir//name".
Directory::Directory(const std::string& path, const std::string& relativePath) {
  m_directoryEntry.fullPath = TrimOneTrailingDelimiter(path);
  m_directoryEntry.relativePath = TrimOneTrailingDelimiter(relativePath);
}

// Opens the child with the entry's relative path, so that paths further down stay relative to the
// root of the walk.
std::unique_ptr<Directory> Directory::Descend(const DirectoryEntry& directoryEntry) {
  return OpenDirectory(directoryEntry.fullPath, directoryEntry.relativePath);
}

// Returns the full paths of regular files at all depths, nearest levels first. Directories and
// links are not listed, and a directory that cannot be opened gives an empty list.
std::vector<std::string> Directory::GetAllFilePathsInDirectory(const std::string& path) {
  std::vector<std::string> filesVector;
  DirectoryTree tree(path);
  tree.TraverseBreadthFirst([&filesVector](const DirectoryTree*, const DirectoryEntry& entry) {
    if (entry.entryType == EntryType::REGULAR_FILE) {
      filesVector.push_back(entry.fullPath);
    }
    return true;
  });
  return filesVector;
}

std::unique_ptr<Directory> OpenDirectory(const std::string& path, const std::string& relativePath) {
  return std::make_unique<PosixDirectory>(path, relativePath);
}

DirectoryTree::DirectoryTree(const std::string& path) : m_dir(OpenDirectory(path)) {}

DirectoryTree::operator bool() const { return m_dir != nullptr && static_cast<bool>(*m_dir); }

// A directory stream can be read only once, so a new one is opened at the same path to let the
// tree be walked again.
void DirectoryTree::Reopen() { m_dir = OpenDirectory(m_dir->GetPath()); }

// Recursive step of the walk. With postOrder false a directory is visited before its contents,
// with true after them. Each level keeps its directory open while deeper ones are read, so open
// handles grow with the depth. Returns false once the walk has been stopped.
bool DirectoryTree::TraverseDepthFirst(Directory& dir, const DirectoryEntryVisitor& visitor, bool postOrder) {
  // A directory that cannot be opened is passed over as if it were empty, and the walk goes on.
  if (!dir) {
    return true;
  }
  bool keepGoing = true;
  DirectoryEntry entry = dir.Next();
  while (entry && keepGoing) {
    if (!postOrder && !visitor(this, entry)) {
      return false;
    }
    if (entry.entryType == EntryType::DIRECTORY) {
      std::unique_ptr<Directory> subDirectory = dir.Descend(entry);
      keepGoing = TraverseDepthFirst(*subDirectory, visitor, postOrder);
    }
    if (postOrder && !visitor(this, entry)) {
      return false;
    }
    entry = dir.Next();
  }
  return keepGoing;
}

void DirectoryTree::TraverseDepthFirst(const DirectoryEntryVisitor& visitor, bool postOrderTraversal) {
  TraverseDepthFirst(*m_dir, visitor, postOrderTraversal);
  Reopen();
}

// Visits level by level through a queue. A directory is read completely into the queue and closed
// before the next entry is handled, so open handles do not grow with the depth; the queue grows
// with the width of the tree instead.
void DirectoryTree::TraverseBreadthFirst(const DirectoryEntryVisitor& visitor) {
  if (!*this) {
    return;
  }
  std::deque<DirectoryEntry> queue;
  for (DirectoryEntry entry = m_dir->Next(); entry; entry = m_dir->Next()) {
    queue.push_back(std::move(entry));
  }
  while (!queue.empty()) {
    // Moved out before pop_front, which destroys the queue's own element.
    DirectoryEntry entry = std::move(queue.front());
    queue.pop_front();
    if (!visitor(this, entry)) {
      break;
    }
    // Children are read only after the visitor has accepted their directory, so they are visited
    // after everything already queued.
    if (entry.entryType == EntryType::DIRECTORY) {
      std::unique_ptr<Directory> subDirectory = OpenDirectory(entry.fullPath, entry.relativePath);
      if (*subDirectory) {
        for (DirectoryEntry child = subDirectory->Next(); child; child = subDirectory->Next()) {
          queue.push_back(std::move(child));
        }
      }
    }
  }
  // Also reached after an early stop, which leaves the tree ready for another walk.
  Reopen();
}

// Returns the entries found in only one of the two trees, matched by relative path alone: with a
// and b here and b and c in the other, the result holds a and c. Types, sizes and contents are not
// compared. Both trees are walked, which is why neither is const.
std::map<std::string, DirectoryEntry> DirectoryTree::Diff(DirectoryTree& other) {
  std::map<std::string, DirectoryEntry> thisEntries;
  TraverseDepthFirst([&thisEntries](const DirectoryTree*, const DirectoryEntry& entry) {
    thisEntries[entry.relativePath] = entry;
    return true;
  });
  std::map<std::string, DirectoryEntry> otherEntries;
  other.TraverseDepthFirst([&thisEntries, &otherEntries](const DirectoryTree*, const DirectoryEntry& entry) {
    auto it = thisEntries.find(entry.relativePath);
    if (it != thisEntries.end()) {
      // A path found in both trees is removed, so what remains at the end exists only in this
      // tree.
      thisEntries.erase(it);
    } else {
      otherEntries[entry.relativePath] = entry;
    }
    return true;
  });
  thisEntries.insert(otherEntries.begin(), otherEntries.end());
  return thisEntries;
}

bool DirectoryTree::operator==(DirectoryTree& other) { return Diff(other).empty(); }

bool DirectoryTree::operator==(const std::string& path) {
  std::unique_ptr<Directory> directory = OpenDirectory(path);
  return static_cast<bool>(*directory) == static_cast<bool>(*this);
}

// Copies directories and regular files; symbolic links are neither followed nor copied. Stops at
// the first failure and leaves what was copied up to then in place.
bool DeepCopyDirectory(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    return false;
  }
  DirectoryTree fromDir(from);
  if (!fromDir) {
    return false;
  }
  // Has to come before toDir is built, since opening a missing directory fails. Its result is not
  // needed because the test of toDir covers it.
  CreateDirectoryIfNotExists(to);
  DirectoryTree toDir(to);
  if (!toDir) {
    return false;
  }
  bool success = true;
  const std::string destinationRoot = to;
  // Relies on a directory being visited before its contents, so that it exists when its files are
  // written.
  fromDir.TraverseDepthFirst([&success, &destinationRoot](const DirectoryTree*, const DirectoryEntry& entry) {
    const std::string destination = Join(destinationRoot, entry.relativePath);
    if (entry.entryType == EntryType::DIRECTORY) {
      success = CreateDirectoryIfNotExists(destination.c_str());
    } else if (entry.entryType == EntryType::REGULAR_FILE) {
      std::ofstream copyOutStream(destination, std::ios::out | std::ios::trunc | std::ios::binary);
      std::ifstream originalStream(entry.fullPath, std::ios::in | std::ios::binary);
      if (!copyOutStream.good() || !originalStream.good()) {
        success = false;
      } else {
        char chunk[8192];
        // The last, shorter read sets the fail state but still delivers bytes, which gcount
        // reveals. A file of 10000 bytes gives 8192, then 1808, and the next read gives 0 and ends
        // the loop.
        while (originalStream.read(chunk, sizeof(chunk)) || originalStream.gcount() > 0) {
          copyOutStream.write(chunk, originalStream.gcount());
        }
        // Writes out buffered data first, so that a failure such as a full disk shows in the check
        // below.
        copyOutStream.flush();
        success = copyOutStream.good();
      }
    }
    return success;
  });
  return success;
}

// Removes the contents of the tree and then the directory itself. Returns false for null, for a
// directory that cannot be opened and at the first entry that cannot be removed; what was deleted
// before that stays deleted.
bool DeepDeleteDirectory(const char* toDelete) {
  if (toDelete == nullptr) {
    return false;
  }
  DirectoryTree tree(toDelete);
  if (!tree) {
    return false;
  }
  bool success = true;
  // The true at the end of this call selects post-order: rmdir works only on empty directories, so
  // contents have to go before the directory that holds them.
  tree.TraverseDepthFirst(
      [&success](const DirectoryTree*, const DirectoryEntry& entry) {
        if (entry.entryType == EntryType::REGULAR_FILE) {
          success = RemoveFileIfExists(entry.fullPath.c_str());
        } else {
          success = RemoveDirectoryIfExists(entry.fullPath.c_str());
        }
        return success;
      },
      true);
  // The walk visits only what lies below the root, so the root is removed separately.
  return success ? RemoveDirectoryIfExists(toDelete) : false;
}

}  // namespace FileSystem
}  // namespace Nvx
