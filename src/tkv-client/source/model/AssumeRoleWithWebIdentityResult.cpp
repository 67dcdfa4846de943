#include <nvx/tkv/model/AssumeRoleWithWebIdentityResult.h>

#include <nvx/core/utils/StringUtils.h>

#include <cstdlib>

namespace Nvx {
namespace Tkv {
namespace Model {

namespace {
std::string WebIdentityResultText(const Utils::Xml::XmlNode& node, const char* name) {
  const auto child = node.FirstChild(name);
  return child.IsNull() ? std::string() : Utils::Xml::DecodeEscapedXmlText(child.GetText());
}
}  // namespace

AssumeRoleWithWebIdentityResult::AssumeRoleWithWebIdentityResult(const NorvexWebServiceResult<Utils::Xml::XmlDocument>& result) { *this = result; }

AssumeRoleWithWebIdentityResult& AssumeRoleWithWebIdentityResult::operator=(const NorvexWebServiceResult<Utils::Xml::XmlDocument>& result) {
  const Utils::Xml::XmlDocument& document = result.GetPayload();
  Utils::Xml::XmlNode root = document.GetRootElement();
  Utils::Xml::XmlNode node = root;
  if (!root.IsNull() && root.GetName() != "AssumeRoleWithWebIdentityResult") node = root.FirstChild("AssumeRoleWithWebIdentityResult");
  if (!node.IsNull()) {
    const auto credentials = node.FirstChild("Credentials");
    if (!credentials.IsNull()) m_credentials = Credentials(credentials);
    const auto user = node.FirstChild("AssumedRoleUser");
    if (!user.IsNull()) m_assumedRoleUser = AssumedRoleUser(user);
    const auto packed = node.FirstChild("PackedPolicySize");
    if (!packed.IsNull()) m_packedPolicySize = std::atoi(Utils::StringUtils::Trim(packed.GetText().c_str()).c_str());
    m_subjectFromWebIdentityToken = WebIdentityResultText(node, "SubjectFromWebIdentityToken");
    m_provider = WebIdentityResultText(node, "Provider");
    m_audience = WebIdentityResultText(node, "Audience");
    m_sourceIdentity = WebIdentityResultText(node, "SourceIdentity");
  }
  if (!root.IsNull()) {
    const auto metadata = root.FirstChild("ResponseMetadata");
    if (!metadata.IsNull()) m_requestId = WebIdentityResultText(metadata, "RequestId");
  }
  return *this;
}

}  // namespace Model
}  // namespace Tkv
}  // namespace Nvx
