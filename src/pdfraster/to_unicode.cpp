/*
 * Reads the code-to-text sections of a ToUnicode CMap and answers lookups in them. A lazy
 * tokenizer feeds the parser, which stores single codes in a hash map and ranges in a list, with
 * their destinations in shared pools. Once all input is read, the ranges are flattened into sorted
 * stretches per code length. Lookups rely on that index, so it is built last, and malformed
 * entries are passed over instead of stopping the parse.
 */
#include "pdfraster/to_unicode.h"

#include <algorithm>
#include <deque>
#include <numeric>

#include "pdfread/object.h"

namespace miraloten::pdfraster {

namespace {

enum class TokenKind : uint8_t { Word, Hex, Open, Close };

// A word is a view into the input, so the input must outlive the token, while hex bytes are owned.
struct Token {
  TokenKind kind = TokenKind::Word;
  std::string_view word;  // Word
  std::string bytes;      // Hex: the decoded bytes
};

bool is_white(uint8_t c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }
// A slash is not in this set, so a PDF name comes out as one word with its slash.
bool ends_word(uint8_t c) {
  return is_white(c) || c == '%' || c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']';
}
int hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Tokens produced one at a time, with a few tokens of lookahead.
class TokenStream {
 public:
  explicit TokenStream(std::span<const uint8_t> data) : d_(data) {}

  // The token k places ahead, or null at the end.
  const Token* peek(size_t k) {
    while (ahead_.size() <= k) {
      auto t = produce();
      if (!t) return nullptr;
      ahead_.push_back(std::move(*t));
    }
    return &ahead_[k];
  }
  void pop(size_t k) {
    for (size_t i = 0; i < k; ++i) {
      if (!peek(0)) return;
      ahead_.pop_front();
    }
  }

 private:
  std::optional<Token> produce() {
    const size_t n = d_.size();
    while (!stopped_ && i_ < n) {
      const uint8_t c = d_[i_];
      if (is_white(c)) {
        ++i_;
      } else if (c == '%') {
        while (i_ < n && d_[i_] != '\n' && d_[i_] != '\r') ++i_;
      } else if (c == '(') {
        // The opening parenthesis is read by the loop itself and raises the depth to 1, so nested
        // pairs are skipped until the matching close. A backslash takes the next byte with it, so
        // an escaped parenthesis does not count.
        int depth = 0;
        while (i_ < n) {
          const uint8_t b = d_[i_++];
          if (b == '\\') {
            if (i_ < n) ++i_;
          } else if (b == '(') {
            ++depth;
          } else if (b == ')' && --depth == 0) {
            break;
          }
        }
      } else if (c == '<' && i_ + 1 < n && d_[i_ + 1] == '<') {
        // Dictionary brackets yield no token, so the contents of a dictionary appear as ordinary
        // tokens.
        i_ += 2;
      } else if (c == '>') {
        i_ += (i_ + 1 < n && d_[i_ + 1] == '>') ? 2 : 1;
      } else if (c == ')') {
        ++i_;
      } else if (c == '<') {
        size_t j = i_ + 1;
        while (j < n && d_[j] != '>') ++j;
        if (j >= n) {
          // A hex string that is never closed ends the stream for good, since the loop checks this
          // flag before reading on.
          stopped_ = true;
          break;
        }
        Token t{TokenKind::Hex, {}, {}};
        bool ok = true;
        int high = -1;
        for (size_t k = i_ + 1; k < j && ok; ++k) {
          const uint8_t b = d_[k];
          if (is_white(b)) continue;
          const int v = hex_digit(b);
          if (v < 0) {
            ok = false;
          } else if (high < 0) {
            high = v;
          } else {
            t.bytes.push_back(char(high * 16 + v));
            high = -1;
          }
        }
        // An odd last digit is read as if a 0 followed: <ABC> gives the bytes AB C0.
        if (high >= 0) t.bytes.push_back(char(high * 16));
        i_ = j + 1;
        // A string with a bad digit yields no token, and scanning goes on after its closing
        // bracket.
        if (ok) return t;
      } else if (c == '[' || c == ']') {
        ++i_;
        return Token{c == '[' ? TokenKind::Open : TokenKind::Close, {}, {}};
      } else {
        // Each byte that ends a word has a branch above, so a word holds at least one byte and the
        // scan always moves forward.
        const size_t start = i_;
        while (i_ < n && !ends_word(d_[i_])) ++i_;
        return Token{TokenKind::Word, std::string_view(reinterpret_cast<const char*>(d_.data()) + start, i_ - start), {}};
      }
    }
    return std::nullopt;
  }

