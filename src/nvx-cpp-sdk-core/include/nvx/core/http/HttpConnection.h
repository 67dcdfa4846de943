#pragma once

#include <nvx/core/http/HttpRequest.h>
#include <nvx/core/http/HttpResponse.h>

#include <functional>
#include <memory>

namespace Nvx {
namespace Http {

// One request on a connection handed out by AcquireConnection, whose body is sent piece by piece.
class RequestStream {
 public:
  using CompletionCallback = std::function<void(int errorCode)>;
  virtual ~RequestStream() = default;
  // Starts sending the request.
  virtual void Activate() = 0;
  // Sends one piece of the body; the callback reports once the piece was written (0) or not.
  virtual void WriteData(const std::shared_ptr<IOStream>& piece, bool endOfBody,
                         const CompletionCallback& onWriteComplete) = 0;
  virtual std::shared_ptr<HttpResponse> GetResponse() const = 0;
};

// A connection of a client that manages its own connections. Closing it makes every pending
// callback report.
class Connection {
 public:
  virtual ~Connection() = default;
  // An empty pointer when no stream can be made.
  virtual std::shared_ptr<RequestStream> NewRequestStream(const std::shared_ptr<HttpRequest>& request,
                                                          const RequestStream::CompletionCallback& onStreamComplete) = 0;
  virtual void Close() = 0;
};

}  // namespace Http
}  // namespace Nvx
