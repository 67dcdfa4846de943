/*
 * Resolves service endpoints by running request parameters through a rule engine from the C SDK
 * utilities. The caller fills a RequestContext with named values and passes it to Resolve on a
 * RuleEngine, built from ruleset text, or a BddEngine, built from bytecode; both also need a
 * partitions document. Resolve returns a ResolutionOutcome, which holds either an endpoint or an
 * error and offers views of its parts. The constructors do not throw on bad input, so a failed
 * engine or context is reported only when it is used.
 */
#include <nvx/crt/endpoints/RuleEngine.h>

#include <nvx/common/array_list.h>
#include <nvx/common/assert.h>
#include <nvx/common/error.h>
#include <nvx/common/hash_table.h>
#include <nvx/common/string.h>
#include <nvx/sdkutils/endpoints_rule_engine.h>
#include <nvx/sdkutils/partitions.h>

namespace Nvx {
namespace Crt {

// The list must store pointers. Each element is copied into item, a single pointer, and convert
// receives that pointer rather than the address of the slot.
template <typename T>
Vector<T> ArrayListToVector(const nvx_array_list* list, const std::function<T(const void* item)>& convert) {
  Vector<T> out;
  const std::size_t length = nvx_array_list_length(list);
  // A list that claims elements but has no storage stops the process instead of being read.
  NVX_FATAL_ASSERT(length == 0 || list->data != nullptr);
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    const void* item = nullptr;
    nvx_array_list_get_at(list, &item, i);
    out.push_back(convert(item));
  }
  return out;
}

// The template body lives in this source file, so other files can link only against the types
// instantiated here. Add a line like this for each new T.
template Vector<StringView> ArrayListToVector<StringView>(const nvx_array_list*,
                                                          const std::function<StringView(const void*)>&);

namespace Endpoints {

namespace {
StringView View(const nvx_byte_cursor& cursor) {
  // An empty cursor may carry a null pointer, so it becomes a default view and its pointer is not
  // used.
  return cursor.len == 0 ? StringView() : StringView(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}
}  // namespace

// The view borrows the string's memory and is valid only while the string is.
StringView CrtStringToStringView(const nvx_string* string) { return View(nvx_byte_cursor_from_string(string)); }

RequestContext::RequestContext(Allocator* allocator) noexcept
    : m_allocator(allocator), m_requestContext(nvx_endpoints_request_context_new(allocator)) {}

RequestContext::~RequestContext() { nvx_endpoints_request_context_release(m_requestContext); }

// A context that could not be made had no memory: that is the error of every parameter added to it.
bool RequestContext::AddString(const ByteCursor& name, const ByteCursor& value) {
  if (m_requestContext == nullptr) {
    // The result is true on failure for the three Add methods, the reverse of the hash and
    // checksum functions. The raise call returns a nonzero error code, so this yields true.
    return nvx_raise_error(NVX_ERROR_OOM) != 0;
  }
  return nvx_endpoints_request_context_add_string(m_allocator, m_requestContext, name, value) != 0;
}

bool RequestContext::AddBoolean(const ByteCursor& name, bool value) {
  if (m_requestContext == nullptr) {
    return nvx_raise_error(NVX_ERROR_OOM) != 0;
  }
  return nvx_endpoints_request_context_add_boolean(m_allocator, m_requestContext, name, value) != 0;
}

bool RequestContext::AddStringArray(const ByteCursor& name, const Vector<ByteCursor>& values) {
  if (m_requestContext == nullptr) {
    return nvx_raise_error(NVX_ERROR_OOM) != 0;
  }
  return nvx_endpoints_request_context_add_string_array(m_allocator, m_requestContext, name, values.data(),
                                                        values.size()) != 0;
}

ResolutionOutcome::~ResolutionOutcome() { nvx_endpoints_resolved_endpoint_release(m_resolvedEndpoint); }

ResolutionOutcome::ResolutionOutcome(ResolutionOutcome&& other) noexcept : m_resolvedEndpoint(other.m_resolvedEndpoint) {
  // Leaves the source without an endpoint, so the handle is released by one owner. The source then
  // answers false to both IsEndpoint and IsError.
  other.m_resolvedEndpoint = nullptr;
}

ResolutionOutcome& ResolutionOutcome::operator=(ResolutionOutcome&& other) noexcept {
  // Self-assignment is skipped, because releasing the held endpoint first would leave this object
  // with a released handle.
  if (this != &other) {
    nvx_endpoints_resolved_endpoint_release(m_resolvedEndpoint);
    m_resolvedEndpoint = other.m_resolvedEndpoint;
    other.m_resolvedEndpoint = nullptr;
  }
  return *this;
}

bool ResolutionOutcome::IsEndpoint() const noexcept {
  return m_resolvedEndpoint != nullptr &&
         nvx_endpoints_resolved_endpoint_get_type(m_resolvedEndpoint) == NVX_ENDPOINTS_RESOLVED_ENDPOINT;
}

bool ResolutionOutcome::IsError() const noexcept {
  return m_resolvedEndpoint != nullptr &&
         nvx_endpoints_resolved_endpoint_get_type(m_resolvedEndpoint) == NVX_ENDPOINTS_RESOLVED_ERROR;
}

// No value means there is no outcome or the C getter failed, while an empty URL comes back as a
// value holding an empty view. The text belongs to the resolved endpoint, so copy it if it must
// outlive this object. GetProperties and GetError work the same way.
Optional<StringView> ResolutionOutcome::GetUrl() const {
  nvx_byte_cursor out{};
  if (m_resolvedEndpoint == nullptr || nvx_endpoints_resolved_endpoint_get_url(m_resolvedEndpoint, &out) != 0) {
    return {};
  }
  return View(out);
}

Optional<StringView> ResolutionOutcome::GetProperties() const {
  nvx_byte_cursor out{};
  if (m_resolvedEndpoint == nullptr ||
      nvx_endpoints_resolved_endpoint_get_properties(m_resolvedEndpoint, &out) != 0) {
    return {};
  }
  return View(out);
}

Optional<StringView> ResolutionOutcome::GetError() const {
  nvx_byte_cursor out{};
  if (m_resolvedEndpoint == nullptr || nvx_endpoints_resolved_endpoint_get_error(m_resolvedEndpoint, &out) != 0) {
    return {};
  }
  return View(out);
}

// The map and its vectors belong to the caller, but the names and values in them are views into
// the resolved endpoint and must not outlive it.
Optional<std::unordered_map<StringView, Vector<StringView>, std::hash<StringView>, std::equal_to<StringView>,
                            StlAllocator<std::pair<const StringView, Vector<StringView>>>>>
ResolutionOutcome::GetHeaders() const {
  const nvx_hash_table* table = nullptr;
  if (m_resolvedEndpoint == nullptr || nvx_endpoints_resolved_endpoint_get_headers(m_resolvedEndpoint, &table) != 0) {
    return {};
  }
  std::unordered_map<StringView, Vector<StringView>, std::hash<StringView>, std::equal_to<StringView>,
                     StlAllocator<std::pair<const StringView, Vector<StringView>>>>
      headers;
  // A missing table after a successful call means no headers, so the caller gets an empty map
  // rather than no value.
  if (table == nullptr) return headers;
  for (nvx_hash_iter iter = nvx_hash_iter_begin(table); !nvx_hash_iter_done(&iter); nvx_hash_iter_next(&iter)) {
    const auto* name = static_cast<const nvx_string*>(iter.element.key);
    // One header name can have several values, so each table entry holds a list of string
    // pointers, which is turned into a vector of views.
    const auto* values = static_cast<const nvx_array_list*>(iter.element.value);
    headers.emplace(CrtStringToStringView(name),
                    ArrayListToVector<StringView>(values, [](const void* item) {
                      return CrtStringToStringView(static_cast<const nvx_string*>(item));
                    }));
  }
  return headers;
}

// Builds in three steps: rules, partitions, engine. The first failure is stored in m_lastError and
// the later steps are skipped.
RuleEngine::RuleEngine(const ByteCursor& rulesetCursor, const ByteCursor& partitionsCursor,
                       Allocator* allocator) noexcept
    : m_ruleEngine(nullptr), m_lastError(NVX_ERROR_SUCCESS) {
  nvx_endpoints_ruleset* ruleset = nvx_endpoints_ruleset_new_from_string(allocator, rulesetCursor);
  if (ruleset == nullptr) {
    m_lastError = nvx_last_error();
  }
  // Parsed only when the rules were: the partitions' parse would replace the rules' error.
  nvx_partitions_config* partitions =
      ruleset != nullptr ? nvx_partitions_config_new_from_string(allocator, partitionsCursor) : nullptr;
  if (ruleset != nullptr && partitions == nullptr) {
    m_lastError = nvx_last_error();
  }
  if (ruleset != nullptr && partitions != nullptr) {
    m_ruleEngine = nvx_endpoints_rule_engine_new(allocator, ruleset, partitions);
    if (m_ruleEngine == nullptr) {
      m_lastError = nvx_last_error();
    }
  }
  // Only the local references are dropped here. A finished engine holds its own, so this is done
  // on success and failure alike.
  nvx_endpoints_ruleset_release(ruleset);
  nvx_partitions_config_release(partitions);
  // Ensures a failed engine always has a nonzero error for Resolve to raise, even if the C library
  // set none.
  if (m_ruleEngine == nullptr && m_lastError == NVX_ERROR_SUCCESS) {
    m_lastError = NVX_ERROR_UNKNOWN;
  }
}

RuleEngine::~RuleEngine() { nvx_endpoints_rule_engine_release(m_ruleEngine); }

Optional<ResolutionOutcome> RuleEngine::Resolve(const RequestContext& context) const {
  nvx_endpoints_resolved_endpoint* out = nullptr;
  if (m_ruleEngine == nullptr) {
    // Reports the construction failure now, on the call that needs the engine, since the
    // constructor had no way to return it.
    nvx_raise_error(m_lastError);
    return {};
  }
  if (context.GetNativeHandle() == nullptr) {
    nvx_raise_error(NVX_ERROR_OOM);  // the context could not be made
    return {};
  }
  if (nvx_endpoints_rule_engine_resolve(m_ruleEngine, context.GetNativeHandle(), &out) != 0) {
    return {};
  }
  // Ownership of the resolved endpoint passes to the outcome. It may describe a rule error rather
  // than an endpoint, so the caller checks IsError as well as the Optional.
  return ResolutionOutcome(out);
}

void BddEngine::Release::operator()(nvx_endpoints_bdd_engine* engine) const noexcept {
  nvx_endpoints_bdd_engine_release(engine);
}

// On failure m_bddEngine stays null. No error is stored, so Resolve raises NVX_ERROR_INVALID_STATE
// whatever the cause was.
BddEngine::BddEngine(const ByteCursor& bytecodeCursor, const ByteCursor& partitionsCursor,
                     Allocator* allocator) noexcept {
  nvx_partitions_config* partitions = nvx_partitions_config_new_from_string(allocator, partitionsCursor);
  if (partitions == nullptr) return;
  m_bddEngine.reset(nvx_endpoints_bdd_engine_new_from_bytecode(allocator, bytecodeCursor, partitions));
  // Released whether or not the engine was made, as this reference is only needed during
  // construction.
  nvx_partitions_config_release(partitions);
}

Optional<ResolutionOutcome> BddEngine::Resolve(const RequestContext& context) const {
  nvx_endpoints_resolved_endpoint* out = nullptr;
  if (!m_bddEngine) {
    nvx_raise_error(NVX_ERROR_INVALID_STATE);
    return {};
  }
  if (context.GetNativeHandle() == nullptr) {
    nvx_raise_error(NVX_ERROR_OOM);  // the context could not be made
    return {};
  }
  if (nvx_endpoints_bdd_engine_resolve(m_bddEngine.get(), context.GetNativeHandle(), &out) != 0) {
    return {};
  }
  return ResolutionOutcome(out);
}

}  // namespace Endpoints
}  // namespace Crt
}  // namespace Nvx