  std::span<const uint8_t> d_;
  size_t i_ = 0;
  bool stopped_ = false;
  std::deque<Token> ahead_;
};

// Only the last four bytes survive the shifts, so callers check the length before they use the
// value.
uint32_t be_value(std::string_view b) {
  uint32_t v = 0;
  for (unsigned char c : b) v = (v << 8) | c;
  return v;
}

void append_utf16_lossy(std::string& out, const uint16_t* units, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t u = units[i];
    // A high and a low unit combine into one code point: D83D DE00 gives 10000 + F400 + 200 =
    // 1F600 in hex. A surrogate without its partner becomes U+FFFD and uses up one unit only.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      pdfread::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      pdfread::append_utf8(out, 0xFFFD);
    } else {
      pdfread::append_utf8(out, u);
    }
  }
}

bool is_hex(const Token* t) { return t && t->kind == TokenKind::Hex; }
bool is_word(const Token* t, std::string_view w) { return t && t->kind == TokenKind::Word && t->word == w; }

}  // namespace

std::optional<std::vector<uint16_t>> be16_units(std::string_view bytes) {
  if (bytes.empty() || bytes.size() % 2) return std::nullopt;
  std::vector<uint16_t> units(bytes.size() / 2);
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = uint16_t((uint8_t(bytes[2 * i]) << 8) | uint8_t(bytes[2 * i + 1]));
  return units;
}

std::string decode_cmap_text(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (bytes.size() % 2) return pdfread::lossy_utf8_string(bytes);
  std::vector<uint16_t> units = *be16_units(bytes);
  std::string out;
  append_utf16_lossy(out, units.data(), units.size());
  return out;
}

// The length is part of the key, so <41> and <0041> are different codes. A repeated code replaces
// the earlier text.
void ToUnicodeMap::add_char(uint8_t length, uint32_t code, std::string text) {
  if (length >= 2) multibyte_chars_ = true;
  chars_.insert_or_assign((uint64_t(length) << 32) | code, std::move(text));
}

ToUnicodeMap ToUnicodeMap::parse(std::span<const uint8_t> data) {
  ToUnicodeMap map;
  TokenStream ts(data);
  while (const Token* t = ts.peek(0)) {
    if (is_word(t, "beginbfchar")) {
      ts.pop(1);
      while (const Token* p = ts.peek(0)) {
        if (is_word(p, "endbfchar")) {
          ts.pop(1);
          break;
        }
        const Token* q = ts.peek(1);
        p = ts.peek(0);
        if (is_hex(p) && is_hex(q)) {
          if (!p->bytes.empty() && p->bytes.size() <= 4)
            map.add_char(uint8_t(p->bytes.size()), be_value(p->bytes), decode_cmap_text(q->bytes));
          ts.pop(2);
        } else {
          // Dropping just one token lets the pairing find its place again after a stray word or
          // bracket.
          ts.pop(1);
        }
      }
    } else if (is_word(t, "beginbfrange")) {
      ts.pop(1);
      while (const Token* p = ts.peek(0)) {
        if (is_word(p, "endbfrange")) {
          ts.pop(1);
          break;
        }
        const Token* q = ts.peek(1);
        p = ts.peek(0);
        if (!(is_hex(p) && is_hex(q))) {
          ts.pop(1);
          continue;
        }
        const size_t len = p->bytes.size();
        const uint32_t lo = be_value(p->bytes), hi = be_value(q->bytes);
        if (len < 1 || len > 4 || q->bytes.size() != len || hi < lo) {
          ts.pop(2);
          continue;
        }
        const Token* dest = ts.peek(2);
        if (dest && dest->kind == TokenKind::Open) {
          ts.pop(3);
          // The count grows with each hex string found, not with the width of the range. Other
          // tokens in the list take no slot, and codes past the count have no text.
          ToUnicodeRange r{lo, hi, uint8_t(len), true, uint32_t(map.text_pool_.size()), 0};
          while (const Token* e = ts.peek(0)) {
            if (e->kind == TokenKind::Close) break;
            if (e->kind == TokenKind::Hex) {
              map.text_pool_.push_back(decode_cmap_text(e->bytes));
              ++r.count;
            }
            ts.pop(1);
          }
          // An empty list adds no range, so it cannot hide an earlier range over the same codes.
          if (r.count) map.ranges_.push_back(r);
          continue;  // resumes at the close bracket
        }
        if (dest && dest->kind == TokenKind::Hex) {
          // An empty or odd-length destination drops the range. Each stored unit range therefore
          // has at least one unit, which range_text needs when it changes the last one.
          if (auto units = be16_units(dest->bytes)) {
            map.ranges_.push_back(ToUnicodeRange{lo, hi, uint8_t(len), false, uint32_t(map.unit_pool_.size()),
                                                 uint32_t(units->size())});
            map.unit_pool_.insert(map.unit_pool_.end(), units->begin(), units->end());
          }
        }
        ts.pop(3);
      }
    } else {
      ts.pop(1);
    }
  }
  map.build_index();
  return map;
}

