// The ranged block stream over a fake store: block lengths, the requests they
// send, four-way reads, byte-count checks and the retry loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <istream>
#include <iterator>
#include <string>
#include <vector>

#include "connection_settings.h"
#include "fake_zib_store.h"
#include "result_set_fetcher/zib_stream.h"
#include "sql_exception.h"

namespace ombrel::testing {
namespace {

ZibContext Object(std::uint64_t block) {
  ZibContext context;
  context.bucket = "res";
  context.key = "out/q.csv";
  context.metadata_key = "out/q.csv.metadata";
  context.range_span = block;
  return context;
}

std::string ReadAll(std::streambuf& buffer) {
  std::istream in(&buffer);
  in.exceptions(std::ios_base::badbit);
  // These iterators read straight from the stream buffer, so an exception thrown while a block is
  // fetched reaches the caller instead of becoming a stream state.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The store is declared before the installer that refers to it, so it is built first and destroyed
// last. Each test gets a fresh fixture, hence default settings and no leftover faults.
class ZibStreamTest : public ::testing::Test {
 protected:
  FakeZibStore store;
  FakeZibStoreInstall install{store};
  ConnectionSettings settings;
};

TEST_F(ZibStreamTest, BlocksFollowTheBlockLengthAndTheObjectSize) {
  struct Case {
    std::uint64_t size;
    std::uint64_t block;
    std::vector<std::string> requests;
  };
  // Range ends are inclusive. 25000000 bytes in blocks of 10485760 give two full blocks and a rest
  // from 20971520 to 24999999, and one byte over the block length costs a request of its own. An
  // empty object is never asked for a range.
  for (const Case& c : std::vector<Case>{
           {0, 10485760, {"HEAD"}},
           {1000, 67108864, {"HEAD", "GET bytes=0-999"}},
           {25000000, 10485760,
            {"HEAD", "GET bytes=0-10485759", "GET bytes=10485760-20971519", "GET bytes=20971520-24999999"}},
           {65537, 65536, {"HEAD", "GET bytes=0-65535", "GET bytes=65536-65536"}},
       }) {
    store.requests.clear();
    store.size = c.size;
    ZibInputStream stream(Object(c.block), settings, nullptr);
    // The first block is read before any byte is asked for.
    EXPECT_EQ(store.Requests().size(), std::min<std::size_t>(2, c.requests.size())) << c.size;
    // One HEAD and at most one GET means that the constructor has already fetched the whole
    // object.
    EXPECT_EQ(stream.IsFullyRead(), c.requests.size() <= 2);
    const std::string data = ReadAll(stream);
    ASSERT_EQ(data.size(), c.size);
    // The stride shares no factor with the block lengths, so the samples land at shifting places
    // within the blocks. The last byte is checked separately, as the stride can miss it.
    for (std::uint64_t i = 0; i < c.size; i += 4099) ASSERT_EQ(data[i], store.ByteAt(i)) << i;
    if (c.size > 0) {
      EXPECT_EQ(data.back(), store.ByteAt(c.size - 1));
    }
    EXPECT_EQ(store.Requests(), c.requests) << c.size;
    EXPECT_EQ(stream.FetchProgress(), std::to_string(c.size) + " of " + std::to_string(c.size) + " bytes fetched");
    // A small object is still read through a buffer of the minimum block.
    EXPECT_EQ(stream.Context().range_span, std::min<std::uint64_t>(std::max<std::uint64_t>(c.size, 65536), c.block));
  }
}

TEST_F(ZibStreamTest, LargeBlocksAreReadAsFourRangesWhenAsked) {
  // Not divisible by four: each quarter is 37500000 bytes, which leaves a tail of three bytes for
  // a later request.
  store.size = 150000003;
  settings.SetParameter("UseMultipleZibThreads", "1");
  ZibInputStream stream(Object(150000003), settings, nullptr);
  EXPECT_EQ(store.Requests().size(), 5u);
  std::vector<std::string> firsts = store.Requests();
  // The four ranges may arrive in any order, so all but the HEAD are sorted. The order is that of
  // text, which puts 112500000 before 37500000.
  std::sort(firsts.begin() + 1, firsts.end());
  EXPECT_EQ(firsts, (std::vector<std::string>{"HEAD", "GET bytes=0-37499999", "GET bytes=112500000-149999999",
                                              "GET bytes=37500000-74999999", "GET bytes=75000000-112499999"}));
  EXPECT_EQ(store.clients_made, 5);  // the stream's own and one per range
  std::istream in(&stream);
  // Read forward through the boundaries of the quarters and into the tail.
  std::uint64_t position = 0;
  std::vector<char> chunk(1 << 20);
  // The last read comes up short and fails the stream but still delivers bytes, so gcount keeps
  // the loop going for that chunk. The read after it delivers none and ends the loop.
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    const auto n = static_cast<std::uint64_t>(in.gcount());
    for (std::uint64_t probe : {std::uint64_t{0}, n / 2, n - 1}) {
      ASSERT_EQ(chunk[probe], store.ByteAt(position + probe)) << position + probe;
    }
    position += n;
  }
  EXPECT_EQ(position, 150000003u);
  // The tail was not among the first five requests; reading past the quarters triggered it.
  EXPECT_EQ(store.Requests().back(), "GET bytes=150000000-150000002");
  EXPECT_EQ(store.Requests().size(), 6u);

  // Without the switch the same block is one request.
  settings.SetParameter("UseMultipleZibThreads", "0");
  store.requests.clear();
  ZibInputStream single(Object(150000003), settings, nullptr);
  EXPECT_EQ(store.Requests(), (std::vector<std::string>{"HEAD", "GET bytes=0-150000002"}));
}

TEST_F(ZibStreamTest, FailedReadsAreRetriedThreeTimes) {
  store.size = 100;
  // Two throttled answers: the third attempt succeeds with new clients.
  store.faults = {FakeZibStore::Fault{}, FakeZibStore::Fault{}};
  {
    ZibInputStream stream(Object(10485760), settings, nullptr);
    EXPECT_EQ(ReadAll(stream).size(), 100u);
    // One HEAD and three GETs.
    EXPECT_EQ(store.Requests().size(), 4u);
    // The client made at the start and a new one before each of the two retries.
    EXPECT_EQ(store.clients_made, 3);
    // Waits follow the first and second attempts only, and the bound is 1000 times the attempt
    // number, so 2000 is the limit.
    for (std::size_t i = 0; i < install.Sleeps().size(); ++i) EXPECT_LE(install.Sleeps()[i], 2000);
  }
  // Three: the block is given up with 08S01, kind 100, naming the last failure.
  store.requests.clear();
  store.faults = {FakeZibStore::Fault{}, FakeZibStore::Fault{}, FakeZibStore::Fault{}};
  try {
    ZibInputStream stream(Object(10485760), settings, nullptr);
    ADD_FAILURE();
  } catch (const ZibObjectReadError& e) {
    EXPECT_EQ(e.GetSqlState(), "08S01");
    EXPECT_EQ(e.GetErrorKind(), 100);
    // The status of the last attempt appears in the message only; the error for an exhausted block
    // reports 0.
    EXPECT_EQ(e.GetHttpStatus(), 0);
    EXPECT_FALSE(e.IsRetryable());
    EXPECT_STREQ(e.what(),
                 "Cannot read the result object zib://res/out/q.csv: the block at offset 0 could not be read after 3 "
                 "attempts (0 of 100 bytes fetched), last failure (GetObject, HTTP 503): SlowDown: injected");
  }
  EXPECT_EQ(store.Requests().size(), 4u);
}

TEST_F(ZibStreamTest, RefusalsEndAtOnceUnlessMarkedRetryable) {
  store.size = 100;
  struct Case {
    int status;
    bool retryable;
    std::size_t gets;
  };
  // Statuses 401, 403 and 404 end after one GET unless the store marks the error retryable.
  // Others, such as 402 and 500, use up all three attempts even without that mark.
  for (const Case& c : std::vector<Case>{{403, false, 1}, {404, false, 1}, {401, false, 1}, {403, true, 3},
                                         {402, false, 3}, {500, false, 3}}) {
    store.requests.clear();
    // Three faults cover every possible attempt, and assign also discards those that the previous
    // case left unused.
    store.faults.assign(3, FakeZibStore::Fault{c.status, c.retryable, "AccessDenied", 15});
    try {
      ZibInputStream stream(Object(10485760), settings, nullptr);
      ADD_FAILURE() << c.status;
    } catch (const ZibObjectReadError& e) {
      if (c.gets == 1) {
        // A refusal passes on the store's own kind and status, unlike the fixed values reported
        // after exhausted retries.
        EXPECT_EQ(e.GetSqlState(), "HY000");
        EXPECT_EQ(e.GetErrorKind(), 15);
        EXPECT_EQ(e.GetHttpStatus(), c.status);
      } else {
        EXPECT_EQ(e.GetSqlState(), "08S01") << c.status;
      }
    }
    // The extra one is the HEAD.
    EXPECT_EQ(store.Requests().size(), c.gets + 1) << c.status << c.retryable;
  }
}

TEST_F(ZibStreamTest, ShortBodiesAndWrongLengthsAreRetried) {
  store.size = 100;
  // The last two numbers are the bytes delivered and the Content-Length. The attempts are 90 of
  // 90, 90 of 100 and 100 of 90, so each breaks the check in a different way.
  store.faults = {FakeZibStore::Fault{206, true, "", 100, 90, 90}, FakeZibStore::Fault{206, true, "", 100, 90, 100},
                  FakeZibStore::Fault{206, true, "", 100, 100, 90}};
  try {
    ZibInputStream stream(Object(10485760), settings, nullptr);
    ADD_FAILURE();
  } catch (const ZibObjectReadError& e) {
    EXPECT_EQ(e.GetSqlState(), "08S01");
    // The third attempt delivered all 100 bytes and is refused solely because its Content-Length
    // disagrees.
    EXPECT_NE(std::string(e.what()).find(
                  "last failure: Zib returned 100 of 100 expected bytes for the block at offset 0 (Content-Length 90)"),
              std::string::npos)
        << e.what();
  }
  store.requests.clear();
  store.faults = {FakeZibStore::Fault{206, true, "", 100, 90, 90}};
  ZibInputStream stream(Object(10485760), settings, nullptr);
  std::string expected;
  for (int i = 0; i < 100; ++i) expected.push_back(store.ByteAt(i));
  // The 90 bytes of the failed attempt must not stay in front of the repeated block, which a check
  // of the size alone could miss.
  EXPECT_EQ(ReadAll(stream), expected);
  EXPECT_EQ(store.Requests().size(), 3u);
}

TEST_F(ZibStreamTest, AMissingObjectFailsTheConstructorWithTheStoresError) {
  store.head_fails = true;
  try {
    ZibInputStream stream(Object(10485760), settings, nullptr);
    ADD_FAILURE();
  } catch (const ZibObjectReadError& e) {
    EXPECT_EQ(e.GetErrorKind(), 16);
    EXPECT_EQ(e.GetHttpStatus(), 404);
    // The store gave no error code here, so nothing stands between the two colons where "SlowDown"
    // appeared above.
    EXPECT_STREQ(e.what(), "Cannot read the result object zib://res/out/q.csv (HeadObject, HTTP 404): : gone");
  }
  // A failed HEAD is not repeated, and no range is requested after it.
  EXPECT_EQ(store.Requests(), std::vector<std::string>{"HEAD"});
}

TEST(ZibRetryJitter, StaysWithinTheAttemptsBound) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // The delay is random, so each bound is tried many times; zero is a permitted delay.
    for (int i = 0; i < 200; ++i) {
      const int delay = ZibInputStream::JitteredRetryDelay(attempt);
      ASSERT_GE(delay, 0);
      ASSERT_LE(delay, attempt * 1000);
    }
  }
}

}  // namespace
}  // namespace ombrel::testing
