// The response pipe: a body handed from a receiving thread to a reading thread
// through a bounded buffer, with its end or failure, and a reader that leaves.

#include <nvx/core/utils/stream/ResponsePipe.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <istream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Nvx::Utils::Stream::EndResponsePipe;
using Nvx::Utils::Stream::ResponsePipeBuf;
using Nvx::Utils::Stream::ResponsePipeOf;
using Nvx::Utils::Stream::ResponsePipeStream;

// Byte i of a test body.
char BodyByte(std::size_t i) { return static_cast<char>('a' + (i * 7 + i / 4099) % 26); }

TEST(ResponsePipeTest, BodyCrossesThreadsWholeInOrderWithinTheBound) {
  constexpr std::size_t kCapacity = 64 * 1024;
  constexpr std::size_t kChunk = 16 * 1024;
  constexpr std::size_t kTotal = 8 * 1024 * 1024 + 123;
  ResponsePipeStream writer(kCapacity);
  auto pipe = writer.GetPipe();
  pipe->Attach();
  std::thread producer([&] {
    std::string chunk;
    for (std::size_t at = 0; at < kTotal; at += chunk.size()) {
      chunk.clear();
      for (std::size_t i = at; i < std::min(kTotal, at + kChunk); ++i) chunk += BodyByte(i);
      writer.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      ASSERT_TRUE(writer.good());
    }
    EndResponsePipe(writer, false, "");
  });
  std::istream reader(pipe.get());
  std::string line;
  std::size_t at = 0;
  bool same = true;
  char buffer[3001];
  while (reader.read(buffer, sizeof buffer) || reader.gcount() > 0) {
    for (std::streamsize i = 0; i < reader.gcount(); ++i) same = same && buffer[i] == BodyByte(at + i);
    at += static_cast<std::size_t>(reader.gcount());
  }
  producer.join();
  EXPECT_TRUE(same);
  EXPECT_EQ(at, kTotal);
  EXPECT_TRUE(reader.eof());
  EXPECT_FALSE(reader.bad());
  EXPECT_EQ(pipe->BytesWritten(), kTotal);
  // Below the capacity a write is taken whole; a reader holds one joined chunk.
  EXPECT_LE(pipe->PeakBytesHeld(), kCapacity + kChunk + 64 * 1024);
  EXPECT_EQ(pipe->BytesHeld(), 0u);
  // Chunks read through were kept for reuse, a few at most, and the body above came through them intact.
  EXPECT_GT(pipe->SpareChunks(), 0u);
  EXPECT_LE(pipe->SpareChunks(), 4u);
}

TEST(ResponsePipeTest, ReusedChunksCarryNoBytesOfTheirLastUse) {
  // One thread writes and reads in turn, so every chunk after the first few is a reused one: each
  // round's bytes differ in value and length from the last, and a reader must see exactly this round's.
  ResponsePipeStream stream(1 << 20);
  auto pipe = stream.GetPipe();
  pipe->Attach();
  std::istream reader(pipe.get());
  struct Round {
    std::size_t writes;
    std::size_t size;
  };
  const Round rounds[] = {{1, 64 * 1024}, {3, 20000}, {1, 5}, {40, 1000}, {2, 70000}, {1, 300 * 1024},
                          {1, 64 * 1024}, {7, 9000}, {1, 1}};
  std::size_t round_index = 0;
  for (int pass = 0; pass < 3; ++pass) {
    for (const Round& round : rounds) {
      SCOPED_TRACE(round_index);
      const char fill = static_cast<char>('A' + round_index++ % 26);
      std::string expected;
      for (std::size_t w = 0; w < round.writes; ++w) {
        const std::string piece(round.size, fill);
        stream.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        ASSERT_TRUE(stream.good());
        expected += piece;
      }
      std::string got(expected.size(), '\0');
      ASSERT_TRUE(reader.read(&got[0], static_cast<std::streamsize>(got.size())));
      ASSERT_EQ(got, expected);
      EXPECT_LE(pipe->SpareChunks(), 4u);
    }
  }
  EXPECT_GT(pipe->SpareChunks(), 0u);
  EndResponsePipe(stream, false, "");
  EXPECT_EQ(reader.get(), std::char_traits<char>::eof());
  // A reader that leaves gives the spares back too.
  pipe->CloseReading();
  EXPECT_EQ(pipe->SpareChunks(), 0u);
  EXPECT_EQ(pipe->BytesHeld(), 0u);
}

