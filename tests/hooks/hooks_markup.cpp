// Test hooks of the markup area: character reference decoding and the DOM dump.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "markup/char_refs.h"
#include "markup/html_parser.h"

namespace {
char* to_buffer(const std::string& s, size_t* out_len) {
  char* p = static_cast<char*>(std::malloc(s.size() ? s.size() : 1));
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  *out_len = s.size();
  return p;
}
}  // namespace

extern "C" {

// decode_html_char_ref over the bytes; result malloc'd (free with mqh_free).
char* mqh_html_decode_char_refs(const char* data, size_t len, int in_attribute, size_t* out_len) {
  return to_buffer(miraloten::markup::decode_html_char_ref(std::string_view(data, len), in_attribute != 0), out_len);
}

size_t mqh_html_named_char_ref_count() { return miraloten::markup::html_named_char_refs().size(); }

// Name of entry i of the named reference table (static storage).
const char* mqh_html_named_char_ref_name(size_t i) { return miraloten::markup::html_named_char_refs()[i].name; }

// parse_html_document then dump_dom; result malloc'd.
char* mqh_html_parse_dump(const char* data, size_t len, size_t* out_len) {
  auto doc = miraloten::markup::parse_html_document(std::string_view(data, len));
  return to_buffer(miraloten::markup::dump_dom(*doc), out_len);
}
}
