/*
 * Opens a PDF from bytes or a path and builds its object table and trailer. open_pdf_document
 * follows the last startxref through the cross-reference chain, reads the in-use objects at their
 * offsets, re-reads streams whose Length is a reference, and then unpacks object streams. When the
 * chain fails or gives no objects, a scan of the whole data for indirect objects takes its place;
 * single objects that cannot be read are also looked up in that scan. parse_indirect_object is the
 * common reader for these paths. One ScanIndexes is shared by the object passes of an open, and
 * budgets tied to the data size bound how far compressed tables and object streams can expand.
 */
#include "pdfread/reader.h"
#include "core/os_error.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include <sys/stat.h>

#include "pdfread/filters.h"
#include "pdfread/references.h"

namespace miraloten::pdfread {

namespace {

constexpr std::string_view kEndstream = "endstream";

bool is_ws_or_delim(uint8_t c) { return is_pdf_whitespace(c) || is_pdf_delimiter(c); }

// "endobj" follows after whitespace and comments from `pos`.
bool endobj_follows(ByteView data, uint64_t pos, const LineEndIndex* line_ends = nullptr) {
  PdfLexer lx(data, pos);
  lx.line_ends = line_ends;
  lx.skip_whitespace_and_comments();
  return lx.match_keyword("endobj");
}

bool endstream_at(ByteView data, uint64_t p) {
  return p <= data.size() && data.size() - p >= kEndstream.size() &&
         std::memcmp(data.data() + p, kEndstream.data(), kEndstream.size()) == 0;
}

std::string pos_text(uint64_t v) { return std::to_string(v); }

}  // namespace

// Searching forward leaves positions_ in ascending order, which the binary search in find needs.
// Requiring endobj after the keyword rejects an endstream that is part of the stream's own data,
// unless endobj follows there too.
EndstreamIndex::EndstreamIndex(ByteView data, const LineEndIndex& line_ends) : data_(data), line_ends_(line_ends) {
  std::string_view s = as_chars(data);
  for (size_t p = s.find(kEndstream); p != std::string_view::npos; p = s.find(kEndstream, p + 1)) {
    if ((p == 0 || is_ws_or_delim(data[p - 1])) && endobj_follows(data, p + kEndstream.size(), &line_ends))
      positions_.push_back(p);
  }
}

// Gives the same answer as find_endstream without scanning the data again. start is tested on its
// own because stream data may be empty: endstream then stands right at start and needs no
// delimiter before it.
std::optional<uint64_t> EndstreamIndex::find(uint64_t start) const {
  if (start > data_.size() || data_.size() - start < kEndstream.size()) return std::nullopt;
  if (endstream_at(data_, start) && endobj_follows(data_, start + kEndstream.size(), &line_ends_)) return start;
  auto it = std::upper_bound(positions_.begin(), positions_.end(), start);
  if (it == positions_.end()) return std::nullopt;
  return *it;
}

std::optional<uint64_t> find_endstream(ByteView data, uint64_t start) {
  if (start > data.size() || data.size() - start < kEndstream.size()) return std::nullopt;
  std::string_view s = as_chars(data);
  for (size_t p = s.find(kEndstream, size_t(start)); p != std::string_view::npos; p = s.find(kEndstream, p + 1)) {
    if ((p == start || is_ws_or_delim(data[p - 1])) && endobj_follows(data, p + kEndstream.size())) return p;
  }
  return std::nullopt;
}

// Consumes one token whether or not it is valid, so a caller that wants to try something else must
// save the position. One leading + is accepted; a minus sign, a decimal point or any other
// character fails.
PdfResult<uint64_t> read_unsigned_token(PdfLexer& cursor) {
  std::string_view t = cursor.read_regular_token();
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return parse_error("expected unsigned PDF integer");
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return parse_error("expected unsigned PDF integer");
    uint64_t d = uint64_t(c - '0');
    // Tests the product before making it. With v = 1844674407370955161, a digit 5 reaches the
    // 64-bit maximum exactly and passes; with a digit 6 the bound drops to 1844674407370955160 and
    // the token fails.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return parse_error("expected unsigned PDF integer");
    v = v * 10 + d;
  }
  return v;
}

