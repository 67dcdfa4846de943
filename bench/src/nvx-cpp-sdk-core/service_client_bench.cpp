// One small JSON call through the whole service-client pipeline against libcurl sending the same
// bytes, both to one keep-alive HTTP/1.1 peer inside this process, in the same run.
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/auth/signer/NVXAuthV4Signer.h>
#include <nvx/core/auth/signer/NVXNullSigner.h>
#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXErrorMarshaller.h>
#include <nvx/core/client/NVXJsonClient.h>
#include <nvx/core/client/RetryStrategy.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/utils/crypto/Factories.h>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Answers every request on every connection with a fixed small JSON body, keeping connections open.
class TinyHttpPeer {
 public:
  // The port in the zeroed address is 0, so the kernel picks a free one, and getsockname reads it
  // back for Port(). The socket is already listening when the accept thread starts, so a client
  // that connects early waits in the backlog.
  TinyHttpPeer() {
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(m_listener, 16);
    socklen_t length = sizeof(address);
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // The detached thread keeps using this object and is never joined, so the peer must live as
    // long as the process; Peer() holds it in a static.
    std::thread([this] { AcceptLoop(); }).detach();
  }
  int Port() const { return m_port; }

 private:
  // Each connection gets its own thread, so an idle keep-alive connection does not hold up others.
  // The first failed accept ends the loop for good.
  void AcceptLoop() {
    while (true) {
      const int connection = accept(m_listener, nullptr, nullptr);
      if (connection < 0) return;
      int one = 1;
      // Without TCP_NODELAY, Nagle's algorithm could hold back the small answer and add delay that
      // belongs to neither client.
      setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      std::thread([connection] { Serve(connection); }).detach();
    }
  }
  // Reads a full head, then the body its length header announces, then answers. Bytes past the
  // current request stay in buffer for the next round. The function owns the descriptor and closes
  // it on every return.
  static void Serve(int connection) {
    // Content-Length must match the body, here the 8 characters of {"ok":1}; on a connection that
    // stays open it is how the client knows where the answer ends.
    static const std::string kAnswer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/x-nvz-json-1.1\r\nContent-Length: 8\r\n\r\n{\"ok\":1}";
    std::string buffer;
    char chunk[16384];
    while (true) {
      std::size_t headEnd;
      // The buffer is searched before reading, since it may already hold the next head; reading
      // first could block with a complete request at hand.
      while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = read(connection, chunk, sizeof(chunk));
        if (got <= 0) {
          close(connection);
          return;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
      }
      std::size_t bodyLength = 0;
      std::string head = buffer.substr(0, headEnd);
      // Header names are case-insensitive, so the head is lowercased before the search.
      for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (const auto at = head.find("content-length:"); at != std::string::npos) {
        // 15 is the length of "content-length:", and stoul skips the space after it. With no such
        // header bodyLength stays 0.
        bodyLength = std::stoul(head.substr(at + 15));
      }
      // The 4 covers the blank-line marker. With headEnd 150 and a 197-byte body, the request
      // takes up 351 bytes.
      const std::size_t total = headEnd + 4 + bodyLength;
      while (buffer.size() < total) {
        const ssize_t got = read(connection, chunk, sizeof(chunk));
        if (got <= 0) {
          close(connection);
          return;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
      }
      buffer.erase(0, total);
      if (write(connection, kAnswer.data(), kAnswer.size()) < 0) {
        close(connection);
        return;
      }
    }
  }

  int m_listener = -1;
  int m_port = 0;
};

// The initializers finish before the peer is constructed, so whoever obtains the port through
// Url() also finds the SDK's HTTP, error mapping and crypto set up.
TinyHttpPeer& Peer() {
  static std::once_flag once;
  std::call_once(once, [] {
    Nvx::Http::SetInitCleanupCurlFlag(true);
    Nvx::Http::InitHttp();
    Nvx::Client::CoreErrorsMapper::InitCoreErrorsMapper();
    Nvx::Utils::Crypto::InitCrypto();
  });
  static TinyHttpPeer peer;
  return peer;
}

std::string Url() { return "http://127.0.0.1:" + std::to_string(Peer().Port()) + "/"; }

const std::string& Payload() {
  // 21 characters before the filler, 174 of filler and 2 after it make 197 bytes.
  static const std::string payload = "{\"QueryExecutionId\":\"" + std::string(174, 'q') + "\"}";
  return payload;
}

class PostRequest : public Nvx::NorvexWebServiceRequest {
 public:
  // Each call returns a new stream positioned at the start, so one PostRequest can be sent again
  // in every iteration.
  std::shared_ptr<Nvx::IOStream> GetBody() const override {
    return std::make_shared<std::stringstream>(Payload());
  }
  Nvx::Http::HeaderValueCollection GetHeaders() const override {
    // These must stay equal to the headers set in BM_CurlPost200B, or the two sides no longer send
    // comparable requests.
    return {{"content-type", "application/x-nvz-json-1.1"}, {"x-nvz-target", "NorvexOmbrel.GetQueryExecution"}};
  }
  const char* GetServiceRequestName() const override { return "GetQueryExecution"; }
};

void SdkPost(benchmark::State& state, const std::shared_ptr<Nvx::Client::NVXAuthSigner>& signer, const char* name) {
  // Comes first because Url() triggers the one-time initialization in Peer(), which the client
  // below relies on.
  const Nvx::Http::URI uri(Url());
  Nvx::Client::ClientConfiguration config;
  config.region = "us-east-1";
  config.retryStrategy = std::make_shared<Nvx::Client::StandardRetryStrategy>();
  config.requestTimeoutMs = 0;
  Nvx::Client::NVXJsonClient client(config, signer, std::make_shared<Nvx::Client::JsonErrorMarshaller>());
  PostRequest request;
  for (auto _ : state) {
    auto outcome = client.MakeRequest(uri, request, Nvx::Http::HttpMethod::HTTP_POST, name);
    if (!outcome.IsSuccess()) {
      state.SkipWithError(outcome.GetError().GetMessage().c_str());
      break;
    }
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Payload().size()));
}

// Drops the received data but reports it all as consumed, since a smaller count makes libcurl fail
// the transfer.
size_t Discard(char*, size_t size, size_t count, void* sink) {
  static_cast<std::string*>(sink)->clear();
  return size * count;
}

void BM_CurlPost200B(benchmark::State& state) {
  const std::string url = Url();
  CURL* handle = curl_easy_init();
  std::string sink;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "content-type: application/x-nvz-json-1.1");
  headers = curl_slist_append(headers, "x-nvz-target: NorvexOmbrel.GetQueryExecution");
  // A name with nothing after the colon tells libcurl to omit that header. The peer never sends a
  // 100 Continue, so a client waiting for one would stall.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps this pointer without copying the data; the static string behind Payload() stays
  // valid for all transfers.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, Payload().c_str());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(Payload().size()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  for (auto _ : state) {
    if (curl_easy_perform(handle) != CURLE_OK) {
      state.SkipWithError("curl_easy_perform failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Payload().size()));
  // The list must outlive the last transfer, so it is freed after the loop, which a failed request
  // also leaves through break.
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
}

// Differs from the V4 variant in signer and name alone, so the gap between the two approximates
// the cost of signing.
void BM_SdkJsonPost200B_NullSigner(benchmark::State& state) {
  SdkPost(state, std::make_shared<Nvx::Client::NVXNullSigner>(), "NullSigner");
}

void BM_SdkJsonPost200B_V4Signer(benchmark::State& state) {
  auto credentials = std::make_shared<Nvx::Auth::SimpleNVXCredentialsProvider>(
      Nvx::Auth::NVXCredentials("NVXBENCHAKID", "bench-secret"));
  SdkPost(state, std::make_shared<Nvx::Client::NVXAuthV4Signer>(credentials, "ombrel", "us-east-1"), "SignatureV4");
}

}  // namespace

BENCHMARK(BM_CurlPost200B)->UseRealTime();
BENCHMARK(BM_SdkJsonPost200B_NullSigner)->UseRealTime();
BENCHMARK(BM_SdkJsonPost200B_V4Signer)->UseRealTime();

BENCHMARK_MAIN();
