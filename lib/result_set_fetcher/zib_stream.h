#pragma once
// A read-only stream buffer over one result object in the Zib object store.
// The object is read block by block with ranged GetObject requests into one
// buffer allocated for the object's lifetime; each block read gets three
// attempts (a jittered sleep and a fresh client between them), and a large
// block may be read as four ranges on four threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>

#include "connection_settings.h"
#include "zib_client.h"

namespace Nvx::Auth {
class NVXCredentialsProvider;
}

inline constexpr int ZIB_READ_ATTEMPTS = 3;
inline constexpr std::uint64_t ZIB_PARALLEL_THRESHOLD = 100000000;
inline constexpr std::uint64_t ZIB_PARALLEL_PARTS = 4;
inline constexpr std::uint64_t ZIB_MIN_BLOCK_BUFFER = 65536;
inline constexpr std::uint64_t ZIB_BUFFER_SLACK = 10;
inline constexpr int ZIB_RETRY_JITTER_STEP_MS = 1000;

// How the object-storage readers make their clients and wait between
// attempts. Tests install substitutes; an empty function restores the default.
using ZibClientMaker = std::function<std::unique_ptr<ZibClient>(
    const ConnectionSettings&, const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>&)>;
using ZibRetrySleeper = std::function<void(int milliseconds)>;
ZibClientMaker InstallZibClientMaker(ZibClientMaker maker);
ZibRetrySleeper InstallZibRetrySleeper(ZibRetrySleeper sleeper);
// A client from the installed maker, else a real one.
std::unique_ptr<ZibClient> MakeZibClient(const ConnectionSettings& settings,
                                         const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials);

class ZibInputStream : public std::streambuf {
 public:
  // Asks the object's size and reads its first block; throws what those throw.
  ZibInputStream(const ZibContext& context, const ConnectionSettings& settings,
                 const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials);
  ~ZibInputStream() override;
  ZibInputStream(const ZibInputStream&) = delete;
  ZibInputStream& operator=(const ZibInputStream&) = delete;

  // "<delivered> of <size> bytes fetched".
  std::string FetchProgress() const;
  bool IsFullyRead() const noexcept { return context_.fully_read; }
  const ZibContext& Context() const noexcept { return context_; }

  void AllocateBlockBufferForObject();
  void FetchNextBlockAndAdjustPointers();
  unsigned long FetchBlockWithRetry(unsigned long length, unsigned long quarter, bool use_threads);

  // Milliseconds to sleep after the failed attempt `attempt` (1 for the first).
  static int JitteredRetryDelay(int attempt);
  // Reads one range straight into `destination`; returns its verified size.
  static unsigned long FetchRangeIntoBuffer(ZibClient& client, const ZibContext& range, unsigned char* destination);
  // Throws HY000 unless the body and its Content-Length hold exactly the
  // bytes the range asks for.
  static unsigned long VerifiedBodySize(const Nvx::Zib::Model::GetObjectResult& result, std::streambuf& body,
                                        const ZibContext& range);

 protected:
  int underflow() override;

  virtual unsigned long FetchBlockData(unsigned long length, unsigned long quarter, bool use_threads);
  virtual std::unique_ptr<ZibClient> CreateZibClient();
  virtual void RecreateZibClient();
  virtual void SleepBeforeRetry(int attempt);
  virtual unsigned long FetchNextBlockWithSingleThread();
  virtual unsigned long FetchNextBlockWithMultipleThreads(unsigned long quarter);

 private:
  ZibContext context_;
  ConnectionSettings settings_;
  std::shared_ptr<Nvx::Auth::NVXCredentialsProvider> credentials_;
  std::unique_ptr<ZibClient> client_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::uint64_t pending_length_ = 0;  // the block FetchBlockData reads
};
