// GetQueryResults pages over HTTP from a local server (page_server.py): the
// body is received into the page's own text and read there, so a large page is
// held once; and the page text and its response stream on their own.

#include <gtest/gtest.h>

#include <nvx/core/Nvx.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "client/ombrel_service_clients.h"
#include "client/page_text.h"

namespace {

using Nvx::Ombrel::Model::GetQueryResultsRequest;
using Nvx::Ombrel::Model::GetQueryResultsResult;
using Nvx::Ombrel::Model::PageBodyStream;
using Nvx::Ombrel::Model::PageText;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::size_t StatusBytes(const char* field) {
  // A line looks like "VmRSS:    2048 kB". std::stoul skips the blanks and stops at the unit, so
  // 2048 becomes 2097152 bytes. A field that is not found gives 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  // The colon keeps a longer field name with the same beginning from matching.
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stoul(line.substr(key.size())) * 1024;
  }
  return 0;
}

// Starts a new peak of the process's resident size at its present size.
void ResetPeakResidentSize() {
  // The temporary stream is closed at the end of the statement, so the value has been written out
  // before the function returns.
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Owns a child process and the read end of its output pipe. The constructor returns only after the
// child has announced its port, so Port() is valid from then on, and the destructor ends the child
// and collects its exit status.
class PageServer {
 public:
  PageServer() {
    const std::string script = std::string(OMBREL_TEST_SOURCE_DIR) + "/tests/lib/client/page_server.py";
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe. The read end stays with this
    // process, so the child closes its copy.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Python's -u turns output buffering off. The port line would otherwise stay in the child's
    // buffer while this process waits for it.
    const char* argv[] = {"/usr/bin/python3", "-u", script.c_str(), nullptr};
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its copy of the write end. While it is open, the pipe has no end,
    // and the read below would wait forever for a child that died without a word.
    close(out[1]);
    from_ = fdopen(out[0], "r");
    char line[64] = {0};
    // The order matters: the line is read only if the child was started and the pipe could be
    // opened as a file.
    if (rc != 0 || from_ == nullptr || std::fgets(line, sizeof line, from_) == nullptr ||
        std::string(line).rfind("PORT ", 0) != 0) {
      throw std::runtime_error("cannot start " + script);
    }
    // Skips the five characters of "PORT ", so "PORT 40123" gives 40123.
    port_ = std::atoi(line + 5);
  }
  ~PageServer() {
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits for the child to be gone, which also keeps it from staying behind as a zombie.
    waitpid(pid_, &status, 0);
    std::fclose(from_);
  }
  // A copy would signal the same process and close the same file a second time.
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;
  int Port() const { return port_; }

 private:
  pid_t pid_ = 0;
  FILE* from_ = nullptr;
  int port_ = 0;
};

class PageTransfer : public ::testing::Test {
 protected:
  // Kept as a member because the shut-down takes the same options as the start.
  Nvx::SDKOptions options_;
  std::unique_ptr<PageServer> server;
  std::unique_ptr<Nvx::Ombrel::OmbrelClient> client;

  void SetUp() override {
    Nvx::InitAPI(options_);
    // The server comes first, since its port is part of the client's endpoint.
    server = std::make_unique<PageServer>();
    Nvx::Client::ClientConfiguration configuration(true, "legacy", true);
    configuration.region = "us-east-1";
    configuration.endpointOverride = "http://127.0.0.1:" + std::to_string(server->Port());
    configuration.requestTimeoutMs = 60000;
    client = std::make_unique<Nvx::Ombrel::OmbrelClient>(
        std::make_shared<Nvx::Auth::SimpleNVXCredentialsProvider>(Nvx::Auth::NVXCredentials("AKTEST", "secret")),
        configuration);
  }
  void TearDown() override {
    // The client is released while the SDK is still running.
    client.reset();
    server.reset();
    Nvx::ShutdownAPI(options_);
  }

  // The mode travels as the query's id and selects the server's answer: "chunked-40x100000" stands
  // for 40 rows of 100000 characters without a declared length. The page belongs to the caller, so
  // its storage lasts from one read to the next. An empty optional means success.
  std::optional<Nvx::Ombrel::OmbrelError> Read(const std::string& mode, GetQueryResultsResult& page) {
    GetQueryResultsRequest request;
    request.SetQueryExecutionId(mode);
    request.SetMaxResults(1000);
    return client->ReadQueryResultsPage(request, page);
  }

  // The cells the server writes: "<row>:", then "v"s with a tab in the middle.
  static void ExpectRows(const GetQueryResultsResult& page, std::size_t rows, std::size_t size) {
    ASSERT_EQ(page.RowCount(), rows);
    EXPECT_EQ(page.GetNextToken(), "next");
    // Looks at no more than four rows, spread over the page: 96 rows give a step of 25 and the
    // rows 0, 25, 50 and 75, while 3 rows are all checked.
    for (std::size_t r = 0; r < rows; r += rows / 4 + 1) {
      const std::string_view text = page.Text(r, 0);
      const std::string head = std::to_string(r) + ":";
      ASSERT_EQ(text.size(), size) << r;
      EXPECT_EQ(text.substr(0, head.size()), head);
      // For row 0 with 100 characters, the head "0:" takes 2 and the tab is expected at 2 + 97 / 2
      // = 50.
      EXPECT_EQ(text.find('\t'), head.size() + (size - head.size() - 1) / 2);
      EXPECT_EQ(text.back(), 'v');
    }
  }
};

TEST_F(PageTransfer, APageWithOrWithoutItsLengthIsReadAndItsStorageReused) {
  GetQueryResultsResult page;
  for (const char* kind : {"length", "chunked"}) {
    SCOPED_TRACE(kind);
    ASSERT_FALSE(Read(std::string(kind) + "-3x100", page).has_value());
    ExpectRows(page, 3, 100);
    ASSERT_FALSE(Read(std::string(kind) + "-40x100000", page).has_value());
    ExpectRows(page, 40, 100000);
    // The page of 30 rows fits into the storage grown for 40, so the capacity must not change.
    const std::size_t capacity = page.Body().capacity();
    ASSERT_FALSE(Read(std::string(kind) + "-30x100000", page).has_value());
    ExpectRows(page, 30, 100000);
    EXPECT_EQ(page.Body().capacity(), capacity);
  }
}

TEST_F(PageTransfer, AnErrorAnswerIsReadFromTheBodyAndLeavesAnEmptyPage) {
  GetQueryResultsResult page;
  // Fills the page first, so that its being empty afterwards shows that the failed read cleared
  // it.
  ASSERT_FALSE(Read("length-2x10", page).has_value());
  const auto error = Read("error", page);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->GetExceptionName(), "InvalidRequestException");
  EXPECT_EQ(error->GetMessage(), "no such query");
  EXPECT_EQ(page.RowCount(), 0u);
  EXPECT_TRUE(page.Body().empty());
}

