/*
 * Converts asset kinds to and from their names and joins the CSS assets of a list into one valid
 * UTF-8 text. bundle_css passes each sheet to append_utf8_lossy, which copies valid runs whole and
 * uses maximal_subpart to decide how many malformed bytes one replacement character covers.
 */
#include "assets/asset.h"

#include "core/text_tools.h"

namespace miraloten::assets {

std::string_view asset_kind_name(AssetKind kind) {
  switch (kind) {
    case AssetKind::Css: return "css";
    case AssetKind::Font: return "font";
    case AssetKind::Image: return "image";
    case AssetKind::Pdf: return "pdf";
    case AssetKind::Svg: return "svg";
    case AssetKind::Other: break;
  }
  return "other";
}

std::optional<AssetKind> parse_asset_kind(std::string_view text) {
  const std::string name = core::fold_ascii_lower(core::trim_unicode_whitespace(text));
  // Compares with asset_kind_name so the spellings live in one place: " PDF " gives Pdf, an
  // unknown name gives nullopt and not Other. A new kind must be added to this list too.
  for (AssetKind kind : {AssetKind::Css, AssetKind::Font, AssetKind::Image, AssetKind::Pdf, AssetKind::Svg,
                         AssetKind::Other})
    if (name == asset_kind_name(kind)) return kind;
  return std::nullopt;
}

namespace {

// Length of the longest prefix at `pos` that could still begin a well-formed
// sequence (at least 1): the unit a replacement character stands for.
size_t maximal_subpart(std::string_view s, size_t pos) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = b(pos);
  size_t len;
  uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    // The narrowed ranges shut out overlong forms (E0, F0), surrogates (ED) and values above
    // U+10FFFF (F4).
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  size_t n = 1;
  // E2 82 41 stops at 41 with n = 2: one replacement, and the letter A survives.
  for (; n < len && pos + n < s.size(); ++n) {
    const uint8_t c = b(pos + n);
    if (n == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) break;
  }
  return n;
}

}  // namespace

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  size_t pos = 0, run = 0;  // [run, pos): valid bytes not yet copied
  while (pos < bytes.size()) {
    if (static_cast<uint8_t>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    char32_t c;
    if (size_t len = core::decode_utf8_at(bytes, pos, c); len != 0) {
      pos += len;
      continue;
    }
    out.append(bytes.substr(run, pos - run));
    out += "\xEF\xBF\xBD";
    // Moves on by at least one byte, so the loop ends.
    pos += maximal_subpart(bytes, pos);
    run = pos;
  }
  out.append(bytes.substr(run));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

std::string bundle_css(const AssetList& assets) {
  std::string css;
  for (const Asset& asset : assets) {
    if (asset.kind != AssetKind::Css) continue;
    // Tests the text so far, so leading empty sheets add no blank line.
    if (!css.empty()) css += "\n\n";
    append_utf8_lossy(css, asset.bytes);
  }
  return css;
}

}  // namespace miraloten::assets
