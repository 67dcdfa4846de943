/*
 * Builds a JSON row from one tab-delimited text in a single pass, escaping each field as it is
 * copied.
 */
#include "result_set_fetcher/tab_delimited.h"

std::string TransformTabDelimitedResponse(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "{\"data\":[";
  if (!text.empty()) {
    out.reserve(text.size() + 32);
    bool first = true;
    std::size_t start = 0;
    // Ends after the field with no tab behind it, so a trailing tab still yields an empty last
    // field: "a" plus a tab gives "a" and "".
    for (;;) {
      const std::size_t tab = text.find('\t', start);
      const std::string_view field = text.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
      if (!first) out += ',';
      first = false;
      out += "{\"varCharValue\":\"";
      for (const char ch : field) {
        // Unsigned, so that bytes from 0x80 up don't compare below 0x20 where char is signed; they
        // are copied unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          case '\b': out += "\\b"; break;
          case '\f': out += "\\f"; break;
          default:
            if (c < 0x20) {
              out += "\\u00";
              out += kHex[c >> 4];
              out += kHex[c & 0xF];
            } else {
              out += ch;
            }
        }
      }
      out += "\"}";
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
  }
  out += "]}";
  return out;
}
