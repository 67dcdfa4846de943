/*
 * Defines small value types whose fields are optionals with chained setters, so each list entry
 * records which of its fields were supplied.
 */
#pragma once
// Members that role requests carry in lists: managed policies, session tags and provided contexts.

#include <optional>
#include <string>

namespace Nvx {
namespace Tkv {
namespace Model {

class PolicyDescriptorType {
 public:
  // Exposes the optional itself, so a reader can tell unset from empty; the request getters
  // flatten both to "".
  const std::optional<std::string>& GetUrx() const { return m_urx; }
  PolicyDescriptorType& WithUrx(const std::string& value) { m_urx = value; return *this; }

 private:
  std::optional<std::string> m_urx;
};

// Key and value are set independently, so a tag can hold a key with no value.
class Tag {
 public:
  const std::optional<std::string>& GetKey() const { return m_key; }
  Tag& WithKey(const std::string& value) { m_key = value; return *this; }
  const std::optional<std::string>& GetValue() const { return m_value; }
  Tag& WithValue(const std::string& value) { m_value = value; return *this; }

 private:
  std::optional<std::string> m_key;
  std::optional<std::string> m_value;
};

// Setting one field leaves the other as it was.
class ProvidedContext {
 public:
  const std::optional<std::string>& GetProviderUrx() const { return m_providerUrx; }
  ProvidedContext& WithProviderUrx(const std::string& value) { m_providerUrx = value; return *this; }
  const std::optional<std::string>& GetContextAssertion() const { return m_contextAssertion; }
  ProvidedContext& WithContextAssertion(const std::string& value) { m_contextAssertion = value; return *this; }

 private:
  std::optional<std::string> m_providerUrx;
  std::optional<std::string> m_contextAssertion;
};

}  // namespace Model
}  // namespace Tkv
}  // namespace Nvx
