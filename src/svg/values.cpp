/*
 * Converts the text of SVG attributes into numbers, colours, matrices and path outlines, and
 * offers the small matrix and outline helpers that go with them. Text is split by split_svg_list
 * and read by parse_svg_float, on which the length, number list, view box and transform parsers
 * are built. svg_shape_outline picks the builder for an element name, and the builders read their
 * attributes through coord and size_attr. Failure is mostly an empty optional, but lists and
 * transforms keep whatever could be read. The functions share no state.
 */
#include "svg/values.h"

#include <charconv>
#include <cmath>

#include "core/pt.h"
#include "core/text_tools.h"

namespace miraloten::svg {

namespace {



char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Double quotes go first, then single ones, so "'#a'" is fully unwrapped, while double quotes
// inside single ones remain. Quotes need not be paired.
std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  while (!s.empty() && s.front() == '\'') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\'') s.remove_suffix(1);
  return s;
}

}  // namespace

bool ascii_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::optional<float> parse_svg_float(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  bool negative = false;
  // std::from_chars refuses a leading plus, so the sign is handled here. A second sign is rejected
  // because from_chars would accept the minus in "+-5".
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
    if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  }
  float v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the float range: overflow gives infinity, underflow zero.
    if (r.ptr != body.data() + body.size()) return std::nullopt;
    // On a range error from_chars leaves v untouched, so the text is read again as a double: 1e39
    // fits there and becomes infinity as a float, 1e-60 becomes 0.
    double d = 0;
    auto rd = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
    if (rd.ec == std::errc()) {
      v = float(d);
    } else {
      // Outside the double range as well, so the sign of the exponent decides: 1e-400 gives 0 and
      // 1e400 infinity.
      const size_t e = body.find_first_of("eE");
      v = (e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-') ? 0.0f : INFINITY;
    }
    return negative ? -v : v;
  }
  // The whole text must be consumed, so "12px" fails here. from_chars also reads "inf" and "nan",
  // so a successful result may be non-finite and callers have to allow for that.
  if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return std::nullopt;
  return negative ? -v : v;
}

// The suffix is removed without scaling the number, so "12 px" and "12pt" both give 12. Any other
// suffix stays and makes the parse fail, as in "50%" or "2em".
std::optional<float> parse_svg_length(std::string_view text) {
  std::string_view s = trim(text);
  for (std::string_view unit : {"px", "pt", "mm", "cm", "in"})
    while (ends_with(s, unit)) s.remove_suffix(2);
  return parse_svg_float(trim(s));
}

std::optional<float> parse_svg_length(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return parse_svg_length(*text);
}

// Commas and white space separate alike and runs of them yield no empty tokens: "1, ,2" gives two.
// A sign does not separate, so "10-5" stays one token. The views point into the given text, which
// must outlive them.
std::vector<std::string_view> split_svg_list(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0, start = 0;
  auto flush = [&](size_t end) {
    if (end > start) out.push_back(text.substr(start, end - start));
  };
  while (i < text.size()) {
    // White space may take more than one byte, so the index advances by its reported length.
    size_t w = text[i] == ',' ? 1 : core::white_space_length_at(text, i);
    if (w) {
      flush(i);
      i += w;
      start = i;
    } else {
      ++i;
    }
  }
  flush(text.size());
  return out;
}

// Unreadable tokens are dropped and the rest move up: "1 x 3" gives 1 and 3. Callers can therefore
// rely only on the count, not on the original positions.
std::vector<float> parse_svg_number_list(std::string_view text) {
  std::vector<float> out;
  for (std::string_view t : split_svg_list(text))
    if (auto v = parse_svg_float(t)) out.push_back(*v);
  return out;
}