// Reads number, generation, obj, one value and endobj from offset, and for a dictionary followed
// by stream also the data. forced_length replaces the dictionary's Length; without either, the end
// of the data is found by searching for endstream. On success the returned end lies just past
// endobj, where a scan can resume.
PdfResult<IndirectObject> parse_indirect_object(ByteView data, uint64_t offset, std::optional<uint64_t> forced_length,
                                                const ScanIndexes* index) {
  PdfLexer lx = index ? index->lexer(offset) : PdfLexer(data, offset);
  lx.skip_whitespace_and_comments();
  MQ_TRY(uint64_t number, read_unsigned_token(lx));
  lx.skip_whitespace_and_comments();
  MQ_TRY(uint64_t generation, read_unsigned_token(lx));
  lx.skip_whitespace_and_comments();
  if (!lx.match_keyword("obj")) return parse_error("expected obj at byte " + pos_text(offset));
  if (number > 0xFFFFFFFFull) return parse_error("object number outside range");
  if (generation > 0xFFFF) return parse_error("object generation outside range");
  auto missing_endobj = [&] {
    return parse_error("object " + std::to_string(number) + " " + std::to_string(generation) + " is missing endobj");
  };
  if (index) {
    // A string object not followed by endobj fails without copying the string.
    PdfLexer peek = lx;
    peek.skip_whitespace_and_comments();
    if (!peek.at_end() && peek.peek() == '(') {
      auto end = index->strings.end_of(peek.pos);
      // A string without a known end falls through to parse_object, which decides. peek is a copy,
      // so lx still stands before the value.
      if (end && *end != LiteralStringIndex::kUnterminated) {
        peek.pos = *end;
        peek.skip_whitespace_and_comments();
        if (!peek.match_keyword("endobj")) return missing_endobj();
      }
    }
  }
  MQ_TRY(PdfObject object, lx.parse_object(0));

  if (Dictionary* dict = object.as_dict()) {
    uint64_t after = lx.pos;
    lx.skip_whitespace_and_comments();
    if (lx.match_keyword("stream")) {
      uint64_t s = lx.pos;
      // One line break after the keyword belongs to the syntax: LF, CR LF or a lone CR. A second
      // one is already data, so after stream, CR, LF, LF the data start with the second LF.
      if (s < data.size() && data[size_t(s)] == '\n') {
        ++s;
      } else if (s < data.size() && data[size_t(s)] == '\r') {
        ++s;
        if (s < data.size() && data[size_t(s)] == '\n') ++s;
      }
      std::optional<uint64_t> length = forced_length;
      if (!length) {
        // A negative or non-integer Length counts as absent here. A reference does too: its target
        // may not be read yet, so resolve_lengths_impl can read such a stream again later.
        if (const PdfObject* l = dict->get("Length"))
          if (const int64_t* v = l->as_int(); v && *v >= 0) length = uint64_t(*v);
      }
      uint64_t data_end;
      if (length) {
        // Checked first so that s + *length cannot wrap to a small offset that would pass the size
        // test.
        if (*length > std::numeric_limits<uint64_t>::max() - s) return parse_error("stream length overflow");
        data_end = s + *length;
        if (data_end > data.size()) return parse_error("truncated PDF stream");
        lx.pos = data_end;
        // Whitespace and comments may stand between the data and endstream, so a Length that
        // leaves out the closing line break is accepted. One that misses the keyword fails here
        // rather than falling back to the search.
        lx.skip_whitespace_and_comments();
        if (!lx.match_keyword("endstream")) return parse_error("stream length does not reach endstream");
      } else {
        std::optional<uint64_t> found = index ? index->endstreams.find(s) : find_endstream(data, s);
        if (!found) return parse_error("unterminated PDF stream");
        uint64_t i = *found;
        // One line break before endstream is not data. With s = 100 and the bytes A, B, CR, LF,
        // the keyword is found at 104 and data_end becomes 102. The tests against s keep a break
        // that lies before the data from being taken off.
        if (i >= s + 2 && data[size_t(i - 2)] == '\r' && data[size_t(i - 1)] == '\n')
          data_end = i - 2;
        else if (i > s && (data[size_t(i - 1)] == '\r' || data[size_t(i - 1)] == '\n'))
          data_end = i - 1;
        else
          data_end = i;
        lx.pos = i + kEndstream.size();
      }
      // endobj is checked before the data are copied, so that a failing read
      // costs no more than its tokens.
      lx.skip_whitespace_and_comments();
      if (!lx.match_keyword("endobj")) return missing_endobj();
      PdfStream stream{std::move(*dict), Bytes(data.begin() + std::ptrdiff_t(s), data.begin() + std::ptrdiff_t(data_end))};
      return IndirectObject{PdfObject(std::move(stream)), uint32_t(number), uint16_t(generation), lx.pos};
    }
    // No stream keyword: go back to just after the dictionary and expect endobj as for other
    // values.
    lx.pos = after;
  }
  lx.skip_whitespace_and_comments();
  if (!lx.match_keyword("endobj")) return missing_endobj();
  return IndirectObject{std::move(object), uint32_t(number), uint16_t(generation), lx.pos};
}

// ---------------------------------------------------------------------------
// Cross-reference sections

void merge_stream_trailer(Dictionary& trailer, const Dictionary& stream_dict) {
  // These keys describe the cross-reference stream itself, not the document, and must not reach
  // the trailer. Other keys are added only where the trailer has none, so merging from newest to
  // oldest keeps the newest value.
  static constexpr std::string_view kSkip[] = {"Type",        "W", "Index", "Length",       "Filter",
                                               "DecodeParms", "F", "FFilter", "FDecodeParms", "DL"};
  for (const auto& [key, value] : stream_dict.entries()) {
    if (std::find(std::begin(kSkip), std::end(kSkip), key) != std::end(kSkip)) continue;
    if (!trailer.contains(key)) trailer.set(key, value);
  }
}

namespace {

// Entries that cross-reference streams of one file may produce in total. A
// compressed stream can otherwise turn a small file into hundreds of millions
// of table entries; a real file never holds more entries than it has bytes.
uint64_t xref_entry_budget(ByteView data) { return uint64_t(data.size()) + (uint64_t(1) << 20); }

PdfResult<Dictionary> parse_xref_stream_budgeted(ByteView data, uint64_t offset, XrefTable& section,
                                                 uint64_t& budget);

}  // namespace

// A single section gets a whole budget of its own; parse_xref_table instead spends one budget
// across its chain.
PdfResult<Dictionary> parse_xref_stream(ByteView data, uint64_t offset, XrefTable& section) {
  uint64_t budget = xref_entry_budget(data);
  return parse_xref_stream_budgeted(data, offset, section, budget);
}

