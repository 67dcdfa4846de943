// The in-place reader of a GetQueryResults page. Most pages have the plain form
//   {"ResultSet":{"ResultSetMetadata":{...},"Rows":[{"Data":[{"VarCharValue":"t"},{}]}]},
//    "NextToken":"n","UpdateCount":0}
// (members in any order). Such a page is read where it stands: each cell is a
// span of the body, and a text with escapes is unescaped within its own bytes
// once the whole page has been accepted (every escape is longer than the UTF-8
// it stands for, \u escapes of characters and of surrogate pairs included).
// Anything the document reader might read differently (other or repeated keys,
// \u0000 and unpaired surrogates, control bytes, numbers other than plain
// integers, trailing text) makes the reader decline before it has changed a
// byte, and the page is then read as a document.

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

#include "client/ombrel_model.h"
#include "client/page_text.h"

namespace Nvx::Ombrel::Model {
namespace {

// Texts of at least this many bytes are mapped on their own (and grow by
// remapping); shorter ones live on the heap, where a copy costs little.
constexpr std::size_t kMappedText = std::size_t{1} << 20;
constexpr std::size_t kPage = 4096;

// The code unit of the four hex digits at `p`, or -1 when there are not four.
long HexUnit(const char* p, const char* end) {
  if (end - p < 4) return -1;
  long unit = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

struct Cursor {
  const char* begin;
  const char* p;
  const char* end;

  void Space() {
    while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  }
  bool Take(char c) {
    Space();
    if (p == end || *p != c) return false;
    ++p;
    return true;
  }
  bool Peek(char c) {
    Space();
    return p != end && *p == c;
  }
  // A quoted key of exactly these bytes (quotes included), then the colon.
  bool Key(std::string_view quoted) {
    Space();
    if (static_cast<std::size_t>(end - p) < quoted.size() || std::memcmp(p, quoted.data(), quoted.size()) != 0) {
      return false;
    }
    // A key without its colon leaves the cursor where it stood, so the next
    // key tried cannot start reading in the middle of this one.
    const char* const at = p;
    p += quoted.size();
    if (Take(':')) return true;
    p = at;
    return false;
  }
  // A string whose escapes are the short ones and \u escapes of characters
  // (a surrogate only as the first of a pair). Its raw bytes, quotes excluded, are
  // [offset, offset + length); `escaped` tells whether any escape is among them.
  bool String(std::size_t& offset, std::size_t& length, bool& escaped) {
    Space();
    if (p == end || *p != '"') return false;
    const char* start = ++p;
    escaped = false;
    for (;;) {
      while (p != end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') ++p;
      if (p == end || static_cast<unsigned char>(*p) < 0x20) return false;
      if (*p == '"') break;
      if (++p == end) return false;
      switch (*p) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          escaped = true;
          ++p;
          break;
        case 'u': {
          const long unit = HexUnit(p + 1, end);
          if (unit <= 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
          p += 5;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            const long low = end - p >= 2 && p[0] == '\\' && p[1] == 'u' ? HexUnit(p + 2, end) : -1;
            if (low < 0xDC00 || low > 0xDFFF) return false;
            p += 6;
          }
          escaped = true;
          break;
        }
        default:
          return false;  // unknown escapes: the document reader decides
      }
    }
    offset = static_cast<std::size_t>(start - begin);
    length = static_cast<std::size_t>(p - start);
    ++p;
    return true;
  }
  // An object or array value, skipped whole; its text is [from, p).
  bool SkipComposite(const char*& from) {
    Space();
    if (p == end || (*p != '{' && *p != '[')) return false;
    from = p;
    int depth = 0;
    while (p != end) {
      const char c = *p;
      if (c == '"') {
        std::size_t offset = 0, length = 0;
        bool escaped = false;
        if (!String(offset, length, escaped)) return false;
        continue;
      }
      ++p;
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return true;
      }
    }
    return false;
  }
  // A plain integer of at most 18 digits (no fraction, exponent or leading zero).
  bool Integer(std::int64_t& value) {
    Space();
    bool negative = false;
    if (p != end && *p == '-') {
      negative = true;
      ++p;
    }
    const char* digits = p;
    std::int64_t n = 0;
    while (p != end && *p >= '0' && *p <= '9') {
      // A 19th digit could overflow: such a number is left to the document reader.
      if (p - digits == 18) return false;
      n = n * 10 + (*p++ - '0');
    }
    const std::size_t count = static_cast<std::size_t>(p - digits);
    if (count == 0 || (count > 1 && *digits == '0')) return false;
    value = negative ? -n : n;
    return true;
  }
};

// The text of an accepted string, unescaped into `out` (which may be
// the string's own first byte: the text only shrinks). Returns its length.
std::size_t Unescape(const char* in, std::size_t length, char* out) {
  char* w = out;
  const char* const stop = in + length;
  while (in != stop) {
    if (*in != '\\') {
      *w++ = *in++;
      continue;
    }
    ++in;
    switch (*in++) {
      case 'b': *w++ = '\b'; break;
      case 'f': *w++ = '\f'; break;
      case 'n': *w++ = '\n'; break;
      case 'r': *w++ = '\r'; break;
      case 't': *w++ = '\t'; break;
      case 'u': {
        // Checked when the page was accepted: a character, or a surrogate pair.
        unsigned long code = static_cast<unsigned long>(HexUnit(in, stop));
        in += 4;
        if (code >= 0xD800 && code <= 0xDBFF) {
          code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<unsigned long>(HexUnit(in + 2, stop)) - 0xDC00);
          in += 6;
        }
        if (code < 0x80) {
          *w++ = static_cast<char>(code);
        } else if (code < 0x800) {
          *w++ = static_cast<char>(0xC0 | (code >> 6));
          *w++ = static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
          *w++ = static_cast<char>(0xE0 | (code >> 12));
          *w++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          *w++ = static_cast<char>(0x80 | (code & 0x3F));
        } else {
          *w++ = static_cast<char>(0xF0 | (code >> 18));
          *w++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
          *w++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          *w++ = static_cast<char>(0x80 | (code & 0x3F));
        }
        break;
      }
      default: *w++ = in[-1]; break;  // '"', '\\', '/'
    }
  }
  return static_cast<std::size_t>(w - out);
}

}  // namespace

