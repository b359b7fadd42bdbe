/*
 * Compares compiled groups and writes items and styles out as debug text. A Writer appends to a
 * string owned by the caller, choosing a put overload by the type of each value; groups lead back
 * to the item overload, so a whole tree comes out in one pass. The text is more than a diagnostic
 * aid: svg_content_hash hashes it for text items, so a changed name, field or order there also
 * changes the keys of cached forms.
 */
#include "svg/items.h"

#include "canvas/debug_form.h"

namespace miraloten::svg {

// Comparing items descends into nested groups, so two groups are equal only if their whole
// subtrees are.
bool CompiledGroup::operator==(const CompiledGroup& o) const {
  return items == o.items && filter == o.filter && mask == o.mask && source_id == o.source_id;
}

SvgStyle default_svg_style() { return SvgStyle{}; }

namespace {

// The debug form (canvas/debug_form.h) of the compiled items.
class Writer : public canvas::DebugForm<Writer> {
 public:
  using DebugForm<Writer>::put;
  // Refers to the caller's string, which must outlive the writer; text already in it is kept.
  std::string& out;

  explicit Writer(std::string& o) : out(o) {}

  // These overloads join those of the base, which the using declaration above keeps visible;
  // without it they would hide the base's put functions.
  void put(const Color& c) { record("Color", "r", c.r, "g", c.g, "b", c.b); }
  void put(const Matrix& m) { record("Matrix", "a", m.a, "b", m.b, "c", m.c, "d", m.d, "e", m.e, "f", m.f); }
  // Only the coordinates that the kind uses are written: two for a move or line, six for a curve,
  // none for a close. Leftover values in the rest of the array therefore never show.
  void put(const PathSeg& s) {
    switch (s.kind) {
      case PathSeg::MoveTo: tuple("MoveTo", s.c[0], s.c[1]); break;
      case PathSeg::LineTo: tuple("LineTo", s.c[0], s.c[1]); break;
      case PathSeg::CurveTo: tuple("CurveTo", s.c[0], s.c[1], s.c[2], s.c[3], s.c[4], s.c[5]); break;
      default: out += "Close"; break;
    }
  }
  // Any value other than the two tested prints as "End", so a new anchor needs its own case.
  void put(TextAnchor a) { out += a == TextAnchor::Start ? "Start" : a == TextAnchor::Middle ? "Middle" : "End"; }
  void put(FontSynthesisStyle s) {
    out += s == FontSynthesisStyle::Auto ? "Auto" : s == FontSynthesisStyle::None ? "None" : "ObliqueOnly";
  }
  // Only the oblique form carries its angle, which keeps slants of different degrees apart in the
  // text.
  void put(const css::FontStyle& s) {
    if (s.kind == css::FontStyleKind::Normal) out += "Normal";
    else if (s.kind == css::FontStyleKind::Italic) out += "Italic";
    else {
      out += "Oblique(";
      out += std::to_string(s.angle);
      out += ")";
    }
  }
  void put(const Paint& p) { record("Paint", "color", p.color, "gradient_id", p.gradient_id); }
  void put(const canvas::Shading& s) {
    // The command model's debug form of a shading fill, which names every field.
    out += canvas::debug_string(canvas::Command(canvas::cmd::ShadingFill{s}));
  }
  // Borrows the command model's text by placing the filter in an otherwise default form, so the
  // output varies only with the filter.
  void put(const canvas::PaintFilterSpec& f) {
    canvas::cmd::DrawFilteredForm form;
    form.filter = f;
    out += canvas::debug_string(canvas::Command(std::move(form)));
  }
  void put(const SvgStyle& s) {
    // The arguments alternate between a name and its value; a new field must be added as such a
    // pair.
    record("SvgStyle", "fill", s.fill, "stroke", s.stroke, "stroke_width", s.stroke_width, "line_cap", s.line_cap,
           "line_join", s.line_join, "miter_limit", s.miter_limit, "dash_pattern", s.dash_pattern, "dash_offset",
           s.dash_offset, "fill_rule_evenodd", s.fill_rule_evenodd, "fill_opacity", s.fill_opacity, "stroke_opacity",
           s.stroke_opacity, "fill_shading", s.fill_shading, "font_family", s.font_family, "resolved_font_name",
           s.resolved_font_name, "font_size", s.font_size, "font_weight", s.font_weight, "font_style", s.font_style,
           "font_synthesis_weight", s.font_synthesis_weight, "font_synthesis_style", s.font_synthesis_style,
           "font_face_satisfies_weight", s.font_face_satisfies_weight, "font_face_satisfies_style",
           s.font_face_satisfies_style, "text_anchor", s.text_anchor, "marker_start", s.marker_start, "marker_mid",
           s.marker_mid, "marker_end", s.marker_end);
  }
  // Written out by hand as a two-part tuple; CompiledPath's clip takes this form.
  void put(const std::pair<Segs, bool>& c) {
    out += "(";
    put(c.first);
    out += ", ";
    put(c.second);
    out += ")";
  }
  void put(const CompiledMask& m) {
    record("CompiledMask", "segs", m.segs, "evenodd", m.evenodd, "paints_anything", m.paints_anything);
  }
  void put(const SvgItem& item) {
    // The branch is chosen at compile time for each alternative. The last one takes whatever is
    // not a path, image or text, so a new alternative needs a branch of its own before it.
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, CompiledPath>) {
            out += "Path(";
            record("CompiledPath", "segs", v.segs, "style", v.style, "clip", v.clip);
          } else if constexpr (std::is_same_v<T, CompiledImage>) {
            out += "Image(";
            record("CompiledImage", "x", v.x, "y", v.y, "width", v.width, "height", v.height, "source", v.source,
                   "opacity", v.opacity, "transform", v.transform);
          } else if constexpr (std::is_same_v<T, CompiledText>) {
            out += "Text(";
            // Position, font, advance width and fill are all written, so a run that moves or
            // resolves to another face changes the content hash even when its characters stay the
            // same.
            record("CompiledText", "x", v.x, "y", v.y, "text", v.text, "font_name", v.font_name, "font_size",
                   v.font_size, "advance_width", v.advance_width, "synthetic_bold", v.synthetic_bold, "italic_shear",
                   v.italic_shear, "fill", v.fill, "opacity", v.opacity, "anchor", v.anchor, "transform", v.transform);
          } else {
            out += "Group(";
            // Nested items come back to this overload, one level of recursion for each level of
            // grouping.
            record("CompiledGroup", "items", v.items, "filter", v.filter, "mask", v.mask, "source_id", v.source_id);
          }
          out += ")";
        },
        item.value);
  }
};

}  // namespace

// Appends without clearing, which lets hash_text_items gather many runs in one string.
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
