/*
 * Parses CSS positions and transform origins into lengths from the left and top edges. An origin
 * text is split at top-level white space and tried as a plain position, then as a position
 * followed by a z length, and last word by word. Positions are told apart by their component
 * count, and each axis accepts a length or one of its own keywords. Offsets from a far edge are
 * rewritten by complement_length, so results are measured from the near edge. The order of the
 * attempts decides how ambiguous input is read.
 */
#include "css/values/positions.h"

#include "css/syntax/text.h"
#include "css/values/calc.h"
#include "css/values/value_split.h"

namespace miraloten::css {

namespace {

struct Keyword {
  std::string_view word;
  // A share of the box, where 1 stands for 100%, the same scale LengthValue::percent uses here.
  float fraction;
};

// "center", "start" and "end" stand in both tables, so such a word alone does not tell its axis;
// the order of the lookups in parse_position does.
constexpr Keyword kHorizontal[] = {{"left", 0},        {"center", 0.5f},        {"right", 1},
                                   {"start", 0},       {"end", 1},              {"x-start", 0},
                                   {"x-end", 1},       {"inline-start", 0},     {"inline-end", 1}};
constexpr Keyword kVertical[] = {{"top", 0},       {"center", 0.5f},      {"bottom", 1},
                                 {"start", 0},     {"end", 1},            {"y-start", 0},
                                 {"y-end", 1},     {"block-start", 0},    {"block-end", 1}};

template <size_t N>
std::optional<LengthValue> keyword_in(const Keyword (&table)[N], std::string_view text) {
  for (const Keyword& k : table)
    if (ascii_eq_ignore_case(text, k.word)) return LengthValue::percent(k.fraction);
  return std::nullopt;
}

// Near-edge and far-edge words of one axis.
std::optional<LengthValue> edge_offset(std::string_view keyword, const LengthValue& offset,
                                       std::initializer_list<std::string_view> near,
                                       std::initializer_list<std::string_view> far) {
  for (std::string_view w : near)
    if (ascii_eq_ignore_case(keyword, w)) return offset;
  // "right 10px" means 10px back from the far edge, which becomes 100% - 10px from the left.
  for (std::string_view w : far)
    if (ascii_eq_ignore_case(keyword, w)) return complement_length(offset);
  return std::nullopt;
}

const LengthValue kCentre = LengthValue::percent(0.5f);

// The last resort of an origin: words and lengths in order, each axis set once.
std::optional<OriginPosition> origin_by_words(const std::vector<std::string>& parts) {
  std::optional<LengthValue> x, y;
  // Refuses a second value for the same axis, so "left right" fails instead of the later word
  // winning.
  auto set = [](std::optional<LengthValue>& slot, const LengthValue& v) {
    if (slot) return false;
    slot = v;
    return true;
  };
  for (const std::string& part : parts) {
    bool ok;
    if (ascii_eq_ignore_case(part, "left")) {
      ok = set(x, LengthValue::percent(0));
    } else if (ascii_eq_ignore_case(part, "right")) {
      ok = set(x, LengthValue::percent(1));
    } else if (ascii_eq_ignore_case(part, "top")) {
      ok = set(y, LengthValue::percent(0));
    } else if (ascii_eq_ignore_case(part, "bottom")) {
      ok = set(y, LengthValue::percent(1));
    } else if (ascii_eq_ignore_case(part, "center")) {
      // "center" and lengths name no axis, so they take x while it is free and y after that. A
      // part that finds its slot taken ends the parse, hence more than two parts always give
      // nothing.
      ok = set(x ? y : x, kCentre);
    } else {
      auto len = parse_length_strict(part);
      ok = len && set(x ? y : x, *len);
    }
    if (!ok) return std::nullopt;
  }
  // An axis that no part named is centred, and z is zero.
  return OriginPosition{x.value_or(kCentre), y.value_or(kCentre), LengthValue::absolute(Pt::ZERO)};
}

}  // namespace

std::optional<LengthValue> horizontal_position_keyword(std::string_view lower) { return keyword_in(kHorizontal, lower); }
std::optional<LengthValue> vertical_position_keyword(std::string_view lower) { return keyword_in(kVertical, lower); }

std::optional<LengthValue> parse_position_x(std::string_view text) {
  if (auto v = parse_length_px_default(text)) return v;
  return horizontal_position_keyword(text);
}

std::optional<LengthValue> parse_position_y(std::string_view text) {
  if (auto v = parse_length_px_default(text)) return v;
  return vertical_position_keyword(text);
}

std::optional<LengthValue> parse_x_edge_offset(std::string_view keyword, const LengthValue& offset) {
  return edge_offset(keyword, offset, {"left", "start", "x-start", "inline-start"},
                     {"right", "end", "x-end", "inline-end"});
}

std::optional<LengthValue> parse_y_edge_offset(std::string_view keyword, const LengthValue& offset) {
  return edge_offset(keyword, offset, {"top", "start", "y-start", "block-start"},
                     {"bottom", "end", "y-end", "block-end"});
}

LengthValue complement_length(const LengthValue& v) {
  switch (v.kind()) {
    case LengthKind::Absolute: {
      const Pt a = v.absolute_pt().neg();
      // Without this test a zero offset would become a calc value of 100% plus nothing instead of
      // plain 100%.
      if (calc_is_zero(a.to_f32())) return LengthValue::percent(1);
      return LengthValue::calc(CalcLength{a, 1, 0, 0});
    }
    case LengthKind::Percent:
      return LengthValue::percent(1 - v.number());
    case LengthKind::Em:
    case LengthKind::Rem: {
      const float f = v.number();
      if (calc_is_zero(f)) return LengthValue::percent(1);
      return LengthValue::calc(v.kind() == LengthKind::Em ? CalcLength{Pt(), 1, -f, 0} : CalcLength{Pt(), 1, 0, -f});
    }
    case LengthKind::Calc: {
      const CalcLength c = v.calc_length();
      // Subtracts term by term: only the percentage is taken from 1, the other terms change sign.
      // For 100% - 10px the percentage becomes 0 and the absolute part 10px, so the next test
      // returns a plain 10px.
      const CalcLength n{c.abs.neg(), 1 - c.percent, -c.em, -c.rem};
      const bool p = !calc_is_zero(n.percent), e = !calc_is_zero(n.em), r = !calc_is_zero(n.rem);
      if (!p && !e && !r) return LengthValue::absolute(n.abs);
      // A single remaining relative term with no absolute part goes back to its own unit, so that
      // equal lengths are more likely to have the same kind.
      if (calc_is_zero(n.abs.to_f32()) && int(p) + int(e) + int(r) == 1)
        return p ? LengthValue::percent(n.percent) : e ? LengthValue::em(n.em) : LengthValue::rem(n.rem);
      return LengthValue::calc(n);
    }
    case LengthKind::FontRelative: {
      const FontRelativeLength f = v.font_relative_length();
      // Only the base carries a percentage and is complemented like a calc value; the font-based
      // terms are just negated. The result stays font-relative even if terms cancel out.
      return LengthValue::font_relative(
          FontRelativeLength{CalcLength{f.base.abs.neg(), 1 - f.base.percent, -f.base.em, -f.base.rem}, -f.ex, -f.ch,
                             -f.cap, -f.lh, -f.rlh});
    }
    default:
      return v;
  }
}

std::optional<Position> parse_position(std::span<const std::string_view> c) {
  switch (c.size()) {
    case 1: {
      // A lone length is the x value. The horizontal table is asked before the vertical one, so
      // "start" and "end" alone set x, while "top" falls through and leaves x centred.
      if (auto len = parse_length_px_default(c[0])) return Position{*len, kCentre};
      if (ascii_eq_ignore_case(c[0], "center")) return Position{kCentre, kCentre};
      if (auto h = horizontal_position_keyword(c[0])) return Position{*h, kCentre};
      if (auto v = vertical_position_keyword(c[0])) return Position{kCentre, *v};
      return std::nullopt;
    }
    case 2: {
      // Two lengths are x then y and never swap.
      auto a = parse_length_px_default(c[0]), b = parse_length_px_default(c[1]);
      if (a && b) return Position{*a, *b};
      auto x = parse_position_x(c[0]), y = parse_position_y(c[1]);
      if (x && y) return Position{*x, *y};
      // Second try with the axes exchanged: "top left" fails above because "top" is no x word, and
      // succeeds here. Since the written order is tried first, "start end" gives x 0% and y 100%.
      x = parse_position_x(c[1]), y = parse_position_y(c[0]);
      if (x && y) return Position{*x, *y};
      return std::nullopt;
    }
    case 4: {
      auto o1 = parse_length_px_default(c[1]), o2 = parse_length_px_default(c[3]);
      // The second and fourth components have to be lengths, so four keywords give nothing.
      if (!o1 || !o2) return std::nullopt;
      auto x = parse_x_edge_offset(c[0], *o1), y = parse_y_edge_offset(c[2], *o2);
      if (x && y) return Position{*x, *y};
      // For "bottom 20px right 10px" the pairs change places, each offset staying with its own
      // keyword: x is 100% - 10px and y is 100% - 20px.
      x = parse_x_edge_offset(c[2], *o2), y = parse_y_edge_offset(c[0], *o1);
      if (x && y) return Position{*x, *y};
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::optional<Position> parse_position(const std::vector<std::string>& components) {
  // Has to stand before the loop, since the array holds four views. The views point into the
  // caller's strings and are used only during this call.
  if (components.size() > 4) return std::nullopt;
  std::string_view views[4];
  for (size_t i = 0; i < components.size(); ++i) views[i] = components[i];
  return parse_position(std::span<const std::string_view>(views, components.size()));
}

std::optional<OriginPosition> parse_origin_position(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  std::vector<std::string> parts = split_top_level_whitespace(text);
  // Five parts are the longest form: two edge and offset pairs, then z.
  if (parts.empty() || parts.size() > 5) return std::nullopt;
  // The whole list comes first, so a last length goes to z only if the parts make no position
  // together: "10px 20px" is x and y. Three parts never make a position, so "left top 5px" goes on
  // to the z step.
  if (auto p = parse_position(parts)) return OriginPosition{p->x, p->y, LengthValue::absolute(Pt::ZERO)};
  if (parts.size() >= 2) {
    auto z = parse_length_strict(parts.back());
    // z must not depend on a percentage.
    if (z && z->kind() != LengthKind::Percent && calc_is_tiny(percent_part(*z))) {
      std::vector<std::string> xy(parts.begin(), parts.end() - 1);
      if (auto p = parse_position(xy)) return OriginPosition{p->x, p->y, *z};
    }
  }
  return origin_by_words(parts);
}

}  // namespace miraloten::css
