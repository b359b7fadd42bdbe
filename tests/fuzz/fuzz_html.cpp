// Fuzz target: any bytes parse to a document with html, and the tree can be
// walked, dumped and released.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "markup/char_refs.h"
#include "markup/html_parser.h"
#include "fuzz_target.h"

namespace fuzz_html {

MIRALOTEN_FUZZ_TARGET(html, data, size) {
  using namespace miraloten::markup;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  DomNodeRef doc = parse_html_document(in);
  if (!doc || doc->kind() != DomNodeKind::Document || doc->child_nodes().empty()) std::abort();
  std::string text;
  DomNode::text_content(*doc, text);
  std::size_t spans = 0;
  DomDescendants walk = DomDescendants::of(*doc);
  while (auto n = walk.next()) {
    if ((*n)->is_element()) spans += span_attribute(**n);
  }
  if (dump_dom(*doc).empty()) std::abort();
  (void)decode_html_char_ref(in, true);
  (void)spans;
  return 0;
}

}  // namespace fuzz_html
