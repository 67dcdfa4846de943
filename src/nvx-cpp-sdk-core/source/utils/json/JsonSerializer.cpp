/*
 * Owns JSON trees, builds them through chained setters and reads them through non-owning views.
 * JsonValue holds one cJSON tree, or null for an empty value. Its With... methods build a node and
 * hand it to SetMember, and most of the As... methods hand theirs to SetRoot. JsonView and
 * DocumentView are bare pointers into such a tree, so they must not outlive it or the node they
 * point at. Document wraps a JsonValue and reuses its array code. Parsing, printing, exact 64-bit
 * numbers and strings holding NUL are left to the Internal functions, while failed allocations
 * surface as std::bad_alloc.
 */
#include <nvx/core/utils/Document.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include "JsonCore.h"

#include <algorithm>
#include <istream>
#include <new>
#include <sstream>
#include <string_view>
#include <string>

namespace Nvx {
namespace Utils {
namespace Json {

namespace {

// A node cJSON could not allocate: thrown, so that no document is built with a part of it missing.
cJSON* Made(cJSON* node) {
  if (node == nullptr) throw std::bad_alloc();
  return node;
}

// Null in gives null out, so an empty value stays empty, while a failed copy of a real node
// throws. The flag 1 makes the copy deep, so the result shares nothing with the source tree.
cJSON* Duplicate(const cJSON* node) { return node != nullptr ? Made(cJSON_Duplicate(node, 1)) : nullptr; }

// `raw` fetches the private tree pointer: the lambdas passed in are written inside JsonValue
// members and so have the access this free function lacks. Empty values are left out, so three
// elements of which one is empty give a list of two.
cJSON* ArrayOfCopies(const Array<JsonValue>& array, cJSON* (*raw)(const JsonValue&)) {
  cJSON* list = Made(cJSON_CreateArray());
  try {
    for (std::size_t i = 0; i < array.GetLength(); ++i) {
      cJSON* copy = Duplicate(raw(array[i]));
      if (copy != nullptr) {
        cJSON_AddItemToArray(list, copy);
      }
    }
  } catch (...) {
    // The list already owns the copies added so far, so deleting it frees them too.
    cJSON_Delete(list);
    throw;
  }
  return list;
}

// The rest of a stream in one string. A buffer that can tell its size (a
// received body held in memory) is copied once into a string of that size;
// any further bytes, or a buffer that cannot seek, are read in large pieces
// into a string that grows geometrically, never byte by byte.
std::string ReadRest(std::istream& in) {
  std::string text;
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr) return text;
  // A body received into memory: one copy of its unread part, nothing cleared first.
  if (auto* held = dynamic_cast<std::stringbuf*>(buffer)) {
    // Asks for the read position without moving it. With `xx{"a":1}` in the buffer and two
    // characters already consumed, `here` is 2 and the seven characters `{"a":1}` are copied.
    const std::streamoff here = held->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    const std::string_view all = held->view();
    if (here >= 0 && static_cast<std::size_t>(here) <= all.size()) {
      text.assign(all.substr(static_cast<std::size_t>(here)));
      // Moves the read position to the end, so the stream looks consumed just as if it had been
      // read through.
      held->pubseekoff(0, std::ios_base::end, std::ios_base::in);
      return text;
    }
  }
  // A buffer that only knows its current position (a pipe) refuses the seek
  // to the end and stays where it is.
  const std::streampos failed(std::streamoff(-1));
  const std::streampos here = buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  // The size is measured by seeking to the end, which moves the read position; it has to be put
  // back before anything is read.
  const std::streampos end = here == failed ? failed : buffer->pubseekoff(0, std::ios_base::end, std::ios_base::in);
  if (end != failed) {
    // Lost its place: an empty text fails the parse rather than read a part.
    if (buffer->pubseekpos(here, std::ios_base::in) != here) return text;
    if (end > here) {
      text.resize(static_cast<std::size_t>(end - here));
      // sgetn may deliver fewer characters than the seek promised, so the text is cut to what
      // really arrived and holds no zero padding.
      text.resize(static_cast<std::size_t>(buffer->sgetn(text.data(), static_cast<std::streamsize>(text.size()))));
    }
  }
  using Traits = std::char_traits<char>;
  // sgetc peeks without consuming. This loop picks up what lies past the measured end, or the
  // whole input when the buffer cannot seek.
  while (!Traits::eq_int_type(buffer->sgetc(), Traits::eof())) {
    const std::size_t used = text.size();
    // Grows by at least 64 KiB, otherwise by doubling: with full reads an empty text goes to
    // 65536, 131072, then 262144 characters.
    text.resize(used + std::max<std::size_t>(std::size_t{64} * 1024, used));
    const std::streamsize got = buffer->sgetn(text.data() + used, static_cast<std::streamsize>(text.size() - used));
    text.resize(used + static_cast<std::size_t>(got > 0 ? got : 0));
    // A buffer that shows a character but delivers none would otherwise keep this loop running
    // forever.
    if (got <= 0) break;
  }
  return text;
}

}  // namespace

// An empty value is no failure: the tree is null while the parse flag says success.
JsonValue::JsonValue() : m_value(nullptr), m_wasParseSuccessful(true) {}

// Copies the node, so the caller keeps ownership of `value`.
JsonValue::JsonValue(cJSON* value) : m_value(Duplicate(value)), m_wasParseSuccessful(true) {}

// A failed parse does not throw. It leaves a null tree, clears the flag and keeps the input from
// the point where parsing stopped in the message; only running out of memory throws.
JsonValue::JsonValue(const std::string& value) : m_value(nullptr), m_wasParseSuccessful(true) {
  std::string errorAt;
  m_value = Internal::Parse(value, &errorAt);
  if (m_value == nullptr) {
    m_wasParseSuccessful = false;
    m_errorMessage = "Failed to parse JSON at: " + errorAt;
  }
}

// Reads the stream to its end before parsing, so a stream with nothing left gives an empty text,
// which fails to parse.
JsonValue::JsonValue(std::istream& istreamToParseFrom) : m_value(nullptr), m_wasParseSuccessful(true) {
  const std::string text = ReadRest(istreamToParseFrom);
  std::string errorAt;
  m_value = Internal::Parse(text, &errorAt);
  if (m_value == nullptr) {
    m_wasParseSuccessful = false;
    m_errorMessage = "Failed to parse JSON. Invalid input at: " + errorAt;
  }
}

// Carries the parse result along, so a copy of a failed value reports the same failure.
JsonValue::JsonValue(const JsonValue& value)
    : m_value(Duplicate(value.m_value)),
      m_wasParseSuccessful(value.m_wasParseSuccessful),
      m_errorMessage(value.m_errorMessage) {}

JsonValue::JsonValue(JsonValue&& value) noexcept
    : m_value(value.m_value),
      m_wasParseSuccessful(value.m_wasParseSuccessful),
      m_errorMessage(std::move(value.m_errorMessage)) {
  // The source must let go of the tree, or both destructors would free it.
  value.m_value = nullptr;
  value.m_errorMessage.clear();
}

JsonValue::JsonValue(const Nvx::Utils::DocumentView& value)
    : m_value(Duplicate(value.Raw())), m_wasParseSuccessful(true) {}

JsonValue::~JsonValue() { Destroy(); }

void JsonValue::Destroy() {
  cJSON_Delete(m_value);
  // Callers may throw before they store a new tree; the null keeps the destructor from freeing the
  // old one again.
  m_value = nullptr;
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    // Copying comes before Destroy so that a failed allocation leaves this value as it was.
    cJSON* copy = Duplicate(other.m_value);
    Destroy();
    m_value = copy;
    m_wasParseSuccessful = other.m_wasParseSuccessful;
    m_errorMessage = other.m_errorMessage;
  }
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    // The old tree goes to `other` and is freed with it. Nothing is allocated here, which is what
    // lets this be noexcept.
    std::swap(m_value, other.m_value);
    std::swap(m_errorMessage, other.m_errorMessage);
    m_wasParseSuccessful = other.m_wasParseSuccessful;
  }
  return *this;
}