// A page of 96 MiB raises the client's peak resident size by about one page,
// with or without a declared length (received in pieces of a few kilobytes, a
// buffer that doubled by copying would hold it twice, and a copy into the page
// after the transfer once more).
TEST_F(PageTransfer, ALargePageIsHeldOnce) {
  constexpr std::size_t kRows = 96;
  constexpr std::size_t kCell = kMiB;
  // Allows 30 bytes per row for what surrounds a cell, about 100.7 million bytes in all. The limit
  // below adds a quarter, about 125.8 million, well under the 201 million of two copies.
  const std::size_t body = kRows * (kCell + 30);
  for (const char* kind : {"length", "chunked"}) {
    SCOPED_TRACE(kind);
    // A new page for each kind. Storage left from the first transfer would hide the growth of the
    // second.
    GetQueryResultsResult page;
    ResetPeakResidentSize();
    const std::size_t before = StatusBytes("VmRSS");
    ASSERT_FALSE(Read(std::string(kind) + "-96x1048576", page).has_value());
    // Read before the rows are checked, so that only the transfer counts towards the peak.
    const std::size_t peak = StatusBytes("VmHWM");
    ExpectRows(page, kRows, kCell);
    EXPECT_LT(peak - before, body + body / 4) << "peak " << peak << ", before " << before << ", page " << body;
  }
}