std::optional<ViewBox> parse_view_box(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto tokens = split_svg_list(*text);
  // Tokens after the fourth are ignored, but a bad one among the first four rejects the whole box,
  // unlike in parse_svg_number_list.
  if (tokens.size() < 4) return std::nullopt;
  float v[4];
  for (int i = 0; i < 4; ++i) {
    auto n = parse_svg_float(tokens[i]);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  if (v[2] <= 0 || v[3] <= 0) return std::nullopt;  // NaN passes
  return ViewBox{v[0], v[1], v[2], v[3]};
}

Matrix svg_translate(float x, float y) { return Matrix{1, 0, 0, 1, x, y}; }
Matrix svg_scale(float x, float y) { return Matrix{x, 0, 0, y, 0, 0}; }
// Takes radians. A positive angle turns x towards y, which is clockwise with y growing downwards:
// at 90 degrees (10, 0) goes to (0, 10).
Matrix svg_rotate(float radians) {
  const float c = std::cos(radians), s = std::sin(radians);
  return Matrix{c, s, -s, c, 0, 0};
}

std::pair<float, float> apply_matrix(const Matrix& m, float x, float y) {
  return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f};
}

// The square root of the area factor, a single scale for matrices that stretch unevenly: scale(2,
// 8) gives sqrt(16) = 4. Mirroring does not matter because the determinant's sign is dropped, and
// NaN becomes 0.
float matrix_scale_factor(const Matrix& m) {
  const float s = std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
  return std::isnan(s) ? 0.0f : s;
}

// Functions are folded onto m from left to right. A missing parenthesis ends the loop but keeps
// what has been gathered: "translate(5) scale(2" yields the translation alone. An unknown name or
// too few arguments leaves f at its default.
Matrix parse_svg_transform(std::string_view text) {
  std::string_view s = trim(text);
  Matrix m;
  while (!s.empty()) {
    const size_t open = s.find('(');
    if (open == std::string_view::npos) break;
    const std::string_view name = trim(s.substr(0, open));
    const size_t close = s.find(')', open + 1);
    if (close == std::string_view::npos) break;
    const std::vector<float> a = parse_svg_number_list(s.substr(open + 1, close - open - 1));
    Matrix f;
    if (name == "translate") {
      if (a.size() == 1) f = svg_translate(a[0], 0);
      else if (a.size() >= 2) f = svg_translate(a[0], a[1]);
    } else if (name == "scale") {
      if (a.size() == 1) f = svg_scale(a[0], a[0]);
      else if (a.size() >= 2) f = svg_scale(a[0], a[1]);
    } else if (name == "rotate") {
      const float angle = (a.empty() ? 0.0f : a[0]) * kDegToRad;
      f = svg_rotate(angle);
      // The translation keeps the centre fixed. For 90 degrees about (10, 0), e is 10 and f is
      // -10, so (10, 0) maps to (0 + 10, 10 - 10), itself. With only two arguments the rotation
      // stays about the origin.
      if (a.size() >= 3) {
        const float c = f.a, sn = f.b, cx = a[1], cy = a[2];
        f.e = cx - c * cx + sn * cy;
        f.f = cy - sn * cx - c * cy;
      }
    } else if (name == "matrix") {
      if (a.size() >= 6) f = Matrix{a[0], a[1], a[2], a[3], a[4], a[5]};
    }
    m = canvas::affine_concat_f32(m, f);
    s = core::trim_unicode_whitespace(s.substr(close + 1));
  }
  return m;
}

std::optional<Segs> svg_points_path(const markup::XmlDocument& doc, size_t node, bool closed) {
  auto text = markup::xml_attribute(doc, node, "points");
  if (!text) return std::nullopt;
  const std::vector<float> v = parse_svg_number_list(*text);
  // Fewer than four numbers means fewer than two points, which makes no outline.
  if (v.size() < 4) return std::nullopt;
  Segs out;
  out.reserve(v.size() / 2 + 1);
  // An odd number at the end has no partner and is dropped: five numbers give two points.
  for (size_t i = 0; i + 1 < v.size(); i += 2)
    out.push_back(PathSeg{i == 0 ? PathSeg::MoveTo : PathSeg::LineTo, {v[i], v[i + 1], 0, 0, 0, 0}});
  if (closed) out.push_back(PathSeg{PathSeg::Close, {}});
  return out;
}