JsonValue& JsonValue::operator=(const Nvx::Utils::DocumentView& other) {
  // The view may point into this very tree, so the copy has to be finished before the old tree is
  // freed.
  cJSON* copy = Duplicate(other.Raw());
  Destroy();
  m_value = copy;
  m_wasParseSuccessful = true;
  m_errorMessage.clear();
  return *this;
}

// An empty value equals nothing, not even another empty one. The argument 1 makes key comparison
// case-sensitive; the order of members in an object does not matter.
bool JsonValue::operator==(const JsonValue& other) const {
  if (m_value == nullptr || other.m_value == nullptr) {
    return false;
  }
  return cJSON_Compare(m_value, other.m_value, 1) != 0;
}

// Takes ownership of `item` in every outcome. A value that is not an object loses its content:
// after AsInteger(5), WithBool("a", true) leaves {"a":true}. A member with the same key is
// replaced where it stands.
JsonValue& JsonValue::SetMember(const char* key, cJSON* item) {
  if (m_value == nullptr || !cJSON_IsObject(m_value)) {
    // Members only live in an object: a value that is not one becomes an empty object first.
    Destroy();
    m_value = cJSON_CreateObject();
    if (m_value == nullptr) {
      // The item is not yet in any tree, so it has to be freed here before throwing.
      cJSON_Delete(item);
      throw std::bad_alloc();
    }
  }
  Internal::SetMember(m_value, key != nullptr ? key : "", item);
  return *this;
}

