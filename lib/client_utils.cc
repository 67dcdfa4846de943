#include "client_utils.h"

#include <nvx/core/client/UserAgent.h>

std::string BuildDriverUserAgentBase() {
  return Nvx::Client::ComputeUserAgentString() + " lib/NorvexOmbrelODBC#4.0.0.0";
}
