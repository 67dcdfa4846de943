/*
 * Builds and reads free-form JSON through two thin wrappers, one over Json::JsonValue and one over
 * Json::JsonView. Document's setters forward to the JsonValue and return the Document, so calls
 * chain. Reading goes through a DocumentView, whose object and array getters hand out further
 * views, and Materialize leads from a view back to a Document.
 */
#pragma once

#include <nvx/core/utils/json/JsonSerializer.h>

namespace Nvx {
namespace Utils {

// Declared ahead because Document names it as a return type and a friend, while DocumentView's
// inline constructor needs Document complete to reach m_json.
class DocumentView;

// The free-form document members of service models: a JsonValue under a second name.
class Document {
 public:
  Document() = default;
  // Explicit, so a raw cJSON pointer never becomes a Document unnoticed.
  explicit Document(cJSON* value) : m_json(value) {}
  // Not explicit: a std::string converts to a Document wherever one is expected. A string literal
  // does not, since that would take two user-defined conversions.
  Document(const std::string& value) : m_json(value) {}
  Document(std::istream& istreamToParseFrom) : m_json(istreamToParseFrom) {}
  Document(const Document&) = default;
  Document(Document&&) noexcept = default;
  explicit Document(const Json::JsonView& view);
  Document& operator=(const Document&) = default;
  Document& operator=(Document&&) noexcept = default;
  Document& operator=(const Json::JsonView& view);

  bool operator==(const Document& other) const { return m_json == other.m_json; }
  bool operator!=(const Document& other) const { return !(*this == other); }

  // The With setters take a key and the As setters take none; both return this object, as in
  // doc.WithString("a", "x").WithInteger("b", 1).
  Document& WithString(const char* key, const std::string& value) { m_json.WithString(key, value); return *this; }
  Document& WithString(const std::string& key, const std::string& value) { m_json.WithString(key, value); return *this; }
  Document& AsString(const std::string& value) { m_json.AsString(value); return *this; }
  Document& WithBool(const char* key, bool value) { m_json.WithBool(key, value); return *this; }
  Document& WithBool(const std::string& key, bool value) { m_json.WithBool(key, value); return *this; }
  Document& AsBool(bool value) { m_json.AsBool(value); return *this; }
  Document& WithInteger(const char* key, int value) { m_json.WithInteger(key, value); return *this; }
  Document& WithInteger(const std::string& key, int value) { m_json.WithInteger(key, value); return *this; }
  Document& AsInteger(int value) { m_json.AsInteger(value); return *this; }
  Document& WithInt64(const char* key, long long value) { m_json.WithInt64(key, value); return *this; }
  Document& WithInt64(const std::string& key, long long value) { m_json.WithInt64(key, value); return *this; }
  Document& AsInt64(long long value) { m_json.AsInt64(value); return *this; }
  Document& WithDouble(const char* key, double value) { m_json.WithDouble(key, value); return *this; }
  Document& WithDouble(const std::string& key, double value) { m_json.WithDouble(key, value); return *this; }
  Document& AsDouble(double value) { m_json.AsDouble(value); return *this; }
  Document& WithArray(const char* key, const Array<std::string>& array) { m_json.WithArray(key, array); return *this; }
  Document& WithArray(const std::string& key, const Array<std::string>& array) { m_json.WithArray(key, array); return *this; }
  // Array<Document> is a different type from an array of JsonValue, so unlike the string arrays
  // above it cannot be passed straight on to m_json.
  Document& WithArray(const char* key, const Array<Document>& array);
  // The key travels as a C string, so one holding an embedded NUL ends at that byte.
  Document& WithArray(const std::string& key, const Array<Document>& array) { return WithArray(key.c_str(), array); }
  Document& WithArray(const char* key, Array<Document>&& array);
  // The named parameter is an lvalue, so without std::move this call would pick the const overload
  // instead of the moving one.
  Document& WithArray(const std::string& key, Array<Document>&& array) { return WithArray(key.c_str(), std::move(array)); }
  Document& AsArray(const Array<Document>& array);
  Document& AsArray(Array<Document>&& array);
  Document& WithObject(const char* key, const Document& value) { m_json.WithObject(key, value.m_json); return *this; }
  Document& WithObject(const std::string& key, const Document& value) { m_json.WithObject(key, value.m_json); return *this; }
  // Hands the argument's JsonValue over as an rvalue; the caller should not rely on the contents
  // of value afterwards. The const overload leaves its argument unchanged.
  Document& WithObject(const char* key, Document&& value) { m_json.WithObject(key, std::move(value.m_json)); return *this; }
  Document& WithObject(const std::string& key, Document&& value) { m_json.WithObject(key, std::move(value.m_json)); return *this; }
  Document& AsObject(const Document& value) { m_json.AsObject(value.m_json); return *this; }
  Document& AsObject(Document&& value) { m_json.AsObject(std::move(value.m_json)); return *this; }

