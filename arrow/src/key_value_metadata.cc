/*
 * Stores string pairs as two parallel vectors, where position i of one belongs to position i of
 * the other. Lookup, replacement and removal by key all go through one linear search that stops at
 * the first match, so insertion order decides which duplicate they touch. Merging and comparison
 * work on copies and leave their operands unchanged.
 */
#include "arrow/util/key_value_metadata.h"

#include <algorithm>
#include <sstream>

namespace arrow {

KeyValueMetadata::KeyValueMetadata(std::vector<std::string> keys, std::vector<std::string> values)
    : keys_(std::move(keys)), values_(std::move(values)) {
  // Pads missing values with empty strings and drops surplus ones, so three keys with one value
  // give two empty values. The size comes from the member because the parameter has already been
  // moved from.
  values_.resize(keys_.size());
}

KeyValueMetadata::KeyValueMetadata(const std::unordered_map<std::string, std::string>& map) {
  // Entry order follows the map's unspecified iteration order.
  for (const auto& [key, value] : map) {
    keys_.push_back(key);
    values_.push_back(value);
  }
}

std::shared_ptr<KeyValueMetadata> KeyValueMetadata::Make(std::vector<std::string> keys,
                                                         std::vector<std::string> values) {
  return std::make_shared<KeyValueMetadata>(std::move(keys), std::move(values));
}

// Does not look for an existing key, so duplicates can arise here.
void KeyValueMetadata::Append(std::string key, std::string value) {
  keys_.push_back(std::move(key));
  values_.push_back(std::move(value));
}

int KeyValueMetadata::FindKey(std::string_view key) const {
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return static_cast<int>(i);
  }
  return -1;
}

Result<std::string> KeyValueMetadata::Get(std::string_view key) const {
  const int index = FindKey(key);
  if (index < 0) return Status::KeyError(key);
  return values_[static_cast<size_t>(index)];
}

Status KeyValueMetadata::Set(std::string key, std::string value) {
  const int index = FindKey(key);
  if (index < 0) {
    Append(std::move(key), std::move(value));
  } else {
    values_[static_cast<size_t>(index)] = std::move(value);
  }
  return Status::OK();
}

Status KeyValueMetadata::Delete(int64_t index) {
  if (index < 0 || index >= size()) return Status::IndexError("index out of bounds");
  // Both erases use the same index; skipping one would pair later keys with the wrong values.
  keys_.erase(keys_.begin() + index);
  values_.erase(values_.begin() + index);
  return Status::OK();
}

Status KeyValueMetadata::Delete(std::string_view key) {
  const int index = FindKey(key);
  if (index < 0) return Status::KeyError(key);
  return Delete(index);
}

std::vector<std::pair<std::string, std::string>> KeyValueMetadata::sorted_pairs() const {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 0; i < keys_.size(); ++i) pairs.emplace_back(keys_[i], values_[i]);
  // Orders by key, then by value, so equal keys also get a fixed order.
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

std::shared_ptr<KeyValueMetadata> KeyValueMetadata::Copy() const {
  return std::make_shared<KeyValueMetadata>(keys_, values_);
}

std::shared_ptr<KeyValueMetadata> KeyValueMetadata::Merge(const KeyValueMetadata& other) const {
  auto merged = Copy();
  // Values from the argument win: {a=1, b=2} merged with {b=3, c=4} gives a=1, b=3, c=4, with new
  // keys at the end.
  for (int64_t i = 0; i < other.size(); ++i) (void)merged->Set(other.key(i), other.value(i));
  return merged;
}

bool KeyValueMetadata::Equals(const KeyValueMetadata& other) const {
  // Insertion order is ignored, but repeated pairs count.
  return size() == other.size() && sorted_pairs() == other.sorted_pairs();
}

std::string KeyValueMetadata::ToString() const {
  std::ostringstream out;
  out << "\n-- metadata --";
  for (size_t i = 0; i < keys_.size(); ++i) out << "\n" << keys_[i] << ": " << values_[i];
  return out.str();
}

std::shared_ptr<KeyValueMetadata> key_value_metadata(const std::unordered_map<std::string, std::string>& pairs) {
  return std::make_shared<KeyValueMetadata>(pairs);
}

std::shared_ptr<KeyValueMetadata> key_value_metadata(std::vector<std::string> keys, std::vector<std::string> values) {
  return std::make_shared<KeyValueMetadata>(std::move(keys), std::move(values));
}

}  // namespace arrow