TEST(PageText, GrowsAcrossTheMappedSizeAndKeepsItsBytes) {
  PageText text;
  std::string expected;
  for (std::size_t i = 0; expected.size() < 3 * kMiB; ++i) {
    // Lengths from 1000 to 7999 and changing letters make the growth fall at uneven places and let
    // a lost or misplaced piece show.
    const std::string piece(1000 + i % 7000, static_cast<char>('a' + i % 26));
    text += piece;
    expected += piece;
  }
  ASSERT_EQ(text.view(), expected);
  PageText copy = text;
  EXPECT_EQ(copy.view(), expected);
  PageText moved = std::move(copy);
  EXPECT_EQ(moved.view(), expected);
  EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from text is empty
  moved = std::string_view(expected).substr(10, 100);
  EXPECT_EQ(moved.view(), expected.substr(10, 100));
  // The source lies in the storage being written and overlaps the target by all but 5 bytes, so it
  // must be neither released nor overwritten before it is copied.
  text.assign(text.view().substr(5, 2 * kMiB));  // a part of itself
  EXPECT_EQ(text.view(), expected.substr(5, 2 * kMiB));
  // Clearing drops the bytes but keeps the storage, which is what lets a page be reused without a
  // new allocation.
  const std::size_t capacity = text.capacity();
  text.clear();
  text += "small";
  EXPECT_EQ(text.view(), "small");
  EXPECT_EQ(text.capacity(), capacity);
}

TEST(PageBodyStream, WritesInOrderReadsBackAndTellsItsPosition) {
  PageText text;
  text += "left from the last page";
  // Starts as true to show that constructing the stream resets it, just as it empties the text.
  bool out_of_memory = true;
  PageBodyStream body(text, out_of_memory);
  EXPECT_TRUE(text.empty());
  EXPECT_FALSE(out_of_memory);
  EXPECT_EQ(body.tellp(), 0);
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    // Blocks and single characters alternate, about 3.3 million bytes in total, so both ways of
    // writing have to grow the text and keep the order.
    const std::string piece = std::to_string(i) + std::string(16384, 'z');
    body.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    expected += piece;
    body.put('\n');
    expected += '\n';
  }
  body.flush();
  ASSERT_TRUE(body.good());
  EXPECT_EQ(body.tellp(), static_cast<std::streamoff>(expected.size()));
  EXPECT_EQ(text.view(), expected);
  char head[3] = {0};
  body.read(head, 2);
  EXPECT_EQ(std::string(head), "0z");
  // The read position moves apart from the write position, which stays at the end.
  EXPECT_EQ(body.tellg(), 2);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>()), expected.substr(2));
  body.clear();
  body.seekg(0, std::ios_base::beg);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>()), expected);
  // Writing elsewhere than at the end, or reading past it, is refused.
  body.clear();
  body.seekp(0, std::ios_base::beg);
  EXPECT_TRUE(body.fail());
  // Without this, the failure of the last seek would still be set: the next one would do nothing
  // and its check would pass anyway.
  body.clear();
  body.seekg(static_cast<std::streamoff>(expected.size()) + 1, std::ios_base::beg);
  EXPECT_TRUE(body.fail());
  body.clear();
  // One before the end is the last line feed written. After it, the stream reports its end.
  body.seekg(-1, std::ios_base::end);
  EXPECT_EQ(body.get(), '\n');
  EXPECT_EQ(body.get(), std::char_traits<char>::eof());
}

}  // namespace
