/*
 * Checks the temporary folders the other tests rely on: where they are made, who may enter them,
 * and that they vanish exactly once. Each test opens an inner scope or a child process so that
 * destructors run at a known point, then looks at the disk for what is left. TMPDIR is
 * process-wide state, so the tests that change it do so through a scope guard that puts the old
 * value back.
 */
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the scope, or unsets it for nullopt.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::optional<std::string>& value) {
    // The old value is copied into a string because the pointer from getenv may not outlive the
    // setenv below.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    if (value) {
      setenv("TMPDIR", value->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  ~ScopedTmpdir() {
    if (old_) {
      setenv("TMPDIR", old_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(TempFolder, MadeUnderTmpdirAndFallsBackToTmp) {
  OmbrelTest::TempFolder outer("root-");
  const struct {
    std::optional<std::string> tmpdir;
    fs::path root;
  } cases[] = {
      {outer.string(), outer.path()},
      {std::nullopt, "/tmp"},
      {std::string(""), "/tmp"},
      {(outer / "missing").string(), "/tmp"},  // a TMPDIR that names no folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
    // Declared before the folder, so the folder is removed first and TMPDIR restored after it,
    // ahead of the next case.
    ScopedTmpdir env(c.tmpdir);
    EXPECT_EQ(OmbrelTest::TempRoot(), c.root);
    OmbrelTest::TempFolder folder("case-");
    EXPECT_EQ(folder.path().parent_path(), c.root);
    EXPECT_EQ(folder.path().filename().string().rfind("case-", 0), 0u);
    EXPECT_TRUE(fs::is_directory(folder.path()));
    // Owner only: another user cannot read or plant files in it.
    EXPECT_EQ(fs::status(folder.path()).permissions() & fs::perms::all, fs::perms::owner_all);
  }
}

TEST(TempFolder, EachFolderIsNewAndGoesWithEverythingInIt) {
  fs::path first_path;
  {
    OmbrelTest::TempFolder first("same-");
    OmbrelTest::TempFolder second("same-");
    EXPECT_NE(first.path(), second.path());
    first_path = first.path();
    fs::create_directories(first / "a" / "b");
    std::ofstream(first / "a" / "b" / "file") << "x";
    fs::create_symlink("/", first / "link-to-root");
    // Rights taken away, as a test of an unreadable folder does: removal still works.
    fs::permissions(first / "a" / "b", fs::perms::none);
    // Without write permission on "a", its entry "b" cannot be deleted by an ordinary user.
    // RemoveTree then restores the rights of each folder before its iterator steps into it, and
    // tries again.
    fs::permissions(first / "a", fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_TRUE(fs::exists("/etc"));  // the link was removed, not followed
}

TEST(TempFolder, MovedFolderIsRemovedOnceByItsLastOwner) {
  fs::path path;
  {
    OmbrelTest::TempFolder moved("moved-");
    path = moved.path();
    OmbrelTest::TempFolder target = std::move(moved);
    EXPECT_EQ(target.path(), path);
    EXPECT_TRUE(moved.path().empty());
    OmbrelTest::TempFolder other("other-");
    // A copy, not a reference: the move assignment below replaces the path held by the object.
    const fs::path other_path = other.path();
    other = std::move(target);  // the folder it held goes now
    EXPECT_FALSE(fs::exists(other_path));
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(TempFolder, AForkedChildThatExitsLeavesItsParentsFolder) {
  OmbrelTest::TempFolder folder("forked-");
  std::ofstream(folder / "kept") << "x";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    {
      // The move carries over the parent's process id along with the path, so in the child Remove
      // only forgets the path. The inner block makes this destructor run, since _exit skips it.
      OmbrelTest::TempFolder copy = std::move(folder);  // destroyed in the child
      OmbrelTest::TempFolder own("child-own-");
      std::ofstream(own / "f") << "x";
      const fs::path own_path = own.path();
      own.Remove();
      if (fs::exists(own_path)) _exit(2);  // the child's own folder is the child's to remove
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(folder / "kept"));
}

TEST(TempFolder, AFolderThatCannotBeMadeThrows) {
  OmbrelTest::TempFolder outer("parent-");
  ScopedTmpdir env(outer.string());
  // mkdtemp creates only the last component of its pattern, so the absent parent folder makes it
  // fail.
  EXPECT_THROW(OmbrelTest::TempFolder("no-such-folder/x-"), fs::filesystem_error);
}

}  // namespace
