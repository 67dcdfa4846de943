#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/xml/XmlSerializer.h>

#include <tinyxml2.h>

#include <iterator>

namespace Nvx {
namespace Utils {
namespace Xml {

namespace {

// tinyxml2's printer, with line feeds and carriage returns also written as character references so
// that they survive a round trip through attribute-value and text normalisation.
class EscapingPrinter : public tinyxml2::XMLPrinter {
 public:
  explicit EscapingPrinter(bool compact) : tinyxml2::XMLPrinter(nullptr, compact) {}

  bool VisitEnter(const tinyxml2::XMLElement& element, const tinyxml2::XMLAttribute* attribute) override {
    const tinyxml2::XMLElement* parentElem = nullptr;
    if (element.Parent() != nullptr) {
      parentElem = element.Parent()->ToElement();
    }
    const bool compactMode = parentElem != nullptr ? CompactMode(*parentElem) : CompactMode(element);
    OpenElement(element.Name(), compactMode);
    for (; attribute != nullptr; attribute = attribute->Next()) {
      Putc(' ');
      Write(attribute->Name());
      Write("=\"");
      WriteEscaped(attribute->Value(), true);
      Putc('"');
    }
    return true;
  }

  bool Visit(const tinyxml2::XMLText& text) override {
    if (text.CData()) {
      return tinyxml2::XMLPrinter::Visit(text);
    }
    // PushText handles "&", "<" and ">" and the layout bookkeeping; line breaks are written between the runs.
    const std::string value = text.Value() != nullptr ? text.Value() : "";
    std::size_t start = 0;
    for (;;) {
      std::size_t breakAt = value.find_first_of("\n\r", start);
      PushText(value.substr(start, breakAt == std::string::npos ? std::string::npos : breakAt - start).c_str());
      if (breakAt == std::string::npos) {
        break;
      }
      Write(value[breakAt] == '\n' ? "&#xA;" : "&#xD;");
      start = breakAt + 1;
    }
    return true;
  }