Segs transform_path(const Segs& segs, const Matrix& m) {
  Segs out(segs);
  for (PathSeg& s : out) {
    // A curve has three points to map. Mapping the control points along with the end point is
    // enough, because an affine map of a cubic is the cubic of the mapped points.
    const int points = s.kind == PathSeg::CurveTo ? 3 : s.kind == PathSeg::Close ? 0 : 1;
    for (int p = 0; p < points; ++p) {
      auto [x, y] = apply_matrix(m, s.c[2 * p], s.c[2 * p + 1]);
      s.c[2 * p] = x;
      s.c[2 * p + 1] = y;
    }
  }
  return out;
}

// Rounds a coordinate through Pt, as the replay does, and returns it as a float. The raw value
// counts steps of 2^-32, hence the factor; non-finite input gives 0.
float quantize_svg_coord(float v) {
  if (!std::isfinite(v)) return 0.0f;
  return float(double(Pt::from_f32(v).raw()) * 0x1p-32);
}

// "none", empty text and an unknown colour all give an empty result, so the caller cannot tell
// them apart. Hex colours need exactly six digits after the hash: "#ff8000" becomes 1, 128/255 and
// 0.
std::optional<Color> parse_svg_color(std::string_view text) {
  std::string_view s = trim(text);
  if (s.empty() || ascii_ieq(s, "none")) return std::nullopt;
  if (s.size() == 7 && s[0] == '#') {
    float ch[3];
    for (int i = 0; i < 3; ++i) {
      std::string_view pair = s.substr(1 + 2 * i, 2);
      if (pair[0] == '+') pair.remove_prefix(1);
      unsigned v = 0;
      auto r = std::from_chars(pair.data(), pair.data() + pair.size(), v, 16);
      if (r.ec != std::errc() || r.ptr != pair.data() + pair.size()) return std::nullopt;
      ch[i] = float(v) / 255.0f;
    }
    return Color{ch[0], ch[1], ch[2]};
  }
  if (ascii_ieq(s, "red")) return Color{1, 0, 0};
  if (ascii_ieq(s, "blue")) return Color{0, 0, 1};
  if (ascii_ieq(s, "black")) return Color{0, 0, 0};
  if (ascii_ieq(s, "white")) return Color{1, 1, 1};
  if (ascii_ieq(s, "green")) return Color{0, 0.5f, 0};
  return std::nullopt;
}

