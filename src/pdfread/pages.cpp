/*
 * Turns a parsed document's object table into numbered pages, and a page's content into
 * operations. page_tree_pages walks the tree from the trailer's Root, and collect_pdf_pages
 * numbers the result, scanning the whole table when the walk yields nothing. The inherited_*
 * lookups climb the Parent chain from a page and return pointers into the object table, which must
 * outlive them unchanged. page_content_bytes resolves Contents through references and arrays and
 * joins the decoded streams in one size-capped buffer, ready for the tokenizers to split into
 * operators with their operands.
 */
#include "pdfread/pages.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "pdfread/filters.h"
#include "pdfread/lexer.h"
#include "pdfread/references.h"

namespace miraloten::pdfread {

// Appends the id of each page found below node. The visited set stops cycles and drops a node that
// a second Kids array names again; a node that does not resolve to a dictionary is skipped without
// an error.
void walk_page_tree(const PdfDocument& document, ObjectId node, std::vector<ObjectId>& pages,
                    std::set<ObjectId>& visited) {
  // Depth first in Kids order, with an explicit stack of Kids arrays.
  struct Frame {
    const PdfArray* kids;
    size_t next;
  };
  std::vector<Frame> stack;
  auto visit = [&](ObjectId r) {
    if (!visited.insert(r).second) return;
    auto found = follow_reference(document.objects, r, kPageTreeReferences);
    const Dictionary* d = found.ok() ? (*found)->dict_or_stream_dict() : nullptr;
    if (!d) return;
    const PdfObject* type = d->get("Type");
    if (type && type->is_name("Page")) {
      pages.push_back(r);
      return;
    }
    if (const PdfObject* kids = d->get("Kids"))
      if (const PdfArray* a = kids->as_array()) stack.push_back({a, 0});
  };
  visit(node);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.kids->size()) {
      stack.pop_back();
      continue;
    }
    // next moves on before visit runs: visit can push onto the stack and reallocate it, which
    // leaves f dangling. kid stays valid because it lives in the array, not in the frame.
    const PdfObject& kid = (*f.kids)[f.next++];
    if (const ObjectId* r = kid.as_ref()) visit(*r);
  }
}

std::vector<ObjectId> page_tree_pages(const PdfDocument& document) {
  std::vector<ObjectId> pages;
  const PdfObject* root = document.trailer.get("Root");
  if (root && root->as_ref()) {
    const Dictionary* cd = resolve_dictionary(document.objects, root, kPageTreeReferences);
    if (cd && !cd->empty()) {
      const PdfObject* p = cd->get("Pages");
      if (p && p->as_ref()) {
        std::set<ObjectId> visited;
        walk_page_tree(document, *p->as_ref(), pages, visited);
      }
    }
  }
  return pages;
}

PageMap collect_pdf_pages(const PdfDocument& document) {
  PageMap map;
  std::vector<ObjectId> pages = page_tree_pages(document);
  // No page was reached from Root, as with a broken tree: take every dictionary of Type Page, in
  // the order of the object table rather than reading order.
  if (pages.empty()) {
    for (const auto& [id, obj] : document.objects) {
      const Dictionary* d = obj.dict_or_stream_dict();
      if (!d) continue;
      const PdfObject* type = d->get("Type");
      if (type && type->is_name("Page")) pages.push_back(id);
    }
  }
  uint32_t n = 1;
  for (ObjectId id : pages) map.emplace(n++, id);
  return map;
}

namespace {

// Returns the nearest value for key, starting at the page itself and climbing Parent. A top node
// with neither the key nor a Parent gives an error, not null, so callers must expect a failed
// result for an absent attribute.
PdfResult<const PdfObject*> inherited(const ObjectTable& objects, ObjectId page, std::string_view key) {
  std::set<ObjectId> visited;
  ObjectId cur = page;
  uint32_t count = 0;
  while (true) {
    if (!visited.insert(cur).second) return parse_error("cycle in PDF page tree");
    ++count;
    auto it = objects.find(cur);
    if (it == objects.end()) return err(PdfReadError::missing(cur));
    const Dictionary* d = it->second.as_dict();
    if (!d) return expected_error("a dictionary");
    if (const PdfObject* v = d->get(key)) return v;
    const PdfObject* parent = d->get("Parent");
    if (!parent) return expected_error("a dictionary key");
    const ObjectId* pr = parent->as_ref();
    if (!pr) return expected_error("a reference");
    // Checked after the lookup, so the page and 256 ancestors are searched: node 257 may still
    // supply the value, but its Parent is not followed.
    if (count >= 257) return parse_error("PDF page-tree inheritance limit exceeded");
    cur = *pr;
  }
}

constexpr const char* kLimitText = "decoded stream exceeds safety limit";

// One joining pass over a Contents value: run finds the streams in order and append_stream adds
// their decoded bytes. content only grows during the pass, which keeps the offsets in seen valid.
struct ContentJoin {
  const PdfDocument& document;
  Bytes& content;
  uint64_t limit;
  // Where a referenced stream's decoded bytes were first appended, so that a
  // stream named again is copied instead of decoded again.
  std::map<ObjectId, std::pair<size_t, size_t>> seen;

