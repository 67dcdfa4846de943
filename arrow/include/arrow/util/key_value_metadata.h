#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "arrow/result.h"

namespace arrow {

// Ordered key-value pairs attached to fields and schemas.
class KeyValueMetadata {
 public:
  KeyValueMetadata() = default;
  KeyValueMetadata(std::vector<std::string> keys, std::vector<std::string> values);
  explicit KeyValueMetadata(const std::unordered_map<std::string, std::string>& map);

  static std::shared_ptr<KeyValueMetadata> Make(std::vector<std::string> keys, std::vector<std::string> values);

  void Append(std::string key, std::string value);
  Result<std::string> Get(std::string_view key) const;
  bool Contains(std::string_view key) const { return FindKey(key) >= 0; }
  // Replaces the value of the key, or appends the pair.
  Status Set(std::string key, std::string value);
  Status Delete(std::string_view key);
  Status Delete(int64_t index);

  int64_t size() const { return static_cast<int64_t>(keys_.size()); }
  const std::string& key(int64_t i) const { return keys_[static_cast<size_t>(i)]; }
  const std::string& value(int64_t i) const { return values_[static_cast<size_t>(i)]; }
  const std::vector<std::string>& keys() const { return keys_; }
  const std::vector<std::string>& values() const { return values_; }
  std::vector<std::pair<std::string, std::string>> sorted_pairs() const;

  // The index of the first pair with that key, or -1.
  int FindKey(std::string_view key) const;

  std::shared_ptr<KeyValueMetadata> Copy() const;
  // This metadata with the other's pairs; the other's value wins for a key in both.
  std::shared_ptr<KeyValueMetadata> Merge(const KeyValueMetadata& other) const;

  bool Equals(const KeyValueMetadata& other) const;
  std::string ToString() const;

 private:
  std::vector<std::string> keys_;
  std::vector<std::string> values_;
};

std::shared_ptr<KeyValueMetadata> key_value_metadata(const std::unordered_map<std::string, std::string>& pairs);
std::shared_ptr<KeyValueMetadata> key_value_metadata(std::vector<std::string> keys, std::vector<std::string> values);

}  // namespace arrow
