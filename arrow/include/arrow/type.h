/*
 * Describes the logical types of columnar data as a tree of shared, read-only objects. A type
 * carries an id and, when nested, child fields; a field pairs a name with a further type, and a
 * schema is the ordered list of top-level fields. Code that holds a base pointer tells types apart
 * by id() and then reads parameters from the concrete class, while the virtual methods answer for
 * text and width. Constructors shown here store their arguments without checking them, and the
 * Make functions return a Result so that they can report failure. The factories near the end hand
 * out base pointers.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/result.h"
#include "arrow/status.h"
#include "arrow/type_fwd.h"
#include "arrow/util/key_value_metadata.h"

namespace arrow {

class DataType;
// The short name of a type id's type ("int32", "large_string", ...).
const char* TypeIdName(Type::type id);
using DataTypeVector = std::vector<std::shared_ptr<DataType>>;

// The logical type of a column. Types are immutable and shared.
class DataType : public std::enable_shared_from_this<DataType> {
 public:
  // The id is passed up the whole constructor chain from the concrete class, so it has to match
  // the type_id constant of that class for casts based on id() to be correct.
  explicit DataType(Type::type id) : id_(id) {}
  virtual ~DataType() = default;

  Type::type id() const { return id_; }
  // Arrow's text of the type, for example "timestamp[ms, tz=UTC]".
  virtual std::string ToString(bool show_metadata = false) const = 0;
  // A short identifier of the kind of type, without its parameters: every timestamp is
  // "timestamp", whatever its unit or timezone.
  virtual std::string name() const = 0;
  bool Equals(const DataType& other, bool check_metadata = false) const;
  // A null other compares unequal instead of being dereferenced, because the && stops before the
  // call.
  bool Equals(const std::shared_ptr<DataType>& other, bool check_metadata = false) const {
    return other && Equals(*other, check_metadata);
  }

  // The index is not checked, so i must lie in 0..num_fields()-1. The returned reference points
  // into this type and is valid only while the type lives.
  const std::shared_ptr<Field>& field(int i) const { return children_[static_cast<size_t>(i)]; }
  // Empty for types without child fields. DictionaryType also leaves it empty, so a walk over
  // fields() does not reach its index and value types.
  const FieldVector& fields() const { return children_; }
  int num_fields() const { return static_cast<int>(children_.size()); }

  // Width in bits of one value for fixed-width types, else -1.
  virtual int bit_width() const { return -1; }
  // Derived from bit_width() by integer division: 32 bits give 4 bytes. The 1 bit of a boolean
  // gives 0, and both a width of 0 and a width of -1 give -1, so bit-packed types need bit_width()
  // instead.
  virtual int byte_width() const { const int b = bit_width(); return b > 0 ? b / 8 : -1; }

  // The object must already be owned by a shared_ptr; on a stack object shared_from_this() throws
  // std::bad_weak_ptr. Called in a const method it yields a pointer to const, hence the cast to
  // the non-const pointer type used elsewhere.
  std::shared_ptr<DataType> GetSharedPtr() const { return std::const_pointer_cast<DataType>(shared_from_this()); }

 protected:
  // Protected because UnionType derives its mode from it.
  Type::type id_;
  // Filled by the constructors of nested types. The position of a child carries meaning there, for
  // example key before item in a map's struct, so the order must not change.
  FieldVector children_;
};

std::ostream& operator<<(std::ostream& os, const DataType& type);

// A named, typed column slot with nullability and optional metadata.
class Field {
 public:
  // The arguments are taken by value and moved into place, so a caller that passes temporaries
  // pays for no copy. Fields are nullable unless told otherwise, and null metadata means none.
  Field(std::string name, std::shared_ptr<DataType> type, bool nullable = true,
        std::shared_ptr<const KeyValueMetadata> metadata = nullptr)
      : name_(std::move(name)), type_(std::move(type)), nullable_(nullable), metadata_(std::move(metadata)) {}

  const std::string& name() const { return name_; }
  const std::shared_ptr<DataType>& type() const { return type_; }
  bool nullable() const { return nullable_; }
  // May be null; test HasMetadata() before following it.
  const std::shared_ptr<const KeyValueMetadata>& metadata() const { return metadata_; }
  // A null pointer and an empty collection both count as having no metadata.
  bool HasMetadata() const { return metadata_ != nullptr && metadata_->size() > 0; }

  // Like the other With methods this is const and hands back a field through a new pointer, so
  // holders of the current field see no change.
  std::shared_ptr<Field> WithType(const std::shared_ptr<DataType>& type) const;
  std::shared_ptr<Field> WithName(const std::string& name) const;
  std::shared_ptr<Field> WithNullable(bool nullable) const;
  std::shared_ptr<Field> WithMetadata(const std::shared_ptr<const KeyValueMetadata>& metadata) const;
  // The field with these pairs merged into its metadata; the new values win.
  std::shared_ptr<Field> WithMergedMetadata(const std::shared_ptr<const KeyValueMetadata>& metadata) const;
  std::shared_ptr<Field> RemoveMetadata() const;

  bool Equals(const Field& other, bool check_metadata = false) const;
  bool Equals(const std::shared_ptr<Field>& other, bool check_metadata = false) const {
    // A null other is unequal, as in DataType::Equals.
    return other && Equals(*other, check_metadata);
  }
  std::string ToString(bool show_metadata = false) const;

 private:
  std::string name_;
  // Shared, so many fields may point to one type object.
  std::shared_ptr<DataType> type_;
  bool nullable_;
  std::shared_ptr<const KeyValueMetadata> metadata_;
};

// ---- fixed-width and primitive types ----

class FixedWidthType : public DataType {
 public:
  using DataType::DataType;
};

// Base of the integer and floating-point types only. Booleans and temporal types derive straight
// from FixedWidthType, so a cast to this class misses them even where they declare a plain c_type.
class PrimitiveCType : public FixedWidthType {
 public:
  using FixedWidthType::FixedWidthType;
};

class NumberType : public PrimitiveCType {
 public:
  using PrimitiveCType::PrimitiveCType;
};

// Lets code that holds just the base class ask about signedness without listing the eight integer
// ids.
class IntegerType : public NumberType {
 public:
  using NumberType::NumberType;
  virtual bool is_signed() const = 0;
};

class FloatingPointType : public NumberType {
 public:
  using NumberType::NumberType;
  // Names the format rather than a bit count; the width comes from bit_width(), which is 16, 32
  // and 64 for the three aliases below.
  enum Precision { HALF, SINGLE, DOUBLE };
  virtual Precision precision() const = 0;
};

// A type whose values need no storage. Its bit width is 0, which differs from the -1 of
// variable-width types, yet byte_width() turns that 0 into -1. It is not a FixedWidthType either,
// so check the id rather than the class.
class NullType : public DataType {
 public:
  // The compile-time twin of id(), which templates can use without an object. Each concrete class
  // declares its own.
  static constexpr Type::type type_id = Type::NA;
  NullType() : DataType(Type::NA) {}
  std::string ToString(bool = false) const override { return "null"; }
  std::string name() const override { return "null"; }
  int bit_width() const override { return 0; }
};

// A value takes a single bit, so the size of c_type in C++ is not the storage width. Buffer sizes
// must be worked out from bit_width(): 10 values need 10 bits, which round up to 2 bytes.
class BooleanType : public FixedWidthType {
 public:
  static constexpr Type::type type_id = Type::BOOL;
  using c_type = bool;
  BooleanType() : FixedWidthType(Type::BOOL) {}
  std::string ToString(bool = false) const override { return "bool"; }
  std::string name() const override { return "bool"; }
  int bit_width() const override { return 1; }
};

// One body serves all eight integer types. C fixes the width, ID the identity and SIGNED the
// answer of is_signed(). The three are not checked against each other, so a new alias must pass a
// consistent set.
template <typename C, Type::type ID, bool SIGNED>
class IntegerTypeImpl : public IntegerType {
 public:
  static constexpr Type::type type_id = ID;
  using c_type = C;
  IntegerTypeImpl() : IntegerType(ID) {}
  // The text equals the name because integers have no parameters to print. The flag is ignored, as
  // there are no child fields that could carry metadata.
  std::string ToString(bool = false) const override { return name(); }
  std::string name() const override { return TypeIdName(ID); }
  // Computed from the C++ type: int16_t has 2 bytes, so 2 * 8 = 16.
  int bit_width() const override { return static_cast<int>(sizeof(C) * 8); }
  bool is_signed() const override { return SIGNED; }
};

using Int8Type = IntegerTypeImpl<int8_t, Type::INT8, true>;
using Int16Type = IntegerTypeImpl<int16_t, Type::INT16, true>;
using Int32Type = IntegerTypeImpl<int32_t, Type::INT32, true>;
using Int64Type = IntegerTypeImpl<int64_t, Type::INT64, true>;
using UInt8Type = IntegerTypeImpl<uint8_t, Type::UINT8, false>;
using UInt16Type = IntegerTypeImpl<uint16_t, Type::UINT16, false>;
using UInt32Type = IntegerTypeImpl<uint32_t, Type::UINT32, false>;
using UInt64Type = IntegerTypeImpl<uint64_t, Type::UINT64, false>;

// Built like the integer template, with a precision in place of the sign flag. The half-float
// alias uses uint16_t as its c_type, so such values are raw bit patterns: arithmetic on them as
// integers does not give floating-point results.
template <typename C, Type::type ID, FloatingPointType::Precision P>
class FloatingPointTypeImpl : public FloatingPointType {
 public:
  static constexpr Type::type type_id = ID;
  using c_type = C;
  FloatingPointTypeImpl() : FloatingPointType(ID) {}
  std::string ToString(bool = false) const override { return name(); }
  std::string name() const override { return TypeIdName(ID); }
  int bit_width() const override { return static_cast<int>(sizeof(C) * 8); }
  Precision precision() const override { return P; }
};

using HalfFloatType = FloatingPointTypeImpl<uint16_t, Type::HALF_FLOAT, FloatingPointType::HALF>;
using FloatType = FloatingPointTypeImpl<float, Type::FLOAT, FloatingPointType::SINGLE>;
using DoubleType = FloatingPointTypeImpl<double, Type::DOUBLE, FloatingPointType::DOUBLE>;

// ---- binary and string types ----

class BaseBinaryType : public DataType {
 public:
  using DataType::DataType;
};

// Covers the four variable-length types, which differ in offset width and in whether the bytes are
// UTF-8 text. With int32_t offsets one array can address at most 2147483647 bytes of data; the
// large variants use int64_t. No width is overridden, so bit_width() stays -1.
template <Type::type ID, typename Offset, bool UTF8>
class BinaryTypeImpl : public BaseBinaryType {
 public:
  static constexpr Type::type type_id = ID;
  // Lets templates separate text from raw bytes at compile time, without comparing ids.
  static constexpr bool is_utf8 = UTF8;
  using offset_type = Offset;
  BinaryTypeImpl() : BaseBinaryType(ID) {}
  std::string ToString(bool = false) const override { return TypeIdName(ID); }
  // The short names of the text types differ from their texts ("utf8", not "string").
  std::string name() const override {
    if constexpr (ID == Type::STRING) return "utf8";
    if constexpr (ID == Type::LARGE_STRING) return "large_utf8";
    return TypeIdName(ID);
  }
};

using BinaryType = BinaryTypeImpl<Type::BINARY, int32_t, false>;
using StringType = BinaryTypeImpl<Type::STRING, int32_t, true>;
using LargeBinaryType = BinaryTypeImpl<Type::LARGE_BINARY, int64_t, false>;
using LargeStringType = BinaryTypeImpl<Type::LARGE_STRING, int64_t, true>;

// Values that all have the same number of bytes, given at run time rather than by a C++ type. It
// is also the storage base of the decimals, which is why the constructor accepts another id.
class FixedSizeBinaryType : public FixedWidthType {
 public:
  static constexpr Type::type type_id = Type::FIXED_SIZE_BINARY;
  explicit FixedSizeBinaryType(int32_t byte_width, Type::type id = Type::FIXED_SIZE_BINARY)
      : FixedWidthType(id), byte_width_(byte_width) {}
  std::string ToString(bool = false) const override;
  std::string name() const override { return "fixed_size_binary"; }
  // Overridden so that the stored width is returned as it is. The base version goes through
  // bit_width() and would turn a width of 0 into -1.
  int32_t byte_width() const override { return byte_width_; }
  // The product is formed in 64 bits so that the multiplication cannot overflow a signed int
  // before the cast. A width of 16 gives 128.
  int bit_width() const override { return static_cast<int>(static_cast<int64_t>(byte_width_) * 8); }

 protected:
  int32_t byte_width_;
};

// A decimal is an integer held in a fixed number of bytes plus a scale shared by the whole column:
// the integer 12345 with scale 2 stands for 123.45. Precision is the number of decimal digits
// allowed.
class DecimalType : public FixedSizeBinaryType {
 public:
  // The id comes first here and the byte width second, the reverse of the base constructor. Both
  // are integral, so keep an eye on the order when adding a subclass.
  DecimalType(Type::type id, int32_t byte_width, int32_t precision, int32_t scale)
      : FixedSizeBinaryType(byte_width, id), precision_(precision), scale_(scale) {}
  int32_t precision() const { return precision_; }
  int32_t scale() const { return scale_; }
  std::string ToString(bool = false) const override;

 protected:
  int32_t precision_;
  int32_t scale_;
};

// Ties a decimal id to its byte width, so precision and scale are all that is left to choose at
// run time.
template <Type::type ID, int BYTES>
class DecimalTypeImpl : public DecimalType {
 public:
  static constexpr Type::type type_id = ID;
  static constexpr int32_t kByteWidth = BYTES;
  // Stores precision and scale unchecked. Make returns a Result and so has a way to refuse them.
  DecimalTypeImpl(int32_t precision, int32_t scale) : DecimalType(ID, BYTES, precision, scale) {}
  static Result<std::shared_ptr<DataType>> Make(int32_t precision, int32_t scale);
  // Replaces the inherited "fixed_size_binary" with the decimal's own name.
  std::string name() const override { return TypeIdName(ID); }
};

using Decimal32Type = DecimalTypeImpl<Type::DECIMAL32, 4>;
using Decimal64Type = DecimalTypeImpl<Type::DECIMAL64, 8>;
using Decimal128Type = DecimalTypeImpl<Type::DECIMAL128, 16>;
using Decimal256Type = DecimalTypeImpl<Type::DECIMAL256, 32>;

// ---- temporal types ----

class TemporalType : public FixedWidthType {
 public:
  using FixedWidthType::FixedWidthType;
};

// Common base of the two date types, which have no unit parameter: the class itself fixes the
// unit.
class DateType : public TemporalType {
 public:
  using TemporalType::TemporalType;
};

// Counts whole days since 1970-01-01. The value 19723 is 2024-01-01.
class Date32Type : public DateType {
 public:
  static constexpr Type::type type_id = Type::DATE32;
  using c_type = int32_t;
  Date32Type() : DateType(Type::DATE32) {}
  std::string ToString(bool = false) const override { return "date32[day]"; }
  std::string name() const override { return "date32"; }
  int bit_width() const override { return 32; }
};

// Counts milliseconds since 1970-01-01, although it still means a date. The day 2024-01-01 is
// 19723 * 86400000 = 1704067200000, so values cannot be mixed with those of Date32Type without
// scaling.
class Date64Type : public DateType {
 public:
  static constexpr Type::type type_id = Type::DATE64;
  using c_type = int64_t;
  Date64Type() : DateType(Type::DATE64) {}
  std::string ToString(bool = false) const override { return "date64[ms]"; }
  std::string name() const override { return "date64"; }
  int bit_width() const override { return 64; }
};

// "s", "ms", "us" or "ns".
const char* TimeUnitSuffix(TimeUnit::type unit);
std::ostream& operator<<(std::ostream& os, TimeUnit::type unit);

// Time of day with a unit. Timestamps and durations also have a unit() but do not derive from this
// class, so a cast to TimeType does not fit them.
class TimeType : public TemporalType {
 public:
  // Any unit is accepted here for either id; which units suit the width is up to the caller.
  TimeType(Type::type id, TimeUnit::type unit) : TemporalType(id), unit_(unit) {}
  TimeUnit::type unit() const { return unit_; }

 protected:
  TimeUnit::type unit_;
};

// A day has 86400000 milliseconds, which fits in an int32_t. In microseconds it would be
// 86400000000, which does not, so finer units belong to Time64Type.
class Time32Type : public TimeType {
 public:
  static constexpr Type::type type_id = Type::TIME32;
  using c_type = int32_t;
  explicit Time32Type(TimeUnit::type unit = TimeUnit::MILLI) : TimeType(Type::TIME32, unit) {}
  std::string ToString(bool = false) const override;
  std::string name() const override { return "time32"; }
  int bit_width() const override { return 32; }
};

// The 64-bit counterpart: a day of 86400000000000 nanoseconds fits with ample room.
class Time64Type : public TimeType {
 public:
  static constexpr Type::type type_id = Type::TIME64;
  using c_type = int64_t;
  explicit Time64Type(TimeUnit::type unit = TimeUnit::NANO) : TimeType(Type::TIME64, unit) {}
  std::string ToString(bool = false) const override;
  std::string name() const override { return "time64"; }
  int bit_width() const override { return 64; }
};

// A 64-bit count of units, with unit and timezone kept in the type. All values of a column
// therefore share them, and changing the unit means rescaling the values as well.
class TimestampType : public TemporalType {
 public:
  static constexpr Type::type type_id = Type::TIMESTAMP;
  using c_type = int64_t;
  explicit TimestampType(TimeUnit::type unit = TimeUnit::MILLI, std::string timezone = "")
      : TemporalType(Type::TIMESTAMP), unit_(unit), timezone_(std::move(timezone)) {}
  TimeUnit::type unit() const { return unit_; }
  // Belongs to the type and not to single values. The reference is valid as long as the type
  // lives.
  const std::string& timezone() const { return timezone_; }
  std::string ToString(bool = false) const override;
  std::string name() const override { return "timestamp"; }
  int bit_width() const override { return 64; }

 private:
  TimeUnit::type unit_;
  std::string timezone_;
};

// An elapsed time in the given unit, not tied to a point in time. The same 64-bit number means
// different lengths under different units: 5000 is 5 seconds in MILLI but 5 milliseconds in MICRO.
class DurationType : public TemporalType {
 public:
  static constexpr Type::type type_id = Type::DURATION;
  using c_type = int64_t;
  explicit DurationType(TimeUnit::type unit = TimeUnit::MILLI) : TemporalType(Type::DURATION), unit_(unit) {}
  TimeUnit::type unit() const { return unit_; }
  std::string ToString(bool = false) const override;
  std::string name() const override { return "duration"; }
  int bit_width() const override { return 64; }

 private:
  TimeUnit::type unit_;
};

// Calendar spans made of separate parts. The three subclasses differ in which parts they hold and
// so in width: 32, 64 and 128 bits.
class IntervalType : public TemporalType {
 public:
  // Inside this class and its subclasses the bare name type means this enum, while Type::type
  // remains the type id. Keep the qualification when adding members.
  enum type { MONTHS, DAY_TIME, MONTH_DAY_NANO };
  using TemporalType::TemporalType;
  virtual type interval_type() const = 0;
};

// A single signed count of months; a span of one year is stored as 12.
class MonthIntervalType : public IntervalType {
 public:
  static constexpr Type::type type_id = Type::INTERVAL_MONTHS;
  using c_type = int32_t;
  MonthIntervalType() : IntervalType(Type::INTERVAL_MONTHS) {}
  std::string ToString(bool = false) const override { return "month_interval"; }
  std::string name() const override { return "month_interval"; }
  int bit_width() const override { return 32; }
  type interval_type() const override { return MONTHS; }
};

class DayTimeIntervalType : public IntervalType {
 public:
  static constexpr Type::type type_id = Type::INTERVAL_DAY_TIME;
  // Two 32-bit parts, together the 64 bits reported below. This struct is the value layout, so
  // adding or reordering members changes how stored data is read.
  struct DayMilliseconds {
    int32_t days = 0;
    int32_t milliseconds = 0;
    // Compares part by part without normalising: 1 day and 0 milliseconds differs from 0 days and
    // 86400000 milliseconds.
    bool operator==(const DayMilliseconds& o) const { return days == o.days && milliseconds == o.milliseconds; }
  };
  using c_type = DayMilliseconds;
  DayTimeIntervalType() : IntervalType(Type::INTERVAL_DAY_TIME) {}
  std::string ToString(bool = false) const override { return "day_time_interval"; }
  std::string name() const override { return "day_time_interval"; }
  int bit_width() const override { return 64; }
  type interval_type() const override { return DAY_TIME; }
};

class MonthDayNanoIntervalType : public IntervalType {
 public:
  static constexpr Type::type type_id = Type::INTERVAL_MONTH_DAY_NANO;
  // 4 + 4 + 8 bytes make the 128 bits reported below. With the two 32-bit members first, the
  // 64-bit one starts at offset 8 and no padding is needed.
  struct MonthDayNanos {
    int32_t months = 0;
    int32_t days = 0;
    int64_t nanoseconds = 0;
    // Also part by part, so 1 month is not equal to 30 days; the length of a month depends on the
    // calendar.
    bool operator==(const MonthDayNanos& o) const {
      return months == o.months && days == o.days && nanoseconds == o.nanoseconds;
    }
  };
  using c_type = MonthDayNanos;
  MonthDayNanoIntervalType() : IntervalType(Type::INTERVAL_MONTH_DAY_NANO) {}
  std::string ToString(bool = false) const override { return "month_day_nano_interval"; }
  std::string name() const override { return "month_day_nano_interval"; }
  int bit_width() const override { return 128; }
  type interval_type() const override { return MONTH_DAY_NANO; }
};

// ---- nested types ----

class NestedType : public DataType {
 public:
  using DataType::DataType;
};

// Shared by all list-like types. The invariant is exactly one child, the field describing the
// elements, at index 0.
class BaseListType : public NestedType {
 public:
  // The child is set in the body because children_ belongs to DataType and cannot appear in this
  // initializer list. A null field would be stored as it is and then be dereferenced by
  // value_type().
  BaseListType(Type::type id, std::shared_ptr<Field> value_field) : NestedType(id) {
    children_ = {std::move(value_field)};
  }
  const std::shared_ptr<Field>& value_field() const { return children_[0]; }
  const std::shared_ptr<DataType>& value_type() const { return children_[0]->type(); }
};

// Lists of varying length, delimited by 32-bit offsets into one child array, which caps the child
// at 2147483647 elements per array.
class ListType : public BaseListType {
 public:
  static constexpr Type::type type_id = Type::LIST;
  using offset_type = int32_t;
  explicit ListType(std::shared_ptr<Field> value_field) : BaseListType(Type::LIST, std::move(value_field)) {}
  // Wraps a bare type in a nullable field called "item". Use the field constructor when the child
  // needs another name, nullability or metadata.
  explicit ListType(const std::shared_ptr<DataType>& value_type)
      : ListType(std::make_shared<Field>("item", value_type)) {}
  std::string ToString(bool show_metadata = false) const override;
  std::string name() const override { return "list"; }

 protected:
  // Lets MapType reuse the list layout under its own id.
  ListType(Type::type id, std::shared_ptr<Field> value_field) : BaseListType(id, std::move(value_field)) {}
};

// The same with 64-bit offsets. It is a sibling of ListType and not a subclass, so code that casts
// to ListType must handle it separately.
class LargeListType : public BaseListType {
 public:
  static constexpr Type::type type_id = Type::LARGE_LIST;
  using offset_type = int64_t;
  explicit LargeListType(std::shared_ptr<Field> value_field)
      : BaseListType(Type::LARGE_LIST, std::move(value_field)) {}
  explicit LargeListType(const std::shared_ptr<DataType>& value_type)
      : LargeListType(std::make_shared<Field>("item", value_type)) {}
  std::string ToString(bool show_metadata = false) const override;
  std::string name() const override { return "large_list"; }
};

// Each list has list_size elements, so no offsets are needed: with a size of 3, list 2 covers
// child elements 6 to 8. It still is no FixedWidthType, and bit_width() stays -1.
class FixedSizeListType : public BaseListType {
 public:
  static constexpr Type::type type_id = Type::FIXED_SIZE_LIST;
  // The size is stored unchecked, including a negative one.
  FixedSizeListType(std::shared_ptr<Field> value_field, int32_t list_size)
      : BaseListType(Type::FIXED_SIZE_LIST, std::move(value_field)), list_size_(list_size) {}
  FixedSizeListType(const std::shared_ptr<DataType>& value_type, int32_t list_size)
      : FixedSizeListType(std::make_shared<Field>("item", value_type), list_size) {}
  int32_t list_size() const { return list_size_; }
  std::string ToString(bool show_metadata = false) const override;
  std::string name() const override { return "fixed_size_list"; }

 private:
  int32_t list_size_;
};

// A list of key-item structs; child 0 is the "entries" struct field.
class MapType : public ListType {
 public:
  // A map is a ListType in C++ but has its own id, so a test for Type::LIST does not catch it
  // while a cast to ListType works.
  static constexpr Type::type type_id = Type::MAP;
  // Takes the entries field as given. The key and item accessors rely on its type being a struct
  // with at least two children; Make returns a Result and so can report a field that breaks this.
  MapType(std::shared_ptr<Field> value_field, bool keys_sorted)
      : ListType(Type::MAP, std::move(value_field)), keys_sorted_(keys_sorted) {}
  MapType(std::shared_ptr<DataType> key_type, std::shared_ptr<DataType> item_type, bool keys_sorted = false);
  static Result<std::shared_ptr<DataType>> Make(std::shared_ptr<Field> value_field, bool keys_sorted = false);

  // Goes from the map's only child to its struct type and takes that struct's child 0, the key.
  // The item is child 1.
  std::shared_ptr<Field> key_field() const { return value_type()->field(0); }
  std::shared_ptr<DataType> key_type() const { return key_field()->type(); }
  std::shared_ptr<Field> item_field() const { return value_type()->field(1); }
  std::shared_ptr<DataType> item_type() const { return item_field()->type(); }
  bool keys_sorted() const { return keys_sorted_; }
  std::string ToString(bool show_metadata = false) const override;
  std::string name() const override { return "map"; }

 private:
  // A statement about the data made by whoever builds the type; the constructor has no data to
  // test it against.
  bool keys_sorted_;
};

// One child per member, in declaration order. Names may repeat, so the index is the only sure way
// to address a member.
class StructType : public NestedType {
 public:
  static constexpr Type::type type_id = Type::STRUCT;
  explicit StructType(FieldVector fields) : NestedType(Type::STRUCT) { children_ = std::move(fields); }
  std::string ToString(bool show_metadata = false) const override;
  std::string name() const override { return "struct"; }
  // The first child with the name, or null.
  std::shared_ptr<Field> GetFieldByName(const std::string& name) const;
  int GetFieldIndex(const std::string& name) const;
};

// The wrapper keeps SPARSE and DENSE out of the namespace. In a sparse union every child is as
// long as the union itself; in a dense one each slot has an offset into its child, so children can
// be shorter.
struct UnionMode {
  enum type { SPARSE, DENSE };
};

class UnionType : public NestedType {
 public:
  // The largest int8_t. Codes therefore run from 0 to 127, which makes 128 possible entries in
  // child_ids().
  static constexpr int8_t kMaxTypeCode = 127;
  // Marks a type code that no child uses. Test for it before indexing the children with a
  // looked-up id.
  static constexpr int kInvalidChildId = -1;

  static Result<std::shared_ptr<DataType>> Make(const FieldVector& fields, const std::vector<int8_t>& type_codes,
                                                UnionMode::type mode = UnionMode::SPARSE);

  // Read from the id instead of a field of its own, so the two cannot disagree. Every id other
  // than SPARSE_UNION counts as dense, hence a subclass must pass one of the two union ids.
  UnionMode::type mode() const { return id_ == Type::SPARSE_UNION ? UnionMode::SPARSE : UnionMode::DENSE; }
  // The type code of each child, in child order.
  const std::vector<int8_t>& type_codes() const { return type_codes_; }
  // For every possible type code 0..127, the child index or kInvalidChildId.
  const std::vector<int>& child_ids() const { return child_ids_; }
  std::string ToString(bool show_metadata = false) const override;

 protected:
  // Protected, so a union is built through one of the two subclasses, which supply the id.
  UnionType(FieldVector fields, std::vector<int8_t> type_codes, Type::type id);

 private:
  // The two tables are inverses of each other. With codes {5, 9}, child_ids_ has 0 at position 5,
  // 1 at position 9 and -1 elsewhere. A type code is not a child index and must be translated
  // first.
  std::vector<int8_t> type_codes_;
  std::vector<int> child_ids_;
};

// Adds just the id and the name; codes and children are handled by UnionType.
class SparseUnionType : public UnionType {
 public:
  static constexpr Type::type type_id = Type::SPARSE_UNION;
  SparseUnionType(FieldVector fields, std::vector<int8_t> type_codes);
  std::string name() const override { return "sparse_union"; }
};

class DenseUnionType : public UnionType {
 public:
  static constexpr Type::type type_id = Type::DENSE_UNION;
  DenseUnionType(FieldVector fields, std::vector<int8_t> type_codes);
  std::string name() const override { return "dense_union"; }
};

// Values are stored as integers that point into a separate dictionary. The fixed width is that of
// the index, even when the dictionary holds strings.
class DictionaryType : public FixedWidthType {
 public:
  static constexpr Type::type type_id = Type::DICTIONARY;
  // Keeps both types as given. Make returns a Result, so it can turn down an unsuitable index
  // type.
  DictionaryType(std::shared_ptr<DataType> index_type, std::shared_ptr<DataType> value_type, bool ordered = false)
      : FixedWidthType(Type::DICTIONARY),
        index_type_(std::move(index_type)),
        value_type_(std::move(value_type)),
        ordered_(ordered) {}
  static Result<std::shared_ptr<DataType>> Make(const std::shared_ptr<DataType>& index_type,
                                                const std::shared_ptr<DataType>& value_type, bool ordered = false);
  const std::shared_ptr<DataType>& index_type() const { return index_type_; }
  const std::shared_ptr<DataType>& value_type() const { return value_type_; }
  // Says whether the order of the dictionary entries has meaning, so that comparing indices
  // amounts to comparing values.
  bool ordered() const { return ordered_; }
  std::string ToString(bool show_metadata = false) const override;
  std::string name() const override { return "dictionary"; }
  // The width of one index: 32 for an int32 index, from which the inherited byte_width() gets 4. A
  // null index type yields -1 instead of a crash.
  int bit_width() const override { return index_type_ ? index_type_->bit_width() : -1; }

 private:
  std::shared_ptr<DataType> index_type_;
  std::shared_ptr<DataType> value_type_;
  bool ordered_;
};

// Schema-level types the reader recognises by id but does not decode.
class RunEndEncodedType : public NestedType {
 public:
  static constexpr Type::type type_id = Type::RUN_END_ENCODED;
  // Must leave two children, run ends first and values second, as the accessors below index them
  // directly. The sequence a, a, a, b is held as run ends 3, 4 and values a, b.
  RunEndEncodedType(std::shared_ptr<DataType> run_end_type, std::shared_ptr<DataType> value_type);
  const std::shared_ptr<DataType>& run_end_type() const { return children_[0]->type(); }
  const std::shared_ptr<DataType>& value_type() const { return children_[1]->type(); }
  std::string ToString(bool show_metadata = false) const override;
  std::string name() const override { return "run_end_encoded"; }
};

// Derives from DataType and not from BaseBinaryType, so casts for the offset-based text types do
// not apply to it. As with those types, the text ("string_view") differs from the name
// ("utf8_view").
class StringViewType : public DataType {
 public:
  static constexpr Type::type type_id = Type::STRING_VIEW;
  StringViewType() : DataType(Type::STRING_VIEW) {}
  std::string ToString(bool = false) const override { return "string_view"; }
  std::string name() const override { return "utf8_view"; }
};

class BinaryViewType : public DataType {
 public:
  static constexpr Type::type type_id = Type::BINARY_VIEW;
  BinaryViewType() : DataType(Type::BINARY_VIEW) {}
  std::string ToString(bool = false) const override { return "binary_view"; }
  std::string name() const override { return "binary_view"; }
};

// Unlike ListType it declares no offset_type and has no constructor from a bare type, so the
// caller chooses the child's name and nullability.
class ListViewType : public BaseListType {
 public:
  static constexpr Type::type type_id = Type::LIST_VIEW;
  explicit ListViewType(std::shared_ptr<Field> value_field) : BaseListType(Type::LIST_VIEW, std::move(value_field)) {}
  std::string ToString(bool show_metadata = false) const override;
  std::string name() const override { return "list_view"; }
};

class LargeListViewType : public BaseListType {
 public:
  static constexpr Type::type type_id = Type::LARGE_LIST_VIEW;
  explicit LargeListViewType(std::shared_ptr<Field> value_field)
      : BaseListType(Type::LARGE_LIST_VIEW, std::move(value_field)) {}
  std::string ToString(bool show_metadata = false) const override;
  std::string name() const override { return "large_list_view"; }
};

// ---- schema ----

class Schema {
 public:
  // The fields are moved in and stored in column order. A schema is not a DataType and has no id,
  // though its fields resemble those of a struct.
  explicit Schema(FieldVector fields, std::shared_ptr<const KeyValueMetadata> metadata = nullptr)
      : fields_(std::move(fields)), metadata_(std::move(metadata)) {}

  const FieldVector& fields() const { return fields_; }
  int num_fields() const { return static_cast<int>(fields_.size()); }
  // Not range-checked; i must be in 0..num_fields()-1.
  const std::shared_ptr<Field>& field(int i) const { return fields_[static_cast<size_t>(i)]; }
  std::vector<std::string> field_names() const;
  std::shared_ptr<Field> GetFieldByName(const std::string& name) const;
  int GetFieldIndex(const std::string& name) const;
  const std::shared_ptr<const KeyValueMetadata>& metadata() const { return metadata_; }
  // Null and empty metadata are treated alike, as in Field.
  bool HasMetadata() const { return metadata_ != nullptr && metadata_->size() > 0; }
  // Const, and returns a separate pointer, so code sharing this schema is not affected.
  std::shared_ptr<Schema> WithMetadata(const std::shared_ptr<const KeyValueMetadata>& metadata) const;
  std::shared_ptr<Schema> RemoveMetadata() const;

  bool Equals(const Schema& other, bool check_metadata = false) const;
  std::string ToString(bool show_metadata = false) const;

 private:
  FieldVector fields_;
  std::shared_ptr<const KeyValueMetadata> metadata_;
};

// ---- factories ----

std::shared_ptr<DataType> null();
// The factories return the base pointer. Check id() before casting to the concrete class to read
// parameters.
std::shared_ptr<DataType> boolean();
std::shared_ptr<DataType> int8();
std::shared_ptr<DataType> int16();
std::shared_ptr<DataType> int32();
std::shared_ptr<DataType> int64();
std::shared_ptr<DataType> uint8();
std::shared_ptr<DataType> uint16();
std::shared_ptr<DataType> uint32();
std::shared_ptr<DataType> uint64();
std::shared_ptr<DataType> float16();
std::shared_ptr<DataType> float32();
std::shared_ptr<DataType> float64();
// The factory names follow name() and not ToString(), so utf8() stands for the type printed as
// "string".
std::shared_ptr<DataType> utf8();
std::shared_ptr<DataType> large_utf8();
std::shared_ptr<DataType> binary();
std::shared_ptr<DataType> large_binary();
std::shared_ptr<DataType> utf8_view();
std::shared_ptr<DataType> binary_view();
std::shared_ptr<DataType> fixed_size_binary(int32_t byte_width);
// Returns a bare pointer and has no status to report a bad precision with. Where the numbers come
// from input, DecimalTypeImpl::Make offers a Result.
std::shared_ptr<DataType> decimal128(int32_t precision, int32_t scale);
std::shared_ptr<DataType> decimal256(int32_t precision, int32_t scale);
std::shared_ptr<DataType> decimal32(int32_t precision, int32_t scale);
std::shared_ptr<DataType> decimal64(int32_t precision, int32_t scale);
std::shared_ptr<DataType> date32();
std::shared_ptr<DataType> date64();
std::shared_ptr<DataType> time32(TimeUnit::type unit);
std::shared_ptr<DataType> time64(TimeUnit::type unit);
std::shared_ptr<DataType> timestamp(TimeUnit::type unit);
// The overload for columns bound to a timezone, which becomes part of the type.
std::shared_ptr<DataType> timestamp(TimeUnit::type unit, const std::string& timezone);
std::shared_ptr<DataType> duration(TimeUnit::type unit);
std::shared_ptr<DataType> month_interval();
std::shared_ptr<DataType> day_time_interval();
std::shared_ptr<DataType> month_day_nano_interval();
std::shared_ptr<DataType> list(const std::shared_ptr<DataType>& value_type);
// Takes the whole child field, so its name, nullability and metadata are chosen by the caller.
std::shared_ptr<DataType> list(const std::shared_ptr<Field>& value_field);
std::shared_ptr<DataType> large_list(const std::shared_ptr<DataType>& value_type);
std::shared_ptr<DataType> large_list(const std::shared_ptr<Field>& value_field);
std::shared_ptr<DataType> fixed_size_list(const std::shared_ptr<DataType>& value_type, int32_t list_size);
std::shared_ptr<DataType> fixed_size_list(const std::shared_ptr<Field>& value_field, int32_t list_size);
std::shared_ptr<DataType> list_view(const std::shared_ptr<Field>& value_field);
std::shared_ptr<DataType> large_list_view(const std::shared_ptr<Field>& value_field);
std::shared_ptr<DataType> map(std::shared_ptr<DataType> key_type, std::shared_ptr<DataType> item_type,
                              bool keys_sorted = false);
// Takes a field for the item, so that nullability and metadata can be set for it; the key is still
// given by its type alone.
std::shared_ptr<DataType> map(std::shared_ptr<DataType> key_type, std::shared_ptr<Field> item_field,
                              bool keys_sorted = false);
// The trailing underscore is needed because struct is a C++ keyword.
std::shared_ptr<DataType> struct_(const FieldVector& fields);
std::shared_ptr<DataType> sparse_union(FieldVector child_fields, std::vector<int8_t> type_codes = {});
std::shared_ptr<DataType> dense_union(FieldVector child_fields, std::vector<int8_t> type_codes = {});
// dict_type is what DictionaryType calls value_type. The index type comes first; both have the
// same C++ type, so swapping them still compiles.
std::shared_ptr<DataType> dictionary(const std::shared_ptr<DataType>& index_type,
                                     const std::shared_ptr<DataType>& dict_type, bool ordered = false);
std::shared_ptr<DataType> run_end_encoded(std::shared_ptr<DataType> run_end_type, std::shared_ptr<DataType> value_type);

std::shared_ptr<Field> field(std::string name, std::shared_ptr<DataType> type, bool nullable = true,
                             std::shared_ptr<const KeyValueMetadata> metadata = nullptr);
// Lets a caller attach metadata without spelling out the nullable flag.
std::shared_ptr<Field> field(std::string name, std::shared_ptr<DataType> type,
                             std::shared_ptr<const KeyValueMetadata> metadata);
std::shared_ptr<Schema> schema(FieldVector fields, std::shared_ptr<const KeyValueMetadata> metadata = nullptr);

// Type predicates by id.
bool is_integer(Type::type id);
// These predicates see the id alone, so they can run before a type object exists but cannot
// consider parameters such as a unit or a precision.
bool is_signed_integer(Type::type id);
bool is_unsigned_integer(Type::type id);
bool is_floating(Type::type id);
bool is_primitive(Type::type id);
bool is_base_binary_like(Type::type id);
bool is_binary_like(Type::type id);
bool is_large_binary_like(Type::type id);
bool is_decimal(Type::type id);
bool is_union(Type::type id);
bool is_nested(Type::type id);
bool is_dictionary(Type::type id);
bool is_temporal(Type::type id);

}  // namespace arrow
