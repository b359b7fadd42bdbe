/*
 * Resolves a requested font name to font bytes and shaping plans. resolve_raster_font tries the
 * preview faces first, then the names of the comma-separated list in turn. Each name is reduced to
 * a canonical family and style, expanded into a ranked list of file names, and looked for in the
 * platform's font folders until a file parses. Hits and misses are both remembered in one
 * process-wide cache, whose mutex is held for the lookup and the store but not for the disk search
 * between them.
 */
#include "raster/font_resolve.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/read_file.h"
#include "core/text_tools.h"
#include "font/faces/base14.h"
#include "font/faces/system_fonts.h"
#include "font/sfnt/family_key.h"
#include "font/sfnt/sfnt.h"

namespace miraloten::raster {

namespace {

using Names = std::vector<std::string_view>;

// One group of interchangeable family names and its files. The names are compared exactly with the
// family from normalize_raster_font_request, so they must be spelled the way that function returns
// them.
struct FamilyRow {
  std::vector<std::string_view> families;
  std::array<Names, 4> files;  // regular, bold, italic, bold italic
};

// Within a style the files are listed best first. The table is searched from the top and the first
// row naming the family is the only one used.
const std::vector<FamilyRow>& family_table() {
  // Built once, on first use. The views stay valid because they point at string literals.
  static const std::vector<FamilyRow> rows = {
      {{"serif", "times", "times roman", "times new roman"},
       {Names{"times.ttf", "timesnewroman.ttf", "LiberationSerif-Regular.ttf"},
        Names{"timesbd.ttf", "timesnewromanbold.ttf", "LiberationSerif-Bold.ttf"},
        Names{"timesi.ttf", "timesnewromanitalic.ttf", "LiberationSerif-Italic.ttf"},
        Names{"timesbi.ttf", "timesnewromanbolditalic.ttf", "LiberationSerif-BoldItalic.ttf"}}},
      {{"arial", "helvetica", "helvetica neue"},
       {Names{"arial.ttf", "LiberationSans-Regular.ttf"}, Names{"arialbd.ttf", "LiberationSans-Bold.ttf", "arial.ttf"},
        Names{"ariali.ttf", "LiberationSans-Italic.ttf", "arial.ttf"},
        Names{"arialbi.ttf", "LiberationSans-BoldItalic.ttf", "arial.ttf"}}},
      {{"roboto"},
       {Names{"Roboto-Regular.ttf", "arial.ttf"}, Names{"Roboto-Bold.ttf", "arialbd.ttf", "arial.ttf"},
        Names{"Roboto-Italic.ttf", "ariali.ttf", "arial.ttf"},
        Names{"Roboto-BoldItalic.ttf", "arialbi.ttf", "arial.ttf"}}},
      {{"courier", "courier new"},
       {Names{"cour.ttf", "consola.ttf", "LiberationMono-Regular.ttf"},
        Names{"courbd.ttf", "consolab.ttf", "LiberationMono-Bold.ttf"},
        Names{"couri.ttf", "consolai.ttf", "LiberationMono-Italic.ttf"},
        Names{"courbi.ttf", "consolaz.ttf", "LiberationMono-BoldItalic.ttf"}}},
      {{"monospace", "ui-monospace"},
       {Names{"consola.ttf", "cour.ttf", "LiberationMono-Regular.ttf"},
        Names{"consolab.ttf", "courbd.ttf", "LiberationMono-Bold.ttf"},
        Names{"consolai.ttf", "couri.ttf", "LiberationMono-Italic.ttf"},
        Names{"consolaz.ttf", "courbi.ttf", "LiberationMono-BoldItalic.ttf"}}},
      {{"segoe ui"}, {Names{"segoeui.ttf"}, Names{"segoeuib.ttf"}, Names{"segoeuii.ttf"}, Names{"segoeuiz.ttf"}}},
      {{"system-ui", "sans-serif", "ui-sans-serif"},
       {Names{"segoeui.ttf", "arial.ttf", "NotoSans-Regular.ttf", "LiberationSans-Regular.ttf"},
        Names{"segoeuib.ttf", "arialbd.ttf", "NotoSans-Bold.ttf", "LiberationSans-Bold.ttf"},
        Names{"segoeuii.ttf", "ariali.ttf", "NotoSans-Italic.ttf", "LiberationSans-Italic.ttf"},
        Names{"segoeuiz.ttf", "arialbi.ttf", "NotoSans-BoldItalic.ttf", "LiberationSans-BoldItalic.ttf"}}},
      {{"noto sans"},
       {Names{"NotoSans-Regular.ttf", "arial.ttf"}, Names{"NotoSans-Bold.ttf", "arialbd.ttf", "arial.ttf"},
        Names{"NotoSans-Italic.ttf", "ariali.ttf", "arial.ttf"},
        Names{"NotoSans-BoldItalic.ttf", "arialbi.ttf", "arial.ttf"}}},
      {{"arial narrow", "helvetica narrow"},
       {Names{"arialn.ttf", "arial.ttf", "LiberationSans-Regular.ttf"},
        Names{"arialnb.ttf", "arialbd.ttf", "arialn.ttf", "LiberationSans-Bold.ttf"},
        Names{"arialni.ttf", "ariali.ttf", "arialn.ttf", "LiberationSans-Italic.ttf"},
        Names{"arialnbi.ttf", "arialbi.ttf", "arialnb.ttf", "LiberationSans-BoldItalic.ttf"}}},
      {{"liberation sans"},
       {Names{"LiberationSans-Regular.ttf", "arial.ttf"}, Names{"LiberationSans-Bold.ttf", "arialbd.ttf", "arial.ttf"},
        Names{"LiberationSans-Italic.ttf", "ariali.ttf", "arial.ttf"},
        Names{"LiberationSans-BoldItalic.ttf", "arialbi.ttf", "arial.ttf"}}},
      {{"liberation mono"},
       {Names{"LiberationMono-Regular.ttf", "consola.ttf"},
        Names{"LiberationMono-Bold.ttf", "consolab.ttf", "consola.ttf"},
        Names{"LiberationMono-Italic.ttf", "consolai.ttf", "consola.ttf"},
        Names{"LiberationMono-BoldItalic.ttf", "consolaz.ttf", "consola.ttf"}}},
      {{"liberation serif"},
       {Names{"LiberationSerif-Regular.ttf", "times.ttf"}, Names{"LiberationSerif-Bold.ttf", "timesbd.ttf", "times.ttf"},
        Names{"LiberationSerif-Italic.ttf", "timesi.ttf", "times.ttf"},
        Names{"LiberationSerif-BoldItalic.ttf", "timesbi.ttf", "times.ttf"}}},
      {{"century schoolbook", "new century schoolbook"},
       {Names{"SCHLBK.TTF", "times.ttf", "LiberationSerif-Regular.ttf"},
        Names{"SCHLBKB.TTF", "timesbd.ttf", "LiberationSerif-Bold.ttf"},
        Names{"SCHLBKI.TTF", "timesi.ttf", "LiberationSerif-Italic.ttf"},
        Names{"SCHLBKBI.TTF", "timesbi.ttf", "LiberationSerif-BoldItalic.ttf"}}},
  };
  return rows;
}

// The generic fallback file of each style: serif, mono, sans.
constexpr std::array<std::array<std::string_view, 4>, 3> kFallbackFiles{{
    {"DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf", "DejaVuSerif-Italic.ttf", "DejaVuSerif-BoldItalic.ttf"},
    {"DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf", "DejaVuSansMono-Oblique.ttf", "DejaVuSansMono-BoldOblique.ttf"},
    {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf", "DejaVuSans-BoldOblique.ttf"},
}};

// Gives the row of kFallbackFiles: 0 serif, 1 mono, 2 sans. Unlisted families get sans, so a serif
// or mono family added to the table must be listed here too.
size_t fallback_of(std::string_view family) {
  static constexpr std::string_view serif[] = {"serif", "times", "times roman", "times new roman", "liberation serif",
                                               "century schoolbook", "new century schoolbook"};
  static constexpr std::string_view mono[] = {"courier", "courier new", "monospace", "ui-monospace", "liberation mono"};
  if (std::find(std::begin(serif), std::end(serif), family) != std::end(serif)) return 0;
  if (std::find(std::begin(mono), std::end(mono), family) != std::end(mono)) return 1;
  return 2;
}

// Style preference orders over the four lists.
constexpr std::array<std::array<int, 4>, 4> kStyleOrder{{{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 0, 3, 1}, {3, 1, 2, 0}}};

// Appends the names not yet in the list, ignoring ASCII case, so a file named by several style
// lists keeps its best rank. For bold Arial the bold list gives arialbd.ttf,
// LiberationSans-Bold.ttf, arial.ttf; the regular list then adds only LiberationSans-Regular.ttf.
void push_font_file_names(std::vector<std::string>& list, const Names& names) {
  for (std::string_view n : names) {
    if (n.empty()) continue;
    const bool seen = std::any_of(list.begin(), list.end(), [&](const std::string& o) {
      return o.size() == n.size() && core::fold_ascii_lower(o) == core::fold_ascii_lower(n);
    });
    if (!seen) list.emplace_back(n);
  }
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty pattern matches everywhere and the loop
// would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Lists a folder before its subfolders, depth first. A path that is missing or not a directory
// adds nothing, and errors are swallowed so that one unreadable folder does not stop the search.
void collect_font_directories(const std::filesystem::path& path, int depth, std::vector<std::filesystem::path>& out) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return;
  out.push_back(path);
  // The root has depth 0, so folders down to four levels below it are listed.
  if (depth >= 4) return;
  std::vector<std::filesystem::path> children;
  std::filesystem::directory_iterator it(path, ec), end;
  // A failed step ends the loop, and the children gathered so far are still visited.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // symlink_status does not follow links, so linked subfolders are left out and a link cycle
    // cannot trap the walk. A root that is itself a link is followed by is_directory above.
    if (it->symlink_status(type_ec).type() == std::filesystem::file_type::directory && !type_ec)
      children.push_back(it->path());
  }
  // Directory iteration order is unspecified. Sorting makes the choice repeatable when the same
  // file name exists in several folders, as the earlier folder wins.
  std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.native() < b.native(); });
  for (const auto& child : children) collect_font_directories(child, depth + 1, out);
}

