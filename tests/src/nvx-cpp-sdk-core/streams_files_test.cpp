/*
 * Exercises the stream buffers, the response stream holder and the file system helpers through
 * their public calls. The buffer tests put standard streams on a buffer and check capacity,
 * positions and the end of input; several of the concurrent ones run writer or reader on a second
 * thread and follow the writer through an atomic count. The response stream tests follow one
 * heap-allocated stream through moves and through a deletion from outside. The file system tests
 * work in temporary folders and check many results with stat, lstat or a direct read,
 * independently of the helpers under test.
 */
#include "TestLogSystem.h"

#include <nvx/core/platform/FileSystem.h>
#include <nvx/core/utils/stream/ConcurrentStreamBuf.h>
#include <nvx/core/utils/stream/ResponseStream.h>
#include <nvx/core/utils/stream/SimpleStreamBuf.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <thread>
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

using Nvx::Utils::Logging::LogLevel;
using Nvx::Utils::Stream::ConcurrentStreamBuf;
using Nvx::Utils::Stream::ResponseStream;

TEST(SimpleStreamBuf, GrowsByDoubling) {
  Nvx::SimpleStringStream stream;
  EXPECT_EQ("", stream.str());
  std::string hundred(100, 'a');
  stream << hundred;
  // The first write takes exactly the 100 bytes it needs; one byte more then doubles the capacity
  // to 200 instead of going to 101.
  EXPECT_EQ(100u, stream.rdbuf()->GetCapacity());
  stream << 'b';
  EXPECT_EQ(200u, stream.rdbuf()->GetCapacity());
  EXPECT_EQ(hundred + "b", stream.str());
  std::string readBack;
  // Extraction stops at white space. The content has none, so one call returns all 101 bytes.
  stream >> readBack;
  EXPECT_EQ(hundred + "b", readBack);

  Nvx::SimpleStringStream large(std::string(250, 'x'));
  EXPECT_EQ(250u, large.rdbuf()->GetCapacity());
  large << 'y';
  EXPECT_EQ(500u, large.rdbuf()->GetCapacity());
  char buffer[251] = {};
  // Reading after the growth from 250 to 500 shows that the old bytes were carried over and that
  // the get position still stands at the first of them.
  large.read(buffer, 250);
  EXPECT_EQ(std::string(250, 'x'), std::string(buffer, 250));
  EXPECT_EQ('y', large.get());
}

TEST(SimpleStreamBuf, Seeks) {
  Nvx::SimpleStringStream stream("0123456789");
  stream.seekg(0, std::ios_base::end);
  EXPECT_EQ(10, stream.tellg());
  // An offset from the end counts backwards here, unlike in std::stringbuf: 5 from the end of ten
  // bytes is index 10 - 5 = 5. An offset of -1 would therefore lie past the end, and the seek
  // fails.
  stream.seekg(5, std::ios_base::end);
  EXPECT_EQ('5', stream.get());
  stream.seekg(-1, std::ios_base::end);
  EXPECT_TRUE(stream.fail());
  // A failed seek sets failbit, and seekg does nothing while that is set, so each failure has to
  // be cleared before the next seek can be judged.
  stream.clear();
  stream.seekg(11);
  EXPECT_TRUE(stream.fail());
  stream.clear();

  // The put position marks the end of the content. Moving it to 3 drops "3456789", and two more
  // bytes make "012ab".
  stream.seekp(3);
  stream << "ab";
  EXPECT_EQ("012ab", stream.str());
  // Both sides at once: position reported, nothing moved.
  EXPECT_EQ(2, stream.rdbuf()->pubseekpos(2, std::ios_base::in | std::ios_base::out));
  EXPECT_EQ("012ab", stream.str());

  stream.str("new");
  EXPECT_EQ("new", stream.str());
  Nvx::SimpleIStringStream input("12 34");
  int a = 0;
  int b = 0;
  input >> a >> b;
  EXPECT_EQ(46, a + b);
  Nvx::SimpleOStringStream output;
  output << 42 << "x";
  EXPECT_EQ("42x", output.str());
}

