// The rescan's recognizer: the outcomes of the reader's object reads without
// building objects. Every step mirrors the lexer and parse_indirect_object.
//
// Two reads that start at different places (one inside a comment or a string
// of the other) fall into step once both skip to the same position after a
// comment, a string or a hex string: from there on they meet the same tokens.
// The outcome of the rest of the current step from such a point (the rest of
// a container, an object, a reference, an indirect-object header) depends
// only on the position, the kind of step and the depth, so it is remembered;
// so is the rest of a container after an item that passed such a point.
#include <limits>

#include "core/text_tools.h"
#include "pdfread/reader.h"

namespace miraloten::pdfread {

namespace {

bool keyword_at(ByteView data, uint64_t pos, std::string_view keyword) {
  PdfLexer lx(data, pos);
  return lx.match_keyword(keyword);
}

uint64_t regular_end(ByteView data, uint64_t p) {
  while (p < data.size() && is_pdf_regular(data[size_t(p)])) ++p;
  return p;
}

// Whether the name whose bytes after "/" start at `p` reads as "Length",
// with the #xx escapes of PdfLexer::parse_name.
bool name_is_length(ByteView data, uint64_t p) {
  static constexpr std::string_view kLength = "Length";
  const uint64_t n = data.size();
  size_t k = 0;
  while (p < n && is_pdf_regular(data[size_t(p)])) {
    uint8_t c = data[size_t(p)];
    int h = -1, l = -1;
    if (c == '#' && p + 2 < n) {
      h = core::hex_digit_value(data[size_t(p) + 1]);
      l = core::hex_digit_value(data[size_t(p) + 2]);
    }
    if (h >= 0 && l >= 0) {
      c = uint8_t(h * 16 + l);
      p += 3;
    } else {
      ++p;
    }
    if (k == kLength.size() || uint8_t(kLength[k]) != c) return false;
    ++k;
  }
  return k == kLength.size();
}

}  // namespace

ObjectRecognizer::ObjectRecognizer(const ScanIndexes& index) : index_(index), data_(index.data) {}

uint64_t ObjectRecognizer::skip(uint64_t pos, bool& comment) const {
  const uint64_t n = data_.size();
  uint64_t p = pos < n ? pos : n;
  while (p < n) {
    uint8_t c = data_[size_t(p)];
    if (is_pdf_whitespace(c)) {
      ++p;
    } else if (c == '%') {
      comment = true;
      p = index_.line_ends.next(p);
    } else {
      break;
    }
  }
  return p > pos ? p : pos;
}

template <class F>
ObjectRecognizer::Item ObjectRecognizer::remembered(uint64_t pos, State state, uint32_t depth, F compute) {
  const uint64_t key = pos << 12 | uint64_t(state) << 9 | depth;
  if (auto it = memo_.find(key); it != memo_.end()) return it->second;
  Item r = compute();
  r.in_step = true;
  memo_.emplace(key, r);
  return r;
}

std::optional<uint64_t> ObjectRecognizer::object_end(uint64_t pos, uint32_t depth) {
  Item r = object(pos, depth);
  if (!r.ok) return std::nullopt;
  return r.end;
}

std::optional<uint64_t> ObjectRecognizer::dictionary_end(uint64_t pos, uint32_t depth) {
  bool comment = false;
  const uint64_t q = skip(pos, comment);
  auto read = [&] {
    if (q + 1 >= data_.size() || data_[size_t(q)] != '<' || data_[size_t(q) + 1] != '<') return Item{};
    return container_rest(q + 2, depth, true);
  };
  Item r = comment ? remembered(q, kDictionary, depth, read) : read();
  if (!r.ok) return std::nullopt;
  return r.end;
}

std::optional<uint64_t> ObjectRecognizer::indirect_object_end(uint64_t pos) {
  PdfLexer lx = index_.lexer(pos);
  lx.skip_whitespace_and_comments();
  auto number = read_unsigned_token(lx);
  if (!number.ok()) return std::nullopt;
  bool comment = false;
  const uint64_t q = skip(lx.pos, comment);
  Item rest = comment ? remembered(q, kHeaderGen, 0, [&] { return after_number(q); }) : after_number(q);
  if (!rest.ok || *number > 0xFFFFFFFFull) return std::nullopt;
  return rest.end;
}

ObjectRecognizer::Item ObjectRecognizer::after_number(uint64_t pos) {
  PdfLexer lx(data_, pos);
  auto generation = read_unsigned_token(lx);
  if (!generation.ok()) return {};
  bool comment = false;
  const uint64_t q = skip(lx.pos, comment);
  Item rest = comment ? remembered(q, kHeaderObj, 0, [&] { return after_generation(q); }) : after_generation(q);
  if (*generation > 0xFFFF) return {};
  return rest;
}

ObjectRecognizer::Item ObjectRecognizer::after_generation(uint64_t pos) {
  if (!keyword_at(data_, pos, "obj")) return {};
  Item object_read = object(pos + 3, 0);
  if (!object_read.ok) return {};
  return indirect_tail(object_read);
}

// What parse_indirect_object does after the object: stream data and endobj.
ObjectRecognizer::Item ObjectRecognizer::indirect_tail(const Item& object_read) {
  const uint64_t n = data_.size();
  bool comment = false;
  uint64_t p = object_read.end;
  if (object_read.dictionary) {
    const uint64_t q = skip(p, comment);
    if (keyword_at(data_, q, "stream")) {
      uint64_t s = q + 6;
      if (s < n && data_[size_t(s)] == '\n') {
        ++s;
      } else if (s < n && data_[size_t(s)] == '\r') {
        ++s;
        if (s < n && data_[size_t(s)] == '\n') ++s;
      }
      if (object_read.length == 1) {
        const uint64_t length = uint64_t(object_read.length_value);
        if (length > std::numeric_limits<uint64_t>::max() - s || s + length > n) return {};
        const uint64_t t = skip(s + length, comment);
        if (!keyword_at(data_, t, "endstream")) return {};
        p = t + 9;
      } else {
        auto found = index_.endstreams.find(s);
        if (!found) return {};
        p = *found + 9;
      }
    }
  }
  const uint64_t q = skip(p, comment);
  if (!keyword_at(data_, q, "endobj")) return {};
  Item out;
  out.ok = true;
  out.end = q + 6;
  return out;
}

ObjectRecognizer::Item ObjectRecognizer::object(uint64_t pos, uint32_t depth) {
  if (depth > PDF_MAX_NESTING) return {};
  bool comment = false;
  const uint64_t q = skip(pos, comment);
  if (comment) return remembered(q, kObject, depth, [&] { return object_at(q, depth); });
  return object_at(q, depth);
}

ObjectRecognizer::Item ObjectRecognizer::object_at(uint64_t p, uint32_t depth) {
  const uint64_t n = data_.size();
  if (p >= n) return {};
  Item out;
  switch (data_[size_t(p)]) {
    case '(': {
      auto end = index_.strings.end_of(p);
      if (!end) {
        // Not indexed (never so for a "("): read it.
        PdfLexer lx = index_.lexer(p);
        if (!lx.parse_object(depth).ok()) return {};
        end = lx.pos;
      }
      if (*end == LiteralStringIndex::kUnterminated) return {};
      out.ok = out.in_step = true;
      out.end = *end;
      return out;
    }
    case '/':
      out.ok = true;
      out.end = regular_end(data_, p + 1);
      return out;
    case '<': {
      if (p + 1 < n && data_[size_t(p) + 1] == '<') {
        out = container_rest(p + 2, depth + 1, true);
        out.dictionary = out.ok;
        return out;
      }
      uint64_t q = p + 1;
      while (true) {
        if (q >= n) return {};
        const uint8_t c = data_[size_t(q++)];
        if (is_pdf_whitespace(c)) continue;
        if (c == '>') break;
        if (core::hex_digit_value(c) < 0) return {};
      }
      out.ok = out.in_step = true;
      out.end = q;
      return out;
    }
    case '[':
      out = container_rest(p + 1, depth + 1, false);
      out.dictionary = false;
      return out;
    case 't':
    case 'f':
    case 'n': {
      const uint8_t c = data_[size_t(p)];
      std::string_view keyword = c == 't' ? "true" : c == 'f' ? "false" : "null";
      if (!keyword_at(data_, p, keyword)) return {};
      out.ok = true;
      out.end = p + keyword.size();
      return out;
    }
    default: {
      const uint8_t c = data_[size_t(p)];
      if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) return number(p);
      return {};
    }
  }
}

