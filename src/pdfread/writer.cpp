/*
 * Turns a document held in memory into the bytes of a PDF file, and prepares its object table for
 * that. The serializers append to one string, whose length doubles as the file offset recorded for
 * each object. build_pdf_file settles the catalog, writes the objects, then the cross-reference
 * table and trailer; write_pdf_file reads those bytes back before it opens the target. Closure,
 * renumbering and compression change the document in place, so a caller that wants them runs them
 * before building.
 */
#include "pdfread/writer.h"
#include "core/os_error.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "codec/flate.h"
#include "pdfread/pages.h"
#include "pdfread/reader.h"
#include "pdfread/references.h"

namespace miraloten::pdfread {

namespace {

void append_u64(std::string& b, uint64_t v) {
  char tmp[24];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  b.append(tmp, r.ptr);
}

void append_i64(std::string& b, int64_t v) {
  char tmp[24];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  b.append(tmp, r.ptr);
}

// Pads with zeros on the left but never cuts: 17 at width 10 gives 0000000017, and a longer number
// is written whole.
void append_padded(std::string& b, uint64_t v, size_t width) {
  char tmp[24];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  size_t len = size_t(r.ptr - tmp);
  if (len < width) b.append(width - len, '0');
  b.append(tmp, len);
}

constexpr char kHex[] = "0123456789ABCDEF";

void write_literal_string(std::string& b, std::string_view s) {
  b.push_back('(');
  for (char ch : s) {
    uint8_t c = uint8_t(ch);
    switch (c) {
      case 0x08: b += "\\b"; break;
      case 0x09: b += "\\t"; break;
      case 0x0A: b += "\\n"; break;
      case 0x0C: b += "\\f"; break;
      case 0x0D: b += "\\r"; break;
      case '(': b += "\\("; break;
      case ')': b += "\\)"; break;
      case '\\': b += "\\\\"; break;
      default:
        if (c >= 0x20 && c <= 0x7E) {
          b.push_back(char(c));
        } else {
          // Always three octal digits, so a digit that follows in the string is not read as part
          // of the escape: byte 0xE9 becomes \351.
          b.push_back('\\');
          b.push_back(char('0' + (c >> 6)));
          b.push_back(char('0' + ((c >> 3) & 7)));
          b.push_back(char('0' + (c & 7)));
        }
    }
  }
  b.push_back(')');
}

constexpr const char* kDepthText = "PDF serialization nesting limit exceeded";

}  // namespace

// Writes plain decimals, as PDF has no exponent form. 0.5 is first "0.5000000", then "0.5"; 2 ends
// as "2" once its point goes too. Infinities and NaN have no PDF spelling and become 0.
void format_pdf_real(std::string& b, float value) {
  if (!std::isfinite(value)) {
    b.push_back('0');
    return;
  }
  // Room for the longest case: a sign, 39 digits before the point, the point and 7 after it make
  // 48 characters.
  char tmp[64];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, double(value), std::chars_format::fixed, 7);
  std::string_view t(tmp, size_t(r.ptr - tmp));
  if (t.find('.') != std::string_view::npos) {
    while (!t.empty() && t.back() == '0') t.remove_suffix(1);
    if (!t.empty() && t.back() == '.') t.remove_suffix(1);
  }
  // Tiny negative values round to "-0.0000000" and are trimmed to "-0".
  if (t == "-0") t = "0";
  b.append(t);
}

void write_pdf_name(std::string& b, std::string_view name) {
  b.push_back('/');
  for (char ch : name) {
    uint8_t c = uint8_t(ch);
    // The range test must come first: strchr also finds the terminating zero, so a zero byte would
    // count as a delimiter by luck alone. A space is outside the range, so "A B" is written
    // /A#20B.
    bool plain = c >= 0x21 && c <= 0x7E && std::strchr("#%()/<>[]{}", c) == nullptr;
    if (plain) {
      b.push_back(char(c));
    } else {
      b.push_back('#');
      b.push_back(kHex[c >> 4]);
      b.push_back(kHex[c & 15]);
    }
  }
}

