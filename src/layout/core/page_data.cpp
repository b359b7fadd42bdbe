/*
 * Gathers marker values from finished pages into per-page and document-wide results, and writes
 * those results into the page tokens of a text. The builder sorts the configured keys once; the
 * position of a key in that list is then its position in every page's values and in the totals,
 * which is what the lookups rely on. Token expansion reads the finished records through those
 * lookups, so the records must be built first. Arithmetic on sums and counts stops at the 64-bit
 * limits instead of wrapping.
 */
#include "layout/core/page_data.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_map>

#include "core/text_tools.h"

namespace miraloten::layout {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// Zero fill of a fraction stops here, so a huge scale cannot ask for
// gigabytes of zeros.
constexpr uint32_t kMaxFractionDigits = 65535;

// Both operands are non-negative.
int64_t sat_mul(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_mul_overflow(a, b, &r) ? kMax : r;
}
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  // An overflow needs two operands of the same sign, so the sign of `b` alone tells which limit
  // was passed.
  return b > 0 ? kMax : kMin;
}
uint64_t sat_add_u(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

int64_t pow10_sat(uint64_t e) {
  // 10^18 is the largest power of ten an int64_t holds; the test also bounds the loop for a large
  // exponent.
  if (e > 18) return kMax;
  int64_t r = 1;
  for (uint64_t i = 0; i < e; ++i) r *= 10;
  return r;
}

void append_u64(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The variant alternative chosen here must match the operation's kind, because the builder later
// takes totals apart with `std::get`, which throws on another alternative.
PageDataValue empty_value(const PageDataOp& op) {
  switch (op.kind) {
    case PageDataOp::Kind::Every: return std::vector<std::string>{};
    case PageDataOp::Kind::Count: return uint64_t{0};
    case PageDataOp::Kind::Sum: break;
  }
  return PageDataSum{0, op.scale};
}

// Copies the text once, left to right, and never searches what it has inserted. The token must not
// be empty, or the search would not advance.
void replace_all(std::string& text, std::string_view token, std::string_view with) {
  size_t at = text.find(token);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (at != std::string::npos) {
    out.append(text, pos, at - pos);
    out.append(with);
    pos = at + token.size();
    at = text.find(token, pos);
  }
  out.append(text, pos);
  text = std::move(out);
}

// An empty list adds nothing, so the token that asked for it vanishes from the text.
void append_joined(std::string& out, const std::vector<std::string>& texts) {
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(texts[i]);
  }
}

// Appends the expansion of one token; false when it stays unchanged.
bool expand_token(std::string& out, std::string_view name, std::string_view key, uint64_t page_number,
                  const PageDataRecords& records) {
  const bool total = name == "total" || name == "total_count" || name == "total_every";
  if (!total && name != "sum" && name != "count" && name != "every") return false;
  // Pages are numbered from 1 and stored from 0; the caller has already turned page number 0 away,
  // so the subtraction cannot wrap.
  const PageDataValue* v = total ? records.total(key) : records.page_value(page_number - 1, key);
  if (v == nullptr) return false;
  if (name == "sum" || name == "total") {
    const auto* s = std::get_if<PageDataSum>(v);
    // A token whose name does not fit the key's operation, such as {sum:k} on a counted key,
    // leaves before anything is appended, and the caller copies it as written.
    if (s == nullptr) return false;
    out.append(format_page_data_value(s->value, s->scale));
  } else if (name == "count" || name == "total_count") {
    const auto* c = std::get_if<uint64_t>(v);
    if (c == nullptr) return false;
    append_u64(out, *c);
  } else {
    const auto* e = std::get_if<std::vector<std::string>>(v);
    if (e == nullptr) return false;
    append_joined(out, *e);
  }
  return true;
}

}  // namespace

std::optional<size_t> PageDataRecords::key_index(std::string_view key) const {
  // The binary search holds only while `keys` stays in the byte order the builder gave it.
  auto it = std::lower_bound(keys.begin(), keys.end(), key, [](const std::string& a, std::string_view b) { return a < b; });
  if (it == keys.end() || *it != key) return std::nullopt;
  return static_cast<size_t>(it - keys.begin());
}

const PageDataValue* PageDataRecords::page_value(size_t page_index, std::string_view key) const {
  if (page_index >= pages.size()) return nullptr;
  auto i = key_index(key);
  return i ? &pages[page_index][*i] : nullptr;
}

const PageDataValue* PageDataRecords::total(std::string_view key) const {
  auto i = key_index(key);
  return i ? &totals[*i] : nullptr;
}

// Digits build up the integer part and up to `scale` fraction digits; further ones are dropped,
// not rounded. With scale 2, "-12.345" keeps 12 and 34 and gives -1234, and "3.5" gives 3 * 100 +
// 5 * 10 = 350.
std::optional<int64_t> parse_page_data_sum(std::string_view text, uint32_t scale) {
  bool sign_seen = false, in_fraction = false, negative = false;
  bool any_digit = false;
  int64_t integer = 0, fraction = 0;
  uint64_t fraction_digits = 0;  // kept, at most `scale`
  for (char c : text) {
    if (c == '.') {
      in_fraction = true;  // a second "." changes nothing
    } else if (!sign_seen && (c == '+' || c == '-')) {
      sign_seen = true;
      negative = c == '-';
    } else if (c >= '0' && c <= '9') {
      any_digit = true;
      const int64_t d = c - '0';
      if (!in_fraction) {
        integer = sat_add(sat_mul(integer, 10), d);
      } else if (fraction_digits < scale) {
        fraction = sat_add(sat_mul(fraction, 10), d);
        ++fraction_digits;
      }
    }
  }
  if (!any_digit) return std::nullopt;
  const int64_t magnitude =
      sat_add(sat_mul(integer, pow10_sat(scale)), sat_mul(fraction, pow10_sat(uint64_t(scale) - fraction_digits)));
  return negative ? -magnitude : magnitude;
}

