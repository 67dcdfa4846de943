#pragma once
// The user-agent text that names the driver in its HTTP requests.

#include <string>

// The SDK's user agent followed by the driver's token; the "user-agent" of
// identity-provider requests.
std::string BuildDriverUserAgentBase();
