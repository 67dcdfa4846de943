#pragma once

#include <nvx/crt/Optional.h>
#include <nvx/crt/Types.h>

#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>

struct nvx_array_list;
struct nvx_string;
struct nvx_endpoints_rule_engine;
struct nvx_endpoints_bdd_engine;
struct nvx_endpoints_request_context;
struct nvx_endpoints_resolved_endpoint;

namespace Nvx {
namespace Crt {

// The items of a runtime array list, converted one by one, in list order.
template <typename T>
Vector<T> ArrayListToVector(const nvx_array_list* list, const std::function<T(const void* item)>& convert);

namespace Endpoints {

// A view over a runtime string's bytes.
StringView CrtStringToStringView(const nvx_string* string);

// The named inputs of one resolution. The add operations return true when the runtime refused the
// parameter (true is the failure), false when it was added; a later value of a name replaces it.
class RequestContext final {
 public:
  explicit RequestContext(Allocator* allocator = ApiAllocator()) noexcept;
  ~RequestContext();
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;

  // Each returns true when the parameter could not be added (LastError() says why, NVX_ERROR_OOM for
  // memory). A context missing a parameter never resolves: Resolve fails with that parameter's error.
  bool AddString(const ByteCursor& name, const ByteCursor& value);
  bool AddBoolean(const ByteCursor& name, bool value);
  bool AddStringArray(const ByteCursor& name, const Vector<ByteCursor>& values);

  // False when the context itself could not be made (out of memory).
  explicit operator bool() const noexcept { return m_requestContext != nullptr; }

  nvx_endpoints_request_context* GetNativeHandle() const noexcept { return m_requestContext; }

 private:
  Allocator* m_allocator;
  nvx_endpoints_request_context* m_requestContext;
};

// The result of one resolution: an endpoint (URL, properties, headers) or an error message. Views it
// hands out live as long as the outcome.
class ResolutionOutcome final {
 public:
  explicit ResolutionOutcome(nvx_endpoints_resolved_endpoint* impl) noexcept : m_resolvedEndpoint(impl) {}
  ~ResolutionOutcome();
  ResolutionOutcome(const ResolutionOutcome&) = delete;
  ResolutionOutcome& operator=(const ResolutionOutcome&) = delete;
  ResolutionOutcome(ResolutionOutcome&& other) noexcept;
  ResolutionOutcome& operator=(ResolutionOutcome&& other) noexcept;

  bool IsEndpoint() const noexcept;
  bool IsError() const noexcept;
  Optional<StringView> GetUrl() const;
  Optional<StringView> GetProperties() const;
  Optional<std::unordered_map<StringView, Vector<StringView>, std::hash<StringView>, std::equal_to<StringView>,
                              StlAllocator<std::pair<const StringView, Vector<StringView>>>>>
  GetHeaders() const;
  Optional<StringView> GetError() const;

 private:
  nvx_endpoints_resolved_endpoint* m_resolvedEndpoint;
};

// An engine interpreting a JSON rule set over the partitions; without a handle when either text does
// not parse. Resolve may run on several threads at once.
class RuleEngine final {
 public:
  RuleEngine(const ByteCursor& rulesetCursor, const ByteCursor& partitionsCursor,
             Allocator* allocator = ApiAllocator()) noexcept;
  ~RuleEngine();
  RuleEngine(const RuleEngine&) = delete;
  RuleEngine& operator=(const RuleEngine&) = delete;

  explicit operator bool() const noexcept { return m_ruleEngine != nullptr; }
  // Why the engine could not be made (NVX_ERROR_OOM when memory ran out while parsing), or 0.
  int LastError() const noexcept { return m_lastError; }
  // Empty when the runtime could not complete the resolution (its last error says why).
  Optional<ResolutionOutcome> Resolve(const RequestContext& context) const;

 private:
  nvx_endpoints_rule_engine* m_ruleEngine;
  int m_lastError;
};

// An engine walking a compiled decision diagram over the partitions. The bytecode must outlive it.
class BddEngine final {
 public:
  BddEngine(const ByteCursor& bytecodeCursor, const ByteCursor& partitionsCursor,
            Allocator* allocator = ApiAllocator()) noexcept;
  BddEngine(const BddEngine&) = delete;
  BddEngine& operator=(const BddEngine&) = delete;

  explicit operator bool() const noexcept { return m_bddEngine != nullptr; }
  Optional<ResolutionOutcome> Resolve(const RequestContext& context) const;

 private:
  struct Release {
    void operator()(nvx_endpoints_bdd_engine* engine) const noexcept;
  };
  std::unique_ptr<nvx_endpoints_bdd_engine, Release> m_bddEngine;
};

}  // namespace Endpoints
}  // namespace Crt
}  // namespace Nvx