// Gives "<< /A 1 /B 2 >>", or "<<>>" when empty. On an error the buffer keeps what was already
// appended, so the caller must drop it.
PdfResult<Unit> serialize_pdf_dictionary(std::string& b, const Dictionary& d, uint32_t depth) {
  if (depth > PDF_MAX_NESTING) return parse_error(kDepthText);
  b += "<<";
  for (const auto& [key, value] : d.entries()) {
    b.push_back(' ');
    write_pdf_name(b, key);
    b.push_back(' ');
    MQ_TRY(Unit u, serialize_pdf_object(b, value, depth + 1));
    (void)u;
  }
  if (!d.empty()) b.push_back(' ');
  b += ">>";
  return Unit{};
}

// Recurses into arrays and dictionaries, with `depth` bounding the stack. An array costs its
// elements one level; a dictionary costs its values two, one on entering serialize_pdf_dictionary
// and one for each value.
PdfResult<Unit> serialize_pdf_object(std::string& b, const PdfObject& o, uint32_t depth) {
  if (depth > PDF_MAX_NESTING) return parse_error(kDepthText);
  switch (o.kind()) {
    case PdfObject::Kind::Null: b += "null"; break;
    case PdfObject::Kind::Boolean: b += *o.as_bool() ? "true" : "false"; break;
    case PdfObject::Kind::Integer: append_i64(b, *o.as_int()); break;
    case PdfObject::Kind::Real: format_pdf_real(b, *o.as_real()); break;
    case PdfObject::Kind::Name: write_pdf_name(b, o.as_name()->bytes); break;
    case PdfObject::Kind::String: {
      const PdfString* s = o.as_string();
      if (s->is_hex) {
        b.push_back('<');
        for (char ch : s->bytes) {
          b.push_back(kHex[uint8_t(ch) >> 4]);
          b.push_back(kHex[uint8_t(ch) & 15]);
        }
        b.push_back('>');
      } else {
        write_literal_string(b, s->bytes);
      }
      break;
    }
    case PdfObject::Kind::Array: {
      b.push_back('[');
      bool first = true;
      for (const PdfObject& e : *o.as_array()) {
        if (!first) b.push_back(' ');
        first = false;
        MQ_TRY(Unit u, serialize_pdf_object(b, e, depth + 1));
        (void)u;
      }
      b.push_back(']');
      break;
    }
    case PdfObject::Kind::Dictionary: return serialize_pdf_dictionary(b, *o.as_dict(), depth + 1);
    case PdfObject::Kind::Stream: {
      const PdfStream* s = o.as_stream();
      // Written with the true length; the stored dictionary is not changed.
      Dictionary d = s->dict;
      d.set("Length", PdfObject(int64_t(s->data.size())));
      MQ_TRY(Unit u, serialize_pdf_dictionary(b, d, depth + 1));
      (void)u;
      b += "\nstream\n";
      b.append(reinterpret_cast<const char*>(s->data.data()), s->data.size());
      // The newline before the keyword is not part of the data and is not counted in Length.
      b += "\nendstream";
      break;
    }
    case PdfObject::Kind::Reference: {
      const ObjectId* r = o.as_ref();
      append_u64(b, r->number);
      b.push_back(' ');
      append_u64(b, r->generation);
      b += " R";
      break;
    }
  }
  return Unit{};
}

