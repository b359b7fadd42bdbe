#include "pdfraster/glyph_names.h"

#include <algorithm>
#include <array>

#include "core/text_tools.h"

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
static_assert(kNamedGlyphs.size() == 72);

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool all_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return hex_value(c) >= 0; });
}

uint32_t hex_number(std::string_view s) {
  uint32_t v = 0;
  for (char c : s) v = v * 16 + uint32_t(hex_value(c));
  return v;
}

void append_scalar(std::string& out, uint32_t cp) { core::append_utf8_raw(out, cp == 0xA0 ? 0x20 : char32_t(cp)); }

std::optional<std::string> convert(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (size_t dot = name.find('.'); dot != std::string_view::npos) {
    if (auto base = convert(core::trim_unicode_whitespace(name.substr(0, dot)))) {
      if (name.ends_with(".sc"))
        for (char& c : *base)
          if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      return base;
    }
  }
  if (name.size() > 3 && name.starts_with("uni") && (name.size() - 3) % 4 == 0 && all_hex(name.substr(3))) {
    std::string out;
    for (size_t i = 3; i < name.size(); i += 4) {
      const uint32_t cp = hex_number(name.substr(i, 4));
      if (cp >= 0xD800 && cp <= 0xDFFF) return std::nullopt;
      append_scalar(out, cp);
    }
    return out;
  }
  if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u' && all_hex(name.substr(1))) {
    const uint32_t cp = hex_number(name.substr(1));
    if (cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
      std::string out;
      append_scalar(out, cp);
      return out;
    }
  }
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

}  // namespace miraloten::pdfraster
