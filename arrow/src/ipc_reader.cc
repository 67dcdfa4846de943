/*
 * Rebuilds schemas, dictionaries and record batches from IPC messages. Init takes the first
 * message as the schema and notes the id and value type of each dictionary field in a
 * DictionaryMemo; ReadNext then loads dictionary batches into that memo until a record batch
 * comes, which it returns. For each batch an ArrayLoader walks the types depth first and takes
 * field nodes and buffers in that same order, so the types and the message must agree on the
 * layout. Compressed buffers pass through one BodyDecompressor per stream. Loaded data is
 * validated before it is stored or returned.
 */
#include <zstd.h>

#include <algorithm>
#include <limits>
#include <cstring>
#include <map>

#include "arrow/builder.h"
#include "arrow/extension_type.h"
#include "arrow/ipc/reader.h"
#include "message_generated.h"
#include "validate_internal.h"

namespace arrow {
namespace ipc {
namespace fb = org::apache::arrow::flatbuf;

namespace {

constexpr char kExtensionNameKey[] = "ARROW:extension:name";
constexpr char kExtensionMetadataKey[] = "ARROW:extension:metadata";
// Lower bound of 65,536 bytes for the output sizes tried while decompressing, before the expected
// length caps them. It spares small frames a series of tiny reallocations.
constexpr int64_t kDecompressChunk = int64_t{1} << 16;
// ReadNode and NextBuffer copy each struct into an int64_t[2] and step through the vector by its
// size, which works only while both structs are 16 bytes.
static_assert(sizeof(fb::FieldNode) == 16 && sizeof(fb::Buffer) == 16, "IPC metadata structs are two int64 values");

// The dictionaries of one stream: each id's value type and current values.
struct DictionaryMemo {
  // Filled while the schema is decoded. values gains entries only for ids found here, so comparing
  // the sizes of the two maps tells whether each dictionary has arrived.
  std::map<int64_t, std::shared_ptr<DataType>> value_types;
  std::map<int64_t, std::shared_ptr<ArrayData>> values;
  // Each dictionary type of the schema (at any depth) and its id.
  std::map<const DataType*, int64_t> ids;
};

// ---- schema ----

std::shared_ptr<const KeyValueMetadata> ReadMetadata(
    const flatbuffers::Vector<flatbuffers::Offset<fb::KeyValue>>* pairs) {
  // Null stands for an absent vector; a vector without pairs gives an empty object instead.
  if (pairs == nullptr) return nullptr;
  auto metadata = std::make_shared<KeyValueMetadata>();
  for (const auto* pair : *pairs) {
    metadata->Append(pair->key() ? pair->key()->str() : "", pair->value() ? pair->value()->str() : "");
  }
  return metadata;
}

Result<TimeUnit::type> ReadTimeUnit(fb::TimeUnit unit) {
  switch (unit) {
    case fb::TimeUnit::SECOND: return TimeUnit::SECOND;
    case fb::TimeUnit::MILLISECOND: return TimeUnit::MILLI;
    case fb::TimeUnit::MICROSECOND: return TimeUnit::MICRO;
    case fb::TimeUnit::NANOSECOND: return TimeUnit::NANO;
  }
  // Reached when the number is outside the enum: the FlatBuffers verifier checks offsets, not enum
  // values, so the switch alone cannot be relied on.
  return Status::Invalid("Unknown time unit ", static_cast<int>(unit));
}

// Serves both plain integer fields and the index types of dictionaries, so the same four widths
// are accepted for each.
Result<std::shared_ptr<DataType>> IntFromFlatbuffer(const fb::Int* int_data) {
  if (int_data == nullptr) return Status::IOError("Int type metadata is missing");
  const bool is_signed = int_data->is_signed();
  switch (int_data->bitWidth()) {
    case 8: return is_signed ? int8() : uint8();
    case 16: return is_signed ? int16() : uint16();
    case 32: return is_signed ? int32() : uint32();
    case 64: return is_signed ? int64() : uint64();
    default: return Status::NotImplemented("Integers with less than 8 bits not implemented");
  }
}

// The cases of TypeFromFlatbuffer index children directly, so the count has to be checked before
// children[0] or children[1] is touched.
Status CheckChildren(const FieldVector& children, size_t expected, const char* what) {
  if (children.size() != expected) {
    return Status::Invalid(what, " must have exactly ", expected, " child field", expected == 1 ? "" : "s", ", got ",
                           children.size());
  }
  return Status::OK();
}

// The type_as_ accessors return null when the type's table is absent, which the verifier lets
// through, so the result is tested before a field is read from it.
template <typename T>
Status NeedTable(const T* table, const char* what) {
  return table == nullptr ? Status::IOError(what, " type metadata is missing") : Status::OK();
}

// Builds a type from its tag and its already decoded children. Kinds without parameters, such as
// Utf8, do not look at their table. Being accepted here does not mean that arrays of the type can
// be loaded: view types and run-end encoded types decode as part of a schema, but
// ArrayLoader::Load answers NotImplemented for them.
Result<std::shared_ptr<DataType>> TypeFromFlatbuffer(const fb::Field& field, const FieldVector& children) {
  switch (field.type_type()) {
    case fb::Type::NONE: return Status::Invalid("Type metadata cannot be none");
    case fb::Type::Null: return null();
    case fb::Type::Int: return IntFromFlatbuffer(field.type_as_Int());
    case fb::Type::FloatingPoint: {
      const auto* fp = field.type_as_FloatingPoint();
      ARROW_RETURN_NOT_OK(NeedTable(fp, "FloatingPoint"));
      switch (fp->precision()) {
        case fb::Precision::HALF: return float16();
        case fb::Precision::SINGLE: return float32();
        case fb::Precision::DOUBLE: return float64();
      }
      return Status::Invalid("Unknown floating point precision");
    }
    case fb::Type::Binary: return binary();
    case fb::Type::Utf8: return utf8();
    case fb::Type::LargeBinary: return large_binary();
    case fb::Type::LargeUtf8: return large_utf8();
    case fb::Type::BinaryView: return binary_view();
    case fb::Type::Utf8View: return utf8_view();
    case fb::Type::Bool: return boolean();
    case fb::Type::Decimal: {
      const auto* dec = field.type_as_Decimal();
      ARROW_RETURN_NOT_OK(NeedTable(dec, "Decimal"));
      const int32_t precision = dec->precision(), scale = dec->scale();
      switch (dec->bitWidth()) {
        case 32:
          // The limits 9, 18, 38 and 76 are the largest digit counts that always fit a signed
          // integer of 32, 64, 128 and 256 bits. Nine digits reach 999,999,999, which is below
          // 2^31, while ten digits can exceed it.
          if (precision < 1 || precision > 9) return Status::Invalid("Invalid decimal32 precision ", precision);
          return decimal32(precision, scale);
        case 64:
          if (precision < 1 || precision > 18) return Status::Invalid("Invalid decimal64 precision ", precision);
          return decimal64(precision, scale);
        case 128:
          if (precision < 1 || precision > 38) {
            return Status::Invalid("Decimal precision out of range [1, 38]: ", precision);
          }
          return decimal128(precision, scale);
        case 256:
          if (precision < 1 || precision > 76) return Status::Invalid("Invalid decimal256 precision ", precision);
          return decimal256(precision, scale);
        default: return Status::Invalid("Library only supports 32/64/128/256-bit decimal values");
      }
    }
    case fb::Type::Date: {
      const auto* date = field.type_as_Date();
      ARROW_RETURN_NOT_OK(NeedTable(date, "Date"));
      return date->unit() == fb::DateUnit::DAY ? date32() : date64();
    }
    case fb::Type::Time: {
      const auto* time = field.type_as_Time();
      ARROW_RETURN_NOT_OK(NeedTable(time, "Time"));
      ARROW_ASSIGN_OR_RAISE(const auto unit, ReadTimeUnit(time->unit()));
      // A day has 86,400,000 milliseconds, which fits 32 bits, but 86,400,000,000 microseconds,
      // which does not. Hence each width goes with its own two units.
      if (time->bitWidth() == 32 && (unit == TimeUnit::SECOND || unit == TimeUnit::MILLI)) return time32(unit);
      if (time->bitWidth() == 64 && (unit == TimeUnit::MICRO || unit == TimeUnit::NANO)) return time64(unit);
      return Status::Invalid("Time with bit width ", time->bitWidth(), " cannot have unit ", TimeUnitSuffix(unit));
    }
    case fb::Type::Timestamp: {
      const auto* ts = field.type_as_Timestamp();
      ARROW_RETURN_NOT_OK(NeedTable(ts, "Timestamp"));
      ARROW_ASSIGN_OR_RAISE(const auto unit, ReadTimeUnit(ts->unit()));
      // An empty string stands for a timestamp without a time zone.
      return timestamp(unit, ts->timezone() ? ts->timezone()->str() : "");
    }
    case fb::Type::Duration: {
      const auto* d = field.type_as_Duration();
      ARROW_RETURN_NOT_OK(NeedTable(d, "Duration"));
      ARROW_ASSIGN_OR_RAISE(const auto unit, ReadTimeUnit(d->unit()));
      return duration(unit);
    }
    case fb::Type::Interval: {
      const auto* i = field.type_as_Interval();
      ARROW_RETURN_NOT_OK(NeedTable(i, "Interval"));
      switch (i->unit()) {
        case fb::IntervalUnit::YEAR_MONTH: return month_interval();
        case fb::IntervalUnit::DAY_TIME: return day_time_interval();
        case fb::IntervalUnit::MONTH_DAY_NANO: return month_day_nano_interval();
      }
      return Status::NotImplemented("Unrecognized interval type.");
    }
    case fb::Type::FixedSizeBinary: {
      const auto* f = field.type_as_FixedSizeBinary();
      ARROW_RETURN_NOT_OK(NeedTable(f, "FixedSizeBinary"));
      // The width in bits must stay representable.
      if (f->byteWidth() < 0 || f->byteWidth() > std::numeric_limits<int32_t>::max() / 8) {
        return Status::Invalid("Fixed-size binary width out of range: ", f->byteWidth());
      }
      return fixed_size_binary(f->byteWidth());
    }
    case fb::Type::List:
      ARROW_RETURN_NOT_OK(CheckChildren(children, 1, "List"));
      return list(children[0]);
    case fb::Type::LargeList:
      ARROW_RETURN_NOT_OK(CheckChildren(children, 1, "LargeList"));
      return large_list(children[0]);
    case fb::Type::ListView:
      ARROW_RETURN_NOT_OK(CheckChildren(children, 1, "ListView"));
      return list_view(children[0]);
    case fb::Type::LargeListView:
      ARROW_RETURN_NOT_OK(CheckChildren(children, 1, "LargeListView"));
      return large_list_view(children[0]);
    case fb::Type::FixedSizeList: {
      const auto* f = field.type_as_FixedSizeList();
      ARROW_RETURN_NOT_OK(NeedTable(f, "FixedSizeList"));
      ARROW_RETURN_NOT_OK(CheckChildren(children, 1, "FixedSizeList"));
      // Zero is a valid size here: such a list has slots but no child values.
      if (f->listSize() < 0) return Status::Invalid("Negative fixed-size list size ", f->listSize());
      return fixed_size_list(children[0], f->listSize());
    }
    case fb::Type::Map: {
      const auto* m = field.type_as_Map();
      ARROW_RETURN_NOT_OK(NeedTable(m, "Map"));
      ARROW_RETURN_NOT_OK(CheckChildren(children, 1, "Map"));
      const auto& entries = children[0];
      // The entries field goes into MapType whole, so its shape, a struct of key and item, is
      // checked before the type is built.
      if (entries->type()->id() != Type::STRUCT || entries->type()->num_fields() != 2) {
        return Status::Invalid("Map's key-item pairs must be structs of two fields");
      }
      return std::shared_ptr<DataType>(std::make_shared<MapType>(entries, m->keysSorted()));
    }
    case fb::Type::Struct_: return struct_(children);
    case fb::Type::Union: {
      const auto* u = field.type_as_Union();
      ARROW_RETURN_NOT_OK(NeedTable(u, "Union"));
      // Type codes run from 0 to kMaxTypeCode, so there cannot be more children than codes. The
      // same bound keeps the cast of the child index to int8_t from overflowing when the message
      // gives no type ids.
      if (children.size() > static_cast<size_t>(UnionType::kMaxTypeCode) + 1) {
        return Status::Invalid("Union has too many children");
      }
      std::vector<int8_t> codes;
      if (u->typeIds() != nullptr) {
        if (u->typeIds()->size() != children.size()) {
          return Status::Invalid("Union has ", u->typeIds()->size(), " type ids for ", children.size(), " children");
        }
        for (const int32_t id : *u->typeIds()) {
          if (id < 0 || id > UnionType::kMaxTypeCode) return Status::Invalid("Union type id out of range: ", id);
          codes.push_back(static_cast<int8_t>(id));
        }
      } else {
        // Without explicit ids, child i gets type code i.
        for (size_t i = 0; i < children.size(); ++i) codes.push_back(static_cast<int8_t>(i));
      }
      return UnionType::Make(children, codes, u->mode() == fb::UnionMode::Dense ? UnionMode::DENSE : UnionMode::SPARSE);
    }
    case fb::Type::RunEndEncoded: {
      ARROW_RETURN_NOT_OK(CheckChildren(children, 2, "RunEndEncoded"));
      const auto id = children[0]->type()->id();
      if (id != Type::INT16 && id != Type::INT32 && id != Type::INT64) {
        return Status::Invalid("Run-end encoded run ends must be int16, int32 or int64");
      }
      // Just the two types are passed on, so the names and nullability that the children had in
      // the metadata are not kept.
      return run_end_encoded(children[0]->type(), children[1]->type());
    }
  }
  return Status::Invalid("Unrecognized type id ", static_cast<int>(field.type_type()));
}

// Decodes the children first, because the type is built from them. It also writes to memo as it
// goes, so each schema needs a memo of its own: decoding the same dictionary field into one memo
// twice fails on the repeated id.
Result<std::shared_ptr<Field>> FieldFromFlatbuffer(const fb::Field* field, DictionaryMemo* memo, int depth,
                                                   const IpcReadOptions& options) {
  if (field == nullptr) return Status::IOError("Field metadata is missing");
  // Top-level fields are at depth 1. With a limit of 2, a list of int32 passes because its child
  // is at depth 2, while a list of lists fails at depth 3. The limit keeps deeply nested metadata
  // from using up the call stack.
  if (depth > options.max_recursion_depth) {
    return Status::Invalid("Max recursion depth reached while reading the schema");
  }
  FieldVector children;
  if (field->children() != nullptr) {
    for (const auto* child : *field->children()) {
      ARROW_ASSIGN_OR_RAISE(auto child_field, FieldFromFlatbuffer(child, memo, depth + 1, options));
      children.push_back(std::move(child_field));
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto type, TypeFromFlatbuffer(*field, children));
  auto metadata = ReadMetadata(field->custom_metadata());

  if (metadata != nullptr) {
    const int name_index = metadata->FindKey(kExtensionNameKey);
    if (name_index >= 0) {
      // An extension that is not registered is no error: the field keeps its storage type and both
      // metadata keys, so the caller can still see the extension's name.
      if (auto registered = GetExtensionType(metadata->value(name_index))) {
        const int data_index = metadata->FindKey(kExtensionMetadataKey);
        // A registered extension that refuses its storage or metadata makes
        // the schema unreadable, as with any other invalid type.
        ARROW_ASSIGN_OR_RAISE(type,
                              registered->Deserialize(type, data_index >= 0 ? metadata->value(data_index) : ""));
        if (type == nullptr) return Status::Invalid("Extension type ", metadata->value(name_index), " deserialized to null");
        // The type now carries the name and its metadata, so the two keys are removed, on a copy.
        // A field left without pairs gets null metadata, as if it had none in the message.
        auto remaining = metadata->Copy();
        (void)remaining->Delete(kExtensionNameKey);
        if (remaining->FindKey(kExtensionMetadataKey) >= 0) (void)remaining->Delete(kExtensionMetadataKey);
        metadata = remaining->size() > 0 ? remaining : nullptr;
      }
    }
  }

  if (const auto* encoding = field->dictionary()) {
    // int32 is the index type when the encoding does not name one.
    std::shared_ptr<DataType> index_type = int32();
    if (encoding->indexType() != nullptr) {
      ARROW_ASSIGN_OR_RAISE(index_type, IntFromFlatbuffer(encoding->indexType()));
    }
    // value_types has room for one type per id, so an id may belong to one field of the schema
    // only, at whatever depth it sits.
    if (memo->value_types.count(encoding->id()) != 0) {
      return Status::KeyError("Field with dictionary id ", encoding->id(), " seen twice");
    }
    memo->value_types[encoding->id()] = type;
    type = dictionary(index_type, type, encoding->isOrdered());
    // The key is the address of this very object. ArrayLoader meets the same object again when it
    // walks the schema, while an equal dictionary type built separately would not be found.
    memo->ids[type.get()] = encoding->id();
  }
  return std::make_shared<Field>(field->name() ? field->name()->str() : "", type, field->nullable(), metadata);
}

Result<std::shared_ptr<Schema>> SchemaFromFlatbuffer(const fb::Schema* schema, DictionaryMemo* memo,
                                                     const IpcReadOptions& options) {
  if (schema == nullptr) return Status::IOError("Unexpected null field Schema.fields in flatbuffer-encoded metadata");
  // Body buffers are used as they come, without swapping bytes, so big-endian data has to be
  // refused before a batch is read.
  if (schema->endianness() != fb::Endianness::Little) {
    return Status::NotImplemented("Big-endian IPC streams are not supported");
  }
  FieldVector fields;
  if (schema->fields() != nullptr) {
    for (const auto* field : *schema->fields()) {
      ARROW_ASSIGN_OR_RAISE(auto decoded, FieldFromFlatbuffer(field, memo, 1, options));
      fields.push_back(std::move(decoded));
    }
  }
  return arrow::schema(std::move(fields), ReadMetadata(schema->custom_metadata()));
}

// ---- record batch bodies ----

class BodyDecompressor {
 public:
  // The object owns its ZSTD context, which is made for the first compressed buffer and reused for
  // later ones. ArrayLoader therefore works through a pointer to it and not on a copy.
  ~BodyDecompressor() {
    if (context_ != nullptr) ZSTD_freeDCtx(context_);
  }

  // Decompresses one buffer of the stream's framing: an int64 uncompressed
  // length (-1 for "stored uncompressed"), then the ZSTD frame. One writer
  // (the JavaScript Arrow library) puts the compressed length in the prefix
  // instead; exactly that case is accepted, taking the length from the
  // frame's own content size, which ZSTD checks against what it decodes.
  // Output memory grows with what is actually decoded, never with what a
  // corrupt header claims.
  Result<std::shared_ptr<Buffer>> Decompress(const std::shared_ptr<Buffer>& framed, MemoryPool* pool) {
    if (framed->size() < 8) return Status::Invalid("Likely corrupted message, compressed buffers too short");
    int64_t declared;
    std::memcpy(&declared, framed->data(), 8);
    auto payload = SliceBuffer(framed, 8, framed->size() - 8);
    // The bytes are already plain, so the slice is returned without a copy and keeps sharing the
    // memory of framed.
    if (declared == -1) return payload;
    if (declared < 0) return Status::Invalid("Invalid uncompressed buffer length ", declared);
    const unsigned long long frame_size = ZSTD_getFrameContentSize(payload->data(), static_cast<size_t>(payload->size()));
    if (frame_size == ZSTD_CONTENTSIZE_ERROR) return Status::IOError("ZSTD decompression failed: not a ZSTD frame");
    int64_t expected = declared;
    // The frame's own size wins only if the prefix equals the payload size and the two sizes
    // differ. For a payload of 100 bytes whose frame states 400, a prefix of 100 makes expected
    // 400, while a prefix of 300 leaves it at 300.
    if (frame_size != ZSTD_CONTENTSIZE_UNKNOWN && frame_size != static_cast<unsigned long long>(declared) &&
        declared == payload->size()) {
      // Compared while still unsigned, because a size above INT64_MAX would turn negative in the
      // cast below.
      if (frame_size > static_cast<unsigned long long>(kMaxAllocationSize)) {
        return Status::IOError("ZSTD frame content size ", frame_size, " is too large");
      }
      expected = static_cast<int64_t>(frame_size);
    }
    if (context_ == nullptr) {
      context_ = ZSTD_createDCtx();
      if (context_ == nullptr) return Status::OutOfMemory("Could not create a ZSTD decompression context");
    }
    // An earlier buffer may have failed halfway and left a partly read frame in the context. The
    // reset discards that state but keeps the context's parameters.
    ZSTD_DCtx_reset(context_, ZSTD_reset_session_only);
    // With a payload of 10,000 bytes and 200,000 expected, the output starts at 65,536 bytes,
    // since four times the payload is just 40,000. It then grows to 131,072 and finally to
    // 200,000, each time only after the previous size was filled.
    ARROW_ASSIGN_OR_RAISE(
        auto out, AllocateResizableBuffer(std::min(expected, std::max(kDecompressChunk, payload->size() * 4)), pool));
    ZSTD_inBuffer input{payload->data(), static_cast<size_t>(payload->size()), 0};
    int64_t produced = 0;
    while (true) {
      if (produced == out->size()) {
        if (out->size() == expected) {
          // Full: anything more the frame holds exceeds the expected length.
          if (input.pos == input.size) break;
          // The output can be full before the frame has ended, for instance with a checksum still
          // to be read. One spare byte lets ZSTD carry on: a byte written there means too much
          // data, while a result of 0 with all input used means that the frame ended cleanly.
          uint8_t probe;
          ZSTD_outBuffer extra{&probe, 1, 0};
          const size_t more = ZSTD_decompressStream(context_, &extra, &input);
          if (ZSTD_isError(more)) return Status::IOError("ZSTD decompression failed: ", ZSTD_getErrorName(more));
          if (extra.pos != 0) return Status::IOError("Decompressed buffer is larger than its length ", expected);
          if (more != 0 || input.pos != input.size) return Status::IOError("Corrupt ZSTD compressed data.");
          break;
        }
        ARROW_RETURN_NOT_OK(out->Resize(std::min(expected, std::max(out->size() * 2, kDecompressChunk)), false));
      }
      // Decoding resumes at produced, after the bytes of earlier rounds, and output.pos comes back
      // as the new total.
      ZSTD_outBuffer output{out->mutable_data(), static_cast<size_t>(out->size()), static_cast<size_t>(produced)};
      const size_t result = ZSTD_decompressStream(context_, &output, &input);
      if (ZSTD_isError(result)) return Status::IOError("ZSTD decompression failed: ", ZSTD_getErrorName(result));
      const bool progressed = static_cast<int64_t>(output.pos) != produced;
      produced = static_cast<int64_t>(output.pos);
      // ZSTD returns 0 once a frame is fully decoded and flushed. Input left over at that point is
      // decoded as a further frame in the next round.
      if (result == 0 && input.pos == input.size) break;
      // With no input left, nothing written and room to spare, another round would change nothing,
      // so without this test a truncated frame would keep the loop running forever.
      if (!progressed && input.pos == input.size && produced < out->size()) {
        return Status::IOError("Corrupt ZSTD compressed data: the frame ends early");
      }
    }
    // Catches frames that ended properly but hold fewer bytes than expected.
    if (produced != expected) {
      return Status::IOError("Decompressed buffer holds ", produced, " bytes, its declared length is ", expected);
    }
    ARROW_RETURN_NOT_OK(out->Resize(produced, false));
    return std::shared_ptr<Buffer>(std::move(out));
  }

 private:
  ZSTD_DCtx* context_ = nullptr;
};

// Loads the columns of one batch. node_index_ and buffer_index_ only move forward, and each type
// must take exactly the nodes and buffers that the format gives it: one too many or too few would
// shift the arrays that follow. Use one loader per batch, call Init first and then Load in field
// order. The loader keeps references to the batch, memo and options, so these must outlive it.
class ArrayLoader {
 public:
  ArrayLoader(const fb::RecordBatch& batch, const std::shared_ptr<Buffer>& body, MetadataVersion version,
              const DictionaryMemo& memo, BodyDecompressor* decompressor, const IpcReadOptions& options)
      : batch_(batch), body_(body), version_(version), memo_(memo), decompressor_(decompressor), options_(options) {}

  // Sets compressed_, which decides whether NextBuffer decompresses. Loading without this call
  // would treat compressed bytes as array data.
  Status Init() {
    if (const auto* compression = batch_.compression()) {
      if (compression->method() != fb::BodyCompressionMethod::BUFFER) {
        return Status::Invalid("This library only supports BUFFER compression method");
      }
      if (compression->codec() == fb::CompressionType::LZ4_FRAME) {
        return Status::NotImplemented("Support for codec 'lz4' not built");
      }
      if (compression->codec() != fb::CompressionType::ZSTD) {
        return Status::Invalid("Unsupported compression codec ", static_cast<int>(compression->codec()));
      }
      compressed_ = true;
    }
    if (batch_.length() < 0) return Status::Invalid("Record batch length is negative");
    return Status::OK();
  }

  Result<std::shared_ptr<ArrayData>> Load(const std::shared_ptr<DataType>& type, int depth) {
    if (depth > options_.max_recursion_depth) {
      return Status::Invalid("Max recursion depth reached while reading a record batch");
    }
    auto out = std::make_shared<ArrayData>();
    out->type = type;
    const Type::type id = type->id();
    if (id == Type::EXTENSION) {
      // An extension array has no node or buffers of its own in the message. Its storage is loaded
      // in its place, at the same depth, and then relabelled with the extension type.
      ARROW_ASSIGN_OR_RAISE(auto storage, Load(static_cast<const ExtensionType&>(*type).storage_type(), depth));
      storage->type = type;
      return storage;
    }
    ARROW_RETURN_NOT_OK(ReadNode(out.get()));
    switch (id) {
      case Type::NA:
        // A null array takes a node but no buffers. The null entry fills the validity slot, and
        // the null count is set to the length whatever the node said.
        out->buffers = {nullptr};
        out->null_count = out->length;
        return out;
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
      case Type::DECIMAL256:
        // Booleans and fixed-width values share one layout: a validity buffer, then one buffer of
        // values.
        ARROW_RETURN_NOT_OK(ReadValidity(out.get()));
        ARROW_RETURN_NOT_OK(ReadBuffer(out.get()));
        return out;
      case Type::STRING:
      case Type::BINARY:
      case Type::LARGE_STRING:
      case Type::LARGE_BINARY:
        // Three buffers in a fixed order: validity, offsets, then the bytes that the offsets point
        // into.
        ARROW_RETURN_NOT_OK(ReadValidity(out.get()));
        ARROW_RETURN_NOT_OK(ReadBuffer(out.get()));
        ARROW_RETURN_NOT_OK(ReadBuffer(out.get()));
        return out;
      case Type::LIST:
      case Type::LARGE_LIST:
      case Type::MAP:
        // A map is laid out like a list whose one child is the struct of entries, so all three
        // types read validity and offsets before the child.
        ARROW_RETURN_NOT_OK(ReadValidity(out.get()));
        ARROW_RETURN_NOT_OK(ReadBuffer(out.get()));
        ARROW_RETURN_NOT_OK(LoadChildren(type, out.get(), depth));
        return out;
      case Type::FIXED_SIZE_LIST:
      case Type::STRUCT:
        // Neither type has offsets: a fixed-size list finds its values by multiplying with the
        // list size, and the children of a struct run parallel to it.
        ARROW_RETURN_NOT_OK(ReadValidity(out.get()));
        ARROW_RETURN_NOT_OK(LoadChildren(type, out.get(), depth));
        return out;
      case Type::SPARSE_UNION:
      case Type::DENSE_UNION: {
        if (version_ < MetadataVersion::V5) {
          // Older writers gave unions a validity buffer; it must be empty.
          ARROW_RETURN_NOT_OK(ReadValidity(out.get()));
          if (out->buffers[0] != nullptr) return Status::Invalid("Cannot read pre-1.0.0 Union array with top-level validity bitmap");
        } else {
          // From V5 on the message holds no validity buffer for a union, so reading one would take
          // the type codes by mistake. The null entry keeps the type codes at index 1 in both
          // versions.
          out->buffers.push_back(nullptr);
        }
        // A union has no nulls of its own; they belong to its children.
        out->null_count = 0;
        ARROW_RETURN_NOT_OK(ReadBuffer(out.get()));
        // A dense union has one more buffer, which gives the position of each slot within its
        // child. In a sparse union the children are as long as the union, so none is needed.
        if (id == Type::DENSE_UNION) ARROW_RETURN_NOT_OK(ReadBuffer(out.get()));
        ARROW_RETURN_NOT_OK(LoadChildren(type, out.get(), depth));
        return out;
      }
      case Type::DICTIONARY: {
        const auto& dict_type = static_cast<const DictionaryType&>(*type);
        ARROW_RETURN_NOT_OK(ReadValidity(out.get()));
        ARROW_RETURN_NOT_OK(ReadBuffer(out.get()));
        // The column itself holds only validity and indices; the values come from the memo. A
        // dictionary nested in another's values is looked up in the same way, so it has to arrive
        // before the outer one.
        const auto id_it = memo_.ids.find(&dict_type);
        if (id_it == memo_.ids.end()) return Status::KeyError("Dictionary type without an id");
        const int64_t dict_id = id_it->second;
        const auto found = memo_.values.find(dict_id);
        if (found == memo_.values.end()) return Status::KeyError("Dictionary with id ", dict_id, " not found");
        // Shares the memo's current values. A later delta or replacement puts another object into
        // the memo, so this array keeps the dictionary it was loaded with.
        out->dictionary = found->second;
        return out;
      }
      default:
        return Status::NotImplemented("Reading arrays of type ", type->ToString(), " is not supported");
    }
  }

 private:
  // In the message the nodes and buffers of the children follow the parent's own, so this must run
  // after the parent has read its buffers.
  Status LoadChildren(const std::shared_ptr<DataType>& type, ArrayData* out, int depth) {
    for (const auto& child : type->fields()) {
      ARROW_ASSIGN_OR_RAISE(auto data, Load(child->type(), depth + 1));
      out->child_data.push_back(std::move(data));
    }
    return Status::OK();
  }

  Status ReadNode(ArrayData* out) {
    const auto* nodes = batch_.nodes();
    if (nodes == nullptr || node_index_ >= nodes->size()) {
      return Status::Invalid("Ran out of field metadata, likely malformed");
    }
    // Vectors of structs need not be 8-byte aligned in a hostile buffer: copy.
    int64_t fields[2];
    // Each node holds the length first and the null count second. The index advances in the same
    // step, so a node is never taken twice.
    std::memcpy(fields, nodes->Data() + static_cast<size_t>(node_index_++) * sizeof(fb::FieldNode), sizeof(fields));
    const int64_t length = fields[0], null_count = fields[1];
    if (length < 0) return Status::Invalid("Negative length in field metadata: ", length);
    if (null_count < 0 || null_count > length) {
      return Status::Invalid("Null count ", null_count, " out of range for length ", length);
    }
    out->length = length;
    out->null_count = null_count;
    // Arrays in a message start at the front of their buffers, so there is no offset to read.
    out->offset = 0;
    return Status::OK();
  }

  Result<std::shared_ptr<Buffer>> NextBuffer() {
    const auto* buffers = batch_.buffers();
    if (buffers == nullptr || buffer_index_ >= buffers->size()) {
      return Status::Invalid("Buffer ", buffer_index_, " did not start on 8-byte aligned offset or was missing");
    }
    int64_t fields[2];
    std::memcpy(fields, buffers->Data() + static_cast<size_t>(buffer_index_++) * sizeof(fb::Buffer), sizeof(fields));
    const int64_t offset = fields[0], length = fields[1];
    if (offset < 0 || length < 0) return Status::Invalid("Negative buffer offset or length in IPC metadata");
    const int64_t body_size = body_ ? body_->size() : 0;
    // Written as a subtraction because offset + length could overflow. In a body of 64 bytes, an
    // offset of 56 leaves 8, so a length of 16 is refused. The first test keeps the difference
    // from going negative.
    if (offset > body_size || length > body_size - offset) {
      return Status::IOError("Buffer ", buffer_index_ - 1, " at offset ", offset, " of length ", length,
                             " exceeds the message body of ", body_size, " bytes");
    }
    // Returns before decompression, because an empty buffer has no 8-byte length prefix, and
    // Decompress would refuse it as too short.
    if (length == 0) return std::make_shared<Buffer>(nullptr, 0);
    std::shared_ptr<Buffer> buffer = SliceBuffer(body_, offset, length);
    if (compressed_) {
      ARROW_ASSIGN_OR_RAISE(buffer, decompressor_->Decompress(buffer, options_.memory_pool));
    }
    // The offset comes from the message and need not be a multiple of 8, while array values are
    // read in place as types of up to 8 bytes and more. Aligned buffers go on sharing the memory
    // of the body.
    if (buffer->address() % 8 != 0) {
      ARROW_ASSIGN_OR_RAISE(auto copy, AllocateBuffer(buffer->size(), options_.memory_pool));
      std::memcpy(copy->mutable_data(), buffer->data(), static_cast<size_t>(buffer->size()));
      buffer = std::move(copy);
    }
    return buffer;
  }

  Status ReadBuffer(ArrayData* out) {
    ARROW_ASSIGN_OR_RAISE(auto buffer, NextBuffer());
    out->buffers.push_back(std::move(buffer));
    return Status::OK();
  }

  // Takes a buffer from the message even when the bitmap is then dropped, so that the reads after
  // it stay in step.
  Status ReadValidity(ArrayData* out) {
    ARROW_ASSIGN_OR_RAISE(auto buffer, NextBuffer());
    // Without nulls the bitmap may be omitted or ignored.
    out->buffers.push_back(out->null_count == 0 || buffer->size() == 0 ? nullptr : std::move(buffer));
    return Status::OK();
  }

  const fb::RecordBatch& batch_;
  std::shared_ptr<Buffer> body_;
  MetadataVersion version_;
  const DictionaryMemo& memo_;
  BodyDecompressor* decompressor_;
  const IpcReadOptions& options_;
  bool compressed_ = false;
  flatbuffers::uoffset_t node_index_ = 0;
  flatbuffers::uoffset_t buffer_index_ = 0;
};

// Reads one stream from front to back. Init must succeed before ReadNext is called, since it
// supplies schema_ and the value types in memo_. Nothing here is locked, and ReadNext changes the
// memo, the decompressor and the counters, so calls must not overlap.
class StreamReaderImpl final : public RecordBatchStreamReader {
 public:
  StreamReaderImpl(std::unique_ptr<MessageReader> reader, const IpcReadOptions& options)
      : reader_(std::move(reader)), options_(options) {
    // options_ is the reader's own copy, so filling in the pool does not touch the caller's
    // options. Loading, decompression and concatenation all take the pool from here.
    if (options_.memory_pool == nullptr) options_.memory_pool = default_memory_pool();
  }

  Status Init() {
    ARROW_ASSIGN_OR_RAISE(auto message, reader_->ReadNextMessage());
    if (!message) return Status::Invalid("Tried reading schema message, was null or length 0");
    ++stats_.num_messages;
    if (message->type() != MessageType::SCHEMA) {
      return Status::IOError("Expected IPC message of type schema but got ", FormatMessageType(message->type()));
    }
    const auto* root = static_cast<const fb::Message*>(message->header_root());
    ARROW_ASSIGN_OR_RAISE(schema_, SchemaFromFlatbuffer(root->header_as_Schema(), &memo_, options_));
    return Status::OK();
  }

  std::shared_ptr<Schema> schema() const override { return schema_; }
  ReadStats stats() const override { return stats_; }

  // Works through dictionary messages until it has a batch. At the end of the stream the result is
  // null with an OK status, and finished_ makes later calls answer the same without reading the
  // stream again. On an error the batch stays null as well.
  Status ReadNext(std::shared_ptr<RecordBatch>* batch) override {
    *batch = nullptr;
    if (finished_) return Status::OK();
    while (true) {
      ARROW_ASSIGN_OR_RAISE(auto message, reader_->ReadNextMessage());
      if (!message) {
        finished_ = true;
        return Status::OK();
      }
      ++stats_.num_messages;
      switch (message->type()) {
        case MessageType::DICTIONARY_BATCH:
          ARROW_RETURN_NOT_OK(ReadDictionary(*message));
          continue;
        case MessageType::RECORD_BATCH: {
          // Entries are never removed from values, so this can fail only until the first full set
          // of dictionaries has arrived. Later batches may use new, extended or unchanged
          // dictionaries.
          if (memo_.values.size() < memo_.value_types.size()) {
            return Status::Invalid("IPC stream did not have the expected number (", memo_.value_types.size(),
                                   ") of dictionaries at the start of the stream");
          }
          ARROW_ASSIGN_OR_RAISE(*batch, ReadRecordBatch(*message));
          ++stats_.num_record_batches;
          return Status::OK();
        }
        case MessageType::SCHEMA: return Status::IOError("Unexpected schema message in the middle of the IPC stream");
        default:
          return Status::IOError("Unexpected IPC message of type ", FormatMessageType(message->type()));
      }
    }
  }

 private:
  // Serves record batches and dictionary batches alike, because a dictionary travels as a record
  // batch with a single column. Each call makes a new loader, whose node and buffer counters start
  // at zero.
  Result<std::vector<std::shared_ptr<ArrayData>>> LoadColumns(const fb::RecordBatch* metadata, const Message& message,
                                                              const FieldVector& fields) {
    if (metadata == nullptr) return Status::IOError("Record batch metadata is missing");
    ArrayLoader loader(*metadata, message.body(), message.metadata_version(), memo_, &decompressor_, options_);
    ARROW_RETURN_NOT_OK(loader.Init());
    std::vector<std::shared_ptr<ArrayData>> columns;
    for (const auto& field : fields) {
      ARROW_ASSIGN_OR_RAISE(auto column, loader.Load(field->type(), 1));
      columns.push_back(std::move(column));
    }
    return columns;
  }

  Result<std::shared_ptr<RecordBatch>> ReadRecordBatch(const Message& message) {
    const auto* root = static_cast<const fb::Message*>(message.header_root());
    const auto* metadata = root->header_as_RecordBatch();
    // LoadColumns refuses null metadata, so metadata->length() may be read only after it has
    // succeeded.
    ARROW_ASSIGN_OR_RAISE(auto columns, LoadColumns(metadata, message, schema_->fields()));
    auto batch = RecordBatch::Make(schema_, metadata->length(), std::move(columns));
    // The loader compares neither column lengths with the batch length nor buffer sizes with array
    // lengths, so the batch has to be validated before it is handed out.
    ARROW_RETURN_NOT_OK(batch->Validate());
    return batch;
  }

  Status ReadDictionary(const Message& message) {
    const auto* root = static_cast<const fb::Message*>(message.header_root());
    const auto* dict_batch = root->header_as_DictionaryBatch();
    if (dict_batch == nullptr) return Status::IOError("Dictionary batch metadata is missing");
    const int64_t id = dict_batch->id();
    // Ids that the schema did not announce are refused, both because their value type is unknown
    // and because ReadNext counts on values holding known ids only.
    const auto type_it = memo_.value_types.find(id);
    if (type_it == memo_.value_types.end()) return Status::KeyError("No dictionary type found for id ", id);
    // The loader works on fields, so the value type is put into a temporary one. Its name appears
    // nowhere in the result.
    const auto value_field = field("dictionary", type_it->second);
    ARROW_ASSIGN_OR_RAISE(auto columns, LoadColumns(dict_batch->data(), message, {value_field}));
    auto values = columns[0];
    // No RecordBatch is built for a dictionary, so its stated length is compared with the one
    // column here.
    if (values->length != dict_batch->data()->length()) {
      return Status::Invalid("Dictionary batch length ", dict_batch->data()->length(), " does not match its values (",
                             values->length, ")");
    }
    ARROW_RETURN_NOT_OK(internal::ValidateArrayData(*values, internal::ValidateOptions{}));
    ++stats_.num_dictionary_batches;
    auto existing = memo_.values.find(id);
    if (dict_batch->isDelta()) {
      if (existing == memo_.values.end()) return Status::Invalid("Delta dictionary batch for id ", id, " without a dictionary");
      // Appends to the old values, so existing indices keep their meaning: with 3 old and 2 new
      // values, indices 0 to 2 stay as they were and 3 and 4 are added. The result is a new array,
      // and batches returned earlier keep the old one.
      ARROW_ASSIGN_OR_RAISE(auto combined, Concatenate({MakeArray(existing->second), MakeArray(values)},
                                                       options_.memory_pool));
      existing->second = combined->data();
      ++stats_.num_dictionary_deltas;
    } else {
      if (existing != memo_.values.end()) ++stats_.num_replaced_dictionaries;
      // A batch that is not a delta sets the values for its id outright, whether it is the first
      // one or a replacement for all earlier values.
      memo_.values[id] = values;
    }
    return Status::OK();
  }

  std::unique_ptr<MessageReader> reader_;
  IpcReadOptions options_;
  std::shared_ptr<Schema> schema_;
  // Lives as long as the reader, because a dictionary may be sent once and then used by many later
  // batches.
  DictionaryMemo memo_;
  BodyDecompressor decompressor_;
  ReadStats stats_;
  bool finished_ = false;
};

}  // namespace

// Init reads the schema message right here, so a reader that is returned already has its schema,
// and a stream that does not start with one fails on opening. The two overloads below wrap their
// stream in a MessageReader and end up here.
Result<std::shared_ptr<RecordBatchStreamReader>> RecordBatchStreamReader::Open(
    std::unique_ptr<MessageReader> message_reader, const IpcReadOptions& options) {
  if (!message_reader) return Status::Invalid("Message reader is null");
  auto reader = std::make_shared<StreamReaderImpl>(std::move(message_reader), options);
  ARROW_RETURN_NOT_OK(reader->Init());
  return std::shared_ptr<RecordBatchStreamReader>(std::move(reader));
}

// Does not take ownership: the stream has to stay alive as long as the returned reader. The
// overload taking a shared pointer keeps a share in it instead.
Result<std::shared_ptr<RecordBatchStreamReader>> RecordBatchStreamReader::Open(io::InputStream* stream,
                                                                               const IpcReadOptions& options) {
  return Open(MessageReader::Open(stream), options);
}

Result<std::shared_ptr<RecordBatchStreamReader>> RecordBatchStreamReader::Open(
    const std::shared_ptr<io::InputStream>& stream, const IpcReadOptions& options) {
  return Open(MessageReader::Open(stream), options);
}

// Decodes the schema of a single message without a stream. The memo is dropped on return, so the
// caller gets the dictionary types but not their ids, and nesting is limited by the default
// options.
Result<std::shared_ptr<Schema>> ReadSchema(const Message& message) {
  if (message.type() != MessageType::SCHEMA) return Status::Invalid("Message is not a schema");
  DictionaryMemo memo;
  const auto* root = static_cast<const fb::Message*>(message.header_root());
  return SchemaFromFlatbuffer(root->header_as_Schema(), &memo, IpcReadOptions::Defaults());
}

}  // namespace ipc
}  // namespace arrow