// A file that cannot be read, or whose table directory does not parse at offset 0, counts as
// absent, so the caller moves on to the next folder or name.
std::optional<std::shared_ptr<const std::vector<uint8_t>>> read_font_file(const std::filesystem::path& path) {
  auto read = core::read_whole_file<std::vector<uint8_t>>(path.native());
  if (!read.ok() || !font::parse_sfnt_table_directory(*read, 0).ok()) return std::nullopt;
  return std::make_shared<const std::vector<uint8_t>>(std::move(read).value());
}

// The shaping plans of a preview font, made at its first use and kept for the
// life of the process (there are a handful of them).
const font::ShapeCache* preview_plans(std::span<const uint8_t> bytes) {
  static core::PoisonMutex mutex;
  static std::map<const uint8_t*, std::unique_ptr<const font::ShapeCache>> plans;
  core::PoisonMutex::Guard guard(mutex);
  // Without plans the preview font is still returned by resolve_raster_font, with a null plans
  // pointer.
  if (guard.poisoned()) return nullptr;
  // The key is the address of the bytes, not their content, so the preview data must stay in place
  // for the life of the process.
  auto& slot = plans[bytes.data()];
  if (!slot) slot = std::make_unique<const font::ShapeCache>(bytes);
  return slot.get();
}

