#pragma once

#include <nvx/crt/Types.h>

#include <nvx/common/json.h>

#include <cstdint>

namespace Nvx {
namespace Crt {

class JsonView;

// An owned runtime JSON document (or none: default, failed parse, moved-from).
class JsonObject {
 public:
  JsonObject();
  explicit JsonObject(const nvx_json_value* value);
  explicit JsonObject(const String& stringToParse);
  JsonObject(const JsonObject& other);
  JsonObject(JsonObject&& other) noexcept;
  JsonObject& operator=(const JsonObject& other);
  JsonObject& operator=(JsonObject&& other) noexcept;
  ~JsonObject();

  // Each With sets one member (turning a non-object value into an object) and returns this object;
  // each As replaces the whole value.
  JsonObject& WithString(const char* key, const String& value);
  JsonObject& WithString(const String& key, const String& value);
  JsonObject& AsString(const String& value);
  JsonObject& WithBool(const char* key, bool value);
  JsonObject& WithBool(const String& key, bool value);
  JsonObject& AsBool(bool value);
  JsonObject& WithInteger(const char* key, int value);
  JsonObject& WithInteger(const String& key, int value);
  JsonObject& AsInteger(int value);
  // Stored as a double: exact only up to 2^53.
  JsonObject& WithInt64(const char* key, int64_t value);
  JsonObject& WithInt64(const String& key, int64_t value);
  JsonObject& AsInt64(int64_t value);
  JsonObject& WithDouble(const char* key, double value);
  JsonObject& WithDouble(const String& key, double value);
  JsonObject& AsDouble(double value);
  JsonObject& WithArray(const char* key, const Vector<String>& array);
  JsonObject& WithArray(const String& key, const Vector<String>& array);
  JsonObject& WithArray(const String& key, const Vector<JsonObject>& array);
  JsonObject& WithArray(const String& key, Vector<JsonObject>&& array);
  JsonObject& AsArray(const Vector<JsonObject>& array);
  JsonObject& AsArray(Vector<JsonObject>&& array);
  JsonObject& AsNull();
  JsonObject& WithObject(const char* key, const JsonObject& value);
  JsonObject& WithObject(const String& key, const JsonObject& value);
  JsonObject& WithObject(const char* key, JsonObject&& value);
  JsonObject& WithObject(const String& key, JsonObject&& value);
  JsonObject& AsObject(const JsonObject& value);
  JsonObject& AsObject(JsonObject&& value);

  // A new runtime array owned by the caller; elements without a value are skipped.
  static nvx_json_value* NewArray(const Vector<JsonObject>& objectsToAdd);
  static nvx_json_value* NewArray(Vector<JsonObject>&& objectsToAdd);

  bool operator==(const JsonObject& other) const;
  bool operator!=(const JsonObject& other) const;

  explicit operator bool() const { return m_value != nullptr; }
  const String& GetErrorMessage() const;
  JsonView View() const;

  // Nothing to set up or tear down: the messages are made on first use, and loading or starting the
  // library allocates nothing that could fail. Kept for callers that pair them with the API handle.
  static void OnLibraryInit() noexcept {}
  static void OnLibraryCleanup() noexcept {}

 private:
  void Destroy();
  JsonObject& WithNewKeyValue(const char* key, nvx_json_value* value);
  JsonObject& AsNewValue(nvx_json_value* value);

  nvx_json_value* m_value;
  friend class JsonView;
};

// A borrowed read-only view into a JSON document; valid while the document lives.
class JsonView {
 public:
  JsonView();
  JsonView(const JsonObject& value);
  JsonView(const nvx_json_value* value);
  JsonView& operator=(const JsonObject& value);

  String GetString(const String& key) const;
  String GetString(const char* key) const;
  String AsString() const;
  bool GetBool(const String& key) const;
  bool GetBool(const char* key) const;
  bool AsBool() const;
  // Truncated toward zero; values past the type's range saturate at its bounds, NaN gives 0.
  int GetInteger(const String& key) const;
  int GetInteger(const char* key) const;
  int AsInteger() const;
  int64_t GetInt64(const String& key) const;
  int64_t GetInt64(const char* key) const;
  int64_t AsInt64() const;
  double GetDouble(const String& key) const;
  double GetDouble(const char* key) const;
  double AsDouble() const;
  JsonView GetJsonObject(const String& key) const;
  JsonView GetJsonObject(const char* key) const;
  JsonObject GetJsonObjectCopy(const String& key) const;
  JsonObject GetJsonObjectCopy(const char* key) const;
  JsonView AsObject() const;
  Vector<JsonView> GetArray(const String& key) const;
  Vector<JsonView> GetArray(const char* key) const;
  Vector<JsonView> AsArray() const;
  Map<String, JsonView> GetAllObjects() const;
  bool ValueExists(const String& key) const;
  bool ValueExists(const char* key) const;
  bool KeyExists(const String& key) const;
  bool KeyExists(const char* key) const;

  bool IsObject() const;
  bool IsBool() const;
  bool IsString() const;
  bool IsIntegerType() const;
  bool IsFloatingPointType() const;
  bool IsListType() const;
  bool IsNull() const;
  bool IsNumber() const;

  String Write(bool treatAsObject = true, bool readable = false) const;
  String WriteCompact(bool treatAsObject = true) const { return Write(treatAsObject, false); }
  String WriteReadable(bool treatAsObject = true) const { return Write(treatAsObject, true); }
  JsonObject Materialize() const;

 private:
  const nvx_json_value* Member(const char* key) const;
  const nvx_json_value* m_value;
};

}  // namespace Crt
}  // namespace Nvx