namespace {

// Reads the stream object at offset, checks Type, W, Size and Index, then cuts the decoded bytes
// into rows of three big-endian fields, one row per object number. section can be partly filled
// when an error is returned; parse_xref_table therefore passes a fresh one and merges it after
// success.
PdfResult<Dictionary> parse_xref_stream_budgeted(ByteView data, uint64_t offset, XrefTable& section,
                                                 uint64_t& budget) {
  MQ_TRY(IndirectObject ind, parse_indirect_object(data, offset, std::nullopt));
  const PdfStream* stream = ind.object.as_stream();
  if (!stream) return expected_error("a stream");
  const Dictionary& d = stream->dict;

  MQ_TRY(const PdfObject* type, pdf_dict_require(d, "Type"));
  const PdfName* type_name = type->as_name();
  if (!type_name) return expected_error("a name");
  if (type_name->bytes != "XRef") return parse_error("cross-reference stream has the wrong Type");

  MQ_TRY(const PdfObject* w_obj, pdf_dict_require(d, "W"));
  const PdfArray* w_arr = w_obj->as_array();
  if (!w_arr) return expected_error("an array");
  std::vector<uint64_t> widths;
  for (const PdfObject& e : *w_arr) {
    const int64_t* v = e.as_int();
    if (!v || *v < 0) return parse_error("invalid xref W entry");
    widths.push_back(uint64_t(*v));
  }
  if (widths.size() != 3) return parse_error("xref W must contain three widths");
  // The field lambda collects a value in 64 bits, so a wider field would lose its top bytes.
  for (uint64_t w : widths)
    if (w > 8) return parse_error("xref field width exceeds 64 bits");

  MQ_TRY(const PdfObject* size_obj, pdf_dict_require(d, "Size"));
  const int64_t* size_v = size_obj->as_int();
  if (!size_v || *size_v < 0 || *size_v > 0xFFFFFFFFll) return parse_error("invalid xref Size");

  std::vector<uint64_t> index_values;
  const PdfObject* index_obj = d.get("Index");
  // An Index that is missing or not an array means one range from 0 up to, but not including,
  // Size. Index [3 2 10 1] instead covers objects 3, 4 and 10.
  if (index_obj && index_obj->as_array()) {
    for (const PdfObject& e : *index_obj->as_array()) {
      const int64_t* v = e.as_int();
      if (!v || *v < 0 || *v > 0xFFFFFFFFll) return parse_error("invalid xref Index");
      index_values.push_back(uint64_t(*v));
    }
    if (index_values.size() % 2 != 0) return parse_error("xref Index has odd length");
  } else {
    index_values = {0, uint64_t(*size_v)};
  }

  MQ_TRY(Bytes decoded, decode_stream_filters(*stream));
  uint64_t entry_width = widths[0] + widths[1] + widths[2];  // at most 24: cannot overflow
  // Rows without bytes would pass the truncation test below however large the count is.
  if (entry_width == 0) return parse_error("zero-width xref entries");

  auto field = [&](const uint8_t* p, uint64_t w) {
    uint64_t v = 0;
    // Bytes 01 2C with a width of 2 give 300; a width of 0 gives 0.
    for (uint64_t k = 0; k < w; ++k) v = (v << 8) | p[k];
    return v;
  };
  uint64_t cursor = 0;
  for (size_t k = 0; k < index_values.size(); k += 2) {
    uint64_t first = index_values[k], count = index_values[k + 1];
    // Both values are at most 0xFFFFFFFF, so the sum cannot wrap and the casts of num to uint32_t
    // below are exact. first = 4294967295 with count = 1 just passes.
    if (first + count > 0x100000000ull) return parse_error("xref Index range overflow");
    for (uint64_t num = first; num < first + count; ++num) {
      if (cursor > decoded.size() || decoded.size() - cursor < entry_width) return parse_error("truncated xref stream");
      const uint8_t* p = decoded.data() + cursor;
      if (budget == 0) return parse_error("xref stream has more entries than the file can hold");
      --budget;
      // A type field of width 0 means type 1. With W [1 2 1], the row 01 01 2C 00 is an object in
      // use at offset 300 with generation 0.
      uint64_t type = widths[0] == 0 ? 1 : field(p, widths[0]);
      uint64_t f2 = field(p + widths[0], widths[1]);
      uint64_t f3 = field(p + widths[0] + widths[1], widths[2]);
      cursor += entry_width;
      if (type == 0) {
        // Free entries are stored too, so that parse_xref_table keeps an older in-use entry for
        // the number out of the table.
        section[uint32_t(num)] = XrefEntry::free();
      } else if (type == 1) {
        if (f3 > 0xFFFF) return parse_error("xref generation outside range");
        section[uint32_t(num)] = XrefEntry::in_use(f2, uint16_t(f3));
      } else if (type == 2) {
        // Here f2 is the number of the object stream and f3 the position inside it. Rows of a type
        // above 2 store nothing but still use up budget.
        if (f2 > 0xFFFFFFFFull) return parse_error("object stream number outside range");
        if (f3 > 0xFFFFFFFFull) return parse_error("object stream index outside range");
        section[uint32_t(num)] = XrefEntry::compressed(uint32_t(f2), uint32_t(f3));
      }
    }
  }
  return Dictionary(d);
}

// Starts just after the xref keyword and reads subsections until the trailer keyword. A header "3
// 2" announces two entries, for objects 3 and 4. The count is not checked up front: an excessive
// one fails at the first entry that does not parse.
PdfResult<Dictionary> read_classic_section(PdfLexer& lx, XrefTable& section) {
  while (true) {
    lx.skip_whitespace_and_comments();
    if (lx.match_keyword("trailer")) {
      lx.skip_whitespace_and_comments();
      return lx.parse_dictionary(0);
    }
    MQ_TRY(uint64_t first, read_unsigned_token(lx));
    if (first > 0xFFFFFFFFull) return parse_error("xref object number outside range");
    lx.skip_whitespace_and_comments();
    MQ_TRY(uint64_t count, read_unsigned_token(lx));
    for (uint64_t i = 0; i < count; ++i) {
      lx.skip_whitespace_and_comments();
      MQ_TRY(uint64_t off, read_unsigned_token(lx));
      lx.skip_whitespace_and_comments();
      MQ_TRY(uint64_t gen, read_unsigned_token(lx));
      if (gen > 0xFFFF) return parse_error("xref generation outside range");
      lx.skip_whitespace_and_comments();
      std::string_view status = lx.read_regular_token();
      if (i >= 0x100000000ull) return parse_error("xref subsection exceeds object range");
      if (first + i > 0xFFFFFFFFull) return parse_error("xref object number overflow");
      uint32_t num = uint32_t(first + i);
      if (status == "n")
        section[num] = XrefEntry::in_use(off, uint16_t(gen));
      else if (status == "f")
        section[num] = XrefEntry::free();
      else
        return parse_error("invalid xref entry status");
    }
  }
}

}  // namespace

