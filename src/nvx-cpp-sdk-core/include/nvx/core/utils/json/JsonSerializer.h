#pragma once

#include <nvx/core/utils/Array.h>

#include <cstdint>
#include <istream>
#include <map>
#include <string>

struct cJSON;

namespace Nvx {
namespace Utils {

class Document;
class DocumentView;

namespace Json {

class JsonView;

// An owned JSON tree with the result of its parse. Integers outside 32 bits keep their exact text.
class JsonValue {
 public:
  JsonValue();
  explicit JsonValue(cJSON* value);
  JsonValue(const std::string& value);
  JsonValue(std::istream& istreamToParseFrom);
  JsonValue(const JsonValue& value);
  JsonValue(JsonValue&& value) noexcept;
  explicit JsonValue(const Nvx::Utils::DocumentView& value);
  ~JsonValue();

  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  JsonValue& operator=(const Nvx::Utils::DocumentView& other);

  bool operator==(const JsonValue& other) const;
  bool operator!=(const JsonValue& other) const { return !(*this == other); }

  JsonValue& WithString(const char* key, const std::string& value);
  JsonValue& WithString(const std::string& key, const std::string& value);
  JsonValue& AsString(const std::string& value);
  JsonValue& WithNull(const char* key);
  JsonValue& WithNull(const std::string& key);
  JsonValue& AsNull();
  JsonValue& WithBool(const char* key, bool value);
  JsonValue& WithBool(const std::string& key, bool value);
  JsonValue& AsBool(bool value);
  JsonValue& WithInteger(const char* key, int value);
  JsonValue& WithInteger(const std::string& key, int value);
  JsonValue& AsInteger(int value);
  JsonValue& WithInt64(const char* key, long long value);
  JsonValue& WithInt64(const std::string& key, long long value);
  JsonValue& AsInt64(long long value);
  JsonValue& WithDouble(const char* key, double value);
  JsonValue& WithDouble(const std::string& key, double value);
  JsonValue& AsDouble(double value);
  JsonValue& WithArray(const char* key, const Array<std::string>& array);
  JsonValue& WithArray(const std::string& key, const Array<std::string>& array);
  JsonValue& WithArray(const char* key, const Array<JsonValue>& array);
  JsonValue& WithArray(const std::string& key, const Array<JsonValue>& array);
  JsonValue& WithArray(const char* key, Array<JsonValue>&& array);
  JsonValue& WithArray(const std::string& key, Array<JsonValue>&& array);
  JsonValue& AsArray(const Array<JsonValue>& array);
  JsonValue& AsArray(Array<JsonValue>&& array);
  JsonValue& WithObject(const char* key, const JsonValue& value);
  JsonValue& WithObject(const std::string& key, const JsonValue& value);
  JsonValue& WithObject(const char* key, JsonValue&& value);
  JsonValue& WithObject(const std::string& key, JsonValue&& value);
  JsonValue& AsObject(const JsonValue& value);
  JsonValue& AsObject(JsonValue&& value);

  bool WasParseSuccessful() const { return m_wasParseSuccessful; }
  const std::string& GetErrorMessage() const { return m_errorMessage; }
  JsonView View() const;

 private:
  friend class JsonView;
  friend class Nvx::Utils::DocumentView;
  void Destroy();
  JsonValue& SetMember(const char* key, cJSON* item);
  JsonValue& SetRoot(cJSON* item);
  // A string node holding every byte of `value`, NUL characters included. Null when no code point is
  // free to stand for its NULs: the value is then left unchanged and marked as failed with the reason.
  cJSON* StringNode(const std::string& value, const char* key);

  cJSON* m_value;
  bool m_wasParseSuccessful;
  std::string m_errorMessage;
};

// A read-only cursor into a JsonValue's tree; valid while that part of the tree lives.
class JsonView {
 public:
  JsonView();
  JsonView(const JsonValue& v);
  explicit JsonView(cJSON* val);
  JsonView& operator=(const JsonValue& v);
  JsonView& operator=(cJSON* val);

  std::string GetString(const std::string& key) const;
  std::string AsString() const;
  bool GetBool(const std::string& key) const;
  bool AsBool() const;
  int GetInteger(const std::string& key) const;
  int AsInteger() const;
  int64_t GetInt64(const std::string& key) const;
  int64_t AsInt64() const;
  double GetDouble(const std::string& key) const;
  double AsDouble() const;
  JsonView GetObject(const std::string& key) const;
  JsonView AsObject() const;
  Array<JsonView> GetArray(const std::string& key) const;
  Array<JsonView> AsArray() const;
  std::map<std::string, JsonView> GetAllObjects() const;
  bool ValueExists(const std::string& key) const;
  bool KeyExists(const std::string& key) const;
  bool IsObject() const;
  bool IsBool() const;
  bool IsString() const;
  bool IsIntegerType() const;
  bool IsFloatingPointType() const;
  bool IsListType() const;
  bool IsNull() const;
  std::string WriteCompact(bool treatAsObject = true) const;
  std::string WriteReadable(bool treatAsObject = true) const;
  JsonValue Materialize() const;

 private:
  friend class JsonValue;
  friend class Nvx::Utils::Document;
  friend class Nvx::Utils::DocumentView;
  std::string Write(bool formatted, const char* tag) const;
  cJSON* m_value;
};

}  // namespace Json
}  // namespace Utils
}  // namespace Nvx
