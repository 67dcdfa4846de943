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
