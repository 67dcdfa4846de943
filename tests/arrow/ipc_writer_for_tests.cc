/*
 * Encodes schemas, record batches and dictionary batches as Arrow IPC stream messages, working
 * from plain node and buffer descriptions instead of arrays. Each message function fills a
 * flatbuffer builder of its own, records the body size in the message and hands both to Frame,
 * which adds the prefix and padding. Descriptions are not checked against the body, so matching
 * them is up to the caller. A stream is these strings joined in order: the schema first,
 * dictionaries before the batches that need them, and the end marker last.
 */
#include "ipc_writer_for_tests.h"

#include <cstring>

#include "message_generated.h"

namespace ombrel_arrow_test {
namespace fb = org::apache::arrow::flatbuf;
namespace {

// The builder must already be finished, since its final buffer is copied here. The result is a
// four-byte marker, a four-byte metadata length, the padded metadata and then the body as given.
std::string Frame(flatbuffers::FlatBufferBuilder& builder, const std::string& body) {
  std::string metadata(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
  // Rounds up to a multiple of 8, so 41 becomes 48 and 48 stays. With the 8-byte prefix, the body
  // then starts on an 8-byte boundary within the message. The length written below includes this
  // padding but not the body.
  metadata.resize((metadata.size() + 7) / 8 * 8, '\0');
  std::string out("\xff\xff\xff\xff", 4);
  const int32_t length = static_cast<int32_t>(metadata.size());
  out.append(reinterpret_cast<const char*>(&length), 4);
  return out + metadata + body;
}

flatbuffers::Offset<fb::Int> IntType(flatbuffers::FlatBufferBuilder& b, const arrow::DataType& type) {
  return fb::CreateInt(b, type.bit_width(), arrow::is_signed_integer(type.id()));
}

// Dictionary ids are handed out depth first, an outer dictionary before those inside its value
// type. If the first field is a dictionary of lists of dictionaries, the outer gets 0, the inner 1
// and the next dictionary field 2. DictionaryBatchMessage must be called with these ids.
flatbuffers::Offset<fb::Field> FieldOffset(flatbuffers::FlatBufferBuilder& b, const arrow::Field& field,
                                           int64_t* next_dictionary_id) {
  std::shared_ptr<arrow::DataType> type = field.type();
  flatbuffers::Offset<fb::DictionaryEncoding> encoding = 0;
  if (type->id() == arrow::Type::DICTIONARY) {
    const auto& dict = static_cast<const arrow::DictionaryType&>(*type);
    encoding = fb::CreateDictionaryEncoding(b, (*next_dictionary_id)++, IntType(b, *dict.index_type()), dict.ordered());
    // The format stores the value type as the field's type and keeps the index type in the
    // encoding, so the children and the switch below must see the value type.
    type = dict.value_type();
  }
  std::vector<flatbuffers::Offset<fb::Field>> children;
  // Children are written before their parent because a flatbuffer table cannot be started while
  // another is still open.
  for (const auto& child : type->fields()) children.push_back(FieldOffset(b, *child, next_dictionary_id));
  fb::Type type_type = fb::Type::NONE;
  flatbuffers::Offset<void> type_offset = 0;
  switch (type->id()) {
    case arrow::Type::INT8:
    case arrow::Type::INT16:
    case arrow::Type::INT32:
    case arrow::Type::INT64:
    case arrow::Type::UINT8:
    case arrow::Type::UINT32:
      type_type = fb::Type::Int;
      type_offset = IntType(b, *type).Union();
      break;
    case arrow::Type::STRING:
      type_type = fb::Type::Utf8;
      type_offset = fb::CreateUtf8(b).Union();
      break;
    case arrow::Type::LIST:
      type_type = fb::Type::List;
      type_offset = fb::CreateList(b).Union();
      break;
    case arrow::Type::FIXED_SIZE_LIST:
      type_type = fb::Type::FixedSizeList;
      type_offset =
          fb::CreateFixedSizeList(b, static_cast<const arrow::FixedSizeListType&>(*type).list_size()).Union();
      break;
    case arrow::Type::STRUCT:
      type_type = fb::Type::Struct_;
      type_offset = fb::CreateStruct_(b).Union();
      break;
    case arrow::Type::SPARSE_UNION:
    case arrow::Type::DENSE_UNION: {
      const auto& u = static_cast<const arrow::UnionType&>(*type);
      // Arrow keeps type codes as 8-bit integers while the schema stores 32-bit ones, so they are
      // widened by copying.
      std::vector<int32_t> ids(u.type_codes().begin(), u.type_codes().end());
      type_type = fb::Type::Union;
      type_offset = fb::CreateUnion(b, type->id() == arrow::Type::DENSE_UNION ? fb::UnionMode::Dense : fb::UnionMode::Sparse,
                                    b.CreateVector(ids))
                        .Union();
      break;
    }
    case arrow::Type::RUN_END_ENCODED:
      type_type = fb::Type::RunEndEncoded;
      type_offset = fb::CreateRunEndEncoded(b).Union();
      break;
    // Types without a case, such as floats, are written as Null instead of failing, so a new type
    // needs a case here before a schema uses it.
    default:
      type_type = fb::Type::Null;
      type_offset = fb::CreateNull(b).Union();
  }
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fb::KeyValue>>> custom_metadata = 0;
  if (const auto& metadata = field.metadata(); metadata && metadata->size() > 0) {
    std::vector<flatbuffers::Offset<fb::KeyValue>> pairs;
    for (std::size_t i = 0; i < metadata->keys().size(); ++i) {
      pairs.push_back(fb::CreateKeyValue(b, b.CreateString(metadata->keys()[i]), b.CreateString(metadata->values()[i])));
    }
    custom_metadata = b.CreateVector(pairs);
  }
  return fb::CreateField(b, b.CreateString(field.name()), field.nullable(), type_type, type_offset, encoding,
                         b.CreateVector(children), custom_metadata);
}

flatbuffers::Offset<fb::RecordBatch> BatchOffset(flatbuffers::FlatBufferBuilder& b, int64_t length,
                                                 const std::vector<NodeSpec>& nodes,
                                                 const std::vector<BufferSpec>& buffers, int codec) {
  std::vector<fb::FieldNode> fb_nodes;
  for (const auto& n : nodes) fb_nodes.emplace_back(n.length, n.null_count);
  std::vector<fb::Buffer> fb_buffers;
  for (const auto& buffer : buffers) fb_buffers.emplace_back(buffer.offset, buffer.length);
  // A zero offset leaves the compression entry out, which marks the buffers as uncompressed. A
  // negative codec takes that path.
  flatbuffers::Offset<fb::BodyCompression> compression = 0;
  if (codec >= 0) compression = fb::CreateBodyCompression(b, static_cast<fb::CompressionType>(codec));
  return fb::CreateRecordBatch(b, length, b.CreateVectorOfStructs(fb_nodes), b.CreateVectorOfStructs(fb_buffers),
                               compression);
}

}  // namespace

std::string SchemaMessage(const arrow::Schema& schema) {
  flatbuffers::FlatBufferBuilder b;
  // One counter serves the whole schema, so ids stay unique across its fields.
  int64_t next_id = 0;
  std::vector<flatbuffers::Offset<fb::Field>> fields;
  for (const auto& f : schema.fields()) fields.push_back(FieldOffset(b, *f, &next_id));
  auto fb_schema = fb::CreateSchema(b, fb::Endianness::Little, b.CreateVector(fields));
  b.Finish(fb::CreateMessage(b, fb::MetadataVersion::V5, fb::MessageHeader::Schema, fb_schema.Union(), 0));
  return Frame(b, "");
}

// The codec is only recorded in the metadata. The body is appended as it is, so the caller must
// have compressed its buffers already.
std::string RecordBatchMessage(int64_t length, const std::vector<NodeSpec>& nodes,
                               const std::vector<BufferSpec>& buffers, const std::string& body, int codec) {
  flatbuffers::FlatBufferBuilder b;
  auto batch = BatchOffset(b, length, nodes, buffers, codec);
  // A reader finds the next message from this body size, so it has to count any padding inside the
  // body.
  b.Finish(fb::CreateMessage(b, fb::MetadataVersion::V5, fb::MessageHeader::RecordBatch, batch.Union(),
                             static_cast<int64_t>(body.size())));
  return Frame(b, body);
}

std::string DictionaryBatchMessage(int64_t id, bool is_delta, int64_t length, const std::vector<NodeSpec>& nodes,
                                   const std::vector<BufferSpec>& buffers, const std::string& body) {
  flatbuffers::FlatBufferBuilder b;
  auto batch = BatchOffset(b, length, nodes, buffers, -1);
  auto dict = fb::CreateDictionaryBatch(b, id, batch, is_delta);
  b.Finish(fb::CreateMessage(b, fb::MetadataVersion::V5, fb::MessageHeader::DictionaryBatch, dict.Union(),
                             static_cast<int64_t>(body.size())));
  return Frame(b, body);
}

// The explicit size of 8 is needed because the literal contains zero bytes; without it the string
// would end after the marker and lose the zero length that signals the end.
std::string EndOfStream() { return std::string("\xff\xff\xff\xff\x00\x00\x00\x00", 8); }

}  // namespace ombrel_arrow_test