std::string format_page_data_value(int64_t value, uint32_t scale) {
  std::string out;
  // Negating as unsigned also covers the int64_t minimum, whose magnitude no int64_t can hold.
  const uint64_t m = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  if (value < 0) out.push_back('-');
  if (scale == 0) {
    append_u64(out, m);
    return out;
  }
  const uint64_t d = uint64_t(pow10_sat(scale));
  append_u64(out, m / d);
  out.push_back('.');
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, m % d);
  const size_t digits = static_cast<size_t>(r.ptr - buf);
  const size_t width = std::min(scale, kMaxFractionDigits);
  // The remainder loses its leading zeros: -5 at scale 2 splits into 0 and 5, and one zero is
  // added to give "-0.05".
  if (digits < width) out.append(width - digits, '0');
  out.append(buf, r.ptr);
  return out;
}

PageDataRecords build_page_data_records(std::span<const canvas::Page> pages, const PageDataConfig& config) {
  PageDataRecords records;
  std::vector<const std::pair<const std::string, PageDataOp>*> sorted;
  sorted.reserve(config.size());
  for (const auto& entry : config) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::vector<PageDataOp> ops;
  std::unordered_map<std::string_view, size_t> index;
  records.keys.reserve(config.size());
  ops.reserve(config.size());
  for (const auto* entry : sorted) {
    records.keys.push_back(entry->first);
    ops.push_back(entry->second);
    records.totals.push_back(empty_value(entry->second));
  }
  // The index holds views into `records.keys`, so it is filled once the list is complete and the
  // strings no longer move.
  for (size_t i = 0; i < records.keys.size(); ++i) index.emplace(records.keys[i], i);

  records.pages.reserve(pages.size());
  std::vector<std::vector<std::string_view>> found(ops.size());
  for (const canvas::Page& page : pages) {
    // Emptied per page, since the lists are reused and would otherwise count markers of earlier
    // pages again.
    for (auto& f : found) f.clear();
    if (!index.empty()) {
      for (const canvas::Command& c : page.commands) {
        const auto* m = c.get_if<canvas::cmd::Meta>();
        if (m == nullptr) continue;
        if (auto it = index.find(std::string_view(m->key)); it != index.end()) found[it->second].push_back(m->value);
      }
    }
    // A page without a matching marker still gets one value per key, an empty list or zero, which
    // keeps the columns aligned with `keys`.
    std::vector<PageDataValue>& entry = records.pages.emplace_back();
    entry.reserve(ops.size());
    for (size_t k = 0; k < ops.size(); ++k) {
      const PageDataOp& op = ops[k];
      PageDataValue& total = records.totals[k];
      switch (op.kind) {
        case PageDataOp::Kind::Every: {
          std::vector<std::string> texts(found[k].begin(), found[k].end());
          auto& all = std::get<std::vector<std::string>>(total);
          all.insert(all.end(), texts.begin(), texts.end());
          entry.emplace_back(std::move(texts));
          break;
        }
        case PageDataOp::Kind::Count: {
          const uint64_t n = found[k].size();
          std::get<uint64_t>(total) = sat_add_u(std::get<uint64_t>(total), n);
          entry.emplace_back(n);
          break;
        }
        case PageDataOp::Kind::Sum: {
          int64_t sum = 0;
          for (std::string_view text : found[k])
            if (auto v = parse_page_data_sum(text, op.scale)) sum = sat_add(sum, *v);
          auto& t = std::get<PageDataSum>(total);
          t.value = sat_add(t.value, sum);
          entry.emplace_back(PageDataSum{sum, op.scale});
          break;
        }
      }
    }
  }
  records.page_count = pages.size();
  return records;
}

std::string expand_page_data_tokens(std::string_view text, uint64_t page_number, uint64_t page_count,
                                    const PageDataRecords* records) {
  std::string s(text);
  if (s.find('{') == std::string::npos) return s;
  {
    std::string number;
    append_u64(number, page_number);
    // The closing brace is part of the token, so this pass leaves "{pages}" alone for the next
    // one.
    replace_all(s, "{page}", number);
    number.clear();
    append_u64(number, page_count);
    replace_all(s, "{pages}", number);
  }
  if (records == nullptr || page_number == 0) return s;  // page-data tokens stay as they are
  std::string out;
  out.reserve(s.size());
  const std::string_view all = s;
  size_t pos = 0;
  while (pos < all.size()) {
    const size_t open = all.find('{', pos);
    if (open == std::string_view::npos) break;
    out.append(all.substr(pos, open - pos));
    const size_t close = all.find('}', open + 1);
    if (close == std::string_view::npos) {
      // An unclosed brace ends the scan, and the rest is copied as it stands from there.
      pos = open;
      break;
    }
    const std::string_view body = all.substr(open + 1, close - open - 1);
    pos = close + 1;
    const size_t colon = body.find(':');
    bool expanded = false;
    if (colon != std::string_view::npos) {
      const std::string_view name = core::trim_unicode_whitespace(body.substr(0, colon));
      const std::string_view key = core::trim_unicode_whitespace(body.substr(colon + 1));
      // Expanded values go straight to `out` and are not scanned again, so braces inside marker
      // texts stay literal.
      if (!key.empty()) expanded = expand_token(out, name, key, page_number, *records);
    }
    if (!expanded) out.append(all.substr(open, close - open + 1));
  }
  out.append(all.substr(std::min(pos, all.size())));
  return out;
}

}  // namespace miraloten::layout