// Follows Prev from the newest section to the oldest, filling table and trailer with what is not
// there yet. On an error both may hold the sections already read; open_pdf_document then ignores
// the table but keeps the trailer entries.
PdfResult<Unit> parse_xref_table(ByteView data, uint64_t offset, XrefTable& table, Dictionary& trailer,
                                 std::set<uint64_t>& visited) {
  uint64_t budget = xref_entry_budget(data);
  uint64_t o = offset;
  while (true) {
    // A Prev that leads back to a section already read is damage: failing
    // sends the open to the rescan instead of keeping a partial table.
    if (!visited.insert(o).second) return parse_error("xref Prev chain loops back to byte " + pos_text(o));
    PdfLexer lx(data, o);
    lx.skip_whitespace_and_comments();
    XrefTable section;
    Dictionary section_trailer;
    std::optional<Dictionary> supplemental;
    bool classic = lx.match_keyword("xref");
    if (classic) {
      auto r = read_classic_section(lx, section);
      if (!r.ok()) return parse_error("classic xref at byte " + pos_text(o) + ": " + r.error().to_string());
      section_trailer = std::move(r).value();
      if (const PdfObject* x = section_trailer.get("XRefStm")) {
        if (const int64_t* xv = x->as_int(); xv && *xv >= 0) {
          uint64_t xo = uint64_t(*xv);
          if (xo == o) return parse_error("XRefStm points to its own table");
          XrefTable extra;
          auto sr = parse_xref_stream_budgeted(data, xo, extra, budget);
          if (!sr.ok())
            return parse_error("supplemental xref stream at byte " + pos_text(xo) + ": " + sr.error().to_string());
          // In a file with both forms, the classic table can mark an object as free that the
          // stream locates, so the stream's entries replace those of its own section.
          for (auto& [num, entry] : extra) section[num] = entry;
          supplemental = std::move(sr).value();
        }
      }
    } else {
      auto r = parse_xref_stream_budgeted(data, o, section, budget);
      if (!r.ok()) return parse_error("xref stream at byte " + pos_text(o) + ": " + r.error().to_string());
      section_trailer = std::move(r).value();
    }
    // Newest section first: existing numbers keep their entry.
    for (auto& [num, entry] : section) table.emplace(num, entry);
    if (classic) {
      for (const auto& [key, value] : section_trailer.entries())
        if (!trailer.contains(key)) trailer.set(key, value);
      // Merged after the classic trailer, so on a shared key the classic value stays.
      if (supplemental) merge_stream_trailer(trailer, *supplemental);
    } else {
      merge_stream_trailer(trailer, section_trailer);
    }
    // Taken from this section, not from the merged trailer: that one keeps the first Prev it got
    // and would lead to the same offset again.
    const PdfObject* prev = section_trailer.get("Prev");
    const int64_t* pv = prev ? prev->as_int() : nullptr;
    if (!pv || *pv < 0) return Unit{};
    o = uint64_t(*pv);
  }
}

// ---------------------------------------------------------------------------
// Object streams

namespace {

PdfResult<std::vector<std::pair<uint32_t, PdfObject>>> load_object_stream_budgeted(const PdfStream& stream,
                                                                                   uint64_t& budget);
PdfResult<Unit> load_stream_objects_budgeted(ObjectTable& objects, const XrefTable* table, uint64_t& budget);

}  // namespace

PdfResult<std::vector<std::pair<uint32_t, PdfObject>>> load_object_stream(const PdfStream& stream) {
  // Without a file size at hand there is no cap across streams; the header capacity test still
  // bounds N.
  uint64_t budget = UINT64_MAX;
  return load_object_stream_budgeted(stream, budget);
}

PdfResult<Unit> load_stream_objects(ObjectTable& objects, const XrefTable* table) {
  uint64_t budget = UINT64_MAX;
  return load_stream_objects_budgeted(objects, table, budget);
}

