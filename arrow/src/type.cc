#include "arrow/type.h"

#include <ostream>
#include <sstream>

#include "arrow/extension_type.h"

namespace arrow {

// ---- names and texts ----

const char* TypeIdName(Type::type id) {
  switch (id) {
    case Type::INT8: return "int8";
    case Type::INT16: return "int16";
    case Type::INT32: return "int32";
    case Type::INT64: return "int64";
    case Type::UINT8: return "uint8";
    case Type::UINT16: return "uint16";
    case Type::UINT32: return "uint32";
    case Type::UINT64: return "uint64";
    case Type::HALF_FLOAT: return "halffloat";
    case Type::FLOAT: return "float";
    case Type::DOUBLE: return "double";
    case Type::BINARY: return "binary";
    case Type::STRING: return "string";
    case Type::LARGE_BINARY: return "large_binary";
    case Type::LARGE_STRING: return "large_string";
    case Type::DECIMAL32: return "decimal32";
    case Type::DECIMAL64: return "decimal64";
    case Type::DECIMAL128: return "decimal128";
    case Type::DECIMAL256: return "decimal256";
    default: return "unknown";
  }
}

template <Type::type ID, int BYTES>
Result<std::shared_ptr<DataType>> DecimalTypeImpl<ID, BYTES>::Make(int32_t precision, int32_t scale) {
  const int32_t max_precision = BYTES == 4 ? 9 : BYTES == 8 ? 18 : BYTES == 16 ? 38 : 76;
  if (precision < 1 || precision > max_precision) {
    return Status::Invalid("Decimal precision out of range [1, ", max_precision, "]: ", precision);
  }
  return std::shared_ptr<DataType>(std::make_shared<DecimalTypeImpl<ID, BYTES>>(precision, scale));
}
template class DecimalTypeImpl<Type::DECIMAL32, 4>;
template class DecimalTypeImpl<Type::DECIMAL64, 8>;
template class DecimalTypeImpl<Type::DECIMAL128, 16>;
template class DecimalTypeImpl<Type::DECIMAL256, 32>;

const char* TimeUnitSuffix(TimeUnit::type unit) {
  switch (unit) {
    case TimeUnit::SECOND: return "s";
    case TimeUnit::MILLI: return "ms";
    case TimeUnit::MICRO: return "us";
    case TimeUnit::NANO: return "ns";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& os, TimeUnit::type unit) { return os << TimeUnitSuffix(unit); }
std::ostream& operator<<(std::ostream& os, const DataType& type) { return os << type.ToString(); }

std::string FixedSizeBinaryType::ToString(bool) const {
  return "fixed_size_binary[" + std::to_string(byte_width_) + "]";
}

std::string DecimalType::ToString(bool) const {
  return name() + "(" + std::to_string(precision_) + ", " + std::to_string(scale_) + ")";
}

std::string Time32Type::ToString(bool) const { return std::string("time32[") + TimeUnitSuffix(unit_) + "]"; }
std::string Time64Type::ToString(bool) const { return std::string("time64[") + TimeUnitSuffix(unit_) + "]"; }
std::string DurationType::ToString(bool) const { return std::string("duration[") + TimeUnitSuffix(unit_) + "]"; }

std::string TimestampType::ToString(bool) const {
  std::string text = std::string("timestamp[") + TimeUnitSuffix(unit_);
  if (!timezone_.empty()) text += ", tz=" + timezone_;
  return text + "]";
}

std::string ListType::ToString(bool show_metadata) const {
  return "list<" + value_field()->ToString(show_metadata) + ">";
}
std::string LargeListType::ToString(bool show_metadata) const {
  return "large_list<" + value_field()->ToString(show_metadata) + ">";
}
std::string ListViewType::ToString(bool show_metadata) const {
  return "list_view<" + value_field()->ToString(show_metadata) + ">";
}
std::string LargeListViewType::ToString(bool show_metadata) const {
  return "large_list_view<" + value_field()->ToString(show_metadata) + ">";
}
std::string FixedSizeListType::ToString(bool show_metadata) const {
  return "fixed_size_list<" + value_field()->ToString(show_metadata) + ">[" + std::to_string(list_size_) + "]";
}

MapType::MapType(std::shared_ptr<DataType> key_type, std::shared_ptr<DataType> item_type, bool keys_sorted)
    : MapType(std::make_shared<Field>("entries",
                                      struct_({std::make_shared<Field>("key", std::move(key_type), false),
                                               std::make_shared<Field>("value", std::move(item_type))}),
                                      false),
              keys_sorted) {}

Result<std::shared_ptr<DataType>> MapType::Make(std::shared_ptr<Field> value_field, bool keys_sorted) {
  const auto& value_type = value_field->type();
  if (value_field->nullable() || value_type == nullptr || value_type->id() != Type::STRUCT ||
      value_type->num_fields() != 2) {
    return Status::TypeError("Map entry field should be non-nullable struct");
  }
  if (value_type->field(0)->nullable()) return Status::TypeError("Map key field should be non-nullable");
  return std::shared_ptr<DataType>(std::make_shared<MapType>(std::move(value_field), keys_sorted));
}

std::string MapType::ToString(bool show_metadata) const {
  std::ostringstream out;
  const auto print_name = [&](const Field& field, const char* standard) {
    if (field.name() != standard) out << " ('" << field.name() << "')";
  };
  out << "map<";
  if (value_type() && value_type()->num_fields() == 2) {
    out << key_type()->ToString(show_metadata);
    print_name(*key_field(), "key");
    out << ", " << item_type()->ToString(show_metadata);
    print_name(*item_field(), "value");
  }
  if (keys_sorted_) out << ", keys_sorted";
  print_name(*value_field(), "entries");
  out << ">";
  return out.str();
}

std::string StructType::ToString(bool show_metadata) const {
  std::string text = "struct<";
  for (size_t i = 0; i < children_.size(); ++i) {
    if (i > 0) text += ", ";
    text += children_[i]->ToString(show_metadata);
  }
  return text + ">";
}

std::shared_ptr<Field> StructType::GetFieldByName(const std::string& name) const {
  const int i = GetFieldIndex(name);
  return i < 0 ? nullptr : children_[static_cast<size_t>(i)];
}

int StructType::GetFieldIndex(const std::string& name) const {
  for (size_t i = 0; i < children_.size(); ++i) {
    if (children_[i]->name() == name) return static_cast<int>(i);
  }
  return -1;
}

UnionType::UnionType(FieldVector fields, std::vector<int8_t> type_codes, Type::type id)
    : NestedType(id), type_codes_(std::move(type_codes)), child_ids_(kMaxTypeCode + 1, kInvalidChildId) {
  children_ = std::move(fields);
  if (type_codes_.empty()) {
    for (size_t i = 0; i < children_.size(); ++i) type_codes_.push_back(static_cast<int8_t>(i));
  }
  for (size_t i = 0; i < type_codes_.size() && i < children_.size(); ++i) {
    const int8_t code = type_codes_[i];
    if (code >= 0) child_ids_[static_cast<size_t>(code)] = static_cast<int>(i);
  }
}

SparseUnionType::SparseUnionType(FieldVector fields, std::vector<int8_t> type_codes)
    : UnionType(std::move(fields), std::move(type_codes), Type::SPARSE_UNION) {}
DenseUnionType::DenseUnionType(FieldVector fields, std::vector<int8_t> type_codes)
    : UnionType(std::move(fields), std::move(type_codes), Type::DENSE_UNION) {}

Result<std::shared_ptr<DataType>> UnionType::Make(const FieldVector& fields, const std::vector<int8_t>& type_codes,
                                                  UnionMode::type mode) {
  if (!type_codes.empty() && type_codes.size() != fields.size()) {
    return Status::Invalid("Union should get the same number of fields as type codes");
  }
  std::vector<bool> seen(kMaxTypeCode + 1, false);
  for (const int8_t code : type_codes) {
    if (code < 0) return Status::Invalid("Union type code out of bounds");
    if (seen[static_cast<size_t>(code)]) return Status::Invalid("Union type code is repeated");
    seen[static_cast<size_t>(code)] = true;
  }
  if (mode == UnionMode::SPARSE) return std::shared_ptr<DataType>(std::make_shared<SparseUnionType>(fields, type_codes));
  return std::shared_ptr<DataType>(std::make_shared<DenseUnionType>(fields, type_codes));
}

std::string UnionType::ToString(bool show_metadata) const {
  std::string text = name() + "<";
  for (size_t i = 0; i < children_.size(); ++i) {
    if (i > 0) text += ", ";
    text += children_[i]->ToString(show_metadata) + "=" + std::to_string(static_cast<int>(type_codes_[i]));
  }
  return text + ">";
}

Result<std::shared_ptr<DataType>> DictionaryType::Make(const std::shared_ptr<DataType>& index_type,
                                                       const std::shared_ptr<DataType>& value_type, bool ordered) {
  if (index_type == nullptr || !is_integer(index_type->id())) {
    return Status::TypeError("Dictionary index type should be integer, got ",
                             index_type ? index_type->ToString() : std::string("null"));
  }
  return std::shared_ptr<DataType>(std::make_shared<DictionaryType>(index_type, value_type, ordered));
}

std::string DictionaryType::ToString(bool show_metadata) const {
  return "dictionary<values=" + (value_type_ ? value_type_->ToString(show_metadata) : std::string("null")) +
         ", indices=" + (index_type_ ? index_type_->ToString(show_metadata) : std::string("null")) +
         ", ordered=" + (ordered_ ? "1" : "0") + ">";
}

RunEndEncodedType::RunEndEncodedType(std::shared_ptr<DataType> run_end_type, std::shared_ptr<DataType> value_type)
    : NestedType(Type::RUN_END_ENCODED) {
  children_ = {std::make_shared<Field>("run_ends", std::move(run_end_type), false),
               std::make_shared<Field>("values", std::move(value_type))};
}

std::string RunEndEncodedType::ToString(bool show_metadata) const {
  return "run_end_encoded<run_ends: " + run_end_type()->ToString(show_metadata) +
         ", values: " + value_type()->ToString(show_metadata) + ">";
}

std::string ExtensionType::ToString(bool) const { return "extension<" + extension_name() + ">"; }

bool DataType::Equals(const DataType& other, bool check_metadata) const {
  if (this == &other) return true;
  if (id_ != other.id_) return false;
  if (id_ == Type::EXTENSION) {
    const auto& a = static_cast<const ExtensionType&>(*this);
    const auto& b = static_cast<const ExtensionType&>(other);
    return a.ExtensionEquals(b) && a.storage_type()->Equals(*b.storage_type(), check_metadata);
  }
  if (ToString(false) != other.ToString(false)) return false;
  if (children_.size() != other.children_.size()) return false;
  for (size_t i = 0; i < children_.size(); ++i) {
    if (!children_[i]->Equals(*other.children_[i], check_metadata)) return false;
  }
  return true;
}

// ---- fields ----

std::shared_ptr<Field> Field::WithType(const std::shared_ptr<DataType>& type) const {
  return std::make_shared<Field>(name_, type, nullable_, metadata_);
}
std::shared_ptr<Field> Field::WithName(const std::string& name) const {
  return std::make_shared<Field>(name, type_, nullable_, metadata_);
}
std::shared_ptr<Field> Field::WithNullable(bool nullable) const {
  return std::make_shared<Field>(name_, type_, nullable, metadata_);
}
std::shared_ptr<Field> Field::WithMetadata(const std::shared_ptr<const KeyValueMetadata>& metadata) const {
  return std::make_shared<Field>(name_, type_, nullable_, metadata);
}
std::shared_ptr<Field> Field::WithMergedMetadata(const std::shared_ptr<const KeyValueMetadata>& metadata) const {
  std::shared_ptr<const KeyValueMetadata> merged;
  if (metadata_ && metadata) {
    merged = metadata_->Merge(*metadata);
  } else if (metadata) {
    merged = metadata;
  } else {
    merged = metadata_;
  }
  return std::make_shared<Field>(name_, type_, nullable_, merged);
}
std::shared_ptr<Field> Field::RemoveMetadata() const { return std::make_shared<Field>(name_, type_, nullable_); }

bool Field::Equals(const Field& other, bool check_metadata) const {
  if (this == &other) return true;
  if (name_ != other.name_ || nullable_ != other.nullable_) return false;
  if ((type_ == nullptr) != (other.type_ == nullptr)) return false;
  if (type_ && !type_->Equals(*other.type_, check_metadata)) return false;
  if (check_metadata) {
    const bool a = HasMetadata(), b = other.HasMetadata();
    if (a != b) return false;
    if (a && !metadata_->Equals(*other.metadata_)) return false;
  }
  return true;
}

std::string Field::ToString(bool show_metadata) const {
  std::string text = name_ + ": " + (type_ ? type_->ToString(show_metadata) : std::string("null"));
  if (!nullable_) text += " not null";
  if (show_metadata && HasMetadata()) text += metadata_->ToString();
  return text;
}

// ---- schema ----

std::vector<std::string> Schema::field_names() const {
  std::vector<std::string> names;
  for (const auto& f : fields_) names.push_back(f->name());
  return names;
}

int Schema::GetFieldIndex(const std::string& name) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i]->name() == name) return static_cast<int>(i);
  }
  return -1;
}

