#pragma once
// The text of one GetQueryResults page, and the response stream that receives
// a page's body straight into it.

#include <cstddef>
#include <iostream>
#include <streambuf>
#include <string_view>

namespace Nvx::Ombrel::Model {

// The bytes of a page's body. A page can be hundreds of megabytes, and it
// arrives in pieces of a few kilobytes: a block that doubled by copying would
// hold the page twice at its last step. Large blocks are mapped on their own
// and grow by remapping their pages, so the text is only ever held once; the
// storage is kept for the next page.
class PageText {
 public:
  PageText() = default;
  PageText(const PageText& other);
  PageText(PageText&& other) noexcept;
  PageText& operator=(const PageText& other);
  PageText& operator=(PageText&& other) noexcept;
  ~PageText();

  PageText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  void assign(std::string_view text);
  // Adds bytes at the end; std::bad_alloc, the text unchanged, when there is
  // no room for them.
  void append(const char* bytes, std::size_t count);
  PageText& operator+=(std::string_view text) {
    append(text.data(), text.size());
    return *this;
  }
  // Keeps the storage.
  void clear() noexcept { size_ = 0; }

  char* data() noexcept { return data_; }
  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t capacity() const noexcept { return capacity_; }
  std::string_view view() const noexcept { return std::string_view(data_, size_); }

 private:
  void Reserve(std::size_t capacity);
  void Release() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A response body written into a page's text as it arrives, for the HTTP
// client's response-stream factory. The text is emptied when the stream is
// made (each attempt of a request makes its own). It reads back like any
// in-memory body (an error answer is parsed from it) and tells its write
// position. A write the text has no room for fails the stream and raises
// `out_of_memory`, which the caller turns into the allocation failure it was.
class PageBodyStream : public std::iostream {
 public:
  PageBodyStream(PageText& text, bool& out_of_memory);
  ~PageBodyStream() override;

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer(PageText& text, bool& out_of_memory) : text_(text), out_of_memory_(out_of_memory) {}

   protected:
    std::streamsize xsputn(const char_type* s, std::streamsize n) override;
    int_type overflow(int_type c) override;
    int_type underflow() override;
    std::streamsize showmanyc() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

   private:
    // Where reading stands, with the get area given up: the text may move
    // when it grows.
    void LeaveGetArea() noexcept;

    PageText& text_;
    bool& out_of_memory_;
    std::size_t read_ = 0;
  };

  Buffer buffer_;
};

}  // namespace Nvx::Ombrel::Model
