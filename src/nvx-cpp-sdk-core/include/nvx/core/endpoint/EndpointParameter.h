#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Nvx {
namespace Endpoint {

// One named, typed input of the endpoint rules, with where it came from. Names compare byte for byte.
class EndpointParameter {
 public:
  enum class ParameterType : int32_t { BOOLEAN = 0, STRING = 1, STRING_ARRAY = 2 };
  enum class ParameterOrigin : int32_t {
    STATIC_CONTEXT = 0,
    OPERATION_CONTEXT = 1,
    CLIENT_CONTEXT = 2,
    BUILT_IN = 3,
    NOT_SET = -1
  };

  EndpointParameter(std::string name, bool value, ParameterOrigin origin)
      : m_storedType(ParameterType::BOOLEAN), m_origin(origin), m_name(std::move(name)), m_boolValue(value) {}
  EndpointParameter(std::string name, std::string value, ParameterOrigin origin = ParameterOrigin::NOT_SET)
      : m_storedType(ParameterType::STRING), m_origin(origin), m_name(std::move(name)), m_stringValue(std::move(value)) {}
  EndpointParameter(std::string name, std::vector<std::string> value, ParameterOrigin origin)
      : m_storedType(ParameterType::STRING_ARRAY),
        m_origin(origin),
        m_name(std::move(name)),
        m_stringArrayValue(std::move(value)) {}

  ParameterType GetStoredType() const { return m_storedType; }
  ParameterOrigin GetOrigin() const { return m_origin; }
  const std::string& GetName() const { return m_name; }
  bool GetBoolValueNoCheck() const { return m_boolValue; }
  const std::string& GetStrValueNoCheck() const { return m_stringValue; }
  const std::vector<std::string>& GetStrArrayValueNoCheck() const { return m_stringArrayValue; }

 private:
  ParameterType m_storedType;
  ParameterOrigin m_origin;
  std::string m_name;
  bool m_boolValue = false;
  std::string m_stringValue;
  std::vector<std::string> m_stringArrayValue;
};

using EndpointParameters = std::vector<EndpointParameter>;

}  // namespace Endpoint
}  // namespace Nvx
