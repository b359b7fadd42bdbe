/*
 * Turns glyph names into Unicode text and reads the code-to-name table out of a Type 1 font
 * program. A name is tried in a fixed order: without its suffix, as hexadecimal code points, as a
 * single character, then in the small table here. Only when that fails are ligature names split
 * and their parts looked up in the built-in font metrics as well. The program reader tokenizes
 * just the clear-text head of the font and yields names without their slash, the form the name
 * functions take. Text that cannot be found is reported as no value, not as an empty string.
 */
#include "pdfraster/glyph_names.h"

#include <algorithm>
#include <array>

#include "core/text_tools.h"
#include "font/faces/base14.h"

namespace miraloten::pdfraster {

namespace {

struct NamedGlyph {
  std::string_view name;
  std::string_view text;
};

// Sorted by name (byte order). Some departures from the glyph list are kept on
// purpose: the no-break spaces give a plain space, quotesingle and quotedbl the
// right quotation marks, the ligatures and dotlessi plain letters.
constexpr auto kNamedGlyphs = std::to_array<NamedGlyph>({
    {"AE", "\xC3\x86"},
    {"OE", "\xC5\x92"},
    {"ae", "\xC3\xA6"},
    {"ampersand", "&"},
    {"asciicircum", "^"},
    {"asciitilde", "~"},
    {"asterisk", "*"},
    {"at", "@"},
    {"backslash", "\\"},
    {"bar", "|"},
    {"braceleft", "{"},
    {"braceright", "}"},
    {"bracketleft", "["},
    {"bracketright", "]"},
    {"bullet", "\xE2\x80\xA2"},
    {"colon", ":"},
    {"comma", ","},
    {"copyright", "\xC2\xA9"},
    {"degree", "\xC2\xB0"},
    {"dollar", "$"},
    {"dotlessi", "i"},
    {"eight", "8"},
    {"ellipsis", "\xE2\x80\xA6"},
    {"emdash", "\xE2\x80\x94"},
    {"endash", "\xE2\x80\x93"},
    {"equal", "="},
    {"exclam", "!"},
    {"ff", "ff"},
    {"ffi", "ffi"},
    {"ffl", "ffl"},
    {"fi", "fi"},
    {"five", "5"},
    {"fl", "fl"},
    {"four", "4"},
    {"germandbls", "\xC3\x9F"},
    {"greater", ">"},
    {"hyphen", "-"},
    {"less", "<"},
    {"mu", "\xC2\xB5"},
    {"nbspace", " "},
    {"nine", "9"},
    {"nonbreakingspace", " "},
    {"numbersign", "#"},
    {"oe", "\xC5\x93"},
    {"one", "1"},
    {"paragraph", "\xC2\xB6"},
    {"parenleft", "("},
    {"parenright", ")"},
    {"percent", "%"},
    {"period", "."},
    {"plus", "+"},
    {"question", "?"},
    {"quotedbl", "\xE2\x80\x9D"},
    {"quotedblleft", "\xE2\x80\x9C"},
    {"quotedblright", "\xE2\x80\x9D"},
    {"quoteleft", "\xE2\x80\x98"},
    {"quoteright", "\xE2\x80\x99"},
    {"quotesingle", "\xE2\x80\x99"},
    {"registered", "\xC2\xAE"},
    {"section", "\xC2\xA7"},
    {"semicolon", ";"},
    {"seven", "7"},
    {"six", "6"},
    {"slash", "/"},
    {"space", " "},
    {"tab", "\t"},
    {"three", "3"},
    {"trademark", "\xE2\x84\xA2"},
    {"two", "2"},
    {"underscore", "_"},
    {"uni00A0", " "},
    {"zero", "0"},
});
// Guards the number of entries only. The order is not checked here, yet the binary search in
// convert depends on it.
static_assert(kNamedGlyphs.size() == 72);

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True for an empty string as well; the callers check the length first.
bool all_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return hex_value(c) >= 0; });
}

// Expects hex digits only, since the -1 for other characters would spoil the sum. The callers pass
// four to six digits, well within 32 bits.
uint32_t hex_number(std::string_view s) {
  uint32_t v = 0;
  for (char c : s) v = v * 16 + uint32_t(hex_value(c));
  return v;
}

