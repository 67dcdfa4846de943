// SDK requests turned into the runtime's own request, as the runtime signer reads them.
#include <nvx/core/Nvx.h>
#include <nvx/core/http/standard/StandardHttpRequest.h>

#include <gtest/gtest.h>

#if defined(NVX_CRT_HAS_IO)
#include <nvx/crt/http/HttpConnection.h>

#include <sstream>

namespace {

// A cursor is a pointer with a length and no terminator, so the length has to be passed.
std::string Text(const Nvx::Crt::ByteCursor& cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

std::string BodyOf(Nvx::Crt::Http::HttpRequest& request) {
  auto body = request.GetBody();
  // The marker keeps a request without a body apart from one whose body is empty, which returns
  // "".
  if (!body) return "<none>";
  std::string text;
  uint8_t storage[64];
  for (;;) {
    // A new buffer over the same storage starts at length 0 on each round. Without that, 64 bytes
    // would fill it and leave no room for the next read.
    Nvx::Crt::ByteBuf buffer = Nvx::Crt::ByteBufFromEmptyArray(storage, sizeof storage);
    if (!body->Read(buffer) || buffer.len == 0) break;
    text.append(reinterpret_cast<const char*>(buffer.buffer), buffer.len);
  }
  return text;
}

class CrtHttpRequest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Nvx::InitAPI(Options()); }
  static void TearDownTestSuite() { Nvx::ShutdownAPI(Options()); }
  static Nvx::SDKOptions& Options() {
    // A static local, so InitAPI and ShutdownAPI receive the same options object.
    static Nvx::SDKOptions o;
    return o;
  }
};

TEST_F(CrtHttpRequest, MethodEncodedPathWithTheStoredQueryHeadersInOrderAndTheBody) {
  Nvx::Http::URI uri("https://h/a b/c?x=1&y=%2F");
  Nvx::Http::Standard::StandardHttpRequest request(uri, Nvx::Http::HttpMethod::HTTP_POST);
  request.SetHeaderValue("X-B", "2");
  request.SetHeaderValue("a", "1");
  request.AddContentBody(std::make_shared<std::stringstream>("abc"));
  // A copy taken before the conversion, compared afterwards to show that the headers did not
  // change.
  const auto before = request.GetHeaders();
  auto converted = request.ToCrtHttpRequest();
  ASSERT_TRUE(converted);
  EXPECT_EQ(Text(*converted->GetMethod()), "POST");
  // The space in the path becomes %20, while the query passes unchanged: %2F is neither decoded
  // nor encoded twice.
  EXPECT_EQ(Text(*converted->GetPath()), "/a%20b/c?x=1&y=%2F");
  std::vector<std::string> names;
  for (std::size_t i = 0; i < converted->GetHeaderCount(); ++i) names.push_back(Text(converted->GetHeader(i)->name));
  // Names come out in lower case and sorted, not in the order they were set. The test did not set
  // host itself.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "host", "x-b"}));
  EXPECT_EQ(Text(converted->GetHeader(0)->value), "1");
  EXPECT_EQ(BodyOf(*converted), "abc");
  EXPECT_EQ(request.GetHeaders(), before) << "the SDK request is only read";

  Nvx::Http::Standard::StandardHttpRequest bare(Nvx::Http::URI("https://h/"), Nvx::Http::HttpMethod::HTTP_GET);
  auto empty = bare.ToCrtHttpRequest();
  ASSERT_TRUE(empty);
  // A request without content still converts to one with a body stream, which reads as empty.
  ASSERT_TRUE(empty->GetBody());
  EXPECT_EQ(BodyOf(*empty), "");
  EXPECT_EQ(Text(*empty->GetMethod()), "GET");
  EXPECT_EQ(Text(*empty->GetPath()), "/");
}

}  // namespace
#endif
