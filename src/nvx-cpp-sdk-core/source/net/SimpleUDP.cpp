/*
 * Wraps one UDP socket for IPv4 or IPv6. The constructors settle the address family first and then
 * create the socket, as later addresses have to be of the same family. A socket built from a host
 * name or address connects to it on the first SendData, and m_connected then steers the other send
 * methods to the connected peer. Calls report failure in the style of the system calls they wrap,
 * with -1 and errno.
 */
#include <nvx/core/net/SimpleUDP.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace Nvx {
namespace Net {

namespace {

constexpr char kTag[] = "SimpleUDP";
// Receive results are returned as int, so a single read must not exceed what an int can hold.
constexpr std::size_t kMaxReceiveSize = static_cast<std::size_t>(INT_MAX);

// Fills an address of the family from numeric text; false when the text is not such an address.
bool BuildAddress(int family, const char* text, unsigned short port, sockaddr_storage& out, socklen_t& length) {
  // Cleared first, so that the fields not set below are zero.
  std::memset(&out, 0, sizeof(out));
  if (text == nullptr) {
    return false;
  }
  // Any family other than AF_INET6 is treated as IPv4.
  if (family == AF_INET6) {
    auto* address = reinterpret_cast<sockaddr_in6*>(&out);
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
    // inet_pton gives 1 only for a valid numeric address of this family; host names are not
    // resolved here.
    return inet_pton(AF_INET6, text, &address->sin6_addr) == 1;
  }
  auto* address = reinterpret_cast<sockaddr_in*>(&out);
  address->sin_family = AF_INET;
  address->sin_port = htons(port);
  length = sizeof(sockaddr_in);
  return inet_pton(AF_INET, text, &address->sin_addr) == 1;
}

void SetBufferSize(int socket, int option, std::size_t size, const char* what) {
  // Zero keeps the system's default buffer size.
  if (size == 0) {
    return;
  }
  // The option takes an int, so larger sizes are capped instead of wrapping to a negative value.
  const int value = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
  if (setsockopt(socket, SOL_SOCKET, option, &value, sizeof(value)) != 0) {
    // Saved at once because the logging below may change errno.
    const int error = errno;
    NVX_LOGSTREAM_WARN(kTag, "Failed to set UDP " << what << " buffer size to " << size << " for socket " << socket
                                                  << " error message: " << std::strerror(error));
  }
}

}  // namespace

SimpleUDP::SimpleUDP(int addressFamily, std::size_t sendBufSize, std::size_t receiveBufSize, bool nonBlocking)
    : m_addressFamily(addressFamily) {
  CreateSocket(addressFamily, sendBufSize, receiveBufSize, nonBlocking);
}

SimpleUDP::SimpleUDP(bool IPV4, std::size_t sendBufSize, std::size_t receiveBufSize, bool nonBlocking)
    : m_addressFamily(IPV4 ? AF_INET : AF_INET6) {
  CreateSocket(m_addressFamily, sendBufSize, receiveBufSize, nonBlocking);
}

// Accepts an IPv4 address, an IPv6 address or a host name, tried in that order, and stores numeric
// text in m_hostIP. Only the last case needs a lookup, which can block the constructor even when
// the socket is to be non-blocking.
SimpleUDP::SimpleUDP(const char* host, unsigned short port, std::size_t sendBufSize, std::size_t receiveBufSize,
                     bool nonBlocking)
    : m_addressFamily(AF_INET), m_port(port) {
  const char* text = host == nullptr ? "" : host;
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, text, &v4) == 1) {
    m_hostIP = text;
  } else if (inet_pton(AF_INET6, text, &v6) == 1) {
    m_addressFamily = AF_INET6;
    m_hostIP = text;
  } else {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    // An empty host is refused before the lookup. On failure m_hostIP is not set here and the
    // socket is still created, with the IPv4 default.
    if (text[0] == '\0' || getaddrinfo(text, nullptr, &hints, &results) != 0 || results == nullptr) {
      NVX_LOGSTREAM_ERROR(kTag, "Can't retrieve a valid ip address based on provided host: " << text);
    } else {
      // INET6_ADDRSTRLEN is large enough for the text of both families.
      char buffer[INET6_ADDRSTRLEN] = {0};
      const void* address = nullptr;
      if (results->ai_family == AF_INET6) {
        address = &reinterpret_cast<const sockaddr_in6*>(results->ai_addr)->sin6_addr;
      } else {
        address = &reinterpret_cast<const sockaddr_in*>(results->ai_addr)->sin_addr;
      }
      // Only the first result is used. Family and text are set together, so that ConnectToHost can
      // later parse the text for the family of the socket.
      if (inet_ntop(results->ai_family, address, buffer, sizeof(buffer)) != nullptr) {
        m_addressFamily = results->ai_family;
        m_hostIP = buffer;
      }
      freeaddrinfo(results);
    }
  }
  CreateSocket(m_addressFamily, sendBufSize, receiveBufSize, nonBlocking);
}

SimpleUDP::~SimpleUDP() {
  // A failed creation leaves a negative descriptor, which must not be closed.
  if (m_socket >= 0) {
    close(m_socket);
  }
}