// Takes ownership of `item`, which must be a finished tree of its own and not a part of the old
// one, since that is freed first.
JsonValue& JsonValue::SetRoot(cJSON* item) {
  Destroy();
  m_value = item;
  return *this;
}

cJSON* JsonValue::StringNode(const std::string& value, const char* key) {
  cJSON* node = Internal::CreateString(value);
  if (node == nullptr && value.find('\0') != std::string::npos) {
    m_wasParseSuccessful = false;
    m_errorMessage = std::string("String value") + (key != nullptr ? std::string(" of key ") + key : std::string()) +
                     " holds NUL characters beside every code point that could stand for them and was not set";
    NVX_LOGSTREAM_ERROR("JsonValue", m_errorMessage);
  }
  return node;
}

JsonValue& JsonValue::WithString(const char* key, const std::string& value) {
  cJSON* node = StringNode(value, key != nullptr ? key : "");
  return node != nullptr ? SetMember(key, node) : *this;
}
JsonValue& JsonValue::WithString(const std::string& key, const std::string& value) {
  return WithString(key.c_str(), value);
}
JsonValue& JsonValue::AsString(const std::string& value) {
  cJSON* node = StringNode(value, nullptr);
  return node != nullptr ? SetRoot(node) : *this;
}
JsonValue& JsonValue::WithNull(const char* key) { return SetMember(key, Made(cJSON_CreateNull())); }
JsonValue& JsonValue::WithNull(const std::string& key) { return WithNull(key.c_str()); }
JsonValue& JsonValue::AsNull() { return SetRoot(Made(cJSON_CreateNull())); }
JsonValue& JsonValue::WithBool(const char* key, bool value) { return SetMember(key, Made(cJSON_CreateBool(value))); }
JsonValue& JsonValue::WithBool(const std::string& key, bool value) { return WithBool(key.c_str(), value); }
JsonValue& JsonValue::AsBool(bool value) { return SetRoot(Made(cJSON_CreateBool(value))); }
JsonValue& JsonValue::WithInteger(const char* key, int value) {
  // A double holds every 32-bit int exactly, so no decimal text has to be kept beside it.
  return SetMember(key, Made(cJSON_CreateNumber(static_cast<double>(value))));
}
JsonValue& JsonValue::WithInteger(const std::string& key, int value) { return WithInteger(key.c_str(), value); }
JsonValue& JsonValue::AsInteger(int value) { return SetRoot(Made(cJSON_CreateNumber(static_cast<double>(value)))); }
// CreateInt64 keeps the decimal text of values outside the 32-bit range. 9007199254740993
// therefore prints unchanged, where its double alone would give 9007199254740992.
JsonValue& JsonValue::WithInt64(const char* key, long long value) { return SetMember(key, Internal::CreateInt64(value)); }
JsonValue& JsonValue::WithInt64(const std::string& key, long long value) { return WithInt64(key.c_str(), value); }
JsonValue& JsonValue::AsInt64(long long value) { return SetRoot(Internal::CreateInt64(value)); }
JsonValue& JsonValue::WithDouble(const char* key, double value) { return SetMember(key, Internal::CreateDouble(value)); }
JsonValue& JsonValue::WithDouble(const std::string& key, double value) { return WithDouble(key.c_str(), value); }
JsonValue& JsonValue::AsDouble(double value) { return SetRoot(Internal::CreateDouble(value)); }

