#include "markup/text_utils.h"

#include <cstring>

namespace miraloten::markup {

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_eq_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::vector<std::string> split_top_level_commas(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  int depth = 0;
  char quote = 0;
  bool escape = false;
  auto finish = [&]() {
    std::string_view t = trim_unicode_white_space(current);
    if (!t.empty()) pieces.emplace_back(t);
    current.clear();
  };
  for (char c : text) {
    if (quote) {
      current.push_back(c);
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 0) {
      finish();
      continue;
    }
    current.push_back(c);
  }
  finish();
  return pieces;
}

template <class Tokens>
static std::optional<std::size_t> find_with_impl(const Tokens& tokens) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (ascii_eq_ignore_case(tokens[i], "with")) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_with_token(const std::vector<std::string_view>& tokens) {
  return find_with_impl(tokens);
}
std::optional<std::size_t> find_with_token(const std::vector<std::string>& tokens) {
  return find_with_impl(tokens);
}

bool is_plain_identifier(std::string_view text) {
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_unicode_white_space(uint32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

namespace {

// Decodes one UTF-8 sequence at s[i]; malformed bytes decode as a value that
// is not white space and advance by one byte.
uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  unsigned char b0 = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  int n = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : 0;
  if (n == 0 || i + n >= s.size()) return 0xFFFFFFFF;
  uint32_t cp = b0 & (0x3F >> n);
  for (int k = 1; k <= n; ++k) {
    unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0xFFFFFFFF;
    cp = (cp << 6) | (b & 0x3F);
  }
  len = std::size_t(n) + 1;
  return cp;
}

// Length of the White_Space character ending at s[end-1], or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
  unsigned char last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return is_unicode_white_space(last) ? 1 : 0;
  for (std::size_t n = 2; n <= 3 && n <= end; ++n) {
    std::size_t len = 0;
    uint32_t cp = decode_at(s, end - n, len);
    if (len == n) return is_unicode_white_space(cp) ? n : 0;
  }
  return 0;
}

}  // namespace

bool is_unicode_white_space_only(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 0;
    uint32_t cp = decode_at(text, i, len);
    if (!is_unicode_white_space(cp)) return false;
    i += len;
  }
  return true;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size()) {
    std::size_t len = 0;
    uint32_t cp = decode_at(text, b, len);
    if (!is_unicode_white_space(cp)) break;
    b += len;
  }
  std::size_t e = text.size();
  while (e > b) {
    std::size_t n = white_space_before(text, e);
    if (n == 0 || e - n < b) break;
    e -= n;
  }
  return text.substr(b, e - b);
}

void append_utf8(std::string& out, uint32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

}  // namespace miraloten::markup