// The lines of `writes` joined, as std::getline reads them from a pipe that a transfer thread fills
// with exactly those writes: wherever a line end falls (alone in its write, first or last in one, at
// the size where the pipe stops joining small writes into one chunk), every line comes back whole.
std::vector<std::string> LinesThroughPipe(const std::vector<std::string>& writes, std::size_t capacity) {
  ResponsePipeStream writer(capacity);
  auto pipe = writer.GetPipe();
  pipe->Attach();
  std::thread producer([&] {
    for (const auto& w : writes) writer.write(w.data(), static_cast<std::streamsize>(w.size()));
    EndResponsePipe(writer, false, "");
  });
  std::istream reader(pipe.get());
  reader.exceptions(std::ios_base::badbit);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(reader, line)) lines.push_back(line);
  producer.join();
  return lines;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Empty when the lines are the same, else where they first differ (lines of 64 KB stay out of the message).
std::string LineDifference(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  const auto shown = [](const std::string& line) {
    return line.size() <= 80 ? line : line.substr(0, 40) + "..." + line.substr(line.size() - 40) + " (" +
                                          std::to_string(line.size()) + " bytes)";
  };
  for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    if (i >= got.size()) return "line " + std::to_string(i) + " missing: " + shown(want[i]);
    if (i >= want.size()) return "extra line " + std::to_string(i) + ": " + shown(got[i]);
    if (got[i] != want[i]) return "line " + std::to_string(i) + ": " + shown(got[i]) + " != " + shown(want[i]);
  }
  return "";
}

TEST(ResponsePipeTest, LineEndsSurviveEveryWriteBoundary) {
  constexpr std::size_t kJoin = 64 * 1024;  // where joined writes start a new chunk
  const std::string row = R"({"data":[{"varCharValue":"199999"}]})";
  // A row of `n` bytes, its line end excluded.
  const auto filler = [](std::size_t n) { return std::string(n, 'r'); };
  struct Case {
    const char* name;
    std::vector<std::string> writes;
  };
  const std::vector<Case> cases = {
      {"line end alone after the last row", {"{\"columnInfo\":[]}\n", row, "\n"}},
      {"line end alone, then the token", {"{\"columnInfo\":[]}\n", row, "\n", "tok-10000\n"}},
      {"line end alone, then the token in the same write", {row, "\n", "tok-1\n"}},
      {"line end first in a write", {row, "\ntok-1\n"}},
      {"line ends only", {"\n", "\n", row, "\n", "\n"}},
      {"rows then line end, joined chunk full at the line end", {filler(kJoin - 1), "\n", "tok-2\n"}},
      {"line end opens the next chunk", {filler(kJoin), "\n", "tok-2\n"}},
      {"line end one byte past the joined chunk", {filler(kJoin - 10), filler(10), "\n", row, "\n"}},
      {"line end straddling two joined chunks", {filler(kJoin - 3), "ab\n", "cd\n", "\n"}},
      {"write larger than a chunk, line end after it", {filler(3 * kJoin + 5), "\n", row}},
      {"many small writes across chunks", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> writes = c.writes;
    if (writes.empty()) {
      for (std::size_t i = 0; i < 3 * kJoin / row.size(); ++i) {
        writes.push_back(row);
        writes.push_back("\n");
      }
    }
    std::string whole;
    for (const auto& w : writes) whole += w;
    for (std::size_t capacity : {std::size_t{1}, std::size_t{256 * 1024}}) {
      SCOPED_TRACE(std::string(c.name) + ", capacity " + std::to_string(capacity));
      EXPECT_EQ(LineDifference(LinesThroughPipe(writes, capacity), LinesOf(whole)), "");
    }
  }
}

TEST(ResponsePipeTest, SmallBodySplitAtEveryPointReadsTheSameLines) {
  const std::string body = "{\"columnInfo\":[{\"Name\":\"i\"}]}\n{\"data\":[{\"varCharValue\":\"1\"}]}\n\n"
                           "{\"data\":[{}]}\ntok-3\n";
  const auto expected = LinesOf(body);
  ASSERT_EQ(expected.size(), 5u);
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    EXPECT_EQ(LineDifference(LinesThroughPipe({body.substr(0, cut), body.substr(cut)}, 8), expected), "");
  }
  // Every byte a write of its own.
  std::vector<std::string> bytes;
  for (char ch : body) bytes.emplace_back(1, ch);
  EXPECT_EQ(LineDifference(LinesThroughPipe(bytes, 4), expected), "");
}