// A no-break space becomes a plain one here too, so uni00A0 and u00A0 agree with nbspace in the
// table. Surrogates are ruled out by the callers.
void append_scalar(std::string& out, uint32_t cp) { core::append_utf8_raw(out, cp == 0xA0 ? 0x20 : char32_t(cp)); }

// Expects trimmed, valid UTF-8. The part before the first point has no point of its own, so the
// recursion goes one level deep. If that part is unknown, the whole name is still tried below.
std::optional<std::string> convert(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (size_t dot = name.find('.'); dot != std::string_view::npos) {
    if (auto base = convert(core::trim_unicode_whitespace(name.substr(0, dot)))) {
      // Small capitals are given as capitals: a.sc becomes A and fi.sc becomes FI. Only ASCII
      // letters change, so the bytes of longer UTF-8 sequences stay intact.
      if (name.ends_with(".sc"))
        for (char& c : *base)
          if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      return base;
    }
  }
  // Each group of four digits is one character, so uni00660069 gives "fi". One surrogate among
  // them rejects the whole name.
  if (name.size() > 3 && name.starts_with("uni") && (name.size() - 3) % 4 == 0 && all_hex(name.substr(3))) {
    std::string out;
    for (size_t i = 3; i < name.size(); i += 4) {
      const uint32_t cp = hex_number(name.substr(i, 4));
      if (cp >= 0xD800 && cp <= 0xDFFF) return std::nullopt;
      append_scalar(out, cp);
    }
    return out;
  }
  // A single code point of four to six digits, as in u1F600. A value outside Unicode does not end
  // the search; the name goes on to the table.
  if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u' && all_hex(name.substr(1))) {
    const uint32_t cp = hex_number(name.substr(1));
    if (cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
      std::string out;
      append_scalar(out, cp);
      return out;
    }
  }
  // A one-character name stands for itself, which is why the table has no entries for plain
  // letters.
  if (name.size() == 1) return std::string(name);
  auto it = std::lower_bound(kNamedGlyphs.begin(), kNamedGlyphs.end(), name,
                             [](const NamedGlyph& g, std::string_view n) { return g.name < n; });
  if (it != kNamedGlyphs.end() && it->name == name) return std::string(it->text);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> glyph_name_to_unicode(std::string_view name) {
  if (!core::is_valid_utf8(name)) return std::nullopt;
  return convert(core::trim_unicode_whitespace(name));
}

namespace {

// The small table comes first so that its deliberate departures win over the metrics. A name known
// to both fonts takes its text from Times-Roman.
std::optional<std::string> listed_glyph_text(std::string_view name) {
  if (auto text = glyph_name_to_unicode(name)) return text;
  for (std::string_view font : {"Times-Roman", "Symbol"})
    if (const auto metrics = font::base14_font_metrics(font))
      if (const auto glyph = metrics->glyph_by_name(name)) return std::string(metrics->names[*glyph].character);
  return std::nullopt;
}

}  // namespace

// A name such as f_f_i.alt fails as a whole, loses its suffix and is joined from f, f and i into
// "ffi". One unknown part fails the entire name, so partial text is never returned.
std::optional<std::string> glyph_name_text(std::string_view name) {
  if (auto text = glyph_name_to_unicode(name)) return text;
  // A suffix after a point names a variant of the same characters; parts
  // joined by "_" (f_f_i) name a ligature of theirs.
  const std::string_view base = name.substr(0, name.find('.'));
  if (base.empty()) return std::nullopt;
  std::string out;
  // The comparison includes the end, so a trailing "_" produces one more, empty part instead of
  // being passed over. After the last real part, start is one past the end and the loop stops.
  for (size_t start = 0; start <= base.size();) {
    const size_t end = std::min(base.find('_', start), base.size());
    const auto part = listed_glyph_text(base.substr(start, end - start));
    if (!part) return std::nullopt;
    out += *part;
    start = end + 1;
  }
  return out;
}

namespace {

// The clear-text tokens of a Type 1 program, up to "eexec": names keep their
// "/", strings and comments are skipped.
class Type1Tokens {
 public:
  // Only a view is kept, and the tokens are views too, so the program's bytes must outlive both.
  explicit Type1Tokens(std::string_view text) : text_(text) {}