// Invalid UTF-8 sequences become U+FFFD.
std::string lossy_text(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    const size_t n = core::decode_utf8_at(s, i, c);
    // Only one byte is skipped after a failed decode, so a valid character right behind it is
    // kept. The bytes FF FF 41 become two U+FFFD and an "A".
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

RasterFontCache& raster_font_cache() {
  static RasterFontCache cache;
  return cache;
}

// Splits the list at every comma, including one inside quotes, and strips white space and quotes
// from each part. The input "Foo Bar", serif gives Foo Bar, serif, sans-serif.
std::vector<std::string> raster_font_candidates(std::string_view name) {
  std::vector<std::string> out;
  size_t start = 0;
  // The test is <= so that an empty name still makes one pass. The last part sets start to size +
  // 1, which ends the loop.
  while (start <= name.size()) {
    size_t comma = name.find(',', start);
    if (comma == std::string_view::npos) comma = name.size();
    std::string_view part = core::trim_unicode_whitespace(name.substr(start, comma - start));
    while (!part.empty() && part.front() == '"') part.remove_prefix(1);
    while (!part.empty() && part.back() == '"') part.remove_suffix(1);
    while (!part.empty() && part.front() == '\'') part.remove_prefix(1);
    while (!part.empty() && part.back() == '\'') part.remove_suffix(1);
    // Trimmed again because removing the quotes can expose white space that was inside them.
    part = core::trim_unicode_whitespace(part);
    if (!part.empty()) out.emplace_back(part);
    start = comma + 1;
  }
  // A list without a usable part, such as a lone comma, is kept whole, so there is always at least
  // one requested name.
  if (out.empty()) out.emplace_back(core::trim_unicode_whitespace(name));
  // The last resort is added only when no part already has that key, which avoids a second search
  // for it.
  if (std::none_of(out.begin(), out.end(), [](const std::string& c) { return font::font_family_key(c) == "sans-serif"; }))
    out.emplace_back("sans-serif");
  return out;
}

// Separates style words from the family name and maps known spellings to a family in the table.
// The key "abcdef+arial-bolditalic" loses its first 7 characters, is split into arial, bold and
// italic, and yields family "arial" with style 2 + 1 = 3.
RasterFontRequest normalize_raster_font_request(std::string_view family_name) {
  std::string s = font::font_family_key(family_name);
  std::replace(s.begin(), s.end(), '_', ' ');
  // Drops a PDF subset tag, six letters and a plus sign. The position test comes first and
  // guarantees the six characters that all_of reads.
  if (s.find('+') == 6 && std::all_of(s.begin(), s.begin() + 6, is_ascii_letter)) s.erase(0, 7);
  // These rewrites must precede the split: joined styles have to become two words, and "semi-bold"
  // would otherwise break at the hyphen and leave "semi" in the family.
  replace_all(s, "boldoblique", "bold oblique");
  replace_all(s, "bolditalic", "bold italic");
  replace_all(s, "semi-bold", "semibold");
  replace_all(s, "demi-bold", "demibold");
  bool bold = false, italic = false, narrow = false;
  std::vector<std::string> family_words;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && s[j] != '-' && s[j] != '_' && core::white_space_length_at(s, j) == 0) ++j;
    std::string_view word = core::trim_unicode_whitespace(std::string_view(s).substr(i, j - i));
    // Steps over one separator, which for white space may be several bytes long. Runs of
    // separators produce empty words, skipped below.
    if (j < s.size()) j += s[j] == '-' || s[j] == '_' ? 1 : core::white_space_length_at(s, j);
    i = j;
    if (word.empty()) continue;
    bool dropped = false;
    // Besides the exact words, any word containing "blk" or "black" counts as bold, for example
    // "extrablack".
    if (word == "bd" || word == "blk" || word == "bold" || word == "black" || word == "semibold" ||
        word == "demibold" || word.find("blk") != std::string_view::npos || word.find("black") != std::string_view::npos)
      bold = dropped = true;
    if (word == "it" || word == "italic" || word == "oblique") italic = dropped = true;
    if (word == "bi") bold = italic = dropped = true;
    // Also catches joined forms such as "semicondensed".
    if (word == "cn" || word == "narrow" || word == "condensed" || word.ends_with("cn") ||
        word.find("condensed") != std::string_view::npos)
      narrow = dropped = true;
    static constexpr std::string_view kIgnored[] = {"mt", "psmt", "book", "roman", "normal", "medium", "regular"};
    // These words carry no style that is tracked here, so "helvetica medium" becomes plain
    // "helvetica".
    if (std::find(std::begin(kIgnored), std::end(kIgnored), word) != std::end(kIgnored)) dropped = true;
    if (!dropped) family_words.emplace_back(word);
  }
  std::string family;
  for (const std::string& w : family_words) family += (family.empty() ? "" : " ") + w;
  // A name made only of style words, such as "bold", keeps its full text as the family, and the
  // flags it set still apply.
  if (family_words.empty()) family = s;
  family = font::font_family_key(family);
  // The family without separators, so that "noto sans", "noto-sans" and "notosans" compare equal.
  // Keys in the two tables below must therefore contain no spaces, hyphens or underscores.
  std::string c;
  for (size_t k = 0; k < family.size();) {
    if (family[k] == '-' || family[k] == '_') {
      ++k;
    } else if (size_t ws = core::white_space_length_at(family, k)) {
      k += ws;
    } else {
      c.push_back(family[k++]);
    }
  }
  // Matched as prefixes, so trailing text is tolerated: "notosanscjkjp" becomes "noto sans". The
  // first match wins and the whole-name table is then skipped.
  static constexpr std::pair<std::string_view, std::string_view> kPrefixes[] = {
      {"helveticaworld", "helvetica"},  {"helveticaltstd", "helvetica"}, {"helveticaneueltstd", "helvetica"},
      {"newcenturyschlbk", "century schoolbook"}, {"mercurytext", "times"}, {"decimal", "arial"},
      {"notosanscjk", "noto sans"}};
  static constexpr std::pair<std::string_view, std::string_view> kWhole[] = {
      {"arial", "arial"},           {"arialmt", "arial"},          {"times", "times"},
      {"timesroman", "times"},      {"timesnewroman", "times"},    {"timesnewromanpsmt", "times"},
      {"courier", "courier"},       {"couriernew", "courier"},     {"couriernewpsmt", "courier"},
      {"segoeui", "segoe ui"},      {"notosans", "noto sans"},     {"systemui", "system-ui"},
      {"helvetica", "helvetica"},   {"helveticaneue", "helvetica"}, {"sansserif", "sans-serif"},
      {"uisansserif", "ui-sans-serif"}, {"uimonospace", "ui-monospace"}, {"liberationsans", "liberation sans"},
      {"liberationmono", "liberation mono"}, {"liberationserif", "liberation serif"}};
  bool mapped = false;
  for (const auto& [prefix, canonical] : kPrefixes)
    if (c.starts_with(prefix)) {
      family = canonical;
      mapped = true;
      break;
    }
  if (!mapped)
    for (const auto& [whole, canonical] : kWhole)
      if (c == whole) {
        family = canonical;
        break;
      }
  // Runs after the mapping so that aliases benefit too: "helveticaltstd-cn" becomes helvetica and
  // then "arial narrow". For other families the narrow flag has no effect.
  if (narrow && (family == "arial" || family == "helvetica" || family == "helvetica neue")) family = "arial narrow";
  // Bit 0 is bold and bit 1 italic. The value indexes kStyleOrder, whose entries index
  // FamilyRow::files, so the three must keep the same numbering.
  return {family, RasterFontStyle(uint8_t((italic ? 2 : 0) + (bold ? 1 : 0)))};
}