// Moving the put position back behind the read position: reading resumes at the
// put position and finds the end, never bytes past it.
TEST(SimpleStreamBuf, ReadingNeverPassesThePutPosition) {
  {
    Nvx::SimpleStringStream s(std::string(10, 'x'));
    char b[8];
    ASSERT_TRUE(s.read(b, 8));
    // The read position is 8 and the content now ends at 3, so nothing is left to read although
    // ten bytes were stored.
    s.seekp(3);
    EXPECT_EQ(std::char_traits<char>::eof(), s.get());
    EXPECT_TRUE(s.eof());
  }
  {
    Nvx::SimpleStringStream s(std::string(10, 'x'));
    char b[8];
    s.read(b, 8);
    s.seekp(3);
    // A block read goes through sgetn instead of sbumpc, so the limit has to hold on that path
    // too. The request for 300 bytes is far more than was ever stored.
    char big[300];
    s.read(big, 300);
    EXPECT_EQ(0, s.gcount());
    // The short read set eofbit and failbit; without clear() the insertion below would do nothing.
    s.clear();
    s << "yz";  // writing again makes the new bytes readable
    EXPECT_EQ('y', s.get());
    EXPECT_EQ('z', s.get());
    EXPECT_EQ("xxxyz", s.str());
  }
  {
    // A read position before the new put position keeps its place.
    Nvx::SimpleStringStream s("0123456789");
    char b[2];
    s.read(b, 2);
    s.seekp(5);
    char rest[16];
    // From position 2 to the new end at 5 there are three bytes, fewer than the 16 asked for, so
    // gcount() gives the length.
    s.read(rest, 16);
    EXPECT_EQ("234", std::string(rest, static_cast<std::size_t>(s.gcount())));
  }
}

TEST(PreallocatedStreamBuf, StaysInsideTheRange) {
  unsigned char bytes[10];
  for (int i = 0; i < 10; ++i) bytes[i] = static_cast<unsigned char>('0' + i);
  // The buffer works directly on the caller's array, as the final checks on bytes show, so the
  // array must outlive it.
  Nvx::Utils::Stream::PreallocatedStreamBuf buffer(bytes, 10);
  std::iostream stream(&buffer);
  char read[11] = {};
  stream.read(read, 10);
  EXPECT_EQ("0123456789", std::string(read, 10));
  // Four back from the end of ten bytes is index 6.
  stream.seekg(4, std::ios_base::end);
  EXPECT_EQ('6', stream.get());
  // Position 10 is the end of the range and 11 lies beyond it; -1 is the standard result of a
  // failed seek.
  EXPECT_EQ(-1, buffer.pubseekpos(11, std::ios_base::in));
  stream.seekp(0);
  // Ten letters fill the range exactly and leave the stream good. The eleventh finds no room: the
  // buffer does not grow, and the stream goes bad.
  stream << "abcdefghij";
  EXPECT_TRUE(stream.good());
  stream << 'k';
  EXPECT_TRUE(stream.bad());
  EXPECT_EQ('a', bytes[0]);
  EXPECT_EQ('j', bytes[9]);
}

// A writer of ten bytes cannot finish on a buffer of length 4 until the reader takes some. The
// reader has to tell two answers apart: kNoData means nothing is there yet, eof means that nothing
// more will come.
TEST(ConcurrentStreamBuf, WriterBlocksUntilTheReaderTakesBytes) {
  ConcurrentStreamBuf buffer(4);
  std::iostream reader(&buffer);
  EXPECT_EQ(ConcurrentStreamBuf::kNoData, reader.rdbuf()->sgetc());
  std::atomic<int> written{0};
  std::thread writer([&] {
    std::ostream out(&buffer);
    for (char c = 'a'; c < 'a' + 10; ++c) {
      out.put(c);
      ++written;
    }
    // Signalled only after the last byte, so the reader still receives everything before eof. The
    // reading loop calls the buffer and never the stream, so the eofbit checked after the join is
    // set on the stream through this pointer.
    buffer.SetEofInput(&reader);
  });
  std::string received;
  for (;;) {
    // sgetc looks without consuming. The byte is taken with sbumpc only after both special answers
    // have been ruled out.
    const auto c = reader.rdbuf()->sgetc();
    if (c == std::char_traits<char>::eof()) {
      break;
    }
    if (c == ConcurrentStreamBuf::kNoData) {
      std::this_thread::yield();
      continue;
    }
    received.push_back(static_cast<char>(reader.rdbuf()->sbumpc()));
  }
  // The thread holds references to the local buffer, stream and counter, so it must end before
  // they do.
  writer.join();
  EXPECT_EQ("abcdefghij", received);
  EXPECT_TRUE(reader.eof());
  EXPECT_EQ(10, written.load());
}