  // An empty view means the end of the text, as a real token has at least one character. "dup 65
  // /A put" gives dup, 65, /A and put.
  std::string_view next() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '%') {
        while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
      } else if (c == '(') {
        // A string, with nesting and escapes.
        int depth = 0;
        // A backslash skips the character after it, so an escaped parenthesis doesn't change the
        // depth. An unclosed string runs to the end and can leave pos_ past it, which is why the
        // later test uses >=.
        for (; pos_ < text_.size(); ++pos_) {
          if (text_[pos_] == '\\') ++pos_;
          else if (text_[pos_] == '(') ++depth;
          else if (text_[pos_] == ')' && --depth == 0) break;
        }
        ++pos_;
      } else if (is_space(c)) {
        ++pos_;
      } else {
        break;
      }
    }
    if (pos_ >= text_.size()) return {};
    // The first character is taken whatever it is, so each call moves forward. A slash goes on to
    // collect its name, while other delimiters are tokens by themselves.
    const size_t start = pos_++;
    if (is_delimiter(text_[start]) && text_[start] != '/') return text_.substr(start, 1);
    while (pos_ < text_.size() && !is_space(text_[pos_]) && !is_delimiter(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0; }
  static bool is_delimiter(char c) {
    return c == '/' || c == '[' || c == ']' || c == '{' || c == '}' || c == '(' || c == ')' || c == '<' || c == '>' ||
           c == '%';
  }
  std::string_view text_;
  size_t pos_ = 0;
};

// Three digits at most keep the value below 1000, so it cannot overflow; the caller still has to
// check it against 256. Radix forms such as 8#101 are refused.
std::optional<uint32_t> small_number(std::string_view token) {
  if (token.empty() || token.size() > 3) return std::nullopt;
  uint32_t v = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint32_t(c - '0');
  }
  return v;
}

}  // namespace

// Gives no value when the program uses StandardEncoding or sets no code itself. In a returned
// array, codes that were not set have empty names.
std::optional<std::array<std::string, 256>> type1_program_encoding(std::span<const uint8_t> program) {
  std::string_view text(reinterpret_cast<const char*>(program.data()), program.size());
  // A PFB file's first segment holds the clear text.
  if (text.size() >= 6 && uint8_t(text[0]) == 0x80 && text[1] == 1) {
    // The length is stored low byte first: 00 10 00 00 is 4096. It is capped by the bytes that are
    // there, so a length too large for the data does no harm.
    const size_t length = size_t(uint8_t(text[2])) | size_t(uint8_t(text[3])) << 8 |
                          size_t(uint8_t(text[4])) << 16 | size_t(uint8_t(text[5])) << 24;
    text = text.substr(6, std::min(length, text.size() - 6));
  }
  if (!text.starts_with("%!")) return std::nullopt;
  // What follows eexec is encrypted, and its bytes could look like tokens.
  if (const size_t end = text.find("eexec"); end != std::string_view::npos) text = text.substr(0, end);
  Type1Tokens tokens(text);
  for (std::string_view t = tokens.next(); !t.empty(); t = tokens.next()) {
    if (t != "/Encoding") continue;
    if (tokens.next() == "StandardEncoding") return std::nullopt;
    std::array<std::string, 256> names;
    bool any = false;
    // dup code /name put ..., until the array is defined.
    std::string_view a = tokens.next(), b = tokens.next(), c = tokens.next();
    // Four neighbouring tokens slide through a, b, c and d. When they are dup, 65, /A and put,
    // names[65] becomes "A". The usual loop that fills the array with .notdef also has a put, but
    // no dup three tokens before it, so it is skipped.
    for (std::string_view d = tokens.next(); !d.empty(); a = b, b = c, c = d, d = tokens.next()) {
      // Ends the table here; otherwise a later dup and put pair elsewhere in the program could be
      // taken for an encoding entry.
      if (d == "def" || d == "readonly") break;
      if (a != "dup" || d != "put" || !c.starts_with("/")) continue;
      // Codes of 256 and above are ignored, and a code set twice keeps its last name.
      if (const auto code = small_number(b); code && *code < 256) {
        names[*code] = std::string(c.substr(1));
        any = true;
      }
    }
    if (!any) return std::nullopt;
    return names;
  }
  return std::nullopt;
}

}  // namespace miraloten::pdfraster