// A family in the table gets its own files in all four styles, nearest style first, and only then
// the generic ones; the right family in the wrong style thus beats a generic font in the right
// style. Other families get file names built from the family name, without a generic fallback.
std::vector<std::string> raster_font_file_candidates(std::string_view family_name) {
  const RasterFontRequest request = normalize_raster_font_request(family_name);
  const auto& order = kStyleOrder[size_t(request.style)];
  std::vector<std::string> list;
  for (const FamilyRow& row : family_table()) {
    if (std::find(row.families.begin(), row.families.end(), request.family) == row.families.end()) continue;
    for (int k : order) push_font_file_names(list, row.files[size_t(k)]);
    const auto& generic = kFallbackFiles[fallback_of(request.family)];
    for (int k : order) push_font_file_names(list, Names{generic[size_t(k)]});
    return list;
  }
  std::string f;
  // Only spaces are removed. "open sans" in bold gives opensansBold.ttf, opensans-Bold.ttf and
  // opensans.ttf.
  for (char ch : request.family)
    if (ch != ' ') f.push_back(ch);
  if (f.empty()) return list;
  // Each styled list ends with the unstyled file, so a family installed in one style only is still
  // found.
  switch (request.style) {
    case RasterFontStyle::Regular: list = {f + ".ttf"}; break;
    case RasterFontStyle::Bold: list = {f + "Bold.ttf", f + "-Bold.ttf", f + ".ttf"}; break;
    case RasterFontStyle::Italic: list = {f + "Italic.ttf", f + "-Italic.ttf", f + ".ttf"}; break;
    case RasterFontStyle::BoldItalic:
      list = {f + "BoldItalic.ttf", f + "-BoldItalic.ttf", f + "BoldOblique.ttf", f + "-BoldOblique.ttf", f + ".ttf"};
      break;
  }
  return list;
}