// For each code length, the ranges are laid over each other with the last read
// on top: stretches between range ends are painted latest range first, each
// stretch once, so a lookup is one binary search however many ranges overlap.
void ToUnicodeMap::build_index() {
  for (uint8_t length = 1; length <= 4; ++length) {
    std::vector<uint32_t> members;
    for (uint32_t i = 0; i < ranges_.size(); ++i)
      if (ranges_[i].code_length == length) members.push_back(i);
    if (members.empty()) continue;
    // Ranges 20-7F (index 0) and then 41-5A (index 1) give the hex points 20, 41, 5B, 80. Their
    // stretches belong to 0, 1, 0, and a closing -1 starts at 80.
    std::vector<uint64_t> points;
    points.reserve(members.size() * 2);
    for (uint32_t i : members) {
      points.push_back(ranges_[i].first);
      // The end is exclusive and held in 64 bits, because a range ending at FFFFFFFF would
      // otherwise wrap to 0.
      points.push_back(uint64_t(ranges_[i].last) + 1);
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    const size_t stretches = points.size() - 1;
    std::vector<int32_t> owner(stretches, -1);
    // The extra last slot is never painted and stays its own root, so a search past the final
    // stretch stops there.
    std::vector<uint32_t> next(stretches + 1);  // next unpainted stretch at or after i
    std::iota(next.begin(), next.end(), 0u);
    // Finds the root first, then points each visited slot straight at it, which keeps later
    // searches over painted stretches short.
    auto find = [&](uint32_t i) {
      uint32_t root = i;
      while (next[root] != root) root = next[root];
      while (next[i] != root) i = std::exchange(next[i], root);
      return root;
    };
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
      const ToUnicodeRange& r = ranges_[*it];
      const uint32_t lo = uint32_t(std::lower_bound(points.begin(), points.end(), uint64_t(r.first)) - points.begin());
      const uint32_t hi =
          uint32_t(std::lower_bound(points.begin(), points.end(), uint64_t(r.last) + 1) - points.begin());
      for (uint32_t s = find(lo); s < hi; s = find(s)) {
        owner[s] = int32_t(*it);
        // Linking to the next slot takes this stretch out of reach of the ranges painted later,
        // which were read earlier and must not override it.
        next[s] = s + 1;
      }
    }
    Stretches& out = index_[length - 1];
    for (size_t s = 0; s < stretches; ++s) {
      // Neighbouring stretches with the same owner, gaps included, are merged into one.
      if (!out.range.empty() && out.range.back() == owner[s]) continue;
      out.starts.push_back(uint32_t(points[s]));
      out.range.push_back(owner[s]);
    }
    // Without this marker, codes above the last range would fall into its stretch. It is left out
    // when the end is 2^32, as no code lies beyond.
    if (points.back() <= 0xFFFFFFFFu && out.range.back() != -1) {
      out.starts.push_back(uint32_t(points.back()));
      out.range.push_back(-1);
    }
  }
}

std::optional<std::string> ToUnicodeMap::range_text(const ToUnicodeRange& r, uint32_t code) const {
  // Does not underflow, because the index hands a code only to a range that covers it.
  const uint32_t k = code - r.first;
  if (r.texts) {
    if (k >= r.count) return std::nullopt;
    return text_pool_[r.begin + k];
  }
  uint16_t stack[16];
  std::vector<uint16_t> heap;
  uint16_t* units = stack;
  if (r.count > 16) {
    heap.resize(r.count);
    units = heap.data();
  }
  std::copy_n(unit_pool_.begin() + r.begin, r.count, units);
  // The offset is added to the last unit alone and wraps at 16 bits without a carry into the unit
  // before. With first code 10 and destination 0041, code 12 gives 0043, "C".
  units[r.count - 1] = uint16_t(units[r.count - 1] + k);
  std::string out;
  append_utf16_lossy(out, units, r.count);
  return out;
}

std::optional<std::string> ToUnicodeMap::lookup(uint8_t length, uint32_t code) const {
  if (length < 1 || length > 4) return std::nullopt;
  if (!chars_.empty())
    if (auto it = chars_.find((uint64_t(length) << 32) | code); it != chars_.end()) return it->second;
  const Stretches& s = index_[length - 1];
  if (s.starts.empty()) return std::nullopt;
  // Finds the first stretch that starts after the code, so the one before it holds the code. No
  // stretch before it means the code lies below every range.
  auto it = std::upper_bound(s.starts.begin(), s.starts.end(), code);
  if (it == s.starts.begin()) return std::nullopt;
  const int32_t r = s.range[size_t(it - s.starts.begin()) - 1];
  if (r < 0) return std::nullopt;
  return range_text(ranges_[size_t(r)], code);
}

bool ToUnicodeMap::has_multibyte_codes() const {
  if (multibyte_chars_) return true;
  return std::any_of(ranges_.begin(), ranges_.end(), [](const ToUnicodeRange& r) { return r.code_length >= 2; });
}

}  // namespace miraloten::pdfraster