TEST(ConcurrentStreamBuf, BoundedWhileTheReaderIsIdle) {
  ConcurrentStreamBuf buffer(4);
  std::atomic<int> written{0};
  std::thread writer([&] {
    std::ostream out(&buffer);
    for (int i = 0; i < 10; ++i) {
      out.put('x');
      ++written;
    }
    out.flush();
  });
  // Four bytes pending in the put area and four handed over: the ninth write waits for room.
  while (written.load() < 8) {
    std::this_thread::yield();
  }
  // Gives a writer that is not held back the time to go beyond eight. A correct buffer passes
  // however the threads are scheduled.
  for (int i = 0; i < 100; ++i) std::this_thread::yield();
  EXPECT_EQ(8, written.load());
  std::iostream reader(&buffer);
  char chunk[16];
  std::size_t got = 0;
  while (got < 10) {
    const auto c = reader.rdbuf()->sgetc();
    if (c == ConcurrentStreamBuf::kNoData) {
      std::this_thread::yield();
      continue;
    }
    // One sgetn may return fewer than the ten bytes, so the loop adds up the counts until all have
    // arrived.
    got += static_cast<std::size_t>(reader.rdbuf()->sgetn(chunk, 16));
  }
  writer.join();
  EXPECT_EQ(10u, got);
}

TEST(ConcurrentStreamBuf, EndOfInputAndClosing) {
  {
    ConcurrentStreamBuf buffer(8);
    // This stream has no buffer of its own; it is here only to receive eofbit.
    std::iostream target(nullptr);
    target.clear();
    buffer.SetEofInput(&target);  // nothing left to read: closes at once
    EXPECT_TRUE(target.eof());
    std::ostream out(&buffer);
    out.put('z');  // refused after the end of input
    out.flush();
    EXPECT_TRUE(out.bad());
    EXPECT_TRUE(buffer.WaitForDrain(1000));
    // A timeout of zero reports false even here, where the call just before reported the buffer as
    // drained.
    EXPECT_FALSE(buffer.WaitForDrain(0));
  }
  {
    ConcurrentStreamBuf buffer(8);
    std::iostream stream(&buffer);
    stream.write("abc", 3);
    // Three bytes are still unread, so the end of input is held back: eofbit must not appear until
    // they have been taken.
    buffer.SetEofInput(&stream);
    EXPECT_FALSE(stream.eof());
    char read[4] = {};
    // readsome takes only what in_avail() reports and does not wait, so the written bytes must
    // count as available without a flush by the test.
    EXPECT_EQ(3, stream.readsome(read, 3));
    EXPECT_EQ("abc", std::string(read, 3));
    EXPECT_EQ(std::char_traits<char>::eof(), stream.rdbuf()->sgetc());
    EXPECT_TRUE(stream.eof());
  }
}

// The reader closing the stream releases a writer waiting for room, with a failure.
TEST(ConcurrentStreamBuf, ClosingReleasesABlockedWriter) {
  ConcurrentStreamBuf buffer(4);
  std::atomic<int> written{0};
  // The promise lets the test wait with a time limit. A plain join() would hang for ever if the
  // writer were never released.
  std::promise<bool> writerBad;
  std::future<bool> writerDone = writerBad.get_future();
  std::thread writer([&] {
    std::ostream out(&buffer);
    for (int i = 0; i < 100 && out.good(); ++i) {
      out.put('x');
      ++written;
    }
    out.flush();
    writerBad.set_value(out.bad());
  });
  // Eight bytes fill both areas, as in the test with the idle reader, so the writer is at its
  // ninth put or just before it when the stream closes.
  while (written.load() < 8) {
    std::this_thread::yield();
  }
  buffer.CloseStream();
  const bool released = writerDone.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(released);
  if (!released) {
    buffer.SetEofInput();  // lets a stuck writer go so that the test ends
  }
  writer.join();
  if (released) {
    EXPECT_TRUE(writerDone.get());
  }
  // The count goes up after each put, refused or not. A value below 100 means that the failure
  // ended the loop and not the loop's own limit.
  EXPECT_LT(written.load(), 100);
  // Once closed, a sync reports failure, and the wait for draining succeeds although no reader
  // ever took the accepted bytes.
  EXPECT_EQ(-1, buffer.pubsync());
  EXPECT_TRUE(buffer.WaitForDrain(1000));
}