ObjectRecognizer::Item ObjectRecognizer::number(uint64_t p) {
  const uint64_t token_end = regular_end(data_, p);
  std::string_view token = as_chars(data_.subspan(size_t(p), size_t(token_end - p)));
  if (!is_valid_utf8(token)) return {};
  Item out;
  const bool realish = token.find_first_of(".eE") != std::string_view::npos;
  int64_t value = 0;
  if (!realish && parse_i64_token(token, value) && value >= 0) {
    bool comment = false;
    const uint64_t q = skip(token_end, comment);
    Item tail = comment ? remembered(q, kRefGen, 0, [&] { return ref_tail(q); }) : ref_tail(q);
    if (tail.ok && uint64_t(value) < (uint64_t(1) << 32) && tail.value < (1 << 16)) {
      out.ok = true;
      out.in_step = tail.in_step;
      out.end = tail.end;
      return out;
    }
    out.ok = out.integer = true;
    out.value = value;
    out.end = token_end;
    return out;
  }
  float f = 0;
  bool finite = true;
  if (!parse_real_token(token, f, finite) || !finite) return {};
  out.ok = true;
  out.end = token_end;
  return out;
}

// After an integer: a generation and "R"; the outcome's value is the generation.
ObjectRecognizer::Item ObjectRecognizer::ref_tail(uint64_t q) {
  const uint64_t g_end = regular_end(data_, q);
  std::string_view g = as_chars(data_.subspan(size_t(q), size_t(g_end - q)));
  int64_t generation = 0;
  if (g.empty() || g.find('.') != std::string_view::npos || !parse_i64_token(g, generation) || generation < 0)
    return {};
  bool comment = false;
  const uint64_t r = skip(g_end, comment);
  if (!keyword_at(data_, r, "R")) return {};
  Item out;
  out.ok = true;
  out.in_step = comment;
  out.value = generation;
  out.end = r + 1;
  return out;
}

