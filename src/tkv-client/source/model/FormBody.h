#pragma once
// The query protocol's form body: "Action=<operation>", the set fields as URL-encoded pairs in the
// operation's order, lists as "<Name>.member.<n>[.<Member>]", then "Version=2011-06-15".

#include <nvx/tkv/TkvServiceClientModel.h>
#include <nvx/tkv/model/RequestTypes.h>
#include <nvx/core/utils/StringUtils.h>

#include <string>
#include <vector>

namespace Nvx {
namespace Tkv {
namespace Internal {

class FormBody {
 public:
  explicit FormBody(const char* action) : m_text(std::string("Action=") + action + "&") {}

  void Add(const std::string& name, const std::string& value) {
    m_text += name + "=" + Utils::StringUtils::URLEncode(value.c_str()) + "&";
  }
  void AddList(const std::string& name, const std::vector<std::string>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) Add(Member(name, i), values[i]);
  }
  void AddPolicies(const std::string& name, const std::vector<Model::PolicyDescriptorType>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i].GetUrx()) Add(Member(name, i) + ".urx", *values[i].GetUrx());
    }
  }
  void AddTags(const std::string& name, const std::vector<Model::Tag>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i].GetKey()) Add(Member(name, i) + ".Key", *values[i].GetKey());
      if (values[i].GetValue()) Add(Member(name, i) + ".Value", *values[i].GetValue());
    }
  }
  void AddProvidedContexts(const std::string& name, const std::vector<Model::ProvidedContext>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i].GetProviderUrx()) Add(Member(name, i) + ".ProviderUrx", *values[i].GetProviderUrx());
      if (values[i].GetContextAssertion()) Add(Member(name, i) + ".ContextAssertion", *values[i].GetContextAssertion());
    }
  }
  std::string Finish() { return m_text + "Version=" + API_VERSION; }

 private:
  static std::string Member(const std::string& name, std::size_t index) {
    return name + ".member." + std::to_string(index + 1);
  }
  std::string m_text;
};

}  // namespace Internal
}  // namespace Tkv
}  // namespace Nvx