bool GetQueryResultsResult::ScanInPlace() {
  update_count_ = 0;
  columns_.clear();
  cells_.clear();
  row_ends_.clear();
  next_token_.clear();
  has_result_set_ = false;
  malformed_cell_.reset();
  Cursor c{text_.data(), text_.data(), text_.data() + text_.size()};
  bool seen_count = false, seen_token = false, seen_page = false;
  std::size_t escaped_cells = 0;
  std::size_t token_offset = 0, token_length = 0;
  bool token_escaped = false;
  const char* metadata = nullptr;
  std::size_t metadata_length = 0;

  auto rows = [&]() -> bool {
    if (!c.Take('[')) return false;
    if (c.Take(']')) return true;
    for (;;) {
      if (!c.Take('{') || !c.Key("\"Data\"") || !c.Take('[')) return false;
      if (!c.Take(']')) {
        for (;;) {
          if (!c.Take('{')) return false;
          CellSpan span;
          if (!c.Take('}')) {
            bool escaped = false;
            if (!c.Key("\"VarCharValue\"") || !c.String(span.offset, span.length, escaped) || !c.Take('}')) {
              return false;
            }
            span.null = false;
            span.escaped = escaped;
            escaped_cells += escaped ? 1 : 0;
          }
          cells_.push_back(span);
          if (c.Take(']')) break;
          if (!c.Take(',')) return false;
        }
      }
      if (!c.Take('}')) return false;
      row_ends_.push_back(cells_.size());
      if (c.Take(']')) return true;
      if (!c.Take(',')) return false;
    }
  };

  bool seen_rows = false;
  auto page = [&]() -> bool {
    if (!c.Take('{')) return false;
    if (c.Take('}')) return true;
    bool seen_metadata = false;
    for (;;) {
      if (c.Peek('"') && c.Key("\"Rows\"")) {
        if (seen_rows || !rows()) return false;
        seen_rows = true;
      } else if (c.Key("\"ResultSetMetadata\"")) {
        const char* from = nullptr;
        if (seen_metadata || !c.SkipComposite(from)) return false;
        seen_metadata = true;
        metadata = from;
        metadata_length = static_cast<std::size_t>(c.p - from);
      } else {
        return false;
      }
      if (c.Take('}')) return true;
      if (!c.Take(',')) return false;
    }
  };

  bool accepted = c.Take('{');
  if (accepted && !c.Take('}')) {
    for (;;) {
      if (c.Key("\"ResultSet\"")) {
        accepted = !seen_page && page();
        seen_page = true;
      } else if (c.Key("\"NextToken\"")) {
        accepted = !seen_token && c.String(token_offset, token_length, token_escaped);
        seen_token = true;
      } else if (c.Key("\"UpdateCount\"")) {
        accepted = !seen_count && c.Integer(update_count_);
        seen_count = true;
      } else {
        accepted = false;
      }
      if (!accepted || c.Take('}')) break;
      if (!c.Take(',')) {
        accepted = false;
        break;
      }
    }
  }
  if (accepted) {
    c.Space();
    accepted = c.p == c.end;
  }
  if (accepted && metadata != nullptr) {
    // Small beside the rows: read as a document.
    const JsonValue document(std::string(metadata, metadata_length));
    accepted = document.WasParseSuccessful();
    if (accepted) columns_ = ReadResultSetMetadata(document.View());
  }
  if (!accepted) {
    update_count_ = 0;
    columns_.clear();
    cells_.clear();
    row_ends_.clear();
    return false;
  }
  has_result_set_ = seen_rows;
  if (seen_token) {
    next_token_.resize(token_length);
    next_token_.resize(Unescape(text_.data() + token_offset, token_length, next_token_.data()));
  }
  // The page is accepted: escaped texts can now change in place.
  for (std::size_t i = 0; escaped_cells != 0 && i < cells_.size(); ++i) {
    CellSpan& span = cells_[i];
    if (!span.escaped) continue;
    span.length = Unescape(text_.data() + span.offset, span.length, text_.data() + span.offset);
    span.escaped = false;
    --escaped_cells;
  }
  return true;
}