std::vector<std::filesystem::path> raster_font_directories() {
  // The platform's font folders, the same ones the PDF's fallback fonts come from.
  std::vector<std::filesystem::path> out;
  // Roots keep their given order, and each tree is listed in full before the next. The folders are
  // walked anew on every call.
  for (const auto& root : font::system_font_roots()) collect_font_directories(root, 0, out);
  return out;
}

// Returns the first file that reads and parses. The plans are not filled in here;
// resolve_raster_font adds them.
std::optional<RasterSystemFont> find_raster_system_font(std::string_view family_name) {
  std::vector<std::string> candidates = raster_font_file_candidates(family_name);
  // Returns before the folder walk when there is nothing to look for.
  if (candidates.empty()) return std::nullopt;
  // The name loop is the outer one: the platform's folders hold whole
  // families side by side, and a better-ranked name (Liberation Sans for
  // Helvetica) must not lose to the generic fallback of an earlier folder.
  const std::vector<std::filesystem::path> dirs = raster_font_directories();
  for (const std::string& name : candidates)
    for (const auto& dir : dirs) {
      const std::filesystem::path path = dir / name;
      if (auto bytes = read_font_file(path)) return RasterSystemFont{path, candidates, std::move(*bytes)};
    }
  return std::nullopt;
}

