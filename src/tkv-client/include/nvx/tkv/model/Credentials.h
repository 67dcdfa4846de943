/*
 * Holds two value types filled from XML nodes of a reply, which result classes keep as members and
 * hand out by reference.
 */
#pragma once
// The temporary credentials an assumed role gets, and the user it acts as.

#include <nvx/core/utils/DateTime.h>
#include <nvx/core/utils/xml/XmlSerializer.h>

#include <string>

namespace Nvx {
namespace Tkv {
namespace Model {

// Members are plain values, not optionals, so a default-constructed object has empty strings and
// cannot show whether a field was ever supplied.
class Credentials {
 public:
  Credentials() = default;
  // Explicit, so an XML node never turns into credentials through an implicit conversion.
  explicit Credentials(const Utils::Xml::XmlNode& node);

  const std::string& GetAccessKeyId() const { return m_accessKeyId; }
  void SetAccessKeyId(const std::string& value) { m_accessKeyId = value; }
  const std::string& GetSecretAccessKey() const { return m_secretAccessKey; }
  void SetSecretAccessKey(const std::string& value) { m_secretAccessKey = value; }
  const std::string& GetSessionToken() const { return m_sessionToken; }
  void SetSessionToken(const std::string& value) { m_sessionToken = value; }
  const Utils::DateTime& GetExpiration() const { return m_expiration; }
  void SetExpiration(const Utils::DateTime& value) { m_expiration = value; }

 private:
  std::string m_accessKeyId;
  std::string m_secretAccessKey;
  std::string m_sessionToken;
  Utils::DateTime m_expiration;
};

// Has no setters: its content comes from an XML node or stays empty.
class AssumedRoleUser {
 public:
  AssumedRoleUser() = default;
  explicit AssumedRoleUser(const Utils::Xml::XmlNode& node);

  const std::string& GetAssumedRoleId() const { return m_assumedRoleId; }
  const std::string& GetUrx() const { return m_urx; }

 private:
  std::string m_assumedRoleId;
  std::string m_urx;
};

}  // namespace Model
}  // namespace Tkv
}  // namespace Nvx