// ---- PageText ----

PageText::PageText(const PageText& other) { append(other.data_, other.size_); }

PageText::PageText(PageText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PageText& PageText::operator=(const PageText& other) {
  if (this != &other) assign(other.view());
  return *this;
}

PageText& PageText::operator=(PageText&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

PageText::~PageText() { Release(); }

void PageText::Release() noexcept {
  if (data_ == nullptr) return;
  if (capacity_ >= kMappedText) {
    munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void PageText::assign(std::string_view text) {
  if (text.data() >= data_ && text.data() < data_ + size_) {
    // A part of this text: it moves to the front, in place.
    std::memmove(data_, text.data(), text.size());
    size_ = text.size();
    return;
  }
  clear();
  append(text.data(), text.size());
}

void PageText::append(const char* bytes, std::size_t count) {
  if (count == 0) return;
  if (count > std::numeric_limits<std::size_t>::max() / 2 - size_) throw std::bad_alloc();
  Reserve(size_ + count);
  std::memcpy(data_ + size_, bytes, count);
  size_ += count;
}

void PageText::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // Doubling on the heap; an eighth more each time once mapped, where growing
  // costs no copy and the room left over is address space, not memory.
  std::size_t grown = capacity_ < kMappedText ? std::max<std::size_t>(capacity_ * 2, 256) : capacity_ + capacity_ / 8;
  grown = std::max(grown, capacity);
  if (grown < kMappedText) {
    void* moved = std::realloc(data_, grown);
    if (moved == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(moved);
  } else {
    grown = (grown + kPage - 1) / kPage * kPage;
    void* moved;
    if (capacity_ >= kMappedText) {
      moved = mremap(data_, capacity_, grown, MREMAP_MAYMOVE);
      if (moved == MAP_FAILED) throw std::bad_alloc();
    } else {
      moved = mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (moved == MAP_FAILED) throw std::bad_alloc();
      if (size_ > 0) std::memcpy(moved, data_, size_);
      std::free(data_);
    }
    data_ = static_cast<char*>(moved);
  }
  capacity_ = grown;
}

// ---- PageBodyStream ----

PageBodyStream::PageBodyStream(PageText& text, bool& out_of_memory)
    : std::iostream(&buffer_), buffer_(text, out_of_memory) {
  text.clear();
  out_of_memory = false;
}

PageBodyStream::~PageBodyStream() = default;

void PageBodyStream::Buffer::LeaveGetArea() noexcept {
  if (eback() == nullptr) return;
  read_ = static_cast<std::size_t>(gptr() - eback());
  setg(nullptr, nullptr, nullptr);
}

std::streamsize PageBodyStream::Buffer::xsputn(const char_type* s, std::streamsize n) {
  if (n <= 0) return 0;
  LeaveGetArea();
  try {
    text_.append(s, static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
    return 0;
  }
  return n;
}

PageBodyStream::Buffer::int_type PageBodyStream::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char_type one = traits_type::to_char_type(c);
  return xsputn(&one, 1) == 1 ? c : traits_type::eof();
}

PageBodyStream::Buffer::int_type PageBodyStream::Buffer::underflow() {
  LeaveGetArea();
  if (read_ >= text_.size()) return traits_type::eof();
  setg(text_.data(), text_.data() + read_, text_.data() + text_.size());
  return traits_type::to_int_type(*gptr());
}

std::streamsize PageBodyStream::Buffer::showmanyc() {
  const std::size_t at = eback() != nullptr ? static_cast<std::size_t>(gptr() - eback()) : read_;
  return at < text_.size() ? static_cast<std::streamsize>(text_.size() - at) : -1;
}

PageBodyStream::Buffer::pos_type PageBodyStream::Buffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                                 std::ios_base::openmode which) {
  const pos_type failed(off_type(-1));
  const bool in = (which & std::ios_base::in) != 0;
  const bool out = (which & std::ios_base::out) != 0;
  if (!in && !out) return failed;
  // Both positions at once have no common current one.
  if (in && out && dir == std::ios_base::cur) return failed;
  LeaveGetArea();
  const auto size = static_cast<off_type>(text_.size());
  off_type base = size;  // writes always go at the end
  if (dir == std::ios_base::beg) {
    base = 0;
  } else if (dir == std::ios_base::cur && in) {
    base = static_cast<off_type>(read_);
  }
  if ((off > 0 && base > std::numeric_limits<off_type>::max() - off)) return failed;
  const off_type target = base + off;
  if (target < 0 || target > size) return failed;
  // The body is written in order: its write position can only be told, or
  // set where it already is.
  if (out && target != size) return failed;
  if (in) read_ = static_cast<std::size_t>(target);
  return pos_type(target);
}

PageBodyStream::Buffer::pos_type PageBodyStream::Buffer::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

}  // namespace Nvx::Ombrel::Model
