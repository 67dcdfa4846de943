/*
 * Turns one Arrow IPC stream into a storage schema and then re-typed record batches, handed out as
 * DecodeResult values. DecodeSchema must succeed before DecodeNextBatch, because it opens the
 * reader, rebuilds each field without extension types and keeps the schema that later batches are
 * given. Batches keep their buffers; just the type pointers in their array data are swapped. A
 * failure on either path goes through LatchIpcError, which records offset, message index and
 * SQLSTATE once, drops the reader and makes each later decode return the same error. The end of
 * the stream is remembered too, so asking again after it is harmless.
 */
#include "result_set_fetcher/arrow_ipc/arrow_ipc_consumer.h"

#include <arrow/extension_type.h>
#include <arrow/ipc/message.h>

#include "logger.h"
#include "result_set_fetcher/arrow_ipc/result_byte_stream.h"
#include "sql_exception.h"

namespace ombrel::arrow_ipc {

namespace {

// The two metadata keys under which Arrow IPC itself records an extension type, so a field
// unwrapped here looks like one that arrived as plain storage with the extension noted beside it.
constexpr const char* kExtensionNameKey = "ARROW:extension:name";
constexpr const char* kExtensionMetadataKey = "ARROW:extension:metadata";

// Passes messages through, but refuses a stream that stops exactly between two
// messages: only the end-of-stream marker ends a result.
class MarkerCheckedMessageReader : public arrow::ipc::MessageReader {
 public:
  // The inner reader gets a raw pointer to the input, so input_ must stay declared before inner_:
  // it is then initialized first and destroyed last.
  explicit MarkerCheckedMessageReader(std::shared_ptr<arrow::io::InputStream> input)
      : input_(std::move(input)), inner_(arrow::ipc::MessageReader::Open(input_.get())) {}

  arrow::Result<std::unique_ptr<arrow::ipc::Message>> ReadNextMessage() override {
    // The inner reader returns a null message both for the end marker and for input that simply
    // stops. The position tells them apart: 4096 before and after means nothing was read and
    // becomes an IOError, while a marker of 8 bytes moves it to 4104 and passes as a normal end.
    ARROW_ASSIGN_OR_RAISE(const int64_t before, input_->Tell());
    ARROW_ASSIGN_OR_RAISE(auto message, inner_->ReadNextMessage());
    ARROW_ASSIGN_OR_RAISE(const int64_t after, input_->Tell());
    if (message == nullptr && after == before) {
      return arrow::Status::IOError(
          "stream ended at a message boundary without the Arrow IPC end-of-stream marker; the result may be "
          "incomplete");
    }
    return message;
  }

