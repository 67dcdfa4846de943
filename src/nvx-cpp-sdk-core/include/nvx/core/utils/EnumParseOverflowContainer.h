#pragma once

#include <nvx/core/utils/threading/ReaderWriterLock.h>

#include <map>
#include <string>

namespace Nvx {
namespace Utils {

// Enum names a service sent that the models do not know, stored under the name's hash.
class EnumParseOverflowContainer {
 public:
  const std::string& RetrieveOverflow(int hashCode) const;
  void StoreOverflow(int hashCode, const std::string& value);

 private:
  mutable Threading::ReaderWriterLock m_overflowLock;
  std::map<int, std::string> m_overflowMap;
  std::string m_emptyString;
};

}  // namespace Utils

void InitializeEnumOverflowContainer();
void CleanupEnumOverflowContainer();
// Null while the SDK is stopped.
Utils::EnumParseOverflowContainer* GetEnumOverflowContainer();

}  // namespace Nvx