std::shared_ptr<Field> Schema::GetFieldByName(const std::string& name) const {
  const int i = GetFieldIndex(name);
  return i < 0 ? nullptr : fields_[static_cast<size_t>(i)];
}

std::shared_ptr<Schema> Schema::WithMetadata(const std::shared_ptr<const KeyValueMetadata>& metadata) const {
  return std::make_shared<Schema>(fields_, metadata);
}
std::shared_ptr<Schema> Schema::RemoveMetadata() const { return std::make_shared<Schema>(fields_); }

bool Schema::Equals(const Schema& other, bool check_metadata) const {
  if (fields_.size() != other.fields_.size()) return false;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (!fields_[i]->Equals(*other.fields_[i], check_metadata)) return false;
  }
  if (check_metadata) {
    const bool a = HasMetadata(), b = other.HasMetadata();
    if (a != b || (a && !metadata_->Equals(*other.metadata_))) return false;
  }
  return true;
}

std::string Schema::ToString(bool show_metadata) const {
  std::string text;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) text += "\n";
    text += fields_[i]->ToString(show_metadata);
  }
  if (show_metadata && HasMetadata()) text += metadata_->ToString();
  return text;
}

// ---- factories ----

#define OMBREL_ARROW_SINGLETON(NAME, TYPE)          \
  std::shared_ptr<DataType> NAME() {                \
    static const auto instance = std::make_shared<TYPE>(); \
    return instance;                                \
  }
