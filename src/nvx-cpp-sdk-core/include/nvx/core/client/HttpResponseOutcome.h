#pragma once

#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/http/HttpResponse.h>
#include <nvx/core/utils/Outcome.h>

#include <memory>

namespace Nvx {
namespace Client {

// The result of one attempt, and of a whole call, of the request pipeline.
using HttpResponseOutcome = Utils::Outcome<std::shared_ptr<Http::HttpResponse>, NVXError<CoreErrors>>;

}  // namespace Client
}  // namespace Nvx