JsonValue& JsonValue::WithArray(const char* key, const Array<std::string>& array) {
  cJSON* list = Made(cJSON_CreateArray());
  try {
    for (std::size_t i = 0; i < array.GetLength(); ++i) {
      cJSON* node = StringNode(array[i], key != nullptr ? key : "");
      if (node == nullptr) {
        // All or nothing: one string that cannot be stored drops the whole list, and the member
        // keeps its earlier state.
        cJSON_Delete(list);
        return *this;
      }
      cJSON_AddItemToArray(list, node);
    }
  } catch (...) {
    cJSON_Delete(list);
    throw;
  }
  return SetMember(key, list);
}
JsonValue& JsonValue::WithArray(const std::string& key, const Array<std::string>& array) {
  return WithArray(key.c_str(), array);
}

JsonValue& JsonValue::WithArray(const char* key, const Array<JsonValue>& array) {
  return SetMember(key, ArrayOfCopies(array, [](const JsonValue& v) -> cJSON* { return v.m_value; }));
}
JsonValue& JsonValue::WithArray(const std::string& key, const Array<JsonValue>& array) {
  return WithArray(key.c_str(), array);
}

namespace {
// Moves the trees instead of copying them. `raw` returns a reference to the owner's pointer so
// that it can be cleared here; empty values are skipped.
cJSON* ArrayTakingTrees(Array<JsonValue>& array, cJSON*& (*raw)(JsonValue&)) {
  cJSON* list = Made(cJSON_CreateArray());
  for (std::size_t i = 0; i < array.GetLength(); ++i) {
    cJSON*& tree = raw(array[i]);
    if (tree != nullptr) {
      cJSON_AddItemToArray(list, tree);
      // The list owns the tree from here on; clearing the source pointer keeps its destructor from
      // freeing it as well.
      tree = nullptr;
    }
  }
  return list;
}
}  // namespace

JsonValue& JsonValue::WithArray(const char* key, Array<JsonValue>&& array) {
  return SetMember(key, ArrayTakingTrees(array, [](JsonValue& v) -> cJSON*& { return v.m_value; }));
}
JsonValue& JsonValue::WithArray(const std::string& key, Array<JsonValue>&& array) {
  return WithArray(key.c_str(), std::move(array));
}
JsonValue& JsonValue::AsArray(const Array<JsonValue>& array) {
  return SetRoot(ArrayOfCopies(array, [](const JsonValue& v) -> cJSON* { return v.m_value; }));
}
JsonValue& JsonValue::AsArray(Array<JsonValue>&& array) {
  return SetRoot(ArrayTakingTrees(array, [](JsonValue& v) -> cJSON*& { return v.m_value; }));
}

JsonValue& JsonValue::WithObject(const char* key, const JsonValue& value) {
  // An empty value is stored as {}, so the member is still written.
  cJSON* copy = value.m_value != nullptr ? Duplicate(value.m_value) : Made(cJSON_CreateObject());
  return SetMember(key, copy);
}
JsonValue& JsonValue::WithObject(const std::string& key, const JsonValue& value) {
  return WithObject(key.c_str(), value);
}
JsonValue& JsonValue::WithObject(const char* key, JsonValue&& value) {
  cJSON* tree = value.m_value != nullptr ? value.m_value : Made(cJSON_CreateObject());
  // SetMember owns the tree from the next call on and frees it if it fails, so `value` has to give
  // it up beforehand.
  value.m_value = nullptr;
  return SetMember(key, tree);
}
JsonValue& JsonValue::WithObject(const std::string& key, JsonValue&& value) {
  return WithObject(key.c_str(), std::move(value));
}
JsonValue& JsonValue::AsObject(const JsonValue& value) { return *this = value; }
JsonValue& JsonValue::AsObject(JsonValue&& value) { return *this = std::move(value); }

JsonView JsonValue::View() const { return JsonView(*this); }

JsonView::JsonView() : m_value(nullptr) {}
// Borrows the pointer. Replacing or destroying the JsonValue's tree leaves this view dangling.
JsonView::JsonView(const JsonValue& v) : m_value(v.m_value) {}
JsonView::JsonView(cJSON* val) : m_value(val) {}
JsonView& JsonView::operator=(const JsonValue& v) {
  m_value = v.m_value;
  return *this;
}
JsonView& JsonView::operator=(cJSON* val) {
  m_value = val;
  return *this;
}

