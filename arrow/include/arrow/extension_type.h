#pragma once

#include <memory>
#include <string>

#include "arrow/array.h"
#include "arrow/result.h"
#include "arrow/type.h"

namespace arrow {

// A user-defined type stored as a plain Arrow storage type. On the wire an
// extension is its storage field with "ARROW:extension:name" and
// "ARROW:extension:metadata" in the field metadata; the reader makes an
// ExtensionType of it only when a type of that name is registered.
class ExtensionType : public DataType {
 public:
  static constexpr Type::type type_id = Type::EXTENSION;

  const std::shared_ptr<DataType>& storage_type() const { return storage_type_; }
  Type::type storage_id() const { return storage_type_->id(); }

  virtual std::string extension_name() const = 0;
  virtual bool ExtensionEquals(const ExtensionType& other) const = 0;
  virtual std::shared_ptr<Array> MakeArray(std::shared_ptr<ArrayData> data) const;
  virtual Result<std::shared_ptr<DataType>> Deserialize(std::shared_ptr<DataType> storage_type,
                                                        const std::string& serialized_data) const = 0;
  virtual std::string Serialize() const = 0;

  std::string ToString(bool show_metadata = false) const override;
  std::string name() const override { return "extension"; }
  int bit_width() const override { return storage_type_->bit_width(); }

 protected:
  explicit ExtensionType(std::shared_ptr<DataType> storage_type)
      : DataType(Type::EXTENSION), storage_type_(std::move(storage_type)) {}

  std::shared_ptr<DataType> storage_type_;
};

class ExtensionArray : public Array {
 public:
  explicit ExtensionArray(const std::shared_ptr<ArrayData>& data);
  ExtensionArray(const std::shared_ptr<DataType>& type, const std::shared_ptr<Array>& storage);

  const ExtensionType* extension_type() const { return static_cast<const ExtensionType*>(data_->type.get()); }
  const std::shared_ptr<Array>& storage() const { return storage_; }

 private:
  std::shared_ptr<Array> storage_;
};

Status RegisterExtensionType(std::shared_ptr<ExtensionType> type);
Status UnregisterExtensionType(const std::string& type_name);
std::shared_ptr<ExtensionType> GetExtensionType(const std::string& type_name);

}  // namespace arrow