TEST(ConcurrentStreamBuf, ZeroLengthBufferRefusesBytes) {
  ConcurrentStreamBuf buffer(0);
  std::ostream out(&buffer);
  out.put('x');  // no put area to hold it: refused, not written through a null pointer
  EXPECT_TRUE(out.bad());
  EXPECT_EQ(ConcurrentStreamBuf::kNoData, buffer.sgetc());
  // A null stream is accepted: there is no eofbit to set, but the buffer still changes its answer
  // from kNoData to eof.
  buffer.SetEofInput(nullptr);
  EXPECT_EQ(std::char_traits<char>::eof(), buffer.sgetc());
}

TEST(ConcurrentStreamBuf, WaitForDrain) {
  ConcurrentStreamBuf buffer(16);
  std::iostream stream(&buffer);
  stream.write("hello", 5);
  // The reader has not taken anything: the deadline passes.
  std::thread reader;
  EXPECT_FALSE(buffer.WaitForDrain(30));
  reader = std::thread([&buffer] {
    std::istream in(&buffer);
    char read[8];
    std::size_t got = 0;
    while (got < 5) {
      if (in.rdbuf()->sgetc() == ConcurrentStreamBuf::kNoData) {
        std::this_thread::yield();
        continue;
      }
      got += static_cast<std::size_t>(in.rdbuf()->sgetn(read, 8));
    }
  });
  // The wait ends as soon as the reader has taken the five bytes; ten seconds is only the upper
  // limit for a slow machine.
  EXPECT_TRUE(buffer.WaitForDrain(10000));
  reader.join();
  // Even a seek to the very start is refused, so readers of this buffer can only go forward.
  EXPECT_EQ(-1, buffer.pubseekoff(0, std::ios_base::beg, std::ios_base::in));
}

TEST(ResponseStream, OwnershipFollowsMoves) {
  // The holder takes over the pointer, so the test never deletes it. Comparing addresses shows
  // that a move hands on this same stream and does not make another.
  Nvx::IOStream* raw = Nvx::New<Nvx::Utils::Stream::DefaultUnderlyingStream>("test");
  ResponseStream first(raw);
  EXPECT_EQ(raw, &first.GetUnderlyingStream());
  ResponseStream second(std::move(first));
  EXPECT_FALSE(first.HasStream());
  EXPECT_EQ(raw, &second.GetUnderlyingStream());
  ResponseStream third;
  third = std::move(second);
  EXPECT_EQ(raw, &third.GetUnderlyingStream());
  // A self-move must not release the stream first and then keep the dead pointer.
  third = std::move(third);
  EXPECT_TRUE(third.HasStream());

  ResponseStream fromFactory(Nvx::Utils::Stream::DefaultResponseStreamFactoryMethod);
  fromFactory.GetUnderlyingStream() << "body";
  std::string body;
  fromFactory.GetUnderlyingStream() >> body;
  EXPECT_EQ("body", body);
  // An empty std::function throws when it is called, so this also shows that the constructor calls
  // the factory at once and does not wait for the first use.
  EXPECT_THROW(ResponseStream(Nvx::IOStreamFactory()), std::bad_function_call);
}

