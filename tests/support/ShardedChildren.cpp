// A sharded test executable runs with GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX in
// its environment. GoogleTest has picked this shard's tests by the time global
// environments are set up, so the variables are dropped then: a test that runs
// one of its own disabled tests in a child process must get the whole filter,
// not a shard of it.

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class ShardedChildren : public ::testing::Environment {
 public:
  void SetUp() override {
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
  }
};

[[maybe_unused]] ::testing::Environment* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new ShardedChildren);

}  // namespace
