#pragma once

#include <istream>
#include <string>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

namespace Nvx {
namespace Utils {
namespace Xml {

// Turns the XML entity references the printer writes back into characters.
std::string DecodeEscapedXmlText(const std::string& textToDecode);

class XmlDocument;

// A handle to one element of a document; owns nothing.
class XmlNode {
 public:
  XmlNode(const XmlNode& other) = default;
  XmlNode& operator=(const XmlNode& other) = default;

  const std::string GetName() const;
  void SetName(const std::string& name);
  const std::string GetAttributeValue(const std::string& name) const;
  void SetAttributeValue(const std::string& name, const std::string& value);
  const std::string GetText() const;
  void SetText(const std::string& textValue);
  bool HasNextNode() const;
  XmlNode NextNode() const;
  XmlNode NextNode(const char* name) const;
  XmlNode NextNode(const std::string& name) const;
  XmlNode FirstChild() const;
  XmlNode FirstChild(const char* name) const;
  XmlNode FirstChild(const std::string& name) const;
  bool HasChildren() const;
  XmlNode Parent() const;
  XmlNode CreateChildElement(const std::string& name);
  XmlNode CreateSiblingElement(const std::string& name);
  bool IsNull() const { return m_node == nullptr; }

 private:
  XmlNode(tinyxml2::XMLElement* node, const XmlDocument& document) : m_node(node), m_doc(&document) {}
  tinyxml2::XMLElement* m_node;
  const XmlDocument* m_doc;
  friend class XmlDocument;
};

// Owns one parsed or built document.
class XmlDocument {
 public:
  XmlDocument();
  XmlDocument(const XmlDocument& other);
  XmlDocument(XmlDocument&& doc) noexcept;
  XmlDocument& operator=(const XmlDocument& other);
  XmlDocument& operator=(XmlDocument&& other) noexcept;
  ~XmlDocument();

  XmlNode GetRootElement() const;
  std::string ConvertToString() const;
  std::string ConvertToCompactString() const;
  bool WasParseSuccessful() const;
  std::string GetErrorMessage() const;

  static XmlDocument CreateFromXmlStream(std::istream& xmlStream);
  static XmlDocument CreateFromXmlString(const std::string& xmlText);
  static XmlDocument CreateWithRootNode(const std::string& rootNodeName);

 private:
  void InitDoc();
  std::string Print(bool compact) const;
  tinyxml2::XMLDocument* m_doc;
  friend class XmlNode;
};

}  // namespace Xml
}  // namespace Utils
}  // namespace Nvx