  PdfResult<Unit> append_stream(const PdfStream& stream, const ObjectId* id) {
    if (!content.empty() && content.back() != '\n') content.push_back('\n');
    auto cached = id ? seen.find(*id) : seen.end();
    if (cached != seen.end()) {
      auto [off, len] = cached->second;
      if (content.size() + len > limit) return stream_error(kLimitText);
      size_t old = content.size();
      // Grow first, then take the pointers: resize may move the buffer. The source ends at or
      // before old, so the two ranges do not overlap.
      content.resize(old + len);
      std::memmove(content.data() + old, content.data() + off, len);
    } else {
      MQ_TRY(Bytes decoded, decode_stream_filters_limited(stream, limit));
      if (content.size() + decoded.size() > limit) return stream_error(kLimitText);
      if (id) seen[*id] = {content.size(), decoded.size()};
      content.insert(content.end(), decoded.begin(), decoded.end());
    }
    // Keeps the last token of this stream apart from the first of the next. With a limit of 10, 6
    // bytes present and 4 decoded bytes pass the check above, but a missing line break would make
    // 11 and fails.
    if (content.empty() || content.back() != '\n') {
      if (content.size() + 1 > limit) return stream_error(kLimitText);
      content.push_back('\n');
    }
    return Unit{};
  }

  // depth counts array levels and reference steps together, so a reference loop or an array that
  // contains itself ends in an error. It is passed by value: siblings in one array start from the
  // same depth.
  PdfResult<Unit> run(const PdfObject& value, uint32_t depth) {
    if (depth >= 257) return parse_error("content reference nesting limit exceeded");
    const PdfObject* v = &value;
    const ObjectId* via = nullptr;
    while (const ObjectId* r = v->as_ref()) {
      auto it = document.objects.find(*r);
      if (it == document.objects.end()) return err(PdfReadError::missing(*r));
      // The last reference in a chain names the stream object, so different chains to one stream
      // share an entry in seen.
      via = r;
      if (++depth >= 257) return parse_error("content reference nesting limit exceeded");
      v = &it->second;
    }
    if (const PdfArray* a = v->as_array()) {
      for (const PdfObject& e : *a) {
        MQ_TRY(Unit u, run(e, depth + 1));
        (void)u;
      }
      return Unit{};
    }
    if (const PdfStream* s = v->as_stream()) return append_stream(*s, via);
    return expected_error("a content stream");
  }
};

}  // namespace

PdfResult<const PdfObject*> inherited_media_box(const ObjectTable& objects, ObjectId page) {
  return inherited(objects, page, "MediaBox");
}
PdfResult<const PdfObject*> inherited_resources(const ObjectTable& objects, ObjectId page) {
  return inherited(objects, page, "Resources");
}
PdfResult<const PdfObject*> inherited_crop_box(const ObjectTable& objects, ObjectId page) {
  return inherited(objects, page, "CropBox");
}

PdfResult<Unit> guard_content_nesting(const PdfDocument& document, const PdfObject& value, Bytes& content,
                                      uint32_t depth, uint64_t limit) {
  ContentJoin join{document, content, limit, {}};
  return join.run(value, depth);
}

PdfResult<Bytes> page_content_bytes_limited(const PdfDocument& document, ObjectId page, uint64_t limit) {
  auto it = document.objects.find(page);
  if (it == document.objects.end()) return err(PdfReadError::missing(page));
  const Dictionary* d = it->second.as_dict();
  if (!d) return expected_error("a dictionary");
  Bytes content;
  const PdfObject* contents = d->get("Contents");
  if (!contents) return content;
  MQ_TRY(Unit u, guard_content_nesting(document, *contents, content, 0, limit));
  (void)u;
  return content;
}

PdfResult<Bytes> page_content_bytes(const PdfDocument& document, ObjectId page) {
  return page_content_bytes_limited(document, page, FILTER_OUTPUT_LIMIT);
}

// ---------------------------------------------------------------------------
// Content tokens

