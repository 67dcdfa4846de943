#pragma once
// An in-process object store behind the object-storage readers' client seam:
// one object whose bytes are computed from their offset, a record of every
// request, and scripted answers for the next reads.

#include <nvx/core/utils/memory/NvxMemory.h>
#include <nvx/core/utils/stream/ResponseStream.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "result_set_fetcher/zib_stream.h"
#include "zib_client.h"

namespace ombrel::testing {

struct FakeZibStore {
  // What one GetObject does instead of answering with the range.
  struct Fault {
    int status = 503;
    bool retryable = true;
    std::string name = "SlowDown";
    std::int32_t kind = 100;
    // > 0: answer 206 with this many bytes and a Content-Length of `declared`.
    std::int64_t short_body = 0;
    std::int64_t declared = 0;
  };

  std::uint64_t size = 0;
  // The object's bytes; by default a letter cycle.
  std::string content;
  bool head_fails = false;
  Fault head_fault{404, false, "", 16};

  std::mutex mutex;
  std::vector<std::string> requests;  // "HEAD" or "GET bytes=a-b", in order
  std::deque<Fault> faults;           // taken by the next GETs, in order
  int clients_made = 0;

  char ByteAt(std::uint64_t offset) const {
    return content.empty() ? static_cast<char>('a' + offset % 26) : content[offset];
  }
  // The n bytes from offset on, as ByteAt gives them, copied in blocks: the tests read objects of up to
  // 150 MB, and a call per byte (test files are built unoptimised, and instrumented under the
  // sanitizers) took most of their time.
  void CopyBytes(std::uint64_t offset, char* out, std::size_t n) const {
    if (!content.empty()) {
      if (offset <= content.size() && n <= content.size() - offset) {
        std::memcpy(out, content.data() + offset, n);
      } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = ByteAt(offset + i);
      }
      return;
    }
    constexpr std::size_t kBlock = 1 << 20;
    static const std::string cycle = [] {
      std::string letters(kBlock + 26, '\0');
      for (std::size_t i = 0; i < letters.size(); ++i) letters[i] = static_cast<char>('a' + i % 26);
      return letters;
    }();
    while (n > 0) {
      const std::size_t piece = std::min(n, kBlock);
      std::memcpy(out, cycle.data() + offset % 26, piece);
      out += piece;
      offset += piece;
      n -= piece;
    }
  }
  void SetContent(std::string text) {
    content = std::move(text);
    size = content.size();
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
  }
};

class FakeZibClient : public ZibClient {
 public:
  FakeZibClient(const ConnectionSettings& settings, FakeZibStore& store) : ZibClient(settings, std::unique_ptr<Nvx::Zib::ZibClient>()), store_(store) {}

  ZibGetObjectOutcome FetchZibResultBlock(const ZibContext& context, const ZibResponseStreamFactory& factory) override {
    const std::uint64_t first = context.range_start;
    const std::uint64_t last = context.range_start + context.range_span;
    std::optional<FakeZibStore::Fault> fault;
    {
      std::lock_guard<std::mutex> lock(store_.mutex);
      store_.requests.push_back("GET bytes=" + std::to_string(first) + "-" + std::to_string(last));
      if (!store_.faults.empty()) {
        fault = store_.faults.front();
        store_.faults.pop_front();
      }
    }
    if (fault && fault->short_body == 0) {
      throw ZibObjectReadError(context, "GetObject", fault->name + ": injected", fault->status, fault->kind,
                               fault->retryable);
    }
    Nvx::IOStream* body = factory();
    std::int64_t count = 0;
    if (fault) {
      count = fault->short_body;
    } else if (first < store_.size) {
      count = static_cast<std::int64_t>(std::min<std::uint64_t>(last, store_.size - 1) - first + 1);
    }
    std::string chunk;
    for (std::int64_t done = 0; done < count;) {
      const std::int64_t n = std::min<std::int64_t>(count - done, 1 << 20);
      chunk.resize(static_cast<std::size_t>(n));
      store_.CopyBytes(first + done, chunk.data(), static_cast<std::size_t>(n));
      body->write(chunk.data(), n);
      done += n;
    }
    const std::int64_t declared = fault ? fault->declared : count;
    Nvx::Http::HeaderValueCollection headers{{"content-length", std::to_string(declared)}};
    return Nvx::Zib::Model::GetObjectResult(Nvx::Utils::Stream::ResponseStream(body), headers,
                                            Nvx::Http::HttpResponseCode::PARTIAL_CONTENT);
  }

  std::int64_t FetchZibFileLength(const ZibContext& context) override {
    {
      std::lock_guard<std::mutex> lock(store_.mutex);
      store_.requests.push_back("HEAD");
    }
    if (store_.head_fails) {
      const auto& f = store_.head_fault;
      throw ZibObjectReadError(context, "HeadObject", f.name + ": gone", f.status, f.kind, f.retryable);
    }
    return static_cast<std::int64_t>(store_.size);
  }

 private:
  FakeZibStore& store_;
};

// Installs the store behind the client seam and a sleeper that records
// instead of sleeping, for the life of the object.
class FakeZibStoreInstall {
 public:
  explicit FakeZibStoreInstall(FakeZibStore& store) {
    previous_maker_ = InstallZibClientMaker(
        [&store](const ConnectionSettings& settings, const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>&) {
          {
            std::lock_guard<std::mutex> lock(store.mutex);
            ++store.clients_made;
          }
          return std::make_unique<FakeZibClient>(settings, store);
        });
    previous_sleeper_ = InstallZibRetrySleeper([this](int ms) {
      std::lock_guard<std::mutex> lock(mutex_);
      sleeps_.push_back(ms);
    });
  }
  ~FakeZibStoreInstall() {
    InstallZibClientMaker(previous_maker_);
    InstallZibRetrySleeper(previous_sleeper_);
  }
  std::vector<int> Sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }

 private:
  ZibClientMaker previous_maker_;
  ZibRetrySleeper previous_sleeper_;
  std::mutex mutex_;
  std::vector<int> sleeps_;
};

}  // namespace ombrel::testing