 private:
  std::shared_ptr<arrow::io::InputStream> input_;
  std::unique_ptr<arrow::ipc::MessageReader> inner_;
};

bool IsOpaque(const arrow::Field& field) {
  const auto& metadata = field.metadata();
  if (!metadata) return false;
  const int i = metadata->FindKey(kExtensionNameKey);
  return i >= 0 && metadata->value(i) == "arrow.opaque";
}

// Rebuilds a field bottom-up: the extension layer is peeled off, the children are rebuilt by
// recursion, then the parent type is made again around them. The path serves messages and
// extension lookup; a child "b" of column "a" is "a.b". Leaves that resolve to a lossless
// extension are entered in the map on the way.
std::shared_ptr<arrow::Field> StorageField(const std::shared_ptr<arrow::Field>& field, const std::string& path,
                                           accessors::LosslessExtensionMap& lossless) {
  std::shared_ptr<arrow::DataType> type = field->type();
  std::shared_ptr<const arrow::KeyValueMetadata> extension_metadata;
  if (type->id() == arrow::Type::EXTENSION) {
    const auto& extension = static_cast<const arrow::ExtensionType&>(*type);
    // Name and serialized parameters are captured before type is replaced by the storage type,
    // which no longer carries them.
    extension_metadata = std::make_shared<arrow::KeyValueMetadata>(
        std::vector<std::string>{kExtensionNameKey, kExtensionMetadataKey},
        std::vector<std::string>{extension.extension_name(), extension.Serialize()});
    type = extension.storage_type();
  }
  arrow::FieldVector children;
  for (int i = 0; i < type->num_fields(); ++i) {
    const auto& child = type->field(i);
    children.push_back(StorageField(child, path.empty() ? child->name() : path + "." + child->name(), lossless));
  }
  std::shared_ptr<arrow::DataType> rebuilt;
  std::shared_ptr<arrow::Field> base = field;
  switch (type->id()) {
    case arrow::Type::LIST:
      rebuilt = arrow::list(children.at(0));
      break;
    case arrow::Type::LARGE_LIST:
      rebuilt = arrow::large_list(children.at(0));
      break;
    case arrow::Type::FIXED_SIZE_LIST:
      rebuilt = arrow::fixed_size_list(children.at(0), static_cast<const arrow::FixedSizeListType&>(*type).list_size());
      break;
    case arrow::Type::STRUCT:
      rebuilt = arrow::struct_(children);
      break;
    case arrow::Type::SPARSE_UNION:
    case arrow::Type::DENSE_UNION: {
      const auto& unions = static_cast<const arrow::UnionType&>(*type);
      rebuilt = unions.mode() == arrow::UnionMode::SPARSE ? arrow::sparse_union(children, unions.type_codes())
                                                          : arrow::dense_union(children, unions.type_codes());
      break;
    }
    case arrow::Type::MAP:
      // An Arrow map has a single child, the struct of key and value entries, so children.at(0) is
      // that whole rebuilt struct and not the key.
      rebuilt = std::make_shared<arrow::MapType>(children.at(0), static_cast<const arrow::MapType&>(*type).keys_sorted());
      break;
    case arrow::Type::DICTIONARY: {
      const auto& dictionary = static_cast<const arrow::DictionaryType&>(*type);
      // A dictionary type exposes its value type outside the child fields, so the loop above never
      // reaches it. The recursion runs on a field of the value type under the same path, and its
      // result becomes the base, so metadata gained from an extension on the values stays on the
      // column's field.
      base = StorageField(field->WithType(dictionary.value_type()), path, lossless);
      rebuilt = arrow::dictionary(dictionary.index_type(), base->type(), dictionary.ordered());
      break;
    }
    default:
      break;
  }
  if (rebuilt) {
    auto out = base->WithType(rebuilt);
    return extension_metadata ? out->WithMergedMetadata(extension_metadata) : out;
  }
  // A leaf.
  std::shared_ptr<arrow::Field> leaf = extension_metadata ? field->WithMergedMetadata(extension_metadata) : field;
  // The metadata merge creates a new metadata object while WithType keeps the existing one, so the
  // address used as the map key below must be taken after the merge.
  leaf = leaf->WithType(type);
  const accessors::LosslessExtension extension = accessors::ResolveLosslessExtension(*type, leaf.get(), path);
  if (extension != accessors::LosslessExtension::None && leaf->metadata()) {
    lossless[leaf->metadata().get()] = extension;
  } else if (IsOpaque(*leaf) &&
             accessors::ResolveLogicalBinaryType(*type, leaf.get()) == accessors::LogicalBinaryType::None) {
    OMBREL_LOG_WARN("Arrow field '" + path + "' carries arrow.opaque metadata the driver does not recognize; serving "
                    "its storage type " + type->ToString() + ".");
  }
  return leaf;
}

// Copy is shallow: the buffers are shared and just the ArrayData nodes are new, so the decoded
// batch keeps its own types. The given type must have the same physical layout as the data, which
// holds for an extension and its storage type.
std::shared_ptr<arrow::ArrayData> StorageData(const std::shared_ptr<arrow::ArrayData>& data,
                                              const std::shared_ptr<arrow::DataType>& type) {
  auto out = data->Copy();
  out->type = type;
  if (data->dictionary && type->id() == arrow::Type::DICTIONARY) {
    out->dictionary = StorageData(data->dictionary, static_cast<const arrow::DictionaryType&>(*type).value_type());
  }
  for (std::size_t i = 0; i < data->child_data.size() && static_cast<int>(i) < type->num_fields(); ++i) {
    out->child_data[i] = StorageData(data->child_data[i], type->field(static_cast<int>(i))->type());
  }
  return out;
}

}  // namespace

ArrowIpcConsumer::ArrowIpcConsumer(std::shared_ptr<arrow::io::InputStream> input) : input_(std::move(input)) {}

// A failed Tell leaves the last known offset in place, so error messages still name a usable
// position.
void ArrowIpcConsumer::UpdateBytesRead() {
  if (!input_) return;
  const auto position = input_->Tell();
  if (position.ok()) bytes_read_ = *position;
}

// Order decides the state: out of memory first, then a state carried in the message, then the
// guess by probing. "[SQLSTATE: 08S01] reset" has an 11-character prefix, and the next five
// characters give "08S01".
std::string ArrowIpcConsumer::ClassifyLatchedError(const arrow::Status& status) {
  static constexpr std::string_view kPrefix = "[SQLSTATE: ";
  const std::string& message = status.message();
  if (status.IsOutOfMemory()) return "HY001";
  if (message.compare(0, kPrefix.size(), kPrefix) == 0) return message.substr(kPrefix.size(), 5);
  if (!storage_schema_) return std::string(ombrel::stream::kSqlstateGeneralError);
  // Data still there means the bytes themselves were bad; none means the
  // stream was cut or broke.
  std::uint8_t probe = 0;
  // The probe consumes a byte, which is acceptable because the caller discards the reader right
  // afterwards.
  const auto got = input_ ? input_->Read(1, &probe) : arrow::Result<int64_t>(arrow::Status::Invalid("no input"));
  if (!got.ok() || *got == 0) return std::string(ombrel::stream::kSqlstateCommunicationLinkFailure);
  return std::string(ombrel::stream::kSqlstateGeneralError);
}

// The first failure wins; later ones return at once. The offset is taken before classification,
// since the probe there may move the input by one byte.
void ArrowIpcConsumer::LatchIpcError(const arrow::Status& status) {
  if (latched_) return;
  UpdateBytesRead();
  latched_message_ = "Arrow IPC decode failed at byte offset " + std::to_string(bytes_read_) + ", message index " +
                     std::to_string(message_index_) + ": " + status.message();
  latched_sqlstate_ = ClassifyLatchedError(status);
  latched_ = true;
  reader_.reset();
}

DecodeResult ArrowIpcConsumer::LatchedErrorResult() const {
  DecodeResult result;
  result.kind = DecodeResult::Kind::kError;
  result.message = latched_message_;
  result.sqlstate = latched_sqlstate_;
  return result;
}

// A null return means the error is already latched, so the caller just returns it. An SqlException
// from resolving a field's extension is turned into a latched error here and does not escape.
std::shared_ptr<arrow::Schema> ArrowIpcConsumer::StorageSchema(const arrow::Schema& schema) {
  arrow::FieldVector fields;
  for (int i = 0; i < schema.num_fields(); ++i) {
    const auto& field = schema.field(i);
    if (!field || !field->type()) {
      LatchIpcError(arrow::Status::Invalid("schema field at index " + std::to_string(i) + " is null"));
      return nullptr;
    }
    try {
      fields.push_back(StorageField(field, field->name(), lossless_extensions_));
    } catch (const SqlException& e) {
      LatchIpcError(arrow::Status::Invalid(e.what()));
      return nullptr;
    }
  }
  return arrow::schema(std::move(fields), schema.metadata());
}

void ArrowIpcConsumer::CloseInput() {
  if (input_ && !input_->closed()) (void)input_->Close();
}

DecodeResult ArrowIpcConsumer::DecodeSchema() {
  if (latched_) return LatchedErrorResult();
  DecodeResult result;
  // A repeated call returns the stored schema without touching the stream.
  if (storage_schema_) {
    result.kind = DecodeResult::Kind::kSchema;
    result.schema = storage_schema_;
    return result;
  }
  if (!input_) {
    LatchIpcError(arrow::Status::Invalid("no input stream"));
    return LatchedErrorResult();
  }
  auto opened = arrow::ipc::RecordBatchStreamReader::Open(std::make_unique<MarkerCheckedMessageReader>(input_),
                                                          arrow::ipc::IpcReadOptions::Defaults());
  if (!opened.ok()) {
    LatchIpcError(opened.status());
    return LatchedErrorResult();
  }
  reader_ = *opened;
  const auto schema = reader_->schema();
  if (!schema) {
    LatchIpcError(arrow::Status::Invalid("schema message is null"));
    return LatchedErrorResult();
  }
  UpdateBytesRead();
  auto storage = StorageSchema(*schema);
  if (!storage) return LatchedErrorResult();
  // Set last, so a failure while opening or converting the schema is classified with no storage
  // schema present, which skips the probe.
  storage_schema_ = std::move(storage);
  result.kind = DecodeResult::Kind::kSchema;
  result.schema = storage_schema_;
  return result;
}

DecodeResult ArrowIpcConsumer::DecodeNextBatch() {
  if (latched_) return LatchedErrorResult();
  DecodeResult result;
  if (end_of_stream_) {
    result.kind = DecodeResult::Kind::kEndOfStream;
    return result;
  }
  if (!reader_) {
    LatchIpcError(arrow::Status::Invalid("DecodeNextBatch called before DecodeSchema"));
    return LatchedErrorResult();
  }
  // Counted before the read, so a bad schema reports index 0 and a failing first batch index 1.
  // Dictionary messages consumed inside ReadNext do not raise it.
  ++message_index_;
  std::shared_ptr<arrow::RecordBatch> batch;
  const arrow::Status status = reader_->ReadNext(&batch);
  if (!status.ok()) {
    LatchIpcError(status);
    return LatchedErrorResult();
  }
  UpdateBytesRead();
  // Success without a batch means the end marker was read, because MarkerCheckedMessageReader
  // turns a bare stop into an error.
  if (!batch) {
    end_of_stream_ = true;
    result.kind = DecodeResult::Kind::kEndOfStream;
    return result;
  }
  std::vector<std::shared_ptr<arrow::ArrayData>> columns;
  columns.reserve(static_cast<std::size_t>(batch->num_columns()));
  for (int i = 0; i < batch->num_columns(); ++i) {
    // A column beyond the schema keeps its own type, which avoids indexing past the schema's
    // fields.
    const auto& type = i < storage_schema_->num_fields() ? storage_schema_->field(i)->type() : batch->column_data(i)->type;
    columns.push_back(StorageData(batch->column_data(i), type));
  }
  result.kind = DecodeResult::Kind::kBatch;
  result.batch = arrow::RecordBatch::Make(storage_schema_, batch->num_rows(), std::move(columns));
  return result;
}

}  // namespace ombrel::arrow_ipc