// Maps the view box into a width by height area. For a 100 by 50 box in 200 by 200, sx is 2 and sy
// 4: "meet" takes 2 and centres the 200 by 100 result with a y shift of 50, while "slice" takes 4
// and shifts x by (200 - 400) / 2 = -100.
Matrix preserve_aspect_ratio_transform(const std::optional<ViewBox>& vb, std::optional<std::string_view> text,
                                       float width, float height) {
  if (!vb) return Matrix{};
  const float sx = vb->width > 0 ? width / vb->width : 1.0f;
  const float sy = vb->height > 0 ? height / vb->height : 1.0f;
  const std::string_view value = text ? *text : std::string_view("xMidYMid meet");
  std::vector<std::string_view> tokens;
  {
    size_t i = 0;
    while (i < value.size()) {
      auto ws = [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; };
      while (i < value.size() && ws(value[i])) ++i;
      const size_t start = i;
      while (i < value.size() && !ws(value[i])) ++i;
      if (i > start) tokens.push_back(value.substr(start, i - start));
    }
  }
  size_t k = 0;
  // The word "defer" is skipped both before and after the alignment.
  if (k < tokens.size() && tokens[k] == "defer") ++k;
  const std::string_view align = k < tokens.size() ? tokens[k] : std::string_view("xMidYMid");
  if (k < tokens.size()) ++k;
  // With "none" each axis keeps its own scale, so the content fills the area and may be distorted.
  if (ascii_ieq(align, "none")) return Matrix{sx, 0, 0, sy, -vb->min_x * sx, -vb->min_y * sy};
  while (k < tokens.size() && tokens[k] == "defer") ++k;
  const bool slice = k < tokens.size() && ascii_ieq(tokens[k], "slice");
  float s;
  // std::min and std::max give results that depend on argument order when one is NaN, so the other
  // scale is chosen explicitly.
  if (std::isnan(sx)) s = sy;
  else if (std::isnan(sy)) s = sx;
  else s = slice ? std::max(sx, sy) : std::min(sx, sy);
  float ax = 0.5f, ay = 0.5f;
  // The x part is matched at the start and the y part at the end; a part that is not recognised
  // counts as Mid.
  if (align.size() > 3) {
    ax = align.starts_with("xMin") ? 0.0f : align.starts_with("xMax") ? 1.0f : 0.5f;
    ay = ends_with(align, "YMin") ? 0.0f : ends_with(align, "YMax") ? 1.0f : 0.5f;
  }
  // The free space, negative for "slice", is shared out by ax and ay. The scaled minimum is
  // subtracted so that the view box origin, not the user space origin, lands there.
  return Matrix{s, 0, 0, s, (width - vb->width * s) * ax - vb->min_x * s, (height - vb->height * s) * ay - vb->min_y * s};
}

// The plain href wins whenever it is present, even if it is no usable reference. Only references
// into the same document count: "#a" gives "a", while a lone "#" or another address gives nothing.
std::optional<std::string> svg_href_target(const markup::XmlDocument& doc, size_t node) {
  auto href = markup::xml_attribute(doc, node, "href");
  if (!href) href = markup::xml_attribute(doc, node, "xlink:href");
  if (!href) return std::nullopt;
  std::string_view s = strip_quotes(trim(*href));
  if (s.size() < 2 || s[0] != '#') return std::nullopt;
  return std::string(s.substr(1));
}

// Reads the first entry of a list and ignores the rest, so "10px, 20px" gives 10. If the first
// entry is bad, later ones are not tried.
std::optional<float> parse_first_svg_number(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto tokens = split_svg_list(*text);
  if (tokens.empty()) return std::nullopt;
  return parse_svg_length(tokens[0]);
}

std::optional<std::string_view> attribute_either(const markup::XmlDocument& doc, size_t node, std::string_view camel,
                                                 std::string_view lower) {
  auto v = markup::xml_attribute(doc, node, camel);
  if (!v) v = markup::xml_attribute(doc, node, lower);
  return v;
}

// Four cubics, each close to a quarter ellipse, starting at the right end and running through the
// bottom first. k sets how far the control points lie along the tangents: a radius of 100 puts
// them 55.2 from the axis.
Segs ellipse_path(float cx, float cy, float rx, float ry) {
  const float k = 0.5522848f;
  auto curve = [](float a, float b, float c, float d, float e, float f) {
    return PathSeg{PathSeg::CurveTo, {a, b, c, d, e, f}};
  };
  return Segs{
      PathSeg{PathSeg::MoveTo, {cx + rx, cy, 0, 0, 0, 0}},
      curve(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry),
      curve(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy),
      curve(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry),
      curve(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy),
      PathSeg{PathSeg::Close, {}},
  };
}

namespace {

// A coordinate attribute: missing reads as "0", unparsable as 0.
float coord(const markup::XmlDocument& doc, size_t node, std::string_view name) {
  return parse_svg_length(markup::xml_attribute(doc, node, name)).value_or(0.0f);
}

// A size attribute that must be present, parse and be above zero (NaN passes).
std::optional<float> size_attr(const markup::XmlDocument& doc, size_t node, std::string_view name) {
  auto v = parse_svg_length(markup::xml_attribute(doc, node, name));
  if (!v || *v <= 0) return std::nullopt;
  return v;
}

}  // namespace

