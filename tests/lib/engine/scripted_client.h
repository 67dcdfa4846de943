#pragma once
// The common part of the recording service-client fakes: each call is
// recorded (target and JSON body) and answered with the next scripted reply
// of its queue, or a fallback once the queue has run out.

#include <nvx/core/utils/Outcome.h>
#include <nvx/core/utils/json/JsonSerializer.h>

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::testing {

// A scripted answer: the body when `error` is empty, else the failure.
template <typename Error>
struct ScriptedAnswer {
  std::string json;
  std::optional<Error> error;
};

template <typename Error>
class ScriptedCalls {
 public:
  struct Request {
    std::string target;
    std::string body;
  };

  // The requests whose target is `service_prefix` + `operation` (all when the operation is empty).
  std::vector<Request> Requests(const std::string& service_prefix, const std::string& operation) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Request> out;
    for (const Request& r : requests_) {
      if (operation.empty() || r.target == service_prefix + operation) out.push_back(r);
    }
    return out;
  }

  template <typename Result, typename RequestRecord>
  Nvx::Utils::Outcome<Result, Error> Answer(const RequestRecord& request, std::deque<ScriptedAnswer<Error>>& queue,
                                            const ScriptedAnswer<Error>& fallback) {
    ScriptedAnswer<Error> reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back({request.GetTarget(), request.SerializePayload()});
      if (queue.empty()) {
        reply = fallback;
      } else {
        reply = queue.front();
        queue.pop_front();
      }
    }
    if (reply.error) return *reply.error;
    const Nvx::Utils::Json::JsonValue json(reply.json);
    return Result(json.View());
  }

  // The next reply unread, the request recorded as Answer records it.
  template <typename RequestRecord>
  ScriptedAnswer<Error> Take(const RequestRecord& request, std::deque<ScriptedAnswer<Error>>& queue,
                             const ScriptedAnswer<Error>& fallback) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back({request.GetTarget(), request.SerializePayload()});
    if (queue.empty()) return fallback;
    ScriptedAnswer<Error> reply = queue.front();
    queue.pop_front();
    return reply;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

}  // namespace ombrel::testing