// The rest of an array (items at `item_depth`) or of a dictionary (values at
// `item_depth`) from `pos`, up to and including its close. A dictionary's
// outcome carries its last Length entry, as Dictionary::from_unsorted keeps it.
ObjectRecognizer::Item ObjectRecognizer::container_rest(uint64_t pos, uint32_t item_depth, bool dictionary) {
  const uint64_t n = data_.size();
  const size_t mark = pending_.size();
  const State state = dictionary ? kDictKey : kArrayItem;
  uint64_t lengths = 0;  // Length entries met here, the last one in `last`
  Item last, out;
  bool in_step = false, after_step = false, remembered_rest = false;
  while (true) {
    bool comment = false;
    const uint64_t q = skip(pos, comment);
    if (comment || after_step) {
      in_step = true;
      const uint64_t key = q << 12 | uint64_t(state) << 9 | item_depth;
      if (auto it = memo_.find(key); it != memo_.end()) {
        out = it->second;
        remembered_rest = true;
        break;
      }
      pending_.push_back({key, lengths});
    }
    if (dictionary ? (q + 1 < n && data_[size_t(q)] == '>' && data_[size_t(q) + 1] == '>')
                   : (q < n && data_[size_t(q)] == ']')) {
      out = Item{};
      out.ok = true;
      out.end = q + (dictionary ? 2 : 1);
      break;
    }
    Item item;
    if (dictionary) {
      if (q >= n || data_[size_t(q)] != '/') {
        out = Item{};
        break;
      }
      const bool is_length = name_is_length(data_, q + 1);
      item = object(regular_end(data_, q + 1), item_depth);
      if (item.ok && is_length) {
        ++lengths;
        last.length = item.integer ? 1 : 2;
        last.length_value = item.value;
      }
    } else {
      item = object(q, item_depth);
    }
    if (!item.ok) {
      out = Item{};
      break;
    }
    after_step = item.in_step;
    pos = item.end;
  }
  // The rest from each point passed: its last Length entry is the remembered
  // rest's, else the last one met after the point.
  auto length_after = [&](uint64_t seen, Item& into) {
    if (remembered_rest && out.length != 0) {
      into.length = out.length;
      into.length_value = out.length_value;
    } else if (lengths > seen) {
      into.length = last.length;
      into.length_value = last.length_value;
    } else {
      into.length = 0;
    }
  };
  for (size_t i = mark; i < pending_.size(); ++i) {
    Item v = out;
    v.in_step = true;
    length_after(pending_[i].lengths_seen, v);
    memo_.emplace(pending_[i].key, v);
  }
  pending_.resize(mark);
  Item result = out;
  result.in_step = in_step || remembered_rest;
  result.integer = result.dictionary = false;
  length_after(0, result);
  return result;
}

}  // namespace miraloten::pdfread
