// A warm default chain (its environment provider remembered) handing out credentials, against the
// least such a call can cost: copying one credentials record under a shared read lock.

#include <nvx/core/Nvx.h>
#include <nvx/core/auth/NVXCredentialsProviderChain.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <shared_mutex>

namespace {

// Compares fetching credentials from a provider chain with copying a record under a lock. The
// first thread to enter WarmChain sets the environment, initializes the SDK, builds the chain and
// makes one fetch, all in a static initializer; other threads wait there and then share that
// chain. Both benchmarks run with one and with eight threads, which shows how each behaves when
// readers contend for shared state.
Nvx::Auth::DefaultNVXCredentialsProviderChain& WarmChain() {
  static Nvx::Auth::DefaultNVXCredentialsProviderChain* chain = [] {
    // setenv must not race with getenv in another thread, so it runs in the one-time initializer,
    // ahead of InitAPI and the first fetch.
    setenv("NVX_ACCESS_KEY_ID", "AKIDBENCHMARK", 1);
    setenv("NVX_SECRET_ACCESS_KEY", "benchmark-secret-key-of-forty-characters", 1);
    setenv("NVX_SESSION_TOKEN", "benchmark-session-token", 1);
    setenv("NVX_CX9_METADATA_DISABLED", "true", 1);
    static Nvx::SDKOptions options;
    Nvx::InitAPI(options);
    auto* made = new Nvx::Auth::DefaultNVXCredentialsProviderChain();
    made->GetNVXCredentials();
    return made;
  }();
  return *chain;
}

void BM_DefaultChainWarm(benchmark::State& state) {
  auto& chain = WarmChain();
  for (auto _ : state) {
    Nvx::Auth::NVXCredentials credentials = chain.GetNVXCredentials();
    benchmark::DoNotOptimize(credentials);
  }
}
BENCHMARK(BM_DefaultChainWarm)->Threads(1)->Threads(8)->UseRealTime();

void BM_BaselineSharedMutexCopy(benchmark::State& state) {
  static std::shared_mutex mutex;
  static const Nvx::Auth::NVXCredentials held("AKIDBENCHMARK", "benchmark-secret-key-of-forty-characters",
                                              "benchmark-session-token", Nvx::Auth::NVXCredentials::NeverExpires());
  for (auto _ : state) {
    std::shared_lock<std::shared_mutex> lock(mutex);
    Nvx::Auth::NVXCredentials credentials = held;
    benchmark::DoNotOptimize(credentials);
  }
}
BENCHMARK(BM_BaselineSharedMutexCopy)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