  // Reports the state of m_json; check it after building from a string or stream, and read
  // GetErrorMessage when it is false.
  bool WasParseSuccessful() const { return m_json.WasParseSuccessful(); }
  const std::string& GetErrorMessage() const { return m_json.GetErrorMessage(); }
  DocumentView View() const;
  // A JsonValue holding a deep copy of the document's tree.
  Json::JsonValue Jsonize() const { return m_json; }

 private:
  friend class DocumentView;
  Json::JsonValue m_json;
};

// Read-only access to a JSON value. Its only state is one JsonView, so copying a DocumentView
// copies just that.
class DocumentView {
 public:
  // Array default-constructs each slot it allocates, so Array<DocumentView> depends on this
  // constructor.
  DocumentView() = default;
  // Not explicit, so a Document can be passed directly to a function that takes a view.
  DocumentView(const Document& value) : m_view(value.m_json) {}
  explicit DocumentView(cJSON* value) : m_view(value) {}

  std::string GetString(const std::string& key) const { return m_view.GetString(key); }
  std::string AsString() const { return m_view.AsString(); }
  bool GetBool(const std::string& key) const { return m_view.GetBool(key); }
  bool AsBool() const { return m_view.AsBool(); }
  int GetInteger(const std::string& key) const { return m_view.GetInteger(key); }
  int AsInteger() const { return m_view.AsInteger(); }
  int64_t GetInt64(const std::string& key) const { return m_view.GetInt64(key); }
  int64_t AsInt64() const { return m_view.AsInt64(); }
  double GetDouble(const std::string& key) const { return m_view.GetDouble(key); }
  double AsDouble() const { return m_view.AsDouble(); }
  DocumentView GetObject(const std::string& key) const { return DocumentView(m_view.GetObject(key)); }
  // Returns a copy of this view without checking the type: a view of a number comes back as the
  // same view of a number. Use IsObject to test first.
  DocumentView AsObject() const { return *this; }
  // The JsonView array is converted to DocumentViews, so the result is a new array and changing
  // its slots does not reorder the JSON.
  Array<DocumentView> GetArray(const std::string& key) const { return Convert(m_view.GetArray(key)); }
  Array<DocumentView> AsArray() const { return Convert(m_view.AsArray()); }
  // The map orders its entries by key, not by their place in the document, and keeps one entry per
  // name.
  std::map<std::string, DocumentView> GetAllObjects() const;
  bool ValueExists(const std::string& key) const { return m_view.ValueExists(key); }
  bool KeyExists(const std::string& key) const { return m_view.KeyExists(key); }
  bool IsObject() const { return m_view.IsObject(); }
  bool IsBool() const { return m_view.IsBool(); }
  bool IsString() const { return m_view.IsString(); }
  bool IsIntegerType() const { return m_view.IsIntegerType(); }
  bool IsFloatingPointType() const { return m_view.IsFloatingPointType(); }
  bool IsListType() const { return m_view.IsListType(); }
  bool IsNull() const { return m_view.IsNull(); }
  // "null" for a null view.
  std::string WriteCompact() const;
  std::string WriteReadable() const;
  Document Materialize() const;

 private:
  // Friendship gives JsonValue and Document the private constructor and Raw(), which stay out of
  // reach for other callers.
  friend class Json::JsonValue;
  friend class Document;
  explicit DocumentView(const Json::JsonView& view) : m_view(view) {}
  static Array<DocumentView> Convert(const Array<Json::JsonView>& views);
  // The pointer is not const even though the view is, so a friend that uses it must take care not
  // to alter the tree by accident.
  cJSON* Raw() const;

  Json::JsonView m_view;
};

}  // namespace Utils
}  // namespace Nvx