OMBREL_ARROW_SINGLETON(null, NullType)
OMBREL_ARROW_SINGLETON(boolean, BooleanType)
OMBREL_ARROW_SINGLETON(int8, Int8Type)
OMBREL_ARROW_SINGLETON(int16, Int16Type)
OMBREL_ARROW_SINGLETON(int32, Int32Type)
OMBREL_ARROW_SINGLETON(int64, Int64Type)
OMBREL_ARROW_SINGLETON(uint8, UInt8Type)
OMBREL_ARROW_SINGLETON(uint16, UInt16Type)
OMBREL_ARROW_SINGLETON(uint32, UInt32Type)
OMBREL_ARROW_SINGLETON(uint64, UInt64Type)
OMBREL_ARROW_SINGLETON(float16, HalfFloatType)
OMBREL_ARROW_SINGLETON(float32, FloatType)
OMBREL_ARROW_SINGLETON(float64, DoubleType)
OMBREL_ARROW_SINGLETON(utf8, StringType)
OMBREL_ARROW_SINGLETON(large_utf8, LargeStringType)
OMBREL_ARROW_SINGLETON(binary, BinaryType)
OMBREL_ARROW_SINGLETON(large_binary, LargeBinaryType)
OMBREL_ARROW_SINGLETON(utf8_view, StringViewType)
OMBREL_ARROW_SINGLETON(binary_view, BinaryViewType)
OMBREL_ARROW_SINGLETON(date32, Date32Type)
OMBREL_ARROW_SINGLETON(date64, Date64Type)
OMBREL_ARROW_SINGLETON(month_interval, MonthIntervalType)
OMBREL_ARROW_SINGLETON(day_time_interval, DayTimeIntervalType)
OMBREL_ARROW_SINGLETON(month_day_nano_interval, MonthDayNanoIntervalType)
#undef OMBREL_ARROW_SINGLETON

