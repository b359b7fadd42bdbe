#include "svg/items.h"

#include <charconv>
#include <cmath>

#include "core/text_tools.h"

namespace miraloten::svg {

bool CompiledGroup::operator==(const CompiledGroup& o) const {
  return items == o.items && filter == o.filter && mask == o.mask && source_id == o.source_id;
}

SvgStyle default_svg_style() { return SvgStyle{}; }

namespace {

// The debug form: records as Name { field: value, ... }, lists in square
// brackets, optional values as None or Some(...), floats in their shortest
// round-trip form.
class Writer {
 public:
  std::string& out;

  void put(float v) {
    if (std::isnan(v)) {
      out += "NaN";
      return;
    }
    if (std::isinf(v)) {
      out += v > 0 ? "inf" : "-inf";
      return;
    }
    char buf[48];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    const size_t start = out.size();
    out.append(buf, r.ptr);
    if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
  }
  void put(bool v) { out += v ? "true" : "false"; }
  void put(uint8_t v) { out += std::to_string(unsigned(v)); }
  void put(uint16_t v) { out += std::to_string(v); }
  void put(const std::string& s) { core::append_debug_quoted(out, s); }
  void put(const Color& c) { rec("Color", "r", c.r, "g", c.g, "b", c.b); }
  void put(const Matrix& m) { rec("Matrix", "a", m.a, "b", m.b, "c", m.c, "d", m.d, "e", m.e, "f", m.f); }
  void put(const PathSeg& s) {
    switch (s.kind) {
      case PathSeg::MoveTo: tuple("MoveTo", s.c[0], s.c[1]); break;
      case PathSeg::LineTo: tuple("LineTo", s.c[0], s.c[1]); break;
      case PathSeg::CurveTo: tuple("CurveTo", s.c[0], s.c[1], s.c[2], s.c[3], s.c[4], s.c[5]); break;
      default: out += "Close"; break;
    }
  }
  void put(TextAnchor a) { out += a == TextAnchor::Start ? "Start" : a == TextAnchor::Middle ? "Middle" : "End"; }
  void put(FontSynthesisStyle s) {
    out += s == FontSynthesisStyle::Auto ? "Auto" : s == FontSynthesisStyle::None ? "None" : "ObliqueOnly";
  }
  void put(const css::FontStyle& s) {
    if (s.kind == css::FontStyleKind::Normal) out += "Normal";
    else if (s.kind == css::FontStyleKind::Italic) out += "Italic";
    else {
      out += "Oblique(";
      out += std::to_string(s.angle);
      out += ")";
    }
  }
  void put(const Paint& p) { rec("Paint", "color", p.color, "gradient_id", p.gradient_id); }
  void put(const canvas::Shading& s) {
    // The command model's debug form of a shading fill, which names every field.
    out += canvas::debug_string(canvas::Command(canvas::cmd::ShadingFill{s}));
  }
  void put(const canvas::PaintFilterSpec& f) {
    canvas::cmd::DrawFilteredForm form;
    form.filter = f;
    out += canvas::debug_string(canvas::Command(std::move(form)));
  }
  void put(const SvgStyle& s) {
    rec("SvgStyle", "fill", s.fill, "stroke", s.stroke, "stroke_width", s.stroke_width, "line_cap", s.line_cap,
        "line_join", s.line_join, "miter_limit", s.miter_limit, "dash_pattern", s.dash_pattern, "dash_offset",
        s.dash_offset, "fill_rule_evenodd", s.fill_rule_evenodd, "fill_opacity", s.fill_opacity, "stroke_opacity",
        s.stroke_opacity, "fill_shading", s.fill_shading, "font_family", s.font_family, "resolved_font_name",
        s.resolved_font_name, "font_size", s.font_size, "font_weight", s.font_weight, "font_style", s.font_style,
        "font_synthesis_weight", s.font_synthesis_weight, "font_synthesis_style", s.font_synthesis_style,
        "font_face_satisfies_weight", s.font_face_satisfies_weight, "font_face_satisfies_style",
        s.font_face_satisfies_style, "text_anchor", s.text_anchor, "marker_start", s.marker_start, "marker_mid",
        s.marker_mid, "marker_end", s.marker_end);
  }
  void put(const std::pair<Segs, bool>& c) {
    out += "(";
    put(c.first);
    out += ", ";
    put(c.second);
    out += ")";
  }
  void put(const CompiledMask& m) {
    rec("CompiledMask", "segs", m.segs, "evenodd", m.evenodd, "paints_anything", m.paints_anything);
  }
  void put(const SvgItem& item) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, CompiledPath>) {
            out += "Path(";
            rec("CompiledPath", "segs", v.segs, "style", v.style, "clip", v.clip);
          } else if constexpr (std::is_same_v<T, CompiledImage>) {
            out += "Image(";
            rec("CompiledImage", "x", v.x, "y", v.y, "width", v.width, "height", v.height, "source", v.source,
                "opacity", v.opacity, "transform", v.transform);
          } else if constexpr (std::is_same_v<T, CompiledText>) {
            out += "Text(";
            rec("CompiledText", "x", v.x, "y", v.y, "text", v.text, "font_name", v.font_name, "font_size",
                v.font_size, "advance_width", v.advance_width, "synthetic_bold", v.synthetic_bold, "italic_shear",
                v.italic_shear, "fill", v.fill, "opacity", v.opacity, "anchor", v.anchor, "transform", v.transform);
          } else {
            out += "Group(";
            rec("CompiledGroup", "items", v.items, "filter", v.filter, "mask", v.mask, "source_id", v.source_id);
          }
          out += ")";
        },
        item.value);
  }
  template <class T>
  void put(const std::optional<T>& v) {
    if (!v) {
      out += "None";
      return;
    }
    out += "Some(";
    put(*v);
    out += ")";
  }
  template <class T>
  void put(const std::vector<T>& v) {
    out += "[";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      put(v[i]);
    }
    out += "]";
  }

  template <class... Rest>
  void rec(const char* name, Rest&&... rest) {
    out += name;
    out += " { ";
    fields(true, rest...);
    out += " }";
  }
  template <class... A>
  void tuple(const char* name, const A&... a) {
    out += name;
    out += "(";
    bool first = true;
    ((first ? void() : void(out += ", "), first = false, put(a)), ...);
    out += ")";
  }

 private:
  void fields(bool) {}
  template <class V, class... Rest>
  void fields(bool first, const char* key, const V& value, Rest&&... rest) {
    if (!first) out += ", ";
    out += key;
    out += ": ";
    put(value);
    fields(false, rest...);
  }
};

}  // namespace

void append_debug_text(std::string& out, const SvgItem& item) { Writer{out}.put(item); }

std::string debug_text(const SvgItem& item) {
  std::string out;
  append_debug_text(out, item);
  return out;
}

std::string debug_text(const SvgStyle& style) {
  std::string out;
  Writer{out}.put(style);
  return out;
}

}  // namespace miraloten::svg
