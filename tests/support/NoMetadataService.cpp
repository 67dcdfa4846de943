// Linked into every test executable: before any test runs, the instance-metadata endpoint is
// pointed at a refusing port on 127.0.0.1 and the metadata service is switched off, so no test ever
// reaches the link-local service of the machine it runs on (nor waits for it). Child processes
// inherit both variables; the port stays bound while this process lives.

#include "NoMetadataService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace OmbrelTest {
namespace {

std::string BindRefusingPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fputs("tests: cannot bind a port on 127.0.0.1 for the instance-metadata endpoint\n", stderr);
    std::abort();
  }
  // Bound and never listening: connections are refused. The descriptor is kept until exit.
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

struct Setup {
  Setup() : endpoint(BindRefusingPort()) {
    setenv("NVX_CX9_METADATA_SERVICE_ENDPOINT", endpoint.c_str(), 1);
    setenv("NVX_CX9_METADATA_DISABLED", "true", 1);
  }
  std::string endpoint;
};

const Setup& TheSetup() {
  static const Setup setup;
  return setup;
}

// Runs while the executable loads, before main.
const Setup& kLoaded = TheSetup();

}  // namespace

const std::string& RefusingMetadataEndpoint() { return TheSetup().endpoint; }

}  // namespace OmbrelTest
