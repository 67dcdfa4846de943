#include "client/connection_seams.h"

#include <sql.h>

#include <mutex>
#include <utility>

#include "logger.h"
#include "nvx_connection_clients.h"
#include "sql_exception.h"

namespace ombrel::client {
namespace {

std::mutex& SeamMutex() {
  static std::mutex mutex;
  return mutex;
}

// The driver's own clients, services and SDK hold until others are installed.
ClientsFactory& InstalledClients() {
  static ClientsFactory factory = BuildNvxConnectionClients;
  return factory;
}

ServicesFactory& InstalledServices() {
  static ServicesFactory factory = BuildNvxConnectionServices;
  return factory;
}

SdkLifetime& InstalledSdk() {
  static SdkLifetime lifetime = AcquireGlobalSdk;
  return lifetime;
}

template <typename T>
T Current(T& slot) {
  std::lock_guard<std::mutex> lock(SeamMutex());
  return slot;
}

template <typename T>
T Swap(T& slot, T value) {
  std::lock_guard<std::mutex> lock(SeamMutex());
  std::swap(slot, value);
  return value;
}

}  // namespace

ConnectionClients CreateNvxConnectionClients(ConnectionSettings& settings) {
  ClientsFactory factory = Current(InstalledClients());
  if (!factory) {
    OMBREL_THROW(
        "Credentials providers and service clients are not available in this driver build; the connection cannot "
        "sign in.",
        "HY000", SQL_ERROR);
  }
  return factory(settings);
}

ClientsFactory InstallClientsFactory(ClientsFactory factory) { return Swap(InstalledClients(), std::move(factory)); }

std::unique_ptr<ConnectionServices> CreateConnectionServices(IOmbrelApiClient* ombrel_client,
                                                             IDrevoApiClient* drevo_client,
                                                             ConnectionSettings& settings) {
  ServicesFactory factory = Current(InstalledServices());
  if (!factory) {
    OMBREL_THROW(
        "Query, result and catalog services are not available in this driver build; the connection cannot run "
        "queries.",
        "HY000", SQL_ERROR);
  }
  return factory(ombrel_client, drevo_client, settings);
}

ServicesFactory InstallServicesFactory(ServicesFactory factory) {
  return Swap(InstalledServices(), std::move(factory));
}

SdkHold AcquireSdk() {
  SdkLifetime lifetime = Current(InstalledSdk());
  return lifetime ? lifetime() : SdkHold();
}

SdkLifetime InstallSdkLifetime(SdkLifetime lifetime) { return Swap(InstalledSdk(), std::move(lifetime)); }

}  // namespace ombrel::client

NvxSdkInitializer::NvxSdkInitializer() {
  try {
    hold_ = ombrel::client::AcquireSdk();
    OMBREL_LOG_DEBUG("NvxSdkInitializer constructor completed successfully");
  } catch (const std::exception& e) {
    OMBREL_LOG_ERROR("NvxSdkInitializer constructor failed:", e.what());
    throw;
  }
}