PdfResult<std::vector<ContentOperation>> tokenize_content_stream(ByteView content) {
  std::vector<ContentOperation> ops;
  std::vector<PdfObject> pending;
  PdfLexer lx(content, 0);
  while (true) {
    lx.skip_whitespace_and_comments();
    if (lx.at_end()) break;
    uint8_t c = lx.peek();
    bool operand = c == '(' || c == '+' || c == '-' || c == '.' || c == '/' || c == '<' || c == '[' ||
                   (c >= '0' && c <= '9');
    // f and n may be operators as well as the start of false and null, so the whole keyword is
    // tried and the position put back for parse_object.
    if (!operand && (c == 't' || c == 'f' || c == 'n')) {
      uint64_t save = lx.pos;
      operand = lx.match_keyword("true") || lx.match_keyword("false") || lx.match_keyword("null");
      lx.pos = save;
    }
    if (operand) {
      MQ_TRY(PdfObject obj, lx.parse_object(0));
      pending.push_back(std::move(obj));
      continue;
    }
    uint64_t at = lx.pos;
    std::string_view token = lx.read_regular_token();
    // A byte such as a stray ] starts neither an operand nor a regular token; without this error
    // the loop would not advance.
    if (token.empty()) return parse_error("invalid content token at byte " + std::to_string(at));
    if (!is_valid_utf8(token)) return parse_error("non-UTF8 PDF content operator");
    // In "1 0 0 rg" three numbers wait in pending until rg takes them. The clear then gives the
    // moved-from vector a known empty state.
    ops.push_back(ContentOperation{std::string(token), std::move(pending)});
    pending.clear();
  }
  if (!pending.empty()) return parse_error("trailing PDF content operands");
  return ops;
}

namespace {

bool is_inline_delim(uint8_t c) { return is_pdf_whitespace(c) || is_pdf_delimiter(c); }

bool is_delimited_keyword_at(ByteView d, size_t pos, char a, char b) {
  if (pos + 2 > d.size()) return false;
  if (d[pos] != uint8_t(a) || d[pos + 1] != uint8_t(b)) return false;
  if (pos > 0 && !is_inline_delim(d[pos - 1])) return false;
  if (pos + 2 < d.size() && !is_inline_delim(d[pos + 2])) return false;
  return true;
}

}  // namespace

PdfResult<std::vector<ContentOperation>> tokenize_content_without_inline_images(ByteView content) {
  auto first = tokenize_content_stream(content);
  if (first.ok()) return first;
  bool has_bi = false;
  for (size_t i = 0; i + 1 < content.size() && !has_bi; ++i) has_bi = content[i] == 'B' && content[i + 1] == 'I';
  if (!has_bi) return first;
  Bytes copy;
  copy.reserve(content.size());
  bool removed = false;
  const size_t n = content.size();
  // Stricter than is_delimited_keyword_at: the byte before EI must be whitespace, a delimiter does
  // not do. Callers keep m + 1 below n, as both letters are read without a check.
  auto is_image_end = [&](size_t m) {
    return content[m] == 'E' && content[m + 1] == 'I' && m > 0 && is_pdf_whitespace(content[m - 1]) &&
           (m + 2 == n || is_inline_delim(content[m + 2]));
  };
  // The next ID and EI at or after a position, remembered: the positions
  // asked for only grow, so the whole search is one pass over the data
  // however many BI it meets (n means none).
  size_t id_found = 0, id_searched = 0, ei_found = 0, ei_searched = 0;
  bool id_valid = false, ei_valid = false;
  auto next_id = [&](size_t from) {
    if (!id_valid || id_found < from) {
      size_t p = std::max(from, id_searched);
      while (p < n && !is_delimited_keyword_at(content, p, 'I', 'D')) ++p;
      id_found = p;
      id_searched = p;
      id_valid = true;
    }
    return id_found;
  };
  auto next_ei = [&](size_t from) {
    if (!ei_valid || ei_found < from) {
      size_t m = std::max(from, ei_searched);
      while (m + 1 < n && !is_image_end(m)) ++m;
      ei_found = m + 1 < n ? m : n;
      ei_searched = m;
      ei_valid = true;
    }
    return ei_found;
  };
  size_t i = 0;
  while (i < n) {
    if (is_delimited_keyword_at(content, i, 'B', 'I') && i + 3 < n) {
      const size_t p = next_id(i + 2);
      if (p < n) {
        size_t q = p + 2;
        while (q < n && is_pdf_whitespace(content[q])) ++q;
        if (n - q >= 2) {
          const size_t m = next_ei(q);
          if (m < n) {
            // The space keeps the tokens on both sides apart. In "q BI /W 1 ID x EI Q", BI is at
            // 2, ID at 10 and EI at 15, so copying resumes at 17 with the space before Q.
            copy.push_back(' ');
            removed = true;
            i = m + 2;
            continue;
          }
        }
      }
    }
    copy.push_back(content[i]);
    ++i;
  }
  if (removed) {
    auto second = tokenize_content_stream(copy);
    if (second.ok()) return second;
  }
  return first;
}

}  // namespace miraloten::pdfread