Segs svg_line_path(const markup::XmlDocument& doc, size_t node) {
  return Segs{PathSeg{PathSeg::MoveTo, {coord(doc, node, "x1"), coord(doc, node, "y1"), 0, 0, 0, 0}},
              PathSeg{PathSeg::LineTo, {coord(doc, node, "x2"), coord(doc, node, "y2"), 0, 0, 0, 0}}};
}

std::optional<Segs> svg_rect_path(const markup::XmlDocument& doc, size_t node) {
  const float x = coord(doc, node, "x"), y = coord(doc, node, "y");
  auto w = size_attr(doc, node, "width");
  auto h = size_attr(doc, node, "height");
  if (!w || !h) return std::nullopt;
  auto seg = [](PathSeg::Kind k, float a, float b) { return PathSeg{k, {a, b, 0, 0, 0, 0}}; };
  return Segs{seg(PathSeg::MoveTo, x, y), seg(PathSeg::LineTo, x + *w, y), seg(PathSeg::LineTo, x + *w, y + *h),
              seg(PathSeg::LineTo, x, y + *h), PathSeg{PathSeg::Close, {}}};
}

std::optional<Segs> svg_circle_path(const markup::XmlDocument& doc, size_t node) {
  auto r = size_attr(doc, node, "r");
  if (!r) return std::nullopt;
  return ellipse_path(coord(doc, node, "cx"), coord(doc, node, "cy"), *r, *r);
}

std::optional<Segs> svg_ellipse_path(const markup::XmlDocument& doc, size_t node) {
  auto rx = size_attr(doc, node, "rx");
  auto ry = size_attr(doc, node, "ry");
  if (!rx || !ry) return std::nullopt;
  return ellipse_path(coord(doc, node, "cx"), coord(doc, node, "cy"), *rx, *ry);
}

// Names are matched exactly, in lower case. An empty result means an unknown element or attributes
// that give no outline; a line always gives one, since its missing coordinates read as 0.
std::optional<Segs> svg_shape_outline(const markup::XmlDocument& doc, size_t node, std::string_view name) {
  if (name == "path") {
    auto d = markup::xml_attribute(doc, node, "d");
    if (!d) return std::nullopt;
    return css::parse_svg_path_data(*d);
  }
  if (name == "rect") return svg_rect_path(doc, node);
  if (name == "line") return svg_line_path(doc, node);
  if (name == "circle") return svg_circle_path(doc, node);
  if (name == "ellipse") return svg_ellipse_path(doc, node);
  if (name == "polygon") return svg_points_path(doc, node, true);
  if (name == "polyline") return svg_points_path(doc, node, false);
  return std::nullopt;
}

// Control points are counted like end points, so the box encloses each curve but can be larger
// than it. NaN is skipped per axis: (NaN, 5) still extends the vertical range. Without any usable
// point the inverted infinite box is returned, and callers must test for that.
OutlineBox outline_box(const Segs& segs) {
  OutlineBox b{INFINITY, INFINITY, -INFINITY, -INFINITY};
  auto add = [&](float x, float y) {
    if (!std::isnan(x)) {
      b.left = std::min(b.left, x);
      b.right = std::max(b.right, x);
    }
    if (!std::isnan(y)) {
      b.top = std::min(b.top, y);
      b.bottom = std::max(b.bottom, y);
    }
  };
  for (const PathSeg& s : segs) {
    if (s.kind == PathSeg::Close) continue;
    const int points = s.kind == PathSeg::CurveTo ? 3 : 1;
    for (int p = 0; p < points; ++p) add(s.c[2 * p], s.c[2 * p + 1]);
  }
  return b;
}

}  // namespace miraloten::svg