PdfResult<std::string> build_pdf_file(PdfDocument& document) {
  // A file without a catalog opens nowhere: Root is found or refused first.
  MQ_TRY(Unit rooted, ensure_catalog_root(document));
  (void)rooted;
  // Takes the last key as the highest number, which relies on the table being ordered by object
  // number; the duplicate test and the runs of the cross-reference table below rely on it as well.
  document.max_object_number = document.objects.empty() ? 0 : document.objects.rbegin()->first.number;
  // These keys describe the source's cross-reference data or a stream that carried it. The new
  // file has one classic section, so an old Prev or XRefStm offset would send a reader to the
  // wrong bytes.
  for (std::string_view k : {"Prev", "XRefStm", "Type", "W", "Index", "Length", "Filter", "DecodeParms", "F",
                             "FFilter", "FDecodeParms", "DL"})
    document.trailer.erase(k);

  std::string b;
  size_t estimate = 64;
  for (const auto& [id, obj] : document.objects)
    if (const PdfStream* s = obj.as_stream()) estimate += s->data.size();
  b.reserve(estimate + document.objects.size() * 64);
  b += "%PDF-";
  b += document.version;
  // A comment line of bytes above 127 marks the file as binary for tools that would otherwise
  // treat it as text.
  b += "\n%\xE2\xE3\xCF\xD3\n";

  std::vector<std::pair<uint32_t, std::pair<uint16_t, uint64_t>>> xref;
  xref.reserve(document.objects.size());
  for (const auto& [id, obj] : document.objects) {
    // Generations of one number are neighbours in the table, so comparing with the last entry
    // finds them. renumber_objects gives each its own number beforehand.
    if (!xref.empty() && xref.back().first == id.number)
      return parse_error("multiple generations of object " + std::to_string(id.number) +
                         " cannot be written in one xref section");
    // The offset is taken before the object's header is appended, since an entry must point at the
    // object number.
    xref.push_back({id.number, {id.generation, b.size()}});
    append_u64(b, id.number);
    b.push_back(' ');
    append_u64(b, id.generation);
    b += " obj\n";
    MQ_TRY(Unit u, serialize_pdf_object(b, obj, 0));
    (void)u;
    b += "\nendobj\n";
  }

  const size_t xref_offset = b.size();
  b += "xref\n0 1\n0000000000 65535 f \n";
  size_t i = 0;
  // Slot 0 is the head of the free list, already written above, so an object numbered 0 gets no
  // entry of its own.
  if (i < xref.size() && xref[i].first == 0) ++i;
  // Each run of consecutive numbers becomes one subsection: objects 1, 2, 3 and 7 give the headers
  // "1 3" and "7 1".
  while (i < xref.size()) {
    size_t j = i + 1;
    while (j < xref.size() && xref[j].first == xref[j - 1].first + 1) ++j;
    append_u64(b, xref[i].first);
    b.push_back(' ');
    append_u64(b, j - i);
    b.push_back('\n');
    for (size_t k = i; k < j; ++k) {
      // Readers find entries by position, so each takes 20 bytes: 10 for the offset, 5 for the
      // generation, the letter, two spaces and a two-byte line end made of space and newline.
      append_padded(b, xref[k].second.second, 10);
      b.push_back(' ');
      append_padded(b, xref[k].second.first, 5);
      b += " n \n";
    }
    i = j;
  }
  // Size is one more than the highest number. The sum is widened because 0xFFFFFFFF + 1 would wrap
  // to 0 in 32 bits.
  uint64_t size = uint64_t(document.max_object_number) + 1;
  if (size > 0xFFFFFFFFull) size = 0xFFFFFFFFull;
  document.trailer.set("Size", PdfObject(int64_t(size)));
  b += "trailer\n";
  MQ_TRY(Unit u, serialize_pdf_dictionary(b, document.trailer, 0));
  (void)u;
  b += "\nstartxref\n";
  append_u64(b, xref_offset);
  b += "\n%%EOF\n";
  return b;
}

PdfResult<Unit> check_written_pages(ByteView bytes, size_t expected_pages) {
  auto reread = open_pdf_document(bytes);
  const size_t read = reread.ok() ? page_tree_pages(*reread).size() : 0;
  // Success of the reread is tested as well as the count: a file that does not open counts as 0
  // pages and would otherwise pass when 0 are expected.
  if (reread.ok() && read == expected_pages) return Unit{};
  return err(PdfReadError::parse("written page tree does not read back (pages expected " +
                                 std::to_string(expected_pages) + ", read " + std::to_string(read) + ")"));
}

PdfResult<Unit> write_pdf_file(PdfDocument& document, const std::string& path) {
  return write_pdf_file(document, path, collect_pdf_pages(document).size());
}

PdfResult<Unit> write_pdf_file(PdfDocument& document, const std::string& path, size_t expected_pages) {
  MQ_TRY(std::string bytes, build_pdf_file(document));
  MQ_TRY(Unit checked, check_written_pages(as_bytes(bytes), expected_pages));
  (void)checked;
  // Opening with "wb" empties an existing file, so it waits until the bytes have passed the check.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return err(PdfReadError::io(core::os_error_text(errno)));
  size_t wrote = std::fwrite(bytes.data(), 1, bytes.size(), f);
  // Saved at once, because fclose may overwrite errno. Buffered data may reach the disk only at
  // the close, so a failing close counts as a write error, but it does not replace an earlier one.
  int e = errno;
  bool bad = wrote != bytes.size();
  if (std::fclose(f) != 0 && !bad) {
    bad = true;
    e = errno;
  }
  if (bad) return err(PdfReadError::io(core::os_error_text(e)));
  return Unit{};
}

