#pragma once

#include <nvx/core/client/NVXErrorMarshaller.h>

#include <string>

namespace Nvx {
namespace Zib {

// The object store's own error kinds, numbered after the core kinds.
enum class ZibErrors : int {
  NO_SUCH_BUCKET = 141,
  NO_SUCH_KEY = 142,
};

// The domain the object store's hosts end in, after the bucket and region labels.
extern const char ZIB_SERVICE_DOMAIN_SUFFIX[];

// The store's error of an exception name: its own kinds, else the core table's.
Client::NVXError<Client::CoreErrors> GetZibErrorForName(const char* exceptionName);

}  // namespace Zib

namespace Client {

// The XML marshaller that also reads an error the store sends inside a 200 reply, and finds the
// region and the endpoint a failure points at.
class ZibErrorMarshaller : public XmlErrorMarshaller {
 public:
  using XmlErrorMarshaller::Marshall;
  NVXError<CoreErrors> Marshall(const Http::HttpResponse& response) const override;
  NVXError<CoreErrors> FindErrorByName(const char* exceptionName) const override;
  std::string ExtractRegion(const NVXError<CoreErrors>& error) const override;
  std::string ExtractEndpoint(const NVXError<CoreErrors>& error) const override;
};

}  // namespace Client
}  // namespace Nvx