std::shared_ptr<DataType> fixed_size_binary(int32_t byte_width) {
  return std::make_shared<FixedSizeBinaryType>(byte_width);
}
std::shared_ptr<DataType> decimal128(int32_t precision, int32_t scale) {
  return std::make_shared<Decimal128Type>(precision, scale);
}
std::shared_ptr<DataType> decimal256(int32_t precision, int32_t scale) {
  return std::make_shared<Decimal256Type>(precision, scale);
}
std::shared_ptr<DataType> decimal32(int32_t precision, int32_t scale) {
  return std::make_shared<Decimal32Type>(precision, scale);
}
std::shared_ptr<DataType> decimal64(int32_t precision, int32_t scale) {
  return std::make_shared<Decimal64Type>(precision, scale);
}
std::shared_ptr<DataType> time32(TimeUnit::type unit) { return std::make_shared<Time32Type>(unit); }
std::shared_ptr<DataType> time64(TimeUnit::type unit) { return std::make_shared<Time64Type>(unit); }
std::shared_ptr<DataType> timestamp(TimeUnit::type unit) { return std::make_shared<TimestampType>(unit); }
std::shared_ptr<DataType> timestamp(TimeUnit::type unit, const std::string& timezone) {
  return std::make_shared<TimestampType>(unit, timezone);
}
std::shared_ptr<DataType> duration(TimeUnit::type unit) { return std::make_shared<DurationType>(unit); }
std::shared_ptr<DataType> list(const std::shared_ptr<DataType>& value_type) {
  return std::make_shared<ListType>(value_type);
}
std::shared_ptr<DataType> list(const std::shared_ptr<Field>& value_field) {
  return std::make_shared<ListType>(value_field);
}
std::shared_ptr<DataType> large_list(const std::shared_ptr<DataType>& value_type) {
  return std::make_shared<LargeListType>(value_type);
}
std::shared_ptr<DataType> large_list(const std::shared_ptr<Field>& value_field) {
  return std::make_shared<LargeListType>(value_field);
}
std::shared_ptr<DataType> fixed_size_list(const std::shared_ptr<DataType>& value_type, int32_t list_size) {
  return std::make_shared<FixedSizeListType>(value_type, list_size);
}
std::shared_ptr<DataType> fixed_size_list(const std::shared_ptr<Field>& value_field, int32_t list_size) {
  return std::make_shared<FixedSizeListType>(value_field, list_size);
}
std::shared_ptr<DataType> list_view(const std::shared_ptr<Field>& value_field) {
  return std::make_shared<ListViewType>(value_field);
}
std::shared_ptr<DataType> large_list_view(const std::shared_ptr<Field>& value_field) {
  return std::make_shared<LargeListViewType>(value_field);
}
std::shared_ptr<DataType> map(std::shared_ptr<DataType> key_type, std::shared_ptr<DataType> item_type,
                              bool keys_sorted) {
  return std::make_shared<MapType>(std::move(key_type), std::move(item_type), keys_sorted);
}
std::shared_ptr<DataType> map(std::shared_ptr<DataType> key_type, std::shared_ptr<Field> item_field,
                              bool keys_sorted) {
  return std::make_shared<MapType>(
      std::make_shared<Field>("entries",
                              struct_({std::make_shared<Field>("key", std::move(key_type), false), std::move(item_field)}),
                              false),
      keys_sorted);
}
std::shared_ptr<DataType> struct_(const FieldVector& fields) { return std::make_shared<StructType>(fields); }
std::shared_ptr<DataType> sparse_union(FieldVector child_fields, std::vector<int8_t> type_codes) {
  return std::make_shared<SparseUnionType>(std::move(child_fields), std::move(type_codes));
}
std::shared_ptr<DataType> dense_union(FieldVector child_fields, std::vector<int8_t> type_codes) {
  return std::make_shared<DenseUnionType>(std::move(child_fields), std::move(type_codes));
}
std::shared_ptr<DataType> dictionary(const std::shared_ptr<DataType>& index_type,
                                     const std::shared_ptr<DataType>& dict_type, bool ordered) {
  return std::make_shared<DictionaryType>(index_type, dict_type, ordered);
}
std::shared_ptr<DataType> run_end_encoded(std::shared_ptr<DataType> run_end_type, std::shared_ptr<DataType> value_type) {
  return std::make_shared<RunEndEncodedType>(std::move(run_end_type), std::move(value_type));
}