namespace {
// Walks the members in document order and returns the first match: for {"a":1,"a":2} the key "a"
// finds 1. KeyEquals is case-sensitive and also matches keys holding NUL characters.
cJSON* Member(cJSON* node, const std::string& key) {
  if (node == nullptr || !cJSON_IsObject(node)) {
    return nullptr;
  }
  for (cJSON* child = node->child; child != nullptr; child = child->next) {
    if (Internal::KeyEquals(child, key)) {
      return child;
    }
  }
  return nullptr;
}
}  // namespace

// A missing key, or a node that is not an object, gives a null view, and reading that yields the
// empty default. The other getters by key work the same way, with false, 0, a null view or an
// empty array.
std::string JsonView::GetString(const std::string& key) const { return JsonView(Member(m_value, key)).AsString(); }
std::string JsonView::AsString() const { return Internal::StringOf(m_value); }
bool JsonView::GetBool(const std::string& key) const { return JsonView(Member(m_value, key)).AsBool(); }
// Only the literal true counts; the number 1 and the string "true" read as false.
bool JsonView::AsBool() const { return m_value != nullptr && cJSON_IsTrue(m_value); }
int JsonView::GetInteger(const std::string& key) const { return JsonView(Member(m_value, key)).AsInteger(); }
// cJSON clamps its int field to the int range and drops fractions: 3000000000 reads as 2147483647
// and 2.9 as 2.
int JsonView::AsInteger() const { return m_value != nullptr ? m_value->valueint : 0; }
int64_t JsonView::GetInt64(const std::string& key) const { return JsonView(Member(m_value, key)).AsInt64(); }
// Reads the kept decimal text first, so large integers come back exact rather than through a
// rounded double.
int64_t JsonView::AsInt64() const { return Internal::GetInt64(m_value); }
double JsonView::GetDouble(const std::string& key) const { return JsonView(Member(m_value, key)).AsDouble(); }
double JsonView::AsDouble() const { return m_value != nullptr ? m_value->valuedouble : 0.0; }
JsonView JsonView::GetObject(const std::string& key) const { return JsonView(Member(m_value, key)); }
JsonView JsonView::AsObject() const { return *this; }
Array<JsonView> JsonView::GetArray(const std::string& key) const { return JsonView(Member(m_value, key)).AsArray(); }

// The node's type is not checked: an object yields the values of its members, and a scalar has no
// children and gives an empty array. The views point into this tree.
Array<JsonView> JsonView::AsArray() const {
  if (m_value == nullptr) {
    return Array<JsonView>();
  }
  Array<JsonView> views(static_cast<std::size_t>(cJSON_GetArraySize(m_value)));
  std::size_t index = 0;
  for (cJSON* child = m_value->child; child != nullptr && index < views.GetLength(); child = child->next) {
    views[index++] = JsonView(child);
  }
  return views;
}

std::map<std::string, JsonView> JsonView::GetAllObjects() const {
  std::map<std::string, JsonView> members;
  if (m_value == nullptr) {
    return members;
  }
  for (cJSON* child = m_value->child; child != nullptr; child = child->next) {
    if (child->string != nullptr) {
      // emplace keeps the first of several equal keys, which agrees with the lookup by key. The
      // map sorts by key, so document order is lost.
      members.emplace(Internal::KeyOf(child), JsonView(child));
    }
  }
  return members;
}

// A member set to null counts as absent here but present for KeyExists: {"a":null} gives false and
// true.
bool JsonView::ValueExists(const std::string& key) const {
  cJSON* member = Member(m_value, key);
  return member != nullptr && !cJSON_IsNull(member);
}
bool JsonView::KeyExists(const std::string& key) const { return Member(m_value, key) != nullptr; }
bool JsonView::IsObject() const { return m_value != nullptr && cJSON_IsObject(m_value); }
bool JsonView::IsBool() const { return m_value != nullptr && cJSON_IsBool(m_value); }
bool JsonView::IsString() const { return m_value != nullptr && cJSON_IsString(m_value); }
// A plain double is judged by value, so 3.0 counts as an integer. Where the number's text was
// kept, the text decides, so 1e10 counts as floating point.
bool JsonView::IsIntegerType() const { return Internal::IsIntegerType(m_value); }
bool JsonView::IsFloatingPointType() const { return Internal::IsFloatingPointType(m_value); }
bool JsonView::IsListType() const { return m_value != nullptr && cJSON_IsArray(m_value); }
bool JsonView::IsNull() const { return m_value != nullptr && cJSON_IsNull(m_value); }