void compress_stream_object_flate(PdfDocument& document) {
  for (auto& [id, obj] : document.objects) {
    PdfStream* s = obj.as_stream();
    // Data that already has a filter is left alone: a second encoding would need both filters
    // named in order.
    if (!s || s->dict.contains("Filter") || s->data.empty()) continue;
    Bytes packed = codec::deflate_zlib_parallel(s->data, 64);
    // Kept only when it gets smaller. Length is not touched here; the serializer sets it from the
    // data.
    if (packed.size() < s->data.size()) {
      s->data = std::move(packed);
      s->dict.set("Filter", PdfObject::name("FlateDecode"));
    }
  }
}

// ---------------------------------------------------------------------------
// Reference closure and renumbering

void collect_object_references(const PdfObject& o, std::deque<ObjectId>& queue) {
  if (const ObjectId* r = o.as_ref()) {
    queue.push_back(*r);
  } else if (const PdfArray* a = o.as_array()) {
    for (const PdfObject& e : *a) collect_object_references(e, queue);
  } else if (const Dictionary* d = o.dict_or_stream_dict()) {
    collect_dictionary_references(*d, queue);
  }
}

void collect_dictionary_references(const Dictionary& d, std::deque<ObjectId>& queue) {
  for (const auto& [key, value] : d.entries()) collect_object_references(value, queue);
}

namespace {
void remap_dictionary(Dictionary& d, const std::map<ObjectId, ObjectId>& mapping) {
  for (auto& [key, value] : d.entries()) remap_object_references(value, mapping);
}
}  // namespace

// Replaces each reference once, so with 1 -> 2 and 2 -> 3 in the mapping a reference to 1 becomes
// 2, not 3. Ids absent from the mapping stay as they are.
void remap_object_references(PdfObject& o, const std::map<ObjectId, ObjectId>& mapping) {
  if (ObjectId* r = o.as_ref()) {
    auto it = mapping.find(*r);
    if (it != mapping.end()) *r = it->second;
  } else if (PdfArray* a = o.as_array()) {
    for (PdfObject& e : *a) remap_object_references(e, mapping);
  } else if (Dictionary* d = o.as_dict()) {
    remap_dictionary(*d, mapping);
  } else if (PdfStream* s = o.as_stream()) {
    remap_dictionary(s->dict, mapping);
  }
}

// Drops every object the trailer cannot reach, by a breadth-first walk. A queue replaces recursion
// between objects, so a long chain does not deepen the stack.
void collect_reference_closure(PdfDocument& document) {
  std::deque<ObjectId> queue;
  collect_dictionary_references(document.trailer, queue);
  std::set<ObjectId> visited;
  while (!queue.empty()) {
    ObjectId id = queue.front();
    queue.pop_front();
    // Marking an id on its first visit ends cycles, such as a page and its parent naming each
    // other.
    if (!visited.insert(id).second) continue;
    auto it = document.objects.find(id);
    if (it != document.objects.end()) collect_object_references(it->second, queue);
  }
  // With no reference in the trailer the walk has no starting point; the table is then kept whole
  // rather than emptied.
  if (visited.empty()) return;
  for (auto it = document.objects.begin(); it != document.objects.end();) {
    if (visited.count(it->first))
      ++it;
    else
      it = document.objects.erase(it);
  }
}

// Numbers the objects consecutively from `first` in table order, all with generation 0: 3 0 and 7
// 0 with `first` 1 become 1 0 and 2 0, and max_object_number becomes 2.
void renumber_objects(PdfDocument& document, uint32_t first) {
  std::map<ObjectId, ObjectId> mapping;
  uint64_t counter = first;
  // The mapping must be complete before any object is changed, as references may point forward to
  // objects later in the table.
  for (const auto& [id, obj] : document.objects) {
    mapping.emplace_hint(mapping.end(), id, ObjectId{uint32_t(counter), 0});
    if (counter < 0xFFFFFFFFull) ++counter;
  }
  // A separate table is filled because a new id may equal the old id of an object not yet moved.
  ObjectTable fresh;
  for (auto& [id, obj] : document.objects) {
    remap_object_references(obj, mapping);
    fresh.insert_or_assign(mapping.at(id), std::move(obj));
  }
  remap_dictionary(document.trailer, mapping);
  document.objects = std::move(fresh);
  document.max_object_number = counter == 0 ? 0 : uint32_t(counter - 1);
}

}  // namespace miraloten::pdfread