std::shared_ptr<Field> field(std::string name, std::shared_ptr<DataType> type, bool nullable,
                             std::shared_ptr<const KeyValueMetadata> metadata) {
  return std::make_shared<Field>(std::move(name), std::move(type), nullable, std::move(metadata));
}
std::shared_ptr<Field> field(std::string name, std::shared_ptr<DataType> type,
                             std::shared_ptr<const KeyValueMetadata> metadata) {
  return std::make_shared<Field>(std::move(name), std::move(type), true, std::move(metadata));
}
std::shared_ptr<Schema> schema(FieldVector fields, std::shared_ptr<const KeyValueMetadata> metadata) {
  return std::make_shared<Schema>(std::move(fields), std::move(metadata));
}

// ---- predicates ----

bool is_signed_integer(Type::type id) {
  return id == Type::INT8 || id == Type::INT16 || id == Type::INT32 || id == Type::INT64;
}
bool is_unsigned_integer(Type::type id) {
  return id == Type::UINT8 || id == Type::UINT16 || id == Type::UINT32 || id == Type::UINT64;
}
bool is_integer(Type::type id) { return is_signed_integer(id) || is_unsigned_integer(id); }
bool is_floating(Type::type id) { return id == Type::HALF_FLOAT || id == Type::FLOAT || id == Type::DOUBLE; }
bool is_primitive(Type::type id) {
  return id == Type::BOOL || is_integer(id) || is_floating(id) || id == Type::DATE32 || id == Type::DATE64 ||
         id == Type::TIME32 || id == Type::TIME64 || id == Type::TIMESTAMP || id == Type::DURATION ||
         id == Type::INTERVAL_MONTHS || id == Type::INTERVAL_DAY_TIME || id == Type::INTERVAL_MONTH_DAY_NANO;
}
bool is_base_binary_like(Type::type id) {
  return id == Type::BINARY || id == Type::STRING || id == Type::LARGE_BINARY || id == Type::LARGE_STRING;
}
bool is_binary_like(Type::type id) { return id == Type::BINARY || id == Type::STRING; }
bool is_large_binary_like(Type::type id) { return id == Type::LARGE_BINARY || id == Type::LARGE_STRING; }
bool is_decimal(Type::type id) {
  return id == Type::DECIMAL32 || id == Type::DECIMAL64 || id == Type::DECIMAL128 || id == Type::DECIMAL256;
}
bool is_union(Type::type id) { return id == Type::SPARSE_UNION || id == Type::DENSE_UNION; }
bool is_nested(Type::type id) {
  return id == Type::LIST || id == Type::LARGE_LIST || id == Type::FIXED_SIZE_LIST || id == Type::MAP ||
         id == Type::STRUCT || is_union(id) || id == Type::RUN_END_ENCODED || id == Type::LIST_VIEW ||
         id == Type::LARGE_LIST_VIEW;
}
bool is_dictionary(Type::type id) { return id == Type::DICTIONARY; }
bool is_temporal(Type::type id) {
  return id == Type::DATE32 || id == Type::DATE64 || id == Type::TIME32 || id == Type::TIME64 ||
         id == Type::TIMESTAMP;
}

}  // namespace arrow
