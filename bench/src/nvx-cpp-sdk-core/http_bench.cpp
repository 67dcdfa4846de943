// The SDK's libcurl client against bare libcurl on the same emulator, in the same run.
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/http/curl/CurlHttpClient.h>

#include "OmbrelLocal.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <streambuf>
#include <string>

namespace {

// Counts what it is given and keeps nothing, so neither side pays for storing the body.
class DiscardBuf : public std::streambuf {
 protected:
  // Reporting all n characters as taken keeps the stream in a good state; a smaller count would
  // set badbit on the writer.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  // No put area is ever set, so single-character writes arrive here. not_eof turns an eof argument
  // into another value, because returning eof would signal failure.
  int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
};

class DiscardStream : public std::iostream {
 public:
  DiscardStream() : std::iostream(&m_buf) {}

 private:
  DiscardBuf m_buf;
};

Nvx::IOStream* MakeDiscardStream() { return Nvx::New<DiscardStream>("bench"); }

// 256 * 1,048,576 = 268,435,456 bytes.
constexpr int64_t kLargeBody = 256LL << 20;

// Benchmark threads can arrive here together, so call_once lets one of them initialize HTTP and
// add the rules while the others wait. No caller gets the emulator before both paths have their
// rules.
OmbrelTest::OmbrelLocal& Emulator() {
  static std::once_flag once;
  std::call_once(once, [] {
    Nvx::Http::SetInitCleanupCurlFlag(true);
    Nvx::Http::InitHttp();
    auto& emu = OmbrelTest::OmbrelLocal::Shared();
    emu.AddRules(R"([{"path":"/small","bodySize":1024},{"path":"/large","bodySize":)" + std::to_string(kLargeBody) +
                 "}]");
  });
  return OmbrelTest::OmbrelLocal::Shared();
}

std::string Url(const char* path) { return Emulator().BaseUrl(false) + path; }

// All benchmark threads share this one client, whereas CurlGet gives each thread its own handle.
Nvx::Http::CurlHttpClient& SharedClient() {
  static Nvx::Http::CurlHttpClient client([] {
    Nvx::Client::ClientConfiguration config;
    config.requestTimeoutMs = 0;
    return config;
  }());
  return client;
}

void SdkGet(benchmark::State& state, const char* path) {
  // Url() must precede SharedClient(), because it reaches Emulator() and so runs InitHttp before
  // the client is constructed.
  const std::string url = Url(path);
  auto& client = SharedClient();
  for (auto _ : state) {
    auto request = Nvx::Http::CreateHttpRequest(url, Nvx::Http::HttpMethod::HTTP_GET, MakeDiscardStream);
    auto response = client.MakeRequest(request);
    if (response->HasClientError() || response->GetResponseCode() != Nvx::Http::HttpResponseCode::OK) {
      state.SkipWithError(response->GetClientErrorMessage().c_str());
      // SkipWithError does not leave a range-for loop by itself, so the break is required.
      break;
    }
  }
}

// libcurl aborts the transfer when the callback returns less than it was offered.
size_t Discard(char*, size_t size, size_t nmemb, void*) { return size * nmemb; }

void CurlGet(benchmark::State& state, const char* path) {
  const std::string url = Url(path);
  // Reusing one handle lets libcurl keep its connection between iterations; the deleter also runs
  // after an early break.
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  for (auto _ : state) {
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // Without this libcurl may use signals for timeouts, which does not suit a multi-threaded
    // process.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Discard);
    const CURLcode rc = curl_easy_perform(curl.get());
    if (rc != CURLE_OK) {
      state.SkipWithError(curl_easy_strerror(rc));
      break;
    }
  }
}

void BM_SdkGet1KB(benchmark::State& state) { SdkGet(state, "/small"); }
void BM_CurlGet1KB(benchmark::State& state) { CurlGet(state, "/small"); }
void BM_SdkBody256MB(benchmark::State& state) {
  SdkGet(state, "/large");
  state.SetBytesProcessed(state.iterations() * kLargeBody);
}
void BM_CurlBody256MB(benchmark::State& state) {
  CurlGet(state, "/large");
  state.SetBytesProcessed(state.iterations() * kLargeBody);
}

// Wall time is measured because a client thread spends much of a request waiting, which CPU time
// would leave out.
BENCHMARK(BM_CurlGet1KB)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_SdkGet1KB)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CurlBody256MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SdkBody256MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
