// The result-stream request and the byte source over the SDK's answer.
#include <gtest/gtest.h>

#include <nvx/core/utils/stream/ResponsePipe.h>

#include <sstream>
#include <thread>

#include "nvx_ombrel_api_client.h"

namespace {

using Nvx::OmbrelResultStream::Model::GetQueryResultStreamOutcome;
using Nvx::OmbrelResultStream::Model::GetQueryResultStreamResult;
using ombrel::ByteSourceStatus;

TEST(GetQueryResultStreamRequest, SendsARangeOnlyForAStartOffset) {
  // An empty id still counts as set, and no offset means no Range header.
  const auto whole = BuildGetQueryResultStreamRequest("", std::nullopt);
  EXPECT_TRUE(whole.QueryExecutionIdHasBeenSet());
  EXPECT_FALSE(whole.RangeHasBeenSet());
  // Offset 0 is not the same as no offset: it asks for a range that starts at the first byte and
  // has no upper end.
  const auto zero = BuildGetQueryResultStreamRequest("q", 0);
  EXPECT_EQ(zero.GetRange(), "bytes=0-");
  EXPECT_EQ(BuildGetQueryResultStreamRequest("q", 1048576).GetRange(), "bytes=1048576-");
}

TEST(GetQueryResultStreamOutcome, AFailureCarriesTheErrorAndNoBody) {
  // A connection failure has no exception name, so it is told apart by its own flag, while the
  // refused request below has a name and a status.
  Nvx::Ombrel::OmbrelError network(Nvx::Ombrel::OmbrelErrors::NETWORK_CONNECTION, "", "connection refused", true);
  const auto failed = TranslateGetQueryResultStreamSdkOutcome(GetQueryResultStreamOutcome(network));
  EXPECT_FALSE(failed.success);
  EXPECT_TRUE(failed.is_network_error);
  EXPECT_EQ(failed.error_message, "connection refused");
  EXPECT_EQ(failed.body, nullptr);
  // -1 means that the length is not known, which differs from an empty body of length 0.
  EXPECT_EQ(failed.content_length, -1);

  Nvx::Ombrel::OmbrelError refused(Nvx::Ombrel::OmbrelErrors::INVALID_REQUEST, "InvalidRequestException", "no", false);
  refused.SetResponseCode(Nvx::Http::HttpResponseCode::BAD_REQUEST);
  const auto bad = TranslateGetQueryResultStreamSdkOutcome(GetQueryResultStreamOutcome(refused));
  EXPECT_EQ(bad.http_status, 400);
  EXPECT_EQ(bad.error_name, "InvalidRequestException");
  EXPECT_FALSE(bad.is_network_error);
}

TEST(SdkResponseByteSource, ReadsTheBodyAndKeepsItsEnd) {
  GetQueryResultStreamResult result;
  result.SetHttpStatus(200);
  result.SetContentType("application/vnd.apache.arrow.stream");
  result.SetBody(std::make_shared<std::istringstream>("0123456789"));
  const auto out = TranslateGetQueryResultStreamSdkOutcome(GetQueryResultStreamOutcome(std::move(result)));
  ASSERT_TRUE(out.success);
  EXPECT_EQ(out.http_status, 200);
  EXPECT_TRUE(out.accept_ranges.empty());
  EXPECT_EQ(out.content_length, -1);
  ASSERT_NE(out.body, nullptr);
  // As large as the biggest read below, since a read may fill as many bytes as it is asked for.
  char buffer[16] = {};
  auto r = out.body->Read(4, buffer);
  EXPECT_EQ(r.status, ByteSourceStatus::kOk);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  r = out.body->Read(16, buffer);
  // Four of the ten bytes are gone, so a request for 16 gives the remaining 6. A short read is not
  // an error.
  EXPECT_EQ(r.bytes_read, 6);
  // The end is kOk with no bytes, and it stays that way when asked again.
  for (int i = 0; i < 2; ++i) {
    r = out.body->Read(16, buffer);
    EXPECT_EQ(r.status, ByteSourceStatus::kOk);
    EXPECT_EQ(r.bytes_read, 0);
  }
  EXPECT_EQ(out.body->Read(0, buffer).status, ByteSourceStatus::kOk);
  out.body->Close();
  EXPECT_TRUE(out.body->IsClosed());
  // Once closed, even a read of 0 bytes is refused, although it was accepted just before the
  // close.
  for (std::int64_t n : {0, 4}) {
    r = out.body->Read(n, buffer);
    EXPECT_EQ(r.status, ByteSourceStatus::kClosed);
    EXPECT_EQ(r.message, "stream is closed");
  }
}

// A transfer that breaks part-way: the bytes that came are delivered, then the
// failure, every time it is asked again.
TEST(SdkResponseByteSource, ATransferEndedShortIsAReadFailure) {
  auto stream = std::make_shared<Nvx::Utils::Stream::ResponsePipeStream>(64);
  auto pipe = stream->GetPipe();
  pipe->Attach();
  GetQueryResultStreamResult result;
  result.SetPipe(pipe);
  // std::istream does not own the buffer it reads from. The local pipe pointer keeps that buffer
  // alive until the outcome is gone.
  result.SetBody(std::make_shared<std::istream>(pipe.get()));
  const auto out = TranslateGetQueryResultStreamSdkOutcome(GetQueryResultStreamOutcome(std::move(result)));
  // Writing happens on a second thread while this one reads. The thread holds its own share of the
  // stream.
  std::thread writer([stream] {
    stream->write("abcdefgh", 8);
    stream->flush();
    // Ends the transfer as failed after the eight bytes were flushed, so they can still be read
    // ahead of the failure.
    Nvx::Utils::Stream::EndResponsePipe(*stream, true, "connection reset");
  });
  std::string got;
  char buffer[4];
  ombrel::ByteSourceReadResult r;
  // Zero bytes with kOk would be a normal end and would also leave the loop, so the status is
  // checked afterwards to tell the two apart.
  while ((r = out.body->Read(4, buffer)).status == ByteSourceStatus::kOk && r.bytes_read > 0) {
    got.append(buffer, static_cast<std::size_t>(r.bytes_read));
  }
  writer.join();
  EXPECT_EQ(got, "abcdefgh");
  EXPECT_EQ(r.status, ByteSourceStatus::kIoError);
  // The caller gets a fixed text, not the "connection reset" given by the writer.
  EXPECT_EQ(r.message, "SDK response stream read failed");
  EXPECT_EQ(out.body->Read(4, buffer).status, ByteSourceStatus::kIoError);
}

TEST(SdkResponseByteSource, ACancelledWaitEndsTheRead) {
  auto stream = std::make_shared<Nvx::Utils::Stream::ResponsePipeStream>(64);
  auto pipe = stream->GetPipe();
  pipe->Attach();
  GetQueryResultStreamResult result;
  result.SetPipe(pipe);
  result.SetBody(std::make_shared<std::istream>(pipe.get()));
  const auto out = TranslateGetQueryResultStreamSdkOutcome(GetQueryResultStreamOutcome(std::move(result)));
  // Nothing is written to this pipe and it is never ended, so the interrupt is what stops the
  // wait. The cancelled read gives kIoError, the same status as a broken transfer.
  out.body->SetReadInterrupt([] { return true; });
  char buffer[4];
  EXPECT_EQ(out.body->Read(4, buffer).status, ByteSourceStatus::kIoError);
}

}  // namespace