RasterSystemFontDescription describe_raster_system_font(std::string_view requested_name, const RasterSystemFont& font) {
  RasterSystemFontDescription d;
  d.requested_name = std::string(requested_name);
  d.resolved_path = lossy_text(font.resolved_path.native());
  const std::string file = font.resolved_path.filename().native();
  // Native path bytes need not be UTF-8. A file name that is empty or not valid is replaced by the
  // path already converted by lossy_text.
  d.resolved_file_name = !file.empty() && core::is_valid_utf8(file) ? file : d.resolved_path;
  d.candidate_file_names = font.candidate_file_names;
  return d;
}

// The plans pointer in a system font's result is owned by the shared font returned beside it, so
// that font must be kept as long as the plans are used. Preview results have no owner, as their
// plans live as long as the process.
std::optional<ResolvedRasterFont> resolve_raster_font(std::string_view name) {
  if (auto preview = font::normalize_font_name(name))
    return ResolvedRasterFont{preview->bytes, nullptr, preview_plans(preview->bytes)};
  RasterFontCache& cache = raster_font_cache();
  for (const std::string& candidate : raster_font_candidates(name)) {
    const std::string key = font::font_family_key(candidate);
    if (key.empty()) continue;
    // Stays false when the mutex is poisoned; the search then runs without reading or writing the
    // cache.
    bool use_cache = false;
    {
      // The block releases the lock before the slow disk search. Two threads may therefore load
      // the same font at once; the later store replaces the earlier, whose font lives on through
      // its shared pointer.
      core::PoisonMutex::Guard guard(cache.mutex);
      if (!guard.poisoned()) {
        use_cache = true;
        if (auto it = cache.entries.find(key); it != cache.entries.end()) {
          // A null entry records an earlier failed search, so the next candidate is tried without
          // touching the disk. A font installed afterwards is not noticed while the entry remains.
          if (!it->second) continue;
          return ResolvedRasterFont{*it->second->bytes, it->second, it->second->plans.get()};
        }
      }
    }
    std::shared_ptr<const RasterSystemFont> found;
    if (auto f = find_raster_system_font(candidate)) {
      // The plans are attached while the font is still mutable, before it is shared as const.
      // Moving *f afterwards leaves the byte vector at its address, because it is held by a shared
      // pointer.
      f->plans = std::make_shared<const font::ShapeCache>(*f->bytes);
      found = std::make_shared<const RasterSystemFont>(std::move(*f));
    }
    if (use_cache) {
      core::PoisonMutex::Guard guard(cache.mutex);
      // Stored even when `found` is null, which is what makes a miss cheap next time.
      if (!guard.poisoned()) cache.entries.insert_or_assign(key, found);
    }
    if (found) return ResolvedRasterFont{*found->bytes, found, found->plans.get()};
  }
  // Reached only when the sans-serif candidate has failed as well.
  return std::nullopt;
}

}  // namespace miraloten::raster
