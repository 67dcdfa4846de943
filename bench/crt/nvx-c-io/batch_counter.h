// Counts completed tasks of a batch so a benchmark thread can wait for the whole batch.
#pragma once

#include <condition_variable>
#include <mutex>

namespace {

constexpr int kBatch = 1000;

struct Counter {
    std::mutex lock;
    std::condition_variable cv;
    int done = 0;
    void Add() {
        std::lock_guard<std::mutex> guard(lock);
        if (++done == kBatch) {
            cv.notify_one();
        }
    }
    void WaitAll() {
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [this] { return done == kBatch; });
        done = 0;
    }
};

}  // namespace
