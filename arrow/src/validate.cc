/*
 * Checks that the buffers, children and lengths described by an ArrayData agree with its type
 * before other code reads through them. ValidateArrayData tests the properties common to the
 * supported layouts, then switches on the type id to test the layout itself, recursing into
 * children, dictionary values or extension storage. The helpers return a Status, and the first
 * failure ends the walk. Order matters: sizes are tested before contents are read, and the UTF-8
 * scan relies on offsets that have already passed. Array::Validate and Array::ValidateFull are the
 * entry points and differ in whether they explicitly request the UTF-8 scan.
 */
#include <limits>

#include "arrow/extension_type.h"
#include "validate_internal.h"

namespace arrow {
namespace internal {
namespace {

// Returns true when the product does not fit in int64_t; callers then leave without using out,
// which holds the wrapped value.
bool MulOverflows(int64_t a, int64_t b, int64_t* out) { return __builtin_mul_overflow(a, b, out); }
bool AddOverflows(int64_t a, int64_t b, int64_t* out) { return __builtin_add_overflow(a, b, out); }

// A missing slot and a null buffer both count as size 0, so callers can compare sizes without
// testing for either case first.
int64_t BufferSize(const ArrayData& data, size_t i) {
  return i < data.buffers.size() && data.buffers[i] ? data.buffers[i]->size() : 0;
}

// Compares the number of slots only. A slot may still hold a null buffer, which BufferSize treats
// as empty.
Status CheckBufferCount(const ArrayData& data, size_t expected) {
  if (data.buffers.size() != expected) {
    return Status::Invalid("Expected ", expected, " buffers in array of type ", data.type->ToString(), ", got ",
                           data.buffers.size());
  }
  return Status::OK();
}

Status CheckChildCount(const ArrayData& data, size_t expected) {
  if (data.child_data.size() != expected) {
    return Status::Invalid("Expected ", expected, " child arrays in array of type ", data.type->ToString(), ", got ",
                           data.child_data.size());
  }
  // Later code dereferences children and their types directly, for instance when comparing with
  // the declared field type, so both pointers are tested here. Callers therefore run this check
  // before touching child_data.
  for (const auto& child : data.child_data) {
    if (!child || !child->type) return Status::Invalid("Array of type ", data.type->ToString(), " has a null child");
  }
  return Status::OK();
}

// The buffer must hold at least bytes bytes.
Status CheckBufferSize(const ArrayData& data, size_t index, int64_t bytes, const char* what) {
  // Nothing needs to be stored when zero bytes are required, so an empty array may come with a
  // null buffer.
  if (bytes == 0) return Status::OK();
  const int64_t size = BufferSize(data, index);
  if (size < bytes) {
    return Status::Invalid(what, " buffer size (bytes): ", size, " isn't large enough for length: ", data.length,
                           " and offset: ", data.offset, " of array of type ", data.type->ToString());
  }
  return Status::OK();
}

// Takes end, which is offset plus length, because slots before the offset occupy space in the
// buffer too. The bit count is rounded up to whole bytes: end 10 with 32-bit values needs 320 bits
// or 40 bytes, while end 10 with booleans needs 10 bits, giving (10 + 7) / 8 = 2 bytes.
Status CheckFixedWidth(const ArrayData& data, int64_t bit_width, int64_t end) {
  int64_t bits = 0;
  if (MulOverflows(end, bit_width, &bits)) return Status::Invalid("Array length overflows its value buffer");
  return CheckBufferSize(data, 1, (bits + 7) / 8, "Value");
}

// Offset is int32_t for the normal layouts and int64_t for the large ones. data_length is the
// limit for the offsets: bytes of value data for strings and binaries, child length for lists. The
// template reads only the offsets, never the values they point at.
template <typename Offset>
Status CheckOffsets(const ArrayData& data, int64_t end, int64_t data_length, const char* what) {
  // An empty array may omit its offsets buffer altogether, so nothing is read from it.
  if (data.length == 0) return Status::OK();
  int64_t bytes = 0;
  // N slots need N + 1 offsets, since each slot ends where the next one begins. With offset 2,
  // length 3 and int32_t offsets, end is 5, so 6 offsets or 24 bytes are required.
  if (MulOverflows(end + 1, static_cast<int64_t>(sizeof(Offset)), &bytes)) {
    return Status::Invalid("Array length overflows its offsets buffer");
  }
  // Must come before the buffer is dereferenced below: a null buffer has size 0 and fails here.
  ARROW_RETURN_NOT_OK(CheckBufferSize(data, 1, bytes, "Offsets"));
  const Offset* offsets = data.buffers[1]->data_as<Offset>();
  Offset previous = offsets[data.offset];
  // The loop compares each offset with the one before it, so the first needs its own test for a
  // negative value. Once it is known to be at least 0, the monotonic check keeps the later ones
  // from being negative.
  if (previous < 0 || static_cast<int64_t>(previous) > data_length) {
    return Status::Invalid("First offset ", static_cast<int64_t>(previous), " out of bounds of ", what, " (length ",
                           data_length, ")");
  }
  for (int64_t i = data.offset + 1; i <= end; ++i) {
    const Offset current = offsets[i];
    // Equal neighbours are allowed and mean an empty slot. With data_length 5, offsets 0, 3, 3, 5
    // pass, whereas 0, 3, 2 fails at slot 2.
    if (current < previous) {
      return Status::Invalid("Offset invariant failure: non-monotonic offset at slot ", i - data.offset, ": ",
                             static_cast<int64_t>(current), " < ", static_cast<int64_t>(previous));
    }
    if (static_cast<int64_t>(current) > data_length) {
      return Status::Invalid("Offset invariant failure: offset for slot ", i - data.offset, " out of bounds: ",
                             static_cast<int64_t>(current), " > ", data_length);
    }
    previous = current;
  }
  return Status::OK();
}

// Decodes one code point at a time. The lead byte gives the sequence length and the top bits, and
// each continuation byte adds six more. For C3 A9, the lead leaves 3, and (3 << 6) | 0x29 gives
// code point E9.
bool IsValidUtf8(const uint8_t* s, int64_t n) {
  int64_t i = 0;
  while (i < n) {
    const uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      // Reached by a continuation byte in lead position, such as 80, and by bytes from F8 up.
      return false;
    }
    // The sequence must end inside this string, so a truncated character fails before its missing
    // bytes are read.
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Rejects values that would fit a shorter sequence, values above 10FFFF and the surrogate
    // range. For example, C0 AF decodes to 2F, which is below 80 and belongs in a single byte.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

// Must run after CheckOffsets has succeeded with the same Offset type, because it reads the
// offsets and the ranges they describe without testing bounds again. Each string is checked
// separately, so a character split across two neighbouring strings fails even if the joined bytes
// would be valid.
template <typename Offset>
Status CheckUtf8(const ArrayData& data) {
  if (data.length == 0) return Status::OK();
  const Offset* offsets = data.buffers[1]->data_as<Offset>();
  // May be null when there is no value data. Offsets limited to a data length of 0 make every
  // string empty, so the stop > begin test below keeps the pointer from being used.
  const uint8_t* bytes = data.buffers.size() > 2 && data.buffers[2] ? data.buffers[2]->data() : nullptr;
  for (int64_t i = 0; i < data.length; ++i) {
    const int64_t begin = offsets[data.offset + i];
    const int64_t stop = offsets[data.offset + i + 1];
    if (stop > begin && !IsValidUtf8(bytes + begin, stop - begin)) {
      return Status::Invalid("Invalid UTF8 sequence at string index ", i);
    }
  }
  return Status::OK();
}

}  // namespace

// depth counts the levels entered so far and grows by one on each recursive call. The limit is
// inclusive: a level whose depth equals max_depth is still checked, and the next one down is
// refused, which bounds the recursion.
Status ValidateArrayData(const ArrayData& data, const ValidateOptions& options, int depth) {
  if (!data.type) return Status::Invalid("Array has no type");
  if (depth > options.max_depth) return Status::Invalid("Array nesting is deeper than ", options.max_depth);
  if (data.length < 0) return Status::Invalid("Array length is negative");
  if (data.offset < 0) return Status::Invalid("Array offset is negative");
  int64_t end = 0;
  // end is the slot just past the last one used, counted from the start of the buffers. The size
  // checks below use it instead of length, and both terms are already known to be non-negative.
  if (AddOverflows(data.offset, data.length, &end)) return Status::Invalid("Array offset + length overflows");
  if (data.null_count > data.length) return Status::Invalid("Null count exceeds array length");

  const Type::type id = data.type->id();
  // Null and union arrays have no validity bitmap, so slot 0 is not measured for them. For other
  // types a present bitmap needs one bit per slot up to end: offset 3 and length 6 give end 9,
  // hence 2 bytes.
  if (id != Type::NA && id != Type::SPARSE_UNION && id != Type::DENSE_UNION && !data.buffers.empty() &&
      data.buffers[0]) {
    ARROW_RETURN_NOT_OK(CheckBufferSize(data, 0, (end + 7) / 8, "Validity"));
  }
  if (id != Type::NA && id != Type::SPARSE_UNION && id != Type::DENSE_UNION && id != Type::RUN_END_ENCODED &&
      (data.buffers.empty() || !data.buffers[0]) && data.null_count > 0 && data.null_count != data.length) {
    return Status::Invalid("Array of type ", data.type->ToString(), " has ", data.null_count,
                           " nulls but no validity bitmap");
  }

  switch (id) {
    case Type::NA:
      // Every slot of a null array is null, so a known count must equal the length. A negative
      // count passes as not yet computed.
      if (data.null_count >= 0 && data.null_count != data.length) {
        return Status::Invalid("Null array null_count unequal to its length");
      }
      return Status::OK();
    case Type::BOOL:
    case Type::UINT8:
    case Type::INT8:
    case Type::UINT16:
    case Type::INT16:
    case Type::UINT32:
    case Type::INT32:
    case Type::UINT64:
    case Type::INT64:
    case Type::HALF_FLOAT:
    case Type::FLOAT:
    case Type::DOUBLE:
    case Type::DATE32:
    case Type::DATE64:
    case Type::TIMESTAMP:
    case Type::TIME32:
    case Type::TIME64:
    case Type::DURATION:
    case Type::INTERVAL_MONTHS:
    case Type::INTERVAL_DAY_TIME:
    case Type::INTERVAL_MONTH_DAY_NANO:
    case Type::FIXED_SIZE_BINARY:
    case Type::DECIMAL32:
    case Type::DECIMAL64:
    case Type::DECIMAL128:
    case Type::DECIMAL256: {
      ARROW_RETURN_NOT_OK(CheckBufferCount(data, 2));
      ARROW_RETURN_NOT_OK(CheckChildCount(data, 0));
      // Fixed-size binary and decimal widths are taken in bytes and converted; the other types
      // report bits directly, which booleans need because they use one bit per value.
      const int64_t bit_width = id == Type::FIXED_SIZE_BINARY || is_decimal(id)
                                    ? static_cast<int64_t>(data.type->byte_width()) * 8
                                    : data.type->bit_width();
      // A negative width would make the required byte count negative, and any buffer size would
      // then satisfy the comparison.
      if (bit_width < 0) return Status::Invalid("Negative byte width in type ", data.type->ToString());
      return CheckFixedWidth(data, bit_width, end);
    }
    case Type::STRING:
    case Type::BINARY:
    case Type::LARGE_STRING:
    case Type::LARGE_BINARY: {
      ARROW_RETURN_NOT_OK(CheckBufferCount(data, 3));
      ARROW_RETURN_NOT_OK(CheckChildCount(data, 0));
      const int64_t data_length = BufferSize(data, 2);
      const bool large = id == Type::LARGE_STRING || id == Type::LARGE_BINARY;
      ARROW_RETURN_NOT_OK(large ? CheckOffsets<int64_t>(data, end, data_length, "value data")
                                : CheckOffsets<int32_t>(data, end, data_length, "value data"));
      // Plain binary is excluded because its bytes carry no encoding. The scan depends on the
      // CheckOffsets call just above.
      if (options.check_utf8 && (id == Type::STRING || id == Type::LARGE_STRING)) {
        return large ? CheckUtf8<int64_t>(data) : CheckUtf8<int32_t>(data);
      }
      return Status::OK();
    }
    case Type::LIST:
    case Type::MAP:
    case Type::LARGE_LIST: {
      ARROW_RETURN_NOT_OK(CheckBufferCount(data, 2));
      ARROW_RETURN_NOT_OK(CheckChildCount(data, 1));
      const auto& child = *data.child_data[0];
      // The recursive call checks the child against the child's own type, so that type has to
      // match the one the list declares.
      if (!child.type->Equals(*data.type->field(0)->type())) {
        return Status::Invalid("List child array type ", child.type->ToString(), " does not match the list type ",
                               data.type->ToString());
      }
      ARROW_RETURN_NOT_OK(id == Type::LARGE_LIST ? CheckOffsets<int64_t>(data, end, child.length, "the child array")
                                                 : CheckOffsets<int32_t>(data, end, child.length, "the child array"));
      // A map is laid out as a list whose items are key and value pairs, hence the struct child
      // with exactly two children.
      if (id == Type::MAP) {
        if (child.type->id() != Type::STRUCT || child.child_data.size() != 2) {
          return Status::Invalid("Map array child should be a struct of two fields");
        }
      }
      return ValidateArrayData(child, options, depth + 1);
    }
    case Type::FIXED_SIZE_LIST: {
      ARROW_RETURN_NOT_OK(CheckBufferCount(data, 1));
      ARROW_RETURN_NOT_OK(CheckChildCount(data, 1));
      const int32_t list_size = static_cast<const FixedSizeListType&>(*data.type).list_size();
      // Tested before the multiplication: a negative size would give a negative needed count,
      // which any child length would meet.
      if (list_size < 0) return Status::Invalid("Fixed size list has negative list size");
      int64_t needed = 0;
      // No offsets exist here; slot i starts at i * list_size in the child. Offset 1, length 3 and
      // list size 4 give end 4, so the child must hold at least 16 values.
      if (MulOverflows(end, list_size, &needed)) return Status::Invalid("Fixed size list length overflows");
      const auto& child = *data.child_data[0];
      if (child.length < needed) {
        return Status::Invalid("Values length (", child.length, ") is less than the length (", data.length,
                               ") multiplied by the value size (", list_size, ")");
      }
      if (!child.type->Equals(*data.type->field(0)->type())) {
        return Status::Invalid("Fixed size list child type does not match the list type");
      }
      return ValidateArrayData(child, options, depth + 1);
    }
    case Type::STRUCT: {
      ARROW_RETURN_NOT_OK(CheckBufferCount(data, 1));
      ARROW_RETURN_NOT_OK(CheckChildCount(data, static_cast<size_t>(data.type->num_fields())));
      for (size_t i = 0; i < data.child_data.size(); ++i) {
        const auto& child = *data.child_data[i];
        // The parent's offset applies to its children as well, so each must reach end and not
        // merely length. Longer children are accepted.
        if (child.length < end) {
          return Status::Invalid("Struct child array #", i, " has length smaller than expected for struct array (",
                                 child.length, " < ", end, ")");
        }
        if (!child.type->Equals(*data.type->field(static_cast<int>(i))->type())) {
          return Status::Invalid("Struct child array #", i, " does not match type field");
        }
        ARROW_RETURN_NOT_OK(ValidateArrayData(child, options, depth + 1));
      }
      return Status::OK();
    }
    case Type::SPARSE_UNION:
    case Type::DENSE_UNION: {
      const bool dense = id == Type::DENSE_UNION;
      ARROW_RETURN_NOT_OK(CheckBufferCount(data, dense ? 3 : 2));
      ARROW_RETURN_NOT_OK(CheckChildCount(data, static_cast<size_t>(data.type->num_fields())));
      // One byte per slot is required for the type ids, so end serves directly as the byte count.
      ARROW_RETURN_NOT_OK(CheckBufferSize(data, 1, end, "Type id"));
      if (dense) {
        int64_t bytes = 0;
        if (MulOverflows(end, 4, &bytes)) return Status::Invalid("Union length overflows its offsets");
        ARROW_RETURN_NOT_OK(CheckBufferSize(data, 2, bytes, "Offsets"));
      }
      for (size_t i = 0; i < data.child_data.size(); ++i) {
        const auto& child = *data.child_data[i];
        // Sparse children run parallel to the union and must reach end. Dense children are
        // addressed through the offsets buffer, so their lengths may differ from the union's.
        if (!dense && child.length < end) {
          return Status::Invalid("Sparse union child array #", i, " has length smaller than expected for union array (",
                                 child.length, " < ", end, ")");
        }
        if (!child.type->Equals(*data.type->field(static_cast<int>(i))->type())) {
          return Status::Invalid("Union child array #", i, " does not match type field");
        }
        ARROW_RETURN_NOT_OK(ValidateArrayData(child, options, depth + 1));
      }
      return Status::OK();
    }
    case Type::DICTIONARY: {
      const auto& type = static_cast<const DictionaryType&>(*data.type);
      if (!type.index_type() || !is_integer(type.index_type()->id())) {
        return Status::Invalid("Dictionary indices must be integers");
      }
      ARROW_RETURN_NOT_OK(CheckBufferCount(data, 2));
      // The array's own value buffer stores the indices, so its size follows from the index type's
      // width and not from the type of the dictionary values.
      ARROW_RETURN_NOT_OK(CheckFixedWidth(data, type.index_type()->bit_width(), end));
      if (!data.dictionary) return Status::Invalid("Dictionary values must be non-null");
      // The dictionary is held outside child_data, so CheckChildCount does not cover it and its
      // type pointer is tested here before the comparison.
      if (!data.dictionary->type || !data.dictionary->type->Equals(*type.value_type())) {
        return Status::Invalid("Dictionary values type does not match the dictionary type");
      }
      return ValidateArrayData(*data.dictionary, options, depth + 1);
    }
    case Type::EXTENSION: {
      // The input is const, so the type is swapped on a copy. The recursive call then applies the
      // storage type's rules to the same buffers and children, and counts as one nesting level.
      auto storage = data.Copy();
      storage->type = static_cast<const ExtensionType&>(*data.type).storage_type();
      return ValidateArrayData(*storage, options, depth + 1);
    }
    // An unlisted type gives NotImplemented and not OK, so a caller cannot mistake an unchecked
    // array for a valid one. A new type needs its own case above.
    default:
      return Status::NotImplemented("Validation of arrays of type ", data.type->ToString(), " is not supported");
  }
}

}  // namespace internal

Status Array::Validate() const { return internal::ValidateArrayData(*data_, internal::ValidateOptions{}); }

// Also reads string contents, so its cost grows with the amount of string data. The option is
// passed down through the recursion and reaches nested strings and dictionary values.
Status Array::ValidateFull() const {
  internal::ValidateOptions options;
  options.check_utf8 = true;
  return internal::ValidateArrayData(*data_, options);
}

}  // namespace arrow
