#pragma once

#include <memory>
#include <utility>

#include "arrow/result.h"

namespace arrow {

// A result that may arrive later. The operations here complete at once, so
// this future is always finished when it is handed out.
template <typename T>
class Future {
 public:
  Future() : result_(std::make_shared<Result<T>>(Status::UnknownError("Future not finished"))) {}
  static Future MakeFinished(Result<T> result) {
    Future future;
    *future.result_ = std::move(result);
    future.finished_ = true;
    return future;
  }
  bool is_finished() const { return finished_; }
  const Result<T>& result() const& { return *result_; }
  Status status() const { return result_->status(); }
  void Wait() const {}

 private:
  std::shared_ptr<Result<T>> result_;
  bool finished_ = false;
};

}  // namespace arrow