TEST(ResponseStream, ForgetsAStreamDestroyedElsewhere) {
  NvxTest::ScopedCapture capture(LogLevel::Fatal);
  Nvx::IOStream* raw = Nvx::New<Nvx::Utils::Stream::DefaultUnderlyingStream>("test");
  ResponseStream holder(raw);
  // The stream is deleted while the holder still owns it. The holder has to notice, or its
  // destructor would delete the same object a second time.
  Nvx::Delete(raw);
  EXPECT_FALSE(holder.HasStream());
  // A holder without a stream still returns a reference, the same one on both calls. It leads to a
  // substitute that reads as already ended, so callers need no null check but get no body.
  Nvx::IOStream& fallback = holder.GetUnderlyingStream();
  EXPECT_EQ(&fallback, &holder.GetUnderlyingStream());
  EXPECT_EQ(std::char_traits<char>::eof(), fallback.peek());
  // peek() left eofbit set on the substitute, which would otherwise stay there for its next user.
  fallback.clear();
  EXPECT_TRUE(capture->Contains("Unexpected nullptr m_underlyingStream"));
  EXPECT_GE(capture->Flushes(), 1);
}

namespace {

// Gives a test its own temporary folder and builds paths inside it with the / operator.
class TempDir {
 public:
  // Adds one slash and changes nothing else, so names with blanks or further slashes reach the
  // file system as written.
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }
  const std::string& Path() const { return m_path; }

 private:
  // Must stay above m_path: members are initialised in order of declaration, and m_path is made
  // from this one.
  OmbrelTest::TempFolder m_folder{"nvx_fs_test_"};
  std::string m_path = m_folder.string();
};

// Binary mode keeps the bytes as given. The stream closes on return, so the content can be read
// back at once. The parent directory must exist already, because ofstream does not create it.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

using test_support::ReadFile;

