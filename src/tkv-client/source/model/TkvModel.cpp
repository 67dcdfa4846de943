#include <nvx/tkv/TkvServiceClientModel.h>
#include <nvx/tkv/model/Credentials.h>

#include <nvx/core/http/HttpTypes.h>
#include <nvx/core/http/URI.h>
#include <nvx/core/utils/StringUtils.h>

namespace Nvx {
namespace Tkv {

Http::HeaderValueCollection TkvRequest::GetHeaders() const {
  return {{Http::CONTENT_TYPE_HEADER, "application/x-www-form-urlencoded; charset=utf-8"}};
}

void TkvRequest::DumpBodyToUrl(Http::URI& uri) const {
  const std::string payload = SerializePayload();
  if (!payload.empty()) uri.SetQueryString("?" + payload);
}

namespace Model {

namespace {
std::string ChildText(const Utils::Xml::XmlNode& node, const char* name) {
  const auto child = node.FirstChild(name);
  return child.IsNull() ? std::string() : Utils::Xml::DecodeEscapedXmlText(child.GetText());
}
}  // namespace

Credentials::Credentials(const Utils::Xml::XmlNode& node) {
  m_accessKeyId = ChildText(node, "AccessKeyId");
  m_secretAccessKey = ChildText(node, "SecretAccessKey");
  m_sessionToken = ChildText(node, "SessionToken");
  const auto expiration = node.FirstChild("Expiration");
  if (!expiration.IsNull()) {
    m_expiration = Utils::DateTime(Utils::StringUtils::Trim(Utils::Xml::DecodeEscapedXmlText(expiration.GetText()).c_str()),
                                   Utils::DateFormat::ISO_8601);
  }
}

AssumedRoleUser::AssumedRoleUser(const Utils::Xml::XmlNode& node) {
  m_assumedRoleId = ChildText(node, "AssumedRoleId");
  m_urx = ChildText(node, "Urx");
}

}  // namespace Model
}  // namespace Tkv
}  // namespace Nvx
