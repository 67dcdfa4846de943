#pragma once
// What a real connect builds: the credentials provider with the query-service
// client, the query, result and catalog services over them, and the hold on the
// service SDK. They are the defaults of the connection seams.

#include <memory>

#include "client/connection_seams.h"

namespace ombrel::client {

ConnectionClients BuildNvxConnectionClients(ConnectionSettings& settings);
std::unique_ptr<ConnectionServices> BuildNvxConnectionServices(IOmbrelApiClient* ombrel_client,
                                                               IDrevoApiClient* drevo_client,
                                                               ConnectionSettings& settings);
// One reference on the process SDK manager, given back when the hold goes.
SdkHold AcquireGlobalSdk();

}  // namespace ombrel::client