// Sets HOME for one scope, or removes it when given null, and restores the earlier state at the
// end. The environment belongs to the whole process, so no other thread should use it meanwhile.
class ScopedHome {
 public:
  explicit ScopedHome(const char* value) {
    const char* old = std::getenv("HOME");
    m_had = old != nullptr;
    // Copied at once, because the setenv or unsetenv below may invalidate the pointer from getenv.
    if (m_had) m_old = old;
    if (value != nullptr) {
      setenv("HOME", value, 1);
    } else {
      unsetenv("HOME");
    }
  }
  ~ScopedHome() {
    if (m_had) {
      setenv("HOME", m_old.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  // An unset HOME differs from an empty one, and m_old alone could not tell them apart when
  // restoring.
  bool m_had;
  std::string m_old;
};

}  // namespace

TEST(FileSystem, HomeDirectory) {
  // Blanks around the value are trimmed and the result ends in exactly one slash: "  /tmp/x "
  // gives "/tmp/x/". A value of blanks alone gives an empty string, not "/".
  const std::pair<const char*, const char*> table[] = {
      {"/Users/me", "/Users/me/"}, {"/Users/me/", "/Users/me/"}, {"  /tmp/x ", "/tmp/x/"}, {"   ", ""}};
  for (const auto& row : table) {
    ScopedHome home(row.first);
    EXPECT_EQ(row.second, Nvx::FileSystem::GetHomeDirectory()) << row.first;
  }
  // With HOME unset or empty the path has to come from elsewhere. The test machine may have none,
  // so only a non-empty answer is checked for its closing slash.
  for (const char* missing : {static_cast<const char*>(nullptr), ""}) {
    ScopedHome home(missing);
    const std::string fromPasswd = Nvx::FileSystem::GetHomeDirectory();
    if (!fromPasswd.empty()) {
      EXPECT_EQ('/', fromPasswd.back());
    }
  }
}

TEST(FileSystem, ExecutableDirectoryAndTempNames) {
  const std::string directory = Nvx::FileSystem::GetExecutableDirectory();
  // Unlike the home directory, this path comes without a closing slash, so the lookup of the test
  // binary below adds one.
  EXPECT_NE('/', directory.back());
  struct stat status;
  EXPECT_EQ(0, stat((directory + "/nvx_sdk_core_tests").c_str(), &status)) << directory;

  const std::string first = Nvx::FileSystem::CreateTempFilePath();
  const std::string second = Nvx::FileSystem::CreateTempFilePath();
  EXPECT_NE(first, second);
  // Eight digits, a T, six digits and 13 more run straight into an upper-case version 4 UUID.
  // regex_match has to cover the whole string, so no directory stands before the name.
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d{8}T\d{6}\d{13}[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12})")))
      << first;
}

TEST(FileSystem, Join) {
  using Nvx::FileSystem::Join;
  // At the seam one delimiter is dropped from each side if present, then one is put in, so "a//"
  // and "b" keep a double slash. It goes in even next to an empty part: "" and "b" give the
  // absolute path "/b".
  EXPECT_EQ("a/b", Join("a/", "/b"));
  EXPECT_EQ("a/b", Join("a", "b"));
  EXPECT_EQ("a//b", Join("a//", "b"));
  EXPECT_EQ("/b", Join("", "b"));
  EXPECT_EQ("a/", Join("a", ""));
  EXPECT_EQ("a:b", Join(':', "a:", ":b"));
}

TEST(FileSystem, CreateRemoveAndRelocate) {
  TempDir temp;
  const std::string nested = temp / "a/b/c";
  // Without the flag only the last level may be missing; here "a" and "a/b" are missing as well.
  // With it the parents are made too, a closing slash is accepted, and a directory that already
  // exists counts as success.
  EXPECT_FALSE(Nvx::FileSystem::CreateDirectoryIfNotExists(nested.c_str(), false));
  EXPECT_TRUE(Nvx::FileSystem::CreateDirectoryIfNotExists((nested + "/").c_str(), true));
  EXPECT_TRUE(Nvx::FileSystem::CreateDirectoryIfNotExists(nested.c_str(), true));
  EXPECT_TRUE(Nvx::FileSystem::CreateDirectoryIfNotExists("/", false));
  EXPECT_TRUE(Nvx::FileSystem::CreateDirectoryIfNotExists("", true));
  struct stat status;
  EXPECT_EQ(0, stat(nested.c_str(), &status));
  // A regular file (or a file in the way of a parent) is not a directory.
  WriteFile(temp / "plain", "keep");
  EXPECT_FALSE(Nvx::FileSystem::CreateDirectoryIfNotExists((temp / "plain").c_str(), false));
  EXPECT_FALSE(Nvx::FileSystem::CreateDirectoryIfNotExists((temp / "plain").c_str(), true));
  EXPECT_FALSE(Nvx::FileSystem::CreateDirectoryIfNotExists((temp / "plain/sub").c_str(), true));
  EXPECT_EQ("keep", ReadFile(temp / "plain"));

  // Removal promises that the target is gone afterwards, so a missing one is a success.
  EXPECT_TRUE(Nvx::FileSystem::RemoveFileIfExists((temp / "missing").c_str()));
  EXPECT_TRUE(Nvx::FileSystem::RemoveDirectoryIfExists((temp / "missing").c_str()));
  // "a" still holds "b", and a directory that is not empty is left in place.
  EXPECT_FALSE(Nvx::FileSystem::RemoveDirectoryIfExists((temp / "a").c_str()));
  WriteFile(temp / "f", "data");
  // A regular file is left alone and yet reported as success, so true does not mean that the path
  // is free.
  EXPECT_TRUE(Nvx::FileSystem::RemoveDirectoryIfExists((temp / "f").c_str()));
  EXPECT_EQ("data", ReadFile(temp / "f"));
  EXPECT_TRUE(Nvx::FileSystem::RelocateFileOrDirectory((temp / "f").c_str(), (temp / "g").c_str()));
  // The first move took "f" away, so the second has no source.
  EXPECT_FALSE(Nvx::FileSystem::RelocateFileOrDirectory((temp / "f").c_str(), (temp / "h").c_str()));
  EXPECT_TRUE(Nvx::FileSystem::RemoveFileIfExists((temp / "g").c_str()));
  EXPECT_NE(0, stat((temp / "g").c_str(), &status));
}

TEST(FileSystem, TraversalsAndDiff) {
  TempDir temp;
  Nvx::FileSystem::CreateDirectoryIfNotExists((temp / "d").c_str());
  WriteFile(temp / "d/f", "x");
  WriteFile(temp / "top", "y");

  // The closing slash on the root must not leak into the relative paths compared below.
  Nvx::FileSystem::DirectoryTree tree(temp.Path() + "/");
  ASSERT_TRUE(static_cast<bool>(tree));
  std::vector<std::string> pre;
  tree.TraverseDepthFirst([&pre](const Nvx::FileSystem::DirectoryTree*, const Nvx::FileSystem::DirectoryEntry& e) {
    pre.push_back(e.relativePath);
    return true;
  });
  std::vector<std::string> post;
  tree.TraverseDepthFirst(
      [&post](const Nvx::FileSystem::DirectoryTree*, const Nvx::FileSystem::DirectoryEntry& e) {
        post.push_back(e.relativePath);
        return true;
      },
      true);
  // Siblings come in no fixed order, so the checks compare the places of a parent and its child,
  // not whole lists.
  auto position = [](const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) - v.begin();
  };
  ASSERT_EQ(3u, pre.size());
  EXPECT_LT(position(pre, "d"), position(pre, "d/f"));
  EXPECT_GT(position(post, "d"), position(post, "d/f"));

