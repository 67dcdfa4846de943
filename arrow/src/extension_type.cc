/*
 * Wraps storage arrays as extension arrays and keeps a process-wide table of extension types by
 * name. An ExtensionArray holds the same buffers twice, once under the extension type and once in
 * storage_ under the storage type. The three registry functions share one table and take its mutex
 * for the whole call.
 */
#include "arrow/extension_type.h"

#include <mutex>
#include <unordered_map>

namespace arrow {
namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<ExtensionType>> types;
};

// The local static is built on first use, so registering from another file's static initializer
// works too.
Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

std::shared_ptr<Array> ExtensionType::MakeArray(std::shared_ptr<ArrayData> data) const {
  return std::make_shared<ExtensionArray>(data);
}

ExtensionArray::ExtensionArray(const std::shared_ptr<ArrayData>& data) {
  SetData(data);
  // The copy shares the buffers but has its own type field, so relabelling it leaves data
  // unchanged.
  auto storage_data = data->Copy();
  storage_data->type = static_cast<const ExtensionType&>(*data->type).storage_type();
  storage_ = arrow::MakeArray(storage_data);
}

ExtensionArray::ExtensionArray(const std::shared_ptr<DataType>& type, const std::shared_ptr<Array>& storage) {
  auto data = storage->data()->Copy();
  data->type = type;
  SetData(data);
  storage_ = storage;
}

Status RegisterExtensionType(std::shared_ptr<ExtensionType> type) {
  auto& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const std::string name = type->extension_name();
  if (registry.types.count(name) != 0) return Status::KeyError("A type extension with name ", name, " already defined");
  registry.types.emplace(name, std::move(type));
  return Status::OK();
}

Status UnregisterExtensionType(const std::string& type_name) {
  auto& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (registry.types.erase(type_name) == 0) return Status::KeyError("No type extension with name ", type_name, " found");
  return Status::OK();
}

std::shared_ptr<ExtensionType> GetExtensionType(const std::string& type_name) {
  auto& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const auto it = registry.types.find(type_name);
  // The returned pointer shares ownership, so it outlives a later unregistration.
  return it == registry.types.end() ? nullptr : it->second;
}

}  // namespace arrow