 private:
  void WriteEscaped(const char* text, bool attribute) {
    if (text == nullptr) {
      return;
    }
    const char* runStart = text;
    const char* p = text;
    for (; *p != 0; ++p) {
      const char* entity = nullptr;
      switch (*p) {
        case '&':
          entity = "&amp;";
          break;
        case '<':
          entity = "&lt;";
          break;
        case '>':
          entity = "&gt;";
          break;
        case '\n':
          entity = "&#xA;";
          break;
        case '\r':
          entity = "&#xD;";
          break;
        case '"':
          entity = attribute ? "&quot;" : nullptr;
          break;
        case '\'':
          entity = attribute ? "&apos;" : nullptr;
          break;
        default:
          break;
      }
      if (entity != nullptr) {
        if (p > runStart) {
          Write(runStart, static_cast<std::size_t>(p - runStart));
        }
        Write(entity);
        runStart = p + 1;
      }
    }
    if (p > runStart) {
      Write(runStart, static_cast<std::size_t>(p - runStart));
    }
  }
};

}  // namespace

std::string DecodeEscapedXmlText(const std::string& textToDecode) {
  std::string decoded = textToDecode;
  StringUtils::Replace(decoded, "&quot;", "\"");
  StringUtils::Replace(decoded, "&apos;", "'");
  StringUtils::Replace(decoded, "&lt;", "<");
  StringUtils::Replace(decoded, "&gt;", ">");
  StringUtils::Replace(decoded, "&amp;", "&");
  StringUtils::Replace(decoded, "&#xA;", "\n");
  StringUtils::Replace(decoded, "&#xD;", "\r");
  return decoded;
}

const std::string XmlNode::GetName() const {
  return (m_node != nullptr && m_node->Value() != nullptr) ? m_node->Value() : "";
}

void XmlNode::SetName(const std::string& name) {
  if (m_node != nullptr) {
    m_node->SetValue(name.c_str(), false);
  }
}

const std::string XmlNode::GetAttributeValue(const std::string& name) const {
  const char* value = m_node != nullptr ? m_node->Attribute(name.c_str(), nullptr) : nullptr;
  return value != nullptr ? value : "";
}

void XmlNode::SetAttributeValue(const std::string& name, const std::string& value) {
  if (m_node == nullptr) {
    return;
  }
  m_node->SetAttribute(name.c_str(), value.c_str());
}

const std::string XmlNode::GetText() const {
  if (m_node == nullptr) {
    return std::string();
  }
  EscapingPrinter printer(false);
  for (const tinyxml2::XMLNode* child = m_node->FirstChild(); child != nullptr; child = child->NextSibling()) {
    child->Accept(&printer);
  }
  return printer.CStr();
}

void XmlNode::SetText(const std::string& textValue) {
  if (m_node == nullptr) {
    return;
  }
  tinyxml2::XMLText* text = m_node->GetDocument()->NewText(textValue.c_str());
  m_node->InsertEndChild(text);
}

bool XmlNode::HasNextNode() const { return m_node != nullptr && m_node->NextSibling() != nullptr; }

XmlNode XmlNode::NextNode() const {
  return XmlNode(m_node != nullptr ? m_node->NextSiblingElement() : nullptr, *m_doc);
}
XmlNode XmlNode::NextNode(const char* name) const {
  return XmlNode(m_node != nullptr ? m_node->NextSiblingElement(name) : nullptr, *m_doc);
}
XmlNode XmlNode::NextNode(const std::string& name) const { return NextNode(name.c_str()); }
XmlNode XmlNode::FirstChild() const {
  return XmlNode(m_node != nullptr ? m_node->FirstChildElement() : nullptr, *m_doc);
}
XmlNode XmlNode::FirstChild(const char* name) const {
  return XmlNode(m_node != nullptr ? m_node->FirstChildElement(name) : nullptr, *m_doc);
}
XmlNode XmlNode::FirstChild(const std::string& name) const { return FirstChild(name.c_str()); }
bool XmlNode::HasChildren() const { return m_node != nullptr && !m_node->NoChildren(); }

XmlNode XmlNode::Parent() const {
  tinyxml2::XMLNode* parent = m_node != nullptr ? m_node->Parent() : nullptr;
  return XmlNode(parent != nullptr ? parent->ToElement() : nullptr, *m_doc);
}

XmlNode XmlNode::CreateChildElement(const std::string& name) {
  if (m_node == nullptr) {
    return *this;
  }
  tinyxml2::XMLElement* element = m_node->GetDocument()->NewElement(name.c_str());
  m_node->InsertEndChild(element);
  return XmlNode(element, *m_doc);
}

XmlNode XmlNode::CreateSiblingElement(const std::string& name) {
  if (m_node == nullptr || m_node->Parent() == nullptr) {
    return XmlNode(nullptr, *m_doc);
  }
  tinyxml2::XMLElement* element = m_node->GetDocument()->NewElement(name.c_str());
  m_node->Parent()->InsertEndChild(element);
  return XmlNode(element, *m_doc);
}

XmlDocument::XmlDocument() : m_doc(nullptr) {}

XmlDocument::XmlDocument(const XmlDocument& other) : m_doc(nullptr) {
  if (other.m_doc != nullptr) {
    InitDoc();
    other.m_doc->DeepCopy(m_doc);
  }
}

XmlDocument::XmlDocument(XmlDocument&& doc) noexcept : m_doc(doc.m_doc) { doc.m_doc = nullptr; }

XmlDocument& XmlDocument::operator=(const XmlDocument& other) {
  if (this == &other) {
    return *this;
  }
  if (other.m_doc != nullptr) {
    if (m_doc == nullptr) {
      InitDoc();
    }
    m_doc->Clear();
    other.m_doc->DeepCopy(m_doc);
  } else {
    delete m_doc;
    m_doc = nullptr;
  }
  return *this;
}

XmlDocument& XmlDocument::operator=(XmlDocument&& other) noexcept {
  std::swap(m_doc, other.m_doc);
  return *this;
}

XmlDocument::~XmlDocument() { delete m_doc; }

void XmlDocument::InitDoc() { m_doc = new tinyxml2::XMLDocument(true, tinyxml2::PRESERVE_WHITESPACE); }

XmlNode XmlDocument::GetRootElement() const {
  return XmlNode(m_doc != nullptr ? m_doc->FirstChildElement() : nullptr, *this);
}

bool XmlDocument::WasParseSuccessful() const { return m_doc == nullptr || !m_doc->Error(); }

std::string XmlDocument::GetErrorMessage() const {
  if (m_doc == nullptr || !m_doc->Error()) {
    return std::string();
  }
  return tinyxml2::XMLDocument::ErrorIDToName(m_doc->ErrorID());
}

std::string XmlDocument::Print(bool compact) const {
  if (m_doc == nullptr) {
    return std::string();
  }
  EscapingPrinter printer(compact);
  printer.PushDeclaration("xml version=\"1.0\"");
  m_doc->Accept(&printer);
  return printer.CStr();
}

std::string XmlDocument::ConvertToString() const { return Print(false); }

std::string XmlDocument::ConvertToCompactString() const { return Print(true); }

XmlDocument XmlDocument::CreateFromXmlStream(std::istream& xmlStream) {
  std::string text((std::istreambuf_iterator<char>(xmlStream)), std::istreambuf_iterator<char>());
  return CreateFromXmlString(text);
}

XmlDocument XmlDocument::CreateFromXmlString(const std::string& xmlText) {
  XmlDocument document;
  document.InitDoc();
  document.m_doc->Parse(xmlText.c_str(), xmlText.size());
  return document;
}

XmlDocument XmlDocument::CreateWithRootNode(const std::string& rootNodeName) {
  XmlDocument document;
  document.InitDoc();
  document.m_doc->InsertEndChild(document.m_doc->NewElement(rootNodeName.c_str()));
  return document;
}

}  // namespace Xml
}  // namespace Utils
}  // namespace Nvx