  std::vector<std::string> breadth;
  tree.TraverseBreadthFirst([&breadth](const Nvx::FileSystem::DirectoryTree*, const Nvx::FileSystem::DirectoryEntry& e) {
    breadth.push_back(e.relativePath);
    return true;
  });
  ASSERT_EQ(3u, breadth.size());
  // Both top-level names come before the nested one, whichever of "d" and "top" is first.
  EXPECT_EQ("d/f", breadth.back());

  int calls = 0;
  // Returning false ends the whole walk, so three walks make one call each and three in all.
  auto stopAtOnce = [&calls](const Nvx::FileSystem::DirectoryTree*, const Nvx::FileSystem::DirectoryEntry&) {
    ++calls;
    return false;
  };
  tree.TraverseDepthFirst(stopAtOnce);
  tree.TraverseDepthFirst(stopAtOnce, true);
  tree.TraverseBreadthFirst(stopAtOnce);
  EXPECT_EQ(3, calls);

  // Only files are listed, under their full paths, and the nested one is included; the directory
  // "d" itself does not appear.
  auto files = Nvx::FileSystem::Directory::GetAllFilePathsInDirectory(temp.Path());
  EXPECT_EQ((std::set<std::string>{temp / "top", temp / "d/f"}), std::set<std::string>(files.begin(), files.end()));

  auto directory = Nvx::FileSystem::OpenDirectory(temp.Path() + "/");
  std::set<std::string> names;
  // Next() stays on one level, so "d/f" is not among the names. After the last entry it returns
  // one that tests false, and goes on doing so.
  for (auto entry = directory->Next(); entry; entry = directory->Next()) names.insert(entry.relativePath);
  EXPECT_EQ((std::set<std::string>{"d", "top"}), names);
  EXPECT_FALSE(static_cast<bool>(directory->Next()));

  TempDir left;
  TempDir right;
  WriteFile(left / "a", "");
  WriteFile(left / "b", "");
  WriteFile(right / "b", "");
  WriteFile(right / "c", "");
  Nvx::FileSystem::DirectoryTree leftTree(left.Path());
  Nvx::FileSystem::DirectoryTree rightTree(right.Path());
  // "b" exists on both sides and drops out; "a" from the left and "c" from the right remain.
  auto diff = leftTree.Diff(rightTree);
  EXPECT_EQ(2u, diff.size());
  EXPECT_TRUE(diff.count("a") == 1 && diff.count("c") == 1);
  EXPECT_TRUE(leftTree.Diff(leftTree).empty());
  EXPECT_TRUE(leftTree == right.Path());
  EXPECT_FALSE(leftTree == rightTree);
}