void SimpleUDP::CreateSocket(int addressFamily, std::size_t sendBufSize, std::size_t receiveBufSize,
                             bool nonBlocking) {
  // SOCK_CLOEXEC keeps the descriptor from leaking into programs started by this process.
  const int sock = socket(addressFamily, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (sock >= 0) {
    if (nonBlocking) {
      // The current flags are read first so that adding O_NONBLOCK does not clear the others.
      const int flags = fcntl(sock, F_GETFL, 0);
      if (flags != -1) {
        fcntl(sock, F_SETFL, flags | O_NONBLOCK);
      }
    }
    SetBufferSize(sock, SO_SNDBUF, sendBufSize, "send");
    SetBufferSize(sock, SO_RCVBUF, receiveBufSize, "receive");
  }
  SetUnderlyingSocket(sock);
}

const char* SimpleUDP::LoopbackAddress() const { return m_addressFamily == AF_INET6 ? "::1" : "127.0.0.1"; }

int SimpleUDP::Connect(const sockaddr* address, std::size_t addressLength) {
  const int result = connect(m_socket, address, static_cast<socklen_t>(addressLength));
  m_connected = result == 0;
  return result;
}

int SimpleUDP::ConnectToHost(const char* hostIP, unsigned short port) const {
  sockaddr_storage address;
  socklen_t length = 0;
  if (!BuildAddress(m_addressFamily, hostIP, port, address, length)) {
    // Not an address of this family: connecting to the all-zero address would reach this host.
    m_connected = false;
    // connect is not reached, so errno is set here for callers that look at it after -1.
    errno = EINVAL;
    return -1;
  }
  const int result = connect(m_socket, reinterpret_cast<const sockaddr*>(&address), length);
  m_connected = result == 0;
  return result;
}

int SimpleUDP::ConnectToLoopback(unsigned short port) const { return ConnectToHost(LoopbackAddress(), port); }

int SimpleUDP::Bind(const sockaddr* address, std::size_t addressLength) const {
  return bind(m_socket, address, static_cast<socklen_t>(addressLength));
}

int SimpleUDP::BindToLoopback(unsigned short port) const {
  sockaddr_storage address;
  socklen_t length = 0;
  // The result needs no check: the loopback text is chosen to match the same family.
  BuildAddress(m_addressFamily, LoopbackAddress(), port, address, length);
  return bind(m_socket, reinterpret_cast<const sockaddr*>(&address), length);
}

// Connects to the stored host and port if no connection is up. A failed attempt leaves m_connected
// false, so the next call tries again. Returns the number of bytes sent or -1.
int SimpleUDP::SendData(const uint8_t* data, std::size_t dataLen) const {
  if (!m_connected) {
    ConnectToHost(m_hostIP.c_str(), m_port);
    if (!m_connected) {
      // Without a destination there is nothing to send to.
      if (errno == 0) errno = EINVAL;
      return -1;
    }
  }
  return static_cast<int>(send(m_socket, data, dataLen, 0));
}

int SimpleUDP::SendDataTo(const sockaddr* address, std::size_t addressLength, const uint8_t* data,
                          std::size_t dataLen) const {
  // Once connected, the given address is ignored and the data goes to the connected peer.
  if (m_connected) {
    return static_cast<int>(send(m_socket, data, dataLen, 0));
  }
  return static_cast<int>(sendto(m_socket, data, dataLen, 0, address, static_cast<socklen_t>(addressLength)));
}

int SimpleUDP::SendDataToLoopback(const uint8_t* data, std::size_t dataLen, unsigned short port) const {
  // The port is likewise used only while the socket is not connected.
  if (m_connected) {
    return static_cast<int>(send(m_socket, data, dataLen, 0));
  }
  sockaddr_storage address;
  socklen_t length = 0;
  BuildAddress(m_addressFamily, LoopbackAddress(), port, address, length);
  return static_cast<int>(sendto(m_socket, data, dataLen, 0, reinterpret_cast<const sockaddr*>(&address), length));
}

// Reads one datagram; bytes that do not fit into the buffer are lost. A non-blocking socket with
// nothing waiting returns -1.
int SimpleUDP::ReceiveData(uint8_t* buffer, std::size_t bufferLen) const {
  return static_cast<int>(recv(m_socket, buffer, std::min(bufferLen, kMaxReceiveSize), 0));
}

int SimpleUDP::ReceiveDataFrom(sockaddr* address, std::size_t* addressLength, uint8_t* buffer,
                               std::size_t bufferLen) const {
  // addressLength works both ways: on entry the room available at address, afterwards the length
  // reported by recvfrom. When it is null, no length is passed on.
  socklen_t length = addressLength == nullptr ? 0 : static_cast<socklen_t>(*addressLength);
  const int result = static_cast<int>(
      recvfrom(m_socket, buffer, std::min(bufferLen, kMaxReceiveSize), 0, address, addressLength ? &length : nullptr));
  if (addressLength != nullptr) {
    *addressLength = length;
  }
  return result;
}

}  // namespace Net
}  // namespace Nvx
