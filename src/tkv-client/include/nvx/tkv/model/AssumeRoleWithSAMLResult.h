#pragma once

// What AssumeRoleWithSAML answers: the role's temporary credentials, the assumed role user and the rest.

#include <nvx/core/NorvexWebServiceResult.h>
#include <nvx/core/utils/xml/XmlSerializer.h>
#include <nvx/tkv/model/Credentials.h>

#include <string>

namespace Nvx {
namespace Tkv {
namespace Model {

class AssumeRoleWithSAMLResult {
 public:
  AssumeRoleWithSAMLResult() = default;
  // Read from the "AssumeRoleWithSAMLResult" element: the document's root or the root's child of that name.
  AssumeRoleWithSAMLResult(const NorvexWebServiceResult<Utils::Xml::XmlDocument>& result);
  AssumeRoleWithSAMLResult& operator=(const NorvexWebServiceResult<Utils::Xml::XmlDocument>& result);

  const Credentials& GetCredentials() const { return m_credentials; }
  void SetCredentials(const Credentials& value) { m_credentials = value; }
  const AssumedRoleUser& GetAssumedRoleUser() const { return m_assumedRoleUser; }
  int GetPackedPolicySize() const { return m_packedPolicySize; }
  const std::string& GetSubject() const { return m_subject; }
  const std::string& GetSubjectType() const { return m_subjectType; }
  const std::string& GetIssuer() const { return m_issuer; }
  const std::string& GetAudience() const { return m_audience; }
  const std::string& GetNameQualifier() const { return m_nameQualifier; }
  const std::string& GetSourceIdentity() const { return m_sourceIdentity; }
  const std::string& GetRequestId() const { return m_requestId; }

 private:
  Credentials m_credentials;
  AssumedRoleUser m_assumedRoleUser;
  int m_packedPolicySize = 0;
  std::string m_subject;
  std::string m_subjectType;
  std::string m_issuer;
  std::string m_audience;
  std::string m_nameQualifier;
  std::string m_sourceIdentity;
  std::string m_requestId;
};

}  // namespace Model
}  // namespace Tkv
}  // namespace Nvx
