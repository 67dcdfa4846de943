#include <nvx/tkv/model/AssumeRoleWithSAMLResult.h>

#include <nvx/core/utils/StringUtils.h>

#include <cstdlib>

namespace Nvx {
namespace Tkv {
namespace Model {

namespace {
std::string SamlResultText(const Utils::Xml::XmlNode& node, const char* name) {
  const auto child = node.FirstChild(name);
  return child.IsNull() ? std::string() : Utils::Xml::DecodeEscapedXmlText(child.GetText());
}
}  // namespace

AssumeRoleWithSAMLResult::AssumeRoleWithSAMLResult(const NorvexWebServiceResult<Utils::Xml::XmlDocument>& result) { *this = result; }

AssumeRoleWithSAMLResult& AssumeRoleWithSAMLResult::operator=(const NorvexWebServiceResult<Utils::Xml::XmlDocument>& result) {
  const Utils::Xml::XmlDocument& document = result.GetPayload();
  Utils::Xml::XmlNode root = document.GetRootElement();
  Utils::Xml::XmlNode node = root;
  if (!root.IsNull() && root.GetName() != "AssumeRoleWithSAMLResult") node = root.FirstChild("AssumeRoleWithSAMLResult");
  if (!node.IsNull()) {
    const auto credentials = node.FirstChild("Credentials");
    if (!credentials.IsNull()) m_credentials = Credentials(credentials);
    const auto user = node.FirstChild("AssumedRoleUser");
    if (!user.IsNull()) m_assumedRoleUser = AssumedRoleUser(user);
    const auto packed = node.FirstChild("PackedPolicySize");
    if (!packed.IsNull()) m_packedPolicySize = std::atoi(Utils::StringUtils::Trim(packed.GetText().c_str()).c_str());
    m_subject = SamlResultText(node, "Subject");
    m_subjectType = SamlResultText(node, "SubjectType");
    m_issuer = SamlResultText(node, "Issuer");
    m_audience = SamlResultText(node, "Audience");
    m_nameQualifier = SamlResultText(node, "NameQualifier");
    m_sourceIdentity = SamlResultText(node, "SourceIdentity");
  }
  if (!root.IsNull()) {
    const auto metadata = root.FirstChild("ResponseMetadata");
    if (!metadata.IsNull()) m_requestId = SamlResultText(metadata, "RequestId");
  }
  return *this;
}

}  // namespace Model
}  // namespace Tkv
}  // namespace Nvx