// Print also refuses a null node, so callers test for one first and choose their own text for it;
// otherwise it would be logged as an error under `tag`.
std::string JsonView::Write(bool formatted, const char* tag) const {
  std::string out;
  if (!Internal::Print(m_value, formatted, &out)) {
    NVX_LOGSTREAM_ERROR(tag, "Failed to print JSON document");
    return std::string();
  }
  return out;
}

std::string JsonView::WriteCompact(bool treatAsObject) const {
  if (m_value == nullptr) {
    return treatAsObject ? "{}" : "";
  }
  return Write(false, "JsonView");
}

std::string JsonView::WriteReadable(bool treatAsObject) const {
  if (m_value == nullptr) {
    return treatAsObject ? "{\n}\n" : "";
  }
  return Write(true, "JsonView");
}

// The JsonValue constructor copies the node deeply, so the result stays valid after the viewed
// tree is gone.
JsonValue JsonView::Materialize() const { return JsonValue(m_value); }

}  // namespace Json

Document::Document(const Json::JsonView& view) : m_json(view.m_value) {}

Document& Document::operator=(const Json::JsonView& view) {
  // The temporary finishes its copy before the old tree is released, so `view` may point into this
  // same document.
  m_json = Json::JsonValue(view.m_value);
  return *this;
}

Document& Document::WithArray(const char* key, const Array<Document>& array) {
  Array<Json::JsonValue> values(array.GetLength());
  for (std::size_t i = 0; i < array.GetLength(); ++i) {
    // This is the only deep copy per element; the call below then moves the copies into the list.
    // Empty documents are left out of it.
    values[i] = array[i].m_json;
  }
  m_json.WithArray(key, std::move(values));
  return *this;
}

Document& Document::WithArray(const char* key, Array<Document>&& array) {
  Array<Json::JsonValue> values(array.GetLength());
  for (std::size_t i = 0; i < array.GetLength(); ++i) {
    // Move assignment swaps, so the source document receives the null tree of the fresh element
    // and ends up empty.
    values[i] = std::move(array[i].m_json);
  }
  m_json.WithArray(key, std::move(values));
  return *this;
}

Document& Document::AsArray(const Array<Document>& array) {
  Array<Json::JsonValue> values(array.GetLength());
  for (std::size_t i = 0; i < array.GetLength(); ++i) {
    // The copies are made before the root is replaced, so `array` may hold a copy of this
    // document's content or even come from it.
    values[i] = array[i].m_json;
  }
  m_json.AsArray(std::move(values));
  return *this;
}

Document& Document::AsArray(Array<Document>&& array) {
  Array<Json::JsonValue> values(array.GetLength());
  for (std::size_t i = 0; i < array.GetLength(); ++i) {
    values[i] = std::move(array[i].m_json);
  }
  m_json.AsArray(std::move(values));
  return *this;
}

DocumentView Document::View() const { return DocumentView(*this); }

// Lends the node without giving up ownership; the JsonValue members that take a DocumentView copy
// it.
cJSON* DocumentView::Raw() const { return m_view.m_value; }

// Only the pointers are wrapped anew; the resulting views share the nodes of the originals.
Array<DocumentView> DocumentView::Convert(const Array<Json::JsonView>& views) {
  Array<DocumentView> converted(views.GetLength());
  for (std::size_t i = 0; i < views.GetLength(); ++i) {
    converted[i] = DocumentView(views[i]);
  }
  return converted;
}

std::map<std::string, DocumentView> DocumentView::GetAllObjects() const {
  std::map<std::string, DocumentView> members;
  for (auto& entry : m_view.GetAllObjects()) {
    members.emplace(entry.first, DocumentView(entry.second));
  }
  return members;
}

// A null view prints as the JSON literal null, unlike JsonView, which gives {} or an empty text.
std::string DocumentView::WriteCompact() const {
  if (m_view.m_value == nullptr) {
    return "null";
  }
  return m_view.Write(false, "DocumentView");
}

std::string DocumentView::WriteReadable() const {
  if (m_view.m_value == nullptr) {
    return "null";
  }
  return m_view.Write(true, "DocumentView");
}

Document DocumentView::Materialize() const { return Document(m_view); }

}  // namespace Utils
}  // namespace Nvx
