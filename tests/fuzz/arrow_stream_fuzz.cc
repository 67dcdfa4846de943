// libFuzzer target: any byte string given to the stream reader must end in
// batches or an error Status, never a crash or an out-of-bounds read. Every
// batch read is walked through the reader's own accessors and small values are
// rendered as text.
//
// The walk has a fixed budget of cells per input: null-typed and zero-width
// children let a few hundred bytes claim billions of rows, and rendering all
// of them would measure the renderer's patience, not the reader's safety.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/reader.h>

namespace {

constexpr int64_t kCellBudget = 1 << 16;  // cells visited per input, at every depth together
constexpr int64_t kRenderLimit = 4096;    // a value is rendered only if it holds no more cells
constexpr int kMaxDepth = 64;

void WalkArray(const arrow::Array& array, int64_t& budget, int depth);

// Visits the cells inside one value, each costing one unit of the budget.
void WalkScalar(const arrow::Scalar& scalar, int64_t& budget, int depth) {
  if (depth > kMaxDepth || budget <= 0) return;
  --budget;
  if (!scalar.is_valid) return;
  switch (scalar.type->id()) {
    case arrow::Type::LIST:
    case arrow::Type::LARGE_LIST:
    case arrow::Type::FIXED_SIZE_LIST:
    case arrow::Type::MAP: {
      const auto& list = static_cast<const arrow::BaseListScalar&>(scalar);
      if (list.value) WalkArray(*list.value, budget, depth + 1);
      break;
    }
    case arrow::Type::STRUCT:
      for (const auto& member : static_cast<const arrow::StructScalar&>(scalar).value) {
        if (member) WalkScalar(*member, budget, depth + 1);
      }
      break;
    case arrow::Type::SPARSE_UNION:
      for (const auto& member : static_cast<const arrow::SparseUnionScalar&>(scalar).value) {
        if (member) WalkScalar(*member, budget, depth + 1);
      }
      break;
    case arrow::Type::DENSE_UNION: {
      const auto& value = static_cast<const arrow::DenseUnionScalar&>(scalar).value;
      if (value) WalkScalar(*value, budget, depth + 1);
      break;
    }
    case arrow::Type::EXTENSION: {
      const auto& storage = static_cast<const arrow::ExtensionScalar&>(scalar).value;
      if (storage) WalkScalar(*storage, budget, depth + 1);
      break;
    }
    default:
      break;
  }
}

void WalkArray(const arrow::Array& array, int64_t& budget, int depth) {
  if (depth > kMaxDepth) return;
  const auto* dictionary =
      array.type_id() == arrow::Type::DICTIONARY ? static_cast<const arrow::DictionaryArray*>(&array) : nullptr;
  for (int64_t row = 0; row < array.length() && budget > 0; ++row) {
    const bool valid = array.IsValid(row);
    auto scalar = array.GetScalar(row);
    if (!scalar.ok()) continue;
    const int64_t before = budget;
    WalkScalar(**scalar, budget, depth);
    if (dictionary != nullptr && valid && dictionary->dictionary()) {
      // A dictionary cell stands for a whole dictionary value, which may be large.
      const int64_t index = dictionary->GetValueIndex(row);
      if (index >= 0 && index < dictionary->dictionary()->length()) {
        auto value = dictionary->dictionary()->GetScalar(index);
        if (value.ok()) WalkScalar(**value, budget, depth + 1);
      }
    }
    // Render only values whose walk stayed small: the text is as long as the walk.
    if (budget > 0 && before - budget <= kRenderLimit) (void)(*scalar)->ToString();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto buffer = std::make_shared<arrow::Buffer>(data, static_cast<int64_t>(size));
  auto input = std::make_shared<arrow::io::BufferReader>(buffer);
  auto reader = arrow::ipc::RecordBatchStreamReader::Open(input);
  if (!reader.ok()) return 0;
  int64_t budget = kCellBudget;
  for (int i = 0; i < 64; ++i) {
    std::shared_ptr<arrow::RecordBatch> batch;
    if (!(*reader)->ReadNext(&batch).ok() || !batch) break;
    for (int c = 0; c < batch->num_columns(); ++c) WalkArray(*batch->column(c), budget, 0);
  }
  return 0;
}
