/*
 * Turns selector and property text into changes on an `SvgStyle` that starts as the parent's.
 * Parsed sheets are first flattened into `SvgStyleRule` entries carrying specificity counts and a
 * running order; for a node, the matching entries, its attributes and its "style" text are then
 * written into that one style object. Precedence is purely the order of writing: a later writer
 * replaces an earlier value. Opacities are the exception, since they multiply into the factor
 * already there. Font changes also drop the cached font lookup held in the style, so that it never
 * describes a different family, weight or slant.
 */
#include "svg/cascade.h"

#include <algorithm>
#include <cmath>

#include "core/text_tools.h"
#include "css/syntax/declarations.h"
#include "css/values/color.h"
#include "svg/values.h"

namespace miraloten::svg {

namespace {



std::string lowered(std::string_view s) { return core::fold_ascii_lower(s); }


// The angle counts for oblique alone: oblique at 10 and oblique at 12 differ, while two italics
// are equal whatever their angles hold.
bool same_font_style(const css::FontStyle& a, const css::FontStyle& b) {
  if (a.kind != b.kind) return false;
  return a.kind != css::FontStyleKind::Oblique || a.angle == b.angle;
}

// Writes all three marker positions at once. A value that is no usable reference gives none, which
// clears them just as "none" does.
void set_markers(SvgStyle& style, std::string_view value) {
  if (ascii_ieq(trim(value), "none")) {
    style.marker_start = style.marker_mid = style.marker_end = std::nullopt;
    return;
  }
  auto id = parse_svg_url_ref(value);
  style.marker_start = style.marker_mid = style.marker_end = id;
}

// opacity, fill-opacity and stroke-opacity as attributes: a length, clamped.
std::optional<float> attribute_opacity(std::string_view value) {
  auto v = parse_svg_length(value);
  if (!v) return std::nullopt;
  return clamp01(*v);
}

// Runs before any rule, so sheet and "style" declarations can override what is set here. Reading
// in a fixed order matters where attributes overlap: "marker" fills all three positions first,
// then "marker-start", "marker-mid" and "marker-end" replace their own.
void apply_presentation_attributes(const markup::XmlDocument& doc, size_t node, SvgStyle& style) {
  // Attributes in their fixed order, whatever order the element writes them in.
  auto attr = [&](std::string_view name) { return markup::xml_attribute(doc, node, name); };
  // The reader changes the paint itself and returns the alpha of the colour, which is folded into
  // the opacity because the paint stores only r, g and b. None means the value was not taken, and
  // both paint and opacity stay as they were.
  if (auto v = attr("fill"))
    if (auto f = parse_svg_paint(*v, style.fill)) style.fill_opacity *= *f;
  if (auto v = attr("stroke"))
    if (auto f = parse_svg_paint(*v, style.stroke)) style.stroke_opacity *= *f;
  if (auto v = attr("stroke-width"))
    if (auto w = parse_svg_length(*v)) style.stroke_width = *w > 0 ? *w : 0.0f;
  if (auto v = attr("stroke-miterlimit"))
    if (auto w = parse_svg_length(*v)) style.miter_limit = *w > 0 ? *w : 0.0f;
  // Caps are coded 0 butt, 1 round, 2 square. The attribute is compared with case and falls back
  // to 0 for an unknown word, whereas the declaration reader ignores case and keeps the current
  // cap.
  if (auto v = attr("stroke-linecap")) {
    std::string_view t = trim(*v);
    style.line_cap = t == "square" ? 2 : t == "round" ? 1 : 0;
  }
  // Joins are coded 0 miter, 1 round, 2 bevel, with 0 for any other word.
  if (auto v = attr("stroke-linejoin")) {
    std::string_view t = trim(*v);
    style.line_join = t == "round" ? 1 : t == "bevel" ? 2 : 0;
  }
  if (auto v = attr("fill-rule")) style.fill_rule_evenodd = ascii_ieq(trim(*v), "evenodd");
  if (auto v = attr("stroke-dasharray")) {
    if (ascii_ieq(trim(*v), "none")) {
      style.dash_pattern.clear();
    } else {
      style.dash_pattern = parse_svg_length_list(*v);
      // An odd list is repeated once so that dashes and gaps pair up: 5 3 2 becomes 5 3 2 5 3 2.
      // The count is saved beforehand because the vector grows inside the loop. A list without one
      // readable length leaves the pattern empty here.
      if (style.dash_pattern.size() % 2 == 1) {
        const size_t n = style.dash_pattern.size();
        for (size_t i = 0; i < n; ++i) style.dash_pattern.push_back(style.dash_pattern[i]);
      }
    }
  }
  if (auto v = attr("stroke-dashoffset"))
    if (auto w = parse_svg_length(*v)) style.dash_offset = *w;
  if (auto v = attr("font-family")) apply_svg_font_family(*v, style);
  if (auto v = attr("font-size"))
    if (auto s = parse_svg_font_size(*v, style.font_size)) style.font_size = *s;
  if (auto v = attr("font-weight")) apply_svg_font_weight(*v, style);
  if (auto v = attr("font-style")) apply_svg_font_style(*v, style);
  if (auto v = attr("text-anchor")) style.text_anchor = parse_svg_text_anchor(*v);
  if (auto v = attr("marker")) set_markers(style, *v);
  if (auto v = attr("marker-start")) style.marker_start = parse_svg_marker_ref(*v);
  if (auto v = attr("marker-mid")) style.marker_mid = parse_svg_marker_ref(*v);
  if (auto v = attr("marker-end")) style.marker_end = parse_svg_marker_ref(*v);
  // The element's opacity has no field of its own in this code; it is folded into both the fill
  // and the stroke factor. With opacity 0.5 and fill-opacity 0.5 on top of 1, fill ends at 0.25
  // and stroke at 0.5.
  if (auto v = attr("opacity"))
    if (auto o = attribute_opacity(*v)) {
      style.fill_opacity *= *o;
      style.stroke_opacity *= *o;
    }
  if (auto v = attr("fill-opacity"))
    if (auto o = attribute_opacity(*v)) style.fill_opacity *= *o;
  if (auto v = attr("stroke-opacity"))
    if (auto o = attribute_opacity(*v)) style.stroke_opacity *= *o;
}

// Applies one importance level only, so the caller runs it twice. The matches must already be
// sorted from weakest to strongest, since each declaration simply writes over the previous one.
void apply_rules(const markup::XmlDocument& doc, size_t node, const std::vector<const SvgStyleRule*>& matches,
                 SvgStyle& style, const InheritedSynthesis& inherited, bool important) {
  for (const SvgStyleRule* rule : matches)
    for (const css::Declaration& d : rule->declarations)
      if (d.important == important) apply_svg_declaration(d, style, inherited);
  (void)doc;
  (void)node;
}

// Null stands for an element whose "style" attribute is absent, too large or failed to parse;
// nothing is applied then.
void apply_style_attribute(const std::vector<css::Declaration>* decls, SvgStyle& style,
                           const InheritedSynthesis& inherited, bool important) {
  if (!decls) return;
  for (const css::Declaration& d : *decls)
    if (d.important == important) apply_svg_declaration(d, style, inherited);
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// One compound of a selector; none drops the whole selector.
std::optional<SvgCompoundSelector> parse_compound(std::string_view text) {
  SvgCompoundSelector out;
  size_t i = 0;
  if (!text.empty() && text[0] == '*') {
    i = 1;
  } else if (!text.empty() && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z') ||
                               text[0] == '_')) {
    while (i < text.size() && is_name_char(text[i])) ++i;
    out.tag = lowered(text.substr(0, i));
  }
  while (i < text.size()) {
    const char c = text[i];
    if (c != '#' && c != '.') return std::nullopt;
    size_t j = i + 1;
    while (j < text.size() && is_name_char(text[j])) ++j;
    // A "#" or "." must be followed by at least one name character, which also guarantees that
    // every round of the loop moves forward.
    if (j == i + 1) return std::nullopt;
    std::string name(text.substr(i + 1, j - i - 1));
    if (c == '#') {
      if (out.id) return std::nullopt;
      out.id = std::move(name);
    } else {
      out.classes.push_back(std::move(name));
    }
    i = j;
  }
  // A bare "*" or empty text has set nothing by now. Such a compound would match every element, so
  // it is refused instead.
  if (!out.tag && !out.id && out.classes.empty()) return std::nullopt;
  return out;
}

// Adds one comma-free selector as a rule, with its compounds stored left to right and the subject
// last. The rule is built locally and appended at the very end, so a selector rejected halfway
// leaves `out` untouched.
void add_selector(std::string_view selector, const css::StyleRule& rule, uint64_t order,
                  std::vector<SvgStyleRule>& out) {
  std::string_view s = trim(selector);
  if (s.empty()) return;
  SvgStyleRule r;
  for (std::string_view word : core::split_unicode_words(s)) {
    // Only descendant selectors are supported. Pseudo-classes, attribute tests and the ">", "+"
    // and "~" combinators drop the whole selector, even when they stand alone as a word.
    if (word.find_first_of(":[]>+~") != std::string_view::npos) return;
    auto compound = parse_compound(word);
    if (!compound) return;
    // Specificity is summed over all compounds: "g.a rect#b" gives 1 id, 1 class and 2 types.
    if (compound->id) ++r.ids;
    r.classes = uint16_t(r.classes + compound->classes.size());
    if (compound->tag) ++r.types;
    r.compounds.push_back(std::move(*compound));
  }
  if (r.compounds.empty()) return;
  r.declarations = rule.declarations;
  r.order = order;
  out.push_back(std::move(r));
}

// Matches from the right: the last compound must fit the node itself, the earlier ones fit
// ancestors further and further up. For "svg g rect" the node is the rect, then a g is sought
// above it, then an svg above that g.
bool rule_matches(const markup::XmlDocument& doc, size_t node, const SvgStyleRule& rule) {
  const auto& cs = rule.compounds;
  if (cs.empty() || !svg_compound_matches(doc, node, cs.back())) return false;
  size_t current = node;
  for (size_t k = cs.size() - 1; k-- > 0;) {
    bool found = false;
    // `current` is not reset between compounds, so each search starts strictly above the previous
    // hit. Taking the nearest fitting ancestor needs no backtracking, because with descendant
    // combinators alone it leaves the most ancestors for the remaining compounds.
    while (auto parent = doc.nodes[current].parent) {
      current = *parent;
      if (svg_compound_matches(doc, current, cs[k])) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

// The result points into `rules`, so that vector must stay alive and unchanged while the pointers
// are in use.
std::vector<const SvgStyleRule*> matching_svg_rules(const markup::XmlDocument& doc, size_t node,
                                                    const std::vector<SvgStyleRule>& rules) {
  std::vector<const SvgStyleRule*> out;
  for (const SvgStyleRule& r : rules)
    if (rule_matches(doc, node, r)) out.push_back(&r);
  // Ascending order puts the strongest rule last, where its writes win. Ids are compared first:
  // one id sorts after any number of classes, and `order` decides only when all three counts are
  // equal.
  std::stable_sort(out.begin(), out.end(), [](const SvgStyleRule* a, const SvgStyleRule* b) {
    return std::tie(a->ids, a->classes, a->types, a->order) < std::tie(b->ids, b->classes, b->types, b->order);
  });
  return out;
}

// Parts the compound leaves unset do not restrict the match. The tag ignores ASCII case; id and
// classes are compared exactly, and every wanted class must be among the words of the "class"
// attribute, in any order.
bool svg_compound_matches(const markup::XmlDocument& doc, size_t node, const SvgCompoundSelector& c) {
  if (c.tag && !ascii_ieq(markup::xml_local_name(doc, node), *c.tag)) return false;
  if (c.id) {
    auto id = markup::xml_attribute(doc, node, "id");
    if (!id || *id != *c.id) return false;
  }
  if (!c.classes.empty()) {
    auto cls = markup::xml_attribute(doc, node, "class");
    if (!cls) return false;
    const auto tokens = core::split_unicode_words(*cls);
    for (const std::string& want : c.classes)
      if (std::find(tokens.begin(), tokens.end(), std::string_view(want)) == tokens.end()) return false;
  }
  return true;
}

void cascade_svg_style(const markup::XmlDocument& doc, size_t node, const std::vector<SvgStyleRule>& rules,
                       SvgStyle& style) {
  // Saved before anything is written, while `style` still holds the parent's values. Font
  // synthesis keywords that go back to the inherited value read it from here, since the fields
  // themselves may have been changed by then.
  const InheritedSynthesis inherited{style.font_synthesis_weight, style.font_synthesis_style};
  apply_presentation_attributes(doc, node, style);
  std::vector<const SvgStyleRule*> matches;
  if (!rules.empty()) matches = matching_svg_rules(doc, node, rules);
  std::optional<std::vector<css::Declaration>> attribute_decls;
  if (auto text = markup::xml_attribute(doc, node, "style"); text && text->size() <= kMaxSvgStyleText) {
    auto parsed = css::parse_declaration_list(*text);
    if (parsed) attribute_decls = std::move(parsed).value();
  }
  const std::vector<css::Declaration>* decls = attribute_decls ? &*attribute_decls : nullptr;
  // The four passes go from weakest to strongest: normal rules, normal "style" declarations,
  // important rules, important "style" declarations. An important rule therefore beats a normal
  // inline declaration, and an important inline one beats both.
  apply_rules(doc, node, matches, style, inherited, false);
  apply_style_attribute(decls, style, inherited, false);
  apply_rules(doc, node, matches, style, inherited, true);
  apply_style_attribute(decls, style, inherited, true);
}

// Appends to `out` and advances `counter`, so passing the same pair for several sheets makes later
// sheets win ties. Rules nested in "media" blocks go through the same counter and keep their place
// in the sequence.
void collect_svg_style_rules(const std::vector<css::CssRule>& rules, std::vector<SvgStyleRule>& out,
                             uint64_t& counter) {
  for (const css::CssRule& rule : rules) {
    if (rule.is_style()) {
      const css::StyleRule& sr = rule.style();
      if (!sr.declarations.empty()) {
        auto pieces = css::split_css_list(sr.selector, ',');
        if (pieces) {
          for (const std::string& p : pieces.value()) add_selector(p, sr, counter, out);
        } else {
          // When the list cannot be split, the text is tried as a single selector; one that still
          // contains a comma is then refused by the compound parser.
          add_selector(sr.selector, sr, counter, out);
        }
      }
      // Advances once per style rule, after all its selectors, so the selectors of one list share
      // an order. Rules that add nothing also use up a number, which leaves harmless gaps.
      ++counter;
    } else {
      const css::AtRule& at = rule.at_rule();
      if (at.name == "media" && at.block.kind == css::AtRuleBlockKind::Rules)
        collect_svg_style_rules(at.block.rules, out, counter);
    }
  }
}

// Applies one declaration, choosing by lowered name; unknown properties do nothing. Unreadable
// paints, lengths and keywords keep the current value, while an unreadable marker reference
// becomes none.
void apply_svg_declaration(const css::Declaration& decl, SvgStyle& style, const InheritedSynthesis& inherited) {
  const std::string name = lowered(decl.name);
  const std::string_view value = trim(decl.value);
  if (name == "fill") {
    if (auto f = parse_svg_paint(value, style.fill)) style.fill_opacity *= *f;
  } else if (name == "stroke") {
    if (auto f = parse_svg_paint(value, style.stroke)) style.stroke_opacity *= *f;
  } else if (name == "opacity") {
    std::optional<float> v;
    if (ends_with(value, "%")) {
      if (auto n = parse_svg_float(value.substr(0, value.size() - 1))) v = *n / 100.0f;
    } else {
      v = parse_svg_float(value);
    }
    if (v && std::isfinite(*v)) {
      style.fill_opacity *= clamp01(*v);
      style.stroke_opacity *= clamp01(*v);
    }
  } else if (name == "fill-opacity") {
    if (auto v = parse_svg_opacity(value)) style.fill_opacity *= *v;
  } else if (name == "stroke-opacity") {
    if (auto v = parse_svg_opacity(value)) style.stroke_opacity *= *v;
  } else if (name == "stroke-width") {
    if (auto v = parse_svg_length(value)) style.stroke_width = *v <= 0 ? 0.0f : *v;
  } else if (name == "stroke-miterlimit") {
    if (auto v = parse_svg_length(value)) style.miter_limit = *v <= 0 ? 0.0f : *v;
  } else if (name == "stroke-dashoffset") {
    if (auto v = parse_svg_length(value)) style.dash_offset = *v;
  } else if (name == "stroke-linecap") {
    const std::string v = lowered(value);
    if (v == "square") style.line_cap = 2;
    else if (v == "round") style.line_cap = 1;
    else if (v == "butt") style.line_cap = 0;
  } else if (name == "stroke-linejoin") {
    const std::string v = lowered(value);
    if (v == "miter" || v == "miter-clip" || v == "arcs") style.line_join = 0;
    else if (v == "round") style.line_join = 1;
    else if (v == "bevel") style.line_join = 2;
  } else if (name == "fill-rule") {
    const std::string v = lowered(value);
    if (v == "nonzero") style.fill_rule_evenodd = false;
    else if (v == "evenodd") style.fill_rule_evenodd = true;
  } else if (name == "stroke-dasharray") {
    if (ascii_ieq(value, "none")) {
      style.dash_pattern.clear();
    } else {
      std::vector<float> list = parse_svg_length_list(value);
      // Unlike the attribute, a list without a readable length keeps the current pattern.
      if (!list.empty()) {
        if (list.size() % 2 == 1) {
          const size_t n = list.size();
          for (size_t i = 0; i < n; ++i) list.push_back(list[i]);
        }
        style.dash_pattern = std::move(list);
      }
    }
  } else if (name == "font-family") {
    apply_svg_font_family(value, style);
  } else if (name == "font-size") {
    if (auto s = parse_svg_font_size(value, style.font_size)) style.font_size = *s;
  } else if (name == "font-weight") {
    apply_svg_font_weight(value, style);
  } else if (name == "font-style") {
    apply_svg_font_style(value, style);
  } else if (name == "text-anchor") {
    const std::string v = lowered(value);
    if (v == "start") style.text_anchor = TextAnchor::Start;
    else if (v == "middle") style.text_anchor = TextAnchor::Middle;
    else if (v == "end") style.text_anchor = TextAnchor::End;
  } else if (name == "marker") {
    set_markers(style, value);
  } else if (name == "marker-start") {
    style.marker_start = parse_svg_marker_ref(value);
  } else if (name == "marker-mid") {
    style.marker_mid = parse_svg_marker_ref(value);
  } else if (name == "marker-end") {
    style.marker_end = parse_svg_marker_ref(value);
  } else if (name == "font-synthesis" || name == "font-synthesis-weight" || name == "font-synthesis-style") {
    // The weight and style codes are numbered separately: inherited is 2 for weight but 3 for
    // style. Codes not listed in a switch leave that half unchanged.
    auto codes = css::parse_font_synthesis(name, value);
    if (!codes) return;
    switch (codes->weight) {
      case 0: style.font_synthesis_weight = false; break;
      case 1: style.font_synthesis_weight = true; break;
      case 3: style.font_synthesis_weight = true; break;
      case 2:
      case css::kSynthesisRevertLayer: style.font_synthesis_weight = inherited.weight; break;
      default: break;
    }
    switch (codes->style) {
      case 0: style.font_synthesis_style = FontSynthesisStyle::Auto; break;
      case 1: style.font_synthesis_style = FontSynthesisStyle::None; break;
      case 2: style.font_synthesis_style = FontSynthesisStyle::ObliqueOnly; break;
      case 4: style.font_synthesis_style = FontSynthesisStyle::Auto; break;
      case 3:
      case css::kSynthesisStyleRevertLayer: style.font_synthesis_style = inherited.style; break;
      default: break;
    }
  }
}

// Sets either a colour or a gradient id and clears the other, so the two are never both set by
// this function; "none" clears both. The result is the alpha to multiply into the opacity, 1 when
// the value carries none. None is returned before the paint is touched.
std::optional<float> parse_svg_paint(std::string_view value, Paint& paint) {
  if (value.size() == 4 && ascii_ieq(value, "none")) {
    paint.color.reset();
    paint.gradient_id.reset();
    return 1.0f;
  }
  if (auto id = parse_svg_url_ref(value)) {
    paint.gradient_id = std::move(*id);
    paint.color.reset();
    return 1.0f;
  }
  const std::string low = lowered(value);
  // These keywords have no colour of their own here, so the paint already in the style stays.
  if (low == "currentcolor" || low == "context-fill" || low == "context-stroke") return std::nullopt;
  auto c = css::parse_color(value);
  if (!c) return std::nullopt;
  paint.color = Color{c->r, c->g, c->b};
  paint.gradient_id.reset();
  return clamp01(c->alpha);
}

// Accepts references within the document only and returns the id without "#": url("#a") gives "a".
// Surrounding quotes are stripped, and an empty id or a target that does not begin with "#" gives
// none.
std::optional<std::string> parse_svg_url_ref(std::string_view value) {
  std::string_view s = trim(value);
  if (s.size() < 4 || !ascii_ieq(s.substr(0, 4), "url(")) return std::nullopt;
  const size_t open = s.find('(');
  const size_t close = s.rfind(')');
  if (close == std::string_view::npos || close <= open + 1) return std::nullopt;
  std::string_view inner = trim(s.substr(open + 1, close - open - 1));
  while (!inner.empty() && inner.front() == '"') inner.remove_prefix(1);
  while (!inner.empty() && inner.back() == '"') inner.remove_suffix(1);
  while (!inner.empty() && inner.front() == '\'') inner.remove_prefix(1);
  while (!inner.empty() && inner.back() == '\'') inner.remove_suffix(1);
  if (inner.size() < 2 || inner[0] != '#') return std::nullopt;
  return std::string(inner.substr(1));
}

std::optional<std::string> parse_svg_marker_ref(std::string_view value) {
  if (ascii_ieq(trim(value), "none")) return std::nullopt;
  return parse_svg_url_ref(value);
}

// Entries that are not lengths are skipped, so the result can be shorter than the written list, or
// empty.
std::vector<float> parse_svg_length_list(std::string_view value) {
  std::vector<float> out;
  for (std::string_view t : split_svg_list(value))
    if (auto v = parse_svg_length(t)) out.push_back(*v);
  return out;
}

// Takes a number or a percentage: "40%" gives 0.4, and 1.5 is clamped to 1. Non-finite numbers are
// refused before clamping.
std::optional<float> parse_svg_opacity(std::string_view value) {
  std::string_view s = trim(value);
  std::optional<float> v;
  if (ends_with(s, "%")) {
    if (auto n = parse_svg_float(trim(s.substr(0, s.size() - 1)))) v = *n / 100.0f;
  } else {
    v = parse_svg_float(s);
  }
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return clamp01(*v);
}

TextAnchor parse_svg_text_anchor(std::string_view value) {
  const std::string v = lowered(trim(value));
  if (v == "end") return TextAnchor::End;
  if (v == "middle") return TextAnchor::Middle;
  return TextAnchor::Start;
}

// `current` is the base for relative sizes. With 20, "150%" and "1.5em" both give 30, "2ex" gives
// 20 because an ex counts as half an em, and "larger" gives 24. Negative results become 0.
std::optional<float> parse_svg_font_size(std::string_view value, float current) {
  const std::string v = lowered(trim(value));
  const std::string_view s = v;
  std::optional<float> r;
  if (ends_with(s, "%")) {
    auto n = parse_svg_float(trim(s.substr(0, s.size() - 1)));
    if (!n) return std::nullopt;
    r = *n * current / 100.0f;
  } else if (s.size() == 1) {
    r = parse_svg_length(s);
  } else if (ends_with(s, "em")) {
    auto n = parse_svg_float(s.substr(0, s.size() - 2));
    if (!n) return std::nullopt;
    r = *n * current;
  } else if (ends_with(s, "ex")) {
    auto n = parse_svg_float(s.substr(0, s.size() - 2));
    if (!n) return std::nullopt;
    r = *n * current * 0.5f;
  } else if (s == "xx-small") r = 9;
  else if (s == "x-small") r = 10;
  else if (s == "small") r = 13;
  else if (s == "medium") r = 16;
  else if (s == "large") r = 18;
  else if (s == "x-large") r = 24;
  else if (s == "xx-large") r = 32;
  else if (s == "larger") r = current * 1.2f;
  else if (s == "smaller") r = current * 0.8f;
  else r = parse_svg_length(s);
  if (!r || !std::isfinite(*r)) return std::nullopt;
  return *r < 0 ? 0.0f : *r;
}

void apply_svg_font_family(std::string_view value, SvgStyle& style) {
  const std::string_view s = trim(value);
  // An unchanged family returns early and so keeps the font already resolved; a real change below
  // discards the resolved name and both face flags.
  if (s.empty() || ascii_ieq(s, "unset") || ascii_ieq(s, "inherit") || s == style.font_family) return;
  style.resolved_font_name.reset();
  style.font_face_satisfies_weight = false;
  style.font_face_satisfies_style = false;
  style.font_family = ascii_ieq(s, "initial") ? std::string("Helvetica") : std::string(s);
}

void apply_svg_font_weight(std::string_view value, SvgStyle& style) {
  const std::string v = lowered(trim(value));
  if (v.empty()) return;
  uint16_t w;
  if (v == "normal" || v == "initial") w = 400;
  else if (v == "bold" || v == "bolder") w = 700;
  else if (v == "lighter") w = 300;
  else {
    std::string_view digits = v;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return;
    uint32_t n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return;
      n = n * 10 + uint32_t(c - '0');
      // Stopping above 65535 on every digit keeps the sum far from overflowing 32 bits. So "70000"
      // is ignored, whereas "1500" is accepted and limited to 1000, and "0" becomes 1.
      if (n > 65535) return;
    }
    w = n == 0 ? 1 : n >= 1000 ? 1000 : uint16_t(n);
  }
  // Only a different weight discards the resolved font, and only the weight flag is cleared, as
  // the style match does not depend on it.
  if (w != style.font_weight) {
    style.resolved_font_name.reset();
    style.font_face_satisfies_weight = false;
    style.font_weight = w;
  }
}

void apply_svg_font_style(std::string_view value, SvgStyle& style) {
  const std::string_view s = trim(value);
  css::FontStyle fs{css::FontStyleKind::Normal, 0};
  if (!ascii_ieq(s, "initial")) {
    auto parsed = css::parse_font_style(s);
    if (!parsed) return;
    fs = *parsed;
  }
  // The angle is zeroed for other kinds so that the stored style has one form per kind.
  if (fs.kind != css::FontStyleKind::Oblique) fs.angle = 0;
  if (!same_font_style(fs, style.font_style)) {
    style.resolved_font_name.reset();
    style.font_face_satisfies_style = false;
    style.font_style = fs;
  }
}

}  // namespace miraloten::svg
