#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct sockaddr;

namespace Nvx {
namespace Net {

// A UDP socket over the operating system's sockets. Every operation returns what the system call
// returned (0 or a byte count, or -1 with errno set); nothing is logged on send or receive failures.
// Buffer sizes of 0 keep the system defaults. Not synchronised: one object, one owner.
class SimpleUDP {
 public:
  SimpleUDP(int addressFamily, std::size_t sendBufSize = 0, std::size_t receiveBufSize = 0, bool nonBlocking = true);
  // true for IPv4, false for IPv6.
  SimpleUDP(bool IPV4 = true, std::size_t sendBufSize = 0, std::size_t receiveBufSize = 0, bool nonBlocking = true);
  // The destination by address literal or host name; a name is resolved once, here. A host that
  // cannot be resolved leaves no destination: later sends fail with EINVAL and send nothing.
  SimpleUDP(const char* host, unsigned short port, std::size_t sendBufSize = 0, std::size_t receiveBufSize = 0,
            bool nonBlocking = true);
  ~SimpleUDP();
  SimpleUDP(const SimpleUDP&) = delete;
  SimpleUDP& operator=(const SimpleUDP&) = delete;

  int Connect(const sockaddr* address, std::size_t addressLength);
  // The address must be a numeric address of this socket's family; any other text gives -1 (EINVAL)
  // without connecting.
  int ConnectToHost(const char* hostIP, unsigned short port) const;
  int ConnectToLoopback(unsigned short port) const;
  int Bind(const sockaddr* address, std::size_t addressLength) const;
  int BindToLoopback(unsigned short port) const;
  // Connects to the destination first when not connected yet.
  int SendData(const uint8_t* data, std::size_t dataLen) const;
  int SendDataTo(const sockaddr* address, std::size_t addressLength, const uint8_t* data, std::size_t dataLen) const;
  int SendDataToLoopback(const uint8_t* data, std::size_t dataLen, unsigned short port) const;
  int ReceiveData(uint8_t* buffer, std::size_t bufferLen) const;
  int ReceiveDataFrom(sockaddr* address, std::size_t* addressLength, uint8_t* buffer, std::size_t bufferLen) const;

  int GetAddressFamily() const { return m_addressFamily; }
  bool IsConnected() const { return m_connected; }
  int GetUnderlyingSocket() const { return m_socket; }
  unsigned short GetPort() const { return m_port; }
  const std::string& GetHostIP() const { return m_hostIP; }

 private:
  void CreateSocket(int addressFamily, std::size_t sendBufSize, std::size_t receiveBufSize, bool nonBlocking);
  void SetUnderlyingSocket(int socket) { m_socket = socket; }
  const char* LoopbackAddress() const;

  int m_addressFamily;
  mutable bool m_connected = false;
  int m_socket = -1;
  unsigned short m_port = 0;
  std::string m_hostIP;
};

}  // namespace Net
}  // namespace Nvx
