/*
 * Turns the text of clip-path and clip values into typed shape records, refusing unreadable text
 * by returning an empty optional. parse_basic_shape settles the keywords, takes out a geometry-box
 * word and offers the rest to one function parser after another until one accepts. Those parsers
 * pull out their own argument text, cut it into top-level tokens or comma parts, and share helpers
 * for sides, "round" radii, "at" centres and end points. No state is kept between calls, but the
 * token slices passed among helpers are views, so the caller's token list has to outlive them.
 */
#include "css/properties/shape_values.h"

#include "css/properties/box_values.h"
#include "css/syntax/text.h"
#include "css/values/image.h"
#include "css/values/positions.h"
#include "css/values/svg_path_data.h"
#include "css/values/value_numbers.h"
#include "css/values/value_split.h"

namespace miraloten::css {

using namespace std::string_view_literals;

namespace {

using Tokens = std::vector<std::string>;
using Slices = std::span<const std::string_view>;
using markup::find_with_token;

// An empty result means "not a box word"; parse_basic_shape relies on this to separate the box
// from the shape's own tokens.
std::optional<GeometryBox> geometry_box_keyword(std::string_view token) {
  static constexpr std::pair<std::string_view, GeometryBox> kBoxes[] = {
      {"margin-box", GeometryBox::MarginBox},   {"border-box", GeometryBox::BorderBox},
      {"half-border-box", GeometryBox::HalfBorderBox}, {"padding-box", GeometryBox::PaddingBox},
      {"content-box", GeometryBox::ContentBox}};
  for (const auto& [word, box] : kBoxes)
    if (ascii_eq_ignore_case(token, word)) return box;
  return std::nullopt;
}

// Rebuilds text from tokens so that it can be split again on another separator. It is a template
// because callers hold either strings or string views.
template <class T>
std::string join_spaced(std::span<const T> tokens) {
  std::string out;
  for (std::string_view t : tokens) {
    if (!out.empty()) out.push_back(' ');
    out += t;
  }
  return out;
}

// One to four lengths (bare numbers are pixels) over the four sides.
std::optional<std::array<LengthValue, 4>> four_sides(Slices tokens) {
  // Zero tokens are refused here, so "inset()" and "inset(round 5px)" both fail, the latter
  // because nothing stands before "round".
  if (tokens.empty() || tokens.size() > 4) return std::nullopt;
  std::vector<LengthValue> lengths;
  lengths.reserve(tokens.size());
  for (std::string_view t : tokens) {
    std::optional<LengthValue> l = parse_length_px_default(t);
    if (!l) return std::nullopt;
    lengths.push_back(*l);
  }
  return expand_box_sides(std::move(lengths));
}

// The centre and radii of circle() and ellipse(): radius tokens before "at",
// position tokens after it.
struct RoundShapeParts {
  Slices radii;
  // Set on every successful split, to 50% 50% when no position is written, which is why the circle
  // and ellipse parsers dereference it without a test.
  std::optional<LengthPoint> centre;
};
// Only the first "at" counts. "40px at 10px 20px" gives one radius token and the centre (10px,
// 20px); without an "at" the index stays at the token count, so all tokens are radii and the
// centre keeps its default.
std::optional<RoundShapeParts> split_at_position(Slices tokens) {
  size_t at = tokens.size();
  for (size_t i = 0; i < tokens.size(); ++i)
    if (ascii_eq_ignore_case(tokens[i], "at")) {
      at = i;
      break;
    }
  RoundShapeParts parts{tokens.first(at), LengthPoint{LengthValue::percent(0.5f), LengthValue::percent(0.5f)}};
  if (at + 1 < tokens.size()) {
    std::optional<Position> p = parse_position(tokens.subspan(at + 1));
    if (!p) return std::nullopt;
    parts.centre = LengthPoint{p->x, p->y};
  }
  return parts;
}

std::optional<FillRule> fill_rule_keyword(std::string_view token) {
  if (ascii_eq_ignore_case(token, "evenodd")) return FillRule::Evenodd;
  if (ascii_eq_ignore_case(token, "nonzero")) return FillRule::Nonzero;
  return std::nullopt;
}

// The comma parts of a text, trimmed, empty ones dropped.
Tokens comma_parts(std::string_view text) {
  Tokens parts = split_top_level_on_char(text, ',');
  std::erase_if(parts, [](const std::string& p) { return p.empty(); });
  return parts;
}

// --- shape() commands ---

std::optional<LengthValue> length_token(std::string_view t) { return parse_length_px_default(t); }

// Reads one comma part of shape(): token 0 is the command word, token 1 is "to" or "by", and the
// end point starts at token 2. The list must not be empty, since t[0] is read at once;
// parse_shape_function checks that first.
std::optional<ShapeCommand> parse_shape_command(const Tokens& t) {
  const std::string_view word = t[0];
  const size_t n = t.size();
  auto word_is = [&](std::string_view w) { return ascii_eq_ignore_case(word, w); };
  if (word_is("close")) {
    if (n != 1) return std::nullopt;
    return shape_cmd::Close{};
  }
  // The word is checked before the mode, so once the other branches have returned, what reaches
  // the end of the function can only be an arc.
  const bool known = word_is("move") || word_is("line") || word_is("hline") || word_is("vline") ||
                     word_is("curve") || word_is("smooth") || word_is("arc");
  if (!known || n < 2) return std::nullopt;
  std::optional<CommandMode> mode = parse_command_mode(t[1]);
  if (!mode) return std::nullopt;
  const std::span<const std::string> all(t);
  if (word_is("move") || word_is("line")) {
    // "by" takes exactly two offsets, hence four tokens in all, while "to" takes a position that
    // may be a single token, as in "move to center".
    if (n < 3 || (*mode == CommandMode::By && n != 4)) return std::nullopt;
    std::optional<LengthPoint> p = parse_shape_end_point(all.subspan(2), *mode);
    if (!p) return std::nullopt;
    if (word_is("move")) return shape_cmd::Move{*p, *mode};
    return shape_cmd::Line{*p, *mode};
  }
  if (word_is("hline") || word_is("vline")) {
    if (n != 3) return std::nullopt;
    const bool h = word_is("hline");
    // An offset is a plain length, but a destination is a position on one axis, so "to" goes to
    // the position parser of that axis.
    std::optional<LengthValue> v = *mode == CommandMode::By ? length_token(t[2])
                                   : h                      ? parse_position_x(t[2])
                                                            : parse_position_y(t[2]);
    if (!v) return std::nullopt;
    if (h) return shape_cmd::HLine{*v, *mode};
    return shape_cmd::VLine{*v, *mode};
  }
  if (word_is("curve")) {
    std::optional<size_t> with = find_with_token(t);
    // An index below 3 means that no end point stands between the mode and "with". In "curve to
    // 10px 20px with 5px 5px" the index is 4, so tokens 2 and 3 are the end point and those from 5
    // on are the control points.
    if (n < 6 || !with || *with < 3) return std::nullopt;
    std::optional<LengthPoint> p = parse_shape_end_point(all.subspan(2, *with - 2), *mode);
    if (!p) return std::nullopt;
    std::optional<ShapeControlPoints> c = parse_shape_control_points(all.subspan(*with + 1));
    if (!c) return std::nullopt;
    return shape_cmd::Curve{*p, c->first, c->second, *mode};
  }
  if (word_is("smooth")) {
    if (n < 3) return std::nullopt;
    std::optional<size_t> with = find_with_token(t);
    if (with && *with < 3) return std::nullopt;
    // The control point is optional here: without "with" the end point runs to the last token and
    // s.control stays empty.
    const size_t end = with ? *with : n;
    std::optional<LengthPoint> p = parse_shape_end_point(all.subspan(2, end - 2), *mode);
    if (!p) return std::nullopt;
    shape_cmd::Smooth s{*p, std::nullopt, *mode};
    if (with) {
      // A "with" that ends the command has no control point to read and refuses it.
      if (*with + 1 >= n) return std::nullopt;
      std::optional<ShapeControlPoint> c = parse_shape_control_point(all.subspan(*with + 1));
      if (!c) return std::nullopt;
      s.control = *c;
    }
    return s;
  }
  // arc
  size_t of = n;
  // Finds the first "of", which divides the end point from the radii and options.
  for (size_t i = 0; i < n; ++i)
    if (ascii_eq_ignore_case(t[i], "of")) {
      of = i;
      break;
    }
  // "of" must leave at least one end-point token before it and one radius after it; this also
  // keeps the later subspan and t[of + 1] in range.
  if (n < 6 || of == n || of < 3 || of + 1 >= n) return std::nullopt;
  std::optional<LengthPoint> p = parse_shape_end_point(all.subspan(2, of - 2), *mode);
  if (!p) return std::nullopt;
  shape_cmd::Arc arc{*p, {}, {}, 0.0f, *mode, false, false};
  std::optional<LengthValue> rx = length_token(t[of + 1]);
  if (!rx) return std::nullopt;
  // A single radius serves both axes; a second one, if present, replaces only the vertical radius.
  arc.radius_x = arc.radius_y = *rx;
  // Tells a second radius from the start of the options. In "arc to 10px 20px of 5px 8px cw",
  // "8px" is no option word and must therefore read as a length, while "cw" is left for the loop
  // below. A new option word has to be added to this list too, or it would be taken for a radius.
  auto is_option = [](std::string_view w) {
    for (std::string_view o : {"cw"sv, "ccw"sv, "small"sv, "large"sv, "rotate"sv})
      if (ascii_eq_ignore_case(w, o)) return true;
    return false;
  };
  size_t i = of + 2;
  if (i < n && !is_option(t[i])) {
    std::optional<LengthValue> ry = length_token(t[i]);
    if (!ry) return std::nullopt;
    arc.radius_y = *ry;
    ++i;
  }
  // Options may come in any order, but each group counts once: "cw ccw" or "small small" refuses
  // the arc. Without options the arc keeps clockwise and large false and a rotation of 0.
  bool direction_set = false, size_set = false, rotation_set = false;
  for (; i < n; ++i) {
    const std::string_view o = t[i];
    if (ascii_eq_ignore_case(o, "cw") || ascii_eq_ignore_case(o, "ccw")) {
      if (direction_set) return std::nullopt;
      direction_set = true;
      arc.clockwise = ascii_eq_ignore_case(o, "cw");
    } else if (ascii_eq_ignore_case(o, "small") || ascii_eq_ignore_case(o, "large")) {
      if (size_set) return std::nullopt;
      size_set = true;
      arc.large = ascii_eq_ignore_case(o, "large");
    } else if (ascii_eq_ignore_case(o, "rotate")) {
      if (rotation_set || i + 1 >= n) return std::nullopt;
      // Steps onto the angle token, so the loop's own increment then moves past it; the bound test
      // above guarantees that the token exists.
      std::optional<float> angle = parse_angle(t[++i]);
      if (!angle) return std::nullopt;
      rotation_set = true;
      // The factor is 180/pi, turning radians into degrees: 1.5708 is stored as about 90.
      arc.rotation = *angle * 57.29578f;
    } else {
      return std::nullopt;
    }
  }
  return arc;
}

}  // namespace

// Tries the four extent words first and a length second. For a word the length member stays
// default-constructed, so readers must look at the kind before using it.
std::optional<ShapeRadius> parse_shape_radius(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  static constexpr std::pair<std::string_view, ShapeRadiusKind> kWords[] = {
      {"closest-side", ShapeRadiusKind::ClosestSide},
      {"farthest-side", ShapeRadiusKind::FarthestSide},
      {"closest-corner", ShapeRadiusKind::ClosestCorner},
      {"farthest-corner", ShapeRadiusKind::FarthestCorner}};
  for (const auto& [word, kind] : kWords)
    if (ascii_eq_ignore_case(t, word)) return ShapeRadius{kind, {}};
  std::optional<LengthValue> l = parse_length_px_default(text);
  if (!l) return std::nullopt;
  return ShapeRadius{ShapeRadiusKind::Length, *l};
}

// Reads the radii of one axis, one to four values spread over the corners by the same helper that
// spreads inset() sides.
std::optional<std::array<LengthValue, 4>> parse_corner_radius_list(std::string_view text) {
  return four_sides(TopLevelParts(text).view());
}

// Separates a shape's own tokens from its corner radii. No "round" gives back all tokens with
// empty radii, and "round" with nothing after it is a refusal. The returned tokens are a view into
// the argument and may be empty, so callers check their number themselves.
std::optional<RoundSplit> split_round_radii(std::span<const std::string_view> tokens) {
  size_t round = tokens.size();
  for (size_t i = 0; i < tokens.size(); ++i)
    if (ascii_eq_ignore_case(tokens[i], "round")) {
      round = i;
      break;
    }
  if (round == tokens.size()) return RoundSplit{tokens, std::nullopt};
  if (round + 1 == tokens.size()) return std::nullopt;
  // The tokens are rejoined before splitting because a slash may stand with or without spaces.
  // From "10px 20px/5px" come the halves "10px 20px" for the horizontal radii and "5px" for the
  // vertical ones.
  const Tokens halves = split_top_level_on_char(join_spaced(tokens.subspan(round + 1)), '/');
  if (halves.empty() || halves.size() > 2) return std::nullopt;
  std::optional<std::array<LengthValue, 4>> h = parse_corner_radius_list(halves[0]);
  if (!h) return std::nullopt;
  // With no slash the horizontal radii are used for the vertical axis as well.
  std::optional<std::array<LengthValue, 4>> v = halves.size() == 2 ? parse_corner_radius_list(halves[1]) : h;
  if (!v) return std::nullopt;
  return RoundSplit{tokens.first(round), CornerRadii{*h, *v}};
}

// The radii are split off before the sides are counted; otherwise "round" and its values would be
// read as sides.
std::optional<shape::Inset> parse_inset_function(std::string_view text) {
  std::optional<std::string_view> args = find_css_function_args(text, "inset(");
  if (!args) return std::nullopt;
  const TopLevelParts tokens(*args);
  std::optional<RoundSplit> split = split_round_radii(tokens.view());
  if (!split) return std::nullopt;
  std::optional<std::array<LengthValue, 4>> sides = four_sides(split->tokens);
  if (!sides) return std::nullopt;
  return shape::Inset{*sides, split->radii};
}

std::optional<shape::Circle> parse_circle_function(std::string_view text) {
  std::optional<std::string_view> args = find_css_function_args(text, "circle(");
  if (!args) return std::nullopt;
  const TopLevelParts tokens(*args);
  std::optional<RoundShapeParts> parts = split_at_position(tokens.view());
  if (!parts || parts->radii.size() > 1) return std::nullopt;
  // With no radius token, as in "circle(at 10px 20px)", the radius keeps its default-constructed
  // value.
  shape::Circle c{ShapeRadius{}, parts->centre->x, parts->centre->y};
  if (parts->radii.size() == 1) {
    std::optional<ShapeRadius> r = parse_shape_radius(parts->radii[0]);
    if (!r) return std::nullopt;
    c.radius = *r;
  }
  return c;
}

std::optional<shape::Ellipse> parse_ellipse_function(std::string_view text) {
  std::optional<std::string_view> args = find_css_function_args(text, "ellipse(");
  if (!args) return std::nullopt;
  const TopLevelParts tokens(*args);
  std::optional<RoundShapeParts> parts = split_at_position(tokens.view());
  if (!parts || parts->radii.size() > 2) return std::nullopt;
  shape::Ellipse e{ShapeRadius{}, ShapeRadius{}, parts->centre->x, parts->centre->y};
  if (!parts->radii.empty()) {
    std::optional<ShapeRadius> rx = parse_shape_radius(parts->radii[0]);
    if (!rx) return std::nullopt;
    // One radius fills both axes, and a second then overrides the vertical one: "ellipse(20px
    // 10px)" ends with 20px across and 10px down.
    e.radius_x = e.radius_y = *rx;
  }
  if (parts->radii.size() == 2) {
    std::optional<ShapeRadius> ry = parse_shape_radius(parts->radii[1]);
    if (!ry) return std::nullopt;
    e.radius_y = *ry;
  }
  return e;
}

std::optional<shape::Xywh> parse_xywh_function(std::string_view text) {
  std::optional<std::string_view> args = find_css_function_args(text, "xywh(");
  if (!args) return std::nullopt;
  const TopLevelParts tokens(*args);
  std::optional<RoundSplit> split = split_round_radii(tokens.view());
  // All four values must be written, since a missing one is not filled in from the others as it is
  // for inset().
  if (!split || split->tokens.size() != 4) return std::nullopt;
  std::optional<LengthValue> l[4];
  for (size_t i = 0; i < 4; ++i)
    if (!(l[i] = parse_length_px_default(split->tokens[i]))) return std::nullopt;
  return shape::Xywh{*l[0], *l[1], *l[2], *l[3], split->radii};
}

std::optional<shape::Rect> parse_rect_function(std::string_view text) {
  std::optional<std::string_view> args = find_css_function_args(text, "rect(");
  if (!args) return std::nullopt;
  const TopLevelParts spaced(*args);
  // Edges may be separated by spaces or by commas. Comma splitting is used only when no "round"
  // token is present, because it would leave "round" buried inside a part such as "4px round 5px".
  bool round_seen = false;
  for (std::string_view t : spaced) round_seen = round_seen || ascii_eq_ignore_case(t, "round");
  Tokens commas;
  if (!round_seen && split_top_level_on_char(*args, ',').size() >= 2) commas = comma_parts(*args);
  // These views point into the strings of commas, and the split below points into this vector or
  // into spaced, so all three must stay alive and unchanged until the edges are read.
  std::vector<std::string_view> comma_items(commas.begin(), commas.end());
  std::optional<RoundSplit> split = split_round_radii(commas.empty() ? spaced.view() : Slices(comma_items));
  if (!split || split->tokens.size() != 4) return std::nullopt;
  std::array<LengthValue, 4> edges;
  for (size_t i = 0; i < 4; ++i) {
    const std::string_view item = trim_unicode_whitespace(split->tokens[i]);
    if (ascii_eq_ignore_case(item, "auto")) {
      // "auto" is stored as a keyword length and not resolved to an edge here.
      edges[i] = LengthValue::keyword(LengthKind::Auto);
    } else if (std::optional<LengthValue> l = parse_length_px_default(item)) {
      edges[i] = *l;
    } else {
      return std::nullopt;
    }
  }
  return shape::Rect{edges[0], edges[1], edges[2], edges[3], split->radii};
}

std::optional<shape::Polygon> parse_polygon_function(std::string_view text) {
  std::optional<std::string_view> args = find_css_function_args(text, "polygon(");
  if (!args) return std::nullopt;
  Tokens parts = comma_parts(*args);
  if (parts.empty()) return std::nullopt;
  shape::Polygon poly;
  size_t first = 0;
  // The fill rule is a comma part of its own, as in "polygon(evenodd, 0 0, 10px 0, 0 10px)".
  // fill_rule_given records that it was written, even when it names the same rule as the default.
  if (std::optional<FillRule> rule = fill_rule_keyword(parts[0])) {
    poly.fill_rule = *rule;
    poly.fill_rule_given = true;
    first = 1;
  }
  // At least three vertices are needed, not counting the fill rule. The subtraction cannot wrap,
  // because first is 1 only when parts[0] exists.
  if (parts.size() - first < 3) return std::nullopt;
  poly.points.reserve(parts.size() - first);
  std::string_view xy[3];
  for (size_t i = first; i < parts.size(); ++i) {
    // A vertex is exactly two tokens; "1px" alone or "1px 2px 3px" refuses the whole polygon.
    if (split_top_level_spaces_into(parts[i], xy) != 2) return std::nullopt;
    std::optional<LengthValue> x = parse_length_px_default(xy[0]), y = parse_length_px_default(xy[1]);
    if (!x || !y) return std::nullopt;
    poly.points.push_back(LengthPoint{*x, *y});
  }
  return poly;
}

std::optional<shape::Path> parse_path_function(std::string_view text) {
  std::optional<std::string_view> args = find_css_function_args(text, "path(");
  if (!args) return std::nullopt;
  std::string_view rest = *args;
  shape::Path path;
  // Matches a word only where it ends: at the end of the text or before a character that cannot
  // continue a name. So "evenodd," matches and "evenoddly" does not. It captures rest by reference
  // and thus sees the text as it stands at the time of the call.
  auto keyword_at_start = [&](std::string_view word) {
    if (!ascii_starts_with_ignore_case(rest, word)) return false;
    if (rest.size() == word.size()) return true;
    const unsigned char next = rest[word.size()];
    return !(is_ascii_alpha(next) || is_ascii_digit(next) || next == '-' || next == '_');
  };
  for (auto [word, rule] : {std::pair{std::string_view("evenodd"), FillRule::Evenodd},
                            std::pair{std::string_view("nonzero"), FillRule::Nonzero}}) {
    if (!keyword_at_start(word)) continue;
    path.fill_rule = rule;
    path.fill_rule_given = true;
    rest = trim_unicode_whitespace(rest.substr(word.size()));
    // The comma after the fill rule is optional.
    if (!rest.empty() && rest.front() == ',') rest = trim_unicode_whitespace(rest.substr(1));
    // Stopping after the first match means that a second rule word is left in the text as path
    // data.
    break;
  }
  // A quoted string must be the last thing in the arguments. Without quotes, all the remaining
  // text is taken as path data, provided it is not empty.
  if (std::optional<QuotedString> q = parse_quoted_string(rest)) {
    if (!trim_unicode_whitespace(q->rest).empty()) return std::nullopt;
    path.data = std::move(q->content);
  } else {
    path.data = std::string(trim_unicode_whitespace(rest));
    if (path.data.empty()) return std::nullopt;
  }
  const std::vector<PathSeg> segs = parse_svg_path_data(path.data);
  if (segs.empty()) return std::nullopt;
  path.segments.reserve(segs.size());
  for (const PathSeg& s : segs) {
    // The kind is cast from one enum to the other, so both must keep the same numeric values for
    // each segment type.
    PathSegment out{PathSegment::Kind(s.kind), {}};
    // Path numbers are CSS pixels and a pixel is 0.75 point, so 100 is stored as 75. All six slots
    // are scaled whatever the segment kind, while path.data keeps the text in its written units.
    for (size_t i = 0; i < 6; ++i) out.p[i] = Pt::from_f32(s.c[i] * 0.75f);
    path.segments.push_back(out);
  }
  return path;
}

// The first comma part is the optional fill rule, "from" and the start position; the later parts
// are commands, of which there must be at least one. "shape(evenodd from 0 0, line to 10px 0,
// close)" gives the start (0, 0) and two commands.
std::optional<shape::Shape> parse_shape_function(std::string_view text) {
  std::optional<std::string_view> args = find_css_function_args(text, "shape(");
  if (!args) return std::nullopt;
  const Tokens parts = comma_parts(*args);
  if (parts.size() < 2) return std::nullopt;
  Tokens start = split_top_level_spaces(parts[0]);
  shape::Shape out;
  size_t first = 0;
  // Here the fill rule shares its part with "from" and no comma follows it, unlike in polygon(),
  // so it is looked up among the space-separated tokens.
  if (std::optional<FillRule> rule = start.empty() ? std::nullopt : fill_rule_keyword(start[0])) {
    out.fill_rule = *rule;
    out.fill_rule_given = true;
    first = 1;
  }
  if (first >= start.size() || !ascii_eq_ignore_case(start[first], "from")) return std::nullopt;
  std::optional<Position> from = parse_position(std::vector<std::string>(start.begin() + first + 1, start.end()));
  if (!from) return std::nullopt;
  out.start = LengthPoint{from->x, from->y};
  out.commands.reserve(parts.size() - 1);
  for (size_t i = 1; i < parts.size(); ++i) {
    const Tokens t = split_top_level_spaces(parts[i]);
    if (t.empty()) return std::nullopt;
    std::optional<ShapeCommand> c = parse_shape_command(t);
    // One unreadable command refuses the whole shape; no partial list is returned.
    if (!c) return std::nullopt;
    out.commands.push_back(std::move(*c));
  }
  return out;
}

std::optional<CommandMode> parse_command_mode(std::string_view token) {
  if (ascii_eq_ignore_case(token, "to")) return CommandMode::To;
  if (ascii_eq_ignore_case(token, "by")) return CommandMode::By;
  return std::nullopt;
}

// With "by" the point is two plain lengths; with "to" it is any position that parse_position
// accepts, keywords included.
std::optional<LengthPoint> parse_shape_end_point(std::span<const std::string> tokens, CommandMode mode) {
  if (mode == CommandMode::By) {
    if (tokens.size() != 2) return std::nullopt;
    std::optional<LengthValue> x = length_token(tokens[0]), y = length_token(tokens[1]);
    if (!x || !y) return std::nullopt;
    return LengthPoint{*x, *y};
  }
  std::optional<Position> p = parse_position(std::vector<std::string>(tokens.begin(), tokens.end()));
  if (!p) return std::nullopt;
  return LengthPoint{p->x, p->y};
}

// The order of the tests decides the anchor. Two lengths, "5px 5px", are anchored at the start
// point; "5px 5px from end" uses the named anchor; other forms, such as "left top", are read as a
// position and anchored at the origin.
std::optional<ShapeControlPoint> parse_shape_control_point(std::span<const std::string> tokens) {
  if (tokens.size() == 2) {
    std::optional<LengthValue> x = length_token(tokens[0]), y = length_token(tokens[1]);
    if (x && y) return ShapeControlPoint{{*x, *y}, ControlPointAnchor::Start};
  } else if (tokens.size() == 4 && ascii_eq_ignore_case(tokens[2], "from")) {
    std::optional<LengthValue> x = length_token(tokens[0]), y = length_token(tokens[1]);
    if (!x || !y) return std::nullopt;
    ControlPointAnchor anchor;
    if (ascii_eq_ignore_case(tokens[3], "start")) anchor = ControlPointAnchor::Start;
    else if (ascii_eq_ignore_case(tokens[3], "end")) anchor = ControlPointAnchor::End;
    else if (ascii_eq_ignore_case(tokens[3], "origin")) anchor = ControlPointAnchor::Origin;
    else return std::nullopt;
    return ShapeControlPoint{{*x, *y}, anchor};
  }
  std::optional<Position> p = parse_position(std::vector<std::string>(tokens.begin(), tokens.end()));
  if (!p) return std::nullopt;
  return ShapeControlPoint{{p->x, p->y}, ControlPointAnchor::Origin};
}

// Rejoins and splits on the slash so that its spacing does not matter. "5px 5px / 10px 10px from
// end" gives a first point anchored at the start and a second anchored at the end; without a slash
// the second stays empty.
std::optional<ShapeControlPoints> parse_shape_control_points(std::span<const std::string> tokens) {
  const Tokens halves = split_top_level_on_char(join_spaced(tokens), '/');
  if (halves.empty() || halves.size() > 2) return std::nullopt;
  std::optional<ShapeControlPoint> a = parse_shape_control_point(split_top_level_spaces(halves[0]));
  if (!a) return std::nullopt;
  ShapeControlPoints out{*a, std::nullopt};
  if (halves.size() == 2) {
    std::optional<ShapeControlPoint> b = parse_shape_control_point(split_top_level_spaces(halves[1]));
    if (!b) return std::nullopt;
    out.second = *b;
  }
  return out;
}

// The CSS-wide words and "none" count only when they are the entire trimmed value; beside other
// tokens they fall through to the function parsers.
std::optional<ClipPathValue> parse_basic_shape(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (ascii_eq_ignore_case(trimmed, "inherit")) return ClipPathValue{ClipPathKeyword::Inherit};
  if (ascii_eq_ignore_case(trimmed, "initial") || ascii_eq_ignore_case(trimmed, "unset"))
    return ClipPathValue{ClipPathKeyword::Initial};
  if (ascii_eq_ignore_case(trimmed, "none")) return ClipPathValue{ClipPathKeyword::None};
  const TopLevelParts tokens(trimmed);
  std::optional<GeometryBox> box;
  std::vector<std::string_view> kept;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (std::optional<GeometryBox> b = geometry_box_keyword(tokens[i])) {
      // A second box word is refused, even if it repeats the first.
      if (box) return std::nullopt;
      box = b;
      // Tokens are collected only once a box word turns up; those before it are copied here and
      // later ones are appended below. "circle(5px) padding-box" and "padding-box circle(5px)"
      // both leave just the circle.
      if (kept.empty()) kept.assign(tokens.begin(), tokens.begin() + i);
      continue;
    }
    if (box) kept.push_back(tokens[i]);
  }
  ClipPathValue out{BasicShape{shape::Box{}}, box.value_or(GeometryBox::BorderBox)};
  // A box word alone is a complete value: the result keeps the Box shape it was built with.
  if (box && kept.empty()) return out;
  if (tokens.size() == 0) return std::nullopt;
  // Without a box keyword the rest is the value itself: the tokens joined by
  // single spaces differ from it only in white space between top-level
  // tokens, which no function test looks at.
  const std::string joined = box ? join_spaced(Slices(kept)) : std::string();
  // rest may be a view into joined, so joined has to remain a named local for as long as the
  // parsers below run.
  const std::string_view rest = box ? std::string_view(joined) : trimmed;
  if (std::optional<CssImage> url = parse_css_url(rest)) {
    // std::get throws when the variant holds another alternative, so this depends on parse_css_url
    // yielding an image::Image.
    out.value = BasicShape{shape::Url{std::get<image::Image>(*url).source}};
  } else if (auto inset = parse_inset_function(rest)) {
    out.value = BasicShape{std::move(*inset)};
  } else if (auto circle = parse_circle_function(rest)) {
    out.value = BasicShape{std::move(*circle)};
  } else if (auto ellipse = parse_ellipse_function(rest)) {
    out.value = BasicShape{std::move(*ellipse)};
  } else if (auto xywh = parse_xywh_function(rest)) {
    out.value = BasicShape{std::move(*xywh)};
  } else if (auto rect = parse_rect_function(rest)) {
    out.value = BasicShape{std::move(*rect)};
  } else if (auto polygon = parse_polygon_function(rest)) {
    out.value = BasicShape{std::move(*polygon)};
  } else if (auto path = parse_path_function(rest)) {
    out.value = BasicShape{std::move(*path)};
  } else if (auto sh = parse_shape_function(rest)) {
    out.value = BasicShape{std::move(*sh)};
  } else {
    return std::nullopt;
  }
  return out;
}

// Shares the rect() parser with clip-path, so both the comma and the space form are read, and
// "auto" edges pass through.
std::optional<ClipValue> parse_clip(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  if (ascii_eq_ignore_case(t, "auto") || ascii_eq_ignore_case(t, "none")) return ClipValue{ClipKind::Auto};
  if (ascii_eq_ignore_case(t, "inherit")) return ClipValue{ClipKind::Inherit};
  if (ascii_eq_ignore_case(t, "initial") || ascii_eq_ignore_case(t, "unset") || ascii_eq_ignore_case(t, "revert"))
    return ClipValue{ClipKind::Initial};
  std::optional<shape::Rect> r = parse_rect_function(t);
  // ClipValue has room for four edges and no radii, so a rect() with "round" is refused instead of
  // losing its corners.
  if (!r || r->radii) return std::nullopt;
  return ClipValue{ClipKind::Rect, r->top, r->right, r->bottom, r->left};
}

}  // namespace miraloten::css
