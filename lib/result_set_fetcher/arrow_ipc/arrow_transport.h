#pragma once
// The opener of the Arrow IPC result transport: opens the resumable result
// stream, refuses any content type but the Arrow IPC stream's, and hands the
// stream to the Arrow result set.

#include <memory>
#include <string_view>

struct QueryContext;
class Statement;
class IResultService;
class ResultSetFetcherBase;

namespace ombrel::arrow_ipc {

std::unique_ptr<ResultSetFetcherBase> OpenArrowResultTransport(QueryContext& context, Statement& statement,
                                                               IResultService& service);

// Throws HY000 unless the media type (before any ";", blanks trimmed, any
// case) is the Arrow IPC stream's.
void EnsureArrowStreamContentType(std::string_view content_type);

}  // namespace ombrel::arrow_ipc
