#pragma once

#include <cstddef>
#include <iostream>
#include <streambuf>
#include <string>

namespace Nvx {
namespace Utils {
namespace Stream {

// A growable in-memory buffer: starts at 100 bytes and doubles when full; everything written can be read back.
class SimpleStreamBuf : public std::streambuf {
 public:
  SimpleStreamBuf();
  explicit SimpleStreamBuf(const std::string& value);
  ~SimpleStreamBuf() override;
  SimpleStreamBuf(const SimpleStreamBuf&) = delete;
  SimpleStreamBuf& operator=(const SimpleStreamBuf&) = delete;

  std::string str() const;
  void str(const std::string& value);
  std::size_t GetCapacity() const { return m_capacity; }

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;
  int_type underflow() override;
  std::streamsize xsputn(const char_type* s, std::streamsize n) override;
  int_type overflow(int_type c = traits_type::eof()) override;

 private:
  bool GrowBuffer();

  char* m_buffer;
  std::size_t m_capacity;
};

// Reading, writing and seeking inside a byte range the caller owns; it never grows.
class PreallocatedStreamBuf : public std::streambuf {
 public:
  PreallocatedStreamBuf(unsigned char* buffer, uint64_t lengthToRead);
  PreallocatedStreamBuf(const PreallocatedStreamBuf&) = delete;
  PreallocatedStreamBuf& operator=(const PreallocatedStreamBuf&) = delete;
  unsigned char* GetBuffer() { return m_range; }

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;

 private:
  unsigned char* m_range;
  uint64_t m_rangeLength;
};

}  // namespace Stream
}  // namespace Utils

class SimpleStringStream : public std::iostream {
 public:
  SimpleStringStream() : std::iostream(&m_streamBuffer) {}
  explicit SimpleStringStream(const std::string& value) : std::iostream(&m_streamBuffer), m_streamBuffer(value) {}
  std::string str() const { return m_streamBuffer.str(); }
  void str(const std::string& value) { m_streamBuffer.str(value); }
  Utils::Stream::SimpleStreamBuf* rdbuf() { return &m_streamBuffer; }

 private:
  Utils::Stream::SimpleStreamBuf m_streamBuffer;
};

class SimpleIStringStream : public std::istream {
 public:
  SimpleIStringStream() : std::istream(&m_streamBuffer) {}
  explicit SimpleIStringStream(const std::string& value) : std::istream(&m_streamBuffer), m_streamBuffer(value) {}
  std::string str() const { return m_streamBuffer.str(); }
  void str(const std::string& value) { m_streamBuffer.str(value); }

 private:
  Utils::Stream::SimpleStreamBuf m_streamBuffer;
};

class SimpleOStringStream : public std::ostream {
 public:
  SimpleOStringStream() : std::ostream(&m_streamBuffer) {}
  explicit SimpleOStringStream(const std::string& value) : std::ostream(&m_streamBuffer), m_streamBuffer(value) {}
  std::string str() const { return m_streamBuffer.str(); }
  void str(const std::string& value) { m_streamBuffer.str(value); }

 private:
  Utils::Stream::SimpleStreamBuf m_streamBuffer;
};

}  // namespace Nvx