TEST(FileSystem, DeepCopyAndDelete) {
  TempDir temp;
  EXPECT_FALSE(Nvx::FileSystem::DeepCopyDirectory(nullptr, temp.Path().c_str()));
  // Stricter than RemoveDirectoryIfExists, which accepts a missing directory.
  EXPECT_FALSE(Nvx::FileSystem::DeepDeleteDirectory((temp / "missing").c_str()));

  const std::string source = temp / "src";
  Nvx::FileSystem::CreateDirectoryIfNotExists((source + "/x/y").c_str(), true);
  // The length is needed because the text starts with a zero byte, where a C string would end:
  // three bytes and "text" make 7.
  std::string binary("\0\x01\xFFtext", 7);
  WriteFile(source + "/x/y/data", binary);
  WriteFile(source + "/empty", "");
  ASSERT_EQ(0, symlink("/etc/hostname", (source + "/link").c_str()));

  const std::string copy = temp / "copy";
  EXPECT_TRUE(Nvx::FileSystem::DeepCopyDirectory(source.c_str(), copy.c_str()));
  EXPECT_EQ(binary, ReadFile(copy + "/x/y/data"));
  EXPECT_EQ("", ReadFile(copy + "/empty"));
  struct stat status;
  // lstat looks at the link itself, while stat would follow it and could fail just because the
  // target is missing. The copy leaves links out and still reports success.
  EXPECT_NE(0, lstat((copy + "/link").c_str(), &status));

  EXPECT_TRUE(Nvx::FileSystem::DeepDeleteDirectory(copy.c_str()));
  EXPECT_NE(0, stat(copy.c_str(), &status));
  // The link stays, so the final removal finds the directory not empty.
  EXPECT_FALSE(Nvx::FileSystem::DeepDeleteDirectory(source.c_str()));
  EXPECT_EQ(0, lstat((source + "/link").c_str(), &status));
  // unlink() removes the link and not its target.
  unlink((source + "/link").c_str());
}

// Blanks belong to names: every operation acts on exactly the path given and on
// the names read from disk.
TEST(FileSystem, NamesWithBlanksAreUsedAsTheyAre) {
  TempDir temp;
  struct stat status;
  {
    // Deleting "data " leaves "data" alone.
    ASSERT_TRUE(Nvx::FileSystem::CreateDirectoryIfNotExists((temp / "data").c_str()));
    ASSERT_TRUE(Nvx::FileSystem::CreateDirectoryIfNotExists((temp / "data ").c_str()));
    WriteFile(temp / "data/precious", "p");
    WriteFile(temp / "data /junk", "j");
    EXPECT_TRUE(Nvx::FileSystem::DeepDeleteDirectory((temp / "data ").c_str()));
    EXPECT_NE(0, lstat((temp / "data ").c_str(), &status));
    EXPECT_EQ("p", ReadFile(temp / "data/precious"));
  }
  {
    // Only "data" exists: "data " is missing, nothing is touched.
    EXPECT_FALSE(Nvx::FileSystem::DeepDeleteDirectory((temp / "data ").c_str()));
    EXPECT_FALSE(Nvx::FileSystem::DeepDeleteDirectory((temp / " data").c_str()));
    EXPECT_EQ("p", ReadFile(temp / "data/precious"));
  }
  {
    // A copy descends into "sub " and " lead" and brings their files along.
    const std::string source = temp / "src";
    // Blanks end a middle name, a last name and a file name, and begin another, so trimming at any
    // of these places would lead to a path that is not on disk.
    ASSERT_TRUE(Nvx::FileSystem::CreateDirectoryIfNotExists((source + "/sub /deeper ").c_str(), true));
    ASSERT_TRUE(Nvx::FileSystem::CreateDirectoryIfNotExists((source + "/ lead").c_str(), true));
    WriteFile(source + "/sub /deeper /f ", "1");
    WriteFile(source + "/ lead/g", "2");
    const std::string copy = temp / "copy";
    EXPECT_TRUE(Nvx::FileSystem::DeepCopyDirectory(source.c_str(), copy.c_str()));
    EXPECT_EQ("1", ReadFile(copy + "/sub /deeper /f "));
    EXPECT_EQ("2", ReadFile(copy + "/ lead/g"));
    auto files = Nvx::FileSystem::Directory::GetAllFilePathsInDirectory(source);
    EXPECT_EQ((std::set<std::string>{source + "/sub /deeper /f ", source + "/ lead/g"}),
              std::set<std::string>(files.begin(), files.end()));
    EXPECT_TRUE(Nvx::FileSystem::DeepDeleteDirectory(copy.c_str()));
    EXPECT_NE(0, lstat(copy.c_str(), &status));
  }
}
