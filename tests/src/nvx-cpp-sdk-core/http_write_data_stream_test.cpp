// Request bodies streamed piece by piece to a connection that acknowledges each write.
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/utils/stream/HttpWriteDataStreamBuf.h>

#include <gtest/gtest.h>

#include <iterator>
#include <ostream>

// Test files are compiled several to a unit: this file's names stay its own.
namespace http_write_data_stream_test {

using namespace Nvx;
using Nvx::Utils::Stream::HttpWriteDataStreamBuf;

namespace {

// What one WriteData call delivered: the bytes of the piece and whether it closed the body.
struct Piece {
  std::string bytes;
  bool final;
};

// A stream that acknowledges every write at once with the configured code, and completes when
// the final piece arrives.
class FakeStream : public Http::RequestStream {
 public:
  void Activate() override { activated = true; }
  // The piece is read to its end before the acknowledgement, so the record does not depend on what
  // the caller does with it afterwards. Both callbacks run inside this call, the write's first and
  // then the stream's, so the code under test is re-entered before WriteData returns. Completion
  // reports 0 even when writeCode is set.
  void WriteData(const std::shared_ptr<IOStream>& piece, bool endOfBody, const CompletionCallback& done) override {
    pieces.push_back({std::string(std::istreambuf_iterator<char>(*piece), std::istreambuf_iterator<char>()), endOfBody});
    done(writeCode);
    if (endOfBody && onComplete) onComplete(0);
  }
  std::shared_ptr<Http::HttpResponse> GetResponse() const override { return nullptr; }
  std::vector<Piece> pieces;
  bool activated = false;
  int writeCode = 0;
  CompletionCallback onComplete;
};

// Hands out the same stream for each request, so a test can hold it before Initialize runs and
// inspect it after the buffer is gone.
class FakeConnection : public Http::Connection {
 public:
  std::shared_ptr<Http::RequestStream> NewRequestStream(const std::shared_ptr<Http::HttpRequest>&,
                                                        const Http::RequestStream::CompletionCallback& done) override {
    stream->onComplete = done;
    return stream;
  }
  void Close() override {}
  std::shared_ptr<FakeStream> stream = std::make_shared<FakeStream>();
};

class ConnectingClient : public Http::HttpClient {
 public:
  std::shared_ptr<Http::HttpResponse> MakeRequest(const std::shared_ptr<Http::HttpRequest>&,
                                                  Utils::RateLimits::RateLimiterInterface*,
                                                  Utils::RateLimits::RateLimiterInterface*) const override {
    return nullptr;
  }
  Crt::Optional<Client::NVXError<Client::CoreErrors>> AcquireConnection(const std::shared_ptr<Http::HttpRequest>&,
                                                                        const ConnectionCallback& callback) override {
    // The callback runs before this method returns, so no test has to wait for a connection. The
    // empty result means there was no error.
    callback(connection, 0);
    return {};
  }
  std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
};

// Leaves AcquireConnection alone, so the answer comes from the HttpClient base class.
class BaseClient : public Http::HttpClient {
 public:
  std::shared_ptr<Http::HttpResponse> MakeRequest(const std::shared_ptr<Http::HttpRequest>&,
                                                  Utils::RateLimits::RateLimiterInterface*,
                                                  Utils::RateLimits::RateLimiterInterface*) const override {
    return nullptr;
  }
};

// The address is never contacted, because the fakes take the place of the network.
std::shared_ptr<Http::HttpRequest> Request() {
  return Http::CreateHttpRequest(Http::URI("http://127.0.0.1:1/up"), Http::HttpMethod::HTTP_PUT,
                                 Utils::Stream::DefaultResponseStreamFactoryMethod);
}

TEST(HttpWriteDataStream, SendsFullBuffersThenTheRestAsTheFinalPiece) {
  auto client = std::make_shared<ConnectingClient>();
  auto stream = client->connection->stream;
  {
    // With room for 4 bytes, ten bytes go out as "0123" and "4567", while "89" waits for Close.
    // The inner scope makes the destructor run before the final count, which shows that neither it
    // nor the second Close sends another piece.
    HttpWriteDataStreamBuf buffer(client, 4, 0);
    ASSERT_FALSE(buffer.Initialize(Request()));
    EXPECT_TRUE(stream->activated);
    std::ostream out(&buffer);
    out.write("0123456789", 10);
    ASSERT_EQ(stream->pieces.size(), 2u);
    buffer.Close();
    buffer.Close();
  }
  ASSERT_EQ(stream->pieces.size(), 3u);
  EXPECT_EQ(stream->pieces[0].bytes, "0123");
  EXPECT_EQ(stream->pieces[1].bytes, "4567");
  EXPECT_EQ(stream->pieces[2].bytes, "89");
  EXPECT_FALSE(stream->pieces[1].final);
  EXPECT_TRUE(stream->pieces[2].final);
}

TEST(HttpWriteDataStream, AFailedWriteRefusesLaterWritesButNotTheFinalPiece) {
  auto client = std::make_shared<ConnectingClient>();
  auto stream = client->connection->stream;
  HttpWriteDataStreamBuf buffer(client, 4, 0);
  ASSERT_FALSE(buffer.Initialize(Request()));
  std::ostream out(&buffer);
  // Set only after Initialize, so the connection is made normally and just the writes fail. Any
  // nonzero code would serve.
  stream->writeCode = 5;
  out.write("0123", 4);
  // Four bytes exactly fill the buffer, so the flush makes sure they are sent and the failure has
  // reached the stream.
  out.flush();
  EXPECT_TRUE(out.bad());
  buffer.Close();
  ASSERT_FALSE(stream->pieces.empty());
  // The end of the body is still sent after the failure, so the stream can complete.
  EXPECT_TRUE(stream->pieces.back().final);
}

TEST(HttpWriteDataStream, ClientsWithoutConnectionsRefuseAtOnce) {
  HttpWriteDataStreamBuf buffer(std::make_shared<BaseClient>(), 4, 0);
  auto error = buffer.Initialize(Request());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->GetExceptionName(), "NotImplemented");
  std::ostream out(&buffer);
  // Without a connection there is nowhere to send a full buffer, so the stream goes bad. Close
  // must still return, and seeking is refused with -1.
  out.write("0123456789", 10);
  EXPECT_TRUE(out.bad());
  buffer.Close();
  EXPECT_EQ(buffer.pubseekoff(0, std::ios_base::beg), std::streampos(std::streamoff(-1)));
}

}  // namespace

}  // namespace http_write_data_stream_test