TEST(ResponsePipeTest, UnattachedPipeKeepsAWholeBodyForItsOwnThread) {
  // An answer nobody streams (an error body) is written whole, then read by
  // the same thread, as an in-memory body would be.
  ResponsePipeStream stream(1024);
  const std::string body(100 * 1024, 'e');
  stream.write(body.data(), static_cast<std::streamsize>(body.size()));
  ASSERT_TRUE(stream.good());
  EXPECT_EQ(stream.tellp(), std::streampos(static_cast<std::streamoff>(body.size())));
  EndResponsePipe(stream, false, "");
  std::string read((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  EXPECT_EQ(read, body);
  EXPECT_TRUE(stream.GetPipe()->InputEnded());
}

TEST(ResponsePipeTest, FailureReachesTheReaderAfterTheBytesBeforeIt) {
  struct Case {
    const char* name;
    bool destroy_writer;  // the writer's stream goes away instead of reporting
  };
  for (const Case c : {Case{"reported", false}, Case{"writer gone", true}}) {
    SCOPED_TRACE(c.name);
    auto writer = std::make_unique<ResponsePipeStream>(16);
    auto pipe = writer->GetPipe();
    pipe->Attach();
    std::thread producer([&] {
      *writer << "row 1\nrow 2\npart";
      if (c.destroy_writer) {
        writer.reset();
      } else {
        EndResponsePipe(*writer, true, "curlCode: 18, Transferred a partial file");
        EndResponsePipe(*writer, false, "");  // only the first end counts
      }
    });
    std::istream reader(pipe.get());
    reader.exceptions(std::ios_base::badbit);
    std::string line;
    ASSERT_TRUE(std::getline(reader, line));
    EXPECT_EQ(line, "row 1");
    ASSERT_TRUE(std::getline(reader, line));
    EXPECT_EQ(line, "row 2");
    try {
      std::getline(reader, line);
      ADD_FAILURE() << "a cut body read as complete: " << line;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.destroy_writer ? "The response body ended before the transfer completed."
                                                        : "curlCode: 18, Transferred a partial file");
    }
    producer.join();
    // The failure stays: a later read meets it again.
    reader.clear();
    EXPECT_THROW(reader.get(), std::runtime_error);
  }
}

TEST(ResponsePipeTest, ReaderLeavingReleasesAWaitingWriter) {
  ResponsePipeStream writer(8);
  auto pipe = writer.GetPipe();
  pipe->Attach();
  std::thread producer([&] {
    // Writes are taken while less than the capacity is held; with the reader
    // gone quiet one of them waits for room until the reader leaves, then is refused.
    while (writer.good()) writer.write("0123456789", 10);
  });
  std::istream reader(pipe.get());
  char c = 0;
  reader.get(c);
  pipe->CloseReading();
  producer.join();
  EXPECT_TRUE(writer.bad());
  EXPECT_TRUE(pipe->ReadingClosed());
  EXPECT_EQ(pipe->BytesHeld(), 0u);
}

TEST(ResponsePipeTest, OnlyPipesAreFoundBehindStreams) {
  ResponsePipeStream pipe_stream(8);
  std::stringstream other;
  EXPECT_EQ(ResponsePipeOf(pipe_stream), pipe_stream.GetPipe());
  EXPECT_EQ(ResponsePipeOf(other), nullptr);
  EndResponsePipe(other, true, "ignored");
  EXPECT_TRUE(other.good());
}

}  // namespace
