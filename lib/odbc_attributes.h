#pragma once
// A locked map from ODBC attribute or field identifier to a tagged value: the
// store behind connection, statement and descriptor attributes.

#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>

#include "sql_exception.h"

inline constexpr const char* INVALID_ATTRIBUTE_OPTION_MESSAGE_ = "Invalid attribute/option identifier";
inline constexpr const char* INVALID_ATTRIBUTE_OPTION_CODE_ = "HY092";
inline constexpr const char* GENERAL_ERROR_CODE = "HY000";

// The alternatives in index order; callers test the index.
using AttributeValue =
    std::variant<void*, unsigned long, long, unsigned int, int, unsigned short, short, std::string>;

class OdbcAttributes {
 public:
  OdbcAttributes() = default;
  OdbcAttributes(const OdbcAttributes& other);
  OdbcAttributes& operator=(const OdbcAttributes&) = delete;
  virtual ~OdbcAttributes() = default;

  // The whole map can be locked by its owner, to read several values with
  // GetInternalAttribute under one lock.
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  std::mutex& GetMutex() const noexcept { return mutex_; }

  template <typename T>
  void SetAttribute(int id, const T& value) {
    std::lock_guard<std::mutex> guard(mutex_);
    if constexpr (std::is_same_v<T, unsigned short*>) {
      attributes_[id] = static_cast<void*>(value);
    } else {
      attributes_[id] = value;
    }
  }

  // The value of `id` as T; the caller holds the mutex. HY092 when never
  // written, HY000 when stored as another alternative (no conversion is made).
  template <typename T>
  T GetInternalAttribute(int id) const {
    auto it = attributes_.find(id);
    if (it == attributes_.end()) ThrowUnknownIdentifier("GetInternalAttribute");
    if (const T* value = std::get_if<T>(&it->second)) return *value;
    ThrowWrongType("GetInternalAttribute");
  }

  template <typename T>
  T GetAttribute(int id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return GetInternalAttribute<T>(id);
  }

  // The stored value; entries are never removed, so the reference stays valid,
  // but its content may change with a later SetAttribute.
  const AttributeValue& GetAttributeVariant(int id) const;
  // A copy of the stored value, taken under the mutex; HY092 when never written.
  AttributeValue CopyAttributeVariant(int id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = attributes_.find(id);
    if (it == attributes_.end()) ThrowUnknownIdentifier("CopyAttributeVariant");
    return it->second;
  }

 protected:
  // Stores a value; the caller holds the mutex.
  void SetInternalAttribute(int id, AttributeValue value) { attributes_[id] = std::move(value); }
  // Replaces this map by a copy of `other`'s; the caller holds both mutexes.
  void AssignInternal(const OdbcAttributes& other) {
    attributes_.max_load_factor(other.attributes_.max_load_factor());
    attributes_ = other.attributes_;
  }

 private:
  // Both throw after the TRACE line, which names `function`: the reader the
  // caller used, not these helpers.
  [[noreturn]] static void ThrowUnknownIdentifier(const char* function);
  [[noreturn]] static void ThrowWrongType(const char* function);

  mutable std::mutex mutex_;
  std::unordered_map<int, AttributeValue> attributes_;
};

class ConnectionAttributes : public OdbcAttributes {
 public:
  // The connection defaults, overwriting what is there.
  void SetDefaultValues();
};
