// Target: the client's ranged GetObject into a PreallocatedStreamBuf at 0.9x or better of libcurl
// reading the same bytes into one buffer.
#include <nvx/core/Nvx.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/utils/stream/SimpleStreamBuf.h>
#include <nvx/zib/ZibClient.h>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "OmbrelLocal.h"

namespace {

// Downloads one 64 MiB object from a local emulator, once through the SDK client and once through
// a bare libcurl handle. A static Fixture starts the SDK and emulator, uploads the object, and
// owns both the client and the buffer that the two benchmarks fill. The SDK path hands the client
// a stream over that buffer, while the libcurl path fetches a presigned URL and copies through a
// callback. Both treat an unexpected length as a failure.
constexpr std::size_t kObjectSize = 64u << 20;
const char kAccessKey[] = "NVXTBENCHOBJECTS";
const char kSecretKey[] = "YmYlS0pfq8PegtF0NMlugN";

struct Fixture {
  // Order matters: the key file must be complete before the emulator receives its path, and the
  // emulator must be running before the upload and before its URL goes into the client
  // configuration.
  Fixture() {
    Nvx::InitAPI(options);
    // mkdtemp overwrites the X characters in place, so this has to be a writable array.
    char folder[] = "/tmp/zib-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp");
    keys = std::string(folder) + "/keys.json";
    const int fd = open(keys.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string text =
        std::string(R"({"accessKeyId":")") + kAccessKey + R"(","secretAccessKey":")" + kSecretKey + R"("})";
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("keys");
    }
    close(fd);
    emulator = std::make_unique<OmbrelTest::OmbrelLocal>(std::vector<std::string>{"--keys", keys});
    std::string object(kObjectSize, '\0');
    // Keeps the low byte of i * 31: index 9 gives 279, stored as 23. The pattern repeats every 256
    // bytes.
    for (std::size_t i = 0; i < object.size(); ++i) object[i] = static_cast<char>(i * 31);
    emulator->PutObject("bench", "result.csv", object);
    Nvx::Client::ClientConfiguration base;
    base.region = "us-east-1";
    base.endpointOverride = emulator->BaseUrl(false);
    base.scheme = Nvx::Http::Scheme::HTTP;
    client = std::make_unique<Nvx::Zib::ZibClient>(
        std::make_shared<Nvx::Auth::SimpleNVXCredentialsProvider>(Nvx::Auth::NVXCredentials(kAccessKey, kSecretKey)),
        Nvx::Zib::ZibClientConfiguration(base, Nvx::Client::NVXAuthV4Signer::PayloadSigningPolicy::Never, true));
    // resize also zero-fills, so the memory is touched before any timing starts.
    buffer.resize(kObjectSize);
  }
  // Members are destroyed after this body, which would be after ShutdownAPI, so the client and
  // emulator are reset explicitly first. The key file goes before its folder because rmdir needs
  // an empty directory.
  ~Fixture() {
    client.reset();
    emulator.reset();
    unlink(keys.c_str());
    rmdir(keys.substr(0, keys.rfind('/')).c_str());
    Nvx::ShutdownAPI(options);
  }
  Nvx::SDKOptions options;
  std::string keys;
  std::unique_ptr<OmbrelTest::OmbrelLocal> emulator;
  std::unique_ptr<Nvx::Zib::ZibClient> client;
  std::vector<unsigned char> buffer;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// Range ends are inclusive, so 67,108,864 bytes are requested as 0-67108863.
const std::string kRange = "bytes=0-" + std::to_string(kObjectSize - 1);

void BM_GetObjectIntoPreallocatedBuffer(benchmark::State& state) {
  auto& f = Shared();
  for (auto _ : state) {
    // A new stream buffer for each pass starts writing at the beginning again. The factory
    // captures it by reference, so it must outlive the GetObject call.
    Nvx::Utils::Stream::PreallocatedStreamBuf target(f.buffer.data(), f.buffer.size());
    Nvx::Zib::Model::GetObjectRequest request;
    request.bucket = "bench";
    request.key = "result.csv";
    request.range = kRange;
    request.responseStreamFactory = [&target]() { return Nvx::New<Nvx::IOStream>("ZibObjectBench", &target); };
    auto outcome = f.client->GetObject(request);
    if (!outcome.IsSuccess() || outcome.GetResult().GetContentLength() != static_cast<int64_t>(kObjectSize)) {
      state.SkipWithError("GetObject failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kObjectSize));
}

// The cursor holds the buffer start and the count filled so far. Copying is capped at the space
// left: with 10,000 bytes free, a 16,384-byte chunk copies 10,000. The full chunk size is still
// returned so that libcurl continues.
size_t IntoBuffer(char* data, size_t size, size_t count, void* user) {
  auto* cursor = static_cast<std::pair<unsigned char*, std::size_t>*>(user);
  const std::size_t n = std::min(size * count, kObjectSize - cursor->second);
  std::memcpy(cursor->first + cursor->second, data, n);
  cursor->second += n;
  return size * count;
}

void BM_CurlIntoOneBuffer(benchmark::State& state) {
  auto& f = Shared();
  // The signature travels in the URL, so plain libcurl needs no authorization code, and signing
  // stays outside the loop.
  const std::string url = f.client->GeneratePresignedUrl("bench", "result.csv", Nvx::Http::HttpMethod::HTTP_GET, 3600);
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  for (auto _ : state) {
    std::pair<unsigned char*, std::size_t> cursor{f.buffer.data(), 0};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
    // libcurl copies this string, so the temporary may end with the statement. Unlike kRange, the
    // option takes the range without "bytes=".
    curl_easy_setopt(curl.get(), CURLOPT_RANGE, ("0-" + std::to_string(kObjectSize - 1)).c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, IntoBuffer);
    // Set on every pass because the cursor is a new local each time.
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &cursor);
    if (curl_easy_perform(curl.get()) != CURLE_OK || cursor.second != kObjectSize) {
      state.SkipWithError("libcurl failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kObjectSize));
}

BENCHMARK(BM_GetObjectIntoPreallocatedBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlIntoOneBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