namespace {

// The decoded data start with N pairs of object number and offset, and the objects themselves
// follow from First. The result keeps header order, because a cross-reference entry names an
// object by its index there.
PdfResult<std::vector<std::pair<uint32_t, PdfObject>>> load_object_stream_budgeted(const PdfStream& stream,
                                                                                   uint64_t& budget) {
  MQ_TRY(const PdfObject* n_obj, pdf_dict_require(stream.dict, "N"));
  const int64_t* n = n_obj->as_int();
  if (!n || *n < 0) return parse_error("invalid object stream N");
  MQ_TRY(const PdfObject* first_obj, pdf_dict_require(stream.dict, "First"));
  const int64_t* first_p = first_obj->as_int();
  if (!first_p || *first_p < 0) return parse_error("invalid object stream First");
  const uint64_t first = uint64_t(*first_p);
  MQ_TRY(Bytes decoded, decode_stream_filters(stream));
  if (decoded.size() < first) return parse_error("object stream First outside data");
  // ceil((First + 1) / 3) pairs fit in the header area at most.
  if (uint64_t(*n) > (first + 1 + 2) / 3) return parse_error("object stream N exceeds its header capacity");
  // Object streams of one file unpack at most as many objects as the file has
  // bytes (plus a margin): compression cannot turn a small file into a huge table.
  if (uint64_t(*n) > budget) return parse_error("object streams hold more objects than the file can hold");
  budget -= uint64_t(*n);
  std::vector<std::pair<uint32_t, uint64_t>> header;
  // N is bounded by First, and First by the decoded size: First = 8 admits (8 + 3) / 3 = 3 pairs.
  // A false N thus cannot force a reservation out of proportion to the data.
  header.reserve(size_t(*n));
  PdfLexer lx(decoded, 0);
  for (int64_t k = 0; k < *n; ++k) {
    lx.skip_whitespace_and_comments();
    MQ_TRY(uint64_t num, read_unsigned_token(lx));
    if (num > 0xFFFFFFFFull) return parse_error("object stream number outside range");
    lx.skip_whitespace_and_comments();
    MQ_TRY(uint64_t off, read_unsigned_token(lx));
    header.emplace_back(uint32_t(num), off);
  }
  lx.skip_whitespace_and_comments();
  if (lx.pos > first) return parse_error("object stream index overlaps object data");
  std::vector<std::pair<uint32_t, PdfObject>> out;
  out.reserve(header.size());
  for (auto [num, off] : header) {
    // Offsets count from First: with First = 20, an offset of 15 reads at 35. The first test keeps
    // the sum from wrapping. Each object gets its own lexer, so offsets need not ascend.
    if (off > std::numeric_limits<uint64_t>::max() - first || first + off >= decoded.size())
      return parse_error("object stream offset outside data");
    PdfLexer ol(decoded, first + off);
    MQ_TRY(PdfObject obj, ol.parse_object(0));
    out.emplace_back(num, std::move(obj));
  }
  return out;
}

// With a table, unpacks just the streams its compressed entries name and replaces what objects
// holds under those numbers; a mismatch is an error. Without one, unpacks each stream of Type
// ObjStm and adds the objects whose ids are not present yet. Unpacked objects get generation 0.
PdfResult<Unit> load_stream_objects_budgeted(ObjectTable& objects, const XrefTable* table, uint64_t& budget) {
  if (table) {
    std::map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> by_stream;
    for (const auto& [num, entry] : *table)
      if (entry.type == XrefEntry::Type::Compressed) by_stream[entry.stream_number].emplace_back(num, entry.index);
    for (const auto& [s, members] : by_stream) {
      auto it = objects.find(ObjectId{s, 0});
      const PdfStream* stream = it == objects.end() ? nullptr : it->second.as_stream();
      if (!stream) return parse_error("xref references missing object stream " + std::to_string(s));
      const PdfObject* type = stream->dict.get("Type");
      if (!type || !type->is_name("ObjStm"))
        return parse_error("xref references missing object stream " + std::to_string(s));
      MQ_TRY(auto unpacked, load_object_stream_budgeted(*stream, budget));
      for (auto [c, k] : members) {
        if (k >= unpacked.size())
          return parse_error("object " + std::to_string(c) + " has out-of-range index " + std::to_string(k) +
                             " in object stream " + std::to_string(s));
        // Index and header must agree; otherwise another object would be stored under number c.
        if (unpacked[k].first != c)
          return parse_error("xref maps object " + std::to_string(c) + " to object stream " + std::to_string(s) +
                             " index " + std::to_string(k) + ", whose header names object " +
                             std::to_string(unpacked[k].first));
        objects[ObjectId{c, 0}] = unpacked[k].second;
      }
    }
    return Unit{};
  }
  // Ids are gathered first because the next loop inserts into the map being walked here.
  std::vector<ObjectId> streams;
  for (const auto& [id, obj] : objects) {
    const PdfStream* st = obj.as_stream();
    if (!st) continue;
    const PdfObject* type = st->dict.get("Type");
    if (type && type->is_name("ObjStm")) streams.push_back(id);
  }
  for (const ObjectId& id : streams) {
    MQ_TRY(auto unpacked, load_object_stream_budgeted(*objects.at(id).as_stream(), budget));
    // emplace keeps an object found directly in the data, and of two object streams holding the
    // same number the one unpacked first wins.
    for (auto& [num, obj] : unpacked) objects.emplace(ObjectId{num, 0}, std::move(obj));
  }
  return Unit{};
}

}  // namespace

// ---------------------------------------------------------------------------
// Document open and recovery

