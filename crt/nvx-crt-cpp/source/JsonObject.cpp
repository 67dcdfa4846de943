/*
 * Builds, parses, reads and writes JSON on top of the runtime's value trees. JsonObject owns a
 * tree and changes it, either by setting a member or by replacing the whole value; JsonView only
 * borrows a pointer into such a tree and reads from it. A null pointer stands for an empty object,
 * a failed parse or a missing member, and the readers turn it into a default instead of failing. A
 * view is usable only while the tree it points into is alive and the part it refers to has not
 * been replaced.
 */
#include <nvx/crt/JsonObject.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <new>

namespace Nvx {
namespace Crt {

namespace {

// Passing null through means that copying an empty object gives another empty object.
nvx_json_value* Duplicate(const nvx_json_value* value) {
  return value != nullptr ? nvx_json_value_duplicate(value) : nullptr;
}

// Truncation toward zero that saturates at the target's bounds instead of overflowing.
template <typename T>
T SaturatingTruncate(double number) {
  // NaN fails both range tests below, and casting it to an integer is undefined, so it is handled
  // first.
  if (std::isnan(number)) {
    return 0;
  }
  // For int64_t the maximum, 2^63-1, has no exact double and rounds up to 2^63. The test below is
  // therefore "at least", not "greater": 2^63 itself must saturate, as casting it would overflow.
  constexpr double kUpper = static_cast<double>(std::numeric_limits<T>::max());
  constexpr double kLower = static_cast<double>(std::numeric_limits<T>::min());
  if (number >= kUpper) {
    return std::numeric_limits<T>::max();
  }
  if (number <= kLower) {
    return std::numeric_limits<T>::min();
  }
  // Only values strictly inside the bounds get here: 3.9 gives 3 and -3.9 gives -3. With int as
  // the target, 3e9 has already returned 2147483647.
  return static_cast<T>(number);
}

// A missing value and one that is not a number both read as 0, which the caller cannot tell from a
// real 0. Check with IsNumber or KeyExists where that matters.
double NumberOf(const nvx_json_value* value) {
  double number = 0;
  if (value == nullptr || nvx_json_value_get_number(value, &number) != 0) {
    return 0;
  }
  return number;
}

String StringOf(const nvx_json_value* value) {
  ByteCursor text{};
  if (value == nullptr || nvx_json_value_get_string(value, &text) != 0) {
    return String();
  }
  // Copied by length, so a zero byte inside the text is kept and the result does not depend on the
  // tree's lifetime.
  return String(reinterpret_cast<const char*>(text.ptr), text.len);
}

bool BoolOf(const nvx_json_value* value) {
  bool boolean = false;
  if (value == nullptr || nvx_json_value_get_boolean(value, &boolean) != 0) {
    return false;
  }
  return boolean;
}

}  // namespace

JsonObject::JsonObject() : m_value(nullptr) {}

// Works on a copy; the value passed in stays with its owner.
JsonObject::JsonObject(const nvx_json_value* value) : m_value(Duplicate(value)) {}

// Text that does not parse leaves m_value null, the state GetErrorMessage reports on.
JsonObject::JsonObject(const String& stringToParse)
    : m_value(nvx_json_value_new_from_string(ApiAllocator(), ByteCursorFromString(stringToParse))) {}

JsonObject::JsonObject(const JsonObject& other) : m_value(Duplicate(other.m_value)) {}

// Leaves the other object empty, as if default-constructed, so that only one of them destroys the
// tree.
JsonObject::JsonObject(JsonObject&& other) noexcept : m_value(other.m_value) { other.m_value = nullptr; }

JsonObject& JsonObject::operator=(const JsonObject& other) {
  // Without this test, assigning an object to itself would destroy the tree and then try to copy
  // it.
  if (this != &other) {
    Destroy();
    m_value = Duplicate(other.m_value);
  }
  return *this;
}

JsonObject& JsonObject::operator=(JsonObject&& other) noexcept {
  if (this != &other) {
    Destroy();
    m_value = other.m_value;
    other.m_value = nullptr;
  }
  return *this;
}

JsonObject::~JsonObject() { Destroy(); }

void JsonObject::Destroy() {
  if (m_value != nullptr) {
    nvx_json_value_destroy(m_value);
    m_value = nullptr;
  }
}

// The common end of the With functions. It takes ownership of value on every path: the value is
// either attached to the tree or destroyed, so callers must not touch it afterwards. A null value,
// as left by a failed creation, changes nothing.
JsonObject& JsonObject::WithNewKeyValue(const char* key, nvx_json_value* value) {
  if (value == nullptr) {
    return *this;
  }
  // An object that is empty or holds another kind of value is replaced by a new JSON object. After
  // AsString("x"), WithBool("b", true) leaves {"b":true} and the string is gone.
  if (m_value == nullptr || !nvx_json_value_is_object(m_value)) {
    Destroy();
    m_value = nvx_json_value_new_object(ApiAllocator());
    if (m_value == nullptr) {
      nvx_json_value_destroy(value);
      return *this;
    }
  }
  // A null key is stored under the empty name.
  const ByteCursor keyCursor = ByteCursorFromCString(key != nullptr ? key : "");
  // Removing first makes a repeated key replace the old value: setting "a" to 1 and then to 2
  // leaves only 2. The result is ignored, since the key is usually absent. If the add then fails,
  // the old member is already gone.
  nvx_json_value_remove_from_object(m_value, keyCursor);
  if (nvx_json_value_add_to_object(m_value, keyCursor, value) != 0) {
    nvx_json_value_destroy(value);
  }
  return *this;
}

// The common end of the As functions: takes ownership of value and drops whatever was held. A null
// value leaves the object empty.
JsonObject& JsonObject::AsNewValue(nvx_json_value* value) {
  Destroy();
  m_value = value;
  return *this;
}

JsonObject& JsonObject::WithString(const char* key, const String& value) {
  return WithNewKeyValue(key, nvx_json_value_new_string(ApiAllocator(), ByteCursorFromString(value)));
}
// The overloads with a String key go through c_str(), so a key containing a zero byte is cut off
// there.
JsonObject& JsonObject::WithString(const String& key, const String& value) { return WithString(key.c_str(), value); }
JsonObject& JsonObject::AsString(const String& value) {
  return AsNewValue(nvx_json_value_new_string(ApiAllocator(), ByteCursorFromString(value)));
}
JsonObject& JsonObject::WithBool(const char* key, bool value) {
  return WithNewKeyValue(key, nvx_json_value_new_boolean(ApiAllocator(), value));
}
JsonObject& JsonObject::WithBool(const String& key, bool value) { return WithBool(key.c_str(), value); }
JsonObject& JsonObject::AsBool(bool value) { return AsNewValue(nvx_json_value_new_boolean(ApiAllocator(), value)); }
JsonObject& JsonObject::WithInteger(const char* key, int value) {
  return WithNewKeyValue(key, nvx_json_value_new_number(ApiAllocator(), static_cast<double>(value)));
}
JsonObject& JsonObject::WithInteger(const String& key, int value) { return WithInteger(key.c_str(), value); }
JsonObject& JsonObject::AsInteger(int value) {
  return AsNewValue(nvx_json_value_new_number(ApiAllocator(), static_cast<double>(value)));
}
// Numbers are stored as double, which is exact for integers only up to 2^53. 9007199254740993 is
// stored as 9007199254740992; larger identifiers are better stored as strings.
JsonObject& JsonObject::WithInt64(const char* key, int64_t value) {
  return WithNewKeyValue(key, nvx_json_value_new_number(ApiAllocator(), static_cast<double>(value)));
}
JsonObject& JsonObject::WithInt64(const String& key, int64_t value) { return WithInt64(key.c_str(), value); }
JsonObject& JsonObject::AsInt64(int64_t value) {
  return AsNewValue(nvx_json_value_new_number(ApiAllocator(), static_cast<double>(value)));
}
JsonObject& JsonObject::WithDouble(const char* key, double value) {
  return WithNewKeyValue(key, nvx_json_value_new_number(ApiAllocator(), value));
}
JsonObject& JsonObject::WithDouble(const String& key, double value) { return WithDouble(key.c_str(), value); }
JsonObject& JsonObject::AsDouble(double value) { return AsNewValue(nvx_json_value_new_number(ApiAllocator(), value)); }

JsonObject& JsonObject::WithArray(const char* key, const Vector<String>& array) {
  nvx_json_value* jsonArray = nvx_json_value_new_array(ApiAllocator());
  if (jsonArray != nullptr) {
    for (const String& text : array) {
      // A string that cannot be created or added is left out and the rest still go in, so under
      // memory pressure the array may be shorter than the input.
      nvx_json_value* element = nvx_json_value_new_string(ApiAllocator(), ByteCursorFromString(text));
      if (element != nullptr && nvx_json_value_add_array_element(jsonArray, element) != 0) {
        nvx_json_value_destroy(element);
      }
    }
  }
  return WithNewKeyValue(key, jsonArray);
}
JsonObject& JsonObject::WithArray(const String& key, const Vector<String>& array) {
  return WithArray(key.c_str(), array);
}
JsonObject& JsonObject::WithArray(const String& key, const Vector<JsonObject>& array) {
  return WithNewKeyValue(key.c_str(), NewArray(array));
}
// Moves the trees out of the vector's elements instead of copying them; the elements remain, but
// empty.
JsonObject& JsonObject::WithArray(const String& key, Vector<JsonObject>&& array) {
  return WithNewKeyValue(key.c_str(), NewArray(std::move(array)));
}
JsonObject& JsonObject::AsArray(const Vector<JsonObject>& array) { return AsNewValue(NewArray(array)); }
JsonObject& JsonObject::AsArray(Vector<JsonObject>&& array) { return AsNewValue(NewArray(std::move(array))); }
JsonObject& JsonObject::AsNull() { return AsNewValue(nvx_json_value_new_null(ApiAllocator())); }

// An empty object is stored as {} instead of being ignored. The copy is made before this tree is
// changed, so an object can be added to itself.
JsonObject& JsonObject::WithObject(const char* key, const JsonObject& value) {
  nvx_json_value* copy =
      value.m_value != nullptr ? Duplicate(value.m_value) : nvx_json_value_new_object(ApiAllocator());
  return WithNewKeyValue(key, copy);
}
JsonObject& JsonObject::WithObject(const String& key, const JsonObject& value) {
  return WithObject(key.c_str(), value);
}
JsonObject& JsonObject::WithObject(const char* key, JsonObject&& value) {
  nvx_json_value* taken = value.m_value != nullptr ? value.m_value : nvx_json_value_new_object(ApiAllocator());
  // Emptied before the tree is handed on, so that it has one owner. If value is this very object,
  // the old tree ends up under key inside a new one.
  value.m_value = nullptr;
  return WithNewKeyValue(key, taken);
}
JsonObject& JsonObject::WithObject(const String& key, JsonObject&& value) {
  return WithObject(key.c_str(), std::move(value));
}
// A plain assignment: the kind of value is not checked, so an array or a string is taken over as
// well.
JsonObject& JsonObject::AsObject(const JsonObject& value) { return *this = value; }
JsonObject& JsonObject::AsObject(JsonObject&& value) { return *this = std::move(value); }

nvx_json_value* JsonObject::NewArray(const Vector<JsonObject>& objectsToAdd) {
  nvx_json_value* array = nvx_json_value_new_array(ApiAllocator());
  if (array == nullptr) {
    return nullptr;
  }
  for (const JsonObject& object : objectsToAdd) {
    // Empty objects are skipped, not written as null, so positions can shift: three entries with
    // the middle one empty give an array of two.
    if (object.m_value == nullptr) {
      continue;
    }
    nvx_json_value* element = Duplicate(object.m_value);
    if (element != nullptr && nvx_json_value_add_array_element(array, element) != 0) {
      nvx_json_value_destroy(element);
    }
  }
  return array;
}

nvx_json_value* JsonObject::NewArray(Vector<JsonObject>&& objectsToAdd) {
  nvx_json_value* array = nvx_json_value_new_array(ApiAllocator());
  if (array == nullptr) {
    return nullptr;
  }
  for (JsonObject& object : objectsToAdd) {
    if (object.m_value == nullptr) {
      continue;
    }
    nvx_json_value* element = object.m_value;
    // Ownership leaves the vector before the add is tried. On failure the element is destroyed
    // here, and the vector's own destructor finds nothing left to free.
    object.m_value = nullptr;
    if (nvx_json_value_add_array_element(array, element) != 0) {
      nvx_json_value_destroy(element);
    }
  }
  return array;
}

// An empty object equals nothing, not even itself or another empty one; the inequality below is
// the exact opposite.
bool JsonObject::operator==(const JsonObject& other) const {
  return m_value != nullptr && other.m_value != nullptr && nvx_json_value_compare(m_value, other.m_value, true);
}

bool JsonObject::operator!=(const JsonObject& other) const {
  if (m_value == nullptr || other.m_value == nullptr) {
    return true;
  }
  return !(*this == other);
}

namespace {

// An empty text needs no memory; the parse error's text is made once, by the first call that has the
// memory for it (until then the message is empty rather than the call failing).
const String& EmptyText() noexcept {
  // Uses the default allocator because this text outlives any ApiHandle, whose destructor
  // withdraws the API allocator.
  static const String kEmpty{StlAllocator<char>{DefaultAllocator()}};
  return kEmpty;
}

const String& ParseErrorText() noexcept {
  static std::atomic<const String*> s_text{nullptr};
  const String* text = s_text.load(std::memory_order_acquire);
  if (text != nullptr) {
    return *text;
  }
  try {
    // Once published this string is not freed, so references to it stay valid to the end of the
    // program.
    const String* made = new String("Failed to parse JSON", StlAllocator<char>{DefaultAllocator()});
    // Several threads may build the text at once, but only one pointer is published. When the
    // exchange fails, it loads the winner's pointer into text, which is what the return below
    // relies on.
    if (s_text.compare_exchange_strong(text, made, std::memory_order_acq_rel)) {
      return *made;
    }
    delete made;  // another thread's copy was first
    return *text;
  } catch (const std::bad_alloc&) {
    return EmptyText();
  }
}

}  // namespace

// Looks only at whether a value is held, so a default-constructed or moved-from object also
// reports the parse error.
const String& JsonObject::GetErrorMessage() const {
  return m_value == nullptr ? ParseErrorText() : EmptyText();
}

JsonView JsonObject::View() const { return JsonView(*this); }

JsonView::JsonView() : m_value(nullptr) {}
// Copies the pointer, not the tree. A view of a temporary JsonObject dangles as soon as that
// temporary is destroyed.
JsonView::JsonView(const JsonObject& value) : m_value(value.m_value) {}
JsonView::JsonView(const nvx_json_value* value) : m_value(value) {}
JsonView& JsonView::operator=(const JsonObject& value) {
  m_value = value.m_value;
  return *this;
}

// The lookup behind the getters by key. A null view, a null key and a value that is not an object
// all give null, the same as a missing member.
const nvx_json_value* JsonView::Member(const char* key) const {
  if (m_value == nullptr || key == nullptr || !nvx_json_value_is_object(m_value)) {
    return nullptr;
  }
  return nvx_json_value_get_from_object_c_str(m_value, key);
}

// The getters by key find the member and convert it, while the As forms convert the view's own
// value. Whatever is missing or of another kind reads as empty text, false or 0.
String JsonView::GetString(const String& key) const { return GetString(key.c_str()); }
String JsonView::GetString(const char* key) const { return StringOf(Member(key)); }
String JsonView::AsString() const { return StringOf(m_value); }
bool JsonView::GetBool(const String& key) const { return GetBool(key.c_str()); }
bool JsonView::GetBool(const char* key) const { return BoolOf(Member(key)); }
bool JsonView::AsBool() const { return BoolOf(m_value); }
int JsonView::GetInteger(const String& key) const { return GetInteger(key.c_str()); }
// Fractions are cut and large values clamped: 2.9 reads as 2 and 1e12 as 2147483647.
int JsonView::GetInteger(const char* key) const { return SaturatingTruncate<int>(NumberOf(Member(key))); }
int JsonView::AsInteger() const { return SaturatingTruncate<int>(NumberOf(m_value)); }
int64_t JsonView::GetInt64(const String& key) const { return GetInt64(key.c_str()); }
int64_t JsonView::GetInt64(const char* key) const { return SaturatingTruncate<int64_t>(NumberOf(Member(key))); }
int64_t JsonView::AsInt64() const { return SaturatingTruncate<int64_t>(NumberOf(m_value)); }
double JsonView::GetDouble(const String& key) const { return GetDouble(key.c_str()); }
double JsonView::GetDouble(const char* key) const { return NumberOf(Member(key)); }
double JsonView::AsDouble() const { return NumberOf(m_value); }
JsonView JsonView::GetJsonObject(const String& key) const { return GetJsonObject(key.c_str()); }
// A missing member gives a null view, so lookups can be chained:
// GetJsonObject("a").GetInteger("b") is 0 when there is no "a".
JsonView JsonView::GetJsonObject(const char* key) const { return JsonView(Member(key)); }
JsonObject JsonView::GetJsonObjectCopy(const String& key) const { return GetJsonObjectCopy(key.c_str()); }
// Returns an independent copy, for callers that need the member beyond the life of this tree.
JsonObject JsonView::GetJsonObjectCopy(const char* key) const { return JsonObject(Member(key)); }
JsonView JsonView::AsObject() const { return IsObject() ? JsonView(m_value) : JsonView(); }

Vector<JsonView> JsonView::GetArray(const String& key) const { return GetArray(key.c_str()); }
Vector<JsonView> JsonView::GetArray(const char* key) const { return JsonView(Member(key)).AsArray(); }

// The elements are views into the same tree and must not outlive it. Anything but an array gives
// an empty vector, so an empty result does not prove that the array exists.
Vector<JsonView> JsonView::AsArray() const {
  Vector<JsonView> views;
  if (m_value == nullptr || !nvx_json_value_is_array(m_value)) {
    return views;
  }
  const std::size_t size = nvx_json_get_array_size(m_value);
  for (std::size_t i = 0; i < size; ++i) {
    views.push_back(JsonView(nvx_json_get_array_element(m_value, i)));
  }
  return views;
}

// Collects every member, whatever its kind, under a copied name and a borrowed view. Unlike the
// simple getters, it reports lack of memory by throwing.
Map<String, JsonView> JsonView::GetAllObjects() const {
  Map<String, JsonView> members;
  if (m_value == nullptr || !nvx_json_value_is_object(m_value)) {
    return members;
  }
  // The callback is passed to a C function and so cannot capture anything; its state travels
  // through the user-data pointer instead.
  struct Walk {
    Map<String, JsonView>* members;
    bool outOfMemory;
  } walk{&members, false};
  nvx_json_const_iterate_object(
      m_value,
      [](const ByteCursor* key, const nvx_json_value* value, bool* shouldContinue, void* userData) -> int {
        auto* state = static_cast<Walk*>(userData);
        // Called from the runtime's C iteration: an exception must not cross it. A member that cannot
        // be kept stops the walk, and the memory error is raised once it has returned.
        try {
          // The first member of a repeated name wins.
          state->members->emplace(String(reinterpret_cast<const char*>(key->ptr), key->len), JsonView(value));
        } catch (const std::bad_alloc&) {
          state->outOfMemory = true;
          *shouldContinue = false;
          // Returns 0 here too: the stop is requested through shouldContinue, and the cause is
          // kept in the walk's own flag.
          return 0;
        }
        *shouldContinue = true;
        return 0;
      },
      &walk);
  if (walk.outOfMemory) throw std::bad_alloc();
  return members;
}

bool JsonView::ValueExists(const String& key) const { return ValueExists(key.c_str()); }
// A member holding null counts as having no value. For {"a":null} this returns false while
// KeyExists returns true.
bool JsonView::ValueExists(const char* key) const {
  const nvx_json_value* member = Member(key);
  return member != nullptr && !nvx_json_value_is_null(member);
}
bool JsonView::KeyExists(const String& key) const { return KeyExists(key.c_str()); }
bool JsonView::KeyExists(const char* key) const { return Member(key) != nullptr; }

// All these tests are false for a null view. That includes IsNull, which is true only for a JSON
// null actually present, not for a missing member.
bool JsonView::IsObject() const { return m_value != nullptr && nvx_json_value_is_object(m_value); }
bool JsonView::IsBool() const { return m_value != nullptr && nvx_json_value_is_boolean(m_value); }
bool JsonView::IsString() const { return m_value != nullptr && nvx_json_value_is_string(m_value); }
bool JsonView::IsNumber() const { return m_value != nullptr && nvx_json_value_is_number(m_value); }
bool JsonView::IsListType() const { return m_value != nullptr && nvx_json_value_is_array(m_value); }
bool JsonView::IsNull() const { return m_value != nullptr && nvx_json_value_is_null(m_value); }

bool JsonView::IsIntegerType() const {
  if (!IsNumber()) {
    return false;
  }
  const double number = NumberOf(m_value);
  // The bounds are 2^63 and -2^63. The upper one is excluded because it does not fit int64_t; the
  // lower one does fit and is allowed. This must come before the cast below, which is undefined
  // outside the range, and it also catches the infinities.
  if (std::isnan(number) || number >= 9223372036854775808.0 || number < -9223372036854775808.0) {
    return false;
  }
  // A round trip through the integer reveals a fraction: 5.0 comes back equal, while 5.5 comes
  // back as 5.
  return number == static_cast<double>(static_cast<int64_t>(number));
}

// Whole numbers beyond the int64_t range, such as 1e300, count as floating point too.
bool JsonView::IsFloatingPointType() const { return IsNumber() && !IsIntegerType(); }

// treatAsObject matters only for a null view, which is written as {} or as empty text. For a real
// value, empty text means that writing failed.
String JsonView::Write(bool treatAsObject, bool readable) const {
  if (m_value == nullptr) {
    return treatAsObject ? String("{}") : String();
  }
  ByteBuf output{};
  nvx_byte_buf_init(&output, ApiAllocator(), 0);
  const int result = readable ? nvx_byte_buf_append_json_string_formatted(m_value, &output)
                              : nvx_byte_buf_append_json_string(m_value, &output);
  String text;
  if (result == 0) {
    text.assign(reinterpret_cast<const char*>(output.buffer), output.len);
  }
  // The text was copied out above, so the buffer can go whether the append succeeded or not.
  nvx_byte_buf_clean_up(&output);
  return text;
}

// Turns the borrowed value into an owned copy that can be changed without affecting the original
// tree; a null view gives an empty object.
JsonObject JsonView::Materialize() const { return JsonObject(m_value); }

}  // namespace Crt
}  // namespace Nvx
