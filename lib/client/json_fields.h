#pragma once
// Readers shared by the service records: a member that may be absent, and
// lists of objects under a key.

#include <nvx/core/utils/json/JsonSerializer.h>

#include <string>
#include <vector>

namespace ombrel::client {

// The text member, or empty text when absent.
inline std::string StringOr(Nvx::Utils::Json::JsonView json, const char* key) {
  return json.ValueExists(key) ? json.GetString(key) : std::string();
}

// One T built from each object of the array under `key`; none when absent.
template <typename T>
std::vector<T> ObjectsOf(Nvx::Utils::Json::JsonView json, const char* key) {
  std::vector<T> out;
  if (!json.ValueExists(key)) return out;
  const auto items = json.GetArray(key);
  out.reserve(items.GetLength());
  for (std::size_t i = 0; i < items.GetLength(); ++i) out.emplace_back(items[i]);
  return out;
}

// The text member `field` of each object of the array under `key`.
inline std::vector<std::string> FieldOfEach(Nvx::Utils::Json::JsonView json, const char* key, const char* field) {
  std::vector<std::string> out;
  if (!json.ValueExists(key)) return out;
  const auto items = json.GetArray(key);
  out.reserve(items.GetLength());
  for (std::size_t i = 0; i < items.GetLength(); ++i) out.push_back(StringOr(items[i], field));
  return out;
}

}  // namespace ombrel::client