namespace {

// Works back from the end, so the last trailer that parses wins. The recognizer tests the
// dictionary first, so a candidate it rejects is not parsed into objects.
std::optional<Dictionary> find_trailer_with_index(ByteView data, const ScanIndexes& index) {
  std::string_view s = as_chars(data);
  size_t p = s.rfind("trailer");
  while (p != std::string_view::npos) {
    if (index.recognizer().dictionary_end(p + 7, 0)) {
      PdfLexer lx = index.lexer(p + 7);
      lx.skip_whitespace_and_comments();
      auto d = lx.parse_dictionary(0);
      if (d.ok()) return std::move(d).value();
    }
    // p - 1 would wrap to npos and restart the search at the end.
    if (p == 0) break;
    p = s.rfind("trailer", p - 1);
  }
  return std::nullopt;
}

// The trailer entries of a cross-reference stream's dictionary, for a file
// whose cross-reference is a stream and so has no "trailer" keyword.
std::optional<Dictionary> trailer_of_xref_stream(const Dictionary& d) {
  Dictionary t;
  // Size, Prev and the keys of the stream itself are left out. With none of the four present the
  // result is empty, so no trailer is reported.
  for (std::string_view key : {"Root", "Info", "ID", "Encrypt"})
    if (const PdfObject* v = d.get(key)) t.set(std::string(key), *v);
  if (t.empty()) return std::nullopt;
  return t;
}

// Finds indirect objects by walking the data byte by byte, without the cross-reference table. The
// order of the data decides: a later object replaces an earlier one with the same number and
// generation, as suits a file whose updates are appended.
RescanResult rescan_with_index(ByteView data, const ScanIndexes& index) {
  RescanResult out;
  const uint64_t n = data.size();
  uint64_t pos = 0;
  std::optional<Dictionary> last_xref_stream;
  while (pos < n) {
    uint8_t c = data[size_t(pos)];
    // A number must start a token: in "12 0 obj" the 1 is tried, the 2 is not.
    bool candidate = c >= '0' && c <= '9' && (pos == 0 || is_ws_or_delim(data[size_t(pos - 1)]));
    // Only reads that will succeed are made: failing ones cost no copies.
    if (candidate && index.recognizer().indirect_object_end(pos)) {
      auto r = parse_indirect_object(data, pos, std::nullopt, &index);
      if (r.ok()) {
        IndirectObject& obj = r.value();
        ObjectId id{obj.number, obj.generation};
        if (const PdfStream* st = obj.object.as_stream()) {
          const PdfObject* type = st->dict.get("Type");
          if (type && type->is_name("XRef")) last_xref_stream = st->dict;
        }
        out.objects.insert_or_assign(id, std::move(obj.object));
        // Jumping past the object keeps bytes in stream data that look like an object from being
        // taken for one. The fallback of pos + 1 keeps the loop moving.
        pos = obj.end > pos ? obj.end : pos + 1;
        continue;
      }
    }
    ++pos;
  }
  out.trailer = find_trailer_with_index(data, index);
  if (!out.trailer && last_xref_stream) out.trailer = trailer_of_xref_stream(*last_xref_stream);
  return out;
}

// The length an indirect Length reference leads to through the table: a
// chain of references (at most 256 steps, no cycle) ending in an integer of 0
// or more; nothing otherwise.
std::optional<uint64_t> indirect_length(const ObjectTable& objects, ObjectId ref) {
  auto found = follow_reference(objects, ref, kPageTreeReferences);
  if (!found.ok()) return std::nullopt;
  if (const int64_t* v = (*found)->as_int(); v && *v >= 0) return uint64_t(*v);
  return std::nullopt;
}

// A stream whose data runs into "endstream" with no end-of-line cannot be
// read by the "endstream" search; with its indirect Length resolved through
// the objects already read, it reads with that length.
std::optional<IndirectObject> read_with_indirect_length(ByteView data, uint64_t offset, const ObjectTable& objects,
                                                        const ScanIndexes& index) {
  PdfLexer lx = index.lexer(offset);
  lx.skip_whitespace_and_comments();
  if (!read_unsigned_token(lx).ok()) return std::nullopt;
  lx.skip_whitespace_and_comments();
  if (!read_unsigned_token(lx).ok()) return std::nullopt;
  lx.skip_whitespace_and_comments();
  if (!lx.match_keyword("obj")) return std::nullopt;
  lx.skip_whitespace_and_comments();
  auto dict = lx.parse_dictionary(1);
  if (!dict.ok()) return std::nullopt;
  const PdfObject* len = dict->get("Length");
  const ObjectId* ref = len ? len->as_ref() : nullptr;
  // A direct Length was already used by the first read, so another try would change nothing.
  if (!ref) return std::nullopt;
  auto length = indirect_length(objects, *ref);
  if (!length) return std::nullopt;
  auto r = parse_indirect_object(data, offset, *length, &index);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

// Reads streams with an indirect Length again, now with the resolved number, since the first read
// may have taken the end from the endstream search. That search stops too early when the data
// contain endstream followed by endobj, and it drops a final line break that belongs to the data.
PdfResult<Unit> resolve_lengths_impl(ByteView data, const XrefTable& table, ObjectTable& objects,
                                     const ScanIndexes* index, std::map<uint32_t, uint64_t>* done) {
  // The lengths are all resolved before the first object is replaced, so the loop below cannot
  // affect them.
  std::vector<std::pair<std::pair<uint32_t, XrefEntry>, uint64_t>> work;
  for (const auto& [num, entry] : table) {
    if (entry.type != XrefEntry::Type::InUse) continue;
    auto it = objects.find(ObjectId{num, entry.generation});
    if (it == objects.end()) continue;
    const PdfStream* st = it->second.as_stream();
    if (!st) continue;
    const PdfObject* len = st->dict.get("Length");
    const ObjectId* ref = len ? len->as_ref() : nullptr;
    if (!ref) continue;
    // A length that does not resolve leaves the stream as first read.
    if (auto length = indirect_length(objects, *ref)) work.push_back({{num, entry}, *length});
  }
  for (const auto& [ne, length] : work) {
    const auto& [num, entry] = ne;
    if (done) {
      // A stream already re-read with this very length reads the same again.
      auto d = done->find(num);
      if (d != done->end() && d->second == length) continue;
    }
    MQ_TRY(IndirectObject obj, parse_indirect_object(data, entry.offset, length, index));
    if (obj.number != num || obj.generation != entry.generation)
      return parse_error("xref expected object " + std::to_string(num) + " " + std::to_string(entry.generation) +
                         ", found " + std::to_string(obj.number) + " " + std::to_string(obj.generation));
    if (!obj.object.as_stream())
      return parse_error("object " + std::to_string(num) + " " + std::to_string(entry.generation) +
                         " with an indirect Length is not a stream");
    objects.insert_or_assign(ObjectId{num, entry.generation}, std::move(obj.object));
    if (done) (*done)[num] = length;
  }
  return Unit{};
}

std::optional<size_t> find_bytes(ByteView data, std::string_view needle) {
  size_t p = as_chars(data).find(needle);
  if (p == std::string_view::npos) return std::nullopt;
  return p;
}

}  // namespace

std::optional<Dictionary> find_trailer_dictionary(ByteView data) {
  // Builds indexes for this call alone; open_pdf_document builds them once and shares them.
  ScanIndexes index(data);
  return find_trailer_with_index(data, index);
}

RescanResult rescan_pdf_objects(ByteView data) {
  ScanIndexes index(data);
  return rescan_with_index(data, index);
}

PdfResult<Unit> resolve_indirect_lengths(ByteView data, const XrefTable& table, ObjectTable& objects) {
  return resolve_lengths_impl(data, table, objects, nullptr, nullptr);
}

// Tries the cross-reference chain first and falls back to the scan. On the chain path the order
// matters: objects at their offsets, then indirect lengths, then object streams, then lengths
// again. A listed object that turns up neither at its offset nor in the scan fails the whole open.
PdfResult<PdfDocument> open_pdf_document(ByteView data) {
  if (data.size() < 5) return parse_error("missing PDF header");
  auto header = find_bytes(data, "%PDF-");
  if (!header) return parse_error("missing PDF header");
  // The version runs from the header mark to the next whitespace: "%PDF-1.7" gives 1.7. The mark
  // may stand anywhere in the data.
  size_t vstart = *header + 5, vend = vstart;
  while (vend < data.size() && !is_pdf_whitespace(data[vend])) ++vend;
  std::string_view version = as_chars(data.subspan(vstart, vend - vstart));
  if (!is_valid_utf8(version)) return parse_error("invalid PDF version");
  if (version.empty()) return parse_error("empty PDF version");

  ScanIndexes index(data);
  std::optional<RescanResult> rescan;
  // The scan covers the whole data, so it is made on first need and then kept.
  auto get_rescan = [&]() -> RescanResult& {
    if (!rescan) rescan = rescan_with_index(data, index);
    return *rescan;
  };

  XrefTable table;
  Dictionary trailer;
  ObjectTable objects;
  // Cleared when the whole chain parses; a missing startxref, a bad offset or a failing section
  // leaves it set.
  bool use_rescan = true;
  // Shared by both load_stream_objects_budgeted calls below, so a fallback goes on with what the
  // first call left.
  uint64_t objstm_budget = uint64_t(data.size()) + (uint64_t(1) << 20);

  std::string_view text = as_chars(data);
  size_t sx = text.rfind("startxref");
  if (sx != std::string_view::npos) {
    PdfLexer lx(data, sx + 9);
    lx.skip_whitespace_and_comments();
    auto start = read_unsigned_token(lx);
    if (start.ok()) {
      std::set<uint64_t> visited;
      auto chain = parse_xref_table(data, *start, table, trailer, visited);
      if (chain.ok()) use_rescan = false;
    }
  }

  if (!use_rescan) {
    struct Failed {
      uint32_t number;
      uint16_t generation;
      std::string text;
    };
    std::vector<Failed> failed;
    // Reads are pure in the offset: entries sharing an offset reuse the
    // outcome of the first read instead of parsing the object again.
    struct Outcome {
      bool ok;
      uint32_t number;
      uint16_t generation;
      std::string error;
    };
    std::map<uint64_t, Outcome> outcomes;
    auto cannot_read = [](uint32_t num, uint16_t gen, uint64_t off, const std::string& inner) {
      return "cannot read xref object " + std::to_string(num) + " " + std::to_string(gen) + " at byte " +
             std::to_string(off) + ": " + inner;
    };
    auto expected_found = [](uint32_t num, uint16_t gen, uint64_t off, uint32_t fnum, uint16_t fgen) {
      return "xref expected object " + std::to_string(num) + " " + std::to_string(gen) + " at byte " +
             std::to_string(off) + ", found " + std::to_string(fnum) + " " + std::to_string(fgen);
    };
    for (const auto& [num, entry] : table) {
      if (entry.type != XrefEntry::Type::InUse) continue;
      auto known = outcomes.find(entry.offset);
      if (known != outcomes.end()) {
        const Outcome& o = known->second;
        if (!o.ok) {
          failed.push_back({num, entry.generation, cannot_read(num, entry.generation, entry.offset, o.error)});
          continue;
        }
        // A match falls through and is parsed again: the outcome holds only the numbers, and the
        // earlier entry with this offset did not keep the object.
        if (o.number != num || o.generation != entry.generation) {
          failed.push_back({num, entry.generation,
                            expected_found(num, entry.generation, entry.offset, o.number, o.generation)});
          continue;
        }
      }
      auto r = parse_indirect_object(data, entry.offset, std::nullopt, &index);
      if (!r.ok()) {
        std::string inner = r.error().to_string();
        failed.push_back({num, entry.generation, cannot_read(num, entry.generation, entry.offset, inner)});
        outcomes.emplace(entry.offset, Outcome{false, 0, 0, std::move(inner)});
        continue;
      }
      IndirectObject& obj = r.value();
      outcomes.emplace(entry.offset, Outcome{true, obj.number, obj.generation, {}});
      if (obj.number != num || obj.generation != entry.generation) {
        failed.push_back({num, entry.generation,
                          expected_found(num, entry.generation, entry.offset, obj.number, obj.generation)});
        continue;
      }
      objects.insert_or_assign(ObjectId{num, entry.generation}, std::move(obj.object));
    }
    // Streams with an indirect Length get a second try with that length.
    std::erase_if(failed, [&](const Failed& f) {
      // Every failed number came from table, so at cannot throw. objects already holds what the
      // first loop read, including integers that a Length may refer to.
      const XrefEntry& entry = table.at(f.number);
      auto obj = read_with_indirect_length(data, entry.offset, objects, index);
      if (!obj || obj->number != f.number || obj->generation != f.generation) return false;
      objects.insert_or_assign(ObjectId{f.number, f.generation}, std::move(obj->object));
      return true;
    });
    if (!failed.empty()) {
      // What still fails is taken from the scan by number and generation. One object missing there
      // too fails the open with the message of its first read.
      RescanResult& rs = get_rescan();
      for (const Failed& f : failed) {
        auto it = rs.objects.find(ObjectId{f.number, f.generation});
        if (it == rs.objects.end()) return parse_error(f.text);
        objects.insert_or_assign(it->first, it->second);
      }
    }
    // Carries the lengths applied by the first pass into the second, which then reads again just
    // the streams whose length is new or different.
    std::map<uint32_t, uint64_t> done;
    // Runs before unpacking, so that object streams with an indirect Length have their full data.
    MQ_TRY(Unit u1, resolve_lengths_impl(data, table, objects, &index, &done));
    // Object streams of an encrypted file hold encrypted data that nothing
    // here decrypts: they are left packed, and callers see the encryption.
    if (!trailer.contains("Encrypt")) {
      MQ_TRY(Unit u2, load_stream_objects_budgeted(objects, &table, objstm_budget));
      // A Length may refer to an integer that was inside an object stream and is known only now.
      MQ_TRY(Unit u3, resolve_lengths_impl(data, table, objects, &index, &done));
      (void)u2, (void)u3;
    }
    (void)u1;
    // A table with nothing but free entries is treated like a broken chain.
    if (objects.empty()) use_rescan = true;
  }

  if (use_rescan) {
    RescanResult& rs = get_rescan();
    objects = std::move(rs.objects);
    // Entries from a chain that failed later on are kept; the scan's trailer is used if there are
    // none.
    if (trailer.empty() && rs.trailer) trailer = std::move(*rs.trailer);
    if (trailer.empty())
      if (auto t = find_trailer_with_index(data, index)) trailer = std::move(*t);
    if (!trailer.contains("Encrypt")) {
      MQ_TRY(Unit u, load_stream_objects_budgeted(objects, nullptr, objstm_budget));
      (void)u;
    }
  }

  if (trailer.empty())
    if (auto t = find_trailer_with_index(data, index)) trailer = std::move(*t);
  if (objects.empty()) return parse_error("PDF contains no indirect objects");
  PdfDocument doc;
  doc.version = std::string(version);
  doc.trailer = std::move(trailer);
  // The table is ordered by number, so its last key holds the largest. This must come before the
  // move, and the test above ensures there is a last key.
  doc.max_object_number = objects.rbegin()->first.number;
  doc.objects = std::move(objects);
  return doc;
}

PdfResult<Bytes> read_pdf_file_bytes(const std::string& path) {
  // The C library would stop the name at a NUL and open another file.
  if (path.find('\0') != std::string::npos)
    return err(PdfReadError::io("file name contained an unexpected NUL byte"));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return err(PdfReadError::io(core::os_error_text(errno)));
  Bytes data;
  // A regular file's size is a hint for the first allocation; reading goes to the end.
  struct stat info;
  if (fstat(fileno(f), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    data.reserve(static_cast<size_t>(info.st_size));
  uint8_t buf[1 << 16];
  while (true) {
    size_t got = std::fread(buf, 1, sizeof buf, f);
    data.insert(data.end(), buf, buf + got);
    // A short count means the end or an error; ferror tells them apart.
    if (got < sizeof buf) break;
  }
  bool failed = std::ferror(f) != 0;
  // Saved before fclose, which may change errno.
  int e = errno;
  std::fclose(f);
  if (failed) return err(PdfReadError::io(core::os_error_text(e)));
  return data;
}

PdfResult<PdfDocument> open_pdf_file(const std::string& path) {
  MQ_TRY(Bytes data, read_pdf_file_bytes(path));
  // data is destroyed on return, so the document must hold copies and no views into it.
  return open_pdf_document(data);
}

}  // namespace miraloten::pdfread
